// Variable-length records (ISM_VARLEN): a slot holds the record's fixed part
// and a 6-byte pointer (stored length, slot, node) to the rest, which lies in
// remainder nodes of the index file, run-length compressed first when the
// file has ISM_COMPRESS. Whole 994-byte chunks fill nodes of their own; the
// last piece of a part shares a node with pieces of other records, found
// through free-space chains bucketed by free bytes (standard build: 249
// buckets of 4 bytes, heads in a hash node named at header offset 61; second
// build: 5 buckets of 200 bytes, heads at header offsets 61-80).
//
// Nothing a primitive changes reaches the disk during the call: remainder
// nodes, chain links and the table are staged on the handle and written by
// isVLflush and isVLjoin, which isFreeWrite runs before and after it writes
// the free lists. A call that fails drops them (isVLclear) with its other
// staged changes, so it leaves no chain pointing at space it freed or took.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "isam/file.h"
#include "isam/varlen_node.h"

namespace tw::isam::TW_ISAM_NS {

// The chain links of a node a call sets without reading the node: the two
// 4-byte links (previous, next) at most, as offset and value, in the order
// first set.
class VarlenLinks {
 public:
  using Link = std::pair<int, int32_t>;
  Link* begin() { return links_.data(); }
  Link* end() { return links_.data() + count_; }
  const Link* begin() const { return links_.data(); }
  const Link* end() const { return links_.data() + count_; }
  bool full() const { return count_ == links_.size(); }
  void clear() { count_ = 0; }
  void add(int offset, int32_t value) { links_[count_++] = {offset, value}; }

 private:
  std::array<Link, 2> links_{};
  std::size_t count_ = 0;
};

// A remainder node changed by the call in progress.
struct VarlenStaged {
  std::vector<uint8_t> image;  // the whole node, empty when only links changed
  VarlenLinks links;           // 4-byte chain-link writes
  bool fresh = false;          // taken from the free list by this call
};

// The nodes a call stages, by number, in ascending order. A call stages a
// few nodes (a part of 32 KB takes 33), so they lie in one sorted array;
// node images of earlier calls are kept for reuse. An image keeps its bytes'
// address while other nodes are staged or dropped, until its own node is
// dropped.
class VarlenStagedNodes {
 public:
  using Entry = std::pair<int32_t, VarlenStaged>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }

  iterator find(int32_t n);
  const_iterator find(int32_t n) const;
  // The entry of node n, made empty when there is none.
  VarlenStaged& operator[](int32_t n);
  void erase(int32_t n);
  void clear();
  // A buffer for an image: one kept from earlier, else a new one.
  std::vector<uint8_t> buffer();

 private:
  void keep(std::vector<uint8_t>&& image);

  std::vector<Entry> entries_;
  std::vector<std::vector<uint8_t>> spare_;
};

// A few node numbers (what one call gives back or chains).
class VarlenNodeSet {
 public:
  bool contains(int32_t n) const {
    for (const int32_t m : nodes_) {
      if (m == n) return true;
    }
    return false;
  }
  void insert(int32_t n) {
    if (!contains(n)) nodes_.push_back(n);
  }
  void erase(int32_t n);
  void clear() { nodes_.clear(); }
  bool empty() const { return nodes_.empty(); }
  std::vector<int32_t>::const_iterator begin() const { return nodes_.begin(); }
  std::vector<int32_t>::const_iterator end() const { return nodes_.end(); }

 private:
  std::vector<int32_t> nodes_;
};

struct Varlen {
  std::vector<int32_t> heads;  // free-space table, entry 0 never used
  std::vector<uint8_t> hash;   // standard build: the hash node's image
  int32_t hashNode = 0;        // standard build: 0 = none yet
  bool stale = true;           // the table must be read again before its next use
  bool tableChanged = false;   // the table must be written at the end of the call
  // Bit k of word k / 64: the call changed head k. Every other head is as
  // the file holds it.
  std::array<uint64_t, 4> changed{};
  // Bit k of word k / 64: the chain of bucket k is not empty (heads[k] != 0).
  std::array<uint64_t, 4> chained{};
  VarlenStagedNodes staged;
  VarlenNodeSet freed;           // nodes the call gave back to the free list
  VarlenNodeSet joined;          // nodes the call put into a chain
  std::vector<int32_t> onDisk;   // the heads as the file holds them
  bool hashFresh = false;        // the hash node was taken by this call
  std::vector<std::pair<int32_t, int32_t>> joinLinks;  // back links to joined nodes: node, prev
  std::vector<uint8_t> scratch;  // a node read without being changed
  std::vector<int32_t> staying;  // the heads without the joined nodes (isVLflush)
  std::vector<std::span<const uint8_t>> run;  // taken nodes with following numbers (isVLflush)
};

// Opening a variable-length file: a maximum length of 32512 or more, or a
// node size other than 1024, fails with 105. isreclen becomes the maximum
// length and the table is read before its first use.
void isVLinit(IsamFile& h);
void isVLdone(IsamFile& h);

// Appends the variable part of the record in the slot buffer to record
// (which holds the maximum length) after its fixed part; isreclen becomes
// the whole length. A damaged part fails with 105.
void isVLread(IsamFile& h, uint8_t* record);
// The same part appended to parts (its bytes alone, copied once from the
// nodes); isreclen becomes the whole length. A damaged part fails with 105
// and leaves parts longer by what was copied before the damage.
void isVLappend(IsamFile& h, std::vector<uint8_t>& parts);

// Stores the variable part of a record of isreclen bytes and puts its
// pointer into the slot buffer; the caller writes the slot. isreclen above
// the maximum length fails with 132 before anything changes.
void isVLwrite(IsamFile& h, const uint8_t* record);

// The 6 bytes of a slot that name its variable part (stored length, first
// piece's slot index and node).
using VarlenPointer = std::array<uint8_t, 6>;

// The first half of a rewrite that leaves the old variable part in place:
// audits the old and the new record (record number recnum), stores the new
// variable part (isVLwrite) and answers where the old one lies, for
// isVLremove once the slot names the new part. Too long fails with 132
// before anything changes.
VarlenPointer isVLreplace(IsamFile& h, const uint8_t* record, int32_t recnum);

// Removes the variable part the pointer names (not audited again).
void isVLremove(IsamFile& h, const VarlenPointer& pointer);

// Removes the variable part named by the slot buffer.
void isVLdel(IsamFile& h);

// Writes the first half of what the call staged, before the free lists:
// the nodes it took (named by nothing yet), then every chain without the
// nodes that leave it (neighbours' links, 4 bytes each, and the table), the
// nodes that stay, and the nodes that left every chain. A node given back
// to the free list is then named by no chain. Does nothing for other files.
void isVLflush(IsamFile& h);

// The second half, once the free lists no longer hold the nodes the call
// took: the nodes that join a chain, then the table naming them (with the
// header's lists and counts first when it names a node the call took; the
// second build's table goes out with the header the caller writes next),
// then the back links to them. A chain therefore only ever names nodes of
// its own bucket that no list holds, wherever a killed writer stopped; the
// back links it may leave stale are confirmed before they are used.
void isVLjoin(IsamFile& h);

// Drops what a failed call staged; the table is read again before its next
// use.
void isVLclear(IsamFile& h);

// Another handle or process changed the file: read the table again.
void isVLstale(IsamFile& h);

// Brings the table up to date (reads it when stale).
void isVLload(IsamFile& h);

// The structure check (read kind): problem bits 0x40 (a node without the
// remainder magic), 0x800 (bucket 0 not empty), 0x1000 (a chained node
// outside its bucket's range), 0x2000 (a mangled chain link), 0x4000 (node
// counts disagree; only with statistics), 0x8000 (a record's pieces do not
// add up to its stored length); 8 when the call was refused or failed.
// Statistics: chained nodes and their free bytes, unchained nodes reached
// from records and theirs, all nodes reached from records and theirs.
int isCheckVarlen(IsamFile* h, int32_t* statistics);

}  // namespace tw::isam::TW_ISAM_NS
