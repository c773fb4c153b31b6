// httppelago end to end: the server, its statuses and files, the owner's
// login and the guard of form posts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "webadmin/base64.h"
#include "webadmin/tests/server_fixture.h"

namespace webadmin {
namespace {

using namespace webadmin::testing;
namespace fs = std::filesystem;

// Covers one request for each status. What curl would rewrite or complete by itself goes through
// raw().
TEST_F(ServerTest, StatusTable) {
  start();
  const std::string login = std::string("manager:") + kPassword;
  EXPECT_EQ(curl("/", {"-u", login}).status, 200);
  EXPECT_EQ(raw("GET\r\n\r\n").status, 400);
  // Carries neither login nor token and gets 401, not 403: the login is asked for before the guard
  // of form posts.
  const Response refused = curl("/pelago.cgi", {"-X", "POST", "-d", "a=1"});
  EXPECT_EQ(refused.status, 401);
  EXPECT_TRUE(refused.has("WWW-Authenticate: Basic realm=\"Pelago Administration\"\r\n"));
  // Sent raw because curl removes "/../" from a path before sending it.
  EXPECT_EQ(raw("GET /../odbc.ini HTTP/1.1\r\n\r\n").status, 403);
  EXPECT_EQ(curl("/missing.gif").status, 404);
  EXPECT_EQ(curl("/", {"-X", "BREW"}).status, 405);
  // The request is 5 + 32766 = 32771 bytes and has no line end, so the refusal must come before
  // the request line is complete.
  EXPECT_EQ(raw("GET /" + std::string(32766, 'a')).status, 413);
  // Only the announced length is large: the body is the 3 bytes "a=1", so the refusal rests on the
  // header.
  EXPECT_EQ(curl("/pelago.cgi", {"-u", login, "-H", "Content-Length: 40000", "-d", "a=1"}).status,
            413);
  // HEAD and PUT get 501, unlike the invented method BREW above, which gets 405.
  EXPECT_EQ(raw("HEAD / HTTP/1.1\r\n\r\n").status, 501);
  EXPECT_EQ(raw("PUT / HTTP/1.1\r\n\r\n").status, 501);
  // An error page names its status and the server.
  const Response missing = curl("/missing.gif");
  EXPECT_NE(missing.body.find("<TITLE>404 Not Found</TITLE>"), std::string::npos) << missing.body;
  EXPECT_NE(missing.body.find("DAdazuriri 1.0 (unix) Server at "), std::string::npos);
  EXPECT_NE(missing.body.find(" Port " + std::to_string(port_)), std::string::npos);
}

// None of these requests carries a login: files under html are served without one, while the pages
// need it. The bodies are compared byte for byte, so a changed or cut image fails.
TEST_F(ServerTest, ImagesAndFilesWithTheirContentTypes) {
  start();
  for (const char* name : {"users.gif", "rights.gif", "reports.gif", "banner.gif"}) {
    const Response r = curl(std::string("/") + name);
    const std::string bytes = read_file(install() / "html" / name);
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_TRUE(r.has("Content-Type: image/gif\r\n")) << r.head;
    EXPECT_TRUE(r.has("Content-Length: " + std::to_string(bytes.size()) + "\r\n")) << r.head;
    EXPECT_TRUE(r.has("Cache-Control: public\r\n"));
    EXPECT_EQ(r.body, bytes) << name;
  }
  // Written while the server runs, so files are looked up at each request. A name without an
  // extension is served as text/plain.
  std::ofstream(install() / "html" / "notes") << "plain";
  std::ofstream(install() / "html" / "style.css") << "b {}";
  EXPECT_TRUE(curl("/notes").has("Content-Type: text/plain\r\n"));
  EXPECT_TRUE(curl("/style.css").has("Content-Type: text/css\r\n"));
  EXPECT_TRUE(curl("/footer.html").has("Content-Type: text/html\r\n"));
  // A folder or a FIFO is no file to serve.
  fs::create_directories(install() / "html" / "folder");
  EXPECT_EQ(curl("/folder").status, 404);
  // Opening a FIFO to read blocks until a writer comes. A plain open would hang the request until
  // curl's limit instead of giving 404.
  mkfifo((install() / "html" / "pipe.gif").c_str(), 0600);
  EXPECT_EQ(curl("/pipe.gif").status, 404);
}

// Checks the page the right login gets, then that near misses of the same credentials get a 401
// whose body explains the refusal.
TEST_F(ServerTest, TheOwnersLoginAdmitsOnlyTheRightPassword) {
  start();
  const Response page = curl("/", {"-u", std::string("manager:") + kPassword});
  ASSERT_EQ(page.status, 200) << page.head << page.body;
  EXPECT_TRUE(page.has("Cache-Control: no-store\r\n"));
  EXPECT_FALSE(page.has("public"));
  EXPECT_NE(page.body.find("<form method=POST action=\"pelago.cgi\">"), std::string::npos);
  // Both sections with the driver HOLLIN_PELAGO_PX7 are offered, in the order of odbc.ini and with
  // the first selected. nopath is listed although it has no schema_path; that shows only when it
  // is used.
  EXPECT_NE(page.body.find("<select name=\"initial_datasource\" size=1>\n"
                           "<option selected value=\"pelago\">pelago</option>\n"
                           "<option value=\"nopath\">nopath</option>\n</select>"),
            std::string::npos)
      << page.body;
  EXPECT_EQ(page.body.find("other"), std::string::npos);  // another driver's data source
  // The first page shows no pane and no company.
  EXPECT_EQ(page.body.find("name=company"), std::string::npos);
  EXPECT_EQ(page.body.find("_refresh"), std::string::npos);
  EXPECT_EQ(page.body.find(kPassword), std::string::npos);

  // An HTTP/1.0 client gets the same page and the same caching line.
  char basic[64];
  const std::string credentials = std::string("manager:") + kPassword;
  // The raw request needs its header made by hand: the 15 bytes of "manager:opensez" become 20
  // Base64 characters, which fit the buffer with its terminator.
  base64encode(basic, reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size());
  const Response old = raw(std::string("GET / HTTP/1.0\r\nAuthorization: Basic ") + basic + "\r\n\r\n");
  EXPECT_EQ(old.status, 200);
  EXPECT_TRUE(old.has("Cache-Control: no-store\r\n"));
  EXPECT_FALSE(old.has("Expires"));
  EXPECT_NE(old.body.find("name=form_token"), std::string::npos);

  const std::string refusal = "This server could not verify that you are authorized";
  // Covers a wrong password, the user name in another case, a missing password, and the right
  // password with more behind it. The long one has 7 + 30 = 37 bytes, so a comparison that stopped
  // at the end of the right password would wrongly admit it.
  const struct {
    std::string credentials;
  } refused[] = {
      {"manager:wrong"},
      {"Manager:" + std::string(kPassword)},
      {"manager:"},
      {"manager:" + std::string(kPassword) + std::string(30, 'x')},  // over 32 bytes
      {"manager:" + std::string(kPassword) + "}"},
  };
  // Asks for /index.html, which needs the same login as "/". The explaining text is what sets a
  // wrong login apart from a missing one, whose body is empty.
  for (const auto& c : refused) {
    const Response r = curl("/index.html", {"-u", c.credentials});
    EXPECT_EQ(r.status, 401) << c.credentials;
    EXPECT_TRUE(r.has("WWW-Authenticate: Basic realm=\"Pelago Administration\"\r\n"));
    EXPECT_NE(r.body.find(refusal), std::string::npos) << c.credentials;
    EXPECT_EQ(r.body.find("<form"), std::string::npos);
  }
}

// A request without usable credentials gets 401 and an empty body. That covers a missing header, a
// scheme with no value, a value without a colon and one that is not Base64.
TEST_F(ServerTest, NoPageContentWithoutTheLogin) {
  start();
  for (const char* path : {"/", "/index.html", "/pelago.cgi"}) {
    const Response r = curl(path);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.body, "") << path;
  }
  const auto header = [](const std::string& value) { return "Authorization: " + value + "\r\n"; };
  const char* plain = "manager";  // no ':' once decoded
  // The 7 bytes of "manager" take 12 Base64 characters.
  char encoded[64];
  base64encode(encoded, reinterpret_cast<const unsigned char*>(plain), strlen(plain));
  for (const std::string& a : {std::string("Basic"), std::string("Basic ") + encoded,
                               std::string("Basic !!!!")}) {
    const Response r = raw("GET / HTTP/1.1\r\n" + header(a) + "\r\n");
    EXPECT_EQ(r.status, 401) << a;
    EXPECT_EQ(r.body, "") << a;
  }
}

// Replaces the header template by one with two includes, one present and one missing, and looks
// for both results at the very start of the page.
TEST_F(ServerTest, TemplatesWithIncludesMakeThePage) {
  fs::create_directories(install() / "html" / "inc");
  std::ofstream(install() / "html" / "inc" / "notice.html") << "<p id=notice>Included & kept</p>";
  std::ofstream(install() / "html" / "header.html")
      << "<h1>Head</h1><!-- #include file = \"inc/notice.html\" -->\n<!--#include file=\"gone.html\"-->";
  start();
  const Response page = curl("/", {"-u", std::string("manager:") + kPassword});
  ASSERT_EQ(page.status, 200);
  // rfind from position 0 tests for a prefix. The double slash is expected: the install folder is
  // given with a trailing slash and "/html/" follows it.
  EXPECT_EQ(page.body.rfind("<h1>Head</h1><p id=notice>Included & kept</p>\n<p>Include file " +
                                install().string() + "//html/gone.html not found/readable",
                            0),
            0u)
      << page.body;
  EXPECT_NE(page.body.find("Tarnwick ODBC access to Pelago data"), std::string::npos);  // the footer

  // A missing template ends the page with its error page.
  fs::remove(install() / "html" / "menu.html");
  const Response broken = curl("/", {"-u", std::string("manager:") + kPassword});
  EXPECT_NE(broken.body.find("<p>Failed to open or read template " + install().string() +
                             "//html/menu.html\n<p>"),
            std::string::npos)
      << broken.body;
}

// A form post needs the login, the token from the login's page and an Origin or Referer of this
// server. The first half shows both accepted forms, the second takes away one condition at a time.
TEST_F(ServerTest, FormPostsNeedTheLoginsTokenAndTheSameOrigin) {
  start();
  const std::string login = std::string("manager:") + kPassword;
  const std::string t = token();
  // An assertion and not an expectation, because without the token the refusals below would prove
  // nothing.
  ASSERT_EQ(t.size(), 64u);
  const Response ok = curl("/pelago.cgi", {"-u", login, "-H", origin(), "-d",
                                           "datasource=pelago&form_token=" + t});
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_NE(ok.body.find("<select name=\"datasource\" size=1>"), std::string::npos);
  EXPECT_NE(ok.body.find("name=datasource_refresh"), std::string::npos);
  EXPECT_NE(ok.body.find("name=last_datasource value=\"pelago\""), std::string::npos);
  // The Referer stands in for a missing Origin.
  EXPECT_EQ(curl("/pelago.cgi", {"-u", login, "-e", "http://127.0.0.1:" + std::to_string(port_) + "/",
                                 "-d", "datasource=pelago&form_token=" + t})
                .status,
            200);

  // In order: no token, a wrong token of the right length, a foreign Origin, a foreign Referer,
  // and neither Origin nor Referer. The last three carry the right token, so only the source of
  // the post can refuse them.
  const struct {
    std::vector<std::string> args;
  } forbidden[] = {
      {{"-H", origin(), "-d", "datasource=pelago"}},
      {{"-H", origin(), "-d", "datasource=pelago&form_token=" + std::string(64, '0')}},
      {{"-H", "Origin: http://evil.example", "-d", "datasource=pelago&form_token=" + t}},
      {{"-e", "http://evil.example/", "-d", "datasource=pelago&form_token=" + t}},
      {{"-d", "datasource=pelago&form_token=" + t}},
  };
  for (const auto& c : forbidden) {
    std::vector<std::string> args = {"-u", login};
    // The login is right in each case, so the status is 403 and not 401.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Response r = curl("/pelago.cgi", args);
    EXPECT_EQ(r.status, 403) << c.args.back();
    EXPECT_EQ(r.body.find("<form"), std::string::npos);
  }
}

// These posts carry no token and no Origin, yet the answers speak of the data source: its name and
// setup are checked ahead of that guard.
TEST_F(ServerTest, DataSourcesOfTheFormMustBeRegisteredAndSetUp) {
  start();
  const std::string login = std::string("manager:") + kPassword;
  const Response other = curl("/pelago.cgi", {"-u", login, "-d", "datasource=other"});
  EXPECT_EQ(other.status, 200);  // the error page follows no head of its own
  EXPECT_NE(other.body.find("<p>other is not a data source of the driver HOLLIN_PELAGO_PX7.\n<p>"),
            std::string::npos)
      << other.head << other.body;
  const Response nopath = curl("/pelago.cgi", {"-u", login, "-d", "initial_datasource=nopath"});
  // The same text that open_user_file() gives when schema_file() returns an empty name.
  EXPECT_NE(nopath.body.find("schema_path is not set correctly, or odbc.ini file not found.\n"),
            std::string::npos)
      << nopath.body;
  EXPECT_FALSE(nopath.has("401"));
  // Names are escaped wherever they are written.
  const Response odd = curl("/pelago.cgi", {"-u", login, "-d", "datasource=%3Cb%3Ex"});
  EXPECT_NE(odd.body.find("&lt;b&gt;x is not a data source"), std::string::npos) << odd.body;
  EXPECT_EQ(odd.body.find("<b>x"), std::string::npos);
}

// A connection that sends no byte must be closed by the server without an answer, and must not
// keep it from serving others.
TEST_F(ServerTest, AClientThatSendsNothingIsCutAfterTheLimit) {
  start();
  // Leaves the server time to drop the probe connection of start() first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int silent = connect_raw();
  ASSERT_GE(silent, 0);
  const auto begin = std::chrono::steady_clock::now();
  // Reads for up to 40 seconds while the test allows 30: a server that never closes would use up
  // the 40 and fail the check of the time.
  const std::string nothing = read_to_end(silent, 40);
  const auto waited = std::chrono::steady_clock::now() - begin;
  close(silent);
  EXPECT_EQ(nothing, "");
  EXPECT_LT(waited, std::chrono::seconds(30));
  // The next client is served.
  EXPECT_EQ(curl("/users.gif").status, 200);
}

TEST_F(ServerTest, ARequestProcessIsEndedAtItsTimeLimit) {
  // A template that never opens holds its request process.
  fs::remove(install() / "html" / "header.html");
  mkfifo((install() / "html" / "header.html").c_str(), 0600);
  start({"TW_HTTPPELAGO_REQUEST_SECONDS=2"});
  const Response stuck = curl("/", {"-u", std::string("manager:") + kPassword});
  // The head with its 200 had gone out before the template was opened, so the cut shows only as an
  // empty body. The limit of 2 seconds lies far below curl's 60, so it is the server that ends the
  // request.
  EXPECT_EQ(stuck.status, 200);
  EXPECT_EQ(stuck.body, "");
  EXPECT_EQ(curl("/users.gif").status, 200);
}

TEST_F(ServerTest, ListensOnTheLoopbackAndAppendsToItsLog) {
  // Written before the start, so the check below can tell appending from truncating.
  std::ofstream(log_file()) << "earlier line\n";
  start();
  curl("/", {"-u", std::string("manager:") + kPassword});
  // The log is read only after the server has ended, so its lines are complete.
  stop();
  const std::string log = read_file(log_file());
  EXPECT_EQ(log.rfind("earlier line\nLogging started\nStarted logging Pelago HTTP Server\n", 0), 0u)
      << log;
  EXPECT_NE(log.find("Using port " + std::to_string(port_)), std::string::npos);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_NE(read_file(dir_.path() / "server.out")
                .find("html server accepting requests on port " + std::to_string(port_)),
            std::string::npos);

  // Only 127.0.0.1 listens: the kernel's table shows the address.
  start();
  char local[32];
  snprintf(local, sizeof local, "0100007F:%04X", port_);
  char any[32];
  // All zeros is the wildcard address, which would listen on every interface.
  snprintf(any, sizeof any, "00000000:%04X", port_);
  const std::string table = read_file("/proc/net/tcp");
  EXPECT_NE(table.find(local), std::string::npos);
  EXPECT_EQ(table.find(any), std::string::npos);
}

// Runs the program to its end with the arguments; its exit status and output.
struct Finished {
  // The exit status, or -1 when the program did not end by itself with one, as after a signal.
  int status;
  std::string output;
};

TEST_F(ServerTest, ASettingNamesAnotherAddressToListenOn) {
  // The line falls under {Settings}, the only section SetUp() writes.
  std::ofstream(dir_.file("ravudivovev.ini"), std::ios::app) << "ListenAddress = 127.0.0.2\n";
  // Must name the address of the setting, since start_on() only dials it. curl() would not reach
  // this server, so the test reads the kernel's table instead.
  start_on("127.0.0.2");
  char local[32];
  snprintf(local, sizeof local, "0200007F:%04X", port_);
  EXPECT_NE(read_file("/proc/net/tcp").find(local), std::string::npos);
}

// Usage errors end with 255 and failures of the start itself with 1, each with its message.
TEST_F(ServerTest, AFailedStartEndsTheProgramWithAStatus) {
  const auto run = [&](const std::vector<std::string>& args) {
    // Runs in the foreground under timeout, which gives 124 when it has to end the program. No
    // case expects that, so a program that wrongly keeps running fails the test instead of hanging
    // it.
    std::string command = std::string("TW_HTTPPELAGO_SETTINGS=") + quoted(dir_.file("ravudivovev.ini")) +
                          " timeout 20 " + TW_HTTPPELAGO_PROGRAM;
    for (const std::string& a : args) command += " " + quoted(a);
    command += " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives a status in the form of waitpid, which has to be unpacked before it is
    // compared.
    const int status = pclose(p);
    return Finished{WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  };
  Finished r = run({"-x"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.output.find("\nusage : " + std::string(TW_HTTPPELAGO_PROGRAM) + " [-p \"port\"]\n"
                          "  -p  Specify port for http server to listen on.\n\n"),
            std::string::npos)
      << r.output;
  // The option without its value.
  EXPECT_EQ(run({"-p"}).status, 255);
  // One past the range would be 65536; 70000 lies above it and must not be cut to 16 bits.
  r = run({"-p", "70000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Invalid port 70000"), std::string::npos);
  // A port in use.
  start();
  // The server just started holds port_, so a second program cannot bind it.
  r = run({"-p", std::to_string(port_)});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Failed to bind port " + std::to_string(port_)), std::string::npos);
  std::ofstream(dir_.file("ravudivovev.ini"), std::ios::app) << "ListenAddress = nowhere\n";
  // Takes a free port so that the address is the only thing wrong.
  r = run({"-p", std::to_string(free_port())});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Invalid ListenAddress nowhere"), std::string::npos);
}

// The log's name is a link to another file, whose content must stay as it was. start() still waits
// for the server to accept, so a log that cannot be opened does not keep it from serving.
TEST_F(ServerTest, ALogThatIsALinkIsNotFollowed) {
  std::ofstream(dir_.file("target")) << "kept\n";
  fs::create_symlink(dir_.file("target"), log_file());
  start();
  curl("/users.gif");
  stop();
  EXPECT_EQ(read_file(dir_.file("target")), "kept\n");
}

}  // namespace
}  // namespace webadmin
