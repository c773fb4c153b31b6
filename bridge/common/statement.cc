// The statement record both bridge ends allocate.
#include <cstdlib>
#include <cstring>

#include "bridge/common/vab_stmt.h"

// The zeroed block leaves only fields with a nonzero start to set. The caller owns the result and
// releases it with free.
extern "C" vab_stmt* allocate_statement(void* connection) {
  auto* stmt = static_cast<vab_stmt*>(std::calloc(1, sizeof(vab_stmt)));
  if (stmt == nullptr) return nullptr;
  std::memcpy(stmt->tag, VAB_STMT_TAG, sizeof stmt->tag);
  stmt->connection = connection;
  stmt->param_need_data = -1;
  stmt->errors.current_record = -1;
  return stmt;
}
