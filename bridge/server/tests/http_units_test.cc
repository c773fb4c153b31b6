// The administration process's parts in this process: request parsing,
// status lines and dates, forms, templates, address checks and the login's
// event lines.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bridge/server/http.h"
#include "bridge/server/tests/server_fixture.h"
#include "tw/testing/scoped_env.h"
#include "tw/testing/temp_dir.h"

namespace {

using tw::bridge::server::testing::read_file;
using tw::bridge::server::testing::write_file;

// Parses a head held in memory with no socket involved. The length is passed along, so a head may
// stop anywhere. On failure rc is -1 and the returned request's status holds the answer to send.
vab_http_request parsed(const std::string& head, int* rc) {
  vab_http_request r;
  init_new_request(&r);
  *rc = parse_request(head.data(), head.size(), &r);
  return r;
}

TEST(HttpRequest, RequestLinesAndFields) {
  int rc = 0;
  // The method matches in any case. The query is decoded as one string, not yet split into pairs:
  // in "x=1+2%21&y" the plus becomes a space and %21 becomes "!", giving "x=1 2!&y".
  vab_http_request r = parsed(
      "GeT /a/b.html?x=1+2%21&y HTTP/1.0\r\nAccept: a\r\naccept: b\r\nUser-Agent: u\r\n\t v\r\n"
      "Content-Length: 17\r\nX-Unknown: z\r\nHost: h:1\r\n\r\n",
      &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(r.method, VABS_HTTP_GET);
  EXPECT_EQ(r.path, "/a/b.html");
  EXPECT_EQ(r.query.value_or("-"), "x=1 2!&y");
  EXPECT_EQ(r.protocol.value_or("-"), "HTTP/1.0");
  // A repeated field is joined to the earlier value with a comma, and each value keeps the blank
  // after its colon, so " a" and " b" become " a, b". Code that reads a field has to skip that
  // leading blank itself.
  EXPECT_STREQ(find_hd_field(&r, "ACCEPT"), " a, b");
  EXPECT_STREQ(find_hd_field(&r, "user-agent"), " u,\t v");  // a continuation is a repeat
  EXPECT_EQ(r.content_length, 17u);
  // A field outside the request's known names does not fail the parse, but it cannot be looked up
  // afterwards.
  EXPECT_EQ(find_hd_field(&r, "x-unknown"), nullptr);
  EXPECT_STREQ(find_hd_field(&r, "host"), " h:1");

  // A missing protocol is accepted, but a request line or field without its line end is 400. A
  // method that is recognised but not served gives 501, even in lower case, while an unknown word
  // gives 405.
  struct Case {
    std::string head;
    int status;  // 0: parsed
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 0},
      {"POST /x\r\n\r\n", 0},
      {"GET\r\n", 400},
      {" / HTTP/1.1\r\n", 400},
      {"GET ", 400},
      {"GET /x", 400},
      {"GET /a\x7f" "b HTTP/1.1\r\n", 400},
      {"HEAD / HTTP/1.1\r\n", 501},
      {"delete / HTTP/1.1\r\n", 501},
      {"FETCH / HTTP/1.1\r\n", 405},
      {"GET / HTTP/1.1\r\nHost:", 400},
  };
  for (const Case& c : cases) {
    vab_http_request p = parsed(c.head, &rc);
    EXPECT_EQ(rc, c.status == 0 ? 0 : -1) << c.head;
    if (c.status != 0) {
      EXPECT_EQ(p.status, c.status) << c.head;
    }
  }
  // Content lengths that are not a plain number count as none.
  for (const char* value : {"-5", "12x", "", "99999999999999999999999"}) {
    // The bad length does not have to fail the request; it has to read as 0, so that a sign,
    // trailing letters or a number too large for the type never becomes a body size.
    vab_http_request p = parsed(std::string("GET / HTTP/1.1\r\nContent-Length: ") + value + "\r\n\r\n", &rc);
    EXPECT_EQ(p.content_length, 0u) << value;
  }
  vab_http_request none = parsed("GET / HTTP/1.1\r\n\r\n", &rc);
  EXPECT_FALSE(none.query.has_value());
  // Rows count from 0: the images take 0 to 32, "/index.html" is 33 and "/" is 34. A row added
  // before "/" shifts this number.
  EXPECT_EQ(fn_index_from_uri(vab_uri_table, &none), 34);  // "/" follows the 33 images and "/index.html"
  // Paths are compared with case, unlike methods and field names, and -1 means that no row
  // matched.
  none.path = "/Index.html";
  EXPECT_EQ(fn_index_from_uri(vab_uri_table, &none), -1);
}

TEST(HttpResponse, StatusLinesDatesAndHeaders) {
  struct Case {
    int status;
    const char* line;
  } cases[] = {
      {100, "100 Continue"}, {200, "200 OK"}, {207, "207 Multi-Status"},
      {208, "500 Internal Server Error"}, {304, "304 Not Modified"}, {401, "401 Authorization Required"},
      {413, "413 Request Entity Too Large"}, {424, "424 Failed Dependency"},
      {425, "500 Internal Server Error"}, {501, "501 Method Not Implemented"}, {510, "510 Not Extended"},
      {511, "500 Internal Server Error"}, {99, "500 Internal Server Error"}, {600, "500 Internal Server Error"},
  };
  // Codes without a text of their own fall back to the 500 line. The cases sit on the edges: 207,
  // 424 and 510 have texts, while 208, 425 and 511, one past each, do not, and neither do 99 and
  // 600, outside the classes.
  for (const Case& c : cases) EXPECT_STREQ(vabs_text_of_response(c.status), c.line) << c.status;
  char date[64];
  // 1970 had 365 days, so the first term lands on 1 January 1971 at midnight; 3600 + 61 seconds
  // more make 01:01:01.
  vabs_gm_timestr(86400 * 365 + 3600 + 61, date, sizeof date);
  EXPECT_STREQ(date, "Fri, 01 Jan 1971 01:01:01 GMT");

  vab_http_request r;
  init_new_request(&r);
  std::strcpy(r.realm, "Mine");
  char header[VABS_HTTP_HEADER_SIZE];
  size_t n = 0;
  protocol_header(&r, header, &n, 0, 401, VABS_URI_HTML | VABS_URI_AUTH);
  const std::string h(header, n);
  // Searching backwards from position 0 can only match at the start, so this is a prefix check. It
  // stops before the date, which changes from run to run.
  EXPECT_EQ(h.rfind("HTTP/1.1 401 Authorization Required\nDate: ", 0), 0u) << h;
  EXPECT_NE(h.find("\nCache-Control: no-store\nCache-Control: must-revalidate\n"), std::string::npos);
  EXPECT_NE(h.find("\nContent-Type: text/html\nWWW-Authenticate: Basic realm=\"Mine\"\n\n"), std::string::npos);
  // The request may be null when the answer needs nothing from it, such as the realm used above.
  protocol_header(nullptr, header, &n, 0, 200, VABS_URI_GIF);
  EXPECT_NE(std::string(header, n).find("\nAccept-Ranges: bytes\nContent-Type: image/gif\n\n"), std::string::npos);
}

TEST(HttpForms, PairsDecodingAndStorableValues) {
  vab_attr_pairs pairs;
  // The leading line break and blank are skipped, and "x", "y" and the empty piece between the two
  // ampersands yield no pair, which leaves three. In the first value %2B gives a real plus, the
  // bare plus gives a space and the raw CR vanishes: "1+2 3".
  const std::string body = "\r\n a=1%2B2+\r3&b%20c=%zz&x=5&y=6&&d=%0D%0Ae\r\n";
  ASSERT_EQ(split_form_fields(body.data(), body.size(), &pairs), 0);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].name, "a");
  EXPECT_EQ(pairs[0].value, "1+2 3");
  EXPECT_EQ(pairs[1].name, "b%20c");  // names are not decoded
  // An escape without two hex digits is kept as it stands instead of failing the form.
  EXPECT_EQ(pairs[1].value, "%zz");
  // Raw CR and LF are dropped, encoded ones decoded (the settings pages
  // refuse them).
  EXPECT_EQ(pairs[2].value, "\r\ne");
  // One piece without "=" fails the whole form, and the list is emptied, so neither the valid
  // "a=1" nor the pairs of the earlier call remain for a caller to use.
  EXPECT_EQ(split_form_fields("a=1&b", 5, &pairs), -1);
  EXPECT_TRUE(pairs.empty());
  EXPECT_EQ(split_form_fields("", 0, &pairs), 0);

  for (const char* good : {"", "7200", "/var/log/x", "a b"}) EXPECT_TRUE(storable_setting_value(good)) << good;
  // Braces are refused along with line breaks because the settings file writes its section names
  // in them, as in "{Settings}". The NUL case needs its explicit length: without it the string
  // would end at "a", which is a storable value.
  for (const std::string& bad : {std::string("1\n2"), std::string("1\r"), std::string("a\0b", 3),
                                std::string("{Other}"), std::string("x}")}) {
    EXPECT_FALSE(storable_setting_value(bad)) << bad;
  }
  EXPECT_EQ(find_ff_item_from_name(config_flds, "Port")->name, std::string("Port"));
  // The name of a single flag leads to the item that holds all the flags; mask_value_from_name
  // then gives its bit within that item, or 0 for a name it does not know.
  EXPECT_EQ(find_ff_item_from_name(config_flds, "ReverseLookup")->name, std::string("Flags"));
  EXPECT_EQ(find_ff_item_from_name(config_flds, "port"), nullptr);
  EXPECT_EQ(mask_value_from_name("ShowProcessTime", find_ff_item_from_name(config_flds, "Flags")), 0x100u);
  EXPECT_EQ(mask_value_from_name("Nothing", find_ff_item_from_name(config_flds, "Flags")), 0u);
}

TEST(HttpAddresses, ChecksAndListMembership) {
  struct Case {
    const char* text;
    int full;
    int result;
  } cases[] = {
      {"10.0.0", 0, 0}, {"  10.0.0.1", 1, 0}, {"10.0.0", 1, -1}, {"10.0.0.0.1", 0, -1},
      {"1000.1", 0, -1}, {"10.0.0.a", 0, -1}, {"10. 1", 0, -1}, {"999.999.999.999", 1, 0},
      {"10..1.2", 1, -1},
  };
  // With full set the address needs four parts; without it a leading portion such as "10.0.0" will
  // do, though five parts still fail. The check is on form, not on range: up to three digits pass,
  // so 999 does and 1000 does not. Blanks may lead but not stand inside.
  for (const Case& c : cases) EXPECT_EQ(vabs_check_ip_address(c.text, c.full), c.result) << c.text;
  // A match has to begin where an entry begins: "110.1.5" contains "10.1" but does not count, so
  // the hit comes from the second entry. A null list gives -2, distinct from the 0 of an empty
  // one.
  EXPECT_EQ(ip_exists_in_list(" 110.1.5  10.1 ", "10.1"), 1);
  EXPECT_EQ(ip_exists_in_list("110.1.5", "10.1"), 0);
  EXPECT_EQ(ip_exists_in_list("", "10.1"), 0);
  EXPECT_EQ(ip_exists_in_list(nullptr, "10.1"), -2);
}

class HttpTemplates : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "templates");
    safe_strcpy(ini_install_path, dir_.path().c_str(), sizeof ini_install_path);
  }
  // The size is a parameter so that a test can offer a buffer smaller than the template.
  std::string load(const std::string& name, int* rc, int* status, size_t size = 4096) {
    vab_http_request r;
    init_new_request(&r);
    std::string out(size, '\0');
    *rc = load_template(name.c_str(), out.data(), size, &r);
    *status = r.status;
    // Going through c_str cuts the result at the terminator; returning the buffer itself would
    // carry its NUL padding into every comparison.
    return out.c_str();
  }
};

TEST_F(HttpTemplates, IncludesEntitiesAndMissingFiles) {
  write_file(dir_.file("templates/part.html"), "[part &vab_version;]");
  write_file(dir_.file("templates/page.html"),
             "a<!--#include file=\"part.html\"-->b<!-- #include  file = \"part.html\" -->c"
             "<!--#include file=\"gone.html\"-->d<!--#include file=part.html-->e&vab_x;&vab_version\n"
             "<!--#include file=\"/etc/hostname\"-->");
  int rc = 0;
  int status = 0;
  const std::string text = load("page.html", &rc, &status);
  ASSERT_EQ(rc, 0);
  // Loading resolves includes only. Entities stay as written, also inside an included part, and a
  // missing file puts a message in the page while the load still succeeds. An include without
  // quotes is left as text. An absolute name is appended to the templates folder, hence the double
  // slash.
  EXPECT_EQ(text, "a[part &vab_version;]b[part &vab_version;]c<p>Include file " + dir_.path().string() +
                      "/templates/gone.html not found/readable" +
                      "d<!--#include file=part.html-->e&vab_x;&vab_version\n" +
                      // Only files of the templates folder are included.
                      "<p>Include file " + dir_.path().string() + "/templates//etc/hostname not found/readable");
  char page[4096];
  // Replacement runs over the assembled page, so one pass also reaches the entities that came in
  // with the parts. An unlisted name, or one lacking its semicolon, stays unchanged.
  const size_t n = replace_entities(text.c_str(), {{"&vab_version;", "1.0.0.32"}}, page, sizeof page);
  EXPECT_EQ(std::string(page, n).substr(0, 24), "a[part 1.0.0.32]b[part 1");
  EXPECT_NE(std::string(page, n).find("e&vab_x;&vab_version\n"), std::string::npos);

  // A page never passes its buffer.
  write_file(dir_.file("templates/big.html"), std::string(5000, 'z'));
  // One of the 100 bytes goes to the terminator, so 99 characters remain.
  EXPECT_EQ(load("big.html", &rc, &status, 100), std::string(99, 'z'));

  load("missing.html", &rc, &status);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(status, 404);
  write_file(dir_.file("templates/empty.html"), "");
  load("empty.html", &rc, &status);
  EXPECT_EQ(rc, -1);
  // A name this long is answered with 507, not with the 404 of a file that does not exist.
  load(std::string(1100, 'n'), &rc, &status);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(status, 507);
}

TEST(HttpBasicLogin, TheLoginIsForbiddenWhileDisabledAndANamesControlBytesNeverReachTheEventLine) {
  tw::testing::TempDir dir;
  char page[4096];
  size_t length = sizeof page;
  vab_http_request r;
  init_new_request(&r);
  safe_strcpy(ini_http_admin, "Disabled", sizeof ini_http_admin);
  // The length is capacity on the way in and page size on the way out, which is why it is set
  // again before the second call. A result of 0 means refused, with the page already written.
  EXPECT_EQ(authorised(&r, page, &length), 0);
  EXPECT_EQ(r.status, 403);

  safe_strcpy(ini_http_admin, "twv-nobody-here", sizeof ini_http_admin);
  // "evil\nforged line:x" in base64.
  r.headers[14].value = " Basic ZXZpbApmb3JnZWQgbGluZTp4";
  // The credentials were put in by index, so this stops the test if the order of the header table
  // changes and slot 14 becomes another field.
  ASSERT_STREQ(r.headers[14].name, "authorization");
  const std::string err = dir.file("stderr.txt");
  // Text still buffered has to go out before the descriptor is swapped, or it would land in the
  // file and break the exact comparison below.
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, STDERR_FILENO);
  length = sizeof page;
  // This has to stay an EXPECT: an ASSERT would return early and leave the process's stderr
  // pointing at the file.
  EXPECT_EQ(authorised(&r, page, &length), 0);
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(fd);
  close(saved);
  EXPECT_EQ(r.status, 401);
  EXPECT_NE(std::string(page, length).find("could not verify"), std::string::npos);
  // The name ends at the colon, so it is "evil", a newline and "forged line". The newline is
  // written as "?", which keeps the event on one line, and the password "x" does not appear.
  EXPECT_EQ(read_file(err), "Attempted logon with non-admin username evil?forged line(XXXXXX)\n");
}

}  // namespace

namespace {

// The pages' handlers over one-line templates and a settings file of the
// test's folder.
class HttpPages : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "templates");
    safe_strcpy(ini_install_path, dir_.path().c_str(), sizeof ini_install_path);
    for (const char* name : {"index.html", "hosts.html", "configuration.html"}) {
      write_file(dir_.file(std::string("templates/") + name), "[&vab_table;]\n");
    }
    stats = nullptr;
  }
  // Tests point stats at a block on their own stack, so it has to be cleared before the next test
  // runs.
  void TearDown() override { stats = nullptr; }
  // Calls the handler directly with a row made up here, so neither the URI table nor the login
  // takes part. The buffer is static to keep a whole page off the stack; each call overwrites it,
  // and the caller gets a copy.
  std::string page(vab_uri_handler handler, const char* name) {
    const vab_uri_entry row{"/x", handler, name, VABS_URI_HTML};
    vab_http_request r;
    init_new_request(&r);
    static char out[VABS_HTTP_PAGE_SIZE];
    size_t length = sizeof out;
    if (handler(&row, &r, out, &length) != 0) return "failed";
    return std::string(out, length);
  }
  // The folder belongs to the base class and so exists before this member is initialised. The file
  // itself is absent until a test writes it.
  tw::testing::ScopedEnv ini_{"TWVABSERVER_INI", dir_.file("twvabserver.ini")};
};

TEST_F(HttpPages, StatisticsAndHostsFromTheBlockEscaped) {
  EXPECT_EQ(page(uri_main, "index.html"), "[<p>No Statistics available<p>]");
  EXPECT_EQ(page(uri_hosts, "hosts.html"), "[<p>No Statistics available<p>]");
  ipcshm_stats block{};
  // One of each unit, 90061 seconds in all, checks the singular forms and the "and" before the
  // last part.
  block.start_time = static_cast<int32_t>(std::time(nullptr)) - (86400 + 3600 + 60 + 1);
  block.total_connections = 7;
  stats = &block;
  const std::string main = page(uri_main, "index.html");
  EXPECT_NE(main.find("<td>1 day, 1 hour, 1 minute and 1 second</td>"), std::string::npos) << main;
  EXPECT_NE(main.find("<tr><td>Total Connections</td><td>7</td></tr>"), std::string::npos);
  // The zeroed block has no last connection, and a zero time is shown as "None" rather than as a
  // date in 1970.
  EXPECT_NE(main.find("<tr><td>Last Connection time</td><td>None</td></tr>"), std::string::npos);
  EXPECT_NE(page(uri_hosts, "hosts.html").find("No Clients have attached yet"), std::string::npos);
  block.host_count = 1;
  std::strcpy(block.hosts[0].address, "10.0.0.5");
  std::strcpy(block.hosts[0].name, "<b>\"x'");
  // Names come from outside the page, so the markup characters, both kinds of quote included, have
  // to arrive as entities.
  EXPECT_NE(page(uri_hosts, "hosts.html").find("<tr><td>10.0.0.5</td><td>&lt;b&gt;&quot;x&#39;</td></tr>"),
            std::string::npos);
}

TEST_F(HttpPages, HideSensitiveHidesTheAdministratorAndItsBit) {
  write_file(dir_.file("twvabserver.ini"), "{Settings}\nHTTPAdmin=<b>\"x'\nFlags=0x15\n");
  // The file and the global get the same number, so the result does not depend on which of them a
  // row is drawn from. 0x15 is 0x10 + 0x4 + 0x1, and the 0x5 used later drops only 0x10, the
  // HideSensitive bit.
  ini_hflags = 0x15;
  std::string shown = page(uri_configuration, "configuration.html");
  EXPECT_NE(shown.find("<tr><td>HTTPAdmin</td><td><img src=\"hidden_eye.gif\" alt=\"&lt;Hidden Field&gt;\"></td></tr>"),
            std::string::npos) << shown;
  EXPECT_EQ(shown.find("Authentication_Disabled"), std::string::npos);
  EXPECT_NE(shown.find("<tr><td>HideSensitive</td><td><img src=\"tick_sm.gif\" alt=\"on\"></td></tr>"),
            std::string::npos);
  write_file(dir_.file("twvabserver.ini"), "{Settings}\nHTTPAdmin=<b>\"x'\nFlags=0x5\n");
  ini_hflags = 0x5;
  shown = page(uri_configuration, "configuration.html");
  EXPECT_NE(shown.find("<tr><td>HTTPAdmin</td><td>&lt;b&gt;&quot;x&#39;</td></tr>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("<tr><td>Authentication_Disabled</td><td><img src=\"tick_sm.gif\" alt=\"on\"></td></tr>"),
            std::string::npos);
  // Settings absent from the file do not all read alike: Port says so, while NetSNDBUF shows -1.
  EXPECT_NE(shown.find("<tr><td>Port</td><td>Not Found</td></tr>"), std::string::npos);
  EXPECT_NE(shown.find("<tr><td>NetSNDBUF</td><td>-1</td></tr>"), std::string::npos);
}

}  // namespace
