// The session's table of handle identifiers. An identifier is a slot index
// and the slot's generation count; a slot's count moves on each time its
// record goes, and a slot whose count is used up is never used again, so no
// identifier ever names a second record.
#include <deque>
#include <new>
#include <unordered_map>

#include "bridge/server/vabs_handles.h"

namespace {

constexpr uint32_t kGenerationBits = 14;
constexpr uint32_t kGenerationMask = (1u << kGenerationBits) - 1;
constexpr uint32_t kSlots = 1u << (32 - kGenerationBits);

struct Slot {
  void* record = nullptr;
  uint32_t generation = 1;  // never 0, so that no identifier is 0
  int type = 0;
};

// One session per process: the table is the process's.
struct Table {
  std::vector<Slot> slots;
  std::deque<uint32_t> free_slots;  // oldest freed first, so reuse comes late
  std::unordered_map<const void*, uint32_t> ids;
};

Table& table() {
  static Table* t = new Table;  // lives to the process's end, after every clean-up
  return *t;
}

bool live(const Slot& s, uint32_t id) {
  return s.record != nullptr && s.generation == (id & kGenerationMask);
}

}  // namespace

uint32_t vabs_issue_handle(int type, void* record) {
  if (record == nullptr) return 0;
  try {
    Table& t = table();
    uint32_t index = 0;
    if (!t.free_slots.empty()) {
      index = t.free_slots.front();
      t.free_slots.pop_front();
    } else {
      if (t.slots.size() >= kSlots) return 0;
      t.slots.emplace_back();
      index = static_cast<uint32_t>(t.slots.size() - 1);
    }
    Slot& s = t.slots[index];
    const uint32_t id = (index << kGenerationBits) | s.generation;
    t.ids[record] = id;
    s.record = record;
    s.type = type;
    return id;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

void vabs_withdraw_handle(const void* record) {
  Table& t = table();
  const auto found = t.ids.find(record);
  if (found == t.ids.end()) return;
  const uint32_t index = found->second >> kGenerationBits;
  t.ids.erase(found);
  Slot& s = t.slots[index];
  s.record = nullptr;
  s.type = 0;
  if (s.generation == kGenerationMask) return;  // used up: retired
  ++s.generation;
  try {
    t.free_slots.push_back(index);
  } catch (const std::bad_alloc&) {
    // The slot is lost to the session; nothing else changes.
  }
}

uint32_t vabs_handle_of(const void* record) {
  const Table& t = table();
  const auto found = t.ids.find(record);
  return found == t.ids.end() ? 0 : found->second;
}

void* vabs_handle_record(int type, uint32_t id) {
  const Table& t = table();
  const uint32_t index = id >> kGenerationBits;
  if (id == 0 || index >= t.slots.size()) return nullptr;
  const Slot& s = t.slots[index];
  if (!live(s, id) || s.type != type) return nullptr;
  return vabs_chk_handle(type, s.record) == 0 ? s.record : nullptr;
}

int vabs_handle_type(uint32_t id) {
  const Table& t = table();
  const uint32_t index = id >> kGenerationBits;
  if (id == 0 || index >= t.slots.size()) return 0;
  const Slot& s = t.slots[index];
  return live(s, id) ? s.type : 0;
}

std::vector<void*> vabs_live_records(int type) {
  std::vector<void*> found;
  for (const Slot& s : table().slots) {
    if (s.record != nullptr && s.type == type) found.push_back(s.record);
  }
  return found;
}
