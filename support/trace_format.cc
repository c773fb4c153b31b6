// The trace writer's directive language.
#include "support/trace_format.h"

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sql.h>

namespace tw::trace {

namespace {

// A minimum width, not a limit: line_prefix pads shorter prefixes and leaves longer ones whole.
constexpr std::size_t prefix_width = 30;

// printf into a string of any length.
__attribute__((format(printf, 2, 3))) void append(std::string& out, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // The measuring call uses up its argument list, so the writing call needs a copy taken
  // beforehand.
  va_list again;
  va_copy(again, arguments);
  const int n = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (n > 0) {
    const std::size_t at = out.size();
    // vsnprintf also writes a NUL, so the string grows by n + 1 and is then cut back to drop it.
    // With n = 5 on an empty string, it goes to 6 and back to 5. When n is zero or negative, out
    // stays as it was.
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
    out.resize(at + static_cast<std::size_t>(n));
  }
  va_end(again);
}

// NULL means the code has no name here; expand then writes the number instead.
const char* return_code_name(int code) {
  switch (code) {
    case SQL_INVALID_HANDLE:
      return "SQL_INVALID_HANDLE";
    case SQL_ERROR:
      return "SQL_ERROR";
    case SQL_SUCCESS:
      return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO:
      return "SQL_SUCESS_WITH_INFO";
    case SQL_STILL_EXECUTING:
      return "SQL_STILL_EXECUTING";
    case SQL_NEED_DATA:
      return "SQL_NEED_DATA";
    case SQL_NO_DATA:
      return "SQL_NO_DATA";
    default:
      return nullptr;
  }
}

// At most length characters of a text that need not be NUL-terminated, with
// any password masked.
std::string traced_text(const char* text, std::size_t length) {
  // strnlen stops at the first NUL or after length bytes, whichever comes first, so a counted text
  // is not read past its count. Masking works on this copy and leaves the caller's text alone.
  std::string s(text, strnlen(text, length));
  mask_passwords(s);
  return s;
}

std::string traced_text(const char* text) { return traced_text(text, SIZE_MAX); }

void quoted(std::string& out, const std::string& text) {
  out += '"';
  out += text;
  out += '"';
}

// The count is written after the text in braces, so a reader can tell a NUL-terminated text from a
// counted one. "abc" with length 2 gives "ab"{2}.
void expand_counted_text(std::string& out, const char* text, int length) {
  if (length == SQL_NTS) {
    if (text == nullptr) {
      out += "<NULL>";
    } else {
      quoted(out, traced_text(text));
    }
    out += "{SQL_NTS}";
  } else if (length < 0) {
    // A negative length other than SQL_NTS gives no usable extent, so the text is not read, only
    // the length is shown.
    append(out, "\"????\"{%d}", length);
  } else {
    if (text == nullptr) {
      out += "<NULL>";
    } else {
      quoted(out, traced_text(text, static_cast<std::size_t>(length)));
    }
    append(out, "{%d}", length);
  }
}

void expand_text_with_length_pointer(std::string& out, const char* text,
                                     const SQLSMALLINT* length) {
  if (length == nullptr) {
    // Without a length the extent is unknown, so the text is not read; the output only tells a
    // NULL text from a present one.
    out += text != nullptr ? "\"\"" : "<NULLSTR>";
    out += "{NULL}";
    return;
  }
  if (text == nullptr) {
    out += "<NULLSTR>";
  } else {
    // Zero and negative lengths, SQL_NTS among them, show as empty quotes; the number itself still
    // appears after the arrow.
    quoted(out, traced_text(text, *length > 0 ? static_cast<std::size_t>(*length) : 0));
  }
  append(out, "{%p->%d}", static_cast<const void*>(length), *length);
}

}  // namespace

std::string line_prefix(const char* source_file, int line) {
  std::string out;
  append(out, "[%d]%s@%04d", static_cast<int>(getpid()), source_file != nullptr ? source_file : "",
         line);
  if (out.size() < prefix_width) out.append(prefix_width - out.size(), ' ');
  out += ':';
  return out;
}

// Arguments are taken from the list strictly in directive order, so each directive must fetch
// exactly the types its caller passed, even when a value turns out to be NULL.
std::string expand(const char* format, va_list arguments) {
  if (format == nullptr) return "<NULL FORMAT>";
  std::string out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char directive = *++p;
    // A lone "%" at the end is dropped. Leaving the loop here matters, since its ++p would step
    // past the NUL.
    if (directive == '\0') break;
    switch (directive) {
      case 'i':
        // Variadic calls promote short values to int, so they are fetched as int and narrowed
        // back: 65535 prints as -1 here, and -1 prints as 65535 under "u".
        append(out, "%d", static_cast<int16_t>(va_arg(arguments, int)));
        break;
      case 'I':
        append(out, "%d", va_arg(arguments, int32_t));
        break;
      case 'u':
        append(out, "%u", static_cast<uint16_t>(va_arg(arguments, int)));
        break;
      case 'U':
        append(out, "%u", va_arg(arguments, uint32_t));
        break;
      case 'h':
      case 'p':
        append(out, "%p", va_arg(arguments, void*));
        break;
      case 's': {
        const char* text = va_arg(arguments, const char*);
        if (text == nullptr) {
          out += "<NULLPTR>";
        } else {
          append(out, "%p->", static_cast<const void*>(text));
          out += traced_text(text);
        }
        break;
      }
      case 'e': {
        const int code = va_arg(arguments, int);
        if (const char* name = return_code_name(code)) {
          out += name;
        } else {
          append(out, "UNKNOWN=%d", code);
        }
        break;
      }
      case 'S': {
        // Separate statements fix the order of the two fetches; as arguments of one call their
        // order would be unspecified.
        const char* text = va_arg(arguments, const char*);
        // Narrowing to 16 bits restores the sign of a short length: 65533 becomes -3, which is
        // SQL_NTS.
        const int length = static_cast<int16_t>(va_arg(arguments, int));
        expand_counted_text(out, text, length);
        break;
      }
      case '*': {
        const char indirect = *++p;
        if (indirect == '\0') return out;
        if (indirect == 'I') {
          const int32_t* value = va_arg(arguments, const int32_t*);
          if (value == nullptr) {
            out += "<NULLPTR>";
          } else {
            append(out, "%p->%d", static_cast<const void*>(value), *value);
          }
        } else if (indirect == 'h') {
          void* const* value = va_arg(arguments, void* const*);
          if (value == nullptr) {
            out += "<NULLPTR>";
          } else {
            append(out, "%p->%p", static_cast<const void*>(value), *value);
          }
        } else if (indirect == 'S') {
          const char* text = va_arg(arguments, const char*);
          const SQLSMALLINT* length = va_arg(arguments, const SQLSMALLINT*);
          expand_text_with_length_pointer(out, text, length);
        }
        break;
      }
      default:
        // An unknown directive writes nothing and takes no argument.
        break;
    }
  }
  return out;
}

namespace {

// A braced connection-string value may hold ";" (a "}" inside is doubled):
// the end just past its closing brace, or the end of the text when the brace
// is never closed. npos when the value is not braced.
std::size_t braced_value_end(const std::string& text, std::size_t value) {
  std::size_t i = value;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size() || text[i] != '{') return std::string::npos;
  for (++i; i < text.size(); ++i) {
    if (text[i] != '}') continue;
    // A doubled brace is part of the value, so both are stepped over. In "{a}}b};" the braces at 2
    // and 3 are skipped, the one at 5 closes, and 6 is returned.
    if (i + 1 < text.size() && text[i + 1] == '}') {
      ++i;
      continue;
    }
    return i + 1;
  }
  return text.size();
}

// PASSWORD, and every key ending in PWD (PWD itself, a target's TARGETPWD,
// ...), without regard to case or to blanks before the "=".
bool is_password_key(std::string_view key) {
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  const auto ends_with = [&](std::string_view suffix) {
    if (key.size() < suffix.size()) return false;
    const std::string_view tail = key.substr(key.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
      // Only the key's character is upper-cased, so suffixes must be given in capitals. The cast
      // is needed because toupper is undefined for negative char values.
      if (std::toupper(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
    }
    return true;
  };
  // The length test turns the suffix match into a whole-key match for PASSWORD.
  return ends_with("PWD") || (key.size() == 8 && ends_with("PASSWORD"));
}

}  // namespace

void mask_passwords(std::string& text) {
  constexpr std::string_view mask = "****";
  std::size_t i = 0;
  while (i < text.size()) {
    // A key starts the text or follows ";" or "{", perhaps after blanks, and
    // runs to its "=".
    std::size_t key = i;
    while (key < text.size() && text[key] == ' ') ++key;
    std::size_t next = text.find_first_of(";{", key);
    const std::size_t equals = text.find('=', key);
    // The "=" must come before the next separator, or it belongs to a later key.
    if (equals != std::string::npos && (next == std::string::npos || equals < next) &&
        is_password_key(std::string_view(text).substr(key, equals - key))) {
      const std::size_t value = equals + 1;
      // The braced end is tried first: cutting "{a;b}" at its ";" would leave part of the password
      // readable.
      std::size_t end = braced_value_end(text, value);
      if (end == std::string::npos) end = text.find(';', value);
      if (end == std::string::npos) end = text.size();
      text.replace(value, end - value, mask);
      // The replacement may change the text's length, so the old positions no longer hold. In
      // "UID=a;PWD=b;X=1" the value at 10 becomes four stars, next is 14, and the scan resumes at
      // 15 with "X".
      next = value + mask.size();
      if (next >= text.size()) return;
      i = next + 1;
      continue;
    }
    if (next == std::string::npos) return;
    // Resuming just after a "{" means keys nested inside a braced value are examined too.
    i = next + 1;
  }
}

}  // namespace tw::trace
