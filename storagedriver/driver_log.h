// The driver's log file with its page headers, the per-operation call
// counters and timers summarised at close, and names for temporary table
// files.
#ifndef TW_STORAGEDRIVER_DRIVER_LOG_H
#define TW_STORAGEDRIVER_DRIVER_LOG_H

#include <stddef.h>
#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Slots of the call counters and timers.
#define RDI_SLOT_FIRST_ISAM 40
#define RDI_SLOT_FIRST_DATA 55
#define RDI_SLOT_OVERALL 57

// The name of a counter slot; NULL outside 0-57.
const char* rdi_slot_name(int32_t slot);

// Appends one line (cut to 1023 characters) to the handle's log_file, which
// is made 0600 when new. A page header opens every 64 lines. Does nothing
// without a handle or a log file, or when the file cannot be opened.
void rdilog(RDIHandle* handle, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes the call summary of every slot to the log.
void rdilog_summary(RDIHandle* handle);

// With log bit 2048, the trace of one ISAM start or read of the iterator's
// scan: its modes and either the file's row id (startkey -1) or each part of
// the table's current key with its bytes of the record in hexadecimal. A read
// that failed (status not 0) shows no key.
void rdilog_isam_start(RDIIterator* iterator);
void rdilog_isam_read(RDIIterator* iterator, int32_t status);

// Start and stop the timer of a slot; stopping adds the elapsed
// microseconds to the slot. A slot outside 0-57 is ignored.
void rdi_starttimer(RDIHandle* handle, int32_t slot);
void rdi_endtimer(RDIHandle* handle, int32_t slot);

// A new temporary table name "<dir>/rdi<pid:6><sequence:4><6 unique>" in
// "tmp_path", else "data_path" of the data source's section, else TMPDIR or
// /tmp. An empty file is made at the name (mkstemp) so no other process can
// take it; the caller removes it with the table files. Returns 0, or 3 with
// an error posted when the name does not fit size bytes or cannot be made.
int32_t rdi_tmpfilename(RDIHandle* handle, char* out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
