// Custom key types above the native ones. The px7 build admits its types in
// descriptions and compares them in keys; the standard build offers them only
// to callers that compare keys themselves.
#include <cstring>
#include <string>

#include "isam/keys.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

constexpr int kQuadType = 8;
constexpr int kByteType = 10;
constexpr int kRfaType = 11;

int sign(int v) { return (v > 0) - (v < 0); }

// The leading decimal digits of a six-character date, with years 00-68
// counted after 2000.
int32_t dat6value(const uint8_t* p) {
  int32_t v = 0;
  for (int i = 0; i < 6 && p[i] >= '0' && p[i] <= '9'; ++i) v = v * 10 + (p[i] - '0');
  if (v > 0 && v < 690000) v += 1000000;
  return v;
}

}  // namespace

int quadcmp(const uint8_t* a, const uint8_t* b) {
  uint32_t alow;
  uint32_t blow;
  int32_t ahigh;
  int32_t bhigh;
  std::memcpy(&alow, a, 4);
  std::memcpy(&ahigh, a + 4, 4);
  std::memcpy(&blow, b, 4);
  std::memcpy(&bhigh, b + 4, 4);
  if (ahigh != bhigh) return ahigh < bhigh ? -1 : 1;
  if (alow != blow) return alow < blow ? -1 : 1;
  return 0;
}

int bytecmp(const uint8_t* a, const uint8_t* b) { return a[0] - b[0]; }

int rfacmp(const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 6; ++i) {
    if (a[i] != b[i]) return a[i] - b[i];
  }
  return 0;
}

int dat6cmp(const uint8_t* a, const uint8_t* b) {
  const int32_t x = dat6value(a);
  const int32_t y = dat6value(b);
  if (x != y) return x < y ? -1 : 1;
  return sign(std::memcmp(a, b, 6));
}

int collcmp(const uint8_t* a, const uint8_t* b, int length) {
  // The texts end at their NUL or at the end of the part, whichever is first.
  auto text = [length](const uint8_t* p) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, length));
    return std::string(reinterpret_cast<const char*>(p), end != nullptr ? end - p : length);
  };
  return sign(std::strcoll(text(a).c_str(), text(b).c_str()));
}

int isCustLen(int type) {
  switch (type) {
    case kQuadType: return 8;
    case kByteType: return 1;
    case kRfaType: return 6;
    default: break;
  }
  if (kTraits.collation_key_type != 0 && type == kTraits.collation_key_type) return 1;
  if (kTraits.date6_key_type != 0 && type == kTraits.date6_key_type) return 6;
  return 0;
}

int isCustCmp(const keydesc& kd, int part, const uint8_t* a, const uint8_t* b) {
  const int type = kd.k_part[part].kp_type & kKeyTypeMask;
  switch (type) {
    case kQuadType: return quadcmp(a, b);
    case kByteType: return bytecmp(a, b);
    case kRfaType: return rfacmp(a, b);
    default: break;
  }
  if (kTraits.collation_key_type != 0 && type == kTraits.collation_key_type) {
    return collcmp(a, b, kd.k_part[part].kp_leng);
  }
  if (kTraits.date6_key_type != 0 && type == kTraits.date6_key_type) return dat6cmp(a, b);
  return 0;
}

}  // namespace tw::isam::TW_ISAM_NS
