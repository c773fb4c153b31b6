// The LD_PRELOAD list a test gives a program it runs (python3, isql) that
// loads our libraries built with the sanitizer: the sanitizer runtime must be
// loaded first, and the C++ runtime with it, since a C program loads that
// only with the driver, too late for the interception of exceptions.
#pragma once

#include <cstdio>
#include <string>

namespace tw::testing {

// A file of the compiler's installation (`g++ -print-file-name`), or "".
inline std::string compiler_file(const std::string& name) {
  FILE* p = popen(("g++ -print-file-name=" + name).c_str(), "r");
  char line[512] = {};
  if (p != nullptr) {
    if (std::fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
    pclose(p);
  }
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

inline std::string sanitizer_preload() { return compiler_file("libasan.so") + " " + compiler_file("libstdc++.so"); }

}  // namespace tw::testing
