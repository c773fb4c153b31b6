// The client's handle list and descriptor-record storage, called in process.
#include <cstring>

#include <gtest/gtest.h>

#include "bridge/client/vabc.h"
#include "tw/testing/scoped_env.h"
#include "tw/testing/temp_dir.h"

namespace {

// Checks how descriptor records grow and are released, and how handles are listed, linked and
// refused, by calling the client's internal functions directly. Desc supplies a tagged, empty
// descriptor whose destructor releases whatever records a test leaves behind, and fill loads one
// with strings and buffers to release. The handle list is shared state outside the tests, so a
// record on the stack has to be taken off it before its test ends.
struct Desc {
  vabc_desc d{};
  Desc() { std::memcpy(d.tag, VABC_DESC_TAG, 4); }
  ~Desc() { vabc_release_desc_recs(&d, 0, 1); }
};

// Compares raw bytes, padding included, so a new record passes only if its memory was cleared as a
// whole after the 4-byte tag.
bool zero_after_tag(const vabc_desc_rec& r) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  for (size_t i = 4; i < sizeof r; ++i) {
    if (bytes[i] != 0) return false;
  }
  return std::memcmp(r.tag, "DESR", 4) == 0;
}

TEST(DescRecords, ExpandGrowsToTheRecordAskedFor) {
  Desc desc;
  ASSERT_NE(vabc_expand_desc_recs(&desc.d, 2), nullptr);
  // Three and not two: the array runs from record 0, the bookmark, to the record asked for.
  EXPECT_EQ(desc.d.allocated_records, 3);
  desc.d.records[1].concise_type = SQL_C_LONG;
  vabc_desc_rec* five = vabc_expand_desc_recs(&desc.d, 5);
  // Compared with the array pointer as read after the call, since growing may move the array.
  // Addresses taken before a growth must not be kept.
  ASSERT_EQ(five, &desc.d.records[5]);
  EXPECT_EQ(desc.d.allocated_records, 6);
  EXPECT_EQ(desc.d.records[1].concise_type, SQL_C_LONG);  // kept across the growth
  for (int i = 3; i < 6; ++i) EXPECT_TRUE(zero_after_tag(desc.d.records[i])) << i;
  // A record that is there already is only found.
  EXPECT_EQ(vabc_expand_desc_recs(&desc.d, 4), &desc.d.records[4]);
  EXPECT_EQ(desc.d.allocated_records, 6);
  // n + 1 negative: -1, nothing changed.
  EXPECT_EQ(vabc_expand_desc_recs(&desc.d, -2), reinterpret_cast<vabc_desc_rec*>(-1));
  EXPECT_EQ(desc.d.allocated_records, 6);
  // There is no record -1 to give the address of.
  Desc empty;
  // Here n + 1 is 0, not negative, yet the answer is the same -1 pointer. Callers have to test for
  // it as well as for null.
  EXPECT_EQ(vabc_expand_desc_recs(&empty.d, -1), reinterpret_cast<vabc_desc_rec*>(-1));
  EXPECT_EQ(empty.d.allocated_records, 0);
  // Record 0, the bookmark, of a descriptor without records.
  ASSERT_NE(vabc_expand_desc_recs(&empty.d, 0), nullptr);
  EXPECT_EQ(empty.d.allocated_records, 1);
}

// Records 1 to 3 with strings and buffers; which of them are bound is given.
void fill(Desc& desc, std::initializer_list<int> bound) {
  // A failed assertion returns from fill only; the calling test goes on.
  ASSERT_NE(vabc_expand_desc_recs(&desc.d, 3), nullptr);
  // Static because the records keep its address after fill has returned.
  static SQLLEN indicator = 0;
  for (int i = 0; i <= 3; ++i) {
    vabc_desc_rec& r = desc.d.records[i];
    // Strings and buffer come from the heap and pass to the descriptor; the tests do not free
    // them.
    r.name = strdup("column");
    r.type_name = strdup("INTEGER");
    r.data_buffer = std::malloc(16);
    r.data_capacity = 16;
    r.concise_type = SQL_INTEGER;
  }
  // The indicator pointer alone makes a record count as bound here; data_ptr stays null.
  for (int i : bound) desc.d.records[i].indicator_ptr = &indicator;
  desc.d.count = 3;
}

TEST(DescRecords, ReleaseTrimsTheUnboundRecordsAtTheTop) {
  Desc desc;
  fill(desc, {1});
  // Mode 0 walks down from the top: 3 and 2 are unbound and go, 1 is bound and ends the walk, so
  // count falls from 3 to 1.
  vabc_release_desc_recs(&desc.d, 0, 0);
  EXPECT_EQ(desc.d.count, 1);
  EXPECT_EQ(desc.d.allocated_records, 4);  // the array stays
  for (int i : {2, 3}) {
    const vabc_desc_rec& r = desc.d.records[i];
    EXPECT_EQ(r.name, nullptr);
    EXPECT_EQ(r.type_name, nullptr);
    EXPECT_EQ(r.data_buffer, nullptr);
    EXPECT_EQ(r.data_capacity, 0);
    EXPECT_EQ(r.concise_type, SQL_INTEGER);  // other fields are left
  }
  EXPECT_STREQ(desc.d.records[1].name, "column");
  EXPECT_STREQ(desc.d.records[0].name, "column");
}

TEST(DescRecords, ReleaseStopsAtABoundRecordAndModesTwoAndOne) {
  Desc top_bound;
  fill(top_bound, {3});
  vabc_release_desc_recs(&top_bound.d, 0, 0);
  EXPECT_EQ(top_bound.d.count, 3);
  // Record 2 is unbound too, but it lies below a bound one, so it is kept: trimming leaves no
  // gaps.
  EXPECT_STREQ(top_bound.d.records[2].name, "column");

  Desc above;
  fill(above, {1, 2, 3});
  vabc_release_desc_recs(&above.d, 1, 2);  // records above 1, bound or not
  EXPECT_EQ(above.d.count, 1);
  EXPECT_EQ(above.d.records[2].name, nullptr);
  EXPECT_STREQ(above.d.records[1].name, "column");

  Desc none_bound;
  fill(none_bound, {});
  vabc_release_desc_recs(&none_bound.d, 0, 0);
  EXPECT_EQ(none_bound.d.count, 0);
  EXPECT_STREQ(none_bound.d.records[0].name, "column");  // the bookmark stays in mode 0

  Desc all;
  fill(all, {1, 2});
  // Mode 1 ignores bindings and takes the bookmark and the array as well. Desc's destructor then
  // repeats the call, so releasing an already empty descriptor has to work.
  vabc_release_desc_recs(&all.d, 0, 1);
  EXPECT_EQ(all.d.count, 0);
  EXPECT_EQ(all.d.records, nullptr);
  EXPECT_EQ(all.d.allocated_records, 0);
}

TEST(HandleList, RecordsAreTakenOnlyWhenListedUnderTheirType) {
  vabc_dbc dbc{};
  std::memcpy(dbc.tag, VABC_DBC_TAG, 4);
  EXPECT_NE(vabc_chk_handle(VABC_LIST_DBC, &dbc), 0);  // tagged but not listed
  ASSERT_EQ(add_handle_to_list(VABC_LIST_DBC, &dbc), 0);
  EXPECT_EQ(vabc_chk_handle(VABC_LIST_DBC, &dbc), 0);
  // Beware the sense of the result: 0 means found and 1 means not found.
  EXPECT_EQ(is_handle_in_list(VABC_LIST_DBC, &dbc), 0);
  EXPECT_EQ(is_handle_in_list(VABC_LIST_ENV, &dbc), 1);
  EXPECT_NE(vabc_chk_handle(VABC_LIST_ENV, &dbc), 0);
  EXPECT_NE(vabc_chk_handle(4, &dbc), 0);  // no such list type
  EXPECT_NE(vabc_chk_handle(VABC_LIST_DBC, nullptr), 0);
  // A listed record whose tag was cleared is refused too.
  dbc.tag[0] = 'X';
  EXPECT_NE(vabc_chk_handle(VABC_LIST_DBC, &dbc), 0);
  // Restores the tag, so the refusal after the removal is due to the list and not to the tag.
  dbc.tag[0] = 'D';

  // The two failures differ: -2 for a type the record was not listed under, -1 for removing it a
  // second time.
  EXPECT_EQ(remove_handle_from_list(VABC_LIST_STMT, &dbc), -2);
  EXPECT_EQ(remove_handle_from_list(VABC_LIST_DBC, &dbc), 0);
  EXPECT_EQ(remove_handle_from_list(VABC_LIST_DBC, &dbc), -1);
  EXPECT_NE(vabc_chk_handle(VABC_LIST_DBC, &dbc), 0);

  // A descriptor record is known by its tag alone.
  Desc desc;
  ASSERT_NE(vabc_expand_desc_recs(&desc.d, 2), nullptr);
  // The test never lists this record, yet it is accepted.
  EXPECT_EQ(vabc_chk_handle(VABC_LIST_DESC_REC, &desc.d.records[2]), 0);
  EXPECT_NE(vabc_chk_handle(VABC_LIST_DESC_REC, &dbc), 0);
}

TEST(HandleList, LinkedListsInsertAtTheHeadAndUnlinkAnywhere) {
  vabc_dbc a{}, b{}, c{};
  vabc_dbc* head = nullptr;
  // Each goes in front of the last, giving c, b, a. The records are neither tagged nor listed, so
  // linking depends on neither.
  for (vabc_dbc* d : {&a, &b, &c}) add_to_ll(VABC_LIST_DBC, &head, d);
  EXPECT_EQ(head, &c);
  EXPECT_EQ(c.next, &b);
  EXPECT_EQ(b.previous, &c);
  // Taking out the middle one must mend both directions, c.next and a.previous.
  remove_from_ll(VABC_LIST_DBC, &head, &b);
  EXPECT_EQ(c.next, &a);
  EXPECT_EQ(a.previous, &c);
  remove_from_ll(VABC_LIST_DBC, &head, &c);
  EXPECT_EQ(head, &a);
  EXPECT_EQ(a.previous, nullptr);
  remove_from_ll(VABC_LIST_DBC, &head, &a);
  EXPECT_EQ(head, nullptr);
  // Other types are ignored.
  add_to_ll(VABC_LIST_ENV, &head, &a);
  EXPECT_EQ(head, nullptr);
}

TEST(HandleList, ARecordWhoseConnectionIsGoneIsNotReleased) {
  tw::testing::TempDir dir;
  tw::testing::ScopedEnv tmp("TMPDIR", dir.path().string());
  tw::testing::ScopedEnv ini("ODBCINI", dir.file("none.ini"));
  SQLHANDLE env = SQL_NULL_HANDLE;
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  ASSERT_EQ(vab_SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  ASSERT_EQ(vab_SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  auto* c = static_cast<vabc_dbc*>(dbc);
  vabc_env forged{};
  // The right tag on an unlisted record: only the list lookup can tell it from a real environment.
  std::memcpy(forged.tag, VABC_ENV_TAG, 4);
  c->environment = &forged;
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_ERROR);
  // Reading the error through c relies on the refused free having left the connection allocated.
  ASSERT_NE(c->errors.first, nullptr);
  EXPECT_STREQ(c->errors.first->sqlstate, "HY000");
  EXPECT_EQ(c->errors.first->native_error, 2);
  EXPECT_STREQ(c->errors.first->message, "[Tarnwick ODBC (Client)]General error: Internal client error (FreeHandle)");

  // A user descriptor whose connection is no longer listed.
  vabc_desc* desc = vabc_alloc_desc(c, nullptr);
  ASSERT_NE(desc, nullptr);
  // vabc_alloc_desc does not enter the descriptor in the handle list, so the test does it before
  // freeing by handle.
  ASSERT_EQ(add_handle_to_list(VABC_LIST_DESC, desc), 0);
  vabc_dbc stale{};
  std::memcpy(stale.tag, VABC_DBC_TAG, 4);
  desc->connection = &stale;
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_ERROR);
  EXPECT_EQ(desc->errors.first->native_error, 2);
  // With the real connection back, the same descriptor is freed normally, which shows that the
  // refusal left it intact.
  desc->connection = c;
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);

  // The real environment must return before the final frees, which go from child to parent:
  // descriptor, connection, environment.
  c->environment = static_cast<vabc_env*>(env);
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

}  // namespace
