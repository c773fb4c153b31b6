// The data-definition runners: CREATE and DROP TABLE, CREATE and DROP INDEX,
// GRANT, REVOKE and ALTER TABLE ... ADD / DROP hand their plans to the
// storage target through the multiplexer; CREATE and DROP TABLE also keep
// the table's key in the engine's schema store.
#include "sqlengine/executor/ddl_runners.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "sqlengine/executor/runners.h"
#include "sqlengine/multiplexer/schema_store.h"
#include "sqlengine/multiplexer/smx.h"
#include "support/tw_diag.h"
#include "support/tw_sql_print.h"
#include "tw/plan_records.h"

namespace {

// Dynamic function codes of the statements' diagnostics.
constexpr int32_t kDiagCreateTable = 77;  // SQL_DIAG_CREATE_TABLE
constexpr int32_t kDiagDropTable = 32;    // SQL_DIAG_DROP_TABLE
constexpr int32_t kDiagCreateIndex = -1;  // SQL_DIAG_CREATE_INDEX
constexpr int32_t kDiagDropIndex = -2;    // SQL_DIAG_DROP_INDEX

void post_memory(engine_statement* s) {
  SetReturnCode(s->errors, SQL_ERROR);
  PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY001", "%s", "Memory allocation error");
}

// The detail is an argument of the format, so a percent sign in it is printed as it stands.
void post_general(engine_statement* s, const char* detail) {
  SetReturnCode(s->errors, SQL_ERROR);
  PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s", detail);
}

// A text for a fixed field of a storage record; false when it does not fit,
// so that a name or file mapping is never handed on cut short.
template <size_t N>
bool copy_text(char (&field)[N], const char* text) {
  // Clears the whole field first, so the bytes after a short text are zero and a null text leaves
  // an empty one, which counts as success.
  std::memset(field, 0, N);
  if (text == nullptr) return true;
  const size_t n = std::strlen(text);
  // A length equal to N is refused too, because the NUL would no longer fit: a field of 8 bytes
  // takes at most 7 characters.
  if (n >= N) return false;
  std::memcpy(field, text, n);
  return true;
}

// Turns a storage result into a runner's answer: 0 and 1 pass through, and everything else, 2 as
// well as 3, becomes -1.
int32_t result_of(int32_t smx_result) {
  if (smx_result == 0) return 0;
  if (smx_result == 1) return 1;
  return -1;
}

// The statement's iterator for one runner, closed with it.
class iterator_scope {
 public:
  // A failed open shows only as a null get(), which each runner tests before its first storage
  // call. A statement without a connection passes a null multiplexer.
  explicit iterator_scope(engine_statement* s)
      : it_(SMXOpenIterator(s, s->dbc != nullptr ? s->dbc->smx : nullptr)) {}
  ~iterator_scope() {
    if (it_ != nullptr) SMXCloseIterator(it_);
  }
  // Not copyable, since two copies would close the same iterator.
  iterator_scope(const iterator_scope&) = delete;
  iterator_scope& operator=(const iterator_scope&) = delete;
  SmxIterator* get() const { return it_; }

 private:
  SmxIterator* it_;
};

// The cast is unchecked: the runner must be the one that matches the kind of plan in s->exec.
// guarded has already turned away a null plan.
template <typename T>
T* plan_of(engine_statement* s) {
  return static_cast<T*>(s->exec);
}

// The column definition as the storage target receives it. The column's
// text goes with CREATE TABLE, the key word with a primary-key column.
enum class def_use { kColumn, kColumnWithText, kPrimaryKey, kUnique };

// Fills one storage record from the plan's column. Every use gets name, type, sizes and
// nullability; all but kUnique add the auto-increment pair, kColumnWithText adds the definition
// text, and kPrimaryKey the key word. On false the diagnostic is already posted, so callers only
// return.
bool fill_definition(engine_statement* s, RDIColumnDef* out, const plan_column_definition* c,
                     def_use use) {
  *out = RDIColumnDef{};
  if (!copy_text(out->column_name, c->name)) {
    post_general(s, "Column name exceeds limits");
    return false;
  }
  out->base_type = c->type;
  out->length = c->length;
  out->precision = c->precision;
  out->scale = c->scale;
  out->non_null = c->not_null;
  if (use == def_use::kUnique) return true;
  out->auto_start = c->auto_start;
  out->auto_inc = c->auto_step;
  if (use == def_use::kColumnWithText && !copy_text(out->definition_text, c->storage_text)) {
    post_general(s, "Column definition text exceeds limits");
    return false;
  }
  if (use == def_use::kPrimaryKey) out->key_word = c->key_number;
  return true;
}

// Keeps the order of the list, so record i describes list entry i. Stops at the first column that
// does not fit, and the caller must then discard the partly filled vector.
bool fill_definitions(engine_statement* s, std::vector<RDIColumnDef>* out, const List* columns,
                      def_use use) {
  out->resize(static_cast<size_t>(ListCount(columns)));
  size_t i = 0;
  for (ListEntry* e = ListFirst(columns); e != nullptr; e = ListNext(e)) {
    if (!fill_definition(s, &(*out)[i++], static_cast<const plan_column_definition*>(ListData(e)),
                         use)) {
      return false;
    }
  }
  return true;
}

// A CHECK condition as the SQL printer writes it: measured, then written
// into a buffer of that length and its NUL.
std::string printed_condition(const Node* condition) {
  // Both passes must print the same pieces. A condition of 12 characters is measured as 12 and
  // gets a text of 13; the second pass uses 12, and the final resize drops the extra NUL.
  size_t length = 0;
  sql92_print_expression(condition, length_func, &length);
  std::string text(length + 1, '\0');
  print_buffer buffer{text.data(), 0, text.size()};
  sql92_print_expression(condition, append_func, &buffer);
  text.resize(buffer.used);
  return text;
}

// The definitions of a CREATE TABLE: one per table constraint, a file name
// and a PRIMARY KEY number. Their column arrays and texts live in the vectors.
struct table_definitions {
  // Handed to the storage target as one array. The records point into the two vectors below, so
  // the whole struct must live until SMXCreateTable returns.
  std::vector<RDITableDef> records;
  std::vector<std::vector<RDIColumnDef>> columns;
  std::vector<std::string> texts;
};

// Adds the constraint records in list order, then the file name, then the key number. On false a
// diagnostic is posted and the caller drops the table's key.
bool build_definitions(engine_statement* s, const plan_create_table* plan, table_key* key,
                       table_definitions* out) {
  // The two extra places are for the file name and the key number, so 3 constraints reserve 5. The
  // reserve is needed for correctness: if `texts` grew, its strings would move, and a short string
  // keeps its characters inside the object, so check_text pointers taken earlier would dangle.
  const size_t room = static_cast<size_t>(ListCount(plan->constraints)) + 2;
  out->records.reserve(room);
  out->columns.reserve(room);
  out->texts.reserve(room);
  for (ListEntry* e = ListFirst(plan->constraints); e != nullptr; e = ListNext(e)) {
    const auto* constraint = static_cast<const sql_table_constraint*>(ListData(e));
    RDITableDef record{};
    if (constraint->type == TW_CONSTRAINT_UNIQUE) {
      record.definition_type = RDI_TABLE_DEF_UNIQUE;
      out->columns.emplace_back();
      const List* columns = constraint->columns != nullptr ? constraint->columns->list : nullptr;
      if (!fill_definitions(s, &out->columns.back(), columns, def_use::kUnique)) return false;
      // Count and pointer are taken only after the fill, because filling resizes the vector and
      // may move its data.
      record.column_count = static_cast<int32_t>(out->columns.back().size());
      record.columns = out->columns.back().data();
      add_constraint(key, &record);
    } else if (constraint->type == TW_CONSTRAINT_CHECK) {
      record.definition_type = RDI_TABLE_DEF_CHECK;
      out->texts.push_back(printed_condition(constraint->check));
      record.check_text = out->texts.back().c_str();
    } else {
      // Other constraint types make no record here; the primary key's columns reach the storage
      // target through an array of their own, built in create_table.
      continue;
    }
    out->records.push_back(record);
  }
  if (plan->storage_text != nullptr) {
    RDITableDef record{};
    record.definition_type = RDI_TABLE_DEF_FILE_NAME;
    if (!copy_text(record.file_name, plan->storage_text)) {
      post_general(s, "Table file name exceeds limits");
      return false;
    }
    out->records.push_back(record);
  }
  // A key number of 0 or less means none was given, and no record is made.
  if (plan->key_number > 0) {
    RDITableDef record{};
    record.definition_type = RDI_TABLE_DEF_KEY_NUMBER;
    record.key_number = plan->key_number;
    out->records.push_back(record);
  }
  return true;
}

int32_t create_table(engine_statement* s) {
  auto* plan = plan_of<plan_create_table>(s);
  SetupErrorHeader(s->errors, kDiagCreateTable);
  // Filled before the table's key is opened, so a column that does not fit can return without any
  // cleanup in the schema store.
  std::vector<RDIColumnDef> columns;
  if (!fill_definitions(s, &columns, plan->columns, def_use::kColumnWithText)) return -1;
  table_key key{};
  // open_table_key answers 1 for success and 0 for failure, unlike the runners, whose 0 is
  // success. After a 0 it has closed its handles itself.
  if (open_table_key(s->dbc, plan->info.link_name, plan->info.catalog, plan->info.schema,
                     plan->info.name, &key) == 0) {
    post_general(s, "Unable to open schema registry");
    return -1;
  }
  // From here a failure removes the table's key again; a refusal by the
  // storage target keeps it (a later CREATE TABLE opens it again).
  int32_t rc = -1;
  // Memory exhaustion is caught here and not left to guarded, which does not know the key and so
  // could not remove it.
  try {
    std::vector<RDIColumnDef> keys;
    table_definitions definitions;
    if (!fill_definitions(s, &keys, plan->primary_key, def_use::kPrimaryKey) ||
        !build_definitions(s, plan, &key, &definitions)) {
      drop_table_key(&key);
      return -1;
    }
    iterator_scope it(s);
    if (it.get() == nullptr) {
      drop_table_key(&key);
      return -1;
    }
    // The storage target gets three counted arrays: all columns, the primary-key columns, and the
    // table definitions. The vectors own them and are still in scope during the call.
    rc = result_of(SMXCreateTable(it.get(), &plan->info, static_cast<int32_t>(columns.size()),
                                  columns.data(), static_cast<int32_t>(keys.size()), keys.data(),
                                  static_cast<int32_t>(definitions.records.size()),
                                  definitions.records.data()));
  } catch (const std::bad_alloc&) {
    post_memory(s);
    drop_table_key(&key);
    return -1;
  }
  close_table_key(&key);
  return rc;
}

// The iterator is opened first, so a failure there leaves the schema store untouched.
// open_table_key creates levels that do not exist, so a table without a stored key gets one here
// and drop_table_key removes it again.
int32_t drop_table(engine_statement* s) {
  auto* plan = plan_of<plan_drop_table>(s);
  SetupErrorHeader(s->errors, kDiagDropTable);
  iterator_scope it(s);
  if (it.get() == nullptr) return -1;
  table_key key{};
  if (open_table_key(s->dbc, plan->info.link_name, plan->info.catalog, plan->info.schema,
                     plan->info.name, &key) == 0) {
    post_general(s, "Unable to open schema registry");
    return -1;
  }
  const int32_t rc = SMXDropTable(it.get(), &plan->info);
  // The key goes whatever the storage target answered.
  drop_table_key(&key);
  return result_of(rc);
}

// Builds one record per index column in the order of the list. An entry without a column keeps an
// empty name and a column id of 0, but still gets its direction and key number.
int32_t create_index(engine_statement* s) {
  auto* plan = plan_of<plan_create_index>(s);
  SetupErrorHeader(s->errors, kDiagCreateIndex);
  std::vector<RDIIndexColumn> columns;
  columns.reserve(static_cast<size_t>(ListCount(plan->index_columns)));
  for (ListEntry* e = ListFirst(plan->index_columns); e != nullptr; e = ListNext(e)) {
    const auto* entry = static_cast<const plan_index_column*>(ListData(e));
    RDIIndexColumn c{};
    if (entry->column != nullptr) {
      // Copies the full width of the field whatever the name's length, so the source array must be
      // at least that large; the last byte is then forced to NUL.
      std::memcpy(c.column_name, entry->column->column, sizeof c.column_name);
      c.column_name[sizeof c.column_name - 1] = '\0';
      c.column_id = entry->column->column_id;
    }
    // Only TW_ORDER_DESC gives 0; any other ordering, an unspecified one included, is sent as
    // ascending, 1.
    c.direction = entry->ordering == TW_ORDER_DESC ? 0 : 1;
    c.key_number = plan->key_number;
    columns.push_back(c);
  }
  iterator_scope it(s);
  if (it.get() == nullptr) return -1;
  return result_of(SMXCreateIndex(it.get(), &plan->info, &plan->index, plan->unique != 0 ? 1 : 0,
                                  static_cast<int32_t>(columns.size()), columns.data()));
}

int32_t drop_index(engine_statement* s) {
  auto* plan = plan_of<plan_drop_index>(s);
  SetupErrorHeader(s->errors, kDiagDropIndex);
  iterator_scope it(s);
  if (it.get() == nullptr) return -1;
  return result_of(SMXDropIndex(it.get(), &plan->index));
}

// GRANT and REVOKE: one call per privilege entry; the entries before a
// failing one stay applied.
int32_t change_privileges(engine_statement* s, bool grant) {
  auto* plan = plan_of<plan_privileges>(s);
  iterator_scope it(s);
  if (it.get() == nullptr) return -1;
  int32_t result = 0;
  bool first = true;
  for (ListEntry* e = ListFirst(plan->privileges); e != nullptr; e = ListNext(e)) {
    const auto* entry = static_cast<const plan_privilege*>(ListData(e));
    // All entries share one iterator, which has to be reset between calls; a newly opened one
    // needs no reset.
    if (!first) SMXResetIterator(it.get());
    first = false;
    RDIPrivilegeDef record{};
    record.priv = entry->action;
    record.user = entry->grantee;
    record.column_name = entry->column_name;
    record.column_id = entry->column_index;
    // Each statement fills only its own option: GRANT sends the grant option and a zero behaviour,
    // REVOKE the behaviour and a zero grant option.
    record.with_grant_option = grant ? entry->grant_option : 0;
    record.cascade_or_retrict = grant ? 0 : entry->behaviour;
    const int32_t rc = grant ? SMXGrant(it.get(), &plan->info, &record)
                             : SMXRevoke(it.get(), &plan->info, &record);
    // Information from one entry is kept to the end: results 0, 1, 0 answer 1. A result other than
    // 0 or 1 ends the loop at once, and later entries are not tried.
    if (rc == 1) result = 1;
    else if (rc != 0) return -1;
  }
  return result;
}

// Runs up to two storage calls, new columns first and then the primary key, so that the key can
// name a column added by the same statement. A plan with neither list filled answers 0.
int32_t alter_add(engine_statement* s) {
  auto* plan = plan_of<plan_alter_add>(s);
  int32_t last = 0;
  bool failed = false;
  if (ListCount(plan->new_columns) > 0) {
    std::vector<RDIColumnDef> columns;
    if (!fill_definitions(s, &columns, plan->new_columns, def_use::kColumn)) return -1;
    // Lives only in this block, so it is closed before the primary-key step opens its own
    // iterator.
    iterator_scope it(s);
    if (it.get() == nullptr) return -1;
    last = SMXAddColumn(it.get(), &plan->info, static_cast<int32_t>(columns.size()),
                        columns.data());
    failed = last == 3;
  }
  if (ListCount(plan->primary_key) > 0) {
    // The key's records carry names only; their other fields stay zero.
    std::vector<RDIColumnDef> names(static_cast<size_t>(ListCount(plan->primary_key)));
    size_t i = 0;
    for (ListEntry* e = ListFirst(plan->primary_key); e != nullptr; e = ListNext(e)) {
      const auto* c = static_cast<const plan_column_definition*>(ListData(e));
      if (!copy_text(names[i++].column_name, c->name)) {
        post_general(s, "Column name exceeds limits");
        return -1;
      }
    }
    iterator_scope it(s);
    if (it.get() == nullptr) return -1;
    last = SMXAddConstraint(it.get(), &plan->info, static_cast<int32_t>(names.size()),
                            names.data(), 0, 0);
    // Keeps a failure of the column step, whose result in `last` has just been overwritten.
    failed = failed || last == 3;
  }
  if (failed) return -1;
  return last == 1 ? 1 : 0;
}

int32_t alter_drop(engine_statement* s) {
  auto* plan = plan_of<plan_alter_drop>(s);
  iterator_scope it(s);
  if (it.get() == nullptr) return -1;
  const int32_t rc = SMXDropColumn(it.get(), &plan->info, plan->column_name, plan->column_number);
  // Here 3 alone is a failure, so a result of 2 answers 0, where result_of would give -1.
  if (rc == 3) return -1;
  return rc == 1 ? 1 : 0;
}

// Every runner answers memory exhaustion with "HY001" and -1; nothing
// leaves it by an exception.
template <typename Run>
int32_t guarded(engine_statement* s, Run run) {
  // Lets the runners use s and s->exec without testing them. No diagnostic is posted, as there may
  // be no statement to post it on.
  if (s == nullptr || s->exec == nullptr) return -1;
  try {
    // If the runner throws, its iterators are closed and its vectors freed by unwinding before a
    // handler posts the diagnostic.
    return run(s);
  } catch (const std::bad_alloc&) {
    post_memory(s);
  } catch (...) {
    post_general(s, "Internal Error");
  }
  return -1;
}

registry* registry_of(engine_connection* c) {
  return c != nullptr && c->env != nullptr ? c->env->registry : nullptr;
}

// An empty link name, catalog or schema is keyed as "$$NONAME$$".
void key_name(char (&field)[RDI_NAME_SIZE], const char* name) {
  // A null name and an empty one therefore lead to the same key. Longer names are cut to
  // RDI_NAME_SIZE - 1 characters, so names that differ only beyond that share a key.
  const char* used = name != nullptr && *name != '\0' ? name : TW_TABLE_KEY_NONAME;
  std::strncpy(field, used, RDI_NAME_SIZE - 1);
  field[RDI_NAME_SIZE - 1] = '\0';
}

}  // namespace

extern "C" {

// Opens the path "tables", link, catalog, schema, table below the connection's schema key and
// keeps all five handles in key->keys, from keys[0] for "tables" to keys[4] for the table. After a
// 1 the caller must end with close_table_key or drop_table_key.
int32_t open_table_key(engine_connection* connection, const char* link, const char* catalog,
                       const char* schema, const char* table, table_key* key) {
  if (key == nullptr) return 0;
  *key = table_key{};
  registry* reg = registry_of(connection);
  if (reg == nullptr || connection->schema_key == nullptr || table == nullptr) return 0;
  key_name(key->link, link);
  key_name(key->catalog, catalog);
  key_name(key->schema, schema);
  // strncpy writes no NUL when the name fills the space; the last byte is 0 because the whole key
  // was cleared above. drop_table_key later deletes by this stored name.
  std::strncpy(key->table, table, RDI_NAME_SIZE - 1);
  const char* names[] = {key->link, key->catalog, key->schema, key->table};
  // "tables" is opened and not created, so it must already exist; only the four levels below it
  // are created on demand.
  bool ok = reg_open_key(reg, connection->schema_key, "tables", &key->keys[0]) == SCHEMA_OK;
  // Each turn opens the next level below the previous handle: i = 0 puts the link under keys[0]
  // into keys[1], and i = 3 puts the table under keys[3] into keys[4]. The first failure ends the
  // loop.
  for (int i = 0; ok && i < 4; ++i) {
    ok = reg_create_key(reg, key->keys[i], names[i], &key->keys[i + 1]) == SCHEMA_OK;
  }
  const int32_t none = 0;
  if (ok) {
    // Written on every open, so a key that already existed has its "constraint" value set back to
    // 0.
    ok = reg_set_value(key->keys[4], "constraint", SCHEMA_TYPE_INTEGER, &none, sizeof none) ==
         SCHEMA_OK;
  }
  if (!ok) {
    // Closes the handles reached so far; levels already created stay in the store.
    close_table_key(key);
    return 0;
  }
  return 1;
}

// Closes from the table up to "tables", children before parents. Handles never opened are null and
// skipped, so a partly opened key can be passed, and clearing each one makes a second call do
// nothing.
void close_table_key(table_key* key) {
  if (key == nullptr) return;
  for (int i = 4; i >= 0; --i) {
    if (key->keys[i] != nullptr) reg_close_key(key->keys[i]);
    key->keys[i] = nullptr;
  }
}

// Removes the table's own level only; the link, catalog and schema levels stay, since other tables
// may lie below them. The key is closed on return, so callers must not close it again.
void drop_table_key(table_key* key) {
  if (key == nullptr) return;
  if (key->keys[4] != nullptr) {
    int32_t type = 0;
    int32_t count = 0;
    int32_t length = sizeof count;
    reg_query_value(key->keys[4], "constraint", &type, &count, &length);
    reg_delete_value(key->keys[4], "constraint");
    // The table's handle is closed before the key is deleted by name through its parent, keys[3].
    // Clearing it keeps close_table_key below from closing it twice.
    reg_close_key(key->keys[4]);
    key->keys[4] = nullptr;
    if (key->keys[3] != nullptr) reg_delete_key(key->keys[3], key->table);
  }
  close_table_key(key);
}

int32_t add_constraint(table_key*, const RDITableDef*) { return 1; }

// Printer callback of the measuring pass: adds up the pieces' lengths without a NUL, so the caller
// must start the count at 0.
void length_func(const char* piece, void* length) {
  if (piece != nullptr && length != nullptr) *static_cast<size_t*>(length) += std::strlen(piece);
}

void append_func(const char* piece, void* buffer) {
  auto* b = static_cast<print_buffer*>(buffer);
  if (piece == nullptr || b == nullptr || b->text == nullptr || b->room == 0) return;
  const size_t n = std::strlen(piece);
  // Cuts a piece that would leave no room for the NUL. With room 10 and used 6, a piece of 3 fits
  // whole because 9 < 10, while a piece of 5 is cut to 10 - 1 - 6 = 3. Later pieces then add
  // nothing, and the text stays terminated.
  const size_t fits = b->used + n < b->room ? n : b->room - 1 - b->used;
  std::memcpy(b->text + b->used, piece, fits);
  b->used += fits;
  b->text[b->used] = '\0';
}

// The entry points have C linkage and go through guarded, so a caller sees only 0, 1 or -1.
int32_t run_create_table(engine_statement* s) { return guarded(s, create_table); }
int32_t run_drop_table(engine_statement* s) { return guarded(s, drop_table); }
int32_t run_create_index(engine_statement* s) { return guarded(s, create_index); }
int32_t run_drop_index(engine_statement* s) { return guarded(s, drop_index); }
int32_t run_grant(engine_statement* s) {
  // guarded passes the statement alone, so the lambda supplies the flag that tells GRANT from
  // REVOKE.
  return guarded(s, [](engine_statement* st) { return change_privileges(st, true); });
}
int32_t run_revoke(engine_statement* s) {
  return guarded(s, [](engine_statement* st) { return change_privileges(st, false); });
}
int32_t run_alter_add(engine_statement* s) { return guarded(s, alter_add); }
int32_t run_alter_drop(engine_statement* s) { return guarded(s, alter_drop); }

}  // extern "C"
