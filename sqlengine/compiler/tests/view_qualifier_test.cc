// A query on a view: the restrictions handed to the parse are added to the
// view's own SELECT blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/tests/parse_fixture.h"
#include "support/tw_literal.h"
#include "tw/rdi_interface.h"

namespace {

using ColumnInfo = RDIColumnInfo;

// Builds the record a restriction uses to name its column. An empty part stays empty: catalog C,
// no schema, table T and column B print as C..T.B in the trees below.
ColumnInfo column(const char* catalog, const char* schema, const char* table, const char* name) {
  ColumnInfo info;
  std::memset(&info, 0, sizeof(info));
  std::strcpy(info.catalog, catalog);
  std::strcpy(info.schema, schema);
  std::strcpy(info.table, table);
  std::strcpy(info.column, name);
  return info;
}

class ViewQualifierTest : public tw::testing::ParseFixture {
 protected:
  // The literal 5 lives in a pool of its own, which is released only after the base fixture has
  // been torn down.
  void TearDown() override {
    ParseFixture::TearDown();
    tw_mem_release_handle(values_);
  }

  int32_t parse_view(const char* text) {
    RDIQualifier* list[] = {&by_value_, &by_column_};
    return parse(text, 2, list);
  }

  // Must be declared before by_value_, whose initializer allocates from this pool; members are
  // initialized in declaration order. The same holds for a_ and b_, whose addresses the qualifiers
  // keep.
  tw_mem_handle* values_ = tw_mem_alloc_handle(nullptr);
  ColumnInfo a_ = column("", "S", "T", "A");
  ColumnInfo b_ = column("C", "", "T", "B");
  // A = 5, and B < the view's second column.
  RDIQualifier by_value_{&a_, 1, nullptr, 0, TW_OP_EQ, nullptr, MakeInteger("5", values_),
                         nullptr, 0, 0, {}};
  // Reads as view column 3 (b_) less than view column 2 (a_).
  RDIQualifier by_column_{&b_, 3, &a_, 2, TW_OP_LT, nullptr, nullptr, nullptr, 0, 0, {}};
};

TEST_F(ViewQualifierTest, TermsJoinTheWhereOfEachTopLevelQuery) {
  // Position 1 is a plain column, whose names are taken; position 2 has an
  // alias and position 3 is no column, so the column records name them.
  ASSERT_EQ(parse_view("SELECT x.k, m AS n, 1 FROM t x"), TW_SQL92_PARSE_OK) << error();
  // The later restriction stands to the left of the earlier one. Position 1 gives X.K, position 2
  // gives S.T.A and position 3 gives C..T.B.
  EXPECT_EQ(tree(),
            "stmt(query(select(0 [X.K as(M N) 1] [ref(T X)] AND(<(C..T.B S.T.A) =(X.K 5))) - -) -)");

  ASSERT_EQ(parse_view("SELECT a FROM t WHERE a IN (SELECT b FROM u) UNION ALL SELECT * FROM w "
                       "WHERE c = 1"),
            TW_SQL92_PARSE_OK)
      << error();
  // Each branch of the union keeps its own WHERE as the left side of a new AND, and the subquery
  // inside IN is left alone. The second branch selects *, so position 1 also takes its name from
  // the record, S.T.A.
  EXPECT_EQ(tree(),
            "stmt(union(query(select(0 [A] [ref(T -)] AND(in(A 0 query(select(0 [B] [ref(U -)] -) "
            "- -) -) AND(<(C..T.B S.T.A) =(A 5)))) - -) query(select(0 - [ref(W -)] AND(=(C 1) "
            "AND(<(C..T.B S.T.A) =(S.T.A 5)))) - -) 1) -)");
}

TEST_F(ViewQualifierTest, ColumnsCarryTheViewColumnPosition) {
  ASSERT_EQ(parse_view("SELECT a FROM t"), TW_SQL92_PARSE_OK) << error();
  auto* query = reinterpret_cast<sql_select_statement*>(statement())->query->query;
  // These casts rely on the text having no WHERE: the condition is then just the AND of both
  // terms, with by_column_ on the left and by_value_ on the right.
  auto* both = reinterpret_cast<sql_expression*>(query->prolog->condition);
  auto* second = reinterpret_cast<sql_expression*>(both->left);
  auto* first = reinterpret_cast<sql_expression*>(both->right);
  EXPECT_EQ(reinterpret_cast<sql_column_reference*>(first->left)->view_column, 1);
  EXPECT_EQ(reinterpret_cast<sql_column_reference*>(second->left)->view_column, 3);
  EXPECT_EQ(reinterpret_cast<sql_column_reference*>(second->right)->view_column, 2);
}

TEST_F(ViewQualifierTest, RestrictionsWithoutAComparisonAddNoTerm) {
  RDIQualifier like{&a_, 1, nullptr, 0, 14, nullptr, nullptr, nullptr, 0, 0, {}};
  RDIQualifier* list[] = {&like, &by_value_};
  // The first restriction leaves no trace, and the second is still added after it, so skipping one
  // does not end the list.
  ASSERT_EQ(parse("SELECT a FROM t WHERE b = 2", 2, list), TW_SQL92_PARSE_OK) << error();
  EXPECT_EQ(tree(), "stmt(query(select(0 [A] [ref(T -)] AND(=(B 2) =(A 5))) - -) -)");
}

TEST_F(ViewQualifierTest, OrdinaryStatementsGetNone) {
  ASSERT_EQ(parse("SELECT a FROM t"), TW_SQL92_PARSE_OK);
  // With no restrictions passed, the condition stays absent, printed as a dash.
  EXPECT_EQ(tree(), "stmt(query(select(0 [A] [ref(T -)] -) - -) -)");
}

}  // namespace
