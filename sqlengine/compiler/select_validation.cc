// SELECT validation: the two SELECT statements, SELECT blocks with
// their FROM items, * and t.* expansion, name resolution of every column
// reference, the keyset columns and the pass-through decision, the UNION
// chain, GROUP BY, HAVING, set functions, ORDER BY and sub-queries.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sqlengine/compiler/expression_walker.h"
#include "sqlengine/compiler/query_validation.h"
#include "sqlengine/compiler/result_types.h"
#include "sqlengine/compiler/type_classes.h"
#include "sqlengine/compiler/validator.h"
#include "sqlengine/multiplexer/smx.h"
#include "support/tw_node_kinds.h"
#include "support/tw_string.h"
#include "tw/engine_functions.h"

namespace {

// The context carries its plan as a plain Node pointer and the cast is unchecked, so a select_plan
// must already be stored there. That is why validate_select_stmt puts the first plan into the
// context before it calls validate_order_by.
select_plan* current_plan(const validate_context* context) {
  return reinterpret_cast<select_plan*>(context->plan);
}

// A copy of the context for a nested part, its flags cleared.
validate_context nested(const validate_context* context, select_plan* plan) {
  // The copy shares the statement, and what is appended to the plan stays, but a flag set in the
  // copy, such as set_function, does not come back to the caller. With select_list and having at
  // 0, register_set_function refuses set functions, so the caller turns on just the flag its
  // clause needs.
  validate_context copy = *context;
  copy.plan = reinterpret_cast<Node*>(plan);
  copy.join = nullptr;
  copy.select_list = 0;
  copy.having = 0;
  copy.set_function = 0;
  copy.natural_count = 0;
  copy.natural_flags = nullptr;
  copy.order_by = 0;
  return copy;
}

// The outer link is the chain that resolve_column climbs for names it cannot find locally. A null
// outer ends that search, and it also makes validate_select_prolog start the column marks as
// unused rather than needed.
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

// Empty text counts as absent, so an identifier with no characters puts no condition on a match in
// part_matches.
bool has_text(const sql_identifier* id) {
  return id != nullptr && id->text != nullptr && id->text[0] != '\0';
}

sql_identifier* make_identifier(validate_context* context, const char* text) {
  return make_plan_identifier(context, text);
}

// Single inner join: FROM (a INNER JOIN b ON c) reads as FROM a, b WHERE c.
void flatten_single_inner_join(sql_select_prolog* prolog, validate_context* context) {
  const List* from = list_of(prolog->from);
  // Only a join that is the whole FROM clause is taken apart, and only its top level. The rewrite
  // stays in the parse tree, so a repeated validation finds two FROM items, returns here and does
  // not add the ON condition to WHERE a second time.
  if (ListCount(from) != 1) return;
  auto* reference = static_cast<sql_table_reference*>(ListData(ListFirst(from)));
  const sql_joined_table* join = reference->joined;
  // An outer join must keep its ON condition apart from WHERE, because that condition decides
  // which rows get nulls, not which rows are dropped. A NATURAL join has duplicate columns to
  // leave out of *. These, and joins without ON, stay joined tables.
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
  // FROM a INNER JOIN b ON a.x = b.x WHERE a.y = 1 becomes FROM a, b WHERE a.y = 1 AND a.x = b.x.
  // The AND node comes from the same memory as the new list, since the tree goes on pointing to
  // both after this validation.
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
    // 4 is the not-found result. It is preset so that an over-long name or a missing handle ends
    // in the same 42S02 error as a name the lookup does not know.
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
    // Validation stores the derived query's plan in the query node, and nested_source then leads
    // derived_plan to it. From here on a non-null nested_source is the sign that the FROM item is
    // no base table.
    validate_sub_query(context, reference->derived, TW_SUBQUERY_FROM);
    table->nested_source = reinterpret_cast<Node*>(reference->derived);
    return;
  }
  plan->joined_from = 1;
  table->nested_source = reinterpret_cast<Node*>(reference->joined);
  validate_joined_table(context, reference->joined);
}

// The result is null for a base table. Joined tables set nested_source too, so code that treats
// them differently from derived tables has to ask joined_of as well.
const select_plan* derived_plan(const plan_table* table) {
  return table->nested_source != nullptr ? extract_select(table->nested_source) : nullptr;
}

// The joined table of a FROM item, or NULL.
const sql_joined_table* joined_of(const plan_table* table) {
  const Node* source = table->nested_source;
  if (source == nullptr || source->kind != TW_KIND_JOINED_TABLE) return nullptr;
  return reinterpret_cast<const sql_joined_table*>(source);
}

// Which part of a FROM item the qualifier of t.* names.
enum { kNamesNone = 0, kNamesWhole = 1, kNamesLeft = 2, kNamesRight = 3 };

bool names_by_correlation(const plan_table* table, const Node* wanted);
bool names_by_table(const plan_table* table, const Node* wanted);

// The first FROM item of a join source's plan, or NULL.
const plan_table* first_source_table(const select_plan* source) {
  return source != nullptr && source->table_count > 0 ? source->tables[0] : nullptr;
}

// A joined table is named through the first FROM item of its left source,
// then of its right source, by correlation name and then by table name; the
// first FROM item may itself be joined.
bool names_by_correlation(const plan_table* table, const Node* wanted) {
  // If the first FROM item of a side is itself joined, both of its sides are searched in turn. The
  // recursion ends at a base or derived table, where the written correlation name is compared.
  if (const sql_joined_table* join = joined_of(table)) {
    const plan_table* left = first_source_table(join_left_plan(join));
    const plan_table* right = first_source_table(join_right_plan(join));
    return (left != nullptr && names_by_correlation(left, wanted)) ||
           (right != nullptr && names_by_correlation(right, wanted));
  }
  const sql_table_reference* reference = table->reference;
  return reference->correlation != nullptr &&
         compare_names(reinterpret_cast<const Node*>(reference->correlation), wanted) == 0;
}

bool names_by_table(const plan_table* table, const Node* wanted) {
  if (const sql_joined_table* join = joined_of(table)) {
    const plan_table* left = first_source_table(join_left_plan(join));
    const plan_table* right = first_source_table(join_right_plan(join));
    return (left != nullptr && names_by_table(left, wanted)) ||
           (right != nullptr && names_by_table(right, wanted));
  }
  // A derived table has no table name, so it can be named by its correlation name only.
  const sql_table_reference* reference = table->reference;
  return reference->table != nullptr &&
         compare_names(reinterpret_cast<const Node*>(reference->table), wanted) == 0;
}

// For a joined table, both sides are tried by correlation name before either is tried by table
// name. With a x LEFT JOIN b a, the qualifier in a.* therefore names the right side, whose
// correlation name is a, although the left side's table is called a.
int32_t names_part(const plan_table* table, const sql_table_name* qualifier) {
  const Node* wanted = reinterpret_cast<const Node*>(qualifier);
  const sql_joined_table* join = joined_of(table);
  if (join == nullptr) {
    return names_by_correlation(table, wanted) || names_by_table(table, wanted) ? kNamesWhole
                                                                                : kNamesNone;
  }
  const plan_table* left = first_source_table(join_left_plan(join));
  const plan_table* right = first_source_table(join_right_plan(join));
  if (left != nullptr && names_by_correlation(left, wanted)) return kNamesLeft;
  if (right != nullptr && names_by_correlation(right, wanted)) return kNamesRight;
  if (left != nullptr && names_by_table(left, wanted)) return kNamesLeft;
  if (right != nullptr && names_by_table(right, wanted)) return kNamesRight;
  return kNamesNone;
}

// The index of the first FROM item that the qualifier of t.* names, or -1;
// *part tells which part of it.
int32_t find_star_table(const select_plan* plan, const sql_table_name* qualifier,
                        int32_t* part) {
  for (int32_t t = 0; t < plan->table_count; ++t) {
    *part = names_part(plan->tables[t], qualifier);
    if (*part != kNamesNone) return t;
  }
  return -1;
}

// The columns that t.* stands for in the named part of a FROM item.
int32_t star_size(const plan_table* table, int32_t part) {
  // With 3 columns on the left, 4 on the right and 1 NATURAL duplicate, the left part has 3
  // columns, the right part 4 - 1 = 3, and the whole item 3 + 4 - 1 = 6. expand_joined must
  // produce exactly these numbers.
  const sql_joined_table* join = joined_of(table);
  if (join == nullptr || part == kNamesWhole) return get_select_size(table);
  if (part == kNamesLeft) return join_left_plan(join)->degree;
  return join_right_plan(join)->degree - join->join_plan->natural_count;
}

// Counts the select items before they are made, because the items array is allocated from this
// result. expand_validate walks the list by the same rules and writes without a bounds check, so a
// change to one of the two must be made in the other.
int32_t validate_table_items(select_plan* plan, const sql_select_prolog* prolog,
                             validate_context* context) {
  int32_t degree = 0;
  // A null select list stands for a plain *, which takes the columns of the FROM items in FROM
  // order.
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
    int32_t part = kNamesNone;
    const int32_t t = find_star_table(plan, sublist->table, &part);
    // The index t is used right after this block, so the code depends on the error call not
    // returning.
    if (t < 0) {
      char text[TW_DIAG_MESSAGE_MAX + 1];
      std::snprintf(text, sizeof text, "Base table or view %s not found",
                    create_name(sublist->table));
      validate_iso_error(context, "42S02", text);
    }
    degree += star_size(plan->tables[t], part);
  }
  return degree;
}

// The item points to the sublist it is given: a node of the parse tree for a written expression,
// or a new node for an expanded column. Expanded columns are not put into the tree's select list,
// so * is expanded afresh by each validation.
plan_select_item* new_item(validate_context* context, sql_select_sublist* sublist) {
  auto* item = static_cast<plan_select_item*>(new_plan(context, TW_PLAN_SELECT_ITEM));
  item->sublist = sublist;
  return item;
}

// The select items that a joined FROM item t produces for * (part whole)
// or for t.* (the left or the right source): the left source's items, then
// the right source's less its NATURAL duplicates.
void expand_joined(select_plan* plan, int32_t t, int32_t part, int32_t* position,
                   validate_context* context) {
  plan_table* table = plan->tables[t];
  const sql_joined_table* join = joined_of(table);
  const plan_join* record = join->join_plan;
  // The table part: the joined table's correlation name, else that of the
  // source's first FROM item, else that item's table name.
  // Where the source reads more than its first FROM item (a nested inner
  // join read as two tables), or that item is itself joined, the source
  // item's own reference carries the qualifier of the table it comes from.
  auto qualify = [&](sql_column_reference* ref, const select_plan* source,
                     const plan_select_item* item) {
    // A correlation name on the joined table as a whole replaces the names of its parts, so it
    // wins over everything the source items carry.
    if (table->reference->correlation != nullptr) {
      ref->table = table->reference->correlation;
      return;
    }
    const plan_table* first = first_source_table(source);
    if (first == nullptr) return;
    if (source->table_count > 1 || joined_of(first) != nullptr) {
      const Node* e = item->sublist != nullptr ? item->sublist->expression : nullptr;
      if (e != nullptr && e->kind == TW_KIND_COLUMN_REFERENCE) {
        const auto* own = reinterpret_cast<const sql_column_reference*>(e);
        ref->table = own->table;
        ref->schema = own->schema;
        ref->catalog = own->catalog;
      }
    } else if (first->reference->correlation != nullptr) {
      ref->table = first->reference->correlation;
    } else if (const sql_table_name* name = first->reference->table) {
      ref->table = name->table;
      ref->schema = name->schema;
      ref->catalog = name->catalog;
    }
  };
  for (int32_t side = 0; side < 2; ++side) {
    if ((side == 0 && part == kNamesRight) || (side == 1 && part == kNamesLeft)) continue;
    select_plan* source = side == 0 ? join_left_plan(join) : join_right_plan(join);
    for (int32_t k = 0; k < source->degree; ++k) {
      // The duplicate flags are indexed by the right source's columns. The number of flags set has
      // to equal natural_count, because get_select_size and star_size subtract that count when the
      // items array is sized.
      if (side == 1 && record->natural_duplicates != nullptr &&
          record->natural_duplicates[k] != 0) {
        continue;
      }
      plan_select_item* item = source->items[k];
      auto* ref =
          static_cast<sql_column_reference*>(new_tree_node(context, TW_KIND_COLUMN_REFERENCE));
      // The reference is bound here by hand. validate_expr_func sees that select_item and
      // holder_plan are set and does not look the name up, which could otherwise fail as ambiguous
      // when two sources share a column name.
      ref->select_item = item;
      ref->holder_plan = source;
      ref->column_index = k;
      // An expanded reference keeps the index of its FROM item, with column_index counting inside
      // the source. A reference bound by enumerate_names gets -2 or -3 for the side instead.
      ref->table_index = t;
      qualify(ref, source, item);
      ref->column = const_cast<sql_identifier*>(item_name(item));
      auto* sublist =
          static_cast<sql_select_sublist*>(new_tree_node(context, TW_KIND_SELECT_SUBLIST));
      sublist->expression = reinterpret_cast<Node*>(ref);
      plan->items[(*position)++] = new_item(context, sublist);
    }
  }
}

// The select items that * or t.* produce for the FROM item t.
void expand_table(select_plan* plan, int32_t t, int32_t* position, validate_context* context,
                  int32_t part = kNamesWhole) {
  plan_table* table = plan->tables[t];
  // Joined tables are split off first, since their items come from two sources. What remains is a
  // base table, read through its column array, or a derived table, read through the items of its
  // plan.
  if (joined_of(table) != nullptr) {
    expand_joined(plan, t, part, position, context);
    return;
  }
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
      // The correlation name hides the table name, as it does in enumerate_names, so the generated
      // reference carries the name under which the rest of the query can address the column.
      ref->table = table->reference->correlation != nullptr
                       ? table->reference->correlation
                       : make_identifier(context, info->table);
      ref->column = make_identifier(context, info->column);
      // The synthetic select list of a join source marks nothing.
      if (plan->prolog->join_source == 0 && table->column_use[c] == TW_COLUMN_UNUSED) {
        table->column_use[c] = TW_COLUMN_NEEDED;
      }
    } else {
      // A derived column is bound to the select item that produces it and has no column_info. Its
      // name is the one item_name gives for that item, and its only qualifier is the derived
      // table's correlation name.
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
  // One running position is shared by all expansions, so the items land in select-list order. For
  // SELECT x, t.* with three columns in t, x gets slot 0 and the columns of t get slots 1 to 3.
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
    int32_t part = kNamesNone;
    const int32_t t = find_star_table(plan, sublist->table, &part);
    if (t < 0) {
      char text[TW_DIAG_MESSAGE_MAX + 1];
      std::snprintf(text, sizeof text, "Unable to find table %s for wildcard expansion",
                    create_name(sublist->table));
      validate_distinct_error(context, "42S02", text);
    }
    expand_table(plan, t, &position, context, part);
  }
}

// Name resolution.

struct name_match {
  // The reference being looked for. The fields below describe the last match found, while count
  // adds up the matches, so they are meaningful only when count ends at 1.
  sql_column_reference* ref;
  int32_t count = 0;
  RDIColumnInfo* column_info = nullptr;
  // The FROM index for a base column, otherwise a code for the kind of match: -1 for a select-list
  // alias, -2 and -3 for the left and right source of a joined table, -6 for a derived table.
  int32_t table_index = 0;
  int32_t column_index = 0;
  // Where the matched item lives: the source plan for joined and derived tables, the enclosing
  // plan for its base columns and aliases, and null for base columns and aliases of the current
  // plan.
  select_plan* holder = nullptr;
  plan_select_item* item = nullptr;
  plan_table* table = nullptr;  // the FROM item of a matched base column
  // The plan whose FROM or select list was being searched. It differs from holder for joined and
  // derived tables, and it is the plan whose rows drive a correlated sub-query.
  select_plan* found_in = nullptr;
  int32_t outer = 0;
};

// One qualifier part: equal when either side lacks it.
bool part_matches(const char* candidate, const sql_identifier* written, bool link) {
  if (!has_text(written) || candidate == nullptr || candidate[0] == '\0') return true;
  // Link names are compared without regard to how the identifier was quoted. The other parts
  // follow the column-name rule, for which the quoted flag matters.
  if (link) return string_compare(candidate, written->text) == 0;
  return column_strcmp(candidate, written->text, written->quoted) == 0;
}

// The column's own name is asked first: it settles most candidates of a
// search, which then skips the qualifier parts.
bool column_matches(const sql_column_reference* ref, const char* link, const char* catalog,
                    const char* schema, const char* table, const char* column) {
  return column != nullptr && column_strcmp(column, ref->column->text, ref->column->quoted) == 0 &&
         part_matches(link, ref->link, true) && part_matches(catalog, ref->catalog, false) &&
         part_matches(schema, ref->schema, false) && part_matches(table, ref->table, false);
}

const char* text_of(const sql_identifier* id) { return id != nullptr ? id->text : nullptr; }

// An alias replaces the item's own name: SELECT a AS x can be found as x but not as a. An item
// without an alias has a name only if it is a plain column reference, so a + 1 without an alias
// matches nothing.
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

// A derived table's item stands under the derived table's correlation name
// only: a qualified reference names it when its table part is that name
// (and it has no schema, catalog or link part), never through the
// qualifiers inside the derived query.
bool derived_item_matches(const sql_column_reference* ref, const plan_table* table,
                          const plan_select_item* item) {
  const sql_select_sublist* sublist = item->sublist;
  if (sublist == nullptr) return false;
  // A schema, catalog or link part can only belong to a base table, so a reference that carries
  // one is turned away before any name is compared.
  if (has_text(ref->link) || has_text(ref->catalog) || has_text(ref->schema)) return false;
  if (has_text(ref->table)) {
    const sql_identifier* correlation = table->reference != nullptr ? table->reference->correlation : nullptr;
    if (!has_text(correlation) ||
        column_strcmp(correlation->text, ref->table->text, ref->table->quoted) != 0) {
      return false;
    }
  }
  // The name stays null for an expression without an alias. Such a column of the derived table
  // cannot be addressed by name, though * still reaches it.
  const char* name = nullptr;
  if (sublist->alias != nullptr) {
    name = sublist->alias->text;
  } else if (sublist->expression != nullptr && sublist->expression->kind == TW_KIND_COLUMN_REFERENCE) {
    name = text_of(reinterpret_cast<const sql_column_reference*>(sublist->expression)->column);
  }
  return name != nullptr && column_strcmp(name, ref->column->text, ref->column->quoted) == 0;
}

// The first character of the written column name under column_strcmp's
// rule (upper case unless quoted): a candidate column whose first character
// already differs cannot match, so most columns of a search are passed over
// without the full comparison.
class first_character {
 public:
  explicit first_character(const sql_identifier* written)
      : quoted_(written->quoted != 0), text_(written->text) {
#if defined(__GLIBC__)
    // The upper-case table of the current locale is fetched once per search instead of calling
    // toupper for each column. It may be indexed with any unsigned char value, hence the casts
    // before the lookups.
    upper_ = *__ctype_toupper_loc();
    if (text_ != nullptr) {
      const auto first = static_cast<unsigned char>(text_[0]);
      // Unquoted name gives 'N' here, so a column Nr goes on to the full comparison and id, which
      // gives 'I', is passed over. Quoted "name" gives 'n' and rules out a column Name at once.
      first_ = quoted_ ? first : upper_[first];
    }
#endif
  }
  // True only when column_strcmp(column, written) cannot be 0.
  bool rules_out(const char* column) const {
    // A column without a name cannot match, and a reference without text rules out every
    // candidate.
    if (column == nullptr || text_ == nullptr) return true;
#if defined(__GLIBC__)
    const auto first = static_cast<unsigned char>(column[0]);
    return (quoted_ ? first : upper_[first]) != first_;
#else
    // Without the table nothing is ruled out. The result of the search is the same, as
    // column_matches still makes the full comparison.
    return false;
#endif
  }

 private:
  bool quoted_;
  const char* text_;
#if defined(__GLIBC__)
  const std::int32_t* upper_ = nullptr;
  std::int32_t first_ = 0;
#endif
};

// Raises the count and notes the plan in which the name was found. The caller fills in the rest
// right afterwards, overwriting an earlier match, which does no harm because resolve_column
// refuses any count above 1.
void record(name_match* m, select_plan* plan, int32_t outer) {
  m->count += 1;
  m->found_in = plan;
  m->outer = outer;
}

void enumerate_aliases(select_plan* plan, const select_plan* current, int32_t outer, name_match* m);

// Searches one plan's FROM items in order and, if asked, its select-list aliases. The plan
// searched may be an enclosing one; current is the plan in which the reference stands, and outer
// is passed through to the match unchanged.
void enumerate_names(select_plan* plan, const select_plan* current, int32_t outer,
                     bool with_aliases, name_match* m) {
  const sql_column_reference* ref = m->ref;
  // A null holder marks a base column or alias of the reference's own plan. extract_column_list
  // relies on this to tell such columns from those of an enclosing query.
  select_plan* holder_of_plan = plan == current ? nullptr : plan;
  const first_character first(ref->column);
  for (int32_t t = 0; t < plan->table_count; ++t) {
    plan_table* table = plan->tables[t];
    const select_plan* derived = derived_plan(table);
    if (derived == nullptr && table->nested_source == nullptr) {
      // Once a table has a correlation name, its table name no longer qualifies its columns: after
      // FROM emp e, e.id matches and emp.id does not. The null link, catalog and schema put no
      // condition on the reference.
      const bool correlated = table->reference->correlation != nullptr;
      for (int32_t c = 0; c < table->info.column_count; ++c) {
        const RDIColumnInfo* info = &table->columns[c];
        if (first.rules_out(info->column)) continue;
        const bool match =
            correlated
                ? column_matches(ref, nullptr, nullptr, nullptr,
                                 table->reference->correlation->text, info->column)
                : column_matches(ref, table->info.link_name, info->catalog, info->schema,
                                 info->table, info->column);
        if (!match) continue;
        // The search goes on after a match so that a second one raises the count. FROM a, b with a
        // column id in both gives 2 for a bare id, which resolve_column reports as not unique.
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
    if (const sql_joined_table* join = joined_of(table)) {
      // A joined table offers its left source's items (-2), then its right
      // source's (-3), each only while nothing has matched yet.
      for (int32_t side = 0; side < 2; ++side) {
        // The test stands outside the item loop. A name found on the left is therefore not looked
        // for on the right, but two items of the same name within one source still count as 2.
        if (m->count != 0) break;
        select_plan* source = side == 0 ? join_left_plan(join) : join_right_plan(join);
        for (int32_t k = 0; k < source->degree; ++k) {
          plan_select_item* item = source->items[k];
          if (item == nullptr || !item_matches(ref, item)) continue;
          record(m, plan, outer);
          m->column_info = nullptr;
          m->table_index = side == 0 ? -2 : -3;
          m->column_index = k;
          m->holder = source;
          m->item = item;
          m->table = nullptr;
        }
      }
      continue;
    }
    if (derived == nullptr) continue;
    for (int32_t k = 0; k < derived->degree; ++k) {
      plan_select_item* item = derived->items[k];
      if (item == nullptr || !derived_item_matches(ref, table, item)) continue;
      record(m, plan, outer);
      m->column_info = nullptr;
      // The code -6 sends readers of the reference to holder_plan and select_item, with
      // column_index counting the derived query's items from 0.
      m->table_index = -6;
      m->column_index = k;
      m->holder = const_cast<select_plan*>(derived);
      m->item = item;
      m->table = nullptr;
    }
  }
  if (with_aliases) enumerate_aliases(plan, current, outer, m);
}

void enumerate_aliases(select_plan* plan, const select_plan* current, int32_t outer, name_match* m) {
  const sql_column_reference* ref = m->ref;
  select_plan* holder_of_plan = plan == current ? nullptr : plan;
  // The items array does not exist until the FROM clause has been validated. A derived table's
  // query can search its enclosing plan before that, and then finds no aliases there.
  if (plan->items == nullptr) return;
  for (int32_t k = 0; k < plan->degree; ++k) {
    plan_select_item* item = plan->items[k];
    // Only items with a written alias take part. Plain column names are left to the FROM search,
    // which would otherwise find the same column twice.
    if (item == nullptr || item->sublist == nullptr || item->sublist->alias == nullptr) continue;
    if (!item_matches(ref, item)) continue;
    record(m, plan, outer);
    m->column_info = nullptr;
    m->table_index = -1;
    // Alias matches count from 1, unlike the other kinds, which count from 0: the alias of the
    // first select item gets 1.
    m->column_index = k + 1;
    m->holder = holder_of_plan;
    m->item = item;
    m->table = nullptr;
  }
}

// Binds one reference: aliases first in ORDER BY, then the plan's own FROM items, then each
// enclosing plan from the inside out. The search stops at the first plan with a match, so an inner
// name hides an outer one. No match or several at that level is an error.
void resolve_column(sql_column_reference* ref, validate_context* context) {
  if (ref->column == nullptr) return;
  select_plan* current = current_plan(context);
  name_match m{ref};
  const bool in_select_list = context->select_list != 0;
  // In ORDER BY a bare name of the select list names that result column,
  // also where a FROM table has a column of the name.
  if (context->order_by != 0 && ref->table == nullptr && ref->schema == nullptr && ref->catalog == nullptr) {
    // Only an unqualified name is tried as a result column first. For ORDER BY t.x the ordinary
    // search below runs straight away.
    enumerate_aliases(current, current, 0, &m);
  }
  if (m.count == 0) enumerate_names(current, current, 0, !in_select_list, &m);
  // A name not found here is looked for in the enclosing queries, also from
  // a select list (an outer reference there is SQL-92's); the select-list
  // flag only keeps the aliases of the select lists out of the search.
  for (select_plan* outer = current->outer; m.count == 0 && outer != nullptr; outer = outer->outer) {
    enumerate_names(outer, current, 1, !in_select_list, &m);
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
  // Only the unused mark is raised, so a column already marked as key keeps that mark. Joined and
  // derived matches leave table null because their columns are not marked here.
  if (m.table != nullptr && m.table->column_use[m.column_index] == TW_COLUMN_UNUSED) {
    m.table->column_use[m.column_index] = TW_COLUMN_NEEDED;
  }
  // For an outer reference, the plan that owns the row lists this sub-plan once, however many of
  // its columns are used. The sub-plan keeps one plan_outer_ref for each reference. Plans lying
  // between the two are handled by find_hidden_references.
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
  // Both flags are 0 in WHERE, GROUP BY and ORDER BY, so a set function there ends in this error.
  if (context->select_list == 0 && context->having == 0) {
    validate_general_error(context, "set functions only allowed in select list or having clause");
  }
  auto* record = static_cast<plan_set_function*>(new_plan(context, TW_PLAN_SET_FUNCTION));
  record->function = function;
  function->set_function = record;
  // The two lists keep the functions of the select list apart from those of HAVING. The node and
  // its record point to each other, and reset_func clears the node's side before the next
  // validation.
  plan_append(context, context->select_list != 0 ? &plan->select_set_functions
                                                 : &plan->having_set_functions,
              record);
  context->set_function = 1;
}

// IN with a list of values has no sub-query, so null is normal here and means there is nothing to
// do.
void validate_expression_subquery(sql_query* query, validate_context* context) {
  if (query == nullptr) return;
  validate_sub_query(context, query, TW_SUBQUERY_EXPRESSION);
}

// Sets whether the whole block can go to one link unchanged. The first FROM item must be a base
// table that allows it, the other base tables must be on its link, and the sub-plans must
// themselves pass through on that link. Two tables and a sub-query on link 2 give 1; with the
// sub-query on link 3 the result is 0.
void pass_through_decision(select_plan* plan) {
  if (plan->table_count == 0) return;
  const plan_table* first = plan->tables[0];
  int32_t flag = 1;
  int32_t link = first->info.link_index;
  if (first->nested_source != nullptr) {
    // When the first FROM item is nested, the link comes from the first FROM sub-plan. The flag
    // still ends at 0 further down, but the link is stored for whoever reads link_index.
    const auto* source = static_cast<const select_plan*>(ListData(ListFirst(plan->from_plans)));
    link = source != nullptr ? source->link_index : 0;
    if (source == nullptr || source->pass_through == 0) flag = 0;
  }
  for (int32_t t = 1; t < plan->table_count; ++t) {
    const plan_table* table = plan->tables[t];
    if (table->nested_source == nullptr && table->info.link_index != link) flag = 0;
  }
  for (const List* plans : {plan->expression_plans, plan->from_plans}) {
    // The sub-plans were decided when their own blocks ended, so their flags and links can be read
    // here. This is why the decision comes last in validate_select_block.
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
  // The last leaf so far is the right-most one of the left side, the one this UNION joins to the
  // next. For (a UNION ALL b) UNION c, the inner node gives a the flag 1, then the outer node
  // gives b the flag 0; c keeps its initial 0.
  if (!leaves->empty()) leaves->back().second = expression->union_all;
  collect_leaves(expression->right, leaves);
}

}  // namespace

// Makes one plan per SELECT block and links them in text order through next and previous. The
// result is the head of the chain, or null when the expression holds no query, which
// validate_select_stmt turns into an error.
select_plan* validate_query_expression(sql_query_expression* expression,
                                       validate_context* context, select_plan* outer) {
  std::vector<std::pair<sql_query*, int32_t>> leaves;
  collect_leaves(expression, &leaves);
  select_plan* first = nullptr;
  select_plan* previous = nullptr;
  for (const auto& [query, union_all] : leaves) {
    select_plan* plan = new_select_plan(context, outer);
    plan->union_all = union_all;
    // Each block starts from cleared flags, so nothing noted in one side of a UNION affects the
    // next.
    validate_context copy = nested(context, plan);
    validate_select_block(query, &copy);
    if (previous != nullptr) {
      previous->next = plan;
      plan->previous = previous;
      // The two sides of a UNION: as many columns, each pair of one class.
      if (previous->degree != plan->degree) {
        validate_general_error(context, "select list count differs across UNION");
      }
      for (int32_t k = 0; k < plan->degree; ++k) {
        if (type_base(previous->items[k]->type) != type_base(plan->items[k]->type)) {
          validate_general_error(context, "incompatible types via UNION");
        }
      }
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

namespace {

void reset_prolog(sql_select_prolog* prolog);

// Clears the pointer to the old join record, then goes down both sides of the join and its ON
// condition. Joins nested in either side are reached by the recursion.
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
  // Null and nodes of other kinds are passed over, so the LIKE case can hand in its pattern
  // without knowing what it is.
  if (node == nullptr || node->kind != TW_KIND_PARAMETER_MARKER) return;
  auto* marker = reinterpret_cast<sql_parameter_marker*>(node);
  marker->type_source = nullptr;
  marker->column_info = nullptr;
  marker->compared = 0;
}

// Called for each node of an expression. It drops what points into the plans of an earlier
// preparation and goes on into sub-queries through reset_query.
void reset_func(Node* node, void*) {
  switch (node->kind) {
    case TW_KIND_COLUMN_REFERENCE: {
      auto* ref = reinterpret_cast<sql_column_reference*>(node);
      // validate_expr_func looks a name up only when column_info, holder_plan and select_item are
      // all null. If one of them were left set, the reference would stay bound to a plan of the
      // earlier validation.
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

// A leaf has a query and an inner node has two sides. Both are handled without asking which it is,
// because the null ones return at once.
void reset_query_expression(sql_query_expression* expression) {
  if (expression == nullptr) return;
  reset_query(expression->query);
  reset_query_expression(expression->left);
  reset_query_expression(expression->right);
}

// The SELECT statements.

void validate_select_stmt(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_select_statement*>(node);
  // The tree may have been validated before, so it is cleared first, ORDER BY keys included. Doing
  // this after validation would wipe the new bindings.
  reset_query_expression(statement->query);
  for (ListEntry* e = ListFirst(list_of(statement->order_by)); e != nullptr; e = ListNext(e)) {
    reset_expression(static_cast<sql_order_item*>(ListData(e))->key);
  }
  select_plan* first = validate_query_expression(statement->query, context, nullptr);
  if (first == nullptr) validate_general_error(context, "UNKNOWN STMT statement not supported");
  // From here on the context's plan is the head of the UNION chain, and the ORDER BY keys are
  // resolved against that first block.
  context->plan = reinterpret_cast<Node*>(first);
  if (statement->order_by != nullptr) validate_order_by(statement, context);
}

void validate_order_by(sql_select_statement* statement, validate_context* context) {
  select_plan* first = current_plan(context);
  first->order_by = statement->order_by->list;
  validate_context copy = nested(context, first);
  copy.order_by = 1;
  for (ListEntry* e = ListFirst(first->order_by); e != nullptr; e = ListNext(e)) {
    auto* item = static_cast<sql_order_item*>(ListData(e));
    if (item->key != nullptr && item->key->kind == TW_KIND_VALUE) {
      // A key that is a value names a select-list position.
      const auto* value = reinterpret_cast<const Value*>(item->key);
      // The number stays 0 for a null or non-integer value, so the range check refuses these as
      // well. With 3 select items, 1 to 3 are accepted, and 0 and 4 are errors.
      int64_t number = 0;
      if (value->null_indicator == 0 && value->type == TW_VALUE_INTEGER) {
        number = value->payload.integer;
      }
      if (number < 1 || number > first->degree) {
        validate_general_error(context, "ORDER BY column number out of range");
      }
      item->column_number = static_cast<int32_t>(number);
      continue;
    }
    // -1 says that the key is an expression and not a position. Validation with order_by set lets
    // a bare name find a result column before a table column.
    item->column_number = -1;
    validate_expression(item->key, &copy);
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
  // The keyset flag starts at 1 and extract_keyset_values takes it back as soon as one table has
  // no usable key.
  plan->keyset = 1;
  context->plan = reinterpret_cast<Node*>(plan);
  validate_context copy = nested(context, plan);
  // The prolog must come first: it allocates the column arrays, use marks and updatable flags that
  // the next two calls read and write.
  validate_select_prolog(statement->prolog, &copy);
  extract_keyset_values(&copy);
  extract_column_list(statement->columns, &copy);
}

// SELECT blocks.

void validate_select_block(sql_query* query, validate_context* context) {
  select_plan* plan = current_plan(context);
  // The query node gets its plan before anything in the block is validated. derived_plan and
  // extract_sub_func later go from the node to the plan.
  query->plan = plan;
  plan->keyset = 1;
  {
    validate_context copy = nested(context, plan);
    validate_select_prolog(query->prolog, &copy);
  }
  context->select_list = 0;
  // GROUP BY and HAVING come after the prolog because their names are looked up in its FROM items
  // and also among its select-list aliases, which exist only once the list is expanded.
  if (query->group_by != nullptr) validate_select_group(query->group_by, context);
  if (query->having != nullptr) {
    validate_context copy = nested(context, plan);
    copy.having = 1;
    validate_expression(query->having, &copy);
    plan->having = query->having;
  }
  // By now the sub-queries of the select list, WHERE, GROUP BY and HAVING have their plans, and
  // their outer references have been entered in correlated_plans. The steps below read those
  // lists.
  extract_keyset_values(context);
  find_hidden_references(plan, context);
  pass_through_decision(plan);
}

void validate_select_group(sql_list* group_by, validate_context* context) {
  select_plan* plan = current_plan(context);
  plan->group_count = ListCount(group_by->list);
  // The array has one entry for each list element and is filled in list order, so k stays below
  // group_count.
  plan->group_keys = static_cast<plan_group_key*>(
      plan_alloc(context, sizeof(plan_group_key) * plan->group_count));
  int32_t k = 0;
  for (ListEntry* e = ListFirst(group_by->list); e != nullptr; e = ListNext(e)) {
    auto* key = static_cast<Node*>(ListData(e));
    plan->group_keys[k++].expression = key;
    // Select-list and HAVING flags 0: a set function here is refused.
    validate_context copy = nested(context, plan);
    validate_expression(key, &copy);
  }
}

// Sub-queries.

select_plan* validate_sub_query(validate_context* context, sql_query* query, int32_t origin) {
  select_plan* outer = current_plan(context);
  select_plan* plan = new_select_plan(context, outer);
  // The context starts from zero instead of being copied, so the sub-query does not inherit the
  // outer clause. A parameter marker in the WHERE of a sub-query is accepted even when the
  // sub-query itself stands in a select list.
  validate_context fresh{};
  fresh.statement = context->statement;
  fresh.plan = reinterpret_cast<Node*>(plan);
  validate_select_block(query, &fresh);
  plan_append(context, origin == TW_SUBQUERY_FROM ? &outer->from_plans : &outer->expression_plans,
              plan);
  // The sub-query's markers come first, then those the outer query had met.
  if (plan->parameters != nullptr) {
    List* markers = nullptr;
    for (const List* from : {plan->parameters, outer->parameters}) {
      for (ListEntry* e = ListFirst(from); e != nullptr; e = ListNext(e)) {
        plan_append(context, &markers, ListData(e));
      }
    }
    outer->parameters = markers;
  }
  return plan;
}

namespace {

// The sub-query that a node of a search condition holds, or NULL.
sql_query* subquery_of(Node* node) {
  switch (node->kind) {
    case TW_KIND_EXISTS:
      return reinterpret_cast<sql_exists*>(node)->subquery;
    case TW_KIND_IN:
      return reinterpret_cast<sql_in*>(node)->subquery;
    case TW_KIND_QUANTIFIED:
      return reinterpret_cast<sql_quantified*>(node)->subquery;
    case TW_KIND_EXPRESSION: {
      // For an ordinary expression, such as a comparison with (SELECT ...), the sub-query is
      // looked for in the right operand.
      Node* right = reinterpret_cast<sql_expression*>(node)->right;
      return right != nullptr && right->kind == TW_KIND_QUERY
                 ? reinterpret_cast<sql_query*>(right)
                 : nullptr;
    }
    default:
      return nullptr;
  }
}

// Compares addresses, not contents: two plans are the same only if they are the same record.
bool listed(const List* list, const void* data) {
  for (ListEntry* e = ListFirst(list); e != nullptr; e = ListNext(e)) {
    if (ListData(e) == data) return true;
  }
  return false;
}

struct hidden_walk {
  select_plan* plan;      // whose correlated sub-plans grow
  select_plan* sub;       // the correlated sub-plan S looked for
  validate_context* context;
  // Set when a pass adds a plan, which asks for another pass. It starts as true so that the first
  // pass runs.
  bool changed;
  std::vector<sql_query*> pending;  // sub-queries whose conditions are still to walk
};

// Visitor for search conditions. It adds a sub-query's plan to the outer plan's list if that plan
// drives S, and queues each sub-query that has a plan so that its own condition is searched as
// well.
void extract_sub_func(Node* node, void* data) {
  auto* walk = static_cast<hidden_walk*>(data);
  sql_query* query = subquery_of(node);
  if (query == nullptr) return;
  // examine_query: Q holds S, so Q must be re-run with the plan's row too.
  select_plan* q = query->plan;
  if (q == nullptr) return;
  // Say P contains Q, Q contains S, and S reads columns of both P and Q. S is then listed under P
  // and under Q, but nothing yet says that Q depends on P's row. This step adds Q to P's list. The
  // second test prevents duplicates and lets the passes come to an end.
  if (listed(q->correlated_plans, walk->sub) && !listed(walk->plan->correlated_plans, q)) {
    plan_append(walk->context, &walk->plan->correlated_plans, q);
    walk->changed = true;
  }
  walk->pending.push_back(query);
}

}  // namespace

void find_hidden_references(select_plan* plan, validate_context* context) {
  if (plan->prolog == nullptr || plan->prolog->condition == nullptr) return;
  // The list may grow while it is walked; every entry added is examined too.
  for (ListEntry* e = ListFirst(plan->correlated_plans); e != nullptr; e = ListNext(e)) {
    hidden_walk walk{plan, static_cast<select_plan*>(ListData(e)), context, true, {}};
    // A pass is repeated until it adds nothing. This ends, because a pass that changes something
    // adds a plan not listed before and the statement has a finite number of sub-queries.
    while (walk.changed) {
      walk.changed = false;
      walk.pending.clear();
      inorder_traverse_expression(plan->prolog->condition, extract_sub_func, &walk);
      // Into the sub-queries' own search conditions, as deep as they go.
      for (size_t k = 0; k < walk.pending.size(); ++k) {
        sql_query* query = walk.pending[k];
        if (query->prolog != nullptr && query->prolog->condition != nullptr) {
          inorder_traverse_expression(query->prolog->condition, extract_sub_func, &walk);
        }
      }
    }
  }
}

// Gives the width of a FROM item as * sees it. For nested items it reads their plans, so
// validate_table_reference must have run first.
int32_t get_select_size(const plan_table* table) {
  if (table->nested_source == nullptr) return table->info.column_count;
  if (const sql_joined_table* join = joined_of(table)) {
    return join_left_plan(join)->degree + join_right_plan(join)->degree -
           join->join_plan->natural_count;
  }
  const select_plan* derived = derived_plan(table);
  return derived != nullptr ? derived->degree : 0;
}

// Builds the block in a fixed order: FROM items, degree, column arrays, expansion of the select
// list, types of its items, WHERE, and last the joined tables. Each step uses what the earlier
// ones stored in the plan.
void validate_select_prolog(sql_select_prolog* prolog, validate_context* context) {
  select_plan* plan = current_plan(context);
  plan->prolog = prolog;
  plan->distinct = prolog->quantifier == TW_QUANTIFIER_DISTINCT ? 1 : 0;
  // This has to happen before the FROM items are counted, since it can turn one item into two.
  flatten_single_inner_join(prolog, context);

  const List* from = list_of(prolog->from);
  plan->table_count = ListCount(from);
  plan->tables =
      static_cast<plan_table**>(plan_alloc(context, sizeof(plan_table*) * plan->table_count));
  int32_t t = 0;
  // All table records are made before any is validated. A derived table's query may search this
  // plan for an outer name, and would otherwise meet empty slots in the array.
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
  // In a sub-query all columns start as needed. In a block without an enclosing query they start
  // as unused, and only those that are expanded or resolved are marked.
  const int32_t use = plan->outer != nullptr ? TW_COLUMN_NEEDED : TW_COLUMN_UNUSED;
  for (t = 0; t < plan->table_count; ++t) {
    plan_table* table = plan->tables[t];
    const int32_t count = get_select_size(table);
    // There is one entry more than there are columns, and the loop below fills that one too, so
    // its bound is c <= count.
    table->column_use = static_cast<int32_t*>(plan_alloc(context, sizeof(int32_t) * (count + 1)));
    for (int32_t c = 0; c <= count; ++c) table->column_use[c] = use;
    table->updatable = static_cast<int32_t*>(plan_alloc(context, sizeof(int32_t) * count));
    if (table->nested_source != nullptr) {
      // The width of a nested item is stored as its column count, so that loops over
      // info.column_count, such as the one in extract_column_list, cover it as well.
      table->info.column_count = count;
    } else {
      table->columns = lookup_columns(context, &table->info, nullptr);
    }
  }

  // Expansion reads the column arrays and changes the use marks, so it cannot move above the loop
  // that sets them up.
  expand_validate(plan, prolog, context);

  const int32_t odbc_version = statement_odbc_version(context->statement);
  for (int32_t k = 0; k < plan->degree; ++k) {
    plan_select_item* item = plan->items[k];
    if (item->typed != 0) continue;
    // Each item gets its own copy, so a set function met in one item does not leave its flag set
    // for the next.
    validate_context copy = *context;
    copy.select_list = 1;
    copy.having = 0;
    copy.set_function = 0;
    Node* expression = item->sublist->expression;
    // Validation must come before the extended type is taken: it binds the column references, and
    // extract_extended_type returns -1 for one that is bound to nothing.
    item->type = validate_expression(expression, &copy);
    if (extract_extended_type(expression, odbc_version, &item->extended_type) != 0) {
      validate_general_error(context, "expression type conflict");
    }
    item->typed = 1;
  }

  if (prolog->condition != nullptr) {
    validate_context copy = *context;
    // With this flag at 0, markers are allowed, set functions are refused, and select-list aliases
    // take part in the name search.
    copy.select_list = 0;
    validate_expression(prolog->condition, &copy);
  }

  // finish_table_list: the enclosing condition's simple equalities go down
  // into the joined tables' driving sources.
  for (t = 0; t < plan->table_count; ++t) {
    if (const sql_joined_table* join = joined_of(plan->tables[t])) {
      validate_context copy = *context;
      merge_joined_table(&copy, const_cast<sql_joined_table*>(join));
    }
  }
}

void validate_expr_func(Node* node, void* data) {
  auto* context = static_cast<validate_context*>(data);
  switch (node->kind) {
    case TW_KIND_COLUMN_REFERENCE: {
      auto* ref = reinterpret_cast<sql_column_reference*>(node);
      // References made by * expansion arrive already bound and are left alone. The same test
      // keeps a node that is visited twice from being registered twice as an outer reference.
      if (ref->column_info == nullptr && ref->holder_plan == nullptr &&
          ref->select_item == nullptr) {
        resolve_column(ref, context);
      }
      break;
    }
    case TW_KIND_PARAMETER_MARKER:
      // This looks only at the select list being validated. A sub-query has its own context, so a
      // marker is refused in its select list but accepted in its conditions.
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
  plan_append(context, &current_plan(context)->parameters, marker);
}

int32_t validate_expression(Node* expression, validate_context* context) {
  if (expression == nullptr) return 0;
  // The walk comes first because it binds names and validates sub-queries, on which the type of
  // the expression depends. An absent expression has type 0.
  inorder_traverse_expression(expression, validate_expr_func, context);
  return extract_type_from_node(expression, context);
}

// Keys.

void extract_keyset_values(validate_context* context) {
  select_plan* plan = current_plan(context);
  for (int32_t t = 0; t < plan->table_count; ++t) {
    plan_table* table = plan->tables[t];
    const int32_t keys = table->info.pk_column_count;
    // One table without a key is enough to clear the flag for the whole plan. The loop still goes
    // on, so the other tables get their key columns.
    if (keys <= 0 || table->nested_source != nullptr) {
      plan->keyset = 0;
      continue;
    }
    // Read here only: the plan keeps the column numbers found for them.
    RDIKeyColumn columns[RDI_MAX_KEY_COLUMNS] = {};
    int32_t count = 0;
    const int32_t result = SMXTablePKInfo(context->statement, context_smx(context),
                                          table->info.catalog, table->info.schema,
                                          table->info.name, &count, columns, &table->info,
                                          nullptr);
    // Results 0 and 1 are both accepted; what was found is then judged by the count alone.
    if (result != 0 && result != 1) {
      validate_iso_error(context, "HY000", "General error: error in SMXGetPKInfo");
    }
    // The key array and its count go together to the executor.
    if (count < 0) count = 0;
    if (count > RDI_MAX_KEY_COLUMNS) count = RDI_MAX_KEY_COLUMNS;
    // The count returned by the lookup, cut to the size of the local array, replaces the one
    // table->info had before. key_columns gets exactly this many entries.
    table->info.pk_column_count = count;
    if (count == 0) {
      plan->keyset = 0;
      continue;
    }
    table->key_columns = static_cast<int32_t*>(plan_alloc(context, sizeof(int32_t) * count));
    for (int32_t k = 0; k < count; ++k) {
      const int32_t code = columns[k].column_id;
      // These two codes do not stand for a column of the table. They are kept as negative entries,
      // so a reader of key_columns must test for them before using an entry as an index.
      if (code == -1 || code == -2) {
        table->key_columns[k] = code;
        continue;
      }
      // This code gives up the key of this table altogether. Array and count are cleared together,
      // and the break leaves only the loop over key columns, so the next table is still handled.
      if (code == -3) {
        table->key_columns = nullptr;
        table->info.pk_column_count = 0;
        plan->keyset = 0;
        break;
      }
      // Turns a key column's name into its index in the table. With columns id, name, nr and the
      // key (nr, id), key_columns becomes 2, 0. The comparison is exact, including case.
      int32_t found = -1;
      for (int32_t c = 0; c < table->info.column_count && found < 0; ++c) {
        if (std::strcmp(table->columns[c].column, columns[k].column_name) == 0) found = c;
      }
      if (found < 0) {
        validate_iso_error(context, "HY000",
                           "General error: error matching column name in extract_keyset_values");
      }
      // The key mark replaces whatever was there, needed included. Later steps raise only the
      // unused mark, so it stays.
      table->column_use[found] = TW_COLUMN_KEY;
      table->key_columns[k] = found;
    }
  }
}

void extract_column_list(sql_list* columns, validate_context* context) {
  select_plan* plan = current_plan(context);
  // Without a column list, each column of each FROM item becomes updatable, and those still unused
  // are marked as needed.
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
    // The visitor is called directly on the node, which binds the name by the usual rules and
    // reports an unknown or ambiguous one.
    validate_expr_func(node, &copy);
    // Only a base column of this plan can be made updatable. Derived and joined columns have no
    // column_info and a negative table index, which must not reach the array access below, and a
    // column of another plan has a holder.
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
