// Event lines on standard error, the per-process start-up log and the audit
// trail of client connections.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bridge/server/vabs.h"

namespace {

// Three kinds of text record are written here. An event given to report_event is looked up by its
// code and goes to standard error, with a run of the same code folded into a count. mtlog appends
// to a start-up log when its bit of ini_logging is set, and audit_event appends client events to
// the audit trail. Both log streams sit in file-wide pointers, are opened on first use and, once
// closed, are opened again by the next use. A failed audit open is itself reported through
// report_event.
struct event_format {
  uint32_t code;
  const char* format;
};

constexpr event_format kEvents[] = {
    {0xc0020082u, "Failed to create socket - %s"},
    {0xc0020071u, "Failed to bind to port - %s"},
    {0xc0020081u, "Failed to listen on port - %s"},
    {0xc0020161u, "Insufficient virtual memory allocating %s bytes for %s"},
    {0x40020145u, "Thread %s exited"},
    {0xc0020031u, "Failed to create process - %s"},
    {0xc0020241u, "Exception in VAB thread handling ODBC connection - %s"},
    {0xc0020191u, "Failed to create thread - %s"},
    {0x80020281u, "Client refused access - %s"},
    {0x80020261u, "Client (%s) denied access - %s"},
    {0x80020271u, "Client denied access to DSN %s due to access control rule"},
    {0x80020291u, "Last message repeated %s times"},
    {0x80020301u, "%s File Error (%s)"},
    {0xc0020201u, "%s"},
    {0xc0020221u, "Failed to start HTTP Server - %s"},
    {0x80020311u, "%s"},
};
constexpr uint32_t kRepeated = 0x80020291u;
// report_event writes this number as the literal text "50", so the two must change together.
constexpr int kRepeatFold = 50;

// 0 is the code of no row in kEvents and stands for no open run.
uint32_t last_code = 0;
int repeat_count = 0;

// A code without a row still gets its first text out on a line of its own; the second is dropped.
// NULL texts become empty strings because "%s" must not be given NULL.
void write_event(uint32_t code, const char* text1, const char* text2) {
  const char* a = text1 ? text1 : "";
  const char* b = text2 ? text2 : "";
  for (const event_format& e : kEvents) {
    if (e.code != code) continue;
    // Formats take their texts in order; the second only where there is a
    // second "%s".
    std::fprintf(stderr, e.format, a, b);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return;
  }
  std::fprintf(stderr, "%s\n", a);
  std::fflush(stderr);
}

const struct {
  int id;
  const char* name;
} kEventNames[] = {
    {1, "CONNECT"}, {2, "REFUSED_BY_RULE"}, {3, "ODBC_CONNECT"}, {4, "REFUSED_MAXCLIENTCONNECT"},
    {5, "REFUSED_MAXCONCURRENT"}, {6, "DISCONNECT"}, {7, "REFUSED_BY_DSN_RULE"}, {8, "AUTH_DENIED"},
    {0, nullptr},
};

FILE* startup_log = nullptr;
FILE* audit_stream = nullptr;

// Appends to a file of the log folder: never through a link, made 0600.
FILE* open_private_append(const char* path) {
  // The mode counts only when the file is created; an existing file keeps its permissions.
  // O_CLOEXEC keeps the descriptor out of programs started with exec.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "a");
  if (f == nullptr) close(fd);
  return f;
}

}  // namespace

void report_event(int, int, uint32_t code, const char* text1, const char* text2) {
  // The first event of a run is written and the next 49 only counted. The 50th repeat writes the
  // fold line and clears last_code, so event 52 of the same code appears in full again.
  if (code == last_code && code != kRepeated) {
    if (++repeat_count == kRepeatFold) {
      write_event(kRepeated, "50", nullptr);
      repeat_count = 0;
      last_code = 0;
    }
    return;
  }
  if (code != kRepeated) {
    // Another code ends the run, so the count goes out before the new event: one event and three
    // repeats give "Last message repeated 3 times".
    if (repeat_count > 0) {
      char n[16];
      std::snprintf(n, sizeof n, "%d", repeat_count);
      write_event(kRepeated, n, nullptr);
    }
    last_code = code;
    repeat_count = 0;
  }
  write_event(code, text1, text2);
}

const char* vabs_log_folder(const char* log_dir) {
  if (log_dir != nullptr && *log_dir != '\0') return log_dir;
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

int mtlog(const char* format, ...) {
  if (!(ini_logging & VABS_LOGGING_STARTUP)) return 0;
  if (startup_log == nullptr) {
    char dir[1024] = "";
    if (get_string_from_registry(dir, sizeof dir - 1, "LogDir") != 0) dir[0] = '\0';
    char path[1100];
    std::snprintf(path, sizeof path, "%s/twvabstart.log_%d", vabs_log_folder(dir),
                  static_cast<int>(getpid()));
    startup_log = open_private_append(path);
    // The pointer stays NULL after a failed open, so each later call tries again.
    if (startup_log == nullptr) return 0;
  }
  char text[4096];
  bool cut = false;
  if (std::strlen(format) >= sizeof text) {
    std::snprintf(text, sizeof text, "String too long to log\n");
  } else {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needed: for 5000 characters, text holds the
    // first 4095 and the truncation mark follows them.
    cut = n >= static_cast<int>(sizeof text);
  }
  std::fprintf(startup_log, "(%lu) %s%s", static_cast<unsigned long>(std::time(nullptr)), text,
               cut ? "** Logging/Tracing buffer truncated **\n" : "");
  std::fflush(startup_log);
  return 0;
}

// Resetting the pointer makes the next mtlog call open a log named after the process id at that
// time.
void mtlog_close() {
  if (startup_log != nullptr) std::fclose(startup_log);
  startup_log = nullptr;
}

void mtlog_forget() { mtlog_close(); }

const char* vabs_event_id2name(int id) {
  for (auto* e = kEventNames; e->name != nullptr; ++e) {
    if (e->id == id) return e->name;
  }
  return nullptr;
}

// Returns 0, which no named row uses, for an unknown or NULL name.
int vabs_event_name2id(const char* name) {
  for (auto* e = kEventNames; e->name != nullptr; ++e) {
    if (name != nullptr && std::strcmp(e->name, name) == 0) return e->id;
  }
  return 0;
}

// A NULL path means the default file in the log folder. The caller owns the returned stream; NULL
// means the failure has already been reported.
FILE* open_audit_file(const char* path) {
  char buffer[1100];
  if (path == nullptr) {
    std::snprintf(buffer, sizeof buffer, "%s/%s", vabs_log_folder(ini_log_dir), "twvab_access.log");
    path = buffer;
  }
  mtlog("Opening audit trail file %s\n", path);
  FILE* f = open_private_append(path);
  if (f == nullptr) {
    char reason[300];
    std::snprintf(reason, sizeof reason, "Failed to open for create/append - %s", std::strerror(errno));
    report_event(vabeventlog, 2, 0x80020301u, path, reason);
  }
  return f;
}

void audit_close() {
  if (audit_stream != nullptr) std::fclose(audit_stream);
  audit_stream = nullptr;
}

void audit_event(int event, const char* address, const char* host) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = std::time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  if (audit_stream == nullptr) audit_stream = open_audit_file(nullptr);
  // Without a stream the event is dropped, and the next event tries the open again.
  if (audit_stream == nullptr) return;
  char date[64];
  std::snprintf(date, sizeof date, "%s, %.2d %s %d %.2d:%.2d:%.2d GMT", kDays[t.tm_wday % 7],
                t.tm_mday, kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  const char* a = address ? address : "";
  const char* h = host != nullptr && *host != '\0' ? host : "unknown";
  // For these two events a missing host leaves the parentheses empty instead of showing "unknown".
  if (event == VABS_EVENT_DISCONNECT || event == VABS_EVENT_AUTH_DENIED) h = host ? host : "";
  char line[512];
  const char* name = vabs_event_id2name(event);
  if (name == nullptr || event == VABS_EVENT_ODBC_CONNECT) {
    std::snprintf(line, sizeof line, "Unrecognised event\n");
  } else {
    std::snprintf(line, sizeof line, "%s %s %s(%s)\n", date, name, a, h);
  }
  std::fputs(line, audit_stream);
  std::fflush(audit_stream);
}
