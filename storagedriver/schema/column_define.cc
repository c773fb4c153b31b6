// Checking and recording new columns: the sizes and data type of each
// definition, its row in the column table, the index rows of a primary key
// declared with the columns, and the table row's running totals.
#include <stdlib.h>
#include <string.h>

#include "datatypes/dt_sql_types.h"
#include "isam/isam_types.h"
#include "storagedriver/definition_text.h"
#include "storagedriver/dt_libraries.h"
#include "storagedriver/engine_callbacks.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/columns.h"
#include "storagedriver/schema/dictionary_fields.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace tw::schema {
namespace {

// The ISAM index type that marks a column which cannot be a key part; such a column in the primary
// key is refused with 600.
constexpr int32_t kNotIndexable = 65535;
// The largest 32-bit signed value, used both as the length of the long types and as the upper
// limit of an OFFSET.
constexpr int32_t kLongLength = 2147483647;

// The four clauses a column's storage text may hold, and what remains.
struct Clauses {
  bool given = false;      // the column came with a storage text
  // Each buffer is one byte larger than the limit its clause is checked against: 64, 64, 128 and
  // 254 characters.
  char group[65] = "";
  char name[65] = "";
  char remarks[129] = "";
  char attributes[255] = "";
  bool has_offset = false;
  int32_t offset = 0;
};

// One definition being worked out: its column record and description.
struct Working {
  RDIColumn column;
  // define() points column.info at this member, so a Working must stay where it was filled in: a
  // copy's column would still point into the original.
  RDIColumnInfo info;
  Clauses clauses;
  // The size for COLUMN_SIZE, which can differ from the buffer length; override_by_type may
  // replace it in the row.
  int32_t column_size;
};

RDIColumn* col(RDIHandle* handle, int32_t field) {
  return dictionary_field(handle, SMI_COLUMN, field);
}
RDIColumn* idx(RDIHandle* handle, int32_t field) {
  return dictionary_field(handle, SMI_INDEX, field);
}
RDIColumn* tab(RDIHandle* handle, int32_t field) {
  return dictionary_field(handle, SMI_TABLE, field);
}

// Dates and times are accepted under both numberings, the ODBC 2 one (9 to 11) and the ODBC 3 one
// (91 to 93).
bool is_datetime(int32_t type) { return (type >= 9 && type <= 11) || (type >= 91 && type <= 93); }
bool is_interval(int32_t type) { return type >= 101 && type <= 113; }
// Character and binary types of fixed or varying length: their size comes from the definition, not
// from the type information.
bool is_sized(int32_t type) { return type == 1 || type == 12 || type == -2 || type == -3; }
bool is_long(int32_t type) { return type == -1 || type == -4; }

// Cuts one clause out of the text into out; a value over its limit is 801.
int32_t take_clause(RDIHandle* handle, const char* keyword, const char* what, char* text,
                    char* out, size_t out_size, int32_t limit) {
  char value[256] = "";
  // A nonzero answer is taken as a clause that is not there: out keeps its initial value and the
  // result is still 0.
  if (strip_value(keyword, text, value, sizeof value) != 0) return 0;
  if (int32_t rc = check_length(handle, what, value, limit)) return rc;
  memcpy(out, value, strlen(value) + 1 <= out_size ? strlen(value) + 1 : out_size);
  out[out_size - 1] = '\0';
  return 0;
}

// Splits the storage text into GROUP, NAME, OFFSET and REMARKS and the
// definition text that remains. An OFFSET must be a non-negative decimal
// number; anything else places the field outside the record (513 later).
int32_t parse_clauses(RDIHandle* handle, const RDIColumnDef& def, Working& w) {
  Clauses& c = w.clauses;
  // Without a text, given stays false and the row's attributes field becomes null instead of an
  // empty string.
  if (def.definition_text[0] == '\0') return 0;
  c.given = true;
  char text[256];
  // The clauses are cut out of a copy, since the caller's definition is const. Whatever is left
  // after the four cuts becomes the attributes, so they must all come before the length check on
  // the remainder.
  memcpy(text, def.definition_text, sizeof text);
  text[sizeof text - 1] = '\0';
  char offset[33] = "";
  if (int32_t rc = take_clause(handle, "GROUP", "Group", text, c.group, sizeof c.group, 64))
    return rc;
  if (int32_t rc = take_clause(handle, "NAME", "Name", text, c.name, sizeof c.name, 64)) return rc;
  if (int32_t rc = take_clause(handle, "OFFSET", "Offset", text, offset, sizeof offset, 32))
    return rc;
  if (int32_t rc = take_clause(handle, "REMARKS", "Remarks", text, c.remarks, sizeof c.remarks,
                               128))
    return rc;
  if (int32_t rc = check_length(handle, "Attributes", text, 254)) return rc;
  memcpy(c.attributes, text, strlen(text) + 1);
  if (offset[0] != '\0') {
    char* end = nullptr;
    // A value without digits leaves end at the start, and trailing characters leave it short of
    // the terminator. So "12" gives 12, while "abc", "12x" and "-5" all give -1.
    const long value = strtol(offset, &end, 10);
    c.has_offset = true;
    // Not a decimal number of the record: an offset that every check of
    // the record's bounds refuses.
    c.offset = end == offset || *end != '\0' || value < 0 || value > kLongLength
                   ? -1
                   : static_cast<int32_t>(value);
  }
  return 0;
}

// The sizes and data type of one definition. With check set, NUMERIC and
// DECIMAL precision and scale are checked too (516).
int32_t define(RDIHandle* handle, const RDIColumnDef& def, Working& w, bool check) {
  // Fields not set below stay 0 until datatype_load is called on the column.
  memset(&w.column, 0, sizeof w.column);
  memset(&w.info, 0, sizeof w.info);
  w.clauses = Clauses{};
  RDIColumn& c = w.column;
  memcpy(w.info.column, def.column_name, sizeof w.info.column);
  w.info.column[sizeof w.info.column - 1] = '\0';
  c.info = &w.info;
  c.owner = handle;
  c.sql_type = def.base_type;
  // The type information must be there before the sizes are worked out, because types that are
  // neither sized nor long take their lengths from it.
  if (CBGetExtendInfo(handle, &w.info.type_info, def.base_type) != 0) {
    smi_error(handle, 504);
    return 504;
  }
  const extended_type_info& t = w.info.type_info;
  if (is_sized(def.base_type)) {
    c.buffer_length = w.column_size = def.length;
  } else if (is_long(def.base_type)) {
    c.buffer_length = w.column_size = kLongLength;
  } else {
    c.buffer_length = t.length;
    w.column_size = t.column_size;
  }
  // Precision 10 with scale 2 passes; precision 2 with scale 5 is refused, and so is precision 0
  // with scale 2. Precision 0 with scale 0 passes and is recorded as 18 by override_by_type.
  if (check && (def.base_type == 2 || def.base_type == 3) &&
      (def.precision < 0 || def.precision > 64 || def.scale > def.precision)) {
    smi_error(handle, 516, def.column_name);
    return 516;
  }
  c.index_type = rdi_isamtype(def.base_type);
  // A first value; create_one replaces it with the data length once the data type is loaded.
  c.index_length = c.buffer_length;
  c.family = 1;
  c.identifier = 0;
  if (int32_t rc = parse_clauses(handle, def, w)) return rc;
  memcpy(c.attributes, w.clauses.attributes, sizeof w.clauses.attributes);
  // The NAME clause decides how the data type is found. With it, the type is loaded by group and
  // name, and family and identifier go in as the defaults 1 and 0. A GROUP without a NAME is not
  // used for the load, and the row then records the group as null.
  if (w.clauses.name[0] != '\0') {
    memcpy(c.datatype_group, w.clauses.group, sizeof c.datatype_group);
    memcpy(c.datatype_name, w.clauses.name, sizeof c.datatype_name);
    return datatype_load(handle, &c, 0, 0, c.datatype_group, c.datatype_name);
  }
  int32_t family = 1, identifier = 0;
  // Without a NAME, the SQL type, its nullability and its auto increment are mapped to the family
  // and identifier under which the data type is loaded.
  rdi_sqltype(handle, def.base_type, def.non_null, 1, def.auto_inc, &family, &identifier);
  c.family = family;
  c.identifier = identifier;
  return datatype_load(handle, &c, family, identifier, "", "");
}

// The place (from 1) of the column in the primary-key list, 0 for none.
int32_t key_position(const char* name, int32_t key_count, const RDIPrimaryKeyDef* keys) {
  // Names are compared exactly, case included, and the first match counts. With a key_count of 0
  // the list is not touched, so it may then be null.
  for (int32_t k = 0; k < key_count; ++k)
    if (strcmp(keys[k].column_name, name) == 0) return k + 1;
  return 0;
}

// Each definition's column name within its limit.
int32_t check_column_name(RDIHandle* handle, const RDIColumnDef& def) {
  // The array may be full without a terminator, and measuring it as a string would then run past
  // its end. That case is reported with an empty name in place of the unterminated one.
  if (strnlen(def.column_name, sizeof def.column_name) >= sizeof def.column_name)
    return name_too_long(handle, "Column", "", 64);
  return check_length(handle, "Column", def.column_name, 64);
}

// A column placed by OFFSET moves the running offset into the record, so
// a column without one after it would land on top of it: refused.
int32_t refuse_unplaced(RDIHandle* handle, const RDIColumnDef& def) {
  smi_error(handle, 520, def.column_name);
  return 520;
}

void put_or_null(RDIHandle* handle, int32_t field, const char* text, bool is_null) {
  if (is_null)
    smi_null(col(handle, field));
  else
    smi_putstr(text, col(handle, field));
}

// The fields that the SQL type sets apart from the defaults.
void override_by_type(RDIHandle* handle, const RDIColumnDef& def) {
  // These puts replace values that write_column_row has already set, so this must run after its
  // defaults; a field not named for a type keeps its default.
  const int32_t p = def.precision, s = def.scale;
  auto put = [handle](int32_t field, int32_t value) { smi_putint(value, col(handle, field)); };
  switch (def.base_type) {
    case 2:
    case 3:
      put(kColDecimalDigits, s);
      // A definition with neither precision nor scale is recorded with precision 18. NUMERIC(10,2)
      // gets column size 10, precision 10 and 2 decimal digits.
      put(kColColumnSize, p == 0 && s == 0 ? 18 : p);
      put(kColPrecision, p == 0 && s == 0 ? 18 : p);
      put(kColScale, s);
      break;
    case 10:
    case 11:
    case 92:
    case 93:
      // The column size stays as the type information gave it. Plain dates (9 and 91) are not
      // listed, as they have no fraction of a second.
      put(kColDecimalDigits, s);
      put(kColPrecision, p);
      break;
    // Intervals of a single field without a fraction are as wide as their leading precision.
    case 101: case 102: case 103: case 104: case 105: put(kColColumnSize, p); break;
    case 106:
      put(kColDecimalDigits, s);
      // A fraction adds its digits and the decimal point: precision 2 and scale 3 give 2 + 3 + 1 =
      // 6, while scale 0 gives just 2.
      put(kColColumnSize, s == 0 ? p : p + s + 1);
      put(kColPrecision, p);
      break;
    // A leading field, a separator and a two-digit second field: precision 2 gives 5.
    case 107: case 108: case 111: put(kColColumnSize, p + 3); break;
    // Day to minute adds a space, two hour digits, a colon and two minute digits, which makes 6:
    // precision 2 gives 8.
    case 109: put(kColColumnSize, p + 6); break;
    case 110:
      put(kColDecimalDigits, s);
      put(kColColumnSize, s == 0 ? p : p + s + 10);
      break;
    case 112:
      put(kColDecimalDigits, s);
      put(kColColumnSize, s == 0 ? p : p + s + 7);
      break;
    case 113:
      put(kColDecimalDigits, s);
      put(kColColumnSize, s == 0 ? p : p + s + 4);
      break;
    default: break;
  }
}

// The running totals of the table row while columns are added.
struct Totals {
  // Starts equal to offset. Columns without OFFSET advance both, while a placed column moves
  // offset alone, because it must lie inside the record as it is.
  int32_t record_size;
  int32_t offset;      // where the next column without OFFSET goes
  int32_t count;
  // The INDEX_ORDINAL of the table's primary key, 0 while it has none. It is left alone while
  // columns are added, and set from key_index afterwards.
  int32_t primary_key;
  int32_t index_count;
  int32_t index_segments;
  int32_t attributes;
  int32_t key_index;   // INDEX_ORDINAL of the key written by this call, 0 before
  int32_t key_number;  // its ISAM key number, 0 before
  bool placed;         // a column placed by OFFSET was written
};

// The column's row, from the worked-out definition.
int32_t write_column_row(RDIHandle* handle, const TableNames& names, const RDIColumnDef& def,
                         Working& w, int32_t ordinal) {
  RDIColumn& c = w.column;
  const extended_type_info& t = w.info.type_info;
  if (int32_t rc = put_table_names(handle, SMI_COLUMN, names)) return rc;
  if (int32_t rc = smi_putstr(def.column_name, col(handle, kColColumn))) return rc;
  smi_putint(ordinal, col(handle, kColOrdinalPosition));
  smi_putint(def.base_type, col(handle, kColDatatype));
  smi_putint(def.base_type, col(handle, kColSqlDatatype));
  smi_putstr(t.type_name, col(handle, kColType));
  smi_null(col(handle, kColSqlDatetimeSub));
  if (is_datetime(def.base_type) || is_interval(def.base_type)) {
    // The SQL data type becomes the general class, 9 for dates and times or 10 for intervals, and
    // the subcode tells which one. A type 93 column thus keeps 93 as its data type but has 9 here.
    smi_putint(is_datetime(def.base_type) ? 9 : 10, col(handle, kColSqlDatatype));
    smi_putint(t.datetime_interval_code, col(handle, kColSqlDatetimeSub));
  }
  // Both nullability fields come from the same test, so they agree; a non_null other than 1 counts
  // as nullable.
  smi_putint(def.non_null == 1 ? 0 : 1, col(handle, kColNullable));
  smi_putstr(def.non_null == 1 ? "NO" : "YES", col(handle, kColIsNullable));
  const bool named = w.clauses.name[0] != '\0';
  put_or_null(handle, kColDatatypeGroup, w.clauses.group, !named);
  put_or_null(handle, kColDatatypeName, w.clauses.name, !named);
  // Null means that no storage text was given. A text holding nothing but clauses, such as one
  // OFFSET, can leave an empty string here instead.
  put_or_null(handle, kColDatatypeAttributes, w.clauses.attributes, !w.clauses.given);
  smi_putstr(w.clauses.remarks, col(handle, kColRemarks));
  smi_putint(c.offset, col(handle, kColOffset));
  smi_putint(c.data_length, col(handle, kColDataLength));
  smi_putint(c.field_length, col(handle, kColFieldLength));
  smi_putint(c.index_offset, col(handle, kColIndexOffset));
  smi_putint(c.index_length, col(handle, kColIndexLength));
  smi_putint(c.index_type, col(handle, kColIndexType));
  smi_putint(static_cast<int32_t>(c.index_operators), col(handle, kColIndexOperators));
  // The octet length applies to character and binary data, long types included; the other types
  // get null.
  if (is_sized(def.base_type) || is_long(def.base_type))
    smi_putint(c.buffer_length, col(handle, kColCharOctetLength));
  else
    smi_null(col(handle, kColCharOctetLength));
  smi_putint(0, col(handle, kColDecimalDigits));
  smi_putint(c.buffer_length, col(handle, kColBufferLength));
  smi_putint(w.column_size, col(handle, kColColumnSize));
  smi_putint(t.radix, col(handle, kColNumPrecRadix));
  smi_putint(t.precision, col(handle, kColPrecision));
  smi_putint(t.scale, col(handle, kColScale));
  smi_putint(c.family, col(handle, kColDatatypeFamily));
  smi_putint(c.identifier, col(handle, kColDatatypeIdentifier));
  smi_putint(def.auto_start, col(handle, kColCounter));
  smi_putint(def.auto_inc, col(handle, kColIncrement));
  // An auto-increment INTEGER replaces the size, buffer length and type name put above, so this
  // must stay after them.
  if (def.base_type == 4 && def.auto_inc != 0) {
    smi_putint(10, col(handle, kColColumnSize));
    smi_putint(4, col(handle, kColBufferLength));
    smi_putstr("INTEGER AUTONUMBER", col(handle, kColType));
  }
  // Comes after the general values, since the last put into a field is the one that gets written.
  override_by_type(handle, def);
  // The engine hands no default value with a column definition.
  smi_null(col(handle, kColColumnDefault));
  SMIContext* ctx = handle->smi;
  // The puts above only fill the shared record buffer; the row reaches the column table with this
  // one write.
  if (isam_write(handle, ctx->isam_handles[SMI_COLUMN], dictionary_record(handle, SMI_COLUMN)) != 0)
    return isam_error(handle, ctx->isam_handles[SMI_COLUMN],
                      ctx->system_tables[SMI_COLUMN]->filename);
  return 0;
}

// One index row of the primary key declared with the columns.
int32_t write_key_row(RDIHandle* handle, const TableNames& names, const RDIColumnDef& def,
                      const Working& w, int32_t position, int32_t ordinal, Totals& totals) {
  // The buffer is shared by all index rows, so what an earlier row left in it is cleared first.
  clear_record(handle, SMI_INDEX);
  if (int32_t rc = put_table_names(handle, SMI_INDEX, names)) return rc;
  smi_putint(0, idx(handle, kIdxNonUnique));
  smi_putstr(names.table, idx(handle, kIdxQualifier));
  smi_putstr("PK", idx(handle, kIdxName));
  smi_putint(2, idx(handle, kIdxType));
  // create_one has already counted the new index, so all parts of the key carry the same ordinal:
  // in a table with 2 indexes, each part gets 3.
  smi_putint(totals.index_count, idx(handle, kIdxIndexOrdinal));
  smi_putstr(def.column_name, idx(handle, kIdxColumnName));
  smi_putstr("A", idx(handle, kIdxAscOrDesc));
  smi_putint(w.column.index_type, idx(handle, kIdxIsamSegmentType));
  // This is the place in the key list, whereas the column id below is the place in the table. For
  // columns a and b with the key (b, a), the row of a gets key position 2 and column id 1.
  smi_putint(position, idx(handle, kIdxColumnOrdinal));
  smi_putint(ordinal, idx(handle, kIdxColumnId));
  smi_putint(1, idx(handle, kIdxPrimary));
  smi_putint(0, idx(handle, kIdxCardinality));
  smi_putint(0, idx(handle, kIdxPages));
  smi_putint(totals.key_number, idx(handle, kIdxIsamKeyNumber));
  smi_null(idx(handle, kIdxFilterCondition));
  SMIContext* ctx = handle->smi;
  if (isam_write(handle, ctx->isam_handles[SMI_INDEX], dictionary_record(handle, SMI_INDEX)) != 0)
    return isam_error(handle, ctx->isam_handles[SMI_INDEX],
                      ctx->system_tables[SMI_INDEX]->filename);
  // Set from the first part after its write has succeeded. A nonzero value tells create_one that
  // the index is already counted.
  if (totals.key_index == 0) totals.key_index = totals.index_count;
  ++totals.index_segments;
  return 0;
}

// Steps of columncreate for one definition, with the table row locked.
int32_t create_one(RDIIterator* iterator, const TableNames& names, const RDIColumnDef& def,
                   int32_t key_count, const RDIPrimaryKeyDef* keys, Totals& totals) {
  RDIHandle* handle = iterator->handle;
  SMIContext* ctx = handle->smi;
  clear_record(handle, SMI_COLUMN);
  if (int32_t rc = check_column_name(handle, def)) return rc;
  Working w;
  // Called without the precision and scale check, which smi_columncheck makes; 516 is not returned
  // from here.
  if (int32_t rc = define(handle, def, w, false)) return rc;
  RDIColumn& c = w.column;
  // Numbering goes on from the columns the table already has: with 5 present, the first new one is
  // 6.
  const int32_t ordinal = totals.count + 1;
  if (w.clauses.has_offset) {
    c.offset = c.index_offset = w.clauses.offset;
    totals.offset = w.clauses.offset;
    totals.placed = true;
  } else if (totals.placed) {
    // Refused before anything is written for this column.
    return refuse_unplaced(handle, def);
  } else {
    c.offset = c.index_offset = totals.offset;
  }
  const int32_t position = key_position(def.column_name, key_count, keys);
  // The key takes its ISAM number from the iterator's startkey, once, at the first key column. A
  // startkey of 0 or less leaves the number 0.
  if (position > 0 && totals.key_number == 0 && iterator->startkey > 0)
    totals.key_number = iterator->startkey;
  // The index covers the data length found by datatype_load, not the buffer length that define()
  // put in first.
  c.index_length = c.data_length;
  // The field must end within the record: in a record of 100 bytes a 4-byte field fits at offset
  // 96, but not at 97. The sum is taken in 64 bits because a large offset plus the length could
  // overflow 32. The -1 of a malformed OFFSET is refused here too.
  if (w.clauses.has_offset &&
      (c.offset < 0 || static_cast<int64_t>(c.offset) + c.data_length > totals.record_size)) {
    smi_error(handle, 513, def.column_name, c.offset, c.data_length, totals.record_size);
    return 513;
  }
  if (int32_t rc = write_column_row(handle, names, def, w, ordinal)) return rc;
  // Above security level 1 the user who adds the column is granted both column rights on it,
  // provided the grant operation is installed.
  if (handle->security_level > 1 && ctx->ops.colprvgrant != nullptr) {
    for (const char* word : {"REFERENCES", "UPDATE"})
      if (int32_t rc = ctx->ops.colprvgrant(iterator, names.catalog, names.schema, names.table,
                                            def.column_name, handle->user, word, 1))
        return rc;
  }
  // A table that already has a primary key gets no further key rows: the key list is then passed
  // over without an error.
  if (totals.primary_key == 0 && position > 0) {
    if (c.index_type == kNotIndexable) {
      smi_error(handle, 600, def.column_name);
      return 600;
    }
    // Counted at the first key column only, as a key of several columns is one index with several
    // segments.
    if (totals.key_index == 0) ++totals.index_count;
    if (int32_t rc = write_key_row(handle, names, def, w, position, ordinal, totals)) return rc;
  }
  // With a record size of 20 and a 4-byte column, the column lies at offset 20 and both totals
  // become 24, where the next one goes. A placed column adds nothing, as its bytes are already
  // part of the record.
  if (!w.clauses.has_offset) {
    totals.offset += c.data_length;
    totals.record_size += c.data_length;
  }
  ++totals.count;
  return 0;
}

}  // namespace
}  // namespace tw::schema

using namespace tw::schema;

extern "C" {

int32_t smi_columncheck(RDIIterator* iterator, RDITableInfo* table, int32_t column_count,
                        RDIColumnDef* columns, int32_t key_count, RDIPrimaryKeyDef* keys) {
  RDIHandle* handle = iterator->handle;
  const TableNames names{table->catalog, table->schema, table->name};
  if (int32_t rc = check_table_names(handle, names)) return rc;
  if (column_count < 1) return 0;
  bool placed = false;
  // Applies the rules of create_one to the definitions in order and stops at the first refusal,
  // without opening a dictionary table itself or putting a field.
  for (int32_t i = 0; i < column_count; ++i) {
    const RDIColumnDef& def = columns[i];
    if (int32_t rc = check_column_name(handle, def)) return rc;
    Working w;
    if (int32_t rc = define(handle, def, w, true)) return rc;
    if (key_position(def.column_name, key_count, keys) > 0 &&
        w.column.index_type == kNotIndexable) {
      smi_error(handle, 600, def.column_name);
      return 600;
    }
    if (w.clauses.has_offset) {
      placed = true;
      // The limit here is the iterator's mapped record length; create_one measures against the
      // RECORD_SIZE of the table row.
      if (w.clauses.offset < 0 || static_cast<int64_t>(w.clauses.offset) +
                                          w.column.data_length >
                                      iterator->mapped_record_length) {
        smi_error(handle, 513, def.column_name, w.clauses.offset, w.column.data_length,
                  iterator->mapped_record_length);
        return 513;
      }
    } else if (placed) {
      // Only the order placed, then unplaced is refused; columns without OFFSET may stand ahead of
      // the placed ones.
      return refuse_unplaced(handle, def);
    }
  }
  return 0;
}

int32_t smi_columncreate(RDIIterator* iterator, RDITableInfo* table, int32_t column_count,
                         RDIColumnDef* columns, int32_t key_count, RDIPrimaryKeyDef* keys) {
  RDIHandle* handle = iterator->handle;
  SMIContext* ctx = handle->smi;
  const TableNames names{table->catalog, table->schema, table->name};
  if (int32_t rc = check_table_names(handle, names)) return rc;
  // The totals below are read from the row this leaves in the table buffer. From here on, each way
  // out must release or rewrite the row.
  if (int32_t rc = lock_table_row(handle, names)) return rc;
  Totals totals{};
  // New columns without OFFSET are appended, so the first one starts where the present record
  // ends.
  totals.record_size = totals.offset = smi_getint(tab(handle, kTabRecordSize));
  totals.count = smi_getint(tab(handle, kTabColumnCount));
  totals.primary_key = smi_getint(tab(handle, kTabPrimaryKey));
  totals.index_count = smi_getint(tab(handle, kTabIndexCount));
  totals.index_segments = smi_getint(tab(handle, kTabIndexSegments));
  totals.attributes = smi_getint(tab(handle, kTabAttributes));
  int32_t rc = smi_openfile(handle, SMI_COLUMN, SMI_MODE_UPDATE);
  // Opened even when no key is declared. A failure of either open skips the loop and goes to the
  // common error exit.
  if (rc == 0) rc = smi_openfile(handle, SMI_INDEX, SMI_MODE_UPDATE);
  for (int32_t i = 0; rc == 0 && i < column_count; ++i)
    rc = create_one(iterator, names, columns[i], key_count, keys, totals);
  if (rc != 0) {
    // The row is let go without being rewritten, so the stored totals keep their old values.
    release_table_row(handle);
    return rc;
  }
  // Done after the loop, because create_one writes key rows only while primary_key is 0: set any
  // earlier, it would shut out the second column of a composite key.
  if (totals.primary_key == 0 && totals.key_index != 0) totals.primary_key = totals.key_index;
  // The column and index tables were used in between: the table row's
  // fields are put again before the rewrite.
  smi_putint(totals.record_size, tab(handle, kTabRecordSize));
  smi_putint(totals.count, tab(handle, kTabColumnCount));
  smi_putint(totals.index_count, tab(handle, kTabIndexCount));
  smi_putint(totals.index_segments, tab(handle, kTabIndexSegments));
  smi_putint(totals.primary_key, tab(handle, kTabPrimaryKey));
  // Clears the lowest attribute bit and keeps the others, so 3 becomes 2.
  smi_putint(totals.attributes & ~1, tab(handle, kTabAttributes));
  // The two tables are closed unless the context keeps files open. The table file is not closed
  // here, as its locked row is still to be rewritten.
  if (ctx->keep_open == 0) {
    smi_closefile(ctx, SMI_COLUMN);
    smi_closefile(ctx, SMI_INDEX);
  }
  return rewrite_table_row(handle);
}

}  // extern "C"
