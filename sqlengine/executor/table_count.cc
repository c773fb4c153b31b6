// COUNT(*) of a whole table from its storage target's exact count
// (SQLStatistics with SQL_ENSURE, the table row's CARDINALITY) instead of
// fetching every row. Only a query whose answer is the table's row count
// whatever its rows hold is answered so; the scan has been started first,
// so the table was opened and the select right checked as for any query.
#include "sqlengine/executor/table_count.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "sqlengine/executor/evaluator.h"
#include "sqlengine/multiplexer/smx.h"
#include "support/tw_diag.h"
#include "support/tw_list.h"

namespace tw::executor {
namespace {

constexpr int32_t kColumnSchema = 2;
constexpr int32_t kColumnTable = 3;
constexpr int32_t kColumnType = 7;
constexpr int32_t kColumnCardinality = 11;

bool empty_list(List* list) { return list == nullptr || ListCount(list) == 0; }

bool counts_all_rows(const sql_set_function* f) {
  return f != nullptr && f->function == TW_SET_COUNT_ALL;
}

bool only_count_all(const select_plan* node) {
  if (node->degree <= 0 || node->items == nullptr || empty_list(node->select_set_functions))
    return false;
  for (int32_t i = 0; i < node->degree; ++i) {
    const plan_select_item* item = node->items[i];
    if (item == nullptr || item->sublist == nullptr || item->sublist->expression == nullptr) return false;
    const Node* e = item->sublist->expression;
    if (e->kind != TW_KIND_SET_FUNCTION || !counts_all_rows(reinterpret_cast<const sql_set_function*>(e)))
      return false;
  }
  for (ListEntry* e = ListFirst(node->select_set_functions); e != nullptr; e = ListNext(e)) {
    const auto* f = static_cast<const plan_set_function*>(ListData(e));
    if (f == nullptr || !counts_all_rows(f->function)) return false;
  }
  return true;
}

bool qualifies(const engine_statement* stmt, const single_exec* run) {
  const select_plan* node = run->plan;
  if (node == nullptr || node->table_count != 1 || run->position_count != 1 ||
      run->branch_count != 1 || run->branches == nullptr || run->group_sort != nullptr)
    return false;
  const exec_branch& branch = run->branches[0];
  if (branch.condition != nullptr || branch.dead_end != 0 || branch.join_order == nullptr ||
      branch.join_order[0] == nullptr || branch.join_order[0]->iterator == nullptr)
    return false;
  if (branch.restrictions != nullptr &&
      (branch.restrictions[0].count != 0 || branch.restrictions[0].filter_count != 0))
    return false;
  if ((node->prolog != nullptr && node->prolog->condition != nullptr) || !empty_list(node->or_branches) ||
      node->group_count != 0 || node->having != nullptr || !empty_list(node->having_set_functions) ||
      !empty_list(node->expression_plans) || !empty_list(node->correlated_plans) || node->distinct != 0)
    return false;
  if (stmt->apd != nullptr && stmt->apd->array_size > 1) return false;
  const plan_table* t = node->tables[0];
  // A built-in provider (views, the information schema) carries '$' in its
  // link name and keeps no rows of its own to count.
  if (t == nullptr || t->nested_source != nullptr || std::strchr(t->info.link_name, '$') != nullptr)
    return false;
  return only_count_all(node);
}

// Whether the text column reads whole and names exactly name (NULL reads
// as empty). false with *readable false when it cannot be read whole: a
// name cut short is no name to compare.
bool text_is(SmxIterator* it, int32_t column, const char* name, bool* readable) {
  char text[RDI_NAME_SIZE + 1] = {};
  SQLLEN length = 0;
  *readable = SMXGetData(it, column, SQL_C_CHAR, text, sizeof text, &length) == 0;
  if (!*readable) return false;
  return std::strcmp(length == SQL_NULL_DATA ? "" : text, name) == 0;
}

bool read_integer(SmxIterator* it, int32_t column, int32_t* value, bool* null) {
  SQLLEN length = 0;
  const int32_t rc = SMXGetData(it, column, SQL_C_SLONG, value, sizeof *value, &length);
  *null = length == SQL_NULL_DATA;
  return rc == 0 || rc == 1;
}

// The exact row count of the table, from the one table row of its
// statistics that names it. false when there is none, or more than one
// (two targets holding the name).
bool exact_count(engine_statement* stmt, const plan_table* t, int32_t* rows) {
  SmxIterator* it = SMXOpenIterator(stmt, stmt->dbc->smx);
  if (it == nullptr) return false;
  // An unnamed target is asked with the others; a named one alone.
  std::string catalog = t->info.catalog;
  if (t->info.link_name[0] != '\0') catalog = std::string(t->info.link_name) + "$" + catalog;
  int32_t found = 0;
  bool sound = SMXStatistics(it, catalog.c_str(), SQL_NTS, t->info.schema, SQL_NTS, t->info.name,
                             SQL_NTS, SQL_INDEX_UNIQUE, SQL_ENSURE) <= 1;
  while (sound) {
    const int32_t fetched = SMXFetch(it);
    if (fetched == 2) break;
    if (fetched != 0 && fetched != 1) {
      sound = false;
      break;
    }
    int32_t type = 0;
    bool null = false;
    if (!read_integer(it, kColumnType, &type, &null) || null || type != SQL_TABLE_STAT) continue;
    // The schema and table name the row; the catalog is not compared.
    bool schema_read = false;
    bool table_read = false;
    const bool same_schema = text_is(it, kColumnSchema, t->info.schema, &schema_read);
    const bool same_table = schema_read && text_is(it, kColumnTable, t->info.name, &table_read);
    if (!schema_read || !table_read) {
      sound = false;
      break;
    }
    if (!same_schema || !same_table) continue;
    int32_t count = 0;
    if (!read_integer(it, kColumnCardinality, &count, &null) || null || count < 0) {
      sound = false;
      break;
    }
    *rows = count;
    ++found;
    // A target names one table once, so only a later target could give a
    // second table row; past the last one the index rows change nothing.
    if (SMXFromLastSource(it) != 0) break;
  }
  SMXCloseIterator(it);
  return sound && found == 1;
}

// Takes back the records posted since `before` and the return code.
struct diagnostics_mark {
  ErrorHeader* header;
  int32_t return_code = 0;
  int32_t record_count = 0;
  ErrorRecord* last = nullptr;
  explicit diagnostics_mark(ErrorHeader* h) : header(h) {
    if (header == nullptr) return;
    return_code = header->return_code;
    record_count = header->record_count;
    last = header->last;
  }
  ~diagnostics_mark() {
    if (header == nullptr) return;
    // The records stay on the header's memory until the statement goes.
    header->return_code = return_code;
    header->record_count = record_count;
    header->last = last;
    if (last != nullptr) {
      last->next = nullptr;
    } else {
      header->first = nullptr;
    }
  }
};

}  // namespace

int32_t count_without_rows(engine_statement* stmt, single_exec* run) {
  if (stmt == nullptr || stmt->dbc == nullptr || stmt->dbc->smx == nullptr || run == nullptr ||
      !qualifies(stmt, run))
    return 0;
  select_plan* node = run->plan;
  int32_t rows = 0;
  {
    diagnostics_mark mark(stmt->errors);
    if (!exact_count(stmt, node->tables[0], &rows)) return 0;
  }
  for (ListEntry* e = ListFirst(node->select_set_functions); e != nullptr; e = ListNext(e)) {
    auto* f = static_cast<plan_set_function*>(ListData(e));
    if (set_row_count(f->function, rows) != 0) return 0;
  }
  // The started scan gives no rows now: the count stands for them.
  run->branches[0].join_order[0]->at_end = 1;
  return 1;
}

}  // namespace tw::executor
