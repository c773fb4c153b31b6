// promote_value: the transient CAST it hands to the executor's eval_cast,
// which a test double stands in for here, and its failures.
#include "sqlengine/compiler/promote_value.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "tw/engine_functions.h"
#include "support/tw_diag.h"
#include "support/tw_memory.h"
#include "support/tw_value.h"
#include "tw/sql_nodes.h"

namespace {

// What the double saw of the cast node it was handed.
struct SeenCast {
  int calls = 0;
  const Node* operand = nullptr;
  const Value* value = nullptr;
  int32_t type = 0, length = 0, fraction = 0, precision = 0, scale = 0;
  bool has_precision_scale = false;
};
// These are globals because the double is called through a plain function pointer and has no
// fixture to store into; SetUp resets both for each test.
SeenCast seen;
bool cast_fails = false;

// Stands in for the executor's eval_cast: records the node and answers with
// a fresh value of the context's pool, or fails the way a conversion does.
Value* cast_double(Node* cast, eval_context* context, Value* value) {
  // The fields are copied out during the call, because the cast node is transient and the tests
  // look at them only after promote_value has returned or thrown.
  const auto* c = reinterpret_cast<const sql_cast*>(cast);
  ++seen.calls;
  seen.operand = c->operand;
  seen.value = value;
  seen.type = c->data_type->type;
  seen.length = c->data_type->length;
  seen.fraction = c->data_type->fraction_precision;
  // The precision and scale node is optional; without it both numbers keep their zeros.
  seen.has_precision_scale = c->data_type->precision_scale != nullptr;
  if (seen.has_precision_scale) {
    seen.precision = c->data_type->precision_scale->precision;
    seen.scale = c->data_type->precision_scale->scale;
  }
  // This is expected to leave by tw::eval_jump, so the result below is made only for a cast that
  // succeeds.
  if (cast_fails) tw::raise_eval_error(context, "ISO 9075", "22018", "Invalid character value");
  Value* result = NewValue(context->pool, 0);
  // A numeric result differs from the integer operand, which lets a test see that the cast's value
  // came back and not its input.
  result->type = TW_VALUE_NUMERIC;
  return result;
}

}  // namespace

namespace {

// Links context, statement, connection and function table, the chain that leads promote_value to
// cast_double.
class PromoteValue : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = {};
    cast_fails = false;
    env_.tag = ENGINE_TAG_ENVIRONMENT;
    env_.odbc_version = SQL_OV_ODBC3;
    dbc_.tag = ENGINE_TAG_CONNECTION;
    dbc_.env = &env_;
    stmt_.tag = ENGINE_TAG_STATEMENT;
    stmt_.env = &env_;
    stmt_.dbc = &dbc_;
    stmt_.errors = CreateErrorHeader(h_, &env_);
    functions_.eval_cast = cast_double;
    dbc_.functions = &functions_;
    context_.stmt = &stmt_;
    context_.pool = h_;
    target_ = extended_type_info{};
    get_extended_type_info(&target_, SQL_NUMERIC);
    // Set after get_extended_type_info has filled the description, so that the call cannot
    // overwrite them.
    target_.length = 12;
    target_.precision = 10;
    target_.scale = 2;
  }
  void TearDown() override {
    tw_mem_release_handle(h_);
  }
  std::string sqlstate() {
    // Five characters and the terminator. The result is the first record's state, or empty when
    // there is no record to read.
    SQLCHAR state[6] = {};
    SQLCHAR text[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (GetDiagRec(stmt_.errors, 1, state, &native, text, sizeof text, &length) != SQL_SUCCESS) {
      return "";
    }
    return reinterpret_cast<char*>(state);
  }

  // Allocated when the fixture is built, before SetUp uses it for the error header and as the
  // context's pool.
  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
  engine_environment env_{};
  engine_function_table functions_{};
  engine_connection dbc_{};
  engine_statement stmt_{};
  eval_context context_{};
  extended_type_info target_{};
};

TEST_F(PromoteValue, HandsTheExecutorACastToTheTargetType) {
  Value* value = NewValue(h_, 0);
  value->type = TW_VALUE_INTEGER;
  value->payload.integer = 7;
  // A nonzero value here gives the zero fraction expected below its meaning: for a numeric target
  // it must not reach the cast.
  target_.interval_precision = 4;
  Value* promoted = promote_value(value, &target_, &context_);
  ASSERT_NE(promoted, nullptr);
  EXPECT_EQ(promoted->type, TW_VALUE_NUMERIC);
  EXPECT_EQ(seen.calls, 1);
  // The value itself serves as the operand node; no wrapper is put around it.
  EXPECT_EQ(seen.operand, reinterpret_cast<Node*>(value));
  EXPECT_EQ(seen.value, value);
  EXPECT_EQ(seen.type, SQL_NUMERIC);
  EXPECT_EQ(seen.length, 12);
  ASSERT_TRUE(seen.has_precision_scale);
  EXPECT_EQ(seen.precision, 10);
  EXPECT_EQ(seen.scale, 2);
  EXPECT_EQ(seen.fraction, 0);  // no seconds precision
}

TEST_F(PromoteValue, ANullValuePointerIsNoCall) {
  EXPECT_EQ(promote_value(nullptr, &target_, &context_), nullptr);
  EXPECT_EQ(seen.calls, 0);
}

TEST_F(PromoteValue, FailuresLeaveThroughTheContext) {
  Value* value = NewValue(h_, 0);
  value->type = TW_VALUE_INTEGER;

  cast_fails = true;
  EXPECT_THROW(promote_value(value, &target_, &context_), tw::eval_jump);
  EXPECT_EQ(context_.error_code, -1);
  EXPECT_EQ(sqlstate(), "22018");

  // A statement whose connection has no cast to call.
  cast_fails = false;
  context_.error_code = 0;
  // sqlstate reads the first record, so a fresh header is needed or the 22018 from above would
  // still be found.
  stmt_.errors = CreateErrorHeader(h_, &env_);
  stmt_.dbc = nullptr;
  EXPECT_THROW(promote_value(value, &target_, &context_), tw::eval_jump);
  EXPECT_EQ(context_.error_code, -1);
  EXPECT_EQ(sqlstate(), "HY000");
  // Still the one call from the first half: the second failure comes before any cast.
  EXPECT_EQ(seen.calls, 1);
}

}  // namespace
