// NULL forms, character fields, binary text and ASCII number fields, each
// through a descriptor loaded from its definition text.
#include "datatypes/dt_fields.h"
#include "datatypes/tests/dt_test_support.h"

namespace tw::dt::testing {
namespace {

// Checks how single fields are converted to and from text, numbers and NULL, by calling the
// conversion routines directly instead of through the column's get and put. A case first loads a
// definition text into column_, because the routines take their layout from the descriptor that
// the load leaves there. It then runs a routine over a small byte string and compares both the
// stored bytes and the value read back. Filler bytes and odd starting values make a byte or result
// that was left unwritten show up as a mismatch. The helper test at the end works on plain buffers
// and needs no column.
class FieldsTest : public DtTest {
 protected:
  // Loads a column of that definition, SQL type and declared length.
  void load(const char* text, int32_t sql_type, int32_t length) {
    // Starting from an empty record keeps lengths and the descriptor of the previous case out of
    // this one. The reset also drops the info pointer, so it is set again; the truncation message
    // checked further down contains the column name held there.
    column_ = RDIColumn{};
    column_.info = &info_;
    column_.sql_type = sql_type;
    column_.buffer_length = length;
    // With identifier 0 and no lookup routine, the layout has to come from the definition text
    // alone.
    ASSERT_EQ(__dtload(ctx_, 0, text, &column_, nullptr), 0) << text;
  }
  // The value borrows the caller's characters, so they must outlive it; the cast only fits the
  // payload's pointer type. The length leaves out the terminator.
  static Value text_value(const char* text) {
    Value v{};
    v.kind = 154;
    v.type = 3;
    v.payload.text = const_cast<char*>(text);
    v.length = static_cast<int32_t>(strlen(text));
    return v;
  }
  // NULL is carried by the indicator of -1; the payload stays zeroed, so there is no text to read.
  static Value null_value() {
    Value v{};
    v.kind = 154;
    v.type = 3;
    v.null_indicator = -1;
    return v;
  }
};

TEST_F(FieldsTest, NullFormsAreReadAndWritten) {
  struct Case {
    const char* text;
    // Fields containing zero bytes are built with an explicit size, since a plain literal would
    // end at the first one.
    std::string field;  // data_length bytes
    int32_t out;        // -1 NULL
  };
  // An indicator byte decides alone: "abcd" followed by 1 is NULL, four blanks followed by 2 are a
  // value. With BLANK_NULL a zero byte ends the scan, so the x after it does not count. A null
  // value shorter than the field has to match over the whole length: with "9", the field 9999 is
  // NULL but 9990 is not.
  const Case cases[] = {
      {"BASE(DATA_LENGTH=-1 MAXIMUM_LENGTH=9 NULL_INDICATOR_TRAILING) ASCII()", std::string("abcd\x01", 5), -1},
      {"BASE(DATA_LENGTH=-1 MAXIMUM_LENGTH=9 NULL_INDICATOR_TRAILING) ASCII()", std::string("    \x02", 5), 0},
      {"BASE(DATA_LENGTH=-1 MAXIMUM_LENGTH=9 NULL_INDICATOR_LEADING NULL=0) ASCII()", std::string("\0abcd", 5), -1},
      {"BASE(LENGTH=4) ASCII(BLANK_NULL)", "    ", -1},
      {"BASE(LENGTH=4) ASCII(BLANK_NULL)", std::string("  \0x", 4), -1},
      {"BASE(LENGTH=4) ASCII(BLANK_NULL)", " a  ", 0},
      {"BASE(LENGTH=2) ASCII(NULL_VALUE=\"0x2020\")", "  ", -1},
      {"BASE(LENGTH=2) ASCII(NULL_VALUE=\"0x2020\")", " x", 0},
      {"BASE(LENGTH=4) ASCII(NULL_VALUE=\"9\")", "9999", -1},
      {"BASE(LENGTH=4) ASCII(NULL_VALUE=\"9\")", "9990", 0},
      {"BASE(LENGTH=4) BINARY(NULL_VALUE=\"\")", std::string(4, '\0'), -1},
      {"BASE(LENGTH=4) BINARY(NULL_VALUE=\"\")", std::string("\0\0\0\1", 4), 0},
      // A null value as long as the field, up to 8 bytes and beyond: equal
      // in every byte, or differing in the first or the last.
      {"BASE(LENGTH=8) ASCII(NULL_VALUE=\"0x3132333435363738\")", "12345678", -1},
      {"BASE(LENGTH=8) ASCII(NULL_VALUE=\"0x3132333435363738\")", "12345679", 0},
      {"BASE(LENGTH=8) ASCII(NULL_VALUE=\"0x3132333435363738\")", "02345678", 0},
      {"BASE(LENGTH=9) ASCII(NULL_VALUE=\"0x313233343536373839\")", "123456789", -1},
      {"BASE(LENGTH=9) ASCII(NULL_VALUE=\"0x313233343536373839\")", "123456780", 0},
      {"BASE(LENGTH=1) ASCII(NULL_VALUE=\"0x2a\")", "*", -1},
      {"BASE(LENGTH=1) ASCII(NULL_VALUE=\"0x2a\")", "+", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " [" + c.field + "]");
    load(c.text, SQL_CHAR, 4);
    std::string field = c.field;
    unsigned char* f = reinterpret_cast<unsigned char*>(field.data());
    char buffer[8] = "xxxxxxx";
    // 7 is neither expected answer, so a routine that leaves the indicator alone fails in both
    // kinds of case.
    int32_t out = 7;
    dt_checknull(&column_, buffer, sizeof(buffer), &out, &f);
    EXPECT_EQ(out, c.out);
  }
}

TEST_F(FieldsTest, NullWrittenIsReadBackAsNull) {
  const char* texts[] = {
      "BASE(DATA_LENGTH=-1 MAXIMUM_LENGTH=9 NULL_INDICATOR_LEADING) ASCII()",
      "BASE(DATA_LENGTH=-1 MAXIMUM_LENGTH=9 NULL_INDICATOR_TRAILING) ASCII()",
      "BASE(LENGTH=4) ASCII(NULL_VALUE=\"0x2a2a2a2a\")",
      "BASE(LENGTH=4) ASCII(NULL_VALUE=\"-\")",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    load(text, SQL_CHAR, 4);
    // The filler z matches none of the four NULL forms, so the NULL read back below must come from
    // what dt_setnull wrote.
    std::string record(8, 'z');
    unsigned char* f = reinterpret_cast<unsigned char*>(record.data());
    Value v = null_value();
    int32_t done = 0;
    // The field pointer is passed by address and may be moved, which is why each later call starts
    // from record.data() again.
    dt_setnull(&column_, &v, &f, &done);
    unsigned char* r = reinterpret_cast<unsigned char*>(record.data());
    int32_t out = 0;
    char buffer[8];
    dt_checknull(&column_, buffer, sizeof(buffer), &out, &r);
    EXPECT_EQ(out, -1);
    // A value marks the indicator present again.
    f = reinterpret_cast<unsigned char*>(record.data());
    Value t = text_value("ab");
    dt_setnull(&column_, &t, &f, &done);
    // done is not reset between the two calls, so the 0 for a present value must hold even after a
    // NULL was written.
    EXPECT_EQ(done, 0);
    // Without an indicator, NULL is a pattern in the data bytes. The text "ab" is never stored
    // here, so those bytes cannot show a value yet, and only the indicator forms are read again.
    if (column_.descriptor->null_flags & (DT_NULL_LEADING | DT_NULL_TRAILING)) {
      r = reinterpret_cast<unsigned char*>(record.data());
      dt_checknull(&column_, buffer, sizeof(buffer), &out, &r);
      EXPECT_EQ(out, 0);
    }
  }
}

TEST_F(FieldsTest, CharacterFieldsBothWays) {
  struct Case {
    const char* text;
    int32_t sql_type, length;
    const char* value;
    std::string field;
    const char* read_back;
  };
  // The same stored "ab    " reads back with its padding as SQL_CHAR and without it as
  // SQL_VARCHAR. A terminator takes one of the six bytes, leaving five for text. An encoded length
  // comes on top of the declared one: 2 + 5 = 7 bytes, starting with 0, 3 for "abc".
  // REMOVE_UNPRINTABLE acts on reading: the tab is stored as it is and comes back as a blank.
  const Case cases[] = {
      {"BASE(DATA_LENGTH=-1) ASCII(LEFT_JUSTIFIED PADDING=32)", SQL_CHAR, 6, "ab", "ab    ", "ab    "},
      {"BASE(DATA_LENGTH=-1) ASCII(LEFT_JUSTIFIED PADDING=32)", SQL_VARCHAR, 6, "ab", "ab    ", "ab"},
      {"BASE(DATA_LENGTH=-1) ASCII(RIGHT_JUSTIFIED PADDING=42)", SQL_CHAR, 6, "ab", "****ab", "****ab"},
      {"BASE(DATA_LENGTH=-1) ASCII(UPPERCASE PADDING=32)", SQL_VARCHAR, 6, "ab", "AB    ", "AB"},
      {"BASE(DATA_LENGTH=-1) ASCII(MIXEDCASE PADDING=32)", SQL_VARCHAR, 12, "hello. wORLD", "Hello. World", "Hello. World"},
      {"BASE(DATA_LENGTH=-1) ASCII(TERMINATOR=0 PADDING=32)", SQL_CHAR, 6, "ab", std::string("ab   \0", 6), "ab   "},
      {"BASE(DATA_LENGTH=-1) ASCII(TRIM_LEADING TRIM_TRAILING TRIM_CHARACTERS=\"*\" PADDING=32)", SQL_VARCHAR, 6,
       "**ab*", "ab    ", "ab"},
      {"BASE(DATA_LENGTH=-1) ASCII(LEFT_JUSTIFIED ENCODED_LENGTH=2 BIG_ENDIAN PADDING=32)", SQL_VARCHAR, 5,
       "abc", std::string("\0\3abc  ", 7), "abc"},
      {"BASE(DATA_LENGTH=-1) ASCII(REMOVE_UNPRINTABLE PADDING=32)", SQL_VARCHAR, 4, "a\tb", "a\tb ", "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    load(c.text, c.sql_type, c.length);
    ASSERT_EQ(column_.data_length, static_cast<int32_t>(c.field.size()));
    std::string field(c.field.size(), '#');
    Value v = text_value(c.value);
    ASSERT_EQ(dt_char_ascii(&column_, &v, reinterpret_cast<unsigned char*>(field.data())), 0);
    EXPECT_EQ(field, c.field);
    const DTAsciiFormat& a = column_.descriptor->storage.ascii;
    // Writing starts at the front of the field and stores the length prefix too, while
    // dt_ascii_char is handed the first text byte, so the prefix is stepped over here.
    const int32_t skip = (a.flags & DT_ASCII_ENCODED_LENGTH) ? a.encoded_length : 0;
    char buffer[32];
    int32_t out = 0;
    dt_ascii_char(&column_, buffer, sizeof(buffer), &out,
                  reinterpret_cast<const unsigned char*>(field.data()) + skip, column_.field_length);
    EXPECT_STREQ(buffer, c.read_back);
    EXPECT_EQ(out, static_cast<int32_t>(strlen(c.read_back)));
  }
  load("BASE(DATA_LENGTH=-1) ASCII()", SQL_CHAR, 3);
  std::string field(3, ' ');
  Value v = text_value("abcd");
  EXPECT_EQ(dt_char_ascii(&column_, &v, reinterpret_cast<unsigned char*>(field.data())), 3);
  // load does not clear the posted list, so a count of exactly one also shows that no case above
  // posted a diagnostic.
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].native, 905);
  EXPECT_EQ(posted()[0].message, "Data truncated on column amount.");
}

TEST_F(FieldsTest, BinaryTextBothWays) {
  struct Case {
    const char* attributes;
    std::string bytes;
    const char* text;
  };
  // Each byte becomes a fixed group of digits: two in hexadecimal, three in octal, eight in
  // binary. So 0xab gives 253 in octal (2*64 + 5*8 + 3 = 171), and 0x01 keeps its leading zeros as
  // 001.
  const Case cases[] = {
      {"", "\x01\xab\xff", "01abff"},
      {"HEXADECIMAL_UPPER", "\x01\xab\xff", "01ABFF"},
      {"OCTAL", "\x01\xab\xff", "001253377"},
      {"BINARY", "\x01\xa5\xff", "000000011010010111111111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    std::string def = std::string("BASE(DATA_LENGTH=-1) BINARY() SQLSTRING(") + c.attributes + ")";
    load(def.c_str(), SQL_BINARY, 3);
    char buffer[64];
    int32_t out = 0;
    dt_binary_char(&column_, buffer, sizeof(buffer), &out,
                   reinterpret_cast<const unsigned char*>(c.bytes.data()), 63);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(out, static_cast<int32_t>(strlen(c.text)));
    std::string field(3, '#');
    Value v = text_value(c.text);
    ASSERT_EQ(dt_char_binary(&column_, &v, reinterpret_cast<unsigned char*>(field.data())), 0);
    EXPECT_EQ(field, c.bytes);
  }
  load("BASE(DATA_LENGTH=-1) BINARY() SQLSTRING()", SQL_BINARY, 3);
  std::string field(3, '#');
  // Digits of either case are accepted, and bytes the text does not reach are set to zero: 1a,
  // then b0, then 00 in place of the filler.
  Value odd = text_value("1aB");
  ASSERT_EQ(dt_char_binary(&column_, &odd, reinterpret_cast<unsigned char*>(field.data())), 0);
  EXPECT_EQ(field, std::string("\x1a\xb0\x00", 3));  // a lone last digit is the high half
  // Ten digits make five bytes, more than the three the field has, so the write is refused.
  Value too_long = text_value("0102030405");
  EXPECT_EQ(dt_char_binary(&column_, &too_long, reinterpret_cast<unsigned char*>(field.data())), 3);
  // Four bytes hold three characters and the terminator. The second group would need four
  // characters, so output stops after "01" and the spare place stays unused.
  char small[4];
  int32_t out = 0;
  dt_binary_char(&column_, small, sizeof(small), &out, reinterpret_cast<const unsigned char*>("\x01\x02\x03"), 3);
  EXPECT_STREQ(small, "01");  // only whole groups that fit
}

TEST_F(FieldsTest, AsciiNumbersBothWays) {
  struct Case {
    const char* text;
    int32_t length;
    const char* value;
    const char* field;
    const char* read_back;
  };
  // The position in each list is the digit it stands for. In -1235 the last digit 5 takes the
  // negative entry 78, giving 0123N; in 47 the 7 takes the positive entry 71, giving 0004G.
  const char* punch = "OVERPUNCHED_POSITIVE=(123,65,66,67,68,69,70,71,72,73) "
                      "OVERPUNCHED_NEGATIVE=(125,74,75,76,77,78,79,80,81,82)";
  // The cases keep only pointers into these strings, so both must live as long as the table.
  std::string over = std::string("ASCII(RIGHT_JUSTIFIED PADDING=48 OVERPUNCHED_SIGN ") + punch + ")";
  std::string lead_over = std::string("ASCII(RIGHT_JUSTIFIED PADDING=48 LEADING_SIGN OVERPUNCHED_SIGN ") + punch + ")";
  // DECIMAL_DIGITS=2 scales the number: -12.3 is stored as 01230 and a sign, and 7.25, with no
  // positive sign defined, uses all six places for digits. SIGN_LEFT puts the sign at the field's
  // edge, before the padding; otherwise it stands next to the digits. A zero reads back as empty
  // text because its leading zeros are stripped.
  const Case cases[] = {
      {"ASCII(RIGHT_JUSTIFIED PADDING=48 TRAILING_SIGN NEGATIVE_SIGNS=\"-\" DECIMAL_DIGITS=2)", 6, "-12.3",
       "01230-", "-12.30"},
      {"ASCII(RIGHT_JUSTIFIED PADDING=48 TRAILING_SIGN NEGATIVE_SIGNS=\"-\" DECIMAL_DIGITS=2)", 6, "7.25",
       "000725", "7.25"},
      {over.c_str(), 5, "-1235", "0123N", "-1235"},
      {over.c_str(), 5, "47", "0004G", "47"},
      {over.c_str(), 5, "-40", "0004}", "-40"},
      {lead_over.c_str(), 5, "-40", "}0040", "-40"},
      {"ASCII(RIGHT_JUSTIFIED LEADING_SIGN SIGN_LEFT POSITIVE_SIGNS=\"+\" NEGATIVE_SIGNS=\"-\" PADDING=32)", 6,
       "-42", "-   42", "-42"},
      {"ASCII(RIGHT_JUSTIFIED LEADING_SIGN POSITIVE_SIGNS=\"+\" NEGATIVE_SIGNS=\"-\" PADDING=32)", 6, "42",
       "   +42", "42"},
      {"ASCII(RIGHT_JUSTIFIED DECIMAL_POINT=\",\" DECIMAL_DIGITS=2 PADDING=32)", 8, "3.5", "    3,50", "3.50"},
      {"ASCII(LEFT_JUSTIFIED LEADING_SIGN DEFAULT_SIGNS NEGATIVE_SIGNS=\"-\" PADDING=42)", 6, "-7", "-7****", "-7"},
      {"ASCII(RIGHT_JUSTIFIED PADDING=48)", 4, "0", "0000", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.value);
    load(c.text, SQL_DECIMAL, c.length);
    const DTAsciiFormat& a = column_.descriptor->storage.ascii;
    std::string field(static_cast<size_t>(c.length), '#');
    nts_to_asciinumeric(&a, c.value, reinterpret_cast<unsigned char*>(field.data()), c.length);
    EXPECT_EQ(field, c.field);
    // The text can outgrow the field: five overpunched digits may need a sign, a decimal point and
    // the terminator as well, 5 + 3 bytes.
    std::string work(static_cast<size_t>(c.length) + 3, '#');
    EXPECT_STREQ(asciinumeric_to_nts(&a, c.length, reinterpret_cast<const unsigned char*>(field.data()),
                                     work.data()),
                 c.read_back);
  }
}

TEST(FieldHelpers, TrimSwapAndTypes) {
  // Leading blanks and zeros go, and the text ends at the next blank, so the 9 is dropped. A field
  // of zeros alone leaves nothing.
  char t[] = "  0012.5 9";
  dt_trim(t, 10);
  EXPECT_STREQ(t, "12.5");
  char z[] = "0000";
  dt_trim(z, 4);
  EXPECT_STREQ(z, "");
  unsigned char b[] = {1, 2, 3, 4, 5, 6};
  byte_swap(b, 6);
  EXPECT_EQ(std::vector<unsigned char>(b, b + 6), (std::vector<unsigned char>{6, 5, 4, 3, 2, 1}));
  // word_unswap reverses the order of the two-byte words but keeps the bytes inside each, and
  // writes to a separate buffer; byte_swap above reverses every byte in place.
  unsigned char w[] = {1, 2, 3, 4, 5, 6}, out[6];
  word_unswap(out, w, 6);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 6), (std::vector<unsigned char>{5, 6, 3, 4, 1, 2}));
  struct TypeCase { int32_t sql, value; };
  const TypeCase types[] = {{2, 10}, {3, 10}, {4, 1}, {5, 1}, {-6, 1}, {6, 2}, {8, 2}, {9, 7}, {91, 7},
                            {92, 8}, {93, 9}, {11, 9}, {-7, 4}, {-5, 12}, {1, 99}};
  for (const TypeCase& c : types) {
    Value v{};
    // 99 marks a type left untouched: SQL type 1 is expected to keep it, while the others in the
    // table must replace it.
    v.type = 99;
    value_typeset(c.sql, &v);
    EXPECT_EQ(v.type, c.value) << c.sql;
  }
}

}  // namespace
}  // namespace tw::dt::testing
