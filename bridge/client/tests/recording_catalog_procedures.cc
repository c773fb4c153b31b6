// The catalog procedures of the client tests' server: each writes one line
// to "calls.txt" with what arrived for every name (the byte count, the
// bytes with a NUL shown as "\0", and the length beside them when the
// procedure has one), so that a test sees what the client sent. A table
// named "refused" is answered with SQL_ERROR, every other call with
// SQL_SUCCESS.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <sql.h>

#include "bridge/server/handlers/vabs_procs.h"

namespace {

// The stream is a temporary that is closed at the end of the statement, so the line is in the file
// before the procedure answers. Opening in append mode keeps the lines of earlier calls.
void note(const std::string& line) {
  const char* dir = std::getenv("TMPDIR");
  std::ofstream(std::string(dir != nullptr ? dir : "/tmp") + "/calls.txt", std::ios::app) << line << "\n";
}

// A count of 4 with the bytes of "abc" and its NUL gives 4[abc\0]. A null pointer still shows its
// count, with empty brackets, so a count sent without bytes can be seen.
std::string name(int32_t count, const char* bytes) {
  std::string out = std::to_string(count) + "[";
  for (int32_t i = 0; bytes != nullptr && i < count; ++i) out += bytes[i] == '\0' ? std::string("\\0") : std::string(1, bytes[i]);
  return out + "]";
}
// The length follows the bracket directly: the same four bytes sent with SQL_NTS give 4[abc\0]-3.
std::string name(int32_t count, const char* bytes, int16_t length) {
  return name(count, bytes) + std::to_string(length);
}

// The line is written before the decision, so a refused call is recorded too.
int16_t answer(const std::string& line, int32_t table_count, const char* table) {
  note(line);
  // Compares the first seven bytes, so "refused" matches with or without a trailing NUL, and so
  // does a longer name that begins with it. The count is tested first, which keeps the comparison
  // inside shorter names that have no terminator.
  const bool refused = table != nullptr && table_count >= 7 && std::strncmp(table, "refused", 7) == 0;
  return refused ? SQL_ERROR : SQL_SUCCESS;
}

// A procedure of three names with their lengths.
int16_t three_names(const char* label, uint32_t stmt, int32_t n1, const char* c, int16_t l1, int32_t n2,
                    const char* s, int16_t l2, int32_t n3, const char* t, int16_t l3) {
  // The label brings its own trailing space. The third name is the one that can cause a refusal.
  return answer(label + std::to_string(stmt) + " " + name(n1, c, l1) + " " + name(n2, s, l2) + " " + name(n3, t, l3),
                n3, t);
}

}  // namespace

// From here on the functions stand outside the unnamed namespace, since the server's code has to
// link to them by name. This one has no table name and therefore cannot be refused.
int16_t s_sql_get_type_info(uint32_t stmt, int16_t type) {
  note("type info " + std::to_string(stmt) + " " + std::to_string(type));
  return SQL_SUCCESS;
}

// Each name arrives as a count, its bytes and a separate length, which may disagree; both numbers
// are logged. The fourth name is logged but has no part in the answer.
int16_t s_sql_tables(uint32_t stmt, int32_t n1, char* c, int16_t l1, int32_t n2, char* s, int16_t l2, int32_t n3,
                     char* t, int16_t l3, int32_t n4, char* k, int16_t l4) {
  return answer("tables " + std::to_string(stmt) + " " + name(n1, c, l1) + " " + name(n2, s, l2) + " " +
                    name(n3, t, l3) + " " + name(n4, k, l4),
                n3, t);
}

// Logs in the same form as the tables call, so the label at the start of the line is what tells
// the two apart.
int16_t s_sql_columns(uint32_t stmt, int32_t n1, char* c, int16_t l1, int32_t n2, char* s, int16_t l2, int32_t n3,
                      char* t, int16_t l3, int32_t n4, char* k, int16_t l4) {
  return answer("columns " + std::to_string(stmt) + " " + name(n1, c, l1) + " " + name(n2, s, l2) + " " +
                    name(n3, t, l3) + " " + name(n4, k, l4),
                n3, t);
}

// The numbers are logged in argument order: the identifier before the names, scope and nullable
// after them.
int16_t s_sql_special_columns(uint32_t stmt, int16_t identifier, int32_t n1, char* c, int16_t l1, int32_t n2,
                              char* s, int16_t l2, int32_t n3, char* t, int16_t l3, int16_t scope,
                              int16_t nullable) {
  return answer("special columns " + std::to_string(stmt) + " " + std::to_string(identifier) + " " +
                    name(n1, c, l1) + " " + name(n2, s, l2) + " " + name(n3, t, l3) + " " + std::to_string(scope) +
                    " " + std::to_string(nullable),
                n3, t);
}

// The two options are written as plain numbers, exactly as they arrived, with no check of their
// values.
int16_t s_sql_statistics(uint32_t stmt, int32_t n1, char* c, int16_t l1, int32_t n2, char* s, int16_t l2,
                         int32_t n3, char* t, int16_t l3, uint16_t unique, uint16_t reserved) {
  return answer("statistics " + std::to_string(stmt) + " " + name(n1, c, l1) + " " + name(n2, s, l2) + " " +
                    name(n3, t, l3) + " " + std::to_string(unique) + " " + std::to_string(reserved),
                n3, t);
}

int16_t s_sql_primary_keys(uint32_t stmt, int32_t n1, char* c, int16_t l1, int32_t n2, char* s, int16_t l2,
                           int32_t n3, char* t, int16_t l3) {
  return three_names("primary keys ", stmt, n1, c, l1, n2, s, l2, n3, t, l3);
}

// Six names in two groups of three. The refusal looks at the third, pt; a sixth name of "refused"
// is logged and still succeeds.
int16_t s_sql_foreign_keys(uint32_t stmt, int32_t n1, char* pc, int16_t l1, int32_t n2, char* ps, int16_t l2,
                           int32_t n3, char* pt, int16_t l3, int32_t n4, char* fc, int16_t l4, int32_t n5, char* fs,
                           int16_t l5, int32_t n6, char* ft, int16_t l6) {
  return answer("foreign keys " + std::to_string(stmt) + " " + name(n1, pc, l1) + " " + name(n2, ps, l2) + " " +
                    name(n3, pt, l3) + " " + name(n4, fc, l4) + " " + name(n5, fs, l5) + " " + name(n6, ft, l6),
                n3, pt);
}

int16_t s_sql_table_privileges(uint32_t stmt, int32_t n1, char* c, int16_t l1, int32_t n2, char* s, int16_t l2,
                               int32_t n3, char* t, int16_t l3) {
  return three_names("table privileges ", stmt, n1, c, l1, n2, s, l2, n3, t, l3);
}

// The names come without a separate length here, so the shorter form of name is used and nothing
// follows the bracket. The third name, p, takes the table's part in the refusal.
int16_t s_sql_procedures(uint32_t stmt, int32_t n1, char* c, int32_t n2, char* s, int32_t n3, char* p) {
  return answer("procedures " + std::to_string(stmt) + " " + name(n1, c) + " " + name(n2, s) + " " + name(n3, p),
                n3, p);
}

// Four names with counts alone; again the third decides and the fourth is just logged.
int16_t s_sql_procedure_columns(uint32_t stmt, int32_t n1, char* c, int32_t n2, char* s, int32_t n3, char* p,
                                int32_t n4, char* k) {
  return answer("procedure columns " + std::to_string(stmt) + " " + name(n1, c) + " " + name(n2, s) + " " +
                    name(n3, p) + " " + name(n4, k),
                n3, p);
}

// Unlike the table privileges, this call has no lengths beside its names, so its line shows counts
// and bytes alone.
int16_t s_sql_column_privileges(uint32_t stmt, int32_t n1, char* c, int32_t n2, char* s, int32_t n3, char* t,
                                int32_t n4, char* k) {
  return answer("column privileges " + std::to_string(stmt) + " " + name(n1, c) + " " + name(n2, s) + " " +
                    name(n3, t) + " " + name(n4, k),
                n3, t);
}
