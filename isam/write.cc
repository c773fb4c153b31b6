#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "isam/audit.h"
#include "isam/btree.h"
#include "isam/call_interface.h"
#include "isam/checked_write.h"
#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/free_list.h"
#include "isam/header.h"
#include "isam/keys.h"
#include "isam/layout.h"
#include "isam/locking.h"
#include "isam/node.h"
#include "isam/path.h"
#include "isam/record.h"
#include "isam/slots.h"
#include "isam/system.h"
#include "isam/txnlog.h"
#include "isam/varlen.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

using Image = std::vector<uint8_t>;

// What the work of a write call leaves for its end: the log record of the
// change (standard build) and the slot it writes.
struct Change {
  int type = 0;        // log record type, 0: nothing to log
  int32_t number = 0;  // record number, or the unique id
  Image before;        // the image the change replaced
  Image after;         // the image it wrote
  int32_t slot = 0;    // the slot written at the end, 0: none
  bool live = false;   // the slot buffer becomes the slot (else it is marked deleted)
  std::vector<std::pair<int, int32_t>> frees;  // numbers given back, written last
  int32_t freedRecord = 0;  // a deleted record's number, given back after them
  std::optional<VarlenPointer> oldPart;  // a rewrite's old variable part, removed last
};

// The handle defers its frees into the change for the scope.
class DeferredFrees {
 public:
  DeferredFrees(IsamFile& h, Change& c) : h_(h) { h_.deferredFrees = &c.frees; }
  ~DeferredFrees() { h_.deferredFrees = nullptr; }
  DeferredFrees(const DeferredFrees&) = delete;
  DeferredFrees& operator=(const DeferredFrees&) = delete;

 private:
  IsamFile& h_;
};

// The free lists' heads and counts, to tell whether a call took numbers.
struct ListMarks {
  explicit ListMarks(const IsamFile& h) {
    for (std::size_t i = 0; i < h.freeLists.size(); ++i) {
      head[i] = h.freeLists[i].head;
      count[i] = h.freeLists[i].count;
    }
  }
  bool taken(const IsamFile& h) const {
    for (std::size_t i = 0; i < h.freeLists.size(); ++i) {
      const FreeList& l = h.freeLists[i];
      if (l.head != head[i] || l.count != count[i] || l.state == NodeState::changed ||
          !l.pending.empty()) {
        return true;
      }
    }
    return false;
  }
  int32_t head[2];
  int32_t count[2];
};

void writeLogRecord([[maybe_unused]] IsamFile& h, [[maybe_unused]] const Change& c) {
  if constexpr (kTraits.has_log) {
    switch (c.type) {
      case 0: break;
      case kLogInsert: isLogImage(h, c.type, c.number, c.after); break;
      case kLogDelete: isLogImage(h, c.type, c.number, c.before); break;
      case kLogUpdate: isLogUpdate(h, c.number, c.before, c.after); break;
      default: isLogUnique(h, c.type, c.number); break;
    }
  }
}

// A write call: exclusive operation lock, up to date. The work stages its
// index nodes, free-list changes and slot; they are written at the end in
// an order that leaves, wherever a killed writer stops, nothing that a
// reader trips over, and nothing that checks and rebuilds cannot repair:
//   1. the log record of the change, before anything of it reaches the
//      files (so a log never lacks a change the files have);
//   2. the numbers taken (free lists and header), before anything uses them,
//      so that they are never handed out twice;
//   3. the slot of a record that becomes live, then the index nodes, then
//      the slot of a deleted record: an index entry never leads to a slot
//      that is not yet, or no longer, the record it names;
//   4. the numbers given back, once nothing uses them (free lists, header).
// A killed writer leaves at worst a record missing from an index or a
// number missing from a free list, which the checks report and the rebuilds
// repair. Variable-length files write their staged pieces in step 2 when a
// record becomes live, else in step 4; a rewrite stores the new variable
// part in step 2 and removes the old one in step 4, once the slot names the
// new one.
template <class Body>
int writeCall(IsamFile* h, Body&& body) {
  return isCall(h, CallKind::write, [&] {
    isLockWrite(*h);
    isUpToDate(*h);
    Change change;
    const ListMarks marks(*h);
    int result;
    {
      const DeferredFrees deferred(*h, change);
      if constexpr (std::is_invocable_v<Body&, Change&>) {
        result = body(change);
      } else {
        result = body();
      }
    }
    writeLogRecord(*h, change);
    bool structures = change.slot != 0;
    for (const auto& p : h->paths) structures = structures || isPathChanged(*p);
    const bool pieces = (h->mode & ISM_VARLEN) != 0 && change.slot != 0 && change.live;
    if (structures && (pieces || marks.taken(*h))) {
      isFreeWrite(*h);
      isHeadWrite(*h);
    }
    // The slot buffer still holds what stageLive put there: nothing since
    // (the log record, free lists and header) writes it.
    if (change.slot != 0 && change.live) isPutData(*h, nullptr, change.slot);
    isPathWrite(*h, static_cast<int>(h->paths.size()));
    if (change.slot != 0 && !change.live) isDelData(*h, change.slot);
    if (change.oldPart) isVLremove(*h, *change.oldPart);
    for (const auto& [list, number] : change.frees) isPutFree(*h, list, number);
    if (change.freedRecord != 0) isPutFree(*h, kDataList, change.freedRecord);
    isFreeWrite(*h);
    isHeadWrite(*h);
    isDropLock(*h);
    return result;
  });
}

// The slot becomes live with the record at the end of the call: isPutData's
// bytes, left in the slot buffer for it.
void stageLive(IsamFile& h, const uint8_t* record, int32_t n, Change& c) {
  if (h.record.size() != static_cast<std::size_t>(h.slotLength)) h.record.assign(h.slotLength, 0);
  if (record != nullptr) std::memcpy(h.record.data(), record, h.reclength);
  h.record[slot::state(h.reclength)] = slot::kLive;
  if (h.mode & ISM_MASKED) st_long(h.mask, h.record.data() + slot::mask(h.slotLength));
  c.slot = n;
  c.live = true;
}

void stageDeleted(int32_t n, Change& c) {
  c.slot = n;
  c.live = false;
}

bool keysOnly(const IsamFile& h) { return h.reclength == 0; }

bool maskedOut(int32_t mask, int i) { return i < 32 && (static_cast<uint32_t>(mask) >> i) & 1U; }

// A key of the index, zeroed to its length, on the stack: a change builds up
// to two keys per index it touches, and a key description never adds up to
// more than the build's limit (checked when it is made or read). Never empty,
// so that a key of length 0 still has an address to copy from.
class Key {
 public:
  explicit Key(const Path& p) : length_(static_cast<std::size_t>(std::max<int>(p.kd.k_len, 1))) {
    std::memset(bytes_.data(), 0, length_);
  }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  bool operator==(const Key& other) const {
    return length_ == other.length_ && std::memcmp(bytes_.data(), other.bytes_.data(), length_) == 0;
  }

 private:
  std::array<uint8_t, kTraits.max_key_length> bytes_;
  std::size_t length_;
};

// The key bytes at from, in a key buffer.
Key keyCopy(const Path& p, const uint8_t* from) {
  Key key(p);
  if (p.kd.k_len > 0) std::memcpy(key.data(), from, static_cast<std::size_t>(p.kd.k_len));
  return key;
}

Key keyOf(Path& p, const uint8_t* record) {
  p.compareLength = p.kd.k_len;
  Key key(p);
  isKeyMake(p, key.data(), record);
  return key;
}

// Whether every part of the index's key has the same bytes in both records.
bool samePartBytes(const Path& p, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < p.kd.k_nparts; ++i) {
    const keypart& part = p.kd.k_part[i];
    const auto length = static_cast<std::size_t>(part.kp_leng);
    if (part.kp_leng > 0 && std::memcmp(a + part.kp_start, b + part.kp_start, length) != 0) {
      return false;
    }
  }
  return true;
}

int32_t slotMask(const IsamFile& h) {
  return (h.mode & ISM_MASKED) ? ld_long(h.record.data() + slot::mask(h.slotLength)) : 0;
}

// The whole image of the record in the slot buffer: its fixed part, then for
// variable-length files its variable part. isreclen stays as it was.
Image slotImage(IsamFile& h) {
  if ((h.mode & ISM_VARLEN) == 0) return Image(h.record.begin(), h.record.begin() + h.reclength);
  Image image(h.maxlength, 0);
  std::memcpy(image.data(), h.record.data(), h.reclength);
  const int saved = h.isreclen;
  isVLread(h, image.data());
  image.resize(h.isreclen);
  h.isreclen = saved;
  return image;
}

// The image of live record n (slot n left in the slot buffer); none when n is
// not a live record.
std::optional<Image> liveImage(IsamFile& h, int32_t n) {
  if (n < 1 || n > h.freeLists[kDataList - 1].count) return std::nullopt;
  isGetData(h, nullptr, n);
  if (h.record[slot::state(h.reclength)] != slot::kLive) return std::nullopt;
  return slotImage(h);
}

// The image a write of the record stores: isreclen bytes (at least the fixed
// part) of a variable-length record, the record length otherwise.
Image newImage(IsamFile& h, const uint8_t* record) {
  if ((h.mode & ISM_VARLEN) == 0) return Image(record, record + h.reclength);
  if (h.isreclen > h.maxlength) isFail(&h, 132);
  return Image(record, record + std::max(h.isreclen, h.reclength));
}

// True when the change is to be logged: the change then gets what the log
// needs.
bool logged([[maybe_unused]] const IsamFile& h, [[maybe_unused]] bool log) {
  if constexpr (kTraits.has_log) {
    return log && isLogOn(h);
  } else {
    return false;
  }
}

// Inserts the record as record number n.
int32_t insertAs(IsamFile& h, const uint8_t* record, int32_t n, bool keepLocked, Change& note,
                 bool log) {
  if (logged(h, log)) {
    if constexpr (kTraits.has_log) {
      note.after = newImage(h, record);
      isLogRoom(h, kLogImageExtra + note.after.size());
    }
  }
  for (std::size_t i = 0; i < h.paths.size(); ++i) {
    if (maskedOut(h.mask, static_cast<int>(i))) continue;
    Path& p = *h.paths[i];
    const Key key = keyOf(p, record);
    if (!isKeyNull(p, key.data())) isTreeInsert(h, p, key.data(), n);
  }
  if (kTraits.insert_tests_lock && !isLockTest(h, n)) isFail(&h, 107);
  if (keepLocked && !isLockData(h, n, true)) isFail(&h, 107);
  if (logged(h, log)) {
    if constexpr (kTraits.has_log) {
      // A record inserted in a transaction stays locked until it ends.
      if (isLogInTxn(h) && !isLockData(h, n, false)) isFail(&h, 107);
      note.type = kLogInsert;
      note.number = n;
    }
  }
  AuditScope audit(h);
  isAudHead(h, kAuditAdded, n);
  if (h.mode & ISM_VARLEN) {
    isVLwrite(h, record);
  } else {
    isAudBody(h, record, static_cast<std::size_t>(h.reclength));
  }
  stageLive(h, record, n, note);
  h.isrecnum = n;
  return n;
}

// The number of a new record. A number a transaction freed stays locked
// until the transaction ends (its rollback puts the record back there), so
// the standard build passes over numbers locked elsewhere; the second build
// has no transactions, and refuses an insert whose number is locked (107).
int32_t newNumber(IsamFile& h) {
  if constexpr (kTraits.has_log) {
    return isGetFreeData(h, [&](int32_t n) { return isLockTest(h, n) != 0; });
  } else {
    return isGetFree(h, kDataList);
  }
}

int32_t insert(IsamFile& h, const uint8_t* record, bool keepLocked, Change& note) {
  if (record == nullptr) isFail(&h, 102);
  return insertAs(h, record, newNumber(h), keepLocked, note, true);
}

// Numbers a logged insert may lie beyond both the highest record number and
// the data file's slots: those reserved without a slot (islastrec) in the
// meantime. A number further out is a damaged log record; claiming every
// number up to it would only fill the index file with free-list nodes.
constexpr int32_t kClaimAllowance = 0x10000;

// Record number n becomes the next inserted one: it must not be live; it
// leaves the data free list, and the numbers from the highest record number
// up to it that are not in use go on the list.
void claimNumber(IsamFile& h, int32_t n) {
  if (n < 1) isFail(&h, 126);
  int32_t& count = h.freeLists[kDataList - 1].count;
  if (n <= count) {
    isGetData(h, nullptr, n);
    if (h.record[slot::state(h.reclength)] == slot::kLive) isFail(&h, 126);
    isTakeFree(h, kDataList, n);
    return;
  }
  const off_t size = is_size(&h, kKindData);
  const int64_t slots = std::max<int64_t>(count, size / h.slotLength);
  if (n - slots > kClaimAllowance) isFail(&h, 119);
  for (int32_t k = count + 1; k < n; ++k) {
    // A slot past the count that is still in use (the count was lowered)
    // stays off the list.
    const off_t state = static_cast<off_t>(k - 1) * h.slotLength + slot::state(h.reclength);
    if (state < size && !isDelCheck(h, k)) continue;
    isPutFree(h, kDataList, k);
  }
  count = n;
}

// The image becomes the record to write: it must have the record length of
// a fixed-length file, or lie between the fixed part and the maximum of a
// variable-length one (whose isreclen it becomes); else 126.
void takeImage(IsamFile& h, std::span<const uint8_t> image) {
  const auto size = static_cast<int>(image.size());
  if ((h.mode & ISM_VARLEN) == 0) {
    if (size != h.reclength) isFail(&h, 126);
    return;
  }
  if (size < h.reclength || size > h.maxlength) isFail(&h, 126);
  h.isreclen = size;
}

// Fails with 126 unless record n is live and holds the image.
void requireImage(IsamFile& h, int32_t n, std::span<const uint8_t> image) {
  const std::optional<Image> held = liveImage(h, n);
  if (!held || held->size() != image.size() ||
      !std::equal(held->begin(), held->end(), image.begin())) {
    isFail(&h, 126);
  }
}

int insertKey(IsamFile& h, const uint8_t* record) {
  if (record == nullptr || h.paths.empty()) isFail(&h, 102);
  Path& p = *h.paths[0];
  const Key key = keyOf(p, record);
  isTreeInsert(h, p, key.data(), h.isrecnum);
  return 1;
}

// The old record of a rewrite or delete, as changeable read it into the slot
// buffer: read there, not copied. Nothing a change does before it stages
// the new slot or removes the variable part writes that buffer (index
// nodes, free lists and the audit trail have their own), and the variable
// part's own work comes after the last use of these bytes.
const uint8_t* oldRecord(const IsamFile& h) { return h.record.data(); }

// Whether the path stands on a leaf entry that points to record n: the one
// entry of the record in that index.
bool onEntryOf(const Path& p, int32_t n) {
  const Node* node = p.current.get();
  return node != nullptr && node->level == 0 && node->cur >= index_node::kEntries &&
         node->pointer == n;
}

// Record n may be changed by this handle and is live; its slot is read,
// unless the caller read it already in this call (slotRead): under the
// exclusive operation lock nobody else can have changed it since.
void changeable(IsamFile& h, int32_t n, bool slotRead = false) {
  if (h.lockCheck && !isLocked(h, n)) isFail(&h, 112, 0, '3');
  if (n >= 1 && !isLockTest(h, n)) isFail(&h, 107);
  if (!slotRead) isGetData(h, nullptr, n);
  if (h.record[slot::state(h.reclength)] != slot::kLive) isFail(&h, 112, 0, '3');
}

int rewrite(IsamFile& h, const uint8_t* record, int32_t n, Change& note, bool log,
            bool slotRead = false) {
  if (record == nullptr) isFail(&h, 102);
  changeable(h, n, slotRead);
  if (logged(h, log)) {
    if constexpr (kTraits.has_log) {
      note.before = slotImage(h);
      note.after = newImage(h, record);
      isLogRoom(h, kLogUpdateExtra + note.before.size() + note.after.size());
      // A record updated in a transaction stays locked until it ends.
      if (isLogInTxn(h) && !isLockData(h, n, false)) isFail(&h, 107);
      note.type = kLogUpdate;
      note.number = n;
    }
  }
  const bool masked = (h.mode & ISM_MASKED) != 0;
  const int32_t oldMask = slotMask(h);
  const uint8_t* const old = oldRecord(h);
  for (std::size_t i = 0; i < h.paths.size(); ++i) {
    Path& p = *h.paths[i];
    // A key is made of its parts' bytes alone: where they and the index's
    // mask bit are unchanged, so is its entry, and no key need be built.
    const bool sameMask = !masked || maskedOut(oldMask, static_cast<int>(i)) ==
                                         maskedOut(h.mask, static_cast<int>(i));
    if (sameMask && samePartBytes(p, old, record)) continue;
    const Key oldKey = keyOf(p, old);
    const Key newKey = keyOf(p, record);
    bool changed = oldKey != newKey;
    bool removeOld = !masked || !maskedOut(oldMask, static_cast<int>(i));
    bool insertNew = !masked || !maskedOut(h.mask, static_cast<int>(i));
    if (removeOld && isKeyNull(p, oldKey.data())) removeOld = false;
    if (insertNew && isKeyNull(p, newKey.data())) insertNew = false;
    if (!removeOld && !insertNew) continue;
    if (removeOld != insertNew) changed = true;
    if (!changed) continue;
    if (removeOld) isTreeDelete(h, p, oldKey.data(), n);
    if (insertNew) isTreeInsert(h, p, newKey.data(), n);
  }
  AuditScope audit(h);
  if (h.mode & ISM_VARLEN) {
    note.oldPart = isVLreplace(h, record, n);
  } else {
    isAudHead(h, kAuditBefore, n);
    isAudBody(h, old, static_cast<std::size_t>(h.reclength));
    isAudHead(h, kAuditAfter, n);
    isAudBody(h, record, static_cast<std::size_t>(h.reclength));
  }
  stageLive(h, record, n, note);
  h.isrecnum = n;
  return 1;
}

// The path's remembered entry, found again with the same key; else 112.
void requireCurrentKey(IsamFile& h, Path& p) {
  p.compareLength = p.kd.k_len;
  if (isTreeEmpty(p) || !isTreeCurr(h, p) ||
      std::memcmp(p.current->currentKey(), p.key.data(), p.kd.k_len) != 0) {
    isFail(&h, 112, 0, '3');
  }
}

int rewriteKey(IsamFile& h, const uint8_t* record) {
  if (record == nullptr || h.paths.empty()) isFail(&h, 102);
  Path& p = *h.paths[0];
  requireCurrentKey(h, p);
  const Key key = keyOf(p, record);
  if (std::memcmp(key.data(), p.key.data(), p.kd.k_len) == 0 &&
      p.current->pointer == h.isrecnum) {
    return 1;
  }
  const Key old = keyCopy(p, p.key.data());
  isTreeDelete(h, p, old.data(), p.current->pointer);
  isTreeInsert(h, p, key.data(), h.isrecnum);
  return 1;
}

// Deletes record n. Its number goes on the data free list; the handle's
// lock of it is released, unless the number stays reserved: kept locked
// (as it is when the delete is part of a transaction) until the transaction
// ends, so that no other insert takes it before a rollback has put the
// record back.
int remove(IsamFile& h, int32_t n, Change& note, bool log, bool reserve = false) {
  changeable(h, n);
  if (logged(h, log)) {
    if constexpr (kTraits.has_log) {
      note.before = slotImage(h);
      isLogRoom(h, kLogImageExtra + note.before.size());
      note.type = kLogDelete;
      note.number = n;
      reserve = reserve || isLogInTxn(h);
    }
  }
  const bool masked = (h.mode & ISM_MASKED) != 0;
  const int32_t mask = slotMask(h);
  const uint8_t* const old = oldRecord(h);
  for (std::size_t i = 0; i < h.paths.size(); ++i) {
    if (masked && maskedOut(mask, static_cast<int>(i))) continue;
    Path& p = *h.paths[i];
    // A path already on the record's entry (a delete by key finds it so)
    // removes that entry, whatever key it is given: the key is not built.
    if (onEntryOf(p, n)) {
      const Key key = keyCopy(p, p.current->currentKey());
      isTreeDelete(h, p, key.data(), n);
      continue;
    }
    const Key key = keyOf(p, old);
    if (!isKeyNull(p, key.data())) isTreeDelete(h, p, key.data(), n);
  }
  AuditScope audit(h);
  isAudHead(h, kAuditDeleted, n);
  if (h.mode & ISM_VARLEN) {
    isVLdel(h);
  } else {
    isAudBody(h, old, static_cast<std::size_t>(h.reclength));
  }
  if (reserve && !isLockData(h, n, false)) isFail(&h, 107);
  stageDeleted(n, note);
  // Deferred as every free of the call is, and given back after them (the
  // last free of the call), without a list to hold it.
  note.freedRecord = n;
  if (!reserve) isDropData(h, n);
  return 1;
}

// In a flat node of used bytes read in place, the first entry not smaller
// than the key (true); with none, the last entry (false): the entry a search
// of the tree takes at each node (node.h, isNodeMatch). The node holds at
// least one entry.
bool flatNotSmaller(const Path& p, const uint8_t* bytes, int used, const KeyOrder& order,
                    const KeyWords& words, const uint8_t* key, const uint8_t*& entry) {
  const auto width = static_cast<std::size_t>(p.width);
  const std::size_t count = static_cast<std::size_t>(used - index_node::kEntries) / width;
  auto notSmaller = [&](const uint8_t* e) {
    if (!words.usable()) return order(key, e) <= 0;
    return (words.narrow() ? words.compare<true>(e) : words.compare<false>(e)) <= 0;
  };
  const uint8_t* at = bytes + index_node::kEntries;
  const uint8_t* last = at + (count - 1) * width;
  if (!notSmaller(last)) {
    entry = last;
    return false;
  }
  entry = flatSearch(at, width, count, notSmaller);
  return true;
}

// The record of a key of the unique first index, found by a descent through
// the index file's mapping that builds no path: a rewrite by that key leaves
// the index as it is, so its nodes need no copies, no place on the path and
// none in its cache. Under the exclusive operation lock, at the start of the
// call, the mapping holds the file as it is. 0 when the descent cannot tell:
// nothing mapped or a staged index, a compressed one, a node whose level or
// used length is not what a whole tree has there, or no entry of the key
// (the search every other call makes then decides, and reports).
int32_t recordInPlace(IsamFile& h, Path& p, const uint8_t* key) {
  if (h.stage != nullptr || p.compressed() || p.kd.k_len <= 0 || p.width < kPointerSize) return 0;
  const int ns = h.nodeSize;
  const int fd = h.fd[kKindIndex - 1];
  FileMap& map = h.maps[kKindIndex - 1];
  // The path's kept order of whole keys, whatever length a start left.
  const WholeKeyOrder& kept = isWholeOrder(p);
  const KeyOrder& order = kept.order;
  const KeyWords words(kept.words, key);
  int32_t number = p.kd.k_rootnode;
  int above = -1;  // the level of the node above, -1 at the root
  for (;;) {
    if (number < 1) return 0;
    const uint8_t* at =
        map.view(fd, static_cast<std::size_t>(ns), static_cast<off_t>(number - 1) * ns);
    if (at == nullptr) return 0;
    const int level = static_cast<int8_t>(at[index_node::level(ns)]);
    const int used = ldMint(at + index_node::kUsed, 2);
    if (level < 0 || (above >= 0 && level != above - 1) || used < index_node::kEntries + p.width ||
        used > ns - kMarkOffset) {
      return 0;
    }
    const uint8_t* entry = nullptr;
    const bool found = flatNotSmaller(p, at, used, order, words, key, entry);
    const int32_t pointer = entryPointer(entry + p.width - kPointerSize);
    if (level == 0) {
      if (!found || std::memcmp(entry, key, static_cast<std::size_t>(p.kd.k_len)) != 0) return 0;
      return pointer;
    }
    above = level;
    number = pointer;
  }
}

// The record whose primary key equals the record's: the first index must be
// unique (127); none: 111.
int32_t byPrimaryKey(IsamFile& h, const uint8_t* record, bool inPlace = false) {
  if (record == nullptr) isFail(&h, 102);
  if (h.paths.empty() || (h.paths[0]->kd.k_flags & ISK_DUPS)) isFail(&h, 127);
  Path& p = *h.paths[0];
  const Key key = keyOf(p, record);
  if (inPlace) {
    if (const int32_t n = recordInPlace(h, p, key.data()); n > 0) return n;
  }
  if (isTreeEmpty(p) || !isTreeMatch(h, p, key.data()) || !isKeyMatch(p, key.data(), nullptr)) {
    isFail(&h, 111, 0, '3');
  }
  return p.current->pointer;
}

void requireCurrent(IsamFile& h) {
  if (h.flags & kFlagNoCurrent) isFail(&h, 112, 0, '3');
}

void noteFailure(IsamFile& h, int code, char qualifier) {
  h.iserrno = code;
  errno = code;
  isSetStatus(&h, isStatusFor(code, qualifier, h.isstat));
}

}  // namespace

int isWrite(IsamFile* h, const uint8_t* record) {
  return writeCall(h, [&](Change& note) {
    return keysOnly(*h) ? insertKey(*h, record) : insert(*h, record, false, note);
  });
}

int isWrLock(IsamFile* h, const uint8_t* record) {
  return writeCall(h, [&](Change& note) {
    if (keysOnly(*h)) isFail(h, 102);
    return insert(*h, record, true, note);
  });
}

int isWrCurr(IsamFile* h, const uint8_t* record) {
  const int n = writeCall(h, [&](Change& note) {
    if (keysOnly(*h)) isFail(h, 102);
    return insert(*h, record, false, note);
  });
  if (n == 0) return 0;
  // The position follows; the result and status stay those of the insert.
  const Status status = h->isstat;
  isGoto(h, n);
  h->iserrno = 0;
  h->iserrio = 0;
  h->isrecnum = n;
  isSetStatus(h, status);
  return n;
}

int isRewrite(IsamFile* h, const uint8_t* record) {
  return writeCall(h, [&](Change& note) {
    if (keysOnly(*h)) isFail(h, 102);
    return rewrite(*h, record, byPrimaryKey(*h, record, true), note, true);
  });
}

int isRewCurr(IsamFile* h, const uint8_t* record) {
  return writeCall(h, [&](Change& note) {
    requireCurrent(*h);
    return keysOnly(*h) ? rewriteKey(*h, record) : rewrite(*h, record, isCurrent(*h), note, true);
  });
}

int isRewRec(IsamFile* h, int32_t n, const uint8_t* record) {
  return writeCall(h, [&](Change& note) {
    if (keysOnly(*h)) isFail(h, 102);
    return rewrite(*h, record, n, note, true);
  });
}

int isRewRecHeld(IsamFile* h, int32_t n, const uint8_t* before, const uint8_t* record) {
  return writeCall(h, [&](Change& note) {
    if (keysOnly(*h) || (h->mode & ISM_VARLEN) || before == nullptr) isFail(h, 102);
    if (n < 1 || n > h->freeLists[kDataList - 1].count) isFail(h, 126);
    isGetData(*h, nullptr, n);
    if (h->record[slot::state(h->reclength)] != slot::kLive ||
        std::memcmp(h->record.data(), before, static_cast<std::size_t>(h->reclength)) != 0) {
      isFail(h, 126);
    }
    return rewrite(*h, record, n, note, true, true);
  });
}

int isRewNxt(IsamFile* h, const uint8_t* record) {
  const int32_t n = h != nullptr ? isCurrent(*h) : 0;
  const int moved = isCall(h, CallKind::read, [&] {
    isLockRead(*h);
    isUpToDate(*h);
    const bool ok = isLocate(*h, nullptr, ISR_NEXT);
    isDropLock(*h);
    return ok ? 1 : 0;
  });
  if (h == nullptr || !isRewRec(h, n, record)) return 0;
  if (!moved) {
    noteFailure(*h, 110, '6');
    return 0;
  }
  return 1;
}

int isDelete(IsamFile* h, const uint8_t* record) {
  return writeCall(h, [&](Change& note) {
    const int32_t n = byPrimaryKey(*h, record);
    if (!keysOnly(*h)) return remove(*h, n, note, true);
    Path& p = *h->paths[0];
    const Key key = keyCopy(p, p.current->currentKey());
    isTreeDelete(*h, p, key.data(), n);
    return 1;
  });
}

int isDelCurr(IsamFile* h) {
  return writeCall(h, [&](Change& note) {
    requireCurrent(*h);
    if (!keysOnly(*h)) return remove(*h, isCurrent(*h), note, true);
    if (h->paths.empty()) isFail(h, 102);
    Path& p = *h->paths[0];
    requireCurrentKey(*h, p);
    const Key key = keyCopy(p, p.key.data());
    isTreeDelete(*h, p, key.data(), p.current->pointer);
    return 1;
  });
}

int isDelRec(IsamFile* h, int32_t n) {
  return writeCall(h, [&](Change& note) {
    if (keysOnly(*h)) isFail(h, 102);
    return remove(*h, n, note, true);
  });
}

int isWriteAt(IsamFile* h, int32_t n, std::span<const uint8_t> image) {
  return writeCall(h, [&](Change& note) {
    if (keysOnly(*h)) isFail(h, 102);
    takeImage(*h, image);
    claimNumber(*h, n);
    return insertAs(*h, image.data(), n, false, note, false);
  });
}

int isDelRecIf(IsamFile* h, int32_t n, std::span<const uint8_t> image, bool reserve) {
  return writeCall(h, [&](Change& note) {
    if (keysOnly(*h)) isFail(h, 102);
    requireImage(*h, n, image);
    return remove(*h, n, note, false, reserve);
  });
}

int isRewRecIf(IsamFile* h, int32_t n, std::span<const uint8_t> expected,
               std::span<const uint8_t> image) {
  return writeCall(h, [&](Change& note) {
    if (keysOnly(*h)) isFail(h, 102);
    requireImage(*h, n, expected);
    takeImage(*h, image);
    return rewrite(*h, image.data(), n, note, false);
  });
}

int isSetUnique(IsamFile* h, int32_t value) {
  return writeCall(h, [&](Change& note) {
    h->uniqueId = value;
    note.type = kLogSetUnique;
    note.number = value;
    return 1;
  });
}

int isUniqueId(IsamFile* h, int32_t* value) {
  return writeCall(h, [&](Change& note) {
    if (value == nullptr) isFail(h, 102);
    *value = h->uniqueId;
    note.type = kLogUniqueId;
    note.number = *value;
    // Computed wide: the counter starts again at 1 instead of overflowing.
    const int64_t next = static_cast<int64_t>(h->uniqueId) + 1;
    h->uniqueId = next < 0 || next > INT32_MAX ? 1 : static_cast<int32_t>(next);
    return 1;
  });
}

int isLastRec(IsamFile* h, int32_t* recnum) {
  return writeCall(h, [&] {
    if (recnum == nullptr) isFail(h, 102);
    int32_t& count = h->freeLists[kDataList - 1].count;
    if (count == INT32_MAX) isFail(h, 102);
    *recnum = ++count;
    return 1;
  });
}

int isSetLastRec(IsamFile* h, int32_t recnum) {
  return writeCall(h, [&] {
    if (recnum < 0) isFail(h, 102);
    h->freeLists[kDataList - 1].count = recnum;
    return 1;
  });
}

int isGetLastRec(IsamFile* h, int32_t* recnum) {
  return isCall(h, CallKind::read, [&] {
    isLockRead(*h);
    isUpToDate(*h);
    if (recnum == nullptr) isFail(h, 102);
    *recnum = h->freeLists[kDataList - 1].count;
    isDropLock(*h);
    return 1;
  });
}

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

namespace {

const uint8_t* bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

}  // namespace

extern "C" {

int TW_ISAM_C(iswrite)(int isfd, char* record) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isWrite(h, bytes(record)); });
}

int TW_ISAM_C(iswrlock)(int isfd, char* record) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isWrLock(h, bytes(record)); });
}

int TW_ISAM_C(iswrcurr)(int isfd, char* record) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isWrCurr(h, bytes(record)); });
}

int TW_ISAM_C(isrewrite)(int isfd, char* record) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isRewrite(h, bytes(record)); });
}

int TW_ISAM_C(isrewrec)(int isfd, int recnum, char* record) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isRewRec(h, recnum, bytes(record)); });
}

int TW_ISAM_C(isrewrecif)(int isfd, int recnum, char* before, char* record) {
  return isWrapCall(isfd, [&](IsamFile* h) {
    return isRewRecHeld(h, recnum, bytes(before), bytes(record));
  });
}

int TW_ISAM_C(isrewcurr)(int isfd, char* record) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isRewCurr(h, bytes(record)); });
}

int TW_ISAM_C(isrewnxt)(int isfd, char* record) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isRewNxt(h, bytes(record)); });
}

int TW_ISAM_C(isdelete)(int isfd, char* record) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isDelete(h, bytes(record)); });
}

int TW_ISAM_C(isdelrec)(int isfd, int recnum) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isDelRec(h, recnum); });
}

int TW_ISAM_C(isdelcurr)(int isfd) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isDelCurr(h); });
}

int TW_ISAM_C(issetunique)(int isfd, int value) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isSetUnique(h, value); });
}

int TW_ISAM_C(isuniqueid)(int isfd, int* value) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isUniqueId(h, value); });
}

int TW_ISAM_C(islastrec)(int isfd, int* recnum) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isLastRec(h, recnum); });
}

int TW_ISAM_C(isgetlastrec)(int isfd, int* recnum) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isGetLastRec(h, recnum); });
}

int TW_ISAM_C(issetlastrec)(int isfd, int recnum) {
  return isWrapCall(isfd, [&](IsamFile* h) { return isSetLastRec(h, recnum); });
}

}  // extern "C"
