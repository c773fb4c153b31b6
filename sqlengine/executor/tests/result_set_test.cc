// Result sets over a row source of the test that produces known rows into
// the IRD values: rowsets and row status, every scroll orientation of a
// static cursor, the end of the result, bookmarks, forward-only cursors,
// MAX_ROWS, values of every type through the spool, reset, locking all rows,
// and a spool that runs out of space.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sqlengine/executor/result_set.h"
#include "sqlengine/executor/tests/temp_file_support.h"
#include "support/tw_diag.h"
#include "support/tw_numeric.h"
#include "support/tw_value.h"
#include "tw/testing/temp_dir.h"

namespace {

using tw::testing::folder_entries;
using tw::testing::RegistryPtr;
using tw::testing::settings_with;

// One column of the test's rows.
struct Column {
  int16_t sql_type;
  int32_t octet_length;
};

// Makes the Value of row r, column c.
using CellMaker = std::function<Value*(tw_mem_handle*, int64_t row, int32_t column)>;

// Needs no extra room from NewValue, as the number lies in the payload itself.
Value* integer_value(tw_mem_handle* pool, int32_t n) {
  Value* v = NewValue(pool, 0);
  v->type = TW_VALUE_INTEGER;
  v->null_indicator = 0;
  v->payload.integer = n;
  return v;
}

Value* text_value(tw_mem_handle* pool, const std::string& s) {
  // One byte more than the text for its NUL, which is copied along but not counted in length.
  Value* v = NewValue(pool, static_cast<int32_t>(s.size()) + 1);
  v->type = TW_VALUE_CHAR;
  v->null_indicator = 0;
  std::memcpy(v->payload.text, s.c_str(), s.size() + 1);
  v->length = static_cast<int32_t>(s.size());
  v->data_length = 0;
  return v;
}

// Fixture that plays both neighbours of a result set. source() stands below it and makes numbered
// rows in the IRD values; fetch() stands above it and calls the fetcher that RSCreate put into the
// plan. A test sets rows_, calls create() and rowset(), fetches, and then compares the IRD values,
// row statuses and counters. The number of source calls shows whether rows came from the source or
// from the spool. To run a second result set in one test, produced_ has to go back to 0 first.
class ResultSet : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(files());
    // The pool comes first, since the error header, the plan and the IRD records are all made with
    // it.
    pool_ = tw_mem_alloc_handle(nullptr);
    env_.odbc_version = 3;
    stmt_.tag = ENGINE_TAG_STATEMENT;
    stmt_.env = &env_;
    stmt_.errors = CreateErrorHeader(pool_, &env_);
    stmt_.concurrency = SQL_CONCUR_READ_ONLY;
    stmt_.use_bookmarks = SQL_UB_VARIABLE;
    settings("");
    ard_.array_size = 1;
    stmt_.ard = &ard_;
    stmt_.ird_current = &ird_;
    stmt_.ipd_current = &ipd_;
    plan_ = static_cast<select_plan*>(tw_mem_alloc(pool_, sizeof(select_plan)));
    // The plan starts out with no tables and no row ids, so RSCreate finds a plain query unless a
    // test fills them in.
    std::memset(plan_, 0, sizeof *plan_);
    plan_->kind = TW_PLAN_SELECT;
    plan_->fetcher = &ResultSet::source;
    stmt_.run = plan_;
    current_ = this;
    columns({{SQL_INTEGER, 4}, {SQL_CHAR, 12}});
    // The first column is the row's own number, which lets current_key() tell directly which row
    // the cursor is on.
    cells_ = [](tw_mem_handle* pool, int64_t row, int32_t column) {
      return column == 0 ? integer_value(pool, static_cast<int32_t>(row))
                         : text_value(pool, "row " + std::to_string(row));
    };
  }
  void TearDown() override {
    // Has to happen while the pool still exists. A test that releases rs_ itself must therefore
    // clear it or create another one.
    if (rs_ != nullptr) RSRelease(rs_);
    tw_mem_release_handle(pool_);
    current_ = nullptr;
  }

  std::filesystem::path files() const { return dir_.path() / "files"; }

  void settings(const std::string& slots) {
    reg_ = settings_with(dir_.file("odbc.ini"), {"rs_path = " + files().string(), "rs_mem_size = " + slots});
    // Assigning reg_ gives up the registry held before, so the environment must be pointed at the
    // new one at once.
    env_.registry = reg_.get();
  }

  void columns(const std::vector<Column>& list) {
    const auto n = static_cast<int16_t>(list.size());
    ird_.count = n;
    // Records are numbered from 1 as ODBC descriptors are, with record 0 set aside for the
    // bookmark, hence n + 1. The zeroed value pointers tell source() that there is nothing to
    // release for the first row.
    ird_.records = static_cast<engine_descriptor_record*>(tw_mem_alloc(pool_, sizeof(engine_descriptor_record) * (n + 1)));
    std::memset(ird_.records, 0, sizeof(engine_descriptor_record) * (n + 1));
    for (int16_t i = 0; i < n; ++i) {
      ird_.records[i + 1].concise_type = list[static_cast<std::size_t>(i)].sql_type;
      ird_.records[i + 1].octet_length = list[static_cast<std::size_t>(i)].octet_length;
      ird_.records[i + 1].deferrable = 1;
    }
  }

  // The row source: rows 1..rows_, placed in the IRD values; what it placed
  // is remembered by the row index it was placed at.
  static int32_t source(engine_statement* stmt, int32_t orientation, int32_t) {
    ResultSet* t = current_;
    // The result set scrolls by itself within what it has spooled; whatever the caller asked for,
    // the source is only ever asked for the next row.
    EXPECT_EQ(orientation, SQL_FETCH_NEXT);
    // Counted before the end is checked, so the call that finds no more rows counts too: 15 rows
    // cost 16 calls.
    ++t->source_calls_;
    if (t->produced_ >= t->rows_) return 100;
    // The row is used up before the error check, so after an error the next call goes on with the
    // row behind it.
    const int64_t row = ++t->produced_;
    if (row == t->error_row_) {
      SetReturnCode(stmt->errors, SQL_ERROR);
      PostError(stmt->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s", "source");
      return -1;
    }
    for (int32_t c = 0; c < t->ird_.count; ++c) {
      engine_descriptor_record& r = t->ird_.records[c + 1];
      // The Value of the row before is released here, so anything that must outlive the next
      // source call has to be a copy.
      if (r.value != nullptr) release_value(r.value->owner, r.value);
      r.value = t->cells_(t->pool_, row, c);
    }
    // setpos_row is the index within the rowset at which the result set wants this row. The array
    // has 128 places, enough for the largest rowset used here, 100.
    t->delivered_[stmt->setpos_row] = row;
    return row == t->info_row_ ? 1 : 0;
  }

  // A new result set over the source, as after a new execution.
  rs_handle* create(int32_t mode) {
    // RSCreate replaces the plan's fetcher by its own, so the source is put back before a new
    // result set takes it over.
    plan_->fetcher = &ResultSet::source;
    rs_ = RSCreate(&stmt_, pool_, mode, &ird_, 0);
    EXPECT_NE(rs_, nullptr);
    return rs_;
  }

  void rowset(SQLULEN size) {
    ard_.array_size = size;
    // 77 is no row status and so marks entries that were not written. A size of 0 still gets one
    // entry, because it is treated as a rowset of one row. Assigning may move the array, which is
    // why the pointer is set again afterwards.
    statuses_.assign(size > 0 ? size : 1, 77);
    ird_.array_status_ptr = statuses_.data();
    ird_.rows_processed_ptr = &fetched_;
  }

  int32_t fetch(int32_t orientation, int32_t offset = 0) {
    // 999 marks a count that the fetch did not write, which is what a fetch without data is
    // expected to leave.
    fetched_ = 999;
    SetupErrorHeader(stmt_.errors, 0);
    return plan_->fetcher(&stmt_, orientation, offset);
  }

  // The integer of the first column now in the IRD.
  int32_t current_key() const {
    const Value* v = ird_.records[1].value;
    // Rows count from 1, so -1 cannot be mistaken for a key; it stands for no Value or a NULL one.
    return v != nullptr && v->null_indicator == 0 ? v->payload.integer : -1;
  }
  std::string current_text() const {
    const Value* v = ird_.records[2].value;
    return v != nullptr && v->null_indicator == 0 ? std::string(v->payload.text, static_cast<std::size_t>(v->length)) : "";
  }

  std::string sqlstate() const { return stmt_.errors->first != nullptr ? stmt_.errors->first->sqlstate : ""; }
  std::string message() const { return stmt_.errors->first != nullptr ? stmt_.errors->first->message : ""; }

  static ResultSet* current_;
  tw_mem_handle* pool_ = nullptr;
  RegistryPtr reg_;
  engine_environment env_{};
  engine_statement stmt_{};
  engine_descriptor ard_{};
  engine_descriptor ird_{};
  engine_descriptor ipd_{};
  select_plan* plan_ = nullptr;
  rs_handle* rs_ = nullptr;
  CellMaker cells_;
  int64_t rows_ = 0;
  int64_t produced_ = 0;
  // Zero means no such row, since the first row is 1; the same holds for error_row_.
  int64_t info_row_ = 0;
  int64_t error_row_ = 0;
  int32_t source_calls_ = 0;
  int64_t delivered_[128] = {};
  std::vector<SQLUSMALLINT> statuses_;
  SQLULEN fetched_ = 0;
};

ResultSet* ResultSet::current_ = nullptr;

TEST_F(ResultSet, StaticRowsetsOfTenOverFifteenRowsThenNoDataForGood) {
  rows_ = 15;
  create(TW_RS_STATIC);
  rowset(10);
  ASSERT_EQ(fetch(SQL_FETCH_NEXT), 0);
  EXPECT_EQ(fetched_, 10u);
  EXPECT_EQ(stmt_.row_number, 1u);
  // The IRD holds the last row of the rowset while row_number names the first, so 10 and 1 belong
  // to the same fetch.
  EXPECT_EQ(current_key(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(statuses_[i], SQL_ROW_SUCCESS) << i;

  ASSERT_EQ(fetch(SQL_FETCH_NEXT), 0);
  EXPECT_EQ(fetched_, 5u);
  EXPECT_EQ(current_key(), 15);
  EXPECT_EQ(current_text(), "row 15");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(statuses_[i], SQL_ROW_SUCCESS) << i;
  for (int i = 5; i < 10; ++i) EXPECT_EQ(statuses_[i], SQL_ROW_NOROW) << i;

  // A short last rowset is followed by no data, and no data stays.
  for (int again = 0; again < 3; ++again) {
    EXPECT_EQ(fetch(SQL_FETCH_NEXT), 100);
    EXPECT_EQ(fetched_, 999u);  // not written
    EXPECT_EQ(stmt_.row_number, 0u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(statuses_[i], SQL_ROW_NOROW) << i;
  }
  // Fifteen rows and one call that found the end. The three further fetches did not ask the source
  // again.
  EXPECT_EQ(source_calls_, 16);
  EXPECT_EQ(RSRowCount(rs_), 15);
  EXPECT_EQ(stmt_.errors->first, nullptr);  // nothing posted for no data
}

struct Step {
  int32_t orientation;
  int32_t offset;
  int32_t result;
  int32_t first_row;  // row number of the rowset's first row; 0 when none
  int32_t last_key;   // key now in the IRD; -2 when not checked
};

constexpr int32_t N = SQL_FETCH_NEXT, F = SQL_FETCH_FIRST, L = SQL_FETCH_LAST, P = SQL_FETCH_PRIOR,
                  A = SQL_FETCH_ABSOLUTE, R = SQL_FETCH_RELATIVE;

// Positions are worked out from the start of the current rowset. With ten rows and a rowset of
// three, LAST starts at 10 - 3 + 1 = 8 and PRIOR goes to 5, then 2. From 2 it would start at -1
// and is moved to 1; from 1 it gives no data and leaves the cursor before the start. ABSOLUTE 9
// yields only rows 9 and 10, and a short rowset reports row number 0. The cursor still knows its
// start, as PRIOR then gives 9 - 3 = 6.
TEST_F(ResultSet, StaticScrollingInEveryOrientation) {
  const struct {
    SQLULEN rowset;
    std::vector<Step> steps;
  } cases[] = {
      {1,
       {{F, 0, 0, 1, 1}, {N, 0, 0, 2, 2}, {L, 0, 0, 10, 10}, {P, 0, 0, 9, 9}, {A, 3, 0, 3, 3},
        {R, 2, 0, 5, 5}, {R, 0, 0, 5, 5}, {R, -4, 0, 1, 1}, {P, 0, 100, 0, -2}, {N, 0, 0, 1, 1},
        {A, 0, 100, 0, -2}, {A, -1, 100, 0, -2}, {N, 0, 0, 1, 1}, {A, 11, 100, 0, -2},
        {P, 0, 0, 10, 10}, {N, 0, 100, 0, -2}, {N, 0, 100, 0, -2}, {R, -1, 0, 10, 10},
        {R, -3, 0, 7, 7}, {R, -7, 100, 0, -2}, {N, 0, 0, 1, 1}}},
      {3,
       {{F, 0, 0, 1, 3}, {N, 0, 0, 4, 6}, {L, 0, 0, 8, 10}, {P, 0, 0, 5, 7}, {P, 0, 0, 2, 4},
        {P, 0, 0, 1, 3}, {P, 0, 100, 0, -2}, {N, 0, 0, 1, 3}, {A, 9, 0, 0, 10}, {P, 0, 0, 6, 8},
        {A, 9, 0, 0, 10}, {N, 0, 100, 0, -2}, {P, 0, 0, 8, 10}, {R, 1, 0, 0, 10},
        {R, -2, 0, 7, 9}, {R, 0, 0, 7, 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("rowset " + std::to_string(c.rowset));
    rows_ = 10;
    // The source starts over at row 1 for the new result set, which keeps no rows of the one
    // before.
    produced_ = 0;
    if (rs_ != nullptr) RSRelease(rs_);
    create(TW_RS_STATIC);
    rowset(c.rowset);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      ASSERT_EQ(fetch(s.orientation, s.offset), s.result);
      EXPECT_EQ(stmt_.row_number, static_cast<SQLULEN>(s.first_row));
      // Steps that end in no data leave the key unchecked.
      if (s.last_key != -2) {
        EXPECT_EQ(current_key(), s.last_key);
      }
    }
    EXPECT_EQ(source_calls_ > 0, true);
  }
}

// The 250 rows make 250 rowsets of one, 35 of seven with 5 rows left over, or two of a hundred
// with 50 left over, so both full and short last rowsets occur.
TEST_F(ResultSet, RowsetSizesOneSevenAndHundredReadEveryRowOnce) {
  for (const SQLULEN size : {SQLULEN{1}, SQLULEN{7}, SQLULEN{100}}) {
    for (const int32_t mode : {TW_RS_FORWARD_ONLY, TW_RS_STATIC}) {
      SCOPED_TRACE("rowset " + std::to_string(size) + " mode " + std::to_string(mode));
      rows_ = 250;
      produced_ = 0;
      source_calls_ = 0;
      if (rs_ != nullptr) RSRelease(rs_);
      create(mode);
      rowset(size);
      int64_t seen = 0;
      int32_t result = 0;
      while ((result = fetch(SQL_FETCH_NEXT)) == 0) {
        // A static cursor's short last rowset reports no row number.
        const bool short_static = mode == TW_RS_STATIC && fetched_ < size;
        EXPECT_EQ(stmt_.row_number, short_static ? 0 : static_cast<SQLULEN>(seen + 1));
        seen += static_cast<int64_t>(fetched_);
        EXPECT_EQ(current_key(), seen);
        if (mode == TW_RS_FORWARD_ONLY) {
          // Checks that rows were placed at their own index in the rowset. In the second rowset of
          // seven, seen is 14 and index 0 must hold row 14 - 7 + 1 = 8.
          for (SQLULEN i = 0; i < fetched_; ++i) EXPECT_EQ(delivered_[i], seen - static_cast<int64_t>(fetched_) + 1 + static_cast<int64_t>(i));
        }
      }
      EXPECT_EQ(result, 100);
      EXPECT_EQ(seen, 250);
      EXPECT_EQ(fetch(SQL_FETCH_NEXT), 100);
      // 250 rows plus the one call that met the end; the extra fetch after it is answered without
      // the source.
      EXPECT_EQ(source_calls_, 251);
    }
  }
}

TEST_F(ResultSet, ForwardOnlyTakesNextOnly) {
  rows_ = 3;
  create(TW_RS_FORWARD_ONLY);
  // Without a spool there is nothing to go back to, which is why each other orientation is refused
  // below.
  EXPECT_EQ(rs_->row_spool, nullptr);
  for (const int32_t o : {F, L, P, A, R, int32_t{SQL_FETCH_BOOKMARK}}) {
    EXPECT_EQ(fetch(o, 1), -1);
    EXPECT_EQ(sqlstate(), "HY106");
  }
  // The refused fetches took no row from the source, so NEXT still begins at row 1.
  EXPECT_EQ(fetch(N), 0);
  EXPECT_EQ(current_key(), 1);
}

TEST_F(ResultSet, EmptyResultAndRowsetSizeZero) {
  rows_ = 0;
  create(TW_RS_STATIC);
  rowset(4);
  EXPECT_EQ(fetch(SQL_FETCH_NEXT), 100);
  EXPECT_EQ(fetched_, 999u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(statuses_[i], SQL_ROW_NOROW);
  // LAST has no last row to go to in an empty result and answers no data like the others, not an
  // error.
  EXPECT_EQ(fetch(SQL_FETCH_LAST), 100);
  EXPECT_EQ(fetch(SQL_FETCH_PRIOR), 100);

  RSRelease(rs_);
  rows_ = 5;
  produced_ = 0;
  create(TW_RS_STATIC);
  rowset(0);  // counts as 1
  EXPECT_EQ(fetch(SQL_FETCH_NEXT), 0);
  EXPECT_EQ(fetched_, 1u);
  EXPECT_EQ(current_key(), 1);
}

TEST_F(ResultSet, RowStatusOfInformationAndErrors) {
  rows_ = 6;
  info_row_ = 2;
  error_row_ = 5;
  create(TW_RS_STATIC);
  rowset(3);
  // One row with information is enough to turn the result of the whole rowset into 1; the statuses
  // tell which row it was.
  EXPECT_EQ(fetch(SQL_FETCH_NEXT), 1);
  EXPECT_EQ(statuses_[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(statuses_[1], SQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ(statuses_[2], SQL_ROW_SUCCESS);
  // The second rowset holds rows 4 to 6. Row 4 succeeds, row 5 fails and makes the fetch return
  // -1.
  EXPECT_EQ(fetch(SQL_FETCH_NEXT), -1);
  EXPECT_EQ(statuses_[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(statuses_[1], SQL_ROW_ERROR);
  EXPECT_EQ(sqlstate(), "HY000");
  // Rows already spooled come back without the source.
  const int32_t calls = source_calls_;
  // Returns 0 although the first reading gave 1: the information belonged to the source call, and
  // the spooled row comes back without it.
  EXPECT_EQ(fetch(SQL_FETCH_FIRST), 0);
  EXPECT_EQ(current_key(), 3);
  EXPECT_EQ(source_calls_, calls);
}

TEST_F(ResultSet, Bookmarks) {
  rows_ = 8;
  create(TW_RS_STATIC);
  rowset(2);
  // Reads all eight rows, so that the bookmarks up to 8 refer to rows already known.
  ASSERT_EQ(fetch(SQL_FETCH_LAST), 0);
  int32_t bookmark = 3;
  stmt_.fetch_bookmark_ptr = &bookmark;
  // A bookmark is a row number and the offset is added to it. Bookmark 3 with offset 2 starts at
  // row 5 and ends on key 6; 8 with -7 starts at row 1 and ends on key 2. Bookmark 1 with -1 lands
  // before the first row and is only no data, whereas 9 and 0 name no row at all and are errors.
  const struct {
    int32_t bookmark;
    int32_t offset;
    int32_t result;
    const char* state;
    int32_t last_key;
  } cases[] = {
      {3, 0, 0, "", 4},  {3, 2, 0, "", 6},   {8, 0, 0, "", 8},      {8, -7, 0, "", 2},
      {1, -1, 100, "", -2}, {9, 0, -1, "HY111", -2}, {0, 0, -1, "HY111", -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bookmark) + "+" + std::to_string(c.offset));
    bookmark = c.bookmark;
    EXPECT_EQ(fetch(SQL_FETCH_BOOKMARK, c.offset), c.result);
    EXPECT_EQ(sqlstate(), c.state);
    if (c.last_key != -2) {
      EXPECT_EQ(current_key(), c.last_key);
    }
  }
  // SQLExtendedFetch gives the bookmark as the offset.
  stmt_.in_extended_fetch = 1;
  // The bookmark variable still holds 0 from the last case, which would give HY111, so success
  // shows that the offset was used instead. Rows 5 and 6 are fetched.
  EXPECT_EQ(fetch(SQL_FETCH_BOOKMARK, 5), 0);
  EXPECT_EQ(current_key(), 6);
  stmt_.in_extended_fetch = 0;
  // Without a bookmark pointer: record 0 of the IPD, four bytes long.
  stmt_.fetch_bookmark_ptr = nullptr;
  // All zero, so the first try finds no data pointer and is refused with HY106; a pointer with the
  // wrong length gives HY111 instead.
  engine_descriptor_record ipd_records[1] = {};
  ipd_.records = ipd_records;
  EXPECT_EQ(fetch(SQL_FETCH_BOOKMARK), -1);
  EXPECT_EQ(sqlstate(), "HY106");
  int32_t from_record = 7;
  ipd_records[0].data_ptr = &from_record;
  ipd_records[0].octet_length = 8;
  EXPECT_EQ(fetch(SQL_FETCH_BOOKMARK), -1);
  EXPECT_EQ(sqlstate(), "HY111");
  ipd_records[0].octet_length = 4;
  // Bookmark 7 with a rowset of two ends on row 8.
  EXPECT_EQ(fetch(SQL_FETCH_BOOKMARK), 0);
  EXPECT_EQ(current_key(), 8);
  // The record is still the one that just worked, so only the statement's setting can cause the
  // refusal.
  stmt_.use_bookmarks = SQL_UB_OFF;
  EXPECT_EQ(fetch(SQL_FETCH_BOOKMARK), -1);
  EXPECT_EQ(sqlstate(), "HY106");
}

TEST_F(ResultSet, MaxRowsLimitsBothModes) {
  for (const int32_t mode : {TW_RS_FORWARD_ONLY, TW_RS_STATIC}) {
    SCOPED_TRACE(mode);
    rows_ = 10;
    produced_ = 0;
    if (rs_ != nullptr) RSRelease(rs_);
    // Five of ten rows with a rowset of three gives rowsets of 3 and 2 and then no data, although
    // the source could produce more.
    stmt_.max_rows = 5;
    create(mode);
    rowset(3);
    EXPECT_EQ(fetch(SQL_FETCH_NEXT), 0);
    EXPECT_EQ(fetched_, 3u);
    EXPECT_EQ(fetch(SQL_FETCH_NEXT), 0);
    EXPECT_EQ(fetched_, 2u);
    EXPECT_EQ(current_key(), 5);
    EXPECT_EQ(fetch(SQL_FETCH_NEXT), 100);
    if (mode == TW_RS_STATIC) {
      EXPECT_EQ(fetch(SQL_FETCH_LAST), 0);
      // LAST counts from the limit and not from the source: 5 - 3 + 1 = 3.
      EXPECT_EQ(stmt_.row_number, 3u);
      EXPECT_EQ(current_key(), 5);
    }
  }
}

TEST_F(ResultSet, ValuesOfEveryTypeComeBackFromTheSpool) {
  settings("2");  // most rows go through the file
  columns({{SQL_INTEGER, 4},
           {SQL_DOUBLE, 8},
           {SQL_VARCHAR, 20},
           {SQL_BINARY, 6},
           {SQL_TYPE_DATE, 6},
           {SQL_TYPE_TIMESTAMP, 16},
           {SQL_NUMERIC, 19},
           {SQL_BIGINT, 8},
           {SQL_INTERVAL_DAY_TO_SECOND, 28}});
  cells_ = [](tw_mem_handle* pool, int64_t row, int32_t column) -> Value* {
    const auto r = static_cast<int32_t>(row);
    // Every column is NULL in each fifth row, at a different row from its neighbour: row 5 has it
    // in columns 0 and 5, row 7 in columns 3 and 8.
    if ((r + column) % 5 == 0) {  // a NULL now and then
      Value* v = NewValue(pool, 0);
      // A NULL is typed as an integer whatever its column is, which is why types are compared only
      // for values that are not NULL.
      v->type = sql_to_value_type(SQL_INTEGER);
      v->null_indicator = -1;
      return v;
    }
    Value* v = nullptr;
    switch (column) {
      case 0: return integer_value(pool, r * 11);
      case 1: v = NewValue(pool, 0); v->type = TW_VALUE_DOUBLE; v->payload.dbl = r / 4.0; break;
      case 2: return text_value(pool, std::string(static_cast<std::size_t>(r % 20), static_cast<char>('a' + r % 26)));
      case 3:
        v = NewValue(pool, 6);
        v->type = TW_VALUE_BINARY;
        // Six bytes of which only four carry the number, so length and data_length differ.
        std::memset(v->payload.bytes, 0, 6);
        std::memcpy(v->payload.bytes, &r, 4);
        v->length = 6;
        v->data_length = 4;
        break;
      case 4: v = NewValue(pool, 0); v->type = TW_VALUE_DATE; v->payload.date = {static_cast<SQLSMALLINT>(2000 + r), 2, 3}; break;
      case 5:
        v = NewValue(pool, 0);
        v->type = TW_VALUE_TIMESTAMP;
        v->payload.timestamp = {2001, 1, 2, 3, 4, 5, static_cast<SQLUINTEGER>(r)};
        break;
      case 6:
        v = NewValue(pool, 0);
        v->type = TW_VALUE_NUMERIC;
        string_to_numeric((std::to_string(r) + ".25").c_str(), &v->payload.numeric, 10, 0);
        break;
      case 7: {
        v = NewValue(pool, 0);
        v->type = TW_VALUE_BIGINT;
        // Needs more than 32 bits, so losing the upper half would show: row 1 gives 8589934591.
        const int64_t b = (int64_t{r} << 33) - 1;
        std::memcpy(&v->payload.big, &b, 8);
        break;
      }
      default:
        v = NewValue(pool, 0);
        v->type = TW_VALUE_DAY_TIME_INTERVAL;
        v->payload.interval.interval_type = SQL_IS_DAY_TO_SECOND;
        // Even rows are negative and odd ones positive, so that the sign has to survive as well.
        v->payload.interval.interval_sign = r % 2 == 0 ? SQL_TRUE : SQL_FALSE;
        v->payload.interval.intval.day_second = {static_cast<SQLUINTEGER>(r), 1, 2, 3, 4};
        break;
    }
    v->null_indicator = 0;
    return v;
  };
  rows_ = 30;
  create(TW_RS_STATIC);
  rowset(1);
  // The source's own Values of each row, kept to compare with.
  std::vector<std::vector<Value*>> originals;
  while (fetch(SQL_FETCH_NEXT) == 0) {
    std::vector<Value*> row;
    // Copied because the source releases the IRD's Value when it makes the next row.
    for (int32_t c = 0; c < ird_.count; ++c) row.push_back(duplicate_value(pool_, ird_.records[c + 1].value));
    originals.push_back(row);
  }
  ASSERT_EQ(originals.size(), 30u);
  // Proves that the spool did open a file; otherwise the comparisons below might only test rows
  // kept in memory.
  ASSERT_GE(rs_->row_spool->file, 0);
  // The order jumps back and forth, so a row cannot be right merely because it follows the one
  // read before.
  for (const int32_t row : {1, 30, 7, 2, 29, 15}) {
    SCOPED_TRACE(row);
    ASSERT_EQ(fetch(SQL_FETCH_ABSOLUTE, row), 0);
    for (int32_t c = 0; c < ird_.count; ++c) {
      const Value* want = originals[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(c)];
      const Value* got = ird_.records[c + 1].value;
      ASSERT_NE(got, nullptr);
      // Compares whether both are NULL and not the indicators themselves, as a value other than 0
      // means NULL.
      EXPECT_EQ(got->null_indicator != 0, want->null_indicator != 0) << c;
      if (want->null_indicator == 0) {
        EXPECT_EQ(got->type, want->type) << c;
        EXPECT_EQ(compare_values(got, want), 0) << c;
      }
    }
  }
}

TEST_F(ResultSet, ResetReadsTheSourceAgain) {
  rows_ = 4;
  create(TW_RS_STATIC);
  ASSERT_EQ(fetch(SQL_FETCH_LAST), 0);
  EXPECT_EQ(current_key(), 4);
  RSReset(rs_);
  EXPECT_EQ(RSRowCount(rs_), 0);
  // RSReset empties the result set but cannot rewind this source, so the test does it.
  produced_ = 0;
  cells_ = [](tw_mem_handle* pool, int64_t row, int32_t column) {
    return column == 0 ? integer_value(pool, static_cast<int32_t>(row) * 100) : text_value(pool, "again");
  };
  ASSERT_EQ(fetch(SQL_FETCH_NEXT), 0);
  ASSERT_EQ(fetch(SQL_FETCH_NEXT), 0);
  ASSERT_EQ(fetch(SQL_FETCH_FIRST), 0);
  // Row 1 now yields 100; the old spool would have given 1.
  EXPECT_EQ(current_key(), 100);
  EXPECT_EQ(current_text(), "again");
  // Two rows, not four: the count covers what has been read since the reset.
  EXPECT_EQ(RSRowCount(rs_), 2);
}

TEST_F(ResultSet, LockAllReadsEveryRowOnlyForLockingConcurrency) {
  rows_ = 9;
  create(TW_RS_STATIC);
  rowset(2);
  EXPECT_EQ(RSLockAll(rs_), 0);
  // With read-only concurrency the call succeeds without reading a row.
  EXPECT_EQ(source_calls_, 0);
  stmt_.concurrency = SQL_CONCUR_LOCK;
  EXPECT_EQ(RSLockAll(rs_), 0);
  EXPECT_EQ(RSRowCount(rs_), 9);
  // No fetch() has run yet, so this is still the initial 0: reading the rows to lock them did not
  // write to the caller's count, and the status pointer below is the caller's own again.
  EXPECT_EQ(fetched_, 0u);
  EXPECT_EQ(ird_.array_status_ptr, statuses_.data());
  EXPECT_EQ(stmt_.row_number, 0u);
  EXPECT_EQ(rs_->lock_mode, TW_RS_LOCK_NONE);
  // The cursor starts again at the first row.
  EXPECT_EQ(fetch(SQL_FETCH_NEXT), 0);
  EXPECT_EQ(current_key(), 2);
  EXPECT_EQ(RSUnlockAll(rs_), 0);
  // Nine rows and the end, all during RSLockAll. The fetch and RSUnlockAll were served from the
  // spool.
  EXPECT_EQ(source_calls_, 10);
}

TEST_F(ResultSet, StaticCursorWithKeysKeepsEachRowsKeysForPositionedChanges) {
  // One FROM table named by its row id, which the source sets per row.
  plan_table table{};
  table.kind = TW_PLAN_TABLE;
  int32_t key_columns[1] = {TW_RS_KEY_ROW_ID};
  table.key_columns = key_columns;
  table.info.pk_column_count = 1;
  plan_table* tables[1] = {&table};
  plan_->table_count = 1;
  plan_->tables = tables;
  Value* row_id = integer_value(pool_, 0);
  Value* row_ids[1] = {row_id};
  plan_->row_ids = row_ids;
  // A copy, because cells_ is replaced by a lambda that calls it; calling cells_ itself would
  // never return.
  const CellMaker cells = cells_;
  cells_ = [&](tw_mem_handle* pool, int64_t row, int32_t column) {
    // Seven times the row number, so that the key cannot be mistaken for the first column.
    row_id->payload.integer = static_cast<int32_t>(row) * 7;
    return cells(pool, row, column);
  };
  rows_ = 6;
  plan_->fetcher = &ResultSet::source;
  // Called directly because create() passes 0 as the last argument, which keeps no keys.
  rs_ = RSCreate(&stmt_, pool_, TW_RS_STATIC, &ird_, 1);
  ASSERT_NE(rs_, nullptr);
  EXPECT_EQ(rs_->key_item_count, 1);
  // The key follows the columns in the record and takes 12 bytes ahead of the value plus 4 for the
  // integer.
  EXPECT_EQ(rs_->spool_record_length, rs_->key_offset + 16);
  auto spooled_key = [&] {
    int32_t n = 0;
    // The row id lies behind the 12 bytes that open the key item; memcpy reads it at whatever
    // alignment it has.
    std::memcpy(&n, rs_->row_buffer + rs_->key_item_offsets[0] + 12, 4);
    return n;
  };
  ASSERT_EQ(fetch(SQL_FETCH_LAST), 0);
  EXPECT_EQ(spooled_key(), 42);
  for (const int32_t row : {2, 5, 1}) {
    ASSERT_EQ(fetch(SQL_FETCH_ABSOLUTE, row), 0);
    EXPECT_EQ(current_key(), row);
    // The buffer must follow the cursor backwards as well: row 5 has key 35 and row 1 has key 7.
    EXPECT_EQ(spooled_key(), row * 7);
  }
}

TEST_F(ResultSet, SubclassedSourceAndCreateOnlyOverAQuery) {
  rows_ = 3;
  create(TW_RS_STATIC);
  EXPECT_EQ(plan_->fetcher, &rs_fetch_func_static);
  EXPECT_EQ(stmt_.rs, rs_);
  // Swaps the source beneath the result set, not the plan's fetcher, and returns the one it had.
  // The new source reports the end at once, so the next fetch finds no data despite rows_ being 3.
  const row_fetcher previous = RSSubclassFetcher(rs_, [](engine_statement*, int32_t, int32_t) { return 100; });
  EXPECT_EQ(previous, &ResultSet::source);
  EXPECT_EQ(fetch(SQL_FETCH_NEXT), 100);
  RSRelease(rs_);
  // Keeps TearDown() from releasing it a second time.
  rs_ = nullptr;
  EXPECT_EQ(stmt_.rs, nullptr);

  // A keyset cursor needs an iterator per table: none without a connection.
  plan_table table{};
  plan_table* tables[1] = {&table};
  plan_->table_count = 1;
  plan_->tables = tables;
  // Put in place so that the check after the failed RSCreate can tell that the plan was left as it
  // was.
  plan_->fetcher = &ResultSet::source;
  EXPECT_EQ(RSCreate(&stmt_, pool_, TW_RS_KEYSET, &ird_, 1), nullptr);
  EXPECT_EQ(sqlstate(), "HY000");
  EXPECT_NE(message().find("General error: Error in SMXOpenIterator"), std::string::npos) << message();
  EXPECT_EQ(plan_->fetcher, &ResultSet::source);  // nothing installed
  EXPECT_EQ(stmt_.rs, nullptr);

  Node other{};
  // The statement now runs something that is not a query, which RSCreate refuses even for a static
  // cursor.
  other.kind = TW_PLAN_INSERT;
  stmt_.run = &other;
  EXPECT_EQ(RSCreate(&stmt_, pool_, TW_RS_STATIC, &ird_, 0), nullptr);
  EXPECT_EQ(sqlstate(), "HY000");
}

TEST_F(ResultSet, FullDiskFailsTheFetchWithTheSpoolsErrorAndLeavesNoFile) {
  settings("1");
  columns({{SQL_INTEGER, 4}, {SQL_CHAR, 500}});
  rows_ = 1000;
  // About 500,000 bytes of records meet a limit of 8192, so writing must fail well before the last
  // row. The numbers returned tell the failures apart: 1 for no result set, 2 for a wrong result
  // or SQLSTATE, 3 for a wrong message.
  const int code = tw::testing::run_with_file_limit(8192, [&] {
    rs_handle* rs = RSCreate(&stmt_, pool_, TW_RS_STATIC, &ird_, 0);
    if (rs == nullptr) return 1;
    const int32_t result = plan_->fetcher(&stmt_, SQL_FETCH_LAST, 0);
    // Taken before the release, so the text does not depend on what the release does to the
    // statement's errors.
    const std::string text = message();
    RSRelease(rs);
    if (result != -1 || sqlstate() != "HY000") return 2;
    return text.find("General error: Error in rs_file_write (27) File too large") != std::string::npos ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
  // The failed spool must not leave its partly written file behind once the result set has been
  // released.
  EXPECT_TRUE(folder_entries(files()).empty());
}

}  // namespace
