// The poll of executing statements for query time-outs and cancels.
#include <ctime>

#include "support/tw_diag.h"
#include "support/tw_statement_poll.h"

namespace {

// States S2 and S3: the statement is executing.
bool is_executing(const engine_statement* s) { return s->state == 2 || s->state == 3; }

}  // namespace

extern "C" {

int32_t check_timeout(engine_statement* statement) {
  if (statement == nullptr) return 0;
  if (is_executing(statement) && statement->deadline != 0 &&
      static_cast<int64_t>(std::time(nullptr)) > statement->deadline) {
    SetReturnCode(statement->errors, SQL_ERROR);
    PostError(statement->errors, 2, 0, nullptr, 0, 0, "ODBC 3.0", "HYT00", "Timeout Expired");
    return -1;
  }
  // SQLCancel raises the flag from another thread.
  engine_statement* owner = statement->cancel_owner != nullptr ? statement->cancel_owner : statement;
  if (__atomic_exchange_n(&owner->async_cancel, 0, __ATOMIC_SEQ_CST) != 0) {
    SetReturnCode(statement->errors, SQL_ERROR);
    PostError(statement->errors, 2, 0, nullptr, 0, 0, "ISO 9075", "HY008", "Operation canceled");
    return -1;
  }
  return 0;
}

}  // extern "C"
