// The structure check of variable-length files: the free-space chains, then
// the pieces of every live record.
#include <algorithm>
#include <array>
#include <vector>

#include "isam/call_interface.h"
#include "isam/failure.h"
#include "isam/file_ops.h"
#include "isam/header.h"
#include "isam/locking.h"
#include "isam/path.h"
#include "isam/system.h"
#include "isam/varlen.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

constexpr int kBuckets = kTraits.varlen_buckets;
constexpr int kBucketBytes = kTraits.varlen_bucket_bytes;

// Counters of the statistics, in their order.
enum Counter { kChained, kChainedFree, kUnchained, kUnchainedFree, kReached, kReachedFree };

// One buffer serves both walks. A RemNode is a view of node_, so what it answers holds only until
// the next isGetNode; values needed later, such as the previous node's number, are kept in locals.
class Checker {
 public:
  explicit Checker(IsamFile& h)
      : h_(h), node_(h.nodeSize), count_(h.freeLists[kIndexList - 1].count) {}

  int bits = 0;
  std::array<int32_t, 6> stats{};

  // Walks the chain of bucket b; false when it met a problem.
  bool chain(int b, int32_t head) {
    // Remembers the bits set so far, so that the finding about bucket 0 does not make a clean
    // chain answer false.
    const int before = bits;
    int32_t prev = 0;
    int32_t steps = 0;
    for (int32_t n = head; n != 0;) {
      // The step count ends a chain that loops back on itself: with 10 nodes in the file, an 11th
      // step cannot be a new node.
      if (n < 2 || n > count_ || ++steps > count_) {
        bits |= kCheckMangledLink;
        break;
      }
      isGetNode(h_, node_, n);
      const RemNode r(node_);
      if (r.magic() != rem_node::kMagicValue) {
        bits |= kCheckBadMagic;
        break;
      }
      // A wrong back link is noted but does not end the walk, as the way forward depends on next
      // alone. The head is compared with 0.
      if (r.prev() != prev) bits |= kCheckMangledLink;
      const int free = r.freeBytes();
      // Both ends of the range pass: with 4-byte buckets, bucket 3 accepts 12 to 16 free bytes,
      // though varlenBucket puts only 13 to 16 there.
      if (free < kBucketBytes * b || free > kBucketBytes * b + kBucketBytes) bits |= kCheckMisfiled;
      ++stats[kChained];
      stats[kChainedFree] += free;
      prev = n;
      n = r.next();
    }
    return bits == before;
  }

  // Follows the pieces of a record's variable part of stored bytes.
  void record(int stored, PiecePlace first) {
    int total = 0;
    int32_t steps = 0;
    for (PiecePlace p = first;;) {
      // The same bounds as in chain, but a bad number or a loop here counts as a length mismatch.
      if (p.node < 2 || p.node > count_ || ++steps > count_) {
        bits |= kCheckLengthMismatch;
        return;
      }
      isGetNode(h_, node_, p.node);
      const RemNode r(node_);
      if (r.magic() != rem_node::kMagicValue) {
        bits |= kCheckBadMagic;
        return;
      }
      // Must come before the piece's length is read: the slot index comes from the file and may
      // lie past the directory or name a free entry.
      if (!r.holds(p.slot)) {
        bits |= kCheckLengthMismatch;
        return;
      }
      total += r.pieceLength(p.slot);
      // Every node holds one piece at the start of its data area.
      if (r.pieceOffset(p.slot) == rem_node::kData) {
        ++stats[kReached];
        stats[kReachedFree] += r.freeBytes();
        if (r.bucket() == 0) {
          ++stats[kUnchained];
          stats[kUnchainedFree] += r.freeBytes();
        }
      }
      // Stops as soon as the sum exceeds the stored length; the comparison after the loop then
      // reports it.
      if (!r.continues() || total > stored) break;
      p = r.continuation();
    }
    if (total != stored) bits |= kCheckLengthMismatch;
  }

 private:
  IsamFile& h_;
  std::vector<uint8_t> node_;
  int32_t count_;
};

int check(IsamFile& h, int32_t* statistics) {
  Checker c(h);
  // Marking the table stale first makes isVLload read it again, so the heads checked are those of
  // the file.
  isVLstale(h);
  isVLload(h);
  const std::vector<int32_t> heads = h.varlen->heads;
  auto done = [&] {
    if (statistics != nullptr) std::copy(c.stats.begin(), c.stats.end(), statistics);
    return c.bits;
  };
  if (heads[0] != 0) c.bits |= kCheckBucketZero;
  for (int b = 1; b < kBuckets; ++b) {
    // In a build with varlen_check_stops the first bad chain ends the check: no record is visited,
    // and the statistics hold what was counted until then.
    if (!c.chain(b, heads[b]) && kTraits.varlen_check_stops) return done();
  }
  std::vector<uint8_t> s(h.slotLength);
  for (int32_t n = h.freeLists[kDataList - 1].count; n >= 1; --n) {
    is_read(&h, kKindData, s.data(), s.size(), static_cast<off_t>(n - 1) * h.slotLength);
    if (s[slot::state(h.reclength)] != slot::kLive) continue;
    const int stored = ldMint(s.data() + slot::varlenLength(h.reclength), 2);
    // A stored length of 0 means the record has no variable part, so its pointer is not followed.
    if (stored == 0) continue;
    c.record(stored, {ldMint(s.data() + slot::varlenNode(h.reclength), 3),
                      s[slot::varlenSlot(h.reclength)]});
  }
  // Each node reached from records should be either chained or in bucket 0: 5 chained and 2
  // unchained nodes must match 7 reached ones.
  if (statistics != nullptr && c.stats[kChained] + c.stats[kUnchained] != c.stats[kReached]) {
    c.bits |= kCheckUnaccounted;
  }
  return done();
}

}  // namespace

int isCheckVarlen(IsamFile* h, int32_t* statistics) {
  int bits = 0;
  if (statistics != nullptr) std::fill(statistics, statistics + 6, 0);
  // The bits leave through the capture, not the return value: 0 bits is a good result, while a 0
  // from isCall means failure.
  const int ok = isCall(h, CallKind::read, [&] {
    if (h->varlen == nullptr) isFail(h, 102);
    isLockRead(*h);
    isUpToDate(*h);
    bits = check(*h, statistics);
    isDropLock(*h);
    return 1;
  });
  return ok ? bits : kCheckIndexRead;
}

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

extern "C" {

// Problems found are a result, not an error: the bits are returned as they are, 0 for none, and -1
// when isWrapInit gives no handle.
int TW_ISAM_C(ischeckvarlen)(int isfd, int32_t* stats) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    const int bits = isCheckVarlen(h, stats);
    isWrapDone(h, 1);
    return bits;
  });
}

}  // extern "C"
