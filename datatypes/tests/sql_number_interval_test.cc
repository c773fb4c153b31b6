// SQL-side numbers and intervals: storage kinds, multiplier and offset,
// ranges, counters, and the interval field layout.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "datatypes/dt_numeric.h"
#include "datatypes/dt_sql_side.h"
#include "datatypes/tests/dt_test_support.h"

namespace tw::dt::testing {
namespace {

// Loads a column from a definition text and lets the tests put values into record_ and get them
// back out. Most checks either compare record_ with exact bytes or load the same field twice and
// compare the two results, so a case depends on load having reset both the column and the record
// just before it.
class SqlNumberTest : public DtTest {
 protected:
  // Precision and scale reach the column through info_, so they are rewritten on each load and do
  // not carry over from an earlier case. A fatal assertion here returns only from this helper, not
  // from the calling test, which goes on with a column that has no record attached.
  void load(const char* text, int32_t sql_type, int precision = 0, int scale = 0) {
    column_ = RDIColumn{};
    info_.type_info.precision = precision;
    info_.type_info.scale = scale;
    column_.info = &info_;
    column_.sql_type = sql_type;
    memset(record_, 0, sizeof record_);
    // Passing 0 with a definition text and no lookup function makes the text itself the source of
    // the column's layout.
    ASSERT_EQ(__dtload(ctx_, 0, text, &column_, nullptr), 0) << text;
    // Set last, because the reset above would wipe it. Anything else a test wants on the column,
    // such as put_flag, must likewise be set after load.
    column_.data = record_;
  }
  unsigned char record_[128];
};

Value int_value(int32_t v) {
  Value x{};
  x.type = TW_VALUE_INTEGER;
  x.payload.integer = v;
  return x;
}
Value double_value(double v) {
  Value x{};
  x.type = TW_VALUE_DOUBLE;
  x.payload.dbl = v;
  return x;
}
Value bigint_value(int64_t v) {
  Value x{};
  x.type = TW_VALUE_BIGINT;
  x.payload.big = to_bigint(v);
  return x;
}
// Builds an ODBC numeric from a whole number and a scale: sign 1 means zero or positive, 0
// negative, and val holds the magnitude with its lowest byte first. For 1050 and scale 2 the bytes
// are 0x1A, 0x04 and then zeros, which stands for 10.50.
Value numeric_value(int64_t unscaled, int scale) {
  Value x{};
  x.type = TW_VALUE_NUMERIC;
  x.payload.numeric.sign = unscaled < 0 ? 0 : 1;
  x.payload.numeric.scale = static_cast<SQLSCHAR>(scale);
  uint64_t mag = unscaled < 0 ? static_cast<uint64_t>(-unscaled) : static_cast<uint64_t>(unscaled);
  // Eight bytes cover a 64-bit magnitude; the rest of val is already zero from the initialization
  // of x.
  for (int i = 0; i < 8; ++i, mag >>= 8) x.payload.numeric.val[i] = static_cast<SQLCHAR>(mag & 0xff);
  return x;
}

// Checks the stored bytes as well as the value read back, since a put and a get that were wrong in
// the same way would still agree with each other.
TEST_F(SqlNumberTest, StoredFormsAndScaling) {
  struct Case {
    const char* text;
    int32_t sql_type;
    Value value;
    std::vector<unsigned char> stored;
    double read_back;  // as a double, whatever the buffer's type
  };
  // The multiplier and offset are applied on the way in and undone on the way out: 12 times 100 is
  // stored as 1200 (0x04B0), and 10 with offset -5 as 5. ONESCOMP flips the sign bit, so 0 becomes
  // 0x80000000 and -1 becomes 0x7FFFFFFF, which keeps the values in order when the bytes are
  // compared unsigned. The numeric 10.50 with offset -5 is stored in hundredths, as 550 (0x0226).
  const Case cases[] = {
      {"BASE(LENGTH=4) INTEGER(SIGNED BIG_ENDIAN) SQLNUMBER(MULTIPLIER=100)", 5, int_value(12), {0, 0, 0x04, 0xB0}, 12},
      {"BASE(LENGTH=4) INTEGER(SIGNED BIG_ENDIAN) SQLNUMBER(OFFSET=-5)", 4, int_value(10), {0, 0, 0, 5}, 10},
      {"BASE(LENGTH=4) INTEGER(SIGNED BIG_ENDIAN ONESCOMP) SQLNUMBER()", 4, int_value(0), {0x80, 0, 0, 0}, 0},
      {"BASE(LENGTH=4) INTEGER(SIGNED BIG_ENDIAN ONESCOMP) SQLNUMBER()", 4, int_value(-1), {0x7F, 0xFF, 0xFF, 0xFF}, -1},
      {"BASE(LENGTH=2) INTEGER(SIGNED LITTLE_ENDIAN) SQLNUMBER()", 5, int_value(-2), {0xFE, 0xFF}, -2},
      {"BASE(LENGTH=4) ASCII(RIGHT_JUSTIFIED) SQLNUMBER()", 4, int_value(42), {' ', ' ', '4', '2'}, 42},
      {"BASE(LENGTH=8) INTEGER(SIGNED BIG_ENDIAN) SQLNUMBER(OFFSET=-5)", 2, numeric_value(1050, 2),
       {0, 0, 0, 0, 0, 0, 0x02, 0x26}, 10.5},
      {"BASE(LENGTH=8) BINARY() SQLNUMBER()", 8, double_value(2.5), {0, 0, 0, 0, 0, 0, 0x04, 0x40}, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Precision 10 and scale 2 matter to the numeric case, whose stored integer counts hundredths.
    load(c.text, c.sql_type, 10, 2);
    Value v = c.value;
    ASSERT_EQ(dtnumber_put(&column_, &v), 0);
    EXPECT_EQ(std::vector<unsigned char>(record_, record_ + c.stored.size()), c.stored);
    // Sized for the largest of the results, the numeric structure, so one buffer serves every
    // case.
    unsigned char out[sizeof(SQL_NUMERIC_STRUCT)] = {};
    int32_t length = 0;
    ASSERT_EQ(dtnumber_get(&column_, out, sizeof out, &length), 0);
    double got = 0;
    // Types 4 and 5 both come back as a 32-bit integer, so the 2-byte field is read through the
    // same cast.
    if (c.sql_type == 4 || c.sql_type == 5) got = *reinterpret_cast<int32_t*>(out);
    else if (c.sql_type == 8) memcpy(&got, out, 8);
    else {
      SQL_NUMERIC_STRUCT n;
      memcpy(&n, out, sizeof n);
      // Two bytes of the magnitude are enough for the value used here: 0x1A + 0x04 * 256 is 1050,
      // and divided by 100 that is 10.5.
      got = (n.val[0] | n.val[1] << 8) / 100.0;
      EXPECT_EQ(n.scale, 2);
    }
    EXPECT_EQ(got, c.read_back);
  }
  // Packed digits and the definition's float layout read back what was stored.
  for (const char* text : {"BASE(LENGTH=4) PACKED(RIGHT_JUSTIFIED SIGNED) SQLNUMBER()",
                           "BASE(LENGTH=8) FLOATING(NATIVE_DOUBLE) SQLNUMBER()"}) {
    SCOPED_TRACE(text);
    load(text, 4);
    // No byte check in this loop, only the round trip, so 321 has to survive the conversion to
    // packed digits and to a native double and back.
    Value v = int_value(321);
    ASSERT_EQ(dtnumber_put(&column_, &v), 0);
    int32_t back = 0, got = 0;
    ASSERT_EQ(dtnumber_get(&column_, &back, sizeof back, &got), 0);
    EXPECT_EQ(back, 321);
  }
  // A stored 1234 under MULTIPLIER=100 reads back as 12 (integer division).
  load("BASE(LENGTH=4) INTEGER(SIGNED BIG_ENDIAN) SQLNUMBER(MULTIPLIER=100)", 5);
  // Written straight into the record because no integer put would produce it: 0x04D2 is 1234, not
  // a multiple of 100.
  const unsigned char stored[] = {0, 0, 0x04, 0xD2};
  memcpy(record_, stored, 4);
  int32_t out = 0, length = 0;
  ASSERT_EQ(dtnumber_get(&column_, &out, sizeof out, &length), 0);
  EXPECT_EQ(out, 12);
  // Covers the whole test: neither the loads nor the puts and gets above may have posted an error,
  // even one that left the return code at 0.
  EXPECT_TRUE(posted().empty());
}

// Integer fields of every width, byte order and sign form read the same
// through the plain reading of common fields as through the general
// conversions, which a multiplier of 1 takes without changing the number: the
// value, or error 2011 for one the column's type cannot show.
TEST_F(SqlNumberTest, IntegerFieldsReadTheSameWhicheverWayTheyAreRead) {
  struct Case {
    const char* attributes;
    int32_t sql_type;  // 4 a 32-bit column, -5 a 64-bit one
    std::vector<unsigned char> stored;
    int64_t value;  // when no error
    long error;     // 0, or the error posted
  };
  // The cases sit at the edges of sign extension and of the column's range. Three bytes FF FF FE
  // must extend to -2, ONESCOMP 7F FF FF FE is -2 once the top bit is flipped back, and the 6-byte
  // value 2^32 or an unsigned 2^31 is one that a 32-bit column cannot hold.
  const Case cases[] = {
      {"BASE(LENGTH=1) INTEGER(SIGNED)", 4, {0xFF}, -1, 0},
      {"BASE(LENGTH=1) INTEGER(UNSIGNED)", 4, {0xFF}, 255, 0},
      {"BASE(LENGTH=2) INTEGER(SIGNED LITTLE_ENDIAN)", 4, {0x00, 0x80}, -32768, 0},
      {"BASE(LENGTH=2) INTEGER(SIGNED BIG_ENDIAN)", 4, {0x80, 0x00}, -32768, 0},
      {"BASE(LENGTH=3) INTEGER(SIGNED BIG_ENDIAN)", -5, {0xFF, 0xFF, 0xFE}, -2, 0},
      {"BASE(LENGTH=3) INTEGER(UNSIGNED LITTLE_ENDIAN)", 4, {0x01, 0x02, 0x83}, 0x830201, 0},
      {"BASE(LENGTH=4) INTEGER(SIGNED LITTLE_ENDIAN)", 4, {0x78, 0x56, 0x34, 0x12}, 0x12345678, 0},
      {"BASE(LENGTH=4) INTEGER(SIGNED LITTLE_ENDIAN)", -5, {0x00, 0x00, 0x00, 0x80}, INT32_MIN, 0},
      {"BASE(LENGTH=4) INTEGER(SIGNED BIG_ENDIAN ONESCOMP)", 4, {0x7F, 0xFF, 0xFF, 0xFE}, -2, 0},
      {"BASE(LENGTH=4) INTEGER(SIGNED BIG_ENDIAN ONESCOMP)", 4, {0x80, 0x00, 0x00, 0x07}, 7, 0},
      {"BASE(LENGTH=4) INTEGER(UNSIGNED LITTLE_ENDIAN)", -5, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295LL, 0},
      {"BASE(LENGTH=4) INTEGER(UNSIGNED LITTLE_ENDIAN)", 4, {0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX, 0},
      {"BASE(LENGTH=4) INTEGER(UNSIGNED LITTLE_ENDIAN)", 4, {0x00, 0x00, 0x00, 0x80}, 0, 2011},
      {"BASE(LENGTH=6) INTEGER(SIGNED LITTLE_ENDIAN)", -5, {0, 0, 0, 0, 0, 0x80}, -(1LL << 47), 0},
      {"BASE(LENGTH=6) INTEGER(SIGNED LITTLE_ENDIAN)", 4, {0, 0, 0, 0, 1, 0}, 0, 2011},
      {"BASE(LENGTH=8) INTEGER(SIGNED BIG_ENDIAN)", -5, {0x80, 0, 0, 0, 0, 0, 0, 0}, INT64_MIN, 0},
      {"BASE(LENGTH=8) INTEGER(SIGNED BIG_ENDIAN)", 4, {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0}, INT32_MIN, 0},
      {"BASE(LENGTH=8) INTEGER(SIGNED BIG_ENDIAN ONESCOMP)", -5, {0x80, 0, 0, 0, 0, 0, 0, 9}, 9, 0},
      {"BASE(LENGTH=8) INTEGER(UNSIGNED LITTLE_ENDIAN)", -5, {1, 0, 0, 0, 0, 0, 0, 0x7F}, 0x7F00000000000001LL, 0},
      {"BASE(LENGTH=8) INTEGER(UNSIGNED LITTLE_ENDIAN)", -5, {0, 0, 0, 0, 0, 0, 0, 0x80}, 0, 2011},
  };
  for (const Case& c : cases) {
    // Both endings describe the same field, and each is checked against the expected value rather
    // than only against the other.
    for (const char* number : {" SQLNUMBER()", " SQLNUMBER(MULTIPLIER=1)"}) {
      const std::string text = std::string(c.attributes) + number;
      SCOPED_TRACE(text);
      // An error case leaves its entry behind, and the checks below count exactly one.
      posted().clear();
      load(text.c_str(), c.sql_type);
      memcpy(record_, c.stored.data(), c.stored.size());
      unsigned char out[8] = {};
      int32_t length = 0;
      const int32_t rc = dtnumber_get(&column_, out, sizeof out, &length);
      if (c.error != 0) {
        EXPECT_NE(rc, 0);
        ASSERT_EQ(posted().size(), 1u);
        EXPECT_EQ(posted()[0].native, c.error);
        // A failed read has no value to compare, so the case ends here.
        continue;
      }
      ASSERT_EQ(rc, 0);
      EXPECT_TRUE(posted().empty());
      // The length reported is the room the caller gave, 8, even where the value itself fills only
      // 4 bytes.
      EXPECT_EQ(length, static_cast<int32_t>(sizeof out));
      int64_t got = 0;
      if (c.sql_type == 4) {
        // Copied through a 32-bit variable so that a negative value is sign-extended into got.
        int32_t narrow = 0;
        memcpy(&narrow, out, 4);
        got = narrow;
        // Room for less than the 32-bit value is refused, never filled in part.
        unsigned char small[2] = {0xAA, 0xAA};
        posted().clear();
        // Two bytes of room give return code 3 and error 905, and the 0xAA filling shows that the
        // buffer was not touched.
        EXPECT_EQ(dtnumber_get(&column_, small, sizeof small, &length), 3);
        ASSERT_EQ(posted().size(), 1u);
        EXPECT_EQ(posted()[0].native, 905);
        EXPECT_EQ(small[0], 0xAA);
      } else {
        memcpy(&got, out, 8);
      }
      EXPECT_EQ(got, c.value);
    }
  }
  // A field with a null form: NULL (length -1, the buffer cleared) or the
  // value, the same either way, into a buffer of 4 bytes and of more.
  const struct {
    std::vector<unsigned char> stored;
    // Values other than -1 only mark the field as not NULL; the length expected for them is the
    // room passed in, 4 or 8.
    int32_t length;  // -1 for NULL
  } nullable[] = {{{0, 0, 0, 0}, -1}, {{1, 0, 0, 0}, 4}, {{0, 0, 0, 0x80}, 4}};
  for (const auto& c : nullable) {
    for (const int32_t room : {4, 8}) {
      int32_t lengths[2] = {};
      unsigned char outs[2][8];
      // Round 0 uses the plain definition and round 1 the one with a multiplier, each with its own
      // buffer and length so that they can be compared afterwards.
      for (int general = 0; general < 2; ++general) {
        const std::string text = std::string("BASE(LENGTH=4) INTEGER(SIGNED LITTLE_ENDIAN NULL_VALUE=\"0x00\") SQLNUMBER(") +
                                 (general ? "MULTIPLIER=1)" : ")");
        SCOPED_TRACE(text);
        load(text.c_str(), 4);
        memcpy(record_, c.stored.data(), c.stored.size());
        // With the same filling in both buffers, a byte that just one of the reads writes shows up
        // as a difference, also past the end of a 4-byte room.
        memset(outs[general], 0xAA, sizeof outs[general]);
        ASSERT_EQ(dtnumber_get(&column_, outs[general], room, &lengths[general]), 0);
      }
      // For a stored 1 this expects 4 with 4 bytes of room and 8 with 8, while the all-zero field,
      // which matches NULL_VALUE, gives -1 in both.
      EXPECT_EQ(lengths[0], c.length == -1 ? -1 : room);
      EXPECT_EQ(lengths[0], lengths[1]);
      EXPECT_EQ(memcmp(outs[0], outs[1], sizeof outs[0]), 0);
    }
  }
}

// The read a load chooses for Pelago's short and long integers (signed,
// little-endian, 2 or 4 bytes, no null form, a 32-bit column) gives what the
// general conversions give (a multiplier of 1 takes them) for the values at
// the field's edges, every room and the column types around it; other fields
// keep the general read.
TEST_F(SqlNumberTest, TheReadChosenAtLoadReadsAsTheGeneralOne) {
  // A case names a field, a column type and stored bytes but no expected value: the general read
  // supplies that.
  struct Case {
    const char* integer;
    int32_t sql_type;
    std::vector<unsigned char> stored;
    bool chosen;  // the load puts a read of its own on the column
  };
  const char* kShort = "BASE(LENGTH=2) INTEGER(SIGNED LITTLE_ENDIAN)";
  const char* kLong = "BASE(LENGTH=4) INTEGER(SIGNED LITTLE_ENDIAN)";
  // The rows marked true cover the lowest, highest, -1 and zero or one for each width. The rows
  // marked false change one property each, such as a 64-bit or double column, an unsigned or
  // big-endian field, or a null form, and that alone must keep the load from choosing its own
  // read.
  const Case cases[] = {
      {kShort, 5, {0x00, 0x80}, true},
      {kShort, 5, {0xFF, 0x7F}, true},
      {kShort, 5, {0xFF, 0xFF}, true},
      {kShort, 5, {0x00, 0x00}, true},
      {kShort, 4, {0x9C, 0xFF}, true},
      {kShort, -6, {0x01, 0x00}, true},
      {kShort, -7, {0x01, 0x00}, true},
      {kShort, -5, {0x00, 0x80}, false},
      {kShort, 8, {0x00, 0x80}, false},
      {kLong, 4, {0x00, 0x00, 0x00, 0x80}, true},
      {kLong, 4, {0xFF, 0xFF, 0xFF, 0x7F}, true},
      {kLong, 4, {0xFF, 0xFF, 0xFF, 0xFF}, true},
      {kLong, 4, {0x01, 0x00, 0x00, 0x00}, true},
      {kLong, -5, {0x00, 0x00, 0x00, 0x80}, false},
      {"BASE(LENGTH=4) INTEGER(UNSIGNED LITTLE_ENDIAN)", 4, {0x00, 0x00, 0x00, 0x80}, false},
      {"BASE(LENGTH=4) INTEGER(SIGNED BIG_ENDIAN)", 4, {0x80, 0x00, 0x00, 0x00}, false},
      {"BASE(LENGTH=2) INTEGER(SIGNED LITTLE_ENDIAN NULL_VALUE=\"0x00\")", 5, {0x00, 0x00}, false},
      {"BASE(LENGTH=2) INTEGER(SIGNED LITTLE_ENDIAN NULL_VALUE=\"0x00\")", 5, {0x01, 0x00}, false},
  };
  for (const Case& c : cases) {
    // Room 0 goes with a null buffer, 2 is too small for a 32-bit result, 4 fits exactly and 8
    // leaves space over.
    for (const int32_t room : {0, 2, 4, 8}) {
      // Everything a caller can observe of one read, kept for both rounds so that failures are
      // compared as closely as successes.
      struct Read {
        int32_t rc;
        unsigned char out[8];
        int32_t length;
        std::vector<long> natives;
      } reads[2];
      for (int general = 0; general < 2; ++general) {
        const std::string text = std::string(c.integer) + (general ? " SQLNUMBER(MULTIPLIER=1)" : " SQLNUMBER()");
        SCOPED_TRACE(text + " as " + std::to_string(c.sql_type) + ", room " + std::to_string(room));
        posted().clear();
        load(text.c_str(), c.sql_type);
        if (general == 0) {
          // Checked on the plain definition only; with a multiplier the test makes no claim about
          // which function the load installs.
          EXPECT_EQ(column_.get != dtnumber_get, c.chosen);
        }
        memcpy(record_, c.stored.data(), c.stored.size());
        Read& r = reads[general];
        memset(r.out, 0xAA, sizeof r.out);
        // An arbitrary starting value: if one read sets the length on a failure and the other
        // leaves it alone, the two differ.
        r.length = 7;
        // Called through the column's pointer, because a direct call to dtnumber_get would bypass
        // the read chosen at load.
        r.rc = column_.get(&column_, room == 0 ? nullptr : r.out, room, &r.length);
        for (const Posted& p : posted()) r.natives.push_back(p.native);
      }
      SCOPED_TRACE(std::string(c.integer) + " as " + std::to_string(c.sql_type) + ", room " + std::to_string(room));
      EXPECT_EQ(reads[0].rc, reads[1].rc);
      // The buffers are compared in full, filling included, so both reads must also leave the same
      // bytes alone.
      EXPECT_EQ(memcmp(reads[0].out, reads[1].out, sizeof reads[0].out), 0);
      EXPECT_EQ(reads[0].length, reads[1].length);
      EXPECT_EQ(reads[0].natives, reads[1].natives);
    }
  }
}

// Integer and big-integer values go into integer fields of every width, byte
// order and sign form as the general conversions (which a multiplier of 1
// takes) put them: the same bytes, or error 2011 and the field untouched for
// a value the field cannot hold; a leading null byte and the byte reversal
// around the field stay as they were.
TEST_F(SqlNumberTest, IntegerFieldsWriteTheSameWhicheverWayTheyAreWritten) {
  const char* const attributes[] = {
      "BASE(LENGTH=1) INTEGER(SIGNED)",
      "BASE(LENGTH=1) INTEGER(UNSIGNED)",
      "BASE(LENGTH=2) INTEGER(SIGNED LITTLE_ENDIAN)",
      "BASE(LENGTH=2) INTEGER(UNSIGNED BIG_ENDIAN)",
      "BASE(LENGTH=3) INTEGER(SIGNED BIG_ENDIAN)",
      "BASE(LENGTH=4) INTEGER(SIGNED LITTLE_ENDIAN)",
      "BASE(LENGTH=4) INTEGER(SIGNED BIG_ENDIAN ONESCOMP)",
      "BASE(LENGTH=4) INTEGER(UNSIGNED LITTLE_ENDIAN)",
      "BASE(LENGTH=6) INTEGER(SIGNED LITTLE_ENDIAN)",
      "BASE(LENGTH=8) INTEGER(SIGNED BIG_ENDIAN)",
      "BASE(LENGTH=8) INTEGER(SIGNED BIG_ENDIAN ONESCOMP)",
      "BASE(LENGTH=8) INTEGER(UNSIGNED LITTLE_ENDIAN)",
      "BASE(DATA_LENGTH=5 FIELD_LENGTH=4 NULL_INDICATOR_LEADING NOT_NULL=1) INTEGER(SIGNED BIG_ENDIAN)",
      "BASE(DATA_LENGTH=5 FIELD_LENGTH=4 NULL_INDICATOR_TRAILING) INTEGER(SIGNED ONESCOMP BIG_ENDIAN)",
      "BASE(LENGTH=2 PUT(^,1)) INTEGER(SIGNED LITTLE_ENDIAN)",
      "BASE(LENGTH=4 BYTE_REVERSED) INTEGER(SIGNED BIG_ENDIAN)",
  };
  // The values lie on and next to the limits of the field widths above. For 3 bytes, 0x7FFFFF is
  // the signed maximum, -0x800000 the minimum, and 0x1000000 one past the unsigned maximum; 2^47
  // is one past what 6 signed bytes hold.
  const int64_t values[] = {0, 1, -1, 127, -128, 128, 255, 256, -129, 32767, -32768, 65535, 65536,
                            0x7FFFFF, -0x800000, 0x1000000, INT32_MAX, INT32_MIN, 4294967295LL,
                            1LL << 47, -(1LL << 47), INT64_MAX, INT64_MIN};
  for (const char* a : attributes) {
    for (const int64_t v : values) {
      for (const bool big : {false, true}) {
        // A number outside 32 bits exists only as a BIGINT value, since the cast to int32_t would
        // turn it into a different number.
        if (!big && (v < INT32_MIN || v > INT32_MAX)) continue;
        SCOPED_TRACE(std::string(a) + " value " + std::to_string(v) + (big ? " as BIGINT" : ""));
        // Sixteen bytes are kept although the widest field has 8, so a write that runs past the
        // field is compared too.
        unsigned char stored[2][16];
        int32_t rc[2];
        std::vector<Posted> errors[2];
        int i = 0;
        for (const char* number : {" SQLNUMBER()", " SQLNUMBER(MULTIPLIER=1)"}) {
          posted().clear();
          load((std::string(a) + number).c_str(), big ? -5 : 4);
          // Replaces the zeros from load, so a byte the put did not write is told apart from one
          // written as zero.
          memset(record_, 0x5A, sizeof record_);
          // Built anew for each round, because the put takes a pointer to a value it could modify.
          Value x = big ? bigint_value(v) : int_value(static_cast<int32_t>(v));
          rc[i] = dtnumber_put(&column_, &x);
          memcpy(stored[i], record_, sizeof stored[i]);
          // Copied out, since the next round clears the list.
          errors[i] = posted();
          ++i;
        }
        EXPECT_EQ(rc[0], rc[1]);
        EXPECT_EQ(std::vector<unsigned char>(stored[0], stored[0] + 16),
                  std::vector<unsigned char>(stored[1], stored[1] + 16));
        // Must be fatal: the check below indexes both lists and relies on their sizes being equal.
        ASSERT_EQ(errors[0].size(), errors[1].size());
        if (!errors[0].empty()) {
          EXPECT_EQ(errors[0][0].native, errors[1][0].native);
        }
      }
    }
  }
}

// ASCII numbers read into a double column give the double strtod reads from
// the field's text after its leading blanks, bit for bit, whether the text
// takes the direct reading of short plain decimals or goes to strtod: signs,
// points without digits on one side, 15 and 16 significant digits, 22 and 23
// decimals, exponents, hexadecimal, infinity and NaN, text after a blank or a
// comma, and a field longer than the stack copy; whole-number columns of the
// same texts read as before.
TEST_F(SqlNumberTest, AsciiNumbersReadTheSameWhicheverWayTheyAreRead) {
  const char* const texts[] = {
      "12.5", "  -0.25", "-0", "+7", ".5", "5.", "-.75", "0.1", "1234.56", "-1000.01",
      "123456789012345", "1234567890123456", "9007199254740993", "0.123456789012345",
      "0.0000000000000000000001", "0.00000000000000000000001", "000000000000000000000042.5",
      "1e3", "2.5E-3", "0x1A", "inf", "-nan", "12 34", "1,5", "12.5x", "-", ".", "+", "1.2.3",
      "99999999999999.99", "1.7976931348623157e308", "4.9e-324",
  };
  // Both widths are longer than every text, so the subtraction below cannot wrap around.
  for (const int32_t width : {32, 80}) {
    for (const char* t : texts) {
      // The text is filled up with zero bytes to the field's full width.
      const std::string stored = std::string(t) + std::string(static_cast<size_t>(width) - strlen(t), '\0');
      const std::string text = "BASE(LENGTH=" + std::to_string(width) + ") ASCII() SQLNUMBER()";
      SCOPED_TRACE(text + " '" + t + "'");
      load(text.c_str(), 8);
      memcpy(record_, stored.data(), stored.size());
      double got = 0;
      int32_t length = 0;
      ASSERT_EQ(dtnumber_get(&column_, &got, sizeof got, &length), 0);
      const char* start = t;
      while (*start == ' ') ++start;
      const double want = strtod(start, nullptr);
      // Compares bits because == would accept 0 for -0 and would reject NaN against itself.
      EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << got << " against " << want;
    }
  }
  // Every amount in hundredths from -2000.00 to 2000.00, as a money text.
  for (int cents = -200000; cents <= 200000; ++cents) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", cents / 100.0);
    // Calls the conversion directly, without a column, which keeps some 400,000 amounts
    // affordable.
    const double got = text_to_double(text), want = strtod(text, nullptr);
    // Fatal, so that a broken conversion reports its first amount instead of flooding the log.
    ASSERT_EQ(memcmp(&got, &want, sizeof got), 0) << text;
  }
  struct Whole {
    const char* text;
    int32_t sql_type;
    int64_t value;
  };
  // -17.9 becomes -17, so whole-number columns cut the fraction off toward zero; the last text
  // needs more than 32 bits and therefore a 64-bit column.
  for (const Whole& w : {Whole{"  42", 4, 42}, Whole{"-17.9", 4, -17}, Whole{"123456789012", -5, 123456789012LL}}) {
    for (const int32_t width : {16, 80}) {
      SCOPED_TRACE(std::string(w.text) + " in " + std::to_string(width));
      load(("BASE(LENGTH=" + std::to_string(width) + ") ASCII() SQLNUMBER()").c_str(), w.sql_type);
      memcpy(record_, w.text, strlen(w.text));
      int64_t got = 0;
      int32_t length = 0;
      ASSERT_EQ(dtnumber_get(&column_, &got, sizeof got, &length), 0);
      // The buffer is 64 bits wide for both column types, but type 4 puts its result in the first
      // four bytes, so only the low half is compared on a little-endian machine.
      EXPECT_EQ(w.sql_type == 4 ? static_cast<int32_t>(got) : got, w.value);
    }
  }
  // Texts that hold no number at all, such as "-" or ".", were read above too and must not have
  // posted anything.
  EXPECT_TRUE(posted().empty());
}

TEST_F(SqlNumberTest, ErrorsArePosted) {
  struct Case {
    const char* text;
    int32_t sql_type;
    Value value;
    int32_t put_flag;
    long code;
  };
  // The limit errors differ by the kind of value: 1001 to 1004 below the minimum and 2001 to 2004
  // above the maximum, for integer, big integer, double and numeric in that order. The numerics
  // miss their limits by a hundredth, -0.01 under 0 and 10.01 over 10. In the later rows 12345
  // needs five characters in a field of four, and put_flag 2 on an INCREMENT field is refused.
  const Case cases[] = {
      {"BASE(LENGTH=4) INTEGER(SIGNED) SQLNUMBER(MINIMUM=0)", 4, int_value(-1), 0, 1001},
      {"BASE(LENGTH=8) INTEGER(SIGNED) SQLNUMBER(MINIMUM=0)", -5, bigint_value(-1), 0, 1002},
      {"BASE(LENGTH=8) BINARY() SQLNUMBER(MINIMUM=0)", 8, double_value(-0.5), 0, 1003},
      {"BASE(LENGTH=8) INTEGER(SIGNED) SQLNUMBER(MINIMUM=0)", 2, numeric_value(-1, 2), 0, 1004},
      {"BASE(LENGTH=4) INTEGER(SIGNED) SQLNUMBER(MAXIMUM=10)", 4, int_value(11), 0, 2001},
      {"BASE(LENGTH=8) INTEGER(SIGNED) SQLNUMBER(MAXIMUM=10)", -5, bigint_value(11), 0, 2002},
      {"BASE(LENGTH=8) BINARY() SQLNUMBER(MAXIMUM=10)", 8, double_value(10.5), 0, 2003},
      {"BASE(LENGTH=8) INTEGER(SIGNED) SQLNUMBER(MAXIMUM=10)", 2, numeric_value(1001, 2), 0, 2004},
      {"BASE(LENGTH=4) ASCII() SQLNUMBER()", 4, int_value(12345), 0, 2008},
      {"BASE(LENGTH=4) INTEGER(SIGNED INCREMENT) SQLNUMBER()", 4, int_value(3), 2, 912},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    posted().clear();
    load(c.text, c.sql_type, 10, 2);
    // Comes after load, which resets the column and with it this flag.
    column_.put_flag = c.put_flag;
    Value v = c.value;
    EXPECT_EQ(dtnumber_put(&column_, &v), 3);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0].native, c.code);
  }
}

TEST_F(SqlNumberTest, CounterOnInsertAndNullIndicator) {
  // The field has four bytes for the number and a fifth for the null indicator, which trails it.
  load("BASE(DATA_LENGTH=5 FIELD_LENGTH=4 NULL_INDICATOR_TRAILING) INTEGER(SIGNED ONESCOMP BIG_ENDIAN INCREMENT) "
       "SQLNUMBER()", 4);
  column_.descriptor->identifier = 999;  // a counter is never stored as NULL
  column_.put_flag = 1;
  // Stands in for the source of counter numbers; 0 reports success, and the number it hands out is
  // what must end up in the record.
  column_.next_counter = [](RDIColumn*, int32_t* number, int32_t) {
    *number = 41 + 1;
    return 0;
  };
  // The value says NULL, yet the put has to ask next_counter and store 42.
  Value null_value{};
  null_value.null_indicator = -1;
  ASSERT_EQ(dtnumber_put(&column_, &null_value), 0);
  // 42 with its sign bit flipped, followed by indicator 2, which marks the field as not NULL.
  const unsigned char stored[] = {0x80, 0, 0, 42, 2};
  EXPECT_EQ(memcmp(record_, stored, 5), 0);

  // Loading again drops the counter function and the flag, so the same NULL value is now stored as
  // NULL, with indicator 1.
  load("BASE(DATA_LENGTH=5 FIELD_LENGTH=4 NULLABLE NULL_INDICATOR_TRAILING) INTEGER(SIGNED) SQLNUMBER()", 4);
  ASSERT_EQ(dtnumber_put(&column_, &null_value), 0);
  EXPECT_EQ(record_[4], 1);
  int32_t out = 77, length = 0;
  ASSERT_EQ(dtnumber_get(&column_, &out, sizeof out, &length), 0);
  EXPECT_EQ(length, -1);
}

TEST_F(SqlNumberTest, IntervalsKeepSignAndParts) {
  // The 22 bytes are a 2-byte sign and five 4-byte parts: day, hour, minute, second and fraction.
  load("BASE(DATA_LENGTH=23 FIELD_LENGTH=22) BINARY() SQLINTERVAL(TYPE=INTERVAL_DAY_TO_SECOND)", 110);
  Value v{};
  v.type = TW_VALUE_DAY_TIME_INTERVAL;
  v.payload.interval.interval_type = SQL_IS_DAY_TO_SECOND;
  v.payload.interval.interval_sign = 1;
  v.payload.interval.intval.day_second = {1, 2, 3, 4, 500000};
  ASSERT_EQ(dtinterval_put(&column_, &v), 0);
  // Everything is stored with the high byte first; the last four bytes, 0x0007A120, are the
  // fraction 500000.
  const unsigned char stored[] = {0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0x07, 0xA1, 0x20};
  EXPECT_EQ(memcmp(record_, stored, sizeof stored), 0);
  SQL_INTERVAL_STRUCT out{};
  int32_t length = 0;
  ASSERT_EQ(dtinterval_get(&column_, &out, sizeof out, &length), 0);
  // The length is that of the whole interval structure, not of the 22 stored bytes.
  EXPECT_EQ(length, 28);
  EXPECT_EQ(out.interval_type, SQL_IS_DAY_TO_SECOND);
  EXPECT_EQ(out.interval_sign, 1);
  EXPECT_EQ(memcmp(&out.intval.day_second, &v.payload.interval.intval.day_second, sizeof out.intval.day_second), 0);

  load("BASE(DATA_LENGTH=11 FIELD_LENGTH=10) BINARY() SQLINTERVAL(TYPE=INTERVAL_YEAR_TO_MONTH)", 107);
  v.type = TW_VALUE_YEAR_MONTH_INTERVAL;
  // v is reused and its interval_type still says day to second, so the year-to-month type expected
  // below has to come from the column and not from the value.
  v.payload.interval.interval_sign = 0;
  v.payload.interval.intval.year_month = {3, 11};
  ASSERT_EQ(dtinterval_put(&column_, &v), 0);
  ASSERT_EQ(dtinterval_get(&column_, &out, sizeof out, &length), 0);
  EXPECT_EQ(out.interval_type, SQL_IS_YEAR_TO_MONTH);
  EXPECT_EQ(out.intval.year_month.year, 3u);
  EXPECT_EQ(out.intval.year_month.month, 11u);
  EXPECT_EQ(dtinterval_get(&column_, &out, 8, &length), 3);  // the caller's buffer is too small
}

}  // namespace
}  // namespace tw::dt::testing
