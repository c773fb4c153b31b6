// Node objects and positioning inside one index node: flat nodes (fixed-width
// entries) by binary search, compressed nodes by decoding from the start or
// from the current entry.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "isam/bytes.h"
#include "isam/file.h"
#include "isam/keys.h"

namespace tw::isam::TW_ISAM_NS {

class KeyWords;

// The key order of one search. Keys made only of texts and integers, all
// ascending, order as their bytes do, but for the first byte of an integer,
// which is signed: such keys are compared by their first differing byte
// without walking the parts at each step (a search makes most of a write's
// compares); other keys take the general comparison.
class KeyOrder {
 public:
  explicit KeyOrder(const Path& p)
      : p_(p), length_(static_cast<std::size_t>(std::max(p.compareLength, 0))) {
    std::size_t start = 0;
    for (int i = 0; i < p.kd.k_nparts && start < length_; ++i) {
      const keypart& part = p.kd.k_part[i];
      const int type = part.kp_type & kKeyTypeMask;
      if ((part.kp_type & kKeyDescending) != 0) return;
      if (type == INTTYPE || type == LONGTYPE) {
        if (start >= kSignBits) return;
        if (part.kp_leng > 0) signs_ |= uint64_t{1} << start;
      } else if (type != CHARTYPE && type != ZSTRTYPE) {
        return;
      }
      start += static_cast<std::size_t>(std::max<int>(part.kp_leng, 0));
    }
    bytewise_ = true;
    // Most compares of a search are decided in the key's first bytes: those
    // compare as one big-endian word, an integer's sign bit flipped so that
    // its signed first byte orders as an unsigned one.
    if constexpr (std::endian::native == std::endian::little) {
      if (length_ >= sizeof(uint64_t)) {
        for (std::size_t i = 0; i < sizeof(uint64_t); ++i) {
          if (((signs_ >> i) & 1U) != 0) signWord_ |= uint64_t{0x80} << (56 - 8 * i);
        }
        leadingWord_ = true;
      }
    }
  }

  int operator()(const uint8_t* a, const uint8_t* b) const {
    std::size_t difference = 0;
    return compare(a, b, 0, difference);
  }

  // As the call above, for keys known to agree in their first `from` bytes;
  // difference receives the first byte where they differ (length() when
  // none) in a bytewise order, and is left alone in any other.
  int compare(const uint8_t* a, const uint8_t* b, std::size_t from, std::size_t& difference) const {
    if (!bytewise_) return isKeyCmp(p_, a, b);
    std::size_t d = 0;
    if (leadingWord_ && from < sizeof(uint64_t)) {
      const uint64_t x = __builtin_bswap64(bytes_detail::wordAt(a)) ^ signWord_;
      const uint64_t y = __builtin_bswap64(bytes_detail::wordAt(b)) ^ signWord_;
      if (x != y) {
        difference = static_cast<std::size_t>(std::countl_zero(x ^ y)) / 8;
        return x < y ? -1 : 1;
      }
      d = sizeof(uint64_t);
    } else {
      d = std::min(from, length_);
    }
    d += isFirstDifference(a + d, b + d, length_ - d);
    difference = d;
    if (d == length_) return 0;
    if (d < kSignBits && ((signs_ >> d) & 1U) != 0) {
      return static_cast<int8_t>(a[d]) - static_cast<int8_t>(b[d]);
    }
    return a[d] - b[d];
  }

  // Keys compare by their first differing byte among the first length().
  bool bytewise() const { return bytewise_; }
  std::size_t length() const { return length_; }
  // In a bytewise order, bit i: an integer part starts at key byte i.
  uint64_t signs() const { return signs_; }

  // Words of the one key a search looks for (KeyWords), made once for it;
  // searches for another key do not use them.
  void attach(const KeyWords& words) { words_ = &words; }
  const KeyWords* words() const { return words_; }

 private:
  static constexpr std::size_t kSignBits = 64;
  const Path& p_;
  const KeyWords* words_ = nullptr;
  std::size_t length_;
  uint64_t signs_ = 0;  // bit i: an integer part starts at key byte i
  uint64_t signWord_ = 0;  // the sign bits of those among the first 8 bytes, big-endian
  bool bytewise_ = false;
  bool leadingWord_ = false;  // the first 8 bytes are compared as one word first
};

// A search key of a bytewise order cut into big-endian words, each with
// the sign bits of the integer parts in it flipped: a flat node's entry then
// compares by a few word compares at fixed offsets, without looking for the
// first differing byte. Keys of 8 bytes or more take 8-byte words (the last
// one ending with the key, overlapping the one before: the bytes they share
// are equal by then), shorter ones 4-byte words; keys under 4 bytes or over
// kMaxWords words, and orders that are not bytewise, take none (usable()
// false). No word reaches past the key's bytes.
class KeyWords {
 public:
  static constexpr std::size_t kMaxWords = 16;

  KeyWords(const KeyOrder& order, const uint8_t* key) : key_(key) {
    if constexpr (std::endian::native != std::endian::little) return;
    const std::size_t length = order.length();
    if (!order.bytewise() || length < sizeof(uint32_t) || length > kMaxWords * sizeof(uint64_t)) {
      return;
    }
    narrow_ = length < sizeof(uint64_t);
    const std::size_t width = narrow_ ? sizeof(uint32_t) : sizeof(uint64_t);
    const std::size_t whole = length / width;
    count_ = whole + (length % width != 0 ? 1 : 0);
    for (std::size_t j = 0; j < count_; ++j) {
      const std::size_t at = j < whole ? j * width : length - width;
      uint64_t flip = 0;
      // Every sign lies in the first 64 bytes of a bytewise order.
      for (uint64_t signs = at < 64 ? (order.signs() >> at) & ((uint64_t{1} << width) - 1) : 0;
           signs != 0; signs &= signs - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(signs));
        flip |= uint64_t{0x80} << (8 * (width - 1 - i));
      }
      offsets_[j] = static_cast<uint16_t>(at);
      flips_[j] = flip;
      words_[j] = (narrow_ ? load<true>(key + at) : load<false>(key + at)) ^ flip;
    }
  }

  KeyWords(const KeyWords&) = delete;
  KeyWords& operator=(const KeyWords&) = delete;

  bool usable() const { return count_ != 0; }
  // 4-byte words: compare<true>; 8-byte words: compare<false>.
  bool narrow() const { return narrow_; }
  const uint8_t* key() const { return key_; }

  // The key against an entry's key bytes: below 0, 0 or above 0.
  template <bool Narrow>
  int compare(const uint8_t* entry) const {
    for (std::size_t j = 0; j < count_; ++j) {
      const uint64_t e = load<Narrow>(entry + offsets_[j]) ^ flips_[j];
      if (e != words_[j]) return words_[j] < e ? -1 : 1;
    }
    return 0;
  }

 private:
  template <bool Narrow>
  static uint64_t load(const uint8_t* at) {
    if constexpr (Narrow) {
      uint32_t v;
      std::memcpy(&v, at, sizeof v);
      return __builtin_bswap32(v);
    } else {
      return __builtin_bswap64(bytes_detail::wordAt(at));
    }
  }

  const uint8_t* key_;
  std::size_t count_ = 0;
  bool narrow_ = false;
  // Only the first count_ of each are set: a search makes one of these
  // for every tree it descends.
  std::array<uint16_t, kMaxWords> offsets_;
  std::array<uint64_t, kMaxWords> flips_;
  std::array<uint64_t, kMaxWords> words_;
};

enum class NodeWalk : int { first = 0, last = 1, next = 2, previous = 3 };

// A new node object with a zeroed buffer of the node size and, for a
// compressed index, its own expanded-key buffer; nothing loaded.
std::unique_ptr<Node> isMakeNode(const IsamFile& f, const Path& p);

// Takes level and used length from the buffer and clears the current entry.
// A used length outside 2 .. node size - 3 is a corrupted file (105).
void isInitInfo(IsamFile& f, Node& node);

// Gives a node read in place its own copy of its bytes, for a change to
// work on: the buffer takes them from the mapping. A node already in its
// buffer is left alone.
void isOwnNode(Node& node);

// Releases a node; one that still has a split sibling or unwritten changes
// is an internal consistency failure.
void isFreeNode(std::unique_ptr<Node> node);

// A start's search of the tree: between the two calls the upper nodes of a
// compressed index are searched through the entries decoded by earlier
// starts at the same change counter (changes: the counter the file's nodes
// are read at), and the entries decoded now are kept with them. End with
// trusted only when what was read is known to be the file at that counter
// (the lock was held, or the attempt without it stood); otherwise the next
// start drops them.
void isKeepSearch(Path& p, int32_t changes);
void isEndKeptSearch(Path& p, bool trusted);

// Positioning on the path's current node. Walk: true when the entry asked for
// exists and became current. Match (Great): true when an entry not smaller
// than (greater than) the key exists; the first such entry becomes current,
// otherwise the last entry does.
bool isNodeWalk(Path& p, NodeWalk direction);
bool isNodeMatch(Path& p, const uint8_t* key);
bool isNodeGreat(Path& p, const uint8_t* key);
// The same with the key order made once for a whole search.
bool isNodeMatch(Path& p, const KeyOrder& order, const uint8_t* key);
bool isNodeGreat(Path& p, const KeyOrder& order, const uint8_t* key);

}  // namespace tw::isam::TW_ISAM_NS
