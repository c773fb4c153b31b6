// The SQL printer on hand-built trees: names, expressions, predicates,
// function calls, queries with joins, values of every type, the statement
// list, pieces longer than the format buffer, and trees as deep as the parser
// can make them.
#include "support/tw_sql_print.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "sql_tree_maker.h"
#include "support/sql_print_internal.h"

namespace {

using tw::testing::print;
using tw::testing::TreeMaker;

// The tests below take the tree maker t_, the handle h_ and check() from this base. check() gets
// rows of a name, a function that builds a tree, and the exact text that tree must print.
class SqlPrint : public tw::testing::PrintTest {};

// The table is indexed by operator code, and its null entries at 0 and 13 test the codes just
// outside the valid range 1 to 12. Codes 2 and 6 share the text "-", so the text alone does not
// tell which operator a node holds.
TEST_F(SqlPrint, OperatorTexts) {
  const char* expected[] = {nullptr, "+", "-", "||", "*", "/", "-", "<", ">", ">=", "<=", "=", "<>", nullptr};
  for (int32_t op = 0; op <= 13; ++op) {
    const char* text = get_oper_text(op);
    if (expected[op] == nullptr) {
      EXPECT_EQ(text, nullptr) << op;
    } else {
      EXPECT_STREQ(text, expected[op]) << op;
    }
  }
  // The loop starts at 0, so a lookup that checked its upper bound but not its lower one would
  // pass it; a negative code covers that end.
  EXPECT_EQ(get_oper_text(-1), nullptr);
}

// Name parts are given from the outermost inwards, with the object's own name last. A missing part
// between two present ones keeps its dot, so that the remaining parts hold their positions: a link
// L and a table T with nothing between them print as L...T, and a catalog C without a schema as
// C..T.
TEST_F(SqlPrint, Names) {
  check({
      {"identifier", [](TreeMaker& t) { return t.id("A"); }, "A"},
      {"quoted identifier", [](TreeMaker& t) { return t.id("a b", true); }, "\"a b\""},
      {"table", [](TreeMaker& t) { return t.table("T"); }, "T"},
      {"schema.table", [](TreeMaker& t) { return t.table({"S", "T"}); }, "S.T"},
      {"catalog.schema.table", [](TreeMaker& t) { return t.table({"C", "S", "T"}); }, "C.S.T"},
      {"link.catalog.schema.table", [](TreeMaker& t) { return t.table({"L", "C", "S", "T"}); },
       "L.C.S.T"},
      {"link without inner parts", [](TreeMaker& t) { return t.table({"L", "", "", "T"}); }, "L...T"},
      {"catalog without schema", [](TreeMaker& t) { return t.table({"C", "", "T"}); }, "C..T"},
      {"column", [](TreeMaker& t) { return t.col("C"); }, "C"},
      {"table.column", [](TreeMaker& t) { return t.col({"T", "C"}); }, "T.C"},
      {"s.t.c", [](TreeMaker& t) { return t.col({"S", "T", "C"}); }, "S.T.C"},
      {"link and column only", [](TreeMaker& t) { return t.col({"L", "", "", "", "C"}); }, "L....C"},
      {"quoted qualifier", [](TreeMaker& t) {
         // The qualifier is replaced after the column is built, so that it is quoted while the
         // column name is not. This shows that quoting is decided for each identifier separately
         // and not once for the whole name.
         auto* c = t.col({"T", "C"});
         c->table = t.id("t", true);
         return c;
       }, "\"t\".C"},
  });
}

// Spacing is compared exactly. An integer or character value brings a trailing space and a column
// name does not, which is why "( A = 1  )" has two spaces before its bracket and "( A + B )" has
// one. The unary minus row passes a left operand on purpose, to show that it stays out of the
// text.
TEST_F(SqlPrint, Expressions) {
  check({
      {"a = 1 AND b < 2",
       [](TreeMaker& t) {
         // The two comparisons print their own brackets, "( A = 1  )" and "( B < 2  )", and the
         // AND puts another pair around both. Its closing bracket follows without a space, unlike
         // that of a comparison.
         return t.and_(t.eq(t.col("A"), t.integer(1)), t.op(t.col("B"), TW_OP_LT, t.integer(2)));
       },
       "( ( A = 1  ) AND ( B < 2  ))"},
      {"OR", [](TreeMaker& t) { return t.or_(t.col("A"), t.col("B")); }, "( A OR B)"},
      {"NOT", [](TreeMaker& t) { return t.expr(TW_EXPR_NOT, 0, nullptr, t.col("A")); },
       "(  NOT A)"},
      {"unknown class prints nothing", [](TreeMaker& t) { return t.expr(9, 1, t.col("A"), t.col("B")); },
       ""},
      {"arithmetic nests as built",
       [](TreeMaker& t) {
         // Grouping comes from the shape of the tree, not from operator precedence. Without the
         // inner brackets this tree would print as A + B * C / 2, which means something else.
         return t.op(t.op(t.col("A"), TW_OP_PLUS, t.col("B")), TW_OP_MULTIPLY,
                     t.op(t.col("C"), TW_OP_DIVIDE, t.integer(2)));
       },
       "( ( A + B ) * ( C / 2  ) )"},
      {"concatenation", [](TreeMaker& t) { return t.op(t.col("A"), TW_OP_CONCAT, t.text("x")); },
       "( A || 'x'  )"},
      {"unary minus has no left operand",
       [](TreeMaker& t) { return t.op(t.col("IGNORED"), TW_OP_NEGATE, t.col("A")); }, "(  - A )"},
      {"comparisons",
       [](TreeMaker& t) {
         // Putting four comparisons in one list also tests the list separator: a comma and a space
         // between items, and nothing after the last.
         return t.list({t.op(t.col("A"), TW_OP_GT, t.col("B")), t.op(t.col("A"), TW_OP_GE, t.col("B")),
                        t.op(t.col("A"), TW_OP_LE, t.col("B")), t.op(t.col("A"), TW_OP_NE, t.col("B"))});
       },
       "( A > B ), ( A >= B ), ( A <= B ), ( A <> B )"},
      {"comparison with a sub-query", [](TreeMaker& t) { return t.eq(t.col("A"), t.select("B", "T")); },
       "( A = (  SELECT B FROM T ) )"},
      {"parameter marker", [](TreeMaker& t) { return t.eq(t.col("A"), MakeDynamic(0, t.handle())); },
       "( A =  ?  )"},
  });
}

// The place of NOT differs by predicate: after the operand for LIKE and IN, inside IS NOT NULL,
// and before everything else for EXISTS and quantified comparisons.
TEST_F(SqlPrint, Predicates) {
  // The escape is taken as const void* so that a caller can pass a node of whatever struct type,
  // or nullptr, without a cast. A null escape must leave out the whole ESCAPE clause, as the NOT
  // LIKE row shows.
  auto like = [](TreeMaker& t, bool negated, const void* escape) {
    auto* n = t.make<sql_like>(TW_KIND_LIKE);
    n->operand = reinterpret_cast<Node*>(t.col("X"));
    n->negated = negated ? 1 : 0;
    n->pattern = reinterpret_cast<Node*>(t.text("a%"));
    n->escape = static_cast<Node*>(const_cast<void*>(escape));
    return n;
  };
  auto null_test = [](TreeMaker& t, bool negated) {
    auto* n = t.make<sql_null_test>(TW_KIND_NULL_TEST);
    n->column = reinterpret_cast<Node*>(t.col("C"));
    n->negated = negated ? 1 : 0;
    return n;
  };
  auto exists = [](TreeMaker& t, bool negated) {
    auto* n = t.make<sql_exists>(TW_KIND_EXISTS);
    n->subquery = t.select_all("T");
    n->negated = negated ? 1 : 0;
    return n;
  };
  // Exactly one of values and subquery is filled in, and the two forms share the rest of the node.
  // The sub-query form ends in ")" with no space around it, unlike EXISTS and quantified
  // comparisons; the deep nesting test at the end counts on this too.
  auto in = [](TreeMaker& t, bool negated, bool subquery) {
    auto* n = t.make<sql_in>(TW_KIND_IN);
    n->operand = reinterpret_cast<Node*>(t.col("A"));
    n->negated = negated ? 1 : 0;
    if (subquery) {
      n->subquery = t.select("B", "T");
    } else {
      n->values = t.list({t.integer(1), t.text("b")});
    }
    return n;
  };
  // The comparison operator and the quantifier are separate fields, so the combinations need no
  // codes of their own. A negated node puts NOT before the operand because SQL has no form such as
  // A NOT = ANY; the NOT applies to the comparison as a whole.
  auto quantified = [](TreeMaker& t, int32_t op, int32_t quantifier, bool negated) {
    auto* n = t.make<sql_quantified>(TW_KIND_QUANTIFIED);
    n->operand = reinterpret_cast<Node*>(t.col("A"));
    n->op = op;
    n->quantifier = quantifier;
    n->negated = negated ? 1 : 0;
    n->subquery = t.select("B", "T");
    return n;
  };
  check({
      {"LIKE with ESCAPE", [&](TreeMaker& t) { return like(t, false, t.text("!")); },
       "X LIKE 'a%'  ESCAPE '!' "},
      {"NOT LIKE", [&](TreeMaker& t) { return like(t, true, nullptr); }, "X NOT  LIKE 'a%' "},
      {"IS NULL", [&](TreeMaker& t) { return null_test(t, false); }, "C IS NULL"},
      {"IS NOT NULL", [&](TreeMaker& t) { return null_test(t, true); }, "C IS NOT NULL"},
      {"EXISTS", [&](TreeMaker& t) { return exists(t, false); }, " EXISTS (  SELECT *  FROM T ) "},
      {"NOT EXISTS", [&](TreeMaker& t) { return exists(t, true); },
       " NOT EXISTS (  SELECT *  FROM T ) "},
      {"IN a list", [&](TreeMaker& t) { return in(t, false, false); }, "A IN  ( 1 , 'b' )"},
      {"NOT IN a sub-query", [&](TreeMaker& t) { return in(t, true, true); },
       "A NOT  IN  (  SELECT B FROM T)"},
      {"> ALL", [&](TreeMaker& t) { return quantified(t, TW_OP_GT, TW_COMPARE_ALL, false); },
       "A >  ALL  (  SELECT B FROM T ) "},
      {"a negated comparison puts NOT in front", [&](TreeMaker& t) { return quantified(t, TW_OP_EQ, TW_COMPARE_ANY, true); },
       " NOT A =  ANY  (  SELECT B FROM T ) "},
      {"<> SOME", [&](TreeMaker& t) { return quantified(t, TW_OP_NE, TW_COMPARE_SOME, false); },
       "A <>  SOME  (  SELECT B FROM T ) "},
  });
}

TEST_F(SqlPrint, CastCaseNullifCoalesce) {
  // A null operand stands for CAST(NULL AS ...), so the printer has to write the word NULL there
  // and not leave a gap.
  auto cast = [](TreeMaker& t, const void* operand) {
    auto* n = t.make<sql_cast>(TW_KIND_CAST);
    n->operand = static_cast<Node*>(const_cast<void*>(operand));
    n->data_type = t.type(SQL_INTEGER);
    return n;
  };
  // The condition has two roles: a predicate in a searched CASE, and a plain value to compare with
  // when the CASE has an operand.
  auto when = [](TreeMaker& t, const void* condition, const void* result) {
    auto* n = t.make<sql_when>(TW_KIND_WHEN);
    n->condition = static_cast<Node*>(const_cast<void*>(condition));
    n->result = static_cast<Node*>(const_cast<void*>(result));
    return n;
  };
  // A null operand makes a searched CASE and a null else_value leaves out the ELSE part. Both are
  // valid trees, so the printer must test these fields before it follows them.
  auto case_of = [](TreeMaker& t, const void* operand, sql_list* whens, const void* else_value) {
    auto* n = t.make<sql_case>(TW_KIND_CASE);
    n->operand = static_cast<Node*>(const_cast<void*>(operand));
    n->whens = whens;
    n->else_value = static_cast<Node*>(const_cast<void*>(else_value));
    return n;
  };
  check({
      {"CAST", [&](TreeMaker& t) { return cast(t, t.col("A")); }, " CAST ( A AS  INTEGER ) "},
      {"CAST of NULL", [&](TreeMaker& t) { return cast(t, nullptr); }, " CAST ( NULL AS  INTEGER ) "},
      {"searched CASE with ELSE",
       [&](TreeMaker& t) {
         // Two WHEN branches show that they follow each other without a comma, although they are
         // kept in the same kind of list as function arguments, which do get commas.
         return case_of(t, nullptr,
                        t.list({when(t, t.eq(t.col("A"), t.integer(1)), t.col("X")),
                                when(t, t.eq(t.col("A"), t.integer(2)), t.col("Y"))}),
                        t.col("Z"));
       },
       " CASE  WHEN ( A = 1  ) THEN X WHEN ( A = 2  ) THEN Y ELSE Z END"},
      {"END apart from a name before it",
       [&](TreeMaker& t) {
         // A column name ends without a space, so END needs one in front of it; otherwise the text
         // would read YEND, a single identifier.
         return case_of(t, nullptr, t.list({when(t, t.eq(t.col("A"), t.integer(1)), t.col("Y"))}),
                        nullptr);
       },
       " CASE  WHEN ( A = 1  ) THEN Y END"},
      {"END apart from a bracket before it",
       [&](TreeMaker& t) {
         return case_of(t, nullptr,
                        t.list({when(t, t.col("A"), t.op(t.col("B"), TW_OP_PLUS, t.integer(1)))}),
                        nullptr);
       },
       " CASE  WHEN A THEN ( B + 1  ) END"},
      {"CASE with an operand and a double result",
       [&](TreeMaker& t) {
         // Doubles, unlike integers, carry no trailing space. Without a separator the result would
         // run into the keyword as 1.5END, where the E could be taken for the start of an
         // exponent.
         return case_of(t, t.col("A"), t.list({when(t, t.integer(1), t.dbl(1.5))}), nullptr);
       },
       " CASE A  WHEN 1  THEN 1.5 END"},
      {"NULLIF",
       [](TreeMaker& t) {
         auto* n = t.make<sql_nullif>(TW_KIND_NULLIF);
         // The space before the closing bracket belongs to the value 0, which prints as "0 ". With
         // a column in second place the bracket would follow the name directly.
         n->first = reinterpret_cast<Node*>(t.col("A"));
         n->second = reinterpret_cast<Node*>(t.integer(0));
         return n;
       },
       "NULLIF( A, 0 )"},
      {"COALESCE",
       [](TreeMaker& t) {
         auto* n = t.make<sql_coalesce>(TW_KIND_COALESCE);
         n->values = t.list({t.col("A"), t.col("B"), t.text("")});
         return n;
       },
       "COALESCE( A, B, '' )"},
  });
}

TEST_F(SqlPrint, SetFunctions) {
  // The distinct flag also decides which field holds the argument: distinct_column, which has the
  // column type, or the general argument. A call with distinct set must therefore pass a real
  // column reference, because the cast does not check it. The form without DISTINCT prints an
  // explicit ALL.
  auto set_function = [](TreeMaker& t, int32_t function, bool distinct, const void* argument) {
    auto* n = t.make<sql_set_function>(TW_KIND_SET_FUNCTION);
    n->function = function;
    n->distinct = distinct ? 1 : 0;
    if (distinct) {
      n->distinct_column = static_cast<sql_column_reference*>(const_cast<void*>(argument));
    } else {
      n->argument = static_cast<Node*>(const_cast<void*>(argument));
    }
    return n;
  };
  check({
      {"COUNT(*)", [&](TreeMaker& t) { return set_function(t, TW_SET_COUNT_ALL, false, nullptr); },
       " COUNT(*) "},
      {"COUNT of an expression keeps its argument",
       [&](TreeMaker& t) { return set_function(t, TW_SET_COUNT, false, t.col("A")); },
       " COUNT( ALL A ) "},
      {"COUNT DISTINCT", [&](TreeMaker& t) { return set_function(t, TW_SET_COUNT, true, t.col("A")); },
       " COUNT( DISTINCT A ) "},
      {"MAX", [&](TreeMaker& t) {
         // The argument is a full expression, so it prints its own brackets inside those of the
         // function.
         return set_function(t, TW_SET_MAX, false, t.op(t.col("A"), TW_OP_PLUS, t.integer(1)));
       }, " MAX( ALL ( A + 1  ) ) "},
      {"MIN", [&](TreeMaker& t) { return set_function(t, TW_SET_MIN, false, t.col("A")); },
       " MIN( ALL A ) "},
      {"SUM DISTINCT", [&](TreeMaker& t) { return set_function(t, TW_SET_SUM, true, t.col("A")); },
       " SUM( DISTINCT A ) "},
      {"AVG", [&](TreeMaker& t) { return set_function(t, TW_SET_AVG, false, t.col("A")); },
       " AVG( ALL A ) "},
      {"MAX DISTINCT", [&](TreeMaker& t) { return set_function(t, TW_SET_MAX, true, t.col("A")); },
       " MAX( DISTINCT A ) "},
      {"unknown function", [&](TreeMaker& t) { return set_function(t, 7, false, t.col("A")); }, ""},
  });
}

// Here negative ids take their operands as separate nodes, while positive ids take one argument
// list. The two can share a name: -6 prints BIT_LENGTH( A ) and 6 prints {fn BIT_LENGTH( A ) }, so
// the escape tells them apart in the text. For EXTRACT, an integer first argument is a field code,
// 1 for MONTH and 5 for SECOND, and another expression is printed as it stands.
TEST_F(SqlPrint, ScalarFunctions) {
  // The mode, the character and the source sit in a node of their own, which is passed as the
  // single operand of the call. Mode and character are independent: TRAILING without a character
  // is valid, and with neither of them the text still keeps FROM.
  auto trim = [](TreeMaker& t, int32_t mode, const void* character) {
    auto* n = t.make<sql_trim>(TW_KIND_TRIM);
    n->mode = mode;
    n->trim_character = static_cast<Node*>(const_cast<void*>(character));
    n->source = reinterpret_cast<Node*>(t.col("A"));
    return t.call(TW_FUNCTION_ID_TRIM, nullptr, n);
  };
  check({
      {"CHARACTER_LENGTH", [](TreeMaker& t) { return t.call(-1, nullptr, t.col("A")); },
       " CHARACTER_LENGTH( A ) "},
      {"OCTET_LENGTH", [](TreeMaker& t) { return t.call(-2, nullptr, t.col("A")); },
       " OCTET_LENGTH( A ) "},
      {"POSITION", [](TreeMaker& t) { return t.call(-3, nullptr, t.text("a"), t.col("A")); },
       " POSITION( 'a'  IN A ) "},
      {"SUBSTRING FOR",
       [](TreeMaker& t) { return t.call(-4, nullptr, t.col("A"), t.integer(1), t.integer(2)); },
       " SUBSTRING( A FROM 1  FOR 2  ) "},
      {"SUBSTRING", [](TreeMaker& t) { return t.call(-4, nullptr, t.col("A"), t.integer(1)); },
       " SUBSTRING( A FROM 1  ) "},
      {"BIT_LENGTH", [](TreeMaker& t) { return t.call(-6, nullptr, t.col("A")); }, " BIT_LENGTH( A ) "},
      {"TRIM LEADING", [&](TreeMaker& t) { return trim(t, TW_TRIM_LEADING, t.text("x")); },
       " TRIM( LEADING 'x'  FROM A ) "},
      {"TRIM TRAILING", [&](TreeMaker& t) { return trim(t, TW_TRIM_TRAILING, nullptr); },
       " TRIM( TRAILING  FROM A ) "},
      {"TRIM BOTH", [&](TreeMaker& t) { return trim(t, TW_TRIM_BOTH, t.text(" ")); },
       " TRIM( BOTH ' '  FROM A ) "},
      {"TRIM", [&](TreeMaker& t) { return trim(t, TW_TRIM_NONE, nullptr); }, " TRIM(  FROM A ) "},
      {"EXTRACT(MONTH FROM d)", [](TreeMaker& t) { return t.call(25, t.list({t.integer(1), t.col("D")})); },
       " EXTRACT(  MONTH  FROM D )"},
      {"EXTRACT(SECOND FROM d)", [](TreeMaker& t) { return t.call(25, t.list({t.integer(5), t.col("D")})); },
       " EXTRACT(  SECOND  FROM D )"},
      {"EXTRACT of an expression keeps it",
       [](TreeMaker& t) { return t.call(25, t.list({t.col("X"), t.col("D")})); },
       " EXTRACT( X FROM D )"},
      {"POSITION by name", [](TreeMaker& t) { return t.call(44, t.list({t.text("a"), t.col("A")})); },
       "{fn POSITION( 'a'  IN A ) }"},
      {"by name", [](TreeMaker& t) { return t.call(65, t.list({t.col("A")})); }, "UCASE( A ) "},
      {"by name, reserved words the grammar takes", [](TreeMaker& t) {
         // LEFT is also a join keyword, yet it is expected as a plain call, while ids 16 and 66
         // are wrapped in {fn ...}.
         return t.call(31, t.list({t.col("A"), t.integer(2)}));
       }, "LEFT( A, 2  ) "},
      {"without arguments", [](TreeMaker& t) { return t.call(43, nullptr); }, "PI(  ) "},
      {"ODBC SUBSTRING by its first name", [](TreeMaker& t) {
         // Id 60 separates its arguments with commas, whereas id -4 writes the same operation with
         // FROM and FOR.
         return t.call(60, t.list({t.col("A"), t.integer(1), t.integer(2)}));
       }, "SUBSTR( A, 1 , 2  ) "},
      {"USER() as an escape", [](TreeMaker& t) { return t.call(66, nullptr); }, "{fn USER(  ) }"},
      {"CURRENT_TIMESTAMP() as an escape", [](TreeMaker& t) { return t.call(16, nullptr); },
       "{fn CURRENT_TIMESTAMP(  ) }"},
      {"ODBC BIT_LENGTH as an escape", [](TreeMaker& t) { return t.call(6, t.list({t.col("A")})); },
       "{fn BIT_LENGTH( A ) }"},
      {"name from the table row without the node's row", [](TreeMaker& t) {
         // The row pointer is cleared after the call is built, leaving the function id as the way
         // to find the name. The printer must cope with a null function field by looking up id 30
         // itself.
         auto* n = t.call(30, t.list({t.col("A")}));
         n->function = nullptr;
         return n;
       }, "LCASE( A ) "},
  });
}

// Some rows print a bare query and others wrap it in a leaf or a statement; the wrappers add no
// text of their own. A query's text starts with a space, which accounts for the double spaces
// after an opening bracket or UNION.
TEST_F(SqlPrint, Queries) {
  check({
      {"SELECT *", [](TreeMaker& t) { return t.statement(t.leaf(t.select_all("T"))); },
       " SELECT *  FROM T"},
      {"DISTINCT, alias and WHERE",
       [](TreeMaker& t) {
         // The arguments are the select list, the FROM list, the WHERE condition and the
         // quantifier. Aliases are printed with AS in both lists, whether they name a column or a
         // table.
         return t.query(t.list({t.item(t.col("A")), t.item(t.col("B"), "X")}),
                        t.list({t.ref("T"), t.ref(t.table({"S", "U"}), "V")}),
                        t.eq(t.col("A"), t.integer(1)), TW_QUANTIFIER_DISTINCT);
       },
       " SELECT DISTINCT A, B AS X FROM T, S.U AS V WHERE ( A = 1  )"},
      {"ALL", [](TreeMaker& t) {
         // ALL is the SQL default, but it is printed when the tree states it; the rows that pass
         // no quantifier print neither ALL nor DISTINCT.
         return t.query(t.list({t.item(t.col("A"))}), t.list({t.ref("T")}), nullptr, TW_QUANTIFIER_ALL);
       }, " SELECT ALL A FROM T"},
      {"t.*",
       [](TreeMaker& t) {
         // A sublist with a table and no expression means T.*. A bare * is a different shape:
         // there the whole select list is null, as in the derived table row.
         auto* star = t.make<sql_select_sublist>(TW_KIND_SELECT_SUBLIST);
         star->table = t.table("T");
         return t.query(t.list({star, t.item(t.col("A"))}), t.list({t.ref("T")}));
       },
       " SELECT T.*, A FROM T"},
      {"GROUP BY and HAVING",
       [](TreeMaker& t) {
         auto* q = t.select("A", "T");
         q->group_by = t.list({t.col("A"), t.col("B")});
         // COUNT(*) prints with a space on both sides, which add to those of the comparison and
         // give "(  COUNT(*)  > 1  )".
         auto* count = t.make<sql_set_function>(TW_KIND_SET_FUNCTION);
         count->function = TW_SET_COUNT_ALL;
         q->having = reinterpret_cast<Node*>(t.op(count, TW_OP_GT, t.integer(1)));
         return q;
       },
       " SELECT A FROM T GROUP BY A, B HAVING (  COUNT(*)  > 1  )"},
      {"UNION and UNION ALL",
       [](TreeMaker& t) {
         // union_all belongs to the node that joins two sides, so here ALL stands between U and V
         // and not after T. A union on the right prints without brackets, while the next row
         // expects them for one on the left; the two tree shapes thus stay distinct in the text.
         auto* inner = t.make<sql_query_expression>(TW_KIND_QUERY_EXPRESSION);
         inner->left = t.leaf(t.select("A", "U"));
         inner->right = t.leaf(t.select("A", "V"));
         inner->union_all = 1;
         auto* outer = t.make<sql_query_expression>(TW_KIND_QUERY_EXPRESSION);
         outer->left = t.leaf(t.select("A", "T"));
         outer->right = inner;
         return outer;
       },
       " SELECT A FROM T UNION  SELECT A FROM U UNION ALL  SELECT A FROM V"},
      {"a UNION on the left keeps its brackets",
       [](TreeMaker& t) {
         auto* inner = t.make<sql_query_expression>(TW_KIND_QUERY_EXPRESSION);
         inner->left = t.leaf(t.select("A", "T"));
         inner->right = t.leaf(t.select("A", "U"));
         auto* outer = t.make<sql_query_expression>(TW_KIND_QUERY_EXPRESSION);
         outer->left = inner;
         outer->right = t.leaf(t.select("A", "V"));
         outer->union_all = 1;
         return outer;
       },
       "(  SELECT A FROM T UNION  SELECT A FROM U ) UNION ALL  SELECT A FROM V"},
      {"ORDER BY",
       [](TreeMaker& t) {
         // Each item ends with a space after its direction, so the separator gives "DESC , B" and
         // the statement ends in a space.
         auto order = [&t](const char* column, int32_t ordering) {
           auto* o = t.make<sql_order_item>(TW_KIND_ORDER_ITEM);
           o->key = reinterpret_cast<Node*>(t.col(column));
           o->ordering = ordering;
           return o;
         };
         return t.statement(t.leaf(t.select("A", "T")),
                            t.list({order("A", TW_ORDER_DESC), order("B", TW_ORDER_ASC)}));
       },
       " SELECT A FROM T ORDER BY A DESC , B ASC "},
      {"FOR UPDATE OF columns",
       [](TreeMaker& t) {
         // This node holds a query's prolog and not the query itself, so select() is called here
         // just to build that prolog.
         auto* s = t.make<sql_select_for_update>(TW_KIND_SELECT_FOR_UPDATE);
         s->prolog = t.select("A", "T")->prolog;
         s->columns = t.list({t.col("A"), t.col("B")});
         return s;
       },
       " SELECT A FROM T FOR UPDATE OF A, B"},
      {"FOR UPDATE OF without columns",
       [](TreeMaker& t) {
         // The column list is left unset. The text stops after "OF " and the printer must not
         // follow the null list.
         auto* s = t.make<sql_select_for_update>(TW_KIND_SELECT_FOR_UPDATE);
         s->prolog = t.select("A", "T")->prolog;
         return s;
       },
       " SELECT A FROM T FOR UPDATE OF "},
      {"derived table",
       [](TreeMaker& t) {
         // A table reference can hold a derived query in place of a table name. The query then
         // prints in brackets, with the correlation name after AS.
         auto* derived = t.make<sql_table_reference>(TW_KIND_TABLE_REFERENCE);
         derived->derived = t.select_all("U");
         derived->correlation = t.id("D");
         return t.query(nullptr, t.list({derived}));
       },
       " SELECT *  FROM (  SELECT *  FROM U ) AS D"},
      {"sub-queries in the select list and WHERE",
       [](TreeMaker& t) {
         auto* exists = t.make<sql_exists>(TW_KIND_EXISTS);
         exists->subquery = t.select_all("V");
         // EXISTS brings its own leading and trailing space, hence the two spaces after WHERE and
         // the one at the end of the text.
         return t.query(t.list({t.item(t.eq(t.col("A"), t.select("B", "U")), "X")}),
                        t.list({t.ref("T")}), exists);
       },
       " SELECT ( A = (  SELECT B FROM U ) ) AS X FROM T WHERE  EXISTS (  SELECT *  FROM V ) "},
      {"COMMIT", [](TreeMaker& t) { return t.make<Node>(TW_KIND_COMMIT); }, "COMMIT WORK "},
      {"ROLLBACK", [](TreeMaker& t) { return t.make<Node>(TW_KIND_ROLLBACK); }, "ROLLBACK WORK "},
  });
}

TEST_F(SqlPrint, Joins) {
  // The joined table is wrapped in a table reference because both FROM lists and join operands
  // take references; this is what lets one join become the left side of another. For an inner join
  // the side does not reach the text: TW_JOIN_LEFT is passed and INNER JOIN is printed. No row
  // combines natural, on and using_columns.
  auto join = [](TreeMaker& t, sql_table_reference* left, sql_table_reference* right, int32_t side,
                 int32_t join_class, int32_t natural, const void* on, sql_list* using_columns) {
    auto* j = t.make<sql_joined_table>(TW_KIND_JOINED_TABLE);
    j->left = left;
    j->right = right;
    j->side = side;
    j->join_class = join_class;
    j->natural = natural;
    j->on = static_cast<Node*>(const_cast<void*>(on));
    j->using_columns = using_columns;
    auto* r = t.make<sql_table_reference>(TW_KIND_TABLE_REFERENCE);
    r->joined = j;
    return r;
  };
  // The condition is built anew for each call and its names are fixed, whatever tables the join
  // has.
  auto on = [](TreeMaker& t) { return t.eq(t.col({"A", "K"}), t.col({"B", "K"})); };
  check({
      {"JOIN and INNER JOIN ON",
       [&](TreeMaker& t) { return join(t, t.ref("A"), t.ref("B"), TW_JOIN_LEFT, TW_JOIN_INNER, 0, on(t), nullptr); },
       "( A INNER JOIN B ON ( A.K = B.K ) )"},
      {"LEFT JOIN USING",
       [&](TreeMaker& t) {
         // USING takes plain identifiers, not column references, since its columns belong to both
         // tables and have no qualifier.
         return join(t, t.ref("A"), t.ref("B"), TW_JOIN_LEFT, TW_JOIN_OUTER, 0, nullptr, t.list({t.id("K")}));
       },
       "( A LEFT OUTER JOIN B USING ( K ) )"},
      {"RIGHT OUTER JOIN ON",
       [&](TreeMaker& t) { return join(t, t.ref("A"), t.ref("B"), TW_JOIN_RIGHT, TW_JOIN_OUTER, 0, on(t), nullptr); },
       "( A RIGHT OUTER JOIN B ON ( A.K = B.K ) )"},
      {"NATURAL FULL JOIN",
       [&](TreeMaker& t) { return join(t, t.ref("A"), t.ref("B"), TW_JOIN_FULL, TW_JOIN_OUTER, 1, nullptr, nullptr); },
       "( A NATURAL FULL OUTER JOIN B )"},
      {"NATURAL JOIN",
       [&](TreeMaker& t) { return join(t, t.ref("A"), t.ref("B"), TW_JOIN_LEFT, TW_JOIN_INNER, 1, nullptr, nullptr); },
       "( A NATURAL INNER JOIN B )"},
      {"FULL JOIN USING two columns",
       [&](TreeMaker& t) {
         return join(t, t.ref("A"), t.ref("B"), TW_JOIN_FULL, TW_JOIN_OUTER, 0, nullptr,
                     t.list({t.id("K"), t.id("L")}));
       },
       "( A FULL OUTER JOIN B USING ( K, L ) )"},
      {"nested joins with correlation names",
       [&](TreeMaker& t) {
         // Table A has the correlation name X, but the condition still says A.K. It is printed
         // unchanged, because the printer writes the names in the tree and does not resolve them.
         auto* inner = join(t, t.ref(t.table("A"), "X"), t.ref("B"), TW_JOIN_LEFT, TW_JOIN_INNER, 0, on(t), nullptr);
         return t.query(nullptr, t.list({join(t, inner, t.ref("C"), TW_JOIN_LEFT, TW_JOIN_OUTER, 0,
                                              t.eq(t.col({"C", "K"}), t.col({"X", "K"})), nullptr)}));
       },
       " SELECT *  FROM ( ( A AS X INNER JOIN B ON ( A.K = B.K ) ) LEFT OUTER JOIN C ON ( C.K = X.K ) )"},
  });
}

TEST_F(SqlPrint, Values) {
  auto& v = t_.values();
  // Changes the value in place and returns the same pointer, so a row can adjust a field within
  // the table's initialiser. One use puts a NUL at index 2 of "ab cd", after which only 'ab' may
  // be printed.
  auto with = [](Value* value, auto change) {
    change(*value);
    return value;
  };
  // The values are built while the table is initialised, before the first one is printed, so they
  // must stay valid until the loop ends.
  struct ValueCase {
    const char* name;
    Value* value;
    const char* expected;
  };
  // A double with an integer value keeps ".0" so that it does not read back as an integer. More
  // than six digits on one side of the point switches to an exponent: 0.1234567 becomes
  // 1.234567e-01. Interval fractions count billionths, so 500000000 prints as .5, and binary data
  // stops at its own length, not at the buffer's size. Time zones do not occur, and the fraction
  // of a timestamp is dropped.
  const ValueCase cases[] = {
      {"integer", v.integer(42), "42 "},
      {"negative integer", v.integer(-7), "-7 "},
      {"double", v.dbl(1.5), "1.5"},
      {"small double", v.dbl(1e-10), "1e-10"},
      {"double with an integer value", v.dbl(2.0), "2.0"},
      {"double of six digits each side", v.dbl(123456.123456), "123456.123456"},
      {"double with seven fraction digits", v.dbl(0.1234567), "1.234567e-01"},
      {"double with seven integer digits", v.dbl(1234567.25), "1.23456725e+06"},
      {"shortest digits", v.dbl(0.1), "0.1"},
      {"large double", v.dbl(1e300), "1e+300"},
      {"negative double", v.dbl(-2.5), "-2.5"},
      {"character with a quote", v.text("It's"), "'It''s' "},
      {"empty character", v.text(""), "'' "},
      {"character with a percent sign", v.text("100%d%s"), "'100%d%s' "},
      {"character stops at a NUL", with(v.text("ab cd"), [](Value& x) { x.payload.text[2] = '\0'; }),
       "'ab' "},
      {"bit 1", v.bit(1), "B'1' "},
      {"bit 0", v.bit(0), "B'0' "},
      {"binary", v.binary({0x0A, 0xFF}), "X'0AFF'"},
      {"binary data shorter than the buffer", v.binary({0x01}, 4), "X'01'"},
      {"empty binary", v.binary({}), "X''"},
      {"date", v.date(2024, 2, 29), "{d'2024-02-29'}"},
      {"time", v.time(7, 5, 9), "{t'07:05:09'}"},
      {"timestamp without its fraction", v.timestamp(2024, 2, 29, 7, 5, 9, 500), "{ts'2024-02-29 07:05:09'}"},
      {"year interval", v.interval(SQL_IS_YEAR, true, {.year = 3}, 4), "INTERVAL -'3' YEAR(4)"},
      {"day to second interval",
       v.interval(SQL_IS_DAY_TO_SECOND, false, {.day = 1, .hour = 2, .minute = 3, .second = 4, .fraction = 500000000}),
       "INTERVAL '1 02:03:04.5' DAY TO SECOND"},
      {"numeric", v.numeric("1234567.25"), "1234567.25"},
      {"bigint", v.big(9000000000LL), "9000000000"},
      {"NULL literal", v.of_type(TW_VALUE_NULL_LITERAL), " NULL "},
      {"NULL value", v.null(TW_VALUE_INTEGER), " NULL "},
      {"USER", v.of_type(TW_VALUE_USER), "USER "},
      {"CURRENT DATE", v.of_type(TW_VALUE_CURRENT_DATE), "CURRENT DATE "},
      {"CURRENT TIME without its precision",
       with(v.of_type(TW_VALUE_CURRENT_TIME), [](Value& x) { x.precision = 3; }), "CURRENT TIME "},
      {"CURRENT TIMESTAMP", v.of_type(TW_VALUE_CURRENT_TIMESTAMP), "CURRENT TIMESTAMP "},
      {"other type", v.of_type(TW_VALUE_LONG_CHAR), "<unexpected value type>"},
  };
  for (const ValueCase& c : cases) EXPECT_EQ(print(c.value), c.expected) << c.name;
}

TEST_F(SqlPrint, DoublesReadBackAsTheSameDouble) {
  // The list includes the smallest and largest positive doubles, 1/3, whose digits do not end, and
  // pairs around the digit limit: 123456.5 and 1234567.0 before the point, 0.000001 and 0.0000001
  // after it.
  for (double d : {1.5, 0.1, 1e-10, 2.0, 1.0 / 3.0, 123456.5, 1234567.0, 6.02214076e23, 5e-324,
                   1.7976931348623157e308, 100.0, 0.000001, 0.0000001}) {
    const std::string text = tw::sql_print::double_text(d);
    // Exact equality is intended here: a result that is merely close would mean that the text has
    // lost digits.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    // The parser takes digits.digits for a double only up to six digits a side; else an exponent.
    const size_t point = text.find('.');
    const bool exponent = text.find('e') != std::string::npos;
    // An exponent form such as 1e-10 may lack a point, but a text with neither would read as an
    // integer. This is an ASSERT because the digit counts below mean nothing when no point was
    // found.
    ASSERT_TRUE(exponent || point != std::string::npos) << text;
    if (!exponent) {
      // The position of the point is the number of digits before it, as the values are positive.
      // For 123456.5 the counts are 6 and 1.
      EXPECT_TRUE(point <= 6 && text.size() - point - 1 <= 6) << text;
    }
  }
}

TEST_F(SqlPrint, UnexpectedNodes) {
  // The node consists of its kind alone, so the printer must not read beyond that field when it
  // does not know the kind.
  Node kind131{131};
  char expected[64];
  // The message contains the node's address, so the expected text has to be made at run time. With
  // a 64-bit address it takes 44 characters, which fits the buffer.
  std::snprintf(expected, sizeof expected, "<unexpected node type %" PRIxPTR "->131>",
                reinterpret_cast<uintptr_t>(&kind131));
  EXPECT_EQ(print(&kind131), expected);
  // Kinds that only exist while parsing have no text either.
  auto* join_type = t_.make<sql_join_type>(TW_KIND_JOIN_TYPE);
  // rfind with position 0 can match at the start alone, so this tests the prefix and ignores the
  // address that follows.
  EXPECT_EQ(print(join_type).rfind("<unexpected node type ", 0), 0u);
  EXPECT_EQ(print(nullptr), "");
}

// Every kind of the tree has a printer except those that never stand in a
// finished tree or that no printer is given for; an empty node of any kind prints
// without touching its NULL fields.
TEST_F(SqlPrint, EveryKindHasAPrinter) {
  // The test works in both directions, so a kind that is given a printer must be taken out of this
  // set, or the test fails for it.
  const std::set<int32_t> without = {131, 149, TW_KIND_CREATE_USER, TW_KIND_DROP_USER,
                                     TW_KIND_INTERVAL_DIGITS, TW_KIND_DEFINITION_ARGUMENT,
                                     TW_KIND_JOIN_TYPE, TW_KIND_JOIN_CONDITION};
  // Both bounds are included. A new kind above 168 is not tested until the upper bound is raised.
  for (int32_t kind = 100; kind <= 168; ++kind) {
    const size_t size = tw_node_size(kind);
    // A kind without a node size has no struct to allocate, so the plain Node below, which carries
    // just the kind, is printed in its place.
    void* node = size > 0 ? newNode(size, kind, h_) : nullptr;
    Node bare{kind};
    const std::string text = print(node != nullptr ? node : &bare);
    // Compares two truth values: the error text must appear exactly for the kinds in the set. A
    // missing printer and an unexpected one both fail, and the message shows the kind and its
    // text.
    EXPECT_EQ(text.rfind("<unexpected node type ", 0) == 0, without.count(kind) == 1) << kind << ": " << text;
  }
}

TEST_F(SqlPrint, StatementListSeparators) {
  // The separator is "; " and stands between statements. The query's own leading space follows it,
  // which gives two spaces after the semicolon.
  auto* two = t_.list({t_.make<Node>(TW_KIND_COMMIT), t_.statement(t_.leaf(t_.select_all("T")))});
  tw::testing::Printed printed;
  sql92_print_parse_tree(two, tw::testing::collect_piece, &printed);
  EXPECT_EQ(printed.text, "COMMIT WORK ;  SELECT *  FROM T");
  // The collector adds to what it already holds, so it is emptied before the next list is printed.
  printed = {};
  sql92_print_parse_tree(t_.list({t_.make<Node>(TW_KIND_ROLLBACK)}), tw::testing::collect_piece, &printed);
  EXPECT_EQ(printed.text, "ROLLBACK WORK ");
  printed = {};
  // A null list and an empty one are printed into the same collector, so the single check below
  // covers both.
  sql92_print_parse_tree(nullptr, tw::testing::collect_piece, &printed);
  sql92_print_parse_tree(t_.list({}), tw::testing::collect_piece, &printed);
  EXPECT_EQ(printed.text, "");
}

TEST_F(SqlPrint, LongPiecesPassWhole) {
  // The length is chosen to exceed the format buffer. The value must still arrive as one piece,
  // neither cut off nor split over several calls.
  const std::string long_text(5000, 'q');
  const tw::testing::Printed printed = tw::testing::print_pieces(t_.text(long_text.c_str()));
  ASSERT_EQ(printed.pieces.size(), 1u);
  EXPECT_EQ(printed.pieces[0], "'" + long_text + "' ");

  tw::testing::Printed formatted;
  // The number after the long string shows that later arguments are still read correctly when the
  // result does not fit the buffer.
  emit(tw::testing::collect_piece, &formatted, "<%s|%d>", long_text.c_str(), 7);
  ASSERT_EQ(formatted.pieces.size(), 1u);
  EXPECT_EQ(formatted.pieces[0], "<" + long_text + "|7>");
  formatted = {};
  // emit() treats its text as a printf format, where %% yields one percent sign. Text from a tree
  // must therefore go in as an argument and not as the format, or a value such as '100%d%s' would
  // be misread.
  emit(tw::testing::collect_piece, &formatted, "%d%%", 50);
  EXPECT_EQ(formatted.text, "50%");
}

// The parser's stacks end at 10000 entries, but a left-deep chain such as
// 1+1+1... needs no stack at all, so the depth is bounded only by the length
// of the text: the printer must take any depth.
TEST_F(SqlPrint, DeepTrees) {
  // The first depth matches the parser's stack limit and the second goes far beyond it. A printer
  // that called itself once per level could run out of call stack here.
  for (int depth : {10000, 200000}) {
    Value* one = t_.integer(1);
    const void* chain = one;
    // One value node serves as every right operand, which saves memory but means that the printer
    // must leave nodes as it finds them. Each round makes the previous chain the left operand of a
    // new one.
    for (int i = 0; i < depth; ++i) chain = t_.op(chain, TW_OP_PLUS, one);
    // Built the same way as the tree: the opening brackets, the innermost value, then one tail per
    // level. At depth 2 this gives "( ( 1  + 1  ) + 1  )".
    std::string expected;
    for (int i = 0; i < depth; ++i) expected += "( ";
    expected += "1 ";
    for (int i = 0; i < depth; ++i) expected += " + 1  )";
    EXPECT_EQ(print(chain), expected) << depth;
  }

  // Right-deep nesting through sub-queries: A IN (SELECT A FROM T WHERE A IN (...)).
  const int depth = 10000;
  // Starts from the innermost query, which has no WHERE; each round wraps it in an IN predicate
  // and puts that into a new outer query.
  sql_query* inner = t_.select("A", "T");
  for (int i = 0; i < depth; ++i) {
    auto* in = t_.make<sql_in>(TW_KIND_IN);
    in->operand = reinterpret_cast<Node*>(t_.col("A"));
    in->subquery = inner;
    inner = t_.query(t_.list({t_.item(t_.col("A"))}), t_.list({t_.ref("T")}), in);
  }
  // At depth 1 the expected text is " SELECT A FROM T WHERE A IN  (  SELECT A FROM T)". The
  // closing brackets pile up at the end, so the printer has to remember one for each open level.
  std::string expected;
  for (int i = 0; i < depth; ++i) expected += " SELECT A FROM T WHERE A IN  ( ";
  expected += " SELECT A FROM T";
  for (int i = 0; i < depth; ++i) expected += ")";
  EXPECT_EQ(print(inner), expected);
}

}  // namespace
