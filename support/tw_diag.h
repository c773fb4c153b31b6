// Diagnostic records: the diagnostic area of an SQL-engine
// handle, an ErrorHeader (node kind 300) with a chain of ErrorRecords (node
// kind 301), posted by every layer and read back by SQLGetDiagRec and
// SQLGetDiagField. SQLSTATEs are posted in their ODBC 3 form and translated
// through map_table when the environment works to ODBC 2.
#ifndef TW_SUPPORT_TW_DIAG_H
#define TW_SUPPORT_TW_DIAG_H

#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include "support/tw_export.h"
#include "support/tw_memory.h"

// Longest message text a record keeps, "[component]" prefix included.
#define TW_DIAG_MESSAGE_MAX 1023
// Component name of records posted without one, and the server name.
#define TW_DIAG_DEFAULT_COMPONENT "Tarnwick ODBC"
#define TW_DIAG_SERVER_NAME "Tarnwick ODBC 3.0"
// Class-origin flag value that reads as "ODBC 3.0"; any other reads "ISO 9075".
#define TW_DIAG_ORIGIN_ODBC3 1

#ifdef __cplusplus
extern "C" {
#endif

typedef struct engine_environment engine_environment;
typedef struct ErrorRecord ErrorRecord;

typedef struct ErrorHeader {
  int32_t dynamic_function_code;  // first word; the node kind is cleared away
  int32_t return_code;            // SQL_DIAG_RETURNCODE
  int32_t record_count;
  int32_t odbc_version;           // copied from the environment; 3 is ODBC 3
  tw_mem_handle* handle;          // where the header and its records live
  ErrorRecord* first;
  ErrorRecord* last;
  SQLLEN row_count;               // SQL_DIAG_ROW_COUNT
} ErrorHeader;

struct ErrorRecord {
  int32_t class_origin_flag;  // first word, as in the header
  int32_t column_number;
  char* component;            // also SQL_DIAG_CONNECTION_NAME
  char* message;              // "[" component "]" text, at most 1023 characters
  int32_t native_error;
  SQLLEN row_number;
  char* sqlstate;             // five characters, after translation
  char* subclass_origin;
  ErrorRecord* next;
};

// One ODBC 3 to ODBC 2 SQLSTATE translation; the table ends with an empty pair.
typedef struct tw_sqlstate_pair {
  char odbc3[6];
  char odbc2[6];
} tw_sqlstate_pair;

#define TW_MAP_TABLE_PAIRS 48
TW_SUPPORT_API extern const tw_sqlstate_pair map_table[TW_MAP_TABLE_PAIRS + 1];

TW_SUPPORT_API ErrorHeader* CreateErrorHeader(tw_mem_handle* handle,
                                              const engine_environment* environment);
TW_SUPPORT_API int32_t SetupErrorHeader(ErrorHeader* header, int32_t function_code);
TW_SUPPORT_API SQLRETURN SetReturnCode(ErrorHeader* header, int32_t return_code);
TW_SUPPORT_API void SetErrorCount(ErrorHeader* header, SQLLEN count);
TW_SUPPORT_API void FreeErrorHeader(ErrorHeader* header);

// The format is applied to the arguments with printf rules; it must be the
// caller's own text, never text from outside (post that as "%s").
TW_SUPPORT_API void PostError(ErrorHeader* header, int32_t class_origin_flag, int32_t column_number,
                              const char* component, int32_t native_error, SQLLEN row_number,
                              const char* subclass_origin, const char* sqlstate,
                              const char* format, ...) __attribute__((format(printf, 9, 10)));

// For an engine environment, connection or statement (first word 200, 201 or
// 202): sets its header's return code to -1 and posts the message as text.
TW_SUPPORT_API void PostSmxError(void* engine_handle, const char* component, int32_t native_error,
                                 const char* sqlstate, const char* message);

TW_SUPPORT_API SQLRETURN GetDiagRec(const ErrorHeader* header, SQLSMALLINT record_number,
                                    SQLCHAR* sqlstate, SQLINTEGER* native_error,
                                    SQLCHAR* message, SQLSMALLINT buffer_length,
                                    SQLSMALLINT* text_length);

TW_SUPPORT_API SQLRETURN GetDiagField(SQLSMALLINT handle_type, const ErrorHeader* header,
                                      SQLSMALLINT record_number, SQLSMALLINT field,
                                      SQLPOINTER value, SQLSMALLINT buffer_length,
                                      SQLSMALLINT* string_length);

#ifdef __cplusplus
}
#endif

#endif
