// Where a table's ISAM files live: the file name a new table gets from its
// SQL names, and the mapping of a table onto an existing data file, both
// checked so that SQL text never reaches a file outside the data folder.
#ifndef TW_STORAGEDRIVER_SCHEMA_TABLE_FILES_H
#define TW_STORAGEDRIVER_SCHEMA_TABLE_FILES_H

#include <stddef.h>
#include <stdint.h>

#include "storagedriver/driver_records.h"
#include "tw/rdi_interface.h"

// DIRECTORY, FILENAME, ATTRIBUTES and REMARKS of a table row.
struct SMITableFile {
  char directory[257];  // ends in "/" when not empty
  char filename[257];
  int32_t attributes;   // 2 for a mapped file unless the mapping names others
  char remarks[257];
};

// The name of a new table's file pair: catalog "_" schema "_" table, an empty
// catalog or schema leaving out its part and its "_". A name holding "/" or
// "..", or one not terminated inside its field, is refused with 518. Answers
// 0, 518 or 801 (the name does not fit out).
int32_t smi_table_filename(RDIHandle* handle, const RDITableInfo* table, char* out, size_t size);

// A new table's DIRECTORY (the connection's data_path) and FILENAME.
int32_t smi_table_own_file(RDIHandle* handle, const RDITableInfo* table, SMITableFile* out);

// Splits a file mapping text ("DIRECTORY(...)", "FILENAME(...)",
// "ATTRIBUTES(...)", "REMARKS(...)", or the file's name as a whole). Only the
// schema owner may map (519); the directory and file name are relative names
// inside the connection's data_path, which DIRECTORY then starts with: an
// absolute name, a ".." part or an empty file name is refused with 518.
// Answers 0, 518, 519 or 801 (a part or the joined path too long).
int32_t smi_table_mapping(RDIHandle* handle, const char* text, SMITableFile* out);

#endif
