// The statement record of both bridge ends. The server keeps its driver
// statement and its own descriptors in it, the client the server's handle and
// its mirrors; each end uses the fields it names and leaves the others zero.
#ifndef TW_BRIDGE_COMMON_VAB_STMT_H
#define TW_BRIDGE_COMMON_VAB_STMT_H

#include <stdint.h>

#include <sql.h>

#include "bridge/common/vab_diag.h"

#define VAB_STMT_TAG "STMT"

// Bits of the client's flag word.
#define VAB_STMT_NEW_RESULT_SET 0x01
#define VAB_STMT_BLOCK_SIZE_SET 0x02
#define VAB_STMT_BLOCK_CONSIDERED 0x04
#define VAB_STMT_BLOCK_MODE 0x08
#define VAB_STMT_METADATA_RESULT 0x10
#define VAB_STMT_NO_OUTPUT_PARAMS 0x20
// The last call was answered from the client's block without the server:
// the server statement's records belong to an earlier call and are not shown.
#define VAB_STMT_ANSWERED_LOCALLY 0x40

#ifdef __cplusplus
extern "C" {
#endif

struct param_description;

// The statement attributes each end mirrors, 32 bits each (the bookmark
// buffer a pointer), in this order.
typedef struct vab_stmt_attrs {
  int32_t async_enable;
  void* fetch_bookmark_ptr;  // the server's own buffer, or the application's pointer
  int32_t concurrency;
  int32_t cursor_scrollable;
  int32_t cursor_sensitivity;
  int32_t cursor_type;
  int32_t enable_auto_ipd;
  int32_t keyset_size;
  int32_t max_length;
  int32_t max_rows;
  int32_t metadata_id;
  int32_t noscan;
  int32_t query_timeout;
  int32_t retrieve_data;
  int32_t row_number;  // client only, never written
  int32_t simulate_cursor;
  int32_t use_bookmarks;
} vab_stmt_attrs;

typedef struct vab_stmt {
  char tag[4];              // "STMT"
  void* connection;         // the server's connection_t or the client's vabc_dbc
  struct vab_stmt* next;
  struct vab_stmt* previous;
  SQLHSTMT driver_stmt;     // server: the driver manager's statement
  uint32_t remote_stmt;     // client: the server's handle of the statement
  struct param_description* param_descriptions;  // client: cached descriptions
  void* apd;                // descriptor slots: the end's own descriptor records
  void* ard;
  void* ipd;
  void* ird;
  int16_t column_count;     // columns of the result set; -1 while unread (client)
  int32_t fetch_kind;       // 1 SQLFetch, 2 SQLExtendedFetch, 3 SQLFetchScroll
  int32_t flags;            // client: VAB_STMT_* bits
  int32_t block_fetch_size;
  int32_t saved_block_fetch_size;
  int32_t saved_flags;
  int32_t block_cursor;
  int32_t rows_in_block;
  int16_t* block_row_status;  // owned by the statement
  int32_t getdata_count;
  int32_t param_need_data;  // the parameter needing data; -1 for none
  int16_t last_exec_result; // the last remote execution's SQLRETURN
  vab_stmt_attrs attrs;
  error_list errors;        // handle type 3
} vab_stmt;

// A zero-filled record tagged "STMT" with its connection, no parameter
// needing data and no current diagnostic; NULL when out of memory. It is
// freed with free() after clear_error_list.
vab_stmt* allocate_statement(void* connection);

#ifdef __cplusplus
}
#endif

#endif
