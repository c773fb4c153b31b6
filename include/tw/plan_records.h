// Validated plans: the exec_node records (kinds 400 to 434) that the
// validator builds from a parse tree, one per statement, and that the
// executor runs. Every record is a Node made zeroed by newNode on the memory
// of the statement's preparation, so a field the validator does not set is 0
// or NULL; records are never freed one by one, only with that memory.
//
// select_plan (400) is one SELECT block; a UNION is a chain of them.
// The records 401, 402, 406, 419 and 429 hang from a select_plan; 408, 412,
// 414 and 423 are entries of the statement plans. In-memory records only.
#ifndef TW_PLAN_RECORDS_H
#define TW_PLAN_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "support/tw_list.h"
#include "support/tw_memory.h"
#include "support/tw_node.h"
#include "support/tw_value.h"
#include "tw/engine_handles.h"
#include "tw/plan_select_item.h"
#include "tw/rdi_column_info.h"
#include "tw/rdi_interface.h"
#include "tw/sql_nodes.h"

// Plan kinds. 420 and 428 are not used; 404 and 405 are made by the ODBC
// layer and the executor; 432 is never built (procedure calls are refused).
enum {
  TW_PLAN_SELECT = 400,
  TW_PLAN_TABLE = 401,
  TW_PLAN_SELECT_ITEM = TW_KIND_PLAN_SELECT_ITEM,  // 402
  TW_PLAN_STATEMENT_LIST = 403,
  TW_PLAN_CATALOG_RESULT = 404,
  TW_PLAN_SINGLE_EXEC = 405,
  TW_PLAN_SET_FUNCTION = 406,
  TW_PLAN_CREATE_TABLE = 407,
  TW_PLAN_COLUMN_DEFINITION = 408,
  TW_PLAN_DROP_TABLE = 409,
  TW_PLAN_DROP_INDEX = 410,
  TW_PLAN_CREATE_INDEX = 411,
  TW_PLAN_INDEX_COLUMN = 412,
  TW_PLAN_INSERT = 413,
  TW_PLAN_VALUE = 414,
  TW_PLAN_DELETE = 415,
  TW_PLAN_UPDATE = 416,
  TW_PLAN_DELETE_POSITIONED = 417,
  TW_PLAN_UPDATE_POSITIONED = 418,
  TW_PLAN_JOIN = 419,
  TW_PLAN_GRANT = 421,
  TW_PLAN_REVOKE = 422,
  TW_PLAN_PRIVILEGE = 423,
  TW_PLAN_ALTER_DROP = 424,
  TW_PLAN_ALTER_ADD = 425,
  TW_PLAN_CREATE_VIEW = 426,
  TW_PLAN_DROP_VIEW = 427,
  TW_PLAN_OUTER_REF = 429,
  TW_PLAN_COMMIT = 430,
  TW_PLAN_ROLLBACK = 431,
  TW_PLAN_PROCEDURE = 432,
  TW_PLAN_CREATE_USER = 433,
  TW_PLAN_DROP_USER = 434
};

// Column-use flags of a plan_table.
enum { TW_COLUMN_UNUSED = 0, TW_COLUMN_NEEDED = 1, TW_COLUMN_KEY = 2 };

// Room of an index name in the optimiser's records, its NUL included.
#define TW_PLAN_INDEX_NAME 128

#ifdef __cplusplus
extern "C" {
#endif

typedef Node exec_node;
typedef struct plan_table plan_table;
typedef struct plan_table_stats plan_table_stats;

// The fetch function of a row source: statement, ODBC fetch orientation, row
// offset; 0 or 1 a row is in place, 100 no more rows, -1 error (posted).
typedef int32_t (*row_fetcher)(engine_statement* statement, int32_t orientation, int32_t offset);

// 403: the plans of one statement text, in text order.
typedef struct statement_list {
  int32_t kind;
  int32_t count;       // plans appended
  List* plans;
  ListEntry* cursor;   // the next plan to make current; NULL after validation
} statement_list;

// One GROUP BY key of a select_plan.
typedef struct plan_group_key {
  Node* expression;
  int32_t length;  // the executor's; the validator leaves it 0
} plan_group_key;

// 400: one SELECT block.
struct select_plan {
  int32_t kind;
  int32_t table_count;             // FROM items
  int32_t degree;                  // select-list columns, * and t.* expanded
  int32_t union_all;               // the UNION to the next SELECT block keeps duplicates
  int32_t distinct;                // SELECT DISTINCT
  sql_select_prolog* prolog;       // its condition is rewritten in place by the optimiser
  plan_table** tables;             // table_count, in FROM order
  plan_select_item** items;        // degree, in select-list order
  Node* having;
  int32_t for_update;
  List* select_set_functions;      // plan_set_function of the select list
  List* having_set_functions;      // plan_set_function of HAVING
  select_plan* next;               // UNION chain, text order
  select_plan* previous;
  select_plan* outer;              // the query that holds a sub-query, derived table or join source
  List* correlated_plans;          // sub-queries that read columns of this query
  List* outer_references;          // plan_outer_ref of the enclosing queries' columns used here
  List* expression_plans;          // sub-queries of the select list, WHERE and HAVING
  List* from_plans;                // derived tables and join sources
  int32_t group_count;
  plan_group_key* group_keys;
  void* column_values;             // executor: per-table arrays
  void* row_ids;
  void* row_keys;
  List* parameters;                // parameter markers (155), sub-queries' included
  List* or_branches;               // optimiser
  void* distinct_sort;             // executor
  int32_t distinct_record_length;  // executor
  row_fetcher fetcher;             // executor
  void* single_exec;               // executor
  int32_t keyset;                  // every FROM table finds its rows again by key
  engine_statement* statement;     // executor
  int32_t correlated;              // uses a column of an enclosing query
  List* order_by;                  // order items (133); first plan of a chain only
  List* like_parameters;           // LIKE nodes whose pattern is a parameter marker
  plan_table_stats* statistics;    // optimiser, one per FROM item
  int32_t pass_through;            // the whole query may go to one storage target
  int32_t link_index;              // owning slot of the first FROM table
  void* pass_through_iterator;     // executor
  tw_mem_handle* pass_through_memory;  // executor
  int32_t joined_from;             // a FROM item is a joined table
  int32_t where_expanded;          // executor: or_branches built by the first run
};

// 401: one FROM item.
struct plan_table {
  int32_t kind;
  sql_table_reference* reference;
  RDITableInfo info;          // a derived or joined item: only column_count is set
  RDIColumnInfo* columns;     // column_count records; NULL for a derived or joined item
  int32_t* column_use;        // column_count + 1 words: TW_COLUMN_*
  int32_t* updatable;         // column_count words: 1 for FOR UPDATE columns
  int32_t* key_columns;       // pk_column_count words: 0-based index or -1 / -2; NULL: no key
  Node* nested_source;        // joined table (138) or derived query (122); NULL: base table
  int32_t executor_words[4];  // executor
  int32_t driver_info_4;      // executor: the driver's information item 4 for the table
  // The driver's answers that the executor asks once per run.
  int32_t numeric_asked;      // information item 3 asked
  int32_t numeric_as_struct;  // NUMERIC columns come as SQL_NUMERIC_STRUCT
  int32_t restrictions_asked; // information item 1 asked
  int32_t restriction_caps;   // RDI_RESTRICT_* bits the driver admits
};

// 406: one set function of a select list or a HAVING condition.
typedef struct plan_set_function {
  int32_t kind;
  int32_t reserved;                // left 0
  sql_set_function* function;
  void* executor_state[4];         // executor: the accumulator
} plan_set_function;

// 419: one joined table.
typedef struct plan_join {
  int32_t kind;
  sql_query* left;                 // the sources, each with its select_plan attached
  sql_query* right;
  int32_t reserved[2];             // left 0
  int32_t join_class;              // TW_JOIN_INNER, TW_JOIN_OUTER
  int32_t side;                    // TW_JOIN_LEFT (also INNER), _RIGHT, _FULL
  Node* condition;                 // ON, or built from USING or NATURAL
  int32_t natural_count;           // right columns that joined a left column
  int32_t* natural_duplicates;     // by right select-list position: 1 when left out of *
  int32_t inner_row;               // executor, FULL joins
  int32_t second_phase;
  void* matched_rows;
  int32_t next_inner;
  int32_t match_count;
} plan_join;

// 429: a column of an enclosing query that a sub-query uses.
typedef struct plan_outer_ref {
  int32_t kind;
  sql_column_reference* column;
  Value* last_value;               // executor; the validator leaves it NULL
} plan_outer_ref;

// The optimiser's view of one FROM item (inside select_plan.statistics).
struct plan_table_stats {
  int32_t reserved;
  int32_t fetched;                 // statistics read
  int32_t cardinality;             // 100000 until statistics say otherwise
  double access_cost;              // the driver's information item 2; 1.0 when none
  List* indexes;                   // plan_index, or NULL
};

typedef struct plan_index {
  char name[TW_PLAN_INDEX_NAME];
  List* key_parts;                 // plan_key_part in key order
} plan_index;

typedef struct plan_key_part {
  int32_t unique;
  int32_t column_number;           // 1-based
  int32_t ordinal;                 // position in the index
  int32_t distinct_count;
  int32_t restricted;              // optimiser working words
  int32_t combined_operator;
  int32_t spare;
} plan_key_part;

// 407 CREATE TABLE.
typedef struct plan_create_table {
  int32_t kind;
  RDITableInfo info;         // catalog, schema, name and link name only
  List* columns;             // plan_column_definition in declaration order
  List* constraints;         // table constraints (136): UNIQUE, CHECK
  List* primary_key;         // plan_column_definition pointers in key order
  char* storage_text;        // ON 'text'; NULL when not given
  int32_t key_number;        // ON KEY (n); 0 when not given
} plan_create_table;

// 408 column definition.
typedef struct plan_column_definition {
  int32_t kind;
  char* name;
  int32_t type;
  int32_t length;              // or leading precision
  int32_t interval_precision;  // seconds precision of an interval
  int32_t precision;
  int32_t scale;
  Node* default_value;
  int32_t not_null;
  RDITableInfo referenced_table;    // REFERENCES only
  RDIColumnInfo* referenced_columns;
  int32_t referenced_column;
  int32_t references;
  int32_t auto_start;
  int32_t auto_step;
  char* storage_text;          // AS 'text'
  int32_t key_number;          // PRIMARY KEY ON KEY (n)
} plan_column_definition;

// 409 DROP TABLE.
typedef struct plan_drop_table {
  int32_t kind;
  RDITableInfo info;
  int32_t reserved;
} plan_drop_table;

// 410 DROP INDEX: catalog, schema and name hold the index's.
typedef struct plan_drop_index {
  int32_t kind;
  RDIIndexName index;
} plan_drop_index;

// 411 CREATE INDEX.
typedef struct plan_create_index {
  int32_t kind;
  RDITableInfo info;
  RDIIndexName index;
  RDIColumnInfo* columns;
  List* index_columns;  // plan_index_column in statement order
  int32_t unique;
  int32_t key_number;
} plan_create_index;

// 412 index column.
typedef struct plan_index_column {
  int32_t kind;
  RDIColumnInfo* column;
  int32_t ordering;  // TW_ORDER_DESC, else ascending
} plan_index_column;

// 413 INSERT.
typedef struct plan_insert {
  int32_t kind;
  RDITableInfo info;
  RDIColumnInfo* columns;
  List* values;                       // plan_value
  List* parameters;                   // parameter markers (155)
  select_plan* source;                // INSERT ... SELECT
  engine_statement* source_statement;
  int32_t pass_through;
} plan_insert;

// 414 value entry: an INSERT value or an UPDATE assignment.
typedef struct plan_value {
  int32_t kind;
  Node* expression;                     // NULL for NULL
  int32_t is_default;
  RDIColumnInfo* column;
  int32_t column_index;
  select_plan* subquery;                // SET column = (sub-query)
  engine_statement* subquery_statement;
} plan_value;

// 415 searched DELETE.
typedef struct plan_delete {
  int32_t kind;
  RDITableInfo info;
  select_plan* query;
  engine_statement* internal;
  List* parameters;
  int32_t pass_through;
} plan_delete;

// 416 searched UPDATE.
typedef struct plan_update {
  int32_t kind;
  RDITableInfo info;
  RDIColumnInfo* columns;
  select_plan* query;
  List* values;                // plan_value, one per assignment
  List* parameters;
  engine_statement* internal;
  int32_t pass_through;
  // 1: the executor reads every row the query finds (its key) before it
  // changes the first, so that a change that moves a row along the index
  // the query reads never brings the row back to be changed again.
  int32_t collect_first;
  // executor: the internal statement that runs the query, kept from one
  // execution to the next (NULL until the first; setup_kept_query).
  engine_statement* kept_query;
} plan_update;

// 417 positioned DELETE.
typedef struct plan_delete_positioned {
  int32_t kind;
  engine_statement* cursor;
  int32_t table_index;
} plan_delete_positioned;

// 418 positioned UPDATE.
typedef struct plan_update_positioned {
  int32_t kind;
  engine_statement* cursor;
  int32_t table_index;
  List* values;
  List* parameters;
} plan_update_positioned;

// 421 GRANT and 422 REVOKE.
typedef struct plan_privileges {
  int32_t kind;
  RDITableInfo info;
  RDIColumnInfo* columns;
  List* privileges;  // plan_privilege
} plan_privileges;

// 423 privilege entry.
typedef struct plan_privilege {
  int32_t kind;
  int32_t action;        // 0 all privileges, else TW_PRIVILEGE_*
  char* grantee;         // NULL for PUBLIC
  char* column_name;     // into the column-info array; NULL for the whole table
  int32_t column_index;  // -1 for the whole table
  int32_t grant_option;  // GRANT only
  int32_t behaviour;     // REVOKE only: TW_DROP_*
} plan_privilege;

// 424 ALTER TABLE ... DROP COLUMN.
typedef struct plan_alter_drop {
  int32_t kind;
  RDITableInfo info;
  RDIColumnInfo* columns;
  char* column_name;
  int32_t column_number;  // 1-based
  int32_t behaviour;
} plan_alter_drop;

// 425 ALTER TABLE ... ADD.
typedef struct plan_alter_add {
  int32_t kind;
  RDITableInfo info;
  RDIColumnInfo* columns;
  List* new_columns;   // plan_column_definition
  List* constraints;
  List* primary_key;   // plan_column_definition that carry only the name
} plan_alter_add;

// 426 CREATE VIEW.
typedef struct plan_create_view {
  int32_t kind;
  select_plan* query;
  sql_query_expression* query_expression;
  sql_create_view* statement;
  RDITableInfo info;       // the view's catalog, schema and name
  char** column_names;     // NULL without a column list
  int32_t column_count;
} plan_create_view;

// 427 DROP VIEW.
typedef struct plan_drop_view {
  int32_t kind;
  RDITableInfo info;
} plan_drop_view;

// 433 CREATE USER.
typedef struct plan_create_user {
  int32_t kind;
  char* user;
  char* authorization;  // NULL when not given
  char* link;           // NULL when not given
} plan_create_user;

// 434 DROP USER.
typedef struct plan_drop_user {
  int32_t kind;
  char* user;
  char* link;
} plan_drop_user;

#ifdef __cplusplus
}
#endif

// The one size of each plan kind's record (every allocation of a kind takes
// the size of its free-cache slot from here); 0 for a number that is no
// plan kind built by the compiler.
#ifdef __cplusplus
constexpr
#else
static inline
#endif
size_t tw_plan_size(int32_t kind) {
  switch (kind) {
    case TW_PLAN_SELECT: return sizeof(select_plan);
    case TW_PLAN_TABLE: return sizeof(plan_table);
    case TW_PLAN_SELECT_ITEM: return sizeof(plan_select_item);
    case TW_PLAN_STATEMENT_LIST: return sizeof(statement_list);
    case TW_PLAN_SET_FUNCTION: return sizeof(plan_set_function);
    case TW_PLAN_CREATE_TABLE: return sizeof(plan_create_table);
    case TW_PLAN_COLUMN_DEFINITION: return sizeof(plan_column_definition);
    case TW_PLAN_DROP_TABLE: return sizeof(plan_drop_table);
    case TW_PLAN_DROP_INDEX: return sizeof(plan_drop_index);
    case TW_PLAN_CREATE_INDEX: return sizeof(plan_create_index);
    case TW_PLAN_INDEX_COLUMN: return sizeof(plan_index_column);
    case TW_PLAN_INSERT: return sizeof(plan_insert);
    case TW_PLAN_VALUE: return sizeof(plan_value);
    case TW_PLAN_DELETE: return sizeof(plan_delete);
    case TW_PLAN_UPDATE: return sizeof(plan_update);
    case TW_PLAN_DELETE_POSITIONED: return sizeof(plan_delete_positioned);
    case TW_PLAN_UPDATE_POSITIONED: return sizeof(plan_update_positioned);
    case TW_PLAN_JOIN: return sizeof(plan_join);
    case TW_PLAN_GRANT: return sizeof(plan_privileges);
    case TW_PLAN_REVOKE: return sizeof(plan_privileges);
    case TW_PLAN_PRIVILEGE: return sizeof(plan_privilege);
    case TW_PLAN_ALTER_DROP: return sizeof(plan_alter_drop);
    case TW_PLAN_ALTER_ADD: return sizeof(plan_alter_add);
    case TW_PLAN_CREATE_VIEW: return sizeof(plan_create_view);
    case TW_PLAN_DROP_VIEW: return sizeof(plan_drop_view);
    case TW_PLAN_OUTER_REF: return sizeof(plan_outer_ref);
    case TW_PLAN_COMMIT: return sizeof(Node);
    case TW_PLAN_ROLLBACK: return sizeof(Node);
    case TW_PLAN_CREATE_USER: return sizeof(plan_create_user);
    case TW_PLAN_DROP_USER: return sizeof(plan_drop_user);
    default: return 0;
  }
}

#endif
