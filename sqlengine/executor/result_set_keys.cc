// Keyset support of result sets: the key area and the concurrency values of
// a row, spooling a row's keys, and re-reading a row from its tables by key,
// with a lock or an unlock when asked.
//
// Key Values of the query, as the table scan keeps them: a key column's
// current Value is column_values[table][column] (Value*** by FROM table,
// then column); the row id of table t is the Value row_ids[t] (Value** by
// FROM table), an integer, or, for a table named by its row key, a text
// over the table's 33-byte row-key buffer row_keys[t] (char** by FROM
// table).
#include <cstring>
#include <string>

#include "sqlengine/executor/result_set.h"
#include "sqlengine/executor/result_set_internal.h"
#include "sqlengine/executor/table_scan.h"
#include "sqlengine/multiplexer/smx.h"
#include "support/tw_numeric.h"
#include "support/tw_value.h"
#include "support/tw_value_flat.h"

namespace tw::executor::rs {

namespace {

// Bytes of the item of one key entry.
int32_t key_item_length(const plan_table* table, int32_t entry) {
  if (entry == TW_RS_KEY_ROW_ID) return TW_DM_HEADER_SIZE + 4;
  if (entry == TW_RS_KEY_ROW_KEY) return TW_DM_HEADER_SIZE + TW_RS_ROW_KEY_SIZE;
  // Any entry other than -1 and -2 is a column index from 0 up. The payload size comes from the
  // column's declared type and length, not from the row's value, so an item has the same size for
  // every row.
  const extended_type_info& type = table->columns[entry].type_info;
  return TW_DM_HEADER_SIZE + get_dm_length(type.type, type.length);
}

// A table without key columns counts as 0 entries. It then adds no items to the key area, and the
// loops over its key_columns never touch the null pointer.
int32_t table_key_count(const plan_table* table) {
  return table->key_columns != nullptr && table->info.pk_column_count > 0 ? table->info.pk_column_count : 0;
}

// Zero-filled array on the result set's pool. A count of 0 still takes one element, so NULL means
// only that memory ran out; a query whose tables have no keys does not end in HY001.
template <typename T>
T* alloc_array(rs_handle* rs, int32_t n) {
  auto* p = static_cast<T*>(tw_mem_alloc(rs->pool, sizeof(T) * static_cast<std::size_t>(n > 0 ? n : 1)));
  if (p != nullptr) std::memset(p, 0, sizeof(T) * static_cast<std::size_t>(n > 0 ? n : 1));
  return p;
}

// The slot of the query that holds a key item's current Value.
Value** key_slot(select_plan* plan, const rs_key_column& key) {
  // The row id and the row key share the one Value row_ids[t], so a table is named by one or the
  // other. The slot is returned rather than the Value, and it may itself hold null: callers check
  // both.
  if (key.column_index == TW_RS_KEY_ROW_ID || key.column_index == TW_RS_KEY_ROW_KEY) {
    return plan->row_ids != nullptr ? static_cast<Value**>(plan->row_ids) + key.table_index : nullptr;
  }
  auto* tables = static_cast<Value***>(plan->column_values);
  if (tables == nullptr || tables[key.table_index] == nullptr) return nullptr;
  return tables[key.table_index] + key.column_index;
}

Value* column_slot_value(select_plan* plan, int32_t table, int32_t column) {
  auto* tables = static_cast<Value***>(plan->column_values);
  return tables != nullptr && tables[table] != nullptr ? tables[table][column] : nullptr;
}

// The key qualifiers of table t over the key Values now in the query.
int32_t key_qualifiers(rs_handle* rs, select_plan* plan, int32_t t, RDIQualifier* out) {
  // Fills out with one equality per key entry of table t, in key-area order, and returns how many.
  // The caller sizes out with table_items, which applies the same table test. With key_columns
  // {0,-1}, {1,2}, {1,3} and t = 1 it writes two entries, for columns 2 and 3.
  int32_t n = 0;
  plan_table* table = plan->tables[t];
  for (int32_t k = 0; k < rs->key_item_count; ++k) {
    const rs_key_column& key = rs->key_columns[k];
    if (key.table_index != t) continue;
    RDIQualifier& q = out[n++];
    std::memset(&q, 0, sizeof q);
    // The entries -1 and -2 have no column description, and indexing columns with them would read
    // before the array. Such a key is told apart by column_id alone.
    q.column_info = key.column_index >= 0 ? &table->columns[key.column_index] : nullptr;
    q.column_id = key.column_index;
    q.operation = RDI_OP_EQUAL;
    Value** slot = key_slot(plan, key);
    // The qualifier points at the query's own Value and copies nothing. The key must therefore be
    // in place before the fetch that uses it and stay unchanged until that fetch returns.
    q.value = slot != nullptr ? *slot : nullptr;
  }
  return n;
}

// Counts the entries key_qualifiers will write for table t. The two tests must stay alike, or the
// arrays allocated from this count would overflow.
int32_t table_items(const rs_handle* rs, int32_t t) {
  int32_t n = 0;
  for (int32_t k = 0; k < rs->key_item_count; ++k) n += rs->key_columns[k].table_index == t ? 1 : 0;
  return n;
}

// Reads column c of the row the iterator holds into v, by v's type.
int32_t read_column(SmxIterator* it, const plan_table* table, int32_t c, Value* v) {
  SQLLEN length = 0;
  int32_t result = 0;
  // SMXGetData numbers columns from 1, the plan's arrays from 0.
  const int32_t column = c + 1;
  switch (v->type) {
    case TW_VALUE_INTEGER:
      result = SMXGetData(it, column, SQL_C_SLONG, &v->payload.integer, 4, &length);
      v->length = 4;
      break;
    case TW_VALUE_DOUBLE:
      result = SMXGetData(it, column, SQL_C_DOUBLE, &v->payload.dbl, 8, &length);
      break;
    case TW_VALUE_CHAR: {
      const extended_type_info& type = table->columns[c].type_info;
      // The declared length is preferred because v->length is overwritten below with the length of
      // each value read. Taken as the room, a 3-character value would leave only 3 characters for
      // the next row. The text buffer must hold room + 1 bytes, the last for the NUL.
      const int32_t room = type.length > 0 ? type.length : v->length;
      result = SMXGetData(it, column, SQL_C_CHAR, v->payload.text, room + 1, &length);
      // The length reported may be that of the whole value, so it is cut to what fitted: room 10
      // and a reported 14 give 10. A null reports a negative length and gives 0.
      v->length = length >= 0 ? static_cast<int32_t>(length < room ? length : room) : 0;
      v->data_length = 0;
      break;
    }
    case TW_VALUE_BINARY:
      // Here v->length is the size of the buffer and is left alone; the bytes actually read are
      // counted in data_length. Text does it the other way round.
      result = SMXGetData(it, column, SQL_C_BINARY, v->payload.bytes, v->length, &length);
      v->data_length = length >= 0 ? static_cast<int32_t>(length < v->length ? length : v->length) : 0;
      break;
    case TW_VALUE_DATE:
      result = SMXGetData(it, column, SQL_C_TYPE_DATE, &v->payload.date, sizeof v->payload.date, &length);
      break;
    case TW_VALUE_TIME:
      result = SMXGetData(it, column, SQL_C_TYPE_TIME, &v->payload.time, sizeof v->payload.time, &length);
      break;
    case TW_VALUE_TIMESTAMP:
      result = SMXGetData(it, column, SQL_C_TYPE_TIMESTAMP, &v->payload.timestamp, sizeof v->payload.timestamp,
                          &length);
      break;
    case TW_VALUE_NUMERIC: {
      char text[128] = {};
      result = SMXGetData(it, column, SQL_C_CHAR, text, sizeof text, &length);
      // The number travels as text and is converted to the Value's own precision and scale. A null
      // or failed read leaves text empty or unusable, so the payload is not touched then.
      if (length >= 0 && (result == 0 || result == 1)) string_to_numeric(text, &v->payload.numeric, v->precision, v->scale);
      v->length = 19;
      break;
    }
    case TW_VALUE_BIGINT:
      result = SMXGetData(it, column, SQL_C_SBIGINT, &v->payload.big, 8, &length);
      break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
      result = SMXGetData(it, column, SQL_C_INTERVAL_YEAR, &v->payload.interval, sizeof v->payload.interval, &length);
      break;
    case TW_VALUE_DAY_TIME_INTERVAL:
      result = SMXGetData(it, column, SQL_C_INTERVAL_DAY, &v->payload.interval, sizeof v->payload.interval, &length);
      break;
    default:
      // Long data are read again on demand through their long buffer.
      return 0;
  }
  // Result 3 is the failure and leaves the null indicator as it was. Otherwise the indicator is
  // assigned whole, so a value that is not null also loses a null-extension mark (0x200) left by
  // an earlier row. Result 1 is passed on as information.
  if (result == 3) return -1;
  v->null_indicator = length == -1 ? -1 : 0;
  return result == 1 ? 1 : 0;
}

// The row id (or row key) of the row just read again, into the Value the
// table's key names it by: an integer for -1; for -2 the row-key buffer,
// with the Value a text over it. Only the entries the table's keys use are
// read, so a row id never lands over a row key's text pointer.
void reread_row_id(SmxIterator* it, select_plan* plan, int32_t t, const plan_table* table) {
  Value* id = plan->row_ids != nullptr ? static_cast<Value**>(plan->row_ids)[t] : nullptr;
  if (id == nullptr || table->key_columns == nullptr) return;
  SQLLEN length = 0;
  for (int32_t k = 0; k < table_key_count(table); ++k) {
    if (table->key_columns[k] == TW_RS_KEY_ROW_ID) {
      if (SMXGetData(it, RDI_COLUMN_ROW_ID, SQL_C_SLONG, &id->payload.integer, 4, &length) == 0) {
        id->type = TW_VALUE_INTEGER;
        id->null_indicator = 0;
      }
    } else if (table->key_columns[k] == TW_RS_KEY_ROW_KEY) {
      char* buffer = plan->row_keys != nullptr ? static_cast<char**>(plan->row_keys)[t] : nullptr;
      if (buffer == nullptr) continue;
      // All 33 bytes are cleared first. When the driver gives only 4 bytes, the other 28 of the
      // fixed length 32 are then zeros and not the remains of the previous key.
      std::memset(buffer, 0, TW_RS_ROW_KEY_SIZE + 1);
      // A driver may give only the 4-byte row id here, or all 32 bytes.
      if (SMXGetData(it, RDI_COLUMN_ROW_KEY, SQL_C_CHAR, buffer, TW_RS_ROW_KEY_SIZE, &length) == 0) {
        id->type = TW_VALUE_CHAR;
        id->payload.text = buffer;
        id->length = TW_RS_ROW_KEY_SIZE;
        id->null_indicator = 0;
      }
    }
  }
}

}  // namespace

// length is both input and output: it comes in as the offset where the key area starts and goes
// out as the offset just past it. With 40 on entry, a first table keyed by row id and a second by
// row key, the items lie at 40 and 56 and length ends as 100.
bool layout_keys(rs_handle* rs, select_plan* plan, int32_t& length) {
  engine_statement* stmt = rs->stmt;
  int32_t items = 0;
  for (int32_t t = 0; t < plan->table_count; ++t) items += table_key_count(plan->tables[t]);
  rs->key_item_offsets = alloc_array<int32_t>(rs, items);
  rs->key_columns = alloc_array<rs_key_column>(rs, items);
  if (rs->key_item_offsets == nullptr || rs->key_columns == nullptr) {
    post_error(stmt, false, "HY001", "Memory allocation error");
    return false;
  }
  int32_t k = 0;
  for (int32_t t = 0; t < plan->table_count; ++t) {
    const plan_table* table = plan->tables[t];
    // k runs on across the tables while i restarts for each, so key_columns and key_item_offsets
    // stay parallel and in FROM order.
    for (int32_t i = 0; i < table_key_count(table); ++i, ++k) {
      rs->key_columns[k] = {t, table->key_columns[i]};
      rs->key_item_offsets[k] = length;
      length += key_item_length(table, table->key_columns[i]);
    }
  }
  rs->key_item_count = items;
  rs->key_column_count = items;
  if (stmt->concurrency == SQL_CONCUR_VALUES) {
    rs->concur_table_offsets = alloc_array<int32_t>(rs, plan->table_count);
    rs->concur_table_lengths = alloc_array<int32_t>(rs, plan->table_count);
    if (rs->concur_table_offsets == nullptr || rs->concur_table_lengths == nullptr) {
      post_error(stmt, false, "HY001", "Memory allocation error");
      return false;
    }
    int32_t sum = 0;
    for (int32_t t = 0; t < plan->table_count; ++t) {
      // These offsets count from the start of concur_values, not of the row buffer. Lengths of 8,
      // 0 and 4 give offsets 0, 8 and 8 and a sum of 12.
      rs->concur_table_offsets[t] = sum;
      rs->concur_table_lengths[t] = plan->tables[t]->info.concur_length;
      sum += plan->tables[t]->info.concur_length;
    }
    // Marks the end of the key area, but length is not raised by the sum: the concurrency values
    // have buffers of their own. With a sum of 0 no buffers are taken, and store_keys and
    // reread_row ask for no values.
    rs->concur_offset = length;
    rs->concur_length = sum;
    if (sum > 0) {
      rs->concur_values = alloc_array<unsigned char>(rs, sum);
      rs->concur_values_2 = alloc_array<unsigned char>(rs, sum);
      if (rs->concur_values == nullptr || rs->concur_values_2 == nullptr) {
        post_error(stmt, false, "HY001", "Memory allocation error");
        return false;
      }
    }
  }
  return true;
}

bool open_table_iterators(rs_handle* rs, select_plan* plan) {
  engine_statement* stmt = rs->stmt;
  rs->table_iterators = alloc_array<SmxIterator*>(rs, plan->table_count);
  if (rs->table_iterators == nullptr) {
    post_error(stmt, false, "HY001", "Memory allocation error");
    return false;
  }
  for (int32_t t = 0; t < plan->table_count; ++t) {
    SmxIterator* it = stmt->dbc != nullptr ? SMXOpenIterator(stmt, stmt->dbc->smx) : nullptr;
    if (it == nullptr) {
      post_general(stmt, "Error in SMXOpenIterator");
      return false;
    }
    rs->table_iterators[t] = it;
    // Raised after each successful open, so that after a failure halfway close_table_iterators
    // closes exactly the iterators that were opened.
    rs->table_iterator_count = t + 1;
    int32_t capability = 0;
    plan_table* table = plan->tables[t];
    // Decides how reread_row fills this table's columns: 0 reads them at once, anything else
    // defers them. A failed SMXGetInfo counts as 0.
    table->driver_info_4 = SMXGetInfo(it, &table->info, 4, &capability) == 0 ? capability : 0;
  }
  return true;
}

void close_table_iterators(rs_handle* rs) {
  for (int32_t t = 0; t < rs->table_iterator_count; ++t) {
    if (rs->table_iterators[t] != nullptr) SMXCloseIterator(rs->table_iterators[t]);
  }
  // With the count at 0 a second call closes nothing twice. The array itself stays on the pool.
  rs->table_iterator_count = 0;
}

int32_t store_key_items(rs_handle* rs, select_plan* plan) {
  engine_statement* stmt = rs->stmt;
  // Must come before the loop, which builds the row-id and row-key items from the Values in
  // row_ids.
  read_row_ids(plan);
  for (int32_t k = 0; k < rs->key_item_count; ++k) {
    const rs_key_column& key = rs->key_columns[k];
    Value** slot = key_slot(plan, key);
    Value* v = slot != nullptr ? *slot : nullptr;
    // A deferred Value says where its data can be read but does not hold them yet. An item made
    // from it would spool a wrong key, so the row fails instead.
    if (v != nullptr && v->deferred != 0) {
      post_general(stmt, "Data Read Error");
      return -1;
    }
    const plan_table* table = plan->tables[key.table_index];
    unsigned char* item = rs->row_buffer + rs->key_item_offsets[k];
    if (key.column_index == TW_RS_KEY_ROW_KEY && v != nullptr && v->null_indicator == 0) {
      // The row key is bytes that may hold NULs: copied whole, not as text.
      int32_t length = v->length < 0 ? 0 : (v->length > TW_RS_ROW_KEY_SIZE ? TW_RS_ROW_KEY_SIZE : v->length);
      // The item header is written by hand as three 32-bit words, low byte first: length, 0 and
      // the type. A length of 32 gives the bytes 32, 0, 0, 0, which load_keys puts together again
      // in the same order.
      const int32_t header[3] = {length, 0, TW_VALUE_CHAR};
      for (int32_t w = 0; w < 3; ++w) {
        for (int32_t b = 0; b < 4; ++b) item[w * 4 + b] = static_cast<unsigned char>(static_cast<uint32_t>(header[w]) >> (8 * b));
      }
      // A key shorter than 32 bytes is padded with zeros, so the item carries nothing over from
      // the row spooled before.
      std::memset(item + TW_DM_HEADER_SIZE, 0, TW_RS_ROW_KEY_SIZE);
      if (length > 0 && v->payload.text != nullptr) std::memcpy(item + TW_DM_HEADER_SIZE, v->payload.text, static_cast<std::size_t>(length));
      continue;
    }
    // Stands in for a key that has no Value, which is spooled as null. It is declared outside the
    // if because v still points at it when value_to_dm runs.
    Value null_value{};
    if (v == nullptr) {
      null_value.kind = 154;
      null_value.null_indicator = -1;
      v = &null_value;
    }
    value_to_dm(reinterpret_cast<dm_item*>(item), v, key_item_length(table, key.column_index) - TW_DM_HEADER_SIZE);
  }
  return 0;
}

int32_t store_keys(rs_handle* rs, select_plan* plan) {
  engine_statement* stmt = rs->stmt;
  // The key items go first because this step also brings the row ids up to date, and the
  // qualifiers built below point at those same Values.
  if (store_key_items(rs, plan) != 0) return -1;
  if (rs->concur_length <= 0) return 0;
  for (int32_t t = 0; t < plan->table_count; ++t) {
    const int32_t n = table_items(rs, t);
    auto* quals = static_cast<RDIQualifier*>(tw_mem_alloc(rs->pool, sizeof(RDIQualifier) * static_cast<std::size_t>(n > 0 ? n : 1)));
    if (quals == nullptr) {
      post_error(stmt, false, "HY001", "Memory allocation error");
      return -1;
    }
    // Each table gets an iterator of its own just for this read. The iterators in table_iterators
    // exist only in mode 2, and deferred Values may still be reading through them.
    SmxIterator* it = stmt->dbc != nullptr ? SMXOpenIterator(stmt, stmt->dbc->smx) : nullptr;
    if (it == nullptr) {
      tw_mem_free(rs->pool, quals);
      return -1;
    }
    key_qualifiers(rs, plan, t, quals);
    SMXFetchRow(it, &plan->tables[t]->info, n, quals, TW_RS_LOCK_NONE,
                rs->concur_values + rs->concur_table_offsets[t]);
    SMXCloseIterator(it);
    tw_mem_free(rs->pool, quals);
  }
  return 0;
}

// The reverse of store_key_items. It overwrites the query's current key Values in place, so
// whatever row they named before is no longer named by them.
void load_keys(rs_handle* rs, select_plan* plan) {
  for (int32_t k = 0; k < rs->key_item_count; ++k) {
    const rs_key_column& key = rs->key_columns[k];
    Value** slot = key_slot(plan, key);
    if (slot == nullptr || *slot == nullptr) continue;
    const unsigned char* item = rs->row_buffer + rs->key_item_offsets[k];
    Value* v = *slot;
    if (key.column_index == TW_RS_KEY_ROW_KEY) {
      // The row key's bytes fill its buffer exactly, without a NUL.
      int32_t length = static_cast<int32_t>(static_cast<uint32_t>(item[0]) | static_cast<uint32_t>(item[1]) << 8 |
                                            static_cast<uint32_t>(item[2]) << 16 | static_cast<uint32_t>(item[3]) << 24);
      // The length read back is held to 0..32, so the copy stays within the row-key buffer
      // whatever the item says.
      length = length < 0 ? 0 : (length > TW_RS_ROW_KEY_SIZE ? TW_RS_ROW_KEY_SIZE : length);
      if (v->payload.text != nullptr) std::memcpy(v->payload.text, item + TW_DM_HEADER_SIZE, static_cast<std::size_t>(length));
      v->length = length;
      v->null_indicator = 0;
      continue;
    }
    int32_t room = 0;
    if (key.column_index >= 0) {
      room = plan->tables[key.table_index]->columns[key.column_index].type_info.length;
      // Text needs one more byte for its NUL: a column declared with length 10 gets a room of 11.
      // For a row id the room stays 0.
      if (v->type == TW_VALUE_CHAR) room += 1;
    }
    dm_to_value(reinterpret_cast<const dm_item*>(item), v, room);
  }
}

RDIQualifier* key_restrictions(rs_handle* rs, select_plan* plan, int32_t t, int32_t& count) {
  // count is set even when NULL is returned. A table without keys gives a count of 0 and a pointer
  // that is not NULL. As the entries point at the query's Values, a later load_keys changes what
  // they compare with.
  count = table_items(rs, t);
  auto* quals = static_cast<RDIQualifier*>(
      tw_mem_alloc(rs->pool, sizeof(RDIQualifier) * static_cast<std::size_t>(count > 0 ? count : 1)));
  if (quals == nullptr) {
    post_error(rs->stmt, false, "HY001", "Memory allocation error");
    return nullptr;
  }
  key_qualifiers(rs, plan, t, quals);
  return quals;
}

int32_t reread_row(rs_handle* rs, select_plan* plan, bool& deleted) {
  engine_statement* stmt = rs->stmt;
  // The spooled keys go back into the query's key Values.
  load_keys(rs, plan);
  bool information = false;
  // Without open iterators the loop does not run, and only the key Values are set.
  for (int32_t t = 0; t < plan->table_count && t < rs->table_iterator_count; ++t) {
    plan_table* table = plan->tables[t];
    SmxIterator* it = rs->table_iterators[t];
    SMXResetIterator(it);
    const int32_t n = table_items(rs, t);
    auto* quals = static_cast<RDIQualifier*>(tw_mem_alloc(rs->pool, sizeof(RDIQualifier) * static_cast<std::size_t>(n > 0 ? n : 1)));
    if (quals == nullptr) {
      post_error(stmt, false, "HY001", "Memory allocation error");
      return -1;
    }
    key_qualifiers(rs, plan, t, quals);
    // During a SETPOS fetch no concurrency values are asked for, so those already in concur_values
    // stay as they are.
    void* concurrency = stmt->in_setpos_fetch == 0 && rs->concur_length > 0
                            ? rs->concur_values + rs->concur_table_offsets[t]
                            : nullptr;
    const int32_t result = SMXFetchRow(it, &table->info, n, quals, rs->lock_mode, concurrency);
    tw_mem_free(rs->pool, quals);
    if (result == RDI_REFUSED) {
      SetReturnCode(stmt->errors, SQL_ERROR);
      PostError(stmt->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "42000", "Syntax error or access violation \"%s\"",
                table->info.name);
      return -1;
    }
    if (result == RDI_ERROR) return -1;
    // A SETPOS fetch wants only the access to the row with the lock mode given. The column Values
    // stay untouched, and the handling of a missing row below does not apply.
    if (stmt->in_setpos_fetch != 0) continue;
    const int32_t columns = table->info.column_count;
    if (result == RDI_NO_DATA) {
      // The used columns of a vanished row become null and the loop goes on, so the other tables
      // of a join are still placed. The function can then return 0 or 1, and only deleted tells of
      // the loss. It is never cleared here: the caller sets it to false first.
      for (int32_t c = 0; c < columns; ++c) {
        Value* v = table->column_use != nullptr && table->column_use[c] != TW_COLUMN_UNUSED
                       ? column_slot_value(plan, t, c)
                       : nullptr;
        if (v != nullptr) v->null_indicator = -1;
      }
      deleted = true;
      continue;
    }
    if (result == RDI_SUCCESS_WITH_INFO) information = true;
    for (int32_t c = 0; c < columns; ++c) {
      if (table->column_use == nullptr || table->column_use[c] == TW_COLUMN_UNUSED) continue;
      Value* v = column_slot_value(plan, t, c);
      if (v == nullptr) continue;
      if (table->driver_info_4 == 0) {
        const int32_t r = read_column(it, table, c, v);
        if (r < 0) return -1;
        if (r == 1) information = true;
      } else {
        // Nothing is read now; the Value notes the iterator, the column number from 1 and the
        // table. The iterator has to stay on this row until the value is read, and the
        // SMXResetIterator of the next re-read ends that.
        v->deferred = 1;
        v->iterator = it;
        v->column_number = c + 1;
        v->table = table;
      }
    }
    // Done only after the fetch, since it overwrites the Value that the qualifiers used to find
    // the row.
    reread_row_id(it, plan, t, table);
  }
  return information ? 1 : 0;
}

}  // namespace tw::executor::rs
