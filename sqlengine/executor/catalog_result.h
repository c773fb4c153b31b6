// The row source of a catalog function (plan kind 404): the multiplexer's
// iterator of the catalogue call, the fetcher its result set reads through,
// and the sort that orders the rows when the function defines an order. The
// ODBC layer makes it on the statement's exec_pool and sets it as the run
// node; the result set installs its own fetcher in the fetcher slot, as it
// does for a query.
#ifndef TW_SQLENGINE_EXECUTOR_CATALOG_RESULT_H
#define TW_SQLENGINE_EXECUTOR_CATALOG_RESULT_H

#include <stdint.h>

#include "tw/plan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SmxIterator SmxIterator;
struct sort_handle;

typedef struct catalog_result {
  int32_t kind;                 // TW_PLAN_CATALOG_RESULT (404)
  SmxIterator* iterator;        // open until the results are released
  row_fetcher fetcher;          // fetch_tables, or fetch_table_from_sort
  struct sort_handle* sort;     // NULL when the rows come unsorted
  unsigned char* sort_row;      // one sort row, sort_row_length bytes
  int32_t sort_row_length;
} catalog_result;

#ifdef __cplusplus
}
#endif

#endif
