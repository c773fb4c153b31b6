// The key that CREATE and DROP TABLE keep per table in the schema store:
// tables / link / catalog / schema / table, each empty part as $$NONAME$$,
// with the value "constraint" 0. A refused CREATE keeps it, a refused DROP
// still removes it. The statements run on the storage driver for tests
// over a real schema store in the test's folder.
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/executor/ddl_runners.h"
#include "sqlengine/executor/runners.h"
#include "sqlengine/executor/tests/query_fixture.h"
#include "sqlengine/multiplexer/schema_store.h"

namespace tw::testing {
namespace {

class TableKeyTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    connect("table T\ncolumn A INTEGER\n", ";CATALOG=C");
    std::ofstream(dir_.file("odbc.ini")) << "{default}\nschema_path = " << dir_.path().string() << "\n";
    env_.registry = open_registry();
    set_config(env_.registry, dir_.file("odbc.ini").c_str());
    ASSERT_EQ(initialise_schema(env_.registry, &dbc_.schema_key), SCHEMA_OK);
  }

  void TearDown() override {
    if (dbc_.schema_key != nullptr) reg_close_key(dbc_.schema_key);
    QueryFixture::TearDown();
  }

  // Validates and runs one definition statement: the runner's result.
  int32_t run(const std::string& sql, int32_t (*runner)(engine_statement*)) {
    select_plan* plan = validate(sql);
    if (plan == nullptr) return -99;
    stmt_.exec = plan;
    SetupErrorHeader(stmt_.errors, 0);
    return runner(&stmt_);
  }

  // The names below "tables" down to the table's key, and its "constraint"
  // value; "" when a key is missing.
  std::string stored(const std::vector<std::string>& path) {
    reg_key* key = nullptr;
    if (reg_open_key(env_.registry, dbc_.schema_key, "tables", &key) != SCHEMA_OK) return "";
    std::vector<reg_key*> open{key};
    std::string out = "missing";
    bool found = true;
    for (const std::string& name : path) {
      reg_key* next = nullptr;
      if (reg_open_key(env_.registry, open.back(), name.c_str(), &next) != SCHEMA_OK) {
        found = false;
        break;
      }
      open.push_back(next);
    }
    if (found) {
      int32_t type = 0;
      int32_t value = -1;
      int32_t length = sizeof value;
      const int32_t rc = reg_query_value(open.back(), "constraint", &type, &value, &length);
      out = rc == SCHEMA_OK ? "type " + std::to_string(type) + " value " + std::to_string(value) +
                                  " length " + std::to_string(length)
                            : "no value";
    }
    for (auto k = open.rbegin(); k != open.rend(); ++k) reg_close_key(*k);
    return out;
  }
};

TEST_F(TableKeyTest, EachTableIsKeyedByItsFourNamesEmptyOnesAsNoname) {
  struct Case {
    const char* sql;
    std::vector<std::string> path;
  };
  const Case cases[] = {
      {"CREATE TABLE N1 (A INTEGER)", {"$$NONAME$$", "$$NONAME$$", "$$NONAME$$", "N1"}},
      {"CREATE TABLE S.N2 (A INTEGER)", {"$$NONAME$$", "$$NONAME$$", "S", "N2"}},
      {"CREATE TABLE Q.C.S.N3 (A INTEGER)", {"Q", "C", "S", "N3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(run(c.sql, run_create_table), 0) << first_diagnostic();
    EXPECT_EQ(stored(c.path), "type 2 value 0 length 4");
  }
  // DROP TABLE keys the table by its description, which names the owning
  // link and the target's catalog; it takes the table's key away and leaves
  // the keys above it.
  EXPECT_EQ(run("DROP TABLE Q.C.S.N3", run_drop_table), 0) << first_diagnostic();
  EXPECT_EQ(stored({"Q", "C", "S", "N3"}), "missing");
  EXPECT_EQ(stored({"Q", "C", "S"}), "no value");
  EXPECT_EQ(stored({"$$NONAME$$", "$$NONAME$$", "S", "N2"}), "type 2 value 0 length 4");
}

TEST_F(TableKeyTest, ARefusedCreateKeepsTheKeyAndARefusedDropRemovesIt) {
  // The storage driver takes no CHAR column.
  EXPECT_EQ(run("CREATE TABLE R (A CHAR(4))", run_create_table), -1);
  EXPECT_EQ(first_diagnostic(), "HY000 [Test RDI]Table definition refused");
  EXPECT_EQ(stored({"$$NONAME$$", "$$NONAME$$", "$$NONAME$$", "R"}), "type 2 value 0 length 4");

  // T is removed behind the plan's back, so that the driver refuses the drop.
  auto* plan = reinterpret_cast<plan_drop_table*>(validate("DROP TABLE T"));
  ASSERT_NE(plan, nullptr);
  ASSERT_EQ(SMXDropTable(iterator(), &plan->info), 0);
  stmt_.exec = plan;
  table_key key{};
  ASSERT_EQ(open_table_key(&dbc_, "Q", "C", "", "T", &key), 1);
  close_table_key(&key);
  EXPECT_EQ(stored({"Q", "C", "$$NONAME$$", "T"}), "type 2 value 0 length 4");
  EXPECT_EQ(run_drop_table(&stmt_), -1);
  EXPECT_EQ(first_diagnostic(), "42S02 [Test RDI]Base table or view not found");
  EXPECT_EQ(stored({"Q", "C", "$$NONAME$$", "T"}), "missing");
}

TEST_F(TableKeyTest, WithoutASchemaStoreDefinitionsFail) {
  reg_close_key(dbc_.schema_key);
  dbc_.schema_key = nullptr;
  EXPECT_EQ(run("CREATE TABLE N (A INTEGER)", run_create_table), -1);
  EXPECT_EQ(first_diagnostic(), "HY000 [Tarnwick ODBC]General error: Unable to open schema registry");
  EXPECT_TRUE(log_lines("RDICreateTable").empty());
}

TEST(PrinterSinks, MeasureThenWriteWithinTheRoom) {
  size_t length = 0;
  for (const char* piece : {"( ", "A", " > ", "0", " )"}) length_func(piece, &length);
  EXPECT_EQ(length, 9u);
  char text[8];
  print_buffer buffer{text, 0, sizeof text};
  for (const char* piece : {"( ", "A", " > ", "0", " )"}) append_func(piece, &buffer);
  EXPECT_STREQ(text, "( A > 0");  // cut at the room, the NUL kept
  EXPECT_EQ(buffer.used, 7u);
}

}  // namespace
}  // namespace tw::testing
