// The optimiser on hand-made plans: the rewriting of search conditions into
// OR branches, dead ends, the restrictions each FROM table gets for a join
// order, access classes and estimates from index statistics with distinct
// counts of their own, served by a stand-in target behind the multiplexer,
// the tie rule of the join-order search, and conditions large enough to hang.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sqlengine/compiler/optimiser.h"
#include "sqlengine/compiler/optimiser_internal.h"
#include "sqlengine/multiplexer/smx_internal.h"
#include "support/tests/sql_tree_maker.h"
#include "support/tw_diag.h"
#include "support/tw_memory.h"
#include "sqlengine/compiler/tests/optimiser_run.h"
#include "tw/engine_functions.h"
#include "tw/exec_runtime.h"

namespace tw::testing {
namespace {

// One row of a table's statistics as a driver reports it.
struct StatRow {
  // A unique index has 0 here, as PK does below, and only then can an equality on its whole key
  // count as one row.
  int32_t non_unique;
  // Null on the SQL_TABLE_STAT rows, which describe the table and no index; fake_get_data hands it
  // out as empty text.
  const char* index;
  int32_t type;  // SQL_TABLE_STAT or SQL_INDEX_OTHER
  // Place of the column in the index key, from 1. An index over two columns takes two rows with
  // the same name, as BC does below with B at 1 and C at 2.
  int32_t ordinal;
  const char* column;
  // The number of rows on an SQL_TABLE_STAT row, the number of distinct values on an index row.
  int32_t cardinality;
};

std::map<std::string, std::vector<StatRow>>& statistics_rows() {
  static std::map<std::string, std::vector<StatRow>> rows;
  return rows;
}
// Counts the calls of fake_statistics, so that a test can tell statistics read again from
// statistics kept in the plan.
int& statistics_reads() {
  static int reads = 0;
  return reads;
}

// A cursor over the rows of one table. next counts the rows fetched so far, so the current row is
// next - 1 and there is none before the first fetch.
struct FakeIterator {
  // Points into statistics_rows() and owns nothing, so that table's entry must stay in place while
  // the iterator is read. Null stands for a table without an entry.
  const std::vector<StatRow>* rows = nullptr;
  size_t next = 0;
};

// The iterator is created with new and must go back through fake_close, which deletes it; it does
// not lie on a memory handle, so releasing root_ would not free it.
void* fake_open(void*, void*) { return new FakeIterator; }
int32_t fake_close(void* it) {
  delete static_cast<FakeIterator*>(it);
  return 0;
}
int32_t fake_reset(void*) { return 0; }
int32_t fake_get_info(void*, int32_t item, void* value) {
  // The cost factor is the one item this target knows. The 1.0 written for it is the factor that
  // the index test expects back from extract_table_index_info.
  if (item != RDI_INFO_COST_FACTOR) return 2;
  *static_cast<double*>(value) = 1.0;
  return 0;
}
// Starts a result on the iterator. Of the arguments only the table name selects rows; a table
// nobody described still succeeds and simply has no rows to fetch.
int32_t fake_statistics(void* it, const char*, int32_t, const char*, int32_t,
                        const char* table, int32_t, int32_t, int32_t) {
  ++statistics_reads();
  auto* f = static_cast<FakeIterator*>(it);
  // Uses find and not the map's index operator, which would add an empty entry for each unknown
  // table.
  auto found = statistics_rows().find(table);
  f->rows = found == statistics_rows().end() ? nullptr : &found->second;
  // Starts again at the first row, so an iterator used for a second table does not carry on from
  // the position of the first.
  f->next = 0;
  return 0;
}
// Moves to the next row and returns 0, or returns 2 when the rows are used up or there are none.
// With two rows the calls give 0, 0, 2.
int32_t fake_fetch(void* it) {
  auto* f = static_cast<FakeIterator*>(it);
  if (f->rows == nullptr || f->next >= f->rows->size()) return 2;
  ++f->next;
  return 0;
}
// Reads one column of the current row. A fake_fetch that returned 0 must come first, because the
// row is found at next - 1.
int32_t fake_get_data(void* it, int32_t column, int32_t, void* buffer, SQLLEN length, SQLLEN* out) {
  auto* f = static_cast<FakeIterator*>(it);
  const StatRow& row = (*f->rows)[f->next - 1];
  // Copies the four bytes without looking at the length, so the caller's buffer must hold an
  // int32_t.
  auto put_int = [&](int32_t v) { std::memcpy(buffer, &v, sizeof v); *out = sizeof v; };
  // Text is cut to the buffer, and the length reported is that of the text as cut. A null pointer
  // becomes an empty string, not an SQL null.
  auto put_text = [&](const char* s) {
    std::snprintf(static_cast<char*>(buffer), static_cast<size_t>(length), "%s", s != nullptr ? s : "");
    *out = static_cast<SQLLEN>(std::strlen(static_cast<char*>(buffer)));
  };
  // The numbers are the column positions of the ODBC SQLStatistics result set, which is why they
  // have gaps. A column outside these cases is reported as null and leaves the buffer untouched.
  switch (column) {
    case 4: put_int(row.non_unique); break;
    case 6: put_text(row.index); break;
    case 7: put_int(row.type); break;
    case 8: put_int(row.ordinal); break;
    case 9: put_text(row.column); break;
    case 11: put_int(row.cardinality); break;
    default: *out = SQL_NULL_DATA;
  }
  return 0;
}
// Compares two integer literals the way the executor's check does.
int32_t fake_check(int32_t* truth, Node* node, tw_mem_handle*) {
  // Both operands are read as integer Values without a look at their kind, so the caller must have
  // made sure that they are literals. An operator other than = is taken as <>.
  auto* e = reinterpret_cast<sql_expression*>(node);
  const int32_t l = reinterpret_cast<Value*>(e->left)->payload.integer;
  const int32_t r = reinterpret_cast<Value*>(e->right)->payload.integer;
  *truth = e->op == TW_OP_EQ ? l == r : l != r;
  // The return value only says that the check could be made; whether the comparison holds is in
  // truth.
  return 0;
}

// A compact text of a condition: columns by name, integers, operators.
std::string text(const Node* node) {
  // Lets an expression with a missing operand be printed. The function recurses once per level of
  // nesting, so it suits the small conditions here and is not used on the chains of 100000 terms
  // in the last test.
  if (node == nullptr) return "null";
  switch (node->kind) {
    case TW_KIND_COLUMN_REFERENCE:
      return reinterpret_cast<const sql_column_reference*>(node)->column->text;
    case TW_KIND_VALUE: return std::to_string(reinterpret_cast<const Value*>(node)->payload.integer);
    case TW_KIND_EXPRESSION: {
      auto* e = reinterpret_cast<const sql_expression*>(node);
      // Indexed by the operator code: 7 is <, 8 is >, 11 is =, the same numbers that appear after
      // "op" in the expected restrictions. It ends at 12, so codes 13 to 15 have no text here.
      static const char* const ops[] = {"",  "+",  "-", "||", "*", "/", "-",
                                        "<", ">", ">=", "<=", "=", "<>"};
      // The class decides first; the operator code counts only for an expression that is neither
      // AND nor OR.
      std::string op = e->expr_class == TW_EXPR_AND  ? "AND"
                       : e->expr_class == TW_EXPR_OR ? "OR"
                                                     : ops[e->op];
      std::string out = "(";
      out += text(e->left);
      out += " ";
      out += op;
      out += " ";
      out += text(e->right);
      out += ")";
      return out;
    }
    default: {
      // Other kinds show only their number, which is enough to see that a node was left whole: the
      // CASE below prints as #157.
      std::string out = "#";
      out += std::to_string(node->kind);
      return out;
    }
  }
}

// One table of the test: a name and its columns.
struct Table {
  const char* name;
  // The place in this vector is the column_index that col() takes; the column id in the plan is
  // one higher.
  std::vector<const char*> columns;
};

// Fixture that feeds hand-made trees and plans to the optimiser. The statement leads to the
// connection, the connection to the function table and the multiplexer, and the multiplexer to
// target_, whose functions read statistics_rows(). Trees, plans and run records lie under root_,
// so one release at the end frees them together.
class OptimiserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tw_mem_alloc_handle(nullptr);
    maker_.emplace(root_);
    functions_ = engine_function_table{};
    // Only the check of an expression is supplied, since the dead-end test has literal comparisons
    // to evaluate.
    functions_.check_expression = fake_check;
    dbc_.functions = &functions_;
    // One stand-in target behind the real multiplexer serves the statistics
    // of statistics_rows().
    ASSERT_EQ(SMXOpen(&dbc_, &smx_, nullptr, nullptr), 0);
    dbc_.smx = smx_;
    target_.ops.RDIOpenIterator = fake_open;
    target_.ops.RDICloseIterator = fake_close;
    target_.ops.RDIResetIterator = fake_reset;
    target_.ops.RDIGetInfo = fake_get_info;
    target_.ops.RDIStatistics = fake_statistics;
    target_.ops.RDIFetch = fake_fetch;
    target_.ops.RDIGetData = fake_get_data;
    target_.connection_handle = &target_;
    target_.opened = true;
    std::snprintf(target_.name, sizeof target_.name, "STATS");
    // The count and the vector must agree. The target takes slot 0, which is the link_index that
    // plan() leaves in each table by not setting it.
    smx_->link_count = 1;
    smx_->links.assign(1, &target_);
    stmt_.pool = root_;
    stmt_.dbc = &dbc_;
    stmt_.errors = CreateErrorHeader(root_, nullptr);
    statistics_rows().clear();
    statistics_reads() = 0;
  }
  void TearDown() override {
    // The target is the fixture's own: nothing for the multiplexer to unload.
    smx_->links.clear();
    // Goes to zero together with the vector, before SMXClose, so that the two still agree when the
    // multiplexer is closed.
    smx_->link_count = 0;
    SMXClose(smx_);
    // Comes last because the error header, the trees and the plans all lie under this handle.
    tw_mem_release_handle(root_);
  }

  TreeMaker& q() { return *maker_; }

  // A plan over the tables, in FROM order.
  select_plan* plan(const std::vector<Table>& tables, Node* condition, int32_t joined = 0) {
    auto* p = static_cast<select_plan*>(tw_mem_alloc(root_, sizeof(select_plan)));
    *p = select_plan{};
    p->kind = TW_PLAN_SELECT;
    p->table_count = static_cast<int32_t>(tables.size());
    p->tables = static_cast<plan_table**>(tw_mem_alloc(root_, sizeof(plan_table*) * tables.size()));
    p->statistics =
        static_cast<plan_table_stats*>(tw_mem_alloc(root_, sizeof(plan_table_stats) * tables.size()));
    for (size_t t = 0; t < tables.size(); ++t) {
      auto* pt = static_cast<plan_table*>(tw_mem_alloc(root_, sizeof(plan_table)));
      *pt = plan_table{};
      std::snprintf(pt->info.name, sizeof pt->info.name, "%s", tables[t].name);
      pt->info.column_count = static_cast<int32_t>(tables[t].columns.size());
      pt->columns = static_cast<RDIColumnInfo*>(
          tw_mem_alloc(root_, sizeof(RDIColumnInfo) * tables[t].columns.size()));
      for (size_t c = 0; c < tables[t].columns.size(); ++c) {
        pt->columns[c] = RDIColumnInfo{};
        std::snprintf(pt->columns[c].column, sizeof pt->columns[c].column, "%s", tables[t].columns[c]);
        // Ids count from 1 while column_index counts from 0: the first column is index 0 and shows
        // up as "1" in the expected restrictions.
        pt->columns[c].column_id = static_cast<int32_t>(c + 1);
      }
      p->tables[t] = pt;
      // Starts empty and is filled when the optimiser first reads the table; a later run on the
      // same plan finds it filled, which the join-order test checks by counting reads.
      p->statistics[t] = plan_table_stats{};
    }
    p->prolog = q().make<sql_select_prolog>(TW_KIND_SELECT_PROLOG);
    p->prolog->condition = condition;
    // Nonzero marks a joined FROM item, for which expand_where_query keeps the whole condition as
    // one branch.
    p->joined_from = joined;
    return p;
  }

  // A resolved column reference to table t, column c.
  sql_column_reference* col(const char* name, int32_t t, int32_t c) {
    // Sets by hand what name resolution would supply. t is the place in the FROM list, not in the
    // join order.
    sql_column_reference* r = q().col(name);
    r->table_index = t;
    r->column_index = c;
    return r;
  }
  // A test passes either a value list or a sub-query and leaves the other null.
  sql_in* make_in(const void* operand, sql_list* values, sql_query* sub = nullptr) {
    auto* n = q().make<sql_in>(TW_KIND_IN);
    n->operand = static_cast<Node*>(const_cast<void*>(operand));
    n->values = values;
    n->subquery = sub;
    return n;
  }
  sql_like* make_like(const void* operand, const void* pattern) {
    auto* n = q().make<sql_like>(TW_KIND_LIKE);
    n->operand = static_cast<Node*>(const_cast<void*>(operand));
    n->pattern = static_cast<Node*>(const_cast<void*>(pattern));
    return n;
  }
  sql_exists* make_exists(sql_query* sub) {
    auto* n = q().make<sql_exists>(TW_KIND_EXISTS);
    n->subquery = sub;
    return n;
  }
  Node* lit(int32_t n) { return reinterpret_cast<Node*>(q().integer(n)); }
  // The operands are const void* so that any node type fits without a cast; the compiler therefore
  // does not notice a pointer that is no node.
  Node* cmp(const void* l, int32_t op, const void* r) { return reinterpret_cast<Node*>(q().op(l, op, r)); }

  // Refills run_ on each call, so run_ describes only the latest branch. The join order is still
  // unset: either optimise_query_select or the test must fill it before it is read.
  exec_branch* branch(select_plan* p, Node* condition) {
    return one_branch_run(run_, root_, p, condition);
  }

  static std::vector<int32_t> order(const exec_branch* b, int32_t n) { return join_order_of(b, n); }

  // "column op operand" of each restriction of table t.
  static std::vector<std::string> restrictions(const exec_branch* b, int32_t t) {
    std::vector<std::string> out;
    // Reads the array form of the set. The test that calls extract_restrictions by itself walks
    // the linked list instead.
    const restriction_set& set = b->restrictions[t];
    for (int32_t k = 0; k < set.count; ++k) {
      const RDIQualifier* r = set.array[k];
      std::string s = std::to_string(r->column_id) + " op" + std::to_string(r->operation) + " ";
      // No expression means that the other side is a column of the same table, named by its id: A
      // = B gives "1 op11 col2".
      if (r->expr == nullptr) {
        s += "col";
        s += std::to_string(r->column_id2);
      } else {
        s += text(static_cast<Node*>(r->expr));
      }
      out.push_back(s);
    }
    return out;
  }

  std::vector<std::string> branches(select_plan* p) {
    std::vector<std::string> out;
    // No list at all is how a condition without an OR to split comes back, and it compares equal
    // to the {} of the cases.
    if (p->or_branches == nullptr) return out;
    for (ListEntry* e = ListFirst(p->or_branches); e != nullptr; e = ListNext(e)) {
      out.push_back(text(static_cast<Node*>(ListData(e))));
    }
    return out;
  }

  tw_mem_handle* root_ = nullptr;
  std::optional<TreeMaker> maker_;
  engine_function_table functions_{};
  engine_connection dbc_{};
  SmxHandle* smx_ = nullptr;
  SmxLink target_{};
  engine_statement stmt_{};
  single_exec run_{};
};

using Optimiser = OptimiserTest;

TEST_F(Optimiser, ConditionsSplitIntoOrBranches) {
  sql_column_reference* a = col("A", 0, 0);
  sql_column_reference* x = col("X", 0, 1);
  sql_column_reference* y = col("Y", 0, 2);
  sql_column_reference* z = col("Z", 0, 3);
  const std::vector<Table> t = {{"T", {"A", "X", "Y", "Z"}}};
  struct Case {
    Node* condition;
    int32_t joined;
    std::string rewritten;
    std::vector<std::string> branches;
  };
  sql_in* in = make_in(a, q().list({q().integer(1), q().integer(2), q().integer(3)}));
  sql_in* not_in = make_in(a, q().list({q().integer(1), q().integer(2)}));
  // NOT IN turns into an AND of <> comparisons, which leaves nothing to split, so no branches are
  // expected.
  not_in->negated = 1;
  Node* or_in_case = nullptr;
  {
    // Builds CASE WHEN X = 1 OR Y = 2 THEN 1 ELSE 0 END = 1, whose OR only chooses a value.
    auto* when = q().make<sql_when>(TW_KIND_WHEN);
    when->condition = reinterpret_cast<Node*>(q().or_(cmp(x, TW_OP_EQ, lit(1)), cmp(y, TW_OP_EQ, lit(2))));
    when->result = lit(1);
    auto* c = q().make<sql_case>(TW_KIND_CASE);
    c->whens = q().list({when});
    c->else_value = lit(0);
    or_in_case = cmp(c, TW_OP_EQ, lit(1));
  }
  // The two cases with X = 1 AND (Y = 2 OR Z = 3) differ only in the order of the AND, and both
  // must come out with X = 1 first in each branch.
  const std::vector<Case> cases = {
      {reinterpret_cast<Node*>(in), 0, "(((A = 1) OR (A = 2)) OR (A = 3))", {"(A = 1)", "(A = 2)", "(A = 3)"}},
      {reinterpret_cast<Node*>(not_in), 0, "((A <> 1) AND (A <> 2))", {}},
      {reinterpret_cast<Node*>(q().and_(cmp(x, TW_OP_EQ, lit(1)),
                                        q().or_(cmp(y, TW_OP_EQ, lit(2)), cmp(z, TW_OP_EQ, lit(3))))),
       0, "(((X = 1) AND (Y = 2)) OR ((X = 1) AND (Z = 3)))", {"((X = 1) AND (Y = 2))", "((X = 1) AND (Z = 3))"}},
      {reinterpret_cast<Node*>(q().and_(q().or_(cmp(y, TW_OP_EQ, lit(2)), cmp(z, TW_OP_EQ, lit(3))),
                                        cmp(x, TW_OP_EQ, lit(1)))),
       0, "(((X = 1) AND (Y = 2)) OR ((X = 1) AND (Z = 3)))", {"((X = 1) AND (Y = 2))", "((X = 1) AND (Z = 3))"}},
      // Over a joined FROM item the whole condition is the one branch.
      {reinterpret_cast<Node*>(q().or_(cmp(x, TW_OP_EQ, lit(1)), cmp(y, TW_OP_EQ, lit(2)))), 1,
       "((X = 1) OR (Y = 2))", {"((X = 1) OR (Y = 2))"}},
      // An OR inside a CASE is no OR branch of the query.
      {or_in_case, 0, "(#157 = 1)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rewritten);
    // A new plan for each case, because the expansion replaces the condition in the prolog and
    // adds the branches to the plan.
    select_plan* p = plan(t, c.condition, c.joined);
    ASSERT_EQ(expand_where_query(&stmt_, p), 0);
    EXPECT_EQ(text(p->prolog->condition), c.rewritten);
    EXPECT_EQ(branches(p), c.branches);
  }
}

TEST_F(Optimiser, OnlyAFalseComparisonOfLiteralsIsADeadEnd) {
  sql_column_reference* a = col("A", 0, 0);
  struct Case {
    Node* condition;
    int32_t dead;
  };
  // 1 = 0 evaluates to false and is dead, 1 = 1 is true, and A = 0 depends on the row. The last
  // case shows that an AND is not looked into, even with both terms false.
  const std::vector<Case> cases = {
      {cmp(lit(1), TW_OP_EQ, lit(0)), 1},
      {cmp(lit(1), TW_OP_EQ, lit(1)), 0},
      {cmp(a, TW_OP_EQ, lit(0)), 0},
      {reinterpret_cast<Node*>(q().and_(cmp(lit(1), TW_OP_EQ, lit(0)), cmp(lit(1), TW_OP_EQ, lit(0)))), 0},
  };
  select_plan* p = plan({{"T", {"A"}}}, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.condition));
    exec_branch* b = branch(p, c.condition);
    check_for_dead_ends(&stmt_, b);
    EXPECT_EQ(b->dead_end, c.dead);
  }
}

TEST_F(Optimiser, OneTableGetsItsComparisonsAsRestrictions) {
  sql_column_reference* a = col("A", 0, 0);
  sql_column_reference* b = col("B", 0, 1);
  sql_like* like = make_like(col("B", 0, 1), q().text("X%"));
  auto* null_test = q().make<sql_null_test>(TW_KIND_NULL_TEST);
  null_test->column = reinterpret_cast<Node*>(col("A", 0, 0));
  null_test->negated = 1;
  struct Case {
    Node* condition;
    std::vector<std::string> restrictions;
  };
  // "1 op7 5" reads as column id 1, operator 7, operand 5. With the literal on the left the
  // operator is mirrored: 5 > A is A < 5, so code 8 becomes 7.
  const std::vector<Case> cases = {
      {cmp(lit(5), TW_OP_GT, a), {"1 op7 5"}},
      {cmp(lit(5), TW_OP_GE, a), {"1 op10 5"}},
      {cmp(a, TW_OP_NE, lit(5)), {"1 op12 5"}},
      {cmp(a, TW_OP_EQ, b), {"1 op11 col2"}},
      {reinterpret_cast<Node*>(like), {"2 op14 #147"}},
      {reinterpret_cast<Node*>(null_test), {"1 op15 #148"}},
      {reinterpret_cast<Node*>(q().and_(cmp(a, TW_OP_GT, lit(1)), cmp(a, TW_OP_LT, lit(9)))),
       {"1 op8 1", "1 op7 9"}},
      // An operand that needs the table's own current row is no restriction.
      {cmp(a, TW_OP_EQ, q().op(b, TW_OP_PLUS, lit(1))), {}},
      {reinterpret_cast<Node*>(make_like(col("B", 0, 1), col("A", 0, 0))), {}},
      // Arithmetic is no comparison.
      {cmp(a, TW_OP_PLUS, lit(1)), {}},
  };
  select_plan* p = plan({{"T", {"A", "B"}}}, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.condition));
    exec_branch* br = branch(p, c.condition);
    ASSERT_EQ(optimise_query_select(&stmt_, p, br, &run_), 0);
    EXPECT_EQ(restrictions(br, 0), c.restrictions);
    for (int32_t k = 0; k < br->restrictions[0].count; ++k) {
      const RDIQualifier* r = br->restrictions[0].array[k];
      // The restriction must point at the plan's own column record, found at the id less one. The
      // second column record is set only when the operand is a column of the same table.
      EXPECT_EQ(r->column_info, &p->tables[0]->columns[r->column_id - 1]);
      EXPECT_EQ(r->column_info2, r->expr == nullptr ? &p->tables[0]->columns[r->column_id2 - 1] : nullptr);
      EXPECT_NE(r->column_node, nullptr);
    }
  }
}

// A driver returns only rows that pass every restriction, and the executor
// cannot get back rows it dropped: a comparison that does not hold for every
// returned row of the query must never become one.
TEST_F(Optimiser, ComparisonsThatMayNotHoldAreNeverRestrictions) {
  sql_column_reference* a = col("A", 0, 0);
  sql_column_reference* b = col("B", 0, 1);
  // The one term that holds for each returned row, and so the one restriction expected at the end.
  Node* kept = cmp(a, TW_OP_EQ, lit(7));
  auto* when = q().make<sql_when>(TW_KIND_WHEN);
  when->condition = cmp(col("B", 0, 1), TW_OP_EQ, lit(2));
  when->result = lit(1);
  auto* case_node = q().make<sql_case>(TW_KIND_CASE);
  case_node->whens = q().list({when});
  case_node->else_value = lit(0);
  Node* in_case = cmp(case_node, TW_OP_EQ, lit(1));
  Node* in_function =
      reinterpret_cast<Node*>(q().call(1, q().list({cmp(col("B", 0, 1), TW_OP_GT, lit(3))})));
  // Pushing down B = 4 from under the NOT would fetch exactly the rows that the query rejects.
  Node* not_node = reinterpret_cast<Node*>(q().expr(TW_EXPR_NOT, 0, nullptr, cmp(b, TW_OP_EQ, lit(4))));
  // The sub-query reads U, but its condition names B of the outer table. B = 5 belongs to the
  // sub-query and says nothing about which rows of T to fetch.
  sql_query* sub = q().query(nullptr, q().list({q().ref("U")}), cmp(col("B", 0, 1), TW_OP_EQ, lit(5)));
  Node* exists = reinterpret_cast<Node*>(make_exists(sub));
  Node* in_sub = reinterpret_cast<Node*>(make_in(col("B", 0, 1), nullptr, sub));
  // Neither side may be pushed down alone: a row with B = 1 and A = 8 passes the OR but fails B =
  // 6.
  Node* inside_or = reinterpret_cast<Node*>(q().or_(cmp(b, TW_OP_EQ, lit(6)), cmp(a, TW_OP_EQ, lit(8))));
  Node* condition = kept;
  // ANDs the terms onto the kept one, so that each stands at the top level, where a plain
  // comparison would be taken.
  for (Node* term : {in_case, in_function, not_node, exists, in_sub, inside_or}) {
    condition = reinterpret_cast<Node*>(q().and_(condition, term));
  }
  // A joined FROM item keeps the OR inside the one branch.
  select_plan* p = plan({{"T", {"A", "B"}}}, condition, 1);
  ASSERT_EQ(expand_where_query(&stmt_, p), 0);
  ASSERT_EQ(ListCount(p->or_branches), 1);
  exec_branch* br = branch(p, static_cast<Node*>(ListData(ListFirst(p->or_branches))));
  ASSERT_EQ(optimise_query_select(&stmt_, p, br, &run_), 0);
  EXPECT_EQ(restrictions(br, 0), std::vector<std::string>{"1 op11 7"});
}

TEST_F(Optimiser, AJoinComparisonRestrictsTheTableReadInsideTheOther) {
  sql_column_reference* t1a = col("A", 0, 0);
  sql_column_reference* t2b = col("B", 1, 0);
  Node* condition = cmp(t1a, TW_OP_LT, t2b);
  select_plan* p = plan({{"T1", {"A"}}, {"T2", {"B"}}}, condition);
  exec_branch* br = branch(p, condition);
  struct Case {
    std::vector<int32_t> order;
    std::vector<std::string> t1, t2;
  };
  // Position 0 is the innermost table. With T1 there, A < B restricts A by the current B; with T2
  // there, the same term is mirrored to B > A, code 8.
  const std::vector<Case> cases = {
      {{0, 1}, {"1 op7 B"}, {}},
      {{1, 0}, {}, {"1 op8 A"}},
  };
  for (const Case& c : cases) {
    for (int32_t pos = 0; pos < 2; ++pos) br->join_order[pos] = &br->execlets[c.order[pos]];
    // The second case reuses the branch, so its empty list for T1 also shows that extraction
    // replaces the earlier restrictions and does not add to them.
    for (int32_t t = 0; t < 2; ++t) {
      tw::optimiser::extract_restrictions(&stmt_, p, br, t, run_.memory);
    }
    std::vector<std::string> got[2];
    for (int32_t t = 0; t < 2; ++t) {
      for (ListEntry* e = ListFirst(br->restrictions[t].restrictions); e != nullptr; e = ListNext(e)) {
        auto* r = static_cast<RDIQualifier*>(ListData(e));
        got[t].push_back(std::to_string(r->column_id) + " op" + std::to_string(r->operation) + " " +
                         text(static_cast<Node*>(r->expr)));
      }
    }
    EXPECT_EQ(got[0], c.t1);
    EXPECT_EQ(got[1], c.t2);
  }
}

// Each top-level AND term that reads base tables only becomes a filter of
// the table of it that is read innermost: the IN list and the OR of one table
// theirs, the join terms the inner table's. A term of no table, one with a
// sub-query and one inside another term's OR are no filters. The table with
// a unique index on the join column goes inside the other, restricted by it.
TEST_F(Optimiser, TermsFilterTheirInnermostTableAndAnIndexedTableGoesInside) {
  statistics_rows()["T1"] = {{0, nullptr, SQL_TABLE_STAT, 0, nullptr, 1000}};
  statistics_rows()["T2"] = {{0, nullptr, SQL_TABLE_STAT, 0, nullptr, 1000}};
  statistics_rows()["T3"] = {{0, nullptr, SQL_TABLE_STAT, 0, nullptr, 1000}, {0, "CX", SQL_INDEX_OTHER, 1, "C", 1000}};
  Node* in_t1 = reinterpret_cast<Node*>(make_in(col("A", 0, 0), q().list({q().integer(1), q().integer(2)})));
  Node* or_t2 = reinterpret_cast<Node*>(
      q().or_(cmp(col("B", 1, 0), TW_OP_EQ, lit(3)), cmp(col("B", 1, 0), TW_OP_EQ, lit(4))));
  Node* join_t1_t3 = cmp(col("A", 0, 0), TW_OP_EQ, col("C", 2, 0));
  // Reads two tables but has a sum on its left and no bare column, so it can be a filter and is
  // not expected among the restrictions of T3.
  Node* sum_t2_t3 = cmp(q().op(col("C", 2, 0), TW_OP_PLUS, col("B", 1, 0)), TW_OP_GT, lit(0));
  Node* no_table = cmp(lit(1), TW_OP_EQ, lit(1));
  Node* sub_query = reinterpret_cast<Node*>(make_exists(q().make<sql_query>(TW_KIND_QUERY)));
  Node* condition = reinterpret_cast<Node*>(q().and_(
      q().and_(q().and_(in_t1, or_t2), q().and_(join_t1_t3, sum_t2_t3)), q().and_(no_table, sub_query)));
  select_plan* p = plan({{"T1", {"A"}}, {"T2", {"B"}}, {"T3", {"C"}}}, condition);
  exec_branch* br = branch(p, condition);
  ASSERT_EQ(optimise_query_select(&stmt_, p, br, &run_), 0);
  std::vector<int32_t> at(3);
  const std::vector<int32_t> by_position = order(br, 3);
  // Turns the order round, from table by position to position by table: an order of 2, 0, 1 gives
  // at[2] = 0, at[0] = 1 and at[1] = 2.
  for (int32_t pos = 0; pos < 3; ++pos) at[by_position[pos]] = pos;
  // The smaller position is read further inside. Where T2 ends up is left open, so the expected
  // owners of the join terms below are worked out from the order found.
  EXPECT_LT(at[2], at[0]);
  EXPECT_EQ(restrictions(br, 2), std::vector<std::string>{"1 op11 A"});
  std::vector<std::vector<Node*>> expected(3);
  expected[0].push_back(in_t1);
  expected[1].push_back(or_t2);
  expected[at[0] < at[2] ? 0 : 2].push_back(join_t1_t3);
  expected[at[1] < at[2] ? 1 : 2].push_back(sum_t2_t3);
  for (int32_t t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    const restriction_set& set = br->restrictions[t];
    std::vector<Node*> got(set.filters, set.filters + set.filter_count);
    // The order of the filters is not part of the test, so both sides are sorted. Comparing
    // addresses also shows that the filters are the condition's own nodes and not copies.
    std::sort(got.begin(), got.end());
    std::sort(expected[t].begin(), expected[t].end());
    EXPECT_EQ(got, expected[t]);
  }
}

TEST_F(Optimiser, RowEstimatesFollowTheOperatorAndTheIndex) {
  struct Case {
    int32_t c, op, unique, d;
    double rows;
  };
  // For 1000 rows and 10 distinct values, a range keeps half, 500. Equality keeps 1000 / 10 = 100,
  // or 1 on a unique key, and <> keeps the rest, 900 or 999. Code 13 keeps a quarter, 14 and 15
  // everything. With a distinct count of 0, = keeps 5 / 1 = 5 and <> keeps 5 - 5 = 0.
  const std::vector<Case> cases = {
      {1000, TW_OP_LT, 0, 10, 500}, {1000, TW_OP_GE, 1, 10, 500}, {1000, TW_OP_EQ, 1, 10, 1},
      {1000, TW_OP_EQ, 0, 10, 100}, {1000, TW_OP_NE, 1, 10, 999}, {1000, TW_OP_NE, 0, 10, 900},
      {1000, 13, 0, 10, 250},       {1000, 14, 0, 10, 1000},      {1000, 15, 1, 10, 1000},
      // No distinct count counts as one.
      {5, TW_OP_EQ, 0, 0, 5},       {5, TW_OP_NE, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tw::optimiser::modify_card(c.c, c.op, c.unique, c.d), c.rows) << c.c << " op" << c.op;
  }
}

TEST_F(Optimiser, IndexesGiveAccessClassesAndEstimates) {
  statistics_rows()["T"] = {
      {0, nullptr, SQL_TABLE_STAT, 0, nullptr, 1000},
      {0, "PK", SQL_INDEX_OTHER, 1, "ID", 1000},
      {1, "AX", SQL_INDEX_OTHER, 1, "A", 10},
      {1, "BC", SQL_INDEX_OTHER, 1, "B", 0},
      {1, "BC", SQL_INDEX_OTHER, 2, "C", 0},
      {1, "GONE", SQL_INDEX_OTHER, 1, "NOPE", 5},
  };
  statistics_rows()["E"] = {{0, nullptr, SQL_TABLE_STAT, 0, nullptr, 0}};
  const std::vector<Table> tables = {{"T", {"ID", "A", "B", "C", "D"}}};
  select_plan* p = plan(tables, nullptr);
  double factor = 0.0;
  tw::optimiser::extract_table_index_info(&stmt_, p, 0, &factor);
  EXPECT_EQ(factor, 1.0);
  EXPECT_EQ(p->statistics[0].cardinality, 1000);
  ASSERT_EQ(ListCount(p->statistics[0].indexes), 3);  // the row on no known column is skipped
  auto* bc = static_cast<plan_index*>(ListData(ListLast(p->statistics[0].indexes)));
  EXPECT_STREQ(bc->name, "BC");
  ASSERT_EQ(ListCount(bc->key_parts), 2);
  // BC was served with a distinct count of 0, and the plan holds 100 instead. An equality on B is
  // therefore estimated at 1000 / 100 = 10 rows in the cases below.
  EXPECT_EQ(static_cast<plan_key_part*>(ListData(ListFirst(bc->key_parts)))->distinct_count, 100);

  select_plan* empty = plan({{"E", {"A"}}}, nullptr);
  tw::optimiser::extract_table_index_info(&stmt_, empty, 0, &factor);
  // A table reported with 0 rows is planned as one of 100000.
  EXPECT_EQ(empty->statistics[0].cardinality, 100000);

  auto id = [&] { return col("ID", 0, 0); };
  auto a = [&] { return col("A", 0, 1); };
  auto b = [&] { return col("B", 0, 2); };
  auto c = [&] { return col("C", 0, 3); };
  auto d = [&] { return col("D", 0, 4); };
  // Joins the terms into a left-leaning AND chain; a single term comes back as it is.
  auto all = [&](std::initializer_list<Node*> terms) {
    Node* out = nullptr;
    for (Node* t : terms) out = out == nullptr ? t : reinterpret_cast<Node*>(q().and_(out, t));
    return out;
  };
  struct Case {
    const char* name;
    Node* condition;
    int32_t access_class;
    double rows;
  };
  // A = 5 gives 1000 / 10 = 100 rows. The two bounds on B count as one range, 1000 / 4 = 250. B
  // alone covers only part of BC and gets class 2, while B and C together cover the whole key and
  // get 3. C without B cannot narrow the index, so all 1000 rows remain.
  const std::vector<Case> cases = {
      {"unique key", cmp(id(), TW_OP_EQ, lit(5)), 5, 1},
      {"non-unique key", cmp(a(), TW_OP_EQ, lit(5)), 3, 100},
      {"range on the first key part", all({cmp(b(), TW_OP_GT, lit(1)), cmp(b(), TW_OP_LT, lit(9))}), 2, 250},
      {"equality wins over a range", all({cmp(b(), TW_OP_GT, lit(1)), cmp(b(), TW_OP_EQ, lit(4))}), 2, 10},
      {"whole key", all({cmp(b(), TW_OP_EQ, lit(1)), cmp(c(), TW_OP_EQ, lit(2))}), 3, 10},
      {"second key part only", cmp(c(), TW_OP_EQ, lit(2)), 1, 1000},
      {"no index", all({cmp(d(), TW_OP_EQ, lit(1)), cmp(d(), TW_OP_LT, lit(3)), cmp(d(), TW_OP_GT, lit(0))}), 0,
       1000},
      {"best index of two", all({cmp(b(), TW_OP_GT, lit(1)), cmp(id(), TW_OP_EQ, lit(3))}), 5, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The statistics were read into p above and serve all the cases; only the branch is built anew
    // for each.
    expect_access(&stmt_, p, run_, root_, k.condition, k.access_class, k.rows);
  }
}

TEST_F(Optimiser, JoinOrderFollowsTheCostAndTheTieRule) {
  struct Case {
    const char* name;
    std::vector<StatRow> t1, t2;
    bool join;  // T1.A = T2.B, else T1.A = 1 AND T2.B = 1
    std::vector<int32_t> order;
  };
  // T1.A = 1 is estimated at 1000 / 2 = 500 rows through AX, while T2 has no index to use. The
  // expected order 1, 0 puts T1, the table with the index, at the last position.
  const std::vector<Case> cases = {
      // The cases the storage driver for tests can serve are in
      // optimiser_statistics_test.cc; its distinct counts are its row counts.
      // Within the band a better class at the last position wins although
      // the order costs more.
      {"better class within the band",
       {{0, nullptr, SQL_TABLE_STAT, 0, nullptr, 1000}, {1, "AX", SQL_INDEX_OTHER, 1, "A", 2}},
       {{0, nullptr, SQL_TABLE_STAT, 0, nullptr, 1040}},
       false,
       {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    statistics_rows()["T1"] = c.t1;
    statistics_rows()["T2"] = c.t2;
    // Reset for each case, as each has a plan of its own and the count is compared per plan.
    statistics_reads() = 0;
    Node* condition = c.join ? cmp(col("A", 0, 0), TW_OP_EQ, col("B", 1, 0))
                             : reinterpret_cast<Node*>(q().and_(cmp(col("A", 0, 0), TW_OP_EQ, lit(1)),
                                                                cmp(col("B", 1, 0), TW_OP_EQ, lit(1))));
    select_plan* p = plan({{"T1", {"A"}}, {"T2", {"B"}}}, condition);
    // The second run gets a new branch on the same plan: it must find the same order without
    // reading the statistics again.
    for (int run = 0; run < 2; ++run) {
      exec_branch* br = branch(p, condition);
      ASSERT_EQ(optimise_query_select(&stmt_, p, br, &run_), 0);
      EXPECT_EQ(order(br, 2), c.order);
      for (int32_t pos = 0; pos < 2; ++pos) {
        // Both differences are FROM indexes, so this checks that each position pairs a table with
        // its own restrictions.
        EXPECT_EQ(br->restriction_order[pos] - br->restrictions, br->join_order[pos] - br->execlets);
      }
    }
    EXPECT_EQ(statistics_reads(), 2);  // once per table and plan
  }
}

TEST_F(Optimiser, LargeConditionsDoNotHang) {
  // Twelve tables: optimiser_statistics_test.cc.
  // Twenty ORed pairs would give 2^20 branches: the condition stays one.
  sql_column_reference* a = col("A", 0, 0);
  sql_column_reference* b = col("B", 0, 1);
  Node* pairs = nullptr;
  for (int32_t k = 0; k < 20; ++k) {
    Node* pair = reinterpret_cast<Node*>(q().or_(cmp(a, TW_OP_EQ, lit(k)), cmp(b, TW_OP_EQ, lit(k))));
    pairs = pairs == nullptr ? pair : reinterpret_cast<Node*>(q().and_(pairs, pair));
  }
  select_plan* two = plan({{"T", {"A", "B"}}, {"U", {"C"}}}, pairs);
  ASSERT_EQ(expand_where_query(&stmt_, two), 0);
  ASSERT_EQ(ListCount(two->or_branches), 1);
  // The same node must come back, not merely an equal condition: nothing was expanded or copied.
  EXPECT_EQ(ListData(ListFirst(two->or_branches)), static_cast<void*>(pairs));
  exec_branch* br2 = branch(two, pairs);
  ASSERT_EQ(optimise_query_select(&stmt_, two, br2, &run_), 0);
  // Each top-level term is an OR, and no comparison inside one may become a restriction.
  EXPECT_EQ(br2->restrictions[0].count, 0);

  // A chain of 100000 ANDed comparisons and an IN list of 100000 values.
  Node* deep = nullptr;
  // The chain leans left and is almost 100000 levels deep, so a walk that recursed once per level
  // would need that much stack.
  for (int32_t k = 0; k < 100000; ++k) {
    Node* term = cmp(a, TW_OP_NE, lit(k));
    deep = deep == nullptr ? term : reinterpret_cast<Node*>(q().and_(deep, term));
  }
  select_plan* one = plan({{"T", {"A", "B"}}}, deep);
  ASSERT_EQ(expand_where_query(&stmt_, one), 0);
  // Without an OR the expansion leaves the list null.
  EXPECT_EQ(one->or_branches, nullptr);
  exec_branch* br3 = branch(one, one->prolog->condition);
  check_for_dead_ends(&stmt_, br3);
  ASSERT_EQ(optimise_query_select(&stmt_, one, br3, &run_), 0);
  // One restriction for each A <> k: none is dropped or merged, however many there are.
  EXPECT_EQ(br3->restrictions[0].count, 100000);

  sql_list* values = q().list({});
  // ListAppend returns the list, which has to be stored back because it starts out empty.
  for (int32_t k = 0; k < 100000; ++k) values->list = ListAppend(q().integer(k), values->list, root_);
  select_plan* listed = plan({{"T", {"A", "B"}}}, reinterpret_cast<Node*>(make_in(a, values)));
  ASSERT_EQ(expand_where_query(&stmt_, listed), 0);
  // The three-value IN above splits into a branch per value; a list this long must stay in one
  // branch.
  EXPECT_EQ(ListCount(listed->or_branches), 1);
}

}  // namespace
}  // namespace tw::testing
