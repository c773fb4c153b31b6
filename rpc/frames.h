// Frames and the wire forms of scalars, blocks and integer arrays. Every
// failure throws RpcFailure with its code, caught by the running call.
#ifndef TW_RPC_FRAMES_H
#define TW_RPC_FRAMES_H

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "rpc/rpc_handle.h"

namespace tw::rpc {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

void RPCStartOFrame(RPCHandle* h);
void RPCPostFrame(RPCHandle* h);
void RPCGetFrame(RPCHandle* h);
void RPCStartIFrame(RPCHandle* h);

void RPCPushByte(RPCHandle* h, uint8_t value, const char* name);
void RPCPushInt16(RPCHandle* h, int16_t value, const char* name);
void RPCPushInt32(RPCHandle* h, int32_t value, const char* name);
void RPCPushInt64(RPCHandle* h, uint32_t low, uint32_t high, const char* name);
void RPCPushPtr(RPCHandle* h, uint32_t value, const char* name);
// A memory block of length bytes (RPC_NTS: a NUL-ended text, 0 for NULL).
void RPCPushDesc(RPCHandle* h, const void* data, int32_t length, const char* name);
// An integer array of length bytes; element width 2 or 4.
void RPCPushIntArray(RPCHandle* h, const void* data, int32_t length, int32_t width,
                     const char* name);

uint8_t RPCPopByte(RPCHandle* h, const char* name);
int16_t RPCPopInt16(RPCHandle* h, const char* name);
int32_t RPCPopInt32(RPCHandle* h, const char* name);
// The 8 bytes as they came, as the low and high words of the sender.
void RPCPopInt64(RPCHandle* h, uint32_t* low, uint32_t* high, const char* name);
uint32_t RPCPopPtr(RPCHandle* h, const char* name);

// A 16-, 32- or 64-bit integer or a handle (kind RPC_INT16, RPC_INT32,
// RPC_INT64 or RPC_PTR, the same bits as the vector element types) pushed
// from memory at `at`, or popped into it (NULL: the value is dropped).
void push_scalar_at(RPCHandle* h, int kind, const void* at, const char* name);
void pop_scalar_at(RPCHandle* h, int kind, void* at, const char* name);

// A block's length word and, when compression applies to it, its packed
// length (else the length itself). The packed length is checked (25).
int32_t RPCPopLength(RPCHandle* h, int32_t* packed, const char* name);
// A block of length bytes into a buffer of at least that size.
void RPCPopMem(RPCHandle* h, int32_t packed, int32_t length, void* destination, const char* name);
// A block into a new buffer, grown as the bytes arrive; NULL for a length of
// 0 or less. Lengths over the block bound, or over the call's bound, are 22.
Buffer RPCPopNewMem(RPCHandle* h, int32_t packed, int32_t length, const char* name);
// Charges bytes that the call allocates against the call's bound (22).
void charge_call(RPCHandle* h, int64_t bytes);

// Whether a block of this plain length travels compressed.
bool compressed(const RPCHandle* h, int32_t length);

}  // namespace tw::rpc

#endif
