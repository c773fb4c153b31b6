// Validation of INSERT: the target table and its columns, one value entry
// per column that receives a value (from a VALUES list or the select list of
// a source query), the statement's parameter markers and the pass-through
// decision.
#include "sqlengine/compiler/expression_walker.h"
#include "sqlengine/compiler/statement_validation.h"
#include "sqlengine/compiler/validator.h"

namespace {

constexpr const char* kCountMismatch = "Insert value list does not match column list";
constexpr const char* kUnknownType = "Invalid or unknown type in insert value list";

const List* list_of(const sql_list* list) { return list != nullptr ? list->list : nullptr; }

// Carries both the context and the plan through the walker's single context pointer.
struct value_walk {
  validate_context* context;
  plan_insert* plan;
};

// Parameter markers of a value join the statement's list; a column has no
// value to give here.
void value_func(Node* node, void* data) {
  auto* walk = static_cast<value_walk*>(data);
  if (node->kind == TW_KIND_PARAMETER_MARKER) {
    plan_append(walk->context, &walk->plan->parameters, node);
  } else if (node->kind == TW_KIND_COLUMN_REFERENCE) {
    validate_distinct_error(walk->context, "HY000", "Unexpected column name found in Value list");
  }
}

// The entry points into plan->columns, so that array must be set before the first value is checked
// and must stay where it is afterwards.
plan_value* new_value(validate_context* context, plan_insert* plan, int32_t column) {
  auto* entry = static_cast<plan_value*>(new_plan(context, TW_PLAN_VALUE));
  entry->column = &plan->columns[column];
  entry->column_index = column;
  return entry;
}

// One VALUES value for the column.
void check_column(validate_context* context, plan_insert* plan, int32_t column, Node* value) {
  plan_value* entry = new_value(context, plan, column);
  // DEFAULT sets only the flag. Any other marker of this kind, like a NULL value, leaves the
  // entry's expression and flag as new_plan made them, but the entry is still appended.
  if (value != nullptr && value->kind == TW_KIND_INSERT_VALUE_MARKER) {
    if (reinterpret_cast<sql_insert_value_marker*>(value)->marker == TW_INSERT_VALUE_DEFAULT) {
      entry->is_default = 1;
    }
  } else if (value != nullptr) {
    entry->expression = value;
    reset_expression(value);
    value_walk walk{context, plan};
    // The markers must be collected before typing, because type_value_expression is handed the
    // same parameter list.
    inorder_traverse_expression(value, value_func, &walk);
    const int32_t type = type_value_expression(context, value, &plan->parameters);
    // Type 0 means that no type was found. Only a marker standing alone is excused from the
    // assignment check; a larger expression of type 0 still goes through it.
    if (type == 0 && value->kind == TW_KIND_PARAMETER_MARKER) {
      // A lone marker takes the column's type.
      auto* marker = reinterpret_cast<sql_parameter_marker*>(value);
      marker->type_source = nullptr;
      marker->column_info = entry->column;
      marker->compared = 0;
    } else {
      check_assignment(context, type, entry->column->type_info.type, true, kUnknownType);
    }
  }
  plan_append(context, &plan->values, entry);
}

// One select item of the source query for the column.
void check_query(validate_context* context, plan_insert* plan, int32_t column,
                 const plan_select_item* item) {
  plan_value* entry = new_value(context, plan, column);
  // The item's type was settled when the source query was validated, so nothing is walked or typed
  // again here.
  entry->expression = item->sublist != nullptr ? item->sublist->expression : nullptr;
  check_assignment(context, item->type, entry->column->type_info.type, true, kUnknownType);
  plan_append(context, &plan->values, entry);
}

// The table column that a listed column names, regardless of case.
int32_t listed_column(validate_context* context, const plan_insert* plan,
                      const sql_identifier* name) {
  // The index goes straight into plan->columns in new_value, so callers depend on the error below
  // ending the validation for a negative one.
  const int32_t index =
      find_table_column(plan->columns, plan->info.column_count, name, column_rule::any_case);
  if (index < 0) {
    validate_general_errorf(context, "column '%s' not found in specified tables",
                            identifier_text(name));
  }
  return index;
}

void validate_insert_source(validate_context* context, plan_insert* plan,
                            sql_insert_source* source) {
  // DEFAULT VALUES adds no value entries at all, and plan->source is left unset.
  if (source == nullptr || source->default_values != 0) return;
  const int32_t count = plan->info.column_count;
  const List* columns = list_of(source->columns);
  const int32_t listed = ListCount(columns);
  // The number of values or select items, then one entry per column.
  auto check_counts = [&](int32_t given) {
    // For a table of three columns, no column list calls for exactly 3 values; the list (a, b)
    // calls for 2; a list of four fails even with 4 values. The loops below step through columns
    // and values together and rely on this check for their bounds.
    if (columns == nullptr ? given != count : given != listed || listed > count) {
      validate_distinct_error(context, "21S01", kCountMismatch);
    }
  };
  if (source->query != nullptr) {
    select_plan* query = validate_internal_query(context, source->query, &plan->source_statement);
    plan->source = query;
    check_counts(query->degree);
    if (columns == nullptr) {
      for (int32_t c = 0; c < count; ++c) check_query(context, plan, c, query->items[c]);
    } else {
      // k is the place in the column list and c the place in the table. For columns (b, a) of a
      // table (a, b), item 0 goes to column 1, so entries follow the written order and
      // column_index tells the target.
      int32_t k = 0;
      for (ListEntry* e = ListFirst(columns); e != nullptr; e = ListNext(e), ++k) {
        const int32_t c = listed_column(context, plan, static_cast<sql_identifier*>(ListData(e)));
        check_query(context, plan, c, query->items[k]);
      }
    }
    // Markers of a source query were gathered while it was validated; they are taken over in their
    // order.
    for (ListEntry* e = ListFirst(query->parameters); e != nullptr; e = ListNext(e)) {
      plan_append(context, &plan->parameters, ListData(e));
    }
    return;
  }
  const List* values = list_of(source->values);
  check_counts(ListCount(values));
  ListEntry* value = ListFirst(values);
  if (columns == nullptr) {
    for (int32_t c = 0; c < count; ++c, value = ListNext(value)) {
      check_column(context, plan, c, static_cast<Node*>(ListData(value)));
    }
    return;
  }
  for (ListEntry* e = ListFirst(columns); e != nullptr; e = ListNext(e), value = ListNext(value)) {
    const int32_t c = listed_column(context, plan, static_cast<sql_identifier*>(ListData(e)));
    check_column(context, plan, c, static_cast<Node*>(ListData(value)));
  }
}

}  // namespace

// The order matters: the lookup fills plan->info, the columns are derived from it, and the source
// check needs both the columns and their count.
void validate_insert(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_insert*>(node);
  auto* plan = static_cast<plan_insert*>(new_plan(context, TW_PLAN_INSERT));
  context->plan = reinterpret_cast<Node*>(plan);
  clear_select_words(context);
  lookup_table(context, statement->table, &plan->info);
  plan->columns = checked_columns(context, &plan->info);
  validate_insert_source(context, plan, statement->source);
  const select_plan* source = plan->source;
  // A VALUES list does not stand in the way of pass-through; a source query must itself pass
  // through on the target's link. With the target on link 1 and the source on link 2 the result is
  // 0.
  plan->pass_through =
      source == nullptr ||
              (source->pass_through == 1 && source->link_index == plan->info.link_index)
          ? 1
          : 0;
  // The target table has the last word: if it cannot pass through, neither can the statement.
  if (plan->info.pass_through == 0) plan->pass_through = 0;
}
