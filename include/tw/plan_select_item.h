// plan_select_item (plan node 402): one column of a validated query's select
// list, with the SQL type and the full type description of its result, which
// the ODBC layer gives out for the result column.
#ifndef TW_PLAN_SELECT_ITEM_H
#define TW_PLAN_SELECT_ITEM_H

#include <stdint.h>

#include "tw/extended_type.h"
#include "tw/sql_nodes.h"

enum { TW_KIND_PLAN_SELECT_ITEM = 402 };

#ifdef __cplusplus
extern "C" {
#endif

struct plan_select_item {
  int32_t kind;                     // 402
  sql_select_sublist* sublist;      // the item's sublist; made by the validator for * and t.*
  int32_t type;                     // SQL type code of the result
  extended_type_info extended_type; // the result's description
  int32_t typed;                    // 1 once type and extended_type are filled
};
typedef struct plan_select_item plan_select_item;

#ifdef __cplusplus
}
#endif

#endif
