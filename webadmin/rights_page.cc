// The rights pane.
#include "webadmin/rights_page.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "isam/px7_isam.h"
#include "webadmin/form_fields.h"
#include "webadmin/html_escape.h"
#include "webadmin/page_output.h"
#include "webadmin/users_page.h"

namespace webadmin {
namespace {

// Draws the rights pane and carries out the button that was pressed. display_rights picks one
// action by the names of the submitted fields, runs it, and only then lists the privileges, so the
// list shows the state after the change. Actions that walk a result set on query_stmt send each
// GRANT or REVOKE on action_stmt, because the open cursor occupies the first handle. The company
// and the user come from the shared state, which has to be settled before the pane is drawn. A
// form field that is absent is read as an empty string.
std::string value_or_empty(const form_fields* fields, const char* name) {
  const char* v = getvalue(fields, name);
  return v == nullptr ? "" : v;
}

// The format must hold exactly one %s, which receives the statement's first diagnostic; a longer
// message is cut to the buffer.
int failed(page_context& context, const char* format, SQLHSTMT statement) {
  char message[1280];
  snprintf(message, sizeof message, format, first_message(SQL_HANDLE_STMT, statement).c_str());
  return return_error(context, message);
}

// Leaves a result set open on query_stmt with one row for each table found; the callers read the
// table name from column 3. The casts are there because the ODBC call takes pointers to non-const
// text.
SQLRETURN company_tables(page_context& context) {
  return SQLTables(context.query_stmt, nullptr, 0,
                   reinterpret_cast<SQLCHAR*>(const_cast<char*>(state.company.c_str())), SQL_NTS,
                   reinterpret_cast<SQLCHAR*>(const_cast<char*>("%")), SQL_NTS,
                   reinterpret_cast<SQLCHAR*>(const_cast<char*>("")), SQL_NTS);
}

// A statement that failed: its diagnostic is read, and with renew the
// handle is replaced, so no state of it lingers.
void discard(page_context& context, SQLHSTMT& statement, bool renew) {
  first_message(SQL_HANDLE_STMT, statement);
  if (!renew) return;
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  // The handle is a reference into the page context, so later statements use the new one. It is
  // cleared first so that the freed handle is not left behind.
  statement = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, context.dbc, &statement);
}

// An empty choice becomes the first value, which is then marked as selected. With values A and B,
// a choice of B marks B, and a choice of C marks neither, so the browser falls back to its own
// default.
void select_options(int socket, char* page, const std::vector<std::string>& values,
                    std::string& chosen) {
  for (const std::string& v : values) {
    if (chosen.empty()) chosen = v;
    // Escaped only for output; the comparison with the choice uses the raw value.
    const std::string shown = html_escape(v);
    http_printf(socket, page, "<option%s value=\"%s\">%s</option>\n",
                v == chosen ? " selected" : "", shown.c_str(), shown.c_str());
  }
}

// Applies one right to the tables that dbtable lists under the key directory. A table whose
// statement fails is passed over and the loop goes on, so one refusal does not stop the others and
// the result is still 0.
int keydir_action(page_context& context, char* page, const std::string& keydir, bool grant) {
  if (uri_reset(context, page) != 0) return -1;
  if (!SQL_SUCCEEDED(exec_direct(context.query_stmt, keydir_tables_statement(context, keydir))))
    return failed(context, "SQLExecDirect failed with %s\n", context.query_stmt);
  while (SQL_SUCCEEDED(SQLFetch(context.query_stmt))) {
    const std::string table = column_text(context.query_stmt, 1);
    // The name comes from dbtable and not from the catalogue, hence the false: it is delimited
    // only when quote_names is set. After a failed revoke the handle is replaced before the next
    // table, after a failed grant it is kept.
    if (!SQL_SUCCEEDED(exec_direct(context.action_stmt, right_statement(context, grant, table, false))))
      discard(context, context.action_stmt, !grant);
  }
  return 0;
}

// Needs no second handle, since no cursor is open while the single statement runs on query_stmt. A
// failed statement gives no error page; the list of privileges drawn afterwards shows whether the
// right changed.
int table_action(page_context& context, char* page, const std::string& table, bool grant) {
  if (uri_reset(context, page) != 0) return -1;
  if (!SQL_SUCCEEDED(exec_direct(context.query_stmt, right_statement(context, grant, table, true))))
    discard(context, context.query_stmt, true);
  return 0;
}

}  // namespace

// For company ACME, table stock and user ann a grant reads GRANT SELECT ON ACME.stock TO ann, and
// a revoke REVOKE SELECT ON ACME.stock FROM ann, with the company and the user delimited.
std::string right_statement(const page_context& context, bool grant, const std::string& table,
                            bool table_from_form) {
  std::string sql = grant ? "GRANT SELECT ON " : "REVOKE SELECT ON ";
  add_metadata(sql, state.company.c_str(), true);
  sql += ".";
  // Callers pass true for names that came from the form or from SQLTables. Those are already in
  // their stored case, which only a delimited identifier keeps.
  add_metadata(sql, table.c_str(), table_from_form || context.quote_names);
  sql += grant ? " TO " : " FROM ";
  // In SQL public is a keyword that stands for all users; delimited, it would name a single user
  // called public.
  if (state.pelagouser == "public") {
    sql += "public";
  } else {
    add_metadata(sql, state.pelagouser.c_str(), true);
  }
  return sql;
}

std::string keydir_tables_statement(const page_context& context, const std::string& keydir) {
  std::string sql = company_select(context, "SELECT", "name", "dbtable");
  sql += " WHERE ";
  add_metadata(sql, "keydir", context.quote_names);
  sql += " = '";
  for (char c : keydir) {
    // A quote inside the value is doubled so that it does not end the literal: O'B is sent as
    // 'O''B'.
    if (c == '\'') sql += '\'';
    sql += c;
  }
  sql += "' ORDER BY ";
  add_metadata(sql, "name", context.quote_names);
  sql += " DESC";
  return sql;
}

int display_rights(page_context& context, char* page, const form_fields* fields) {
  const int socket = page_socket(context);
  http_printf(socket, page,
              "The user must be allowed access to the specified company within pelago before "
              "granted tables can be accessed.\n<br>&nbsp;<br><br>\n");
  page_append(socket, page, TABLE_BEGIN_NOBORDER);
  http_printf(socket, page, "<tr>\n");
  // The first text of each pair is the field name that the branches below test for.
  static const char* const buttons[][2] = {{"rights_keydir_list", "Key Directory"},
                                           {"rights_by_table", "By Table"},
                                           {"rights_schema_grant", "Grant All"},
                                           {"rights_schema_revoke", "Revoke All"},
                                           {"revoke_selection", "Revoke Selection"}};
  for (const auto& b : buttons)
    http_printf(socket, page, "%s<input type=submit name=%s value=\"%s\">%s\n", DETAIL_TDBEGIN,
                b[0], b[1], DETAIL_TDEND);
  http_printf(socket, page, "</tr>\n");
  page_append(socket, page, TABLE_END);
  // output_user leaves the user file open in the context. It is closed before any action runs, and
  // -1 marks it as closed so that it is not closed a second time.
  if (context.user_isfd >= 0) px7_isclose(context.user_isfd);
  context.user_isfd = -1;
  if (uri_reset(context, page) != 0) return -1;

  const auto has = [&](const char* name) { return getvalue(fields, name) != nullptr; };
  // The Grant and Revoke buttons inside a sub-pane lead back to the same sub-pane, which performs
  // the action and draws itself again. The first branch that matches wins.
  if (has("rights_keydir_list") || has("rights_keydir_grant") || has("rights_keydir_revoke")) {
    display_rights_keydir(context, page, fields);
  } else if (has("rights_by_table") || has("rights_table_grant") || has("rights_table_revoke")) {
    display_rights_by_table(context, page, fields);
  } else if (has("rights_schema_revoke")) {
    if (revoke_all(context, page, state.company, state.pelagouser) < 0) return -1;
  } else if (has("rights_schema_grant")) {
    if (grant_all(context, page) < 0) return -1;
  } else if (has("revoke_selection")) {
    revoke_selection(context, page, fields);
  }
  display_rights_list(context, page);
  return append_template(context, page, "rightshelp.html");
}

int display_rights_list(page_context& context, char* page) {
  const int socket = page_socket(context);
  if (uri_reset(context, page) != 0) return -1;
  if (!SQL_SUCCEEDED(SQLTablePrivileges(
          context.query_stmt, nullptr, 0,
          reinterpret_cast<SQLCHAR*>(const_cast<char*>(state.company.c_str())), SQL_NTS,
          reinterpret_cast<SQLCHAR*>(const_cast<char*>("%")), SQL_NTS)))
    return failed(context, "SQLTablePrivileges failed with %s\n", context.query_stmt);
  http_printf(socket, page,
              "&nbsp;<br>Permissions currently allowed for user <strong>%s</strong> in company "
              "<strong>%s</strong><br>&nbsp;<br>",
              html_escape(state.pelagouser).c_str(), html_escape(state.company).c_str());
  page_append(socket, page, TABLE_BEGIN);
  http_printf(socket, page, "<tr>\n");
  for (const char* title :
       {"Company", "Table", "Grantor", "Grantee", "Privilege", "Grantable", "Revoke"})
    http_printf(socket, page, "%s%s%s\n", HEADER_TDBEGIN, title, HEADER_TDEND);
  http_printf(socket, page, "</tr>\n");
  while (SQL_SUCCEEDED(SQLFetch(context.query_stmt))) {
    // A column is read once: the row is read whole before the grantee is
    // compared.
    std::string columns[6];
    // Column 1, the catalogue, is not shown. Columns 2 to 7 land in positions 0 to 5, which makes
    // columns[1] the table and columns[3] the grantee.
    for (SQLUSMALLINT column = 2; column <= 7; ++column)
      columns[column - 2] = column_text(context.query_stmt, column);
    // The grantee must equal the chosen user exactly, case included. Rights that reach the user
    // through another grantee are not listed.
    if (columns[3] != state.pelagouser) continue;
    http_printf(socket, page, "<tr>\n");
    for (const std::string& value : columns) {
      page_append(socket, page, DETAIL_TDBEGIN);
      page_append(socket, page, value.empty() ? "&nbsp;" : html_escape(value));
      page_append(socket, page, DETAIL_TDEND);
    }
    // The field name is the table name with "_checkbox" added, which revoke_selection builds again
    // for its lookup. A browser sends only ticked boxes, so the presence of the field counts and
    // its value does not.
    http_printf(socket, page, "%s<input type=checkbox name=\"%s_checkbox\" value=\"OFF\">%s\n",
                DETAIL_TDBEGIN_CENTER_NOFONT, html_escape(columns[1]).c_str(), DETAIL_TDEND_NOFONT);
    // Rows are closed, so the table stays well formed for every browser.
    http_printf(socket, page, "</tr>\n");
  }
  page_append(socket, page, TABLE_END);
  http_printf(socket, page, "<br>&nbsp;<br>\n");
  return 0;
}

int display_rights_by_table(page_context& context, char* page, const form_fields* fields) {
  const int socket = page_socket(context);
  // Serves both as the table to act on and as the option selected again in the list below.
  std::string chosen = value_or_empty(fields, "table");
  if (getvalue(fields, "rights_table_grant") != nullptr) {
    rights_table_grant(context, page, chosen);
  } else if (getvalue(fields, "rights_table_revoke") != nullptr) {
    rights_table_revoke(context, page, chosen);
  }
  http_printf(socket, page, "&nbsp;<br>");
  // The grant or revoke above ran on query_stmt, which is reset before the list of tables uses it.
  if (uri_reset(context, page) != 0) return -1;
  page_append(socket, page, TABLE_BEGIN_NOBORDER);
  http_printf(socket, page, "<tr>\n%sAvailable Tables %s\n%s<select name=table size=1>\n",
              DETAIL_TDBEGIN, DETAIL_TDEND, DETAIL_TDBEGIN);
  if (!SQL_SUCCEEDED(company_tables(context)))
    return failed(context, "SQLTables failed with %s\n", context.query_stmt);
  // The names are gathered before an option is written, so that a company without tables can be
  // given the placeholder instead.
  std::vector<std::string> tables;
  while (SQL_SUCCEEDED(SQLFetch(context.query_stmt)))
    tables.push_back(column_text(context.query_stmt, 3));
  if (tables.empty())
    http_printf(socket, page,
                "<option selected value=\"no tables found\">no tables found</option>\n");
  select_options(socket, page, tables, chosen);
  http_printf(socket, page, "</select>\n%s", DETAIL_TDEND);
  http_printf(socket, page, "%s<input type=submit name=rights_table_grant value=\"Grant\">%s\n",
              DETAIL_TDBEGIN, DETAIL_TDEND);
  http_printf(socket, page, "%s<input type=submit name=rights_table_revoke value=\"Revoke\">%s\n",
              DETAIL_TDBEGIN, DETAIL_TDEND);
  http_printf(socket, page, "</tr>\n");
  page_append(socket, page, TABLE_END);
  http_printf(socket, page, "&nbsp;<br>");
  return 0;
}

int rights_table_grant(page_context& context, char* page, const std::string& table) {
  return table_action(context, page, table, true);
}

int rights_table_revoke(page_context& context, char* page, const std::string& table) {
  return table_action(context, page, table, false);
}

// Walks the company's tables and looks each one up in the form, so a field that matches no table
// in the catalogue has no effect. The table stock is revoked when the form holds "stock_checkbox".
int revoke_selection(page_context& context, char* page, const form_fields* fields) {
  if (uri_reset(context, page) != 0) return -1;
  if (!SQL_SUCCEEDED(company_tables(context)))
    return failed(context, "SQLTables failed with %s\n", context.query_stmt);
  while (SQL_SUCCEEDED(SQLFetch(context.query_stmt))) {
    const std::string table = column_text(context.query_stmt, 3);
    if (getvalue(fields, (table + "_checkbox").c_str()) == nullptr) continue;
    if (!SQL_SUCCEEDED(exec_direct(context.action_stmt, right_statement(context, false, table, true)))) {
      discard(context, context.action_stmt, true);
      // The first failure ends the loop. Tables revoked before it stay revoked, and the result is
      // still 0.
      break;
    }
  }
  return 0;
}

// Grants table by table over the catalogue's list and stops at the first statement that fails,
// keeping the grants made so far.
int grant_all(page_context& context, char* page) {
  if (uri_reset(context, page) != 0) return -1;
  if (!SQL_SUCCEEDED(company_tables(context)))
    return failed(context, "SQLTables failed with %s\n", context.query_stmt);
  while (SQL_SUCCEEDED(SQLFetch(context.query_stmt))) {
    const std::string table = column_text(context.query_stmt, 3);
    if (!SQL_SUCCEEDED(exec_direct(context.action_stmt, right_statement(context, true, table, true)))) {
      // The handle can be kept, because the loop ends here and this method sends nothing more on
      // it.
      discard(context, context.action_stmt, false);
      break;
    }
  }
  return 0;
}

int display_rights_keydir(page_context& context, char* page, const form_fields* fields) {
  const int socket = page_socket(context);
  std::string chosen = value_or_empty(fields, "keydir");
  // The action comes first because it uses query_stmt too; the drop-down is then filled from a
  // fresh query on it.
  if (getvalue(fields, "rights_keydir_grant") != nullptr) {
    rights_keydir_grant(context, page, state.company, state.pelagouser, chosen);
  } else if (getvalue(fields, "rights_keydir_revoke") != nullptr) {
    rights_keydir_revoke(context, page, state.company, state.pelagouser, chosen);
  }
  if (uri_reset(context, page) != 0) return -1;
  http_printf(socket, page, "<br>&nbsp;<br>");
  page_append(socket, page, TABLE_BEGIN_NOBORDER);
  http_printf(socket, page,
              "<tr>\n%sAvailable Key Directory Values%s\n%s<select name=keydir size=1>\n",
              DETAIL_TDBEGIN, DETAIL_TDEND, DETAIL_TDBEGIN);
  // DISTINCT gives each key directory one option, however many tables belong to it.
  if (!SQL_SUCCEEDED(exec_direct(context.query_stmt,
                                 company_select(context, "SELECT DISTINCT", "keydir", "dbtable"))))
    return failed(context, "SQLExecDirect failed with %s\n", context.query_stmt);
  std::vector<std::string> values;
  while (SQL_SUCCEEDED(SQLFetch(context.query_stmt)))
    values.push_back(column_text(context.query_stmt, 1));
  select_options(socket, page, values, chosen);
  http_printf(socket, page, "</select>\n%s", DETAIL_TDEND);
  http_printf(socket, page, "%s<input type=submit name=rights_keydir_grant value=\"Grant\">%s\n",
              DETAIL_TDBEGIN, DETAIL_TDEND);
  http_printf(socket, page,
              "%s<input type=submit name=rights_keydir_revoke value=\"Revoke\">%s\n",
              DETAIL_TDBEGIN, DETAIL_TDEND);
  http_printf(socket, page, "</tr>\n");
  page_append(socket, page, TABLE_END);
  return 0;
}

// The statement takes its company and grantee from the shared state through right_statement, not
// from these parameters, so passing other values here does not redirect the grant.
int rights_keydir_grant(page_context& context, char* page, const std::string&,
                        const std::string&, const std::string& keydir) {
  return keydir_action(context, page, keydir, true);
}

int rights_keydir_revoke(page_context& context, char* page, const std::string&,
                         const std::string&, const std::string& keydir) {
  return keydir_action(context, page, keydir, false);
}

}  // namespace webadmin
