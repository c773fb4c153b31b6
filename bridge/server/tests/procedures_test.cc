// The connection, statement and catalog procedures through a real daemon and
// the real driver manager: what a client reads through the bridge is what a
// direct connection reads, against SQLite's driver, a PostgreSQL server of
// the test's own through psqlODBC, and the engine's own driver over a sample
// Pelago installation; connection strings reach only the server's data
// sources; lengths a client sends are never trusted.
#include <cctype>
#include <filesystem>

#include "bridge/server/tests/odbc_session.h"
#include "bridge/server/tests/postgres_server.h"

namespace tw::bridge::server::testing {
namespace {

// Compares what a client reads through the bridge with what a direct ODBC connection reads, and
// checks the refusals by result and diagnostic record. open() starts the daemon, logs in and sets
// link_, dbc_ and stmt_, which the helpers share. A result set on stmt_ is read to its end by
// bridge_rows and closed before the statement is used again. same_answers creates the table items,
// so it has to run before the catalog comparisons that name it. The direct side opens the same
// data source from a child process.
class Procedures : public SqliteSession {
 protected:
  // It connects at once, so a test that needs other data sources must rewrite the ini files before
  // calling it.
  void open(const std::string& connection = "DSN=test") { open_statement(connection); }

  // Closing the cursor after the rows are copied leaves stmt_ ready for the next statement. A
  // failed statement is recorded, but the helper goes on and returns what it could read.
  std::vector<std::string> query(const std::string& sql) {
    EXPECT_TRUE(SQL_SUCCEEDED(exec(sql))) << sql;
    std::vector<std::string> rows = bridge_rows(link_, stmt_);
    sql_free_stmt(link_, stmt_, SQL_CLOSE);
    return rows;
  }

  // The rows of a catalog call, through the bridge and directly.
  void same_catalog(const std::string& dsn, const std::function<int16_t()>& bridged,
                    const std::function<SQLRETURN(SQLHSTMT)>& direct_call, const char* what) {
    ASSERT_TRUE(SQL_SUCCEEDED(bridged())) << what;
    const std::vector<std::string> through = bridge_rows(link_, stmt_);
    sql_free_stmt(link_, stmt_, SQL_CLOSE);
    // Two empty lists would compare as equal, so a catalog call that finds nothing has to fail
    // here by itself.
    EXPECT_FALSE(through.empty()) << what;
    EXPECT_EQ(through, direct(dsn, direct_call)) << what;
  }

  // The same statements through the bridge and directly, and their results.
  void same_answers(const std::string& dsn) {
    ASSERT_EQ(exec("CREATE TABLE items(id INTEGER PRIMARY KEY, name VARCHAR(20), price REAL, note VARCHAR(80))"),
              SQL_SUCCESS);
    ASSERT_EQ(exec("INSERT INTO items VALUES (1, 'bolt', 0.25, NULL), (2, 'nut', 0.1, 'brass'), "
                   "(3, 'washer', 2.5, 'a longer note than sixty-three bytes of room, cut here')"),
              SQL_SUCCESS);
    int32_t count = 0;
    EXPECT_EQ(sql_row_count(link_, stmt_, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 3);
    const std::string select = "SELECT id, name, price, note FROM items ORDER BY id";
    // The direct read comes first and must give three rows. A failed one gives a single row such
    // as "call failed", which would otherwise become the expected answer.
    const std::vector<std::string> direct_result = direct_rows(dsn, select);
    ASSERT_EQ(direct_result.size(), 3u);
    EXPECT_EQ(query(select), direct_result);
    // Prepared and executed.
    const std::string text = "SELECT name FROM items WHERE id > 1 ORDER BY id";
    // The first RPC_NTS is the size of the text on the wire, the last argument the length the
    // client claims for the statement. Both leave the length to the NUL here.
    EXPECT_EQ(sql_prepare(link_, stmt_, RPC_NTS, text.c_str(), RPC_NTS), SQL_SUCCESS);
    EXPECT_EQ(sql_execute(link_, stmt_), SQL_SUCCESS);
    EXPECT_EQ(bridge_rows(link_, stmt_), direct_rows(dsn, text));
    sql_free_stmt(link_, stmt_, SQL_CLOSE);
    // Described as the driver describes it.
    ASSERT_TRUE(SQL_SUCCEEDED(exec(select)));
    int16_t columns = 0;
    EXPECT_EQ(sql_num_result_cols(link_, stmt_, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 4);
    char name[32] = {};
    int32_t capacity = sizeof name;
    int16_t name_length = 0, type = 0, digits = 0, nullable = 0;
    int32_t size = 0;
    EXPECT_EQ(sql_describe_col(link_, stmt_, 2, &capacity, name, sizeof name, &name_length, &type,
                               &size, &digits, &nullable),
              SQL_SUCCESS);
    EXPECT_STREQ(name, "name");
    // The capacity comes back as the number of bytes returned, NUL included, while the name length
    // leaves the NUL out: "name" gives 5 and 4.
    EXPECT_EQ(capacity, 5);
    EXPECT_EQ(name_length, 4);
    // Get data cut to a small buffer: the driver's 01004 and the true length.
    ASSERT_EQ(sql_fetch(link_, stmt_), SQL_SUCCESS);
    // With the first fetch above, three fetches lead to the row with id 3, 'washer', as the select
    // is ordered by id.
    ASSERT_EQ(sql_fetch(link_, stmt_), SQL_SUCCESS);
    ASSERT_EQ(sql_fetch(link_, stmt_), SQL_SUCCESS);
    char small[4] = {};
    capacity = sizeof small;
    int32_t indicator = 0;
    // "washer" does not fit into 4 bytes: "was" and a NUL come back, the capacity says 4 bytes
    // were returned, and the indicator still gives the full length of 6.
    EXPECT_EQ(sql_get_data(link_, stmt_, 2, SQL_C_CHAR, &capacity, small, sizeof small, &indicator),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(small, "was");
    EXPECT_EQ(capacity, 4);
    EXPECT_EQ(indicator, 6);
    EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1).state, "01004");
    int32_t number = 0;
    capacity = 4;
    // The claimed length of 1000 has no effect on a type of fixed size: the 4 bytes of the integer
    // are returned, which is also the room offered.
    EXPECT_EQ(sql_get_data(link_, stmt_, 1, SQL_C_LONG, &capacity, reinterpret_cast<char*>(&number),
                           1000, &indicator),
              SQL_SUCCESS);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(capacity, 4);
    sql_free_stmt(link_, stmt_, SQL_CLOSE);
  }

};

TEST_F(Procedures, SqliteAnswersAsADirectConnectionDoes) {
  open();
  // This creates the table items that the catalog calls below ask about.
  same_answers("test");
  // A size of 0 with a null pointer stands for an argument that is not given, matching the null
  // pointers of the direct call.
  same_catalog("test",
               [&] { return sql_tables(link_, stmt_, 0, nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0, nullptr, 0); },
               [](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
               "tables");
  // For a name that is given, RPC_NTS is the size on the wire and SQL_NTS the length meant for the
  // driver; the direct call has only the second.
  same_catalog("test",
               [&] { return sql_columns(link_, stmt_, 0, nullptr, 0, 0, nullptr, 0, RPC_NTS, "items", SQL_NTS, 0, nullptr, 0); },
               [](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"items", SQL_NTS, nullptr, 0); },
               "columns");
  same_catalog("test",
               [&] { return sql_primary_keys(link_, stmt_, 0, nullptr, 0, 0, nullptr, 0, RPC_NTS, "items", SQL_NTS); },
               [](SQLHSTMT s) { return SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"items", SQL_NTS); },
               "primary keys");
  same_catalog("test",
               [&] { return sql_statistics(link_, stmt_, 0, nullptr, 0, 0, nullptr, 0, RPC_NTS, "items", SQL_NTS, SQL_INDEX_ALL, SQL_QUICK); },
               [](SQLHSTMT s) { return SQLStatistics(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"items", SQL_NTS, SQL_INDEX_ALL, SQL_QUICK); },
               "statistics");
  same_catalog("test",
               [&] { return sql_special_columns(link_, stmt_, SQL_BEST_ROWID, 0, nullptr, 0, 0, nullptr, 0, RPC_NTS, "items", SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE); },
               [](SQLHSTMT s) { return SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, (SQLCHAR*)"items", SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE); },
               "special columns");
  same_catalog("test", [&] { return sql_get_type_info(link_, stmt_, SQL_ALL_TYPES); },
               [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_ALL_TYPES); }, "type info");
  // SQLite's driver disconnects only once its statements are gone.
  EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_STMT, stmt_), SQL_SUCCESS);
  // The connection is ended here, after its statement was freed, rather than left to the end of
  // the session.
  EXPECT_EQ(sql_disconnect(link_, dbc_), SQL_SUCCESS);
}

TEST_F(Procedures, TheConnectionStringNamesADataSourceOfTheServerOnly) {
  start_daemon();
  link_ = open_link();
  ASSERT_NE(link_, nullptr);
  const uint32_t env = environment(link_);
  struct Case {
    std::string text;
    std::string key;  // the key the diagnostic names
  } refused[] = {
      {"DRIVER={SQLite3};Database=" + dir_.file("made.db"), "DRIVER"},
      {"FILEDSN=" + dir_.file("test.dsn"), "FILEDSN"},
      {"DSN=test;SAVEFILE=" + dir_.file("saved.dsn"), "SAVEFILE"},
      {"DSN=test;RDIDriver1=" + dir_.file("evil.so"), "RDIDriver1"},
      {"DSN=test;RDITarget1=pelago_path=/", "RDITarget1"},
      {"DSN=test;schema_path=/tmp", "schema_path"},
      {"DSN=test;replication_file=" + dir_.file("r.log"), "replication_file"},
      {"DSN=test;Database=" + dir_.file("other.db"), "Database"},
      {"DSN=test; driver =/lib/evil.so", "driver"},
      {"DSN=test;x={;DRIVER=/lib/evil.so}", "x"},
  };
  // Each string gets a fresh connection handle, so the first diagnostic record belongs to that
  // string alone. Most start from a valid DSN=test, which shows that a good data source does not
  // make up for a forbidden key.
  for (const Case& c : refused) {
    uint32_t dbc = 0;
    ASSERT_EQ(sql_alloc_handle(link_, 3, SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    EXPECT_EQ(driver_connect(link_, dbc, c.text), SQL_ERROR) << c.text;
    const Diag d = diag_rec(link_, SQL_HANDLE_DBC, dbc, 1);
    EXPECT_EQ(d.state, "HY000") << c.text;
    std::string key = c.key;
    // The diagnostic gives the key in capitals and without the blanks around it: " driver " is
    // reported as DRIVER. In the last case the braces make ";DRIVER=..." part of a value, so the
    // key reported is X.
    for (char& k : key) k = static_cast<char>(std::toupper(static_cast<unsigned char>(k)));
    EXPECT_EQ(d.message, "[Tarnwick ODBC (Server)]General error: the connection string key \"" +
                             key + "\" is not allowed; a client may name a data source of the "
                                   "server only")
        << c.text;
    // The refused connect left nothing to disconnect, so the handle can be freed directly.
    EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  }
  // These are files that the refused strings name; one of them existing would mean that the string
  // had been acted on before the refusal.
  for (const char* made : {"made.db", "saved.dsn", "r.log"}) {
    EXPECT_FALSE(std::filesystem::exists(dir_.file(made))) << made;
  }
  // No data source named: IM002 before any driver is asked.
  uint32_t dbc = 0;
  ASSERT_EQ(sql_alloc_handle(link_, 3, SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  EXPECT_EQ(driver_connect(link_, dbc, "UID=x"), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_DBC, dbc, 1).state, "IM002");
  // The allowed keys, scrambled as the client sends them; the completed
  // string comes back as its length in 'x' bytes.
  std::string plain = "DSN=test;UID=someone;PWD={pass;word}";
  // The semicolon inside the braces belongs to the password, so the string has three keys, not
  // four. Its 36 characters need a buffer of 73 bytes.
  std::vector<char> scrambled(2 * plain.size() + 1, '\0');
  std::memcpy(scrambled.data(), plain.data(), plain.size());
  faze(scrambled.data(), scrambled.size(), VAB_FAZE_SCRAMBLE);
  int32_t out_length = 0;
  // The scrambled bytes follow a leading "xx", which the strings sent in plain text above do not
  // have. The handle is the one whose connect has just failed, so a refusal does not spoil it.
  EXPECT_EQ(driver_connect(link_, dbc, "xx" + std::string(scrambled.data()), &out_length), SQL_SUCCESS);
  EXPECT_GT(out_length, 0);
  char out[256];
  int32_t capacity = sizeof out;
  EXPECT_EQ(sql_disconnect(link_, dbc), SQL_SUCCESS);
  EXPECT_EQ(sql_driver_connect(link_, dbc, RPC_NTS, "DSN=test", &capacity, out, sizeof out, 0), SQL_SUCCESS);
  // The capacity counts the closing NUL, so one less is compared. The text must be nothing but
  // 'x', which tells the client the length of the completed string and none of its content.
  EXPECT_EQ(std::string(out, static_cast<size_t>(capacity - 1)), std::string(static_cast<size_t>(capacity - 1), 'x'));
  // Attributes that load a library, open a file or carry a pointer are refused.
  EXPECT_EQ(sql_set_connect_attr_long(link_, dbc, SQL_ATTR_TRACE, SQL_OPT_TRACE_ON, 0), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_DBC, dbc, 1).state, "HY092");
  EXPECT_EQ(sql_set_connect_attr_strbin(link_, dbc, SQL_ATTR_TRACEFILE, RPC_NTS, dir_.file("trace").c_str(), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(sql_set_connect_attr_strbin(link_, dbc, SQL_ATTR_TRANSLATE_LIB, RPC_NTS, "/lib/evil.so", SQL_NTS), SQL_ERROR);
  // The current catalog is a text, so a number sent for it would be taken as an address inside the
  // server. Both the pointer form and the integer form must refuse it.
  EXPECT_EQ(sql_set_connect_attr_ptr(link_, dbc, SQL_ATTR_CURRENT_CATALOG, 0x1000, 0), SQL_ERROR);
  EXPECT_EQ(sql_set_connect_attr_long(link_, dbc, SQL_ATTR_CURRENT_CATALOG, 0x1000, 0), SQL_ERROR);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("trace")));
  // The quiet mode stays none whatever the client sets.
  EXPECT_TRUE(SQL_SUCCEEDED(sql_set_connect_attr_ptr(link_, dbc, SQL_ATTR_QUIET_MODE, 0x1234, 0)));
  // Starting from 7 shows that the 0 was really written by the call.
  uint32_t token = 7;
  EXPECT_EQ(sql_get_connect_attr_handle(link_, dbc, SQL_ATTR_QUIET_MODE, &token), SQL_SUCCESS);
  EXPECT_EQ(token, 0u);
  int32_t value = -1;
  EXPECT_EQ(sql_get_connect_attr_integer(link_, dbc, SQL_ATTR_AUTOCOMMIT, &value), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_AUTOCOMMIT_ON);
  // An environment attribute of the driver manager that takes a text is not served.
  EXPECT_EQ(sql_set_env_attr(link_, env, SQL_ATTR_UNIXODBC_ENVATTR, 0x1000), SQL_ERROR);
}

// Sends lengths that disagree with the bytes sent or the room offered, and checks that the smaller
// of the two decides, for statement texts, output buffers and catalog names.
TEST_F(Procedures, LengthsAClientSendsAreNeverTrusted) {
  open();
  ASSERT_EQ(exec("CREATE TABLE t(x VARCHAR(10))"), SQL_SUCCESS);
  // A prepare length over the text is cut at the bytes received; one under
  // it is honoured.
  EXPECT_EQ(sql_prepare(link_, stmt_, RPC_NTS, "INSERT INTO t VALUES ('a')", 5000), SQL_SUCCESS);
  EXPECT_EQ(sql_execute(link_, stmt_), SQL_SUCCESS);
  // The first 15 characters are exactly "SELECT x FROM t", so the DROP behind them is not
  // prepared; the table is still there for the queries below.
  EXPECT_EQ(sql_prepare(link_, stmt_, RPC_NTS, "SELECT x FROM t; DROP TABLE t", 15), SQL_SUCCESS);
  EXPECT_EQ(sql_execute(link_, stmt_), SQL_SUCCESS);
  EXPECT_EQ(bridge_rows(link_, stmt_), std::vector<std::string>{"a"});
  sql_free_stmt(link_, stmt_, SQL_CLOSE);
  // Buffer lengths over the capacity sent: nothing is written past the room.
  char info[6];
  // The array has 6 bytes but only 4 are offered, while the call claims 1000. The '#' in info[4]
  // shows whether anything went past the room.
  std::memset(info, '#', sizeof info);
  int32_t capacity = 4;
  int16_t length = 0;
  EXPECT_TRUE(SQL_SUCCEEDED(sql_get_info_string(link_, dbc_, SQL_DBMS_NAME, &capacity, info, 1000, &length)));
  EXPECT_EQ(capacity, 4);
  EXPECT_EQ(std::string(info, 4), std::string("SQL\0", 4));  // "SQLite" cut to the room
  EXPECT_EQ(info[4], '#');
  ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT x FROM t")));
  ASSERT_EQ(sql_fetch(link_, stmt_), SQL_SUCCESS);
  // A fixed-size type into a room smaller than its size: the room only.
  char tiny[2];
  capacity = sizeof tiny;
  int32_t indicator = 0;
  // The value 'a' is no timestamp, so the driver may refuse the conversion. Either outcome is
  // accepted, as long as a failed call returns no bytes and a successful one at most the 2
  // offered, although the type takes 16.
  EXPECT_TRUE(SQL_SUCCEEDED(sql_get_data(link_, stmt_, 1, SQL_C_TYPE_TIMESTAMP, &capacity, tiny, 1000, &indicator)) ||
              capacity == 0);
  EXPECT_LE(capacity, 2);
  sql_free_stmt(link_, stmt_, SQL_CLOSE);
  // Catalog names are read up to the bytes received, whatever length is claimed.
  EXPECT_EQ(sql_tables(link_, stmt_, 0, nullptr, 0, 0, nullptr, 0, 1, "t", 900, 0, nullptr, 0), SQL_SUCCESS);
  // The claimed 900 must shrink to the single byte sent. The name is then "t" and matches the one
  // table; anything read behind it would match none.
  EXPECT_EQ(bridge_rows(link_, stmt_).size(), 1u);
  sql_free_stmt(link_, stmt_, SQL_CLOSE);
  // The tables of SQLGetFunctions come whole; a form asked with another's id is refused.
  int16_t all[100] = {};
  EXPECT_EQ(sql_get_functions_all(link_, dbc_, SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);
  EXPECT_EQ(all[SQL_API_SQLEXECDIRECT], SQL_TRUE);
  int16_t bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  EXPECT_EQ(sql_get_functions_odbc3_all(link_, dbc_, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
  // The bitmap holds one bit for each function, 16 to an element. SQLFetchScroll has the id 1021,
  // which is bit 13 of element 63.
  EXPECT_TRUE(SQL_FUNC_EXISTS(reinterpret_cast<SQLUSMALLINT*>(bitmap), SQL_API_SQLFETCHSCROLL));
  // This form returns 100 elements, but the id asks for the larger ODBC 3 bitmap, so answering it
  // would not fit the caller's array.
  EXPECT_EQ(sql_get_functions_all(link_, dbc_, SQL_API_ODBC3_ALL_FUNCTIONS, all), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_DBC, dbc_, 1).state, "HY095");
  int16_t one = 0;
  // The single form has room for one value, and this id stands for a whole table. The next call
  // shows that the same form works with the id of one function.
  EXPECT_EQ(sql_get_function(link_, dbc_, SQL_API_ALL_FUNCTIONS, &one), SQL_ERROR);
  EXPECT_EQ(sql_get_function(link_, dbc_, SQL_API_SQLFETCH, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_TRUE);
}

TEST_F(Procedures, StatementCallsAndTheirChecks) {
  open();
  // A text sent with its NUL is executed without it.
  const char text[] = "SELECT 1";
  ASSERT_EQ(sql_exec_direct(link_, stmt_, sizeof text, text), SQL_SUCCESS);
  EXPECT_EQ(bridge_rows(link_, stmt_), std::vector<std::string>{"1"});
  // A single SELECT has one result set, so there is no further one to move to.
  EXPECT_EQ(sql_more_results(link_, stmt_), SQL_NO_DATA);
  sql_free_stmt(link_, stmt_, SQL_CLOSE);
  EXPECT_EQ(sql_exec_direct(link_, stmt_, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1).state, "HY009");
  // The server's own checks, each with its diagnostic and component.
  ASSERT_EQ(exec("SELECT 1 UNION SELECT 2"), SQL_SUCCESS);
  // ODBC's lock types are 0 to 2, so 3 is out of range. This check answers in the client's name,
  // while the bad operation below answers in the server's with the same words.
  EXPECT_EQ(sql_setpos(link_, stmt_, 1, SQL_POSITION, 3), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1).message, "[Tarnwick ODBC (Client)]Option type out of range");
  EXPECT_EQ(sql_setpos(link_, stmt_, 1, 5, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1).message, "[Tarnwick ODBC (Server)]Option type out of range");
  // Row 0 means the whole rowset, which a cursor cannot be positioned on.
  EXPECT_EQ(sql_setpos(link_, stmt_, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1).state, "HY109");
  int16_t statuses[5] = {};
  // The room is counted in bytes: five 16-bit statuses make 10. The rowset here is one row and
  // needs 2, so the first fetch is refused for the mismatch and the later one with 2 succeeds.
  int32_t status_room = 10;
  int32_t rows = 0;
  EXPECT_EQ(sql_extended_fetch(link_, stmt_, SQL_FETCH_NEXT, 0, &rows, &status_room, statuses), SQL_ERROR);
  const Diag mismatch = diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1);
  EXPECT_EQ(mismatch.native, 19);
  // 7 is not one of the fetch directions the server accepts, and the refusal has a state of its
  // own.
  EXPECT_EQ(sql_extended_fetch(link_, stmt_, 7, 0, &rows, &status_room, statuses), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1).state, "HY106");
  status_room = 2;
  EXPECT_EQ(sql_extended_fetch(link_, stmt_, SQL_FETCH_NEXT, 0, &rows, &status_room, statuses), SQL_SUCCESS);
  // The result has two rows, but the rowset size was left at one, so one row and one status come
  // back.
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(status_room, 2);
  EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
  sql_free_stmt(link_, stmt_, SQL_CLOSE);
  // Cursor names, native SQL, parameters and column attributes.
  // SQLite's driver names cursors itself and takes no name: its refusal comes through.
  EXPECT_EQ(sql_set_cursor_name(link_, stmt_, RPC_NTS, "c1"), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1).state, "IM001");
  char name[32] = {};
  int32_t capacity = sizeof name;
  int16_t length = 0;
  // No name could be set, so this reads the one the driver made up. Its text is not known here;
  // only the lengths are checked against each other.
  EXPECT_EQ(sql_get_cursor_name(link_, stmt_, &capacity, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_GT(length, 0);
  EXPECT_EQ(capacity, length + 1);
  EXPECT_EQ(std::strlen(name), static_cast<size_t>(length));
  char native[64] = {};
  capacity = sizeof native;
  int32_t native_length = 0;
  EXPECT_EQ(sql_native_sql(link_, dbc_, RPC_NTS, "SELECT 2", &capacity, native, sizeof native, &native_length),
            SQL_SUCCESS);
  EXPECT_STREQ(native, "SELECT 2");
  // "SELECT 2" has 8 characters; the capacity of 9 adds the NUL.
  EXPECT_EQ(native_length, 8);
  EXPECT_EQ(capacity, 9);
  EXPECT_EQ(sql_prepare(link_, stmt_, RPC_NTS, "SELECT ? AS answer", RPC_NTS), SQL_SUCCESS);
  int16_t parameters = 0;
  // The markers are counted from the prepared text; nothing has been bound or executed.
  EXPECT_EQ(sql_num_params(link_, stmt_, &parameters), SQL_SUCCESS);
  EXPECT_EQ(parameters, 1);
  char label[32] = {};
  capacity = sizeof label;
  int32_t numeric = 0;
  // The label is read from a statement that is prepared but not executed. "answer" and its NUL
  // make the 7 bytes returned.
  EXPECT_EQ(sql_col_attribute(link_, stmt_, 1, SQL_DESC_NAME, &capacity, label, sizeof label, &length, &numeric),
            SQL_SUCCESS);
  EXPECT_STREQ(label, "answer");
  EXPECT_EQ(capacity, 7);
  // Pointer attributes: a token, never an address; not readable as numbers.
  uint32_t token = 7;
  EXPECT_EQ(sql_get_stmt_attr_handle(link_, stmt_, SQL_ATTR_ROW_STATUS_PTR, &token), SQL_SUCCESS);
  EXPECT_EQ(token, 0u);
  int32_t value = 0;
  EXPECT_EQ(sql_get_stmt_attr_integer(link_, stmt_, SQL_ATTR_ROW_STATUS_PTR, &value), SQL_ERROR);
  // An attribute that really is a number can be read with the same call, so the refusal above is
  // due to the attribute.
  EXPECT_EQ(sql_get_stmt_attr_integer(link_, stmt_, SQL_ATTR_MAX_ROWS, &value), SQL_SUCCESS);
  // The ODBC 2 connect is refused without a word; the client's settings are kept.
  EXPECT_EQ(sql_connect(link_, dbc_, RPC_NTS, "test", RPC_NTS, "u", RPC_NTS, "p"), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_DBC, dbc_, 1).result, SQL_NO_DATA);
  EXPECT_EQ(set_config_param(link_, dbc_, 1, 50, 0, nullptr), SQL_SUCCESS);
  // SQL_DROP ends the statement's handle.
  EXPECT_EQ(sql_free_stmt(link_, stmt_, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(sql_free_stmt(link_, stmt_, SQL_DROP), SQL_SUCCESS);
  // After SQL_DROP the token no longer names a statement, whereas SQL_UNBIND before it left the
  // handle in place.
  EXPECT_EQ(sql_fetch(link_, stmt_), SQL_INVALID_HANDLE);
}

TEST_F(Procedures, PostgresAnswersAsADirectConnectionDoes) {
  const char* driver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";
  if (access(driver, R_OK) != 0) GTEST_SKIP() << "psqlODBC is not installed";
  // The server runs as the session's account, which SetUp made the owner of the folder, so initdb
  // can create its data there.
  PostgresServer pg(dir_.path().string(), uid_, gid_);
  if (!pg.running()) {
    std::printf("skipped: %s\n", pg.why().c_str());
    GTEST_SKIP() << pg.why();
  }
  // Both files replace those from SetUp, so [test] is gone and [pg] is the one data source. They
  // must be complete before open() connects; the port is known only once PostgreSQL runs.
  write_file(dir_.file("odbcinst.ini"), std::string("[SQLite3]\nDriver=") + kSqliteDriver +
                                            "\n[PostgreSQL]\nDriver=" + driver + "\n");
  write_file(dir_.file("odbc.ini"),
             "[pg]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(pg.port()) +
                 "\nDatabase=postgres\nSSLmode=disable\n");
  open("DSN=pg;UID=postgres");
  // The text contains '=', so the direct connection uses it as it stands instead of putting "DSN="
  // in front.
  const std::string dsn = "DSN=pg;UID=postgres";
  same_answers(dsn);
  // Naming the schema keeps PostgreSQL's many system tables out of both lists.
  same_catalog(dsn,
               [&] { return sql_tables(link_, stmt_, 0, nullptr, 0, RPC_NTS, "public", SQL_NTS, 0, nullptr, 0, 0, nullptr, 0); },
               [](SQLHSTMT s) { return SQLTables(s, nullptr, 0, (SQLCHAR*)"public", SQL_NTS, nullptr, 0, nullptr, 0); },
               "tables");
  same_catalog(dsn,
               [&] { return sql_columns(link_, stmt_, 0, nullptr, 0, RPC_NTS, "public", SQL_NTS, RPC_NTS, "items", SQL_NTS, 0, nullptr, 0); },
               [](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, (SQLCHAR*)"public", SQL_NTS, (SQLCHAR*)"items", SQL_NTS, nullptr, 0); },
               "columns");
  same_catalog(dsn,
               [&] { return sql_primary_keys(link_, stmt_, 0, nullptr, 0, RPC_NTS, "public", SQL_NTS, RPC_NTS, "items", SQL_NTS); },
               [](SQLHSTMT s) { return SQLPrimaryKeys(s, nullptr, 0, (SQLCHAR*)"public", SQL_NTS, (SQLCHAR*)"items", SQL_NTS); },
               "primary keys");
  same_catalog(dsn, [&] { return sql_get_type_info(link_, stmt_, SQL_VARCHAR); },
               [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_VARCHAR); }, "type info");
  // psqlODBC makes explicit descriptors: one set as a statement's ARD, freed,
  // gives the statement its own back.
  uint32_t desc = 0;
  ASSERT_EQ(sql_alloc_handle(link_, 3, SQL_HANDLE_DESC, dbc_, &desc), SQL_SUCCESS);
  uint32_t own = 0, ard = 0;
  // The token of the statement's own descriptor is kept before it is replaced, as it is what the
  // last comparison needs.
  EXPECT_EQ(sql_get_stmt_attr_handle(link_, stmt_, SQL_ATTR_APP_ROW_DESC, &own), SQL_SUCCESS);
  EXPECT_EQ(sql_set_stmt_attr_handle(link_, stmt_, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_SUCCESS);
  EXPECT_EQ(sql_get_stmt_attr_handle(link_, stmt_, SQL_ATTR_APP_ROW_DESC, &ard), SQL_SUCCESS);
  // The attribute must return the same token that the allocation gave out, so the client can
  // recognise its descriptor.
  EXPECT_EQ(ard, desc);
  EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(sql_get_stmt_attr_handle(link_, stmt_, SQL_ATTR_APP_ROW_DESC, &ard), SQL_SUCCESS);
  EXPECT_EQ(ard, own);
  // A cursor name set and read back.
  EXPECT_EQ(sql_set_cursor_name(link_, stmt_, RPC_NTS, "c1"), SQL_SUCCESS);
  char name[16] = {};
  int32_t capacity = sizeof name;
  int16_t length = 0;
  EXPECT_EQ(sql_get_cursor_name(link_, stmt_, &capacity, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "c1");
  EXPECT_EQ(capacity, 3);
  EXPECT_EQ(length, 2);
  // A transaction ended through the bridge.
  EXPECT_EQ(sql_set_connect_attr_long(link_, dbc_, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
  // With autocommit off the deletion stays open until the rollback. The count is then read over a
  // separate connection and must still be the 3 rows that same_answers inserted.
  EXPECT_EQ(exec("DELETE FROM items"), SQL_SUCCESS);
  EXPECT_EQ(sql_end_tran(link_, SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(direct_rows(dsn, "SELECT COUNT(*) FROM items"), std::vector<std::string>{"3"});
  // ODBC ends transactions on an environment or a connection, so a statement handle is refused.
  EXPECT_EQ(sql_end_tran(link_, SQL_HANDLE_STMT, stmt_, SQL_ROLLBACK), SQL_ERROR);
  EXPECT_EQ(sql_disconnect(link_, dbc_), SQL_SUCCESS);
  // The disconnect took the statement along.
  EXPECT_EQ(sql_fetch(link_, stmt_), SQL_INVALID_HANDLE);
  EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
  // pg is destroyed when the test body ends, before TearDown runs, so the client and the daemon
  // are stopped here while PostgreSQL is still up. Clearing link_ keeps TearDown from closing the
  // same link again.
  close_client(link_);
  link_ = nullptr;
  server_->stop();
}

TEST_F(Procedures, TheEnginesOwnDataSourceServesAQuery) {
  // This writes the sample data and the odbc.ini entry, so it has to come before open() starts the
  // daemon and connects.
  const std::string dsn = engine_source();
  open(dsn);
  const std::vector<std::string> rows = query("SELECT * FROM demo.usermast");
  // An empty result on both sides would also compare as equal, so rows must have come through the
  // bridge first.
  EXPECT_FALSE(rows.empty());
  EXPECT_EQ(rows, direct_rows(dsn, "SELECT * FROM demo.usermast"));
}

}  // namespace
}  // namespace tw::bridge::server::testing
