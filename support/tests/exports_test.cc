// The deliverable libtwsupp.so exports exactly its C interface: every name of
// the interface below is in its dynamic symbol table, and no C++ internals are.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> exported_names(const std::string& library) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) names.insert(name);
  }
  pclose(pipe);
  return names;
}

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("TW_BUILD_DIR");
    if (build == nullptr || *build == '\0') GTEST_SKIP() << "TW_BUILD_DIR is not set";
    library_ = std::string(build) + "/support/libtwsupp.so";
    ASSERT_TRUE(std::filesystem::exists(library_)) << library_;
    names_ = exported_names(library_);
    ASSERT_FALSE(names_.empty()) << "nm found no symbols in " << library_;
  }

  std::string library_;
  std::set<std::string> names_;
};

TEST_F(Exports, InterfaceNamesAreExported) {
  const char* expected[] = {
      "tw_mem_trace_init", "tw_mem_trace_term", "tw_mem_alloc_handle", "tw_mem_release_handle",
      "tw_mem_alloc", "tw_mem_alloc_ex", "tw_mem_alloc_node", "tw_mem_free", "tw_mem_clone",
      "ListCount", "ListFirst", "ListLast", "ListNext", "ListPrior", "ListData", "ListRewrite",
      "ListAppend", "ListMerge", "ListEnumerate", "ListDelete", "newNode", "NewValue",
      "extract_select",
      "map_table", "CreateErrorHeader", "SetupErrorHeader", "SetReturnCode", "SetErrorCount",
      "FreeErrorHeader", "PostError", "PostSmxError", "GetDiagRec", "GetDiagField",
      "copy_str_buffer", "copy_str_bufferl", "cat_str_buffer", "string_compare",
      "string_duplicate", "safe_strtok", "get_stmt_by_cursor", "insert_cursor_name",
      "remove_cursor_name", "generate_cursor_name", "get_cursor_name", "current_year",
      "current_month", "current_day", "date_compare", "time_compare", "timestamp_compare",
      "ymd_to_jdnl", "jdnl_to_ymd", "jdnl_to_dow"};
  for (const char* name : expected) EXPECT_TRUE(names_.count(name)) << name << " not exported";
}

TEST_F(Exports, NoCppInternalsAreExported) {
  for (const std::string& name : names_) {
    EXPECT_NE(name.rfind("_Z", 0), 0u) << "mangled name exported: " << name;
  }
  // Internal C++ helpers of the library stay hidden whatever their names.
  EXPECT_FALSE(names_.count("node_cache_count"));
  EXPECT_FALSE(names_.count("tracker_of"));
}

}  // namespace
