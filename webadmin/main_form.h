// The page handler of the form pages ("/", "/index.html", "/pelago.cgi").
#ifndef TW_WEBADMIN_MAIN_FORM_H
#define TW_WEBADMIN_MAIN_FORM_H

#include <stddef.h>

#include "webadmin/form_fields.h"
#include "webadmin/http_request.h"

namespace webadmin {

struct uri_entry;

// Builds the page into the page buffer and sets its length; 0, or a negative
// value after its error page was written to the connection.
int uri_pelago(const uri_entry* row, web_request* request, char* page, size_t* page_length,
               const form_fields* fields);

}  // namespace webadmin

#endif
