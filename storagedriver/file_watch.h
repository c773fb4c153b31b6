// The change counter of an open ISAM file, watched through a read-only
// mapping of its index header: what lets a connection keep what it read
// from a dictionary file while that file is unchanged.
#ifndef TW_STORAGEDRIVER_FILE_WATCH_H
#define TW_STORAGEDRIVER_FILE_WATCH_H

#include <stdint.h>

#include "storagedriver/isam_access.h"
#include "storagedriver/slot_reader.h"

namespace tw::pelago {

// One open handle's header. A handle number with the same opens count is
// still the same open file (numbers are reused after a close).
struct FileWatch {
  int32_t file = -1;
  uint32_t opens = 0;
  const unsigned char* header = nullptr;

  void forget() {
    SlotReader::unmap_header(header);
    *this = FileWatch{};
  }
  // Mapped for this handle (and its opens count) from now on; false when
  // the header cannot be mapped.
  bool follow(int32_t handle, uint32_t count) {
    if (header != nullptr && file == handle && opens == count) return true;
    forget();
    if (handle < 0) return false;
    header = SlotReader::map_header(isam_index_fd(handle));
    file = handle;
    opens = count;
    return header != nullptr;
  }
  bool follows(int32_t handle, uint32_t count) const {
    return header != nullptr && handle >= 0 && file == handle && opens == count;
  }
  uint32_t changes() const { return SlotReader::changes_in(header); }
};

}  // namespace tw::pelago

#endif
