// The choice of a branch's join order: each table's statistics and indexes
// read once per plan, the access class and row estimate of a table for the
// restrictions an order allows, the cost of an order, and the search (every
// order for a few tables, a greedy one for more).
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
constexpr double kScanStart = 2.5;
constexpr double kTieBand = 0.07;
constexpr int32_t kRangeOperator = 13;
constexpr double kNoEstimate = -1.0;

struct join_position {
  int32_t table;
  int32_t access_class;
  int32_t restriction_count;
  double cost;  // of the whole order, in the first entry
  double rows;
  double cardinality;
  double access_cost;
};

struct order_search {
  exec_branch* branch;
  engine_statement* statement;
  select_plan* plan;
  single_exec* run;
  std::vector<int32_t> permutation;
  std::vector<join_position> candidate;
  std::vector<join_position> best;
  int32_t first_candidate = 1;
  bool have_best = false;
};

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

void examine_result(order_search& s, int32_t n) {
  double product = 1.0;
  double sum = 0.0;
  double started = 1.0;
  for (int32_t p = 0; p < n; ++p) {
    join_position& entry = s.candidate[p];
    entry.restriction_count = s.branch->restrictions[entry.table].count;
    double rows = entry.rows;
    for (int32_t k = 1; k < entry.restriction_count; ++k) rows *= kExtraRestriction;
    product = p == 0 ? rows : product * rows;
    sum += product;
    if (p < n - 1) started += product;
  }
  const double cost = kScanStart * started + sum;
  s.candidate[0].cost = cost;
  if (s.first_candidate) {
    s.best = s.candidate;
    s.first_candidate = 0;
    s.have_best = true;
    return;
  }
  const double b = s.best[0].cost;
  const double total = cost + b;
  const double band = total == 0.0 ? 0.0 : std::fabs(cost - b) / total;
  if (band >= kTieBand) {
    if (cost < b) s.best = s.candidate;
    return;
  }
  for (int32_t p = n - 1; p >= 0; --p) {
    if (s.candidate[p].access_class > s.best[p].access_class) {
      s.best = s.candidate;
      return;
    }
  }
}

void try_order(order_search& s, int32_t n) {
  exec_branch* branch = s.branch;
  for (int32_t p = 0; p < n; ++p) {
    branch->join_order[p] = &branch->execlets[s.permutation[p]];
    branch->restriction_order[p] = &branch->restrictions[s.permutation[p]];
    s.candidate[p] = join_position{};
    s.candidate[p].table = s.permutation[p];
  }
  tw_mem_handle* trial = tw_mem_alloc_handle(s.run->memory);
  if (trial == nullptr) return;
  bool complete = true;
  for (int32_t p = 0; p < n && complete; ++p) {
    const int32_t t = s.candidate[p].table;
    const plan_table_stats& stats = s.plan->statistics[t];
    try {
      extract_restrictions(s.statement, s.plan, branch, t, trial);
    } catch (const optimiser_error&) {
      complete = false;  // this order is not examined
      break;
    }
    int32_t access_class = 0;
    double rows = 0.0;
    const int32_t k = branch->restrictions[t].count;
    if (k == 0) {
      rows = stats.cardinality;
    } else {
      int32_t count = 0;
      access_class = extract_index_type(s.statement, s.plan, t, branch, &rows, &count);
      if (access_class == 0) rows = stats.cardinality / (k + 1);
    }
    s.candidate[p].access_class = access_class;
    s.candidate[p].rows = rows;
    s.candidate[p].cardinality = stats.cardinality;
    s.candidate[p].access_cost = stats.access_cost;
  }
  if (complete) examine_result(s, n);
  for (int32_t t = 0; t < n; ++t) branch->restrictions[t] = restriction_set{};
  tw_mem_release_handle(trial);
}

// Every order, in lexicographic order from the FROM order, without recursion.
void perm_list(int32_t n, order_search& s) {
  std::vector<char> used(static_cast<size_t>(n), 0);
  std::vector<int32_t> next(static_cast<size_t>(n), 0);  // the next table to try at each position
  int32_t p = 0;
  while (p >= 0) {
    if (p == n) {
      try_order(s, n);
      --p;
      continue;
    }
    if (next[p] > 0) used[s.permutation[p]] = 0;  // leave the table tried last
    int32_t i = next[p];
    while (i < n && used[i]) ++i;
    if (i >= n) {
      next[p] = 0;
      --p;
      continue;
    }
    used[i] = 1;
    s.permutation[p] = i;
    next[p] = i + 1;
    ++p;
  }
}

// The cheapest table at each position in turn, the tables not yet placed
// following in FROM order (they are read in outer loops).
void greedy_order(int32_t n, order_search& s) {
  std::vector<int32_t> chosen;
  std::vector<char> used(static_cast<size_t>(n), 0);
  for (int32_t p = 0; p < n; ++p) {
    s.first_candidate = 1;
    s.have_best = false;
    for (int32_t i = 0; i < n; ++i) {
      if (used[i]) continue;
      std::vector<int32_t> order = chosen;
      order.push_back(i);
      for (int32_t j = 0; j < n; ++j) {
        if (!used[j] && j != i) order.push_back(j);
      }
      s.permutation = order;
      try_order(s, n);
    }
    // Every candidate shares the placed prefix, so the best one's table at
    // this position is the pick.
    int32_t pick = s.have_best ? s.best[p].table : -1;
    if (pick < 0) {
      for (int32_t i = 0; i < n; ++i) {
        if (!used[i]) {
          pick = i;
          break;
        }
      }
    }
    used[pick] = 1;
    chosen.push_back(pick);
  }
  for (int32_t p = 0; p < n; ++p) s.best[p].table = chosen[p];
  s.have_best = true;
}

}  // namespace

void choose_join_order(engine_statement* statement, select_plan* plan, exec_branch* branch,
                       single_exec* run) {
  const int32_t n = plan->table_count;
  order_search s{branch, statement, plan, run, {}, {}, {}, 1, false};
  s.permutation.assign(static_cast<size_t>(n), 0);
  s.candidate.assign(static_cast<size_t>(n), join_position{});
  s.best.assign(static_cast<size_t>(n), join_position{});
  if (plan->statistics != nullptr) {
    for (int32_t t = 0; t < n; ++t) {
      plan_table_stats& stats = plan->statistics[t];
      if (stats.fetched) continue;
      double factor = 1.0;
      extract_table_index_info(statement, plan, t, &factor);
      stats.fetched = 1;
      stats.access_cost = factor;
    }
    if (n <= TW_OPTIMISER_MAX_PERMUTED) {
      perm_list(n, s);
    } else {
      greedy_order(n, s);
    }
  }
  for (int32_t p = 0; p < n; ++p) {
    // Without statistics, or when every trial failed, the FROM order stays.
    const int32_t t = s.have_best ? s.best[p].table : p;
    branch->join_order[p] = &branch->execlets[t];
    branch->restriction_order[p] = &branch->restrictions[t];
  }
}

}  // namespace tw::optimiser
