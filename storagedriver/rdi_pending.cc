// The storage-interface operations whose work this driver does not offer
// yet: each checks its handle or iterator and answers 3 with a diagnostic
// naming the operation, so the multiplexer can bind the whole table.
#include "storagedriver/driver_lock.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/schema/smi_context.h"

namespace {

int32_t unavailable(RDIHandle* h, const char* name) {
  smi_error(h, 700, name, h->info.name);
  return 3;
}

int32_t on_iterator(void* iterator, const char* name, const char* tag) {
  auto* it = static_cast<RDIIterator*>(iterator);
  if (check_iterator_handle(it, tag)) return 3;
  it->handle->statement = it->statement;
  return unavailable(it->handle, name);
}

}  // namespace

#define TW_PENDING_ITERATOR(name) on_iterator(it, #name, "[" #name "]")

extern "C" {

int32_t RDIGetTypeInfo(void* it, int32_t) {
  const tw::pelago::DriverLock driver_lock;
  return TW_PENDING_ITERATOR(RDIGetTypeInfo);
}

}  // extern "C"
