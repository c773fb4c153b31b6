// Finding the odbc.ini file that defines a data source.
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/common/vab_ini.h"
#include "bridge/common/vab_log.h"

namespace {

// Picks the odbc.ini file to read for a data source. choose_ini_source walks the ordered paths
// from candidates and takes the first that is readable, passes the ownership test if it lies in
// the working or home folder, and, when a dsn is given, has a section of that name according to
// file_defines_dsn. If none qualifies, it can hand the lookup to unixODBC's profile function
// instead. Trace lines are written only when all the bits given to traced are on.
bool traced(uint32_t bits) { return (vablog & bits) == bits; }

struct Candidate {
  std::string path;
  // Null for the file named by ODBCINI, whose trace line prints the path instead.
  const char* found;  // the trace line when it is readable
  bool users_own;     // in the working or the home folder
};

// A file of the working or home folder may have been put there by someone
// else, and would send the logon to a host of theirs: only the user's own
// file, writable by no one else, is taken.
bool trusted(const std::string& path) {
  struct stat st;
  // Mode 0644 passes and 0664 does not, since the group may write. A file that cannot be examined
  // counts as not trusted.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The order of the list is the order of preference, and nothing here checks that a file exists. If
// getcwd fails, for instance on a path too long for the buffer, the two working folder entries are
// left out and the search goes on.
std::vector<Candidate> candidates() {
  std::vector<Candidate> list;
  const char* odbcini = std::getenv("ODBCINI");
  if (odbcini != nullptr && *odbcini != '\0') list.push_back({odbcini, nullptr, false});
  char cwd[1025];
  if (getcwd(cwd, sizeof cwd) != nullptr) {
    list.push_back({std::string(cwd) + "/odbc.ini", "\t./odbc.ini found\n", true});
    list.push_back({std::string(cwd) + "/.odbc.ini", "\t./.odbc.ini found\n", true});
  }
  std::string home;
  // The password entry is asked only when HOME is unset or empty.
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    home = env;
  } else if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_dir) {
    home = entry->pw_dir;
  }
  if (!home.empty()) {
    list.push_back({home + "/odbc.ini", "\t~/odbc.ini found\n", true});
    list.push_back({home + "/.odbc.ini", "\t~/.odbc.ini found\n", true});
  }
  list.push_back({"/etc/odbc.ini", "\t/etc/odbc.ini found\n", false});
  return list;
}

int32_t exit_with(int32_t result, const char* reason) {
  if (traced(VABLOG_INTERNAL | VABLOG_EXIT)) log_msg("\t-^choose_ini_source()=%d%s\n", result, reason);
  return result;
}

}  // namespace

// Works in place, dropping one newline and then the blanks at both ends. For "  [a] \n" the length
// goes from 7 to 5, lead is 2, and 4 bytes move down, the closing NUL among them.
extern "C" void remove_leadtrail_whitespace(char* text) {
  if (text == nullptr) return;
  std::size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) text[--n] = '\0';
  std::size_t lead = 0;
  while (text[lead] == ' ' || text[lead] == '\t') ++lead;
  if (lead > 0) std::memmove(text, text + lead, n - lead + 1);
}

extern "C" int32_t file_defines_dsn(const char* dsn, const char* path) {
  if (traced(VABLOG_INTERNAL | VABLOG_ENTRY)) {
    log_msg("\tfile_defines_dsn(%s,%s)\n", dsn != nullptr ? dsn : "NULL",
            path != nullptr ? path : "NULL");
  }
  if (dsn == nullptr || path == nullptr) return 0;
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 0;
  char line[1024];
  bool continuing = false;  // inside a line longer than the buffer
  int32_t found = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    const std::size_t n = std::strlen(line);
    const bool whole = n > 0 && line[n - 1] == '\n';
    // The tail of an over-long line is no line of its own.
    const bool look = whole && !continuing;
    // Updated only after look has used the old value. A line of 1500 characters arrives as 1023
    // without a newline, then 477 with one; the second piece is skipped because continuing is
    // still true, and it clears the flag for the next line.
    continuing = !whole;
    if (!look) continue;
    remove_leadtrail_whitespace(line);
    if (line[0] != '[') continue;
    char* close = std::strchr(line, ']');
    if (close == nullptr) continue;
    *close = '\0';
    // Letter case is ignored, but blanks inside the brackets count: "[ Sales ]" does not define
    // "Sales".
    if (strcasecmp(line + 1, dsn) == 0) {
      if (traced(VABLOG_CONNECT)) log_msg("\t%s defines %s\n", path, dsn);
      found = 1;
      break;
    }
  }
  std::fclose(file);
  if (traced(VABLOG_EXIT)) log_msg("\t-file_defines_dsn()=%d\n", found);
  return found;
}

// Returns 0 with either a file's path or an empty path, which means that unixODBC's profile
// function was set on the registry; a caller tells the two apart by the empty text. Any other
// outcome is -1.
extern "C" int32_t choose_ini_source(registry* reg, registry_profile_function profile, char* path,
                                     uint32_t size, uint32_t* length, uint32_t flags,
                                     const char* dsn) {
  if (traced(VABLOG_INTERNAL | VABLOG_ENTRY)) {
    log_msg("\t^choose_ini_source(%p,%p,%p,%u,%p,%lu,%s)\n", static_cast<void*>(reg),
            reinterpret_cast<void*>(profile), static_cast<void*>(path), size,
            static_cast<void*>(length), static_cast<unsigned long>(flags),
            dsn != nullptr ? dsn : "NULL");
  }
  if (path == nullptr) return exit_with(-1, " (NULL path)");
  try {
    // Points into list, so it must not be used once that vector is gone.
    const Candidate* chosen = nullptr;
    const std::vector<Candidate> list = candidates();
    for (const Candidate& candidate : list) {
      if (access(candidate.path.c_str(), R_OK) != 0) continue;
      if (traced(VABLOG_CONNECT)) {
        if (candidate.found != nullptr) {
          log_msg("%s", candidate.found);
        } else {
          log_msg("\tODBCINI = %s\n", candidate.path.c_str());
        }
      }
      if (candidate.users_own) {
        // Leaves only the file named by ODBCINI and /etc/odbc.ini in the running.
        if ((flags & VAB_INI_SYSTEM_ONLY) != 0) continue;
        if (!trusted(candidate.path)) {
          if (traced(VABLOG_CONNECT)) {
            log_msg("\t%s passed over (not the user's own, or writable by others)\n",
                    candidate.path.c_str());
          }
          continue;
        }
      }
      if (dsn != nullptr && file_defines_dsn(dsn, candidate.path.c_str()) == 0) continue;
      chosen = &candidate;
      break;
    }
    if (chosen == nullptr) {
      if (reg == nullptr || profile == nullptr) return exit_with(-1, "");
      set_ini_function(reg, profile);
      if (size > 0) path[0] = '\0';
      if (length != nullptr) *length = 0;
      return exit_with(0, " (set for unixODBC)");
    }
    // A path is never cut short: "/etc/odbc.ini" has 13 characters and needs a size of 14 for its
    // NUL. The stored length leaves the NUL out.
    if (chosen->path.size() + 1 > size) return exit_with(-1, "");
    std::memcpy(path, chosen->path.c_str(), chosen->path.size() + 1);
    if (length != nullptr) *length = static_cast<uint32_t>(chosen->path.size());
    return exit_with(0, "");
  } catch (...) {
    // Building the list may throw when memory runs out, and no exception may leave through the C
    // interface.
    return exit_with(-1, "");
  }
}
