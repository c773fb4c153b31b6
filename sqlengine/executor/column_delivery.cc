// Result column delivery: pending IRD columns of a new row, their evaluation
// on first use, the null-extension mark of outer joins and the copy of the
// current row into the application's bound columns.
#include "sqlengine/executor/column_delivery.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/result_set.h"
#include "sqlengine/executor/sorted_rows.h"
#include "sqlengine/executor/table_scan.h"
#include "sqlengine/odbc/value_conversion.h"
#include "support/tw_eval.h"
#include "support/tw_value.h"

namespace {

void apply_mark(Value* v, int32_t on) {
  if (v == nullptr) return;
  if (on != 0) {
    v->null_indicator |= TW_NULL_EXTENSION_MARK;
  } else {
    v->null_indicator &= ~TW_NULL_EXTENSION_MARK;
  }
}

// Whether a character or binary value has less room than the record's
// column: later reads into the record's Value need octet length + 1 bytes. A
// long column has no fixed room: its result stays as computed.
bool needs_widening(const Value& v, const engine_descriptor_record& record) {
  return (v.type == TW_VALUE_CHAR || v.type == TW_VALUE_BINARY) && v.payload.data != nullptr &&
         !tw::executor::is_long_column(record) && v.length < record.octet_length;
}

// Makes node, whose own buffer has the room, a copy of the character or
// binary value v: widened, with the record's octet length + 1 bytes zero
// behind the data (what a widened result holds); else as duplicate_value
// copies it (its bytes and a NUL). The node keeps its identity and buffer.
void copy_buffered(Value* node, const Value* v, const engine_descriptor_record& record, bool widen) {
  const int32_t kind = widen ? node->kind : v->kind;
  tw_mem_handle* owner = node->owner;
  const int32_t inline_data = node->inline_data;
  void* buffer = node->payload.data;
  std::memcpy(node, v, sizeof(Value));
  node->kind = kind;
  node->owner = owner;
  node->inline_data = inline_data;
  node->extra_references = 0;
  node->copy_flag = 0;
  node->long_data = nullptr;
  node->payload.data = buffer;
  auto* to = static_cast<unsigned char*>(buffer);
  if (!widen) {
    const int32_t length = std::max(v->length, 0);
    if (length > 0) std::memcpy(to, v->payload.data, static_cast<std::size_t>(length));
    to[length] = 0;
    return;
  }
  std::memset(to, 0, static_cast<std::size_t>(record.octet_length) + 1);
  const int32_t bytes = v->type == TW_VALUE_CHAR ? std::max(v->length, 0)
                                                 : std::clamp(v->data_length, 0, std::max(v->length, 0));
  if (bytes > 0) std::memcpy(to, v->payload.data, static_cast<std::size_t>(bytes));
}

// A copy of such a value on pool with a buffer of the full octet length + 1,
// zero behind the data. NULL when out of memory.
Value* widened_copy(const Value* v, const engine_descriptor_record& record, tw_mem_handle* pool) {
  Value* w = NewValue(pool, record.octet_length + 1);
  if (w != nullptr) copy_buffered(w, v, record, true);
  return w;
}

// The room a copy of a table column's text or bytes needs in the record's
// Value, when the copy is made rather than shared (duplicate_value_ex shares
// a node of the pool): 0 when none would be made or the value is no such.
int32_t copied_room(const Value& column, const engine_descriptor_record& record, tw_mem_handle* pool) {
  if ((column.type != TW_VALUE_CHAR && column.type != TW_VALUE_BINARY) || column.payload.data == nullptr ||
      column.long_data != nullptr) {
    return 0;
  }
  if (needs_widening(column, record)) return record.octet_length + 1;
  if (column.owner == pool && column.copy_flag == 0) return 0;
  return column.length >= 0 && column.length < INT32_MAX ? column.length + 1 : 0;
}

// An evaluated result in the record's room: a character or binary result
// shorter than the column moves into a widened copy. NULL when out of memory.
Value* widened(Value* v, const engine_descriptor_record& record, tw_mem_handle* pool) {
  if (!needs_widening(*v, record)) return v;
  Value* w = widened_copy(v, record, pool);
  if (w != nullptr) release_value(pool, v);
  return w;
}

// The address of row r of a bound buffer; null stays null.
template <class T>
T* row_address(T* base, SQLLEN stride, SQLULEN row, const SQLLEN* offset) {
  if (base == nullptr) return nullptr;
  char* p = reinterpret_cast<char*>(base) + stride * static_cast<SQLLEN>(row);
  if (offset != nullptr) p += *offset;
  return reinterpret_cast<T*>(p);
}

// The memory a pending record's evaluation makes its values on: evaluation
// may fill caches of the plan's nodes, which last as long as the plan.
tw_mem_handle* deferred_memory(const engine_descriptor_record& record) {
  engine_statement* owner = record.deferred_stmt;
  return owner != nullptr ? tw::executor::plan_memory(owner) : record.deferred_pool;
}

// The query a pending record's statement runs now, when it is a SELECT.
select_plan* running_select(const engine_descriptor_record& record) {
  const engine_statement* stmt = record.deferred_stmt;
  auto* run = stmt != nullptr ? static_cast<Node*>(stmt->run) : nullptr;
  return run != nullptr && run->kind == TW_PLAN_SELECT ? reinterpret_cast<select_plan*>(run) : nullptr;
}

// The context of a pending record's evaluation; the state's plan is the
// query its statement runs now.
eval_context deferred_context(const engine_descriptor_record& record, tw_mem_handle* pool,
                              tw::executor::evaluation_state& state) {
  eval_context context{};
  context.stmt = record.deferred_stmt;
  context.pool = pool;
  context.evaluate = evaluate_expr;
  if (select_plan* plan = running_select(record)) state.plan = plan;
  return context;
}

// The current row's own Value of the base-table column a pending record
// shows (is_row_column), found as read_row_column finds it under the
// record's evaluation context; NULL where that would raise "Data Read Error",
// which the evaluation is then left to post.
Value* row_column_of(const engine_descriptor_record& record, const sql_column_reference* ref) {
  return tw::executor::row_column_in(ref->holder_plan != nullptr ? ref->holder_plan : running_select(record), ref);
}

void post_no_memory(const engine_descriptor_record& record) {
  engine_statement* stmt = record.deferred_stmt;
  if (stmt != nullptr && stmt->errors != nullptr) {
    SetReturnCode(stmt->errors, SQL_ERROR);
    PostError(stmt->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY001", "%s", "Memory allocation error");
  }
}

// The common read of a pending record, a column of the row into the node
// that the record alone holds, done as the evaluation in __extract_deferred
// does it (the spared node of a fixed-size value, the reused room of a text)
// without making an evaluation's state. False, with the record left as it
// was (its column perhaps read, as the evaluation then finds it), for every
// other case; true with *result the record's value, NULL after a failed
// read (posted as the evaluation posts it).
bool copied_in_place(engine_descriptor_record* record, tw_mem_handle* pool, Value** result) {
  Value* old = record->value;
  const auto* expression = static_cast<const Node*>(record->deferred_expr);
  if (old == nullptr || record->deferred_null_mark_set != 0 || !tw::executor::is_row_column(expression) ||
      old->owner != pool || old->extra_references != 0 || old->long_data != nullptr) {
    return false;
  }
  Value* column = row_column_of(*record, reinterpret_cast<const sql_column_reference*>(expression));
  if (column == nullptr || column->long_data != nullptr) return false;
  const bool buffered = column->type == TW_VALUE_CHAR || column->type == TW_VALUE_BINARY;
  if ((old->type == TW_VALUE_CHAR || old->type == TW_VALUE_BINARY) != buffered) return false;
  if (buffered) {
    const int32_t room = copied_room(*column, *record, pool);
    if (room <= 0 || value_buffer_room(old) < room) return false;
  } else if (column->owner == pool && column->copy_flag == 0) {
    return false;  // shared, not copied
  }
  record->deferred_pending = 0;
  if (column->deferred != 0 && deferred_read(column) == -1) {
    record->value = nullptr;
    release_value(pool, old);
    eval_context context{};
    context.stmt = record->deferred_stmt;
    try {
      tw::raise_eval_error(&context, "ODBC3.0", "HY000", "Data Read Error");
    } catch (const tw::eval_jump&) {
    }
    *result = nullptr;
    return true;
  }
  if (buffered) {
    copy_buffered(old, column, *record, needs_widening(*column, *record));
  } else {
    *old = *column;
    old->owner = pool;
    old->extra_references = 0;
    old->long_data = nullptr;
  }
  *result = old;
  return true;
}

}  // namespace

extern "C" {

namespace {

// With a result set, the bookmark (column 0) is the number of the row being
// placed: a forward-only cursor places the rows after the last one placed;
// the others place a row new from the source after the rows spooled, or the
// spooled row current_row.
void set_bookmark_value(engine_statement* stmt, engine_descriptor* ird, SQLULEN row) {
  const auto* rs = static_cast<const rs_handle*>(static_cast<void*>(stmt->rs));
  if (rs == nullptr || ird->records == nullptr) return;
  engine_descriptor_record& mark = ird->records[0];
  if (mark.value == nullptr) {
    mark.value = NewValue(ird->record_pool != nullptr ? ird->record_pool : ird->pool, 0);
    if (mark.value == nullptr) return;
  }
  mark.value->type = TW_VALUE_INTEGER;
  mark.value->null_indicator = 0;
  int64_t number = rs->current_row;
  if (rs->mode == TW_RS_FORWARD_ONLY) {
    number = rs->current_row + static_cast<int64_t>(row) + 1;
  } else if (rs->reading_source != 0) {
    number = rs->row_count + 1;
  }
  mark.value->payload.integer = static_cast<int32_t>(number);
}

}  // namespace

int32_t copy_ird_to_ard(engine_statement* stmt) {
  if (stmt->in_setpos_fetch != 0) return 0;
  engine_descriptor* ard = stmt->ard;
  engine_descriptor* ird = stmt->ird_current != nullptr ? stmt->ird_current : stmt->ird;
  if (ird != nullptr && stmt->setpos_row >= 0) {
    set_bookmark_value(stmt, ird, static_cast<SQLULEN>(stmt->setpos_row));
  }
  if (ard == nullptr || ird == nullptr || ard->records == nullptr || ird->records == nullptr) {
    return 0;
  }
  const auto row = static_cast<SQLULEN>(stmt->setpos_row > 0 ? stmt->setpos_row : 0);
  const SQLLEN bind_type = ard->bind_type;
  int32_t result = 0;
  for (int32_t i = 0; i <= ard->count && i <= ird->count; ++i) {
    engine_descriptor_record& r = ard->records[i];
    if (r.data_ptr == nullptr && r.indicator_ptr == nullptr && r.octet_length_ptr == nullptr) {
      continue;
    }
    const int32_t c_type = r.concise_type;
    // SQL_C_DEFAULT takes its element size from the C type the column's SQL
    // type stands for, the one extract_data delivers.
    const int32_t size_type =
        c_type == SQL_C_DEFAULT ? default_c_type(ird->records[i].concise_type) : c_type;
    const SQLLEN element = get_buffer_length(r.octet_length, size_type);
    void* data = row_address(static_cast<char*>(r.data_ptr), bind_type > 0 ? bind_type : element,
                             row, ard->bind_offset_ptr);
    const SQLLEN word_stride = bind_type > 0 ? bind_type : static_cast<SQLLEN>(sizeof(SQLLEN));
    SQLLEN* indicator = row_address(r.indicator_ptr, word_stride, row, ard->bind_offset_ptr);
    SQLLEN* length = row_address(r.octet_length_ptr, word_stride, row, ard->bind_offset_ptr);
    const int got = extract_data(stmt, i, c_type, r.datetime_interval_code, data, element,
                                 indicator, length, 1);
    if (got != 0 && got != 1) return got;
    if (got == 1) result = 1;
  }
  return result;
}

int32_t populate_ird_from_row(engine_statement* stmt, select_plan* exec) {
  if (stmt->in_setpos_fetch != 0) return 0;
  engine_descriptor* ird = stmt->ird_current != nullptr ? stmt->ird_current : stmt->ird;
  if (ird == nullptr || ird->records == nullptr || exec == nullptr) return 0;
  // Read once: the stores below could otherwise alias them, and every row
  // of a run marks the same records.
  engine_descriptor_record* const records = ird->records;
  tw_mem_handle* const pool = ird->pool;
  const int32_t count = ird->count;
  const int32_t degree = exec->items != nullptr ? exec->degree : 0;
  auto* const* const items = exec->items;
  for (int32_t i = 1; i <= count; ++i) {
    engine_descriptor_record& r = records[i];
    if (r.deferrable == 0) continue;
    Node* expression = nullptr;
    if (i <= degree && items[i - 1] != nullptr && items[i - 1]->sublist != nullptr) {
      expression = items[i - 1]->sublist->expression;
    }
    r.deferred_pending = 1;
    r.deferred_expr = expression;
    r.deferred_stmt = stmt;
    r.deferred_pool = pool;
    r.deferred_null_mark = 0;
    r.deferred_null_mark_set = 0;
  }
  return 0;
}

Value* __extract_deferred(engine_descriptor_record* record) {
  if (record->deferred_pending == 0) return record->value;
  tw_mem_handle* pool = deferred_memory(*record);
  if (Value* v = nullptr; copied_in_place(record, pool, &v)) return v;
  record->deferred_pending = 0;
  // The row's columns are those of the query the statement runs now.
  tw::executor::evaluation_state state;
  auto* expression = static_cast<Node*>(record->deferred_expr);
  const bool row_column = tw::executor::is_row_column(expression);
  // The old value is released, or, when the record alone holds it, spared:
  // a fixed-size value for the copy of the column the expression reads, a
  // text in its own buffer for the copy of a column of the row (either
  // released after the evaluation when not taken).
  Value* old = record->value;
  record->value = nullptr;
  Value* reusable = nullptr;
  int32_t reusable_room = 0;
  if (old != nullptr) {
    const bool alone = old->owner == pool && old->extra_references == 0 && old->long_data == nullptr;
    if (alone && old->type != TW_VALUE_CHAR && old->type != TW_VALUE_BINARY) {
      state.spare = old;
    } else if (alone && row_column && (reusable_room = value_buffer_room(old)) > 0) {
      reusable = old;
    } else {
      release_value(pool, old);
    }
  }
  struct spare_release {
    tw_mem_handle* pool;
    tw::executor::evaluation_state* state;
    Value** reusable;
    ~spare_release() {
      if (state->spare != nullptr) release_value(pool, state->spare);
      if (*reusable != nullptr) release_value(pool, *reusable);
    }
  } const release_spare{pool, &state, &reusable};
  if (expression == nullptr) return nullptr;
  eval_context context = deferred_context(*record, pool, state);
  tw::executor::evaluation_scope scope(&state);
  Value* v = nullptr;
  try {
    // A column of the row is copied as evaluating it would copy it; a text
    // shorter than the column goes straight into the record's room instead
    // of being copied and then moved there, and into the record's old node
    // when that has the room.
    Value* column = row_column ? tw::executor::read_row_column(expression, &context) : nullptr;
    const int32_t room = column != nullptr ? copied_room(*column, *record, pool) : 0;
    if (room > 0 && reusable != nullptr && reusable_room >= room) {
      copy_buffered(reusable, column, *record, needs_widening(*column, *record));
      v = reusable;
      reusable = nullptr;
    } else if (column != nullptr && needs_widening(*column, *record)) {
      v = widened_copy(column, *record, pool);
    } else {
      v = column != nullptr ? tw::executor::copy_of_row_column(column, &context)
                            : evaluate_expr(expression, &context, nullptr, nullptr, 0);
      if (v != nullptr) v = widened(v, *record, pool);
    }
  } catch (const tw::eval_jump&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    v = nullptr;
  }
  if (v == nullptr) {
    post_no_memory(*record);
    return nullptr;
  }
  if (record->deferred_null_mark_set != 0) {
    apply_mark(v, record->deferred_null_mark);
    record->deferred_null_mark_set = 0;
  }
  record->value = v;
  return v;
}

const Value* peek_deferred_value(engine_descriptor_record* record) {
  tw::executor::row_peek peek;
  return peek.value(record);
}

void settle_peeked_columns(engine_descriptor* ird) {
  if (ird == nullptr || ird->records == nullptr) return;
  for (int32_t i = 1; i <= ird->count; ++i) {
    engine_descriptor_record& r = ird->records[i];
    if (r.deferred_pending != 0 && r.deferred_null_mark_set == 0 &&
        tw::executor::is_row_column(static_cast<const Node*>(r.deferred_expr))) {
      r.deferred_pending = 0;
    }
  }
}

void null_deferred(engine_descriptor_record* record, int32_t on) {
  if (record->deferred_pending != 0) {
    record->deferred_null_mark = on;
    record->deferred_null_mark_set = 1;
    return;
  }
  apply_mark(record->value, on);
}

}  // extern "C"

namespace tw::executor {

const Value* row_peek::value(engine_descriptor_record* record) {
  auto* expression = static_cast<const Node*>(record->deferred_expr);
  if (record->deferred_pending == 0 || record->deferred_null_mark_set != 0 || !is_row_column(expression)) {
    return __extract_deferred(record);
  }
  tw_mem_handle* pool = deferred_memory(*record);
  if (!scope_ || record->deferred_stmt != stmt_ || pool != pool_) {
    scope_.reset();
    state_ = evaluation_state{};
    stmt_ = record->deferred_stmt;
    pool_ = pool;
    context_ = deferred_context(*record, pool, state_);
    scope_.emplace(&state_);
  }
  try {
    return read_row_column(expression, &context_);
  } catch (const tw::eval_jump&) {
  } catch (const std::bad_alloc&) {
    post_no_memory(*record);
  }
  // Left as a failed evaluation leaves it: no value, nothing pending.
  record->deferred_pending = 0;
  Value* old = record->value;
  record->value = nullptr;
  if (old != nullptr) release_value(pool, old);
  return nullptr;
}

}  // namespace tw::executor
