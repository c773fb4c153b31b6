/*
 * Converts key descriptions between keydesc and the packed entry of the index file. The two
 * functions mirror each other, so a change to a field's place or to how a flag is stored must be
 * made in both.
 */
#include "isam/layout.h"

#include <algorithm>

namespace tw::isam::TW_ISAM_NS {

void kdscEncode(const keydesc& kd, uint8_t* out) {
  const bool nullkey = (kd.k_flags & ISK_NULLKEY) != 0;
  st_int(kdscEntryLength(kd), out + kdsc_entry::kLength);
  st_long(kd.k_rootnode, out + kdsc_entry::kRoot);
  // Halving drops ISK_DUPS (bit 0), which travels in the first part's start instead: flags 0x03
  // with start 4 are stored as 0x01 and 0x8004.
  out[kdsc_entry::kFlags] = static_cast<uint8_t>(kd.k_flags / 2);
  uint8_t* p = out + kdsc_entry::kParts;
  for (int i = 0; i < kd.k_nparts; ++i) {
    const keypart& part = kd.k_part[i];
    int start = part.kp_start;
    if (i == 0 && (kd.k_flags & ISK_DUPS) != 0) start |= kdsc_entry::kDupsBit;
    st_int(start, p);
    st_int(part.kp_leng, p + 2);
    if (nullkey) {
      st_int(part.kp_type, p + 4);
    } else {
      p[4] = static_cast<uint8_t>(part.kp_type & 0xFF);
    }
    p += kdsc_entry::partSize(nullkey);
  }
}

int kdscDecode(std::span<const uint8_t> entry, keydesc& kd) {
  if (entry.size() < static_cast<std::size_t>(kdsc_entry::kParts)) return -1;
  const int length = ldMint(entry.data() + kdsc_entry::kLength, 2);
  const uint8_t flags = entry[kdsc_entry::kFlags];
  const bool nullkey = (flags & kdsc_entry::kNullKeyFlagBit) != 0;
  const int part_size = kdsc_entry::partSize(nullkey);
  // A failure leaves kd untouched. Without ISK_NULLKEY a length of 17 gives (17 - 7) / 5 = 2
  // parts.
  if (length < kdsc_entry::kParts || static_cast<std::size_t>(length) > entry.size() ||
      (length - kdsc_entry::kParts) % part_size != 0) {
    return -1;
  }
  const int nparts = (length - kdsc_entry::kParts) / part_size;
  kd = keydesc{};
  kd.k_flags = static_cast<uint16_t>(flags * 2);
  kd.k_rootnode = ld_long(entry.data() + kdsc_entry::kRoot);
  kd.k_nparts = static_cast<int16_t>(std::min(nparts, NPARTS));
  const uint8_t* p = entry.data() + kdsc_entry::kParts;
  for (int i = 0; i < kd.k_nparts; ++i, p += part_size) {
    keypart& part = kd.k_part[i];
    int start = ldMint(p, 2);
    if (i == 0 && (start & kdsc_entry::kDupsBit) != 0) {
      kd.k_flags |= ISK_DUPS;
      // Cleared before the narrowing to int16_t, where this bit would make the offset negative.
      start &= ~kdsc_entry::kDupsBit;
    }
    part.kp_start = static_cast<int16_t>(start);
    part.kp_leng = static_cast<int16_t>(ld_int(p + 2));
    part.kp_type = static_cast<uint16_t>(nullkey ? ldMint(p + 4, 2) : p[4]);
  }
  // Can be larger than kd.k_nparts, which stops at NPARTS, so a caller can tell that parts were
  // left out.
  return nparts;
}

}  // namespace tw::isam::TW_ISAM_NS
