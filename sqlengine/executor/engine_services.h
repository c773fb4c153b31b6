// The executor's services to the rest of the engine: its entries in the
// engine function table and in the storage multiplexer's service callback.
#ifndef TW_SQLENGINE_EXECUTOR_ENGINE_SERVICES_H
#define TW_SQLENGINE_EXECUTOR_ENGINE_SERVICES_H

#include <stdint.h>

#include "support/tw_memory.h"
#include "tw/sql_nodes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct engine_function_table engine_function_table;

// compile_like without an evaluation context, in the form of the function
// table's slot (the last word is ignored): 0, or -1 when memory runs out.
int32_t engine_compile_like(sql_like* like, tw_mem_handle* memory, int32_t reserved);

#ifdef __cplusplus
}

namespace tw::executor {

// Fills the executor's slots of a connection's function table (CAST, LIKE
// compilation and matching, the search-condition test); other slots are
// left as they are.
void fill_engine_functions(engine_function_table* table);

// Hands the LIKE compiler and the search-condition test to the storage
// multiplexer's service callback (process wide; idempotent).
void install_engine_services();

}  // namespace tw::executor
#endif

#endif
