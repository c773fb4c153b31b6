// The optimiser: rewrites a query's search condition into OR branches, marks
// branches that can never be true, chooses the join order of a branch and
// extracts for every FROM table the comparisons its storage driver may apply.
// The executor calls the three entry points while it sets a query up; the
// other calls are the steps they are made of.
#ifndef TW_SQLENGINE_COMPILER_OPTIMISER_H
#define TW_SQLENGINE_COMPILER_OPTIMISER_H

#include <stdint.h>

#include "support/tw_node.h"
#include "tw/engine_handles.h"
#include "tw/exec_runtime.h"
#include "tw/plan_records.h"

// Most OR branches a condition is split into; a condition that would give
// more stays one branch.
#define TW_OPTIMISER_MAX_BRANCHES 64

#ifdef __cplusplus
extern "C" {
#endif

// Rewrites the plan's search condition in place (IN lists into comparisons,
// AND distributed below OR) and fills the plan's OR-branch list: the operands
// of the top ORs, or the whole condition as one element when the plan has a
// joined FROM item or the split would pass TW_OPTIMISER_MAX_BRANCHES; empty
// when the condition has no OR. 0, or -1 after posting "HY001".
int32_t expand_where_query(engine_statement* statement, select_plan* plan);

// Sets the branch's dead-end flag when its condition is a comparison of two
// literals that is not TRUE (WHERE 1 = 0). The comparison is evaluated by the
// connection's check_expression; without one no branch is a dead end.
void check_for_dead_ends(engine_statement* statement, exec_branch* branch);

// Chooses the branch's join order (built from the outermost table inwards,
// in time polynomial in the number of tables), fills each table's
// restriction set, its pointer array on the run's memory, and gives each
// table the filters it is the innermost table of. Reads each table's
// statistics once per plan into plan->statistics (which the executor
// allocated zeroed). 0, or -1 after posting a diagnostic.
int32_t optimise_query_select(engine_statement* statement, select_plan* plan,
                              exec_branch* branch, single_exec* run);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace tw::optimiser {

// 1 unless some node of the condition is neither a literal nor a
// comparison of two literals that is not TRUE.
int32_t is_expression_constant(engine_statement* statement, Node* condition);

// The estimate of rows that one restricted key part leaves of c rows; a
// distinct count of 0 counts as 1.
double modify_card(int32_t cardinality, int32_t operation, int32_t unique, int32_t distinct);

// Reads the table's cost factor and index statistics into
// plan->statistics[table]; never fails (a table without statistics keeps
// 100000 rows and no index list).
void extract_table_index_info(engine_statement* statement, select_plan* plan, int32_t table,
                              double* access_cost);

// The access class (0 to 5) of the table for its restrictions in the
// branch, with the estimated rows and the number of restrictions.
int32_t extract_index_type(engine_statement* statement, select_plan* plan, int32_t table,
                           exec_branch* branch, double* estimate, int32_t* count);

}  // namespace tw::optimiser
#endif

#endif
