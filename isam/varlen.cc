#include "isam/varlen.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "isam/audit.h"
#include "isam/failure.h"
#include "isam/free_list.h"
#include "isam/header.h"
#include "isam/path.h"
#include "isam/record_compress.h"
#include "isam/system.h"

namespace tw::isam::TW_ISAM_NS {

void VarlenDeleter::operator()(Varlen* v) const noexcept { delete v; }

namespace {

constexpr std::size_t kSpareImages = 64;

template <class Entries>
auto entryAt(Entries& entries, int32_t n) {
  return std::lower_bound(entries.begin(), entries.end(), n,
                          [](const auto& e, int32_t number) { return e.first < number; });
}

}  // namespace

VarlenStagedNodes::iterator VarlenStagedNodes::find(int32_t n) {
  const auto at = entryAt(entries_, n);
  return at != entries_.end() && at->first == n ? at : entries_.end();
}

VarlenStagedNodes::const_iterator VarlenStagedNodes::find(int32_t n) const {
  const auto at = entryAt(entries_, n);
  return at != entries_.end() && at->first == n ? at : entries_.end();
}

VarlenStaged& VarlenStagedNodes::operator[](int32_t n) {
  // Nodes taken for a part come in rising numbers: most entries go last.
  if (entries_.empty() || entries_.back().first < n) {
    return entries_.emplace_back(n, VarlenStaged{}).second;
  }
  const auto at = entryAt(entries_, n);
  if (at != entries_.end() && at->first == n) return at->second;
  return entries_.insert(at, Entry{n, VarlenStaged{}})->second;
}

void VarlenStagedNodes::erase(int32_t n) {
  const auto at = find(n);
  if (at == entries_.end()) return;
  keep(std::move(at->second.image));
  entries_.erase(at);
}

void VarlenStagedNodes::clear() {
  for (auto& e : entries_) keep(std::move(e.second.image));
  entries_.clear();
}

std::vector<uint8_t> VarlenStagedNodes::buffer() {
  if (spare_.empty()) return {};
  std::vector<uint8_t> b = std::move(spare_.back());
  spare_.pop_back();
  return b;
}

void VarlenStagedNodes::keep(std::vector<uint8_t>&& image) {
  if (image.capacity() == 0 || spare_.size() >= kSpareImages) return;
  image.clear();
  spare_.push_back(std::move(image));
}

void VarlenNodeSet::erase(int32_t n) {
  for (auto at = nodes_.begin(); at != nodes_.end(); ++at) {
    if (*at == n) {
      *at = nodes_.back();
      nodes_.pop_back();
      return;
    }
  }
}

namespace {

constexpr int kMaxVarlenLimit = 32512;
constexpr int kBuckets = kTraits.varlen_buckets;
constexpr int kBucketBytes = kTraits.varlen_bucket_bytes;
constexpr int kLinkSize = 4;
static_assert(kBuckets <= 64 * static_cast<int>(std::tuple_size_v<decltype(Varlen::chained)>));
static_assert(kBuckets <= 64 * static_cast<int>(std::tuple_size_v<decltype(Varlen::changed)>));

void markChained(Varlen& v, int b, bool chained) {
  const uint64_t bit = uint64_t{1} << (b % 64);
  uint64_t& word = v.chained[static_cast<std::size_t>(b / 64)];
  word = chained ? word | bit : word & ~bit;
}

// The first bucket from `from` on whose chain is not empty; kBuckets for none.
int firstChained(const Varlen& v, int from) {
  for (int w = from / 64; w < static_cast<int>(v.chained.size()); ++w) {
    uint64_t bits = v.chained[static_cast<std::size_t>(w)];
    if (w == from / 64) bits &= ~uint64_t{0} << (from % 64);
    if (bits != 0) return std::min(kBuckets, w * 64 + std::countr_zero(bits));
  }
  return kBuckets;
}

// Damage the file format cannot describe (lengths and numbers out of range):
// the call fails with 105 and the event is reported.
[[noreturn]] void damaged(IsamFile& h, int where) { isFatal(&h, "isvarlen", where); }

Varlen& stateOf(IsamFile& h) {
  if (h.varlen == nullptr) isFatal(&h, "isvarlen", 1);
  return *h.varlen;
}

bool compressed(const IsamFile& h) { return (h.mode & ISM_COMPRESS) != 0; }

int32_t nodeCount(const IsamFile& h) { return h.freeLists[kIndexList - 1].count; }

// A node a pointer, continuation or chain names: past the header, given out
// already, and not given back by this call.
void requireNode(IsamFile& h, const Varlen& v, int32_t n) {
  if (n < 2 || n > nodeCount(h) || v.freed.contains(n)) damaged(h, 2);
}

// The variable part pointer in the slot buffer.
struct VarPointer {
  int stored = 0;
  PiecePlace first;
};

VarPointer pointerOf(IsamFile& h) {
  if (static_cast<int>(h.record.size()) < slot::varlenNode(h.reclength) + 3) damaged(h, 3);
  const uint8_t* s = h.record.data();
  return {ldMint(s + slot::varlenLength(h.reclength), 2),
          {ldMint(s + slot::varlenNode(h.reclength), 3), s[slot::varlenSlot(h.reclength)]}};
}

void setPointer(IsamFile& h, const VarPointer& p) {
  if (static_cast<int>(h.record.size()) < slot::varlenNode(h.reclength) + 3) damaged(h, 4);
  uint8_t* s = h.record.data();
  st_int(p.stored, s + slot::varlenLength(h.reclength));
  s[slot::varlenSlot(h.reclength)] = static_cast<uint8_t>(p.first.slot);
  stMint(s + slot::varlenNode(h.reclength), 3, p.first.node);
}

// The table lives in the header in one build and in a hash node in the
// other; templates keep each build from naming the other's accessors.
template <class View>
void headsFromHeader(Varlen& v, const View& hv) {
  if constexpr (kTraits.header_varlen_heads) {
    for (int k = 0; k < kBuckets; ++k) v.heads[k] = hv.varlenHead(k);
  }
}

template <class View>
void headsToHeader(const std::vector<int32_t>& heads, View& hv) {
  if constexpr (kTraits.header_varlen_heads) {
    for (int k = 0; k < kBuckets; ++k) hv.setVarlenHead(k, heads[k]);
  }
}

template <class View>
int32_t hashNodeOf(const View& hv) {
  if constexpr (!kTraits.header_varlen_heads) {
    return hv.hashNode();
  } else {
    return 0;
  }
}

template <class View>
void setHashNodeOf(View& hv, int32_t n) {
  if constexpr (!kTraits.header_varlen_heads) hv.setHashNode(n);
}

// Reads the table when it is stale. The hash node's number is taken from the
// header as this call loaded it, so a hash node made by another handle or
// process since the open is found rather than made a second time.
void loadTable(IsamFile& h, Varlen& v) {
  if (!v.stale) return;
  v.heads.assign(kBuckets, 0);
  const HeaderView hv(h.head);
  if constexpr (kTraits.header_varlen_heads) {
    headsFromHeader(v, hv);
  } else {
    v.hashNode = hashNodeOf(hv);
    v.hash.clear();
    if (v.hashNode != 0) {
      if (v.hashNode < 2 || v.hashNode > nodeCount(h)) damaged(h, 5);
      v.hash.assign(h.nodeSize, 0);
      isGetNode(h, v.hash, v.hashNode);
      if (ldMint(v.hash.data() + hash_node::kMagic, 2) != hash_node::kMagicValue) isFail(&h, 105);
      for (int k = 0; k < kBuckets; ++k) {
        v.heads[k] = ld_long(v.hash.data() + hash_node::kHeads + 4 * k);
      }
    }
  }
  v.onDisk = v.heads;
  v.chained = {};
  for (int k = 0; k < kBuckets; ++k) markChained(v, k, v.heads[k] != 0);
  v.tableChanged = false;
  v.changed = {};
  v.stale = false;
}

// Bucket b's chain starts at node n from now on.
void setHead(Varlen& v, int b, int32_t n) {
  v.heads[b] = n;
  markChained(v, b, n != 0);
  v.tableChanged = true;
  v.changed[static_cast<std::size_t>(b / 64)] |= uint64_t{1} << (b % 64);
}

// Calls f with every head the call changed, in rising order.
template <class F>
void forChanged(const Varlen& v, F&& f) {
  constexpr std::size_t kWords = (kBuckets + 63) / 64;
  for (std::size_t w = 0; w < kWords; ++w) {
    for (uint64_t bits = v.changed[w]; bits != 0; bits &= bits - 1) {
      f(static_cast<int>(w * 64) + std::countr_zero(bits));
    }
  }
}

// The entry's image buffer, with room for a node: one kept from an earlier
// call where there is one.
std::vector<uint8_t>& imageOf(IsamFile& h, Varlen& v, VarlenStaged& s) {
  if (s.image.capacity() < static_cast<std::size_t>(h.nodeSize)) s.image = v.staged.buffer();
  return s.image;
}

// A node taken from the index free list for this call, zeroed, with its
// entry (valid until the next node is staged).
std::pair<int32_t, VarlenStaged*> takeNode(IsamFile& h, Varlen& v) {
  const int32_t n = isGetFree(h, kIndexList);
  if (n > rem_node::kMaxNode) damaged(h, 6);
  v.freed.erase(n);
  VarlenStaged& s = v.staged[n];
  s.links.clear();
  imageOf(h, v, s).assign(h.nodeSize, 0);
  s.fresh = true;
  return {n, &s};
}

int32_t newNode(IsamFile& h, Varlen& v) { return takeNode(h, v).first; }

// The table goes out with the call: a first hash node is taken now (its
// number reaches the header image, written at the end of the call), the
// heads of the other build go into the header image.
void writeTable(IsamFile& h, Varlen& v) {
  if (!v.tableChanged) return;
  HeaderView hv(h.head);
  if constexpr (kTraits.header_varlen_heads) {
    headsToHeader(v.heads, hv);
  } else if (v.hashNode == 0) {
    v.hashNode = newNode(h, v);
    v.staged.erase(v.hashNode);
    v.hashFresh = true;
    v.hash.assign(h.nodeSize, 0);
    setHashNodeOf(hv, v.hashNode);
  }
}

void checkNode(IsamFile& h, const RemNode& r) {
  if (r.magic() != rem_node::kMagicValue) isFail(&h, 105);
  if (!r.sound(kBuckets)) damaged(h, 7);
}

void applyLinks(std::span<uint8_t> image, const VarlenStaged& s) {
  for (const auto& [offset, value] : s.links) st_long(value, image.data() + offset);
}

// Node n as the call sees it, for reading only (valid until the next view).
// The second is false when the view was read from the file.
std::pair<RemNode, bool> view(IsamFile& h, Varlen& v, int32_t n) {
  const auto staged = v.staged.find(n);
  if (staged != v.staged.end() && !staged->second.image.empty()) {
    return {RemNode(staged->second.image), true};
  }
  const std::size_t size = static_cast<std::size_t>(h.nodeSize);
  if (staged == v.staged.end() && h.stage == nullptr) {
    // A node the call has not touched, as the file holds it: in place in the
    // mapping (under the operation lock nothing else writes it).
    if (const uint8_t* m = h.maps[kKindIndex - 1].view(h.fd[kKindIndex - 1], size,
                                                      static_cast<off_t>(n - 1) * h.nodeSize)) {
      return {RemNode(std::span<uint8_t>(const_cast<uint8_t*>(m), size)), false};
    }
  }
  if (v.scratch.size() != size) v.scratch.assign(size, 0);
  isGetNode(h, v.scratch, n);
  if (staged != v.staged.end()) applyLinks(v.scratch, staged->second);
  return {RemNode(v.scratch), false};
}

// A remainder node as the call sees it, for reading only.
RemNode peek(IsamFile& h, Varlen& v, int32_t n) {
  requireNode(h, v, n);
  const auto [r, staged] = view(h, v, n);
  if (!staged) checkNode(h, r);
  return r;
}

// Node n when it may stand in the chain of bucket b: a node of the file the
// call has not given back, a sound remainder node of that bucket.
std::optional<RemNode> inBucket(IsamFile& h, Varlen& v, int32_t n, int b) {
  if (n < 2 || n > nodeCount(h) || v.freed.contains(n)) return std::nullopt;
  const RemNode r = view(h, v, n).first;
  if (r.magic() != rem_node::kMagicValue || !r.sound(kBuckets) || r.bucket() != b) {
    return std::nullopt;
  }
  return r;
}

// A remainder node the call changes: its image is staged and written at the
// end of the call.
RemNode stage(IsamFile& h, Varlen& v, int32_t n) {
  requireNode(h, v, n);
  VarlenStaged& s = v.staged[n];
  if (s.image.empty()) {
    imageOf(h, v, s).assign(h.nodeSize, 0);
    isGetNode(h, s.image, n);
    applyLinks(s.image, s);
    s.links.clear();
    checkNode(h, RemNode(s.image));
  }
  return RemNode(s.image);
}

// Sets the 4-byte chain link at offset of node n, without reading the node.
void link(IsamFile& h, Varlen& v, int32_t n, int offset, int32_t value) {
  requireNode(h, v, n);
  VarlenStaged& s = v.staged[n];
  if (!s.image.empty()) {
    st_long(value, s.image.data() + offset);
    return;
  }
  for (auto& l : s.links) {
    if (l.first == offset) {
      l.second = value;
      return;
    }
  }
  if (s.links.full()) isFatal(&h, "isvarlen", 24);
  s.links.add(offset, value);
}

// Takes node n out of the chain of bucket old, given its own next link.
// Chains forward from their heads are always sound (isVLflush, isVLjoin),
// but back links may be stale, and a node a killed writer was taking out of
// a chain (left in none, given back to no list) keeps links that look sound:
// it names n as next and n names it back, although the chain goes from its
// previous node straight to n. No look at the neighbours tells such a node
// from a real one, so only the head is taken from the table; any other node
// is looked for from the head, and a node the chain does not reach is in
// none (its free space stays unused until its pieces are removed). A chain
// that names a node of another bucket is damage (105).
void unchain(IsamFile& h, Varlen& v, int32_t n, int old, int32_t next) {
  int32_t prev = 0;
  if (v.heads[old] != n) {
    int32_t steps = 0;
    for (int32_t node = v.heads[old];; ++steps) {
      if (node == 0) return;
      if (steps > nodeCount(h)) damaged(h, 9);
      if (node == n) break;
      const auto r = inBucket(h, v, node, old);
      if (!r) damaged(h, 11);
      prev = node;
      node = r->next();
    }
  }
  if (next != 0 && !inBucket(h, v, next, old)) damaged(h, 11);
  if (next != 0) link(h, v, next, rem_node::kPrev, prev);
  if (prev != 0) {
    link(h, v, prev, rem_node::kNext, next);
  } else {
    setHead(v, old, next);
  }
}

// Moves node n into the chain of the bucket its free bytes call for.
void rechain(IsamFile& h, Varlen& v, int32_t n, RemNode& r) {
  const int b = varlenBucket(r.freeBytes());
  const int old = r.bucket();
  if (b == old) return;
  if (b >= kBuckets) damaged(h, 8);
  if (old != 0) {
    unchain(h, v, n, old, r.next());
    v.joined.erase(n);
  }
  if (b != 0) {
    const int32_t head = v.heads[b];
    if (head != 0) link(h, v, head, rem_node::kPrev, n);
    r.setPrev(0);
    r.setNext(head);
    setHead(v, b, n);
    v.joined.insert(n);
  }
  r.setBucket(b);
}

// The node a piece of n bytes is put into: the first chained node with
// room in the first non-empty bucket whose nodes all have room; 0 for none.
int32_t findSpace(IsamFile& h, Varlen& v, int n) {
  loadTable(h, v);
  const int b = firstChained(v, (n + 3) / kBucketBytes + 1);
  if (b >= kBuckets) return 0;
  int32_t steps = 0;
  for (int32_t node = v.heads[b]; node != 0;) {
    if (++steps > nodeCount(h)) damaged(h, 10);
    const RemNode r = peek(h, v, node);
    if (r.bucket() != b) damaged(h, 11);
    if (r.freeBytes() >= n + rem_node::kEntrySize && r.fits(n)) return node;
    node = r.next();
  }
  return 0;
}

void freeNode(IsamFile& h, Varlen& v, int32_t n) {
  v.staged.erase(n);
  v.freed.insert(n);
  isPutFree(h, kIndexList, n);
}

// wrVarData: stores n bytes and returns the place of the first piece in
// reading order. The last n mod 994 bytes share a node; the whole chunks
// before them are stored last first, each alone in a new node that names the
// piece after it.
PiecePlace wrVarData(IsamFile& h, Varlen& v, const uint8_t* data, int n) {
  const int tail = n % rem_node::kFullPiece;
  PiecePlace last;
  bool stored = false;
  if (tail > 0) {
    int32_t node = findSpace(h, v, tail);
    if (node == 0) node = newNode(h, v);
    RemNode r = stage(h, v, node);
    if (!r.fits(tail)) damaged(h, 12);
    last = {node, r.place({data + n - tail, static_cast<std::size_t>(tail)})};
    rechain(h, v, node, r);
    writeTable(h, v);
    stored = true;
  }
  for (int end = n - tail; end > 0; end -= rem_node::kFullPiece) {
    const auto [node, staged] = takeNode(h, v);
    RemNode r(staged->image);
    const int slot = r.place(
        {data + end - rem_node::kFullPiece, static_cast<std::size_t>(rem_node::kFullPiece)});
    if (stored) r.setContinuation(last);
    last = {node, slot};
    stored = true;
  }
  return last;
}

// A remainder node for reading only: straight from the mapping when the call
// has staged nothing (a read never writes through it; under the operation
// lock nothing else does), else as peek() gives it.
RemNode peekRead(IsamFile& h, Varlen& v, int32_t n) {
  if (h.stage == nullptr && v.staged.empty()) {
    requireNode(h, v, n);
    const std::size_t size = static_cast<std::size_t>(h.nodeSize);
    if (const uint8_t* m = h.maps[kKindIndex - 1].view(h.fd[kKindIndex - 1], size,
                                                      static_cast<off_t>(n - 1) * h.nodeSize)) {
      const RemNode r(std::span<uint8_t>(const_cast<uint8_t*>(m), size));
      checkNode(h, r);
      return r;
    }
  }
  return peek(h, v, n);
}

// The pieces from first on, handed to sink in turn; they must add up to
// length. Reads (mapped) look at the nodes in place.
template <class Sink>
void walkPieces(IsamFile& h, Varlen& v, PiecePlace first, int length, bool mapped, Sink&& sink) {
  int total = 0;
  int32_t steps = 0;
  for (PiecePlace p = first;;) {
    if (++steps > nodeCount(h)) damaged(h, 13);
    const RemNode r = mapped ? peekRead(h, v, p.node) : peek(h, v, p.node);
    if (!r.holds(p.slot)) damaged(h, 14);
    const std::span<const uint8_t> piece = r.piece(p.slot);
    if (static_cast<int>(piece.size()) > length - total) isFail(&h, 105);
    sink(piece);
    total += static_cast<int>(piece.size());
    if (!r.continues()) break;
    p = r.continuation();
  }
  if (total != length) isFail(&h, 105);
}

// rdVarData: the pieces from first on, which must add up to out's size.
void rdVarData(IsamFile& h, Varlen& v, PiecePlace first, std::span<uint8_t> out,
               bool mapped = false) {
  std::size_t at = 0;
  walkPieces(h, v, first, static_cast<int>(out.size()), mapped,
             [&](std::span<const uint8_t> piece) {
               std::memcpy(out.data() + at, piece.data(), piece.size());
               at += piece.size();
             });
}

// rmVarData: removes the pieces from first on, which must add up to length.
// A node left without pieces leaves its chain and goes to the free list.
void rmVarData(IsamFile& h, Varlen& v, PiecePlace first, int length, bool audited = true) {
  loadTable(h, v);
  int total = 0;
  int32_t steps = 0;
  for (PiecePlace p = first;;) {
    if (++steps > nodeCount(h)) damaged(h, 15);
    RemNode r = stage(h, v, p.node);
    if (!r.holds(p.slot)) damaged(h, 16);
    total += r.pieceLength(p.slot);
    if (total > length) isFail(&h, 105);
    const std::span<const uint8_t> piece = r.piece(p.slot);
    if (audited) isAudBody(h, piece.data(), piece.size());
    const bool more = r.continues();
    const PiecePlace next = r.continuation();
    if (r.livePieces() > 1) {
      r.remove(p.slot);
      rechain(h, v, p.node, r);
    } else {
      if (r.bucket() != 0) {
        r.setFreeBytes(0);
        rechain(h, v, p.node, r);
      }
      freeNode(h, v, p.node);
    }
    if (!more) break;
    p = next;
  }
  writeTable(h, v);
  if (total != length) isFail(&h, 105);
}

}  // namespace

void isVLinit(IsamFile& h) {
  if (h.maxlength >= kMaxVarlenLimit) isFail(&h, 105);
  // The layout (one-byte entry counts, the bucket table) is that of
  // 1024-byte nodes; a maximum below the fixed part leaves no room.
  if (h.nodeSize != rem_node::kSize || h.maxlength < h.reclength ||
      static_cast<int>(h.head.size()) != h.nodeSize) {
    damaged(h, 17);
  }
  h.varlen.reset(new Varlen);
  Varlen& v = *h.varlen;
  v.heads.assign(kBuckets, 0);
  v.hashNode = hashNodeOf(HeaderView(h.head));
  v.stale = true;
  h.isreclen = h.maxlength;
}

void isVLdone(IsamFile& h) { h.varlen.reset(); }

void isVLload(IsamFile& h) {
  Varlen& v = stateOf(h);
  loadTable(h, v);
}

void isVLread(IsamFile& h, uint8_t* record) {
  Varlen& v = stateOf(h);
  const VarPointer p = pointerOf(h);
  h.isreclen = h.reclength;
  if (p.stored == 0) return;
  const int room = h.maxlength - h.reclength;
  const std::span<uint8_t> out(record + h.reclength, static_cast<std::size_t>(room));
  if (compressed(h)) {
    if (p.stored > rleBound(room)) damaged(h, 18);
    rdVarData(h, v, p.first, isDbuffer(rleBound(room)).first(p.stored), true);
    const int n = isDexpand(out, p.stored);
    if (n < 0) damaged(h, 19);
    h.isreclen += n;
  } else {
    if (p.stored > room) damaged(h, 20);
    rdVarData(h, v, p.first, out.first(p.stored), true);
    h.isreclen += p.stored;
  }
}

void isVLappend(IsamFile& h, std::vector<uint8_t>& parts) {
  const VarPointer p = pointerOf(h);
  if (p.stored == 0) {
    h.isreclen = h.reclength;
    return;
  }
  if (compressed(h)) {
    // Expanded, the part's length is known only afterwards: through a
    // record-sized buffer.
    const std::size_t at = parts.size();
    parts.resize(at + static_cast<std::size_t>(h.maxlength));
    uint8_t* record = parts.data() + at;
    isVLread(h, record);
    std::memmove(record, record + h.reclength, static_cast<std::size_t>(h.isreclen - h.reclength));
    parts.resize(at + static_cast<std::size_t>(h.isreclen - h.reclength));
    return;
  }
  if (p.stored > h.maxlength - h.reclength) damaged(h, 20);
  walkPieces(h, stateOf(h), p.first, p.stored, true, [&](std::span<const uint8_t> piece) {
    parts.insert(parts.end(), piece.begin(), piece.end());
  });
  h.isreclen = h.reclength + p.stored;
}

void isVLwrite(IsamFile& h, const uint8_t* record) {
  Varlen& v = stateOf(h);
  if (h.isreclen > h.maxlength) isFail(&h, 132);
  VarPointer p;
  const int n = h.isreclen - h.reclength;
  if (n > 0) {
    const uint8_t* data = record + h.reclength;
    p.stored = n;
    if (compressed(h)) {
      p.stored = isDsquash(data, n);
      if (p.stored < 0) damaged(h, 21);
      data = isDbuffer(n).data();
    }
    isAudVLen(h, h.reclength + p.stored);
    isAudBody(h, record, static_cast<std::size_t>(h.reclength));
    isAudBody(h, data, static_cast<std::size_t>(p.stored));
    p.first = wrVarData(h, v, data, p.stored);
  } else {
    isAudVLen(h, h.reclength);
    isAudBody(h, record, static_cast<std::size_t>(h.reclength));
  }
  setPointer(h, p);
}

VarlenPointer isVLreplace(IsamFile& h, const uint8_t* record, int32_t recnum) {
  Varlen& v = stateOf(h);
  if (h.isreclen > h.maxlength) isFail(&h, 132);
  const VarPointer old = pointerOf(h);
  VarlenPointer kept;
  std::memcpy(kept.data(), h.record.data() + slot::varlenLength(h.reclength), kept.size());
  // The old record's entry carries its stored bytes, read here since they
  // are removed only later.
  isAudHead(h, kAuditBefore, recnum);
  isAudVLen(h, h.reclength + old.stored);
  isAudBody(h, h.record.data(), static_cast<std::size_t>(h.reclength));
  if (old.stored > 0) {
    std::vector<uint8_t> stored(static_cast<std::size_t>(old.stored));
    rdVarData(h, v, old.first, stored);
    isAudBody(h, stored.data(), stored.size());
  }
  isAudHead(h, kAuditAfter, recnum);
  isVLwrite(h, record);
  return kept;
}

void isVLremove(IsamFile& h, const VarlenPointer& pointer) {
  Varlen& v = stateOf(h);
  const VarPointer p{ldMint(pointer.data(), 2), {ldMint(pointer.data() + 3, 3), pointer[2]}};
  if (p.stored == 0) return;
  rmVarData(h, v, p.first, p.stored, false);
}

void isVLdel(IsamFile& h) {
  Varlen& v = stateOf(h);
  const VarPointer p = pointerOf(h);
  isAudVLen(h, h.reclength + p.stored);
  isAudBody(h, h.record.data(), static_cast<std::size_t>(h.reclength));
  if (p.stored == 0) return;
  rmVarData(h, v, p.first, p.stored);
  setPointer(h, VarPointer{});
}

namespace {

void writeLink(IsamFile& h, int32_t n, int offset, int32_t value) {
  uint8_t bytes[kLinkSize];
  st_long(value, bytes);
  is_write_changed(&h, kKindIndex, bytes, sizeof bytes,
                   static_cast<off_t>(n - 1) * h.nodeSize + offset);
}

// Whether the heads differ from the file's (only those the call changed can).
bool headsDiffer(const Varlen& v, const std::vector<int32_t>& heads) {
  bool differ = false;
  forChanged(v, [&](int k) { differ = differ || heads[k] != v.onDisk[k]; });
  return differ;
}

// The file's heads become the given ones (they differ only where the call
// changed a head).
void headsWritten(Varlen& v, const std::vector<int32_t>& heads) {
  forChanged(v, [&](int k) { v.onDisk[k] = heads[k]; });
}

// The standard build's table: the hash node with the given heads. A hash
// node the call took goes out whole. Otherwise its image holds what the file
// holds, and the heads differ from the file's only among those the call
// changed: the heads from the first to the last that differ go in one write
// (the bytes the whole node's write would change, in the one page that holds
// the node).
void writeHash(IsamFile& h, Varlen& v, const std::vector<int32_t>& heads) {
  if (v.hashNode == 0 || static_cast<int>(v.hash.size()) != h.nodeSize) {
    isFatal(&h, "isvarlen", 22);
  }
  uint8_t* const table = v.hash.data() + hash_node::kHeads;
  if (v.hashFresh || h.stage != nullptr) {
    st_int(hash_node::kMagicValue, v.hash.data() + hash_node::kMagic);
    for (int k = 0; k < kBuckets; ++k) st_long(heads[k], table + 4 * k);
    isPutNode(h, v.hash, v.hashNode);
    return;
  }
  int first = -1;
  int last = -1;
  forChanged(v, [&](int k) {
    if (heads[k] == v.onDisk[k]) return;
    if (first < 0) first = k;
    last = k;
  });
  if (first < 0) return;
  for (int k = first; k <= last; ++k) st_long(heads[k], table + 4 * k);
  const off_t at = static_cast<off_t>(v.hashNode - 1) * h.nodeSize + hash_node::kHeads + 4 * first;
  // One head is one store, also where it crosses the file's 8-byte words
  // (every other head does, and once node numbers pass 65535 a change of
  // one mostly reaches both words).
  if (first == last && is_store_four(&h, kKindIndex, table + 4 * first, at)) return;
  is_write_changed(&h, kKindIndex, table + 4 * first, static_cast<std::size_t>(4 * (last - first + 1)),
                   at);
}

// The heads without the nodes that join a chain in this call, into
// v.staying: each chain from its first node the file already holds in it. A
// chain that starts at a joined node is the chain of that node's bucket.
void headsWithoutJoined(IsamFile& h, Varlen& v) {
  v.staying = v.heads;
  const auto imageOfJoined = [&](int32_t n) {
    const auto staged = v.staged.find(n);
    if (staged == v.staged.end() || staged->second.image.empty()) isFatal(&h, "isvarlen", 23);
    return RemNode(staged->second.image);
  };
  for (const int32_t n : v.joined) {
    const int b = imageOfJoined(n).bucket();
    if (b <= 0 || b >= kBuckets) isFatal(&h, "isvarlen", 23);
    int32_t& head = v.staying[b];
    for (int32_t steps = 0; head != 0 && v.joined.contains(head); ++steps) {
      if (steps > nodeCount(h)) isFatal(&h, "isvarlen", 23);
      head = imageOfJoined(head).next();
    }
  }
}

}  // namespace

void isVLflush(IsamFile& h) {
  if (h.varlen == nullptr) return;
  Varlen& v = *h.varlen;
  // Nodes the call takes are named by nothing on disk until the writes after
  // them, so a run of them with following numbers goes in one write call,
  // which a kill can cut only between pages (whole nodes).
  std::vector<std::span<const uint8_t>>& run = v.run;
  run.clear();
  int32_t first = 0;
  const auto writeRun = [&] {
    if (run.size() == 1) isPutNode(h, run.front(), first);
    if (run.size() > 1) {
      for (const auto& node : run) {
        if (static_cast<int>(node.size()) != h.nodeSize) isFatal(&h, "isnode", 11);
      }
      is_write_joined(&h, kKindIndex, run, static_cast<off_t>(first - 1) * h.nodeSize);
    }
    run.clear();
  };
  const bool join = h.stage == nullptr;
  for (const auto& [n, s] : v.staged) {
    if (!s.fresh || s.image.empty()) continue;
    if (!run.empty() && (!join || n != first + static_cast<int32_t>(run.size()))) writeRun();
    if (run.empty()) first = n;
    run.emplace_back(s.image);
  }
  writeRun();
  // The chains without the nodes that leave them. Links to a node that
  // joins wait for isVLjoin: the first node that stays in its chain names
  // no previous node until then.
  const auto joined = [&](int32_t n) { return n != 0 && v.joined.contains(n); };
  v.joinLinks.clear();
  std::vector<uint8_t> copy;
  for (auto& [n, s] : v.staged) {
    if (s.fresh || s.image.empty() || joined(n)) continue;
    const RemNode r(s.image);
    if (r.bucket() == 0) continue;
    if (joined(r.prev())) {
      v.joinLinks.emplace_back(n, r.prev());
      copy = s.image;
      RemNode(copy).setPrev(0);
      isPutNode(h, copy, n);
    } else {
      isPutNode(h, s.image, n);
    }
  }
  for (const auto& [n, s] : v.staged) {
    if (!s.image.empty()) continue;
    for (const auto& [offset, value] : s.links) {
      if (offset == rem_node::kPrev && joined(value)) {
        v.joinLinks.emplace_back(n, value);
      } else {
        writeLink(h, n, offset, value);
      }
    }
  }
  if (v.tableChanged) {
    headsWithoutJoined(h, v);
    if (headsDiffer(v, v.staying)) {
      if constexpr (kTraits.header_varlen_heads) {
        isPatchHead(h, [&](HeaderView& hv) { headsToHeader(v.staying, hv); });
      } else {
        writeHash(h, v, v.staying);
      }
      headsWritten(v, v.staying);
    }
  }
  // Nodes now in no chain; then the free lists may take back those freed.
  for (auto& [n, s] : v.staged) {
    if (s.fresh || s.image.empty() || joined(n)) continue;
    if (RemNode(s.image).bucket() == 0) {
      isPutNode(h, s.image, n);
    }
  }
}

void isVLjoin(IsamFile& h) {
  if (h.varlen == nullptr) return;
  Varlen& v = *h.varlen;
  bool takenJoins = false;
  for (const auto& [n, s] : v.staged) {
    if (!v.joined.contains(n) || s.image.empty()) continue;
    if (s.fresh) {
      takenJoins = true;
    } else {
      isPutNode(h, s.image, n);
    }
  }
  if (v.tableChanged && headsDiffer(v, v.heads)) {
    if constexpr (!kTraits.header_varlen_heads) {
      // A node the call took is counted (and off the lists) in the header
      // before the table names it; a new hash node is named by the header
      // the caller writes next.
      if (takenJoins && !v.hashFresh) {
        const FreeList& index = h.freeLists[kIndexList - 1];
        const FreeList& data = h.freeLists[kDataList - 1];
        isPatchHead(h, [&](HeaderView& hv) {
          hv.setIndexFree(index.head);
          hv.setIndexCount(index.count);
          hv.setDataFree(data.head);
          hv.setDataCount(data.count);
        });
      }
      writeHash(h, v, v.heads);
    }
    headsWritten(v, v.heads);
  }
  for (const auto& [n, prev] : v.joinLinks) writeLink(h, n, rem_node::kPrev, prev);
  v.joinLinks.clear();
  v.staged.clear();
  v.freed.clear();
  v.joined.clear();
  v.hashFresh = false;
  v.tableChanged = false;
  v.changed = {};
}

void isVLclear(IsamFile& h) {
  if (h.varlen == nullptr) return;
  Varlen& v = *h.varlen;
  v.staged.clear();
  v.freed.clear();
  v.joined.clear();
  v.joinLinks.clear();
  v.hashFresh = false;
  v.tableChanged = false;
  v.changed = {};
  v.stale = true;
}

void isVLstale(IsamFile& h) {
  if (h.varlen != nullptr) h.varlen->stale = true;
}

}  // namespace tw::isam::TW_ISAM_NS
