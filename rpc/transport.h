// The network layer under the RPC handle: a table of transport drivers (the
// descriptor driver and the TCP driver) behind one set of NET calls that
// move packets, a 4-byte big-endian length and its payload.
#ifndef TW_RPC_TRANSPORT_H
#define TW_RPC_TRANSPORT_H

#include <cstddef>
#include <cstdint>

namespace tw::rpc {

// Largest payload a driver's packet buffer holds; the RPC layer sends at most
// one frame (4096 bytes) or one table record (1025 bytes).
constexpr uint32_t kMaxPayload = 5120;
constexpr uint32_t kRefusal = 0xFFFFFFFFu;
constexpr size_t kDriverMessage = 512;

// What a driver's conn receives: 13 texts (NULL when not given).
enum NetOption {
  kOptHost,
  kOptPort,
  kOpt3,
  kOpt4,
  kOpt5,
  kOptIdleTimeout,
  kOptLowWater,
  kOptReceiveBuffer,
  kOptSendBuffer,
  kOptConnectAttempts,
  kOptConnectTimeout,
  kOptReceiveTimeout,
  kOptSendTimeout,
  kOptCount
};
struct NETOpts {
  const char* text[kOptCount + 1];
};

struct NETDriverOps {
  int32_t (*term)();
  int32_t (*conn)(void** record, int32_t is_server, const NETOpts* options, int32_t descriptor);
  int32_t (*disc)(void* record);
  int32_t (*send)(void* record, const uint8_t* bytes, uint32_t n);
  int32_t (*recv)(void* record, uint8_t* buffer, uint32_t capacity, uint32_t* length);
  const char* (*error)(void* record);
};

struct NETDriver {
  const char* name;
  int32_t (*init)(NETDriver* driver);
  int32_t loaded;
  const char* description;
  NETDriverOps ops;
};

struct NETInstance {
  int32_t index;
  char message[1024];
};

struct NETConnection {
  NETDriverOps ops;
  void* record;
};

int32_t NETLoad();
void NETUnload();
int32_t NETTransportCount();
int32_t NETTransportName(int32_t index, const char** name, const char** description);
int32_t NETInitialise(int32_t index, NETInstance** instance);
void NETTerminate(NETInstance* instance);
int32_t NETConnect(NETInstance* instance, int32_t is_server, const NETOpts* options,
                   int32_t descriptor, NETConnection** connection);
int32_t NETDisconnect(NETConnection* connection);
int32_t NETSend(NETConnection* connection, const uint8_t* bytes, uint32_t n);
int32_t NETReceive(NETConnection* connection, uint8_t* buffer, uint32_t capacity,
                   uint32_t* length);
const char* NETError(NETInstance* instance, NETConnection* connection);

int32_t TTYinit(NETDriver* driver);
int32_t BSDinit(NETDriver* driver);

// Helpers the drivers share.
// A decimal text wholly made of digits (an optional leading '-'); false
// otherwise or when NULL or empty.
bool parse_decimal(const char* text, long* value);
// The 4-byte big-endian packet header.
void put_length(uint8_t* out, uint32_t n);
uint32_t get_length(const uint8_t* in);
// Formats into a driver's message of kDriverMessage bytes.
void set_message(char* message, const char* format, ...) __attribute__((format(printf, 2, 3)));
// strerror(errno) cut to 511 characters.
const char* error_text();

}  // namespace tw::rpc

#endif
