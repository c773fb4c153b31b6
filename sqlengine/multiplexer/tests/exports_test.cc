// This folder lists exactly the scrambling helpers for libtwdb32v20.so to
// export, and the library exports them; the ODBC layer's tests check that the
// library exports nothing else (nothing of the ISAM engine or the schema store).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tw/testing/exports.h"

namespace {

TEST(DriverExports, TheScramblingHelpers) {
  const std::set<std::string> listed = tw::testing::listed_names(TW_MULTIPLEXER_EXPORTS_DIR);
  const std::set<std::string> expected = {"fake_string",   "unfake_string", "fake_binary",
                                          "unfake_binary", "xxfake_string", "xxunfake_string"};
  EXPECT_EQ(listed, expected);
  const std::set<std::string> exported = tw::testing::exported_names(TW_DRIVER_LIBRARY);
  for (const std::string& name : expected) EXPECT_EQ(exported.count(name), 1u) << name;
}

}  // namespace
