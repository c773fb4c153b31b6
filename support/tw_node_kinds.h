// Node kinds and the one size of each kind's record. A kind is also the slot
// of the memory handles' free cache, which hands a cached block
// out again whatever length is asked: so every allocation of a kind, at every
// place in the system, takes its size from here.
#ifndef TW_SUPPORT_TW_NODE_KINDS_H
#define TW_SUPPORT_TW_NODE_KINDS_H

#include <stddef.h>
#include <stdint.h>

#include "support/tw_diag.h"
#include "support/tw_node.h"
#include "support/tw_value.h"
#include "tw/engine_handles.h"
#include "tw/sql_nodes.h"

// The parse-tree kinds 100 to 168 are those of tw/sql_nodes.h.
enum {
  // Both ends are inclusive, so a range test needs >= and <=. Lying inside the range does not
  // prove that a number has a record: the range spans 69 numbers, while tw_node_size has 67
  // parse-tree cases, so at least two of them give 0.
  TW_KIND_PARSE_FIRST = 100,          // range of the parse-tree kinds
  TW_KIND_PARSE_LAST = 168,
  // The four handle kinds take their numbers from the tags in tw/engine_handles.h, so changing a
  // tag there also moves the block to another free-cache slot. A tag has to stay within 0 to
  // TW_MEM_KIND_LIMIT - 1 and clear of the other kinds here.
  TW_KIND_ENVIRONMENT = ENGINE_TAG_ENVIRONMENT,
  TW_KIND_CONNECTION = ENGINE_TAG_CONNECTION,
  TW_KIND_STATEMENT = ENGINE_TAG_STATEMENT,
  TW_KIND_DESCRIPTOR = ENGINE_TAG_DESCRIPTOR,
  TW_KIND_ERROR_HEADER = 300,
  TW_KIND_ERROR_RECORD = 301,
  // tw_node_size has no case for these 35 numbers and answers 0 for them.
  TW_KIND_PLAN_FIRST = 400,           // validated-plan nodes 400 to 434 (subsystem 4)
  TW_KIND_PLAN_LAST = 434
};

// Each size is a sizeof, so it follows its structure when a field is added. Everything that
// allocates the kind must then be rebuilt together, because the free cache is process-wide: if one
// module still asked for 40 bytes and another for 48, a 40-byte block freed by the first could be
// handed to the second, which would write 8 bytes past its end. Enumerators are constant
// expressions in C as well as C++, so C code can use them where a call of tw_node_size would not
// be accepted, such as in a static array bound.
enum {
  TW_NODE_SIZE_ALTER_ADD = sizeof(sql_alter_add),
  TW_NODE_SIZE_ALTER_DROP = sizeof(sql_alter_drop),
  TW_NODE_SIZE_CREATE_INDEX = sizeof(sql_create_index),
  TW_NODE_SIZE_CREATE_TABLE = sizeof(sql_create_table),
  TW_NODE_SIZE_CREATE_VIEW = sizeof(sql_create_view),
  TW_NODE_SIZE_DELETE_POSITIONED = sizeof(sql_delete_positioned),
  TW_NODE_SIZE_DELETE_SEARCHED = sizeof(sql_delete_searched),
  TW_NODE_SIZE_DROP_INDEX = sizeof(sql_drop_index),
  TW_NODE_SIZE_DROP_TABLE = sizeof(sql_drop_table),
  TW_NODE_SIZE_DROP_VIEW = sizeof(sql_drop_view),
  TW_NODE_SIZE_GRANT = sizeof(sql_grant),
  TW_NODE_SIZE_INSERT = sizeof(sql_insert),
  TW_NODE_SIZE_REVOKE = sizeof(sql_revoke),
  TW_NODE_SIZE_SELECT_STATEMENT = sizeof(sql_select_statement),
  TW_NODE_SIZE_SELECT_FOR_UPDATE = sizeof(sql_select_for_update),
  TW_NODE_SIZE_SELECT_PROLOG = sizeof(sql_select_prolog),
  TW_NODE_SIZE_UPDATE_POSITIONED = sizeof(sql_update_positioned),
  TW_NODE_SIZE_UPDATE_SEARCHED = sizeof(sql_update_searched),
  TW_NODE_SIZE_PROCEDURE_CALL = sizeof(sql_procedure_call),
  TW_NODE_SIZE_TABLE_NAME = sizeof(sql_table_name),
  TW_NODE_SIZE_COLUMN_DEFINITION = sizeof(sql_column_definition),
  TW_NODE_SIZE_IDENTIFIER = sizeof(sql_identifier),
  TW_NODE_SIZE_QUERY = sizeof(sql_query),
  TW_NODE_SIZE_QUERY_EXPRESSION = sizeof(sql_query_expression),
  TW_NODE_SIZE_INSERT_SOURCE = sizeof(sql_insert_source),
  TW_NODE_SIZE_TABLE_REFERENCE = sizeof(sql_table_reference),
  TW_NODE_SIZE_SET_CLAUSE = sizeof(sql_set_clause),
  TW_NODE_SIZE_INDEX_COLUMN = sizeof(sql_index_column),
  TW_NODE_SIZE_TABLE_ELEMENT = sizeof(sql_table_element),
  TW_NODE_SIZE_PRIVILEGE = sizeof(sql_privilege),
  TW_NODE_SIZE_SELECT_SUBLIST = sizeof(sql_select_sublist),
  TW_NODE_SIZE_COLUMN_REFERENCE = sizeof(sql_column_reference),
  TW_NODE_SIZE_ORDER_ITEM = sizeof(sql_order_item),
  TW_NODE_SIZE_DATA_TYPE = sizeof(sql_data_type),
  TW_NODE_SIZE_COLUMN_CONSTRAINT = sizeof(sql_column_constraint),
  TW_NODE_SIZE_TABLE_CONSTRAINT = sizeof(sql_table_constraint),
  TW_NODE_SIZE_INSERT_VALUE_MARKER = sizeof(sql_insert_value_marker),
  TW_NODE_SIZE_JOINED_TABLE = sizeof(sql_joined_table),
  TW_NODE_SIZE_PRECISION_SCALE = sizeof(sql_precision_scale),
  TW_NODE_SIZE_INTERVAL_QUALIFIER = sizeof(sql_interval_qualifier),
  TW_NODE_SIZE_INTERVAL_FIELD = sizeof(sql_interval_field),
  TW_NODE_SIZE_CAST = sizeof(sql_cast),
  TW_NODE_SIZE_FUNCTION_CALL = sizeof(sql_function_call),
  TW_NODE_SIZE_SET_FUNCTION = sizeof(sql_set_function),
  // TRIM needs a record of its own: its id, -5, has no row in the function table, so a
  // function-call node would have no function_info to point at.
  TW_NODE_SIZE_TRIM = sizeof(sql_trim),
  TW_NODE_SIZE_EXISTS = sizeof(sql_exists),
  TW_NODE_SIZE_LIKE = sizeof(sql_like),
  TW_NODE_SIZE_NULL_TEST = sizeof(sql_null_test),
  TW_NODE_SIZE_IN = sizeof(sql_in),
  TW_NODE_SIZE_QUANTIFIED = sizeof(sql_quantified),
  TW_NODE_SIZE_EXPRESSION = sizeof(sql_expression),
  // This is the parse-tree list, which starts with a kind word. The List and ListEntry of
  // tw_list.h start with a pointer instead, so they are not nodes and have no size here.
  TW_NODE_SIZE_LIST = sizeof(sql_list),
  TW_NODE_SIZE_VALUE = sizeof(Value),
  TW_NODE_SIZE_PARAMETER_MARKER = sizeof(sql_parameter_marker),
  TW_NODE_SIZE_INTERVAL_DIGITS = sizeof(sql_interval_digits),
  TW_NODE_SIZE_CASE = sizeof(sql_case),
  TW_NODE_SIZE_NULLIF = sizeof(sql_nullif),
  TW_NODE_SIZE_COALESCE = sizeof(sql_coalesce),
  TW_NODE_SIZE_WHEN = sizeof(sql_when),
  // The kind word is the whole content of a COMMIT or ROLLBACK node, so the bare Node is enough.
  TW_NODE_SIZE_COMMIT = sizeof(Node),
  TW_NODE_SIZE_ROLLBACK = sizeof(Node),
  TW_NODE_SIZE_DEFINITION_ARGUMENT = sizeof(sql_definition_argument),
  TW_NODE_SIZE_CREATE_USER = sizeof(sql_create_user),
  TW_NODE_SIZE_DROP_USER = sizeof(sql_drop_user),
  // The buffer lies in the same block, directly behind the Value, and is released with it. This
  // has to remain a kind separate from TW_KIND_VALUE: with a shared cache slot, a block of only
  // sizeof(Value) bytes could come back for a short value, and writing its buffer would overrun
  // the block by up to TW_VALUE_SHORT_BUFFER bytes.
  TW_NODE_SIZE_SHORT_VALUE = sizeof(Value) + TW_VALUE_SHORT_BUFFER,
  TW_NODE_SIZE_JOIN_TYPE = sizeof(sql_join_type),
  TW_NODE_SIZE_JOIN_CONDITION = sizeof(sql_join_condition),
  TW_NODE_SIZE_ENVIRONMENT = sizeof(engine_environment),
  TW_NODE_SIZE_CONNECTION = sizeof(engine_connection),
  TW_NODE_SIZE_STATEMENT = sizeof(engine_statement),
  TW_NODE_SIZE_DESCRIPTOR = sizeof(engine_descriptor),
  TW_NODE_SIZE_ERROR_HEADER = sizeof(ErrorHeader),
  TW_NODE_SIZE_ERROR_RECORD = sizeof(ErrorRecord)
};

// The size of a kind's record; 0 for a number that is no kind (yet). Being a
// switch, the table also refuses to compile two kinds of one number.
#ifdef __cplusplus
constexpr
#else
static inline
#endif
size_t tw_node_size(int32_t kind) {
  // A new kind needs its number, its size constant and a case here. Forgetting the case still
  // compiles, since the switch is over a plain int32_t and the default catches the number, so the
  // mistake shows only as a size of 0. In C++ the function can be checked at compile time with
  // static_assert; a switch inside a constexpr function requires C++14 or later.
  switch (kind) {
    case TW_KIND_ALTER_ADD: return TW_NODE_SIZE_ALTER_ADD;
    case TW_KIND_ALTER_DROP: return TW_NODE_SIZE_ALTER_DROP;
    case TW_KIND_CREATE_INDEX: return TW_NODE_SIZE_CREATE_INDEX;
    case TW_KIND_CREATE_TABLE: return TW_NODE_SIZE_CREATE_TABLE;
    case TW_KIND_CREATE_VIEW: return TW_NODE_SIZE_CREATE_VIEW;
    case TW_KIND_DELETE_POSITIONED: return TW_NODE_SIZE_DELETE_POSITIONED;
    case TW_KIND_DELETE_SEARCHED: return TW_NODE_SIZE_DELETE_SEARCHED;
    case TW_KIND_DROP_INDEX: return TW_NODE_SIZE_DROP_INDEX;
    case TW_KIND_DROP_TABLE: return TW_NODE_SIZE_DROP_TABLE;
    case TW_KIND_DROP_VIEW: return TW_NODE_SIZE_DROP_VIEW;
    case TW_KIND_GRANT: return TW_NODE_SIZE_GRANT;
    case TW_KIND_INSERT: return TW_NODE_SIZE_INSERT;
    case TW_KIND_REVOKE: return TW_NODE_SIZE_REVOKE;
    case TW_KIND_SELECT_STATEMENT: return TW_NODE_SIZE_SELECT_STATEMENT;
    case TW_KIND_SELECT_FOR_UPDATE: return TW_NODE_SIZE_SELECT_FOR_UPDATE;
    case TW_KIND_SELECT_PROLOG: return TW_NODE_SIZE_SELECT_PROLOG;
    case TW_KIND_UPDATE_POSITIONED: return TW_NODE_SIZE_UPDATE_POSITIONED;
    case TW_KIND_UPDATE_SEARCHED: return TW_NODE_SIZE_UPDATE_SEARCHED;
    case TW_KIND_PROCEDURE_CALL: return TW_NODE_SIZE_PROCEDURE_CALL;
    case TW_KIND_TABLE_NAME: return TW_NODE_SIZE_TABLE_NAME;
    case TW_KIND_COLUMN_DEFINITION: return TW_NODE_SIZE_COLUMN_DEFINITION;
    case TW_KIND_IDENTIFIER: return TW_NODE_SIZE_IDENTIFIER;
    case TW_KIND_QUERY: return TW_NODE_SIZE_QUERY;
    case TW_KIND_QUERY_EXPRESSION: return TW_NODE_SIZE_QUERY_EXPRESSION;
    case TW_KIND_INSERT_SOURCE: return TW_NODE_SIZE_INSERT_SOURCE;
    case TW_KIND_TABLE_REFERENCE: return TW_NODE_SIZE_TABLE_REFERENCE;
    case TW_KIND_SET_CLAUSE: return TW_NODE_SIZE_SET_CLAUSE;
    case TW_KIND_INDEX_COLUMN: return TW_NODE_SIZE_INDEX_COLUMN;
    case TW_KIND_TABLE_ELEMENT: return TW_NODE_SIZE_TABLE_ELEMENT;
    case TW_KIND_PRIVILEGE: return TW_NODE_SIZE_PRIVILEGE;
    case TW_KIND_SELECT_SUBLIST: return TW_NODE_SIZE_SELECT_SUBLIST;
    case TW_KIND_COLUMN_REFERENCE: return TW_NODE_SIZE_COLUMN_REFERENCE;
    case TW_KIND_ORDER_ITEM: return TW_NODE_SIZE_ORDER_ITEM;
    case TW_KIND_DATA_TYPE: return TW_NODE_SIZE_DATA_TYPE;
    case TW_KIND_COLUMN_CONSTRAINT: return TW_NODE_SIZE_COLUMN_CONSTRAINT;
    case TW_KIND_TABLE_CONSTRAINT: return TW_NODE_SIZE_TABLE_CONSTRAINT;
    case TW_KIND_INSERT_VALUE_MARKER: return TW_NODE_SIZE_INSERT_VALUE_MARKER;
    case TW_KIND_JOINED_TABLE: return TW_NODE_SIZE_JOINED_TABLE;
    case TW_KIND_PRECISION_SCALE: return TW_NODE_SIZE_PRECISION_SCALE;
    case TW_KIND_INTERVAL_QUALIFIER: return TW_NODE_SIZE_INTERVAL_QUALIFIER;
    case TW_KIND_INTERVAL_FIELD: return TW_NODE_SIZE_INTERVAL_FIELD;
    case TW_KIND_CAST: return TW_NODE_SIZE_CAST;
    case TW_KIND_FUNCTION_CALL: return TW_NODE_SIZE_FUNCTION_CALL;
    case TW_KIND_SET_FUNCTION: return TW_NODE_SIZE_SET_FUNCTION;
    case TW_KIND_TRIM: return TW_NODE_SIZE_TRIM;
    case TW_KIND_EXISTS: return TW_NODE_SIZE_EXISTS;
    case TW_KIND_LIKE: return TW_NODE_SIZE_LIKE;
    case TW_KIND_NULL_TEST: return TW_NODE_SIZE_NULL_TEST;
    case TW_KIND_IN: return TW_NODE_SIZE_IN;
    case TW_KIND_QUANTIFIED: return TW_NODE_SIZE_QUANTIFIED;
    case TW_KIND_EXPRESSION: return TW_NODE_SIZE_EXPRESSION;
    case TW_KIND_LIST: return TW_NODE_SIZE_LIST;
    case TW_KIND_VALUE: return TW_NODE_SIZE_VALUE;
    case TW_KIND_PARAMETER_MARKER: return TW_NODE_SIZE_PARAMETER_MARKER;
    case TW_KIND_INTERVAL_DIGITS: return TW_NODE_SIZE_INTERVAL_DIGITS;
    case TW_KIND_CASE: return TW_NODE_SIZE_CASE;
    case TW_KIND_NULLIF: return TW_NODE_SIZE_NULLIF;
    case TW_KIND_COALESCE: return TW_NODE_SIZE_COALESCE;
    case TW_KIND_WHEN: return TW_NODE_SIZE_WHEN;
    // COMMIT and ROLLBACK have equal sizes but keep separate cases, because each kind number is
    // looked up, and cached, on its own.
    case TW_KIND_COMMIT: return TW_NODE_SIZE_COMMIT;
    case TW_KIND_ROLLBACK: return TW_NODE_SIZE_ROLLBACK;
    case TW_KIND_DEFINITION_ARGUMENT: return TW_NODE_SIZE_DEFINITION_ARGUMENT;
    case TW_KIND_CREATE_USER: return TW_NODE_SIZE_CREATE_USER;
    case TW_KIND_DROP_USER: return TW_NODE_SIZE_DROP_USER;
    // Code that copies or clears a node by size must ask with the node's own kind word: the size
    // of TW_KIND_VALUE would leave out the trailing buffer.
    case TW_KIND_SHORT_VALUE: return TW_NODE_SIZE_SHORT_VALUE;
    case TW_KIND_JOIN_TYPE: return TW_NODE_SIZE_JOIN_TYPE;
    case TW_KIND_JOIN_CONDITION: return TW_NODE_SIZE_JOIN_CONDITION;
    case TW_KIND_ENVIRONMENT: return TW_NODE_SIZE_ENVIRONMENT;
    case TW_KIND_CONNECTION: return TW_NODE_SIZE_CONNECTION;
    case TW_KIND_STATEMENT: return TW_NODE_SIZE_STATEMENT;
    case TW_KIND_DESCRIPTOR: return TW_NODE_SIZE_DESCRIPTOR;
    case TW_KIND_ERROR_HEADER: return TW_NODE_SIZE_ERROR_HEADER;
    case TW_KIND_ERROR_RECORD: return TW_NODE_SIZE_ERROR_RECORD;
    // 0 cannot be mistaken for a real size, as every record above holds at least its kind word.
    // Callers have to test for it before allocating. TW_MEM_UNTYPED (-1) ends up here too, since
    // an untyped block has no fixed length.
    default: return 0;
  }
}

#endif
