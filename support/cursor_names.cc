// Cursor names of SQL-engine statements.
#include <algorithm>
#include <cstring>

#include "support/tw_cursor_name.h"
#include "support/tw_list.h"

namespace {

// Links cursor names to statements: the text lives in the statement, and the connection lists the
// statements to search. Removing a name blanks the text and leaves a null slot in the list, which
// insert_cursor_name later refills. generate_cursor_name builds a name from the connection's
// counter and hands it to insert_cursor_name. Matching is case-sensitive and passes over null
// slots and blank names.
bool bears(const engine_statement* s, const char* name) {
  return s != nullptr && s->cursor_name[0] != '\0' && std::strcmp(s->cursor_name, name) == 0;
}

ListEntry* find_named(const engine_connection* c, const char* name) {
  for (ListEntry* e = ListFirst(c->cursor_statements); e != nullptr; e = ListNext(e)) {
    if (bears(static_cast<engine_statement*>(ListData(e)), name)) return e;
  }
  return nullptr;
}

}  // namespace

extern "C" {

// The given statement only leads to its connection; the result may be that statement or another
// one.
engine_statement* get_stmt_by_cursor(engine_statement* statement, const char* name) {
  if (statement == nullptr || statement->dbc == nullptr || name == nullptr || *name == '\0') {
    return nullptr;
  }
  ListEntry* e = find_named(statement->dbc, name);
  return e == nullptr ? nullptr : static_cast<engine_statement*>(ListData(e));
}

void insert_cursor_name(engine_statement* statement, const char* name) {
  if (statement == nullptr) return;
  if (name == nullptr) name = "";
  // A longer name is cut so that the terminator still fits.
  const std::size_t length = std::min(std::strlen(name), sizeof statement->cursor_name - 1);
  // memmove allows name to point into this same field, as a pointer from get_cursor_name does.
  std::memmove(statement->cursor_name, name, length);
  statement->cursor_name[length] = '\0';
  engine_connection* c = statement->dbc;
  if (c == nullptr) return;
  ListEntry* vacant = nullptr;
  for (ListEntry* e = ListFirst(c->cursor_statements); e != nullptr; e = ListNext(e)) {
    if (ListData(e) == statement) return;  // listed already: only the name changes
    // The walk goes on after a vacant slot is found, because the statement may be listed further
    // along and would otherwise be entered twice.
    if (ListData(e) == nullptr && vacant == nullptr) vacant = e;
  }
  if (vacant != nullptr) {
    ListRewrite(vacant, statement);
    return;
  }
  // Out of memory the name stays on the statement, unlisted.
  if (List* l = ListAppend(statement, c->cursor_statements, c->pool); l != nullptr) {
    c->cursor_statements = l;
  }
}

// The name alone picks the statement to clear, which need not be the one passed in.
void remove_cursor_name(engine_statement* statement, const char* name) {
  if (statement == nullptr || statement->dbc == nullptr || name == nullptr || *name == '\0') return;
  ListEntry* e = find_named(statement->dbc, name);
  if (e == nullptr) return;
  static_cast<engine_statement*>(ListData(e))->cursor_name[0] = '\0';
  ListRewrite(e, nullptr);
}

void generate_cursor_name(engine_statement* statement) {
  if (statement == nullptr || statement->dbc == nullptr) return;
  engine_connection* c = statement->dbc;
  // "SQL_CUR" and the counter as eight lower-case hexadecimal digits,
  // written here rather than formatted: every SELECT of a statement without
  // a name of its own makes one.
  char name[sizeof statement->cursor_name];
  static_assert(sizeof name >= sizeof "SQL_CUR" + 8);
  std::memcpy(name, "SQL_CUR", 7);
  // Repeats while a listed statement already bears the name, for instance one set by the
  // application.
  do {
    const auto number = static_cast<unsigned int>(c->cursor_counter);
    // Adding in unsigned arithmetic lets the counter pass INT32_MAX without signed overflow.
    c->cursor_counter = static_cast<int32_t>(number + 1u);
    // Takes four bits at a time from the top: number 26 gives six zeros, then 1 and a, so the name
    // is "SQL_CUR0000001a".
    for (int i = 0; i < 8; ++i) name[7 + i] = "0123456789abcdef"[(number >> (28 - 4 * i)) & 0xfu];
    name[15] = '\0';
  } while (find_named(c, name) != nullptr);
  insert_cursor_name(statement, name);
}

char* get_cursor_name(engine_statement* statement) {
  return statement == nullptr ? nullptr : statement->cursor_name;
}

}  // extern "C"
