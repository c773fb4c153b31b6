// Type classes and the promotion rules: the class of every type code, and the
// result of every operator on operands drawn from every class.
#include "sqlengine/compiler/type_classes.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <map>
#include <string>

#include "tw/sql_nodes.h"

namespace {

// Gives the ODBC type codes short names, so the tables of expected results below can be written as
// words. The tests turn a name into a code with code(), pass it to the type functions, and turn
// the answer back with name_of(), so a mismatch prints type names. The suffix 2 marks the older
// date codes: DATE2 is SQL_DATE, DATE is SQL_TYPE_DATE. They share a class but can promote
// differently: DATE + MONTH gives DATE, while DATE2 + MONTH is a conflict. T and X stand for the
// two special results, a truth value and a conflict.
const std::map<std::string, int32_t>& codes() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const std::map<std::string, int32_t> table = {
      {"LONGVARCHAR", SQL_LONGVARCHAR}, {"CHAR", SQL_CHAR}, {"VARCHAR", SQL_VARCHAR},
      {"BIT", SQL_BIT}, {"TINYINT", SQL_TINYINT}, {"BIGINT", SQL_BIGINT},
      {"NUMERIC", SQL_NUMERIC}, {"DECIMAL", SQL_DECIMAL}, {"INTEGER", SQL_INTEGER},
      {"SMALLINT", SQL_SMALLINT}, {"FLOAT", SQL_FLOAT}, {"REAL", SQL_REAL},
      {"DOUBLE", SQL_DOUBLE}, {"LONGVARBINARY", SQL_LONGVARBINARY},
      {"VARBINARY", SQL_VARBINARY}, {"BINARY", SQL_BINARY}, {"DATE2", SQL_DATE},
      {"TIME2", SQL_TIME}, {"TIMESTAMP2", SQL_TIMESTAMP}, {"DATE", SQL_TYPE_DATE},
      {"TIME", SQL_TYPE_TIME}, {"TIMESTAMP", SQL_TYPE_TIMESTAMP},
      {"YEAR", SQL_INTERVAL_YEAR}, {"MONTH", SQL_INTERVAL_MONTH},
      {"YTM", SQL_INTERVAL_YEAR_TO_MONTH}, {"DAY", SQL_INTERVAL_DAY},
      {"HOUR", SQL_INTERVAL_HOUR}, {"MINUTE", SQL_INTERVAL_MINUTE},
      {"SECOND", SQL_INTERVAL_SECOND}, {"DTH", SQL_INTERVAL_DAY_TO_HOUR},
      {"DTM", SQL_INTERVAL_DAY_TO_MINUTE}, {"DTS", SQL_INTERVAL_DAY_TO_SECOND},
      {"HTM", SQL_INTERVAL_HOUR_TO_MINUTE}, {"HTS", SQL_INTERVAL_HOUR_TO_SECOND},
      {"MTS", SQL_INTERVAL_MINUTE_TO_SECOND}, {"T", TW_PROMOTE_TRUTH},
      {"X", TW_PROMOTE_CONFLICT}};
  return table;
}

// Looks up a name used in a test table. ADD_FAILURE does not stop the test, so a misspelt name is
// reported here and the caller carries on with code 0, which may cause further mismatches in the
// same row.
int32_t code(const std::string& name) {
  auto it = codes().find(name);
  if (it == codes().end()) ADD_FAILURE() << "no type named " << name;
  // The iterator must be tested again because the failure above does not return, and reading it at
  // end() would be undefined.
  return it == codes().end() ? 0 : it->second;
}

// The reverse of code(), by linear search. It relies on each code having one name: if two names
// shared a code, the alphabetically first would be returned, since a std::map iterates in key
// order, and rows that expect the other name would fail.
std::string name_of(int32_t c) {
  for (const auto& [name, value] : codes()) {
    if (value == c) return name;
  }
  // A code with no name comes back as decimal digits, so an unexpected result still shows up in
  // the failure message and cannot equal any name in the tables.
  return std::to_string(c);
}

TEST(TypeClasses, EveryCodeFallsIntoItsClass) {
  // Keyed by the expected class, so each class constant must be distinct; with two equal keys the
  // map would keep only one of the lists and the other names would go unchecked. A type added to
  // codes() needs an entry here as well to have its class tested.
  const std::map<int32_t, std::vector<std::string>> classes = {
      {TW_CLASS_CHARACTER, {"LONGVARCHAR", "CHAR", "VARCHAR"}},
      {TW_CLASS_NUMERIC,
       {"BIT", "TINYINT", "BIGINT", "NUMERIC", "DECIMAL", "INTEGER", "SMALLINT", "FLOAT", "REAL",
        "DOUBLE"}},
      {TW_CLASS_BINARY, {"LONGVARBINARY", "VARBINARY", "BINARY"}},
      {TW_CLASS_DATE, {"DATE", "DATE2"}},
      {TW_CLASS_TIME, {"TIME", "TIME2"}},
      {TW_CLASS_TIMESTAMP, {"TIMESTAMP", "TIMESTAMP2"}},
      {TW_CLASS_YEAR_MONTH, {"YEAR", "MONTH", "YTM"}},
      {TW_CLASS_DAY_TIME,
       {"DAY", "HOUR", "MINUTE", "SECOND", "DTH", "DTM", "DTS", "HTM", "HTS", "MTS"}}};
  for (const auto& [expected, names] : classes) {
    for (const auto& n : names) EXPECT_EQ(type_base(code(n)), expected) << n;
  }
  // Codes outside every class, several of them next to valid ones: 13 follows SQL_VARCHAR (12),
  // and 100 and 114 lie on either side of the interval codes 101 to 113. A range test that is off
  // by one would be caught here.
  for (int32_t unknown : {0, 13, 99, 100, 114, -8, -9999}) {
    EXPECT_EQ(type_base(unknown), TW_CLASS_NONE) << unknown;
  }
}

TEST(TypeClasses, OnlyTheFirstSixOperatorsAreNoComparison) {
  // Runs past both ends on purpose: -1, 0 and everything from 7 to 16 must answer 1, so a code
  // outside 1 to 6 counts as a comparison even if it is no known operator. The result must be
  // exactly 0 or 1, not just zero or nonzero.
  for (int32_t op = -1; op <= 16; ++op) {
    EXPECT_EQ(iscomparison(op), (op >= 1 && op <= 6) ? 0 : 1) << op;
  }
}

// One left and one right operand and the result of + - || * / (unary minus)
// and of every comparison, which must all agree.
struct PromotionRow {
  // The order of the operands matters, so a row says nothing about its mirror image. BINARY with
  // CHAR gives VARCHAR for +, but CHAR with BINARY is a conflict; DAY + HOUR gives DTS, but MINUTE
  // + DAY gives MTS.
  const char* left;
  const char* right;
  const char* plus;
  const char* minus;
  // Concatenation has a result only in rows with a character operand, and there it matches the
  // plus column. A character operand is not enough by itself: CHAR with LONGVARCHAR is a conflict.
  const char* concat;
  const char* multiply;
  const char* divide;
  // Unary minus is still asked with two operands, and mostly takes the type of the right one:
  // INTEGER with SMALLINT gives SMALLINT here, though + gives INTEGER. Approximate right operands
  // can differ: BIGINT with DOUBLE gives BIGINT, and FLOAT with REAL gives FLOAT.
  const char* negate;
  // Normally T or X, but not always: VARBINARY compared with VARBINARY is expected to give
  // VARBINARY, so code that uses the result cannot assume that every comparison without a conflict
  // yields a truth value.
  const char* compare;
};

// Operands from every class against a right operand of every class. Where
// one operand is approximate and the other exact, arithmetic gives DOUBLE
// (marked "correction": the result type the rule would give drops the
// fraction).
const PromotionRow kPromotions[] = {
    // String rule: right character.
    {"YEAR", "CHAR", "VARCHAR", "X", "VARCHAR", "X", "X", "X", "X"},
    {"TIME", "CHAR", "X", "X", "X", "X", "X", "X", "T"},
    {"CHAR", "VARCHAR", "VARCHAR", "X", "VARCHAR", "X", "X", "X", "T"},
    {"CHAR", "CHAR", "CHAR", "X", "CHAR", "X", "X", "X", "T"},
    {"VARCHAR", "CHAR", "VARCHAR", "X", "VARCHAR", "X", "X", "X", "T"},
    {"CHAR", "LONGVARCHAR", "X", "X", "X", "X", "X", "X", "T"},
    {"LONGVARCHAR", "VARCHAR", "X", "X", "X", "X", "X", "X", "T"},
    {"INTEGER", "CHAR", "X", "X", "X", "X", "X", "X", "T"},
    {"BIGINT", "CHAR", "X", "X", "X", "X", "X", "X", "T"},
    {"DOUBLE", "CHAR", "X", "X", "X", "X", "X", "X", "T"},
    {"NUMERIC", "CHAR", "X", "X", "X", "X", "X", "X", "T"},
    {"DATE2", "CHAR", "X", "X", "X", "X", "X", "X", "T"},
    {"TIMESTAMP", "VARCHAR", "X", "X", "X", "X", "X", "X", "T"},
    {"DECIMAL", "CHAR", "VARCHAR", "X", "VARCHAR", "X", "X", "X", "X"},
    {"REAL", "CHAR", "VARCHAR", "X", "VARCHAR", "X", "X", "X", "X"},
    {"BIT", "CHAR", "VARCHAR", "X", "VARCHAR", "X", "X", "X", "X"},
    {"BINARY", "CHAR", "VARCHAR", "X", "VARCHAR", "X", "X", "X", "X"},
    {"DAY", "VARCHAR", "VARCHAR", "X", "VARCHAR", "X", "X", "X", "X"},
    // Integer rule: right integer, neither operand NUMERIC or DECIMAL.
    {"CHAR", "INTEGER", "VARCHAR", "X", "VARCHAR", "X", "X", "INTEGER", "T"},
    {"LONGVARCHAR", "INTEGER", "LONGVARCHAR", "LONGVARCHAR", "X", "LONGVARCHAR", "LONGVARCHAR",
     "INTEGER", "T"},
    {"SMALLINT", "INTEGER", "INTEGER", "INTEGER", "X", "INTEGER", "INTEGER", "INTEGER", "T"},
    {"INTEGER", "SMALLINT", "INTEGER", "INTEGER", "X", "INTEGER", "INTEGER", "SMALLINT", "T"},
    {"BIT", "TINYINT", "TINYINT", "TINYINT", "X", "TINYINT", "TINYINT", "TINYINT", "T"},
    {"TINYINT", "BIT", "TINYINT", "TINYINT", "X", "TINYINT", "TINYINT", "BIT", "T"},
    {"INTEGER", "BIGINT", "BIGINT", "BIGINT", "X", "BIGINT", "BIGINT", "BIGINT", "T"},
    {"BIGINT", "INTEGER", "BIGINT", "BIGINT", "X", "BIGINT", "BIGINT", "INTEGER", "T"},
    {"DOUBLE", "INTEGER", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "INTEGER", "T"},
    // correction: DOUBLE + BIGINT would be BIGINT, REAL + INTEGER REAL.
    {"DOUBLE", "BIGINT", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "BIGINT", "T"},
    {"REAL", "INTEGER", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "INTEGER", "T"},
    {"FLOAT", "BIT", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "BIT", "T"},
    {"BINARY", "INTEGER", "BINARY", "BINARY", "X", "BINARY", "BINARY", "INTEGER", "T"},
    {"YEAR", "SMALLINT", "YEAR", "YEAR", "X", "YEAR", "YEAR", "SMALLINT", "T"},
    {"DAY", "BIGINT", "BIGINT", "BIGINT", "X", "BIGINT", "BIGINT", "BIGINT", "T"},
    {"DATE", "INTEGER", "X", "X", "X", "X", "X", "INTEGER", "X"},
    {"TIME2", "INTEGER", "X", "X", "X", "X", "X", "INTEGER", "X"},
    // Float rule: right approximate, neither operand NUMERIC or DECIMAL.
    {"CHAR", "DOUBLE", "VARCHAR", "X", "VARCHAR", "X", "X", "X", "T"},
    {"LONGVARCHAR", "DOUBLE", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "DOUBLE", "T"},
    {"INTEGER", "DOUBLE", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "DOUBLE", "T"},
    // correction: BIGINT + DOUBLE would be BIGINT, INTEGER + REAL REAL.
    {"BIGINT", "DOUBLE", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "BIGINT", "T"},
    {"INTEGER", "REAL", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "REAL", "T"},
    {"BIT", "FLOAT", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "FLOAT", "T"},
    {"DOUBLE", "REAL", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "DOUBLE", "T"},
    {"FLOAT", "REAL", "FLOAT", "FLOAT", "X", "FLOAT", "FLOAT", "FLOAT", "T"},
    {"REAL", "FLOAT", "FLOAT", "FLOAT", "X", "FLOAT", "FLOAT", "FLOAT", "T"},
    {"REAL", "REAL", "REAL", "REAL", "X", "REAL", "REAL", "REAL", "T"},
    {"FLOAT", "DOUBLE", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "DOUBLE", "T"},
    {"BINARY", "DOUBLE", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "DOUBLE", "T"},
    {"MONTH", "REAL", "REAL", "REAL", "X", "REAL", "REAL", "REAL", "T"},
    {"TIMESTAMP", "DOUBLE", "X", "X", "X", "X", "X", "X", "T"},
    // Numeric and decimal rules.
    {"CHAR", "NUMERIC", "VARCHAR", "X", "VARCHAR", "X", "X", "NUMERIC", "T"},
    {"LONGVARCHAR", "NUMERIC", "X", "X", "X", "X", "X", "NUMERIC", "T"},
    {"INTEGER", "NUMERIC", "NUMERIC", "NUMERIC", "X", "NUMERIC", "NUMERIC", "NUMERIC", "T"},
    {"NUMERIC", "INTEGER", "NUMERIC", "NUMERIC", "X", "NUMERIC", "NUMERIC", "INTEGER", "T"},
    {"DECIMAL", "NUMERIC", "NUMERIC", "NUMERIC", "X", "NUMERIC", "NUMERIC", "NUMERIC", "T"},
    {"NUMERIC", "DECIMAL", "NUMERIC", "NUMERIC", "X", "NUMERIC", "NUMERIC", "DECIMAL", "T"},
    {"NUMERIC", "NUMERIC", "NUMERIC", "NUMERIC", "X", "NUMERIC", "NUMERIC", "NUMERIC", "T"},
    {"SMALLINT", "DECIMAL", "DECIMAL", "DECIMAL", "X", "DECIMAL", "DECIMAL", "DECIMAL", "T"},
    {"DECIMAL", "BIGINT", "DECIMAL", "DECIMAL", "X", "DECIMAL", "DECIMAL", "BIGINT", "T"},
    // correction: NUMERIC or DECIMAL with an approximate operand would keep
    // the exact type at the exact operand's scale.
    {"DOUBLE", "NUMERIC", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "NUMERIC", "T"},
    {"NUMERIC", "REAL", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "REAL", "T"},
    {"DECIMAL", "FLOAT", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "FLOAT", "T"},
    {"FLOAT", "DECIMAL", "DOUBLE", "DOUBLE", "X", "DOUBLE", "DOUBLE", "DECIMAL", "T"},
    {"BINARY", "NUMERIC", "X", "X", "X", "X", "X", "NUMERIC", "T"},
    {"YEAR", "DECIMAL", "X", "X", "X", "X", "X", "DECIMAL", "T"},
    {"DATE", "NUMERIC", "X", "X", "X", "X", "X", "NUMERIC", "X"},
    // Binary rule.
    {"DATE", "BINARY", "X", "X", "X", "X", "X", "X", "X"},
    {"TIME", "VARBINARY", "X", "X", "X", "X", "X", "X", "X"},
    {"TIMESTAMP", "BINARY", "X", "X", "X", "X", "X", "X", "X"},
    {"MONTH", "BINARY", "X", "X", "X", "X", "X", "X", "X"},
    {"DAY", "VARBINARY", "X", "X", "X", "X", "X", "X", "X"},
    {"VARBINARY", "VARBINARY", "VARBINARY", "VARBINARY", "X", "VARBINARY", "VARBINARY", "X",
     "VARBINARY"},
    {"BINARY", "VARBINARY", "X", "X", "X", "X", "X", "X", "X"},
    {"CHAR", "BINARY", "X", "X", "X", "X", "X", "X", "X"},
    {"INTEGER", "LONGVARBINARY", "X", "X", "X", "X", "X", "X", "X"},
    // Date, time and timestamp rules.
    {"VARCHAR", "TIMESTAMP2", "X", "X", "X", "X", "X", "X", "T"},
    {"DOUBLE", "TIME", "X", "X", "X", "X", "X", "X", "X"},
    {"NUMERIC", "TIMESTAMP", "X", "X", "X", "X", "X", "X", "X"},
    {"BINARY", "DATE", "X", "X", "X", "X", "X", "X", "X"},
    {"VARBINARY", "TIME2", "X", "X", "X", "X", "X", "X", "X"},
    {"TIME", "TIME", "X", "X", "X", "X", "X", "X", "T"},
    {"TIMESTAMP", "TIMESTAMP2", "X", "X", "X", "X", "X", "X", "T"},
    {"YTM", "DATE2", "DATE2", "DATE2", "X", "X", "X", "X", "X"},
    {"MONTH", "TIME", "TIME", "TIME", "X", "X", "X", "X", "X"},
    {"MINUTE", "TIMESTAMP", "TIMESTAMP", "TIMESTAMP", "X", "X", "X", "X", "X"},
    {"CHAR", "DATE", "X", "X", "X", "X", "X", "X", "T"},
    {"LONGVARCHAR", "TIME", "X", "X", "X", "X", "X", "X", "T"},
    {"DATE", "DATE", "X", "X", "X", "X", "X", "X", "T"},
    {"TIMESTAMP", "DATE", "X", "X", "X", "X", "X", "X", "T"},
    {"TIME", "DATE", "X", "X", "X", "X", "X", "X", "X"},
    {"DATE", "TIME", "X", "X", "X", "X", "X", "X", "X"},
    {"TIMESTAMP2", "TIME", "X", "X", "X", "X", "X", "X", "T"},
    {"DATE", "TIMESTAMP", "X", "X", "X", "X", "X", "X", "T"},
    {"TIME", "TIMESTAMP", "X", "X", "X", "X", "X", "X", "T"},
    {"DATE", "DATE2", "X", "X", "X", "X", "X", "X", "T"},
    {"DAY", "DATE", "DATE", "DATE", "X", "X", "X", "X", "X"},
    {"YEAR", "TIMESTAMP", "TIMESTAMP", "TIMESTAMP", "X", "X", "X", "X", "X"},
    {"HTS", "TIME2", "TIME2", "TIME2", "X", "X", "X", "X", "X"},
    {"INTEGER", "DATE", "X", "X", "X", "X", "X", "X", "X"},
    {"BINARY", "TIMESTAMP", "X", "X", "X", "X", "X", "X", "X"},
    // Year-month rule.
    {"TIME", "MONTH", "TIME", "TIME", "X", "X", "X", "MONTH", "T"},
    {"BINARY", "YEAR", "X", "X", "X", "X", "X", "YEAR", "T"},
    {"INTEGER", "MONTH", "MONTH", "MONTH", "X", "MONTH", "MONTH", "MONTH", "T"},
    {"BIGINT", "YEAR", "YEAR", "YEAR", "X", "YEAR", "YEAR", "YEAR", "T"},
    {"DATE", "MONTH", "DATE", "DATE", "X", "X", "X", "MONTH", "T"},
    {"TIMESTAMP", "YTM", "TIMESTAMP", "TIMESTAMP", "X", "X", "X", "YTM", "T"},
    {"DATE2", "MONTH", "X", "X", "X", "X", "X", "MONTH", "T"},
    {"YEAR", "YEAR", "YEAR", "YEAR", "X", "YEAR", "YEAR", "YEAR", "T"},
    {"YEAR", "MONTH", "YTM", "YTM", "X", "YTM", "YTM", "MONTH", "T"},
    {"MONTH", "MONTH", "MONTH", "MONTH", "X", "MONTH", "MONTH", "MONTH", "T"},
    {"MONTH", "YEAR", "YTM", "YTM", "X", "YTM", "YTM", "YEAR", "T"},
    {"YTM", "YEAR", "YTM", "YTM", "X", "YTM", "YTM", "YEAR", "T"},
    {"DAY", "YEAR", "X", "X", "X", "X", "X", "YEAR", "T"},
    {"CHAR", "MONTH", "X", "X", "X", "X", "X", "MONTH", "T"},
    {"DOUBLE", "YEAR", "X", "X", "X", "X", "X", "YEAR", "T"},
    // Day-time rule.
    {"INTEGER", "HOUR", "HOUR", "HOUR", "X", "HOUR", "HOUR", "HOUR", "T"},
    {"TINYINT", "DTS", "DTS", "DTS", "X", "DTS", "DTS", "DTS", "T"},
    {"DATE", "DAY", "DATE", "DATE", "X", "X", "X", "DAY", "T"},
    {"TIME", "MINUTE", "TIME", "TIME", "X", "X", "X", "MINUTE", "T"},
    {"TIMESTAMP", "HTS", "TIMESTAMP", "TIMESTAMP", "X", "X", "X", "HTS", "T"},
    {"TIMESTAMP2", "DAY", "X", "X", "X", "X", "X", "DAY", "T"},
    {"DAY", "HOUR", "DTS", "DTS", "X", "DTS", "DTS", "HOUR", "T"},
    {"HOUR", "DAY", "DTS", "DTS", "X", "DTS", "DTS", "DAY", "T"},
    {"DTH", "SECOND", "DTS", "DTS", "X", "DTS", "DTS", "SECOND", "T"},
    {"DTM", "MINUTE", "DTS", "DTS", "X", "DTS", "DTS", "MINUTE", "T"},
    {"DTS", "DAY", "DTS", "DTS", "X", "DTS", "DTS", "DAY", "T"},
    {"HTM", "HOUR", "DTS", "DTS", "X", "DTS", "DTS", "HOUR", "T"},
    {"MINUTE", "DAY", "MTS", "MTS", "X", "MTS", "MTS", "DAY", "T"},
    {"SECOND", "HOUR", "MTS", "MTS", "X", "MTS", "MTS", "HOUR", "T"},
    {"MTS", "DTS", "MTS", "MTS", "X", "MTS", "MTS", "DTS", "T"},
    {"HTS", "MINUTE", "HTS", "HTS", "X", "HTS", "HTS", "MINUTE", "T"},
    {"YEAR", "DAY", "X", "X", "X", "X", "X", "DAY", "T"},
    {"YTM", "HOUR", "X", "X", "X", "X", "X", "HOUR", "T"},
    {"VARCHAR", "SECOND", "X", "X", "X", "X", "X", "SECOND", "T"},
    {"NUMERIC", "DAY", "X", "X", "X", "X", "X", "DAY", "T"},
    {"LONGVARBINARY", "DAY", "X", "X", "X", "X", "X", "DAY", "T"},
};

// Expands each row into fourteen calls: six with their own column and eight that share the compare
// column. Only the type codes are passed, so precision and scale play no part here.
TEST(Promotion, EveryOperatorOnOperandsOfEveryClass) {
  for (const PromotionRow& row : kPromotions) {
    const int32_t l = code(row.left);
    const int32_t r = code(row.right);
    // The bare codes 14 and 15 lie above the first six operators, so they must promote as
    // comparisons, in line with what iscomparison() answers for them.
    const std::pair<int32_t, const char*> expected[] = {
        {TW_OP_PLUS, row.plus},         {TW_OP_MINUS, row.minus},   {TW_OP_CONCAT, row.concat},
        {TW_OP_MULTIPLY, row.multiply}, {TW_OP_DIVIDE, row.divide}, {TW_OP_NEGATE, row.negate},
        {TW_OP_LT, row.compare},        {TW_OP_GT, row.compare},    {TW_OP_GE, row.compare},
        {TW_OP_LE, row.compare},        {TW_OP_EQ, row.compare},    {TW_OP_NE, row.compare},
        {14, row.compare},              {15, row.compare}};
    for (const auto& [op, result] : expected) {
      // Compares names rather than codes. One side is a std::string, so the text is compared and
      // not the pointers. For DAY and HOUR with plus, the returned code must map back to DTS.
      EXPECT_EQ(name_of(promote_operation_type(l, r, op)), result)
          << row.left << " op " << op << " " << row.right;
    }
  }
}

// The right operand alone decides here: the left is a plain INTEGER, yet arithmetic, unary minus
// and comparison all conflict. Feeding in the two special results shows that a conflict or truth
// value from an inner expression, used as a right operand, gives a conflict again.
TEST(Promotion, ARightOperandWithoutAClassIsAConflict) {
  for (int32_t right : {0, 99, TW_PROMOTE_CONFLICT, TW_PROMOTE_TRUTH}) {
    for (int32_t op : {TW_OP_PLUS, TW_OP_NEGATE, TW_OP_EQ}) {
      EXPECT_EQ(promote_operation_type(SQL_INTEGER, right, op), TW_PROMOTE_CONFLICT) << right;
    }
  }
}

// A record of a type's default description with the given precisions.
extended_type_info described(int32_t type, int32_t precision, int32_t scale, int32_t leading = 0) {
  extended_type_info info{};
  // Fills in the type and its defaults, so this call has to come before the assignments below; in
  // the other order the defaults could replace the values the case asked for. The type must be one
  // the function knows, or the check reports a failure and the test goes on with a doubtful
  // record.
  EXPECT_EQ(get_extended_type_info(&info, type), 0);
  info.precision = precision;
  info.scale = scale;
  // The leading precision of an interval. It defaults to 0 for the cases where it has no bearing.
  info.interval_precision = leading;
  return info;
}

// A result record that shows whether a promotion wrote it.
extended_type_info untouched() {
  extended_type_info info{};
  // The value 777 is one that no case expects as a real result, so a field that still holds it was
  // not written. Only these four fields are marked; anything else in the record is zero.
  info.type = 777;
  info.precision = 777;
  info.scale = 777;
  info.interval_precision = 777;
  return info;
}

// One call of promote_operation() with full descriptions. The fields after op are the expected
// contents of the result record, not the return value.
struct PrecisionCase {
  const char* title;
  extended_type_info left;
  extended_type_info right;
  int32_t op;
  int32_t type;
  int32_t precision;
  int32_t scale;
  // Expected interval_precision of the result, 0 when the result is no interval and the record was
  // written.
  int32_t leading;
};

TEST(Promotion, DescribedOperandsGiveTheResultsPrecisions) {
  // Has to equal the value that untouched() stores, since cases use it to say that a field keeps
  // its old content.
  const int32_t mark = 777;
  // Exact results take the larger precision and the larger scale separately, whatever the
  // operator: (10,2) + (12,4) gives (12,4), and (38,0) * (38,10) gives (38,10), with no added
  // digits. Intervals do the same with scale and leading precision: (2,2) and (6,4) give (6,4).
  // Integer and DOUBLE results ignore the operands and use the type's default, such as 10 or 15
  // digits. BINARY + NUMERIC finds its conflict late, so precision 9 and scale 3 are written while
  // the type is not; DATE + NUMERIC writes nothing.
  const PrecisionCase cases[] = {
      {"wider precision and scale", described(SQL_NUMERIC, 10, 2), described(SQL_NUMERIC, 12, 4),
       TW_OP_PLUS, SQL_NUMERIC, 12, 4, 0},
      {"two of the most digits", described(SQL_NUMERIC, 38, 0), described(SQL_NUMERIC, 38, 10),
       TW_OP_MULTIPLY, SQL_NUMERIC, 38, 10, 0},
      {"capped at the most digits", described(SQL_DECIMAL, 60, 3), described(SQL_INTEGER, 10, 0),
       TW_OP_DIVIDE, SQL_DECIMAL, TW_TYPE_MAX_NUMERIC_PRECISION, 3, 0},
      {"an integer widens a decimal", described(SQL_INTEGER, 10, 0), described(SQL_DECIMAL, 5, 2),
       TW_OP_MINUS, SQL_DECIMAL, 10, 2, 0},
      {"approximate beats exact", described(SQL_NUMERIC, 20, 5), described(SQL_REAL, 7, 0),
       TW_OP_PLUS, SQL_DOUBLE, 15, 0, 0},
      {"late conflict writes the precisions", described(SQL_BINARY, 0, 0),
       described(SQL_NUMERIC, 9, 3), TW_OP_PLUS, mark, 9, 3, mark},
      {"year-month leading precision", described(SQL_INTERVAL_YEAR, 0, 0, 5),
       described(SQL_INTERVAL_MONTH, 0, 0, 3), TW_OP_PLUS, SQL_INTERVAL_YEAR_TO_MONTH, 0, 0, 5},
      {"day-time precisions", described(SQL_INTERVAL_DAY_TO_SECOND, 0, 2, 2),
       described(SQL_INTERVAL_SECOND, 0, 6, 4), TW_OP_MINUS, SQL_INTERVAL_DAY_TO_SECOND, 0, 6, 4},
      {"date moved by days", described(SQL_TYPE_DATE, 0, 0), described(SQL_INTERVAL_DAY, 0, 0, 4),
       TW_OP_PLUS, SQL_TYPE_DATE, 0, 0, 0},
      {"timestamp moved by months", described(SQL_TYPE_TIMESTAMP, 0, 0),
       described(SQL_INTERVAL_MONTH, 0, 0, 4), TW_OP_MINUS, SQL_TYPE_TIMESTAMP, 0, 0, 0},
      {"integers take their default", described(SQL_SMALLINT, 1, 1), described(SQL_INTEGER, 2, 2),
       TW_OP_PLUS, SQL_INTEGER, 10, 0, 0},
      {"unary minus leaves the record", described(SQL_NUMERIC, 10, 2),
       described(SQL_NUMERIC, 12, 4), TW_OP_NEGATE, mark, mark, mark, mark},
      {"a truth value leaves the record", described(SQL_NUMERIC, 10, 2),
       described(SQL_NUMERIC, 12, 4), TW_OP_EQ, mark, mark, mark, mark},
      {"an early conflict leaves the record", described(SQL_TYPE_DATE, 0, 0),
       described(SQL_NUMERIC, 12, 4), TW_OP_PLUS, mark, mark, mark, mark},
  };
  for (const PrecisionCase& c : cases) {
    // A fresh marked record for each case; reusing one would leave values from the previous case
    // and make an unwritten field look written.
    extended_type_info result = untouched();
    // The return value is left out here because the next test compares it for every row of the
    // promotion table.
    promote_operation(&c.left, &c.right, c.op, &result);
    // Non-fatal checks, so one wrong field does not hide the others; the title tells which case
    // failed.
    EXPECT_EQ(result.type, c.type) << c.title;
    EXPECT_EQ(result.precision, c.precision) << c.title;
    EXPECT_EQ(result.scale, c.scale) << c.title;
    EXPECT_EQ(result.interval_precision, c.leading) << c.title;
  }
}

// Ties the two entry points together: a caller with full descriptions must get the same return
// code as one with bare type codes. That includes conflicts, truth values and unary minus, where
// the result record may stay unwritten and the return value is the only answer.
TEST(Promotion, DescribedOperandsAnswerLikeTheirTypeCodes) {
  for (const PromotionRow& row : kPromotions) {
    // Both operands get the same arbitrary precision, scale and leading precision, whatever their
    // type, since none of these may influence which type is chosen.
    const extended_type_info l = described(code(row.left), 5, 0, 2);
    const extended_type_info r = described(code(row.right), 5, 0, 2);
    // Walks the operator codes as numbers, so it covers every operator only while they all lie
    // between TW_OP_PLUS and TW_OP_NE.
    for (int32_t op = TW_OP_PLUS; op <= TW_OP_NE; ++op) {
      extended_type_info result{};
      // Passes l.type and r.type rather than looking the names up again, so this also depends on
      // the description carrying the code it was asked for.
      EXPECT_EQ(promote_operation(&l, &r, op, &result),
                promote_operation_type(l.type, r.type, op))
          << row.left << " op " << op << " " << row.right;
    }
  }
}

TEST(Promotion, ALeftOperandWithoutPrecisionsAndNoResultRecord) {
  extended_type_info result{};
  const extended_type_info month = described(SQL_INTERVAL_MONTH, 0, 0, 1);
  // Has a digit precision of 10 but a leading precision of 0, as described() leaves it, so the
  // interval's own value has to win.
  const extended_type_info ten = described(SQL_INTEGER, 10, 0);
  EXPECT_EQ(promote_operation(&ten, &month, TW_OP_MULTIPLY, &result), SQL_INTERVAL_MONTH);
  // The larger of 0 and 1. The record started zeroed, so a 1 also proves that the field was
  // written.
  EXPECT_EQ(result.interval_precision, 1);
  // The result record is optional: with a null pointer the call still returns the promoted type
  // and just has nowhere to put the precisions.
  EXPECT_EQ(promote_operation(&ten, &month, TW_OP_MULTIPLY, nullptr), SQL_INTERVAL_MONTH);
}

}  // namespace
