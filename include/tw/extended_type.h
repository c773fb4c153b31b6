// The full description of an SQL type or of an expression's result
// (extended_type_info): what the engine tells an application about a result
// column or a parameter, what a storage driver keeps for every catalogue
// column, and what the compiler derives for every expression. Also the
// engine's maxima that derived lengths and precisions are capped at.
//
// In-memory record only: it crosses the storage-driver interface inside
// RDIColumnInfo as a C struct of the same build, never a file or the wire.
#ifndef TW_EXTENDED_TYPE_H
#define TW_EXTENDED_TYPE_H

#include <stdint.h>

// Room of each text field, its NUL included.
#define TW_TYPE_TEXT 64

// The largest length or display size a derived description carries: what an
// int32 length field holds. Sums and products beyond it are cut to it.
#define TW_TYPE_MAX_LENGTH 2147483647
// The most decimal digits of a NUMERIC or DECIMAL: every 38-digit number fits
// the 128-bit magnitude of SQL_NUMERIC_STRUCT.
#define TW_TYPE_MAX_NUMERIC_PRECISION 38

// Length of the long types, whose size is not known (SQL_NO_TOTAL).
#define TW_TYPE_NO_TOTAL (-4)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct extended_type_info {
  int32_t type;                      // concise SQL type code
  int32_t datetime_interval_code;    // 1 date, 2 time, 3 timestamp; 1-13 intervals; else 0
  int32_t interval_precision;        // interval leading precision
  int32_t display_size;
  int32_t fixed_prec_scale;          // FIXED_PREC_SCALE of the type list
  char literal_prefix[TW_TYPE_TEXT];
  char literal_suffix[TW_TYPE_TEXT];
  char local_type_name[TW_TYPE_TEXT];  // the type constant's name, "SQL_INTEGER"
  char type_name[TW_TYPE_TEXT];        // "INTEGER"
  int32_t nullable;                  // 0 no, 1 yes
  int32_t radix;                     // 10, 2 or 0
  int32_t length;                    // characters, bytes, or the value's size (-4: long types)
  int32_t precision;
  int32_t scale;                     // intervals: the fractional-second precision
  int32_t auto_unique;
  int32_t verbose_type;              // 9 datetime, 10 interval, else the concise code
  int32_t searchable;                // 3 all comparisons, 1 LIKE only, 0 none
  int32_t case_sensitive;
  int32_t unsigned_attribute;        // -1 where it does not apply
  int32_t updatable;
  int32_t column_size;
  int32_t sql_precision;             // binary digits for FLOAT, REAL, DOUBLE
  char create_params[TW_TYPE_TEXT];  // "length", "precision,scale", "precision"
  int32_t minimum_scale;
  int32_t maximum_scale;
} extended_type_info;

// The default descriptions, one per SQL type code the engine knows.
extern const extended_type_info data_default_type_integer;
extern const extended_type_info data_default_type_smallint;
extern const extended_type_info data_default_type_tinyint;
extern const extended_type_info data_default_type_bigint;
extern const extended_type_info data_default_type_double;
extern const extended_type_info data_default_type_float;
extern const extended_type_info data_default_type_real;
extern const extended_type_info data_default_type_char;
extern const extended_type_info data_default_type_varchar;
extern const extended_type_info data_default_type_longvarchar;
extern const extended_type_info data_default_type_longvarbinary;
extern const extended_type_info data_default_type_numeric;
extern const extended_type_info data_default_type_decimal;
extern const extended_type_info data_default_type_bit;
extern const extended_type_info data_default_type_binary;
extern const extended_type_info data_default_type_varbinary;
extern const extended_type_info data_default_type_date;
extern const extended_type_info data_default_type_time;
extern const extended_type_info data_default_type_timestamp;
extern const extended_type_info data_default_type_2_date;
extern const extended_type_info data_default_type_2_time;
extern const extended_type_info data_default_type_2_timestamp;
extern const extended_type_info data_default_type_interval_year;
extern const extended_type_info data_default_type_interval_month;
extern const extended_type_info data_default_type_interval_day;
extern const extended_type_info data_default_type_interval_hour;
extern const extended_type_info data_default_type_interval_minute;
extern const extended_type_info data_default_type_interval_second;
extern const extended_type_info data_default_type_interval_year_to_month;
extern const extended_type_info data_default_type_interval_day_to_hour;
extern const extended_type_info data_default_type_interval_day_to_minute;
extern const extended_type_info data_default_type_interval_day_to_second;
extern const extended_type_info data_default_type_interval_hour_to_minute;
extern const extended_type_info data_default_type_interval_hour_to_second;
extern const extended_type_info data_default_type_interval_minute_to_second;

// Copies the default description of the SQL type code into *info and returns
// 0. A code without a description (or a NULL info) returns -1 and leaves the
// record untouched. Answers the storage drivers' type-description request.
int32_t get_extended_type_info(extended_type_info* info, int32_t sql_type);

#ifdef __cplusplus
}
#endif

#endif
