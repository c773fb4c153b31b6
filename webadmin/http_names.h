// The words of HTTP that httppelago and the bridge server's administration
// pages both write and read: method names, status lines and dates.
#ifndef TW_WEBADMIN_HTTP_NAMES_H
#define TW_WEBADMIN_HTTP_NAMES_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

namespace webadmin {

extern const char* const methods[13];
// The index into methods of a method name, in any case; -1 when unknown.
int32_t method_index(const char* name);

// The row of the status lines for a code; unknown codes give "500".
int index_of_response(int32_t code);
// "404 Not Found" for 404; unknown codes give "500 Internal Server Error".
const char* status_line(int32_t code);
// "Sun, 06 Nov 1994 08:49:37 GMT" into a buffer of size bytes (32 suffice).
void gm_timestr(time_t t, char* buffer, size_t size = 32);

}  // namespace webadmin

#endif
