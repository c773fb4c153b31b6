// The default type descriptions: every field of every default, and the
// lookup by SQL type code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tw/extended_type.h"

namespace {

// Checks the default type records against a table of expected values, then checks the lookup
// against the same records. Each row pairs a pointer to one global default with the fields it
// should hold. The first test reads every record through that pointer, so a wrong field shows up
// there. The second passes each row's type code to get_extended_type_info and compares the result
// with the record byte for byte, so a code that leads to the wrong default shows up there. The
// last test passes codes that no row carries, and a null record.
struct DefaultRow {
  const extended_type_info* record;
  // These four are checked against type, datetime_interval_code, interval_precision and
  // display_size, in that order.
  int32_t type, sub, lead, display;
  const char* prefix;
  const char* suffix;
  // Expected local_type_name, and also the label printed when a field check fails. Two rows share
  // the label SQL_DATE, those of codes 91 and 9.
  const char* constant;
  const char* name;
  // verbose equals type except in the date and time rows, where it is 9, and the interval rows,
  // where it is 10. column_size and sql_precision differ only for the binary floating types:
  // DOUBLE has 15 and 53, REAL has 7 and 24.
  int32_t radix, length, precision, scale, verbose, searchable, case_sensitive, unsigned_attribute,
      column_size, sql_precision;
  const char* create_params;
  int32_t minimum_scale, maximum_scale;
};

// Rows are filled by position, and most neighbouring values are plain integers, so two swapped
// numbers still compile: keep to the order of DefaultRow's fields. Each type code may stand in one
// row only, because the lookup test expects a code to give exactly that row's record. Dates and
// times have two sets of codes, 91 to 93 and 9 to 11, both with sub 1 to 3. For intervals, type is
// 100 plus sub, so DAY TO SECOND is 110 with sub 10.
const DefaultRow kDefaults[] = {
    {&data_default_type_integer, 4, 0, 0, 11, "", "", "SQL_INTEGER", "INTEGER", 10, 4, 10, 0, 4, 3, 0, 0, 10, 10, "", 0, 0},
    {&data_default_type_smallint, 5, 0, 0, 6, "", "", "SQL_SMALLINT", "SMALLINT", 10, 2, 6, 0, 5, 3, 0, 0, 5, 5, "", 0, 0},
    {&data_default_type_tinyint, -6, 0, 0, 4, "", "", "SQL_TINYINT", "TINYINT", 10, 1, 4, 0, -6, 3, 0, 0, 3, 3, "", 0, 0},
    {&data_default_type_bigint, -5, 0, 0, 20, "", "", "SQL_BIGINT", "BIGINT", 10, 20, 20, 0, -5, 3, 0, 0, 19, 19, "", 0, 0},
    {&data_default_type_double, 8, 0, 0, 22, "", "", "SQL_DOUBLE", "DOUBLE PRECISION", 2, 8, 15, 0, 8, 3, 0, 0, 15, 53, "", 0, 0},
    {&data_default_type_float, 6, 0, 0, 22, "", "", "SQL_FLOAT", "FLOAT", 2, 8, 15, 0, 6, 3, 0, 0, 15, 53, "", 0, 0},
    {&data_default_type_real, 7, 0, 0, 13, "", "", "SQL_REAL", "REAL", 2, 4, 7, 0, 7, 3, 0, 0, 7, 24, "", 0, 0},
    {&data_default_type_char, 1, 0, 0, 254, "'", "'", "SQL_CHAR", "CHARACTER", 0, 254, 0, 0, 1, 3, 1, -1, 254, 254, "length", 0, 0},
    {&data_default_type_varchar, 12, 0, 0, 254, "'", "'", "SQL_VARCHAR", "CHARACTER VARYING", 0, 254, 0, 0, 12, 3, 1, -1, 254, 254, "length", 0, 0},
    {&data_default_type_longvarchar, -1, 0, 0, -4, "'", "'", "SQL_LONGVARCHAR", "LONG VARCHAR", 0, -4, 0, 0, -1, 1, 1, -1, -4, -4, "", 0, 0},
    {&data_default_type_longvarbinary, -4, 0, 0, -4, "'", "'", "SQL_LONGVARBINARY", "LONG VARBINARY", 0, -4, 0, 0, -4, 0, 0, -1, -4, -4, "", 0, 0},
    {&data_default_type_numeric, 2, 0, 0, 22, "", "", "SQL_NUMERIC", "NUMERIC", 10, 19, 16, 0, 2, 3, 0, 0, 22, 22, "precision,scale", -127, 127},
    {&data_default_type_decimal, 3, 0, 0, 22, "", "", "SQL_DECIMAL", "DECIMAL", 10, 8, 15, 0, 3, 3, 0, 0, 22, 22, "precision,scale", 0, 6},
    {&data_default_type_bit, -7, 0, 0, 1, "B'", "'", "SQL_BIT", "BIT", 10, 1, 1, 0, -7, 3, 0, 1, 1, 1, "", 0, 0},
    {&data_default_type_binary, -2, 0, 0, 254, "0x", "", "SQL_BINARY", "BINARY", 0, 254, 0, 0, -2, 0, 0, 254, 254, 254, "length", 0, 0},
    {&data_default_type_varbinary, -3, 0, 0, 254, "0x", "", "SQL_VARBINARY", "VARBINARY", 0, 254, 0, 0, -3, 0, 0, -1, 254, 254, "length", 0, 0},
    {&data_default_type_date, 91, 1, 0, 10, "{d'", "}", "SQL_DATE", "DATE", 0, 6, 0, 0, 9, 3, 0, -1, 10, 10, "", 0, 0},
    {&data_default_type_time, 92, 2, 0, 8, "{t'", "}", "SQL_TIME", "TIME", 0, 6, 0, 0, 9, 3, 0, -1, 8, 8, "", 0, 0},
    {&data_default_type_timestamp, 93, 3, 0, 19, "{ts'", "}", "SQL_TYPE_TIMESTAMP", "TIMESTAMP", 0, 16, 0, 0, 9, 3, 0, -1, 19, 19, "", 0, 0},
    {&data_default_type_2_date, 9, 1, 0, 10, "{d'", "}", "SQL_DATE", "DATE", 0, 6, 0, 0, 9, 3, 0, -1, 10, 10, "", 0, 0},
    {&data_default_type_2_time, 10, 2, 0, 8, "{t'", "}", "SQL_TYPE_TIME", "TIME", 0, 6, 0, 0, 9, 3, 0, -1, 8, 8, "", 0, 0},
    {&data_default_type_2_timestamp, 11, 3, 0, 19, "{ts'", "}", "SQL_TIMESTAMP", "TIMESTAMP", 0, 16, 0, 0, 9, 3, 0, -1, 19, 19, "", 0, 0},
    {&data_default_type_interval_year, 101, 1, 2, 2, "{INTERVAL", "YEAR}", "SQL_INTERVAL_YEAR", "INTERVAL YEAR", 0, 28, 0, 0, 10, 3, 0, 0, 2, 2, "precision", 0, 0},
    {&data_default_type_interval_month, 102, 2, 2, 2, "{INTERVAL", "MONTH}", "SQL_INTERVAL_MONTH", "INTERVAL MONTH", 0, 28, 0, 0, 10, 3, 0, 0, 2, 2, "precision", 0, 0},
    {&data_default_type_interval_day, 103, 3, 2, 2, "{INTERVAL", "DAY}", "SQL_INTERVAL_DAY", "INTERVAL DAY", 0, 28, 0, 0, 10, 3, 0, 0, 2, 2, "precision", 0, 0},
    {&data_default_type_interval_hour, 104, 4, 2, 2, "{INTERVAL", "HOUR}", "SQL_INTERVAL_HOUR", "INTERVAL HOUR", 0, 28, 0, 0, 10, 3, 0, 0, 2, 2, "precision", 0, 0},
    {&data_default_type_interval_minute, 105, 5, 2, 2, "{INTERVAL", "MINUTE}", "SQL_INTERVAL_MINUTE", "INTERVAL MINUTE", 0, 28, 0, 0, 10, 3, 0, 0, 2, 2, "precision", 0, 0},
    {&data_default_type_interval_second, 106, 6, 2, 9, "{INTERVAL", "SECOND}", "SQL_INTERVAL_SECOND", "INTERVAL SECOND", 0, 28, 0, 6, 10, 3, 0, 0, 9, 9, "precision,scale", 0, 9},
    {&data_default_type_interval_year_to_month, 107, 7, 2, 5, "{INTERVAL", "YEAR TO MONTH}", "SQL_INTERVAL_YEAR_TO_MONTH", "INTERVAL YEAR TO MONTH", 0, 28, 0, 0, 10, 3, 0, 0, 5, 5, "precision", 0, 0},
    {&data_default_type_interval_day_to_hour, 108, 8, 2, 5, "{INTERVAL", "DAY TO HOUR}", "SQL_INTERVAL_DAY_TO_HOUR", "INTERVAL DAY TO HOUR", 0, 28, 0, 0, 10, 3, 0, 0, 5, 5, "precision", 0, 0},
    {&data_default_type_interval_day_to_minute, 109, 9, 2, 8, "{INTERVAL", "DAY TO MINUTE}", "SQL_INTERVAL_DAY_TO_MINUTE", "INTERVAL DAY TO MINUTE", 0, 28, 0, 0, 10, 3, 0, 0, 8, 8, "precision", 0, 0},
    {&data_default_type_interval_day_to_second, 110, 10, 2, 18, "{INTERVAL", "DAY TO SECOND}", "SQL_INTERVAL_DAY_TO_SECOND", "INTERVAL DAY TO SECOND", 0, 28, 0, 6, 10, 3, 0, 0, 18, 18, "precision,scale", 0, 9},
    {&data_default_type_interval_hour_to_minute, 111, 11, 2, 5, "{INTERVAL", "HOUR TO MINUTE}", "SQL_INTERVAL_HOUR_TO_MINUTE", "INTERVAL HOUR TO MINUTE", 0, 28, 0, 0, 10, 3, 0, 0, 5, 5, "precision", 0, 0},
    {&data_default_type_interval_hour_to_second, 112, 12, 2, 16, "{INTERVAL", "HOUR TO SECOND}", "SQL_INTERVAL_HOUR_TO_SECOND", "INTERVAL HOUR TO SECOND", 0, 28, 0, 6, 10, 3, 0, 0, 16, 16, "precision,scale", 0, 9},
    {&data_default_type_interval_minute_to_second, 113, 13, 2, 12, "{INTERVAL", "MINUTE TO SECOND}", "SQL_INTERVAL_MINUTE_TO_SECOND", "INTERVAL MINUTE TO SECOND", 0, 28, 0, 6, 10, 3, 0, 0, 12, 12, "precision,scale", 0, 9},
};

// Uses EXPECT throughout, so one run reports every differing field of every row instead of
// stopping at the first.
TEST(TypeDefaults, EveryDefaultHoldsItsFields) {
  for (const DefaultRow& row : kDefaults) {
    const extended_type_info& r = *row.record;
    const std::string t = row.constant;
    EXPECT_EQ(r.type, row.type) << t;
    EXPECT_EQ(r.datetime_interval_code, row.sub) << t;
    EXPECT_EQ(r.interval_precision, row.lead) << t;
    EXPECT_EQ(r.display_size, row.display) << t;
    // The same in all defaults, so it is a literal here and not a column of the table, as are
    // nullable, auto_unique and updatable below. A new default with another value would need a
    // field in DefaultRow.
    EXPECT_EQ(r.fixed_prec_scale, 0) << t;
    // Compares the text, and a null pointer does not match "", so the empty strings in the table
    // require a real empty string in the record.
    EXPECT_STREQ(r.literal_prefix, row.prefix) << t;
    EXPECT_STREQ(r.literal_suffix, row.suffix) << t;
    EXPECT_STREQ(r.local_type_name, row.constant) << t;
    EXPECT_STREQ(r.type_name, row.name) << t;
    EXPECT_EQ(r.nullable, 1) << t;
    EXPECT_EQ(r.radix, row.radix) << t;
    // Independent of the display size: INTEGER has length 4 but displays in 11 characters.
    EXPECT_EQ(r.length, row.length) << t;
    EXPECT_EQ(r.precision, row.precision) << t;
    EXPECT_EQ(r.scale, row.scale) << t;
    EXPECT_EQ(r.auto_unique, 0) << t;
    EXPECT_EQ(r.verbose_type, row.verbose) << t;
    EXPECT_EQ(r.searchable, row.searchable) << t;
    EXPECT_EQ(r.case_sensitive, row.case_sensitive) << t;
    EXPECT_EQ(r.unsigned_attribute, row.unsigned_attribute) << t;
    EXPECT_EQ(r.updatable, 2) << t;
    EXPECT_EQ(r.column_size, row.column_size) << t;
    EXPECT_EQ(r.sql_precision, row.sql_precision) << t;
    EXPECT_STREQ(r.create_params, row.create_params) << t;
    // Zero for both limits in most rows; NUMERIC runs from -127 to 127, DECIMAL from 0 to 6, and
    // intervals with a seconds field from 0 to 9.
    EXPECT_EQ(r.minimum_scale, row.minimum_scale) << t;
    EXPECT_EQ(r.maximum_scale, row.maximum_scale) << t;
  }
}

TEST(TypeDefaults, EachTypeCodeGivesItsOwnDefault) {
  for (const DefaultRow& row : kDefaults) {
    extended_type_info info{};
    // ASSERT, since a record the lookup did not fill would make the comparison below meaningless.
    ASSERT_EQ(get_extended_type_info(&info, row.type), 0) << row.type;
    // Compares the whole object, including any padding or pointers in it, so equal field values
    // alone are not enough: the lookup has to deliver an exact copy of the default.
    EXPECT_EQ(std::memcmp(&info, row.record, sizeof info), 0) << row.type;
  }
  // Repeats one lookup against literals, so this check does not depend on the table or on the
  // global record.
  extended_type_info varchar{};
  ASSERT_EQ(get_extended_type_info(&varchar, 12), 0);
  EXPECT_EQ(varchar.length, 254);
  EXPECT_STREQ(varchar.type_name, "CHARACTER VARYING");
  EXPECT_STREQ(varchar.create_params, "length");
}

TEST(TypeDefaults, ACodeWithoutADefaultLeavesTheRecord) {
  // Most of these lie just outside the codes in use: 0 between -1 and 1, 13 after 12, 100 before
  // 101, 114 after 113 and -8 below -7.
  for (int32_t code : {0, 13, 99, 100, 114, -8, -9999}) {
    extended_type_info info{};
    // 555 occurs nowhere in the table, so finding it afterwards shows that the failed lookup
    // neither cleared nor overwrote these fields.
    info.type = 555;
    info.length = 555;
    EXPECT_EQ(get_extended_type_info(&info, code), -1) << code;
    EXPECT_EQ(info.type, 555) << code;
    EXPECT_EQ(info.length, 555) << code;
  }
  // Code 4 has a default, so the -1 here can only come from the null record.
  EXPECT_EQ(get_extended_type_info(nullptr, 4), -1);
}

}  // namespace
