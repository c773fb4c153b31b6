// The URI table of the administration process and its pages that only show:
// statistics, client hosts, data sources, information and the images.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sql.h>
#include <sqlext.h>

#include "bridge/common/vab_ini.h"
#include "bridge/server/http.h"

// Maps request paths to handlers and renders the pages that only show something. serve finds the
// row with fn_index_from_uri and calls its handler with the page buffer; *length holds the room on
// entry and the byte count on success, and a result below zero makes serve send an error page. The
// HTML handlers collect a fragment in a static buffer and hand it to template_page with a
// placeholder, while uri_gif reads its file straight into the page. The static buffers are reused
// by later calls, so the handlers rely on requests being served one at a time.
#define VABS_IMAGE(name) {name, uri_gif, nullptr, VABS_URI_GIF}

// The path must match exactly, without its query, which parse_method has split off:
// "/hosts.html?a=1" finds "/hosts.html". Image rows have no template name because uri_gif takes
// the file name from the request. The flags also steer protocol_header. The row with a null path
// ends the search, so it must stay last.
const vab_uri_entry vab_uri_table[] = {
    VABS_IMAGE("/btn_add.gif"), VABS_IMAGE("/btn_add_sm.gif"), VABS_IMAGE("/btn_change.gif"),
    VABS_IMAGE("/btn_configuration.gif"), VABS_IMAGE("/btn_configuration_sel.gif"),
    VABS_IMAGE("/btn_datasources.gif"), VABS_IMAGE("/btn_datasources_sel.gif"),
    VABS_IMAGE("/btn_end.gif"), VABS_IMAGE("/btn_export.gif"), VABS_IMAGE("/btn_information.gif"),
    VABS_IMAGE("/btn_information_sel.gif"), VABS_IMAGE("/btn_next.gif"),
    VABS_IMAGE("/btn_previous.gif"), VABS_IMAGE("/btn_security.gif"),
    VABS_IMAGE("/btn_security_sel.gif"), VABS_IMAGE("/btn_start.gif"),
    VABS_IMAGE("/btn_statistics.gif"), VABS_IMAGE("/btn_statistics_sel.gif"),
    VABS_IMAGE("/btn_submit.gif"), VABS_IMAGE("/hidden_eye.gif"), VABS_IMAGE("/tarnwick_link.gif"),
    VABS_IMAGE("/side_nav.gif"), VABS_IMAGE("/tl_background.gif"), VABS_IMAGE("/tl_header.gif"),
    VABS_IMAGE("/tick_sm.gif"), VABS_IMAGE("/cross_sm.gif"), VABS_IMAGE("/help.gif"),
    VABS_IMAGE("/help2.gif"), VABS_IMAGE("/ani_alert.gif"), VABS_IMAGE("/note.gif"),
    VABS_IMAGE("/splitter.gif"), VABS_IMAGE("/graph_cm.gif"), VABS_IMAGE("/graph_ch.gif"),
    {"/index.html", uri_main, "index.html", VABS_URI_HTML},
    {"/", uri_main, "index.html", VABS_URI_HTML},
    {"/configuration.html", uri_configuration, "configuration.html", VABS_URI_HTML},
    {"/data_sources.html", uri_data_sources, "data_sources.html", VABS_URI_HTML},
    {"/hosts.html", uri_hosts, "hosts.html", VABS_URI_HTML},
    {"/config_change_f.html", uri_config_change_f, "config_change_f.html", VABS_URI_HTML | VABS_URI_AUTH},
    {"/information.html", uri_information, "information.html", VABS_URI_HTML},
    {"/config_change_s.cgi", uri_config_change_s, "config_change_s.cgi",
     VABS_URI_HTML | VABS_URI_AUTH | VABS_URI_CHANGES},
    {"/access_change_s.cgi", uri_access_change_s, "access_change_s.cgi",
     VABS_URI_HTML | VABS_URI_AUTH | VABS_URI_CHANGES},
    {"/access_control.html", uri_access_control, "access_control.html", VABS_URI_HTML | VABS_URI_AUTH},
    {"/access_remove_s.cgi", uri_access_remove_s, "access_remove_s.cgi",
     VABS_URI_HTML | VABS_URI_AUTH | VABS_URI_CHANGES},
    {nullptr, nullptr, nullptr, 0},
};

namespace {

const char* plural(unsigned long n) { return n == 1 ? "" : "s"; }

// Zero stands for an event that has not happened yet. ctime_r needs at least 26 bytes of room and
// ends its text with a newline, which is dropped so that the table cell holds the time alone.
std::string time_text(int32_t when) {
  if (when == 0) return "None";
  const time_t t = when;
  char text[64] = "";
  if (ctime_r(&t, text) == nullptr) return "None";
  std::string s(text);
  if (!s.empty()) s.pop_back();
  return s;
}

}  // namespace

int uri_main(const vab_uri_entry* row, vab_http_request* request, char* page, size_t* length) {
  static char table[VABS_HTTP_PAGE_SIZE];
  page_writer out(table, sizeof table);
  if (stats == nullptr) {
    out.add("<p>No Statistics available<p>");
  } else {
    const time_t now = std::time(nullptr);
    // A clock set back behind start_time gives 0; the unsigned result would otherwise wrap to a
    // huge up time.
    const unsigned long up = now > stats->start_time ? static_cast<unsigned long>(now - stats->start_time) : 0;
    // Each unit drops what the larger one has counted: 93784 seconds give 1 day, 26 % 24 = 2
    // hours, 1563 % 60 = 3 minutes and 4 seconds.
    const unsigned long days = up / 86400, hours = up / 3600 % 24, minutes = up / 60 % 60,
                        seconds = up % 60;
    out.add("<table width=\"60%\">\r\n<tr><th>Statistic</th><th>Value</th></tr>\r\n");
    out.addf("<tr><td>Server up time</td><td>%lu day%s, %lu hour%s, %lu minute%s and %lu second%s</td></tr>\r\n",
             days, plural(days), hours, plural(hours), minutes, plural(minutes), seconds,
             plural(seconds));
    if (ini_hflags & VABS_FLAG_PROCESS_TIME) {
      out.addf("<tr><td>Server CPU time (s)</td><td>u=%2.2f k=%2.2f</td></tr>\r\n", stats->user_cpu,
               stats->system_cpu);
    }
    out.addf("<tr><td>Total Connections</td><td>%lu</td></tr>\r\n",
             static_cast<unsigned long>(stats->total_connections));
    out.addf("<tr><td>Total Threads/Processes</td><td>%lu</td></tr>\r\n",
             static_cast<unsigned long>(stats->processes_started));
    out.addf("<tr><td>Active Threads/Processes</td><td>%lu</td></tr>\r\n",
             static_cast<unsigned long>(stats->active_sessions));
    out.addf("<tr><td>Peak concurrent Threads/Processes</td><td>%lu</td></tr>\r\n",
             static_cast<unsigned long>(stats->peak_sessions));
    out.addf("<tr><td>Last Connection time</td><td>%s</td></tr>\r\n",
             time_text(stats->last_connection).c_str());
    out.addf("<tr><td>Last Disconnect time</td><td>%s</td></tr>\r\n",
             time_text(stats->last_disconnection).c_str());
    out.addf("<tr><td><a href=\"hosts.html\">Number of different client hosts</a></td><td>%lu</td></tr>\r\n",
             static_cast<unsigned long>(stats->host_count));
    out.add("</table>\r\n");
  }
  return template_page(row, request, page, length, {{"&vab_table;", table}});
}

int uri_hosts(const vab_uri_entry* row, vab_http_request* request, char* page, size_t* length) {
  static char table[VABS_HTTP_PAGE_SIZE];
  page_writer out(table, sizeof table);
  if (stats == nullptr) {
    out.add("<p>No Statistics available<p>");
  } else if (stats->host_count == 0) {
    out.add("No Clients have attached yet<img src=\"note.gif\" alt=\"note\">\r\n");
  } else {
    out.add("<table>\r\n<tr><th>IP Address</th><th>FQDN</th></tr>\r\n");
    // Three limits hold at once: the count in the block, VABS_MAX_HOSTS, which caps the index
    // whatever that count says, and the length of the fragment. Once it has reached 62976 bytes no
    // new row begins and the later hosts are left out.
    for (uint32_t i = 0; i < stats->host_count && i < VABS_MAX_HOSTS && out.length() < 62976; ++i) {
      // The block is shared memory: its texts are read only up to their room.
      const vabs_host& h = stats->hosts[i];
      out.add("<tr><td>");
      out.add_escaped(std::string_view(h.address, strnlen(h.address, sizeof h.address)));
      out.add("</td><td>");
      out.add_escaped(std::string_view(h.name, strnlen(h.name, sizeof h.name)));
      out.add("</td></tr>\r\n");
    }
    out.add("</table>\r\n");
  }
  return template_page(row, request, page, length, {{"&vab_table;", table}});
}

int uri_information(const vab_uri_entry* row, vab_http_request* request, char* page,
                    size_t* length) {
  return template_page(row, request, page, length, {{"&vab_list1;", "   "}});
}

// Walks the driver manager's list through a function pointer. If the environment or the function
// cannot be had, the page shows the heading row alone.
int uri_data_sources(const vab_uri_entry* row, vab_http_request* request, char* page,
                     size_t* length) {
  http_log("uri_data_sources()\n");
  static char table[VABS_HTTP_PAGE_SIZE];
  page_writer out(table, sizeof table);
  out.add("<table>\r\n<tr><th>Data Source Name</th><th>Driver Description</th></tr>\r\n");
  SQLHENV env = SQL_NULL_HENV;
  if (SQL_SUCCEEDED(SQLAllocHandleStd(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    vab_data_sources_function data_sources = nullptr;
    void* library = init_unixodbc_functions(nullptr, &data_sources);
    if (data_sources != nullptr) {
      SQLCHAR name[512];
      SQLCHAR description[512];
      SQLSMALLINT name_length = 0;
      SQLSMALLINT description_length = 0;
      // The first call starts with the system data sources and SQL_FETCH_NEXT stays within them,
      // so user data sources do not appear.
      SQLUSMALLINT direction = SQL_FETCH_FIRST_SYSTEM;
      // SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO, so a text cut to its 512 bytes is still
      // listed; the end of the list or an error ends the loop.
      while (SQL_SUCCEEDED(data_sources(env, direction, name, sizeof name, &name_length,
                                        description, sizeof description, &description_length))) {
        // Without this step each round would fetch the first source again and the loop would not
        // end.
        direction = SQL_FETCH_NEXT;
        out.add("<tr><td>");
        out.add_escaped(reinterpret_cast<const char*>(name));
        out.add("</td><td>");
        out.add_escaped(reinterpret_cast<const char*>(description));
        out.add("</td></tr>\r\n");
      }
    }
    // Also runs when the function was not found, so the library is given back on both paths.
    term_unixodbc_functions(library);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  out.add("</table>\r\n");
  return template_page(row, request, page, length, {{"&vab_table;", table}});
}

int uri_gif(const vab_uri_entry*, vab_http_request* request, char* page, size_t* length) {
  http_log("uri_gif\n");
  // The path starts with its own slash, which gives "templates//help.gif"; the system reads the
  // two slashes as one.
  const std::string path = std::string(ini_install_path) + "/templates/" + request->path;
  struct stat st {};
  FILE* file = std::fopen(path.c_str(), "rbe");
  // The check is made on the open file, so it concerns the very file that is read below. A
  // directory can be opened for reading too, hence the test for a regular file.
  if (file == nullptr || fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (file != nullptr) std::fclose(file);
    request->status = 404;
    return -1;
  }
  char date[64];
  vabs_gm_timestr(st.st_mtime, date, sizeof date);
  // The field is stored whole, with its name and newline, because protocol_header copies it as it
  // stands.
  request->last_modified = std::string("Last-Modified: ") + date + "\n";
  http_log("%s", request->last_modified.c_str());
  const char* since = find_hd_field(request, "if-modified-since");
  // store_hd_field keeps the blank after the colon, so it has to be skipped before the comparison.
  if (since != nullptr) {
    while (*since == ' ' || *since == '\t') ++since;
    // The dates are compared as text, not as times: only the exact date sent earlier gives 304,
    // and a later or differently written one gets the whole image.
    if (std::strcmp(since, date) == 0) {
      std::fclose(file);
      http_log("Not Modified\n");
      request->status = 304;
      *length = 0;
      return 0;
    }
  }
  request->flags |= VABS_REQUEST_HAS_LAST_MODIFIED;
  const size_t n = std::fread(page, 1, *length - 1, file);
  std::fclose(file);
  if (n == 0) return -1;
  *length = n;
  return 0;
}
