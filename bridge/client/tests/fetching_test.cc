// Fetching through the bridge, against SQLite's ODBC driver and PostgreSQL:
// every read below runs once on a direct connection and once through the
// client driver and a real twvabserver, with the same code, and both must
// give the same lines (values, return codes, rows fetched, row statuses).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "bridge/client/tests/statement_fixture.h"
#include "bridge/client/tests/type_table.h"

namespace tw::bridge::client::testing {
namespace {

// The entry points a read uses: the driver manager's, or the loaded client's.
struct Api {
  decltype(&::SQLExecDirect) ExecDirect;
  decltype(&::SQLSetStmtAttr) SetStmtAttr;
  decltype(&::SQLBindCol) BindCol;
  decltype(&::SQLFetch) Fetch;
  decltype(&::SQLFetchScroll) FetchScroll;
  decltype(&::SQLExtendedFetch) ExtendedFetch;
  decltype(&::SQLGetData) GetData;
  decltype(&::SQLSetPos) SetPos;
};

const Api kDirectApi = {::SQLExecDirect, ::SQLSetStmtAttr, ::SQLBindCol,   ::SQLFetch,
                        ::SQLFetchScroll, ::SQLExtendedFetch, ::SQLGetData, ::SQLSetPos};

using Read = std::function<std::vector<std::string>(const Api&, SQLHSTMT)>;

// The columns of the table and the C type each is read as.
struct Column {
  SQLSMALLINT c_type;
  SQLLEN size;
};
const Column kColumns[] = {
    {SQL_C_SLONG, 4},           {SQL_C_SSHORT, 2},         {SQL_C_SBIGINT, 8},
    {SQL_C_DOUBLE, 8},          {SQL_C_NUMERIC, 19},       {SQL_C_CHAR, 41},
    {SQL_C_TYPE_DATE, 6},       {SQL_C_TYPE_TIME, 6},      {SQL_C_TYPE_TIMESTAMP, 16},
    {SQL_C_BINARY, 16},
};
constexpr SQLUSMALLINT kColumnCount = std::size(kColumns);
constexpr int kRows = kTypeTableRows;
const char* const kSelect = "SELECT i, s, b, d, n, v, dt, tm, ts, bl FROM t ORDER BY i";

std::string hex(const unsigned char* p, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    out += two;
  }
  return out;
}

// One value as text: its indicator, then the value in the C type's layout.
std::string show(SQLSMALLINT c_type, const void* data, SQLLEN ind) {
  if (ind == SQL_NULL_DATA) return "NULL";
  char text[160];
  const auto* p = static_cast<const unsigned char*>(data);
  switch (c_type) {
    case SQL_C_SLONG: std::snprintf(text, sizeof text, "%d", *static_cast<const SQLINTEGER*>(data)); break;
    case SQL_C_SSHORT: std::snprintf(text, sizeof text, "%d", *static_cast<const SQLSMALLINT*>(data)); break;
    case SQL_C_SBIGINT:
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(*static_cast<const SQLBIGINT*>(data)));
      break;
    case SQL_C_DOUBLE: std::snprintf(text, sizeof text, "%.17g", *static_cast<const SQLDOUBLE*>(data)); break;
    case SQL_C_NUMERIC: {
      const auto* n = static_cast<const SQL_NUMERIC_STRUCT*>(data);
      std::snprintf(text, sizeof text, "%d/%d/%d/%s", n->precision, n->scale, n->sign, hex(n->val, 16).c_str());
      break;
    }
    case SQL_C_CHAR: std::snprintf(text, sizeof text, "%s", static_cast<const char*>(data)); break;
    case SQL_C_TYPE_DATE: {
      const auto* d = static_cast<const SQL_DATE_STRUCT*>(data);
      std::snprintf(text, sizeof text, "%d-%d-%d", d->year, d->month, d->day);
      break;
    }
    case SQL_C_TYPE_TIME: {
      const auto* t = static_cast<const SQL_TIME_STRUCT*>(data);
      std::snprintf(text, sizeof text, "%d:%d:%d", t->hour, t->minute, t->second);
      break;
    }
    case SQL_C_TYPE_TIMESTAMP: {
      const auto* t = static_cast<const SQL_TIMESTAMP_STRUCT*>(data);
      std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d.%u", t->year, t->month, t->day, t->hour, t->minute,
                    t->second, static_cast<unsigned>(t->fraction));
      break;
    }
    default: return hex(p, static_cast<size_t>(ind < 16 ? ind : 16)) + "/" + std::to_string(ind);
  }
  return std::string(text) + "/" + std::to_string(c_type == SQL_C_CHAR ? ind : 0);
}

// Every row read with SQLGetData, each column as its C type, or as text
// (the NUMERIC column alone as text, where a target applies its own default
// scale to SQL_C_NUMERIC).
Read get_data_rows(bool as_text, bool numeric_as_text = false) {
  return [as_text, numeric_as_text](const Api& api, SQLHSTMT s) {
    std::vector<std::string> out;
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = api.Fetch(s))) {
      std::string row;
      for (SQLUSMALLINT c = 1; c <= kColumnCount; ++c) {
        const bool text = as_text || (numeric_as_text && kColumns[c - 1].c_type == SQL_C_NUMERIC);
        const SQLSMALLINT type = text ? SQL_C_CHAR : kColumns[c - 1].c_type;
        unsigned char buffer[64] = {};
        SQLLEN ind = 0;
        const SQLRETURN got = api.GetData(s, c, type, buffer, sizeof buffer, &ind);
        // A refused conversion leaves the buffers undefined.
        row += std::to_string(got) + ":" + (SQL_SUCCEEDED(got) ? show(type, buffer, ind) : "") + "|";
      }
      out.push_back(row);
    }
    out.push_back("end " + std::to_string(rc));
    return out;
  };
}

// Every row read into bound columns, column-wise or row-wise, a rowset of
// the given size per fetch, with the rows fetched and the row statuses.
Read bound_rows(SQLULEN rowset, bool row_wise) {
  return [rowset, row_wise](const Api& api, SQLHSTMT s) {
    std::vector<std::string> out;
    // Row-wise: each row holds every column's value and indicator in turn.
    SQLLEN row_size = 0;
    std::vector<SQLLEN> at(kColumnCount);
    for (SQLUSMALLINT c = 0; c < kColumnCount; ++c) {
      at[c] = row_size;
      row_size += (kColumns[c].size + 7) / 8 * 8 + static_cast<SQLLEN>(sizeof(SQLLEN));
    }
    std::vector<unsigned char> rows_buffer(static_cast<size_t>(row_size) * rowset, 0xa5);
    std::vector<std::vector<unsigned char>> data(kColumnCount);
    std::vector<std::vector<SQLLEN>> inds(kColumnCount, std::vector<SQLLEN>(rowset));
    SQLULEN fetched = 99999;
    std::vector<SQLUSMALLINT> statuses(rowset, 0x7777);
    api.SetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
    api.SetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    api.SetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0);
    api.SetStmtAttr(s, SQL_ATTR_ROW_BIND_TYPE,
                    reinterpret_cast<SQLPOINTER>(row_wise ? row_size : SQL_BIND_BY_COLUMN), 0);
    auto value = [&](SQLUSMALLINT c, SQLULEN r) -> unsigned char* {
      if (row_wise) return rows_buffer.data() + r * static_cast<size_t>(row_size) + at[c];
      return data[c].data() + r * static_cast<size_t>(kColumns[c].size);
    };
    auto indicator = [&](SQLUSMALLINT c, SQLULEN r) -> SQLLEN* {
      if (row_wise) return reinterpret_cast<SQLLEN*>(value(c, r) + (kColumns[c].size + 7) / 8 * 8);
      return &inds[c][r];
    };
    for (SQLUSMALLINT c = 0; c < kColumnCount; ++c) {
      data[c].assign(static_cast<size_t>(kColumns[c].size) * rowset, 0xa5);
      const SQLRETURN rc = api.BindCol(s, c + 1, kColumns[c].c_type, value(c, 0), kColumns[c].size,
                                       indicator(c, 0));
      if (rc != SQL_SUCCESS) out.push_back("bind " + std::to_string(c + 1) + " " + std::to_string(rc));
    }
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = api.Fetch(s))) {
      std::string head = "rc " + std::to_string(rc) + " fetched " + std::to_string(fetched) + " statuses";
      for (SQLULEN r = 0; r < rowset; ++r) head += " " + std::to_string(statuses[r]);
      out.push_back(head);
      for (SQLULEN r = 0; r < fetched && r < rowset; ++r) {
        std::string row;
        for (SQLUSMALLINT c = 0; c < kColumnCount; ++c) {
          row += show(kColumns[c].c_type, value(c, r), *indicator(c, r)) + "|";
        }
        out.push_back(row);
      }
    }
    out.push_back("end " + std::to_string(rc));
    return out;
  };
}

class Fetching : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    lib_.load();
    lib_.bind(api_.ExecDirect, "SQLExecDirect");
    lib_.bind(api_.SetStmtAttr, "SQLSetStmtAttr");
    lib_.bind(api_.BindCol, "SQLBindCol");
    lib_.bind(api_.Fetch, "SQLFetch");
    lib_.bind(api_.FetchScroll, "SQLFetchScroll");
    lib_.bind(api_.ExtendedFetch, "SQLExtendedFetch");
    lib_.bind(api_.GetData, "SQLGetData");
    lib_.bind(api_.SetPos, "SQLSetPos");
    ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(lib_.DriverConnect(dbc_, nullptr, as_text("DSN=bridge"), SQL_NTS, nullptr, 0,
                                                 nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_NO_FATAL_FAILURE(fill_table());
  }
  // The fetches the client served from a block so far, by its trace log.
  size_t served_from_blocks(const std::string& function = "SQLFetch") const {
    const std::string log = read_file(dir_.file("vevivuvizir.oze_" + std::to_string(getpid())));
    const std::string line = "-" + function + "()=SQL_SUCCESS (cursor=";
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }
  // Connects the bridge again with the block fetch size of the connection
  // string (0: none).
  void use_block_size(int rows) {
    ASSERT_EQ(lib_.Disconnect(dbc_), SQL_SUCCESS);
    const std::string in = "DSN=bridge;BLOCKFETCHSIZE=" + std::to_string(rows);
    ASSERT_TRUE(SQL_SUCCEEDED(lib_.DriverConnect(dbc_, nullptr, as_text(in.c_str()), SQL_NTS, nullptr, 0, nullptr,
                                                 SQL_DRIVER_NOPROMPT)));
  }
  void TearDown() override {
    if (dbc_ != SQL_NULL_HANDLE) {
      EXPECT_EQ(lib_.Disconnect(dbc_), SQL_SUCCESS);
      EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
      EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
    }
    StatementTest::TearDown();
  }

  // 45 rows of every common type through the bridge; the first one NULL
  // but for its key.
  void fill_table() {
    const std::vector<std::string> sql = type_table_sql(postgres());
    SQLHSTMT s = new_stmt();
    for (const std::string& q : sql) {
      ASSERT_TRUE(SQL_SUCCEEDED(api_.ExecDirect(s, as_text(q.c_str()), SQL_NTS))) << q;
    }
    free_stmt(s);
  }

  SQLHSTMT new_stmt() {
    SQLHANDLE s = SQL_NULL_HANDLE;
    EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    return s;
  }
  void free_stmt(SQLHSTMT s) { EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS); }

  // The lines of the read on the bridge, after the set-up and the query;
  // a fresh statement for each.
  std::vector<std::string> on_bridge(const Read& read, const std::function<void(const Api&, SQLHSTMT)>& before = {},
                                     const char* query = kSelect) {
    SQLHSTMT s = new_stmt();
    if (before) before(api_, s);
    std::vector<std::string> out;
    if (SQL_SUCCEEDED(api_.ExecDirect(s, as_text(query), SQL_NTS))) {
      out = read(api_, s);
    } else {
      out.push_back("call failed");
    }
    free_stmt(s);
    return out;
  }
  // The same on a direct connection to the target.
  std::vector<std::string> on_target(const Read& read, const std::function<void(const Api&, SQLHSTMT)>& before = {},
                                     const char* query = kSelect) {
    return direct(
        direct_,
        [&](SQLHSTMT s) {
          if (before) before(kDirectApi, s);
          return SQLExecDirect(s, as_text(query), SQL_NTS);
        },
        [&](SQLHSTMT s) { return read(kDirectApi, s); });
  }

  ClientLibrary lib_;
  Api api_ = {};
  SQLHANDLE env_ = SQL_NULL_HANDLE;
  SQLHANDLE dbc_ = SQL_NULL_HANDLE;
};

const auto kTargets = ::testing::Values(Target::sqlite, Target::postgres);
// Without blocks, and with blocks that hold the 45 rows in three and in one.
const int kBlockSizes[] = {0, 20, 100};

// SQLite's driver makes static cursors unless told otherwise; block fetch
// needs a forward-only one.
void forward_only(const Api& api, SQLHSTMT s) {
  api.SetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
}
// Without the BLOB column, whose long type keeps SQLite's result sets out
// of blocks (a read of column 10 fails alike on both roads).
const char* const kSelectNoBytes = "SELECT i, s, b, d, n, v, dt, tm, ts FROM t ORDER BY i";

struct ReadCase {
  const char* name;
  Read read;
  void (*before)(const Api&, SQLHSTMT) = nullptr;
  const char* query = kSelect;
  bool as_text = false;
};

// A row of text read from a block writes doubles in their shortest text and
// timestamps with the fraction to the column's scale, where a driver has
// texts of its own ("0.0", no zero fraction): those two fields of every row
// line are set apart.
std::vector<std::string> without_own_texts(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
      fields.push_back(line.substr(from, bar - from));
    }
    if (fields.size() < 9) continue;
    fields[3] = fields[8] = "*";
    line.clear();
    for (const std::string& f : fields) line += f + "|";
  }
  return lines;
}

TEST_P(Fetching, EveryCommonTypeReadsAsOnADirectConnection) {
  const ReadCase cases[] = {
      {"SQLGetData by C type", get_data_rows(false)},
      {"SQLGetData as text", get_data_rows(true)},
      {"column-wise, 1 row", bound_rows(1, false)},
      {"column-wise, 20 rows", bound_rows(20, false)},
      {"row-wise, 1 row", bound_rows(1, true)},
      {"row-wise, 20 rows", bound_rows(20, true)},
      {"SQLGetData by C type, forward-only, no bytes", get_data_rows(false, true), forward_only, kSelectNoBytes},
      {"SQLGetData as text, forward-only, no bytes", get_data_rows(true), forward_only, kSelectNoBytes, true},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> target = on_target(c.read, c.before, c.query);
    for (const int rows : kBlockSizes) {
      SCOPED_TRACE("BLOCKFETCHSIZE=" + std::to_string(rows));
      ASSERT_NO_FATAL_FAILURE(use_block_size(rows));
      const size_t served = served_from_blocks();
      const std::vector<std::string> bridge = on_bridge(c.read, c.before, c.query);
      if (c.as_text && rows > 0) {
        EXPECT_EQ(without_own_texts(bridge), without_own_texts(target));
        // Row 8 has the double 0, row 1 the timestamp 09:30:01.
        ASSERT_GT(bridge.size(), 8u);
        EXPECT_NE(bridge[8].find("|0:0/1|"), std::string::npos) << bridge[8];
        EXPECT_NE(bridge[1].find(postgres() ? "|0:2026-12-02 09:30:01.000000/26|" : "|0:2026-12-02 09:30:01/19|"),
                  std::string::npos)
            << bridge[1];
      } else {
        EXPECT_EQ(bridge, target);
      }
      // Every row came, the last fetch ended the result set.
      ASSERT_FALSE(bridge.empty());
      EXPECT_EQ(bridge.back(), "end " + std::to_string(SQL_NO_DATA));
      // Without the bytes, all but the first row of each block came from
      // the client's buffers.
      if (c.query == kSelectNoBytes) {
        EXPECT_EQ(served_from_blocks() - served, rows == 0 ? 0u : rows == 20 ? 42u : 44u);
      }
    }
  }
  ASSERT_NO_FATAL_FAILURE(use_block_size(20));
  // 45 rows at 20 a rowset: two full rowsets and one of 5 rows.
  // (SQLite's driver binds no SQL_C_NUMERIC, on either road.)
  std::vector<std::string> blocks = on_bridge(bound_rows(20, false));
  std::erase_if(blocks, [](const std::string& line) { return line.rfind("bind ", 0) == 0; });
  ASSERT_GE(blocks.size(), 45u + 3u + 1u);
  std::string full = "rc 0 fetched 20 statuses";
  for (int r = 0; r < 20; ++r) full += " 0";
  EXPECT_EQ(blocks[0], full);
  EXPECT_EQ(blocks[1].substr(0, 14), "-1/0|NULL|NULL");
  EXPECT_EQ(blocks[21].rfind("rc 0 fetched 20 ", 0), 0u) << blocks[21];
  EXPECT_EQ(blocks[42].rfind("rc 0 fetched 5 statuses 0 0 0 0 0 ", 0), 0u) << blocks[42];
  EXPECT_EQ(blocks[47].substr(0, 10), "43993/0|24");
}

// A text and bytes read in pieces: each piece, the remaining length and the
// return code (01004 travels as SQL_SUCCESS_WITH_INFO), then SQL_NO_DATA.
TEST_P(Fetching, GetDataInPiecesAsOnADirectConnection) {
  const Read pieces = [](const Api& api, SQLHSTMT s) {
    std::vector<std::string> out;
    out.push_back("fetch " + std::to_string(api.Fetch(s)));
    out.push_back("fetch " + std::to_string(api.Fetch(s)));
    const std::pair<SQLUSMALLINT, SQLSMALLINT> reads[] = {{6, SQL_C_CHAR}, {10, SQL_C_BINARY}};
    for (const auto& [column, type] : reads) {
      for (int call = 0; call < 8; ++call) {
        unsigned char buffer[6];
        std::memset(buffer, 0xee, sizeof buffer);
        SQLLEN ind = 12345;
        const SQLRETURN rc = api.GetData(s, column, type, buffer, sizeof buffer, &ind);
        if (!SQL_SUCCEEDED(rc)) {
          out.push_back(std::to_string(rc));
          break;
        }
        out.push_back(std::to_string(rc) + " " + std::to_string(ind) + " " + hex(buffer, sizeof buffer));
      }
    }
    return out;
  };
  using Before = void (*)(const Api&, SQLHSTMT);
  const std::pair<Before, const char*> runs[] = {
      {nullptr, kSelect}, {forward_only, kSelectNoBytes}};
  for (const auto& [before, query] : runs) {
    SCOPED_TRACE(std::string(query) + (before != nullptr ? ", forward-only" : ""));
    const std::vector<std::string> target = on_target(pieces, before, query);
    for (const int rows : kBlockSizes) {
      SCOPED_TRACE("BLOCKFETCHSIZE=" + std::to_string(rows));
      ASSERT_NO_FATAL_FAILURE(use_block_size(rows));
      const std::vector<std::string> bridge = on_bridge(pieces, before, query);
      EXPECT_EQ(bridge, target);
      // "text 1 of the table": 19 characters, 5 and the NUL a piece.
      ASSERT_GE(bridge.size(), 4u);
      EXPECT_EQ(bridge[2], "1 19 746578742000");
    }
  }
}

// Scrolling where the target's cursor allows it, and SQLExtendedFetch.
TEST_P(Fetching, ScrollsAndExtendedFetchAsOnADirectConnection) {
  const auto statik = [](const Api& api, SQLHSTMT s) {
    api.SetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
  };
  const Read scroll = [](const Api& api, SQLHSTMT s) {
    std::vector<std::string> out;
    const std::pair<SQLSMALLINT, SQLLEN> moves[] = {{SQL_FETCH_LAST, 0},     {SQL_FETCH_PRIOR, 0},
                                                    {SQL_FETCH_ABSOLUTE, 3}, {SQL_FETCH_RELATIVE, 2},
                                                    {SQL_FETCH_FIRST, 0},    {SQL_FETCH_NEXT, 0}};
    for (const auto& [orientation, offset] : moves) {
      SQLINTEGER i = 0;
      SQLLEN ind = 0;
      const SQLRETURN rc = api.FetchScroll(s, orientation, offset);
      api.GetData(s, 1, SQL_C_SLONG, &i, 0, &ind);
      out.push_back(std::to_string(rc) + " " + std::to_string(i));
    }
    return out;
  };
  const std::vector<std::string> bridge = on_bridge(scroll, statik);
  EXPECT_EQ(bridge, on_target(scroll, statik));
  EXPECT_EQ(bridge, (std::vector<std::string>{"0 43993", "0 42993", "0 1993", "0 3993", "0 -1", "0 993"}));

  // The ODBC 2 fetch on the bridge: a rowset of 1 with its count and status.
  const Read extended = [](const Api& api, SQLHSTMT s) {
    std::vector<std::string> out;
    SQLINTEGER i = 0;
    SQLLEN ind = 0;
    api.BindCol(s, 1, SQL_C_SLONG, &i, 0, &ind);
    SQLRETURN rc;
    SQLULEN count = 77;
    SQLUSMALLINT status = 77;
    while (SQL_SUCCEEDED(rc = api.ExtendedFetch(s, SQL_FETCH_NEXT, 0, &count, &status))) {
      out.push_back(std::to_string(count) + " " + std::to_string(status) + " " + std::to_string(i));
    }
    out.push_back("end " + std::to_string(rc));
    return out;
  };
  const std::vector<std::string> odbc2 = on_bridge(extended);
  ASSERT_EQ(odbc2.size(), static_cast<size_t>(kRows) + 1);
  EXPECT_EQ(odbc2[0], "1 0 -1");
  EXPECT_EQ(odbc2[44], "1 0 43993");
  EXPECT_EQ(odbc2[45], "end 100");

  // Unbound and read with SQLGetData, the ODBC 2 fetch gives the same rows,
  // counts and statuses with blocks as without.
  const Read extended_get_data = [](const Api& api, SQLHSTMT s) {
    std::vector<std::string> out;
    SQLRETURN rc;
    SQLULEN count = 77;
    SQLUSMALLINT status = 77;
    while (SQL_SUCCEEDED(rc = api.ExtendedFetch(s, SQL_FETCH_NEXT, 0, &count, &status))) {
      SQLINTEGER i = 0;
      char text[41] = {};
      SQLLEN ind = 0, text_ind = 0;
      api.GetData(s, 1, SQL_C_SLONG, &i, 0, &ind);
      api.GetData(s, 6, SQL_C_CHAR, text, sizeof text, &text_ind);
      out.push_back(std::to_string(rc) + " " + std::to_string(count) + " " + std::to_string(status) + " " +
                    std::to_string(i) + " " + text);
    }
    out.push_back("end " + std::to_string(rc));
    return out;
  };
  std::vector<std::vector<std::string>> by_size;
  for (const int rows : kBlockSizes) {
    ASSERT_NO_FATAL_FAILURE(use_block_size(rows));
    const size_t served = served_from_blocks("SQLExtendedFetch");
    by_size.push_back(on_bridge(extended_get_data, forward_only, kSelectNoBytes));
    EXPECT_EQ(served_from_blocks("SQLExtendedFetch") - served, rows == 0 ? 0u : rows == 20 ? 42u : 44u) << rows;
  }
  ASSERT_EQ(by_size[0].size(), static_cast<size_t>(kRows) + 1);
  EXPECT_EQ(by_size[0][1], "0 1 0 993 text 1 of the table");
  EXPECT_EQ(by_size[1], by_size[0]);
  EXPECT_EQ(by_size[2], by_size[0]);
}

// SQLSetPos positions on a row of the rowset; SQLGetData reads that row.
TEST_P(Fetching, SetPosPositionThenGetData) {
  const Read positioned = [](const Api& api, SQLHSTMT s) {
    std::vector<std::string> out;
    SQLINTEGER keys[5] = {};
    SQLLEN inds[5] = {};
    SQLUSMALLINT statuses[5] = {};
    api.SetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(5), 0);
    api.SetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
    api.BindCol(s, 1, SQL_C_SLONG, keys, 0, inds);
    out.push_back("fetch " + std::to_string(api.Fetch(s)));
    for (SQLSETPOSIROW row : {3, 1, 5}) {
      const SQLRETURN rc = api.SetPos(s, row, SQL_POSITION, SQL_LOCK_NO_CHANGE);
      char text[41] = {};
      SQLLEN ind = 0;
      const SQLRETURN got = api.GetData(s, 6, SQL_C_CHAR, text, sizeof text, &ind);
      out.push_back(std::to_string(rc) + " " + std::to_string(got) + " " + text);
    }
    return out;
  };
  const auto statik = [](const Api& api, SQLHSTMT s) {
    api.SetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
  };
  const std::vector<std::string> bridge = on_bridge(positioned, statik);
  EXPECT_EQ(bridge, on_target(positioned, statik));
  // SQLite's driver positions within the rowset otherwise once a row
  // status array is set (the server always sets one): the direct
  // connection above, with its own array, shows the same.
  if (postgres()) {
    EXPECT_EQ(bridge, (std::vector<std::string>{"fetch 0", "0 0 text 2 of the table", "0 0 ",
                                                "0 0 text 4 of the table"}));
  }
}

// Arguments the client refuses before anything is sent, each with its
// record on the statement; SQL_C_DEFAULT of a NUMERIC column reads as text.
TEST_P(Fetching, RefusalsOfArgumentsAndTheDefaultType) {
  SQLHSTMT s = new_stmt();
  ASSERT_TRUE(SQL_SUCCEEDED(api_.ExecDirect(s, as_text(kSelect), SQL_NTS)));
  ASSERT_EQ(api_.Fetch(s), SQL_SUCCESS);
  ASSERT_EQ(api_.Fetch(s), SQL_SUCCESS);
  char text[32] = {};
  SQLLEN ind = 0;
  SQLULEN count = 0;
  struct Refusal {
    const char* name;
    std::function<SQLRETURN()> call;
    const char* state;
    const char* class_origin;
  };
  const Refusal refusals[] = {
      {"scroll orientation 7", [&] { return api_.FetchScroll(s, 7, 0); }, "HY106", "ODBC 3.0"},
      {"bookmark without a pointer", [&] { return api_.FetchScroll(s, SQL_FETCH_BOOKMARK, 0); }, "HY111", "ODBC 3.0"},
      {"scroll offset beyond 32 bits", [&] { return api_.FetchScroll(s, SQL_FETCH_ABSOLUTE, SQLLEN{1} << 40); },
       "HY107", "ISO 9075"},
      {"extended fetch type 9", [&] { return api_.ExtendedFetch(s, 9, 0, &count, nullptr); }, "HY106", "ODBC 3.0"},
      {"position on row 0", [&] { return api_.SetPos(s, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE); }, "HY109",
       "ODBC 3.0"},
      {"lock type 3", [&] { return api_.SetPos(s, 1, SQL_POSITION, 3); }, "HY092", "ISO 9075"},
      {"operation 5", [&] { return api_.SetPos(s, 1, 5, SQL_LOCK_NO_CHANGE); }, "HY092", "ISO 9075"},
      {"row beyond 16 bits", [&] { return api_.SetPos(s, 70000, SQL_REFRESH, SQL_LOCK_NO_CHANGE); }, "HY107",
       "ISO 9075"},
      {"negative buffer length", [&] { return api_.GetData(s, 6, SQL_C_CHAR, text, -1, &ind); }, "HY090",
       "ISO 9075"},
      {"buffer length beyond 32 bits", [&] { return api_.GetData(s, 6, SQL_C_CHAR, text, SQLLEN{1} << 33, &ind); },
       "HY090", "ISO 9075"},
      {"unknown C type", [&] { return api_.GetData(s, 1, 12345, text, sizeof text, &ind); }, "HY003",
       "ISO 9075"},
      {"column 0 as text", [&] { return api_.GetData(s, 0, SQL_C_CHAR, text, sizeof text, &ind); }, "HY003",
       "ISO 9075"},
      {"SQL_ARD_TYPE above the ARD's count", [&] { return api_.GetData(s, 1, SQL_ARD_TYPE, text, 0, &ind); },
       "07009", "ISO 9075"},
      {"SQL_C_DEFAULT beyond the columns", [&] { return api_.GetData(s, 11, SQL_C_DEFAULT, text, sizeof text, &ind); },
       "07009", "ISO 9075"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.call(), SQL_ERROR);
    const std::vector<Diag> got = diags(static_cast<vab_stmt*>(s)->errors);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].state, r.state);
    EXPECT_EQ(got[0].subclass_origin, r.class_origin);
  }
  // With the record bound, SQL_ARD_TYPE has no length of its own.
  SQLINTEGER key = 0;
  SQLLEN key_ind = 0;
  ASSERT_EQ(api_.BindCol(s, 1, SQL_C_SLONG, &key, 0, &key_ind), SQL_SUCCESS);
  EXPECT_EQ(api_.GetData(s, 1, SQL_ARD_TYPE, text, 0, &ind), SQL_ERROR);
  const std::vector<Diag> ard_type = diags(static_cast<vab_stmt*>(s)->errors);
  ASSERT_EQ(ard_type.size(), 1u);
  EXPECT_EQ(ard_type[0].message, "[Tarnwick ODBC (Client)]General error: Cannot determine length of datatype -99, OctetLength=0 (SQLGetData)");
  // The NUMERIC(12,2) of the second row as the default type: its text
  // (SQLite's driver describes the column as a DOUBLE).
  EXPECT_EQ(api_.GetData(s, 5, SQL_C_DEFAULT, text, sizeof text, &ind), SQL_SUCCESS);
  if (postgres()) {
    EXPECT_STREQ(text, "3.01");
  } else {
    double d = 0;
    std::memcpy(&d, text, sizeof d);
    EXPECT_EQ(d, 3.01);
  }
  free_stmt(s);
}

// SQLite keeps a value longer than its VARCHAR(n): without blocks it comes
// whole, from a block (whose rows hold n + 1 characters) cut with 01004
// and its true length. A forward-only cursor, as SQLite's driver makes
// static ones by default.
TEST_P(Fetching, AnOverLongVarcharIsWholeWithoutBlocksAndReportedInThem) {
  if (postgres()) GTEST_SKIP() << "PostgreSQL refuses the value";
  SQLHSTMT setup = new_stmt();
  ASSERT_TRUE(SQL_SUCCEEDED(api_.ExecDirect(setup, as_text("CREATE TABLE lv (v VARCHAR(10))"), SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(
      api_.ExecDirect(setup, as_text("INSERT INTO lv VALUES ('thirty characters of a value.')"), SQL_NTS)));
  free_stmt(setup);
  const auto forward = [](const Api& api, SQLHSTMT s) {
    api.SetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
  };
  const Read read = [](const Api& api, SQLHSTMT s) {
    std::vector<std::string> out;
    api.Fetch(s);
    char text[64] = {};
    SQLLEN ind = 0;
    const SQLRETURN rc = api.GetData(s, 1, SQL_C_CHAR, text, sizeof text, &ind);
    out.push_back(std::to_string(rc) + " " + std::to_string(ind) + " " + text);
    out.push_back(std::to_string(api.Fetch(s)));
    return out;
  };
  const std::vector<std::string> whole = {"0 29 thirty characters of a value.", "100"};
  EXPECT_EQ(on_target(read, forward, "SELECT v FROM lv"), whole);
  for (const int rows : kBlockSizes) {
    SCOPED_TRACE("BLOCKFETCHSIZE=" + std::to_string(rows));
    ASSERT_NO_FATAL_FAILURE(use_block_size(rows));
    const std::vector<std::string> bridge = on_bridge(read, forward, "SELECT v FROM lv");
    if (rows == 0) {
      EXPECT_EQ(bridge, whole);
    } else {
      EXPECT_EQ(bridge, (std::vector<std::string>{"1 29 thirty char", "100"}));
    }
  }
}

// A wide target reads the block's narrow text widened to SQLWCHAR, in
// pieces of whole characters with a two-byte NUL, as SQLite's driver gives
// it (psqlODBC's ANSI driver refuses SQL_C_WCHAR).
TEST_P(Fetching, WideTextFromABlockAsOnADirectConnection) {
  if (postgres()) GTEST_SKIP() << "the target has no SQL_C_WCHAR";
  const Read wide = [](const Api& api, SQLHSTMT s) {
    std::vector<std::string> out;
    out.push_back("fetch " + std::to_string(api.Fetch(s)));
    out.push_back("fetch " + std::to_string(api.Fetch(s)));
    for (int call = 0; call < 6; ++call) {
      unsigned char buffer[12];
      std::memset(buffer, 0xee, sizeof buffer);
      SQLLEN ind = 12345;
      const SQLRETURN rc = api.GetData(s, 6, SQL_C_WCHAR, buffer, sizeof buffer, &ind);
      // After SQL_NO_DATA the driver manager itself writes an empty text
      // for a driver without wide entry points.
      if (!SQL_SUCCEEDED(rc)) {
        out.push_back(std::to_string(rc));
        break;
      }
      out.push_back(std::to_string(rc) + " " + std::to_string(ind) + " " + hex(buffer, sizeof buffer));
    }
    return out;
  };
  const std::vector<std::string> target = on_target(wide, forward_only, kSelectNoBytes);
  // "text 1 of the table": 19 characters, 38 bytes, 5 and the NUL a piece.
  ASSERT_GE(target.size(), 3u);
  EXPECT_EQ(target[2], "1 38 740065007800740020000000");
  for (const int rows : {20, 100}) {
    SCOPED_TRACE("BLOCKFETCHSIZE=" + std::to_string(rows));
    ASSERT_NO_FATAL_FAILURE(use_block_size(rows));
    EXPECT_EQ(on_bridge(wide, forward_only, kSelectNoBytes), target);
  }
}

// A value of one piece from a block (a number, a date, a decimal, text
// read as anything but text, a NULL) is given once: the next call on its
// column answers SQL_NO_DATA and writes nothing, whatever its C type. A
// call that gave nothing (no target, a text buffer without room for a
// character, a refusal) leaves the value; text of a character column goes
// on in pieces; bytes come from the value's start at every call. The column
// read after another column, or on the next row, is given afresh. Without
// blocks the server's driver answers, as on a direct connection.
TEST_P(Fetching, AValueOfOnePieceIsGivenOnceThenNoData) {
  struct Case {
    int row;  // 1: the NULL row
    SQLUSMALLINT column;
    SQLSMALLINT c_type;
    SQLLEN size;
    bool bytes = false;  // given again from its start
  };
  const Case cases[] = {
      {2, 1, SQL_C_SLONG, 4},           {2, 1, SQL_C_SLONG, 0},       {2, 1, SQL_C_CHAR, 64},
      {2, 1, SQL_C_CHAR, 3},            {2, 1, SQL_C_WCHAR, 64},      {2, 1, SQL_C_WCHAR, 6},
      {2, 1, SQL_C_DOUBLE, 8},          {2, 1, SQL_C_DEFAULT, 4},     {2, 2, SQL_C_SSHORT, 2},
      {2, 2, SQL_C_STINYINT, 1},        {2, 2, SQL_C_SLONG, 4},       {2, 3, SQL_C_SBIGINT, 8},
      {2, 3, SQL_C_CHAR, 64},           {2, 4, SQL_C_DOUBLE, 8},      {2, 4, SQL_C_CHAR, 64},
      {2, 4, SQL_C_FLOAT, 4},           {2, 4, SQL_C_SLONG, 4},       {2, 5, SQL_C_NUMERIC, 19},
      {2, 5, SQL_C_CHAR, 64},           {2, 5, SQL_C_CHAR, 3},        {2, 5, SQL_C_DEFAULT, 64},
      {2, 5, SQL_C_DOUBLE, 8},          {2, 6, SQL_C_CHAR, 64},       {2, 6, SQL_C_DEFAULT, 64},
      {2, 6, SQL_C_WCHAR, 64},          {2, 7, SQL_C_TYPE_DATE, 6},   {2, 7, SQL_C_CHAR, 64},
      {2, 7, SQL_C_CHAR, 5},            {2, 7, SQL_C_TYPE_TIMESTAMP, 16}, {2, 8, SQL_C_TYPE_TIME, 6},
      {2, 9, SQL_C_TYPE_TIMESTAMP, 16}, {2, 9, SQL_C_TYPE_DATE, 6},   {2, 9, SQL_C_CHAR, 64},
      {2, 1, SQL_C_BINARY, 4, true},    {2, 1, SQL_C_BINARY, 3, true}, {2, 6, SQL_C_BINARY, 64, true},
      {1, 2, SQL_C_SLONG, 4},           {1, 5, SQL_C_CHAR, 64},       {1, 6, SQL_C_CHAR, 64},
      {1, 6, SQL_C_WCHAR, 64},          {1, 6, SQL_C_DEFAULT, 64},    {1, 7, SQL_C_TYPE_DATE, 6},
      {1, 6, SQL_C_BINARY, 64, true},
  };
  constexpr size_t kRoom = 80;
  // One call: its answer, the word, the whole buffer and the SQLSTATEs.
  bool with_states = true;  // the client's diagnostics, read from its handle
  const auto call = [&with_states](const Api& api, SQLHSTMT s, SQLUSMALLINT column, SQLSMALLINT c_type, SQLLEN size,
                                   bool null_target = false) {
    unsigned char buffer[kRoom];
    std::memset(buffer, 0x7f, sizeof buffer);
    SQLLEN word = -99;
    const SQLRETURN rc = api.GetData(s, column, c_type, null_target ? nullptr : buffer, size, &word);
    std::string line = std::to_string(rc) + " " + std::to_string(word) + " " + hex(buffer, sizeof buffer);
    if (with_states) {
      for (const Diag& d : diags(static_cast<vab_stmt*>(s)->errors)) line += " " + d.state;
    }
    return line;
  };
  unsigned char untouched[kRoom];
  std::memset(untouched, 0x7f, sizeof untouched);
  const std::string no_data = std::to_string(SQL_NO_DATA) + " -99 " + hex(untouched, sizeof untouched);
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row) + ", column " + std::to_string(c.column) + ", C type " +
                 std::to_string(c.c_type) + ", size " + std::to_string(c.size));
    const SQLSMALLINT other = c.c_type == SQL_C_CHAR ? SQL_C_SLONG : SQL_C_CHAR;
    const SQLUSMALLINT next_column = c.column == 1 ? 2 : 1;
    const Read read = [&](const Api& api, SQLHSTMT s) {
      std::vector<std::string> out;
      for (int r = 0; r < c.row; ++r) out.push_back("fetch " + std::to_string(api.Fetch(s)));
      out.push_back(call(api, s, c.column, c.c_type, c.size));             // 1: the value
      out.push_back(call(api, s, c.column, c.c_type, c.size));             // 2: again
      out.push_back(call(api, s, c.column, other, c.size));                // 3: as another type
      out.push_back(call(api, s, next_column, SQL_C_SLONG, 4));            // 4: another column
      out.push_back(call(api, s, c.column, c.c_type, c.size));             // 5: afresh
      out.push_back("fetch " + std::to_string(api.Fetch(s)));
      out.push_back(call(api, s, c.column, c.c_type, c.size, true));       // 7: no target
      const bool text = c.c_type == SQL_C_CHAR || c.c_type == SQL_C_WCHAR;
      out.push_back(call(api, s, c.column, c.c_type, text ? 1 : c.size, !text));  // 8: no room for text
      out.push_back(call(api, s, c.column, c.c_type, c.size));             // 9: the next row's value
      out.push_back(call(api, s, c.column, c.c_type, c.size));             // 10: again
      return out;
    };
    ASSERT_NO_FATAL_FAILURE(use_block_size(20));
    const size_t served = served_from_blocks();
    const std::vector<std::string> block = on_bridge(read, forward_only, kSelectNoBytes);
    EXPECT_GT(served_from_blocks(), served);
    const size_t first = static_cast<size_t>(c.row);
    ASSERT_EQ(block.size(), first + 10);
    EXPECT_TRUE(SQL_SUCCEEDED(std::stoi(block[first]))) << block[first];
    EXPECT_EQ(block[first + 4], block[first]) << "afresh after another column";
    EXPECT_EQ(block[first + 3].rfind("0 ", 0), 0u) << block[first + 3];
    EXPECT_TRUE(SQL_SUCCEEDED(std::stoi(block[first + 6]))) << block[first + 6];
    EXPECT_TRUE(SQL_SUCCEEDED(std::stoi(block[first + 8]))) << "a call that gave nothing left the value: "
                                                               << block[first + 8];
    if (c.bytes && c.row != 1) {
      EXPECT_EQ(block[first + 1], block[first]);
      EXPECT_TRUE(SQL_SUCCEEDED(std::stoi(block[first + 2]))) << block[first + 2];
    } else {
      EXPECT_EQ(block[first + 1], no_data);
      EXPECT_EQ(block[first + 2], no_data);
    }
    if (c.bytes) {
      EXPECT_EQ(block[first + 9], block[first + 8]);
    } else {
      EXPECT_EQ(block[first + 9], no_data);
    }
    // Without blocks the server's driver answers the value and the call
    // again, as it answers them on a direct connection (where drivers pad
    // buffers their own way).
    ASSERT_NO_FATAL_FAILURE(use_block_size(0));
    if (c.c_type != SQL_C_WCHAR && c.c_type != SQL_C_DEFAULT) {
      with_states = false;
      const auto answers = [&](std::vector<std::string> lines) {
        lines.resize(std::min(lines.size(), first + 2));
        for (std::string& line : lines) line = line.substr(0, line.find(' ', line.rfind("fetch", 0) == 0 ? 6 : 0));
        return lines;
      };
      EXPECT_EQ(answers(on_bridge(read, forward_only, kSelectNoBytes)),
                answers(on_target(read, forward_only, kSelectNoBytes)));
      with_states = true;
    }
  }
  // A NULL refused for want of an indicator is still there to give.
  ASSERT_NO_FATAL_FAILURE(use_block_size(20));
  const std::vector<std::string> null_rows = on_bridge(
      [](const Api& api, SQLHSTMT s) {
        std::vector<std::string> out;
        api.Fetch(s);
        SQLINTEGER n = 0;
        SQLLEN ind = 0;
        out.push_back(std::to_string(api.GetData(s, 2, SQL_C_SLONG, &n, 0, nullptr)));
        for (const Diag& d : diags(static_cast<vab_stmt*>(s)->errors)) out.back() += " " + d.state;
        const SQLRETURN rc = api.GetData(s, 2, SQL_C_SLONG, &n, 0, &ind);
        out.push_back(std::to_string(rc) + " " + std::to_string(ind));
        out.push_back(std::to_string(api.GetData(s, 2, SQL_C_SLONG, &n, 0, &ind)));
        return out;
      },
      forward_only, kSelectNoBytes);
  EXPECT_EQ(null_rows, (std::vector<std::string>{"-1 22002", "0 -1", "100"}));
}

// Text of a character column from a block comes in pieces, each call going
// on where the last ended, until the column is left: a number asked in
// between finds nothing left and leaves the place; a call without room for
// a character only learns the length.
TEST_P(Fetching, TextFromABlockGoesOnFromItsLastPiece) {
  const Read read = [](const Api& api, SQLHSTMT s) {
    std::vector<std::string> out;
    api.Fetch(s);
    api.Fetch(s);
    const std::tuple<SQLUSMALLINT, SQLSMALLINT, SQLLEN> calls[] = {
        {6, SQL_C_CHAR, 6}, {6, SQL_C_SLONG, 4}, {6, SQL_C_CHAR, 6}, {6, SQL_C_CHAR, 1}, {6, SQL_C_CHAR, 0},
        {1, SQL_C_CHAR, 8}, {6, SQL_C_CHAR, 6}, {6, SQL_C_CHAR, 64}, {6, SQL_C_CHAR, 64}, {6, SQL_C_CHAR, 1}};
    for (const auto& [column, c_type, size] : calls) {
      char buffer[64];
      std::memset(buffer, 0, sizeof buffer);
      SQLLEN word = -99;
      const SQLRETURN rc = api.GetData(s, column, c_type, buffer, size, &word);
      out.push_back(std::to_string(rc) + " " + std::to_string(word) + " " +
                    (c_type == SQL_C_CHAR ? std::string(buffer) : std::string()));
    }
    return out;
  };
  ASSERT_NO_FATAL_FAILURE(use_block_size(20));
  // "text 1 of the table", 19 characters.
  EXPECT_EQ(on_bridge(read, forward_only, kSelectNoBytes),
            (std::vector<std::string>{"1 19 text ", "100 -99 ", "1 14 1 of ", "1 9 ", "1 9 ", "0 3 993",
                                      "1 19 text ", "0 14 1 of the table", "100 -99 ", "100 -99 "}));
}

INSTANTIATE_TEST_SUITE_P(Targets, Fetching, kTargets, target_name);

}  // namespace
}  // namespace tw::bridge::client::testing
