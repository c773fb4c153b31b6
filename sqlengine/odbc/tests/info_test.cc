// SQLGetInfo and SQLGetFunctions: every information type with its width and
// value, cut texts, refused types and states, the function bitmaps, and
// pyodbc's getinfo.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "tw/engine_functions.h"
#include "tw/engine_handles.h"

namespace tw::testing {
namespace {

using GetInfoFn = SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
using GetFunctionsFn = SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT*);
using AllocHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
using FreeHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
using SetEnvAttrFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
using GetDiagRecFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                                   SQLSMALLINT, SQLSMALLINT*);

// The answer is compared character by character, so the space before AUTO_INCREMENT is part of the
// expected text. A change to the list must also change the length 958, which is checked at the end
// of the big table test and in the last row of the cut texts.
const char* kKeywords =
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

// The shape of an answer decides how the test reads the buffer: two bytes for k16, four bytes for
// k32, and a terminated string for kText.
enum Kind { k16, k32, kText };

// One expected answer. Numeric kinds are checked against value and leave text null; kText is
// checked against text, which must not be null because strlen reads it, and leaves value 0.
struct InfoCase {
  SQLUSMALLINT type;
  Kind kind;
  SQLUINTEGER value;
  const char* text;
};

// The driver's own entry points, for answers the driver manager would give
// itself instead of asking the driver.
class DriverEntries {
 public:
  // Kept loaded: what the driver still holds after the test stays reachable.
  DriverEntries() : lib_(dlopen(kDriverLibrary, RTLD_NOW | RTLD_NODELETE)) {
    // When dlopen fails the function pointers keep their null initial values, so loaded() reports
    // the failure and no lookup is tried on a null handle.
    if (lib_ != nullptr) {
      // Looking the name up through lib_ is what reaches the driver. A plain call to SQLGetInfo in
      // this program goes to the driver manager instead. A name that is not found gives null,
      // which loaded() catches.
      get_info = reinterpret_cast<GetInfoFn>(dlsym(lib_, "SQLGetInfo"));
      get_functions = reinterpret_cast<GetFunctionsFn>(dlsym(lib_, "SQLGetFunctions"));
      alloc = reinterpret_cast<AllocHandleFn>(dlsym(lib_, "SQLAllocHandle"));
      free_handle = reinterpret_cast<FreeHandleFn>(dlsym(lib_, "SQLFreeHandle"));
      set_env_attr = reinterpret_cast<SetEnvAttrFn>(dlsym(lib_, "SQLSetEnvAttr"));
      get_diag_rec = reinterpret_cast<GetDiagRecFn>(dlsym(lib_, "SQLGetDiagRec"));
    }
  }
  ~DriverEntries() {
    if (lib_ != nullptr) dlclose(lib_);
  }
  // A copy would hold the same handle, and both destructors would then close it.
  DriverEntries(const DriverEntries&) = delete;
  DriverEntries& operator=(const DriverEntries&) = delete;
  // One missing entry point is enough for false. The tests call the pointers without checking
  // them, so they depend on SetUp asserting this first.
  bool loaded() const {
    return get_info != nullptr && get_functions != nullptr && alloc != nullptr && free_handle != nullptr &&
           set_env_attr != nullptr && get_diag_rec != nullptr;
  }

  GetInfoFn get_info = nullptr;
  GetFunctionsFn get_functions = nullptr;
  AllocHandleFn alloc = nullptr;
  FreeHandleFn free_handle = nullptr;
  SetEnvAttrFn set_env_attr = nullptr;
  GetDiagRecFn get_diag_rec = nullptr;

  // The first record of a driver connection: its SQLSTATE and message ("" for none).
  std::string first_record(SQLHDBC d) {
    // Five characters of SQLSTATE and the terminator.
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[512] = {};
    SQLSMALLINT length = 0;
    // A connection without records answers SQL_NO_DATA, which SQL_SUCCEEDED does not accept, so it
    // ends in the empty string just as an error does.
    if (!SQL_SUCCEEDED(get_diag_rec(SQL_HANDLE_DBC, d, 1, state, &native, message, sizeof message, &length))) {
      return "";
    }
    // State and message are joined by one space, so a caller can compare the whole record or take
    // substr(0, 5) for the SQLSTATE alone.
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
  }

 private:
  void* lib_;
};

// The tests reach the driver by two routes: dbc_ passes through the driver manager, while driver_
// calls the library directly. Direct calls on a connected handle need the one driver_dbc()
// returns, since dbc_ belongs to the driver manager.
class InfoTest : public OdbcTest {
 protected:
  // A failed assertion here keeps GoogleTest from running the test body, so no test gets as far as
  // calling a null entry point.
  void SetUp() override {
    OdbcTest::SetUp();
    ASSERT_TRUE(driver_.loaded());
  }

  // The connection string names both a data source and a user because the expected
  // SQL_DATA_SOURCE_NAME and SQL_USER_NAME are "twtest" and "anna". A failed ASSERT leaves only
  // this helper and not the calling test.
  void connect_as_anna() {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, text("DSN=twtest;UID=anna"), SQL_NTS, nullptr, 0,
                                               nullptr, SQL_DRIVER_NOPROMPT)))
        << first_message(SQL_HANDLE_DBC, dbc_);
  }

  // The driver's own connection behind the driver manager's.
  SQLHDBC driver_dbc() {
    // The handle comes from the driver manager itself: the driver refuses this information type,
    // number 3, as out of range. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value; on failure the caller gets null.
    SQLHDBC d = nullptr;
    EXPECT_EQ(SQLGetInfo(dbc_, SQL_DRIVER_HDBC, &d, sizeof d, nullptr), SQL_SUCCESS);
    return d;
  }

  DriverEntries driver_;
};

// The driver is asked directly, so no answer can be supplied or altered by the driver manager on
// the way. The named user matters here, as the table expects it back.
TEST_F(InfoTest, EveryInformationTypeAnswersItsWidthAndValue) {
  connect_as_anna();
  SQLHDBC d = driver_dbc();
  ASSERT_NE(d, nullptr);
  // The types are written as plain numbers, so the table does not depend on which names the ODBC
  // headers define. Rows are in ascending order, which makes the gaps easy to see;
  // TypesOutsideTheTableAreOutOfRange asks for numbers from those gaps.
  const InfoCase cases[] = {
      {0, k16, 0, nullptr},  // SQL_MAX_DRIVER_CONNECTIONS
      {1, k16, 0, nullptr},  // SQL_MAX_CONCURRENT_ACTIVITIES
      {2, kText, 0, "twtest"},  // SQL_DATA_SOURCE_NAME
      {5, k32, 0xA5A5A5A5, nullptr},  // SQL_DRIVER_HSTMT: the value at the pointer, unchanged
      {6, kText, 0, "libtwdb32v20.so"},  // SQL_DRIVER_NAME
      {7, kText, 0, "02.01.0045"},  // SQL_DRIVER_VER
      {8, k32, 0xBF, nullptr},  // SQL_FETCH_DIRECTION
      {9, k16, 1, nullptr},  // SQL_ODBC_API_CONFORMANCE
      {10, kText, 0, "02.01.0045"},  // SQL_ODBC_VER
      {11, kText, 0, "N"},  // SQL_ROW_UPDATES
      {13, kText, 0, "Tarnwick Corveth 2000"},  // SQL_SERVER_NAME
      {14, kText, 0, "\\"},  // SQL_SEARCH_PATTERN_ESCAPE
      {15, k16, 2, nullptr},  // SQL_ODBC_SQL_CONFORMANCE
      {16, kText, 0, ""},  // SQL_DATABASE_NAME
      {17, kText, 0, "Tarnwick Corveth 2000"},  // SQL_DBMS_NAME
      {18, kText, 0, "02.01.0045"},  // SQL_DBMS_VER
      {19, kText, 0, "Y"},  // SQL_ACCESSIBLE_TABLES
      {20, kText, 0, "N"},  // SQL_ACCESSIBLE_PROCEDURES
      {21, kText, 0, "N"},  // SQL_PROCEDURES
      {22, k16, 0, nullptr},  // SQL_CONCAT_NULL_BEHAVIOR
      {23, k16, 2, nullptr},  // SQL_CURSOR_COMMIT_BEHAVIOR
      {24, k16, 2, nullptr},  // SQL_CURSOR_ROLLBACK_BEHAVIOR
      {25, kText, 0, "N"},  // SQL_DATA_SOURCE_READ_ONLY
      {26, k32, 1, nullptr},  // SQL_DEFAULT_TXN_ISOLATION
      {27, kText, 0, "Y"},  // SQL_EXPRESSIONS_IN_ORDERBY
      {28, k16, 4, nullptr},  // SQL_IDENTIFIER_CASE
      {29, kText, 0, "\""},  // SQL_IDENTIFIER_QUOTE_CHAR
      {30, k16, 128, nullptr},  // SQL_MAX_COLUMN_NAME_LEN
      {31, k16, 18, nullptr},  // SQL_MAX_CURSOR_NAME_LEN
      {32, k16, 128, nullptr},  // SQL_MAX_SCHEMA_NAME_LEN
      {33, k16, 0, nullptr},  // SQL_MAX_PROCEDURE_NAME_LEN
      {34, k16, 128, nullptr},  // SQL_MAX_CATALOG_NAME_LEN
      {35, k16, 128, nullptr},  // SQL_MAX_TABLE_NAME_LEN
      {36, kText, 0, "Y"},  // SQL_MULT_RESULT_SETS
      {37, kText, 0, "N"},  // SQL_MULTIPLE_ACTIVE_TXN
      {38, kText, 0, "Y"},  // SQL_OUTER_JOINS
      {39, kText, 0, "owner"},  // SQL_SCHEMA_TERM
      {40, kText, 0, ""},  // SQL_PROCEDURE_TERM
      {41, kText, 0, "."},  // SQL_CATALOG_NAME_SEPARATOR
      {42, kText, 0, "database"},  // SQL_CATALOG_TERM
      {43, k32, 0xA, nullptr},  // SQL_SCROLL_CONCURRENCY
      {44, k32, 0x13, nullptr},  // SQL_SCROLL_OPTIONS
      {45, kText, 0, "table"},  // SQL_TABLE_TERM
      {46, k16, 3, nullptr},  // SQL_TXN_CAPABLE
      {47, kText, 0, "anna"},  // SQL_USER_NAME
      {48, k32, 0x3, nullptr},  // SQL_CONVERT_FUNCTIONS
      {49, k32, 0xFFFFFF, nullptr},  // SQL_NUMERIC_FUNCTIONS
      {50, k32, 0xFFFFFB, nullptr},  // SQL_STRING_FUNCTIONS
      {51, k32, 0x7, nullptr},  // SQL_SYSTEM_FUNCTIONS
      {52, k32, 0x1FFFFF, nullptr},  // SQL_TIMEDATE_FUNCTIONS
      {53, k32, 0x1C7FFF, nullptr},  // SQL_CONVERT_BIGINT
      {54, k32, 0x1FFFFF, nullptr},  // SQL_CONVERT_BINARY
      {55, k32, 0x1C7FFF, nullptr},  // SQL_CONVERT_BIT
      {56, k32, 0x1FFFFF, nullptr},  // SQL_CONVERT_CHAR
      {57, k32, 0x68F01, nullptr},  // SQL_CONVERT_DATE
      {58, k32, 0x1C7FFF, nullptr},  // SQL_CONVERT_DECIMAL
      {59, k32, 0x1C7FFF, nullptr},  // SQL_CONVERT_DOUBLE
      {60, k32, 0x1C7FFF, nullptr},  // SQL_CONVERT_FLOAT
      {61, k32, 0x1C7FFF, nullptr},  // SQL_CONVERT_INTEGER
      {62, k32, 0x1FFFFF, nullptr},  // SQL_CONVERT_LONGVARCHAR
      {63, k32, 0x1C7FFF, nullptr},  // SQL_CONVERT_NUMERIC
      {64, k32, 0x1C7FFF, nullptr},  // SQL_CONVERT_REAL
      {65, k32, 0x1C7FFF, nullptr},  // SQL_CONVERT_SMALLINT
      {66, k32, 0x70F01, nullptr},  // SQL_CONVERT_TIME
      {67, k32, 0x78F01, nullptr},  // SQL_CONVERT_TIMESTAMP
      {68, k32, 0x46DFF, nullptr},  // SQL_CONVERT_TINYINT
      {69, k32, 0x1FFFFF, nullptr},  // SQL_CONVERT_VARBINARY
      {70, k32, 0x1FFFFF, nullptr},  // SQL_CONVERT_VARCHAR
      {71, k32, 0x1FFFFF, nullptr},  // SQL_CONVERT_LONGVARBINARY
      {72, k32, 0x0, nullptr},  // SQL_TXN_ISOLATION_OPTION
      {73, kText, 0, "Y"},  // SQL_INTEGRITY
      {74, k16, 2, nullptr},  // SQL_CORRELATION_NAME
      {75, k16, 1, nullptr},  // SQL_NON_NULLABLE_COLUMNS
      {76, k32, 0, nullptr},  // SQL_DRIVER_HLIB
      {77, kText, 0, "03.51"},  // SQL_DRIVER_ODBC_VER
      {78, k32, 0x7, nullptr},  // SQL_LOCK_TYPES
      {79, k32, 0x1F, nullptr},  // SQL_POS_OPERATIONS
      {80, k32, 0x7, nullptr},  // SQL_POSITIONED_STATEMENTS
      {81, k32, 0xB, nullptr},  // SQL_GETDATA_EXTENSIONS
      {82, k32, 0x12, nullptr},  // SQL_BOOKMARK_PERSISTENCE
      {83, k32, 0x0, nullptr},  // SQL_STATIC_SENSITIVITY
      {84, k16, 0, nullptr},  // SQL_FILE_USAGE
      {85, k16, 0, nullptr},  // SQL_NULL_COLLATION
      {86, k32, 0x20E6B, nullptr},  // SQL_ALTER_TABLE
      {87, kText, 0, "Y"},  // SQL_COLUMN_ALIAS
      {88, k16, 3, nullptr},  // SQL_GROUP_BY
      {89, kText, 0, kKeywords},  // SQL_KEYWORDS
      {90, kText, 0, "N"},  // SQL_ORDER_BY_COLUMNS_IN_SELECT
      {91, k32, 0x1D, nullptr},  // SQL_SCHEMA_USAGE
      {92, k32, 0x1D, nullptr},  // SQL_CATALOG_USAGE
      {93, k16, 3, nullptr},  // SQL_QUOTED_IDENTIFIER_CASE
      {94, kText, 0, " $"},  // SQL_SPECIAL_CHARACTERS
      {95, k32, 0x1F, nullptr},  // SQL_SUBQUERIES
      {96, k32, 0x3, nullptr},  // SQL_UNION
      {97, k16, 0, nullptr},  // SQL_MAX_COLUMNS_IN_GROUP_BY
      {98, k16, 0, nullptr},  // SQL_MAX_COLUMNS_IN_INDEX
      {99, k16, 0, nullptr},  // SQL_MAX_COLUMNS_IN_ORDER_BY
      {100, k16, 0, nullptr},  // SQL_MAX_COLUMNS_IN_SELECT
      {101, k16, 0, nullptr},  // SQL_MAX_COLUMNS_IN_TABLE
      {102, k32, 0, nullptr},  // SQL_MAX_INDEX_SIZE
      {103, kText, 0, "N"},  // SQL_MAX_ROW_SIZE_INCLUDES_LONG
      {104, k32, 0, nullptr},  // SQL_MAX_ROW_SIZE
      {105, k32, 1048576, nullptr},  // SQL_MAX_STATEMENT_LEN
      {106, k16, 0, nullptr},  // SQL_MAX_TABLES_IN_SELECT
      {107, k16, 0, nullptr},  // SQL_MAX_USER_NAME_LEN
      {108, k32, 0, nullptr},  // SQL_MAX_CHAR_LITERAL_LEN
      {109, k32, 0x1FF, nullptr},  // SQL_TIMEDATE_ADD_INTERVALS
      {110, k32, 0x1FF, nullptr},  // SQL_TIMEDATE_DIFF_INTERVALS
      {111, kText, 0, "N"},  // SQL_NEED_LONG_DATA_LEN
      {112, k32, 0, nullptr},  // SQL_MAX_BINARY_LITERAL_LEN
      {113, kText, 0, "Y"},  // SQL_LIKE_ESCAPE_CLAUSE
      {114, k16, 1, nullptr},  // SQL_CATALOG_LOCATION
      {115, k32, 0x7F, nullptr},  // SQL_OJ_CAPABILITIES
      {116, k32, 1, nullptr},  // SQL_ACTIVE_ENVIRONMENTS
      {117, k32, 0x0, nullptr},  // SQL_ALTER_DOMAIN
      {118, k32, 1, nullptr},  // SQL_SQL_CONFORMANCE
      {119, k32, 0xFFFF, nullptr},  // SQL_DATETIME_LITERALS
      {120, k32, 0, nullptr},  // SQL_BATCH_ROW_COUNT
      {121, k32, 0, nullptr},  // SQL_BATCH_SUPPORT
      {122, k32, 0x0, nullptr},  // SQL_CONVERT_WCHAR
      {123, k32, 0xC6F19, nullptr},  // SQL_CONVERT_INTERVAL_DAY_TIME
      {124, k32, 0xC6F19, nullptr},  // SQL_CONVERT_INTERVAL_YEAR_MONTH
      {126, k32, 0x0, nullptr},  // SQL_CONVERT_WVARCHAR
      {127, k32, 0x0, nullptr},  // SQL_CREATE_ASSERTION
      {128, k32, 0x0, nullptr},  // SQL_CREATE_CHARACTER_SET
      {129, k32, 0x0, nullptr},  // SQL_CREATE_COLLATION
      {130, k32, 0x0, nullptr},  // SQL_CREATE_DOMAIN
      {131, k32, 0x0, nullptr},  // SQL_CREATE_SCHEMA
      {132, k32, 0x1201, nullptr},  // SQL_CREATE_TABLE
      {133, k32, 0x0, nullptr},  // SQL_CREATE_TRANSLATION
      {134, k32, 0x1, nullptr},  // SQL_CREATE_VIEW
      {136, k32, 0x0, nullptr},  // SQL_DROP_ASSERTION
      {137, k32, 0x0, nullptr},  // SQL_DROP_CHARACTER_SET
      {138, k32, 0x0, nullptr},  // SQL_DROP_COLLATION
      {139, k32, 0x0, nullptr},  // SQL_DROP_DOMAIN
      {140, k32, 0x0, nullptr},  // SQL_DROP_SCHEMA
      {141, k32, 0x7, nullptr},  // SQL_DROP_TABLE
      {142, k32, 0x0, nullptr},  // SQL_DROP_TRANSLATION
      {143, k32, 0x1, nullptr},  // SQL_DROP_VIEW
      {144, k32, 0xFFC1, nullptr},  // SQL_DYNAMIC_CURSOR_ATTRIBUTES1
      {145, k32, 0x402B, nullptr},  // SQL_DYNAMIC_CURSOR_ATTRIBUTES2
      {146, k32, 0xFDC1, nullptr},  // SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1
      {147, k32, 0x3, nullptr},  // SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2
      {148, k32, 0x3, nullptr},  // SQL_INDEX_KEYWORDS
      {149, k32, 0x4B6066, nullptr},  // SQL_INFO_SCHEMA_VIEWS
      {150, k32, 0xFFC1, nullptr},  // SQL_KEYSET_CURSOR_ATTRIBUTES1
      {151, k32, 0x402B, nullptr},  // SQL_KEYSET_CURSOR_ATTRIBUTES2
      {152, k32, 2, nullptr},  // SQL_ODBC_INTERFACE_CONFORMANCE
      {153, k32, 0x2, nullptr},  // SQL_PARAM_ARRAY_ROW_COUNTS
      {154, k32, 0x2, nullptr},  // SQL_PARAM_ARRAY_SELECTS
      {155, k32, 0x7, nullptr},  // SQL_SQL92_DATETIME_FUNCTIONS
      {156, k32, 0xF, nullptr},  // SQL_SQL92_FOREIGN_KEY_DELETE_RULE
      {157, k32, 0xF, nullptr},  // SQL_SQL92_FOREIGN_KEY_UPDATE_RULE
      {158, k32, 0x1FF0, nullptr},  // SQL_SQL92_GRANT
      {159, k32, 0x3F, nullptr},  // SQL_SQL92_NUMERIC_VALUE_FUNCTIONS
      {160, k32, 0x3E87, nullptr},  // SQL_SQL92_PREDICATES
      {161, k32, 0x3D8, nullptr},  // SQL_SQL92_RELATIONAL_JOIN_OPERATORS
      {162, k32, 0x7DA0, nullptr},  // SQL_SQL92_REVOKE
      {163, k32, 0xF, nullptr},  // SQL_SQL92_ROW_VALUE_CONSTRUCTOR
      {164, k32, 0xE9, nullptr},  // SQL_SQL92_STRING_FUNCTIONS
      {165, k32, 0xF, nullptr},  // SQL_SQL92_VALUE_EXPRESSIONS
      {166, k32, 3, nullptr},  // SQL_STANDARD_CLI_CONFORMANCE
      {167, k32, 0x124F, nullptr},  // SQL_STATIC_CURSOR_ATTRIBUTES1
      {168, k32, 0x10001, nullptr},  // SQL_STATIC_CURSOR_ATTRIBUTES2
      {169, k32, 0x3F, nullptr},  // SQL_AGGREGATE_FUNCTIONS
      {170, k32, 0x3, nullptr},  // SQL_DDL_INDEX
      {172, k32, 0x7, nullptr},  // SQL_INSERT_STATEMENT
      {10000, kText, 0, "1994"},  // SQL_XOPEN_CLI_YEAR
      {10001, k32, 0, nullptr},  // SQL_CURSOR_SENSITIVITY
      {10002, kText, 0, "Y"},  // SQL_DESCRIBE_PARAMETER
      {10003, kText, 0, "Y"},  // SQL_CATALOG_NAME
      {10004, kText, 0, "ISO 8859-1"},  // SQL_COLLATION_SEQ
      {10005, k16, 128, nullptr},  // SQL_MAX_IDENTIFIER_LEN
      {10021, k32, 0, nullptr},  // SQL_ASYNC_MODE
      {10022, k32, 0, nullptr},  // SQL_MAX_ASYNC_CONCURRENT_STATEMENTS
      {65003, k32, 0x7F, nullptr},  // ODBC 2.01 SQL_OJ_CAPABILITIES
  };
  // Guards against a row lost or added by mistake: 0-2, 5-11, 13-124, 126-134, 136-170, 172,
  // 10000-10005, 10021, 10022 and 65003 give 3 + 7 + 112 + 9 + 35 + 1 + 6 + 2 + 1 = 176.
  ASSERT_EQ(sizeof cases / sizeof cases[0], 176u);
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.type);
    // Large enough for the longest text, the 958 characters of the keywords and their terminator,
    // so no answer in this loop is cut.
    unsigned char buffer[1100];
    // The fill makes untouched bytes recognisable. It is also the expected answer for type 5: four
    // bytes of 0xA5 read back as 0xA5A5A5A5 when the driver leaves the value as it was.
    std::memset(buffer, 0xA5, sizeof buffer);
    SQLSMALLINT length = -1;
    // An ASSERT, so the first refused type ends the test; the value checks below are EXPECTs and
    // let the loop go on to the other types.
    ASSERT_EQ(driver_.get_info(d, c.type, buffer, sizeof buffer, &length), SQL_SUCCESS);
    if (c.kind == k16) {
      SQLUSMALLINT v = 0;
      // The bytes are copied out because a char buffer promises no alignment for a wider integer.
      std::memcpy(&v, buffer, sizeof v);
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(length, 2);
      // The value alone would not reveal an answer of the wrong width. On a little-endian machine
      // a 2 written as 32 bits is 02 00 00 00: the first two bytes still read as 2, but this byte
      // would be 0 and no longer 0xA5.
      EXPECT_EQ(buffer[2], 0xA5);
    } else if (c.kind == k32) {
      SQLUINTEGER v = 0;
      std::memcpy(&v, buffer, sizeof v);
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(length, 4);
      // The same guard for four-byte answers: an eight-byte write would overwrite this byte.
      EXPECT_EQ(buffer[4], 0xA5);
    } else {
      EXPECT_STREQ(reinterpret_cast<char*>(buffer), c.text);
      // The reported length counts characters without the terminator, so "N" gives 1 and an empty
      // text gives 0.
      EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(c.text)));
    }
  }
  EXPECT_EQ(std::strlen(kKeywords), 958u);
}

// Asked of the driver directly, because the driver manager answers some of these itself, such as
// type 3, which driver_dbc() gets from it.
TEST_F(InfoTest, TypesOutsideTheTableAreOutOfRange) {
  connect();
  SQLHDBC d = driver_dbc();
  // Numbers from the gaps in the table (3, 4, 12, 125, 135, 171), those just after a run of types
  // (173, 10006), and the largest 16-bit value.
  for (SQLUSMALLINT type : {3, 4, 12, 125, 135, 171, 173, 10006, 65535}) {
    SCOPED_TRACE(type);
    SQLUINTEGER v = 0;
    EXPECT_EQ(driver_.get_info(d, type, &v, sizeof v, nullptr), SQL_ERROR);
    // Reading record 1 after each call works because every ODBC call starts by discarding the
    // handle's earlier diagnostics. Otherwise, the record of the previous type could satisfy this
    // check.
    EXPECT_EQ(driver_.first_record(d), "HY096 [Tarnwick ODBC]Information type out of range");
  }
}

// These calls go through the driver manager, so the cut text, the full length and the warning are
// checked as an application receives them.
TEST_F(InfoTest, TextsAreCutToTheBufferWithAWarning) {
  connect();
  struct Cut {
    SQLUSMALLINT type;
    // Buffer size in bytes, terminator included. A text of 21 characters is cut to 20 by a size of
    // 21 and fits whole only from 22; a size of 1 leaves room for the terminator alone.
    SQLSMALLINT size;
    const char* expected;
    // The length of the whole text, even when it is cut: 4 bytes of the keywords hold "ADD", yet
    // 958 is reported.
    SQLSMALLINT length;
    SQLRETURN rc;
  } cuts[] = {
      {SQL_DBMS_NAME, 10, "Tarnwick ", 21, SQL_SUCCESS_WITH_INFO},
      {SQL_DBMS_NAME, 21, "Tarnwick Corveth 200", 21, SQL_SUCCESS_WITH_INFO},
      {SQL_DBMS_NAME, 22, "Tarnwick Corveth 2000", 21, SQL_SUCCESS},
      {SQL_DRIVER_NAME, 1, "", 15, SQL_SUCCESS_WITH_INFO},
      {SQL_KEYWORDS, 4, "ADD", 958, SQL_SUCCESS_WITH_INFO},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.expected);
    char buffer[64];
    // With no zero byte in the buffer beforehand, the comparison below can succeed only if the
    // terminator was really written.
    std::memset(buffer, 'x', sizeof buffer);
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetInfo(dbc_, c.type, buffer, c.size, &length), c.rc);
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(length, c.length);
    // The complete list of states is compared, so a second record fails as well, and the row that
    // fits must leave no record even though the row before it left a warning.
    EXPECT_EQ(states(SQL_HANDLE_DBC, dbc_),
              c.rc == SQL_SUCCESS ? std::vector<std::string>{} : std::vector<std::string>{"01004"});
  }
  // No buffer: only the length is reported, without a warning.
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_DBMS_NAME, nullptr, 0, &length), SQL_SUCCESS);
  // The length again leaves out the terminator, so a caller sizing a buffer from it needs 22
  // bytes.
  EXPECT_EQ(length, 21);
}

// The information schema reaches the same answers through the connection's
// engine function table.
TEST_F(InfoTest, FunctionTableAnswersAsSQLGetInfo) {
  connect_as_anna();
  // The driver's connection handle is the address of its engine_connection, which is why the
  // handle can be cast and then passed to the callback as it is.
  auto* engine = static_cast<engine_connection*>(driver_dbc());
  // The tag is confirmed before anything is read through functions: if the handle were something
  // else, that pointer would be meaningless.
  ASSERT_EQ(engine->tag, ENGINE_TAG_CONNECTION);
  ASSERT_NE(engine->functions->_callback_get_info, nullptr);
  char name[64] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(engine->functions->_callback_get_info(engine, SQL_DBMS_NAME, name, sizeof name, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(name, "Tarnwick Corveth 2000");
  EXPECT_EQ(length, 21);
  SQLUSMALLINT count = 0;
  // A null length pointer is accepted for a numeric type, whose width is fixed.
  EXPECT_EQ(engine->functions->_callback_get_info(engine, SQL_MAX_CONCURRENT_ACTIVITIES, &count,
                                                  sizeof count, nullptr),
            SQL_SUCCESS);
  // An unknown type fails here as it does through the entry point.
  EXPECT_EQ(engine->functions->_callback_get_info(engine, 65535, &count, sizeof count, nullptr),
            SQL_ERROR);
}

TEST_F(InfoTest, DataSourceAndUserAreEmptyWhenTheConnectionStringHasNone) {
  // The driver is named directly, with neither a DSN nor a UID keyword, so the connection has no
  // data source name or user to report.
  const std::string in = std::string("DRIVER=Tarnwick;RDITarget1=TARGETDSN=t9;RDIDriver1=") + kTestStorageDriver + ";";
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLDriverConnect(dbc_, nullptr, text(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
      << first_message(SQL_HANDLE_DBC, dbc_);
  SQLHDBC d = driver_dbc();
  for (SQLUSMALLINT type : {SQL_DATA_SOURCE_NAME, SQL_USER_NAME}) {
    // The old contents and the length of -1 make sure that the empty answer is actually written
    // and not merely left over.
    char buffer[16] = "junk";
    SQLSMALLINT length = -1;
    EXPECT_EQ(driver_.get_info(d, type, buffer, sizeof buffer, &length), SQL_SUCCESS);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(length, 0);
  }
}

// The environment and the connection are allocated in the driver itself, so that its own state
// checks are reached without those of the driver manager in front of them.
TEST_F(InfoTest, UnconnectedConnectionAnswersOnlyTheVersions) {
  SQLHENV env = nullptr;
  SQLHDBC d = nullptr;
  ASSERT_EQ(driver_.alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  // The ODBC version has to be set before a connection can be allocated from the environment. The
  // attribute is an integer carried in the pointer argument, so nothing is dereferenced.
  ASSERT_EQ(driver_.set_env_attr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
            SQL_SUCCESS);
  ASSERT_EQ(driver_.alloc(SQL_HANDLE_DBC, env, &d), SQL_SUCCESS);
  char buffer[16] = {};
  // The two version texts need no connection. Both fit in the 16 bytes: the longer has 10
  // characters and a terminator.
  EXPECT_EQ(driver_.get_info(d, SQL_DRIVER_ODBC_VER, buffer, sizeof buffer, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "03.51");
  EXPECT_EQ(driver_.get_info(d, SQL_ODBC_VER, buffer, sizeof buffer, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "02.01.0045");
  EXPECT_EQ(driver_.get_info(d, SQL_DBMS_NAME, buffer, sizeof buffer, nullptr), SQL_ERROR);
  // Only the SQLSTATE is compared, so the wording of the message may change.
  EXPECT_EQ(driver_.first_record(d).substr(0, 5), "08003");
  // A value that is neither 0 nor 1, so the check after the refused call shows that the output was
  // left untouched.
  SQLUSMALLINT supported = 7;
  EXPECT_EQ(driver_.get_functions(d, SQL_API_SQLGETINFO, &supported), SQL_ERROR);
  EXPECT_EQ(supported, 7);
  // The state differs from that of SQLGetInfo: asking for functions before connecting is a
  // sequence error, HY010, not a missing connection, 08003.
  EXPECT_EQ(driver_.first_record(d).substr(0, 5), "HY010");
  // Only a connection handle is accepted.
  EXPECT_EQ(driver_.get_info(env, SQL_DBMS_NAME, buffer, sizeof buffer, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(driver_.get_info(nullptr, SQL_DBMS_NAME, buffer, sizeof buffer, nullptr), SQL_INVALID_HANDLE);
  // An environment handle is a live handle of the wrong kind, so the driver must tell the kinds
  // apart and not only reject null.
  EXPECT_EQ(driver_.get_functions(env, SQL_API_SQLGETINFO, &supported), SQL_INVALID_HANDLE);
  // The connection goes first, since an environment cannot be freed while it still has
  // connections.
  EXPECT_EQ(driver_.free_handle(SQL_HANDLE_DBC, d), SQL_SUCCESS);
  EXPECT_EQ(driver_.free_handle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// Function numbers as the SQL_API_ constants define them, either below 100 or from 1001 to 1021.
// The order has no meaning, as the set sorts them. A function added to or removed from the
// driver's table must be changed here and in the size check of the test below.
const std::set<int> kImplemented = {
    1001, 73, 3,  4,  72, 55, 5,  1003, 6,  56, 40, 7,    1004, 41,   8,    58,   9,  1005, 11, 12, 59,
    13,   1021, 60, 1006, 16, 1007, 17, 43, 1008, 1009, 1010, 1011, 1012, 44, 45, 1014, 47, 61, 62, 63,
    18,   67, 66, 48, 49, 19, 65, 20, 1017, 1018, 1016, 21, 1019, 68, 1020, 52, 53, 70, 54, 1,  2,  51,
    50,   46, 10, 14, 15, 69, 64, 42, 1002, 22};

TEST_F(InfoTest, FunctionsReportTheImplementedTable) {
  connect();
  SQLHDBC d = driver_dbc();
  // A number typed twice would collapse in the set and show up here as a smaller size.
  ASSERT_EQ(kImplemented.size(), 73u);

  // One word more than the bitmap needs; filled with ones like the others, it shows whether the
  // driver writes past the end.
  SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE + 1];
  std::memset(bits, 0xFF, sizeof bits);
  ASSERT_EQ(driver_.get_functions(d, SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
  EXPECT_EQ(bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE], 0xFFFF);  // 250 words, no more
  // A worked position that does not rely on the formula in the loop: 1021 = 63 * 16 + 13, so the
  // function is bit 13 of word 63.
  EXPECT_NE(bits[63] & (1u << 13), 0u);                       // SQLFetchScroll, 1021
  // Covers all 16 * 250 = 4000 bits, so a bit set for a function outside the list fails too.
  for (int id = 0; id < 16 * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE; ++id) {
    // Function 72, for example, is bit 8 of word 4, as 4 * 16 + 8 = 72.
    EXPECT_EQ((bits[id / 16] >> (id % 16)) & 1u, kImplemented.count(id) ? 1u : 0u) << id;
  }

  // The older form of the answer has one whole word for each function and not one bit: 100 words
  // holding 1 or 0, with a guard word behind them. Numbers from 1001 up have no place in it.
  SQLUSMALLINT words[101];
  std::memset(words, 0xFF, sizeof words);
  ASSERT_EQ(driver_.get_functions(d, SQL_API_ALL_FUNCTIONS, words), SQL_SUCCESS);
  EXPECT_EQ(words[100], 0xFFFF);
  for (int id = 0; id < 100; ++id) EXPECT_EQ(words[id], kImplemented.count(id) ? 1 : 0) << id;

  // Asking for a single function gives 1 or 0. The last row shows that a number outside the
  // implemented list, 2000, is answered with 0 and success, not with an error.
  struct One {
    SQLUSMALLINT id;
    SQLUSMALLINT supported;
  } ones[] = {{SQL_API_SQLCOPYDESC, 1},    {SQL_API_SQLGETINFO, 1},    {SQL_API_SQLSETPARAM, 1},
              {SQL_API_SQLBULKOPERATIONS, 0}, {SQL_API_SQLTRANSACT, 0}, {SQL_API_SQLDATASOURCES, 0},
              {SQL_API_SQLDRIVERS, 0},     {2000, 0}};
  for (const One& o : ones) {
    // Neither 0 nor 1, so an answer that was never written cannot pass.
    SQLUSMALLINT supported = 9;
    EXPECT_EQ(driver_.get_functions(d, o.id, &supported), SQL_SUCCESS);
    EXPECT_EQ(supported, o.supported) << o.id;
  }
}

TEST_F(InfoTest, PyodbcReadsTheDriverAndDbmsNames) {
  // A trial import decides whether the test can run; any non-zero status skips it instead of
  // failing it.
  if (std::system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-pyodbc is not installed";
  }
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before it is run below.
  std::ofstream(dir_.file("info.py"))
      << "import pyodbc\nc = pyodbc.connect('DSN=twtest')\n"
      << "print('driver=' + c.getinfo(pyodbc.SQL_DRIVER_NAME))\n"
      << "print('dbms=' + c.getinfo(pyodbc.SQL_DBMS_NAME))\nc.close()\n";
  // Standard error goes into the same file, so a Python traceback appears in the failure messages
  // below.
  const int rc = run_outside("sh -c '/usr/bin/python3 info.py > py.out 2>&1'");
  std::ifstream in(dir_.file("py.out"));
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << output;
  // The newline in the search text marks the end of the name, so a longer name that merely begins
  // this way does not match.
  EXPECT_NE(output.find("driver=libtwdb32v20.so\n"), std::string::npos) << output;
  EXPECT_NE(output.find("dbms=Tarnwick Corveth 2000\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace tw::testing
