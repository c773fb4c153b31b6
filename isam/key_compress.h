// The compressed index entry: [leading count][trailing count][middle][serial]
// [pointer], the counts present under ISK_LCOMPRESS and ISK_TCOMPRESS, each
// key stored against the previous entry's key in the same node. Under
// ISK_DCOMPRESS an entry repeating the previous key is only serial and
// pointer, and the previous entry's pointer carries the repeat mark (0x80).
#pragma once

#include <cstdint>
#include <span>

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// The largest count an entry's signed count byte holds as stored; a leading
// count of a longer key is read through the rule below.
inline constexpr int kCompMaxCount = 127;

// Encodes the key part of an entry (counts and middle) and returns its
// length; 0 for a key repeating prev under ISK_DCOMPRESS. flags are the
// index's k_flags; tail holds the serial and pointer bytes that follow the
// key part in the entry (empty when unknown).
//
// The leading count is read back through a rule that looks at the length of
// the NUL-ended string after its byte, so the counts written are chosen such
// that the rule returns them: a count that could be misread is lowered (it is
// above 127, or the bytes after it would trigger the rule), and the trailing
// count is at most 127. A key no choice can represent fails with 103; under
// ISK_LCOMPRESS keys longer than 127 bytes can be such keys (a NUL early in
// the key, or under ISK_TCOMPRESS no trailing pad), so no index is made with
// that description for a caller (isTestLeading, keys.h): only files made
// before, and their copies, meet it.
int isCompKey(uint8_t* out, const uint8_t* prev, const uint8_t* key, int flags, int keylen,
              std::span<const uint8_t> tail = {});

// Decodes the entry at offset into the node's expanded key, which holds the
// previous entry's key, and returns the offset just after the entry.
int isCompNext(Node& node, int flags, int keylen, int serialWidth, int offset);
// The same, also giving how many leading bytes of the previous key the
// expanded key kept unchanged (keylen for a repeated key): a search that knew
// where the previous key parted from its own knows the new one's first bytes.
int isCompNext(Node& node, int flags, int keylen, int serialWidth, int offset, int& kept);

// Walks from the entry at from (0 starts at offset 2) to the first entry
// boundary at or past to, decoding every key met into out when given (out
// holds the previous entry's key), and returns the offset reached minus from.
int isCompScan(std::span<const uint8_t> node, uint8_t* out, int from, int to, int flags, int keylen,
               int serialWidth);

}  // namespace tw::isam::TW_ISAM_NS
