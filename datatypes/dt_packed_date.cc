// Dates and timestamps stored as packed digits: each element of the
// datetime part's list takes its digits from the digit string.
#include <string.h>

#include <string>

#include "datatypes/dt_numeric.h"
#include "storagedriver/driver_records.h"
#include "support/tw_date.h"

namespace {

// Only the year of the start day counts, its month and day being dropped. A start day of 0 stands
// for none and gives an offset of 0.
int32_t start_year(const DTSqlDatetime* dt) {
  if (dt->start_day == 0) return 0;
  int32_t y = 0, m = 0, d = 0;
  jdnl_to_ymd(dt->start_day, &y, &m, &d, 0);
  return y;
}

// A width of 0 makes the reader skip the element without taking digits. timestamp_packeddate
// repeats these widths as literals, so the two must change together.
int32_t width_of(int32_t element) {
  switch (element) {
    case DT_EL_DD: case DT_EL_MM: case DT_EL_YY: case DT_EL_HH: case DT_EL_MN: case DT_EL_SS:
    case DT_EL_FF:
      return 2;
    case DT_EL_DDD: return 3;
    case DT_EL_YYYY: return 4;
    default: return 0;
  }
}

}  // namespace

extern "C" {

int32_t packeddate_timestamp(RDIColumn* column, const DTSqlDatetime* dt, SQL_TIMESTAMP_STRUCT* ts,
                             const unsigned char* field) {
  const DTDescriptor* d = column->descriptor;
  char text[35];
  packednumeric_to_nts(d->context, &d->storage.packed, column->field_length, field, text);
  std::string digits;
  for (const char* p = text; *p; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  // A field holding plain zero yields the text "0", which is treated as having no digits at all.
  if (digits == "0") digits.clear();
  int32_t len = static_cast<int32_t>(digits.size());
  *ts = SQL_TIMESTAMP_STRUCT{};
  int32_t year = 0, day_of_year = 0;
  // Elements are visited last to first, the reverse of the writing order, with len passed by
  // address from call to call.
  for (int32_t i = dt->formatted_count - 1; i >= 0; --i) {
    const int32_t e = dt->formatted[i].element;
    const int32_t w = width_of(e);
    if (w == 0) continue;
    const int32_t v = get_mnemonic(w, digits.data(), &len);
    switch (e) {
      case DT_EL_DD: ts->day = static_cast<SQLUSMALLINT>(v); break;
      case DT_EL_DDD: day_of_year = v; break;
      case DT_EL_MM: ts->month = static_cast<SQLUSMALLINT>(v); break;
      case DT_EL_YY: case DT_EL_YYYY: year = v; break;
      case DT_EL_HH: ts->hour = static_cast<SQLUSMALLINT>(v); break;
      case DT_EL_MN: ts->minute = static_cast<SQLUSMALLINT>(v); break;
      case DT_EL_SS: ts->second = static_cast<SQLUSMALLINT>(v); break;
      case DT_EL_FF: ts->fraction = static_cast<SQLUINTEGER>(v); break;
      default: break;
    }
  }
  year += start_year(dt);
  ts->year = static_cast<SQLSMALLINT>(year);
  // A day of the year replaces month and day: 32 in 2001 is 1 January plus 31 days, so 1 February.
  // The year is stored again because 366 in a 365-day year lands on the next 1 January.
  if (day_of_year) {
    int32_t y = 0, m = 0, dd = 0;
    jdnl_to_ymd(ymd_to_jdnl(year, 1, 1, 0) + day_of_year - 1, &y, &m, &dd, 0);
    ts->year = static_cast<SQLSMALLINT>(y);
    ts->month = static_cast<SQLUSMALLINT>(m);
    ts->day = static_cast<SQLUSMALLINT>(dd);
  }
  return 0;
}

int32_t timestamp_packeddate(RDIColumn* column, const DTSqlDatetime* dt, const SQL_TIMESTAMP_STRUCT* ts,
                             unsigned char* field) {
  const DTDescriptor* d = column->descriptor;
  const int32_t year = ts->year - start_year(dt);
  char text[128] = {};
  int32_t pos = 0;
  // A list built by dtparse has at most 24 elements of at most 4 digits, 96 in all, which leaves
  // room in text for the terminator.
  for (int32_t i = 0; i < dt->formatted_count && pos < 96; ++i) {
    const int32_t e = dt->formatted[i].element;
    switch (e) {
      case DT_EL_DD: put_mnemonic(text, &pos, 2, ts->day); break;
      case DT_EL_DDD:
        // The day of the year counts from 1 and uses the real year, not the one reduced by the
        // start year: 1 February 2001 is 31 days after 1 January, so 32.
        put_mnemonic(text, &pos, 3,
                     ymd_to_jdnl(ts->year, ts->month, ts->day, 0) - ymd_to_jdnl(ts->year, 1, 1, 0) + 1);
        break;
      case DT_EL_MM: put_mnemonic(text, &pos, 2, ts->month); break;
      case DT_EL_YY: put_mnemonic(text, &pos, 2, year < 0 ? -year : year); break;
      case DT_EL_YYYY: put_mnemonic(text, &pos, 4, year < 0 ? -year : year); break;
      case DT_EL_HH: put_mnemonic(text, &pos, 2, ts->hour); break;
      case DT_EL_MN: put_mnemonic(text, &pos, 2, ts->minute); break;
      case DT_EL_SS: put_mnemonic(text, &pos, 2, ts->second); break;
      case DT_EL_FF: put_mnemonic(text, &pos, 2, static_cast<int32_t>(ts->fraction)); break;
      default: break;
    }
  }
  text[pos] = '\0';
  return nts_to_packednumeric(column, &d->storage.packed, text, field, column->field_length);
}

}  // extern "C"
