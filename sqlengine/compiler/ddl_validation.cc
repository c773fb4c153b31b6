// Validation of the data-definition statements: CREATE and DROP of tables,
// indexes and views, ALTER TABLE ... ADD and ALTER TABLE ... DROP COLUMN,
// each into its plan for the executor, which hands it to the storage
// multiplexer.
#include <cstdio>
#include <cstring>

#include "sqlengine/compiler/query_validation.h"
#include "sqlengine/compiler/statement_validation.h"
#include "sqlengine/compiler/validator.h"
#include "sqlengine/multiplexer/smx.h"
#include "support/tw_diag.h"
#include "support/tw_node_kinds.h"

namespace {

// Longest column name a column definition may carry (the storage records'
// name fields hold 127 characters and the NUL).
constexpr size_t kColumnNameMax = TW_RDI_NAME - 1;

// A clause missing from the statement yields a null list here. The loops pass it straight to
// ListFirst and count on getting no entry.
const List* list_of(const sql_list* list) { return list != nullptr ? list->list : nullptr; }

// The table description's name parts from a table name; absent parts become
// empty texts. The parts have passed check_names.
void copy_name_parts(RDITableInfo* info, const sql_table_name* name, bool with_link) {
  // Index and view names are copied with with_link false, so their plans carry no link text even
  // when the statement gave one.
  copy_name_field(info->link_name, with_link ? extract_link(name) : nullptr);
  copy_name_field(info->catalog, extract_catalog(name));
  copy_name_field(info->schema, extract_schema(name));
  copy_name_field(info->name, extract_name(name));
}

// Whether a table of these name parts exists on any target: a lookup into a
// scratch description with the texts as the plan holds them.
bool table_exists(validate_context* context, const RDITableInfo& info) {
  SmxHandle* smx = context_smx(context);
  if (smx == nullptr) return false;
  // The lookup writes a full description, which must not land in the plan: there info holds only
  // the names of the object about to be created. Only a result of 0 counts as existing.
  RDITableInfo scratch{};
  return SMXGetTableInfo(context->statement, smx, info.link_name, info.catalog, info.schema,
                         info.name, &scratch) == 0;
}

// A constraint entry of the plan: the table-constraint node reused.
sql_table_constraint* new_constraint(validate_context* context, int32_t type) {
  // The columns list has to start out null, because append_to_constraint takes null as the sign
  // that no list has been made yet. A CHECK entry never gets one.
  auto* entry =
      static_cast<sql_table_constraint*>(new_tree_node(context, TW_KIND_TABLE_CONSTRAINT));
  entry->type = type;
  return entry;
}

void append_to_constraint(validate_context* context, sql_table_constraint* entry, void* column) {
  // The list node is made with the first column, so a constraint without columns keeps a null list
  // rather than an empty one.
  if (entry->columns == nullptr) {
    entry->columns = static_cast<sql_list*>(new_tree_node(context, TW_KIND_LIST));
  }
  plan_append(context, &entry->columns->list, column);
}

// Returns a pointer into the literal, not a copy, so the statement tree must outlive the plan that
// stores it. An absent literal and an SQL NULL both give null. The literal's type is not looked
// at, so callers must pass a character literal.
const char* literal_text(const Value* value) {
  if (value == nullptr || value->null_indicator != 0) return nullptr;
  return value->payload.text;
}

// A column-definition entry with what every definition copies: name, type
// and the numbers of the data type.
plan_column_definition* new_column_definition(validate_context* context,
                                              const sql_column_definition* definition) {
  auto* entry =
      static_cast<plan_column_definition*>(new_plan(context, TW_PLAN_COLUMN_DEFINITION));
  // The name is shared with the statement's identifier. A definition without an identifier gets a
  // null name, which check_column_name then reports.
  entry->name = definition->column != nullptr ? definition->column->text : nullptr;
  if (const sql_data_type* type = definition->data_type) {
    entry->type = type->type;
    entry->length = type->length;
    entry->interval_precision = type->fraction_precision;
    // Types written without precision and scale leave both fields as new_plan made them.
    if (type->precision_scale != nullptr) {
      entry->precision = type->precision_scale->precision;
      entry->scale = type->precision_scale->scale;
    }
  }
  return entry;
}

// The limit counts bytes, not characters: 127 bytes still fit the field with the closing NUL, 128
// are refused. A missing name is reported with the same message. Passing this check also lets
// find_definition compare names without testing for null.
void check_column_name(validate_context* context, const plan_column_definition* entry) {
  if (entry->name == nullptr || std::strlen(entry->name) > kColumnNameMax) {
    validate_distinct_error(context, "HY000", "Column name exceeds limits");
  }
}

// REFERENCES table [(column)] of a column definition.
void validate_reference(validate_context* context, plan_column_definition* entry,
                        const sql_column_constraint* constraint) {
  const sql_table_name* table = constraint->ref_table;
  SmxHandle* smx = context_smx(context);
  // Starts as the value tested below, so a missing table name, a missing multiplexer handle and a
  // name too long for the description are all reported as a table that does not exist. On success
  // the description goes straight into the column's plan entry.
  int32_t result = 4;
  if (table != nullptr && smx != nullptr && names_fit(table)) {
    result = SMXGetTableInfo(context->statement, smx, extract_link(table), extract_catalog(table),
                             extract_schema(table), extract_name(table), &entry->referenced_table);
  }
  if (result == 4) {
    validate_distinct_error(context, "42S01", "Base table or view in reference does not exist");
  }
  // REFERENCES without a column skips this block, so referenced_columns and referenced_column keep
  // the values new_plan gave them; references is set either way.
  if (constraint->ref_column != nullptr) {
    RDITableInfo* info = &entry->referenced_table;
    // The column count is read from the description only after this call, so the two statements
    // must stay in this order.
    entry->referenced_columns = lookup_columns(context, info, nullptr);
    const int32_t index = find_table_column(entry->referenced_columns, info->column_count,
                                            constraint->ref_column, column_rule::exact);
    if (index < 0) validate_distinct_error(context, "42S01", "Column in reference does not exist");
    // Zero-based position within referenced_columns, unlike column_number of ALTER TABLE ... DROP
    // COLUMN, which counts from 1.
    entry->referenced_column = index;
  }
  entry->references = 1;
}

// One column definition of CREATE TABLE with all its column constraints.
void validate_column_definition(validate_context* context, plan_create_table* plan,
                                const sql_column_definition* definition) {
  // The entry is filled while the constraints are walked, and some of them already put it into
  // other lists. Those lists hold the pointer, so for PRIMARY KEY NOT NULL the flag set after the
  // append is still seen through the primary key list.
  plan_column_definition* entry = new_column_definition(context, definition);
  check_column_name(context, entry);
  for (ListEntry* e = ListFirst(list_of(definition->constraints)); e != nullptr; e = ListNext(e)) {
    const auto* constraint = static_cast<const sql_column_constraint*>(ListData(e));
    switch (constraint->type) {
      case TW_CONSTRAINT_NOT_NULL:
        entry->not_null = 1;
        break;
      case TW_CONSTRAINT_AUTO_INCREMENT:
        entry->auto_start = constraint->auto_start;
        entry->auto_step = constraint->auto_step;
        break;
      case TW_CONSTRAINT_PRIMARY_KEY:
        entry->key_number = constraint->key_number;
        // The list is non-null as soon as one column has claimed the key, so a second PRIMARY KEY
        // column constraint ends up here. A key over several columns has to be written as a table
        // constraint.
        if (plan->primary_key != nullptr) {
          validate_distinct_error(context, "HY000",
                                  "Column constraint primary key on more than one column");
        }
        plan_append(context, &plan->primary_key, entry);
        break;
      case TW_CONSTRAINT_UNIQUE: {
        // Each column-level UNIQUE becomes a constraint of its own: a UNIQUE, b UNIQUE gives two
        // entries with one column each, whereas UNIQUE (a, b) gives one entry with two columns.
        sql_table_constraint* unique = new_constraint(context, TW_CONSTRAINT_UNIQUE);
        append_to_constraint(context, unique, entry);
        plan_append(context, &plan->constraints, unique);
        break;
      }
      case TW_CONSTRAINT_DEFAULT:
        // The expression is taken over from the statement tree as it stands; if DEFAULT is
        // repeated, the last one wins.
        entry->default_value = reinterpret_cast<Node*>(constraint->default_value);
        break;
      case TW_CONSTRAINT_STORAGE:
        if (constraint->storage_literal != nullptr) {
          entry->storage_text = const_cast<char*>(literal_text(constraint->storage_literal));
        }
        break;
      case TW_CONSTRAINT_CHECK: {
        // A column's CHECK is stored exactly like a table's, so the plan does not record which
        // column it was written on.
        sql_table_constraint* check = new_constraint(context, TW_CONSTRAINT_CHECK);
        check->check = constraint->check;
        plan_append(context, &plan->constraints, check);
        break;
      }
      case TW_CONSTRAINT_REFERENCES:
        validate_reference(context, entry, constraint);
        break;
      default:  // NULL
        break;
    }
  }
  // Appending once per definition, in statement order, makes this list the column order of the new
  // table. The entry stays shared with the primary key and UNIQUE lists.
  plan_append(context, &plan->columns, entry);
}

plan_column_definition* find_definition(const plan_create_table* plan, const sql_identifier* id) {
  for (ListEntry* e = ListFirst(plan->columns); e != nullptr; e = ListNext(e)) {
    auto* entry = static_cast<plan_column_definition*>(ListData(e));
    // The identifier's own quoted flag is handed to the comparison, so the same spelling may match
    // differently with and without quotes. The first match in column order is returned.
    if (column_strcmp(entry->name, id->text, id->quoted) == 0) return entry;
  }
  return nullptr;
}

// One table constraint of CREATE TABLE, its columns among the definitions.
void validate_table_constraint(validate_context* context, plan_create_table* plan,
                               const sql_table_constraint* constraint) {
  switch (constraint->type) {
    case TW_CONSTRAINT_PRIMARY_KEY:
      for (ListEntry* e = ListFirst(list_of(constraint->columns)); e != nullptr; e = ListNext(e)) {
        plan_column_definition* entry =
            find_definition(plan, static_cast<const sql_identifier*>(ListData(e)));
        // The error call must not return here, as a null entry would otherwise go into the primary
        // key list.
        if (entry == nullptr) {
          validate_distinct_error(context, "HY000", "Primary key column not in table");
        }
        plan_append(context, &plan->primary_key, entry);
      }
      // For a table constraint the key number belongs to the plan; for a column constraint it is
      // kept in the column's own entry.
      plan->key_number = constraint->key_number;
      break;
    case TW_CONSTRAINT_UNIQUE: {
      sql_table_constraint* unique = new_constraint(context, TW_CONSTRAINT_UNIQUE);
      for (ListEntry* e = ListFirst(list_of(constraint->columns)); e != nullptr; e = ListNext(e)) {
        plan_column_definition* entry =
            find_definition(plan, static_cast<const sql_identifier*>(ListData(e)));
        if (entry == nullptr) {
          validate_distinct_error(context, "HY000", "UNIQUE column not in table");
        }
        // The list holds the plan's column definitions themselves, not the identifiers from the
        // statement. ALTER TABLE ... ADD fills the same kind of list with identifiers, so code
        // that reads it has to know which statement built it.
        append_to_constraint(context, unique, entry);
      }
      plan_append(context, &plan->constraints, unique);
      break;
    }
    case TW_CONSTRAINT_CHECK: {
      sql_table_constraint* check = new_constraint(context, TW_CONSTRAINT_CHECK);
      check->check = constraint->check;
      plan_append(context, &plan->constraints, check);
      break;
    }
    default:  // FOREIGN KEY is not kept
      break;
  }
}

// The table's column-info array, the column count from the lookup.
RDIColumnInfo* table_columns(validate_context* context, RDITableInfo* info) {
  return lookup_columns(context, info, nullptr);
}

}  // namespace

void validate_create_table(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_create_table*>(node);
  // The checks for a first primary key column and the list appends rely on new_plan handing out a
  // plan with null lists.
  auto* plan = static_cast<plan_create_table*>(new_plan(context, TW_PLAN_CREATE_TABLE));
  context->plan = reinterpret_cast<Node*>(plan);
  // Must come before the copy, since copy_name_parts expects names that fit the description's
  // fields.
  check_names(statement->table, context);
  copy_name_parts(&plan->info, statement->table, true);
  // Asked before any element is looked at, so an existing table is reported ahead of errors in its
  // column definitions.
  if (table_exists(context, plan->info)) {
    validate_distinct_error(context, "42S01", "Base table or view already exists");
  }
  const List* elements = list_of(statement->elements);
  // Columns are gathered in a first pass and table constraints in a second, because
  // find_definition searches plan->columns. CREATE TABLE t (PRIMARY KEY (a), a INTEGER) therefore
  // works although the key names a column defined after it.
  for (ListEntry* e = ListFirst(elements); e != nullptr; e = ListNext(e)) {
    const auto* element = static_cast<const sql_table_element*>(ListData(e));
    if (element->column != nullptr) validate_column_definition(context, plan, element->column);
  }
  for (ListEntry* e = ListFirst(elements); e != nullptr; e = ListNext(e)) {
    const auto* element = static_cast<const sql_table_element*>(ListData(e));
    if (element->constraint != nullptr) {
      validate_table_constraint(context, plan, element->constraint);
    }
  }
  // The storage literal is carried over only when the statement has neither of the other two
  // storage clauses; with either present, storage_text keeps its initial value.
  if (statement->storage_as == nullptr && statement->storage_on == nullptr) {
    plan->storage_text = const_cast<char*>(literal_text(statement->storage_literal));
  }
}

void validate_drop_table(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_drop_table*>(node);
  auto* plan = static_cast<plan_drop_table*>(new_plan(context, TW_PLAN_DROP_TABLE));
  context->plan = reinterpret_cast<Node*>(plan);
  // The description filled by this lookup is all the plan carries besides its kind.
  lookup_table(context, statement->table, &plan->info);
}

void validate_alter_add(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_alter_add*>(node);
  auto* plan = static_cast<plan_alter_add*>(new_plan(context, TW_PLAN_ALTER_ADD));
  context->plan = reinterpret_cast<Node*>(plan);
  lookup_table(context, statement->table, &plan->info);
  // These are the columns the table has before the statement runs. Constraints below are checked
  // against this array, not against new_columns.
  plan->columns = table_columns(context, &plan->info);
  const int32_t count = plan->info.column_count;
  for (ListEntry* e = ListFirst(list_of(statement->elements)); e != nullptr; e = ListNext(e)) {
    const auto* item = static_cast<const Node*>(ListData(e));
    const sql_column_definition* definition = nullptr;
    const sql_table_constraint* constraint = nullptr;
    // An element arrives either as a bare column definition or wrapped in a table element that
    // holds a column, a constraint or both. An item of another kind leaves both pointers null and
    // adds nothing to the plan.
    if (item->kind == TW_KIND_COLUMN_DEFINITION) {
      definition = reinterpret_cast<const sql_column_definition*>(item);
    } else if (item->kind == TW_KIND_TABLE_ELEMENT) {
      definition = reinterpret_cast<const sql_table_element*>(item)->column;
      constraint = reinterpret_cast<const sql_table_element*>(item)->constraint;
    }
    if (definition != nullptr) {
      plan_column_definition* entry = new_column_definition(context, definition);
      // The name goes into the 128-byte name field of the column definition
      // that the storage target receives.
      check_column_name(context, entry);
      for (ListEntry* c = ListFirst(list_of(definition->constraints)); c != nullptr;
           c = ListNext(c)) {
        const auto* column_constraint = static_cast<const sql_column_constraint*>(ListData(c));
        switch (column_constraint->type) {
          case TW_CONSTRAINT_NOT_NULL:
            entry->not_null = 1;
            break;
          case TW_CONSTRAINT_AUTO_INCREMENT:
            entry->auto_start = column_constraint->auto_start;
            entry->auto_step = column_constraint->auto_step;
            break;
          case TW_CONSTRAINT_DEFAULT:
            entry->default_value = reinterpret_cast<Node*>(column_constraint->default_value);
            break;
          default:  // accepted and dropped
            break;
        }
      }
      plan_append(context, &plan->new_columns, entry);
    }
    if (constraint == nullptr) continue;
    switch (constraint->type) {
      case TW_CONSTRAINT_PRIMARY_KEY:
        for (ListEntry* c = ListFirst(list_of(constraint->columns)); c != nullptr;
             c = ListNext(c)) {
          const auto* id = static_cast<const sql_identifier*>(ListData(c));
          const int32_t index =
              find_table_column(plan->columns, count, id, column_rule::by_quoting);
          // The call must not return for a negative index, because plan->columns[index] is read
          // right below.
          if (index < 0) validate_distinct_error(context, "HY000", "Primary key column not in table");
          // A key column of an existing table has no definition in the plan, so a fresh entry is
          // made with only its name filled in. The name is the table's spelling from
          // plan->columns, not the statement's.
          auto* entry =
              static_cast<plan_column_definition*>(new_plan(context, TW_PLAN_COLUMN_DEFINITION));
          entry->name = plan->columns[index].column;
          plan_append(context, &plan->primary_key, entry);
        }
        break;
      case TW_CONSTRAINT_UNIQUE: {
        sql_table_constraint* unique = new_constraint(context, TW_CONSTRAINT_UNIQUE);
        for (ListEntry* c = ListFirst(list_of(constraint->columns)); c != nullptr;
             c = ListNext(c)) {
          auto* id = static_cast<sql_identifier*>(ListData(c));
          // Only existence is checked and the position is thrown away; the constraint keeps the
          // statement's identifier with its spelling and quoted flag.
          if (find_table_column(plan->columns, count, id, column_rule::by_quoting) < 0) {
            validate_distinct_error(context, "HY000", "UNIQUE column not in table");
          }
          append_to_constraint(context, unique, id);
        }
        plan_append(context, &plan->constraints, unique);
        break;
      }
      case TW_CONSTRAINT_CHECK: {
        sql_table_constraint* check = new_constraint(context, TW_CONSTRAINT_CHECK);
        check->check = constraint->check;
        plan_append(context, &plan->constraints, check);
        break;
      }
      default:  // FOREIGN KEY is not kept
        break;
    }
  }
}

void validate_alter_drop(Node* node, validate_context* context) {
  // The column is resolved against the table's current columns, and the plan gets both its name as
  // written in the statement and its position.
  auto* statement = reinterpret_cast<sql_alter_drop*>(node);
  auto* plan = static_cast<plan_alter_drop*>(new_plan(context, TW_PLAN_ALTER_DROP));
  context->plan = reinterpret_cast<Node*>(plan);
  clear_select_words(context);
  lookup_table(context, statement->table, &plan->info);
  plan->columns = table_columns(context, &plan->info);
  const int32_t index = find_table_column(plan->columns, plan->info.column_count,
                                          statement->column, column_rule::by_quoting);
  if (index < 0) {
    char text[TW_DIAG_MESSAGE_MAX + 1];
    // The message is cut to the buffer if the two names are long, and still ends with a NUL.
    std::snprintf(text, sizeof text, "Column %s not found in table %s",
                  identifier_text(statement->column), create_name(statement->table));
    validate_distinct_error(context, "42S22", text);
  }
  plan->column_name = statement->column->text;
  // Positions in the plan count from 1: the third column is found at index 2 and stored as 3.
  plan->column_number = index + 1;
  plan->behaviour = statement->behaviour;
}

void validate_create_index(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_create_index*>(node);
  auto* plan = static_cast<plan_create_index*>(new_plan(context, TW_PLAN_CREATE_INDEX));
  context->plan = reinterpret_cast<Node*>(plan);
  // The table is looked up before the index name is checked, so a problem with the table is met
  // first.
  lookup_table(context, statement->table, &plan->info);
  check_names(statement->index, context);
  copy_name_parts(&plan->index, statement->index, false);
  plan->unique = statement->unique;
  plan->columns = checked_columns(context, &plan->info);
  for (ListEntry* e = ListFirst(list_of(statement->columns)); e != nullptr; e = ListNext(e)) {
    const auto* column = static_cast<const sql_index_column*>(ListData(e));
    auto* entry = static_cast<plan_index_column*>(new_plan(context, TW_PLAN_INDEX_COLUMN));
    // Index columns are matched with the any_case rule, while ALTER TABLE goes by quoting and
    // REFERENCES by the exact rule; the three are not interchangeable.
    const int32_t index = find_table_column(plan->columns, plan->info.column_count,
                                            column->column, column_rule::any_case);
    if (index < 0) validate_distinct_error(context, "42S22", "Column not found");
    // Points into plan->columns, so that array must stay in place for as long as the index entries
    // are used. The error call above must not return, or the address would be taken from a
    // negative index.
    entry->column = &plan->columns[index];
    entry->ordering = column->ordering;
    plan_append(context, &plan->index_columns, entry);
  }
  plan->key_number = statement->key_number;
}

void validate_drop_index(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_drop_index*>(node);
  auto* plan = static_cast<plan_drop_index*>(new_plan(context, TW_PLAN_DROP_INDEX));
  context->plan = reinterpret_cast<Node*>(plan);
  // The index is not looked up here; the plan carries just its checked catalog, schema and name.
  check_names(statement->index, context);
  copy_name_parts(&plan->index, statement->index, false);
}

void validate_create_view(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_create_view*>(node);
  auto* plan = static_cast<plan_create_view*>(new_plan(context, TW_PLAN_CREATE_VIEW));
  context->plan = reinterpret_cast<Node*>(plan);
  // The name parts go into the description's 128-byte fields; the link part
  // is not used.
  sql_table_name parts = *statement->view;
  // Only the local copy loses its link; the statement, which the plan keeps, still has the link as
  // written.
  parts.link = nullptr;
  check_names(&parts, context);
  copy_name_parts(&plan->info, statement->view, false);
  if (table_exists(context, plan->info)) {
    validate_distinct_error(context, "42S01", "Base table or view already exists");
  }
  reset_query_expression(statement->query);
  // The view's query goes through the ordinary query validation, so errors in it surface at CREATE
  // VIEW.
  select_plan* first = validate_query_expression(statement->query, context, nullptr);
  if (first == nullptr) validate_general_error(context, "UNKNOWN STMT statement not supported");
  // For a UNION the plan of the last SELECT block of the chain.
  plan->query = first;
  while (plan->query->next != nullptr) plan->query = plan->query->next;
  plan->query_expression = statement->query;
  plan->statement = statement;
  if (statement->columns != nullptr) {
    const int32_t count = ListCount(statement->columns->list);
    // CREATE VIEW v (a, b) AS SELECT x FROM t has 2 names against a degree of 1 and is refused.
    // Without a column list this block is skipped and no names are stored.
    if (count != plan->query->degree) {
      validate_distinct_error(context, "21S02",
                              "Degree of derived table does not match column list");
    }
    // One pointer per listed name, which the loop below fills exactly. The texts remain those of
    // the statement's identifiers, so the statement must live as long as the plan.
    plan->column_names = static_cast<char**>(plan_alloc(context, sizeof(char*) * count));
    int32_t k = 0;
    for (ListEntry* e = ListFirst(statement->columns->list); e != nullptr; e = ListNext(e)) {
      plan->column_names[k++] = static_cast<sql_identifier*>(ListData(e))->text;
    }
    plan->column_count = count;
  }
}

void validate_drop_view(Node* node, validate_context* context) {
  auto* statement = reinterpret_cast<sql_drop_view*>(node);
  auto* plan = static_cast<plan_drop_view*>(new_plan(context, TW_PLAN_DROP_VIEW));
  context->plan = reinterpret_cast<Node*>(plan);
  // Any non-zero start value would do, as only 0 passes the test at the end. It keeps the error in
  // force when the names do not fit or there is no multiplexer handle.
  int32_t result = 4;
  SmxHandle* smx = context_smx(context);
  // A name part longer than the description's fields can name no view.
  if (names_fit(statement->view)) {
    copy_name_parts(&plan->info, statement->view, false);
    // A stored view is dropped by its names alone: its query may name a
    // table that is gone, and a description would have to run it.
    if (smx != nullptr && SMXViewDefined(context->statement, plan->info.catalog, plan->info.schema,
                                         plan->info.name) == 1) {
      result = 0;
      plan->info.link_index = 0;
    } else if (smx != nullptr) {
      // The lookup writes into plan->info, so the names it reads are passed from a copy; otherwise
      // its input could change while it is filling the result.
      const RDITableInfo names = plan->info;
      result = SMXGetTableInfo(context->statement, smx, nullptr, names.catalog, names.schema,
                               names.name, &plan->info);
    }
  }
  // An object found under a link index other than 0 is reported as not found too, so only one at
  // index 0 can be dropped this way.
  if (result != 0 || plan->info.link_index != 0) {
    validate_distinct_error(context, "42S02", "Base table or view not found");
  }
}
