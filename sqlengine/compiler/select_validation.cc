// SELECT validation: the two SELECT statements, query specifications with
// their FROM items, * and t.* expansion, name resolution of every column
// reference, the keyset columns and the pass-through decision.
#include <cstdio>
#include <cstring>
#include <vector>

#include "sqlengine/compiler/expression_walker.h"
#include "sqlengine/compiler/result_types.h"
#include "sqlengine/compiler/validator.h"
#include "sqlengine/multiplexer/smx.h"
#include "support/tw_node_kinds.h"
#include "support/tw_string.h"
#include "tw/engine_functions.h"

namespace {

select_plan* current_plan(const validate_context* context) {
  return reinterpret_cast<select_plan*>(context->plan);
}

// A copy of the context for a nested part, its flags cleared.
validate_context nested(const validate_context* context, select_plan* plan) {
  validate_context copy = *context;
  copy.plan = reinterpret_cast<Node*>(plan);
  copy.join = nullptr;
  copy.select_list = 0;
  copy.having = 0;
  copy.set_function = 0;
  copy.natural_count = 0;
  copy.natural_flags = nullptr;
  return copy;
}

select_plan* new_select_plan(validate_context* context, select_plan* outer) {
  auto* plan = static_cast<select_plan*>(new_plan(context, TW_PLAN_SELECT));
  plan->outer = outer;
  return plan;
}

// The memory of the parse tree: rewrites of the tree go there, so that the
// tree never points into the plans of one preparation.
tw_mem_handle* tree_memory(const validate_context* context) {
  const engine_statement* s = context->statement;
  if (s->parse != nullptr && s->parse->tree_memory != nullptr) return s->parse->tree_memory;
  return plan_memory(s);
}

const List* list_of(const sql_list* list) { return list != nullptr ? list->list : nullptr; }

bool has_text(const sql_identifier* id) {
  return id != nullptr && id->text != nullptr && id->text[0] != '\0';
}

sql_identifier* make_identifier(validate_context* context, const char* text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  auto* id = static_cast<sql_identifier*>(new_tree_node(context, TW_KIND_IDENTIFIER));
  const size_t length = std::strlen(text);
  id->text = static_cast<char*>(plan_alloc(context, length + 1));
  std::memcpy(id->text, text, length + 1);
  return id;
}

// Validates a query specification that stands inside the current one (a
// derived table or an expression sub-query) on a fresh context.
select_plan* validate_subquery(sql_query* query, validate_context* context) {
  select_plan* outer = current_plan(context);
  select_plan* plan = new_select_plan(context, outer);
  validate_context fresh{};
  fresh.statement = context->statement;
  fresh.plan = reinterpret_cast<Node*>(plan);
  validate_query_specification(query, &fresh);
  return plan;
}

// Single inner join: FROM (a INNER JOIN b ON c) reads as FROM a, b WHERE c.
void flatten_single_inner_join(sql_select_prolog* prolog, validate_context* context) {
  const List* from = list_of(prolog->from);
  if (ListCount(from) != 1) return;
  auto* reference = static_cast<sql_table_reference*>(ListData(ListFirst(from)));
  const sql_joined_table* join = reference->joined;
  if (join == nullptr || join->join_class != TW_JOIN_INNER || join->natural != 0 ||
      join->on == nullptr) {
    return;
  }
  tw_mem_handle* memory = tree_memory(context);
  List* tables = ListAppend(join->left, nullptr, memory);
  if (tables == nullptr || ListAppend(join->right, tables, memory) == nullptr) {
    validate_no_memory(context);
  }
  Node* condition = join->on;
  if (prolog->condition != nullptr) {
    auto* both = static_cast<sql_expression*>(
        newNode(tw_node_size(TW_KIND_EXPRESSION), TW_KIND_EXPRESSION, memory));
    if (both == nullptr) validate_no_memory(context);
    both->expr_class = TW_EXPR_AND;
    both->left = prolog->condition;
    both->right = join->on;
    condition = reinterpret_cast<Node*>(both);
  }
  prolog->from->list = tables;
  prolog->condition = condition;
}

void validate_table_reference(plan_table* table, validate_context* context) {
  select_plan* plan = current_plan(context);
  sql_table_reference* reference = table->reference;
  if (reference->table != nullptr) {
    int32_t result = 4;
    // A part longer than the name fields can name no table of any target.
    SmxHandle* smx = context_smx(context);
    if (names_fit(reference->table) && smx != nullptr) {
      const sql_table_name* name = reference->table;
      result = SMXGetTableInfo(context->statement, smx, extract_link(name),
                               extract_catalog(name), extract_schema(name), extract_name(name),
                               &table->info);
    }
    if (result == 4) {
      char text[TW_DIAG_MESSAGE_MAX + 1];
      std::snprintf(text, sizeof text, "Base table or view %s not found",
                    create_name(reference->table));
      validate_iso_error(context, "42S02", text);
    }
    return;
  }
  if (reference->derived != nullptr) {
    select_plan* derived = validate_subquery(reference->derived, context);
    plan_append(context, &plan->from_plans, derived);
    table->nested_source = reinterpret_cast<Node*>(reference->derived);
    return;
  }
  // Joined tables other than one inner join with ON are validated by the
  // join validation, which this engine does not have yet.
  plan->joined_from = 1;
  table->nested_source = reinterpret_cast<Node*>(reference->joined);
  validate_general_error(context, "joined table not supported");
}

const select_plan* derived_plan(const plan_table* table) {
  return table->nested_source != nullptr ? extract_select(table->nested_source) : nullptr;
}

// Whether the t of t.* names the FROM item.
bool names_item(const plan_table* table, const sql_table_name* qualifier) {
  const sql_table_reference* reference = table->reference;
  const Node* wanted = reinterpret_cast<const Node*>(qualifier);
  if (reference->correlation != nullptr &&
      compare_names(reinterpret_cast<const Node*>(reference->correlation), wanted) == 0) {
    return true;
  }
  return reference->table != nullptr &&
         compare_names(reinterpret_cast<const Node*>(reference->table), wanted) == 0;
}

// The index of the first FROM item that the qualifier of t.* names, or -1.
int32_t find_star_table(const select_plan* plan, const sql_table_name* qualifier) {
  for (int32_t t = 0; t < plan->table_count; ++t) {
    if (names_item(plan->tables[t], qualifier)) return t;
  }
  return -1;
}

int32_t validate_table_items(select_plan* plan, const sql_select_prolog* prolog,
                             validate_context* context) {
  int32_t degree = 0;
  if (prolog->select_list == nullptr) {
    for (int32_t t = 0; t < plan->table_count; ++t) degree += get_select_size(plan->tables[t]);
    return degree;
  }
  for (ListEntry* e = ListFirst(list_of(prolog->select_list)); e != nullptr; e = ListNext(e)) {
    const auto* sublist = static_cast<const sql_select_sublist*>(ListData(e));
    if (sublist->table == nullptr) {
      degree += 1;
      continue;
    }
    const int32_t t = find_star_table(plan, sublist->table);
    if (t < 0) {
      char text[TW_DIAG_MESSAGE_MAX + 1];
      std::snprintf(text, sizeof text, "Base table or view %s not found",
                    create_name(sublist->table));
      validate_iso_error(context, "42S02", text);
    }
    degree += get_select_size(plan->tables[t]);
  }
  return degree;
}

plan_select_item* new_item(validate_context* context, sql_select_sublist* sublist) {
  auto* item = static_cast<plan_select_item*>(new_plan(context, TW_PLAN_SELECT_ITEM));
  item->sublist = sublist;
  return item;
}

// The name a select item shows: its alias, else the column of its column
// reference, else none.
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

// The select items that * or t.* produce for the FROM item t.
void expand_table(select_plan* plan, int32_t t, int32_t* position, validate_context* context) {
  plan_table* table = plan->tables[t];
  const select_plan* derived = derived_plan(table);
  const int32_t count = get_select_size(table);
  for (int32_t c = 0; c < count; ++c) {
    auto* ref =
        static_cast<sql_column_reference*>(new_tree_node(context, TW_KIND_COLUMN_REFERENCE));
    ref->column_index = c;
    ref->table_index = t;
    if (derived == nullptr) {
      RDIColumnInfo* info = &table->columns[c];
      ref->column_info = info;
      ref->link = make_identifier(context, table->info.link_name);
      ref->catalog = make_identifier(context, info->catalog);
      ref->schema = make_identifier(context, info->schema);
      ref->table = table->reference->correlation != nullptr
                       ? table->reference->correlation
                       : make_identifier(context, info->table);
      ref->column = make_identifier(context, info->column);
      if (table->column_use[c] == TW_COLUMN_UNUSED) table->column_use[c] = TW_COLUMN_NEEDED;
    } else {
      plan_select_item* source = derived->items[c];
      ref->select_item = source;
      ref->holder_plan = const_cast<select_plan*>(derived);
      ref->table = table->reference->correlation;
      ref->column = const_cast<sql_identifier*>(item_name(source));
    }
    auto* sublist =
        static_cast<sql_select_sublist*>(new_tree_node(context, TW_KIND_SELECT_SUBLIST));
    sublist->expression = reinterpret_cast<Node*>(ref);
    plan->items[(*position)++] = new_item(context, sublist);
  }
}

void expand_validate(select_plan* plan, const sql_select_prolog* prolog,
                     validate_context* context) {
  int32_t position = 0;
  if (prolog->select_list == nullptr) {
    for (int32_t t = 0; t < plan->table_count; ++t) expand_table(plan, t, &position, context);
    return;
  }
  for (ListEntry* e = ListFirst(list_of(prolog->select_list)); e != nullptr; e = ListNext(e)) {
    auto* sublist = static_cast<sql_select_sublist*>(ListData(e));
    if (sublist->table == nullptr) {
      plan->items[position++] = new_item(context, sublist);
      continue;
    }
    const int32_t t = find_star_table(plan, sublist->table);
    if (t < 0) {
      char text[TW_DIAG_MESSAGE_MAX + 1];
      std::snprintf(text, sizeof text, "Unable to find table %s for wildcard expansion",
                    create_name(sublist->table));
      validate_distinct_error(context, "42S02", text);
    }
    expand_table(plan, t, &position, context);
  }
}

// Name resolution.

struct name_match {
  sql_column_reference* ref;
  int32_t count = 0;
  RDIColumnInfo* column_info = nullptr;
  int32_t table_index = 0;
  int32_t column_index = 0;
  select_plan* holder = nullptr;
  plan_select_item* item = nullptr;
  plan_table* table = nullptr;  // the FROM item of a matched base column
  select_plan* found_in = nullptr;
  int32_t outer = 0;
};

// One qualifier part: equal when either side lacks it.
bool part_matches(const char* candidate, const sql_identifier* written, bool link) {
  if (!has_text(written) || candidate == nullptr || candidate[0] == '\0') return true;
  if (link) return string_compare(candidate, written->text) == 0;
  return column_strcmp(candidate, written->text, written->quoted) == 0;
}

bool column_matches(const sql_column_reference* ref, const char* link, const char* catalog,
                    const char* schema, const char* table, const char* column) {
  return part_matches(link, ref->link, true) && part_matches(catalog, ref->catalog, false) &&
         part_matches(schema, ref->schema, false) && part_matches(table, ref->table, false) &&
         column != nullptr && column_strcmp(column, ref->column->text, ref->column->quoted) == 0;
}

const char* text_of(const sql_identifier* id) { return id != nullptr ? id->text : nullptr; }

bool item_matches(const sql_column_reference* ref, const plan_select_item* item) {
  const sql_select_sublist* sublist = item->sublist;
  if (sublist == nullptr) return false;
  if (sublist->alias != nullptr) {
    return column_strcmp(sublist->alias->text, ref->column->text, ref->column->quoted) == 0;
  }
  const Node* e = sublist->expression;
  if (e == nullptr || e->kind != TW_KIND_COLUMN_REFERENCE) return false;
  const auto* own = reinterpret_cast<const sql_column_reference*>(e);
  return column_matches(ref, text_of(own->link), text_of(own->catalog), text_of(own->schema),
                        text_of(own->table), text_of(own->column));
}

void record(name_match* m, select_plan* plan, int32_t outer) {
  m->count += 1;
  m->found_in = plan;
  m->outer = outer;
}

void enumerate_names(select_plan* plan, const select_plan* current, int32_t outer,
                     bool with_aliases, name_match* m) {
  const sql_column_reference* ref = m->ref;
  select_plan* holder_of_plan = plan == current ? nullptr : plan;
  for (int32_t t = 0; t < plan->table_count; ++t) {
    plan_table* table = plan->tables[t];
    const select_plan* derived = derived_plan(table);
    if (derived == nullptr && table->nested_source == nullptr) {
      const bool correlated = table->reference->correlation != nullptr;
      for (int32_t c = 0; c < table->info.column_count; ++c) {
        const RDIColumnInfo* info = &table->columns[c];
        const bool match =
            correlated
                ? column_matches(ref, nullptr, nullptr, nullptr,
                                 table->reference->correlation->text, info->column)
                : column_matches(ref, table->info.link_name, info->catalog, info->schema,
                                 info->table, info->column);
        if (!match) continue;
        record(m, plan, outer);
        m->column_info = &table->columns[c];
        m->table_index = t;
        m->column_index = c;
        m->holder = holder_of_plan;
        m->item = nullptr;
        m->table = table;
      }
      continue;
    }
    if (derived == nullptr) continue;
    for (int32_t k = 0; k < derived->degree; ++k) {
      plan_select_item* item = derived->items[k];
      if (item == nullptr || !item_matches(ref, item)) continue;
      record(m, plan, outer);
      m->column_info = nullptr;
      m->table_index = -6;
      m->column_index = k;
      m->holder = const_cast<select_plan*>(derived);
      m->item = item;
      m->table = nullptr;
    }
  }
  if (!with_aliases || plan->items == nullptr) return;
  for (int32_t k = 0; k < plan->degree; ++k) {
    plan_select_item* item = plan->items[k];
    if (item == nullptr || item->sublist == nullptr || item->sublist->alias == nullptr) continue;
    if (!item_matches(ref, item)) continue;
    record(m, plan, outer);
    m->column_info = nullptr;
    m->table_index = -1;
    m->column_index = k + 1;
    m->holder = holder_of_plan;
    m->item = item;
    m->table = nullptr;
  }
}

void resolve_column(sql_column_reference* ref, validate_context* context) {
  if (ref->column == nullptr) return;
  select_plan* current = current_plan(context);
  name_match m{ref};
  const bool in_select_list = context->select_list != 0;
  enumerate_names(current, current, 0, !in_select_list, &m);
  for (select_plan* outer = current->outer; m.count == 0 && !in_select_list && outer != nullptr;
       outer = outer->outer) {
    enumerate_names(outer, current, 1, true, &m);
  }
  if (m.count == 0) {
    validate_general_errorf(context, "column '%s' not found in specified tables", ref->column->text);
  }
  if (m.count > 1) {
    validate_general_errorf(context, "column '%s' not unique in specified tables",
                            ref->column->text);
  }
  ref->column_info = m.column_info;
  ref->table_index = m.table_index;
  ref->column_index = m.column_index;
  ref->select_item = m.item;
  ref->holder_plan = m.holder;
  ref->outer = m.outer;
  if (m.table != nullptr && m.table->column_use[m.column_index] == TW_COLUMN_UNUSED) {
    m.table->column_use[m.column_index] = TW_COLUMN_NEEDED;
  }
  if (m.outer != 0) {
    select_plan* holder = m.found_in;
    bool listed = false;
    for (ListEntry* e = ListFirst(holder->correlated_plans); e != nullptr; e = ListNext(e)) {
      listed = listed || ListData(e) == current;
    }
    if (!listed) plan_append(context, &holder->correlated_plans, current);
    current->correlated = 1;
    auto* outer_ref = static_cast<plan_outer_ref*>(new_plan(context, TW_PLAN_OUTER_REF));
    outer_ref->column = ref;
    plan_append(context, &current->outer_references, outer_ref);
  }
}

void register_set_function(sql_set_function* function, validate_context* context) {
  select_plan* plan = current_plan(context);
  auto* record = static_cast<plan_set_function*>(new_plan(context, TW_PLAN_SET_FUNCTION));
  record->function = function;
  function->set_function = record;
  plan_append(context, context->having != 0 ? &plan->having_set_functions
                                            : &plan->select_set_functions,
              record);
  context->set_function = 1;
}

void validate_expression_subquery(sql_query* query, validate_context* context) {
  if (query == nullptr) return;
  select_plan* plan = validate_subquery(query, context);
  plan_append(context, &current_plan(context)->expression_plans, plan);
}

void pass_through_decision(select_plan* plan) {
  if (plan->table_count == 0) return;
  const plan_table* first = plan->tables[0];
  int32_t flag = 1;
  int32_t link = first->info.link_index;
  if (first->nested_source != nullptr) {
    const auto* source = static_cast<const select_plan*>(ListData(ListFirst(plan->from_plans)));
    link = source != nullptr ? source->link_index : 0;
    if (source == nullptr || source->pass_through == 0) flag = 0;
  }
  for (int32_t t = 1; t < plan->table_count; ++t) {
    const plan_table* table = plan->tables[t];
    if (table->nested_source == nullptr && table->info.link_index != link) flag = 0;
  }
  for (const List* plans : {plan->expression_plans, plan->from_plans}) {
    for (ListEntry* e = ListFirst(plans); e != nullptr; e = ListNext(e)) {
      const auto* sub = static_cast<const select_plan*>(ListData(e));
      if (sub->pass_through == 0 || sub->link_index != link) flag = 0;
    }
  }
  if (first->nested_source != nullptr || first->info.pass_through == 0) flag = 0;
  plan->pass_through = flag;
  plan->link_index = link;
}

// The leaves of a query expression in text order, each with the UNION ALL
// flag of the UNION that joins it to the next.
void collect_leaves(sql_query_expression* expression,
                    std::vector<std::pair<sql_query*, int32_t>>* leaves) {
  if (expression == nullptr) return;
  if (expression->query != nullptr) {
    leaves->emplace_back(expression->query, 0);
    return;
  }
  collect_leaves(expression->left, leaves);
  if (!leaves->empty()) leaves->back().second = expression->union_all;
  collect_leaves(expression->right, leaves);
}

select_plan* validate_query_expression(sql_query_expression* expression,
                                       validate_context* context, select_plan* outer) {
  std::vector<std::pair<sql_query*, int32_t>> leaves;
  collect_leaves(expression, &leaves);
  select_plan* first = nullptr;
  select_plan* previous = nullptr;
  for (const auto& [query, union_all] : leaves) {
    select_plan* plan = new_select_plan(context, outer);
    plan->union_all = union_all;
    validate_context copy = nested(context, plan);
    validate_query_specification(query, &copy);
    if (previous != nullptr) {
      previous->next = plan;
      plan->previous = previous;
      // The first plan of a chain lists the markers of the whole statement.
      for (ListEntry* e = ListFirst(plan->parameters); e != nullptr; e = ListNext(e)) {
        plan_append(context, &first->parameters, ListData(e));
      }
    } else {
      first = plan;
    }
    previous = plan;
  }
  return first;
}

void reset_prolog(sql_select_prolog* prolog);

void reset_table_reference(sql_table_reference* reference) {
  if (reference == nullptr) return;
  if (reference->derived != nullptr) reset_query(reference->derived);
  if (sql_joined_table* join = reference->joined) {
    join->join_plan = nullptr;
    reset_table_reference(join->left);
    reset_table_reference(join->right);
    reset_expression(join->on);
  }
}

void reset_prolog(sql_select_prolog* prolog) {
  if (prolog == nullptr) return;
  for (ListEntry* e = ListFirst(list_of(prolog->select_list)); e != nullptr; e = ListNext(e)) {
    reset_expression(static_cast<sql_select_sublist*>(ListData(e))->expression);
  }
  for (ListEntry* e = ListFirst(list_of(prolog->from)); e != nullptr; e = ListNext(e)) {
    reset_table_reference(static_cast<sql_table_reference*>(ListData(e)));
  }
  reset_expression(prolog->condition);
}

void clear_marker(Node* node) {
  if (node == nullptr || node->kind != TW_KIND_PARAMETER_MARKER) return;
  auto* marker = reinterpret_cast<sql_parameter_marker*>(node);
  marker->type_source = nullptr;
  marker->column_info = nullptr;
}

void reset_func(Node* node, void*) {
  switch (node->kind) {
    case TW_KIND_COLUMN_REFERENCE: {
      auto* ref = reinterpret_cast<sql_column_reference*>(node);
      ref->column_info = nullptr;
      ref->select_item = nullptr;
      ref->holder_plan = nullptr;
      ref->outer = 0;
      ref->column_index = 0;
      ref->table_index = 0;
      ref->other_source = nullptr;
      ref->driving_side = 0;
      break;
    }
    case TW_KIND_PARAMETER_MARKER:
      clear_marker(node);
      break;
    case TW_KIND_SET_FUNCTION: {
      auto* set = reinterpret_cast<sql_set_function*>(node);
      set->set_function = nullptr;
      set->result_type = 0;
      break;
    }
    case TW_KIND_LIKE: {
      auto* like = reinterpret_cast<sql_like*>(node);
      like->program = nullptr;
      clear_marker(like->pattern);
      break;
    }
    case TW_KIND_EXISTS:
      reset_query(reinterpret_cast<sql_exists*>(node)->subquery);
      break;
    case TW_KIND_IN:
      reset_query(reinterpret_cast<sql_in*>(node)->subquery);
      break;
    case TW_KIND_QUANTIFIED:
      reset_query(reinterpret_cast<sql_quantified*>(node)->subquery);
      break;
    case TW_KIND_QUERY:
      reset_query(reinterpret_cast<sql_query*>(node));
      break;
    default:
      break;
  }
}

}  // namespace

// Clearing what an earlier validation left in the tree.

void reset_expression(Node* expression) { inorder_traverse_expression(expression, reset_func, nullptr); }

void reset_query(sql_query* query) {
  if (query == nullptr) return;
  query->plan = nullptr;
  reset_prolog(query->prolog);
  for (ListEntry* e = ListFirst(list_of(query->group_by)); e != nullptr; e = ListNext(e)) {
    reset_expression(static_cast<Node*>(ListData(e)));
  }
  reset_expression(query->having);
}

void reset_query_expression(sql_query_expression* expression) {
  if (expression == nullptr) return;
  reset_query(expression->query);
  reset_query_expression(expression->left);
  reset_query_expression(expression->right);
}

// The SELECT statements.

void validate_select_stmt(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_select_statement*>(node);
  reset_query_expression(statement->query);
  for (ListEntry* e = ListFirst(list_of(statement->order_by)); e != nullptr; e = ListNext(e)) {
    reset_expression(static_cast<sql_order_item*>(ListData(e))->key);
  }
  select_plan* first = validate_query_expression(statement->query, context, nullptr);
  if (first == nullptr) validate_general_error(context, "UNKNOWN STMT statement not supported");
  context->plan = reinterpret_cast<Node*>(first);
  if (statement->order_by != nullptr) {
    first->order_by = statement->order_by->list;
    validate_context copy = nested(context, first);
    for (ListEntry* e = ListFirst(first->order_by); e != nullptr; e = ListNext(e)) {
      auto* item = static_cast<sql_order_item*>(ListData(e));
      // A key that is a column number names a select-list position.
      if (item->key != nullptr && item->key->kind == TW_KIND_VALUE) continue;
      validate_expression(item->key, &copy);
    }
  }
}

void validate_select_upd_stmt(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_select_for_update*>(node);
  reset_prolog(statement->prolog);
  for (ListEntry* e = ListFirst(list_of(statement->columns)); e != nullptr; e = ListNext(e)) {
    reset_expression(static_cast<Node*>(ListData(e)));
  }
  select_plan* plan = new_select_plan(context, nullptr);
  plan->for_update = 1;
  plan->keyset = 1;
  context->plan = reinterpret_cast<Node*>(plan);
  validate_context copy = nested(context, plan);
  validate_select_prolog(statement->prolog, &copy);
  extract_keyset_values(&copy);
  extract_column_list(statement->columns, &copy);
}

// Query specifications.

void validate_query_specification(sql_query* query, validate_context* context) {
  select_plan* plan = current_plan(context);
  query->plan = plan;
  plan->keyset = 1;
  {
    validate_context copy = nested(context, plan);
    validate_select_prolog(query->prolog, &copy);
  }
  context->select_list = 0;
  if (query->group_by != nullptr) {
    plan->group_count = ListCount(query->group_by->list);
    plan->group_keys = static_cast<plan_group_key*>(
        plan_alloc(context, sizeof(plan_group_key) * plan->group_count));
    int32_t k = 0;
    for (ListEntry* e = ListFirst(query->group_by->list); e != nullptr; e = ListNext(e)) {
      auto* key = static_cast<Node*>(ListData(e));
      plan->group_keys[k++].expression = key;
      validate_context copy = nested(context, plan);
      validate_expression(key, &copy);
    }
  }
  if (query->having != nullptr) {
    plan->having = query->having;
    validate_context copy = nested(context, plan);
    copy.having = 1;
    validate_expression(query->having, &copy);
  }
  extract_keyset_values(context);
  pass_through_decision(plan);
}

int32_t get_select_size(const plan_table* table) {
  if (table->nested_source == nullptr) return table->info.column_count;
  const select_plan* derived = derived_plan(table);
  return derived != nullptr ? derived->degree : 0;
}

void validate_select_prolog(sql_select_prolog* prolog, validate_context* context) {
  select_plan* plan = current_plan(context);
  plan->prolog = prolog;
  plan->distinct = prolog->quantifier == TW_QUANTIFIER_DISTINCT ? 1 : 0;
  flatten_single_inner_join(prolog, context);

  const List* from = list_of(prolog->from);
  plan->table_count = ListCount(from);
  plan->tables =
      static_cast<plan_table**>(plan_alloc(context, sizeof(plan_table*) * plan->table_count));
  int32_t t = 0;
  for (ListEntry* e = ListFirst(from); e != nullptr; e = ListNext(e)) {
    auto* table = static_cast<plan_table*>(new_plan(context, TW_PLAN_TABLE));
    table->reference = static_cast<sql_table_reference*>(ListData(e));
    plan->tables[t++] = table;
  }

  plan->joined_from = 0;
  for (t = 0; t < plan->table_count; ++t) {
    validate_context copy = *context;
    validate_table_reference(plan->tables[t], &copy);
  }

  plan->degree = validate_table_items(plan, prolog, context);
  plan->items = static_cast<plan_select_item**>(
      plan_alloc(context, sizeof(plan_select_item*) * plan->degree));
  const int32_t use = plan->outer != nullptr ? TW_COLUMN_NEEDED : TW_COLUMN_UNUSED;
  for (t = 0; t < plan->table_count; ++t) {
    plan_table* table = plan->tables[t];
    const int32_t count = get_select_size(table);
    table->column_use = static_cast<int32_t*>(plan_alloc(context, sizeof(int32_t) * (count + 1)));
    for (int32_t c = 0; c <= count; ++c) table->column_use[c] = use;
    table->updatable = static_cast<int32_t*>(plan_alloc(context, sizeof(int32_t) * count));
    if (table->nested_source != nullptr) {
      table->info.column_count = count;
    } else {
      table->columns = lookup_columns(context, &table->info, nullptr);
    }
  }

  expand_validate(plan, prolog, context);

  const int32_t odbc_version = statement_odbc_version(context->statement);
  for (int32_t k = 0; k < plan->degree; ++k) {
    plan_select_item* item = plan->items[k];
    if (item->typed != 0) continue;
    validate_context copy = *context;
    copy.select_list = 1;
    copy.having = 0;
    copy.set_function = 0;
    Node* expression = item->sublist->expression;
    item->type = validate_expression(expression, &copy);
    if (extract_extended_type(expression, odbc_version, &item->extended_type) != 0) {
      validate_general_error(context, "expression type conflict");
    }
    item->typed = 1;
  }

  if (prolog->condition != nullptr) {
    validate_context copy = *context;
    copy.select_list = 0;
    validate_expression(prolog->condition, &copy);
  }
}

void validate_expr_func(Node* node, void* data) {
  auto* context = static_cast<validate_context*>(data);
  switch (node->kind) {
    case TW_KIND_COLUMN_REFERENCE: {
      auto* ref = reinterpret_cast<sql_column_reference*>(node);
      if (ref->column_info == nullptr && ref->holder_plan == nullptr &&
          ref->select_item == nullptr) {
        resolve_column(ref, context);
      }
      break;
    }
    case TW_KIND_PARAMETER_MARKER:
      if (context->select_list != 0) {
        validate_general_error(context, "parameter not allowed in select list");
      }
      register_parameter(context, node);
      break;
    case TW_KIND_SET_FUNCTION:
      register_set_function(reinterpret_cast<sql_set_function*>(node), context);
      break;
    case TW_KIND_EXISTS:
      validate_expression_subquery(reinterpret_cast<sql_exists*>(node)->subquery, context);
      break;
    case TW_KIND_IN:
      validate_expression_subquery(reinterpret_cast<sql_in*>(node)->subquery, context);
      break;
    case TW_KIND_QUANTIFIED:
      validate_expression_subquery(reinterpret_cast<sql_quantified*>(node)->subquery, context);
      break;
    case TW_KIND_QUERY:
      validate_expression_subquery(reinterpret_cast<sql_query*>(node), context);
      break;
    default:
      break;
  }
}

void register_parameter(validate_context* context, Node* marker) {
  for (select_plan* plan = current_plan(context); plan != nullptr; plan = plan->outer) {
    plan_append(context, &plan->parameters, marker);
  }
}

int32_t validate_expression(Node* expression, validate_context* context) {
  if (expression == nullptr) return 0;
  inorder_traverse_expression(expression, validate_expr_func, context);
  return extract_type_from_node(expression, context);
}

// Keys.

void extract_keyset_values(validate_context* context) {
  select_plan* plan = current_plan(context);
  for (int32_t t = 0; t < plan->table_count; ++t) {
    plan_table* table = plan->tables[t];
    const int32_t keys = table->info.pk_column_count;
    if (keys <= 0 || table->nested_source != nullptr) {
      plan->keyset = 0;
      continue;
    }
    auto* columns = static_cast<RDIKeyColumn*>(
        plan_alloc(context, sizeof(RDIKeyColumn) * RDI_MAX_KEY_COLUMNS));
    int32_t count = 0;
    const int32_t result = SMXTablePKInfo(context->statement, context_smx(context),
                                          table->info.catalog, table->info.schema,
                                          table->info.name, &count, columns, &table->info,
                                          nullptr);
    if (result != 0 && result != 1) {
      validate_iso_error(context, "HY000", "General error: error in SMXGetPKInfo");
    }
    // The key array and its count go together to the executor.
    if (count < 0) count = 0;
    if (count > RDI_MAX_KEY_COLUMNS) count = RDI_MAX_KEY_COLUMNS;
    table->info.pk_column_count = count;
    if (count == 0) {
      plan->keyset = 0;
      continue;
    }
    table->key_columns = static_cast<int32_t*>(plan_alloc(context, sizeof(int32_t) * count));
    for (int32_t k = 0; k < count; ++k) {
      const int32_t code = columns[k].column_id;
      if (code == -1 || code == -2) {
        table->key_columns[k] = code;
        continue;
      }
      if (code == -3) {
        table->key_columns = nullptr;
        table->info.pk_column_count = 0;
        plan->keyset = 0;
        break;
      }
      int32_t found = -1;
      for (int32_t c = 0; c < table->info.column_count && found < 0; ++c) {
        if (std::strcmp(table->columns[c].column, columns[k].column_name) == 0) found = c;
      }
      if (found < 0) {
        validate_iso_error(context, "HY000",
                           "General error: error matching column name in extract_keyset_values");
      }
      table->column_use[found] = TW_COLUMN_KEY;
      table->key_columns[k] = found;
    }
  }
}

void extract_column_list(sql_list* columns, validate_context* context) {
  select_plan* plan = current_plan(context);
  if (columns == nullptr) {
    for (int32_t t = 0; t < plan->table_count; ++t) {
      plan_table* table = plan->tables[t];
      for (int32_t c = 0; c < table->info.column_count; ++c) {
        if (table->column_use[c] == TW_COLUMN_UNUSED) table->column_use[c] = TW_COLUMN_NEEDED;
        table->updatable[c] = 1;
      }
    }
    return;
  }
  validate_context copy = nested(context, plan);
  for (ListEntry* e = ListFirst(columns->list); e != nullptr; e = ListNext(e)) {
    auto* node = static_cast<Node*>(ListData(e));
    if (node == nullptr || node->kind != TW_KIND_COLUMN_REFERENCE) continue;
    auto* ref = reinterpret_cast<sql_column_reference*>(node);
    validate_expr_func(node, &copy);
    if (ref->column_info == nullptr || ref->table_index < 0 || ref->holder_plan != nullptr) {
      continue;
    }
    plan_table* table = plan->tables[ref->table_index];
    if (table->column_use[ref->column_index] == TW_COLUMN_UNUSED) {
      table->column_use[ref->column_index] = TW_COLUMN_NEEDED;
    }
    table->updatable[ref->column_index] = 1;
  }
}
