// Reading a connection's replication file on the storage driver for tests:
// the lines that map tables, the lookup of a table's targets in file order,
// and the files refused with a diagnostic naming file and line (unreadable,
// a line with '=' that does not parse, a table not found, a loop).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sqlengine/executor/replication.h"
#include "sqlengine/executor/runners.h"
#include "sqlengine/executor/tests/query_fixture.h"

namespace tw::testing {
namespace {

class ReplicationTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    connect(
        "table ORDERS\ncolumn A INTEGER\ntable ORDERS_COPY\ncolumn A INTEGER\ncolumn B INTEGER\n"
        "table S\ncolumn A INTEGER\ntable SALES.ORDERS\ncolumn A INTEGER\n"
        "table ARCHIVE.ORDERS\ncolumn A INTEGER\ntable B\ncolumn A INTEGER\ntable C\ncolumn A INTEGER\n"
        "table STRICT\ncolumn A INTEGER\ncolumn B INTEGER NOT NULL\n");
  }

  // Writes the file, names it on the connection and reads it.
  int32_t load(const std::string& text) {
    const std::string path = declare("replication.txt", text);
    std::snprintf(dbc_.replication_file, sizeof dbc_.replication_file, "%s", path.c_str());
    SetupErrorHeader(dbc_.errors, 0);
    return init_replication(&stmt_);
  }

  RDITableInfo table(const char* schema, const char* name) {
    RDITableInfo info{};
    EXPECT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, schema, name, &info), 0) << name;
    return info;
  }

  // The targets of a table in file order, as schema.name.
  std::vector<std::string> targets(const RDITableInfo& source) {
    std::vector<std::string> out;
    RDITableInfo target{};
    RDIColumnInfo* columns = nullptr;
    for (replication_entry* e = extract_replication_target(&dbc_, &source, &target, &columns, nullptr);
         e != nullptr; e = extract_replication_target(&dbc_, &source, &target, &columns, e)) {
      out.push_back(std::string(target.schema) + "." + target.name + "/" +
                    (columns != nullptr ? columns[target.column_count - 1].column : "-"));
    }
    return out;
  }

  std::string connection_diagnostic() {
    const std::vector<std::string> all = diagnostics(dbc_.errors);
    return all.empty() ? "" : all.front();
  }
};

TEST_F(ReplicationTest, LinesMapTablesAndEachSourceFindsItsTargetsInFileOrder) {
  ASSERT_EQ(load("# orders and their copies\n"
                 "\n"
                 "ORDERS=ORDERS_COPY\n"
                 "SALES.ORDERS=ARCHIVE.ORDERS\n"
                 "Q.\"\".\"sales\".ORDERS=B\n"
                 "ORDERS=S.T"),
            0)
      << connection_diagnostic();
  // The last line has no line end: its target is S, the T dropped.
  EXPECT_EQ(targets(table("", "ORDERS")),
            (std::vector<std::string>{".ORDERS_COPY/B", ".S/A"}));
  EXPECT_EQ(targets(table("SALES", "ORDERS")), (std::vector<std::string>{"ARCHIVE.ORDERS/A", ".B/A"}));
  EXPECT_EQ(targets(table("ARCHIVE", "ORDERS")), std::vector<std::string>{});
}

TEST_F(ReplicationTest, ChainsAreKeptAndALoopIsRefusedWithItsTables) {
  ASSERT_EQ(load("ORDERS=B\nB=C\n"), 0) << connection_diagnostic();
  EXPECT_EQ(targets(table("", "B")), std::vector<std::string>{".C/A"});
  dbc_.replication = nullptr;
  EXPECT_EQ(load("ORDERS=B\nB=C\nC=B\n"), -1);
  EXPECT_EQ(connection_diagnostic(),
            "HY000 [Tarnwick ODBC]General error: Replication loop refused: Q.B -> Q.C -> Q.B (\"" +
                dir_.file("replication.txt") + "\")");
  EXPECT_EQ(dbc_.replication, nullptr);
}

TEST_F(ReplicationTest, AFileThatCannotBeUsedIsRefusedNamingFileAndLine) {
  const std::string file = dir_.file("replication.txt");
  struct Case {
    const char* text;
    std::string message;
  };
  const Case cases[] = {
      {"ORDERS=B\nA.B.C.D.E=B\n", "Replication failed, line does not parse (\"" + file + "\" line 2)"},
      {"\n=B\n", "Replication entry  -> B failed (\"" + file + "\" line 2)"},
      {"ORDERS=B\nORDERS = B\n", "Replication entry ORDERS  ->  B failed (\"" + file + "\" line 2)"},
      {"NOSUCH=B\n", "Replication entry NOSUCH -> B failed (\"" + file + "\" line 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dbc_.replication = nullptr;
    EXPECT_EQ(load(c.text), -1);
    EXPECT_EQ(connection_diagnostic(), "HY000 [Tarnwick ODBC]General error: " + c.message);
    EXPECT_EQ(dbc_.replication, nullptr);
  }
  std::snprintf(dbc_.replication_file, sizeof dbc_.replication_file, "%s", dir_.file("missing").c_str());
  SetupErrorHeader(dbc_.errors, 0);
  EXPECT_EQ(init_replication(&stmt_), -1);
  EXPECT_EQ(connection_diagnostic(), "HY000 [Tarnwick ODBC]General error: Replication failed, unable to open \"" +
                                         dir_.file("missing") + "\"");
  // No file named: nothing to read.
  dbc_.replication_file[0] = '\0';
  EXPECT_EQ(init_replication(&stmt_), 0);
}

TEST_F(ReplicationTest, AFailingCopyFailsTheStatementAndLeavesThePlanAsItWas) {
  // STRICT takes no row without B: the repeated INSERT fails there.
  ASSERT_EQ(load("ORDERS=STRICT\n"), 0) << connection_diagnostic();
  auto* plan = reinterpret_cast<plan_insert*>(validate("INSERT INTO ORDERS VALUES (1)"));
  ASSERT_NE(plan, nullptr);
  stmt_.exec = plan;
  stmt_.row_count = 1;
  RDIColumnInfo* columns = plan->columns;
  plan->pass_through = 1;
  SetupErrorHeader(stmt_.errors, 0);
  EXPECT_EQ(run_replicate_insert(&stmt_, 0), -1);
  const std::vector<std::string> all = diagnostics(stmt_.errors);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "HY000 [Tarnwick ODBC]General error: Replicated insert failed");
  EXPECT_STREQ(plan->info.name, "ORDERS");
  EXPECT_EQ(plan->columns, columns);
  EXPECT_EQ(plan->pass_through, 1);
  EXPECT_EQ(stmt_.row_count, 1);
  // Results other than 0 and 1 are handed back untouched, and so is every
  // result on a table without targets.
  SetupErrorHeader(stmt_.errors, 0);
  EXPECT_EQ(run_replicate_insert(&stmt_, 100), 100);
  EXPECT_EQ(run_replicate_insert(&stmt_, -1), -1);
  plan = reinterpret_cast<plan_insert*>(validate("INSERT INTO C VALUES (1)"));
  ASSERT_NE(plan, nullptr);
  stmt_.exec = plan;
  EXPECT_EQ(run_replicate_insert(&stmt_, 1), 1);
  EXPECT_TRUE(diagnostics(stmt_.errors).empty());
}

TEST(ReplicationQuotes, AQuotedPartLosesItsQuotesAndIsUpperCased) {
  const char* cases[][2] = {{"\"a.b\"", "A.B"}, {"\"ab", "AB"}, {"\"x\"y", "X"}, {"plain", "plain"}};
  for (const auto& c : cases) {
    char part[16];
    std::strcpy(part, c[0]);
    check_quote(part);
    EXPECT_STREQ(part, c[1]) << c[0];
  }
}

}  // namespace
}  // namespace tw::testing
