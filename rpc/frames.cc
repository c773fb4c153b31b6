// Frames: filling, posting and reading them, and the wire forms of scalars,
// memory blocks and integer arrays, with the byte-order swap of the sender
// and the LZO1X-1 compression of blocks of 500 to 32768 bytes.
#include <lzo/lzo1x.h>

#include <cinttypes>
#include <cstring>
#include <vector>

#include "rpc/frames.h"

namespace tw::rpc {
namespace {

// Packs values into the handle's outgoing frame and unpacks them from its incoming one, sending or
// receiving a packet whenever a frame is full or used up. The typed push and pop functions go
// through push_scalar and pop_scalar, while blocks go as a length word, a packed length if
// compressed, and then bytes that may span frames. Byte order is settled by the sender alone, so
// the pop side does not swap. Pops must follow the order and kinds of the peer's pushes, as
// nothing in the stream marks a value's type. Errors leave through fail, which throws.
bool tracing_values(const RPCHandle* h) { return (h->flags & kFlagTraceValues) != 0; }

// A descriptor without a name is traced with an empty one.
const char* shown(const char* name) { return name ? name : ""; }

// A scalar of n bytes never straddles two frames.
void push_scalar(RPCHandle* h, const void* value, int32_t n, bool swap) {
  // A scalar that would exactly fill the frame also goes to the next one: with a frame size of 100
  // and 96 bytes used, 4 more bytes give 100 and the frame is posted first. The receiver copes
  // because it skips a rest that is too short.
  if (h->out_used + n >= h->frame_size) RPCPostFrame(h);
  uint8_t* at = h->out_frame + h->out_used;
  std::memcpy(at, value, static_cast<size_t>(n));
  // Swapped in the frame, so the caller's value keeps its own byte order.
  if (swap && (h->flags & kFlagSwap)) ByteSwap(at, n);
  h->out_used += n;
}

// The rest of a frame too short for a scalar is dropped and the next frame
// read; a fresh frame still too short is a short packet.
void pop_scalar(RPCHandle* h, void* value, int32_t n) {
  if (h->in_length - h->in_cursor < n) {
    RPCGetFrame(h);
    // RPCGetFrame has set the cursor to 0, so the whole new frame is compared with n.
    if (h->in_length < n) fail(17);
  }
  std::memcpy(value, h->in_frame + h->in_cursor, static_cast<size_t>(n));
  h->in_cursor += n;
}

// Bytes written frame by frame: each frame filled to the frame size.
void push_bytes(RPCHandle* h, const uint8_t* data, int32_t n) {
  while (n > 0) {
    // Posted only when another byte has to go out, so a frame filled by the last byte stays
    // pending until the next push or an explicit RPCPostFrame.
    if (h->out_used >= h->frame_size) RPCPostFrame(h);
    const int32_t room = h->frame_size - h->out_used;
    const int32_t part = n < room ? n : room;
    std::memcpy(h->out_frame + h->out_used, data, static_cast<size_t>(part));
    h->out_used += part;
    data += part;
    n -= part;
  }
}

// Bytes read across frames, each frame's remaining bytes taken in turn.
void pop_bytes(RPCHandle* h, uint8_t* out, int32_t n) {
  while (n > 0) {
    // A received frame holds at least 1 byte, so each round takes something and the loop advances.
    if (h->in_cursor >= h->in_length) RPCGetFrame(h);
    const int32_t left = h->in_length - h->in_cursor;
    const int32_t part = n < left ? n : left;
    std::memcpy(out, h->in_frame + h->in_cursor, static_cast<size_t>(part));
    h->in_cursor += part;
    out += part;
    n -= part;
  }
}

// Wire form: the plain length, then the packed length if compressed() holds for the plain one,
// then the bytes. RPCPopLength followed by RPCPopMem or RPCPopNewMem reads the same sequence.
void push_block(RPCHandle* h, const void* data, int32_t length) {
  RPCPushInt32(h, length, "length");
  // An empty block is its length word alone, so NULL data is accepted here and refused only for a
  // positive length.
  if (length <= 0) return;
  if (data == nullptr) fail(kBadArgument);
  if (compressed(h, length)) {
    lzo_uint packed = 0;
    if (lzo1x_1_compress(static_cast<const unsigned char*>(data), static_cast<lzo_uint>(length),
                         h->compression, &packed, h->lzo_work) != LZO_E_OK) {
      fail(kInternal);
    }
    // Sent separately because the receiver can't derive it; for data that does not compress, LZO
    // output can even be longer than the input.
    RPCPushInt32(h, static_cast<int32_t>(packed), "packed length");
    push_bytes(h, h->compression, static_cast<int32_t>(packed));
  } else {
    push_bytes(h, static_cast<const uint8_t*>(data), length);
  }
}

// Unpacks the packed bytes read into the decompression buffer into exactly
// length bytes.
void unpack(RPCHandle* h, int32_t packed, int32_t length, uint8_t* out) {
  // Goes in as the room in out and comes back as the bytes written. The decompressor stops at that
  // room, and the check below also refuses a result that is too short.
  lzo_uint produced = static_cast<lzo_uint>(length);
  const int rc = lzo1x_decompress_safe(h->decompression, static_cast<lzo_uint>(packed), out,
                                       &produced, nullptr);
  if (rc != LZO_E_OK || produced != static_cast<lzo_uint>(length)) fail(kDecompression);
}

}  // namespace

// Sender and receiver each decide this from the plain length, with no marker on the wire, so the
// flag and both limits must agree on the two sides. The limits are inclusive: 500 bytes are
// packed, 499 go plain.
bool compressed(const RPCHandle* h, int32_t length) {
  return (h->flags & kFlagCompress) && length >= kCompressMin && length <= kCompressMax;
}

// Begins a new message and discards whatever is still in the outgoing frame, so earlier data must
// be posted before. Only a message's first frame carries the 'D'; the frames that follow it start
// directly with data.
void RPCStartOFrame(RPCHandle* h) {
  h->out_frame[0] = 'D';
  h->out_used = 1;
}

void RPCPostFrame(RPCHandle* h) {
  if (h->out_used == 0) return;
  if (NETSend(h->connection, h->out_frame, static_cast<uint32_t>(h->out_used)) != 0) {
    fail(kTransportFailed);
  }
  h->out_used = 0;
}

// Replaces the current frame, dropping any bytes not yet read from it.
void RPCGetFrame(RPCHandle* h) {
  uint32_t length = 0;
  // Cleared before the receive, so a failure leaves an empty frame and not the old contents.
  h->in_length = 0;
  h->in_cursor = 0;
  if (NETReceive(h->connection, h->in_frame, kFrameCapacity, &length) != 0) {
    fail(kTransportFailed);
  }
  if (length == 0 || length > static_cast<uint32_t>(kFrameCapacity)) fail(kEmptyPacket);
  h->in_length = static_cast<int32_t>(length);
}

void RPCStartIFrame(RPCHandle* h) {
  RPCGetFrame(h);
  if (h->in_frame[0] != 'D') fail(kBadStart);
  h->in_cursor = 1;
}

void RPCPushByte(RPCHandle* h, uint8_t value, const char* name) {
  if (tracing_values(h)) trace("pushing byte %s : %d\n", shown(name), value);
  push_scalar(h, &value, 1, false);
}

void RPCPushInt16(RPCHandle* h, int16_t value, const char* name) {
  if (tracing_values(h)) trace("pushing int16 %s : %d\n", shown(name), value);
  push_scalar(h, &value, 2, true);
}

void RPCPushInt32(RPCHandle* h, int32_t value, const char* name) {
  if (tracing_values(h)) trace("pushing int32 %s : %d\n", shown(name), value);
  push_scalar(h, &value, 4, true);
}

void RPCPushInt64(RPCHandle* h, uint32_t low, uint32_t high, const char* name) {
  // Joined into one value so that a swap reverses all 8 bytes, which also exchanges the two words.
  const uint64_t value = (uint64_t{high} << 32) | low;
  if (tracing_values(h)) trace("pushing int64 %s: %" PRId64 "\n", shown(name), static_cast<int64_t>(value));
  push_scalar(h, &value, 8, true);
}

void RPCPushPtr(RPCHandle* h, uint32_t value, const char* name) {
  if (tracing_values(h)) trace("pushing pointer %s : %#x\n", shown(name), value);
  // Sent without a swap, whatever the handle's flags: the receiver gets the same four bytes in the
  // same order.
  push_scalar(h, &value, 4, false);
}

void RPCPushDesc(RPCHandle* h, const void* data, int32_t length, const char* name) {
  if (length == RPC_NTS) {
    // The ending NUL is counted and sent: "abc" gives a length of 4, and an empty text gives 1,
    // which keeps it distinct from NULL with 0.
    length = data ? static_cast<int32_t>(std::strlen(static_cast<const char*>(data)) + 1) : 0;
  }
  if (tracing_values(h)) {
    trace("pushing descriptor %s: len=%d, mem=%p\n", shown(name), length, data);
    trace_mem(data, length);
  }
  push_block(h, data, length);
}

// The swap happens before push_block compresses, so the receiver has elements in its own order as
// soon as it has unpacked them. The length counts bytes: six 2-byte elements are 12.
void RPCPushIntArray(RPCHandle* h, const void* data, int32_t length, int32_t width,
                     const char* name) {
  if (tracing_values(h)) {
    trace(width == 2 ? "pushing int16-array %s : elements=%d, mem=%p\n"
                     : "pushing int32-array %s: elements=%d, mem=%p\n",
          shown(name), length / width, data);
  }
  if (!(h->flags & kFlagSwap) || length <= 0 || data == nullptr) {
    push_block(h, data, length);
    return;
  }
  // The caller's array is left as it is: the swap works on a copy.
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(data),
                            static_cast<const uint8_t*>(data) + length);
  // Only whole elements are swapped. With 10 bytes and a width of 4, those at 0 and 4 are reversed
  // and the last 2 bytes go as they are.
  for (int32_t at = 0; at + width <= length; at += width) ByteSwap(copy.data() + at, width);
  push_block(h, copy.data(), length);
}

uint8_t RPCPopByte(RPCHandle* h, const char* name) {
  uint8_t value = 0;
  pop_scalar(h, &value, 1);
  if (tracing_values(h)) trace("popped byte %s %d\n", shown(name), value);
  return value;
}

int16_t RPCPopInt16(RPCHandle* h, const char* name) {
  int16_t value = 0;
  pop_scalar(h, &value, 2);
  if (tracing_values(h)) trace("popped int16 %s %d\n", shown(name), value);
  return value;
}

int32_t RPCPopInt32(RPCHandle* h, const char* name) {
  int32_t value = 0;
  pop_scalar(h, &value, 4);
  if (tracing_values(h)) trace("popped int32 %s %ld\n", shown(name), static_cast<long>(value));
  return value;
}

void RPCPopInt64(RPCHandle* h, uint32_t* low, uint32_t* high, const char* name) {
  uint64_t value = 0;
  pop_scalar(h, &value, 8);
  if (tracing_values(h)) trace("popped int64 %s %ld\n", shown(name), static_cast<long>(value));
  if (low) *low = static_cast<uint32_t>(value);
  if (high) *high = static_cast<uint32_t>(value >> 32);
}

uint32_t RPCPopPtr(RPCHandle* h, const char* name) {
  uint32_t value = 0;
  pop_scalar(h, &value, 4);
  if (tracing_values(h)) trace("popped pointer %s: %#x\n", shown(name), value);
  return value;
}

// Copies through memcpy, so the address needs no alignment. A kind other than RPC_INT16, RPC_INT32
// and RPC_PTR is taken as 64-bit and reads 8 bytes.
void push_scalar_at(RPCHandle* h, int kind, const void* at, const char* name) {
  if (kind == RPC_INT16) {
    int16_t v;
    std::memcpy(&v, at, 2);
    RPCPushInt16(h, v, name);
  } else if (kind == RPC_INT32 || kind == RPC_PTR) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    kind == RPC_PTR ? RPCPushPtr(h, v, name) : RPCPushInt32(h, static_cast<int32_t>(v), name);
  } else {
    uint32_t words[2];
    std::memcpy(words, at, 8);
    RPCPushInt64(h, words[0], words[1], name);
  }
}

// The value is popped even when it has nowhere to go, which keeps the stream in step for the next
// pop.
void pop_scalar_at(RPCHandle* h, int kind, void* at, const char* name) {
  uint8_t value[8];
  size_t size = 4;
  if (kind == RPC_INT16) {
    const int16_t v = RPCPopInt16(h, name);
    std::memcpy(value, &v, size = 2);
  } else if (kind == RPC_INT32) {
    const int32_t v = RPCPopInt32(h, name);
    std::memcpy(value, &v, 4);
  } else if (kind == RPC_PTR) {
    const uint32_t v = RPCPopPtr(h, name);
    std::memcpy(value, &v, 4);
  } else {
    uint32_t words[2];
    RPCPopInt64(h, &words[0], &words[1], name);
    std::memcpy(value, words, size = 8);
  }
  if (at != nullptr) std::memcpy(at, value, size);
}

int32_t RPCPopLength(RPCHandle* h, int32_t* packed, const char* name) {
  const int32_t length = RPCPopInt32(h, name);
  *packed = length;
  if (compressed(h, length)) {
    *packed = RPCPopInt32(h, "packed length");
    // This number is later the count of bytes written into the handle's decompression buffer, so
    // it must be bounded before a pop uses it.
    if (*packed <= 0 || *packed > kPackedMax) fail(kDecompression);
  }
  return length;
}

// Takes both lengths as RPCPopLength gave them. The destination's size is not checked here, so the
// caller must make sure that it holds length bytes. With a NULL destination nothing is read and
// the block's bytes stay in the stream.
void RPCPopMem(RPCHandle* h, int32_t packed, int32_t length, void* destination, const char* name) {
  if (length <= 0 || destination == nullptr) return;
  auto* out = static_cast<uint8_t*>(destination);
  if (compressed(h, length)) {
    pop_bytes(h, h->decompression, packed);
    unpack(h, packed, length, out);
  } else {
    pop_bytes(h, out, length);
  }
  if (tracing_values(h)) {
    trace("popped memory %s: len=%d, ptr=%p\n", shown(name), length, destination);
    trace_mem(destination, length);
  }
}

// Bounds both the single request and the running total in the handle, so many small blocks can't
// add up past the call's limit.
void charge_call(RPCHandle* h, int64_t bytes) {
  if (bytes < 0 || bytes > kMaxBlock) fail(kInvalidParameter);
  h->call_bytes += bytes;
  if (h->call_bytes > kMaxCallBytes) fail(kInvalidParameter);
}

Buffer RPCPopNewMem(RPCHandle* h, int32_t packed, int32_t length, const char* name) {
  if (length <= 0) return nullptr;
  // Charged before any allocation, so an excessive length is refused without using memory.
  charge_call(h, length);
  if (compressed(h, length)) {
    // The packed bytes arrive into the handle's buffer before anything is
    // allocated; the block is at most 32768 bytes.
    pop_bytes(h, h->decompression, packed);
    Buffer out(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length))));
    if (!out) fail(kNoMemory);
    unpack(h, packed, length, out.get());
    return out;
  }
  // A plain block grows with what has arrived, so an announced length never
  // allocates more than twice what the peer has sent.
  Buffer out;
  int32_t capacity = 0;
  int32_t got = 0;
  while (got < length) {
    if (h->in_cursor >= h->in_length) RPCGetFrame(h);
    const int32_t left = h->in_length - h->in_cursor;
    const int32_t part = left < length - got ? left : length - got;
    // Capacity doubles but is held between what is needed now and the full length. For 5000 bytes
    // arriving 2000 at a time it goes 2000, 4000, 5000.
    if (got + part > capacity) {
      // Computed in 64 bits, as doubling a large int32_t could overflow.
      int64_t wanted = capacity * int64_t{2};
      if (wanted < got + part) wanted = got + part;
      if (wanted > length) wanted = length;
      auto* grown = static_cast<uint8_t*>(std::realloc(out.get(), static_cast<size_t>(wanted)));
      // A failed realloc leaves the old block valid and still owned by out, which frees it as the
      // exception unwinds.
      if (grown == nullptr) fail(kNoMemory);
      // The old pointer is no longer valid after realloc, so it is let go without being freed;
      // reset alone would free it a second time.
      out.release();
      out.reset(grown);
      capacity = static_cast<int32_t>(wanted);
    }
    std::memcpy(out.get() + got, h->in_frame + h->in_cursor, static_cast<size_t>(part));
    h->in_cursor += part;
    got += part;
  }
  if (tracing_values(h)) {
    trace("popped memory %s: len=%d, ptr=%p\n", shown(name), length, static_cast<void*>(out.get()));
    trace_mem(out.get(), length);
  }
  return out;
}

}  // namespace tw::rpc

// Reverses the bytes in place: 11 22 33 44 becomes 44 33 22 11. Sizes other than 2, 4 and 8 are
// left untouched without an error.
extern "C" void ByteSwap(void* bytes, int32_t n) {
  if (n != 2 && n != 4 && n != 8) return;
  auto* b = static_cast<uint8_t*>(bytes);
  for (int32_t i = 0, j = n - 1; i < j; ++i, --j) {
    const uint8_t t = b[i];
    b[i] = b[j];
    b[j] = t;
  }
}
