// The bridge's trace log: one file per process, written line by line by the
// callers of log_msg when their bit of the mask vablog is set. Both bridge
// ends carry this code.
//
// Log files are made only directly inside the log folder (the "LogDir"
// setting, else the system's temporary folder), never through a symbolic
// link, owned by the running user and with mode 0600. The values of PWD,
// PASSWORD and of every key ending in AUTH are written as "****" in every
// line, whatever the mask.
#ifndef TW_BRIDGE_COMMON_VAB_LOG_H
#define TW_BRIDGE_COMMON_VAB_LOG_H

#include <stdint.h>
#include <stdio.h>

#include <sql.h>
#include <sqlext.h>

// Room of a log file path with its NUL, and of one formatted line.
#define VAB_LOG_PATH_MAX 1024
#define VAB_LOG_LINE_MAX 4096

// Bits of vablog.
#define VABLOG_ENTRY 0x0001u
#define VABLOG_EXIT 0x0002u
#define VABLOG_RPC_SETUP 0x0004u
#define VABLOG_DETAIL 0x0008u
#define VABLOG_FETCH 0x0010u
#define VABLOG_INTERNAL 0x0020u
#define VABLOG_BIND 0x0040u
#define VABLOG_DIAG 0x0080u
#define VABLOG_SQL 0x0100u
#define VABLOG_CONNECT 0x0200u
#define VABLOG_OPTIONS 0x0400u
#define VABLOG_PACKED 0x1000u
#define VABLOG_TIME 0x2000u

// log_flags bit: each line starts with "(seconds) ".
#define VAB_LOG_TIME_PREFIX 1

// The name of the early-logging marker inside the system's temporary folder.
#define VAB_EARLY_LOG_MARKER "twvablogstart"

#ifdef __cplusplus
extern "C" {
#endif

// Process-wide state.
extern char log_file[VAB_LOG_PATH_MAX];  // the log file's path; empty until set
extern FILE* log_fp;                      // the open log file, NULL while closed
extern int32_t log_flags;
extern uint32_t vablog;             // the trace mask
extern int32_t early_log_started;   // 1 once early_log_start took effect
extern char log_dir[VAB_LOG_PATH_MAX];  // the folder log files must lie in; empty: the system's temporary folder

// Sets log_file when the name and its NUL fit; a longer name changes nothing.
void log_set_file(const char* name);
// Acts only while no log file is open: takes the flags, and with a settings
// file its "LogDir" and "Logging" of section {Settings}.
void log_init(const char* name, const char* settings_file, int32_t flags);
// Writes one formatted text; opens the file on first use. NULL does nothing.
int32_t log_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes length bytes of the text as they are, then a newline; a negative
// length means up to the NUL.
void log_msg_nosubs(int32_t length, const char* text);
void log_close(void);
// When the marker file in the system's temporary folder is a regular file of
// root or of the running user: opens the log early with the marker as its
// settings file and sets every bit of the mask, which later log_init calls
// then keep.
void early_log_start(void);

// The folder log files are made in (log_dir, else TMPDIR, else "/tmp").
const char* log_directory(void);
// Opens (creating it 0600, appending) the file of that name inside the log
// folder, under the rules above; NULL when refused or it cannot be opened.
// For the bridge's other trace files, such as its diagnostics dumps.
FILE* log_open_in_dir(const char* name);

// Trace lines of ODBC identifiers by name; callers test the mask first.
// supported: the SQLGetFunctions output (one value, the 100-entry array or
// the ODBC 3 bitmap, by the function identifier).
void log_get_functions(SQLUSMALLINT function, const SQLUSMALLINT* supported);
// value: the integer, or the address of the text, as SQLSetConnectOption takes it.
void log_set_connect_option(SQLUSMALLINT option, SQLULEN value);
void log_col_attribute(SQLUSMALLINT column, SQLUSMALLINT field, const char* character_value,
                       const SQLLEN* numeric_value);
// set 1: value is what SQLSetConnectAttr was given; 0: the buffer SQLGetConnectAttr filled.
void log_connect_attr(SQLINTEGER attribute, SQLPOINTER value, int32_t set);
// Mode 2 only names the attribute, mode 1 writes its name and value, other
// modes its name.
const char* log_stmt_attr(SQLINTEGER attribute, SQLPOINTER value, int32_t mode);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace tw::bridge {

// PWD, PASSWORD and every key ending in AUTH, without regard to case.
bool is_secret_key(std::string_view key);
// The text with the value of every secret key ("KEY=value", the value
// running to ";", a line end or the text's end, or braced) written as "****".
std::string mask_secrets(std::string_view text);

}  // namespace tw::bridge
#endif

#endif
