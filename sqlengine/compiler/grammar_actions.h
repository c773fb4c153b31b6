// The node builders that the grammar's actions call: names and qualified
// names, literals and markers, function and set-function calls, interval
// literals, data types, joins, and the predicates that the grammar turns into
// comparisons (BETWEEN, OVERLAPS). Each builds on the tree memory of the
// parse and refuses the parse (throws sql92_refusal) with the message the
// grammar documents when the text is not acceptable.
#ifndef TW_SQLENGINE_COMPILER_GRAMMAR_ACTIONS_H
#define TW_SQLENGINE_COMPILER_GRAMMAR_ACTIONS_H

#include <stdint.h>

#include "sqlengine/compiler/parse_context.h"
#include "support/tw_node_kinds.h"
#include "tw/sql_nodes.h"

// A zeroed node of the kind, at the kind's one record size.
void* sql92_new_node(sql92_parse_context* context, int32_t kind);
template <typename T>
T* make_node(sql92_parse_context* context, int32_t kind) {
  return static_cast<T*>(sql92_new_node(context, kind));
}

// Names.
sql_identifier* make_identifier(sql92_parse_context* context, char* text, int32_t quoted);
// A qualifier token: an unquoted one loses its final period.
sql_identifier* make_qualifier(sql92_parse_context* context, char* text, int32_t quoted);
// "*" as the column of a qualified name: NULL, refused unless the wildcard is
// allowed.
sql_identifier* make_star(sql92_parse_context* context);
// A qualified name with its five parts; a name with a qualifier switches the
// scanner's word lookup back on.
sql_column_reference* make_qualified_name(sql92_parse_context* context, sql_identifier* link,
                                          sql_identifier* catalog, sql_identifier* schema,
                                          sql_identifier* table, sql_identifier* column);
// A column reference made of a qualified name, in place.
sql_column_reference* make_column_reference(sql92_parse_context* context,
                                            sql_column_reference* name);
sql_table_name* make_table_name(sql92_parse_context* context, const sql_column_reference* name);

// Literals and markers.
Value* check_value(sql92_parse_context* context, Value* value);
Value* make_string_value(sql92_parse_context* context, const char* token);
sql_parameter_marker* make_marker(sql92_parse_context* context);
int32_t make_integer(const char* digits);
sql_interval_digits* make_interval_digits(sql92_parse_context* context, int32_t day,
                                          int32_t first, int32_t second, Value* seconds,
                                          int32_t count, int32_t day_part, int32_t year_month);
// Seconds written alone or after one colon: an integer value becomes a time
// field of its own, anything else stays the seconds value.
sql_interval_digits* make_interval_seconds(sql92_parse_context* context, const char* minutes,
                                           Value* seconds);
Value* make_interval(sql92_parse_context* context, int32_t sign, const sql_interval_digits* digits,
                     const sql_interval_qualifier* qualifier);
sql_interval_field* make_interval_field(sql92_parse_context* context, int32_t field,
                                        int32_t precision, sql_precision_scale* precision_scale);
sql_interval_qualifier* make_interval_qualifier(sql92_parse_context* context,
                                                sql_interval_field* start, sql_interval_field* end,
                                                sql_interval_field* single);
sql_precision_scale* make_precision_scale(sql92_parse_context* context, int32_t precision,
                                          int32_t scale);
sql_data_type* make_data_type(sql92_parse_context* context, int32_t type, int32_t length,
                              int32_t fraction, int32_t is_signed,
                              sql_precision_scale* precision_scale);

// Functions.
sql_function_call* make_keyword_call(sql92_parse_context* context, int32_t id, Node* first,
                                     Node* second, Node* third);
// How a call by name was written.
enum call_form { CALL_KEYWORD, CALL_IDENTIFIER, CALL_ESCAPE };
Node* make_named_call(sql92_parse_context* context, const char* name, call_form form,
                      sql_list* arguments);
Node* make_set_function(sql92_parse_context* context, int32_t function, int32_t distinct,
                        Node* argument);
sql_trim* make_trim(sql92_parse_context* context, int32_t mode, Node* character, Node* source);

// Conditions.
Node* make_between(sql92_parse_context* context, Node* value, Node* low, Node* high,
                   int32_t negated);
Node* make_overlaps(sql92_parse_context* context, sql_list* left, sql_list* right);

// Queries.
sql_select_sublist* make_select_sublist(sql92_parse_context* context, Node* expression,
                                        sql_identifier* alias);
sql_joined_table* make_join(sql92_parse_context* context, sql_table_reference* left,
                            int32_t natural, const sql_join_type* type,
                            sql_table_reference* right, const sql_join_condition* condition);

#endif
