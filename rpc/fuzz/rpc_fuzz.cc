// libFuzzer harness on the RPC library's parsers, over a socketpair: the
// server's negotiation (the client's parameter text) and its frame reader
// (RPCRun with a table of every argument kind), or the client's negotiation
// (handshake, version, parameters and procedure table) and its reply reader.
//
// Input: one byte selecting the target (bit 0: client) and the form (bit 1:
// raw bytes as they are; otherwise records of a 2-byte little-endian length
// and that many bytes, each sent as one packet), then the data.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "rpc/rpc_handle.h"
#include "rpc/tw_rpc.h"

namespace {

void copy_through(RPCArg* args) {
  // Echo each input block into the output of the same kind when it fits.
  for (int i = 0; i + 1 < RPC_MAX_ARGS && args[i].flags != 0; ++i) {
    RPCArg& in = args[i];
    RPCArg& out = args[i + 1];
    if ((in.flags & RPC_IN) && (out.flags & RPC_OUT) &&
        (in.flags & RPC_KIND_MASK) == (out.flags & RPC_KIND_MASK) && in.value && out.value &&
        (in.flags & (RPC_MEM | RPC_BYTES | RPC_INT16_ARRAY | RPC_INT32_ARRAY))) {
      const int32_t n = in.size < out.size ? in.size : out.size;
      if (n > 0) std::memcpy(reinterpret_cast<void*>(out.value), reinterpret_cast<void*>(in.value), n);
      out.size = n;
    }
  }
}

RPCFunc* server_table() {
  static RPCFunc table[5] = {};
  static bool made = false;
  if (made) return table;
  made = true;
  const int16_t kinds[][8] = {
      {0x0600, 0x0401, 0x0402, 0x0420, 0x0440, 0x0801, 0x0802, 0x0820},
      {0x0404, 0x0804, 0x0480, 0x0880, 0x0840},
      {0x0408, 0x0808, 0x0410, 0x0810},
      {0x0500, 0x0900, 0x0801},
  };
  const char* names[] = {"scalars", "blocks", "arrays", "vectors"};
  for (int f = 0; f < 4; ++f) {
    table[f].name = const_cast<char*>(names[f]);
    table[f].implementation = copy_through;
    for (int a = 0; a < 8 && kinds[f][a] != 0; ++a) table[f].args[a].flags = kinds[f][a];
  }
  return table;
}

// Writes the input as packets (or raw) into one end and drains what the
// library sends back, so neither side waits on a full buffer.
struct Peer {
  int mine = -1;
  int theirs = -1;
  std::thread drain;

  Peer(const uint8_t* data, size_t size, bool raw) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    mine = fds[0];
    theirs = fds[1];
    std::vector<uint8_t> bytes;
    if (raw) {
      bytes.assign(data, data + size);
    } else {
      for (size_t at = 0; at + 2 <= size;) {
        size_t n = data[at] | (size_t{data[at + 1]} << 8);
        at += 2;
        if (n > size - at) n = size - at;
        const uint8_t header[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                   static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        bytes.insert(bytes.end(), header, header + 4);
        bytes.insert(bytes.end(), data + at, data + at + n);
        at += n;
      }
    }
    const int fd = mine;
    drain = std::thread([fd, bytes = std::move(bytes)] {
      size_t sent = 0;
      while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      shutdown(fd, SHUT_WR);
      char sink[4096];
      while (recv(fd, sink, sizeof sink, 0) > 0) {
      }
    });
  }
  ~Peer() {
    if (theirs >= 0) shutdown(theirs, SHUT_RDWR);
    if (drain.joinable()) drain.join();
    if (mine >= 0) close(mine);
    if (theirs >= 0) close(theirs);
  }
};

void run_server(int fd) {
  RPCHandle* h = RPCAllocHandle();
  RPCInitialise(h, 0, fd);
  RPCExport(h, server_table());
  RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (RPCConnect(h, 1, 0, "8334-6525-5631223566") == 0) {
    RPCRun(h);
    RPCDisconnect(h);
  }
  RPCTerminate(h);
  RPCFreeHandle(h);
}

// The client's negotiation over the descriptor transport (the client's own
// transport is TCP), then one call when the table offers "probe" with the
// descriptors this harness passes.
void run_client(int fd) {
  RPCHandle* h = RPCAllocHandle();
  RPCInitialise(h, 1, fd);
  RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  h->state = 3;
  h->major = 1;
  h->minor = 0;
  h->interface_id = "8334-6525-5631223566";
  tw::rpc::NETOpts options{};
  if (tw::rpc::NETInitialise(0, &h->instance) == 0 &&
      tw::rpc::NETConnect(h->instance, 0, &options, fd, &h->connection) == 0 &&
      tw::rpc::negotiate(h) == 0) {
    h->state = 4;
    tw_hash_item* item = h->names ? tw_find_hash_item("probe", h->names) : nullptr;
    const auto* f = item ? static_cast<RPCFunc*>(item->value) : nullptr;
    if (f && f->args[0].flags == 0x0802 && f->args[1].flags == 0x0804 &&
        f->args[2].flags == 0x0900 && f->args[3].flags == 0) {
      int32_t scalar = 0;
      uint8_t block[64];
      RPCArg mem{};
      mem.size = sizeof block;
      mem.value = reinterpret_cast<intptr_t>(block);
      uint8_t element[16];
      int32_t number = 0;
      RPCWVElement elements[2] = {{element, sizeof element, RPC_WV_MEM}, {&number, 4, RPC_WV_INT32}};
      RPCArg vector{};
      vector.size = 2;
      vector.value = reinterpret_cast<intptr_t>(elements);
      RPCExec(h, "probe", &scalar, &mem, &vector);
      if (mem.value != reinterpret_cast<intptr_t>(block)) std::free(reinterpret_cast<void*>(mem.value));
    }
  }
  tw::rpc::NETDisconnect(h->connection);
  h->connection = nullptr;
  tw::rpc::NETTerminate(h->instance);
  h->instance = nullptr;
  h->state = 2;
  RPCTerminate(h);
  RPCFreeHandle(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  Peer peer(data + 1, size - 1, (mode & 2) != 0);
  if (peer.theirs < 0) return 0;
  if (mode & 1) {
    run_client(peer.theirs);
  } else {
    run_server(peer.theirs);
  }
  return 0;
}
