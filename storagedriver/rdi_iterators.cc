// Opening, resetting and closing the iterator of an engine statement; a
// closed iterator gives its table back to the open-table cache.
#include <string.h>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_lock.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/rdi_fetch.h"
#include "storagedriver/table_cache.h"

namespace {

constexpr int32_t kSlotCloseIterator = 2;
constexpr int32_t kSlotOpenIterator = 26;
constexpr int32_t kSlotResetIterator = 28;

}  // namespace

extern "C" {

void* RDIOpenIterator(void* sh, void* handle) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDIOpenIterator]";
  auto* h = static_cast<RDIHandle*>(handle);
  if (check_rdi_handle(h, tag, 1)) return nullptr;
  try {
    if (h->log_mask != 0) {
      ++h->call_count[kSlotOpenIterator];
      if (h->log_mask & 1) rdilog(h, "%s Entry\n%s  sh = (%p)\n%s  si = (%p)\n", tag, tag, sh,
                                  tag, handle);
    }
    h->statement = sh;
    RDIIterator* it = nullptr;
    if (h->spare_count > 0) {
      it = h->spare_iterators[--h->spare_count];
    } else {
      it = static_cast<RDIIterator*>(tw_mem_alloc(h->mem, sizeof(RDIIterator)));
    }
    if (it == nullptr) {
      rdierror(h, 204);
      return nullptr;
    }
    memset(it, 0, sizeof *it);
    it->mem = tw_mem_alloc_handle(h->mem);
    if (it->mem == nullptr) {
      tw_mem_free(h->mem, it);
      rdierror(h, 204);
      return nullptr;
    }
    it->read_mode = 2;
    it->test_interval = 1;
    it->statement = sh;
    it->handle = h;
    it->magic = RDI_ITERATOR_MAGIC;
    if (h->cache_count > h->cache_maxopen) cacheexpire(h, 1);
    if (h->log_mask & 2) rdilog(h, "%s Exit returning iterator (%p)\n", tag, static_cast<void*>(it));
    return it;
  } catch (...) {
    return nullptr;
  }
}

int32_t RDIResetIterator(void* iterator) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDIResetIterator]";
  auto* it = static_cast<RDIIterator*>(iterator);
  if (check_iterator_handle(it, tag)) return 3;
  RDIHandle* h = it->handle;
  if (h->log_mask != 0) ++h->call_count[kSlotResetIterator];
  it->attached = 1;
  // A catalogue's state and tables live on the iterator's memory: its close
  // hook runs before that memory goes, and nothing keeps pointing into it.
  if (it->close != nullptr) {
    it->close(it);
    // A table with its own row routines came from the open-table cache.
    if (it->cache_entry != nullptr) rdi_closefile(it);
    it->close = nullptr;
    it->fetch = nullptr;
    it->catalogue_fetch = nullptr;
    it->catalogue_state = nullptr;
    it->catalogue_value = nullptr;
    it->catalogue_mode = 0;
    it->table = nullptr;
  }
  // A start that took all it needed from the iterator itself (a join's
  // inner restart) leaves the handle empty: it is then as good as a new
  // one and is kept.
  if (it->mem == nullptr || it->mem->chain != nullptr || it->mem->first_child != nullptr) {
    tw_mem_release_handle(it->mem);
    it->mem = tw_mem_alloc_handle(h->mem);
  }
  it->read_mode = 2;
  it->test_interval = 1;
  it->restrictions = nullptr;
  it->prefix_used = 0;
  it->validrow = nullptr;
  it->terminate = nullptr;
  it->names_fixed = 0;
  it->filter_verdict = 0;
  it->stats_filter_serial = 0;
  it->keybuf = nullptr;
  it->keybuf_check = 0;
  it->scan_method = 0;
  it->start_length = 0;
  it->single_row = 0;
  it->end_of_data = 0;
  it->fast_parts = nullptr;
  it->row_test_count = 0;
  it->magic = RDI_ITERATOR_MAGIC;
  if (it->mem == nullptr) {
    rdierror(h, 204);
    return 3;
  }
  return 0;
}

int32_t RDICloseIterator(void* iterator) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDICloseIterator]";
  auto* it = static_cast<RDIIterator*>(iterator);
  if (check_iterator_handle(it, tag)) return 3;
  RDIHandle* h = it->handle;
  try {
    if (h->log_mask != 0) ++h->call_count[kSlotCloseIterator];
    if ((h->log_mask & 512) && it->table && it->read_count > 0) {
      rdilog(h, "%s isfd (%d) %s isstart calls %d qualifiers (%d)\n", tag, it->table->id,
             it->table->filename, it->start_count, it->qualifier_count);
      rdilog(h, "%s %s isread calls %d (%d)\n", tag, it->table->filename, it->read_count,
             it->table->id);
    }
    rdi_close_slots(it);
    // The table's element keeps this iterator's index choice for the next
    // statement on the table.
    if (RDICacheEntry* fc = it->cache_entry; fc != nullptr && it->table != nullptr && fc->table == it->table &&
                                             it->index_choice.table == it->table)
      fc->choice = it->index_choice;
    // A catalogue's tables are not in the cache; a table with its own row
    // routines is, and goes back to it.
    if (it->close) it->close(it);
    if (it->close == nullptr || it->cache_entry != nullptr) rdi_closefile(it);
  } catch (...) {
  }
  tw_mem_release_handle(it->mem);
  it->mem = nullptr;
  it->magic = 0;
  if (h->spare_count < RDI_SPARE_ITERATORS) {
    h->spare_iterators[h->spare_count++] = it;
  } else {
    tw_mem_free(h->mem, it);
  }
  return 0;
}

}  // extern "C"
