// Validation of searched and positioned UPDATE and DELETE. A searched
// statement becomes an internal query over its table (SELECT ALL * FROM table
// WHERE condition) that the executor runs to find the rows; a positioned one
// names the cursor of another statement of the connection, whose current row
// it changes.
#include "sqlengine/compiler/expression_walker.h"
#include "sqlengine/compiler/statement_validation.h"
#include "sqlengine/compiler/validator.h"
#include "support/tw_string.h"

namespace {

constexpr const char* kUnknownType = "Invalid or unknown type in insert value list";

const List* list_of(const sql_list* list) { return list != nullptr ? list->list : nullptr; }

// Where the columns named in SET values are found: the target's columns (a
// searched UPDATE) or the cursor's FROM table (a positioned one).
struct assignment_target {
  RDIColumnInfo* columns;
  int32_t column_count;
  int32_t table_index;     // of the columns' table among the query's FROM items
  List** parameters;       // the statement's parameter markers
};

struct assignment_walk {
  validate_context* context;
  const assignment_target* target;
};

// Parameter markers join the statement's list; a column reference not bound
// yet is bound to the target's column of its name.
void assignment_func(Node* node, void* data) {
  auto* walk = static_cast<assignment_walk*>(data);
  if (node->kind == TW_KIND_PARAMETER_MARKER) {
    plan_append(walk->context, walk->target->parameters, node);
    return;
  }
  if (node->kind != TW_KIND_COLUMN_REFERENCE) return;
  auto* ref = reinterpret_cast<sql_column_reference*>(node);
  if (ref->column_info != nullptr || ref->select_item != nullptr || ref->holder_plan != nullptr ||
      ref->column == nullptr) {
    return;
  }
  const assignment_target* target = walk->target;
  const int32_t index = find_table_column(target->columns, target->column_count, ref->column,
                                          column_rule::by_quoting);
  if (index < 0) {
    validate_general_errorf(walk->context, "column '%s' not found in table", ref->column->text);
  }
  ref->column_info = &target->columns[index];
  ref->column_index = index;
  ref->table_index = target->table_index;
}

// The value of SET column = ... for the entry: DEFAULT, NULL, a sub-query
// of degree one, or an expression.
void validate_assignment(validate_context* context, const sql_set_clause* clause,
                         plan_value* entry, const assignment_target& target) {
  const int32_t column_type = entry->column->type_info.type;
  if (clause->set_default != 0) {
    entry->is_default = 1;
    return;
  }
  if (clause->set_null != 0) return;
  if (clause->subquery != nullptr) {
    select_plan* sub =
        validate_internal_query(context, clause->subquery, &entry->subquery_statement);
    if (sub->degree != 1) {
      validate_distinct_error(context, "21S01", "Degree of sub query does not match column list");
    }
    check_assignment(context, sub->items[0]->type, column_type, true, kUnknownType);
    entry->subquery = sub;
    for (ListEntry* e = ListFirst(sub->parameters); e != nullptr; e = ListNext(e)) {
      plan_append(context, target.parameters, ListData(e));
    }
    return;
  }
  Node* value = clause->value;
  if (value == nullptr) return;
  entry->expression = value;
  reset_expression(value);
  assignment_walk walk{context, &target};
  inorder_traverse_expression(value, assignment_func, &walk);
  const int32_t type = type_value_expression(context, value, target.parameters);
  if (type == 0 && value->kind == TW_KIND_PARAMETER_MARKER) {
    auto* marker = reinterpret_cast<sql_parameter_marker*>(value);
    marker->type_source = nullptr;
    marker->column_info = entry->column;
    marker->compared = 0;
    return;
  }
  // Character values are converted only where INSERT stores them.
  check_assignment(context, type, column_type, false, kUnknownType);
}

// The SET list into value entries, in statement order. With cursor_columns
// each column must be one of the cursor's FOR UPDATE columns (updatable, one
// flag per column; NULL: none is).
void validate_column_list(validate_context* context, const sql_list* set_clauses,
                          const assignment_target& target, column_rule rule, bool cursor_columns,
                          const int32_t* updatable, List** values) {
  for (ListEntry* e = ListFirst(list_of(set_clauses)); e != nullptr; e = ListNext(e)) {
    const auto* clause = static_cast<const sql_set_clause*>(ListData(e));
    const int32_t index =
        find_table_column(target.columns, target.column_count, clause->column, rule);
    if (index < 0) validate_distinct_error(context, "42S22", "Column not found");
    if (cursor_columns && (updatable == nullptr || updatable[index] == 0)) {
      validate_distinct_error(context, "HY000", "Column not updatable");
    }
    auto* entry = static_cast<plan_value*>(new_plan(context, TW_PLAN_VALUE));
    entry->column = &target.columns[index];
    entry->column_index = index;
    validate_assignment(context, clause, entry, target);
    plan_append(context, values, entry);
  }
}

// Whether the internal query may go to the target's storage target whole.
int32_t query_passes(const select_plan* query, const RDITableInfo& info) {
  return query->pass_through == 1 && query->link_index == info.link_index ? 1 : 0;
}

// Without pass-through the executor changes rows by key.
void check_keyset(validate_context* context, int32_t pass_through, int32_t key_columns,
                  const select_plan* query) {
  if (pass_through != 0) return;
  if (key_columns < 1) {
    validate_distinct_error(context, "HY000",
                            "Base table has no distinct key information, so is not updatable");
  }
  if (query->keyset == 0) validate_distinct_error(context, "HY000", "Unable to form keyset query");
}

// The statement of the connection whose cursor bears the name, compared
// regardless of case (so that a generated name is found however the
// statement writes it); it must stand on a row of an open SELECT.
engine_statement* cursor_statement(validate_context* context, const sql_identifier* name) {
  engine_statement* found = nullptr;
  const engine_connection* dbc = context->statement->dbc;
  if (dbc != nullptr && name != nullptr && name->text != nullptr) {
    for (ListEntry* e = ListFirst(dbc->cursor_statements); e != nullptr && found == nullptr;
         e = ListNext(e)) {
      auto* other = static_cast<engine_statement*>(ListData(e));
      if (other != nullptr && other->cursor_name[0] != '\0' &&
          string_compare(other->cursor_name, name->text) == 0) {
        found = other;
      }
    }
  }
  if (found == nullptr || (found->state != ENGINE_S6 && found->state != ENGINE_S7)) {
    validate_distinct_error(context, "34000", "Invalid cursor name");
  }
  return found;
}

// The SELECT plan that the executor made current when it opened the cursor.
select_plan* cursor_plan(validate_context* context, const engine_statement* cursor) {
  auto* plan = static_cast<Node*>(cursor->run);
  if (plan == nullptr || plan->kind != TW_PLAN_SELECT) {
    validate_distinct_error(context, "34000", "Invalid cursor name");
  }
  return reinterpret_cast<select_plan*>(plan);
}

// The first FROM item of the cursor's query that the table name names.
int32_t cursor_table(validate_context* context, const select_plan* plan,
                     const sql_table_name* table) {
  for (int32_t t = 0; t < plan->table_count; ++t) {
    const sql_table_reference* reference = plan->tables[t]->reference;
    if (reference == nullptr || reference->table == nullptr) continue;
    if (compare_names(reinterpret_cast<const Node*>(table),
                      reinterpret_cast<const Node*>(reference->table)) == 0) {
      return t;
    }
  }
  validate_distinct_error(context, "HY000", "Table name not in cursor");
}

}  // namespace

void validate_delete(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_delete_searched*>(node);
  auto* plan = static_cast<plan_delete*>(new_plan(context, TW_PLAN_DELETE));
  context->plan = reinterpret_cast<Node*>(plan);
  clear_select_words(context);
  lookup_table(context, statement->table, &plan->info);
  const int32_t key_columns = plan->info.pk_column_count;
  sql_query* query = make_internal_query(context, statement->table, statement->condition);
  plan->query = validate_internal_query(context, query, &plan->internal);
  plan->parameters = plan->query->parameters;
  plan->pass_through = query_passes(plan->query, plan->info);
  if (plan->info.pass_through == 0) plan->pass_through = 0;
  check_keyset(context, plan->pass_through, key_columns, plan->query);
}

void validate_update(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_update_searched*>(node);
  auto* plan = static_cast<plan_update*>(new_plan(context, TW_PLAN_UPDATE));
  context->plan = reinterpret_cast<Node*>(plan);
  clear_select_words(context);
  lookup_table(context, statement->table, &plan->info);
  plan->columns = checked_columns(context, &plan->info);
  const int32_t key_columns = plan->info.pk_column_count;
  sql_query* query = make_internal_query(context, statement->table, statement->condition);
  plan->query = validate_internal_query(context, query, &plan->internal);
  for (ListEntry* e = ListFirst(plan->query->parameters); e != nullptr; e = ListNext(e)) {
    plan_append(context, &plan->parameters, ListData(e));
  }
  const assignment_target target{plan->columns, plan->info.column_count, 0, &plan->parameters};
  validate_column_list(context, statement->set_clauses, target, column_rule::by_quoting, false,
                       nullptr, &plan->values);
  plan->pass_through = query_passes(plan->query, plan->info);
  for (ListEntry* e = ListFirst(plan->values); e != nullptr; e = ListNext(e)) {
    const select_plan* sub = static_cast<plan_value*>(ListData(e))->subquery;
    if (sub != nullptr && (sub->pass_through == 0 || sub->link_index != plan->info.link_index)) {
      plan->pass_through = 0;
    }
  }
  if (plan->info.pass_through == 0) plan->pass_through = 0;
  check_keyset(context, plan->pass_through, key_columns, plan->query);
  // Every row to change is found before the first change, so that a row
  // moved along the index the query reads is changed once.
  plan->collect_first = 1;
}

void validate_delete_pos(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_delete_positioned*>(node);
  engine_statement* cursor = cursor_statement(context, statement->cursor);
  const select_plan* query = cursor_plan(context, cursor);
  if (query->keyset != 1) validate_distinct_error(context, "HY000", "Cursor not updatable");
  auto* plan =
      static_cast<plan_delete_positioned*>(new_plan(context, TW_PLAN_DELETE_POSITIONED));
  context->plan = reinterpret_cast<Node*>(plan);
  plan->cursor = cursor;
  plan->table_index = cursor_table(context, query, statement->table);
}

void validate_update_pos(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_update_positioned*>(node);
  engine_statement* cursor = cursor_statement(context, statement->cursor);
  const select_plan* query = cursor_plan(context, cursor);
  if (query->for_update != 1 || query->keyset != 1) {
    validate_distinct_error(context, "HY000", "Cursor not updatable");
  }
  auto* plan =
      static_cast<plan_update_positioned*>(new_plan(context, TW_PLAN_UPDATE_POSITIONED));
  context->plan = reinterpret_cast<Node*>(plan);
  plan->cursor = cursor;
  plan->table_index = cursor_table(context, query, statement->table);
  plan_table* table = query->tables[plan->table_index];
  const assignment_target target{table->columns, table->info.column_count, plan->table_index,
                                 &plan->parameters};
  validate_column_list(context, statement->set_clauses, target, column_rule::any_case, true,
                       table->updatable, &plan->values);
}
