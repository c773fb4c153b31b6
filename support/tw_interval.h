// Interval and timestamp arithmetic: an interval reduced to one signed count
// of its lowest unit (its base value), sums and differences of intervals,
// intervals and plain numbers added to intervals and to datetimes, and the
// three-way comparison of intervals.
//
// Year-month intervals (YEAR, MONTH, YEAR TO MONTH) count months; the others
// count seconds plus a fraction in nanoseconds. Base values are 64-bit: a day
// count times 86400 does not fit 32 bits.
#ifndef TW_SUPPORT_TW_INTERVAL_H
#define TW_SUPPORT_TW_INTERVAL_H

#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include "support/tw_eval.h"
#include "support/tw_export.h"
#include "support/tw_value.h"

#ifdef __cplusplus
extern "C" {
#endif

// Operator codes of interval_operation (those of the expression nodes).
#define TW_INTERVAL_ADD 1
#define TW_INTERVAL_SUBTRACT 2
#define TW_INTERVAL_NEGATE 6

// The signed base value: months for a year-month interval, seconds for a
// day-time one, negated for a negative interval. The signed fraction
// (nanoseconds) goes to fraction when it is given: 0 for the year-month types
// and the types without seconds. An interval type outside 1 to 13 gives 0.
TW_SUPPORT_API int64_t get_base_value(const SQL_INTERVAL_STRUCT* interval, int64_t* fraction);

// Base units in one unit of a single-field interval: YEAR 12, MONTH 1, DAY
// 86400, HOUR 3600, MINUTE 60, SECOND 1; 0 for the multi-field types.
TW_SUPPORT_API int32_t get_multiplier(const SQL_INTERVAL_STRUCT* interval);

// result = a + b or a - b (op 1 or 2) where b is an interval and a is an
// interval of the same class, a date, time or timestamp, or any other value
// read as a count of b's single unit (get_int_from_value; a multi-field b
// ignores it). A NULL operand makes result NULL. Op 6 negates the interval a
// (b is not read). Any other op leaves result unchanged. result may be a or b.
//
// A result field that does not fit its 32 bits raises "22015" "Interval field
// overflow", a datetime beyond the year range "22008" "Datetime field
// overflow", and operands of different interval classes "HY000" "General
// error: Internal Error", all through the context (without a context the
// result becomes NULL instead). Answers 0.
// C++ only: with a context, an error leaves this call by throwing
// tw::eval_jump (tw_eval.h); call it from C++ inside the executor's catch
// point, never from C.
TW_SUPPORT_API int32_t interval_operation(const Value* a, const Value* b, Value* result,
                                          eval_context* context, int32_t op);

// Three-way comparison (-1, 0, 1) of two intervals by their base values,
// seconds before fractions.
TW_SUPPORT_API int32_t interval_compare(const SQL_INTERVAL_STRUCT* x, const SQL_INTERVAL_STRUCT* y);
// interval_compare of two interval values; a NULL value (or none) is below
// every interval and equals NULL.
TW_SUPPORT_API int32_t compare_interval(const Value* a, const Value* b);

// result = source (a date, time or timestamp) moved by signed months, seconds
// and nanoseconds. Time fields carry into the date, which moves through its
// day number; only a date part with a year above 0 moves. The months move
// last and keep the day of the month unless that month is shorter, when the
// day becomes its last. result may be source; the rest of the record is a
// copy of source. Answers 0, or -1 with result untouched when source is no
// datetime or the result falls outside the years the structure holds or
// before TW_FIRST_DAY_NUMBER (1 March 4901 BC), where day numbers end.
TW_SUPPORT_API int32_t timestamp_add(Value* result, const Value* source, int64_t months,
                                     int64_t seconds, int64_t fraction);

#ifdef __cplusplus
}

namespace tw {

// The interval type of a sum or difference of two interval types: for the
// year-month class YEAR, MONTH, or YEAR TO MONTH when they differ; for the
// day-time class the type from the larger leading field to the smaller
// trailing one. 0 when the two are of different classes or either is no
// interval type.
int32_t promote_type(int32_t t1, int32_t t2);

// Fills the fields of result's interval type (already set) and its sign from
// a base value (seconds + fraction nanoseconds, or months with fraction 0).
// Fields the type does not hold are not written. false when the leading field
// does not fit 32 bits (result is then partly written).
bool normalise_interval(int64_t seconds, int64_t fraction, SQL_INTERVAL_STRUCT* result);

}  // namespace tw
#endif

#endif
