// SQLGetInfo and SQLGetFunctions: the driver's self-description. Every
// information type is one entry of a fixed table (a few are taken from the
// connection); the implemented functions are one table of function ids.
#include <cstring>

#include "sqlengine/odbc/entry_lock.h"
#include "sqlengine/odbc/odbc_internal.h"
#include "support/tw_constr.h"
#include "support/tw_statement_poll.h"
#include "support/tw_string.h"

namespace tw::odbc {
namespace {

// Answers questions about the driver from constant tables and a few connection values. SQLGetInfo
// locks and checks the handle, then runs get_info: find_info picks the row, and the row's width
// decides whether put_16, put_32 or put_text writes the answer. The engine's own callers reach the
// same routine through _callback_get_info, which takes no entry lock itself. SQLGetFunctions goes
// the same way into get_functions, which reads the id table alone. Both workers set up the
// connection's error header and ask dbc_state_transition before they write to the caller's
// buffers, so a refused call leaves those buffers untouched.
enum class Width { k16, k32, kText, kDsn, kUser, kHstmt, kAsync };

// The width says which of the other fields counts: k16 and k32 rows use value, kText rows use
// text, and the remaining four use neither, because get_info works out their answer at the time of
// the call.
struct InfoEntry {
  uint16_t type;
  Width width;
  uint32_t value;
  const char* text;
};

// The answer for type 89. The adjacent literals join into one string, so each piece but the last
// must end with its own comma; without it the last word of one piece would fuse with the first
// word of the next.
constexpr const char* kKeywords =
    "ADD,ALL,ALTER,AND,ANY,AS,ASC,AUTHORIZATION, AUTO_INCREMENT,AVG,BETWEEN,BIGINT,BINARY,BIT,"
    "BIT_LENGTH,BOTH,BY,CASCADE,CASE,CAST,CHAR,CHARACTER,CHARACTER_LENGTH,CHAR_LENGTH,CHECK,"
    "COALESCE,COLUMN,COMMIT,COUNT,CREATE,CURRENT,CURRENT_DATE,CURRENT_TIME,CURRENT_TIMESTAMP,"
    "CURRENT_USER,DATETIME,DAY,DEC,DECIMAL,DEFAULT,DELETE,DESC,DISTINCT,DOUBLE,DROP,ELSE,END,"
    "ESCAPE,EXISTS,FIRST,FLOAT,FOR,FOREIGN,FROM,FULL,GRANT,GROUP,HAVING,HOUR,IDENTITY,IN,INDEX,"
    "INNER,INSERT,INT,INTEGER,INTERVAL,INTO,IS,JOIN,KEY,LEADING,LEFT,LIKE,LONG,LONGBLOB,MAX,"
    "MEDIUMBLOB,MIDDLEINT,MIN,MINUTE,MONTH,NATURAL,NO,NOT,NULL,NULLIF,NUMERIC,OCTET_LENGTH,OF,ON,"
    "OPTION,OR,ORDER,OUTER,OVERLAPS,POSITION,PRECISION,PRIMARY,PRIVILEGES,PUBLIC,REAL,REFERENCES,"
    "REVOKE,RIGHT,ROLLBACK,SECOND,SELECT,SET,SMALLINT,SIGNED,SUBSTRING,SUM,TABLE,THEN,TIME,"
    "TIMESTAMP,TINYBLOB,TINYINT,TO,TRAILING,TRIM,UNSIGNED,UNION,UNIQUE,UPDATE,UPPER,USER,USING,"
    "VALUE,VALUES,VARBINARY,VARCHAR,VARYING,VIEW,WHEN,WHERE,WITH,WORK,YEAR";

// The value is held in 32 bits here and cut to 16 only in put_16, so a value above 0xFFFF would
// lose its upper half without notice.
constexpr InfoEntry n16(uint16_t t, uint32_t v) { return {t, Width::k16, v, nullptr}; }
constexpr InfoEntry n32(uint16_t t, uint32_t v) { return {t, Width::k32, v, nullptr}; }
constexpr InfoEntry txt(uint16_t t, const char* s) { return {t, Width::kText, 0, s}; }

// find_info returns the first row that matches, so a second row for the same type would never be
// reached. A type without a row, such as 125 or 171, ends in HY096.
constexpr InfoEntry kInfo[] = {
    n16(0, 0), n16(1, 0), {2, Width::kDsn, 0, nullptr}, {5, Width::kHstmt, 0, nullptr},
    txt(6, "libtwdb32v20.so"), txt(7, "02.01.0045"), n32(8, 0xBF), n16(9, 1), txt(10, "02.01.0045"),
    txt(11, "N"), txt(13, "Tarnwick Corveth 2000"), txt(14, "\\"), n16(15, 2), txt(16, ""),
    txt(17, "Tarnwick Corveth 2000"), txt(18, "02.01.0045"), txt(19, "Y"), txt(20, "N"), txt(21, "N"),
    n16(22, 0), n16(23, 2), n16(24, 2), txt(25, "N"), n32(26, 1), txt(27, "Y"), n16(28, 4),
    txt(29, "\""), n16(30, 128), n16(31, 18), n16(32, 128), n16(33, 0), n16(34, 128), n16(35, 128),
    txt(36, "Y"), txt(37, "N"), txt(38, "Y"), txt(39, "owner"), txt(40, ""), txt(41, "."),
    txt(42, "database"), n32(43, 0xA), n32(44, 0x13), txt(45, "table"), n16(46, 3),
    {47, Width::kUser, 0, nullptr}, n32(48, 0x3), n32(49, 0xFFFFFF), n32(50, 0xFFFFFB), n32(51, 0x7),
    n32(52, 0x1FFFFF), n32(53, 0x1C7FFF), n32(54, 0x1FFFFF), n32(55, 0x1C7FFF), n32(56, 0x1FFFFF),
    n32(57, 0x68F01), n32(58, 0x1C7FFF), n32(59, 0x1C7FFF), n32(60, 0x1C7FFF), n32(61, 0x1C7FFF),
    n32(62, 0x1FFFFF), n32(63, 0x1C7FFF), n32(64, 0x1C7FFF), n32(65, 0x1C7FFF), n32(66, 0x70F01),
    n32(67, 0x78F01), n32(68, 0x46DFF), n32(69, 0x1FFFFF), n32(70, 0x1FFFFF), n32(71, 0x1FFFFF),
    n32(72, 0x0), txt(73, "Y"), n16(74, 2), n16(75, 1), n32(76, 0), txt(77, "03.51"), n32(78, 0x7),
    n32(79, 0x1F), n32(80, 0x7), n32(81, 0xB), n32(82, 0x12), n32(83, 0x0), n16(84, 0), n16(85, 0),
    n32(86, 0x20E6B), txt(87, "Y"), n16(88, 3), txt(89, kKeywords), txt(90, "N"), n32(91, 0x1D),
    n32(92, 0x1D), n16(93, 3), txt(94, " $"), n32(95, 0x1F), n32(96, 0x3), n16(97, 0), n16(98, 0),
    n16(99, 0), n16(100, 0), n16(101, 0), n32(102, 0), txt(103, "N"), n32(104, 0), n32(105, 1048576),
    n16(106, 0), n16(107, 0), n32(108, 0), n32(109, 0x1FF), n32(110, 0x1FF), txt(111, "N"),
    n32(112, 0), txt(113, "Y"), n16(114, 1), n32(115, 0x7F), n32(116, 1), n32(117, 0x0), n32(118, 1),
    n32(119, 0xFFFF), n32(120, 0), n32(121, 0), n32(122, 0x0), n32(123, 0xC6F19), n32(124, 0xC6F19),
    n32(126, 0x0), n32(127, 0x0), n32(128, 0x0), n32(129, 0x0), n32(130, 0x0), n32(131, 0x0),
    n32(132, 0x1201), n32(133, 0x0), n32(134, 0x1), n32(136, 0x0), n32(137, 0x0), n32(138, 0x0),
    n32(139, 0x0), n32(140, 0x0), n32(141, 0x7), n32(142, 0x0), n32(143, 0x1), n32(144, 0xFFC1),
    n32(145, 0x402B), n32(146, 0xFDC1), n32(147, 0x3), n32(148, 0x3), n32(149, 0x4B6066),
    n32(150, 0xFFC1), n32(151, 0x402B), n32(152, 2), n32(153, 0x2), n32(154, 0x2), n32(155, 0x7),
    n32(156, 0xF), n32(157, 0xF), n32(158, 0x1FF0), n32(159, 0x3F), n32(160, 0x3E87),
    n32(161, 0x3D8), n32(162, 0x7DA0), n32(163, 0xF), n32(164, 0xE9), n32(165, 0xF), n32(166, 3),
    n32(167, 0x124F), n32(168, 0x10001), n32(169, 0x3F), n32(170, 0x3), n32(172, 0x7),
    txt(10000, "1994"), n32(10001, 0), txt(10002, "Y"), txt(10003, "Y"), txt(10004, "ISO 8859-1"),
    n16(10005, 128), {10021, Width::kAsync, 0, nullptr}, n32(10022, 0),
    n32(65003, 0x7F),  // the ODBC 2.01 number of SQL_OJ_CAPABILITIES
};
// A row added or dropped without changing this count stops the build.
static_assert(sizeof kInfo / sizeof kInfo[0] == 176);

// The function ids the driver implements, today and once its other entry
// points exist.
constexpr int32_t kImplemented[] = {
    1001, 73, 3,    4,  72, 55, 5,    1003, 6,  56,   40,   7,    1004, 41, 8,  58, 9,    1005, 11,
    12,   59, 13,   1021, 60, 1006, 16, 1007, 17, 43, 1008, 1009, 1010, 1011, 1012, 44, 45, 1014,
    47,   61, 62,   63, 18, 67, 66,   48,   49, 19,   65,   20,   1017, 1018, 1016, 21, 1019, 68,
    1020, 52, 53,   70, 54, 1,  2,    51,   50, 46,   10,   14,   15,   69,   64,   42, 1002, 22,
};
// This counts the ids but does not compare them, so an id entered twice in place of another would
// still pass.
static_assert(sizeof kImplemented / sizeof kImplemented[0] == 73);

const InfoEntry* find_info(SQLUSMALLINT type) {
  for (const InfoEntry& e : kInfo) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

// A null buffer is passed on with size 0, so a caller may ask for the length alone. Not fitting
// counts as truncation only when there was a buffer of positive size; otherwise the result is
// plain SQL_SUCCESS with no diagnostic.
SQLRETURN put_text(engine_connection* c, const char* text, SQLPOINTER value, SQLSMALLINT size,
                   SQLSMALLINT* length) {
  char* buffer = static_cast<char*>(value);
  if (copy_str_buffer(buffer, buffer != nullptr ? size : 0, length, text) != 0 && buffer != nullptr &&
      size > 0) {
    post(c->errors, "01004", "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// Either pointer may be null and is then skipped. The buffer size is not consulted for numbers:
// two bytes are written whatever the caller gave as size, and the length is reported in bytes.
void put_16(uint32_t v, SQLPOINTER value, SQLSMALLINT* length) {
  if (value != nullptr) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(v);
  if (length != nullptr) *length = 2;
}

void put_32(uint32_t v, SQLPOINTER value, SQLSMALLINT* length) {
  if (value != nullptr) *static_cast<SQLUINTEGER*>(value) = v;
  if (length != nullptr) *length = 4;
}

// A connection without attributes and a key that is not set both give an empty string, so put_text
// receives a string in either case.
const char* connection_value(engine_connection* c, const char* key) {
  const char* v = c->attributes != nullptr ? get_attribute_value(c->attributes, key) : nullptr;
  return v != nullptr ? v : "";
}

bool implemented(int32_t id) {
  for (int32_t f : kImplemented) {
    if (f == id) return true;
  }
  return false;
}

}  // namespace

SQLRETURN get_info(engine_connection* c, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                   SQLSMALLINT* length) {
  SetupErrorHeader(c->errors, 0);
  // The state is asked before the table is searched, so a refused connection fails here even when
  // the type is unknown too.
  if (dbc_state_transition(kCheck, c, SQL_API_SQLGETINFO, type) != 0) return SQL_ERROR;
  const InfoEntry* e = find_info(type);
  if (e == nullptr) {
    post(c->errors, "HY096", "Information type out of range");
    return SQL_ERROR;
  }
  switch (e->width) {
    case Width::k16:
      put_16(e->value, value, length);
      return SQL_SUCCESS;
    case Width::k32:
      put_32(e->value, value, length);
      return SQL_SUCCESS;
    case Width::kHstmt:
      // Here value is input as well as output: its 32 bits are read and stored back unchanged, so
      // the caller must have filled it before the call.
      put_32(value != nullptr ? *static_cast<SQLUINTEGER*>(value) : 0, value, length);
      return SQL_SUCCESS;
    case Width::kAsync: {
      uint32_t mode = SQL_AM_NONE;
      // Statement level is tried first and wins when both are possible; connection level is the
      // fallback. There is no statement in this call, hence the null argument.
      if (can_statement_async(nullptr) != 0) {
        mode = SQL_AM_STATEMENT;
      } else if (can_connect_async(c) != 0) {
        mode = SQL_AM_CONNECTION;
      }
      put_32(mode, value, length);
      return SQL_SUCCESS;
    }
    case Width::kDsn:
      return put_text(c, connection_value(c, "DSN"), value, size, length);
    case Width::kUser:
      return put_text(c, connection_value(c, "UID"), value, size, length);
    case Width::kText:
      break;
  }
  // Reached by kText rows alone, since the other widths return inside the switch.
  return put_text(c, e->text, value, size, length);
}

// The engine function table's way to the same answers (the information
// schema's server-information rows).
SQLRETURN _callback_get_info(engine_connection* c, SQLUSMALLINT type, SQLPOINTER value,
                             SQLSMALLINT size, SQLSMALLINT* length) {
  return guarded(c->errors, [&] { return get_info(c, type, value, size, length); });
}

namespace {

// The id selects the shape of the answer, and the caller's array must match it:
// SQL_API_ODBC3_ALL_FUNCTIONS_SIZE words for the bitmap, 100 words for the older flag array, one
// word for a single id.
SQLRETURN get_functions(engine_connection* c, SQLUSMALLINT id, SQLUSMALLINT* supported) {
  SetupErrorHeader(c->errors, 0);
  if (dbc_state_transition(kMove, c, SQL_API_SQLGETFUNCTIONS, id) != 0) return SQL_ERROR;
  // With nowhere to put the answer the call still succeeds, after the state transition has been
  // made.
  if (supported == nullptr) return SQL_SUCCESS;
  if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
    std::memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
    for (int32_t f : kImplemented) {
      // One bit for each id: word f / 16, bit f % 16. Id 1001 falls in word 62, bit 9, since 62 *
      // 16 = 992. The highest id in the table, 1021, falls in word 63.
      supported[f / 16] = static_cast<SQLUSMALLINT>(supported[f / 16] | (1u << (f % 16)));
    }
  } else if (id == SQL_API_ALL_FUNCTIONS) {
    std::memset(supported, 0, 100 * sizeof(SQLUSMALLINT));
    for (int32_t f : kImplemented) {
      // The test keeps the write inside the 100 words. Id 73 sets supported[73], while ids from
      // 1001 up have no place in this form and are left out.
      if (f < 100) supported[f] = 1;
    }
  } else {
    *supported = implemented(id) ? 1 : 0;
  }
  return SQL_SUCCESS;
}

}  // namespace
}  // namespace tw::odbc

using namespace tw::odbc;

// The lock object is made before the handle is checked and lives until the return, so the check
// and the work both run under it.
TW_ODBC_API SQLRETURN SQL_API SQLGetInfo(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value,
                                         SQLSMALLINT size, SQLSMALLINT* length) {
  const entry_lock entry(SQL_HANDLE_DBC, handle);
  engine_connection* c = as_dbc(handle);
  if (c == nullptr) return SQL_INVALID_HANDLE;
  return guarded(c->errors, [&] { return get_info(c, type, value, size, length); });
}

TW_ODBC_API SQLRETURN SQL_API SQLGetFunctions(SQLHDBC handle, SQLUSMALLINT id, SQLUSMALLINT* supported) {
  const entry_lock entry(SQL_HANDLE_DBC, handle);
  engine_connection* c = as_dbc(handle);
  if (c == nullptr) return SQL_INVALID_HANDLE;
  return guarded(c->errors, [&] { return get_functions(c, id, supported); });
}
