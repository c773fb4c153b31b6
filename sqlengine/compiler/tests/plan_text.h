// A compact text of the plans of the statements other than SELECT, for the
// validator's tests: each plan as its kind's name with the fields the
// executor reads, so that a table of statements states each whole plan it
// expects in one line.
#pragma once

#include <string>

#include "support/tw_list.h"
#include "tw/plan_records.h"
#include "tw/sql_nodes.h"

namespace tw::testing {

// Turns a statement plan into one line of text, so that a test can compare a whole plan as a
// single string. plan_text switches on the node's kind, views the node as the matching record and
// joins its fields. Lists go through list_text, which applies one of the item functions to each
// entry and puts the results in brackets. The item functions take untyped entry data, so the
// function passed must match what the list really holds. Null texts print as "-", and many
// optional fields are left out at their zero value. Nothing is changed and no state is kept
// between calls.
inline std::string text_or_dash(const char* text) {
  return text != nullptr ? std::string(text) : std::string("-");
}

// catalog.schema.name of a description, the empty parts left out.
inline std::string info_name(const RDITableInfo& info) {
  // Catalog "cat", schema "s" and name "t" give "cat.s.t"; with an empty schema the result is
  // "cat.t", with a single dot.
  std::string text;
  for (const char* part : {info.catalog, info.schema}) {
    if (part[0] != '\0') text += std::string(part) + ".";
  }
  return text + info.name;
}

template <typename F>
std::string list_text(const List* list, F item) {
  // An empty list prints as "[]". constraint_text may pass a null list, so this relies on
  // ListFirst giving null for it.
  std::string text = "[";
  for (ListEntry* e = ListFirst(list); e != nullptr; e = ListNext(e)) {
    // A size above 1 means that something follows the opening bracket, so the space comes before
    // every entry but the first: "[a", then "[a b".
    if (text.size() > 1) text += " ";
    text += item(ListData(e));
  }
  return text + "]";
}

inline std::string column_definition_text(const void* data) {
  const auto* c = static_cast<const plan_column_definition*>(data);
  // The type is printed as its bare number: a column id of type 4 with nothing else set reads
  // "id:4".
  std::string text = text_or_dash(c->name) + ":" + std::to_string(c->type);
  // One nonzero field prints all four, so the position tells them apart: precision 10 and scale 2
  // alone give "(0,0,10,2)".
  if (c->length != 0 || c->interval_precision != 0 || c->precision != 0 || c->scale != 0) {
    text += "(" + std::to_string(c->length) + "," + std::to_string(c->interval_precision) + "," +
            std::to_string(c->precision) + "," + std::to_string(c->scale) + ")";
  }
  if (c->not_null != 0) text += " nn";
  if (c->auto_start != 0 || c->auto_step != 0) {
    text += " auto(" + std::to_string(c->auto_start) + "," + std::to_string(c->auto_step) + ")";
  }
  // Only the presence of a default shows; two plans that differ just in the default's value have
  // the same text.
  if (c->default_value != nullptr) text += " default";
  // The referenced table appears by its bare name, without catalog or schema, as in "ref(t#1)".
  if (c->references != 0) {
    text += " ref(" + std::string(c->referenced_table.name) + "#" +
            std::to_string(c->referenced_column) + ")";
  }
  if (c->storage_text != nullptr) text += " as'" + std::string(c->storage_text) + "'";
  if (c->key_number != 0) text += " key" + std::to_string(c->key_number);
  return text;
}

// A constraint entry; the UNIQUE columns are column-definition entries
// (CREATE TABLE) or identifiers (ALTER TABLE ... ADD).
inline std::string constraint_text(const void* data) {
  const auto* c = static_cast<const sql_table_constraint*>(data);
  // The expression itself is not printed. "check(-)" marks a CHECK entry that carries none.
  if (c->type == TW_CONSTRAINT_CHECK) return c->check != nullptr ? "check" : "check(-)";
  // Every type other than CHECK is printed as unique, and a missing column node gives "unique[]".
  return "unique" + list_text(c->columns != nullptr ? c->columns->list : nullptr,
                              [](const void* column) {
                                // The kind has to be read before the entry's real type is known,
                                // so both entry types must begin with the Node header.
                                const auto* node = static_cast<const Node*>(column);
                                if (node->kind == TW_KIND_IDENTIFIER) {
                                  return text_or_dash(
                                      static_cast<const sql_identifier*>(column)->text);
                                }
                                return text_or_dash(
                                    static_cast<const plan_column_definition*>(column)->name);
                              });
}

// Item function for the primary-key lists, whose entries are whole column definitions of which
// only the name is wanted.
inline std::string name_of_definition(const void* data) {
  return text_or_dash(static_cast<const plan_column_definition*>(data)->name);
}

// A value entry: the column and what it receives.
inline std::string value_text(const void* data) {
  const auto* v = static_cast<const plan_value*>(data);
  // The prefix is the column's name and index, "a#0=" for instance, with "?" for the name when the
  // entry has no column.
  std::string text = std::string(v->column != nullptr ? v->column->column : "?") + "#" +
                     std::to_string(v->column_index) + "=";
  // The order of the tests matters: a default hides any subquery or expression, and a subquery
  // hides the expression.
  if (v->is_default != 0) return text + "default";
  if (v->subquery != nullptr) {
    // A subquery needs its own statement as well as its node to be printed as plain "sub".
    return text + (v->subquery_statement != nullptr ? "sub" : "sub(no statement)");
  }
  const Node* e = v->expression;
  if (e == nullptr) return text + "null";
  if (e->kind == TW_KIND_PARAMETER_MARKER) {
    const auto* m = reinterpret_cast<const sql_parameter_marker*>(e);
    // The suffix compares pointers, not contents: marker 1 described by the very column it is
    // assigned to gives "a#0=?1col".
    return text + "?" + std::to_string(m->number) + (m->column_info == v->column ? "col" : "");
  }
  if (e->kind == TW_KIND_COLUMN_REFERENCE) {
    const auto* r = reinterpret_cast<const sql_column_reference*>(e);
    // A reference whose column was not resolved prints as "col(-)".
    return text + "col(" + text_or_dash(r->column_info != nullptr ? r->column_info->column
                                                                  : nullptr) + ")";
  }
  // Both kinds of value node read "value" without their content; whatever remains is "expr"
  // without its structure.
  return text + (e->kind == TW_KIND_VALUE || e->kind == TW_KIND_SHORT_VALUE ? "value" : "expr");
}

inline std::string privilege_text(const void* data) {
  const auto* p = static_cast<const plan_privilege*>(data);
  std::string text = std::to_string(p->action) + ":" + text_or_dash(p->grantee);
  // An index of -1 with no name means no column. If just one of the two is set, both still print,
  // so a half-filled entry shows up as "a#-1" or "-#0".
  if (p->column_name != nullptr || p->column_index != -1) {
    text += ":" + text_or_dash(p->column_name) + "#" + std::to_string(p->column_index);
  }
  if (p->grant_option != 0) text += ":go";
  if (p->behaviour != 0) text += ":b" + std::to_string(p->behaviour);
  return text;
}

inline std::string plan_text(const Node* plan) {
  // The casts below trust the kind field, so a plan's kind must agree with its record type, and
  // each record must begin with the Node header.
  if (plan == nullptr) return "-";
  switch (plan->kind) {
    case TW_PLAN_CREATE_TABLE: {
      const auto* p = reinterpret_cast<const plan_create_table*>(plan);
      // The link prefix appears only when there is a link name. A full example is
      // "create_table(lnk:s.t [id:4 nn] pk[id] [] - 0)".
      std::string link = p->info.link_name[0] != '\0' ? std::string(p->info.link_name) + ":" : "";
      return "create_table(" + link + info_name(p->info) + " " +
             list_text(p->columns, column_definition_text) + " pk" +
             list_text(p->primary_key, name_of_definition) + " " +
             list_text(p->constraints, constraint_text) + " " + text_or_dash(p->storage_text) +
             " " + std::to_string(p->key_number) + ")";
    }
    case TW_PLAN_DROP_TABLE: {
      const auto* p = reinterpret_cast<const plan_drop_table*>(plan);
      // Here the link is shown by index after the name, not by name before it as in create_table.
      return "drop_table(" + info_name(p->info) + "@" + std::to_string(p->info.link_index) + ")";
    }
    case TW_PLAN_DROP_INDEX:
      return "drop_index(" + info_name(reinterpret_cast<const plan_drop_index*>(plan)->index) +
             ")";
    case TW_PLAN_CREATE_INDEX: {
      const auto* p = reinterpret_cast<const plan_create_index*>(plan);
      return "create_index(" + info_name(p->index) + " on " + info_name(p->info) + " " +
             list_text(p->index_columns,
                       [p](const void* data) {
                         // The index column points into the plan's own columns array, and the
                         // subtraction turns that pointer into a position: the third element gives
                         // 2. It must point into that array for the difference to have a meaning.
                         // Only descending order is marked.
                         const auto* c = static_cast<const plan_index_column*>(data);
                         return std::string(c->column->column) + "#" +
                                std::to_string(c->column - p->columns) +
                                (c->ordering == TW_ORDER_DESC ? " desc" : "");
                       }) +
             " " + std::to_string(p->unique) + " " + std::to_string(p->key_number) + ")";
    }
    case TW_PLAN_INSERT: {
      const auto* p = reinterpret_cast<const plan_insert*>(plan);
      // "-" means that no query feeds the insert; a query of degree 2 with its statement gives
      // "sub2".
      std::string source = "-";
      if (p->source != nullptr) {
        source = "sub" + std::to_string(p->source->degree) +
                 (p->source_statement != nullptr ? "" : "(no statement)");
      }
      // Parameters are only counted. Two values, one of them a marker, read "insert(t [a#0=value
      // b#1=?1col] 1 - pt0)".
      return "insert(" + info_name(p->info) + " " + list_text(p->values, value_text) + " " +
             std::to_string(ListCount(p->parameters)) + " " + source + " pt" +
             std::to_string(p->pass_through) + ")";
    }
    case TW_PLAN_DELETE: {
      const auto* p = reinterpret_cast<const plan_delete*>(plan);
      // " query" needs both the query and the internal statement; a plan with just one of them
      // prints " -".
      return "delete(" + info_name(p->info) + " " + std::to_string(ListCount(p->parameters)) +
             (p->query != nullptr && p->internal != nullptr ? " query" : " -") + " pt" +
             std::to_string(p->pass_through) + ")";
    }
    case TW_PLAN_UPDATE: {
      const auto* p = reinterpret_cast<const plan_update*>(plan);
      return "update(" + info_name(p->info) + " " + list_text(p->values, value_text) + " " +
             std::to_string(ListCount(p->parameters)) +
             (p->query != nullptr && p->internal != nullptr ? " query" : " -") + " pt" +
             std::to_string(p->pass_through) + " collect" + std::to_string(p->collect_first) +
             ")";
    }
    case TW_PLAN_DELETE_POSITIONED: {
      const auto* p = reinterpret_cast<const plan_delete_positioned*>(plan);
      // The cursor is read without a null test, so a positioned plan must have one before it is
      // printed.
      return "delete_pos(" + std::string(p->cursor->cursor_name) + " " +
             std::to_string(p->table_index) + ")";
    }
    case TW_PLAN_UPDATE_POSITIONED: {
      const auto* p = reinterpret_cast<const plan_update_positioned*>(plan);
      return "update_pos(" + std::string(p->cursor->cursor_name) + " " +
             std::to_string(p->table_index) + " " + list_text(p->values, value_text) + " " +
             std::to_string(ListCount(p->parameters)) + ")";
    }
    case TW_PLAN_GRANT:
    case TW_PLAN_REVOKE: {
      // Both statements share one record type, so the word in front has to come from the node's
      // kind.
      const auto* p = reinterpret_cast<const plan_privileges*>(plan);
      return std::string(plan->kind == TW_PLAN_GRANT ? "grant(" : "revoke(") +
             info_name(p->info) + " " + list_text(p->privileges, privilege_text) + ")";
    }
    case TW_PLAN_ALTER_DROP: {
      const auto* p = reinterpret_cast<const plan_alter_drop*>(plan);
      return "alter_drop(" + info_name(p->info) + " " + text_or_dash(p->column_name) + " " +
             std::to_string(p->column_number) + " " + std::to_string(p->behaviour) + ")";
    }
    case TW_PLAN_ALTER_ADD: {
      const auto* p = reinterpret_cast<const plan_alter_add*>(plan);
      // The constraints come before the primary key here, the reverse of create_table's order.
      return "alter_add(" + info_name(p->info) + " " +
             list_text(p->new_columns, column_definition_text) + " " +
             list_text(p->constraints, constraint_text) + " pk" +
             list_text(p->primary_key, name_of_definition) + ")";
    }
    case TW_PLAN_CREATE_VIEW: {
      const auto* p = reinterpret_cast<const plan_create_view*>(plan);
      // "-" stands for no column list at all, which differs from "[]", a list with a count of
      // zero.
      std::string columns = "-";
      if (p->column_names != nullptr) {
        columns = "[";
        // The names are a plain array with a separate count, not a List, so list_text cannot print
        // them.
        for (int32_t k = 0; k < p->column_count; ++k) {
          columns += (k != 0 ? " " : "") + std::string(p->column_names[k]);
        }
        columns += "]";
      }
      // A view without a query gives degree -1.
      return "create_view(" + info_name(p->info) + " " +
             std::to_string(p->query != nullptr ? p->query->degree : -1) + " " + columns + ")";
    }
    case TW_PLAN_DROP_VIEW:
      return "drop_view(" + info_name(reinterpret_cast<const plan_drop_view*>(plan)->info) + ")";
    case TW_PLAN_COMMIT:
      return "commit";
    case TW_PLAN_ROLLBACK:
      return "rollback";
    case TW_PLAN_CREATE_USER: {
      const auto* p = reinterpret_cast<const plan_create_user*>(plan);
      return "create_user(" + text_or_dash(p->user) + " " + text_or_dash(p->authorization) + " " +
             text_or_dash(p->link) + ")";
    }
    case TW_PLAN_DROP_USER: {
      const auto* p = reinterpret_cast<const plan_drop_user*>(plan);
      return "drop_user(" + text_or_dash(p->user) + " " + text_or_dash(p->link) + ")";
    }
    default:
      // A kind with no case of its own still gives its number, so a failed comparison shows which
      // node arrived.
      return "kind" + std::to_string(plan->kind);
  }
}

}  // namespace tw::testing
