// The form page. So far it carries the data-source choice and the login's
// token; the users, rights and report panes are still to come, and the page
// says so in their place.
#include "webadmin/main_form.h"

#include <string.h>

#include "webadmin/datasource_select.h"
#include "webadmin/html_escape.h"
#include "webadmin/page_context.h"
#include "webadmin/page_output.h"
#include "webadmin/request_guard.h"
#include "webadmin/templates.h"

namespace webadmin {

int uri_pelago(const uri_entry*, web_request* request, char* page, size_t* page_length,
               const form_fields* fields) {
  page_context context;
  context.fields = fields;
  if (uri_setup(context, page, request) != 0) return -1;
  const int socket = request->socket;
  static char text[kTemplateSize];

  if (load_template("header.html", text, sizeof text, socket) != 0) return -1;
  page[0] = '\0';
  page_append(socket, page, text);
  if (load_template("menu.html", text, sizeof text, socket) != 0) return -1;
  page_append(socket, page, "<form method=POST action=\"pelago.cgi\">");
  page_append(socket, page, text);
  http_printf(socket, page, "<input type=hidden name=%s value=\"%s\">\n", kTokenField,
              html_escape(form_token(state.logonuser, state.logonauth)).c_str());

  page_append(socket, page, TABLE_BEGIN_CENTER);
  output_datasource(context, page, fields, fields == nullptr ? "initial_datasource" : "datasource");
  page_append(socket, page, TABLE_END);
  page_append(socket, page, "<br>\n");
  if (fields != nullptr) {
    if (uri_connect(context, page, true) != 0 || uri_reset(context, page) != 0) return -1;
  }
  page_append(socket, page,
              "<p>Logged in to the data source. The users, rights and report pages are not "
              "available in this version.</p>\n");

  page_append(socket, page, "</form>");
  if (load_template("footer.html", text, sizeof text, socket) != 0) return -1;
  page_append(socket, page, text);
  *page_length = strlen(page);
  return 0;
}

}  // namespace webadmin
