// Statement texts parsed and validated against the storage driver for tests,
// loaded and connected by the real multiplexer: statements of one connection,
// each with its own parse handle, and the first diagnostic of a statement.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/tests/validator_fixture.h"
#include "sqlengine/multiplexer/tests/smx_fixture.h"
#include "support/tw_cursor_name.h"

namespace tw::testing {

class StorageTextTest : public SmxTest {
 protected:
  void SetUp() override {
    SmxTest::SetUp();
    functions_.compile_like = test_compile_like;
    functions_.dbc_state_transition = test_state_transition;
    dbc_.functions = &functions_;
  }
  void TearDown() override {
    for (auto& [statement, parse] : parses_) sql92_free_handle(parse);
    parses_.clear();
    SmxTest::TearDown();
  }

  // Connects one target of the test driver per (target string, table
  // declarations) pair; the declarations are written to a file each.
  void connect(const std::vector<std::pair<std::string, std::string>>& targets) {
    std::vector<std::string> strings;
    for (size_t k = 0; k < targets.size(); ++k) {
      const std::string file = declare("tables" + std::to_string(k), targets[k].second);
      strings.push_back(targets[k].first + ";TABLEFILE=" + file);
    }
    ASSERT_EQ(connect_targets(strings), 0) << diagnostics(dbc_.errors).front();
    catalogue_calls() = CatalogueCalls{};
  }

  // Parses the text into a fresh parse handle of the statement; the parse
  // must succeed.
  bool parse(const std::string& text, engine_statement* statement = nullptr) {
    if (statement == nullptr) statement = &stmt_;
    sql92_handle*& parse = parses_[statement];
    if (parse != nullptr) sql92_free_handle(parse);
    parse = sql92_alloc_handle(pool_);
    statement->parse = parse;
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    const int32_t parsed = sql92_parse(parse, buffer.data(), 0, nullptr);
    EXPECT_EQ(parsed, 0) << text << ": " << sql92_geterror(parse);
    return parsed == 0;
  }
  // Prepares the parsed statement: the memory of an earlier preparation goes
  // first, as the ODBC layer releases it before it prepares again.
  int32_t prepare(engine_statement* statement = nullptr) {
    if (statement == nullptr) statement = &stmt_;
    if (statement->prepare_pool != nullptr) tw_mem_release_handle(statement->prepare_pool);
    statement->prepare_pool = tw_mem_alloc_handle(statement->pool);
    statement->exec_list = nullptr;
    SetupErrorHeader(statement->errors, 0);
    return sql92_validate(statement);
  }
  int32_t validate_sql(const std::string& text, engine_statement* statement = nullptr) {
    return parse(text, statement) ? prepare(statement) : -2;
  }

  Node* first_plan(const engine_statement* statement = nullptr) const {
    if (statement == nullptr) statement = &stmt_;
    if (statement->exec_list == nullptr) return nullptr;
    return static_cast<Node*>(ListData(ListFirst(statement->exec_list->plans)));
  }
  select_plan* select() const { return reinterpret_cast<select_plan*>(first_plan()); }

  // Another statement of the connection, named name when given.
  engine_statement* new_statement(const char* name = nullptr) {
    auto* s = static_cast<engine_statement*>(tw_mem_alloc(pool_, sizeof(engine_statement)));
    *s = engine_statement{};
    s->tag = ENGINE_TAG_STATEMENT;
    s->pool = tw_mem_alloc_handle(pool_);
    s->env = &env_;
    s->dbc = &dbc_;
    s->errors = CreateErrorHeader(s->pool, &env_);
    if (name != nullptr) {
      insert_cursor_name(s, name);
      s->has_cursor_name = 1;
    }
    return s;
  }
  // A statement whose cursor stands on a row of the query (state S6): its
  // first plan is the one the executor made current.
  engine_statement* open_cursor(const std::string& query, const char* name = nullptr) {
    engine_statement* s = new_statement(name);
    EXPECT_EQ(validate_sql(query, s), 0) << diagnostic(s).second;
    s->run = first_plan(s);
    s->state = ENGINE_S6;
    return s;
  }

  // SQLSTATE and message, without the component prefixes, of the first
  // diagnostic.
  std::pair<std::string, std::string> diagnostic(const engine_statement* statement = nullptr) const {
    if (statement == nullptr) statement = &stmt_;
    const std::vector<std::string> all = diagnostics(statement->errors);
    if (all.empty()) return {"", ""};
    std::string message = all.front().substr(6);
    while (message.rfind('[', 0) == 0 && message.find(']') != std::string::npos) {
      message.erase(0, message.find(']') + 1);
    }
    return {all.front().substr(0, 5), message};
  }

  struct Refusal {
    const char* text;
    const char* sqlstate;
    const char* message;
  };
  void expect_refusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(validate_sql(c.text), -1);
      EXPECT_EQ(diagnostic(), std::make_pair(std::string(c.sqlstate), std::string(c.message)));
      EXPECT_EQ(stmt_.errors->return_code, SQL_ERROR);
      EXPECT_EQ(stmt_.exec_list->count, 0);
    }
  }

  // Connects target MAIN with main_tables and target SIDE, whose row keys
  // are whole keys and which is configured not to pass statements through,
  // with side_tables.
  void connect_main_and_side(const std::string& main_tables, const std::string& side_tables) {
    connect({{"DSN=MAIN;LKNAME=MAIN", main_tables},
             {"DSN=SIDE;LKNAME=SIDE;ROWKEY=32;DISABLEPT=1", side_tables}});
  }

  engine_function_table functions_{};
  std::map<engine_statement*, sql92_handle*> parses_;
};

// LOG, the one table of target SIDE.
inline constexpr const char* kLogTables =
    "table LOG\n"
    "column ENTRY INTEGER\n"
    "column NOTE VARCHAR(40)\n";

// EMP keyed by ID, DEPT without a key and ITEM with a lower-case column on
// MAIN; LOG on SIDE.
class MainSideTest : public StorageTextTest {
 protected:
  static constexpr const char* kMainTables =
      "table EMP\n"
      "column ID INTEGER NOT NULL\n"
      "column NAME VARCHAR(20)\n"
      "column SALARY DOUBLE\n"
      "column DEPT INTEGER\n"
      "key ID\n"
      "table DEPT\n"
      "column DEPT INTEGER\n"
      "column TITLE VARCHAR(30)\n"
      "table ITEM\n"
      "column ID INTEGER\n"
      "column qty INTEGER\n"
      "column LABEL VARCHAR(10)\n"
      "key ID\n";
  void SetUp() override {
    StorageTextTest::SetUp();
    connect_main_and_side(kMainTables, kLogTables);
  }
};

}  // namespace tw::testing
