// The HTTP administration process: its request record, the URI table and its
// pages, the response and error pages, the login and the form helpers.
// One process serves one request at a time; the pages read and write the
// server's settings file and read the statistics block.
#ifndef TW_BRIDGE_SERVER_HTTP_H
#define TW_BRIDGE_SERVER_HTTP_H

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/server/vabs.h"
#include "support/tw_registry.h"

#define VABS_HTTP_SERVER_NAME "VOroravur 1.0 (unix)"
#define VABS_HTTP_VERSION_TEXT "1.0.0.32"
#define VABS_HTTP_DEFAULT_REALM "TWVABServer"

// Sizes: a request's head is read into this many bytes (a request that fills
// them is too big), a page is built in the page buffer, a posted form holds
// fewer bytes than the post limit, and a whole request must arrive within
// the read limit of its connection.
#define VABS_HTTP_REQUEST_MAX 4096
#define VABS_HTTP_PAGE_SIZE 64000
#define VABS_HTTP_HEADER_SIZE 2048
#define VABS_HTTP_POST_MAX 2048
#define VABS_HTTP_READ_LIMIT_SECONDS 10
#define VABS_HTTP_HEADER_SLOTS 100

// Indexes into webadmin::methods (webadmin/http_names.h).
#define VABS_HTTP_GET 1
#define VABS_HTTP_POST 3

// Flags of a URI table row.
#define VABS_URI_GIF 0x1u
#define VABS_URI_HTML 0x2u
#define VABS_URI_PNG 0x8u
// The page needs the login; one that changes settings also takes posts only,
// with the login's token, from a page of this server.
#define VABS_URI_AUTH 0x100u
#define VABS_URI_CHANGES 0x200u

// The form field that carries the login's token.
#define VABS_HTTP_TOKEN_FIELD "vab_token"

struct vab_http_header {
  const char* name = nullptr;  // lower case; null ends the list
  std::optional<std::string> value;
};

struct vab_http_request {
  vab_http_header headers[VABS_HTTP_HEADER_SLOTS];
  std::string last_modified;  // "Last-Modified: ...\n" when flags bit 1 is set
  uint32_t flags = 0;
  unsigned long content_length = 0;  // 0 when absent or invalid
  int method = 0;
  std::string path;
  std::optional<std::string> query;     // URL-decoded; none when empty
  std::optional<std::string> protocol;  // none when the request line ends after the path
  int status = 200;
  std::optional<std::string> body;  // what followed the head in the reads of the head
  int socket = -1;
  char realm[32] = "";
  // Set by send_internal_error: the text shown under the error response that
  // follows, so that nothing goes out before the status line.
  std::string internal_error;
  // The end of the time the client has to send the whole request.
  timespec deadline{};
  // The token of the request's login, once authorised has admitted it.
  std::string token;
};
#define VABS_REQUEST_HAS_LAST_MODIFIED 0x1u

struct vab_uri_entry;
using vab_uri_handler = int (*)(const vab_uri_entry* row, vab_http_request* request, char* page,
                                size_t* length);
struct vab_uri_entry {
  const char* path;  // null ends the table
  vab_uri_handler handler;
  const char* template_name;  // null for images
  uint32_t flags;
};
extern const vab_uri_entry vab_uri_table[];

// Form fields: (name, value) pairs, the value URL-decoded.
struct vab_attr_pair {
  std::string name;
  std::string value;
};
using vab_attr_pairs = std::vector<vab_attr_pair>;

// Kinds of a configuration row.
#define CFG_PASSWORD 0x1u
#define CFG_READ_ONLY 0x2u
#define CFG_UNSIGNED 0x4u
#define CFG_PATH 0x8u
#define CFG_FLAG_BITS 0x10u
#define CFG_TEXT 0x20u
#define CFG_SENSITIVE 0x40u
#define CFG_SIGNED 0x80u
#define CFG_ADDRESS 0x100u
#define CFG_ZERO_ALL_BITS 0x800u

struct vab_config_field {
  const char* name;  // null ends the table
  uint32_t kind;
  int32_t minimum;
  int32_t maximum;  // 0: none
  const char* bit_names;  // flag sets: blank-separated
  uint32_t bit_values[32];
  uint32_t read_only_bits;
  uint32_t sensitive_bits;
  uint32_t warning_bits;
  const char* default_text;  // null: "Not Found"
};
extern const vab_config_field config_flds[];

// Process state.
extern uint32_t ini_hflags;
extern char ini_hlog_dir[1024];
extern ipcshm_stats* stats;  // the block the process was given
extern uint16_t http_port;

// The server (http_server.cc). vabs_http_start: 1 when starting failed, 0
// when the loop ended. handle_request serves one request and closes the
// socket; it never waits past the request's read limit for the client.
int vabs_http_start(ipcshm_stats* block);
void start_logging();
int http_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void handle_request(int socket);
// Reads the HTTP process's own settings table; 0, or -1 with the error text.
int read_http_settings(const char** error);

// Requests (http_request.cc).
void init_new_request(vab_http_request* request);
void freeup_request(vab_http_request* request);
// The head: request line and header fields. 0, or -1 with the status set
// (400 malformed, 405 unknown method, 501 a method other than GET and POST).
int parse_request(const char* bytes, size_t count, vab_http_request* request);
int parse_method(const char** cursor, size_t* left, vab_http_request* request);
// 1 after a field, 0 when no further "name:" is found (nothing consumed),
// -1 for a name with nothing after its colon.
int store_hd_field(const char** cursor, size_t* left, vab_http_request* request);
// The value, names compared without regard to case; null when absent.
const char* find_hd_field(const vab_http_request* request, const char* name);
int fn_index_from_uri(const vab_uri_entry* table, const vab_http_request* request);
// Milliseconds left before the request's deadline, 0 once it has passed.
int request_ms_left(const vab_http_request* request);

// Responses (http_response.cc).
const char* vabs_text_of_response(int status);
void vabs_gm_timestr(time_t when, char* out, size_t size);
void protocol_header(const vab_http_request* request, char* header, size_t* length,
                     size_t page_length, int status, uint32_t flags);
struct vab_piece {
  const void* data;  // null ends the list
  size_t length;
};
void send_response(int socket, const vab_piece* pieces);
void send_error_response(int socket, int status, const vab_http_request* request = nullptr);
void send_internal_error(vab_http_request* request, const char* text);
// The text is HTML: values from outside in it are escaped by the caller.
void vabs_add_html_error(const char* text, char* page, size_t* length);
void vabs_add_internal_error(unsigned long number, const char* text1, const char* text2, char* page,
                             size_t* length);
void vabs_set_port_for_error(uint16_t port);
// The address line of the error pages.
std::string vabs_address_line();

// The login (http_auth.cc). authorised: 1 when the request may go on; 0 when
// the page and status (401, or 403 while the login is disabled) are set.
int authorised(vab_http_request* request, char* page, size_t* length);
int validate_user(const char* user, const char* password, vab_http_request* request);
// The request's Origin (or, without one, its Referer) names this server as
// its Host header does.
bool same_origin(const vab_http_request* request);
// Draws the process's secret of the tokens; false without random bytes.
bool init_token_secret();
// The form's token is the one of the request's login.
bool token_matches(const vab_http_request* request, const std::string& given);

// Pages and forms (http_forms.cc, http_templates.cc).
// A page being built in the page buffer; what does not fit is cut.
class page_writer {
 public:
  page_writer(char* page, size_t size) : page_(page), size_(size) { page_[0] = '\0'; }
  void add(std::string_view text);
  void addf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The text HTML-escaped.
  void add_escaped(std::string_view text);
  size_t length() const { return used_; }

 private:
  char* page_;
  size_t size_;
  size_t used_ = 0;
};
std::string html_text(std::string_view text);

int load_template(const char* name, char* out, size_t size, vab_http_request* request);
// The template with its entities replaced; each value is written as given
// (callers escape what comes from outside).
struct vab_entity {
  const char* name;  // "&vab_table;"
  std::string value;
};
size_t replace_entities(const char* text, const std::vector<vab_entity>& entities, char* page,
                        size_t size);
void template_text_replace(const char* result, const char* text, char* page, size_t* length);
// The row's template with "&vab_version;" and the given entities replaced,
// as the page (its last character, the template's final newline, is not
// sent); 0, or -1 with the status set.
int template_page(const vab_uri_entry* row, vab_http_request* request, char* page, size_t* length,
                  std::vector<vab_entity> entities);
registry* get_sysreg_handle(char* page, size_t* length);
// The value of a key of section {Settings} through the handle.
std::string read_setting(registry* reg, const char* key, const char* default_value, size_t size);

// The posted form of a .cgi page, read within the request's time limit and
// the post limit; 0, or -1 with the status set.
int read_posted_data(vab_http_request* request, std::string* data);
int split_form_fields(const char* bytes, size_t count, vab_attr_pairs* pairs);
void urlunencode(std::string* text);
void freeup_attr_pairs(vab_attr_pairs* pairs);
// The common start of a page that changes settings: login, post, origin,
// token, and the row's template loaded into text (VABS_HTTP_PAGE_SIZE
// bytes). 1 to go on with the pairs; 0 with the page set (a refused login,
// an unreadable form); -1 with the status set for an error response.
int start_change_page(const vab_uri_entry* row, vab_http_request* request, char* page,
                      size_t* length, vab_attr_pairs* pairs, char* text);
// A value that may go into the settings file: no line break, NUL or brace.
bool storable_setting_value(std::string_view value);

const vab_config_field* find_ff_item_from_name(const vab_config_field* table, const char* name);
uint32_t mask_value_from_name(const char* name, const vab_config_field* row);
int vabs_check_ip_address(const char* text, int full);
int ip_exists_in_list(const char* list, const char* entry);

// Page handlers.
int uri_main(const vab_uri_entry*, vab_http_request*, char*, size_t*);
int uri_hosts(const vab_uri_entry*, vab_http_request*, char*, size_t*);
int uri_configuration(const vab_uri_entry*, vab_http_request*, char*, size_t*);
int uri_config_change_f(const vab_uri_entry*, vab_http_request*, char*, size_t*);
int uri_config_change_s(const vab_uri_entry*, vab_http_request*, char*, size_t*);
int uri_access_control(const vab_uri_entry*, vab_http_request*, char*, size_t*);
int uri_access_change_s(const vab_uri_entry*, vab_http_request*, char*, size_t*);
int uri_access_remove_s(const vab_uri_entry*, vab_http_request*, char*, size_t*);
int uri_data_sources(const vab_uri_entry*, vab_http_request*, char*, size_t*);
int uri_information(const vab_uri_entry*, vab_http_request*, char*, size_t*);
int uri_gif(const vab_uri_entry*, vab_http_request*, char*, size_t*);

#endif
