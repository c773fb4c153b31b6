// Diagnostics of every bridge handle at both ends: a list of records that the
// handle's functions fill with post_error and SQLGetDiagRec reads.
#ifndef TW_BRIDGE_COMMON_VAB_DIAG_H
#define TW_BRIDGE_COMMON_VAB_DIAG_H

#include <stdint.h>

#include <sql.h>

// Longest message text, without its NUL.
#define VAB_DIAG_MESSAGE_MAX 1023

// Component bits of post_error.
#define VAB_COMPONENT_SERVER 1u
#define VAB_COMPONENT_CLIENT 2u
#define VAB_COMPONENT_COMMON 4u
#define VAB_COMPONENT_NONE 8u

// error_list flags bit: a return code has been set.
#define VAB_DIAG_RETURN_CODE_SET 1

#ifdef __cplusplus
extern "C" {
#endif

typedef struct error_record {
  char* class_origin;  // "ISO 9075", "ODBC 3.0" or "UNKNOWN"
  int32_t column_number;
  char* component;     // the component (connection name) of the diagnostic
  char* message;       // "[component]text", at most 1023 characters
  int32_t native_error;
  int32_t row_number;
  char* server_name;
  char* sqlstate;      // five characters
  char* subclass_origin;  // NULL when none was given
  struct error_record* next;
} error_record;

typedef struct error_list {
  SQLRETURN return_code;
  int32_t flags;
  int32_t current_record;  // -1 for none
  int32_t record_count;
  error_record* first;
  int32_t handle_type;     // 1 ENV, 2 DBC, 3 STMT, 4 DESC
} error_list;

// Stores the code and marks it set; returns it (0 for a NULL list).
int32_t set_return_code(error_list* list, int32_t return_code);
// Appends one record; a NULL list or a memory failure posts nothing. The
// format is formatted with its arguments once; the component is put in
// front as text, never read as a format.
void post_error(error_list* list, uint32_t component_bits, int32_t class_, int32_t column,
                const char* component, const char* server_name, int32_t native_error,
                int32_t row, const char* subclass_origin, const char* sqlstate,
                const char* format, ...) __attribute__((format(printf, 11, 12)));
// Frees every record; the return code stays but is no longer marked set.
void clear_error_list(error_list* list);

#ifdef __cplusplus
}
#endif

#endif
