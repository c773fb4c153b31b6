// The pieces the table and index DDL entry points share: call bookkeeping,
// self-closing ISAM files, temporary file pairs and definition loading.
#include "storagedriver/rdi_ddl.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/rights.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/table_cache.h"

namespace tw::rdi_ddl {

// Starts the bookkeeping of one DDL call and makes the iterator's statement current. The iterator
// is dereferenced at once, so it must have been checked before. The timer and the count run only
// while logging is on.
Call::Call(RDIIterator* iterator, const char* tag, int32_t slot, int32_t call_kind)
    : it_(iterator), h_(iterator->handle), tag_(tag), slot_(slot) {
  if (h_->log_mask != 0) {
    rdi_starttimer(h_, slot_);
    ++h_->call_count[slot_];
  }
  it_->call_kind = call_kind;
  h_->statement = it_->statement;
  if (logging_entry())
    rdilog(h_, "%s Entry\n%s Arguments\n%s  si = (%p)\n", tag_, tag_, tag_,
           static_cast<void*>(it_));
}

// Logs the exit and stops the timer the constructor started. It hands the status back, so an entry
// point can end with it on its return line.
int32_t Call::done(int32_t status) {
  if (h_->log_mask & 2) {
    if (status == 0)
      rdilog(h_, "%s Exit with success\n", tag_);
    else
      rdilog(h_, "%s Exit with status %d\n", tag_, status);
  }
  if (h_->log_mask != 0) rdi_endtimer(h_, slot_);
  return status;
}

void Call::log_table(const char* what, const RDITableInfo* table) {
  if (!logging_entry()) return;
  rdilog(h_, "%s  %s = (%p)\n", tag_, what, static_cast<const void*>(table));
  // A null table is logged as a pointer only; its names are not read.
  if (table != nullptr)
    rdilog(h_, "%s  %s->catalog = (%s)\n%s  %s->schema = (%s)\n%s  %s->name = (%s)\n", tag_,
           what, table->catalog, tag_, what, table->schema, tag_, what, table->name);
}

void Call::log_columns(const char* count_name, int32_t count, const RDIColumnDef* columns) {
  if (!logging_entry()) return;
  rdilog(h_, "%s  %s = (%d)\n%s  scd = (%p)\n", tag_, count_name, count, tag_,
         static_cast<const void*>(columns));
  // With a null column array the count is still logged, but no column is read.
  for (int32_t i = 0; columns != nullptr && i < count; ++i) {
    const RDIColumnDef& d = columns[i];
    rdilog(h_,
           "%s   scd[%d]\n%s    ->column_name = (%s)\n%s    ->base_type = (%d)\n"
           "%s    ->length = (%d)\n%s    ->precision = (%d)\n%s    ->scale = (%d)\n"
           "%s    ->unique = (%d)\n%s    ->non_null = (%d)\n%s    ->auto_start = (%d)\n"
           "%s    ->auto_inc = (%d)\n",
           tag_, i, tag_, d.column_name, tag_, d.base_type, tag_, d.length, tag_, d.precision,
           tag_, d.scale, tag_, d.unique, tag_, d.non_null, tag_, d.auto_start, tag_,
           d.auto_inc);
  }
}

// Closes a file that is still open when the object goes away, such as on an early return; an error
// here is not reported.
IsamFile::~IsamFile() {
  if (fd_ >= 0) isam_close(h_, fd_);
}

int32_t IsamFile::open(const char* name, int32_t mode) {
  char path[sizeof(RDITable::filename)];
  snprintf(path, sizeof path, "%s", name);
  fd_ = open_file(h_, path, sizeof path, mode);
  // The name is taken from the buffer after the call, so later errors name the path as open_file
  // left it.
  name_ = path;
  if (fd_ < 0) return isam_error(h_, -1, name_.c_str());
  return 0;
}

int32_t IsamFile::close() {
  if (fd_ < 0) return 0;
  const int32_t fd = fd_;
  // Forgotten before the close is tried, so the destructor does not close the same descriptor
  // again, even when this close fails.
  fd_ = -1;
  if (isam_close(h_, fd) < 0) return isam_error(h_, fd, name_.c_str());
  return 0;
}

// Reads the key count and record length from the file's dictionary, which index 0 asks for. The
// length is taken as unsigned, so a stored -25536 means 40000 bytes.
int32_t IsamFile::summary(int32_t* key_count, int32_t* record_length) {
  struct dictinfo info;
  memset(&info, 0, sizeof info);
  if (isam_indexinfo(h_, fd_, &info, 0) < 0) return isam_error(h_, fd_, name_.c_str());
  int32_t keys = info.di_nkeys;
  // A negative count has its high bit set as a mark, and the number of keys is in the low byte:
  // -32765 (0x8003) gives 3.
  if (keys < 0) keys &= 0xff;
  *key_count = keys;
  *record_length = static_cast<uint16_t>(info.di_recsize);
  return 0;
}

// The bare name is removed in every case, because mkstemp created it only to reserve the name. The
// .dat and .idx files stay when keep_ is set.
TemporaryPair::~TemporaryPair() {
  if (name_.empty()) return;
  if (!keep_) {
    for (const char* extension : {".dat", ".idx"}) unlink((name_ + extension).c_str());
  }
  unlink(name_.c_str());
}

// Reserves a unique name in the directory of the given path: "/data/orders" leads to "/data/rdi"
// plus six characters. A path without a slash gives a name in the current directory.
int32_t TemporaryPair::make(const char* beside) {
  const char* slash = strrchr(beside, '/');
  std::string path(beside, slash != nullptr ? static_cast<size_t>(slash - beside) + 1 : 0);
  path += "rdiXXXXXX";
  // The pair adds its extension to the name.
  if (path.size() + 4 >= sizeof(RDITable::filename))
    return system_error(h_, ENAMETOOLONG, path.c_str());
  // mkstemp writes the chosen characters into its argument, so it needs a writable, terminated
  // copy.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return system_error(h_, errno, path.c_str());
  ::close(fd);
  // Set only on success, so after a failed make the destructor removes nothing.
  name_ = name.data();
  return 0;
}

// Joins the parts with dots and leaves out empty ones: no catalog, schema "s" and name "t" give
// "s.t".
std::string table_name(const RDITableInfo* table) {
  std::string name;
  for (const char* part : {table->catalog, table->schema}) {
    if (part[0] == '\0') continue;
    name += part;
    name += '.';
  }
  name += table->name;
  return name;
}

int32_t load_definition(RDIIterator* iterator, const RDITableInfo* table) {
  const int32_t rc = rdi_openfile(iterator, table->catalog, table->schema, table->name,
                                  RDI_OPEN_DESCRIBE_DDL, -1);
  if (rc == 0) return 0;
  // Only status 4 gets an error posted here, with the full table name; every other failure is just
  // turned into RDI_ERROR.
  if (rc == 4) rdierror(iterator->handle, 215, table_name(table).c_str());
  return RDI_ERROR;
}

// Allows the change at security level 0, to the owner, or to the table's creator. On refusal it
// has already posted any 207 and released the cached table, so the caller must not use
// iterator->table afterwards. On success the table stays loaded.
int32_t may_change_table(RDIIterator* iterator, const char* operation) {
  RDIHandle* h = iterator->handle;
  const RDITable* t = iterator->table;
  if (h->security_level < 1 || smi_is_owner(h)) return 0;
  int32_t creator = 0;
  // Without a table or a schema context the creator cannot be looked up, so creator stays 0 and
  // the change is refused.
  if (t != nullptr && h->smi != nullptr &&
      smi_tablecreator(iterator, t->catalog, t->schema, t->table, &creator) != 0) {
    cachefree(iterator);
    return RDI_ERROR;
  }
  if (creator) return 0;
  rdierror(h, 207, operation, t != nullptr ? t->table : "");
  cachefree(iterator);
  return RDI_ERROR;
}

int32_t not_available(RDIHandle* handle, const char* operation) {
  return smi_error(handle, 700, operation, handle->info.name);
}

// One half is enough: a lone .idx file already makes the name count as taken.
bool pair_exists(const char* path) {
  for (const char* extension : {".dat", ".idx"}) {
    if (access((std::string(path) + extension).c_str(), F_OK) == 0) return true;
  }
  return false;
}

}  // namespace tw::rdi_ddl
