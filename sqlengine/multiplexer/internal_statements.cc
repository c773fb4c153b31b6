// The engine statements on which the views provider prepares and runs a
// view's text: made on the connection like an application's statement but
// kept out of its list, with their own memory and four implicit descriptors.
// Every ODBC-layer and compiler routine they need comes through the
// connection's engine function table.
#include <cstring>
#include <string>
#include <vector>

#include "sqlengine/multiplexer/view_store.h"
#include "support/tw_diag.h"
#include "support/tw_memory.h"
#include "support/tw_node.h"
#include "support/tw_value.h"
#include "tw/engine_functions.h"

namespace tw::smx {
namespace {

// Callers need no checks of their own: without a statement or an error header it returns and posts
// nothing.
void post_hy001(engine_statement* s) {
  if (s == nullptr || s->errors == nullptr) return;
  SetReturnCode(s->errors, SQL_ERROR);
  PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY001", "Memory allocation error");
}

// Drops the statement's results, parse tree, plans and their memory.
void drop_text(engine_statement* s, const engine_function_table* f) {
  // Execution results go first and the preparation's pool last, because the tree and the copied
  // restriction values lie in that pool. Tree and pool pointers are cleared once released, so a
  // repeated call, or one on a statement that never had a text, skips them.
  f->release_exec(s);
  if (f->release_ird != nullptr) f->release_ird(s);
  if (s->parse != nullptr) f->sql92_free_handle(s->parse);
  s->parse = nullptr;
  if (s->prepare_pool != nullptr) tw_mem_release_handle(s->prepare_pool);
  s->prepare_pool = nullptr;
  s->exec_list = nullptr;
  s->exec = nullptr;
  s->run = nullptr;
  s->result_count = 0;
  s->results_pending = 0;
  s->prepared = 0;
}

}  // namespace

// On success *out holds a statement that the caller gives back through view_release_stmt; on
// failure it stays null and the result is -1.
int32_t view_create_stmt(engine_statement* on_behalf, engine_statement** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  engine_connection* c = on_behalf != nullptr ? on_behalf->dbc : nullptr;
  const engine_function_table* f = c != nullptr ? c->functions : nullptr;
  // The test also covers what drop_text and view_release_stmt call without looking. release_ird is
  // left out of it, which is why drop_text tests that one itself.
  if (f == nullptr || f->init_stmt == nullptr || f->term_stmt == nullptr ||
      f->LocalSQLAllocDesc == nullptr || f->setup_descriptor_defaults == nullptr ||
      f->create_pd == nullptr || f->release_pd == nullptr || f->LocalFreeDesc == nullptr ||
      f->release_exec == nullptr || f->sql92_free_handle == nullptr) {
    return -1;
  }
  // The node comes from the connection's pool and not from the statement's own, so it can still be
  // freed after the statement's pool has been released.
  auto* s = static_cast<engine_statement*>(
      newNode(sizeof(engine_statement), ENGINE_TAG_STATEMENT, c->pool));
  if (s == nullptr) {
    post_hy001(on_behalf);
    return -1;
  }
  s->pool = tw_mem_alloc_handle(c->pool);
  s->dbc = c;
  s->env = c->env;
  if (s->pool == nullptr) {
    tw_mem_free(c->pool, s);
    post_hy001(on_behalf);
    return -1;
  }
  // init_stmt reports failure with 0, the reverse of LocalSQLAllocDesc below. No descriptor exists
  // yet, so the undoing is done here by hand.
  if (f->init_stmt(s, c) == 0 || s->errors == nullptr) {
    f->term_stmt(s);
    tw_mem_release_handle(s->pool);
    tw_mem_free(c->pool, s);
    return -1;
  }
  // The two arrays pair by index: index 2 joins s->ird with 10012, the one type that gets no
  // create_pd below. The release_pd loop in view_release_stmt leaves out the same descriptor, and
  // both must change together.
  engine_descriptor** slots[] = {&s->ard_implicit, &s->apd_implicit, &s->ird, &s->ipd};
  const int32_t types[] = {10010, 10011, 10012, 10013};
  bool ok = true;
  for (int i = 0; ok && i < 4; ++i) {
    if (f->LocalSQLAllocDesc(c, s, slots[i], 1) != 0) {
      ok = false;
      break;
    }
    f->setup_descriptor_defaults(*slots[i], types[i]);
    if (types[i] != 10012 && f->create_pd(*slots[i]) != 0) ok = false;
  }
  s->ard = s->ard_implicit;
  s->apd = s->apd_implicit;
  s->ird_current = s->ird;
  s->ipd_current = s->ipd;
  if (!ok) {
    // Once the descriptors are begun, the common release does the undoing; it passes over
    // descriptor pointers that are null.
    view_release_stmt(s);
    post_hy001(on_behalf);
    return -1;
  }
  s->state = ENGINE_S1;
  *out = s;
  return 0;
}

// Replaces whatever text the statement held. The old one is dropped before the new one is parsed,
// so a failure leaves the statement with nothing prepared, never with its former plan. Errors are
// posted on s itself, from where pass_diagnostics can copy them to another statement.
int32_t prepare_stmt(engine_statement* s, const char* text, int32_t qualifier_count,
                     RDIQualifier** qualifiers) {
  if (s == nullptr || s->dbc == nullptr || s->dbc->functions == nullptr || text == nullptr) return -1;
  const engine_function_table* f = s->dbc->functions;
  if (f->sql92_alloc_handle == nullptr || f->sql92_parse == nullptr ||
      f->sql92_validate == nullptr || f->load_first_exec == nullptr) {
    return -1;
  }
  SetupErrorHeader(s->errors, 0);
  try {
    drop_text(s, f);
    tw_mem_handle* pool = tw_mem_alloc_handle(s->pool);
    sql92_handle* parse = pool != nullptr ? f->sql92_alloc_handle(pool) : nullptr;
    if (parse == nullptr) {
      // The statement does not hold this pool yet, so drop_text could not find it and it is
      // released directly.
      if (pool != nullptr) tw_mem_release_handle(pool);
      post_hy001(s);
      return -1;
    }
    // From here on drop_text finds both the pool and the tree, and every explicit failure exit
    // below goes through it.
    s->prepare_pool = pool;
    s->parse = parse;
    // The restrictions' values become nodes of the view's tree, which lives
    // on after the caller has released its own values: the parse takes
    // copies on the preparation's memory.
    // Their columns are the view's: they are named without the view's name,
    // as the view's query knows them.
    std::vector<RDIQualifier> copies;
    std::vector<RDIQualifier*> pointers;
    std::vector<RDIColumnInfo> columns;
    if (qualifier_count > 0 && qualifiers != nullptr) {
      copies.reserve(static_cast<size_t>(qualifier_count));
      // The restrictions point into this vector, so it must not reallocate while it is filled.
      // Each restriction adds at most two columns: three restrictions need room for six.
      columns.reserve(2 * static_cast<size_t>(qualifier_count));
      auto unqualified = [&columns](RDIColumnInfo* info) -> RDIColumnInfo* {
        if (info == nullptr) return nullptr;
        columns.push_back(*info);
        RDIColumnInfo& copy = columns.back();
        copy.catalog[0] = copy.schema[0] = copy.table[0] = '\0';
        return &copy;
      };
      for (int32_t i = 0; i < qualifier_count; ++i) {
        if (qualifiers[i] == nullptr) continue;
        RDIQualifier q = *qualifiers[i];
        q.column_info = unqualified(q.column_info);
        q.column_info2 = unqualified(q.column_info2);
        if (q.value != nullptr) {
          // The copy lies in the preparation's pool and goes away with the tree in drop_text. A
          // restriction without a value keeps its null pointer.
          q.value = duplicate_value(pool, static_cast<const Value*>(q.value));
          if (q.value == nullptr) {
            post_hy001(s);
            drop_text(s, f);
            return -1;
          }
        }
        copies.push_back(q);
      }
      // Addresses are taken only when the list is complete. Null entries were skipped, so the
      // parse gets this list's size and not qualifier_count.
      for (RDIQualifier& q : copies) pointers.push_back(&q);
    }
    // The parse works on a buffer of its own, which leaves the caller's text untouched.
    std::string copy = text;
    const int32_t parsed =
        f->sql92_parse(parse, copy.data(), static_cast<int32_t>(pointers.size()),
                       pointers.empty() ? nullptr : pointers.data());
    if (parsed != 0) {
      SetReturnCode(s->errors, SQL_ERROR);
      // The error text is fetched from the parse handle, so it has to be posted before drop_text
      // frees that handle.
      PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "42000",
                "Syntax error or access violation \"%s\"", f->sql92_geterror(parse));
      drop_text(s, f);
      return -1;
    }
    if (f->sql92_validate(s) != 0) {
      drop_text(s, f);
      return -1;
    }
    // Both 0 and 1 count as loaded; any other result undoes the preparation.
    const int32_t loaded = f->load_first_exec(s);
    if (loaded != 0 && loaded != 1) {
      drop_text(s, f);
      return -1;
    }
    s->prepared = 1;
    return 0;
  } catch (...) {
    // An exception, such as a vector running out of memory, is reported as HY001. The pool and
    // tree stay on the statement until the next prepare_stmt or view_release_stmt drops them, and
    // prepared remains 0.
    post_hy001(s);
    return -1;
  }
}

// The order matters: text, descriptor contents, descriptors, the engine's own ending, the
// statement's pool, and last the node. A null statement is accepted.
void view_release_stmt(engine_statement* s) {
  if (s == nullptr || s->dbc == nullptr) return;
  engine_connection* c = s->dbc;
  const engine_function_table* f = c->functions;
  drop_text(s, f);
  for (engine_descriptor* d : {s->apd_implicit, s->ipd, s->ard_implicit}) {
    if (d != nullptr) f->release_pd(d);
  }
  for (engine_descriptor* d : {s->apd_implicit, s->ipd, s->ard_implicit, s->ird}) {
    if (d != nullptr) f->LocalFreeDesc(d);
  }
  // Cleared before term_stmt runs, so that it meets no pointer to a freed descriptor.
  s->ard = s->ard_implicit = s->apd = s->apd_implicit = nullptr;
  s->ird = s->ird_current = s->ipd = s->ipd_current = nullptr;
  f->term_stmt(s);
  tw_mem_release_handle(s->pool);
  s->tag = 0;
  tw_mem_free(c->pool, s);
}

// Appends the records in their order and leaves the source as it was. A single record is enough to
// set SQL_ERROR on the target, whatever its SQLSTATE.
void pass_diagnostics(const engine_statement* from, engine_statement* to) {
  if (from == nullptr || from->errors == nullptr || to == nullptr || to->errors == nullptr) return;
  for (const ErrorRecord* r = from->errors->first; r != nullptr; r = r->next) {
    // The message carries "[component]" in front; the copy gets it anew.
    const char* text = r->message != nullptr ? r->message : "";
    if (r->component != nullptr && text[0] == '[') {
      // The 2 stands for the brackets: component "ABC" gives 5, so "[ABC]No table" becomes "No
      // table". The length test keeps the pointer inside a message shorter than that.
      const size_t prefix = std::strlen(r->component) + 2;
      if (std::strlen(text) >= prefix) text += prefix;
    }
    // The text goes through "%s" so that a percent sign inside it is not read as a format.
    PostError(to->errors, r->class_origin_flag, r->column_number, r->component, r->native_error,
              r->row_number, r->subclass_origin, r->sqlstate, "%s", text);
  }
  if (from->errors->first != nullptr) SetReturnCode(to->errors, SQL_ERROR);
}

}  // namespace tw::smx
