#include "isam/key_compress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/layout.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

uint8_t padByte(int flags) { return (flags & ISK_NULLTRAIL) ? 0x00 : 0x20; }

// The leading count as the reading rule takes it from the stored byte and the
// length of the NUL-ended string that follows the byte.
int readLeading(int8_t stored, int keylen, int string_length) {
  const int diff = keylen - string_length;
  return std::abs(diff) > kCompMaxCount ? diff : stored;
}

// True when the reading rule gives back the leading count `lead` for the
// entry whose bytes after the count byte are [trailing count][middle][tail].
// Under ISK_DCOMPRESS the pointer's first byte may still gain or lose the
// repeat mark, so when its other bits are 0 both of its states must read
// back. Without a NUL inside the entry the string runs into the bytes that
// follow; the count is then kept only when the rule cannot trigger on the
// shortest such string and the count reads back as stored.
bool leadingReadsBack(int lead, int trailing, const uint8_t* key, int keylen, int flags,
                      std::span<const uint8_t> tail) {
  const auto stored = static_cast<int8_t>(lead & 0xFF);
  int i = 0;
  if (flags & ISK_TCOMPRESS) {
    if (trailing == 0) return readLeading(stored, keylen, 0) == lead;
    ++i;
  }
  for (int k = lead; k < keylen - trailing; ++k, ++i) {
    if (key[k] == 0) return readLeading(stored, keylen, i) == lead;
  }
  const int mark_byte = static_cast<int>(tail.size()) - kPointerSize;
  const bool marks = (flags & ISK_DCOMPRESS) != 0;
  for (int k = 0; k < static_cast<int>(tail.size()); ++k, ++i) {
    const uint8_t b = tail[k];
    if (k == mark_byte && marks && (b & ~kRepeatMark) == 0) {
      if (readLeading(stored, keylen, i) != lead) return false;
      continue;
    }
    if (b == 0) return readLeading(stored, keylen, i) == lead;
  }
  return stored == lead && keylen - i <= kCompMaxCount;
}

int trailingPad(const uint8_t* key, int keylen, int lead, uint8_t pad) {
  int t = 0;
  while (t < keylen - lead && key[keylen - 1 - t] == pad) ++t;
  return std::min(t, kCompMaxCount);
}

int emit(uint8_t* out, int flags, int lead, int trailing, const uint8_t* key, int keylen) {
  int n = 0;
  if (flags & ISK_LCOMPRESS) out[n++] = static_cast<uint8_t>(lead & 0xFF);
  if (flags & ISK_TCOMPRESS) out[n++] = static_cast<uint8_t>(trailing);
  const int middle = keylen - lead - trailing;
  std::memcpy(out + n, key + lead, middle);
  return n + middle;
}

// Entries carry a few key bytes each: copies and fills of such lengths in
// pieces of fixed size stay inline, where a library call would cost more
// than the bytes.
void copyShort(uint8_t* to, const uint8_t* from, int length) {
  if (length > 32) {
    std::memcpy(to, from, static_cast<std::size_t>(length));
    return;
  }
  for (; length >= 8; length -= 8, to += 8, from += 8) std::memcpy(to, from, 8);
  if (length >= 4) {
    std::memcpy(to, from, 4);
    length -= 4;
    to += 4;
    from += 4;
  }
  for (; length > 0; --length) *to++ = *from++;
}

void fillShort(uint8_t* to, uint8_t byte, int length) {
  if (length > 32) {
    std::memset(to, byte, static_cast<std::size_t>(length));
    return;
  }
  const uint64_t word = 0x0101010101010101ULL * byte;
  for (; length >= 8; length -= 8, to += 8) std::memcpy(to, &word, 8);
  for (; length > 0; --length) *to++ = byte;
}

// The length of the NUL-ended string at from, at most limit bytes: the
// string after a leading count is mostly short (a trailing count of 0 ends
// it at once), so its first bytes are looked at here.
int stringLength(const uint8_t* from, std::size_t limit) {
  const std::size_t near = std::min<std::size_t>(limit, 16);
  for (std::size_t i = 0; i < near; ++i) {
    if (from[i] == 0) return static_cast<int>(i);
  }
  if (near == limit) return static_cast<int>(limit);
  const auto* nul = static_cast<const uint8_t*>(std::memchr(from + near, 0, limit - near));
  return nul != nullptr ? static_cast<int>(nul - from) : static_cast<int>(limit);
}

// Decodes one entry at offset of a node of `used` bytes; key (may be null)
// holds the previous entry's key and receives this one's; kept receives the
// number of its leading bytes left as they were.
[[gnu::always_inline]] inline int decodeEntry(std::span<const uint8_t> node, int used,
                                              int offset, uint8_t* key, int flags, int keylen,
                                              int serial_width, int& kept) {
  if (offset < index_node::kEntries || offset >= used ||
      used > static_cast<int>(node.size())) {
    isFatal(nullptr, "iscomp", 1);
  }
  const uint8_t* b = node.data();
  int o = offset;
  const bool repeat = (flags & ISK_DCOMPRESS) && offset >= index_node::kEntries + kPointerSize &&
                      (b[offset - kPointerSize] & kRepeatMark) != 0;
  if (!repeat) {
    int lead = 0;
    int trailing = 0;
    if (flags & ISK_LCOMPRESS) {
      const auto limit = static_cast<std::size_t>(static_cast<int>(node.size()) - (o + 1));
      lead = readLeading(static_cast<int8_t>(b[o]), keylen, stringLength(b + o + 1, limit));
      ++o;
    }
    if (flags & ISK_TCOMPRESS) trailing = static_cast<int8_t>(b[o++]);
    if (lead < 0 || trailing < 0 || lead + trailing > keylen) isFatal(nullptr, "iscomp", 2);
    const int middle = keylen - lead - trailing;
    if (o + middle + serial_width + kPointerSize > used) isFatal(nullptr, "iscomp", 3);
    if (key != nullptr) {
      copyShort(key + lead, b + o, middle);
      fillShort(key + keylen - trailing, padByte(flags), trailing);
    }
    o += middle;
    kept = lead;
  } else {
    if (o + serial_width + kPointerSize > used) isFatal(nullptr, "iscomp", 3);
    kept = keylen;
  }
  return o + serial_width + kPointerSize;
}

}  // namespace

int isCompKey(uint8_t* out, const uint8_t* prev, const uint8_t* key, int flags, int keylen,
              std::span<const uint8_t> tail) {
  if (prev != nullptr && (flags & ISK_DCOMPRESS) && std::memcmp(prev, key, keylen) == 0) return 0;
  const uint8_t pad = padByte(flags);
  const bool tc = (flags & ISK_TCOMPRESS) != 0;
  if ((flags & ISK_LCOMPRESS) == 0) {
    return emit(out, flags, 0, tc ? trailingPad(key, keylen, 0, pad) : 0, key, keylen);
  }
  int longest = 0;
  if (prev != nullptr) {
    while (longest < keylen && prev[longest] == key[longest]) ++longest;
  }
  for (int lead = longest; lead >= 0; --lead) {
    const int trailing = tc ? trailingPad(key, keylen, lead, pad) : 0;
    if (leadingReadsBack(lead, trailing, key, keylen, flags, tail)) {
      return emit(out, flags, lead, trailing, key, keylen);
    }
    if (trailing > 0 && leadingReadsBack(lead, 0, key, keylen, flags, tail)) {
      return emit(out, flags, lead, 0, key, keylen);
    }
  }
  isFail(nullptr, 103);
}

int isCompNext(Node& node, int flags, int keylen, int serialWidth, int offset, int& kept) {
  return decodeEntry({node.data(), node.buffer.size()}, node.used, offset, node.expanded.data(),
                     flags, keylen, serialWidth, kept);
}

int isCompNext(Node& node, int flags, int keylen, int serialWidth, int offset) {
  int kept = 0;
  return isCompNext(node, flags, keylen, serialWidth, offset, kept);
}

int isCompScan(std::span<const uint8_t> node, uint8_t* out, int from, int to, int flags, int keylen,
               int serialWidth) {
  const int used = ld_int(node.data() + index_node::kUsed);
  int o = from == 0 ? index_node::kEntries : from;
  do {
    int kept = 0;
    o = decodeEntry(node, used, o, out, flags, keylen, serialWidth, kept);
  } while (o < to);
  return o - from;
}

}  // namespace tw::isam::TW_ISAM_NS
