// A program over the real libtwrpc.so for the Python peer (peer.py) to talk
// to: a server exporting a small procedure table over an open descriptor or
// TCP on 127.0.0.1, or a client that makes a fixed series of calls and
// prints what came back.
//
//   rpc_peer_host server-fd <descriptor> [tracing letters]
//   rpc_peer_host server-tcp <port> [tracing letters]
//   rpc_peer_host client <port>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rpc/tw_rpc.h"

namespace {

// Both roles pass this to RPCConnect with version 1.0, and negotiation compares the text exactly.
constexpr const char* kInterface = "8334-6525-5631223566";
// Shared by all the procedures below and reported to the peer by count.
int32_t calls = 0;

RPCArg* arg(RPCArg* args, int i) { return &args[i]; }

// echo_block(handle, in block, out block, out int16): the block back, rc 0.
void echo_block(RPCArg* args) {
  ++calls;
  RPCArg* cursor = args;
  // The handle has to be extracted although it is not used, because each extraction moves the
  // cursor on to the next argument.
  auto* h = *static_cast<RPCHandle**>(__RPCextractarg(&cursor));
  (void)h;
  auto* in = static_cast<RPCArg*>(__RPCextractarg(&cursor));
  auto* out = static_cast<RPCArg*>(__RPCextractarg(&cursor));
  const int32_t n = in->size < out->size ? in->size : out->size;
  if (n > 0) std::memcpy(reinterpret_cast<void*>(out->value), reinterpret_cast<void*>(in->value), n);
  // An input of 5 bytes with room for 64 gives 5. When nothing can be copied, the input's size is
  // reported instead.
  out->size = n > 0 ? n : in->size;
  // out->size already holds the copied length here. An input of 100 with room for 64 gives 64 and
  // return code 1, while an input that fits gives 0.
  __RPCsetarg(&cursor, in->size > out->size && out->size >= 0 ? 1 : 0, 0, 0, nullptr);
}

// scalars(in int16, int32, int64, handle; out the same): each plus one, the
// handle handed back as it came.
void scalars(RPCArg* args) {
  ++calls;
  // The first three outputs are 4 to 6, and their upper words are cleared before the lower ones
  // are set.
  for (int i = 0; i < 3; ++i) args[4 + i].value2 = 0;
  args[4].value = static_cast<int16_t>(args[0].value + 1);
  args[5].value = static_cast<int32_t>(args[1].value + 1);
  // The low half goes through uint32_t so that a set top bit does not spread into the high half.
  // Low 0x89ABCDEF and high 0x01234567 give 0x0123456789ABCDF0.
  const uint64_t v = ((static_cast<uint64_t>(args[2].value2) << 32) | static_cast<uint32_t>(args[2].value)) + 1;
  RPCArg* cursor = &args[6];
  // Sets output 6 and moves the cursor to output 7, so the handle must be set second.
  __RPCsetarg(&cursor, static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), 0, nullptr);
  __RPCsetarg(&cursor, args[3].value, 0, 0, nullptr);
}

// arrays(in int16[], in int32[], out int16[], out int32[]): echoed.
void arrays(RPCArg* args) {
  ++calls;
  for (int i = 0; i < 2; ++i) {
    RPCArg* in = arg(args, i);
    RPCArg* out = arg(args, i + 2);
    // Sizes serve as byte counts here, not element counts, and the smaller one limits the copy.
    const int32_t n = in->size < out->size ? in->size : out->size;
    if (n > 0) std::memcpy(reinterpret_cast<void*>(out->value), reinterpret_cast<void*>(in->value), n);
    out->size = n > 0 ? n : 0;
  }
}

// wv_echo(in wvarray, out wvarray): each output element takes the input
// element of the same place.
void wv_echo(RPCArg* args) {
  ++calls;
  auto* in = reinterpret_cast<RPCWVElement*>(args[0].value);
  auto* out = reinterpret_cast<RPCWVElement*>(args[1].value);
  // The shorter of the two arrays ends the loop, so output elements beyond the input are left as
  // they were.
  for (int32_t i = 0; i < args[1].size && i < args[0].size; ++i) {
    out[i].type = in[i].type;
    // The type has already been copied, but without a buffer on both sides there is no data, so
    // the length becomes 0.
    if (out[i].base == nullptr || in[i].base == nullptr) {
      out[i].length = 0;
      continue;
    }
    int32_t n = in[i].length;
    // A pointer element is always 4 bytes, whatever its length field says, and that field is left
    // alone in the output.
    if (in[i].type == RPC_WV_PTR) n = 4;
    if ((in[i].type & (RPC_WV_INT16 | RPC_WV_INT32 | RPC_WV_INT64 | RPC_WV_PTR)) == 0 &&
        n > out[i].length) {
      n = out[i].length;
    }
    std::memcpy(out[i].base, in[i].base, n);
    if (in[i].type != RPC_WV_PTR) out[i].length = n;
  }
}

// make_block(in int32 n, in int32 seed, out block): n bytes of a pattern in
// a buffer of its own, whatever the caller's capacity.
void make_block(RPCArg* args) {
  ++calls;
  const int32_t n = static_cast<int32_t>(args[0].value);
  const int32_t seed = static_cast<int32_t>(args[1].value);
  // At least one byte is requested, so a count of zero or less still yields a block that can be
  // handed over.
  auto* block = static_cast<uint8_t*>(std::malloc(n > 0 ? n : 1));
  // With seed 1 the bytes start 1, 8, 15. At i = 37 the sum is 260, which wraps to 4.
  for (int32_t i = 0; i < n; ++i) block[i] = static_cast<uint8_t>((i * 7 + seed) & 0xFF);
  RPCArg* cursor = &args[2];
  // The buffer already on the argument is released and its pointer cleared, so that the new block
  // replaces it without leaking the old one.
  std::free(reinterpret_cast<void*>(args[2].value));
  args[2].value = 0;
  args[2].spare = 0;
  // Hands over the block together with its length; it is not freed here.
  __RPCsetarg(&cursor, 0, 0, n, block);
}

// Procedures receive only their arguments, so serve leaves the handle here for end_session.
RPCHandle* session = nullptr;

// end_session(out int16): replies 7, then the session ends.
void end_session(RPCArg* args) {
  ++calls;
  // The value is set before the session is ended, and RPCRun still sends this reply before it
  // stops.
  args[0].value = 7;
  RPCEndSession(session);
}

void handle_only(RPCArg*) { ++calls; }

// count(out int32): the calls served before this one.
void count(RPCArg* args) { args[0].value = calls++; }

// Eight procedures and one entry left zero, whose null name tells RPCExport where the table ends.
RPCFunc table[9];

void build_table() {
  auto set = [](RPCFunc& f, const char* name, RPCImplementation impl,
                std::initializer_list<int16_t> flags) {
    f.name = const_cast<char*>(name);
    f.implementation = impl;
    int i = 0;
    // Positions past the list keep flags 0, which is where send_procedure_table stops reading
    // arguments.
    for (int16_t fl : flags) f.args[i++].flags = fl;
  };
  set(table[0], "echo_block", echo_block, {0x0600, 0x0404, 0x0804, 0x0801});
  set(table[1], "scalars", scalars, {0x0401, 0x0402, 0x0420, 0x0440, 0x0801, 0x0802, 0x0820, 0x0840});
  set(table[2], "arrays", arrays, {0x0408, 0x0410, 0x0808, 0x0810});
  set(table[3], "wv_echo", wv_echo, {0x0500, 0x0900});
  set(table[4], "make_block", make_block, {0x0402, 0x0402, 0x0804});
  set(table[5], "end_session", end_session, {0x0801});
  set(table[6], "handle_only", handle_only, {0x0600});
  set(table[7], "count", count, {0x0802});
  // Only these two arguments have names; the others travel as "n".
  table[1].args[0].name = const_cast<char*>("in16");
  table[1].args[4].name = const_cast<char*>("out16");
  // The size is part of the record, so this argument is announced as "1028!4096!n!".
  table[0].args[1].size = 4096;
}

// Prints the handle's last error under a label and returns its code, which serve uses as exit
// status when setup fails.
int report(RPCHandle* h, const char* what) {
  const char* text = nullptr;
  const int32_t code = RPCReportError(h, &text);
  std::printf("%s %d %s\n", what, code, text ? text : "");
  std::fflush(stdout);
  return code;
}

// Transport 0 takes an open descriptor and transport 1 a TCP port. The setup has to be finished
// before RPCConnect, which negotiates with it. A failed connection is only printed, and the
// program still exits with 0.
int serve(int transport, const char* where, const char* tracing) {
  RPCHandle* h = RPCAllocHandle();
  session = h;
  const int32_t descriptor = transport == 0 ? std::atoi(where) : -1;
  if (RPCInitialise(h, 0, descriptor) != 0) return report(h, "initialise");
  build_table();
  if (RPCExport(h, table) != 0) return report(h, "export");
  // Must come before RPCConnect, because the letters are sent to the peer as parameter 05.
  if (tracing) SetTracing(h, tracing);
  if (RPCSetTransportOpts(h, transport, transport == 1 ? "127.0.0.1" : nullptr,
                          transport == 1 ? where : nullptr, nullptr, nullptr, nullptr, "30",
                          nullptr) != 0) {
    return report(h, "options");
  }
  if (RPCConnect(h, 1, 0, kInterface) != 0) {
    report(h, "connect");
  } else {
    const int32_t rc = RPCRun(h);
    const char* name = "";
    const int32_t last = RPCLastRPC(h, &name);
    // A negative number means no last call is known, so "-" is printed instead of a name.
    std::printf("run %d last %d %s\n", rc, last, last >= 0 ? name : "-");
    report(h, "error");
    RPCDisconnect(h);
  }
  RPCTerminate(h);
  RPCFreeHandle(h);
  return 0;
}

void print_block(const char* what, const RPCArg& a) {
  std::printf("%s size=%d", what, a.size);
  const auto* b = reinterpret_cast<const uint8_t*>(a.value);
  uint32_t sum = 0;
  // An order-dependent checksum that wraps at 32 bits: bytes 1 and 2 give 1 * 31 + 2 = 33. A null
  // block gives 0.
  for (int32_t i = 0; b && i < a.size; ++i) sum = sum * 31 + b[i];
  std::printf(" sum=%u\n", sum);
}

// Makes its calls in a fixed order and prints each outcome, so the order and wording of the lines
// are what a reader of the output depends on.
int client(const char* port) {
  RPCHandle* h = RPCAllocHandle();
  int32_t callbacks = 0;
  // The counter is passed by address as user data, so it must live as long as the handle; both end
  // in this function.
  RPCSetError(h, [](int32_t code, void* data) {
    ++*static_cast<int32_t*>(data);
    std::printf("callback %d\n", code);
  }, &callbacks);
  RPCInitialise(h, 1, 0);
  const char* name = nullptr;
  const char* description = nullptr;
  // The first index that returns an error ends the listing.
  for (int i = 0; RPCEnumerateTransports(h, i, &name, &description) == 0; ++i) {
    std::printf("transport %d %s %s\n", i, name, description);
  }
  RPCSetTransportOpts(h, 1, "127.0.0.1", port, nullptr, nullptr, nullptr, nullptr, "20");
  RPCSetLowLTransportOpts(h, 2, 4, "20", 5, "30");
  if (RPCConnect(h, 1, 0, kInterface) != 0) {
    report(h, "connect");
    RPCTerminate(h);
    RPCFreeHandle(h);
    return 0;
  }
  // Answered from the table received while connecting, without a call to the server.
  std::printf("exists scalars=%d nope=%d\n", RPCFuncExists(h, "scalars"), RPCFuncExists(h, "nope"));
  int16_t o16 = 0;
  int32_t o32 = 0;
  int64_t o64 = 0;
  uint32_t optr = 0;
  // The 64-bit argument is passed as two 32-bit halves, low half first. With scalars as written
  // above, the replies are -1, 100001, 81985529216486896 and 0xdeadbeef.
  int32_t rc = RPCExec(h, "scalars", -2, 100000, 0x89ABCDEFu, 0x01234567u, 0xDEADBEEFu, &o16, &o32,
                       &o64, &optr);
  std::printf("scalars %d %d %d %" PRId64 " %#x\n", rc, o16, o32, o64, optr);
  char text[] = "hello";
  char out[64] = {};
  RPCArg in{};
  in.size = RPC_NTS;
  in.value = reinterpret_cast<intptr_t>(text);
  RPCArg back{};
  back.size = sizeof out;
  back.value = reinterpret_cast<intptr_t>(out);
  int16_t erc = -1;
  rc = RPCExec(h, "echo_block", &in, &back, &erc);
  std::printf("echo %d %d %s %d\n", rc, back.size, out, erc);
  // 600 bytes lie between kCompressMin (500) and kCompressMax (32768), so this block is compressed
  // when both sides agreed to it, unlike "hello".
  std::string big(600, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  RPCArg in2{};
  in2.size = 600;
  in2.value = reinterpret_cast<intptr_t>(big.data());
  RPCArg back2{};  // capacity 0: the library allocates
  rc = RPCExec(h, "echo_block", &in2, &back2, &erc);
  print_block("echo600", back2);
  std::printf("echo600 rc=%d same=%d\n", rc,
              back2.size == 600 && std::memcmp(reinterpret_cast<void*>(back2.value), big.data(), 600) == 0);
  // The library allocated this buffer, and the caller has to free it.
  std::free(reinterpret_cast<void*>(back2.value));
  // Calls a name that is not in the table, to show the error and the callback.
  rc = RPCExec(h, "nope");
  report(h, "nope");
  uint8_t small[256];
  RPCArg cap{};
  cap.size = sizeof small;
  cap.value = reinterpret_cast<intptr_t>(small);
  // Asks for 300 bytes with room for 256, so the block is 44 bytes too large. The outcome is read
  // from the handle's error.
  rc = RPCExec(h, "make_block", 300, 1, &cap);
  report(h, "over");
  std::printf("callbacks %d\n", callbacks);
  RPCDisconnect(h);
  RPCTerminate(h);
  RPCFreeHandle(h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering lets a program reading through a pipe see each line as it is printed. It must
  // be set before the first output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s server-fd|server-tcp|client <descriptor or port>\n", argv[0]);
    return 2;
  }
  const std::string role = argv[1];
  // Optional, and used only by the two server roles.
  const char* tracing = argc > 3 ? argv[3] : nullptr;
  if (role == "server-fd") return serve(0, argv[2], tracing);
  if (role == "server-tcp") return serve(1, argv[2], tracing);
  if (role == "client") return client(argv[2]);
  // An unknown role exits with the same status as missing arguments.
  return 2;
}
