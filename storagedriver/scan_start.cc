// The scan starts: filling the record and key buffers from the qualifiers,
// the termination conditions of a closing bound, and the ISAM start on the
// chosen index, in record-number order, or for a fast-mode skip scan.
#include "storagedriver/scan_start.h"

#include <string.h>

#include <string>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/qualifiers.h"
#include "storagedriver/restriction_values.h"
#include "support/tw_memory.h"

namespace {

constexpr uint32_t kLogExit = 2;
constexpr int32_t kModeFirst = 0;
constexpr int32_t kModeEqual = 5;
constexpr int32_t kReadNext = 2;
constexpr int32_t kEndOfFile = 110;
constexpr int32_t kNoRecord = 111;
// The ISAM key number of the row-id pseudo index: record-number order.
constexpr int32_t kRecordOrder = -1;

// Calls visit(column) for every part of the index with ISAM key number key,
// in table order; the column is NULL for a part outside the table's columns.
// visit answers 0 to go on, anything else ends the walk with that result.
template <class Visit>
int32_t for_each_key_part(RDITable* table, int32_t key, Visit&& visit) {
  for (int32_t i = 0; i < table->index_part_count; ++i) {
    const RDIIndexPart& part = table->index_parts[i];
    if (part.isam_key_number != key) continue;
    const int32_t rc = visit(rdi_table_column(table, part.column_id));
    if (rc != 0) return rc;
  }
  return 0;
}

const char* column_name(const RDIColumn* c) {
  return c->info != nullptr ? c->info->column : "";
}

// A fill routine's answer for an equality whose constant no value of the
// field equals: the start then selects nothing (never handed out).
constexpr int32_t kNothingEqual = -1;

// Writes a value into the column's field of the record buffer.
int32_t put_value(RDIIterator* it, RDIColumn* c, Value* value) {
  if (c->put == nullptr) return rdierror(it->handle, 217, column_name(c));
  c->put_flag = 0;
  return c->put(c, value);
}

// Puts a qualifier's constant as the field holds it (rdi_value_held): a text
// that reaches the field's end goes in without its trailing blanks, as the
// stored texts that equal it are; one no stored value can equal answers
// kNothingEqual for an equality, and the start selects nothing, as a scan
// finds no row. (Such range bounds are left out of the start before.)
int32_t put_constant(RDIIterator* it, RDIColumn* c, Value* value, bool equality) {
  int32_t length = 0;
  const int32_t held = rdi_value_held(c, value, &length);
  if (held == RDI_VALUE_NOT_HELD && equality) return kNothingEqual;
  if (held != RDI_VALUE_CUT) return put_value(it, c, value);
  std::string text(value->payload.text, static_cast<size_t>(length));
  Value cut = *value;
  cut.payload.text = text.data();
  cut.length = length;
  return put_value(it, c, &cut);
}

// Puts the value of the column's equality: the constant of its "=", or the
// column's NULL for an IS NULL (and for an "=" without a constant, which no
// row matches).
int32_t put_equality(RDIIterator* it, RDIColumn* c, int32_t count, RDIQualifier** q) {
  RDIQualifier* eq = find_qualifier(it, q, count, c->column_id, RDI_OP_EQUAL);
  if (eq != nullptr && eq->value != nullptr) return put_constant(it, c, static_cast<Value*>(eq->value), true);
  Value* null_value = setup_value(it, c, nullptr);
  if (null_value == nullptr) return 3;
  null_value->null_indicator = -1;
  return put_value(it, c, null_value);
}

int32_t put_bound(RDIIterator* it, RDIColumn* c, int32_t count, RDIQualifier** q,
                  int32_t operation) {
  RDIQualifier* bound = find_qualifier(it, q, count, c->column_id, operation);
  if (bound == nullptr) return 0;
  if (bound->value == nullptr) return 0;
  return put_constant(it, c, static_cast<Value*>(bound->value), false);
}

int32_t terminate_on(RDIIterator* it, RDIColumn* c, int32_t count, RDIQualifier** q,
                     int32_t bound_operation, int32_t end_operation) {
  RDIQualifier* bound = find_qualifier(it, q, count, c->column_id, bound_operation);
  if (bound == nullptr) return 0;
  return setup_terminate(it, c, bound, end_operation);
}

// Where the equality prefix stands in the key buffer.
struct Prefix {
  int32_t position = 0;
};

// What a walk did, for a restart with the same inputs: the columns it put an
// equality on, in key order; plain stays true while it did nothing else.
struct Plan {
  bool plain = true;
  int32_t parts = 0;
  int32_t column[RDI_CHOICE_QUALIFIERS] = {};
  void add(const RDIColumn* c) {
    if (parts < RDI_CHOICE_QUALIFIERS) {
      column[parts++] = c->column_id;
    } else {
      plain = false;
    }
  }
};

// Appends the compare element of an equality-prefix column and copies its
// key bytes into the key buffer. The row-id pseudo column's value is the
// record number, not bytes of the record, so it gets no compare element.
int32_t add_prefix_part(RDIIterator* it, RDIColumn* c, Prefix& prefix) {
  if (c->column_kind == 1) return 0;
  const int32_t len = c->index_length;
  if (it->keybuf == nullptr || len < 0 || prefix.position + len > it->start_length) return 0;
  // The iterator's own elements are taken only once per reset, which empties
  // the list, so none is linked twice.
  RDIRestriction* element = nullptr;
  if (it->prefix_used >= 0 && it->prefix_used < RDI_PREFIX_ELEMENTS) {
    element = &it->prefix_elements[it->prefix_used++];
  } else {
    element = static_cast<RDIRestriction*>(tw_mem_alloc(it->mem, sizeof(RDIRestriction)));
    if (element == nullptr) return rdierror(it->handle, 204);
  }
  memset(element, 0, sizeof *element);
  element->kind = 1;
  element->column = c;
  RDIRestriction** tail = &it->restrictions;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = element;
  if (len > 0) memcpy(it->keybuf + prefix.position, c->data, static_cast<size_t>(len));
  prefix.position += len;
  it->keybuf_check = 1;
  return 0;
}

// The walk of an index whose key runs one way. On an ascending key > and >=
// give the start value and < or <= close the range; a descending key
// exchanges them.
//
// A closing bound becomes a termination condition only while every part
// before it is fixed by an equality: behind a range on an earlier part the
// key no longer runs in the order of this part, and a condition on it would
// end the scan before rows that still qualify.
int32_t fill_one_way(RDIIterator* it, int32_t startkey, int32_t count, RDIQualifier** q,
                     bool descending, Plan& plan) {
  const int32_t open_strict = descending ? RDI_OP_LESS : RDI_OP_GREATER;
  const int32_t open_inclusive = descending ? RDI_OP_LESS_EQUAL : RDI_OP_GREATER_EQUAL;
  const int32_t close_strict = descending ? RDI_OP_GREATER : RDI_OP_LESS;
  const int32_t close_inclusive = descending ? RDI_OP_GREATER_EQUAL : RDI_OP_LESS_EQUAL;
  const uint32_t open_strict_bit = descending ? RDI_TEST_LT : RDI_TEST_GT;
  const uint32_t open_inclusive_bit = descending ? RDI_TEST_LE : RDI_TEST_GE;
  const uint32_t close_strict_bit = descending ? RDI_TEST_GT : RDI_TEST_LT;
  const uint32_t close_inclusive_bit = descending ? RDI_TEST_GE : RDI_TEST_LE;
  // Past "< v" the column is >= v; past "<= v" it is > v (and mirrored).
  const int32_t end_of_strict = descending ? RDI_OP_LESS_EQUAL : RDI_OP_GREATER_EQUAL;
  const int32_t end_of_inclusive = descending ? RDI_OP_LESS : RDI_OP_GREATER;

  bool stop = false, prefix_holds = true, upper = false;
  Prefix prefix;
  auto close_range = [&](RDIColumn* c, uint32_t tests, bool exact_before) -> int32_t {
    upper = true;
    stop = true;
    if (!exact_before) return 0;
    if (tests & close_strict_bit) return terminate_on(it, c, count, q, close_strict, end_of_strict);
    return terminate_on(it, c, count, q, close_inclusive, end_of_inclusive);
  };
  return for_each_key_part(it->table, startkey, [&](RDIColumn* c) -> int32_t {
    if (stop) return 0;
    if (c == nullptr) {
      stop = true;
      return 0;
    }
    const uint32_t tests = qualifier_tests(it, q, count, c);
    const bool exact_before = prefix_holds;
    const bool closing = (tests & (close_strict_bit | close_inclusive_bit)) != 0;
    bool used = false;
    int32_t rc = 0;
    if (tests & RDI_TEST_EQ) {
      if ((rc = put_equality(it, c, count, q)) != 0) return rc;
      if (prefix_holds && (rc = add_prefix_part(it, c, prefix)) != 0) return rc;
      if (prefix_holds) {
        plan.add(c);
      } else {
        plan.plain = false;
      }
      used = true;
    } else {
      // With both opening bounds the inclusive one's value stays in the
      // record, and the scorer made the start inclusive for it.
      if (tests & open_strict_bit) {
        if ((rc = put_bound(it, c, count, q, open_strict)) != 0) return rc;
        used = true;
        prefix_holds = false;
      }
      if (tests & open_inclusive_bit) {
        if ((rc = put_bound(it, c, count, q, open_inclusive)) != 0) return rc;
        used = true;
        prefix_holds = false;
      }
      if (used) plan.plain = false;
      if (used && !upper && closing && (rc = close_range(c, tests, exact_before)) != 0) return rc;
    }
    if (!used && !upper && closing) {
      plan.plain = false;
      if ((rc = close_range(c, tests, exact_before)) != 0) return rc;
      used = true;
    }
    if (!used) stop = true;
    return 0;
  });
}

// Starts the file on its current key; a start that finds nothing leaves
// the scan empty.
int32_t isam_position(RDIIterator* it, int32_t length) {
  RDITable* table = it->table;
  rdilog_isam_start(it);
  if (isam_start(it->handle, table->id, &table->current_key, length,
                 reinterpret_cast<char*>(table->record), it->start_mode) < 0) {
    const int error = *isam_errno(table->id);
    if (error != kEndOfFile && error != kNoRecord) {
      return isam_error(it->handle, table->id, table->filename);
    }
    it->end_of_data = 1;
  }
  ++it->start_count;
  return 0;
}

void use_record_order(RDITable* table) {
  memset(&table->current_key, 0, sizeof table->current_key);
  table->current_index = kRecordOrder;
}

// Loads the key description of ISAM key number key and makes it current.
int32_t use_index(RDIIterator* it, int32_t key) {
  RDITable* table = it->table;
  if (isam_indexinfo(it->handle, table->id, &table->current_key, key) < 0) {
    return isam_error(it->handle, table->id, table->filename);
  }
  table->current_index = key;
  return 0;
}

// The equality-prefix walk of an index with parts in both directions.
int32_t fill_mixed(RDIIterator* it, int32_t startkey, int32_t count, RDIQualifier** q,
                   Plan& plan) {
  bool stop = false;
  Prefix prefix;
  return for_each_key_part(it->table, startkey, [&](RDIColumn* c) -> int32_t {
    if (stop) return 0;
    if (c == nullptr || !(qualifier_tests(it, q, count, c) & RDI_TEST_EQ)) {
      stop = true;
      return 0;
    }
    int32_t rc = put_equality(it, c, count, q);
    if (rc == 0) rc = add_prefix_part(it, c, prefix);
    if (rc == 0) plan.add(c);
    return rc;
  });
}

// A restart whose choice was kept (select_index found the same table and
// qualifier shape) repeats the walk's equalities without walking: the same
// qualifiers answer the same find_qualifier, and only their values differ.
int32_t replay_plan(RDIIterator* it, const RDIIndexChoice& kept, int32_t count,
                    RDIQualifier** q) {
  Prefix prefix;
  for (int32_t i = 0; i < kept.plan_parts; ++i) {
    RDIColumn* c = rdi_table_column(it->table, kept.plan_column[i]);
    if (c == nullptr) return 3;
    if (int32_t rc = put_equality(it, c, count, q)) return rc;
    if (int32_t rc = add_prefix_part(it, c, prefix)) return rc;
  }
  return 0;
}

}  // namespace

extern "C" int32_t start_ascending(RDIIterator* iterator, int32_t startkey, int32_t count,
                                   RDIQualifier** qualifiers) {
  if (iterator == nullptr || iterator->table == nullptr) return 3;
  Plan plan;
  return fill_one_way(iterator, startkey, count, qualifiers, false, plan);
}

extern "C" int32_t start_descending(RDIIterator* iterator, int32_t startkey, int32_t count,
                                    RDIQualifier** qualifiers) {
  if (iterator == nullptr || iterator->table == nullptr) return 3;
  Plan plan;
  return fill_one_way(iterator, startkey, count, qualifiers, true, plan);
}

extern "C" int32_t start_mixed(RDIIterator* iterator, int32_t startkey, int32_t count,
                               RDIQualifier** qualifiers) {
  if (iterator == nullptr || iterator->table == nullptr) return 3;
  Plan plan;
  return fill_mixed(iterator, startkey, count, qualifiers, plan);
}

extern "C" int32_t start_index(RDIIterator* iterator, int32_t count, RDIQualifier** qualifiers) {
  if (iterator == nullptr || iterator->table == nullptr) return 3;
  RDITable* table = iterator->table;
  const int32_t key = iterator->startkey;
  // The choice is the one kept for this start's inputs when select_index
  // kept one (it keeps none while the scoring is logged).
  RDIIndexChoice& kept = iterator->index_choice;
  const bool kept_choice = kept.table == table && kept.startkey == key &&
                           kept.direction == iterator->direction;
  int32_t rc = 0;
  if (kept_choice && kept.plan_parts >= 0) {
    rc = replay_plan(iterator, kept, count, qualifiers);
  } else {
    Plan plan;
    if (iterator->direction == 'A' || iterator->direction == 'D') {
      rc = fill_one_way(iterator, key, count, qualifiers, iterator->direction == 'D', plan);
    } else {
      rc = fill_mixed(iterator, key, count, qualifiers, plan);
    }
    if (rc == 0 && kept_choice && plan.plain) {
      kept.plan_parts = plan.parts;
      memcpy(kept.plan_column, plan.column, sizeof kept.plan_column);
    }
  }
  if (rc == kNothingEqual) {
    iterator->end_of_data = 1;
    return 0;
  }
  if (rc != 0) return rc;
  iterator->end_of_data = 0;

  const bool equal_read = iterator->start_mode == kModeEqual && iterator->read_mode == kModeEqual;
  if (key == kRecordOrder) {
    // The row-id pseudo index has no ISAM index behind it: the row id's put
    // set the file's record number, and record-number order starts there.
    if (table->current_index != kRecordOrder) {
      use_record_order(table);
    } else if (equal_read) {
      return 0;
    }
    return isam_position(iterator, 0);
  }
  if (key != table->current_index) {
    if ((rc = use_index(iterator, key)) != 0) return rc;
  } else if (equal_read) {
    return 0;
  }
  return isam_position(iterator, iterator->start_length);
}

extern "C" int32_t start_no_index(RDIIterator* iterator) {
  if (iterator == nullptr || iterator->table == nullptr) return 3;
  iterator->start_mode = kModeFirst;
  iterator->read_mode = kReadNext;
  if (iterator->table->current_index != kRecordOrder) use_record_order(iterator->table);
  const int32_t rc = isam_position(iterator, 0);
  if (rc != 0 && iterator->handle != nullptr && (iterator->handle->log_mask & kLogExit)) {
    rdilog(iterator->handle, "%s Exit with status %d\n", "[RDIStartQuery]", rc);
  }
  return rc;
}

extern "C" int32_t start_fastmode(RDIIterator* iterator, RDIQualifier** qualifiers,
                                  int32_t count) {
  if (iterator == nullptr || iterator->table == nullptr) return 3;
  RDIHandle* handle = iterator->handle;
  RDITable* table = iterator->table;
  const int32_t key = iterator->startkey;
  iterator->scan_method = 3;
  const int32_t part_count = iterator->start_length > 0 ? iterator->start_length : 0;
  auto* parts = static_cast<RDIFastPart*>(
      tw_mem_alloc(iterator->mem, sizeof(RDIFastPart) * static_cast<size_t>(part_count + 1)));
  if (parts == nullptr) return rdierror(handle, 204);
  memset(parts, 0, sizeof(RDIFastPart) * static_cast<size_t>(part_count + 1));
  iterator->fast_parts = parts;
  iterator->fast_part_count = 0;

  int32_t rc = for_each_key_part(table, key, [&](RDIColumn* c) -> int32_t {
    if (iterator->fast_part_count >= part_count || c == nullptr) return 0;
    RDIFastPart& part = parts[iterator->fast_part_count];
    const size_t length = static_cast<size_t>(c->data_length > 0 ? c->data_length : 0);
    part.column_id = c->column_id;
    part.column = c;
    part.state = RDI_FAST_FREE;
    if (qualifier_tests(iterator, qualifiers, count, c) & RDI_TEST_EQ) {
      part.state = RDI_FAST_FIXED;
      int32_t put = put_equality(iterator, c, count, qualifiers);
      if (put != 0) return put;
      part.fixed = static_cast<unsigned char*>(tw_mem_alloc(iterator->mem, length + 1));
      if (part.fixed == nullptr) return rdierror(handle, 204);
      memcpy(part.fixed, c->data, length);
    }
    part.current = static_cast<unsigned char*>(tw_mem_alloc(iterator->mem, length + 1));
    if (part.current == nullptr) return rdierror(handle, 204);
    memset(part.current, 0, length + 1);
    ++iterator->fast_part_count;
    return 0;
  });
  if (rc == kNothingEqual) {
    iterator->end_of_data = 1;
    return 0;
  }
  if (rc != 0) return rc;
  for (int32_t i = iterator->fast_part_count - 1; i >= 0; --i) {
    if (parts[i].state == RDI_FAST_FIXED) break;
    if (parts[i].state == RDI_FAST_FREE) parts[i].state = RDI_FAST_TRAILING;
  }

  iterator->start_mode = kModeFirst;
  iterator->read_mode = kReadNext;
  iterator->end_of_data = 0;
  if (key != table->current_index && (rc = use_index(iterator, key)) != 0) return rc;
  table->current_index = key;
  return isam_position(iterator, 0);
}
