// The panes of httppelago end to end over the sample installation: curl
// posts the forms a browser would, and the results are read back from the
// storage driver's files and through the SQL engine's driver.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "isam/px7_isam.h"
#include "sqlengine/multiplexer/scramble.h"
#include "storagedriver/fixture/calendar.h"
#include "storagedriver/fixture/field_codec.h"
#include "storagedriver/fixture/pelago_types.h"
#include "storagedriver/fixture/tables.h"
#include "tw/testing/odbc_rows.h"
#include "tw/testing/scoped_env.h"
#include "webadmin/tests/server_fixture.h"

namespace webadmin {
namespace {

using namespace webadmin::testing;
namespace fx = tw::pelago::fixture;
namespace fs = std::filesystem;
using V = fx::Value;

// Drives the server with form posts and checks the outcome in up to three places: the returned
// HTML, the records in the ISAM files, and what a new ODBC connection reports. The free functions
// prepare Pelago's files and read the CSV data from which expected figures are worked out.
// PanesTest starts the server and keeps the token that post adds to a form; tests of refused or
// unusual requests call curl directly. A change made through a pane is complete when post returns,
// so the files and new connections can be checked straight after it.
constexpr const char* kKey = "k3yk3y12";
// Holds '<', '>' and both kinds of quote, each of which needs escaping in HTML, and at six
// characters still fits the eight of Pelago's user name.
constexpr const char* kOddName = "<b>\"x'";

// Writes each byte other than letters, digits, '_', '.' and '-' as '%' and two hex digits, so '<'
// becomes "%3C". The bytes are taken as unsigned because isalnum must not get a negative value and
// a high byte must print as two digits, which with '%' and the NUL just fill hex.
std::string url_encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '_' || c == '.' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Appends rows to an ISAM file of the installation, laid out by the table.
void append_rows(const std::string& file, const fx::TableDef& layout,
                 const std::vector<std::vector<V>>& rows) {
  // With ISM_MANULOCK records are locked only on request, so the file stays usable by others while
  // rows are added.
  const int fd = px7_isopen(file.c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0) << file << " " << px7_iserrno;
  for (const std::vector<V>& row : rows) {
    // Starts as zeros, so columns for which the row gives no value stay zero; values go to the
    // columns by position.
    std::vector<uint8_t> record(static_cast<size_t>(layout.recordLength()), 0);
    for (size_t k = 0; k < row.size(); ++k) {
      const fx::ColumnDef& c = layout.columns[k];
      // A digits column holds its number as digit characters and takes the integer of the value;
      // other columns are encoded by their type and form.
      if (c.digits) {
        fx::storeDigits(record.data() + c.offset, c.length, static_cast<int>(row[k].integer));
      } else {
        fx::encodeField(c.type, c.length, c.form, row[k], record.data() + c.offset);
      }
    }
    EXPECT_EQ(px7_iswrite(fd, reinterpret_cast<char*>(record.data())), 0) << file;
  }
  px7_isclose(fd);
}

// Describes a table over an existing file in the product dictionary.
void describe_table(const fs::path& rw, const fx::TableDef& t) {
  // A table is known by three kinds of rows: one in dbtable, one for each column in dbcolumn, and
  // one in dbkey. The record length and column count come from the definition, so they agree with
  // the column rows written next.
  append_rows((rw / "dbtable").string(), fx::dbtableLayout(),
              {{V::str(t.name), V::str(t.description), V::str("N"), V::str(""),
                V::str(t.directory_key), V::str(t.file), V::num(t.recordLength()),
                V::num(static_cast<int64_t>(t.columns.size()))}});
  std::vector<std::vector<V>> columns;
  for (const fx::ColumnDef& c : t.columns)
    columns.push_back({V::str(t.name), V::str(c.name), V::num(static_cast<int>(c.type)),
                       V::num(c.offset), V::num(c.length), V::str("")});
  append_rows((rw / "dbcolumn").string(), fx::dbcolumnLayout(), columns);
  // Only the first key of the table is described, so the definition must have at least one.
  std::vector<V> key = {V::str(t.name), V::str(t.keys[0].name), V::str(""), V::str("U"),
                        V::num(1), V::str("A"), V::num(static_cast<int64_t>(t.keys[0].parts.size()))};
  // A key row has kDbkeyParts part columns however many parts the key has; the unused ones get
  // empty text.
  for (int p = 0; p < fx::kDbkeyParts; ++p)
    key.push_back(V::str(p < static_cast<int>(t.keys[0].parts.size()) ? t.keys[0].parts[p] : ""));
  append_rows((rw / "dbkey").string(), fx::dbkeyLayout(), {key});
}

fx::Ymd today() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // The struct counts years from 1900 and months from 0, so tm_mon 0 becomes month 1.
  return fx::Ymd{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// A CSV of the installation as rows of named fields (quotes removed).
std::vector<std::map<std::string, std::string>> read_csv(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> names;
  std::vector<std::map<std::string, std::string>> rows;
  while (std::getline(in, line)) {
    // Begins with one empty field, so the first character has a place to go and an empty line
    // still gives one field.
    std::vector<std::string> fields(1);
    bool quoted_text = false;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      // A doubled quote inside quoted text stands for one quote: "a ""b""" gives a "b". This must
      // be tested before the single quote, which would end the quoted text instead.
      if (quoted_text && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted_text = !quoted_text;
      } else if (c == ',' && !quoted_text) {
        fields.emplace_back();
      } else {
        fields.back() += c;
      }
    }
    // The first line gives the column names and is no row itself.
    if (names.empty()) {
      names = fields;
      continue;
    }
    std::map<std::string, std::string> row;
    // A line shorter than the heading leaves its last names out of the map, and reading one of
    // them with at() then throws.
    for (size_t i = 0; i < names.size() && i < fields.size(); ++i) row[names[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

// An empty field counts as 0, because std::stod throws on empty text.
double number(const std::string& text) { return text.empty() ? 0 : std::stod(text); }
fx::Ymd day(const std::string& text) {
  fx::Ymd d{};
  fx::parseYmd(text, &d);
  return d;
}

// The figures of the report as the page writes them, in page order.
std::vector<std::string> page_figures(const std::string& body) {
  std::vector<std::string> out;
  // Figures stand in two kinds of cell, plain and centred. Each round takes whichever comes next
  // in the page, so the figures come out in page order.
  const std::string cells[] = {"<td bgcolor=#FFFFFF nowrap><font size=2>\n",
                               "<td bgcolor=#FFFFFF align=center nowrap><font size=2>\n"};
  // Cells before the heading are not figures. Without the heading the position is npos and the
  // list stays empty.
  size_t at = body.find("Key Performance Indicators");
  while (at != std::string::npos) {
    size_t next = std::string::npos;
    size_t length = 0;
    for (const std::string& c : cells) {
      const size_t f = body.find(c, at);
      // A cell that is not found gives npos, the largest size_t, and so never wins the comparison.
      if (f < next) {
        next = f;
        length = c.size();
      }
    }
    if (next == std::string::npos) break;
    const size_t end = body.find("</font></td>", next);
    out.push_back(body.substr(next + length, end - next - length));
    // The next search goes on from the end of this cell, so no figure is taken twice.
    at = end;
  }
  return out;
}

// Runs the work in a child process and gives back its text: the driver
// manager keeps what it read of the ini files for the process, and each
// test has its own.
std::string in_child(const std::function<std::string()>& work) {
  // The pipe carries the child's text back; nothing else the child changes in memory reaches the
  // test.
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string out = work();
    size_t sent = 0;
    // A write may take only part of the text, so the rest is offered again until all is sent or a
    // write fails.
    while (sent < out.size()) {
      const ssize_t n = write(fds[1], out.data() + sent, out.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    // _exit skips the exit handlers and output buffers copied from the parent, which would
    // otherwise run or be written a second time.
    _exit(0);
  }
  // The parent must close its own writing end first, or the read loop below would never see the
  // end of the text.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  // Waiting comes after reading: a child whose text is larger than the pipe holds cannot finish
  // until the parent has read it.
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

std::string two_decimals(double v) {
  char text[64];
  snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// Adds to ServerTest what the pane tests share: the ODBC environment, a post that carries login,
// origin and token, and readers that look at the storage driver's files directly, so that the
// page's own account of a change is not the only evidence.
class PanesTest : public ServerTest {
 protected:
  void configure(fx::Options& options) override {
    // The report counts around the local date the server runs on.
    options.date = today();
  }

  // Pelago's user list and its dictionary table, as the panes read them,
  // and a user whose name needs escaping.
  void installed() override {
    const fs::path rw = dir_.path() / "pelago" / "master" / "rw";
    const fs::path master = dir_.path() / "pelago" / "master";
    // The description is laid over the usermastm file that the installation already has, so its
    // columns must match the records there.
    describe_table(rw, fx::makeTable("ms_user_master", "Pelago users", false, "RWMASTERDD",
                                     "usermastm", {fx::text("name", 8), fx::ztext("full_name", 31)},
                                     {fx::KeyDef{"user_key", true, false, {"name"}}}));
    // The dictionary describes itself here: the row for the table dbtable goes into the file
    // dbtable.
    describe_table(rw, fx::makeTable("dbtable", "Product tables", false, "RWDICTDD", "dbtable",
                                     {fx::nameField("name", 21), fx::ztext("description", 61),
                                      fx::text("unique_id", 1), fx::ztext("reserved", 1),
                                      fx::ztext("keydir", 31), fx::ztext("file_name", 21),
                                      fx::text("record_length", 5), fx::text("column_count", 5)},
                                     {fx::KeyDef{"table_key", true, false, {"name"}}}));
    // The odd user needs both rows: the users pane shows the users of usermastm, while the rights
    // pane offers only those who also work in the company, here demo through its usersm file.
    append_rows((master / "usermastm").string(), fx::usermastmLayout(),
                {{V::str(kOddName), V::str("Odd name")}});
    append_rows((master / "demo" / "usersm").string(), fx::usersmLayout(),
                {{V::str(kOddName), V::str("")}});
  }

  void SetUp() override {
    ServerTest::SetUp();
    // The ODBC variables are set before start(), so that processes started from here on inherit
    // them, the children of in_child included.
    odbcini_.emplace("ODBCINI", dir_.file("odbc.ini"));
    odbcsysini_.emplace("ODBCSYSINI", dir_.path().string());
    start();
    token_ = token();
    // Stops the test here when no whole token was found, since later posts would then be refused.
    ASSERT_EQ(token_.size(), 64u);
  }

  // A form post of the page, as the browser sends it.
  Response post(const std::string& form) const {
    // Both data source fields name the same source, because a company chosen under another data
    // source is not taken over. With -d curl sends a POST with the form content type.
    return curl("/pelago.cgi", {"-u", std::string("manager:") + kPassword, "-H", origin(), "-d",
                                "datasource=pelago&last_datasource=pelago&form_token=" + token_ +
                                    "&" + form});
  }

  std::string user_file() const { return dir_.file("schema") + "/user"; }

  // The user's record of the storage driver's user file, if any.
  std::optional<std::vector<char>> user_record(const std::string& name) const {
    // Opened for reading and without a lock, so the record can be read even while another
    // descriptor holds its lock.
    const int fd = px7_isopen(user_file().c_str(), ISM_INPUT);
    EXPECT_GE(fd, 0);
    struct keydesc key;
    px7_isindexinfo(fd, &key, 1);
    std::vector<char> record(195, 0);
    // The key is the name filled with NULs to 32 bytes, so the name must not be longer than that.
    memcpy(record.data(), name.data(), name.size());
    // Stored rows carry 2 in the byte after the name, and the key read below finds the row only
    // with the same value.
    record[32] = 2;
    // The start call chooses the index; the read then asks for exactly the key put into the
    // record.
    px7_isstart(fd, &key, 0, record.data(), ISR_FIRST);
    const bool found = px7_isread(fd, record.data(), ISR_EQUAL) == 0;
    px7_isclose(fd);
    if (!found) return std::nullopt;
    return record;
  }

  // The table-rights rows (schema, table, grantee) of the grantee.
  std::vector<std::string> rights_of(const std::string& grantee) const {
    const int fd = px7_isopen((dir_.file("schema") + "/tableprv").c_str(), ISM_INPUT);
    std::vector<std::string> out;
    // A missing rights file counts as no rights.
    if (fd < 0) return out;
    std::vector<char> record(180, 0);
    // Reads the file from its first record to its last. The schema stands at offset 11, the table
    // at 22 and the grantee at 120; each ends in a NUL, where the string built from it stops. The
    // result keeps the reading order, which the expected lists follow.
    while (px7_isread(fd, record.data(), ISR_NEXT) == 0)
      if (std::string(record.data() + 120) == grantee)
        out.push_back(std::string(record.data() + 11) + "." + std::string(record.data() + 22));
    px7_isclose(fd);
    return out;
  }

  // Connects through the engine's driver (in a child process); "ok", or
  // the first SQLSTATE on failure.
  std::string connect(const std::string& user, const std::string& password) const {
    return in_child([&] { return connect_here(user, password); });
  }

  // With env_out given, a successful connection stays open and its handles pass to the caller, who
  // must disconnect and free them; dbc_out must then be given too. In all other cases the handles
  // are released here and the out parameters stay untouched.
  std::string connect_here(const std::string& user, const std::string& password,
                           SQLHENV* env_out = nullptr, SQLHDBC* dbc_out = nullptr) const {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // The version must be set before a connection handle can be allocated from the environment.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string text = "DSN=pelago;UID=" + user + ";PWD=" + password + ";RDITarget1=one_company=0;";
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                          SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    std::string result = "ok";
    if (!SQL_SUCCEEDED(rc)) {
      SQLCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLCHAR message[512] = {};
      SQLSMALLINT length = 0;
      SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, &length);
      result = reinterpret_cast<char*>(state);
      // 28000 is the SQLSTATE for a refused login. It is returned bare so that tests can compare
      // it; other states carry their message, which then shows in the failed check.
      if (result != "28000") result += std::string(" ") + reinterpret_cast<char*>(message);
    }
    if (SQL_SUCCEEDED(rc) && env_out != nullptr) {
      *env_out = env;
      *dbc_out = dbc;
      return result;
    }
    if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return result;
  }

  // SQLTablePrivileges of a new connection of the owner, as
  // "schema|table|grantor|grantee|privilege|grantable".
  std::vector<std::string> table_privileges(const std::string& schema) const {
    // The rows cross the pipe as lines, so no row may hold a line break itself.
    std::istringstream lines(in_child([&] {
      std::string out;
      for (const std::string& row : table_privileges_here(schema)) out += row + "\n";
      return out;
    }));
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    return rows;
  }

  std::vector<std::string> table_privileges_here(const std::string& schema) const {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    const std::string connected = connect_here("manager", kPassword, &env, &dbc);
    // A failed connection comes back as the only row, so a failed check shows the reason instead
    // of an empty list.
    if (connected != "ok") return {connected};
    SQLHSTMT s = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    std::vector<std::string> rows;
    if (!SQL_SUCCEEDED(SQLTablePrivileges(
            s, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>(schema.c_str())), SQL_NTS,
            reinterpret_cast<SQLCHAR*>(const_cast<char*>("%")), SQL_NTS)))
      rows.push_back("SQLTablePrivileges failed");
    // Cuts the first column, the catalog, with its '|'. For a row without '|' npos + 1 wraps to 0
    // and the row stays whole.
    for (const std::string& r : tw::testing::fetch_rows(s)) rows.push_back(r.substr(r.find('|') + 1));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return rows;
  }

  std::string stored_password(const std::string& password) const {
    // The password is filled with NULs to the 32 bytes of its field before scrambling, so
    // "Pw-alice1" is followed by 23 of them. It must not be longer than 32 bytes.
    unsigned char clear[32] = {};
    memcpy(clear, password.data(), password.size());
    char out[32];
    fake_binary(clear, out, 32, kKey);
    // The scrambled bytes may include NULs, so the length is given.
    return std::string(out, 32);
  }

  std::string token_;
  // Optional because the values depend on the test's folder and are set in SetUp.
  std::optional<tw::testing::ScopedEnv> odbcini_;
  std::optional<tw::testing::ScopedEnv> odbcsysini_;
};

// The company is posted as the list writes it, last_company in upper case as the page's hidden
// field holds it. The empty users_refresh field selects the pane.
const std::string kUsersOfDemo = "users_refresh=&company=demo&last_company=DEMO";
const std::string kRightsOfDemo = "rights_refresh=&company=demo&last_company=DEMO";

TEST_F(PanesTest, TheFirstPageAndTheMenuChooseThePane) {
  // A plain GET gives only the choice of data source: no company row and no pane yet.
  const Response first = curl("/", {"-u", std::string("manager:") + kPassword});
  EXPECT_NE(first.body.find("<select name=\"initial_datasource\""), std::string::npos);
  EXPECT_EQ(first.body.find("name=company"), std::string::npos);
  EXPECT_EQ(first.body.find("datasource_refresh"), std::string::npos);

  // A click on an image button posts its name with .x and .y. The answer keeps the pane in a
  // hidden field, so that later submits stay in it.
  const Response rights = post("rights.x=5&rights.y=7");
  ASSERT_EQ(rights.status, 200);
  EXPECT_NE(rights.body.find("<input type=hidden name=rights_refresh>\n"), std::string::npos);
  // Companies in use with their sysdirm.dat, in file order; demo is upper-cased in SQL.
  // Companies in use with their sysdirm.dat, in file order, the first
  // chosen; in SQL a code is upper-cased.
  EXPECT_NE(rights.body.find("<select name=company size=1>\n"
                             "<option selected value=\"ABS\">ABS</option>\n"
                             "<option value=\"demo\">demo</option>\n</select>\n"
                             "<input type=hidden name=last_company value=\"ABS\">"),
            std::string::npos)
      << rights.body;
  // Users of the user file who work in the company, and public; never the owner.
  EXPECT_NE(rights.body.find("<select name=pelagouser size=1>\n<option selected value=\"public\">"
                             "public</option>\n</select>"),
            std::string::npos)
      << rights.body;
  EXPECT_NE(rights.body.find("Permissions currently allowed for user <strong>public</strong> in "
                             "company <strong>ABS</strong>"),
            std::string::npos);

  const Response demo = post("users.x=1&company=demo");
  EXPECT_NE(demo.body.find("<option selected value=\"demo\">demo</option>\n</select>\n"
                           "<input type=hidden name=last_company value=\"DEMO\">"),
            std::string::npos)
      << demo.body;
  // A company the file does not list is no choice; one chosen under
  // another data source is not taken over.
  const std::string login = std::string("manager:") + kPassword;
  for (const std::string& form :
       {std::string("last_datasource=pelago&users.x=1&company=nowhere"),
        std::string("last_datasource=other&users.x=1&company=demo")}) {
    // Sent with curl directly, because post would add its own last_datasource in front.
    const Response r = curl("/pelago.cgi", {"-u", login, "-H", origin(), "-d",
                                            "datasource=pelago&form_token=" + token_ + "&" + form});
    EXPECT_NE(r.body.find("<option selected value=\"ABS\">ABS</option>"), std::string::npos)
        << form << r.body;
  }
  const Response reports = post("reports.x=1");
  EXPECT_NE(reports.body.find("<input type=submit name=kpi value=\"View\">"), std::string::npos);
  EXPECT_NE(reports.body.find("<input type=hidden name=reports_refresh>\n"), std::string::npos);
}

TEST_F(PanesTest, AllowingAUserWritesItsRecordAndTheUserLogsIn) {
  // alice is a Pelago user without a record in the storage driver's user file, so she shows as No
  // and cannot log in.
  const Response before = post(kUsersOfDemo);
  ASSERT_EQ(before.status, 200);
  EXPECT_NE(before.body.find("<select name=\"alice_yesno\" size=1>\n"
                             "<option value=Yes>Yes<option selected value=No>No</select>"),
            std::string::npos)
      << before.body;
  EXPECT_EQ(connect("alice", "Pw-alice1"), "28000");

  // One submit covers four cases: a password given, an empty password field, no password field at
  // all, and No for a user without a record.
  const Response after = post(kUsersOfDemo +
                              "&submit_users=Submit&alice_yesno=Yes&alice_password=Pw-alice1"
                              "&bob_yesno=Yes&bob_password=&annabell_yesno=Yes&carol_yesno=No");
  ASSERT_EQ(after.status, 200);
  EXPECT_NE(after.body.find("<select name=\"alice_yesno\" size=1>\n"
                            "<option selected value=Yes>Yes<option value=No>No</select>"),
            std::string::npos)
      << after.body;
  // The password just set must not be sent back in the page.
  EXPECT_EQ(after.body.find("Pw-alice1"), std::string::npos);

  const auto alice = user_record("alice");
  ASSERT_TRUE(alice.has_value());
  // The name fills 32 bytes, here 5 letters and 27 NULs, and the byte after it is 2. The password
  // follows at 33 to 64 with its own byte at 65, which is 2 for a value and 1 for NULL.
  EXPECT_EQ(std::string(alice->data(), 33), std::string("alice") + std::string(27, '\0') + "\x02");
  EXPECT_EQ(std::string(alice->data() + 33, 32), stored_password("Pw-alice1"));
  EXPECT_EQ((*alice)[65], 2);
  EXPECT_EQ((*alice)[194], 1);  // DESCRIPTION NULL
  // An empty password field stores the empty password; a missing one NULL.
  const auto bob = user_record("bob");
  ASSERT_TRUE(bob.has_value());
  EXPECT_EQ(std::string(bob->data() + 33, 32), stored_password(""));
  EXPECT_EQ((*bob)[65], 2);
  const auto annabell = user_record("annabell");
  ASSERT_TRUE(annabell.has_value());
  EXPECT_EQ(std::string(annabell->data() + 33, 33), std::string(32, '\0') + "\x01");
  EXPECT_FALSE(user_record("carol").has_value());

  EXPECT_EQ(connect("alice", "Pw-alice1"), "ok");
  EXPECT_EQ(connect("alice", "wrong"), "28000");

  // Submitting the pane unchanged changes nothing; a new password replaces the old.
  post(kUsersOfDemo + "&submit_users=Submit&alice_yesno=Yes&alice_password=");
  // For a user who has a record an empty password field means no change. For bob above, who had
  // none, it became the password of the new record.
  EXPECT_EQ(connect("alice", "Pw-alice1"), "ok");
  post(kUsersOfDemo + "&submit_users=Submit&alice_yesno=Yes&alice_password=Second2");
  EXPECT_EQ(connect("alice", "Second2"), "ok");
  EXPECT_EQ(connect("alice", "Pw-alice1"), "28000");
}

// Removing a user must also take the rights rows, in every company, or they would apply again to a
// later user of the same name. alice and bob get the same rights in two companies, so the test
// shows that all of hers go and none of his.
TEST_F(PanesTest, NoRemovesTheRecordAndEveryTableRightOfTheUser) {
  post(kUsersOfDemo + "&submit_users=Submit&alice_yesno=Yes&alice_password=Pw-alice1"
                      "&bob_yesno=Yes&bob_password=Pw-bob1");
  for (const char* grantee : {"alice", "bob"}) {
    post(kRightsOfDemo + "&pelagouser=" + std::string(grantee) + "&rights_table_grant=Grant&table=ST_STOCK");
    post(std::string("rights_refresh=&company=ABS&last_company=ABS&pelagouser=") + grantee +
         "&rights_table_grant=Grant&table=ST_STOCK");
  }
  ASSERT_EQ(rights_of("alice"), (std::vector<std::string>{"ABS.ST_STOCK", "DEMO.ST_STOCK"}));

  const Response r = post(kUsersOfDemo + "&submit_users=Submit&alice_yesno=No");
  EXPECT_NE(r.body.find("<option value=Yes>Yes<option selected value=No>No"), std::string::npos);
  EXPECT_FALSE(user_record("alice").has_value());
  EXPECT_EQ(rights_of("alice"), std::vector<std::string>{});
  EXPECT_EQ(rights_of("bob"), (std::vector<std::string>{"ABS.ST_STOCK", "DEMO.ST_STOCK"}));
  EXPECT_EQ(connect("alice", "Pw-alice1"), "28000");
  EXPECT_EQ(connect("bob", "Pw-bob1"), "ok");
}

TEST_F(PanesTest, GrantsAndRevokesOfTheRightsPaneHoldForNewConnections) {
  post(kUsersOfDemo + "&submit_users=Submit&alice_yesno=Yes&alice_password=Pw-alice1");
  // Schema, table, grantor, grantee, privilege and whether it may be passed on; the grantor is the
  // owner who is logged in to the page.
  const std::string row = "DEMO|ST_STOCK|manager|alice|SELECT|NO";
  const auto has_row = [&](const std::vector<std::string>& rows, const std::string& r) {
    return std::find(rows.begin(), rows.end(), r) != rows.end();
  };
  // table_privileges connects anew on each call, so what it returns does not depend on what an
  // earlier connection had read.
  EXPECT_FALSE(has_row(table_privileges("DEMO"), row));

  // No pelagouser is sent, so alice is the page's own choice of user.
  const Response picked = post(kRightsOfDemo + "&rights_by_table=By+Table");
  EXPECT_NE(picked.body.find("<option selected value=\"alice\">alice</option>"), std::string::npos)
      << picked.body;
  EXPECT_NE(picked.body.find("<select name=table size=1>\n"), std::string::npos);

  const Response granted =
      post(kRightsOfDemo + "&pelagouser=alice&rights_table_grant=Grant&table=ST_STOCK");
  EXPECT_NE(granted.body.find("<option selected value=\"ST_STOCK\">ST_STOCK</option>"),
            std::string::npos);
  EXPECT_NE(granted.body.find("ST_STOCK</font></td>\n"), std::string::npos) << granted.body;
  // A browser posts a checkbox only when it is ticked, so the field's presence marks the row for
  // Revoke Selection below, and its value OFF does not mean unticked.
  EXPECT_NE(granted.body.find("<input type=checkbox name=\"ST_STOCK_checkbox\" value=\"OFF\">"),
            std::string::npos)
      << granted.body;
  EXPECT_TRUE(has_row(table_privileges("DEMO"), row));

  post(kRightsOfDemo + "&pelagouser=alice&rights_table_revoke=Revoke&table=ST_STOCK");
  EXPECT_FALSE(has_row(table_privileges("DEMO"), row));

  // By key directory: the tables of STOCKDD.
  const Response keydirs = post(kRightsOfDemo + "&pelagouser=alice&rights_keydir_list=Key+Directory");
  EXPECT_NE(keydirs.body.find("<select name=keydir size=1>\n"), std::string::npos);
  EXPECT_NE(keydirs.body.find("<option value=\"STOCKDD\">STOCKDD</option>"), std::string::npos)
      << keydirs.body;
  post(kRightsOfDemo + "&pelagouser=alice&rights_keydir_grant=Grant&keydir=STOCKDD");
  EXPECT_TRUE(has_row(table_privileges("DEMO"), row));
  // Ticked rows are revoked.
  post(kRightsOfDemo + "&pelagouser=alice&revoke_selection=Revoke+Selection&ST_STOCK_checkbox=OFF");
  EXPECT_FALSE(has_row(table_privileges("DEMO"), row));

  // Revoke All takes the rights of the chosen company only.
  post(kRightsOfDemo + "&pelagouser=alice&rights_schema_grant=Grant+All");
  post("rights_refresh=&company=ABS&last_company=ABS&pelagouser=alice"
       "&rights_table_grant=Grant&table=ST_STOCK");
  // One right is for ABS, so more than two in all means that Grant All reached more than one table
  // of DEMO.
  EXPECT_GT(rights_of("alice").size(), 2u);
  post(kRightsOfDemo + "&pelagouser=alice&rights_schema_revoke=Revoke+All");
  EXPECT_EQ(rights_of("alice"), std::vector<std::string>{"ABS.ST_STOCK"});
}

// Works out every figure of the report from the CSV files and compares the texts with those on the
// page. The dates follow today(), which also dates the sample data, so the month's bounds must be
// computed and not written down.
TEST_F(PanesTest, TheReportsFiguresAreThoseOfTheSampleData) {
  const fs::path demo = dir_.path() / "pelago" / "data" / "demo";
  const fx::Ymd now = today();
  const fx::Ymd start{now.year, now.month, 1};
  // December leads to January of the next year; the same rule gives after_next.
  const fx::Ymd next_start = now.month == 12 ? fx::Ymd{now.year + 1, 1, 1}
                                             : fx::Ymd{now.year, now.month + 1, 1};
  // The day before the next month's first, which gives the right length for each month.
  const fx::Ymd month_end = fx::addDays(next_start, -1);
  const fx::Ymd after_next = next_start.month == 12 ? fx::Ymd{next_start.year + 1, 1, 1}
                                                    : fx::Ymd{next_start.year, next_start.month + 1, 1};

  // A kind of order uses two places, kind for today and 3 + kind for the month. A line of value
  // 100 with status "7" entered today adds 100 to orders[1] and orders[4].
  double orders[6] = {};  // today: orders, despatched, invoiced; then month to date
  std::map<std::string, std::map<std::string, std::string>> headers;
  // Indexed by order number, because the lines hold the values while date and status stand in the
  // header. A line without a header makes at() throw.
  for (const auto& h : read_csv(demo / "sop" / "sophead.csv")) headers[h.at("ORDER_NO")] = h;
  for (const auto& d : read_csv(demo / "sop" / "sopdetl.csv")) {
    const auto& h = headers.at(d.at("ORDER_NO"));
    const fx::Ymd entered = day(h.at("DATE_ENTERED"));
    const std::string status = h.at("STATUS");
    // Keeps the orders from the first of the month up to today. Statuses compare as text.
    if (entered < start || now < entered || status < "1" || status > "8") continue;
    const int kind = status <= "6" ? 0 : status == "7" ? 1 : 2;
    const double value = number(d.at("VALUE"));
    // In text order "65" lies between "6" and "7", passes the range test above and gets kind 2.
    // This condition keeps such statuses out of the sums.
    if (status >= "1" && (status <= "6" || status == "7" || status == "8")) {
      if (entered == now) orders[kind] += value;
      orders[3 + kind] += value;
    }
  }
  double stock = 0;
  for (const auto& s : read_csv(demo / "ststock.csv"))
    stock += number(s.at("PHYSICAL_QTY")) * number(s.at("STANDARD_COST"));
  // Only accounts with an empty currency count, so amounts in different currencies are not added
  // together.
  double bank = 0;
  for (const auto& b : read_csv(demo / "cashbank.csv"))
    if (b.at("CURRENCY").empty()) bank += number(b.at("CB_BALANCE"));
  double collected[2] = {}, aged[5] = {};
  for (const auto& s : read_csv(demo / "ledgers" / "slitem.csv")) {
    const fx::Ymd dated = day(s.at("DATED"));
    const double amount = number(s.at("UNALL_AMOUNT"));
    // Cash items from the first of the month up to today; those of today count in both places.
    if (s.at("TYPE") == "CSH" && !(dated < start) && !(now < dated)) {
      if (dated == now) collected[0] += amount;
      collected[1] += amount;
    }
    // The age in days, negative for an item dated after today, which then falls in the first band.
    // Items of every type are aged, the cash items included.
    const int back = fx::julianDay(now) - fx::julianDay(dated);
    // The bounds follow the report: an item 30 days old counts in both the first and the second
    // band, one 59 days old in the second alone, and one 60 days old in the third alone.
    if (back <= 30) aged[0] += amount;
    if (back >= 30 && back <= 59) aged[1] += amount;
    if (back >= 60 && back <= 89) aged[2] += amount;
    if (back >= 90 && back <= 119) aged[3] += amount;
    if (back >= 120) aged[4] += amount;
  }
  double required[2] = {};
  for (const auto& p : read_csv(demo / "ledgers" / "plitem.csv")) {
    const fx::Ymd dated = day(p.at("DATED"));
    const double amount = number(p.at("UNALL_AMOUNT"));
    // The first sum takes everything dated up to the end of this month, however old; the second
    // takes next month alone.
    if (!(month_end < dated)) required[0] += amount;
    if (!(dated < next_start) && dated < after_next) required[1] += amount;
  }
  // The page's order: for each kind of order today and then the month, so orders[0], [3], [1],
  // [4], [2], [5]. Stock comes at index 6, bank at 7, then cash collected, payments required and
  // the five ages, 17 figures in all.
  std::vector<std::string> expected;
  for (int row = 0; row < 3; ++row) {
    expected.push_back(two_decimals(orders[row]));
    expected.push_back(two_decimals(orders[row + 3]));
  }
  for (double v : {stock, bank, collected[0], collected[1], required[0], required[1], aged[0],
                   aged[1], aged[2], aged[3], aged[4]})
    expected.push_back(two_decimals(v));

  const Response report = post("reports_refresh=&company=demo&last_company=DEMO&kpi=View");
  ASSERT_EQ(report.status, 200);
  EXPECT_EQ(report.body.find("Error"), std::string::npos) << report.body;
  // Compared as text, so the two decimals and the order must agree as well as the amounts.
  EXPECT_EQ(page_figures(report.body), expected) << report.body;
  EXPECT_NE(report.body.find("<td width=33% valign=top>"), std::string::npos);
  // Some figures are not zero, so the comparison shows something.
  EXPECT_NE(expected[3], "0.00");
  EXPECT_NE(expected[6], "0.00");

  // A company without cash_bank still gets its whole report.
  const Response abs = post("reports_refresh=&company=ABS&last_company=ABS&kpi=View");
  EXPECT_EQ(abs.body.find("Error"), std::string::npos) << abs.body;
  const std::vector<std::string> figures = page_figures(abs.body);
  ASSERT_EQ(figures.size(), 17u) << abs.body;
  // Index 7 is the bank balance, which is zero without the table, while the other figures keep
  // their places.
  EXPECT_EQ(figures[7], "0.00");
}

TEST_F(PanesTest, NamesAreEscapedInThePageAndKeptWholeInTheFile) {
  const Response page = post(kUsersOfDemo);
  const std::string escaped = "&lt;b&gt;&quot;x&#39;";
  EXPECT_NE(page.body.find("<td bgcolor=#FFFFFF nowrap><font size=2>\n" + escaped + "</font>"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<select name=\"" + escaped + "_yesno\" size=1>"), std::string::npos);
  // The raw name must not appear anywhere in the page, whether in text or in an attribute.
  EXPECT_EQ(page.body.find(kOddName), std::string::npos);

  // The browser posts the field under the name it read back.
  post(kUsersOfDemo + "&submit_users=Submit&" + url_encoded(std::string(kOddName) + "_yesno") +
       "=Yes&" + url_encoded(std::string(kOddName) + "_password") + "=Pw-odd1");
  // The file holds the name itself, not its escaped form, or the lookup by the raw name would
  // fail.
  EXPECT_TRUE(user_record(kOddName).has_value());
  const Response rights = post(kRightsOfDemo + "&pelagouser=" + url_encoded(kOddName));
  EXPECT_NE(rights.body.find("<option selected value=\"" + escaped + "\">" + escaped + "</option>"),
            std::string::npos)
      << rights.body;
  EXPECT_NE(rights.body.find("for user <strong>" + escaped + "</strong>"), std::string::npos);
  EXPECT_EQ(rights.body.find(kOddName), std::string::npos);
}

TEST_F(PanesTest, TheOwnersPasswordChangesOnlyWithTheOldOne) {
  // The owner is listed when Pelago lists it.
  append_rows((dir_.path() / "pelago" / "master" / "usermastm").string(), fx::usermastmLayout(),
              {{V::str("manager"), V::str("Owner")}});
  // The owner's list offers Yes alone, so the form gives no way to remove the owner.
  const Response page = post(kUsersOfDemo);
  EXPECT_NE(page.body.find("<select name=\"manager_yesno\" size=1>\n<option selected value=Yes>Yes"
                           "</select>"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<input type=password name=\"manager_oldpassword\" size=20>"),
            std::string::npos);

  const Response wrong =
      post(kUsersOfDemo + "&submit_users=Submit&manager_oldpassword=nope&manager_password=New1"
                          "&alice_yesno=Yes&alice_password=Pw-alice1");
  EXPECT_NE(wrong.body.find("<p>Invalid manager password specified.\n<p>"), std::string::npos);
  EXPECT_EQ(connect("manager", kPassword), "ok");
  // A missing old password is refused like a wrong one.
  const Response empty_old = post(kUsersOfDemo + "&submit_users=Submit&manager_password=New1");
  EXPECT_NE(empty_old.body.find("Invalid manager password specified."), std::string::npos);
  // Neither an empty new password nor a missing field clears the stored one.
  post(kUsersOfDemo + "&submit_users=Submit&manager_oldpassword=" + kPassword + "&manager_password=");
  post(kUsersOfDemo + "&submit_users=Submit&manager_oldpassword=" + kPassword);
  EXPECT_EQ(connect("manager", kPassword), "ok");

  // Longer passwords than their field are refused before anything changes.
  const Response too_long = post(kUsersOfDemo + "&submit_users=Submit&bob_yesno=Yes&bob_password=" +
                                 std::string(33, 'p'));
  EXPECT_NE(too_long.body.find("A password holds more than 32 characters."), std::string::npos);
  EXPECT_FALSE(user_record("bob").has_value());
}

TEST_F(PanesTest, PublicIsShownButNeverChanged) {
  append_rows((dir_.path() / "pelago" / "master" / "usermastm").string(), fx::usermastmLayout(),
              {{V::str("public"), V::str("Everyone")}});
  // public has its record from the start, so the check at the end shows that the record was kept.
  ASSERT_TRUE(user_record("public").has_value());
  const Response page = post(kUsersOfDemo);
  EXPECT_NE(page.body.find("<font size=2>\npublic</font></td>\n"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("public_yesno"), std::string::npos);
  // The page offers no such fields; they are posted all the same to show that the server ignores
  // them for public.
  post(kUsersOfDemo + "&submit_users=Submit&public_yesno=No&public_password=x");
  EXPECT_TRUE(user_record("public").has_value());
}

TEST_F(PanesTest, ARowLockedElsewhereIsLeftAsItIs) {
  post(kUsersOfDemo + "&submit_users=Submit&alice_yesno=Yes&alice_password=Pw-alice1");
  const auto before = user_record("alice");
  ASSERT_TRUE(before.has_value());
  // Another process holds alice's row, as the storage driver does while it
  // changes one.
  const int fd = px7_isopen(user_file().c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0);
  std::vector<char> record(*before);
  // The record still holds alice's key from the copy, so this reads her row and locks it until the
  // release below.
  ASSERT_EQ(px7_isread(fd, record.data(), ISR_EQUAL | ISR_LOCK), 0);
  const Response locked = post(kUsersOfDemo + "&submit_users=Submit&alice_yesno=Yes&alice_password=New2");
  // 107 is the ISAM error for a record locked by someone else. The page reports it and goes on
  // instead of waiting for the lock.
  EXPECT_NE(locked.body.find("<p>Isam error 107 occurred reading " + user_file() + "\n<p>"),
            std::string::npos)
      << locked.body;
  // Compares the whole record, so a partly written change would show as well.
  EXPECT_EQ(user_record("alice"), before);
  px7_isrelease(fd);
  px7_isclose(fd);
  // The same form succeeds once the lock is released, so the lock alone had stopped it.
  post(kUsersOfDemo + "&submit_users=Submit&alice_yesno=Yes&alice_password=New2");
  EXPECT_EQ(connect("alice", "New2"), "ok");
}

TEST_F(PanesTest, ACrossSitePostChangesNothing) {
  const std::string form = "datasource=pelago&last_datasource=pelago&" + kUsersOfDemo +
                           "&submit_users=Submit&alice_yesno=Yes&alice_password=Pw-alice1";
  const std::string login = std::string("manager:") + kPassword;
  // Each request lacks one thing only: the first has a valid token but a foreign origin, the
  // second the right origin but no token. Either must be enough to refuse the form.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"-H", "Origin: http://evil.example", "-d", form + "&form_token=" + token_},
        std::vector<std::string>{"-H", origin(), "-d", form}}) {
    std::vector<std::string> args = {"-u", login};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(curl("/pelago.cgi", args).status, 403);
  }
  EXPECT_FALSE(user_record("alice").has_value());
}

// A page of the server that fetches a pane as the browser would post its
// form (with the login, the page's token and the same origin) and shows
// the answer: headless Chromium takes one address and no form.
std::string pane_loader(const std::string& basic, const std::string& form) {
  // The form is placed in a script string between single quotes, so it must hold neither a single
  // quote nor a line break. An empty form shows the first page; any other first takes the token
  // from that page, as a posted form needs it.
  return "<!doctype html><html><body><script>\n"
         "const auth = 'Basic " + basic + "';\n"
         "(async () => {\n"
         "  const first = await (await fetch('/', {headers: {Authorization: auth}})).text();\n"
         "  const form = '" + form + "';\n"
         "  let page = first;\n"
         "  if (form !== '') {\n"
         "    const token = /name=form_token value=\"([0-9a-f]{64})\"/.exec(first)[1];\n"
         "    const r = await fetch('/pelago.cgi', {method: 'POST', headers: {Authorization: auth,\n"
         "        'Content-Type': 'application/x-www-form-urlencoded'},\n"
         "        body: form + '&form_token=' + token});\n"
         "    page = await r.text();\n"
         "  }\n"
         "  document.open(); document.write(page); document.close();\n"
         "})();\n"
         "</script></body></html>\n";
}

TEST_F(PanesTest, ScreenshotsOfEachPane) {
  // Something to show: an allowed user with a right.
  post(kUsersOfDemo + "&submit_users=Submit&alice_yesno=Yes&alice_password=Pw-alice1"
                      "&bob_yesno=Yes&bob_password=Pw-bob1");
  post(kRightsOfDemo + "&pelagouser=alice&rights_table_grant=Grant&table=ST_STOCK");
  const std::string credentials = std::string("manager:") + kPassword;
  char basic[128];
  // Basic authentication sends the login as base64 of "name:password"; basic must hold four
  // characters for every three bytes begun, and the NUL.
  base64encode(basic, reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size());
  const std::string base = "datasource=pelago&last_datasource=pelago&";
  const struct {
    const char* name;
    std::string form;
  } panes[] = {
      {"first", ""},
      {"users", base + kUsersOfDemo},
      {"rights", base + kRightsOfDemo + "&pelagouser=alice&rights_by_table=By+Table"},
      {"reports", base + "reports.x=1&company=demo"},
      {"kpi", base + "reports_refresh=&company=demo&last_company=DEMO&kpi=View"},
  };
  fs::create_directories("screenshots");
  for (const auto& p : panes) {
    const std::string loader = std::string("shot-") + p.name + ".html";
    // The stream is a temporary, closed at the end of the statement, so the page is complete
    // before the browser asks for it.
    std::ofstream(install() / "html" / loader) << pane_loader(basic, p.form);
    const std::string png = (fs::current_path() / "screenshots" / (std::string(p.name) + ".png")).string();
    // A picture left from an earlier run must not pass for a new one.
    fs::remove(png);
    const std::string command = std::string("bash ") + TW_WEBADMIN_SCREENSHOT_SCRIPT + " " +
                                quoted("http://127.0.0.1:" + std::to_string(port_) + "/" + loader) +
                                " " + quoted(png);
    const int status = std::system(command.c_str());
    // The script exits with 77 when there is no Chromium; the test is then skipped, not failed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no chromium";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.name;
    const std::string bytes = read_file(png);
    // These eight bytes open every PNG file, so an empty file or an error text does not pass.
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n") << p.name;
  }
}

}  // namespace
}  // namespace webadmin
