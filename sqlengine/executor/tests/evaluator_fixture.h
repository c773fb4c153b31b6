// Expressions parsed from SQL text and evaluated over a row given by column
// name. The fixture parses "SELECT <expression> FROM T WHERE <condition>" and
// either validates it against a table T of the storage driver for tests whose
// columns hold the row (the plan's column values are the row's Values), or,
// unvalidated, attaches the row's Values to the column references it meets in
// walk mode; it evaluates under a statement that collects the diagnostics.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/tests/validator_fixture.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/tests/expression_cases.h"
#include "sqlengine/multiplexer/tests/smx_fixture.h"
#include "support/tw_diag.h"
#include "support/tw_list.h"
#include "support/tw_memory.h"
#include "support/tw_numeric.h"

namespace tw::testing {

struct Outcome {
  Value* value = nullptr;  // NULL when an error was raised
  std::string sqlstate;    // of the first diagnostic
  std::string message;
};

class EvaluatorFixture : public SmxTest {
 protected:
  void SetUp() override {
    SmxTest::SetUp();
    validator_functions_.compile_like = test_compile_like;
    validator_functions_.dbc_state_transition = test_state_transition;
    dbc_.functions = &validator_functions_;
    pool_ = tw_mem_alloc_handle(nullptr);
    statement_.tag = ENGINE_TAG_STATEMENT;
    statement_.pool = pool_;
  }
  void TearDown() override {
    if (parse_ != nullptr) sql92_free_handle(parse_);
    if (validated_parse_ != nullptr) sql92_free_handle(validated_parse_);
    tw_mem_release_handle(pool_);
    SmxTest::TearDown();
  }

  // Values of the row, by upper-case column name.
  Value* integer(int32_t n) { return make(TW_VALUE_INTEGER, [&](Value* v) { v->payload.integer = n; }); }
  Value* dbl(double d) { return make(TW_VALUE_DOUBLE, [&](Value* v) { v->payload.dbl = d; }); }
  Value* big(int64_t n) { return make(TW_VALUE_BIGINT, [&](Value* v) { v->payload.big = tw::to_bigint(n); }); }
  Value* numeric(const char* text, int precision, int scale) {
    return make(TW_VALUE_NUMERIC, [&](Value* v) {
      create_numeric(text, &v->payload.numeric, precision, scale);
      v->precision = precision;
      v->scale = scale;
    });
  }
  Value* text(const std::string& s) {
    Value* v = NewValue(pool_, static_cast<int32_t>(s.size()) + 1);
    v->type = TW_VALUE_CHAR;
    v->null_indicator = 0;
    v->length = static_cast<int32_t>(s.size());
    std::memcpy(v->payload.text, s.c_str(), s.size() + 1);
    return v;
  }
  Value* null_of(Value* v) {
    v->null_indicator = -1;
    return v;
  }

  // The row's Values from a shared table's row.
  void load_row(std::span<const cases::RowColumn> columns) {
    for (const cases::RowColumn& c : columns) row_[c.name] = row_value(c);
  }
  Value* row_value(const cases::RowColumn& c) {
    const std::string t = c.text != nullptr ? c.text : "0";
    Value* v = nullptr;
    switch (c.type) {
      case cases::ColumnType::kInteger: v = integer(static_cast<int32_t>(std::stol(t))); break;
      case cases::ColumnType::kDouble: v = dbl(std::stod(t)); break;
      case cases::ColumnType::kVarchar: v = text(c.text != nullptr ? t : ""); break;
      case cases::ColumnType::kBigint: v = big(std::stoll(t)); break;
      case cases::ColumnType::kNumeric: v = numeric(t.c_str(), c.precision, c.scale); break;
    }
    return c.text != nullptr ? v : null_of(v);
  }

  // The select-list expression of "SELECT <expression> FROM T".
  Node* expression(const std::string& sql_expression) {
    buffer_ = "SELECT " + sql_expression + " FROM T";
    return select_expression();
  }
  // The WHERE condition of "SELECT X FROM T WHERE <condition>".
  Node* condition(const std::string& sql_condition) {
    buffer_ = "SELECT X FROM T WHERE " + sql_condition;
    sql_query* q = query();
    return q != nullptr ? q->prolog->condition : nullptr;
  }

  // The select item of "SELECT <expression> FROM T", validated against the
  // row's table; null (with a failure) when the validator refuses it.
  Node* validated_expression(const std::string& sql_expression) {
    select_plan* plan = validate("SELECT " + sql_expression + " FROM T");
    if (plan == nullptr || plan->degree < 1) return nullptr;
    return plan->items[0]->sublist->expression;
  }
  // The WHERE condition of "SELECT * FROM T WHERE <condition>", validated.
  Node* validated_condition(const std::string& sql_condition) {
    select_plan* plan = validate("SELECT * FROM T WHERE " + sql_condition);
    if (plan == nullptr || plan->prolog == nullptr) return nullptr;
    return plan->prolog->condition;
  }
  // Evaluates an expression of the validated plan over the row: the plan's
  // column values are the row's Values of T's columns, as they stand now.
  Outcome evaluate_validated(Node* node, int32_t flags = 0) {
    std::vector<Value*>& columns = plan_row_;
    columns.clear();
    for (const std::string& name : table_columns_) columns.push_back(row_.at(name));
    plan_tables_[0] = columns.data();
    validated_plan_->column_values = plan_tables_;
    evaluation_state own;
    evaluation_state* state = current_evaluation_state();
    if (state == nullptr) state = &own;
    select_plan* previous = state->plan;
    state->plan = validated_plan_;
    Outcome out;
    {
      evaluation_scope scope(state);
      out = run(node, flags);
    }
    state->plan = previous;
    return out;
  }

  // Attaches row values to the expression's column references (walk mode).
  void attach(Node* node) {
    for (sql_column_reference* ref : attached_) ref->attached_value = nullptr;
    attached_.clear();
    eval_context context{};
    context.pool = pool_;
    context.evaluate = evaluate_expr;
    context.stmt = &statement_;
    try {
      evaluate_expr(node, &context, &EvaluatorFixture::attach_one, this, 0);
    } catch (const eval_jump&) {
      // Parameters and unknown nodes raise in walk mode too; the evaluation
      // that follows reports it.
    }
  }

  Outcome evaluate(Node* node, int32_t flags = 0) {
    attach(node);
    return run(node, flags);
  }

  Outcome run(Node* node, int32_t flags) {
    Outcome out;
    ErrorHeader* errors = CreateErrorHeader(pool_, nullptr);
    statement_.errors = errors;
    eval_context context{};
    try {
      context.stmt = &statement_;
      context.pool = pool_;
      context.evaluate = evaluate_expr;
      out.value = evaluate_expr(node, &context, nullptr, nullptr, flags);
    } catch (const eval_jump&) {
      out.value = nullptr;
      if (errors->first != nullptr && errors->first->sqlstate != nullptr) {
        out.sqlstate = errors->first->sqlstate;
        out.message = errors->first->message != nullptr ? errors->first->message : "";
      }
    }
    return out;
  }

  // The value as text for comparison in the tables: "NULL", "TRUE"/"FALSE"
  // are not used; callers check types themselves.
  static std::string render(const Value* v) {
    if (v == nullptr) return "<error>";
    if (v->null_indicator != 0) return "NULL";
    std::string out;
    tw::value_literal_text(*v, [](std::string_view piece, void* arg) {
      static_cast<std::string*>(arg)->append(piece);
      return true;
    }, &out);
    return out;
  }

  using evaluation_state = tw::executor::evaluation_state;
  using evaluation_scope = tw::executor::evaluation_scope;
  static evaluation_state* current_evaluation_state() {
    return tw::executor::current_evaluation_state();
  }

  std::map<std::string, Value*> row_;
  std::vector<sql_column_reference*> attached_;
  tw_mem_handle* pool_ = nullptr;
  engine_statement statement_{};

 private:
  template <typename F>
  Value* make(int32_t type, F fill) {
    Value* v = NewValue(pool_, 0);
    v->type = type;
    v->null_indicator = 0;
    v->length = 0;
    std::memset(&v->payload, 0, sizeof v->payload);
    fill(v);
    return v;
  }

  static void attach_one(Node* node, void* arg) {
    auto* self = static_cast<EvaluatorFixture*>(arg);
    auto* ref = reinterpret_cast<sql_column_reference*>(node);
    if (ref->column == nullptr) return;
    auto it = self->row_.find(ref->column->text);
    if (it == self->row_.end()) return;
    ref->attached_value = it->second;
    self->attached_.push_back(ref);
  }

  sql_query* query() {
    attached_.clear();  // their nodes go with the earlier tree
    if (parse_ != nullptr) sql92_free_handle(parse_);
    parse_ = sql92_alloc_handle(pool_);
    if (sql92_parse(parse_, buffer_.data(), 0, nullptr) != 0) {
      ADD_FAILURE() << buffer_ << ": " << sql92_geterror(parse_);
      return nullptr;
    }
    auto* statement = static_cast<sql_select_statement*>(ListData(ListFirst(parse_->root->list)));
    return statement->query->query;
  }

  Node* select_expression() {
    sql_query* q = query();
    if (q == nullptr) return nullptr;
    auto* item = static_cast<sql_select_sublist*>(ListData(ListFirst(q->prolog->select_list->list)));
    return item->expression;
  }

  // Declares T with a column for each Value of the row, of the row's first
  // evaluation, and connects the driver with it.
  bool connect_row_table() {
    if (connected_) return true;
    std::string declaration = "table T\n";
    for (const auto& [name, v] : row_) {
      const char* type = v->type == TW_VALUE_INTEGER  ? "INTEGER"
                         : v->type == TW_VALUE_DOUBLE ? "DOUBLE"
                         : v->type == TW_VALUE_CHAR   ? "VARCHAR(64)"
                                                      : nullptr;
      if (type == nullptr) continue;  // the driver declares no other type
      declaration += "column ";
      declaration += name;
      declaration += ' ';
      declaration += type;
      declaration += '\n';
      table_columns_.push_back(name);
    }
    const std::string path = declare("row.tables", declaration);
    if (connect_targets({"DSN=ROW;LKNAME=ROW;TABLEFILE=" + path}) != 0) {
      ADD_FAILURE() << diagnostics(dbc_.errors).front();
      return false;
    }
    connected_ = true;
    return true;
  }

  // Parses and validates the text; the plan, or null with a failure.
  select_plan* validate(const std::string& text) {
    validated_plan_ = nullptr;
    if (!connect_row_table()) return nullptr;
    if (validated_parse_ != nullptr) sql92_free_handle(validated_parse_);
    validated_parse_ = sql92_alloc_handle(SmxTest::pool_);
    stmt_.parse = validated_parse_;
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    if (sql92_parse(validated_parse_, buffer.data(), 0, nullptr) != 0) {
      ADD_FAILURE() << text << ": " << sql92_geterror(validated_parse_);
      return nullptr;
    }
    if (stmt_.prepare_pool != nullptr) tw_mem_release_handle(stmt_.prepare_pool);
    stmt_.prepare_pool = tw_mem_alloc_handle(stmt_.pool);
    stmt_.exec_list = nullptr;
    SetupErrorHeader(stmt_.errors, 0);
    if (sql92_validate(&stmt_) != 0 || stmt_.exec_list == nullptr) {
      const std::vector<std::string> all = diagnostics(stmt_.errors);
      ADD_FAILURE() << text << ": " << (all.empty() ? "refused" : all.front());
      return nullptr;
    }
    validated_plan_ = static_cast<select_plan*>(ListData(ListFirst(stmt_.exec_list->plans)));
    return validated_plan_;
  }

  sql92_handle* parse_ = nullptr;
  std::string buffer_;
  engine_function_table validator_functions_{};
  bool connected_ = false;
  std::vector<std::string> table_columns_;
  sql92_handle* validated_parse_ = nullptr;
  select_plan* validated_plan_ = nullptr;
  std::vector<Value*> plan_row_;
  Value** plan_tables_[1] = {nullptr};
};

}  // namespace tw::testing
