#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "isam/btree.h"
#include "isam/call_interface.h"
#include "isam/codec.h"
#include "isam/descriptor_table.h"
#include "isam/file_map.h"
#include "isam/free_list.h"
#include "isam/failure.h"
#include "isam/header.h"
#include "isam/indexes.h"
#include "isam/keys.h"
#include "isam/layout.h"
#include "isam/locking.h"
#include "isam/node.h"
#include "isam/path.h"
#include "isam/record.h"
#include "isam/slots.h"
#include "isam/system.h"
#include "isam/varlen.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

constexpr int kReadFlags = kFlagNextCurrent | kFlagPrevCurrent | kFlagNoCurrent;

int32_t dataCount(const IsamFile& h) { return h.freeLists[kDataList - 1].count; }

Path* indexPath(IsamFile& h) {
  if (h.curidx >= 0 && h.curidx < static_cast<int>(h.paths.size())) return h.paths[h.curidx].get();
  return nullptr;
}

bool slotLive(const IsamFile& h) { return h.record[slot::state(h.reclength)] != slot::kDeleted; }

// Where a walk found the remembered entry again.
enum class Refound { same, moved, none };

Refound refind(IsamFile& h, Path& p) {
  if (!isTreeCurr(h, p)) return Refound::none;
  const Node& n = *p.current;
  if (n.serial != p.serial) return Refound::moved;
  if (h.reclength > 0) return n.pointer == p.recnum ? Refound::same : Refound::moved;
  return std::memcmp(n.currentKey(), p.key.data(), p.kd.k_len) == 0 ? Refound::same
                                                                      : Refound::moved;
}

bool walk(IsamFile& h, Path& p, int mode) {
  if (h.reclength > 0 && p.recnum == 0) return false;
  const Refound r = refind(h, p);
  switch (mode) {
    case ISR_NEXT:
      if (r == Refound::none) return false;
      return r == Refound::moved || isTreeNext(h, p);
    case ISR_PREV:
      if (r == Refound::none) return isTreeLast(h, p);
      return isTreePrev(h, p);
    default:
      return r != Refound::none;
  }
}

// made: the search key, when the caller has made it from the record already.
bool locateIndex(IsamFile& h, Path& p, const uint8_t* record, int mode, const uint8_t* made = nullptr) {
  if (isTreeEmpty(p)) return false;
  bool found = false;
  switch (mode) {
    case ISR_FIRST: found = isTreeFirst(h, p); break;
    case ISR_LAST: found = isTreeLast(h, p); break;
    case ISR_NEXT:
    case ISR_PREV:
    case ISR_CURR: found = walk(h, p, mode); break;
    default: {
      if (record == nullptr) isFail(&h, 102);
      // A search that finds nothing leaves the remembered entry as it was.
      // Only its first k_len bytes are read: the rest is left unfilled.
      std::array<uint8_t, kTraits.max_key_length> own;
      const uint8_t* key = made;
      if (key == nullptr) {
        isKeyMake(p, own.data(), record);
        key = own.data();
      }
      if (mode == ISR_GREAT) {
        found = isTreeGreat(h, p, key);
      } else {
        found = isTreeMatch(h, p, key);
        if (found && mode == ISR_EQUAL) found = isKeyMatch(p, key, nullptr);
      }
    }
  }
  if (!found) return false;
  isRemember(p);
  h.isrecnum = p.recnum;
  h.flags &= ~kFlagNoCurrent;
  return true;
}

bool locateRecord(IsamFile& h, int mode) {
  const int32_t last = dataCount(h);
  if (last <= 0 || h.reclength <= 0) return false;
  int32_t n = 0;
  int step = 1;
  switch (mode) {
    case ISR_FIRST: n = 1; break;
    case ISR_LAST: n = last; step = -1; break;
    case ISR_NEXT: n = h.recordPosition + 1; break;
    case ISR_PREV: n = h.recordPosition - 1; step = -1; break;
    case ISR_CURR: n = h.recordPosition; break;
    case ISR_EQUAL: n = h.isrecnum; step = 0; break;
    case ISR_GREAT: n = h.isrecnum + 1; break;
    default: n = h.isrecnum; break;
  }
  if (n < 1 || n > last) return false;
  isGetData(h, nullptr, n);
  if (!slotLive(h)) {
    if (step == 0) return false;
    do {
      n += step;
      if (n < 1 || n > last) return false;
    } while (isDelCheck(h, n));
    isGetData(h, nullptr, n);
  }
  h.recordPosition = n;
  h.isrecnum = n;
  h.flags &= ~kFlagNoCurrent;
  return true;
}

// The effective mode of a read or start: the next (previous) read after a
// start or a run off the other end returns the current record.
int effectiveMode(const IsamFile& h, int mode) {
  if (mode == ISR_NEXT && (h.flags & kFlagNextCurrent)) return ISR_CURR;
  if (mode == ISR_PREV && (h.flags & kFlagPrevCurrent)) return ISR_CURR;
  return mode;
}

enum class LockResult { granted, refused, retry };

LockResult lockRead(IsamFile& h, int bits) {
  if (bits == 0) return LockResult::granted;
  const int32_t n = h.isrecnum;
  const bool held = isLocked(h, n);
  if (isLockData(h, n, false)) {
    // A read that only checks the record leaves a lock held before alone.
    if (!(bits & ISR_LOCK) && !held) isDropData(h, n);
    return LockResult::granted;
  }
  if (!(bits & ISR_WAIT)) return LockResult::refused;
  // The wait happens without the operation lock, so that writers go on.
  isDropLock(h);
  if (!isLockData(h, n, true)) isFail(&h, 107);
  isDropData(h, n);
  isLockRead(h);
  isUpToDate(h);
  return LockResult::retry;
}

[[noreturn]] void readFailure(IsamFile& h, int mode) {
  if (mode == ISR_NEXT) h.flags |= kFlagPrevCurrent;
  if (mode == ISR_PREV) h.flags |= kFlagNextCurrent;
  if (mode <= ISR_PREV) isFail(&h, 110, 0, '6');
  if (mode == ISR_CURR) isFail(&h, 112, 0, '3');
  isFail(&h, 111);
}

void deliver(IsamFile& h, uint8_t* record) {
  if (h.reclength == 0) {
    if (record != nullptr && !h.paths.empty()) isKeyLoad(*h.paths[0], record, nullptr);
    return;
  }
  if (indexPath(h) != nullptr) {
    isGetData(h, nullptr, h.isrecnum);
    if (!slotLive(h)) isFatal(&h, "isread", 1);
  }
  if (record != nullptr) std::memcpy(record, h.record.data(), h.reclength);
  h.isreclen = h.reclength;
  if ((h.mode & ISM_VARLEN) && record != nullptr) isVLread(h, record);
  if (h.mode & ISM_MASKED) h.mask = ld_long(h.record.data() + slot::mask(h.slotLength));
}

// Status "0202" when the record read has further records with its key.
// Only entries with serials (an index with duplicates) can have such a
// follower: an index without them is not stepped through for it.
void lookAhead(IsamFile& h, Path& p) {
  if (p.serialWidth == 0) return;
  if (!isTreeNext(h, p)) return;
  if (p.current->serial > 0) {
    Status s = h.isstat;
    s[1] = '2';
    s[3] = '2';
    isSetStatus(&h, s);
  }
  isTreePrev(h, p);
}

// Read-ahead. A plain ISR_NEXT read without lock bits, under its operation
// lock, copies the entries that follow it (key, record number, serial) and
// their slots into the handle; the ISR_NEXT calls that follow hand them out
// without locking or reading while the header's change counter, read from
// the mapping, is the one they were read at. Every changing call raises the
// counter before it releases its lock, so what is handed out is what a
// locked read would have returned at that moment.
constexpr std::size_t kAheadEntries = 64;
// Right after a start the reads mostly stop within a few entries (the lines
// of one key of a join's inner table): fewer are copied then, the usual
// number once the reads go on past them.
constexpr std::size_t kStartEntries = 6;
// Keyed reads copy ahead only from the third of a run of rising keys, each
// found in the leaf the read before it was found in (random keys come three
// in rising order one time in six, but in one leaf almost never; a copy
// serves only keys a few entries on), first a few entries, twice as many
// each time the reads use them up.
constexpr uint32_t kRisingReads = 3;
constexpr std::size_t kRisingEntries = 8;
// Variable parts are read ahead up to about this many bytes per call.
constexpr std::size_t kAheadPartBytes = std::size_t{256} << 10;
// Reads that go on past what was read ahead (a scan) get twice as many
// entries each time, up to this many and about this many bytes of slots:
// fewer refills, each a lock or a lock test.
constexpr std::size_t kStreamEntries = 1024;
constexpr std::size_t kStreamBytes = std::size_t{128} << 10;
// Following live slots go into the store together, in copies of up to about
// this many bytes: few copies a block, each short enough to stay a copy
// through vector registers (longer ones become a string move).
constexpr std::size_t kStretchBytes = 2048;

// The entries the next refill of a scan copies, after one of `last`: up to
// the usual number after a start's few, then on to the scan's bound. Not
// past the usual number in variable-length files, whose copies mostly end
// where the variable parts fill the store: the entries walked past that
// would be walked again.
std::size_t streamLimit(const IsamFile& h, std::size_t last) {
  if (last < kAheadEntries || (h.mode & ISM_VARLEN)) {
    return std::min(2 * std::max(last, kStartEntries), kAheadEntries);
  }
  const std::size_t bySize = kStreamBytes / static_cast<std::size_t>(std::max(h.slotLength, 1));
  return std::min(2 * last, std::clamp(bySize, kAheadEntries, kStreamEntries));
}

// The header's change counter as the file holds it now; false when the
// header is not mapped. Another process may be writing it: the counter lies
// inside one aligned 8-byte word, which a writer changes with one store, so
// one load of that word sees the counter before or after, never half of it.
// Inline: every read handed out from what was read ahead asks it.
[[gnu::always_inline]] inline bool mappedChanges(IsamFile& h, int32_t& out) {
  constexpr int kWord = header::kChanges / 8 * 8;
  static_assert(header::kChanges + 4 <= kWord + 8);
  const uint8_t* p = h.maps[kKindIndex - 1].view(h.fd[kKindIndex - 1], 8, kWord);
  if (p == nullptr) return false;
  const uint64_t word = __atomic_load_n(reinterpret_cast<const uint64_t*>(p), __ATOMIC_RELAXED);
  if constexpr (std::endian::native == std::endian::little) {
    out = static_cast<int32_t>(
        __builtin_bswap32(static_cast<uint32_t>(word >> (8 * (header::kChanges - kWord)))));
  } else {
    uint8_t bytes[8];
    std::memcpy(bytes, &word, 8);
    out = ld_long(bytes + (header::kChanges - kWord));
  }
  return true;
}

bool aheadAllowed(const IsamFile& h, int bits) {
  return isFastReads() && bits == 0 && h.reclength > 0 && (h.mode & ISM_AUTOLOCK) == 0 &&
         h.stage == nullptr;
}

// Copies slot n into the read-ahead store; false when it is not a live slot
// inside the file, which a locked read then meets itself.
bool aheadSlot(IsamFile& h, int32_t n) {
  if (n < 1 || n > dataCount(h)) return false;
  ReadAhead& a = h.ahead;
  const std::size_t at = a.slots.size();
  const std::size_t length = static_cast<std::size_t>(h.slotLength);
  const off_t offset = static_cast<off_t>(n - 1) * h.slotLength;
  // Straight from the mapping when it holds the slot (no zeroing first).
  if (const uint8_t* mapped = h.maps[kKindData - 1].view(h.fd[kKindData - 1], length, offset)) {
    a.slots.insert(a.slots.end(), mapped, mapped + length);
  } else {
    a.slots.resize(at + length);
    // A number whose slot lies past the file's end reads as deleted.
    if (!is_read_whole_or_none(&h, kKindData, a.slots.data() + at, length, offset)) {
      a.slots.resize(at);
      return false;
    }
  }
  if (a.slots[at + slot::state(h.reclength)] == slot::kDeleted) {
    a.slots.resize(at);
    return false;
  }
  return true;
}

// Record order, fixed-length records: the live slots among the `want` slots
// from n on, through one look at the mapping. Returns the slots looked at, 0
// when the mapping does not hold them all (the caller then copies slot by
// slot, which meets a slot past the file's end or a file ending inside one).
int32_t aheadRun(IsamFile& h, int32_t n, int32_t want) {
  ReadAhead& a = h.ahead;
  const std::size_t length = static_cast<std::size_t>(h.slotLength);
  const uint8_t* mapped = h.maps[kKindData - 1].view(
      h.fd[kKindData - 1], static_cast<std::size_t>(want) * length,
      static_cast<off_t>(n - 1) * h.slotLength);
  if (mapped == nullptr) return 0;
  // Under the read's lock nothing writes the slots, so the state byte is
  // looked at in place and only live slots are copied, following live slots
  // together, up to kStretchBytes a copy. (Without the lock, an attempt that
  // met a writer does not stand, whatever it copied.)
  const std::size_t state = static_cast<std::size_t>(slot::state(h.reclength));
  const std::size_t together = std::max<std::size_t>(1, kStretchBytes / length);
  const uint8_t* stretch = mapped;
  std::size_t held = 0;  // live slots from stretch on, not yet copied
  auto copy = [&] {
    a.slots.insert(a.slots.end(), stretch, stretch + held * length);
    held = 0;
  };
  for (int32_t k = 0; k < want; ++k, mapped += length) {
    if (mapped[state] == slot::kDeleted) {
      if (held > 0) copy();
      continue;
    }
    if (held == 0) stretch = mapped;
    a.entries.push_back({n + k, 0, false, 0});
    if (++held == together) copy();
  }
  if (held > 0) copy();
  return want;
}

// Variable-length files: the variable part of the slot just stored, read
// through the slot buffer. False when the store holds enough.
bool aheadPart(IsamFile& h, ReadAhead::Entry& e) {
  if ((h.mode & ISM_VARLEN) == 0) return true;
  ReadAhead& a = h.ahead;
  const std::size_t slotLength = static_cast<std::size_t>(h.slotLength);
  h.record.assign(a.slots.end() - static_cast<std::ptrdiff_t>(slotLength), a.slots.end());
  isVLappend(h, a.parts);
  e.length = h.isreclen;
  return a.parts.size() < kAheadPartBytes;
}

// Asks for the slots of the entries read ahead before any is copied: in key
// order they lie anywhere in the data file, and one miss after another would
// cost more than the rest of the read-ahead.
void prefetchSlots(IsamFile& h) {
  const std::size_t length = static_cast<std::size_t>(h.slotLength);
  for (const ReadAhead::Entry& e : h.ahead.entries) {
    if (e.recnum < 1 || e.recnum > dataCount(h)) continue;
    const uint8_t* at = h.maps[kKindData - 1].view(h.fd[kKindData - 1], length,
                                                   static_cast<off_t>(e.recnum - 1) * h.slotLength);
    if (at == nullptr) return;
    for (std::size_t b = 0; b < length; b += 64) __builtin_prefetch(at + b);
    __builtin_prefetch(at + length - 1);
  }
}

void aheadIndex(IsamFile& h, Path& p, std::size_t limit) {
  ReadAhead& a = h.ahead;
  const std::size_t width = static_cast<std::size_t>(p.kd.k_len);
  // The entries first.
  bool ended = false;
  std::size_t walked = 0;
  while (a.entries.size() < limit) {
    if (!isTreeNext(h, p)) {
      ended = true;
      break;
    }
    ++walked;
    const Node& n = *p.current;
    if (!a.entries.empty()) a.entries.back().more = n.serial > 0;
    a.entries.push_back({n.pointer, n.serial, false, 0});
    a.keys.insert(a.keys.end(), n.currentKey(), n.currentKey() + width);
  }
  if (walked > 0) {
    a.pathOrder = h.curidx;
    a.pathLeaf = p.current->number;
    a.pathAt = p.current->cur;
    a.behind = walked;
  }
  // The last entry is kept only when the index ends after it; otherwise what
  // follows it (its status) is not known.
  if (!ended && !a.entries.empty()) {
    a.entries.pop_back();
    a.keys.resize(a.keys.size() - width);
  }
  // Then their slots (and variable parts); a slot that is not live, or a
  // store full of variable parts, ends the entries there.
  prefetchSlots(h);
  std::size_t kept = 0;
  while (kept < a.entries.size()) {
    if (!aheadSlot(h, a.entries[kept].recnum)) break;
    if (!aheadPart(h, a.entries[kept++])) break;
  }
  a.entries.resize(kept);
  a.keys.resize(kept * width);
}

void aheadRecords(IsamFile& h, std::size_t limit) {
  ReadAhead& a = h.ahead;
  const int32_t last = dataCount(h);
  int32_t n = h.recordPosition + 1;
  if ((h.mode & ISM_VARLEN) == 0) {
    while (n <= last && a.entries.size() < limit) {
      const auto want = static_cast<int32_t>(
          std::min<int64_t>(static_cast<int64_t>(limit - a.entries.size()), last - n + 1));
      const int32_t looked = aheadRun(h, n, want);
      if (looked == 0) break;
      n += looked;
    }
  }
  for (; n <= last && a.entries.size() < limit; ++n) {
    if (!aheadSlot(h, n)) continue;
    a.entries.push_back({n, 0, false, 0});
    if (!aheadPart(h, a.entries.back())) return;
  }
}

// Reads ahead from the current entry or record; the file is at counter
// `changes` (under the read's lock, or in a read without it that stands).
// After a start (`fromStart`, index orders only) the current entry itself
// comes first: the next ISR_NEXT returns it.
void fillAhead(IsamFile& h, int32_t changes, std::size_t limit = kAheadEntries,
               bool fromStart = false) {
  ReadAhead& a = h.ahead;
  a.forget();
  a.keys.clear();
  a.slots.clear();
  a.parts.clear();
  a.changes = changes;
  a.startMode = -1;
  a.streamed = false;
  // The delivered record's length stays the handle's; the variable parts are
  // read through the slot buffer, which holds nothing a later call reads.
  const int length = h.isreclen;
  if (Path* p = indexPath(h)) {
    // The entries follow the remembered one, or (after a start) begin with it.
    a.lead.clear();
    if (fromStart) {
      a.entries.push_back({p->recnum, p->serial, false, 0});
      a.keys.insert(a.keys.end(), p->key.data(), p->key.data() + p->kd.k_len);
    } else {
      a.lead.assign(p->key.data(), p->key.data() + p->kd.k_len);
    }
    aheadIndex(h, *p, limit);
  } else {
    limit = std::max(limit, kAheadEntries);
    aheadRecords(h, limit);
  }
  a.limit = limit;
  h.isreclen = length;
  if (!a.entries.empty()) {
    a.order = h.curidx;
    a.call = h.calls;
    a.atCurrent = fromStart;
  }
}

// Under the read's lock, after the record was delivered.
void readAhead(IsamFile& h, std::size_t limit) {
  int32_t now = 0;
  if (!mappedChanges(h, now) || now != h.changes) {
    h.ahead.forget();
    return;
  }
  fillAhead(h, now, limit);
}

// Under a read's lock: steps the path back from where reading ahead left it
// to the remembered entry, when nothing has changed or moved it since, so
// that finding the entry again needs no search of the tree.
void settleAhead(IsamFile& h) {
  ReadAhead& a = h.ahead;
  const int order = a.pathOrder;
  a.pathOrder = -1;
  Path* p = indexPath(h);
  // Far behind (a scan's long copy), a search from the root is cheaper.
  if (order < 0 || order != h.curidx || p == nullptr || a.order >= 0 || a.changes != h.changes ||
      a.behind > kAheadEntries) {
    return;
  }
  const Node& n = *p->current;
  if (n.level != 0 || n.state == NodeState::unloaded || n.number != a.pathLeaf ||
      n.cur != a.pathAt) {
    return;
  }
  for (std::size_t i = 0; i < a.behind; ++i) {
    if (!isTreePrev(h, *p)) return;
  }
}

bool unlockedAllowed(const IsamFile& h, int mode);

// Hands out entry i, passing over the entries before it. Inline: most reads
// of a scan are this and the tests before it.
[[gnu::always_inline]] inline void serveAhead(IsamFile& h, uint8_t* record, std::size_t i) {
  ReadAhead& a = h.ahead;
  const ReadAhead::Entry& e = a.entries[i];
  // How far the remembered entry moves along the index: from a start's
  // current entry (entry next), i - next; from the entry before next, one more.
  const std::size_t moved = a.atCurrent ? i - a.next : i + 1 - a.next;
  a.behind -= std::min(a.behind, moved);
  a.atCurrent = false;
  a.next = i + 1;
  a.call = h.calls;
  // The record goes from the store to the caller alone. The slot buffer is
  // not filled: every call that works on the current record (a rewrite or
  // delete of it, a read of it again) reads its slot into the buffer first.
  const uint8_t* slotAt = a.slots.data() + i * static_cast<std::size_t>(h.slotLength);
  if (Path* p = indexPath(h)) {
    const std::size_t width = static_cast<std::size_t>(p->kd.k_len);
    std::memcpy(p->key.data(), a.keys.data() + i * width, width);
    p->recnum = e.recnum;
    p->serial = e.serial;
    const int partial = p->startLength != 0 ? p->startLength : p->kd.k_len;
    p->compareLength = kTraits.read_partial_for_walks && !kTraits.read_repositions ? partial
                                                                                   : p->kd.k_len;
  } else {
    h.recordPosition = e.recnum;
  }
  h.isrecnum = e.recnum;
  h.flags &= ~(kReadFlags | kFlagNoCurrent);
  if (record != nullptr) std::memcpy(record, slotAt, h.reclength);
  h.isreclen = h.reclength;
  if (h.mode & ISM_VARLEN) {
    const std::size_t extra = static_cast<std::size_t>(e.length - h.reclength);
    if (record != nullptr) {
      // Records without a variable part leave the store empty, without an
      // address to copy from.
      if (extra > 0) std::memcpy(record + h.reclength, a.parts.data() + a.partsAt, extra);
      h.isreclen = e.length;
    }
    a.partsAt += extra;
  }
  if (h.mode & ISM_MASKED) h.mask = ld_long(slotAt + slot::mask(h.slotLength));
  if (e.more) {
    Status s = h.isstat;
    s[1] = '2';
    s[3] = '2';
    isSetStatus(&h, s);
  }
  // All handed out: the entries stay for a start that positions among them
  // (startFromAhead); the next read clears them.
}

bool continueAhead(IsamFile& h, uint8_t* record, int32_t now);

// A keyed read (EQUAL, GTEQ) of a unique index by the whole key whose key is
// among the entries read ahead: the entry with that key is the answer at the
// counter they were read at, which is still the file's.
bool fromAheadKeyed(IsamFile& h, uint8_t* record, int mode) {
  ReadAhead& a = h.ahead;
  Path* p = indexPath(h);
  const int m = mode & 0xFF;
  int32_t now = 0;
  if ((m != ISR_EQUAL && m != ISR_GTEQ) || p == nullptr || record == nullptr ||
      a.order != h.curidx || a.next >= a.entries.size() || (p->kd.k_flags & ISK_DUPS) ||
      (p->startLength != 0 && p->startLength != p->kd.k_len) || !unlockedAllowed(h, mode) ||
      !aheadAllowed(h, 0) || !mappedChanges(h, now) || now != a.changes) {
    return false;
  }
  const std::size_t width = static_cast<std::size_t>(p->kd.k_len);
  std::array<uint8_t, kTraits.max_key_length> key;  // k_len bytes made and read
  isKeyMake(*p, key.data(), record);
  const int compareLength = p->compareLength;
  p->compareLength = p->kd.k_len;
  std::size_t i = a.next;
  int c = 1;
  for (; i < a.entries.size(); ++i) {
    c = isKeyCmp(*p, key.data(), a.keys.data() + i * width);
    if (c <= 0) break;
  }
  p->compareLength = compareLength;
  // Rising keys farther apart than a whole copy, none of it used: the run
  // starts again, so that such keys copy ahead once in a few reads.
  if (c > 0 && a.next == 0) h.risingRun = 0;
  if (c != 0) return false;
  serveAhead(h, record, i);
  h.keyedCall = h.calls;
  ++h.risingRun;
  if (a.next == a.entries.size()) {
    h.risingAhead = std::min(2 * std::max(h.risingAhead, kRisingEntries), kAheadEntries);
  }
  return true;
}

// Hands out the next entry read ahead, when the call may take it; true when
// it did (the read's result is then 1).
bool fromAhead(IsamFile& h, uint8_t* record, int mode) {
  ReadAhead& a = h.ahead;
  if (a.order < 0) return false;
  if ((mode & 0xFF) != ISR_NEXT && fromAheadKeyed(h, record, mode)) return true;
  int32_t now = 0;
  // Another call in between (a start, a write, a read of another kind) ends
  // the read-ahead; only a filter's further reads share a public call.
  // The first entry a start read ahead is its current one, which only the
  // read right after the start returns.
  const bool current = a.atCurrent;
  const bool usable = mode == ISR_NEXT && a.order == h.curidx &&
                      (a.call == h.calls || a.call + 1 == h.calls) &&
                      ((h.flags & kFlagNextCurrent) != 0) == current && aheadAllowed(h, 0) &&
                      mappedChanges(h, now) && now == a.changes;
  if (usable && a.next < a.entries.size()) {
    serveAhead(h, record, a.next);
    return true;
  }
  if (usable && !a.entries.empty()) {
    if (continueAhead(h, record, now)) return true;
    // A scan: the locked read after this one copies more than last time.
    a.streamed = a.next >= a.entries.size();
  }
  a.clear();
  return false;
}

// Point reads without the operation lock. A plain keyed read (EQUAL, GREAT,
// GTEQ; no lock bits, fixed-length records) first works from the mappings
// with no lock taken: it notes the header's change counter (dropping the
// cached nodes when the counter is not one they are known to be current
// at), searches, reads the slot, and then asks the system whether another
// process holds the operation lock exclusively (a test that places nothing)
// and reads the counter again. Every writer of the format takes that lock
// before its first write and raises the counter in its last write, before
// it drops the lock, so when neither shows a writer, none wrote while the
// read read: a writer still at work holds the lock now, one that finished
// moved the counter, and one that starts later writes after the read.
// Otherwise the handle gets back what the attempt changed, watches for the
// writer to finish for a bounded while, tries again a few times, and then
// reads under the lock, which drops the nodes the attempts loaded. The read
// holds nothing and never makes a writer wait. The header itself is not
// taken without the lock (the writer's last write may still be landing
// when the counter already shows it): only the highest record number, as a
// bound for the slot the index names.
constexpr int kUnlockedAttempts = 4;
constexpr int kWriterPolls = 100;
constexpr int kCounterPolls = 4096;

// missing: a start found no entry, and the attempt stood (what a locked one
// answers with 111).
enum class Unlocked { served, refused, lost, missing };

// What an attempt may change on the handle and the path it searches, put
// back when it does not stand.
struct UnlockedSaved {
  // The remembered key's k_len bytes (nothing writes past them).
  std::array<uint8_t, kTraits.max_key_length> key;
  int32_t recnum = 0;
  int32_t serial = 0;
  int compareLength = 0;
  int startLength = 0;
  int curidx = 0;
  int32_t isrecnum = 0;
  int32_t dataCount = 0;
  int flags = 0;
  Status status{};
  Status globalStatus{};

  UnlockedSaved(IsamFile& h, Path& p) {
    std::memcpy(key.data(), p.key.data(), static_cast<std::size_t>(p.kd.k_len));
    recnum = p.recnum;
    serial = p.serial;
    compareLength = p.compareLength;
    startLength = p.startLength;
    curidx = h.curidx;
    isrecnum = h.isrecnum;
    dataCount = h.freeLists[kDataList - 1].count;
    flags = h.flags;
    status = h.isstat;
    globalStatus = isGlobalStatus();
  }
  void restore(IsamFile& h, Path& p) const {
    // What was read ahead may hold a writer's half-done change.
    h.ahead.forget();
    std::memcpy(p.key.data(), key.data(), static_cast<std::size_t>(p.kd.k_len));
    p.recnum = recnum;
    p.serial = serial;
    p.compareLength = compareLength;
    p.startLength = startLength;
    h.curidx = curidx;
    h.isrecnum = isrecnum;
    h.freeLists[kDataList - 1].count = dataCount;
    h.flags = flags;
    h.isstat = status;
    isSetGlobalStatus(globalStatus);
  }
};

// The handle may read without the operation lock (the mode aside).
bool unlockedHandle(const IsamFile& h) {
  return isFastReads() && h.reclength > 0 &&
         (h.mode & (ISM_AUTOLOCK | ISM_VARLEN | ISM_READONLY | ISM_EXCLLOCK)) == 0 &&
         h.stage == nullptr && h.filter == nullptr && !h.head.empty();
}

bool unlockedAllowed(const IsamFile& h, int mode) {
  const int m = mode & 0xFF;
  return (mode & 0xFF00) == 0 && (m == ISR_EQUAL || m == ISR_GREAT || m == ISR_GTEQ) &&
         unlockedHandle(h);
}

// No other process holds the operation lock exclusively at this moment.
bool noWriter(IsamFile& h) {
  // The attempt's reads of the mappings come before the test, the second
  // reading of the counter after it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const LockRegion& r = kTraits.operation_lock;
  const bool none = is_lock(&h, r.kind, r.start, r.length, kLockTestShared) != 0;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return none;
}

// A writer was at work: its section is short, so it is watched for a
// bounded while rather than slept on. Its last write raises the counter the
// attempt began at, so the mapping is watched first, which asks the system
// nothing and leaves the lock list to the writer; then the lock, until the
// writer has let it go. A writer that holds the lock without changing
// anything only makes the watch run to its bound. What the next attempt
// reads stands or falls by its own test either way.
void awaitWriter(IsamFile& h, int32_t began) {
  int32_t now = 0;
  for (int k = 0; k < kCounterPolls && mappedChanges(h, now) && now == began; ++k) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  for (int k = 0; k < kWriterPolls && !noWriter(h); ++k) {
  }
}

// Lost attempts end in a locked read, but waiting for the lock beside a busy
// writer starves: the system hands a released lock to no waiter, and the
// writer, between two of its sections for only a moment, takes it again
// before the woken reader runs. So the reader asks for it without waiting,
// a bounded number of times, each round after watching the counter for the
// writer's last write (its release follows at once); true once it holds
// the lock, which keeps the writer out for this one read as a waiting
// reader's would. False: the caller waits for it.
constexpr int kCatchRounds = 8;

bool catchReadLock(IsamFile& h) {
  int32_t seen = 0;
  if (!mappedChanges(h, seen)) return false;
  for (int round = 0; round < kCatchRounds; ++round) {
    for (int j = 0; j < kWriterPolls; ++j) {
      if (isTryLockRead(h)) return true;
    }
    int32_t now = seen;
    for (int k = 0; k < kCounterPolls && mappedChanges(h, now) && now == seen; ++k) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    seen = now;
  }
  return false;
}

// The second build numbers a leaf's first duplicate from the leaves in the
// path's cache: there the cache of an index with duplicates takes what the
// reads put in it as before (leaves copied, copies ahead for any run of
// rising keys), so that the files come out the same after the same calls.
bool cacheNumbersDuplicates(const Path& p) {
  return kTraits.dup_serial_from_cache && (p.kd.k_flags & ISK_DUPS) != 0;
}

// The header's highest record number as the mapping holds it now, or 0.
int32_t mappedDataCount(IsamFile& h) {
  const uint8_t* p = h.maps[kKindIndex - 1].view(h.fd[kKindIndex - 1], 4, header::kDataCount);
  if (p == nullptr) return 0;
  const volatile uint8_t* v = p;
  return static_cast<int32_t>((uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) |
                              (uint32_t{v[2]} << 8) | uint32_t{v[3]});
}

// An attempt begins at counter `before`: whether the cached nodes are known
// to be current there (nodes an attempt that met a writer loaded are never
// trusted again).
bool attemptCached(const IsamFile& h, int32_t before) {
  return !h.unlockedLost && (before == h.changes || (h.unlockedValid && before == h.unlockedAt));
}

// Inside the attempt, when they are not: everything is read afresh, and the
// highest record number bounds the slots the index names.
void attemptAfresh(IsamFile& h) {
  h.unlockedLost = true;  // until the attempt stands
  isPathClear(h, kClearForeign);
  int32_t& count = h.freeLists[kDataList - 1].count;
  count = std::max(count, mappedDataCount(h));
}

// After the attempt: no writer at work and the counter unchanged.
bool attemptStands(IsamFile& h, int32_t before) {
  int32_t after = 0;
  return noWriter(h) && mappedChanges(h, after) && after == before;
}

void attemptStood(IsamFile& h, bool cached, int32_t before) {
  if (cached) return;
  h.unlockedLost = false;
  h.unlockedValid = true;
  h.unlockedAt = before;
}

Unlocked readUnlocked(IsamFile& h, uint8_t* record, int mode, int32_t& before) {
  Path* p = indexPath(h);
  if (p == nullptr || record == nullptr || !unlockedAllowed(h, mode) ||
      !mappedChanges(h, before)) {
    return Unlocked::refused;
  }
  // What the search reads comes after the counter.
  std::atomic_thread_fence(std::memory_order_acquire);
  const bool cached = attemptCached(h, before);
  h.ahead.forget();
  const UnlockedSaved saved(h, *p);
  bool found = false;
  bool missing = false;  // the search found no entry (and nothing failed)
  bool near = false;     // found in the leaf the path was on before (or no matter)
  isSetUnlockedAttempt(true);
  h.leavesInPlace = !cacheNumbersDuplicates(*p);
  try {
    if (!cached) attemptAfresh(h);
    if (!isTreeEmpty(*p)) {
      const int partial = p->startLength != 0 ? p->startLength : p->kd.k_len;
      p->compareLength = kTraits.read_partial_for_walks ? p->kd.k_len : partial;
      const int32_t leafBefore = p->current->number;
      found = locateIndex(h, *p, record, mode & 0xFF);
      near = found && (cacheNumbersDuplicates(*p) ||
                       (p->current->level == 0 && p->current->number == leafBefore));
      missing = !found;
      if (found) {
        isGetData(h, nullptr, h.isrecnum);
        found = slotLive(h);
      }
      if (found) lookAhead(h, *p);
      // Keys rising from one read to the next: the entries after this one
      // are likely the next ones asked for.
      if (found) {
        const bool rising = near && h.keyedCall + 1 == h.calls &&
                            isKeyCmp(*p, p->key.data(), saved.key.data()) > 0;
        h.risingRun = rising ? h.risingRun + 1 : 1;
        if (h.risingRun < kRisingReads) {
          h.risingAhead = kRisingEntries;
        } else {
          fillAhead(h, before, std::max(h.risingAhead, kRisingEntries));
        }
      }
    }
  } catch (...) {
    found = false;
    missing = false;
  }
  h.leavesInPlace = false;
  isSetUnlockedAttempt(false);
  const bool stands = attemptStands(h, before);
  if (found && stands) {
    attemptStood(h, cached, before);
    h.flags &= ~kReadFlags;
    std::memcpy(record, h.record.data(), h.reclength);
    h.isreclen = h.reclength;
    if (h.mode & ISM_MASKED) h.mask = ld_long(h.record.data() + slot::mask(h.slotLength));
    if (kTraits.read_repositions) p->compareLength = p->kd.k_len;
    h.keyedCall = h.calls;
    return Unlocked::served;
  }
  saved.restore(h, *p);
  if (!stands) {
    h.unlockedLost = true;
    return Unlocked::lost;
  }
  // No entry, with no writer about: what a locked read would answer.
  if (missing) isFail(&h, 111);
  // Anything else the locked read meets again, and reports.
  return Unlocked::refused;
}

// ISR_NEXT reads that used up the entries read ahead in an index order,
// with the file still at the counter they were read at and the path where
// reading them left it (on the entry after the last one handed out): the
// next entries are read from there without the lock, in an attempt made to
// stand as a point read without it is (readUnlocked), that entry first,
// twice as many as last time up to the usual number. One lock test instead
// of taking and dropping the lock, and no search for the place. An attempt
// that does not stand gives the handle back what it changed and leaves the
// read to the lock.
// Record order, the same without a path: the slots after the last one
// handed out, read at the counter the handle's header is current at (which
// bounds them by the highest record number it knows). The attempt changes
// nothing on the handle but the store, which it empties when it does not
// stand.
bool continueRecords(IsamFile& h, uint8_t* record, int32_t now) {
  ReadAhead& a = h.ahead;
  if (record == nullptr || a.atCurrent || now != h.changes || !unlockedHandle(h)) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  bool found = false;
  isSetUnlockedAttempt(true);
  try {
    fillAhead(h, now, streamLimit(h, a.limit));
    found = !a.entries.empty();
  } catch (...) {
    found = false;
  }
  isSetUnlockedAttempt(false);
  if (found && attemptStands(h, now)) {
    serveAhead(h, record, 0);
    return true;
  }
  // The end of the file, or what was copied may hold a writer's half-done
  // change: the locked read decides.
  a.forget();
  return false;
}

bool continueAhead(IsamFile& h, uint8_t* record, int32_t now) {
  ReadAhead& a = h.ahead;
  Path* p = indexPath(h);
  if (p == nullptr) return continueRecords(h, record, now);
  if (record == nullptr || a.atCurrent || a.pathOrder != h.curidx ||
      a.behind != 1 || !unlockedHandle(h) || !attemptCached(h, now)) {
    return false;
  }
  const Node& n = *p->current;
  if (n.level != 0 || n.state == NodeState::unloaded || n.number != a.pathLeaf ||
      n.cur != a.pathAt) {
    return false;
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::size_t limit = streamLimit(h, a.limit);
  const UnlockedSaved saved(h, *p);
  std::vector<uint8_t> lead(p->key.data(), p->key.data() + p->kd.k_len);
  bool found = false;
  isSetUnlockedAttempt(true);
  try {
    isRemember(*p);
    const int32_t next = p->recnum;
    fillAhead(h, now, limit, true);
    found = !a.entries.empty() && a.entries.front().recnum == next;
  } catch (...) {
    found = false;
  }
  isSetUnlockedAttempt(false);
  const bool stands = attemptStands(h, now);
  if (found && stands) {
    a.lead = std::move(lead);
    serveAhead(h, record, 0);
    return true;
  }
  saved.restore(h, *p);
  if (!stands) h.unlockedLost = true;
  return false;
}

void noteFailure(IsamFile& h, int code, char qualifier) {
  h.iserrno = code;
  errno = code;
  isSetStatus(&h, isStatusFor(code, qualifier, h.isstat));
}

}  // namespace

bool isTreeEmpty(const Path& p) {
  const Node* n = p.current.get();
  while (n->up) n = n->up.get();
  return n->used <= index_node::kEntries;
}

bool isLocate(IsamFile& h, const uint8_t* record, int mode) {
  Path* p = indexPath(h);
  return p != nullptr ? locateIndex(h, *p, record, mode) : locateRecord(h, mode);
}

bool isLocRec(IsamFile& h, int32_t n) {
  h.ahead.forget();
  if (n < 1 || n > dataCount(h) || h.reclength <= 0) return false;
  Path* p = indexPath(h);
  if (p == nullptr) {
    h.isrecnum = n;
    return locateRecord(h, ISR_EQUAL);
  }
  p->compareLength = p->kd.k_len;
  if (isTreeEmpty(*p)) return false;
  isGetData(h, nullptr, n);
  if (!slotLive(h)) return false;
  std::vector<uint8_t> key(std::max<int>(p->kd.k_len, 1));
  isKeyMake(*p, key.data(), h.record.data());
  if (!isTreeMatch(h, *p, key.data()) || !isKeyMatch(*p, key.data(), nullptr)) return false;
  while (p->current->pointer != n) {
    if (!(p->kd.k_flags & ISK_DUPS) || !isTreeNext(h, *p) || !isKeyMatch(*p, key.data(), nullptr)) {
      return false;
    }
  }
  isRemember(*p);
  h.isrecnum = n;
  return true;
}

namespace {

// A read that the entries held ahead do not serve: without the lock where it
// may, else under it. Out of line, so that a read served from what was held
// ahead (most reads of a scan) does not pay this frame.
[[gnu::noinline]] int readOn(IsamFile* h, uint8_t* record, int mode) {
  bool lost = false;
  for (int i = 0; i < kUnlockedAttempts; ++i) {
    int32_t began = 0;
    const Unlocked u = readUnlocked(*h, record, mode, began);
    if (u == Unlocked::served) return 1;
    if (u == Unlocked::refused) break;
    lost = true;
    awaitWriter(*h, began);
  }
  if (!lost || !catchReadLock(*h)) isLockRead(*h);
  isUpToDate(*h);
  settleAhead(*h);
  const int m = mode & 0xFF;
  const bool afterStart = m == ISR_NEXT && (h->flags & kFlagNextCurrent) != 0;
  int bits = mode & 0xFF00;
  if (m > ISR_GTEQ) isFail(h, 102);
  if (bits != 0 && h->reclength == 0) isFail(h, 102);
  if (h->mode & ISM_AUTOLOCK) {
    isDropDall(*h);
    bits = ISR_LOCK | ISR_WAIT;
  }
  Path* p = indexPath(*h);
  if (p != nullptr) {
    const int partial = p->startLength != 0 ? p->startLength : p->kd.k_len;
    const bool usePartial = kTraits.read_partial_for_walks ? m <= ISR_PREV : m >= ISR_EQUAL;
    p->compareLength = usePartial ? partial : p->kd.k_len;
  }
  int e = effectiveMode(*h, m);
  if (p != nullptr && p->recnum == 0 && h->reclength > 0) {
    if (m == ISR_NEXT && e == ISR_CURR) e = ISR_FIRST;
    if (m == ISR_PREV && e == ISR_CURR) e = ISR_LAST;
  }
  LockResult lock;
  for (;;) {
    if (!isLocate(*h, record, e)) readFailure(*h, m);
    lock = lockRead(*h, bits);
    if (lock == LockResult::refused && kTraits.read_lock_refusal_early) isFail(h, 107);
    if (lock != LockResult::retry) break;
    if (e == ISR_NEXT || e == ISR_PREV) e = ISR_CURR;
  }
  h->flags &= ~kReadFlags;
  // A record whose lock was refused is not handed out.
  if (lock == LockResult::refused) isFail(h, 107);
  deliver(*h, record);
  p = indexPath(*h);
  if (p != nullptr) lookAhead(*h, *p);
  if (kTraits.read_repositions && h->reclength > 0) {
    // The entry just read is the remembered one; a search from the root
    // for its record would find that same entry again.
    if (!isFastReads()) {
      isLocRec(*h, isCurrent(*h));
    } else if (p != nullptr) {
      p->compareLength = p->kd.k_len;
    }
  }
  if (m == ISR_NEXT && aheadAllowed(*h, bits)) {
    const ReadAhead& a = h->ahead;
    readAhead(*h, afterStart   ? kStartEntries
                  : a.streamed ? std::max(streamLimit(*h, a.limit), kAheadEntries)
                               : kAheadEntries);
  }
  isDropLock(*h);
  return 1;
}

}  // namespace

int isRead(IsamFile* h, uint8_t* record, int mode) {
  return isCall(h, CallKind::read, [&] {
    if (fromAhead(*h, record, mode)) return 1;
    return readOn(h, record, mode);
  });
}

namespace {

// The key a start searches by, made at most once for the attempts without
// the lock (they search the same index). Only its first k_len bytes are
// ever read, so the rest is left unfilled.
struct StartKey {
  std::array<uint8_t, kTraits.max_key_length> bytes;
  bool made = false;
  const uint8_t* of(const Path& p, const uint8_t* record) {
    if (!made) {
      isKeyMake(p, bytes.data(), record);
      made = true;
    }
    return bytes.data();
  }
};

// A start's keyed search keeps the upper nodes it decodes (node.h,
// isKeepSearch) while the file's change counter is `changes`; they are
// trusted only when the start says what it read was the file (trust), and
// whatever else ends the start leaves the insert path's search as it was.
class KeptSearch {
 public:
  explicit KeptSearch(int32_t changes) : changes_(changes) {}
  KeptSearch(const KeptSearch&) = delete;
  KeptSearch& operator=(const KeptSearch&) = delete;
  ~KeptSearch() {
    if (path_ != nullptr) isEndKeptSearch(*path_, false);
  }
  void begin(Path& p) {
    path_ = &p;
    isKeepSearch(p, changes_);
  }
  void trust() {
    if (path_ != nullptr) isEndKeptSearch(*path_, true);
    path_ = nullptr;
  }

 private:
  int32_t changes_;
  Path* path_ = nullptr;
};

// What a start does once its checks passed: selects the index kd names and
// positions on it; false when no entry or record qualifies. A keyed start
// searches by the key made once (key) and keeps what it decodes (kept).
bool startLocate(IsamFile& h, const keydesc* kd, int length, const uint8_t* record, int mode,
                 StartKey& key, KeptSearch& kept) {
  if (kd != nullptr) {
    const int n = isFindIndex(h, *kd);
    const int count = static_cast<int>(h.paths.size());
    if (n < 0 || (n == count && h.reclength == 0)) isFail(&h, 103);
    h.curidx = n;
    if (Path* p = indexPath(h)) {
      if (length < 0 || length > p->kd.k_len) isFail(&h, 102);
      p->startLength = length;
      p->compareLength = length != 0 ? length : p->kd.k_len;
    }
    if (mode == ISR_NEXT || mode == ISR_PREV || mode == ISR_CURR) {
      Path* p = indexPath(h);
      isLocRec(h, p != nullptr ? p->recnum : h.recordPosition);
      if (p != nullptr) p->compareLength = length != 0 ? length : p->kd.k_len;
    }
  }
  const int m = effectiveMode(h, mode);
  Path* p = indexPath(h);
  if (p == nullptr || record == nullptr || (m != ISR_EQUAL && m != ISR_GREAT && m != ISR_GTEQ)) {
    return isLocate(h, record, m);
  }
  kept.begin(*p);
  return locateIndex(h, *p, record, m, key.of(*p, record));
}

void startFlags(IsamFile& h, int mode) {
  h.flags &= ~kReadFlags;
  if (mode != ISR_NEXT) h.flags |= kFlagNextCurrent;
  if (mode == ISR_LAST) h.flags |= kFlagPrevCurrent;
  if (mode == ISR_FIRST || mode == ISR_LAST) h.flags |= kFlagNoCurrent;
}

// A keyed start (EQUAL, GTEQ, GREAT) whose place lies among the entries read
// ahead, read at the counter the file still shows: the first entry the
// start qualifies, when the entry before it is also held (so no entry lies
// between them), is the one a locked start finds at that counter. The start
// positions there from the copy, and the reads after it go on with the
// entries after it. No lock, no test, no read of the file.
bool startFromAhead(IsamFile& h, const keydesc* kd, int length, const uint8_t* record, int mode,
                    StartKey& made) {
  ReadAhead& a = h.ahead;
  int32_t now = 0;
  if (a.order < 0 || a.order != h.curidx || kd == nullptr || record == nullptr ||
      a.entries.empty() || !unlockedAllowed(h, mode) || !aheadAllowed(h, 0)) {
    return false;
  }
  Path* p = indexPath(h);
  if (p == nullptr || isFindIndex(h, *kd) != h.curidx || length < 0 || length > p->kd.k_len ||
      !mappedChanges(h, now) || now != a.changes) {
    return false;
  }
  const int compare = length != 0 ? length : p->kd.k_len;
  const uint8_t* key = made.of(*p, record);
  const std::size_t width = static_cast<std::size_t>(p->kd.k_len);
  const int compareLength = p->compareLength;
  p->compareLength = compare;
  // The first entry the start qualifies: at or after the key, after it for
  // GREAT. The entries are in index order, so those that qualify follow
  // those that do not. The start of the next group of a join's inner table
  // mostly lands on the entry whose read ended the group before, the last
  // one handed out, which is tried first.
  const std::size_t count = a.entries.size();
  auto qualifies = [&](const uint8_t* entry, int& c) {
    c = isKeyCmp(*p, key, entry);
    return mode == ISR_GREAT ? c < 0 : c <= 0;
  };
  int atFound = 1;  // the comparison with the entry found
  // The first entry of [low, high) that qualifies, or high (whose comparison
  // atFound then holds).
  auto firstQualifying = [&](std::size_t low, std::size_t high) {
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      int c = 0;
      if (qualifies(a.keys.data() + mid * width, c)) {
        high = mid;
        atFound = c;
      } else {
        low = mid + 1;
      }
    }
    return low;
  };
  const std::size_t handed = std::min(a.next, count);
  int c = 0;
  std::size_t i = count;
  // A start again by the key and mode of the start whose own copy this is
  // (the inner rows of a join whose outer rows repeat a key): its entry.
  const bool again = a.lead.empty() && a.startMode == mode &&
                     a.startKey.size() == static_cast<std::size_t>(compare) &&
                     std::memcmp(a.startKey.data(), key, a.startKey.size()) == 0;
  if (again) {
    i = 0;
    atFound = 0;
  } else if (handed >= 2 && !qualifies(a.keys.data() + (handed - 2) * width, c)) {
    i = qualifies(a.keys.data() + (handed - 1) * width, atFound) ? handed - 1
                                                                 : firstQualifying(handed, count);
  } else if (handed >= 2) {
    atFound = c;
    i = firstQualifying(0, handed - 2);
  } else {
    i = firstQualifying(0, count);
  }
  // The entry before the one found must be known not to qualify.
  const bool after = again || i > 0 || (!a.lead.empty() && !qualifies(a.lead.data(), c));
  const bool found = after && i < count && (mode != ISR_EQUAL || atFound == 0);
  p->compareLength = compareLength;
  if (!found) return false;
  p->startLength = length;
  p->compareLength = compare;
  std::memcpy(p->key.data(), a.keys.data() + i * width, width);
  p->recnum = a.entries[i].recnum;
  p->serial = a.entries[i].serial;
  h.isrecnum = p->recnum;
  h.flags &= ~kFlagNoCurrent;
  startFlags(h, mode);
  // The path stays where reading ahead left it, now that many entries past
  // the one found (the remembered entry was entry next - 1, or entry next
  // for a start standing on it).
  const std::ptrdiff_t remembered = static_cast<std::ptrdiff_t>(a.next) - (a.atCurrent ? 0 : 1);
  const std::ptrdiff_t pathAt = remembered + static_cast<std::ptrdiff_t>(a.behind);
  if (pathAt >= static_cast<std::ptrdiff_t>(i)) {
    a.behind = static_cast<std::size_t>(pathAt - static_cast<std::ptrdiff_t>(i));
  } else {
    a.pathOrder = -1;
  }
  a.next = i;
  a.atCurrent = true;
  a.call = h.calls;
  return true;
}

// How many entries a start of `mode` copies ahead (its own entry, the ones
// after it and one more for the last one's status), from what the reads
// after the recent starts of that mode used. The run of the previous start
// is noted first, under its mode: when its copy is still held (its entries
// have no lead), the reads after it stopped inside it, having used `next`
// of its entries; reads that went past a copy replaced it, and count as the
// usual few. A mode keeps the larger of what its last start's reads used
// and one less than it kept before: the starts of a join on a unique key,
// whose reads each use the same few (the row and the one after it that
// ends the key), copy exactly that many, as they did when every start
// followed the one before it; a skip scan, whose starts past a leading
// value use one entry and whose starts to a fixed value behind it use a
// varying few, copies for each kind what its own recent starts used.
std::size_t startCopy(ReadAhead& a, int mode) {
  const auto index = [](int m) { return static_cast<std::size_t>(m - ISR_EQUAL); };
  if (a.runMode >= ISR_EQUAL && a.runMode <= ISR_GTEQ) {
    const std::size_t used = a.entries.empty() || !a.lead.empty()
                                 ? kStartEntries
                                 : std::clamp<std::size_t>(a.next, 1, kStartEntries);
    uint8_t& kept = a.startUsed[index(a.runMode)];
    kept = static_cast<uint8_t>(std::max<std::size_t>(used, kept > 1 ? kept - 1u : 1u));
  }
  a.runMode = -1;
  if (mode < ISR_EQUAL || mode > ISR_GTEQ || a.startUsed[index(mode)] == 0) return kStartEntries;
  return std::clamp<std::size_t>(a.startUsed[index(mode)] + 1u, 2, kStartEntries);
}

// A keyed start (EQUAL, GREAT, GTEQ on an index, by whole or partial key)
// without the operation lock, made to stand exactly as a point read without
// it (readUnlocked): the counter before, the search and the copies, then the
// lock test and the counter again. It also reads ahead a few entries from
// the one it found, that one first, inside the same attempt, so the ISR_NEXT
// reads after it need no lock either while the counter stays. A start that
// finds no entry while the attempt stands is what a locked start answers
// (111), on the index it selects; any failure is made again under the lock,
// which reports it.
Unlocked startUnlocked(IsamFile& h, const keydesc* kd, int length, const uint8_t* record,
                       int mode, StartKey& key, int32_t& before) {
  // A start on an index's first entry searches no key; it is made without
  // the lock as the keyed ones are, and finding no entry (an empty index)
  // is no failure for it, as for the locked start.
  const bool first = mode == ISR_FIRST;
  if (kd == nullptr || record == nullptr || !(first ? unlockedHandle(h) : unlockedAllowed(h, mode)) ||
      !aheadAllowed(h, 0)) {
    return Unlocked::refused;
  }
  const int n = isFindIndex(h, *kd);
  if (n < 0 || n >= static_cast<int>(h.paths.size()) || length < 0 ||
      length > h.paths[n]->kd.k_len || !mappedChanges(h, before)) {
    return Unlocked::refused;
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  const bool cached = attemptCached(h, before);
  const std::size_t limit = startCopy(h.ahead, mode);
  h.ahead.forget();
  Path& p = *h.paths[n];
  const UnlockedSaved saved(h, p);
  bool found = false;
  bool missing = false;  // the search found no entry (and nothing failed)
  KeptSearch kept(before);
  isSetUnlockedAttempt(true);
  try {
    if (!cached) attemptAfresh(h);
    found = startLocate(h, kd, length, record, mode, key, kept);
    missing = !found;
    if (found) fillAhead(h, before, limit, true);
  } catch (...) {
    found = false;
    missing = false;
  }
  isSetUnlockedAttempt(false);
  const bool stands = attemptStands(h, before);
  if (stands && (found || missing)) kept.trust();
  if ((found || (first && missing)) && stands) {
    attemptStood(h, cached, before);
    startFlags(h, mode);
    ReadAhead& a = h.ahead;
    if (!a.entries.empty() && !first) {
      a.startKey.assign(key.of(p, record), key.of(p, record) + (length != 0 ? length : p.kd.k_len));
      a.startMode = mode;
      a.runMode = mode;
    }
    return Unlocked::served;
  }
  saved.restore(h, p);
  if (!stands) {
    h.unlockedLost = true;
    return Unlocked::lost;
  }
  if (missing) {
    // A failed locked start leaves the index it names selected.
    h.curidx = n;
    p.startLength = length;
    p.compareLength = length != 0 ? length : p.kd.k_len;
    return Unlocked::missing;
  }
  return Unlocked::refused;
}

}  // namespace

int isStart(IsamFile* h, const keydesc* kd, int length, const uint8_t* record, int mode) {
  return isCall(h, CallKind::read, [&] {
    StartKey key;
    if (startFromAhead(*h, kd, length, record, mode, key)) return 1;
    bool lost = false;
    for (int i = 0; i < kUnlockedAttempts; ++i) {
      int32_t began = 0;
      const Unlocked u = startUnlocked(*h, kd, length, record, mode, key, began);
      if (u == Unlocked::served) return 1;
      if (u == Unlocked::missing) {
        // As isFail would record it, without unwinding for it; the attempt
        // took no lock, so none is released (a system call for nothing).
        isFailRecord(h, 111, 0, ' ', false);
        return 0;
      }
      if (u == Unlocked::refused) break;
      lost = true;
      awaitWriter(*h, began);
    }
    h->ahead.forget();
    h->ahead.runMode = -1;
    if (!lost || !catchReadLock(*h)) isLockRead(*h);
    isUpToDate(*h);
    if (mode < 0 || mode > ISR_GTEQ) isFail(h, 102);
    if (h->mode & ISM_AUTOLOCK) isDropDall(*h);
    KeptSearch kept(h->changes);
    const bool found = startLocate(*h, kd, length, record, mode, key, kept);
    kept.trust();
    if (!found) {
      if (mode == ISR_NEXT || mode == ISR_PREV) isFail(h, 110, 0, '6');
      if (mode == ISR_CURR) isFail(h, 112, 0, '3');
      if (mode >= ISR_EQUAL) isFail(h, 111);
    }
    startFlags(*h, mode);
    isDropLock(*h);
    return 1;
  });
}

int isIndex(IsamFile* h, int n) {
  return isCall(h, CallKind::read, [&] {
    h->ahead.forget();
    const int count = static_cast<int>(h->paths.size());
    if (n < 0 || n > count || (n == 0 && h->reclength == 0)) isFail(h, 103);
    h->curidx = n == 0 ? count : n - 1;
    return 1;
  });
}

int isGoto(IsamFile* h, int32_t n) {
  return isCall(h, CallKind::control, [&] {
    isLockRead(*h);
    isUpToDate(*h);
    if (h->mode & ISM_AUTOLOCK) isDropDall(*h);
    if (!isLocRec(*h, n)) isFail(h, 111);
    isDropLock(*h);
    return 1;
  });
}

int isData(IsamFile* h, uint8_t* record, int32_t n) {
  return isCall(h, CallKind::read, [&] {
    isUpToDate(*h);
    if (record == nullptr || h->reclength <= 0 || n < 1 || n > dataCount(*h)) isFail(h, 102);
    isGetData(*h, nullptr, n);
    if (!slotLive(*h)) isFail(h, 111, 0, '3');
    std::memcpy(record, h->record.data(), h->reclength);
    h->isreclen = h->reclength;
    if (h->mode & ISM_MASKED) h->mask = ld_long(h->record.data() + slot::mask(h->slotLength));
    if (h->mode & ISM_VARLEN) isVLread(*h, record);
    return 1;
  });
}

int isReadFiltered(IsamFile* h, uint8_t* record, int mode) {
  // Follow-on direction after a rejected record, by the read mode; -1: none.
  static constexpr int kFollow[8] = {ISR_NEXT, ISR_PREV, ISR_NEXT, ISR_PREV,
                                     -1,       -1,       ISR_GREAT, ISR_GREAT};
  int result = isRead(h, record, mode);
  if (result) h->iserrno = 0;
  const int isfd = h->slot - 1;
  const int m = mode & 0xFF;
  while (result) {
    TW_ISAM_C(iserrno) = 0;
    if (h->filter(isfd, reinterpret_cast<char*>(record), mode) != 0) break;
    if (TW_ISAM_C(iserrno) != 0) {
      noteFailure(*h, TW_ISAM_C(iserrno), ' ');
      return 0;
    }
    if (m > ISR_GTEQ || kFollow[m] < 0) {
      noteFailure(*h, 111, ' ');
      return 0;
    }
    result = isRead(h, record, kFollow[m] | (mode & 0xFF00));
  }
  return result;
}

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

namespace {

uint8_t* bytes(char* p) { return reinterpret_cast<uint8_t*>(p); }

}  // namespace

extern "C" {

int TW_ISAM_C(isread)(int isfd, char* record, int mode) {
  return isWrapCall(isfd, [&](IsamFile* h) {
    return h->filter != nullptr ? isReadFiltered(h, bytes(record), mode)
                                : isRead(h, bytes(record), mode);
  });
}

int TW_ISAM_C(isstart)(int isfd, keydesc* kd, int len, char* record, int mode) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isStart(h, kd, len, bytes(record), mode); });
}

int TW_ISAM_C(isindex)(int isfd, int idx, int flag) {
  return isWrapCall(isfd, [&](IsamFile* h) {
    const int ok = isIndex(h, idx);
    return ok && flag != 0 ? isGoto(h, h->isrecnum) : ok;
  });
}

int TW_ISAM_C(isgoto)(int isfd, int recnum) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isGoto(h, recnum); });
}

int TW_ISAM_C(ispush)(int isfd, int* idx, int* recnum) {
  return isWrapCall(isfd, [&](IsamFile* h) {
    if (idx == nullptr || recnum == nullptr) {
      noteFailure(*h, 102, ' ');
      return 0;
    }
    const int count = static_cast<int>(h->paths.size());
    *idx = h->curidx >= count ? 0 : h->curidx + 1;
    *recnum = h->isrecnum;
    return 1;
  });
}

int TW_ISAM_C(ispop)(int isfd, int idx, int recnum) {
  return isWrapCall(isfd, [&](IsamFile* h) {
    const int ok = isIndex(h, idx);
    return ok && recnum != 0 ? isGoto(h, recnum) : ok;
  });
}

int TW_ISAM_C(isdata)(int isfd, char* record, int recnum) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isData(h, bytes(record), recnum); });
}

int TW_ISAM_C(isfilter)(int isfd, int (*filter)(int isfd, char* record, int mode)) {
  return isWrapCall(isfd, [&](IsamFile* h) {
    h->filter = filter;
    return 1;
  });
}

}  // extern "C"
