// The driver's one layer over the second ISAM build: every ISAM call of the
// driver goes through these wrappers, which add the retry of locked reads,
// the permissions of newly built files and the row-id convention, plus the
// helpers that open a table's files and build them from its table record.
//
// Unless stated, a wrapper answers what the ISAM call answers: a file handle
// or 0 on success, -1 on failure with the file's ISAM error number set. The
// wrappers post nothing; callers turn -1 into isam_error.
#ifndef TW_STORAGEDRIVER_ISAM_ACCESS_H
#define TW_STORAGEDRIVER_ISAM_ACCESS_H

#include <stddef.h>
#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Open mode 256: no file locking (the fallback of open_file).
#define RDI_OPEN_NO_LOCKING 256
// Bytes of a row id: the ISAM record number.
#define RDI_ROWID_SIZE 4

int32_t isam_open(RDIHandle* handle, const char* path, int32_t mode);
int32_t isam_close(RDIHandle* handle, int32_t file);
// Builds the pair (variable length when mode has 16: the engine's current
// record length is then the minimum). With a "umask" setting both files get
// 0666 less the umask.
int32_t isam_build(RDIHandle* handle, const char* path, int32_t record_length,
                   struct keydesc* key, int32_t mode);
// Gives both files of the pair at path the mode, less the "umask" setting
// when one is given. 0, or the errno of the first file that refused.
int32_t set_pair_mode(RDIHandle* handle, const char* path, int32_t mode);
int32_t isam_addindex(RDIHandle* handle, int32_t file, struct keydesc* key);
int32_t isam_delindex(RDIHandle* handle, int32_t file, struct keydesc* key);
// Index 0 gives the file summary (dictinfo), n >= 1 the key of index n.
int32_t isam_indexinfo(RDIHandle* handle, int32_t file, void* buffer, int32_t index);
int32_t isam_start(RDIHandle* handle, int32_t file, struct keydesc* key, int32_t length,
                   char* record, int32_t mode);
// Reads with mode; a locking read's first attempt waits until the record is
// free when lock_wait is set (the driver's lock given up between attempts),
// and a read refused with 107 is tried again up to lock_retries times,
// lock_interval milliseconds apart. The last result stands, with its ISAM
// error.
int32_t isam_read(RDIHandle* handle, int32_t file, char* record, int32_t mode);
int32_t isam_write(RDIHandle* handle, int32_t file, char* record);
int32_t isam_rewcurr(RDIHandle* handle, int32_t file, char* record);
int32_t isam_delcurr(RDIHandle* handle, int32_t file);
// Deletes record number, which another may not hold locked, without reading
// it first; a delete refused with 107 is tried again as a locked read is
// (never waiting in the engine). 112 when the number names no live record.
int32_t isam_delrec(RDIHandle* handle, int32_t file, int32_t number);
// Reads record number into record without any lock (the engine's isdata):
// a record another holds locked is read too. 111 for a deleted record, 102
// for a number past the highest one.
int32_t isam_data(RDIHandle* handle, int32_t file, char* record, int32_t number);
// Rewrites record number with record only while it still holds before
// (length bytes, the record as an isam_data read gave it): 126 when it has
// changed or gone since, 107 when another holds it locked (not retried
// here: the caller reads again), 102 for a file of variable-length records
// or a length shorter than the file's records.
int32_t isam_rewrecif(RDIHandle* handle, int32_t file, int32_t number, char* before,
                      int32_t length, char* record);
// The pause between two attempts at a record another holds locked: the
// handle's lock_interval milliseconds.
void isam_lock_pause(RDIHandle* handle);
int32_t isam_relcurr(RDIHandle* handle, int32_t file);
int32_t isam_release(RDIHandle* handle, int32_t file);
int32_t isam_erase(RDIHandle* handle, const char* path);
int32_t isam_rename(RDIHandle* handle, const char* old_path, const char* new_path);
// The platform's access(2).
int32_t isam_access(RDIHandle* handle, const char* path, int32_t mode);
// The file's ISAM error number; the engine's global one for an unknown or
// negative handle. Never NULL.
int* isam_errno(int32_t file);
// Whether the file's last call ended at the end of the file (110) or found
// no record with the value (111), as opposed to failing.
int32_t isam_not_found(int32_t file);
int32_t isam_rowidsize(void);
// Makes the 4-byte row id at rowid the file's current record number and
// the engine's global one.
void isam_setrowid(int32_t file, const void* rowid);
// Copies the file's current record number out as 4 bytes.
void isam_getrowid(int32_t file, void* rowid);

// Opens a table's file pair: mode 0 falls back to mode 256 (no locking).
// With driver flag 2 a name that is not found is tried once more in
// data_path by its last component; that name, when it opens, is written
// back into name (size bytes; a name that does not fit is not tried).
// Answers the file handle, or -1 with the first failure's error.
int32_t open_file(RDIHandle* handle, char* name, size_t size, int32_t mode);
// The identity (device, inode) of the index and data files an open handle
// holds, to tell later whether its name still names them.
typedef struct IsamPairId {
  uint64_t index_device, index_inode;
  uint64_t data_device, data_inode;
} IsamPairId;
// 1 with *id for an open handle of a pair with both files, else 0.
int32_t isam_pair_id(int32_t file, IsamPairId* id);
// 1 when path + ".idx" and path + ".dat" name the files of id now (the
// test the engine makes at open) and no link file path + ".lnk" would send
// an open elsewhere; 0 when either is gone or another file, or a link file
// is there.
int32_t isam_pair_still_named(const char* path, const IsamPairId* id);
// The descriptor through which the engine reads an open handle's index
// file (to watch its header), or -1 for a handle that is not open. The
// engine owns it: never closed or moved by the caller.
int32_t isam_index_fd(int32_t file);
// The ISAM key-part type of an SQL type.
int32_t rdi_isamtype(int32_t sql_type);
// Builds the table's file pair with its primary index and then every other
// index. Returns 0, or 3 with the ISAM error posted.
int32_t rdi_build(RDIHandle* handle, RDITable* table);
// Adds the table's newest index (number index_count) to its open file.
// Returns 0, or 3 with the ISAM error posted.
int32_t rdi_addindex(RDIHandle* handle, RDITable* table);

#ifdef __cplusplus
}
#endif

#endif
