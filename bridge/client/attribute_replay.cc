// Connection attributes the application set before the connection existed,
// replayed on the server's connection once it is made; and the refusal of a
// port that belongs to another product's database server.
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"

namespace {

// Selects the remote call that carries an attribute: integer goes through
// sql_set_connect_attr_long, text through sql_set_connect_attr_strbin, pointer through
// sql_set_connect_attr_ptr.
enum class Send { integer, text, pointer };

struct Replayed {
  // Mask tested against the connection's cached_attributes; a row of the table is sent only when
  // its bit is set there.
  int32_t bit;
  SQLINTEGER attribute;
  Send send;
};

// In the order they are sent.
constexpr Replayed kReplayed[] = {
    {VABC_ATTR_ACCESS_MODE, SQL_ATTR_ACCESS_MODE, Send::integer},
    {VABC_ATTR_ASYNC_ENABLE, SQL_ATTR_ASYNC_ENABLE, Send::integer},
    {VABC_ATTR_AUTOCOMMIT, SQL_ATTR_AUTOCOMMIT, Send::integer},
    {VABC_ATTR_CONNECTION_TIMEOUT, SQL_ATTR_CONNECTION_TIMEOUT, Send::integer},
    {VABC_ATTR_CURRENT_CATALOG, SQL_ATTR_CURRENT_CATALOG, Send::text},
    {VABC_ATTR_LOGIN_TIMEOUT, SQL_ATTR_LOGIN_TIMEOUT, Send::integer},
    {VABC_ATTR_METADATA_ID, SQL_ATTR_METADATA_ID, Send::integer},
    {VABC_ATTR_ODBC_CURSORS, SQL_ATTR_ODBC_CURSORS, Send::integer},
    {VABC_ATTR_PACKET_SIZE, SQL_ATTR_PACKET_SIZE, Send::integer},
    {VABC_ATTR_QUIET_MODE, SQL_ATTR_QUIET_MODE, Send::pointer},
    {VABC_ATTR_TXN_ISOLATION, SQL_ATTR_TXN_ISOLATION, Send::integer},
};

// Serves the Send::integer rows of kReplayed only. Each such row needs a case here: without one
// the default would send 0 to the server and report nothing.
int32_t integer_value(const vabc_dbc* dbc, SQLINTEGER attribute) {
  switch (attribute) {
    case SQL_ATTR_ACCESS_MODE: return dbc->access_mode;
    case SQL_ATTR_ASYNC_ENABLE: return dbc->async_enable;
    case SQL_ATTR_AUTOCOMMIT: return dbc->autocommit;
    case SQL_ATTR_CONNECTION_TIMEOUT: return dbc->connection_timeout;
    case SQL_ATTR_LOGIN_TIMEOUT: return dbc->login_timeout;
    case SQL_ATTR_METADATA_ID: return dbc->metadata_id;
    case SQL_ATTR_ODBC_CURSORS: return dbc->odbc_cursors;
    case SQL_ATTR_PACKET_SIZE: return dbc->packet_size;
    case SQL_ATTR_TXN_ISOLATION: return dbc->txn_isolation;
    default: return 0;
  }
}

}  // namespace

// Walks kReplayed in order and sends the attributes whose bits are set. A failed attribute does
// not stop the later ones; the result is 0 when none failed and 1 otherwise. The cached bits are
// left as they were.
int32_t send_cached_connect_attrs(vabc_dbc* dbc) {
  VABC_TRACE(VABLOG_DETAIL, "\tCached connection attributes 0x%lx\n",
             static_cast<unsigned long>(dbc->cached_attributes));
  bool failed = false;
  for (const Replayed& r : kReplayed) {
    if ((dbc->cached_attributes & r.bit) == 0) continue;
    int rc = SQL_SUCCESS;
    // Used for the trace alone; it stays 0 for a text attribute, so a failed catalog is logged
    // with value 0.
    long shown = 0;
    if (r.send == Send::text) {
      // A null catalog whose bit is set is still sent, as an empty string.
      const char* text = dbc->current_catalog != nullptr ? dbc->current_catalog : "";
      rc = sql_set_connect_attr_strbin(dbc->rpc_link, dbc->remote_dbc, r.attribute, SQL_NTS, text,
                                       SQL_NTS);
    } else if (r.send == Send::pointer) {
      // The pointer travels as a 32-bit number, so only its low half is sent where pointers have
      // 64 bits: 0x100000010 arrives as 0x10.
      const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dbc->quiet_mode));
      shown = static_cast<long>(value);
      rc = sql_set_connect_attr_ptr(dbc->rpc_link, dbc->remote_dbc, r.attribute, value, 0);
    } else {
      const int32_t value = integer_value(dbc, r.attribute);
      shown = value;
      rc = sql_set_connect_attr_long(dbc->rpc_link, dbc->remote_dbc, r.attribute, value, 0);
    }
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      failed = true;
      // A refused access mode is traced under a different log bit from the other attributes, but
      // counts as a failure just the same.
      const uint32_t bits = r.attribute == SQL_ATTR_ACCESS_MODE ? VABLOG_DIAG
                                                                : (VABLOG_INTERNAL | VABLOG_EXIT);
      VABC_TRACE(bits, "\tReplay of connection attribute %ld (value %ld) failed: %d\n",
                 static_cast<long>(r.attribute), shown, rc);
    }
  }
  if (!failed) return 0;
  consume_all_errors(dbc);
  // Posted once after the loop, however many attributes failed; which ones, and their return
  // codes, appear only in the trace.
  vabc_post(&dbc->errors, dbc, 0, "ODBC 3.0", "IM006", "Driver's SQLSetConnectAttr failed");
  return 1;
}

// Compares the number alone and contacts no server. Port 1433 posts HY000 with native code 41 on
// the connection and gives -1; every other value gives 0.
int32_t restricted_port(vabc_dbc* dbc, int32_t port) {
  if (port != 1433) return 0;
  vabc_post(&dbc->errors, dbc, 41, nullptr, "HY000",
            "general error: Port 1433 is SQLServer. The VAB client should be given the port the VAB "
            "Server is listening on (normally 8888).");
  return -1;
}
