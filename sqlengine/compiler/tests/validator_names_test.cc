// The validator's name helpers: the printable qualified name, the comparison
// of names, and the length limits of name parts.
#include <gtest/gtest.h>

#include <string>

#include "sqlengine/compiler/tests/validator_fixture.h"

namespace tw::testing {
namespace {

using Names = ValidatorTest;

// Absent parts before the first present one vanish with their dots, while those after it keep
// theirs: link L and table T alone give L...T, with places for catalog and schema.
TEST_F(Names, CreateNameLeavesAnEmptyPlaceForEachAbsentInnerPart) {
  struct Case {
    std::initializer_list<const char*> parts;  // link, catalog, schema, table
    const char* text;
  };
  const Case cases[] = {
      {{"", "", "", "T"}, "T"},           {{"", "", "S", "T"}, "S.T"},
      {{"", "C", "", "T"}, "C..T"},       {{"", "C", "S", "T"}, "C.S.T"},
      {{"L", "", "", "T"}, "L...T"},      {{"L", "", "S", "T"}, "L..S.T"},
      {{"L", "C", "", "T"}, "L.C..T"},    {{"L", "C", "S", "T"}, "L.C.S.T"},
  };
  for (const Case& c : cases) EXPECT_STREQ(create_name(q().table(c.parts)), c.text);
  // Never cut, however long the parts.
  const std::string longest(300, 'N');
  // 605 characters in all. The limit of 127 for a part belongs to check_names, tested below, and
  // does not apply when a name is printed.
  const std::string full = "L." + longest + ".S." + longest;
  EXPECT_EQ(create_name(q().table({"L", longest.c_str(), "S", longest.c_str()})), full);
}

// The result is 0 for equal names and 1 for different ones, not an ordering. An absent schema is
// no wildcard: T1 and S1.T1 count as different.
TEST_F(Names, CompareNames) {
  auto node = [](const void* p) { return static_cast<const Node*>(p); };
  EXPECT_EQ(compare_names(node(q().table({"C1", "S1", "T1"})), node(q().table({"C1", "S2", "T2"}))), 1);
  EXPECT_EQ(compare_names(node(q().table({"S1", "T1"})), node(q().table({"s1", "t1"}))), 0);
  EXPECT_EQ(compare_names(node(q().table("T1")), node(q().table({"S1", "T1"}))), 1);
  // A column reference by its qualifier, an identifier as a bare name; the
  // link is not compared.
  EXPECT_EQ(compare_names(node(q().col({"S1", "T1", "A"})), node(q().table({"L", "", "S1", "T1"}))), 0);
  EXPECT_EQ(compare_names(node(q().id("T1")), node(q().table("t1"))), 0);
  EXPECT_EQ(compare_names(node(q().id("T1", true)), node(q().table("t1"))), 0);
}

TEST_F(Names, ColumnComparisonHonoursQuoting) {
  EXPECT_EQ(column_strcmp("Name", "NAME", 0), 0);
  // With a third argument of 1 the case has to match exactly; with 0 it is ignored.
  EXPECT_EQ(column_strcmp("Name", "NAME", 1), 1);
  EXPECT_EQ(column_strcmp("Name", "Name", 1), 0);
}

// Unquoted names compare without case wherever they differ: in the first
// character, later on, or in length.
TEST_F(Names, UnquotedColumnComparisonIgnoresCaseInEveryPosition) {
  struct Case {
    const char* column;
    const char* identifier;
    int32_t equal;  // 0 equal, 1 different
  };
  // The unequal pairs differ at chosen places: qty in the first character, ie in the second,
  // amount and AMOUNS in the last, and idx against ID only in length.
  const Case cases[] = {
      {"id", "ID", 0},       {"Id", "ID", 0},       {"ID", "ID", 0},      {"iD", "Id", 0},
      {"qty", "ID", 1},      {"idx", "ID", 1},      {"id", "IDX", 1},     {"ie", "ID", 1},
      {"amount", "AMOUNT", 0}, {"amount", "AMOUNS", 1}, {"_a1", "_A1", 0}, {"1a", "2A", 1},
      {"", "", 0},           {"", "A", 1},          {"a", "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(column_strcmp(c.column, c.identifier, 0), c.equal) << c.column << " / " << c.identifier;
    // Swapping the arguments must not change the result, so the shorter name is tried on both
    // sides.
    EXPECT_EQ(column_strcmp(c.identifier, c.column, 0), c.equal) << c.identifier << " / " << c.column;
  }
  // A null name differs from a real one, on either side.
  EXPECT_EQ(column_strcmp(nullptr, "A", 0), 1);
  EXPECT_EQ(column_strcmp("a", nullptr, 0), 1);
}

TEST_F(Names, NamePartsLongerThan127CharactersAreRefused) {
  const std::string ok(127, 'S');
  const std::string too_long(128, 'S');
  validate_context context{};
  // The messages read back by diagnostic() come from this statement's error header.
  context.statement = stmt_;
  // All four parts at exactly 127 characters: the longest that must pass.
  EXPECT_NO_THROW(check_names(q().table({ok.c_str(), ok.c_str(), ok.c_str(), ok.c_str()}), &context));
  struct Case {
    int part;
    const char* message;
  };
  const Case cases[] = {{0, "Link name exceeds limit"},
                        {1, "Catalog name exceeds limit"},
                        {2, "Schema name exceeds limit"},
                        {3, "Table name exceeds limit"}};
  for (const Case& c : cases) {
    // Only one part is too long in each case, so the message must name that very part.
    const char* parts[4] = {"L", "C", "S", "T"};
    parts[c.part] = too_long.c_str();
    EXPECT_THROW(check_names(q().table({parts[0], parts[1], parts[2], parts[3]}), &context),
                 tw::validate_jump);
    EXPECT_EQ(context.result_code, -1);
    EXPECT_EQ(diagnostic(), std::make_pair(std::string("HY000"), std::string(c.message)));
    // diagnostic() reads the first record, so the header is reset to keep this case's message from
    // being read in the next.
    SetupErrorHeader(stmt_->errors, 0);
  }
}

}  // namespace
}  // namespace tw::testing
