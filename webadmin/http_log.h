// The program's log: "vororavur.log" in the LogDir of the settings file,
// written only when that file already exists. It is opened once in the
// listening process and shared, unbuffered, by every request process.
#ifndef TW_WEBADMIN_HTTP_LOG_H
#define TW_WEBADMIN_HTTP_LOG_H

#include <stdio.h>

namespace webadmin {

// The log file, or null when nothing is logged.
extern FILE* lfp;

// Opens the log for appending (never truncated, a link never followed, only
// a regular file) and writes "Logging started\n". Returns true when logging.
bool start_logging();
// Writes one formatted text to the log, when there is one.
void http_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace webadmin

#endif
