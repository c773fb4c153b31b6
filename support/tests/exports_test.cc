// libtwsupp.so exports exactly its C interface: the names listed in
// exports/*.exports, and nothing else (no C++ internals, no helpers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "tw/testing/exports.h"

namespace fs = std::filesystem;

namespace {

// The lists are read from the source tree, through a path fixed when the test is compiled, while
// the library comes from the build directory named at run time.
std::set<std::string> listed_names() {
  return tw::testing::listed_names(fs::path(TW_SUPPORT_SOURCE_DIR) / "exports");
}

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("TW_BUILD_DIR");
    // Without a build directory the tests skip. Once one is named, a missing library is a failure,
    // so a broken build can't pass as a skip.
    if (build == nullptr || *build == '\0') GTEST_SKIP() << "TW_BUILD_DIR is not set";
    library_ = std::string(build) + "/support/libtwsupp.so";
    ASSERT_TRUE(fs::exists(library_)) << library_;
    names_ = tw::testing::exported_names(library_);
    // With no names read, the loops over names_ would pass without checking anything.
    ASSERT_FALSE(names_.empty());
  }
  std::string library_;
  std::set<std::string> names_;
};

TEST_F(Exports, ExactlyTheListedNamesAreExported) {
  const std::set<std::string> listed = listed_names();
  ASSERT_FALSE(listed.empty());
  // Two one-way checks instead of one set comparison, so that a failure names the symbol and the
  // side it is missing from.
  for (const std::string& name : listed) EXPECT_TRUE(names_.count(name)) << name << " not exported";
  for (const std::string& name : names_) EXPECT_TRUE(listed.count(name)) << name << " exported but not listed";
}

TEST_F(Exports, TheCoreInterfaceIsListed) {
  // These names are pinned here as well, so dropping one from both the library and its list still
  // fails.
  for (const char* name :
       {"tw_mem_alloc_handle", "tw_mem_release_handle", "tw_mem_alloc", "tw_mem_alloc_node",
        "tw_mem_free", "tw_mem_clone", "ListAppend", "ListEnumerate", "newNode", "NewValue",
        "PostError", "PostSmxError", "GetDiagRec", "GetDiagField", "map_table", "copy_str_buffer",
        "generate_cursor_name", "ymd_to_jdnl", "jdnl_to_ymd", "get_default", "set_profile_string",
        "_log_message", "append_to_long_buffer", "extract_from_long_buffer", "check_timeout",
        "parse_connection_string", "generate_connection_string", "string_to_numeric",
        "div_numeric", "bigintadd", "tw_make_hash_table"}) {
    EXPECT_TRUE(names_.count(name)) << name << " not exported";
  }
}

TEST_F(Exports, NoCppInternalsAreExported) {
  for (const std::string& name : names_) {
    // rfind with start 0 can match only at the front, so 0 means the name begins with _Z, the
    // prefix of mangled C++ names.
    EXPECT_NE(name.rfind("_Z", 0), 0u) << "mangled name exported: " << name;
  }
}

}  // namespace
