// The choice of a branch's join order: each table's statistics and indexes
// read once per plan, the access class and row estimate of a table for the
// restrictions an order allows, and the order built from the outermost table
// inwards, in time polynomial in the number of tables.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sqlengine/compiler/optimiser_internal.h"
#include "sqlengine/multiplexer/smx.h"
#include "tw/engine_functions.h"

namespace tw::optimiser {

namespace {

constexpr int32_t kDefaultCardinality = 100000;
constexpr double kExtraRestriction = 0.9;
constexpr double kTieBand = 0.07;
constexpr int32_t kRangeOperator = 13;
constexpr double kNoEstimate = -1.0;

struct order_search {
  exec_branch* branch;
  engine_statement* statement;
  select_plan* plan;
  single_exec* run;
  std::vector<int32_t> best;  // FROM index by position
  bool have_best = false;
  // The FROM indexes each filter-only term of the branch reads.
  std::vector<std::vector<int32_t>> filter_terms;
};

// What one filter-only term leaves of a table's rows in the estimates.
constexpr double kFilterShare = 0.25;

int32_t read_integer(SmxIterator* it, int32_t column) {
  int32_t value = 0;
  SQLLEN length = 0;
  if (SMXGetData(it, column, SQL_C_SLONG, &value, sizeof value, &length) > 1 ||
      length == SQL_NULL_DATA) {
    return 0;
  }
  return value;
}

void read_text(SmxIterator* it, int32_t column, char (&text)[128]) {
  SQLLEN length = 0;
  text[0] = '\0';
  if (SMXGetData(it, column, SQL_C_CHAR, text, sizeof text, &length) > 1 ||
      length == SQL_NULL_DATA) {
    text[0] = '\0';
  }
  text[sizeof text - 1] = '\0';
}

plan_index* find_or_add_index(engine_statement* statement, plan_table_stats* stats, const char* name) {
  for (ListEntry* e = ListFirst(stats->indexes); e != nullptr; e = ListNext(e)) {
    auto* index = static_cast<plan_index*>(ListData(e));
    if (std::strcmp(index->name, name) == 0) return index;
  }
  auto* index = static_cast<plan_index*>(tw_mem_alloc(plan_memory(statement), sizeof(plan_index)));
  if (index == nullptr) return nullptr;
  *index = plan_index{};
  std::snprintf(index->name, sizeof index->name, "%s", name);
  List* grown = ListAppend(index, stats->indexes, plan_memory(statement));
  if (grown == nullptr) return nullptr;
  stats->indexes = grown;
  return index;
}

// Reads the index rows of the table's statistics.
void read_statistics(engine_statement* statement, SmxIterator* it,
                     plan_table* table, plan_table_stats* stats) {
  while (true) {
    const int32_t fetched = SMXFetch(it);
    if (fetched != 0 && fetched != 1) break;
    char index_name[128];
    char column_name[128];
    const int32_t non_unique = read_integer(it, 4);
    read_text(it, 6, index_name);
    const int32_t type = read_integer(it, 7);
    const int32_t ordinal = read_integer(it, 8);
    read_text(it, 9, column_name);
    const int32_t cardinality = read_integer(it, 11);
    if (type == SQL_TABLE_STAT) {
      stats->cardinality = cardinality != 0 ? cardinality : kDefaultCardinality;
      continue;
    }
    if (table->columns == nullptr) continue;
    int32_t column_number = 0;
    for (int32_t c = 0; c < table->info.column_count; ++c) {
      if (std::strcmp(table->columns[c].column, column_name) == 0) {
        column_number = c + 1;
        break;
      }
    }
    if (column_number == 0) continue;
    plan_index* index = find_or_add_index(statement, stats, index_name);
    if (index == nullptr) return;
    auto* part = static_cast<plan_key_part*>(tw_mem_alloc(plan_memory(statement), sizeof(plan_key_part)));
    if (part == nullptr) return;
    *part = plan_key_part{};
    part->unique = non_unique == 0 ? 1 : 0;
    part->column_number = column_number;
    part->ordinal = ordinal;
    part->distinct_count = cardinality != 0 ? cardinality : stats->cardinality / 10;
    List* grown = ListAppend(part, index->key_parts, plan_memory(statement));
    if (grown == nullptr) return;
    index->key_parts = grown;
  }
}

double operator_rows(int32_t op, int32_t unique, int32_t c, int32_t d) {
  return modify_card(c, op, unique, d);
}

}  // namespace

double modify_card(int32_t c, int32_t op, int32_t unique, int32_t d) {
  if (d == 0) d = 1;
  switch (op) {
    case TW_OP_LT:
    case TW_OP_GT:
    case TW_OP_GE:
    case TW_OP_LE: return c / 2;
    case TW_OP_EQ: return unique ? 1 : c / d;
    case TW_OP_NE: return unique ? c - 1 : c - c / d;
    case kRangeOperator: return c / 4;
    default: return c;
  }
}

void extract_table_index_info(engine_statement* statement, select_plan* plan, int32_t t,
                              double* access_cost) {
  plan_table_stats* stats = &plan->statistics[t];
  plan_table* table = plan->tables[t];
  stats->indexes = nullptr;
  stats->cardinality = kDefaultCardinality;
  *access_cost = 1.0;
  if (statement->dbc == nullptr || statement->dbc->smx == nullptr) return;
  SmxIterator* it = SMXOpenIterator(statement, statement->dbc->smx);
  if (it == nullptr) return;
  double factor = 1.0;
  if (SMXGetInfo(it, &table->info, RDI_INFO_COST_FACTOR, &factor) == 0) *access_cost = factor;
  if (SMXStatistics(it, table->info.catalog, SQL_NTS, table->info.schema, SQL_NTS, table->info.name,
                    SQL_NTS, SQL_INDEX_ALL, SQL_QUICK) <= 1) {
    read_statistics(statement, it, table, stats);
  }
  SMXCloseIterator(it);
}

int32_t extract_index_type(engine_statement*, select_plan* plan, int32_t t, exec_branch* branch,
                           double* estimate, int32_t* count) {
  plan_table_stats* stats = &plan->statistics[t];
  restriction_set* set = &branch->restrictions[t];
  *estimate = 0.0;
  *count = set->count;
  if (set->count == 0 || stats->indexes == nullptr) return 0;
  for (ListEntry* i = ListFirst(stats->indexes); i != nullptr; i = ListNext(i)) {
    auto* index = static_cast<plan_index*>(ListData(i));
    for (ListEntry* k = ListFirst(index->key_parts); k != nullptr; k = ListNext(k)) {
      auto* part = static_cast<plan_key_part*>(ListData(k));
      part->restricted = 0;
      part->combined_operator = 0;
    }
  }
  for (ListEntry* r = ListFirst(set->restrictions); r != nullptr; r = ListNext(r)) {
    auto* q = static_cast<RDIQualifier*>(ListData(r));
    if (q->expr == nullptr) continue;
    for (ListEntry* i = ListFirst(stats->indexes); i != nullptr; i = ListNext(i)) {
      auto* index = static_cast<plan_index*>(ListData(i));
      for (ListEntry* k = ListFirst(index->key_parts); k != nullptr; k = ListNext(k)) {
        auto* part = static_cast<plan_key_part*>(ListData(k));
        if (part->column_number != q->column_id) continue;
        const int32_t now = part->combined_operator;
        const int32_t add = q->operation;
        if (part->restricted == 0) {
          part->restricted = 1;
          part->combined_operator = add;
        } else if (((now == TW_OP_LT || now == TW_OP_LE) && (add == TW_OP_GT || add == TW_OP_GE)) ||
                   ((now == TW_OP_GT || now == TW_OP_GE) && (add == TW_OP_LT || add == TW_OP_LE))) {
          part->combined_operator = kRangeOperator;
        } else if ((now == TW_OP_LT || now == TW_OP_GT || now == TW_OP_GE || now == TW_OP_LE ||
                    now == kRangeOperator) &&
                   add == TW_OP_EQ) {
          part->combined_operator = TW_OP_EQ;
        } else if (now == TW_OP_NE || now == RDI_OP_LIKE || now == RDI_OP_IS_NULL) {
          part->combined_operator = add;
        }
      }
    }
  }
  const int32_t c = stats->cardinality;
  int32_t best_class = 0;
  double best_estimate = kNoEstimate;
  for (ListEntry* i = ListFirst(stats->indexes); i != nullptr; i = ListNext(i)) {
    auto* index = static_cast<plan_index*>(ListData(i));
    const int32_t parts = ListCount(index->key_parts);
    if (parts == 0) continue;
    double est = kNoEstimate;
    bool first_part = false;
    int32_t unique_restricted = 0;
    int32_t other_restricted = 0;
    bool leading = true;
    for (ListEntry* k = ListFirst(index->key_parts); k != nullptr; k = ListNext(k), leading = false) {
      auto* part = static_cast<plan_key_part*>(ListData(k));
      if (part->restricted == 0) continue;
      if (leading) {
        first_part = true;
        const double rows = operator_rows(part->combined_operator, part->unique, c, part->distinct_count);
        est = est == kNoEstimate ? rows : std::fmin(est, rows);
      }
      if (part->unique) {
        ++unique_restricted;
      } else {
        ++other_restricted;
      }
    }
    const int32_t sum = unique_restricted + other_restricted;
    int32_t index_class = 0;
    if (unique_restricted == parts) {
      index_class = 5;
    } else if (sum == parts) {
      index_class = 3;
    } else if (sum > 0 && first_part) {
      index_class = 2;
    } else if (sum > 0) {
      index_class = 1;
    }
    // Without a restricted leading key part nothing narrows the scan: the
    // estimate is the whole table.
    if (est == kNoEstimate) est = c;
    if (index_class > best_class || (index_class == best_class && index_class > 0 && est < best_estimate)) {
      best_class = index_class;
      best_estimate = est;
    }
  }
  *estimate = best_class == 0 ? c : best_estimate;
  return best_class;
}

namespace {

bool is_base(const select_plan* plan, int32_t t) {
  const plan_table* table = plan->tables[t];
  return table != nullptr && table->columns != nullptr && table->nested_source == nullptr;
}

// The position of every FROM table in the branch's current order.
std::vector<int32_t> positions(const exec_branch* branch, int32_t n) {
  std::vector<int32_t> at(static_cast<size_t>(n), 0);
  for (int32_t p = 0; p < n; ++p) {
    const auto index = static_cast<int32_t>(branch->join_order[p] - branch->execlets);
    if (index >= 0 && index < n) at[static_cast<size_t>(index)] = p;
  }
  return at;
}

// The estimated rows of table t at its place in the branch's current order,
// from its restrictions (extracted for that order) and the filter-only terms
// it is the innermost table of; the access class through *access_class.
double estimate_rows(order_search& s, int32_t t, const std::vector<int32_t>& at,
                     int32_t* access_class) {
  const plan_table_stats& stats = s.plan->statistics[t];
  *access_class = 0;
  double rows = stats.cardinality;
  const int32_t k = s.branch->restrictions[t].count;
  // A joined or derived table is read whole whatever its restrictions.
  if (k > 0 && is_base(s.plan, t)) {
    int32_t count = 0;
    *access_class = extract_index_type(s.statement, s.plan, t, s.branch, &rows, &count);
    if (*access_class == 0) rows = stats.cardinality / (k + 1);
    for (int32_t extra = 1; extra < k; ++extra) rows *= kExtraRestriction;
  }
  for (const std::vector<int32_t>& tables : s.filter_terms) {
    bool reads_t = false;
    bool inner_only = true;
    for (int32_t other : tables) {
      if (other == t) {
        reads_t = true;
      } else if (at[static_cast<size_t>(other)] < at[static_cast<size_t>(t)]) {
        inner_only = false;
      }
    }
    if (reads_t && inner_only) rows *= kFilterShare;
  }
  return rows;
}

// The estimated rows of table i at position p, the tables of placed (by
// position, those above p) outside it and the others inside it, in FROM
// order; false when no trial could be made. The trial's restrictions live
// on a handle of their own, released before the call returns.
bool trial_rows(order_search& s, int32_t n, const std::vector<int32_t>& placed, int32_t p, int32_t i,
                double* rows, int32_t* access_class) {
  exec_branch* branch = s.branch;
  std::vector<int32_t> order = placed;
  std::vector<char> outside(static_cast<size_t>(n), 0);
  for (int32_t q = p + 1; q < n; ++q) outside[static_cast<size_t>(placed[static_cast<size_t>(q)])] = 1;
  order[static_cast<size_t>(p)] = i;
  int32_t q = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (!outside[static_cast<size_t>(j)] && j != i) order[static_cast<size_t>(q++)] = j;
  }
  for (int32_t r = 0; r < n; ++r) {
    branch->join_order[r] = &branch->execlets[order[static_cast<size_t>(r)]];
    branch->restriction_order[r] = &branch->restrictions[order[static_cast<size_t>(r)]];
  }
  tw_mem_handle* trial = tw_mem_alloc_handle(s.run->memory);
  if (trial == nullptr) return false;
  bool made = true;
  try {
    extract_restrictions(s.statement, s.plan, branch, i, trial);
    *rows = estimate_rows(s, i, positions(branch, n), access_class);
  } catch (const optimiser_error&) {
    made = false;
  }
  branch->restrictions[i] = restriction_set{};
  tw_mem_release_handle(trial);
  return made;
}

// Whether a candidate of score a and class ca beats the best so far (score
// b, class cb): a lower score outside the tie band, else a better access
// class, else the later FROM table (the candidates come in FROM order), so
// that without any difference the FROM order stays.
bool better(double a, int32_t ca, double b, int32_t cb) {
  const double total = a + b;
  const double band = total == 0.0 ? 0.0 : std::fabs(a - b) / total;
  if (band >= kTieBand) return a < b;
  return ca >= cb;
}

// The order is built from the outermost position inwards: each position
// takes the table not yet placed that gives the fewest estimated rows there,
// its restrictions being those the tables already placed outside it allow
// (an equality with an outer column through an index gives a row or a few).
// The outermost table is chosen by its rows times the fewest rows a second
// table then gives inside it, so that a small table is not put outside a
// large one that an index would have served. About n * n trials, each
// walking the condition once: a polynomial in n, with one trial's
// restrictions in memory at a time.
void outer_first_order(int32_t n, order_search& s) {
  std::vector<char> used(static_cast<size_t>(n), 0);
  std::vector<int32_t> placed(static_cast<size_t>(n), 0);  // by position
  // Joined and derived tables take no restriction and run again for every
  // row outside them: they go outside the base tables.
  int32_t nested_left = 0;
  for (int32_t i = 0; i < n; ++i) nested_left += is_base(s.plan, i) ? 0 : 1;
  for (int32_t p = n - 1; p >= 0; --p) {
    int32_t pick = -1;
    double pick_score = 0.0;
    int32_t pick_class = -1;
    for (int32_t i = 0; i < n; ++i) {
      if (used[static_cast<size_t>(i)]) continue;
      if (nested_left > 0 && is_base(s.plan, i)) continue;
      double rows = 0.0;
      int32_t access_class = 0;
      if (!trial_rows(s, n, placed, p, i, &rows, &access_class)) continue;
      double score = rows;
      if (p == n - 1 && n > 1) {
        placed[static_cast<size_t>(p)] = i;
        double fewest = -1.0;
        for (int32_t j = 0; j < n; ++j) {
          double inner = 0.0;
          int32_t inner_class = 0;
          if (j == i || !trial_rows(s, n, placed, p - 1, j, &inner, &inner_class)) continue;
          if (fewest < 0.0 || inner < fewest) fewest = inner;
        }
        if (fewest >= 0.0) score = rows * fewest;
      }
      if (pick < 0 || better(score, access_class, pick_score, pick_class)) {
        pick = i;
        pick_score = score;
        pick_class = access_class;
      }
    }
    if (pick < 0) {  // no trial could be made: the last table left
      for (int32_t i = 0; i < n; ++i) {
        if (!used[static_cast<size_t>(i)]) pick = i;
      }
    }
    used[static_cast<size_t>(pick)] = 1;
    if (!is_base(s.plan, pick)) --nested_left;
    placed[static_cast<size_t>(p)] = pick;
    s.best[static_cast<size_t>(p)] = pick;
  }
  s.have_best = true;
}

}  // namespace

void choose_join_order(engine_statement* statement, select_plan* plan, exec_branch* branch,
                       single_exec* run) {
  const int32_t n = plan->table_count;
  order_search s{branch, statement, plan, run, std::vector<int32_t>(static_cast<size_t>(n), 0), false, {}};
  std::vector<int32_t> tables;
  for (Node* term : and_terms(branch->condition)) {
    if (is_filter_only(term) && filter_tables(plan, term, &tables)) s.filter_terms.push_back(tables);
  }
  if (plan->statistics != nullptr) {
    for (int32_t t = 0; t < n; ++t) {
      plan_table_stats& stats = plan->statistics[t];
      if (stats.fetched) continue;
      double factor = 1.0;
      extract_table_index_info(statement, plan, t, &factor);
      stats.fetched = 1;
      stats.access_cost = factor;
    }
    outer_first_order(n, s);
  }
  for (int32_t p = 0; p < n; ++p) {
    // Without statistics, or when every trial failed, the FROM order stays.
    const int32_t t = s.have_best ? s.best[static_cast<size_t>(p)] : p;
    branch->join_order[p] = &branch->execlets[t];
    branch->restriction_order[p] = &branch->restrictions[t];
  }
}

}  // namespace tw::optimiser
