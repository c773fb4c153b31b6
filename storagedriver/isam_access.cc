// The ISAM access wrapper over the second ISAM build, its lock retries and
// the building of a table's file pair from its table record.
#include "storagedriver/isam_access.h"

#include <errno.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "isam/px7_isam.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_lock.h"
#include "storagedriver/pair_names.h"

namespace {

// Puts a thin C layer over the px7 ISAM engine, in which plain calls pass straight through and
// others gain handle checks, retries on locked records or file permissions. Calls that need an
// open file look the handle up first and set the engine's global error when it is unknown. Reads
// and deletes share one retry loop that gives up the driver's lock while it sleeps. The table
// builders turn index part records into engine keys and, unlike the wrappers, post their errors
// through isam_error.
constexpr int32_t kErrorLocked = 107;
constexpr int32_t kErrorNotOpen = 101;
constexpr int32_t kErrorBadKey = 103;
constexpr int32_t kErrorBadArgument = 102;
constexpr int32_t kBuildMode = ISM_INOUT | ISM_EXCLLOCK;
// How often a read that waits for a locked record tries again.
constexpr int32_t kLockWaitStepMs = 5;

// The engine has a name only for a handle it holds open, so a null name marks a handle that must
// not be passed on to it.
bool known(int32_t file) { return px7_isdi_name(file) != nullptr; }

// Uses select with no descriptors as a timer. The split keeps tv_usec below one million: 1500 ms
// becomes 1 second and 500000 microseconds. Zero or a negative value returns at once.
void sleep_ms(int32_t ms) {
  if (ms <= 0) return;
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  select(0, nullptr, nullptr, nullptr, &tv);
}

// Adds a table's key part to key; false when the key is full or the part
// names no column of the table.
bool add_part(struct keydesc& key, const RDITable& table, const RDIIndexPart& part) {
  // Both checks come before k_nparts is raised, so a refused part leaves the key unchanged.
  if (key.k_nparts >= NPARTS) return false;
  if (part.column_id < 1 || part.column_id > table.column_count) return false;
  // Column ids count from 1 and the array from 0, so id 3 reads columns[2].
  const RDIColumn& column = table.columns[part.column_id - 1];
  // The new part goes into the slot at the current count, so the caller must have zeroed the key
  // before its first part.
  struct keypart& kp = key.k_part[key.k_nparts++];
  kp.kp_start = static_cast<int16_t>(column.index_offset);
  kp.kp_leng = static_cast<int16_t>(column.index_length);
  kp.kp_type = static_cast<uint16_t>(part.segment_type);
  return true;
}

// Clearing the whole key sets k_nparts back to 0; otherwise the parts of the previous index would
// stay in front of the new ones.
void start_key(struct keydesc& key, const RDIIndexPart& part) {
  memset(&key, 0, sizeof key);
  key.k_flags = static_cast<uint16_t>(part.non_unique);
}

// No engine call has failed here, so the error number is set by hand and posted with -1 in place
// of a file handle.
int32_t bad_key(RDIHandle* handle, const RDITable& table) {
  px7_iserrno = kErrorBadKey;
  return isam_error(handle, -1, table.filename);
}

}  // namespace

extern "C" int32_t isam_open(RDIHandle*, const char* path, int32_t mode) {
  return px7_isopen(path, mode);
}

extern "C" int32_t isam_close(RDIHandle*, int32_t file) { return px7_isclose(file); }

extern "C" int32_t isam_build(RDIHandle* handle, const char* path, int32_t record_length,
                              struct keydesc* key, int32_t mode) {
  // For variable-length records the engine's global px7_isreclen must already hold the minimum
  // length; record_length is then the maximum.
  int32_t file = (mode & ISM_VARLEN) ? px7_isvbuild(path, px7_isreclen, record_length, key, mode)
                                     : px7_isbuild(path, record_length, key, mode);
  // Without the umask setting the files keep the mode the engine gave them. The result of
  // set_pair_mode is dropped, so a refused chmod does not fail a build that succeeded.
  if (file < 0 || handle == nullptr || !(handle->flags & RDI_FLAG_UMASK)) return file;
  set_pair_mode(handle, path, 0666);
  return file;
}

extern "C" int32_t set_pair_mode(RDIHandle* handle, const char* path, int32_t mode) {
  // The umask bits are cleared from the requested mode: 0666 with a umask of 027 gives 0640.
  mode_t permissions = static_cast<mode_t>(mode);
  if (handle != nullptr && (handle->flags & RDI_FLAG_UMASK))
    permissions &= static_cast<mode_t>(~handle->umask);
  int32_t rc = 0;
  // Building the name can throw, and an exception must not leave a function that C code may call.
  try {
    for (const char* extension : {".dat", ".idx"}) {
      std::string name = path;
      name += extension;
      if (chmod(name.c_str(), permissions) != 0) rc = errno;
    }
  } catch (...) {
    // Out of memory for a file name: the pair keeps the engine's own mode.
    rc = ENOMEM;
  }
  return rc;
}

extern "C" int32_t isam_addindex(RDIHandle*, int32_t file, struct keydesc* key) {
  return px7_isaddindex(file, key);
}

extern "C" int32_t isam_delindex(RDIHandle*, int32_t file, struct keydesc* key) {
  return px7_isdelindex(file, key);
}

extern "C" int32_t isam_indexinfo(RDIHandle*, int32_t file, void* buffer, int32_t index) {
  return px7_isindexinfo(file, buffer, index);
}

extern "C" int32_t isam_start(RDIHandle*, int32_t file, struct keydesc* key, int32_t length,
                              char* record, int32_t mode) {
  if (!known(file)) {
    px7_iserrno = kErrorNotOpen;
    return -1;
  }
  return px7_isstart(file, key, length, record, mode);
}

// A call refused with 107 (a record another holds locked) is tried again up
// to the handle's lock_retries times, lock_interval milliseconds apart; the
// last result stands.
template <class Call>
int32_t retried_while_locked(RDIHandle* handle, int32_t file, int32_t result, Call call) {
  // The caller has already made the first attempt, so lock_retries counts only the repeats: a
  // value of 3 allows up to four calls in all. A null handle carries no retry settings and gets
  // none.
  if (result == 0 || *px7_is_errno(file) != kErrorLocked || handle == nullptr) return result;
  for (int32_t attempt = 0; attempt < handle->lock_retries && result != 0; ++attempt) {
    isam_lock_pause(handle);
    result = call();
    // Any error other than 107 ends the loop, since waiting for a lock would not cure it.
    if (result != 0 && *px7_is_errno(file) != kErrorLocked) break;
  }
  return result;
}

extern "C" int32_t isam_read(RDIHandle* handle, int32_t file, char* record, int32_t mode) {
  if (!known(file)) {
    px7_iserrno = kErrorNotOpen;
    return -1;
  }
  int32_t first = px7_isread(file, record, mode);
  if ((mode & ISR_LOCK) && handle != nullptr && handle->lock_wait != 0) {
    // The first attempt waits until the record is free. The wait is made
    // here, with the driver's lock given up between attempts, not in the
    // engine: the connection holding the record may be another thread's,
    // which needs the lock to give it up.
    while (first != 0 && *px7_is_errno(file) == kErrorLocked) {
      {
        // The inner block ends the pause before the next read, so the driver's lock is held again
        // when the engine is called.
        const tw::pelago::DriverLockPause pause;
        sleep_ms(kLockWaitStepMs);
      }
      first = px7_isread(file, record, mode);
    }
  }
  // After the waiting loop above, first is either 0 or an error other than 107, so this returns it
  // unchanged. The retries therefore matter only for reads that did not wait.
  return retried_while_locked(handle, file, first, [&] { return px7_isread(file, record, mode); });
}

extern "C" int32_t isam_delrec(RDIHandle* handle, int32_t file, int32_t number) {
  if (!known(file)) {
    px7_iserrno = kErrorNotOpen;
    return -1;
  }
  // The first delete runs while the arguments are evaluated; the lambda repeats it only after a
  // 107.
  return retried_while_locked(handle, file, px7_isdelrec(file, number),
                              [&] { return px7_isdelrec(file, number); });
}

extern "C" int32_t isam_write(RDIHandle*, int32_t file, char* record) {
  return px7_iswrite(file, record);
}

extern "C" int32_t isam_rewcurr(RDIHandle*, int32_t file, char* record) {
  return px7_isrewcurr(file, record);
}

extern "C" int32_t isam_delcurr(RDIHandle*, int32_t file) { return px7_isdelcurr(file); }

extern "C" int32_t isam_data(RDIHandle*, int32_t file, char* record, int32_t number) {
  return px7_isdata(file, record, number);
}

extern "C" int32_t isam_rewrecif(RDIHandle*, int32_t file, int32_t number, char* before,
                                 int32_t length, char* record) {
  if (!known(file)) {
    px7_iserrno = kErrorNotOpen;
    return -1;
  }
  // The engine compares the file's record length of before.
  if (length < px7_isdi_datlen(file)) {
    *px7_is_errno(file) = kErrorBadArgument;
    // The number is set for the file and globally, so a caller sees 102 whichever of the two it
    // reads.
    px7_iserrno = kErrorBadArgument;
    return -1;
  }
  return px7_isrewrecif(file, number, before, record);
}

extern "C" void isam_lock_pause(RDIHandle* handle) {
  // With a lock_interval of 0 the driver's lock is still given up and taken back, only without a
  // sleep between.
  if (handle == nullptr) return;
  // The connection holding the record may be another thread's.
  const tw::pelago::DriverLockPause pause;
  sleep_ms(handle->lock_interval);
}

extern "C" int32_t isam_relcurr(RDIHandle*, int32_t file) { return px7_isrelcurr(file); }

extern "C" int32_t isam_release(RDIHandle*, int32_t file) { return px7_isrelease(file); }

extern "C" int32_t isam_erase(RDIHandle*, const char* path) { return px7_iserase(path); }

extern "C" int32_t isam_rename(RDIHandle*, const char* old_path, const char* new_path) {
  return px7_isrename(old_path, new_path);
}

extern "C" int32_t isam_access(RDIHandle*, const char* path, int32_t mode) {
  return access(path, mode);
}

extern "C" int* isam_errno(int32_t file) { return px7_is_errno(file); }

extern "C" int32_t isam_not_found(int32_t file) {
  const int e = *isam_errno(file);
  return e == 110 || e == 111;
}

extern "C" int32_t isam_rowidsize(void) { return RDI_ROWID_SIZE; }

extern "C" void isam_setrowid(int32_t file, const void* rowid) {
  // The bytes are copied rather than read through a cast pointer, so rowid needs no particular
  // alignment.
  int32_t number = 0;
  memcpy(&number, rowid, sizeof number);
  *px7_is_recnum(file) = number;
  px7_isrecnum = number;
}

extern "C" void isam_getrowid(int32_t file, void* rowid) {
  int32_t number = *px7_is_recnum(file);
  memcpy(rowid, &number, sizeof number);
}

namespace {

int32_t open_with_fallback(RDIHandle* handle, const char* name, int32_t mode) {
  // Only mode 0 falls back; a caller that asks for a specific mode gets exactly that one. The
  // second attempt follows any failure of the first, not just a locking one.
  if (mode != 0) return isam_open(handle, name, mode);
  int32_t file = isam_open(handle, name, 0);
  if (file < 0) file = isam_open(handle, name, RDI_OPEN_NO_LOCKING);
  return file;
}

int32_t open_in_data_path(RDIHandle* handle, char* name, size_t size, int32_t mode);

}  // namespace

extern "C" int32_t open_file(RDIHandle* handle, char* name, size_t size, int32_t mode) {
  if (handle == nullptr || name == nullptr) return -1;
  int32_t file = open_with_fallback(handle, name, mode);
  if (file >= 0) return file;
  // Both numbers are saved before anything else runs, because the attempt in data_path overwrites
  // them. With mode 0 they come from the no-locking attempt, the last one made.
  int first_errno = errno;
  int first_iserrno = px7_iserrno;
  if (!(handle->flags & RDI_FLAG_RETRY_DATA_PATH) || first_errno != ENOENT) return -1;
  try {
    file = open_in_data_path(handle, name, size, mode);
  } catch (...) {
    file = -1;
  }
  if (file >= 0) return file;
  errno = first_errno;
  px7_iserrno = first_iserrno;
  return -1;
}

namespace {

int32_t open_in_data_path(RDIHandle* handle, char* name, size_t size, int32_t mode) {
  // The length is bounded by the field's size, so a data_path that fills it without a terminating
  // zero is still read correctly.
  std::string second(handle->data_path, strnlen(handle->data_path, sizeof handle->data_path));
  if (!second.empty() && second.back() != '/') second += '/';
  const char* slash = strrchr(name, '/');
  second += slash != nullptr ? slash + 1 : name;
  // The strict comparison leaves room for the terminating zero. With data_path "/srv/data" and
  // name "old/orders", the result "/srv/data/orders" has 16 characters and needs a size of at
  // least 17.
  if (!second.empty() && second.size() < size) {
    int32_t file = open_with_fallback(handle, second.c_str(), mode);
    // The name is replaced only after a successful open, so after a failure the caller still has
    // the name it passed in.
    if (file >= 0) memcpy(name, second.c_str(), second.size() + 1);
    return file;
  }
  return -1;
}

}  // namespace

extern "C" int32_t isam_pair_id(int32_t file, IsamPairId* id) {
  if (id == nullptr || !known(file)) return 0;
  const int index = px7_isdi_idxfd(file);
  const int data = px7_isfi_datfd(file);
  struct stat i{};
  struct stat d{};
  // fstat works on the open descriptors, so the identity is that of the files held even if their
  // names have since been moved or removed. On failure *id is not touched.
  if (index < 0 || data < 0 || ::fstat(index, &i) != 0 || ::fstat(data, &d) != 0) return 0;
  *id = IsamPairId{i.st_dev, i.st_ino, d.st_dev, d.st_ino};
  return 1;
}

extern "C" int32_t isam_index_fd(int32_t file) { return known(file) ? px7_isdi_idxfd(file) : -1; }

extern "C" int32_t isam_pair_still_named(const char* path, const IsamPairId* id) {
  if (path == nullptr || id == nullptr) return 0;
  tw::pelago::PairName name(path);
  const char* link = name.with(".lnk");
  if (link == nullptr) return 0;
  struct stat i{};
  struct stat d{};
  // A link file would send the engine's next open elsewhere.
  if (::access(link, F_OK) == 0 || errno != ENOENT) return 0;
  // Device and inode are compared together because an inode number is unique only within its
  // device.
  return ::stat(name.with(".idx"), &i) == 0 && i.st_dev == id->index_device &&
                 i.st_ino == id->index_inode && ::stat(name.with(".dat"), &d) == 0 &&
                 d.st_dev == id->data_device && d.st_ino == id->data_inode
             ? 1
             : 0;
}

extern "C" int32_t rdi_isamtype(int32_t sql_type) {
  switch (sql_type) {
    case SQL_INTEGER:
      return LONGTYPE;
    case SQL_SMALLINT:
      return INTTYPE;
    // SQL_FLOAT is double precision in ODBC, so it belongs with SQL_DOUBLE; only SQL_REAL is the
    // single-precision type.
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return DOUBLETYPE;
    case SQL_REAL:
      return FLOATTYPE;
    default:
      return CHARTYPE;
  }
}

// Works in two passes: the primary parts form the key the file is built with, then the other parts
// are grouped into one key per index and added. A failure after the build closes the handle but
// leaves the files on disk.
extern "C" int32_t rdi_build(RDIHandle* handle, RDITable* table) {
  if (table == nullptr) return RDI_ERROR;
  struct keydesc key;
  memset(&key, 0, sizeof key);
  for (int32_t i = 0; i < table->index_part_count; ++i) {
    const RDIIndexPart& part = table->index_parts[i];
    if (part.primary == 0) continue;
    key.k_flags = static_cast<uint16_t>(part.non_unique);
    if (!add_part(key, *table, part)) return bad_key(handle, *table);
  }
  int32_t file = isam_build(handle, table->filename, table->record_length, &key, kBuildMode);
  if (file < 0) return isam_error(handle, -1, table->filename);

  bool collecting = false;
  int32_t number = 0;
  for (int32_t i = 0; i < table->index_part_count; ++i) {
    const RDIIndexPart& part = table->index_parts[i];
    if (part.primary == 1) continue;
    // A change of index number closes the previous key, so the parts of one index must be adjacent
    // in index_parts. For numbers 2, 2, 3 the key of index 2 is added on reaching 3. The
    // collecting flag keeps the first part from adding a key that was never started.
    if (!collecting || part.index_number != number) {
      if (collecting && isam_addindex(handle, file, &key) < 0) {
        // The error is posted before the close, while the handle still names the file that failed.
        isam_error(handle, file, table->filename);
        isam_close(handle, file);
        return RDI_ERROR;
      }
      start_key(key, part);
      number = part.index_number;
      collecting = true;
    }
    if (!add_part(key, *table, part)) {
      // Closing first keeps the close from overwriting the error number that bad_key sets.
      isam_close(handle, file);
      return bad_key(handle, *table);
    }
  }
  // The loop adds a key only when the next one begins, so the last key is still pending here.
  if (collecting && isam_addindex(handle, file, &key) < 0) {
    isam_error(handle, file, table->filename);
    isam_close(handle, file);
    return RDI_ERROR;
  }
  isam_close(handle, file);
  return 0;
}

extern "C" int32_t rdi_addindex(RDIHandle* handle, RDITable* table) {
  if (table == nullptr) return RDI_ERROR;
  struct keydesc key;
  memset(&key, 0, sizeof key);
  for (int32_t i = 0; i < table->index_part_count; ++i) {
    const RDIIndexPart& part = table->index_parts[i];
    // Earlier indexes already exist in the file, so only parts numbered index_count are gathered.
    // The table record must therefore already include the new index and its count.
    if (part.index_number != table->index_count) continue;
    key.k_flags = static_cast<uint16_t>(part.non_unique);
    if (!add_part(key, *table, part)) return bad_key(handle, *table);
  }
  if (isam_addindex(handle, table->id, &key) < 0)
    return isam_error(handle, table->id, table->filename);
  return 0;
}
