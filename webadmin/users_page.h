// The users pane: which of the company's Pelago users may use ODBC, their
// passwords, and the owner's own password. Its decisions are written into
// the storage driver's user file; a user taken off also loses every table
// right in the table-rights file.
#ifndef TW_WEBADMIN_USERS_PAGE_H
#define TW_WEBADMIN_USERS_PAGE_H

#include <string>

#include "webadmin/page_context.h"

namespace webadmin {

// Applies a submitted form, then writes the pane; 0 or negative after an
// error page.
int display_users(page_context& context, char* page, const form_fields* fields);
// Applies the form to the user file; 0, or -1 after an error page.
int submit_users(page_context& context, char* page, const form_fields* fields);
// Deletes the grantee's rows of the table-rights file, in every schema when
// schema is empty, else in that one; 0, or -1 after an error page.
int revoke_all(page_context& context, char* page, const std::string& schema,
               const std::string& grantee);
// The statement listing the company's Pelago users.
std::string user_list_statement(const page_context& context);

}  // namespace webadmin

#endif
