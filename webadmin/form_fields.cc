// Posted bodies and form decoding.
#include "webadmin/form_fields.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>

#include "webadmin/deadline.h"
#include "webadmin/http_log.h"

namespace webadmin {
// Reads a posted body from a socket and breaks it into decoded name and value pairs. load_postdata
// starts with the bytes in body_rest and receives more until it has the wanted length, at most
// kBodyBuffer - 1, or the deadline, a close or an error stops it; it returns 0 in each case, so a
// short body shows only in its size. split_form_fields cuts at '=' and '&' before urlunencode
// decodes the pieces, which keeps an encoded separator inside its value.
int load_postdata(const web_request& request, std::string& body, const timespec& deadline) {
  body = request.body_rest.value_or("");
  const size_t want = request.content_length < kBodyBuffer ? request.content_length : kBodyBuffer - 1;
  char chunk[4096];
  while (body.size() < want) {
    if (!wait_readable(request.socket, deadline)) break;
    const ssize_t n = recv(request.socket, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    body.append(chunk, static_cast<size_t>(n));
  }
  if (body.size() > want) body.resize(want);
  return 0;
}

void urlunencode(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only raw line breaks are dropped; an encoded %0D or %0A is decoded below and kept.
    if (c == '\r' || c == '\n') continue;
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size()) {
      // The two characters read as hexadecimal, up to the first that is not.
      const char pair[3] = {text[i + 1], text[i + 2], '\0'};
      // "%41" gives 'A', while "%4G" gives the byte 4 and still uses up all three characters.
      out += static_cast<char>(strtoul(pair, nullptr, 16));
      i += 2;
    } else {
      // A '%' with fewer than two characters after it is copied as it stands.
      out += c;
    }
  }
  text = std::move(out);
}

void split_form_fields(std::string text, form_fields& fields) {
  http_log("split_form_fields(%p,%d,..)\n", static_cast<const void*>(text.data()),
           static_cast<int>(text.size()));
  fields.clear();
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && (text[i] == ' ' || text[i] == '\r' || text[i] == '\n')) ++i;
    const size_t eq = text.find('=', i);
    if (i >= n || eq == std::string::npos) break;
    size_t amp = text.find('&', eq + 1);
    if (amp == std::string::npos) amp = n;
    std::string name = text.substr(i, eq - i);
    // Field names are encoded as values are: a pane names fields after
    // users and tables, whose names may hold any character.
    urlunencode(name);
    i = amp + 1;
    if (name == "x" || name == "y") continue;
    std::string value = text.substr(eq + 1, amp - eq - 1);
    urlunencode(value);
    http_log("%s\n", name.c_str());
    fields.push_back({std::move(name), std::move(value)});
  }
}

const char* getvalue(const form_fields* fields, const char* name) {
  if (fields == nullptr) return nullptr;
  // With duplicate names the first one wins. The pointer stays valid only while the list and that
  // value are unchanged.
  for (const attr_pair& p : *fields)
    if (p.name == name) return p.value.c_str();
  return nullptr;
}

}  // namespace webadmin
