// Type classes of the SQL types and the promotion rules: which SQL type the
// result of an operator has for two operand types, whether the operator is a
// comparison (truth value 100), or whether the operands do not go together
// under it (the conflict marker -9999, which callers report as a validation
// error). Type codes are ODBC SQL type codes; operator codes are those of the
// expression node (TW_OP_* in tw/sql_nodes.h).
//
// Arithmetic with one approximate operand (FLOAT, REAL, DOUBLE) and one exact
// operand (BIT, an integer type, NUMERIC, DECIMAL) gives DOUBLE, whatever the
// order of the operands: an exact result type would drop the fraction.
#ifndef TW_SQLENGINE_COMPILER_TYPE_CLASSES_H
#define TW_SQLENGINE_COMPILER_TYPE_CLASSES_H

#include <stdint.h>

#include "tw/extended_type.h"

// What a promotion answers besides a type code.
#define TW_PROMOTE_TRUTH 100       // a comparison: the result is a truth value
#define TW_PROMOTE_CONFLICT (-9999)  // the operands do not go together

// Type classes.
enum {
  TW_CLASS_NONE = -1,  // not an SQL type the engine knows
  TW_CLASS_CHARACTER = 0,
  TW_CLASS_NUMERIC = 1,
  TW_CLASS_BINARY = 2,
  TW_CLASS_DATE = 3,
  TW_CLASS_TIME = 4,
  TW_CLASS_TIMESTAMP = 5,
  TW_CLASS_YEAR_MONTH = 6,
  TW_CLASS_DAY_TIME = 7
};

#ifdef __cplusplus
extern "C" {
#endif

// The class 0 to 7 of an SQL type code; TW_CLASS_NONE for any other code
// (the conflict marker among them), which the caller reports as an invalid
// statement.
int32_t type_base(int32_t sql_type);

// 0 for the operators 1 to 6 (+, -, ||, *, /, unary minus), 1 for every other
// code: the comparisons 7 to 12 and the optimiser's restriction codes.
int32_t iscomparison(int32_t op);

// The result of left op right on bare type codes: a type code,
// TW_PROMOTE_TRUTH or TW_PROMOTE_CONFLICT. Numeric operands count as
// precision 15, scale 0; intervals as leading precision 2, seconds precision
// 6. A right operand without a class gives the conflict marker.
int32_t promote_operation_type(int32_t left_type, int32_t right_type, int32_t op);

// The same on described operands; either record may be NULL (then the
// defaults above hold for it, and its type code is taken as 0). Where the
// rule ends in a result type, *result is filled with that type's default
// description and then the precision and scale (NUMERIC, DECIMAL) or the
// leading and seconds precision (intervals, and the datetime a datetime plus
// interval gives) the rule computes. Unary minus, a truth value and a
// conflict found before the rule's last step leave *result as passed; the
// last step of the numeric, decimal and interval rules writes the precisions
// also when it ends in a conflict. result may be NULL.
int32_t promote_operation(const extended_type_info* left, const extended_type_info* right,
                          int32_t op, extended_type_info* result);

#ifdef __cplusplus
}
#endif

#endif
