// The tables of expressions, conditions and scalar functions shared by the
// in-process evaluator tests and the queries run through the driver: the row
// each table runs over (column, type, value text), the SQL text, and the
// expected value (its literal text), truth value or SQLSTATE.
#pragma once

#include <cstdint>

#include "sqlengine/executor/evaluator.h"  // the truth values
#include "support/tw_value.h"

namespace tw::testing::cases {

enum class ColumnType { kInteger, kDouble, kVarchar, kBigint, kNumeric };

// One column of a row; text is null for a NULL value. The storage driver for
// tests declares INTEGER, DOUBLE and VARCHAR columns only.
struct RowColumn {
  const char* name;
  ColumnType type;
  const char* text;
  int precision = 0;  // NUMERIC only
  int scale = 0;
};

inline bool declarable(ColumnType type) {
  return type == ColumnType::kInteger || type == ColumnType::kDouble ||
         type == ColumnType::kVarchar;
}

// The row of the arithmetic and comparison tables.
inline const RowColumn kEvaluatorRow[] = {
    {"A", ColumnType::kInteger, "2"},
    {"B", ColumnType::kInteger, "1"},
    {"C", ColumnType::kInteger, "4"},
    {"N", ColumnType::kInteger, nullptr},
    {"NS", ColumnType::kVarchar, nullptr},
    {"IMAX", ColumnType::kInteger, "2147483647"},
    {"IMIN", ColumnType::kInteger, "-2147483648"},
    {"NEG7", ColumnType::kInteger, "-7"},
    {"M1", ColumnType::kInteger, "-1"},
    {"Z", ColumnType::kInteger, "0"},
    {"D", ColumnType::kDouble, "1.5"},
    {"DZ", ColumnType::kDouble, "0"},
    {"X3", ColumnType::kDouble, "0.30000000000000004"},
    {"Y3", ColumnType::kDouble, "0.3"},
    {"D3", ColumnType::kDouble, "3"},
    {"I3", ColumnType::kInteger, "3"},
    {"G", ColumnType::kBigint, "5"},
    {"GMAX", ColumnType::kBigint, "9223372036854775807"},
    {"GODD", ColumnType::kBigint, "9007199254740993"},
    {"DEVEN", ColumnType::kDouble, "9007199254740992"},
    {"M", ColumnType::kNumeric, "1.25", 10, 2},
    {"MH", ColumnType::kNumeric, "1.5", 10, 1},
    {"DT", ColumnType::kDouble, "0.1"},
    {"MT", ColumnType::kNumeric, "0.1", 10, 1},
    {"S", ColumnType::kVarchar, "abc"},
    {"MBIG", ColumnType::kNumeric, "99999999999999999999999999999999999999", 38, 0},
};

// Cases marked parsed_only are evaluated unvalidated, over attached values:
// they read a BIGINT or NUMERIC column (G, GMAX, GODD, M, MH, MT, MBIG), which
// no table of the storage driver for tests can declare, or the validator
// refuses them (5 || 'ab' is a type conflict). No query can run them.
struct ValueCase {
  const char* expression;
  const char* value;  // literal text of the result, or "NULL"
  int32_t type;       // value type of the result; 0 with an error
  const char* sqlstate;
  bool parsed_only = false;
};

inline const ValueCase kArithmeticCases[] = {
    {"1 + 2", "3", TW_VALUE_INTEGER, ""},
    {"A * C - B", "7", TW_VALUE_INTEGER, ""},
    {"NEG7 / A", "-3", TW_VALUE_INTEGER, ""},
    {"7 / A", "3", TW_VALUE_INTEGER, ""},
    {"A + N", "NULL", TW_VALUE_INTEGER, ""},
    {"N / Z", "NULL", TW_VALUE_INTEGER, ""},
    {"IMAX + B", "", 0, "22003"},
    {"IMIN - B", "", 0, "22003"},
    {"IMAX * A", "", 0, "22003"},
    {"IMIN / M1", "", 0, "22003"},
    {"-IMIN", "", 0, "22003"},
    {"A / Z", "", 0, "22012"},
    {"D / Z", "", 0, "22012"},
    {"A / DZ", "", 0, "22012"},
    {"M / Z", "", 0, "22012", true},
    {"G / Z", "", 0, "22012", true},
    {"D + A", "3.5", TW_VALUE_DOUBLE, ""},
    {"A * D", "3", TW_VALUE_DOUBLE, ""},
    {"G + B", "6", TW_VALUE_BIGINT, "", true},
    {"G + N", "NULL", TW_VALUE_INTEGER, "", true},
    {"GMAX + B", "", 0, "22003", true},
    {"GMAX * A", "", 0, "22003", true},
    {"GODD + B", "9007199254740994", TW_VALUE_BIGINT, "", true},
    {"G + D", "6.5", TW_VALUE_DOUBLE, "", true},
    {"M + B", "2.25", TW_VALUE_NUMERIC, "", true},
    {"M + MH", "2.75", TW_VALUE_NUMERIC, "", true},
    {"-MH", "-1.5", TW_VALUE_NUMERIC, "", true},
    {"-(-MH)", "1.5", TW_VALUE_NUMERIC, "", true},
    {"-A", "-2", TW_VALUE_INTEGER, ""},
    {"MBIG + MBIG", "199999999999999999999999999999999999998", TW_VALUE_NUMERIC, "", true},
    {"MBIG * C", "", 0, "22003", true},
    {"MBIG * MBIG", "", 0, "22003", true},
    {"-MBIG - MBIG - MBIG - MBIG", "", 0, "22003", true},
    {"'ab' || 5", "'ab5'", TW_VALUE_CHAR, ""},
    {"5 || 'ab'", "'5ab'", TW_VALUE_CHAR, "", true},
    {"'ab' + 5", "'ab5'", TW_VALUE_CHAR, ""},
    {"NS || 'ab'", "NULL", TW_VALUE_CHAR, ""},
    {"S || S", "'abcabc'", TW_VALUE_CHAR, ""},
};

struct TruthCase {
  const char* condition;
  int32_t truth;             // TW_TRUE, TW_FALSE, TW_UNKNOWN
  bool parsed_only = false;  // as for ValueCase
};

inline const TruthCase kComparisonCases[] = {
    {"A < N", TW_UNKNOWN},
    {"N = N", TW_UNKNOWN},
    {"N <> A", TW_UNKNOWN},
    {"I3 = D3", TW_TRUE},
    {"I3 >= D3", TW_TRUE},
    {"I3 > D3", TW_FALSE},
    {"X3 = Y3", TW_FALSE},
    {"X3 <> Y3", TW_TRUE},
    {"X3 > Y3", TW_TRUE},
    {"GODD = DEVEN", TW_FALSE, true},
    {"GODD > DEVEN", TW_TRUE, true},
    {"MT = DT", TW_FALSE, true},
    {"MT < DT", TW_TRUE, true},
    {"M = 1.25", TW_TRUE, true},
    {"G = 5", TW_TRUE, true},
    {"G < D", TW_FALSE, true},
    {"M > B", TW_TRUE, true},
    {"MH <= D", TW_TRUE, true},
    {"'abc' = 'abc  '", TW_TRUE},
    {"'abc' < 'abd'", TW_TRUE},
    {"S <> 'abc'", TW_FALSE},
    {"A = 1 AND N = 1", TW_FALSE},
    {"A = 2 AND N = 1", TW_UNKNOWN},
    {"N = 1 AND A = 1", TW_FALSE},
    {"N = 1 OR A = 2", TW_TRUE},
    {"N = 1 OR A = 1", TW_UNKNOWN},
    {"A = 1 OR B = 2", TW_FALSE},
    {"N IS NULL", TW_TRUE},
    {"A IS NULL", TW_FALSE},
    {"A IS NOT NULL", TW_TRUE},
    {"N IS NULL AND A = 2", TW_TRUE},
    {"'2001-03-02' = {d '2001-03-02'}", TW_TRUE},
    {"{d '2001-03-02'} > '2001-03-01'", TW_TRUE},
    {"'2001-03-01' < {d '2001-03-02'}", TW_TRUE},
    {"{t '10:00:00'} = ' 10:00:00 '", TW_TRUE},
    {"{ts '2001-03-02 10:00:00'} < '2001-03-02 10:00:00.5'", TW_TRUE},
};

// Comparisons of a datetime with text that is no such value: "22007" comes
// first, then a second record ("22012") with the message.
struct DatetimeErrorCase {
  const char* condition;
  const char* message;
};

inline const DatetimeErrorCase kDatetimeErrorCases[] = {
    {"'2001-02-30' = {d '2001-03-02'}", "Invalid date value"},
    {"{t '10:00:00'} = '25:00:00'", "Invalid time value"},
    {"{ts '2001-03-02 10:00:00'} = 'soon'", "Invalid timestamp value"},
};

// The row of the scalar-function table.
inline const RowColumn kFunctionsRow[] = {
    {"N", ColumnType::kVarchar, nullptr},
    {"NI", ColumnType::kInteger, nullptr},
};

// Scalar functions over kFunctionsRow, validated; parsed_only cases are
// evaluated unvalidated in process.
struct ScalarCase {
  const char* expression;
  const char* value;  // literal text of the result; "" with an error
  const char* sqlstate;
  bool parsed_only = false;
};

inline const ScalarCase kScalarCases[] = {
    {"CHARACTER_LENGTH('abc')", "3", ""},
    {"SUBSTRING('abcdef' FROM 2 FOR 3)", "'bcd'", ""},
    {"SUBSTRING('abcdef' FROM 2)", "'bcdef'", ""},
    {"POSITION('c' IN 'abc')", "3", ""},
    {"TRIM(FROM '  ab  ')", "'ab'", ""},
    {"TRIM(LEADING 'x' FROM 'xxaxx')", "'axx'", ""},
    {"TRIM(TRAILING 'x' FROM 'xxaxx')", "'xxa'", ""},
    {"TRIM(BOTH 'x' FROM 'xxaxx')", "'a'", ""},
    {"TRIM(N)", "NULL", ""},
    {"UCASE('ab')", "'AB'", ""},
    {"IFNULL(NI, 5)", "5", ""},
    {"IFNULL(1, 1 / 0)", "1", ""},
    {"IFNULL(NI, 1 / 0)", "", "22012", true},
};

}  // namespace tw::testing::cases
