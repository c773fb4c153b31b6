// The benchmark's data: the record layout every engine stores, the
// deterministic record contents, the reference key order and the model of
// what each file holds after every step of the workload.
#ifndef TW_BENCH_WORKLOAD_H
#define TW_BENCH_WORKLOAD_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace tw::bench {

// Record layout (big-endian integers, as the ISAM engine's LONGTYPE keys):
//   [0, 4)   id, signed 32-bit        } unique key, compared as (id, name)
//   [4, 24)  name, 20 bytes           }
//   [24, 28) group, signed 32-bit       secondary key, duplicates allowed
//   [28, 32) version of the contents
//   [32, len) filler derived from (record, version)
inline constexpr size_t kKeyLen = 24;
inline constexpr size_t kIdOff = 0;
inline constexpr size_t kNameOff = 4;
inline constexpr size_t kNameLen = 20;
inline constexpr size_t kGroupOff = 24;
inline constexpr size_t kVersionOff = 28;
inline constexpr size_t kFillOff = 32;
inline constexpr size_t kFixedLen = 128;
inline constexpr size_t kVarMin = 100;
inline constexpr size_t kVarMax = 8192;

inline void putBe32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u >> 24);
  p[1] = static_cast<uint8_t>(u >> 16);
  p[2] = static_cast<uint8_t>(u >> 8);
  p[3] = static_cast<uint8_t>(u);
}

inline int32_t getBe32(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                              (uint32_t{p[2]} << 8) | uint32_t{p[3]});
}

// The reference ordering of two unique keys: id as a signed integer, then the
// name as unsigned bytes.
int compareKeys(const uint8_t* a, const uint8_t* b);

// 64-bit mixing of one value; the source of every "random" choice, so that
// all engines see the same records and the same request sequences.
uint64_t mix(uint64_t x);

// One file's worth of records: record i has a fixed key; its group, version
// and (for variable-length files) length are the model's current state.
class Model {
 public:
  Model(size_t count, bool varlen);

  size_t count() const { return count_; }
  bool varlen() const { return varlen_; }
  size_t groups() const { return groups_; }

  const uint8_t* key(size_t i) const { return &keys_[i * kKeyLen]; }
  int32_t group(size_t i) const { return group_[i]; }
  uint32_t version(size_t i) const { return version_[i]; }
  size_t length(size_t i) const { return length_[i]; }
  bool live(size_t i) const { return live_[i] != 0; }

  // Record numbers in ascending key order; position p in key order holds
  // record sorted()[p].
  const std::vector<uint32_t>& sorted() const { return sorted_; }
  // A fixed permutation of all records (the random load's order).
  const std::vector<uint32_t>& shuffled() const { return shuffled_; }

  // Writes record i as the model holds it now; returns its length.
  size_t make(size_t i, uint8_t* out) const;

  void setGroup(size_t i, int32_t g) { group_[i] = g; }
  void bumpVersion(size_t i) { ++version_[i]; }
  void setLength(size_t i, size_t len) { length_[i] = static_cast<uint32_t>(len); }
  void setLive(size_t i, bool on) { live_[i] = on ? 1 : 0; }

  // Finds the record whose key is given (binary search in key order);
  // count() when there is none.
  size_t find(const uint8_t* key) const;

 private:
  size_t count_;
  bool varlen_;
  size_t groups_;
  std::vector<uint8_t> keys_;
  std::vector<int32_t> group_;
  std::vector<uint32_t> version_;
  std::vector<uint32_t> length_;
  std::vector<uint8_t> live_;
  std::vector<uint32_t> sorted_;
  std::vector<uint32_t> shuffled_;
};

// The filler byte j (j >= kFillOff) of a record with this key and version.
inline uint8_t fillByte(const uint8_t* key, uint32_t version, size_t j) {
  return static_cast<uint8_t>(key[3] * 131u + key[5] * 7u + version * 17u + j);
}

// Whether a record read back is internally consistent: its filler matches
// its own key and version (a torn or mixed-up record fails).
bool selfConsistent(const uint8_t* rec, size_t len);

// Order-independent and order-dependent digests of a sequence of keys.
struct Digest {
  uint64_t ordered = 1469598103934665603ull;
  uint64_t sum = 0;
  size_t count = 0;
  void add(const uint8_t* key, size_t len) {
    uint64_t h = 1469598103934665603ull;
    for (size_t j = 0; j < kKeyLen; ++j) h = (h ^ key[j]) * 1099511628211ull;
    h = mix(h ^ len);
    ordered = mix(ordered ^ h);
    sum += h;
    ++count;
  }
};

// A view of a callable, so that engines can hand each record to the caller
// without allocating a std::function per scan.
template <typename Sig>
class FunctionRef;

template <typename R, typename... A>
class FunctionRef<R(A...)> {
 public:
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
  FunctionRef(F&& f)  // NOLINT: converts implicitly, as a callable parameter should
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(a...);
        }) {}
  R operator()(A... a) const { return call_(obj_, a...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// Receives one record; returns false to stop the scan.
using Visit = FunctionRef<bool(const uint8_t* rec, size_t len)>;

}  // namespace tw::bench

#endif
