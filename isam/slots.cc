#include "isam/slots.h"

#include <algorithm>
#include <cstring>

#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/layout.h"
#include "isam/system.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

off_t slotOffset(const IsamFile& h, int32_t n) { return static_cast<off_t>(n - 1) * h.slotLength; }

void requireSlot(IsamFile& h, int32_t n) {
  if (n < 1 || n > h.freeLists[kDataList - 1].count) isFail(&h, 112, 0, '3');
  if (h.record.size() != static_cast<std::size_t>(h.slotLength)) h.record.assign(h.slotLength, 0);
}

}  // namespace

// A number given out whose slot was never written (islastrec, or an insert
// whose writer died before its slot) lies past the end of the data file: it
// reads as an empty, deleted slot.
void isGetData(IsamFile& h, uint8_t* buffer, int32_t n) {
  requireSlot(h, n);
  if (!is_read_whole_or_none(&h, kKindData, h.record.data(), h.record.size(), slotOffset(h, n))) {
    std::fill(h.record.begin(), h.record.end(), uint8_t{0});
  }
  if (buffer != nullptr) std::memcpy(buffer, h.record.data(), h.reclength);
}

void isPutData(IsamFile& h, const uint8_t* record, int32_t n) {
  if (n < 1) isFatal(&h, "isdata", 1);
  if (h.record.size() != static_cast<std::size_t>(h.slotLength)) h.record.assign(h.slotLength, 0);
  if (record != nullptr) std::memcpy(h.record.data(), record, h.reclength);
  h.record[slot::state(h.reclength)] = slot::kLive;
  if (h.mode & ISM_MASKED) st_long(h.mask, h.record.data() + slot::mask(h.slotLength));
  is_write_changed(&h, kKindData, h.record.data(), h.record.size(), slotOffset(h, n),
                   Publish::slotState, static_cast<std::size_t>(slot::state(h.reclength)));
}

bool isDelCheck(IsamFile& h, int32_t n) {
  uint8_t state = slot::kDeleted;
  is_read_whole_or_none(&h, kKindData, &state, 1, slotOffset(h, n) + slot::state(h.reclength));
  return state == slot::kDeleted;
}

void isDelData(IsamFile& h, int32_t n) {
  const uint8_t state = slot::kDeleted;
  is_write_changed(&h, kKindData, &state, 1, slotOffset(h, n) + slot::state(h.reclength));
}

}  // namespace tw::isam::TW_ISAM_NS
