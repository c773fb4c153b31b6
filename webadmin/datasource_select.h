// The data sources the pages may work on: those the driver manager lists
// with the driver description HOLLIN_PELAGO_PX7, and the form's row that
// chooses one of them.
#ifndef TW_WEBADMIN_DATASOURCE_SELECT_H
#define TW_WEBADMIN_DATASOURCE_SELECT_H

#include <string>
#include <vector>

#include "webadmin/page_context.h"

namespace webadmin {

// The names, in the driver manager's order.
std::vector<std::string> pelago_datasources();
// True when the name is one of them (compared without regard to case).
bool is_pelago_datasource(const std::string& name);
// The data source a form names: its "initial_datasource", else its
// "datasource", else the first Pelago data source. The login and the pages
// both take it from here, so a page never works on another data source than
// the one the login was checked against.
std::string form_datasource(const form_fields* fields);
// Sets state.datasource by form_datasource and writes the
// data-source row, the select named select_name; 0.
int output_datasource(page_context& context, char* page, const form_fields* fields,
                      const char* select_name);

}  // namespace webadmin

#endif
