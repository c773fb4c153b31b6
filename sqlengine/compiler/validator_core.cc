// The validator's entry point and core: the statement list, the dispatch by
// statement kind, the error exits, the name helpers and the table lookup
// that every statement validator shares.
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "sqlengine/compiler/validator.h"
#include "sqlengine/multiplexer/smx.h"
#include "support/tw_cursor_name.h"
#include "support/tw_diag.h"
#include "support/tw_node_kinds.h"
#include "support/tw_string.h"
#include "tw/engine_functions.h"

namespace {

// Turns the parsed statement list of one engine_statement into a list of plans, and holds the
// helpers that the statement validators lean on. sql92_validate allocates the list and hands each
// parse node to validate_stmt_list, which finds its row in kStatementKinds, runs that validator
// and appends the plan found in context->plan. Errors travel as exceptions: an exit such as
// validate_distinct_error posts its diagnostic, then leave marks the statement failed and throws
// tw::validate_jump, which sql92_validate turns into a return code. Plan nodes come from the pool
// that plan_memory picks, so they live as long as that pool.
constexpr const char* kOdbc3 = "ODBC3.0";
constexpr const char* kIso = "ISO 9075";
constexpr int32_t kIsoOrigin = 0;  // a class-origin flag that reads "ISO 9075"
// Longest name part that a statement may give where the limits are checked.
constexpr size_t kNamePartMax = 127;
// The ODBC function identifier of SQLPrepare, with which validation moves the
// connection's state machine.
constexpr int32_t kSqlPrepare = 19;

// Null when there is no context, no statement or no error header, so the exits can still unwind
// without a place to post.
ErrorHeader* errors_of(validate_context* context) {
  return context != nullptr && context->statement != nullptr ? context->statement->errors
                                                             : nullptr;
}

// The error exits below end here. The return code goes to the error header where there is one, and
// -1 goes into result_code, which sql92_validate hands back after catching the jump. Since this
// throws, code after a call to an exit may rely on the tested condition not holding, as
// validate_stmt_list does when it uses kind after the null check.
[[noreturn]] void leave(validate_context* context) {
  if (ErrorHeader* errors = errors_of(context)) SetReturnCode(errors, SQL_ERROR);
  if (context != nullptr) context->result_code = -1;
  throw tw::validate_jump{-1};
}

// A statement without a connection has no function table, so callers must test for null, as
// validate_stmt_list does before the state transition.
const engine_function_table* functions_of(const validate_context* context) {
  const engine_statement* s = context->statement;
  if (s == nullptr || s->dbc == nullptr) return nullptr;
  return s->dbc->functions;
}

// A missing identifier and one without text both come back as null, but an empty string stays a
// non-null part. create_name therefore still writes the separator for an empty schema, while
// present counts such a part as absent.
const char* part_text(const sql_identifier* id) {
  return id != nullptr && id->text != nullptr ? id->text : nullptr;
}

// The dispatch table: statement kind, dynamic function code, validator,
// whether it produces a result, whether it starts a transaction.
using statement_validator = void (*)(Node*, validate_context*);

// Kinds must be unique in the table, because find_kind returns the first match and a later
// duplicate would never be reached.
struct statement_kind {
  int32_t kind;
  // Handed to SetupErrorHeader before the validator runs; the commit, rollback and user rows carry
  // 0, the same value that an unknown kind gets.
  int32_t function_code;
  statement_validator validate;
  // Set for the two select kinds; each such statement adds one to result_count once its validator
  // has returned.
  bool result;
  bool transaction;
};

// A parsed statement of a kind not listed here is refused as not supported.
constexpr statement_kind kStatementKinds[] = {
    {TW_KIND_ALTER_ADD, 4, validate_alter_add, false, false},
    {TW_KIND_ALTER_DROP, 4, validate_alter_drop, false, false},
    {TW_KIND_CREATE_INDEX, TW_DIAG_CREATE_INDEX, validate_create_index, false, false},
    {TW_KIND_CREATE_TABLE, 77, validate_create_table, false, false},
    {TW_KIND_CREATE_VIEW, 84, validate_create_view, false, false},
    {TW_KIND_DELETE_POSITIONED, 38, validate_delete_pos, false, true},
    {TW_KIND_DELETE_SEARCHED, 19, validate_delete, false, true},
    {TW_KIND_DROP_INDEX, TW_DIAG_DROP_INDEX, validate_drop_index, false, false},
    {TW_KIND_DROP_TABLE, 32, validate_drop_table, false, false},
    {TW_KIND_DROP_VIEW, 36, validate_drop_view, false, false},
    {TW_KIND_GRANT, 48, validate_grant, false, false},
    {TW_KIND_INSERT, 50, validate_insert, false, true},
    {TW_KIND_REVOKE, 59, validate_revoke, false, false},
    {TW_KIND_SELECT_STATEMENT, 85, validate_select_stmt, true, false},
    {TW_KIND_SELECT_FOR_UPDATE, 85, validate_select_upd_stmt, true, true},
    {TW_KIND_UPDATE_POSITIONED, 81, validate_update_pos, false, true},
    {TW_KIND_UPDATE_SEARCHED, 82, validate_update, false, true},
    {TW_KIND_PROCEDURE_CALL, 7, validate_procedure, false, false},
    {TW_KIND_COMMIT, 0, validate_commit, false, false},
    {TW_KIND_ROLLBACK, 0, validate_rollback, false, false},
    {TW_KIND_CREATE_USER, 0, validate_create_user, false, false},
    {TW_KIND_DROP_USER, 0, validate_drop_user, false, false},
};

const statement_kind* find_kind(int32_t kind) {
  for (const statement_kind& k : kStatementKinds) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

void validate_stmt_list(Node* parsed, validate_context* context) {
  engine_statement* statement = context->statement;
  const statement_kind* kind = parsed != nullptr ? find_kind(parsed->kind) : nullptr;
  // The header is set up before the kind is checked, so the refusal of an unknown statement is
  // posted after it, with function code 0.
  SetupErrorHeader(statement->errors, kind != nullptr ? kind->function_code : 0);
  if (kind == nullptr || kind->validate == nullptr) {
    validate_general_error(context, "UNKNOWN STMT statement not supported");
  }
  // Cleared for each statement, since the whole list shares one context: a validator that sets no
  // plan then appends null and not the previous statement's plan.
  context->plan = nullptr;
  kind->validate(parsed, context);
  if (kind->result) statement->result_count += 1;
  statement_list* list = statement->exec_list;
  list->count += 1;
  List* plans = ListAppend(context->plan, list->plans, plan_memory(statement));
  if (plans == nullptr) validate_no_memory(context);
  list->plans = plans;
  // Reached only after the validator has returned and the plan is stored, so a refused statement
  // does not move the connection's state.
  if (kind->transaction) {
    const engine_function_table* functions = functions_of(context);
    if (functions != nullptr && functions->dbc_state_transition != nullptr) {
      functions->dbc_state_transition(1, statement->dbc, kSqlPrepare, 0);
    }
  }
}

// Whether another statement of the connection bears the statement's cursor
// name, compared regardless of case.
bool cursor_name_taken(const engine_statement* statement) {
  const engine_connection* dbc = statement->dbc;
  // An unnamed statement clashes with nothing, and without a connection there are no others to
  // compare; both answers let the naming loop in sql92_validate end.
  if (dbc == nullptr || statement->cursor_name[0] == '\0') return false;
  for (ListEntry* e = ListFirst(dbc->cursor_statements); e != nullptr; e = ListNext(e)) {
    const auto* other = static_cast<const engine_statement*>(ListData(e));
    // The statement may itself be in the connection's list. Without the identity test its own name
    // would count as taken, and sql92_validate would go on generating names.
    if (other != nullptr && other != statement && other->cursor_name[0] != '\0' &&
        string_compare(other->cursor_name, statement->cursor_name) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Error exits.

void validate_distinct_error(validate_context* context, const char* sqlstate,
                             const char* message) {
  if (ErrorHeader* errors = errors_of(context)) {
    // The message is an argument of "%s" and not the format itself, so a percent sign in it is
    // printed as it stands.
    PostError(errors, TW_DIAG_ORIGIN_ODBC3, 0, nullptr, 0, 0, kOdbc3, sqlstate, "%s", message);
  }
  leave(context);
}

void validate_general_error(validate_context* context, const char* text) {
  if (ErrorHeader* errors = errors_of(context)) {
    PostError(errors, TW_DIAG_ORIGIN_ODBC3, 0, nullptr, 0, 0, kOdbc3, "S1000", "General error %s",
              text);
  }
  leave(context);
}

// Formats into a fixed buffer and passes it on to validate_general_error. vsnprintf cuts the text
// after TW_DIAG_MESSAGE_MAX characters and still terminates it.
void validate_general_errorf(validate_context* context, const char* format, ...) {
  char text[TW_DIAG_MESSAGE_MAX + 1];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  // Must come before the call below, which throws and would skip it.
  va_end(arguments);
  validate_general_error(context, text);
}

void validate_not_found(validate_context* context, const char* name) {
  if (ErrorHeader* errors = errors_of(context)) {
    PostError(errors, TW_DIAG_ORIGIN_ODBC3, 0, nullptr, 0, 0, kIso, "42S02",
              "Base table or view %s not found", name);
  }
  leave(context);
}

// The counterpart of validate_distinct_error for states whose class origin is ISO 9075; only the
// origin flag and the prefix differ.
void validate_iso_error(validate_context* context, const char* sqlstate, const char* message) {
  if (ErrorHeader* errors = errors_of(context)) {
    PostError(errors, kIsoOrigin, 0, nullptr, 0, 0, kIso, sqlstate, "%s", message);
  }
  leave(context);
}

void validate_no_memory(validate_context* context) {
  if (ErrorHeader* errors = errors_of(context)) {
    PostError(errors, kIsoOrigin, 0, nullptr, 0, 0, kIso, "HY001", "Memory allocation error");
  }
  leave(context);
}

// Posts nothing itself, so it suits a failure whose diagnostic is already in the header.
void validate_fail(validate_context* context) { leave(context); }

// Plan memory.

tw_mem_handle* plan_memory(const engine_statement* statement) {
  // The prepare pool wins when the statement has one. Everything that belongs to a plan should
  // come through this choice, or its parts could end up in pools with different lifetimes.
  return statement->prepare_pool != nullptr ? statement->prepare_pool : statement->pool;
}

// Plans and tree nodes take their sizes from different functions, so a kind must go to the
// matching one of new_plan and new_tree_node. Neither returns null: a failed allocation leaves
// through validate_no_memory.
void* new_plan(validate_context* context, int32_t kind) {
  void* node = newNode(tw_plan_size(kind), kind, plan_memory(context->statement));
  if (node == nullptr) validate_no_memory(context);
  return node;
}

void* new_tree_node(validate_context* context, int32_t kind) {
  void* node = newNode(tw_node_size(kind), kind, plan_memory(context->statement));
  if (node == nullptr) validate_no_memory(context);
  return node;
}

void* plan_alloc(validate_context* context, size_t bytes) {
  // A request for zero bytes becomes one byte, so a null result can only mean a failed allocation;
  // the memset below uses the same size.
  void* block = tw_mem_alloc(plan_memory(context->statement), bytes == 0 ? 1 : bytes);
  if (block == nullptr) validate_no_memory(context);
  std::memset(block, 0, bytes == 0 ? 1 : bytes);
  return block;
}

void plan_append(validate_context* context, List** list, void* data) {
  List* result = ListAppend(data, *list, plan_memory(context->statement));
  // The caller's list pointer is replaced only after this test, so a failed append leaves it as it
  // was.
  if (result == nullptr) validate_no_memory(context);
  *list = result;
}

// Name helpers.

const char* extract_link(const sql_table_name* name) { return part_text(name->link); }
const char* extract_catalog(const sql_table_name* name) { return part_text(name->catalog); }
const char* extract_schema(const sql_table_name* name) { return part_text(name->schema); }
const char* extract_name(const sql_table_name* name) { return part_text(name->table); }

const char* create_name(const sql_table_name* name) {
  // One buffer for every call, as callers expect; it grows to the name, so
  // the text is never cut.
  static std::string text;
  const char* link = extract_link(name);
  const char* catalog = extract_catalog(name);
  const char* schema = extract_schema(name);
  const char* table = extract_name(name);
  // The buffer is reused, so the returned pointer holds its text only until the next call; a
  // caller that needs two names at once must copy the first.
  text.clear();
  if (link != nullptr) {
    text += link;
    text += '.';
  }
  // Once a part is written, the separators of the later qualifiers follow even where those are
  // absent, so the position tells which part is which. Schema S with table T gives S.T, catalog C
  // with table T gives C..T, and link L with table T gives L...T.
  if (link != nullptr || catalog != nullptr) {
    if (catalog != nullptr) text += catalog;
    text += '.';
  }
  if (link != nullptr || catalog != nullptr || schema != nullptr) {
    if (schema != nullptr) text += schema;
    text += '.';
  }
  if (table != nullptr) text += table;
  return text.c_str();
}

namespace {

// The parts that enter a name comparison; one that stays null counts as absent. A table name's
// link is not among them, so names that differ only in the link compare as equal.
struct name_parts {
  const sql_identifier* catalog = nullptr;
  const sql_identifier* schema = nullptr;
  const sql_identifier* name = nullptr;
};

name_parts parts_of(const Node* node) {
  name_parts parts;
  // Null nodes and kinds without a case yield three absent parts, so two of them compare as equal
  // in compare_names.
  if (node == nullptr) return parts;
  switch (node->kind) {
    case TW_KIND_TABLE_NAME: {
      const auto* n = reinterpret_cast<const sql_table_name*>(node);
      parts = {n->catalog, n->schema, n->table};
      break;
    }
    // The qualifying table fills the name slot, not the column, so that compare_names can match a
    // column's qualifier against a table name.
    case TW_KIND_COLUMN_REFERENCE: {
      const auto* n = reinterpret_cast<const sql_column_reference*>(node);
      parts = {n->catalog, n->schema, n->table};
      break;
    }
    case TW_KIND_IDENTIFIER:
      parts.name = reinterpret_cast<const sql_identifier*>(node);
      break;
    default:
      break;
  }
  return parts;
}

bool present(const sql_identifier* id) {
  return id != nullptr && id->text != nullptr && id->text[0] != '\0';
}

bool same_part(const sql_identifier* a, const sql_identifier* b) {
  // Absent matches only absent: T and S.T differ here, because the second has a schema and the
  // first has none.
  if (!present(a) && !present(b)) return true;
  if (!present(a) || !present(b)) return false;
  return string_compare(a->text, b->text) == 0;
}

}  // namespace

// Returns 0 for equal and 1 for different names; it gives no order, so it cannot serve for
// sorting.
int32_t compare_names(const Node* a, const Node* b) {
  const name_parts x = parts_of(a);
  const name_parts y = parts_of(b);
  return same_part(x.catalog, y.catalog) && same_part(x.schema, y.schema) &&
                 same_part(x.name, y.name)
             ? 0
             : 1;
}

int32_t column_strcmp(const char* column, const char* identifier, int32_t quoted) {
  // A missing name matches nothing, not even another missing one.
  if (column == nullptr || identifier == nullptr) return 1;
  // A quoted identifier must match byte for byte: against the column Name, a quoted name gives 1
  // while an unquoted name gives 0.
  if (quoted != 0) return std::strcmp(column, identifier) == 0 ? 0 : 1;
  // The comparison of string_compare (toupper of every character, in the
  // application's locale), here in line: a name search runs it for every
  // column of every table in reach, and most candidates differ at once.
#if defined(__GLIBC__)
  const std::int32_t* upper = *__ctype_toupper_loc();
  for (const auto* a = reinterpret_cast<const unsigned char*>(column),
                  * b = reinterpret_cast<const unsigned char*>(identifier);
       ; ++a, ++b) {
    if (upper[*a] != upper[*b]) return 1;
    // Reached with equal characters, so a zero means that both strings end together. A shorter
    // string has already failed the test above, its terminator against a character of the other.
    if (upper[*a] == 0) return 0;
  }
#else
  return string_compare(column, identifier);
#endif
}

bool names_fit(const sql_table_name* name) {
  for (const char* part :
       {extract_link(name), extract_catalog(name), extract_schema(name), extract_name(name)}) {
    // The limit holds for each part by itself and counts bytes: 127 fit, 128 do not. Unlike
    // check_names this posts nothing, which lets lookup_table answer with its own diagnostic.
    if (part != nullptr && std::strlen(part) > kNamePartMax) return false;
  }
  return true;
}

void check_names(const sql_table_name* name, validate_context* context) {
  const struct {
    const char* text;
    const char* message;
  } parts[] = {
      {extract_link(name), "Link name exceeds limit"},
      {extract_catalog(name), "Catalog name exceeds limit"},
      {extract_schema(name), "Schema name exceeds limit"},
      {extract_name(name), "Table name exceeds limit"},
  };
  // Tested from link to table; the first part that is too long ends validation, so one message is
  // posted at most.
  for (const auto& part : parts) {
    if (part.text != nullptr && std::strlen(part.text) > kNamePartMax) {
      validate_distinct_error(context, "HY000", part.message);
    }
  }
}

void lookup_table(validate_context* context, const sql_table_name* name, RDITableInfo* info) {
  // Code 4 leads to the not-found exit and is also the starting value, so a name that is too long,
  // or a connection without an smx, ends in the same 42S02 as an unknown table. Other codes return
  // to the caller.
  int32_t result = 4;
  // A part longer than the name fields can name no table of any target.
  SmxHandle* smx = context_smx(context);
  if (names_fit(name) && smx != nullptr) {
    result = SMXGetTableInfo(context->statement, smx, extract_link(name), extract_catalog(name),
                             extract_schema(name), extract_name(name), info);
  }
  if (result == 4) validate_not_found(context, create_name(name));
}

RDIColumnInfo* lookup_columns(validate_context* context, RDITableInfo* info, int32_t* result) {
  // The descriptions are shared with the connection's cache for as long as
  // the plan's memory lives, not copied: nothing of a plan writes them.
  RDIColumnInfo* columns = nullptr;
  const int32_t code =
      SMXShareColumnInfo(context->statement, context_smx(context), info->catalog, info->schema, info->name,
                         info->column_count > 0 ? info->column_count : 0, info,
                         plan_memory(context->statement), &columns);
  // A null array is reported as exhausted memory whatever the code says; the code itself reaches
  // only callers that pass a result pointer.
  if (columns == nullptr) validate_no_memory(context);
  if (result != nullptr) *result = code;
  return columns;
}

int32_t statement_odbc_version(const engine_statement* statement) {
  // Only an environment set to 2 gives 2; a missing environment or another version number is
  // treated as 3.
  if (statement == nullptr || statement->env == nullptr) return 3;
  return statement->env->odbc_version == 2 ? 2 : 3;
}

const engine_function_table* context_functions(const validate_context* context) {
  return functions_of(context);
}

SmxHandle* context_smx(const validate_context* context) {
  const engine_statement* s = context->statement;
  if (s == nullptr || s->dbc == nullptr) return nullptr;
  return s->dbc->smx;
}

// Refuses each procedure call. The row in kStatementKinds still matters, since it gives the call
// its function code and this message in place of the general refusal.
void validate_procedure(Node*, validate_context* context) {
  validate_distinct_error(context, "HY000", "Stored procedures not supported in the release");
}

// Validates the statements in order and stops at the first failure, leaving later ones unvisited.
// No exception may cross the C boundary, so the handlers below turn each into a non-zero code.
extern "C" int32_t sql92_validate(engine_statement* statement) {
  if (statement == nullptr) return -1;
  validate_context context{};
  context.statement = statement;
  try {
    auto* list = static_cast<statement_list*>(
        newNode(tw_plan_size(TW_PLAN_STATEMENT_LIST), TW_PLAN_STATEMENT_LIST,
                plan_memory(statement)));
    if (list == nullptr) validate_no_memory(&context);
    // Stored before the loop because validate_stmt_list reaches the list through the statement.
    statement->exec_list = list;
    // Every result-producing statement of the text counts, so that
    // SQLMoreResults knows how many result sets are still to come.
    statement->result_count = 0;
    const List* parsed = nullptr;
    if (statement->parse != nullptr && statement->parse->root != nullptr) {
      parsed = statement->parse->root->list;
    }
    for (ListEntry* e = ListFirst(parsed); e != nullptr; e = ListNext(e)) {
      validate_stmt_list(static_cast<Node*>(ListData(e)), &context);
    }
    // Runs only after the whole list has validated. A name that the statement already has is kept,
    // and the flag set below keeps the generated one for a later validation too.
    if (statement->has_cursor_name == 0) {
      // Names differ by more than case on a connection: a generated name
      // that an application's name matches regardless of case is passed by.
      do {
        generate_cursor_name(statement);
      } while (cursor_name_taken(statement));
      statement->has_cursor_name = 1;
    }
    return 0;
  } catch (const tw::validate_jump&) {
    // A jump must not be reported as success, so a result_code still at 0 is answered as -1.
    return context.result_code != 0 ? context.result_code : -1;
  } catch (const std::bad_alloc&) {
    context.result_code = 0;
    try {
      // Called for its diagnostic and return code; the jump that it ends with is swallowed right
      // here.
      validate_no_memory(&context);
    } catch (const tw::validate_jump&) {
    }
    return -1;
  } catch (...) {
    if (statement->errors != nullptr) {
      SetReturnCode(statement->errors, SQL_ERROR);
      PostError(statement->errors, TW_DIAG_ORIGIN_ODBC3, 0, nullptr, 0, 0, kOdbc3, "S1000",
                "General error %s", "internal error in validation");
    }
    std::fprintf(stderr, "sql92_validate: unexpected exception\n");
    return -1;
  }
}
