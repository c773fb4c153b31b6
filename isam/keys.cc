/*
 * Tests key descriptions, builds a Path from one, cuts keys out of records and puts them back, and
 * defines the order of keys. isPathMake tests nothing itself; it fixes the lengths that the later
 * calls read from the Path. A key holds its parts end to end in description order, so the calls
 * that go part by part keep a running offset. Comparison finds the first differing byte, then lets
 * the type of the part holding it decide.
 */
#include "isam/keys.h"

#include <algorithm>
#include <cstring>

#include "isam/bytes.h"
#include "isam/failure.h"
#include "isam/key_compress.h"
#include "isam/layout.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

// Indexed by key type, CHARTYPE (0) to ZSTRTYPE (7), so the order must follow those constants.
constexpr int kNativeUnits[8] = {1, 2, 4, 8, 4, 2, 4, 1};

// The value of a native type holding the first differing byte decides; a
// value that compares neither greater nor smaller although its bytes differ
// (0.0 and -0.0, NaNs) is ordered by that byte, so the order stays total.
template <class T>
int nativeCmp(const uint8_t* a, const uint8_t* b, int byte) {
  T x;
  T y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  if (x > y) return 1;
  if (x < y) return -1;
  return a[byte] > b[byte] ? 1 : -1;
}

// rel is the offset within the part of the first differing byte; all bytes before it are equal, so
// for byte-ordered types this one byte settles the order.
int partCmp(const keydesc& kd, int part, const uint8_t* a, const uint8_t* b, int rel) {
  const int type = kd.k_part[part].kp_type & kKeyTypeMask;
  switch (type) {
    case CHARTYPE:
    case ZSTRTYPE:
      return a[rel] - b[rel];
    case INTTYPE:
    case LONGTYPE:
      // The first byte carries the sign, so it is compared signed: 0xFF against 0x01 gives -1 - 1
      // = -2 and the negative value sorts first.
      if (rel == 0) return static_cast<int8_t>(a[0]) - static_cast<int8_t>(b[0]);
      return a[rel] - b[rel];
    default:
      break;
  }
  const int unit = isKeyTypeUnit(type);
  // A type the build does not admit falls back to unsigned byte order, which also keeps the
  // division below from dividing by 0.
  if (unit == 0) return a[rel] - b[rel];
  // Rounds down to the start of the value holding the byte: in a 16-byte DOUBLETYPE part, rel 11
  // gives value 8 and byte 3, so the second double is compared.
  const int value = rel / unit * unit;
  const int byte = rel - value;
  switch (type) {
    case DOUBLETYPE: return nativeCmp<double>(a + value, b + value, byte);
    case FLOATTYPE: return nativeCmp<float>(a + value, b + value, byte);
    case MINTTYPE: return nativeCmp<int16_t>(a + value, b + value, byte);
    case MLONGTYPE: return nativeCmp<int32_t>(a + value, b + value, byte);
    default: return isCustCmp(kd, part, a + value, b + value);
  }
}

}  // namespace

int isKeyTypeUnit(int type) {
  if (type >= CHARTYPE && type <= ZSTRTYPE) return kNativeUnits[type];
  return kTraits.custom_key_types ? isCustLen(type) : 0;
}

bool isTestIndex(const IsamFile& f, const keydesc& kd) {
  if (kd.k_nparts == 0) return true;
  if (kd.k_nparts < 0 || kd.k_nparts > NPARTS) return false;
  if ((kd.k_flags & ~kKeyFlagsMask) != 0) return false;
  int total = 0;
  for (int i = 0; i < kd.k_nparts; ++i) {
    const keypart& part = kd.k_part[i];
    if (part.kp_start < 0 || part.kp_leng < 0) return false;
    // Without a positive record length there is no bound to test against. The sum is formed in
    // int, so two large int16_t fields cannot wrap.
    if (f.reclength > 0 && part.kp_start + part.kp_leng > f.reclength) return false;
    const int unit = isKeyTypeUnit(part.kp_type & kKeyTypeMask);
    if (unit == 0 || part.kp_leng % unit != 0) return false;
    total += part.kp_leng;
  }
  return total <= kTraits.max_key_length;
}

bool isTestSplit(const IsamFile& f, const keydesc& kd) {
  if (kd.k_nparts == 0) return true;
  const int width = isKeyLength(kd) + kPointerSize + ((kd.k_flags & ISK_LCOMPRESS) ? 1 : 0) +
                    ((kd.k_flags & ISK_TCOMPRESS) ? 1 : 0) +
                    ((kd.k_flags & ISK_DUPS) ? f.serialWidth : 0);
  // The leading 2 is the used-length field, and the last 4 bytes stay clear of entries. With
  // 1024-byte nodes a width of 508 passes (1018 < 1020) and 509 fails (1020 < 1020).
  return 2 + 2 * width < f.nodeSize - 4;
}

bool isTestLeading(const keydesc& kd) {
  return (kd.k_flags & ISK_LCOMPRESS) == 0 || isKeyLength(kd) <= kCompMaxCount;
}

bool isTestNewIndex(const IsamFile& f, const keydesc& kd, KeySource from) {
  return isTestIndex(f, kd) && isTestSplit(f, kd) &&
         (from == KeySource::held || isTestLeading(kd));
}

int isKeyLength(const keydesc& kd) {
  int total = 0;
  for (int i = 0; i < kd.k_nparts && i < NPARTS; ++i) total += kd.k_part[i].kp_leng;
  return total;
}

std::unique_ptr<Path> isPathMake(const IsamFile& f, const keydesc& kd) {
  auto p = std::make_unique<Path>();
  p->kd = kd;
  p->kd.k_len = static_cast<int16_t>(isKeyLength(kd));
  p->serialWidth = (kd.k_flags & ISK_DUPS) ? f.serialWidth : 0;
  p->width = p->kd.k_len + kPointerSize + ((kd.k_flags & ISK_LCOMPRESS) ? 1 : 0) +
             ((kd.k_flags & ISK_TCOMPRESS) ? 1 : 0) + p->serialWidth;
  p->startLength = p->kd.k_len;
  p->compareLength = p->kd.k_len;
  // One copy makes the key when its parts follow each other in the record
  // and none is zero-ended; their lengths must add up to the key's (parts
  // of a negative length, or more parts than a description holds, leave
  // the key to be made part by part, as ever).
  bool run = p->kd.k_nparts <= NPARTS && p->kd.k_len > 0;
  int start = -1;
  int next = 0;  // where the next part must start to follow the ones before
  for (int i = 0; run && i < p->kd.k_nparts; ++i) {
    const keypart& part = p->kd.k_part[i];
    if (part.kp_leng <= 0) continue;
    if ((part.kp_type & kKeyTypeMask) == ZSTRTYPE || part.kp_start < 0 ||
        (start >= 0 && part.kp_start != next)) {
      run = false;
    } else {
      if (start < 0) start = part.kp_start;
      next = part.kp_start + part.kp_leng;
    }
  }
  // Parts at 4 (2 bytes) and 6 (4 bytes) give start 4 and next 10; 10 - 4 equals the k_len of 6,
  // so keyRun becomes 4.
  if (run && start >= 0 && next - start == p->kd.k_len) p->keyRun = start;
  return p;
}

void isKeyMake(const Path& p, uint8_t* key, const uint8_t* record) {
  if (p.keyRun >= 0) {
    std::memcpy(key, record + p.keyRun, static_cast<std::size_t>(p.kd.k_len));
    return;
  }
  for (int i = 0; i < p.kd.k_nparts; ++i) {
    const keypart& part = p.kd.k_part[i];
    // A part of length 0 adds nothing (and the key buffer may be empty).
    if (part.kp_leng <= 0) continue;
    const uint8_t* from = record + part.kp_start;
    if ((part.kp_type & kKeyTypeMask) == ZSTRTYPE) {
      const auto* end = static_cast<const uint8_t*>(std::memchr(from, 0, part.kp_leng));
      const int n = end != nullptr ? static_cast<int>(end - from) : part.kp_leng;
      std::memcpy(key, from, n);
      // Clearing the rest keeps leftover record bytes from giving equal texts different keys: a
      // 5-byte part holding a, b, NUL, x, y becomes a, b and three NULs.
      std::memset(key + n, 0, part.kp_leng - n);
    } else {
      std::memcpy(key, from, part.kp_leng);
    }
    key += part.kp_leng;
  }
}

void isKeyLoad(const Path& p, uint8_t* record, const uint8_t* key) {
  if (key == nullptr) key = p.key.data();
  for (int i = 0; i < p.kd.k_nparts; ++i) {
    const keypart& part = p.kd.k_part[i];
    if (part.kp_leng <= 0) continue;
    std::memcpy(record + part.kp_start, key, part.kp_leng);
    key += part.kp_leng;
  }
}

int isKeyCmp(const Path& p, const uint8_t* a, const uint8_t* b) {
  const int length = p.compareLength;
  const int d = static_cast<int>(isFirstDifference(a, b, static_cast<std::size_t>(std::max(length, 0))));
  if (d == length) return 0;
  int start = 0;
  for (int i = 0; i < p.kd.k_nparts; ++i) {
    const keypart& part = p.kd.k_part[i];
    // With parts of 2 and 4 bytes, a first difference at 3 lies in the second part (start 2), so
    // partCmp gets rel 1.
    if (d < start + part.kp_leng) {
      const int r = partCmp(p.kd, i, a + start, b + start, d - start);
      return (part.kp_type & kKeyDescending) ? -r : r;
    }
    start += part.kp_leng;
  }
  // Reached when the difference lies beyond the last part, so compareLength must not exceed the
  // parts' total.
  isFatal(nullptr, "iskey", 1);
}

bool isKeyMatch(const Path& p, const uint8_t* key, const uint8_t* other) {
  if (other == nullptr) {
    if (p.current == nullptr || p.current->cur == 0) return false;
    other = p.current->currentKey();
  }
  return std::memcmp(key, other, p.compareLength) == 0;
}

bool isKeyNull(const Path& p, const uint8_t* key) {
  if ((p.kd.k_flags & ISK_NULLKEY) == 0) return false;
  for (int i = 0; i < p.kd.k_nparts; ++i) {
    const keypart& part = p.kd.k_part[i];
    // A kp_type of 0x2000 is CHARTYPE with fill byte 0x20: such a part counts as null when it is
    // all spaces.
    const uint8_t fill = static_cast<uint8_t>(part.kp_type >> 8);
    for (int j = 0; j < part.kp_leng; ++j) {
      if (key[j] != fill) return false;
    }
    key += part.kp_leng;
  }
  return true;
}

}  // namespace tw::isam::TW_ISAM_NS
