// libtwdb32v20.so exports exactly the names its folders list: for now the
// scrambling helpers, and nothing of the ISAM engine or the schema store.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tw/testing/exports.h"

namespace {

TEST(DriverExports, ExactlyTheListedNames) {
  const std::set<std::string> listed = tw::testing::listed_names(TW_MULTIPLEXER_EXPORTS_DIR);
  const std::set<std::string> expected = {"fake_string",   "unfake_string", "fake_binary",
                                          "unfake_binary", "xxfake_string", "xxunfake_string"};
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(tw::testing::exported_names(TW_DRIVER_LIBRARY), expected);
}

}  // namespace
