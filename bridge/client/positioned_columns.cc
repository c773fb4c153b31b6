// The bound columns of the rowset back to the server before a positioned
// update (SQLSetPos): one call per column, the structured types packed, the
// lengths narrowed to the wire's 32 bits, row-wise rows gathered first.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "bridge/client/bound_staging.h"
#include "bridge/client/vabc_stubs.h"

using namespace vabc_staging;

namespace {

// The values of a column's data bytes (possibly unaligned) for the stubs.
template <class Value>
std::vector<Value> values_of(const void* data, int32_t bytes) {
  // A negative size counts as zero, and the division drops a trailing partial value: for int32_t,
  // 10 bytes give two values and -1 gives none.
  std::vector<Value> out(static_cast<size_t>(bytes > 0 ? bytes : 0) / sizeof(Value));
  // An empty result skips the copy, so data may be null when bytes is zero.
  if (!out.empty()) std::memcpy(out.data(), data, out.size() * sizeof(Value));
  return out;
}

}  // namespace

// Gathers one row-wise column into the record's own buffers through gather_rows, with bind_type as
// the distance between rows. Lengths and indicators land in int32_t cells. Nothing here allocates:
// synch_bound_columns must have grown the buffers for the whole rowset first. Returns 0, or -1
// when gather_rows refuses.
extern "C" int32_t copyout_row_bound_col(vabc_dbc* dbc, vab_stmt* stmt, int16_t column, const void* data,
                                         SQLLEN per_row, const SQLLEN* lengths, SQLLEN lengths_size,
                                         const SQLLEN* indicators, SQLLEN indicators_size) {
  (void)dbc;
  auto* ard = static_cast<vabc_desc*>(stmt->ard);
  const auto* ird = static_cast<const vabc_desc*>(stmt->ird);
  vabc_desc_rec& a = ard->records[column];
  const size_t n = ard->array_size > 1 ? static_cast<size_t>(ard->array_size) : 1;
  const int32_t fixed = get_type_len(column_c_type(a, ird, column), static_cast<int32_t>(a.octet_length), 0);
  // The slot is the number of data bytes per row: the type's own width when it is fixed, otherwise
  // the bound octet_length, with a negative one taken as zero.
  size_t slot = fixed > 0 ? static_cast<size_t>(fixed) : static_cast<size_t>(std::max<SQLLEN>(a.octet_length, 0));
  // The caller sized data_buffer with per_row, so a wider slot is cut down to it: a slot of 20
  // with per_row 16 becomes 16. A negative per_row sets no cap.
  if (per_row >= 0 && static_cast<size_t>(per_row) < slot) slot = static_cast<size_t>(per_row);
  // Without a source or a destination no data bytes may move, but the lengths and indicators are
  // still gathered.
  if (data == nullptr || a.data_buffer == nullptr) slot = 0;
  // The two sizes serve only as switches here: zero passes a null destination for that array,
  // while the number of rows comes from n.
  return gather_rows(static_cast<const char*>(data), reinterpret_cast<const char*>(lengths),
                     lengths_size > 0 ? static_cast<int32_t*>(a.lengths_buffer) : nullptr,
                     reinterpret_cast<const char*>(indicators),
                     indicators_size > 0 ? static_cast<int32_t*>(a.indicators_buffer) : nullptr,
                     static_cast<size_t>(ard->bind_type), n, fixed > 0 ? fixed : 0, slot,
                     static_cast<char*>(a.data_buffer))
             ? 0
             : -1;
}

// Sends one column through the stub that fits its C type. Plain numbers go through an aligned
// vector, structured types are packed into arrays, and other types go as raw bytes. The lengths
// and indicators must already be 32-bit cells, with their sizes given in bytes. Returns the stub's
// result, or the error of a local step that failed before it.
extern "C" SQLRETURN synch_a_bound_col(vabc_dbc* dbc, vab_stmt* stmt, int16_t column, SQLSMALLINT c_type,
                                       const void* data, SQLLEN data_size, const int32_t* lengths,
                                       SQLLEN lengths_size, const int32_t* indicators, SQLLEN indicators_size) {
  RPCHandle* link = dbc->rpc_link;
  const uint32_t remote = stmt->remote_stmt;
  const auto c = static_cast<uint16_t>(column);
  const auto ls = static_cast<int32_t>(lengths_size);
  const auto is = static_cast<int32_t>(indicators_size);
  const auto* ard = static_cast<const vabc_desc*>(stmt->ard);
  const size_t n = ard->array_size > 1 ? static_cast<size_t>(ard->array_size) : 1;
  const auto size = static_cast<int32_t>(data_size);
  if (c_type == SQL_C_CHAR || c_type == SQL_C_BINARY) {
    // The indicators take precedence over the lengths when both are there. Only the first row's
    // cell is tested, and SQL_IGNORE is let through by name; cells of later rows pass on without a
    // check here.
    const int32_t* first = indicators != nullptr && indicators_size > 0 ? indicators : lengths;
    if (first != nullptr && lengths_size > 0 && !valid_string_indicator(first[0]) && first[0] != SQL_IGNORE) {
      return bad_length(stmt);
    }
  }
  const auto* bytes = static_cast<const char*>(data);
  switch (c_type) {
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: {
      // The vector must outlive the call, because the stub reads through values.data(); the same
      // holds for the other numeric cases.
      const std::vector<int32_t> values = values_of<int32_t>(data, size);
      return synch_bound_colin_integer(link, remote, c, size, values.data(), ls, lengths, is, indicators);
    }
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: {
      const std::vector<int16_t> values = values_of<int16_t>(data, size);
      return synch_bound_colin_smallint(link, remote, c, size, values.data(), ls, lengths, is, indicators);
    }
    case SQL_C_FLOAT: {
      const std::vector<float> values = values_of<float>(data, size);
      return synch_bound_colin_float(link, remote, c, static_cast<int32_t>(values.size()), values.data(), ls, lengths,
                                     is, indicators);
    }
    case SQL_C_DOUBLE: {
      const std::vector<double> values = values_of<double>(data, size);
      return synch_bound_colin_double(link, remote, c, static_cast<int32_t>(values.size()), values.data(), ls,
                                      lengths, is, indicators);
    }
    default:
      break;
  }
  const bool packed = c_type == SQL_C_NUMERIC || c_type == SQL_C_DATE || c_type == SQL_C_TYPE_DATE ||
                      c_type == SQL_C_TIME || c_type == SQL_C_TYPE_TIME || c_type == SQL_C_TIMESTAMP ||
                      c_type == SQL_C_TYPE_TIMESTAMP || is_c_interval_type(c_type) != 0;
  // Besides character and binary data, a structured type without data takes this path too, since
  // pack_structures would have nothing to read.
  if (!packed || data == nullptr) {
    return synch_bound_colin(link, remote, c, size, data, ls, lengths, is, indicators);
  }
  Packs packs;
  if (packs.add(stmt, column, 0, 0, 0, "synch_a_bound_col", 0, "COLUMN") < 0) return SQL_ERROR;
  // This refers into packs, and the stubs below read its arrays, so packs has to stay in scope
  // until they return.
  packbuf& e = packs[0];
  // The number of structures comes from the ARD's array_size and not from data_size, so data must
  // hold n whole structures even when the size passed is zero.
  const SQLRETURN rc = pack_structures(stmt, c_type, bytes, n, &e);
  if (rc != SQL_SUCCESS) return rc;
  auto a16 = [&](int k) { return static_cast<const int16_t*>(e.arrays[k]); };
  switch (c_type) {
    case SQL_C_NUMERIC:
      return synch_bound_colin_numeric(link, remote, c, e.lengths[0], e.arrays[0], ls, lengths, is, indicators);
    case SQL_C_DATE: case SQL_C_TYPE_DATE:
      return synch_bound_colin_date(link, remote, c, e.lengths[0], a16(0), e.lengths[1], a16(1), ls, lengths, is,
                                    indicators);
    case SQL_C_TIME: case SQL_C_TYPE_TIME:
      return synch_bound_colin_time(link, remote, c, e.lengths[0], a16(0), ls, lengths, is, indicators);
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
      // The third array holds 32-bit values, unlike the first two, so it cannot go through a16.
      return synch_bound_colin_timestamp(link, remote, c, e.lengths[0], a16(0), e.lengths[1], a16(1), e.lengths[2],
                                         static_cast<const int32_t*>(e.arrays[2]), ls, lengths, is, indicators);
    default:
      // Only interval types get here, because packed admits no other type without a case above.
      // The 32-bit array 1 is passed before the 16-bit array 0, the reverse of their order in the
      // packbuf.
      return synch_bound_colin_interval(link, remote, c, e.lengths[1], static_cast<const int32_t*>(e.arrays[1]),
                                        e.lengths[0], a16(0), ls, lengths, is, indicators);
  }
}

// Takes the columns in ascending order and stops at the first failure, so the columns before it
// have already been sent by then. For each one it works out the width and total size, stages the
// lengths, indicators and row-wise data in the record, then calls synch_a_bound_col.
extern "C" SQLRETURN synch_bound_columns(vab_stmt* stmt, vabc_dbc* dbc) {
  // This comes first because column_c_type consults the IRD and column_count bounds the loop.
  // Success with information is good enough to go on.
  const SQLRETURN described = fetch_column_descriptions(dbc, stmt, nullptr);
  if (!SQL_SUCCEEDED(described)) return described;
  auto* ard = static_cast<vabc_desc*>(stmt->ard);
  const auto* ird = static_cast<const vabc_desc*>(stmt->ird);
  if (ard->count <= 0 || ard->allocated_records <= 1 || stmt->column_count <= 0) return SQL_SUCCESS;
  const size_t n = ard->array_size > 1 ? static_cast<size_t>(ard->array_size) : 1;
  // Record 0 is not a column, so counting starts at 1. The middle test keeps the index inside the
  // records array: with count 5, allocated_records 4 and column_count 6, columns 1 to 3 are sent.
  for (int c = 1; c <= ard->count && c < ard->allocated_records && c <= stmt->column_count; ++c) {
    vabc_desc_rec& a = ard->records[c];
    if (vabc_chk_handle(VABC_LIST_DESC_REC, &a) != 0) {
      return fail(stmt, 5, "HY000", "General error: Internal descriptor record invalid");
    }
    // A column the application did not bind is not part of the update.
    if (a.data_ptr == nullptr && a.octet_length_ptr == nullptr && a.indicator_ptr == nullptr) continue;
    // A column with data but no length pointer ends the whole call, since the staging below reads
    // a length for every row.
    if (a.octet_length_ptr == nullptr) {
      return fail(stmt, 30, "HY000", "General error: No OctetLengthPtr (synch_bound_columns)");
    }
    const SQLSMALLINT type = column_c_type(a, ird, c);
    // A positive result is a fixed width, zero means the width comes from octet_length, and a
    // negative one means the type's length is unknown.
    const int32_t fixed = get_type_len(type, static_cast<int32_t>(a.octet_length), 0);
    if (fixed < 0) {
      return fail(stmt, 5, "HY000",
                  "General error: Cannot determine length of datatype %d, OctetLength=%ld (synch_bound_columns)", type,
                  static_cast<long>(a.octet_length));
    }
    const size_t per_row = fixed > 0 ? static_cast<size_t>(fixed) : static_cast<size_t>(std::max<SQLLEN>(a.octet_length, 0));
    const Bound b = bound_of(ard, &a, per_row);
    size_t rows_bytes = 0;
    // Ten rows of a 4-byte type make 40 bytes; a total that element_bytes refuses ends the call
    // before any buffer is grown.
    if (!element_bytes(n, per_row, &rows_bytes)) return bad_length(stmt);
    // One row sends what its length says; a rowset sends every row whole.
    size_t size = b.data == nullptr ? 0 : rows_bytes;
    if (b.data != nullptr && n == 1) {
      const SQLLEN bytes = fixed > 0 ? static_cast<SQLLEN>(per_row) : string_bytes(b.data, b.lengths, 0, b.cell_stride, per_row);
      const SQLLEN first = read_cell(b.lengths, b.cell_stride, 0);
      // A NULL or ignored row, or one whose byte count comes back negative, sends no data; its
      // length cell still goes to the server.
      size = first == SQL_NULL_DATA || first == SQL_IGNORE || bytes < 0 ? 0 : static_cast<size_t>(bytes);
    }
    // One 32-bit cell per row, so 10 rows need 40 bytes. Both buffers must be ready before the
    // gathering or narrowing below writes to them. They belong to the record, so their capacity
    // carries over to later calls.
    if (!grow(&a.lengths_buffer, &a.lengths_capacity, n * 4)) return no_memory(stmt, 213);
    if (b.indicators != nullptr && !grow(&a.indicators_buffer, &a.indicators_capacity, n * 4)) {
      return no_memory(stmt, 214);
    }
    auto* lengths = static_cast<int32_t*>(a.lengths_buffer);
    auto* indicators = b.indicators != nullptr ? static_cast<int32_t*>(a.indicators_buffer) : nullptr;
    const char* data = b.data;
    if (b.row_wise) {
      // Gathering writes every row at full width even when a single row sends fewer bytes, hence
      // the larger of the two sizes.
      if (b.data != nullptr && !grow(&a.data_buffer, &a.data_capacity, std::max(rows_bytes, size))) {
        return no_memory(stmt, 0);
      }
      // The casts only satisfy the signature: the cells are still the application's, and
      // copyout_row_bound_col turns the pointers back into byte pointers before stepping through
      // them.
      if (copyout_row_bound_col(dbc, stmt, static_cast<int16_t>(c), b.data, static_cast<SQLLEN>(per_row),
                                reinterpret_cast<const SQLLEN*>(b.lengths), static_cast<SQLLEN>(n * 4),
                                reinterpret_cast<const SQLLEN*>(b.indicators),
                                indicators != nullptr ? static_cast<SQLLEN>(n * 4) : 0) != 0) {
        return bad_length(stmt);
      }
      // From here the packed copy is sent. A column-wise binding keeps pointing at the
      // application's own buffer, and only its lengths and indicators are copied.
      if (b.data != nullptr) data = static_cast<const char*>(a.data_buffer);
    } else if (!narrow_cells(b.lengths, b.cell_stride, n, lengths) ||
               (indicators != nullptr && !narrow_cells(b.indicators, b.cell_stride, n, indicators))) {
      return bad_length(stmt);
    }
    VABC_TRACE(VABLOG_DETAIL, "\tsynch_bound_columns: column %d, %zu bytes, %zu rows\n", c, size, n);
    const SQLRETURN rc = synch_a_bound_col(dbc, stmt, static_cast<int16_t>(c), type, data, static_cast<SQLLEN>(size),
                                           lengths, static_cast<SQLLEN>(n * 4), indicators,
                                           indicators != nullptr ? static_cast<SQLLEN>(n * 4) : 0);
    // Anything but plain success ends the loop, success with information included.
    if (rc != SQL_SUCCESS) return rc;
  }
  return SQL_SUCCESS;
}
