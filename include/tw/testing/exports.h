// What a shared library exports, and what its export lists say it should:
// the tests of every deliverable compare the two.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace tw::testing {

// The defined dynamic symbols of a shared library, as nm lists them.
inline std::set<std::string> exported_names(const std::string& library) {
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

// The names of an export list: one a line, "#" starts a comment.
inline void add_listed_names(const std::filesystem::path& list, std::set<std::string>& names) {
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string name;
    if (words >> name) names.insert(name);
  }
}

// The names of every *.exports list in a folder.
inline std::set<std::string> listed_names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".exports") add_listed_names(entry.path(), names);
  }
  return names;
}

}  // namespace tw::testing
