// The login check of every form page: the owner "manager" of a Pelago data
// source, admitted when the driver accepts the connection with the password
// and the password matches the one stored, scrambled, in the storage
// driver's user file of that data source.
#ifndef TW_WEBADMIN_LOGIN_H
#define TW_WEBADMIN_LOGIN_H

#include "webadmin/form_fields.h"
#include "webadmin/http_request.h"

namespace webadmin {

// 0 admitted (the page state then holds the data source and the login);
// -1 refused (the page may hold why); -2 refused after an error page was
// written to the connection.
int validate_user(const char* user, const char* password, char* page, web_request* request,
                  const form_fields* fields);

}  // namespace webadmin

#endif
