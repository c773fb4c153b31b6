// Native and store forms of floating-point values. Both are IEEE 754, least
// significant byte first, on every platform this library builds for, so the
// conversions leave the value as it is.
#include "rpc/tw_rpc.h"

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE 754 sizes");
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the store form of floating-point values is little-endian IEEE 754"
#endif

extern "C" {

void float_to_store(void*) {}
void store_to_float(void*) {}
void double_to_store(void*) {}
void store_to_double(void*) {}

}  // extern "C"
