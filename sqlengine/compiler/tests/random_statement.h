// A seeded generator of random statements of the SQL dialect, drawn from the
// grammar's productions, for tests that parse (and print) thousands of them.
// Every statement it makes is one the parser must accept.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace tw::testing {

// Builds random SQL text by running the grammar backwards: the private methods stand for
// productions and return strings assembled from one another. statement() picks the kind of
// statement, and below it queries, conditions, table references and values call each other with a
// depth that mostly shrinks on the way down. All choices draw on the one engine in random_, so
// each call depends on the calls before it. Names, types and column counts are not matched with
// each other: the statements are meant to parse, not to make sense against a catalog.
class RandomStatement {
 public:
  // with_users: CREATE USER and DROP USER are among the statements.
  explicit RandomStatement(uint32_t seed, bool with_users = true)
      : random_(seed), with_users_(with_users) {}

  // One statement; deep makes an expression nested far beyond the usual.
  std::string statement(bool deep = false) {
    // Set anew on each call, so that a request which no expression took up does not leak into the
    // next statement.
    deep_ = deep;
    // Sixteen equal slots, four of them for SELECT, which makes it a quarter of the draws.
    switch (pick(16)) {
      case 0: case 1: case 2: case 3: return select_statement(3);
      // Uses the prolog and not a whole select block, so no GROUP BY or HAVING comes before FOR
      // UPDATE. The column list after OF may be absent.
      case 4: return query_prolog(2) + " FOR UPDATE OF" + (coin() ? "" : " " + column() + ", " + column());
      case 5: return insert();
      case 6: return update();
      // Half of the deletes have a condition, a quarter have no WHERE, and a quarter are
      // positioned on a cursor.
      case 7: return "DELETE FROM " + table() + (coin() ? " WHERE " + condition(3) : coin() ? "" : " WHERE CURRENT OF " + name());
      case 8: return create_table();
      case 9: return alter_table();
      case 10: return other_ddl();
      case 11: return privileges();
      // Without users the slot becomes a COMMIT, which leaves the odds of the other kinds as they
      // are.
      case 12: return with_users_ ? users() : "COMMIT";
      case 13: return pick(2) ? "COMMIT" + std::string(coin() ? " WORK" : "") : "ROLLBACK" + std::string(coin() ? " WORK" : "");
      case 14: return call();
      // Either half may be a sequence again, so longer chains occur. With a chance of one in
      // sixteen for each statement they soon end.
      default: return statement(deep) + "; " + statement(false);
    }
  }

 private:
  // The bounds are inclusive, so pick(3) gives 0, 1 or 2, and n must be at least 1. Used as a
  // condition, pick(3) is true two times in three. C++ leaves the order of draws within one +
  // expression open, so a seed repeats its statements for the same build but not necessarily
  // across compilers.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool coin() { return pick(2) == 0; }
  // The array's size comes from its type, so a word can be added to a table without changing a
  // count.
  template <size_t N>
  const char* one(const char* const (&words)[N]) { return words[pick(N)]; }

  std::string name() {
    // These are used bare in every position that takes a name, so an unquoted entry must not be a
    // reserved word. The quoted ones bring in mixed case and a space.
    static const char* const names[] = {"a", "b", "c", "col1", "x_2", "\"Mixed\"", "\"with space\"", "k"};
    return one(names);
  }
  std::string table() {
    switch (pick(6)) {
      case 0: return "s." + name();
      case 1: return "cat.s." + name();
      // A catalog with the schema left out keeps both dots.
      case 2: return "cat.." + name();
      default: return name();
    }
  }
  std::string column() {
    switch (pick(6)) {
      case 0: return name() + "." + name();
      case 1: return "s." + name() + "." + name();
      // The name of a set function, used here as a column behind a qualifier.
      case 2: return "t.count";
      default: return name();
    }
  }

  std::string literal() {
    // An entry may stand as an operand or after DEFAULT in a column definition, so each must be
    // complete in itself and valid in both places.
    static const char* const literals[] = {
        "1", "42", "1234567", "12.5", "12.", ".5", "1234567.25", "1.5E3", ".5e-2", "1e3",
        "'text'", "'it''s'", "''", "b'1'", "B'0'", "X'0ABC'", "0x1F", "{d '2020-01-02'}",
        "DATE '2021-12-31'", "{t '10:11:12'}", "TIME '23:59:59'", "{ts '2020-01-02 10:11:12'}",
        "TIMESTAMP '1999-01-01 00:00:00'", "CURRENT_DATE", "CURRENT DATE", "CURRENT_TIME",
        "CURRENT TIME(2)", "CURRENT_TIMESTAMP(3)", "USER", "CURRENT_USER",
        "INTERVAL '1 2:30' DAY TO MINUTE", "INTERVAL -'2' YEAR", "INTERVAL '1-2' YEAR TO MONTH",
        "{interval '25' HOUR}", "INTERVAL '1:30.5' MINUTE TO SECOND", "INTERVAL '30.25' SECOND",
        "INTERVAL '1 2:3:4.5' DAY TO SECOND", "INTERVAL '123' DAY(3)"};
    return one(literals);
  }

  std::string data_type() {
    // Shared by CAST and column definitions, so an entry must be accepted in both.
    static const char* const types[] = {
        "CHAR", "CHAR(10)", "CHARACTER(2)", "CHARACTER VARYING(20)", "VARCHAR(5)", "LONG VARCHAR",
        "TEXT", "MEMO", "DECIMAL", "DEC(10, 2)", "NUMERIC(5)", "SMALLINT", "MIDDLEINT UNSIGNED",
        "INTEGER", "INT SIGNED", "TINYINT", "BIGINT UNSIGNED", "REAL", "FLOAT(8)", "DOUBLE",
        "DOUBLE PRECISION", "BIT", "BINARY(4)", "VARBINARY(8)", "LONG VARBINARY", "BLOB",
        "TINYBLOB", "MEDIUMBLOB", "LONGBLOB", "IMAGE", "DATE", "TIME(3)", "TIMESTAMP", "DATETIME",
        "INTERVAL YEAR", "INTERVAL MONTH(3)", "INTERVAL DAY", "INTERVAL HOUR", "INTERVAL MINUTE",
        "INTERVAL SECOND(4, 2)", "INTERVAL YEAR TO MONTH", "INTERVAL DAY TO HOUR",
        "INTERVAL DAY TO MINUTE", "INTERVAL DAY(3) TO SECOND(2)", "INTERVAL HOUR TO MINUTE",
        "INTERVAL HOUR TO SECOND", "INTERVAL MINUTE TO SECOND(3)"};
    return one(types);
  }

  std::string primary(int depth) {
    // The floor of the recursion: at depth 0 or below only a column or a literal comes out, so
    // value() ends here for any depth, negative ones included.
    if (depth <= 0) return pick(3) ? column() : literal();
    // Cases 7 to 13 all give a column, half of the draws, which keeps expressions from growing at
    // every step.
    switch (pick(14)) {
      case 0: return "?";
      case 1: return "(" + value(depth - 1) + ")";
      case 2: return function(depth - 1);
      case 3: return "CAST(" + (coin() ? value(depth - 1) : std::string("NULL")) + " AS " + data_type() + ")";
      case 4: return case_form(depth - 1);
      case 5: return literal();
      case 6: return set_function(depth - 1);
      default: return column();
    }
  }
  std::string factor(int depth) {
    switch (pick(6)) {
      // The sign precedes a primary, which never starts with a sign itself, so "--", the start of
      // an SQL comment, cannot arise.
      case 0: return "-" + primary(depth);
      case 1: return "+" + primary(depth);
      default: return primary(depth);
    }
  }
  std::string value(int depth) {
    // While the flag is set, each value has one chance in forty of becoming the deep one, so a
    // short statement may end without it.
    if (deep_ && pick(40) == 0) {  // a nesting far beyond the others
      // Cleared before the inner value is made, so that the nesting cannot start again inside
      // itself.
      deep_ = false;
      // Between 200 and 799 pairs of parentheses.
      int levels = 200 + pick(600);
      return std::string(levels, '(') + value(1) + std::string(levels, ')');
    }
    std::string text = factor(depth);
    static const char* const operators[] = {" + ", " - ", " || ", " * ", " / "};
    // Up to two operators follow at depth 1 or more, and none at depth 0. The later operands get
    // one level less, so value(1) can give "a + b * 42", whose last two operands are simple.
    for (int n = depth > 0 ? pick(3) : 0; n > 0; --n) text += one(operators) + factor(depth - 1);
    return text;
  }
  // One value comes out even for a count of 0 or less.
  std::string values(int depth, int count) {
    std::string text = value(depth);
    while (--count > 0) text += ", " + value(depth);
    return text;
  }

  std::string function(int depth) {
    // The arguments use the depth as it was given, because primary() has already taken one off.
    switch (pick(16)) {
      case 0: return "BIT_LENGTH(" + value(depth) + ")";
      case 1: return std::string(coin() ? "CHAR_LENGTH(" : "CHARACTER_LENGTH(") + value(depth) + ")";
      case 2: return "OCTET_LENGTH(" + value(depth) + ")";
      case 3: return "POSITION(" + value(depth) + " IN " + value(depth) + ")";
      case 4: return "SUBSTRING(" + value(depth) + " FROM " + value(depth) + (coin() ? " FOR " + value(depth) : "") + ")";
      case 5: {
        static const char* const specs[] = {"", "LEADING ", "TRAILING ", "BOTH "};
        // Drawn once for all three forms. The empty choice with the last form gives "TRIM(FROM
        // x)".
        std::string spec = one(specs);
        switch (pick(3)) {
          case 0: return "TRIM(" + spec + column() + ")";
          case 1: return "TRIM(" + spec + "' ' FROM " + value(depth) + ")";
          default: return "TRIM(" + spec + "FROM " + value(depth) + ")";
        }
      }
      case 6: return "{fn LEFT(" + value(depth) + ", 2)}";
      case 7: return "RIGHT(" + value(depth) + ", 1)";
      case 8: return "{fn SUBSTRING(" + value(depth) + ", 1, 2)}";
      case 9: return "UCASE(" + value(depth) + ")";
      case 10: return "{fn CONCAT(" + value(depth) + ", " + value(depth) + ")}";
      case 11: return "EXTRACT(" + std::string(coin() ? "YEAR" : "SECOND") + " FROM " + value(depth) + ")";
      case 12: return std::string(coin() ? "YEAR(" : "MINUTE(") + value(depth) + ")";
      case 13: return "CONVERT(" + value(depth) + ", SQL_" + (coin() ? "INTEGER" : "VARCHAR") + ")";
      // INSERT as a string function with four arguments, not the statement.
      case 14: return "INSERT(" + values(depth, 4) + ")";
      // The lower-case name exercises the matching of function names without regard to case.
      default: return coin() ? "{fn left(" + value(depth) + ", 1)}" : "{fn LCASE(" + value(depth) + ")}";
    }
  }
  std::string set_function(int depth) {
    static const char* const names[] = {"AVG", "COUNT", "MAX", "MIN", "SUM"};
    switch (pick(4)) {
      case 0: return "COUNT(*)";
      // DISTINCT is followed by a plain column only, while ALL and the bare form take any value.
      case 1: return std::string(one(names)) + "(DISTINCT " + column() + ")";
      case 2: return std::string(one(names)) + "(ALL " + value(depth) + ")";
      default: return std::string(one(names)) + "(" + value(depth) + ")";
    }
  }
  // WHEN takes a condition in the form without an operand and a value in the form with one. Both
  // have one or two branches.
  std::string case_form(int depth) {
    switch (pick(4)) {
      case 0: return "NULLIF(" + value(depth) + ", " + value(depth) + ")";
      case 1: return "COALESCE(" + values(depth, 1 + pick(3)) + ")";
      case 2: {
        std::string text = "CASE";
        for (int n = 1 + pick(2); n > 0; --n) text += " WHEN " + condition(depth) + " THEN " + value(depth);
        return text + (coin() ? " ELSE " + value(depth) : "") + " END";
      }
      default: {
        std::string text = "CASE " + value(depth);
        for (int n = 1 + pick(2); n > 0; --n) text += " WHEN " + value(depth) + " THEN " + value(depth);
        return text + (coin() ? " ELSE " + value(depth) : "") + " END";
      }
    }
  }

  std::string comparison() {
    static const char* const operators[] = {" = ", " < ", " > ", " <= ", " >= ", " <> "};
    return one(operators);
  }
  std::string predicate(int depth) {
    // Drawn on every call, though only BETWEEN, IN, LIKE and IS NULL use it.
    std::string negated = coin() ? " NOT" : "";
    // Depth does not stop the subqueries here, since a select block below zero may still hold
    // conditions. The odds do: at the floor four predicates in twelve open a block, and a block
    // has on average 1/2 + 1/3 conditions, so each predicate leads to about 0.28 more. Raising
    // these odds can make the recursion run away.
    switch (pick(12)) {
      case 0: return value(depth) + negated + " BETWEEN " + value(depth) + " AND " + value(depth);
      case 1: return value(depth) + negated + " IN (" + values(depth, 1 + pick(3)) + ")";
      case 2: return value(depth) + negated + " IN (" + select_block(depth - 1) + ")";
      case 3: {
        std::string text = value(depth) + negated + " LIKE " + (coin() ? "'a%'" : coin() ? "?" : "USER");
        // In the generated SQL the second escape character is a single backslash.
        if (coin()) text += std::string(" ESCAPE ") + (coin() ? "'!'" : "{escape '\\'}");
        return text;
      }
      case 4: return column() + " IS" + negated + " NULL";
      case 5: return value(depth) + comparison() + "(" + select_block(depth - 1) + ")";
      case 6: {
        static const char* const quantifiers[] = {"ALL", "ANY", "SOME"};
        return value(depth) + comparison() + one(quantifiers) + " (" + select_block(depth - 1) + ")";
      }
      case 7: return "EXISTS (" + select_block(depth - 1) + ")";
      case 8: return "(" + values(depth, 2) + ") OVERLAPS (" + values(depth, 2) + ")";
      default: return value(depth) + comparison() + value(depth);
    }
  }
  std::string condition(int depth) {
    std::string text;
    // At depth 0 or below the fixed 3 selects the default, a lone predicate.
    switch (depth > 0 ? pick(5) : 3) {
      case 0: text = "NOT (" + condition(depth - 1) + ")"; break;
      case 1: text = "(" + condition(depth - 1) + ")"; break;
      case 2: text = "NOT " + predicate(depth); break;
      default: text = predicate(depth); break;
    }
    // The chain grows to the right with one level less each time, so it has at most depth + 1
    // members at this level.
    if (depth > 0 && pick(3) == 0) text += std::string(coin() ? " AND " : " OR ") + condition(depth - 1);
    return text;
  }

  std::string select_list(int depth) {
    if (pick(5) == 0) return "*";
    std::string text;
    for (int n = 1 + pick(3); n > 0; --n) {
      // The text is empty only before the first item, so this puts commas between items and none
      // in front.
      if (!text.empty()) text += ", ";
      switch (pick(4)) {
        case 0: text += name() + ".*"; break;
        case 1: text += value(depth) + " AS " + name(); break;
        default: text += value(depth); break;
      }
    }
    return text;
  }
  std::string join_type() {
    static const char* const types[] = {"JOIN", "INNER JOIN", "LEFT JOIN", "LEFT OUTER JOIN",
                                        "RIGHT JOIN", "RIGHT OUTER JOIN", "FULL JOIN", "FULL OUTER JOIN"};
    return one(types);
  }
  std::string table_reference(int depth) {
    // A plain table with an optional alias ends the recursion; callers may pass a negative depth.
    if (depth <= 0) return table() + (coin() ? "" : " " + name());
    switch (pick(8)) {
      // A derived table gets a name every time, unlike a plain table.
      case 0: return "(" + select_block(depth - 1) + ") AS " + name();
      case 1: return table_reference(depth - 1) + " " + join_type() + " " + table_reference(depth - 1) + " ON " + condition(depth - 1);
      case 2: return table_reference(depth - 1) + " " + join_type() + " " + table_reference(0) + " USING (" + name() + ", " + name() + ")";
      // A natural join carries neither ON nor USING, since its columns are implied.
      case 3: return table_reference(0) + " NATURAL " + join_type() + " " + table_reference(0);
      case 4: return "{oj " + table_reference(0) + " LEFT OUTER JOIN " + table_reference(0) + " ON " + condition(depth - 1) + "}";
      case 5: return "(" + table_reference(0) + " " + join_type() + " " + table_reference(0) + " ON " + condition(0) + ")";
      default: return table_reference(0);
    }
  }
  std::string query_prolog(int depth) {
    static const char* const quantifiers[] = {"", "ALL ", "DISTINCT "};
    std::string text = std::string("SELECT ") + one(quantifiers) + select_list(depth) + " FROM " + table_reference(depth);
    if (coin()) text += ", " + table_reference(depth - 1);
    if (coin()) text += " WHERE " + condition(depth);
    return text;
  }
  std::string select_block(int depth) {
    std::string text = query_prolog(depth);
    if (pick(3) == 0) text += " GROUP BY " + values(depth, 1 + pick(2));
    // Drawn apart from GROUP BY, so HAVING may also appear alone.
    if (pick(3) == 0) text += " HAVING " + condition(depth);
    return text;
  }
  std::string query_expression(int depth) {
    // The fixed 5 selects the default, a single block, which ends chains of UNION and parentheses.
    switch (depth > 0 ? pick(6) : 5) {
      case 0: return "(" + query_expression(depth - 1) + ")";
      case 1: return select_block(depth) + " UNION " + (coin() ? "ALL " : "") + query_expression(depth - 1);
      default: return select_block(depth);
    }
  }
  std::string select_statement(int depth) {
    std::string text = query_expression(depth);
    if (coin()) {
      // ORDER BY is added only to a whole statement; subqueries and views are built from the
      // methods above and never have one. The second key is a column position.
      text += " ORDER BY " + value(1) + (coin() ? " DESC" : coin() ? " ASC" : "");
      if (coin()) text += ", 1";
    }
    return text;
  }

  std::string insert_values(int count) {
    std::string text;
    for (int n = 0; n < count; ++n) {
      if (n > 0) text += ", ";
      // The second draw happens only when the first fails, so NULL comes up in 20 percent of
      // cases, DEFAULT in 16 and a value in 64.
      text += pick(5) == 0 ? "NULL" : pick(5) == 0 ? "DEFAULT" : value(2);
    }
    return text;
  }
  std::string insert() {
    std::string text = "INSERT INTO " + table() + " ";
    switch (pick(5)) {
      case 0: return text + "DEFAULT VALUES";
      case 1: return text + select_block(2);
      // The block's column count is not matched to the two names, which is a question for
      // validation and not for parsing.
      case 2: return text + "(" + name() + ", " + name() + ") " + select_block(1);
      case 3: return text + "VALUES (" + insert_values(1 + pick(4)) + ")";
      default: return text + "(" + name() + ") VALUES (" + insert_values(1) + ")";
    }
  }
  std::string update() {
    std::string text = "UPDATE " + table() + " SET ";
    for (int n = 1 + pick(3); n > 0; --n) {
      text += name();
      switch (pick(4)) {
        case 0: text += " = NULL"; break;
        case 1: text += " = DEFAULT VALUE"; break;
        case 2: text += " = (" + select_block(1) + ")"; break;
        default: text += " = " + value(2); break;
      }
      // n counts down, so the comma is left out after the last assignment.
      if (n > 1) text += ", ";
    }
    switch (pick(3)) {
      case 0: return text + " WHERE " + condition(3);
      case 1: return text + " WHERE CURRENT OF " + name();
      default: return text;
    }
  }
  std::string column_constraint() {
    switch (pick(14)) {
      case 0: return "CHECK (" + condition(1) + ")";
      case 1: return "AUTO_INCREMENT";
      case 2: return "AUTO_INCREMENT(5)";
      case 3: return "AUTO_INCREMENT(5, 2)";
      case 4: return "NOT NULL";
      case 5: return "NULL";
      case 6: return coin() ? "PRIMARY KEY" : "PRIMARY KEY ON KEY (2)";
      case 7: return "REFERENCES " + table() + (coin() ? "" : " (" + name() + ")");
      case 8: return "UNIQUE";
      case 9: return "DEFAULT " + literal();
      case 10: return "DEFAULT NULL";
      case 11: return "AS " + name() + " (" + name() + " = " + value(1) + ", " + value(1) + ")";
      case 12: return "AS " + name();
      default: return "AS 'field'";
    }
  }
  std::string column_definition() {
    std::string text = name() + " " + data_type();
    // Up to two constraints, drawn independently, so NOT NULL and NULL may meet on one column.
    for (int n = pick(3); n > 0; --n) text += " " + column_constraint();
    return text;
  }
  std::string table_constraint() {
    std::string text = coin() ? "CONSTRAINT " + name() + " " : "";
    switch (pick(4)) {
      case 0: return text + "UNIQUE (" + name() + ", " + name() + ")";
      case 1: return text + "PRIMARY KEY (" + name() + ")" + (coin() ? " ON KEY (1)" : "");
      case 2: return text + "CHECK (" + condition(2) + ")";
      default: {
        static const char* const rules[] = {"", " ON DELETE CASCADE", " ON DELETE SET NULL",
                                            " ON DELETE SET DEFAULT", " ON DELETE NO ACTION"};
        return text + "FOREIGN KEY (" + name() + ") REFERENCES " + table() + " (" + name() + ")" + one(rules);
      }
    }
  }
  std::string create_table() {
    static const char* const storage[] = {"", " ON 'file'", " ON store", " AS f"};
    // Starts with a column definition, so a table has at least one column. Up to three more
    // entries follow, two in three of them columns.
    std::string text = "CREATE TABLE " + table() + one(storage) + " (" + column_definition();
    for (int n = pick(4); n > 0; --n) text += ", " + (pick(3) ? column_definition() : table_constraint());
    return text + ")";
  }
  std::string alter_table() {
    std::string text = "ALTER TABLE " + table();
    static const char* const behaviours[] = {"", " CASCADE", " RESTRICT"};
    switch (pick(4)) {
      case 0: return text + " ADD " + (coin() ? "COLUMN " : "") + column_definition();
      case 1: return text + " ADD " + table_constraint();
      // Several columns in one ADD need the parentheses.
      case 2: return text + " ADD (" + column_definition() + ", " + column_definition() + ")";
      default: return text + " DROP " + (coin() ? "COLUMN " : "") + name() + one(behaviours);
    }
  }
  std::string other_ddl() {
    static const char* const behaviours[] = {"", " CASCADE", " RESTRICT"};
    switch (pick(6)) {
      case 0: return std::string("CREATE ") + (coin() ? "UNIQUE " : "") + "INDEX " + table() + " ON " + table() + " (" + name() + (coin() ? " DESC" : "") + ", " + name() + " ASC)" + (coin() ? " ON KEY (3)" : "");
      case 1: return "DROP INDEX " + table() + (coin() ? " ON " + table() : "");
      case 2: return "DROP TABLE " + table() + one(behaviours);
      case 3: return "DROP VIEW " + table() + one(behaviours);
      // Takes two of the six slots. The two names are not matched to the number of columns in the
      // query.
      default: return "CREATE VIEW " + table() + (coin() ? " (" + name() + ", " + name() + ")" : "") + " AS " + query_expression(2) + (coin() ? " WITH CHECK OPTION" : "");
    }
  }
  std::string privileges() {
    std::string list;
    if (coin()) {
      list = coin() ? "ALL" : "ALL PRIVILEGES";
    } else {
      static const char* const actions[] = {"SELECT", "INSERT", "DELETE", "UPDATE", "UPDATE (a, b)", "REFERENCES", "REFERENCES (c)"};
      list = one(actions);
      // One action is already there, so the list has one to three, and the same action may repeat.
      for (int n = pick(3); n > 0; --n) list += std::string(", ") + one(actions);
    }
    std::string grantees = coin() ? "PUBLIC" : name() + (coin() ? ", " + name() : "");
    std::string on = " ON " + std::string(coin() ? "TABLE " : "") + table();
    // The grant option belongs to GRANT alone, and CASCADE or RESTRICT to REVOKE alone.
    if (coin()) return "GRANT " + list + on + " TO " + grantees + (coin() ? " WITH GRANT OPTION" : "");
    static const char* const behaviours[] = {"", " CASCADE", " RESTRICT"};
    return "REVOKE " + list + on + " FROM " + grantees + one(behaviours);
  }
  std::string users() {
    if (coin()) return "CREATE USER " + name() + (coin() ? " AUTHORIZATION " + name() : "") + (coin() ? " IN " + name() : "");
    return "DROP USER " + name() + (coin() ? " IN " + name() : "");
  }
  std::string call() {
    // Half of the calls use the keyword select as the procedure's name, which the parser has to
    // accept in this place.
    std::string text = std::string(coin() ? "{call " : "{?=call ") + (coin() ? table() : std::string("select"));
    switch (pick(4)) {
      case 0: return text + "}";
      // The first argument is left out but its comma stays, which differs from the empty list
      // above.
      case 1: return text + "()}";
      case 2: return text + "(, " + value(1) + ")}";
      default: return text + "(" + values(1, 1 + pick(3)) + ")}";
    }
  }

  std::mt19937 random_;
  bool with_users_;
  // Shared by all nested calls of one statement, so that the first value to use it turns it off
  // for the rest.
  bool deep_ = false;
};

}  // namespace tw::testing
