// Joined tables: each side of a joined FROM item becomes a query of its own
// (a join source), USING and NATURAL become an ON-style join condition, the
// condition's names resolve against the two sources, the condition joins the
// search condition of the driven source, and simple equalities of the
// enclosing query go down into the driving source.
#include <cstring>
#include <vector>

#include "sqlengine/compiler/expression_walker.h"
#include "sqlengine/compiler/query_validation.h"
#include "sqlengine/compiler/type_classes.h"
#include "support/tw_node_kinds.h"
#include "support/tw_string.h"

namespace {

select_plan* current_plan(const validate_context* context) {
  return reinterpret_cast<select_plan*>(context->plan);
}

bool has_text(const sql_identifier* id) {
  return id != nullptr && id->text != nullptr && id->text[0] != '\0';
}

bool is_or(const Node* node) {
  return node != nullptr && node->kind == TW_KIND_EXPRESSION &&
         reinterpret_cast<const sql_expression*>(node)->expr_class == TW_EXPR_OR;
}

bool is_literal(const Node* node) {
  return node != nullptr && (node->kind == TW_KIND_VALUE || node->kind == TW_KIND_SHORT_VALUE);
}


Node* make_and(validate_context* context, Node* left, Node* right) {
  return reinterpret_cast<Node*>(make_plan_expression(context, TW_EXPR_AND, 0, left, right));
}

// The operands of the OR nodes at the top of a condition that are not OR
// nodes themselves, left to right (without recursion: an OR chain is as deep
// as it is long).
std::vector<Node*> or_operands(Node* condition) {
  std::vector<Node*> operands;
  std::vector<Node*> stack{condition};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    if (is_or(node)) {
      const auto* e = reinterpret_cast<const sql_expression*>(node);
      stack.push_back(e->right);
      stack.push_back(e->left);
    } else {
      operands.push_back(node);
    }
  }
  return operands;
}

// The operands joined by OR again, left-associated.
Node* join_or(validate_context* context, const std::vector<Node*>& operands) {
  Node* result = nullptr;
  for (Node* operand : operands) {
    result = result == nullptr
                 ? operand
                 : reinterpret_cast<Node*>(
                       make_plan_expression(context, TW_EXPR_OR, 0, result, operand));
  }
  return result;
}

// a merged with b. An OR on one side takes the other side into each of its
// operands; with ORs on both sides the two disjunctions are multiplied out.
// The nodes of a and b are left as they are: new AND and OR nodes are made,
// so the parse tree never changes.
Node* merge_where(validate_context* context, Node* a, Node* b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  if (!is_or(a) && !is_or(b)) return make_and(context, a, b);
  std::vector<Node*> merged;
  if (is_or(a) && is_or(b)) {
    for (Node* x : or_operands(a)) {
      for (Node* y : or_operands(b)) merged.push_back(make_and(context, x, y));
    }
  } else if (is_or(a)) {
    for (Node* x : or_operands(a)) merged.push_back(make_and(context, x, b));
  } else {
    for (Node* y : or_operands(b)) merged.push_back(make_and(context, y, a));
  }
  return join_or(context, merged);
}

// The search condition of a source plan changes on a prolog of its own, so
// that a derived table's tree keeps the condition the user wrote.
void set_source_condition(select_plan* plan, Node* condition, validate_context* context) {
  if (plan->prolog->join_source == 0) {
    auto* copy =
        static_cast<sql_select_prolog*>(new_tree_node(context, TW_KIND_SELECT_PROLOG));
    *copy = *plan->prolog;
    plan->prolog = copy;
  }
  plan->prolog->condition = condition;
  if (condition != nullptr) rebuild_or_branches(plan, context);
}

// validate_join_source: a derived table is its own source; a base table or
// a nested joined table gets a query SELECT * FROM it made here.
sql_query* validate_join_source(sql_table_reference* reference, validate_context* context) {
  sql_query* query = reference->derived;
  if (query == nullptr) {
    auto* prolog = static_cast<sql_select_prolog*>(new_tree_node(context, TW_KIND_SELECT_PROLOG));
    prolog->quantifier = TW_QUANTIFIER_ALL;
    prolog->from = static_cast<sql_list*>(new_tree_node(context, TW_KIND_LIST));
    plan_append(context, &prolog->from->list, reference);
    prolog->join_source = 1;
    query = static_cast<sql_query*>(new_tree_node(context, TW_KIND_QUERY));
    query->prolog = prolog;
  }
  validate_sub_query(context, query, TW_SUBQUERY_FROM);
  return query;
}

// extract_table_name: the qualifier of a USING column on one side.
void extract_table_name(const sql_table_reference* reference, sql_column_reference* ref,
                        validate_context* context) {
  if (reference->correlation != nullptr) {
    ref->table = reference->correlation;
    return;
  }
  if (reference->joined != nullptr) {
    validate_distinct_error(context, "HY000", "Unnamed SubJoin not allowed with USING join");
  }
  if (reference->derived != nullptr) {
    validate_distinct_error(context, "HY000", "Unnamed SubQuery not allowed with USING join");
  }
  ref->catalog = reference->table->catalog;
  ref->schema = reference->table->schema;
  ref->table = reference->table->table;
}

bool names_equal(const sql_identifier* a, const sql_identifier* b) {
  if (a->quoted != 0 && b->quoted != 0) return std::strcmp(a->text, b->text) == 0;
  return string_compare(a->text, b->text) == 0;
}

const RDIColumnInfo* item_column_info(const plan_select_item* item) {
  const Node* e = item->sublist != nullptr ? item->sublist->expression : nullptr;
  if (e == nullptr || e->kind != TW_KIND_COLUMN_REFERENCE) return nullptr;
  return reinterpret_cast<const sql_column_reference*>(e)->column_info;
}

bool joinable(const plan_select_item* left, const plan_select_item* right) {
  if (left->type != right->type) return false;
  if (promote_operation_type(left->type, right->type, TW_OP_EQ) == TW_PROMOTE_CONFLICT) {
    return false;
  }
  if (type_base(left->type) != TW_CLASS_CHARACTER) return true;
  const RDIColumnInfo* a = item_column_info(left);
  const RDIColumnInfo* b = item_column_info(right);
  return a == nullptr || b == nullptr || a->type_info.column_size == b->type_info.column_size;
}

// A column reference of the join condition bound to item k of a source.
sql_column_reference* source_reference(validate_context* context, const sql_identifier* name,
                                       sql_query* source, int32_t k, sql_query* other,
                                       int32_t driving) {
  auto* ref = static_cast<sql_column_reference*>(new_tree_node(context, TW_KIND_COLUMN_REFERENCE));
  select_plan* plan = source->plan;
  ref->column = const_cast<sql_identifier*>(name);
  ref->column_info = nullptr;
  ref->select_item = plan->items[k];
  ref->holder_plan = plan;
  ref->column_index = k;
  ref->table_index = -6;
  ref->other_source = other;
  ref->driving_side = driving;
  return ref;
}

// The equalities of the same-named columns of both sources, ANDed onto the
// condition; the right columns that joined are flagged as NATURAL duplicates.
Node* natural_condition(sql_joined_table* join, plan_join* record, Node* condition,
                        validate_context* context) {
  select_plan* left = record->left->plan;
  select_plan* right = record->right->plan;
  const bool left_drives = record->side != TW_JOIN_RIGHT;
  record->natural_duplicates = static_cast<int32_t*>(
      plan_alloc(context, sizeof(int32_t) * (left->degree + right->degree + 1)));
  bool any = false;
  for (int32_t i = 0; i < left->degree; ++i) {
    const sql_identifier* a = item_name(left->items[i]);
    if (!has_text(a)) continue;
    for (int32_t j = 0; j < right->degree; ++j) {
      const sql_identifier* b = item_name(right->items[j]);
      if (!has_text(b) || !names_equal(a, b) || !joinable(left->items[i], right->items[j])) {
        continue;
      }
      Node* l = reinterpret_cast<Node*>(
          source_reference(context, a, record->left, i, record->right, left_drives ? 1 : 0));
      Node* r = reinterpret_cast<Node*>(
          source_reference(context, b, record->right, j, record->left, left_drives ? 0 : 1));
      Node* equality =
          reinterpret_cast<Node*>(make_plan_expression(context, TW_EXPR_OPERATOR, TW_OP_EQ, l, r));
      condition = condition == nullptr ? equality : make_and(context, condition, equality);
      record->natural_duplicates[j] = 1;
      any = true;
    }
  }
  if (!any) validate_distinct_error(context, "HY000", "No joinable columns");
  record->natural_count = 0;
  for (int32_t j = 0; j < right->degree; ++j) record->natural_count += record->natural_duplicates[j];
  context->natural_count = record->natural_count;
  context->natural_flags = record->natural_duplicates;
  (void)join;
  return condition;
}

// A select item of a source named by the reference: by alias, else by the
// parts of its own column reference; link names are not compared.
bool part_matches(const sql_identifier* candidate, const sql_identifier* written) {
  if (!has_text(written) || !has_text(candidate)) return true;
  return column_strcmp(candidate->text, written->text, written->quoted) == 0;
}

bool source_item_matches(const sql_column_reference* ref, const plan_select_item* item) {
  const sql_select_sublist* sublist = item->sublist;
  if (sublist == nullptr) return false;
  if (sublist->alias != nullptr) {
    return column_strcmp(sublist->alias->text, ref->column->text, ref->column->quoted) == 0;
  }
  const Node* e = sublist->expression;
  if (e == nullptr || e->kind != TW_KIND_COLUMN_REFERENCE) return false;
  const auto* own = reinterpret_cast<const sql_column_reference*>(e);
  return part_matches(own->catalog, ref->catalog) && part_matches(own->schema, ref->schema) &&
         part_matches(own->table, ref->table) && has_text(own->column) &&
         column_strcmp(own->column->text, ref->column->text, ref->column->quoted) == 0;
}

// A derived table's items are named by their own references, which never
// carry the derived table's correlation name; in a join condition that name
// qualifies the derived source's items too, since USING builds exactly such
// names.
bool derived_qualifier(const sql_column_reference* ref, const sql_table_reference* source) {
  return source->derived != nullptr && source->correlation != nullptr && has_text(ref->table) &&
         !has_text(ref->schema) && !has_text(ref->catalog) &&
         column_strcmp(source->correlation->text, ref->table->text, ref->table->quoted) == 0;
}

bool column_name_matches(const sql_column_reference* ref, const plan_select_item* item) {
  const sql_identifier* shown = item_name(item);
  return has_text(shown) &&
         column_strcmp(shown->text, ref->column->text, ref->column->quoted) == 0;
}

int32_t count_matches(const sql_column_reference* ref, const select_plan* plan,
                      const sql_table_reference* source, int32_t* index) {
  const bool by_correlation = derived_qualifier(ref, source);
  // A derived table's columns are named through its correlation name only: a
  // name qualified by another table is not one of them.
  if (source->derived != nullptr && source->correlation != nullptr && has_text(ref->table) &&
      !by_correlation) {
    return 0;
  }
  int32_t count = 0;
  for (int32_t k = 0; k < plan->degree; ++k) {
    const plan_select_item* item = plan->items[k];
    if (item == nullptr) continue;
    if (by_correlation ? column_name_matches(ref, item) : source_item_matches(ref, item)) {
      ++count;
      *index = k;
    }
  }
  return count;
}

[[noreturn]] void join_name_error(validate_context* context, const sql_column_reference* ref,
                                  const char* what) {
  if (has_text(ref->table)) {
    validate_general_errorf(context, "column '%s.%s' %s in either join sources", ref->table->text,
                            ref->column->text, what);
  }
  validate_general_errorf(context, "column '%s' %s in either join sources", ref->column->text,
                          what);
}

struct join_walk {
  validate_context* context;
  const sql_joined_table* join;
};

void validate_join_func(Node* node, void* data) {
  auto* walk = static_cast<join_walk*>(data);
  validate_context* context = walk->context;
  const plan_join* record = context->join;
  switch (node->kind) {
    case TW_KIND_COLUMN_REFERENCE: {
      auto* ref = reinterpret_cast<sql_column_reference*>(node);
      if (ref->column == nullptr || ref->holder_plan != nullptr || ref->column_info != nullptr) {
        return;
      }
      const bool left_drives = record->side != TW_JOIN_RIGHT;
      sql_query* driving = left_drives ? record->left : record->right;
      sql_query* other = left_drives ? record->right : record->left;
      int32_t in_driving = -1;
      int32_t in_other = -1;
      const sql_table_reference* driving_ref = left_drives ? walk->join->left : walk->join->right;
      const sql_table_reference* other_ref = left_drives ? walk->join->right : walk->join->left;
      const int32_t d = count_matches(ref, driving->plan, driving_ref, &in_driving);
      const int32_t o = count_matches(ref, other->plan, other_ref, &in_other);
      if (d == 0 && o == 0) join_name_error(context, ref, "not found");
      if (!((d == 1 && o == 0) || (d == 0 && o == 1))) join_name_error(context, ref, "not unique");
      sql_query* found = d == 1 ? driving : other;
      const int32_t k = d == 1 ? in_driving : in_other;
      ref->column_info = nullptr;
      ref->select_item = found->plan->items[k];
      ref->holder_plan = found->plan;
      ref->column_index = k;
      ref->table_index = -6;
      ref->driving_side = d == 1 ? 1 : 0;
      ref->other_source = d == 1 ? other : driving;
      return;
    }
    case TW_KIND_PARAMETER_MARKER:
      register_parameter(context, node);
      return;
    case TW_KIND_SET_FUNCTION:
      validate_distinct_error(context, "HY000", "SET predicate not allowed in joining expr");
    case TW_KIND_EXISTS:
      validate_distinct_error(context, "HY000", "EXISTS predicate not allowed in joining expr");
    case TW_KIND_IN:
      validate_distinct_error(context, "HY000", "IN predicate not allowed in joining expr");
    case TW_KIND_QUANTIFIED:
      validate_distinct_error(context, "HY000", "QUANTIFIED predicate not allowed in joining expr");
    case TW_KIND_QUERY:
      validate_distinct_error(context, "HY000", "SubQuery not allowed in joining expr");
    case TW_KIND_EXPRESSION: {
      const Node* right = reinterpret_cast<const sql_expression*>(node)->right;
      if (right != nullptr && right->kind == TW_KIND_QUERY) {
        validate_distinct_error(context, "HY000", "SubQuery not allowed in joining expr");
      }
      return;
    }
    default:
      return;
  }
}

void validate_joining_columns(validate_context* context, sql_joined_table* join,
                              plan_join* record) {
  // The node's own ON condition stays as the user wrote it: what USING and
  // NATURAL add is made on the plan memory.
  Node* condition = join->on;
  if (join->using_columns != nullptr) {
    for (ListEntry* e = ListFirst(join->using_columns->list); e != nullptr; e = ListNext(e)) {
      auto* column = static_cast<sql_identifier*>(ListData(e));
      auto* l =
          static_cast<sql_column_reference*>(new_tree_node(context, TW_KIND_COLUMN_REFERENCE));
      auto* r =
          static_cast<sql_column_reference*>(new_tree_node(context, TW_KIND_COLUMN_REFERENCE));
      l->column = column;
      r->column = column;
      extract_table_name(join->left, l, context);
      extract_table_name(join->right, r, context);
      Node* equality = reinterpret_cast<Node*>(make_plan_expression(
          context, TW_EXPR_OPERATOR, TW_OP_EQ, reinterpret_cast<Node*>(l),
          reinterpret_cast<Node*>(r)));
      condition = condition == nullptr ? equality : make_and(context, condition, equality);
    }
  }
  context->join = record;
  context->natural_count = 0;
  if (join->natural != 0) condition = natural_condition(join, record, condition, context);
  record->condition = condition;
  if (condition != nullptr) {
    join_walk walk{context, join};
    inorder_traverse_expression(condition, validate_join_func, &walk);
    // Typing the condition gives its parameter markers the types of their
    // partners.
    extract_type_from_node(condition, context);
  }

  select_plan* driven = nullptr;
  if (record->side == TW_JOIN_LEFT) driven = record->right->plan;
  if (record->side == TW_JOIN_RIGHT) driven = record->left->plan;
  if (driven != nullptr && condition != nullptr) {
    set_source_condition(driven, merge_where(context, driven->prolog->condition, condition),
                         context);
  }
}

// Push-down.

void find_or(Node* node, void* data) {
  if (is_or(node)) *static_cast<bool*>(data) = true;
}

// The column of the source's single base table that source item k reads, or
// -1 when the item is no plain column of it.
int32_t base_column(const select_plan* source, int32_t k) {
  const Node* e = source->items[k]->sublist->expression;
  if (e == nullptr || e->kind != TW_KIND_COLUMN_REFERENCE) return -1;
  const auto* ref = reinterpret_cast<const sql_column_reference*>(e);
  if (ref->column_info == nullptr || ref->holder_plan != nullptr || ref->table_index != 0) {
    return -1;
  }
  return ref->column_index;
}

// attach_where: the equalities of a left-source column and a literal that
// stand as top-level AND terms of the condition, re-pointed at the source's
// base table and ANDed, the newest on the left. Nothing when the condition
// holds an OR anywhere. Only top-level terms are taken: a comparison inside
// CASE, a function or any other expression does not restrict the rows.
Node* attach_where(Node* condition, select_plan* source, validate_context* context) {
  bool has_or = false;
  inorder_traverse_expression(condition, find_or, &has_or);
  if (has_or) return nullptr;
  const plan_table* base = source->tables[0];
  Node* result = nullptr;
  std::vector<Node*> stack{condition};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    if (node == nullptr || node->kind != TW_KIND_EXPRESSION) continue;
    auto* e = reinterpret_cast<sql_expression*>(node);
    if (e->expr_class == TW_EXPR_AND) {
      stack.push_back(e->right);
      stack.push_back(e->left);
      continue;
    }
    if (e->expr_class != TW_EXPR_OPERATOR || e->op != TW_OP_EQ) continue;
    Node* column = e->left;
    Node* literal = e->right;
    if (is_literal(column)) std::swap(column, literal);
    if (column == nullptr || column->kind != TW_KIND_COLUMN_REFERENCE || !is_literal(literal)) {
      continue;
    }
    const auto* ref = reinterpret_cast<const sql_column_reference*>(column);
    if (ref->table_index != -2 || ref->holder_plan != source || ref->column_index < 0 ||
        ref->column_index >= source->degree) {
      continue;
    }
    const int32_t c = base_column(source, ref->column_index);
    if (c < 0 || c >= base->info.column_count) continue;
    auto* copy =
        static_cast<sql_column_reference*>(new_tree_node(context, TW_KIND_COLUMN_REFERENCE));
    *copy = *ref;
    copy->column_info = &base->columns[c];
    copy->column_index = c;
    copy->table_index = 0;
    copy->holder_plan = nullptr;
    copy->select_item = nullptr;
    copy->other_source = nullptr;
    copy->driving_side = 0;
    Node* equality = reinterpret_cast<Node*>(make_plan_expression(
        context, TW_EXPR_OPERATOR, TW_OP_EQ, reinterpret_cast<Node*>(copy), literal));
    result = result == nullptr ? equality : make_and(context, equality, result);
  }
  return result;
}

}  // namespace

sql_identifier* make_plan_identifier(validate_context* context, const char* text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  auto* id = static_cast<sql_identifier*>(new_tree_node(context, TW_KIND_IDENTIFIER));
  const size_t length = std::strlen(text);
  id->text = static_cast<char*>(plan_alloc(context, length + 1));
  std::memcpy(id->text, text, length + 1);
  return id;
}

sql_expression* make_plan_expression(validate_context* context, int32_t expr_class, int32_t op,
                                     Node* left, Node* right) {
  auto* e = static_cast<sql_expression*>(new_tree_node(context, TW_KIND_EXPRESSION));
  e->expr_class = expr_class;
  e->op = op;
  e->left = left;
  e->right = right;
  return e;
}

const sql_identifier* item_name(const plan_select_item* item) {
  const sql_select_sublist* sublist = item->sublist;
  if (sublist == nullptr) return nullptr;
  if (sublist->alias != nullptr) return sublist->alias;
  const Node* e = sublist->expression;
  if (e != nullptr && e->kind == TW_KIND_COLUMN_REFERENCE) {
    return reinterpret_cast<const sql_column_reference*>(e)->column;
  }
  return nullptr;
}

select_plan* join_left_plan(const sql_joined_table* join) { return join->join_plan->left->plan; }
select_plan* join_right_plan(const sql_joined_table* join) {
  return join->join_plan->right->plan;
}

void rebuild_or_branches(select_plan* plan, validate_context* context) {
  plan->or_branches = nullptr;
  Node* condition = plan->prolog->condition;
  if (!is_or(condition)) return;
  for (Node* operand : or_operands(condition)) plan_append(context, &plan->or_branches, operand);
}

void validate_joined_table(validate_context* context, sql_joined_table* join) {
  auto* record = static_cast<plan_join*>(new_plan(context, TW_PLAN_JOIN));
  record->join_class = join->join_class;
  record->side = join->side;
  record->left = validate_join_source(join->left, context);
  record->right = validate_join_source(join->right, context);
  validate_joining_columns(context, join, record);
  join->join_plan = record;
}

void merge_joined_table(validate_context* context, sql_joined_table* join) {
  select_plan* plan = current_plan(context);
  if (plan->outer != nullptr || plan->prolog->condition == nullptr) return;
  const plan_join* record = join->join_plan;
  select_plan* source = record->side == TW_JOIN_LEFT ? record->left->plan : record->right->plan;
  if (source->table_count != 1 || source->tables[0]->nested_source != nullptr) return;
  // A grouped source would count other rows with the equality in its WHERE.
  if (source->group_count != 0 || source->having != nullptr ||
      source->select_set_functions != nullptr) {
    return;
  }
  Node* pushed = attach_where(plan->prolog->condition, source, context);
  if (pushed == nullptr) return;
  set_source_condition(source, merge_where(context, source->prolog->condition, pushed), context);
}
