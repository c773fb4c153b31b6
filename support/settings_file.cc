// Line format of settings files: headers, comments and key = value lines.
#include "support/settings_file.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tw::settings {

namespace {

// isspace is undefined for negative values other than EOF, which a plain char above 127 may
// become; hence the cast.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool is_opening_bracket(char c) { return c == '{' || c == '(' || c == '['; }

}  // namespace

std::string_view trim_right(std::string_view text) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The first character decides the kind, so an indented bracket or '#' starts no header or comment.
// The parts are views into text and last only as long as it does.
Line classify(std::string_view text, Brackets chosen) {
  Line line{LineKind::plain, {}, {}, {}};
  if (text.empty()) return line;
  if (text.front() == '#') {
    line.kind = LineKind::comment;
    return line;
  }
  // Must come before the test for brackets in general, which would also match the chosen style.
  if (text.front() == chosen.open) {
    const std::size_t close = text.find(chosen.close, 1);
    if (close == std::string_view::npos) {
      line.kind = LineKind::unclosed_header;
    } else {
      line.kind = LineKind::header;
      // Text after the closing bracket is ignored: "[a]b" has close at 2 and gives the name "a".
      line.name = text.substr(1, close - 1);
    }
    return line;
  }
  if (is_opening_bracket(text.front())) {
    line.kind = LineKind::other_header;
    return line;
  }
  // Only the first '=' splits, so "k = a=b" gives key "k" and value "a=b".
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return line;
  line.kind = LineKind::setting;
  line.key = trim_right(text.substr(0, equals));
  std::string_view value = text.substr(equals + 1);
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  line.value = value;
  return line;
}

LineReader::~LineReader() { std::free(buffer_); }

bool LineReader::next(std::string_view& line) {
  // getline reuses and may move the buffer, so each call invalidates the line handed out before.
  const ssize_t length = getline(&buffer_, &capacity_, file_);
  if (length < 0) return false;
  std::size_t n = static_cast<std::size_t>(length);
  // The last line of a file may lack a newline and then keeps its full length.
  if (n > 0 && buffer_[n - 1] == '\n') --n;
  line = std::string_view(buffer_, n);
  return true;
}

bool LineReader::failed() const { return std::ferror(file_) != 0; }

void set_error(registry* reg, const char* format, const char* path, int error_number) {
  std::snprintf(reg->error, sizeof reg->error, format, path, std::strerror(error_number));
}

void set_error(registry* reg, const char* text) {
  std::snprintf(reg->error, sizeof reg->error, "%s", text);
}

}  // namespace tw::settings
