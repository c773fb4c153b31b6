// The executor's entry on a statement made by hand: the start time and the
// deadline of the query time-out, the silent refusal of plans that are not
// statements, and the new description of parameters bound since the last
// execution, asked of the ODBC layer through the function table.
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "sqlengine/executor/exec_entry.h"
#include "support/tw_diag.h"
#include "support/tw_memory.h"
#include "support/tw_node.h"
#include "tw/engine_functions.h"
#include "tw/plan_records.h"

namespace {

std::vector<Node*> g_described;
int32_t g_describe_result = 0;

int32_t record_populate_ipd(engine_statement*, Node* plan) {
  // The plan is recorded before the result is returned, so failed descriptions are counted too.
  g_described.push_back(plan);
  return g_describe_result;
}

class ExecEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_described.clear();
    g_describe_result = 0;
    root_ = tw_mem_alloc_handle(nullptr);
    functions_.populate_ipd = record_populate_ipd;
    dbc_.tag = ENGINE_TAG_CONNECTION;
    dbc_.pool = root_;
    dbc_.functions = &functions_;
    stmt_.tag = ENGINE_TAG_STATEMENT;
    stmt_.pool = tw_mem_alloc_handle(root_);
    stmt_.dbc = &dbc_;
    stmt_.errors = CreateErrorHeader(stmt_.pool, nullptr);
  }
  void TearDown() override {
    // The header was allocated in the statement's pool, so it is freed before the root pool goes.
    FreeErrorHeader(stmt_.errors);
    tw_mem_release_handle(root_);
  }

  Node* plan(int32_t kind) { return static_cast<Node*>(newNode(tw_plan_size(kind), kind, root_)); }
  int32_t records() const { return stmt_.errors->record_count; }

  tw_mem_handle* root_ = nullptr;
  engine_function_table functions_{};
  engine_connection dbc_{};
  engine_statement stmt_{};
};

TEST_F(ExecEntryTest, EachExecutionSetsItsOwnDeadline) {
  stmt_.exec = plan(TW_PLAN_TABLE);
  stmt_.query_timeout = 5;
  // Reading the clock before and after the call brackets exec_start, so a second ticking over in
  // between does no harm.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  EXPECT_EQ(initialise_exec(&stmt_), -1);
  EXPECT_GE(stmt_.exec_start, before);
  EXPECT_LE(stmt_.exec_start, static_cast<int64_t>(std::time(nullptr)));
  EXPECT_EQ(stmt_.deadline, stmt_.exec_start + 5);
  // A later execution without a time-out has no deadline left over.
  stmt_.query_timeout = 0;
  EXPECT_EQ(initialise_exec(&stmt_), -1);
  EXPECT_EQ(stmt_.deadline, 0);
}

TEST_F(ExecEntryTest, PlansThatAreNoStatementFailWithoutADiagnostic) {
  for (int32_t kind : {TW_PLAN_TABLE, TW_PLAN_SELECT_ITEM, TW_PLAN_STATEMENT_LIST, TW_PLAN_SET_FUNCTION,
                       TW_PLAN_COLUMN_DEFINITION, TW_PLAN_INDEX_COLUMN, TW_PLAN_VALUE, TW_PLAN_JOIN,
                       TW_PLAN_PRIVILEGE, TW_PLAN_OUTER_REF}) {
    SCOPED_TRACE(kind);
    stmt_.exec = plan(kind);
    EXPECT_EQ(initialise_exec(&stmt_), -1);
    // The return value is the only sign of the refusal; callers find no diagnostic to report.
    EXPECT_EQ(records(), 0);
  }
  stmt_.exec = nullptr;
  EXPECT_EQ(initialise_exec(&stmt_), -1);
  EXPECT_EQ(initialise_exec(nullptr), -1);
}

TEST_F(ExecEntryTest, ParametersBoundSinceTheLastExecutionAreDescribedAgain) {
  Node* p = plan(TW_PLAN_TABLE);
  stmt_.exec = p;
  EXPECT_EQ(initialise_exec(&stmt_), -1);
  EXPECT_TRUE(g_described.empty()) << "nothing was bound";
  EXPECT_NE(stmt_.exec_pool, nullptr) << "the execution has its memory";

  stmt_.ipd_stale = 1;
  // With this result the -1 below could come from the description or from the plan's kind; the
  // flag that stays set tells that the description failed.
  g_describe_result = -1;
  EXPECT_EQ(initialise_exec(&stmt_), -1);
  EXPECT_EQ(g_described, std::vector<Node*>{p});
  EXPECT_EQ(stmt_.ipd_stale, 1) << "a failed description is tried again next time";

  g_describe_result = 0;
  // The call still returns -1 because of the plan's kind, but the description succeeded, so p is
  // recorded a second time and the flag is cleared.
  EXPECT_EQ(initialise_exec(&stmt_), -1);
  EXPECT_EQ(g_described, (std::vector<Node*>{p, p}));
  EXPECT_EQ(stmt_.ipd_stale, 0);
}

}  // namespace
