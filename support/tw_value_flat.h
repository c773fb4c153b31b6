// The flat form of a value (dm_item): a self-describing item inside the
// executor's result-set, spool and sort records, copied byte for byte and
// compared in place.
//
// An item may start at any byte of its record. Every field is written and
// read byte by byte, little-endian (the byte order of the x86 machines the
// records were laid out for):
//
//   bytes 0-3   int32 payload length in bytes; -1 for NULL
//   bytes 4-7   int32 second length: a binary value's data length, else 0
//   bytes 8-11  int32 value type code
//   bytes 12-   the payload
//
// Payloads: integer and bit int32 (4); double IEEE bits and bigint int64 (8);
// character the text without NUL; binary the whole buffer (its length), data
// first and zero bytes behind; date and time 3 x 16 bits (6); timestamp six
// 16-bit fields and the 32-bit fraction (16); numeric precision, scale, sign
// and 16 magnitude bytes (19); intervals the 32-bit type, the 16-bit sign, 2
// zero bytes and five 32-bit fields (28). Other types (the NULL literal, the
// markers, long data) have no payload: length 0. A NULL keeps its type.
#ifndef TW_SUPPORT_TW_VALUE_FLAT_H
#define TW_SUPPORT_TW_VALUE_FLAT_H

#include <stdint.h>

#include "support/tw_export.h"
#include "support/tw_value.h"

#define TW_DM_HEADER_SIZE 12

#ifdef __cplusplus
extern "C" {
#endif

// Never dereferenced as a structure: a pointer to the first byte of an item.
typedef struct dm_item dm_item;

// The payload size that a column of the ODBC SQL type takes in a record: the
// declared length for character and binary types, the fixed sizes above for
// the others, 0 for the long types and types without a flat form.
TW_SUPPORT_API int32_t get_dm_length(int32_t sql_type, int32_t declared_length);

// Writes the value as an item whose payload may take payload_room bytes
// (get_dm_length of its column). Text and binary data longer than the room
// are cut to it. Answers 0, 1 when data were cut, or -1 when a fixed-size
// payload does not fit (the item is then written as a NULL of the type).
TW_SUPPORT_API int32_t value_to_dm(dm_item* item, const Value* value, int32_t payload_room);

// Reads an item back into a value, whose own type decides how the payload
// reads. A NULL item sets the null indicator to -1 and nothing else;
// otherwise the indicator and the copy flag become 0 and the payload is
// copied: text into the value's buffer of buffer_size bytes with a NUL,
// binary data into its buffer of buffer_size bytes, setting the lengths.
// Answers 0, 1 when the buffer was too small and the data were cut, or -1
// (value unchanged) when the item holds less than the type's payload.
TW_SUPPORT_API int32_t dm_to_value(const dm_item* item, Value* value, int32_t buffer_size);

// The payload length of an item read as the value's type: 0 for NULL, the
// length word for character and binary, the fixed size for the others.
TW_SUPPORT_API int32_t get_length_from_dm(const dm_item* item, const Value* value);

// Three-way order (-1, 0, 1) of two items of one column, the same as
// compare_values of the values they hold: NULL lowest, texts blank-padded,
// binary data zero-padded to the longer.
TW_SUPPORT_API int32_t compare_dm(const dm_item* item1, const dm_item* item2);

#ifdef __cplusplus
}
#endif

#endif
