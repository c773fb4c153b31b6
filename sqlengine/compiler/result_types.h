// Result types of expressions: the full type description (SQL type, sizes,
// precision, scale, nullability, names) of any expression node of a parse
// tree or a validated plan. The validator types select items and parameters
// with it; the executor types sort and group keys.
//
// Derived lengths and display sizes never overflow: sums and products are
// cut to TW_TYPE_MAX_LENGTH, and a long operand (length -4, no total) makes
// a concatenation's length -4 as well.
#ifndef TW_SQLENGINE_COMPILER_RESULT_TYPES_H
#define TW_SQLENGINE_COMPILER_RESULT_TYPES_H

#include <stdint.h>

#include "support/tw_node.h"
#include "support/tw_value.h"
#include "tw/extended_type.h"
#include "tw/sql_nodes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills *info for the expression node: literals, column references, select
// items of a plan (402), operators, CAST, scalar and set functions, CASE,
// NULLIF and COALESCE; other kinds (and the comparisons and logical
// operators) leave *info as passed. odbc_version is the environment's (2 or
// 3): it decides whether date, time and timestamp literals type as 9, 10, 11
// or 91, 92, 93. Returns 0; -1 (written to standard error, *info in some
// state between) for a column reference bound to nothing or an untyped
// select item, which the validator never makes: callers report it as a
// general error.
int32_t extract_extended_type(const Node* node, int32_t odbc_version, extended_type_info* info);

// One node kind each, as extract_extended_type would for that kind.
int32_t extract_extended_cast(const sql_cast* cast, extended_type_info* info);
int32_t extract_extended_scalar(const sql_function_call* call, int32_t odbc_version,
                                extended_type_info* info);
int32_t extract_extended_set(const sql_set_function* set, int32_t odbc_version,
                             extended_type_info* info);
int32_t extract_extended_case(const sql_case* node, int32_t odbc_version, extended_type_info* info);
int32_t extract_extended_nullif(const sql_nullif* node, int32_t odbc_version,
                                extended_type_info* info);
int32_t extract_extended_coalesce(const sql_coalesce* node, int32_t odbc_version,
                                  extended_type_info* info);
// An interval literal (value types 13 and 14): the default of its interval
// type with the display size its leading precision and fraction give.
void extract_interval(const Value* value, extended_type_info* info);

// Only when both records are CHAR or VARCHAR: *out := a when a is VARCHAR,
// else b. Otherwise *out is left as passed.
void merge_string_types(const extended_type_info* a, const extended_type_info* b,
                        extended_type_info* out);
// promote_operation(a, b, op, out).
int32_t merge_extended_types(const extended_type_info* a, const extended_type_info* b, int32_t op,
                             extended_type_info* out);

#ifdef __cplusplus
}
#endif

#endif
