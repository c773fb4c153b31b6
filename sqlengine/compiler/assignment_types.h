// Whether a value may be stored in a column of another type: the legality
// matrix of casts between SQL types that INSERT and UPDATE consult when the
// value's type class differs from the column's.
#ifndef TW_SQLENGINE_COMPILER_ASSIGNMENT_TYPES_H
#define TW_SQLENGINE_COMPILER_ASSIGNMENT_TYPES_H

#include <stdint.h>

namespace tw::compiler {

// 1 when a CAST from the SQL type from to the SQL type to is legal, else 0.
// A pure table lookup: character and binary sources go anywhere (also to codes
// that name no type); numbers go to the character, numeric, binary and
// single-field interval codes (BIT not to intervals); a date or a time goes to
// the character and binary codes, its own class and TIMESTAMP; a timestamp to
// the character and binary codes and TIMESTAMP; intervals and unknown codes
// nowhere.
int32_t can_cast_types(int32_t from, int32_t to);

// Whether a value of value_type may be stored in a column of column_type: the
// same type class, or a legal cast. With character_passes a character value
// is accepted for any column (it is converted when the row is stored). A
// value_type without a class (0, the conflict marker) never fits.
bool value_fits_column(int32_t value_type, int32_t column_type, bool character_passes);

}  // namespace tw::compiler

#endif
