// Engine expressions and typed values the driver builds for itself: the
// termination and row-validity conditions of its scans, and the defaults of
// columns between their stored text and a value.
#ifndef TW_STORAGEDRIVER_RESTRICTION_VALUES_H
#define TW_STORAGEDRIVER_RESTRICTION_VALUES_H

#include <stddef.h>
#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Expression nodes (kind 152) on the iterator's memory: a comparison with
// one of the qualifier operations, and AND / OR. NULL when memory is short.
struct Node* setup_op(RDIIterator* iterator, int32_t operation, struct Node* left,
                      struct Node* right);
struct Node* setup_bool_and(RDIIterator* iterator, struct Node* left, struct Node* right);
struct Node* setup_bool_or(RDIIterator* iterator, struct Node* left, struct Node* right);
// A LIKE node (kind 147) of the operand and pattern, compiled at once by the
// engine. NULL when memory is short.
struct Node* setup_like(RDIIterator* iterator, struct Node* operand, struct Node* pattern);
// A value typed for the column's SQL type (untyped for DECIMAL and the long
// types); *data, when given, receives where its payload lives. NULL after
// error 204.
Value* setup_value(RDIIterator* iterator, RDIColumn* column, void** data);

// The value of the column's default for an insert: empty text or "null" is
// NULL; "current date", "current time", "current timestamp" and "user" take
// the moment's or the connection's value; anything else is read by
// text_to_value. NULL after error 204.
Value* load_default(RDIIterator* iterator, RDIColumn* column, const char* text);
// The text a DEFAULT clause's value is stored as (size bytes, always
// terminated). Returns 0.
int32_t save_default(const Value* value, char* out, size_t size);
// Reads text into the value by its type (integer, double, quoted character,
// quoted date, time or timestamp, numeric at the column's precision and
// scale); other types are left as they are. Returns 0.
int32_t text_to_value(const char* text, Value* value, const RDIColumn* column);
// Forgets the long values of the current row of the iterator's table.
void reset_longbuffer(RDIIterator* iterator);

#ifdef __cplusplus
}
#endif

#endif
