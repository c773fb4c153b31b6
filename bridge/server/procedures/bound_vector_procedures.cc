// The rowset of every bound column in one vector after a fetch, and every
// input parameter of every parameter set in one vector before an execution:
// per record its length arrays, then its values, raw or packed.
//
// The client sizes every element. Before anything is written each element
// is checked against the rows times its packed width (and interval codes
// against 1 to 13); a mismatch answers "HY000" and leaves every element as
// it came. A BIGINT column travels as bytes, one 8-byte little-endian value
// per row, so that a block of rows keeps all of them.
#include <cstdlib>
#include <cstring>

#include "bridge/common/vab_pack.h"
#include "bridge/common/vab_types.h"
#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/procedures/bound_record.h"
#include "bridge/server/vabs_bound.h"
#include "bridge/server/vabs_handles.h"

namespace {

// Moves whole rowsets between a statement's descriptors and a flat vector of elements, in both
// directions. A cursor runs through the vector while the records are visited in order; shape_of,
// or parameter_shape for input, says how many elements a record's values take and how wide each is
// per row. The fetch side (walk) and the parameter side (take_parameters) each run twice over the
// same path, first only checking and then writing. Both passes must therefore advance the cursor
// identically, and the client must lay out its elements by the same rules.
enum class Layout { raw_text, raw_fixed, numeric, date, time, timestamp, interval };

// The widths are exact bytes per row for the fixed and packed layouts. For raw_text a width of 0
// means the element is a plain capacity, without an exact size to match.
struct Shape {
  Layout layout = Layout::raw_text;
  int parts = 1;
  size_t widths[3] = {0, 0, 0};  // packed bytes per row of each element
};

using vabs_bound_record::year_month_interval;

// The order of the widths is the order of the elements in a fetch. One-byte types share the text
// layout, so their element is a capacity and need not match the rows exactly.
Shape shape_of(SQLSMALLINT type) {
  switch (type) {
    case SQL_C_CHAR: case SQL_C_BINARY: case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_STINYINT:
    case SQL_C_UTINYINT: case SQL_C_WCHAR:
      return {Layout::raw_text, 1, {0, 0, 0}};
    case SQL_C_NUMERIC: return {Layout::numeric, 1, {VAB_PACK_NUMERIC, 0, 0}};
    case SQL_C_DATE: case SQL_C_TYPE_DATE:
      return {Layout::date, 2, {VAB_PACK_YEAR, VAB_PACK_MONTH_DAY, 0}};
    case SQL_C_TIME: case SQL_C_TYPE_TIME: return {Layout::time, 1, {VAB_PACK_TIME, 0, 0}};
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
      return {Layout::timestamp, 3, {VAB_PACK_YEAR, VAB_PACK_TS_PARTS, VAB_PACK_TS_FRACTION}};
    default:
      break;
  }
  if (is_c_interval_type(type)) {
    // The code and sign pairs come first, then the fields as 4-byte words: two for a year-month
    // type (8 bytes), five for the others (20).
    return {Layout::interval, 2,
            {VAB_PACK_INTERVAL_TYPE_SIGN, static_cast<size_t>(year_month_interval(type) ? 8 : 20), 0}};
  }
  // Whatever is left is copied as it stands, with the width the type table gives.
  const int32_t fixed = get_type_len(type, 0, 0);
  return {Layout::raw_fixed, 1, {fixed > 0 ? static_cast<size_t>(fixed) : 0, 0, 0}};
}

// A row of characters given as NUL-ended (SQL_NTS) whose NUL did not fit
// its element is given its element's length instead, so that the driver
// reads the characters that came and never past the server's buffer.
void end_unended_texts(vabs_desc_rec& r, SQLSMALLINT type, SQLULEN rows, int32_t element, size_t held) {
  // Other types have no terminator, and an unknown element width gives no row boundaries to search
  // within.
  if ((type != SQL_C_CHAR && type != SQL_C_WCHAR) || element <= 0) return;
  const size_t width = static_cast<size_t>(element);
  const size_t unit = type == SQL_C_WCHAR ? 2 : 1;
  // A row is examined only if it lies wholly inside the buffer, so a held of 0 ends the loop at
  // once.
  for (SQLULEN i = 0; i < rows && (i + 1) * width <= held; ++i) {
    const auto* row = static_cast<const unsigned char*>(r.data) + i * width;
    bool ended = false;
    // Wide text is scanned in steps of two bytes and both must be zero; a single zero byte is
    // common inside a wide character and ends nothing.
    for (size_t at = 0; at + unit <= width && !ended; at += unit) {
      ended = row[at] == 0 && (unit == 1 || row[at + 1] == 0);
    }
    if (ended) continue;
    // Rounded down to whole characters: a 7-byte wide element gives 6.
    const auto whole = static_cast<SQLLEN>(width - width % unit);
    // Only rows marked SQL_NTS change; explicit lengths and NULL stay. If both pointers name the
    // same array, the second line finds the length already replaced and does nothing.
    if (r.octet_lengths != nullptr && r.octet_lengths[i] == SQL_NTS) r.octet_lengths[i] = whole;
    if (r.indicators != nullptr && r.indicators[i] == SQL_NTS) r.indicators[i] = whole;
  }
}

// The two numbers carry the unit of the caller's check: rows for a length array, bytes for values,
// elements when the vector is too short.
SQLRETURN mismatch(vab_stmt* stmt, int record, int32_t length, size_t wanted) {
  return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 19,
                   "General error: Column %d inconsistency. (Client provided %ld, Server has %ld)",
                   record, static_cast<long>(length), static_cast<long>(wanted));
}

// The copy length of one row of characters or bytes, by the driver's lengths.
// Indicators kept apart from the lengths tell NULL only (a driver writes 0
// there for a value), never a length.
size_t single_row_length(const vabs_desc_rec& r, int record, SQLSMALLINT type, size_t held) {
  if (r.indicators != nullptr && r.indicators != r.octet_lengths && r.indicators[0] == SQL_NULL_DATA) return 0;
  const SQLLEN* ind = r.octet_lengths;
  if (ind != nullptr) {
    const SQLLEN v = ind[0];
    // If no NUL lies within held this is one more than held, and the caller cuts it back.
    if (v == SQL_NTS) return strnlen(static_cast<const char*>(r.data), held) + 1;
    // A length at or above the element means the buffer is full or the value was cut: 25 for a
    // 10-byte element gives 10.
    if (v >= r.octet_length) return static_cast<size_t>(r.octet_length);
    if (v == SQL_NULL_DATA || v == SQL_NO_TOTAL) return 0;
  }
  // Bytes have no terminator, so the length is used as it is, where characters get one more below.
  if (type == SQL_C_BINARY && r.octet_lengths != nullptr) {
    const SQLLEN v = r.octet_lengths[0];
    if (v == 0 && record == 0) return 4;
    return v > 0 ? static_cast<size_t>(v) : 0;
  }
  // The terminator travels too: a length of 4 gives 5.
  if (ind != nullptr && ind[0] >= 0) return static_cast<size_t>(ind[0]) + 1;
  // Reached when the driver keeps no octet lengths, or left a negative value not handled above;
  // the whole element is then sent.
  return r.octet_length > 0 ? static_cast<size_t>(r.octet_length) : 0;
}

// One walk over the records and elements: checking only, or writing.
SQLRETURN walk(vab_stmt* stmt, vabs_desc* ard, SQLULEN rows, int32_t count, RPCWVElement* elements,
               bool write) {
  // Each length on the wire is 32 bits, so 10 rows need an element of exactly 40 bytes.
  const size_t lengths_bytes = 4 * static_cast<size_t>(rows);
  int e = 0;
  // Record 0 is visited as well, so the client's vector must begin with its elements. When the
  // vector runs out the walk simply stops, and the remaining columns are not sent.
  for (int c = 0; c <= ard->count && c < ard->records_allocated && e < count; ++c) {
    vabs_desc_rec& r = ard->records[c];
    // The rowset may have grown since the buffers were allocated; reading on would pass their end.
    if (r.rows_allocated < rows && (r.data != nullptr || r.octet_lengths != nullptr)) {
      return mismatch(stmt, c, static_cast<int32_t>(rows), static_cast<size_t>(r.rows_allocated));
    }
    // The length part.
    const SQLLEN* arrays[2] = {r.octet_lengths, r.indicators != r.octet_lengths ? r.indicators : nullptr};
    // A record with neither array still takes one element, sent empty. The length part is thus two
    // elements when the arrays are distinct and one otherwise.
    if (arrays[0] == nullptr && arrays[1] == nullptr) {
      if (write) elements[e].length = 0;
      ++e;
    }
    for (const SQLLEN* array : arrays) {
      if (array == nullptr || e >= count) continue;
      RPCWVElement& el = elements[e++];
      // A null base means the client does not want this array; its place in the vector is used up
      // all the same.
      if (el.base == nullptr) continue;
      if (static_cast<size_t>(el.length) != lengths_bytes) return mismatch(stmt, c, el.length / 4, rows);
      if (!write) continue;
      auto* to = static_cast<int32_t*>(el.base);
      for (SQLULEN i = 0; i < rows; ++i) {
        if (!vabs_narrow(array[i], &to[i])) {
          return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "22003", 0, "Numeric value out of range");
        }
      }
    }
    if (e >= count) break;
    // The data part.
    if (elements[e].base == nullptr || r.data == nullptr) {
      // Whatever the type, a record without data or without a client buffer takes a single
      // element: an unbound timestamp uses one, not three.
      if (write) elements[e].length = 0;
      ++e;
      continue;
    }
    const SQLSMALLINT type = vabs_element_type(&r);
    const int32_t fixed = get_type_len(type, 0, 0);
    if (fixed < 0) {
      return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 5,
                       "General error: Cannot determine length of datatype %d, OctetLength=%ld (%s)",
                       type, static_cast<long>(r.octet_length), "fetch_bound_colswv");
    }
    const Shape shape = shape_of(type);
    // All parts of a value must be present, since el[1] and el[2] are used below without another
    // look at count.
    if (e + shape.parts > count) return mismatch(stmt, c, count - e, static_cast<size_t>(shape.parts));
    RPCWVElement* el = &elements[e];
    // Advanced before any of the branches, so the checking and the writing pass agree on where the
    // next record starts.
    e += shape.parts;
    const size_t held = vabs_bound_record::data_bytes(r);
    if (shape.layout == Layout::raw_text) {
      if (!write) continue;
      size_t copy = static_cast<size_t>(el->length > 0 ? el->length : 0);
      // Only a lone row of variable length is shortened. With several rows the full element width
      // has to stay, or the client could not find the second row.
      if (fixed == 0 && rows < 2) {
        const size_t wanted = single_row_length(r, c, type, held);
        if (wanted < copy) copy = wanted;
      }
      if (copy > held) copy = held;
      if (copy > 0) std::memcpy(el->base, r.data, copy);
      // The client learns the bytes delivered from the length, which until here was its capacity.
      el->length = static_cast<int32_t>(copy);
      continue;
    }
    if (shape.layout == Layout::raw_fixed) {
      const size_t bytes = static_cast<size_t>(rows) * shape.widths[0];
      // The size has to match exactly: 10 rows of an 8-byte type need 80 bytes, and 72 or 88 are
      // refused. The buffer must hold as much, so the write pass can copy without a further cap.
      if (static_cast<size_t>(el->length) != bytes || bytes > held) return mismatch(stmt, c, el->length, bytes);
      // The host is little-endian, as the bytes of a BIGINT travel.
      if (write) std::memcpy(el->base, r.data, bytes);
      continue;
    }
    for (int k = 0; k < shape.parts; ++k) {
      // Each part is measured on its own, so a wrong second or third array refuses the record
      // before the first is packed.
      const size_t bytes = static_cast<size_t>(rows) * shape.widths[k];
      if (el[k].base == nullptr || static_cast<size_t>(el[k].length) != bytes) {
        return mismatch(stmt, c, el[k].length, bytes);
      }
    }
    const auto n = static_cast<int32_t>(rows);
    int32_t rc = 0;
    switch (shape.layout) {
      case Layout::numeric:
        if (write) rc = pack_numerics(stmt, static_cast<SQL_NUMERIC_STRUCT*>(r.data), n, &el[0].base, &el[0].length, 0);
        break;
      case Layout::date:
        if (write) rc = pack_dates(stmt, static_cast<SQL_DATE_STRUCT*>(r.data), n, &el[0].base, &el[0].length,
                                   &el[1].base, &el[1].length, 0);
        break;
      case Layout::time:
        if (write) rc = pack_times(stmt, static_cast<SQL_TIME_STRUCT*>(r.data), n, &el[0].base, &el[0].length, 0);
        break;
      case Layout::timestamp:
        // The packing routine takes the five small fields before the years, while the vector has
        // the years first, hence el[1] ahead of el[0].
        if (write) rc = pack_timestamps(stmt, static_cast<SQL_TIMESTAMP_STRUCT*>(r.data), n, &el[1].base,
                                        &el[1].length, &el[0].base, &el[0].length, &el[2].base,
                                        &el[2].length, 0);
        break;
      default: {
        const auto* intervals = static_cast<const SQL_INTERVAL_STRUCT*>(r.data);
        // A row the driver has not written yet is all zeroes.
        if (!write) {
          // Checked in the first pass only; the write pass relies on it, because a row's code
          // decides how many field bytes are packed.
          const SQLRETURN refused = vabs_bound_record::refuse_interval_codes(
              stmt, "Column", c, rows, true, [&](SQLULEN i) { return vabs_bound_record::interval_code(intervals, i); });
          if (refused != SQL_SUCCESS) return refused;
        }
        // Row by row, so that a row the driver left empty does not hold back the others.
        if (write) {
          // Empty rows take no field bytes, so later rows move up: with five-word intervals and
          // row 1 of 3 empty, row 2's fields start at byte 20, not 40. The pairs keep their fixed
          // place per row.
          rc = vabs_bound_record::pack_interval_rows(stmt, intervals, rows, el[1].base, el[1].length, el[0].base,
                                                     el[0].length);
        }
        break;
      }
    }
    (void)rc;  // a packing routine that refuses has left its elements and posted its own record
  }
  return SQL_SUCCESS;
}

}  // namespace

int16_t s_fetch_bound_colswv(uint32_t handle, int32_t count, RPCWVElement* elements) {
  VABS_TRACE(VABLOG_ENTRY, "fetch_bound_colswv(%p,%ld)\n", reinterpret_cast<void*>(uintptr_t{handle}),
             static_cast<long>(count));
  vab_stmt* stmt = vabs_stmt_of(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  if (count <= 0 || elements == nullptr) return SQL_SUCCESS;
  auto* ard = static_cast<vabs_desc*>(stmt->ard);
  // The row count comes from a different descriptor field depending on the kind of fetch; a value
  // of 0 counts as one row.
  SQLULEN rows = stmt->fetch_kind == 2 ? ard->rowset_size : ard->array_size;
  if (rows < 1) rows = 1;
  // The dry pass finds size mismatches while the client's elements are still untouched; only then
  // does the second pass fill them.
  const SQLRETURN checked = walk(stmt, ard, rows, count, elements, false);
  if (checked != SQL_SUCCESS) return checked;
  return walk(stmt, ard, rows, count, elements, true);
}

namespace {

// Takes the length in bytes and reports it as rows: 12 bytes are shown as 3.
SQLRETURN parameter_mismatch(vab_stmt* stmt, int parameter, const char* what, int32_t length,
                             SQLULEN rows) {
  return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 19,
                   "General error: Parameter %d (%s) inconsistency. (Client provided %ld, Server says %ld)",
                   parameter, what, static_cast<long>(length / 4), static_cast<long>(rows));
}

// The data elements of a parameter of the C type: a real is one 40-byte
// text slot a row, a timestamp sends its five fields first.
Shape parameter_shape(SQLSMALLINT type) {
  Shape shape = shape_of(type);
  // The slot width replaces the type's own size, because reals arrive as text and are converted on
  // the way in.
  if (type == SQL_C_FLOAT || type == SQL_C_DOUBLE) return {Layout::raw_text, 1, {VAB_REAL_SLOT, 0, 0}};
  if (shape.layout == Layout::timestamp) {
    // Swaps the first two widths of the fetch order, so a timestamp parameter arrives as fields,
    // years, fractions. The unpack call further down takes its elements in this same order.
    shape.widths[0] = VAB_PACK_TS_PARTS;
    shape.widths[1] = VAB_PACK_YEAR;
  }
  // A fixed-size parameter is therefore copied up to the buffer's size and need not match the rows
  // exactly, unlike the same type in a fetch.
  if (shape.layout == Layout::raw_fixed) shape.layout = Layout::raw_text;
  return shape;
}

// One walk over the input parameters and elements: checking only, or
// writing into the server's buffers. *taken gets the elements used.
SQLRETURN take_parameters(vab_stmt* stmt, int32_t count, RPCWVElement* elements, bool write, int* taken) {
  auto* apd = static_cast<vabs_desc*>(stmt->apd);
  auto* ipd = static_cast<vabs_desc*>(stmt->ipd);
  const SQLULEN rows = apd->array_size > 1 ? apd->array_size : 1;
  const connection_t* dbc = static_cast<const connection_t*>(stmt->connection);
  int e = 0;
  // Parameters start at 1, so record 0 has no elements here, unlike in the column walk.
  for (int p = 1; p <= apd->count && p < apd->records_allocated && e < count; ++p) {
    vabs_desc_rec& r = apd->records[p];
    const vabs_desc_rec* described = p < ipd->records_allocated ? &ipd->records[p] : nullptr;
    // An output-only parameter takes no element at all, not even for its lengths; the client must
    // leave it out of the vector.
    if (described != nullptr && described->parameter_type == SQL_PARAM_OUTPUT) continue;
    const bool has_buffers = r.data != nullptr || r.octet_lengths != nullptr || r.indicators != nullptr;
    if (has_buffers && r.rows_allocated < rows) {
      return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 15, "General error: Parameter %d not bound", p);
    }
    // The two length elements, the octet lengths before the indicators.
    SQLLEN* arrays[2] = {r.octet_lengths, r.indicators};
    const char* names[2] = {"octet length", "indicator length"};
    // Two elements are always taken here, even if an array is absent or both are the same one. In
    // that last case the indicators, written second, are what remains.
    for (int k = 0; k < 2 && e < count; ++k) {
      const RPCWVElement& el = elements[e++];
      if (el.base == nullptr || el.length == 0) continue;
      // The size is tested even if the server has no array to fill, so the client's mistake shows
      // either way.
      if (static_cast<size_t>(el.length) != 4 * static_cast<size_t>(rows)) {
        return parameter_mismatch(stmt, p, names[k], el.length, r.rows_allocated);
      }
      if (!write || arrays[k] == nullptr) continue;
      const auto* from = static_cast<const int32_t*>(el.base);
      for (SQLULEN i = 0; i < rows; ++i) arrays[k][i] = from[i];  // widened, -1, -3 and -4 kept
    }
    if (e >= count) break;
    RPCWVElement* el = &elements[e];
    if (r.data == nullptr) {
      // Without a data buffer a single element is passed over, whatever the type would need.
      ++e;
      continue;
    }
    SQLSMALLINT type = vabs_element_type(&r);
    // The default type is resolved from the SQL type in the IPD, for this call only; the record
    // keeps SQL_C_DEFAULT.
    if (type == SQL_C_DEFAULT) {
      SQLUSMALLINT resolved = 0;
      const SQLSMALLINT sql_type = described != nullptr ? described->concise_type : 0;
      if (sqltype2ctype(sql_type, &resolved) != 0) {
        return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 8,
                         "General error: Unexpected SQL type %d found", sql_type);
      }
      type = static_cast<SQLSMALLINT>(resolved);
    }
    const Shape shape = parameter_shape(type);
    if (e + shape.parts > count) return mismatch(stmt, p, count - e, static_cast<size_t>(shape.parts));
    e += shape.parts;
    const int32_t element = vabs_parameter_element(dbc, r, described != nullptr ? described->length : 0);
    size_t held = 0;
    // A size that cannot be worked out counts as no room: text then copies nothing, and a real is
    // refused.
    if (element <= 0 || !vabs_buffer_bytes(static_cast<size_t>(element), r.rows_allocated, &held)) held = 0;
    if (shape.layout == Layout::raw_text) {
      if (type == SQL_C_FLOAT || type == SQL_C_DOUBLE) {
        const size_t bytes = static_cast<size_t>(rows) * VAB_REAL_SLOT;
        const size_t width = type == SQL_C_FLOAT ? sizeof(float) : sizeof(double);
        // Two limits apply: the text must be exactly one slot per row, and the converted numbers
        // must fit the buffer, 10 doubles needing 80 bytes.
        if (el->base == nullptr || static_cast<size_t>(el->length) != bytes || rows * width > held) {
          return mismatch(stmt, p, el->length, bytes);
        }
        for (SQLULEN i = 0; write && i < rows; ++i) {
          // One byte longer than the slot and zeroed, so strtod stops even when the text fills the
          // slot completely.
          char slot[VAB_REAL_SLOT + 1] = {};
          std::memcpy(slot, static_cast<const char*>(el->base) + i * VAB_REAL_SLOT, VAB_REAL_SLOT);
          const double value = std::strtod(slot, nullptr);
          if (type == SQL_C_FLOAT) {
            const auto f = static_cast<float>(value);
            // Copied as bytes at the tight width of the type, without assuming the buffer is
            // aligned for it.
            std::memcpy(static_cast<char*>(r.data) + i * sizeof f, &f, sizeof f);
          } else {
            std::memcpy(static_cast<char*>(r.data) + i * sizeof value, &value, sizeof value);
          }
        }
        continue;
      }
      if (write && el->base != nullptr && el->length > 0) {
        // A shorter element is accepted and fills only the start of the buffer; the rest keeps its
        // earlier contents.
        const size_t copy = static_cast<size_t>(el->length) < held ? static_cast<size_t>(el->length) : held;
        std::memcpy(r.data, el->base, copy);
      }
      // Has to follow both the lengths and the text of this parameter, since it compares the two.
      if (write) end_unended_texts(r, type, rows, element, held);
      continue;
    }
    for (int k = 0; k < shape.parts; ++k) {
      const size_t bytes = static_cast<size_t>(rows) * shape.widths[k];
      if (el[k].base == nullptr || static_cast<size_t>(el[k].length) != bytes) {
        return mismatch(stmt, p, el[k].length, bytes);
      }
    }
    const auto n = static_cast<int32_t>(rows);
    if (shape.layout == Layout::interval) {
      const auto* pairs = static_cast<const int16_t*>(el[0].base);
      // Each pair is code then sign, so row i's code is at 2 * i. Code 0 is refused here, because
      // the client must describe every row it sends.
      const SQLRETURN refused = vabs_bound_record::refuse_interval_codes(
          stmt, "Parameter", p, rows, false, [&](SQLULEN i) { return int32_t{pairs[2 * i]}; });
      if (refused != SQL_SUCCESS) return refused;
      // Every row's fields follow the C type's kind.
      if (write) unpack_intervals(stmt, static_cast<SQL_INTERVAL_STRUCT*>(r.data), n, el[1].base, el[1].length,
                                  el[0].base, el[0].length);
      continue;
    }
    if (!write) continue;
    switch (shape.layout) {
      case Layout::numeric:
        unpack_numerics(stmt, static_cast<SQL_NUMERIC_STRUCT*>(r.data), n, el[0].base, el[0].length);
        break;
      case Layout::date:
        unpack_dates(stmt, static_cast<SQL_DATE_STRUCT*>(r.data), n, el[0].base, el[0].length, el[1].base,
                     el[1].length);
        break;
      case Layout::time:
        unpack_times(stmt, static_cast<SQL_TIME_STRUCT*>(r.data), n, el[0].base, el[0].length);
        break;
      case Layout::timestamp:
        unpack_timestamps(stmt, static_cast<SQL_TIMESTAMP_STRUCT*>(r.data), n, el[0].base, el[0].length,
                          el[1].base, el[1].length, el[2].base, el[2].length);
        break;
      // Text, reals and intervals have already been dealt with above, so nothing remains for this
      // case.
      default:
        break;
    }
  }
  *taken = e;
  return SQL_SUCCESS;
}

}  // namespace

int16_t s_synch_bound_paramswv(uint32_t handle, int32_t count, RPCWVElement* elements) {
  VABS_TRACE(VABLOG_ENTRY, "synch_bound_paramswv(%p,%ld)\n", reinterpret_cast<void*>(uintptr_t{handle}),
             static_cast<long>(count));
  vab_stmt* stmt = vabs_stmt_of(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // Both descriptors are verified before take_parameters casts and reads them.
  if (vabs_chk_handle(VABS_TYPE_DESC, stmt->apd) != 0 || vabs_chk_handle(VABS_TYPE_DESC, stmt->ipd) != 0) {
    return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 5,
                     "General error: Internal server error, invalid descriptor (%s)", "synch_bound_paramwv");
  }
  // An unusable vector is treated as empty: no parameter is visited, the buffers keep their values
  // and the call succeeds.
  if (count < 0 || (count > 0 && elements == nullptr)) count = 0;
  int taken = 0;
  SQLRETURN rc = take_parameters(stmt, count, elements, false, &taken);
  if (rc != SQL_SUCCESS) return rc;
  // Leftover elements mean the client counted its parameters differently, so the values may belong
  // elsewhere; the call is refused while the buffers are still unchanged. A vector that ends early
  // between parameters is accepted.
  if (taken < count) {
    return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 39,
                     "General error: Internal server error, Unused iovecs (%u out of %d)",
                     static_cast<unsigned>(taken), count);
  }
  return take_parameters(stmt, count, elements, true, &taken);
}
