// The system scalar functions DATABASE, USER, IFNULL and CONVERT.
#include "support/functions_internal.h"
#include "support/tw_constr.h"

using namespace tw::functions;

namespace {

const engine_connection* connection_of(const eval_context* context) {
  return context->stmt != nullptr ? context->stmt->dbc : nullptr;
}

}  // namespace

extern "C" {

TW_FUNCTION_IMPLEMENTATION(func_database) {
  (void)argument_count, (void)arguments, (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const engine_connection* dbc = connection_of(context);
  if (dbc == nullptr || dbc->database_name == nullptr) return null_text_result(context, result);
  return text_result(context, result, dbc->database_name);
}

TW_FUNCTION_IMPLEMENTATION(func_user) {
  (void)argument_count, (void)arguments, (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const engine_connection* dbc = connection_of(context);
  const char* uid = dbc != nullptr ? get_attribute_value(dbc->attributes, "UID") : nullptr;
  if (uid == nullptr) return null_text_result(context, result);
  return text_result(context, result, uid);
}

// Both arguments arrive unevaluated. The second is evaluated only when the
// first is NULL, and in walk mode it is walked as well, so that the columns
// of both are reported.
TW_FUNCTION_IMPLEMENTATION(func_ifnull) {
  Node* first = node_argument(arguments, argument_count, 0);
  Node* second = node_argument(arguments, argument_count, 1);
  if (context->evaluate == nullptr) return nullptr;
  Value* a = context->evaluate(first, context, callback, callback_arg, 0);
  if (a == nullptr) {
    if (callback != nullptr) context->evaluate(second, context, callback, callback_arg, 0);
    return nullptr;
  }
  if (a->null_indicator == 0) return a;
  release_value(context->pool, a);
  return context->evaluate(second, context, callback, callback_arg, 0);
}

// The parser turns every CONVERT call into a cast; the row serves the name
// lookup and the argument count.
TW_FUNCTION_IMPLEMENTATION(func_convert) {
  (void)context, (void)argument_count, (void)arguments, (void)callback, (void)callback_arg;
  return nullptr;
}

}  // extern "C"
