// The type-definition language: attributes into descriptor fields, the
// first-use rules across two texts, and the parser's refusals.
#include <functional>
#include <random>

#include "datatypes/dt_reserved_words.h"
#include "datatypes/tests/dt_test_support.h"

namespace tw::dt::testing {
namespace {

class ParseTest : public DtTest {};

// The lookup result is compared with the Rw enumerators, so the table and the enum must keep the
// same order: a new word goes into both at its sorted place.
TEST(ReservedWords, TableIsSortedAndLookedUpWithoutCase) {
  constexpr int n = static_cast<int>(Rw::Count);
  // Pins the size of the table; adding or removing a reserved word means changing this number too.
  EXPECT_EQ(n, 152);
  // Strictly ascending, which rules out duplicates as well as disorder.
  for (int i = 1; i < n; ++i)
    EXPECT_LT(strcmp(kReservedWords[i - 1], kReservedWords[i]), 0) << kReservedWords[i];
  EXPECT_EQ(find_reserved("null_value", 10), static_cast<int>(Rw::kNULL_VALUE));
  EXPECT_EQ(find_reserved("Base", 4), static_cast<int>(Rw::kBASE));
  // The whole word has to match: BASES begins with BASE but is not found.
  EXPECT_EQ(find_reserved("BASES", 5), -1);
}

// A definition text and a function that looks at the descriptor it produced. An ASSERT inside such
// a function leaves only that function, so the remaining cases still run.
struct FieldCase {
  const char* text;
  std::function<void(const DTDescriptor&)> check;
};

// Each text is parsed alone into a fresh descriptor. Where a flag mask is compared as a whole, a
// bit set by mistake fails the case just as a missing one does, so a new flag on an existing
// attribute has to be added to the masks here.
TEST_F(ParseTest, AttributesSetTheirFields) {
  const FieldCase cases[] = {
      {"", [](const DTDescriptor& d) { EXPECT_EQ(d.storage_kind, 0); EXPECT_EQ(d.index_operators, 1u); }},
      {"BASE()", [](const DTDescriptor& d) { EXPECT_EQ(d.null_flags, 0u); }},
      {"BASE(LENGTH=-1)", [](const DTDescriptor& d) {
         // LENGTH is a shorthand that fills the data, field, index and maximum lengths together. A
         // later attribute can still change one of them, as MAXIMUM_LENGTH=20 after LENGTH=8 does
         // further down.
         EXPECT_EQ(d.data_length, -1); EXPECT_EQ(d.field_length, -1); EXPECT_EQ(d.index_length, -1);
         EXPECT_EQ(d.maximum_length, -1); }},
      {"BASE ( LENGTH = -1 )", [](const DTDescriptor& d) { EXPECT_EQ(d.data_length, -1); }},
      {"base (nullable)", [](const DTDescriptor& d) { EXPECT_EQ(d.null_flags, DT_NULLABLE); }},
      {"BASE (DATA_LENGTH=5 FIELD_LENGTH=4 INDEX_LENGTH=5 INDEX_TYPE=CHARTYPE INDEX_OPERATORS=ALL "
       "NULL_INDICATOR_TRAILING) INTEGER (SIGNED ONESCOMP BIG_ENDIAN) SQLNUMBER ()",
       [](const DTDescriptor& d) {
         EXPECT_EQ(d.data_length, 5); EXPECT_EQ(d.field_length, 4); EXPECT_EQ(d.index_length, 5);
         EXPECT_EQ(d.index_type, 0); EXPECT_EQ(d.index_operators, 63u);
         // NULL_INDICATOR_TRAILING makes the column nullable by itself; the text never says
         // NULLABLE.
         EXPECT_EQ(d.null_flags, DT_NULLABLE | DT_NULL_TRAILING);
         EXPECT_EQ(d.storage_kind, DT_STORAGE_INTEGER); EXPECT_EQ(d.storage.integer.tag, DT_TAG_INTEGER);
         // The format word joins three fields: the field length from bit 16 up, the byte order
         // from bit 8 and the integer flags in the low byte. Here that is length 4, order 1 and
         // flags 0x11, hence 0x40111. The GET and PUT case below gives 0x2022e in the same way,
         // from length 2, order 2 and flags 0x2e.
         EXPECT_EQ(d.storage.integer.format, 0x40111u);
         EXPECT_EQ(d.sql_kind, DT_SQL_NUMBER); EXPECT_EQ(d.sql.number.tag, DT_TAG_SQLNUMBER); }},
      {"BASE(LENGTH=8 MAXIMUM_LENGTH=20 IDENTIFIER=-7 INDEX_OFFSET=2 INDEX_TYPE=77 NULL=9 NOT_NULL=300 "
       "BYTE_REVERSED WORD_REVERSED OFFSET=+4 GET(^,1) PUT(+,258) NULL_INDICATOR_LEADING)",
       [](const DTDescriptor& d) {
         EXPECT_EQ(d.maximum_length, 20); EXPECT_EQ(d.identifier, -7); EXPECT_EQ(d.index_offset, 2);
         // Values for a single byte are reduced to their low eight bits instead of being refused:
         // 300 is kept as 44, and the 258 in PUT(+,258) as 2.
         EXPECT_EQ(d.index_type, 77); EXPECT_EQ(d.null_byte, 9); EXPECT_EQ(d.not_null_byte, 300 & 0xff);
         EXPECT_EQ(d.null_flags, 0x10u | 0x20u | 0x40u | 0x80u | 1u | 2u);
         EXPECT_EQ(d.get_operator.op, '^'); EXPECT_EQ(d.get_operator.value, 1);
         EXPECT_EQ(d.put_operator.op, '+'); EXPECT_EQ(d.put_operator.value, 2); }},
      {"BASE(INDEX_TYPE=NOT_INDEXABLE INDEX_OPERATORS=EQ,LT)", [](const DTDescriptor& d) {
         // The operators in a list are joined as bits, so EQ and LT together give 9 and ALL gives
         // 63. Without the attribute the descriptor starts at 1, as the empty text at the top
         // shows.
         EXPECT_EQ(d.index_type, 0xffff); EXPECT_EQ(d.index_operators, 9u); }},
      {"BASE(INDEX_TYPE=DOUBLETYPE INDEX_OPERATORS=NONE)", [](const DTDescriptor& d) {
         EXPECT_EQ(d.index_type, 3); EXPECT_EQ(d.index_operators, 0u); }},
      {"ASCII(NULL_VALUE=\"0x2020\")", [](const DTDescriptor& d) {
         // A quoted null value starting with 0x is read as pairs of hex digits, so 2020 gives two
         // blanks. Giving a null value also makes the column nullable.
         ASSERT_EQ(d.null_value_length, 2); EXPECT_EQ(d.null_value[0], ' '); EXPECT_EQ(d.null_value[1], ' ');
         EXPECT_EQ(d.null_flags, DT_NULLABLE | DT_NULL_VALUE); }},
      {"ASCII(NULL_VALUE=\"0x\")", [](const DTDescriptor& d) { EXPECT_EQ(d.null_value_length, 0); }},
      {"ASCII(NULL_VALUE=\"0xaBf\")", [](const DTDescriptor& d) {
         // A hex digit left without a partner is dropped: aBf gives the one byte 0xab.
         ASSERT_EQ(d.null_value_length, 1); EXPECT_EQ(d.null_value[0], 0xab); }},
      {"BINARY(NULL_VALUE=\"AB\")", [](const DTDescriptor& d) {
         EXPECT_EQ(d.storage_kind, DT_STORAGE_BINARY);
         // Without the 0x prefix the characters are themselves the bytes of the null value.
         ASSERT_EQ(d.null_value_length, 2); EXPECT_EQ(d.null_value[0], 'A'); EXPECT_EQ(d.null_value[1], 'B'); }},
      {"ASCII(LITTLE_ENDIAN ENCODED_LENGTH=2 PADDING=48 TERMINATOR=0 DECIMAL_DIGITS=2 "
       "DECIMAL_POINT=\",\" POSITIVE_SIGNS=\"+ \" NEGATIVE_SIGNS=\"-\" NEGATIVE_SIGNS=\"D\" "
       "TRIM_CHARACTERS=\"*\" TRIM_CHARACTERS=\"#\" TRAILING_SIGN SIGN_LEFT MIXEDCASE)",
       [](const DTDescriptor& d) {
         const DTAsciiFormat& a = d.storage.ascii;
         EXPECT_EQ(a.tag, DT_TAG_ASCII); EXPECT_EQ(a.byte_order, 2); EXPECT_EQ(a.encoded_length, 2);
         EXPECT_EQ(a.padding, '0'); EXPECT_EQ(a.terminator, 0); EXPECT_EQ(a.decimal_digits, 2);
         EXPECT_EQ(a.decimal_point, ',');
         // Within one text, sign and trim lists grow. One string may bring several characters, as
         // "+ " does, and repeating the attribute appends, so "-" and then "D" give "-D".
         EXPECT_EQ(std::string(a.positive_signs, a.positive_count), "+ ");
         EXPECT_EQ(std::string(a.negative_signs, a.negative_count), "-D");
         EXPECT_EQ(std::string(a.trim_characters, a.trim_count), "*#");
         EXPECT_EQ(a.flags, 0x8u | 0x4u | 0x80000u | 0x20000u | 0x200000u | 0x90u); }},
      {"ASCII(OVERPUNCHED_SIGN OVERPUNCHED_POSITIVE=(123,65,66,67,68,69,70,71,72,73) "
       "OVERPUNCHED_NEGATIVE=(125,74,75,76,77,78,79,80,81,82) BLANK_NULL LEADING_SIGN DEFAULT_SIGNS "
       "LEFT_JUSTIFIED RIGHT_JUSTIFIED LOWERCASE UPPERCASE TRIM_LEADING TRIM_TRAILING REMOVE_UNPRINTABLE)",
       [](const DTDescriptor& d) {
         const DTAsciiFormat& a = d.storage.ascii;
         // The position in the list is the digit it stands for: 123, the character {, is a
         // positive 0 and 73, the letter I, a positive 9. The negative list works alike, with N at
         // position 5. The parser wants ten entries; a list of three is refused in the refusals
         // below.
         EXPECT_EQ(a.overpunch_positive[0], '{'); EXPECT_EQ(a.overpunch_positive[9], 'I');
         EXPECT_EQ(a.overpunch_negative[0], '}'); EXPECT_EQ(a.overpunch_negative[5], 'N');
         // Attributes that seem to exclude each other, such as LEFT_JUSTIFIED with
         // RIGHT_JUSTIFIED, are accepted within one text, and the bits of both are kept.
         EXPECT_EQ(a.flags, 0x40000u | 0x400u | 0x10000u | 0x100000u | 1u | 2u | 0x70u | 0x100u |
                                0x200u | 0x800u); }},
      {"FLOATING(NATIVE_DOUBLE REVERSE_SIGN ONES_NEGATIVE)", [](const DTDescriptor& d) {
         const DTFloatFormat& f = d.storage.floating;
         // An IEEE double does not break at byte borders. The 11 exponent bits are 7 in the first
         // byte and 4 in the second, so two ranges; the 52 mantissa bits are 4 and then six whole
         // bytes, so seven ranges.
         EXPECT_EQ(f.excess, 1023); EXPECT_EQ(f.exponent_count, 2); EXPECT_EQ(f.mantissa_count, 7);
         EXPECT_EQ(f.flags, 5u); }},
      {"FLOATING(EXCESS=127 SIGN=[0:7:1] EXPONENT=[0:0:7],[1:7:1] MANTISSA=([1:0:7],[2:0:8],[3:0:8]) "
       "ONES_POSITIVE)", [](const DTDescriptor& d) {
         const DTFloatFormat& f = d.storage.floating;
         // A range is byte, lowest bit and number of bits. This text spells out a big-endian
         // float: the sign in the top bit of byte 0, 7 + 1 exponent bits and 7 + 8 + 8 mantissa
         // bits. A list of ranges may stand with or without parentheses, and the text uses both
         // ways.
         EXPECT_EQ(f.excess, 127); EXPECT_EQ(f.sign_range, DT_RANGE(0, 7, 1));
         ASSERT_EQ(f.exponent_count, 2); EXPECT_EQ(f.exponent_ranges[1], DT_RANGE(1, 7, 1));
         ASSERT_EQ(f.mantissa_count, 3); EXPECT_EQ(f.mantissa_ranges[2], DT_RANGE(3, 0, 8));
         EXPECT_EQ(f.flags, 2u); }},
      {"FLOATING(EXPONENT=([0:0:7]))", [](const DTDescriptor& d) { EXPECT_EQ(d.storage.floating.exponent_count, 1); }},
      {"BASE(FIELD_LENGTH=2) INTEGER(LITTLE_ENDIAN UNSIGNED BIT=3 INCREMENT GET([+,-5],[*,2]) PUT([/,10]))",
       [](const DTDescriptor& d) {
         const DTIntegerFormat& n = d.storage.integer;
         EXPECT_EQ(n.byte_order, 2); EXPECT_EQ(n.bit, 3);
         EXPECT_EQ(n.flags, 0x2u | 0x20u | 0x4u | 0x8u);
         // The operations keep the order in which they were written, which matters because adding
         // -5 and then doubling differs from doubling first.
         ASSERT_EQ(n.get_count, 2); EXPECT_EQ(n.get_operations[0].op, '+'); EXPECT_EQ(n.get_operations[0].value, -5);
         ASSERT_EQ(n.put_count, 1); EXPECT_EQ(n.put_operations[0].value, 10);
         EXPECT_EQ(n.format, 0x20200u | 0x2eu); }},
      {"PACKED(DECIMAL_DIGITS=2 SIGNED SIGN_ONLY RIGHT_JUSTIFIED POSITIVE_SIGNS(12) POSITIVE_SIGNS(15) "
       "NEGATIVE_SIGNS(13))", [](const DTDescriptor& d) {
         const DTPackedFormat& p = d.storage.packed;
         EXPECT_EQ(p.tag, DT_TAG_PACKED); EXPECT_EQ(p.decimal_digits, 2); EXPECT_EQ(p.flags, 1u | 8u | 4u);
         // Repeating POSITIVE_SIGNS adds another code to the list, as it does for ASCII.
         ASSERT_EQ(p.positive_count, 2); EXPECT_EQ(p.positive_nibbles[1], 15);
         ASSERT_EQ(p.negative_count, 1); EXPECT_EQ(p.negative_nibbles[0], 13); }},
      {"PACKED(DECIMAL COMP100)", [](const DTDescriptor& d) { EXPECT_EQ(d.storage.packed.flags, 0x50u); }},
      {"PACKED(DECIMAL ONESCOMP LEFT_JUSTIFIED)", [](const DTDescriptor& d) { EXPECT_EQ(d.storage.packed.flags, 0x32u); }},
      {"SQLSTRING(EXTERNAL_FILE REMOVE_FILE PATH=\"/data/side\" PREFIX=\"lv\" EXTENSION=\".binary\" OCTAL)",
       [](const DTDescriptor& d) {
         const DTSqlString& s = d.sql.string;
         EXPECT_EQ(d.sql_kind, DT_SQL_STRING); EXPECT_EQ(s.flags, 0x23u);
         // The seven characters of ".binary" fit the extension; ".toolong", with eight, is refused
         // below.
         EXPECT_STREQ(s.path, "/data/side"); EXPECT_STREQ(s.prefix, "lv"); EXPECT_STREQ(s.extension, ".binary"); }},
      {"SQLBINARY(EXTERNAL_FILE)", [](const DTDescriptor& d) {
         EXPECT_EQ(d.sql_kind, DT_SQL_BINARY); EXPECT_EQ(d.sql.binary.tag, DT_TAG_SQLBINARY); }},
      {"SQLINTERVAL(TYPE=INTERVAL_DAY_TO_SECOND)", [](const DTDescriptor& d) {
         EXPECT_EQ(d.sql.interval.interval_type, 110); }},
      {"SQLNUMBER(MINIMUM=-5 MAXIMUM=5 OFFSET=-1 MULTIPLIER=100)", [](const DTDescriptor& d) {
         const DTSqlNumber& n = d.sql.number;
         // A bound carries its own value type beside the payload, here 1 for an integer, so a
         // reader has to check the type before choosing the payload member.
         EXPECT_EQ(n.flags, 0x33u); EXPECT_EQ(n.minimum.type, 1); EXPECT_EQ(n.minimum.payload.integer, -5);
         EXPECT_EQ(n.maximum.payload.integer, 5); EXPECT_EQ(n.offset, -1); EXPECT_EQ(n.multiplier, 100); }},
      {"JULIAN (DATE INTERVAL=DAY START=0000-01-01)", [](const DTDescriptor& d) {
         const DTSqlDatetime& t = d.sql.datetime;
         EXPECT_EQ(t.encoding, DT_ENCODING_JULIAN); EXPECT_EQ(t.sql_type, 9); EXPECT_EQ(t.flags, 1u);
         // The start is kept as a Julian day number, 1721060 for 0000-01-01. JULIAN() without a
         // start uses 1721425, which is 365 days later. Year 0 is a leap year, so that is its last
         // day, the one before 0001-01-01.
         EXPECT_EQ(t.interval, 5); EXPECT_EQ(t.start_day, 1721060); }},
      {"JULIAN()", [](const DTDescriptor& d) { EXPECT_EQ(d.sql.datetime.start_day, 1721425); }},
      {"FORMATTED (FORMAT=DD,.,MM,.,YYYY)", [](const DTDescriptor& d) {
         const DTSqlDatetime& t = d.sql.datetime;
         // Separators count as elements, so three date parts and two dots make five.
         ASSERT_EQ(t.formatted_count, 5);
         EXPECT_EQ(t.formatted[0].element, DT_EL_YYYY);  // numeric storage: read from the right
         EXPECT_EQ(t.formatted[1].element, DT_EL_SEPARATOR); EXPECT_EQ(t.formatted[1].separator, '.');
         EXPECT_EQ(t.formatted[4].element, DT_EL_DD); }},
      {"ASCII() FORMATTED (FORMAT=DD,,,MM,\"x\",YY MONTHS=\"JANFEB\" EXTEND_YY=40,19 TIMESTAMP "
       "MINIMUM=1990-01-02 12:30:45.5 MAXIMUM=23:59:58 SPLIT=1,2,3,4)", [](const DTDescriptor& d) {
         const DTSqlDatetime& t = d.sql.datetime;
         // The commas between elements and a comma used as separator are told apart by position:
         // in DD,,,MM the middle one is the separator. With ASCII storage the elements keep their
         // written order, so DD comes first, while the case above without a storage type ends with
         // it.
         ASSERT_EQ(t.formatted_count, 5);
         EXPECT_EQ(t.formatted[0].element, DT_EL_DD);
         EXPECT_EQ(t.formatted[1].separator, ','); EXPECT_EQ(t.formatted[3].separator, 'x');
         EXPECT_STREQ(t.months, "JANFEB"); EXPECT_EQ(t.extend_yy[0], 40); EXPECT_EQ(t.extend_yy[1], 19);
         EXPECT_EQ(t.flags, 0x4u | 0x8u | 0x10u | 0x20u | 0x40u); EXPECT_EQ(t.sql_type, 11);
         // The fraction keeps the digits as written, so .5 is stored as 5 and is not scaled to a
         // fixed unit.
         EXPECT_EQ(t.minimum.year, 1990); EXPECT_EQ(t.minimum.second, 45); EXPECT_EQ(t.minimum.fraction, 5u);
         // A bound may give only a time; its date part then stays zero.
         EXPECT_EQ(t.maximum.year, 0); EXPECT_EQ(t.maximum.hour, 23); EXPECT_EQ(t.split[3], 4); }},
      {"CALCULATED(DATE FORMAT=YYYY[10000],MM[100],DD[0] MINIMUM=2000/1/1)", [](const DTDescriptor& d) {
         const DTSqlDatetime& t = d.sql.datetime;
         EXPECT_EQ(t.encoding, DT_ENCODING_CALCULATED); ASSERT_EQ(t.calculated_count, 3);
         // A multiplier of 0 is stored as 1, so DD[0] makes the day count as it is beside 10000
         // for the year and 100 for the month.
         EXPECT_EQ(t.calculated[0].multiplier, 10000); EXPECT_EQ(t.calculated[2].multiplier, 1);
         EXPECT_EQ(t.minimum.year, 2000); EXPECT_EQ(t.minimum.hour, 0); }},
      {"CALCULATED(FORMAT(JD))", [](const DTDescriptor& d) { EXPECT_EQ(d.sql.datetime.calculated_count, 1); }},
      {"BITPATTERN(TIMESTAMP LITTLE_ENDIAN JD_INTERVAL=DAY JT_INTERVAL=SECOND JTS_INTERVAL=NANOSECOND "
       "PATTERN(YYYY[0:0:12],MM[1:4:4]))", [](const DTDescriptor& d) {
         const DTSqlDatetime& t = d.sql.datetime;
         EXPECT_EQ(t.encoding, DT_ENCODING_BITPATTERN); EXPECT_EQ(t.byte_order, 2);
         EXPECT_EQ(t.jd_interval, 5); EXPECT_EQ(t.jt_interval, 2); EXPECT_EQ(t.jts_interval, 1);
         ASSERT_EQ(t.pattern_count, 2); EXPECT_EQ(t.pattern[1].element, DT_EL_MM);
         // An element has the same three numbers as a floating range: MM[1:4:4] is four bits of
         // byte 1 starting at bit 4, the upper half of that byte.
         EXPECT_EQ(t.pattern[1].low_bit, 4); EXPECT_EQ(t.pattern[1].bits, 4); }},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.text);
    DTDescriptor d = fresh();
    // Stops before the check when the parse fails, because the fields would then hold only part of
    // the text.
    ASSERT_EQ(dtparse(ctx_, c.text, &d), 0) << dt_last_parse_message();
    c.check(d);
  }
}

// Two definitions for one descriptor: the type's own text first, then the text given for the
// column.
struct TwoTexts {
  const char* type_text;
  const char* column_text;
  std::function<void(const DTDescriptor&)> check;
};

// What the second text names replaces what the first one set, and what it leaves out survives.
// ASCII flags are replaced as a group: RIGHT_JUSTIFIED drops LEFT_JUSTIFIED and also UPPERCASE.
TEST_F(ParseTest, ColumnTextExtendsTheTypeText) {
  const TwoTexts cases[] = {
      {"INTEGER (SIGNED)", "INTEGER (UNSIGNED)",
       [](const DTDescriptor& d) { EXPECT_EQ(d.storage.integer.flags & DT_INT_SIGNED, 0u); }},
      {"ASCII (LEFT_JUSTIFIED UPPERCASE)", "ASCII (RIGHT_JUSTIFIED)",
       [](const DTDescriptor& d) { EXPECT_EQ(d.storage.ascii.flags, DT_ASCII_RIGHT); }},
      {"ASCII (LEFT_JUSTIFIED UPPERCASE PADDING=32)", "ASCII (NULL_VALUE=\"0x00\")",
       [](const DTDescriptor& d) {
         // NULL_VALUE is written inside ASCII() but sets no ASCII flag, so the earlier flags and
         // the padding survive.
         EXPECT_EQ(d.storage.ascii.flags, DT_ASCII_LEFT | DT_ASCII_CASE | DT_ASCII_UPPER);
         EXPECT_EQ(d.storage.ascii.padding, ' '); EXPECT_EQ(d.null_value_length, 1); }},
      {"BASE(INDEX_OPERATORS=EQ)", "BASE(INDEX_OPERATORS=GT)",
       [](const DTDescriptor& d) { EXPECT_EQ(d.index_operators, 2u); }},
      {"ASCII(POSITIVE_SIGNS=\"+\")", "ASCII(POSITIVE_SIGNS=\"P\")", [](const DTDescriptor& d) {
         // Across texts the list starts again. In one text the same two attributes would have
         // appended and given "+P".
         EXPECT_EQ(std::string(d.storage.ascii.positive_signs, d.storage.ascii.positive_count), "P"); }},
      {"JULIAN(START=1970-01-01)", "JULIAN(TIME)", [](const DTDescriptor& d) {
         // Naming JULIAN again does not bring back the default start: 1970-01-01 is kept as day
         // 2440588, and only the flags now say TIME.
         EXPECT_EQ(d.sql.datetime.start_day, 2440588); EXPECT_EQ(d.sql.datetime.flags, 2u); }},
  };
  for (const TwoTexts& c : cases) {
    SCOPED_TRACE(std::string(c.type_text) + " + " + c.column_text);
    DTDescriptor d = fresh();
    ASSERT_EQ(dtparse(ctx_, c.type_text, &d), 0);
    // Uses the descriptor as the first text left it; a fresh one here would hide the rules under
    // test.
    ASSERT_EQ(dtparse(ctx_, c.column_text, &d), 0);
    c.check(d);
  }
}

// The result tells the kind of refusal: 1 for a text the grammar does not accept, -1 for
// well-formed attributes that contradict the storage or SQL type already chosen.
struct Refusal {
  const char* text;
  int result;
  const char* message;
};

// Several cases mark limits next to accepted forms. Blanks are allowed between words but not
// before the first, and a carriage return is not a blank. LENGTH may be -1 but FIELD_LENGTH may
// not. NULL_VALUE belongs to a storage type, not to BASE. Nine operations, nine signs or 37
// characters of month names are too many.
TEST_F(ParseTest, RefusalsAndTheirMessages) {
  const Refusal cases[] = {
      {" BASE()", 1, "parse error"},
      {"BASE()\r", 1, "parse error"},
      {"BASE(FIELD_LENGTH=-1)", 1, "parse error"},
      {"BASE(COLOUR)", 1, "parse error"},
      {"BASE(LENGTH=4", 1, "parse error"},
      {"BASE(NULL_VALUE=\"x\")", 1, "parse error"},
      {"ASCII(SIGNED)", 1, "parse error"},
      {"INTEGER() ASCII()", -1, "Mixed storage types specified"},
      {"ASCII() INTEGER()", -1,
       "Storage type is not set to integer yet integer attributes have been specified."},
      {"ASCII() PACKED()", -1,
       "Storage type is not set to packed yet packed attributes have been specified."},
      {"SQLNUMBER() SQLSTRING()", -1,
       "SQL Type is not set to string yet string attributes have been specified."},
      {"SQLSTRING() JULIAN()", -1,
       "SQL Type is not set to datetime yet datetime attributes have been specified."},
      {"SQLBINARY(OCTAL)", 1, "parse error"},
      {"ASCII(DECIMAL_POINT=\"ab\")", 1, "parse error"},
      {"ASCII(OVERPUNCHED_POSITIVE=(1,2,3))", 1, "parse error"},
      {"ASCII(POSITIVE_SIGNS=\"123456789\")", 1, "parse error"},
      {"SQLSTRING(EXTENSION=\".toolong\")", 1, "parse error"},
      {"FORMATTED(MONTHS=\"JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDECX\")", 1, "parse error"},
      {"INTEGER(GET([+,1],[+,1],[+,1],[+,1],[+,1],[+,1],[+,1],[+,1],[+,1]))", 1, "parse error"},
      {"BASE(GET(!,1))", 1, "parse error"},
      {"JULIAN(INTERVAL=WEEK)", 1, "parse error"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.text);
    DTDescriptor d = fresh();
    // Callers see 3 for both kinds of refusal; only the last parse result and message tell them
    // apart.
    EXPECT_EQ(dtparse(ctx_, c.text, &d), 3);
    EXPECT_EQ(dt_last_parse_result(), c.result);
    EXPECT_STREQ(dt_last_parse_message(), c.message);
  }
  // What was accepted before the failure stays written.
  DTDescriptor d = fresh();
  // Fields are written while the text is read and are not rolled back, so after a 3 a caller must
  // not take the descriptor for unchanged.
  EXPECT_EQ(dtparse(ctx_, "BASE(LENGTH=7 NULLABLE) INTEGER() ASCII()", &d), 3);
  EXPECT_EQ(d.data_length, 7);
  EXPECT_EQ(d.null_flags, DT_NULLABLE);
  // A null value longer than its 255 bytes is refused, not cut.
  std::string long_null = "ASCII(NULL_VALUE=\"" + std::string(256, 'x') + "\")";
  EXPECT_EQ(dtparse(ctx_, long_null.c_str(), &d), 3);
}

TEST_F(ParseTest, ArbitraryTextsNeverHarmTheParser) {
  // Pieces of the language shuffled at random: every text parses or is
  // refused cleanly (the sanitizers watch the rest).
  const char* pieces[] = {"BASE", "ASCII", "INTEGER", "PACKED", "FLOATING", "SQLNUMBER", "FORMATTED",
                          "BITPATTERN", "CALCULATED", "JULIAN", "(", ")", "[", "]", "=", ",", ":", "-",
                          "+", ".", "\"", "\"x\"", "\"0x41\"", "12", "255", "99999999999", " ",
                          "NULL_VALUE", "FORMAT", "PATTERN", "DD", "YYYY", "MINIMUM", "EXPONENT",
                          "MANTISSA", "GET", "PUT", "LENGTH", "INDEX_OPERATORS", "EQ", "ALL", "\t", "\n"};
  // The fixed seed makes each run build the same texts, so a failure can be repeated.
  std::mt19937 rng(102);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 24);
    // Pieces are joined with nothing between them, so words and numbers also run together into
    // tokens such as BASEASCII, and quotes may be left open.
    for (int k = 0; k < n; ++k) text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
    DTDescriptor d = fresh();
    int32_t rc = dtparse(ctx_, text.c_str(), &d);
    EXPECT_TRUE(rc == 0 || rc == 3) << text;
  }
}

// Six bytes hold five characters and the NUL. Only the outer pair of quotes is removed, so the
// inner one in ab"cd stays, and a longer text is cut to "plain".
TEST(StringCopy, QuotedAndBoundedCopies) {
  char out[6];
  EXPECT_STREQ(string_copy(out, "\"ab\"cd\"", 6), "ab\"cd");
  EXPECT_STREQ(string_copy(out, "plain text", 6), "plain");
  EXPECT_STREQ(string_copy(out, "\"\"", 6), "");
}

}  // namespace
}  // namespace tw::dt::testing
