// Status lines and response heads.
#include <gtest/gtest.h>

#include <string>

#include "webadmin/http_response.h"

namespace webadmin {
namespace {

// Checks the text the server sends ahead of and around its content: status lines, response heads,
// GMT dates and error pages. Heads are built in a fixed buffer of kResponseHead bytes and copied
// out by the length the builder reports, so the tests can search them as strings. The request may
// be null, and its protocol together with the flags decides which caching lines appear. Text that
// varies from run to run, such as the current date, is skipped by matching the fixed parts on
// either side.
std::string head(const web_request* request, long length, int32_t status, uint32_t flags,
                 const char* type) {
  char buffer[kResponseHead];
  size_t n = 0;
  protocol_header(request, buffer, &n, length, status, flags, type);
  return std::string(buffer, n);
}

// Codes 103, 208, 425 and 511 each sit one past a code that has a row (102, 207, 424, 510), so a
// lookup that ran on into the next hundred's rows would fail here.
TEST(StatusLines, EachCodeFindsItsRowAndUnknownCodesAre500) {
  const struct {
    int32_t code;
    const char* line;
  } cases[] = {
      {100, "100 Continue"}, {102, "102 Processing"}, {200, "200 OK"},
      {207, "207 Multi-Status"}, {307, "307 Temporary Redirect"}, {401, "401 Authorization Required"},
      {413, "413 Request Entity Too Large"}, {424, "424 Failed Dependency"},
      {501, "501 Method Not Implemented"}, {510, "510 Not Extended"},
      {99, "500 Internal Server Error"}, {103, "500 Internal Server Error"},
      {208, "500 Internal Server Error"}, {425, "500 Internal Server Error"},
      {511, "500 Internal Server Error"}, {600, "500 Internal Server Error"},
  };
  for (const auto& c : cases) EXPECT_STREQ(status_line(c.code), c.line) << c.code;
}

TEST(ResponseHead, LinesInOrderAndTheCachingLinesByFlagsAndProtocol) {
  web_request old;
  init_new_request(old);
  old.protocol = "HTTP/1.0";
  const std::string file = head(&old, 42, 200, kCachePublic, "image/gif");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // reply says HTTP/1.1 even though the request was HTTP/1.0.
  EXPECT_EQ(file.rfind("HTTP/1.1 200 OK\r\nDate: ", 0), 0u) << file;
  EXPECT_NE(file.find(" GMT\r\nServer: DAdazuriri 1.0 (unix)\r\nLast-Modified: "), std::string::npos);
  EXPECT_NE(file.find("Accept-Ranges: bytes\r\nContent-Length: 42\r\nCache-Control: public\r\n"
                      "Content-Type: image/gif\r\n\r\n"),
            std::string::npos)
      << file;
  // The public flag replaces the Expires line that an HTTP/1.0 request gets when no flag is set.
  EXPECT_EQ(file.find("Expires"), std::string::npos);

  const std::string page = head(&old, 0, 200, kNeedsLogin, "text/html");
  EXPECT_NE(page.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_EQ(page.find("public"), std::string::npos);
  // A length of 0 leaves the Content-Length line out instead of announcing an empty body.
  EXPECT_EQ(page.find("Content-Length"), std::string::npos);

  const std::string plain10 = head(&old, 0, 404, 0, nullptr);
  EXPECT_NE(plain10.find("Expires: 0\r\nPragma: no-cache\r\nContent-Type: text/html\r\n"),
            std::string::npos)
      << plain10;
  // Without a request there is no protocol to consult, and the Cache-Control lines are used.
  const std::string plain = head(nullptr, 0, 404, 0, nullptr);
  EXPECT_NE(plain.find("Cache-Control: must-revalidate\r\nCache-Control: max-age=3600\r\n"
                       "Cache-Control: no-cache\r\n"),
            std::string::npos);

  const std::string refused = head(&old, 0, 401, kNeedsLogin, "text/html");
  EXPECT_NE(refused.find("HTTP/1.1 401 Authorization Required\r\n"), std::string::npos);
  // The challenge must be the last field, directly before the blank line that ends the head.
  EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"Pelago Administration\"\r\n\r\n"),
            std::string::npos)
      << refused;
}

TEST(ResponseHead, TimesAreWrittenInGmt) {
  // The date takes 29 characters plus a terminating NUL, so 32 bytes are enough. The day is padded
  // to two digits.
  char text[32];
  gm_timestr(784111777, text);
  EXPECT_STREQ(text, "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(ErrorPages, MessagesAreEscaped) {
  char buffer[1024];
  const size_t n = add_html_error("<b>&\"'", buffer, sizeof buffer);
  const std::string page(buffer, n);
  EXPECT_NE(page.find("<BODY bgcolor=\"white\">\r\n<H1>Error</H1>\r\n<p>&lt;b&gt;&amp;&quot;&#39;<p>\r\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<ADDRESS>DAdazuriri 1.0 (unix) Server at "), std::string::npos);
  // Cut to the buffer, never past it.
  char small[16];
  // The result is one less than the 16 bytes given, which leaves room for a terminating NUL.
  EXPECT_EQ(add_html_error("x", small, sizeof small), 15u);
}

}  // namespace
}  // namespace webadmin
