// The steps every SQL-side get and put shares: the NULL test and marking of a
// stored field, and the byte operators and byte or word reversal that a
// definition applies to the field's bytes.
#ifndef TW_DATATYPES_DT_FIELD_PREP_H
#define TW_DATATYPES_DT_FIELD_PREP_H

#include <stdint.h>

#include <vector>

#include "datatypes/dt_types.h"
#include "storagedriver/driver_records.h"

namespace tw::dt {

// True when the stored field is NULL (out length -1, buffer cleared except
// behind a leading indicator); moves *field past a leading indicator.
bool field_is_null(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length,
                   unsigned char** field);
// Writes the indicator and, for a NULL value, the null form. True when
// nothing more is to be stored; moves *field past a leading indicator.
bool field_set_null(RDIColumn* column, const Value* value, unsigned char** field);
// The field as the conversions read it: reversed and through the get operator
// when the definition asks, else the record's own bytes.
const unsigned char* prepared_field(const RDIColumn* column, const unsigned char* field,
                                    std::vector<unsigned char>& copy);
// After a put: the put operator, then word and byte reversal, in the record.
void finish_put(const RDIColumn* column, unsigned char* field);
void reverse_field(uint32_t flags, unsigned char* bytes, int32_t length);
bool value_is_null(const Value* value);

// Runs a get or put routine's body; an exception (a working copy that cannot
// be allocated) becomes error 917, so none leaves the routine.
template <class Body>
int32_t guarded(RDIColumn* column, Body&& body) {
  try {
    return body();
  } catch (...) {
    return dterror(column->descriptor->context, 917);
  }
}

}  // namespace tw::dt

#endif
