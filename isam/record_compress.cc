/*
 * Squashes runs of three filler bytes out of a buffer and restores them. isDsquash leaves its
 * result in one process-wide work buffer, and isDexpand decodes from the start of that same
 * buffer, so the stored bytes must be in place there before it is called. The next isDsquash
 * overwrites them.
 */
#include "isam/record_compress.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "isam/codec.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

// Doubles as the mask for the low six bits of a control byte; the top two hold the kind.
constexpr int kMaxCount = 63;
constexpr int kRawHead = 3;
constexpr int kMaxRaw = 0xFFFF;
constexpr int kSpare = 10;

// Kind of the control byte that repeats b, 0 when b forms no runs.
int fillKind(uint8_t b) {
  switch (b) {
    case 0x00:
      return 1;
    case 0x20:
      return 2;
    case 0x30:
      return 3;
    default:
      return 0;
  }
}

// Indexed by kind, so it must mirror fillKind; entry 0 is only a placeholder.
constexpr uint8_t kFillByte[4] = {0, 0x00, 0x20, 0x30};

std::vector<uint8_t>& workBuffer() {
  static std::vector<uint8_t> buffer;
  return buffer;
}

}  // namespace

int rle(std::span<const uint8_t> in, std::span<uint8_t> out) {
  const int n = static_cast<int>(in.size());
  if (n > kMaxRaw || static_cast<int>(out.size()) < rleBound(n)) return -1;
  std::vector<uint8_t> head;
  int saved = 0;
  int pending = 0;
  auto flushLiterals = [&] {
    while (pending > 0) {
      const int count = std::min(pending, kMaxCount);
      head.push_back(static_cast<uint8_t>(count));
      pending -= count;
    }
  };
  for (int i = 0; i < n;) {
    const int kind = fillKind(in[i]);
    int run = 1;
    if (kind != 0) {
      while (i + run < n && in[i + run] == in[i] && run < kMaxCount) ++run;
    }
    // Waiting literals go out before a run to keep the input order. 'A' and five spaces give 0x01,
    // 0x85, 0x00, then 'A': 4 bytes for 6.
    if (pending == kMaxCount || (run >= 2 && pending > 0)) flushLiterals();
    if (run >= 2) {
      head.push_back(static_cast<uint8_t>(kind << 6 | run));
      saved += run - 1;
    } else {
      ++pending;
    }
    i += run;
  }
  flushLiterals();
  head.push_back(0);

  // A coded form that passes is shorter than n, so it fits out. Empty input goes raw, so a coded
  // form never starts with 0.
  if (static_cast<int>(head.size()) >= saved) {
    out[0] = 0;
    st_int(n, out.data() + 1);
    if (n > 0) std::memcpy(out.data() + kRawHead, in.data(), n);
    return n + kRawHead;
  }
  int o = static_cast<int>(head.size());
  std::memcpy(out.data(), head.data(), head.size());
  // Must split runs exactly as the first pass did: 64 spaces are a run of 63 and one literal
  // space.
  for (int i = 0; i < n;) {
    int run = 1;
    if (fillKind(in[i]) != 0) {
      while (i + run < n && in[i + run] == in[i] && run < kMaxCount) ++run;
    }
    if (run == 1) out[o++] = in[i];
    i += run;
  }
  return o;
}

int rld(std::span<const uint8_t> in, std::span<uint8_t> out) {
  const int size = static_cast<int>(in.size());
  const int capacity = static_cast<int>(out.size());
  if (size == 0) return -1;
  if (in[0] == 0) {
    if (size < kRawHead) return -1;
    const int n = ldMint(in.data() + 1, 2);
    if (n != size - kRawHead || n > capacity) return -1;
    if (n > 0) std::memcpy(out.data(), in.data() + kRawHead, n);
    return n;
  }
  // Counts are at least 1, so the first zero byte ends the controls even when literals contain
  // zeros.
  const auto end = std::find(in.begin(), in.end(), uint8_t{0});
  if (end == in.end()) return -1;
  const int controls = static_cast<int>(end - in.begin());
  int literal = controls + 1;
  int o = 0;
  for (int i = 0; i < controls; ++i) {
    const int count = in[i] & kMaxCount;
    const int kind = in[i] >> 6;
    if (count == 0 || count > capacity - o) return -1;
    if (kind == 0) {
      if (count > size - literal) return -1;
      std::memcpy(out.data() + o, in.data() + literal, count);
      literal += count;
    } else {
      std::memset(out.data() + o, kFillByte[kind], count);
    }
    o += count;
  }
  // Literal bytes left over mean damage, just like missing ones.
  return literal == size ? o : -1;
}

std::span<uint8_t> isDbuffer(int n) {
  std::vector<uint8_t>& buffer = workBuffer();
  const std::size_t wanted = static_cast<std::size_t>(std::max(n, 0)) + kSpare;
  // Growing may move the storage, which invalidates spans returned earlier.
  if (buffer.size() < wanted) buffer.resize(wanted);
  return buffer;
}

int isDsquash(const uint8_t* data, int n) {
  return rle({data, static_cast<std::size_t>(n)}, isDbuffer(n));
}

int isDexpand(std::span<uint8_t> out, int stored) {
  const std::span<uint8_t> buffer = workBuffer();
  if (stored < 0 || static_cast<std::size_t>(stored) > buffer.size()) return -1;
  return rld(buffer.first(stored), out);
}

}  // namespace tw::isam::TW_ISAM_NS
