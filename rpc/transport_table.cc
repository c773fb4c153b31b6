// The network layer: the table of transport drivers, the transports loaded
// in this process, and the NET calls that route to a driver's operations.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "rpc/transport.h"

namespace tw::rpc {
namespace {

// Keeps a static driver table and a packed copy of the rows whose init succeeded, and routes
// connection calls through their function pointers. NETLoad has to come before NETInitialise,
// because an index counts loaded rows, not table rows. NETConnect copies a row's operations into
// the connection, so later sends, receives and the disconnect no longer read the shared array. The
// helpers at the end parse numbers, code the length word and format messages.
NETDriver drvs[] = {
    {"*TTY Driver", TTYinit, 0, nullptr, {}},
    {"*BSD Driver", BSDinit, 0, nullptr, {}},
};
constexpr int32_t kDriverCount = sizeof drvs / sizeof drvs[0];

// Copies of the loaded rows, in table order; lives while a handle is
// initialised.
NETDriver* available = nullptr;
int32_t available_count = 0;

}  // namespace

int32_t NETLoad() {
  // Without this, a second load would leak the old array and append after its last row.
  NETUnload();
  available = static_cast<NETDriver*>(std::calloc(kDriverCount, sizeof(NETDriver)));
  if (available == nullptr) return 1;
  for (auto& row : drvs) {
    row.loaded = row.init(&row) == 0 ? 1 : 0;
    // The copy follows init, which fills in the row. A failed row leaves no gap: if the first
    // failed, the second would get index 0.
    if (row.loaded) available[available_count++] = row;
  }
  return 0;
}

void NETUnload() {
  std::free(available);
  available = nullptr;
  available_count = 0;
}

int32_t NETTransportCount() { return available_count; }

int32_t NETTransportName(int32_t index, const char** name, const char** description) {
  if (index < 0 || index >= available_count) return 1;
  *name = available[index].name;
  *description = available[index].description;
  return 0;
}

int32_t NETInitialise(int32_t index, NETInstance** instance) {
  *instance = static_cast<NETInstance*>(std::calloc(1, sizeof(NETInstance)));
  if (*instance == nullptr) return 1;
  (*instance)->index = index;
  if (index < 0 || index >= available_count) {
    // The instance survives a bad index so that NETError can return this text; the caller still
    // frees it with NETTerminate.
    std::snprintf((*instance)->message, sizeof (*instance)->message, "Invalid Transport - %d\n",
                  index);
    return 1;
  }
  return 0;
}

void NETTerminate(NETInstance* instance) { std::free(instance); }

int32_t NETConnect(NETInstance* instance, int32_t is_server, const NETOpts* options,
                   int32_t descriptor, NETConnection** connection) {
  *connection = static_cast<NETConnection*>(std::calloc(1, sizeof(NETConnection)));
  if (*connection == nullptr) {
    std::snprintf(instance->message, sizeof instance->message, "Insufficient virtual memory");
    return 1;
  }
  (*connection)->ops = available[instance->index].ops;
  if ((*connection)->ops.conn(&(*connection)->record, is_server, options, descriptor) != 0) {
    // A null record has no room for a driver message, so the instance carries it. Otherwise the
    // text is in the record, and NETError reaches it only when passed a null instance. Either way
    // NETDisconnect frees the connection.
    if ((*connection)->record == nullptr) {
      std::snprintf(instance->message, sizeof instance->message, "Insufficient virtual memory\n");
    }
    return 1;
  }
  return 0;
}

int32_t NETDisconnect(NETConnection* connection) {
  if (connection == nullptr) return 0;
  const int32_t result = connection->record ? connection->ops.disc(connection->record) : 0;
  std::free(connection);
  return result;
}

int32_t NETSend(NETConnection* connection, const uint8_t* bytes, uint32_t n) {
  return connection->ops.send(connection->record, bytes, n);
}

int32_t NETReceive(NETConnection* connection, uint8_t* buffer, uint32_t capacity,
                   uint32_t* length) {
  return connection->ops.recv(connection->record, buffer, capacity, length);
}

const char* NETError(NETInstance* instance, NETConnection* connection) {
  if (instance != nullptr) return instance->message;
  if (connection != nullptr) return connection->ops.error(connection->record);
  return "unknown error";
}

bool parse_decimal(const char* text, long* value) {
  if (text == nullptr || *text == '\0') return false;
  const char* p = text;
  if (*p == '-') ++p;
  if (*p == '\0') return false;
  // Stricter than strtol: "-12" passes, but "+5" and " 5" fail.
  for (const char* q = p; *q; ++q) {
    if (*q < '0' || *q > '9') return false;
  }
  // strtol does not clear errno, so an old ERANGE would reject a good number.
  errno = 0;
  const long v = std::strtol(text, nullptr, 10);
  if (errno == ERANGE) return false;
  *value = v;
  return true;
}

// Most significant byte first on any host: 258 becomes 0, 0, 1, 2.
void put_length(uint8_t* out, uint32_t n) {
  out[0] = static_cast<uint8_t>(n >> 24);
  out[1] = static_cast<uint8_t>(n >> 16);
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = static_cast<uint8_t>(n);
}

uint32_t get_length(const uint8_t* in) {
  // Widening first keeps a byte of 128 or more from being shifted into the sign bit of an int.
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) |
         uint32_t{in[3]};
}

void set_message(char* message, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, kDriverMessage, format, arguments);
  va_end(arguments);
}

const char* error_text() {
  // The next call on the same thread overwrites this text.
  thread_local char text[512];
  std::snprintf(text, sizeof text, "%s", std::strerror(errno));
  return text;
}

}  // namespace tw::rpc
