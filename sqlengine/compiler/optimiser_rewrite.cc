// The optimiser's rewriting of a search condition: IN lists into
// comparisons, AND distributed below OR, the split into OR branches, and the
// dead-end test of a branch condition. Every walk keeps its own stack, so the
// deepest condition the parser accepts is safe.
#include <cstdint>
#include <utility>
#include <vector>

#include "sqlengine/compiler/optimiser_internal.h"
#include "support/tw_diag.h"
#include "support/tw_node_kinds.h"
#include "tw/engine_functions.h"

namespace tw::optimiser {

void cry_distinct_error(engine_statement* statement) {
  if (statement != nullptr && statement->errors != nullptr) {
    PostError(statement->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY001",
              "Memory allocation error");
  }
  throw optimiser_error{};
}

tw_mem_handle* tree_memory(engine_statement* statement) {
  if (statement->parse != nullptr && statement->parse->tree_memory != nullptr) {
    return statement->parse->tree_memory;
  }
  return plan_memory(statement);
}

tw_mem_handle* plan_memory(engine_statement* statement) {
  return statement->prepare_pool != nullptr ? statement->prepare_pool : statement->pool;
}

namespace {

sql_expression* make_expression(engine_statement* statement, int32_t expr_class, int32_t op,
                                Node* left, Node* right) {
  auto* node = static_cast<sql_expression*>(
      newNode(tw_node_size(TW_KIND_EXPRESSION), TW_KIND_EXPRESSION, tree_memory(statement)));
  if (node == nullptr) cry_distinct_error(statement);
  node->expr_class = expr_class;
  node->op = op;
  node->left = left;
  node->right = right;
  return node;
}

// IN (e1, e2, ...) on a column: the ORed equalities, or for NOT IN the ANDed
// inequalities, left-deep in list order; anything else unchanged.
Node* expand_in_expr(engine_statement* statement, Node* node) {
  if (node == nullptr || node->kind != TW_KIND_IN) return node;
  auto* in = reinterpret_cast<sql_in*>(node);
  if (in->subquery != nullptr || in->values == nullptr || in->values->list == nullptr ||
      as_column(in->operand) == nullptr || ListCount(in->values->list) == 0) {
    return node;
  }
  const int32_t op = in->negated ? TW_OP_NE : TW_OP_EQ;
  const int32_t join = in->negated ? TW_EXPR_AND : TW_EXPR_OR;
  Node* built = nullptr;
  for (ListEntry* e = ListFirst(in->values->list); e != nullptr; e = ListNext(e)) {
    Node* comparison = reinterpret_cast<Node*>(
        make_expression(statement, TW_EXPR_OPERATOR, op, in->operand, static_cast<Node*>(ListData(e))));
    built = built == nullptr ? comparison
                             : reinterpret_cast<Node*>(make_expression(statement, join, 0, built, comparison));
  }
  return built;
}

// Rewrites every IN that stands as an operand of an expression node below
// root (and root itself).
Node* expand_in(engine_statement* statement, Node* root) {
  root = expand_in_expr(statement, root);
  std::vector<sql_expression*> stack;
  if (sql_expression* e = as_expression(root)) stack.push_back(e);
  while (!stack.empty()) {
    sql_expression* e = stack.back();
    stack.pop_back();
    e->left = expand_in_expr(statement, e->left);
    e->right = expand_in_expr(statement, e->right);
    if (sql_expression* l = as_expression(e->left)) stack.push_back(l);
    if (sql_expression* r = as_expression(e->right)) stack.push_back(r);
  }
  return root;
}

bool is_and_or(Node* node) { return is_class(node, TW_EXPR_AND) || is_class(node, TW_EXPR_OR); }

bool is_or(Node* node) { return is_class(node, TW_EXPR_OR); }

// Visits root and the expression nodes below it that `within` accepts,
// reached through accepted nodes only, each after its operands (post
// order). visit may rewrite a node's operands: they have been visited.
template <typename Within, typename Visit>
void post_order(Node* root, Within within, Visit visit) {
  std::vector<std::pair<sql_expression*, bool>> stack;
  if (within(root)) stack.emplace_back(as_expression(root), false);
  while (!stack.empty()) {
    auto [e, children_done] = stack.back();
    stack.pop_back();
    if (!children_done) {
      stack.emplace_back(e, true);
      if (within(e->right)) stack.emplace_back(as_expression(e->right), false);
      if (within(e->left)) stack.emplace_back(as_expression(e->left), false);
      continue;
    }
    visit(e);
  }
}

// Number of OR branches the distribution would give, saturating just past
// the cap so that long conditions cannot overflow it.
uint64_t count_branches(Node* root) {
  constexpr uint64_t kPastCap = TW_OPTIMISER_MAX_BRANCHES + 1;
  if (!is_and_or(root)) return 1;
  std::vector<uint64_t> results;
  post_order(root, is_and_or, [&](sql_expression* e) {
    uint64_t right = 1;
    uint64_t left = 1;
    if (is_and_or(e->right)) {
      right = results.back();
      results.pop_back();
    }
    if (is_and_or(e->left)) {
      left = results.back();
      results.pop_back();
    }
    uint64_t n = e->expr_class == TW_EXPR_OR ? left + right : left * right;
    results.push_back(n > kPastCap ? kPastCap : n);
  });
  return results.back();
}

// An AND node whose operands already have their ORs on top becomes
// (K AND A) OR (K AND B) when one operand is A OR B and the other K; the new
// ANDs are rewritten in turn. K is shared, not copied. The depth is bounded
// by the branch cap, which the caller checked.
void demorgan_func(engine_statement* statement, sql_expression* node) {
  if (node->expr_class != TW_EXPR_AND) return;
  sql_expression* either = nullptr;
  Node* k = nullptr;
  if (is_class(node->left, TW_EXPR_OR)) {
    either = as_expression(node->left);
    k = node->right;
  } else if (is_class(node->right, TW_EXPR_OR)) {
    either = as_expression(node->right);
    k = node->left;
  } else {
    return;
  }
  sql_expression* first = make_expression(statement, TW_EXPR_AND, 0, k, either->left);
  sql_expression* second = make_expression(statement, TW_EXPR_AND, 0, k, either->right);
  node->expr_class = TW_EXPR_OR;
  node->op = 0;
  node->left = reinterpret_cast<Node*>(first);
  node->right = reinterpret_cast<Node*>(second);
  demorgan_func(statement, first);
  demorgan_func(statement, second);
}

// Pushes every AND below every OR of the condition's AND/OR structure,
// post-order, in place.
Node* apply_demorgan(engine_statement* statement, Node* root) {
  post_order(root, is_and_or, [&](sql_expression* e) { demorgan_func(statement, e); });
  return root;
}

// The operands of the top OR nodes that are not OR nodes themselves, in the
// order of a post-order walk of those ORs.
List* local_extract_or_func(engine_statement* statement, Node* root, List* branches) {
  post_order(root, is_or, [&](sql_expression* e) {
    for (Node* operand : {e->left, e->right}) {
      if (is_or(operand)) continue;
      List* grown = ListAppend(operand, branches, plan_memory(statement));
      if (grown == nullptr) cry_distinct_error(statement);
      branches = grown;
    }
  });
  return branches;
}

bool is_literal(Node* node) {
  return node != nullptr && (node->kind == TW_KIND_VALUE || node->kind == TW_KIND_SHORT_VALUE);
}

}  // namespace

int32_t is_expression_constant(engine_statement* statement, Node* condition) {
  if (condition == nullptr) return 1;
  if (is_literal(condition)) return 1;
  sql_expression* e = as_expression(condition);
  if (e == nullptr || e->expr_class != TW_EXPR_OPERATOR || !is_literal(e->left) ||
      !is_literal(e->right)) {
    return 0;
  }
  engine_function_table* functions =
      statement != nullptr && statement->dbc != nullptr ? statement->dbc->functions : nullptr;
  if (functions == nullptr || functions->check_expression == nullptr) return 0;
  int32_t truth = 0;
  tw_mem_handle* scratch = tw_mem_alloc_handle(statement->pool);
  if (scratch == nullptr) return 0;
  const int32_t rc = functions->check_expression(&truth, condition, scratch);
  tw_mem_release_handle(scratch);
  // A condition that cannot be evaluated now is left to the run, which
  // reports its error; it is no dead end.
  if (rc != 0) return 0;
  return truth == 1 ? 0 : 1;
}

}  // namespace tw::optimiser

extern "C" int32_t expand_where_query(engine_statement* statement, select_plan* plan) {
  using namespace tw::optimiser;
  try {
    if (plan == nullptr || plan->prolog == nullptr || plan->prolog->condition == nullptr) return 0;
    Node* s = expand_in(statement, plan->prolog->condition);
    const uint64_t branches = count_branches(s);
    List* list = nullptr;
    if (branches > TW_OPTIMISER_MAX_BRANCHES || (plan->joined_from != 0 && branches > 1)) {
      // Past the cap, or over a joined FROM item, the condition stays one
      // branch; its restrictions come only from its top-level AND terms.
      list = ListAppend(s, nullptr, plan_memory(statement));
      if (list == nullptr) cry_distinct_error(statement);
    } else if (branches > 1) {
      s = apply_demorgan(statement, s);
      list = local_extract_or_func(statement, s, nullptr);
    } else if (plan->joined_from != 0) {
      list = ListAppend(s, nullptr, plan_memory(statement));
      if (list == nullptr) cry_distinct_error(statement);
    }
    plan->prolog->condition = s;
    plan->or_branches = list;
    return 0;
  } catch (const optimiser_error& error) {
    return error.code;
  }
}

extern "C" void check_for_dead_ends(engine_statement* statement, exec_branch* branch) {
  if (branch == nullptr || branch->condition == nullptr) return;
  branch->dead_end = tw::optimiser::is_expression_constant(statement, branch->condition);
}
