// Expressions parsed from SQL text and evaluated over a row given by column
// name: the fixture parses "SELECT <expression> FROM T WHERE <condition>",
// attaches the row's Values to the column references it meets in walk mode,
// and evaluates under a statement that collects the diagnostics.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/executor/evaluator.h"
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

class EvaluatorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = tw_mem_alloc_handle(nullptr);
    statement_.tag = ENGINE_TAG_STATEMENT;
    statement_.pool = pool_;
  }
  void TearDown() override {
    if (parse_ != nullptr) sql92_free_handle(parse_);
    tw_mem_release_handle(pool_);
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

  sql92_handle* parse_ = nullptr;
  std::string buffer_;
};

}  // namespace tw::testing
