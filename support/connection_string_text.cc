// The text form of connection strings: parsing "KEY=value;" texts into a
// con_str and generating them back. Both sides share the brace rules, so that
// whatever is generated parses to the same pairs.
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <sql.h>

#include "support/text_case.h"
#include "support/tw_constr.h"

using tw::equal_nocase;
using tw::starts_nocase;

namespace {

// Keys whose values may hold ";" and are therefore always written in braces.
bool is_brace_key(std::string_view key) {
  return equal_nocase(key, "DRIVER") || starts_nocase(key, "RDITARGET") ||
         starts_nocase(key, "REMOTESTRING");
}

bool needs_braces(std::string_view value) {
  return value.find_first_of(";{}=") != std::string_view::npos;
}

bool names_data_source(std::string_view key) {
  return equal_nocase(key, "DSN") || equal_nocase(key, "DRIVER") || equal_nocase(key, "FILEDSN");
}

// Reads the value that starts at text[at]; at moves past the pair's ";".
std::string read_value(std::string_view text, std::size_t& at) {
  std::string value;
  if (at < text.size() && text[at] == '{') {
    bool closed = false;
    for (++at; at < text.size(); ++at) {
      if (text[at] == '}') {
        if (at + 1 < text.size() && text[at + 1] == '}') {
          value += '}';
          ++at;
          continue;
        }
        closed = true;
        break;
      }
      value += text[at];
    }
    if (!closed) return value;
    // Stray text after the closing brace must not start a key of its own.
    const std::size_t end = text.find(';', at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    return value;
  }
  const std::size_t end = text.find(';', at);
  value = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  at = end == std::string_view::npos ? text.size() : end + 1;
  return value;
}

int32_t parse(con_str* string, tw_mem_handle* handle, std::string_view text, int32_t flags) {
  if (text.empty() || text == ";") return 0;
  bool data_source_named = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t mark = text.find_first_of("=;", at);
    if (mark == std::string_view::npos) break;  // a trailing key without "="
    if (text[mark] == ';') {                    // a text without "=" between two ";"
      at = mark + 1;
      continue;
    }
    const std::string key(text.substr(at, mark - at));
    at = mark + 1;
    const std::string value = read_value(text, at);
    if (names_data_source(key)) data_source_named = true;
    if (append_pair(string, key.c_str(), value.c_str(), handle) != 0) return -1;
  }
  if (!data_source_named && (flags & CON_STR_NO_DEFAULT_DSN) == 0) {
    return append_pair(string, "DSN", "DEFAULT", handle);
  }
  return 0;
}

std::size_t braced_length(std::string_view value) {
  std::size_t length = value.size() + 2;
  for (char c : value) length += c == '}' ? 1 : 0;
  return length;
}

// Appends "key=value;" at output + used when the whole piece fits within
// limit characters; returns false, writing nothing, when it does not.
bool append_piece(char* output, std::size_t& used, std::size_t limit, std::string_view key,
                  std::string_view value, bool braced) {
  const std::size_t length =
      key.size() + 1 + (braced ? braced_length(value) : value.size()) + 1;
  if (length > limit - used) return false;
  char* at = output + used;
  at = static_cast<char*>(std::memcpy(at, key.data(), key.size())) + key.size();
  *at++ = '=';
  if (braced) {
    *at++ = '{';
    for (char c : value) {
      *at++ = c;
      if (c == '}') *at++ = '}';
    }
    *at++ = '}';
  } else {
    at = static_cast<char*>(std::memcpy(at, value.data(), value.size())) + value.size();
  }
  *at++ = ';';
  *at = '\0';
  used += length;
  return true;
}

enum class Style { standard, extended };

const char* generate(const con_str* string, char* output, int32_t output_size, Style style) {
  if (output == nullptr || output_size <= 0) return "";
  output[0] = '\0';
  if (string == nullptr || string->pair_count <= 0) return output;
  const std::size_t limit = static_cast<std::size_t>(output_size) - 1;
  const bool has_dsn = get_attribute_value(string, "DSN") != nullptr;
  std::size_t used = 0;
  for (const ListEntry* e = ListFirst(string->pairs); e != nullptr; e = ListNext(e)) {
    const auto* pair = static_cast<const con_str_pair*>(ListData(e));
    const std::string_view key = pair->key;
    const std::string_view value = pair->value;
    bool braced = needs_braces(value);
    if (style == Style::standard) {
      if (equal_nocase(key, "Description")) continue;
      if (has_dsn && equal_nocase(key, "DRIVER")) continue;
      braced = braced || is_brace_key(key);
    } else if (equal_nocase(key, "ODBCDM")) {
      continue;
    }
    if (!append_piece(output, used, limit, key, value, braced)) break;
  }
  return output;
}

}  // namespace

extern "C" {

int32_t parse_connection_string(con_str* string, tw_mem_handle* handle, const char* text,
                                int32_t length, int32_t flags) {
  if (string == nullptr) return -1;
  init_con_str(string);
  std::string_view view;
  if (text != nullptr && length == SQL_NTS) {
    view = text;
  } else if (text != nullptr && length > 0) {
    view = std::string_view(text, strnlen(text, static_cast<std::size_t>(length)));
  }
  try {
    if (parse(string, handle, view, flags) == 0) return 0;
  } catch (...) {  // out of memory while copying a key or value
  }
  init_con_str(string);
  return -1;
}

const char* generate_connection_string(const con_str* string, char* output,
                                       int32_t output_size) {
  return generate(string, output, output_size, Style::standard);
}

const char* generate_connection_string_ex(const con_str* string, char* output,
                                          int32_t output_size) {
  return generate(string, output, output_size, Style::extended);
}

}  // extern "C"
