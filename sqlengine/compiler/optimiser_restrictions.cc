// The extraction of restrictions: the comparisons of a branch condition that a
// FROM table's storage driver may apply while it reads the table, as
// RDIQualifier records, and the entry point that chooses a branch's join
// order and builds every table's final restriction set.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sqlengine/compiler/optimiser_internal.h"
#include "support/tw_diag.h"

namespace tw::optimiser {

// Chooses the order (optimiser_cost.cc); positions are left in the branch.
void choose_join_order(engine_statement* statement, select_plan* plan, exec_branch* branch,
                       single_exec* run);

namespace {

// A walk's stack of nodes: the first few on the C++ stack, the rest on the
// heap, so that the walks made at every execution allocate nothing for the
// usual small conditions.
class node_stack {
 public:
  explicit node_stack(Node* root) { push_back(root); }
  void push_back(Node* node) {
    if (size_ < kInline) {
      inline_[size_] = node;
    } else {
      more_.push_back(node);
    }
    ++size_;
  }
  bool empty() const { return size_ == 0; }
  Node* pop() {
    --size_;
    if (size_ < kInline) return inline_[size_];
    Node* node = more_.back();
    more_.pop_back();
    return node;
  }

 private:
  static constexpr size_t kInline = 32;
  Node* inline_[kInline];
  std::vector<Node*> more_;  // entries kInline and above
  size_t size_ = 0;
};

// Calls f on each top-level AND term of condition, left to right.
template <typename F>
void for_each_and_term(Node* condition, F f) {
  node_stack stack(condition);
  while (!stack.empty()) {
    Node* node = stack.pop();
    if (node == nullptr) continue;
    if (sql_expression* e = as_expression(node); e != nullptr && e->expr_class == TW_EXPR_AND) {
      stack.push_back(e->right);
      stack.push_back(e->left);
      continue;
    }
    f(node);
  }
}

struct extraction {
  engine_statement* statement;
  select_plan* plan;
  exec_branch* branch;
  int32_t table;
  const int32_t* position;  // by FROM index: its position in the join order
  int32_t table_count;      // entries of position
  tw_mem_handle* memory;
  restriction_set* set;
};

bool is_local(const extraction& x, sql_column_reference* c) {
  return c != nullptr && c->table_index == x.table && c->select_item == nullptr && c->outer == 0 &&
         c->driving_side == 0;
}

void push_list(node_stack& stack, const sql_list* list) {
  if (list == nullptr || list->list == nullptr) return;
  for (ListEntry* e = ListFirst(list->list); e != nullptr; e = ListNext(e)) {
    stack.push_back(static_cast<Node*>(ListData(e)));
  }
}

// Pushes the operands of an expression, scalar function, LIKE, null test or
// IN node (an IN's values, not its sub-query) for the walks below.
void push_operands(Node* node, node_stack& stack) {
  switch (node->kind) {
    case TW_KIND_EXPRESSION: {
      auto* e = reinterpret_cast<sql_expression*>(node);
      stack.push_back(e->left);
      stack.push_back(e->right);
      break;
    }
    case TW_KIND_FUNCTION_CALL: {
      auto* f = reinterpret_cast<sql_function_call*>(node);
      stack.push_back(f->operand1);
      stack.push_back(f->operand2);
      stack.push_back(f->operand3);
      push_list(stack, f->arguments);
      break;
    }
    case TW_KIND_LIKE: {
      auto* l = reinterpret_cast<sql_like*>(node);
      stack.push_back(l->operand);
      stack.push_back(l->pattern);
      stack.push_back(l->escape);
      break;
    }
    case TW_KIND_NULL_TEST:
      stack.push_back(reinterpret_cast<sql_null_test*>(node)->column);
      break;
    case TW_KIND_IN: {
      auto* in = reinterpret_cast<sql_in*>(node);
      stack.push_back(in->operand);
      push_list(stack, in->values);
      break;
    }
    default:
      break;
  }
}

// Walks the nodes below root (its own stack, so no depth is too deep):
// visit(node, stack) pushes the operands it wants walked and answers false to
// end the walk, whose result is then false.
template <typename Visit>
bool every_node(Node* root, Visit visit) {
  node_stack stack(root);
  while (!stack.empty()) {
    Node* node = stack.pop();
    if (node != nullptr && !visit(node, stack)) return false;
  }
  return true;
}

// Whether the expression gives its value before table x.table is read. A
// column of the table itself makes it undefined: a restriction's operand is
// evaluated before the table's current row exists.
bool is_expression_defined(const extraction& x, Node* root) {
  return every_node(root, [&](Node* node, node_stack& stack) {
    switch (node->kind) {
      case TW_KIND_VALUE:
      case TW_KIND_SHORT_VALUE:
      case TW_KIND_PARAMETER_MARKER:
        break;
      case TW_KIND_EXPRESSION:
      case TW_KIND_FUNCTION_CALL:
      case TW_KIND_LIKE:
        push_operands(node, stack);
        break;
      case TW_KIND_COLUMN_REFERENCE: {
        auto* c = reinterpret_cast<sql_column_reference*>(node);
        if (c->holder_plan != nullptr && c->select_item == nullptr) break;  // outer reference
        if (c->driving_side == 1) break;  // the join's driving source is read first
        if (c->table_index < 0 || c->table_index >= x.table_count) {
          return false;
        }
        if (c->table_index == x.table) return false;
        // Later positions are read in outer loops, so their row is current.
        if (x.position[c->table_index] < x.position[x.table]) return false;
        break;
      }
      default:
        return false;
    }
    return true;
  });
}

// A restriction's qualifier lies in one block with its list entry, and the
// set's first also with the list's head: the restrictions are made again at
// every execution, and nothing takes one off its list.
struct restriction_block {
  ListEntry entry;
  RDIQualifier qualifier;
};
struct first_restriction_block {
  List head;  // first: the set's list is the block's address
  restriction_block restriction;
  RDIQualifier* only[1];  // the set's array while the set has one restriction
};
static_assert(offsetof(first_restriction_block, head) == 0);

void add_restriction(extraction& x, int32_t column_id, int32_t column_id2, int32_t op, Node* expr,
                     Node* column_node) {
  List* list = x.set->restrictions;
  restriction_block* block = nullptr;
  if (list == nullptr) {
    auto* first = static_cast<first_restriction_block*>(tw_mem_alloc(x.memory, sizeof(first_restriction_block)));
    if (first == nullptr) cry_distinct_error(x.statement);
    list = &first->head;
    *list = List{};
    block = &first->restriction;
  } else {
    block = static_cast<restriction_block*>(tw_mem_alloc(x.memory, sizeof(restriction_block)));
    if (block == nullptr) cry_distinct_error(x.statement);
  }
  RDIQualifier* q = &block->qualifier;
  *q = RDIQualifier{};
  q->column_id = column_id;
  q->column_id2 = column_id2;
  q->operation = op;
  q->expr = expr;
  q->column_node = column_node;
  ListEntry* entry = &block->entry;
  entry->data = q;
  entry->next = nullptr;
  entry->prev = list->last;
  if (list->last != nullptr) {
    list->last->next = entry;
  } else {
    list->first = entry;
  }
  list->last = entry;
  ++list->count;
  x.set->restrictions = list;
}

bool is_restricting_operator(int32_t op) {
  return (op >= TW_OP_LT && op <= TW_OP_NE) || op == RDI_OP_LIKE || op == RDI_OP_IS_NULL;
}

// One top-level AND term of the branch condition.
void extract_cry_func(extraction& x, Node* node) {
  Node* l = nullptr;
  Node* r = nullptr;
  int32_t op = 0;
  if (node->kind == TW_KIND_LIKE) {
    l = reinterpret_cast<sql_like*>(node)->operand;
    r = node;
    op = RDI_OP_LIKE;
  } else if (node->kind == TW_KIND_NULL_TEST) {
    l = reinterpret_cast<sql_null_test*>(node)->column;
    r = node;
    op = RDI_OP_IS_NULL;
  } else if (sql_expression* e = as_expression(node); e != nullptr && e->expr_class == TW_EXPR_OPERATOR) {
    l = e->left;
    r = e->right;
    op = e->op;
  }
  if (l == nullptr || r == nullptr || !is_restricting_operator(op)) return;
  sql_column_reference* lc = as_column(l);
  sql_column_reference* rc = as_column(r);

  // Both sides columns of join sources (negative table indexes): kept for a
  // join source's own single table, the only table such a column can be of.
  if (lc != nullptr && rc != nullptr && lc->table_index < 0 && rc->table_index < 0) {
    if (x.plan->table_count != 1) return;
    if (lc->driving_side == 0 && is_expression_defined(x, r)) {
      add_restriction(x, lc->column_index + 1, 0, op, r, l);
    }
    if (rc->driving_side == 0 && is_expression_defined(x, l)) {
      add_restriction(x, rc->column_index + 1, 0, mirror_operator(op), l, r);
    }
    return;
  }
  const bool l_local = is_local(x, lc);
  const bool r_local = is_local(x, rc);
  if (l_local && r_local) {
    if (op == RDI_OP_LIKE || op == RDI_OP_IS_NULL) return;
    add_restriction(x, lc->column_index + 1, rc->column_index + 1, op, nullptr, l);
    return;
  }
  if (l_local || r_local) {
    sql_column_reference* column = l_local ? lc : rc;
    Node* operand = l_local ? r : l;
    // A LIKE operand holds the tested column itself; its pattern and escape
    // must not need the table's own row.
    bool defined = false;
    if (op == RDI_OP_LIKE) {
      auto* like = reinterpret_cast<sql_like*>(operand);
      defined = is_expression_defined(x, like->pattern) &&
                is_expression_defined(x, like->escape);
    } else {
      defined = is_expression_defined(x, operand);
    }
    if (defined) {
      add_restriction(x, column->column_index + 1, 0, l_local ? op : mirror_operator(op), operand,
                      reinterpret_cast<Node*>(column));
      return;
    }
  }
  if (l_local && r->kind == TW_KIND_NULL_TEST) {
    add_restriction(x, lc->column_index + 1, 0, RDI_OP_IS_NULL, r, l);
  }
}

}  // namespace

std::vector<Node*> and_terms(Node* condition) {
  std::vector<Node*> terms;
  for_each_and_term(condition, [&](Node* term) { terms.push_back(term); });
  return terms;
}

bool filter_tables(const select_plan* plan, Node* term, std::vector<int32_t>* tables) {
  tables->clear();
  const bool made_of_filter_parts = every_node(term, [&](Node* node, node_stack& stack) {
    switch (node->kind) {
      case TW_KIND_VALUE:
      case TW_KIND_SHORT_VALUE:
        // The special registers (USER, CURRENT_DATE, ...) read the statement.
        if (reinterpret_cast<Value*>(node)->type > TW_VALUE_DAY_TIME_INTERVAL) return false;
        break;
      case TW_KIND_PARAMETER_MARKER:
        break;
      case TW_KIND_IN:
        if (reinterpret_cast<sql_in*>(node)->subquery != nullptr) return false;
        push_operands(node, stack);
        break;
      case TW_KIND_EXPRESSION:
      case TW_KIND_LIKE:
      case TW_KIND_NULL_TEST:
        push_operands(node, stack);
        break;
      case TW_KIND_COLUMN_REFERENCE: {
        auto* c = reinterpret_cast<sql_column_reference*>(node);
        if (c->referenced_expression != nullptr || c->select_item != nullptr || c->driving_side != 0 ||
            c->other_source != nullptr) {
          return false;
        }
        if (c->holder_plan != nullptr || c->outer != 0) break;  // the enclosing query's row
        if (c->table_index < 0 || c->table_index >= plan->table_count) return false;
        const plan_table* t = plan->tables[c->table_index];
        if (t == nullptr || t->columns == nullptr || t->nested_source != nullptr) return false;
        bool known = false;
        for (int32_t seen : *tables) known = known || seen == c->table_index;
        if (!known) tables->push_back(c->table_index);
        break;
      }
      default:
        // Sub-queries, set functions, CASE, CAST and scalar functions (some
        // read the connection) stay with the WHERE test.
        return false;
    }
    return true;
  });
  return made_of_filter_parts && !tables->empty();
}

bool is_filter_only(Node* term) {
  if (term == nullptr) return false;
  if (term->kind == TW_KIND_IN) return true;
  sql_expression* e = as_expression(term);
  return e != nullptr && (e->expr_class == TW_EXPR_OR || e->expr_class == TW_EXPR_NOT);
}

namespace {

// Gives each table the terms whose innermost table it is in the branch's
// join order, on the run's memory.
void place_filters(engine_statement* statement, select_plan* plan, exec_branch* branch,
                   tw_mem_handle* memory) {
  const int32_t n = plan->table_count;
  std::vector<int32_t> position(static_cast<size_t>(n), 0);
  for (int32_t p = 0; p < n; ++p) {
    const auto index = static_cast<int32_t>(branch->join_order[p] - branch->execlets);
    if (index >= 0 && index < n) position[static_cast<size_t>(index)] = p;
  }
  std::vector<std::vector<Node*>> placed(static_cast<size_t>(n));
  std::vector<int32_t> tables;
  for (Node* term : and_terms(branch->condition)) {
    if (!filter_tables(plan, term, &tables)) continue;
    int32_t innermost = tables[0];
    for (int32_t t : tables) {
      if (position[static_cast<size_t>(t)] < position[static_cast<size_t>(innermost)]) innermost = t;
    }
    placed[static_cast<size_t>(innermost)].push_back(term);
  }
  for (int32_t t = 0; t < n; ++t) {
    restriction_set* set = &branch->restrictions[t];
    const auto& terms = placed[static_cast<size_t>(t)];
    set->filter_count = static_cast<int32_t>(terms.size());
    set->filters = nullptr;
    if (terms.empty()) continue;
    set->filters = static_cast<Node**>(tw_mem_alloc(memory, sizeof(Node*) * terms.size()));
    if (set->filters == nullptr) cry_distinct_error(statement);
    for (size_t i = 0; i < terms.size(); ++i) set->filters[i] = terms[i];
  }
}

}  // namespace

void extract_restrictions(engine_statement* statement, select_plan* plan, exec_branch* branch,
                          int32_t table, tw_mem_handle* memory) {
  const int32_t n = plan->table_count > 0 ? plan->table_count : 0;
  // The positions of a few tables on the C++ stack, of more on the heap.
  constexpr int32_t kInlineTables = 16;
  int32_t inline_position[kInlineTables] = {};
  std::vector<int32_t> more_position;
  int32_t* position = inline_position;
  if (n > kInlineTables) {
    more_position.assign(static_cast<size_t>(n), 0);
    position = more_position.data();
  }
  for (int32_t p = 0; p < n; ++p) {
    const auto index = static_cast<int32_t>(branch->join_order[p] - branch->execlets);
    if (index >= 0 && index < n) position[index] = p;
  }
  extraction x{statement, plan, branch, table, position, n, memory, &branch->restrictions[table]};
  x.set->restrictions = nullptr;
  x.set->count = 0;
  x.set->array = nullptr;
  // The top-level AND terms only: a comparison below OR, NOT, CASE, a
  // function or a sub-query does not hold for every row the query returns.
  for_each_and_term(branch->condition, [&](Node* term) { extract_cry_func(x, term); });
  x.set->count = ListCount(x.set->restrictions);
}

}  // namespace tw::optimiser

extern "C" int32_t optimise_query_select(engine_statement* statement, select_plan* plan,
                                         exec_branch* branch, single_exec* run) {
  using namespace tw::optimiser;
  try {
    const int32_t n = plan->table_count;
    if (n < 2 || branch->condition == nullptr) {
      for (int32_t p = 0; p < n; ++p) {
        branch->join_order[p] = &branch->execlets[p];
        branch->restriction_order[p] = &branch->restrictions[p];
      }
    } else {
      choose_join_order(statement, plan, branch, run);
    }
    for (int32_t t = 0; t < n; ++t) {
      extract_restrictions(statement, plan, branch, t, run->memory);
      restriction_set* set = &branch->restrictions[t];
      if (set->count == 0) continue;
      // A set of one restriction has its array in its list's block.
      set->array = set->count == 1 ? reinterpret_cast<first_restriction_block*>(set->restrictions)->only
                                   : static_cast<RDIQualifier**>(tw_mem_alloc(
                                         run->memory, sizeof(RDIQualifier*) * static_cast<size_t>(set->count)));
      if (set->array == nullptr) cry_distinct_error(statement);
      RDIColumnInfo* columns = branch->execlets[t].table != nullptr ? branch->execlets[t].table->columns
                                                                     : nullptr;
      int32_t k = 0;
      for (ListEntry* e = ListFirst(set->restrictions); e != nullptr; e = ListNext(e)) {
        auto* q = static_cast<RDIQualifier*>(ListData(e));
        const int32_t column_count = branch->execlets[t].table->info.column_count;
        if (columns != nullptr && q->column_id >= 1 && q->column_id <= column_count) {
          q->column_info = &columns[q->column_id - 1];
          if (q->expr == nullptr && q->column_id2 >= 1 && q->column_id2 <= column_count)
            q->column_info2 = &columns[q->column_id2 - 1];
        }
        set->array[k++] = q;
      }
    }
    if (n >= 2 && branch->condition != nullptr) place_filters(statement, plan, branch, run->memory);
    return 0;
  } catch (const optimiser_error& error) {
    return error.code;
  }
}
