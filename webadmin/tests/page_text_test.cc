// The small text helpers of the pages: escaping and delimited identifiers.
#include <gtest/gtest.h>

#include <string>

#include "webadmin/html_escape.h"
#include "webadmin/page_context.h"

namespace webadmin {
namespace {

TEST(PageText, ValuesAreEscapedForTextAndQuotedAttributes) {
  EXPECT_EQ(html_escape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
  EXPECT_EQ(html_escape("plain text"), "plain text");
}

TEST(PageText, NamesAreWrittenBareOrAsDelimitedIdentifiers) {
  std::string sql = "SELECT name FROM ";
  add_metadata(sql, "demo", false);
  EXPECT_EQ(sql, "SELECT name FROM demo");
  sql = "GRANT SELECT ON ";
  add_metadata(sql, "we\"ird", true);
  EXPECT_EQ(sql, "GRANT SELECT ON \"we\"\"ird\"");
}

}  // namespace
}  // namespace webadmin
