// The run-time records of one query for the optimiser's tests: a run with
// one branch over a plan's tables, and the join order the optimiser chose.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sqlengine/compiler/optimiser.h"
#include "sqlengine/compiler/optimiser_internal.h"
#include "support/tw_memory.h"
#include "tw/exec_runtime.h"
#include "tw/plan_records.h"

namespace tw::testing {

// Fills run with one branch over the plan's tables, its records on a new
// handle under parent, the branch's condition as given.
inline exec_branch* one_branch_run(single_exec& run, tw_mem_handle* parent, select_plan* p,
                                   Node* condition) {
  const size_t n = static_cast<size_t>(p->table_count);
  run = single_exec{};
  run.kind = TW_PLAN_SINGLE_EXEC;
  run.memory = tw_mem_alloc_handle(parent);
  run.position_count = p->table_count;
  auto* b = static_cast<exec_branch*>(tw_mem_alloc(run.memory, sizeof(exec_branch)));
  *b = exec_branch{};
  b->execlets = static_cast<execlet*>(tw_mem_alloc(run.memory, sizeof(execlet) * n));
  b->join_order = static_cast<execlet**>(tw_mem_alloc(run.memory, sizeof(execlet*) * n));
  b->restrictions = static_cast<restriction_set*>(tw_mem_alloc(run.memory, sizeof(restriction_set) * n));
  b->restriction_order =
      static_cast<restriction_set**>(tw_mem_alloc(run.memory, sizeof(restriction_set*) * n));
  for (size_t t = 0; t < n; ++t) {
    b->execlets[t] = execlet{};
    b->execlets[t].table = p->tables[t];
    b->restrictions[t] = restriction_set{};
  }
  b->condition = condition;
  run.branch_count = 1;
  run.branches = b;
  return b;
}

// The FROM indexes of the branch's join order, position 0 first.
inline std::vector<int32_t> join_order_of(const exec_branch* b, int32_t n) {
  std::vector<int32_t> out;
  for (int32_t p = 0; p < n; ++p) out.push_back(static_cast<int32_t>(b->join_order[p] - b->execlets));
  return out;
}

// Table 0 alone at position 0 under the condition: its restrictions are
// extracted and its access class and row estimate must be as given.
inline void expect_access(engine_statement* stmt, select_plan* p, single_exec& run,
                          tw_mem_handle* parent, Node* condition, int32_t access_class,
                          double rows) {
  exec_branch* br = one_branch_run(run, parent, p, condition);
  br->join_order[0] = &br->execlets[0];
  tw::optimiser::extract_restrictions(stmt, p, br, 0, run.memory);
  double estimate = -2.0;
  int32_t count = 0;
  EXPECT_EQ(tw::optimiser::extract_index_type(stmt, p, 0, br, &estimate, &count), access_class);
  EXPECT_EQ(estimate, rows);
  EXPECT_EQ(count, br->restrictions[0].count);
}

}  // namespace tw::testing
