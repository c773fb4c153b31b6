// Where the fields of the column, index and table system tables stand in
// their definitions, and the small steps every operation on those rows
// shares: the name-length checks, putting a table's names, positioning a
// file on one of its keys, and reading a row by its whole key.
#ifndef TW_STORAGEDRIVER_SCHEMA_DICTIONARY_FIELDS_H
#define TW_STORAGEDRIVER_SCHEMA_DICTIONARY_FIELDS_H

#include <stdint.h>

#include <functional>

#include "storagedriver/driver_records.h"

namespace tw::schema {

// Columns of the column table (system table 0), by position.
enum ColumnField : int32_t {
  kColCatalog, kColSchema, kColTable, kColColumn, kColDatatype, kColType, kColColumnSize,
  kColBufferLength, kColDecimalDigits, kColNumPrecRadix, kColNullable, kColRemarks,
  kColColumnDefault, kColSqlDatatype, kColSqlDatetimeSub, kColCharOctetLength,
  kColOrdinalPosition, kColIsNullable, kColOffset, kColDataLength, kColFieldLength,
  kColIndexOffset, kColIndexOperators, kColIndexType, kColIndexLength, kColDatatypeFamily,
  kColDatatypeIdentifier, kColDatatypeAttributes, kColPrecision, kColScale, kColCounter,
  kColIncrement, kColDatatypeGroup, kColDatatypeName
};

// Columns of the index table (system table 2).
enum IndexField : int32_t {
  kIdxCatalog, kIdxSchema, kIdxTable, kIdxNonUnique, kIdxQualifier, kIdxName, kIdxType,
  kIdxColumnOrdinal, kIdxColumnName, kIdxAscOrDesc, kIdxCardinality, kIdxPages,
  kIdxFilterCondition, kIdxIndexOrdinal, kIdxColumnId, kIdxPrimary, kIdxIsamKeyNumber,
  kIdxIsamSegmentType
};

// Columns of the table table (system table 4).
enum TableField : int32_t {
  kTabCatalog, kTabSchema, kTabTable, kTabType, kTabRemarks, kTabDirectory, kTabFilename,
  kTabRecordSize, kTabColumnCount, kTabPrimaryKey, kTabIndexCount, kTabIndexSegments,
  kTabAttributes
};

// The names of one table (NULL reads as empty).
struct TableNames {
  const char* catalog;
  const char* schema;
  const char* table;
};

// 801 ("%s value (%s) is larger than maximum permitted size of %d.") posted
// for the value, and the code answered.
int32_t name_too_long(RDIHandle* handle, const char* what, const char* value, int32_t limit);
// Catalog and schema at most 10 characters, the table 64: 0 or 801.
int32_t check_table_names(RDIHandle* handle, const TableNames& names);
// A text longer than the limit gives 801 with the word; 0 otherwise.
int32_t check_length(RDIHandle* handle, const char* what, const char* value, int32_t limit);

// The record buffer and a column of system table n.
char* dictionary_record(RDIHandle* handle, int32_t n);
RDIColumn* dictionary_field(RDIHandle* handle, int32_t n, int32_t column);
// Clears system table n's record buffer.
void clear_record(RDIHandle* handle, int32_t n);
// Puts the names into the first three columns (CATALOG, SCHEMA, TABLE) of
// system table n. 0 or the put routine's code.
int32_t put_table_names(RDIHandle* handle, int32_t n, const TableNames& names);
// Whether the row in system table n's buffer belongs to the names
// (compared exactly).
bool row_of_table(RDIHandle* handle, int32_t n, const TableNames& names);
// A text field of system table n's buffer (an empty text for NULL).
void field_text(RDIHandle* handle, int32_t n, int32_t column, char* out, int32_t size);
// Whether a field holds NULL.
bool field_is_null(RDIHandle* handle, int32_t n, int32_t column);

// A catalogue that walks system table n on a handle of its own (the
// definition's id) while the core's metadata fetch delivers its rows.
// open_catalogue_scan makes n the iterator's table with the row routine and
// close hook, opens it in the ISAM mode and clears its record: 0 or the
// posted failure.
int32_t open_catalogue_scan(RDIIterator* iterator, int32_t n, int32_t (*fetch)(RDIIterator*),
                            int32_t (*close)(RDIIterator*), int32_t mode = 0 /* read */);
// Starts the scan on ISAM key `key` at the first row at or after the
// record: 0; `none` with the catalogue ended when no row is there; or the
// posted failure.
int32_t start_catalogue_scan(RDIIterator* iterator, int32_t n, int32_t key, int32_t none);
// The next row into the record: 0, 2 at the end, or the posted failure.
int32_t next_catalogue_row(RDIIterator* iterator, int32_t n);
// Closes the scan's handle: 0.
int32_t close_catalogue_scan(RDIIterator* iterator, int32_t n);

// Starts system table n's open file on ISAM key `key` from the record
// buffer's values with the start mode: 0, 1 when no row is there (110,
// 111), or the code of the posted ISAM failure.
int32_t start_key(RDIHandle* handle, int32_t n, int32_t key, int32_t mode);

// Opens the table system table read-write and reads the table's row by
// its key with a record lock: 0 (the row is current and locked), or the
// code of the posted ISAM failure (a missing row included).
int32_t lock_table_row(RDIHandle* handle, const TableNames& names);
// Rewrites the current (locked) table row from the buffer and releases it:
// 0 or the posted failure's code.
int32_t rewrite_table_row(RDIHandle* handle);
// Releases the table row's lock.
void release_table_row(RDIHandle* handle);

// Reads the table's rows of system table n (open read-write) in key-1 order,
// each with a record lock, and hands each to change with the file's handle:
// change may rewrite the current row and answers 0 or a posted code. Each
// row's lock is released after it. 0 at the table's last row, or the first
// failure's posted code.
int32_t change_table_rows(RDIHandle* handle, int32_t n, const TableNames& names,
                          const std::function<int32_t(int32_t file)>& change);

}  // namespace tw::schema

#endif
