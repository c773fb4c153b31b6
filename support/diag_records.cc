// Making, clearing and posting diagnostic records.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "support/tw_diag.h"
#include "support/tw_node.h"
#include "support/tw_node_kinds.h"
#include "support/tw_string.h"
#include "tw/engine_handles.h"

namespace {

// Collects diagnostics in a header that owns a singly linked list of records in posting order,
// with the records and their texts allocated on the header's memory handle. SetupErrorHeader
// empties the header for reuse, SetReturnCode and SetErrorCount store results in it, and PostError
// appends records at the tail. PostSmxError reaches a header through an engine handle's tag, then
// sets the return code and posts. Clearing resets neither the memory handle nor the ODBC version,
// so both last as long as the header.
void clear_header(ErrorHeader* h) {
  h->dynamic_function_code = 0;
  h->return_code = 0;
  h->record_count = 0;
  for (ErrorRecord* r = h->first; r != nullptr;) {
    ErrorRecord* next = r->next;
    tw_mem_free(h->handle, r->component);
    tw_mem_free(h->handle, r->message);
    tw_mem_free(h->handle, r->sqlstate);
    tw_mem_free(h->handle, r->subclass_origin);
    tw_mem_free(h->handle, r);
    r = next;
  }
  h->first = nullptr;
  h->last = nullptr;
  h->row_count = 0;
}

// The diagnostic header of an engine handle, found by its tag.
ErrorHeader* header_of(void* engine_handle) {
  // Reads the leading int32_t before the handle's type is known, so each of these engine
  // structures has to begin with its tag. An unrecognised tag gives no header, and PostSmxError
  // then posts nothing.
  switch (*static_cast<const int32_t*>(engine_handle)) {
    case ENGINE_TAG_ENVIRONMENT:
      return static_cast<engine_environment*>(engine_handle)->errors;
    case ENGINE_TAG_CONNECTION:
      return static_cast<engine_connection*>(engine_handle)->errors;
    case ENGINE_TAG_STATEMENT:
      return static_cast<engine_statement*>(engine_handle)->errors;
    default:
      return nullptr;
  }
}

// The ODBC 2 form of an ODBC 3 SQLSTATE, the state itself when no pair matches.
const char* odbc2_sqlstate(const char* sqlstate) {
  // The table ends at a row whose odbc3 text is empty; without that row the scan would run past
  // its end.
  for (const tw_sqlstate_pair* p = map_table; p->odbc3[0] != '\0'; ++p) {
    if (std::strcmp(p->odbc3, sqlstate) == 0) return p->odbc2;
  }
  return sqlstate;
}

}  // namespace

extern "C" {

ErrorHeader* CreateErrorHeader(tw_mem_handle* handle, const engine_environment* environment) {
  auto* h = static_cast<ErrorHeader*>(newNode(TW_NODE_SIZE_ERROR_HEADER, TW_KIND_ERROR_HEADER, handle));
  if (h == nullptr) return nullptr;
  h->handle = handle;
  // clear_header walks the list from first, so first has to be null before that call on a fresh
  // node.
  h->first = nullptr;
  clear_header(h);
  // Without an environment there is no ODBC 2 application to translate for.
  h->odbc_version = environment != nullptr ? environment->odbc_version : SQL_OV_ODBC3;
  return h;
}

int32_t SetupErrorHeader(ErrorHeader* header, int32_t function_code) {
  if (header == nullptr) return function_code;
  clear_header(header);
  header->dynamic_function_code = function_code;
  return function_code;
}

SQLRETURN SetReturnCode(ErrorHeader* header, int32_t return_code) {
  if (header != nullptr) header->return_code = return_code;
  return static_cast<SQLRETURN>(return_code);
}

void SetErrorCount(ErrorHeader* header, SQLLEN count) {
  if (header != nullptr) header->row_count = count;
}

void FreeErrorHeader(ErrorHeader* header) {
  if (header == nullptr) return;
  clear_header(header);
  tw_mem_free(header->handle, header);
}

void PostError(ErrorHeader* header, int32_t class_origin_flag, int32_t column_number,
               const char* component, int32_t native_error, SQLLEN row_number,
               const char* subclass_origin, const char* sqlstate, const char* format, ...) {
  if (header == nullptr) return;
  if (sqlstate == nullptr) sqlstate = "";
  if (header->odbc_version != SQL_OV_ODBC3) sqlstate = odbc2_sqlstate(sqlstate);

  auto* r = static_cast<ErrorRecord*>(
      newNode(TW_NODE_SIZE_ERROR_RECORD, TW_KIND_ERROR_RECORD, header->handle));
  // Without memory for the record the error is dropped, and the list and record_count stay as they
  // were.
  if (r == nullptr) return;
  if (component == nullptr || *component == '\0') component = TW_DIAG_DEFAULT_COMPONENT;
  r->class_origin_flag = class_origin_flag;
  r->column_number = column_number;
  r->component = string_duplicate(component, header->handle);
  r->native_error = native_error;
  r->row_number = row_number;
  char state[6];
  // At most five characters are kept, the length of an SQLSTATE, and snprintf terminates them.
  std::snprintf(state, sizeof state, "%s", sqlstate);
  r->sqlstate = string_duplicate(state, header->handle);
  r->subclass_origin = string_duplicate(subclass_origin, header->handle);

  char message[TW_DIAG_MESSAGE_MAX + 1];
  int used = 0;
  if (r->component != nullptr) {
    used = std::snprintf(message, sizeof message, "[%s]", component);
    if (used < 0) used = 0;
    // snprintf returns the length the text would have had, so a long component could put used
    // beyond the buffer. Capped, it points at the last byte and the format adds nothing.
    if (used > TW_DIAG_MESSAGE_MAX) used = TW_DIAG_MESSAGE_MAX;
  }
  message[used] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message + used, sizeof message - static_cast<std::size_t>(used), format, args);
    va_end(args);
  }
  r->message = string_duplicate(message, header->handle);

  r->next = nullptr;
  if (header->last != nullptr) {
    header->last->next = r;
  } else {
    header->first = r;
  }
  header->last = r;
  ++header->record_count;
}

void PostSmxError(void* engine_handle, const char* component, int32_t native_error,
                  const char* sqlstate, const char* message) {
  if (engine_handle == nullptr) return;
  ErrorHeader* h = header_of(engine_handle);
  if (h == nullptr) return;
  // Set before posting, so that the header holds SQL_ERROR even if the record cannot be allocated.
  SetReturnCode(h, SQL_ERROR);
  // The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
  PostError(h, 2, 0, component, native_error, 0, "ISO 9075", sqlstate, "%s",
            message != nullptr ? message : "");
}

}  // extern "C"
