// Byte layouts of the index and data files. Every multi-byte integer goes
// through the big-endian codecs; nothing here is a struct copied to disk.
//
// Index file: nodes of the node size, node n at (n - 1) * node size; node 1
// is the header. The last bytes of a node mark its kind. Data file: slots of
// the slot length, record r at (r - 1) * slot length.
#pragma once

#include <cstdint>
#include <span>

#include "isam/build.h"
#include "isam/codec.h"

namespace tw::isam::TW_ISAM_NS {

// Marks at node size - 3 and node size - 2
inline constexpr uint8_t kMarkKdsc[2] = {0xFF, 0x7E};
inline constexpr uint8_t kMarkFree[2] = {0xFF, 0x7F};
inline constexpr uint8_t kMarkAudit = 0x7D;       // at node size - 2 only
inline constexpr uint8_t kMarkRemainder = 0x7C;   // at node size - 3 only
inline constexpr int kMarkOffset = 3;             // first mark at node size - 3

// Header node (node 1)
namespace header {
inline constexpr uint8_t kLeadingBytes[6] = {0xFE, 0x53, 0x02, 0x02, 0x04, 0x04};
inline constexpr int kNodeSizeMinus1 = 6;   // 2 bytes
inline constexpr int kKdscCount = 8;        // 2 bytes
inline constexpr int kByte10 = 10;          // 0x07
inline constexpr uint8_t kByte10Value = 0x07;
inline constexpr int kSerialWidth = 11;     // signed byte
inline constexpr int kRecordLength = 13;    // 2 bytes
inline constexpr int kFirstKdsc = 15;       // 4 bytes
inline constexpr int kDataFree = 25;        // 4 bytes: head of the data free list
inline constexpr int kIndexFree = 29;       // 4 bytes: head of the index-node free list
inline constexpr int kDataCount = 33;       // 4 bytes: highest record number given out
inline constexpr int kIndexCount = 37;      // 4 bytes: highest node number given out
inline constexpr int kChanges = 41;         // 4 bytes: change counter
inline constexpr int kUniqueId = 45;        // 4 bytes
inline constexpr int kAuditNode = 49;       // 4 bytes, standard build only
inline constexpr int kByte54 = 54;          // 0x08
inline constexpr uint8_t kByte54Value = 0x08;
inline constexpr int kMaxLength = 59;       // 2 bytes
inline constexpr int kVarlen = 61;          // standard: 4-byte hash node; px7: five 4-byte heads
inline constexpr int kVarlenHeads = 5;
inline constexpr int kUserInfoSize = 10;
inline constexpr char kTrailer[4] = {'k', 'j', 's', 'k'};

// Offsets from the end of the node
inline constexpr int userInfo(int ns) { return ns - 16; }
inline constexpr int fileFlags(int ns) { return ns - 6; }  // 2 bytes
inline constexpr int trailer(int ns) { return ns - 4; }

// File flags
inline constexpr int kFlagMasked = 0x01;
inline constexpr int kFlagPrecious = 0x02;
inline constexpr int kFlagCompressed = 0x04;
}  // namespace header

// Reads and writes the fields of a header node buffer.
class HeaderView {
 public:
  explicit HeaderView(std::span<uint8_t> node) : b_(node) {}

  int nodeSize() const { return ldMint(b_.data() + header::kNodeSizeMinus1, 2) + 1; }
  void setNodeSize(int ns) { st_int(ns - 1, at(header::kNodeSizeMinus1)); }
  int kdscCount() const { return ld_int(at(header::kKdscCount)); }
  void setKdscCount(int n) { st_int(n, at(header::kKdscCount)); }
  int serialWidth() const { return static_cast<int8_t>(b_[header::kSerialWidth]); }
  void setSerialWidth(int w) { b_[header::kSerialWidth] = static_cast<uint8_t>(w); }
  int recordLength() const { return ldMint(at(header::kRecordLength), 2); }
  void setRecordLength(int n) { st_int(n, at(header::kRecordLength)); }
  int32_t firstKdsc() const { return ld_long(at(header::kFirstKdsc)); }
  void setFirstKdsc(int32_t n) { st_long(n, at(header::kFirstKdsc)); }
  int32_t dataFree() const { return ld_long(at(header::kDataFree)); }
  void setDataFree(int32_t n) { st_long(n, at(header::kDataFree)); }
  int32_t indexFree() const { return ld_long(at(header::kIndexFree)); }
  void setIndexFree(int32_t n) { st_long(n, at(header::kIndexFree)); }
  int32_t dataCount() const { return ld_long(at(header::kDataCount)); }
  void setDataCount(int32_t n) { st_long(n, at(header::kDataCount)); }
  int32_t indexCount() const { return ld_long(at(header::kIndexCount)); }
  void setIndexCount(int32_t n) { st_long(n, at(header::kIndexCount)); }
  int32_t changes() const { return ld_long(at(header::kChanges)); }
  void setChanges(int32_t n) { st_long(n, at(header::kChanges)); }
  int32_t uniqueId() const { return ld_long(at(header::kUniqueId)); }
  void setUniqueId(int32_t n) { st_long(n, at(header::kUniqueId)); }
  int maxLength() const { return ldMint(at(header::kMaxLength), 2); }
  void setMaxLength(int n) { st_int(n, at(header::kMaxLength)); }
  int fileFlags() const { return ld_int(at(header::fileFlags(size()))); }
  void setFileFlags(int f) { st_int(f, at(header::fileFlags(size()))); }
  std::span<uint8_t> userInfo() const {
    return b_.subspan(header::userInfo(size()), header::kUserInfoSize);
  }

  // Standard build: audit node and variable-length hash node.
  template <bool B = kTraits.header_audit_node>
    requires B
  int32_t auditNode() const { return ld_long(at(header::kAuditNode)); }
  template <bool B = kTraits.header_audit_node>
    requires B
  void setAuditNode(int32_t n) { st_long(n, at(header::kAuditNode)); }
  template <bool B = !kTraits.header_varlen_heads>
    requires B
  int32_t hashNode() const { return ld_long(at(header::kVarlen)); }
  template <bool B = !kTraits.header_varlen_heads>
    requires B
  void setHashNode(int32_t n) { st_long(n, at(header::kVarlen)); }

  // px7 build: heads of the five variable-length free-space lists.
  template <bool B = kTraits.header_varlen_heads>
    requires B
  int32_t varlenHead(int k) const { return ld_long(at(header::kVarlen + 4 * k)); }
  template <bool B = kTraits.header_varlen_heads>
    requires B
  void setVarlenHead(int k, int32_t n) { st_long(n, at(header::kVarlen + 4 * k)); }

  // The constant bytes a new header carries: 0-5, 10, 54 and "kjsk".
  void writeConstants() {
    for (int i = 0; i < 6; ++i) b_[i] = header::kLeadingBytes[i];
    b_[header::kByte10] = header::kByte10Value;
    b_[header::kByte54] = header::kByte54Value;
    for (int i = 0; i < 4; ++i) b_[header::trailer(size()) + i] = header::kTrailer[i];
  }

 private:
  int size() const { return static_cast<int>(b_.size()); }
  uint8_t* at(int offset) const { return b_.data() + offset; }

  std::span<uint8_t> b_;
};

// Index node: used length (these two bytes included) at 0, entries from 2,
// mark 0 at node size - 3 and the level (signed) at node size - 2.
namespace index_node {
inline constexpr int kUsed = 0;
inline constexpr int kEntries = 2;
inline constexpr int level(int ns) { return ns - 2; }
}  // namespace index_node

// Key-description node: used length at 0 (6 = empty), next node at 2,
// entries from 6, marks 0xFF 0x7E.
namespace kdsc_node {
inline constexpr int kUsed = 0;
inline constexpr int kNext = 2;
inline constexpr int kEntries = 6;
}  // namespace kdsc_node

// Free-list node: used length at 0 (6 = empty), next node at 2, numbers of 4
// bytes from 6 (the last taken first), marks 0xFF 0x7F.
namespace free_node {
inline constexpr int kUsed = 0;
inline constexpr int kNext = 2;
inline constexpr int kNumbers = 6;
// Numbers a node holds: while used length + 4 <= node size - 4.
inline constexpr int capacity(int ns) { return (ns - 4 - kNumbers) / 4; }
}  // namespace free_node

// Key-description entry: length (2), root (4), flags / 2 (1), then 5 bytes
// per part, 6 under ISK_NULLKEY: start (2; top bit of the first part = dups),
// length (2), type (1, or 2 with the null fill byte high).
namespace kdsc_entry {
inline constexpr int kLength = 0;
inline constexpr int kRoot = 2;
inline constexpr int kFlags = 6;
inline constexpr int kParts = 7;
inline constexpr int kDupsBit = 0x8000;
inline constexpr int kNullKeyFlagBit = ISK_NULLKEY / 2;
inline constexpr int partSize(bool nullkey) { return nullkey ? 6 : 5; }
}  // namespace kdsc_entry

// The entry length a description takes.
inline int kdscEntryLength(const keydesc& kd) {
  return kdsc_entry::kParts + kd.k_nparts * kdsc_entry::partSize((kd.k_flags & ISK_NULLKEY) != 0);
}

// Writes the description as an entry (kdscEntryLength bytes) with its root.
void kdscEncode(const keydesc& kd, uint8_t* out);

// Decodes the entry into kd (at most NPARTS parts are stored) and returns the
// number of parts it describes; -1 when its length fits no whole number of
// parts or lies beyond the bytes given.
int kdscDecode(std::span<const uint8_t> entry, keydesc& kd);

// Data slot: record, state byte, 6 bytes of variable-length pointer
// (variable-length files), 4-byte index mask (ISM_MASKED) as its last bytes.
namespace slot {
inline constexpr uint8_t kLive = 0x0A;
inline constexpr uint8_t kDeleted = 0x00;
inline constexpr int kVarlenSize = 6;
inline constexpr int kMaskSize = 4;
inline constexpr int length(int reclen, bool varlen, bool masked) {
  return reclen + 1 + (varlen ? kVarlenSize : 0) + (masked ? kMaskSize : 0);
}
inline constexpr int state(int reclen) { return reclen; }
// Variable-length pointer: stored length (2), slot in the node (1), node (3).
inline constexpr int varlenLength(int reclen) { return reclen + 1; }
inline constexpr int varlenSlot(int reclen) { return reclen + 3; }
inline constexpr int varlenNode(int reclen) { return reclen + 4; }
inline constexpr int mask(int slot_length) { return slot_length - kMaskSize; }
}  // namespace slot

// Index-node entries: the pointer is the last 4 bytes; its top bit is the
// repeat mark of compressed nodes and is never part of the number.
inline constexpr int kPointerSize = 4;
inline constexpr uint8_t kRepeatMark = 0x80;
inline int32_t entryPointer(const uint8_t* p) { return ld_long(p) & 0x7FFFFFFF; }

}  // namespace tw::isam::TW_ISAM_NS
