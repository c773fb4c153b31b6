/*
 * Edits a remainder node in its buffer: pieces are packed upward without gaps, while the directory
 * grows down towards them. A caller asks fits before place, and holds before it trusts a slot
 * index read from a file. Both place and remove keep the data end, free bytes and directory in
 * step, but leave the bucket and chain links alone.
 */
#include "isam/varlen_node.h"

#include <cstring>

namespace tw::isam::TW_ISAM_NS {

void RemNode::setContinuation(PiecePlace p) {
  b_[rem_node::kContSlot] = static_cast<uint8_t>(p.slot);
  stMint(at(rem_node::kContNode), 3, p.node);
  b_[rem_node::kContFlag] = 1;
}

int RemNode::livePieces() const {
  int live = 0;
  for (int i = 0; i < entries(); ++i) live += pieceOffset(i) != 0 ? 1 : 0;
  return live;
}

// Free bytes must match exactly: one 100-byte piece in a 1024-byte node gives limit 1017, end 123
// and 894 free.
bool RemNode::sound(int buckets) const {
  const int e = entries();
  const int limit = rem_node::dataLimit(size(), e);
  const int end = dataEnd();
  return magic() == rem_node::kMagicValue && limit >= rem_node::kData && end >= rem_node::kData &&
         end <= limit && freeBytes() == limit - end && bucket() < buckets;
}

// A free entry has offset 0, so the lower bound rejects it too.
bool RemNode::holds(int i) const {
  if (i < 0 || i >= entries()) return false;
  const int offset = pieceOffset(i);
  return offset >= rem_node::kData && offset + pieceLength(i) <= dataEnd();
}

int RemNode::freeEntry() const {
  for (int i = entries() - 1; i >= 0; --i) {
    if (pieceOffset(i) == 0) return i;
  }
  return -1;
}

bool RemNode::fits(int n) const {
  // The free-byte field is not set up yet, so the room is computed: at most 994 bytes beside the
  // new entry.
  if (entries() == 0) {
    return n + rem_node::kEntrySize <= rem_node::dataLimit(size(), 0) - rem_node::kData;
  }
  if (freeEntry() >= 0) return n <= freeBytes();
  return entries() < rem_node::kMaxEntries && n + rem_node::kEntrySize <= freeBytes();
}

int RemNode::place(std::span<const uint8_t> piece) {
  if (entries() == 0) {
    st_int(rem_node::kMagicValue, at(rem_node::kMagic));
    setFreeBytes(rem_node::dataLimit(size(), 0) - rem_node::kData);
    st_int(rem_node::kData, at(rem_node::kEnd));
    b_[size() - kMarkOffset] = kMarkRemainder;
  }
  const int n = static_cast<int>(piece.size());
  const int end = dataEnd();
  std::memcpy(at(end), piece.data(), piece.size());
  int slot = freeEntry();
  if (slot < 0) {
    slot = entries();
    b_[rem_node::kEntries] = static_cast<uint8_t>(slot + 1);
    setFreeBytes(freeBytes() - rem_node::kEntrySize);
  }
  st_int(end, at(rem_node::entryOffset(size(), slot)));
  st_int(n, at(rem_node::entryLength(size(), slot)));
  setFreeBytes(freeBytes() - n);
  st_int(end + n, at(rem_node::kEnd));
  return slot;
}

void RemNode::remove(int i) {
  const int offset = pieceOffset(i);
  const int n = pieceLength(i);
  const int end = dataEnd();
  // Removing 50 bytes at 123 moves a piece at 173 down to 123. Other pieces keep their slot index,
  // which records and continuations refer to.
  std::memmove(at(offset), at(offset + n), end - (offset + n));
  st_int(0, at(rem_node::entryOffset(size(), i)));
  st_int(0, at(rem_node::entryLength(size(), i)));
  for (int j = 0; j < entries(); ++j) {
    const int o = pieceOffset(j);
    if (o > offset) st_int(o - n, at(rem_node::entryOffset(size(), j)));
  }
  setFreeBytes(freeBytes() + n);
  st_int(end - n, at(rem_node::kEnd));
}

}  // namespace tw::isam::TW_ISAM_NS
