// What the scalar-function implementations share: their declarations (the
// table names them; none is exported) and the common steps of an
// implementation: the result value, NULL arguments, character arguments read
// in place or in full from long data, character results, and the errors.
#ifndef TW_SUPPORT_FUNCTIONS_INTERNAL_H
#define TW_SUPPORT_FUNCTIONS_INTERNAL_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/tw_functions.h"

#define TW_FUNCTION_IMPLEMENTATION(name)                                                   \
  Value* name(eval_context* context, int32_t argument_count, void** arguments,             \
              eval_walk_callback callback, void* callback_arg)

extern "C" {
// The table itself stays inside the library; other code reads its rows
// through the lookups.
extern const function_info functions[TW_FUNCTION_COUNT];

// Character functions.
TW_FUNCTION_IMPLEMENTATION(func_ascii);
TW_FUNCTION_IMPLEMENTATION(func_bit_length);
TW_FUNCTION_IMPLEMENTATION(func_char);
TW_FUNCTION_IMPLEMENTATION(func_char_length);
TW_FUNCTION_IMPLEMENTATION(func_concat);
TW_FUNCTION_IMPLEMENTATION(func_difference);
TW_FUNCTION_IMPLEMENTATION(func_insert);
TW_FUNCTION_IMPLEMENTATION(func_lcase);
TW_FUNCTION_IMPLEMENTATION(func_left);
TW_FUNCTION_IMPLEMENTATION(func_length);
TW_FUNCTION_IMPLEMENTATION(func_locate);
TW_FUNCTION_IMPLEMENTATION(func_ltrim);
TW_FUNCTION_IMPLEMENTATION(func_position);
TW_FUNCTION_IMPLEMENTATION(func_repeat);
TW_FUNCTION_IMPLEMENTATION(func_replace);
TW_FUNCTION_IMPLEMENTATION(func_right);
TW_FUNCTION_IMPLEMENTATION(func_rtrim);
TW_FUNCTION_IMPLEMENTATION(func_soundex);
TW_FUNCTION_IMPLEMENTATION(func_space);
TW_FUNCTION_IMPLEMENTATION(func_substring);
TW_FUNCTION_IMPLEMENTATION(func_ucase);
// Numeric functions.
TW_FUNCTION_IMPLEMENTATION(func_abs);
TW_FUNCTION_IMPLEMENTATION(func_acos);
TW_FUNCTION_IMPLEMENTATION(func_asin);
TW_FUNCTION_IMPLEMENTATION(func_atan);
TW_FUNCTION_IMPLEMENTATION(func_atan2);
TW_FUNCTION_IMPLEMENTATION(func_ceiling);
TW_FUNCTION_IMPLEMENTATION(func_cos);
TW_FUNCTION_IMPLEMENTATION(func_cot);
TW_FUNCTION_IMPLEMENTATION(func_degrees);
TW_FUNCTION_IMPLEMENTATION(func_exp);
TW_FUNCTION_IMPLEMENTATION(func_floor);
TW_FUNCTION_IMPLEMENTATION(func_log);
TW_FUNCTION_IMPLEMENTATION(func_log10);
TW_FUNCTION_IMPLEMENTATION(func_mod);
TW_FUNCTION_IMPLEMENTATION(func_pi);
TW_FUNCTION_IMPLEMENTATION(func_power);
TW_FUNCTION_IMPLEMENTATION(func_radians);
TW_FUNCTION_IMPLEMENTATION(func_rand);
TW_FUNCTION_IMPLEMENTATION(func_round);
TW_FUNCTION_IMPLEMENTATION(func_sign);
TW_FUNCTION_IMPLEMENTATION(func_sin);
TW_FUNCTION_IMPLEMENTATION(func_sqrt);
TW_FUNCTION_IMPLEMENTATION(func_tan);
TW_FUNCTION_IMPLEMENTATION(func_truncate);
// Date and time functions.
TW_FUNCTION_IMPLEMENTATION(func_curdate);
TW_FUNCTION_IMPLEMENTATION(func_curtime);
TW_FUNCTION_IMPLEMENTATION(func_curtstamp);
TW_FUNCTION_IMPLEMENTATION(func_now);
TW_FUNCTION_IMPLEMENTATION(func_dayname);
TW_FUNCTION_IMPLEMENTATION(func_dayofmonth);
TW_FUNCTION_IMPLEMENTATION(func_dayofweek);
TW_FUNCTION_IMPLEMENTATION(func_dayofyear);
TW_FUNCTION_IMPLEMENTATION(func_extract);
TW_FUNCTION_IMPLEMENTATION(func_hour);
TW_FUNCTION_IMPLEMENTATION(func_minute);
TW_FUNCTION_IMPLEMENTATION(func_month);
TW_FUNCTION_IMPLEMENTATION(func_monthname);
TW_FUNCTION_IMPLEMENTATION(func_quarter);
TW_FUNCTION_IMPLEMENTATION(func_second);
TW_FUNCTION_IMPLEMENTATION(func_timestampadd);
TW_FUNCTION_IMPLEMENTATION(func_timestampdiff);
TW_FUNCTION_IMPLEMENTATION(func_week);
TW_FUNCTION_IMPLEMENTATION(func_year);
// System functions.
TW_FUNCTION_IMPLEMENTATION(func_convert);
TW_FUNCTION_IMPLEMENTATION(func_database);
TW_FUNCTION_IMPLEMENTATION(func_ifnull);
TW_FUNCTION_IMPLEMENTATION(func_user);
}

namespace tw::functions {

inline constexpr const char* kMemoryError = "Memory allocation error";          // HY001
inline constexpr const char* kExtractError = "Extract from LONG VARCHAR error";  // HY000
inline constexpr const char* kDomainError = "DOMAIN error";                      // HY000

[[noreturn]] inline void fail(eval_context* context, const char* sqlstate, const char* message) {
  exec_distinct_error(context, sqlstate, message);
}
[[noreturn]] inline void fail_memory(eval_context* context) {
  fail(context, "HY001", kMemoryError);
}

// Argument i as a Value; NULL when the call has fewer arguments.
inline const Value* argument(void** arguments, int32_t argument_count, int32_t i) {
  return arguments != nullptr && i < argument_count ? static_cast<const Value*>(arguments[i])
                                                    : nullptr;
}
// Argument i as an unevaluated node; NULL when the call has fewer arguments.
inline Node* node_argument(void** arguments, int32_t argument_count, int32_t i) {
  return arguments != nullptr && i < argument_count ? static_cast<Node*>(arguments[i]) : nullptr;
}
// A missing argument reads as NULL, as does any non-zero indicator.
inline bool is_null(const Value* v) { return v == nullptr || v->null_indicator != 0; }

// A new zero-filled value node of the type on the context's pool; NULL when
// out of memory (the implementation then answers no value).
Value* new_result(eval_context* context, int32_t type);
inline Value* null_result(Value* result) {
  result->null_indicator = -1;
  return result;
}
inline Value* integer_result(Value* result, int32_t n) {
  result->payload.integer = n;
  return result;
}
inline Value* double_result(Value* result, double d) {
  result->payload.dbl = d;
  return result;
}
// Clamps to the int32 range; NaN reads as 0.
int32_t saturate_int32(double d);
inline int32_t saturate_int32(int64_t n) {
  return n < INT32_MIN ? INT32_MIN : n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// Gives the character result a text buffer of length bytes and its NUL, and
// returns it to be filled. A length beyond what a value holds, or no memory,
// raises "HY001".
char* text_buffer(eval_context* context, Value* result, std::size_t length);
Value* text_result(eval_context* context, Value* result, std::string_view text);
// A NULL character result that still holds an empty text.
Value* null_text_result(eval_context* context, Value* result);

// A character argument. A character value is used in place: its bytes up to
// the NUL, at most its length. Long character data is read in full through
// its long buffer into a block of the context's pool, freed with this. A NULL
// value, a missing argument and a long buffer without data read as NULL;
// other types as the empty text.
class text_argument {
 public:
  text_argument(eval_context* context, const Value* value);
  ~text_argument();
  text_argument(const text_argument&) = delete;
  text_argument& operator=(const text_argument&) = delete;

  bool null() const { return null_; }
  std::string_view text() const { return text_; }

 private:
  tw_mem_handle* pool_;
  char* owned_ = nullptr;
  char first_[2] = {};
  bool null_ = false;
  std::string_view text_;
};

// The byte length of a character argument; for long data the total that the
// first extraction reports, without reading the rest. -1 for NULL.
int64_t text_length(eval_context* context, const Value* value);
// The first byte of a character argument, 0 for the empty text (at most the
// first 20 bytes of long data are read); false for NULL.
bool first_byte(eval_context* context, const Value* value, unsigned char* byte);

}  // namespace tw::functions

#endif
