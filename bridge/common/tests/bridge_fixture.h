// A test folder that is also the system's temporary folder, with the bridge's
// process-wide log state put back to its start. Every password a test uses
// contains kSecret: at the end no file in the folder may hold it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "bridge/common/vab_log.h"
#include "tw/testing/scoped_env.h"
#include "tw/testing/temp_dir.h"

namespace tw::bridge::testing {

inline constexpr const char* kSecret = "Secr3tPw";

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline void reset_log_state() {
  log_close();
  log_file[0] = '\0';
  log_dir[0] = '\0';
  log_flags = 0;
  vablog = 0;
  early_log_started = 0;
}

class BridgeTest : public ::tw::testing::TempDirTest {
 protected:
  void SetUp() override { reset_log_state(); }
  void TearDown() override {
    reset_log_state();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(read_file(entry.path().string()).find(kSecret), std::string::npos)
          << "a password reached " << entry.path();
    }
  }

  // The fallback log of this process, where messages go before any set-up.
  std::string fallback_log() const {
    return dir_.file("twvab_fallback_" + std::to_string(getpid()) + ".log");
  }

  ::tw::testing::ScopedEnv tmpdir_{"TMPDIR", dir_.path().string()};
};

}  // namespace tw::bridge::testing
