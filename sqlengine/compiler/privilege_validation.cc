// Validation of GRANT and REVOKE on a table, CREATE USER and DROP USER,
// COMMIT and ROLLBACK. Privilege entries come privilege by privilege, within
// a privilege grantee by grantee, within a grantee column by column: the
// order in which the executor hands them to the storage multiplexer.
#include <cstdio>

#include "sqlengine/compiler/statement_validation.h"
#include "sqlengine/compiler/validator.h"
#include "support/tw_diag.h"

namespace {

// Turns parsed privilege, user and transaction statements into plan nodes and leaves the plan in
// context->plan. GRANT and REVOKE are first packed into one privilege_statement, so
// validate_privileges serves both: it resolves the table and its columns, then add_privilege and
// add_entries append to the plan's privileges list in nested loops. The columns have to be looked
// up before those loops, because named columns are searched for in plan->columns. The user
// statements carry their identifiers over, and COMMIT and ROLLBACK give bare plan nodes.
const List* list_of(const sql_list* list) { return list != nullptr ? list->list : nullptr; }

// What a GRANT and a REVOKE share: the table, its columns, the entries.
struct privilege_statement {
  // validate_grant and validate_revoke fill these fields by position. The last two share a type,
  // so swapping them would still compile and would exchange the grant option with the behaviour.
  sql_table_name* table;
  sql_list* privileges;  // NULL for ALL
  sql_list* grantees;    // NULL for PUBLIC
  int32_t grant_option;  // GRANT only
  int32_t behaviour;     // REVOKE only
};

// The entries of one privilege step for one grantee (NULL: PUBLIC).
void add_entries(validate_context* context, plan_privileges* plan,
                 const privilege_statement& statement, int32_t action, const sql_list* columns,
                 const sql_identifier* grantee) {
  // Each call makes a separate node, since the list holds pointers and the column loop then sets
  // the column of its own entry. The grantee's text is pointed to, not copied, so it has to live
  // as long as the plan.
  auto make = [&]() {
    auto* entry = static_cast<plan_privilege*>(new_plan(context, TW_PLAN_PRIVILEGE));
    entry->action = action;
    entry->grantee = grantee != nullptr ? grantee->text : nullptr;
    // Stays -1 for an entry that names no column; a found column has an index of 0 or more.
    entry->column_index = -1;
    entry->grant_option = statement.grant_option;
    entry->behaviour = statement.behaviour;
    return entry;
  };
  if (columns == nullptr) {
    plan_append(context, &plan->privileges, make());
    return;
  }
  for (ListEntry* e = ListFirst(columns->list); e != nullptr; e = ListNext(e)) {
    const auto* column = static_cast<const sql_identifier*>(ListData(e));
    const int32_t index = find_table_column(plan->columns, plan->info.column_count, column,
                                            column_rule::any_case);
    // The code below indexes plan->columns directly, so a negative index must not get past this
    // error.
    if (index < 0) {
      char text[TW_DIAG_MESSAGE_MAX + 1];
      std::snprintf(text, sizeof text, "Column %s not found in table %s",
                    identifier_text(column), create_name(statement.table));
      validate_distinct_error(context, "42S22", text);
    }
    plan_privilege* entry = make();
    // The name comes from the table's column record, not from the statement: the search ignores
    // case, so the two may be spelled differently.
    entry->column_name = plan->columns[index].column;
    entry->column_index = index;
    plan_append(context, &plan->privileges, entry);
  }
}

// One privilege step: one pass for PUBLIC, else one per grantee.
void add_privilege(validate_context* context, plan_privileges* plan,
                   const privilege_statement& statement, int32_t action, const sql_list* columns) {
  if (statement.grantees == nullptr) {
    add_entries(context, plan, statement, action, columns, nullptr);
    return;
  }
  for (ListEntry* e = ListFirst(statement.grantees->list); e != nullptr; e = ListNext(e)) {
    add_entries(context, plan, statement, action, columns,
                static_cast<const sql_identifier*>(ListData(e)));
  }
}

void validate_privileges(validate_context* context, int32_t kind,
                         const privilege_statement& statement) {
  auto* plan = static_cast<plan_privileges*>(new_plan(context, kind));
  context->plan = reinterpret_cast<Node*>(plan);
  clear_select_words(context);
  lookup_table(context, statement.table, &plan->info);
  plan->columns = lookup_columns(context, &plan->info, nullptr);
  // ALL is a single step with action 0 and no columns, which gives one entry per grantee, or one
  // in total for PUBLIC.
  if (statement.privileges == nullptr) {
    add_privilege(context, plan, statement, 0, nullptr);
    return;
  }
  // For example, SELECT, UPDATE (a, b) for the grantees u and v gives six entries: SELECT u,
  // SELECT v, UPDATE u a, UPDATE u b, UPDATE v a, UPDATE v b.
  for (ListEntry* e = ListFirst(list_of(statement.privileges)); e != nullptr; e = ListNext(e)) {
    const auto* privilege = static_cast<const sql_privilege*>(ListData(e));
    add_privilege(context, plan, statement, privilege->action, privilege->columns);
  }
}

}  // namespace

void validate_grant(Node* node, validate_context* context) {
  const auto* grant = reinterpret_cast<const sql_grant*>(node);
  validate_privileges(context, TW_PLAN_GRANT,
                      {grant->table, grant->privileges, grant->grantees, grant->grant_option, 0});
}

void validate_revoke(Node* node, validate_context* context) {
  const auto* revoke = reinterpret_cast<const sql_revoke*>(node);
  validate_privileges(context, TW_PLAN_REVOKE,
                      {revoke->table, revoke->privileges, revoke->grantees, 0, revoke->behaviour});
}

void validate_create_user(Node* node, validate_context* context) {
  const auto* statement = reinterpret_cast<const sql_create_user*>(node);
  auto* plan = static_cast<plan_create_user*>(new_plan(context, TW_PLAN_CREATE_USER));
  context->plan = reinterpret_cast<Node*>(plan);
  plan->user = const_cast<char*>(identifier_text(statement->user));
  plan->authorization = const_cast<char*>(identifier_text(statement->authorization));
  plan->link = const_cast<char*>(identifier_text(statement->link));
}

void validate_drop_user(Node* node, validate_context* context) {
  const auto* statement = reinterpret_cast<const sql_drop_user*>(node);
  auto* plan = static_cast<plan_drop_user*>(new_plan(context, TW_PLAN_DROP_USER));
  context->plan = reinterpret_cast<Node*>(plan);
  plan->user = const_cast<char*>(identifier_text(statement->user));
  plan->link = const_cast<char*>(identifier_text(statement->link));
}

void validate_commit(Node*, validate_context* context) {
  context->plan = static_cast<Node*>(new_plan(context, TW_PLAN_COMMIT));
}

void validate_rollback(Node*, validate_context* context) {
  context->plan = static_cast<Node*>(new_plan(context, TW_PLAN_ROLLBACK));
}
