// Implementations for the client tests' server: linked with the real
// handlers, table and session, they hand out handle ids and write one line
// per call to "calls.txt" in the server's temporary folder, so that a test
// sees what the client sent. They answer as the real server does: the login
// and the target connection string come scrambled, diagnostics stay on the
// server's handles until asked for. Procedures not here answer -1.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sql.h>
#include <sqlext.h>

#include "bridge/common/vab_faze.h"
#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/vabs.h"

namespace {

// Answers the bridge's remote calls from fixed rules and a little process-wide state instead of a
// database, so a test can predict each result from the arguments it sent. Refusals and warnings
// that carry diagnostics go through answer, which files records and a return code under the
// handle; the diagnostic procedures read them later through find_record and put_text, and
// s_sql_error also removes what it reads. The scrambler choice, handle counter, diagnostics and
// data source position outlive a single call, so order matters: the second scrambler has to be
// chosen before a login or target scrambled with it arrives.
void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void record(const char* format, ...) {
  // TMPDIR is read afresh at each call and falls back to /tmp, the same rule temp_file follows, so
  // the log and datasources.txt share one folder.
  const char* dir = std::getenv("TMPDIR");
  const std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/calls.txt";
  // Append mode keeps the earlier lines. Opening and closing the file around one line puts it on
  // file before the procedure returns, so a test can read it once its call is answered.
  FILE* f = std::fopen(path.c_str(), "a");
  // Without a file the call goes unrecorded, but the procedure still gives its normal answer.
  if (f == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fputc('\n', f);
  std::fclose(f);
}

// Ids count up from 100 and are not reused after a free. The ids that tests name for refusals, 666
// and 999, lie well above the first ones handed out.
uint32_t next_handle = 100;

std::string temp_file(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

// The diagnostic records the server holds per handle.
struct Record {
  std::string state;
  int32_t native;
  std::string message;
};
// Keyed by handle id. A list stays until the next answer for that handle replaces it; freeing the
// handle does not erase it.
std::map<uint32_t, std::vector<Record>> diagnostics;
// The code last given through answer, read back as SQL_DIAG_RETURNCODE.
std::map<uint32_t, int16_t> return_codes;

// Replaces the handle's whole list instead of adding to it, so a call answered without records
// wipes those of the call before. Procedures that return a code directly, such as
// s_sql_set_connect_attr_long, leave both maps as they were.
int16_t answer(uint32_t handle, int16_t rc, std::vector<Record> records = {}) {
  diagnostics[handle] = std::move(records);
  return_codes[handle] = rc;
  return rc;
}

// The session asked for the second scrambler (server_set_attribute 2).
bool second_scrambler = false;

// Handles the tests name to make the server refuse.
constexpr uint32_t kRefusedInput = 666;
constexpr uint32_t kRefusedFree = 999;

}  // namespace

// Admits the user "client" whatever its password, and "logon" with the
// password "secret" once unscrambled; a refused login ends the session as
// the real one does.
int32_t s_authenticate(RPCHandle* h, char* user, char* password) {
  // This login leaves no line in the log, unlike "logon", whose outcome is recorded either way.
  if (user != nullptr && std::strcmp(user, "client") == 0) return 0;
  if (user != nullptr && password != nullptr && std::strcmp(user, "logon") == 0) {
    // Restores the password in place, so the comparison has to come after it. The mode must match
    // the one the client scrambled with, which is why the flag set by s_server_set_attribute is
    // consulted here.
    faze(password, std::strlen(password) + 1, second_scrambler ? VAB_FAZE2_RESTORE : VAB_FAZE_RESTORE);
    const bool right = std::strcmp(password, "secret") == 0;
    record("authenticate logon %s", right ? "admitted" : "refused");
    if (right) return 0;
  }
  // Reached by a wrong password, an unknown user, and a null user or password alike. The status is
  // set while the session still stands, before it is ended.
  vab_child_status = 201;
  RPCEndSession(h);
  return -1;
}

int32_t s_server_get_info(int32_t info, int32_t* length, char* buffer) {
  const char* text = info == 1 ? "1.0.0.32" : info == 2 ? "VAB" : info == 3 ? "1" : nullptr;
  // An info number other than 1 to 3, a null buffer or a capacity below 4 is refused before
  // anything is written, so *length keeps the value that came in.
  if (text == nullptr || buffer == nullptr || *length < 4) return -1;
  std::snprintf(buffer, static_cast<size_t>(*length), "%s", text);
  *length = static_cast<int32_t>(std::strlen(text) + 1);
  return 0;
}

int32_t s_server_set_attribute(RPCHandle*, int32_t attribute, int32_t, char*) {
  record("server attribute %d", attribute);
  if (attribute != 2) return -1;
  // Stays set for the life of the process; nothing here switches back to the first scrambler. Both
  // s_authenticate and s_sql_driver_connect follow it from now on.
  second_scrambler = true;
  return 0;
}

int16_t s_sql_set_env_attr(uint32_t env, int32_t attribute, int32_t value) {
  record("set env %u %d %d", env, attribute, value);
  return SQL_SUCCESS;
}

// The target string, unscrambled as the real server does, is recorded. A
// target "refuse" is refused with a record, "warn" connects with one.
int16_t s_sql_driver_connect(uint32_t dbc, int32_t length, char* text, int32_t* capacity,
                             char*, int16_t buffer_length, uint16_t completion) {
  std::string target;
  // Two leading x characters mark a scrambled string and are not part of it: of a length of 20,
  // the 18 bytes after them are restored. Text without the mark leaves target empty, which shows
  // as [] in the log and still connects.
  if (text != nullptr && length >= 3 && text[0] == 'x' && text[1] == 'x') {
    faze(text + 2, static_cast<size_t>(length - 2), second_scrambler ? VAB_FAZE2_RESTORE : VAB_FAZE_RESTORE);
    target = text + 2;
  }
  // Recorded before *capacity is cleared below, so the line shows the capacity the client asked
  // for. The zero then means that no completed connection string goes back.
  record("driver connect %u [%s] %d %d %u", dbc, target.c_str(), *capacity, buffer_length, completion);
  *capacity = 0;
  // The closing semicolon is part of the match, so "DSN=refused;" does not count as a refusal.
  if (target.find("DSN=refuse;") != std::string::npos) {
    // Two records, so a client has to fetch past the first. The second text holds a literal %s,
    // which survives because put_text passes messages as arguments and not as formats.
    return answer(dbc, SQL_ERROR, {{"08001", 77, "[Tarnwick ODBC (Server)]target refused"},
                                   {"HY000", 78, "[Tarnwick ODBC (Server)]100%s sure"}});
  }
  if (target.find("DSN=warn;") != std::string::npos) {
    return answer(dbc, SQL_SUCCESS_WITH_INFO, {{"01000", 5, "[Tarnwick ODBC (Server)]connected with a warning"}});
  }
  return answer(dbc, SQL_SUCCESS);
}

int16_t s_sql_disconnect(uint32_t dbc) {
  record("disconnect %u", dbc);
  return answer(dbc, SQL_SUCCESS);
}

int16_t s_set_config_param(uint32_t dbc, int32_t parameter, int32_t value, int32_t, char*) {
  record("config %u %d %d", dbc, parameter, value);
  return SQL_SUCCESS;
}

namespace {

// Record numbers start at 1, as in ODBC: number 1 is element 0. Zero, negative numbers, numbers
// past the end and unknown handles give null, which callers turn into SQL_NO_DATA. Looking up with
// find keeps a query from creating an entry.
const Record* find_record(uint32_t handle, int16_t number) {
  auto it = diagnostics.find(handle);
  if (it == diagnostics.end() || number < 1 || static_cast<size_t>(number) > it->second.size()) return nullptr;
  return &it->second[static_cast<size_t>(number) - 1];
}

// Cut to the buffer as the driver manager does; the byte count sent back is
// the text with its NUL, at most the capacity.
int16_t put_text(const std::string& text, int32_t* capacity, char* buffer, int16_t buffer_length,
                 int16_t* length) {
  *length = static_cast<int16_t>(text.size());
  // With nowhere to write, *length still tells the whole size, and a text that is not empty counts
  // as cut.
  if (buffer == nullptr || *capacity <= 0) {
    *capacity = 0;
    return text.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  }
  // For "info-17" with capacity and buffer length both 5, *length becomes 7, the buffer gets
  // "info" and its NUL, *capacity stays 5, and the 8 bytes needed exceed 5, so the answer is
  // SQL_SUCCESS_WITH_INFO.
  std::snprintf(buffer, static_cast<size_t>(*capacity), "%s", text.c_str());
  const auto whole = static_cast<int32_t>(text.size() + 1);
  *capacity = whole < *capacity ? whole : *capacity;
  // Measured against the application's own buffer length, not against the capacity that was sent
  // along with the call.
  return whole <= buffer_length ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

}  // namespace

int16_t s_sql_get_diag_field_integer(int16_t, uint32_t handle, int16_t number, int16_t field, int32_t* value) {
  record("diag integer %u %d %d", handle, number, field);
  // A header field, so the record number is ignored. A handle without diagnostics counts 0
  // records.
  if (field == SQL_DIAG_NUMBER) {
    *value = static_cast<int32_t>(diagnostics[handle].size());
    return SQL_SUCCESS;
  }
  // A fixed count, the same for any handle, whatever ran on it.
  if (field == SQL_DIAG_ROW_COUNT) {
    *value = 42;
    return SQL_SUCCESS;
  }
  // Any other integer field is answered with the record's native error.
  const Record* r = find_record(handle, number);
  if (r == nullptr) return SQL_NO_DATA;
  *value = r->native;
  return SQL_SUCCESS;
}

int16_t s_sql_get_diag_field_smallint(int16_t, uint32_t handle, int16_t number, int16_t field, int16_t* value) {
  record("diag smallint %u %d %d", handle, number, field);
  // The return code is the only small field known here. A handle that never went through answer
  // reads as 0, which is SQL_SUCCESS.
  if (field != SQL_DIAG_RETURNCODE) return SQL_ERROR;
  *value = return_codes[handle];
  return SQL_SUCCESS;
}

int16_t s_sql_get_diag_field_string(int16_t, uint32_t handle, int16_t number, int16_t field, int32_t* capacity,
                                    char* buffer, int16_t buffer_length, int16_t* length) {
  record("diag string %u %d %d", handle, number, field);
  const Record* r = find_record(handle, number);
  if (r == nullptr) return SQL_NO_DATA;
  if (field == SQL_DIAG_SQLSTATE) return put_text(r->state, capacity, buffer, buffer_length, length);
  if (field == SQL_DIAG_MESSAGE_TEXT) return put_text(r->message, capacity, buffer, buffer_length, length);
  // Other text fields exist but are empty, which differs from the SQL_NO_DATA given for a missing
  // record.
  return put_text("", capacity, buffer, buffer_length, length);
}

int16_t s_sql_get_diag_rec(int16_t, uint32_t handle, int16_t number, char* state,
                           int32_t* native, int32_t* capacity, char* message, int16_t buffer_length,
                           int16_t* length) {
  record("diag rec %u %d", handle, number);
  const Record* r = find_record(handle, number);
  if (r == nullptr) return SQL_NO_DATA;
  // An SQLSTATE is five characters and a NUL, so state must have room for 6 bytes.
  std::snprintf(state, 6, "%s", r->state.c_str());
  *native = r->native;
  return put_text(r->message, capacity, message, buffer_length, length);
}

// ODBC 2's queue: each call takes the connection's first record.
int16_t s_sql_error(uint32_t, uint32_t dbc, uint32_t, int32_t* state_capacity, char* state, int32_t* native,
                    int32_t* capacity, char* message, int16_t buffer_length, int16_t* length) {
  record("sql_error %u", dbc);
  // Reading consumes here: repeated calls walk through the list until SQL_NO_DATA, while
  // s_sql_get_diag_rec can give the same record again and again.
  std::vector<Record>& list = diagnostics[dbc];
  if (list.empty()) return SQL_NO_DATA;
  // Copied, not referenced, because the erase on the next line destroys the element.
  const Record r = list.front();
  list.erase(list.begin());
  if (state != nullptr && *state_capacity >= 6) std::snprintf(state, 6, "%s", r.state.c_str());
  *native = r.native;
  return put_text(r.message, capacity, message, buffer_length, length);
}

// The target's answers: texts for the names, the type's number (twice the
// number for 32-bit types) for the others.
int16_t s_sql_get_info_string(uint32_t dbc, uint16_t type, int32_t* capacity, char* buffer, int16_t buffer_length,
                              int16_t* length) {
  record("info string %u %u %d %d", dbc, type, *capacity, buffer_length);
  // The driver manager's version is refused, with a record a test can recognise if the question
  // ever reaches the server.
  if (type == SQL_DM_VER) return answer(dbc, SQL_ERROR, {{"HY096", 0, "[unixODBC]no"}});
  const char* named = type == SQL_DBMS_NAME               ? "Recording DBMS"
                      : type == SQL_DBMS_VER              ? "01.02.0003"
                      : type == SQL_IDENTIFIER_QUOTE_CHAR ? "\""
                                                          : nullptr;
  // A type without a fixed text is named by its number: type 17 would be "info-17" if it were not
  // SQL_DBMS_NAME.
  return put_text(named != nullptr ? std::string(named) : "info-" + std::to_string(type), capacity, buffer,
                  buffer_length, length);
}

int16_t s_sql_get_info_smallint(uint32_t dbc, uint16_t type, int16_t* value, int16_t, int16_t* length) {
  record("info smallint %u %u", dbc, type);
  *value = static_cast<int16_t>(type);
  *length = 2;
  return SQL_SUCCESS;
}

int16_t s_sql_get_info_integer(uint32_t dbc, uint16_t type, int32_t* value, int16_t, int16_t* length) {
  record("info integer %u %u", dbc, type);
  *value = 2 * type;
  *length = 4;
  return SQL_SUCCESS;
}

// Every function is there.
int16_t s_sql_get_functions_odbc3_all(uint32_t, uint16_t, int16_t* flags) {
  // Each element is a set of 16 function bits, so all ones marks 16 functions as present. The
  // caller's array must hold SQL_API_ODBC3_ALL_FUNCTIONS_SIZE elements.
  for (int32_t i = 0; i < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE; ++i) flags[i] = static_cast<int16_t>(0xFFFF);
  return SQL_SUCCESS;
}

int16_t s_sql_get_functions_all(uint32_t, uint16_t, int16_t* flags) {
  // The older form has one element per function number, 100 in all, each a plain truth value and
  // not a bit set.
  for (int32_t i = 0; i < 100; ++i) flags[i] = SQL_TRUE;
  return SQL_SUCCESS;
}

int16_t s_sql_get_function(uint32_t, uint16_t function, int16_t* supported) {
  record("function %u", function);
  *supported = SQL_TRUE;
  return SQL_SUCCESS;
}

int16_t s_sql_end_tran(int16_t type, uint32_t handle, int16_t completion) {
  record("end tran %d %u %d", type, handle, completion);
  // Refuses without storing a record, so diagnostics asked for afterwards show only what an
  // earlier answer left.
  return handle == kRefusedInput ? SQL_ERROR : SQL_SUCCESS;
}

// The system data sources listed one a line in "datasources.txt".
int16_t s_sql_data_sources(uint32_t env, uint16_t direction, int16_t* name_length, int32_t* name_capacity,
                           char* name, int16_t* description_length, int32_t* description_capacity, char*) {
  // The list and position are shared by all environments and survive between calls, since each
  // call returns one name.
  static std::vector<std::string> names;
  static size_t next = 0;
  record("data sources %u %u", env, direction);
  // A first fetch reads the file again, so a test may rewrite it between listings. A missing file
  // gives an empty list and SQL_NO_DATA at once.
  if (direction == SQL_FETCH_FIRST_SYSTEM || direction == SQL_FETCH_FIRST) {
    names.clear();
    std::ifstream in(temp_file("datasources.txt"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) names.push_back(line);
    }
    next = 0;
  }
  // Past the end the position stays put, so further calls keep answering SQL_NO_DATA until a first
  // fetch starts over.
  if (next >= names.size()) return SQL_NO_DATA;
  const std::string& n = names[next++];
  std::snprintf(name, static_cast<size_t>(*name_capacity), "%s", n.c_str());
  *name_capacity = static_cast<int32_t>(n.size() + 1);
  *name_length = static_cast<int16_t>(n.size());
  *description_length = 0;
  *description_capacity = 0;
  return SQL_SUCCESS;
}

int16_t s_sql_alloc_handle(RPCHandle*, int32_t version, int16_t type, uint32_t input,
                           uint32_t* made) {
  // Refused before an id is taken: *made is left alone and the next successful allocation gets the
  // id that was due.
  if (input == kRefusedInput) {
    record("alloc %d refused", type);
    return SQL_ERROR;
  }
  *made = next_handle++;
  record("alloc %d version %d input %u made %u", type, version, input, *made);
  return SQL_SUCCESS;
}

int16_t s_sql_free_handle(int16_t type, uint32_t handle) {
  record("free %d %u", type, handle);
  return handle == kRefusedFree ? SQL_ERROR : SQL_SUCCESS;
}

// The implicit descriptors of statement s are s * 100 + 10 ... 13.
int16_t s_sql_get_stmt_attr_handle(uint32_t stmt, int32_t attribute, uint32_t* value) {
  *value = stmt * 100 + static_cast<uint32_t>(attribute % 100);
  record("get stmt attr %u %d", stmt, attribute);
  return SQL_SUCCESS;
}

// Every column attribute is a length far past any bookmark buffer.
int16_t s_sql_col_attribute(uint32_t stmt, uint16_t column, uint16_t field, int32_t*, char*, int16_t, int16_t*,
                            int32_t* numeric) {
  record("col attribute %u %u %u", stmt, column, field);
  // The result is optional, so a null pointer is left alone.
  if (numeric != nullptr) *numeric = 100000;
  return SQL_SUCCESS;
}

// Only the length is recorded; the bookmark bytes are left unchanged.
int16_t s_synch_bookmark(uint32_t stmt, int32_t length, char*) {
  record("synch bookmark %u %d", stmt, length);
  return SQL_SUCCESS;
}

int16_t s_sql_set_stmt_attr_integer(uint32_t stmt, int32_t attribute, int32_t value, int32_t length) {
  record("set stmt attr %u %d %d %d", stmt, attribute, value, length);
  return SQL_SUCCESS;
}

// A txn isolation of 99 is refused.
int16_t s_sql_set_connect_attr_long(uint32_t dbc, int32_t attribute, int32_t value, int32_t length) {
  record("set long %u %d %d %d", dbc, attribute, value, length);
  return attribute == SQL_ATTR_TXN_ISOLATION && value == 99 ? SQL_ERROR : SQL_SUCCESS;
}

int16_t s_sql_set_connect_attr_strbin(uint32_t dbc, int32_t attribute, int32_t bytes, char* value,
                                      int32_t length) {
  // Built from the byte count, so NULs inside the value or at its end are kept.
  std::string shown = value != nullptr ? std::string(value, static_cast<size_t>(bytes)) : "";
  for (char& c : shown) {
    // A NUL would end the %s in the record below; shown as the digit 0, it lets a test see whether
    // the terminator travelled.
    if (c == '\0') c = '0';
  }
  record("set strbin %u %d %d [%s] %d", dbc, attribute, bytes, shown.c_str(), length);
  // Matches the five letters plus their NUL, turned into 0 above. "nocat" sent as 5 bytes without
  // the NUL is accepted.
  if (attribute == SQL_ATTR_CURRENT_CATALOG && shown == "nocat0") {
    return answer(dbc, SQL_ERROR, {{"HY024", 9, "[Tarnwick ODBC (Server)]no such catalog"}});
  }
  return SQL_SUCCESS;
}

int16_t s_sql_set_connect_attr_ptr(uint32_t dbc, int32_t attribute, uint32_t value, int32_t length) {
  record("set ptr %u %d %u %d", dbc, attribute, value, length);
  return SQL_SUCCESS;
}

// Integers read back as the attribute plus 1000.
int16_t s_sql_get_connect_attr_integer(uint32_t dbc, int32_t attribute, int32_t* value) {
  // Attribute 103, for example, reads back as 1103, so a value that came from the server is easy
  // to tell from one the client kept.
  record("get integer %u %d", dbc, attribute);
  *value = attribute + 1000;
  return SQL_SUCCESS;
}

int16_t s_sql_get_connect_attr_handle(uint32_t dbc, int32_t attribute, uint32_t* value) {
  record("get handle %u %d", dbc, attribute);
  *value = 4242;
  return SQL_SUCCESS;
}

// Texts read back as "server-<attribute>" cut to the capacity, the whole
// buffer travelling back.
int16_t s_sql_get_connect_attr_string(uint32_t dbc, int32_t attribute, int32_t* capacity, char* value,
                                      int32_t buffer_length, int32_t* string_length) {
  record("get string %u %d %d %d", dbc, attribute, *capacity, buffer_length);
  const std::string text = "server-" + std::to_string(attribute);
  *string_length = static_cast<int32_t>(text.size());
  if (value != nullptr && *capacity > 0) {
    std::snprintf(value, static_cast<size_t>(*capacity), "%s", text.c_str());
  }
  // The NUL needs a byte too: "server-109" has 10 characters, so capacity 11 holds it, while
  // capacity 10 cuts it to 9 and warns.
  return static_cast<size_t>(*capacity) > text.size() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}
