// The client's call stubs against a real server process whose
// implementations echo what they received: both ends of each call compared,
// and the stubs against the real twvabserver before and after its login gate.
#include <cfloat>
#include <cmath>
#include <limits>

#include "bridge/client/vabc_stubs.h"
#include "bridge/server/tests/server_fixture.h"

namespace tw::bridge::server::testing {
namespace {

using Stubs = OneSession;

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

TEST_F(Stubs, ServerLevelStubsAndTheLoginGateOnTheRealServer) {
  start(TW_VABSERVER_PROGRAM);
  char buffer[100];
  int32_t capacity = sizeof buffer;
  EXPECT_EQ(server_get_info(link_, 1, &capacity, buffer), 0);
  EXPECT_EQ(capacity, 9);
  EXPECT_STREQ(buffer, "1.0.0.32");
  capacity = 5;
  EXPECT_EQ(server_get_info(link_, 1, &capacity, buffer), 1);
  EXPECT_EQ(capacity, 5);
  EXPECT_STREQ(buffer, "1.0.");
  EXPECT_EQ(server_set_attribute(link_, 2, RPC_NTS, "1"), 0);
  uint32_t made = 77;
  EXPECT_EQ(sql_alloc_handle(link_, 3, 1, 0, &made), -1);
  EXPECT_EQ(made, 0u);
  EXPECT_EQ(sql_fetch(link_, 5), -1);
}

TEST_F(Stubs, ALinkThatIsMissingOrNotConnectedFailsWithoutAnExchange) {
  EXPECT_EQ(sql_fetch(nullptr, 1), -1);
  char buffer[8];
  int32_t capacity = sizeof buffer;
  EXPECT_EQ(server_get_info(nullptr, 1, &capacity, buffer), -1);
  EXPECT_EQ(capacity, 8);
  RPCHandle* h = RPCAllocHandle();
  RPCInitialise(h, 1, 0);
  EXPECT_EQ(server_get_info(h, 1, &capacity, buffer), -1);
  EXPECT_EQ(capacity, 8);
  RPCTerminate(h);
  RPCFreeHandle(h);
}

// A server that answers bytes where the client gave no room: the RPC library
// would hand them over in a buffer of its own, which the stub frees, and the
// call fails with nothing written back.
TEST(StubReplies, BytesWhereNoRoomWasGivenFailTheCall) {
  const uint16_t port = free_port();
  const pid_t child = fork();
  if (child == 0) {
    static RPCFunc table[2] = {};
    table[0].name = const_cast<char*>("sql_get_cursor_name");
    table[0].implementation = [](RPCArg* args) {
      void* bytes = std::malloc(10);
      std::memset(bytes, 'x', 10);
      args[1].size = 10;
      args[1].value = reinterpret_cast<intptr_t>(bytes);  // the library frees it
    };
    const int16_t flags[] = {0x440, 0x804, 0x401, 0x801, 0x801};
    for (size_t i = 0; i < std::size(flags); ++i) table[0].args[i].flags = flags[i];
    RPCHandle* h = RPCAllocHandle();
    const std::string p = std::to_string(port);
    if (RPCInitialise(h, 0, -1) == 0 && RPCExport(h, table) == 0 &&
        RPCSetTransportOpts(h, 1, "127.0.0.1", p.c_str(), nullptr, nullptr, nullptr, "30",
                            nullptr) == 0 &&
        RPCConnect(h, 1, 0, "8334-6525-5631223566") == 0) {
      RPCRun(h);
    }
    _exit(0);
  }
  RPCHandle* link = nullptr;
  ASSERT_TRUE(wait_until([&] { return (link = rpc_client(port)) != nullptr; }));
  char buffer[4] = "abc";
  int32_t capacity = 0;
  int16_t length = 5;
  EXPECT_EQ(sql_get_cursor_name(link, 1, &capacity, buffer, 4, &length), -1);
  EXPECT_EQ(capacity, 0);
  EXPECT_STREQ(buffer, "abc");
  capacity = 4;  // no buffer: no room either
  EXPECT_EQ(sql_get_cursor_name(link, 1, &capacity, nullptr, 4, &length), -1);
  EXPECT_EQ(capacity, 4);
  close_client(link);
  int status = 0;
  if (!wait_until([&] { return waitpid(child, &status, WNOHANG) == child; })) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the server did not end";
  }
}

class EchoStubs : public OneSession {
 protected:
  void SetUp() override {
    OneSession::SetUp();
    start(TW_ECHO_SERVER_PROGRAM);
    ASSERT_NE(link_, nullptr);
    ASSERT_EQ(authenticate(link_, "echo", "x"), 0);
  }
};

TEST_F(EchoStubs, ScalarsHandlesAndTextsReachTheImplementation) {
  uint32_t made = 0;
  EXPECT_EQ(sql_alloc_handle(link_, 3, 2, 0xFFFFFF00u, &made), 0);
  EXPECT_EQ(made, 0xFFFFFF00u + 302u);
  EXPECT_EQ(sql_alloc_handle(link_, 3, 2, 5, nullptr), 0);  // the value is dropped
  // A NUL-ended text travels with its NUL; a NULL one as length 0.
  EXPECT_EQ(sql_exec_direct(link_, 0xFEEDBEEFu, RPC_NTS, "SELECT"), 7 * 1000 + 'S');
  EXPECT_EQ(sql_exec_direct(link_, 0xFEEDBEEFu, RPC_NTS, nullptr), 0);
  EXPECT_EQ(sql_exec_direct(link_, 0xFEEDBEEFu, 3, "xyz"), 3 * 1000 + 'x');
  EXPECT_EQ(sql_exec_direct(link_, 0xFEEDBEEFu, 0, "xyz"), 0);
  EXPECT_EQ(sql_exec_direct(link_, 1, 0, nullptr), -2);
}

TEST_F(EchoStubs, OutBytesHonourTheCapacity) {
  struct Case {
    int32_t capacity;
    int16_t result;
    int32_t length;
    std::string text;
  } cases[] = {
      {100, 0, 8, std::string("4660:77\0", 8)},  // more room than needed
      {8, 0, 8, std::string("4660:77\0", 8)},    // exact
      {3, 0, 3, "466"},                          // short
      {0, 100, 0, ""},                           // no room: no buffer at the server
  };
  for (const Case& c : cases) {
    char buffer[101];
    std::memset(buffer, '#', sizeof buffer);
    int32_t capacity = c.capacity;
    int16_t string_length = -9;
    EXPECT_EQ(sql_get_info_string(link_, 0x1234, 77, &capacity, buffer, 55, &string_length),
              c.result) << c.capacity;
    EXPECT_EQ(capacity, c.length) << c.capacity;
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(c.length)), c.text) << c.capacity;
    EXPECT_EQ(buffer[c.length], '#') << c.capacity;  // nothing past what came
    EXPECT_EQ(string_length, 55);
  }
}

TEST_F(EchoStubs, RealsComeBackBitForBit) {
  const double values[] = {0.1 + 0.2, DBL_MAX, std::numeric_limits<double>::denorm_min(), -0.0,
                           0.0, std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), -1e-300, 1.0 / 3.0,
                           std::numeric_limits<double>::quiet_NaN()};
  const int32_t n = static_cast<int32_t>(std::size(values));
  int32_t lengths[16] = {};
  int32_t indicators[16] = {};
  EXPECT_EQ(synch_bound_colin_double(link_, 9, 1, n, values, n * 4, lengths, 0, nullptr), n * 4);
  double back[16];
  std::fill(std::begin(back), std::end(back), 42.0);
  int32_t count = 16;
  int32_t lengths_size = sizeof lengths;
  int32_t indicators_size = sizeof indicators;
  ASSERT_EQ(fetch_bound_col_double(link_, 9, 1, &count, back, &lengths_size, lengths,
                                   &indicators_size, indicators), 0);
  ASSERT_EQ(count, n);
  for (int32_t i = 0; i + 1 < n; ++i) EXPECT_EQ(bits(back[i]), bits(values[i])) << i;
  EXPECT_TRUE(std::isnan(back[n - 1]));
  EXPECT_EQ(back[n], 42.0);
  EXPECT_EQ(lengths_size, n * 4);
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(lengths[i], i);
  EXPECT_EQ(indicators_size, 0);
  // Room for two values: two come back; no room: none.
  count = 2;
  lengths_size = sizeof lengths;
  ASSERT_EQ(fetch_bound_col_double(link_, 9, 1, &count, back, &lengths_size, lengths,
                                   &indicators_size, indicators), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(bits(back[1]), bits(DBL_MAX));
  count = 0;
  ASSERT_EQ(fetch_bound_col_double(link_, 9, 1, &count, back, &lengths_size, lengths,
                                   &indicators_size, indicators), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(EchoStubs, FixedSizePartsTravelWholeAndAreCheckedAtTheServer) {
  const int16_t month_day[2] = {12, 31};
  EXPECT_EQ(put_data_date(link_, 1, 1999, month_day, 6), 6);
  int16_t year = 0;
  int16_t back[3] = {0, 0, 77};
  int32_t indicator = 0;
  EXPECT_EQ(get_data_date(link_, 1, 1, 91, &year, back, &indicator), 0);
  EXPECT_EQ(year, 1999);
  EXPECT_EQ(back[0], 12);
  EXPECT_EQ(back[1], 31);
  EXPECT_EQ(back[2], 77);  // nothing past the part
  EXPECT_EQ(indicator, 91);
  // A client sending a part of another size, or less room, is refused
  // before the implementation runs.
  int16_t other[4] = {1, 2, 3, 4};
  for (int32_t size : {2, 6, 0}) {
    RPCArg part{};
    part.size = size;
    part.value = reinterpret_cast<intptr_t>(size > 0 ? other : nullptr);
    int16_t result = 7;
    ASSERT_EQ(RPCExec(link_, "put_data_date", 1u, 2000, &part, 5, &result), 0);
    EXPECT_EQ(result, -1) << size;
  }
  int16_t small[1] = {0};
  RPCArg room{};
  room.size = 2;
  room.value = reinterpret_cast<intptr_t>(small);
  int16_t result = 7;
  ASSERT_EQ(RPCExec(link_, "get_data_date", 1u, 1, 91, &year, &room, &indicator, &result), 0);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(get_data_date(link_, 1, 1, 91, &year, back, &indicator), 0);
  EXPECT_EQ(year, 1999);  // the refused calls changed nothing
}

TEST_F(EchoStubs, ANotYetImplementationAnswersMinusOneAfterTheLogin) {
  EXPECT_EQ(sql_fetch(link_, 1), -1);
  EXPECT_EQ(authenticate(link_, "echo", "x"), -1);  // one per session
}

}  // namespace
}  // namespace tw::bridge::server::testing
