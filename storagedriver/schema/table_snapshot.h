// A copy of one table's rows in the dictionary (its table row and its rows
// in the column, index and column-rights tables), taken before a DDL
// changes them so that the change can be put back when the table's files
// cannot follow it. C++ only.
#ifndef TW_STORAGEDRIVER_SCHEMA_TABLE_SNAPSHOT_H
#define TW_STORAGEDRIVER_SCHEMA_TABLE_SNAPSHOT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "storagedriver/driver_records.h"
#include "tw/rdi_interface.h"

struct SMITableSnapshot {
  struct Rows {
    int32_t table;                   // system-table number
    std::vector<std::string> records;  // whole records, in key 1 order
  };
  std::vector<Rows> tables;
  bool taken = false;
};

// Copies the table's rows. 0, or the code of the ISAM failure (posted).
int32_t smi_snapshot_take(RDIHandle* handle, const RDITableInfo* table, SMITableSnapshot* out);
// Deletes the table's rows now in those system tables and writes the copy
// back. Does nothing for a snapshot not taken. 0, or the code of the ISAM
// failure (posted).
int32_t smi_snapshot_restore(RDIHandle* handle, const RDITableInfo* table,
                             const SMITableSnapshot& snapshot);

#endif
