// The record array of a client descriptor: grown on demand, released from
// the top; and the role a descriptor plays for its connection's statements.
#include <cstdlib>
#include <cstring>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_transfer.h"

// Manages the slots behind a descriptor's records and tells which role the descriptor plays. Slot
// 0 counts, so record n needs n + 1 slots, and this function grows the array to that size or
// returns the existing record unchanged. Growth may move the array, so record pointers taken
// earlier must be fetched again. Releasing runs from the highest record down and sets count to the
// highest one kept.
extern "C" vabc_desc_rec* vabc_expand_desc_recs(vabc_desc* desc, int16_t n) {
  const int32_t wanted = static_cast<int32_t>(n) + 1;
  // No record lies below 0: -1 has no address to give either.
  if (wanted <= 0) return reinterpret_cast<vabc_desc_rec*>(-1);
  // The number of slots is 16 bits wide: record 32767 has none to take.
  if (desc == nullptr || wanted > INT16_MAX) return nullptr;
  if (desc->allocated_records < wanted) {
    // realloc keeps the old array when it fails.
    auto* grown = static_cast<vabc_desc_rec*>(
        std::realloc(desc->records, static_cast<size_t>(wanted) * sizeof(vabc_desc_rec)));
    if (grown == nullptr) return nullptr;
    for (int32_t i = desc->allocated_records; i < wanted; ++i) {
      // Zeroed slots have NULL pointers, so bound sees them as unbound and release_record can free
      // them.
      std::memset(&grown[i], 0, sizeof(vabc_desc_rec));
      std::memcpy(grown[i].tag, VABC_DESC_REC_TAG, 4);
    }
    desc->records = grown;
    // Stored only after the new slots are initialised; the bound checked above makes it fit in 16
    // bits.
    desc->allocated_records = static_cast<int16_t>(wanted);
  }
  return &desc->records[n];
}

namespace {

// Frees what the record owns and clears each pointer, so a second release does no harm. The slot
// and the application's pointers stay.
void release_record(vabc_desc_rec* r) {
  char** texts[] = {&r->base_column_name, &r->base_table_name, &r->catalog_name,
                    &r->label,            &r->literal_prefix,  &r->literal_suffix,
                    &r->local_type_name,  &r->name,            &r->schema_name,
                    &r->table_name,       &r->type_name};
  for (char** t : texts) {
    std::free(*t);
    *t = nullptr;
  }
  std::free(r->data_buffer);
  r->data_buffer = nullptr;
  r->data_capacity = 0;
  std::free(r->lengths_buffer);
  r->lengths_buffer = nullptr;
  r->lengths_capacity = 0;
  std::free(r->indicators_buffer);
  r->indicators_buffer = nullptr;
  r->indicators_capacity = 0;
}

bool bound(const vabc_desc_rec& r) {
  return r.data_ptr != nullptr || r.octet_length_ptr != nullptr || r.indicator_ptr != nullptr;
}

}  // namespace

// Mode 0 releases down to the highest bound record, mode 1 everything and the array, mode 2 the
// records above n. With 6 slots, mode 2 and n = 3 release 5 and 4 and set count to 3; mode 0 with
// record 2 bound releases 5, 4 and 3 and sets count to 2.
extern "C" void vabc_release_desc_recs(vabc_desc* desc, int16_t n, int32_t mode) {
  if (desc == nullptr) return;
  int32_t lowest = 1;
  if (mode == 1) lowest = 0;
  if (mode == 2) lowest = static_cast<int32_t>(n) + 1;
  if (lowest < 0) lowest = 0;
  int32_t kept = desc->allocated_records - 1;  // the highest record not released
  for (int32_t i = desc->allocated_records - 1; i >= lowest; --i) {
    if (mode == 0 && bound(desc->records[i])) break;
    release_record(&desc->records[i]);
    kept = i - 1;
  }
  desc->count = static_cast<int16_t>(kept > 0 ? kept : 0);
  if (mode == 1) {
    std::free(desc->records);
    desc->records = nullptr;
    desc->allocated_records = 0;
  }
}

// Returns 1 when a statement of the connection uses the descriptor, 0 when none does and -1 for a
// broken handle. *role is written only with 1.
extern "C" int32_t get_descriptor_type(const vabc_desc* desc, int32_t* role) {
  if (vabc_chk_handle(VABC_LIST_DESC, desc) != 0) return -1;
  const vabc_dbc* dbc = desc->connection;
  if (vabc_chk_handle(VABC_LIST_DBC, dbc) != 0) return -1;
  if (dbc->first_statement == nullptr) return 0;
  if (vabc_chk_handle(VABC_LIST_STMT, dbc->first_statement) != 0) return -1;
  for (const vab_stmt* stmt = dbc->first_statement; stmt != nullptr; stmt = stmt->next) {
    // The index is the role number: 0 APD, 1 ARD, 2 IPD, 3 IRD. The descriptor entry points
    // compare against these numbers, so the order must stay.
    const void* slots[4] = {stmt->apd, stmt->ard, stmt->ipd, stmt->ird};
    for (int32_t r = 0; r < 4; ++r) {
      if (slots[r] != desc) continue;
      if (role != nullptr) *role = r;
      // The first match ends the search, so a descriptor used in several roles reports the one
      // found first.
      return 1;
    }
  }
  return 0;
}
