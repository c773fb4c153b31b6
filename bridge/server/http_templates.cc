// Templates of the administration pages: loading with server-side includes,
// the replacement of the entities, the page writer and the settings handle.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bridge/server/http.h"
#include "bridge/server/vabs_paths.h"
#include "webadmin/html_escape.h"

namespace {

// The bytes of a file, at most size; -1 when it cannot be opened.
ssize_t read_file(const char* path, char* out, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  // A short read is not the end, so reading goes on until size bytes are in or read gives 0. A
  // file longer than size is cut without notice. An error after the open keeps the bytes read so
  // far, so a result of 0 can mean an empty file or a failed first read.
  while (got < size) {
    const ssize_t n = read(fd, out + got, size - got);
    // A signal can interrupt read before any byte arrived; that is retried, not taken as the end
    // of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return static_cast<ssize_t>(got);
}

size_t skip_blanks(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// Moves at past word when text holds it there and leaves at alone otherwise. at must not exceed
// text.size(), or substr throws.
bool take(std::string_view text, size_t* at, std::string_view word) {
  if (text.substr(*at, word.size()) != word) return false;
  *at += word.size();
  return true;
}

// An include directive at the start of text: its length and the file name.
size_t include_directive(std::string_view text, std::string* name) {
  size_t at = 0;
  if (!take(text, &at, "<!--")) return 0;
  at = skip_blanks(text, at);
  if (!take(text, &at, "#include")) return 0;
  at = skip_blanks(text, at);
  if (!take(text, &at, "file")) return 0;
  at = skip_blanks(text, at);
  if (!take(text, &at, "=")) return 0;
  at = skip_blanks(text, at);
  if (!take(text, &at, "\"")) return 0;
  const size_t start = at;
  // The name ends at a space, quote, hyphen or carriage return, and only a quote may follow it. So
  // top.html is taken, while a-b.html stops at the hyphen and the whole directive is refused with
  // 0.
  while (at < text.size() && text[at] != ' ' && text[at] != '"' && text[at] != '-' &&
         text[at] != '\r') {
    ++at;
  }
  const size_t end = at;
  if (!take(text, &at, "\"")) return 0;
  at = skip_blanks(text, at);
  if (!take(text, &at, "-->")) return 0;
  *name = std::string(text.substr(start, end - start));
  return at;
}

}  // namespace

std::string html_text(std::string_view text) { return webadmin::html_escape(text); }

void page_writer::add(std::string_view text) {
  // One byte stays reserved for the terminator, so size_ must be at least 1 or the subtraction
  // wraps. With size_ 10 and used_ 7 there is room for 2 characters, and the rest of a longer text
  // is dropped silently.
  const size_t room = size_ - 1 - used_;
  const size_t n = text.size() < room ? text.size() : room;
  if (n > 0) std::memcpy(page_ + used_, text.data(), n);
  used_ += n;
  page_[used_] = '\0';
}

void page_writer::addf(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would need, so a line of 4096 characters or more is
  // added cut to 4095. A negative result adds nothing.
  if (n > 0) add(std::string_view(line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1));
}

void page_writer::add_escaped(std::string_view text) { add(html_text(text)); }

int load_template(const char* name, char* out, size_t size, vab_http_request* request) {
  http_log("\tload_template(%s,%p,%d,%p)\n", name, static_cast<void*>(out), static_cast<int>(size),
           static_cast<void*>(request));
  char dir[1024];
  char path[1024];
  const int d = std::snprintf(dir, sizeof dir, "%s/%s/", ini_install_path, "templates");
  const int p = std::snprintf(path, sizeof path, "%s/%s/%s", ini_install_path, "templates", name);
  if (d < 0 || p < 0 || static_cast<size_t>(d) >= sizeof dir || static_cast<size_t>(p) >= sizeof path) {
    request->status = 507;
    http_log("Failed to create template path - too long\n");
    return -1;
  }
  std::string text(size - 1, '\0');
  const ssize_t n = read_file(path, text.data(), size - 1);
  char message[1200];
  if (n < 0) {
    // errno still holds the error of open here; it is put into the message before http_log or
    // another call can change it.
    std::snprintf(message, sizeof message, "Failed to open or read template %s (error %d)\n", path,
                  errno);
    http_log("%s", message);
    request->status = 404;
    send_internal_error(request, message);
    return -1;
  }
  if (n == 0) {
    std::snprintf(message, sizeof message, "Failed to read %s\n", path);
    http_log("%s", message);
    request->status = 500;
    send_internal_error(request, message);
    return -1;
  }
  text.resize(static_cast<size_t>(n));
  page_writer page(out, size);
  const std::string_view all(text);
  size_t at = 0;
  // Copies the text up to each comment opening and puts a file's bytes in place of a directive.
  // Only the template itself is scanned, so a directive inside an included file comes out as it
  // stands.
  while (at < all.size()) {
    const size_t next = all.find("<!--", at);
    page.add(all.substr(at, next == std::string_view::npos ? all.size() - at : next - at));
    if (next == std::string_view::npos) break;
    std::string file;
    const size_t directive = include_directive(all.substr(next), &file);
    if (directive == 0) {
      page.add("<!--");
      // Stepping past the four characters just written keeps an ordinary comment in the page and
      // lets the search move on.
      at = next + 4;
      continue;
    }
    const std::string included = std::string(dir) + file;
    std::string content(size, '\0');
    // A name with a slash is not opened. It is handled like an unreadable file: a notice goes into
    // the page and the load still returns 0.
    const ssize_t got = file.find('/') == std::string::npos
                            ? read_file(included.c_str(), content.data(), size)
                            : -1;
    if (got < 0) {
      page.add("<p>Include file ");
      page.add_escaped(included);
      page.add(" not found/readable");
      http_log("Failed to open include file %s\n", included.c_str());
    } else {
      page.add(std::string_view(content.data(), static_cast<size_t>(got)));
    }
    at = next + directive;
  }
  return 0;
}

size_t replace_entities(const char* text, const std::vector<vab_entity>& entities, char* page,
                        size_t size) {
  page_writer out(page, size);
  const std::string_view all(text);
  size_t at = 0;
  while (at < all.size()) {
    const size_t amp = all.find('&', at);
    out.add(all.substr(at, amp == std::string_view::npos ? all.size() - at : amp - at));
    if (amp == std::string_view::npos) break;
    const vab_entity* found = nullptr;
    for (const vab_entity& e : entities) {
      // The first entity in the vector that matches at the ampersand wins, so where one name
      // begins another, the longer has to come first. Names must start with the ampersand
      // themselves.
      if (all.compare(amp, std::strlen(e.name), e.name) == 0) {
        found = &e;
        break;
      }
    }
    if (found == nullptr) {
      out.add("&");
      at = amp + 1;
    } else {
      // The value goes in as it stands: nothing is escaped, and an entity inside it is not
      // replaced in turn.
      out.add(found->value);
      at = amp + std::strlen(found->name);
    }
  }
  return out.length();
}

// length carries the capacity of page in and the number of characters written out.
void template_text_replace(const char* result, const char* text, char* page, size_t* length) {
  *length = replace_entities(
      text, {{"&vab_version;", VABS_HTTP_VERSION_TEXT}, {"&vab_text;", result}}, page, *length);
}

registry* get_sysreg_handle(char* page, size_t* length) {
  registry* reg = open_registry();
  if (reg == nullptr) {
    vabs_add_internal_error(1, nullptr, "registry", page, length);
    return nullptr;
  }
  set_config(reg, vabs_settings_file());
  return reg;
}

std::string read_setting(registry* reg, const char* key, const char* default_value, size_t size) {
  std::string value(size, '\0');
  get_profile_string(reg, TW_REGISTRY_BRACES, "Settings", key, default_value, value.data(),
                     static_cast<int32_t>(size));
  // Cuts the padding after the stored text. A std::string keeps a terminator behind its last
  // character, so strlen stops even when the value fills the whole buffer.
  value.resize(std::strlen(value.c_str()));
  return value;
}

int template_page(const vab_uri_entry* row, vab_http_request* request, char* page, size_t* length,
                  std::vector<vab_entity> entities) {
  // One buffer serves all calls, so two calls must not overlap.
  static char text[VABS_HTTP_PAGE_SIZE];
  if (load_template(row->template_name, text, sizeof text, request) != 0) return -1;
  // Added last, so an entry of the same name from the caller is found first and wins.
  entities.push_back({"&vab_version;", VABS_HTTP_VERSION_TEXT});
  const size_t n = replace_entities(text, entities, page, *length);
  *length = n > 0 ? n - 1 : 0;
  return 0;
}
