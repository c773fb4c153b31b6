// The connections' entry locks in process: calls on one connection follow
// one another across threads while calls on two connections run at once, a
// statement counts as running exactly while a
// call on it holds the lock (nested calls included), a cancel reaches only a
// running statement, and a connection made at a forgotten one's address gets
// a lock of its own, also in a thread that remembers the old one.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sqlengine/odbc/entry_lock.h"

namespace tw::testing {
namespace {

using tw::odbc::cancel_running;
using tw::odbc::entry_lock;
using tw::odbc::forget_connection;

struct handles {
  engine_connection dbc{};
  engine_statement first{};
  engine_statement second{};
  handles() {
    dbc.tag = ENGINE_TAG_CONNECTION;
    for (engine_statement* s : {&first, &second}) {
      s->tag = ENGINE_TAG_STATEMENT;
      s->dbc = &dbc;
    }
  }
  ~handles() { forget_connection(&dbc); }
};

TEST(EntryLockTest, AStatementRunsWhileACallOnItHoldsTheLockNestedCallsIncluded) {
  handles h;
  EXPECT_FALSE(cancel_running(&h.first));
  {
    const entry_lock outer(SQL_HANDLE_STMT, &h.first);
    ASSERT_TRUE(outer.owns());
    {
      const entry_lock inner(SQL_HANDLE_STMT, &h.first);
      const entry_lock other(SQL_HANDLE_STMT, &h.second);
      EXPECT_TRUE(inner.owns());
      EXPECT_TRUE(other.owns());
    }
    // The inner calls ended; the outer one still runs, the other does not.
    EXPECT_TRUE(cancel_running(&h.first));
    EXPECT_EQ(h.first.async_cancel, 1);
    EXPECT_FALSE(cancel_running(&h.second));
    EXPECT_EQ(h.second.async_cancel, 0);
  }
  EXPECT_FALSE(cancel_running(&h.first));
  // The next call starts without the cancel meant for the one before.
  const entry_lock next(SQL_HANDLE_STMT, &h.first);
  EXPECT_EQ(h.first.async_cancel, 0);
}

// Calls entering one another deeper than the few marks a connection keeps
// at hand: each statement runs exactly while one of its calls does.
TEST(EntryLockTest, CallsNestedDeeplyRunUntilTheirEnd) {
  handles h;
  std::vector<std::unique_ptr<entry_lock>> calls;
  for (int depth = 0; depth < 12; ++depth) {
    calls.push_back(std::make_unique<entry_lock>(SQL_HANDLE_STMT, depth % 5 == 4 ? &h.second : &h.first));
  }
  // The second statement's calls came at depths 4 and 9.
  EXPECT_TRUE(cancel_running(&h.second));
  EXPECT_EQ(h.second.async_cancel, 1);
  while (calls.size() > 4) calls.pop_back();
  EXPECT_FALSE(cancel_running(&h.second));
  EXPECT_TRUE(cancel_running(&h.first));
  // A nested call on a running statement keeps the flag raised for it.
  { const entry_lock inner(SQL_HANDLE_STMT, &h.first); }
  EXPECT_EQ(h.first.async_cancel, 1);
  calls.clear();
  EXPECT_FALSE(cancel_running(&h.first));
  const entry_lock next(SQL_HANDLE_STMT, &h.second);
  EXPECT_EQ(h.second.async_cancel, 0);
}

TEST(EntryLockTest, CallsOnOneConnectionFollowOneAnotherAcrossThreads) {
  handles h;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  auto calls = [&](engine_statement* s) {
    for (int i = 0; i < 2000; ++i) {
      const entry_lock entry(SQL_HANDLE_STMT, s);
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      inside.fetch_sub(1);
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(calls, &h.first);
  threads.emplace_back(calls, &h.second);
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      const entry_lock entry(SQL_HANDLE_DBC, &h.dbc);
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      inside.fetch_sub(1);
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
}

// A call on a statement that runs in another thread until the object goes.
class call_in_another_thread {
 public:
  explicit call_in_another_thread(engine_statement* statement)
      : thread_([this, statement] {
          const entry_lock entry(SQL_HANDLE_STMT, statement);
          held_ = true;
          while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }) {
    while (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~call_in_another_thread() { end(); }
  void end() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

TEST(EntryLockTest, TryOnlyTakesTheLockOnlyWhenNoOtherThreadHoldsIt) {
  handles h;
  call_in_another_thread call(&h.first);
  {
    const entry_lock attempt(SQL_HANDLE_STMT, &h.second, true);
    EXPECT_FALSE(attempt.owns());
  }
  // The statement of the call in the other thread runs; the refused attempt
  // marked nothing.
  EXPECT_TRUE(cancel_running(&h.first));
  EXPECT_FALSE(cancel_running(&h.second));
  call.end();
  const entry_lock free_now(SQL_HANDLE_STMT, &h.second, true);
  EXPECT_TRUE(free_now.owns());
}

TEST(EntryLockTest, CallsOnTwoConnectionsRunAtOnceEachWithItsOwnRunningMarks) {
  handles one;
  handles two;
  call_in_another_thread call(&one.first);
  // The other thread's call on the first connection holds no lock of the
  // second one.
  const entry_lock entry(SQL_HANDLE_STMT, &two.first, true);
  ASSERT_TRUE(entry.owns());
  EXPECT_TRUE(cancel_running(&one.first));
  EXPECT_EQ(one.first.async_cancel, 1);
  EXPECT_FALSE(cancel_running(&one.second));
  EXPECT_TRUE(cancel_running(&two.first));
  EXPECT_FALSE(cancel_running(&two.second));
  EXPECT_EQ(two.second.async_cancel, 0);
}

// Cancels from one thread while calls come and go in three others, two on
// one connection and one on a second: every call ends, the first
// connection's calls never overlap, a statement no cancel names keeps its
// flag down, and once the calls are over no statement runs and the next call
// starts without the cancels raised before.
TEST(EntryLockTest, CancelsMeetCallsOfTwoThreadsOnOneConnectionAndCallsOnAnother) {
  handles one;
  handles two;
  std::atomic<bool> calling{true};
  int inside = 0;  // touched only under the first connection's lock
  int overlaps = 0;
  auto calls = [&](engine_statement* s) {
    for (int i = 0; i < 3000; ++i) {
      const entry_lock entry(SQL_HANDLE_STMT, s);
      if (++inside != 1) ++overlaps;
      --inside;
    }
  };
  std::thread canceller([&] {
    while (calling) {
      cancel_running(&one.first);
      cancel_running(&two.first);
    }
  });
  std::thread first(calls, &one.first);
  std::thread second(calls, &one.second);
  std::thread other([&] {
    for (int i = 0; i < 3000; ++i) {
      const entry_lock entry(SQL_HANDLE_STMT, &two.first);
    }
  });
  first.join();
  second.join();
  other.join();
  calling = false;
  canceller.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_FALSE(cancel_running(&one.first));
  EXPECT_FALSE(cancel_running(&two.first));
  EXPECT_EQ(one.second.async_cancel, 0);  // never cancelled
  const entry_lock next(SQL_HANDLE_STMT, &one.first);
  EXPECT_EQ(one.first.async_cancel, 0);
  EXPECT_TRUE(cancel_running(&one.first));
}

TEST(EntryLockTest, AConnectionAtAForgottenOnesAddressGetsALockOfItsOwn) {
  handles h;
  {
    // This thread remembers the connection's lock from its last call.
    const entry_lock entry(SQL_HANDLE_STMT, &h.first);
  }
  forget_connection(&h.dbc);
  // The same address, a new connection: a call on it in another thread
  // holds the new lock, which this thread must wait for, not pass by
  // through the lock it remembers.
  call_in_another_thread call(&h.second);
  const entry_lock attempt(SQL_HANDLE_STMT, &h.first, true);
  EXPECT_FALSE(attempt.owns());
  EXPECT_TRUE(cancel_running(&h.second));
}

TEST(EntryLockTest, HandlesThatAreNoConnectionsLockNothing) {
  engine_statement stray{};
  stray.tag = ENGINE_TAG_CONNECTION;  // not a statement's tag
  const entry_lock wrong_type(SQL_HANDLE_STMT, &stray);
  EXPECT_FALSE(wrong_type.owns());
  const entry_lock environment(SQL_HANDLE_ENV, nullptr);
  EXPECT_FALSE(environment.owns());
  engine_statement loose{};
  loose.tag = ENGINE_TAG_STATEMENT;  // a statement without a connection
  const entry_lock no_connection(SQL_HANDLE_STMT, &loose);
  EXPECT_FALSE(no_connection.owns());
  EXPECT_FALSE(cancel_running(&loose));
}

}  // namespace
}  // namespace tw::testing
