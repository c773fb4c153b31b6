// The data-type library's exported entry points over the core operations.
#include "datatypes/dt_library.h"

#include <new>

extern "C" {

// Puts C entry points around the core's open, load, find and close calls, handing load and find
// the lookup routine of dt_type_set and turning a C++ exception from the first three into a return
// code.
int32_t DTOpen(RDICallback callback, tw_mem_handle* memory, void** statement_slot,
               const char* driver_name, int32_t* family, DTContext** context) {
  try {
    int32_t rc = __dtopen(callback, memory, statement_slot, driver_name, family, context);
    if (rc == 0 && family) *family = dt_type_set.family;
    return rc;
  } catch (...) {
    *context = nullptr;
    return 3;
  }
}

int32_t DTLoad(DTContext* context, int32_t identifier, const char* text, RDIColumn* column) {
  try {
    return __dtload(context, identifier, text, column, dt_type_set.lookup);
  } catch (const std::bad_alloc&) {
    // Running out of memory answers with error 917 on the context; other exceptions answer a bare
    // 3.
    return dterror(context, 917);
  } catch (...) {
    return 3;
  }
}

int32_t DTFind(DTContext* context, const char* name, RDIColumn* column) {
  try {
    return __dtfind(context, name, column, dt_type_set.lookup);
  } catch (...) {
    return 3;
  }
}

int32_t DTClose(DTContext* context) { return __dtclose(context); }

}  // extern "C"
