// The bound columns between the server and the application: the column
// types of a new result set, the whole rowset of every bound column in one
// vector after a fetch, the row statuses and processed-row counters, and the
// columns sent back one by one before a positioned update.
//
// Every value of a fetch lands in the record's internal buffers first (the
// column-wise image the server sends, lengths as 32-bit values) and reaches
// the application's buffers only when the whole call succeeded: column-wise
// one value after the other, row-wise BIND_TYPE bytes apart, with the bind
// offset; lengths and indicators are widened into SQLLEN cells.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bridge/client/block_fetch.h"
#include "bridge/client/bound_staging.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/common/vab_pack.h"

using namespace vabc_staging;

// A BIGINT travels as the 8 little-endian bytes of each row.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire's BIGINT bytes are the host's");

namespace {

bool bound(const vabc_desc_rec& r) {
  return r.data_ptr != nullptr || r.octet_length_ptr != nullptr || r.indicator_ptr != nullptr;
}

// The bytes of one row the application's buffer takes: the type's size, or
// OCTET_LENGTH for character and binary data; never more than a row of the
// image holds.
size_t row_copy_bytes(SQLSMALLINT type, SQLLEN octet_length, size_t per_row) {
  const int32_t fixed = get_type_len(type, static_cast<int32_t>(octet_length), 0);
  const size_t bytes = fixed > 0 ? static_cast<size_t>(fixed) : static_cast<size_t>(octet_length > 0 ? octet_length : 0);
  return std::min(bytes, per_row);
}

// One bound column of a fetch: where its image is staged and which
// elements carry it.
struct Column {
  int c = 0;
  SQLSMALLINT type = 0;
  size_t per_row = 0;
  size_t bytes = 0;         // rows x per_row
  Bound b;
  char* image = nullptr;    // NULL: no data buffer
  int32_t pack = -1;        // its packbuf entry
  size_t data_element = 0;  // the first data element
  int32_t* lengths = nullptr;
  int32_t* indicators = nullptr;
  bool merged = false;      // the indicators go into the lengths' cells
};

// A shared cell takes the indicator where it tells NULL, else the length.
void merge_indicators(Column* col, size_t rows) {
  for (size_t i = 0; i < rows; ++i) {
    if (col->indicators[i] == SQL_NULL_DATA) col->lengths[i] = SQL_NULL_DATA;
  }
  col->indicators = nullptr;
}

struct Vector {
  std::vector<RPCWVElement> elements;
  void add(void* base, size_t length, int16_t type) {
    elements.push_back(RPCWVElement{base, static_cast<int32_t>(length), type});
  }
};

// The data elements of a column by its effective C type; packed types get
// their packbuf entry. SQL_ERROR after the diagnostic.
SQLRETURN add_column_data(vab_stmt* stmt, Vector* v, Packs* packs, Column* col, size_t rows) {
  static const char caller[] = "fetch_bound_columns";
  const SQLSMALLINT type = col->type;
  char* image = col->image;
  const size_t size = col->bytes;
  col->data_element = v->elements.size();
  auto packed = [&](size_t s0, size_t s1, size_t s2, int32_t native, const char* name) {
    col->pack = packs->add(stmt, col->c, s0, s1, s2, caller, native, name);
    return col->pack >= 0;
  };
  switch (type) {
    case SQL_C_CHAR: case SQL_C_BINARY: case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_STINYINT:
    case SQL_C_UTINYINT: case SQL_C_SBIGINT: case SQL_C_UBIGINT:
      v->add(image, size, RPC_WV_MEM);
      return SQL_SUCCESS;
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG:
      v->add(image, size, rows < 2 ? RPC_WV_INT32 : RPC_WV_INT32_ARRAY);
      return SQL_SUCCESS;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
      v->add(image, size, rows < 2 ? RPC_WV_INT16 : RPC_WV_INT16_ARRAY);
      return SQL_SUCCESS;
    case SQL_C_FLOAT:
      v->add(image, size, RPC_WV_FLOATS);
      return SQL_SUCCESS;
    case SQL_C_DOUBLE:
      v->add(image, size, RPC_WV_DOUBLES);
      return SQL_SUCCESS;
    case SQL_C_NUMERIC:
      if (!packed(rows * VAB_PACK_NUMERIC, 0, 0, 212, "NUMERIC")) return SQL_ERROR;
      v->add((*packs)[col->pack].arrays[0], rows * VAB_PACK_NUMERIC, RPC_WV_MEM);
      return SQL_SUCCESS;
    case SQL_C_DATE: case SQL_C_TYPE_DATE:
      if (!packed(rows * VAB_PACK_YEAR, rows * VAB_PACK_MONTH_DAY, 0, 207, "DATE")) return SQL_ERROR;
      v->add((*packs)[col->pack].arrays[0], rows * VAB_PACK_YEAR, RPC_WV_INT16_ARRAY);
      v->add((*packs)[col->pack].arrays[1], rows * VAB_PACK_MONTH_DAY, RPC_WV_INT16_ARRAY);
      return SQL_SUCCESS;
    case SQL_C_TIME: case SQL_C_TYPE_TIME:
      if (!packed(rows * VAB_PACK_TIME, 0, 0, 208, "TIME")) return SQL_ERROR;
      v->add((*packs)[col->pack].arrays[0], rows * VAB_PACK_TIME, RPC_WV_INT16_ARRAY);
      return SQL_SUCCESS;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
      if (!packed(rows * VAB_PACK_YEAR, rows * VAB_PACK_TS_PARTS, rows * VAB_PACK_TS_FRACTION, 209, "TIMESTAMP")) {
        return SQL_ERROR;
      }
      v->add((*packs)[col->pack].arrays[0], rows * VAB_PACK_YEAR, RPC_WV_INT16_ARRAY);
      v->add((*packs)[col->pack].arrays[1], rows * VAB_PACK_TS_PARTS, RPC_WV_INT16_ARRAY);
      v->add((*packs)[col->pack].arrays[2], rows * VAB_PACK_TS_FRACTION, RPC_WV_INT32_ARRAY);
      return SQL_SUCCESS;
    default:
      break;
  }
  if (is_c_interval_type(type)) {
    const size_t fields = rows * interval_field_bytes(type);
    if (!packed(rows * VAB_PACK_INTERVAL_TYPE_SIGN, fields, 0, year_month_interval(type) ? 210 : 211, "INTERVAL")) {
      return SQL_ERROR;
    }
    v->add((*packs)[col->pack].arrays[0], rows * VAB_PACK_INTERVAL_TYPE_SIGN, RPC_WV_INT16_ARRAY);
    v->add((*packs)[col->pack].arrays[1], fields, RPC_WV_INT32_ARRAY);
    return SQL_SUCCESS;
  }
  return fail(stmt, 8, "HY000", "General error: Unknown SQL C type %d (fetch_bound_column)", type);
}

// The intervals of a column, row by row. A row the server's driver left
// unwritten comes with code 0 and no field words: a NULL, or a row past the
// rows fetched (a short block, the last rowset), stays zero; any other row
// with code 0 holds a value that did not arrive and is refused as before.
// False when a row is refused (its diagnostic is on the statement).
template <class MayBeEmpty>
bool unpack_interval_rows(vab_stmt* stmt, SQL_INTERVAL_STRUCT* to, size_t rows, const void* fields,
                          int32_t fields_length, const void* pairs, int32_t pairs_length, MayBeEmpty may_be_empty) {
  if (pairs == nullptr || fields == nullptr || pairs_length < 0 ||
      static_cast<size_t>(pairs_length) < rows * VAB_PACK_INTERVAL_TYPE_SIGN) {
    return unpack_intervals(stmt, to, static_cast<int32_t>(rows), fields, fields_length, pairs, pairs_length) == 0;
  }
  int32_t used = 0;
  for (size_t i = 0; i < rows; ++i) {
    const char* pair = static_cast<const char*>(pairs) + i * VAB_PACK_INTERVAL_TYPE_SIGN;
    int16_t code = 0;
    std::memcpy(&code, pair, sizeof code);
    if (code == 0 && may_be_empty(i)) {
      to[i] = SQL_INTERVAL_STRUCT{};
      continue;
    }
    const int32_t bytes = code == SQL_IS_YEAR || code == SQL_IS_MONTH || code == SQL_IS_YEAR_TO_MONTH ? 8 : 20;
    if (unpack_intervals(stmt, &to[i], 1, static_cast<const char*>(fields) + used, fields_length - used, pair,
                         VAB_PACK_INTERVAL_TYPE_SIGN) != 0) {
      return false;
    }
    used += bytes;
  }
  return true;
}

// A packed column's arrays into its image, as the application's
// structures; false when the unpacking routine refused them (its
// diagnostic is on the statement).
bool unpack_column(vab_stmt* stmt, Packs* packs, const Column& col, size_t rows) {
  packbuf& e = (*packs)[col.pack];
  const auto n = static_cast<int32_t>(rows);
  void* to = col.image;
  switch (col.type) {
    case SQL_C_NUMERIC:
      return unpack_numerics(stmt, static_cast<SQL_NUMERIC_STRUCT*>(to), n, e.arrays[0], e.lengths[0]) == 0;
    case SQL_C_DATE: case SQL_C_TYPE_DATE:
      return unpack_dates(stmt, static_cast<SQL_DATE_STRUCT*>(to), n, e.arrays[0], e.lengths[0], e.arrays[1],
                          e.lengths[1]) == 0;
    case SQL_C_TIME: case SQL_C_TYPE_TIME:
      return unpack_times(stmt, static_cast<SQL_TIME_STRUCT*>(to), n, e.arrays[0], e.lengths[0]) == 0;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
      return unpack_timestamps(stmt, static_cast<SQL_TIMESTAMP_STRUCT*>(to), n, e.arrays[1], e.lengths[1],
                               e.arrays[0], e.lengths[0], e.arrays[2], e.lengths[2]) == 0;
    default: {
      // The rows the fetch delivered, where the client knows them.
      const auto* ird = static_cast<const vabc_desc*>(stmt->ird);
      size_t fetched = rows;
      if ((stmt->flags & VAB_STMT_BLOCK_MODE) != 0) {
        fetched = static_cast<size_t>(std::max(stmt->rows_in_block, 0));
      } else if (ird->rows_processed_ptr != nullptr) {
        fetched = static_cast<size_t>(*ird->rows_processed_ptr);
      }
      const int32_t* cells = col.indicators != nullptr ? col.indicators : col.lengths;
      const auto may_be_empty = [&](size_t i) {
        return i >= fetched || (cells != nullptr && cells[i] == SQL_NULL_DATA);
      };
      return unpack_interval_rows(stmt, static_cast<SQL_INTERVAL_STRUCT*>(to), rows, e.arrays[1], e.lengths[1],
                                  e.arrays[0], e.lengths[0], may_be_empty);
    }
  }
}

}  // namespace

extern "C" SQLRETURN fetch_column_descriptions(vabc_dbc* dbc, vab_stmt* stmt, int16_t* highest) {
  if ((stmt->flags & VAB_STMT_NEW_RESULT_SET) == 0) {
    if (highest != nullptr) *highest = stmt->column_count;
    return SQL_SUCCESS;
  }
  VABC_TRACE(VABLOG_ENTRY | VABLOG_INTERNAL, "\t^fetch_column_descriptions(%p,%p)\n", static_cast<void*>(dbc),
             static_cast<void*>(stmt));
  stmt->column_count = -1;
  auto* ard = static_cast<vabc_desc*>(stmt->ard);
  auto* ird = static_cast<vabc_desc*>(stmt->ird);
  if (vabc_chk_handle(VABC_LIST_DESC, ard) != 0 || vabc_chk_handle(VABC_LIST_DESC, ird) != 0) {
    return fail(stmt, 5, "HY000", "General error: Internal descriptor invalid (fetch_column_descriptions)");
  }
  int16_t count = 0;
  if (!SQL_SUCCEEDED(sql_num_result_cols(dbc->rpc_link, stmt->remote_stmt, &count))) {
    return fail(stmt, 27, "HY000", "General error: Failed to obtain number of resultant columns");
  }
  stmt->column_count = count;
  if (highest != nullptr) *highest = count;
  if (count <= 0) {
    stmt->flags &= ~VAB_STMT_NEW_RESULT_SET;
    count = 0;
  }
  if (count >= ird->allocated_records && vabc_expand_desc_recs(ird, count) == nullptr) return no_memory(stmt, 0);
  std::vector<int16_t> types;
  try {
    types.resize(static_cast<size_t>(count) + 1);
  } catch (const std::bad_alloc&) {
    return no_memory(stmt, 215);
  }
  int32_t bytes = static_cast<int32_t>(types.size() * 2);
  const int rc = get_all_col_types(dbc->rpc_link, stmt->remote_stmt, &bytes, types.data());
  if (!SQL_SUCCEEDED(rc)) {
    fail(stmt, 2, "HY000", "General error: retrieving column types (GetData)");
    set_return_code(&stmt->errors, rc);
    return static_cast<SQLRETURN>(rc);
  }
  if (bytes != static_cast<int32_t>(types.size() * 2)) {
    return fail(stmt, 36, "HY000", "General error: retrieving column types client/server disagree (GetData)");
  }
  for (int c = 0; c <= count; ++c) {
    SQLUSMALLINT c_type = 0;
    if (sqltype2ctype(types[static_cast<size_t>(c)], &c_type) != 0) {
      return fail(stmt, 8, "HY000",
                  "General error: unexpected sql type %d in IRD ConciseType (fetch_column_descriptions)",
                  types[static_cast<size_t>(c)]);
    }
    ird->records[c].concise_type = types[static_cast<size_t>(c)];
    ird->records[c].default_c_type = static_cast<int16_t>(c_type);
  }
  stmt->flags &= ~VAB_STMT_NEW_RESULT_SET;
  VABC_TRACE(VABLOG_EXIT | VABLOG_INTERNAL, "\t-^fetch_column_descriptions()=0 (%d columns)\n", count);
  return SQL_SUCCESS;
}

extern "C" SQLRETURN fetch_bound_columns(vab_stmt* stmt, vabc_dbc* dbc) {
  static const char caller[] = "fetch_bound_columns";
  auto* ard = static_cast<vabc_desc*>(stmt->ard);
  auto* ird = static_cast<vabc_desc*>(stmt->ird);
  if (ard->records == nullptr || (ard->count < 1 && ard->records[0].data_ptr == nullptr)) return SQL_SUCCESS;
  VABC_TRACE(VABLOG_ENTRY | VABLOG_INTERNAL, "\t^fetch_bound_columns(%p,%p)\n", static_cast<void*>(stmt),
             static_cast<void*>(dbc));
  const size_t rows = rows_of(stmt, ard);
  const SQLRETURN described = fetch_column_descriptions(dbc, stmt, nullptr);
  if (!SQL_SUCCEEDED(described)) return described;
  Vector v;
  Packs packs;
  std::vector<Column> columns;
  try {
    v.elements.reserve((static_cast<size_t>(ard->count) + 1) * 9);
    for (int c = 0; c <= ard->count && c < ard->allocated_records && c <= stmt->column_count; ++c) {
      vabc_desc_rec& a = ard->records[c];
      if (vabc_chk_handle(VABC_LIST_DESC_REC, &a) != 0 || c >= ird->allocated_records ||
          vabc_chk_handle(VABC_LIST_DESC_REC, &ird->records[c]) != 0) {
        return fail(stmt, 5, "HY000", "General error: Internal descriptor record invalid");
      }
      if (!bound(a)) {
        v.add(nullptr, 0, RPC_WV_MEM);
        v.add(nullptr, 0, RPC_WV_MEM);
        continue;
      }
      Column col;
      col.c = c;
      col.type = column_c_type(a, ird, c);
      if (a.data_ptr != nullptr) {
        const int32_t fixed = get_type_len(col.type, static_cast<int32_t>(a.octet_length), 0);
        if (fixed < 0) {
          return fail(stmt, 5, "HY000", "General error: Cannot determine length of datatype %d, OctetLength=%ld (%s)",
                      col.type, static_cast<long>(a.octet_length), caller);
        }
        col.per_row = fixed > 0 ? static_cast<size_t>(fixed) : static_cast<size_t>(std::max<SQLLEN>(a.octet_length, 0));
        if (!element_bytes(rows, col.per_row, &col.bytes)) return bad_length(stmt);
        if (!grow(&a.data_buffer, &a.data_capacity, col.bytes)) return no_memory(stmt, 0);
        col.image = static_cast<char*>(a.data_buffer);
      }
      col.b = bound_of(ard, &a, col.per_row);
      // The length part: the server sends one element per array it has
      // (two when the indicators are their own), one empty element for none.
      if (col.b.lengths != nullptr) {
        if (!grow(&a.lengths_buffer, &a.lengths_capacity, rows * 4)) return no_memory(stmt, 213);
        col.lengths = static_cast<int32_t*>(a.lengths_buffer);
        v.add(col.lengths, rows * 4, RPC_WV_INT32_ARRAY);
      }
      // One cell for both that the server keeps as two arrays: both travel.
      col.merged = col.b.lengths != nullptr && col.b.indicators == nullptr && a.split_indicators != 0;
      if (col.b.indicators != nullptr || col.merged) {
        if (!grow(&a.indicators_buffer, &a.indicators_capacity, rows * 4)) return no_memory(stmt, 214);
        col.indicators = static_cast<int32_t*>(a.indicators_buffer);
        v.add(col.indicators, rows * 4, RPC_WV_INT32_ARRAY);
      }
      if (col.lengths == nullptr && col.indicators == nullptr) v.add(nullptr, 0, RPC_WV_INT32_ARRAY);
      if (col.image == nullptr) {
        col.data_element = v.elements.size();
        v.add(nullptr, 0, RPC_WV_MEM);
      } else if (add_column_data(stmt, &v, &packs, &col, rows) != SQL_SUCCESS) {
        return SQL_ERROR;
      }
      columns.push_back(col);
    }
  } catch (const std::bad_alloc&) {
    return no_memory(stmt, 0);
  }
  const int rc = fetch_bound_colswv(dbc->rpc_link, stmt->remote_stmt, static_cast<int32_t>(v.elements.size()),
                                    v.elements.data());
  VABC_TRACE(VABLOG_DETAIL, "\tfetch_bound_colswv(%d elements, %zu rows)=%d\n", static_cast<int>(v.elements.size()),
             rows, rc);
  if (!SQL_SUCCEEDED(rc)) return static_cast<SQLRETURN>(rc);
  for (Column& col : columns) {
    if (col.merged) merge_indicators(&col, rows);
    // Values the unpacking refused stay out of the application's buffers;
    // the transfer's result is the server's.
    const bool values = col.image != nullptr && (col.pack < 0 || unpack_column(stmt, &packs, col, rows));
    if (col.b.row_wise) {
      // The bookmark column stays in its image.
      if (col.c == 0) continue;
      copyin_row_bound_col(dbc, stmt, static_cast<int16_t>(col.c), values ? col.image : nullptr,
                           static_cast<SQLLEN>(col.per_row),
                           col.lengths, col.lengths != nullptr ? static_cast<SQLLEN>(rows * 4) : 0, col.indicators,
                           col.indicators != nullptr ? static_cast<SQLLEN>(rows * 4) : 0);
      continue;
    }
    // Block fetch binds the image itself.
    if (values && col.b.data != nullptr && col.b.data != col.image) {
      // One row of characters or bytes brings only what the value holds.
      size_t copy = col.bytes;
      const RPCWVElement& e = v.elements[col.data_element];
      if (col.pack < 0 && e.type == RPC_WV_MEM && e.length >= 0) copy = std::min(copy, static_cast<size_t>(e.length));
      std::memcpy(col.b.data, col.image, copy);
    }
    if (col.lengths != nullptr) widen_cells(col.lengths, rows, col.b.lengths, col.b.cell_stride);
    if (col.indicators != nullptr) widen_cells(col.indicators, rows, col.b.indicators, col.b.cell_stride);
  }
  VABC_TRACE(VABLOG_EXIT | VABLOG_INTERNAL, "\t-^fetch_bound_columns()=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}

extern "C" int32_t copyin_row_bound_col(vabc_dbc* dbc, vab_stmt* stmt, int16_t column, const void* data,
                                        SQLLEN per_row, const int32_t* lengths, SQLLEN lengths_size,
                                        const int32_t* indicators, SQLLEN indicators_size) {
  (void)dbc;
  auto* ard = static_cast<vabc_desc*>(stmt->ard);
  const auto* ird = static_cast<const vabc_desc*>(stmt->ird);
  vabc_desc_rec& a = ard->records[column];
  const size_t rows = rows_of(stmt, ard);
  const Bound b = bound_of(ard, &a, static_cast<size_t>(per_row));
  if (data != nullptr && per_row > 0 && b.data != nullptr) {
    const size_t copy = row_copy_bytes(column_c_type(a, ird, column), a.octet_length, static_cast<size_t>(per_row));
    scatter(static_cast<const char*>(data), static_cast<size_t>(per_row), b.data, b.data_stride, rows, copy);
  }
  if (lengths != nullptr && b.lengths != nullptr) {
    widen_cells(lengths, std::min(rows, static_cast<size_t>(lengths_size / 4)), b.lengths, b.cell_stride);
  }
  if (indicators != nullptr && b.indicators != nullptr) {
    widen_cells(indicators, std::min(rows, static_cast<size_t>(indicators_size / 4)), b.indicators, b.cell_stride);
  }
  return 0;
}

extern "C" SQLRETURN fetch_row_status_array(vab_stmt* stmt, vabc_dbc* dbc) {
  const auto* ard = static_cast<const vabc_desc*>(stmt->ard);
  const auto* ird = static_cast<const vabc_desc*>(stmt->ird);
  SQLUSMALLINT* statuses = stmt->fetch_kind == 2 ? ird->odbc2_status_ptr : ird->array_status_ptr;
  if (statuses == nullptr) {
    return fail(stmt, 5, "HY000", "General error: Inconsistent Row Status Array (fetch_row_status_array)\n");
  }
  int32_t bytes = static_cast<int32_t>(rows_of(stmt, ard) * 2);
  // A block's statuses go to the statement's array; the application's
  // holds the one row it is handed.
  if ((stmt->flags & VAB_STMT_BLOCK_MODE) != 0 && stmt->block_row_status != nullptr) {
    bytes = 2 * std::clamp(stmt->block_fetch_size, 1, kMaxBlockRows);
    const int rc = fetch_row_status(dbc->rpc_link, stmt->remote_stmt, &bytes, stmt->block_row_status);
    const int32_t row = std::clamp(stmt->block_cursor, 0, kMaxBlockRows - 1);
    if (SQL_SUCCEEDED(rc)) statuses[0] = static_cast<SQLUSMALLINT>(stmt->block_row_status[row]);
    return static_cast<SQLRETURN>(rc);
  }
  const int rc = fetch_row_status(dbc->rpc_link, stmt->remote_stmt, &bytes, reinterpret_cast<int16_t*>(statuses));
  VABC_TRACE(VABLOG_FETCH, "\tfetch_row_status()=%d, %ld bytes\n", rc, static_cast<long>(bytes));
  return static_cast<SQLRETURN>(rc);
}

extern "C" SQLRETURN vabc_fetch_rows_processed(vabc_dbc* dbc, vab_stmt* stmt, SQLULEN* rows, SQLULEN* sets) {
  int32_t fetched = 0, processed = 0;
  const int rc = fetch_rows_processed(dbc->rpc_link, stmt->remote_stmt, &fetched, &processed);
  if (!SQL_SUCCEEDED(rc)) {
    VABC_TRACE(VABLOG_DIAG, "\tfetch_rows_processed()=%d\n", rc);
    return static_cast<SQLRETURN>(rc);
  }
  VABC_TRACE(VABLOG_FETCH, "\trows processed %ld, parameter sets processed %ld\n", static_cast<long>(fetched),
             static_cast<long>(processed));
  // The wire's counts are never negative: widened as they are.
  if (rows != nullptr) *rows = static_cast<SQLULEN>(static_cast<uint32_t>(fetched));
  if (sets != nullptr) *sets = static_cast<SQLULEN>(static_cast<uint32_t>(processed));
  return static_cast<SQLRETURN>(rc);
}
