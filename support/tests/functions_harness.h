// Calling scalar functions the way the executor does: arguments made as
// Values (long character data in a real spill file in the test's own folder),
// the row looked up by name, the call made through execute_function under the
// evaluation context's catch point, and the result checked.
#pragma once

#include <gtest/gtest.h>
#include <sqlext.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/tests/eval_double.h"
#include "support/tests/registry_ptr.h"
#include "support/tests/value_makers.h"
#include "support/tw_functions.h"
#include "support/tw_long_buffer.h"
#include "tw/testing/temp_dir.h"

namespace tw::testing {

class FunctionHarness : public TempDirTest {
 protected:
  void SetUp() override {
    const std::string blobs = dir_.file("blobs");
    std::filesystem::create_directory(blobs);
    const std::string config = dir_.file("odbc.ini");
    std::ofstream(config) << "{default}\nblob_path = " << blobs << "\n";
    reg_.reset(open_registry());
    set_config(reg_.get(), config.c_str());
  }

  eval_context* context() { return eval_.context(); }
  tw_mem_handle* pool() { return eval_.context()->pool; }
  ValueMaker& make() { return make_; }

  // Long character data (value type 29) over a spill file.
  Value* long_text(std::string_view text) {
    long_buffer* buffer = allocate_long_buffer(pool(), 0, 0, reg_.get(), SQL_LONGVARCHAR);
    EXPECT_NE(buffer, nullptr);
    if (buffer == nullptr) return make_.null(TW_VALUE_LONG_CHAR);
    if (!text.empty()) {
      EXPECT_EQ(append_to_long_buffer(buffer, text.data(), static_cast<SQLLEN>(text.size())), 0);
    }
    Value* v = make_.of_type(TW_VALUE_LONG_CHAR);
    v->long_data = buffer;
    return v;
  }

  // The result of the named function (or the row of the id) in value mode;
  // a failure when the call jumps.
  Value* call(const char* name, std::vector<void*> arguments) {
    return call_row(row_named(name), std::move(arguments));
  }
  Value* call_row(const function_info* row, std::vector<void*> arguments) {
    Value* result = nullptr;
    const int32_t code = eval_.run([&](eval_context* c) {
      result = execute_function(row, c, static_cast<int32_t>(arguments.size()), arguments.data(),
                                nullptr, nullptr);
    });
    EXPECT_EQ(code, 0) << (row != nullptr ? row->name : "no row") << " jumped";
    return result;
  }
  // The code the catch point answers: 0 when the call returned.
  int32_t call_expecting_jump(const char* name, std::vector<void*> arguments) {
    const function_info* row = row_named(name);
    return eval_.run([&](eval_context* c) {
      execute_function(row, c, static_cast<int32_t>(arguments.size()), arguments.data(), nullptr,
                       nullptr);
    });
  }

  static const function_info* row_named(const char* name) {
    return sql92_get_function_info(sql92_get_function_id(name));
  }

  // Clears what an earlier jump left, for the next call.
  void reset_diagnostics() {
    SetupErrorHeader(eval_.statement()->errors, 0);
    SetReturnCode(eval_.statement()->errors, SQL_SUCCESS);
    context()->error_code = 0;
  }

  // The one diagnostic of a jump: SQLSTATE, message and origins, the
  // statement's return code, and the context's error code.
  void expect_error(const char* sqlstate, const char* message) {
    const ErrorRecord* r = eval_.record(1);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->sqlstate, sqlstate);
    EXPECT_STREQ(r->message, (std::string("[" TW_DIAG_DEFAULT_COMPONENT "]") + message).c_str());
    EXPECT_STREQ(r->subclass_origin, "ODBC3.0");
    EXPECT_EQ(r->class_origin_flag, TW_DIAG_ORIGIN_ODBC3);
    EXPECT_EQ(eval_.record(2), nullptr);
    EXPECT_EQ(eval_.diagnostics().return_code, SQL_ERROR);
    EXPECT_EQ(context()->error_code, -1);
  }

  EvalDouble eval_;
  ValueMaker make_{eval_.context()->pool};
  RegistryPtr reg_;
};

// What a result should be.
struct Null {
  int32_t type;
};
using Expected = std::variant<int32_t, double, std::string, Null>;

inline ::testing::AssertionResult matches(const Value* v, const Expected& want) {
  if (v == nullptr) return ::testing::AssertionFailure() << "no value";
  if (const auto* n = std::get_if<Null>(&want)) {
    if (v->null_indicator == 0 || v->type != n->type) {
      return ::testing::AssertionFailure() << "want NULL of type " << n->type << ", got type "
                                           << v->type << " indicator " << v->null_indicator;
    }
    return ::testing::AssertionSuccess();
  }
  if (v->null_indicator != 0) return ::testing::AssertionFailure() << "got NULL";
  if (const auto* i = std::get_if<int32_t>(&want)) {
    if (v->type != TW_VALUE_INTEGER || v->payload.integer != *i) {
      return ::testing::AssertionFailure() << "want integer " << *i << ", got type " << v->type
                                           << " value " << v->payload.integer;
    }
  } else if (const auto* d = std::get_if<double>(&want)) {
    if (v->type != TW_VALUE_DOUBLE ||
        std::fabs(v->payload.dbl - *d) > 1e-9 * std::max(1.0, std::fabs(*d))) {
      return ::testing::AssertionFailure()
             << "want double " << *d << ", got type " << v->type << " value " << v->payload.dbl;
    }
  } else {
    const std::string& s = std::get<std::string>(want);
    if (v->type != TW_VALUE_CHAR || v->payload.text == nullptr ||
        v->length != static_cast<int32_t>(s.size()) ||
        std::memcmp(v->payload.text, s.data(), s.size()) != 0 ||
        v->payload.text[s.size()] != '\0') {
      return ::testing::AssertionFailure()
             << "want text '" << s << "', got type " << v->type << " length " << v->length << " '"
             << (v->payload.text != nullptr ? v->payload.text : "(none)") << "'";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tw::testing
