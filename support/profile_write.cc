// Writing one setting: the file is renamed to its backup ("~" appended) and
// written anew from it with the setting in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "support/settings_file.h"
#include "support/text_case.h"
#include "support/tw_registry.h"

namespace {

using tw::settings::LineKind;

class Output {
 public:
  explicit Output(std::FILE* file) : file_(file) {}

  void line(std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file_);
    std::fputc('\n', file_);
    last_blank_ = text.empty();
  }
  void header(tw::settings::Brackets brackets, std::string_view name) {
    std::fprintf(file_, "%c%.*s%c\n", brackets.open, static_cast<int>(name.size()), name.data(),
                 brackets.close);
    last_blank_ = false;
  }
  void setting(std::string_view key, std::string_view value) {
    std::fprintf(file_, "%.*s = %.*s\n", static_cast<int>(key.size()), key.data(),
                 static_cast<int>(value.size()), value.data());
    last_blank_ = false;
  }
  void blank() { line({}); }
  bool last_blank() const { return last_blank_; }

 private:
  std::FILE* file_;
  bool last_blank_ = true;  // nothing written yet: no separator needed
};

// Copies the settings from input to output with the setting in place: the
// line of the key in the wanted section changes; a key the section lacks
// goes at the section's end, followed by a blank line when another section
// follows; a section the file lacks goes at the end of the file.
void rewrite(tw::settings::LineReader& input, Output& out, tw::settings::Brackets chosen,
             std::string_view section, std::string_view key, std::string_view value) {
  bool in_section = false;
  bool written = false;
  std::string_view text;
  while (input.next(text)) {
    if (written) {
      out.line(text);
      continue;
    }
    const tw::settings::Line line = tw::settings::classify(text, chosen);
    switch (line.kind) {
      case LineKind::header:
      case LineKind::other_header:
        if (in_section) {
          out.setting(key, value);
          out.blank();
          written = true;
        }
        if (line.kind == LineKind::header) {
          out.header(chosen, line.name);
          in_section = tw::equal_nocase(line.name, section);
        } else {
          out.line(text);
          in_section = false;
        }
        break;
      case LineKind::setting:
        if (!in_section) {
          out.line(text);
        } else if (tw::equal_nocase(line.key, key)) {
          out.setting(line.key, value);
          written = true;
        } else {
          out.setting(line.key, line.value);
        }
        break;
      case LineKind::comment:
      case LineKind::unclosed_header:
      case LineKind::plain:
        out.line(text);
        break;
    }
  }
  if (written) return;
  if (!in_section) {
    if (!out.last_blank()) out.blank();
    out.header(chosen, section);
  }
  out.setting(key, value);
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

int32_t write_setting(registry* reg, int32_t mode, const char* section, const char* key,
                      const char* value) {
  tw::settings::set_error(reg, "Unknown error");
  const std::string_view wanted_section = section != nullptr ? section : "";
  const std::string_view wanted_key = key != nullptr ? key : "";
  const std::string_view new_value = value != nullptr ? value : "";
  // A line break would let the text add lines, and so settings, of its own.
  if (has_line_break(wanted_section) || has_line_break(wanted_key) || has_line_break(new_value)) {
    return -1;
  }

  const std::string path = reg->config;
  const std::string backup = path + "~";
  if (std::rename(path.c_str(), backup.c_str()) != 0) return -1;

  // On any failure the backup goes back in place (over the partial new
  // file), so the settings stay as they were.
  auto restore = [&] { std::rename(backup.c_str(), path.c_str()); };

  struct stat old_file {};
  const mode_t file_mode = stat(backup.c_str(), &old_file) == 0 ? (old_file.st_mode & 0777) : 0600;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file_mode);
  std::FILE* output = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (output == nullptr) {
    const int error_number = errno;
    if (fd >= 0) close(fd);
    tw::settings::set_error(reg, "Failed to open %s for output, %s", path.c_str(), error_number);
    restore();
    return -1;
  }
  // open's mode is narrowed by the umask; the file keeps the old file's.
  fchmod(fd, file_mode);
  std::FILE* input = std::fopen(backup.c_str(), "r");
  if (input == nullptr) {
    tw::settings::set_error(reg, "Failed to open %s for input, %s", backup.c_str(), errno);
    std::fclose(output);
    restore();
    return -1;
  }

  bool read_failed;
  {
    tw::settings::LineReader reader(input);
    Output out(output);
    rewrite(reader, out, tw::settings::brackets_for(mode), wanted_section, wanted_key, new_value);
    read_failed = reader.failed();
  }
  int error_number = errno;
  std::fclose(input);
  bool write_failed = std::ferror(output) != 0;
  if (std::fclose(output) != 0 && !write_failed) {
    write_failed = true;
    error_number = errno;
  }
  if (read_failed || write_failed) {
    if (read_failed) {
      tw::settings::set_error(reg, "Failed to read %s, %s", backup.c_str(), error_number);
    } else {
      tw::settings::set_error(reg, "Failed to write %s, %s", path.c_str(), error_number);
    }
    restore();
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t set_profile_string(registry* reg, int32_t mode, const char* section, const char* key,
                           const char* value) {
  if (reg == nullptr) return -1;
  try {
    return write_setting(reg, mode, section, key, value);
  } catch (...) {
    // Out of memory before the file was touched.
    return -1;
  }
}

}  // extern "C"
