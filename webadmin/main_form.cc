// The form page: the data-source, company and Pelago-user rows and the
// chosen pane. The choices travel in the form from one request to the next.
#include "webadmin/main_form.h"

#include <string.h>

#include "webadmin/datasource_select.h"
#include "webadmin/html_escape.h"
#include "webadmin/page_context.h"
#include "webadmin/page_output.h"
#include "webadmin/report_page.h"
#include "webadmin/request_guard.h"
#include "webadmin/rights_page.h"
#include "webadmin/selectors.h"
#include "webadmin/templates.h"
#include "webadmin/users_page.h"

namespace webadmin {
namespace {

using pane = int (*)(page_context&, char*, const form_fields*);

// The fields that choose the pane, in the order they are looked for: the
// menu's image buttons, then the pane a page carries.
struct pane_field {
  const char* name;
  const char* carried;
  pane show;
  bool rights;
};
// A browser submits a clicked image button as its name with .x added, along with the hidden field
// of the pane shown before. The .x rows come first so that the click wins: users.x together with
// rights_refresh shows the users pane.
constexpr pane_field kPaneFields[] = {
    {"users.x", "users_refresh", display_users, false},
    {"rights.x", "rights_refresh", display_rights, true},
    {"reports.x", "reports_refresh", display_reports, false},
    {"users_refresh", "users_refresh", display_users, false},
    {"rights_refresh", "rights_refresh", display_rights, true},
    {"reports_refresh", "reports_refresh", display_reports, false},
};

const pane_field* chosen_pane(const form_fields* fields) {
  for (const pane_field& p : kPaneFields)
    if (getvalue(fields, p.name) != nullptr) return &p;
  return nullptr;
}

}  // namespace

int uri_pelago(const uri_entry*, web_request* request, char* page, size_t* page_length,
               const form_fields* fields) {
  page_context context;
  context.fields = fields;
  if (uri_setup(context, page, request) != 0) return -1;
  const int socket = request->socket;
  // One buffer serves the three templates in turn; page_append copies or sends the text before the
  // next load overwrites it.
  static char text[kTemplateSize];

  if (load_template("header.html", text, sizeof text, socket) != 0) return -1;
  // page_append finds the end of the page with strlen, so the buffer must hold a terminated text
  // before the first append.
  page[0] = '\0';
  page_append(socket, page, text);
  if (load_template("menu.html", text, sizeof text, socket) != 0) return -1;
  page_append(socket, page, "<form method=POST action=\"pelago.cgi\">");
  page_append(socket, page, text);
  // The token is derived from the login in the page state, which validate_user fills; with that
  // state empty it would belong to no real login.
  http_printf(socket, page, "<input type=hidden name=%s value=\"%s\">\n", kTokenField,
              html_escape(form_token(state.logonuser, state.logonauth)).c_str());

  const pane_field* shown = chosen_pane(fields);
  // The carried name brings the pane back: after users.x the page holds users_refresh, so a later
  // submit without a menu click finds the same pane through the last three rows.
  if (shown != nullptr) http_printf(socket, page, "<input type=hidden name=%s>\n", shown->carried);
  page_append(socket, page, TABLE_BEGIN_CENTER);
  if (fields == nullptr) {
    output_datasource(context, page, fields, "initial_datasource");
  } else {
    output_datasource(context, page, fields, "datasource");
    if (shown != nullptr) {
      if (output_company(context, page, fields) != 0) return -1;
      if (shown->rights && output_user(context, page, fields) != 0) return -1;
    }
  }
  page_append(socket, page, TABLE_END);
  page_append(socket, page, "<br>\n");
  if (fields != nullptr) {
    // uri_connect does nothing when a connection is already open. uri_reset then replaces both
    // statement handles, so the pane starts without a cursor or binding left by the rows above.
    if (uri_connect(context, page, true) != 0 || uri_reset(context, page) != 0) return -1;
    if (shown != nullptr && shown->show(context, page, fields) < 0) return -1;
  }

  page_append(socket, page, "</form>");
  if (load_template("footer.html", text, sizeof text, socket) != 0) return -1;
  page_append(socket, page, text);
  *page_length = strlen(page);
  return 0;
}

}  // namespace webadmin
