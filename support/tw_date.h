// Date helpers: the current local date, three-way comparison of
// ODBC date, time and timestamp structures, and conversions between calendar
// dates and Julian day numbers (Fliegel–Van Flandern, no year 0: year -1 is
// the year before 1).
#ifndef TW_SUPPORT_TW_DATE_H
#define TW_SUPPORT_TW_DATE_H

#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include "support/tw_export.h"

// Calendar argument: Julian, Gregorian, or chosen by the date: Julian before
// 3 September 1752, i.e. for day numbers below TW_GREGORIAN_FIRST_DAY.
#define TW_CALENDAR_JULIAN 1
#define TW_CALENDAR_GREGORIAN 0
#define TW_CALENDAR_BY_DATE (-1)
#define TW_GREGORIAN_FIRST_YMD 17520903
#define TW_GREGORIAN_FIRST_DAY 2361222
// The first day number the conversions below handle, 1 March 4901 BC of the
// Julian calendar: for earlier days and dates their truncating divisions give
// no valid date.
#define TW_FIRST_DAY_NUMBER (-68607)

#ifdef __cplusplus
extern "C" {
#endif

TW_SUPPORT_API int32_t current_year(void);
TW_SUPPORT_API int32_t current_month(void);
TW_SUPPORT_API int32_t current_day(void);

// The difference a - b of the first differing field, most significant first;
// 0 when equal.
TW_SUPPORT_API int32_t date_compare(const SQL_DATE_STRUCT* a, const SQL_DATE_STRUCT* b);
TW_SUPPORT_API int32_t time_compare(const SQL_TIME_STRUCT* a, const SQL_TIME_STRUCT* b);
TW_SUPPORT_API int32_t timestamp_compare(const SQL_TIMESTAMP_STRUCT* a,
                                         const SQL_TIMESTAMP_STRUCT* b);

TW_SUPPORT_API int32_t ymd_to_jdnl(int32_t year, int32_t month, int32_t day, int32_t calendar);
TW_SUPPORT_API void jdnl_to_ymd(int32_t day_number, int32_t* year, int32_t* month, int32_t* day,
                                int32_t calendar);
// 0 is Sunday.
TW_SUPPORT_API int32_t jdnl_to_dow(int32_t day_number);

#ifdef __cplusplus
}
#endif

#endif
