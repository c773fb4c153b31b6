// The page context: connecting to the data source, statement handles, the
// pages' error page.
#include "webadmin/page_context.h"

#include <odbcinst.h>
#include <stdlib.h>
#include <string.h>

#include "isam/px7_isam.h"
#include "webadmin/html_escape.h"
#include "webadmin/http_response.h"
#include "webadmin/page_output.h"
#include "webadmin/templates.h"

namespace webadmin {

// Shared by the login check and the page handlers: validate_user stores the data source and the
// login here, and datasource_setting, uri_connect and company_select read them without taking them
// as parameters.
page_state state;

namespace {

// Installed by uri_setup as the registry's reader, so that get_profile_string takes its values
// from the driver manager.
int profile_string(const char* section, const char* key, const char* fallback, char* output,
                   int output_length, const char* file_name) {
  return SQLGetPrivateProfileString(section, key, fallback, output, output_length, file_name);
}

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// A value of the connection string: braced when it holds ';' or '=', so it
// stays one value; false for a value holding a brace, which no form of the
// string can carry safely.
bool connection_value(const std::string& value, std::string& out) {
  if (value.find_first_of("{}") != std::string::npos) return false;
  // Unbraced, a ';' would end the value and start another keyword: the password "x;uid=y" is
  // written as "{x;uid=y}".
  out += value.find_first_of(";=") != std::string::npos ? "{" + value + "}" : value;
  return true;
}

// Replaces whatever the page held with the message, even when report is false: validate_user
// searches the page for kRefusedLogin to tell a refused login from other failures.
int connect_failed(page_context& context, char* page, bool report, const std::string& message) {
  safe_strcpy(page, message.c_str(), static_cast<int32_t>(kPageSize));
  if (report) return_error(context, message.c_str());
  return -1;
}

int allocate_statements(page_context& context, char* page, bool report) {
  // If only the second allocation fails, the first handle stays in the context and is freed by
  // uri_disconnect.
  if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, context.dbc, &context.query_stmt)) ||
      !succeeded(SQLAllocHandle(SQL_HANDLE_STMT, context.dbc, &context.action_stmt)))
    return connect_failed(context, page, report,
                          "SQLAllocHandle failed with " +
                              first_message(SQL_HANDLE_DBC, context.dbc) + "\n");
  return 0;
}

// Setting the handles to null lets this run again, as it does when uri_reset is followed by the
// destructor.
void free_statements(page_context& context) {
  if (context.query_stmt != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, context.query_stmt);
  if (context.action_stmt != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, context.action_stmt);
  context.query_stmt = nullptr;
  context.action_stmt = nullptr;
}

}  // namespace

page_context::~page_context() { uri_disconnect(*this); }

std::string first_message(SQLSMALLINT type, SQLHANDLE handle) {
  // Reads record 1 only, and the handle must still be allocated, so callers fetch the message
  // before freeing it.
  if (handle == nullptr) return "no handle";
  SQLCHAR sqlstate[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[1024] = {};
  SQLSMALLINT length = 0;
  if (!succeeded(SQLGetDiagRec(type, handle, 1, sqlstate, &native, message, sizeof message, &length)))
    return "";
  return reinterpret_cast<char*>(message);
}

int uri_setup(page_context& context, char*, web_request* request) {
  context.user_isfd = -1;
  context.request = request;
  context.quote_names = false;
  context.registry = open_registry();
  if (context.registry == nullptr) return -1;
  set_ini_function(context.registry, profile_string);
  return 0;
}

std::string datasource_setting(page_context& context, const char* key) {
  // An empty result covers both an unset key and a data source not chosen yet; state.datasource
  // has to be set before the first call.
  char value[kStateText + 2] = "";
  if (context.registry != nullptr && !state.datasource.empty())
    get_profile_string(context.registry, TW_REGISTRY_SQUARE, state.datasource.c_str(), key, "",
                       value, sizeof value);
  return value;
}

int uri_connect(page_context& context, char* page, bool report) {
  // A result of 0 therefore does not prove that a connection exists: without a data source, dbc
  // stays null.
  if (state.datasource.empty() || context.dbc != nullptr) return 0;
  std::string text = "dsn=";
  bool ok = connection_value(state.datasource, text);
  text += ";uid=";
  ok = ok && connection_value(state.logonuser, text);
  text += ";pwd=";
  ok = ok && connection_value(state.logonauth, text);
  text += ";RDITarget1=one_company=0;";
  // A login that cannot be put into the string is reported with the driver's own refusal text, so
  // validate_user treats it as a wrong password and not as a fault needing an error page.
  if (!ok || text.size() >= 512) {
    text.assign(text.size(), '\0');
    return connect_failed(context, page, report, std::string(kRefusedLogin) + ".");
  }

  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &context.env);
  if (succeeded(rc))
    SQLSetEnvAttr(context.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!succeeded(rc) || !succeeded(SQLAllocHandle(SQL_HANDLE_DBC, context.env, &context.dbc))) {
    // A non-null dbc means connected, both to the test at the top and to uri_disconnect, so it is
    // cleared on failure. The environment handle is left for uri_disconnect.
    context.dbc = nullptr;
    text.assign(text.size(), '\0');
    return connect_failed(context, page, report,
                          "SQLAllocHandle failed with " +
                              first_message(SQL_HANDLE_ENV, context.env) + "\n");
  }
  SQLCHAR out[256];
  SQLSMALLINT out_length = 0;
  rc = SQLDriverConnect(context.dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, out,
                        sizeof out - 1, &out_length, SQL_DRIVER_COMPLETE);
  // The completed string repeats the password: neither copy outlives the call.
  text.assign(text.size(), '\0');
  memset(out, 0, sizeof out);
  if (!succeeded(rc)) {
    const std::string message =
        "SQLDriverConnect failed with " + first_message(SQL_HANDLE_DBC, context.dbc) + "\n";
    SQLFreeHandle(SQL_HANDLE_DBC, context.dbc);
    context.dbc = nullptr;
    return connect_failed(context, page, report, message);
  }
  if (allocate_statements(context, page, report) != 0) return -1;
  // Names are quoted only when the key is set and atoi gives 0: "0" turns quoting on, while "1" or
  // a missing key leaves it off. Text that is not a number also counts as 0.
  const std::string upper = datasource_setting(context, "uppercase_names");
  if (!upper.empty() && atoi(upper.c_str()) == 0) context.quote_names = true;
  return 0;
}

int uri_reset(page_context& context, char* page) {
  free_statements(context);
  return allocate_statements(context, page, true);
}

// Statements go before their connection, and the connection before its environment, as ODBC
// requires. Each member is reset, so the destructor may follow an explicit call.
int uri_disconnect(page_context& context) {
  if (context.user_isfd >= 0) {
    px7_isclose(context.user_isfd);
    context.user_isfd = -1;
  }
  if (context.registry != nullptr) close_registry(context.registry);
  context.registry = nullptr;
  free_statements(context);
  if (context.dbc != nullptr) {
    SQLDisconnect(context.dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, context.dbc);
  }
  if (context.env != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, context.env);
  context.dbc = nullptr;
  context.env = nullptr;
  return 0;
}

// Sends no HTTP head; a caller that has sent nothing yet must send one first, as the login check
// does. A template that fails to load is left out. The constant -1 lets callers fail with the same
// value.
int return_error(page_context& context, const char* message) {
  const int socket = page_socket(context);
  static char buffer[kTemplateSize];
  std::string part = "<HTML><HEAD>\r\n<TITLE>Error</TITLE>\r\n</HEAD><BODY>";
  if (load_template("header.html", buffer, sizeof buffer, socket) == 0) part += buffer;
  send_all(socket, part.data(), part.size());
  part = "\r\n<H1>Error</H1>\r\n<p>" + html_escape(message) + "<p>\r\n";
  if (load_template("footer.html", buffer, sizeof buffer, socket) == 0) part += buffer;
  send_all(socket, part.data(), part.size());
  send_all(socket, "</BODY></HTML>", 14);
  return -1;
}

int append_template(page_context& context, char* page, const char* name) {
  // The static buffer may be reused by the next call because page_append has copied or sent the
  // text by then.
  static char text[kTemplateSize];
  const int socket = page_socket(context);
  if (load_template(name, text, sizeof text, socket) != 0) return -1;
  page_append(socket, page, text);
  return 0;
}

void add_metadata(std::string& sql, const char* name, bool quote) {
  if (!quote) {
    sql += name;
    return;
  }
  sql += '"';
  for (const char* p = name; *p != '\0'; ++p) {
    // A quote inside the name is doubled so that it does not end the identifier: a"b becomes
    // "a""b".
    if (*p == '"') sql += '"';
    sql += *p;
  }
  sql += '"';
}

// With company acme and quote_names false, the arguments SELECT, name and users give: SELECT name
// FROM "acme".users. With quote_names true, name and users are quoted too. state.company must be
// set beforehand.
std::string company_select(const page_context& context, const char* verb, const char* column,
                           const char* table) {
  std::string sql = verb;
  sql += " ";
  add_metadata(sql, column, context.quote_names);
  sql += " FROM ";
  add_metadata(sql, state.company.c_str(), true);
  sql += ".";
  add_metadata(sql, table, context.quote_names);
  return sql;
}

SQLRETURN exec_direct(SQLHSTMT statement, const std::string& sql) {
  // SQL_NTS makes the driver manager measure the text by its terminator, so anything after an
  // embedded zero byte would be ignored.
  return SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
}

std::string column_text(SQLHSTMT statement, SQLUSMALLINT column) {
  char value[256] = "";
  SQLLEN indicator = 0;
  const SQLRETURN rc = SQLGetData(statement, column, SQL_C_CHAR, value, sizeof value, &indicator);
  // A failed read looks the same to the caller as NULL. A value over 255 characters arrives cut,
  // with SQL_SUCCESS_WITH_INFO, and is accepted.
  if (!succeeded(rc) || indicator == SQL_NULL_DATA) return "";
  return value;
}

int output_column(page_context& context, SQLHSTMT statement, SQLUSMALLINT column, char* page,
                  char* copy) {
  char value[256] = "";
  SQLLEN indicator = 0;
  const SQLRETURN rc = SQLGetData(statement, column, SQL_C_CHAR, value, sizeof value, &indicator);
  const bool empty = !succeeded(rc) || indicator == SQL_NULL_DATA || value[0] == '\0';
  const std::string text = empty ? "&nbsp;" : html_escape(value);
  page_append(page_socket(context), page, text);
  // The copy takes the value before escaping, so it needs html_escape when written to a page. For
  // an empty column it holds "&nbsp;", so testing it for an empty string does not detect NULL.
  if (copy != nullptr) safe_strcpy(copy, empty ? "&nbsp;" : value, 256);
  return 0;
}

}  // namespace webadmin
