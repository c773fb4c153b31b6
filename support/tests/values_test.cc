// Typed values: type mappings, the life of a value (sharing, copying,
// releasing, long data held by reference) and the conversions.
#include "support/tw_value.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include <sqlext.h>

#include "support/memory_internal.h"
#include "support/tw_long_buffer.h"
#include "support/tw_node_kinds.h"
#include "support/tw_registry.h"
#include "tw/testing/temp_dir.h"
#include "value_makers.h"

namespace {

using tw::support::node_cache_count;
using tw::support::tracker_of;
using tw::testing::IntervalFields;
using tw::testing::ValueMaker;

// Checks how typed values are mapped, shared, copied, released and converted. Most tests make
// values on the fixture's handle, call the value functions, and then read the record's fields, the
// tracker's reference count or the size of the node cache to see who still holds what. A shared
// value counts its further holders in extra_references, while separately allocated blocks are
// counted by their tracker. LongValues repeats the ownership checks with long data, whose buffers
// need an open registry and a spill folder. Handles are released at the end, after the counts have
// been read.
class Values : public ::testing::Test {
 protected:
  void TearDown() override { tw_mem_release_handle(h_); }
  // Valid only while the block is alive, so tests take a hold of their own before they release a
  // value whose buffer they want to inspect.
  int32_t references(void* block) { return tracker_of(block)->reference_count; }

  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
  ValueMaker make_{h_};
};

TEST(ValueTypes, SqlTypesMapToValueTypes) {
  const struct {
    // Plain numbers on the value side pin the codes themselves: renumbering the value types fails
    // here even if the mapping still agrees with itself.
    int32_t sql_type, value_type;
  } cases[] = {
      {SQL_CHAR, 3},          {SQL_VARCHAR, 3},         {SQL_NUMERIC, 10},
      {SQL_DECIMAL, 10},      {SQL_INTEGER, 1},         {SQL_SMALLINT, 1},
      {SQL_TINYINT, 1},       {SQL_BIT, 1},             {SQL_FLOAT, 2},
      {SQL_REAL, 2},          {SQL_DOUBLE, 2},          {SQL_DATE, 7},
      {SQL_TYPE_DATE, 7},     {SQL_TIME, 8},            {SQL_TYPE_TIME, 8},
      {SQL_TIMESTAMP, 9},     {SQL_TYPE_TIMESTAMP, 9},  {SQL_BIGINT, 12},
      {SQL_BINARY, 5},        {SQL_VARBINARY, 5},       {SQL_LONGVARCHAR, 29},
      {SQL_LONGVARBINARY, 30}, {101, 13},               {102, 13},
      {107, 13},              {103, 14},                {104, 14},
      {105, 14},              {106, 14},                {108, 14},
      {109, 14},              {110, 14},                {111, 14},
      {112, 14},              {113, 14},                {-8, -9999},
      {0, -9999},             {100, -9999},             {114, -9999},
      {-10, -9999},
  };
  // The interval codes 101 to 113 split into year-month (101, 102, 107) and day-time. Their
  // neighbours 100 and 114 prove both ends of the range; a type without a mapping gives -9999.
  for (const auto& c : cases) EXPECT_EQ(sql_to_value_type(c.sql_type), c.value_type) << c.sql_type;
}

TEST(ValueTypes, BufferLengthsByCType) {
  const struct {
    int32_t c_type;
    // For types of variable size this is the caller's length, for fixed types the size of the C
    // structure or number, and 0 for an unknown type.
    SQLLEN expected;
  } cases[] = {
      {SQL_C_CHAR, 77},       {SQL_C_WCHAR, 77},       {12, 77},
      {SQL_C_DEFAULT, 77},
      {SQL_C_BINARY, 77},     {-3, 77},                {SQL_C_NUMERIC, 19},
      {3, 19},                {SQL_C_LONG, 4},         {SQL_C_FLOAT, 4},
      {SQL_C_SLONG, 4},       {SQL_C_ULONG, 4},        {SQL_C_SHORT, 2},
      {SQL_C_SSHORT, 2},      {SQL_C_USHORT, 2},       {6, 8},
      {SQL_C_DOUBLE, 8},      {-5, 8},                 {SQL_C_SBIGINT, 8},
      {SQL_C_UBIGINT, 8},     {SQL_C_DATE, 6},         {SQL_C_TIME, 6},
      {SQL_C_TYPE_DATE, 6},   {SQL_C_TYPE_TIME, 6},    {SQL_C_TIMESTAMP, 16},
      {SQL_C_TYPE_TIMESTAMP, 16}, {101, 28},           {107, 28},
      {113, 28},              {SQL_C_BIT, 1},          {SQL_C_TINYINT, 1},
      {SQL_C_STINYINT, 1},    {SQL_C_UTINYINT, 1},     {0, 0},
      {100, 0},               {114, 0},                {-1, 0},
      {-4, 0},
  };
  // 77 equals none of the fixed sizes, so a result shows whether the caller's length was passed
  // through or replaced.
  for (const auto& c : cases) EXPECT_EQ(get_buffer_length(77, c.c_type), c.expected) << c.c_type;
}

TEST_F(Values, IntervalMagnitudeInItsLowestField) {
  // Fields that a kind does not use are filled as well, so reading one of them by mistake changes
  // the result.
  const IntervalFields all{.year = 3, .month = 4, .day = 1, .hour = 2, .minute = 3, .second = 4,
                           .fraction = 500000000};
  const struct {
    int kind;
    IntervalFields fields;
    // Ranges fold into their lowest field: 3 years 4 months are 3 * 12 + 4 = 40, and 1 day 2:03 is
    // (24 + 2) * 60 + 3 = 1563 minutes; with 4 seconds that is 93784 seconds.
    int64_t expected;
    uint32_t fraction;
  } cases[] = {
      {SQL_IS_YEAR, all, 3, 0},
      {SQL_IS_MONTH, all, 4, 0},
      {SQL_IS_DAY, all, 1, 0},
      {SQL_IS_HOUR, all, 2, 0},
      {SQL_IS_MINUTE, all, 3, 0},
      {SQL_IS_SECOND, all, 4, 500000000},
      {SQL_IS_YEAR_TO_MONTH, all, 40, 0},
      {SQL_IS_DAY_TO_HOUR, all, 26, 0},
      {SQL_IS_DAY_TO_MINUTE, all, 1563, 0},
      {SQL_IS_DAY_TO_SECOND, all, 93784, 500000000},
      {SQL_IS_HOUR_TO_MINUTE, all, 123, 0},
      {SQL_IS_HOUR_TO_SECOND, all, 7384, 500000000},
      {SQL_IS_MINUTE_TO_SECOND, all, 184, 500000000},
      // Magnitudes beyond 32 bits are not cut.
      {SQL_IS_DAY_TO_SECOND, {.day = 4000000000u}, 4000000000LL * 86400, 0},
      {0, all, 0, 0},
      {14, all, 0, 0},
      {999, all, 0, 0},
  };
  for (const auto& c : cases) {
    Value* v = make_.interval(c.kind, true, c.fields);  // the sign is not applied
    // A nonzero start value proves that the fraction is written for each kind, as 0 where the kind
    // has no seconds or is unknown.
    uint32_t fraction = 12345;
    EXPECT_EQ(get_long_from_interval(v, &fraction), c.expected) << c.kind;
    EXPECT_EQ(fraction, c.fraction) << c.kind;
    // The fraction pointer is optional.
    EXPECT_EQ(get_long_from_interval(v, nullptr), c.expected) << c.kind;
  }
  EXPECT_EQ(get_long_from_interval(nullptr, nullptr), 0);
}

// --- Life of a value ---

TEST_F(Values, SharingOnTheOwnHandleCountsHolders) {
  Value* v = make_.text("shared");
  // The cache size is a baseline: it grows by one when a short node is really given back, which
  // tells a freed value from one that merely lost a holder.
  const int32_t cached = node_cache_count(TW_KIND_SHORT_VALUE);
  EXPECT_EQ(duplicate_value_ex(h_, v), v);
  EXPECT_EQ(duplicate_value_ex(h_, v), v);
  // Counts holders beyond the first, so two duplicates need three releases in all.
  EXPECT_EQ(v->extra_references, 2);
  release_value(h_, v);
  release_value(h_, v);
  EXPECT_EQ(v->extra_references, 0);
  EXPECT_EQ(node_cache_count(TW_KIND_SHORT_VALUE), cached);  // still alive
  EXPECT_STREQ(v->payload.text, "shared");
  // With no extra holders left, this release gives the node back.
  release_value(h_, v);
  EXPECT_EQ(node_cache_count(TW_KIND_SHORT_VALUE), cached + 1);
  release_value(h_, nullptr);
}

TEST_F(Values, SharingCopiesAcrossHandlesAndForTheCopyFlag) {
  tw_mem_handle* other = tw_mem_alloc_handle(nullptr);
  Value* v = make_.integer(7);
  // A value belongs to one handle, so another handle gets a copy and the source gains no holder.
  Value* copy = duplicate_value_ex(other, v);
  ASSERT_NE(copy, v);
  EXPECT_EQ(copy->owner, other);
  EXPECT_EQ(copy->payload.integer, 7);
  EXPECT_EQ(v->extra_references, 0);

  // The flag forces a copy even on the value's own handle, where the same pointer would otherwise
  // come back.
  v->copy_flag = 1;
  Value* forced = duplicate_value_ex(h_, v);
  EXPECT_NE(forced, v);
  EXPECT_EQ(forced->copy_flag, 1);  // kept for types other than character and binary
  EXPECT_EQ(v->extra_references, 0);

  // Duplicating a null pointer yields a new NULL value on the handle, not a null pointer.
  Value* none = duplicate_value_ex(h_, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->null_indicator, -1);
  EXPECT_EQ(none->owner, h_);
  tw_mem_release_handle(other);
}

TEST_F(Values, ReleaseFreesASeparateBufferButNeverAnInlineOne) {
  // A separate buffer held twice, so that its reference count can be read.
  Value* separate = make_.binary({1, 2, 3});
  void* buffer = separate->payload.data;
  // Raises the count to 2; the release below must bring it back to 1, and a buffer that was not
  // freed would still show 2.
  tw_mem_clone(h_, buffer);
  release_value(h_, separate);
  EXPECT_EQ(references(buffer), 1);
  tw_mem_free(h_, buffer);

  // Types without a buffer leave the pointer word alone.
  void* block = tw_mem_alloc(h_, 8);
  Value* integer = make_.integer(1);
  integer->payload.data = block;
  // With the inline mark cleared, the type alone keeps release_value from treating the pointer
  // word as a buffer to free.
  integer->inline_data = 0;
  release_value(h_, integer);
  EXPECT_EQ(references(block), 1);

  // Freeing the inline buffer on its own would hit the middle of the node.
  Value* inline_text = make_.text("inline");
  const int32_t cached = node_cache_count(TW_KIND_SHORT_VALUE);
  release_value(h_, inline_text);
  EXPECT_EQ(node_cache_count(TW_KIND_SHORT_VALUE), cached + 1);
}

TEST_F(Values, CopiesOfCharacterAndBinaryDataOwnTheirBuffers) {
  tw_mem_handle* other = tw_mem_alloc_handle(nullptr);
  const std::string long_text(300, 'q');
  struct Case {
    Value* source;
    // The kind of the memory block, as its tracker records it. The kind field inside the record
    // stays TW_KIND_VALUE whichever block was used.
    int32_t node_kind;
  };
  Value* binary = make_.binary({0x0A, 0x00, 0xFF}, 5);  // buffer exactly 5 bytes
  // Length and data length differ on purpose: the copy must carry all 5 bytes of the buffer, not
  // just the 3 that hold data.
  binary->data_length = 3;
  Case cases[] = {
      {make_.text("ab'c"), TW_KIND_SHORT_VALUE},
      {make_.text(""), TW_KIND_SHORT_VALUE},
      {make_.text(long_text), TW_MEM_UNTYPED},
      {binary, TW_KIND_SHORT_VALUE},
  };
  for (const auto& c : cases) {
    Value* s = c.source;
    // These fields are set to unusual values so that the checks below can tell what a copy takes
    // over from what it resets.
    s->copy_flag = 1;
    s->extra_references = 2;
    s->precision = 11;
    s->deferred = 1;
    s->column_number = 4;
    s->piece_offset = 9;
    Value* copy = duplicate_value(other, s);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(tracker_of(copy)->kind, c.node_kind);
    EXPECT_EQ(copy->kind, TW_KIND_VALUE);
    EXPECT_EQ(copy->type, s->type);
    EXPECT_EQ(copy->length, s->length);
    EXPECT_EQ(copy->data_length, s->data_length);
    EXPECT_NE(copy->payload.data, s->payload.data);
    // Node and data are one block, with the bytes directly behind the record. That is why
    // inline_data is 1 and the data must not be freed on their own.
    EXPECT_EQ(copy->payload.data, static_cast<void*>(copy + 1));
    EXPECT_EQ(copy->inline_data, 1);
    EXPECT_EQ(std::memcmp(copy->payload.data, s->payload.data, static_cast<size_t>(s->length)), 0);
    // The extra NUL is promised for character values; the binary source has no byte to spare past
    // its length.
    if (s->type == TW_VALUE_CHAR) {
      EXPECT_EQ(copy->payload.text[copy->length], '\0');
    }
    EXPECT_EQ(copy->copy_flag, 0);
    // A copy starts with a single holder, however many its source had.
    EXPECT_EQ(copy->extra_references, 0);
    EXPECT_EQ(copy->owner, other);
    EXPECT_EQ(copy->long_data, nullptr);
    // The executor's words travel with the record.
    EXPECT_EQ(copy->precision, 11);
    EXPECT_EQ(copy->deferred, 1);
    EXPECT_EQ(copy->column_number, 4);
    EXPECT_EQ(copy->piece_offset, 9);
  }
  // The copies outlive their sources' handle.
  Value* keep = duplicate_value(other, make_.text("survivor"));
  tw_mem_release_handle(h_);
  // TearDown releases h_ again, so it needs a live handle here.
  h_ = tw_mem_alloc_handle(nullptr);
  EXPECT_STREQ(keep->payload.text, "survivor");
  release_value(other, keep);
  tw_mem_release_handle(other);
}

// The room a node's own buffer holds: what NewValue gave it (a short node
// its whole inline buffer), nothing for data that lie elsewhere.
TEST_F(Values, BufferRoomIsWhatTheNodesOwnBlockHolds) {
  struct Case {
    int32_t asked;
    int32_t room;
  };
  // The sizes sit around the limit of the short node: up to the limit the whole inline buffer
  // counts as room, and above it exactly what was asked for.
  for (const Case c : {Case{0, 0}, Case{1, TW_VALUE_SHORT_BUFFER}, Case{TW_VALUE_SHORT_BUFFER - 1, TW_VALUE_SHORT_BUFFER},
                       Case{TW_VALUE_SHORT_BUFFER, TW_VALUE_SHORT_BUFFER}, Case{4000, 4000}}) {
    SCOPED_TRACE(c.asked);
    Value* v = NewValue(h_, c.asked);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(value_buffer_room(v), c.room);
    release_value(h_, v);
  }
  // A whole-value copy borrows the source's data: none of them are its own.
  Value* source = make_.text("borrowed");
  Value* copy = NewValue(h_, 40);
  copy->type = TW_VALUE_CHAR;
  set_value_to_interval(copy, source);
  // The inline mark is still set although the data now lie in the source, so the mark alone does
  // not show that a value has room of its own.
  EXPECT_EQ(copy->inline_data, 1);
  EXPECT_EQ(value_buffer_room(copy), 0);
  EXPECT_EQ(value_buffer_room(nullptr), 0);
  // Released before its source; the borrowed text must survive this for the next release to be
  // valid.
  release_value(h_, copy);
  release_value(h_, source);
}

TEST_F(Values, CopiesOfOtherValuesTakeTheRecord) {
  Value* empty_text = make_.of_type(TW_VALUE_CHAR);  // character without a buffer
  empty_text->copy_flag = 1;
  Value* copy = duplicate_value(h_, empty_text);
  EXPECT_EQ(copy->payload.data, nullptr);
  EXPECT_EQ(copy->inline_data, 0);
  // Character values lose the copy flag even when there was no buffer to copy, whereas the numeric
  // value below keeps it.
  EXPECT_EQ(copy->copy_flag, 0);

  Value* num = make_.numeric("-12.50");
  num->copy_flag = 1;
  num->long_data = reinterpret_cast<long_buffer*>(num);  // a stray word is not followed
  copy = duplicate_value(h_, num);
  EXPECT_EQ(copy->type, TW_VALUE_NUMERIC);
  EXPECT_EQ(numeric_compare(&copy->payload.numeric, &num->payload.numeric), 0);
  EXPECT_EQ(copy->copy_flag, 1);
  EXPECT_EQ(copy->long_data, nullptr);
  EXPECT_EQ(tracker_of(copy)->kind, TW_KIND_VALUE);
  // The stray pointer is taken out again before the handle is released.
  num->long_data = nullptr;

  Value* null_copy = duplicate_value(h_, nullptr);
  EXPECT_EQ(null_copy->null_indicator, -1);
  EXPECT_EQ(null_copy->extra_references, 0);
  EXPECT_EQ(null_copy->payload.data, nullptr);
  EXPECT_EQ(null_copy->long_data, nullptr);
}

TEST_F(Values, NoCopyOfALengthWithoutRoomForItsNul) {
  Value* huge = make_.of_type(TW_VALUE_CHAR);
  char byte = 0;
  // The stated length has no real data behind it, so the copy must be refused before any byte is
  // read.
  huge->payload.text = &byte;
  huge->length = INT32_MAX;  // a buffer of length + 1 cannot be asked for
  EXPECT_EQ(duplicate_value(h_, huge), nullptr);
  // Without the flag the value would just be shared on its own handle; with it the call has to
  // copy and meets the same refusal.
  huge->copy_flag = 1;
  EXPECT_EQ(duplicate_value_ex(h_, huge), nullptr);
}

TEST_F(Values, WholeValueCopyKeepsTheDestinationsIdentity) {
  tw_mem_handle* other = tw_mem_alloc_handle(nullptr);
  Value* source = make_.interval(SQL_IS_DAY_TO_SECOND, true, {.day = 1, .hour = 2, .second = 3}, 4, 3);
  source->copy_flag = 1;
  Value* destination = ValueMaker(other).integer(5);
  // Owner and holder count belong to the destination's node, not to its contents, so they must
  // survive the copy. The copy flag comes from the source.
  destination->extra_references = 1;
  set_value_to_interval(destination, source);
  EXPECT_EQ(destination->type, TW_VALUE_DAY_TIME_INTERVAL);
  EXPECT_EQ(std::memcmp(&destination->payload.interval, &source->payload.interval,
                        sizeof(SQL_INTERVAL_STRUCT)),
            0);
  EXPECT_EQ(destination->leading_precision, 4);
  EXPECT_EQ(destination->fraction_precision, 3);
  EXPECT_EQ(destination->copy_flag, 1);
  EXPECT_EQ(destination->owner, other);
  EXPECT_EQ(destination->extra_references, 1);

  // Binary data are borrowed, never freed through the destination.
  Value* text = make_.binary({'h', 'i'});
  set_value_to_interval(destination, text);
  EXPECT_EQ(destination->payload.data, text->payload.data);
  // Makes the next release the last one, so that it really frees the destination.
  destination->extra_references = 0;
  release_value(other, destination);
  // Still 1: the source's buffer was neither given another holder nor freed.
  EXPECT_EQ(references(text->payload.data), 1);
  // A null pointer on either side is accepted and does nothing.
  set_value_to_interval(nullptr, text);
  set_value_to_interval(text, nullptr);
  tw_mem_release_handle(other);
}

// Long data: real buffers over spill files in a folder of the test's own.
class LongValues : public tw::testing::TempDirTest {
 protected:
  // The registry must know blob_path before a buffer is made, since allocate_long_buffer is given
  // the registry. The temporary folder keeps spill files apart from other tests.
  void SetUp() override {
    std::ofstream(dir_.file("odbc.ini")) << "{default}\nblob_path = " << dir_.path().string() << "\n";
    reg_ = open_registry();
    set_config(reg_, dir_.file("odbc.ini").c_str());
  }
  void TearDown() override {
    // The handle goes first because the buffers on it were allocated with the registry that is
    // closed next.
    tw_mem_release_handle(h_);
    close_registry(reg_);
  }
  Value* long_value(tw_mem_handle* handle, int32_t type, const std::string& data) {
    long_buffer* b = allocate_long_buffer(handle, 0, 0, reg_,
                                          type == TW_VALUE_LONG_CHAR ? SQL_LONGVARCHAR
                                                                     : SQL_LONGVARBINARY);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(append_to_long_buffer(b, data.data(), static_cast<SQLLEN>(data.size())), 0);
    Value* v = ValueMaker(handle).of_type(type);
    // The value takes over the single reference from the allocation, so the count is 1 and
    // releasing the value drops it.
    v->long_data = b;
    return v;
  }
  static std::string read_back(long_buffer* b) {
    // Reading moves a position in the buffer, so it starts again from the front. Up to 64 bytes
    // are read, enough for the short data used here.
    rewind_long_buffer(b);
    std::string out(64, '\0');
    SQLLEN length = 0;
    EXPECT_EQ(extract_from_long_buffer(b, out.data(), static_cast<SQLLEN>(out.size()), &length), 0);
    out.resize(static_cast<size_t>(length));
    return out;
  }
  static int32_t references(void* block) { return tracker_of(block)->reference_count; }

  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
  registry* reg_ = nullptr;
};

TEST_F(LongValues, SharingKeepsTheSingleReferenceOfTheBuffer) {
  Value* v = long_value(h_, TW_VALUE_LONG_CHAR, "long text");
  long_buffer* b = v->long_data;
  // Count is now 2, one for the value and one for the test. Sharing adds to extra_references of
  // the value and leaves this count alone.
  tw_mem_clone(h_, b);  // the test's own hold, to watch the count
  EXPECT_EQ(duplicate_value_ex(h_, v), v);
  EXPECT_EQ(references(b), 2);
  release_value(h_, v);
  EXPECT_EQ(references(b), 2);
  EXPECT_EQ(v->long_data, b);
  release_value(h_, v);
  EXPECT_EQ(references(b), 1);  // dropped once, with the last holder
  tw_mem_free(h_, b);
}

TEST_F(LongValues, CopiesHoldTheBufferByReference) {
  for (const int32_t type : {TW_VALUE_LONG_CHAR, TW_VALUE_LONG_BINARY}) {
    tw_mem_handle* source_handle = tw_mem_alloc_handle(nullptr);
    // The explicit length of 14 keeps the NUL and what follows it; a plain C string would end
    // after five characters.
    Value* v = long_value(source_handle, type, std::string("bytes\0and more", 14));
    long_buffer* b = v->long_data;
    Value* copy = duplicate_value(h_, v);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->long_data, b);
    EXPECT_EQ(references(b), 2);
    // The buffer stays valid for the copy when its first holder is gone.
    tw_mem_release_handle(source_handle);
    EXPECT_EQ(references(b), 1);
    EXPECT_EQ(read_back(b).substr(0, 5), "bytes");
    // The descriptor is noted first, because the buffer no longer exists once the copy is
    // released.
    const int fd = fileno(b->spill);
    release_value(h_, copy);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the last reference closed the spill file
  }
}

TEST_F(LongValues, WholeValueCopyTakesItsOwnReference) {
  Value* v = long_value(h_, TW_VALUE_LONG_BINARY, "abc");
  Value* older = long_value(h_, TW_VALUE_LONG_CHAR, "old");
  long_buffer* b = v->long_data;
  long_buffer* old = older->long_data;
  // Without this hold the old buffer would be gone after the copy, and its count could not be
  // read.
  tw_mem_clone(h_, old);
  set_value_to_interval(older, v);
  EXPECT_EQ(older->long_data, b);
  EXPECT_EQ(references(b), 2);
  EXPECT_EQ(references(old), 1);  // the destination dropped its own
  tw_mem_free(h_, old);
  release_value(h_, older);
  // Back to the reference of v alone: the destination released its own and no more.
  EXPECT_EQ(references(b), 1);
  release_value(h_, v);
}

// --- Conversions ---

TEST_F(Values, NumbersReadFromEveryType) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    Value* value;
    double as_double;
    // Doubles are cut toward zero. A value too wide for 32 bits keeps its low 32 bits: 3e10 less 7
    // * 2^32 is -64771072, and 2^40 + 5 becomes 5. NaN and types that are not numbers give 0.
    int32_t as_int;
    int64_t as_bigint;
  } cases[] = {
      {"int", make_.integer(-5), -5.0, -5, -5},
      {"int min", make_.integer(INT32_MIN), INT32_MIN, INT32_MIN, INT32_MIN},
      {"bit", make_.bit(1), 1.0, 1, 1},
      {"double -2.7", make_.dbl(-2.7), -2.7, -2, -2},
      {"double 2.7", make_.dbl(2.7), 2.7, 2, 2},
      {"double 3e10", make_.dbl(3e10), 3e10, static_cast<int32_t>(30000000000LL - 7 * 4294967296LL),
       30000000000LL},
      {"double nan", make_.dbl(nan), nan, 0, 0},
      {"numeric", make_.numeric("12.75"), 12.75, 12, 12},
      {"numeric negative", make_.numeric("-12.75"), -12.75, -12, -12},
      {"bigint", make_.big((1LL << 40) + 5), std::ldexp(1.0, 40) + 5, 5, (1LL << 40) + 5},
      {"bigint negative", make_.big(-3), -3.0, -3, -3},
      {"char", make_.text("5"), 0.0, 0, 0},
      {"date", make_.date(2024, 1, 2), 0.0, 0, 0},
      {"interval", make_.interval(SQL_IS_DAY, false, {.day = 3}), 0.0, 0, 0},
      {"NULL", make_.null(TW_VALUE_INTEGER), 0.0, 0, 0},
      {"null-extended", make_.null(TW_VALUE_DOUBLE, 0x200), 0.0, 0, 0},
  };
  for (const auto& c : cases) {
    if (c.name == std::string("NULL") || c.name == std::string("null-extended")) {
      c.value->payload.integer = 9;  // a stale payload is never read
    }
    const double d = get_double_from_value(c.value);
    // NaN never compares equal, not even to itself, so it needs a test of its own.
    if (std::isnan(c.as_double)) {
      EXPECT_TRUE(std::isnan(d)) << c.name;
    } else {
      EXPECT_EQ(d, c.as_double) << c.name;
    }
    EXPECT_EQ(get_int_from_value(c.value), c.as_int) << c.name;
    EXPECT_EQ(tw::to_int64(get_bigint_from_value(c.value)), c.as_bigint) << c.name;
  }
  EXPECT_EQ(get_double_from_value(nullptr), 0.0);
  EXPECT_EQ(get_int_from_value(nullptr), 0);
}

TEST_F(Values, TextOfACharacterValueOnly) {
  EXPECT_STREQ(get_string_from_value(make_.text("abc")), "abc");
  // Callers get an empty string and never a null pointer, which EXPECT_STREQ would tell apart.
  EXPECT_STREQ(get_string_from_value(make_.null(TW_VALUE_CHAR)), "");
  EXPECT_STREQ(get_string_from_value(make_.of_type(TW_VALUE_CHAR)), "");
  EXPECT_STREQ(get_string_from_value(make_.integer(5)), "");
  // The bytes would pass as a C string, but the type decides.
  EXPECT_STREQ(get_string_from_value(make_.binary({'x', 0})), "");
  EXPECT_STREQ(get_string_from_value(nullptr), "");
}

TEST_F(Values, DoublesStoredInTheValuesOwnType) {
  Value* integer = make_.integer(0);
  set_value_to_double(integer, 3.9);
  EXPECT_EQ(integer->payload.integer, 3);
  set_value_to_double(integer, -3.9);
  EXPECT_EQ(integer->payload.integer, -3);
  // Infinity has no integer form and is stored as 0.
  set_value_to_double(integer, std::numeric_limits<double>::infinity());
  EXPECT_EQ(integer->payload.integer, 0);

  Value* bit = make_.bit(0);
  set_value_to_double(bit, 1.5);
  EXPECT_EQ(bit->payload.integer, 1);

  Value* d = make_.dbl(0);
  set_value_to_double(d, -0.125);
  EXPECT_EQ(d->payload.dbl, -0.125);

  Value* num = make_.numeric("0.00");  // precision 38, scale 2
  set_value_to_double(num, 3.999);
  // The destination's scale is kept, and digits beyond it are cut, not rounded: 3.999 at scale 2
  // is 3.99.
  EXPECT_EQ(num->payload.numeric.scale, 2);
  EXPECT_EQ(numeric_compare(&num->payload.numeric, &make_.numeric("3.99")->payload.numeric), 0);

  Value* big = make_.big(0);
  // Cutting toward zero gives -1000000000000; rounding down would give one less.
  set_value_to_double(big, -1e12 - 0.5);
  EXPECT_EQ(tw::to_int64(big->payload.big), -1000000000000LL);

  Value* date = make_.date(2024, 5, 6);
  // A type that cannot hold a number is left as it was.
  set_value_to_double(date, 7.0);
  EXPECT_EQ(date->payload.date.year, 2024);
  EXPECT_EQ(date->payload.date.day, 6);
  set_value_to_double(nullptr, 1.0);
}

TEST_F(Values, TruthValues) {
  EXPECT_EQ(get_trivalue_from_value(make_.integer(0)), 0);
  EXPECT_EQ(get_trivalue_from_value(make_.integer(-4)), 1);
  EXPECT_EQ(get_trivalue_from_value(make_.bit(1)), 1);
  // Truth has three states: 0 false, 1 true and 2 unknown, which is what NULL and a null pointer
  // read as.
  EXPECT_EQ(get_trivalue_from_value(make_.null(TW_VALUE_INTEGER)), 2);
  EXPECT_EQ(get_trivalue_from_value(make_.null(TW_VALUE_INTEGER, 0x200)), 2);
  EXPECT_EQ(get_trivalue_from_value(nullptr), 2);

  const struct {
    // Numbers other than 0, 1 and 2 are stored as false, as 7 and -1 show.
    int32_t truth, indicator, payload;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {2, -1, 0}, {7, 0, 0}, {-1, 0, 0}};
  for (const auto& c : cases) {
    // Starts as a NULL double with a payload, so type, indicator and payload must all be rewritten
    // to pass.
    Value* v = make_.null(TW_VALUE_DOUBLE);
    v->payload.dbl = 2.5;
    set_trivalue_in_value(v, c.truth);
    EXPECT_EQ(v->type, TW_VALUE_INTEGER) << c.truth;
    EXPECT_EQ(v->null_indicator, c.indicator) << c.truth;
    EXPECT_EQ(v->payload.integer, c.payload) << c.truth;
    EXPECT_EQ(get_trivalue_from_value(v), c.truth == 1 || c.truth == 2 ? c.truth : 0);
  }
  set_trivalue_in_value(nullptr, 1);
}

}  // namespace
