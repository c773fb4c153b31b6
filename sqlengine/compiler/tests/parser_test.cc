// The parser's statement forms and their trees, its refusals with their codes
// and messages, and its limits: the text length, the parser stacks and the
// depth of the trees it builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "sqlengine/compiler/parse_context.h"
#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/tests/parse_fixture.h"
#include "sqlengine/compiler/tests/statement_cases.h"
#include "sqlengine/compiler/tree_helpers.h"

namespace {

using tw::testing::tree_text;

// Checks the SQL parser from outside: the fixture tests hand texts to parse() and compare the
// result code, the error text, the printed tree or single nodes of it. Some walk tables of cases,
// with SCOPED_TRACE naming the failing text; others build texts of a chosen length or depth around
// the parser's limits. Reserved words are looked up directly, without a handle. As every parse()
// replaces the handle and tree of the one before, the checks on one parse must stand before the
// next call.
class ParserTest : public tw::testing::ParseFixture {};

using tw::testing::kTrees;
using tw::testing::TreeCase;

TEST_F(ParserTest, EveryFormGivesItsTree) {
  for (const TreeCase& c : kTrees) {
    SCOPED_TRACE(c.text);
    // ASSERT leaves the whole test at the first text that is refused, with the parser's message; a
    // tree that merely differs lets the remaining cases run.
    ASSERT_EQ(parse(c.text), TW_SQL92_PARSE_OK) << error();
    EXPECT_EQ(tree(), c.tree);
  }
}

struct FailureCase {
  const char* text;
  int32_t code;
  // The whole error text is compared, including the token after "near". Empty quotes there mean
  // that the text ended too early, as for SELECT 1.
  const char* message;
};

// Syntax errors answer 1 with "parse error" and the token the parser stopped
// at; the refusals of the actions answer -1 with their own message.
const FailureCase kFailures[] = {
    {"SELECT FROM t", 1,
     "parse error near 'FROM'"},
    {"SELECT 1", 1,
     "parse error near ''"},
    {"SELECT a FROM t WHERE a.* = 1", -1,
     "Wildcard not allowed here near '*'"},
    {"SELECT * FROM a WHERE a.* = 1", -1,
     "Wildcard not allowed here near '*'"},
    {"SELECT a FROM l.c.s.t.u", -1,
     "Column name found where table name expected near 'u'"},
    {"SELECT a FROM t WHERE (1, 2) OVERLAPS (3)", -1,
     "unmatched value count with OVERLAPS predicate near ')'"},
    {"SELECT a FROM t WHERE ? IS NULL", 1,
     "parse error near 'IS'"},
    {"SELECT a FROM t WHERE NOT NOT a = 1", 1,
     "parse error near 'NOT'"},
    {"SELECT a FROM t FOR UPDATE", 1,
     "parse error near ''"},
    {"SELECT COUNT(DISTINCT a + 1) FROM t", -1,
     "Column name expected in COUNT( DISTINCT ), expression found near ')'"},
    {"SELECT AVG(DISTINCT 1) FROM t", -1,
     "Column name expected in AVG( DISTINCT ), expression found near ')'"},
    {"SELECT SUM(DISTINCT a * 2), MAX(DISTINCT -a) FROM t", -1,
     "Column name expected in SUM( DISTINCT ), expression found near ')'"},
    {"SELECT LEFT(a) FROM t", -1,
     "incorrect number of arguments to LEFT(), 2 expected, 1 found near ')'"},
    {"SELECT FOO(a) FROM t", -1,
     "unknown function name FOO near ')'"},
    {"SELECT {fn FOO(a)} FROM t", -1,
     "unknown function name FOO near '}'"},
    {"SELECT CONVERT(a, 'x') FROM t", -1,
     "Second arg to CONVERT must be a SQL Date type, ie 'SQL_DATE' near ')'"},
    {"SELECT CONVERT(a, SQL_FOO) FROM t", -1,
     "unexpected target type SQL_FOO in CONVERT near ')'"},
    {"SELECT CONVERT(a, t.*) FROM t", -1,
     "Second arg to CONVERT must be a SQL Date type, ie 'SQL_DATE' near ')'"},
    {"SELECT INTERVAL '1 25' DAY TO HOUR FROM t", -1,
     "Invalid INTERVAL literal near 'HOUR'"},
    {"SELECT INTERVAL '123' DAY FROM t", -1,
     "Invalid INTERVAL literal near 'FROM'"},
    {"SELECT INTERVAL '1:30.1234567' MINUTE TO SECOND FROM t", -1,
     "Invalid INTERVAL literal near 'FROM'"},
    {"SELECT INTERVAL '1:30.5' HOUR TO MINUTE FROM t", -1,
     "Invalid INTERVAL literal near 'MINUTE'"},
    {"SELECT INTERVAL '1' YEAR TO DAY FROM t", -1,
     "Invalid INTERVAL literal near 'DAY'"},
    {"SELECT TRIM('abc') FROM t", 1,
     "parse error near ')'"},
    {"SELECT text FROM t", 1,
     "parse error near 'text'"},
    {"SELECT a FROM t .c", 1,
     "parse error near '.'"},
    {"SELECT a FROM t WHERE b = 'abc", 1,
     "parse error near '''"},
    {"SELECT a FROM t WHERE b = \"abc", 1,
     "parse error near '\"'"},
    {"SELECT a FROM t WHERE b = 1 ~ 2", 1,
     "parse error near '~'"},
    {"SELECT - -a FROM t", 1,
     "parse error near '-'"},
    {"UPDATE t SET c = DEFAULT", 1,
     "parse error near ''"},
    {"CREATE TABLE t (c INTEGER DEFAULT -1)", 1,
     "parse error near '-'"},
    {"CREATE TABLE t (c FOO)", 1,
     "parse error near 'FOO'"},
    {"SELECT a FROM t WHERE {escape 'x'}", 1,
     "parse error near '{escape'"},
    {"SELECT a FROM t WHERE a LIKE 'x' {escape '!'}", 1,
     "parse error near '{escape'"},
    {"SELECT a FROM t; {call p}; SELECT {call q} FROM t", 1,
     "parse error near '{call'"},
    {"SELECT b'2' FROM t", 1,
     "parse error near ''2''"},
    {"SELECT a FROM t WHERE b = {fn LEFT(a, 1)", 1,
     "parse error near ''"},
    {"SELECT a FROM t x y", 1,
     "parse error near 'y'"},
    {"INSERT INTO t VALUES ()", 1,
     "parse error near ')'"},
    {"", 1, "parse error near ''"},
    {"SELECT CONVERT(a) FROM t", -1, "incorrect number of arguments to CONVERT(), 2 expected, 1 found near ')'"},
    {"SELECT {d '2020-01-02' FROM t", 1, "parse error near 'FROM'"},
    {"SELECT a FROM t WHERE x = {interval '1' DAY", 1, "parse error near ''"},
    {"SELECT a FROM {oj t LEFT OUTER JOIN u ON x = 1", 1, "parse error near ''"},
    {"{call p(1)", 1, "parse error near ''"},
    // Literals whose maker refuses them: an empty bit string, a number past 2^128.
    {"SELECT b'' FROM t", 1, "parse error near 'b'''"},
    {"SELECT 1234567890123456789012345678901234567890 FROM t", 1, "parse error near 'FROM'"},
    {"   ;  ", 1, "parse error near ';'"},
    {"SELECT a FROM t WHERE b = \xe9", 1, "parse error near '\xe9'"},
    {"SELECT _ab FROM t", 1, "parse error near '_'"},
    {"SELECT a FROM t GROUP BY a WHERE b = 1", 1, "parse error near 'WHERE'"},
    {"SELECT a FROM t WHERE INTERVAL '1' FOO", 1, "parse error near 'FOO'"},
    {"SELECT INTERVAL '1 FROM t", 1, "parse error near 'F'"},
};

TEST_F(ParserTest, RefusedTextsAnswerTheirCodeAndMessage) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text), c.code);
    EXPECT_EQ(error(), c.message);
    // A refusal leaves no tree at all, even when statements before the faulty one were complete,
    // as in the case where {call q} stands inside the third statement.
    EXPECT_EQ(handle_->root, nullptr);
  }
}

// The trees show what the scanner made of each spelling: 12 .5 becomes the single number 12.5, t.
// c becomes T.C, and 1e3 becomes 1000. Unquoted names come out in upper case while "Mixed Case"
// stays as written, and x'AB' 'CD' joins into one literal just as X'AB''CD' does.
TEST_F(ParserTest, ScannerCutsNamesNumbersAndStringsAsWritten) {
  // Numbers with a fraction are put together by the grammar, whatever the
  // blanks; a name touching its period is a qualifier.
  const TreeCase cases[] = {
      {"SELECT a FROM t WHERE x = 12 .5", "stmt(query(select(0 [A] [ref(T -)] =(X d12.5)) - -) -)"},
      {"SELECT t. c, t.select, x.\"Mixed Case\" FROM t",
       "stmt(query(select(0 [T.C T.SELECT X.\"Mixed Case\"] [ref(T -)] -) - -) -)"},
      {"select a from T where X = 1e3", "stmt(query(select(0 [A] [ref(T -)] =(X d1000)) - -) -)"},
      {"SELECT a FROM t WHERE b = 1e", "<refused>"},
      {"SELECT b'01''10', b'1' '0', x'AB' 'CD', X'AB''CD', x'ab' FROM t",
       "stmt(query(select(0 [b0 b1 xABCD xABCD xAB] [ref(T -)] -) - -) -)"},
      {"SELECT \"a\"\"b\" FROM t", "stmt(query(select(0 [\"a\"] [ref(T -)] -) - -) -)"},
      // The word after a qualified name is looked up again: COUNT is a keyword.
      {"SELECT t.count, count(*) FROM t WHERE s.t.from IN (SELECT max(u.max) FROM u)",
       "stmt(query(select(0 [T.COUNT set(6 0 - -)] [ref(T -)] in(S.T.FROM 0 query(select(0 "
       "[set(2 0 - U.MAX)] [ref(U -)] -) - -) -)) - -) -)"},
      // Inside {fn ...} a reserved word (USER) names the function.
      {"SELECT {fn user()}, {fn database()} FROM t",
       "stmt(query(select(0 [fn66(- - - -) fn17(- - - -)] [ref(T -)] -) - -) -)"},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t result = parse(c.text);
    if (std::string(c.tree) == "<refused>") {
      EXPECT_NE(result, TW_SQL92_PARSE_OK);
      continue;
    }
    ASSERT_EQ(result, TW_SQL92_PARSE_OK) << error();
    EXPECT_EQ(tree(), c.tree);
  }
}

// Names of every length, quoted and not, many more than one block of token
// texts holds, and tokens that touch: each name keeps its own characters.
TEST_F(ParserTest, EveryTokenKeepsItsOwnText) {
  std::string text = "SELECT ";
  std::vector<std::string> want;
  // The lengths repeat every 10 names and the quoting every 3, so the pairs repeat every 30. Over
  // 60 names each length is therefore used twice quoted and four times unquoted.
  const size_t lengths[] = {1, 2, 7, 31, 126, 127, 128, 129, 200, 256};
  for (size_t i = 0; i < 60; ++i) {
    const bool quoted = i % 3 == 0;
    // The running number keeps the names distinct, so a text mixed up with that of another token
    // shows in the comparison below.
    std::string name = (quoted ? "Q" : "n") + std::to_string(i);
    // This is a minimum, since the letter and number may already be longer: index 10 asks for
    // length 1 but gives n10, and the filling loop then adds nothing.
    const size_t length = lengths[i % (sizeof(lengths) / sizeof(lengths[0]))];
    while (name.size() < length) name += static_cast<char>((quoted ? 'A' : 'a') + name.size() % 26);
    // Commas alternate between touching both neighbours and standing between blanks, so names end
    // both at a comma and at a blank.
    if (i != 0) text += i % 2 == 0 ? "," : " , ";
    text += quoted ? "\"" + name + "\"" : name;
    std::string shown = name;
    if (!quoted) {
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF.
      for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    want.push_back(shown);
  }
  // The string ends right where AND begins, and its doubled quote must come out as a single one,
  // which the tail compared at the end shows.
  text += " FROM t WHERE a='x''y'AND b=1";
  ASSERT_EQ(parse(text), TW_SQL92_PARSE_OK) << error();
  const auto* select = reinterpret_cast<const sql_select_statement*>(statement());
  const sql_list* items = select->query->query->prolog->select_list;
  // The walk below indexes want by position, so equal counts must be certain before it starts; a
  // longer list would read past the end of want.
  ASSERT_EQ(ListCount(items->list), static_cast<int32_t>(want.size()));
  size_t k = 0;
  for (ListEntry* e = ListFirst(items->list); e != nullptr; e = ListNext(e), ++k) {
    const auto* item = static_cast<const sql_select_sublist*>(ListData(e));
    // The kind is checked before the cast, because the fields read afterwards exist only in a
    // column reference.
    ASSERT_EQ(item->expression->kind, TW_KIND_COLUMN_REFERENCE);
    const auto* ref = reinterpret_cast<const sql_column_reference*>(item->expression);
    EXPECT_EQ(ref->column->text, want[k]) << k;
    // Repeats the rule used when building the text: positions 0, 3, 6 and so on were quoted, and
    // quoting must survive as a flag beside the text, whose quotes are gone.
    EXPECT_EQ(ref->column->quoted, k % 3 == 0 ? 1 : 0) << k;
  }
  const std::string tail = "] [ref(T -)] AND(=(A 'x'y') =(B 1))) - -) -)";
  // Guards the subtraction in the next line: the sizes are unsigned, so a tree shorter than the
  // tail would wrap to a huge offset and make substr throw.
  ASSERT_GT(tree().size(), tail.size());
  EXPECT_EQ(tree().substr(tree().size() - tail.size()), tail);
}

// A plain TEST, since the lookup takes only characters and a length and needs no parse handle.
TEST(ReservedWords, EveryWordIsFoundInAnyCaseAndNoOther) {
  const char* words[] = {
      "ADD", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "AUTHORIZATION", "AUTO_INCREMENT", "AVG",
      "BETWEEN", "BIGINT", "BINARY", "BIT", "BIT_LENGTH", "BLOB", "BOTH", "BY", "CASCADE", "CASE",
      "CAST", "CHAR", "CHAR_LENGTH", "CHARACTER", "CHARACTER_LENGTH", "CHECK", "COALESCE",
      "COLUMN", "COMMIT", "CONSTRAINT", "COUNT", "CREATE", "CURRENT", "CURRENT_DATE",
      "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "DATE", "DATETIME", "DAY", "DEC",
      "DECIMAL", "DEFAULT", "DELETE", "DESC", "DISTINCT", "DOUBLE", "DROP", "ELSE", "END",
      "ESCAPE", "EXISTS", "FLOAT", "FOR", "FOREIGN", "FROM", "FULL", "GRANT", "GROUP", "HAVING",
      "HOUR", "IMAGE", "IN", "INDEX", "INNER", "INSERT", "INT", "INTEGER", "INTERVAL", "INTO",
      "IS", "JOIN", "KEY", "LEADING", "LEFT", "LIKE", "LONG", "LONGBLOB", "MAX", "MEDIUMBLOB",
      "MEMO", "MIDDLEINT", "MIN", "MINUTE", "MONTH", "NATURAL", "NO", "NOT", "NULL", "NULLIF",
      "NUMERIC", "OCTET_LENGTH", "OF", "ON", "OPTION", "OR", "ORDER", "OUTER", "OVERLAPS",
      "POSITION", "PRECISION", "PRIMARY", "PRIVILEGES", "PUBLIC", "REAL", "REFERENCES",
      "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK", "SECOND", "SELECT", "SET", "SIGNED", "SMALLINT",
      "SOME", "SUBSTRING", "SUM", "TABLE", "TEXT", "THEN", "TIME", "TIMESTAMP", "TINYBLOB",
      "TINYINT", "TO", "TRAILING", "TRIM", "UNION", "UNIQUE", "UNSIGNED", "UPDATE", "USER",
      "USING", "VALUE", "VALUES", "VARBINARY", "VARCHAR", "VARYING", "VIEW", "WHEN", "WHERE",
      "WITH", "WORK", "YEAR"};
  // A word added to or dropped from the list above needs this number changed with it.
  ASSERT_EQ(sizeof(words) / sizeof(words[0]), 145u);
  std::vector<int> tokens;
  for (const char* word : words) {
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int token = sql92_reserved_word(word, std::strlen(word));
    // Zero is the answer for a text that is no reserved word, so no word may have it as its token.
    EXPECT_NE(token, 0) << word;
    EXPECT_EQ(sql92_reserved_word(lower.data(), lower.size()), token) << word;
    tokens.push_back(token);
  }
  // std::unique drops only adjacent duplicates, hence the sort. If it returns the old end, nothing
  // was dropped and no two words share a token.
  std::sort(tokens.begin(), tokens.end());
  EXPECT_EQ(std::unique(tokens.begin(), tokens.end()), tokens.end());
  // Any mix of cases names the same word.
  for (const char* mixed : {"sElEcT", "Current_Timestamp", "cHaR_lEnGtH", "yEaR", "Add", "wORK"}) {
    std::string upper = mixed;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(sql92_reserved_word(mixed, std::strlen(mixed)), sql92_reserved_word(upper.data(), upper.size()))
        << mixed;
    // Needed beside the comparison above, which would also hold if both spellings were unknown and
    // answered 0.
    EXPECT_NE(sql92_reserved_word(mixed, std::strlen(mixed)), 0) << mixed;
  }
  // Neighbours of words in the table, words of a first letter that begins
  // none, and texts that are not words at all.
  for (const char* other : {"SELECTS", "SELEC", "A", "ZZZ", "CHAR_", "_", "COUNTS", "CURRENT_TIMESTAMPS",
                            "CHARACTER_LENGTHS_TOO", "CURRENT_", "CHARACTE", "AD", "ADDS", "YEARS",
                            "WORKS", "QUERY", "XOR", "_SELECT", "1SELECT", "SELECT ", "\xC9TAT"}) {
    EXPECT_EQ(sql92_reserved_word(other, std::strlen(other)), 0) << other;
  }
  // The length decides what is looked up, not the terminating null: zero characters of SELECT are
  // no word, and the first six of SELECTED are SELECT. This lets a word be looked up in the middle
  // of a longer text.
  EXPECT_EQ(sql92_reserved_word("SELECT", 0), 0);
  EXPECT_EQ(sql92_reserved_word("SELECTED", 6), sql92_reserved_word("SELECT", 6));
}

TEST_F(ParserTest, LengthLimitIsExactlyOneMebibyte) {
  const std::string head = "SELECT a FROM t WHERE b = '";
  // The head has 27 characters and the closing quote takes one, so the filling is the limit minus
  // 28 and the whole text is exactly as long as the limit.
  std::string text = head + std::string(TW_SQL92_TEXT_LIMIT - head.size() - 1, 'x') + "'";
  ASSERT_EQ(text.size(), static_cast<size_t>(TW_SQL92_TEXT_LIMIT));
  EXPECT_EQ(parse(text), TW_SQL92_PARSE_OK) << error();

  // The extra character goes inside the string, so the text stays well formed and only its length,
  // now one past the limit, can be the reason for the refusal.
  text.insert(head.size(), "y");
  EXPECT_EQ(parse(text), TW_SQL92_PARSE_SYNTAX);
  EXPECT_EQ(error(), "Parser limit exceeded (length)");
}

// Leading blanks count towards the limit; a text of blanks alone is within it
// however long.
TEST_F(ParserTest, LeadingBlanksCountTowardsTheLengthLimit) {
  const std::string tail = "SELECT a FROM t";
  // The statement has 15 characters, so limit minus 15 blanks bring the text to exactly the limit;
  // the next line adds one blank and must fail.
  EXPECT_EQ(parse(std::string(TW_SQL92_TEXT_LIMIT - tail.size(), ' ') + tail), TW_SQL92_PARSE_OK) << error();
  EXPECT_EQ(parse(std::string(TW_SQL92_TEXT_LIMIT - tail.size() + 1, ' ') + tail), TW_SQL92_PARSE_SYNTAX);
  EXPECT_EQ(error(), "Parser limit exceeded (length)");
  // A single character after the blanks is enough to make the length count, and the length message
  // wins over the syntax error that a lone S would give.
  EXPECT_EQ(parse(std::string(TW_SQL92_TEXT_LIMIT, '\n') + "S"), TW_SQL92_PARSE_SYNTAX);
  EXPECT_EQ(error(), "Parser limit exceeded (length)");
  // Ten characters over the limit, yet the answer is the one an empty text gets, not the length
  // message.
  EXPECT_EQ(parse(std::string(TW_SQL92_TEXT_LIMIT + 10, ' ')), TW_SQL92_PARSE_SYNTAX);
  EXPECT_EQ(error(), "parse error near ''");
}

// Every control character of a text reads as a blank, also inside a string;
// every other character stays.
TEST_F(ParserTest, ControlCharactersReadAsBlanks) {
  // Zero is left out because parse() passes a pointer without a length, so a zero byte would end
  // the text. The int counter lets the loop reach 255 and stop, also where char is signed.
  for (int c = 1; c < 256; ++c) {
    SCOPED_TRACE(c);
    // A quote would close the string after x and leave y' behind it, which is a different text and
    // not a character of the value.
    if (c == '\'') continue;
    const std::string text = std::string("SELECT a FROM t WHERE b = 'x") + static_cast<char>(c) + "y'";
    ASSERT_EQ(parse(text), TW_SQL92_PARSE_OK) << error();
    // The delete character 0x7f counts as a control character too, while 0x80 and above stay. A
    // tab, 9, thus gives 'x y'.
    const bool control = c < 0x20 || c == 0x7f;
    const std::string value = control ? " " : std::string(1, static_cast<char>(c));
    EXPECT_EQ(tree(), "stmt(query(select(0 [A] [ref(T -)] =(B 'x" + value + "y')) - -) -)");
  }
}

TEST_F(ParserTest, ErrorTextIsCutToItsRoom) {
  std::string name(300, 'q');
  // The first name is taken as the alias of t, so the second is the token in error, as y is in the
  // refused text "SELECT a FROM t x y".
  EXPECT_EQ(parse("SELECT a FROM t " + name + " " + name), TW_SQL92_PARSE_SYNTAX);
  // One character of the room is left for the terminating null. The 300 letters and the words
  // before them must therefore exceed TW_SQL92_ERROR_TEXT for this test to reach the cut.
  EXPECT_EQ(error().size(), static_cast<size_t>(TW_SQL92_ERROR_TEXT - 1));
  // rfind with position 0 can match only at the very start, so this reads as "begins with".
  EXPECT_EQ(error().rfind("parse error near 'qqq", 0), 0u);
}

TEST_F(ParserTest, QuotedNamesHaveALengthLimit) {
  std::string name(TW_SQL92_QUOTED_NAME_LIMIT, 'n');
  EXPECT_EQ(parse("SELECT \"" + name + "\" FROM t"), TW_SQL92_PARSE_OK) << error();
  // One letter more than the limit. The code is that of a refusal and not of a syntax error, and
  // the message has its own wording.
  EXPECT_EQ(parse("SELECT \"" + name + "n\" FROM t"), TW_SQL92_PARSE_REFUSED);
  EXPECT_EQ(error().rfind("Quoted name too long near '\"nnn", 0), 0u);
  // The limit holds for a quoted qualifier before a period as well as for a column name.
  EXPECT_EQ(parse("SELECT \"" + name + "n\".c FROM t"), TW_SQL92_PARSE_REFUSED);
}

// Nested parentheses take stack entries; past the limit the parse answers 2.
std::string nested_condition(int depth) {
  // Depth 2 gives SELECT a FROM t WHERE ((a = 1)).
  return "SELECT a FROM t WHERE " + std::string(depth, '(') + "a = 1" + std::string(depth, ')');
}

TEST_F(ParserTest, StacksGrowToTheirLimitAndNoFurther) {
  // Deep enough to grow the stacks several times, well inside the limit.
  EXPECT_EQ(parse(nested_condition(1000)), TW_SQL92_PARSE_OK) << error();
  // As many parentheses as the stack may have entries cannot fit, since the tokens before them
  // take entries too. The message names '(' because the parser stops while still reading the
  // opening ones.
  EXPECT_EQ(parse(nested_condition(TW_SQL92_STACK_LIMIT)), TW_SQL92_PARSE_OVERFLOW);
  EXPECT_EQ(error(), "parser stack overflow near '('");
  EXPECT_EQ(handle_->root, nullptr);
  // A refusal deep inside gives back the stacks that had grown (the leak
  // checker watches).
  std::string deep = std::string(2000, '(') + "a.* = 1" + std::string(2000, ')');
  // The wildcard is refused with 2000 parentheses still open, so the parse ends with its stacks
  // full rather than unwound by the closing ones.
  EXPECT_EQ(parse("SELECT a FROM t WHERE " + deep), TW_SQL92_PARSE_REFUSED);
  EXPECT_EQ(error(), "Wildcard not allowed here near '*'");
}

// NOT over conditions of alternating OR and AND nested depth levels deep.
std::string nested_not(int depth) {
  std::string condition = "a = 0";
  for (int level = 0; level < depth; ++level) {
    // Each level wraps the condition so far. Depth 1 gives NOT (b = 1 OR a = 0), and depth 2 gives
    // NOT (b = 1 AND NOT (b = 1 OR a = 0)).
    condition = "NOT (b = 1 " + std::string(level % 2 ? "AND " : "OR ") + condition + ")";
  }
  return "SELECT a FROM t WHERE " + condition;
}

TEST_F(ParserTest, DeepestTreesAreWalkedWithoutRecursion) {
  // The deepest nesting of NOT, AND and OR that the stacks take, by halving.
  int low = 1;
  int high = TW_SQL92_STACK_LIMIT;
  // Keeps low as a depth that parses and high as one that does not, until they are neighbours. The
  // starting values 1 and the stack limit are taken on trust here and confirmed by the checks
  // after the loop.
  while (high - low > 1) {
    int middle = (low + high) / 2;
    (parse(nested_not(middle)) == TW_SQL92_PARSE_OK ? low : high) = middle;
  }
  EXPECT_GT(low, 1000);
  // The loop counts any failure as too deep; this makes sure that the first failing depth fails by
  // overflow and not for another reason.
  EXPECT_EQ(parse(nested_not(high)), TW_SQL92_PARSE_OVERFLOW);
  // Parses the deepest accepted condition again, since the handle now holds the failed parse of
  // high.
  ASSERT_EQ(parse(nested_not(low)), TW_SQL92_PARSE_OK) << error();

  // A left-associative chain as long as the text limit allows is as deep as it
  // is long; NOT on a comparison with it does not descend into it.
  std::string chain = "SELECT a FROM t WHERE NOT (x = a";
  while (chain.size() < TW_SQL92_TEXT_LIMIT - 8) chain += "+a";
  chain += ")";
  EXPECT_EQ(parse(chain), TW_SQL92_PARSE_OK) << error();
  auto* query = reinterpret_cast<sql_select_statement*>(statement())->query->query;
  // The cast relies on the condition being the comparison itself, with no NOT node above it.
  auto* comparison = reinterpret_cast<sql_expression*>(query->prolog->condition);
  // NOT is carried out by turning = into <>, which touches only the top node and leaves the long
  // sum under it alone.
  EXPECT_EQ(comparison->op, TW_OP_NE);
}

TEST_F(ParserTest, NotKeepsTheConditionsInsideValueExpressions) {
  ASSERT_EQ(parse("SELECT a FROM t WHERE NOT (CASE WHEN a = 1 THEN 1 ELSE 0 END = 1 AND "
                  "b LIKE 'x' AND c IN (1) AND EXISTS (SELECT * FROM u WHERE d = 1))"),
            TW_SQL92_PARSE_OK);
  // NOT turns the ANDs into ORs and negates each condition: the outer = becomes <>, and LIKE, IN
  // and EXISTS carry a 1, where a plain IN shows 0. The comparisons a = 1 inside CASE and d = 1
  // inside the subquery keep their =, because they belong to a value and to another query.
  EXPECT_EQ(tree(),
            "stmt(query(select(0 [A] [ref(T -)] OR(<>(case(- [when(=(A 1) 1)] 0) 1) OR(like(B 1 "
            "'x' -) OR(in(C 1 - [1]) exists(query(select(0 - [ref(U -)] =(D 1)) - -) 1))))) - "
            "-) -)");
}

TEST_F(ParserTest, MarkersAreCountedPerParse) {
  ASSERT_EQ(parse("SELECT ? FROM t WHERE a = ? AND b LIKE ?; {?=call p(?)}"), TW_SQL92_PARSE_OK);
  // The count runs on across the semicolon: the SELECT has three markers, so 4 is reached only
  // with the call included.
  EXPECT_EQ(handle_->parameter_count, 4);
  ASSERT_EQ(parse("SELECT ? FROM t"), TW_SQL92_PARSE_OK);
  // Starts again from zero for the new text; a count carried over would give 5.
  EXPECT_EQ(handle_->parameter_count, 1);
}

}  // namespace
