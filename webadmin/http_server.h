// The server: the URI table and its dispatch, reading one request, the
// process per request and the listening loop.
#ifndef TW_WEBADMIN_HTTP_SERVER_H
#define TW_WEBADMIN_HTTP_SERVER_H

#include <stddef.h>
#include <stdint.h>

#include "webadmin/form_fields.h"
#include "webadmin/http_request.h"

namespace webadmin {

using uri_handler = int (*)(const struct uri_entry* row, web_request* request, char* page,
                            size_t* page_length, const form_fields* fields);

// A row of the URI table; the table ends with a null path.
struct uri_entry {
  const char* path;
  uri_handler handler;
  uint32_t flags;  // kCachePublic, kNeedsLogin
};
extern const uri_entry uri_table[];

// The row whose path equals the request's exactly, or -1.
int fn_index_from_uri(const uri_entry* table, const web_request& request);
// Parses, dispatches and answers one request whose head (through its blank
// line) and any body bytes after it have arrived; 0 answered, -1 otherwise.
int process_request(int socket, const char* head, size_t head_length, const char* rest,
                    size_t rest_length, const timespec& deadline);
// Reads one request within its time limit and answers it.
void handle_request(int socket);
// Forks: 0 in the child; in the parent, after the child ended (or was ended
// at its time limit), 1 for exit code 0, -1 otherwise.
int start_process();
// Runs the server on the port (text); returns 1 only when it cannot listen.
int http_start(const char* port);

}  // namespace webadmin

#endif
