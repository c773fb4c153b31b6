// Static files under the html folder of the install directory.
#ifndef TW_WEBADMIN_STATIC_FILES_H
#define TW_WEBADMIN_STATIC_FILES_H

#include "webadmin/http_request.h"

namespace webadmin {

// The content type by the text from the last '.' of the name.
const char* get_mime_type(const char* file_name);
// Sends the file the request path names, with its head. 0 when sent; -1
// with status 403 (a name holding ".."), 404 (not a readable regular file),
// or 0 after a failed send (nothing more to answer).
int uri_file(web_request& request);

}  // namespace webadmin

#endif
