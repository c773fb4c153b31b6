// Layouts of the variable-length areas of the index file: remainder nodes,
// which hold the pieces of records' variable parts, and the hash node of the
// standard build, which holds the heads of the free-space chains. Pieces are
// packed upward from offset 23; a slot directory grows downward from the end.
#pragma once

#include <cstdint>
#include <span>

#include "isam/build.h"
#include "isam/codec.h"
#include "isam/layout.h"

namespace tw::isam::TW_ISAM_NS {

namespace rem_node {
inline constexpr int kSize = 1024;  // the only node size with this layout
inline constexpr int kMagic = 2;    // 2 bytes: 0x7E26
inline constexpr int kMagicValue = 0x7E26;
inline constexpr int kNext = 4;       // 4 bytes: next node in its chain
inline constexpr int kPrev = 8;       // 4 bytes: previous node, 0 at the head
inline constexpr int kFree = 12;      // 2 bytes, signed
inline constexpr int kEnd = 14;       // 2 bytes: end of the used data area
inline constexpr int kContSlot = 16;  // 1 byte
inline constexpr int kContNode = 17;  // 3 bytes
inline constexpr int kContFlag = 20;  // 1 byte: 1 = the variable part goes on
inline constexpr int kEntries = 21;   // 1 byte: slot-directory entries
inline constexpr int kBucket = 22;    // 1 byte: free-space bucket, 0 = not chained
inline constexpr int kData = 23;
inline constexpr int kEntrySize = 4;
inline constexpr int kMaxEntries = 255;        // the entry count and slot indexes are one byte
inline constexpr int32_t kMaxNode = 0xFFFFFF;  // node numbers are stored in 3 bytes

// Directory entry i: length at size - 7 - 4i, offset (0 = free) at size - 5 - 4i.
inline constexpr int entryLength(int ns, int i) { return ns - 7 - kEntrySize * i; }
inline constexpr int entryOffset(int ns, int i) { return ns - 5 - kEntrySize * i; }
// The data area ends where the directory of e entries begins.
inline constexpr int dataLimit(int ns, int e) { return ns - kMarkOffset - kEntrySize * e; }

inline constexpr int kNewFree = dataLimit(kSize, 0) - kData;  // 998
inline constexpr int kFullPiece = kNewFree - kEntrySize;      // 994: one piece fills a node
}  // namespace rem_node

namespace hash_node {
inline constexpr int kMagic = 0;  // 2 bytes: 0x7E27
inline constexpr int kMagicValue = 0x7E27;
inline constexpr int kHeads = 2;  // 4 bytes per bucket head
}  // namespace hash_node

// A place in a remainder node.
struct PiecePlace {
  int32_t node = 0;
  int slot = 0;
};

// Reads and writes the fields of a remainder node buffer.
class RemNode {
 public:
  explicit RemNode(std::span<uint8_t> node) : b_(node) {}

  int size() const { return static_cast<int>(b_.size()); }
  int magic() const { return ldMint(at(rem_node::kMagic), 2); }
  int32_t next() const { return ld_long(at(rem_node::kNext)); }
  void setNext(int32_t n) { st_long(n, at(rem_node::kNext)); }
  int32_t prev() const { return ld_long(at(rem_node::kPrev)); }
  void setPrev(int32_t n) { st_long(n, at(rem_node::kPrev)); }
  int freeBytes() const { return ld_int(at(rem_node::kFree)); }
  void setFreeBytes(int n) { st_int(n, at(rem_node::kFree)); }
  int dataEnd() const { return ldMint(at(rem_node::kEnd), 2); }
  int entries() const { return b_[rem_node::kEntries]; }
  int bucket() const { return b_[rem_node::kBucket]; }
  void setBucket(int b) { b_[rem_node::kBucket] = static_cast<uint8_t>(b); }
  bool continues() const { return b_[rem_node::kContFlag] == 1; }
  PiecePlace continuation() const {
    return {ldMint(at(rem_node::kContNode), 3), b_[rem_node::kContSlot]};
  }
  void setContinuation(PiecePlace p);
  int pieceLength(int i) const { return ldMint(at(rem_node::entryLength(size(), i)), 2); }
  int pieceOffset(int i) const { return ldMint(at(rem_node::entryOffset(size(), i)), 2); }
  std::span<const uint8_t> piece(int i) const { return b_.subspan(pieceOffset(i), pieceLength(i)); }
  // Entries holding a piece.
  int livePieces() const;

  // True when the node's fields describe a sound node of this layout: magic,
  // directory, data end and free bytes agree, and bucket below buckets.
  bool sound(int buckets) const;
  // True when entry i exists and holds a piece inside the data area.
  bool holds(int i) const;
  // True when a piece of n bytes fits (a free entry is reused, else a new one
  // costs 4 bytes).
  bool fits(int n) const;

  // toRemNode: copies the piece to the data end in the highest free entry or
  // a new one and returns its slot index. A node without entries becomes an
  // empty remainder node first. The piece must fit.
  int place(std::span<const uint8_t> piece);
  // rmRemSlot: removes the piece of entry i (which must hold one); the
  // pieces above it move down, the directory keeps its size.
  void remove(int i);

 private:
  uint8_t* at(int offset) const { return b_.data() + offset; }
  int freeEntry() const;

  std::span<uint8_t> b_;
};

// The free-space bucket of a node with the given free bytes: nodes with at
// most one bucket's width of free bytes are in none (0).
inline constexpr int varlenBucket(int free_bytes) {
  return free_bytes <= kTraits.varlen_bucket_bytes ? 0
                                                   : (free_bytes - 1) / kTraits.varlen_bucket_bytes;
}

}  // namespace tw::isam::TW_ISAM_NS
