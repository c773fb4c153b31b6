/*
 * Checks the linked list through its public functions, both for the values it holds and for the
 * links between entries. The fixture supplies one memory handle, on which the lists are allocated,
 * and an array whose elements serve as the data. A typical test builds a list with list_of, makes
 * one call on it, then reads it back with contents or by stepping to neighbours. Entries hold
 * pointers into the array, so a test can compare addresses as well as numbers.
 */
#include "support/tw_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Lists : public ::testing::Test {
 protected:
  // The tests do not free the lists they build; releasing the handle is the only cleanup here.
  void TearDown() override { tw_mem_release_handle(h_); }

  List* list_of(std::vector<int*> items) {
    List* l = nullptr;
    // ListAppend creates the list when given null and otherwise returns the same head, so the
    // first pass starts the list. With no items the result stays null.
    for (int* p : items) l = ListAppend(p, l, h_);
    return l;
  }

  std::vector<int> contents(const List* l) {
    std::vector<int> out;
    for (ListEntry* e = ListFirst(l); e != nullptr; e = ListNext(e)) {
      out.push_back(*static_cast<int*>(ListData(e)));
    }
    return out;
  }

  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
  // Each element equals its index, so &v_[3] shows up as 3 in contents.
  int v_[6] = {0, 1, 2, 3, 4, 5};
};

TEST_F(Lists, NullListReadsAsEmpty) {
  EXPECT_EQ(ListCount(nullptr), 0);
  EXPECT_EQ(ListFirst(nullptr), nullptr);
  EXPECT_EQ(ListLast(nullptr), nullptr);
  EXPECT_EQ(ListDelete(nullptr, nullptr, h_), nullptr);
  // FAIL fires if the callback runs even once, so a null list must produce no calls at all.
  ListEnumerate(nullptr, [](void*, void*, int32_t) { FAIL(); }, nullptr);
}

TEST_F(Lists, AppendOnNullMakesAListOfOne) {
  List* l = ListAppend(&v_[1], nullptr, h_);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(ListCount(l), 1);
  EXPECT_EQ(ListFirst(l), ListLast(l));
  EXPECT_EQ(ListData(ListFirst(l)), &v_[1]);
  EXPECT_EQ(ListNext(ListFirst(l)), nullptr);
  EXPECT_EQ(ListPrior(ListFirst(l)), nullptr);
}

TEST_F(Lists, AppendKeepsOrderAndLinksBothWays) {
  List* l = list_of({&v_[1], &v_[2], &v_[3]});
  EXPECT_EQ(contents(l), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ListData(ListPrior(ListLast(l))), &v_[2]);
  EXPECT_EQ(ListAppend(&v_[4], l, h_), l);  // an existing head is returned as is
  EXPECT_EQ(ListCount(l), 4);
}

TEST_F(Lists, RewriteReplacesTheDataInPlace) {
  List* l = list_of({&v_[1]});
  ListRewrite(ListFirst(l), &v_[5]);
  EXPECT_EQ(contents(l), std::vector<int>{5});
}

TEST_F(Lists, DeletingTheOnlyEntryEmptiesTheList) {
  List* l = list_of({&v_[1]});
  EXPECT_EQ(ListDelete(l, ListFirst(l), h_), nullptr);
  EXPECT_EQ(ListCount(l), 0);
  EXPECT_EQ(ListFirst(l), nullptr);
  EXPECT_EQ(ListLast(l), nullptr);
  EXPECT_EQ(v_[1], 1);  // the data is not touched
}

TEST_F(Lists, DeletingTheLastAndTheFirstMovesTheEnds) {
  List* l = list_of({&v_[1], &v_[2], &v_[3]});
  // ListDelete returns the entry that followed the deleted one, which is null when the last is
  // deleted.
  EXPECT_EQ(ListDelete(l, ListLast(l), h_), nullptr);
  EXPECT_EQ(ListData(ListLast(l)), &v_[2]);
  EXPECT_EQ(ListNext(ListLast(l)), nullptr);

  l = list_of({&v_[1], &v_[2], &v_[3]});
  ListEntry* second = ListNext(ListFirst(l));
  EXPECT_EQ(ListDelete(l, ListFirst(l), h_), second);
  EXPECT_EQ(ListFirst(l), second);
  EXPECT_EQ(ListPrior(second), nullptr);
  EXPECT_EQ(ListCount(l), 2);
}

TEST_F(Lists, DeletingAMiddleEntryRelinksItsNeighbours) {
  List* l = list_of({&v_[1], &v_[2], &v_[3]});
  ListEntry* middle = ListNext(ListFirst(l));
  // With 1, 2, 3 the entry after the deleted 2 is 3, which is also the last.
  EXPECT_EQ(ListDelete(l, middle, h_), ListLast(l));
  EXPECT_EQ(contents(l), (std::vector<int>{1, 3}));
  EXPECT_EQ(ListPrior(ListLast(l)), ListFirst(l));
}

TEST_F(Lists, MergeLinksTheSecondBehindTheFirst) {
  List* a = list_of({&v_[1], &v_[2]});
  List* b = list_of({&v_[3], &v_[4], &v_[5]});
  // Taken before the merge, because b is not read again afterwards.
  ListEntry* b_first = ListFirst(b);
  EXPECT_EQ(ListMerge(a, b), a);
  EXPECT_EQ(ListCount(a), 5);
  EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 3, 4, 5}));
  // The join itself: the entry for 3 must point back to the entry for 2.
  EXPECT_EQ(ListPrior(b_first), ListNext(ListFirst(a)));
  EXPECT_EQ(ListData(ListLast(a)), &v_[5]);
  // Backwards too.
  std::vector<int> backwards;
  for (ListEntry* e = ListLast(a); e != nullptr; e = ListPrior(e)) {
    backwards.push_back(*static_cast<int*>(ListData(e)));
  }
  EXPECT_EQ(backwards, (std::vector<int>{5, 4, 3, 2, 1}));
}

TEST_F(Lists, MergeWithNullGivesTheOther) {
  List* a = list_of({&v_[1]});
  EXPECT_EQ(ListMerge(nullptr, nullptr), nullptr);
  EXPECT_EQ(ListMerge(a, nullptr), a);
  EXPECT_EQ(ListMerge(nullptr, a), a);
}

TEST_F(Lists, EnumeratePassesIsLastOnlyForTheLastEntry) {
  List* l = list_of({&v_[1], &v_[2], &v_[3]});
  struct Seen {
    std::vector<int> data;
    std::vector<int> last;
  } seen;
  ListEnumerate(
      l,
      [](void* data, void* context, int32_t is_last) {
        auto* s = static_cast<Seen*>(context);
        s->data.push_back(*static_cast<int*>(data));
        s->last.push_back(is_last);
      },
      &seen);
  EXPECT_EQ(seen.data, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(seen.last, (std::vector<int>{0, 0, 1}));
}

TEST_F(Lists, FreeingEntriesOneByOneLeavesTheHandleWithOnlyTheHead) {
  List* l = list_of({&v_[1], &v_[2], &v_[3]});
  // The loop advances with the return value, since e is gone after the call and cannot be asked
  // for its next entry.
  for (ListEntry* e = ListFirst(l); e != nullptr;) e = ListDelete(l, e, h_);
  EXPECT_EQ(ListCount(l), 0);
  int blocks = 0;
  // The chain links the blocks the handle still holds; with the three entries released, only the
  // head remains.
  for (tw_mem_tracker* t = h_->chain; t != nullptr; t = t->next) ++blocks;
  EXPECT_EQ(blocks, 1);
}

}  // namespace
