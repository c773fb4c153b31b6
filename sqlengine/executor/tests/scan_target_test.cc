// Table scans over an in-process storage target placed in a slot of the
// multiplexer, for what the storage driver for tests does not do: a driver
// that applies none of the restrictions it is handed, NUMERIC columns given
// as text or as SQL_NUMERIC_STRUCT, columns read on demand, and a column
// value the driver fails to give.
#include <memory>
#include <string>
#include <vector>

#include "sqlengine/executor/table_scan.h"
#include "sqlengine/executor/tests/query_fixture.h"
#include "support/tw_numeric.h"

namespace tw::testing {
namespace {

// The target's one table N (K INTEGER, M NUMERIC(10,2), D DATE) and its
// answers.
struct ScanTarget {
  std::vector<std::pair<int, const char*>> rows;  // K and M's text; M NULL for nullptr
  std::vector<SQL_DATE_STRUCT> dates;  // D of the rows, NULL for a year of 0 or past the end
  int32_t numeric_struct = 0;   // information item 3
  int32_t deferred = 0;         // information item 4
  int fail_column = 0;          // RDIGetData of this column fails
  int qualifiers = -1;          // handed to the last RDIStartQuery
  long position = -1;
  std::vector<long> row_id_reads;  // the position of every row-id read
  int slot = 2;
};
ScanTarget& target() {
  static ScanTarget t;
  return t;
}

int32_t table_info(void*, void*, const char*, const char*, const char* table, RDITableInfo* info) {
  if (table == nullptr || std::strcmp(table, "N") != 0) return 4;
  *info = RDITableInfo{};
  std::strcpy(info->name, "N");
  info->column_count = 3;
  info->pk_column_count = 1;
  info->link_index = target().slot;
  return 0;
}

int32_t column_info(void*, void*, const char*, const char*, const char*, int32_t count,
                    RDIColumnInfo* columns) {
  if (count != 3) return 3;
  const char* names[] = {"K", "M", "D"};
  const int32_t types[] = {SQL_INTEGER, SQL_NUMERIC, SQL_TYPE_DATE};
  for (int32_t c = 0; c < 3; ++c) {
    columns[c] = RDIColumnInfo{};
    std::strcpy(columns[c].table, "N");
    std::strcpy(columns[c].column, names[c]);
    get_extended_type_info(&columns[c].type_info, types[c]);
    columns[c].column_id = c + 1;
    columns[c].link_index = target().slot;
  }
  columns[1].type_info.precision = 10;
  columns[1].type_info.scale = 2;
  return 0;
}

int32_t pk_info(void*, void*, const char*, const char*, const char*, int32_t* count,
                RDIKeyColumn* keys, RDITableInfo*, void*) {
  *count = 1;
  keys[0] = RDIKeyColumn{};
  std::strcpy(keys[0].column_name, "ROWID");
  keys[0].column_id = RDI_COLUMN_ROW_ID;
  return 0;
}

int32_t get_info(void*, int32_t type, void* value) {
  int32_t n = 0;
  if (type == RDI_INFO_RESTRICTIONS) n = 7;
  if (type == RDI_INFO_NUMERIC_STRUCT) n = target().numeric_struct;
  if (type == RDI_INFO_TABLE_FLAG) n = target().deferred;
  if (type == RDI_INFO_COST_FACTOR) {
    const double d = 1.0;
    std::memcpy(value, &d, sizeof d);
    return 0;
  }
  std::memcpy(value, &n, sizeof n);
  return 0;
}

void* open_iterator(void*, void*) { return &target(); }
int32_t close_iterator(void*) { return 0; }
int32_t reset_iterator(void*) { return 0; }

int32_t start_query(void*, RDITableInfo*, RDIColumnInfo*, int32_t*, int32_t count, RDIQualifier**) {
  target().qualifiers = count;  // applied: none
  target().position = -1;
  return 0;
}

int32_t fetch(void*) {
  ScanTarget& t = target();
  if (t.position + 1 >= static_cast<long>(t.rows.size())) return 2;
  ++t.position;
  return 0;
}

int32_t get_data(void*, int32_t column, int32_t c_type, void* buffer, SQLLEN length,
                 SQLLEN* indicator) {
  ScanTarget& t = target();
  const auto& row = t.rows[static_cast<size_t>(t.position)];
  if (column == t.fail_column) return 3;
  if (column == RDI_COLUMN_ROW_ID) t.row_id_reads.push_back(t.position);
  if (column == 1 || column == RDI_COLUMN_ROW_ID) {
    const int32_t k = column == 1 ? row.first : static_cast<int32_t>(t.position) + 1;
    std::memcpy(buffer, &k, 4);
    *indicator = 4;
    return 0;
  }
  if (column == 3) {
    const auto at = static_cast<size_t>(t.position);
    if (at >= t.dates.size() || t.dates[at].year == 0) {
      *indicator = SQL_NULL_DATA;
      return 0;
    }
    if (c_type != SQL_C_TYPE_DATE) return 3;
    std::memcpy(buffer, &t.dates[at], sizeof t.dates[at]);
    *indicator = sizeof t.dates[at];
    return 0;
  }
  if (row.second == nullptr) {
    *indicator = SQL_NULL_DATA;
    return 0;
  }
  if (c_type == SQL_C_NUMERIC) {
    if (t.numeric_struct == 0) return 3;  // asked for what it said it does not give
    SQL_NUMERIC_STRUCT n{};
    string_to_numeric(row.second, &n, 10, 0);
    std::memcpy(buffer, &n, sizeof n);
    *indicator = sizeof n;
    return 0;
  }
  if (c_type != SQL_C_CHAR || t.numeric_struct != 0) return 3;
  std::snprintf(static_cast<char*>(buffer), static_cast<size_t>(length), "%s", row.second);
  *indicator = static_cast<SQLLEN>(std::strlen(row.second));
  return 0;
}

class ScanTargetTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    target() = ScanTarget{};
    smx_->link_count = 3;
    smx_->links.assign(3, nullptr);
    link_ = std::make_unique<SmxLink>();
    std::strcpy(link_->name, "STANDIN");
    link_->ops.RDIGetTableInfo = table_info;
    link_->ops.RDIGetColumnInfo = column_info;
    link_->ops.RDITablePKInfo = pk_info;
    link_->ops.RDIGetInfo = get_info;
    link_->ops.RDIOpenIterator = open_iterator;
    link_->ops.RDICloseIterator = close_iterator;
    link_->ops.RDIResetIterator = reset_iterator;
    link_->ops.RDIStartQuery = start_query;
    link_->ops.RDIFetch = fetch;
    link_->ops.RDIGetData = get_data;
    link_->connection_handle = &target();
    link_->opened = true;
    smx_->links[2] = link_.get();
  }
  void TearDown() override {
    finish();
    // The target is the fixture's own: nothing for the multiplexer to unload.
    smx_->links.clear();
    smx_->link_count = 0;
    QueryFixture::TearDown();
  }

  std::unique_ptr<SmxLink> link_;
};

// A driver that applies none of the restrictions it is handed: the re-tests
// drop what they test, the WHERE the rest. NUMERIC values come the same way
// as text (converted) and as SQL_NUMERIC_STRUCT.
TEST_F(ScanTargetTest, IgnoredRestrictionsAndNumericColumns) {
  for (int32_t as_struct : {0, 1}) {
    SCOPED_TRACE(as_struct);
    target() = ScanTarget{};
    target().numeric_struct = as_struct;
    for (int k = 1; k <= 40; ++k) {
      target().rows.push_back({k % 4 == 0 ? 8 : k, k % 5 == 0 ? nullptr : "12.50"});
    }
    select_plan* plan = validate("SELECT K, M FROM N WHERE K = 8");
    ASSERT_NE(plan, nullptr);
    ASSERT_EQ(start(plan), 0) << first_diagnostic();
    std::vector<std::string> rows;
    for (std::string row = fetch_row(); last_fetch_ != 100 && row != "<error>"; row = fetch_row()) {
      rows.push_back(row);
    }
    EXPECT_EQ(target().qualifiers, 1);
    std::vector<std::string> expected;
    for (int k = 1; k <= 40; ++k) {
      if (k % 4 == 0) expected.push_back(k % 5 == 0 ? "8|NULL" : "8|12.5");
    }
    EXPECT_EQ(rows, expected);
    finish();
  }
}

// Integer restrictions the driver leaves to the engine drop exactly the rows
// the WHERE drops, for every comparison, with the constant on either side,
// columns read on demand or not.
TEST_F(ScanTargetTest, IntegerRestrictionsLeftToTheEngineKeepTheRowsTheWhereKeeps) {
  struct Case {
    const char* where;
    bool (*keeps)(int k);
  };
  const std::vector<Case> cases = {
      {"K < 7", [](int k) { return k < 7; }},
      {"K <= 7", [](int k) { return k <= 7; }},
      {"K > 7", [](int k) { return k > 7; }},
      {"K >= 7", [](int k) { return k >= 7; }},
      {"K = 7", [](int k) { return k == 7; }},
      {"K <> 7", [](int k) { return k != 7; }},
      {"7 > K", [](int k) { return k < 7; }},
      {"K BETWEEN -3 AND 2", [](int k) { return k >= -3 && k <= 2; }},
      {"K > -2147483647 AND K < 2147483647", [](int k) { return k > -2147483647 && k < 2147483647; }},
      {"K = 7.5", [](int) { return false; }},
      {"K < 7.5", [](int k) { return k < 8; }},
      {"K = 7 OR K = 2147483647", [](int k) { return k == 7 || k == 2147483647; }},
  };
  const int keys[] = {7, -3, 2147483647, 7, 0, -2147483647 - 1, 8, 6, 2, -4};
  for (int32_t deferred : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.where) + (deferred != 0 ? " (on demand)" : ""));
      target() = ScanTarget{};
      target().deferred = deferred;
      std::vector<std::string> expected;
      for (int k : keys) {
        target().rows.push_back({k, "1.00"});
        if (c.keeps(k)) expected.push_back(std::to_string(k));
      }
      EXPECT_EQ(sorted(query(std::string("SELECT K FROM N WHERE ") + c.where)), sorted(expected));
      finish();
    }
  }
}

// Date restrictions the driver leaves to the engine, compared in place on
// the rows they are re-tested on, drop exactly the rows the WHERE drops:
// every comparison, either side, NULL dates, dates that differ in one field
// only, and the forms not compared in place (a timestamp, a text).
TEST_F(ScanTargetTest, DateRestrictionsLeftToTheEngineKeepTheRowsTheWhereKeeps) {
  const std::vector<SQL_DATE_STRUCT> dates = {
      {2015, 7, 27}, {2015, 7, 26}, {2015, 7, 28}, {2015, 6, 27}, {2015, 8, 27}, {2014, 7, 27},
      {2016, 7, 27}, {0, 0, 0},     {2015, 7, 27}, {1, 1, 1},     {9999, 12, 31}, {2015, 12, 1},
  };
  const auto day = [](const SQL_DATE_STRUCT& d) { return d.year * 10000 + d.month * 100 + d.day; };
  constexpr int kAt = 20150727;
  struct Case {
    const char* where;
    bool (*keeps)(int d);  // d: the row's date as yyyymmdd, never a NULL one
  };
  const std::vector<Case> cases = {
      {"D = {d '2015-07-27'}", [](int d) { return d == kAt; }},
      {"D <> {d '2015-07-27'}", [](int d) { return d != kAt; }},
      {"D < {d '2015-07-27'}", [](int d) { return d < kAt; }},
      {"D <= {d '2015-07-27'}", [](int d) { return d <= kAt; }},
      {"D > {d '2015-07-27'}", [](int d) { return d > kAt; }},
      {"D >= {d '2015-07-27'}", [](int d) { return d >= kAt; }},
      {"{d '2015-07-27'} > D", [](int d) { return d < kAt; }},
      {"D BETWEEN {d '2015-06-27'} AND {d '2015-08-27'}", [](int d) { return d >= 20150627 && d <= 20150827; }},
      {"D = {ts '2015-07-27 00:00:00'}", [](int d) { return d == kAt; }},
      {"D = '2015-07-27'", [](int d) { return d == kAt; }},
  };
  for (int32_t deferred : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.where) + (deferred != 0 ? " (on demand)" : ""));
      target() = ScanTarget{};
      target().deferred = deferred;
      std::vector<std::string> expected;
      // Past the rows re-tested on every row, to those re-tested now and then.
      for (int k = 0; k < 48; ++k) {
        const SQL_DATE_STRUCT& d = dates[static_cast<size_t>(k) % dates.size()];
        target().rows.push_back({k, "1.00"});
        target().dates.push_back(d);
        if (d.year != 0 && c.keeps(day(d))) expected.push_back(std::to_string(k));
      }
      EXPECT_EQ(sorted(query(std::string("SELECT K FROM N WHERE ") + c.where)), sorted(expected));
      finish();
    }
  }
}

// A restriction's column the driver fails to read on demand is the
// evaluator's "Data Read Error".
TEST_F(ScanTargetTest, AFailedReadOfARestrictedColumnIsADataReadError) {
  target().deferred = 1;
  target().fail_column = 1;
  target().rows = {{5, "1.00"}};
  const std::vector<std::string> rows = query("SELECT M FROM N WHERE K = 5");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("Data Read Error"), std::string::npos) << rows[0];
}

// A driver that reads column values on demand gets the Values marked
// deferred with their iterator and column instead of read.
TEST_F(ScanTargetTest, ColumnsReadOnDemandAreMarkedDeferred) {
  target().deferred = 1;
  target().rows = {{5, "1.00"}};
  select_plan* plan = validate("SELECT K, M FROM N");
  ASSERT_NE(plan, nullptr);
  ASSERT_EQ(start(plan), 0) << first_diagnostic();
  ASSERT_EQ(run()->fetch(&stmt_, run()), 0);
  auto* const* const* values = static_cast<Value* const* const*>(plan->column_values);
  for (int32_t c = 0; c < 2; ++c) {
    const Value* v = values[0][c];
    EXPECT_EQ(v->deferred, 1);
    EXPECT_EQ(v->column_number, c + 1);
    EXPECT_EQ(v->table, plan->tables[0]);
    EXPECT_NE(v->iterator, nullptr);
  }
  // The evaluator reads them at their first use, once.
  EXPECT_EQ(current_row(), "5|1");
  for (int32_t c = 0; c < 2; ++c) EXPECT_EQ(values[0][c]->deferred, 0);
  EXPECT_EQ(run()->fetch(&stmt_, run()), 100);
}

// Every row handed on carries its own row id, whether the driver reads
// columns on demand or not; one that reads them on demand has the row id
// read only when asked for (read_row_ids) while the row is current: never
// for the rows the WHERE (or a re-tested restriction) drops, nor for rows
// no one asks about (a count's).
TEST_F(ScanTargetTest, EveryRowHandedOnCarriesItsOwnRowId) {
  struct Case {
    int32_t deferred;
    const char* sql;
    std::vector<std::string> rows;
    std::vector<int32_t> row_ids;  // of the rows handed on, in order
    std::vector<long> reads;       // positions read, when deferred
  };
  const std::vector<Case> cases = {
      {1, "SELECT K FROM N WHERE K = 8", {"8", "8"}, {4, 8}, {3, 7}},
      {0, "SELECT K FROM N WHERE K = 8", {"8", "8"}, {4, 8}, {}},
      {1, "SELECT M FROM N WHERE M IS NULL", {"NULL", "NULL"}, {5, 10}, {4, 9}},
      // One scan per OR branch, in branch order.
      {1, "SELECT K FROM N WHERE K > 8 OR K < 2", {"9", "10", "1"}, {9, 10, 1}, {8, 9, 0}},
      {1, "SELECT K FROM N", {"1", "2", "3", "8", "5", "6", "7", "8", "9", "10"},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {1, "SELECT COUNT(*) FROM N WHERE K = 8", {"2"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + (c.deferred != 0 ? " (on demand)" : ""));
    target() = ScanTarget{};
    target().deferred = c.deferred;
    for (int k = 1; k <= 10; ++k) target().rows.push_back({k == 4 ? 8 : k, k % 5 == 0 ? nullptr : "1.00"});
    select_plan* plan = validate(c.sql);
    ASSERT_NE(plan, nullptr);
    ASSERT_EQ(start(plan), 0) << first_diagnostic();
    std::vector<std::string> rows;
    std::vector<int32_t> ids;
    for (std::string row = fetch_row(); last_fetch_ != 100 && row != "<error>"; row = fetch_row()) {
      rows.push_back(row);
      if (plan->table_count == 1 && plan->items[0]->sublist->expression->kind == TW_KIND_COLUMN_REFERENCE) {
        read_row_ids(plan);
        ids.push_back(static_cast<Value**>(plan->row_ids)[0]->payload.integer);
      }
    }
    EXPECT_EQ(last_fetch_, 100) << first_diagnostic();
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(ids, c.row_ids);
    if (c.deferred != 0) {
      EXPECT_EQ(target().row_id_reads, c.reads);
    }
    finish();
  }
}

// A deferred read the driver fails ends the evaluation with "Data Read Error".
TEST_F(ScanTargetTest, AFailedDeferredReadIsADataReadError) {
  target().deferred = 1;
  target().fail_column = 2;
  target().rows = {{5, "1.00"}};
  select_plan* plan = validate("SELECT K, M FROM N");
  ASSERT_NE(plan, nullptr);
  ASSERT_EQ(start(plan), 0) << first_diagnostic();
  ASSERT_EQ(run()->fetch(&stmt_, run()), 0);
  EXPECT_EQ(current_row(), "5|<eval error>");
  EXPECT_NE(first_diagnostic().find("Data Read Error"), std::string::npos) << first_diagnostic();
}

// A column value the driver fails to give ends the fetch with an error.
TEST_F(ScanTargetTest, AFailedColumnReadFailsTheFetch) {
  target().fail_column = 2;
  target().rows = {{5, "1.00"}};
  select_plan* plan = validate("SELECT K, M FROM N");
  ASSERT_NE(plan, nullptr);
  ASSERT_EQ(start(plan), 0) << first_diagnostic();
  EXPECT_EQ(run()->fetch(&stmt_, run()), -1);
}

}  // namespace
}  // namespace tw::testing
