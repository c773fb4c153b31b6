// The parse tree of the SQL compiler: node kinds 100 to 168, the record of
// each kind and the parse handle that owns a tree. The compiler builds these
// records, the validator and the optimiser fill their working fields, the
// executor evaluates them and the storage driver makes its own expression,
// LIKE and IS NULL nodes with them.
//
// Every record is a Node: its first field is the kind, and it is made zeroed
// by newNode with the size that support/tw_node_kinds.h gives its kind, so
// that the per-kind free cache hands every block back at that size. Integer
// codes are int32; every other field refers to a node, a List or a text on
// the same memory handle. In-memory records only, never written out.
#ifndef TW_SQL_NODES_H
#define TW_SQL_NODES_H

#include <stdint.h>

#include "support/tw_list.h"
#include "support/tw_memory.h"
#include "support/tw_node.h"
#include "support/tw_value.h"

// Kinds. 131 and 149 are never made.
enum {
  TW_KIND_ALTER_ADD = 100,
  TW_KIND_ALTER_DROP = 101,
  TW_KIND_CREATE_INDEX = 102,
  TW_KIND_CREATE_TABLE = 103,
  TW_KIND_CREATE_VIEW = 104,
  TW_KIND_DELETE_POSITIONED = 105,
  TW_KIND_DELETE_SEARCHED = 106,
  TW_KIND_DROP_INDEX = 107,
  TW_KIND_DROP_TABLE = 108,
  TW_KIND_DROP_VIEW = 109,
  TW_KIND_GRANT = 110,
  TW_KIND_INSERT = 111,
  TW_KIND_REVOKE = 112,
  TW_KIND_SELECT_STATEMENT = 113,
  TW_KIND_SELECT_FOR_UPDATE = 114,
  TW_KIND_SELECT_PROLOG = 115,
  TW_KIND_UPDATE_POSITIONED = 116,
  TW_KIND_UPDATE_SEARCHED = 117,
  TW_KIND_PROCEDURE_CALL = 118,
  TW_KIND_TABLE_NAME = 119,
  TW_KIND_COLUMN_DEFINITION = 120,
  TW_KIND_IDENTIFIER = 121,
  TW_KIND_QUERY = 122,              // SELECT ... FROM ... WHERE with GROUP BY and HAVING
  TW_KIND_QUERY_EXPRESSION = 123,   // a query or a UNION of two
  TW_KIND_INSERT_SOURCE = 124,
  TW_KIND_TABLE_REFERENCE = 125,
  TW_KIND_SET_CLAUSE = 126,
  TW_KIND_INDEX_COLUMN = 127,
  TW_KIND_TABLE_ELEMENT = 128,
  TW_KIND_PRIVILEGE = 129,
  TW_KIND_SELECT_SUBLIST = 130,
  TW_KIND_COLUMN_REFERENCE = 132,
  TW_KIND_ORDER_ITEM = 133,         // one ORDER BY key with its direction
  TW_KIND_DATA_TYPE = 134,
  TW_KIND_COLUMN_CONSTRAINT = 135,
  TW_KIND_TABLE_CONSTRAINT = 136,
  TW_KIND_INSERT_VALUE_MARKER = 137,
  TW_KIND_JOINED_TABLE = 138,
  TW_KIND_PRECISION_SCALE = 139,
  TW_KIND_INTERVAL_QUALIFIER = 140,
  TW_KIND_INTERVAL_FIELD = 141,
  TW_KIND_CAST = 142,
  TW_KIND_FUNCTION_CALL = 143,
  TW_KIND_SET_FUNCTION = 144,
  TW_KIND_TRIM = 145,
  TW_KIND_EXISTS = 146,
  TW_KIND_LIKE = 147,
  TW_KIND_NULL_TEST = 148,
  TW_KIND_IN = 150,
  TW_KIND_QUANTIFIED = 151,
  TW_KIND_EXPRESSION = 152,
  TW_KIND_LIST = 153,
  TW_KIND_VALUE = 154,              // Value (support/tw_value.h)
  TW_KIND_PARAMETER_MARKER = 155,
  TW_KIND_INTERVAL_DIGITS = 156,    // made only while an interval literal is parsed
  TW_KIND_CASE = 157,
  TW_KIND_NULLIF = 158,
  TW_KIND_COALESCE = 159,
  TW_KIND_WHEN = 160,
  TW_KIND_COMMIT = 161,             // no fields: a bare Node
  TW_KIND_ROLLBACK = 162,           // no fields: a bare Node
  TW_KIND_DEFINITION_ARGUMENT = 163,
  TW_KIND_CREATE_USER = 164,
  TW_KIND_DROP_USER = 165,
  TW_KIND_SHORT_VALUE = 166,        // Value with an inline 128-byte buffer
  TW_KIND_JOIN_TYPE = 167,          // made only while parsing; copied into 138
  TW_KIND_JOIN_CONDITION = 168      // made only while parsing; copied into 138
};

// Codes held in the integer fields.
enum {  // expression class
  TW_EXPR_NOT = 1,  // never made by the parser, which inverts in place
  TW_EXPR_AND = 2,
  TW_EXPR_OR = 3,
  TW_EXPR_OPERATOR = 4
};
enum {  // operator of class TW_EXPR_OPERATOR; also of quantified comparisons
  TW_OP_PLUS = 1,
  TW_OP_MINUS = 2,
  TW_OP_CONCAT = 3,
  TW_OP_MULTIPLY = 4,
  TW_OP_DIVIDE = 5,
  TW_OP_NEGATE = 6,  // unary minus: left operand NULL
  TW_OP_LT = 7,
  TW_OP_GT = 8,
  TW_OP_GE = 9,
  TW_OP_LE = 10,
  TW_OP_EQ = 11,
  TW_OP_NE = 12
};
enum { TW_DROP_NONE = 0, TW_DROP_CASCADE = 1, TW_DROP_RESTRICT = 2 };
enum { TW_ORDER_ASC = 1, TW_ORDER_DESC = 2 };
enum { TW_QUANTIFIER_NONE = 0, TW_QUANTIFIER_ALL = 1, TW_QUANTIFIER_DISTINCT = 2 };  // SELECT
enum { TW_COMPARE_ALL = 1, TW_COMPARE_ANY = 2, TW_COMPARE_SOME = 3 };  // quantified comparison
enum { TW_JOIN_INNER = 2, TW_JOIN_OUTER = 3 };                         // join class
enum { TW_JOIN_LEFT = 4, TW_JOIN_RIGHT = 6, TW_JOIN_FULL = 8 };        // join side
enum {  // column constraints use all but 4, table constraints 1 to 4
  TW_CONSTRAINT_UNIQUE = 1,
  TW_CONSTRAINT_PRIMARY_KEY = 2,
  TW_CONSTRAINT_CHECK = 3,
  TW_CONSTRAINT_FOREIGN_KEY = 4,
  TW_CONSTRAINT_NOT_NULL = 5,
  TW_CONSTRAINT_REFERENCES = 6,
  TW_CONSTRAINT_DEFAULT = 7,
  TW_CONSTRAINT_AUTO_INCREMENT = 8,
  TW_CONSTRAINT_NULL = 9,
  TW_CONSTRAINT_STORAGE = 10  // AS: the column's storage mapping
};
enum {  // delete rule of a foreign key
  TW_DELETE_NO_ACTION = 0,
  TW_DELETE_CASCADE = 1,
  TW_DELETE_SET_NULL = 2,
  TW_DELETE_SET_DEFAULT = 3
};
enum {  // privilege action
  TW_PRIVILEGE_DELETE = 1,
  TW_PRIVILEGE_INSERT = 2,
  TW_PRIVILEGE_SELECT = 3,
  TW_PRIVILEGE_UPDATE = 4,
  TW_PRIVILEGE_REFERENCES = 5
};
enum { TW_INSERT_VALUE_NULL = 1, TW_INSERT_VALUE_DEFAULT = 2 };
enum {  // interval field
  TW_FIELD_YEAR = 1,
  TW_FIELD_MONTH = 2,
  TW_FIELD_DAY = 3,
  TW_FIELD_HOUR = 4,
  TW_FIELD_MINUTE = 5,
  TW_FIELD_END_SECOND = 6,    // SECOND as the end of a range
  TW_FIELD_SINGLE_SECOND = 7  // SECOND alone, with its precision node
};
enum {  // set function
  TW_SET_COUNT = 1,
  TW_SET_MAX = 2,
  TW_SET_MIN = 3,
  TW_SET_SUM = 4,
  TW_SET_AVG = 5,
  TW_SET_COUNT_ALL = 6  // COUNT(*)
};
enum { TW_TRIM_NONE = 0, TW_TRIM_LEADING = 1, TW_TRIM_TRAILING = 2, TW_TRIM_BOTH = 3 };

// Room of a parse handle's error text, its NUL included.
#define TW_SQL92_ERROR_TEXT 256

#ifdef __cplusplus
extern "C" {
#endif

// Records of other parts of the engine that the tree refers to.
typedef struct RDIColumnInfo RDIColumnInfo;
typedef struct RDIQualifier RDIQualifier;
typedef struct function_info function_info;
typedef struct plan_join plan_join;
typedef struct plan_select_item plan_select_item;
typedef struct plan_set_function plan_set_function;

typedef struct sql_list sql_list;
typedef struct sql_identifier sql_identifier;
typedef struct sql_table_name sql_table_name;
typedef struct sql_column_reference sql_column_reference;
typedef struct sql_select_prolog sql_select_prolog;
typedef struct sql_query sql_query;
typedef struct sql_query_expression sql_query_expression;
typedef struct sql_table_reference sql_table_reference;
typedef struct sql_joined_table sql_joined_table;
typedef struct sql_insert_source sql_insert_source;
typedef struct sql_column_definition sql_column_definition;
typedef struct sql_table_constraint sql_table_constraint;
typedef struct sql_data_type sql_data_type;
typedef struct sql_precision_scale sql_precision_scale;
typedef struct sql_interval_field sql_interval_field;
typedef struct sql_parameter_marker sql_parameter_marker;

// The parse handle: one statement text and the tree parsed from it.
typedef struct sql92_handle {
  sql_list* root;                        // statement nodes in text order; NULL until a parse succeeds
  tw_mem_handle* tree_memory;            // child of parent_memory: every node, text and value of the tree
  tw_mem_handle* parent_memory;          // the caller's handle, which holds this record
  char error_text[TW_SQL92_ERROR_TEXT];  // message of the last failed parse
  int32_t parameter_count;               // markers numbered so far; the next "?" takes this number
  int32_t return_marker;                 // number of the "{?=call" return marker (0)
  int32_t qualifier_count;               // restrictions of a query on a view; 0 otherwise
  RDIQualifier** qualifiers;             // NULL for ordinary statements
} sql92_handle;

// A list of X below is a list node whose List holds X nodes in text order;
// an optional list is NULL when its clause is absent. A "condition" or an
// "expression" is any node that can stand there (Node*).

struct sql_list {  // 153
  int32_t kind;
  List* list;
};

// Statements.

typedef struct sql_alter_add {  // 100
  int32_t kind;
  sql_table_name* table;
  sql_list* elements;  // one table element (128), or column definitions (120) for ADD ( ... )
} sql_alter_add;

typedef struct sql_alter_drop {  // 101
  int32_t kind;
  sql_table_name* table;
  sql_identifier* column;
  int32_t behaviour;  // TW_DROP_*
} sql_alter_drop;

typedef struct sql_create_index {  // 102
  int32_t kind;
  int32_t unique;
  sql_table_name* index;
  sql_table_name* table;
  sql_list* columns;   // index columns (127)
  int32_t key_number;  // ON KEY (n); 0 when absent
} sql_create_index;

typedef struct sql_create_table {  // 103
  int32_t kind;
  sql_table_name* table;
  sql_list* elements;  // table elements (128)
  sql_identifier* storage_as;
  sql_identifier* storage_on;
  Value* storage_literal;  // ON 'text'; at most one of the three storage fields is set
} sql_create_table;

typedef struct sql_create_view {  // 104
  int32_t kind;
  sql_table_name* view;
  sql_list* columns;  // identifiers, or NULL
  sql_query_expression* query;
  int32_t check_option;
} sql_create_view;

typedef struct sql_delete_positioned {  // 105
  int32_t kind;
  sql_table_name* table;
  sql_identifier* cursor;
} sql_delete_positioned;

typedef struct sql_delete_searched {  // 106
  int32_t kind;
  sql_table_name* table;
  Node* condition;
} sql_delete_searched;

typedef struct sql_drop_index {  // 107
  int32_t kind;
  sql_table_name* index;
} sql_drop_index;

typedef struct sql_drop_table {  // 108
  int32_t kind;
  sql_table_name* table;
  int32_t behaviour;
} sql_drop_table;

typedef struct sql_drop_view {  // 109
  int32_t kind;
  sql_table_name* view;
  int32_t behaviour;
} sql_drop_view;

typedef struct sql_grant {  // 110
  int32_t kind;
  sql_list* privileges;  // privileges (129); NULL for ALL
  sql_table_name* table;
  sql_list* grantees;    // identifiers; NULL for PUBLIC
  int32_t grant_option;
} sql_grant;

typedef struct sql_insert {  // 111
  int32_t kind;
  sql_table_name* table;
  sql_insert_source* source;
} sql_insert;

typedef struct sql_revoke {  // 112: the privileges come last, unlike GRANT
  int32_t kind;
  sql_table_name* table;
  sql_list* grantees;
  int32_t behaviour;
  sql_list* privileges;
} sql_revoke;

typedef struct sql_select_statement {  // 113
  int32_t kind;
  sql_query_expression* query;
  sql_list* order_by;  // order items (133)
} sql_select_statement;

typedef struct sql_select_for_update {  // 114
  int32_t kind;
  sql_select_prolog* prolog;
  sql_list* columns;  // column references after FOR UPDATE OF, or NULL
} sql_select_for_update;

struct sql_select_prolog {  // 115: SELECT ... FROM ... WHERE
  int32_t kind;
  int32_t quantifier;     // TW_QUANTIFIER_*
  sql_list* select_list;  // select sublists (130); NULL for "*"
  sql_list* from;         // table references (125)
  Node* condition;        // rewritten in place by the optimiser
  int32_t join_source;    // 1 on the validator's query around one side of a join
};

typedef struct sql_update_positioned {  // 116
  int32_t kind;
  sql_table_name* table;
  sql_list* set_clauses;  // 126
  sql_identifier* cursor;
} sql_update_positioned;

typedef struct sql_update_searched {  // 117
  int32_t kind;
  sql_table_name* table;
  sql_list* set_clauses;
  Node* condition;
} sql_update_searched;

typedef struct sql_procedure_call {  // 118
  int32_t kind;
  sql_table_name* name;
  sql_list* arguments;  // expressions; an element is NULL for an empty argument
  int32_t no_result;    // 1 for "{call", 0 for "{?=call"
  sql_parameter_marker* return_marker;
} sql_procedure_call;

typedef struct sql_create_user {  // 164
  int32_t kind;
  sql_identifier* user;
  sql_identifier* authorization;  // handed on as the new user's password
  sql_identifier* link;           // IN name: the storage target
} sql_create_user;

typedef struct sql_drop_user {  // 165
  int32_t kind;
  sql_identifier* user;
  sql_identifier* link;
} sql_drop_user;

// Names.

struct sql_table_name {  // 119: [[[link.]catalog.]schema.]table
  int32_t kind;
  sql_identifier* link;
  sql_identifier* schema;
  sql_identifier* catalog;
  sql_identifier* table;
};

struct sql_identifier {  // 121
  int32_t kind;
  char* text;      // upper case unless quoted
  int32_t quoted;  // 1 when written in double quotes
};

struct sql_column_reference {  // 132
  int32_t kind;
  sql_identifier* link;
  sql_identifier* schema;
  sql_identifier* catalog;
  sql_identifier* table;
  sql_identifier* column;  // NULL for t.*
  // Filled by name resolution.
  RDIColumnInfo* column_info;
  plan_select_item* select_item;  // the select item the name stands for
  select_plan* holder_plan;       // where it was found, when not the query being validated
  int32_t outer;                  // 1: a column of an enclosing query
  int32_t column_index;           // 0-based in its table, or in the select list that holds it
  int32_t table_index;            // FROM index; -1 alias, -2/-3 join sides, -6 derived
  sql_query* other_source;        // join conditions: the source the name was not found in
  int32_t driving_side;           // join conditions: 1 when found in the driving source
  // Set by the executor: a sorted row's value of the column.
  Value* attached_value;
  // The expression that the reference stands for when the validator binds one.
  Node* referenced_expression;
  // Column id of the view qualifier the reference was made for.
  int32_t view_column;
};

// Queries and table references.

struct sql_query {  // 122
  int32_t kind;
  sql_select_prolog* prolog;
  sql_list* group_by;  // expressions, or NULL
  Node* having;
  select_plan* plan;   // attached by the validator; read by extract_select
};

struct sql_query_expression {  // 123: a leaf sets only query, a UNION the other three
  int32_t kind;
  sql_query_expression* left;
  sql_query_expression* right;
  int32_t union_all;
  sql_query* query;
};

struct sql_table_reference {  // 125: exactly one of table, joined and derived is set
  int32_t kind;
  sql_table_name* table;
  sql_identifier* correlation;
  sql_joined_table* joined;
  sql_query* derived;
};

typedef struct sql_select_sublist {  // 130
  int32_t kind;
  Node* expression;
  sql_identifier* alias;
  sql_table_name* table;  // the t of t.*; then the first two are NULL
} sql_select_sublist;

typedef struct sql_order_item {  // 133
  int32_t kind;
  Node* key;
  int32_t column_number;  // 0 from the parser; the validator's column number, or -1
  int32_t ordering;       // TW_ORDER_*
} sql_order_item;

struct sql_joined_table {  // 138
  int32_t kind;
  sql_table_reference* left;
  int32_t natural;
  int32_t side;        // TW_JOIN_LEFT, _RIGHT, _FULL
  int32_t join_class;  // TW_JOIN_INNER, _OUTER
  sql_table_reference* right;
  Node* on;
  sql_list* using_columns;  // identifiers, or NULL
  plan_join* join_plan;     // attached by the validator
};

typedef struct sql_join_type {  // 167
  int32_t kind;
  int32_t side;
  int32_t join_class;
} sql_join_type;

typedef struct sql_join_condition {  // 168
  int32_t kind;
  Node* on;
  sql_list* using_columns;
} sql_join_condition;

// Data definition.

struct sql_column_definition {  // 120
  int32_t kind;
  sql_identifier* column;
  sql_data_type* data_type;
  sql_list* constraints;  // column constraints (135), or NULL
};

struct sql_insert_source {  // 124
  int32_t kind;
  int32_t default_values;
  sql_list* columns;  // identifiers, or NULL
  sql_query* query;
  sql_list* values;   // expressions or insert-value markers (137), or NULL
};

typedef struct sql_set_clause {  // 126
  int32_t kind;
  sql_identifier* column;
  int32_t set_null;     // = NULL
  int32_t set_default;  // = DEFAULT VALUE
  Node* value;
  sql_query* subquery;  // = ( query )
} sql_set_clause;

typedef struct sql_index_column {  // 127
  int32_t kind;
  sql_identifier* column;
  int32_t ordering;  // ASC also when absent
} sql_index_column;

typedef struct sql_table_element {  // 128
  int32_t kind;
  sql_column_definition* column;
  sql_table_constraint* constraint;
} sql_table_element;

typedef struct sql_privilege {  // 129
  int32_t kind;
  int32_t action;     // TW_PRIVILEGE_*
  sql_list* columns;  // identifiers, or NULL
} sql_privilege;

struct sql_data_type {  // 134
  int32_t kind;
  int32_t type;                // SQL type code
  int32_t length;              // length or precision; 0 when absent
  int32_t fraction_precision;  // of an interval TO SECOND (p); 0 when absent
  int32_t is_signed;           // integer types: 1 unless UNSIGNED; 0 for other types
  sql_precision_scale* precision_scale;
};

typedef struct sql_column_constraint {  // 135: which fields are set depends on type
  int32_t kind;
  int32_t type;                    // TW_CONSTRAINT_*
  sql_table_name* ref_table;       // REFERENCES
  sql_identifier* ref_column;      // REFERENCES
  Node* check;                     // CHECK
  Value* default_value;            // DEFAULT: a literal or the NULL value
  sql_identifier* storage_field;   // AS
  sql_list* definition_arguments;  // AS: definition arguments (163)
  int32_t auto_start;              // AUTO_INCREMENT; 0 when absent
  int32_t auto_step;               // AUTO_INCREMENT; 1 when absent
  Value* storage_literal;          // AS 'text'
  int32_t key_number;              // PRIMARY KEY ON KEY (n); 0 when absent
} sql_column_constraint;

struct sql_table_constraint {  // 136
  int32_t kind;
  int32_t type;               // TW_CONSTRAINT_UNIQUE to _FOREIGN_KEY
  sql_list* columns;          // identifiers
  Node* check;
  sql_table_name* ref_table;  // FOREIGN KEY
  sql_list* ref_columns;      // FOREIGN KEY
  int32_t delete_rule;        // TW_DELETE_*
  int32_t key_number;         // PRIMARY KEY ON KEY (n); 0 when absent
};

typedef struct sql_insert_value_marker {  // 137
  int32_t kind;
  int32_t marker;  // TW_INSERT_VALUE_*
} sql_insert_value_marker;

struct sql_precision_scale {  // 139
  int32_t kind;
  int32_t precision;
  int32_t scale;  // 0 when absent
};

typedef struct sql_interval_qualifier {  // 140: start and end, or single
  int32_t kind;
  sql_interval_field* start;
  sql_interval_field* end;
  sql_interval_field* single;
} sql_interval_qualifier;

struct sql_interval_field {  // 141
  int32_t kind;
  int32_t field;                         // TW_FIELD_*
  int32_t precision;                     // leading or fractional; 0 when absent
  sql_precision_scale* precision_scale;  // only for TW_FIELD_SINGLE_SECOND
};

typedef struct sql_interval_digits {  // 156: an interval literal's text, for MakeInterval
  int32_t kind;
  int32_t day;
  int32_t first;
  int32_t second;
  Value* seconds;      // set when the seconds have a fraction or three time fields were written
  int32_t count;       // how many of first and second are set
  int32_t day_part;    // a blank separated a day value from the time
  int32_t year_month;  // the years-months form
} sql_interval_digits;

typedef struct sql_definition_argument {  // 163
  int32_t kind;
  sql_identifier* name;
  Node* value;
} sql_definition_argument;

// Expressions and predicates.

typedef struct sql_cast {  // 142
  int32_t kind;
  Node* operand;  // NULL for CAST(NULL AS type)
  sql_data_type* data_type;
} sql_cast;

typedef struct sql_function_call {  // 143
  int32_t kind;
  int32_t function_id;  // negative for the keyword forms (POSITION, SUBSTRING, TRIM, ...)
  sql_list* arguments;
  Node* operand1;       // operands of the keyword forms
  Node* operand2;
  Node* operand3;
  const function_info* function;  // the function's row of the scalar-function table
} sql_function_call;

typedef struct sql_set_function {  // 144
  int32_t kind;
  int32_t function;  // TW_SET_*
  int32_t distinct;
  sql_column_reference* distinct_column;  // the argument with DISTINCT
  Node* argument;                         // the argument without DISTINCT
  plan_set_function* set_function;  // validator: its plan record, the executor's accumulator
  int32_t result_type;              // validator: SQL type of the result
} sql_set_function;

typedef struct sql_trim {  // 145
  int32_t kind;
  int32_t mode;          // TW_TRIM_*
  Node* trim_character;  // a character value or a parameter marker, or NULL
  Node* source;
} sql_trim;

typedef struct sql_exists {  // 146
  int32_t kind;
  sql_query* subquery;
  int32_t negated;
} sql_exists;

typedef struct sql_like {  // 147
  int32_t kind;
  Node* operand;
  int32_t negated;
  Node* pattern;    // a character value, a parameter marker or the USER value
  Node* escape;     // the same three forms, or NULL
  Value* program;   // the compiled pattern, made by compile_like
} sql_like;

typedef struct sql_null_test {  // 148
  int32_t kind;
  Node* column;     // the tested value expression (a column reference, or any other)
  int32_t negated;  // 1 for IS NOT NULL
} sql_null_test;

typedef struct sql_in {  // 150: exactly one of subquery and values is set
  int32_t kind;
  Node* operand;
  int32_t negated;
  sql_query* subquery;
  void* value_tree;       // executor: sub-query values already read (balanced tree)
  int32_t tree_complete;  // executor: the tree holds every value of the sub-query
  sql_list* values;
} sql_in;

typedef struct sql_quantified {  // 151
  int32_t kind;
  Node* operand;
  int32_t op;          // TW_OP_LT to TW_OP_NE
  int32_t quantifier;  // TW_COMPARE_*
  int32_t negated;
  sql_query* subquery;
} sql_quantified;

typedef struct sql_expression {  // 152
  int32_t kind;
  int32_t expr_class;  // TW_EXPR_*
  int32_t op;          // TW_OP_*; 0 for AND and OR
  Node* left;          // NULL for unary minus
  Node* right;         // also the operand of NOT; a query (122) for a scalar sub-query
  // Caches that evaluation fills and the plan keeps.
  Value* folded;       // the result once both operands proved constant
  Value* left_value;   // the value of a literal left operand
  Value* right_value;  // the value of a literal right operand
} sql_expression;

struct sql_parameter_marker {  // 155
  int32_t kind;
  int32_t number;      // from 0, in the order the parser meets the markers
  Value* bound_value;  // NULL in the tree
  // Filled by the validator.
  Node* type_source;           // the operand whose type the marker takes
  RDIColumnInfo* column_info;  // the target column, when no operand gives the type
  int32_t compared;            // 1: an operand of a comparison, never stored
};

typedef struct sql_case {  // 157
  int32_t kind;
  Node* operand;     // NULL for a searched CASE
  sql_list* whens;   // when clauses (160)
  Node* else_value;
  int32_t result_type;  // validator: SQL type of the result
} sql_case;

typedef struct sql_nullif {  // 158
  int32_t kind;
  Node* first;
  Node* second;
} sql_nullif;

typedef struct sql_coalesce {  // 159
  int32_t kind;
  sql_list* values;
} sql_coalesce;

typedef struct sql_when {  // 160
  int32_t kind;
  Node* condition;  // a condition, or the value compared with the case operand
  Node* result;
} sql_when;

#ifdef __cplusplus
}
#endif

#endif
