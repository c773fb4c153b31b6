// Block fetch: when a statement may fetch in blocks, how it enters and
// leaves block-fetch mode, and SQLGetData's reading of the block buffers.
//
// Each result column is bound by the client to the ARD record's internal
// data buffer (block fetch size rows of L bytes) and to its internal
// indicator buffer (one SQLLEN cell a row, as both the octet length and the
// indicator). L is the C type's size, or for characters the column size and
// two bytes, so that the driver's NUL never meets the last character of a
// full column; NUMERIC and DECIMAL travel as text of precision + 2
// characters (sign and point) and the NUL.
#include "bridge/client/block_fetch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/client/bound_staging.h"
#include "bridge/client/fetch_conversion.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/common/vab_types.h"

namespace {

constexpr int kNameBytes = 50;

// One result column as block fetch binds it.
struct BlockColumn {
  SQLSMALLINT c_type = 0;
  int32_t row_bytes = 0;  // L
};

SQLRETURN no_memory(vab_stmt* stmt, vabc_dbc* dbc, int32_t native) {
  vabc_post(&stmt->errors, dbc, native, nullptr, "HY001", "Memory allocation error");
  return SQL_ERROR;
}

// The C type and row length a described column is bound with; false for a
// column block fetch does not carry (its value is not known to fit a row).
bool block_column(SQLSMALLINT sql_type, SQLSMALLINT default_c_type, int32_t size, BlockColumn* out) {
  SQLSMALLINT c_type = default_c_type;
  int64_t bytes = 0;
  if (sql_type == SQL_NUMERIC || sql_type == SQL_DECIMAL) {
    c_type = SQL_C_CHAR;
    bytes = static_cast<int64_t>(size) + 3;
  } else if (c_type == SQL_C_CHAR) {
    bytes = static_cast<int64_t>(get_type_len(c_type, size, VAB_TYPE_LEN_USE_OCTETS)) + 1;
  } else {
    bytes = get_type_len(c_type, size, VAB_TYPE_LEN_USE_OCTETS);
  }
  if (map_ctype2valuetype(c_type) == TW_VALUE_NO_TYPE) return false;
  // A character or binary column of unknown size has no row length.
  if ((c_type == SQL_C_CHAR || c_type == SQL_C_BINARY) && size < 1) return false;
  if (bytes < 1 || bytes > kMaxBlockRowBytes) return false;
  out->c_type = c_type;
  out->row_bytes = static_cast<int32_t>(bytes);
  return true;
}

// Reads the description of the n result columns into the IRD and the
// bindings block fetch would make; SQL_ERROR (with a diagnostic where one
// is due) when the result set is not block-fetched.
SQLRETURN describe_for_blocks(vabc_dbc* dbc, vab_stmt* stmt, vabc_desc* ird, int16_t n,
                              std::vector<BlockColumn>* columns) {
  std::vector<char> names;
  std::vector<int16_t> shorts;
  std::vector<int32_t> sizes;
  try {
    names.assign(static_cast<size_t>(kNameBytes) * static_cast<size_t>(n), 0);
    shorts.assign(3 * static_cast<size_t>(n), 0);
    sizes.assign(static_cast<size_t>(n), 0);
    columns->assign(static_cast<size_t>(n) + 1, BlockColumn{});
  } catch (const std::bad_alloc&) {
    return no_memory(stmt, dbc, 204);
  }
  int16_t* types = shorts.data();
  int16_t* digits = types + n;
  int16_t* nullable = digits + n;
  int32_t names_cap = static_cast<int32_t>(names.size());
  int32_t types_cap = 2 * n, sizes_cap = 4 * n, digits_cap = 2 * n, nullable_cap = 2 * n;
  const int rc = describe_col_all(dbc->rpc_link, stmt->remote_stmt, static_cast<uint16_t>(n), &names_cap,
                                  names.data(), &types_cap, types, &sizes_cap, sizes.data(), &digits_cap, digits,
                                  &nullable_cap, nullable);
  if (!SQL_SUCCEEDED(rc) || types_cap != 2 * n || sizes_cap != 4 * n) {
    vabc_post(&stmt->errors, dbc, 6, nullptr, "HY000", "General error: Server's describe_col_all RPC failed");
    return SQL_ERROR;
  }
  names.back() = '\0';
  const char* name = names.data();
  const char* names_end = names.data() + names.size();
  int32_t unexpected = 0;
  bool carried = true;
  int64_t row = 0;
  for (int16_t i = 1; i <= n; ++i) {
    vabc_desc_rec& r = ird->records[i];
    SQLSMALLINT type = types[i - 1];
    if ((dbc->option_bits & VABC_OPT_DISGUISEWIDE) != 0) {
      const SQLSMALLINT narrow = type == SQL_WLONGVARCHAR ? SQL_LONGVARCHAR
                                 : type == SQL_WVARCHAR   ? SQL_VARCHAR
                                 : type == SQL_WCHAR      ? SQL_CHAR
                                                          : type;
      if (narrow != type) VABC_TRACE(VABLOG_FETCH, "\tcolumn %d: type %d described as %d\n", i, type, narrow);
      type = narrow;
    }
    r.concise_type = type;
    SQLUSMALLINT c_type = 0;
    if (sqltype2ctype(type, &c_type) != 0) {
      unexpected = type;
    } else {
      r.default_c_type = static_cast<int16_t>(c_type);
    }
    r.scale = digits[i - 1];
    r.nullable = nullable[i - 1];
    r.octet_length = sizes[i - 1];
    r.precision = static_cast<int16_t>(sizes[i - 1]);
    VABC_TRACE(VABLOG_FETCH, "\tcolumn %d %s: C type %d, size %ld\n", i, name, static_cast<int>(c_type),
               static_cast<long>(sizes[i - 1]));
    if (name < names_end) name += std::strlen(name) + 1;
    if (name >= names_end) name = names_end - 1;
    // A long column is read row by row.
    if (type == SQL_LONGVARBINARY || type == SQL_LONGVARCHAR) return SQL_ERROR;
    if (unexpected == 0 && carried) {
      carried = block_column(type, static_cast<SQLSMALLINT>(c_type), sizes[i - 1], &(*columns)[i]);
      row += carried ? (*columns)[i].row_bytes : 0;
    }
  }
  if (unexpected != 0) {
    vabc_post(&stmt->errors, dbc, 8, nullptr, "HY000",
              "General error: Unexpected sql type %d in IRD ConciseType (start_block_fetch_mode)", unexpected);
    return SQL_ERROR;
  }
  if (!carried || row > kMaxBlockRowBytes) {
    VABC_TRACE(VABLOG_EXIT | VABLOG_INTERNAL, "\t-^start_block_fetch_mode()=SQL_ERROR (rows not carried)\n");
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

SQLRETURN set_rows(vab_stmt* stmt, int32_t kind, SQLULEN rows) {
  const SQLINTEGER attribute = kind == 2 ? SQL_ROWSET_SIZE : SQL_ATTR_ROW_ARRAY_SIZE;
  return vab_SQLSetStmtAttr(stmt, attribute, reinterpret_cast<SQLPOINTER>(rows), 0);
}

// Unbinds the block buffers and puts both sizes back to 1.
SQLRETURN unbind_blocks(vab_stmt* stmt) {
  auto* ard = static_cast<vabc_desc*>(stmt->ard);
  for (int16_t c = ard->count; c >= 1; --c) {
    if (c >= ard->allocated_records) continue;
    const vabc_desc_rec& r = ard->records[c];
    if (r.data_ptr == nullptr && r.octet_length_ptr == nullptr && r.indicator_ptr == nullptr) continue;
    const SQLRETURN rc = vab_SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c), 0, nullptr, 0, nullptr, 1);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  if (ard->array_size != 1) {
    const SQLRETURN rc = set_rows(stmt, 1, 1);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  if (ard->rowset_size != 1) {
    const SQLRETURN rc = set_rows(stmt, 2, 1);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  return SQL_SUCCESS;
}

// UTF-16 code units of a narrow text read as UTF-8; a byte that starts no
// valid sequence stands for itself.
std::u16string widened(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1f : n == 3 ? b & 0x0f : b & 0x07;
    bool valid = n > 0 && i + n <= text.size();
    for (size_t k = 1; valid && k < n; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      valid = (t >> 6) == 2;
      c = (c << 6) | (t & 0x3f);
    }
    if (!valid || c > 0x10ffff) {
      out.push_back(b);
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

// SQL_C_WCHAR from the block: the value's text, as SQLGetData would give it
// as SQL_C_CHAR, widened to SQLWCHAR and delivered in pieces of whole code
// units (a surrogate pair is never split) with a two-byte NUL. A value the
// driver cut in the block has no known wide length: SQL_NO_TOTAL and 01004.
SQLRETURN wide_from_block(vab_stmt* stmt, vabc_dbc* dbc, SQLUSMALLINT column, const Value& value, bool cut_in_block,
                          SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator, int32_t* offset) {
  if (value.null_indicator != 0) {
    if (indicator == nullptr) {
      set_return_code(&stmt->errors, SQL_ERROR);
      vabc_post(&stmt->errors, dbc, 0, nullptr, "22002", "Indicator variable required but not supplied");
      return SQL_ERROR;
    }
    *indicator = value.null_indicator;
    return SQL_SUCCESS;
  }
  const size_t room = value.type == TW_VALUE_BINARY ? 2 * static_cast<size_t>(std::max(value.length, 0)) + 1
                      : value.type == TW_VALUE_CHAR ? static_cast<size_t>(std::max(value.length, 0)) + 1
                                                    : 512;
  std::vector<char> narrow(room, 0);
  Value whole = value;
  SQLLEN narrow_length = 0;
  const SQLRETURN got = extract_data(stmt, column, SQL_C_CHAR, 0, narrow.data(), static_cast<SQLLEN>(room),
                                     &narrow_length, &narrow_length, 1, &whole);
  if (!SQL_SUCCEEDED(got) && got != SQL_NO_DATA) return got;
  const std::u16string units = widened(std::string_view(narrow.data(), ::strnlen(narrow.data(), room)));
  const size_t from = static_cast<size_t>(std::max(*offset, 0));
  if (from > 0 && from >= units.size()) return SQL_NO_DATA;
  const size_t rest = units.size() - from;
  const size_t slots = buffer_length > 0 ? static_cast<size_t>(buffer_length) / sizeof(char16_t) : 0;
  const bool cut = rest >= slots;
  size_t fits = cut ? (slots > 0 ? slots - 1 : 0) : rest;
  if (cut && fits > 0 && units[from + fits - 1] >= 0xd800 && units[from + fits - 1] < 0xdc00) --fits;
  if (target != nullptr && slots > 0) {
    auto* out = static_cast<char*>(target);
    if (fits > 0) std::memcpy(out, units.data() + from, fits * sizeof(char16_t));
    std::memset(out + fits * sizeof(char16_t), 0, sizeof(char16_t));
    *offset = static_cast<int32_t>(from + fits);
  }
  if (indicator != nullptr) *indicator = cut_in_block ? SQL_NO_TOTAL : static_cast<SQLLEN>(rest * sizeof(char16_t));
  if (!cut && !cut_in_block) return SQL_SUCCESS;
  set_return_code(&stmt->errors, SQL_SUCCESS_WITH_INFO);
  vabc_post(&stmt->errors, dbc, 0, nullptr, "01004", "String data, right truncated");
  return SQL_SUCCESS_WITH_INFO;
}

// How SQLGetData delivers a column of the block: text of character or
// binary data in pieces, every other conversion whole at once, and bytes
// (SQL_C_BINARY and the binary SQL type codes) from the value's start at
// every call.
enum class DeliveryKind { pieces, whole, bytes };

bool character_or_binary_sql_type(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      return true;
    default:
      return false;
  }
}

// SQL_C_DEFAULT converts as the C type the block holds the column in.
DeliveryKind delivery_kind(SQLSMALLINT c_type, SQLSMALLINT held_type, SQLSMALLINT sql_type) {
  const SQLSMALLINT as = c_type == SQL_C_DEFAULT ? held_type : c_type;
  switch (as) {
    case SQL_C_BINARY: case SQL_LONGVARCHAR: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      return DeliveryKind::bytes;
    case SQL_C_CHAR: case SQL_VARCHAR: case SQL_C_WCHAR:
      return character_or_binary_sql_type(sql_type) ? DeliveryKind::pieces : DeliveryKind::whole;
    default:
      return DeliveryKind::whole;
  }
}

// Whether a call handed the value over: a target, and for text room for
// one character besides the NUL (a 1-byte buffer takes an empty text
// whole). A call that did not leaves the value for the next one.
bool gave_value(SQLSMALLINT c_type, SQLSMALLINT held_type, SQLPOINTER target, SQLLEN buffer_length, SQLRETURN rc) {
  if (target == nullptr) return false;
  const SQLSMALLINT as = c_type == SQL_C_DEFAULT ? held_type : c_type;
  const SQLLEN unit = as == SQL_C_WCHAR ? static_cast<SQLLEN>(sizeof(char16_t)) : 1;
  if (as != SQL_C_CHAR && as != SQL_VARCHAR && as != SQL_C_WCHAR) return true;
  return buffer_length >= 2 * unit || (buffer_length >= unit && rc == SQL_SUCCESS);
}

// The column's place after a call that started at kept and left the
// converter at offset: a refusal leaves it, a NULL or a value delivered
// whole leaves nothing (-1), a cut piece of text goes on from where it
// ended, bytes start afresh at every call.
int32_t next_offset(DeliveryKind kind, SQLRETURN rc, bool null, bool gave, int32_t kept, int32_t offset) {
  if (!SQL_SUCCEEDED(rc)) return kept;
  if (null) return -1;
  if (kind == DeliveryKind::bytes || !gave) return kept;
  if (kind == DeliveryKind::pieces && rc == SQL_SUCCESS_WITH_INFO) return offset;
  return -1;
}

}  // namespace

SQLRETURN block_fetch_possible(vabc_dbc* dbc, vab_stmt* stmt, int32_t kind, uint32_t* answer) {
  VABC_TRACE(VABLOG_ENTRY | VABLOG_INTERNAL, "\t^block_fetch_possible(%p,%p,%d)\n", static_cast<void*>(dbc),
             static_cast<void*>(stmt), kind);
  if (answer == nullptr) return SQL_ERROR;
  *answer = 0;
  if (kind == 3) return SQL_SUCCESS;
  RPCHandle* link = dbc->rpc_link;
  int32_t access = 0, cursor = 0;
  uint32_t offset = 0;
  int rc = sql_get_connect_attr_integer(link, dbc->remote_dbc, SQL_ATTR_ACCESS_MODE, &access);
  if (SQL_SUCCEEDED(rc)) rc = sql_get_stmt_attr_integer(link, stmt->remote_stmt, SQL_ATTR_CURSOR_TYPE, &cursor);
  // The server answers a pointer attribute with a token, 0 for none.
  if (SQL_SUCCEEDED(rc)) rc = sql_get_stmt_attr_handle(link, stmt->remote_stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset);
  if (!SQL_SUCCEEDED(rc)) {
    vabc_exchange_failed(&stmt->errors, dbc, rc);
    return static_cast<SQLRETURN>(rc);
  }
  vabc_desc* ard = vabc_stmt_desc(stmt, &vab_stmt::ard);
  if (ard == nullptr) return SQL_ERROR;
  SQLULEN size = 0;
  if (kind == 1) {
    size = ard->array_size;
  } else if (kind == 2) {
    size = ard->rowset_size;
  } else {
    return SQL_SUCCESS;
  }
  char driver[256] = {};
  int32_t capacity = sizeof driver;
  int16_t length = 0;
  if (!SQL_SUCCEEDED(sql_get_info_string(link, dbc->remote_dbc, SQL_DRIVER_NAME, &capacity, driver,
                                         static_cast<int16_t>(sizeof driver), &length))) {
    driver[0] = '\0';
  }
  driver[sizeof driver - 1] = '\0';
  VABC_TRACE(VABLOG_DETAIL, "\taccess mode %d, cursor type %d, bind offset %u, size %lu, bound columns %d\n", access,
             cursor, offset, static_cast<unsigned long>(size), ard->count);
  const bool odbc2_sqlsrv = dbc->environment != nullptr && dbc->environment->odbc_version != SQL_OV_ODBC3 &&
                            std::strcmp(driver, "SQLSRV32.DLL") == 0;
  // A bound bookmark column would receive a block of bookmarks into one.
  const bool bookmark = ard->records != nullptr && ard->allocated_records > 0 &&
                        (ard->records[0].data_ptr != nullptr || ard->records[0].indicator_ptr != nullptr);
  // The block buffers are column-wise and start at their own addresses: a
  // row-wise binding or a bind offset of the application would move the
  // block's values past them.
  const bool own_layout = ard->bind_type == SQL_BIND_BY_COLUMN && ard->bind_offset_ptr == nullptr;
  *answer = cursor == SQL_CURSOR_FORWARD_ONLY && size == 1 && ard->count < 1 && !bookmark && !odbc2_sqlsrv &&
                    own_layout && (offset == 0 || kind == 2)
                ? 1
                : 0;
  VABC_TRACE(VABLOG_EXIT | VABLOG_INTERNAL, "\t-^block_fetch_possible()=SQL_SUCCESS (%u)\n", *answer);
  return SQL_SUCCESS;
}

SQLRETURN start_block_fetch_mode(vabc_dbc* dbc, vab_stmt* stmt, int32_t kind) {
  VABC_TRACE(VABLOG_ENTRY | VABLOG_INTERNAL, "\t^start_block_fetch_mode(%p,%p,%d)\n", static_cast<void*>(dbc),
             static_cast<void*>(stmt), kind);
  if (kind != 1 && kind != 2) return SQL_ERROR;
  int16_t n = 0;
  int rc = sql_num_result_cols(dbc->rpc_link, stmt->remote_stmt, &n);
  if (!SQL_SUCCEEDED(rc)) {
    vabc_exchange_failed(&stmt->errors, dbc, rc);
    return static_cast<SQLRETURN>(rc);
  }
  // Without columns there is nothing to hold in blocks.
  if (n < 1) return SQL_ERROR;
  vabc_desc* ard = vabc_stmt_desc(stmt, &vab_stmt::ard);
  vabc_desc* ird = ard != nullptr ? vabc_stmt_desc(stmt, &vab_stmt::ird) : nullptr;
  if (ird == nullptr) return SQL_ERROR;
  if (vabc_expand_desc_recs(ard, n) == nullptr || vabc_expand_desc_recs(ird, n) == nullptr) {
    return no_memory(stmt, dbc, 0);
  }
  std::vector<BlockColumn> columns;
  SQLRETURN got = describe_for_blocks(dbc, stmt, ird, n, &columns);
  if (got != SQL_SUCCESS) return got;
  const int32_t size = std::clamp(stmt->block_fetch_size, 1, kMaxBlockRows);
  got = set_rows(stmt, kind, static_cast<SQLULEN>(size));
  if (!SQL_SUCCEEDED(got)) return got;
  // From here a failure undoes the start, so that the next ordinary fetch
  // asks for one row into no block buffer.
  const auto undo = [&](SQLRETURN failed) {
    unbind_blocks(stmt);
    VABC_TRACE(VABLOG_EXIT | VABLOG_INTERNAL, "\t-^start_block_fetch_mode()=%d\n", failed);
    return failed;
  };
  if (ird->rows_processed_ptr == nullptr) {
    rc = sql_set_stmt_attr_integer(dbc->rpc_link, stmt->remote_stmt, SQL_ATTR_ROWS_FETCHED_PTR, 1, 0);
    if (!SQL_SUCCEEDED(rc)) return undo(static_cast<SQLRETURN>(rc));
  }
  if (kind == 2) {
    rc = sql_set_stmt_attr_integer(dbc->rpc_link, stmt->remote_stmt, SQL_ATTR_ROW_STATUS_PTR, 1, 0);
    if (!SQL_SUCCEEDED(rc)) return undo(static_cast<SQLRETURN>(rc));
  }
  if (stmt->block_row_status == nullptr) {
    stmt->block_row_status = static_cast<int16_t*>(std::calloc(kMaxBlockRows, sizeof(int16_t)));
    if (stmt->block_row_status == nullptr) return undo(SQL_ERROR);
  }
  for (int16_t i = 1; i <= n; ++i) {
    vabc_desc_rec& a = ard->records[i];
    const BlockColumn& c = columns[static_cast<size_t>(i)];
    if (!vabc_staging::grow(&a.data_buffer, &a.data_capacity, static_cast<size_t>(size) * c.row_bytes)) {
      a.data_capacity = 0;
      no_memory(stmt, dbc, 0);
      return undo(SQL_ERROR);
    }
    if (!vabc_staging::grow(&a.indicators_buffer, &a.indicators_capacity,
                            static_cast<size_t>(size) * sizeof(SQLLEN))) {
      a.indicators_capacity = 0;
      no_memory(stmt, dbc, 0);
      return undo(SQL_ERROR);
    }
    got = vab_SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i), c.c_type, a.data_buffer, c.row_bytes,
                         static_cast<SQLLEN*>(a.indicators_buffer), 1);
    if (!SQL_SUCCEEDED(got)) return undo(got);
  }
  stmt->block_cursor = 0;
  stmt->rows_in_block = 0;
  stmt->flags |= VAB_STMT_BLOCK_MODE;
  VABC_TRACE(VABLOG_EXIT | VABLOG_INTERNAL, "\t-^start_block_fetch_mode()=SQL_SUCCESS (%d rows a block)\n", size);
  return SQL_SUCCESS;
}

SQLRETURN stop_block_fetch_mode(vab_stmt* stmt) {
  if ((stmt->flags & VAB_STMT_BLOCK_MODE) == 0) return SQL_SUCCESS;
  VABC_TRACE(VABLOG_ENTRY | VABLOG_INTERNAL, "\t^stop_block_fetch_mode(%p)\n", static_cast<void*>(stmt));
  if (vabc_chk_handle(VABC_LIST_DESC, stmt->ard) != 0) return SQL_ERROR;
  const SQLRETURN rc = unbind_blocks(stmt);
  if (!SQL_SUCCEEDED(rc)) return rc;
  stmt->block_cursor = 0;
  stmt->rows_in_block = 0;
  stmt->flags &= ~VAB_STMT_BLOCK_MODE;
  VABC_TRACE(VABLOG_EXIT | VABLOG_INTERNAL, "\t-^stop_block_fetch_mode()=SQL_SUCCESS\n");
  return SQL_SUCCESS;
}

void serve_block_row(vab_stmt* stmt, SQLUSMALLINT* statuses) {
  auto* ird = static_cast<vabc_desc*>(stmt->ird);
  ird->block_piece_column = 0;
  ird->block_piece_offset = 0;
  if (statuses != nullptr && stmt->block_row_status != nullptr && stmt->block_cursor >= 0 &&
      stmt->block_cursor < kMaxBlockRows) {
    statuses[0] = static_cast<SQLUSMALLINT>(stmt->block_row_status[stmt->block_cursor]);
  }
}

SQLRETURN block_get_data(vab_stmt* stmt, vabc_dbc* dbc, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                         SQLLEN buffer_length, SQLLEN* indicator) {
  VABC_TRACE(VABLOG_DETAIL, "\tBlock Fetch mode\n");
  auto* ard = static_cast<vabc_desc*>(stmt->ard);
  auto* ird = static_cast<vabc_desc*>(stmt->ird);
  if (column < 1 || column > ard->count || column >= ard->allocated_records || column >= ird->allocated_records) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "07009", "Invalid descriptor index");
    return SQL_ERROR;
  }
  const vabc_desc_rec& a = ard->records[column];
  const vabc_desc_rec& d = ird->records[column];
  if (a.indicators_buffer == nullptr || a.data_buffer == nullptr) {
    log_msg("\tardrec->indbuf=NULL !!!\n");
    vabc_post(&stmt->errors, dbc, VABC_NATIVE_HANDLE_LIST, nullptr, "HY000",
              "General error: invalid ardrec->indbuf (GetData)");
    return SQL_ERROR;
  }
  // A closed cursor or an ended block has no current row to read.
  const int32_t row = stmt->block_cursor;
  if (row < 0 || row >= stmt->rows_in_block || row >= stmt->block_fetch_size) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "24000", "Invalid cursor state");
    return SQL_ERROR;
  }
  SQLLEN cell = 0;
  std::memcpy(&cell, static_cast<const char*>(a.indicators_buffer) + static_cast<size_t>(row) * sizeof(SQLLEN),
              sizeof cell);
  const SQLSMALLINT held_type = a.concise_type;
  // What a row buffer holds: characters up to its NUL, bytes its length.
  const SQLLEN room = held_type == SQL_C_CHAR ? a.octet_length - 1 : a.octet_length;
  VABC_TRACE(VABLOG_FETCH, "\tCursor=%ld CConciseType=%d\n", static_cast<long>(row), d.default_c_type);
  VABC_TRACE(VABLOG_FETCH, "\toctet_length=%ld string_length/indicator=%ld\n", static_cast<long>(a.octet_length),
             static_cast<long>(cell));
  const DeliveryKind kind = delivery_kind(c_type, held_type, d.concise_type);
  // The same column of the same row goes on where its last piece ended.
  const int32_t kept = ird->block_piece_column == static_cast<int16_t>(column) ? ird->block_piece_offset : 0;
  // A NULL, or a value delivered whole, has nothing left (nor has a
  // one-piece conversion after a piece of text), and the call writes
  // nothing; bytes start from the value's beginning at every call.
  const bool null = cell < 0;
  if ((kept < 0 && (kind != DeliveryKind::bytes || null)) || (kept > 0 && kind == DeliveryKind::whole)) {
    VABC_TRACE(VABLOG_EXIT, "-SQLGetData()=SQL_NO_DATA (column delivered)\n");
    return SQL_NO_DATA;
  }
  Value value;
  set_value(&value, held_type, room, cell, d.precision, d.scale, d.precision, d.scale, cell < 0 ? cell : 0,
            static_cast<const char*>(a.data_buffer) + static_cast<size_t>(a.octet_length) * static_cast<size_t>(row));
  value.piece_offset = std::max(kept, 0);
  const int32_t delivered = value.piece_offset;
  SQLRETURN rc = SQL_SUCCESS;
  int32_t offset = delivered;
  if (c_type == SQL_C_WCHAR) {
    // What the block holds is narrow: a wide target gets it widened.
    const bool cut_in_block = (held_type == SQL_C_CHAR || held_type == SQL_C_BINARY) && cell > room;
    rc = wide_from_block(stmt, dbc, column, value, cut_in_block, target, buffer_length, indicator, &offset);
  } else {
    rc = extract_data(stmt, column, c_type, 0, target, buffer_length, indicator, indicator, 0, &value);
    offset = value.piece_offset;
  }
  ird->block_piece_column = static_cast<int16_t>(column);
  ird->block_piece_offset =
      next_offset(kind, rc, null, gave_value(c_type, held_type, target, buffer_length, rc), kept, offset);
  if (c_type == SQL_C_WCHAR) {
    VABC_TRACE(VABLOG_EXIT, "-SQLGetData()=%d (after extract_data)\n", rc);
    return rc;
  }
  // A value longer than its row buffer (SQLite keeps any length in a
  // VARCHAR(n)) was cut by the driver, which reported its true length: the
  // application learns both, never a silently shorter value.
  const bool same_class = (c_type == SQL_C_CHAR && held_type == SQL_C_CHAR) ||
                          (c_type == SQL_C_BINARY && held_type == SQL_C_BINARY);
  if (same_class && cell > room && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)) {
    const SQLLEN from = c_type == SQL_C_CHAR ? delivered : 0;
    if (indicator != nullptr) *indicator = cell - from;
    if (rc == SQL_SUCCESS) {
      set_return_code(&stmt->errors, SQL_SUCCESS_WITH_INFO);
      vabc_post(&stmt->errors, dbc, 0, nullptr, "01004", "String data, right truncated");
      rc = SQL_SUCCESS_WITH_INFO;
    }
  }
  if (SQL_SUCCEEDED(rc) && c_type == SQL_C_CHAR && (vablog & VABLOG_PACKED) != 0 && target != nullptr &&
      buffer_length > 0) {
    log_msg("\t%.50s\n", static_cast<const char*>(target));
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLGetData()=%d (after extract_data)\n", rc);
  return rc;
}
