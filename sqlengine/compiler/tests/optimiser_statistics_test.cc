// The optimiser on statistics served by the storage driver for tests through
// the real multiplexer: table cardinalities and indexes read once per table
// and plan, the access classes and estimates they give, and the join order
// they lead to.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sqlengine/compiler/optimiser.h"
#include "sqlengine/compiler/optimiser_internal.h"
#include "sqlengine/multiplexer/tests/smx_fixture.h"
#include "support/tests/sql_tree_maker.h"
#include "sqlengine/compiler/tests/optimiser_run.h"
#include "tw/engine_functions.h"
#include "tw/exec_runtime.h"

namespace tw::testing {
namespace {

constexpr int32_t kDriverSlot = 2;  // after the two built-in providers

// A table of INTEGER columns with the given number of rows (all zero but the
// first column, which counts them) and index lines.
std::string table_text(const std::string& name, const std::vector<std::string>& columns, int32_t rows,
                       const std::vector<std::string>& indexes = {}) {
  std::string out = "table " + name + "\n";
  for (const std::string& c : columns) out += "column " + c + " INTEGER\n";
  for (const std::string& i : indexes) out += "index " + i + "\n";
  for (int32_t r = 1; r <= rows; ++r) {
    out += "row " + std::to_string(r);
    for (size_t c = 1; c < columns.size(); ++c) out += "|0";
    out += "\n";
  }
  return out;
}

struct PlanTable {
  const char* name;
  std::vector<const char*> columns;
};

class OptimiserStatistics : public SmxTest {
 protected:
  void SetUp() override {
    SmxTest::SetUp();
    dbc_.functions = &functions_;
    maker_.emplace(pool_);
  }

  // Connects one target of the test driver holding the declared tables.
  void serve(const std::string& declarations) {
    const std::string path = declare("optimiser.tables", declarations);
    ASSERT_EQ(connect_targets({"DSN=STATS;LKNAME=STATS;TABLEFILE=" + path}), 0)
        << diagnostics(dbc_.errors).front();
    clear_call_log();
  }

  select_plan* plan(const std::vector<PlanTable>& tables, Node* condition) {
    auto* p = static_cast<select_plan*>(tw_mem_alloc(pool_, sizeof(select_plan)));
    *p = select_plan{};
    p->kind = TW_PLAN_SELECT;
    p->table_count = static_cast<int32_t>(tables.size());
    p->tables = static_cast<plan_table**>(tw_mem_alloc(pool_, sizeof(plan_table*) * tables.size()));
    p->statistics =
        static_cast<plan_table_stats*>(tw_mem_alloc(pool_, sizeof(plan_table_stats) * tables.size()));
    for (size_t t = 0; t < tables.size(); ++t) {
      auto* pt = static_cast<plan_table*>(tw_mem_alloc(pool_, sizeof(plan_table)));
      *pt = plan_table{};
      std::snprintf(pt->info.name, sizeof pt->info.name, "%s", tables[t].name);
      pt->info.link_index = kDriverSlot;
      pt->info.column_count = static_cast<int32_t>(tables[t].columns.size());
      pt->columns = static_cast<RDIColumnInfo*>(
          tw_mem_alloc(pool_, sizeof(RDIColumnInfo) * tables[t].columns.size()));
      for (size_t c = 0; c < tables[t].columns.size(); ++c) {
        pt->columns[c] = RDIColumnInfo{};
        std::snprintf(pt->columns[c].column, sizeof pt->columns[c].column, "%s", tables[t].columns[c]);
        pt->columns[c].column_id = static_cast<int32_t>(c + 1);
      }
      p->tables[t] = pt;
      p->statistics[t] = plan_table_stats{};
    }
    p->prolog = maker_->make<sql_select_prolog>(TW_KIND_SELECT_PROLOG);
    p->prolog->condition = condition;
    return p;
  }

  exec_branch* branch(select_plan* p, Node* condition) {
    return one_branch_run(run_, pool_, p, condition);
  }

  static std::vector<int32_t> order(const exec_branch* b, int32_t n) { return join_order_of(b, n); }

  sql_column_reference* col(const char* name, int32_t t, int32_t c) {
    sql_column_reference* r = maker_->col(name);
    r->table_index = t;
    r->column_index = c;
    return r;
  }
  Node* lit(int32_t n) { return reinterpret_cast<Node*>(maker_->integer(n)); }
  Node* cmp(const void* l, int32_t op, const void* r) { return reinterpret_cast<Node*>(maker_->op(l, op, r)); }
  Node* both(Node* l, Node* r) { return reinterpret_cast<Node*>(maker_->and_(l, r)); }

  engine_function_table functions_{};
  std::optional<TreeMaker> maker_;
  single_exec run_{};
};

TEST_F(OptimiserStatistics, TableAndIndexRowsGiveClassesAndEstimates) {
  // The driver reports its row count as the cardinality of the table and of
  // every index column; the index on a column the plan does not know is skipped.
  serve(table_text("T", {"ID", "A", "D", "NOPE"}, 1000, {"PK unique ID", "GONE NOPE"}) +
        table_text("E", {"A"}, 0));
  select_plan* p = plan({{"T", {"ID", "A", "D"}}}, nullptr);
  double factor = 0.0;
  tw::optimiser::extract_table_index_info(&stmt_, p, 0, &factor);
  EXPECT_EQ(factor, 1.0);
  EXPECT_EQ(p->statistics[0].cardinality, 1000);
  ASSERT_EQ(ListCount(p->statistics[0].indexes), 1);
  auto* pk = static_cast<plan_index*>(ListData(ListFirst(p->statistics[0].indexes)));
  EXPECT_STREQ(pk->name, "PK");
  ASSERT_EQ(ListCount(pk->key_parts), 1);
  EXPECT_EQ(static_cast<plan_key_part*>(ListData(ListFirst(pk->key_parts)))->unique, 1);

  select_plan* empty = plan({{"E", {"A"}}}, nullptr);
  tw::optimiser::extract_table_index_info(&stmt_, empty, 0, &factor);
  EXPECT_EQ(empty->statistics[0].cardinality, 100000);  // no rows: the default

  struct Case {
    const char* name;
    Node* condition;
    int32_t access_class;
    double rows;
  };
  const std::vector<Case> cases = {
      {"unique key", cmp(col("ID", 0, 0), TW_OP_EQ, lit(5)), 5, 1},
      {"no index", both(cmp(col("D", 0, 2), TW_OP_EQ, lit(1)), cmp(col("D", 0, 2), TW_OP_LT, lit(3))), 0,
       1000},
      {"best index of two", both(cmp(col("D", 0, 2), TW_OP_GT, lit(1)), cmp(col("ID", 0, 0), TW_OP_EQ, lit(3))),
       5, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    expect_access(&stmt_, p, run_, pool_, k.condition, k.access_class, k.rows);
  }
}

TEST_F(OptimiserStatistics, JoinOrderFollowsTheServedStatistics) {
  struct Case {
    const char* name;
    std::string tables;
    bool join;  // T1.A = T2.B, else T1.A = 1 AND T2.B = 1
    std::vector<int32_t> order;
  };
  const std::vector<Case> cases = {
      // Both without rows count 100000 and have no index: the FROM order stays.
      {"no statistics", table_text("T1", {"A"}, 0) + table_text("T2", {"B"}, 0), true, {0, 1}},
      // T2 read inside T1 through its unique index is far cheaper.
      {"unique index inside", table_text("T1", {"A"}, 0) + table_text("T2", {"B"}, 10, {"PK unique B"}), true,
       {1, 0}},
      // The later order is cheaper, but within the band and without a better
      // access class: the first stays.
      {"cheaper within the band", table_text("T1", {"A"}, 1040) + table_text("T2", {"B"}, 1000), false, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SMXDisconnect(smx_);
    attributes_ = static_cast<con_str*>(tw_mem_alloc(pool_, sizeof(con_str)));
    init_con_str(attributes_);
    dbc_.attributes = attributes_;
    serve(c.tables);
    Node* condition = c.join ? cmp(col("A", 0, 0), TW_OP_EQ, col("B", 1, 0))
                             : both(cmp(col("A", 0, 0), TW_OP_EQ, lit(1)), cmp(col("B", 1, 0), TW_OP_EQ, lit(1)));
    select_plan* p = plan({{"T1", {"A"}}, {"T2", {"B"}}}, condition);
    for (int run = 0; run < 2; ++run) {
      exec_branch* br = branch(p, condition);
      ASSERT_EQ(optimise_query_select(&stmt_, p, br, &run_), 0);
      EXPECT_EQ(order(br, 2), c.order);
      for (int32_t pos = 0; pos < 2; ++pos) {
        EXPECT_EQ(br->restriction_order[pos] - br->restrictions, br->join_order[pos] - br->execlets);
      }
    }
    EXPECT_EQ(log_lines("RDIStatistics").size(), 2u);  // once per table and plan
  }
}

TEST_F(OptimiserStatistics, TwelveTablesTakeTheGreedyOrder) {
  std::string text;
  std::vector<PlanTable> tables;
  static const char* const names[] = {"T0", "T1", "T2", "T3", "T4", "T5",
                                      "T6", "T7", "T8", "T9", "T10", "T11"};
  for (const char* name : names) {
    text += table_text(name, {"A"}, std::string(name) == "T5" ? 10 : 0);
    tables.push_back({name, {"A"}});
  }
  serve(text);
  Node* chain = nullptr;
  for (int32_t t = 0; t + 1 < 12; ++t) {
    Node* term = cmp(col("A", t, 0), TW_OP_EQ, col("A", t + 1, 0));
    chain = chain == nullptr ? term : both(chain, term);
  }
  select_plan* p = plan(tables, chain);
  exec_branch* br = branch(p, chain);
  ASSERT_EQ(optimise_query_select(&stmt_, p, br, &run_), 0);
  std::vector<int32_t> got = order(br, 12);
  std::sort(got.begin(), got.end());
  for (int32_t t = 0; t < 12; ++t) EXPECT_EQ(got[t], t);
  EXPECT_EQ(log_lines("RDIStatistics").size(), 12u);
}

}  // namespace
}  // namespace tw::testing
