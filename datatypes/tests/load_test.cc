// Loading a column's descriptor: lengths, indicator and encoded-length rules,
// the type set's lookup, the two texts, and the errors posted on the way.
#include "datatypes/dt_library.h"
#include "datatypes/tests/dt_test_support.h"

namespace tw::dt::testing {
namespace {

class LoadTest : public DtTest {};

}  // namespace

// A small stand-alone type set: it knows identifier 5 and no names. For 5 it fills the descriptor
// in `slot` by parsing a text, and __dtload then applies the definition and the column's
// attributes on top.
int32_t lookup_known(DTContext* context, int32_t identifier, const char* name, RDIColumn* column,
                     DTDescriptor** slot) {
  // A lookup by name fails with 3 and posts no error, whereas an unknown identifier posts 913.
  if (name) return 3;
  // dterror itself returns 3, so posting the error and failing are one statement.
  if (identifier != 5) return dterror(context, 913, identifier, dt_column_name(column));
  (*slot)->structure_id = DT_STRUCTURE_DIRECT;
  return dtparse(context, "BASE(LENGTH=4 INDEX_TYPE=LONGTYPE INDEX_OPERATORS=ALL) INTEGER(SIGNED)", *slot);
}

namespace {

TEST_F(LoadTest, LengthsComeFromTheColumnOrTheDescriptor) {
  struct Case {
    const char* text;
    int32_t buffer_length, index_offset;
    int32_t data, field, index, offset_after;
  };
  // DATA_LENGTH=-1 takes the length from buffer_length. A null indicator adds one byte to data and
  // index, so 10 becomes 11, while ENCODED_LENGTH=2 adds two bytes to the data only. INDEX_OFFSET
  // is added to the column's own offset, 2 + 1 = 3. Explicit lengths win over the buffer length of
  // 99.
  const Case cases[] = {
      {"BASE(DATA_LENGTH=-1 MAXIMUM_LENGTH=255 NULL_INDICATOR_TRAILING)", 10, 0, 11, 10, 11, 0},
      {"BASE(DATA_LENGTH=-1 MAXIMUM_LENGTH=255 INDEX_OFFSET=1 NULL_INDICATOR_LEADING)", 10, 2, 11, 10, 11, 3},
      {"BASE(DATA_LENGTH=-1) ASCII(ENCODED_LENGTH=2)", 10, 0, 12, 10, 10, 0},
      {"BASE(DATA_LENGTH=-1 INDEX_OFFSET=2) ASCII(ENCODED_LENGTH=2)", 10, 0, 12, 10, 10, 2},
      {"BASE(DATA_LENGTH=5 FIELD_LENGTH=4 INDEX_LENGTH=5)", 99, 0, 5, 4, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Loading writes lengths and offsets into the column, so each case needs a fresh one; the
    // index offset of an earlier case would otherwise be added to again.
    column_ = RDIColumn{};
    column_.info = &info_;
    column_.buffer_length = c.buffer_length;
    column_.index_offset = c.index_offset;
    ASSERT_EQ(__dtload(ctx_, 0, c.text, &column_, nullptr), 0);
    EXPECT_EQ(column_.data_length, c.data);
    EXPECT_EQ(column_.field_length, c.field);
    EXPECT_EQ(column_.index_length, c.index);
    EXPECT_EQ(column_.index_offset, c.offset_after);
    ASSERT_NE(column_.descriptor, nullptr);
    EXPECT_EQ(column_.descriptor->context, ctx_);
  }
  EXPECT_TRUE(posted().empty());
}

// Three texts apply in turn and a later one wins: the type set says SIGNED and
// INDEX_OPERATORS=ALL, and the column's attributes change these to UNSIGNED and EQ. What no later
// text mentions, such as LENGTH=4, stays.
TEST_F(LoadTest, TypeSetThenDefinitionThenColumnAttributes) {
  strcpy(column_.attributes, "BASE(INDEX_OPERATORS=EQ) INTEGER(UNSIGNED)");
  ASSERT_EQ(__dtload(ctx_, 5, "BASE(NULLABLE)", &column_, lookup_known), 0);
  const DTDescriptor* d = column_.descriptor;
  EXPECT_EQ(d->structure_id, DT_STRUCTURE_DIRECT);
  EXPECT_EQ(d->identifier, 5);
  EXPECT_EQ(d->storage.integer.flags & DT_INT_SIGNED, 0u);
  EXPECT_EQ(column_.index_type, 2);
  EXPECT_EQ(column_.index_operators, 1u);
  EXPECT_EQ(column_.data_length, 4);
  EXPECT_EQ(d->null_value_length, 4);  // a null flag without a null value: the data length
  // __dtfind passes the lookup's own result back, here the 3 it gives for a name.
  EXPECT_EQ(__dtfind(ctx_, "anything", &column_, lookup_known), 3);
}

TEST_F(LoadTest, EmptyNullValueCoversTheWholeField) {
  column_.buffer_length = 6;
  ASSERT_EQ(__dtload(ctx_, 0, "BASE(DATA_LENGTH=-1) ASCII(NULL_VALUE=\"\")", &column_, nullptr), 0);
  // The length follows the column's buffer_length of 6, which DATA_LENGTH=-1 brings in.
  EXPECT_EQ(column_.descriptor->null_value_length, 6);
  EXPECT_EQ(column_.descriptor->null_value[0], 0);
}

TEST_F(LoadTest, ErrorsArePostedWithTheirTexts) {
  struct Case {
    int32_t identifier;
    const char* text;
    const char* attributes;
    int32_t code;
    const char* message;
  };
  // The maximum is checked against the 10 bytes of the field, without the indicator byte. A bad
  // definition text gives 918 and bad column attributes give 914. Identifier 0 does not consult
  // the lookup, which would have posted 913.
  const Case cases[] = {
      {0, "BASE(DATA_LENGTH=-1 MAXIMUM_LENGTH=8 NULL_INDICATOR_TRAILING)", "", 908,
       "Size 10 is larger then datatypes maximum 8 on column amount."},
      {0, "BASE(LENGTH=)", "", 918, "Unable to parse attributes for group money name pounds on column amount."},
      {0, "BASE()", "ASCII() INTEGER()", 914, "Unable to parse column attributes for column amount."},
      {77, "", "", 913, "Identifier 77 for column amount could not be found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Emptying the list lets the size check below count this case's errors alone.
    posted().clear();
    column_ = RDIColumn{};
    column_.info = &info_;
    column_.buffer_length = 10;
    strcpy(column_.datatype_group, "money");
    strcpy(column_.datatype_name, "pounds");
    strcpy(column_.attributes, c.attributes);
    EXPECT_EQ(__dtload(ctx_, c.identifier, c.text, &column_, lookup_known), 3);
    // One failure posts one error: after the lookup has posted 913, __dtload adds none of its own.
    ASSERT_EQ(posted().size(), 1u);
    const Posted& p = posted()[0];
    EXPECT_EQ(p.statement, statement_);
    EXPECT_EQ(p.origin, "Tarnwick Pelago DT");
    EXPECT_EQ(p.native, c.code);
    EXPECT_EQ(p.sqlstate, "HY000");
    EXPECT_EQ(p.message, c.message);
  }
}

TEST(DtContext, OpenCloseAndErrorsWithoutAStatementSlot) {
  DTContext* ctx = nullptr;
  // There is neither a callback nor a statement slot, so an error can only be seen in the
  // context's message and in the return value 3.
  ASSERT_EQ(__dtopen(nullptr, nullptr, nullptr, "drv", nullptr, &ctx), 0);
  EXPECT_EQ(ctx->native_order, 2);  // this host is little-endian
  EXPECT_EQ(ctx->reverse_order, 1);
  EXPECT_EQ(ctx->native_int32, 0x40201u);
  EXPECT_EQ(ctx->native_int64, 0x80201u);
  EXPECT_EQ(ctx->native_double, &littleendian_double);
  EXPECT_EQ(ctx->native_float, &littleendian_float);
  // Stored integers have the high byte first and the sign bit inverted, whatever the host's order.
  EXPECT_EQ(ctx->stored_int16, 0x20111u);
  EXPECT_EQ(ctx->stored_double, &stored_double);
  // A null column is allowed here and is named NO NAME in the message.
  EXPECT_EQ(dterror(ctx, 905, dt_column_name(nullptr)), 3);
  EXPECT_STREQ(ctx->message, "Data truncated on column NO NAME.");
  EXPECT_EQ(dterror(ctx, 917), 3);
  EXPECT_STREQ(ctx->message, "Memory Allocation Failure.");
  EXPECT_EQ(dterror(ctx, 4242), 3);  // unknown: nothing written
  EXPECT_STREQ(ctx->message, "Memory Allocation Failure.");
  EXPECT_EQ(__dtclose(ctx), 0);
  // A driver name longer than its 35 characters is refused.
  ctx = reinterpret_cast<DTContext*>(1);
  // `ctx` holds a non-null dummy beforehand, so finding nullptr afterwards proves that a failed
  // open clears its output.
  EXPECT_EQ(__dtopen(nullptr, nullptr, nullptr, std::string(36, 'x').c_str(), nullptr, &ctx), 3);
  EXPECT_EQ(ctx, nullptr);
}

TEST(Mnemonics, DigitsFromTheRightAndZeroPadded) {
  char digits[] = "20240614";
  int32_t len = 8;
  // Digits are taken off the right end, and both the string and `len` shrink: "20240614" gives 14,
  // then 6, and leaves "2024".
  EXPECT_EQ(get_mnemonic(2, digits, &len), 14);
  EXPECT_EQ(get_mnemonic(2, digits, &len), 6);
  // Asking for six digits when four are left returns those four instead of failing.
  EXPECT_EQ(get_mnemonic(6, digits, &len), 2024);
  EXPECT_EQ(len, 0);
  EXPECT_STREQ(digits, "");
  char out[8] = {};
  int32_t pos = 0;
  // The number is padded to its width and loses high digits that do not fit: 987 in four places is
  // 0987, and 12345 in two is 45. `pos` moves on by the width.
  put_mnemonic(out, &pos, 4, 987);
  put_mnemonic(out, &pos, 2, 12345);
  EXPECT_STREQ(out, "098745");
  EXPECT_EQ(pos, 6);
}

TEST_F(LoadTest, EntryPointsCarryTheTypeSet) {
  // The entry points take no lookup argument; they use dt_type_set, defined at the end of the
  // file, which supplies both the family number 3 and lookup_known.
  const DTLibraryInterface library = {DTOpen, DTLoad, DTFind, DTClose};
  DTContext* ctx = nullptr;
  int32_t family = 0;
  // This context is separate from the fixture's `ctx_`, so the test closes it itself.
  ASSERT_EQ(library.DTOpen(record_callback, mem_, &slot_, "Tarnwick Pelago DT", &family, &ctx), 0);
  EXPECT_EQ(family, 3);
  column_.buffer_length = 4;
  ASSERT_EQ(library.DTLoad(ctx, 5, "", &column_), 0);
  EXPECT_EQ(column_.descriptor->structure_id, DT_STRUCTURE_DIRECT);
  EXPECT_EQ(library.DTLoad(ctx, 6, "", &column_), 3);
  EXPECT_EQ(posted().back().native, 913);
  EXPECT_EQ(library.DTFind(ctx, "Money", &column_), 3);
  EXPECT_EQ(library.DTClose(ctx), 0);
}

}  // namespace
}  // namespace tw::dt::testing

// The type set these tests build the entry points around.
extern "C" const DTTypeSet dt_type_set = {3, tw::dt::testing::lookup_known};
