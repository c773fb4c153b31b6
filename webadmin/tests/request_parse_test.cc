// Parsing request lines and header fields.
#include <gtest/gtest.h>

#include <string>

#include "webadmin/http_request.h"

namespace webadmin {
namespace {

// Feeds literal request heads to the parser and checks the return code, the refusal status and the
// fields left in the request. Each call to parse starts from a freshly initialised request, so
// nothing carries over between cases, even where a test reuses its variable. A refusal shows as -1
// with the HTTP status stored in the request; success is 0.
struct Parsed {
  int rc;
  web_request request;
};

Parsed parse(const std::string& head) {
  Parsed p;
  init_new_request(p.request);
  p.rc = parse_request(head.data(), head.size(), p.request);
  return p;
}

TEST(RequestLine, StatusOfEachMalformedOrRefusedLine) {
  using namespace std::string_literals;
  // The s suffix on the control-byte row keeps the embedded NUL. A plain literal would end there,
  // and the row would test a truncated line instead.
  const struct {
    std::string head;
    int status;  // 0: parsed
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 0},
      {"get /x.gif HTTP/1.0\r\n\r\n", 0},
      {"POST /pelago.cgi HTTP/1.1\r\n\r\n", 0},
      {"GET\r\n\r\n", 400},                    // only the method word
      {"GET /\0x HTTP/1.1\r\n\r\n"s, 400},     // a control byte in the path
      {"BREW / HTTP/1.1\r\n\r\n", 405},
      {"HEAD / HTTP/1.1\r\n\r\n", 501},
      {"PUT / HTTP/1.1\r\n\r\n", 501},
      {"GET /nothing-after", 400},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.head);
    if (c.status == 0) {
      EXPECT_EQ(p.rc, 0) << c.head;
    } else {
      EXPECT_EQ(p.rc, -1) << c.head;
      EXPECT_EQ(p.request.status, c.status) << c.head;
    }
  }
}

TEST(RequestLine, PathQueryAndProtocol) {
  Parsed p = parse("GET /pelago.cgi?a=1&b=2 HTTP/1.0\r\nHost: x\r\n\r\n");
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.request.method, kMethodGet);
  EXPECT_EQ(p.request.path, "/pelago.cgi");
  EXPECT_EQ(p.request.query.value_or("-"), "a=1&b=2");
  EXPECT_EQ(p.request.protocol.value_or("-"), "HTTP/1.0");
  // The lookup ignores case, and the value keeps the space that followed the colon.
  EXPECT_STREQ(find_hd_field(p.request, "HOST"), " x");

  p = parse("GET /? HTTP/1.1\r\n\r\n");
  EXPECT_FALSE(p.request.query.has_value());  // an empty query is not kept
  p = parse("GET /\r\n\r\n");
  EXPECT_FALSE(p.request.protocol.has_value());
  // The trailing space makes the protocol present but empty, unlike the line before it, where it
  // is absent; the "-" fallback tells the two apart.
  p = parse("GET / \r\n\r\n");
  EXPECT_EQ(p.request.protocol.value_or("-"), "");
}

TEST(HeaderFields, RepeatedFieldsAndContinuationLinesJoinWithCommas) {
  Parsed p = parse(
      "GET / HTTP/1.1\r\nAccept: text/html\r\nX-Other: dropped\r\nAccept: image/gif\r\n"
      "User-Agent: one\r\n\ttwo\r\n\r\n");
  ASSERT_EQ(p.rc, 0);
  // Values join with a bare comma; the space after it comes from the second field's own value. A
  // continuation line loses its leading tab, giving " one,two".
  EXPECT_STREQ(find_hd_field(p.request, "accept"), " text/html, image/gif");
  EXPECT_STREQ(find_hd_field(p.request, "user-agent"), " one,two");
  // This field was sent but is not kept, so it looks the same as one that never arrived.
  EXPECT_EQ(find_hd_field(p.request, "x-other"), nullptr);
  EXPECT_EQ(find_hd_field(p.request, "referer"), nullptr);
}

TEST(HeaderFields, ContentLengthOnlyWhenItIsAWholeNumber) {
  const struct {
    const char* value;
    uint32_t length;
  } cases[] = {
      {"12", 12}, {" 0", 0}, {"12abc", 0}, {"-5", 0}, {"", 0},
      {"18446744073709551615", 0}, {"99999999999", UINT32_MAX},
  };
  // Malformed, negative and empty values give 0, as does 18446744073709551615, the largest 64-bit
  // unsigned number. 99999999999 fits in 64 bits but not in 32, so it is capped at UINT32_MAX.
  for (const auto& c : cases) {
    const Parsed p = parse(std::string("POST / HTTP/1.1\r\nContent-Length: ") + c.value + "\r\n\r\n");
    EXPECT_EQ(p.request.content_length, c.length) << c.value;
  }
  // Two lengths make one unusable value.
  const Parsed p = parse("POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n");
  EXPECT_EQ(p.request.content_length, 0u);
}

TEST(HeaderFields, ANameWithNothingAfterItsColonIsABadRequest) {
  // The head stops right at the colon, without even a line end.
  const Parsed p = parse("GET / HTTP/1.1\r\nHost:");
  EXPECT_EQ(p.rc, -1);
  EXPECT_EQ(p.request.status, 400);
}

}  // namespace
}  // namespace webadmin
