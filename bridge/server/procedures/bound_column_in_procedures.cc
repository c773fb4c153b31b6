// Copying a client's values of one bound column into the server's buffers,
// before a positioned operation makes the driver read them: the octet
// lengths and indicators, then the values as sent or rebuilt as the ODBC
// structures the driver reads. Every length and count is checked, and every
// interval code, before anything is written; no input is read past the
// length it came with and no buffer is written past its size.
#include <cstring>

#include "bridge/common/vab_pack.h"
#include "bridge/common/vab_types.h"
#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/procedures/bound_record.h"
#include "bridge/server/vabs_bound.h"
#include "bridge/server/vabs_handles.h"

namespace {

using namespace vabs_bound_record;

// The column's record; "not bound" has the member's own native.
Bound bound_column_in(uint32_t handle, uint16_t column, int32_t not_bound_native, const char* name,
                      bool lower_case = false) {
  // The third argument is what separates this lookup from the one for parameters, which passes
  // true there.
  return find(handle, column, false, true, name, Wording{not_bound_native, lower_case, "indicator"});
}

// The client's octet lengths and indicators, each exactly 4 x n bytes when
// sent: checked, or written into the record's arrays (widened, so -1, -3
// and -4 keep their meaning; with one shared array the indicators remain).
struct LengthsIn {
  // Callers fill this with a braced list, so the order of the members matters. The counts are in
  // bytes, and the pointers are borrowed for the length of the call. A null pointer or a count of
  // 0 means that the array was not sent.
  int32_t octet_count;
  const int32_t* octets;
  int32_t indicator_count;
  const int32_t* indicators;
};

// Checking is kept apart from writing so that both arrays are accepted before either one changes
// the record.
SQLRETURN check_lengths(const Bound& b, uint16_t column, const LengthsIn& in) {
  const struct {
    int32_t count;
    const int32_t* from;
    const char* what;
  } ins[] = {{in.octet_count, in.octets, "(octet length) "}, {in.indicator_count, in.indicators, "(indicator length)"}};
  for (const auto& one : ins) {
    // With n = 3 an array that was sent must have 12 bytes. One of 8 is refused, and the message
    // turns its bytes into values and reports 2.
    if (one.from != nullptr && one.count != 0 && !sized_for(one.count, b.n, 4)) {
      return vabs_post(VABS_TYPE_STMT, b.stmt, "ISO 9075", "HY000", 19,
                       "General error: COlumn %d %sinconsistency. (Client provided %ld, Server has %ld)", column,
                       one.what, static_cast<long>(one.count / 4), static_cast<long>(b.record->rows_allocated));
    }
  }
  return SQL_SUCCESS;
}

// This reads n entries from each array without testing its length, so check_lengths must have
// passed first.
void write_lengths(const Bound& b, const LengthsIn& in) {
  const struct {
    int32_t count;
    const int32_t* from;
    // The order of the two entries matters: where both targets are the same array, the indicators
    // must be written last to remain.
    SQLLEN* to;
  } ins[] = {{in.octet_count, in.octets, b.record->octet_lengths},
             {in.indicator_count, in.indicators, b.record->indicators}};
  for (const auto& one : ins) {
    // A record that has no array of this sort just drops what the client sent for it.
    if (one.from == nullptr || one.count == 0 || one.to == nullptr) continue;
    // The copy goes value by value because SQLLEN can be wider than the 32-bit wire values; a
    // block copy would then put two of them into one entry.
    for (SQLULEN i = 0; i < b.n; ++i) one.to[i] = one.from[i];
  }
}

// The client's figure must already be a number of values, not bytes, because it is printed beside
// the rows allocated. The says argument is the verb of the message, which differs between members.
SQLRETURN inconsistent(const Bound& b, uint16_t column, const char* says, int32_t client) {
  return vabs_post(VABS_TYPE_STMT, b.stmt, "ISO 9075", "HY000", 19,
                   "General error: Column %d inconsistency. (Client provided %ld, Server %s %ld)", column,
                   static_cast<long>(client), says, static_cast<long>(b.record->rows_allocated));
}

// Values copied as sent: count values of the width, no more than the rows
// allocated (bytes: no check) and never past the data buffer.
SQLRETURN copy_in(uint32_t handle, uint16_t column, int32_t count, const void* values, size_t width, bool checked,
                  const LengthsIn& lengths, const char* name, int32_t not_bound_native = 11,
                  const char* says = "has") {
  // The native code for an unbound column is 11 unless the member passes its own; the float and
  // double members pass 12.
  Bound col = bound_column_in(handle, column, not_bound_native, name);
  if (col.refused != SQL_SUCCESS) return col.refused;
  // A null pointer or a negative count becomes no values at all, and the call goes on to deliver
  // the lengths. Left negative, the count would become an enormous size in the cast below.
  if (values == nullptr || count < 0) count = 0;
  const size_t held = data_bytes(*col.record);
  size_t bytes = static_cast<size_t>(count) * width;
  // Both limits are needed: a count within the rows allocated can still overrun a buffer that was
  // bound for a narrower type. With 10 rows allocated, 12 values are refused and 4 are accepted;
  // there is no need to fill every row.
  if (checked && (static_cast<SQLULEN>(count) > col.record->rows_allocated || bytes > held)) {
    return inconsistent(col, column, says, count);
  }
  // This takes effect for the unchecked byte member, as the checked ones have been refused by now:
  // 50 bytes for a 40-byte buffer are cut to 40 without an error.
  if (bytes > held) bytes = held;
  // Nothing in the record has changed up to this point, so a refusal leaves the earlier values and
  // lengths in place.
  const SQLRETURN rc = check_lengths(col, column, lengths);
  if (rc != SQL_SUCCESS) return rc;
  write_lengths(col, lengths);
  if (bytes > 0) std::memcpy(col.record->data, values, bytes);
  return SQL_SUCCESS;
}

// The value count an array's length implies, and whether it lies within n
// to the rows allocated, what a rebuilt member reads from.
struct Implied {
  // Whole rows contained in the client's array; it also goes into the error messages.
  int32_t count;
  bool fits;
};

// The width is that of one packed row. A length that is not a multiple is rounded down, so 10
// bytes at width 4 count as 2 rows. A zero or negative length counts as none.
Implied implied(const Bound& b, int32_t length, size_t width, bool exact_rows) {
  const int32_t count = length > 0 ? length / static_cast<int32_t>(width) : 0;
  const auto rows = static_cast<SQLULEN>(count);
  // With n = 3 and 10 rows allocated, the loose form accepts 3 to 10 rows and the exact form
  // accepts 10 alone. The lower bound is what guarantees that n rows can be read when unpacking.
  const bool fits = exact_rows ? rows == b.record->rows_allocated : rows >= b.n && rows <= b.record->rows_allocated;
  return {count, fits};
}

// The record found for a rebuilt member and its data buffer holding n
// structures of the size; else the refusal.
Bound structures_in(uint32_t handle, uint16_t column, size_t structure, const char* name, bool lower_case = false) {
  // Members that rebuild structures report an unbound column with native code 12, where the plain
  // byte and integer copies use 11.
  Bound col = bound_column_in(handle, column, 12, name, lower_case);
  // The buffer is looked at only after a successful lookup. Its refusal goes into the same field,
  // so callers have one test to make for both failures.
  if (col.refused == SQL_SUCCESS && !holds(col, structure)) col.refused = no_data(col, column);
  return col;
}

// The lengths written and the values rebuilt, once every check has passed.
template <class Unpack>
SQLRETURN rebuild(const Bound& col, uint16_t column, const LengthsIn& lengths, Unpack unpack) {
  // Callers must have checked their packed arrays already, since this looks at the octet lengths
  // and indicators alone.
  const SQLRETURN rc = check_lengths(col, column, lengths);
  if (rc != SQL_SUCCESS) return rc;
  write_lengths(col, lengths);
  // The unpacker receives n, not the rows allocated, so later rows of the buffer are not asked
  // for. It runs before this function returns, which keeps the locals captured by reference in the
  // callers' lambdas alive.
  return unpack(static_cast<int32_t>(col.n)) == 0 ? SQL_SUCCESS : SQL_ERROR;
}

}  // namespace

// The length is in bytes, so the width is 1 and the row check is off: a byte count cannot be
// compared with a number of rows. Data beyond the buffer is cut off.
int16_t s_synch_bound_colin(uint32_t handle, uint16_t column, int32_t length, char* data, int32_t octet_count,
                            int32_t* octets, int32_t indicator_count, int32_t* indicators) {
  return copy_in(handle, column, length, data, 1, false, {octet_count, octets, indicator_count, indicators},
                 "synch_bound_colin");
}

// The length arrives in bytes and is turned into values for the row check: 40 bytes are 10
// integers.
int16_t s_synch_bound_colin_integer(uint32_t handle, uint16_t column, int32_t length, int32_t* values,
                                    int32_t octet_count, int32_t* octets, int32_t indicator_count,
                                    int32_t* indicators) {
  return copy_in(handle, column, length / 4, values, 4, true, {octet_count, octets, indicator_count, indicators},
                 "synch_bound_colin_integer");
}

// Two bytes make a value here, so 20 bytes are 10 values.
int16_t s_synch_bound_colin_smallint(uint32_t handle, uint16_t column, int32_t length, int16_t* values,
                                     int32_t octet_count, int32_t* octets, int32_t indicator_count,
                                     int32_t* indicators) {
  return copy_in(handle, column, length / 2, values, 2, true, {octet_count, octets, indicator_count, indicators},
                 "synch_bound_colin_smallint");
}

// The count is already in values and must not be divided as the integer members do.
int16_t s_synch_bound_colin_float(uint32_t handle, uint16_t column, int32_t count, float* values,
                                  int32_t octet_count, int32_t* octets, int32_t indicator_count,
                                  int32_t* indicators) {
  return copy_in(handle, column, count, values, sizeof(float), true,
                 {octet_count, octets, indicator_count, indicators}, "synch_bound_colin_float", 12, "says");
}

// Counted in values too; it shares native code 12 with the float member but keeps the default verb
// in its message.
int16_t s_synch_bound_colin_double(uint32_t handle, uint16_t column, int32_t count, double* values,
                                   int32_t octet_count, int32_t* octets, int32_t indicator_count,
                                   int32_t* indicators) {
  return copy_in(handle, column, count, values, sizeof(double), true,
                 {octet_count, octets, indicator_count, indicators}, "synch_bound_colin_double", 12);
}

int16_t s_synch_bound_colin_numeric(uint32_t handle, uint16_t column, int32_t length, char* packed,
                                    int32_t octet_count, int32_t* octets, int32_t indicator_count,
                                    int32_t* indicators) {
  Bound col = structures_in(handle, column, sizeof(SQL_NUMERIC_STRUCT), "synch_bound_colin_numeric");
  if (col.refused != SQL_SUCCESS) return col.refused;
  // A null array counts as no rows whatever length came with it, so it is refused below unless n
  // is 0.
  const Implied values = implied(col, packed != nullptr ? length : 0, VAB_PACK_NUMERIC, false);
  // Too many and too few rows are told apart by native code. With n = 3 and 10 rows allocated, 12
  // values are refused here with 19, while 2 pass on to the next test.
  if (static_cast<SQLULEN>(values.count) > col.record->rows_allocated) {
    return inconsistent(col, column, "has", values.count);
  }
  // Having passed the upper limit, a count that does not fit must be below n, and unpacking would
  // read beyond the client's array.
  if (!values.fits) {
    return vabs_post(VABS_TYPE_STMT, col.stmt, "ISO 9075", "HY000", 36, "General error: Buffer overrun.");
  }
  // The unpacker gets the original length in bytes, not the row count worked out above.
  return rebuild(col, column, {octet_count, octets, indicator_count, indicators}, [&](int32_t n) {
    return unpack_numerics(col.stmt, static_cast<SQL_NUMERIC_STRUCT*>(col.record->data), n, packed, length);
  });
}

int16_t s_synch_bound_colin_date(uint32_t handle, uint16_t column, int32_t years_length, int16_t* years,
                                 int32_t pairs_length, int16_t* month_day, int32_t octet_count, int32_t* octets,
                                 int32_t indicator_count, int32_t* indicators) {
  Bound col = structures_in(handle, column, sizeof(SQL_DATE_STRUCT), "synch_bound_colin_date");
  if (col.refused != SQL_SUCCESS) return col.refused;
  const Implied y = implied(col, years != nullptr ? years_length : 0, VAB_PACK_YEAR, false);
  const Implied p = implied(col, month_day != nullptr ? pairs_length : 0, VAB_PACK_MONTH_DAY, false);
  // Each array is judged by itself, and the two need not agree: with n = 3 and 10 rows allocated,
  // 5 years and 10 pairs are both accepted, since 3 rows are read from each.
  if (!y.fits || !p.fits) {
    return vabs_post(VABS_TYPE_STMT, col.stmt, "ISO 9075", "HY000", 19,
                     "General error: Column %d inconsistency. (Client provided %ld/%ld, Server has %ld)", column,
                     static_cast<long>(y.count), static_cast<long>(p.count),
                     static_cast<long>(col.record->rows_allocated));
  }
  return rebuild(col, column, {octet_count, octets, indicator_count, indicators}, [&](int32_t n) {
    return unpack_dates(col.stmt, static_cast<SQL_DATE_STRUCT*>(col.record->data), n, years, years_length,
                        month_day, pairs_length);
  });
}

int16_t s_synch_bound_colin_time(uint32_t handle, uint16_t column, int32_t length, int16_t* triples,
                                 int32_t octet_count, int32_t* octets, int32_t indicator_count,
                                 int32_t* indicators) {
  Bound col = structures_in(handle, column, sizeof(SQL_TIME_STRUCT), "synch_bound_colin_time");
  if (col.refused != SQL_SUCCESS) return col.refused;
  // One array carries the whole time, so a single count decides, under the loose rule of n up to
  // the rows allocated.
  const Implied t = implied(col, triples != nullptr ? length : 0, VAB_PACK_TIME, false);
  if (!t.fits) {
    return vabs_post(VABS_TYPE_STMT, col.stmt, "ISO 9075", "HY000", 19,
                     "General error: column %d inconsistency. (Client provided %ld, Server has %ld)", column,
                     static_cast<long>(t.count), static_cast<long>(col.record->rows_allocated));
  }
  return rebuild(col, column, {octet_count, octets, indicator_count, indicators}, [&](int32_t n) {
    return unpack_times(col.stmt, static_cast<SQL_TIME_STRUCT*>(col.record->data), n, triples, length);
  });
}

// The fields come dense: two words a row for codes 1, 2 and 7, five for the
// others, in a run sized for the rows allocated.
int16_t s_synch_bound_colin_interval(uint32_t handle, uint16_t column, int32_t fields_length, int32_t* fields,
                                     int32_t pairs_length, int16_t* pairs, int32_t octet_count, int32_t* octets,
                                     int32_t indicator_count, int32_t* indicators) {
  // The one member that asks for the lower-case wording when the lookup fails.
  Bound col = structures_in(handle, column, sizeof(SQL_INTERVAL_STRUCT), "synch_bound_colin_interval", true);
  if (col.refused != SQL_SUCCESS) return col.refused;
  // The fields are measured at the widest row and must match the rows allocated exactly, even when
  // shorter intervals leave part of the run unused. The pairs follow the loose rule.
  const Implied f = implied(col, fields != nullptr ? fields_length : 0, VAB_PACK_INTERVAL_FIELDS_MAX, true);
  const Implied p = implied(col, pairs != nullptr ? pairs_length : 0, VAB_PACK_INTERVAL_TYPE_SIGN, false);
  if (!f.fits || !p.fits) {
    return vabs_post(VABS_TYPE_STMT, col.stmt, "ISO 9075", "HY000", 19,
                     "General error: Column %d inconsistency. (Client provided %ld/%ld, Server has %ld)", column,
                     static_cast<long>(f.count), static_cast<long>(p.count),
                     static_cast<long>(col.record->rows_allocated));
  }
  // The code of row i is the first of its pair, at index 2 * i, with the sign after it. The check
  // on the pairs above must come first, as it guarantees n pairs to read; a null array gets
  // through it only when n is 0. Codes are settled before unpacking because they decide where rows
  // start: after codes 1 and 3, the third row begins at word 7.
  const SQLRETURN rc = refuse_interval_codes(col.stmt, col.what, column, col.n, false,
                                             [&](SQLULEN i) { return int32_t{pairs[2 * i]}; });
  if (rc != SQL_SUCCESS) return rc;
  return rebuild(col, column, {octet_count, octets, indicator_count, indicators}, [&](int32_t n) {
    return unpack_intervals(col.stmt, static_cast<SQL_INTERVAL_STRUCT*>(col.record->data), n, fields,
                            fields_length, pairs, pairs_length);
  });
}

int16_t s_synch_bound_colin_timestamp(uint32_t handle, uint16_t column, int32_t parts_length, int16_t* parts,
                                      int32_t years_length, int16_t* years, int32_t fractions_length,
                                      int32_t* fractions, int32_t octet_count, int32_t* octets,
                                      int32_t indicator_count, int32_t* indicators) {
  Bound col = structures_in(handle, column, sizeof(SQL_TIMESTAMP_STRUCT), "synch_bound_colin_timestamp");
  if (col.refused != SQL_SUCCESS) return col.refused;
  // All three arrays must cover exactly the rows allocated, unlike dates and times. With 10 rows
  // allocated and n = 3, each must hold 10 rows although 3 are rebuilt.
  const Implied g = implied(col, parts != nullptr ? parts_length : 0, VAB_PACK_TS_PARTS, true);
  const Implied y = implied(col, years != nullptr ? years_length : 0, VAB_PACK_YEAR, true);
  const Implied f = implied(col, fractions != nullptr ? fractions_length : 0, VAB_PACK_TS_FRACTION, true);
  if (!g.fits || !y.fits || !f.fits) {
    return vabs_post(VABS_TYPE_STMT, col.stmt, "ISO 9075", "HY000", 19,
                     "General error: Column %d inconsistency. (Client provided %ld/%ld/%ld, Server has %ld)",
                     column, static_cast<long>(g.count), static_cast<long>(y.count), static_cast<long>(f.count),
                     static_cast<long>(col.record->rows_allocated));
  }
  // The arrays go to the unpacker as parts, years, fractions, each followed by its own length in
  // bytes.
  return rebuild(col, column, {octet_count, octets, indicator_count, indicators}, [&](int32_t n) {
    return unpack_timestamps(col.stmt, static_cast<SQL_TIMESTAMP_STRUCT*>(col.record->data), n, parts,
                             parts_length, years, years_length, fractions, fractions_length);
  });
}
