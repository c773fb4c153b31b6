// The access-list pages: the lists shown with a removal button per entry,
// an entry added, an entry removed; and the address checks they use.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "bridge/server/http.h"

namespace {

// Keeps two address lists, each one blank-separated string in the settings file, and turns them
// into HTML and back. The display page renders each entry as its own small form, and that form
// posts to the removal handler. Both changing handlers pass start_change_page first, map the field
// name to a settings key, read the list, and write the whole string back. They finish by notifying
// the daemon. A handler returns 0 when the page buffer holds the answer and -1 when the request's
// status calls for an error response.
constexpr size_t kListSize = 4096;

// Splits on runs of blanks, so " 10.1  10.2 " gives "10.1" and "10.2" and no empty entries.
std::vector<std::string> entries_of(const std::string& list) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && list[at] == ' ') ++at;
    const size_t end = list.find(' ', at);
    const size_t n = (end == std::string::npos ? list.size() : end) - at;
    // The length is 0 only when trailing blanks have carried the position to the end of the list,
    // which also ends the loop.
    if (n > 0) out.push_back(list.substr(at, n));
    at += n;
  }
  return out;
}

// One entry with the button that removes it: a post carrying the token, as
// every change is.
void add_removal(page_writer* out, const char* list, const std::string& entry,
                 const std::string& token) {
  // The escaped entry appears twice, as the hidden field's value and as the visible text. The
  // field's name is the list's name, which is how the removal handler knows which list to change.
  const std::string e = html_text(entry);
  out->addf("<form class=\"entry\" action=\"/access_remove_s.cgi\" method=\"post\">"
            "<input type=\"hidden\" name=\"%s\" value=\"%s\">"
            "<input type=\"hidden\" name=\"%s\" value=\"%s\">%s "
            "<input type=\"submit\" value=\"Remove\"></form>",
            VABS_HTTP_TOKEN_FIELD, token.c_str(), list, e.c_str(), e.c_str());
}

std::string entries_html(const char* list, const std::string& value, const std::string& token) {
  // The buffer is shared by every call, so the result is returned as a copy: uri_access_control
  // renders both lists before it uses either.
  static char html[VABS_HTTP_PAGE_SIZE];
  page_writer out(html, sizeof html);
  const std::vector<std::string> entries = entries_of(value);
  if (entries.empty()) out.add("&nbsp;");
  for (const std::string& e : entries) add_removal(&out, list, e, token);
  return std::string(html, out.length());
}

// An internal-error page under status 422 (a refused entry) or the given
// status, answered with -1.
int refuse_entry(vab_http_request* request, int status, const std::string& text) {
  request->status = status;
  send_internal_error(request, text.c_str());
  return -1;
}

// The list written into the settings file; false with the error page set.
bool write_list(const char* key, const std::string& list, char* page, size_t* length) {
  registry* reg = get_sysreg_handle(page, length);
  if (reg == nullptr) return false;
  const int rc = set_profile_string(reg, TW_REGISTRY_BRACES, "Settings", key, list.c_str());
  // The error text is taken from the handle, so it must be copied before the handle is closed.
  const std::string error = registry_error(reg);
  close_registry(reg);
  if (rc == 0) return true;
  vabs_add_internal_error(3, error.c_str(), nullptr, page, length);
  return false;
}

// The daemon is told, and the page says so.
int access_updated(const char* text, char* page, size_t* length) {
  notify_changed_config();
  template_text_replace("Access Update Successful\r\n", text, page, length);
  // Drops the page's last character, as template_page does; the test keeps the unsigned length
  // from wrapping when the page is empty.
  if (*length > 0) --*length;
  return 0;
}

// Only these two exact, lower-case names give a key, so a posted field name can't choose any other
// setting.
const char* list_key(const std::string& name) {
  if (name == "allow") return "AllowList";
  if (name == "deny") return "DenyList";
  return nullptr;
}

}  // namespace

// Returns 0 for an acceptable form and -1 otherwise, null included. Leading blanks are skipped,
// but a blank further on is refused. Without full, a partial address such as "10.1" passes.
int vabs_check_ip_address(const char* text, int full) {
  if (text == nullptr) return -1;
  const char* p = text;
  while (*p == ' ') ++p;
  int dots = 0;
  int digits = 0;
  int groups = 0;
  for (; *p != '\0'; ++p) {
    if (*p == '.') {
      if (++dots > 3) return -1;
      digits = 0;
    } else if (*p >= '0' && *p <= '9') {
      // A group is counted at its first digit, so empty groups show up: "10..2.3" has three dots
      // but only three groups, and fails the full check.
      if (digits == 0) ++groups;
      if (++digits > 3) return -1;
    } else {
      return -1;
    }
  }
  if (full && (dots != 3 || groups != 4)) return -1;
  return 0;
}

int ip_exists_in_list(const char* list, const char* entry) {
  if (list == nullptr || entry == nullptr) return -2;
  for (const std::string& e : entries_of(list)) {
    if (strcasecmp(e.c_str(), entry) == 0) return 1;
  }
  return 0;
}

int uri_access_control(const vab_uri_entry* row, vab_http_request* request, char* page,
                       size_t* length) {
  http_log("uri_access_control()\n");
  // This has to come before the lists are rendered, because it sets the token that each removal
  // form carries. On refusal the page is already filled, hence the 0.
  if (!authorised(request, page, length)) return 0;
  char allow[kListSize];
  char deny[kListSize];
  // A list that can't be read is shown as empty.
  if (get_string_from_registry(allow, sizeof allow, "AllowList") != 0) allow[0] = '\0';
  if (get_string_from_registry(deny, sizeof deny, "DenyList") != 0) deny[0] = '\0';
  return template_page(row, request, page, length,
                       {{"&vab_entry1;", entries_html("allow", allow, request->token)},
                        {"&vab_entry2;", entries_html("deny", deny, request->token)},
                        {"&vab_entry3;", " "},
                        {"&vab_token;", request->token}});
}

int uri_access_change_s(const vab_uri_entry* row, vab_http_request* request, char* page,
                        size_t* length) {
  http_log("uri_access_change_s()\n");
  vab_attr_pairs pairs;
  static char text[VABS_HTTP_PAGE_SIZE];
  const int start = start_change_page(row, request, page, length, &pairs, text);
  if (start <= 0) return start;
  // A posted value can be longer than this, so snprintf cuts the message to fit.
  char message[1024];
  for (const vab_attr_pair& pair : pairs) {
    http_log("Doing \"%s\" = \"%s\"\n", pair.name.c_str(), pair.value.c_str());
    const char* key = list_key(pair.name);
    // Any other field name ends the request, so the token field must no longer be among the pairs
    // by this point.
    if (key == nullptr) {
      std::snprintf(message, sizeof message, "Internal Error: Invalid Form Field name: %s", pair.name.c_str());
      return refuse_entry(request, 400, message);
    }
    // A field left blank is skipped, so a form offering both lists can be sent with only one
    // filled in.
    if (pair.value.empty()) continue;
    int dots = 0;
    for (const char c : pair.value) {
      if (c == '.') {
        ++dots;
      } else if (!(c >= '0' && c <= '9') && c != ' ') {
        // isprint needs the cast because a negative char is outside its domain; an unprintable
        // byte is shown as a question mark.
        std::snprintf(message, sizeof message, "Invalid character: %c in %s for %s",
                      std::isprint(static_cast<unsigned char>(c)) ? c : '?', pair.value.c_str(),
                      pair.name.c_str());
        return refuse_entry(request, 422, message);
      }
    }
    // One to three dots admit a partial address: "10.1" passes, while "10" and "1.2.3.4.5" are
    // refused.
    if (dots < 1 || dots > 3) {
      std::snprintf(message, sizeof message, "Invalid address %s for %s", pair.value.c_str(), pair.name.c_str());
      return refuse_entry(request, 422, message);
    }
    char list[kListSize];
    if (get_string_from_registry(list, sizeof list, key) != 0) list[0] = '\0';
    const size_t have = std::strlen(list);
    // The limit leaves room for the joining blank and the final NUL: 4080 characters plus a
    // 14-character entry make 4094, and with those two the 4096 bytes of the buffer are full.
    if (have + pair.value.size() > 4094) {
      std::snprintf(message, sizeof message, "Failed to add item %s to list - list full", pair.value.c_str());
      return refuse_entry(request, 422, message);
    }
    const int exists = ip_exists_in_list(list, pair.value.c_str());
    if (exists == 1) {
      std::snprintf(message, sizeof message, "Item %s not added to list - already exists", pair.value.c_str());
      return refuse_entry(request, 422, message);
    }
    if (exists != 0) {
      std::snprintf(message, sizeof message,
                    "Failed to add item %s to list, internal error from ip_exists_in_list, returns %d",
                    pair.value.c_str(), exists);
      return refuse_entry(request, 500, message);
    }
    // The blank is added only between entries, so the first one doesn't start the list with a
    // blank.
    const std::string changed = have > 0 ? std::string(list) + " " + pair.value : pair.value;
    http_log("Changing %s to %s\n", key, changed.c_str());
    // On failure write_list has already put the error text in the page, so 0 sends that page and
    // the daemon is not notified.
    if (!write_list(key, changed, page, length)) return 0;
  }
  return access_updated(text, page, length);
}

int uri_access_remove_s(const vab_uri_entry* row, vab_http_request* request, char* page,
                        size_t* length) {
  http_log("uri_access_remove_s()\n");
  vab_attr_pairs pairs;
  static char text[VABS_HTTP_PAGE_SIZE];
  const int start = start_change_page(row, request, page, length, &pairs, text);
  if (start <= 0) return start;
  char message[1024];
  if (pairs.empty()) return refuse_entry(request, 400, "Expected some post data - none found");
  // Only the first pair is used, since each removal button posts a single entry.
  const vab_attr_pair& pair = pairs.front();
  const char* key = list_key(pair.name);
  if (key == nullptr) {
    std::snprintf(message, sizeof message,
                  "Invalid request - expected post data with \"allow\" or \"deny\" and received %s",
                  pair.name.c_str());
    return refuse_entry(request, 400, message);
  }
  if (pair.value.empty()) {
    std::snprintf(message, sizeof message, "Missing post data value in \"%s\"", pair.name.c_str());
    return refuse_entry(request, 400, message);
  }
  char list[kListSize];
  if (get_string_from_registry(list, sizeof list, key) != 0) list[0] = '\0';
  // The first entry equal to the value goes; the others stay in their order.
  std::string changed;
  // Makes sure a single match is dropped: removing "10.2" from "10.1 10.2 10.2" leaves "10.1
  // 10.2".
  bool removed = false;
  for (const std::string& e : entries_of(list)) {
    if (!removed && e == pair.value) {
      removed = true;
      continue;
    }
    // The list is rebuilt with one blank between entries, whatever spacing it had before.
    if (!changed.empty()) changed += ' ';
    changed += e;
  }
  // When nothing matched, as after the same removal is posted twice, the file is not rewritten.
  if (removed) {
    if (!write_list(key, changed, page, length)) return 0;
  }
  return access_updated(text, page, length);
}
