/*
 * Pins the mapping of ODBC type codes to buffer lengths, default C types, validity sets and
 * descriptor codes. Tables of literal cases, and one sweep over a range of codes, are run against
 * the functions, and a failed check prints the code that caused it. The two fixture tests also
 * compare the trace that these functions write, so they close the log before they read its file
 * back.
 */
#include "bridge/common/vab_types.h"

#include <sqlext.h>

#include <string>

#include <gtest/gtest.h>

#include "bridge/common/tests/bridge_fixture.h"

namespace {

using tw::bridge::testing::BridgeTest;
using tw::bridge::testing::read_file;

// Character types add room for a NUL: 10 octets with flag 1 give 11, while a flag or octet count
// of 0 gives 0. Binary adds nothing, and a negative count gives 0. SQL_C_DEFAULT with flag 1
// returns the octet count, or 4 when that is 0. Fixed-size types ignore both arguments, and -1
// means that no length is known.
TEST(TypeLength, ByTypeOctetLengthAndFlag) {
  struct Case {
    SQLSMALLINT type;
    int32_t octets;
    uint32_t flags;
    int32_t length;
  } cases[] = {
      {SQL_C_CHAR, 10, 1, 11},     {SQL_C_CHAR, 10, 0, 0},       {SQL_C_CHAR, 0, 1, 0},
      {SQL_C_WCHAR, 7, 1, 8},      {SQL_C_BINARY, 10, 1, 10},    {SQL_C_BINARY, 10, 0, 0},
      {SQL_C_BINARY, -1, 1, 0},    {SQL_C_DEFAULT, 0, 1, 4},     {SQL_C_DEFAULT, 9, 1, 9},
      {SQL_C_DEFAULT, 9, 0, -1},   {SQL_C_NUMERIC, 0, 0, 19},    {SQL_C_LONG, 0, 0, 4},
      {SQL_C_SLONG, 0, 0, 4},      {SQL_C_ULONG, 0, 0, 4},       {SQL_C_FLOAT, 0, 0, 4},
      {SQL_C_SHORT, 0, 0, 2},      {SQL_C_SSHORT, 0, 0, 2},      {SQL_C_USHORT, 0, 0, 2},
      {SQL_C_DOUBLE, 0, 0, 8},     {SQL_C_SBIGINT, 0, 0, 8},     {SQL_C_UBIGINT, 0, 0, 8},
      {SQL_C_DATE, 0, 0, 6},       {SQL_C_TYPE_DATE, 0, 0, 6},   {SQL_C_TIME, 0, 0, 6},
      {SQL_C_TYPE_TIME, 0, 0, 6},  {SQL_C_TIMESTAMP, 0, 0, 16},  {SQL_C_TYPE_TIMESTAMP, 0, 0, 16},
      {SQL_C_GUID, 0, 0, 16},      {101, 0, 0, 28},              {113, 0, 1, 28},
      {SQL_C_TINYINT, 0, 0, 1},    {SQL_C_STINYINT, 0, 0, 1},    {SQL_C_UTINYINT, 0, 0, 1},
      {SQL_C_BIT, 0, 0, 1},        {SQL_ARD_TYPE, 0, 1, -1},     {100, 0, 1, -1},
      {114, 0, 1, -1},             {0, 0, 1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_type_len(c.type, c.octets, c.flags), c.length)
        << c.type << " " << c.octets << " " << c.flags;
  }
  EXPECT_EQ(max_c_type_len(), 4);
}

// Wide character types and SQL_DECIMAL default to SQL_C_CHAR, while date, time, timestamp and
// interval codes come back unchanged.
TEST(DefaultCType, OfEverySqlType) {
  struct Case {
    SQLSMALLINT sql;
    SQLSMALLINT c;
  } cases[] = {
      {SQL_CHAR, SQL_C_CHAR},         {SQL_DECIMAL, SQL_C_CHAR},
      {SQL_VARCHAR, SQL_C_CHAR},      {SQL_LONGVARCHAR, SQL_C_CHAR},
      {SQL_WCHAR, SQL_C_CHAR},        {SQL_WVARCHAR, SQL_C_CHAR},
      {SQL_WLONGVARCHAR, SQL_C_CHAR}, {SQL_NUMERIC, SQL_C_NUMERIC},
      {SQL_INTEGER, SQL_C_LONG},      {SQL_SMALLINT, SQL_C_SHORT},
      {SQL_REAL, SQL_C_FLOAT},        {SQL_FLOAT, SQL_C_DOUBLE},
      {SQL_DOUBLE, SQL_C_DOUBLE},     {SQL_BINARY, SQL_C_BINARY},
      {SQL_VARBINARY, SQL_C_BINARY},  {SQL_LONGVARBINARY, SQL_C_BINARY},
      {SQL_BIGINT, SQL_C_SBIGINT},    {SQL_TINYINT, SQL_C_TINYINT},
      {SQL_BIT, SQL_C_BIT},           {SQL_GUID, SQL_C_GUID},
      {SQL_DATE, SQL_DATE},           {SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP},
      {SQL_TIME, SQL_TIME},           {SQL_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND},
  };
  for (const Case& c : cases) {
    // The preset reads as -1 when signed, which no row expects, so a call that returns 0 without
    // storing a type still fails.
    SQLUSMALLINT out = 0xFFFF;
    EXPECT_EQ(sqltype2ctype(c.sql, &out), 0) << c.sql;
    // The output is unsigned, so a negative code such as SQL_C_BINARY (-2) arrives as 65534 and
    // needs the cast to compare equal.
    EXPECT_EQ(static_cast<SQLSMALLINT>(out), c.c) << c.sql;
  }
}

class UnknownTypes : public BridgeTest {};

TEST_F(UnknownTypes, FailAndAreTracedWhateverTheMask) {
  // A failed lookup must leave the caller's variable alone, which the later check for 77 shows.
  SQLUSMALLINT out = 77;
  EXPECT_EQ(sqltype2ctype(SQL_UNKNOWN_TYPE, &out), -1);
  EXPECT_EQ(sqltype2ctype(55, &out), -1);
  EXPECT_EQ(out, 77);
  // Closing the stream flushes it; read before that, the file could lack buffered lines.
  log_close();
  EXPECT_EQ(read_file(fallback_log()),
            "SQL_UNKNOWN_TYPE in sqltype2ctype\nUnknown type 55 in sqltype2ctype");
}

TEST_F(UnknownTypes, TypeLengthTraces) {
  // The entry, exit and detail lines expected below need their own bits beside the internal one.
  // The wide type is traced under the SQL_C_CHAR label, and its result is 3 + 1 = 4.
  vablog = VABLOG_INTERNAL | VABLOG_ENTRY | VABLOG_EXIT | VABLOG_DETAIL;
  get_type_len(SQL_C_WCHAR, 3, 1);
  get_type_len(SQL_C_DEFAULT, 3, 0);
  get_type_len(-99, 0, 0);
  log_close();
  EXPECT_EQ(read_file(fallback_log()),
            "\t^get_type_len(-8,3,1)\n\tSQL_C_CHAR\n\t-^get_type_len()=4\n"
            "\t^get_type_len(99,3,0)\n\tSQL_C_DEFAULT\n\tSQL_C_DEFAULT passed by client\n"
            "\t-^get_type_len()=-1\n"
            "\t^get_type_len(-99,0,0)\n\t<default in switch>\n\t-^get_type_len()=-1\n");
}

TEST(TypeSets, ValidAndClassified) {
  // The sweep runs past both ends of the accepted codes, so gaps such as 12 to 90 for C types are
  // checked as well as members.
  for (int32_t code = -120; code <= 1200; ++code) {
    const bool c_valid = code == 1 || code == 2 || code == 4 || code == 5 ||
                         (code >= 7 && code <= 11) || (code >= 91 && code <= 93) || code == 99 ||
                         (code >= 101 && code <= 113) || (code >= -28 && code <= -25) ||
                         (code >= -18 && code <= -15) || (code >= -8 && code <= -6) || code == -2;
    const bool sql_valid = (code >= 1 && code <= 12) || (code >= 91 && code <= 93) ||
                           (code >= 101 && code <= 113) || (code >= -10 && code <= -1);
    // Both generations of codes count: 9 to 11 from ODBC 2 and 91 to 93 from ODBC 3.
    const bool dt = (code >= 9 && code <= 11) || (code >= 91 && code <= 93);
    const bool interval = code >= 101 && code <= 113;
    // The integer codes 4 and 5 are expected to give 0 here, although they are valid SQL types.
    const bool number = code == 2 || code == 3 || code == 6 || code == 7 || code == 8;
    // The validity functions answer 0 or -1, whereas the classifying ones answer 1 or 0, so the
    // results cannot be swapped in a condition.
    EXPECT_EQ(valid_c_type(code), c_valid ? 0 : -1) << code;
    EXPECT_EQ(valid_sql_type(code), sql_valid ? 0 : -1) << code;
    EXPECT_EQ(is_c_dt_type(code), dt ? 1 : 0) << code;
    EXPECT_EQ(is_sql_dt_type(code), dt ? 1 : 0) << code;
    EXPECT_EQ(is_c_interval_type(code), interval ? 1 : 0) << code;
    EXPECT_EQ(is_sql_interval_type(code), interval ? 1 : 0) << code;
    EXPECT_EQ(is_sql_number_type(code), number ? 1 : 0) << code;
  }
}

TEST(DescriptorCodes, DatetimeAndInterval) {
  struct Case {
    SQLSMALLINT type;
    SQLSMALLINT code;
  } dt[] = {{9, 1}, {91, 1}, {10, 2}, {92, 2}, {11, 3}, {93, 3}};
  for (const Case& c : dt) {
    for (uint32_t flags : {1u, 2u}) {
      // No subcode is negative, so -5 surviving a call shows that the subcode was not written.
      SQLSMALLINT type = 0, concise = 0, sub = -5;
      set_dt_codes_from_a_type(c.type, &type, &concise, &sub, flags);
      EXPECT_EQ(type, SQL_DATETIME);
      EXPECT_EQ(concise, c.type);
      EXPECT_EQ(sub, c.code);
    }
  }
  SQLSMALLINT type = 0, concise = 0, sub = -5;
  set_dt_codes_from_a_type(93, &type, &concise, &sub, 4);
  EXPECT_EQ(sub, -5);
  // An interval subcode is the concise code less 100, so 110 gives 10. Code 120, beyond 113, and a
  // flags value of 0 both leave the subcode as it was.
  set_interval_codes_from_a_type(110, &type, &concise, &sub, 1);
  EXPECT_EQ(type, SQL_INTERVAL);
  EXPECT_EQ(concise, 110);
  EXPECT_EQ(sub, 10);
  sub = -5;
  set_interval_codes_from_a_type(120, &type, &concise, &sub, 2);
  EXPECT_EQ(sub, -5);
  set_interval_codes_from_a_type(101, &type, &concise, &sub, 0);
  EXPECT_EQ(sub, -5);
  // Code and flags here would select a write, so the call must cope with every output pointer
  // being null.
  set_interval_codes_from_a_type(101, nullptr, nullptr, nullptr, 3);
}

}  // namespace
