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
  const std::size_t length = h.record.size();
  const off_t offset = slotOffset(h, n);
  // A slot the mapping holds is copied from there, as the read below would.
  if (const uint8_t* at = h.maps[kKindData - 1].view(h.fd[kKindData - 1], length, offset)) {
    std::memcpy(h.record.data(), at, length);
  } else if (!is_read_whole_or_none(&h, kKindData, h.record.data(), length, offset)) {
    std::fill(h.record.begin(), h.record.end(), uint8_t{0});
  }
  if (buffer != nullptr) std::memcpy(buffer, h.record.data(), h.reclength);
}

namespace {

// Slot n of the slot buffer, spanning a page boundary, where the writable
// mapping does not hold it: a write call of it could be cut by a kill between
// the pages. A slot that is not live in the file (appended past its end, or
// a deleted one taken again) is first made whole and deleted, then gets
// every byte but its state byte, and its state byte last, each step leaving
// a whole deleted slot until the last. False for a live slot: a rewrite.
bool putAcrossPages(IsamFile& h, int32_t n) {
  const off_t offset = slotOffset(h, n);
  const auto state = static_cast<std::size_t>(slot::state(h.reclength));
  const off_t size = is_size(&h, kKindData);
  if (size >= offset + h.slotLength) {
    uint8_t was = slot::kDeleted;
    is_read(&h, kKindData, &was, 1, offset + static_cast<off_t>(state));
    if (was == slot::kLive) return false;
  } else {
    isMakeSlotWhole(h, n, size);
  }
  h.record[state] = slot::kDeleted;
  is_write(&h, kKindData, h.record.data(), h.record.size(), offset);
  h.record[state] = slot::kLive;
  is_write_changed(&h, kKindData, h.record.data() + state, 1, offset + static_cast<off_t>(state));
  return true;
}

}  // namespace

void isPutData(IsamFile& h, const uint8_t* record, int32_t n) {
  if (n < 1) isFatal(&h, "isdata", 1);
  if (h.record.size() != static_cast<std::size_t>(h.slotLength)) h.record.assign(h.slotLength, 0);
  if (record != nullptr) std::memcpy(h.record.data(), record, h.reclength);
  h.record[slot::state(h.reclength)] = slot::kLive;
  if (h.mode & ISM_MASKED) st_long(h.mask, h.record.data() + slot::mask(h.slotLength));
  const off_t offset = slotOffset(h, n);
  if (is_spans_pages(offset, h.record.size()) &&
      is_mapped_for_write(&h, kKindData, h.record.size(), offset) == nullptr &&
      putAcrossPages(h, n)) {
    return;
  }
  is_write_changed(&h, kKindData, h.record.data(), h.record.size(), offset, Publish::slotState,
                   static_cast<std::size_t>(slot::state(h.reclength)));
}

void isMakeSlotWhole(IsamFile& h, int32_t n, off_t size) {
  const off_t offset = slotOffset(h, n);
  const off_t state = offset + slot::state(h.reclength);
  if (size > state) {
    const uint8_t deleted = slot::kDeleted;
    is_write(&h, kKindData, &deleted, 1, state);
  }
  is_extend(&h, kKindData, offset + h.slotLength, size);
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
