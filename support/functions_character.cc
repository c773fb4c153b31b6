// The character scalar functions. Texts are byte strings: lengths and
// positions count bytes, positions from 1. An argument's own text is never
// changed; results are new texts on the context's pool.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "support/functions_internal.h"

using namespace tw::functions;

namespace {

// Implements the character scalar functions on one pattern. Each makes its result node first and
// returns nullptr if it gets none, then reads its arguments, checks them for NULL and fills the
// result from what it read. Views of argument texts are valid only while their text_argument
// objects live, so the bytes are copied into the result before the function returns. Lengths are
// worked out and checked before text_buffer allocates; a refusal leaves through fail_memory, which
// does not return. The callback parameters go unused because execute_function does not call these
// functions in walk mode.
constexpr std::size_t kLimit = static_cast<std::size_t>(INT32_MAX) - 1;

// The longest text SPACE and REPEAT make: as long as the longest statement
// text the engine reads (1048576 characters), so as long as any character
// literal. Their count is a number from the statement or a column, and
// without a bound of its own one call could ask for 2 GB at once.
constexpr std::size_t kLongestRepeatedText = std::size_t{1} << 20;

// Refuses ("HY001", as for any length a value cannot hold) a result of SPACE
// or REPEAT beyond the bound.
std::size_t repeated_length(eval_context* context, std::size_t length) {
  if (length > kLongestRepeatedText) fail_memory(context);
  return length;
}

// a + b, or a refusal ("HY001") when the sum is more than a value can hold.
std::size_t add_lengths(eval_context* context, std::size_t a, std::size_t b) {
  // Testing a first keeps kLimit - a from wrapping, and comparing b with that difference avoids a
  // sum that could overflow. kLimit is the longest length text_buffer accepts.
  if (a > kLimit || b > kLimit - a) fail_memory(context);
  return a + b;
}

// The division tests the product without forming it: 3 bytes taken 1000000000 times are refused
// because kLimit / 1000000000 is 2. A count of 0 skips the test, which would divide by zero.
std::size_t multiply_length(eval_context* context, std::size_t length, std::size_t times) {
  if (times != 0 && length > kLimit / times) fail_memory(context);
  return length * times;
}

// Copies pieces into one new text of the result.
Value* joined_result(eval_context* context, Value* result,
                     std::initializer_list<std::string_view> pieces) {
  std::size_t length = 0;
  for (std::string_view piece : pieces) length = add_lengths(context, length, piece.size());
  char* out = text_buffer(context, result, length);
  for (std::string_view piece : pieces) {
    // An empty view may have a null pointer, which memcpy must not be given even for 0 bytes.
    if (!piece.empty()) std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  }
  return result;
}

// Maps byte by byte, so the result is as long as the text. The bytes go in as unsigned char
// because tolower and toupper are undefined for negative values other than EOF.
Value* mapped_result(eval_context* context, Value* result, std::string_view text, int (*map)(int)) {
  char* out = text_buffer(context, result, text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out[i] = static_cast<char>(map(static_cast<unsigned char>(text[i])));
  }
  return result;
}

// Only ASCII letters count, whatever the locale, which keeps soundex's index into kDigits within 0
// to 25.
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper_letter(unsigned char c) {
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// The four-character SOUNDEX code; none when the text does not begin with a
// letter. A digit is written when it is not 0 and differs from the character
// last written, the first letter counting as that at the start.
std::optional<std::array<char, 4>> soundex(std::string_view text) {
  static constexpr char kDigits[] = "01230120022455012623010202";
  if (text.empty() || !is_letter(static_cast<unsigned char>(text[0]))) return std::nullopt;
  // The zeros are the padding: a text with fewer than three digits to write keeps them, so "Lee"
  // gives L000.
  std::array<char, 4> code = {'0', '0', '0', '0'};
  code[0] = upper_letter(static_cast<unsigned char>(text[0]));
  char last = code[0];
  std::size_t place = 1;
  for (std::size_t i = 1; i < text.size() && place < code.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!is_letter(c)) continue;
    const char digit = kDigits[upper_letter(c) - 'A'];
    // "Robert" gives R163: o and e have digit 0 and are passed over, b writes 1, r writes 6 and t
    // writes 3. A letter with digit 0 does not reset last, so in "Tomczak" both z and k repeat the
    // 2 of c and the code is T520.
    if (digit != '0' && digit != last) {
      code[place++] = digit;
      last = digit;
    }
  }
  return code;
}

int32_t three_digits(const std::array<char, 4>& code) {
  return (code[1] - '0') * 100 + (code[2] - '0') * 10 + (code[3] - '0');
}

// The 0-based offset of needle in text at or after from, or npos.
std::size_t find_from(std::string_view text, std::string_view needle, std::size_t from) {
  // A from equal to the length is still searched, and there only an empty needle is found.
  return from > text.size() ? std::string_view::npos : text.find(needle, from);
}

int32_t position_of(std::size_t offset) {
  return offset == std::string_view::npos ? 0 : saturate_int32(static_cast<int64_t>(offset) + 1);
}

// The first count bytes, or the last: all of the text when the count, read
// as unsigned, is not below its length.
std::string_view cut(std::string_view text, int32_t count, bool from_end) {
  // -1 becomes 4294967295, so a negative count takes the whole text. With "hello" and 2 the result
  // is "he", or "lo" from the end.
  const auto n = static_cast<uint32_t>(count);
  if (n >= text.size()) return text;
  return from_end ? text.substr(text.size() - n) : text.substr(0, n);
}

// Only the space character is a blank here, so a tab stops the trimming. A text of spaces alone
// gives an empty view.
std::string_view without_leading_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}
std::string_view without_trailing_blanks(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

}  // namespace

extern "C" {

// An empty text gives 0, while NULL gives NULL. The byte is read as signed, so 0xE9 gives -23 and
// not 233.
TW_FUNCTION_IMPLEMENTATION(func_ascii) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_INTEGER);
  if (result == nullptr) return nullptr;
  unsigned char byte = 0;
  if (!first_byte(context, argument(arguments, argument_count, 0), &byte)) {
    return null_result(result);
  }
  return integer_result(result, static_cast<signed char>(byte));
}

TW_FUNCTION_IMPLEMENTATION(func_bit_length) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_INTEGER);
  if (result == nullptr) return nullptr;
  const int64_t length = text_length(context, argument(arguments, argument_count, 0));
  if (length < 0) return null_result(result);
  // The product is formed in 64 bits and then capped: 300000000 bytes would be 2400000000 bits and
  // give 2147483647.
  return integer_result(result, saturate_int32(length * 8));
}

TW_FUNCTION_IMPLEMENTATION(func_char) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const Value* code = argument(arguments, argument_count, 0);
  if (is_null(code)) return null_text_result(context, result);
  // Only the low eight bits count: 321 gives 65, the letter A, and -1 gives byte 255.
  const char byte = static_cast<char>(static_cast<uint32_t>(get_int_from_value(code)) & 0xFF);
  return text_result(context, result, std::string_view(&byte, 1));
}

// Trailing blanks count here, unlike in func_length, and a long text is measured without being
// fetched whole. The table uses this function for OCTET_LENGTH too.
TW_FUNCTION_IMPLEMENTATION(func_char_length) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_INTEGER);
  if (result == nullptr) return nullptr;
  const int64_t length = text_length(context, argument(arguments, argument_count, 0));
  if (length < 0) return null_result(result);
  return integer_result(result, saturate_int32(length));
}

TW_FUNCTION_IMPLEMENTATION(func_concat) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const text_argument a(context, argument(arguments, argument_count, 0));
  const text_argument b(context, argument(arguments, argument_count, 1));
  if (a.null() || b.null()) return null_text_result(context, result);
  return joined_result(context, result, {a.text(), b.text()});
}

TW_FUNCTION_IMPLEMENTATION(func_difference) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_INTEGER);
  if (result == nullptr) return nullptr;
  const text_argument a(context, argument(arguments, argument_count, 0));
  const text_argument b(context, argument(arguments, argument_count, 1));
  if (a.null() || b.null()) return null_result(result);
  const auto x = soundex(a.text()), y = soundex(b.text());
  if (!x && !y) return integer_result(result, 0);
  // 27000 lies above every computed distance: the letters differ by at most 25, which gives 25000,
  // and the digits add less than 1000.
  if (!x || !y) return integer_result(result, 27000);
  // The first letters outweigh the three digits together: R163 against S530 gives 1000 * 1 + 367 =
  // 1367, and equal codes give 0.
  return integer_result(
      result, 1000 * std::abs((*x)[0] - (*y)[0]) + std::abs(three_digits(*x) - three_digits(*y)));
}

TW_FUNCTION_IMPLEMENTATION(func_insert) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const Value* start_value = argument(arguments, argument_count, 1);
  const Value* length_value = argument(arguments, argument_count, 2);
  const text_argument s(context, argument(arguments, argument_count, 0));
  const text_argument r(context, argument(arguments, argument_count, 3));
  if (s.null() || r.null() || is_null(start_value) || is_null(length_value)) {
    return null_text_result(context, result);
  }
  const std::string_view text = s.text();
  // A start below 1 counts as 1 and a negative length as 0, so that only
  // bytes of the text are ever taken.
  const int64_t start = std::max<int64_t>(get_int_from_value(start_value), 1);
  const int64_t length = std::max<int64_t>(get_int_from_value(length_value), 0);
  const auto size = static_cast<int64_t>(text.size());
  // Putting "XY" into "abcdef" at 3 for 2 bytes has kept 2 and resume 4, so the pieces are "ab",
  // "XY" and "ef". A start past the end keeps the whole text and appends the new one.
  const int64_t kept = std::min(start - 1, size);
  // The sum is formed in 64 bits, so a start and a length near INT32_MAX cannot overflow before
  // the minimum cuts it.
  const int64_t resume = std::min(start - 1 + length, size);
  return joined_result(
      context, result,
      {text.substr(0, static_cast<std::size_t>(kept)), r.text(),
       start - 1 < size ? text.substr(static_cast<std::size_t>(resume)) : std::string_view{}});
}

// tolower follows the C locale of the process, so what happens to bytes above 127 depends on that
// setting.
TW_FUNCTION_IMPLEMENTATION(func_lcase) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const text_argument s(context, argument(arguments, argument_count, 0));
  if (s.null()) return null_text_result(context, result);
  return mapped_result(context, result, s.text(), &tolower);
}

// toupper depends on the C locale in the same way; upper_letter, which soundex uses, does not.
TW_FUNCTION_IMPLEMENTATION(func_ucase) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const text_argument s(context, argument(arguments, argument_count, 0));
  if (s.null()) return null_text_result(context, result);
  return mapped_result(context, result, s.text(), &toupper);
}

// A negative count returns the whole text, by cut's unsigned reading, and 0 gives an empty text,
// not NULL.
TW_FUNCTION_IMPLEMENTATION(func_left) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const Value* count = argument(arguments, argument_count, 1);
  const text_argument s(context, argument(arguments, argument_count, 0));
  if (s.null() || is_null(count)) return null_text_result(context, result);
  return text_result(context, result, cut(s.text(), get_int_from_value(count), false));
}

TW_FUNCTION_IMPLEMENTATION(func_right) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const Value* count = argument(arguments, argument_count, 1);
  const text_argument s(context, argument(arguments, argument_count, 0));
  if (s.null() || is_null(count)) return null_text_result(context, result);
  return text_result(context, result, cut(s.text(), get_int_from_value(count), true));
}

// Trailing spaces do not count: "ab  " gives 2, and spaces alone give 0. Finding them needs the
// text itself, so a long argument is fetched in full, unlike in func_char_length.
TW_FUNCTION_IMPLEMENTATION(func_length) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_INTEGER);
  if (result == nullptr) return nullptr;
  const text_argument s(context, argument(arguments, argument_count, 0));
  if (s.null()) return null_result(result);
  return integer_result(
      result, saturate_int32(static_cast<int64_t>(without_trailing_blanks(s.text()).size())));
}

TW_FUNCTION_IMPLEMENTATION(func_locate) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_INTEGER);
  if (result == nullptr) return nullptr;
  const text_argument p(context, argument(arguments, argument_count, 0));
  const text_argument s(context, argument(arguments, argument_count, 1));
  if (p.null() || s.null()) return null_result(result);
  // A NULL start searches from the beginning; a negative offset counts as 0.
  std::size_t from = 0;
  if (const Value* start = argument(arguments, argument_count, 2); !is_null(start)) {
    // Subtracting in 64 bits keeps a start of INT32_MIN from overflowing. Looking for "b" in
    // "abcb" from 3 searches from offset 2, finds offset 3 and gives 4: the position counts from
    // the start of the text, not of the search.
    from = static_cast<std::size_t>(std::max<int64_t>(int64_t{get_int_from_value(start)} - 1, 0));
  }
  return integer_result(result, position_of(find_from(s.text(), p.text(), from)));
}

// An empty search text is found at offset 0 and gives 1; one that does not occur gives 0.
TW_FUNCTION_IMPLEMENTATION(func_position) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_INTEGER);
  if (result == nullptr) return nullptr;
  const text_argument p(context, argument(arguments, argument_count, 0));
  const text_argument s(context, argument(arguments, argument_count, 1));
  if (p.null() || s.null()) return null_result(result);
  return integer_result(result, position_of(s.text().find(p.text())));
}

TW_FUNCTION_IMPLEMENTATION(func_ltrim) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const text_argument s(context, argument(arguments, argument_count, 0));
  if (s.null()) return null_text_result(context, result);
  return text_result(context, result, without_leading_blanks(s.text()));
}

TW_FUNCTION_IMPLEMENTATION(func_rtrim) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const text_argument s(context, argument(arguments, argument_count, 0));
  if (s.null()) return null_text_result(context, result);
  return text_result(context, result, without_trailing_blanks(s.text()));
}

TW_FUNCTION_IMPLEMENTATION(func_repeat) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const Value* count = argument(arguments, argument_count, 1);
  const text_argument s(context, argument(arguments, argument_count, 0));
  if (s.null() || is_null(count)) return null_text_result(context, result);
  const int32_t n = get_int_from_value(count);
  const std::string_view text = s.text();
  // An empty text counts as 0 repetitions, which spares a loop of up to 2147483647 copies of
  // nothing.
  const std::size_t times = n < 1 || text.empty() ? 0 : static_cast<std::size_t>(n);
  // The product is checked against kLimit before repeated_length sees it, so the bound is compared
  // with a true length: "ab" 3 times needs 6 bytes.
  char* out = text_buffer(context, result,
                          repeated_length(context, multiply_length(context, text.size(), times)));
  for (std::size_t i = 0; i < times; ++i, out += text.size()) {
    std::memcpy(out, text.data(), text.size());
  }
  return result;
}

TW_FUNCTION_IMPLEMENTATION(func_replace) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const text_argument s(context, argument(arguments, argument_count, 0));
  const text_argument p(context, argument(arguments, argument_count, 1));
  const text_argument r(context, argument(arguments, argument_count, 2));
  if (s.null() || p.null() || r.null()) return null_text_result(context, result);
  const std::string_view text = s.text(), pattern = p.text(), replacement = r.text();
  // An empty search text would match everywhere; the text stays as it is.
  if (pattern.empty()) return text_result(context, result, text);

  std::size_t matches = 0;
  // Counts matches from left to right without overlap: "aa" occurs once in "aaa", because the
  // search resumes at offset 2.
  for (std::size_t at = text.find(pattern); at != std::string_view::npos;
       at = text.find(pattern, at + pattern.size())) {
    ++matches;
  }
  // Matches do not overlap, so the subtraction cannot go below zero. Replacing "aa" by "b" in
  // "aaa" needs 3 - 2 + 1 = 2 bytes.
  const std::size_t length = add_lengths(context, text.size() - matches * pattern.size(),
                                         multiply_length(context, replacement.size(), matches));
  char* out = text_buffer(context, result, length);
  std::size_t from = 0;
  // This pass has to step exactly as the count did, or the copies would not fit the length worked
  // out above. Only the source text is searched, so a pattern that a replacement brings in is not
  // replaced again.
  for (std::size_t at = text.find(pattern); at != std::string_view::npos;
       from = at + pattern.size(), at = text.find(pattern, from)) {
    std::memcpy(out, text.data() + from, at - from);
    out += at - from;
    if (!replacement.empty()) std::memcpy(out, replacement.data(), replacement.size());
    out += replacement.size();
  }
  std::memcpy(out, text.data() + from, text.size() - from);
  return result;
}

TW_FUNCTION_IMPLEMENTATION(func_soundex) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const text_argument s(context, argument(arguments, argument_count, 0));
  if (s.null()) return null_text_result(context, result);
  const auto code = soundex(s.text());
  // A text that does not begin with a letter gives NULL as well, although the argument itself is
  // not NULL.
  if (!code) return null_text_result(context, result);
  return text_result(context, result, std::string_view(code->data(), code->size()));
}

TW_FUNCTION_IMPLEMENTATION(func_space) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const Value* count = argument(arguments, argument_count, 0);
  if (is_null(count)) return null_text_result(context, result);
  const int32_t n = get_int_from_value(count);
  // A negative count is turned into 0 before the cast, which would otherwise make it a huge size
  // and have it refused.
  const std::size_t length = repeated_length(context, n < 0 ? 0 : static_cast<std::size_t>(n));
  char* out = text_buffer(context, result, length);
  std::memset(out, ' ', length);
  return result;
}

TW_FUNCTION_IMPLEMENTATION(func_substring) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const text_argument s(context, argument(arguments, argument_count, 0));
  if (s.null()) return null_text_result(context, result);
  const std::string_view text = s.text();
  const int64_t start = get_int_from_value(argument(arguments, argument_count, 1));
  // A start outside the text gives an empty text, not NULL. The test also keeps substr from
  // throwing: for "abcdef" only the starts 1 to 6 go on.
  if (start < 1 || start > static_cast<int64_t>(text.size())) {
    return text_result(context, result, {});
  }
  std::string_view rest = text.substr(static_cast<std::size_t>(start - 1));
  // Absent, NULL or 0: the rest; a negative length takes nothing.
  const Value* length_value = argument(arguments, argument_count, 2);
  if (!is_null(length_value)) {
    const int32_t length = get_int_from_value(length_value);
    if (length < 0) {
      rest = {};
    } else if (length > 0) {
      // substr stops at the end of the text, so a length beyond it takes what is there: "abcdef"
      // from 3 gives "cd" for 2 and "cdef" for 10.
      rest = rest.substr(0, static_cast<std::size_t>(length));
    }
  }
  return text_result(context, result, rest);
}

}  // extern "C"
