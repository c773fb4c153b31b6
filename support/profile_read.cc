// Reading one setting from a settings file or the installed profile function.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "support/settings_file.h"
#include "support/text_case.h"
#include "support/tw_registry.h"

namespace {

using tw::settings::LineKind;

// Removes trailing white space from a NUL-terminated text in place.
void trim_output(char* output) {
  const std::string_view kept = tw::settings::trim_right(output);
  // The view starts at output itself, so its size is also the index of the new terminator; a text
  // of blanks alone becomes empty.
  output[kept.size()] = '\0';
}

// Writes output only when a matching line with a value turns up. A failed open, a missing section
// or a missing key leaves the default that get_profile_string put there beforehand.
void read_from_file(registry* reg, int32_t mode, std::string_view section, std::string_view key,
                    char* output, int32_t output_length) {
  std::FILE* file = std::fopen(reg->config, "re");
  if (file == nullptr) {
    tw::settings::set_error(reg, "Failed to open %s for input, %s", reg->config, errno);
    return;
  }
  const tw::settings::Brackets chosen = tw::settings::brackets_for(mode);
  bool in_section = false;
  bool seen = false;  // a line of the wanted section has been read
  {
    tw::settings::LineReader reader(file);
    std::string_view text;
    while (reader.next(text)) {
      const tw::settings::Line line = tw::settings::classify(text, chosen);
      if (line.kind == LineKind::header) {
        // Once a line of the section has counted, the next header of the chosen style ends the
        // search, even one that repeats the same name.
        if (seen) break;
        in_section = tw::equal_nocase(line.name, section);
        continue;
      }
      if (line.kind == LineKind::other_header) {
        in_section = false;
        continue;
      }
      if (!in_section || line.kind == LineKind::comment) continue;
      // Blank and malformed lines count as well; only comments leave the stretch open for a later
      // header of the same name.
      seen = true;
      // A key without a value is passed over, so a later duplicate can still supply one.
      if (line.kind != LineKind::setting || line.value.empty()) continue;
      if (!tw::equal_nocase(line.key, key)) continue;
      if (output_length > 0) {
        // One byte is held back for the terminator: with output_length 4, "ab cd" is cut to "ab "
        // and the trim then leaves "ab".
        const std::size_t n = std::min(line.value.size(), static_cast<std::size_t>(output_length) - 1);
        line.value.copy(output, n);
        output[n] = '\0';
        trim_output(output);
      }
      break;
    }
  }
  std::fclose(file);
}

}  // namespace

extern "C" {

void get_profile_string(registry* reg, int32_t mode, const char* section, const char* key,
                        const char* default_value, char* output, int32_t output_length) {
  if (reg == nullptr) {
    safe_strcpy(output, default_value, output_length);
    return;
  }
  tw::settings::set_error(reg, "Unknown error");
  // Braces and parentheses are always looked up in the file; any other mode goes to the installed
  // function when there is one.
  if (mode != TW_REGISTRY_BRACES && mode != TW_REGISTRY_PARENTHESES && reg->ini_function != nullptr) {
    reg->ini_function(section, key, default_value, output, output_length, "ODBC.INI");
    return;
  }
  safe_strcpy(output, default_value, output_length);
  if (output == nullptr) return;
  read_from_file(reg, mode, section != nullptr ? section : "", key != nullptr ? key : "", output,
                 output_length);
}

char* get_default(registry* reg, const char* key, char* output, int32_t output_length) {
  if (reg != nullptr && reg->dsn[0] != '\0') {
    get_profile_string(reg, TW_REGISTRY_SQUARE, reg->dsn, key, "", output, output_length);
  } else {
    get_profile_string(reg, TW_REGISTRY_BRACES, "default", key, "", output, output_length);
  }
  return output;
}

}  // extern "C"
