// The RPC handle's record, the library's limits and the failure that
// marshalling throws back to the running call. Internal to the library.
#ifndef TW_RPC_RPC_HANDLE_H
#define TW_RPC_RPC_HANDLE_H

#include <cstddef>
#include <cstdint>

#include "rpc/transport.h"
#include "rpc/tw_rpc.h"
#include "support/tw_hash.h"

namespace tw::rpc {

// Error codes a caller or a peer can see (README, "Error codes").
enum : int32_t {
  kNoError = 0,
  kInvalidMode = 1,
  kBadState = 2,
  kNoMemory = 3,
  kBadArgument = 5,
  kBadTransport = 6,
  kTransportFailed = 7,
  kConnectFailed = 9,
  kBadMagic = 11,
  kFunctionFails = 12,
  kNoName = 13,
  kBadFunction = 14,
  kEmptyPacket = 15,
  kBadStart = 16,
  kTruncated = 18,
  kBadUid = 19,
  kBadVersion = 20,
  kInternal = 21,
  kInvalidParameter = 22,
  kMissingParameter = 23,
  kDecompression = 25,
  kNetLoad = 27,
  kDuplicateFunction = 30,
  kOpenTransportFailed = 999,
};

constexpr int32_t kFrameCapacity = 4096;
constexpr int32_t kVmsFrameSize = 1024;
// Blocks of these lengths are compressed when compression is in force.
constexpr int32_t kCompressMin = 500;
constexpr int32_t kCompressMax = 32768;
// LZO's worst case for the largest compressed block.
constexpr int32_t kPackedMax = kCompressMax + kCompressMax / 16 + 64 + 3;
constexpr size_t kLzoWorkSize = 65536;
// Bounds on what a peer may announce (README, "Limits").
constexpr int32_t kMaxBlock = 16 * 1024 * 1024;
constexpr int64_t kMaxCallBytes = 64 * 1024 * 1024;
constexpr int32_t kMaxVectorCount = 65536;
constexpr int32_t kNegotiationCapacity = 256;
constexpr int32_t kTableRecordCapacity = 1025;

// Handle flags agreed at negotiation.
enum : int32_t {
  kFlagPtrTranslate = 0x001,
  kFlagPtrSizeDiffers = 0x002,
  kFlagTraceCalls = 0x004,
  kFlagTraceValues = 0x008,
  kFlagPeerCompresses = 0x010,
  kFlagCompress = 0x020,
  kFlagSwap = 0x040,
  kFlagPeerChallenge = 0x080,
  kFlagChallenge = 0x100,
};

// A marshalling or negotiation failure, caught by the running operation.
struct RpcFailure {
  int32_t code;
};
[[noreturn]] void fail(int32_t code);

struct PeerParameter {
  int32_t id;
  char* text;
  PeerParameter* next;
};

}  // namespace tw::rpc

struct RPCHandle {
  int32_t mode = -1;
  int32_t error = 0;
  char* error_text = nullptr;
  int32_t state = 0;
  int32_t transport = 0;
  char* options[7] = {};
  char* low_options[6] = {};
  int32_t transport_count = 0;
  struct {
    const char* name;
    const char* description;
  } transports[10] = {};
  tw::rpc::NETInstance* instance = nullptr;
  tw::rpc::NETConnection* connection = nullptr;
  int32_t frame_size = tw::rpc::kFrameCapacity;
  // Output frame: bytes used; input frame: bytes received and read cursor.
  int32_t out_used = 0;
  uint8_t out_frame[tw::rpc::kFrameCapacity] = {};
  int32_t in_length = 0;
  int32_t in_cursor = 0;
  uint8_t in_frame[tw::rpc::kFrameCapacity] = {};
  int32_t returned = 0;
  RPCFunc* call_in_reply = nullptr;
  RPCFunc* procedures = nullptr;
  RPCFunc** ordinals = nullptr;
  int32_t ordinal_count = 0;
  tw_hash_table* names = nullptr;
  RPCErrorCallback error_callback = nullptr;
  void* error_user_data = nullptr;
  RPCTerminateCallback terminate_callback = nullptr;
  void* terminate_user_data = nullptr;
  const char* interface_id = nullptr;
  int32_t major = 0;
  int32_t minor = 0;
  int32_t descriptor = -1;
  tw::rpc::PeerParameter* peer_parameters = nullptr;
  int32_t flags = 0;
  int32_t peer_pointer_size = 0;
  int16_t byte_order_marker = 0x1199;
  char tracing[50] = {};
  uint8_t decompression[tw::rpc::kPackedMax] = {};
  uint8_t compression[tw::rpc::kPackedMax] = {};
  alignas(8) uint8_t lzo_work[tw::rpc::kLzoWorkSize] = {};
  RPCFunc* call_in_progress = nullptr;
  void* private_pointer = nullptr;
  int32_t private_flags = 0;
  // Bytes of argument buffers taken for the call being read.
  int64_t call_bytes = 0;
  // Set by RPCEndSession: RPCRun ends after this call's reply.
  bool end_session = false;
};

namespace tw::rpc {

// The handle's error set to code; returns 1 for the caller to return.
int32_t set_error(RPCHandle* h, int32_t code);
// Replaces the handle's error text with a copy of text (NULL clears it).
void set_error_text(RPCHandle* h, const char* text);
// Frees the procedure records, the ordinal table and the name table.
void free_procedures(RPCHandle* h);
void free_peer_parameters(RPCHandle* h);

// Negotiation inside RPCConnect: 0, or 1 with the error set.
int32_t negotiate(RPCHandle* h);
// Sends the server's procedure table / receives it in the client; throw.
void send_procedure_table(RPCHandle* h);
void receive_procedure_table(RPCHandle* h);

// Trace log (README, "Trace log").
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The first 128 bytes of a block, or fewer when it is shorter.
void trace_mem(const void* block, int32_t length);
void close_trace_log();
// The text of an error code from the code table, or NULL for the codes whose
// text is the transport's message.
const char* error_code_text(int32_t code, bool* found);

}  // namespace tw::rpc

#endif
