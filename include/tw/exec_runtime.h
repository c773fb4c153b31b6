// The executor's run-time records of one SELECT block, which the
// optimiser fills in part: the single_exec of a run, one exec_branch per OR
// branch, one execlet (the table scan, also named table_scan) per FROM table
// of a branch and one restriction_set per FROM table. In-memory records only,
// made on the run's memory handle.
#ifndef TW_EXEC_RUNTIME_H
#define TW_EXEC_RUNTIME_H

#include <stdint.h>

#include "support/tw_list.h"
#include "support/tw_memory.h"
#include "support/tw_node.h"
#include "tw/plan_records.h"
#include "tw/rdi_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SmxIterator SmxIterator;

// The comparisons of one FROM table that its storage driver may apply while
// it reads the table (RDIQualifier records, in the order they were found).
// The filters are the top-level AND terms of the branch condition that need
// no table read inside this one: the executor tests them on each row of the
// table before it reads the inner tables, so that rows the condition refuses
// for this table alone (an IN list, an OR, ...) are never joined.
typedef struct restriction_set {
  List* restrictions;           // RDIQualifier*
  int32_t count;
  RDIQualifier** array;         // count pointers in list order; NULL when count is 0
  int32_t filter_count;
  Node** filters;               // filter_count conditions; NULL when there is none
} restriction_set;

// The scan of one FROM table in a branch.
typedef struct execlet {
  plan_table* table;            // the optimiser reads its column-info array only
  SmxIterator* iterator;        // opened before the optimiser runs; reset at every start
  int32_t row_read;             // a row was fetched whose column values are still to read
  int32_t start;                // derived or joined table: the next fetch is a pass's first
  int32_t advance_outer;        // joined table: the outer side moves on
  int32_t outer_matched;        // joined table: the current outer row was joined once
  int32_t at_end;               // no more rows for the current rows of the outer tables
  uint32_t filters_true;        // bit i: filter i of its set was TRUE on its current row, tested without error
} execlet;
typedef execlet table_scan;

// One OR branch of a SELECT block. Position 0 of the two order arrays
// is the innermost loop of the nested scans, the last position the outermost.
typedef struct exec_branch {
  execlet* execlets;                  // one per FROM table, FROM order
  execlet** join_order;               // by position
  Node* condition;                    // the branch's condition, or NULL
  restriction_set* restrictions;      // one per FROM table, FROM order
  restriction_set** restriction_order;  // by position
  int32_t dead_end;                   // the condition can never be TRUE
} exec_branch;

typedef struct single_exec single_exec;

// The row function of a SELECT block: 0 or 1 a row is in place, 100
// no more rows, -1 error (posted on the statement).
typedef int32_t (*single_exec_fetch)(engine_statement* statement, single_exec* run);
// Hands the current row on (into the IRD, into the bound columns): 0, 1 with
// information posted, -1 error. NULL leaves the row in the plan's column
// Values and the select items unevaluated.
typedef int32_t (*single_exec_delivery)(engine_statement* statement, select_plan* plan,
                                        single_exec* run);

// 405: the run of one SELECT block.
struct single_exec {
  int32_t kind;
  int32_t position_count;       // FROM tables of the branch being set up (its table count)
  tw_mem_handle* memory;        // the run's memory, a child of the exec pool
  int32_t branch_count;
  exec_branch* branches;        // one per OR branch, or one for the whole condition
  int32_t current_branch;       // the branch now producing rows; 0 after a start
  select_plan* plan;            // the SELECT block run
  single_exec_fetch fetch;      // forward_only_fetch, or a sort's reader
  void* group_sort;             // the GROUP BY sort; NULL without
  int32_t group_record_length;  // 0: no grouping sort
  int32_t group_key_length;
  int32_t* group_key_offsets;   // of each GROUP BY key in a grouping record
  void* group_fields[3];        // the grouping sort's stored-field tables
  single_exec_delivery populate_row;  // the row into the IRD
  single_exec_delivery copy_row;      // the IRD into the bound columns
  List* sub_queries;            // select_plan whose internal statement setup_query made for this run
};

#ifdef __cplusplus
}
#endif

#endif
