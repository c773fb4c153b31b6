// RPCExec: the client's call of a server procedure by name, its request
// built from the descriptors of the received table and its reply stored
// into the caller's variables and buffers.
#include <cstdarg>
#include <cstring>
#include <new>

#include "rpc/descriptors.h"
#include "rpc/frames.h"
#include "rpc/wvarray.h"

namespace tw::rpc {
namespace {

// One variable argument as the descriptor asks for it.
struct CallArgument {
  intptr_t word = 0;       // an input scalar's value, or an address
  uint32_t high = 0;       // an input 64-bit integer's high word
};

// Takes exactly what the caller passed for one descriptor: one argument, or two for an input
// RPC_INT64, low word first. send_request and receive_reply both step through the list with it, so
// they stay aligned with the descriptors.
CallArgument take_argument(const RPCArg& a, va_list& arguments) {
  CallArgument taken;
  const int kind = kind_of(a);
  if (is_scalar_kind(kind) && !is_output(a)) {
    taken.word = va_arg(arguments, unsigned int);
    // The value was read as unsigned, so where intptr_t is wider than 32 bits the sign must be
    // restored: 0xFFFFFFFF for an RPC_INT32 becomes -1. RPC_PTR and the low word of an RPC_INT64
    // stay unsigned.
    if (kind == RPC_INT16) taken.word = static_cast<int16_t>(taken.word);
    if (kind == RPC_INT32) taken.word = static_cast<int32_t>(taken.word);
    if (kind == RPC_INT64) taken.high = va_arg(arguments, unsigned int);
  } else {
    taken.word = reinterpret_cast<intptr_t>(va_arg(arguments, void*));
  }
  return taken;
}

void push_scalar_input(RPCHandle* h, const RPCArg& a, const CallArgument& c) {
  const int kind = kind_of(a);
  if (is_output(a)) {
    // In and out: the value is read through the caller's address.
    const void* at = reinterpret_cast<const void*>(c.word);
    if (at == nullptr) fail(kBadArgument);
    push_scalar_at(h, kind, at, a.name);
    return;
  }
  if (kind == RPC_INT16) RPCPushInt16(h, static_cast<int16_t>(c.word), a.name);
  if (kind == RPC_INT32) RPCPushInt32(h, static_cast<int32_t>(c.word), a.name);
  if (kind == RPC_PTR) RPCPushPtr(h, static_cast<uint32_t>(c.word), a.name);
  if (kind == RPC_INT64) RPCPushInt64(h, static_cast<uint32_t>(c.word), c.high, a.name);
}

// The request: ordinal, then each input (and each output's capacity).
void send_request(RPCHandle* h, RPCFunc* f, va_list& arguments) {
  RPCStartOFrame(h);
  RPCPushInt16(h, f->ordinal, "Ordinal");
  // A descriptor with zero flags ends the list.
  for (RPCArg& a : f->args) {
    if (a.flags == 0) break;
    const CallArgument c = take_argument(a, arguments);
    const int kind = kind_of(a);
    if (is_scalar_kind(kind)) {
      // An output-only scalar sends nothing, but its address has already been taken from the list.
      if (is_input(a)) push_scalar_input(h, a, c);
      continue;
    }
    // For arrays and blocks the caller passes the address of an RPCArg of its own, whose size and
    // value describe the buffer.
    auto* caller = reinterpret_cast<RPCArg*>(c.word);
    if (caller == nullptr) fail(kBadArgument);
    if (kind == RPC_WVARRAY) {
      RPCPushWVArray(h, reinterpret_cast<RPCWVElement*>(caller->value), caller->size, is_input(a),
                     a.name);
      continue;
    }
    const int width = array_width(kind);
    int32_t length = caller->size;
    if (is_input(a)) {
      // Only memory blocks may give RPC_NTS as their length. The terminating zero is counted, so
      // "abc" sends 4 bytes, and a null text sends 0.
      if (length == RPC_NTS && width == 0) {
        const char* text = reinterpret_cast<const char*>(caller->value);
        length = text ? static_cast<int32_t>(std::strlen(text) + 1) : 0;
      }
      width ? RPCPushIntArray(h, reinterpret_cast<void*>(caller->value), length, width, a.name)
            : RPCPushDesc(h, reinterpret_cast<void*>(caller->value), length, a.name);
    } else {
      // fill_descriptors on the server reads this number as the capacity of the buffer to
      // allocate.
      RPCPushInt32(h, length, a.name);
    }
    // The reply's block goes into this buffer, of this capacity.
    a.size = length;
    // receive_reply checks the reply against these copies, not the caller's fields. An in-and-out
    // "abc" passed with RPC_NTS therefore accepts at most 4 bytes back.
    a.value = caller->value;
  }
  RPCPostFrame(h);
}

// Reads in the order return_args writes: the ordinal, then the outputs in descriptor order.
void receive_reply(RPCHandle* h, RPCFunc* f, va_list& arguments) {
  RPCStartIFrame(h);
  (void)RPCPopInt16(h, "Ordinal");
  for (RPCArg& a : f->args) {
    if (a.flags == 0) break;
    // Taken before the direction is tested, since skipping an input's argument would shift all
    // later ones.
    const CallArgument c = take_argument(a, arguments);
    if (!is_output(a)) continue;
    const int kind = kind_of(a);
    if (is_scalar_kind(kind)) {
      pop_scalar_at(h, kind, reinterpret_cast<void*>(c.word), a.name);
      continue;
    }
    auto* caller = reinterpret_cast<RPCArg*>(c.word);
    if (kind == RPC_WVARRAY) {
      RPCPopWVReply(h, reinterpret_cast<RPCWVElement*>(caller->value), caller->size, a.name);
      continue;
    }
    int32_t packed = 0;
    const int32_t length = RPCPopLength(h, &packed, a.name);
    // An empty reply stores only the size; the caller's buffer and pointer stay as they were.
    if (length <= 0) {
      caller->size = length;
      continue;
    }
    void* buffer = reinterpret_cast<void*>(a.value);
    // A positive capacity means the caller's own buffer: capacity 10 with a reply of 12 fails.
    // With capacity 0 a new block is allocated, and release() leaves the caller to free it.
    if (a.size > 0) {
      if (a.size < length) fail(kTruncated);
      RPCPopMem(h, packed, length, buffer, a.name);
    } else {
      buffer = RPCPopNewMem(h, packed, length, a.name).release();
    }
    caller->size = length;
    caller->value = reinterpret_cast<intptr_t>(buffer);
  }
}

int32_t exec(RPCHandle* h, const char* name, va_list arguments) {
  if (h->state != 4) return kBadState;
  tw_hash_item* item = name && h->names ? tw_find_hash_item(name, h->names) : nullptr;
  if (item == nullptr) return kNoName;
  auto* f = static_cast<RPCFunc*>(item->value);
  if (h->flags & kFlagTraceCalls) trace("\nCalling function: %s\n", f->name);
  h->call_bytes = 0;
  try {
    // The arguments are walked twice, once per direction, and a va_list cannot be rewound, so each
    // pass gets its own copy. End closes the copy even when a pass throws.
    va_list request;
    va_copy(request, arguments);
    struct End {
      va_list& list;
      ~End() { va_end(list); }
    } end_request{request};
    send_request(h, f, request);
    va_list reply;
    va_copy(reply, arguments);
    End end_reply{reply};
    receive_reply(h, f, reply);
  } catch (const RpcFailure& failure) {
    return failure.code;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

}  // namespace
}  // namespace tw::rpc

// Returns 0 or 1; the actual code goes into h->error, stored before the callback runs so that the
// callback can read it there.
extern "C" int32_t RPCExec(RPCHandle* h, const char* name, ...) {
  if (h == nullptr) return 1;
  h->error = 0;
  va_list arguments;
  va_start(arguments, name);
  const int32_t code = tw::rpc::exec(h, name, arguments);
  va_end(arguments);
  if (code == 0) return 0;
  h->error = code;
  if (h->error_callback != nullptr) h->error_callback(code, h->error_user_data);
  return 1;
}
