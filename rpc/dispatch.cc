// RPCRun: the server's loop that reads each call, fills the procedure's
// descriptors, runs its implementation and sends the outputs back; and the
// helpers with which an implementation reads its arguments and stores its
// results.
#include <cstdio>
#include <cstring>
#include <new>

#include "rpc/descriptors.h"
#include "rpc/frames.h"
#include "rpc/wvarray.h"

namespace tw::rpc {
namespace {

// The buffers of a call, freed after the reply and on every failure. The
// spare word keeps the buffer the library gave, in case the implementation
// handed back another one.
void release_buffers(RPCFunc* f) {
  // Runs twice in a normal call, from return_args and from serve_one's Release. Zeroing the fields
  // makes the second pass harmless for blocks, as std::free ignores null.
  for (RPCArg& a : f->args) {
    if (a.flags == 0) break;
    const int kind = kind_of(a);
    if (kind == RPC_WVARRAY) {
      free_wv(reinterpret_cast<RPCWVElement*>(a.value), a.size);
    } else if (is_block_kind(kind)) {
      // The two differ once the implementation has stored another buffer; when they are equal, the
      // block must be freed only once. A replacement is freed with std::free too, so it must come
      // from malloc or its relatives.
      if (a.spare != a.value) std::free(reinterpret_cast<void*>(a.spare));
      std::free(reinterpret_cast<void*>(a.value));
    } else {
      continue;
    }
    a.value = 0;
    a.spare = 0;
    a.size = 0;
  }
}

// Must pop exactly what send_request pushed, in the same descriptor order, or every later read is
// misplaced.
void fill_descriptors(RPCHandle* h, RPCFunc* f) {
  for (RPCArg& a : f->args) {
    if (a.flags == 0) break;
    const int kind = kind_of(a);
    if (kind == RPC_HANDLE) {
      a.value = reinterpret_cast<intptr_t>(h);
    } else if (is_scalar_kind(kind)) {
      // The client sends nothing for an output-only scalar.
      if (!is_input(a)) continue;
      if (kind == RPC_INT16) a.value = RPCPopInt16(h, a.name);
      if (kind == RPC_INT32) a.value = RPCPopInt32(h, a.name);
      if (kind == RPC_PTR) a.value = RPCPopPtr(h, a.name);
      if (kind == RPC_INT64) {
        uint32_t low = 0, high = 0;
        RPCPopInt64(h, &low, &high, a.name);
        a.value = low;
        a.value2 = high;
      }
    } else if (kind == RPC_WVARRAY) {
      int32_t count = 0;
      a.value = reinterpret_cast<intptr_t>(RPCPopWVArray(h, is_input(a), &count, a.name));
      a.size = count;
    } else if (is_block_kind(kind)) {
      if (is_input(a)) {
        int32_t packed = 0;
        const int32_t length = RPCPopLength(h, &packed, a.name);
        // release() hands the block to the descriptor, from where release_buffers frees it.
        a.value = reinterpret_cast<intptr_t>(RPCPopNewMem(h, packed, length, a.name).release());
        a.size = length;
      } else {
        const int32_t capacity = RPCPopInt32(h, a.name);
        a.size = capacity;
        a.value = 0;
        // With no capacity the buffer stays null, and the implementation can supply its own
        // through __RPCsetarg. This pairs with the client's branch that allocates a block for the
        // reply.
        if (capacity > 0) {
          // The capacity is a number received from the client, so it is charged to the call before
          // memory is allocated for it.
          charge_call(h, capacity);
          // Zeroed, so bytes the implementation never writes go back as zeros and not as old heap
          // contents.
          a.value = reinterpret_cast<intptr_t>(std::calloc(1, static_cast<size_t>(capacity)));
          if (a.value == 0) fail(kNoMemory);
        }
      }
      a.spare = a.value;
    }
  }
}

void return_args(RPCHandle* h) {
  RPCFunc* f = h->call_in_reply;
  // The returned flag limits a call to one reply.
  if (f == nullptr || h->returned) return;
  RPCStartOFrame(h);
  RPCPushInt16(h, f->ordinal, "Ordinal");
  for (RPCArg& a : f->args) {
    if (a.flags == 0) break;
    if (!is_output(a)) continue;
    const int kind = kind_of(a);
    switch (kind) {
      case RPC_INT32:
        RPCPushInt32(h, static_cast<int32_t>(a.value), a.name);
        break;
      case RPC_INT16:
        RPCPushInt16(h, static_cast<int16_t>(a.value), a.name);
        break;
      case RPC_INT16_ARRAY:
      case RPC_INT32_ARRAY:
        RPCPushIntArray(h, reinterpret_cast<void*>(a.value), a.size, array_width(kind), a.name);
        break;
      case RPC_WVARRAY:
        // The flag is true here whatever the descriptor's direction, whereas send_request passes
        // is_input.
        RPCPushWVArray(h, reinterpret_cast<RPCWVElement*>(a.value), a.size, true, a.name);
        break;
      case RPC_PTR:
        RPCPushPtr(h, static_cast<uint32_t>(a.value), a.name);
        break;
      case RPC_INT64:
        RPCPushInt64(h, static_cast<uint32_t>(a.value), static_cast<uint32_t>(a.value2), a.name);
        break;
      case RPC_MEM:
      case RPC_BYTES:
        // Sends the size as the implementation left it. For an output of capacity 100, that is 100
        // bytes if untouched, or 20 after __RPCsetarg stored 20.
        RPCPushDesc(h, reinterpret_cast<void*>(a.value), a.size, a.name);
        break;
      default:
        break;
    }
  }
  RPCPostFrame(h);
  release_buffers(f);
  h->returned = 1;
}

// One call: read, run, reply. The call's buffers are released however it
// ends.
void serve_one(RPCHandle* h) {
  h->call_bytes = 0;
  RPCStartIFrame(h);
  const int16_t ordinal = RPCPopInt16(h, "Ordinal");
  // The ordinal comes off the wire and is checked before it is used as an index: with a count of
  // 3, only 0 to 2 pass, and an empty slot is refused too.
  if (ordinal < 0 || ordinal >= h->ordinal_count || h->ordinals[ordinal] == nullptr) {
    fail(kBadFunction);
  }
  RPCFunc* f = h->ordinals[ordinal];
  if (h->flags & kFlagTraceCalls) trace("Function called: %s\n", f->name);
  h->call_in_progress = f;
  // Set up before fill_descriptors, so that buffers already popped are freed if a later argument
  // fails.
  struct Release {
    RPCFunc* f;
    ~Release() { release_buffers(f); }
  } release{f};
  fill_descriptors(h, f);
  h->returned = 0;
  h->call_in_reply = f;
  // A procedure without an implementation still gets a reply, made from the descriptors as they
  // were filled.
  if (f->implementation != nullptr) f->implementation(f->args);
  return_args(h);
}

}  // namespace
}  // namespace tw::rpc

using namespace tw::rpc;

extern "C" {

// Serves calls until one of them ends the session, which returns 0, or until the first failure,
// which ends the loop with an error.
int32_t RPCRun(RPCHandle* h) {
  if (h == nullptr) return 1;
  h->error = 0;
  if (h->state != 4) return set_error(h, kBadState);
  // Drops a request made before the loop started; only an RPCEndSession made from here on counts.
  h->end_session = false;
  for (;;) {
    try {
      serve_one(h);
    } catch (const RpcFailure& failure) {
      return set_error(h, failure.code);
    } catch (const std::bad_alloc&) {
      return set_error(h, kNoMemory);
    } catch (...) {
      std::fprintf(stderr, "RPCRun: a procedure's implementation threw an exception\n");
      return set_error(h, kInternal);
    }
    // Tested after the reply has gone out, so the call that ended the session is still answered.
    if (h->end_session) {
      h->end_session = false;
      return 0;
    }
  }
}

int32_t RPCEndSession(RPCHandle* h) {
  if (h == nullptr) return 1;
  h->end_session = true;
  return 0;
}

// The procedure stays recorded after its call has finished. The result is -1 for a null handle or
// when no call has been recorded.
int32_t RPCLastRPC(RPCHandle* h, const char** name) {
  if (h == nullptr || h->call_in_progress == nullptr) return -1;
  if (name != nullptr) *name = h->call_in_progress->name;
  return h->call_in_progress->ordinal;
}

// Gives the address of the value for a scalar or handle, but the descriptor itself for arrays and
// blocks, whose size is needed too. The cursor moves on only on success, so an unknown kind leaves
// it in place.
void* __RPCextractarg(RPCArg** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  RPCArg* a = *cursor;
  const int kind = kind_of(*a);
  void* result = nullptr;
  if (kind == RPC_HANDLE || is_scalar_kind(kind)) {
    result = &a->value;
  } else if (is_block_kind(kind) || kind == RPC_WVARRAY) {
    result = a;
  } else {
    std::fprintf(stderr, "__RPCextractarg: descriptor of unknown kind %#x\n", a->flags);
    return nullptr;
  }
  *cursor = a + 1;
  return result;
}

// The kind decides which parameters count: a for scalars, a and b as low and high words for
// RPC_INT64, c and d as size and buffer for the rest. It advances the cursor as __RPCextractarg
// does.
void __RPCsetarg(RPCArg** cursor, intptr_t a, intptr_t b, int32_t c, void* d) {
  if (cursor == nullptr || *cursor == nullptr) return;
  RPCArg* arg = *cursor;
  const int kind = kind_of(*arg);
  if (kind == RPC_INT32 || kind == RPC_PTR) {
    arg->value = a;
  } else if (kind == RPC_INT16) {
    arg->value = static_cast<int16_t>(a);
  } else if (kind == RPC_INT64) {
    arg->value = static_cast<uint32_t>(a);
    arg->value2 = static_cast<uint32_t>(b);
  } else if (is_block_kind(kind) || kind == RPC_WVARRAY) {
    arg->size = c;
    // The descriptor now owns this buffer; for a block kind, the one it replaces is still
    // reachable through spare.
    arg->value = reinterpret_cast<intptr_t>(d);
  } else {
    std::fprintf(stderr, "__RPCsetarg: descriptor of unknown kind %#x\n", arg->flags);
    return;
  }
  *cursor = arg + 1;
}

}  // extern "C"
