// Template expansion and the page writer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tw/testing/scoped_env.h"
#include "tw/testing/temp_dir.h"
#include "webadmin/page_output.h"
#include "webadmin/paths.h"
#include "webadmin/templates.h"

namespace webadmin {
namespace {

// Runs the template code without a server: it writes to one end of a socket pair as if to a
// client, and the test reads the other end. The environment variable points the install folder at
// the test's own folder.
class TemplateTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    // file() creates files but no folders, so html and html/sub must exist first.
    std::filesystem::create_directories(dir_.path() / "html" / "sub");
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s_), 0);
  }
  void TearDown() override {
    close(s_[0]);
    close(s_[1]);
  }
  void file(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() / "html" / name, std::ios::binary) << text;
  }
  // What reached the connection so far.
  std::string sent() {
    // Takes the bytes out, so each call returns only what came since the last one. Writer and
    // reader share one thread: what a test writes between two calls must fit the socket's buffer,
    // or the write would block.
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t n = recv(s_[1], buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // The size counts the terminator, and the text returned ends at the first NUL. Errors go to the
  // connection and to rc, not into this text.
  std::string expand(const std::string& name, int* rc = nullptr, size_t size = kTemplateSize) {
    std::string out(size, '\0');
    const int r = load_template(name.c_str(), out.data(), size, s_[0]);
    if (rc) *rc = r;
    return out.c_str();
  }
  std::string install() const { return dir_.path().string() + "/"; }

  // The base class with dir_ is built before this member, so the path is already there.
  tw::testing::ScopedEnv env_{TW_HTTPPELAGO_INSTALL_DIR_ENV, dir_.path().string() + "/"};
  int s_[2];
};

TEST_F(TemplateTest, IncludeCommentsWithAndWithoutSpaces) {
  file("part.html", "<b>part</b>");
  file("sub/deep.html", "deep");
  file("page.html",
       "A<!--#include file=\"part.html\"-->B"
       "<!--  #include  file  =  \"part.html\"  -->C"
       "<!--#include\tfile=\"part.html\"-->D"
       "<!--#include file=\"sub/deep.html\"-->E<br>");
  int rc = 1;
  // Spaces around the words and the equals sign are accepted. A tab after #include is not, so that
  // comment stays in the page as it was.
  EXPECT_EQ(expand("page.html", &rc),
            "A<b>part</b>B<b>part</b>C<!--#include\tfile=\"part.html\"-->DdeepE<br>");
  EXPECT_EQ(rc, 0);
}

// A missing include is no failure: the notice takes the comment's place, expansion goes on with rc
// 0, and nothing is written to the connection.
TEST_F(TemplateTest, AMissingIncludeLeavesANoticeWithItsFullName) {
  file("page.html", "<!--#include file=\"gone.html\"-->after");
  int rc = 1;
  EXPECT_EQ(expand("page.html", &rc),
            "<p>Include file " + install() + "/html/gone.html not found/readableafter");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(sent(), "");
}

TEST_F(TemplateTest, MissingOrEmptyTemplatesWriteAnErrorPage) {
  int rc = 0;
  expand("absent.html", &rc);
  EXPECT_EQ(rc, -1);
  // sent() empties the connection, so the next check sees only the page of the next call.
  std::string page = sent();
  EXPECT_NE(page.find("<H1>Error</H1>\r\n<p>Failed to open or read template " + install() +
                      "/html/absent.html\n<p>"),
            std::string::npos)
      << page;
  file("empty.html", "");
  expand("empty.html", &rc);
  EXPECT_EQ(rc, -1);
  page = sent();
  EXPECT_NE(page.find("<p>Failed to read " + install() + "/html/empty.html\n<p>"), std::string::npos);
  // A name too long for the output writes nothing.
  expand(std::string(40, 'n'), &rc, 32);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(sent(), "");
}

TEST_F(TemplateTest, TheExpansionNeverOutgrowsItsOutput) {
  file("big.html", std::string(100, 'i'));
  file("page.html", "ab<!--#include file=\"big.html\"-->cd");
  // Of the 50 bytes one is the terminator: 2 for "ab" and 47 of the 100 from the include make 49,
  // and the "cd" behind it is lost.
  EXPECT_EQ(expand("page.html", nullptr, 50), "ab" + std::string(47, 'i'));
}

TEST_F(TemplateTest, PagesAreSentInPartsAsTheyFill) {
  static char page[kPageSize];
  // The page buffer is a terminated text that http_printf appends to, so it has to start out
  // empty.
  page[0] = '\0';
  const std::string piece(1000, 'p');
  for (int i = 0; i < 17; ++i) http_printf(s_[0], page, "%s", piece.c_str());
  EXPECT_EQ(sent().size(), 0u);
  // The 18th piece no longer fits. The 17000 bytes held go out first and the piece begins the page
  // anew; with the two that follow it holds 3000.
  http_printf(s_[0], page, "%s", piece.c_str());
  EXPECT_EQ(sent().size(), 17000u);
  http_printf(s_[0], page, "%s", piece.c_str());
  http_printf(s_[0], page, "%s", piece.c_str());
  EXPECT_EQ(strlen(page), 3000u);
  EXPECT_EQ(sent().size(), 0u);
  // A piece larger than the page goes out whole, after what the page held.
  const std::string huge(40000, 'h');
  page_append(s_[0], page, huge);
  EXPECT_EQ(sent(), std::string(3000, 'p') + huge);
  EXPECT_STREQ(page, "");
}

}  // namespace
}  // namespace webadmin
