// Test helpers of the spool, sort and result-set tests: a settings registry
// over a file of the test's own, the names behind open descriptors, the
// entries of a folder, and running a piece of work in a child process under
// a file-size limit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tw_registry.h"

namespace tw::testing {

struct RegistryCloser {
  void operator()(registry* r) const { close_registry(r); }
};
using RegistryPtr = std::unique_ptr<registry, RegistryCloser>;

// A registry whose "default" section holds the given lines (key = value).
inline RegistryPtr settings_with(const std::string& ini_path, const std::vector<std::string>& lines) {
  std::ofstream out(ini_path);
  out << "{default}\n";
  for (const auto& line : lines) out << line << "\n";
  out.close();
  RegistryPtr reg(open_registry());
  set_config(reg.get(), ini_path.c_str());
  return reg;
}

// The path an open descriptor names, as the kernel reports it.
inline std::string descriptor_path(int fd) {
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
}

inline std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  return names;
}

// Runs work in a forked child whose files may not grow beyond limit bytes
// (SIGXFSZ ignored, so writes fail with EFBIG); the child's exit status:
// what work returns, 99 when it threw.
inline int run_with_file_limit(rlim_t limit, const std::function<int()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    int code = 99;
    try {
      code = work();
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tw::testing
