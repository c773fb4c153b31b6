// Pass-through: a query whose tables all lie on one storage target that
// takes whole statements is handed to that target's driver with its parse
// tree; the driver returns finished rows of the select list, which are read
// column by column into Values of the IRD records.
#include <cstring>
#include <new>

#include "sqlengine/executor/column_delivery.h"
#include "sqlengine/executor/column_read.h"
#include "sqlengine/executor/runners.h"
#include "sqlengine/multiplexer/smx.h"
#include "sqlengine/odbc/odbc_internal.h"
#include "support/tw_diag.h"
#include "support/tw_numeric.h"
#include "support/tw_value.h"

namespace {

// The Value type that holds a column of the SQL type (interval code for
// intervals); 0 for a type that cannot be read back.
int32_t value_type_of(int32_t sql_type, int32_t interval_code) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      return TW_VALUE_CHAR;
    case SQL_BINARY:
    case SQL_VARBINARY:
      return TW_VALUE_BINARY;
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_INTEGER:
    case SQL_SMALLINT:
      return TW_VALUE_INTEGER;
    case SQL_BIGINT:
      return TW_VALUE_BIGINT;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return TW_VALUE_NUMERIC;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return TW_VALUE_DOUBLE;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return TW_VALUE_DATE;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return TW_VALUE_TIME;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return TW_VALUE_TIMESTAMP;
    default:
      break;
  }
  if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
    const bool year_month = interval_code == SQL_CODE_YEAR || interval_code == SQL_CODE_MONTH ||
                            interval_code == SQL_CODE_YEAR_TO_MONTH;
    return year_month ? TW_VALUE_YEAR_MONTH_INTERVAL : TW_VALUE_DAY_TIME_INTERVAL;
  }
  return 0;
}

// The bytes of a character or binary column.
int32_t column_length(const engine_descriptor_record& r) {
  return r.octet_length > 0 ? r.octet_length : 0;
}

// The room of a character or binary column's buffer.
int32_t buffer_room(const engine_descriptor_record& r, int32_t type) {
  const int32_t length = column_length(r);
  return type == TW_VALUE_CHAR ? length + 2 : length + 1;
}

// Numbers come as text and are read at the column's precision and scale.
int32_t read_numeric_text(SmxIterator* it, int32_t column, Value* v, SQLLEN* indicator, void*) {
  char text[128] = {};
  const int32_t rc = SMXGetData(it, column, SQL_C_CHAR, text, sizeof text, indicator);
  text[sizeof text - 1] = '\0';
  if ((rc == 0 || rc == 1) && *indicator != SQL_NULL_DATA) {
    string_to_numeric(text, &v->payload.numeric, v->precision, v->scale);
  }
  return rc;
}

// One column of the current row into its Value, in a buffer sized by the
// IRD record; the storage result (3 on failure), 1 when the read posted
// information.
int32_t read_column(SmxIterator* it, int32_t column, const engine_descriptor_record& r, Value* v) {
  v->piece_offset = 0;  // a new row is read from its start by SQLGetData
  const int32_t length = column_length(r);
  // A text the read does not reach reads empty, binary data as no bytes.
  if (v->type == TW_VALUE_CHAR) v->payload.text[0] = '\0';
  if (v->type == TW_VALUE_BINARY) v->data_length = 0;
  const int32_t rc = tw::executor::read_storage_column(it, column, v, length, read_numeric_text, nullptr);
  if (v->type == TW_VALUE_CHAR) {
    v->payload.text[length + 1] = '\0';
    v->length = static_cast<int32_t>(std::strlen(v->payload.text));
  }
  if (rc == -1 || rc == 3) return 3;
  return rc == 1 ? 1 : 0;
}

// Gives every IRD column a Value of its own on the value pool; false when
// one cannot be made.
bool make_column_values(engine_statement* s, tw_mem_handle* pool) {
  engine_descriptor* ird = s->ird_current;
  if (ird == nullptr || ird->records == nullptr) return false;
  for (int32_t i = 1; i <= ird->count; ++i) {
    engine_descriptor_record& r = ird->records[i];
    const int32_t type = value_type_of(r.concise_type, r.datetime_interval_code);
    if (type == 0) return false;
    const bool buffered = type == TW_VALUE_CHAR || type == TW_VALUE_BINARY;
    Value* v = NewValue(pool, buffered ? buffer_room(r, type) : 0);
    if (v == nullptr) return false;
    v->kind = TW_KIND_VALUE;
    v->type = type;
    v->length = r.octet_length;
    v->precision = r.precision;
    v->scale = r.scale;
    if (type == TW_VALUE_YEAR_MONTH_INTERVAL || type == TW_VALUE_DAY_TIME_INTERVAL) {
      v->leading_precision = r.datetime_interval_precision;
      v->fraction_precision = r.precision;
    }
    v->null_indicator = -1;
    // The record holds the row's value itself: nothing to evaluate, and
    // nothing for the IRD to release (the value pool goes with the run).
    r.value = v;
    r.deferred_pending = 0;
    r.deferred_pool = nullptr;
  }
  return true;
}

// After a failed preparation no IRD record keeps a Value of the value pool.
void forget_column_values(engine_statement* s) {
  engine_descriptor* ird = s->ird_current;
  if (ird == nullptr || ird->records == nullptr) return;
  for (int32_t i = 1; i <= ird->count; ++i) {
    if (ird->records[i].deferred_pool == nullptr) ird->records[i].value = nullptr;
  }
}

bool long_item(const select_plan* node) {
  for (int32_t i = 0; i < node->degree; ++i) {
    const plan_select_item* item = node->items != nullptr ? node->items[i] : nullptr;
    if (item != nullptr && (item->type == SQL_LONGVARCHAR || item->type == SQL_LONGVARBINARY)) {
      return true;
    }
  }
  return false;
}

int32_t prepare(engine_statement* s, select_plan* node) {
  // Long columns are never passed through.
  if (long_item(node) || node->table_count < 1 || node->tables == nullptr) return -1;
  SmxIterator* it = SMXOpenIterator(s, s->dbc != nullptr ? s->dbc->smx : nullptr);
  if (it == nullptr) return -1;
  node->pass_through_iterator = it;
  plan_table* first = node->tables[0];
  int32_t on_demand = 0;
  if (SMXGetInfo(it, &first->info, RDI_INFO_TABLE_FLAG, &on_demand) != 0) on_demand = 0;
  first->driver_info_4 = on_demand;
  if (SMXPrepare(it, &first->info, s->parse, node->link_index, nullptr) != 0) {
    SMXCloseIterator(it);
    node->pass_through_iterator = nullptr;
    return -1;
  }
  node->pass_through_memory = tw_mem_alloc_handle(s->exec_pool != nullptr ? s->exec_pool : s->pool);
  if (node->pass_through_memory == nullptr || populate_ird(s, reinterpret_cast<Node*>(node)) != 0 ||
      !make_column_values(s, node->pass_through_memory)) {
    forget_column_values(s);
    term_relational_exec(s, node);
    return -1;
  }
  return 0;
}

int32_t fetch(engine_statement* s) {
  auto* node = static_cast<select_plan*>(s->run);
  auto* it = node != nullptr ? static_cast<SmxIterator*>(node->pass_through_iterator) : nullptr;
  if (it == nullptr) return -1;
  const int32_t rc = SMXFetch(it);
  if (rc == 2) return 100;
  if (rc != 0 && rc != 1) return -1;
  bool information = rc == 1;
  engine_descriptor* ird = s->ird_current;
  for (int32_t i = 1; ird != nullptr && i <= ird->count; ++i) {
    engine_descriptor_record& r = ird->records[i];
    Value* v = __extract_deferred(&r);
    if (v == nullptr) return -1;
    const int32_t got = read_column(it, i, r, v);
    if (got == 3) return -1;
    if (got == 1) information = true;
  }
  const int32_t delivered = copy_ird_to_ard(s);
  return delivered == 0 && information ? 1 : delivered;
}

void post_memory(engine_statement* s) {
  if (s == nullptr || s->errors == nullptr) return;
  SetReturnCode(s->errors, SQL_ERROR);
  PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY001", "%s", "Memory allocation error");
}

}  // namespace

extern "C" {

int32_t initialise_relational_exec(engine_statement* s, select_plan* node) {
  if (s == nullptr || node == nullptr) return -1;
  try {
    return prepare(s, node);
  } catch (...) {
    term_relational_exec(s, node);
    return -1;
  }
}

int32_t fetch_relational(engine_statement* s, int32_t, int32_t) {
  if (s == nullptr) return -1;
  try {
    return fetch(s);
  } catch (...) {
    post_memory(s);
    return -1;
  }
}

void term_relational_exec(engine_statement*, select_plan* node) {
  if (node == nullptr) return;
  if (node->pass_through_iterator != nullptr) {
    SMXCloseIterator(static_cast<SmxIterator*>(node->pass_through_iterator));
  }
  node->pass_through_iterator = nullptr;
  if (node->pass_through_memory != nullptr) tw_mem_release_handle(node->pass_through_memory);
  node->pass_through_memory = nullptr;
}

}  // extern "C"
