// What the CAST converters share: the raisers, the reading of binary and
// long sources, and the thirteen interval converters that eval_cast calls.
#ifndef TW_SQLENGINE_EXECUTOR_CAST_INTERNAL_H
#define TW_SQLENGINE_EXECUTOR_CAST_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/tw_eval.h"
#include "support/tw_long_buffer.h"
#include "support/tw_value.h"

namespace tw::executor {

[[noreturn]] void raise_cast_error(eval_context* context, const char* sqlstate,
                                   const char* message);
// Ends the evaluation for an error that the text readers already posted.
[[noreturn]] void raise_posted(eval_context* context);

// The long buffer of a long character or binary source, which its readers
// read from the start (tw::long_read_from_start); NULL for another source.
long_buffer* long_source(Value* source);

// The first bytes of a binary source (value type 5), or of a long binary
// source (30) read from its start, at most limit bytes: "Underflow in CAST"
// when fewer than need are there.
std::string binary_source(eval_context* context, Value* source, std::size_t limit,
                          std::size_t need);
// The text of a character source (3), or the first limit characters of a
// long character source (29) from its start.
std::string text_source(Value* source, std::size_t limit);

// The interval converters, one per target interval code 1 to 13; result is
// the new Value that eval_cast made.
Value* cast_interval(eval_context* context, Value* result, Value* source, int32_t code);
Value* cast_interval_year(eval_context* context, Value* result, Value* source);
Value* cast_interval_month(eval_context* context, Value* result, Value* source);
Value* cast_interval_year_to_month(eval_context* context, Value* result, Value* source);
Value* cast_interval_day(eval_context* context, Value* result, Value* source);
Value* cast_interval_hour(eval_context* context, Value* result, Value* source);
Value* cast_interval_minute(eval_context* context, Value* result, Value* source);
Value* cast_interval_second(eval_context* context, Value* result, Value* source);
Value* cast_interval_day_to_hour(eval_context* context, Value* result, Value* source);
Value* cast_interval_day_to_minute(eval_context* context, Value* result, Value* source);
Value* cast_interval_day_to_second(eval_context* context, Value* result, Value* source);
Value* cast_interval_hour_to_minute(eval_context* context, Value* result, Value* source);
Value* cast_interval_hour_to_second(eval_context* context, Value* result, Value* source);
Value* cast_interval_minute_to_second(eval_context* context, Value* result, Value* source);

}  // namespace tw::executor

#endif
