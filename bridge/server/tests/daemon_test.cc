// twvabserver as a real process: the command line, the daemon on a free port
// of 127.0.0.1 with its refusals, sessions, statistics block, settings
// re-read, signals and audit trail, and the "inetd" and "tcpip_listen"
// methods.
#include <netdb.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/server/tests/server_fixture.h"

namespace {

using namespace tw::bridge::server::testing;

// Runs the server binary to its own end in a fresh temporary directory. It suits only command
// lines that finish without a signal, because run waits for the exit.
class Program : public tw::testing::TempDirTest {
 protected:
  // The Server is local to the call, so its output is copied into out_ and err_ before it goes
  // away. Each call overwrites what the previous one left there.
  Exit run(std::vector<std::string> args) {
    Server s(dir_.path(), std::move(args));
    Exit e = s.wait();
    out_ = s.out();
    err_ = s.err();
    return e;
  }
  std::string out_, err_;
};

TEST_F(Program, CommandLineStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{}, 1, "Invalid command line - missing method\ntwvabserver version\n"},
      {{"bogus"}, 6, "twvabserver version\n"},
      {{"httpd"}, 255, "This platform does not support the \"httpd\" method\n"},
      {{"tcpip_inherit_socket", "3"}, 255, "This platform does not support the \"tcpip_inherit_socket\" method\n"},
      {{"standalone", "x1"}, 254, "Invalid port \"x1\"\n"},
  };
  for (const Case& c : cases) {
    // The check below wants the message at position 0, so no text of the previous case may still
    // stand in the file.
    std::filesystem::remove(dir_.file("stderr.txt"));
    const Exit e = run(c.args);
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, c.status) << (c.args.empty() ? "" : c.args[0]);
    // Position 0 makes this a prefix check: text may follow the expected lines, but none may come
    // before them.
    EXPECT_EQ(err_.find(c.err), 0u) << err_;
  }
  EXPECT_EQ(run({"version"}).status, 0);
  // Only the part up to the build stamp is compared, since what follows differs from build to
  // build.
  EXPECT_EQ(out_.find("Version 01.00.0032, $Built: "), 0u) << out_;
}

// A value that merely starts with digits is refused whole: "12abc" is not taken as port 12. The
// message must be the only thing on standard error.
TEST_F(Program, ABadSettingEndsTheStart) {
  write_file(dir_.file("twvabserver.ini"), "{Settings}\nPort=12abc\n");
  const Exit e = run({"standalone"});
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(err_, "invalid ini setting Port = 12abc\n");
}

TEST_F(Program, ASymlinkedKeyFileIsASecurityRisk) {
  // The target exists, so the refusal is for the link itself and not for a file that cannot be
  // opened.
  write_file(dir_.file("target"), "");
  ASSERT_EQ(symlink(dir_.file("target").c_str(), dir_.file(".twvabserver_shm").c_str()), 0);
  const Exit e = run({"standalone", std::to_string(free_port())});
  EXPECT_EQ(e.status, 245);
  EXPECT_EQ(err_, dir_.file(".twvabserver_shm") + " is a symbolic link - this is a security risk\nAborting startup\n");
}

// Follows two clients from connection to exit and compares four records of them: the statistics
// block, the process list, the audit trail and the server's own output.
TEST_F(DaemonTest, AcceptedClientsAreServedAndCounted) {
  start("Flags=0x44\n");
  struct stat st {};
  ASSERT_EQ(stat(dir_.file(".twvabserver_shm").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode carries beside the permissions. The key file
  // and the shared memory segment must both be open to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  shmid_ds info{};
  ASSERT_EQ(shmctl(shm_id_, IPC_STAT, &info), 0);
  EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
  // The test reads the segment through this struct, so a size that differs would mean that the two
  // sides disagree about the layout.
  EXPECT_EQ(info.shm_segsz, sizeof(ipcshm_stats));

  std::string error;
  RPCHandle* a = rpc_client(port_, &error);
  ASSERT_NE(a, nullptr) << error;
  RPCHandle* b = rpc_client(port_, &error);
  ASSERT_NE(b, nullptr) << error;
  EXPECT_EQ(RPCFuncExists(a, "authenticate"), 1);  // the bridge's procedure table
  ipcshm_stats s = block();
  EXPECT_EQ(s.total_connections, 2u);
  EXPECT_EQ(s.processes_started, 2u);
  EXPECT_EQ(s.active_sessions, 2u);
  EXPECT_EQ(s.peak_sessions, 2u);
  EXPECT_EQ(s.port, port_);
  EXPECT_EQ(s.host_count, 1u);
  EXPECT_STREQ(s.hosts[0].address, "127.0.0.1");
  // With these flags the name stays "unknown"; ReverseLookupRecordsTheClientsName starts with 0x64
  // and expects a name here.
  EXPECT_STREQ(s.hosts[0].name, "unknown");
  EXPECT_EQ(s.hosts[0].connections, 2u);
  EXPECT_NE(s.start_time, 0);
  // Each client has a process of its own.
  int zombies = 0;
  EXPECT_EQ(children_of(server_->first_pid(), &zombies).size(), 2u);
  close_client(a);
  close_client(b);
  // A session leaves the active count some time after its client closes, so the block is read
  // again only once the children have been collected.
  ASSERT_TRUE(all_reaped());
  s = block();
  EXPECT_EQ(s.active_sessions, 0u);
  EXPECT_NE(s.last_disconnection, 0);

  const Exit e = server_->stop();
  EXPECT_TRUE(e.exited);
  // Being stopped by a signal is an ordinary exit with status 5. The audit file and the output are
  // read after it, when the daemon can add no more to them.
  EXPECT_EQ(e.status, 5);
  const std::string audit = read_file(dir_.file("twvab_access.log"));
  EXPECT_EQ(count_of(audit, " GMT CONNECT 127.0.0.1(unknown)\n"), 2u) << audit;
  EXPECT_EQ(count_of(audit, " GMT DISCONNECT 127.0.0.1(unknown)\n"), 2u) << audit;
  // The comparison is exact, so it also shows that no statistics are printed at the end here,
  // unlike in SigintStopsAndSighupChangesNothing.
  EXPECT_EQ(server_->out(), "Connection from 127.0.0.1 (unknown)\nConnection from 127.0.0.1 (unknown)\n");
  EXPECT_NE(log().find("SIGTERM received in"), std::string::npos);
  EXPECT_NE(log().find("Terminating due to received SIGINT/SIGTERM signal\n"), std::string::npos);
}

TEST_F(DaemonTest, ListsAndLimitsRefuseWithThePreamble) {
  struct Case {
    const char* lines;
    const char* text;
    const char* audit;
  } cases[] = {
      {"DenyList=10.1 127.0\n", "Client denied access due to access control rule.", "REFUSED_BY_RULE"},
      {"AllowList=10. 127.0.0.10\n", "Client denied access due to access control rule.", "REFUSED_BY_RULE"},
      {"AllowList=127.0.0.1\nDenyList=127.\n", "Client denied access due to access control rule.", "REFUSED_BY_RULE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    start(std::string("Flags=0x44\n") + c.lines);
    EXPECT_EQ(refused_text(), refusal(c.text));
    const ipcshm_stats s = block();
    // A refused client still counts as a connection and gets a host entry, but no process is
    // started for it.
    EXPECT_EQ(s.total_connections, 1u);
    EXPECT_EQ(s.processes_started, 0u);
    EXPECT_EQ(s.active_sessions, 0u);  // counted in and out
    EXPECT_EQ(s.host_count, 1u);
    EXPECT_EQ(server_->stop().status, 5);
    EXPECT_NE(read_file(dir_.file("twvab_access.log")).find(std::string(" GMT ") + c.audit + " 127.0.0.1(unknown)\n"),
              std::string::npos);
    EXPECT_NE(server_->err().find("Client (127.0.0.1) denied access - due to access control rule\n"),
              std::string::npos);
    // The daemon starts again in the same directory for the next case, whose audit check would
    // otherwise be met by this case's line.
    std::filesystem::remove(dir_.file("twvab_access.log"));
  }
}

// A refused client that never closes holds the daemon up for at most the
// one-second drain: the next client is still answered.
TEST_F(DaemonTest, ARefusedClientThatStaysCannotHoldTheDaemon) {
  start("Flags=4\nDenyList=127.0.0.1\n");
  const int stays = connect_to(port_);
  ASSERT_GE(stays, 0);
  const std::string junk(512, 'j');
  // The bytes are sent to a server that is refusing the connection. MSG_NOSIGNAL turns a
  // connection already closed at the other end into an error return instead of a SIGPIPE that
  // would kill the test program.
  ASSERT_EQ(send(stays, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
  EXPECT_EQ(refused_text(), refusal("Client denied access due to access control rule."));
  // Closed only after the second client has its answer; closing earlier would free the daemon and
  // prove nothing.
  close(stays);
  EXPECT_EQ(block().total_connections, 2u);
  EXPECT_EQ(server_->stop().status, 5);
}

TEST_F(DaemonTest, MaxThreadCountRefusesWhileTheSessionRuns) {
  start("Flags=0x44\nMaxThreadCount=1\n");
  RPCHandle* a = rpc_client(port_);
  ASSERT_NE(a, nullptr);
  // The line feed at the end belongs to the text sent to the client.
  EXPECT_EQ(refused_text(), refusal("Unable to create new thread entry - MaxThreadCount 1 reached\n"));
  EXPECT_NE(server_->err().find("Client refused access - MaxThreadCount 1 reached\n"), std::string::npos);
  close_client(a);
  // The place is free only when the ended session has been collected. Without this wait the next
  // client could still meet the limit of 1.
  ASSERT_TRUE(all_reaped());
  // With the session gone the next client is served.
  RPCHandle* b = rpc_client(port_);
  EXPECT_NE(b, nullptr);
  close_client(b);
  ASSERT_TRUE(all_reaped());
  const ipcshm_stats s = block();
  // Three connections are the first client, the refused one and the last one; only the two that
  // were served got a process.
  EXPECT_EQ(s.total_connections, 3u);
  EXPECT_EQ(s.processes_started, 2u);
  EXPECT_EQ(server_->stop().status, 5);
  EXPECT_NE(read_file(dir_.file("twvab_access.log")).find(" GMT REFUSED_MAXCONCURRENT 127.0.0.1(unknown)\n"),
            std::string::npos);
}

TEST_F(DaemonTest, MaxClientConnectRefusesTheThirdFromOneAddress) {
  start("Flags=0x44\nMaxClientConnect=2\n");
  RPCHandle* a = rpc_client(port_);
  RPCHandle* b = rpc_client(port_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both earlier sessions are still open at this point, so the limit of 2 is reached and the third
  // connection from the address is turned away.
  EXPECT_EQ(refused_text(), refusal("Client has too many connections127.0.0.1 already has 2 active connections"));
  close_client(a);
  close_client(b);
  ASSERT_TRUE(all_reaped());
  EXPECT_EQ(block().total_connections, 3u);
  EXPECT_EQ(server_->stop().status, 5);
  EXPECT_NE(read_file(dir_.file("twvab_access.log")).find(" GMT REFUSED_MAXCLIENTCONNECT 127.0.0.1(unknown)\n"),
            std::string::npos);
}

TEST_F(DaemonTest, ChangedSettingsAreReadAgainWhenTheFlagIsSet) {
  start("Flags=4\n");
  RPCHandle* a = rpc_client(port_);
  ASSERT_NE(a, nullptr);
  close_client(a);
  // Rewrites the file under the running daemon. The new deny rule covers the test's own address,
  // so whether a client is served tells which settings are in force.
  settings("Flags=4\nDenyList=127.0.0.1\n");
  // Without the flag the daemon keeps what it read.
  RPCHandle* b = rpc_client(port_);
  EXPECT_NE(b, nullptr);
  close_client(b);
  ASSERT_TRUE(all_reaped());
  // Raised twice on purpose: the count below expects a single re-read for both.
  ASSERT_TRUE(raise_configuration_changed(shm_id_));
  ASSERT_TRUE(raise_configuration_changed(shm_id_));
  ASSERT_TRUE(wait_until([&] { return log().find("Configuration changed - rereading\n") != std::string::npos; }));
  // Looked at as soon as the log line is there, so the daemon must have cleared the flag by then.
  EXPECT_EQ(block().configuration_changed, 0);
  EXPECT_EQ(refused_text(), refusal("Client denied access due to access control rule."));
  EXPECT_EQ(count_of(log(), "Configuration changed - rereading\n"), 1u);
  EXPECT_EQ(server_->stop().status, 5);
}

TEST_F(DaemonTest, SigintStopsAndSighupChangesNothing) {
  start("Flags=6\nHTTPPort=" + std::to_string(free_port()) + "\n");
  kill(server_->pid(), SIGHUP);
  // Waits until the signal has been handled, so that the client below really meets a daemon that
  // has been through SIGHUP.
  ASSERT_TRUE(wait_until([&] { return log().find("SIGHUP received in") != std::string::npos; }));
  RPCHandle* a = rpc_client(port_);
  EXPECT_NE(a, nullptr);
  close_client(a);
  ASSERT_TRUE(all_reaped());
  // The signal is sent directly, to test SIGINT itself; the log in the first daemon test shows
  // that stop goes by way of SIGTERM.
  kill(server_->pid(), SIGINT);
  const Exit e = server_->wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 5);
  // The administration process ran, so the statistics are printed.
  const std::string out = server_->out();
  // With 0 as the start position rfind can match only at the beginning, which makes this a prefix
  // check. The up time that follows varies.
  EXPECT_EQ(out.rfind("Starting HTTP Server\nConnection from 127.0.0.1 (unknown)\nServer up time ", 0), 0u) << out;
  EXPECT_NE(out.find("Total Connections: \t\t\t1\r\n"), std::string::npos) << out;
}

TEST_F(DaemonTest, TwoHundredDroppedConnectionsLeaveNothingBehind) {
  start("Flags=4\n");
  // The baseline is taken from the running daemon before any client connects, so that a descriptor
  // left open by any of the 200 shows as a difference.
  const int before = open_descriptors(server_->pid());
  ASSERT_GT(before, 0);
  // All sockets are held until the last one is connected and are then dropped without a byte sent,
  // so sessions must end on a closed connection alone.
  std::vector<int> sockets;
  for (int i = 0; i < 200; ++i) {
    const int s = connect_to(port_);
    ASSERT_GE(s, 0) << i;
    sockets.push_back(s);
  }
  for (int s : sockets) close(s);
  // A connect succeeds once the kernel has queued it, before the daemon accepts it, so the counter
  // can lag far behind the loop above.
  ASSERT_TRUE(wait_until([&] {
    const auto b = read_block(shm_id_);
    return b && b->total_connections == 200;
  }, 120000));
  ASSERT_TRUE(all_reaped());
  // Starts at -1 so that the check for 0 passes only if the helper has really stored a count.
  int zombies = -1;
  EXPECT_TRUE(children_of(server_->pid(), &zombies).empty());
  EXPECT_EQ(zombies, 0);
  EXPECT_EQ(open_descriptors(server_->pid()), before);
  const ipcshm_stats s = block();
  EXPECT_EQ(s.total_connections, 200u);
  EXPECT_EQ(s.processes_started, 200u);
  EXPECT_EQ(s.active_sessions, 0u);
  // How many sessions overlap depends on timing, so only the bounds are certain: at least one, and
  // no more than there were clients.
  EXPECT_GE(s.peak_sessions, 1u);
  EXPECT_LE(s.peak_sessions, 200u);
  EXPECT_EQ(s.host_count, 1u);
  // Connections from one address add up in one host entry instead of taking 200.
  EXPECT_EQ(s.hosts[0].connections, 200u);
  EXPECT_EQ(server_->stop().status, 5);
}

TEST_F(DaemonTest, ReverseLookupRecordsTheClientsName) {
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char name[NI_MAXHOST] = "";
  // NI_NAMEREQD makes the lookup fail when the address has no name, instead of returning the
  // address as text. The test then expects "unknown", so it works on machines with and without a
  // name for loopback.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&loopback), sizeof loopback, name, sizeof name, nullptr, 0,
                  NI_NAMEREQD) != 0) {
    std::snprintf(name, sizeof name, "unknown");
  }
  start("Flags=0x64\n");
  RPCHandle* a = rpc_client(port_);
  ASSERT_NE(a, nullptr);
  close_client(a);
  ASSERT_TRUE(all_reaped());
  // The two records cut the name at different lengths: a name of 60 characters would show 51 in
  // the block and 31 in the audit trail, while "localhost" with its 9 is whole in both.
  const std::string expected = std::string(name).substr(0, 51);
  EXPECT_EQ(block().hosts[0].name, expected);
  EXPECT_EQ(server_->stop().status, 5);
  EXPECT_NE(read_file(dir_.file("twvab_access.log")).find(" GMT DISCONNECT 127.0.0.1(" + expected.substr(0, 31) + ")\n"),
            std::string::npos);
}

// Loopback holds 127.0.0.0/8: a daemon bound to 127.0.0.1 alone is not
// reached at 127.0.0.2, one bound to every address is.
TEST_F(DaemonTest, ListensOnLoopbackUnlessASettingOpensItUp) {
  start("Flags=4\n");
  EXPECT_FALSE(reachable_at("127.0.0.2", port_));
  EXPECT_EQ(server_->stop().status, 5);
  start("Flags=4\nListenAddress=0.0.0.0\n");
  EXPECT_TRUE(reachable_at("127.0.0.2", port_));
  EXPECT_EQ(server_->stop().status, 5);
  // A host name is not accepted in place of a numeric address: the start ends with status 3 at the
  // bind. The Server is built directly, because this process is expected to end by itself.
  settings("ListenAddress=localhost\n");
  Server bad(dir_.path(), {"standalone", std::to_string(free_port())});
  EXPECT_EQ(bad.wait().status, 3);
  EXPECT_NE(bad.err().find("Failed to bind to port - ("), std::string::npos) << bad.err();
}

TEST_F(DaemonTest, SigsegvWritesAPrivateCrashReport) {
  start("Flags=0x104\n");
  kill(server_->pid(), SIGSEGV);
  const Exit e = server_->wait();
  // The process dies by a signal here, and status then holds the signal's number. It is SIGQUIT
  // although SIGSEGV was sent.
  EXPECT_FALSE(e.exited);
  EXPECT_EQ(e.status, SIGQUIT);
  const std::string report = read_file(dir_.file("twvab.exception"));
  EXPECT_EQ(report.find("Tarnwick Vablink\nVersion: 01.00.0032\nComponent: VAB Server\nBuild Date: $Built: "), 0u)
      << report;
  EXPECT_NE(report.find("\nCurrent VAB Flags: 0X104\n"), std::string::npos);
  EXPECT_NE(report.find("\nPID=" + std::to_string(server_->first_pid()) + ", UID=" + std::to_string(getuid()) + "\n"),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(dir_.file("twvab.exception").c_str(), &st), 0);
  // The report, like the key file, may be read and written by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(server_->out(), "Segmentation fault - attempting to dump core\n\n");
}

TEST_F(DaemonTest, ALinkAtTheCrashReportMeansNoReport) {
  write_file(dir_.file("target"), "");
  ASSERT_EQ(symlink(dir_.file("target").c_str(), dir_.file("twvab.exception").c_str()), 0);
  start("Flags=4\n");
  kill(server_->pid(), SIGSEGV);
  EXPECT_EQ(server_->wait().status, SIGQUIT);
  // The target was created empty and must stay so, which shows that nothing was written through
  // the link. The process still ends in the same way as with a report.
  EXPECT_EQ(read_file(dir_.file("target")), "");
}

class Session : public tw::testing::TempDirTest {
 protected:
  // These tests start the Server themselves, so the settings file has to be in place before each
  // of them runs.
  void SetUp() override { write_file(dir_.file("twvabserver.ini"), "{Settings}\nTimeout=60\n"); }
};

TEST_F(Session, InetdServesOneSessionOnStandardInput) {
  int pair[2];
  // One end plays the socket that inetd would hand over. SOCK_CLOEXEC keeps the client's end from
  // being inherited: a server holding a copy of it would never see the connection close.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Server server(dir_.path(), {"inetd"}, pair[1]);
  // The server has its own copy by now. Were this one left open, the client would not see the end
  // of the connection when the server exits.
  close(pair[1]);
  RPCHandle* h = RPCAllocHandle();
  ASSERT_EQ(RPCInitialise(h, 1, pair[0]), 0);
  ASSERT_EQ(RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "20", nullptr), 0);
  ASSERT_EQ(RPCConnect(h, 1, 0, "8334-6525-5631223566"), 0);
  EXPECT_EQ(RPCFuncExists(h, "authenticate"), 1);
  RPCDisconnect(h);
  RPCTerminate(h);
  RPCFreeHandle(h);
  close(pair[0]);
  const Exit e = server.wait();
  EXPECT_TRUE(e.exited);
  // A session that runs its course ends with 0, in contrast to the 5 of a daemon stopped by a
  // signal.
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(server.err(), "");
}

TEST_F(Session, ASessionWithoutLoginEndsAtTheLimit) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // The child inherits the environment, so the variable is set just around its start and removed
  // at once, to keep the short limit out of later tests.
  setenv("TWVABSERVER_LOGIN_LIMIT", "2", 1);
  Server server(dir_.path(), {"inetd"}, pair[1]);
  unsetenv("TWVABSERVER_LOGIN_LIMIT");
  close(pair[1]);
  RPCHandle* h = RPCAllocHandle();
  RPCInitialise(h, 1, pair[0]);
  RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "20", nullptr);
  ASSERT_EQ(RPCConnect(h, 1, 0, "8334-6525-5631223566"), 0);
  // The client stays connected and idle: the server ends the session itself.
  const Exit e = server.wait(15000);
  EXPECT_TRUE(e.exited);
  // Reaching the login limit counts as a normal end, not as a failure.
  EXPECT_EQ(e.status, 0);
  // The server is gone by now, so these calls only release the client's side and their results are
  // not checked.
  RPCDisconnect(h);
  RPCTerminate(h);
  RPCFreeHandle(h);
  close(pair[0]);
}

TEST_F(Session, TcpipListenServesOneClientOnLoopback) {
  const uint16_t port = free_port();
  Server server(dir_.path(), {"tcpip_listen", std::to_string(port)});
  RPCHandle* h = nullptr;
  // The server needs time to begin listening, so connecting is tried until it works. The first
  // success is kept as the session, because the server takes one client and then exits.
  ASSERT_TRUE(wait_until([&] { return (h = rpc_client(port)) != nullptr; }));
  close_client(h);
  const Exit e = server.wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
}

}  // namespace
