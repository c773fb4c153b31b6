// The daemon's signal handlers: SIGINT and SIGTERM stop it between waits,
// SIGHUP is recorded and ignored, SIGCHLD wakes it to reap, and SIGSEGV
// writes the crash report before the process ends with a core image.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bridge/server/vabs.h"
#include "bridge/server/vabs_paths.h"
#include "rpc/tw_rpc.h"

volatile sig_atomic_t sigint_received = 0;
volatile sig_atomic_t sigterm_received = 0;
volatile sig_atomic_t sighup_received = 0;
volatile sig_atomic_t sigchld_received = 0;
pid_t vabs_httpd_pid = 0;

namespace {

struct handled_signal {
  int number;
  const char* name;
};

constexpr handled_signal kSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGTERM, "SIGTERM"}, {SIGCHLD, "SIGCHLD"},
};

// The crash report's path, fixed before any signal can arrive.
char crash_path[1100];

}  // namespace

void write_crash_report() {
  // A link at the path means no report; the file is the running user's only.
  const int fd = open(crash_path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char cwd[256];
  if (getcwd(cwd, sizeof cwd) == nullptr) std::strcpy(cwd, "unknown");
  const time_t now = std::time(nullptr);
  char when[32];
  if (ctime_r(&now, when) == nullptr) when[0] = '\0';
  when[strcspn(when, "\n")] = '\0';
  char text[2048];
  const int n = std::snprintf(
      text, sizeof text,
      "%s\nVersion: %s\nComponent: VAB Server\nBuild Date: %s\nCaught SIGSEGV on %s\n"
      "Current VAB Flags: 0X%lx\n%s %s\nPID=%u, UID=%d\n%s\n",
      VABS_PRODUCT, VABS_VERSION, get_built_date(), when, static_cast<unsigned long>(ini_flags),
      GetSystemType(), GetSystemInformation(), static_cast<unsigned>(getpid()),
      static_cast<int>(getuid()), cwd);
  if (n > 0) {
    const size_t len = n < static_cast<int>(sizeof text) ? static_cast<size_t>(n) : sizeof text - 1;
    (void)!write(fd, text, len);
  }
  close(fd);
}

// Handlers only set flags (and SIGSEGV writes its report): the start-up log
// lines of a signal are written by the daemon loop, outside the handler.
void signal_received(int number) {
  const int saved = errno;
  switch (number) {
    case SIGSEGV: {
      static const char kLine[] = "Segmentation fault - attempting to dump core\n\n";
      (void)!write(STDOUT_FILENO, kLine, sizeof kLine - 1);
      write_crash_report();
      signal(SIGQUIT, SIG_DFL);
      raise(SIGQUIT);
      _exit(128 + SIGQUIT);
    }
    case SIGCHLD:
      sigchld_received = 1;
      break;
    case SIGHUP:
      sighup_received = 1;
      break;
    case SIGTERM:
      sigterm_received = 1;
      break;
    case SIGINT:
      sigint_received = 1;
      break;
    default:
      break;
  }
  errno = saved;
}

int init_signals() {
  mtlog("Initialising signal handlers\n");
  std::snprintf(crash_path, sizeof crash_path, "%s/twvab.exception", vabs_exception_dir());
  for (const handled_signal& s : kSignals) {
    struct sigaction action {};
    action.sa_handler = signal_received;
    sigemptyset(&action.sa_mask);
    if (s.number != SIGSEGV && s.number != SIGCHLD) {
      sigaddset(&action.sa_mask, SIGINT);
      sigaddset(&action.sa_mask, SIGHUP);
      sigaddset(&action.sa_mask, SIGTERM);
    }
    // SIGCHLD interrupts the wait so that an ended session is reaped at once.
    if (s.number == SIGCHLD) action.sa_flags = SA_NOCLDSTOP;
    const int rc = sigaction(s.number, &action, nullptr);
    if (rc != 0) {
      std::fprintf(stderr, "Error setting signal handler for %s\n- %s\n", s.name, std::strerror(errno));
      return rc;
    }
  }
  mtlog("Signal handlers initialised\n");
  return 0;
}

void process_signals(int listening, ipcshm_stats* stats) {
  const int pid = static_cast<int>(getpid());
  if (sighup_received || sigterm_received || sigint_received) {
    mtlog("vabs_httpd_pid:%d\n", static_cast<int>(vabs_httpd_pid));
  }
  if (sighup_received) mtlog("signal:%d\nSIGHUP received in %d\n", SIGHUP, pid);
  if (sigterm_received) mtlog("signal:%d\nSIGTERM received in %d\n", SIGTERM, pid);
  if (sigint_received) mtlog("signal:%d\nSIGINT received in %d\n", SIGINT, pid);
  if (sigint_received || sigterm_received) {
    terminate_on_signal(ini_flags, vabs_httpd_pid, listening, stats);
  }
  sighup_received = 0;
}

void terminate_on_signal(uint32_t flags, pid_t httpd, int listening, ipcshm_stats* stats) {
  mtlog("Terminating due to received SIGINT/SIGTERM signal\n");
  if ((flags & VABS_FLAG_HTTP_SERVER) && httpd > 0) {
    mtlog("Killing HTTP Server\n");
    kill(httpd, SIGTERM);
    output_stats(stats);
  }
  closedown_and_exit(1, listening, -1);
}
