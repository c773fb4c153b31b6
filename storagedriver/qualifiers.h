// Looking up the qualifiers of a query start by column and operation, and
// the termination conditions that end a scan once it has passed the range
// the qualifiers allow.
#ifndef TW_STORAGEDRIVER_QUALIFIERS_H
#define TW_STORAGEDRIVER_QUALIFIERS_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// The first qualifier of column_id with the operation that carries an
// expression, or NULL. For RDI_OP_IS_NULL only an IS NULL counts, never an
// IS NOT NULL. With log bit 256 the find is logged.
RDIQualifier* find_qualifier(RDIIterator* iterator, RDIQualifier** qualifiers, int32_t count,
                             int32_t column_id, int32_t operation);
// 1 when find_qualifier may take the qualifier for its own operation: it
// carries an expression, and under IS NULL that is an IS NULL test, never
// an IS NOT NULL; else 0.
int32_t qualifier_usable(const RDIQualifier* qualifier);
// 0 for a range qualifier (<, >, >=, <=) whose constant, a literal or a
// bound parameter, is a number the qualifier's value (the constant brought
// to the column's type) no longer equals: 2.5 for an integer column reads
// 2, and as a bound it would start or end the scan in the wrong place. 1
// for every other qualifier.
int32_t qualifier_bound_exact(const RDIQualifier* qualifier);
// How the column's field holds a value of the column's type that a start
// puts into it (the constant of a qualifier):
// - RDI_VALUE_HELD as it stands (and every value this does not judge);
// - RDI_VALUE_CUT, a text that reaches the field's end and ends in blanks,
//   none but blanks past the field: its first *length characters (the text
//   without its trailing blanks), which the field holds as it holds the
//   stored texts, compare as equal to the whole text;
// - RDI_VALUE_NOT_HELD, no value the field can hold equals it: a text with
//   other characters past the field, or a date a day-count field cannot
//   store (key_order.h). A put of either would fail the start.
#define RDI_VALUE_HELD 0
#define RDI_VALUE_CUT 1
#define RDI_VALUE_NOT_HELD 2
int32_t rdi_value_held(RDIColumn* column, const Value* value, int32_t* length);
// 0 for a range qualifier (<, >, >=, <=) that an index part of its column
// could take and whose value no value of the column's field equals
// (RDI_VALUE_NOT_HELD): as a bound it cannot be put to start the scan, so
// the engine's own test decides it. 1 for every other qualifier.
int32_t qualifier_bound_held(RDIIterator* iterator, const RDIQualifier* qualifier);
// "LESS THAN" for 7, "EQUALS" for 11, "UNKNOWN" otherwise: log text only.
const char* operation_name(int32_t operation);
// Adds "column <operation> the qualifier's constant" to the iterator's
// termination condition (OR-ed after the ones already there) and a kind-2
// restriction through which the fetch loads the column's field before each
// test. Returns 0, or 3 with error 204 posted when memory is short.
int32_t setup_terminate(RDIIterator* iterator, RDIColumn* column, RDIQualifier* qualifier,
                        int32_t operation);

// The comparisons a key part on the column can use: the bits of the
// column's index_operators (1 =, 2 >, 4 >=, 8 <, 16 <=), and of the ranges
// its file's key order serves (key_order.h), for which a qualifier on the column exists. An IS
// NULL counts as "=".
uint32_t qualifier_tests(RDIIterator* iterator, RDIQualifier** qualifiers, int32_t count,
                         const RDIColumn* column);
#define RDI_TEST_EQ 1u
#define RDI_TEST_GT 2u
#define RDI_TEST_GE 4u
#define RDI_TEST_LT 8u
#define RDI_TEST_LE 16u

// The column of a 1-based column id of the table, NULL outside the table.
RDIColumn* rdi_table_column(RDITable* table, int32_t column_id);

#ifdef __cplusplus
}
#endif

#endif
