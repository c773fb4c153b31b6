// The ODBC trace log of the SQL engine's entry points. A format string in the
// writer's own directive language ("SQLBindCol( %h, %u, %i, %p, %I, %p )",
// "SQLBindCol() returns %e") is expanded with its arguments into one line.
// log_message writes only for enabled trace classes, and none is enabled;
// _log_message always writes.
//
// Directives: %i int16 and %I int32 as "%d"; %u uint16 and %U uint32 as "%u";
// %h, %p a pointer; %s a text as "%p->%s"; %e a return code by name;
// %S a text and an int16 length; %*I a pointer to int32; %*h a pointer to a
// pointer; %*S a text and a pointer to an int16 length. Small integers are
// passed as int, as C promotes them.
//
// A connection-string "PWD" value inside any text argument is written as
// "****". A bare password argument cannot be recognised: callers trace it as
// "****" themselves.
#ifndef TW_SUPPORT_TW_TRACE_H
#define TW_SUPPORT_TW_TRACE_H

#include <stdarg.h>
#include <stdint.h>

#include "support/tw_export.h"
#include "support/tw_registry.h"

// Trace classes the entry points pass.
#define TW_TRACE_CALL 4   // entry and successful return
#define TW_TRACE_ERROR 8  // error return

// The settings file whose section "settings" (in braces) names the trace file
// in its key "log_file". The environment variable TW_TRACE_CONFIG_ENV, when
// set and not empty, names another file.
#ifndef TW_TRACE_CONFIG
#define TW_TRACE_CONFIG TW_DEFAULT_CONFIG
#endif
#define TW_TRACE_CONFIG_ENV "TW_TRACE_CONFIG"

#ifdef __cplusplus
extern "C" {
#endif

TW_SUPPORT_API void log_message(const char* source_file, int32_t line, uint32_t trace_class,
                                const char* format, ...);

// Writes one line to the file named by the registry's "log_file" setting, or
// to standard error when it is empty, cannot be opened or the registry is
// NULL. A trace file is created with mode 0600.
TW_SUPPORT_API void _log_message(const char* source_file, int32_t line, uint32_t trace_class,
                                 registry* reg, const char* format, va_list arguments);

#ifdef __cplusplus
}
#endif

#endif
