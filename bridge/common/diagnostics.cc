// The diagnostic lists of the bridge's handles.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/common/vab_diag.h"
#include "bridge/common/vab_log.h"

namespace {

// Builds, chains and frees the diagnostic records that an error_list owns. post_error fills a new
// record with its own copies of the texts and links it at the tail only after every copy has
// succeeded, so records stand in posting order; clear_error_list frees the chain and resets the
// list. Posting leaves the list's return code alone, so a caller that wants one stored also calls
// set_return_code. All three entry points accept a null list.
const char* class_origin_of(int32_t class_) {
  if (class_ == 1) return "ISO 9075";
  if (class_ == 0) return "ODBC 3.0";
  return "UNKNOWN";
}

// The tests run from strongest to weakest: an environment handle gives an empty name even when a
// component is passed, and a passed component beats the bits. With both the client and the server
// bit set, the client's name wins. The result is borrowed, so post_error copies it.
const char* component_of(const error_list* list, uint32_t bits, const char* component) {
  if (list->handle_type == SQL_HANDLE_ENV) return "";
  if (component != nullptr) return component;
  if ((bits & VAB_COMPONENT_NONE) != 0) return "";
  if ((bits & VAB_COMPONENT_CLIENT) != 0) return "Tarnwick ODBC (Client)";
  if ((bits & VAB_COMPONENT_SERVER) != 0) return "Tarnwick ODBC (Server)";
  if ((bits & VAB_COMPONENT_COMMON) != 0) return "Tarnwick ODBC (Common)";
  return "Tarnwick ODBC";
}

// Takes a half-filled record too: calloc left the unset pointers null, and free ignores null. It
// does not follow next, so a caller walking the chain must read that first.
void free_record(error_record* record) {
  std::free(record->class_origin);
  std::free(record->component);
  std::free(record->message);
  std::free(record->server_name);
  std::free(record->sqlstate);
  std::free(record->subclass_origin);
  std::free(record);
}

void trace_exit(const char* reason) {
  if ((vablog & (VABLOG_INTERNAL | VABLOG_EXIT)) == (VABLOG_INTERNAL | VABLOG_EXIT)) {
    log_msg("\t-^post_error()%s\n", reason);
  }
}

// "[component]" followed by the formatted text, at most 1023 characters.
char* build_message(const char* component, const char* format, va_list arguments) {
  char text[VAB_DIAG_MESSAGE_MAX + 1];
  if (std::vsnprintf(text, sizeof text, format, arguments) < 0) text[0] = '\0';
  const std::size_t component_length = std::strlen(component);
  const std::size_t text_length = std::strlen(text);
  std::size_t total = component_length + 2 + text_length;
  // The 2 counts the brackets. With the limit of 1023, the 22 characters of "Tarnwick ODBC
  // (Client)" leave 999 for the text, and append drops the rest.
  if (total > VAB_DIAG_MESSAGE_MAX) total = VAB_DIAG_MESSAGE_MAX;
  char* message = static_cast<char*>(std::malloc(total + 1));
  if (message == nullptr) return nullptr;
  std::size_t at = 0;
  const auto append = [&](const char* part, std::size_t length) {
    const std::size_t room = total - at;
    const std::size_t n = length < room ? length : room;
    std::memcpy(message + at, part, n);
    at += n;
  };
  append("[", 1);
  append(component, component_length);
  append("]", 1);
  append(text, text_length);
  message[at] = '\0';
  return message;
}

}  // namespace

// Hands the code back so that a caller can store and return it in one statement; with a null list
// the result is 0, whatever was passed.
extern "C" int32_t set_return_code(error_list* list, int32_t return_code) {
  if (list == nullptr) return 0;
  list->return_code = static_cast<SQLRETURN>(return_code);
  list->flags |= VAB_DIAG_RETURN_CODE_SET;
  return return_code;
}

extern "C" void post_error(error_list* list, uint32_t component_bits, int32_t class_,
                           int32_t column, const char* component, const char* server_name,
                           int32_t native_error, int32_t row, const char* subclass_origin,
                           const char* sqlstate, const char* format, ...) {
  if ((vablog & (VABLOG_INTERNAL | VABLOG_ENTRY)) == (VABLOG_INTERNAL | VABLOG_ENTRY)) {
    log_msg("\t^post_error(%p,%lu,%d,%ld,%p,%p,%ld,%ld,%p,%p,%p)\n", static_cast<void*>(list),
            static_cast<unsigned long>(component_bits), class_, static_cast<long>(column),
            static_cast<const void*>(component), static_cast<const void*>(server_name),
            static_cast<long>(native_error), static_cast<long>(row),
            static_cast<const void*>(subclass_origin), static_cast<const void*>(sqlstate),
            static_cast<const void*>(format));
  }
  if (list == nullptr) {
    trace_exit(" (NULL errp)");
    return;
  }
  auto* record = static_cast<error_record*>(std::calloc(1, sizeof(error_record)));
  if (record == nullptr) {
    if ((vablog & (VABLOG_INTERNAL | VABLOG_EXIT)) == (VABLOG_INTERNAL | VABLOG_EXIT)) {
      log_msg("\t-^post_error() (failed alloc for error_record allocating %d bytes)\n",
              static_cast<int>(sizeof(error_record)));
    }
    return;
  }
  // The record is linked only when it is whole: a half-made diagnostic would
  // be read with texts missing.
  const char* failed = nullptr;
  const char* chosen = component_of(list, component_bits, component);
  record->column_number = column;
  record->native_error = native_error;
  record->row_number = row;
  // The first copy that fails ends the chain of tests and sets the trace text. A null
  // subclass_origin, sqlstate or format is no failure and leaves its field null, while a null
  // server_name becomes an empty text.
  if ((record->class_origin = strdup(class_origin_of(class_))) == nullptr) {
    failed = " (strdup(class_origin) failed)";
  } else if ((record->component = strdup(chosen)) == nullptr) {
    failed = " (strdup(connection_name) failed)";
  } else if ((record->server_name = strdup(server_name != nullptr ? server_name : "")) ==
             nullptr) {
    failed = " (strdup(server_name) failed)";
  } else if (subclass_origin != nullptr &&
             (record->subclass_origin = strdup(subclass_origin)) == nullptr) {
    failed = " (strdup(subclass_origin) failed)";
  } else if (sqlstate != nullptr && (record->sqlstate = strndup(sqlstate, 5)) == nullptr) {
    failed = " (strdup(sqlstate) failed)";
  } else if (format != nullptr) {
    va_list arguments;
    va_start(arguments, format);
    record->message = build_message(chosen, format, arguments);
    va_end(arguments);
    if (record->message == nullptr) failed = " (failed alloc for message)";
  }
  if (failed != nullptr) {
    free_record(record);
    trace_exit(failed);
    return;
  }
  // tail points at the link to fill rather than at a record, so an empty list needs no case of its
  // own.
  error_record** tail = &list->first;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = record;
  ++list->record_count;
  trace_exit("");
}

extern "C" void clear_error_list(error_list* list) {
  if (list == nullptr) return;
  error_record* record = list->first;
  while (record != nullptr) {
    error_record* next = record->next;
    free_record(record);
    record = next;
  }
  // Clearing the flags also drops VAB_DIAG_RETURN_CODE_SET: the old return_code stays in its field
  // but is no longer marked as set.
  list->first = nullptr;
  list->flags = 0;
  list->current_record = -1;
  list->record_count = 0;
}
