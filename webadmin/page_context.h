// What the pages of httppelago share: the page state of the request process,
// the per-request page_context with its driver-manager handles, connecting
// to the chosen data source as its owner, the pages' error page and small
// SQL-text helpers.
#ifndef TW_WEBADMIN_PAGE_CONTEXT_H
#define TW_WEBADMIN_PAGE_CONTEXT_H

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "support/tw_registry.h"
#include "webadmin/form_fields.h"
#include "webadmin/http_request.h"

namespace webadmin {

// The texts of the page state hold at most this many characters.
constexpr size_t kStateText = 254;
// The storage driver's user and password fields.
constexpr size_t kNameField = 32;
// The only user admitted to the pages: the owner of the data source.
inline constexpr const char kOwnerName[] = "manager";
// The driver description of the data sources the pages work on.
inline constexpr const char kPelagoDriver[] = "HOLLIN_PELAGO_PX7";
// The driver's refusal of a login, recognised in its first message.
inline constexpr const char kRefusedLogin[] = "Invalid user and or password specified";

// Page state: lives for the request process, empty when it starts.
struct page_state {
  std::string datasource;
  std::string company;
  std::string supplied_company;
  std::string pelagouser;
  std::string logonuser;
  std::string logonauth;
};
extern page_state state;

struct page_context {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT query_stmt = nullptr;
  SQLHSTMT action_stmt = nullptr;
  ::registry* registry = nullptr;  // data-source keys through the driver manager
  int user_isfd = -1;
  bool quote_names = false;
  web_request* request = nullptr;
  const form_fields* fields = nullptr;

  page_context() = default;
  page_context(const page_context&) = delete;
  page_context& operator=(const page_context&) = delete;
  ~page_context();
};

// Prepares the context for the request: a settings reader answering from
// the driver manager's odbc.ini, no connection. 0, or -1 out of memory.
int uri_setup(page_context& context, char* page, web_request* request);
// A key of the data source's section of odbc.ini ("" when unset).
std::string datasource_setting(page_context& context, const char* key);
// Connects to state.datasource as state.logonuser once. 0 on success or when
// there is nothing to do; -1 with the message in the page, also written as
// the error page when report is true.
int uri_connect(page_context& context, char* page, bool report);
// Two fresh statement handles; 0, or -1 after the error page.
int uri_reset(page_context& context, char* page);
// Closes the user file and releases every handle; 0.
int uri_disconnect(page_context& context);
// The error page with the (escaped) message, straight to the connection; -1.
int return_error(page_context& context, const char* message);
// Appends the name, as a delimited identifier when quote is true.
void add_metadata(std::string& sql, const char* name, bool quote);
// "<verb> <column> FROM <company>.<table>": the company (state.company)
// always a delimited identifier, the column and the table as the data
// source writes names.
std::string company_select(const page_context& context, const char* verb, const char* column,
                           const char* table);
SQLRETURN exec_direct(SQLHSTMT statement, const std::string& sql);
// Appends the column's value of the current row, escaped ("&nbsp;" when NULL
// or empty), and copies the same text into copy (256 bytes) when given.
int output_column(page_context& context, SQLHSTMT statement, SQLUSMALLINT column, char* page,
                  char* copy);
// Appends the expanded template to the page; 0, or -1 after its error page.
int append_template(page_context& context, char* page, const char* name);
// The column of the current row as text of at most 255 characters; "" for
// NULL. A column is read once.
std::string column_text(SQLHSTMT statement, SQLUSMALLINT column);
// The socket the page is written to.
inline int page_socket(const page_context& context) {
  return context.request != nullptr ? context.request->socket : -1;
}
// The first diagnostic message of a handle ("" when none).
std::string first_message(SQLSMALLINT type, SQLHANDLE handle);

}  // namespace webadmin

#endif
