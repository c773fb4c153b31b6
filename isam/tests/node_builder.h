// Builds index nodes for the tests the way insertion lays them out: flat
// entries of the path's width, or compressed entries each stored against the
// previous key, keyless repeats marking the entry before them.
#pragma once

#include <cstring>

#include "isam/codec.h"
#include "isam/key_compress.h"
#include "isam/layout.h"
#include "isam/node.h"
#include "isam/tests/build_test.h"

namespace tw::isam::TW_ISAM_NS::test {

struct Entry {
  Bytes key;
  int32_t serial = 0;
  int32_t pointer = 0;
};

// Appends entries while they fit (used length stays below node size - 4) and
// returns how many went in. Bytes beyond the used length are `fill`.
inline int buildNode(const Path& p, Node& node, const std::vector<Entry>& entries, int level = 0,
                     uint8_t fill = 0) {
  const int ns = static_cast<int>(node.buffer.size());
  Bytes& b = node.buffer;
  std::fill(b.begin(), b.end(), fill);
  b[ns - 3] = 0;
  b[ns - 2] = static_cast<uint8_t>(level);
  const int keylen = p.kd.k_len;
  const int sw = p.serialWidth;
  int used = index_node::kEntries;
  int count = 0;
  Bytes entry(keylen + 2 + sw + kPointerSize);
  for (const Entry& e : entries) {
    Bytes tail(sw + kPointerSize);
    if (sw > 0) stMint(tail.data(), sw, e.serial);
    st_long(e.pointer, tail.data() + sw);
    int n = 0;
    if (p.compressed()) {
      const uint8_t* prev = count > 0 ? entries[count - 1].key.data() : nullptr;
      n = isCompKey(entry.data(), prev, e.key.data(), p.kd.k_flags, keylen, tail);
    } else {
      std::memcpy(entry.data(), e.key.data(), keylen);
      n = keylen;
    }
    const int size = n + sw + kPointerSize;
    if (used + size >= ns - 4) break;
    if (p.compressed() && n == 0) b[used - kPointerSize] |= kRepeatMark;
    std::memcpy(b.data() + used, entry.data(), n);
    std::memcpy(b.data() + used + n, tail.data(), tail.size());
    used += size;
    ++count;
  }
  st_int(used, b.data());
  node.used = used;
  node.level = level;
  node.cur = 0;
  node.next = 0;
  return count;
}

}  // namespace tw::isam::TW_ISAM_NS::test
