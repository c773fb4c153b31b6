// Pelago's type set: identifiers, starting descriptors and host-format
// routines. The library libtwpelago_dt offers it as family 3.
#include "datatypes/dt_pelago.h"

#include <float.h>
#include <string.h>

#include <cmath>

#include "datatypes/dt_sql_side.h"
#include "storagedriver/driver_records.h"




namespace {

// Maps Pelago type identifiers to descriptors and to their get and put routines. lookup_pelago
// finds the identifier's row, presets a cleared descriptor, lets a setup routine parse a
// definition text into it through parse_start, and installs the routines last. The order matters:
// null forms and float layouts are written over the parse result. Double, float and Yes/No values
// are converted here directly between the column's data and the caller's buffer or Value, while
// datetime_get adds a year limit to dtdatetime_get.
typedef int32_t (*SetupRoutine)(DTContext*, RDIColumn*, int32_t, DTDescriptor*);

// A row without a setup leaves the choice of setup and routines to the identifier's ten-thousands
// digit in lookup_pelago.
struct PelagoType {
  int32_t identifier;
  const char* name;
  DTGetRoutine get;
  DTPutRoutine put;
  SetupRoutine setup;
};

// Searched from the top, so order is free but identifiers must be unique. The setup routines
// switch on the identifier again: a new row that names one also needs a case there, or it gets
// only the bare SQL part of the default.
const PelagoType datatypes[] = {
    {1, "Character string", dtstring_get, dtstring_put, dtstring_setup},
    {2, "Yes/No field", yesno_get, yesno_put, dtstring_setup},
    {4, "Numeric string", dtnumber_get, dtnumber_put, dtnumber_setup},
    {5, "Double", double_get, double_put, dtnumber_setup},
    {6, "Money", double_get, double_put, dtnumber_setup},
    {12, "Double with unit", double_get, double_put, dtnumber_setup},
    {60, "Float", float_get, float_put, dtnumber_setup},
    {51, "Short Integer", dtnumber_get, dtnumber_put, dtnumber_setup},
    {3, "Long integer", dtnumber_get, dtnumber_put, dtnumber_setup},
    {52, "Integer", dtnumber_get, dtnumber_put, dtnumber_setup},
    {7, "Date (Long)", dtdatetime_get, dtdatetime_put, dtdatetime_setup},
    {54, "1970 Long Date", dtdatetime_get, dtdatetime_put, dtdatetime_setup},
    {56, "1800 Long Date", dtdatetime_get, dtdatetime_put, dtdatetime_setup},
    {8, "Date string", datetime_get, dtdatetime_put, dtdatetime_setup},
    {53, "Date dd/mm/yy", dtdatetime_get, dtdatetime_put, dtdatetime_setup},
    {55, "1970 string date", dtdatetime_get, dtdatetime_put, dtdatetime_setup},
    {57, "1800 string date", dtdatetime_get, dtdatetime_put, dtdatetime_setup},
    {10, "Time as string", dtdatetime_get, dtdatetime_put, dtdatetime_setup},
    {9, "Time of day", dtdatetime_get, dtdatetime_put, dtdatetime_setup},
    {59, "Time minutes", dtdatetime_get, dtdatetime_put, dtdatetime_setup},
    {12001, "BINARY", nullptr, nullptr, nullptr},
};

// The starting definition of an identifier, parsed by the type-definition
// language; the null forms that the language cannot say are set after it.
// A blank ASCII field of Pelago's reads as NULL: such descriptors are
// nullable with blanks as their null form, so a NULL also writes blanks.
int32_t parse_start(DTContext* context, const char* text, DTDescriptor* d) {
  // dterror returns 3, so a caller sees 3 here and not 916.
  if (dtparse(context, text, d) != 0) return dterror(context, 916, text);
  if (d->storage_kind == DT_STORAGE_ASCII && (d->storage.ascii.flags & DT_ASCII_BLANK_NULL) &&
      !(d->null_flags & DT_NULL_VALUE)) {
    // One blank is enough for any field length, because field_is_null and field_set_null repeat
    // the first null byte when the lengths differ. A null form given by the text itself is kept.
    d->null_flags |= DT_NULLABLE | DT_NULL_VALUE;
    d->null_value[0] = ' ';
    d->null_value_length = 1;
  }
  return 0;
}

// Replaces any form parse_start has set. The length may not exceed the 255 bytes of null_value;
// when it equals the field length, the field is compared byte for byte.
void null_value(DTDescriptor* d, unsigned char byte, int32_t length) {
  d->null_flags |= DT_NULLABLE | DT_NULL_VALUE;
  memset(d->null_value, byte, static_cast<size_t>(length));
  d->null_value_length = length;
}

}  // namespace

extern "C" {

int32_t dtstring_setup(DTContext* context, RDIColumn*, int32_t identifier, DTDescriptor* d) {
  if (identifier == 1) {
    // LENGTH=-1 makes the data length follow the column's buffer_length instead of a fixed size.
    if (int32_t rc = parse_start(context,
                                 "BASE(LENGTH=-1 MAXIMUM_LENGTH=32000 INDEX_TYPE=CHARTYPE INDEX_OPERATORS=ALL) "
                                 "ASCII(BLANK_NULL PADDING=32 TERMINATOR=0) SQLSTRING()", d))
      return rc;
  } else if (identifier == 2) {
    // A Yes/No field is the one byte "y" or "n"; its lengths say so, so the
    // record check and the routines' bounds see the byte they touch.
    if (int32_t rc = parse_start(context, "BASE(LENGTH=1) ASCII() SQLSTRING()", d)) return rc;
    // Clears the value of 1 that lookup_pelago preset, so this must stay after the preset.
    d->index_operators = 0;
  } else {
    return parse_start(context, "SQLSTRING()", d);
  }
  return 0;
}

int32_t dtnumber_setup(DTContext* context, RDIColumn*, int32_t identifier, DTDescriptor* d) {
  switch (identifier) {
    case 4:
      return parse_start(context, "BASE(LENGTH=4 INDEX_OPERATORS=ALL) ASCII(RIGHT_JUSTIFIED BLANK_NULL PADDING=32) SQLNUMBER()", d);
    case 3: case 52:
      return parse_start(context, "BASE(LENGTH=4) INTEGER(LITTLE_ENDIAN SIGNED) SQLNUMBER()", d);
    case 51:
      return parse_start(context, "BASE(LENGTH=2) INTEGER(LITTLE_ENDIAN SIGNED) SQLNUMBER()", d);
    case 5: case 6: case 12:
      if (int32_t rc = parse_start(context, "BASE(LENGTH=8) FLOATING() SQLNUMBER()", d)) return rc;
      // The text only says FLOATING(); the complete layout, tag included, is copied over the
      // parsed one, so it has to follow the parse.
      d->storage.floating = littleendian_double;
      return 0;
    case 60:
      if (int32_t rc = parse_start(context, "BASE(LENGTH=4) FLOATING() SQLNUMBER()", d)) return rc;
      d->storage.floating = littleendian_float;
      return 0;
    default:
      return parse_start(context, "SQLNUMBER()", d);
  }
}

int32_t dtdatetime_setup(DTContext* context, RDIColumn*, int32_t identifier, DTDescriptor* d) {
  const char* text = nullptr;
  switch (identifier) {
    case 7: case 54:
      // With the epoch on 1899-12-31, day 1 is 1900-01-01, and day 0 is free to serve as the null
      // form set below.
      text = "BASE(LENGTH=4) INTEGER(LITTLE_ENDIAN UNSIGNED) JULIAN(DATE INTERVAL=DAY START=1899-12-31)";
      break;
    case 56:
      text = "BASE(LENGTH=4) INTEGER(LITTLE_ENDIAN UNSIGNED) JULIAN(DATE INTERVAL=DAY START=1799-12-31)";
      break;
    case 8: case 55:
      text = "BASE(LENGTH=6 INDEX_OPERATORS=ALL) ASCII(BLANK_NULL) JULIAN(DATE INTERVAL=DAY START=1899-12-31)";
      break;
    case 57:
      text = "BASE(LENGTH=6 INDEX_OPERATORS=ALL) ASCII(BLANK_NULL) JULIAN(DATE INTERVAL=DAY START=1799-12-31)";
      break;
    case 53:
      text = "BASE(LENGTH=8) ASCII(BLANK_NULL UPPERCASE PADDING=48) "
             "FORMATTED(DATE FORMAT=DD,/,MM,/,YY SPLIT=40,2000,2000,1900)";
      break;
    case 10:
      text = "BASE(LENGTH=6) ASCII(BLANK_NULL PADDING=48) FORMATTED(TIME FORMAT=HH,MN,SS)";
      break;
    case 9:
      text = "BASE(LENGTH=4) INTEGER(LITTLE_ENDIAN UNSIGNED) JULIAN(TIME INTERVAL=SECOND)";
      break;
    case 59:
      text = "BASE(LENGTH=4) INTEGER(LITTLE_ENDIAN UNSIGNED) JULIAN(TIME INTERVAL=MINUTE)";
      break;
    default:
      return parse_start(context, "JULIAN()", d);
  }
  if (int32_t rc = parse_start(context, text, d)) return rc;
  // Binary dates take four zero bytes as NULL, text dates blanks over their full length. Types 9
  // and 59 get no null form, since zero is midnight there, a real time. Type 10 keeps the single
  // blank from parse_start.
  switch (identifier) {
    case 7: case 54: case 56: null_value(d, 0, 4); break;
    case 8: case 55: case 57: null_value(d, ' ', 6); break;
    case 53: null_value(d, ' ', 8); break;
    default: break;
  }
  return 0;
}

// Accepts 12001 alone; other identifiers that lookup_pelago might route here end in error 913.
int32_t dtbinary_setup(DTContext* context, RDIColumn* column, int32_t identifier, DTDescriptor* d) {
  if (identifier != 12001) return dterror(context, 913, identifier, dt_column_name(column));
  return parse_start(context, "BASE(LENGTH=8 INDEX_TYPE=CHARTYPE INDEX_OPERATORS=ALL) BINARY() SQLBINARY()", d);
}

// Fills the descriptor already in the slot, or allocates one from the context's memory. When a
// setup fails, the descriptor stays in the slot partly filled and without routines from the table.
int32_t lookup_pelago(DTContext* context, int32_t identifier, const char* name, RDIColumn* column,
                      DTDescriptor** slot) {
  if (name) return 3;
  const PelagoType* row = nullptr;
  for (const PelagoType& t : datatypes)
    if (t.identifier == identifier) {
      row = &t;
      break;
    }
  if (!row) return dterror(context, 913, identifier, dt_column_name(column));
  DTDescriptor* d = *slot;
  if (!d) {
    d = static_cast<DTDescriptor*>(tw_mem_alloc(context->memory, sizeof(DTDescriptor)));
    if (!d) return dterror(context, 917);
    *slot = d;
  }
  // Clearing first keeps a reused descriptor from carrying over null forms or flags of its former
  // type. The presets below come before the setup so that the definition can still change them.
  memset(d, 0, sizeof *d);
  d->structure_id = DT_STRUCTURE_DIRECT;
  d->null_byte = 1;
  d->not_null_byte = 2;
  d->index_operators = 1;
  d->identifier = identifier;
  d->context = context;
  if (row->setup) {
    if (int32_t rc = row->setup(context, column, identifier, d)) return rc;
  } else {
    int32_t rc = 0;
    // 12001 / 10000 is 1, the binary branch. An identifier below 10000 would give 0 and get
    // neither a definition nor routines.
    switch (identifier / 10000) {
      case 1: rc = dtbinary_setup(context, column, identifier, d); d->get = dtbinary_get; d->put = dtbinary_put; break;
      case 2: rc = dtdatetime_setup(context, column, identifier, d); d->get = dtdatetime_get; d->put = dtdatetime_put; break;
      case 3: rc = dtnumber_setup(context, column, identifier, d); d->get = dtnumber_get; d->put = dtnumber_put; break;
      case 4: rc = dtstring_setup(context, column, identifier, d); d->get = dtstring_get; d->put = dtstring_put; break;
      default: break;
    }
    if (rc) return rc;
  }
  // Routines named in the table win over those chosen by range; a null entry, as for 12001, keeps
  // the range's choice.
  if (row->get) d->get = row->get;
  if (row->put) d->put = row->put;
  return 0;
}

// Makes no null test: the zero bytes double_put stores for a NULL read back as 0.0 with length 8.
int32_t double_get(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (buffer_length < 8) return dterror(column->descriptor->context, 905, dt_column_name(column));
  memcpy(buffer, column->data, 8);
  *out_length = 8;
  return 0;
}

// The payload must already be a double, and the field must have room for 8 bytes.
int32_t double_put(RDIColumn* column, Value* value) {
  if (!value || value->null_indicator != 0) {
    memset(column->data, 0, static_cast<size_t>(column->field_length));
    return 0;
  }
  memcpy(column->data, &value->payload.dbl, 8);
  return 0;
}

// The 4-byte field is widened to a double, so the buffer needs 8 bytes.
int32_t float_get(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (buffer_length < 8) return dterror(column->descriptor->context, 905, dt_column_name(column));
  float f;
  memcpy(&f, column->data, 4);
  const double d = f;
  memcpy(buffer, &d, 8);
  *out_length = 8;
  return 0;
}

int32_t float_put(RDIColumn* column, Value* value) {
  if (!value || value->null_indicator != 0) {
    memset(column->data, 0, static_cast<size_t>(column->field_length));
    return 0;
  }
  // A double beyond the float's range has no float to become.
  const double v = value->payload.dbl;
  // FLT_MAX is about 3.4e38, so 1e39 is refused with 2011; casting it would be undefined. Infinity
  // and NaN skip the test, as a float can hold both.
  if (std::isfinite(v) && std::fabs(v) > static_cast<double>(FLT_MAX))
    return dterror(column->descriptor->context, 2011, dt_column_name(column));
  const float f = static_cast<float>(v);
  memcpy(column->data, &f, 4);
  return 0;
}

// Writes a 4-byte integer, 1 for "y" or "Y" and 0 for any other byte, blanks included, yet reports
// a length of 1.
int32_t yesno_get(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (buffer_length < 4) return dterror(column->descriptor->context, 905, dt_column_name(column));
  if (column->field_length < 1) return dterror(column->descriptor->context, 909, dt_column_name(column));
  const int32_t v = column->data[0] == 'y' || column->data[0] == 'Y';
  memcpy(buffer, &v, 4);
  *out_length = 1;
  return 0;
}

// NULL is stored as "n", so it later reads as 0 and not as NULL.
int32_t yesno_put(RDIColumn* column, Value* value) {
  if (column->field_length < 1) return dterror(column->descriptor->context, 909, dt_column_name(column));
  const bool yes = value && value->null_indicator == 0 && value->payload.integer != 0;
  column->data[0] = yes ? 'y' : 'n';
  return 0;
}

int32_t datetime_get(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (int32_t rc = dtdatetime_get(column, buffer, buffer_length, out_length)) return rc;
  // The ODBC date and timestamp structs both begin with the year, so its two bytes can be read
  // without knowing which one was written.
  SQLSMALLINT year;
  memcpy(&year, buffer, sizeof year);
  // A year of 3001 or more is reported as NULL although the buffer keeps the date; 3000 still
  // passes.
  if (*out_length != -1 && year > 3000) *out_length = -1;
  return 0;
}

}  // extern "C"
