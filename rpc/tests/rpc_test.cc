// Tests of the RPC library: the handle's states and error texts, the
// transports' connect failures, the trace log, calls between two handles in
// two processes over 127.0.0.1, and the library's export list.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "rpc/rpc_handle.h"
#include "rpc/tw_rpc.h"
#include "tw/testing/exports.h"
#include "tw/testing/scoped_env.h"
#include "tw/testing/temp_dir.h"
#include "tw/testing/free_port.h"

namespace {

// Exercises the RPC library, first on a single handle within one process and then between a forked
// server and its client. A failed call leaves a code on the handle, and error_of reads that code
// back with its text. For the two-process tests, Server::start forks a child that exports a small
// table and serves one client, while the parent connects with connect_client, calls procedures by
// name and takes its handle down with end_client. The child's outcome comes back as an exit status
// through Server::wait, and the trace log is read only after that wait, when the server can write
// no more.
constexpr const char* kInterface = "8334-6525-5631223566";

std::string error_of(RPCHandle* h, int32_t* code) {
  // Stays null if the call gives no text; a std::string must not be built from a null pointer, so
  // that case becomes an empty string.
  const char* text = nullptr;
  *code = RPCReportError(h, &text);
  return text ? text : "";
}

int free_port() { return tw::testing::free_loopback_port(); }

TEST(RpcHandle, StatesAreChecked) {
  RPCHandle* h = RPCAllocHandle();
  ASSERT_NE(h, nullptr);
  int32_t code = 0;
  const char* name = nullptr;
  const char* description = nullptr;
  // Listing transports needs an initialised handle, so the same call that succeeds further down
  // fails here with code 2.
  EXPECT_EQ(RPCEnumerateTransports(h, 0, &name, &description), 1);
  EXPECT_EQ(error_of(h, &code), "RPC-BADSTATE Function called out of sequence");
  EXPECT_EQ(code, 2);
  EXPECT_EQ(RPCInitialise(h, 2, 0), 1);
  error_of(h, &code);
  EXPECT_EQ(code, 1);
  ASSERT_EQ(RPCInitialise(h, 1, 0), 0);
  // A second initialise is out of sequence too, which is a different code (2) from the bad
  // argument above (1).
  EXPECT_EQ(RPCInitialise(h, 1, 0), 1);
  error_of(h, &code);
  EXPECT_EQ(code, 2);
  // The two transports, in the table's order; index 2 is outside the list.
  ASSERT_EQ(RPCEnumerateTransports(h, 0, &name, &description), 0);
  EXPECT_STREQ(name, "*TTY Driver");
  EXPECT_STREQ(description, "SYSV TTY interface");
  ASSERT_EQ(RPCEnumerateTransports(h, 1, &name, &description), 0);
  EXPECT_STREQ(name, "*BSD Driver");
  EXPECT_STREQ(description, "BSD Sockets Interface");
  EXPECT_EQ(RPCEnumerateTransports(h, 2, &name, &description), 1);
  error_of(h, &code);
  EXPECT_EQ(code, 5);
  // An initialised handle cannot be freed; RPCTerminate has to come first, as the last two lines
  // of this test show.
  EXPECT_EQ(RPCFreeHandle(h), 1);
  error_of(h, &code);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(RPCSetLowLTransportOpts(h, 1, 4, "3"), 1);
  EXPECT_EQ(RPCSetTransportOpts(h, 5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  error_of(h, &code);
  EXPECT_EQ(code, 6);
  EXPECT_EQ(RPCExec(h, "anything"), 1);
  error_of(h, &code);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(RPCLastRPC(h, nullptr), -1);
  EXPECT_EQ(RPCIsConnected(h), 0);
  EXPECT_EQ(RPCIsConnected(nullptr), 0);
  EXPECT_EQ(RPCExec(nullptr, "anything"), 1);
  EXPECT_EQ(RPCTerminate(h), 0);
  EXPECT_EQ(RPCFreeHandle(h), 0);
}

TEST(RpcHandle, ErrorTexts) {
  RPCHandle* h = RPCAllocHandle();
  // The codes are written straight into the handle, so texts can be checked without provoking each
  // error. Code 7 has no text of its own and shows the fallback, while 42 and -1 share one text.
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "RPC-NOERROR No error currently active"},
      {18, "RPC-TRUNC Data would be lost"},
      {19, "RPC-BADUID, Bad uid - incompatible client and server versions"},
      {34, "RPC_BAD_CHALLENGE, Incorrect challenge response"},
      {42, "RPC-NOMSG, No message available"},
      {-1, "RPC-NOMSG, No message available"},
      {7, "unknown error"},
  };
  for (const auto& c : cases) {
    h->error = c.code;
    int32_t code = 0;
    EXPECT_EQ(error_of(h, &code), c.text) << c.code;
    EXPECT_EQ(code, c.code);
  }
  h->error = 0;
  EXPECT_EQ(RPCFreeHandle(h), 0);
}

TEST(RpcHandle, PrivatePointerAndTerminateCallback) {
  RPCHandle* h = RPCAllocHandle();
  EXPECT_EQ(RPCRegisterPrivatePtr(nullptr, nullptr, 0), 1);
  EXPECT_EQ(RPCGetPrivatePtr(nullptr), nullptr);
  void* owned = std::malloc(16);
  EXPECT_EQ(RPCRegisterPrivatePtr(h, owned, 1), 0);
  EXPECT_EQ(RPCGetPrivatePtr(h), owned);
  int called = 0;
  EXPECT_EQ(RPCRegisterTerminateFn(nullptr, nullptr, nullptr), 1);
  // A lambda without captures converts to a plain function pointer, so the counter has to reach it
  // through the data argument.
  EXPECT_EQ(RPCRegisterTerminateFn(h, [](void* data) { ++*static_cast<int*>(data); }, &called), 0);
  ASSERT_EQ(RPCInitialise(h, 0, 0), 0);
  EXPECT_EQ(RPCTerminate(h), 0);
  EXPECT_EQ(called, 1);
  // The private pointer goes with the handle (flag bit 1); ASan sees a leak
  // otherwise.
  EXPECT_EQ(RPCFreeHandle(h), 0);
}

TEST(RpcTransport, RefusedConnectCountsItsAttempts) {
  RPCHandle* h = RPCAllocHandle();
  ASSERT_EQ(RPCInitialise(h, 1, 0), 0);
  const std::string port = std::to_string(free_port());
  ASSERT_EQ(RPCSetTransportOpts(h, 1, "127.0.0.1", port.c_str(), nullptr, nullptr, nullptr, nullptr,
                                nullptr), 0);
  // The 2 counts the number-and-text pairs that follow. Pair 4 sets the connect attempts, which is
  // why the error below speaks of 3, and the unknown option 99 does not make the call fail.
  ASSERT_EQ(RPCSetLowLTransportOpts(h, 2, 4, "3", 99, "skipped"), 0);
  // Nothing listens on the port, so the client is refused three times, sleeping 100 ms and then
  // 200 ms in between.
  EXPECT_EQ(RPCConnect(h, 1, 0, kInterface), 1);
  int32_t code = 0;
  EXPECT_EQ(error_of(h, &code), "Connection refused, connect(), after 3 attempts\n");
  EXPECT_EQ(code, 9);
  EXPECT_EQ(RPCIsConnected(h), 0);
  // A name with letters is looked up by name, and fails as a look-up.
  ASSERT_EQ(RPCSetTransportOpts(h, 1, "no-such-host.invalid", port.c_str(), nullptr, nullptr,
                                nullptr, nullptr, nullptr), 0);
  // A failed connect leaves the handle usable: its options were replaced above and it may try
  // again. A failed look-up is not retried.
  EXPECT_EQ(RPCConnect(h, 1, 0, kInterface), 1);
  // rfind with position 0 tests for a prefix only, because the rest of the message is the
  // resolver's own wording and may differ between systems.
  EXPECT_EQ(error_of(h, &code).rfind("Failed to get hostname no-such-host.invalid", 0), 0u);
  EXPECT_EQ(code, 9);
  EXPECT_EQ(RPCTerminate(h), 0);
  EXPECT_EQ(RPCFreeHandle(h), 0);
}

TEST(RpcTransport, ByteSwapReversesTwoFourAndEightBytes) {
  uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ByteSwap(b, 2);
  EXPECT_EQ(b[0], 2);
  // A size of 3 is not one that is swapped, so the bytes stay as the 2-byte swap left them.
  ByteSwap(b, 3);
  EXPECT_EQ(b[0], 2);
  // The bytes are now 2 1 3 4 5 6 7 8, so reversing all eight gives 8 7 6 5 4 3 1 2, which is why
  // the last byte is 2 and not 1.
  ByteSwap(b, 8);
  EXPECT_EQ(b[0], 8);
  EXPECT_EQ(b[7], 2);
  EXPECT_STREQ(GetPtrSize(), "4");
  EXPECT_GT(std::strlen(GetSystemType()), 0u);
  EXPECT_LT(std::strlen(GetSystemInformation()), 50u);
}

// A server process over the library on a port of 127.0.0.1, with a small
// procedure table; it serves one client and exits with RPCRun's result and
// error code folded together.
struct Server {
  // Holds the child's pid in the parent and 0 in the child. start must run before wait, since
  // waitpid with -1 would wait for any child.
  pid_t pid = -1;
  std::string port;

  static void add_one(RPCArg* args) {
    RPCArg* cursor = args;
    // Both library calls share one cursor: reading n moves it on to the output argument, which
    // __RPCsetarg then fills.
    const int32_t in = *static_cast<int32_t*>(__RPCextractarg(&cursor));
    __RPCsetarg(&cursor, in + 1, 0, 0, nullptr);
  }
  // Floats and doubles travel in their store form and come back whole.
  static void echo_vector(RPCArg* args) {
    auto* in = reinterpret_cast<RPCWVElement*>(args[0].value);
    auto* out = reinterpret_cast<RPCWVElement*>(args[1].value);
    // For a vector argument, size counts elements and value holds the address of the first one.
    // The loop stops at the shorter of the two vectors.
    for (int32_t i = 0; i < args[0].size && i < args[1].size; ++i) {
      // On entry the output's length is the room it has, so it is checked before the copy and then
      // replaced by the length really used: 7 bytes into room for 8 leaves 7.
      if (out[i].base && in[i].base && in[i].length <= out[i].length) {
        std::memcpy(out[i].base, in[i].base, in[i].length);
        out[i].length = in[i].length;
      }
      out[i].type = in[i].type;
    }
  }
  // Answers every element as an int64, as a hostile server could.
  static void widen_vector(RPCArg* args) {
    auto* out = reinterpret_cast<RPCWVElement*>(args[0].value);
    for (int32_t i = 0; i < args[0].size; ++i) {
      // The test's client offers 4 bytes for its element, so a fresh heap block of 8 takes the old
      // one's place before 8 bytes are filled in.
      std::free(out[i].base);
      out[i].base = std::calloc(1, 8);
      std::memset(out[i].base, 0x5a, 8);
      out[i].length = 8;
      out[i].type = RPC_WV_INT64;
    }
  }
  static void stop(RPCArg*);
  // Lets stop compare the handle it receives with the one being served. It is set after the fork,
  // so only the child's copy changes.
  static RPCHandle* handle;

  void start(const char* own_tracing = nullptr) {
    // The port is chosen before the fork so that parent and child both know it.
    port = std::to_string(free_port());
    pid = fork();
    if (pid != 0) return;
    // Four entries are filled and the fifth stays zero. RPCExport is given no count, so the zero
    // entry marks the end of the table.
    RPCFunc table[5] = {};
    table[0].name = const_cast<char*>("add_one");
    table[0].implementation = add_one;
    table[0].args[0].flags = RPC_INT32 | RPC_IN;
    table[0].args[0].name = const_cast<char*>("n");
    table[0].args[1].flags = RPC_INT32 | RPC_OUT;
    table[1].name = const_cast<char*>("echo_vector");
    table[1].implementation = echo_vector;
    table[1].args[0].flags = RPC_WVARRAY | RPC_IN;
    table[1].args[1].flags = RPC_WVARRAY | RPC_OUT;
    table[2].name = const_cast<char*>("stop");
    table[2].implementation = stop;
    table[2].args[0].flags = RPC_HANDLE | RPC_IN;
    table[3].name = const_cast<char*>("widen_vector");
    table[3].implementation = widen_vector;
    table[3].args[0].flags = RPC_WVARRAY | RPC_OUT;
    RPCHandle* h = RPCAllocHandle();
    handle = h;
    RPCInitialise(h, 0, -1);
    if (own_tracing) SetTracing(h, own_tracing);
    RPCExport(h, table);
    RPCSetTransportOpts(h, 1, nullptr, port.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // 100 is kept when the connect fails. Otherwise the result and the error share one number:
    // RPCRun 1 with error 7 gives 107, and a clean end gives 0.
    int status = 100;
    if (RPCConnect(h, 1, 0, kInterface) == 0) {
      status = RPCRun(h) * 100 + h->error;
      RPCDisconnect(h);
    }
    RPCTerminate(h);
    RPCFreeHandle(h);
    // Leaves without returning into the test runner, which would go on to run the remaining tests
    // in the child, and without flushing output buffers copied from the parent.
    _exit(status);
  }
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status; -1 cannot be mistaken for one, since those
    // run from 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};
RPCHandle* Server::handle = nullptr;
void Server::stop(RPCArg* args) {
  // The client calls stop without arguments, so the handle received here is supplied on the
  // server's side.
  EXPECT_EQ(*static_cast<RPCHandle**>(__RPCextractarg(&args)), handle);
  RPCEndSession(handle);
}

// The whole of a file; empty when it cannot be read.
std::string file_text(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Returns the handle even when the connect failed; the failure is recorded, and the caller still
// has to end the handle.
RPCHandle* connect_client(const std::string& port, const char* tracing = nullptr) {
  RPCHandle* h = RPCAllocHandle();
  RPCInitialise(h, 1, 0);
  RPCSetTransportOpts(h, 1, "127.0.0.1", port.c_str(), nullptr, nullptr, nullptr, nullptr, "20");
  // The forked server may not be listening yet when the client gets here, so a refused connect has
  // to be retried.
  RPCSetLowLTransportOpts(h, 1, 4, "30");
  if (tracing) SetTracing(h, tracing);
  if (RPCConnect(h, 1, 0, kInterface) != 0) {
    int32_t code = 0;
    ADD_FAILURE() << "connect: " << error_of(h, &code);
  }
  return h;
}

// The order is part of the check: terminate is refused while connected and leaves the handle
// intact, so disconnect, terminate and free can follow.
void end_client(RPCHandle* h) {
  EXPECT_EQ(RPCTerminate(h), 1);  // still connected
  EXPECT_EQ(RPCDisconnect(h), 0);
  EXPECT_EQ(RPCTerminate(h), 0);
  EXPECT_EQ(RPCFreeHandle(h), 0);
}

class RpcCall : public tw::testing::TempDirTest {};

TEST_F(RpcCall, ClientAndServerProcesses) {
  const std::string log = dir_.file("twrpc.log");
  // Must be set before start, because the child gets its environment at the fork and reads the
  // path at its first trace message.
  tw::testing::ScopedEnv env("TW_RPC_TRACE_LOG", log.c_str());
  Server server;
  server.start("a");
  // 'y' makes the server trace calls, and values as its own letters allow.
  RPCHandle* h = connect_client(server.port, "y");
  ASSERT_EQ(RPCIsConnected(h), 1);
  EXPECT_EQ(RPCFuncExists(h, "add_one"), 1);
  EXPECT_EQ(RPCFuncExists(h, "stop"), 1);
  int32_t out = 0;
  EXPECT_EQ(RPCExec(h, "add_one", 41, &out), 0);
  EXPECT_EQ(out, 42);
  int callbacks = 0;
  int last_code = 0;
  // Static, so that the lambda below can use it without a capture and still convert to a function
  // pointer.
  static int* seen[2];
  seen[0] = &callbacks;
  seen[1] = &last_code;
  RPCSetError(h, [](int32_t code, void*) {
    ++*seen[0];
    *seen[1] = code;
  }, nullptr);
  EXPECT_EQ(RPCExec(h, "never_exported"), 1);
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(last_code, 13);
  // Two floats and an element of doubles of length 7 (no whole double).
  float floats[2] = {1.5f, -2.25f};
  double doubles[1] = {3.0};
  RPCWVElement in[2] = {{floats, 8, RPC_WV_FLOATS}, {doubles, 7, RPC_WV_DOUBLES}};
  float floats_back[2] = {};
  double doubles_back[1] = {};
  RPCWVElement back[2] = {{floats_back, 8, RPC_WV_FLOATS}, {doubles_back, 8, RPC_WV_DOUBLES}};
  RPCArg in_arg{};
  in_arg.size = 2;
  in_arg.value = reinterpret_cast<intptr_t>(in);
  RPCArg back_arg{};
  back_arg.size = 2;
  back_arg.value = reinterpret_cast<intptr_t>(back);
  EXPECT_EQ(RPCExec(h, "echo_vector", &in_arg, &back_arg), 0);
  EXPECT_EQ(floats_back[0], 1.5f);
  EXPECT_EQ(floats_back[1], -2.25f);
  EXPECT_EQ(back[0].length, 8);
  EXPECT_EQ(back[1].length, 7);
  // Only 7 bytes were sent, so the eighth byte of the result is left out of the comparison.
  EXPECT_EQ(std::memcmp(doubles_back, doubles, 7), 0);
  // A reply wider than an element's room fails the call and writes nothing
  // past it: an int64 answered for an int32 element or a 4-byte block.
  for (int16_t sent : {RPC_WV_INT32, RPC_WV_MEM}) {
    SCOPED_TRACE(sent);
    // The element covers only the middle cell. An 8-byte reply written there in full would run
    // into cells[2], so the -7 on either side shows any spill.
    int32_t cells[3] = {-7, 11, -7};
    RPCWVElement wide[1] = {{&cells[1], 4, sent}};
    RPCArg wide_arg{};
    wide_arg.size = 1;
    wide_arg.value = reinterpret_cast<intptr_t>(wide);
    EXPECT_NE(RPCExec(h, "widen_vector", &wide_arg), 0);
    EXPECT_EQ(cells[0], -7);
    EXPECT_EQ(cells[2], -7);
  }
  // Also shows that the failed calls above left the connection usable.
  EXPECT_EQ(RPCExec(h, "stop"), 0);
  end_client(h);
  EXPECT_EQ(server.wait(), 0);  // RPCRun returned 0 after the stop
  struct stat st{};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  // The mode comes from the open call in trace.cc; a umask can remove bits from it but never add
  // any.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = file_text(log);
  EXPECT_NE(text.find("Function called: add_one\n"), std::string::npos) << text;
  EXPECT_NE(text.find("popped int32 n 41\n"), std::string::npos) << text;
}

// A peer cannot make the server write the values it sends (a password) to
// the log: without the server's own letters only the calls are traced.
TEST_F(RpcCall, APeerAsksForCallsOnlyUnlessTheServerTracesValues) {
  const std::string log = dir_.file("twrpc.log");
  tw::testing::ScopedEnv env("TW_RPC_TRACE_LOG", log.c_str());
  Server server;
  server.start();
  RPCHandle* h = connect_client(server.port, "y");
  int32_t out = 0;
  EXPECT_EQ(RPCExec(h, "add_one", 4141, &out), 0);
  EXPECT_EQ(RPCExec(h, "stop"), 0);
  end_client(h);
  EXPECT_EQ(server.wait(), 0);
  const std::string text = file_text(log);
  EXPECT_NE(text.find("Function called: add_one\n"), std::string::npos) << text;
  // The call line found above proves that tracing was on, so the missing value is not just the
  // effect of an empty log.
  EXPECT_EQ(text.find("4141"), std::string::npos) << text;
}

TEST_F(RpcCall, TraceLogDoesNotFollowALink) {
  const std::string target = dir_.file("target");
  const std::string log = dir_.file("twrpc.log");
  { std::ofstream(target) << "kept\n"; }
  ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
  tw::testing::ScopedEnv env("TW_RPC_TRACE_LOG", log.c_str());
  Server server;
  server.start();
  RPCHandle* h = connect_client(server.port, "c");
  int32_t out = 0;
  // The log cannot be opened through the link, so each trace message is dropped while the calls
  // themselves go on working.
  EXPECT_EQ(RPCExec(h, "add_one", 1, &out), 0);
  EXPECT_EQ(RPCExec(h, "stop"), 0);
  end_client(h);
  EXPECT_EQ(server.wait(), 0);
  const std::string text = file_text(target);
  EXPECT_EQ(text, "kept\n");
}

TEST_F(RpcCall, ServerEndsWhenTheClientGoes) {
  Server server;
  server.start();
  RPCHandle* h = connect_client(server.port);
  // No stop is called here, so the server's RPCRun ends with a failure when the connection goes,
  // unlike the 0 it returns after a stop.
  end_client(h);
  EXPECT_EQ(server.wait(), 107);  // RPCRun 1, error 7
}

TEST(RpcExports, LibraryExportsExactlyItsList) {
  // The comparison works both ways: an exported name that is not listed fails it, and so does a
  // listed name that is not exported.
  EXPECT_EQ(tw::testing::exported_names(TW_RPC_LIBRARY),
            tw::testing::listed_names(TW_RPC_EXPORTS_DIR));
}

}  // namespace
