// Run-length compression of the variable part of records (files with
// ISM_VARLEN and ISM_COMPRESS). Stored form, one of:
//   raw:   0x00, length n (2 bytes big-endian), the n bytes unchanged;
//   coded: control bytes ending with 0x00, then the literal bytes. Control
//          c: count c & 63 (1..63), kind c >> 6: 0 copy count literal bytes,
//          1 count NUL bytes, 2 count spaces, 3 count '0' characters.
// The coded form is used only when it is shorter, so a stored form never
// exceeds n + 3 bytes.
#pragma once

#include <cstdint>
#include <span>

#include "isam/build.h"

namespace tw::isam::TW_ISAM_NS {

// Longest stored form of n bytes (the raw form).
inline constexpr int rleBound(int n) { return n + 3; }

// Compresses in into out (at least rleBound(in.size()) bytes) and returns the
// stored length; -1 when in is longer than the raw form can describe or out
// is too small.
int rle(std::span<const uint8_t> in, std::span<uint8_t> out);

// Expands the stored form in (exactly its stored length) into out and
// returns the expanded length; -1 when the form is damaged or would not fit.
int rld(std::span<const uint8_t> in, std::span<uint8_t> out);

// The process's work buffer for compressed variable parts: made to hold at
// least n + 10 bytes (it only grows) and returned.
std::span<uint8_t> isDbuffer(int n);

// Compresses n bytes into the work buffer; returns the stored length.
int isDsquash(const uint8_t* data, int n);

// Expands the first stored bytes of the work buffer into out; returns the
// expanded length, -1 when damaged or too long for out.
int isDexpand(std::span<uint8_t> out, int stored);

}  // namespace tw::isam::TW_ISAM_NS
