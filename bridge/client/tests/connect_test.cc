// Connecting through the loaded driver to a real bridge server process on
// 127.0.0.1 whose implementations record what they receive: the set-up
// sequence, the target string and its braces, the replayed attributes, the
// refusals of the login, of a missing or dead port, a lost exchange, the
// diagnostics of both ends in one sequence, the local and remote SQLGetInfo
// answers, SQLEndTran, SQLBrowseConnect's steps, and the trace without
// passwords.
#include <algorithm>
#include <functional>
#include <sstream>

#include "bridge/client/tests/client_fixture.h"
#include "bridge/server/tests/server_fixture.h"

namespace tw::bridge::client::testing {
namespace {

using server::testing::Server;

// The fixture runs one real server process in the temporary folder. That server writes each call
// it receives as a line of calls.txt, and the tests compare those lines with what the loaded
// driver returns and with the driver's own records, which dbc_record and its like reach directly.
// A test therefore sees both ends of an exchange.
class ConnectTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The server's settings stand in the folder before the process starts there; its log goes to
    // the same folder.
    std::ofstream(dir_.file("twvabserver.ini")) << "{Settings}\nLogDir=" << dir_.path().string() << "\n";
    port_ = server::testing::free_port();
    // No server is ever started on this port, so the data source deadport fails at the connect
    // itself.
    dead_port_ = server::testing::free_port();
    server_.emplace(dir_.path(), std::vector<std::string>{"standalone", std::to_string(port_)});
    // The process starts on its own time. Going on before it listens would make a good data source
    // fail the way deadport does.
    ASSERT_TRUE(server::testing::wait_until([&] { return server::testing::reachable_at("127.0.0.1", port_); }))
        << server_->err();
    sections("");
  }
  void TearDown() override {
    // The processes are stopped before the base class tears down, the reverse of the order in
    // SetUp.
    servers_.clear();
    server_.reset();
    ClientTest::TearDown();
  }

  // The data sources of the tests, then the extra sections given.
  void sections(const std::string& extra, const std::string& logging = "0x3") {
    // Every call writes the whole set of sections again, so lone_session can add its own without
    // losing vab and the rest. The sections share the driver, the address and the logon user, and
    // differ in the one thing a test is about: a wrong LOGONAUTH, no PORT, a dead port, port 1433,
    // or a TARGETAUTH holding a semicolon. The extra text goes last and must open with its own
    // section header, or its keys would fall into inject.
    const std::string p = std::to_string(port_);
    const std::string base = "Driver=Tarnwick Vablink\nSERVER=127.0.0.1\nLOGONUSER=logon\n";
    write_ini("[vab]\n" + base + "PORT=" + p + "\nTARGETDSN=target\nLOGONAUTH=secret\n" +
                  "[warn]\n" + base + "PORT=" + p + "\nTARGETDSN=warn\nLOGONAUTH=secret\n" +
                  "[refuse]\n" + base + "PORT=" + p + "\nTARGETDSN=refuse\nLOGONAUTH=secret\n" +
                  "[badlogon]\n" + base + "PORT=" + p + "\nTARGETDSN=target\nLOGONAUTH=wrong\n" +
                  "[noport]\n" + base + "TARGETDSN=target\nLOGONAUTH=secret\n" +
                  "[deadport]\n" + base + "PORT=" + std::to_string(dead_port_) +
                  "\nTARGETDSN=target\nLOGONAUTH=secret\n" +
                  "[sqlserver]\n" + base + "PORT=1433\nTARGETDSN=target\nLOGONAUTH=secret\n" +
                  "[inject]\n" + base + "PORT=" + p +
                  "\nTARGETDSN=target\nLOGONAUTH=secret\nTARGETUSER=u\nTARGETAUTH=x;DSN=evil\n" + extra,
              logging);
  }

  std::vector<std::string> calls() {
    std::vector<std::string> out;
    // The file is read anew each time because another process appends to it. A vector taken
    // earlier does not grow, so a test that calls the driver again must ask again.
    std::istringstream in(read_file(dir_.file("calls.txt")));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The calls recorded since the mark.
  std::vector<std::string> calls_since(size_t mark) {
    std::vector<std::string> all = calls();
    // The mark is a number of lines taken earlier: with a mark of 8 and 11 lines now, the last
    // three come back. The min keeps the iterator inside the vector when calls.txt was removed and
    // is now shorter than the mark; the result is then empty.
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
  }
  std::string driver_connect_line() {
    // The first such line wins. A test that connects several times and wants the latest line must
    // remove calls.txt before each connect, as the target string test does. The result is empty
    // when no target connection was asked for.
    for (const std::string& c : calls()) {
      if (c.rfind("driver connect", 0) == 0) return c;
    }
    return "";
  }

  SQLRETURN driver_connect(SQLHDBC dbc, const std::string& text, SQLCHAR* out = nullptr, SQLSMALLINT size = 0,
                           SQLSMALLINT* length = nullptr, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT) {
    // SQL_NTS lets the driver measure the string by its terminator. By default there is no output
    // buffer, so no truncation record of the completed string can mix with the diagnostics a test
    // expects.
    return lib_.DriverConnect(dbc, nullptr, as_text(text.c_str()), SQL_NTS, out, size, length, completion);
  }

  // Every record SQLGetDiagRec gives, until it stops.
  std::vector<Diag> diag_recs(SQLSMALLINT type, SQLHANDLE h) { return diag_records(lib_.GetDiagRec, type, h); }

  // The connection connected to a server serving one session in its own
  // process, for the test to stop under it; NULL when it did not connect.
  Server* lone_session(SQLHDBC dbc) {
    const uint16_t lone = server::testing::free_port();
    // The vector owns the server until TearDown, and the unique_ptr keeps its address fixed when
    // the vector grows, so the pointer returned stays valid for the rest of the test.
    auto& single = servers_.emplace_back(std::make_unique<Server>(
        dir_.path(), std::vector<std::string>{"tcpip_listen", std::to_string(lone)}));
    sections("[lone]\nDriver=Tarnwick Vablink\nSERVER=127.0.0.1\nLOGONUSER=logon\nLOGONAUTH=secret\nPORT=" +
             std::to_string(lone) + "\nTARGETDSN=target\n");
    // The connect is itself the wait for the process: it is repeated on the same handle until it
    // succeeds, and the session that ends the wait is the one the test goes on to use. This relies
    // on a refused connect leaving the handle reusable.
    if (!server::testing::wait_until([&] { return SQL_SUCCEEDED(driver_connect(dbc, "DSN=lone")); })) return nullptr;
    return single.get();
  }

  uint16_t port_ = 0;
  uint16_t dead_port_ = 0;
  // Optional because the process can only be built in SetUp, once the folder and the port are
  // known; TearDown resets it to end the process.
  std::optional<Server> server_;
  std::vector<std::unique_ptr<Server>> servers_;
};

TEST_F(ConnectTest, ADataSourceConnectsInOrderAndDisconnects) {
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  ASSERT_EQ(driver_connect(dbc, "DSN=vab"), SQL_SUCCESS) << states(dbc_record(dbc)->errors).size();
  EXPECT_STREQ(dbc_record(dbc)->dsn_name, "vab");
  // The exact order matters. The logon is admitted before any handle is made; then come the
  // environment (type 1, handle 100), its attributes, the connection (type 2, handle 101) made
  // under it, and the target's driver connect. The later tests name 100 and 101 in their expected
  // lines for this reason.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "server attribute 2", "authenticate logon admitted",
                         "alloc 1 version 3 input 0 made 100", "set env 100 200 3", "set env 100 10001 1",
                         "alloc 2 version 3 input 100 made 101", "driver connect 101 [DSN=target;] 0 0 0",
                         "config 101 4 255"}));
  // Connected: a second connect is refused, so is ODBC_CURSORS.
  EXPECT_EQ(driver_connect(dbc, "DSN=vab"), SQL_ERROR);
  EXPECT_EQ(states(dbc_record(dbc)->errors), std::vector<std::string>{"08002"});
  EXPECT_EQ(lib_.SetConnectAttr(dbc, SQL_ATTR_ODBC_CURSORS, as_value(0), 0), SQL_ERROR);
  // Still a single record after two refused calls in a row: a call replaces the records of the one
  // before it instead of adding to them.
  EXPECT_EQ(states(dbc_record(dbc)->errors), std::vector<std::string>{"08002"});

  const size_t mark = calls().size();
  EXPECT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS);
  // The server's side is undone from the inside out: the target is disconnected, then the
  // connection handle is freed, then the environment that holds it.
  EXPECT_EQ(calls_since(mark), (std::vector<std::string>{"disconnect 101", "free 2 101", "free 1 100"}));
  EXPECT_STREQ(dbc_record(dbc)->dsn_name, "");
  EXPECT_EQ(dbc_record(dbc)->rpc_link, nullptr);
  // With the link gone a second disconnect is an error of its own, and the server is not there to
  // be asked.
  EXPECT_EQ(lib_.Disconnect(dbc), SQL_ERROR);
  EXPECT_EQ(states(dbc_record(dbc)->errors), std::vector<std::string>{"08003"});
  // The handle connects again.
  EXPECT_EQ(lib_.Connect(dbc, as_text("vab"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(ConnectTest, TheTargetStringBracesEveryValueThatCouldAddAKey) {
  struct Case {
    std::string how;
    std::string expected;
  };
  // A case is coded as a prefix and its input. After "connect:" come the data source, user and
  // password for SQLConnect, split at colons, so no value may hold a colon and none may be empty.
  // After "driver:" the rest is the whole string for SQLDriverConnect. The keys given in the call
  // come first in the result and those filled in from the data source follow, which is why
  // DSN=target stands last for vab but first for inject.
  const Case cases[] = {
      {"connect:vab:tu:tp;DSN=evil", "[UID=tu;PWD={tp;DSN=evil};DSN=target;]"},
      {"connect:vab:a=b:{p}", "[UID={a=b};PWD={{p}}};DSN=target;]"},
      {"driver:DSN=vab;UID={u;x=1};PWD={p}}q}", "[UID={u;x=1};PWD={p}}q};DSN=target;]"},
      {"driver:DSN=inject", "[DSN=target;UID=u;PWD={x;DSN=evil};]"},
      {"driver:DRIVER={Tarnwick Vablink};SERVER=127.0.0.1;PORT=" + std::to_string(port_) +
           ";TRANSPORT=TCPIP;TARGETDSN=t;LOGONUSER=logon;LOGONAUTH=secret;TARGETAUTH=p=q",
       "[DSN=t;PWD={p=q};]"},
  };
  SQLHENV env = new_env();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Without this driver_connect_line would return the line of the first case for every later
    // one.
    std::remove(dir_.file("calls.txt").c_str());
    SQLHDBC dbc = new_dbc(env);
    SQLRETURN rc = SQL_ERROR;
    if (c.how.rfind("connect:", 0) == 0) {
      std::vector<std::string> parts;
      std::stringstream in(c.how.substr(8));
      for (std::string p; std::getline(in, p, ':');) parts.push_back(p);
      rc = lib_.Connect(dbc, as_text(parts[0].c_str()), SQL_NTS, as_text(parts[1].c_str()), SQL_NTS,
                        as_text(parts[2].c_str()), SQL_NTS);
    } else {
      rc = driver_connect(dbc, c.how.substr(7));
    }
    EXPECT_EQ(rc, SQL_SUCCESS);
    const std::string line = driver_connect_line();
    // The text from the first opening bracket to the last closing one, brackets included, leaves
    // out the handle before it and the three numbers after it. The last bracket is taken so that
    // one inside a value would not end the text early.
    EXPECT_EQ(line.substr(line.find('['), line.rfind(']') - line.find('[') + 1), c.expected) << line;
    EXPECT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  }
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(ConnectTest, AttributesSetBeforeConnectingAreReplayedAndARefusalIsOneIm006) {
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  char catalog[] = "cat";
  // There is no session yet, so the driver can only keep these three values on the connection
  // handle and send them later.
  ASSERT_EQ(lib_.SetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, as_value(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  ASSERT_EQ(lib_.SetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(lib_.SetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, as_value(9), 0), SQL_SUCCESS);
  ASSERT_EQ(driver_connect(dbc, "DSN=vab"), SQL_SUCCESS);
  const std::vector<std::string> all = calls();
  const auto made = std::find(all.begin(), all.end(), "alloc 2 version 3 input 100 made 101");
  ASSERT_NE(made, all.end());
  // The three lines right after the connection handle is made, thus before the target's driver
  // connect, in the order of the calls above. Attribute 102 is the autocommit, 109 the catalog and
  // 103 the login timeout with its 9. The catalog's length of 4 counts the three letters and the
  // terminator, and -3 is SQL_NTS as the application gave it.
  EXPECT_EQ(std::vector<std::string>(made + 1, made + 4),
            (std::vector<std::string>{"set long 101 102 0 0", "set strbin 101 109 4 [cat0] -3",
                                      "set long 101 103 9 0"}));
  EXPECT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS);

  // The server refuses the catalog: the autocommit still goes, the
  // server's record is drained and one IM006 stands for it.
  char refused[] = "nocat";
  // The lines of the first connection go, or the autocommit line looked for below would be found
  // there.
  std::remove(dir_.file("calls.txt").c_str());
  // Only the catalog is set again. The autocommit expected below comes from the first round, so
  // the kept attributes outlive a disconnect.
  ASSERT_EQ(lib_.SetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, refused, SQL_NTS), SQL_SUCCESS);
  // A refused attribute does not fail the connect, and does not even turn it into
  // SQL_SUCCESS_WITH_INFO. The application learns of it by asking for the records.
  EXPECT_EQ(driver_connect(dbc, "DSN=vab"), SQL_SUCCESS);
  const std::vector<std::string> second = calls();
  EXPECT_NE(std::find(second.begin(), second.end(), "set long 101 102 0 0"), second.end());
  EXPECT_NE(std::find(second.begin(), second.end(), "sql_error 101"), second.end());
  const std::vector<Diag> d = diag_recs(SQL_HANDLE_DBC, dbc);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].state, "IM006");
  EXPECT_EQ(d[0].message, "[Tarnwick ODBC (Client)]Driver's SQLSetConnectAttr failed");
  EXPECT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(ConnectTest, RefusalsBeforeAndAtTheSessionLeaveTheConnectionReusable) {
  // The states and natives of a case are read with the same index, while only the length of states
  // is compared with the records found. The two lists must therefore be equally long.
  struct Case {
    std::string dsn;
    std::vector<std::string> states;
    std::vector<int32_t> natives;
    std::string last_message;  // empty: any non-empty text
  };
  const Case cases[] = {
      {"badlogon", {"28000", "HY000"}, {-1, 401}, "[Tarnwick ODBC (Client)]authentication error number -1"},
      {"noport", {"IM002", "HY000"}, {0, 0}, "[Tarnwick ODBC (Client)]general error: Missing attribute(s): PORT"},
      {"deadport", {"08001", "HY000"}, {4, 4}, ""},
      {"sqlserver", {"HY000"}, {41}, ""},
  };
  SQLHENV env = new_env();
  // One handle goes through all the refusals and then connects, so anything a failed attempt left
  // behind would show in the next case.
  SQLHDBC dbc = new_dbc(env);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    EXPECT_EQ(driver_connect(dbc, "DSN=" + c.dsn), SQL_ERROR);
    const std::vector<Diag> d = diags(dbc_record(dbc)->errors);
    ASSERT_EQ(d.size(), c.states.size());
    for (size_t i = 0; i < d.size(); ++i) {
      EXPECT_EQ(d[i].state, c.states[i]);
      EXPECT_EQ(d[i].native, c.natives[i]);
      // The records name the data source that was asked for, even where the connect failed before
      // any server was reached.
      EXPECT_EQ(d[i].server_name, c.dsn);
    }
    if (!c.last_message.empty()) {
      EXPECT_EQ(d.back().message, c.last_message);
    } else {
      // The wording is left open here; there must only be some text after the client's prefix.
      EXPECT_GT(d.back().message.size(), std::string("[Tarnwick ODBC (Client)]").size());
    }
    EXPECT_EQ(dbc_record(dbc)->rpc_link, nullptr);
  }
  // No session was opened for the refused port.
  EXPECT_EQ(calls(), (std::vector<std::string>{"server attribute 2", "authenticate logon refused"}));
  EXPECT_EQ(driver_connect(dbc, "DSN=vab"), SQL_SUCCESS);
  EXPECT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(ConnectTest, TheClientsDiagnosticsComeBeforeTheServers) {
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  // The completed string cut to 10 bytes: the client's 01004, then the
  // server's warning of the target connection, numbered on.
  SQLCHAR out[10] = "";
  SQLSMALLINT length = 0;
  ASSERT_EQ(driver_connect(dbc, "DSN=warn", out, sizeof out, &length), SQL_SUCCESS_WITH_INFO);
  // DSN=warn is 8 characters, 9 with its terminator, and so fits in the 10 bytes. The string
  // returned is the one the application gave, not the longer target string the driver builds from
  // the data source.
  EXPECT_STREQ(reinterpret_cast<char*>(out), "DSN=warn");
  EXPECT_EQ(length, 8);
  SQLINTEGER count = 0;
  EXPECT_EQ(lib_.GetDiagField(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
  // The application's string fits: only the server's warning.
  EXPECT_EQ(count, 1);
  ASSERT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS);

  SQLCHAR small[5] = "";
  // Now 5 bytes hold 4 characters and the terminator. The client adds its own 01004 to the
  // server's 01000, and the count goes from 1 to 2.
  ASSERT_EQ(driver_connect(dbc, "DSN=warn", small, sizeof small, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(small), "DSN=");
  EXPECT_EQ(lib_.GetDiagField(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  const std::vector<Diag> d = diag_recs(SQL_HANDLE_DBC, dbc);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].state, "01004");
  EXPECT_EQ(d[0].native, 4);
  EXPECT_EQ(d[1].state, "01000");
  EXPECT_EQ(d[1].native, 5);
  EXPECT_EQ(d[1].message, "[Tarnwick ODBC (Server)]connected with a warning");
  SQLCHAR state[6] = "";
  SQLSMALLINT state_length = 0;
  // Record 2 is asked for before record 1, after both were already read once: the record number
  // alone picks the record and its side, and reading does not use a record up. Past the last one,
  // number 3 gives SQL_NO_DATA while connected.
  EXPECT_EQ(lib_.GetDiagField(SQL_HANDLE_DBC, dbc, 2, SQL_DIAG_SQLSTATE, state, sizeof state, &state_length),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "01000");
  EXPECT_EQ(lib_.GetDiagField(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, state, 6, &state_length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "01004");
  EXPECT_EQ(lib_.GetDiagRec(SQL_HANDLE_DBC, dbc, 3, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  SQLLEN rows = 0;
  // The row count is a header field of statement handles, so a connection handle has no answer to
  // it.
  EXPECT_EQ(lib_.GetDiagField(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_ERROR);
  // An own message cut: the full length, SQL_SUCCESS_WITH_INFO.
  SQLCHAR message[10] = "";
  SQLSMALLINT message_length = 0;
  EXPECT_EQ(lib_.GetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, message, sizeof message, &message_length),
            SQL_SUCCESS_WITH_INFO);
  // The 10 bytes hold 9 characters and the terminator, while the length reported is that of the
  // whole message, so a caller can size a second buffer by it.
  EXPECT_STREQ(reinterpret_cast<char*>(message), "[Tarnwick");
  EXPECT_EQ(message_length, static_cast<SQLSMALLINT>(d[0].message.size()));
  ASSERT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS);

  // A refused target: the server's records are copied as they are, "%s"
  // included, and the session is closed.
  EXPECT_EQ(driver_connect(dbc, "DSN=refuse"), SQL_ERROR);
  // These are read from the client's own list. With the session closed there is no server left to
  // ask for them, so they must have been copied before the link went.
  const std::vector<Diag> r = diags(dbc_record(dbc)->errors);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].state, "08001");
  EXPECT_EQ(r[0].native, 77);
  EXPECT_EQ(r[1].message, "[][Tarnwick ODBC (Server)]100%s sure");
  EXPECT_EQ(r[1].server_name, "refuse");
  EXPECT_EQ(dbc_record(dbc)->rpc_link, nullptr);
  // Unconnected with own records: past them SQLGetDiagRec errs, the field
  // call has no data, the count is the own one.
  EXPECT_EQ(lib_.GetDiagRec(SQL_HANDLE_DBC, dbc, 3, state, nullptr, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(lib_.GetDiagField(SQL_HANDLE_DBC, dbc, 3, SQL_DIAG_SQLSTATE, state, 6, nullptr), SQL_NO_DATA);
  EXPECT_EQ(lib_.GetDiagField(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  // An unknown field is an error on a valid handle, whereas an unknown handle type, as in the next
  // call, is refused as a handle.
  EXPECT_EQ(lib_.GetDiagField(SQL_HANDLE_DBC, dbc, 1, 9999, &count, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(lib_.GetDiagRec(7, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(ConnectTest, GetInfoAnswersTheDriversOwnQuestionsAndForwardsTheRest) {
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  char text[64] = "";
  SQLSMALLINT length = 0;
  // The 5 bytes hold four letters and the terminator; the length is the full 11 of twvabclient.
  // This and the version questions below are answered without any connection.
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_DRIVER_NAME, text, 5, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(text, "twva");
  EXPECT_EQ(length, 11);
  EXPECT_EQ(states(dbc_record(dbc)->errors), std::vector<std::string>{"01004"});
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_DRIVER_NAME, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_DRIVER_VER, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "01.00.0032");
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_DRIVER_ODBC_VER, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "03.00");
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_DM_VER, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "03.00.0000.0000");
  // The name of the DBMS needs the server, so without a connection it is 08003.
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_DBMS_NAME, text, sizeof text, &length), SQL_ERROR);
  EXPECT_EQ(states(dbc_record(dbc)->errors), std::vector<std::string>{"08003"});
  EXPECT_EQ(lib_.GetInfo(dbc, 12, text, sizeof text, &length), SQL_ERROR);
  // HY096 and not 08003, although the handle is unconnected: the information type is judged before
  // the connection is.
  EXPECT_EQ(diags(dbc_record(dbc)->errors)[0].state, "HY096");
  EXPECT_EQ(diags(dbc_record(dbc)->errors)[0].subclass_origin, "ISO_9075");

  ASSERT_EQ(driver_connect(dbc, "DSN=vab"), SQL_SUCCESS);
  const size_t mark = calls().size();
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_DBMS_NAME, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "Recording DBMS");
  EXPECT_EQ(length, 14);
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_DBMS_NAME, text, 5, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(text, "Reco");
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_IDENTIFIER_QUOTE_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "\"");
  // The client refuses the negative length itself, so this call leaves no line in the list
  // compared at the end.
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_DBMS_NAME, text, -1, &length), SQL_ERROR);
  EXPECT_EQ(states(dbc_record(dbc)->errors), std::vector<std::string>{"HY090"});
  SQLUSMALLINT small = 0;
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_TXN_CAPABLE, &small, sizeof small, nullptr), SQL_SUCCESS);
  // The recording server answers with the type number for a small integer and twice the type
  // number for a wide one: 46 here, and 2 * 81 = 162 below. A right value thus shows that the type
  // arrived and that the answer came back in the proper width.
  EXPECT_EQ(small, SQL_TXN_CAPABLE);
  SQLUINTEGER wide = 0;
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_GETDATA_EXTENSIONS, &wide, sizeof wide, nullptr), SQL_SUCCESS);
  EXPECT_EQ(wide, 2u * SQL_GETDATA_EXTENSIONS);
  // Still local while connected; SQL_DM_VER falls back when the server fails.
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_DRIVER_NAME, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "twvabclient");
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_DM_VER, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "03.00.0000.0000");
  // The server was asked, as the line for type 171 below shows, but its failure must leave no
  // record, since the call succeeded with the client's own answer.
  EXPECT_TRUE(dbc_record(dbc)->errors.first == nullptr);
  SQLHDBC handle = nullptr;
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_DRIVER_HDBC, &handle, sizeof handle, nullptr), SQL_SUCCESS);
  EXPECT_EQ(handle, dbc);
  // The statement's and the library's handle questions are the client's
  // own too: the cell keeps what the driver manager put there.
  for (SQLUSMALLINT type : {SQL_DRIVER_HSTMT, SQL_DRIVER_HLIB}) {
    // The cell starts with a known address, so a driver that wrote to it would be noticed by the
    // comparison after the call.
    SQLHANDLE cell = &handle;
    EXPECT_EQ(lib_.GetInfo(dbc, type, &cell, sizeof cell, nullptr), SQL_SUCCESS) << type;
    EXPECT_EQ(cell, static_cast<SQLHANDLE>(&handle)) << type;
  }
  // Six questions reached the server. The driver's name, the three handle questions and the
  // negative length are missing here because the client settled them alone.
  EXPECT_EQ(calls_since(mark),
            (std::vector<std::string>{"info string 101 17 64 64", "info string 101 17 5 5",
                                      "info string 101 29 64 64", "info smallint 101 46",
                                      "info integer 101 81", "info string 101 171 64 64"}));
  EXPECT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(ConnectTest, EndTranCommitsAndRollsBackOnTheServer) {
  SQLHENV env = new_env();
  // Never connected. It is there so that ending the environment's transactions has a connection to
  // pass over.
  SQLHDBC idle = new_dbc(env);
  SQLHDBC dbc = new_dbc(env);
  // With no connection open there is nothing to end, and that counts as success; the same request
  // on one unconnected connection is 08003.
  EXPECT_EQ(lib_.EndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(lib_.EndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(states(dbc_record(dbc)->errors), std::vector<std::string>{"08003"});
  ASSERT_EQ(driver_connect(dbc, "DSN=vab"), SQL_SUCCESS);
  const size_t mark = calls().size();
  EXPECT_EQ(lib_.EndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(lib_.EndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
  // 2 is neither commit nor rollback. The client answers HY012 itself, for the connection as for
  // the environment below, and nothing is sent.
  EXPECT_EQ(lib_.EndTran(SQL_HANDLE_DBC, dbc, 2), SQL_ERROR);
  EXPECT_EQ(states(dbc_record(dbc)->errors), std::vector<std::string>{"HY012"});
  EXPECT_EQ(lib_.EndTran(SQL_HANDLE_ENV, env, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(lib_.EndTran(SQL_HANDLE_ENV, env, 2), SQL_ERROR);
  EXPECT_EQ(lib_.EndTran(SQL_HANDLE_STMT, env, SQL_COMMIT), SQL_ERROR);
  // Only the connected connection was asked, by its environment.
  EXPECT_EQ(calls_since(mark), (std::vector<std::string>{"end tran 2 101 0", "end tran 2 101 1", "end tran 1 100 1"}));
  // The server refuses: 25S01 on the environment.
  dbc_record(dbc)->remote_env = 666;
  EXPECT_EQ(lib_.EndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(states(env_record(env)->errors), std::vector<std::string>{"25S01"});
  // Put back before the disconnect, which frees the server's environment by this number.
  dbc_record(dbc)->remote_env = 100;
  // SQLCopyDesc copies nothing, and says so.
  SQLHANDLE from = SQL_NULL_HANDLE;
  SQLHANDLE to = SQL_NULL_HANDLE;
  ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_DESC, dbc, &from), SQL_SUCCESS);
  ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_DESC, dbc, &to), SQL_SUCCESS);
  EXPECT_EQ(lib_.CopyDesc(from, to), SQL_ERROR);
  // The record is posted on the descriptor that was to be written, not on the source.
  EXPECT_EQ(states(static_cast<vabc_desc*>(to)->errors), std::vector<std::string>{"HYC00"});
  EXPECT_EQ(lib_.CopyDesc(from, env), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS);
  for (SQLHDBC d : {idle, dbc}) EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, d), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// A bookmark fetch sends the bytes of the application's bookmark that the
// server's buffer holds (MaxBookMarkSize, 32 here), never as many as the
// server names: its length of 100,000 would read far past the buffer.
TEST_F(ConnectTest, ABookmarkFetchReadsNoMoreOfTheBookmarkThanMaxBookMarkSize) {
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  ASSERT_EQ(driver_connect(dbc, "DSN=vab"), SQL_SUCCESS);
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  // These two entry points are bound by name from the loaded driver like the other members of
  // lib_. The types are taken from the declarations in the ODBC headers, so a wrong argument would
  // not compile.
  decltype(&::SQLSetStmtAttr) set_stmt_attr = nullptr;
  decltype(&::SQLFetchScroll) fetch_scroll = nullptr;
  lib_.bind(set_stmt_attr, "SQLSetStmtAttr");
  lib_.bind(fetch_scroll, "SQLFetchScroll");
  // The text takes 30 bytes and the array fills up with zeros to 32, so all the bytes the driver
  // may send are the application's own.
  char bookmark[32] = "a bookmark of 32 bytes at most";
  ASSERT_EQ(set_stmt_attr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, bookmark, SQL_IS_POINTER), SQL_SUCCESS);
  const size_t mark = calls().size();
  fetch_scroll(stmt, SQL_FETCH_BOOKMARK, 0);  // the recording server has no fetch: refused after the bookmark
  const std::vector<std::string> sent = calls_since(mark);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[1].substr(0, 15), "synch bookmark ");
  // The last word of the line is the number of bytes that arrived: the 32 of the buffer and not
  // the 100,000 the server named.
  EXPECT_EQ(sent[1].substr(sent[1].rfind(' ') + 1), "32");
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(ConnectTest, ALostExchangeIsAFailureOfTheLink) {
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  Server* single = lone_session(dbc);
  ASSERT_NE(single, nullptr);
  // The client has not been told: its link still looks open, and the next call is the first to
  // find the server gone.
  single->stop();
  char text[32] = "";
  EXPECT_EQ(lib_.GetInfo(dbc, SQL_DBMS_NAME, text, sizeof text, nullptr), SQL_ERROR);
  std::vector<Diag> d = diags(dbc_record(dbc)->errors);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].state, "08S01");
  EXPECT_EQ(d[0].native, 4);
  EXPECT_GT(d[0].message.size(), std::string("[Tarnwick ODBC (Client)]").size());
  EXPECT_EQ(lib_.EndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(states(dbc_record(dbc)->errors), std::vector<std::string>{"08S01"});
  // The disconnect still ends the client's side.
  EXPECT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(states(dbc_record(dbc)->errors), std::vector<std::string>{"08S01"});
  EXPECT_EQ(dbc_record(dbc)->rpc_link, nullptr);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// Every entry point that asks the server says so when the server is gone:
// 08S01, native 4, the RPC library's text, on the handle the call names.
TEST_F(ConnectTest, EveryCallToALostServerPostsTheLinksFailure) {
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  Server* single = lone_session(dbc);
  ASSERT_NE(single, nullptr);
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  SQLHANDLE desc = SQL_NULL_HANDLE;
  // Both handles are made while the server still runs, since making them needs an exchange with
  // it.
  ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  single->stop();

  SQLHANDLE made = SQL_NULL_HANDLE;
  SQLUINTEGER number = 0;
  char text[32] = "";
  SQLINTEGER length = 0;
  SQLUSMALLINT supported = 0;
  // References to the live lists, read after each call has run. They stay valid through the two
  // failed frees, because a handle the server could not free keeps its record in the client until
  // the disconnect.
  const error_list& on_env = env_record(env)->errors;
  const error_list& on_dbc = dbc_record(dbc)->errors;
  const error_list& on_stmt = static_cast<vab_stmt*>(stmt)->errors;
  const error_list& on_desc = static_cast<vabc_desc*>(desc)->errors;
  struct Case {
    const char* call;
    std::function<SQLRETURN()> run;
    const error_list& list;
    std::vector<std::string> states;
  };
  // Each call is made on the handle whose list stands beside it, except that a failed allocation
  // reports on the connection it was asked of. Ending the environment's transactions posts two
  // records: the link's 08S01 first, then the 25S01 of the environment.
  const Case cases[] = {
      {"alloc statement", [&] { return lib_.AllocHandle(SQL_HANDLE_STMT, dbc, &made); }, on_dbc, {"08S01"}},
      {"alloc descriptor", [&] { return lib_.AllocHandle(SQL_HANDLE_DESC, dbc, &made); }, on_dbc, {"08S01"}},
      {"free statement", [&] { return lib_.FreeHandle(SQL_HANDLE_STMT, stmt); }, on_stmt, {"08S01"}},
      {"free descriptor", [&] { return lib_.FreeHandle(SQL_HANDLE_DESC, desc); }, on_desc, {"08S01"}},
      {"set number", [&] { return lib_.SetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, as_value(SQL_AUTOCOMMIT_OFF), 0); },
       on_dbc, {"08S01"}},
      {"set text", [&] { return lib_.SetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, as_text("cat"), SQL_NTS); },
       on_dbc, {"08S01"}},
      {"get number", [&] { return lib_.GetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &number, 0, nullptr); }, on_dbc,
       {"08S01"}},
      {"get text",
       [&] { return lib_.GetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, text, sizeof text, &length); }, on_dbc,
       {"08S01"}},
      {"get info", [&] { return lib_.GetInfo(dbc, SQL_MAX_DRIVER_CONNECTIONS, &number, 0, nullptr); }, on_dbc,
       {"08S01"}},
      {"get functions", [&] { return lib_.GetFunctions(dbc, SQL_API_SQLFETCH, &supported); }, on_dbc, {"08S01"}},
      {"end environment", [&] { return lib_.EndTran(SQL_HANDLE_ENV, env, SQL_ROLLBACK); }, on_env,
       {"08S01", "25S01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(), SQL_ERROR);
    EXPECT_EQ(states(c.list), c.states);
    const std::vector<Diag> d = diags(c.list);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].native, 4);
    EXPECT_GT(d[0].message.size(), std::string("[Tarnwick ODBC (Client)]").size()) << d[0].message;
  }
  // Neither failed allocation gave out a handle.
  EXPECT_EQ(made, nullptr);
  // The handles the server could not free are released with the connection.
  EXPECT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS_WITH_INFO);
  // The disconnect above released the statement, so its old value is now refused as a handle.
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_STMT, stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(ConnectTest, BrowseConnectWalksItsStepsToAConnection) {
  // The data sources the server will offer in the second step of the browse.
  std::ofstream(dir_.file("datasources.txt")) << "alpha\nbeta\n";
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  char out[1024] = "";
  SQLSMALLINT length = 0;
  // All steps write to the same buffer and length, so a check of out concerns the last call made.
  // Only the case of the short buffer gives a size of its own.
  auto browse = [&](const std::string& in, SQLSMALLINT size = sizeof out) {
    return lib_.BrowseConnect(dbc, as_text(in.c_str()), SQL_NTS, reinterpret_cast<SQLCHAR*>(out), size, &length);
  };
  // In the browse strings of ODBC an asterisk marks a key that may be left out. Transport, server
  // and port have none, which is why leaving out the port below is an error.
  const std::string requests =
      "TRANSPORT:Transport=?;SERVER:Server=?;PORT:Port=?;*LOGONUSER:Logon User=?;*LOGONAUTH:Logon Auth=?;"
      "*TARGETUSER:Target User=?;*TARGETAUTH:Target Auth=?;";
  // A key the driver does not know is handed back in front of the request.
  ASSERT_EQ(browse("NOTHING=1"), SQL_NEED_DATA);
  EXPECT_EQ(std::string(out), "NOTHING=1;" + requests);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(out)));
  // Leaving out a requested key.
  EXPECT_EQ(browse("SERVER=127.0.0.1;TRANSPORT=TCPIP"), SQL_ERROR);
  EXPECT_EQ(states(dbc_record(dbc)->errors), std::vector<std::string>{"01S00"});
  // A buffer one byte short of the request.
  EXPECT_EQ(browse("NOTHING=1", static_cast<SQLSMALLINT>(std::string("NOTHING=1;" + requests).size())),
            SQL_ERROR);
  EXPECT_EQ(diags(dbc_record(dbc)->errors)[0].subclass_origin, "ISO 7075");

  ASSERT_EQ(browse("NOTHING=1"), SQL_NEED_DATA);
  const std::string p = std::to_string(port_);
  ASSERT_EQ(browse("SERVER=127.0.0.1;PORT=" + p + ";TRANSPORT=TCPIP;LOGONUSER=logon;LOGONAUTH=secret"),
            SQL_NEED_DATA)
      << (diags(dbc_record(dbc)->errors).empty() ? "" : diags(dbc_record(dbc)->errors)[0].message);
  EXPECT_STREQ(out, "TARGETDSN:Target DSN={alpha,beta};");
  // Between the steps the session with the server is already open, although no target is connected
  // yet: the list of data sources came over it.
  EXPECT_NE(dbc_record(dbc)->rpc_link, nullptr);
  // The user and password were optional in the first request and are still accepted in this last
  // step, where only the data source was asked for.
  ASSERT_EQ(browse("TARGETDSN=beta;TARGETUSER=u;TARGETAUTH=p"), SQL_SUCCESS);
  EXPECT_EQ(driver_connect_line(), "driver connect 101 [DSN=beta;UID=u;PWD=p;] 1024 1024 0");
  EXPECT_EQ(dbc_record(dbc)->browse_state, 0);
  EXPECT_EQ(browse("NOTHING=1"), SQL_ERROR);
  EXPECT_EQ(states(dbc_record(dbc)->errors), std::vector<std::string>{"08002"});
  EXPECT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS);

  // A server without data sources: said, and unconnected again.
  std::ofstream(dir_.file("datasources.txt"), std::ios::trunc) << "";
  // The first call may already bring some of the keys. What is still missing, the port and the
  // logon here, is asked for and given in the second call.
  ASSERT_EQ(browse("SERVER=127.0.0.1;TRANSPORT=TCPIP"), SQL_NEED_DATA);
  EXPECT_EQ(browse("PORT=" + p + ";LOGONUSER=logon;LOGONAUTH=secret"), SQL_ERROR);
  EXPECT_EQ(diags(dbc_record(dbc)->errors)[0].message, "[Tarnwick ODBC (Client)]general error: No DataSources found");
  // The session opened to fetch the list is closed again, so the handle can be freed without a
  // disconnect.
  EXPECT_EQ(dbc_record(dbc)->rpc_link, nullptr);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(ConnectTest, NoPasswordReachesTheTrace) {
  // Every bit of the mask, into a file of the test's folder.
  const std::string file = dir_.file("connect.trace");
  // The trace is set with no connection handle, before any handle exists, so the making of the
  // environment and all that follows falls under it.
  ASSERT_EQ(lib_.SetConnectAttr(nullptr, SQL_ATTR_TRACEFILE, as_text(file.c_str()), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(lib_.SetConnectAttr(nullptr, SQL_ATTR_TRACE, as_value(SQL_OPT_TRACE_ON), 0), SQL_SUCCESS);
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  ASSERT_EQ(lib_.Connect(dbc, as_text("vab"), SQL_NTS, as_text("tu"), SQL_NTS, as_text("TargetPw9"), SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS);
  // Both passwords go through the second entry point as well, this time inside one string: that of
  // the target and that of the logon.
  ASSERT_EQ(driver_connect(dbc, "DSN=vab;UID=tu;PWD=TargetPw9;LOGONAUTH=secret"), SQL_SUCCESS);
  EXPECT_EQ(lib_.Disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  // The setting belongs to no handle and so would outlast the frees above.
  EXPECT_EQ(lib_.SetConnectAttr(nullptr, SQL_ATTR_TRACE, as_value(SQL_OPT_TRACE_OFF), 0), SQL_SUCCESS);
  const std::string log = read_file(file);
  // Both calls must be in the trace first; in an empty file the missing passwords would prove
  // nothing.
  EXPECT_NE(log.find("SQLDriverConnect("), std::string::npos) << log;
  EXPECT_NE(log.find("SQLConnect("), std::string::npos);
  EXPECT_EQ(log.find("TargetPw9"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

}  // namespace
}  // namespace tw::bridge::client::testing

namespace tw::bridge::client::testing {
namespace {

// The same server, the driver loaded by the unixODBC driver manager.
class DriverManagerConnectTest : public ConnectTest {
 protected:
  void SetUp() override {
    ConnectTest::SetUp();
    // The driver manager's handles come after the base class has started the server and written
    // the data sources.
    handles_.emplace();
    handles_->make();
    env_ = handles_->env;
    dbc_ = handles_->dbc;
  }
  void TearDown() override {
    // The handles go while the server still runs, before the base class stops it.
    handles_.reset();
    ConnectTest::TearDown();
  }
  // The SQLSTATEs alone.
  std::vector<std::string> dm_states(SQLSMALLINT type, SQLHANDLE h) {
    std::vector<std::string> out;
    // An entry of dm_diags begins with its five-character SQLSTATE.
    for (const std::string& d : dm_diags(type, h)) out.push_back(d.substr(0, 5));
    return out;
  }
  std::string info_text(SQLUSMALLINT type) {
    char text[128] = "";
    SQLSMALLINT length = 0;
    // Only for information types answered with text, since the buffer is read as a string. A
    // failure is noted and the text returned is then whatever the buffer holds, empty by default.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc_, type, text, sizeof text, &length))) << type;
    return text;
  }

  std::optional<DmHandles> handles_;
  // Copies of the handles that handles_ owns, not to be used once it is reset.
  SQLHENV env_ = SQL_NULL_HANDLE;
  SQLHDBC dbc_ = SQL_NULL_HANDLE;
};

TEST_F(DriverManagerConnectTest, SqlConnectWithADataSourceAnswersAndEndsTransactions) {
  SQLUINTEGER off = SQL_AUTOCOMMIT_OFF;
  // Set before the connect, when the driver manager has no driver to pass it to. That it reaches
  // the server is checked below by its line in the calls.
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, as_value(off), 0), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc_, as_text("vab"), SQL_NTS, as_text("tu"), SQL_NTS, as_text("tp"), SQL_NTS)))
      << ::testing::PrintToString(dm_states(SQL_HANDLE_DBC, dbc_));
  const std::vector<std::string> all = calls();
  // A test of the beginning only: it ends at the space after the bracket and leaves out the buffer
  // sizes, which are the concern of the connect call made underneath.
  EXPECT_EQ(driver_connect_line().rfind("driver connect 101 [UID=tu;PWD=tp;DSN=target;] ", 0), 0u)
      << driver_connect_line();
  EXPECT_NE(std::find(all.begin(), all.end(), "set long 101 102 0 0"), all.end());
  EXPECT_EQ(info_text(SQL_DBMS_NAME), "Recording DBMS");
  EXPECT_EQ(info_text(SQL_DBMS_VER), "01.02.0003");
  EXPECT_EQ(info_text(SQL_DRIVER_VER), "01.00.0032");
  const size_t mark = calls().size();
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  const std::vector<std::string> ends = calls_since(mark);
  // The lines are looked for one by one instead of comparing the whole list, so further calls
  // between them do no harm.
  EXPECT_NE(std::find(ends.begin(), ends.end(), "end tran 2 101 0"), ends.end());
  EXPECT_NE(std::find(ends.begin(), ends.end(), "end tran 2 101 1"), ends.end());
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  const std::vector<std::string> rest = calls_since(mark);
  EXPECT_NE(std::find(rest.begin(), rest.end(), "disconnect 101"), rest.end());
}

TEST_F(DriverManagerConnectTest, AFullConnectionStringConnectsAndDiagnosticsComeInOrder) {
  const std::string in = "DRIVER={Tarnwick Vablink};SERVER=127.0.0.1;PORT=" + std::to_string(port_) +
                         ";TRANSPORT=TCPIP;TARGETDSN=warn;LOGONUSER=logon;LOGONAUTH=secret";
  SQLCHAR out[8] = "";
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLDriverConnect(dbc_, nullptr, as_text(in.c_str()), SQL_NTS, out, sizeof out, &length,
                             SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  // Checked before the second connect below. The application's buffer size of 8 reaches the
  // server, while the target string it receives is whole.
  EXPECT_EQ(driver_connect_line(), "driver connect 101 [DSN=warn;] 8 8 0");
  // The client's cut string first, then the server's warning.
  const std::vector<std::string> got = dm_states(SQL_HANDLE_DBC, dbc_);
  ASSERT_GE(got.size(), 2u);
  // The last two records are compared, so any that the driver manager puts in front do not matter.
  EXPECT_EQ(std::vector<std::string>(got.end() - 2, got.end()), (std::vector<std::string>{"01004", "01000"}));
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  // A wrong logon through the driver manager.
  const std::string wrong = "DSN=badlogon";
  EXPECT_EQ(SQLDriverConnect(dbc_, nullptr, as_text(wrong.c_str()), SQL_NTS, nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  // The driver manager orders the records its own way.
  std::vector<std::string> refused = dm_states(SQL_HANDLE_DBC, dbc_);
  // Sorted, so the check depends on which states came and not on their order.
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(refused, (std::vector<std::string>{"28000", "HY000"}));
}

}  // namespace
}  // namespace tw::bridge::client::testing
