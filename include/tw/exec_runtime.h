// The executor's run-time records of one query specification that the
// optimiser fills: the single_exec of a run, one exec_branch per OR branch,
// one execlet per FROM table of a branch and one restriction_set per FROM
// table. In-memory records only, made on the run's memory handle.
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
typedef struct restriction_set {
  List* restrictions;           // RDIQualifier*
  int32_t count;
  RDIQualifier** array;         // count pointers in list order; NULL when count is 0
} restriction_set;

// The scan of one FROM table in a branch.
typedef struct execlet {
  plan_table* table;            // the optimiser reads its column-info array only
  SmxIterator* iterator;        // opened before the optimiser runs
  int32_t run_flags[4];         // executor
} execlet;

// One OR branch of a query specification. Position 0 of the two order arrays
// is the innermost loop of the nested scans, the last position the outermost.
typedef struct exec_branch {
  execlet* execlets;                  // one per FROM table, FROM order
  execlet** join_order;               // by position
  Node* condition;                    // the branch's condition, or NULL
  restriction_set* restrictions;      // one per FROM table, FROM order
  restriction_set** restriction_order;  // by position
  int32_t dead_end;                   // the condition can never be TRUE
} exec_branch;

// 405: the run of one query specification.
typedef struct single_exec {
  int32_t kind;
  int32_t position_count;       // FROM tables of the branch being set up
  tw_mem_handle* memory;        // the run's memory; restriction arrays live here
  int32_t branch_count;
  exec_branch* branches;        // one per OR branch, or one for the whole condition
} single_exec;

#ifdef __cplusplus
}
#endif

#endif
