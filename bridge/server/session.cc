// One RPC session: the daemon's session process, method "inetd" (the client
// on standard input) or method "tcpip_listen" (one client accepted by the
// TCP transport), serving the bridge's procedure table.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/server/vabs.h"
#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/vabs_paths.h"
#include "rpc/tw_rpc.h"

namespace {

constexpr const char* kInterface = VAB_INTERFACE_ID;
constexpr int32_t kMajor = VAB_INTERFACE_MAJOR;
constexpr int32_t kMinor = VAB_INTERFACE_MINOR;

// A session that has not logged in within the limit ends: no client may
// hold a session process without a login.
void login_limit_reached(int) { _exit(vab_child_status); }

void arm_login_limit() {
  struct sigaction action {};
  action.sa_handler = login_limit_reached;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  alarm(vabs_login_limit());
}

// A session that could not be set up: the record and the handle go, with
// the event line when there is one.
int abandon(RPCHandle* h, net_connection_info_t* nc, const char* line) {
  if (line != nullptr) report_event(vabeventlog, 1, 0xc0020201u, line, nullptr);
  std::free(nc);
  RPCTerminate(h);
  RPCFreeHandle(h);
  return -1;
}

int failed(RPCHandle* h, net_connection_info_t* nc, const char* what) {
  const char* text = nullptr;
  RPCReportError(h, &text);
  char line[700];
  std::snprintf(line, sizeof line, "%s - %s", what,
                text != nullptr && *text != '\0' ? text : "No RPC error available");
  return abandon(h, nc, line);
}

}  // namespace

int one_shot_connect(int method, int socket, const char* port, ipcshm_stats*) {
  char peer[INET_ADDRSTRLEN] = "";
  if (method == VABS_METHOD_SOCKET) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET) {
      inet_ntop(AF_INET, &address.sin_addr, peer, sizeof peer);
    }
  }
  // Session processes do not reap and do not stop on the daemon's signals.
  signal(SIGCHLD, SIG_DFL);
  arm_login_limit();
  mtlog("RPCAllocHandle\n");
  RPCHandle* h = RPCAllocHandle();
  if (h == nullptr) {
    report_event(vabeventlog, 1, 0xc0020201u, "Failed to allocate RPC handle", nullptr);
    return -1;
  }
  if (const char* tracing = std::getenv("TWRPC"); tracing != nullptr) SetTracing(h, tracing);
  mtlog("Allocating nc\n");
  auto* nc = static_cast<net_connection_info_t*>(std::calloc(1, sizeof(net_connection_info_t)));
  if (nc == nullptr) {
    char size[32];
    std::snprintf(size, sizeof size, "%zu", sizeof(net_connection_info_t));
    report_event(vabeventlog, 1, 0xc0020161u, size, "net_connection_info_t");
    mtlog("Failed to allocate %s bytes\n", size);
    RPCFreeHandle(h);
    return -1;
  }
  RPCRegisterPrivatePtr(h, nc, 0);
  mtlog("RPCInitialise\n");
  if (RPCInitialise(h, 0, socket) != 0) return failed(h, nc, "Failed to initialise RPC");
  mtlog("RPCExport\n");
  if (RPCExport(h, __rpc_func_defs) != 0) return failed(h, nc, "Failed to export RPC functions");
  const char* wanted = nullptr;
  if (method == VABS_METHOD_TCPIP_LISTEN) {
    wanted = "*BSD Driver";
  } else if (method == VABS_METHOD_SOCKET) {
    wanted = "*TTY Driver";
  } else {
    char line[64];
    std::snprintf(line, sizeof line, "Internal error - unexpected method %d", method);
    return abandon(h, nc, line);
  }
  int32_t index = -1;
  int32_t count = 0;
  const char* name = nullptr;
  const char* description = nullptr;
  for (int32_t i = 0; RPCEnumerateTransports(h, i, &name, &description) == 0; ++i, ++count) {
    if (name != nullptr && std::strcmp(name, wanted) == 0) index = i;
  }
  if (count == 0 || index < 0) {
    char line[128];
    if (count == 0) {
      std::snprintf(line, sizeof line, "No transports found");
    } else {
      std::snprintf(line, sizeof line, "Failed to find transport - %s", wanted);
    }
    return abandon(h, nc, line);
  }
  mtlog("RPCSetTransportOpts\n");
  // The one-connection listener binds the configured address, loopback by default.
  const char* host = method == VABS_METHOD_TCPIP_LISTEN ? listen_address_text() : nullptr;
  if (RPCSetTransportOpts(h, index, host, port, "", "", "", ini_timeout, nullptr) != 0) {
    return failed(h, nc, "Failed to set RPC tranport options");
  }
  mtlog("RPCConnect\n");
  if (RPCConnect(h, kMajor, kMinor, kInterface) != 0) {
    const char* text = nullptr;
    RPCReportError(h, &text);
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    // A client that went away during negotiation is not reported.
    if (n <= 4 || std::strcmp(text + n - 4, "peer") == 0) return abandon(h, nc, nullptr);
    char line[700];
    std::snprintf(line, sizeof line, "Failed connect (%s) - %s", peer, text);
    return abandon(h, nc, line);
  }
  mtlog("RPCRun\n");
  RPCRun(h);
  // A refused login ends the session after a pause, so that passwords
  // cannot be tried at the speed of the network.
  if (vab_child_status == 201) sleep(1);
  std::free(nc);
  RPCRegisterPrivatePtr(h, nullptr, 0);
  RPCDisconnect(h);
  RPCTerminate(h);
  RPCFreeHandle(h);
  return vab_child_status;
}
