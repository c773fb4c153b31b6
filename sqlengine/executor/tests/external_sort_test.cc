// The external sort: keys of every value type in both directions, several
// keys, stability and duplicates in memory (grouped by hashing or merge-
// sorted) and through runs and the merge, the budget's edge,
// the growth of the run tables, a million rows within a small budget, the
// time-out and cancel checks, and a full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sqlengine/executor/external_sort.h"
#include "sqlengine/executor/tests/temp_file_support.h"
#include "support/tw_diag.h"
#include "support/tw_numeric.h"
#include "support/tw_value_flat.h"
#include "tw/testing/temp_dir.h"

namespace {

using tw::testing::folder_entries;
using tw::testing::RegistryPtr;
using tw::testing::settings_with;

// One key value of a test: a Value on the stack (NULL when null is set).
struct Key {
  // Zero-initialised, so a helper sets just the members its type needs. For character and binary
  // keys the payload pointer stays null here: a pointer into data would go stale when the Key is
  // copied, so put_item sets it at the last moment.
  Value value{};
  std::string data;  // character and binary bytes
};

// The type is kept beside the NULL mark because the item still has to match the type of its sort
// key. In several tests that type is read from a key that may itself be NULL.
Key null_of(int32_t type) {
  Key k;
  k.value.kind = 154;
  k.value.type = type;
  k.value.null_indicator = -1;
  return k;
}

// Common base of the non-NULL helpers: it fills in the kind and type, then lets the callback write
// the one payload member that belongs to the type.
Key of_type(int32_t type, const std::function<void(ValuePayload&)>& set) {
  Key k;
  k.value.kind = 154;
  k.value.type = type;
  set(k.value.payload);
  return k;
}

Key integer(int32_t n) { return of_type(TW_VALUE_INTEGER, [&](ValuePayload& p) { p.integer = n; }); }
Key dbl(double d) { return of_type(TW_VALUE_DOUBLE, [&](ValuePayload& p) { p.dbl = d; }); }
// The eight bytes are copied rather than assigned, so the helper does not depend on how the
// payload declares its 64-bit member.
Key big(int64_t n) {
  return of_type(TW_VALUE_BIGINT, [&](ValuePayload& p) { std::memcpy(&p.big, &n, sizeof n); });
}
// Sets the length but not the payload pointer; put_item supplies that. An empty string is a value
// of length 0, distinct from NULL, and sorts above it.
Key text(const std::string& s) {
  Key k = of_type(TW_VALUE_CHAR, [](ValuePayload&) {});
  k.data = s;
  k.value.length = static_cast<int32_t>(s.size());
  return k;
}
// Takes a std::string so that zero bytes can be part of the value: std::string("\0\5", 2) is two
// bytes long, where a plain literal would end at the first zero.
Key bytes(const std::string& s) {
  Key k = of_type(TW_VALUE_BINARY, [](ValuePayload&) {});
  k.data = s;
  k.value.length = static_cast<int32_t>(s.size());
  k.value.data_length = k.value.length;
  return k;
}
// The casts are needed because braces refuse to narrow an int to the 16-bit members.
Key date(int y, int m, int d) {
  return of_type(TW_VALUE_DATE, [&](ValuePayload& p) {
    p.date = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
  });
}
Key time_of(int h, int m, int s) {
  return of_type(TW_VALUE_TIME, [&](ValuePayload& p) {
    p.time = {static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(s)};
  });
}
// Varies only the second and the fraction of 2000-01-01 00:00, so (0, 5) lies between (0, 0) and
// (1, 0) and the fraction has to take part in the comparison.
Key stamp(int s, unsigned fraction) {
  return of_type(TW_VALUE_TIMESTAMP, [&](ValuePayload& p) {
    p.timestamp = {2000, 1, 1, 0, 0, static_cast<SQLUSMALLINT>(s), fraction};
  });
}
Key numeric(const char* digits) {
  return of_type(TW_VALUE_NUMERIC, [&](ValuePayload& p) { string_to_numeric(digits, &p.numeric, 10, 0); });
}
// In ODBC an interval_sign of SQL_TRUE means negative, so (SQL_TRUE, 1, 0) is minus one year and
// sorts below two months.
Key year_month(int sign, int years, int months) {
  return of_type(TW_VALUE_YEAR_MONTH_INTERVAL, [&](ValuePayload& p) {
    p.interval.interval_type = SQL_IS_YEAR_TO_MONTH;
    p.interval.interval_sign = static_cast<SQLSMALLINT>(sign);
    p.interval.intval.year_month = {static_cast<SQLUINTEGER>(years), static_cast<SQLUINTEGER>(months)};
  });
}
// Hours and minutes stay 0, so an hour is written as 3600 in the seconds member. The kind table
// places that value between 5 seconds and 2 days.
Key day_second(int sign, int days, int seconds) {
  return of_type(TW_VALUE_DAY_TIME_INTERVAL, [&](ValuePayload& p) {
    p.interval.interval_type = SQL_IS_DAY_TO_SECOND;
    p.interval.interval_sign = static_cast<SQLSMALLINT>(sign);
    p.interval.intval.day_second = {static_cast<SQLUINTEGER>(days), 0, 0, static_cast<SQLUINTEGER>(seconds), 0};
  });
}

// Writes the key as a dm_item with payload_room bytes of room.
void put_item(unsigned char* at, Key key, int32_t payload_room) {
  // The key is taken by value, so the pointer refers to this copy's own string and stays valid
  // through the conversion below. The type test gives empty strings a non-null pointer too.
  if (!key.data.empty() || key.value.type == TW_VALUE_CHAR || key.value.type == TW_VALUE_BINARY) {
    key.value.payload.data = key.data.data();
  }
  // A fatal assertion leaves only this helper, not the test that called it: after a failed
  // conversion the caller goes on with whatever the row holds.
  ASSERT_GE(value_to_dm(reinterpret_cast<dm_item*>(at), &key.value, payload_room), 0);
}

// The position of a key in ascending is its rank, and the test compares these positions instead of
// the values. The list must therefore be strictly increasing, with no two keys that compare equal.
struct KindCase {
  const char* name;
  int32_t room;                 // payload room of the key
  std::vector<Key> ascending;   // distinct keys, lowest first (NULL among them)
};

// Each list begins with the NULL key, whose type number must be that of the keys after it, since
// the test takes the sort key's type from the first element. The values probe the edges of the
// comparison: negative numbers, an empty string, a prefix before its extension, and the byte 0xff,
// which comes last only when bytes compare as unsigned.
std::vector<KindCase> kind_cases() {
  return {
      {"integer", 4, {null_of(1), integer(-5), integer(0), integer(3), integer(1000)}},
      {"double", 8, {null_of(2), dbl(-2.5), dbl(0), dbl(1e-3), dbl(7.25)}},
      {"character", 6, {null_of(3), text(""), text("abc"), text("abd"), text("b")}},
      {"binary", 4, {null_of(5), bytes(std::string("\0\5", 2)), bytes("\1"), bytes("\1\2"), bytes("\xff")}},
      {"date", 6, {null_of(7), date(1999, 12, 31), date(2000, 1, 1), date(2000, 2, 1)}},
      {"time", 6, {null_of(8), time_of(0, 0, 0), time_of(9, 30, 0), time_of(23, 59, 59)}},
      {"timestamp", 16, {null_of(9), stamp(0, 0), stamp(0, 5), stamp(1, 0)}},
      {"numeric", 19, {null_of(10), numeric("-3.25"), numeric("0"), numeric("1.5"), numeric("12.75")}},
      {"bigint", 8, {null_of(12), big(-(int64_t{1} << 40)), big(-1), big(int64_t{1} << 33)}},
      {"year-month interval", 28,
       {null_of(13), year_month(SQL_TRUE, 1, 0), year_month(SQL_FALSE, 0, 2), year_month(SQL_FALSE, 1, 0),
        year_month(SQL_FALSE, 1, 1)}},
      {"day-time interval", 28,
       {null_of(14), day_second(SQL_TRUE, 1, 0), day_second(SQL_FALSE, 0, 5), day_second(SQL_FALSE, 0, 3600),
        day_second(SQL_FALSE, 2, 0)}},
  };
}

// Gives each test a fresh folder, memory pool, environment and statement, the context SORTbegin is
// called with. A test that needs a certain budget calls configure before begin; errors of the sort
// are then read back from the statement.
class ExternalSort : public tw::testing::TempDirTest {
 protected:
  // The order matters: the folder must exist before the settings name it, and the pool before the
  // error header is created from it. The last step gives the environment a registry, so a test
  // that never calls configure runs with the default budget.
  void SetUp() override {
    std::filesystem::create_directory(files());
    pool_ = tw_mem_alloc_handle(nullptr);
    env_.odbc_version = 3;
    stmt_.tag = ENGINE_TAG_STATEMENT;
    stmt_.env = &env_;
    stmt_.errors = CreateErrorHeader(pool_, &env_);
    configure("");
  }
  void TearDown() override { tw_mem_release_handle(pool_); }

  std::filesystem::path files() const { return dir_.path() / "files"; }

  // "sort_mem_size" in kilobytes; empty for the default.
  void configure(const std::string& kilobytes) {
    // The environment holds a bare pointer to what reg_ owns, so it must be set again whenever
    // reg_ is replaced. Both path settings name the same folder, which lets one check that files()
    // is empty cover the files made under either.
    reg_ = settings_with(dir_.file("odbc.ini"), {"sort_path = " + files().string(),
                                                 "rs_path = " + files().string(),
                                                 "sort_mem_size = " + kilobytes});
    env_.registry = reg_.get();
  }

  // Uses EXPECT because a fatal assertion cannot return from a function with a result. After a
  // failure the handle may be null, which is why some callers assert on it before going on.
  sort_handle* begin(int32_t row_length, int32_t distinct, const std::vector<sort_key>& keys) {
    sort_handle* h = nullptr;
    EXPECT_EQ(SORTbegin(row_length, distinct, static_cast<int32_t>(keys.size()), keys.data(), &h, pool_, &stmt_),
              0);
    return h;
  }

  // Looks at the first record alone, so a test that provokes a second error has to reset the
  // header in between.
  std::string first_sqlstate() const {
    return stmt_.errors->first != nullptr ? stmt_.errors->first->sqlstate : "";
  }

  tw_mem_handle* pool_ = nullptr;
  RegistryPtr reg_;
  engine_environment env_{};
  engine_statement stmt_{};
};

// Rows of the kind tests: the key item, then the int32 input index.
struct SortedRow {
  // Rank of the key in KindCase::ascending, not its value.
  int32_t key_index;
  int32_t input_index;
};

// Runs each kind in both directions, with and without distinct, under the default budget and under
// one kilobyte: 11 kinds times 8 combinations. The tag stored behind the key identifies the input
// row, so the check covers stability as well as key order.
TEST_F(ExternalSort, KeysOfEveryKindInBothDirectionsInMemoryAndThroughRuns) {
  for (const char* budget : {"", "1"}) {
    configure(budget);
    for (const auto& kind : kind_cases()) {
      for (const int32_t descending : {0, 1}) {
        for (const int32_t distinct : {0, 1}) {
          SCOPED_TRACE(std::string(kind.name) + (descending ? " desc" : " asc") + (distinct ? " distinct" : "") +
                       (*budget ? " runs" : " memory"));
          // The item is the header plus the payload room, followed by a 4-byte tag. For integers
          // that is 12 + 4 = 16 bytes of item and a row of 20.
          const int32_t item = TW_DM_HEADER_SIZE + kind.room;
          const int32_t row_length = item + 4;
          // A sort key is the value type, the offset of the item in the row, the item's length and
          // the direction.
          sort_handle* h = begin(row_length, distinct, {{kind.ascending[0].value.type, 0, item, descending}});
          ASSERT_NE(h, nullptr);
          // Twenty copies of every key, shuffled; each row remembers its key
          // and its place in the input.
          std::vector<int32_t> order;
          for (int copy = 0; copy < 20; ++copy) {
            for (int32_t k = 0; k < static_cast<int32_t>(kind.ascending.size()); ++k) order.push_back(k);
          }
          // The fixed seed gives the same input on each run, so a failure can be repeated.
          std::shuffle(order.begin(), order.end(), std::mt19937(7));
          std::vector<unsigned char> row(static_cast<std::size_t>(row_length));
          for (int32_t i = 0; i < static_cast<int32_t>(order.size()); ++i) {
            // The row buffer is reused, so it is cleared lest a short or NULL key leave bytes of
            // the previous one behind it.
            std::fill(row.begin(), row.end(), 0);
            put_item(row.data(), kind.ascending[static_cast<std::size_t>(order[i])], kind.room);
            // Packs both numbers into one: key 3 at input place 42 gives 3042, which the reading
            // loop splits by / 1000 and % 1000. This holds only below 1000 rows; the longest list
            // has 5 keys, hence 100 rows.
            const int32_t tag = order[i] * 1000 + i;
            std::memcpy(row.data() + item, &tag, 4);
            ASSERT_EQ(SORTput(h, row.data()), 0);
          }
          ASSERT_EQ(SORTexecute(h), 0);
          // In distinct mode keys that hash keep only their first row of
          // each value: those few rows stay within any budget.
          const std::string name = kind.name;
          const bool hashed = name == "integer" || name == "character" || name == "date" || name == "time" ||
                              name == "bigint";
          // Under the default budget at most 100 rows never make a run. Under one kilobyte they
          // do, unless distinct and a hashed type together shrink the input to 4 or 5 rows;
          // doubles, for example, make runs even when distinct.
          EXPECT_EQ(h->run_count > 0, *budget != '\0' && !(distinct && hashed));
          std::vector<SortedRow> out;
          while (SORTget(h, row.data()) == 0) {
            int32_t tag = 0;
            std::memcpy(&tag, row.data() + item, 4);
            out.push_back({tag / 1000, tag % 1000});
          }
          // The loop above stops at any non-zero result, an error included. Asking again shows
          // that the rows really ended and that the end is reported repeatedly.
          EXPECT_EQ(SORTget(h, row.data()), TW_SORT_NO_MORE_ROWS);
          // The expected sequence: keys in their order (reversed when
          // descending), equal keys in input order, one per key when distinct.
          std::vector<SortedRow> expected;
          for (int32_t i = 0; i < static_cast<int32_t>(order.size()); ++i) expected.push_back({order[i], i});
          std::stable_sort(expected.begin(), expected.end(), [&](const SortedRow& a, const SortedRow& b) {
            // Descending swaps the comparison instead of reversing the sorted list, since a
            // reversal would also put equal keys in reverse input order.
            return descending ? a.key_index > b.key_index : a.key_index < b.key_index;
          });
          if (distinct) {
            // The sequence is already sorted stably, so the survivor of each group is the row that
            // came first in the input.
            expected.erase(std::unique(expected.begin(), expected.end(),
                                       [](const SortedRow& a, const SortedRow& b) { return a.key_index == b.key_index; }),
                           expected.end());
          }
          // Must be fatal: the loop below indexes both vectors by the size of out.
          ASSERT_EQ(out.size(), expected.size());
          for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].key_index, expected[i].key_index) << i;
            EXPECT_EQ(out[i].input_index, expected[i].input_index) << i;
          }
          EXPECT_EQ(SORTend(h), 0);
        }
      }
    }
  }
  EXPECT_TRUE(folder_entries(files()).empty());
}

TEST_F(ExternalSort, SecondKeyDescendingBreaksTiesOfTheFirst) {
  // Row: two integer items; the first ascending, the second descending.
  sort_handle* h = begin(32, 0, {{1, 0, 16, 0}, {1, 16, 16, TW_SORT_DESCENDING}});
  // Key 1 occurs with 5 and 7, key 2 with 1, 9 and 4. With the second key descending that gives 7,
  // 5 and then 9, 4, 1, an order that neither the input nor a single-key sort would produce.
  const std::pair<int, int> input[] = {{2, 1}, {1, 5}, {2, 9}, {1, 7}, {2, 4}};
  unsigned char row[32];
  for (const auto& [a, b] : input) {
    put_item(row, integer(a), 4);
    put_item(row + 16, integer(b), 4);
    ASSERT_EQ(SORTput(h, row), 0);
  }
  ASSERT_EQ(SORTexecute(h), 0);
  std::vector<std::pair<int, int>> out;
  while (SORTget(h, row) == 0) {
    int32_t a = 0, b = 0;
    // The payloads begin after the 12-byte headers: at 12 for the first item and at 16 + 12 = 28
    // for the second.
    std::memcpy(&a, row + 12, 4);
    std::memcpy(&b, row + 28, 4);
    out.emplace_back(a, b);
  }
  EXPECT_EQ(out, (std::vector<std::pair<int, int>>{{1, 7}, {1, 5}, {2, 9}, {2, 4}, {2, 1}}));
  SORTend(h);
}

// Covers the smallest inputs. Executing without a single SORTput is valid and yields the end at
// once.
TEST_F(ExternalSort, OneRowNoRowsAndPushBack) {
  unsigned char row[16];
  sort_handle* empty = begin(16, 0, {{1, 0, 16, 0}});
  ASSERT_EQ(SORTexecute(empty), 0);
  EXPECT_EQ(SORTget(empty, row), TW_SORT_NO_MORE_ROWS);
  SORTend(empty);

  sort_handle* h = begin(16, 1, {{1, 0, 16, 0}});
  put_item(row, integer(42), 4);
  ASSERT_EQ(SORTput(h, row), 0);
  ASSERT_EQ(SORTexecute(h), 0);
  unsigned char out[16] = {};
  ASSERT_EQ(SORTget(h, out), 0);
  EXPECT_EQ(std::memcmp(out, row, 16), 0);
  EXPECT_EQ(SORTget(h, out), TW_SORT_NO_MORE_ROWS);
  put_item(row, integer(7), 4);
  // Pushing is allowed even after the end was reported. The pushed row was never part of the input
  // and is handed out exactly once, whole and unchanged, before the end is reported again.
  EXPECT_EQ(SORTpush(h, row), 0);
  std::memset(out, 0, sizeof out);
  ASSERT_EQ(SORTget(h, out), 0);
  EXPECT_EQ(std::memcmp(out, row, 16), 0);
  EXPECT_EQ(SORTget(h, out), TW_SORT_NO_MORE_ROWS);
  SORTend(h);
}

// SORTexecute closes the input: a later SORTput succeeds but has no effect, and a second
// SORTexecute succeeds without disturbing the result.
TEST_F(ExternalSort, InputEndsWithExecuteInMemoryAndThroughRuns) {
  for (const char* budget : {"", "1"}) {
    SCOPED_TRACE(*budget ? "runs" : "memory");
    configure(budget);
    sort_handle* h = begin(16, 0, {{1, 0, 16, 0}});
    unsigned char row[16];
    for (int i = 0; i < 100; ++i) {
      // The keys run from 100 down to 1, so the late key 0 would show up twice over if it were
      // taken: as the first row and as a count of 101.
      put_item(row, integer(100 - i), 4);
      ASSERT_EQ(SORTput(h, row), 0);
    }
    ASSERT_EQ(SORTexecute(h), 0);
    put_item(row, integer(0), 4);
    EXPECT_EQ(SORTput(h, row), 0);  // too late: not part of the output
    EXPECT_EQ(SORTexecute(h), 0);
    int32_t count = 0, first = 0;
    while (SORTget(h, row) == 0) {
      if (count++ == 0) std::memcpy(&first, row + 12, 4);
    }
    EXPECT_EQ(count, 100);
    EXPECT_EQ(first, 1);
    SORTend(h);
  }
}

// Each call spoils one argument and keeps the others usable, so the refusal can be traced to that
// argument.
TEST_F(ExternalSort, BadArguments) {
  sort_handle* h = nullptr;
  const sort_key key{1, 0, 16, 0};
  EXPECT_EQ(SORTbegin(0, 0, 1, &key, &h, pool_, &stmt_), TW_SORT_BAD_ARGUMENTS);
  EXPECT_EQ(SORTbegin(16, 0, 0, &key, &h, pool_, &stmt_), TW_SORT_BAD_ARGUMENTS);
  EXPECT_EQ(SORTbegin(16, 0, 1, nullptr, &h, pool_, &stmt_), TW_SORT_BAD_ARGUMENTS);
  EXPECT_EQ(SORTbegin(16, 0, 1, &key, nullptr, pool_, &stmt_), TW_SORT_BAD_ARGUMENTS);
  // Offset 8 plus length 16 ends at 24, past the 16 bytes of the row.
  const sort_key outside{1, 8, 16, 0};  // reaches beyond the row
  EXPECT_EQ(SORTbegin(16, 0, 1, &outside, &h, pool_, &stmt_), TW_SORT_BAD_ARGUMENTS);
  EXPECT_EQ(SORTput(nullptr, &key), TW_SORT_BAD_ARGUMENTS);
  EXPECT_EQ(SORTget(nullptr, &h), TW_SORT_BAD_ARGUMENTS);
  EXPECT_EQ(SORTpush(nullptr, &h), TW_SORT_BAD_ARGUMENTS);
  EXPECT_EQ(SORTend(nullptr), TW_SORT_BAD_ARGUMENTS);
}

TEST_F(ExternalSort, KilobyteBudgetOfHundredByteEntriesMakesRunsOfTen) {
  configure("1");
  // A character key of 80 bytes: 92-byte items, 100-byte entries.
  sort_handle* h = begin(96, 0, {{3, 0, 92, 0}});
  EXPECT_EQ(h->entry_length, 100);
  // 1024 / 100 rounds down to 10 entries. The 25 rows below therefore make runs of 10, 10 and 5.
  EXPECT_EQ(h->buffer_capacity, 10);
  unsigned char row[96];
  for (int i = 0; i < 25; ++i) {
    std::memset(row, 0, sizeof row);
    // 7 and 25 share no factor, so i * 7 % 25 meets each of the 25 letters once, in the scattered
    // order a, h, o, v, d and so on.
    put_item(row, text(std::string(1, static_cast<char>('a' + (i * 7) % 25))), 80);
    std::memcpy(row + 92, &i, 4);
    ASSERT_EQ(SORTput(h, row), 0);
  }
  ASSERT_EQ(SORTexecute(h), 0);
  EXPECT_EQ(h->run_count, 3);
  std::string letters;
  while (SORTget(h, row) == 0) letters += static_cast<char>(row[12]);
  EXPECT_EQ(letters, "abcdefghijklmnopqrstuvwxy");
  SORTend(h);
}

// The budget of one kilobyte holds 16 rows of 40 bytes with their 24-byte
// entries exactly: up to 16 rows nothing but memory is used, the 17th moves
// the rows to the row spool, many more make runs; the rows come back the
// same in every case.
TEST_F(ExternalSort, RowsUnderAtAndOverTheBudgetGiveTheSameRows) {
  configure("1");
  // 16 rows fit. In distinct mode only the first row of each key is kept,
  // so 7 keys stay in memory however many rows come, and 150 do not.
  struct Case {
    int32_t rows;
    int32_t keys;
    // Expectations without distinct: whether the rows are still in memory after SORTexecute, and
    // whether any run was written. The two distinct_ fields are their counterparts for distinct
    // mode.
    bool in_memory;
    bool runs;
    bool distinct_in_memory;
    bool distinct_runs;
  };
  // With 17 rows both flags are false: the rows have moved to the spool, but their entries take
  // only 17 * 24 = 408 bytes and are sorted in one go. About 42 entries fit in 1024 bytes, so 300
  // of them need runs.
  const Case cases[] = {{15, 7, true, false, true, false},
                        {16, 7, true, false, true, false},
                        {17, 7, false, false, true, false},
                        {300, 7, false, true, true, false},
                        {300, 150, false, true, false, true}};
  for (const Case& c : cases) {
    for (const int32_t distinct : {0, 1}) {
      SCOPED_TRACE(std::to_string(c.rows) + " rows of " + std::to_string(c.keys) + " keys" +
                   (distinct ? " distinct" : ""));
      const bool in_memory = distinct ? c.distinct_in_memory : c.in_memory;
      const bool runs = distinct ? c.distinct_runs : c.runs;
      sort_handle* h = begin(40, distinct, {{1, 0, 16, 0}});
      ASSERT_NE(h, nullptr);
      // 64 bytes per row is what makes 16 rows fill the 1024 bytes exactly; a change of the entry
      // layout would shift the boundary that the cases rely on.
      EXPECT_EQ(h->entry_length + 40, 64);
      std::vector<std::pair<int32_t, int32_t>> expected;  // key, input index
      unsigned char row[40];
      std::mt19937 random(5);
      for (int32_t i = 0; i < c.rows; ++i) {
        std::memset(row, 0, sizeof row);
        const int32_t key = static_cast<int32_t>(random() % static_cast<uint32_t>(c.keys));
        put_item(row, key == 0 ? null_of(TW_VALUE_INTEGER) : integer(key), 4);
        std::memcpy(row + 36, &i, 4);
        ASSERT_EQ(SORTput(h, row), 0);
        // Key 0 stands for NULL and is recorded as INT32_MIN, below the real keys, because the
        // sort puts NULL first. The reading loop maps NULL rows to the same number.
        expected.emplace_back(key == 0 ? INT32_MIN : key, i);
      }
      ASSERT_EQ(SORTexecute(h), 0);
      EXPECT_EQ(h->in_memory != 0, in_memory);
      EXPECT_EQ(h->row_spool == nullptr, in_memory);
      EXPECT_EQ(h->run_count > 0, runs);
      if (in_memory) {
        // A sort that stays in memory must not even open a run file.
        EXPECT_EQ(h->run_file, -1);
      }
      std::stable_sort(expected.begin(), expected.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      if (distinct) {
        expected.erase(std::unique(expected.begin(), expected.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }),
                       expected.end());
      }
      std::vector<std::pair<int32_t, int32_t>> out;
      while (SORTget(h, row) == 0) {
        int32_t length = 0, key = 0, index = 0;
        std::memcpy(&length, row, 4);
        std::memcpy(&key, row + 12, 4);
        std::memcpy(&index, row + 36, 4);
        // A negative length in the item's first four bytes marks NULL; the payload is then
        // ignored.
        out.emplace_back(length < 0 ? INT32_MIN : key, index);
      }
      EXPECT_EQ(out, expected);
      EXPECT_EQ(SORTend(h), 0);
    }
  }
  EXPECT_TRUE(folder_entries(files()).empty());
}

// A row bigger than the whole budget goes straight to the row spool; keys
// bigger than the budget cannot be sorted at all.
TEST_F(ExternalSort, RowsOrKeysBeyondTheWholeBudget) {
  configure("1");
  sort_handle* h = begin(2000, 0, {{1, 0, 16, 0}});
  std::vector<unsigned char> row(2000, 0);
  for (int32_t i = 0; i < 3; ++i) {
    put_item(row.data(), integer(3 - i), 4);
    ASSERT_EQ(SORTput(h, row.data()), 0);
  }
  // Checked before SORTexecute: the rows have to leave memory while they are being put, not when
  // sorting starts.
  EXPECT_EQ(h->in_memory, 0);
  ASSERT_EQ(SORTexecute(h), 0);
  std::vector<int32_t> keys;
  while (SORTget(h, row.data()) == 0) {
    int32_t key = 0;
    std::memcpy(&key, row.data() + 12, 4);
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 2, 3}));
  SORTend(h);

  // The item alone is longer than the 1024-byte budget, so not one entry fits. SORTbegin still
  // accepts the layout, and the failure appears at the first SORTput. The room of 1088 is the item
  // less its 12-byte header.
  h = begin(1100, 0, {{3, 0, 1100, 0}});
  put_item(row.data(), text("x"), 1088);
  EXPECT_EQ(SORTput(h, row.data()), TW_SORT_NO_MEMORY);
  SORTend(h);
}

// Grouping by hashing gives exactly the stable sort's rows: texts equal
// but for trailing blanks in one group, NULLs in one group, two keys; many
// groups, or a key the hash cannot read (a double, an item of another type
// than its key), go back to the merge sort. The oracle is a stable sort by
// compare_dm.
TEST_F(ExternalSort, GroupingByHashingGivesTheStableSortsRows) {
  struct Case {
    const char* name;
    // Called again with 0 to learn the two key types, so it must depend on nothing but i.
    std::function<std::pair<Key, Key>(int32_t)> keys;  // the two key values of row i
    int32_t rows;
    bool hashing;  // still hashing after SORTexecute
  };
  // "many groups" has 2000 different keys, as 7919 shares no factor with 2000. "doubles" mixes 0.0
  // and -0.0, which compare equal though their bytes differ, so grouping by bytes would split
  // them. "another type" slips one bigint, row 50, under an integer key, which forces the return
  // to merging after rows have already been hashed.
  const Case cases[] = {
      {"texts and blanks",
       [](int32_t i) {
         // The seven texts form five groups, since "ab" equals "ab  " and "" equals " ", while the
         // tab in "ab\t" is no blank. With NULL and the three integers that makes 6 * 3 = 18
         // groups over 3000 rows.
         const char* texts[] = {"ab", "ab  ", "b", "", " ", "a b", "ab\t"};
         return std::make_pair(i % 11 == 0 ? null_of(TW_VALUE_CHAR) : text(texts[i % 7]), integer(i % 3));
       },
       3000, true},
      {"dates and bigints",
       [](int32_t i) { return std::make_pair(date(2000 + i % 4, 1 + i % 5, 1), big(i % 2 == 0 ? -1 : int64_t{1} << 40)); },
       500, true},
      {"many groups", [](int32_t i) { return std::make_pair(integer((i * 7919) % 2000), integer(0)); }, 2000, false},
      {"doubles", [](int32_t i) { return std::make_pair(dbl(i % 3 == 0 ? 0.0 : -0.0), integer(i % 2)); }, 200, false},
      {"another type", [](int32_t i) { return std::make_pair(i == 50 ? big(1) : integer(i % 4), integer(0)); }, 200,
       false},
  };
  for (const Case& c : cases) {
    for (const int32_t distinct : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (distinct ? " distinct" : ""));
      // Row: two 28-byte items (room 16), then the input index.
      const int32_t first_type = c.keys(0).first.value.type, second_type = c.keys(0).second.value.type;
      // The types come from row 0, which works even where its first key is NULL, as in the text
      // case. The second key is descending, so the hashed groups must honour both directions.
      sort_handle* h = begin(60, distinct, {{first_type, 0, 28, 0}, {second_type, 28, 28, TW_SORT_DESCENDING}});
      ASSERT_NE(h, nullptr);
      std::vector<std::vector<unsigned char>> input;
      for (int32_t i = 0; i < c.rows; ++i) {
        std::vector<unsigned char> row(60, 0);
        const auto [a, b] = c.keys(i);
        put_item(row.data(), a, 16);
        put_item(row.data() + 28, b, 16);
        std::memcpy(row.data() + 56, &i, 4);
        ASSERT_EQ(SORTput(h, row.data()), 0);
        input.push_back(row);
      }
      ASSERT_EQ(SORTexecute(h), 0);
      // Read after SORTexecute, because the sort may begin by hashing and give it up on the way.
      EXPECT_EQ(h->hashing != 0, c.hashing);
      // The strict order of the oracle: the first item ascending, the second descending, hence > 0
      // in the last comparison.
      auto order = [](const std::vector<unsigned char>& x, const std::vector<unsigned char>& y) {
        const int32_t first = compare_dm(reinterpret_cast<const dm_item*>(x.data()),
                                         reinterpret_cast<const dm_item*>(y.data()));
        if (first != 0) return first < 0;
        return compare_dm(reinterpret_cast<const dm_item*>(x.data() + 28),
                          reinterpret_cast<const dm_item*>(y.data() + 28)) > 0;
      };
      std::vector<std::vector<unsigned char>> expected = input;
      std::stable_sort(expected.begin(), expected.end(), order);
      if (distinct) {
        // Two rows belong to one group when neither sorts before the other. Comparing bytes would
        // be wrong here, as "ab" and "ab  " are one group.
        expected.erase(std::unique(expected.begin(), expected.end(),
                                   [&](const auto& x, const auto& y) { return !order(x, y) && !order(y, x); }),
                       expected.end());
      }
      std::vector<int32_t> got_indices, expected_indices;
      std::vector<unsigned char> row(60);
      while (SORTget(h, row.data()) == 0) {
        int32_t index = 0;
        std::memcpy(&index, row.data() + 56, 4);
        got_indices.push_back(index);
      }
      for (const auto& e : expected) {
        int32_t index = 0;
        std::memcpy(&index, e.data() + 56, 4);
        expected_indices.push_back(index);
      }
      // Comparing input indices is stricter than comparing keys: it also shows which of several
      // equal rows was kept and that ties stay in input order.
      EXPECT_EQ(got_indices, expected_indices);
      SORTend(h);
    }
  }
}

TEST_F(ExternalSort, RunTablesGrowPastTheirFirstSize) {
  configure("1");
  sort_handle* h = begin(20, 0, {{1, 0, 16, 0}});
  // 130 full buffers and 5 rows more, so the last run is a short one.
  const int64_t rows = 130 * h->buffer_capacity + 5;  // 131 runs
  unsigned char row[20];
  std::mt19937 random(3);
  for (int32_t i = 0; i < rows; ++i) {
    // Just 50 different keys over thousands of rows, so equal keys are spread over many runs and
    // the merge has to settle ties by input order.
    put_item(row, integer(static_cast<int32_t>(random() % 50)), 4);
    std::memcpy(row + 16, &i, 4);
    ASSERT_EQ(SORTput(h, row), 0);
  }
  ASSERT_EQ(SORTexecute(h), 0);
  EXPECT_EQ(h->run_count, 131);
  // The exact capacity is checked, so a change in how the tables grow fails here even if the
  // output is still right.
  EXPECT_EQ(h->run_capacity, 192);
  int32_t previous_key = -1, previous_index = -1;
  int64_t count = 0;
  while (SORTget(h, row) == 0) {
    int32_t key = 0, index = 0;
    std::memcpy(&key, row + 12, 4);
    std::memcpy(&index, row + 16, 4);
    // Either the key rises, or it stays and the input index rises. The starting value -1 lies
    // below the keys, which are 0 to 49.
    ASSERT_TRUE(key > previous_key || (key == previous_key && index > previous_index)) << count;
    previous_key = key;
    previous_index = index;
    ++count;
  }
  EXPECT_EQ(count, rows);
  SORTend(h);
}

TEST_F(ExternalSort, MillionRowsMergeThroughRunFilesWithinTheBudget) {
  configure("1024");
  sort_handle* h = begin(20, 0, {{1, 0, 16, 0}});
  // The budget is an upper bound for the entry buffer. With 24-byte entries a megabyte holds 43690
  // of them, which makes 23 runs of the million rows.
  EXPECT_LE(h->buffer_capacity * h->entry_length, 1024 * 1024);
  constexpr int32_t rows = 1000000;
  unsigned char row[20];
  std::mt19937 random(11);
  for (int32_t i = 0; i < rows; ++i) {
    put_item(row, integer(static_cast<int32_t>(random() % 100000) - 50000), 4);
    std::memcpy(row + 16, &i, 4);
    ASSERT_EQ(SORTput(h, row), 0);
  }
  ASSERT_EQ(SORTexecute(h), 0);
  // Rounded-up division: a last, partly filled buffer still makes a run.
  EXPECT_EQ(h->run_count, (rows + h->buffer_capacity - 1) / h->buffer_capacity);
  EXPECT_GT(h->run_count, 1);
  // Both files are open and already nameless in the configured folder.
  EXPECT_EQ(tw::testing::descriptor_path(h->run_file).rfind(files().string() + "/sort", 0), 0u);
  // Linux appends " (deleted)" to the path of an open file whose name was removed. The data lives
  // on until the descriptor is closed, so an aborted process leaves nothing in the folder.
  EXPECT_NE(tw::testing::descriptor_path(h->merge_file).find(".mrg (deleted)"), std::string::npos);
  EXPECT_TRUE(folder_entries(files()).empty());
  int32_t previous_key = INT32_MIN, previous_index = -1;
  int32_t count = 0;
  while (SORTget(h, row) == 0) {
    int32_t key = 0, index = 0;
    std::memcpy(&key, row + 12, 4);
    std::memcpy(&index, row + 16, 4);
    // Leaves the loop at the first misplaced row instead of asserting per row, which avoids a
    // flood of messages and still reaches SORTend.
    if (!(key > previous_key || (key == previous_key && index > previous_index))) {
      ADD_FAILURE() << "out of order at " << count;
      break;
    }
    previous_key = key;
    previous_index = index;
    ++count;
  }
  EXPECT_EQ(count, rows);
  SORTend(h);
}

// Two ways to be stopped, each with its own SQLSTATE but the same return code. The first part has
// only three rows, to show that the deadline is checked even in a small sort in memory.
TEST_F(ExternalSort, TimeoutInMemoryAndCancelDuringTheMerge) {
  unsigned char row[16];
  sort_handle* h = begin(16, 0, {{1, 0, 16, 0}});
  for (int i = 0; i < 3; ++i) {
    put_item(row, integer(3 - i), 4);
    SORTput(h, row);
  }
  stmt_.state = ENGINE_S2;
  stmt_.deadline = 1;  // long past
  EXPECT_EQ(SORTexecute(h), TW_SORT_CANCELLED);
  EXPECT_EQ(first_sqlstate(), "HYT00");
  SORTend(h);

  stmt_.deadline = 0;
  // Without a fresh header the HYT00 record would still be first and hide the HY008 expected
  // below. The deadline is cleared for the same reason.
  SetupErrorHeader(stmt_.errors, 0);
  configure("1");
  h = begin(16, 0, {{1, 0, 16, 0}});
  for (int i = 0; i < 200; ++i) {
    put_item(row, integer(i % 17), 4);
    ASSERT_EQ(SORTput(h, row), 0);
  }
  // Set only after the last SORTput, so it is SORTexecute that meets the request, with runs
  // already on disk.
  stmt_.async_cancel = 1;
  EXPECT_EQ(SORTexecute(h), TW_SORT_CANCELLED);
  EXPECT_EQ(first_sqlstate(), "HY008");
  // A cancelled sort still has to be ended by its owner; the check below shows that its files are
  // gone.
  SORTend(h);
  EXPECT_TRUE(folder_entries(files()).empty());
}

TEST_F(ExternalSort, FullDiskFailsWithAFileErrorAndLeavesNoFile) {
  configure("1");
  // Phases the limit can stop: putting rows (runs and spool) or merging.
  for (const rlim_t limit : {rlim_t{2048}, rlim_t{200000}}) {
    // The body reports by return code instead of assertions: 0 for the expected failure, 1 when
    // SORTbegin fails, and 10 plus the result for any other ending.
    const int code = tw::testing::run_with_file_limit(limit, [&] {
      sort_handle* h = nullptr;
      const sort_key key{1, 0, 16, 0};
      if (SORTbegin(64, 0, 1, &key, &h, pool_, &stmt_) != 0) return 1;
      unsigned char row[64] = {};
      int32_t result = 0;
      // 6000 rows of 64 bytes come to 384000 bytes, more than either limit, so the sort cannot
      // write all its rows. The loop ends at the first failure and keeps its code.
      for (int32_t i = 0; i < 6000 && result == 0; ++i) {
        put_item(row, integer(i % 97), 4);
        result = SORTput(h, row);
      }
      if (result == 0) result = SORTexecute(h);
      while (result == 0) result = SORTget(h, row);
      // Taken before SORTend, after which the handle must not be read.
      const bool file_too_large = h->last_error == EFBIG;
      SORTend(h);
      return result == TW_SORT_FILE_ERROR && file_too_large ? 0 : 10 + result;
    });
    EXPECT_EQ(code, 0) << limit;
    EXPECT_TRUE(folder_entries(files()).empty());
  }
}

}  // namespace
