// The data-type library core: the per-connection context, loading a column's
// descriptor from its type set and definition texts, the error table and the
// posting of errors through the engine's service callback.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "datatypes/dt_sql_side.h"
#include "datatypes/dt_types.h"
#include "storagedriver/driver_records.h"

namespace {

// The arguments count only decides whether the text is used as a printf format (above 0) or copied
// as it stands (0). The compiler checks nothing here: each dterror call must pass values whose
// number and types match the row's conversions, such as a double for %f and an int for %d.
struct ErrorRow {
  int32_t code;
  int32_t arguments;
  const char* text;
  // The rows that refuse a value the field cannot hold carry the SQLSTATE an
  // application tests for; every other error is a general one.
  const char* sqlstate = "HY000";
};

// Searched in this order.
constexpr ErrorRow kErrors[] = {
    {913, 2, "Identifier %d for column %s could not be found."},
    {906, 2, "Structure id for type %s on column %s is incorrect."},
    {905, 1, "Data truncated on column %s."},
    {908, 3, "Size %d is larger then datatypes maximum %d on column %s."},
    {901, 0, "Maximum size is insufficient to store datatype information."},
    {902, 1, "Invalid base type (%d) in datatype structure."},
    {903, 1, "Invalid sub type (%d) for number type."},
    {904, 0, "Invalid attribute specified in datatype description."},
    {1001, 3, "Value %d is less than column %s minimum value of %d."},
    {1003, 3, "Value %f is less than column %s minimum value of %f."},
    {1002, 3, "Value %0.f is less than column %s minimum value of %0.f."},
    {1004, 3, "Value %f is less than column %s minimum value of %f."},
    {1005, 7, "Date %02d-%02d-%04d is less than column %s minimum of %02d-%02d-%04d."},
    {1006, 7, "Time %02d:%02d:%02d is less than column %s minimum of %02d:%02d:%02d."},
    {1007, 15, "Timestamp %02d-%02d-%04d %02d:%02d:%02d.%04d is less than column %s minimum of "
               "%02d-%02d-%04d %02d:%02d:%02d.%04d."},
    {912, 1, "Auto incrementing column %s cannot be updated."},
    {2001, 3, "Value %d is greater than column %s maximum value of %d."},
    {2002, 3, "Value %0.f is greater than column %s maximum value of %0.f."},
    {2003, 3, "Value %f is greater than column %s maximum value of %f."},
    {2004, 3, "Value %f is greater than column %s maximum value of %f."},
    {2005, 7, "Date %02d-%02d-%04d is greater than column %s maximum of %02d-%02d-%04d."},
    {2006, 7, "Time %02d:%02d:%02d is greater than column %s maximum of %02d:%02d:%02d."},
    {2007, 15, "Timestamp %02d-%02d-%04d %02d:%02d:%02d.%04d is greater than column %s maximum "
               "of %02d-%02d-%04d %02d:%02d:%02d.%04d."},
    {2008, 3, "Value %s is greater than column %s maximum size of %d."},
    {907, 0, "Invalid date type."},
    {909, 1, "Storage type for column %s is invalid."},
    {910, 2, "Error storing column %s %s."},
    {911, 2, "Error retrieving column %s %s."},
    {914, 1, "Unable to parse column attributes for column %s."},
    {916, 1, "Unable to parse datatype attributes %s."},
    {915, 4, "Datatype (%d,%d) for column %s cannot be used with specified sql type (%d)."},
    {917, 0, "Memory Allocation Failure."},
    {918, 3, "Unable to parse attributes for group %s name %s on column %s."},
    {2009, 3, "Value %s is greater than column %s maximum size of %d."},
    {2010, 1, "Column %s cannot accept negative values (not signed)."},
    {2011, 1, "Numeric value out of range for column %s.", "22003"},
    {2012, 1, "Date or time out of range for column %s.", "22008"},
};

// Bytes of the field the storage format reads and writes: an integer its
// format's length, a floating layout the bytes its ranges name (the host and
// record double forms, given without ranges, 8), a number kept in its host
// form the host value, an interval its sign and parts. 0 where the format
// takes the field's length as it is.
int32_t format_width(const DTDescriptor* d, const RDIColumn* column) {
  switch (d->storage_kind) {
    // The top 16 bits of an integer format word hold its length in bytes: 0x40111 >> 16 gives 4.
    case DT_STORAGE_INTEGER: return static_cast<int32_t>(d->storage.integer.format >> 16);
    case DT_STORAGE_FLOATING: {
      const DTFloatFormat& f = d->storage.floating;
      if (f.mantissa_count == 0 && f.exponent_count == 0) return 8;
      // The width is the highest byte index that the sign, exponent or mantissa touches, plus one.
      // For bigendian_float the last mantissa range lies in byte 3, so the result is 4. The
      // maximum is searched for because the ranges run by significance, not by byte index.
      uint32_t last = DT_RANGE_BYTE(f.sign_range);
      for (int32_t i = 0; i < f.exponent_count && i < 4; ++i)
        if (DT_RANGE_BYTE(f.exponent_ranges[i]) > last) last = DT_RANGE_BYTE(f.exponent_ranges[i]);
      for (int32_t i = 0; i < f.mantissa_count && i < 32; ++i)
        if (DT_RANGE_BYTE(f.mantissa_ranges[i]) > last) last = DT_RANGE_BYTE(f.mantissa_ranges[i]);
      return static_cast<int32_t>(last) + 1;
    }
    case DT_STORAGE_BINARY:
      if (d->sql_kind == DT_SQL_NUMBER) {
        // These are ODBC type codes. The small integer types count as a full 4-byte integer, and
        // real (7) takes 8 bytes as double does.
        switch (column->sql_type) {
          case -7: case -6: case 4: case 5: return 4;
          case -5: case 6: case 7: case 8: return 8;
          case 2: case 3: return static_cast<int32_t>(sizeof(SQL_NUMERIC_STRUCT));
          default: return 0;
        }
      }
      if (d->sql_kind == DT_SQL_INTERVAL) {
        // A 2-byte sign and 4 bytes for each part of the interval's layout.
        static constexpr int32_t kParts[] = {1, 1, 1, 1, 1, 2, 2, 2, 3, 5, 2, 4, 3};
        // The codes 101 to 113 index the table from 0. Day to second, 110, finds 5 parts (day,
        // hour, minute, second and fraction) and needs 2 + 4 * 5 = 22 bytes. A code outside the
        // range is charged only for the sign.
        const int32_t t = d->sql.interval.interval_type;
        return t >= 101 && t <= 113 ? 2 + 4 * kParts[t - 101] : 2;
      }
      return 0;
    default: return 0;
  }
}

// True when the column's lengths hold what its get and put routines touch:
// the field, its indicator bytes and its length prefix inside the data
// length, and the format's bytes inside the field.
bool lengths_fit(const DTDescriptor* d, const RDIColumn* column) {
  // Negative lengths are refused first, so the comparisons below work on real sizes. The sum is
  // kept in 64 bits so that a field length near the 32-bit limit cannot wrap when the extra bytes
  // are added.
  if (column->field_length < 0 || column->data_length < 0) return false;
  int64_t need = column->field_length;
  if (d->null_flags & DT_NULLABLE) {
    if (d->null_flags & DT_NULL_LEADING) ++need;
    if (d->null_flags & DT_NULL_TRAILING) ++need;
  }
  if (d->storage_kind == DT_STORAGE_ASCII && (d->storage.ascii.flags & DT_ASCII_ENCODED_LENGTH)) {
    // The length prefix stands in front of the text, outside the field.
    if (d->storage.ascii.encoded_length < 0 || d->storage.ascii.encoded_length > 8) return false;
    need += d->storage.ascii.encoded_length;
  }
  if (column->data_length < need) return false;
  // A width of 0 passes for any field, since field_length is known not to be negative here.
  return format_width(d, column) <= column->field_length;
}

}  // namespace

extern "C" {

// Ranges are {byte index, lowest bit, number of bits}, most significant first.
const DTFloatFormat bigendian_double = {
    DT_TAG_FLOAT, 0, 1023, 2, {DT_RANGE(0, 0, 7), DT_RANGE(1, 4, 4)}, 7,
    {DT_RANGE(1, 0, 4), DT_RANGE(2, 0, 8), DT_RANGE(3, 0, 8), DT_RANGE(4, 0, 8),
     DT_RANGE(5, 0, 8), DT_RANGE(6, 0, 8), DT_RANGE(7, 0, 8)},
    DT_RANGE(0, 7, 1)};
// The big-endian layout with each byte index i replaced by 7 - i. The bit positions stay the same,
// and the ranges still add up to 11 exponent and 52 mantissa bits.
const DTFloatFormat littleendian_double = {
    DT_TAG_FLOAT, 0, 1023, 2, {DT_RANGE(7, 0, 7), DT_RANGE(6, 4, 4)}, 7,
    {DT_RANGE(6, 0, 4), DT_RANGE(5, 0, 8), DT_RANGE(4, 0, 8), DT_RANGE(3, 0, 8),
     DT_RANGE(2, 0, 8), DT_RANGE(1, 0, 8), DT_RANGE(0, 0, 8)},
    DT_RANGE(7, 7, 1)};
// The lowest exponent bit is the top bit of byte 1, so that byte is shared: 7 + 1 exponent bits,
// then 7 + 8 + 8 = 23 mantissa bits.
const DTFloatFormat bigendian_float = {
    DT_TAG_FLOAT, 0, 127, 2, {DT_RANGE(0, 0, 7), DT_RANGE(1, 7, 1)}, 3,
    {DT_RANGE(1, 0, 7), DT_RANGE(2, 0, 8), DT_RANGE(3, 0, 8)}, DT_RANGE(0, 7, 1)};
const DTFloatFormat littleendian_float = {
    DT_TAG_FLOAT, 0, 127, 2, {DT_RANGE(3, 0, 7), DT_RANGE(2, 7, 1)}, 3,
    {DT_RANGE(2, 0, 7), DT_RANGE(1, 0, 8), DT_RANGE(0, 0, 8)}, DT_RANGE(3, 7, 1)};
// The record form of doubles: sign bit inverted, negatives complemented, so
// the stored bytes compare in numeric order.
const DTFloatFormat stored_double = {
    DT_TAG_FLOAT, DT_FLOAT_SIGN_INVERTED | DT_FLOAT_NEGATIVE_COMPLEMENTED, 1023, 2,
    {DT_RANGE(0, 0, 7), DT_RANGE(1, 4, 4)}, 7,
    {DT_RANGE(1, 0, 4), DT_RANGE(2, 0, 8), DT_RANGE(3, 0, 8), DT_RANGE(4, 0, 8),
     DT_RANGE(5, 0, 8), DT_RANGE(6, 0, 8), DT_RANGE(7, 0, 8)},
    DT_RANGE(0, 7, 1)};

// Returns 3 when the driver name is too long or memory runs out, and *context is then null. The
// memory handle and statement slot are kept as pointers, so both must outlive the context, which
// __dtclose releases.
int32_t __dtopen(RDICallback callback, tw_mem_handle* memory, void** statement_slot,
                 const char* driver_name, int32_t* family, DTContext** context) {
  (void)family;  // the library's entry point stores its own family
  *context = nullptr;
  const char* name = driver_name ? driver_name : "";
  // One byte is held back for the terminator, which is what lets the strcpy below go without a
  // length. The null pointer is never read, because sizeof does not evaluate its operand.
  if (strlen(name) > sizeof(((DTContext*)nullptr)->driver_name) - 1) return 3;
  DTContext* c = static_cast<DTContext*>(calloc(1, sizeof(DTContext)));
  if (!c) return 3;
  c->memory = memory;
  c->callback = callback;
  c->statement_slot = statement_slot;
  strcpy(c->driver_name, name);
  const int32_t one = 1;
  unsigned char first;
  memcpy(&first, &one, 1);
  // Order code 1 puts the most significant byte first, 2 the least significant. A host that stores
  // the integer 1 with its first byte equal to 1 is little-endian and gets 2 as its native order.
  c->native_order = first == 1 ? 2 : 1;
  c->reverse_order = first == 1 ? 1 : 2;
  // A format word holds the byte length from bit 16 up and the order code from bit 8. On a
  // little-endian host this gives 0x40201, and 0x80201 for the 64-bit word below.
  c->native_int32 = (4u << 16) | (static_cast<uint32_t>(c->native_order) << 8) | 1u;
  c->native_int64 = (8u << 16) | (static_cast<uint32_t>(c->native_order) << 8) | 1u;
  const double minus_one = -1.0;
  unsigned char dfirst;
  memcpy(&dfirst, &minus_one, 1);
  // The first byte of -1.0 is 0xBF when the sign and exponent come first in memory and 0 when the
  // low mantissa byte does, so a nonzero byte selects the big-endian layouts. The float layout is
  // assumed to follow the double's order.
  c->native_double = dfirst ? &bigendian_double : &littleendian_double;
  c->native_float = dfirst ? &bigendian_float : &littleendian_float;
  // Record integers carry order code 1, most significant byte first, whatever the host. Only the
  // length differs between the three words: 8, 4 and 2 bytes.
  c->stored_int64 = 0x80111;
  c->stored_int32 = 0x40111;
  c->stored_int16 = 0x20111;
  c->stored_double = &stored_double;
  *context = c;
  return 0;
}

// Gives error texts a printable name even when there is no column or it has no info, so the result
// can go straight to a %s.
const char* dt_column_name(const RDIColumn* column) {
  if (!column || !column->info) return "NO NAME";
  return column->info->column;
}

// Builds the descriptor in layers on one structure: defaults, then the type found by identifier,
// then the definition text, then the column's own attributes. A later layer can therefore replace
// what an earlier one set. A nonzero return may leave the column partly filled, so it must not be
// used then.
int32_t __dtload(DTContext* context, int32_t identifier, const char* text, RDIColumn* column,
                 DTLookupRoutine lookup) {
  DTDescriptor* d =
      static_cast<DTDescriptor*>(tw_mem_alloc(context->memory, sizeof(DTDescriptor)));
  if (!d) return dterror(context, 917);
  memset(d, 0, sizeof(*d));
  d->identifier = identifier;
  d->context = context;
  d->null_byte = 1;
  d->not_null_byte = 2;
  d->index_operators = 1;
  d->index_type = 0;
  // Identifier 0 or a missing lookup leaves the type to be described by the texts alone.
  if (identifier != 0 && lookup) {
    DTDescriptor* slot = d;
    // The lookup must fill the descriptor that slot points to. The code below goes on with d, so
    // pointing slot elsewhere would have no effect. Its error code is passed on without posting
    // another error.
    int32_t rc = lookup(context, identifier, nullptr, column, &slot);
    if (rc != 0) return rc;
  }
  if (text && *text && dtparse(context, text, d) != 0)
    return dterror(context, 918, column->datatype_group, column->datatype_name,
                   dt_column_name(column));
  if (column->attributes[0] && dtparse(context, column->attributes, d) != 0)
    return dterror(context, 914, dt_column_name(column));
  column->get = d->get;
  column->put = d->put;
  column->descriptor = d;
  // A data length of -1 marks a type that takes its size from the column's buffer_length. Any
  // other type brings its three lengths ready made.
  if (d->data_length == -1) {
    column->data_length = column->field_length = column->index_length = column->buffer_length;
    bool offset_added = false;
    if (d->null_flags & (DT_NULL_LEADING | DT_NULL_TRAILING)) {
      if (d->maximum_length < column->buffer_length)
        return dterror(context, 908, column->buffer_length, d->maximum_length,
                       dt_column_name(column));
      // The indicator byte belongs to the data and index lengths but not to the field. A
      // buffer_length of 20 gives a field of 20 and data and index lengths of 21.
      column->data_length = column->index_length = column->buffer_length + 1;
      column->index_offset += d->index_offset;
      offset_added = true;
    }
    if (d->storage_kind == DT_STORAGE_ASCII &&
        (d->storage.ascii.flags & DT_ASCII_ENCODED_LENGTH)) {
      // The length prefix enlarges the data only, not the index length. With a buffer_length of
      // 20, one indicator byte and a 2-byte prefix, data is 23, index 21 and field 20.
      column->data_length += d->storage.ascii.encoded_length;
      // A column with both an indicator and a prefix must have the index offset added once, which
      // offset_added ensures.
      if (!offset_added) column->index_offset += d->index_offset;
    }
  } else {
    column->data_length = d->data_length;
    column->field_length = d->field_length;
    column->index_length = d->index_length;
  }
  column->index_type = d->index_type;
  column->index_operators = d->index_operators;
  // A nullable type that gives no null value length has its null value cover the whole data
  // length, so this has to wait until that length is settled.
  if (d->null_flags != 0 && d->null_value_length < 1) d->null_value_length = column->data_length;
  // Only the first 255 bytes of a null value are kept: a longer one is the
  // repetition of its first byte, as a shorter one is.
  if (d->null_value_length > static_cast<int32_t>(sizeof d->null_value))
    d->null_value_length = static_cast<int32_t>(sizeof d->null_value);
  // This check needs the final lengths, so it follows both branches above. It refuses the column
  // with 909 before any get or put routine can run past its bytes.
  if (!lengths_fit(d, column)) return dterror(context, 909, dt_column_name(column));
  // Each chooser may replace the descriptor's get routine with one picked for this column, and
  // null keeps the present one. If several answer, the last wins. They run last because the
  // column's descriptor and lengths must be complete by then; put is left as the descriptor gave
  // it.
  if (DTGetRoutine chosen = dtnumber_chosen_get(column)) column->get = chosen;
  if (DTGetRoutine chosen = dtdatetime_chosen_get(column)) column->get = chosen;
  if (DTGetRoutine chosen = dtstring_chosen_get(column)) column->get = chosen;
  return 0;
}

// Searches by name: identifier 0 and a null descriptor slot tell the lookup that there is no
// descriptor to fill. Unlike in __dtload, the lookup is required here.
int32_t __dtfind(DTContext* context, const char* name, RDIColumn* column, DTLookupRoutine lookup) {
  return lookup(context, 0, name, column, nullptr);
}

// Releases the context alone. Descriptors loaded through it were allocated from the memory handle
// and are not freed here.
int32_t __dtclose(DTContext* context) {
  free(context);
  return 0;
}

// Without a callback the error is dropped and the result is still 0. The record lives on this
// stack frame and holds the caller's pointers, so the callback must copy whatever it wants to
// keep.
int32_t dtposterror(DTContext* context, void* statement, const char* origin, int32_t native,
                    const char* sqlstate, const char* text) {
  if (!context->callback) return 0;
  RDIRequestPostError record{statement, origin, native, sqlstate, text};
  context->callback(RDI_REQUEST_POST_ERROR, &record);
  return 0;  // the engine's callback answers nothing
}

// Returns 3 in every case, so callers can write "return dterror(...)". An unknown code or a null
// context posts nothing but still reports the failure.
int32_t dterror(DTContext* context, int32_t code, ...) {
  const ErrorRow* row = nullptr;
  for (const ErrorRow& r : kErrors) {
    if (r.code == code) {
      row = &r;
      break;
    }
  }
  if (!row || !context) return 3;
  char text[DT_MESSAGE_SIZE];
  if (row->arguments > 0) {
    va_list args;
    va_start(args, code);
    // A message longer than the buffer is cut off and still terminated, so long column names or
    // values cannot overrun it.
    vsnprintf(text, sizeof(text), row->text, args);
    va_end(args);
  } else {
    snprintf(text, sizeof(text), "%s", row->text);
  }
  // The slot is read at the moment of the error, so the message goes to the statement it holds
  // then. A context opened without a slot keeps the text in its own message field, where a later
  // error overwrites it.
  if (context->statement_slot) {
    dtposterror(context, *context->statement_slot, context->driver_name, code, row->sqlstate, text);
  } else {
    memcpy(context->message, text, sizeof(text));
  }
  return 3;
}

// Fetches a piece of a long value through the engine's callback, which reports by writing
// delivered and result into the record. Both start at 0, so a callback that sets neither yields 0
// bytes and result 0. Without a callback, out_length is left untouched.
int32_t dtgetbuffer(DTContext* context, Value* value, void* buffer, int32_t buffer_length,
                    int32_t* out_length) {
  if (!context->callback) return 0;
  RDIRequestLongRead record{value, buffer, buffer_length, 0, 0};
  context->callback(RDI_REQUEST_LONG_READ, &record);
  *out_length = record.delivered;
  return record.result;
}

// Takes the last width digits off the text and shortens it, so repeated calls read a date from its
// least significant part. "20240315" with width 2 returns 15 and leaves "202403" with length 6.
// Fewer digits than width are taken as they are, and an empty text gives 0. The characters must be
// digits, as none is checked.
int32_t get_mnemonic(int32_t width, char* digits, int32_t* length) {
  int32_t take = *length < width ? *length : width;
  int32_t start = *length - take;
  int32_t value = 0;
  for (int32_t i = start; i < *length; ++i) value = value * 10 + (digits[i] - '0');
  // The terminator replaces the first digit taken. When nothing is taken it lands at
  // digits[*length], so the buffer needs room for one character past the text.
  digits[start] = '\0';
  *length = start;
  return value;
}

// Writes value as exactly width digits and moves the position past them, so parts are written in
// reading order. Value 7 with width 2 at position 4 gives "07" and position 6. Digits that do not
// fit are lost from the front: 2024 with width 2 gives "24". The value must not be negative, and
// no terminator is written.
int32_t put_mnemonic(char* buffer, int32_t* position, int32_t width, int32_t value) {
  for (int32_t i = width - 1; i >= 0; --i) {
    buffer[*position + i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  *position += width;
  return 0;
}

}  // extern "C"
