// The company and Pelago-user rows of the main form: the companies come
// from Pelago's company file, the users from the storage driver's user file
// and Pelago's per-company user files. Pelago's files are only read.
#ifndef TW_WEBADMIN_SELECTORS_H
#define TW_WEBADMIN_SELECTORS_H

#include <stddef.h>

#include "webadmin/page_context.h"

namespace webadmin {

// Sets state.company and state.supplied_company and writes the company
// row; 0, or -1 after an error page.
int output_company(page_context& context, char* page, const form_fields* fields);
// Sets state.pelagouser and writes the Pelago-user row; the user file stays
// open in context.user_isfd. 0, or -1 after an error page.
int output_user(page_context& context, char* page, const form_fields* fields);
// Writes the text into a field of the width, blank-filled when shorter and
// cut when longer; with terminate the field's last byte becomes NUL.
void pelagoputstr(const char* text, char* field, size_t width, bool terminate);
// The master folder of the data source's Pelago installation, ending in '/'
// ("" when pelago_path is not set).
std::string master_directory(page_context& context);

}  // namespace webadmin

#endif
