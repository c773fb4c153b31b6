/*
 * Checks how check_timeout turns a statement's deadline and cancel flag into a return value and a
 * posted error. The fixture builds statement nodes on one memory handle, and the tests set state,
 * deadline and cancel, call the function, then read back the flag and the error header. Where both
 * conditions hold in an executing statement, the time-out is expected first.
 */
#include "support/tw_statement_poll.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/tw_node.h"
#include "support/tw_node_kinds.h"

namespace {

class CheckTimeout : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = tw_mem_alloc_handle(nullptr);
    env_ = static_cast<engine_environment*>(
        newNode(TW_NODE_SIZE_ENVIRONMENT, ENGINE_TAG_ENVIRONMENT, pool_));
    env_->odbc_version = SQL_OV_ODBC3;
  }
  void TearDown() override { tw_mem_release_handle(pool_); }

  engine_statement* statement(int32_t state, int64_t deadline, int32_t cancel) {
    auto* s = static_cast<engine_statement*>(
        newNode(TW_NODE_SIZE_STATEMENT, ENGINE_TAG_STATEMENT, pool_));
    s->pool = pool_;
    s->env = env_;
    // A fresh header per statement, so the record counts in one case do not include errors of
    // another.
    s->errors = CreateErrorHeader(pool_, env_);
    s->state = state;
    s->deadline = deadline;
    s->async_cancel = cancel;
    return s;
  }

  tw_mem_handle* pool_ = nullptr;
  engine_environment* env_ = nullptr;
};

TEST_F(CheckTimeout, ReportsTimeOutsOfExecutingStatementsThenCancels) {
  const int64_t now = std::time(nullptr);
  // Margins of ten seconds and an hour keep the outcome independent of the clock moving on during
  // the test.
  const int64_t past = now - 10;
  const int64_t future = now + 3600;
  struct Case {
    int32_t state;
    // Seconds on the scale of std::time. 0 means no deadline: though it lies before now, state 2
    // with 0 expects no time-out.
    int64_t deadline;
    int32_t cancel;
    int32_t result;
    const char* sqlstate;  // nullptr: nothing posted
    const char* message;
    const char* subclass_origin;
    int32_t cancel_after;
  } cases[] = {
      {2, past, 0, -1, "HYT00", "[Tarnwick ODBC]Timeout Expired", "ODBC 3.0", 0},
      // A time-out wins and leaves the cancel for later.
      {3, past, 1, -1, "HYT00", "[Tarnwick ODBC]Timeout Expired", "ODBC 3.0", 1},
      {2, future, 0, 0, nullptr, nullptr, nullptr, 0},
      {2, 0, 0, 0, nullptr, nullptr, nullptr, 0},
      // Not executing: the deadline is not looked at.
      {1, past, 0, 0, nullptr, nullptr, nullptr, 0},
      {5, past, 1, -1, "HY008", "[Tarnwick ODBC]Operation canceled", "ISO 9075", 0},
      {2, future, 1, -1, "HY008", "[Tarnwick ODBC]Operation canceled", "ISO 9075", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state) + " deadline " + std::to_string(c.deadline) +
                 " cancel " + std::to_string(c.cancel));
    engine_statement* s = statement(c.state, c.deadline, c.cancel);
    EXPECT_EQ(check_timeout(s), c.result);
    EXPECT_EQ(s->async_cancel, c.cancel_after);
    if (c.sqlstate == nullptr) {
      EXPECT_EQ(s->errors->record_count, 0);
      EXPECT_EQ(s->errors->return_code, 0);
      continue;
    }
    // ASSERT and not EXPECT, because the first record is dereferenced below.
    ASSERT_EQ(s->errors->record_count, 1);
    EXPECT_EQ(s->errors->return_code, SQL_ERROR);
    const ErrorRecord* r = s->errors->first;
    EXPECT_STREQ(r->sqlstate, c.sqlstate);
    EXPECT_STREQ(r->message, c.message);
    EXPECT_STREQ(r->subclass_origin, c.subclass_origin);
    EXPECT_EQ(r->class_origin_flag, 2);
  }
}

// The first call uses up the flag and returns -1. The second finds nothing to report, returns 0
// and leaves the one record in place.
TEST_F(CheckTimeout, ACancelIsReportedOnce) {
  engine_statement* s = statement(2, 0, 1);
  EXPECT_EQ(check_timeout(s), -1);
  EXPECT_EQ(check_timeout(s), 0);
  EXPECT_EQ(s->errors->record_count, 1);
}

}  // namespace
