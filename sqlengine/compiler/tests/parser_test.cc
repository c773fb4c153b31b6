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
#include "sqlengine/compiler/tree_helpers.h"

namespace {

using tw::testing::tree_text;

class ParserTest : public tw::testing::ParseFixture {};

struct TreeCase {
  const char* text;
  const char* tree;
};

// Every statement form, every production of queries, conditions and value
// expressions; the trees are written by tests/tree_text.h (a name and its
// fields in order, "-" for NULL, [..] for a list, names dotted as written).
const TreeCase kTrees[] = {
    {"SELECT * FROM t",
     "stmt(query(select(0 - [ref(T -)] -) - -) -)"},
    {"SELECT t.* FROM t",
     "stmt(query(select(0 [all(T)] [ref(T -)] -) - -) -)"},
    {"SELECT a, b AS x, c y FROM t",
     "stmt(query(select(0 [A as(B X) as(C Y)] [ref(T -)] -) - -) -)"},
    {"SELECT ALL a FROM t",
     "stmt(query(select(1 [A] [ref(T -)] -) - -) -)"},
    {"SELECT DISTINCT a FROM s.t",
     "stmt(query(select(2 [A] [ref(S.T -)] -) - -) -)"},
    {"SELECT a FROM c..t",
     "stmt(query(select(0 [A] [ref(C..T -)] -) - -) -)"},
    {"SELECT a FROM c.s.t",
     "stmt(query(select(0 [A] [ref(C.S.T -)] -) - -) -)"},
    {"SELECT a FROM \"x$c\".s.t",
     "stmt(query(select(0 [A] [ref(x.\"c\".S.T -)] -) - -) -)"},
    {"SELECT a FROM \"x$\".s.t",
     "stmt(query(select(0 [A] [ref(x..S.T -)] -) - -) -)"},
    {"SELECT s.t.c, s..c, l...c, l.c.s.t.c, t.count, \"Q\".\"c\" FROM t",
     "stmt(query(select(0 [S.T.C S..C L...C L.C.S.T.C T.COUNT \"Q\".\"c\"] [ref(T -)] -) - -) -)"},
    {"SELECT a FROM t WHERE a = 1 AND b < 2 OR c > 3",
     "stmt(query(select(0 [A] [ref(T -)] OR(AND(=(A 1) <(B 2)) >(C 3))) - -) -)"},
    {"SELECT a FROM t WHERE NOT (a = 1 AND b < 2)",
     "stmt(query(select(0 [A] [ref(T -)] OR(<>(A 1) >=(B 2))) - -) -)"},
    {"SELECT a FROM t WHERE a NOT BETWEEN 1 AND 5",
     "stmt(query(select(0 [A] [ref(T -)] OR(<(A 1) >(A 5))) - -) -)"},
    {"SELECT a FROM t WHERE a BETWEEN 1 AND 5",
     "stmt(query(select(0 [A] [ref(T -)] AND(>=(A 1) <=(A 5))) - -) -)"},
    {"SELECT a FROM t WHERE NOT (NOT a = 1)",
     "stmt(query(select(0 [A] [ref(T -)] =(A 1)) - -) -)"},
    {"SELECT a FROM t WHERE a IN (1, 2, 3) AND b NOT IN (SELECT b FROM u)",
     "stmt(query(select(0 [A] [ref(T -)] AND(in(A 0 - [1 2 3]) in(B 1 query(select(0 [B] [ref(U -)] -) - -) -))) - -) -)"},
    {"SELECT a FROM t WHERE a LIKE 'x%' AND b NOT LIKE ? ESCAPE '\\' AND c LIKE USER ESCAPE {escape '!'}",
     "stmt(query(select(0 [A] [ref(T -)] AND(like(A 0 'x%' -) AND(like(B 1 ?0 '\\') like(C 0 USER '!')))) - -) -)"},
    {"SELECT a FROM t WHERE a IS NULL OR b IS NOT NULL",
     "stmt(query(select(0 [A] [ref(T -)] OR(isnull(A 0) isnull(B 1))) - -) -)"},
    {"SELECT a FROM t WHERE a >= ALL (SELECT b FROM u) AND a <> ANY (SELECT b FROM u) AND a <= SOME (SELECT b FROM u)",
     "stmt(query(select(0 [A] [ref(T -)] AND(quantified(A 9 1 0 query(select(0 [B] [ref(U -)] -) - -)) AND(quantified(A 12 2 0 query(select(0 [B] [ref(U -)] -) - -)) quantified(A 10 3 0 query(select(0 [B] [ref(U -)] -) - -))))) - -) -)"},
    {"SELECT a FROM t WHERE a = (SELECT MAX(b) FROM u) AND EXISTS (SELECT * FROM v) AND NOT EXISTS (SELECT * FROM w)",
     "stmt(query(select(0 [A] [ref(T -)] AND(=(A query(select(0 [set(2 0 - B)] [ref(U -)] -) - -)) AND(exists(query(select(0 - [ref(V -)] -) - -) 0) exists(query(select(0 - [ref(W -)] -) - -) 1)))) - -) -)"},
    {"SELECT a FROM t WHERE (1, 2) OVERLAPS (3, 4)",
     "stmt(query(select(0 [A] [ref(T -)] AND(AND(>=(1 3) <=(1 3)) AND(>=(2 4) <=(2 4)))) - -) -)"},
    {"SELECT a FROM t GROUP BY a, b HAVING COUNT(*) > 1",
     "stmt(query(select(0 [A] [ref(T -)] -) [A B] >(set(6 0 - -) 1)) -)"},
    {"SELECT a FROM t UNION SELECT a FROM u UNION ALL SELECT a FROM v",
     "stmt(union(query(select(0 [A] [ref(T -)] -) - -) union(query(select(0 [A] [ref(U -)] -) - -) query(select(0 [A] [ref(V -)] -) - -) 1) 0) -)"},
    {"(SELECT a FROM t) UNION (SELECT a FROM u) ORDER BY a DESC, b ASC, 1",
     "stmt(union(query(select(0 [A] [ref(T -)] -) - -) query(select(0 [A] [ref(U -)] -) - -) 0) [sort(A 2) sort(B 1) sort(1 1)])"},
    {"SELECT a FROM t FOR UPDATE OF",
     "for_update(select(0 [A] [ref(T -)] -) -)"},
    {"SELECT a FROM t WHERE b = 1 FOR UPDATE OF a, t.b",
     "for_update(select(0 [A] [ref(T -)] =(B 1)) [A T.B])"},
    {"SELECT a FROM t x, (SELECT b FROM u) y, (SELECT c FROM v) AS z",
     "stmt(query(select(0 [A] [ref(T X) ref(query(select(0 [B] [ref(U -)] -) - -) Y) ref(query(select(0 [C] [ref(V -)] -) - -) Z)] -) - -) -)"},
    {"SELECT a FROM t JOIN u ON t.a = u.a",
     "stmt(query(select(0 [A] [join(ref(T -) 0 4 2 ref(U -) =(T.A U.A) -)] -) - -) -)"},
    {"SELECT a FROM t INNER JOIN u USING (a, b)",
     "stmt(query(select(0 [A] [join(ref(T -) 0 4 2 ref(U -) - [A B])] -) - -) -)"},
    {"SELECT a FROM t LEFT JOIN u ON x = 1 RIGHT OUTER JOIN v ON y = 2",
     "stmt(query(select(0 [A] [join(join(ref(T -) 0 4 3 ref(U -) =(X 1) -) 0 6 3 ref(V -) =(Y 2) -)] -) - -) -)"},
    {"SELECT a FROM t FULL OUTER JOIN u ON x = 1",
     "stmt(query(select(0 [A] [join(ref(T -) 0 8 3 ref(U -) =(X 1) -)] -) - -) -)"},
    {"SELECT a FROM t NATURAL LEFT OUTER JOIN u",
     "stmt(query(select(0 [A] [join(ref(T -) 1 4 3 ref(U -) - -)] -) - -) -)"},
    {"SELECT a FROM t JOIN u JOIN v ON x = 1 ON y = 2",
     "stmt(query(select(0 [A] [join(ref(T -) 0 4 2 join(ref(U -) 0 4 2 ref(V -) =(X 1) -) =(Y 2) -)] -) - -) -)"},
    {"SELECT a FROM {oj t LEFT OUTER JOIN u ON t.a = u.a}",
     "stmt(query(select(0 [A] [join(ref(T -) 0 4 3 ref(U -) =(T.A U.A) -)] -) - -) -)"},
    {"SELECT a FROM (t JOIN u ON x = 1) JOIN v ON y = 2",
     "stmt(query(select(0 [A] [join(join(ref(T -) 0 4 2 ref(U -) =(X 1) -) 0 4 2 ref(V -) =(Y 2) -)] -) - -) -)"},
    {"SELECT a FROM ((t JOIN u ON x = 1))",
     "stmt(query(select(0 [A] [join(ref(T -) 0 4 2 ref(U -) =(X 1) -)] -) - -) -)"},
    {"SELECT 'it''s', 'a''', '', b'01' '10', B'1', X'0ABC', 0x1f, 0X FROM t",
     "stmt(query(select(0 ['it's' 'a'' '' b0 b1 x0ABC x1F x] [ref(T -)] -) - -) -)"},
    {"SELECT 12, 12.5, 12 . 5, 12., .5, 1.5E3, 1.E3, .5e-2, 1e3, 1234567, 1234567.5 FROM t",
     "stmt(query(select(0 [12 d12.5 d12.5 d12 d0.5 d1500 d1000 d0.0050000000000000001 d1000 numeric(7,0) numeric(10,1)] [ref(T -)] -) - -) -)"},
    {"SELECT {d '2020-01-02'}, DATE '2020-01-02', {t '10:11:12'}, TIME '10:11:12', {ts '2020-01-02 10:11:12'}, TIMESTAMP '2020-01-02 10:11:12' FROM t",
     "stmt(query(select(0 [date(2020-1-2) date(2020-1-2) time(10:11:12) time(10:11:12) ts(2020-1-2 10:11:12) ts(2020-1-2 10:11:12)] [ref(T -)] -) - -) -)"},
    {"SELECT CURRENT_DATE, CURRENT DATE, CURRENT_TIME, CURRENT TIME(3), CURRENT_TIMESTAMP(2), CURRENT TIMESTAMP, USER, CURRENT_USER FROM t",
     "stmt(query(select(0 [CURRENT_DATE CURRENT_DATE CURRENT_TIME(0) CURRENT_TIME(3) CURRENT_TIMESTAMP(2) CURRENT_TIMESTAMP(0) USER USER] [ref(T -)] -) - -) -)"},
    {"SELECT INTERVAL '1 2:30' DAY TO MINUTE, INTERVAL -'2' YEAR, INTERVAL +'1-2' YEAR TO MONTH, {interval '25' HOUR} FROM t",
     "stmt(query(select(0 [interval9(1 2:30:0.0) interval1(-2-0) interval7(1-2) interval4(0 25:0:0.0)] [ref(T -)] -) - -) -)"},
    {"SELECT INTERVAL '1:30.5' MINUTE TO SECOND, INTERVAL '30.25' SECOND, INTERVAL '1 2:3:4.5' DAY TO SECOND, INTERVAL '1:2:3' HOUR TO SECOND, INTERVAL '123' DAY(3) FROM t",
     "stmt(query(select(0 [interval13(0 0:1:30.500000000) interval6(0 0:0:30.250000000) interval10(1 2:3:4.500000000) interval12(0 1:2:3.0) interval3(123 0:0:0.0)] [ref(T -)] -) - -) -)"},
    {"SELECT INTERVAL '1:30.1234567' MINUTE TO SECOND(7), INTERVAL '5' SECOND(3, 2), INTERVAL '1 5' DAY TO HOUR, INTERVAL '7' MONTH FROM t",
     "stmt(query(select(0 [interval13(0 0:1:30.123456700) interval6(0 0:0:5.0) interval8(1 5:0:0.0) interval2(0-7)] [ref(T -)] -) - -) -)"},
    {"SELECT a - b - c, a || b * c, -a * b, -(-a), +a, a / b FROM t",
     "stmt(query(select(0 [-(-(A B) C) ||(A *(B C)) *(neg(A) B) neg(neg(A)) A /(A B)] [ref(T -)] -) - -) -)"},
    {"SELECT ?, ? FROM t WHERE a = ?",
     "stmt(query(select(0 [?0 ?1] [ref(T -)] =(A ?2)) - -) -)"},
    {"SELECT BIT_LENGTH(a), CHAR_LENGTH(a), CHARACTER_LENGTH(a), OCTET_LENGTH(a), POSITION('x' IN a), SUBSTRING(a FROM 2), SUBSTRING(a FROM 2 FOR 3) FROM t",
     "stmt(query(select(0 [fn-6(- A - -) fn-1(- A - -) fn-1(- A - -) fn-2(- A - -) fn-3(- 'x' A -) fn-4(- A 2 -) fn-4(- A 2 3)] [ref(T -)] -) - -) -)"},
    {"SELECT TRIM(a), TRIM(' ' FROM a), TRIM(LEADING FROM a), TRIM(TRAILING 'x' FROM a), TRIM(BOTH ? FROM a), TRIM(BOTH a) FROM t",
     "stmt(query(select(0 [fn-5(- trim(0 - A) - -) fn-5(- trim(0 ' ' A) - -) fn-5(- trim(1 - A) - -) fn-5(- trim(2 'x' A) - -) fn-5(- trim(3 ?0 A) - -) fn-5(- trim(3 - A) - -)] [ref(T -)] -) - -) -)"},
    {"SELECT COUNT(*), COUNT(a), COUNT(DISTINCT a), COUNT(ALL a + 1), AVG(DISTINCT t.a), MAX(a), MIN(a), SUM(a) FROM t",
     "stmt(query(select(0 [set(6 0 - -) set(1 0 - A) set(1 1 A -) set(1 0 - +(A 1)) set(5 1 T.A -) set(2 0 - A) set(3 0 - A) set(4 0 - A)] [ref(T -)] -) - -) -)"},
    {"SELECT {fn LEFT(a, 2)}, LEFT(a, 2), RIGHT(a, 1), {fn SUBSTRING(a, 1, 2)}, UCASE(a), {fn CONCAT(a, b)}, CHAR(65), INSERT(a, 1, 2, 'x') FROM t",
     "stmt(query(select(0 [fn31([A 2] - - -) fn31([A 2] - - -) fn51([A 1] - - -) fn60([A 1 2] - - -) fn65([A] - - -) fn10([A B] - - -) fn8([65] - - -) fn29([A 1 2 'x'] - - -)] [ref(T -)] -) - -) -)"},
    {"SELECT EXTRACT(YEAR FROM d), EXTRACT(SECOND FROM d), YEAR(d), MONTH(d), HOUR(d), MINUTE(d), SECOND(d) FROM t",
     "stmt(query(select(0 [fn25([0 D] - - -) fn25([5 D] - - -) fn68([D] - - -) fn39([D] - - -) fn27([D] - - -) fn37([D] - - -) fn54([D] - - -)] [ref(T -)] -) - -) -)"},
    {"SELECT CONVERT(a, SQL_INTEGER), {fn CONVERT(a, SQL_VARCHAR)} FROM t",
     "stmt(query(select(0 [cast(A type(4 0 0 0 -)) cast(A type(12 254 0 0 -))] [ref(T -)] -) - -) -)"},
    {"SELECT CAST(a AS INTEGER), CAST(NULL AS CHAR(10)), CAST(a AS INTERVAL DAY TO SECOND(3)), CAST(a AS DECIMAL(10, 2)) FROM t",
     "stmt(query(select(0 [cast(A type(4 0 0 1 -)) cast(- type(1 10 0 0 -)) cast(A type(110 0 3 0 -)) cast(A type(3 0 0 0 ps(10 2)))] [ref(T -)] -) - -) -)"},
    {"SELECT CASE WHEN a = 1 THEN 'x' WHEN b THEN 'y' ELSE 'z' END, CASE a WHEN 1 THEN 2 END, NULLIF(a, b), COALESCE(a, b, c) FROM t",
     "stmt(query(select(0 [case(- [when(=(A 1) 'x') when(B 'y')] 'z') case(A [when(1 2)] -) nullif(A B) coalesce([A B C])] [ref(T -)] -) - -) -)"},
    {"SELECT a FROM t WHERE CURRENT_DATE = d",
     "stmt(query(select(0 [A] [ref(T -)] =(CURRENT_DATE D)) - -) -)"},
    {"INSERT INTO t DEFAULT VALUES",
     "insert(T source(1 - - -))"},
    {"INSERT INTO t VALUES (1, NULL, DEFAULT, 'x')",
     "insert(T source(0 - - [1 NULLMARK DEFAULTMARK 'x']))"},
    {"INSERT INTO t (a, b) VALUES (?, ?)",
     "insert(T source(0 [A B] - [?0 ?1]))"},
    {"INSERT INTO t SELECT a FROM u",
     "insert(T source(0 - query(select(0 [A] [ref(U -)] -) - -) -))"},
    {"INSERT INTO t (a) SELECT a FROM u WHERE b = 1",
     "insert(T source(0 [A] query(select(0 [A] [ref(U -)] =(B 1)) - -) -))"},
    {"UPDATE t SET a = 1, b = NULL, c = DEFAULT VALUE, d = (SELECT e FROM u) WHERE f = 2",
     "update(T [set_clause(A 0 0 1 -) set_clause(B 1 0 - -) set_clause(C 0 1 - -) set_clause(D 0 0 - query(select(0 [E] [ref(U -)] -) - -))] =(F 2))"},
    {"UPDATE t SET a = a + 1",
     "update(T [set_clause(A 0 0 +(A 1) -)] -)"},
    {"UPDATE t SET a = 1 WHERE CURRENT OF cur",
     "update_current(T [set_clause(A 0 0 1 -)] CUR)"},
    {"DELETE FROM t",
     "delete(T -)"},
    {"DELETE FROM t WHERE a = 1",
     "delete(T =(A 1))"},
    {"DELETE FROM t WHERE CURRENT OF cur",
     "delete_current(T CUR)"},
    {"COMMIT; ROLLBACK WORK",
     "[commit rollback]"},
    {"COMMIT WORK",
     "commit"},
    {"ROLLBACK",
     "rollback"},
    {"ALTER TABLE t ADD c INTEGER",
     "alter_add(T [column(C type(4 0 0 1 -) -)])"},
    {"ALTER TABLE t ADD COLUMN c INTEGER",
     "alter_add(T [column(C type(4 0 0 1 -) -)])"},
    {"ALTER TABLE t ADD (c INTEGER, d CHAR(2))",
     "alter_add(T [column(C type(4 0 0 1 -) -) column(D type(1 2 0 0 -) -)])"},
    {"ALTER TABLE t ADD CONSTRAINT k UNIQUE (a)",
     "alter_add(T [tc(1 [A] - - - 0 0)])"},
    {"ALTER TABLE t DROP COLUMN c CASCADE",
     "alter_drop(T C 1)"},
    {"ALTER TABLE t DROP c RESTRICT",
     "alter_drop(T C 2)"},
    {"ALTER TABLE t DROP c",
     "alter_drop(T C 0)"},
    {"CREATE INDEX i ON t (a, b DESC, c ASC)",
     "create_index(0 I T [icol(A 1) icol(B 2) icol(C 1)] 0)"},
    {"CREATE UNIQUE INDEX s.i ON s.t (a) ON KEY (2)",
     "create_index(1 S.I S.T [icol(A 1)] 2)"},
    {"DROP INDEX i",
     "drop_index(I)"},
    {"DROP INDEX i ON t",
     "drop_index(I)"},
    {"DROP TABLE t",
     "drop_table(T 0)"},
    {"DROP TABLE t CASCADE",
     "drop_table(T 1)"},
    {"DROP VIEW v RESTRICT",
     "drop_view(V 2)"},
    {"CREATE VIEW v AS SELECT a FROM t",
     "create_view(V - query(select(0 [A] [ref(T -)] -) - -) 0)"},
    {"CREATE VIEW v (x, y) AS SELECT a, b FROM t UNION SELECT c, d FROM u WITH CHECK OPTION",
     "create_view(V [X Y] union(query(select(0 [A B] [ref(T -)] -) - -) query(select(0 [C D] [ref(U -)] -) - -) 0) 1)"},
    {"CREATE TABLE t (a CHAR, b CHAR(10), c CHARACTER(5), d CHARACTER VARYING(20), e CHAR VARYING(21), f VARCHAR(22), g LONG VARCHAR, h TEXT, i MEMO)",
     "create_table(T [column(A type(1 0 0 0 -) -) column(B type(1 10 0 0 -) -) column(C type(1 5 0 0 -) -) column(D type(12 20 0 0 -) -) column(E type(12 21 0 0 -) -) column(F type(12 22 0 0 -) -) column(G type(-1 0 0 0 -) -) column(H type(-1 0 0 0 -) -) column(I type(-1 0 0 0 -) -)] - - -)"},
    {"CREATE TABLE t (a DECIMAL, b DECIMAL(10), c DEC(10, 2), d NUMERIC(5, 1), e SMALLINT, f MIDDLEINT UNSIGNED, g INTEGER SIGNED, h INT UNSIGNED, i TINYINT, j BIGINT)",
     "create_table(T [column(A type(3 0 0 0 -) -) column(B type(3 0 0 0 ps(10 0)) -) column(C type(3 0 0 0 ps(10 2)) -) column(D type(2 0 0 0 ps(5 1)) -) column(E type(5 0 0 1 -) -) column(F type(5 0 0 0 -) -) column(G type(4 0 0 1 -) -) column(H type(4 0 0 0 -) -) column(I type(-6 0 0 1 -) -) column(J type(-5 0 0 1 -) -)] - - -)"},
    {"CREATE TABLE t (a REAL, b FLOAT, c FLOAT(10), d DOUBLE, e DOUBLE PRECISION, f BIT, g BINARY(10), h VARBINARY(20), i LONG VARBINARY, j BLOB, k TINYBLOB, l MEDIUMBLOB, m LONGBLOB, n IMAGE)",
     "create_table(T [column(A type(7 0 0 0 -) -) column(B type(6 0 0 0 -) -) column(C type(6 10 0 0 -) -) column(D type(8 0 0 0 -) -) column(E type(8 0 0 0 -) -) column(F type(-7 0 0 0 -) -) column(G type(-2 10 0 0 -) -) column(H type(-3 20 0 0 -) -) column(I type(-4 0 0 0 -) -) column(J type(-4 0 0 0 -) -) column(K type(-4 0 0 0 -) -) column(L type(-4 0 0 0 -) -) column(M type(-4 0 0 0 -) -) column(N type(-4 0 0 0 -) -)] - - -)"},
    {"CREATE TABLE t (a DATE, b TIME, c TIME(3), d TIMESTAMP, e TIMESTAMP(6), f DATETIME)",
     "create_table(T [column(A type(91 0 0 0 -) -) column(B type(92 0 0 0 -) -) column(C type(92 3 0 0 -) -) column(D type(93 0 0 0 -) -) column(E type(93 6 0 0 -) -) column(F type(93 0 0 0 -) -)] - - -)"},
    {"CREATE TABLE t (a INTERVAL YEAR, b INTERVAL MONTH(3), c INTERVAL DAY, d INTERVAL HOUR, e INTERVAL MINUTE, f INTERVAL SECOND, g INTERVAL SECOND(4, 2))",
     "create_table(T [column(A type(101 0 0 0 -) -) column(B type(102 3 0 0 -) -) column(C type(103 0 0 0 -) -) column(D type(104 0 0 0 -) -) column(E type(105 0 0 0 -) -) column(F type(106 0 0 0 -) -) column(G type(106 0 0 0 ps(4 2)) -)] - - -)"},
    {"CREATE TABLE t (a INTERVAL YEAR(4) TO MONTH, b INTERVAL DAY TO HOUR, c INTERVAL DAY TO MINUTE, d INTERVAL DAY TO SECOND(3), e INTERVAL HOUR TO MINUTE, f INTERVAL HOUR(3) TO SECOND(2), g INTERVAL MINUTE TO SECOND)",
     "create_table(T [column(A type(107 4 0 0 -) -) column(B type(108 0 0 0 -) -) column(C type(109 0 0 0 -) -) column(D type(110 0 3 0 -) -) column(E type(111 0 0 0 -) -) column(F type(112 3 2 0 -) -) column(G type(113 0 0 0 -) -)] - - -)"},
    {"CREATE TABLE t (a INTEGER NOT NULL PRIMARY KEY, b CHAR(2) NULL UNIQUE DEFAULT 'x', c INTEGER AUTO_INCREMENT, d INTEGER AUTO_INCREMENT(5), e INTEGER AUTO_INCREMENT(5, 2))",
     "create_table(T [column(A type(4 0 0 1 -) [cc(5 - - - - - - 0 0 - 0) cc(2 - - - - - - 0 0 - 0)]) column(B type(1 2 0 0 -) [cc(9 - - - - - - 0 0 - 0) cc(1 - - - - - - 0 0 - 0) cc(7 - - - 'x' - - 0 0 - 0)]) column(C type(4 0 0 1 -) [cc(8 - - - - - - 0 1 - 0)]) column(D type(4 0 0 1 -) [cc(8 - - - - - - 5 1 - 0)]) column(E type(4 0 0 1 -) [cc(8 - - - - - - 5 2 - 0)])] - - -)"},
    {"CREATE TABLE t (a INTEGER CHECK (a > 0) REFERENCES u, b INTEGER REFERENCES s.u (x), c INTEGER PRIMARY KEY ON KEY (3), d DATE DEFAULT CURRENT_DATE, e CHAR(8) DEFAULT USER, f INTEGER DEFAULT NULL)",
     "create_table(T [column(A type(4 0 0 1 -) [cc(3 - - >(A 0) - - - 0 0 - 0) cc(6 U - - - - - 0 0 - 0)]) column(B type(4 0 0 1 -) [cc(6 S.U X - - - - 0 0 - 0)]) column(C type(4 0 0 1 -) [cc(2 - - - - - - 0 0 - 3)]) column(D type(91 0 0 0 -) [cc(7 - - - CURRENT_DATE - - 0 0 - 0)]) column(E type(1 8 0 0 -) [cc(7 - - - USER - - 0 0 - 0)]) column(F type(4 0 0 1 -) [cc(7 - - - NULL - - 0 0 - 0)])] - - -)"},
    {"CREATE TABLE t (a INTEGER AS fld, b INTEGER AS 'text', c INTEGER AS fld (1, x = 2, 'y'), d INTERVAL DAY DEFAULT INTERVAL '1' DAY)",
     "create_table(T [column(A type(4 0 0 1 -) [cc(10 - - - - FLD - 0 0 - 0)]) column(B type(4 0 0 1 -) [cc(10 - - - - - - 0 0 'text' 0)]) column(C type(4 0 0 1 -) [cc(10 - - - - FLD [arg(- 1) arg(X 2) arg(- 'y')] 0 0 - 0)]) column(D type(103 0 0 0 -) [cc(7 - - - interval3(1 0:0:0.0) - - 0 0 - 0)])] - - -)"},
    {"CREATE TABLE t (a INTEGER, UNIQUE (a), CONSTRAINT pk PRIMARY KEY (a, b) ON KEY (1), CHECK (a < b), FOREIGN KEY (a) REFERENCES u (x))",
     "create_table(T [column(A type(4 0 0 1 -) -) tc(1 [A] - - - 0 0) tc(2 [A B] - - - 0 1) tc(3 - <(A B) - - 0 0) tc(4 [A] - U [X] 0 0)] - - -)"},
    {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES u (x) ON DELETE CASCADE, FOREIGN KEY (b) REFERENCES u (y) ON DELETE SET NULL, FOREIGN KEY (c) REFERENCES u (z) ON DELETE SET DEFAULT, FOREIGN KEY (d) REFERENCES u (w) ON DELETE NO ACTION)",
     "create_table(T [column(A type(4 0 0 1 -) -) tc(4 [A] - U [X] 1 0) tc(4 [B] - U [Y] 2 0) tc(4 [C] - U [Z] 3 0) tc(4 [D] - U [W] 0 0)] - - -)"},
    {"CREATE TABLE t ON 'file' (c INTEGER)",
     "create_table(T [column(C type(4 0 0 1 -) -)] - - 'file')"},
    {"CREATE TABLE t ON store (c INTEGER)",
     "create_table(T [column(C type(4 0 0 1 -) -)] - STORE -)"},
    {"CREATE TABLE t AS f (c INTEGER)",
     "create_table(T [column(C type(4 0 0 1 -) -)] F - -)"},
    {"GRANT ALL ON t TO PUBLIC",
     "grant(- T - 0)"},
    {"GRANT ALL PRIVILEGES ON TABLE t TO u1, \"u2\" WITH GRANT OPTION",
     "grant(- T [U1 \"u2\"] 1)"},
    {"GRANT SELECT, INSERT, DELETE, UPDATE, UPDATE (a, b), REFERENCES, REFERENCES (c) ON t TO u",
     "grant([priv(3 -) priv(2 -) priv(1 -) priv(4 -) priv(4 [A B]) priv(5 -) priv(5 [C])] T [U] 0)"},
    {"REVOKE SELECT ON t FROM PUBLIC",
     "revoke(T - 0 [priv(3 -)])"},
    {"REVOKE ALL ON TABLE t FROM u CASCADE",
     "revoke(T [U] 1 -)"},
    {"CREATE USER u",
     "create_user(U - -)"},
    {"CREATE USER u AUTHORIZATION pw IN l",
     "create_user(U PW L)"},
    {"CREATE USER \"Mixed\" AUTHORIZATION \"Secret\"",
     "create_user(\"Mixed\" \"Secret\" -)"},
    {"DROP USER u",
     "drop_user(U -)"},
    {"DROP USER u IN l",
     "drop_user(U L)"},
    {"{call p}",
     "call(P - 1 -)"},
    {"{call p()}",
     "call(P [-] 1 -)"},
    {"{call p(, 1)}",
     "call(P [- 1] 1 -)"},
    {"{call s.p(?, 'x', a)}",
     "call(S.P [?0 'x' A] 1 -)"},
    {"{?=call select(?)}",
     "call(SELECT [?0] 0 ?0)"},
    {"{ ? = CALL p(1)}",
     "call(P [1] 0 ?0)"},
    {"  SELECT 1 FROM t ;  ;",
     "stmt(query(select(0 [1] [ref(T -)] -) - -) -)"},
    {"SELECT a FROM t WHERE b = 'a\tb'",
     "stmt(query(select(0 [A] [ref(T -)] =(B 'a b')) - -) -)"},
};

TEST_F(ParserTest, EveryFormGivesItsTree) {
  for (const TreeCase& c : kTrees) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(parse(c.text), TW_SQL92_PARSE_OK) << error();
    EXPECT_EQ(tree(), c.tree);
  }
}

struct FailureCase {
  const char* text;
  int32_t code;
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
    EXPECT_EQ(handle_->root, nullptr);
  }
}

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
  ASSERT_EQ(sizeof(words) / sizeof(words[0]), 145u);
  std::vector<int> tokens;
  for (const char* word : words) {
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int token = sql92_reserved_word(word, std::strlen(word));
    EXPECT_NE(token, 0) << word;
    EXPECT_EQ(sql92_reserved_word(lower.data(), lower.size()), token) << word;
    tokens.push_back(token);
  }
  std::sort(tokens.begin(), tokens.end());
  EXPECT_EQ(std::unique(tokens.begin(), tokens.end()), tokens.end());
  for (const char* other : {"SELECTS", "SELEC", "A", "ZZZ", "CHAR_", "_", "COUNTS"}) {
    EXPECT_EQ(sql92_reserved_word(other, std::strlen(other)), 0) << other;
  }
}

TEST_F(ParserTest, LengthLimitIsExactlyOneMebibyte) {
  const std::string head = "SELECT a FROM t WHERE b = '";
  std::string text = head + std::string(TW_SQL92_TEXT_LIMIT - head.size() - 1, 'x') + "'";
  ASSERT_EQ(text.size(), static_cast<size_t>(TW_SQL92_TEXT_LIMIT));
  EXPECT_EQ(parse(text), TW_SQL92_PARSE_OK) << error();

  text.insert(head.size(), "y");
  EXPECT_EQ(parse(text), TW_SQL92_PARSE_SYNTAX);
  EXPECT_EQ(error(), "Parser limit exceeded (length)");
}

TEST_F(ParserTest, ErrorTextIsCutToItsRoom) {
  std::string name(300, 'q');
  EXPECT_EQ(parse("SELECT a FROM t " + name + " " + name), TW_SQL92_PARSE_SYNTAX);
  EXPECT_EQ(error().size(), static_cast<size_t>(TW_SQL92_ERROR_TEXT - 1));
  EXPECT_EQ(error().rfind("parse error near 'qqq", 0), 0u);
}

TEST_F(ParserTest, QuotedNamesHaveALengthLimit) {
  std::string name(TW_SQL92_QUOTED_NAME_LIMIT, 'n');
  EXPECT_EQ(parse("SELECT \"" + name + "\" FROM t"), TW_SQL92_PARSE_OK) << error();
  EXPECT_EQ(parse("SELECT \"" + name + "n\" FROM t"), TW_SQL92_PARSE_REFUSED);
  EXPECT_EQ(error().rfind("Quoted name too long near '\"nnn", 0), 0u);
  EXPECT_EQ(parse("SELECT \"" + name + "n\".c FROM t"), TW_SQL92_PARSE_REFUSED);
}

// Nested parentheses take stack entries; past the limit the parse answers 2.
std::string nested_condition(int depth) {
  return "SELECT a FROM t WHERE " + std::string(depth, '(') + "a = 1" + std::string(depth, ')');
}

TEST_F(ParserTest, StacksGrowToTheirLimitAndNoFurther) {
  // Deep enough to grow the stacks several times, well inside the limit.
  EXPECT_EQ(parse(nested_condition(1000)), TW_SQL92_PARSE_OK) << error();
  EXPECT_EQ(parse(nested_condition(TW_SQL92_STACK_LIMIT)), TW_SQL92_PARSE_OVERFLOW);
  EXPECT_EQ(error(), "parser stack overflow near '('");
  EXPECT_EQ(handle_->root, nullptr);
}

// NOT over conditions of alternating OR and AND nested depth levels deep.
std::string nested_not(int depth) {
  std::string condition = "a = 0";
  for (int level = 0; level < depth; ++level) {
    condition = "NOT (b = 1 " + std::string(level % 2 ? "AND " : "OR ") + condition + ")";
  }
  return "SELECT a FROM t WHERE " + condition;
}

TEST_F(ParserTest, DeepestTreesAreWalkedWithoutRecursion) {
  // The deepest nesting of NOT, AND and OR that the stacks take, by halving.
  int low = 1;
  int high = TW_SQL92_STACK_LIMIT;
  while (high - low > 1) {
    int middle = (low + high) / 2;
    (parse(nested_not(middle)) == TW_SQL92_PARSE_OK ? low : high) = middle;
  }
  EXPECT_GT(low, 1000);
  EXPECT_EQ(parse(nested_not(high)), TW_SQL92_PARSE_OVERFLOW);
  ASSERT_EQ(parse(nested_not(low)), TW_SQL92_PARSE_OK) << error();

  // A left-associative chain as long as the text limit allows is as deep as it
  // is long; NOT on a comparison with it does not descend into it.
  std::string chain = "SELECT a FROM t WHERE NOT (x = a";
  while (chain.size() < TW_SQL92_TEXT_LIMIT - 8) chain += "+a";
  chain += ")";
  EXPECT_EQ(parse(chain), TW_SQL92_PARSE_OK) << error();
  auto* query = reinterpret_cast<sql_select_statement*>(statement())->query->query;
  auto* comparison = reinterpret_cast<sql_expression*>(query->prolog->condition);
  EXPECT_EQ(comparison->op, TW_OP_NE);
}

TEST_F(ParserTest, NotKeepsTheConditionsInsideValueExpressions) {
  ASSERT_EQ(parse("SELECT a FROM t WHERE NOT (CASE WHEN a = 1 THEN 1 ELSE 0 END = 1 AND "
                  "b LIKE 'x' AND c IN (1) AND EXISTS (SELECT * FROM u WHERE d = 1))"),
            TW_SQL92_PARSE_OK);
  EXPECT_EQ(tree(),
            "stmt(query(select(0 [A] [ref(T -)] OR(<>(case(- [when(=(A 1) 1)] 0) 1) OR(like(B 1 "
            "'x' -) OR(in(C 1 - [1]) exists(query(select(0 - [ref(U -)] =(D 1)) - -) 1))))) - "
            "-) -)");
}

TEST_F(ParserTest, MarkersAreCountedPerParse) {
  ASSERT_EQ(parse("SELECT ? FROM t WHERE a = ? AND b LIKE ?; {?=call p(?)}"), TW_SQL92_PARSE_OK);
  EXPECT_EQ(handle_->parameter_count, 4);
  ASSERT_EQ(parse("SELECT ? FROM t"), TW_SQL92_PARSE_OK);
  EXPECT_EQ(handle_->parameter_count, 1);
}

}  // namespace
