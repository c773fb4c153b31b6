// Row changes through the entry points on real ISAM files: an insert gives
// every column it leaves out its default, NULL or next counter (never zero
// bytes that read back as a value) and every type reads back through the
// fetch; updates and deletes change only the row their row id names (a
// stale, wrong or missing row id changes nothing and answers no data), also
// rows 256 and 65536 whose row keys hold zero bytes; rights, NOT NULL and
// counters are enforced; and a rollback after changes says they stay.
#include <time.h>

#include <filesystem>
#include <fstream>

#include "storagedriver/tests/driver_tables.h"
#include "storagedriver/tests/lock_holder.h"

namespace tw::pelago::testing {
namespace {

enum Column : int32_t {
  kCode = 2, kQty, kPrice, kSince, kNote, kSeq, kBig, kSmall, kMade, kAt, kBin, kAmount, kFlag,
  kWho, kCount = kWho
};

TableDef stock_table() {
  TableDef def;
  def.columns = {
      {"CODE", SQL_CHAR, 6, "", false},
      {"QTY", SQL_INTEGER},
      {"PRICE", SQL_DOUBLE},
      {"SINCE", SQL_DATE, 0, "current date"},
      {"NOTE", SQL_VARCHAR, 12, "'none'"},
      {"SEQ", SQL_INTEGER, 0, "", false, 999},
      {"BIG", SQL_BIGINT},
      {"SMALL", SQL_SMALLINT},
      {"MADE", SQL_TIMESTAMP},
      {"AT", SQL_TIME},
      {"BIN", SQL_BINARY, 4},
      {"AMOUNT", SQL_NUMERIC},
      {"FLAG", SQL_BIT},
      {"WHO", SQL_VARCHAR, 10, "user"},
  };
  def.columns[kAmount - 2].precision = 10;
  def.columns[kAmount - 2].scale = 2;
  def.indexes = {{1, {kCode}, true}};
  return def;
}

class RowChangesTest : public DriverTablesTest {
 protected:
  void SetUp() override {
    DriverTablesTest::SetUp();
    build("stock", stock_table(), 0, [](int32_t, RDIColumn*) {});
  }

  // Inserts a row of the given records. Returns the status; *changed the count.
  int32_t insert(std::vector<RDIQualifier> records, SQLLEN* changed = nullptr,
                 const std::string& table = "stock") {
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info(table);
    SQLLEN count = -1;
    const int32_t rc = RDIInsert(it, &sti, static_cast<int32_t>(records.size()), records.data(),
                                 &count);
    if (changed != nullptr) *changed = count;
    RDICloseIterator(it);
    return rc;
  }
  int32_t update(int32_t rowid, std::vector<RDIQualifier> modifiers, SQLLEN* changed,
                 const std::string& table = "stock") {
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info(table);
    std::vector<RDIQualifier> key;
    if (rowid != 0) key.push_back(record(RDI_COLUMN_ROW_KEY, values_.row_key(rowid)));
    const int32_t rc = RDIUpdateRow(it, &sti, static_cast<int32_t>(key.size()), key.data(),
                                    static_cast<int32_t>(modifiers.size()), modifiers.data(),
                                    changed);
    RDICloseIterator(it);
    return rc;
  }
  int32_t remove(int32_t rowid, SQLLEN* changed, const std::string& table = "stock") {
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info(table);
    std::vector<RDIQualifier> key;
    if (rowid != 0) key.push_back(record(RDI_COLUMN_ROW_KEY, values_.row_key(rowid)));
    const int32_t rc =
        RDIDeleteRow(it, &sti, static_cast<int32_t>(key.size()), key.data(), changed);
    RDICloseIterator(it);
    return rc;
  }

  // One fetched row: each column's buffer as RDIGetData fills it (64 bytes,
  // zeroed first), or "NULL"; the row key under its column code.
  using Fetched = std::map<int32_t, std::string>;
  std::vector<Fetched> fetch_rows(const std::string& table = "stock") {
    std::vector<Fetched> rows;
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info(table);
    EXPECT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, 0, nullptr), 0);
    while (RDIFetch(it) == 0) {
      Fetched row;
      for (int32_t column = RDI_COLUMN_ROW_KEY; column <= it->table->column_count; ++column) {
        if (column == 0 || column == RDI_COLUMN_ROW_ID) continue;
        unsigned char buffer[64] = {};
        SQLLEN length = 0;
        EXPECT_EQ(RDIGetData(it, column, SQL_C_CHAR, buffer, sizeof buffer, &length), 0) << column;
        row[column] = length == -1 ? "NULL" : std::string(reinterpret_cast<char*>(buffer), 64);
      }
      rows.push_back(row);
    }
    RDICloseIterator(it);
    return rows;
  }

  static std::string bytes_of(const void* p, size_t n) {
    return std::string(static_cast<const char*>(p), n);
  }
  static std::string text_of(const std::string& field) { return field.c_str(); }
  static int32_t rowid_of(const Fetched& row) {
    int32_t id = 0;
    std::memcpy(&id, row.at(RDI_COLUMN_ROW_KEY).data(), 4);
    return id;
  }
};

TEST_F(RowChangesTest, ValuesOfEveryTypeReadBackThroughTheFetch) {
  Value* price = NewValue(values_.mem(), 0);
  price->type = TW_VALUE_DOUBLE;
  price->payload.dbl = -2.5;
  Value* since = NewValue(values_.mem(), 0);
  since->type = TW_VALUE_DATE;
  since->payload.date = {2001, 8, 21};
  Value* big = NewValue(values_.mem(), 0);
  big->type = TW_VALUE_BIGINT;
  big->payload.big = {0x89abcdefu, -2};
  Value* made = NewValue(values_.mem(), 0);
  made->type = TW_VALUE_TIMESTAMP;
  made->payload.timestamp = {2020, 2, 29, 13, 45, 10, 0};
  Value* at = NewValue(values_.mem(), 0);
  at->type = TW_VALUE_TIME;
  at->payload.time = {23, 59, 58};
  Value* bin = NewValue(values_.mem(), 4);
  bin->type = TW_VALUE_BINARY;
  std::memcpy(bin->payload.bytes, "\x01\x00\xfe\x04", 4);
  bin->length = bin->data_length = 4;
  Value* amount = NewValue(values_.mem(), 0);
  amount->type = TW_VALUE_NUMERIC;
  amount->precision = 10;
  amount->scale = 2;
  amount->payload.numeric = {10, 2, 1, {0x40, 0xe2, 0x01}};  // 1234.56
  for (Value* v : {price, since, big, made, at, bin, amount}) v->null_indicator = 0;

  SQLLEN changed = 0;
  ASSERT_EQ(insert({record(kCode, values_.text("AB12")), record(kQty, values_.integer(-7)),
                    record(kPrice, price), record(kSince, since),
                    record(kNote, values_.text("hello")), record(kSeq, values_.integer(0)),
                    record(kBig, big), record(kSmall, values_.integer(-258)),
                    record(kMade, made), record(kAt, at), record(kBin, bin),
                    record(kAmount, amount), record(kFlag, values_.integer(1)),
                    record(kWho, values_.text("zed"))},
                   &changed),
            0)
      << engine_.errors.back().message;
  EXPECT_EQ(changed, 1);
  std::vector<Fetched> rows = fetch_rows();
  ASSERT_EQ(rows.size(), 1u);
  Fetched& row = rows[0];
  const int32_t qty = -7, smallint = -258, flag = 1, seq = 1;
  const double dbl = -2.5;
  const int64_t wide = static_cast<int64_t>(-2) * 4294967296LL + 0x89abcdefLL;
  EXPECT_EQ(rowid_of(row), 1);
  EXPECT_EQ(text_of(row[kCode]), "AB12  ");
  EXPECT_EQ(row[kQty].substr(0, 4), bytes_of(&qty, 4));
  EXPECT_EQ(row[kPrice].substr(0, 8), bytes_of(&dbl, 8));
  EXPECT_EQ(row[kSince].substr(0, 6), bytes_of(&since->payload.date, 6));
  EXPECT_EQ(text_of(row[kNote]), "hello");
  EXPECT_EQ(row[kSeq].substr(0, 4), bytes_of(&seq, 4));
  EXPECT_EQ(row[kBig].substr(0, 8), bytes_of(&wide, 8));
  EXPECT_EQ(row[kSmall].substr(0, 4), bytes_of(&smallint, 4));
  EXPECT_EQ(row[kMade].substr(0, 12), bytes_of(&made->payload.timestamp, 12));
  EXPECT_EQ(row[kAt].substr(0, 6), bytes_of(&at->payload.time, 6));
  EXPECT_EQ(row[kBin].substr(0, 4), std::string("\x01\x00\xfe\x04", 4));
  ASSERT_GE(row[kAmount].size(), sizeof(SQL_NUMERIC_STRUCT));
  SQL_NUMERIC_STRUCT number;
  std::memcpy(&number, row[kAmount].data(), sizeof number);
  EXPECT_EQ(number.scale, 2);
  EXPECT_EQ(number.sign, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(number.val), 4), std::string("\x40\xe2\x01\x00", 4));
  EXPECT_EQ(row[kFlag].substr(0, 4), bytes_of(&flag, 4));
  EXPECT_EQ(text_of(row[kWho]), "zed");
}

TEST_F(RowChangesTest, AnInsertGivesEveryMissingColumnItsDefaultNullOrCounter) {
  // Three ways of leaving columns out: not given at all, given without a
  // value (DEFAULT), and both.
  ASSERT_EQ(insert({record(kCode, values_.text("A1"))}), 0);
  ASSERT_EQ(insert({record(kCode, values_.text("A2")), record(kNote, nullptr),
                    record(kSeq, nullptr), record(kQty, nullptr)}),
            0);
  ASSERT_EQ(insert({record(kCode, values_.text("A3")), record(kQty, values_.integer(5))}), 0);
  std::vector<Fetched> rows = fetch_rows();
  ASSERT_EQ(rows.size(), 3u);
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  const SQL_DATE_STRUCT today = {static_cast<SQLSMALLINT>(local.tm_year + 1900),
                                 static_cast<SQLUSMALLINT>(local.tm_mon + 1),
                                 static_cast<SQLUSMALLINT>(local.tm_mday)};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Fetched& row = rows[static_cast<size_t>(i)];
    const int32_t seq = i + 1;
    EXPECT_EQ(row[kSeq].substr(0, 4), bytes_of(&seq, 4));
    EXPECT_EQ(text_of(row[kNote]), "none");
    EXPECT_EQ(row[kSince].substr(0, 6), bytes_of(&today, 6));
    EXPECT_EQ(text_of(row[kWho]), "manager");
    for (int32_t column : {kPrice, kBig, kSmall, kMade, kAt, kBin, kAmount, kFlag})
      EXPECT_EQ(row[column], "NULL") << column;
  }
  EXPECT_EQ(rows[0][kQty], "NULL");
  EXPECT_EQ(rows[1][kQty], "NULL");
  const int32_t five = 5;
  EXPECT_EQ(rows[2][kQty].substr(0, 4), bytes_of(&five, 4));
}

TEST_F(RowChangesTest, RefusedInsertsWriteNothing) {
  SQLLEN changed = -1;
  engine_.errors.clear();
  EXPECT_EQ(insert({record(kCode, values_.null())}, &changed), 3);
  EXPECT_EQ(changed, 0);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_EQ(engine_.errors[0].native, 213);
  EXPECT_EQ(engine_.errors[0].message, "Column CODE is not nullable.");

  TableDef locked = table_defs()["stock"];
  locked.privileges = 1 | 4 | 8;
  table_defs()["locked"] = locked;
  EXPECT_EQ(insert({record(kCode, values_.text("X"))}, &changed, "locked"), 3);
  ASSERT_EQ(engine_.errors.size(), 2u);
  EXPECT_EQ(engine_.errors[1].native, 207);
  EXPECT_EQ(engine_.errors[1].message, "User does not have insert privilege for table locked.");

  // A table the dictionary does not know is an error, not "another target's".
  EXPECT_EQ(insert({record(kCode, values_.text("X"))}, &changed, "nothere"), 3);
  ASSERT_EQ(engine_.errors.size(), 3u);
  EXPECT_EQ(engine_.errors[2].message, "Table nothere cannot be found.");

  ASSERT_EQ(insert({record(kCode, values_.text("X"))}, &changed), 0);
  EXPECT_EQ(insert({record(kCode, values_.text("X"))}, &changed), 3);  // duplicate key
  EXPECT_EQ(engine_.errors.back().native, 100);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(file_records("stock").size(), 1u);
}

class NamedRowTest : public RowChangesTest {
 protected:
  void SetUp() override {
    RowChangesTest::SetUp();
    for (int32_t i = 1; i <= 6; ++i)
      ASSERT_EQ(insert({record(kCode, values_.text("R" + std::to_string(i))),
                        record(kQty, values_.integer(i * 10))}),
                0);
    ASSERT_EQ(remove(4, &changed_), 0);
    before_ = file_records("stock");
  }
  // A change of a record another process holds locked is refused with 107,
  // tried again "lock_retries" times, or waited for with "lock_wait"; a
  // refused change leaves the record as it was. change(rowid, &changed)
  // makes it; done(rowid) tells whether it was made.
  template <class Change, class Done>
  void expect_refused_retried_or_waited(Change change, Done done) {
    struct Case {
      const char* what;
      int32_t rowid, lock_wait, lock_retries, release_after_ms, status;
    };
    const Case cases[] = {
        {"refused at once", 1, 0, 0, 0, 3},
        {"retried until let go", 2, 0, 100, 150, 0},
        {"waited for", 3, 1, 0, 150, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // No table file is open when the holder forks: a file open across the
      // fork would be one open file in both, whose locks never conflict.
      cacheclear(h_);
      {
        tw::testing::LockHolder holder(table_defs()["stock"].file, c.release_after_ms, c.rowid);
        ASSERT_TRUE(holder.locked());
        h_->lock_wait = c.lock_wait;
        h_->lock_retries = c.lock_retries;
        h_->lock_interval = 10;
        engine_.errors.clear();
        SQLLEN changed = 0;
        EXPECT_EQ(change(c.rowid, &changed), c.status);
        EXPECT_EQ(changed, c.status == 0 ? 1 : 0);
        EXPECT_EQ(natives(), c.status == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{107});
        EXPECT_EQ(done(c.rowid), c.status == 0);
      }
    }
  }

  SQLLEN changed_ = 0;
  std::vector<std::pair<int32_t, std::string>> before_;
};

TEST_F(NamedRowTest, UpdateAndDeleteChangeOnlyTheRowTheRowIdNames) {
  // The column's own 1-based id decides, not the record's column id.
  RDIColumnInfo qty{};
  qty.column_id = kQty;
  RDIQualifier modifier = record(kQty - 1, values_.integer(99), &qty);
  SQLLEN changed = 0;
  ASSERT_EQ(update(2, {modifier}, &changed), 0);
  EXPECT_EQ(changed, 1);
  ASSERT_EQ(remove(5, &changed), 0);
  std::vector<Fetched> rows = fetch_rows();
  std::vector<int32_t> ids;
  for (const Fetched& row : rows) ids.push_back(rowid_of(row));
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 6}));
  const int32_t ninety_nine = 99, sixty = 60, ten = 10;
  EXPECT_EQ(rows[1][kQty].substr(0, 4), bytes_of(&ninety_nine, 4));
  EXPECT_EQ(text_of(rows[1][kCode]), "R2    ");
  EXPECT_EQ(rows[0][kQty].substr(0, 4), bytes_of(&ten, 4));
  EXPECT_EQ(rows[3][kQty].substr(0, 4), bytes_of(&sixty, 4));
  // A modifier not in use is left alone.
  modifier.changed = 0;
  modifier.value = values_.integer(1);
  ASSERT_EQ(update(2, {modifier}, &changed), 0);
  EXPECT_EQ(fetch_rows()[1][kQty].substr(0, 4), bytes_of(&ninety_nine, 4));
}

TEST_F(NamedRowTest, AStaleWrongOrMissingRowIdChangesNothing) {
  struct Case {
    const char* what;
    int32_t rowid;  // 0: no row-id record at all
  };
  const Case cases[] = {{"deleted row", 4}, {"past the end", 7}, {"far past the end", 65536},
                        {"zero", 0}, {"negative", -3}};
  // The cached table the changes use stands on a live row (2): a change
  // that fell back on the current record would hit it.
  SQLLEN changed = 0;
  ASSERT_EQ(update(2, {record(kQty, values_.integer(20))}, &changed), 0);
  ASSERT_EQ(file_records("stock"), before_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    changed = 77;
    engine_.errors.clear();
    EXPECT_EQ(update(c.rowid, {record(kQty, values_.integer(-1))}, &changed), 2);
    EXPECT_EQ(remove(c.rowid, &changed), 2);
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info("stock");
    std::vector<RDIQualifier> key;
    if (c.rowid != 0) key.push_back(record(RDI_COLUMN_ROW_KEY, values_.row_key(c.rowid)));
    EXPECT_EQ(RDIFetchRow(it, &sti, static_cast<int32_t>(key.size()),
                          key.empty() ? nullptr : key.data(), 1, nullptr),
              2);
    RDICloseIterator(it);
    EXPECT_EQ(changed, 77);
    EXPECT_TRUE(engine_.errors.empty());
    EXPECT_EQ(file_records("stock"), before_);
  }
}

// The delete's retries are the locked read's.
TEST_F(NamedRowTest, ADeleteOfARecordAnotherProcessHoldsIsRefusedRetriedOrWaitedFor) {
  expect_refused_retried_or_waited(
      [&](int32_t rowid, SQLLEN* changed) { return remove(rowid, changed); },
      [&](int32_t rowid) {
        for (const auto& [n, record] : file_records("stock"))
          if (n == rowid) return false;
        return true;
      });
  // Let go, the refused record goes.
  SQLLEN changed = 0;
  EXPECT_EQ(remove(1, &changed), 0);
  EXPECT_EQ(changed, 1);
}

// An update, made without holding the record's lock unless it waits, is
// refused, retried and waits as the delete.
TEST_F(NamedRowTest, AnUpdateOfARecordAnotherProcessHoldsIsRefusedRetriedOrWaitedFor) {
  const int32_t updated = 77;
  expect_refused_retried_or_waited(
      [&](int32_t rowid, SQLLEN* changed) {
        return update(rowid, {record(kQty, values_.integer(updated))}, changed);
      },
      [&](int32_t rowid) {
        for (const Fetched& row : fetch_rows())
          if (rowid_of(row) == rowid) return row.at(kQty).substr(0, 4) == bytes_of(&updated, 4);
        return false;
      });
  SQLLEN changed = 0;
  EXPECT_EQ(update(1, {record(kQty, values_.integer(updated))}, &changed), 0);
  EXPECT_EQ(changed, 1);
}

// A record another handle rewrites between the update's read and its
// rewrite is read again: both changes stand, neither overwrites the other.
TEST_F(NamedRowTest, AnUpdateKeepsAChangeMadeAfterItsRead) {
  SQLLEN changed = 0;
  ASSERT_EQ(update(2, {record(kQty, values_.integer(21))}, &changed), 0);
  // The cached table's QTY routine now rewrites row 2's code through a
  // handle of its own before it puts its value, the first time only.
  RDIIterator* it = iterator();
  ASSERT_EQ(rdi_openfile(it, "", "", "stock", RDI_OPEN_FILE, 0x402), 0);
  RDIColumn& qty = it->table->columns[kQty - 1];
  static RDIColumnPut original;
  static std::string file;
  static int calls;
  original = qty.put;
  file = table_defs()["stock"].file;
  calls = 0;
  qty.put = [](RDIColumn* c, Value* v) -> int32_t {
    if (calls++ == 0) {
      const int fd = px7_isopen(file.c_str(), ISM_INOUT | ISM_MANULOCK);
      std::string r(static_cast<size_t>(c->owner_table->record_length), '\0');
      if (fd < 0 || px7_isdata(fd, r.data(), 2) != 0) return 3;
      std::memcpy(r.data() + c->owner_table->columns[kCode - 1].offset, "OTHER ", 6);
      if (px7_isrewrec(fd, 2, r.data()) != 0) return 3;
      px7_isclose(fd);
    }
    return original(c, v);
  };
  RDICloseIterator(it);
  ASSERT_EQ(update(2, {record(kQty, values_.integer(22))}, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(calls, 2);
  std::vector<Fetched> rows = fetch_rows();
  const int32_t twenty_two = 22;
  ASSERT_EQ(rowid_of(rows[1]), 2);
  EXPECT_EQ(text_of(rows[1][kCode]), "OTHER ");
  EXPECT_EQ(rows[1][kQty].substr(0, 4), bytes_of(&twenty_two, 4));
  cacheclear(h_);
}

TEST_F(NamedRowTest, RightsNotNullAndCountersAreEnforcedOnTheNamedRow) {
  TableDef reader = table_defs()["stock"];
  reader.privileges = 1 | 2;
  table_defs()["reader"] = reader;
  SQLLEN changed = 0;
  engine_.errors.clear();
  EXPECT_EQ(update(1, {record(kQty, values_.integer(1))}, &changed, "reader"), 3);
  EXPECT_EQ(remove(1, &changed, "reader"), 3);
  EXPECT_EQ(update(1, {record(kCode, values_.null())}, &changed), 3);
  EXPECT_EQ(update(1, {record(kSeq, values_.integer(8))}, &changed), 3);
  EXPECT_EQ(update(1, {record(kCount + 1, values_.integer(8))}, &changed), 3);
  ASSERT_EQ(engine_.errors.size(), 5u);
  EXPECT_EQ(engine_.errors[4].native, 216);
  EXPECT_EQ(engine_.errors[0].message, "User does not have update privilege for table reader.");
  EXPECT_EQ(engine_.errors[1].message, "User does not have delete privilege for table reader.");
  EXPECT_EQ(engine_.errors[2].native, 213);
  EXPECT_EQ(engine_.errors[3].native, 912);
  EXPECT_EQ(file_records("stock"), before_);
  // The failed changes left the row unlocked: it changes now.
  ASSERT_EQ(update(1, {record(kQty, values_.integer(3))}, &changed), 0);
  ASSERT_EQ(remove(1, &changed), 0);
}

TEST_F(RowChangesTest, RowsWhoseRowKeysHoldZeroBytesAreFoundByRowId) {
  TableDef many;
  many.columns = {{"N", SQL_INTEGER}};
  build("many", many, 65537, [&](int32_t r, RDIColumn* columns) {
    put(columns, 2, values_.integer(r));
  });
  for (int32_t rowid : {256, 65536}) {
    SCOPED_TRACE(rowid);
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info("many");
    RDIQualifier key = record(RDI_COLUMN_ROW_KEY, values_.row_key(rowid));
    // The concurrency image is the record, cut to the length the engine keeps.
    unsigned char image[16];
    std::memset(image, 0xCC, sizeof image);
    sti.concur_length = 2;
    ASSERT_EQ(RDIFetchRow(it, &sti, 1, &key, 1, image), 0);
    int32_t n = 0;
    SQLLEN length = 0;
    ASSERT_EQ(RDIGetData(it, 2, SQL_C_SLONG, &n, 4, &length), 0);
    EXPECT_EQ(n, rowid);
    EXPECT_EQ(std::memcmp(image, it->table->record, 2), 0);
    EXPECT_EQ(image[2], 0xCC);
    sti.concur_length = it->table->record_length;
    ASSERT_EQ(RDIFetchRow(it, &sti, 1, &key, 1, image), 0);
    EXPECT_EQ(std::memcmp(image, it->table->record, sti.concur_length), 0);
    EXPECT_EQ(image[sti.concur_length], 0xCC);
    RDICloseIterator(it);
    SQLLEN changed = 0;
    ASSERT_EQ(update(rowid, {record(2, values_.integer(-rowid))}, &changed, "many"), 0);
  }
  SQLLEN changed = 0;
  ASSERT_EQ(remove(65536, &changed, "many"), 0);
  std::map<int32_t, int32_t> n_of;
  for (const Fetched& row : fetch_rows("many")) {
    int32_t n = 0;
    std::memcpy(&n, row.at(2).data(), 4);
    n_of[rowid_of(row)] = n;
  }
  EXPECT_EQ(n_of.size(), 65536u);
  EXPECT_EQ(n_of[256], -256);
  EXPECT_EQ(n_of.count(65536), 0u);
  for (int32_t other : {1, 255, 257, 65535, 65537}) EXPECT_EQ(n_of[other], other);
}

TEST_F(RowChangesTest, ADeleteRemovesTheSideFilesOfItsRowOnly) {
  TableDef docs;
  docs.columns = {{"DOC", SQL_LONGVARBINARY}};
  std::vector<std::string> files;
  for (int32_t r = 1; r <= 2; ++r) {
    files.push_back(dir_.file("docs_" + std::to_string(r) + ".binary"));
    std::ofstream(files.back()) << "long value " << r;
  }
  build("docs", docs, 2, [&](int32_t r, RDIColumn* columns) {
    // The field names the side file; the trailing indicator says "a value".
    RDIColumn& doc = columns[1];
    const std::string& name = files[static_cast<size_t>(r - 1)];
    std::memcpy(doc.data, name.c_str(), name.size() + 1);
    doc.data[doc.field_length] = 2;
  });
  SQLLEN changed = 0;
  ASSERT_EQ(remove(1, &changed, "docs"), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_FALSE(std::filesystem::exists(files[0]));
  EXPECT_TRUE(std::filesystem::exists(files[1]));
  ASSERT_EQ(file_records("docs").size(), 1u);
  EXPECT_EQ(file_records("docs")[0].first, 2);
}

TEST_F(RowChangesTest, ARollbackAfterChangesFailsAndSaysTheyStay) {
  int marker = 0;
  SQLLEN changed = 0;
  // Nothing changed: commit and rollback both succeed.
  EXPECT_EQ(RDIStartTransaction(&marker, h_), 0);
  EXPECT_EQ(RDIEndTransaction(&marker, h_, 1), 0);
  EXPECT_EQ(RDIStartTransaction(&marker, h_), 0);
  ASSERT_EQ(insert({record(kCode, values_.text("T1"))}), 0);
  EXPECT_EQ(RDIEndTransaction(&marker, h_, 0), 0);
  EXPECT_EQ(h_->in_transaction, 0);
  // Changes written inside the transaction cannot be undone.
  EXPECT_EQ(RDIStartTransaction(&marker, h_), 0);
  ASSERT_EQ(insert({record(kCode, values_.text("T2"))}), 0);
  ASSERT_EQ(update(1, {record(kQty, values_.integer(4))}, &changed), 0);
  engine_.errors.clear();
  EXPECT_EQ(RDIEndTransaction(&marker, h_, 1), 3);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_EQ(engine_.errors[0].sqlstate, "25S01");
  EXPECT_NE(engine_.errors[0].message.find("stay"), std::string::npos);
  EXPECT_EQ(engine_.errors[0].target, static_cast<void*>(&marker));
  EXPECT_EQ(file_records("stock").size(), 2u);
  // They were reported once: the next transaction starts clean.
  EXPECT_EQ(RDIStartTransaction(&marker, h_), 0);
  EXPECT_EQ(RDIEndTransaction(&marker, h_, 1), 0);
  // With "transactions" 1 and no hooks nothing else happens.
  h_->transactions = 1;
  EXPECT_EQ(RDIStartTransaction(&marker, h_), 0);
  EXPECT_EQ(h_->in_transaction, 0);
  EXPECT_EQ(RDIEndTransaction(&marker, h_, 0), 0);
}

}  // namespace
}  // namespace tw::pelago::testing
