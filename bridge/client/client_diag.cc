// Posting the client's own diagnostics, and the client's process-wide values.
#include <cstdarg>
#include <cstdio>

#include "bridge/client/vabc.h"

int32_t gbl_AttrTrace = 0;
char* gbl_AttrTraceFile = nullptr;
int32_t twvab_connection_pooling = 0;

// Builds the message in a stack buffer, so text beyond VAB_DIAG_MESSAGE_MAX characters is cut. It
// is handed on through "%s", which keeps a percent sign in it from being read as a second format.
void vabc_post(error_list* list, const vabc_dbc* dbc, int32_t native, const char* subclass,
               const char* sqlstate, const char* format, ...) {
  char text[VAB_DIAG_MESSAGE_MAX + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  post_error(list, VAB_COMPONENT_CLIENT, 1, 0, nullptr, dbc != nullptr ? dbc->dsn_name : nullptr,
             native, 0, subclass != nullptr ? subclass : "ISO 9075", sqlstate, "%s", text);
}
