/*
 * Exercises the balanced tree through its create, insert, lookup and delete calls, with keys of
 * explicit length and memory from a handle that holds nothing else. After inserts, a checker walks
 * the nodes directly and verifies colours, black heights, parent links and order, where larger
 * keys lie on the left. Random runs keep a std::map beside the tree and compare both after each
 * batch, which works only while the map's order agrees with the tree's compare function. The
 * delete tests then look at the handle's chain, which must be empty once the tree is gone.
 */
#include "sqlengine/compiler/balanced_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/tw_memory.h"

namespace {

// Gives the model map the tree's own idea of equality: abc and ABC compare as 0, so they share one
// map entry just as they form one group of equal keys in the tree.
struct DefaultLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return DefaultCompare(static_cast<int32_t>(a.size()), a.data(), static_cast<int32_t>(b.size()),
                          b.data()) < 0;
  }
};

// The answer is built from two comparisons, since a - b could overflow for distant values. The
// bytes are copied out with memcpy because a key pointer need not be aligned for an int32_t.
int32_t compare_ints(int32_t length_a, const void* key_a, int32_t length_b, const void* key_b) {
  EXPECT_EQ(length_a, 4);
  EXPECT_EQ(length_b, 4);
  int32_t a, b;
  std::memcpy(&a, key_a, 4);
  std::memcpy(&b, key_b, 4);
  return (a > b) - (a < b);
}

// A tree made without a compare function stores null, which stands for DefaultCompare; calling the
// field directly would crash on such trees.
int32_t compare_of(const balanced_tree* tree, const tree_node* a, const tree_node* b) {
  tree_compare_function compare = tree->compare != nullptr ? tree->compare : DefaultCompare;
  return compare(a->key_length, a->key, b->key_length, b->key);
}

// A missing node has two forms, a null pointer (the root of an empty tree) and the shared leaf,
// and the walks must stop at both.
bool absent(const tree_node* n) { return n == nullptr || n == &tree_leaf; }

// Checks the red-black shape and the search order of a tree and returns its
// nodes in order (left, node, right: from the largest key to the smallest).
class Checker {
 public:
  explicit Checker(const balanced_tree* tree) : tree_(tree) {}

  std::vector<const tree_node*> check() {
    nodes_.clear();
    // The minimum starts at the largest value so that the first absent child sets it. The fields
    // are reset here, so one Checker can check a tree again after more inserts.
    min_depth_ = INT32_MAX;
    max_depth_ = 0;
    const tree_node* root = tree_->root;
    if (root != nullptr) {
      EXPECT_EQ(root->parent, nullptr);
      EXPECT_EQ(root->colour, TREE_BLACK);
    }
    black_height(root, nullptr, 0);
    if (!nodes_.empty()) {
      // Depth counts the nodes above an absent child. A black root with one red child has paths of
      // 1 and 2, which just meets the bound 2 <= 2 * 1.
      EXPECT_LE(max_depth_, 2 * min_depth_) << "unbalanced paths";
    }
    for (size_t i = 1; i < nodes_.size(); ++i) {
      // The walk goes from large to small, so a node compared with its successor gives a positive
      // number, or 0 for equal keys.
      EXPECT_GE(compare_of(tree_, nodes_[i - 1], nodes_[i]), 0) << "out of order at " << i;
    }
    // The shared leaf is never written.
    EXPECT_EQ(tree_leaf.left, nullptr);
    EXPECT_EQ(tree_leaf.right, nullptr);
    EXPECT_EQ(tree_leaf.parent, nullptr);
    EXPECT_EQ(tree_leaf.colour, TREE_BLACK);
    EXPECT_EQ(tree_leaf.key_length, 4);
    return nodes_;
  }

 private:
  // Returns the black nodes on a path down from n, the absent child counted as 1, so a black node
  // without children gives 2. A difference is reported without ending the walk, which goes on with
  // the left height.
  int black_height(const tree_node* n, const tree_node* parent, int depth) {
    if (absent(n)) {
      min_depth_ = std::min(min_depth_, depth);
      max_depth_ = std::max(max_depth_, depth);
      return 1;
    }
    EXPECT_EQ(n->parent, parent);
    EXPECT_TRUE(n->colour == TREE_RED || n->colour == TREE_BLACK);
    if (n->colour == TREE_RED) {
      EXPECT_FALSE(!absent(n->left) && n->left->colour == TREE_RED) << "red child of red";
      EXPECT_FALSE(!absent(n->right) && n->right->colour == TREE_RED) << "red child of red";
    }
    int left = black_height(n->left, n, depth + 1);
    // Recording the node between the two recursive calls is what puts nodes_ in search order;
    // moving it would break the order check and Model::verify.
    nodes_.push_back(n);
    int right = black_height(n->right, n, depth + 1);
    EXPECT_EQ(left, right) << "black heights differ";
    return left + (n->colour == TREE_BLACK ? 1 : 0);
  }

  const balanced_tree* tree_;
  std::vector<const tree_node*> nodes_;
  int min_depth_ = 0;
  int max_depth_ = 0;
};

class BalancedTree : public ::testing::Test {
 protected:
  void TearDown() override { tw_mem_release_handle(root_); }

  balanced_tree* make(tree_compare_function compare = nullptr, tree_free_function free = nullptr) {
    balanced_tree* tree = nullptr;
    // An ASSERT would not compile here, because it returns without a value; after a failure the
    // caller receives whatever TREEnew left in tree.
    EXPECT_EQ(TREEnew(&tree, 7, compare, nullptr, free, h_), TREE_OK);
    return tree;
  }
  static int32_t insert(balanced_tree* tree, const std::string& key, void* data) {
    // The size is passed apart from the bytes, so keys may be empty or contain zero bytes.
    return TREEinsert(tree, key.data(), static_cast<int32_t>(key.size()), data);
  }
  static int32_t lookup(balanced_tree* tree, const std::string& key, void** data) {
    return TREElookup(tree, key.data(), static_cast<int32_t>(key.size()), data);
  }

  // The order of these two members matters: they are initialised as declared, and h_ needs root_
  // as its parent.
  tw_mem_handle* root_ = tw_mem_alloc_handle(nullptr);
  tw_mem_handle* h_ = tw_mem_alloc_handle(root_);  // holds nothing but the tree
};

TEST_F(BalancedTree, NewStoresItsArgumentsAndFailsWithoutResultOrMemory) {
  auto allocate = [](size_t) -> void* { return nullptr; };
  auto free = [](void*) {};
  balanced_tree* tree = nullptr;
  // TREEnew succeeds although this allocator gives only null, so the tree block comes from the
  // memory handle and not from the callback.
  ASSERT_EQ(TREEnew(&tree, 42, compare_ints, allocate, free, h_), TREE_OK);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->tag, 42);
  EXPECT_EQ(tree->root, nullptr);
  EXPECT_EQ(tree->compare, compare_ints);
  // The unary plus turns the lambda into a plain function pointer, which is what the field holds
  // and can be compared with.
  EXPECT_EQ(tree->allocate, +allocate);
  EXPECT_EQ(tree->free_data, +free);
  EXPECT_EQ(tree->memory, h_);

  EXPECT_EQ(TREEnew(nullptr, 0, nullptr, nullptr, nullptr, h_), TREE_NO_RESULT_POINTER);
  balanced_tree* untouched = nullptr;
  EXPECT_EQ(TREEnew(&untouched, 0, nullptr, nullptr, nullptr, nullptr), TREE_NO_MEMORY);
  EXPECT_EQ(untouched, nullptr);
}

TEST_F(BalancedTree, DefaultCompare) {
  struct Case {
    std::string a, b;
    int32_t expected;
  };
  // Exact results are expected, not just signs. With different lengths the answer is the
  // difference: abcde against B gives 5 - 1 = 4. The last pair is built with a length of 3, as a
  // literal alone would end at its zero byte.
  const Case cases[] = {
      {"abc", "ABC", 0},
      {"", "", 0},
      {"ab", "abc", -1},          // lengths decide whatever the bytes say
      {"zz", "abc", -1},
      {"abcde", "B", 4},
      {"abd", "abc", 1},
      {"aBd", "AbC", 1},          // case does not count before the first difference
      {"a", "_", 'A' - '_'},      // printable pairs compare upper-cased
      {"[", "a", '[' - 'A'},
      {"\x01", "\x03", -2},       // control characters by their bytes
      {"\x01", "A", 1 - 'A'},
      {"\x80", "a", -128 - 'a'},  // bytes are signed
      {"\xe9", "\x7f", -23 - 127},
      {std::string("a\0b", 3), std::string("a\0c", 3), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultCompare(static_cast<int32_t>(c.a.size()), c.a.data(),
                             static_cast<int32_t>(c.b.size()), c.b.data()),
              c.expected)
        << '"' << c.a << "\" against \"" << c.b << '"';
  }
}

TEST_F(BalancedTree, LookupInAnEmptyTreeFindsNothing) {
  balanced_tree* tree = make();
  // The pointer starts with its own address, a value the tree could not supply, so any write by a
  // failed lookup would show in the last check.
  void* data = &data;
  EXPECT_EQ(lookup(tree, "abc", &data), TREE_NOT_FOUND);
  EXPECT_EQ(lookup(tree, "", &data), TREE_NOT_FOUND);
  EXPECT_EQ(data, &data);
}

TEST_F(BalancedTree, KeepsACopyOfTheKeyAndEqualKeysTwice) {
  balanced_tree* tree = make();
  int first = 1, second = 2;
  std::string key = "Key";
  ASSERT_EQ(insert(tree, key, &first), TREE_OK);
  key[0] = 'X';  // the caller's buffer is not the tree's
  ASSERT_EQ(insert(tree, "KEY", &second), TREE_OK);

  std::vector<const tree_node*> nodes = Checker(tree).check();
  ASSERT_EQ(nodes.size(), 2u);
  void* found = nullptr;
  ASSERT_EQ(lookup(tree, "key", &found), TREE_OK);
  // Where a search meets the first of two equal keys depends on how the tree was arranged, so
  // either data pointer is a correct answer.
  EXPECT_TRUE(found == &first || found == &second);
  EXPECT_EQ(lookup(tree, "key", nullptr), TREE_OK);
  // Had the tree kept the caller's pointer, the changed buffer would now make this key found.
  EXPECT_EQ(lookup(tree, "Xey", nullptr), TREE_NOT_FOUND);
  EXPECT_EQ(lookup(tree, "ke", nullptr), TREE_NOT_FOUND);
}

// The compare callback gets the stored key first and the caller's second; a
// negative answer sends the search left.
TEST_F(BalancedTree, CallsTheCompareWithTheStoredKeyFirst) {
  // These are static because a lambda converts to a function pointer only without captures, and
  // static variables need none.
  static const void* callers_key;
  static std::vector<bool> second_is_callers;
  auto compare = [](int32_t la, const void* a, int32_t lb, const void* b) -> int32_t {
    // Pointer identity tells the two sides apart; comparing values would not, since a stored key
    // may equal the caller's.
    second_is_callers.push_back(b == callers_key && a != callers_key);
    return compare_ints(la, a, lb, b);
  };
  balanced_tree* tree = make(compare);
  for (int32_t k : {5, 3, 8}) {
    callers_key = &k;
    ASSERT_EQ(TREEinsert(tree, &k, 4, nullptr), TREE_OK);
  }
  int32_t probe = 1;
  callers_key = &probe;
  EXPECT_EQ(TREElookup(tree, &probe, 4, nullptr), TREE_NOT_FOUND);
  ASSERT_FALSE(second_is_callers.empty());
  EXPECT_EQ(std::count(second_is_callers.begin(), second_is_callers.end(), false), 0);

  // 5 at the root holds the larger 8 on its left.
  int32_t root_key, left_key;
  std::memcpy(&root_key, tree->root->key, 4);
  std::memcpy(&left_key, tree->root->left->key, 4);
  // 3 goes right and 8 goes left of 5; two red children under a black root need no rotation, so 5
  // stays on top.
  EXPECT_EQ(root_key, 5);
  EXPECT_EQ(left_key, 8);
}

TEST_F(BalancedTree, StaysBalancedOverIncreasingKeys) {
  balanced_tree* tree = make();
  std::vector<int> data(1000);
  // Padding gives all keys the length 4, so their order rests on the bytes and not on the length
  // rule: 0009 comes before 0010.
  auto key_of = [](int i) {
    char text[8];
    std::snprintf(text, sizeof text, "%04d", i);
    return std::string(text);
  };
  // Each key is larger than those before it and so goes to the same side; without rebalancing the
  // tree would become a chain 1000 nodes deep.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(insert(tree, key_of(i), &data[i]), TREE_OK);
  EXPECT_EQ(Checker(tree).check().size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    void* found = nullptr;
    ASSERT_EQ(lookup(tree, key_of(i), &found), TREE_OK) << i;
    EXPECT_EQ(found, &data[i]);
  }
}

// Random inserts against a model map, with many equal keys (case-blind under
// the default order, or small integers under a custom one); after each batch
// the shape is checked and every key is looked up.
template <typename Key, typename Less>
class Model {
 public:
  explicit Model(balanced_tree* tree) : tree_(tree) {}

  void insert(const Key& key, const void* bytes, int32_t length, void* data) {
    // A failed ASSERT leaves only this helper, before the model changes. The test itself continues
    // until it asks HasFailure after the batch.
    ASSERT_EQ(TREEinsert(tree_, bytes, length, data), TREE_OK);
    model_[key].push_back(data);
    ++size_;
  }

  template <typename Bytes>
  void verify(const std::vector<Key>& absent_keys, Bytes bytes) {
    std::vector<const tree_node*> nodes = Checker(tree_).check();
    // Equal sizes come first because the group walk below relies on both sides holding the same
    // number of entries.
    ASSERT_EQ(nodes.size(), size_);
    // In order the nodes run from the largest key down, in groups of equal keys
    // as large as the model's.
    auto group = model_.rbegin();
    // The map ascends while the tree's nodes descend, hence the reverse iterator. With key 3
    // inserted twice and key 1 once, the nodes are 3, 3, 1 and the groups have sizes 2 and 1.
    for (size_t i = 0; i < nodes.size(); ++group) {
      ASSERT_NE(group, model_.rend());
      size_t j = i;
      while (j < nodes.size() && compare_of(tree_, nodes[i], nodes[j]) == 0) ++j;
      ASSERT_EQ(j - i, group->second.size());
      i = j;
    }
    EXPECT_EQ(group, model_.rend());

    for (const auto& [key, datas] : model_) {
      auto [p, n] = bytes(key);
      void* found = nullptr;
      ASSERT_EQ(TREElookup(tree_, p, n, &found), TREE_OK);
      // With equal keys the tree may return the data of any of them, so membership in the group is
      // what counts.
      EXPECT_NE(std::find(datas.begin(), datas.end(), found), datas.end());
    }
    for (const Key& key : absent_keys) {
      // A random probe may happen to be in the model; it proves nothing about absence and is
      // passed over.
      if (model_.count(key) != 0) continue;
      auto [p, n] = bytes(key);
      EXPECT_EQ(TREElookup(tree_, p, n, nullptr), TREE_NOT_FOUND);
    }
  }

 private:
  balanced_tree* tree_;
  std::map<Key, std::vector<void*>, Less> model_;
  size_t size_ = 0;
};

TEST_F(BalancedTree, MatchesAMapUnderTheDefaultOrder) {
  // The fixed seed makes the same keys come up in every run, so a failure can be repeated.
  std::mt19937 random(20240611);
  // The characters cover the branches of the default order: both cases of a letter, a printable
  // sign, digits, a control character and a byte that is negative when signed. Lengths run from 0
  // to 4, so the empty key occurs too.
  const std::string alphabet = "abAB_z09\x01\xe9";
  auto random_key = [&] {
    std::string key(random() % 5, ' ');
    for (char& c : key) c = alphabet[random() % alphabet.size()];
    return key;
  };
  // The key is taken by reference because the returned pointer leads into it; a parameter by value
  // would be gone before the lookup.
  auto bytes = [](const std::string& k) {
    return std::pair<const void*, int32_t>(k.data(), static_cast<int32_t>(k.size()));
  };
  balanced_tree* tree = make();
  Model<std::string, DefaultLess> model(tree);
  // One element for each of the 30 * 100 inserts, sized beforehand so that the addresses stay
  // distinct and never move.
  std::vector<int> data(3000);
  for (int batch = 0; batch < 30; ++batch) {
    for (int i = 0; i < 100; ++i) {
      std::string key = random_key();
      model.insert(key, key.data(), static_cast<int32_t>(key.size()), &data[batch * 100 + i]);
    }
    std::vector<std::string> probes;
    // No inserted key contains #, so these 50 are certain to be absent; the next 50 may be
    // present.
    for (int i = 0; i < 50; ++i) probes.push_back(random_key() + "#");
    for (int i = 0; i < 50; ++i) probes.push_back(random_key());
    model.verify(probes, bytes);
    if (HasFatalFailure() || HasFailure()) return;
  }
}

TEST_F(BalancedTree, MatchesAMapUnderACustomOrder) {
  std::mt19937 random(7);
  auto bytes = [](const int32_t& k) { return std::pair<const void*, int32_t>(&k, 4); };
  balanced_tree* tree = make(compare_ints);
  Model<int32_t, std::less<int32_t>> model(tree);
  std::vector<int> data(2000);
  for (int batch = 0; batch < 20; ++batch) {
    for (int i = 0; i < 100; ++i) {
      // The cast comes before the subtraction, since the generator's result is unsigned and would
      // wrap below zero. Keys run from -300 to 299, so 2000 inserts must repeat some.
      int32_t key = static_cast<int32_t>(random() % 600) - 300;
      model.insert(key, &key, 4, &data[batch * 100 + i]);
    }
    std::vector<int32_t> probes;
    // Probes reach from -400 to 399 and so also fall below and above every stored key.
    for (int i = 0; i < 50; ++i) probes.push_back(static_cast<int32_t>(random() % 800) - 400);
    model.verify(probes, bytes);
    if (HasFatalFailure() || HasFailure()) return;
  }
}

// The free callback is a plain function pointer without a context, so it can only report through a
// global.
std::vector<void*> freed;
void remember_freed(void* data) { freed.push_back(data); }

// Predicts the order in which TREEdelete hands out data: both subtrees before their node, the
// right one first.
void right_left_node(const tree_node* n, std::vector<void*>& order) {
  if (absent(n)) return;
  right_left_node(n->right, order);
  right_left_node(n->left, order);
  order.push_back(n->data);
}

TEST_F(BalancedTree, DeleteFreesEachNodesDataOnceAndGivesBackItsMemory) {
  balanced_tree* tree = make(nullptr, remember_freed);
  std::mt19937 random(3);
  std::vector<int> data(200);
  for (int& d : data) {
    // One to three letters out of four allow 4 + 16 + 64 = 84 keys, so 200 inserts are sure to
    // produce equal ones.
    std::string key(1 + random() % 3, 'a');
    for (char& c : key) c = static_cast<char>('a' + random() % 4);  // many equal keys
    ASSERT_EQ(insert(tree, key, &d), TREE_OK);
  }
  // The callback is expected for null data as well: this node adds a null to the predicted list.
  ASSERT_EQ(insert(tree, "null data", nullptr), TREE_OK);
  std::vector<void*> expected;
  // The order has to be taken before the delete, which frees the nodes this walk reads.
  right_left_node(tree->root, expected);
  ASSERT_EQ(expected.size(), data.size() + 1);

  freed.clear();
  EXPECT_EQ(TREEdelete(tree), TREE_OK);
  EXPECT_EQ(freed, expected);  // right subtree, left subtree, node; every node once
  EXPECT_EQ(h_->chain, nullptr) << "nodes, key copies or the tree left on the handle";
}

TEST_F(BalancedTree, DeleteWithoutAFreeCallbackOnlyFrees) {
  balanced_tree* tree = make();
  int d = 0;
  // The list includes the empty key, whose node and key copy must be released as well.
  for (const char* key : {"b", "a", "c", ""}) ASSERT_EQ(insert(tree, key, &d), TREE_OK);
  EXPECT_EQ(TREEdelete(tree), TREE_OK);
  EXPECT_EQ(h_->chain, nullptr);
  balanced_tree* empty = make();
  EXPECT_EQ(TREEdelete(empty), TREE_OK);
  EXPECT_EQ(h_->chain, nullptr);
}

TEST_F(BalancedTree, FailedInsertLeavesTheTreeUnchanged) {
  balanced_tree* tree = make();
  int d = 0;
  ASSERT_EQ(insert(tree, "kept", &d), TREE_OK);
  tree_node* root = tree->root;

  // A handle that gives nothing stands for exhausted memory.
  tree->memory = nullptr;
  EXPECT_EQ(insert(tree, "lost", &d), TREE_NO_MEMORY);
  // With the memory back in place, the refusal of length -1 further down comes from the length and
  // not from the handle.
  tree->memory = h_;
  EXPECT_EQ(tree->root, root);
  EXPECT_EQ(Checker(tree).check().size(), 1u);
  EXPECT_EQ(lookup(tree, "lost", nullptr), TREE_NOT_FOUND);

  EXPECT_EQ(TREEinsert(tree, "x", -1, &d), TREE_NO_MEMORY);
  EXPECT_EQ(TREElookup(tree, "x", -1, nullptr), TREE_NOT_FOUND);
  EXPECT_EQ(Checker(tree).check().size(), 1u);

  // A null tree is accepted by all three calls; insert reports it as lack of memory, and delete
  // counts it as done.
  EXPECT_EQ(TREEinsert(nullptr, "x", 1, &d), TREE_NO_MEMORY);
  EXPECT_EQ(TREElookup(nullptr, "x", 1, nullptr), TREE_NOT_FOUND);
  EXPECT_EQ(TREEdelete(nullptr), TREE_OK);
}

}  // namespace
