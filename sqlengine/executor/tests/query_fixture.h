// Queries run in process over the storage driver for tests: tables declared
// in a temporary file, statement texts validated into plans and run through
// initialise_single_exec and the run's row function. A row is read by
// evaluating the select items over the plan's column Values, its values
// joined by "|" ("NULL" for NULL).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/tests/validator_fixture.h"
#include "sqlengine/compiler/validator.h"
#include "sqlengine/executor/engine_services.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/select_run.h"
#include "sqlengine/multiplexer/tests/smx_fixture.h"
#include "support/tw_diag.h"
#include "tw/engine_functions.h"

namespace tw::testing {

// A stand-in for the conversion layer's CAST, for the values of restrictions:
// integers, doubles and texts into INTEGER, DOUBLE, CHAR or VARCHAR.
inline Value* test_eval_cast(Node* cast, eval_context* context, Value* value) {
  const auto* node = reinterpret_cast<const sql_cast*>(cast);
  const int32_t target = node->data_type->type;
  const bool text = value->type == TW_VALUE_CHAR;
  Value* out = nullptr;
  if (target == SQL_CHAR || target == SQL_VARCHAR) {
    out = duplicate_value(context->pool, value);
  } else {
    out = NewValue(context->pool, 0);
    out->kind = TW_KIND_VALUE;
    out->null_indicator = value->null_indicator;
    if (target == SQL_DOUBLE || target == SQL_FLOAT || target == SQL_REAL) {
      out->type = TW_VALUE_DOUBLE;
      out->payload.dbl = text ? std::atof(value->payload.text) : get_double_from_value(value);
    } else {
      out->type = TW_VALUE_INTEGER;
      out->payload.integer = text ? std::atoi(value->payload.text) : get_int_from_value(value);
    }
  }
  if (out == nullptr) raise_eval_error(context, "ODBC3.0", "HY001", "Memory allocation error");
  return out;
}

class QueryFixture : public SmxTest {
 protected:
  void SetUp() override {
    SmxTest::SetUp();
    tw::executor::fill_engine_functions(&functions_);
    functions_.dbc_state_transition = test_state_transition;
    functions_.eval_cast = test_eval_cast;
    dbc_.functions = &functions_;
  }

  void TearDown() override {
    finish();
    if (parse_ != nullptr) sql92_free_handle(parse_);
    SmxTest::TearDown();
  }

  // Connects the driver with the declared tables; extra keys go into its
  // target string (ROWKEY=32).
  void connect(const std::string& declarations, const std::string& extra = "") {
    const std::string path = declare("tables.txt", declarations);
    ASSERT_EQ(connect_targets({"DSN=Q;LKNAME=Q;TABLEFILE=" + path + extra}), 0)
        << diagnostics(dbc_.errors).front();
  }

  // Parses and validates the text into the plan of its first statement.
  select_plan* validate(const std::string& text) {
    finish();
    if (parse_ != nullptr) sql92_free_handle(parse_);
    parse_ = sql92_alloc_handle(pool_);
    stmt_.parse = parse_;
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    if (sql92_parse(parse_, buffer.data(), 0, nullptr) != 0) {
      ADD_FAILURE() << text << ": " << sql92_geterror(parse_);
      return nullptr;
    }
    if (stmt_.prepare_pool != nullptr) tw_mem_release_handle(stmt_.prepare_pool);
    stmt_.prepare_pool = tw_mem_alloc_handle(pool_);
    stmt_.exec_list = nullptr;
    SetupErrorHeader(stmt_.errors, 0);
    if (sql92_validate(&stmt_) != 0 || stmt_.exec_list == nullptr) {
      const std::vector<std::string> all = diagnostics(stmt_.errors);
      ADD_FAILURE() << text << ": " << (all.empty() ? "refused" : all.front());
      return nullptr;
    }
    plan_ = static_cast<select_plan*>(ListData(ListFirst(stmt_.exec_list->plans)));
    return plan_;
  }

  // Starts the run of the validated plan: initialise_single_exec's result.
  int32_t start(select_plan* plan) {
    if (stmt_.exec_pool == nullptr) stmt_.exec_pool = tw_mem_alloc_handle(pool_);
    SetupErrorHeader(stmt_.errors, 0);
    return initialise_single_exec(&stmt_, plan);
  }

  single_exec* run() { return static_cast<single_exec*>(stmt_.run); }

  // The next row as text, or "" at the end; "<error>" after -1.
  std::string fetch_row() {
    last_fetch_ = run()->fetch(&stmt_, run());
    if (last_fetch_ == 100) return "";
    if (last_fetch_ != 0 && last_fetch_ != 1) return "<error>";
    return current_row();
  }

  // The select items evaluated over the current row.
  std::string current_row() {
    tw::executor::evaluation_state state;
    state.plan = plan_;
    tw::executor::evaluation_scope scope(&state);
    std::string row;
    for (int32_t i = 0; i < plan_->degree; ++i) {
      eval_context context{};
      context.stmt = &stmt_;
      context.pool = stmt_.exec_pool;
      context.evaluate = evaluate_expr;
      std::string cell;
      try {
        Value* v = evaluate_expr(plan_->items[i]->sublist->expression, &context, nullptr, nullptr, 0);
        cell = render(v);
        release_value(stmt_.exec_pool, v);
      } catch (const eval_jump&) {
        cell = "<eval error>";
      }
      row += (i > 0 ? "|" : "") + cell;
    }
    return row;
  }

  // Every row of the query, in delivery order; "<error: ...>" rows on failure.
  std::vector<std::string> query(const std::string& text) {
    std::vector<std::string> rows;
    select_plan* plan = validate(text);
    if (plan == nullptr) return {"<invalid>"};
    const int32_t rc = start(plan);
    if (rc != 0 && rc != 1) return {"<start error: " + first_diagnostic() + ">"};
    for (int guard = 0; guard < 100000; ++guard) {
      std::string row = fetch_row();
      if (last_fetch_ == 100) break;
      if (row == "<error>") {
        rows.push_back("<error: " + first_diagnostic() + ">");
        break;
      }
      rows.push_back(row);
    }
    return rows;
  }

  static std::vector<std::string> sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::string first_diagnostic() {
    const std::vector<std::string> all = diagnostics(stmt_.errors);
    return all.empty() ? "" : all.front();
  }

  // Ends the current run.
  void finish() {
    if (plan_ != nullptr && plan_->single_exec != nullptr) release_exec_select(plan_, &stmt_);
    plan_ = nullptr;
    if (stmt_.exec_pool != nullptr) tw_mem_release_handle(stmt_.exec_pool);
    stmt_.exec_pool = nullptr;
  }

  static std::string render(const Value* v) {
    if (v == nullptr) return "<none>";
    if (v->null_indicator != 0) return "NULL";
    switch (v->type) {
      case TW_VALUE_INTEGER:
      case TW_VALUE_BIT:
        return std::to_string(v->payload.integer);
      case TW_VALUE_DOUBLE: {
        char text[64];
        std::snprintf(text, sizeof text, "%g", v->payload.dbl);
        return text;
      }
      case TW_VALUE_CHAR:
        return v->payload.text != nullptr ? std::string(v->payload.text) : "";
      default: {
        std::string out;
        tw::value_literal_text(*v, [](std::string_view piece, void* arg) {
          static_cast<std::string*>(arg)->append(piece);
          return true;
        }, &out);
        return out;
      }
    }
  }

  engine_function_table functions_{};
  sql92_handle* parse_ = nullptr;
  select_plan* plan_ = nullptr;
  int32_t last_fetch_ = 0;
};

}  // namespace tw::testing
