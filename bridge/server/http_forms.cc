// Posted forms of the administration pages: reading the posted bytes within
// the request's limits, splitting them into pairs, URL decoding, and the
// common start of every page that changes settings.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "bridge/server/http.h"

namespace {

// Returns -1 for a character that is not a hex digit, which urlunencode uses to decide whether a
// percent sign starts an escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Waits for more posted bytes before the request's deadline.
bool wait_more(int socket, const vab_http_request* request) {
  for (;;) {
    // Worked out anew on each pass, so a poll interrupted by a signal waits only for the time that
    // remains and cannot push the deadline back.
    const int left = request_ms_left(request);
    if (left == 0) return false;
    pollfd p{socket, POLLIN, 0};
    const int rc = poll(&p, 1, left);
    if (rc < 0 && errno == EINTR) continue;
    // A closed or failed connection also makes poll return a positive count; the recv that follows
    // then tells the difference.
    return rc > 0;
  }
}

}  // namespace

// Decodes in place: "a%2Bb+c" becomes "a+b c". A percent sign without two hex digits after it is
// kept as it stands, so "100%" is unchanged. Raw line breaks are dropped, but encoded ones such as
// %0A are decoded and kept, which is why storable_setting_value has to look for them later.
void urlunencode(std::string* text) {
  std::string out;
  out.reserve(text->size());
  for (size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text->size() + 0 && hex_digit((*text)[i + 1]) >= 0 &&
               hex_digit((*text)[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit((*text)[i + 1]) * 16 + hex_digit((*text)[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  *text = std::move(out);
}

int read_posted_data(vab_http_request* request, std::string* data) {
  // Refused on the declared length alone, before any waiting or reading. The limit is exclusive,
  // so a body of exactly VABS_HTTP_POST_MAX bytes is too long.
  if (request->content_length >= VABS_HTTP_POST_MAX) {
    request->status = 413;
    return -1;
  }
  if (request->body) {
    *data = *request->body;
    http_log("Already have Posted data:\n%s\n", data->c_str());
  }
  // Without a length the post is what one more read gives.
  const bool one_read = find_hd_field(request, "content-length") == nullptr && data->empty();
  while (one_read || data->size() < request->content_length) {
    // Keeps the size passed to recv below above zero, since the buffer space left is the limit
    // minus what has been read.
    if (data->size() >= VABS_HTTP_POST_MAX) break;
    if (!data->empty()) http_log("Reading more post data\n");
    if (!wait_more(request->socket, request)) break;
    char buffer[VABS_HTTP_POST_MAX];
    const ssize_t n = recv(request->socket, buffer, VABS_HTTP_POST_MAX - data->size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data->append(buffer, static_cast<size_t>(n));
    http_log("Read %d bytes of posted data\n", static_cast<int>(n));
    if (one_read) break;
  }
  if (data->size() >= VABS_HTTP_POST_MAX) {
    request->status = 413;
    return -1;
  }
  // Bytes beyond the declared length are not part of this form and are cut off.
  if (request->content_length != 0 && data->size() > request->content_length) {
    data->resize(request->content_length);
  }
  http_log("Posted:\n%s\n", data->c_str());
  return 0;
}

// Turns "a=1&b=2" into two pairs. Empty fields, as in "a=1&&b=2", are skipped, while a field
// without an equals sign fails the whole form and leaves no pairs. Blank input succeeds with an
// empty list.
int split_form_fields(const char* bytes, size_t count, vab_attr_pairs* pairs) {
  pairs->clear();
  std::string_view rest(bytes, count);
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
  if (rest.empty()) {
    http_log("buflen <= 0 [1]\n");
    return 0;
  }
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view field = rest.substr(0, amp);
    rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
    if (field.empty()) continue;
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) {
      http_log("buflen <= 0 [2]\n");
      pairs->clear();
      return -1;
    }
    // Splits at the first equals sign, so later ones belong to the value. Decoding comes after
    // both splits; done earlier, an encoded & or = inside a value would be taken for a separator.
    vab_attr_pair pair{std::string(field.substr(0, equals)), std::string(field.substr(equals + 1))};
    urlunencode(&pair.value);
    // The click point of an image button.
    if (pair.name == "x" || pair.name == "y") continue;
    http_log("%s = %s\n", pair.name.c_str(), pair.value.c_str());
    pairs->push_back(std::move(pair));
  }
  return 0;
}

void freeup_attr_pairs(vab_attr_pairs* pairs) { pairs->clear(); }

bool storable_setting_value(std::string_view value) {
  // The explicit length of 5 is needed because the set contains a NUL, which would otherwise end
  // the literal before the braces.
  return value.find_first_of(std::string_view("\r\n\0{}", 5)) == std::string_view::npos;
}

// Returns 1 when the caller may go on with pairs and template, 0 when the handler is to end
// normally with what is in the page, and -1 when the request fails. The token is inside the body,
// so it can only be checked after reading and splitting.
int start_change_page(const vab_uri_entry* row, vab_http_request* request, char* page,
                      size_t* length, vab_attr_pairs* pairs, char* text) {
  if (!authorised(request, page, length)) return 0;
  // Settings change only through a post from a page of this server made for
  // this login: a link or a page of another site cannot change them.
  if (request->method != VABS_HTTP_POST) {
    request->status = 405;
    return -1;
  }
  if (!same_origin(request)) {
    http_log("Post from another origin refused\n");
    request->status = 403;
    return -1;
  }
  std::string data;
  if (read_posted_data(request, &data) != 0) return -1;
  if (split_form_fields(data.data(), data.size(), pairs) != 0) {
    vabs_add_internal_error(2, "split_form_fields", nullptr, page, length);
    return 0;
  }
  std::string token;
  bool have_token = false;
  for (auto it = pairs->begin(); it != pairs->end();) {
    if (it->name == VABS_HTTP_TOKEN_FIELD) {
      // The first token counts, but every field of that name is erased, so none reaches the caller
      // as a setting.
      if (!have_token) token = it->value;
      have_token = true;
      it = pairs->erase(it);
    } else {
      ++it;
    }
  }
  if (!have_token || !token_matches(request, token)) {
    http_log("Post without the login's token refused\n");
    request->status = 403;
    return -1;
  }
  return load_template(row->template_name, text, VABS_HTTP_PAGE_SIZE, request) == 0 ? 1 : -1;
}
