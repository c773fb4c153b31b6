// The range operators that a file's native long key parts add to a column
// whose type describes no ordered index: 4-byte integers and day counts.
#include "storagedriver/key_order.h"

#include <sql.h>
#include <string.h>

#include "storagedriver/isam_access.h"
#include "storagedriver/qualifiers.h"
#include "support/tw_value.h"
#include "tw/sql_nodes.h"

namespace {

constexpr int32_t kSqlInteger = 4;
constexpr int32_t kSqlDate = 9;
constexpr int32_t kSqlTypeDate = 91;
constexpr int32_t kIntegerBytes = 4;
constexpr int32_t kMarkedColumns = 64;
constexpr uint16_t kTypeMask = 0x3f;
constexpr int32_t kDescendingPart = 0x80;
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

bool is_date(const RDIColumn& c) { return c.sql_type == kSqlDate || c.sql_type == kSqlTypeDate; }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t civil_days(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool valid_date(const SQL_DATE_STRUCT& d) {
  return d.year >= 1 && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31;
}

// The day the column's get reads from the native integer `stored` in its
// field; false when it reads no date. The field is the caller's to restore.
bool stored_day(RDIColumn* c, int32_t stored, int64_t* day) {
  memcpy(c->data, &stored, sizeof stored);
  SQL_DATE_STRUCT out{};
  int32_t length = 0;
  if (c->get(c, &out, static_cast<int32_t>(sizeof out), &length) != 0 || length <= 0 || !valid_date(out)) {
    return false;
  }
  *day = civil_days(out.year, out.month, out.day);
  return true;
}

bool date_field(const RDIColumn* c) {
  return c->column_kind == 0 && is_date(*c) && c->get != nullptr && c->data != nullptr &&
         c->index_length == kIntegerBytes && c->field_length == kIntegerBytes;
}

// The column's get must read native integers written into its field as
// that many days after one fixed day (whatever reads 0, the NULL form of
// Pelago's day counts): then the key's order is the dates' order. Into
// *first goes the day stored as 1, the earliest a put can store. The field's
// bytes are put back as they were.
bool reads_day_count(RDIColumn* c, int64_t* first) {
  if (!date_field(c)) return false;
  unsigned char saved[kIntegerBytes];
  memcpy(saved, c->data, sizeof saved);
  bool same = true;
  int64_t base = 0;
  for (const int32_t probe : {1, 2, 36525, 2000000}) {
    int64_t day = 0;
    if (!stored_day(c, probe, &day)) {
      same = false;
      break;
    }
    if (probe == 1) base = day - 1;
    if (day - probe != base) {
      same = false;
      break;
    }
  }
  memcpy(c->data, saved, sizeof saved);
  if (same && first != nullptr) *first = base + 1;
  return same;
}

// The dictionary's direction of the column's part in ISAM key `key`.
bool dictionary_descending(const RDITable* t, int32_t key, int32_t column_id) {
  for (int32_t i = 0; i < t->index_part_count; ++i) {
    const RDIIndexPart& part = t->index_parts[i];
    if (part.isam_key_number == key && part.column_id == column_id) {
      return (part.segment_type & kDescendingPart) != 0;
    }
  }
  return false;
}

// Over the keys the table's indexes start: true when at least one key part
// lies exactly on the column's bytes, every such part is a native long, and
// no other part overlaps them. A key that leaves out null keys does not hold
// every record, so a range read through it could miss some; a part whose
// direction is not the one the dictionary gives (which the start follows)
// would be read the wrong way.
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
          (kd.k_flags & ISK_NULLKEY) != 0 ||
          ((kp.kp_type & kDescendingPart) != 0) != dictionary_descending(t, key, c.column_id)) {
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
    if ((reads_native_integer(&c) || reads_day_count(&c, nullptr)) && native_long_keyed(it, c)) {
      t->key_order_columns |= uint64_t{1} << i;
    }
  }
}

extern "C" uint32_t rdi_key_order_operators(const RDIColumn* column) {
  const RDITable* t = column->owner_table;
  if (t == nullptr || t->key_order_known == 0) return 0;
  const int32_t id = column->column_id;
  if (id < 1 || id > kMarkedColumns || (t->key_order_columns & (uint64_t{1} << (id - 1))) == 0) return 0;
  return kRangeOperators;
}

extern "C" int32_t rdi_key_order_bound(RDIIterator* it, const RDIQualifier* q) {
  if (q == nullptr || q->operation < RDI_OP_LESS || q->operation > RDI_OP_LESS_EQUAL) return 1;
  RDITable* t = it != nullptr ? it->table : nullptr;
  RDIColumn* c = t != nullptr ? rdi_table_column(t, q->column_id) : nullptr;
  if (c == nullptr || !is_date(*c) || rdi_key_order_operators(c) == 0) return 1;
  // The constant must be a date as it stands: a timestamp or a text brought
  // to a date may have lost what decides the comparison.
  const auto* value = static_cast<const Value*>(q->value);
  const auto* expr = static_cast<const Node*>(q->expr);
  if (value == nullptr || expr == nullptr || value->type != TW_VALUE_DATE || value->null_indicator != 0) return 0;
  const Value* constant = nullptr;
  if (q->expr == q->value || expr->kind == TW_KIND_VALUE) {
    constant = static_cast<const Value*>(q->expr);
  } else if (expr->kind == TW_KIND_PARAMETER_MARKER) {
    constant = static_cast<const sql_parameter_marker*>(q->expr)->bound_value;
  }
  if (constant == nullptr || constant->type != TW_VALUE_DATE || constant->null_indicator != 0) return 0;
  const SQL_DATE_STRUCT& d = value->payload.date;
  const SQL_DATE_STRUCT& e = constant->payload.date;
  return valid_date(d) && d.year == e.year && d.month == e.month && d.day == e.day ? 1 : 0;
}

extern "C" int32_t rdi_day_count_holds(RDIColumn* c, const SQL_DATE_STRUCT* d) {
  int64_t first = 0;
  if (c == nullptr || d == nullptr || !reads_day_count(c, &first)) return -1;
  if (!valid_date(*d)) return 0;
  const int64_t stored = civil_days(d->year, d->month, d->day) - first + 1;
  return stored >= 1 && stored <= INT32_MAX ? 1 : 0;
}
