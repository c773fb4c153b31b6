// Key descriptions: the validity test, cutting a key from a record and
// putting it back, comparison and the null test. Key comparison is the one
// ordering every B-tree operation relies on.
#pragma once

#include <cstdint>
#include <memory>

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

inline constexpr int kKeyTypeMask = 0x3F;
inline constexpr int kKeyDescending = 0x80;
inline constexpr int kKeyFlagsMask = 0x3F;

// Unit length of a key type, 0 for a type the build does not admit.
int isKeyTypeUnit(int type);

// True when the description is acceptable for the file (callers turn false
// into 103).
bool isTestIndex(const IsamFile& f, const keydesc& kd);

// True when two entries of the index's largest size fit in one node, so that
// a split can always divide a node; descriptions refused here cannot be
// indexed (103) although isTestIndex admits them.
bool isTestSplit(const IsamFile& f, const keydesc& kd);

// True unless the index counts leading bytes (ISK_LCOMPRESS) of keys longer
// than an entry's count byte holds: the entry format cannot store every such
// key (one with a NUL among its first key length - 127 bytes, or, under
// ISK_TCOMPRESS, one that does not end in a pad byte), so inserting a valid
// record would fail.
bool isTestLeading(const keydesc& kd);

// Where a description an index is made from comes from: a caller, or a file
// that already holds it (a cluster's copy of its indexes, a replayed log).
enum class KeySource { caller, held };

// The tests a description passes before an index is made from it (isbuild,
// isaddindex): isTestIndex, isTestSplit, and for a caller's description
// isTestLeading. An open asks only isTestIndex, so files holding an index
// refused here still open, and their copies keep it.
bool isTestNewIndex(const IsamFile& f, const keydesc& kd, KeySource from);

// Sum of the parts' lengths.
int isKeyLength(const keydesc& kd);

// A path for the description: its own copy with k_len set, serial width,
// flat entry width, start and compare length of the whole key.
std::unique_ptr<Path> isPathMake(const IsamFile& f, const keydesc& kd);

// Lays the parts end to end into key; a ZSTRTYPE part stops at the record's
// first NUL inside it and is zero-filled after it.
void isKeyMake(const Path& p, uint8_t* key, const uint8_t* record);

// Copies each part of the key (the path's remembered key when null) back to
// its offset in the record.
void isKeyLoad(const Path& p, uint8_t* record, const uint8_t* key);

// Negative, 0 or positive: a against b over the path's compare length.
int isKeyCmp(const Path& p, const uint8_t* a, const uint8_t* b);

// Byte-for-byte equality over the compare length; without other, against the
// key of the path's current entry.
bool isKeyMatch(const Path& p, const uint8_t* key, const uint8_t* other);

// True under ISK_NULLKEY when every byte of every part is the part's fill byte.
bool isKeyNull(const Path& p, const uint8_t* key);

// Custom key types (above 7): unit length (0 outside the build's table) and
// comparison of one value of the type of part `part`.
int isCustLen(int type);
int isCustCmp(const keydesc& kd, int part, const uint8_t* a, const uint8_t* b);

// The custom comparisons, each on one value of its type.
int quadcmp(const uint8_t* a, const uint8_t* b);   // native signed 64-bit, low word first
int bytecmp(const uint8_t* a, const uint8_t* b);   // one unsigned byte
int rfacmp(const uint8_t* a, const uint8_t* b);    // six unsigned bytes
int dat6cmp(const uint8_t* a, const uint8_t* b);   // six-digit YYMMDD dates, 00-68 after 2000
int collcmp(const uint8_t* a, const uint8_t* b, int length);  // locale collation of texts

}  // namespace tw::isam::TW_ISAM_NS
