// The range operators that a file's native integer key parts add to a
// column whose type describes no ordered index.
#include "storagedriver/key_order.h"

#include <string.h>

#include "storagedriver/isam_access.h"
#include "storagedriver/qualifiers.h"

namespace {

constexpr int32_t kSqlInteger = 4;
constexpr int32_t kIntegerBytes = 4;
constexpr int32_t kMarkedColumns = 64;
constexpr uint16_t kTypeMask = 0x3f;
constexpr uint32_t kRangeOperators = RDI_TEST_GT | RDI_TEST_GE | RDI_TEST_LT | RDI_TEST_LE;

bool has_range(int32_t count, RDIQualifier** q) {
  for (int32_t i = 0; i < count; ++i) {
    if (q[i] != nullptr && q[i]->operation >= RDI_OP_LESS && q[i]->operation <= RDI_OP_LESS_EQUAL) {
      return true;
    }
  }
  return false;
}

// The column's get must give back, for native integers written into its
// field, exactly those integers: then the key's order is the values' order.
// The field's bytes are put back as they were.
bool reads_native_integer(RDIColumn* c) {
  if (c->column_kind != 0 || c->sql_type != kSqlInteger || c->get == nullptr || c->data == nullptr ||
      c->index_length != kIntegerBytes || c->field_length != kIntegerBytes) {
    return false;
  }
  unsigned char saved[kIntegerBytes];
  memcpy(saved, c->data, sizeof saved);
  bool same = true;
  for (const int32_t probe : {0x01020304, -2, 0}) {
    memcpy(c->data, &probe, sizeof probe);
    unsigned char out[kIntegerBytes] = {};
    int32_t length = 0;
    int32_t value = ~probe;
    if (c->get(c, out, kIntegerBytes, &length) != 0 || length != kIntegerBytes) {
      same = false;
      break;
    }
    memcpy(&value, out, sizeof value);
    if (value != probe) {
      same = false;
      break;
    }
  }
  memcpy(c->data, saved, sizeof saved);
  return same;
}

// Over the keys the table's indexes start: true when at least one key part
// lies exactly on the column's bytes, every such part is a native long, and
// no other part overlaps them. A key that leaves out null keys does not hold
// every record, so a range read through it could miss some.
bool native_long_keyed(RDIIterator* it, const RDIColumn& c) {
  RDITable* t = it->table;
  bool found = false;
  for (int32_t i = 0; i < t->index_part_count; ++i) {
    const int32_t key = t->index_parts[i].isam_key_number;
    if (key < 1) continue;
    bool seen = false;
    for (int32_t j = 0; j < i && !seen; ++j) seen = t->index_parts[j].isam_key_number == key;
    if (seen) continue;
    struct keydesc kd{};
    if (isam_indexinfo(it->handle, t->id, &kd, key) < 0) return false;
    for (int32_t p = 0; p < kd.k_nparts && p < NPARTS; ++p) {
      const keypart& kp = kd.k_part[p];
      const int32_t begin = kp.kp_start;
      const int32_t end = begin + kp.kp_leng;
      if (end <= c.index_offset || begin >= c.index_offset + c.index_length) continue;
      if (begin != c.index_offset || kp.kp_leng != c.index_length || (kp.kp_type & kTypeMask) != MLONGTYPE ||
          (kd.k_flags & ISK_NULLKEY) != 0) {
        return false;
      }
      found = true;
    }
  }
  return found;
}

}  // namespace

extern "C" void rdi_key_order(RDIIterator* it, int32_t count, RDIQualifier** qualifiers) {
  RDITable* t = it != nullptr ? it->table : nullptr;
  if (t == nullptr || t->key_order_known != 0 || qualifiers == nullptr || !has_range(count, qualifiers)) {
    return;
  }
  t->key_order_known = 1;
  t->key_order_columns = 0;
  for (int32_t i = 0; i < t->column_count && i < kMarkedColumns && t->columns != nullptr; ++i) {
    RDIColumn& c = t->columns[i];
    if ((c.index_operators & kRangeOperators) == kRangeOperators || c.column_id != i + 1) continue;
    if (reads_native_integer(&c) && native_long_keyed(it, c)) t->key_order_columns |= uint64_t{1} << i;
  }
}

extern "C" uint32_t rdi_key_order_operators(const RDIColumn* column) {
  const RDITable* t = column->owner_table;
  if (t == nullptr || t->key_order_known == 0) return 0;
  const int32_t id = column->column_id;
  if (id < 1 || id > kMarkedColumns || (t->key_order_columns & (uint64_t{1} << (id - 1))) == 0) return 0;
  return kRangeOperators;
}
