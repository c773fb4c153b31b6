// The names a select-list expression shows: the column name, the table name
// and the schema, catalog and link parts of a column reference's qualifier.
// A reference to a column of a derived table (or of a joined table's side)
// is followed to the select item it stands for.
#include "sqlengine/odbc/odbc_internal.h"
#include "tw/plan_records.h"
#include "tw/sql_nodes.h"

namespace {

const char* text_of(const sql_identifier* id) { return id != nullptr ? id->text : nullptr; }

// The expression of the select item a reference stands for, or NULL when the
// reference names a column of its own tables.
const Node* referenced_item_expression(const sql_column_reference* ref) {
  if (ref->column_info != nullptr || ref->select_item == nullptr) return nullptr;
  const sql_select_sublist* sublist = ref->select_item->sublist;
  return sublist != nullptr ? sublist->expression : nullptr;
}

const sql_column_reference* as_reference(const Node* node) {
  return node != nullptr && node->kind == TW_KIND_COLUMN_REFERENCE
             ? reinterpret_cast<const sql_column_reference*>(node)
             : nullptr;
}

// The qualifier part of a column reference, following derived columns.
template <class Part>
const char* qualifier_part(const Node* node, Part part) {
  // Derived columns chain through select lists of nested queries; the chain
  // ends at a query's own table, so it is finite.
  while (const sql_column_reference* ref = as_reference(node)) {
    const Node* item = referenced_item_expression(ref);
    if (item == nullptr) return text_of(part(ref));
    node = item;
  }
  return nullptr;
}

}  // namespace

extern "C" {

const char* get_column_name_from_expr(const Node* node) {
  while (node != nullptr) {
    if (node->kind == TW_KIND_SELECT_SUBLIST) {
      const auto* sublist = reinterpret_cast<const sql_select_sublist*>(node);
      if (sublist->alias != nullptr) return sublist->alias->text;
      node = sublist->expression;
      continue;
    }
    const sql_column_reference* ref = as_reference(node);
    if (ref == nullptr) return nullptr;
    const Node* item = referenced_item_expression(ref);
    if (item == nullptr) return text_of(ref->column);
    node = item;
  }
  return nullptr;
}

const char* get_table_from_expr(const Node* node) {
  if (node != nullptr && node->kind == TW_KIND_SELECT_SUBLIST) {
    node = reinterpret_cast<const sql_select_sublist*>(node)->expression;
  }
  return qualifier_part(node, [](const sql_column_reference* r) { return r->table; });
}

const char* get_schema_from_expr(const Node* node) {
  return qualifier_part(node, [](const sql_column_reference* r) { return r->schema; });
}

const char* get_catalog_from_expr(const Node* node) {
  return qualifier_part(node, [](const sql_column_reference* r) { return r->catalog; });
}

const char* get_link_from_expr(const Node* node) {
  return qualifier_part(node, [](const sql_column_reference* r) { return r->link; });
}

}  // extern "C"
