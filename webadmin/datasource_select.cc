// Listing the Pelago data sources and writing the data-source row.
#include "webadmin/datasource_select.h"

#include <string.h>
#include <strings.h>

#include "webadmin/html_escape.h"
#include "webadmin/page_output.h"

namespace webadmin {

// Asks the ODBC driver manager for its data sources, keeps those whose description equals
// kPelagoDriver without regard to case, and uses that list to test a name, to pick a default and
// to write an HTML select row. The list is built anew on each call, so a change in the configured
// sources shows at the next one. output_datasource sets state.datasource before it writes, because
// both the selected option and the hidden last_datasource field are taken from it.
std::vector<std::string> pelago_datasources() {
  std::vector<std::string> names;
  SQLHENV env = nullptr;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return names;
  // The driver manager requires the ODBC version to be set before it will list data sources.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLCHAR name[256] = {};
    SQLCHAR description[256] = {};
    SQLSMALLINT name_length = 0;
    SQLSMALLINT description_length = 0;
    const SQLRETURN rc = SQLDataSources(env, direction, name, sizeof name - 1, &name_length,
                                        description, sizeof description - 1, &description_length);
    // A name or description cut to fit its buffer comes back as SQL_SUCCESS_WITH_INFO and is still
    // considered; the end of the list or an error ends the loop.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    // Without this step each call would return the first entry again and the loop would not end.
    direction = SQL_FETCH_NEXT;
    if (strcasecmp(reinterpret_cast<char*>(description), kPelagoDriver) == 0)
      names.emplace_back(reinterpret_cast<char*>(name));
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return names;
}

bool is_pelago_datasource(const std::string& name) {
  for (const std::string& n : pelago_datasources())
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
  return false;
}

std::string form_datasource(const form_fields* fields) {
  // A field that is present but empty still wins here, since getvalue gives null only when the
  // name is absent or there are no fields.
  if (const char* v = getvalue(fields, "initial_datasource")) return v;
  if (const char* v = getvalue(fields, "datasource")) return v;
  const std::vector<std::string> names = pelago_datasources();
  return names.empty() ? "" : names.front();
}

int output_datasource(page_context& context, char* page, const form_fields* fields,
                      const char* select_name) {
  const int socket = page_socket(context);
  const std::vector<std::string> names = pelago_datasources();
  state.datasource = form_datasource(fields);
  http_printf(socket, page, "<tr>\n%sDatasource%s\n", HEADER_TDBEGIN, HEADER_TDEND);
  http_printf(socket, page, "%s<select name=\"%s\" size=1>\n", DETAIL_TDBEGIN,
              html_escape(select_name).c_str());
  for (const std::string& n : names) {
    const std::string shown = html_escape(n);
    // Names are compared in their raw form; only the printed copies are escaped.
    http_printf(socket, page, "<option%s value=\"%s\">%s</option>\n",
                strcasecmp(n.c_str(), state.datasource.c_str()) == 0 ? " selected" : "",
                shown.c_str(), shown.c_str());
  }
  http_printf(socket, page, "</select>\n<input type=hidden name=last_datasource value=\"%s\">%s\n",
              html_escape(state.datasource).c_str(), DETAIL_TDEND);
  if (strcmp(select_name, "datasource") == 0)
    http_printf(socket, page, "%s<input type=submit name=datasource_refresh value=\"Refresh\">%s\n",
                DETAIL_TDBEGIN, DETAIL_TDEND);
  http_printf(socket, page, "</tr>\n");
  return 0;
}

}  // namespace webadmin
