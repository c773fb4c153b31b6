// Counting a table's rows as its scan would read them (row_count.h).
#include "storagedriver/row_count.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/slot_reader.h"

namespace {

constexpr uint16_t kVariableLength = 0x8000;

int32_t count_slots(RDIHandle* h, const char* path, const dictinfo& info, int32_t* count) {
  using tw::pelago::SlotReader;
  const size_t slot = static_cast<size_t>(static_cast<uint16_t>(info.di_recsize)) + 1;
  SlotReader reader;
  if (const int e = reader.open(path, slot); e != 0)
    return system_error(h, e, (std::string(path) + ".dat").c_str());
  int32_t slots = 0;
  int32_t live = 0;
  for (;;) {
    const unsigned char* bytes = nullptr;
    switch (reader.next(&bytes)) {
      case SlotReader::kFailed:
        return system_error(h, errno, path);
      case SlotReader::kCutShort:
        return isam_error_number(h, 105, path);
      case SlotReader::kEnd:
        if (slots < info.di_nrecords) return isam_error_number(h, 105, path);
        *count = live;
        return 0;
      case SlotReader::kSlot:
        ++slots;
        if (bytes[slot - 1] == '\n') ++live;
        break;
    }
  }
}

int32_t count_in_record_order(RDIHandle* h, int32_t file, const char* path, const dictinfo& info,
                              int32_t* count) {
  std::vector<char> record(static_cast<size_t>(static_cast<uint16_t>(info.di_recsize)) + 1);
  struct keydesc order;
  memset(&order, 0, sizeof order);
  int32_t live = 0;
  if (isam_start(h, file, &order, 0, record.data(), ISR_FIRST) == 0) {
    while (isam_read(h, file, record.data(), ISR_NEXT) == 0) ++live;
  }
  if (!isam_not_found(file)) return isam_error(h, file, path);
  *count = live;
  return 0;
}

}  // namespace

extern "C" int32_t count_table_rows(RDIHandle* handle, int32_t file, const char* path,
                                    int32_t* count) {
  struct dictinfo info;
  if (isam_indexinfo(handle, file, &info, 0) != 0) return isam_error(handle, file, path);
  // The scan reads slots directly unless the driver may not open files
  // beside the engine; variable-length records only through the engine.
  if (!(static_cast<uint16_t>(info.di_nkeys) & kVariableLength) && !(handle->flags & RDI_FLAG_NO_OPEN))
    return count_slots(handle, path, info, count);
  return count_in_record_order(handle, file, path, info, count);
}
