// Masking of credentials in every line the bridge logs.
#include <cctype>
#include <string>
#include <string_view>

#include "bridge/common/vab_log.h"

namespace tw::bridge {

namespace {

bool key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool upper_equals(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != upper[i]) return false;
  }
  return true;
}

// The end of a value starting at `value`: past the closing brace of a braced
// value (a doubled "}" stays inside), else at ";", a line end or the end.
std::size_t value_end(std::string_view text, std::size_t value) {
  if (value < text.size() && text[value] == '{') {
    for (std::size_t i = value + 1; i < text.size(); ++i) {
      if (text[i] != '}') continue;
      if (i + 1 < text.size() && text[i + 1] == '}') {
        ++i;
        continue;
      }
      return i + 1;
    }
    return text.size();
  }
  const std::size_t end = text.find_first_of(";\r\n", value);
  return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

bool is_secret_key(std::string_view key) {
  if (upper_equals(key, "PWD") || upper_equals(key, "PASSWORD")) return true;
  return key.size() >= 4 && upper_equals(key.substr(key.size() - 4), "AUTH");
}

std::string mask_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t equals = text.find('='); equals != std::string_view::npos;
       equals = text.find('=', equals + 1)) {
    // The key is the word just before the "=", blanks between them allowed.
    std::size_t key_end = equals;
    while (key_end > copied && (text[key_end - 1] == ' ' || text[key_end - 1] == '\t')) --key_end;
    std::size_t key_start = key_end;
    while (key_start > copied && key_char(text[key_start - 1])) --key_start;
    if (key_start == key_end || !is_secret_key(text.substr(key_start, key_end - key_start))) {
      continue;
    }
    std::size_t value = equals + 1;
    while (value < text.size() && text[value] == ' ') ++value;
    const std::size_t end = value_end(text, value);
    out.append(text.substr(copied, value - copied));
    out.append("****");
    copied = end;
    if (end >= text.size()) break;
    equals = end - 1;
  }
  out.append(text.substr(copied < text.size() ? copied : text.size()));
  return out;
}

}  // namespace tw::bridge
