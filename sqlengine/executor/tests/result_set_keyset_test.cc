// Keyset result sets over a table of the storage driver for tests: rows are
// found again by their row key (4 or 32 bytes under -2), row id or key
// column, show other writers' changes, report rows deleted since, and are
// locked and unlocked row by row by RSLockAll and RSUnlockAll.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sqlengine/executor/result_set.h"
#include "sqlengine/multiplexer/tests/smx_fixture.h"

namespace {

// Runs keyset cursors against one five-row driver table. connect() sets up the connection, the
// plan and a scan. create() then hands the plan to RSCreate, and fetch() goes through the plan's
// fetcher, which reaches scan() while rows are first read. The scan and the later re-reads by key
// fill the same Values, so the tests look at id_ and name_ after either. update_name() and
// delete_row() change the table behind the cursor, and the driver's call log shows which reads and
// locks took place.
constexpr const char* kTable =
    "table T\n"
    "column ID INTEGER NOT NULL\n"
    "column NAME VARCHAR(20)\n"
    "key ID\n"
    "row 10|ten\n"
    "row 20|twenty\n"
    "row 30|thirty\n"
    "row 40|forty\n"
    "row 50|fifty\n";

class KeysetResultSet : public tw::testing::SmxTest {
 protected:
  // Must run before create(), which relies on the plan, the column information and the open scan
  // made here. The Values are wired into the plan by pointer, so whatever fills them later is seen
  // through both the plan and the fixture's members.
  void connect(bool full_row_key) {
    std::filesystem::create_directory(dir_.path() / "spool");
    const std::string ini = dir_.file("odbc.ini");
    std::ofstream(ini) << "{default}\nrs_path = " << (dir_.path() / "spool").string() << "\n";
    env_.registry = open_registry();
    set_config(env_.registry, ini.c_str());
    ASSERT_EQ(connect_targets({std::string("TARGETDSN=a;LKNAME=A;") + (full_row_key ? "ROWKEY=32;" : "") +
                               "TABLEFILE=" + declare("t.txt", kTable)}),
              0);
    ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, nullptr, "T", &table_.info), 0);
    ASSERT_EQ(SMXGetColumnInfo(&stmt_, smx_, nullptr, nullptr, "T", 2, columns_, &table_.info), 0);
    table_.kind = TW_PLAN_TABLE;
    table_.columns = columns_;
    table_.column_use = column_use_;
    for (int32_t& use : column_use_) use = TW_COLUMN_NEEDED;
    tables_[0] = &table_;
    plan_.kind = TW_PLAN_SELECT;
    plan_.table_count = 1;
    plan_.tables = tables_;
    id_ = integer(0);
    // Room for the 20 characters of NAME and a terminating NUL; scan() passes the same 21 as the
    // buffer size.
    name_ = NewValue(pool_, 21);
    name_->type = TW_VALUE_CHAR;
    row_id_ = integer(0);
    column_array_[0] = id_;
    column_array_[1] = name_;
    column_tables_[0] = column_array_;
    row_ids_[0] = row_id_;
    row_keys_[0] = row_key_buffer_;
    plan_.column_values = column_tables_;
    plan_.row_ids = row_ids_;
    plan_.row_keys = row_keys_;
    plan_.fetcher = &KeysetResultSet::scan;
    stmt_.run = &plan_;
    ard_.array_size = 1;
    stmt_.ard = &ard_;
    stmt_.ird_current = &ird_;
    ird_.count = 0;  // the result columns are not spooled in a keyset
    ird_records_[0] = {};
    ird_.records = ird_records_;
    // scan() is called as a plain function and finds the fixture through this pointer, so it has
    // to be set before the first fetch.
    current_ = this;
    scan_ = iterator();
    int32_t keys[1] = {0};
    ASSERT_EQ(SMXStartQuery(scan_, &table_.info, columns_, keys, 0, nullptr), 0);
  }

  // The row source: a scan of T into the query's column, row-id and row-key
  // Values.
  static int32_t scan(engine_statement*, int32_t, int32_t) {
    KeysetResultSet* t = current_;
    const int32_t rc = SMXFetch(t->scan_);
    // The driver's end-of-rows code 2 becomes 100, the value of SQL_NO_DATA. Codes 0 and 1 both
    // deliver a row and are both reported as 0; anything else ends the fetch with -1.
    if (rc == 2) return 100;
    if (rc != 0 && rc != 1) return -1;
    SQLLEN length = 0;
    SMXGetData(t->scan_, 1, SQL_C_SLONG, &t->id_->payload.integer, 4, &length);
    t->id_->null_indicator = 0;
    SMXGetData(t->scan_, 2, SQL_C_CHAR, t->name_->payload.text, 21, &length);
    // For a NULL name the length is negative. It is stored as it is, which does no harm to
    // current_name(), because that looks at the null indicator before it uses the length.
    t->name_->length = static_cast<int32_t>(length);
    t->name_->null_indicator = length < 0 ? -1 : 0;
    // As the table scan keeps them: the row id Value holds the 4-byte row id,
    // or, for a table named by its row key, is a text over the row-key buffer.
    if (!t->key_columns_.empty() && t->key_columns_[0] == TW_RS_KEY_ROW_KEY) {
      // The row key is handed on as 32 bytes whatever its real size, so a 4-byte key needs zeros
      // behind it rather than bytes of the row before.
      std::memset(t->row_key_buffer_, 0, sizeof t->row_key_buffer_);
      SMXGetData(t->scan_, RDI_COLUMN_ROW_KEY, SQL_C_CHAR, t->row_key_buffer_, 32, &length);
      t->row_id_->type = TW_VALUE_CHAR;
      t->row_id_->payload.text = t->row_key_buffer_;
      t->row_id_->length = 32;
    } else {
      SMXGetData(t->scan_, RDI_COLUMN_ROW_ID, SQL_C_SLONG, &t->row_id_->payload.integer, 4, &length);
    }
    t->row_id_->null_indicator = 0;
    return 0;
  }

  // The list is moved into a member because the table keeps only a pointer to its elements, and
  // scan() also reads its first entry to choose between row key and row id.
  rs_handle* create(std::vector<int32_t> key_columns) {
    key_columns_ = std::move(key_columns);
    table_.key_columns = key_columns_.data();
    table_.info.pk_column_count = static_cast<int32_t>(key_columns_.size());
    rs_ = RSCreate(&stmt_, pool_, TW_RS_KEYSET, &ird_, 1);
    EXPECT_NE(rs_, nullptr);
    return rs_;
  }

  int32_t fetch(int32_t orientation, int32_t offset = 0) {
    SetupErrorHeader(stmt_.errors, 0);
    return plan_.fetcher(&stmt_, orientation, offset);
  }

  std::string current_name() const {
    return name_->null_indicator == 0 ? std::string(name_->payload.text, static_cast<std::size_t>(name_->length))
                                      : "NULL";
  }

  // Changes the row through an iterator apart from the scan, so the result set learns of it only
  // by reading the row again. Column ids count from 1 here, whereas key column 0 in the cases
  // below is the same ID column.
  void update_name(int32_t id, const std::string& name) {
    RDIQualifier key{};
    key.column_id = 1;
    key.operation = RDI_OP_EQUAL;
    key.value = integer(id);
    RDIQualifier set{};
    set.column_id = 2;
    set.value = text(name);
    set.changed = 1;
    SQLLEN changed = 0;
    ASSERT_EQ(SMXUpdateRow(iterator(), &table_.info, 1, &key, 1, &set, &changed), 0);
    ASSERT_EQ(changed, 1);
  }

  void delete_row(int32_t id) {
    RDIQualifier key{};
    key.column_id = 1;
    key.operation = RDI_OP_EQUAL;
    key.value = integer(id);
    SQLLEN changed = 0;
    ASSERT_EQ(SMXDeleteRow(iterator(), &table_.info, 1, &key, &changed), 0);
    ASSERT_EQ(changed, 1);
  }

  // The result set goes first, since it was created from the pool and statement of the base class.
  // rs_ is not cleared here, so a caller that goes on using the fixture has to do that itself.
  void TearDown() override {
    if (rs_ != nullptr) RSRelease(rs_);
    tw::testing::SmxTest::TearDown();
  }

  static KeysetResultSet* current_;
  plan_table table_{};
  plan_table* tables_[1] = {};
  RDIColumnInfo columns_[2] = {};
  int32_t column_use_[3] = {};
  std::vector<int32_t> key_columns_;
  select_plan plan_{};
  Value* id_ = nullptr;
  Value* name_ = nullptr;
  Value* row_id_ = nullptr;
  char row_key_buffer_[33] = {};
  Value* column_array_[2] = {};
  Value** column_tables_[1] = {};
  Value* row_ids_[1] = {};
  char* row_keys_[1] = {};
  engine_descriptor ard_{};
  engine_descriptor ird_{};
  engine_descriptor_record ird_records_[1] = {};
  SmxIterator* scan_ = nullptr;
  rs_handle* rs_ = nullptr;
};

KeysetResultSet* KeysetResultSet::current_ = nullptr;

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct KeyCase {
  const char* name;
  bool full_row_key;
  std::vector<int32_t> key_columns;
  const char* logged_key;  // how the re-read of row 2 names its row
};

TEST_F(KeysetResultSet, RowsAreFoundAgainByTheirKeysAndShowLaterChanges) {
  const KeyCase cases[] = {
      {"4-byte row key", false, {TW_RS_KEY_ROW_KEY}, "keys=[-2="},
      {"32-byte row key", true, {TW_RS_KEY_ROW_KEY}, "keys=[-2="},
      {"row id", false, {TW_RS_KEY_ROW_ID}, "keys=[-1='2']"},
      {"key column", false, {0}, "keys=[0='20']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a connection of its own.
    TearDown();
    // TearDown() leaves the released pointer behind; without this the next TearDown() could
    // release it again.
    rs_ = nullptr;
    iterators_.clear();
    SetUp();
    connect(c.full_row_key);
    create(c.key_columns);
    // A key item takes 12 bytes ahead of its value: 12 + 32 = 44 for a row key, even one of 4
    // bytes, and 12 + 4 = 16 for an integer row id or ID column. No result columns add to the
    // record.
    EXPECT_EQ(rs_->spool_record_length, c.key_columns[0] == TW_RS_KEY_ROW_KEY ? 44 : 16);
    // Going to the last row reads the scan to its end, so the keys of all five rows are spooled
    // before the table is changed below.
    ASSERT_EQ(fetch(SQL_FETCH_LAST), 0);
    EXPECT_EQ(id_->payload.integer, 50);
    EXPECT_EQ(RSRowCount(rs_), 5);

    update_name(20, "TWENTY");
    delete_row(30);
    tw::testing::clear_call_log();
    ASSERT_EQ(fetch(SQL_FETCH_ABSOLUTE, 2), 0);
    EXPECT_EQ(id_->payload.integer, 20) << tw::testing::call_log();
    EXPECT_EQ(current_name(), "TWENTY");
    // One re-read, by the key, without a lock. The driver's log shows a
    // row key's bytes only up to its first NUL byte.
    const std::string log = tw::testing::call_log();
    EXPECT_EQ(occurrences(log, "RDIFetchRow table=T "), 1) << log;
    EXPECT_NE(log.find(c.logged_key), std::string::npos) << log;
    // The lock field is looked for only in the cases whose key is an integer that the log prints
    // whole.
    if (c.key_columns[0] != TW_RS_KEY_ROW_KEY) {
      EXPECT_EQ(occurrences(log, "lock=0"), 1) << log;
    }

    // 77 is no row status, so an entry the fetch failed to write would show.
    SQLUSMALLINT status[2] = {77, 77};
    ird_.array_status_ptr = status;
    ard_.array_size = 2;
    // The cursor stood on row 2 with a rowset of one, so the next rowset of two starts at row 3.
    // The deleted row keeps its place and does not fail the fetch; only its status tells.
    ASSERT_EQ(fetch(SQL_FETCH_NEXT), 0);  // rows 3 and 4
    EXPECT_EQ(status[0], SQL_ROW_DELETED);
    EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
    EXPECT_EQ(current_name(), "forty");
    ASSERT_EQ(fetch(SQL_FETCH_PRIOR), 0);  // rows 1 and 2
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(current_name(), "TWENTY");
    ird_.array_status_ptr = nullptr;
    ard_.array_size = 1;
    // Without a status array a deleted row still fetches with 0, and its columns read as NULL.
    ASSERT_EQ(fetch(SQL_FETCH_ABSOLUTE, 3), 0);
    EXPECT_EQ(current_name(), "NULL");
    EXPECT_NE(id_->null_indicator, 0);
    RSRelease(rs_);
    rs_ = nullptr;
  }
}

TEST_F(KeysetResultSet, LockAllRereadsTheRowsWithALockAndUnlockAllWithAnUnlock) {
  connect(false);
  // Set before any locking call, because RSLockAll reads nothing for a read-only statement.
  stmt_.concurrency = SQL_CONCUR_LOCK;
  create({TW_RS_KEY_ROW_ID});
  ard_.array_size = 2;
  ASSERT_EQ(RSLockAll(rs_), 0);
  EXPECT_EQ(RSRowCount(rs_), 5);
  // Every row is locked, the first rowset's too.
  EXPECT_EQ(occurrences(tw::testing::call_log(), "lock=1"), 5);
  EXPECT_EQ(rs_->lock_mode, TW_RS_LOCK_NONE);
  // The cursor starts again at the first rowset.
  ASSERT_EQ(fetch(SQL_FETCH_NEXT), 0);
  // With two rows in the rowset the Values hold the second one, row 20.
  EXPECT_EQ(id_->payload.integer, 20);
  // Drops the entries of the locking pass and the fetch, so that the counts below belong to
  // RSUnlockAll alone.
  tw::testing::clear_call_log();
  ASSERT_EQ(RSUnlockAll(rs_), 0);
  EXPECT_EQ(occurrences(tw::testing::call_log(), "lock=2"), 5);
  EXPECT_EQ(occurrences(tw::testing::call_log(), "lock=1"), 0);
  EXPECT_EQ(rs_->lock_mode, TW_RS_LOCK_NONE);
}

TEST_F(KeysetResultSet, ConcurrencyValuesAreSpooledAndReadAgainWithTheRow) {
  connect(false);
  stmt_.concurrency = SQL_CONCUR_VALUES;
  // A length of zero would mean no concurrency spool at all, and the rest of the test would have
  // nothing to compare.
  ASSERT_GT(table_.info.concur_length, 0);
  create({TW_RS_KEY_ROW_ID});
  ASSERT_NE(rs_->concur_spool, nullptr);
  EXPECT_EQ(rs_->concur_length, table_.info.concur_length);
  ASSERT_EQ(fetch(SQL_FETCH_NEXT), 0);
  ASSERT_EQ(fetch(SQL_FETCH_NEXT), 0);
  const std::string first(reinterpret_cast<const char*>(rs_->concur_values), static_cast<std::size_t>(rs_->concur_length));
  update_name(20, "changed");
  ASSERT_EQ(fetch(SQL_FETCH_ABSOLUTE, 2), 0);
  EXPECT_EQ(current_name(), "changed");
  const std::string again(reinterpret_cast<const char*>(rs_->concur_values), static_cast<std::size_t>(rs_->concur_length));
  EXPECT_NE(first, again);  // the re-read brought the row's new version
  // What was spooled stays the version seen when the row was first read.
  std::string spooled(static_cast<std::size_t>(rs_->concur_length), '\0');
  // Records count from 0, so record 1 belongs to row 2.
  rs_file_seek(rs_->concur_spool, 1);
  ASSERT_EQ(rs_file_read(spooled.data(), rs_->concur_length, rs_->concur_spool), rs_->concur_length);
  EXPECT_EQ(spooled, first);
}

TEST_F(KeysetResultSet, NoConcurrencySpoolForATableWithoutConcurrencyValues) {
  connect(false);
  stmt_.concurrency = SQL_CONCUR_VALUES;
  // Has to be overwritten between connect(), which fills it from the driver, and RSCreate, which
  // decides by it whether to open the spool.
  table_.info.concur_length = 0;
  create({TW_RS_KEY_ROW_ID});
  EXPECT_EQ(rs_->concur_length, 0);
  EXPECT_EQ(rs_->concur_spool, nullptr);
  ASSERT_EQ(fetch(SQL_FETCH_NEXT), 0);
  EXPECT_EQ(current_name(), "ten");
}

TEST_F(KeysetResultSet, NullExtensionMarksTheUsedColumnsAndKeepsTheirValues) {
  connect(false);
  column_use_[1] = TW_COLUMN_UNUSED;
  create({TW_RS_KEY_ROW_ID});
  ASSERT_EQ(fetch(SQL_FETCH_NEXT), 0);
  // Set by hand so that the check after RSNull proves the indicator of an unused column was left
  // alone.
  name_->null_indicator = 0;
  RSNull(rs_, 1);
  EXPECT_EQ(id_->null_indicator, TW_RS_NULL_EXTENDED);
  EXPECT_EQ(name_->null_indicator, 0);  // not used by the query
  RSNull(rs_, 0);
  EXPECT_EQ(id_->null_indicator, 0);
  EXPECT_EQ(id_->payload.integer, 10);
}

}  // namespace
