// What a descriptor's flags say: its kind and direction.
#ifndef TW_RPC_DESCRIPTORS_H
#define TW_RPC_DESCRIPTORS_H

#include "rpc/tw_rpc.h"

namespace tw::rpc {

inline int kind_of(const RPCArg& a) { return a.flags & RPC_KIND_MASK; }
inline bool is_input(const RPCArg& a) { return (a.flags & RPC_IN) != 0; }
inline bool is_output(const RPCArg& a) { return (a.flags & RPC_OUT) != 0; }
// 16-, 32- and 64-bit integers and pointers.
inline bool is_scalar_kind(int kind) {
  return kind == RPC_INT16 || kind == RPC_INT32 || kind == RPC_INT64 || kind == RPC_PTR;
}
// Memory blocks, plain bytes and integer arrays.
inline bool is_block_kind(int kind) {
  return kind == RPC_MEM || kind == RPC_BYTES || kind == RPC_INT16_ARRAY || kind == RPC_INT32_ARRAY;
}
// Element width of an integer array, 0 for a memory block.
inline int array_width(int kind) {
  return kind == RPC_INT16_ARRAY ? 2 : kind == RPC_INT32_ARRAY ? 4 : 0;
}

}  // namespace tw::rpc

#endif
