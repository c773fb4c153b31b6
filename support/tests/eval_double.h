// A stand-in for the SQL executor's side of an evaluation: an ODBC 3
// environment, a connection and a statement with real diagnostic headers on
// one memory handle, and an eval_context over them whose catch point is set
// the way the executor sets its jump point.
#pragma once

#include <string>

#include "support/tw_diag.h"
#include "support/tw_eval.h"
#include "support/tw_memory.h"
#include "tw/engine_handles.h"

namespace tw::testing {

class EvalDouble {
 public:
  EvalDouble() {
    environment_.tag = ENGINE_TAG_ENVIRONMENT;
    environment_.pool = pool_;
    environment_.odbc_version = SQL_OV_ODBC3;
    environment_.errors = CreateErrorHeader(pool_, &environment_);
    connection_.tag = ENGINE_TAG_CONNECTION;
    connection_.pool = pool_;
    connection_.env = &environment_;
    connection_.errors = CreateErrorHeader(pool_, &environment_);
    statement_.tag = ENGINE_TAG_STATEMENT;
    statement_.pool = pool_;
    statement_.env = &environment_;
    statement_.dbc = &connection_;
    statement_.errors = CreateErrorHeader(pool_, &environment_);
    context_.stmt = &statement_;
    context_.pool = pool_;
    context_.evaluate = &no_value;
  }
  ~EvalDouble() { tw_mem_release_handle(pool_); }
  EvalDouble(const EvalDouble&) = delete;
  EvalDouble& operator=(const EvalDouble&) = delete;

  eval_context* context() { return &context_; }
  engine_statement* statement() { return &statement_; }
  const ErrorHeader& diagnostics() const { return *statement_.errors; }

  // Runs body(context) under the catch point: 0 when it returns, else the
  // context's error code after the jump.
  template <class Body>
  int32_t run(Body&& body) {
    try {
      body(&context_);
      return 0;
    } catch (const tw::eval_jump&) {
      ++jumps_;
      return context_.error_code;
    }
  }
  int jumps() const { return jumps_; }

  // The record_number-th diagnostic record of the statement (from 1), or null.
  const ErrorRecord* record(int record_number) const {
    const ErrorRecord* r = statement_.errors->first;
    for (int i = 1; r != nullptr && i < record_number; ++i) r = r->next;
    return r;
  }

 private:
  // The stand-in evaluate_expr: nothing is ever evaluated.
  static Value* no_value(Node*, eval_context*, eval_walk_callback, void*, int32_t) {
    return nullptr;
  }

  tw_mem_handle* pool_ = tw_mem_alloc_handle(nullptr);
  engine_environment environment_{};
  engine_connection connection_{};
  engine_statement statement_{};
  eval_context context_{};
  int jumps_ = 0;
};

}  // namespace tw::testing
