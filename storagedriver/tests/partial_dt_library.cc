// A data-type library for the loading tests that exports DTOpen and DTClose
// but no DTLoad; it counts the calls that reach it, so a test can see that
// nothing calls into a library whose loading failed.
#include <stdint.h>

#define PARTIAL_API extern "C" __attribute__((visibility("default")))

extern "C" {
__attribute__((visibility("default"))) int32_t partial_calls = 0;
}

PARTIAL_API int32_t DTOpen(void*, void*, void**, const char*, int32_t* family, void** context) {
  ++partial_calls;
  *family = 3;
  *context = nullptr;
  return 0;
}

PARTIAL_API int32_t DTClose(void*) {
  ++partial_calls;
  return 0;
}
