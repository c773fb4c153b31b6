// Helpers the date encodings share with the SQL-side datetime conversions:
// julian splitting and counting, integer and ASCII count fields, and the
// start-year and day-of-year arithmetic.
#ifndef TW_DATATYPES_DT_DATE_INTERNAL_H
#define TW_DATATYPES_DT_DATE_INTERNAL_H

#include <stdint.h>

#include "datatypes/dt_dates.h"

namespace tw::dt {

int32_t date_start_year(const DTSqlDatetime* part);
// 9, 10 or 11: the part's SQL type, else the one its flags name.
int32_t date_part_type(const DTSqlDatetime* part);
int32_t day_of_year(const DTTimestamp* ts);
void apply_day_of_year(DTTimestamp* ts, int32_t doy);
bool before_start(const DTSqlDatetime* part, const DTTimestamp* ts);
// An integer field as a host value, through the integer part's GET list
// (32-bit operators up to 4 bytes of width, multi-precision ones beyond).
int32_t read_integer_field(struct RDIColumn* column, uint32_t format, const unsigned char* field,
                           int32_t extra_width, int64_t* out);
int32_t write_integer_field(struct RDIColumn* column, uint32_t format, unsigned char* field,
                            int32_t extra_width, int64_t value);
int32_t read_ascii_count(struct RDIColumn* column, const unsigned char* field, int32_t length,
                         int64_t* out);
int32_t write_ascii_count(struct RDIColumn* column, int64_t value, unsigned char* field,
                          int32_t length);
// The Gregorian date of a julian day number as jdnl_to_ymd gives it (a day of
// the year 0000 shows the year -1), through a shorter calculation from
// 0000-03-01 to 9999-12-31.
void gregorian_date(int64_t day_number, int32_t* year, int32_t* month, int32_t* day);
// A count of days from the start day as the date a date column shows: 1 with
// *out set, 2 for a day of the year 0 (no date: the column reads NULL), 0
// when the count names no day from 0000-01-01 to 9999-12-31.
int32_t day_count_date(int64_t count, int32_t start_day, SQL_DATE_STRUCT* out);
// A julian count v of the unit from the start day into ts; false when it
// names no day from 0000-01-01 to 9999-12-31 (or, for a time, no time of day).
bool julian_split(int32_t type, int32_t start_day, int32_t unit, int64_t v, DTTimestamp* ts);
// Error 2012 (SQLSTATE 22008): a date or time the field cannot hold or show.
int32_t date_range_error(struct RDIColumn* column);
int64_t julian_count(int32_t type, int32_t column_type, int32_t start_day, int32_t unit,
                     const DTTimestamp* ts);

}  // namespace tw::dt

#endif
