// The parser's tree helpers (see tree_helpers.h) and its error function.
#include "sqlengine/compiler/tree_helpers.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sqlengine/compiler/grammar_actions.h"
#include "sqlengine/compiler/parse_context.h"
#include "sqlengine/compiler/sql_parser.h"
#include "support/tw_list.h"
#include "support/tw_node_kinds.h"
#include "tw/rdi_interface.h"

namespace {

// Makes and reshapes the nodes the grammar builds, and reports why a parse stops. The makers link
// the pointers they are given into new nodes and throw sql92_refusal when memory runs out, without
// writing an error text. The refusal functions write the text into the handle first and then
// throw. append_qualifiers joins these parts: it turns each usable qualifier of the handle into a
// comparison through qualifier_column and MakeExpr, then hangs the result on the prolog's
// condition.
constexpr size_t column_name_room = RDI_NAME_SIZE;

// One row of the CONVERT table: the exact target name, its ODBC type code and the length passed on
// to make_data_type.
struct cast_target {
  const char* name;
  int32_t type;
  int32_t length;
};

// The search takes the first equal name, so names must stay unique for each row to be reachable.
// Codes may repeat: SQL_DATE and SQL_TYPE_DATE both give 91.
constexpr cast_target dt_info[] = {
    {"SQL_BIGINT", -5, 0},
    {"SQL_BINARY", -2, 254},
    {"SQL_BIT", -7, 1},
    {"SQL_CHAR", 1, 254},
    {"SQL_DECIMAL", 3, 0},
    {"SQL_DOUBLE", 8, 0},
    {"SQL_FLOAT", 6, 0},
    {"SQL_INTEGER", 4, 0},
    {"SQL_INTERVAL_MONTH", 102, 0},
    {"SQL_INTERVAL_YEAR", 101, 0},
    {"SQL_INTERVAL_YEAR_TO_MONTH", 107, 0},
    {"SQL_INTERVAL_DAY", 103, 0},
    {"SQL_INTERVAL_HOUR", 104, 0},
    {"SQL_INTERVAL_MINUTE", 105, 0},
    {"SQL_INTERVAL_SECOND", 106, 0},
    {"SQL_INTERVAL_DAY_TO_HOUR", 108, 0},
    {"SQL_INTERVAL_DAY_TO_MINUTE", 109, 0},
    {"SQL_INTERVAL_DAY_TO_SECOND", 110, 0},
    {"SQL_INTERVAL_HOUR_TO_MINUTE", 111, 0},
    {"SQL_INTERVAL_HOUR_TO_SECOND", 112, 0},
    {"SQL_INTERVAL_MINUTE_TO_SECOND", 113, 0},
    {"SQL_LONGVARBINARY", -4, 0},
    {"SQL_LONGVARCHAR", -1, 0},
    {"SQL_NUMERIC", 2, 0},
    {"SQL_REAL", 7, 0},
    {"SQL_SMALLINT", 5, 0},
    {"SQL_TYPE_DATE", 91, 0},
    {"SQL_TYPE_TIME", 92, 0},
    {"SQL_TYPE_TIMESTAMP", 93, 0},
    {"SQL_DATE", 91, 0},
    {"SQL_TIME", 92, 0},
    {"SQL_TIMESTAMP", 93, 0},
    {"SQL_TINYINT", -6, 0},
    {"SQL_VARBINARY", -3, 254},
    {"SQL_VARCHAR", 12, 254},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(sizeof(dt_info) / sizeof(dt_info[0]) == 35);

void write_error(sql92_parse_context* context, const char* message) {
  char token[TW_SQL92_ERROR_TEXT];
  sql92_current_token(context, token, sizeof(token));
  // The message is cut to the room of the error text.
  std::string text = std::string(message) + " near '" + token + "'";
  size_t room = sizeof(context->handle->error_text);
  // One byte stays free for the terminator: a room of 8 keeps at most 7 characters. Without the
  // cut, a long message would run over the handle's error text.
  size_t length = std::min(text.size(), room - 1);
  std::memcpy(context->handle->error_text, text.data(), length);
  context->handle->error_text[length] = '\0';
}

// An unquoted identifier of a fixed-size name field (not always terminated).
sql_identifier* name_from_field(sql92_parse_context* context, const char* field) {
  // A name that fills the whole field has no terminator, so the search for one must stop at the
  // field's size.
  size_t length = strnlen(field, column_name_room);
  return make_identifier(context, sql92string_replicate(context->handle, field, length), 0);
}

// The column reference of a qualifier's column: the names of the select list's
// item at that position when it is a plain column, else the column record's.
sql_column_reference* qualifier_column(sql92_parse_context* context,
                                       const sql_select_prolog* prolog,
                                       const RDIColumnInfo* info, int32_t column_id) {
  sql_column_reference* column = make_node<sql_column_reference>(context, TW_KIND_COLUMN_REFERENCE);
  // The position in the view is recorded whichever source supplies the names below.
  column->view_column = column_id;
  if (prolog->select_list != nullptr) {
    // Column ids count from 1, so id 2 means the second item. An id beyond the end of the list
    // finishes the loop and falls through to the column record.
    int32_t position = 1;
    for (ListEntry* e = ListFirst(prolog->select_list->list); e != nullptr;
         e = ListNext(e), ++position) {
      if (position != column_id) continue;
      const sql_select_sublist* item = static_cast<const sql_select_sublist*>(ListData(e));
      // An item with an alias or a computed expression has no plain column name to take over, so
      // it breaks out to the record's names.
      if (item->alias == nullptr && item->expression != nullptr &&
          item->expression->kind == TW_KIND_COLUMN_REFERENCE) {
        const sql_column_reference* named =
            reinterpret_cast<const sql_column_reference*>(item->expression);
        // The identifiers are shared with the select list and not copied; changing one in place
        // would change both references.
        column->catalog = named->catalog;
        column->schema = named->schema;
        column->table = named->table;
        column->column = named->column;
        return column;
      }
      break;
    }
  }
  const RDIColumnInfo* names = info;
  // An empty catalog, schema or table field means the part is absent, so no identifier is made for
  // it. The column name itself is set without such a test.
  if (names->catalog[0] != '\0') column->catalog = name_from_field(context, names->catalog);
  if (names->schema[0] != '\0') column->schema = name_from_field(context, names->schema);
  if (names->table[0] != '\0') column->table = name_from_field(context, names->table);
  column->column = name_from_field(context, names->column);
  return column;
}

}  // namespace

sql_list* nodeList(sql92_handle* handle, void* item, sql_list* list) {
  if (list == nullptr) {
    list = static_cast<sql_list*>(
        newNode(tw_node_size(TW_KIND_LIST), TW_KIND_LIST, handle->tree_memory));
    if (list == nullptr) throw sql92_refusal{TW_SQL92_PARSE_REFUSED};
  }
  // The List that ListAppend returns is stored back into the node. On failure the throw comes
  // first, so the node keeps its old List.
  List* appended = ListAppend(item, list->list, handle->tree_memory);
  if (appended == nullptr) throw sql92_refusal{TW_SQL92_PARSE_REFUSED};
  list->list = appended;
  return list;
}

// The children are linked as given, not copied, and are not checked for NULL. Callers here pass op
// 0 for AND, where only expr_class matters.
sql_expression* MakeExpr(sql92_handle* handle, int32_t expr_class, int32_t op, Node* left,
                         Node* right) {
  sql_expression* node = static_cast<sql_expression*>(
      newNode(tw_node_size(TW_KIND_EXPRESSION), TW_KIND_EXPRESSION, handle->tree_memory));
  if (node == nullptr) throw sql92_refusal{TW_SQL92_PARSE_REFUSED};
  node->expr_class = expr_class;
  node->op = op;
  node->left = left;
  node->right = right;
  return node;
}

char* sql92string_replicate(sql92_handle* handle, const char* text, size_t length) {
  // The extra byte holds the terminator, so text need not be terminated itself and a length of 0
  // gives an empty string.
  char* copy = static_cast<char*>(tw_mem_alloc(handle->tree_memory, length + 1));
  if (copy == nullptr) throw sql92_refusal{TW_SQL92_PARSE_REFUSED};
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Walks the condition with its own stack and changes each node where it stands. For a < 1 AND b =
// 2, the AND becomes OR and both sides are pushed; then = turns into <> and < into >=, giving a >=
// 1 OR b <> 2. The condition must be a real tree: a node reachable by two paths would be inverted
// twice and end up as it began.
Node* invert_primary(Node* node) {
  std::vector<Node*> pending;
  if (node != nullptr) pending.push_back(node);
  while (!pending.empty()) {
    Node* current = pending.back();
    pending.pop_back();
    switch (current->kind) {
      case TW_KIND_EXISTS: {
        auto* exists = reinterpret_cast<sql_exists*>(current);
        exists->negated = !exists->negated;
        break;
      }
      case TW_KIND_LIKE: {
        auto* like = reinterpret_cast<sql_like*>(current);
        like->negated = !like->negated;
        break;
      }
      case TW_KIND_NULL_TEST: {
        auto* test = reinterpret_cast<sql_null_test*>(current);
        test->negated = !test->negated;
        break;
      }
      case TW_KIND_IN: {
        auto* in = reinterpret_cast<sql_in*>(current);
        in->negated = !in->negated;
        break;
      }
      case TW_KIND_QUANTIFIED: {
        auto* quantified = reinterpret_cast<sql_quantified*>(current);
        quantified->negated = !quantified->negated;
        break;
      }
      case TW_KIND_EXPRESSION: {
        auto* expression = reinterpret_cast<sql_expression*>(current);
        // By De Morgan's law, swapping the connective is only right together with inverting both
        // sides, so both go on the stack. Their order does not matter, because each node is
        // changed independently.
        if (expression->expr_class == TW_EXPR_AND || expression->expr_class == TW_EXPR_OR) {
          expression->expr_class =
              expression->expr_class == TW_EXPR_AND ? TW_EXPR_OR : TW_EXPR_AND;
          if (expression->left != nullptr) pending.push_back(expression->left);
          if (expression->right != nullptr) pending.push_back(expression->right);
        } else if (expression->expr_class == TW_EXPR_OPERATOR) {
          // The opposite comparison equals NOT under SQL's three-valued logic too: with a NULL
          // operand both x < 5 and x >= 5 are unknown.
          switch (expression->op) {
            case TW_OP_LT: expression->op = TW_OP_GE; break;
            case TW_OP_GT: expression->op = TW_OP_LE; break;
            case TW_OP_GE: expression->op = TW_OP_LT; break;
            case TW_OP_LE: expression->op = TW_OP_GT; break;
            case TW_OP_EQ: expression->op = TW_OP_NE; break;
            case TW_OP_NE: expression->op = TW_OP_EQ; break;
            default: break;  // arithmetic stays
          }
        }
        break;
      }
      default:
        break;
    }
  }
  return node;
}

// The exchange of AND and OR already happens inside invert_primary, so this hands back the same
// pointer and touches nothing.
Node* apply_demorgan(Node* node) { return node; }

sql_data_type* get_cast_data_type(sql92_parse_context* context, const sql_identifier* name) {
  for (const cast_target& target : dt_info) {
    // The comparison is exact, including letter case.
    if (std::strcmp(target.name, name->text) == 0) {
      // The integer targets are the signed types, as a written INTEGER is.
      bool integer = target.type == -6 || target.type == -5 || target.type == 4 || target.type == 5;
      return make_data_type(context, target.type, target.length, 0, integer ? 1 : 0, nullptr);
    }
  }
  // This call throws, which is why no return statement follows the loop.
  sql92_refuse_format(context, "unexpected target type %s in CONVERT", name->text);
}

// The qualifiers are read and not used up, so several SELECT blocks can each receive them. A
// second call on the same prolog would add the same terms again.
void append_qualifiers(sql92_parse_context* context, sql_select_prolog* prolog) {
  sql92_handle* handle = context->handle;
  if (handle->qualifier_count <= 0 || handle->qualifiers == nullptr) return;
  Node* terms = nullptr;
  for (int32_t i = 0; i < handle->qualifier_count; ++i) {
    const RDIQualifier* qualifier = handle->qualifiers[i];
    if (qualifier == nullptr || qualifier->column_info == nullptr) continue;
    // Only the six comparisons make an expression of their own; a LIKE or
    // IS NULL restriction has no operator form and is left to the query on
    // the view, which still tests its whole condition.
    if (qualifier->operation < TW_OP_LT || qualifier->operation > TW_OP_NE) continue;
    Node* column = reinterpret_cast<Node*>(
        qualifier_column(context, prolog, qualifier->column_info, qualifier->column_id));
    Node* other = static_cast<Node*>(qualifier->value);
    // A value takes precedence; only without one does the second column become the right side,
    // giving a comparison of two columns.
    if (other == nullptr && qualifier->column_info2 != nullptr) {
      other = reinterpret_cast<Node*>(
          qualifier_column(context, prolog, qualifier->column_info2, qualifier->column_id2));
    }
    Node* term = reinterpret_cast<Node*>(
        MakeExpr(handle, TW_EXPR_OPERATOR, qualifier->operation, column, other));
    // Each new term goes in front of the earlier ones: qualifiers q1, q2, q3 give q3 AND (q2 AND
    // q1).
    terms = terms == nullptr
                ? term
                : reinterpret_cast<Node*>(MakeExpr(handle, TW_EXPR_AND, 0, term, terms));
  }
  // Every qualifier may have been skipped; the condition then stays as it was.
  if (terms == nullptr) return;
  // The old condition becomes one operand as a whole, so a OR b stays grouped: (a OR b) AND terms.
  prolog->condition =
      prolog->condition == nullptr
          ? terms
          : reinterpret_cast<Node*>(MakeExpr(handle, TW_EXPR_AND, 0, prolog->condition, terms));
}

// Only records the text and returns, unlike sql92_refuse, which also ends the parse by throwing.
void sql92error(sql92_parse_context* context, const char* message) {
  write_error(context, message);
}

void sql92_refuse(sql92_parse_context* context, const char* message) {
  // The text must be written before the throw, since nothing after the throw runs.
  write_error(context, message);
  throw sql92_refusal{TW_SQL92_PARSE_REFUSED};
}

void sql92_refuse_format(sql92_parse_context* context, const char* format, ...) {
  char message[TW_SQL92_ERROR_TEXT];
  va_list arguments;
  va_start(arguments, format);
  // An overlong message, for example with a long identifier in it, is cut to the buffer and still
  // terminated.
  std::vsnprintf(message, sizeof(message), format, arguments);
  // Must come before sql92_refuse, which leaves by throwing and would skip it.
  va_end(arguments);
  sql92_refuse(context, message);
}
