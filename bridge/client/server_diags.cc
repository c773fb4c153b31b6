// Server diagnostics on the client: a server handle's records copied onto a
// client handle behind its own, the server connection's ODBC 2 error queue
// drained, and the ODBC 3 SQLSTATEs that SQLError maps to ODBC 2 ones.
#include <cstring>

#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"

namespace {

// Callers must rule out a null handle first and pass the type that matches it, since the cast from
// void cannot check either. An unknown type gives null.
error_list* list_of(int32_t type, void* handle) {
  switch (type) {
    case SQL_HANDLE_ENV: return &static_cast<vabc_env*>(handle)->errors;
    case SQL_HANDLE_DBC: return &static_cast<vabc_dbc*>(handle)->errors;
    case SQL_HANDLE_STMT: return &static_cast<vab_stmt*>(handle)->errors;
    case SQL_HANDLE_DESC: return &static_cast<vabc_desc*>(handle)->errors;
    default: return nullptr;
  }
}

// A queue a server never ends must not hold the application for ever.
constexpr int kMostQueuedErrors = 10000;

// Both members hold five-character SQLSTATEs. A pair of nulls ends the table, and the search stops
// on a null odbc3.
struct StateMap {
  const char* odbc2;
  const char* odbc3;
};

// Searched from the start: the first pair of a state wins.
constexpr StateMap sql_state_map[] = {
    {"01S03", "01001"}, {"01S04", "01001"}, {"22003", "HY019"}, {"22008", "22007"},
    {"22005", "22018"}, {"24000", "07005"}, {"37000", "42000"}, {"70100", "HY018"},
    {"S0001", "42S01"}, {"S0002", "42S02"}, {"S0011", "42S11"}, {"S0012", "42S12"},
    {"S0021", "42S21"}, {"S0022", "42S22"}, {"S0023", "42S23"}, {"S1000", "HY000"},
    {"S1001", "HY001"}, {"S1002", "07009"}, {"S1003", "HY003"}, {"S1004", "HY004"},
    {"S1008", "HY008"}, {"S1009", "HY009"}, {"S1009", "HY024"}, {"S1009", "HY092"},
    {"S1010", "HY007"}, {"S1010", "HY010"}, {"S1011", "HY011"}, {"S1012", "HY012"},
    {"S1090", "HY090"}, {"S1091", "HY091"}, {"S1092", "HY092"}, {"S1093", "07009"},
    {"S1096", "HY096"}, {"S1097", "HY097"}, {"S1098", "HY098"}, {"S1099", "HY099"},
    {"S1100", "HY100"}, {"S1101", "HY101"}, {"S1103", "HY103"}, {"S1104", "HY104"},
    {"S1105", "HY105"}, {"S1106", "HY106"}, {"S1107", "HY107"}, {"S1108", "HY108"},
    {"S1109", "HY109"}, {"S1110", "HY110"}, {"S1111", "HY111"}, {"S1C00", "HYC00"},
    {"S1T00", "HYT00"}, {"S1000", "07008"}, {nullptr, nullptr}};

}  // namespace

// The local and remote handle types are separate because they can differ: when the remote
// connection cannot be allocated, the records of the server's environment are copied onto the
// client's connection.
void retrieve_server_diags(vabc_dbc* dbc, int32_t type, void* handle, int32_t remote_type,
                           uint32_t remote_handle) {
  if (handle == nullptr) return;
  error_list* list = list_of(type, handle);
  if (list == nullptr) return;
  // A connection handle is its own link owner, so it overrides whatever dbc was passed.
  if (type == SQL_HANDLE_DBC) dbc = static_cast<vabc_dbc*>(handle);
  if (dbc == nullptr || dbc->rpc_link == nullptr) return;
  int32_t count = 0;
  // Record 0 is the diagnostic header, whose SQL_DIAG_NUMBER field holds the number of records
  // that follow.
  const int counted = sql_get_diag_field_integer(dbc->rpc_link, static_cast<int16_t>(remote_type),
                                                 remote_handle, 0, SQL_DIAG_NUMBER, &count);
  if (counted != SQL_SUCCESS && counted != SQL_SUCCESS_WITH_INFO) {
    vabc_exchange_failed(list, dbc, counted);
    VABC_TRACE(VABLOG_EXIT, "\tretrieve_server_diags: no record count (%d)\n", counted);
    return;
  }
  // Records are numbered from 1 and appended in the server's order. A count of zero or less copies
  // nothing.
  for (int32_t i = 1; i <= count; ++i) {
    char state[6] = "";
    int32_t native = 0;
    char message[VAB_DIAG_MESSAGE_MAX + 1] = "";
    int32_t message_capacity = sizeof message;
    int16_t length = 0;
    const int rc = sql_get_diag_rec(dbc->rpc_link, static_cast<int16_t>(remote_type), remote_handle,
                                    static_cast<int16_t>(i), state, &native,
                                    &message_capacity, message, sizeof message, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      // Either way the copy ends here and the records already taken stay. A link failure has
      // posted its own record; otherwise a fixed one is added, so the gap is not silent.
      if (vabc_exchange_failed(list, dbc, rc)) return;
      post_error(list, VAB_COMPONENT_CLIENT, 1, 0, nullptr, dbc->dsn_name, 0, 0, "ODBC 3.0", "IM005",
                 "%s", "Driver's SQLAllocHandle on SQL_HANDLE_DBC failed");
      return;
    }
    // The server's bytes need not end in a NUL.
    state[sizeof state - 1] = '\0';
    // With 20 bytes received the NUL goes to index 20. With 0, or with a count that fills the
    // array, it goes to the last byte; the array starts zeroed, so an empty answer reads as an
    // empty string.
    message[message_capacity > 0 && message_capacity < static_cast<int32_t>(sizeof message)
                ? message_capacity
                : sizeof message - 1] = '\0';
    // The server's text is passed as an argument to "%s", since a percent sign in it would be
    // misread if it were used as the format.
    post_error(list, VAB_COMPONENT_NONE, 1, 0, nullptr, dbc->dsn_name, native, 0, "ISO 9075", state,
               "%s", message);
  }
}

// Each call to sql_error takes one record off the server's queue, and the texts are thrown away. A
// server without that procedure is left alone.
int32_t consume_all_errors(vabc_dbc* dbc) {
  if (dbc == nullptr || dbc->rpc_link == nullptr || RPCFuncExists(dbc->rpc_link, "sql_error") == 0) {
    return 0;
  }
  for (int i = 0; i < kMostQueuedErrors; ++i) {
    char state[6];
    int32_t state_capacity = sizeof state;
    int32_t native = 0;
    char message[VAB_DIAG_MESSAGE_MAX + 1];
    int32_t message_capacity = sizeof message;
    int16_t length = 0;
    const int rc = sql_error(dbc->rpc_link, 0, dbc->remote_dbc, 0, &state_capacity, state, &native,
                             &message_capacity, message, sizeof message, &length);
    // SQL_NO_DATA is the usual end of the queue, and an error ends the loop as well.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
  }
  return 0;
}

// Null means the state has no ODBC 2 counterpart here. The order of the table matters: "HY092"
// appears twice and gives "S1009", and "07009" gives "S1002" rather than "S1093".
const char* map32_sql_state(const char* state) {
  if (state == nullptr) return nullptr;
  for (const StateMap* m = sql_state_map; m->odbc3 != nullptr; ++m) {
    if (std::strncmp(state, m->odbc3, 5) == 0) return m->odbc2;
  }
  return nullptr;
}
