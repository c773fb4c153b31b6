/* The SQL grammar: statements, queries and conditions, value expressions and
   names, each rule with the node its action builds. An LALR(1) grammar for
   bison; the actions build on the parse's tree memory through the builders of
   grammar_actions.h and end a parse that they refuse by throwing
   sql92_refusal. The conflicts counted by %expect are all resolved by shifting:
   a join type after the right operand of a NATURAL join starts a join inside
   that operand, a string literal or "?" right after TRIM( is the trim
   character, and a parenthesised single value before OVERLAPS is a value. */
%define api.pure full
%define api.token.prefix {TOK_}
%define parse.error simple
%param {sql92_parse_context* context}
%expect 9

%code requires {
#include "sqlengine/compiler/parse_context.h"
#include "tw/sql_nodes.h"
}

%code {
// Generated from sql_grammar.y.
#include <cstring>

#include "sqlengine/compiler/grammar_actions.h"
#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/tree_helpers.h"
#include "support/tw_functions.h"
#include "support/tw_literal.h"

int sql92lex(YYSTYPE* value, void* scanner);

namespace {

int yylex(YYSTYPE* value, sql92_parse_context* context) {
  return sql92lex(value, context->scanner);
}

void yyerror(sql92_parse_context* context, const char* message) {
  sql92error(context, message);
}

// The parser engine's two messages in the system's words.
const char* parser_message(const char* message) {
  if (std::strcmp(message, "syntax error") == 0) return "parse error";
  if (std::strcmp(message, "memory exhausted") == 0) return "parser stack overflow";
  return message;
}

Node* N(void* node) { return static_cast<Node*>(node); }
sql_list* L(sql92_parse_context* context, void* item, sql_list* list) {
  return nodeList(context->handle, item, list);
}
Node* E(sql92_parse_context* context, int32_t expr_class, int32_t op, Node* left, Node* right) {
  return reinterpret_cast<Node*>(MakeExpr(context->handle, expr_class, op, left, right));
}
sql_identifier* I(Node* node) { return reinterpret_cast<sql_identifier*>(node); }
sql_table_name* T(Node* node) { return reinterpret_cast<sql_table_name*>(node); }
sql_query* Q(Node* node) { return reinterpret_cast<sql_query*>(node); }
sql_column_reference* C(Node* node) { return reinterpret_cast<sql_column_reference*>(node); }

template <typename T>
T* make(sql92_parse_context* context, int32_t kind) { return make_node<T>(context, kind); }

Node* join_kind(sql92_parse_context* context, int32_t side, int32_t join_class) {
  auto* node = make<sql_join_type>(context, TW_KIND_JOIN_TYPE);
  node->side = side;
  node->join_class = join_class;
  return N(node);
}

char* keyword(const char* name) { return const_cast<char*>(name); }

}  // namespace

#define YY_(message) parser_message(message)
#define YYINITDEPTH TW_SQL92_STACK_INITIAL
#define YYMAXDEPTH TW_SQL92_STACK_LIMIT
#define YYMALLOC(size) sql92_stack_alloc(context, size)
#define YYFREE(block) sql92_stack_free(context, block)
}

%union {
  Node* node;
  sql_list* list;
  char* text;
  int32_t integer;
}

%token <text> IDENTIFIER QUOTED_IDENTIFIER IDENTIFIER_PERIOD QUOTED_IDENTIFIER_PERIOD
%token <text> STRING_LITERAL UNSIGNED_INTEGER APPROX_NUMBER HEX_STRING BIT_STRING
%token CONCAT "||" NE "<>" GE ">=" LE "<="
%token FN_OPEN "{fn" TS_OPEN "{ts" D_OPEN "{d" T_OPEN "{t" OJ_OPEN "{oj"
%token ESCAPE_OPEN "{escape" CALL_OPEN "{call" INTERVAL_OPEN "{interval"
%token RETURN_CALL_OPEN "{?=call"
%token INTERVAL_QUOTE INTERVAL_BLANK

%token ADD ALL ALTER AND ANY AS ASC AUTHORIZATION AUTO_INCREMENT AVG BETWEEN BIGINT
%token BINARY BIT BIT_LENGTH BLOB BOTH BY CASCADE CASE CAST CHAR CHAR_LENGTH CHARACTER
%token CHARACTER_LENGTH CHECK COALESCE COLUMN COMMIT CONSTRAINT COUNT CREATE CURRENT
%token CURRENT_DATE CURRENT_TIME CURRENT_TIMESTAMP CURRENT_USER DATE DATETIME DAY DEC
%token DECIMAL DEFAULT DELETE DESC DISTINCT DOUBLE DROP ELSE END ESCAPE EXISTS FLOAT FOR
%token FOREIGN FROM FULL GRANT GROUP HAVING HOUR IMAGE IN INDEX INNER INSERT INT INTEGER
%token INTERVAL INTO IS JOIN KEY LEADING LEFT LIKE LONG LONGBLOB MAX MEDIUMBLOB MEMO
%token MIDDLEINT MIN MINUTE MONTH NATURAL NO NOT NULL NULLIF NUMERIC OCTET_LENGTH OF ON
%token OPTION OR ORDER OUTER OVERLAPS POSITION PRECISION PRIMARY PRIVILEGES PUBLIC REAL
%token REFERENCES RESTRICT REVOKE RIGHT ROLLBACK SECOND SELECT SET SIGNED SMALLINT SOME
%token SUBSTRING SUM TABLE TEXT THEN TIME TIMESTAMP TINYBLOB TINYINT TO TRAILING TRIM
%token UNION UNIQUE UNSIGNED UPDATE USER USING VALUE VALUES VARBINARY VARCHAR VARYING
%token VIEW WHEN WHERE WITH WORK YEAR

%right UNION

%type <list> statement_list column_definition_list column_identifier_list index_column_list
%type <list> table_element_list column_constraint_list column_constraints_opt definition_arg_list
%type <list> privileges privilege_list grantees identifier_list insert_value_list set_clause_list
%type <list> call_args call_arg_list sort_list column_reference_list_opt column_reference_list
%type <list> select_list select_sublist_list table_reference_list group_by_opt value_list
%type <list> function_arguments function_arguments_opt when_list row_value view_columns_opt

%type <node> statement alter_table create_index create_table create_view create_user drop_user
%type <node> delete_statement drop_index drop_table drop_view grant_statement insert_statement
%type <node> revoke_statement select_statement select_for_update update_statement procedure_call
%type <node> commit_statement rollback_statement
%type <node> table_element column_definition index_column column_identifier table_constraint
%type <node> column_constraint definition_arg data_type interval_type precision_scale_opt
%type <node> privilege insert_source insert_value set_clause call_arg
%type <node> query_expression select_block select_prolog subquery select_sublist
%type <node> sort_specification table_reference joined_table join_type join_specification
%type <node> correlation_opt where_opt having_opt
%type <node> search_condition condition boolean_term boolean_factor boolean_primary predicate
%type <node> like_operand escape_operand
%type <node> value_expression term factor value_primary literal exact_number
%type <node> interval_literal interval_string interval_seconds interval_qualifier
%type <node> start_field end_field single_field
%type <node> function_call cast_specification case_form when_clause else_opt trim_character_opt
%type <node> identifier qualifier_part column_name_or_star qualified_name column_reference
%type <node> table_name character_string_literal authorization_opt link_opt

%type <integer> drop_behaviour delete_rule_opt key_number_opt ordering_opt grant_option_opt
%type <integer> check_option_opt set_quantifier_opt union_all_opt sign_flag_opt length_opt
%type <integer> time_precision_opt interval_sign_opt trim_specification_opt integer
%type <text> keyword_function_name
%type <integer> set_function_name extract_field comparison_operator
%type <integer> quantifier not_opt

%%

start
  : statement_list { context->handle->root = $1; }
  ;

statement_list
  : statement { $$ = L(context, $1, nullptr); }
  | statement_list ';' statement { $$ = L(context, $3, $1); }
  ;

statement
  : alter_table | create_index | create_table | create_view | create_user | drop_user
  | delete_statement | drop_index | drop_table | drop_view | grant_statement
  | insert_statement | revoke_statement | select_statement | select_for_update
  | update_statement | procedure_call | commit_statement | rollback_statement
  ;

/* Data definition. */

alter_table
  : ALTER TABLE table_name ADD column_opt table_element {
      auto* node = make<sql_alter_add>(context, TW_KIND_ALTER_ADD);
      node->table = T($3);
      node->elements = L(context, $6, nullptr);
      $$ = N(node);
    }
  | ALTER TABLE table_name ADD column_opt '(' column_definition_list ')' {
      auto* node = make<sql_alter_add>(context, TW_KIND_ALTER_ADD);
      node->table = T($3);
      node->elements = $7;
      $$ = N(node);
    }
  | ALTER TABLE table_name DROP column_opt column_identifier drop_behaviour {
      auto* node = make<sql_alter_drop>(context, TW_KIND_ALTER_DROP);
      node->table = T($3);
      node->column = I($6);
      node->behaviour = $7;
      $$ = N(node);
    }
  ;

column_opt
  : %empty
  | COLUMN
  ;

column_definition_list
  : column_definition { $$ = L(context, $1, nullptr); }
  | column_definition_list ',' column_definition { $$ = L(context, $3, $1); }
  ;

create_index
  : CREATE INDEX table_name ON table_name '(' index_column_list ')' key_number_opt {
      auto* node = make<sql_create_index>(context, TW_KIND_CREATE_INDEX);
      node->index = T($3);
      node->table = T($5);
      node->columns = $7;
      node->key_number = $9;
      $$ = N(node);
    }
  | CREATE UNIQUE INDEX table_name ON table_name '(' index_column_list ')' key_number_opt {
      auto* node = make<sql_create_index>(context, TW_KIND_CREATE_INDEX);
      node->unique = 1;
      node->index = T($4);
      node->table = T($6);
      node->columns = $8;
      node->key_number = $10;
      $$ = N(node);
    }
  ;

key_number_opt
  : %empty { $$ = 0; }
  | ON KEY '(' integer ')' { $$ = $4; }
  ;

index_column_list
  : index_column { $$ = L(context, $1, nullptr); }
  | index_column_list ',' index_column { $$ = L(context, $3, $1); }
  ;

index_column
  : column_identifier ordering_opt {
      auto* node = make<sql_index_column>(context, TW_KIND_INDEX_COLUMN);
      node->column = I($1);
      node->ordering = $2;
      $$ = N(node);
    }
  ;

ordering_opt
  : %empty { $$ = TW_ORDER_ASC; }
  | ASC { $$ = TW_ORDER_ASC; }
  | DESC { $$ = TW_ORDER_DESC; }
  ;

create_table
  : CREATE TABLE table_name '(' table_element_list ')' {
      auto* node = make<sql_create_table>(context, TW_KIND_CREATE_TABLE);
      node->table = T($3);
      node->elements = $5;
      $$ = N(node);
    }
  | CREATE TABLE table_name ON identifier '(' table_element_list ')' {
      auto* node = make<sql_create_table>(context, TW_KIND_CREATE_TABLE);
      node->table = T($3);
      node->storage_on = I($5);
      node->elements = $7;
      $$ = N(node);
    }
  | CREATE TABLE table_name ON character_string_literal '(' table_element_list ')' {
      auto* node = make<sql_create_table>(context, TW_KIND_CREATE_TABLE);
      node->table = T($3);
      node->storage_literal = reinterpret_cast<Value*>($5);
      node->elements = $7;
      $$ = N(node);
    }
  | CREATE TABLE table_name AS identifier '(' table_element_list ')' {
      auto* node = make<sql_create_table>(context, TW_KIND_CREATE_TABLE);
      node->table = T($3);
      node->storage_as = I($5);
      node->elements = $7;
      $$ = N(node);
    }
  ;

table_element_list
  : table_element { $$ = L(context, $1, nullptr); }
  | table_element_list ',' table_element { $$ = L(context, $3, $1); }
  ;

table_element
  : column_definition {
      auto* node = make<sql_table_element>(context, TW_KIND_TABLE_ELEMENT);
      node->column = reinterpret_cast<sql_column_definition*>($1);
      $$ = N(node);
    }
  | table_constraint {
      auto* node = make<sql_table_element>(context, TW_KIND_TABLE_ELEMENT);
      node->constraint = reinterpret_cast<sql_table_constraint*>($1);
      $$ = N(node);
    }
  ;

column_definition
  : column_identifier { sql92_indatatype(context, 1); } data_type { sql92_indatatype(context, 0); }
    column_constraints_opt {
      auto* node = make<sql_column_definition>(context, TW_KIND_COLUMN_DEFINITION);
      node->column = I($1);
      node->data_type = reinterpret_cast<sql_data_type*>($3);
      node->constraints = $5;
      $$ = N(node);
    }
  ;

column_identifier
  : identifier
  ;

column_identifier_list
  : column_identifier { $$ = L(context, $1, nullptr); }
  | column_identifier_list ',' column_identifier { $$ = L(context, $3, $1); }
  ;

constraint_name_opt
  : %empty
  | CONSTRAINT identifier
  ;

table_constraint
  : constraint_name_opt UNIQUE '(' column_identifier_list ')' {
      auto* node = make<sql_table_constraint>(context, TW_KIND_TABLE_CONSTRAINT);
      node->type = TW_CONSTRAINT_UNIQUE;
      node->columns = $4;
      $$ = N(node);
    }
  | constraint_name_opt PRIMARY KEY '(' column_identifier_list ')' key_number_opt {
      auto* node = make<sql_table_constraint>(context, TW_KIND_TABLE_CONSTRAINT);
      node->type = TW_CONSTRAINT_PRIMARY_KEY;
      node->columns = $5;
      node->key_number = $7;
      $$ = N(node);
    }
  | constraint_name_opt CHECK '(' condition ')' {
      auto* node = make<sql_table_constraint>(context, TW_KIND_TABLE_CONSTRAINT);
      node->type = TW_CONSTRAINT_CHECK;
      node->check = $4;
      $$ = N(node);
    }
  | constraint_name_opt FOREIGN KEY '(' column_identifier_list ')'
    REFERENCES table_name '(' column_identifier_list ')' delete_rule_opt {
      auto* node = make<sql_table_constraint>(context, TW_KIND_TABLE_CONSTRAINT);
      node->type = TW_CONSTRAINT_FOREIGN_KEY;
      node->columns = $5;
      node->ref_table = T($8);
      node->ref_columns = $10;
      node->delete_rule = $12;
      $$ = N(node);
    }
  ;

delete_rule_opt
  : %empty { $$ = TW_DELETE_NO_ACTION; }
  | ON DELETE NO identifier { $$ = TW_DELETE_NO_ACTION; }
  | ON DELETE CASCADE { $$ = TW_DELETE_CASCADE; }
  | ON DELETE SET NULL { $$ = TW_DELETE_SET_NULL; }
  | ON DELETE SET DEFAULT { $$ = TW_DELETE_SET_DEFAULT; }
  ;

column_constraints_opt
  : %empty { $$ = nullptr; }
  | column_constraint_list
  ;

column_constraint_list
  : column_constraint { $$ = L(context, $1, nullptr); }
  | column_constraint_list column_constraint { $$ = L(context, $2, $1); }
  ;

column_constraint
  : CHECK '(' condition ')' {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_CHECK;
      node->check = $3;
      $$ = N(node);
    }
  | AUTO_INCREMENT {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_AUTO_INCREMENT;
      node->auto_step = 1;
      $$ = N(node);
    }
  | AUTO_INCREMENT '(' integer ')' {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_AUTO_INCREMENT;
      node->auto_start = $3;
      node->auto_step = 1;
      $$ = N(node);
    }
  | AUTO_INCREMENT '(' integer ',' integer ')' {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_AUTO_INCREMENT;
      node->auto_start = $3;
      node->auto_step = $5;
      $$ = N(node);
    }
  | NOT NULL {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_NOT_NULL;
      $$ = N(node);
    }
  | NULL {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_NULL;
      $$ = N(node);
    }
  | PRIMARY KEY key_number_opt {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_PRIMARY_KEY;
      node->key_number = $3;
      $$ = N(node);
    }
  | REFERENCES table_name {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_REFERENCES;
      node->ref_table = T($2);
      $$ = N(node);
    }
  | REFERENCES table_name '(' column_identifier ')' {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_REFERENCES;
      node->ref_table = T($2);
      node->ref_column = I($4);
      $$ = N(node);
    }
  | UNIQUE {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_UNIQUE;
      $$ = N(node);
    }
  | DEFAULT literal {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_DEFAULT;
      node->default_value = reinterpret_cast<Value*>($2);
      $$ = N(node);
    }
  | DEFAULT NULL {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_DEFAULT;
      node->default_value = check_value(context, MakeNull(context->handle->tree_memory));
      $$ = N(node);
    }
  | AS identifier '(' definition_arg_list ')' {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_STORAGE;
      node->storage_field = I($2);
      node->definition_arguments = $4;
      $$ = N(node);
    }
  | AS identifier {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_STORAGE;
      node->storage_field = I($2);
      $$ = N(node);
    }
  | AS character_string_literal {
      auto* node = make<sql_column_constraint>(context, TW_KIND_COLUMN_CONSTRAINT);
      node->type = TW_CONSTRAINT_STORAGE;
      node->storage_literal = reinterpret_cast<Value*>($2);
      $$ = N(node);
    }
  ;

definition_arg_list
  : definition_arg { $$ = L(context, $1, nullptr); }
  | definition_arg_list ',' definition_arg { $$ = L(context, $3, $1); }
  ;

definition_arg
  : identifier '=' value_expression {
      auto* node = make<sql_definition_argument>(context, TW_KIND_DEFINITION_ARGUMENT);
      node->name = I($1);
      node->value = $3;
      $$ = N(node);
    }
  | value_expression {
      auto* node = make<sql_definition_argument>(context, TW_KIND_DEFINITION_ARGUMENT);
      node->value = $1;
      $$ = N(node);
    }
  ;

data_type
  : CHAR length_opt { $$ = N(make_data_type(context, 1, $2, 0, 0, nullptr)); }
  | CHARACTER length_opt { $$ = N(make_data_type(context, 1, $2, 0, 0, nullptr)); }
  | CHARACTER VARYING '(' integer ')' { $$ = N(make_data_type(context, 12, $4, 0, 0, nullptr)); }
  | CHAR VARYING '(' integer ')' { $$ = N(make_data_type(context, 12, $4, 0, 0, nullptr)); }
  | VARCHAR '(' integer ')' { $$ = N(make_data_type(context, 12, $3, 0, 0, nullptr)); }
  | LONG VARCHAR { $$ = N(make_data_type(context, -1, 0, 0, 0, nullptr)); }
  | TEXT { $$ = N(make_data_type(context, -1, 0, 0, 0, nullptr)); }
  | MEMO { $$ = N(make_data_type(context, -1, 0, 0, 0, nullptr)); }
  | DECIMAL precision_scale_opt {
      $$ = N(make_data_type(context, 3, 0, 0, 0, reinterpret_cast<sql_precision_scale*>($2)));
    }
  | DEC precision_scale_opt {
      $$ = N(make_data_type(context, 3, 0, 0, 0, reinterpret_cast<sql_precision_scale*>($2)));
    }
  | NUMERIC precision_scale_opt {
      $$ = N(make_data_type(context, 2, 0, 0, 0, reinterpret_cast<sql_precision_scale*>($2)));
    }
  | SMALLINT sign_flag_opt { $$ = N(make_data_type(context, 5, 0, 0, $2, nullptr)); }
  | MIDDLEINT sign_flag_opt { $$ = N(make_data_type(context, 5, 0, 0, $2, nullptr)); }
  | INTEGER sign_flag_opt { $$ = N(make_data_type(context, 4, 0, 0, $2, nullptr)); }
  | INT sign_flag_opt { $$ = N(make_data_type(context, 4, 0, 0, $2, nullptr)); }
  | TINYINT sign_flag_opt { $$ = N(make_data_type(context, -6, 0, 0, $2, nullptr)); }
  | BIGINT sign_flag_opt { $$ = N(make_data_type(context, -5, 0, 0, $2, nullptr)); }
  | REAL { $$ = N(make_data_type(context, 7, 0, 0, 0, nullptr)); }
  | FLOAT length_opt { $$ = N(make_data_type(context, 6, $2, 0, 0, nullptr)); }
  | DOUBLE { $$ = N(make_data_type(context, 8, 0, 0, 0, nullptr)); }
  | DOUBLE PRECISION { $$ = N(make_data_type(context, 8, 0, 0, 0, nullptr)); }
  | BIT { $$ = N(make_data_type(context, -7, 0, 0, 0, nullptr)); }
  | BINARY '(' integer ')' { $$ = N(make_data_type(context, -2, $3, 0, 0, nullptr)); }
  | VARBINARY '(' integer ')' { $$ = N(make_data_type(context, -3, $3, 0, 0, nullptr)); }
  | LONG VARBINARY { $$ = N(make_data_type(context, -4, 0, 0, 0, nullptr)); }
  | BLOB { $$ = N(make_data_type(context, -4, 0, 0, 0, nullptr)); }
  | TINYBLOB { $$ = N(make_data_type(context, -4, 0, 0, 0, nullptr)); }
  | MEDIUMBLOB { $$ = N(make_data_type(context, -4, 0, 0, 0, nullptr)); }
  | LONGBLOB { $$ = N(make_data_type(context, -4, 0, 0, 0, nullptr)); }
  | IMAGE { $$ = N(make_data_type(context, -4, 0, 0, 0, nullptr)); }
  | DATE { $$ = N(make_data_type(context, 91, 0, 0, 0, nullptr)); }
  | TIME length_opt { $$ = N(make_data_type(context, 92, $2, 0, 0, nullptr)); }
  | TIMESTAMP length_opt { $$ = N(make_data_type(context, 93, $2, 0, 0, nullptr)); }
  | DATETIME { $$ = N(make_data_type(context, 93, 0, 0, 0, nullptr)); }
  | INTERVAL interval_type { $$ = $2; }
  ;

length_opt
  : %empty { $$ = 0; }
  | '(' integer ')' { $$ = $2; }
  ;

precision_scale_opt
  : %empty { $$ = nullptr; }
  | '(' integer ')' { $$ = N(make_precision_scale(context, $2, 0)); }
  | '(' integer ',' integer ')' { $$ = N(make_precision_scale(context, $2, $4)); }
  ;

sign_flag_opt
  : %empty { $$ = 1; }
  | SIGNED { $$ = 1; }
  | UNSIGNED { $$ = 0; }
  ;

interval_type
  : YEAR length_opt { $$ = N(make_data_type(context, 101, $2, 0, 0, nullptr)); }
  | MONTH length_opt { $$ = N(make_data_type(context, 102, $2, 0, 0, nullptr)); }
  | DAY length_opt { $$ = N(make_data_type(context, 103, $2, 0, 0, nullptr)); }
  | HOUR length_opt { $$ = N(make_data_type(context, 104, $2, 0, 0, nullptr)); }
  | MINUTE length_opt { $$ = N(make_data_type(context, 105, $2, 0, 0, nullptr)); }
  | SECOND precision_scale_opt {
      $$ = N(make_data_type(context, 106, 0, 0, 0, reinterpret_cast<sql_precision_scale*>($2)));
    }
  | YEAR length_opt TO MONTH { $$ = N(make_data_type(context, 107, $2, 0, 0, nullptr)); }
  | DAY length_opt TO HOUR { $$ = N(make_data_type(context, 108, $2, 0, 0, nullptr)); }
  | DAY length_opt TO MINUTE { $$ = N(make_data_type(context, 109, $2, 0, 0, nullptr)); }
  | DAY length_opt TO SECOND length_opt { $$ = N(make_data_type(context, 110, $2, $5, 0, nullptr)); }
  | HOUR length_opt TO MINUTE { $$ = N(make_data_type(context, 111, $2, 0, 0, nullptr)); }
  | HOUR length_opt TO SECOND length_opt { $$ = N(make_data_type(context, 112, $2, $5, 0, nullptr)); }
  | MINUTE length_opt TO SECOND length_opt {
      $$ = N(make_data_type(context, 113, $2, $5, 0, nullptr));
    }
  ;

create_view
  : CREATE VIEW table_name view_columns_opt AS query_expression check_option_opt {
      auto* node = make<sql_create_view>(context, TW_KIND_CREATE_VIEW);
      node->view = T($3);
      node->columns = $4;
      node->query = reinterpret_cast<sql_query_expression*>($6);
      node->check_option = $7;
      $$ = N(node);
    }
  ;

view_columns_opt
  : %empty { $$ = nullptr; }
  | '(' column_identifier_list ')' { $$ = $2; }
  ;

check_option_opt
  : %empty { $$ = 0; }
  | WITH CHECK OPTION { $$ = 1; }
  ;

drop_index
  : DROP INDEX table_name {
      auto* node = make<sql_drop_index>(context, TW_KIND_DROP_INDEX);
      node->index = T($3);
      $$ = N(node);
    }
  | DROP INDEX table_name ON table_name {
      auto* node = make<sql_drop_index>(context, TW_KIND_DROP_INDEX);
      node->index = T($3);
      $$ = N(node);
    }
  ;

drop_table
  : DROP TABLE table_name drop_behaviour {
      auto* node = make<sql_drop_table>(context, TW_KIND_DROP_TABLE);
      node->table = T($3);
      node->behaviour = $4;
      $$ = N(node);
    }
  ;

drop_view
  : DROP VIEW table_name drop_behaviour {
      auto* node = make<sql_drop_view>(context, TW_KIND_DROP_VIEW);
      node->view = T($3);
      node->behaviour = $4;
      $$ = N(node);
    }
  ;

drop_behaviour
  : %empty { $$ = TW_DROP_NONE; }
  | CASCADE { $$ = TW_DROP_CASCADE; }
  | RESTRICT { $$ = TW_DROP_RESTRICT; }
  ;

/* Privileges and users. */

grant_statement
  : GRANT privileges ON table_opt table_name TO grantees grant_option_opt {
      auto* node = make<sql_grant>(context, TW_KIND_GRANT);
      node->privileges = $2;
      node->table = T($5);
      node->grantees = $7;
      node->grant_option = $8;
      $$ = N(node);
    }
  ;

revoke_statement
  : REVOKE privileges ON table_opt table_name FROM grantees drop_behaviour {
      auto* node = make<sql_revoke>(context, TW_KIND_REVOKE);
      node->table = T($5);
      node->grantees = $7;
      node->behaviour = $8;
      node->privileges = $2;
      $$ = N(node);
    }
  ;

table_opt
  : %empty
  | TABLE
  ;

grant_option_opt
  : %empty { $$ = 0; }
  | WITH GRANT OPTION { $$ = 1; }
  ;

privileges
  : ALL { $$ = nullptr; }
  | ALL PRIVILEGES { $$ = nullptr; }
  | privilege_list
  ;

privilege_list
  : privilege { $$ = L(context, $1, nullptr); }
  | privilege_list ',' privilege { $$ = L(context, $3, $1); }
  ;

privilege
  : DELETE {
      auto* node = make<sql_privilege>(context, TW_KIND_PRIVILEGE);
      node->action = TW_PRIVILEGE_DELETE;
      $$ = N(node);
    }
  | INSERT {
      auto* node = make<sql_privilege>(context, TW_KIND_PRIVILEGE);
      node->action = TW_PRIVILEGE_INSERT;
      $$ = N(node);
    }
  | SELECT {
      auto* node = make<sql_privilege>(context, TW_KIND_PRIVILEGE);
      node->action = TW_PRIVILEGE_SELECT;
      $$ = N(node);
    }
  | UPDATE {
      auto* node = make<sql_privilege>(context, TW_KIND_PRIVILEGE);
      node->action = TW_PRIVILEGE_UPDATE;
      $$ = N(node);
    }
  | UPDATE '(' column_identifier_list ')' {
      auto* node = make<sql_privilege>(context, TW_KIND_PRIVILEGE);
      node->action = TW_PRIVILEGE_UPDATE;
      node->columns = $3;
      $$ = N(node);
    }
  | REFERENCES {
      auto* node = make<sql_privilege>(context, TW_KIND_PRIVILEGE);
      node->action = TW_PRIVILEGE_REFERENCES;
      $$ = N(node);
    }
  | REFERENCES '(' column_identifier_list ')' {
      auto* node = make<sql_privilege>(context, TW_KIND_PRIVILEGE);
      node->action = TW_PRIVILEGE_REFERENCES;
      node->columns = $3;
      $$ = N(node);
    }
  ;

grantees
  : PUBLIC { $$ = nullptr; }
  | identifier_list
  ;

identifier_list
  : identifier { $$ = L(context, $1, nullptr); }
  | identifier_list ',' identifier { $$ = L(context, $3, $1); }
  ;

create_user
  : CREATE USER identifier authorization_opt link_opt {
      auto* node = make<sql_create_user>(context, TW_KIND_CREATE_USER);
      node->user = I($3);
      node->authorization = I($4);
      node->link = I($5);
      $$ = N(node);
    }
  ;

drop_user
  : DROP USER identifier link_opt {
      auto* node = make<sql_drop_user>(context, TW_KIND_DROP_USER);
      node->user = I($3);
      node->link = I($4);
      $$ = N(node);
    }
  ;

authorization_opt
  : %empty { $$ = nullptr; }
  | AUTHORIZATION identifier { $$ = $2; }
  ;

link_opt
  : %empty { $$ = nullptr; }
  | IN identifier { $$ = $2; }
  ;

/* Data manipulation. */

insert_statement
  : INSERT INTO table_name insert_source {
      auto* node = make<sql_insert>(context, TW_KIND_INSERT);
      node->table = T($3);
      node->source = reinterpret_cast<sql_insert_source*>($4);
      $$ = N(node);
    }
  ;

insert_source
  : DEFAULT VALUES {
      auto* node = make<sql_insert_source>(context, TW_KIND_INSERT_SOURCE);
      node->default_values = 1;
      $$ = N(node);
    }
  | select_block {
      auto* node = make<sql_insert_source>(context, TW_KIND_INSERT_SOURCE);
      node->query = Q($1);
      $$ = N(node);
    }
  | '(' column_identifier_list ')' select_block {
      auto* node = make<sql_insert_source>(context, TW_KIND_INSERT_SOURCE);
      node->columns = $2;
      node->query = Q($4);
      $$ = N(node);
    }
  | VALUES '(' insert_value_list ')' {
      auto* node = make<sql_insert_source>(context, TW_KIND_INSERT_SOURCE);
      node->values = $3;
      $$ = N(node);
    }
  | '(' column_identifier_list ')' VALUES '(' insert_value_list ')' {
      auto* node = make<sql_insert_source>(context, TW_KIND_INSERT_SOURCE);
      node->columns = $2;
      node->values = $6;
      $$ = N(node);
    }
  ;

insert_value_list
  : insert_value { $$ = L(context, $1, nullptr); }
  | insert_value_list ',' insert_value { $$ = L(context, $3, $1); }
  ;

insert_value
  : value_expression
  | NULL {
      auto* node = make<sql_insert_value_marker>(context, TW_KIND_INSERT_VALUE_MARKER);
      node->marker = TW_INSERT_VALUE_NULL;
      $$ = N(node);
    }
  | DEFAULT {
      auto* node = make<sql_insert_value_marker>(context, TW_KIND_INSERT_VALUE_MARKER);
      node->marker = TW_INSERT_VALUE_DEFAULT;
      $$ = N(node);
    }
  ;

update_statement
  : UPDATE table_name SET set_clause_list where_opt {
      auto* node = make<sql_update_searched>(context, TW_KIND_UPDATE_SEARCHED);
      node->table = T($2);
      node->set_clauses = $4;
      node->condition = $5;
      $$ = N(node);
    }
  | UPDATE table_name SET set_clause_list WHERE CURRENT OF identifier {
      auto* node = make<sql_update_positioned>(context, TW_KIND_UPDATE_POSITIONED);
      node->table = T($2);
      node->set_clauses = $4;
      node->cursor = I($8);
      $$ = N(node);
    }
  ;

set_clause_list
  : set_clause { $$ = L(context, $1, nullptr); }
  | set_clause_list ',' set_clause { $$ = L(context, $3, $1); }
  ;

set_clause
  : column_identifier '=' value_expression {
      auto* node = make<sql_set_clause>(context, TW_KIND_SET_CLAUSE);
      node->column = I($1);
      node->value = $3;
      $$ = N(node);
    }
  | column_identifier '=' '(' select_block ')' {
      auto* node = make<sql_set_clause>(context, TW_KIND_SET_CLAUSE);
      node->column = I($1);
      node->subquery = Q($4);
      $$ = N(node);
    }
  | column_identifier '=' NULL {
      auto* node = make<sql_set_clause>(context, TW_KIND_SET_CLAUSE);
      node->column = I($1);
      node->set_null = 1;
      $$ = N(node);
    }
  | column_identifier '=' DEFAULT VALUE {
      auto* node = make<sql_set_clause>(context, TW_KIND_SET_CLAUSE);
      node->column = I($1);
      node->set_default = 1;
      $$ = N(node);
    }
  ;

delete_statement
  : DELETE FROM table_name where_opt {
      auto* node = make<sql_delete_searched>(context, TW_KIND_DELETE_SEARCHED);
      node->table = T($3);
      node->condition = $4;
      $$ = N(node);
    }
  | DELETE FROM table_name WHERE CURRENT OF identifier {
      auto* node = make<sql_delete_positioned>(context, TW_KIND_DELETE_POSITIONED);
      node->table = T($3);
      node->cursor = I($7);
      $$ = N(node);
    }
  ;

/* Transactions and procedure calls. */

commit_statement
  : COMMIT work_opt { $$ = make<Node>(context, TW_KIND_COMMIT); }
  ;

rollback_statement
  : ROLLBACK work_opt { $$ = make<Node>(context, TW_KIND_ROLLBACK); }
  ;

work_opt
  : %empty
  | WORK
  ;

procedure_call
  : CALL_OPEN { sql92_infunction(context, 1); } table_name { sql92_infunction(context, 0); }
    call_args '}' {
      auto* node = make<sql_procedure_call>(context, TW_KIND_PROCEDURE_CALL);
      node->name = T($3);
      node->arguments = $5;
      node->no_result = 1;
      $$ = N(node);
    }
  | RETURN_CALL_OPEN { sql92_infunction(context, 1); } table_name { sql92_infunction(context, 0); }
    call_args '}' {
      auto* node = make<sql_procedure_call>(context, TW_KIND_PROCEDURE_CALL);
      node->name = T($3);
      node->arguments = $5;
      node->no_result = 0;
      node->return_marker = MakeDynamic(context->handle->return_marker,
                                        context->handle->tree_memory);
      if (node->return_marker == nullptr) sql92_refuse(context, "Memory allocation error");
      $$ = N(node);
    }
  ;

call_args
  : %empty { $$ = nullptr; }
  | '(' call_arg_list ')' { $$ = $2; }
  ;

call_arg_list
  : call_arg { $$ = L(context, $1, nullptr); }
  | call_arg_list ',' call_arg { $$ = L(context, $3, $1); }
  ;

call_arg
  : %empty { $$ = nullptr; }
  | value_expression
  ;

/* Queries. */

select_statement
  : query_expression {
      auto* node = make<sql_select_statement>(context, TW_KIND_SELECT_STATEMENT);
      node->query = reinterpret_cast<sql_query_expression*>($1);
      $$ = N(node);
    }
  | query_expression ORDER BY sort_list {
      auto* node = make<sql_select_statement>(context, TW_KIND_SELECT_STATEMENT);
      node->query = reinterpret_cast<sql_query_expression*>($1);
      node->order_by = $4;
      $$ = N(node);
    }
  ;

sort_list
  : sort_specification { $$ = L(context, $1, nullptr); }
  | sort_list ',' sort_specification { $$ = L(context, $3, $1); }
  ;

sort_specification
  : value_expression ordering_opt {
      auto* node = make<sql_order_item>(context, TW_KIND_ORDER_ITEM);
      node->key = $1;
      node->ordering = $2;
      $$ = N(node);
    }
  ;

select_for_update
  : select_prolog FOR UPDATE OF column_reference_list_opt {
      auto* node = make<sql_select_for_update>(context, TW_KIND_SELECT_FOR_UPDATE);
      node->prolog = reinterpret_cast<sql_select_prolog*>($1);
      node->columns = $5;
      $$ = N(node);
    }
  ;

column_reference_list_opt
  : %empty { $$ = nullptr; }
  | column_reference_list
  ;

column_reference_list
  : column_reference { $$ = L(context, $1, nullptr); }
  | column_reference_list ',' column_reference { $$ = L(context, $3, $1); }
  ;

query_expression
  : '(' query_expression ')' { $$ = $2; }
  | query_expression UNION union_all_opt query_expression %prec UNION {
      auto* node = make<sql_query_expression>(context, TW_KIND_QUERY_EXPRESSION);
      node->left = reinterpret_cast<sql_query_expression*>($1);
      node->right = reinterpret_cast<sql_query_expression*>($4);
      node->union_all = $3;
      $$ = N(node);
    }
  | select_block {
      auto* node = make<sql_query_expression>(context, TW_KIND_QUERY_EXPRESSION);
      node->query = Q($1);
      $$ = N(node);
    }
  ;

union_all_opt
  : %empty { $$ = 0; }
  | ALL { $$ = 1; }
  ;

select_block
  : select_prolog group_by_opt having_opt {
      auto* node = make<sql_query>(context, TW_KIND_QUERY);
      node->prolog = reinterpret_cast<sql_select_prolog*>($1);
      node->group_by = $2;
      node->having = $3;
      $$ = N(node);
    }
  ;

group_by_opt
  : %empty { $$ = nullptr; }
  | GROUP BY value_list { $$ = $3; }
  ;

having_opt
  : %empty { $$ = nullptr; }
  | HAVING condition { $$ = $2; }
  ;

select_prolog
  : SELECT set_quantifier_opt select_list FROM table_reference_list where_opt {
      auto* node = make<sql_select_prolog>(context, TW_KIND_SELECT_PROLOG);
      node->quantifier = $2;
      node->select_list = $3;
      node->from = $5;
      node->condition = $6;
      $$ = N(node);
    }
  ;

set_quantifier_opt
  : %empty { $$ = TW_QUANTIFIER_NONE; }
  | ALL { $$ = TW_QUANTIFIER_ALL; }
  | DISTINCT { $$ = TW_QUANTIFIER_DISTINCT; }
  ;

where_opt
  : %empty { $$ = nullptr; }
  | WHERE search_condition { $$ = $2; }
  ;

subquery
  : select_block
  ;

select_list
  : '*' { $$ = nullptr; }
  | select_sublist_list
  ;

select_sublist_list
  : select_sublist { $$ = L(context, $1, nullptr); }
  | select_sublist_list ',' select_sublist { $$ = L(context, $3, $1); }
  ;

/* The alias forms are spelled out rather than left to an optional alias, which
   would cost every item one more reduction. */
select_sublist
  : wildcard_on value_expression {
      context->wildcard = 0;
      $$ = N(make_select_sublist(context, $2, nullptr));
    }
  | wildcard_on value_expression identifier {
      context->wildcard = 0;
      $$ = N(make_select_sublist(context, $2, I($3)));
    }
  | wildcard_on value_expression AS identifier {
      context->wildcard = 0;
      $$ = N(make_select_sublist(context, $2, I($4)));
    }
  ;

wildcard_on
  : %empty { context->wildcard = 1; }
  ;

table_reference_list
  : table_reference { $$ = L(context, $1, nullptr); }
  | table_reference_list ',' table_reference { $$ = L(context, $3, $1); }
  ;

table_reference
  : table_name correlation_opt {
      auto* node = make<sql_table_reference>(context, TW_KIND_TABLE_REFERENCE);
      node->table = T($1);
      node->correlation = I($2);
      $$ = N(node);
    }
  | '(' subquery ')' correlation_opt {
      auto* node = make<sql_table_reference>(context, TW_KIND_TABLE_REFERENCE);
      node->derived = Q($2);
      node->correlation = I($4);
      $$ = N(node);
    }
  | joined_table {
      auto* node = make<sql_table_reference>(context, TW_KIND_TABLE_REFERENCE);
      node->joined = reinterpret_cast<sql_joined_table*>($1);
      $$ = N(node);
    }
  ;

correlation_opt
  : %empty { $$ = nullptr; }
  | identifier
  | AS identifier { $$ = $2; }
  ;

joined_table
  : table_reference NATURAL join_type table_reference {
      $$ = N(make_join(context, reinterpret_cast<sql_table_reference*>($1), 1,
                       reinterpret_cast<sql_join_type*>($3),
                       reinterpret_cast<sql_table_reference*>($4), nullptr));
    }
  | table_reference join_type table_reference join_specification {
      $$ = N(make_join(context, reinterpret_cast<sql_table_reference*>($1), 0,
                       reinterpret_cast<sql_join_type*>($2),
                       reinterpret_cast<sql_table_reference*>($3),
                       reinterpret_cast<sql_join_condition*>($4)));
    }
  | OJ_OPEN joined_table '}' { $$ = $2; }
  | '(' joined_table ')' { $$ = $2; }
  ;

join_type
  : JOIN { $$ = join_kind(context, TW_JOIN_LEFT, TW_JOIN_INNER); }
  | INNER JOIN { $$ = join_kind(context, TW_JOIN_LEFT, TW_JOIN_INNER); }
  | LEFT outer_opt JOIN { $$ = join_kind(context, TW_JOIN_LEFT, TW_JOIN_OUTER); }
  | RIGHT outer_opt JOIN { $$ = join_kind(context, TW_JOIN_RIGHT, TW_JOIN_OUTER); }
  | FULL outer_opt JOIN { $$ = join_kind(context, TW_JOIN_FULL, TW_JOIN_OUTER); }
  ;

outer_opt
  : %empty
  | OUTER
  ;

join_specification
  : ON condition {
      auto* node = make<sql_join_condition>(context, TW_KIND_JOIN_CONDITION);
      node->on = $2;
      $$ = N(node);
    }
  | USING '(' column_identifier_list ')' {
      auto* node = make<sql_join_condition>(context, TW_KIND_JOIN_CONDITION);
      node->using_columns = $3;
      $$ = N(node);
    }
  ;

/* Conditions. */

search_condition
  : condition { $$ = apply_demorgan($1); }
  ;

condition
  : boolean_term
  | boolean_term OR condition { $$ = apply_demorgan(E(context, TW_EXPR_OR, 0, $1, $3)); }
  ;

boolean_term
  : boolean_factor
  | boolean_factor AND boolean_term { $$ = E(context, TW_EXPR_AND, 0, $1, $3); }
  ;

boolean_factor
  : boolean_primary
  | NOT boolean_primary { $$ = invert_primary($2); }
  ;

boolean_primary
  : predicate
  | '(' condition ')' { $$ = $2; }
  ;

not_opt
  : %empty { $$ = 0; }
  | NOT { $$ = 1; }
  ;

predicate
  : value_expression not_opt BETWEEN value_expression AND value_expression {
      $$ = make_between(context, $1, $4, $6, $2);
    }
  | value_expression not_opt IN '(' value_list ')' {
      auto* node = make<sql_in>(context, TW_KIND_IN);
      node->operand = $1;
      node->negated = $2;
      node->values = $5;
      $$ = N(node);
    }
  | value_expression not_opt IN '(' subquery ')' {
      auto* node = make<sql_in>(context, TW_KIND_IN);
      node->operand = $1;
      node->negated = $2;
      node->subquery = Q($5);
      $$ = N(node);
    }
  | value_expression not_opt LIKE like_operand {
      auto* node = make<sql_like>(context, TW_KIND_LIKE);
      node->operand = $1;
      node->negated = $2;
      node->pattern = $4;
      $$ = N(node);
    }
  | value_expression not_opt LIKE like_operand ESCAPE escape_operand {
      auto* node = make<sql_like>(context, TW_KIND_LIKE);
      node->operand = $1;
      node->negated = $2;
      node->pattern = $4;
      node->escape = $6;
      $$ = N(node);
    }
  | value_expression IS {
      // A parameter marker alone has nothing to take its type from.
      if ($1 != nullptr && $1->kind == TW_KIND_PARAMETER_MARKER) {
        sql92error(context, "parse error");
        YYERROR;
      }
    } not_opt NULL {
      auto* node = make<sql_null_test>(context, TW_KIND_NULL_TEST);
      node->column = $1;
      node->negated = $4;
      $$ = N(node);
    }
  | value_expression comparison_operator value_expression {
      $$ = E(context, TW_EXPR_OPERATOR, $2, $1, $3);
    }
  | value_expression comparison_operator '(' subquery ')' {
      $$ = E(context, TW_EXPR_OPERATOR, $2, $1, $4);
    }
  | value_expression comparison_operator quantifier '(' subquery ')' {
      auto* node = make<sql_quantified>(context, TW_KIND_QUANTIFIED);
      node->operand = $1;
      node->op = $2;
      node->quantifier = $3;
      node->subquery = Q($5);
      $$ = N(node);
    }
  | EXISTS '(' subquery ')' {
      auto* node = make<sql_exists>(context, TW_KIND_EXISTS);
      node->subquery = Q($3);
      $$ = N(node);
    }
  | row_value OVERLAPS row_value { $$ = make_overlaps(context, $1, $3); }
  ;

comparison_operator
  : '=' { $$ = TW_OP_EQ; }
  | '<' { $$ = TW_OP_LT; }
  | '>' { $$ = TW_OP_GT; }
  | "<=" { $$ = TW_OP_LE; }
  | ">=" { $$ = TW_OP_GE; }
  | "<>" { $$ = TW_OP_NE; }
  ;

quantifier
  : ALL { $$ = TW_COMPARE_ALL; }
  | ANY { $$ = TW_COMPARE_ANY; }
  | SOME { $$ = TW_COMPARE_SOME; }
  ;

like_operand
  : character_string_literal
  | '?' { $$ = N(make_marker(context)); }
  | USER {
      $$ = N(check_value(context, MakeLiteral(TW_LITERAL_USER, nullptr,
                                              context->handle->tree_memory)));
    }
  ;

escape_operand
  : like_operand
  | ESCAPE_OPEN character_string_literal '}' { $$ = $2; }
  ;

row_value
  : '(' insert_value_list ')' { $$ = $2; }
  ;

/* Value expressions. */

value_expression
  : term
  | value_expression '+' term { $$ = E(context, TW_EXPR_OPERATOR, TW_OP_PLUS, $1, $3); }
  | value_expression '-' term { $$ = E(context, TW_EXPR_OPERATOR, TW_OP_MINUS, $1, $3); }
  | value_expression "||" term { $$ = E(context, TW_EXPR_OPERATOR, TW_OP_CONCAT, $1, $3); }
  ;

term
  : factor
  | term '*' factor { $$ = E(context, TW_EXPR_OPERATOR, TW_OP_MULTIPLY, $1, $3); }
  | term '/' factor { $$ = E(context, TW_EXPR_OPERATOR, TW_OP_DIVIDE, $1, $3); }
  ;

factor
  : value_primary
  | '+' value_primary { $$ = $2; }
  | '-' value_primary { $$ = E(context, TW_EXPR_OPERATOR, TW_OP_NEGATE, nullptr, $2); }
  ;

value_primary
  : qualified_name { $$ = N(make_column_reference(context, C($1))); }
  | '?' { $$ = N(make_marker(context)); }
  | literal
  | function_call
  | cast_specification
  | case_form
  | '(' value_expression ')' { $$ = $2; }
  ;

value_list
  : value_expression { $$ = L(context, $1, nullptr); }
  | value_list ',' value_expression { $$ = L(context, $3, $1); }
  ;

character_string_literal
  : STRING_LITERAL { $$ = N(make_string_value(context, $1)); }
  ;

literal
  : character_string_literal
  | BIT_STRING {
      $$ = N(check_value(context, MakeLiteral(TW_LITERAL_BIT, $1, context->handle->tree_memory)));
    }
  | HEX_STRING {
      $$ = N(check_value(context, MakeLiteral(TW_LITERAL_BINARY, $1,
                                              context->handle->tree_memory)));
    }
  | "{d" STRING_LITERAL '}' {
      $$ = N(check_value(context, MakeLiteral(TW_LITERAL_DATE, $2, context->handle->tree_memory)));
    }
  | DATE STRING_LITERAL {
      $$ = N(check_value(context, MakeLiteral(TW_LITERAL_DATE, $2, context->handle->tree_memory)));
    }
  | "{t" STRING_LITERAL '}' {
      $$ = N(check_value(context, MakeLiteral(TW_LITERAL_TIME, $2, context->handle->tree_memory)));
    }
  | TIME STRING_LITERAL {
      $$ = N(check_value(context, MakeLiteral(TW_LITERAL_TIME, $2, context->handle->tree_memory)));
    }
  | "{ts" STRING_LITERAL '}' {
      $$ = N(check_value(context, MakeLiteral(TW_LITERAL_TIMESTAMP, $2,
                                              context->handle->tree_memory)));
    }
  | TIMESTAMP STRING_LITERAL {
      $$ = N(check_value(context, MakeLiteral(TW_LITERAL_TIMESTAMP, $2,
                                              context->handle->tree_memory)));
    }
  | exact_number
  | APPROX_NUMBER { $$ = N(check_value(context, MakeFloat($1, context->handle->tree_memory))); }
  | CURRENT_DATE {
      $$ = N(check_value(context, MakeLiteral(TW_LITERAL_CURRENT_DATE, nullptr,
                                              context->handle->tree_memory)));
    }
  | CURRENT DATE {
      $$ = N(check_value(context, MakeLiteral(TW_LITERAL_CURRENT_DATE, nullptr,
                                              context->handle->tree_memory)));
    }
  | CURRENT_TIME time_precision_opt {
      $$ = N(check_value(context, MakeLiteralWithPrec(TW_LITERAL_CURRENT_TIME, nullptr, $2,
                                                      context->handle->tree_memory)));
    }
  | CURRENT TIME time_precision_opt {
      $$ = N(check_value(context, MakeLiteralWithPrec(TW_LITERAL_CURRENT_TIME, nullptr, $3,
                                                      context->handle->tree_memory)));
    }
  | CURRENT_TIMESTAMP time_precision_opt {
      $$ = N(check_value(context, MakeLiteralWithPrec(TW_LITERAL_CURRENT_TIMESTAMP, nullptr, $2,
                                                      context->handle->tree_memory)));
    }
  | CURRENT TIMESTAMP time_precision_opt {
      $$ = N(check_value(context, MakeLiteralWithPrec(TW_LITERAL_CURRENT_TIMESTAMP, nullptr, $3,
                                                      context->handle->tree_memory)));
    }
  | USER {
      $$ = N(check_value(context, MakeLiteral(TW_LITERAL_USER, nullptr,
                                              context->handle->tree_memory)));
    }
  | CURRENT_USER {
      $$ = N(check_value(context, MakeLiteral(TW_LITERAL_USER, nullptr,
                                              context->handle->tree_memory)));
    }
  | interval_literal
  ;

time_precision_opt
  : %empty { $$ = 0; }
  | '(' integer ')' { $$ = $2; }
  ;

exact_number
  : UNSIGNED_INTEGER {
      $$ = N(check_value(context, MakeInteger($1, context->handle->tree_memory)));
    }
  | UNSIGNED_INTEGER '.' {
      $$ = N(check_value(context, MakeNumeric($1, "0", context->handle->tree_memory)));
    }
  | '.' UNSIGNED_INTEGER {
      $$ = N(check_value(context, MakeNumeric("0", $2, context->handle->tree_memory)));
    }
  | UNSIGNED_INTEGER '.' UNSIGNED_INTEGER {
      $$ = N(check_value(context, MakeNumeric($1, $3, context->handle->tree_memory)));
    }
  ;

integer
  : UNSIGNED_INTEGER { $$ = make_integer($1); }
  ;

interval_literal
  : INTERVAL interval_sign_opt INTERVAL_QUOTE interval_string INTERVAL_QUOTE interval_qualifier {
      $$ = N(make_interval(context, $2, reinterpret_cast<sql_interval_digits*>($4),
                           reinterpret_cast<sql_interval_qualifier*>($6)));
    }
  | "{interval" interval_sign_opt INTERVAL_QUOTE interval_string INTERVAL_QUOTE
    interval_qualifier '}' {
      $$ = N(make_interval(context, $2, reinterpret_cast<sql_interval_digits*>($4),
                           reinterpret_cast<sql_interval_qualifier*>($6)));
    }
  ;

interval_sign_opt
  : %empty { $$ = ' '; }
  | '+' { $$ = '+'; }
  | '-' { $$ = '-'; }
  ;

interval_string
  : interval_seconds {
      $$ = N(make_interval_seconds(context, nullptr, reinterpret_cast<Value*>($1)));
    }
  | UNSIGNED_INTEGER ':' interval_seconds {
      $$ = N(make_interval_seconds(context, $1, reinterpret_cast<Value*>($3)));
    }
  | UNSIGNED_INTEGER ':' UNSIGNED_INTEGER ':' interval_seconds {
      $$ = N(make_interval_digits(context, 0, make_integer($1), make_integer($3),
                                  reinterpret_cast<Value*>($5), 2, 0, 0));
    }
  | UNSIGNED_INTEGER INTERVAL_BLANK UNSIGNED_INTEGER {
      $$ = N(make_interval_digits(context, make_integer($1), make_integer($3), 0, nullptr, 1, 1, 0));
    }
  | UNSIGNED_INTEGER INTERVAL_BLANK UNSIGNED_INTEGER ':' UNSIGNED_INTEGER {
      $$ = N(make_interval_digits(context, make_integer($1), make_integer($3), make_integer($5),
                                  nullptr, 2, 1, 0));
    }
  | UNSIGNED_INTEGER INTERVAL_BLANK UNSIGNED_INTEGER ':' UNSIGNED_INTEGER ':' interval_seconds {
      $$ = N(make_interval_digits(context, make_integer($1), make_integer($3), make_integer($5),
                                  reinterpret_cast<Value*>($7), 2, 1, 0));
    }
  | UNSIGNED_INTEGER '-' UNSIGNED_INTEGER {
      $$ = N(make_interval_digits(context, 0, make_integer($1), make_integer($3), nullptr, 2, 0, 1));
    }
  ;

interval_seconds
  : exact_number
  ;

interval_qualifier
  : start_field TO end_field {
      $$ = N(make_interval_qualifier(context, reinterpret_cast<sql_interval_field*>($1),
                                     reinterpret_cast<sql_interval_field*>($3), nullptr));
    }
  | single_field {
      $$ = N(make_interval_qualifier(context, nullptr, nullptr,
                                     reinterpret_cast<sql_interval_field*>($1)));
    }
  ;

start_field
  : YEAR length_opt { $$ = N(make_interval_field(context, TW_FIELD_YEAR, $2, nullptr)); }
  | MONTH length_opt { $$ = N(make_interval_field(context, TW_FIELD_MONTH, $2, nullptr)); }
  | DAY length_opt { $$ = N(make_interval_field(context, TW_FIELD_DAY, $2, nullptr)); }
  | HOUR length_opt { $$ = N(make_interval_field(context, TW_FIELD_HOUR, $2, nullptr)); }
  | MINUTE length_opt { $$ = N(make_interval_field(context, TW_FIELD_MINUTE, $2, nullptr)); }
  ;

end_field
  : YEAR { $$ = N(make_interval_field(context, TW_FIELD_YEAR, 0, nullptr)); }
  | MONTH { $$ = N(make_interval_field(context, TW_FIELD_MONTH, 0, nullptr)); }
  | DAY { $$ = N(make_interval_field(context, TW_FIELD_DAY, 0, nullptr)); }
  | HOUR { $$ = N(make_interval_field(context, TW_FIELD_HOUR, 0, nullptr)); }
  | MINUTE { $$ = N(make_interval_field(context, TW_FIELD_MINUTE, 0, nullptr)); }
  | SECOND length_opt { $$ = N(make_interval_field(context, TW_FIELD_END_SECOND, $2, nullptr)); }
  ;

single_field
  : start_field
  | SECOND precision_scale_opt {
      $$ = N(make_interval_field(context, TW_FIELD_SINGLE_SECOND, 0,
                                 reinterpret_cast<sql_precision_scale*>($2)));
    }
  ;

/* Function calls, CAST and CASE. */

function_call
  : BIT_LENGTH '(' value_expression ')' {
      $$ = N(make_keyword_call(context, TW_FUNCTION_ID_BIT_LENGTH, $3, nullptr, nullptr));
    }
  | CHAR_LENGTH '(' value_expression ')' {
      $$ = N(make_keyword_call(context, TW_FUNCTION_ID_CHARACTER_LENGTH, $3, nullptr, nullptr));
    }
  | CHARACTER_LENGTH '(' value_expression ')' {
      $$ = N(make_keyword_call(context, TW_FUNCTION_ID_CHARACTER_LENGTH, $3, nullptr, nullptr));
    }
  | OCTET_LENGTH '(' value_expression ')' {
      $$ = N(make_keyword_call(context, TW_FUNCTION_ID_OCTET_LENGTH, $3, nullptr, nullptr));
    }
  | POSITION '(' value_expression IN value_expression ')' {
      $$ = N(make_keyword_call(context, TW_FUNCTION_ID_POSITION, $3, $5, nullptr));
    }
  | SUBSTRING '(' value_expression FROM value_expression ')' {
      $$ = N(make_keyword_call(context, TW_FUNCTION_ID_SUBSTRING, $3, $5, nullptr));
    }
  | SUBSTRING '(' value_expression FROM value_expression FOR value_expression ')' {
      $$ = N(make_keyword_call(context, TW_FUNCTION_ID_SUBSTRING, $3, $5, $7));
    }
  | TRIM '(' trim_specification_opt trim_character_opt from_opt value_expression ')' {
      $$ = N(make_keyword_call(context, TW_FUNCTION_ID_TRIM,
                               N(make_trim(context, $3, $4, $6)), nullptr, nullptr));
    }
  | COUNT '(' '*' ')' { $$ = make_set_function(context, TW_SET_COUNT_ALL, 0, nullptr); }
  | COUNT '(' set_quantifier_opt value_expression ')' {
      $$ = make_set_function(context, TW_SET_COUNT, $3 == TW_QUANTIFIER_DISTINCT, $4);
    }
  | set_function_name '(' set_quantifier_opt value_expression ')' {
      $$ = make_set_function(context, $1, $3 == TW_QUANTIFIER_DISTINCT, $4);
    }
  | keyword_function_name '(' function_arguments_opt ')' {
      $$ = make_named_call(context, $1, CALL_KEYWORD, $3);
    }
  | identifier '(' function_arguments_opt ')' {
      $$ = make_named_call(context, I($1)->text, CALL_IDENTIFIER, $3);
    }
  | "{fn" { sql92_infunction(context, 1); } identifier { sql92_infunction(context, 0); }
    '(' function_arguments_opt ')' '}' {
      $$ = make_named_call(context, I($3)->text, CALL_ESCAPE, $6);
    }
  ;

set_function_name
  : AVG { $$ = TW_SET_AVG; }
  | MAX { $$ = TW_SET_MAX; }
  | MIN { $$ = TW_SET_MIN; }
  | SUM { $$ = TW_SET_SUM; }
  ;

keyword_function_name
  : CHAR { $$ = keyword("CHAR"); }
  | YEAR { $$ = keyword("YEAR"); }
  | MONTH { $$ = keyword("MONTH"); }
  | HOUR { $$ = keyword("HOUR"); }
  | MINUTE { $$ = keyword("MINUTE"); }
  | SECOND { $$ = keyword("SECOND"); }
  | INSERT { $$ = keyword("INSERT"); }
  | LEFT { $$ = keyword("LEFT"); }
  | RIGHT { $$ = keyword("RIGHT"); }
  ;

trim_specification_opt
  : %empty { $$ = TW_TRIM_NONE; }
  | LEADING { $$ = TW_TRIM_LEADING; }
  | TRAILING { $$ = TW_TRIM_TRAILING; }
  | BOTH { $$ = TW_TRIM_BOTH; }
  ;

trim_character_opt
  : %empty { $$ = nullptr; }
  | character_string_literal
  | '?' { $$ = N(make_marker(context)); }
  ;

from_opt
  : %empty
  | FROM
  ;

function_arguments_opt
  : %empty { $$ = nullptr; }
  | function_arguments
  ;

function_arguments
  : value_list
  | value_expression FROM value_expression { $$ = L(context, $3, L(context, $1, nullptr)); }
  | extract_field FROM value_expression {
      char digits[2] = {static_cast<char>('0' + $1), '\0'};
      Node* field = N(check_value(context, MakeInteger(digits, context->handle->tree_memory)));
      $$ = L(context, $3, L(context, field, nullptr));
    }
  | value_expression IN value_expression { $$ = L(context, $3, L(context, $1, nullptr)); }
  ;

extract_field
  : YEAR { $$ = TW_EXTRACT_YEAR; }
  | MONTH { $$ = TW_EXTRACT_MONTH; }
  | DAY { $$ = TW_EXTRACT_DAY; }
  | HOUR { $$ = TW_EXTRACT_HOUR; }
  | MINUTE { $$ = TW_EXTRACT_MINUTE; }
  | SECOND { $$ = TW_EXTRACT_SECOND; }
  ;

cast_specification
  : CAST '(' value_expression AS { sql92_indatatype(context, 1); } data_type
    { sql92_indatatype(context, 0); } ')' {
      auto* node = make<sql_cast>(context, TW_KIND_CAST);
      node->operand = $3;
      node->data_type = reinterpret_cast<sql_data_type*>($6);
      $$ = N(node);
    }
  | CAST '(' NULL AS { sql92_indatatype(context, 1); } data_type
    { sql92_indatatype(context, 0); } ')' {
      auto* node = make<sql_cast>(context, TW_KIND_CAST);
      node->data_type = reinterpret_cast<sql_data_type*>($6);
      $$ = N(node);
    }
  ;

case_form
  : NULLIF '(' value_expression ',' value_expression ')' {
      auto* node = make<sql_nullif>(context, TW_KIND_NULLIF);
      node->first = $3;
      node->second = $5;
      $$ = N(node);
    }
  | COALESCE '(' value_list ')' {
      auto* node = make<sql_coalesce>(context, TW_KIND_COALESCE);
      node->values = $3;
      $$ = N(node);
    }
  | CASE when_list else_opt END {
      auto* node = make<sql_case>(context, TW_KIND_CASE);
      node->whens = $2;
      node->else_value = $3;
      $$ = N(node);
    }
  | CASE value_expression when_list else_opt END {
      auto* node = make<sql_case>(context, TW_KIND_CASE);
      node->operand = $2;
      node->whens = $3;
      node->else_value = $4;
      $$ = N(node);
    }
  ;

when_list
  : when_clause { $$ = L(context, $1, nullptr); }
  | when_list when_clause { $$ = L(context, $2, $1); }
  ;

when_clause
  : WHEN condition THEN value_expression {
      auto* node = make<sql_when>(context, TW_KIND_WHEN);
      node->condition = $2;
      node->result = $4;
      $$ = N(node);
    }
  | WHEN value_expression THEN value_expression {
      auto* node = make<sql_when>(context, TW_KIND_WHEN);
      node->condition = $2;
      node->result = $4;
      $$ = N(node);
    }
  ;

else_opt
  : %empty { $$ = nullptr; }
  | ELSE value_expression { $$ = $2; }
  ;

/* Names. */

identifier
  : IDENTIFIER { $$ = N(make_identifier(context, $1, 0)); }
  | QUOTED_IDENTIFIER { $$ = N(make_identifier(context, $1, 1)); }
  ;

qualifier_part
  : IDENTIFIER_PERIOD { $$ = N(make_qualifier(context, $1, 0)); }
  | QUOTED_IDENTIFIER_PERIOD { $$ = N(make_qualifier(context, $1, 1)); }
  ;

column_name_or_star
  : identifier
  | '*' { $$ = N(make_star(context)); }
  ;

qualified_name
  : identifier { $$ = N(make_qualified_name(context, nullptr, nullptr, nullptr, nullptr, I($1))); }
  | qualifier_part column_name_or_star {
      $$ = N(make_qualified_name(context, nullptr, nullptr, nullptr, I($1), I($2)));
    }
  | qualifier_part '.' column_name_or_star {
      $$ = N(make_qualified_name(context, nullptr, nullptr, I($1), nullptr, I($3)));
    }
  | qualifier_part qualifier_part column_name_or_star {
      $$ = N(make_qualified_name(context, nullptr, nullptr, I($1), I($2), I($3)));
    }
  | qualifier_part qualifier_part qualifier_part column_name_or_star {
      $$ = N(make_qualified_name(context, nullptr, I($1), I($2), I($3), I($4)));
    }
  | qualifier_part '.' qualifier_part column_name_or_star {
      $$ = N(make_qualified_name(context, nullptr, I($1), nullptr, I($3), I($4)));
    }
  | qualifier_part qualifier_part '.' column_name_or_star {
      $$ = N(make_qualified_name(context, nullptr, I($1), I($2), nullptr, I($4)));
    }
  | qualifier_part '.' '.' column_name_or_star {
      $$ = N(make_qualified_name(context, nullptr, I($1), nullptr, nullptr, I($4)));
    }
  | qualifier_part '.' '.' '.' identifier {
      $$ = N(make_qualified_name(context, I($1), nullptr, nullptr, nullptr, I($5)));
    }
  | qualifier_part '.' '.' qualifier_part column_name_or_star {
      $$ = N(make_qualified_name(context, I($1), nullptr, nullptr, I($4), I($5)));
    }
  | qualifier_part '.' qualifier_part '.' column_name_or_star {
      $$ = N(make_qualified_name(context, I($1), nullptr, I($3), nullptr, I($5)));
    }
  | qualifier_part '.' qualifier_part qualifier_part column_name_or_star {
      $$ = N(make_qualified_name(context, I($1), nullptr, I($3), I($4), I($5)));
    }
  | qualifier_part qualifier_part qualifier_part qualifier_part column_name_or_star {
      $$ = N(make_qualified_name(context, I($1), I($2), I($3), I($4), I($5)));
    }
  | qualifier_part qualifier_part '.' qualifier_part column_name_or_star {
      $$ = N(make_qualified_name(context, I($1), I($2), nullptr, I($4), I($5)));
    }
  | qualifier_part qualifier_part qualifier_part '.' column_name_or_star {
      $$ = N(make_qualified_name(context, I($1), I($2), I($3), nullptr, I($5)));
    }
  | qualifier_part qualifier_part '.' '.' column_name_or_star {
      $$ = N(make_qualified_name(context, I($1), I($2), nullptr, nullptr, I($5)));
    }
  ;

column_reference
  : qualified_name { $$ = N(make_column_reference(context, C($1))); }
  ;

table_name
  : qualified_name { $$ = N(make_table_name(context, C($1))); }
  ;

%%

int sql92_run_parser(sql92_parse_context* context) { return yyparse(context); }
