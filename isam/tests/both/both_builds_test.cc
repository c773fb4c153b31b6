// Both builds in one process: separate result variables, and a shared object
// linking both that exports exactly the names of the export lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "isam/isam.h"
#include "isam/px7_isam.h"
#include "tw/testing/exports.h"

namespace {

TEST(isamBothBuilds, KeepSeparateResults) {
  iserrno = 1;
  px7_iserrno = 2;
  int mode = 0;
  EXPECT_EQ(isgetmode(4711, &mode), -1);
  EXPECT_EQ(iserrno, 101);
  EXPECT_EQ(px7_iserrno, 2);
  EXPECT_EQ((std::string{isstat1, isstat2, isstat3, isstat4}), "9040");

  px7_isstat1 = 'x';
  EXPECT_EQ(px7_isgetmode(4711, &mode), -1);
  EXPECT_EQ(px7_iserrno, 101);
  EXPECT_EQ(iserrno, 101);
  EXPECT_EQ(px7_isstat1, '9');
  EXPECT_NE(is_errno(4711), px7_is_errno(4711));
  EXPECT_EQ(is_errno(4711), &iserrno);
  EXPECT_EQ(px7_is_errno(4711), &px7_iserrno);
}

TEST(isamBothBuilds, ShareTheFieldFormats) {
  char field[4];
  stlong(123456, field);
  EXPECT_EQ(px7_ldlong(field), 123456);
  px7_stchar("ab", field, 4);
  char text[5];
  ldchar(field, 4, text);
  EXPECT_STREQ(text, "ab");
}

TEST(isamBothBuilds, SharedObjectExportsExactlyTheListedNames) {
  ASSERT_TRUE(std::filesystem::exists(TW_ISAM_EXPORTS_LIBRARY)) << TW_ISAM_EXPORTS_LIBRARY;
  const std::set<std::string> listed = tw::testing::listed_names(TW_ISAM_EXPORTS_DIR);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(tw::testing::exported_names(TW_ISAM_EXPORTS_LIBRARY), listed);
}

// The second build on its own exports its px7_ names and nothing of the
// standard build's.
TEST(isamBothBuilds, SecondBuildExportsOnlyItsOwnNames) {
  const std::filesystem::path dir = TW_ISAM_EXPORTS_DIR;
  std::set<std::string> px7, standard;
  tw::testing::add_listed_names(dir / "px7.exports", px7);
  tw::testing::add_listed_names(dir / "isam.exports", standard);
  const std::set<std::string> exported = tw::testing::exported_names(TW_ISAM_PX7_EXPORTS_LIBRARY);
  EXPECT_EQ(exported, px7);
  for (const std::string& name : exported) {
    EXPECT_EQ(name.rfind("px7_", 0), 0U) << name;
    EXPECT_EQ(standard.count(name), 0U) << name;
  }
  EXPECT_TRUE(exported.count("px7_isopen"));
  EXPECT_FALSE(exported.count("isopen"));
}

// The second build has no transaction log and no audit trail: neither its
// list nor its library has a counterpart of their calls, which the standard
// build has.
TEST(isamBothBuilds, SecondBuildHasNoLogOrAuditCalls) {
  const std::filesystem::path dir = TW_ISAM_EXPORTS_DIR;
  std::set<std::string> px7, standard;
  tw::testing::add_listed_names(dir / "px7.exports", px7);
  tw::testing::add_listed_names(dir / "isam.exports", standard);
  const std::set<std::string> exported = tw::testing::exported_names(TW_ISAM_PX7_EXPORTS_LIBRARY);
  ASSERT_TRUE(exported.count("px7_isopen"));
  for (const std::string name : {"istxninit", "islogopen", "islogclose", "isbegin", "iscommit",
                                 "isrollback", "isrecover", "isaudit"}) {
    EXPECT_EQ(standard.count(name), 1U) << name;
    EXPECT_EQ(px7.count("px7_" + name), 0U) << name;
    EXPECT_EQ(exported.count("px7_" + name), 0U) << name;
  }
}

}  // namespace
