// The Basic authorisation check of the form pages.
#ifndef TW_WEBADMIN_BASIC_AUTH_H
#define TW_WEBADMIN_BASIC_AUTH_H

#include <stddef.h>

#include "webadmin/form_fields.h"
#include "webadmin/http_request.h"

namespace webadmin {

// 1 when the request may proceed; -1 refused (status 401; the page holds the
// refusal text when credentials came and were refused, else nothing); -2
// refused after an error page was written to the connection.
int authorised(web_request& request, char* page, size_t* page_length, const form_fields* fields);

}  // namespace webadmin

#endif
