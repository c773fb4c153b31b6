// Binding through descriptors on the bridge, against SQLite's ODBC driver
// and PostgreSQL, the client loaded alone: columns bound with descriptor
// fields and records of the ARD (the statement's own and a user descriptor)
// fetch what SQLBindCol fetches on a direct connection, parameters set in the
// APD and IPD insert what SQLBindParameter inserts, implementation
// descriptors read back as on a direct connection, and the client's
// refusals. SQLite's driver has no descriptor functions: there the
// server's refusal comes back, and only the client's own fields are taken.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "bridge/client/tests/statement_fixture.h"

namespace tw::bridge::client::testing {
namespace {

struct Api {
  decltype(&::SQLExecDirect) ExecDirect;
  decltype(&::SQLPrepare) Prepare;
  decltype(&::SQLExecute) Execute;
  decltype(&::SQLSetStmtAttr) SetStmtAttr;
  decltype(&::SQLGetStmtAttr) GetStmtAttr;
  decltype(&::SQLBindCol) BindCol;
  decltype(&::SQLBindParameter) BindParameter;
  decltype(&::SQLFetch) Fetch;
  decltype(&::SQLGetDescField) GetDescField;
  decltype(&::SQLSetDescField) SetDescField;
  decltype(&::SQLGetDescRec) GetDescRec;
  decltype(&::SQLSetDescRec) SetDescRec;
  decltype(&::SQLGetDiagRec) GetDiagRec;
  decltype(&::SQLNumResultCols) NumResultCols;
};

const Api kDirectApi = {::SQLExecDirect, ::SQLPrepare,       ::SQLExecute,      ::SQLSetStmtAttr,
                        ::SQLGetStmtAttr, ::SQLBindCol,      ::SQLBindParameter, ::SQLFetch,
                        ::SQLGetDescField, ::SQLSetDescField, ::SQLGetDescRec,   ::SQLSetDescRec,
                        ::SQLGetDiagRec,  ::SQLNumResultCols};

// The columns of the table, each with the C type it is bound as, its
// buffer's size and, for SQLSetDescRec, its verbose type and code.
struct Column {
  SQLSMALLINT c_type;
  SQLLEN size;
  SQLSMALLINT verbose;
  SQLSMALLINT code;
};
const Column kColumns[] = {
    {SQL_C_SLONG, 4, SQL_C_SLONG, 0},
    {SQL_C_CHAR, 41, SQL_C_CHAR, 0},
    {SQL_C_DOUBLE, 8, SQL_C_DOUBLE, 0},
    {SQL_C_TYPE_DATE, 6, SQL_DATETIME, SQL_CODE_DATE},
    {SQL_C_TYPE_TIMESTAMP, 16, SQL_DATETIME, SQL_CODE_TIMESTAMP},
};
constexpr SQLUSMALLINT kColumnCount = std::size(kColumns);
constexpr int kRows = 8;
const char* const kSelect = "SELECT i, v, d, dt, ts FROM t ORDER BY i";

SQLPOINTER word(SQLLEN v) { return reinterpret_cast<SQLPOINTER>(v); }

// One value as text: NULL by its indicator, else the value in the C type's
// layout and its length.
std::string show(const Column& column, const void* data, SQLLEN length, SQLLEN indicator) {
  if (indicator == SQL_NULL_DATA) return "NULL";
  const SQLSMALLINT c_type = column.c_type;
  char text[160];
  switch (c_type) {
    case SQL_C_SLONG: std::snprintf(text, sizeof text, "%d", *static_cast<const SQLINTEGER*>(data)); break;
    case SQL_C_DOUBLE: std::snprintf(text, sizeof text, "%.17g", *static_cast<const SQLDOUBLE*>(data)); break;
    case SQL_C_CHAR:
      std::snprintf(text, sizeof text, "%.*s", static_cast<int>(column.size), static_cast<const char*>(data));
      break;
    case SQL_C_TYPE_DATE: {
      const auto* d = static_cast<const SQL_DATE_STRUCT*>(data);
      std::snprintf(text, sizeof text, "%d-%d-%d", d->year, d->month, d->day);
      break;
    }
    default: {
      const auto* t = static_cast<const SQL_TIMESTAMP_STRUCT*>(data);
      std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d.%u", t->year, t->month, t->day, t->hour, t->minute,
                    t->second, static_cast<unsigned>(t->fraction));
    }
  }
  return std::string(text) + "/" + std::to_string(c_type == SQL_C_CHAR ? length : 0);
}

// How a read binds its columns.
enum class Binding {
  bind_col,      // SQLBindCol and statement attributes: the reference
  fields,        // one SQLSetDescField a field, one cell for length and indicator
  fields_apart,  // the same with a length cell and an indicator cell
  record,        // SQLSetDescRec, one cell
  record_apart,  // SQLSetDescRec, two cells
  verbose,       // TYPE and DATETIME_INTERVAL_CODE set apart, the length changed after the data pointer
};

struct Layout {
  SQLULEN rowset = 1;
  bool row_wise = false;
  SQLLEN offset = 0;  // a bind offset in bytes, 0 for none
};

// The buffers of a read and where each row's value, length and indicator lie.
struct Buffers {
  Layout layout;
  std::span<const Column> columns;
  SQLLEN row_size = 0;
  std::vector<SQLLEN> at;
  std::vector<unsigned char> memory;
  SQLULEN fetched = 99999;
  std::vector<SQLUSMALLINT> statuses;

  Buffers(Layout l, std::span<const Column> cols)
      : layout(l), columns(cols), at(cols.size()), statuses(l.rowset, 0x7777) {
    // Per column a value, a length cell and an indicator cell.
    for (size_t c = 0; c < columns.size(); ++c) {
      at[c] = row_size;
      row_size += (columns[c].size + 7) / 8 * 8 + 2 * static_cast<SQLLEN>(sizeof(SQLLEN));
    }
    memory.assign(static_cast<size_t>(row_size) * l.rowset + static_cast<size_t>(l.offset), 0xa5);
  }
  // The bound address of column c's first row (the offset not applied);
  // part 0 the value, 1 the length, 2 the indicator.
  unsigned char* bound(SQLUSMALLINT c, int part) {
    const SQLLEN value = (columns[c].size + 7) / 8 * 8;
    if (layout.row_wise) return memory.data() + at[c] + (part == 0 ? 0 : value + (part - 1) * 8);
    // Column-wise: the columns' arrays one after the other.
    const SQLLEN base = at[c] * static_cast<SQLLEN>(layout.rowset);
    if (part == 0) return memory.data() + base;
    return memory.data() + base + value * static_cast<SQLLEN>(layout.rowset) +
           (part - 1) * 8 * static_cast<SQLLEN>(layout.rowset);
  }
  unsigned char* cell(SQLUSMALLINT c, int part, SQLULEN r) {
    const size_t stride = layout.row_wise ? static_cast<size_t>(row_size)
                                          : (part == 0 ? static_cast<size_t>(columns[c].size) : sizeof(SQLLEN));
    return bound(c, part) + layout.offset + r * stride;
  }
  SQLLEN number(SQLUSMALLINT c, int part, SQLULEN r) {
    SQLLEN v = 0;
    std::memcpy(&v, cell(c, part, r), sizeof v);
    return v;
  }
};

// The ARD's and IRD's handles of a statement.
SQLHDESC desc_of(const Api& api, SQLHSTMT s, SQLINTEGER attribute) {
  SQLHDESC d = SQL_NULL_HDESC;
  api.GetStmtAttr(s, attribute, &d, SQL_IS_POINTER, nullptr);
  return d;
}

std::string rc_line(const char* what, int c, SQLRETURN rc) {
  return std::string(what) + " " + std::to_string(c) + " " + std::to_string(rc);
}

// Binds the columns, reads every rowset and gives the lines: per fetch its
// code, the rows fetched and the statuses, per row its values. A binding
// call that does not succeed adds its line. ard: the descriptor to bind
// through (the statement's own when NULL).
std::vector<std::string> read_rows(const Api& api, SQLHSTMT s, Binding binding, Buffers& b, SQLHDESC ard) {
  std::vector<std::string> out;
  const Layout& l = b.layout;
  const bool apart = binding == Binding::fields_apart || binding == Binding::record_apart;
  auto check = [&](const char* what, int c, SQLRETURN rc, SQLHDESC on) {
    if (rc == SQL_SUCCESS) return;
    SQLCHAR state[6] = "";
    SQLCHAR message[300] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    api.GetDiagRec(SQL_HANDLE_DESC, on, 1, state, &native, message, sizeof message, &length);
    out.push_back(rc_line(what, c, rc) + " " + reinterpret_cast<char*>(state));
  };
  if (ard == SQL_NULL_HDESC) ard = desc_of(api, s, SQL_ATTR_APP_ROW_DESC);
  SQLHDESC ird = desc_of(api, s, SQL_ATTR_IMP_ROW_DESC);
  SQLLEN offset = l.offset;
  const SQLLEN bind_type = l.row_wise ? b.row_size : SQL_BIND_BY_COLUMN;
  if (binding == Binding::bind_col) {
    api.SetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, word(static_cast<SQLLEN>(l.rowset)), 0);
    api.SetStmtAttr(s, SQL_ATTR_ROW_BIND_TYPE, word(bind_type), 0);
    api.SetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &b.fetched, 0);
    api.SetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, b.statuses.data(), 0);
    if (l.offset != 0) api.SetStmtAttr(s, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0);
  } else {
    check("array size", 0, api.SetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, word(static_cast<SQLLEN>(l.rowset)), 0), ard);
    check("bind type", 0, api.SetDescField(ard, 0, SQL_DESC_BIND_TYPE, word(bind_type), 0), ard);
    check("fetched", 0, api.SetDescField(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &b.fetched, 0), ird);
    check("statuses", 0, api.SetDescField(ird, 0, SQL_DESC_ARRAY_STATUS_PTR, b.statuses.data(), 0), ird);
    if (l.offset != 0) check("offset", 0, api.SetDescField(ard, 0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), ard);
  }
  for (SQLUSMALLINT c = 0; c < b.columns.size(); ++c) {
    const Column& col = b.columns[c];
    const SQLUSMALLINT n = c + 1;
    void* data = b.bound(c, 0);
    auto* length = reinterpret_cast<SQLLEN*>(b.bound(c, 1));
    auto* indicator = apart ? reinterpret_cast<SQLLEN*>(b.bound(c, 2)) : length;
    switch (binding) {
      case Binding::bind_col:
        check("bind", n, api.BindCol(s, n, col.c_type, data, col.size, length), ard);
        break;
      case Binding::fields:
      case Binding::fields_apart:
        check("type", n, api.SetDescField(ard, n, SQL_DESC_CONCISE_TYPE, word(col.c_type), 0), ard);
        check("octet length", n, api.SetDescField(ard, n, SQL_DESC_OCTET_LENGTH, word(col.size), 0), ard);
        check("data", n, api.SetDescField(ard, n, SQL_DESC_DATA_PTR, data, 0), ard);
        check("indicator", n, api.SetDescField(ard, n, SQL_DESC_INDICATOR_PTR, indicator, 0), ard);
        check("length", n, api.SetDescField(ard, n, SQL_DESC_OCTET_LENGTH_PTR, length, 0), ard);
        break;
      case Binding::record:
      case Binding::record_apart:
        check("record", n, api.SetDescRec(ard, n, col.verbose, col.code, col.size, 0, 0, data, length, indicator), ard);
        break;
      case Binding::verbose:
        check("type", n, api.SetDescField(ard, n, SQL_DESC_TYPE, word(col.verbose), 0), ard);
        if (col.code != 0) check("code", n, api.SetDescField(ard, n, SQL_DESC_DATETIME_INTERVAL_CODE, word(col.code), 0), ard);
        check("octet length", n, api.SetDescField(ard, n, SQL_DESC_OCTET_LENGTH, word(1), 0), ard);
        check("data", n, api.SetDescField(ard, n, SQL_DESC_DATA_PTR, data, 0), ard);
        check("octet length", n, api.SetDescField(ard, n, SQL_DESC_OCTET_LENGTH, word(col.size), 0), ard);
        check("length", n, api.SetDescField(ard, n, SQL_DESC_OCTET_LENGTH_PTR, length, 0), ard);
        check("indicator", n, api.SetDescField(ard, n, SQL_DESC_INDICATOR_PTR, indicator, 0), ard);
        break;
    }
  }
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = api.Fetch(s))) {
    std::string head = "rc " + std::to_string(rc) + " fetched " + std::to_string(b.fetched) + " statuses";
    for (SQLULEN r = 0; r < l.rowset; ++r) head += " " + std::to_string(b.statuses[r]);
    out.push_back(head);
    for (SQLULEN r = 0; r < b.fetched && r < l.rowset; ++r) {
      std::string row;
      for (SQLUSMALLINT c = 0; c < b.columns.size(); ++c) {
        row += show(b.columns[c], b.cell(c, 0, r), b.number(c, 1, r), b.number(c, apart ? 2 : 1, r)) + "|";
      }
      out.push_back(row);
    }
  }
  out.push_back("end " + std::to_string(rc));
  return out;
}

class ClientDescriptors : public LoadedClientTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    lib_.load();
    bind(api_.ExecDirect, "SQLExecDirect");
    bind(api_.Prepare, "SQLPrepare");
    bind(api_.Execute, "SQLExecute");
    bind(api_.SetStmtAttr, "SQLSetStmtAttr");
    bind(api_.GetStmtAttr, "SQLGetStmtAttr");
    bind(api_.BindCol, "SQLBindCol");
    bind(api_.BindParameter, "SQLBindParameter");
    bind(api_.Fetch, "SQLFetch");
    bind(api_.GetDescField, "SQLGetDescField");
    bind(api_.SetDescField, "SQLSetDescField");
    bind(api_.GetDescRec, "SQLGetDescRec");
    bind(api_.SetDescRec, "SQLSetDescRec");
    api_.GetDiagRec = lib_.GetDiagRec;
    bind(api_.NumResultCols, "SQLNumResultCols");
    connect_client();
    ASSERT_NO_FATAL_FAILURE(fill_table());
  }

  // kRows rows, the first NULL but for its key.
  void fill_table() {
    const bool pg = postgres();
    std::vector<std::string> sql = {std::string("CREATE TABLE t (i INTEGER, v VARCHAR(40), d ") +
                                        (pg ? "DOUBLE PRECISION" : "DOUBLE") + ", dt DATE, ts TIMESTAMP)",
                                    "INSERT INTO t (i) VALUES (-1)"};
    for (int k = 1; k < kRows; ++k) {
      char row[200];
      std::snprintf(row, sizeof row,
                    "INSERT INTO t VALUES (%d, 'text %d of the table', %.17g, '2001-08-%02d', '2026-12-%02d 09:30:%02d')",
                    k * 10, k, k / 4.0 - 1, k, k, k);
      sql.push_back(row);
    }
    for (const std::string& q : sql) ASSERT_TRUE(run(q)) << q;
  }

  ::testing::AssertionResult run(const std::string& sql) {
    const SQLRETURN rc = api_.ExecDirect(stmt_h_, as_text(sql.c_str()), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << rc << " " << ::testing::PrintToString(records(SQL_HANDLE_STMT, stmt_h_));
  }

  std::vector<std::string> records(SQLSMALLINT type, SQLHANDLE h) {
    std::vector<std::string> out;
    for (const Diag& d : diag_records(lib_.GetDiagRec, type, h)) out.push_back(d.state + "/" + std::to_string(d.native));
    return out;
  }

  SQLHSTMT new_stmt() {
    SQLHANDLE s = SQL_NULL_HANDLE;
    EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_STMT, dbc_h_, &s), SQL_SUCCESS);
    return s;
  }
  void free_stmt(SQLHSTMT s) { EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS); }

  // The lines of a read on the bridge, on a fresh statement, binding after
  // the query.
  std::vector<std::string> on_bridge(Binding binding, Layout layout) {
    SQLHSTMT s = new_stmt();
    std::vector<std::string> out = {"call failed"};
    if (SQL_SUCCEEDED(api_.ExecDirect(s, as_text(kSelect), SQL_NTS))) {
      Buffers b(layout, kColumns);
      out = read_rows(api_, s, binding, b, SQL_NULL_HDESC);
    }
    free_stmt(s);
    return out;
  }
  // The same read on a direct connection.
  std::vector<std::string> on_target(Binding binding, Layout layout) {
    return direct(
        direct_, [&](SQLHSTMT s) { return SQLExecDirect(s, as_text(kSelect), SQL_NTS); },
        [&](SQLHSTMT s) {
          Buffers b(layout, kColumns);
          return read_rows(kDirectApi, s, binding, b, SQL_NULL_HDESC);
        });
  }

  vabc_desc* client_ard() const { return static_cast<vabc_desc*>(stmt()->ard); }

  Api api_ = {};
};

const auto kTargets = ::testing::Values(Target::sqlite, Target::postgres);

struct LayoutCase {
  const char* name;
  Layout layout;
};
const LayoutCase kLayouts[] = {
    {"1 row", {1, false, 0}},
    {"3 rows column-wise", {3, false, 0}},
    {"3 rows row-wise", {3, true, 0}},
    {"3 rows row-wise, bind offset 24", {3, true, 24}},
    {"3 rows column-wise, bind offset 16", {3, false, 16}},
};

struct BindingCase {
  const char* name;
  Binding binding;
};
const BindingCase kBindings[] = {
    {"descriptor fields, one cell", Binding::fields},
    {"descriptor fields, two cells", Binding::fields_apart},
    {"verbose types, length after the data pointer", Binding::verbose},
};

TEST_P(ClientDescriptors, ColumnsBoundInTheArdFetchAsSqlBindColOnADirectConnection) {
  if (!postgres()) GTEST_SKIP() << "SQLite's driver has no descriptor functions (see SqliteRefusesWhatItsDriverRefuses)";
  for (const LayoutCase& l : kLayouts) {
    SCOPED_TRACE(l.name);
    const std::vector<std::string> reference = on_target(Binding::bind_col, l.layout);
    ASSERT_GE(reference.size(), static_cast<size_t>(kRows) + 2);
    EXPECT_EQ(reference.back(), "end " + std::to_string(SQL_NO_DATA));
    for (const BindingCase& b : kBindings) {
      SCOPED_TRACE(b.name);
      EXPECT_EQ(on_bridge(b.binding, l.layout), reference);
    }
  }
}

// SQLSetDescRec reaches the target's driver as on a direct connection (the
// driver manager refuses it for both targets' drivers), and the client keeps
// nothing of a refused record.
TEST_P(ClientDescriptors, RecordsAreSetAsOnADirectConnection) {
  if (!postgres()) GTEST_SKIP() << "SQLite's driver takes no descriptor field either (see SqliteRefusesWhatItsDriverRefuses)";
  for (Binding binding : {Binding::record, Binding::record_apart}) {
    const std::vector<std::string> bridge = on_bridge(binding, {});
    EXPECT_EQ(bridge, on_target(binding, {}));
    ASSERT_FALSE(bridge.empty());
    EXPECT_EQ(bridge[0], "record 1 -1 IM001");  // the server's driver manager's refusal
  }
  ASSERT_TRUE(run(kSelect));
  SQLINTEGER value = 0;
  SQLLEN cell = 0;
  EXPECT_EQ(api_.SetDescRec(desc_of(api_, stmt_h_, SQL_ATTR_APP_ROW_DESC), 1, SQL_C_SLONG, 0, 4, 0, 0, &value, &cell,
                            &cell),
            SQL_ERROR);
  EXPECT_EQ(client_ard()->count, 0);
  ASSERT_GE(client_ard()->allocated_records, 2);
  EXPECT_EQ(client_ard()->records[1].data_ptr, nullptr);
}

// SQLite's driver takes no descriptor call: the bridge gives the server's
// refusal as the driver manager gives it on a direct connection, and takes
// only the fields the client keeps alone.
TEST_P(ClientDescriptors, SqliteRefusesWhatItsDriverRefuses) {
  if (postgres()) GTEST_SKIP() << "PostgreSQL takes descriptor calls";
  ASSERT_TRUE(run(kSelect));
  SQLHDESC ard = desc_of(api_, stmt_h_, SQL_ATTR_APP_ROW_DESC);
  SQLINTEGER value = 0;
  SQLLEN cell = 0;
  EXPECT_EQ(api_.SetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, word(SQL_C_SLONG), 0), SQL_ERROR);
  ASSERT_FALSE(records(SQL_HANDLE_DESC, ard).empty());
  EXPECT_EQ(records(SQL_HANDLE_DESC, ard)[0], "IM001/0");
  EXPECT_EQ(api_.SetDescField(ard, 1, SQL_DESC_DATA_PTR, &value, 0), SQL_ERROR);
  // Nothing was kept of the refused binding.
  EXPECT_EQ(client_ard()->count, 0);
  ASSERT_GE(client_ard()->allocated_records, 2);
  EXPECT_EQ(client_ard()->records[1].data_ptr, nullptr);
  EXPECT_EQ(api_.SetDescField(ard, 0, SQL_DESC_BIND_TYPE, word(64), 0), SQL_SUCCESS);
  EXPECT_EQ(api_.SetDescField(ard, 0, SQL_DESC_BIND_OFFSET_PTR, &cell, 0), SQL_SUCCESS);
  EXPECT_EQ(client_ard()->bind_type, 64);
  EXPECT_EQ(client_ard()->bind_offset_ptr, &cell);
}

// Parameters set in the APD and IPD through descriptor fields and records
// insert what SQLBindParameter inserts on a direct connection: three sets
// column-wise, the second one's text NULL.
TEST_P(ClientDescriptors, ParametersSetInTheApdInsertAsSqlBindParameter) {
  if (!postgres()) GTEST_SKIP() << "SQLite's driver has no descriptor functions";
  ASSERT_TRUE(run("CREATE TABLE p (i INTEGER, v VARCHAR(40), ts TIMESTAMP)"));
  const char* const insert = "INSERT INTO p VALUES (?, ?, ?)";
  struct Sets {
    SQLINTEGER i[3] = {7, -8, 9};
    char v[3][16] = {"first", "", "third set"};
    SQL_TIMESTAMP_STRUCT ts[3] = {{2026, 1, 2, 3, 4, 5, 0}, {1999, 12, 31, 23, 59, 58, 0}, {2001, 8, 9, 10, 11, 12, 0}};
    SQLLEN i_len[3] = {0, 0, 0};
    SQLLEN v_len[3] = {SQL_NTS, SQL_NULL_DATA, 5};
    SQLLEN ts_len[3] = {0, 0, 0};
  };
  // The reference: SQLBindParameter on a direct connection, into table q.
  ASSERT_TRUE(run("CREATE TABLE q (i INTEGER, v VARCHAR(40), ts TIMESTAMP)"));
  direct(direct_, [&](SQLHSTMT s) {
    Sets d;
    SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, word(3), 0);
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, d.i, 0, d.i_len);
    SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, d.v, sizeof d.v[0], d.v_len);
    SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, d.ts, 0, d.ts_len);
    return SQLExecDirect(s, as_text("INSERT INTO q VALUES (?, ?, ?)"), SQL_NTS);
  });
  // The bridge: the APD's and the IPD's records field by field.
  Sets b;
  SQLHDESC apd = desc_of(api_, stmt_h_, SQL_ATTR_APP_PARAM_DESC);
  SQLHDESC ipd = desc_of(api_, stmt_h_, SQL_ATTR_IMP_PARAM_DESC);
  ASSERT_EQ(api_.Prepare(stmt_h_, as_text(insert), SQL_NTS), SQL_SUCCESS);
  struct Field {
    SQLHDESC desc;
    SQLSMALLINT record;
    SQLSMALLINT field;
    SQLPOINTER value;
  };
  const Field fields[] = {
      {apd, 0, SQL_DESC_ARRAY_SIZE, word(3)},
      {apd, 1, SQL_DESC_CONCISE_TYPE, word(SQL_C_SLONG)},
      {apd, 1, SQL_DESC_DATA_PTR, b.i},
      {apd, 1, SQL_DESC_INDICATOR_PTR, b.i_len},
      {apd, 1, SQL_DESC_OCTET_LENGTH_PTR, b.i_len},
      {apd, 2, SQL_DESC_CONCISE_TYPE, word(SQL_C_CHAR)},
      {apd, 2, SQL_DESC_OCTET_LENGTH, word(sizeof b.v[0])},
      {apd, 2, SQL_DESC_DATA_PTR, b.v},
      {apd, 2, SQL_DESC_OCTET_LENGTH_PTR, b.v_len},
      {apd, 2, SQL_DESC_INDICATOR_PTR, b.v_len},
      {apd, 3, SQL_DESC_TYPE, word(SQL_DATETIME)},
      {apd, 3, SQL_DESC_DATETIME_INTERVAL_CODE, word(SQL_CODE_TIMESTAMP)},
      {apd, 3, SQL_DESC_DATA_PTR, b.ts},
      {apd, 3, SQL_DESC_INDICATOR_PTR, b.ts_len},
      {ipd, 1, SQL_DESC_CONCISE_TYPE, word(SQL_INTEGER)},
      {ipd, 2, SQL_DESC_CONCISE_TYPE, word(SQL_VARCHAR)},
      {ipd, 3, SQL_DESC_CONCISE_TYPE, word(SQL_TYPE_TIMESTAMP)},
      {ipd, 1, SQL_DESC_PARAMETER_TYPE, word(SQL_PARAM_INPUT)},
      {ipd, 2, SQL_DESC_PARAMETER_TYPE, word(SQL_PARAM_INPUT)},
      {ipd, 3, SQL_DESC_PARAMETER_TYPE, word(SQL_PARAM_INPUT)},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(api_.SetDescField(f.desc, f.record, f.field, f.value, 0), SQL_SUCCESS)
        << f.record << " " << f.field << " " << ::testing::PrintToString(records(SQL_HANDLE_DESC, f.desc));
  }
  EXPECT_EQ(api_.Execute(stmt_h_), SQL_SUCCESS) << ::testing::PrintToString(records(SQL_HANDLE_STMT, stmt_h_));
  const std::vector<std::string> inserted = read_back("SELECT i, v, ts FROM p ORDER BY i");
  EXPECT_EQ(inserted, read_back("SELECT i, v, ts FROM q ORDER BY i"));
  EXPECT_EQ(inserted.size(), 3u);
  // The client keeps what it sends from: the APD's pointers and the IPD's directions.
  EXPECT_EQ(static_cast<vabc_desc*>(stmt()->apd)->records[1].data_ptr, b.i);
  EXPECT_EQ(static_cast<vabc_desc*>(stmt()->ipd)->records[3].parameter_type, SQL_PARAM_INPUT);
}

// The implementation descriptors of a result set and of a prepared
// statement's parameters are the server's: their fields and records read
// back through the bridge as on a direct connection.
TEST_P(ClientDescriptors, ImplementationDescriptorsReadAsOnADirectConnection) {
  const auto read = [](const Api& api, SQLHSTMT s) {
    std::vector<std::string> out;
    SQLHDESC ird = desc_of(api, s, SQL_ATTR_IMP_ROW_DESC);
    SQLSMALLINT count = -1;
    SQLRETURN rc = api.GetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr);
    out.push_back("count " + std::to_string(rc) + " " + std::to_string(count));
    for (SQLSMALLINT c = 1; c <= kColumnCount; ++c) {
      std::string line = std::to_string(c);
      SQLCHAR name[64] = "?";
      SQLINTEGER name_length = -7;
      rc = api.GetDescField(ird, c, SQL_DESC_NAME, name, sizeof name, &name_length);
      line += " name " + std::to_string(rc) + " " + reinterpret_cast<char*>(name) + "/" + std::to_string(name_length);
      SQLCHAR cut[2] = "?";
      name_length = -7;
      rc = api.GetDescField(ird, c, SQL_DESC_NAME, cut, sizeof cut, &name_length);
      line += " cut " + std::to_string(rc) + " " + reinterpret_cast<char*>(cut) + "/" + std::to_string(name_length);
      const SQLSMALLINT small_fields[] = {SQL_DESC_CONCISE_TYPE, SQL_DESC_TYPE, SQL_DESC_NULLABLE,
                                          SQL_DESC_UNNAMED, SQL_DESC_SEARCHABLE};
      for (SQLSMALLINT f : small_fields) {
        SQLSMALLINT v = -7;
        rc = api.GetDescField(ird, c, f, &v, 0, nullptr);
        line += " f" + std::to_string(f) + "=" + std::to_string(rc) + ":" + std::to_string(v);
      }
      SQLLEN octets = 0;
      rc = api.GetDescField(ird, c, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr);
      line += " octets " + std::to_string(rc) + ":" + std::to_string(octets);
      SQLCHAR rec_name[64] = "?";
      SQLSMALLINT rec_length = -7, type = -7, sub = -7, precision = -7, scale = -7, nullable = -7;
      SQLLEN length = -0x0101010101010101;
      rc = api.GetDescRec(ird, c, rec_name, sizeof rec_name, &rec_length, &type, &sub, &length, &precision, &scale,
                          &nullable);
      line += " rec " + std::to_string(rc) + " " + reinterpret_cast<char*>(rec_name) + "/" + std::to_string(rec_length) + " " + std::to_string(type) +
              " " + std::to_string(sub) + " " + std::to_string(length) + " " + std::to_string(precision) + " " +
              std::to_string(scale) + " " + std::to_string(nullable);
      out.push_back(line);
    }
    return out;
  };
  const std::vector<std::string> bridge = [&] {
    EXPECT_TRUE(run(kSelect));
    return read(api_, stmt_h_);
  }();
  EXPECT_EQ(bridge, direct(
                        direct_, [&](SQLHSTMT s) { return SQLExecDirect(s, as_text(kSelect), SQL_NTS); },
                        [&](SQLHSTMT s) { return read(kDirectApi, s); }));
  if (!postgres()) return;
  ASSERT_EQ(bridge.size(), kColumnCount + 1u);
  EXPECT_EQ(bridge[0], "count 0 5");
  EXPECT_EQ(bridge[4].rfind("4 name 0 dt/2 cut 1 d/2 f2=0:91 f1002=0:9", 0), 0u) << bridge[4];
  // A length is a whole SQLLEN cell: no stale half of it survives (psqlODBC
  // itself writes 32 bits of it).
  SQLLEN octets = -0x0101010101010101;
  EXPECT_EQ(api_.GetDescField(desc_of(api_, stmt_h_, SQL_ATTR_IMP_ROW_DESC), 1, SQL_DESC_OCTET_LENGTH, &octets, 0,
                              nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(octets, 4);
}

vabc_desc* desc_record(SQLHDESC h) { return static_cast<vabc_desc*>(h); }

// The header fields an ARD in use answers itself, in the ODBC widths of
// their cells, and the record pointers that binding kept.
TEST_P(ClientDescriptors, AnArdInUseAnswersItsHeaderAndPointersItself) {
  SQLHDESC ard = desc_of(api_, stmt_h_, SQL_ATTR_APP_ROW_DESC);
  SQLHDESC ird = desc_of(api_, stmt_h_, SQL_ATTR_IMP_ROW_DESC);
  ASSERT_TRUE(run(kSelect));
  SQLINTEGER value = 0;
  SQLLEN cell = 0;
  ASSERT_EQ(api_.BindCol(stmt_h_, 2, SQL_C_SLONG, &value, 0, &cell), SQL_SUCCESS);
  EXPECT_EQ(api_.SetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, word(10), 0), SQL_SUCCESS);
  EXPECT_EQ(api_.SetDescField(ard, 0, SQL_DESC_BIND_TYPE, word(96), 0), SQL_SUCCESS);
  SQLLEN offset = 0;
  EXPECT_EQ(api_.SetDescField(ard, 0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  SQLULEN size = ~SQLULEN{0};
  EXPECT_EQ(api_.GetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 10u);
  SQLINTEGER bind_type = 0;
  EXPECT_EQ(api_.GetDescField(ard, 0, SQL_DESC_BIND_TYPE, &bind_type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(bind_type, 96);
  SQLPOINTER p = nullptr;
  EXPECT_EQ(api_.GetDescField(ard, 0, SQL_DESC_BIND_OFFSET_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, &offset);
  SQLSMALLINT count = 0, alloc = 0;
  EXPECT_EQ(api_.GetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(api_.GetDescField(ard, 0, SQL_DESC_ALLOC_TYPE, &alloc, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(alloc, SQL_DESC_ALLOC_AUTO);
  EXPECT_EQ(api_.GetDescField(ard, 2, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, &value);
  EXPECT_EQ(api_.GetDescField(ard, 2, SQL_DESC_INDICATOR_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, &cell);
  p = &value;
  EXPECT_EQ(api_.GetDescField(ard, 1, SQL_DESC_OCTET_LENGTH_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(api_.GetDescField(ard, 3, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(records(SQL_HANDLE_DESC, ard), std::vector<std::string>{"07009/0"});
  // The IRD holds no application buffer, but the statuses and rows fetched.
  SQLULEN fetched = 0;
  EXPECT_EQ(api_.SetStmtAttr(stmt_h_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  p = &value;
  EXPECT_EQ(api_.GetDescField(ird, 2, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(api_.GetDescField(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, &fetched);
  // COUNT through the descriptor: lowered releases the records above it, 0 all.
  if (postgres()) {
    EXPECT_EQ(api_.SetDescField(ard, 0, SQL_DESC_COUNT, word(1), 0), SQL_SUCCESS);
    EXPECT_EQ(client_ard()->count, 1);
    EXPECT_EQ(api_.SetDescField(ard, 0, SQL_DESC_COUNT, word(0), 0), SQL_SUCCESS);
    EXPECT_EQ(client_ard()->count, 0);
    EXPECT_EQ(client_ard()->records, nullptr);
    EXPECT_EQ(client_ard()->allocated_records, 0);
  }
}

// A user descriptor set as the statement's ARD serves as the statement's
// own did: its header is answered by the client and its array size is the
// statement's rowset size on the server too. (psqlODBC takes no record field
// of an application's descriptor: that refusal comes back as it is.)
TEST_P(ClientDescriptors, AUserDescriptorServesAsTheArd) {
  if (!postgres()) GTEST_SKIP() << "SQLite's driver makes no descriptor of an application's";
  SQLHANDLE user = SQL_NULL_HANDLE;
  ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_DESC, dbc_h_, &user), SQL_SUCCESS);
  ASSERT_EQ(api_.SetStmtAttr(stmt_h_, SQL_ATTR_APP_ROW_DESC, user, 0), SQL_SUCCESS);
  EXPECT_EQ(desc_of(api_, stmt_h_, SQL_ATTR_APP_ROW_DESC), user);
  EXPECT_EQ(api_.SetDescField(user, 0, SQL_DESC_ARRAY_SIZE, word(7), 0), SQL_SUCCESS);
  SQLULEN size = 0;
  EXPECT_EQ(api_.GetStmtAttr(stmt_h_, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 7u);
  size = 0;
  EXPECT_EQ(api_.GetDescField(user, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 7u);
  SQLSMALLINT alloc = 0;
  EXPECT_EQ(api_.GetDescField(user, 0, SQL_DESC_ALLOC_TYPE, &alloc, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(alloc, SQL_DESC_ALLOC_USER);
  SQLINTEGER value = 0;
  EXPECT_EQ(api_.SetDescField(user, 1, SQL_DESC_CONCISE_TYPE, word(SQL_C_SLONG), 0), SQL_ERROR);
  EXPECT_EQ(api_.SetDescField(user, 1, SQL_DESC_DATA_PTR, &value, 0), SQL_ERROR);
  EXPECT_EQ(desc_record(user)->count, 0);
  // Freed, it gives the statement its own ARD back, whose array size the
  // statement's attribute still sets.
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DESC, user), SQL_SUCCESS);
  EXPECT_EQ(api_.SetStmtAttr(stmt_h_, SQL_ATTR_ROW_ARRAY_SIZE, word(2), 0), SQL_SUCCESS);
  SQLHDESC own = desc_of(api_, stmt_h_, SQL_ATTR_APP_ROW_DESC);
  EXPECT_NE(own, user);
  EXPECT_EQ(api_.GetDescField(own, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 2u);
}

// The client's own refusals, before anything is sent: each with its
// SQLSTATE on the descriptor, class and subclass origin, the data source as
// server name and SQL_ERROR.
TEST_P(ClientDescriptors, RefusalsOfArguments) {
  SQLHDESC ard = desc_of(api_, stmt_h_, SQL_ATTR_APP_ROW_DESC);
  SQLHDESC ird = desc_of(api_, stmt_h_, SQL_ATTR_IMP_ROW_DESC);
  // SQLite's driver makes no descriptor of an application's.
  SQLHANDLE user = SQL_NULL_HANDLE;
  const bool have_user = lib_.AllocHandle(SQL_HANDLE_DESC, dbc_h_, &user) == SQL_SUCCESS;
  ASSERT_TRUE(have_user || !postgres());
  char text[16] = "abc";
  SQLPOINTER p = nullptr;
  SQLINTEGER n = 0;
  struct Case {
    const char* name;
    std::function<SQLRETURN()> call;
    SQLHDESC on;
    const char* state;
    int32_t native;
    const char* subclass;
  };
  const Case cases[] = {
      {"negative record (get)", [&] { return api_.GetDescField(ard, -1, SQL_DESC_TYPE, &n, 0, nullptr); }, ard,
       "07009", 0, "ISO 9075"},
      {"negative record (get rec)",
       [&] { return api_.GetDescRec(ard, -1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
       ard, "07009", 0, "ISO 9075"},
      {"text into a negative length",
       [&] { return api_.GetDescField(ird, 1, SQL_DESC_NAME, text, -2, nullptr); }, ird, "HY090", 0, "ISO 9075"},
      {"a pointer of a descriptor not in use",
       [&] { return api_.GetDescField(user, 1, SQL_DESC_DATA_PTR, &p, 0, nullptr); }, user, "HY000", 3, "ISO 9075"},
      {"read-only field", [&] { return api_.SetDescField(ard, 1, SQL_DESC_TYPE_NAME, text, SQL_NTS); }, ard, "HY091",
       0, "ISO 9075"},
      {"read-only NULLABLE", [&] { return api_.SetDescField(ard, 1, SQL_DESC_NULLABLE, word(1), 0); }, ard, "HY091",
       0, "ISO 9075"},
      {"UNNAMED set to SQL_NAMED", [&] { return api_.SetDescField(ard, 1, SQL_DESC_UNNAMED, word(SQL_NAMED), 0); },
       ard, "HY092", 0, "ISO 9075"},
      {"driver-specific pointer", [&] { return api_.SetDescField(ard, 1, 5000, &n, SQL_IS_POINTER); }, ard, "HY000",
       23, "ISO 9075"},
      {"negative COUNT", [&] { return api_.SetDescField(ard, 0, SQL_DESC_COUNT, word(-1), 0); }, ard, "07009", 0,
       "ISO 9075"},
      // The 16-bit number of record slots holds no record 32767.
      {"COUNT past the slots", [&] { return api_.SetDescField(ard, 0, SQL_DESC_COUNT, word(SHRT_MAX), 0); }, ard,
       "07009", 0, "ISO 9075"},
      {"record past the slots",
       [&] { return api_.SetDescField(ard, SHRT_MAX, SQL_DESC_CONCISE_TYPE, word(SQL_C_SLONG), 0); }, ard, "07009",
       0, "ISO 9075"},
      {"record past the slots (rec)",
       [&] { return api_.SetDescRec(ard, SHRT_MAX, SQL_C_SLONG, 0, 4, 0, 0, &n, nullptr, nullptr); }, ard, "07009",
       0, "ISO 9075"},
      {"text of a bad length", [&] { return api_.SetDescField(ard, 1, SQL_DESC_NAME, text, -2); }, ard, "HY090", 0,
       "ISO 9075"},
      {"NULL text", [&] { return api_.SetDescField(ard, 1, SQL_DESC_NAME, nullptr, SQL_NTS); }, ard, "HY092", 0,
       "ISO 9075"},
      {"NULL bytes", [&] { return api_.SetDescField(ard, 1, 5000, nullptr, SQL_LEN_BINARY_ATTR(4)); }, ard, "HY092",
       0, "ISO 9075"},
      {"a value beyond 32 bits",
       [&] { return api_.SetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, word(SQLLEN{1} << 33), 0); }, ard, "HY024", 0,
       "ISO 9075"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.on == SQL_NULL_HANDLE) continue;
    EXPECT_EQ(c.call(), SQL_ERROR);
    const std::vector<Diag> d = diags(desc_record(c.on)->errors);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, c.state);
    EXPECT_EQ(d[0].native, c.native);
    EXPECT_EQ(d[0].class_origin, "ISO 9075");
    EXPECT_EQ(d[0].subclass_origin, c.subclass);
    EXPECT_EQ(d[0].server_name, "bridge");
    EXPECT_EQ(desc_record(c.on)->errors.return_code, SQL_ERROR);
  }
  // An ODBC 2 application has no SQLSetDescRec.
  auto* env = static_cast<vabc_env*>(env_h_);
  env->odbc_version = SQL_OV_ODBC2;
  EXPECT_EQ(api_.SetDescRec(ard, 1, SQL_C_SLONG, 0, 4, 0, 0, &n, nullptr, nullptr), SQL_ERROR);
  env->odbc_version = SQL_OV_ODBC3;
  std::vector<Diag> d = diags(desc_record(ard)->errors);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].state, "IM001");
  EXPECT_EQ(d[0].subclass_origin, "ODBC 3.0");
  // Without an RPC link the call stops at the frame.
  auto* dbc = static_cast<vabc_dbc*>(dbc_h_);
  RPCHandle* link = dbc->rpc_link;
  dbc->rpc_link = nullptr;
  EXPECT_EQ(api_.GetDescField(ard, 0, SQL_DESC_COUNT, &n, 0, nullptr), SQL_ERROR);
  dbc->rpc_link = link;
  d = diags(desc_record(ard)->errors);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].state, "HY000");
  EXPECT_EQ(d[0].native, 3);
  EXPECT_NE(d[0].message.find("General error: Internal client error (GetDescField)"), std::string::npos);
  // Handles that are no descriptors are refused without a record.
  EXPECT_EQ(api_.GetDescField(stmt_h_, 0, SQL_DESC_COUNT, &n, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(api_.SetDescField(nullptr, 0, SQL_DESC_COUNT, word(1), 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(api_.GetDescRec(dbc_h_, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_INVALID_HANDLE);
  EXPECT_EQ(api_.SetDescRec(env_h_, 1, SQL_C_SLONG, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_INVALID_HANDLE);
  if (!have_user) return;
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DESC, user), SQL_SUCCESS);
  EXPECT_EQ(api_.GetDescField(user, 0, SQL_DESC_COUNT, &n, 0, nullptr), SQL_INVALID_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(Targets, ClientDescriptors, kTargets, target_name);

// The engine's own driver over a sample Pelago installation behind the
// server: a driver with every descriptor function, so that records set with
// SQLSetDescRec and a user descriptor serving as the ARD fetch their data.
const Column kStockColumns[] = {
    {SQL_C_SLONG, 4, SQL_C_SLONG, 0},
    {SQL_C_CHAR, 31, SQL_C_CHAR, 0},
    {SQL_C_DOUBLE, 8, SQL_C_DOUBLE, 0},
};
const char* const kStockSelect = "SELECT physical_qty, description, standard_cost FROM demo.st_stock ORDER BY product";
const char* const kEngineDirect = "DSN=test;UID=manager;PWD=opensez";

class EngineDescriptors : public server::testing::SqliteSession {
 protected:
  void SetUp() override {
    SqliteSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string root = dir_.file("pelago");
    ASSERT_EQ(std::system((std::string(TW_PELAGO_FIXTURE_PROGRAM) + " write " + root + " --rows 7 >/dev/null").c_str()),
              0);
    // The session reads and writes the installation as the account.
    for (const char* sub : {"schema", "engine"}) std::filesystem::create_directories(dir_.file(sub));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      ASSERT_EQ(lchown(entry.path().c_str(), uid_, gid_), 0) << entry.path();
    }
    const std::string target = std::string("[test]\nDriver = ") + TW_ENGINE_DRIVER_LIBRARY +
                               "\nRDI Count = 1\ntarget_driver1 = " + TW_PELAGO_RDI_LIBRARY +
                               "\ntarget_string1 = pelago_path=" + root + ";schema_path=" + dir_.file("schema") +
                               ";dtcount=1;dtlibrary1=" + TW_PELAGO_DT_LIBRARY + "\nschema_path = " +
                               dir_.file("engine") + "\nowner_password = Secret1\npassword_key = k3yk3y12\n" +
                               "manager_password = opensez\n";
    ASSERT_NO_FATAL_FAILURE(start_standalone(TW_TWVABSERVER_PROGRAM));
    server::testing::write_file(dir_.file("odbcinst.ini"),
                                std::string("[Tarnwick Vablink]\nDriver=") + kClientLibrary + "\n");
    server::testing::write_file(
        dir_.file("odbc.ini"), target + "[bridge]\nDriver=Tarnwick Vablink\nSERVER=127.0.0.1\nPORT=" +
                                   std::to_string(port_) + "\nLOGONUSER=" + account_->name() + "\nLOGONAUTH=" +
                                   kPassword + "\nTARGETDSN=test\nTARGETUSER=manager\nTARGETAUTH=opensez\n");
    lib_.load();
    lib_.bind(api_.ExecDirect, "SQLExecDirect");
    lib_.bind(api_.SetStmtAttr, "SQLSetStmtAttr");
    lib_.bind(api_.GetStmtAttr, "SQLGetStmtAttr");
    lib_.bind(api_.Fetch, "SQLFetch");
    lib_.bind(api_.GetDescField, "SQLGetDescField");
    lib_.bind(api_.SetDescField, "SQLSetDescField");
    lib_.bind(api_.SetDescRec, "SQLSetDescRec");
    api_.GetDiagRec = lib_.GetDiagRec;
    ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_h_), SQL_SUCCESS);
    ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_DBC, env_h_, &dbc_h_), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(lib_.DriverConnect(dbc_h_, nullptr, as_text("DSN=bridge"), SQL_NTS, nullptr, 0,
                                                 nullptr, SQL_DRIVER_NOPROMPT)))
        << server_->err();
  }
  void TearDown() override {
    if (dbc_h_ != SQL_NULL_HANDLE) {
      EXPECT_EQ(lib_.Disconnect(dbc_h_), SQL_SUCCESS);
      EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc_h_), SQL_SUCCESS);
      EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env_h_), SQL_SUCCESS);
    }
    SqliteSession::TearDown();
  }

  // The read on the bridge, through a user descriptor set as the ARD when asked.
  std::vector<std::string> on_bridge(Binding binding, Layout layout, bool user_desc) {
    SQLHANDLE s = SQL_NULL_HANDLE;
    EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_STMT, dbc_h_, &s), SQL_SUCCESS);
    SQLHANDLE user = SQL_NULL_HANDLE;
    if (user_desc) {
      EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_DESC, dbc_h_, &user), SQL_SUCCESS);
      EXPECT_EQ(api_.SetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, user, 0), SQL_SUCCESS);
    }
    std::vector<std::string> out = {"call failed"};
    if (SQL_SUCCEEDED(api_.ExecDirect(s, as_text(kStockSelect), SQL_NTS))) {
      Buffers b(layout, kStockColumns);
      out = read_rows(api_, s, binding, b, user);
    }
    EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    if (user != SQL_NULL_HANDLE) {
      EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DESC, user), SQL_SUCCESS);
    }
    return out;
  }
  std::vector<std::string> on_target(Layout layout) {
    return direct(
        kEngineDirect, [&](SQLHSTMT s) { return SQLExecDirect(s, as_text(kStockSelect), SQL_NTS); },
        [&](SQLHSTMT s) {
          Buffers b(layout, kStockColumns);
          return read_rows(kDirectApi, s, Binding::bind_col, b, SQL_NULL_HDESC);
        });
  }

  ClientLibrary lib_;
  Api api_ = {};
  SQLHANDLE env_h_ = SQL_NULL_HANDLE;
  SQLHANDLE dbc_h_ = SQL_NULL_HANDLE;
};

TEST_F(EngineDescriptors, RecordsAndUserDescriptorsFetchAsSqlBindColOnADirectConnection) {
  const LayoutCase layouts[] = {kLayouts[0], kLayouts[1], kLayouts[3]};
  const BindingCase bindings[] = {
      {"descriptor fields, one cell", Binding::fields},
      {"descriptor records, one cell", Binding::record},
      {"descriptor records, two cells", Binding::record_apart},
  };
  for (const LayoutCase& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::vector<std::string> reference = on_target(l.layout);
    ASSERT_GE(reference.size(), 8u) << ::testing::PrintToString(reference);
    EXPECT_EQ(reference.back(), "end " + std::to_string(SQL_NO_DATA));
    for (const BindingCase& b : bindings) {
      SCOPED_TRACE(b.name);
      EXPECT_EQ(on_bridge(b.binding, l.layout, false), reference);
      SCOPED_TRACE("a user descriptor as the ARD");
      EXPECT_EQ(on_bridge(b.binding, l.layout, true), reference);
    }
  }
}

}  // namespace
}  // namespace tw::bridge::client::testing
