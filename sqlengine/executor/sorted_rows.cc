// The record items of sorted rows: IRD column values written into a sort
// record as dm_items and read back into the IRD, and the diagnostics of the
// sorts.
#include "sqlengine/executor/sorted_rows.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "sqlengine/executor/column_delivery.h"
#include "sqlengine/executor/table_scan.h"
#include "support/tw_diag.h"
#include "support/tw_long_buffer.h"
#include "support/tw_value.h"
#include "support/tw_value_flat.h"
#include "support/value_flat_codec.h"

namespace tw::executor {

namespace {

int32_t read32(const unsigned char* p) { return static_cast<int32_t>(flat::get32(p)); }

int32_t room_of(const engine_descriptor_record& r) { return get_dm_length(r.concise_type, r.octet_length); }

}  // namespace

int32_t post_sort_error(engine_statement* stmt, const char* what, int32_t native) {
  if (stmt != nullptr && stmt->errors != nullptr) {
    SetReturnCode(stmt->errors, SQL_ERROR);
    PostError(stmt->errors, 0, 0, nullptr, native, 0, "ISO 9075", "HY000", "General error: %s", what);
  }
  return -1;
}

int32_t post_sort_memory(engine_statement* stmt) {
  if (stmt != nullptr && stmt->errors != nullptr) {
    SetReturnCode(stmt->errors, SQL_ERROR);
    PostError(stmt->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY001", "%s", "Memory allocation error");
  }
  return -1;
}

int32_t ird_item_length(const engine_descriptor_record& r) { return TW_DM_HEADER_SIZE + room_of(r); }

int32_t write_long_compare_item(engine_statement* stmt, unsigned char* p, engine_descriptor_record& r) {
  const bool pending = r.deferred_pending != 0;
  Value* v = __extract_deferred(&r);
  if (v == nullptr && pending) return -1;
  return write_long_compare_value(stmt, p, v);
}

int32_t write_long_compare_value(engine_statement* stmt, unsigned char* p, Value* v) {
  std::memset(p, 0, static_cast<size_t>(kLongCompareLength));
  if (v == nullptr || v->null_indicator != 0 || (v->long_data != nullptr && v->long_data->no_data != 0)) {
    write_value_item(p, nullptr, TW_VALUE_BINARY, 0);
    return 0;
  }
  unsigned char* payload = p + TW_DM_HEADER_SIZE;
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  bool ok = digest != nullptr && EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) == 1;
  int32_t kept = 0;
  auto add = [&](const char* bytes, size_t n) {
    if (kept < kLongPrefix) {
      const size_t take = std::min(n, static_cast<size_t>(kLongPrefix - kept));
      std::memcpy(payload + kept, bytes, take);
      kept += static_cast<int32_t>(take);
    }
    ok = ok && EVP_DigestUpdate(digest, bytes, n) == 1;
  };
  if (v->long_data != nullptr) {
    // The whole value, a piece at a time; the reader after us starts again
    // from its beginning.
    long_buffer* b = v->long_data;
    const bool text = b->data_type == SQL_LONGVARCHAR;
    rewind_long_buffer(b);
    char piece[TW_LONG_BUFFER_PIECE + 1];
    for (;;) {
      SQLLEN remaining = 0;
      const int32_t before = b->position;
      const int32_t got = extract_from_long_buffer(b, piece, text ? sizeof piece : TW_LONG_BUFFER_PIECE, &remaining);
      if (got < 0) {
        ok = false;
        break;
      }
      add(piece, static_cast<size_t>(b->position - before));
      if (got == 0 || b->position == before) break;
    }
    rewind_long_buffer(b);
  } else if (v->type == TW_VALUE_BINARY) {
    const int32_t n = std::clamp(v->data_length, 0, std::max(v->length, 0));
    if (n > 0 && v->payload.bytes != nullptr) add(reinterpret_cast<const char*>(v->payload.bytes), static_cast<size_t>(n));
  } else {
    const char* t = get_string_from_value(v);
    if (t != nullptr) add(t, std::strlen(t));
  }
  unsigned int size = 0;
  ok = ok && EVP_DigestFinal_ex(digest, payload + kLongPrefix, &size) == 1 && size == 32;
  EVP_MD_CTX_free(digest);
  if (!ok) return post_sort_error(stmt, "Data Read Error");
  const int32_t n = kLongPrefix + 32;
  for (int32_t at : {0, 4}) {
    for (int32_t b = 0; b < 4; ++b) p[at + b] = static_cast<unsigned char>(static_cast<uint32_t>(n) >> (8 * b));
  }
  for (int32_t b = 0; b < 4; ++b) p[8 + b] = static_cast<unsigned char>(static_cast<uint32_t>(TW_VALUE_BINARY) >> (8 * b));
  return 0;
}

sort_key long_compare_key(int32_t offset) {
  sort_key key{};
  key.value_type = TW_VALUE_BINARY;
  key.offset = offset;
  key.length = kLongCompareLength;
  return key;
}

void write_value_item(unsigned char* p, const Value* v, int32_t value_type, int32_t room) {
  if (v != nullptr) {
    flat::write_item(p, v, room);
    return;
  }
  Value null_value{};
  null_value.kind = TW_KIND_VALUE;
  null_value.type = value_type;
  null_value.null_indicator = -1;
  flat::write_item(p, &null_value, room);
}

int32_t write_ird_item(unsigned char* p, engine_descriptor_record& r) {
  const bool pending = r.deferred_pending != 0;
  Value* v = __extract_deferred(&r);
  if (v == nullptr && pending) return -1;
  write_value_item(p, v, sql_to_value_type(r.concise_type), room_of(r));
  return 0;
}

int32_t write_sorted_item(unsigned char* p, engine_descriptor_record& r, int32_t value_type, int32_t room,
                          row_peek& peek) {
  const bool pending = r.deferred_pending != 0;
  const Value* v = peek.value(&r);
  if (v == nullptr && pending) return -1;
  write_value_item(p, v, value_type, room);
  return 0;
}

namespace {

bool is_buffered(int32_t type) { return type == TW_VALUE_CHAR || type == TW_VALUE_BINARY; }

// The value type of the item at p; an item without one has the column's.
int32_t item_type(const unsigned char* p, const engine_descriptor_record& r) {
  const int32_t type = read32(p + 8);
  return type != 0 ? type : sql_to_value_type(r.concise_type);
}

// The buffer a value read from the item at p needs: its text or bytes and a
// NUL; none for the other types.
int32_t item_room(const unsigned char* p, int32_t type) {
  if (!is_buffered(type)) return 0;
  const int32_t length = read32(p);
  return (length > 0 ? length : 0) + 1;
}

// The fields a value read from an item starts with: its type, no lengths,
// NULL, and the precision, scale and interval precisions of the record's
// value before it (else the record's own).
void begin_item_value(Value* v, int32_t type, const Value* old, const engine_descriptor_record& r) {
  v->type = type;
  v->length = 0;
  v->data_length = 0;
  v->precision = old != nullptr ? old->precision : r.precision;
  v->scale = old != nullptr ? old->scale : r.scale;
  v->leading_precision = old != nullptr ? old->leading_precision : 0;
  v->fraction_precision = old != nullptr ? old->fraction_precision : 0;
  v->null_indicator = -1;
}

}  // namespace

Value* value_from_item(tw_mem_handle* pool, const unsigned char* p, const engine_descriptor_record& r,
                       bool* no_memory) {
  if (no_memory != nullptr) *no_memory = false;
  const int32_t type = item_type(p, r);
  const int32_t room = item_room(p, type);
  Value* v = NewValue(pool, room);
  if (v == nullptr) {
    if (no_memory != nullptr) *no_memory = true;
    return nullptr;
  }
  begin_item_value(v, type, r.value, r);
  if (dm_to_value(reinterpret_cast<const dm_item*>(p), v, room) < 0) {
    release_value(v->owner, v);
    return nullptr;
  }
  return v;
}

namespace {

// The record's value replaced by a new node holding the item (kept out of
// the in-place refill, which a sorted fetch takes for nearly every column).
[[gnu::noinline]] int32_t restore_into_new_node(engine_statement* stmt, tw_mem_handle* pool, const unsigned char* p,
                                                engine_descriptor_record& r) {
  bool no_memory = false;
  Value* v = value_from_item(pool, p, r, &no_memory);
  if (v == nullptr) {
    return no_memory ? post_sort_memory(stmt) : post_sort_error(stmt, "error in sortget");
  }
  if (r.value != nullptr) release_value(r.value->owner, r.value);
  r.value = v;
  r.deferred_pending = 0;
  return 0;
}

}  // namespace

int32_t restore_ird_item(engine_statement* stmt, const unsigned char* p, engine_descriptor_record& r) {
  tw_mem_handle* pool = plan_memory(stmt);
  Value* old = r.value;
  // A value that the record alone holds takes the next row's in place, as a
  // node made new would, when it is of a fixed-size type and the item's too,
  // or when both hold text or bytes and its own buffer has the room: a
  // sorted fetch would otherwise make and free a node per column and row.
  if (old == nullptr || old->owner != pool || old->extra_references != 0 || old->long_data != nullptr) {
    return restore_into_new_node(stmt, pool, p, r);
  }
  const int32_t type = item_type(p, r);
  const bool buffered = is_buffered(type);
  const int32_t length = read32(p);
  int32_t room = 0;
  if (is_buffered(old->type) != buffered) return restore_into_new_node(stmt, pool, p, r);
  if (buffered) {
    room = item_room(p, type);
    if (value_buffer_room(old) < room) return restore_into_new_node(stmt, pool, p, r);
  } else if (length >= 0 && length < flat::fixed_size(type)) [[unlikely]] {
    // The one read that fails (an item shorter than its type's payload) is
    // refused before the node changes, so that it leaves the record as it
    // was.
    return post_sort_error(stmt, "error in sortget");
  }
  // What a new node of that buffer starts with (NewValue); precision, scale
  // and the interval precisions stay the node's.
  old->kind = TW_KIND_VALUE;
  old->copy_flag = 0;
  old->piece_offset = 0;
  old->deferred = 0;
  old->iterator = nullptr;
  old->column_number = 0;
  old->table = nullptr;
  old->inline_data = buffered ? 1 : 0;
  old->payload.data = buffered ? old + 1 : nullptr;
  old->type = type;
  old->length = 0;
  old->data_length = 0;
  old->null_indicator = -1;
  if (buffered) {
    flat::read_item(p, old, room);
  } else if (length >= 0) {
    old->null_indicator = 0;
    flat::read_fixed(p + TW_DM_HEADER_SIZE, type, old->payload);
  }
  r.deferred_pending = 0;
  return 0;
}

}  // namespace tw::executor
