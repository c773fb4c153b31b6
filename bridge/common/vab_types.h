// Small tables both bridge ends use to reason about ODBC type codes.
#ifndef TW_BRIDGE_COMMON_VAB_TYPES_H
#define TW_BRIDGE_COMMON_VAB_TYPES_H

#include <stdint.h>

#include <sql.h>

// get_type_len flag: character and binary types take the octet length.
#define VAB_TYPE_LEN_USE_OCTETS 1u

#ifdef __cplusplus
extern "C" {
#endif

// The byte length of one value of the C type; -1 for a code it does not know.
int32_t get_type_len(SQLSMALLINT c_type, int32_t octet_length, uint32_t flags);
// 0 and the default C type of the SQL type, or -1.
int32_t sqltype2ctype(SQLSMALLINT sql_type, SQLUSMALLINT* c_type);
// 0 when the code is valid, else -1.
int32_t valid_c_type(int32_t c_type);
int32_t valid_sql_type(int32_t sql_type);
int32_t is_c_dt_type(int32_t type);
int32_t is_sql_dt_type(int32_t type);
int32_t is_c_interval_type(int32_t type);
int32_t is_sql_interval_type(int32_t type);
int32_t is_sql_number_type(int32_t type);
// Descriptor codes of a date/time or interval type; the subcode is set only
// when flags has bit 1 or 2. NULL outputs are skipped.
void set_dt_codes_from_a_type(SQLSMALLINT type, SQLSMALLINT* desc_type, SQLSMALLINT* concise_type,
                              SQLSMALLINT* subcode, uint32_t flags);
void set_interval_codes_from_a_type(SQLSMALLINT type, SQLSMALLINT* desc_type,
                                    SQLSMALLINT* concise_type, SQLSMALLINT* subcode,
                                    uint32_t flags);
// The largest fixed length SQL_C_DEFAULT falls back to.
int32_t max_c_type_len(void);

#ifdef __cplusplus
}
#endif

#endif
