// Typed vectors (WV arrays) on the wire: the element count, then per element
// its type byte and its data. Failures throw RpcFailure.
#ifndef TW_RPC_WVARRAY_H
#define TW_RPC_WVARRAY_H

#include <cstdint>

#include "rpc/rpc_handle.h"

namespace tw::rpc {

// full: every element with its data (a client's input vector, a server's
// output vector); otherwise the output-only form, type bytes and capacities.
void RPCPushWVArray(RPCHandle* h, RPCWVElement* elements, int32_t count, bool full,
                    const char* name);
// Server: a new element array with a buffer for each element (holding the
// data when input is set), or NULL for a count of 0. Free with free_wv.
RPCWVElement* RPCPopWVArray(RPCHandle* h, bool input, int32_t* count, const char* name);
// Client: the reply vector into the caller's elements; the count must be the
// one sent and each block must fit the element's length as sent (18).
void RPCPopWVReply(RPCHandle* h, RPCWVElement* elements, int32_t sent_count, const char* name);
void free_wv(RPCWVElement* elements, int32_t count);

}  // namespace tw::rpc

#endif
