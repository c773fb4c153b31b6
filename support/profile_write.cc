// Writing one setting: the file is renamed to its backup ("~" appended) and
// written anew from it with the setting in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "support/settings_file.h"
#include "support/text_case.h"
#include "support/tw_registry.h"

namespace {

using tw::settings::LineKind;

// The lines of a text held in memory, each without its newline, as
// tw::settings::LineReader gives them from a file.
class TextLines {
 public:
  explicit TextLines(std::string_view text) : rest_(text) {}
  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find('\n');
    line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return true;
  }

 private:
  std::string_view rest_;
};

// The whole of a file; false on a read error.
bool read_all(std::FILE* file, std::string& content) {
  char buffer[8192];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  return std::ferror(file) == 0;
}

class Output {
 public:
  explicit Output(std::FILE* file) : file_(file) {}

  // The line as read, byte for byte (NUL bytes included), and its newline.
  void line(std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file_);
    std::fputc('\n', file_);
    last_blank_ = text.empty();
  }
  void header(tw::settings::Brackets brackets, std::string_view name) {
    std::fputc(brackets.open, file_);
    if (!name.empty()) std::fwrite(name.data(), 1, name.size(), file_);
    std::fputc(brackets.close, file_);
    std::fputc('\n', file_);
    last_blank_ = false;
  }
  void setting(std::string_view key, std::string_view value) {
    if (!key.empty()) std::fwrite(key.data(), 1, key.size(), file_);
    std::fputs(" = ", file_);
    if (!value.empty()) std::fwrite(value.data(), 1, value.size(), file_);
    std::fputc('\n', file_);
    last_blank_ = false;
  }
  void blank() { line({}); }
  bool last_blank() const { return last_blank_; }

 private:
  std::FILE* file_;
  bool last_blank_ = true;  // nothing written yet: no separator needed
};

// Where the setting goes, found by reading the file as the reader does: the
// reader takes the first stretch of the wanted section that holds a line other
// than a comment and stops at the next header after it, so a stretch under a
// repeated header before it (empty, or comments only) is never where it looks.
struct Place {
  enum Kind {
    replace_line,    // the line at index holds the key: it gets the new value
    before_line,     // the setting (and a blank line) goes before the header at index
    end_of_file,     // the setting goes at the end, after the section's last line
    new_section      // the file lacks the section: it goes at the end
  } kind = new_section;
  std::size_t index = 0;
};

Place find_place(std::string_view content, tw::settings::Brackets chosen,
                 std::string_view section, std::string_view key) {
  bool in_section = false;
  bool seen = false;  // a line of the stretch the reader takes
  // The end of the first stretch of the wanted section, for a file whose
  // stretches of it hold no counted line: the setting goes into that one.
  bool any_stretch = false;
  Place first_stretch{Place::end_of_file, 0};
  bool first_stretch_ended = false;
  TextLines input(content);
  std::string_view text;
  for (std::size_t index = 0; input.next(text); ++index) {
    const tw::settings::Line line = tw::settings::classify(text, chosen);
    switch (line.kind) {
      case LineKind::header:
      case LineKind::other_header:
        if (seen) return {Place::before_line, index};
        if (in_section && !first_stretch_ended) {
          first_stretch = {Place::before_line, index};
          first_stretch_ended = true;
        }
        in_section = line.kind == LineKind::header && tw::equal_nocase(line.name, section);
        any_stretch = any_stretch || in_section;
        break;
      case LineKind::comment:
        break;
      case LineKind::setting:
      case LineKind::unclosed_header:
      case LineKind::plain:
        if (!in_section) break;
        seen = true;
        if (line.kind == LineKind::setting && tw::equal_nocase(line.key, key)) {
          return {Place::replace_line, index};
        }
        break;
    }
  }
  if (seen) return {Place::end_of_file, 0};
  if (any_stretch) return first_stretch;
  return {Place::new_section, 0};
}

// Copies the settings from input to output, every line byte for byte, with
// the setting in its place.
void rewrite(std::string_view content, Output& out, tw::settings::Brackets chosen,
             const Place& place, std::string_view section, std::string_view key,
             std::string_view value) {
  TextLines input(content);
  std::string_view text;
  for (std::size_t index = 0; input.next(text); ++index) {
    if (index == place.index && place.kind == Place::replace_line) {
      out.setting(tw::settings::classify(text, chosen).key, value);
      continue;
    }
    if (index == place.index && place.kind == Place::before_line) {
      out.setting(key, value);
      out.blank();
    }
    out.line(text);
  }
  if (place.kind == Place::new_section) {
    if (!out.last_blank()) out.blank();
    out.header(chosen, section);
    out.setting(key, value);
  } else if (place.kind == Place::end_of_file) {
    out.setting(key, value);
  }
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
  std::FILE* input = std::fopen(backup.c_str(), "re");
  if (input == nullptr) {
    tw::settings::set_error(reg, "Failed to open %s for input, %s", backup.c_str(), errno);
    std::fclose(output);
    restore();
    return -1;
  }

  // The backup is read once and whole: where the setting goes is known only
  // at its end, and a file that cannot be read twice (a pipe) still works.
  bool read_failed = false;
  try {
    std::string content;
    read_failed = !read_all(input, content);
    if (!read_failed) {
      const tw::settings::Brackets chosen = tw::settings::brackets_for(mode);
      const Place place = find_place(content, chosen, wanted_section, wanted_key);
      Output out(output);
      rewrite(content, out, chosen, place, wanted_section, wanted_key, new_value);
    }
  } catch (const std::bad_alloc&) {
    std::fclose(input);
    std::fclose(output);
    restore();
    return -1;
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
