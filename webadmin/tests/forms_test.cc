// Posted forms, base64 and the form-field description lookups.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "webadmin/base64.h"
#include "webadmin/deadline.h"
#include "webadmin/form_descriptions.h"
#include "webadmin/form_fields.h"

namespace webadmin {
namespace {

// Checks how a posted form becomes name and value pairs, from completing the body off the
// connection to splitting and decoding it, and then base64 and the lookup of field descriptions.
// This helper writes split fields as "name=value" texts, so a whole form compares in one line,
// order included.
std::vector<std::string> pairs(const std::string& body) {
  form_fields f;
  split_form_fields(body, f);
  std::vector<std::string> out;
  for (const attr_pair& p : f) out.push_back(p.name + "=" + p.value);
  return out;
}

TEST(FormFields, SplitDecodesValuesAndDropsTheClickPoint) {
  using V = std::vector<std::string>;
  // "%41" decodes to 'A', and the bare x and y fields are dropped, while "users.x" below stays.
  EXPECT_EQ(pairs("a=1&b=x%41y&x=3&y=4"), (V{"a=1", "b=xAy"}));
  // A last part without '=' gives no field.
  EXPECT_EQ(pairs("a=1&b=2&tail"), (V{"a=1", "b=2"}));
  EXPECT_EQ(pairs(""), V{});
  EXPECT_EQ(pairs("  \r\nname=a+b%2Bc&users.x=5&empty="), (V{"name=a b+c", "users.x=5", "empty="}));
  form_fields f;
  split_form_fields("a=1&a=2&b=", f);
  // The first of two equal names wins. An empty field gives "", a missing one nullptr, and names
  // are case-sensitive.
  EXPECT_STREQ(getvalue(&f, "a"), "1");
  EXPECT_STREQ(getvalue(&f, "b"), "");
  EXPECT_EQ(getvalue(&f, "A"), nullptr);
  EXPECT_EQ(getvalue(nullptr, "a"), nullptr);
}

TEST(FormFields, UrlDecoding) {
  // Incomplete escapes at the end stay as they are. Results with a NUL need an explicit length, or
  // the string would end there.
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"a+b", "a b"}, {"%41%62", "Ab"}, {"x\r\ny", "xy"}, {"%4G", std::string("\x04", 1)},
      {"100%", "100%"}, {"%4", "%4"}, {"a%00b", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    std::string v = c.in;
    urlunencode(v);
    EXPECT_EQ(v, c.out) << c.in;
  }
}

TEST(FormFields, BodyIsCompletedFromTheConnectionUpToItsLength) {
  int s[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  web_request r;
  init_new_request(r);
  r.socket = s[0];
  r.body_rest = "a=1";
  // Three bytes are already in body_rest, so five more, "&b=22", are taken and "&c=3" is not part
  // of the body.
  r.content_length = 8;
  ASSERT_EQ(write(s[1], "&b=22&c=3", 9), 9);
  std::string body;
  load_postdata(r, body, deadline_after(5));
  EXPECT_EQ(body, "a=1&b=22");
  // A client that stops sending is not waited for beyond the deadline.
  r.body_rest.reset();
  r.content_length = 100;
  load_postdata(r, body, deadline_after(0));
  EXPECT_EQ(body, "");
  close(s[0]);
  close(s[1]);
}

TEST(Base64, RoundTripAndTheDecodedRun) {
  // Lengths 0 to 3 cover every padding case, and the last sample holds a NUL and a high byte.
  const std::string samples[] = {"", "m", "ma", "man", "manager:opensez", std::string("\0\xff\x10", 3)};
  for (const std::string& s : samples) {
    std::vector<char> text(base64encode_len(s.size()));
    const size_t n = base64encode(text.data(), reinterpret_cast<const unsigned char*>(s.data()), s.size());
    EXPECT_EQ(n % 4, 0u);
    std::vector<char> back(base64decode_len(text.data()));
    const size_t m = base64decode(back.data(), text.data());
    EXPECT_EQ(std::string(back.data(), m), s);
  }
  char out[32];
  base64encode(out, reinterpret_cast<const unsigned char*>("ma"), 2);
  EXPECT_STREQ(out, "bWE=");
  EXPECT_EQ(base64decode_len("bWFu!!!!"), 4u);  // the run ends at the first other character
  EXPECT_EQ(base64decode(out, "bWFu!bWFu"), 3u);
  EXPECT_STREQ(out, "man");
}

TEST(FormDescriptions, FoundByNameOrByOneOfItsNames) {
  const form_field_item table[] = {
      {"grant", 0, 0, 0, "select insert"},
      {"rights", kFieldByNames, 0, 0, "select insert update delete"},
      {nullptr, 0, 0, 0, nullptr},
  };
  EXPECT_EQ(find_ff_item_from_name(table, "grant"), &table[0]);
  EXPECT_EQ(find_ff_item_from_name(table, "update"), &table[1]);
  EXPECT_EQ(find_ff_item_from_name(table, "upd"), nullptr);
  EXPECT_EQ(find_ff_item_from_name(table, "insert"), &table[1]);  // the first row lacks flag 16
  // The result is the position in the list, counted from 0; an unknown name also gives 0, like the
  // first.
  EXPECT_EQ(bitno_of_mask("delete", &table[1]), 3);
  EXPECT_EQ(bitno_of_mask("select", &table[1]), 0);
  EXPECT_EQ(bitno_of_mask("none", &table[1]), 0);
}

}  // namespace
}  // namespace webadmin
