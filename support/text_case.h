// Case-insensitive comparison of texts, as settings keys, connection-string
// keys and section names compare: byte by byte through toupper.
#ifndef TW_SUPPORT_TEXT_CASE_H
#define TW_SUPPORT_TEXT_CASE_H

#include <cctype>
#include <string_view>

namespace tw {

inline bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

inline bool starts_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_nocase(text.substr(0, prefix.size()), prefix);
}

}  // namespace tw

#endif
