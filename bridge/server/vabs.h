// The bridge server's own records and calls: its settings, the event lines,
// start-up log and audit trail, the signals, the statistics block and the
// listening daemon with its process slots.
#ifndef TW_BRIDGE_SERVER_VABS_H
#define TW_BRIDGE_SERVER_VABS_H

#include <netinet/in.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#define VABS_VERSION "01.00.0032"
#define VABS_PRODUCT "Tarnwick Vablink"

// Bits of "Flags".
#define VABS_FLAG_AUTH_DISABLED 0x1u
#define VABS_FLAG_HTTP_SERVER 0x2u
#define VABS_FLAG_MULTIPROCESS 0x4u
#define VABS_FLAG_HIDE_SENSITIVE 0x10u
#define VABS_FLAG_REVERSE_LOOKUP 0x20u
#define VABS_FLAG_AUDIT 0x40u
#define VABS_FLAG_FREE_STMTS 0x80u
#define VABS_FLAG_PROCESS_TIME 0x100u
// Bit of "Logging" that switches the start-up log on.
#define VABS_LOGGING_STARTUP 0x800u

// Settings-table rows.
#define INI_TYPE_NUMBER 1u
#define INI_TYPE_TEXT 2u
#define INI_TYPE_LIST 3u
#define INI_TYPE_IPV4 4u
#define INI_HAS_DEFAULT 0x1u
#define INI_REQUIRED 0x2u

struct ini_setting {
  uint32_t type;
  const char* key;  // NULL ends the table
  uint32_t flags;
  uint32_t number_default;
  const char* text_default;
  void* destination;
  uint32_t destination_size;
  uint32_t previous;
};

using ini_log_fn = int (*)(const char* format, ...);
using ini_moderate_fn = int (*)(ini_setting* row, ini_log_fn log);

// Settings variables.
extern uint32_t ini_flags;
extern uint32_t ini_port;
extern uint32_t ini_http_port;
extern uint32_t ini_logging;
extern uint32_t ini_max_thread_count;
extern uint32_t ini_max_client_connect;
extern uint32_t ini_bound_buffer_limit;  // MiB of bound buffers per session; 0: 256
extern char ini_listen_address[16];  // dotted IPv4 text
extern char ini_http_admin[100];
extern char ini_timeout[10];
extern char ini_install_path[1024];
extern char ini_log_dir[1024];
extern char ini_allow_list[4096];
extern char ini_deny_list[4096];
extern ini_setting vab_ini_settings[];
extern int vab_child_status;

// One session's record, the RPC handle's private pointer. Bit 0 of
// op_flags1: the client's credentials come scrambled in the second variant.
struct net_connection_info_t {
  uint32_t op_flags1;
  uint32_t reserved[7];
};
#define VABS_USE_FAZE2 0x1u

struct passwd;
// 0 when the password is right for the user; *entry gets the user's
// password-file entry (NULL when there is none); entry may be NULL.
int is_authenticated(const char* user, const char* password, struct passwd** entry);
extern int vabeventlog;

int read_ini_settings(ini_setting* table, const char** error, ini_log_fn log,
                      ini_moderate_fn moderate);
int moderate_ini_setting(ini_setting* row, ini_log_fn log);
int valid_port(const char* text, unsigned long* port);
int get_flags_from_registry(uint32_t* flags);
uint32_t get_logging_from_registry();
int get_string_from_registry(char* out, size_t size, const char* key);
int get_timeout_from_registry(char* out, size_t size);
int get_port_from_registry(unsigned long* port, int which);
int get_httpadmin_from_registry(char* out, size_t size);
int get_ulong_from_registry(const char* key, unsigned long* value, unsigned long default_value);
int check_for_registry_entry(const char* key);
void get_install_path(char* out, size_t size);
const char* get_built_date();
// The listening address as dotted text ("ListenAddress", loopback when empty).
const char* listen_address_text();

// Event lines, start-up log, audit trail.
#define VABS_EVENT_CONNECT 1
#define VABS_EVENT_REFUSED_BY_RULE 2
#define VABS_EVENT_ODBC_CONNECT 3
#define VABS_EVENT_REFUSED_MAXCLIENTCONNECT 4
#define VABS_EVENT_REFUSED_MAXCONCURRENT 5
#define VABS_EVENT_DISCONNECT 6
#define VABS_EVENT_REFUSED_BY_DSN_RULE 7
#define VABS_EVENT_AUTH_DENIED 8

void report_event(int handle, int type, uint32_t code, const char* text1, const char* text2);
int mtlog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Closes the start-up log (the next line opens it again).
void mtlog_close();
// A forked child forgets its parent's open start-up log without closing it
// under the parent's buffer.
void mtlog_forget();
void audit_event(int event, const char* address, const char* host);
FILE* open_audit_file(const char* path);
void audit_close();
const char* vabs_event_id2name(int id);
int vabs_event_name2id(const char* name);
// The folder of the start-up log and the audit trail: "LogDir", else the
// system's temporary folder.
const char* vabs_log_folder(const char* log_dir);

// Signals.
extern volatile sig_atomic_t sigint_received;
extern volatile sig_atomic_t sigterm_received;
extern volatile sig_atomic_t sighup_received;
extern volatile sig_atomic_t sigchld_received;
extern pid_t vabs_httpd_pid;
struct ipcshm_stats;
int init_signals();
void signal_received(int signal);
void process_signals(int listening, ipcshm_stats* stats);
[[noreturn]] void terminate_on_signal(uint32_t flags, pid_t httpd, int listening,
                                      ipcshm_stats* stats);
// Writes the crash report (the SIGSEGV handler's work); async-signal-safe.
void write_crash_report();

// The statistics block.
#define VABS_MAX_HOSTS 20
struct vabs_host {
  char address[16];
  char name[52];
  uint32_t connections;
};
struct ipcshm_stats {
  uint32_t total_connections;
  uint32_t active_sessions;
  uint32_t processes_started;
  uint32_t peak_sessions;
  int32_t last_connection;
  int32_t last_disconnection;
  int32_t start_time;
  uint32_t host_count;
  vabs_host hosts[VABS_MAX_HOSTS];
  uint16_t port;
  double system_cpu;
  double user_cpu;
  int32_t configuration_changed;
  int32_t http_stop_request;
};
static_assert(sizeof(vabs_host) == 72);
static_assert(offsetof(ipcshm_stats, hosts) == 32);
static_assert(offsetof(ipcshm_stats, port) == 1472);
static_assert(offsetof(ipcshm_stats, system_cpu) == 1480);
static_assert(offsetof(ipcshm_stats, configuration_changed) == 1496);
static_assert(sizeof(ipcshm_stats) == 1504);

#define VABS_STATS_CONNECTION 1
#define VABS_STATS_HOST 2
#define VABS_STATS_STARTED 3
#define VABS_STATS_DISCONNECTION 4

struct thread_entry;
ipcshm_stats* create_ipcshm();
extern int vabs_shm_id;
int is_slink(const char* path);
void update_stats(ipcshm_stats* stats, int kind, const void* value1, const void* value2);
void output_stats(ipcshm_stats* stats);
int vabs_process_times(int platform, double* system, double* user);
int new_configuration(ipcshm_stats* stats);
void notify_changed_config();

// The daemon.
#define VABS_SELECT_TIMEOUT_IN_SECONDS 5
#define VABS_LISTEN_BACKLOG 20
#define VABS_MAX_CONNECTIONS_UNTIL_CLEANUP 10
#define VABS_MAX_SPARE_SLOTS 5
#define VABS_REFUSAL_MAX 511

struct thread_entry {
  uint32_t in_use;
  pid_t pid;
  pid_t status;
  int socket;
  time_t start_time;
  const char* timeout;
  uint32_t flags;
  char address[17];
  char host[32];
  thread_entry* next;
};

// The client's host name as the lookup gave it; empty when there is none.
struct vabs_host_entry {
  char name[256];
};

int startup_standalone(int argc, char** argv, ipcshm_stats** stats);
int start_listening(uint16_t port, int* socket_out);
int wait_for_connection(int listening);
int new_incoming_connection(int socket, thread_entry* slots, ipcshm_stats* stats,
                            const sockaddr_in* address, char* address_text,
                            vabs_host_entry* host, FILE* out);
int check_access_control(char separator, const char* address, const char* allow,
                         const char* deny, uint32_t flags);
int match_ip(char separator, const char* address, const char* list);
int create_new_thread_entry(thread_entry** head, uint32_t limit, thread_entry** slot,
                            ipcshm_stats* stats, uint32_t flags);
void init_new_thread_entry(int socket, thread_entry* slot, const char* address,
                           const vabs_host_entry* host);
int check_client_concurrent_limit(const char* address, uint32_t limit, thread_entry* slots,
                                  ipcshm_stats* stats, uint32_t* count, uint32_t flags);
void exited_thread(thread_entry* slot, ipcshm_stats* stats, uint32_t flags);
void cleanup_exited_threads(thread_entry** head, ipcshm_stats* stats, uint32_t flags,
                            int* accepts);
pid_t start_new_process(thread_entry* slot, ipcshm_stats* stats);
void send_error_text(int socket, const char* text, const char* detail);
// The refusal block as it is sent: preamble, text, detail cut to fit, NUL.
size_t build_refusal(char* out, const char* text, const char* detail);
void shutdown_socket(int socket);
[[noreturn]] void closedown_and_exit(int mode, int listening, int client);
void start_http_server(ipcshm_stats* stats);

// The session.
#define VABS_METHOD_TCPIP_LISTEN 2
#define VABS_METHOD_SOCKET 3
int one_shot_connect(int method, int socket, const char* port, ipcshm_stats* stats);

#endif
