// The status characters a failure leaves and the error texts.
#include <cstring>

#include "isam/status.h"
#include "isam/tests/build_test.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Checks two lookups that need no open file: the status characters for an error code and its
// qualifier, and the message table. Both tests walk tables of expected values for the builds in
// Builds and share no state. Messages are indexed by code minus 100, so code 107 is entry 7.
template <class B>
class StatusTest : public ::testing::Test {};
TYPED_TEST_SUITE(StatusTest, Builds, BuildName);

std::string text(Status s) { return std::string(s.begin(), s.end()); }

TYPED_TEST(StatusTest, TableGivesTheCharactersForEachCodeAndQualifier) {
  struct Case {
    int code;
    // Tells apart cases of one code: 102 gives "9090" with a blank but "9044" with '4'.
    char qualifier;
    const char* status;
  };
  const Case cases[] = {
      {17, ' ', "3000"},  {100, ' ', "2222"}, {101, ' ', "9040"}, {101, '2', "9042"},
      {102, ' ', "9090"}, {102, '4', "9044"}, {102, '7', "9037"}, {102, '9', "9039"},
      {102, '3', "90cd"}, {103, ' ', "9090"}, {105, ' ', "9090"}, {109, ' ', "9090"},
      {113, ' ', "9090"}, {114, ' ', "9090"}, {116, ' ', "9090"}, {110, '6', "1046"},
      {110, ' ', "1010"}, {111, '3', "2323"}, {112, '3', "2143"}, {115, ' ', "9000"},
      {117, ' ', "9000"}, {122, ' ', "9000"}, {124, ' ', "9000"}, {129, ' ', "9000"},
      {131, ' ', "9000"}, {134, ' ', "9000"}, {123, ' ', "0000"}, {130, ' ', "0000"},
      {0, ' ', "0000"},   {2, ' ', "0000"},   {135, ' ', "0000"},
  };
  for (const Case& c : cases) {
    // The letters passed in show which characters are carried over: 102 with '3' gives "90cd",
    // keeping the last two, while the other cases replace all four.
    EXPECT_EQ(text(isStatusFor(c.code, c.qualifier, {'a', 'b', 'c', 'd'})), c.status)
        << c.code << " '" << c.qualifier << "'";
  }
}

TYPED_TEST(StatusTest, ErrorTextsCoverEveryCodeUpToTheLast) {
  // This is the last code, not a count: codes 100 to 150 make 51 entries, hence the inclusive loop
  // below.
  EXPECT_EQ(TW_ISAM_C(is_nerr), 150);
  EXPECT_STREQ(TW_ISAM_C(isversnumber), "6.12");
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {100, "Duplicate record"},     {101, "File not open"},
      {102, "Illegal argument"},     {103, "Bad key descriptor"},
      {105, "Corrupted isam file"},  {107, "Record or file locked"},
      {109, "Illegal primary key operation"},
      {110, "End of file"},          {111, "Record not found"},
      {112, "No current record"},    {113, "File is in use"},
      {116, "Can't allocate memory"}, {118, "Can't read log record"},
      {125, "Can't use nfs"},        {127, "No primary key"},
      {132, "Rowsize too big"},      {133, "Audit trail exists"},
      {134, "No more locks"},
  };
  for (const auto& c : cases) EXPECT_STREQ(TW_ISAM_C(is_errlist)[c.code - 100], c.text) << c.code;
  for (int code = 100; code <= TW_ISAM_C(is_nerr); ++code) {
    // Fatal, because strlen on a null entry would crash. Codes without an expected text above are
    // checked only for having a text that is not empty.
    ASSERT_NE(TW_ISAM_C(is_errlist)[code - 100], nullptr) << code;
    EXPECT_GT(std::strlen(TW_ISAM_C(is_errlist)[code - 100]), 0u) << code;
  }
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
