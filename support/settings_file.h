// The line format of settings files, shared by the reader and the writer.
#ifndef TW_SUPPORT_SETTINGS_FILE_H
#define TW_SUPPORT_SETTINGS_FILE_H

#include <cstdio>
#include <string>
#include <string_view>

#include "support/tw_registry.h"

namespace tw::settings {

struct Brackets {
  char open;
  char close;
};

constexpr Brackets brackets_for(int32_t mode) {
  switch (mode) {
    case TW_REGISTRY_BRACES:
      return {'{', '}'};
    case TW_REGISTRY_PARENTHESES:
      return {'(', ')'};
    default:
      return {'[', ']'};
  }
}

enum class LineKind {
  comment,
  header,           // of the chosen style, closed; name holds the section
  unclosed_header,  // of the chosen style without its closing bracket
  other_header,     // of another style: ends the current section
  setting,          // key = value; key and value hold the parts
  plain             // anything else (blank lines too)
};

struct Line {
  LineKind kind;
  std::string_view name;
  std::string_view key;    // trailing white space removed
  std::string_view value;  // leading white space removed
};

Line classify(std::string_view text, Brackets chosen);

std::string_view trim_right(std::string_view text);


// Reads a file line by line, each line whole whatever its length, without
// its newline.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // false at the end of the file or on a read error (see failed()).
  bool next(std::string_view& line);
  bool failed() const;

 private:
  std::FILE* file_;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
};

// Sets the registry's error text to format applied to the path and the
// system error text of the error number.
void set_error(registry* reg, const char* format, const char* path, int error_number);
void set_error(registry* reg, const char* text);

}  // namespace tw::settings

#endif
