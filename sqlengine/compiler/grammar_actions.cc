// Node builders of the grammar's actions (see grammar_actions.h).
#include "sqlengine/compiler/grammar_actions.h"

#include <cstring>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/tree_helpers.h"
#include "support/tw_functions.h"
#include "support/tw_literal.h"
#include "support/tw_node.h"

namespace {

// Nodes and literals built here go on the parse's tree memory, so no builder frees anything, not
// even when it refuses the text halfway.
tw_mem_handle* tree(sql92_parse_context* context) { return context->handle->tree_memory; }

// A catalog written as link$catalog (a quoted name) names the link as well.
// The link keeps the quoting of the name it was cut from, so that its text,
// which no scanner folding has touched, prints back as it stands.
void split_link(sql92_parse_context* context, sql_identifier** link, sql_identifier** catalog) {
  // A link that was written out wins: the catalog is then left whole, even if it contains a dollar
  // sign.
  if (*link != nullptr || *catalog == nullptr || (*catalog)->text == nullptr) return;
  char* text = (*catalog)->text;
  // Only the first dollar sign splits: a$b$c gives link a and catalog b$c. Both parts are copied
  // into new identifiers, so the original node and its text stay unchanged.
  char* dollar = std::strchr(text, '$');
  if (dollar == nullptr) return;
  sql_identifier* before = make_node<sql_identifier>(context, TW_KIND_IDENTIFIER);
  before->text = sql92string_replicate(context->handle, text, static_cast<size_t>(dollar - text));
  before->quoted = (*catalog)->quoted;
  *link = before;
  // With nothing after the dollar sign, as in remote$, the name gives the link alone and the
  // catalog becomes absent rather than an empty identifier.
  if (dollar[1] == '\0') {
    *catalog = nullptr;
    return;
  }
  sql_identifier* after = make_node<sql_identifier>(context, TW_KIND_IDENTIFIER);
  after->text = sql92string_replicate(context->handle, dollar + 1, std::strlen(dollar + 1));
  after->quoted = (*catalog)->quoted;
  *catalog = after;
}

// Serves the text of the DISTINCT refusal only; a code outside the four listed ones reads as AVG.
const char* set_function_name(int32_t function) {
  switch (function) {
    case TW_SET_COUNT: return "COUNT";
    case TW_SET_MAX: return "MAX";
    case TW_SET_MIN: return "MIN";
    case TW_SET_SUM: return "SUM";
    default: return "AVG";
  }
}

}  // namespace

// Refuses the parse when memory runs out, so the builders fill in the returned node without
// testing it for NULL. Fields that a builder does not set stay zero, and several builders rely on
// that for their optional parts.
void* sql92_new_node(sql92_parse_context* context, int32_t kind) {
  void* node = newNode(tw_node_size(kind), kind, tree(context));
  if (node == nullptr) sql92_refuse(context, "Memory allocation error");
  return node;
}

sql_identifier* make_identifier(sql92_parse_context* context, char* text, int32_t quoted) {
  sql_identifier* identifier = make_node<sql_identifier>(context, TW_KIND_IDENTIFIER);
  identifier->text = text;
  identifier->quoted = quoted;
  return identifier;
}

// The period is cut off in the token's own buffer, so text must be writable: sales. becomes sales.
// A quoted qualifier is kept exactly as passed, since a period at its end would belong to the
// name.
sql_identifier* make_qualifier(sql92_parse_context* context, char* text, int32_t quoted) {
  if (!quoted) {
    size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '.') text[length - 1] = '\0';
  }
  return make_identifier(context, text, quoted);
}

// The NULL returned here is how a wildcard is represented from now on: a column reference whose
// column is NULL. make_table_name and the CONVERT branch of make_named_call refuse such a
// reference, and make_select_sublist turns it into a table entry.
sql_identifier* make_star(sql92_parse_context* context) {
  if (!context->wildcard) sql92_refuse(context, "Wildcard not allowed here");
  return nullptr;
}

sql_column_reference* make_qualified_name(sql92_parse_context* context, sql_identifier* link,
                                          sql_identifier* catalog, sql_identifier* schema,
                                          sql_identifier* table, sql_identifier* column) {
  // Any one qualifier is enough to make the call; a bare column name leaves the scanner's state as
  // it was.
  if (link != nullptr || catalog != nullptr || schema != nullptr || table != nullptr) {
    sql92_infunction(context, 0);
  }
  sql_column_reference* name = make_node<sql_column_reference>(context, TW_KIND_COLUMN_REFERENCE);
  name->link = link;
  name->catalog = catalog;
  name->schema = schema;
  name->table = table;
  name->column = column;
  return name;
}

sql_column_reference* make_column_reference(sql92_parse_context* context,
                                            sql_column_reference* name) {
  // The qualified name's node becomes the reference: nothing else holds it.
  split_link(context, &name->link, &name->catalog);
  return name;
}

// The grammar reads a table name with the same rule as a column name, so each part sits one place
// too low and is moved up here. For a.b.c the name holds column c, table b and schema a, which
// become table c, schema b and catalog a. A fifth part has no place to go, hence the refusal of a
// name that has a link.
sql_table_name* make_table_name(sql92_parse_context* context, const sql_column_reference* name) {
  if (name->link != nullptr) sql92_refuse(context, "Column name found where table name expected");
  // t.* can reach here only where a wildcard is allowed; a table needs a name.
  if (name->column == nullptr) sql92_refuse(context, "Wildcard not allowed here");
  sql_table_name* table = make_node<sql_table_name>(context, TW_KIND_TABLE_NAME);
  table->table = name->column;
  table->schema = name->table;
  table->catalog = name->schema;
  table->link = name->catalog;
  // The split must follow the shift, because only now does table->catalog hold the part that may
  // be written as link$catalog. A name that was already split by make_column_reference could
  // arrive with its link set and be refused above.
  split_link(context, &table->link, &table->catalog);
  return table;
}

// Turns a NULL literal into a syntax refusal: the message is posted first, then the parse is left
// by the throw. Callers can therefore use the result without a test of their own.
Value* check_value(sql92_parse_context* context, Value* value) {
  if (value == nullptr) {
    sql92error(context, "parse error");
    throw sql92_refusal{TW_SQL92_PARSE_SYNTAX};
  }
  return value;
}

Value* make_string_value(sql92_parse_context* context, const char* token) {
  return check_value(context, MakeLiteral(TW_LITERAL_CHAR, token, tree(context)));
}

// The marker gets the count as it stands before the increment, so markers are numbered in the
// order in which the parser builds them. The count moves on only after the node exists.
sql_parameter_marker* make_marker(sql92_parse_context* context) {
  sql_parameter_marker* marker = MakeDynamic(context->handle->parameter_count, tree(context));
  if (marker == nullptr) sql92_refuse(context, "Memory allocation error");
  ++context->handle->parameter_count;
  return marker;
}

int32_t make_integer(const char* digits) { return ConvertToInteger(digits); }

sql_interval_digits* make_interval_digits(sql92_parse_context* context, int32_t day,
                                          int32_t first, int32_t second, Value* seconds,
                                          int32_t count, int32_t day_part, int32_t year_month) {
  sql_interval_digits* digits = make_node<sql_interval_digits>(context, TW_KIND_INTERVAL_DIGITS);
  digits->day = day;
  digits->first = first;
  digits->second = second;
  digits->seconds = seconds;
  digits->count = count;
  digits->day_part = day_part;
  digits->year_month = year_month;
  return digits;
}

// The count passed on is the number of whole fields stored in first and second. With minutes "5",
// seconds 30 gives first 5, second 30, count 2, while 30.5 gives first 5, count 1 and the value
// kept in seconds. Without minutes, 30 gives first 30, count 1, and 30.5 gives count 0 with only
// the seconds value set. The seconds value must not be NULL, as its type is read at once.
sql_interval_digits* make_interval_seconds(sql92_parse_context* context, const char* minutes,
                                           Value* seconds) {
  bool whole = seconds->type == TW_VALUE_INTEGER;
  if (minutes == nullptr) {
    return whole ? make_interval_digits(context, 0, seconds->payload.integer, 0, nullptr, 1, 0, 0)
                 : make_interval_digits(context, 0, 0, 0, seconds, 0, 0, 0);
  }
  int32_t first = make_integer(minutes);
  return whole ? make_interval_digits(context, 0, first, seconds->payload.integer, nullptr, 2, 0, 0)
               : make_interval_digits(context, 0, first, 0, seconds, 1, 0, 0);
}

// The digits and the qualifier come from separate parts of the literal and are first brought
// together in MakeInterval; a NULL from it is reported as an invalid literal.
Value* make_interval(sql92_parse_context* context, int32_t sign, const sql_interval_digits* digits,
                     const sql_interval_qualifier* qualifier) {
  Value* value = MakeInterval(sign, digits, qualifier, tree(context));
  if (value == nullptr) sql92_refuse(context, "Invalid INTERVAL literal");
  return value;
}

sql_interval_field* make_interval_field(sql92_parse_context* context, int32_t field,
                                        int32_t precision, sql_precision_scale* precision_scale) {
  sql_interval_field* node = make_node<sql_interval_field>(context, TW_KIND_INTERVAL_FIELD);
  node->field = field;
  node->precision = precision;
  node->precision_scale = precision_scale;
  return node;
}

sql_interval_qualifier* make_interval_qualifier(sql92_parse_context* context,
                                                sql_interval_field* start, sql_interval_field* end,
                                                sql_interval_field* single) {
  sql_interval_qualifier* node =
      make_node<sql_interval_qualifier>(context, TW_KIND_INTERVAL_QUALIFIER);
  node->start = start;
  node->end = end;
  node->single = single;
  return node;
}

sql_precision_scale* make_precision_scale(sql92_parse_context* context, int32_t precision,
                                          int32_t scale) {
  sql_precision_scale* node = make_node<sql_precision_scale>(context, TW_KIND_PRECISION_SCALE);
  node->precision = precision;
  node->scale = scale;
  return node;
}

sql_data_type* make_data_type(sql92_parse_context* context, int32_t type, int32_t length,
                              int32_t fraction, int32_t is_signed,
                              sql_precision_scale* precision_scale) {
  sql_data_type* node = make_node<sql_data_type>(context, TW_KIND_DATA_TYPE);
  node->type = type;
  node->length = length;
  node->fraction_precision = fraction;
  node->is_signed = is_signed;
  node->precision_scale = precision_scale;
  return node;
}

// Used for forms with their own syntax, whose operands go into the three operand fields while
// arguments stays NULL. The argument count is not checked here, unlike in make_named_call. An
// operand may be NULL; the expression walker skips it.
sql_function_call* make_keyword_call(sql92_parse_context* context, int32_t id, Node* first,
                                     Node* second, Node* third) {
  sql_function_call* call = make_node<sql_function_call>(context, TW_KIND_FUNCTION_CALL);
  call->function_id = id;
  call->operand1 = first;
  call->operand2 = second;
  call->operand3 = third;
  call->function = sql92_get_function_info(id);
  return call;
}

// Resolves the name to an id, checks the argument count against that function's range, and builds
// either a cast or a function call. The result's kind therefore depends on the name, and callers
// must not assume a function call node.
Node* make_named_call(sql92_parse_context* context, const char* name, call_form form,
                      sql_list* arguments) {
  int32_t id = sql92_get_function_id(name);
  // The escape form of SUBSTRING is given a different id before the range check, so both the
  // argument limits and the function information below are those of id 60.
  if (form == CALL_ESCAPE && id == TW_FUNCTION_ID_SUBSTRING) id = 60;
  if (form != CALL_KEYWORD && id == TW_FUNCTION_UNKNOWN) {
    sql92_refuse_format(context, "unknown function name %s", name);
  }
  int32_t count = arguments == nullptr ? 0 : ListCount(arguments->list);
  int32_t mandatory = 0;
  int32_t maximum = 0;
  sql92_get_function_arg_range(id, &mandatory, &maximum);
  if (count < mandatory || count > maximum) {
    sql92_refuse_format(context, "incorrect number of arguments to %s(), %d expected, %d found",
                        name, mandatory, count);
  }
  if (form != CALL_KEYWORD && id == 11) {  // CONVERT(value, SQL_type) is a cast
    // Both list entries are read next without a NULL test, so this check has to come first.
    if (count < 2) {
      sql92_refuse(context, "Second arg to CONVERT must be a SQL Date type, ie 'SQL_DATE'");
    }
    ListEntry* first = ListFirst(arguments->list);
    // The type is written as a bare word, which the parser delivers as a column reference; its
    // column identifier carries the type's name. The kind is tested before the column is read,
    // because the cast pointer is meaningful only for that kind. A wildcard has no column and is
    // refused as well.
    Node* target = static_cast<Node*>(ListData(ListNext(first)));
    const sql_column_reference* type_name = reinterpret_cast<const sql_column_reference*>(target);
    if (target == nullptr || target->kind != TW_KIND_COLUMN_REFERENCE ||
        type_name->column == nullptr) {
      sql92_refuse(context, "Second arg to CONVERT must be a SQL Date type, ie 'SQL_DATE'");
    }
    sql_cast* cast = make_node<sql_cast>(context, TW_KIND_CAST);
    cast->operand = static_cast<Node*>(ListData(first));
    cast->data_type = get_cast_data_type(context, type_name->column);
    return reinterpret_cast<Node*>(cast);
  }
  sql_function_call* call = make_node<sql_function_call>(context, TW_KIND_FUNCTION_CALL);
  call->function_id = id;
  call->arguments = arguments;
  // The expression walker reads this information to recognise keyword arguments and leave them out
  // of the walk.
  call->function = sql92_get_function_info(id);
  return reinterpret_cast<Node*>(call);
}

Node* make_set_function(sql92_parse_context* context, int32_t function, int32_t distinct,
                        Node* argument) {
  sql_set_function* node = make_node<sql_set_function>(context, TW_KIND_SET_FUNCTION);
  node->function = function;
  // DISTINCT accepts a plain column only: COUNT(DISTINCT a) passes, SUM(DISTINCT a + 1) is
  // refused. The column goes into distinct_column and argument stays NULL; without DISTINCT it is
  // the other way round, and argument is stored unchecked, even when NULL.
  if (distinct) {
    if (argument == nullptr || argument->kind != TW_KIND_COLUMN_REFERENCE) {
      sql92_refuse_format(context, "Column name expected in %s( DISTINCT ), expression found",
                          set_function_name(function));
    }
    node->distinct = 1;
    node->distinct_column = reinterpret_cast<sql_column_reference*>(argument);
  } else {
    node->argument = argument;
  }
  return reinterpret_cast<Node*>(node);
}

sql_trim* make_trim(sql92_parse_context* context, int32_t mode, Node* character, Node* source) {
  sql_trim* node = make_node<sql_trim>(context, TW_KIND_TRIM);
  node->mode = mode;
  node->trim_character = character;
  node->source = source;
  return node;
}

// No node for BETWEEN exists after this point. x BETWEEN 1 AND 5 becomes x >= 1 AND x <= 5, and
// the negated form becomes x < 1 OR x > 5, so both bounds belong to the range. The same value node
// is passed to both comparisons, so a change made to it through one side also concerns the other.
Node* make_between(sql92_parse_context* context, Node* value, Node* low, Node* high,
                   int32_t negated) {
  sql92_handle* handle = context->handle;
  if (negated) {
    return reinterpret_cast<Node*>(MakeExpr(
        handle, TW_EXPR_OR, 0,
        reinterpret_cast<Node*>(MakeExpr(handle, TW_EXPR_OPERATOR, TW_OP_LT, value, low)),
        reinterpret_cast<Node*>(MakeExpr(handle, TW_EXPR_OPERATOR, TW_OP_GT, value, high))));
  }
  return reinterpret_cast<Node*>(MakeExpr(
      handle, TW_EXPR_AND, 0,
      reinterpret_cast<Node*>(MakeExpr(handle, TW_EXPR_OPERATOR, TW_OP_GE, value, low)),
      reinterpret_cast<Node*>(MakeExpr(handle, TW_EXPR_OPERATOR, TW_OP_LE, value, high))));
}

Node* make_overlaps(sql92_parse_context* context, sql_list* left, sql_list* right) {
  // Equal counts are what allows the loop to test only the left entry for its end and still read
  // the right one.
  if (ListCount(left->list) != ListCount(right->list)) {
    sql92_refuse(context, "unmatched value count with OVERLAPS predicate");
  }
  sql92_handle* handle = context->handle;
  Node* result = nullptr;
  for (ListEntry *a = ListFirst(left->list), *b = ListFirst(right->list); a != nullptr;
       a = ListNext(a), b = ListNext(b)) {
    Node* x = static_cast<Node*>(ListData(a));
    Node* y = static_cast<Node*>(ListData(b));
    Node* term = reinterpret_cast<Node*>(MakeExpr(
        handle, TW_EXPR_AND, 0,
        reinterpret_cast<Node*>(MakeExpr(handle, TW_EXPR_OPERATOR, TW_OP_GE, x, y)),
        reinterpret_cast<Node*>(MakeExpr(handle, TW_EXPR_OPERATOR, TW_OP_LE, x, y))));
    // The first term stands alone and each further one is joined on the right, so the AND chain
    // grows to the left. Empty lists on both sides give a NULL result.
    result = result == nullptr
                 ? term
                 : reinterpret_cast<Node*>(MakeExpr(handle, TW_EXPR_AND, 0, result, term));
  }
  return result;
}

sql_select_sublist* make_select_sublist(sql92_parse_context* context, Node* expression,
                                        sql_identifier* alias) {
  sql_select_sublist* sublist = make_node<sql_select_sublist>(context, TW_KIND_SELECT_SUBLIST);
  const sql_column_reference* column = reinterpret_cast<const sql_column_reference*>(expression);
  // A reference without a column is t.*: its parts are copied straight across, with no shift as in
  // make_table_name, because the table already sits in the table field. Such an entry has only
  // table set; expression and alias stay NULL, which tells it from an ordinary select item.
  if (expression != nullptr && expression->kind == TW_KIND_COLUMN_REFERENCE &&
      column->column == nullptr) {
    sql_table_name* table = make_node<sql_table_name>(context, TW_KIND_TABLE_NAME);
    table->link = column->link;
    table->catalog = column->catalog;
    table->schema = column->schema;
    table->table = column->table;
    sublist->table = table;
    return sublist;
  }
  sublist->expression = expression;
  sublist->alias = alias;
  return sublist;
}

sql_joined_table* make_join(sql92_parse_context* context, sql_table_reference* left,
                            int32_t natural, const sql_join_type* type,
                            sql_table_reference* right, const sql_join_condition* condition) {
  sql_joined_table* join = make_node<sql_joined_table>(context, TW_KIND_JOINED_TABLE);
  join->left = left;
  join->natural = natural;
  join->side = type->side;
  join->join_class = type->join_class;
  join->right = right;
  // Without a condition both on and using_columns stay NULL from the zeroed node. The join type,
  // in contrast, is required, since it is read without a test.
  if (condition != nullptr) {
    join->on = condition->on;
    join->using_columns = condition->using_columns;
  }
  return join;
}
