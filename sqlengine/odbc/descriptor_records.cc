// The record arrays of descriptors: growing, shrinking and trimming them,
// the bookmark record, and the type names and sizes of catalog columns.
#include <cstring>

#include "sqlengine/odbc/odbc_internal.h"
#include "support/tw_value.h"

using namespace tw::odbc;

extern "C" {

// With a count of 1 or more, releases the values of records 0 to count but keeps the array, the
// count and the pool. Cleared pointers make a repeated call harmless.
int32_t free_pd(engine_descriptor* d) {
  if (d->count < 1 || d->records == nullptr) return 0;
  for (int32_t i = 0; i <= d->count; ++i) {
    engine_descriptor_record& r = d->records[i];
    if (r.value != nullptr && r.value != pending_value()) release_value(d->record_pool, r.value);
    r.value = nullptr;
  }
  return 0;
}

int32_t expand_desc(engine_descriptor* d, int32_t number, int32_t extra) {
  // With number 3 and extra 0 the highest index is 3 and four records are allocated; a nonzero
  // extra makes it 4 and five.
  const int32_t wanted = number + (extra != 0 ? 1 : 0);
  // Never shrinks: an array that already reaches the wanted index is left alone.
  if (d->records != nullptr && wanted <= d->count) return 0;
  if (d->record_pool == nullptr) d->record_pool = tw_mem_alloc_handle(d->pool);
  auto* fresh = d->record_pool != nullptr
                    ? static_cast<engine_descriptor_record*>(
                          tw_mem_alloc(d->record_pool, sizeof(engine_descriptor_record) * (wanted + 1)))
                    : nullptr;
  // Releasing the pool takes the old records with it, so pointer and count are cleared too.
  if (fresh == nullptr) {
    if (d->record_pool != nullptr) tw_mem_release_handle(d->record_pool);
    d->record_pool = nullptr;
    d->records = nullptr;
    d->count = 0;
    post(d->dbc != nullptr ? d->dbc->errors : d->errors, "HY001", "Memory allocation error");
    return -1;
  }
  std::memset(fresh, 0, sizeof(engine_descriptor_record) * (wanted + 1));
  if (d->records != nullptr) {
    // trim_desc can leave a count of -1. Taking it as 0 still carries record 0 over.
    const int32_t old = d->count > 0 ? d->count : 0;
    // The copy moves the value pointers to the new array, so the old one is freed without
    // releasing them.
    std::memcpy(fresh, d->records, sizeof(engine_descriptor_record) * (old + 1));
    tw_mem_free(d->record_pool, d->records);
  }
  d->records = fresh;
  d->count = static_cast<int16_t>(wanted);
  return 0;
}

int32_t contract_desc(engine_descriptor* d, int32_t number, int32_t extra) {
  if (d->desc_type != 10010 && d->desc_type != 10011) return 0;
  const int32_t keep = number + (extra != 0 ? 1 : 0);
  if (d->records != nullptr) {
    // Must run before count is lowered, because the old count marks the end of the tail to
    // release.
    for (int32_t i = keep + 1; i <= d->count; ++i) {
      engine_descriptor_record& r = d->records[i];
      if (r.value != nullptr && r.value != pending_value()) release_value(d->record_pool, r.value);
      std::memset(&r, 0, sizeof r);
    }
  }
  d->count = static_cast<int16_t>(keep);
  return 0;
}

// Walks back to the last record with a bound pointer. With only 1 and 3 of 5 bound, count becomes
// 3; with none bound, not even record 0, it becomes -1.
void trim_desc(engine_descriptor* d) {
  if (d->records == nullptr) return;
  while (d->count >= 0) {
    const engine_descriptor_record& r = d->records[d->count];
    if (r.data_ptr != nullptr || r.indicator_ptr != nullptr || r.octet_length_ptr != nullptr) break;
    --d->count;
  }
}

void create_bookmark_field(engine_descriptor* d) {
  // Number 0 gives an array of record 0 alone, with a count of 0.
  if (d->records == nullptr) expand_desc(d, 0, 0);
}

void set_bookmark_record(engine_descriptor_record* r) {
  // Wipes the record without releasing its value, so it must not own one; populate_ird passes a
  // freshly zeroed record.
  std::memset(r, 0, sizeof *r);
  r->concise_type = SQL_C_VARBOOKMARK;
  r->type = -18;
  r->display_size = 11;
  r->length = 4;
  r->octet_length = 4;
  r->precision = 4;
  r->num_prec_radix = 10;
  r->unnamed = 1;
  std::strcpy(r->local_type_name, "BOOKMARK");
  std::strcpy(r->type_name, "SQL_BOKMARK");
  r->deferrable = 1;
}

const char* get_type_name(int32_t sql_type) {
  switch (sql_type) {
    case SQL_CHAR: return "CHARACTER";
    case SQL_VARCHAR: return "VARCHAR";
    case SQL_INTEGER: return "INTEGER";
    case SQL_SMALLINT: return "SMALLINT";
    default: return "UNKNOWN";
  }
}

int32_t get_display_size(int32_t sql_type, int32_t size) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR: return size;
    // Ten digits and a sign, as in -2147483648; a SMALLINT needs six places for -32768.
    case SQL_INTEGER: return 11;
    case SQL_SMALLINT: return 6;
    default: return 0;
  }
}

int32_t get_octet_length(int32_t sql_type, int32_t size) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR: return size;
    case SQL_INTEGER:
    case SQL_SMALLINT: return 4;
    default: return 0;
  }
}

}  // extern "C"
