// Packing of ODBC's date, time, timestamp, numeric and interval structures
// into plain integer and byte arrays for the wire, and back. The layouts are
// in README.md; integers are in the host's byte order (the RPC library
// converts).
//
// Every pack function takes for each output the address of the caller's
// array pointer and of its length: a NULL array is allocated zero-filled
// (the caller frees it) and its length stored; a given array is written only
// when its length, its capacity in bytes, holds the packed form. Every
// unpack function takes the length of each packed array and reads only when
// it holds n values. They return 0, or -1 after posting a diagnostic on the
// statement; pack_intervals returns -2, without a diagnostic, for an
// interval code outside 1 to 13.
#ifndef TW_BRIDGE_COMMON_VAB_PACK_H
#define TW_BRIDGE_COMMON_VAB_PACK_H

#include <stddef.h>
#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include "bridge/common/vab_stmt.h"

// Bytes of one packed value in each array.
#define VAB_PACK_YEAR 2
#define VAB_PACK_MONTH_DAY 4
#define VAB_PACK_TIME 6
#define VAB_PACK_NUMERIC 19
#define VAB_PACK_TS_PARTS 10
#define VAB_PACK_TS_FRACTION 4
#define VAB_PACK_INTERVAL_TYPE_SIGN 4
#define VAB_PACK_INTERVAL_FIELDS_MAX 20

#ifdef __cplusplus
extern "C" {
#endif

// stride: bytes from one input structure to the next; 0 for the structure's size.
int32_t pack_dates(vab_stmt* stmt, const SQL_DATE_STRUCT* dates, int32_t n, void** years,
                   int32_t* years_length, void** month_day, int32_t* month_day_length,
                   size_t stride);
int32_t unpack_dates(vab_stmt* stmt, SQL_DATE_STRUCT* dates, int32_t n, const void* years,
                     int32_t years_length, const void* month_day, int32_t month_day_length);

int32_t pack_times(vab_stmt* stmt, const SQL_TIME_STRUCT* times, int32_t n, void** packed,
                   int32_t* packed_length, size_t stride);
int32_t unpack_times(vab_stmt* stmt, SQL_TIME_STRUCT* times, int32_t n, const void* packed,
                     int32_t packed_length);

int32_t pack_numerics(vab_stmt* stmt, const SQL_NUMERIC_STRUCT* numerics, int32_t n,
                      void** packed, int32_t* packed_length, size_t stride);
int32_t unpack_numerics(vab_stmt* stmt, SQL_NUMERIC_STRUCT* numerics, int32_t n,
                        const void* packed, int32_t packed_length);

int32_t pack_timestamps(vab_stmt* stmt, const SQL_TIMESTAMP_STRUCT* timestamps, int32_t n,
                        void** parts, int32_t* parts_length, void** years,
                        int32_t* years_length, void** fractions, int32_t* fractions_length,
                        size_t stride);
int32_t unpack_timestamps(vab_stmt* stmt, SQL_TIMESTAMP_STRUCT* timestamps, int32_t n,
                          const void* parts, int32_t parts_length, const void* years,
                          int32_t years_length, const void* fractions,
                          int32_t fractions_length);

int32_t pack_intervals(vab_stmt* stmt, const SQL_INTERVAL_STRUCT* intervals, int32_t n,
                       void** fields, int32_t* fields_length, void** type_sign,
                       int32_t* type_sign_length, size_t stride);
int32_t unpack_intervals(vab_stmt* stmt, SQL_INTERVAL_STRUCT* intervals, int32_t n,
                         const void* fields, int32_t fields_length, const void* type_sign,
                         int32_t type_sign_length);

#ifdef __cplusplus
}
#endif

#endif
