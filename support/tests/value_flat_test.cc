// The flat form of values: the byte layout of items, the round trip of every
// type at any byte position, cutting to the room of a record or of a value's
// buffer, the payload sizes of columns, and the order of items against
// compare_values.
#include "support/tw_value_flat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "value_makers.h"

namespace {

using tw::testing::ValueMaker;
using bytes = std::vector<unsigned char>;

// Reduces a comparison result to -1, 0 or 1, since the order test checks compare_dm for exact
// equality but needs only the sign of compare_values.
int sign(int32_t n) { return n < 0 ? -1 : (n > 0 ? 1 : 0); }

// A record of filler bytes in which items are written at chosen offsets.
class Record {
 public:
  explicit Record(size_t size = 512) : data_(size, kFill) {}
  // The pointer may be misaligned for dm_item, so the tests only pass it to the flat-form
  // functions and never read members through it. It points into data_ and is valid as long as the
  // record is.
  dm_item* at(size_t offset) { return reinterpret_cast<dm_item*>(data_.data() + offset); }
  // There is no range check: offset + length must not exceed the size of the record.
  bytes slice(size_t offset, size_t length) const {
    return bytes(data_.begin() + static_cast<long>(offset),
                 data_.begin() + static_cast<long>(offset + length));
  }
  // True when no byte from offset on was written.
  bool untouched_from(size_t offset) const {
    // An item that happened to write kFill itself would look untouched here. An offset at or past
    // the end gives true.
    for (size_t i = offset; i < data_.size(); ++i) {
      if (data_[i] != kFill) return false;
    }
    return true;
  }
  // None of the expected items in the layout test contains this value, so a byte missing from an
  // item cannot be mistaken for a written one.
  static constexpr unsigned char kFill = 0xEE;

 private:
  bytes data_;
};

class FlatValues : public ::testing::Test {
 protected:
  // Values from make_ and target are allocated on h_, so no test frees them one by one.
  void TearDown() override { tw_mem_release_handle(h_); }

  // An empty value of the type to read an item back into, with a buffer of
  // kBuffer bytes for character and binary data.
  Value* target(int32_t type) {
    const bool buffered = type == TW_VALUE_CHAR || type == TW_VALUE_BINARY;
    // Unlike ValueMaker::of_type this does not clear the payload, so a test that wants to see
    // whether a read changed it must set it first.
    Value* v = NewValue(h_, buffered ? kBuffer : 0);
    v->type = type;
    v->null_indicator = 0;
    v->length = v->data_length = 0;
    return v;
  }

  // Larger than any text or binary value used in the round trip, so nothing is cut there.
  static constexpr int32_t kBuffer = 256;
  // Must stay declared before make_, whose initialiser uses it; members are initialised in the
  // order of their declaration.
  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
  ValueMaker make_{h_};
};

SQL_INTERVAL_STRUCT words_of(const Value* v) { return v->payload.interval; }

// Writes each value at a misaligned offset, once as it is and once marked NULL, reads it back into
// a fresh value and compares the two. The room and the read buffer are large enough that both
// directions must return 0, meaning that nothing was cut.
TEST_F(FlatValues, EveryTypeSurvivesTheRoundTripAtAnyOffset) {
  SQL_NUMERIC_STRUCT big_numeric{};
  big_numeric.precision = 38;
  big_numeric.scale = -3;
  big_numeric.sign = 0;
  // The sixteen bytes run from 0xF0 to 0xFF and all differ, so a dropped, repeated or shifted byte
  // shows in the memcmp below.
  for (int i = 0; i < 16; ++i) big_numeric.val[i] = static_cast<SQLCHAR>(0xF0 + i);
  Value* numeric = make_.of_type(TW_VALUE_NUMERIC);
  numeric->payload.numeric = big_numeric;

  const struct {
    const char* name;
    Value* value;
    // Expected bytes behind the header. Text counts without its NUL ("It's" gives 4), binary
    // counts its full length and not its data (3 data bytes in a buffer of 5 give 5), a timestamp
    // is six 2-byte fields and a 4-byte fraction (16), a numeric is 3 + 16 bytes (19), and an
    // interval is seven 4-byte words (28).
    int32_t payload;
  } cases[] = {
      {"integer", make_.integer(-123456789), 4},
      {"bit", make_.bit(1), 4},
      {"double", make_.dbl(-1234.5e-300), 8},
      {"negative zero", make_.dbl(-0.0), 8},
      {"bigint", make_.big(INT64_MIN + 7), 8},
      {"text", make_.text("It's"), 4},
      {"empty text", make_.text(""), 0},
      {"binary", make_.binary({0x00, 0xFF, 0x10}, 5), 5},
      {"empty binary", make_.binary({}, 0), 0},
      {"date", make_.date(-4712, 12, 31), 6},
      {"time", make_.time(23, 59, 58), 6},
      {"timestamp", make_.timestamp(2024, 2, 29, 1, 2, 3, 999999999), 16},
      {"numeric", numeric, 19},
      {"small numeric", make_.numeric("-12.50"), 19},
      {"year-month interval", make_.interval(SQL_IS_YEAR_TO_MONTH, true, {.year = 7, .month = 11}),
       28},
      {"day-time interval",
       make_.interval(SQL_IS_DAY_TO_SECOND, false,
                      {.day = UINT32_MAX, .hour = 1, .minute = 2, .second = 3, .fraction = 4}),
       28},
      {"NULL literal", make_.of_type(TW_VALUE_NULL_LITERAL), 0},
      {"USER marker", make_.of_type(TW_VALUE_USER), 0},
  };
  // Odd offsets, so no field of an item lies on its natural alignment and any direct load or store
  // of a wider type would be misaligned.
  for (const size_t offset : {1u, 3u, 7u}) {
    for (const auto& c : cases) {
      for (const bool null : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (null ? " NULL" : "") + " at " + std::to_string(offset));
        // The same value nodes serve every offset, so the indicator changed for the NULL pass has
        // to be put back before the next round.
        const int32_t saved_indicator = c.value->null_indicator;
        if (null) c.value->null_indicator = -1;
        Record record;
        ASSERT_EQ(value_to_dm(record.at(offset), c.value, 100), 0);
        // A NULL item consists of its header alone, whatever its type.
        const int32_t written = null ? 0 : c.payload;
        EXPECT_TRUE(record.untouched_from(offset + TW_DM_HEADER_SIZE + written));

        Value* back = target(c.value->type);
        const bool buffered = c.value->type == TW_VALUE_CHAR || c.value->type == TW_VALUE_BINARY;
        // A marker that reading a NULL must leave alone. Character and binary targets are left out
        // because their payload refers to their buffer; for them the length, set to 0 by target,
        // is checked instead.
        if (!buffered) back->payload.integer = 99;
        ASSERT_EQ(dm_to_value(record.at(offset), back, kBuffer), 0);
        EXPECT_EQ(get_length_from_dm(record.at(offset), back), written);
        EXPECT_EQ(back->type, c.value->type);
        EXPECT_EQ(back->null_indicator, null ? -1 : 0);
        EXPECT_EQ(compare_values(back, c.value), 0);
        // Restored before the continue below, which would otherwise skip it and leave the value
        // NULL for the next offset.
        c.value->null_indicator = saved_indicator;
        if (null) {
          // A NULL item writes nothing else.
          EXPECT_EQ(buffered ? back->length : back->payload.integer, buffered ? 0 : 99);
          continue;
        }
        // Checks per type what a comparison by value may not reveal, such as a lost sign of zero
        // or a changed length.
        switch (c.value->type) {
          case TW_VALUE_DOUBLE:
            // -0.0 == 0.0 in floating-point arithmetic, so the sign bit is compared by itself.
            EXPECT_EQ(std::signbit(back->payload.dbl), std::signbit(c.value->payload.dbl));
            break;
          case TW_VALUE_CHAR:
            EXPECT_EQ(back->length, c.value->length);
            // The item holds no NUL, so dm_to_value has to add the terminator.
            EXPECT_EQ(back->payload.text[back->length], '\0');
            break;
          case TW_VALUE_BINARY:
            EXPECT_EQ(back->length, c.value->length);
            EXPECT_EQ(back->data_length, c.value->data_length);
            break;
          case TW_VALUE_NUMERIC:
            // The 19 bytes are precision, scale, sign and the 16 value bytes. All are single
            // bytes, so there is no padding to disturb the memcmp.
            EXPECT_EQ(0, std::memcmp(&back->payload.numeric, &c.value->payload.numeric, 19));
            break;
          case TW_VALUE_YEAR_MONTH_INTERVAL:
          case TW_VALUE_DAY_TIME_INTERVAL: {
            const SQL_INTERVAL_STRUCT a = words_of(back), b = words_of(c.value);
            // Kind, sign and words are compared one by one because the structure has two padding
            // bytes behind the sign, which a memcmp of the whole would include.
            EXPECT_EQ(a.interval_type, b.interval_type);
            EXPECT_EQ(a.interval_sign, b.interval_sign);
            // Covers the whole union, including the words a year-month interval does not use. They
            // are zero in the source because of_type clears the payload, and they travel in the 28
            // bytes of the item.
            EXPECT_EQ(0, std::memcmp(&a.intval, &b.intval, sizeof a.intval));
            break;
          }
          default:
            break;
        }
      }
    }
  }
}

// Fixes the bytes of each item. The header is three little-endian 32-bit numbers: the payload
// length, or -1 for NULL, then the data length, which is nonzero here only for binary, then the
// type. The integer 0x01020304 thus gives length 4, data length 0, type 1 and the bytes 04 03 02
// 01.
TEST_F(FlatValues, ByteLayoutOfItems) {
  const struct {
    const char* name;
    Value* value;
    bytes expected;
  } cases[] = {
      {"integer", make_.integer(0x01020304),
       {4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x04, 0x03, 0x02, 0x01}},
      {"NULL keeps its type", make_.null(TW_VALUE_DATE),
       {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 7, 0, 0, 0}},
      {"double", make_.dbl(1.0), {8, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"bigint", make_.big(-2), {8, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF}},
      {"text without NUL", make_.text("ab"), {2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b'}},
      {"binary with zeros behind its data", make_.binary({0xAB}, 3),
       {3, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0xAB, 0, 0}},
      {"date", make_.date(-2, 12, 31),
       {6, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0xFE, 0xFF, 12, 0, 31, 0}},
      {"time", make_.time(1, 2, 3), {6, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 1, 0, 2, 0, 3, 0}},
      {"timestamp", make_.timestamp(2024, 2, 29, 1, 2, 3, 0x0A0B0C0D),
       {16, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0xE8, 0x07, 2, 0, 29, 0, 1, 0, 2, 0, 3, 0, 0x0D, 0x0C,
        0x0B, 0x0A}},
      {"numeric", make_.numeric("-2.5"),
       {19, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 38, 1, 0, 25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0}},
      {"interval", make_.interval(SQL_IS_DAY_TO_SECOND, true,
                                  {.day = 1, .hour = 2, .minute = 3, .second = 4, .fraction = 5}),
       {28, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0,
        3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0}},
      {"year-month interval", make_.interval(SQL_IS_YEAR_TO_MONTH, false, {.year = 3, .month = 4}),
       {28, 0, 0, 0, 0, 0, 0, 0, 13, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"long data has no payload", make_.of_type(TW_VALUE_LONG_CHAR),
       {0, 0, 0, 0, 0, 0, 0, 0, 29, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Record record;
    // Neither padding bytes of the value's structure nor bytes behind the
    // data of a binary buffer reach the record.
    if (c.value->type == TW_VALUE_BINARY) {
      // For the value with one data byte in a buffer of three this sets bytes 1 and 2 to 0x77,
      // while the item must still hold AB 00 00. The loop ends at length, the size of the buffer.
      for (int32_t i = c.value->data_length; i < c.value->length; ++i) c.value->payload.bytes[i] = 0x77;
    }
    if (c.value->type == TW_VALUE_DAY_TIME_INTERVAL || c.value->type == TW_VALUE_YEAR_MONTH_INTERVAL) {
      // Offset 6 lies behind the 4-byte interval type and the 2-byte sign. The item widens the
      // sign to four bytes, so copying the structure as it stands would carry 0x55 into the upper
      // half of that word.
      unsigned char* pad = reinterpret_cast<unsigned char*>(&c.value->payload.interval) + 6;
      pad[0] = pad[1] = 0x55;
    }
    ASSERT_EQ(value_to_dm(record.at(5), c.value, 64), 0) << c.name;
    EXPECT_EQ(record.slice(5, c.expected.size()), c.expected) << c.name;
    EXPECT_TRUE(record.untouched_from(5 + c.expected.size())) << c.name;
  }
}

TEST_F(FlatValues, DataLongerThanTheRoomAreCut) {
  Record record;
  // The room counts payload bytes only: with a room of 4 the item takes 12 + 4 = 16 bytes, and the
  // result 1 reports the cut. The header holds the cut length, 4, and not the original 6.
  ASSERT_EQ(value_to_dm(record.at(1), make_.text("abcdef"), 4), 1);
  EXPECT_EQ(record.slice(1, 16), (bytes{4, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 'd'}));
  EXPECT_TRUE(record.untouched_from(17));

  // Both lengths are cut to the room: length 6 and data length 5 each become 3.
  ASSERT_EQ(value_to_dm(record.at(1), make_.binary({1, 2, 3, 4, 5}, 6), 3), 1);
  EXPECT_EQ(record.slice(1, 15), (bytes{3, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 1, 2, 3}));

  // A fixed-size payload cannot be cut: the item becomes a NULL of its type.
  Record small;
  // One byte short of the 16 a timestamp needs.
  EXPECT_EQ(value_to_dm(small.at(0), make_.timestamp(2000, 1, 1, 0, 0, 0), 15), -1);
  EXPECT_EQ(small.slice(0, 12), (bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 9, 0, 0, 0}));
  EXPECT_TRUE(small.untouched_from(12));
  // An exact fit is no cut.
  EXPECT_EQ(value_to_dm(small.at(0), make_.integer(1), 4), 0);
}

TEST_F(FlatValues, ReadingBackIntoASmallerBufferCutsIt) {
  Record record;
  ASSERT_EQ(value_to_dm(record.at(3), make_.text("abcdef"), 32), 0);
  Value* text = target(TW_VALUE_CHAR);
  // The size given in the call, not the 256 bytes allocated, sets the limit. It includes the NUL,
  // so 4 leaves room for three characters.
  EXPECT_EQ(dm_to_value(record.at(3), text, 4), 1);
  EXPECT_EQ(text->length, 3);
  EXPECT_STREQ(text->payload.text, "abc");

  ASSERT_EQ(value_to_dm(record.at(3), make_.binary({1, 2, 3, 4}, 6), 32), 0);
  Value* binary = target(TW_VALUE_BINARY);
  // Binary data need no terminator, so all 3 bytes are used; the data length drops from 4 to 3
  // with the length.
  EXPECT_EQ(dm_to_value(record.at(3), binary, 3), 1);
  EXPECT_EQ(binary->length, 3);
  EXPECT_EQ(binary->data_length, 3);
  EXPECT_EQ(bytes(binary->payload.bytes, binary->payload.bytes + 3), (bytes{1, 2, 3}));

  // An empty text reads back as an empty text, even into the smallest buffer.
  ASSERT_EQ(value_to_dm(record.at(3), make_.text(""), 32), 0);
  // Reuses the value that still holds "abc", so the read must reset both the length and the
  // terminator. A size of 1 has room for the NUL alone, and the result 0 says that nothing was
  // lost.
  EXPECT_EQ(dm_to_value(record.at(3), text, 1), 0);
  EXPECT_EQ(text->length, 0);
  EXPECT_STREQ(text->payload.text, "");
}

TEST_F(FlatValues, ReadingClearsTheCopyFlagAndRefusesShortItems) {
  Record record;
  ASSERT_EQ(value_to_dm(record.at(0), make_.integer(5), 4), 0);
  Value* v = target(TW_VALUE_INTEGER);
  // Both fields get stale contents that the read has to overwrite. The buffer size of 0 does not
  // matter to an integer.
  v->copy_flag = 1;
  v->null_indicator = -1;
  ASSERT_EQ(dm_to_value(record.at(0), v, 0), 0);
  EXPECT_EQ(v->copy_flag, 0);
  EXPECT_EQ(v->null_indicator, 0);
  EXPECT_EQ(v->payload.integer, 5);

  // The value's type decides how the item reads; four bytes are no timestamp.
  Value* ts = make_.timestamp(1999, 1, 2, 3, 4, 5);
  // The refused read must leave the old timestamp in place.
  EXPECT_EQ(dm_to_value(record.at(0), ts, 0), -1);
  EXPECT_EQ(ts->payload.timestamp.year, 1999);
  // For a fixed-size type the length follows from the type of the value, 16, and not from the 4
  // stored in the item.
  EXPECT_EQ(get_length_from_dm(record.at(0), ts), 16);
}

TEST(FlatLengths, PayloadSizesOfColumns) {
  const struct {
    // The declared length counts only for the character and binary types, where a negative one
    // gives 0. Numerics take 19 bytes whether 5 or 40 is declared, the small integer types take 4
    // like SQL_INTEGER, and SQL_REAL takes 8 like SQL_DOUBLE. Long types and SQL_WCHAR give 0
    // despite a declared length.
    int32_t sql_type, declared, expected;
  } cases[] = {
      {SQL_CHAR, 10, 10},          {SQL_VARCHAR, 255, 255},     {SQL_BINARY, 16, 16},
      {SQL_VARBINARY, 0, 0},       {SQL_VARCHAR, -5, 0},        {SQL_NUMERIC, 5, 19},
      {SQL_DECIMAL, 40, 19},       {SQL_INTEGER, 0, 4},         {SQL_SMALLINT, 0, 4},
      {SQL_BIT, 0, 4},             {SQL_TINYINT, 0, 4},         {SQL_FLOAT, 0, 8},
      {SQL_REAL, 0, 8},            {SQL_DOUBLE, 0, 8},          {SQL_BIGINT, 0, 8},
      {SQL_DATE, 0, 6},            {SQL_TIME, 0, 6},            {SQL_TYPE_DATE, 0, 6},
      {SQL_TYPE_TIME, 0, 6},       {SQL_TIMESTAMP, 0, 16},      {SQL_TYPE_TIMESTAMP, 0, 16},
      {SQL_INTERVAL_YEAR, 0, 28},  {SQL_INTERVAL_DAY_TO_SECOND, 0, 28},
      {SQL_INTERVAL_MINUTE_TO_SECOND, 0, 28},                   {SQL_LONGVARCHAR, 1000, 0},
      {SQL_LONGVARBINARY, 1000, 0}, {100, 0, 0},                {114, 0, 0},
      {SQL_WCHAR, 10, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_dm_length(c.sql_type, c.declared), c.expected) << c.sql_type;
  }
}

// compare_dm of two items orders them as compare_values orders the values.
TEST_F(FlatValues, ItemsCompareAsTheirValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each inner list holds values of one type and need not be sorted, since every pair is compared
  // in both directions and each value with itself. The test demands agreement with compare_values
  // and does not state the order itself, which is how NaN and trailing blanks can be included.
  const std::vector<std::vector<Value*>> columns = {
      {make_.integer(INT32_MIN), make_.integer(-1), make_.integer(0), make_.integer(INT32_MAX),
       make_.null(TW_VALUE_INTEGER)},
      {make_.bit(0), make_.bit(1), make_.null(TW_VALUE_BIT)},
      {make_.dbl(-1e300), make_.dbl(-0.0), make_.dbl(0.0), make_.dbl(2.5), make_.dbl(nan),
       make_.null(TW_VALUE_DOUBLE)},
      {make_.big(INT64_MIN), make_.big(-1), make_.big(1LL << 32), make_.big(INT64_MAX)},
      {make_.text(""), make_.text("ab"), make_.text("ab  "), make_.text("abc"), make_.text("ab\t"),
       make_.text("b"), make_.text("\xE9"), make_.null(TW_VALUE_CHAR)},
      {make_.binary({}), make_.binary({0, 0}, 4), make_.binary({1}), make_.binary({1, 0}, 2),
       make_.binary({1, 2}), make_.binary({0xFF}), make_.null(TW_VALUE_BINARY)},
      {make_.date(-5, 1, 1), make_.date(2000, 2, 29), make_.date(2000, 3, 1),
       make_.date(2000, 3, 1), make_.null(TW_VALUE_DATE)},
      {make_.time(0, 0, 0), make_.time(12, 0, 1), make_.time(23, 59, 59)},
      {make_.timestamp(2000, 1, 1, 0, 0, 0, 1), make_.timestamp(2000, 1, 1, 0, 0, 0, 2),
       make_.timestamp(1999, 12, 31, 23, 59, 59), make_.null(TW_VALUE_TIMESTAMP)},
      {make_.numeric("-12.5"), make_.numeric("-12.50"), make_.numeric("0"),
       make_.numeric("0.001"), make_.numeric("99999999999999999999999")},
      {make_.interval(SQL_IS_YEAR, false, {.year = 1}),
       make_.interval(SQL_IS_MONTH, false, {.month = 12}),
       make_.interval(SQL_IS_YEAR_TO_MONTH, true, {.year = 1, .month = 1}),
       make_.null(TW_VALUE_YEAR_MONTH_INTERVAL)},
      {make_.interval(SQL_IS_DAY, false, {.day = 1}),
       make_.interval(SQL_IS_HOUR, false, {.hour = 24}),
       make_.interval(SQL_IS_SECOND, true, {.second = 1, .fraction = 5}),
       make_.interval(SQL_IS_SECOND, true, {.second = 1, .fraction = 6}),
       make_.interval(SQL_IS_DAY_TO_SECOND, false, {.day = UINT32_MAX})},
      {make_.of_type(TW_VALUE_NULL_LITERAL), make_.null(TW_VALUE_NULL_LITERAL)},
  };
  for (const auto& column : columns) {
    std::vector<Record> records(column.size());
    for (size_t i = 0; i < column.size(); ++i) {
      // Offsets cycle through 1 to 4, so the two items of a pair often differ in alignment. The
      // comparison below must compute the same offsets.
      ASSERT_GE(value_to_dm(records[i].at(i % 4 + 1), column[i], 64), 0);
    }
    for (size_t i = 0; i < column.size(); ++i) {
      for (size_t j = 0; j < column.size(); ++j) {
        const int32_t flat = compare_dm(records[i].at(i % 4 + 1), records[j].at(j % 4 + 1));
        // Only the right side goes through sign: compare_dm itself has to return exactly -1, 0 or
        // 1.
        EXPECT_EQ(flat, sign(compare_values(column[i], column[j])))
            << "type " << column[i]->type << ": " << i << " vs " << j;
      }
    }
  }
  // Two NULLs of any type are equal and below everything.
  Record a, b;
  value_to_dm(a.at(0), make_.null(TW_VALUE_CHAR), 8);
  value_to_dm(b.at(0), make_.text(""), 8);
  // Neither item has payload bytes, so only the length in the header, -1 against 0, tells the NULL
  // from the empty text.
  EXPECT_EQ(compare_dm(a.at(0), b.at(0)), -1);
  EXPECT_EQ(compare_dm(b.at(0), a.at(0)), 1);
  EXPECT_EQ(compare_dm(a.at(0), a.at(0)), 0);
}

}  // namespace
