#include "isam/descriptor_table.h"

namespace tw::isam::TW_ISAM_NS {

std::vector<AdmSlot> adminfo;
int lastid = -1;

int isAdmTakeSlot(IsamFile* h) {
  std::size_t slot = 0;
  while (slot < adminfo.size() && adminfo[slot].handle != nullptr) ++slot;
  if (slot == adminfo.size()) adminfo.resize(adminfo.size() + kAdmGrowth);
  adminfo[slot].handle = h;
  h->slot = static_cast<int>(slot) + 1;
  return static_cast<int>(slot);
}

void isAdmFreeSlot(int isfd) {
  if (isfd < 0 || static_cast<std::size_t>(isfd) >= adminfo.size()) return;
  AdmSlot& s = adminfo[isfd];
  if (s.handle != nullptr && s.handle->slot == isfd + 1) s.handle->slot = 0;
  s.handle = nullptr;
  s.shared.reset();
}

IsamFile* isAdmItoD(int isfd) {
  if (isfd < 0 || static_cast<std::size_t>(isfd) >= adminfo.size()) return nullptr;
  return adminfo[isfd].handle;
}

int isAdmDtoI(const IsamFile* h) {
  if (h == nullptr || h->slot <= 0) return -1;
  const int isfd = h->slot - 1;
  return isAdmItoD(isfd) == h ? isfd : -1;
}

bool isAdmCheck(const IsamFile* h) { return isAdmDtoI(h) >= 0; }

int whichitem(const IsamFile* h) {
  for (int slot = static_cast<int>(adminfo.size()) - 1; slot >= 0; --slot) {
    const AdmSlot& s = adminfo[slot];
    if ((h != nullptr && s.handle == h) || (s.handle == nullptr && s.shared != nullptr))
      return slot;
  }
  return -1;
}

IsamFile* isAdmTxnLast() { return lastid < 0 ? nullptr : isAdmItoD(lastid); }

}  // namespace tw::isam::TW_ISAM_NS
