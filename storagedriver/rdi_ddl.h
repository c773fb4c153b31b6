// What the table and index DDL entry points share: the call's counting,
// timing and exit log, an ISAM file that closes itself, a temporary file
// pair beside the table's removed unless kept, and the loading of a table's definition for
// DDL. Internal to the driver core (C++ only).
#ifndef TW_STORAGEDRIVER_RDI_DDL_H
#define TW_STORAGEDRIVER_RDI_DDL_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_records.h"
#include "storagedriver/rdi_entry_points.h"
#include "tw/rdi_interface.h"

namespace tw::rdi_ddl {

// ISAM open mode of every file DDL rebuilds or erases: read-write with an
// exclusive lock.
inline constexpr int32_t kExclusive = 0x802;
// The table attribute of a table over a data file the driver must not
// rebuild or erase.
inline constexpr uint32_t kMappedFile = 2u;

// One DDL call: counts it and starts its timer (while logging), sets the
// iterator's call kind and the handle's statement; done() logs the exit
// and stops the timer.
class Call {
 public:
  Call(RDIIterator* iterator, const char* tag, int32_t slot, int32_t call_kind);
  int32_t done(int32_t status);
  RDIIterator* it() const { return it_; }
  RDIHandle* handle() const { return h_; }
  const char* tag() const { return tag_; }
  bool logging_entry() const { return (h_->log_mask & 1) != 0; }
  // "%s  sti = (%p)" and the table's three names.
  void log_table(const char* what, const RDITableInfo* table);
  // The column definitions as "%s   scd[%d]" with their named fields.
  void log_columns(const char* count_name, int32_t count, const RDIColumnDef* columns);

 private:
  RDIIterator* it_;
  RDIHandle* h_;
  const char* tag_;
  int32_t slot_;
};

// One DDL entry point around body(call): the iterator check (3 when it
// fails), the call's start, a memory failure answered 204, and the exit.
template <typename Body>
int32_t run_call(void* iterator, const char* tag, int32_t slot, int32_t call_kind, Body body) {
  auto* it = static_cast<RDIIterator*>(iterator);
  if (check_iterator_handle(it, tag)) return 3;
  Call call(it, tag, slot, call_kind);
  try {
    return call.done(body(call));
  } catch (...) {
    return call.done(rdierror(it->handle, 204));
  }
}

// An ISAM file handle that is closed when it goes out of scope.
class IsamFile {
 public:
  explicit IsamFile(RDIHandle* handle) : h_(handle) {}
  ~IsamFile();
  IsamFile(const IsamFile&) = delete;
  IsamFile& operator=(const IsamFile&) = delete;
  // Opens the pair at name (open_file: a data_path retry may rewrite the
  // copy kept in name()). 0, or 3 with the ISAM error posted.
  int32_t open(const char* name, int32_t mode);
  // Closes the file; 0, or 3 with the ISAM error posted.
  int32_t close();
  int32_t fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  const char* name() const { return name_.c_str(); }
  // The file's key count (the low 8 bits of a count with flag bits) and
  // record length. 0, or 3 with the ISAM error posted.
  int32_t summary(int32_t* key_count, int32_t* record_length);

 private:
  RDIHandle* h_;
  int32_t fd_ = -1;
  std::string name_;
};

// A temporary table name in the directory of a table's file, with the
// empty file that reserves it (made exclusively, so no other name is
// taken over); the name's data and index files and that empty file are
// removed when it goes out of scope, unless keep() was called. Being in
// the table's own directory, the pair can take the table's name by a
// rename, which another filesystem would refuse.
class TemporaryPair {
 public:
  explicit TemporaryPair(RDIHandle* handle) : h_(handle) {}
  ~TemporaryPair();
  TemporaryPair(const TemporaryPair&) = delete;
  TemporaryPair& operator=(const TemporaryPair&) = delete;
  // Reserves a name beside the table file at path (its directory, or the
  // working directory for a bare name). 0, or 3 with the error posted.
  int32_t make(const char* beside);
  const char* name() const { return name_.c_str(); }
  // The pair is no longer ours to remove (only the reserving file goes).
  void keep() { keep_ = true; }

 private:
  RDIHandle* h_;
  std::string name_;
  bool keep_ = false;
};

// "catalog.schema.table", each empty part and its dot left out.
std::string table_name(const RDITableInfo* table);

// Gives the iterator the table's definition without an open file
// (rdi_openfile with how 0). 0, or 3 with the error posted: 215 when the
// dictionary has no such table.
int32_t load_definition(RDIIterator* iterator, const RDITableInfo* table);

// Whether the connection's user may change the iterator's loaded table:
// the schema owner and the table's creator may, while rights are in force
// (security level 1 and above). 0, or 3 with 207 naming the operation
// (or the dictionary's failure) posted and the table given back to the
// cache.
int32_t may_change_table(RDIIterator* iterator, const char* operation);

// Posts 700 for an operation the schema manager does not offer; 3.
int32_t not_available(RDIHandle* handle, const char* operation);

// Whether the ISAM pair at path exists (its data or its index file).
bool pair_exists(const char* path);

}  // namespace tw::rdi_ddl

#endif
