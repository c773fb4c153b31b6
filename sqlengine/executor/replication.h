// DML replication: a connection's replication file maps source tables to
// target tables, one mapping a line ([[[link.]catalog.]schema.]table =
// [[[link.]catalog.]schema.]table); every INSERT, searched UPDATE and DELETE
// that succeeds on a source is run again on each of its targets. The file is
// read into the connection's replication list when a statement is made on a
// connection whose list is empty. The replicate calls are in runners.h.
#ifndef TW_SQLENGINE_EXECUTOR_REPLICATION_H
#define TW_SQLENGINE_EXECUTOR_REPLICATION_H

#include <stdint.h>
#include <stdio.h>

#include "tw/engine_handles.h"
#include "tw/rdi_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

// Room of the line buffer: a line is read 1023 characters at most at a time.
#define TW_REPLICATION_LINE 1024

// One accepted mapping, on the connection's pool, in file order.
typedef struct replication_entry {
  RDITableInfo source;
  RDITableInfo target;
  RDIColumnInfo* target_columns;  // target.column_count records
  int32_t visited;
} replication_entry;

// The parts of one line, pointers into the line buffer (NULL: not given):
// source link, catalog, schema, table, then the same of the target.
typedef struct replication_line {
  char* parts[8];
} replication_line;

// Reads the file of the statement's connection into its replication list:
// 0, or -1 with a diagnostic on the connection naming the file (and the
// line) when the file cannot be opened or read, a line holding '=' does not
// form a mapping, a table is not found, or the mappings form a loop (the
// tables of the loop named). On -1 the list stays empty.
int32_t init_replication(engine_statement* statement);

// Reads the next line of the file into the buffer and splits it: 1 with the
// parts filled, 0 for a line that is no mapping (no '='; *malformed is set
// when it has '=' but either side has no part or more than four), -1 at end
// of file. *line_ended is 1 when the piece read ended its line.
int32_t extract_entry(FILE* file, replication_line* line, char* buffer, int32_t size,
                      int32_t* malformed, int32_t* line_ended);

// A part written in double quotes loses them: the text up to the closing
// quote (or the part's end) stays, upper-cased.
void check_quote(char* part);

// Looks the line's two tables up and appends their entry: 1, or 0 when
// either table is not found or memory is short.
int32_t append_replication(engine_statement* statement, const replication_line* line);

// The next entry after previous (from the first when NULL) whose source is
// the described table (link, catalog, schema and name compared exactly, and
// the owning link); its target copied out and its columns given when asked.
// NULL when no further entry matches.
replication_entry* extract_replication_target(engine_connection* connection,
                                              const RDITableInfo* table, RDITableInfo* target,
                                              RDIColumnInfo** target_columns,
                                              replication_entry* previous);

#ifdef __cplusplus
}
#endif

#endif
