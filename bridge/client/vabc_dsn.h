// The list of data sources SQLDataSources walks: every bracketed section of
// the client's odbc.ini file, in file order, read straight from the file.
#ifndef TW_BRIDGE_CLIENT_VABC_DSN_H
#define TW_BRIDGE_CLIENT_VABC_DSN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dsn_entry {
  char* name;  // the section name
  char* description;
  char* server;
  char* port;
  char* transport;
  char* targetuser;
  char* targetauth;
  char* targetdsn;
  char* logonuser;
  char* logonauth;
  char* blockfetchsize;
  int32_t spare1;  // always 0
  int32_t spare2;  // always 0
  struct dsn_entry* next;
} dsn_entry;

typedef struct dsn_list {
  dsn_entry* first;
  dsn_entry* next_to_return;
} dsn_list;

// Fills the list from the odbc.ini file (flag system_only: pass over the
// files of the working and home folders); 0, or -1 when no file could be
// read or memory ran out (the reasons go to standard error).
int32_t create_dsn_list(dsn_list* list, int32_t system_only);
// Appends the entry at the list's tail.
void add_entry(dsn_list* list, dsn_entry* entry);
// Splits "key = value" into the trimmed key (copied into key, at most
// key_size - 1 characters) and the trimmed value (pointing into the line,
// which is changed); 0, or -1 when the line has no "=".
int32_t get_kwd(char* line, char* key, int32_t key_size, char** value);
// Frees the entries and the list.
void freeup_list(dsn_list* list);
// The next entry to return, NULL at the end.
dsn_entry* get_next_dsn(dsn_list* list);

#ifdef __cplusplus
}
#endif

#endif
