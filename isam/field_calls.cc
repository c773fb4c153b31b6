// The public field helpers: each forwards unchanged to its codec.
#include "isam/build.h"
#include "isam/codec.h"

namespace {

// Views the caller's bytes as unsigned without copying them, so the codecs read the record in
// place and a byte such as 0xFF counts as 255, not -1.
const uint8_t* in(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
uint8_t* out(char* p) { return reinterpret_cast<uint8_t*>(p); }

}  // namespace

using namespace tw::isam;

extern "C" {

int TW_ISAM_C(ldint)(const char* p) { return ld_int(in(p)); }
void TW_ISAM_C(stint)(int value, char* p) { st_int(value, out(p)); }
long TW_ISAM_C(ldlong)(const char* p) { return ld_long(in(p)); }
// The cast keeps the low 32 bits: where long has 64, a value of 4294967297 (2^32 + 1) is stored as
// 1.
void TW_ISAM_C(stlong)(long value, char* p) { st_long(static_cast<int32_t>(value), out(p)); }
void TW_ISAM_C(stchar)(const char* text, char* p, int len) { stChar(text, out(p), len); }
void TW_ISAM_C(ldchar)(const char* p, int len, char* text) { ldChar(in(p), len, text); }
double TW_ISAM_C(ldfloat)(const char* p) { return ldFloat(in(p)); }
void TW_ISAM_C(stfloat)(double value, char* p) { stFloat(value, out(p)); }
double TW_ISAM_C(lddbl)(const char* p) { return ldDbl(in(p)); }
void TW_ISAM_C(stdbl)(double value, char* p) { stDbl(value, out(p)); }
double TW_ISAM_C(ldfltnull)(const char* p, short* nullflag) { return ldFltNull(in(p), nullflag); }
// The flag goes in by value here, whereas the load takes a pointer to it.
void TW_ISAM_C(stfltnull)(double value, char* p, short nullflag) {
  stFltNull(value, out(p), nullflag);
}
double TW_ISAM_C(lddblnull)(const char* p, short* nullflag) { return ldDblNull(in(p), nullflag); }
void TW_ISAM_C(stdblnull)(double value, char* p, short nullflag) {
  stDblNull(value, out(p), nullflag);
}

#if TW_ISAM_PX7
// The field spans 8 bytes, but the value passes through int in both directions, so callers
// exchange only what an int can hold.
int px7_ld_int64(const char* p) { return ldMint(in(p), 8); }
void px7_st_int64(int value, char* p) { stMint(out(p), 8, value); }
#endif

}  // extern "C"
