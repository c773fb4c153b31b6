// Login tokens, their comparison and the same-origin rule that both
// administration servers apply to posted forms.
#include <gtest/gtest.h>

#include <string>

#include "webadmin/http_names.h"
#include "webadmin/login_token.h"

namespace webadmin {
namespace {

// Covers the checks a posted form must pass: a token derived from the login, compared in full, and
// an Origin or Referer header that names the server's own host. The token needs
// init_request_secret first; within one process the same login then gives the same token again.
TEST(LoginToken, DependsOnTheLoginAndComparesOnlyWhole) {
  ASSERT_TRUE(init_request_secret());
  const std::string token = form_token("admin", "pw");
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(form_token("admin", "pw"), token);
  // The separator keeps "ad"+"minpw" apart from "admin"+"pw".
  EXPECT_NE(form_token("ad", "minpw"), token);
  EXPECT_NE(form_token("admin", "pW"), token);

  EXPECT_TRUE(token_equal(token.c_str(), token.size(), token));
  EXPECT_FALSE(token_equal(token.c_str(), token.size() - 1, token));
  EXPECT_FALSE(token_equal(nullptr, 0, token));
  // An empty expected token matches nothing, not even an empty one.
  EXPECT_FALSE(token_equal("", 0, ""));
  std::string other = token;
  // Only the last of the 64 characters changes, so a comparison that stops early would fail here.
  other[63] = other[63] == '0' ? '1' : '0';
  EXPECT_FALSE(token_equal(other.c_str(), other.size(), token));
}

TEST(SameOrigin, OriginOrElseRefererMustNameTheHost) {
  const struct {
    const char* host;
    const char* origin;
    const char* referer;
    bool same;
  } cases[] = {
      {"h:8080", "http://h:8080", nullptr, true},
      {"  h:8080", "  http://h:8080", nullptr, true},
      {"h:8080", "http://h:8080/", nullptr, false},
      {"h:8080", "http://evil.example", "http://h:8080/x", false},  // Origin decides
      {"h:8080", nullptr, "http://h:8080/config.html", true},
      {"h:8080", nullptr, " http://h:8080/", true},
      {"h:8080", nullptr, "http://h:8080", false},
      {"h:8080", nullptr, "http://h:80801/", false},
      {"h:8080", nullptr, nullptr, false},
      {nullptr, "http://h:8080", nullptr, false},
      {"  ", "http://", nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_is_host(c.host, c.origin, c.referer), c.same)
        << (c.host ? c.host : "-") << " " << (c.origin ? c.origin : "-") << " "
        << (c.referer ? c.referer : "-");
  }
}

TEST(MethodNames, AreFoundInAnyCase) {
  // The result is a position in the method table; unknown and empty names give -1.
  EXPECT_EQ(method_index("GET"), 1);
  EXPECT_EQ(method_index("post"), 3);
  EXPECT_EQ(method_index("Wrapped"), 12);
  EXPECT_EQ(method_index("FETCH"), -1);
  EXPECT_EQ(method_index(""), -1);
}

}  // namespace
}  // namespace webadmin
