// Serving static files.
#include "webadmin/static_files.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "webadmin/http_response.h"
#include "webadmin/paths.h"

namespace webadmin {
namespace {

// Answers a request for a static file: uri_file turns the request path into a name under the html
// folder, opens it, and sends a head with size and content type, then the bytes in chunks.
// Refusals go through fail, which leaves the status in the request for the caller.
constexpr struct {
  const char* ending;
  const char* type;
} kTypes[] = {
    {".html", "text/html"}, {".htm", "text/html"}, {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".png", "image/png"},
    {".css", "text/css"}, {".au", "audio/basic"}, {".wav", "audio/wav"},
    {".avi", "video/x-msvideo"}, {".mov", "video/quicktime"}, {".qt", "video/quicktime"},
    {".mpeg", "video/mpeg"}, {".mpe", "video/mpeg"}, {".vrml", "model/vrml"},
    {".wrl", "model/vrml"}, {".midi", "audio/midi"}, {".mid", "audio/midi"},
    {".mp3", "audio/mpeg"}, {".pac", "application/x-ns-proxy-autoconfig"}};

constexpr size_t kChunk = 32767;

int fail(web_request& request, int32_t status) {
  request.status = status;
  return -1;
}

}  // namespace

// Endings compare exactly, so "a.HTML" and "a.tar.gz" (ending ".gz") both give text/plain.
const char* get_mime_type(const char* file_name) {
  const char* dot = strrchr(file_name, '.');
  if (dot != nullptr)
    for (const auto& t : kTypes)
      if (strcmp(dot, t.ending) == 0) return t.type;
  return "text/plain";
}

int uri_file(web_request& request) {
  char install[256];
  get_install_path(install, sizeof install);
  const std::string name = std::string(install) + "/html/" + request.path;
  // The test covers the whole joined name, so "a..b.html" gets 403 too.
  if (name.find("..") != std::string::npos) return fail(request, 403);
  // A FIFO or device must not hold the request, and a folder is no file.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(request, 404);
  struct stat st;
  // Checked on the open descriptor, so the file tested and measured is the one sent.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail(request, 404);
  }
  char head[kResponseHead];
  size_t length = 0;
  protocol_header(&request, head, &length, static_cast<long>(st.st_size), 200, kCachePublic,
                  get_mime_type(name.c_str()));
  int rc = send_all(request.socket, head, length);
  // Static, so the buffer stays off the stack but is shared: two calls must not run at once.
  static char chunk[kChunk];
  while (rc == 0) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    rc = send_all(request.socket, chunk, static_cast<size_t>(n));
  }
  close(fd);
  // Nothing more can reach a connection whose send failed.
  if (rc != 0) return fail(request, 0);
  return 0;
}

}  // namespace webadmin
