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
// compares). Keys whose first 64 bytes also hold descending parts or
// machine-order integers (MINTTYPE, MLONGTYPE) are compared the same way:
// a first difference inside one of those is looked at again, the byte's
// result turned round, a machine integer's whole value loaded. Other keys
// take the general comparison.
class KeyOrder {
 public:
  explicit KeyOrder(const Path& p)
      : p_(p), length_(static_cast<std::size_t>(std::max(p.compareLength, 0))) {
    std::size_t start = 0;
    uint64_t signs = 0;
    bool other = false;  // a machine integer or a descending part
    for (int i = 0; i < p.kd.k_nparts && start < length_; ++i) {
      const keypart& part = p.kd.k_part[i];
      const int type = part.kp_type & kKeyTypeMask;
      if (type == INTTYPE || type == LONGTYPE) {
        if (start >= kSignBits) return;
        if (part.kp_leng > 0) signs |= uint64_t{1} << start;
      } else if (type == MINTTYPE || type == MLONGTYPE) {
        other = true;
      } else if (type != CHARTYPE && type != ZSTRTYPE) {
        return;
      }
      if ((part.kp_type & kKeyDescending) != 0) other = true;
      start += static_cast<std::size_t>(std::max<int>(part.kp_leng, 0));
    }
    signs_ = signs;
    if (other && !others()) return;
    bytewise_ = true;
    if constexpr (std::endian::native == std::endian::little) leading();
  }

  int operator()(const uint8_t* a, const uint8_t* b) const {
    std::size_t difference = 0;
    return compare(a, b, 0, difference);
  }

  // As the call above, for keys known to agree in their first `from` bytes;
  // in an order by difference, difference receives the first byte where
  // they differ (length() when none), or for a machine integer the last
  // byte of the value holding it: a key that agrees with b past difference
  // compares as b did. It is left alone in any other order.
  int compare(const uint8_t* a, const uint8_t* b, std::size_t from, std::size_t& difference) const {
    if (!bytewise_) return isKeyCmp(p_, a, b);
    if (from < leadingWord_) {
      const uint64_t x = leading(a) ^ flipWord_;
      const uint64_t y = leading(b) ^ flipWord_;
      if (x != y) {
        const auto d = static_cast<std::size_t>(std::countl_zero(x ^ y)) / 8;
        difference = (endsWord_ >> (8 * d)) & 0xFF;
        return x < y ? -1 : 1;
      }
      from = leadingWord_;
    }
    return beyond(a, b, from, difference);
  }

  // Keys compare by their first differing byte among the first length()
  // (texts and ascending big-endian integers only, so that KeyWords apply).
  bool bytewise() const { return bytewise_ && special_ == 0; }
  // Keys compare by their first differing byte, or by the descending part or
  // machine integer holding it (compare() then tracks the difference).
  bool byDifference() const { return bytewise_; }
  std::size_t length() const { return length_; }
  // In a bytewise order, bit i: an integer part starts at key byte i.
  uint64_t signs() const { return signs_; }

  // Words of the one key a search looks for (KeyWords), made once for it;
  // searches for another key do not use them.
  void attach(const KeyWords& words) { words_ = &words; }
  const KeyWords* words() const { return words_; }

 private:
  static constexpr std::size_t kSignBits = 64;

  // Bits 0 .. n - 1, n at most 64.
  static constexpr uint64_t lowBits(std::size_t n) {
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
  }

  // The machine integers and descending parts of the key, and the signs of
  // its integers; false when they leave the order to the general comparison.
  [[gnu::noinline]] bool others() {
    std::size_t start = 0;
    for (int i = 0; i < p_.kd.k_nparts && start < length_; ++i) {
      const keypart& part = p_.kd.k_part[i];
      const int type = part.kp_type & kKeyTypeMask;
      const auto leng = static_cast<std::size_t>(std::max<int>(part.kp_leng, 0));
      // The bytes of this part that compares look at.
      const std::size_t seen = std::min(leng, length_ - start);
      if (type == MINTTYPE || type == MLONGTYPE) {
        const std::size_t unit = type == MINTTYPE ? 2 : 4;
        // A value cut by the compare length is compared whole by the
        // general comparison, bytes past that length included.
        if (start + seen > kSignBits || seen % unit != 0) return false;
        for (std::size_t at = start; at < start + seen; at += unit) {
          units_ |= uint64_t{1} << at;
          if (unit == 4) wide_ |= uint64_t{1} << at;
        }
        machine_ |= lowBits(start + seen) & ~lowBits(start);
      }
      if ((part.kp_type & kKeyDescending) != 0) {
        if (start + seen > kSignBits) return false;
        descending_ |= lowBits(start + seen) & ~lowBits(start);
      }
      start += leng;
    }
    special_ = machine_ | descending_;
    return true;
  }

  // Most compares of a search are decided in the key's first bytes: the
  // first 8 (a key of 4 to 7 bytes: the first 4) compare as one word that
  // orders as the keys do, its byte i (from the top) the key's byte i, but
  // where a machine integer lies: aligned to its own length, it fills its
  // bytes of the word with its value, most significant byte first. Every
  // integer's sign bit is flipped, so that its signed top byte orders as an
  // unsigned one, and the bytes of descending parts are inverted. A machine
  // integer that is not aligned or reaches past the word leaves the keys
  // without it.
  void leading() {
    const std::size_t width = length_ >= sizeof(uint64_t)   ? sizeof(uint64_t)
                              : length_ >= sizeof(uint32_t) ? sizeof(uint32_t)
                                                            : 0;
    if (width == 0) return;
    if (special_ != 0) return leadingOthers(width);
    uint64_t flip = 0;
    for (uint64_t i = signs_ & lowBits(width); i != 0; i &= i - 1) {
      flip |= uint64_t{0x80} << (8 * (7 - std::countr_zero(i)));
    }
    flipWord_ = flip;
    endsWord_ = kEnds;
    leadingWord_ = width;
  }

  // Byte i: i.
  static constexpr uint64_t kEnds = 0x0706050403020100ULL;

  // leading() for keys with machine integers or descending parts.
  [[gnu::noinline]] void leadingOthers(std::size_t width) {
    uint64_t ends = kEnds;
    uint64_t halves = 0;
    uint64_t quarters = 0;
    for (uint64_t u = units_ & lowBits(width); u != 0; u &= u - 1) {
      const auto at = static_cast<std::size_t>(std::countr_zero(u));
      const std::size_t unit = ((wide_ >> at) & 1U) != 0 ? 4 : 2;
      if (at % unit != 0 || at + unit > width) return;
      (unit == 4 ? halves : quarters) |= lowBits(8 * unit) << (8 * (8 - at - unit));
      for (std::size_t i = at; i < at + unit; ++i) {
        ends = (ends & ~(uint64_t{0xFF} << (8 * i))) | (uint64_t{at + unit - 1} << (8 * i));
      }
    }
    uint64_t flip = 0;
    for (uint64_t i = (signs_ | units_) & lowBits(width); i != 0; i &= i - 1) {
      flip ^= uint64_t{0x80} << (8 * (7 - std::countr_zero(i)));
    }
    for (uint64_t i = descending_ & lowBits(width); i != 0; i &= i - 1) {
      flip ^= uint64_t{0xFF} << (8 * (7 - std::countr_zero(i)));
    }
    flipWord_ = flip;
    halves_ = halves;
    quarters_ = quarters;
    endsWord_ = ends;
    leadingWord_ = width;
  }

  // The leading word of key k (see leading()), its first byte on top.
  [[gnu::always_inline]] uint64_t leading(const uint8_t* k) const {
    if (leadingWord_ == sizeof(uint32_t)) {
      uint32_t raw;
      std::memcpy(&raw, k, sizeof raw);
      uint64_t w = uint64_t{__builtin_bswap32(raw)} << 32;
      if ((halves_ | quarters_) != 0) {
        w = (w & ~(halves_ | quarters_)) | ((uint64_t{raw} << 32) & halves_) |
            ((uint64_t{std::rotl(raw, 16)} << 32) & quarters_);
      }
      return w;
    }
    const uint64_t raw = bytes_detail::wordAt(k);
    uint64_t w = __builtin_bswap64(raw);
    if (halves_ != 0) {
      // Each half in its own place, its bytes in the machine's order.
      w = (w & ~halves_) | (std::rotl(raw, 32) & halves_);
    }
    if (quarters_ != 0) {
      const uint64_t h = std::rotl(raw, 32);
      const uint64_t q = ((h >> 16) & 0x0000FFFF0000FFFFULL) | ((h << 16) & 0xFFFF0000FFFF0000ULL);
      w = (w & ~quarters_) | (q & quarters_);
    }
    return w;
  }

  // The compare past the keys' first `from` bytes (which agree).
  [[gnu::noinline]] int beyond(const uint8_t* a, const uint8_t* b, std::size_t from,
                               std::size_t& difference) const {
    // A machine integer holding `from` is compared from its first byte:
    // keys that agree past a value's first differing byte need not agree
    // in the bytes between.
    if (from < kSignBits && ((machine_ >> from) & 1U) != 0) {
      from = static_cast<std::size_t>(63 - std::countl_zero(units_ & lowBits(from + 1)));
    }
    std::size_t d = std::min(from, length_);
    d += isFirstDifference(a + d, b + d, length_ - d);
    difference = d;
    if (d == length_) return 0;
    if (d < kSignBits && ((special_ >> d) & 1U) != 0) return special(a, b, d, difference);
    if (d < kSignBits && ((signs_ >> d) & 1U) != 0) {
      return static_cast<int8_t>(a[d]) - static_cast<int8_t>(b[d]);
    }
    return a[d] - b[d];
  }

  // The order of two different machine integers of type T at byte at of
  // the keys; the difference counts as found at their last byte.
  template <class T>
  static int nativeOrder(const uint8_t* a, const uint8_t* b, std::size_t at, std::size_t& difference) {
    T x;
    T y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    difference = at + sizeof x - 1;
    return x < y ? -1 : 1;
  }

  // The keys first differ at byte d, past the leading word, inside a
  // machine integer or a descending part.
  int special(const uint8_t* a, const uint8_t* b, std::size_t d,
                                std::size_t& difference) const {
    int c = 0;
    if (((machine_ >> d) & 1U) != 0) {
      const auto at = static_cast<std::size_t>(63 - std::countl_zero(units_ & lowBits(d + 1)));
      c = ((wide_ >> at) & 1U) != 0 ? nativeOrder<int32_t>(a, b, at, difference)
                                     : nativeOrder<int16_t>(a, b, at, difference);
    } else if (((signs_ >> d) & 1U) != 0) {
      c = static_cast<int8_t>(a[d]) - static_cast<int8_t>(b[d]);
    } else {
      c = a[d] - b[d];
    }
    return ((descending_ >> d) & 1U) != 0 ? -c : c;
  }

  const Path& p_;
  const KeyWords* words_ = nullptr;
  std::size_t length_;
  uint64_t signs_ = 0;       // bit i: an integer part starts at key byte i
  uint64_t machine_ = 0;     // bit i: key byte i lies in a machine integer
  uint64_t units_ = 0;       // bit i: a machine integer starts at key byte i
  uint64_t wide_ = 0;        // bit i: the one starting there is 4 bytes long (else 2)
  uint64_t descending_ = 0;  // bit i: key byte i lies in a descending part
  uint64_t special_ = 0;     // machine_ | descending_
  // The leading word: bits flipped, the slots filled by 4- and 2-byte
  // machine integers, and byte i: the last key byte a difference in the
  // word's byte i decides by.
  uint64_t flipWord_ = 0;
  uint64_t halves_ = 0;
  uint64_t quarters_ = 0;
  uint64_t endsWord_ = 0;
  std::size_t leadingWord_ = 0;  // 8 or 4: that many first bytes are compared as one word first
  bool bytewise_ = false;        // compares go by the first differing byte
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

  // Where an order's keys are cut and which bits each word flips: the same
  // for every key of the order, so an order kept for many searches keeps
  // its layout too (WholeKeyOrder). The first word, when there is one,
  // starts at the key's first byte.
  struct Layout {
    Layout() = default;
    explicit Layout(const KeyOrder& order) {
      if constexpr (std::endian::native != std::endian::little) return;
      const std::size_t length = order.length();
      if (!order.bytewise() || length < sizeof(uint32_t) ||
          length > kMaxWords * sizeof(uint64_t)) {
        return;
      }
      narrow = length < sizeof(uint64_t);
      const std::size_t width = narrow ? sizeof(uint32_t) : sizeof(uint64_t);
      const std::size_t whole = length / width;
      count = whole + (length % width != 0 ? 1 : 0);
      for (std::size_t j = 0; j < count; ++j) {
        const std::size_t at = j < whole ? j * width : length - width;
        uint64_t flip = 0;
        // Every sign lies in the first 64 bytes of a bytewise order.
        for (uint64_t signs = at < 64 ? (order.signs() >> at) & ((uint64_t{1} << width) - 1) : 0;
             signs != 0; signs &= signs - 1) {
          const auto i = static_cast<std::size_t>(std::countr_zero(signs));
          flip |= uint64_t{0x80} << (8 * (width - 1 - i));
        }
        offsets[j] = static_cast<uint16_t>(at);
        flips[j] = flip;
      }
    }

    std::size_t count = 0;
    bool narrow = false;
    // Only the first count of each are set.
    std::array<uint16_t, kMaxWords> offsets;
    std::array<uint64_t, kMaxWords> flips;
  };

  KeyWords(const KeyOrder& order, const uint8_t* key) : own_(order) { cut(own_, key); }
  // By a layout made for the order before (which outlives these words).
  KeyWords(const Layout& layout, const uint8_t* key) { cut(layout, key); }

  KeyWords(const KeyWords&) = delete;
  KeyWords& operator=(const KeyWords&) = delete;

  bool usable() const { return count_ != 0; }
  // 4-byte words: compare<true>; 8-byte words: compare<false>.
  bool narrow() const { return narrow_; }
  const uint8_t* key() const { return key_; }

  // The key against an entry's key bytes: below 0, 0 or above 0. Only for
  // usable words. Most entries differ from the key in the first word, which
  // is compared before the loop over the others.
  template <bool Narrow>
  int compare(const uint8_t* entry) const {
    const uint64_t first = load<Narrow>(entry) ^ firstFlip_;
    if (first != words_[0]) return words_[0] < first ? -1 : 1;
    for (std::size_t j = 1; j < count_; ++j) {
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

  void cut(const Layout& layout, const uint8_t* key) {
    key_ = key;
    count_ = layout.count;
    narrow_ = layout.narrow;
    if (count_ == 0) return;
    offsets_ = layout.offsets.data();
    flips_ = layout.flips.data();
    firstFlip_ = flips_[0];
    for (std::size_t j = 0; j < count_; ++j) {
      const uint8_t* at = key + offsets_[j];
      words_[j] = (narrow_ ? load<true>(at) : load<false>(at)) ^ flips_[j];
    }
  }

  Layout own_;  // the layout when made from the order here
  const uint8_t* key_ = nullptr;
  std::size_t count_ = 0;
  bool narrow_ = false;
  const uint16_t* offsets_ = nullptr;
  const uint64_t* flips_ = nullptr;
  uint64_t firstFlip_ = 0;
  // Only the first count_ are set: a search makes one of these for every
  // tree it descends.
  std::array<uint64_t, kMaxWords> words_;
};

// An index's order of whole keys and the layout of its keys' words, made
// once for its path (isWholeOrder): every search by the whole key (inserts,
// keyed reads and starts, finding the remembered entry again) copies the
// order and cuts its key by the layout instead of making both afresh.
struct WholeKeyOrder {
  explicit WholeKeyOrder(const Path& p) : order(p), words(order) {}
  KeyOrder order;
  KeyWords::Layout words;
};

// The path's whole-key order, made by its first use (isMakeWholeOrder).
const WholeKeyOrder& isMakeWholeOrder(Path& p);
inline const WholeKeyOrder& isWholeOrder(Path& p) {
  return p.wholeOrder != nullptr ? *p.wholeOrder : isMakeWholeOrder(p);
}

// First entry for which beyond(entry key) holds, known to hold for the
// last one; the entries are ordered, so beyond is false up to some point and
// true after. The answer lies among the count entries from `at` on; each step
// looks at the last entry of the first half and keeps the half that holds it.
template <class Beyond>
const uint8_t* flatSearch(const uint8_t* at, std::size_t width, std::size_t count, Beyond beyond) {
  while (count > 1) {
    const std::size_t half = count / 2;
    if (!beyond(at + (half - 1) * width)) at += half * width;
    count -= half;
  }
  return at;
}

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

// A start's search of the tree: between the two calls the nodes of a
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
// Makes the entry at offset of a flat node its current one, as a walk onto
// it does.
void isFlatCurrent(const Path& p, Node& n, int offset);

}  // namespace tw::isam::TW_ISAM_NS
