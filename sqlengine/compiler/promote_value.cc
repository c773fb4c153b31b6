// promote_value: a value brought to a target type through a transient CAST
// that the executor evaluates.
#include "sqlengine/compiler/promote_value.h"

#include "tw/engine_functions.h"
#include "tw/sql_nodes.h"

extern "C" Value* promote_value(Value* value, const extended_type_info* target,
                                eval_context* context) {
  if (value == nullptr) return nullptr;
  const engine_statement* stmt = context != nullptr ? context->stmt : nullptr;
  const engine_function_table* functions =
      (stmt != nullptr && stmt->dbc != nullptr) ? stmt->dbc->functions : nullptr;
  eval_cast_function cast_function = functions != nullptr ? functions->eval_cast : nullptr;
  if (cast_function == nullptr || target == nullptr) {
    tw::raise_eval_error(context, "ODBC3.0", "HY000", "General error: no conversion to a target type");
  }
  // The cast lives only for this call: the executor reads it and returns a
  // value of its own.
  sql_precision_scale precision_scale{TW_KIND_PRECISION_SCALE, target->precision, target->scale};
  sql_data_type data_type{TW_KIND_DATA_TYPE, target->type, target->length, 0, 0, &precision_scale};
  sql_cast cast{TW_KIND_CAST, reinterpret_cast<Node*>(value), &data_type};
  return cast_function(reinterpret_cast<Node*>(&cast), context, value);
}
