// The executor's entries in the engine function table that every connection
// carries.
#include "sqlengine/executor/engine_services.h"

#include "sqlengine/executor/cast.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/like_pattern.h"
#include "tw/engine_functions.h"

extern "C" int32_t engine_compile_like(sql_like* like, tw_mem_handle* memory, int32_t) {
  return compile_like(like, memory, nullptr);
}

namespace tw::executor {

void fill_engine_functions(engine_function_table* table) {
  if (table == nullptr) return;
  table->eval_cast = eval_cast;
  table->compile_like = engine_compile_like;
  table->check_like = check_like;
  table->check_expression = check_expression;
}

}  // namespace tw::executor
