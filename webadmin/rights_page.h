// The rights pane: which tables of the chosen company the chosen Pelago
// user may read, and granting or revoking SELECT for one table, for the
// tables of one key directory, for every table, or for the tables ticked in
// the list. Grants and revokes are SQL statements of the page's
// connection; "Revoke All" deletes the user's rows of the table-rights file.
#ifndef TW_WEBADMIN_RIGHTS_PAGE_H
#define TW_WEBADMIN_RIGHTS_PAGE_H

#include <string>

#include "webadmin/page_context.h"

namespace webadmin {

int display_rights(page_context& context, char* page, const form_fields* fields);
int display_rights_list(page_context& context, char* page);
int display_rights_by_table(page_context& context, char* page, const form_fields* fields);
int rights_table_grant(page_context& context, char* page, const std::string& table);
int rights_table_revoke(page_context& context, char* page, const std::string& table);
int revoke_selection(page_context& context, char* page, const form_fields* fields);
int grant_all(page_context& context, char* page);
int display_rights_keydir(page_context& context, char* page, const form_fields* fields);
int rights_keydir_grant(page_context& context, char* page, const std::string& company,
                        const std::string& grantee, const std::string& keydir);
int rights_keydir_revoke(page_context& context, char* page, const std::string& company,
                         const std::string& grantee, const std::string& keydir);
// GRANT (or REVOKE) SELECT on the company's table to (from) the grantee.
std::string right_statement(const page_context& context, bool grant, const std::string& table,
                            bool table_from_form);
// The company's tables of one key directory, by name descending.
std::string keydir_tables_statement(const page_context& context, const std::string& keydir);

}  // namespace webadmin

#endif
