// Helpers of the DDL, privilege and row-change validators: name fields,
// column searches, private statement copies with their internal queries, and
// the typing and assignment check of values.
#include "sqlengine/compiler/statement_validation.h"

#include <cstring>

#include "sqlengine/compiler/assignment_types.h"
#include "sqlengine/compiler/query_validation.h"
#include "sqlengine/compiler/type_classes.h"
#include "support/tw_node_kinds.h"
#include "support/tw_string.h"

const char* identifier_text(const sql_identifier* id) {
  return id != nullptr && id->text != nullptr ? id->text : nullptr;
}

// A text longer than the field is cut instead of written past its end: with a 128-byte field, 200
// characters keep the first 127 and field[127] becomes the zero. Bytes behind the terminator keep
// their former content.
void copy_name_field(char* field, const char* text) {
  if (text == nullptr) {
    field[0] = '\0';
    return;
  }
  const size_t n = std::strlen(text);
  const size_t kept = n < TW_RDI_NAME - 1 ? n : TW_RDI_NAME - 1;
  std::memcpy(field, text, kept);
  field[kept] = '\0';
}

// Both users below call this on their own copy of the context, so the words of the enclosing
// statement survive.
void clear_select_words(validate_context* context) {
  context->select_list = 0;
  context->having = 0;
  context->set_function = 0;
}

RDIColumnInfo* checked_columns(validate_context* context, RDITableInfo* info) {
  int32_t result = 0;
  RDIColumnInfo* columns = lookup_columns(context, info, &result);
  // Answer 1 passes like 0, and the array goes back without a null check; find_table_column
  // answers -1 for a null one.
  if (result != 0 && result != 1) validate_fail(context);
  return columns;
}

int32_t find_table_column(const RDIColumnInfo* columns, int32_t count, const sql_identifier* name,
                          column_rule rule) {
  if (columns == nullptr || name == nullptr || name->text == nullptr) return -1;
  // The first match wins, so under any_case a table holding both qty and QTY gives the lower
  // index.
  for (int32_t c = 0; c < count; ++c) {
    const char* column = columns[c].column;
    bool equal = false;
    switch (rule) {
      case column_rule::by_quoting:
        equal = column_strcmp(column, name->text, name->quoted) == 0;
        break;
      case column_rule::any_case:
        equal = string_compare(column, name->text) == 0;
        break;
      case column_rule::exact:
        // An unquoted qty that the parser holds as QTY misses a column stored as qty under this
        // rule, while any_case finds it.
        equal = std::strcmp(column, name->text) == 0;
        break;
    }
    if (equal) return c;
  }
  return -1;
}

engine_statement* private_statement(validate_context* context) {
  // The copy is shallow: whatever the statement points to is shared with the original.
  auto* copy = static_cast<engine_statement*>(plan_alloc(context, sizeof(engine_statement)));
  *copy = *context->statement;
  // Internal statements are not in the connection's list; a cancel of the
  // statement stops them too.
  copy->next = nullptr;
  // A copy made from another copy keeps the owner already set, so nested internal queries still
  // name the outermost statement.
  if (copy->cancel_owner == nullptr) copy->cancel_owner = context->statement;
  return copy;
}

select_plan* validate_internal_query(validate_context* context, sql_query* query,
                                     engine_statement** internal) {
  engine_statement* copy = private_statement(context);
  auto* plan = static_cast<select_plan*>(new_plan(context, TW_PLAN_SELECT));
  // The context is copied by value, so the plan, join and word changes below never reach the
  // caller's context.
  validate_context inner = *context;
  inner.statement = copy;
  inner.plan = reinterpret_cast<Node*>(plan);
  inner.join = nullptr;
  inner.natural_count = 0;
  inner.natural_flags = nullptr;
  clear_select_words(&inner);
  reset_query(query);
  validate_select_block(query, &inner);
  *internal = copy;
  return plan;
}

// The table and condition nodes are linked in, not copied, so the new block shares them with the
// caller's tree.
sql_query* make_internal_query(validate_context* context, sql_table_name* table, Node* condition) {
  auto* reference =
      static_cast<sql_table_reference*>(new_tree_node(context, TW_KIND_TABLE_REFERENCE));
  reference->table = table;
  auto* from = static_cast<sql_list*>(new_tree_node(context, TW_KIND_LIST));
  plan_append(context, &from->list, reference);
  auto* prolog = static_cast<sql_select_prolog*>(new_tree_node(context, TW_KIND_SELECT_PROLOG));
  prolog->quantifier = TW_QUANTIFIER_ALL;
  prolog->from = from;
  prolog->condition = condition;
  auto* query = static_cast<sql_query*>(new_tree_node(context, TW_KIND_QUERY));
  query->prolog = prolog;
  return query;
}

void check_assignment(validate_context* context, int32_t value_type, int32_t column_type,
                      bool character_passes, const char* unknown_message) {
  // Without a message, a value with no class goes on to value_fits_column, which then decides.
  if (unknown_message != nullptr && type_base(value_type) == TW_CLASS_NONE) {
    validate_general_error(context, unknown_message);
  }
  if (!tw::compiler::value_fits_column(value_type, column_type, character_passes)) {
    validate_general_error(context, "Insert value list type does not match column list");
  }
}

int32_t type_value_expression(validate_context* context, Node* expression, List** parameters) {
  auto* scratch = static_cast<select_plan*>(new_plan(context, TW_PLAN_SELECT));
  validate_context typing = *context;
  typing.plan = reinterpret_cast<Node*>(scratch);
  clear_select_words(&typing);
  const int32_t type = extract_type_from_node(expression, &typing);
  // The scratch plan's entries are appended in their order and as the same objects, behind what
  // *parameters already holds.
  for (ListEntry* e = ListFirst(scratch->parameters); e != nullptr; e = ListNext(e)) {
    plan_append(context, parameters, ListData(e));
  }
  return type;
}
