// Transaction start and end. The driver's build sets no transaction hooks,
// so every change reaches the ISAM files at once: a commit has nothing left
// to do, and a rollback after changes cannot undo them and says so.
#include <stdio.h>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_lock.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/engine_callbacks.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/table_cache.h"

namespace {

constexpr int32_t kSlotEndTransaction = 14;
constexpr int32_t kSlotStartTransaction = 34;

int32_t leave(RDIHandle* h, const char* tag, int32_t slot, int32_t status) {
  if (h->log_mask & 2) {
    if (status == 0)
      rdilog(h, "%s Exit with success\n", tag);
    else
      rdilog(h, "%s Exit with status %d\n", tag, status);
  }
  if (h->log_mask != 0) rdi_endtimer(h, slot);
  return status;
}

void enter(RDIHandle* h, const char* tag, int32_t slot, void* dbc) {
  if (h->log_mask != 0) {
    rdi_starttimer(h, slot);
    ++h->call_count[slot];
  }
  if (h->log_mask & 1)
    rdilog(h, "%s Entry\n%s  hdbc = (%p)\n%s  si = (%p)\n", tag, tag, dbc, tag,
           static_cast<void*>(h));
  h->statement = dbc;
}

// The rows changed since the transaction began stay on disk: the rollback
// fails, so the application never takes them for undone.
int32_t changes_stay(RDIHandle* h) {
  char message[256];
  snprintf(message, sizeof message,
           "ROLLBACK cannot undo the %d row change(s) already written to the files: "
           "the changes stay.",
           static_cast<int>(h->changes_on_disk));
  h->changes_on_disk = 0;
  CBPostError(h, h->statement, h->info.name, 0, "25S01", message);
  return 3;
}

}  // namespace

extern "C" {

int32_t RDIStartTransaction(void* dbc, void* handle) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDIStartTransaction]";
  auto* h = static_cast<RDIHandle*>(handle);
  if (check_rdi_handle(h, tag, 0)) return 3;
  try {
    enter(h, tag, kSlotStartTransaction, dbc);
    // What was written before the transaction began is not part of it.
    h->changes_on_disk = 0;
    if (h->transactions == 1 && h->info.transaction_open_log != nullptr) {
      h->info.transaction_open_log(h);
      if (h->info.transaction_begin != nullptr) h->info.transaction_begin(h);
      h->in_transaction = 1;
    }
    return leave(h, tag, kSlotStartTransaction, 0);
  } catch (...) {
    return leave(h, tag, kSlotStartTransaction, rdierror(h, 204));
  }
}

int32_t RDIEndTransaction(void* dbc, void* handle, int32_t completion) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDIEndTransaction]";
  auto* h = static_cast<RDIHandle*>(handle);
  if (check_rdi_handle(h, tag, 0)) return 3;
  try {
    enter(h, tag, kSlotEndTransaction, dbc);
    if (h->log_mask & 1) rdilog(h, "%s  mode = (%d)\n", tag, completion);
    const RDIDriverInfo& info = h->info;
    bool undone = false;
    if (h->transactions == 1 && info.transaction_close_log != nullptr) {
      if (completion != 0 && info.transaction_rollback != nullptr) {
        info.transaction_rollback(h);
        undone = true;
      } else if (completion == 0 && info.transaction_commit != nullptr) {
        info.transaction_commit(h);
      } else if (completion == 0 && info.transaction_rollback != nullptr) {
        info.transaction_rollback(h);
      }
      info.transaction_close_log(h);
      h->in_transaction = 0;
      cacheclosefiles(h);
    }
    if (completion != 0 && !undone && h->changes_on_disk > 0)
      return leave(h, tag, kSlotEndTransaction, changes_stay(h));
    h->changes_on_disk = 0;
    return leave(h, tag, kSlotEndTransaction, 0);
  } catch (...) {
    return leave(h, tag, kSlotEndTransaction, rdierror(h, 204));
  }
}

}  // extern "C"
