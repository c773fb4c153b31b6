// The bridge's trace log: its file, its mask and the writing of lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bridge/common/log_internal.h"
#include "bridge/common/vab_log.h"
#include "support/tw_registry.h"

extern "C" {
// Writes the trace log to one stream shared through these globals. log_msg and log_msg_nosubs open
// it on demand through ensure_open, which has log_init choose a name if there is none, and pass
// their text to write_text, which masks secrets and flushes. log_init settles the file name and
// reads the trace mask from the settings file. The writing functions do not test vablog
// themselves, so callers check its bits first. early_log_start turns on every trace bit when a
// marker file is found.
char log_file[VAB_LOG_PATH_MAX] = "";
FILE* log_fp = nullptr;
int32_t log_flags = 0;
uint32_t vablog = 0;
// Once this is 1, read_logging no longer replaces the mask with the configured value.
int32_t early_log_started = 0;
char log_dir[VAB_LOG_PATH_MAX] = "";
}

namespace {

// A key of section {Settings}; the default when the file cannot be read or
// the value is empty.
std::string read_setting(const char* settings_file, const char* key, const char* default_value) {
  if (std::strlen(settings_file) > TW_REGISTRY_TEXT_MAX) return default_value;
  registry* reg = open_registry();
  if (reg == nullptr) return default_value;
  set_config(reg, settings_file);
  char value[VAB_LOG_PATH_MAX];
  get_profile_string(reg, TW_REGISTRY_BRACES, "Settings", key, default_value, value,
                     static_cast<int32_t>(sizeof value));
  close_registry(reg);
  return value[0] != '\0' ? std::string(value) : std::string(default_value);
}

// All or nothing: a text that does not fit with its NUL leaves the target as it was.
bool set_text(char* target, const std::string& text) {
  if (text.size() + 1 > VAB_LOG_PATH_MAX) return false;
  std::memcpy(target, text.c_str(), text.size() + 1);
  return true;
}

// "/var/log//" becomes "/var/log", while a lone "/" is kept.
void take_log_dir(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  set_text(log_dir, dir);
}

void set_fallback_name() {
  char name[VAB_LOG_PATH_MAX];
  const int n = std::snprintf(name, sizeof name, "%s/twvab_fallback_%d.log", log_directory(),
                              static_cast<int>(getpid()));
  // snprintf returns the length it wanted, so a name that would have been cut is not taken and
  // log_file stays as it was.
  if (n > 0 && static_cast<std::size_t>(n) < sizeof name) std::memcpy(log_file, name, n + 1);
}

bool ensure_open() {
  if (log_fp != nullptr) return true;
  // Without a settings file log_init only picks the name and reads no setting. That matters
  // because read_logging itself calls log_msg, which would lead back here.
  if (log_file[0] == '\0') log_init(nullptr, nullptr, 0);
  log_fp = tw::bridge::open_log_path(log_file);
  return log_fp != nullptr;
}

void write_text(const std::string& text, bool newline) {
  if ((log_flags & VAB_LOG_TIME_PREFIX) != 0) {
    std::fprintf(log_fp, "(%lu) ", static_cast<unsigned long>(std::time(nullptr)));
  }
  // Masking runs on the finished text, so secrets that came in through the format's arguments are
  // covered too.
  const std::string masked = tw::bridge::mask_secrets(text);
  std::fwrite(masked.data(), 1, masked.size(), log_fp);
  if (newline) std::fputc('\n', log_fp);
  std::fflush(log_fp);
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void read_logging(const char* settings_file) {
  const std::string text = read_setting(settings_file, "Logging", "0");
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix decide: "16", "0x10" and "020" all give 16. errno is cleared beforehand
  // because strtoul sets it only on failure.
  const unsigned long converted = std::strtoul(text.c_str(), &end, 0);
  const bool out_of_range = errno == ERANGE || converted >= UINT32_MAX;
  const uint32_t value = out_of_range ? UINT32_MAX : static_cast<uint32_t>(converted);
  const char* rest = end;
  while (*rest != '\0' && blank(*rest)) ++rest;
  // Blanks after the number are accepted; anything else is reported. The number before it still
  // counts, so "3 x" gives a mask of 3. The log_close does not end logging, as the next message
  // opens the file again.
  if (*rest != '\0') {
    log_msg("Invalid value for logging (unconverted chrs \"%s\")in registry/ini file\n", end);
    log_close();
  } else if (out_of_range) {
    log_msg("Invalid value %s for %s (out of range)in registry/ini file\n", text.c_str(), "Logging");
    log_close();
  }
  if (early_log_started == 0) vablog = value;
  if (vablog != 0) {
    const std::time_t now = std::time(nullptr);
    char when[64];
    log_msg("Logging Started with %lx at %s\n", static_cast<unsigned long>(value),
            ctime_r(&now, when) != nullptr ? when : "");
  }
}

}  // namespace

// Only records the name, so a stream already open goes on writing to its old file. Called before
// log_init, it keeps log_init from choosing a name and folder.
extern "C" void log_set_file(const char* name) {
  if (name != nullptr && std::strlen(name) + 1 <= VAB_LOG_PATH_MAX) {
    std::memcpy(log_file, name, std::strlen(name) + 1);
  }
}

// Does nothing while the stream is open. After log_close it can run again: the file name is kept,
// but the flags and the configured mask are taken anew.
extern "C" void log_init(const char* name, const char* settings_file, int32_t flags) {
  if (log_fp != nullptr) return;
  try {
    log_flags = flags;
    // The folder is taken with the file name it makes, so that a file named
    // before stays inside the folder it was named for.
    if (log_file[0] == '\0') {
      if (settings_file != nullptr) {
        take_log_dir(read_setting(settings_file, "LogDir", tw::bridge::system_temp_dir()));
      }
      if (name == nullptr || std::strlen(name) >= VAB_LOG_PATH_MAX + 1) {
        set_fallback_name();
      } else if (settings_file != nullptr) {
        char path[VAB_LOG_PATH_MAX];
        // Folder "/tmp", name "twvab.log" and process 42 give "/tmp/twvab.log_42", so each process
        // has a file of its own.
        const int n = std::snprintf(path, sizeof path, "%s/%s_%d", log_directory(), name,
                                    static_cast<int>(getpid()));
        if (n > 0 && static_cast<std::size_t>(n) < sizeof path) std::memcpy(log_file, path, n + 1);
      }
    }
    // Has to follow the naming: read_logging may write a line, and with log_file still empty that
    // line would settle on the fallback name.
    if (settings_file != nullptr) read_logging(settings_file);
  } catch (...) {
    // Out of memory: the log keeps what it had.
  }
}

// Adds no newline, so the format must bring its own. Returns the number of characters kept in the
// buffer, without the time prefix or the truncation notice, and 0 when nothing could be written.
extern "C" int32_t log_msg(const char* format, ...) {
  if (format == nullptr) return 0;
  try {
    if (!ensure_open()) return 0;
    if (std::strlen(format) >= VAB_LOG_LINE_MAX) {
      write_text("String too long to log\n", false);
      return 0;
    }
    char buffer[VAB_LOG_LINE_MAX];
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (n < 0) buffer[0] = '\0';
    const bool truncated = n < 0 || static_cast<std::size_t>(n) >= sizeof buffer;
    write_text(buffer, false);
    if (truncated) write_text("** Logging/Tracing buffer truncated **\n", false);
    return n < 0 ? 0 : static_cast<int32_t>(std::strlen(buffer));
  } catch (...) {
    return 0;
  }
}

// The text is not used as a format, so percent signs pass unchanged. A negative length means that
// the text ends at its NUL; a newline is added here.
extern "C" void log_msg_nosubs(int32_t length, const char* text) {
  if (text == nullptr) return;
  try {
    if (!ensure_open()) return;
    const std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    write_text(std::string(text, n), true);
  } catch (...) {
  }
}

extern "C" void log_close(void) {
  if (log_fp != nullptr) std::fclose(log_fp);
  log_fp = nullptr;
}

extern "C" void early_log_start(void) {
  try {
    const std::string marker = std::string(tw::bridge::system_temp_dir()) + "/" VAB_EARLY_LOG_MARKER;
    // Anyone may create a file in the temporary folder: only a regular file
    // of root or of this user may switch every trace on.
    struct stat st;
    // lstat looks at a symbolic link itself rather than its target, so a link fails the regular
    // file test.
    if (lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_uid != 0 && st.st_uid != geteuid())) {
      return;
    }
    // The marker also serves as the settings file, so it may name the log folder. Its own mask is
    // overwritten below, and early_log_started then keeps later log_init calls from narrowing it.
    log_init("twvab.log", marker.c_str(), 0);
    log_msg("%s found\n", marker.c_str());
    early_log_started = 1;
    vablog = UINT32_MAX;
  } catch (...) {
  }
}
