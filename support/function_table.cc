// The scalar-function table and its lookups by name and by id.
#include <algorithm>
#include <iterator>

#include "support/functions_internal.h"

namespace {

// Describes the scalar functions in one constant table, sorted by name, and answers lookups on it.
// The static assertions check at compile time what the lookups rely on, so a misplaced row or a
// malformed argument list stops the build. A name is found by binary search and yields an id; an
// id leads, by a linear scan, to the first row that has it, which gives the name, the whole row or
// the argument range. Several names can share an id, so going from name to id and back may return
// another name.
constexpr int32_t V = TW_FUNCTION_KIND_VARCHAR;
constexpr int32_t I = TW_FUNCTION_KIND_INTEGER;
constexpr int32_t C = TW_FUNCTION_KIND_CHAR;
constexpr int32_t D = TW_FUNCTION_KIND_DOUBLE;
constexpr int32_t DATE = TW_FUNCTION_KIND_DATE;
constexpr int32_t TIME = TW_FUNCTION_KIND_TIME;
constexpr int32_t TS = TW_FUNCTION_KIND_TIMESTAMP;
constexpr int32_t KEYWORD = TW_FUNCTION_KIND_KEYWORD;
constexpr int32_t ANY = TW_FUNCTION_KIND_ANY;
constexpr int32_t OPT = TW_FUNCTION_KIND_OPTIONAL;

constexpr int32_t DATE_TS = DATE | TS;
constexpr int32_t TIME_TS = TIME | TS;
constexpr int32_t DATETIME = DATE | TIME | TS;

// ASCII only, so that no locale can make a byte above 127 equal a letter of a
// name.
constexpr unsigned char upper(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

// Byte by byte after upper-casing; a name that is a prefix of the other is
// the smaller.
constexpr int compare_function(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Folding to upper case also fixes where '_' (95) sorts: after 'Z' (90), so CHARACTER_LENGTH
    // comes before CHAR_LENGTH. Folding to lower case would reverse these two, since 'a' is 97.
    const unsigned char x = upper(*a), y = upper(*b);
    if (x != y) return x < y ? -1 : 1;
    // Reached only when both bytes are equal, so a zero here ends both names at once.
    if (x == '\0') return 0;
  }
}

}  // namespace

// Columns are name, id, argument count, implementation, result kind and argument kinds. Names that
// share an id also share the implementation, and the earliest of their rows answers for the id:
// CURRENT_TIME, not CURTIME, stands for 15. Flags joined in one kind, such as I | D, are
// alternatives, except OPT, which marks an argument that may be left out.
extern "C" constexpr function_info functions[TW_FUNCTION_COUNT] = {
    {"ABS", 0, 1, func_abs, D, {D}},
    {"ACOS", 1, 1, func_acos, D, {D}},
    {"ASCII", 2, 1, func_ascii, I, {V}},
    {"ASIN", 3, 1, func_asin, D, {D}},
    {"ATAN", 4, 1, func_atan, D, {D}},
    {"ATAN2", 5, 2, func_atan2, D, {D, D}},
    {"BIT_LENGTH", 6, 1, func_bit_length, I, {V}},
    {"BIT_LENGTH", -6, 1, func_bit_length, I, {V}},
    {"CEILING", 7, 1, func_ceiling, I, {D}},
    {"CHAR", 8, 1, func_char, C, {I}},
    {"CHARACTER_LENGTH", 9, 1, func_char_length, I, {V}},
    {"CHARACTER_LENGTH", -1, 1, func_char_length, I, {V}},
    {"CHAR_LENGTH", 9, 1, func_char_length, I, {V}},
    {"CONCAT", 10, 2, func_concat, V, {V, V}},
    {"CONVERT", 11, 2, func_convert, ANY, {ANY, ANY}},
    {"COS", 12, 1, func_cos, D, {D}},
    {"COT", 13, 1, func_cot, D, {D}},
    {"CURDATE", 14, 0, func_curdate, DATE, {}},
    {"CURRENT_DATE", 14, 0, func_curdate, DATE, {}},
    {"CURRENT_TIME", 15, 1, func_curtime, TIME, {OPT | I}},
    {"CURRENT_TIMESTAMP", 16, 1, func_curtstamp, TS, {OPT | I}},
    {"CURTIME", 15, 0, func_curtime, TIME, {}},
    {"DATABASE", 17, 0, func_database, V, {}},
    {"DAYNAME", 18, 1, func_dayname, V, {DATE_TS}},
    {"DAYOFMONTH", 19, 1, func_dayofmonth, I, {DATE_TS}},
    {"DAYOFWEEK", 20, 1, func_dayofweek, I, {DATE_TS}},
    {"DAYOFYEAR", 21, 1, func_dayofyear, I, {DATE_TS}},
    {"DEGREES", 22, 1, func_degrees, D, {D}},
    {"DIFFERENCE", 23, 2, func_difference, I, {V, V}},
    {"EXP", 24, 1, func_exp, D, {D}},
    {"EXTRACT", 25, 2, func_extract, I, {KEYWORD, DATETIME}},
    {"FLOOR", 26, 1, func_floor, I, {D}},
    {"HOUR", 27, 1, func_hour, I, {TIME_TS}},
    {"IFNULL", 28, 2, func_ifnull, ANY, {ANY, ANY}},
    {"INSERT", 29, 4, func_insert, V, {V, I, I, V}},
    {"LCASE", 30, 1, func_lcase, V, {V}},
    {"LEFT", 31, 2, func_left, V, {V, I}},
    {"LENGTH", 32, 1, func_length, I, {V}},
    {"LOCATE", 33, 3, func_locate, I, {V, V, OPT | I}},
    {"LOG", 34, 1, func_log, D, {D}},
    {"LOG10", 35, 1, func_log10, D, {D}},
    {"LTRIM", 36, 1, func_ltrim, V, {V}},
    {"MINUTE", 37, 1, func_minute, I, {TIME_TS}},
    {"MOD", 38, 2, func_mod, I, {I, I}},
    {"MONTH", 39, 1, func_month, I, {DATE_TS}},
    {"MONTHNAME", 40, 1, func_monthname, V, {DATE_TS}},
    {"NOW", 41, 0, func_now, TS, {}},
    {"OCTET_LENGTH", 42, 1, func_char_length, I, {V}},
    {"OCTET_LENGTH", -2, 1, func_char_length, I, {V}},
    {"PI", 43, 0, func_pi, D, {}},
    {"POSITION", 44, 2, func_position, I, {C, C}},
    {"POSITION", -3, 2, func_position, I, {C, C}},
    {"POWER", 45, 2, func_power, D, {D, I}},
    {"QUARTER", 46, 1, func_quarter, I, {DATE}},
    {"RADIANS", 47, 1, func_radians, D, {D}},
    {"RAND", 48, 1, func_rand, D, {OPT | I}},
    {"REPEAT", 49, 2, func_repeat, V, {V, I}},
    {"REPLACE", 50, 3, func_replace, V, {V, V, V}},
    {"RIGHT", 51, 2, func_right, V, {V, I}},
    {"ROUND", 52, 2, func_round, D, {D, I}},
    {"RTRIM", 53, 1, func_rtrim, V, {V}},
    {"SECOND", 54, 1, func_second, I, {TIME_TS}},
    {"SIGN", 55, 1, func_sign, I, {D}},
    {"SIN", 56, 1, func_sin, D, {D}},
    {"SOUNDEX", 57, 1, func_soundex, V, {V}},
    {"SPACE", 58, 1, func_space, V, {I}},
    {"SQRT", 59, 1, func_sqrt, D, {D}},
    {"SUBSTR", 60, 3, func_substring, V, {V, I, I}},
    {"SUBSTRING", 60, 3, func_substring, V, {V, I, I}},
    {"SUBSTRING", -4, 3, func_substring, V, {V, I, I}},
    {"TAN", 61, 1, func_tan, D, {D}},
    {"TIMESTAMPADD", 62, 3, func_timestampadd, TS, {KEYWORD, I | D, DATETIME}},
    {"TIMESTAMPDIFF", 63, 3, func_timestampdiff, I, {KEYWORD, DATETIME, DATETIME}},
    {"TRUNCATE", 64, 2, func_truncate, D, {D, I}},
    {"UCASE", 65, 1, func_ucase, V, {V}},
    {"USER", 66, 0, func_user, V, {}},
    {"WEEK", 67, 1, func_week, I, {DATE_TS}},
    {"YEAR", 68, 1, func_year, I, {DATE_TS}},
};

namespace {

// The binary search needs the order, and a name with two rows needs its
// non-negative row first.
constexpr bool table_in_order() {
  for (int i = 1; i < TW_FUNCTION_COUNT; ++i) {
    const int order = compare_function(functions[i - 1].name, functions[i].name);
    if (order > 0) return false;
    // Equal names have to be a non-negative id followed by a negative one, as BIT_LENGTH has with
    // 6 and -6. A third row of the same name would follow a negative id and fail.
    if (order == 0 && (functions[i - 1].id < 0 || functions[i].id >= 0)) return false;
  }
  return true;
}
static_assert(table_in_order());

// Each row's argument kinds stop at its argument count, and only trailing
// arguments are optional.
constexpr bool kinds_well_formed() {
  for (const function_info& row : functions) {
    bool optional_seen = false;
    for (int i = 0; i < TW_FUNCTION_ARGUMENTS; ++i) {
      const int32_t kind = row.argument_kinds[i];
      // Both ways of disagreeing fail: a zero kind inside the argument count and a non-zero kind
      // beyond it. For ABS, with a count of 1, only the first kind may be set.
      if ((i < row.argument_count) != (kind != 0)) return false;
      const bool optional = (kind & TW_FUNCTION_KIND_OPTIONAL) != 0;
      if (optional_seen && kind != 0 && !optional) return false;
      optional_seen = optional_seen || optional;
    }
  }
  return true;
}
static_assert(kinds_well_formed());

// Scans from the start because the table is sorted by name, not by id. With a shared id the
// earliest row wins: 60 gives SUBSTR, while -4 gives SUBSTRING.
const function_info* first_with_id(int32_t id) {
  const auto row = std::find_if(std::begin(functions), std::end(functions),
                                [id](const function_info& f) { return f.id == id; });
  return row == std::end(functions) ? nullptr : row;
}

}  // namespace

extern "C" {

// The case of name does not matter: "substring" finds the first SUBSTRING row and gives 60, not
// -4.
int32_t sql92_get_function_id(const char* name) {
  if (name == nullptr) return TW_FUNCTION_UNKNOWN;
  // The first row of the name: the non-negative one when there are two.
  const auto row = std::lower_bound(std::begin(functions), std::end(functions), name,
                                    [](const function_info& f, const char* key) {
                                      return compare_function(f.name, key) < 0;
                                    });
  // lower_bound gives the place where the name would stand, so the row there can bear another
  // name, and behind the last row there is nothing to read.
  if (row == std::end(functions) || compare_function(row->name, name) != 0) {
    return TW_FUNCTION_UNKNOWN;
  }
  return row->id;
}

// CHAR_LENGTH has id 9, but 9 gives CHARACTER_LENGTH, the first row with that id. The text belongs
// to the table and must not be freed.
const char* sql92_get_function_name(int32_t id) {
  const function_info* row = first_with_id(id);
  return row != nullptr ? row->name : nullptr;
}

const function_info* sql92_get_function_info(int32_t id) { return first_with_id(id); }

// An unknown id gives 0 and 0. The range belongs to the id and not to a name: LOCATE gives 2 and
// 3, and CURTIME, through CURRENT_TIME's row for 15, gives 0 and 1.
void sql92_get_function_arg_range(int32_t id, int32_t* mandatory, int32_t* maximum) {
  int32_t required = 0, most = 0;
  if (const function_info* row = first_with_id(id)) {
    most = std::clamp(row->argument_count, 0, TW_FUNCTION_ARGUMENTS);
    for (int32_t i = 0; i < most; ++i) {
      if ((row->argument_kinds[i] & TW_FUNCTION_KIND_OPTIONAL) == 0) ++required;
    }
  }
  // Either output may be null when the caller wants only the other.
  if (mandatory != nullptr) *mandatory = required;
  if (maximum != nullptr) *maximum = most;
}

}  // extern "C"
