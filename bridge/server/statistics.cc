// The statistics block: one private System V segment made by the daemon and
// inherited by the processes it forks, so that no other account can read or
// change it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bridge/server/vabs.h"
#include "bridge/server/vabs_paths.h"

// Counts connections, sessions and client hosts in one shared memory block and prints them.
// create_ipcshm has to run before the daemon forks, because children reach the block through the
// mapping they inherit; it also keeps the pointer in given_block for notify_changed_config, which
// takes no argument. update_stats records events, output_stats turns the block into text, and
// new_configuration picks up the flag that notify_changed_config sets.
int vabs_shm_id = -1;

namespace {

ipcshm_stats* given_block = nullptr;

// Copies what fits (longer texts are cut) and a NUL.
void copy_text(char* out, size_t size, const char* text) {
  // size must be at least 1, or size - 1 wraps. A NULL text gives an empty string, and 16 bytes
  // keep 15 characters.
  const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
  if (n > 0) std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

int is_slink(const char* path) {
  struct stat st {};
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode) ? 1 : 0;
}

ipcshm_stats* create_ipcshm() {
  mtlog("Creating shared memory\n");
  const char* key_file = vabs_shm_key_file();
  // Needed although open uses O_NOFOLLOW: with O_CREAT and O_EXCL a link makes open fail with
  // EEXIST, which is accepted below as a file that is already there.
  if (is_slink(key_file)) {
    std::fprintf(stderr, "%s is a symbolic link - this is a security risk\n", key_file);
    std::fprintf(stderr, "Aborting startup\n");
    return nullptr;
  }
  // The key file only marks the installation; the block itself is private
  // and found by the processes that inherit it.
  const int fd = open(key_file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
  } else if (errno != EEXIST) {
    std::fprintf(stderr, "Failed to create %s\n", key_file);
    return nullptr;
  }
  const int id = shmget(IPC_PRIVATE, sizeof(ipcshm_stats), IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0) {
    std::fprintf(stderr, "Failed to create shared memory\n");
    return nullptr;
  }
  void* at = shmat(id, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    std::fprintf(stderr, "Failed to attach to shared memory\n");
    // The segment is not yet marked for removal, so without this it would outlive the process.
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  // Marked while attached, the segment stays until the last process detaches, so it goes away even
  // if the daemon is killed.
  if (shmctl(id, IPC_RMID, nullptr) != 0) {
    std::fprintf(stderr, "Failed to mark shared memory destroyed on last detach\n");
    shmdt(at);
    return nullptr;
  }
  vabs_shm_id = id;
  mtlog("Statistics block id %d\n", id);
  auto* stats = static_cast<ipcshm_stats*>(at);
  // start_time is 0 from here, and output_stats subtracts it from the current time, so it must be
  // set before the first print.
  std::memset(stats, 0, sizeof *stats);
  given_block = stats;
  return stats;
}

// The kind decides how the untyped pointers are read: a connection takes a thread_entry list,
// which may be NULL, a host takes a sockaddr_in and an optional vabs_host_entry, and the others
// ignore both.
void update_stats(ipcshm_stats* stats, int kind, const void* value1, const void* value2) {
  mtlog("Updating statistics\n");
  if (stats == nullptr) return;
  const auto now = static_cast<int32_t>(std::time(nullptr));
  switch (kind) {
    case VABS_STATS_CONNECTION: {
      uint32_t in_use = 0;
      for (auto* s = static_cast<const thread_entry*>(value1); s != nullptr; s = s->next) {
        if (s->in_use) ++in_use;
      }
      ++stats->total_connections;
      stats->last_connection = now;
      // Recounted from the list, not incremented: with two entries in use this gives 3, and a peak
      // of 2 rises to 3.
      stats->active_sessions = 1 + in_use;
      if (stats->active_sessions > stats->peak_sessions) stats->peak_sessions = stats->active_sessions;
      break;
    }
    case VABS_STATS_HOST: {
      const auto* address = static_cast<const sockaddr_in*>(value1);
      const auto* host = static_cast<const vabs_host_entry*>(value2);
      if (address == nullptr) return;
      char text[16];
      inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
      const char* name = host != nullptr && host->name[0] != '\0' ? host->name : "unknown";
      // The search comes before the check for a full table, so a known host is still counted when
      // no new one fits. The first name recorded for an address stays.
      for (uint32_t i = 0; i < stats->host_count && i < VABS_MAX_HOSTS; ++i) {
        if (std::strcmp(stats->hosts[i].address, text) == 0) {
          ++stats->hosts[i].connections;
          return;
        }
      }
      if (stats->host_count >= VABS_MAX_HOSTS) return;
      vabs_host& h = stats->hosts[stats->host_count];
      copy_text(h.address, sizeof h.address, text);
      copy_text(h.name, sizeof h.name, name);
      h.connections = 1;
      ++stats->host_count;
      break;
    }
    case VABS_STATS_STARTED:
      ++stats->processes_started;
      break;
    case VABS_STATS_DISCONNECTION:
      stats->last_disconnection = now;
      if (stats->active_sessions > 0) --stats->active_sessions;
      break;
    default:
      break;
  }
}

void output_stats(ipcshm_stats* stats) {
  if (stats == nullptr) return;
  char text[8192];
  size_t used = 0;
  auto add = [&](const char* format, auto... values) {
    if (used >= sizeof text) return false;
    const int n = std::snprintf(text + used, sizeof text - used, format, values...);
    // A piece that does not fit leaves used where it was, so its cut text is not printed: at 8180,
    // a piece of 20 would reach 8200 and is dropped.
    if (n < 0 || used + static_cast<size_t>(n) >= sizeof text) return false;
    used += static_cast<size_t>(n);
    return true;
  };
  // out must hold 32 bytes. A time of 0, as before the first connection, prints as the Unix epoch.
  auto when = [](int32_t t, char* out) {
    const time_t v = t;
    char buffer[32] = "";
    if (ctime_r(&v, buffer) == nullptr) buffer[0] = '\0';
    buffer[strcspn(buffer, "\n")] = '\0';
    std::snprintf(out, 32, "%s", buffer);
  };
  const unsigned long up = static_cast<unsigned long>(std::time(nullptr) - stats->start_time);
  // For 93784 seconds this gives 1 day, 26 % 24 = 2 hours, 1563 % 60 = 3 minutes and 4 seconds.
  add("Server up time %lu days, %lu hours, %lu minutes and %lu seconds\r\n", up / 86400,
      up / 3600 % 24, up / 60 % 60, up % 60);
  if (ini_flags & VABS_FLAG_PROCESS_TIME) {
    add("Server CPU time(s): \t\t\tu=%2.2f k=%2.2f\r\n", stats->user_cpu, stats->system_cpu);
  }
  add("Total Connections: \t\t\t%lu\r\n", static_cast<unsigned long>(stats->total_connections));
  add("Total Threads/Processes: \t\t\t%lu\r\n", static_cast<unsigned long>(stats->processes_started));
  add("Active Threads/Processes: \t\t\t%lu\r\n", static_cast<unsigned long>(stats->active_sessions));
  add("Peak concurrent Threads/Processes: \t\t%lu\r\n", static_cast<unsigned long>(stats->peak_sessions));
  char t[32];
  when(stats->last_connection, t);
  add("Last Connection time: \t\t%s\r\n", t);
  when(stats->last_disconnection, t);
  add("Last Disconnect time: \t\t%s\r\n", t);
  add("Number of different client hosts: \t%lu\r\n", static_cast<unsigned long>(stats->host_count));
  for (uint32_t i = 0; i < stats->host_count && i < VABS_MAX_HOSTS; ++i) {
    if (!add("\t%s (%s)\r\n", stats->hosts[i].address, stats->hosts[i].name)) break;
  }
  add("%s", "\r\n");
  std::fwrite(text, 1, used, stdout);
  std::fflush(stdout);
}

int vabs_process_times(int, double* system, double* user) {
  tms t{};
  times(&t);
  // times counts clock ticks: at 100 per second, 150 ticks are 1.5 seconds. Child processes are
  // not included.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  *system = static_cast<double>(t.tms_stime) / ticks;
  *user = static_cast<double>(t.tms_utime) / ticks;
  return 0;
}

// Reading clears the flag in the shared block, so the process that asks first takes the notice,
// and several changes before that count as one.
int new_configuration(ipcshm_stats* stats) {
  if (stats == nullptr || stats->configuration_changed == 0) return 0;
  stats->configuration_changed = 0;
  return 1;
}

void notify_changed_config() {
  if (given_block != nullptr) given_block->configuration_changed = 1;
}
