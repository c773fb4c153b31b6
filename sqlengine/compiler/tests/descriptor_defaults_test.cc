// Descriptor type defaults: the fields that follow a descriptor record's
// type for every SQL and C type code.
#include "sqlengine/compiler/descriptor_defaults.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int16_t kMark = 77;  // a field that setup_types must leave alone

// Every field but the concise type starts at 77, a value no case expects setup_types to write, so
// even a field set to 0 can be told from one left alone.
descriptor_type_fields marked(int16_t concise_type) {
  return {concise_type, kMark, kMark, kMark, kMark, kMark};
}

// One row holds all codes that share the same outcome; kMark in a column means the field must keep
// its starting value.
struct DescriptorCase {
  std::vector<int32_t> codes;
  int32_t verbose;  // -1000: the code itself
  int16_t interval_code;
  SQLULEN length;
  int16_t precision;
  int16_t scale;
};

// Lets codes that are their own verbose type share a row: with {2, 3}, code 2 expects 2 and code 3
// expects 3.
constexpr int32_t kSame = -1000;

TEST(DescriptorDefaults, EveryTypeCodeSetsItsFields) {
  const DescriptorCase cases[] = {
      {{9, 91}, 9, 1, kMark, kMark, kMark},
      {{10, 92}, 9, 2, kMark, kMark, kMark},
      {{11, 93}, 9, 3, kMark, kMark, kMark},
      {{99}, 99, kMark, kMark, kMark, kMark},
      {{2, 3}, kSame, 0, kMark, 15, 0},
      {{6, 7}, kSame, 0, kMark, 9, kMark},
      {{1, 4, 5, 8, 12, -1, -2, -3, -4, -5, -6, -7, -15, -16, -17, -18, -25, -26, -27, -28},
       kSame, 0, 1, 0, kMark},
      {{0, 13, 100, 114, -8, -9, -10, -11, -19, -20, -24, -29, 1000}, kSame, 0, kMark, kMark,
       kMark},
  };
  for (const DescriptorCase& c : cases) {
    for (int32_t code : c.codes) {
      // 555 is in none of the rows, so the type always changes; a record already holding the code
      // would be left as it was.
      descriptor_type_fields record = marked(555);
      setup_types(code, &record);
      EXPECT_EQ(record.concise_type, code);
      EXPECT_EQ(record.verbose_type, c.verbose == kSame ? code : c.verbose) << code;
      EXPECT_EQ(record.datetime_interval_code, c.interval_code) << code;
      EXPECT_EQ(record.length, c.length) << code;
      EXPECT_EQ(record.precision, c.precision) << code;
      EXPECT_EQ(record.scale, c.scale) << code;
    }
  }
}

TEST(DescriptorDefaults, IntervalsTakeTheirIntervalCode) {
  for (int32_t code = 101; code <= 113; ++code) {
    descriptor_type_fields record = marked(555);
    setup_types(code, &record);
    EXPECT_EQ(record.concise_type, code);
    EXPECT_EQ(record.verbose_type, 10) << code;
    // 101 gives 1 and 113 gives 13, while the verbose type stays 10 throughout.
    EXPECT_EQ(record.datetime_interval_code, code - 100) << code;
    EXPECT_EQ(record.length, SQLULEN{kMark}) << code;
    EXPECT_EQ(record.precision, kMark) << code;
    EXPECT_EQ(record.scale, kMark) << code;
  }
}

TEST(DescriptorDefaults, SettingTheTypeARecordHasChangesNothing) {
  descriptor_type_fields numeric = marked(2);
  // 5 differs from the default of 15 that type 2 brings, so a reset would show.
  numeric.precision = 5;
  setup_types(2, &numeric);
  EXPECT_EQ(numeric.precision, 5);
  EXPECT_EQ(numeric.verbose_type, kMark);

  descriptor_type_fields integer = marked(4);
  setup_types(2, &integer);
  EXPECT_EQ(integer.precision, 15);
  EXPECT_EQ(integer.scale, 0);
  // A null record must be tolerated; the check is simply that the call returns.
  setup_types(2, nullptr);
}

}  // namespace
