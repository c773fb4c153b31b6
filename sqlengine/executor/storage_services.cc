// The LIKE compiler and the search-condition test in the untyped form of the
// storage multiplexer's service callback, through which storage drivers
// reach them.
#include "sqlengine/executor/engine_services.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/like_pattern.h"
#include "sqlengine/multiplexer/smx.h"

namespace {

void* service_compile_like(void* like_node, void* memory_handle, int32_t) {
  auto* like = static_cast<sql_like*>(like_node);
  if (like == nullptr || like->kind != TW_KIND_LIKE) return nullptr;
  if (compile_like(like, static_cast<tw_mem_handle*>(memory_handle), nullptr) != 0) return nullptr;
  return like->program;
}

int32_t service_check_expression(void* result, void* condition, void* pool) {
  return check_expression(static_cast<int32_t*>(result), static_cast<Node*>(condition),
                          static_cast<tw_mem_handle*>(pool));
}

}  // namespace

namespace tw::executor {

void install_engine_services() {
  smx_set_engine_services(service_compile_like, service_check_expression);
}

}  // namespace tw::executor
