// The HTTP administration process of a real daemon ("standalone" with the
// HTTP_Server bit), driven with curl and raw sockets on 127.0.0.1: statuses,
// headers, the login against a real account, settings and access-list
// changes reaching the settings file and the daemon, the refusal of forged
// posts, escaping, and screenshots of every page with headless Chromium.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <regex>

#include "bridge/server/tests/accounts.h"
#include "bridge/server/tests/server_fixture.h"
#include "tw/testing/scoped_env.h"

namespace tw::bridge::server::testing {
namespace {

struct Reply {
  int status = 0;
  std::string head;  // the status line and the header fields
  std::string body;
  std::string field(const std::string& name) const {
    const std::regex line("(^|\n)" + name + ": ([^\n]*)", std::regex::icase);
    std::smatch m;
    return std::regex_search(head, m, line) ? m[2].str() : "";
  }
};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

Reply parse_reply(const std::string& raw) {
  Reply r;
  const size_t end = raw.find("\n\n");
  r.head = raw.substr(0, end);
  r.body = end == std::string::npos ? "" : raw.substr(end + 2);
  if (raw.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(raw.c_str() + 9);
  return r;
}

// curl with the arguments (each quoted for the shell); the reply as sent.
Reply curl(const std::vector<std::string>& args) {
  std::string command = "curl -s -i --max-time 30";
  for (const std::string& a : args) command += " " + quoted(a);
  std::string raw;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) raw.append(buffer, n);
    pclose(p);
  }
  return parse_reply(raw);
}

// What a raw request gets back (until the server closes).
std::string raw_request(uint16_t port, const std::string& bytes, int limit_ms = 20000) {
  const int s = connect_to(port);
  if (s < 0) return "";
  (void)!send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string got = read_all(s, limit_ms);
  close(s);
  return got;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string token_of(const std::string& page) {
  std::smatch m;
  const std::regex token("name=\"vab_token\" value=\"([0-9a-f]{64})\"");
  return std::regex_search(page, m, token) ? m[1].str() : "";
}

class HttpAdmin : public DaemonTest {
 protected:
  // A daemon whose administration process listens on a free port; extra
  // lines go into its settings file.
  void start_admin(const std::string& extra = "") {
    http_ = free_port();
    start("Flags=6\nHTTPPort=" + std::to_string(http_) + "\nPath=" TW_VABSERVER_HTTP_ROOT "\n" + extra);
    ASSERT_TRUE(wait_until([&] {
      const int s = connect_to(http_);
      if (s >= 0) close(s);
      return s >= 0;
    }));
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http_) + path;
  }
  std::string origin() const { return "Origin: http://127.0.0.1:" + std::to_string(http_); }
  std::string ini() const { return read_file(dir_.file("twvabserver.ini")); }
  // A post from a page of this server with the login and its token.
  Reply post(const std::string& path, const std::string& form, const std::string& user,
             const std::string& password, const std::string& token) {
    return curl({"-u", user + ":" + password, "-H", origin(), "--data-raw",
                 "vab_token=" + token + "&" + form, url(path)});
  }
  std::string token(const std::string& user, const std::string& password) {
    return token_of(curl({"-u", user + ":" + password, url("/config_change_f.html")}).body);
  }
  // Waits for the daemon to have re-read its settings n times. It reads
  // them at a 5-second wait without a connection, so nothing connects
  // meanwhile.
  size_t rereads() { return count_of(log(), "Configuration changed - rereading\n"); }
  bool reread(size_t n) {
    return wait_until([&] { return rereads() >= n; });
  }

  uint16_t http_ = 0;
};

TEST_F(HttpAdmin, PagesAnswerWithTheStatusesOfTheTable) {
  write_file(dir_.file("odbcinst.ini"), "[Quirky Driver]\nDriver = /nonexistent/libquirk.so\n");
  write_file(dir_.file("odbc.ini"), "[<b>\"x']\nDriver = Quirky Driver\nDescription = d\n");
  tw::testing::ScopedEnv sysini("ODBCSYSINI", dir_.path().string());
  start_admin("MaxBookMarkSize=<b>\"x'\n");

  struct Case {
    std::string path;
    int status;
    std::string type;
    std::string holds;
  } cases[] = {
      {"/", 200, "text/html", "Server up time"},
      {"/index.html", 200, "text/html", "Total Connections"},
      {"/hosts.html", 200, "text/html", "No Clients have attached yet"},
      {"/configuration.html", 200, "text/html", "<tr><td>Port</td><td>Not Found</td></tr>"},
      {"/data_sources.html", 200, "text/html", "<tr><td>&lt;b&gt;&quot;x&#39;</td><td>Quirky Driver</td></tr>"},
      {"/information.html", 200, "text/html", "TWVAB Server version 1.0.0.32   </p>"},
      {"/btn_add.gif", 200, "image/gif", "GIF89a"},
      {"/Index.html", 404, "text/html", "404 Not Found"},
      {"/index.html/", 404, "text/html", "<ADDRESS>VOroravur 1.0 (unix) Server at "},
      // Without an administrator nothing behind the login is shown or changed.
      {"/config_change_f.html", 403, "text/html", "disabled"},
      {"/access_control.html", 403, "text/html", "disabled"},
  };
  for (const Case& c : cases) {
    const Reply r = curl({url(c.path)});
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.field("Content-Type"), c.type) << c.path;
    EXPECT_NE(r.body.find(c.holds), std::string::npos) << c.path << "\n" << r.body;
    EXPECT_EQ(r.field("Server"), "VOroravur 1.0 (unix)") << c.path;
    EXPECT_EQ(r.field("Content-Length"), "") << c.path;
  }
  // The settings' values are escaped too, and a template's last newline is
  // not sent.
  const Reply configuration = curl({url("/configuration.html")});
  EXPECT_NE(configuration.body.find("<td>&lt;b&gt;&quot;x&#39;</td>"), std::string::npos);
  EXPECT_EQ(configuration.body.find("<b>\"x'"), std::string::npos);
  EXPECT_TRUE(configuration.body.ends_with("</html>\n") && !configuration.body.ends_with("\n\n"));
  EXPECT_EQ(curl({"-d", "x=1", url("/config_change_s.cgi")}).status, 403);

  // Cache lines by protocol.
  const Reply one_one = curl({url("/")});
  EXPECT_NE(one_one.head.find("\nCache-Control: must-revalidate\nCache-Control: max-age=3600\n"
                              "Cache-Control: no-cache\n"), std::string::npos);
  const Reply one_zero = curl({"--http1.0", url("/")});
  EXPECT_NE(one_zero.head.find("\nExpires: 0\nPragma: no-cache\n"), std::string::npos);
  EXPECT_EQ(one_zero.head.find("Cache-Control"), std::string::npos);

  // An image unchanged since the date the client names.
  const Reply gif = curl({url("/tick_sm.gif")});
  const std::string date = gif.field("Last-Modified");
  ASSERT_FALSE(date.empty());
  const Reply same = curl({"-H", "If-Modified-Since: " + date, url("/tick_sm.gif")});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  EXPECT_EQ(curl({"-H", "If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT", url("/tick_sm.gif")}).status, 200);

  // Request lines and sizes, sent raw.
  struct Raw {
    std::string bytes;
    std::string status_line;
  } raws[] = {
      {"get /index.html HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\n"},
      {"HEAD / HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Method Not Implemented\n"},
      {"PUT / HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Method Not Implemented\n"},
      {"FETCH / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\n"},
      {"GET\r\n\r\n", "HTTP/1.1 400 Bad Request\n"},
      {"GET /in\x01" "dex.html HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\n"},
      {"GET / HTTP/1.1\r\nHost:\r\n\r\n", "HTTP/1.1 200 OK\n"},
      {"GET / HTTP/1.1\r\n" + std::string(4200, 'a') + "\r\n\r\n", "HTTP/1.1 413 Request Entity Too Large\n"},
      {std::string("GET / HTTP/1.1\r\nX: ") + std::string(4096 - 23, 'b') + "\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large\n"},
  };
  for (const Raw& r : raws) {
    const std::string got = raw_request(http_, r.bytes);
    EXPECT_EQ(got.substr(0, r.status_line.size()), r.status_line) << r.bytes.substr(0, 40);
  }
  // A client that sends half a head and waits is answered 408 after the
  // read limit, and the server serves the next one.
  {
    const int slow = connect_to(http_);
    ASSERT_GE(slow, 0);
    (void)!send(slow, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    const std::string got = read_all(slow, 25000);
    close(slow);
    EXPECT_EQ(got.substr(0, 30), "HTTP/1.1 408 Request Time-out\n");
    EXPECT_EQ(curl({url("/")}).status, 200);
  }

  // The error file is made under LogDir with mode 0600; the process ends
  // with the daemon, which prints its statistics.
  struct stat st {};
  ASSERT_EQ(stat(dir_.file("vororavur.err").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const Exit e = server_->stop();
  EXPECT_EQ(e.status, 5);
  EXPECT_NE(server_->out().find("Starting HTTP Server\n"), std::string::npos);
  EXPECT_NE(server_->out().find("Server up time"), std::string::npos);
  EXPECT_TRUE(wait_until([&] {
    const int s = connect_to(http_);
    if (s >= 0) close(s);
    return s < 0;
  }));
}

TEST_F(HttpAdmin, ListensOnLoopbackKeepsItsFilesPrivateAndEndsOnTheStopRequest) {
  start_admin();
  EXPECT_FALSE(reachable_at("127.0.0.2", http_));
  int zombies = 0;
  auto kids = children_of(server_->first_pid(), &zombies);
  std::erase_if(kids, [](pid_t p) { return !leads_session(p); });
  ASSERT_EQ(kids.size(), 1u);
  std::istringstream status(read_file("/proc/" + std::to_string(kids[0]) + "/status"));
  std::string umask;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) umask = line.substr(line.find_first_not_of(" \t", 6));
  }
  EXPECT_EQ(umask, "0077");
  // Standard input and output lead nowhere, so no socket takes their numbers.
  for (int fd : {0, 1}) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(kids[0]) + "/fd/" + std::to_string(fd), ec);
    EXPECT_EQ(target.string(), "/dev/null") << fd;
  }
  // The stop request ends the process at its next idle wait; the daemon
  // reaps it and, stopped, has no process to end or statistics to print.
  void* at = shmat(shm_id_, nullptr, 0);
  ASSERT_NE(at, reinterpret_cast<void*>(-1));
  static_cast<ipcshm_stats*>(at)->http_stop_request = 1;
  shmdt(at);
  // (Nothing connects meanwhile: a connection would keep it from idling.)
  EXPECT_TRUE(wait_until([&] {
    int z = 0;
    return children_of(server_->first_pid(), &z).empty();
  }));
  EXPECT_FALSE(reachable_at("127.0.0.1", http_));
  EXPECT_EQ(server_->stop().status, 5);
  EXPECT_EQ(server_->out().find("Server up time"), std::string::npos) << server_->out();

  start_admin("ListenAddress=0.0.0.0\n");
  EXPECT_TRUE(reachable_at("127.0.0.2", http_));
  EXPECT_EQ(server_->stop().status, 5);
}

// A daemon with an administrator: a real account of the run (the superuser
// makes it).
class HttpLogin : public HttpAdmin {
 protected:
  void SetUp() override {
    if (skip_unless_root()) GTEST_SKIP() << "needs the superuser";
    admin_.emplace("Adm1n-pass");
    other_.emplace("0ther-pass");
    ASSERT_TRUE(admin_->made() && other_->made());
    write_file(dir_.file("vororavur.log"), "");
    // A data source whose name needs escaping, for the screenshots.
    write_file(dir_.file("odbcinst.ini"), "[Quirky Driver]\nDriver = /nonexistent/libquirk.so\n");
    write_file(dir_.file("odbc.ini"), "[<b>\"x']\nDriver = Quirky Driver\n");
    sysini_.emplace("ODBCSYSINI", dir_.path().string());
    start_admin("HTTPAdmin=" + admin_->name() + "\nTimeout=7200\nAllowList=110.1.5 10.1 127.0.0.1\n");
  }
  const std::string& admin() const { return admin_->name(); }
  const std::string password_ = "Adm1n-pass";
  std::optional<Account> admin_;
  std::optional<Account> other_;
  std::optional<tw::testing::ScopedEnv> sysini_;
};

TEST_F(HttpLogin, BasicAuthorisationAdmitsTheAdministratorOnly) {
  const Reply none = curl({url("/config_change_f.html")});
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.field("WWW-Authenticate"), "Basic realm=\"TWVABServer\"");
  struct Case {
    std::vector<std::string> credentials;
    int status;
  } cases[] = {
      // First: the event lines of one code fold their repeats.
      {{"-u", other_->name() + ":0ther-pass"}, 401},
      {{"-u", admin() + ":wrong"}, 401},
      {{"-u", admin() + ":"}, 401},
      {{"-H", "Authorization: Basic"}, 401},
      {{"-H", "Authorization: Basic !!!!"}, 401},
      {{"-u", admin() + ":" + password_}, 200},
      // The name matches in any case; the configured account is the one checked.
      {{"-u", upper(admin()) + ":" + password_}, 200},
      {{"-u", upper(admin()) + ":wrong"}, 401},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.credentials;
    args.push_back(url("/access_control.html"));
    const Reply r = curl(args);
    EXPECT_EQ(r.status, c.status) << c.credentials.back();
    if (c.status == 401) {
      EXPECT_NE(r.body.find("could not verify that you are authorized"), std::string::npos);
    }
  }
  const Reply in = curl({"-u", admin() + ":" + password_, url("/config_change_f.html")});
  EXPECT_EQ(in.status, 200);
  EXPECT_EQ(in.field("Cache-Control"), "no-store");
  EXPECT_EQ(token_of(in.body).size(), 64u);
  // The pages without a login are kept as before.
  EXPECT_EQ(curl({url("/")}).field("Cache-Control"), "must-revalidate");
  // Another account's right password is refused and reported.
  const std::string err = read_file(dir_.file("vororavur.err"));
  EXPECT_NE(err.find("Attempted logon with non-admin username " + other_->name() + "(XXXXXX)"),
            std::string::npos) << err;
  // The log holds the requests, never the credentials.
  const std::string log_text = read_file(dir_.file("vororavur.log"));
  EXPECT_NE(log_text.find("Authorization: ****"), std::string::npos);
  EXPECT_EQ(log_text.find(password_), std::string::npos);
  EXPECT_EQ(log_text.find("QWRtMW4tcGFzcw"), std::string::npos);
}

TEST_F(HttpLogin, SettingsChangesReachTheFileAndTheDaemon) {
  const std::string t = token(admin(), password_);
  ASSERT_EQ(t.size(), 64u);
  // Refused values: each answered with its message on a page of status 200,
  // the file unchanged.
  struct Refused {
    std::string form;
    std::string message;
  } refused[] = {
      {"Port=0", "Value: 0 for Port is out of range.<br>min=1 max=99999"},
      {"Port=100000", "Value: 100000 for Port is out of range.<br>min=1 max=99999"},
      {"Port=12abc", "Value: 12abc for Port is invalid"},
      {"Timeout=-1", "Value: -1 for Timeout is invalid"},
      {"Timeout=99999999999", "Value: 99999999999 for Timeout is out of range."},
      {"NetRCVBUF=-2", "Value: -2 for NetRCVBUF is out of range."},
      {"Timeout=1%0A%7BOther%7D", "for Timeout is invalid"},
      {"HTTPAdmin=a%7Bb", "for HTTPAdmin is invalid"},
      {"HTTPAdmin=a%00b", "for HTTPAdmin is invalid"},
      {"HTTPAdmin=", "for HTTPAdmin is invalid as it is too short a string value"},
      {"HTTPAdmin=" + std::string(100, 'a'), "for HTTPAdmin is invalid as it is too long"},
      {"LogDir=%2Fno%2Fsuch%2Fdir", "/no/such/dir for LogDir does not exist"},
      {"HTTP_Server=2", "Value: 2 for HTTP_Server is invalid"},
      {"Path=%2Ftmp", "/tmp for Path is invalid as it is read-only"},
      {"Nothing=1", "Internal Error: Invalid Form Field name Nothing"},
      {"Port=%3Cb%3E", "Value: &lt;b&gt; for Port is invalid"},
  };
  const std::string before = ini();
  for (const Refused& r : refused) {
    const Reply reply = post("/config_change_s.cgi", r.form, admin(), password_, t);
    EXPECT_EQ(reply.status, 200) << r.form;
    EXPECT_NE(reply.body.find(r.message), std::string::npos) << r.form << "\n" << reply.body;
  }
  EXPECT_EQ(ini(), before);

  // Forged posts change nothing.
  const std::string form = "vab_token=" + t + "&Timeout=1";
  struct Forged {
    std::vector<std::string> args;
    int status;
  } forged[] = {
      {{"-u", admin() + ":" + password_, "-H", "Origin: http://evil.example", "--data-raw", form}, 403},
      {{"-u", admin() + ":" + password_, "-H", "Referer: http://evil.example/", "--data-raw", form}, 403},
      {{"-u", admin() + ":" + password_, "--data-raw", form}, 403},
      {{"-u", admin() + ":" + password_, "-H", origin(), "--data-raw", "Timeout=1"}, 403},
      {{"-u", admin() + ":" + password_, "-H", origin(), "--data-raw",
        "vab_token=" + std::string(64, '0') + "&Timeout=1"}, 403},
      {{"-H", origin(), "--data-raw", form}, 401},
      {{"-u", admin() + ":" + password_, "-H", origin(), "-G", "--data-raw", form}, 405},
      {{"-u", admin() + ":" + password_, "-H", origin(), "--data-raw", form + "&p=" + std::string(2100, 'p')}, 413},
  };
  for (const Forged& f : forged) {
    std::vector<std::string> args = f.args;
    args.push_back(url("/config_change_s.cgi"));
    EXPECT_EQ(curl(args).status, f.status) << f.args[f.args.size() - 2];
  }
  EXPECT_EQ(ini(), before);
  EXPECT_EQ(count_of(log(), "Configuration changed - rereading\n"), 0u);

  // A change with the token: the file holds it and the daemon reads it again.
  const Reply ok = post("/config_change_s.cgi",
                        "Timeout=300&HTTP_Server=1&AuditODBCAccess=1&MaxBookMarkSize=Not+Found&x=3&y=4",
                        admin(), password_, t);
  EXPECT_EQ(ok.status, 200);
  EXPECT_NE(ok.body.find("Configurable Parameters changed OK"), std::string::npos) << ok.body;
  EXPECT_NE(ini().find("Timeout = 300\n"), std::string::npos) << ini();
  EXPECT_NE(ini().find("Flags = 0x42\n"), std::string::npos) << ini();
  EXPECT_EQ(ini().find("MaxBookMarkSize"), std::string::npos);
  ASSERT_TRUE(reread(1));
  // The audit bit now in the daemon's settings writes the trail.
  EXPECT_TRUE(wait_until([&] {
    close_client(rpc_client(port_));
    return read_file(dir_.file("twvab_access.log")).find(" CONNECT 127.0.0.1(unknown)") != std::string::npos;
  }, 30000));
  // The form shows what the file now holds; the login still works.
  const Reply form_page = curl({"-u", admin() + ":" + password_, url("/config_change_f.html")});
  EXPECT_NE(form_page.body.find("name=\"Timeout\" value=\"300\""), std::string::npos);
  EXPECT_NE(form_page.body.find("name=\"AuditODBCAccess\" value=\"1\" checked"), std::string::npos);
  EXPECT_NE(form_page.body.find("name=\"ReverseLookup\" value=\"1\">"), std::string::npos);
  // Only the ticked box: Flags is exactly that bit.
  EXPECT_EQ(post("/config_change_s.cgi", "HTTP_Server=1", admin(), password_, t).status, 200);
  EXPECT_NE(ini().find("Flags = 0x2\n"), std::string::npos) << ini();
  ASSERT_TRUE(reread(2));
  EXPECT_EQ(ini().find("{Other}"), std::string::npos);
}

TEST_F(HttpLogin, AccessListsGrowAndShrinkThroughPosts) {
  const std::string t = token(admin(), password_);
  ASSERT_EQ(t.size(), 64u);
  const Reply page = curl({"-u", admin() + ":" + password_, url("/access_control.html")});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("name=\"allow\" value=\"110.1.5\">110.1.5 "), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("name=\"allow\" value=\"10.1\">10.1 "), std::string::npos);
  EXPECT_NE(page.body.find("value=\"" + t + "\""), std::string::npos);

  struct Case {
    std::string form;
    int status;
    std::string holds;
  } cases[] = {
      {"deny=10.0.0", 200, "Access Update Successful"},
      {"deny=10.0.0.0.1", 422, "Invalid address 10.0.0.0.1 for deny"},
      {"deny=10", 422, "Invalid address 10 for deny"},
      {"deny=10.0.0.a", 422, "Invalid character: a in 10.0.0.a for deny"},
      {"deny=10.0.0", 422, "Item 10.0.0 not added to list - already exists"},
      {"deny=%3Cb%3E.1", 422, "Invalid character: &lt; in &lt;b&gt;.1 for deny"},
      {"other=10.0.0.1", 400, "Invalid Form Field name: other"},
      {"allow=", 200, "Access Update Successful"},
  };
  for (const Case& c : cases) {
    const Reply r = post("/access_change_s.cgi", c.form, admin(), password_, t);
    EXPECT_EQ(r.status, c.status) << c.form;
    EXPECT_NE(r.body.find(c.holds), std::string::npos) << c.form << "\n" << r.body;
  }
  EXPECT_NE(ini().find("DenyList = 10.0.0\n"), std::string::npos) << ini();

  // Removing 10.1 leaves the others; an entry not in the list changes
  // nothing; a link (GET) removes nothing.
  EXPECT_EQ(post("/access_remove_s.cgi", "allow=10.1", admin(), password_, t).status, 200);
  EXPECT_NE(ini().find("AllowList = 110.1.5 127.0.0.1\n"), std::string::npos) << ini();
  EXPECT_EQ(post("/access_remove_s.cgi", "allow=10.9", admin(), password_, t).status, 200);
  EXPECT_EQ(curl({"-u", admin() + ":" + password_, url("/access_remove_s.cgi?allow=127.0.0.1")}).status, 405);
  EXPECT_NE(ini().find("AllowList = 110.1.5 127.0.0.1\n"), std::string::npos) << ini();

  // The daemon takes the new lists: without 127.0.0.1 in the allow list this
  // client is refused, with an empty one it is let in again. An earlier
  // change's reread may still be under way when a post lands (the notices
  // of both make one reread), so the outcome is awaited, not the count.
  size_t seen = rereads();
  EXPECT_EQ(post("/access_remove_s.cgi", "allow=127.0.0.1", admin(), password_, t).status, 200);
  EXPECT_NE(ini().find("AllowList = 110.1.5\n"), std::string::npos) << ini();
  ASSERT_TRUE(reread(seen + 1));
  const std::string denied = refusal("Client denied access due to access control rule.");
  EXPECT_TRUE(wait_until([&] { return refused_text() == denied; })) << refused_text();
  seen = rereads();
  EXPECT_EQ(post("/access_remove_s.cgi", "allow=110.1.5", admin(), password_, t).status, 200);
  EXPECT_NE(ini().find("AllowList = \n"), std::string::npos) << ini();
  ASSERT_TRUE(reread(seen + 1));
  RPCHandle* client = nullptr;
  EXPECT_TRUE(wait_until([&] {
    close_client(client);
    client = rpc_client(port_);
    return client != nullptr;
  }));
  close_client(client);
}

// Headless Chromium shows every page; the PNGs stay in screenshots/http_admin
// of the test's working folder.
TEST_F(HttpLogin, ScreenshotsOfEveryPage) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "no chromium";
  const std::filesystem::path shots = std::filesystem::current_path() / "screenshots" / "http_admin";
  std::filesystem::create_directories(shots);
  const std::string t = token(admin(), password_);
  // Some traffic for the statistics and hosts pages.
  RPCHandle* client = rpc_client(port_);
  close_client(client);
  const std::string with_login =
      "http://" + admin() + ":" + password_ + "@127.0.0.1:" + std::to_string(http_);
  struct Shot {
    std::string name;
    std::string address;
  } shots_list[] = {
      {"index", url("/index.html")},
      {"hosts", url("/hosts.html")},
      {"configuration", url("/configuration.html")},
      {"data_sources", url("/data_sources.html")},
      {"information", url("/information.html")},
      {"config_change_f", with_login + "/config_change_f.html"},
      {"access_control", with_login + "/access_control.html"},
      {"not_found", url("/nothing.html")},
  };
  std::vector<Shot> all(std::begin(shots_list), std::end(shots_list));
  // The pages a post answers with, saved and shown with their images from
  // the server.
  const std::pair<std::string, std::string> posts[] = {
      {"config_change_s", "Timeout=600"},
      {"access_change_s", "deny=10.0.0"},
      {"access_remove_s", "deny=10.0.0"},
      {"config_change_s_refused", "Port=0"},
  };
  for (const auto& [name, form] : posts) {
    const std::string path = name == "config_change_s_refused" ? "/config_change_s.cgi" : "/" + name + ".cgi";
    std::string body = post(path, form, admin(), password_, t).body;
    const size_t head = body.find("<head>");
    const std::string base = "<base href=\"" + url("/") + "\">";
    body = head == std::string::npos ? base + body : body.insert(head + 6, base);
    const std::string file = (shots / (name + ".html")).string();
    write_file(file, body);
    all.push_back({name, "file://" + file});
  }
  for (const Shot& s : all) {
    const std::string png = (shots / (s.name + ".png")).string();
    std::filesystem::remove(png);
    const int rc = std::system((std::string("bash ") + TW_SCREENSHOT_SCRIPT + " " + quoted(s.address) +
                                " " + quoted(png)).c_str());
    EXPECT_EQ(rc, 0) << s.name;
    EXPECT_GT(std::filesystem::exists(png) ? std::filesystem::file_size(png) : 0u, 4000u) << s.name;
  }
}

}  // namespace
}  // namespace tw::bridge::server::testing
