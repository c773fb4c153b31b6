// Template expansion with include comments.
#include "webadmin/templates.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "webadmin/html_escape.h"
#include "webadmin/http_log.h"
#include "webadmin/http_response.h"
#include "webadmin/paths.h"

namespace webadmin {
namespace {

// The shortest include comment: <!--#include file="x"-->
constexpr size_t kShortestInclude = 23;

// Reads at most room bytes of the file into out; the count read, or -1
// when it cannot be opened.
long read_file(const std::string& name, char* out, size_t room) {
  FILE* f = fopen(name.c_str(), "r");
  if (f == nullptr) return -1;
  // With no room an existing file gives 0, which keeps -1 for a file that cannot be opened.
  const size_t n = room > 0 ? fread(out, 1, room, f) : 0;
  fclose(f);
  return static_cast<long>(n);
}

bool take(const char*& p, const char* end, const char* word) {
  const size_t n = strlen(word);
  // The length is compared first so that memcmp stays inside the text; on a mismatch p does not
  // move.
  if (static_cast<size_t>(end - p) < n || memcmp(p, word, n) != 0) return false;
  p += n;
  return true;
}

void blanks(const char*& p, const char* end) {
  while (p < end && *p == ' ') ++p;
}

// Matches an include comment at p; on success gives the name and moves p
// past "-->".
bool include_comment(const char*& p, const char* end, std::string& name) {
  // Matching works on a copy, so after a failed match p still stands at the '<' and the caller
  // copies it as plain text.
  const char* q = p;
  if (!take(q, end, "<!--")) return false;
  blanks(q, end);
  if (!take(q, end, "#include")) return false;
  blanks(q, end);
  if (!take(q, end, "file")) return false;
  blanks(q, end);
  if (!take(q, end, "=")) return false;
  blanks(q, end);
  if (!take(q, end, "\"")) return false;
  // The name ends at the first blank, quote, '-' or CR and a quote must follow, so file="a-b.html"
  // is no match and stays in the output as written.
  const char* start = q;
  while (q < end && *q != ' ' && *q != '"' && *q != '-' && *q != '\r') ++q;
  name.assign(start, static_cast<size_t>(q - start));
  if (!take(q, end, "\"")) return false;
  blanks(q, end);
  if (!take(q, end, "-->")) return false;
  p = q;
  return true;
}

}  // namespace

int load_template(const char* name, char* output, size_t size, int socket) {
  http_log("load_template(%s,%p,%d,%p)\n", name, static_cast<void*>(output),
           static_cast<int>(size), static_cast<void*>(&socket));
  if (size == 0) return -1;
  char install[256];
  get_install_path(install, sizeof install);
  if (strlen(name) + strlen(install) + 2 > size) {
    http_log("Failed to get create template path - too long\n");
    return -1;
  }
  const std::string html = std::string(install) + "/html/";
  const std::string file = html + name;
  std::string source(size - 1, '\0');
  const long n = read_file(file, source.data(), size - 1);
  // An empty template is an error like a missing one; only the message differs.
  if (n <= 0) {
    char message[600];
    snprintf(message, sizeof message,
             n < 0 ? "Failed to open or read template %s\n" : "Failed to read %s\n", file.c_str());
    http_log("%s", message);
    send_internal_error(socket, message);
    return -1;
  }
  source.resize(static_cast<size_t>(n));

  const char* p = source.data();
  const char* end = p + source.size();
  size_t out = 0;
  const size_t room = size - 1;
  std::string include;
  // Since out never exceeds room, which is size - 1, the closing NUL has a place even when the
  // output is full.
  while (p < end && out < room) {
    if (*p == '<' && static_cast<size_t>(end - p) >= kShortestInclude &&
        include_comment(p, end, include)) {
      const std::string path = html + include;
      // The content goes straight to the output and is not scanned, so an include cannot recurse.
      // With room 100 and out 90 at most 10 bytes are read.
      const long got = read_file(path, output + out, room - out);
      if (got >= 0) {
        out += static_cast<size_t>(got);
      } else {
        http_log("Failed to open include file %s\n", path.c_str());
        // The path holds text from the template, so it is escaped before it enters the page.
        const std::string notice = "<p>Include file " + html_escape(path) + " not found/readable";
        const size_t k = notice.size() < room - out ? notice.size() : room - out;
        memcpy(output + out, notice.data(), k);
        out += k;
      }
      // include_comment has already moved p past the comment.
      continue;
    }
    output[out++] = *p++;
  }
  output[out] = '\0';
  return 0;
}

}  // namespace webadmin
