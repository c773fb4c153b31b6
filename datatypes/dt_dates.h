// Dates and timestamps: the intermediate timestamp (fraction in 10^-7 s), its
// checks and comparisons, and the stored date encodings (julian counts,
// formatted digits, calculated mixed-radix numbers, bit patterns and ASCII
// texts) that convert to and from it.
#ifndef TW_DATATYPES_DT_DATES_H
#define TW_DATATYPES_DT_DATES_H

#include <stdint.h>

#include <sqltypes.h>

#include "datatypes/dt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct RDIColumn;

// The fraction of a timestamp here counts 10^-7 s; the engine's counts
// nanoseconds. load_timestamp and save_timestamp convert between the two.
typedef SQL_TIMESTAMP_STRUCT DTTimestamp;

// An engine date (9, 91), time (10, 92) or timestamp (11, 93) into a
// timestamp; missing parts are 0.
void load_timestamp(int32_t sql_type, const void* value, DTTimestamp* ts);
// 1 when the parts the SQL type uses are in range (no month-length check).
int32_t valid_timestamp(int32_t sql_type, const DTTimestamp* ts);
// Writes the date (6 bytes), time (6 bytes) or timestamp (16 bytes) structure.
void save_timestamp(int32_t sql_type, const DTTimestamp* ts, void* destination);
int32_t compare_date_ts(const DTTimestamp* a, const DTTimestamp* b);
int32_t compare_time_ts(const DTTimestamp* a, const DTTimestamp* b);
int32_t compare_ts_ts(const DTTimestamp* a, const DTTimestamp* b);

// Julian counts in an integer field of the given format word. The integer
// part's GET list runs after reading, its PUT list before writing. Counts that
// leave 64 bits are error 909.
int32_t julianinteger_to_ts(struct RDIColumn* column, const DTSqlDatetime* part, DTTimestamp* ts,
                            const unsigned char* field, uint32_t format);
int32_t ts_to_julianinteger(struct RDIColumn* column, const DTSqlDatetime* part,
                            const DTTimestamp* ts, unsigned char* field, uint32_t format);
// Julian counts as ASCII digits filling the field (right-aligned on writing,
// the ASCII part's padding in front); a count longer than the field is 2008.
int32_t juliannumeric_to_ts(struct RDIColumn* column, const DTSqlDatetime* part, DTTimestamp* ts,
                            const unsigned char* field);
int32_t ts_to_juliannumeric(struct RDIColumn* column, const DTSqlDatetime* part,
                            const DTTimestamp* ts, unsigned char* field);
// Julian counts held in a host double.
int32_t juliandouble_to_ts(struct RDIColumn* column, const DTSqlDatetime* part, DTTimestamp* ts,
                           double value);
int32_t ts_to_juliandouble(struct RDIColumn* column, const DTSqlDatetime* part,
                           const DTTimestamp* ts, double* value);

int32_t bitpattern_to_ts(struct RDIColumn* column, const DTSqlDatetime* part, DTTimestamp* ts,
                         const unsigned char* field);
int32_t ts_to_bitpattern(struct RDIColumn* column, const DTSqlDatetime* part,
                         const DTTimestamp* ts, unsigned char* field);

// Formatted digits in an integer field (the list runs least significant first).
int32_t formatint_to_ts(struct RDIColumn* column, const DTSqlDatetime* part, DTTimestamp* ts,
                        const unsigned char* field, uint32_t format);
int32_t ts_to_formatint(struct RDIColumn* column, const DTSqlDatetime* part,
                        const DTTimestamp* ts, unsigned char* field, uint32_t format);
// Formatted ASCII texts (the list in written order).
int32_t asciidate_timestamp(struct RDIColumn* column, const DTSqlDatetime* part, DTTimestamp* ts,
                            const unsigned char* field);
int32_t timestamp_asciidate(struct RDIColumn* column, const DTSqlDatetime* part,
                            const DTTimestamp* ts, unsigned char* field);

// Calculated (mixed radix) dates in integer or ASCII storage; any other
// storage is error 910.
int32_t get_calculated_date(struct RDIColumn* column, const DTSqlDatetime* part, DTTimestamp* ts,
                            const unsigned char* field);
int32_t put_calculated_date(struct RDIColumn* column, const DTSqlDatetime* part,
                            const DTTimestamp* ts, unsigned char* field);

#ifdef __cplusplus
}
#endif

#endif
