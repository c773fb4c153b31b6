// Descriptor records and fields through a real server over psqlODBC (whose
// descriptors can be set and read; SQLite's driver has none of its own): the
// server puts its own buffers where the client names pointers, reads pointer
// fields back as tokens, refuses what the driver must not see and keeps the
// driver writing only into room of the server's.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "bridge/server/tests/odbc_session.h"
#include "bridge/server/tests/postgres_server.h"

namespace tw::bridge::server::testing {
namespace {

class Descriptors : public SqliteSession {
 protected:
  // False (the test skipped) when psqlODBC or PostgreSQL is missing.
  bool open_postgres() {
    const char* driver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";
    if (access(driver, R_OK) != 0) {
      std::printf("skipped: psqlODBC is not installed\n");
      return false;
    }
    pg_ = std::make_unique<PostgresServer>(dir_.path().string(), uid_, gid_);
    if (!pg_->running()) {
      std::printf("skipped: %s\n", pg_->why().c_str());
      return false;
    }
    write_file(dir_.file("odbcinst.ini"), std::string("[PostgreSQL]\nDriver=") + driver + "\n");
    write_file(dir_.file("odbc.ini"),
               "[pg]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(pg_->port()) +
                   "\nDatabase=postgres\nSSLmode=disable\n");
    start();
    if (link_ == nullptr) return false;
    dbc_ = connected(link_, environment(link_), "DSN=pg;UID=postgres");
    stmt_ = statement(link_, dbc_);
    return true;
  }

  uint32_t slot(int32_t attribute) {
    uint32_t desc = 0;
    EXPECT_EQ(sql_get_stmt_attr_handle(link_, stmt_, attribute, &desc), SQL_SUCCESS);
    return desc;
  }

  int32_t integer_field(uint32_t desc, int16_t rec, int16_t field) {
    int32_t value = -12345;
    EXPECT_TRUE(SQL_SUCCEEDED(sql_get_desc_field_integer(link_, desc, rec, field, &value, 0)));
    return value;
  }

  int16_t small_field(uint32_t desc, int16_t rec, int16_t field) {
    int16_t value = -12345;
    EXPECT_TRUE(SQL_SUCCEEDED(sql_get_desc_field_smallint(link_, desc, rec, field, &value, 0)));
    return value;
  }

  std::string state(uint32_t desc) { return diag_rec(link_, SQL_HANDLE_DESC, desc, 1).state; }

  std::unique_ptr<PostgresServer> pg_;
};

TEST_F(Descriptors, ARecordSetThroughTheArdBindsTheServersBuffers) {
  if (!open_postgres()) GTEST_SKIP();
  const uint32_t ard = slot(SQL_ATTR_APP_ROW_DESC);
  // psqlODBC has no SQLSetDescRec: its answer comes back as it stands.
  EXPECT_EQ(sql_set_desc_rec(link_, ard, 1, SQL_C_LONG, 0, 4, 0, 0, 1, 2, 2), SQL_ERROR);
  EXPECT_EQ(state(ard), "IM001");
  // The record set up field by field; the client's pointers are only flags.
  ASSERT_EQ(sql_set_desc_field_smallint(link_, ard, 1, SQL_DESC_CONCISE_TYPE, SQL_C_LONG, 0), SQL_SUCCESS);
  ASSERT_EQ(sql_set_desc_field_integer(link_, ard, 1, SQL_DESC_OCTET_LENGTH, 4, 0), SQL_SUCCESS);
  ASSERT_EQ(sql_set_desc_field_integer(link_, ard, 1, SQL_DESC_OCTET_LENGTH_PTR, 2, 0), SQL_SUCCESS);
  ASSERT_EQ(sql_set_desc_field_integer(link_, ard, 1, SQL_DESC_INDICATOR_PTR, 3, 0), SQL_SUCCESS);
  ASSERT_EQ(sql_set_desc_field_integer(link_, ard, 1, SQL_DESC_DATA_PTR, 1, 0), SQL_SUCCESS);
  EXPECT_EQ(integer_field(ard, 0, SQL_DESC_COUNT), 1);
  ASSERT_EQ(sql_exec_direct(link_, stmt_, RPC_NTS, "SELECT 42"), SQL_SUCCESS);
  ASSERT_EQ(sql_fetch(link_, stmt_), SQL_SUCCESS);
  int32_t value = 0, length = 0, indicator = 0;
  int32_t bytes = 4, length_bytes = 4, indicator_bytes = 4;
  ASSERT_EQ(fetch_bound_col_integer(link_, stmt_, 1, &bytes, &value, &length_bytes, &length,
                                    &indicator_bytes, &indicator),
            SQL_SUCCESS);
  EXPECT_EQ(value, 42);
  // Apart from the lengths, the indicator of a value that is there is 0.
  EXPECT_EQ(length, 4);
  EXPECT_EQ(indicator, 0);
  // A pointer field reads back as a token, never the server's address.
  EXPECT_EQ(integer_field(ard, 1, SQL_DESC_DATA_PTR), 1);
  EXPECT_EQ(integer_field(ard, 1, SQL_DESC_INDICATOR_PTR), 1);
  uint32_t word = 77;
  int32_t string_length = 0;
  EXPECT_EQ(sql_get_desc_field(link_, ard, 1, SQL_DESC_OCTET_LENGTH_PTR, &word, 0, &string_length),
            SQL_SUCCESS);
  EXPECT_EQ(word, 1u);
  // The data pointer cleared reads back as none.
  EXPECT_EQ(sql_set_desc_field_integer(link_, ard, 1, SQL_DESC_DATA_PTR, 0, 0), SQL_SUCCESS);
  EXPECT_EQ(integer_field(ard, 1, SQL_DESC_DATA_PTR), 0);
}

TEST_F(Descriptors, RefusalsComeBeforeTheDriver) {
  if (!open_postgres()) GTEST_SKIP();
  const uint32_t ard = slot(SQL_ATTR_APP_ROW_DESC);
  const uint32_t apd = slot(SQL_ATTR_APP_PARAM_DESC);
  const uint32_t ipd = slot(SQL_ATTR_IMP_PARAM_DESC);
  const uint32_t ird = slot(SQL_ATTR_IMP_ROW_DESC);
  struct Case {
    const char* what;
    std::function<int16_t()> call;
    uint32_t desc;
    int16_t result;
    const char* state;
  };
  char text[4] = {'a', 'b', 'c', 'd'};
  const std::vector<Case> cases = {
      {"a record of the IRD", [&] { return sql_set_desc_rec(link_, ird, 1, SQL_C_LONG, 0, 4, 0, 0, 1, 0, 0); }, ird, SQL_ERROR, "07009"},
      {"record 0 of the APD", [&] { return sql_set_desc_rec(link_, apd, 0, SQL_C_LONG, 0, 4, 0, 0, 1, 0, 0); }, apd, SQL_ERROR, "07009"},
      {"record 0 of the IPD", [&] { return sql_set_desc_rec(link_, ipd, 0, SQL_C_LONG, 0, 4, 0, 0, 0, 0, 0); }, ipd, SQL_ERROR, "07009"},
      {"a negative record", [&] { return sql_set_desc_rec(link_, ard, -1, SQL_C_LONG, 0, 4, 0, 0, 1, 0, 0); }, ard, SQL_ERROR, "07009"},
      {"an unsized type", [&] { return sql_set_desc_rec(link_, ard, 1, 1234, 0, 4, 0, 0, 1, 0, 0); }, ard, SQL_ERROR, "HY000"},
      {"a negative count", [&] { return sql_set_desc_field_smallint(link_, ard, 0, SQL_DESC_COUNT, -1, 0); }, ard, SQL_ERROR, "07009"},
      {"a field the integer form does not take", [&] { return sql_set_desc_field_integer(link_, ard, 1, SQL_DESC_NAME, 5, 0); }, ard, SQL_ERROR, "HY000"},
      {"a pointer field as a small value", [&] { return sql_set_desc_field_smallint(link_, ard, 1, SQL_DESC_DATA_PTR, 64, 0); }, ard, SQL_ERROR, "HY091"},
      {"a pointer field as bytes", [&] { return sql_set_desc_field_strbin(link_, ard, 1, SQL_DESC_INDICATOR_PTR, 4, text, 4); }, ard, SQL_ERROR, "HY091"},
      {"more bytes named than sent", [&] { return sql_set_desc_field_strbin(link_, ipd, 1, SQL_DESC_NAME, 4, text, 4096); }, ipd, SQL_ERROR, "HY090"},
      {"a negative record read", [&] {
         int32_t room = 0; int16_t sl = 0, t = 0, st = 0, p = 0, sc = 0, n = 0; int32_t len = 0;
         return sql_get_desc_rec(link_, ird, -1, &room, nullptr, 0, &sl, &t, &st, &len, &p, &sc, &n); }, ird, SQL_ERROR, "07009"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_EQ(state(c.desc), c.state) << c.what;
  }
  // The integer form of the array size and binding layout changes nothing:
  // they follow the statement's attributes.
  EXPECT_EQ(sql_set_desc_field_integer(link_, ard, 0, SQL_DESC_ARRAY_SIZE, 10, 0), SQL_SUCCESS);
  EXPECT_EQ(integer_field(ard, 0, SQL_DESC_ARRAY_SIZE), 1);
  int32_t size = 0;
  EXPECT_EQ(sql_get_stmt_attr_integer(link_, stmt_, SQL_ATTR_ROW_ARRAY_SIZE, &size), SQL_SUCCESS);
  EXPECT_EQ(size, 1);
  // A wide field read in a small form fits the server's word, not the client's.
  int16_t small = 0;
  EXPECT_EQ(sql_get_desc_field_smallint(link_, ard, 0, SQL_DESC_ARRAY_SIZE, &small, 2), SQL_SUCCESS);
  EXPECT_EQ(small, 1);
  EXPECT_EQ(sql_set_desc_rec(link_, stmt_, 1, SQL_C_LONG, 0, 4, 0, 0, 1, 0, 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(sql_copy_desc(link_, ard, stmt_), SQL_INVALID_HANDLE);
}

TEST_F(Descriptors, CountsNamesAndCopies) {
  if (!open_postgres()) GTEST_SKIP();
  const uint32_t desc = slot(SQL_ATTR_APP_ROW_DESC);
  // The count grows and cuts the server's records with the driver's.
  EXPECT_EQ(sql_set_desc_field_smallint(link_, desc, 0, SQL_DESC_COUNT, 5, 0), SQL_SUCCESS);
  EXPECT_EQ(integer_field(desc, 0, SQL_DESC_COUNT), 5);
  EXPECT_EQ(sql_set_desc_field_integer(link_, desc, 5, SQL_DESC_INDICATOR_PTR, 1, 0), SQL_SUCCESS);
  EXPECT_EQ(sql_set_desc_field_smallint(link_, desc, 0, SQL_DESC_COUNT, 2, 0), SQL_SUCCESS);
  EXPECT_EQ(integer_field(desc, 0, SQL_DESC_COUNT), 2);
  EXPECT_EQ(sql_set_desc_field_smallint(link_, desc, 0, SQL_DESC_COUNT, 0, 0), SQL_SUCCESS);
  EXPECT_EQ(integer_field(desc, 0, SQL_DESC_COUNT), 0);
  // Copying never happens; only an ODBC 2 environment is told why.
  const uint32_t source = slot(SQL_ATTR_IMP_ROW_DESC);
  EXPECT_EQ(sql_copy_desc(link_, source, desc), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_DESC, source, 1).result, SQL_NO_DATA);

  // A column's name read as a field and as a record.
  ASSERT_EQ(sql_exec_direct(link_, stmt_, RPC_NTS, "SELECT 1 AS abc"), SQL_SUCCESS);
  const uint32_t ird = slot(SQL_ATTR_IMP_ROW_DESC);
  char name[32] = {};
  int32_t room = sizeof name;
  int32_t string_length = 0;
  EXPECT_EQ(sql_get_desc_field_string(link_, ird, 1, SQL_DESC_NAME, &room, name, sizeof name, &string_length),
            SQL_SUCCESS);
  EXPECT_EQ(string_length, 3);
  EXPECT_EQ(room, 3);
  EXPECT_EQ(std::string(name, 3), "abc");
  char cut[3] = {};
  room = sizeof cut;
  EXPECT_EQ(sql_get_desc_field_string(link_, ird, 1, SQL_DESC_NAME, &room, cut, 100, &string_length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(string_length, 3);
  EXPECT_EQ(room, 3);
  EXPECT_EQ(std::string(cut, 2), "ab");
  // psqlODBC has no SQLGetDescRec: nothing of the name comes back.
  char rec_name[32] = {};
  room = sizeof rec_name;
  int16_t rec_length = 0, type = 0, sub = 0, precision = 0, scale = 0, nullable = 0;
  int32_t length = 0;
  EXPECT_EQ(sql_get_desc_rec(link_, ird, 1, &room, rec_name, sizeof rec_name, &rec_length, &type, &sub,
                             &length, &precision, &scale, &nullable),
            SQL_ERROR);
  EXPECT_EQ(room, 0);
}

TEST_F(Descriptors, ADefaultTypeIsSizedByTheDescribedTypeAndRefusedWithoutOne) {
  if (!open_postgres()) GTEST_SKIP();
  const uint32_t ard = slot(SQL_ATTR_APP_ROW_DESC);
  const uint32_t apd = slot(SQL_ATTR_APP_PARAM_DESC);
  const uint32_t ipd = slot(SQL_ATTR_IMP_PARAM_DESC);
  auto data_pointer = [&](uint32_t desc, int16_t rec) {
    EXPECT_EQ(sql_set_desc_field_smallint(link_, desc, rec, SQL_DESC_CONCISE_TYPE, SQL_C_DEFAULT, 0), SQL_SUCCESS);
    return sql_set_desc_field_integer(link_, desc, rec, SQL_DESC_DATA_PTR, 1, 0);
  };
  // Nothing described yet: no buffer can be sized, before the driver is asked.
  EXPECT_EQ(data_pointer(ard, 1), SQL_ERROR);
  EXPECT_EQ(state(ard), "HY003");
  EXPECT_EQ(sql_set_desc_rec(link_, ard, 1, SQL_C_DEFAULT, 0, 4, 0, 0, 1, 2, 2), SQL_ERROR);
  EXPECT_EQ(state(ard), "HY003");
  EXPECT_EQ(data_pointer(apd, 1), SQL_ERROR);
  EXPECT_EQ(state(apd), "HY003");
  // A parameter described through the IPD.
  ASSERT_EQ(sql_set_desc_field_smallint(link_, ipd, 1, SQL_DESC_CONCISE_TYPE, SQL_INTEGER, 0), SQL_SUCCESS);
  EXPECT_EQ(data_pointer(apd, 1), SQL_SUCCESS);
  EXPECT_EQ(small_field(apd, 1, SQL_DESC_CONCISE_TYPE), SQL_C_LONG);

  // Columns described by a result: the driver is given the default C type
  // of each, and the buffers hold what it writes. The records are set after
  // the execution, past the count it left: each raises the count.
  ASSERT_EQ(sql_exec_direct(link_, stmt_, RPC_NTS, "SELECT 1234567890123::int8, 'abcdef'::varchar(10), 77::int8"),
            SQL_SUCCESS);
  // A type set through SQL_DESC_TYPE sizes the buffer as the driver takes it
  // (as the concise type too), not by the one-byte character it replaced.
  ASSERT_EQ(sql_set_desc_field_smallint(link_, ard, 3, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR, 0), SQL_SUCCESS);
  ASSERT_EQ(sql_set_desc_field_integer(link_, ard, 3, SQL_DESC_OCTET_LENGTH, 1, 0), SQL_SUCCESS);
  ASSERT_EQ(sql_set_desc_field_smallint(link_, ard, 3, SQL_DESC_TYPE, SQL_C_SBIGINT, 0), SQL_SUCCESS);
  ASSERT_EQ(sql_set_desc_field_integer(link_, ard, 3, SQL_DESC_DATA_PTR, 1, 0), SQL_SUCCESS);
  ASSERT_EQ(sql_set_desc_field_integer(link_, ard, 1, SQL_DESC_OCTET_LENGTH_PTR, 1, 0), SQL_SUCCESS);
  ASSERT_EQ(data_pointer(ard, 1), SQL_SUCCESS);
  EXPECT_EQ(small_field(ard, 1, SQL_DESC_CONCISE_TYPE), SQL_C_SBIGINT);
  ASSERT_EQ(sql_set_desc_field_integer(link_, ard, 2, SQL_DESC_OCTET_LENGTH, 11, 0), SQL_SUCCESS);
  ASSERT_EQ(sql_set_desc_field_integer(link_, ard, 2, SQL_DESC_OCTET_LENGTH_PTR, 1, 0), SQL_SUCCESS);
  ASSERT_EQ(data_pointer(ard, 2), SQL_SUCCESS);
  EXPECT_EQ(small_field(ard, 2, SQL_DESC_CONCISE_TYPE), SQL_C_CHAR);
  ASSERT_EQ(sql_fetch(link_, stmt_), SQL_SUCCESS);
  int64_t big = 0;
  int32_t bytes = sizeof big, none = 0;
  ASSERT_EQ(fetch_bound_col(link_, stmt_, 1, &bytes, reinterpret_cast<char*>(&big), &none, nullptr, &none, nullptr),
            SQL_SUCCESS)
      << last_diag_rec(link_, SQL_HANDLE_STMT, stmt_).message;
  EXPECT_EQ(bytes, 8);
  EXPECT_EQ(big, 1234567890123);
  char text[16] = {};
  int32_t length = 0, length_bytes = 4;
  bytes = sizeof text;
  ASSERT_EQ(fetch_bound_col(link_, stmt_, 2, &bytes, text, &length_bytes, &length, &none, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(text, "abcdef");
  EXPECT_EQ(length, 6);
  bytes = sizeof big;
  ASSERT_EQ(fetch_bound_col(link_, stmt_, 3, &bytes, reinterpret_cast<char*>(&big), &none, nullptr, &none, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(big, 77);
}

TEST_F(Descriptors, CopyingOnAnOdbc2EnvironmentSaysTheDriverCannot) {
  if (!open_postgres()) GTEST_SKIP();
  uint32_t env = 0;
  ASSERT_EQ(sql_alloc_handle(link_, 3, SQL_HANDLE_ENV, 0, &env), SQL_SUCCESS);
  ASSERT_EQ(sql_set_env_attr(link_, env, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC2), SQL_SUCCESS);
  const uint32_t dbc = connected(link_, env, "DSN=pg;UID=postgres");
  const uint32_t stmt = statement(link_, dbc);
  uint32_t ard = 0, ird = 0;
  ASSERT_EQ(sql_get_stmt_attr_handle(link_, stmt, SQL_ATTR_APP_ROW_DESC, &ard), SQL_SUCCESS);
  ASSERT_EQ(sql_get_stmt_attr_handle(link_, stmt, SQL_ATTR_IMP_ROW_DESC, &ird), SQL_SUCCESS);
  EXPECT_EQ(sql_copy_desc(link_, ird, ard), SQL_ERROR);
  const Diag d = diag_rec(link_, SQL_HANDLE_DESC, ird, 1);
  EXPECT_EQ(d.state, "IM001");
  EXPECT_EQ(d.message, "[Tarnwick ODBC (Server)]Driver does not support this function");
}

// The engine's own driver, which has every descriptor function, behind the
// server: the server's data buffer follows every field that changes the
// size of a record's element.
class EngineRecordSizes : public SqliteSession {
 protected:
  void SetUp() override {
    SqliteSession::SetUp();
    if (IsSkipped()) return;
    engine_dsn_ = engine_source();
    open_statement(engine_dsn_);
    ASSERT_EQ(sql_get_stmt_attr_handle(link_, stmt_, SQL_ATTR_APP_ROW_DESC, &ard_), SQL_SUCCESS);
  }
  std::string engine_dsn_;
  uint32_t ard_ = 0;
};

TEST_F(EngineRecordSizes, ALargerOctetLengthAfterTheDataPointerGetsTheWholeValue) {
  ASSERT_EQ(sql_set_desc_field_smallint(link_, ard_, 1, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR, 0), SQL_SUCCESS);
  ASSERT_EQ(sql_set_desc_field_integer(link_, ard_, 1, SQL_DESC_OCTET_LENGTH, 4, 0), SQL_SUCCESS);
  ASSERT_EQ(sql_set_desc_field_integer(link_, ard_, 1, SQL_DESC_OCTET_LENGTH_PTR, 1, 0), SQL_SUCCESS);
  ASSERT_EQ(sql_set_desc_field_integer(link_, ard_, 1, SQL_DESC_DATA_PTR, 1, 0), SQL_SUCCESS);
  // No new data pointer follows: the server's buffer must grow on its own.
  ASSERT_EQ(sql_set_desc_field_integer(link_, ard_, 1, SQL_DESC_OCTET_LENGTH, 64, 0), SQL_SUCCESS);
  const std::string query = "SELECT full_name FROM demo.usermast";
  const std::vector<std::string> rows = direct_rows(engine_dsn_, query);
  ASSERT_FALSE(rows.empty());
  ASSERT_GT(rows[0].size(), 4u);
  ASSERT_EQ(exec(query), SQL_SUCCESS);
  ASSERT_EQ(sql_fetch(link_, stmt_), SQL_SUCCESS);
  char value[65] = {};
  int32_t bytes = 64, length = 0, length_bytes = 4, none = 0;
  ASSERT_EQ(fetch_bound_col(link_, stmt_, 1, &bytes, value, &length_bytes, &length, &none, nullptr), SQL_SUCCESS);
  const std::string& whole = rows[0];
  EXPECT_EQ(length, static_cast<int32_t>(whole.size()));
  EXPECT_EQ(std::string(value, strnlen(value, sizeof value)), whole);
}

TEST_F(EngineRecordSizes, ADateTimeTypeAndCodeSizeTheBufferByTheirConciseType) {
  struct Case {
    const char* how;
    std::function<void()> set;
  } cases[] = {
      {"record", [&] {
         ASSERT_EQ(sql_set_desc_rec(link_, ard_, 1, SQL_DATETIME, SQL_CODE_TIMESTAMP, 16, 0, 0, 1, 2, 2),
                   SQL_SUCCESS);
       }},
      {"fields", [&] {
         // Bound as a date first, then turned into a timestamp.
         ASSERT_EQ(sql_set_desc_field_smallint(link_, ard_, 1, SQL_DESC_CONCISE_TYPE, SQL_C_TYPE_DATE, 0),
                   SQL_SUCCESS);
         ASSERT_EQ(sql_set_desc_field_integer(link_, ard_, 1, SQL_DESC_DATA_PTR, 1, 0), SQL_SUCCESS);
         ASSERT_EQ(sql_set_desc_field_smallint(link_, ard_, 1, SQL_DESC_TYPE, SQL_DATETIME, 0), SQL_SUCCESS);
         ASSERT_EQ(sql_set_desc_field_smallint(link_, ard_, 1, SQL_DESC_DATETIME_INTERVAL_CODE,
                                               SQL_CODE_TIMESTAMP, 0),
                   SQL_SUCCESS);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    c.set();
    // The buffer holds one whole timestamp: its three arrays travel.
    int16_t years[1] = {}, parts[5] = {};
    int32_t fractions[1] = {}, indicators[1] = {};
    int32_t year_bytes = 2, part_bytes = 10, fraction_bytes = 4, none = 0, indicator_bytes = 0;
    EXPECT_EQ(fetch_bound_col_dt(link_, stmt_, 1, SQL_C_TYPE_TIMESTAMP, 0, &year_bytes, years, &part_bytes, parts,
                                 &fraction_bytes, fractions, &none, nullptr, &indicator_bytes, indicators),
              SQL_SUCCESS)
        << last_diag_rec(link_, SQL_HANDLE_STMT, stmt_).message;
    EXPECT_EQ(part_bytes, 10);
    ASSERT_EQ(sql_set_desc_field_smallint(link_, ard_, 0, SQL_DESC_COUNT, 0, 0), SQL_SUCCESS);
  }
}

}  // namespace
}  // namespace tw::bridge::server::testing
