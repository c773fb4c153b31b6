// Qualifier lookup, termination conditions and index scoring on a table
// described in the driver's records: which index each set of qualifiers
// chooses, with its score (read from the log), start mode and key length.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string_view>
#include <vector>

#include "storagedriver/index_choice.h"
#include "storagedriver/qualifiers.h"
#include "storagedriver/tests/scan_table.h"
#include "tw/testing/temp_dir.h"

namespace {

using tw::testing::ColumnSpec;
using tw::testing::DescribedTable;
using tw::testing::IteratorFixture;
using tw::testing::PartSpec;
using tw::testing::Qualifiers;

constexpr int32_t kRowid = 1, kA = 2, kB = 3, kC = 4;

// Row id, then A, B, C of 4 bytes each. Index 1 is the row-id pseudo index
// (record-number order), 2 the unique key (A, B), 3 a descending key on C,
// 4 (A, C) with duplicates, 5 A ascending with C descending.
DescribedTable scored_table() {
  return DescribedTable({{"ISAM_ROWID", 0, 4, true}, {"A", 0, 4}, {"B", 4, 4}, {"C", 8, 4}},
                        {{1, -1, kRowid},
                         {2, 1, kA}, {2, 1, kB},
                         {3, 2, kC, true, false},
                         {4, 3, kA, false, false}, {4, 3, kC, false, false},
                         {5, 4, kA, false, false}, {5, 4, kC, true, false}},
                        12);
}

class IndexChoiceTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    log_path_ = dir_.file("rdi.log");
    f_.handle.log_file = log_path_.data();
    f_.handle.log_mask = 64;
    f_.handle.log_reopen = 1;
  }
  // The score the log shows for each index number of the last choice.
  std::map<int32_t, double> logged_scores() {
    std::ifstream in(log_path_);
    std::map<int32_t, double> scores;
    std::string line;
    const std::regex pattern(R"(\[RDIStartQuery\] -> Index (\d+) Score ([0-9.]+) Mode)");
    std::smatch m;
    while (std::getline(in, line)) {
      if (line.find("SCORING TABLE") != std::string::npos) scores.clear();
      if (std::regex_search(line, m, pattern)) scores[std::stoi(m[1])] = std::stod(m[2]);
    }
    return scores;
  }

  std::string log_path_;
  IteratorFixture f_;
};

struct ScoreCase {
  const char* name;
  void (*qualify)(Qualifiers&);
  uint32_t a_operators;   // index operators of column A
  int32_t index;          // chosen index number, 0 for none
  int32_t isam_key;
  double score;
  int32_t start_mode;
  int32_t start_length;
  int32_t read_mode;
  int32_t single_row;
  char direction;
};

const ScoreCase kScoreCases[] = {
    {"whole unique key", [](Qualifiers& q) { q.text(kA, 11, "x").text(kB, 11, "y"); }, 31,
     2, 1, 110, 5, 8, 5, 1, 'A'},
    {"first part, ties go to the lower index", [](Qualifiers& q) { q.text(kA, 11, "x"); }, 31,
     2, 1, 50, 5, 4, 2, 0, 'A'},
    {"range on the first part", [](Qualifiers& q) { q.text(kA, 8, "a").text(kA, 7, "m"); }, 31,
     2, 1, 37.5, 6, 4, 2, 0, 'A'},
    {"upper bound alone starts at the beginning", [](Qualifiers& q) { q.text(kA, 7, "m"); }, 31,
     2, 1, 25, 0, 0, 2, 0, 'A'},
    // The start positions on the parts before an upper bound: a later
    // equality adds neither key length nor score.
    {"equality behind an upper bound",
     [](Qualifiers& q) { q.text(kA, 7, "m").text(kB, 11, "y"); }, 31, 2, 1, 25, 0, 0, 2, 0, 'A'},
    // The record then holds the >= value, so the start must include it.
    {"both lower bounds start inclusive",
     [](Qualifiers& q) { q.text(kA, 9, "c").text(kA, 8, "a"); }, 31, 2, 1, 25, 7, 4, 2, 0, 'A'},
    {"lower bound after an equality",
     [](Qualifiers& q) { q.text(kA, 11, "x").text(kB, 8, "5").text(kB, 7, "9"); }, 31,
     2, 1, 87.5, 7, 8, 2, 0, 'A'},
    {"descending key starts from <", [](Qualifiers& q) { q.text(kC, 7, "5"); }, 31,
     3, 2, 50, 6, 4, 2, 0, 'D'},
    {"descending key closed by >", [](Qualifiers& q) { q.text(kC, 7, "5").text(kC, 8, "1"); }, 31,
     3, 2, 75, 6, 4, 2, 0, 'D'},
    // Index 3 (C), 4 (A, C) and 5 all score 100: the lowest is taken.
    {"whole key with duplicates reads equal, no bonus",
     [](Qualifiers& q) { q.text(kA, 11, "x").text(kC, 11, "z"); }, 31, 3, 2, 100, 5, 4, 5, 0, 'D'},
    {"upper bound on the second part",
     [](Qualifiers& q) { q.text(kA, 11, "x").text(kC, 7, "5"); }, 31, 4, 3, 75, 5, 4, 2, 0, 'A'},
    {"row id equality", [](Qualifiers& q) { q.number(kRowid, 11, 7); }, 31,
     1, -1, 110, 5, 4, 5, 1, 'A'},
    {"IS NULL counts as equality", [](Qualifiers& q) { q.is_null(kA).text(kB, 11, "y"); }, 31,
     2, 1, 110, 5, 8, 5, 1, 'A'},
    {"IS NOT NULL shapes nothing", [](Qualifiers& q) { q.is_null(kA, true); }, 31,
     0, 0, 0, 0, 0, 2, 0, 'A'},
    {"not equal and LIKE shape nothing",
     [](Qualifiers& q) { q.text(kA, 12, "x").text(kA, 14, "x%").text(kA, 13, "x"); }, 31,
     0, 0, 0, 0, 0, 2, 0, 'A'},
    {"a qualifier without expression is never used",
     [](Qualifiers& q) { q.without_expression(kA, 11); }, 31, 0, 0, 0, 0, 0, 2, 0, 'A'},
    {"equality-only column ignores a range", [](Qualifiers& q) { q.text(kA, 8, "a"); }, 1,
     0, 0, 0, 0, 0, 2, 0, 'A'},
};

TEST_F(IndexChoiceTest, QualifierSetsChooseTheirIndex) {
  for (const ScoreCase& c : kScoreCases) {
    SCOPED_TRACE(c.name);
    DescribedTable table = scored_table();
    table.set_operators(kA, c.a_operators);
    f_.reset(table.get());
    Qualifiers q(f_.mem);
    c.qualify(q);
    int32_t found = -1;
    ASSERT_EQ(select_index(&f_.it, q.count(), q.get(), &found), 0);
    EXPECT_TRUE(f_.engine.errors.empty());
    if (c.index == 0) {
      EXPECT_EQ(found, 0);
      EXPECT_EQ(f_.it.scan_method, 0);
      EXPECT_EQ(f_.it.keybuf, nullptr);
      continue;
    }
    ASSERT_EQ(found, 1);
    EXPECT_EQ(f_.it.scan_method, 1);
    EXPECT_EQ(f_.it.startkey, c.isam_key);
    EXPECT_EQ(f_.it.start_mode, c.start_mode);
    EXPECT_EQ(f_.it.start_length, c.start_length);
    EXPECT_EQ(f_.it.read_mode, c.read_mode);
    EXPECT_EQ(f_.it.single_row, c.single_row);
    EXPECT_EQ(f_.it.direction, c.direction);
    EXPECT_EQ(f_.it.keybuf_check, 0);
    ASSERT_NE(f_.it.keybuf, nullptr);
    for (int32_t i = 0; i < f_.it.start_length; ++i) EXPECT_EQ(f_.it.keybuf[i], 0);
    std::map<int32_t, double> scores = logged_scores();
    EXPECT_DOUBLE_EQ(scores[c.index], c.score);
    for (const auto& [n, s] : scores) {
      if (n < c.index) {
        EXPECT_LT(s, c.score) << "index " << n;
      } else if (n > c.index) {
        EXPECT_LE(s, c.score) << "index " << n;
      }
    }
  }
}

// Starts on one iterator, one after another as a join's inner table makes
// them: each ends as a start on a fresh iterator does, whether it repeats
// the last start's qualifiers (kept choice), or differs from it in a column,
// an operation, or only in whether a qualifier may be used (IS NULL against
// IS NOT NULL, a qualifier without expression).
TEST_F(IndexChoiceTest, RestartsOnOneIteratorChooseAsFreshStartsDo) {
  f_.handle.log_mask = 0;
  std::vector<const ScoreCase*> order;
  for (const ScoreCase& c : kScoreCases) {
    if (c.a_operators == 31) order.push_back(&c);
  }
  const size_t forward = order.size();
  for (size_t i = forward; i-- > 0;) {
    order.push_back(order[i]);
    order.push_back(order[i]);
  }
  // The same column and operation, once with an expression and once without.
  auto named = [](std::string_view name) {
    for (const ScoreCase& c : kScoreCases) {
      if (name == c.name) return &c;
    }
    return static_cast<const ScoreCase*>(nullptr);
  };
  const ScoreCase* with = named("first part, ties go to the lower index");
  const ScoreCase* without = named("a qualifier without expression is never used");
  ASSERT_NE(with, nullptr);
  ASSERT_NE(without, nullptr);
  for (const ScoreCase* c : {with, without, with}) order.push_back(c);
  DescribedTable table = scored_table();
  f_.reset(table.get());
  for (const ScoreCase* c : order) {
    SCOPED_TRACE(c->name);
    // What the query start sets before the choice.
    f_.it.scan_method = 0;
    f_.it.keybuf = nullptr;
    f_.it.start_mode = 0;
    f_.it.start_length = 0;
    f_.it.read_mode = 2;
    f_.it.single_row = 0;
    f_.it.startkey = table.get()->primary_key;
    Qualifiers q(f_.mem);
    c->qualify(q);
    int32_t found = -1;
    ASSERT_EQ(select_index(&f_.it, q.count(), q.get(), &found), 0);
    EXPECT_EQ(f_.it.index_choice.table, table.get());
    EXPECT_EQ(found, c->index == 0 ? 0 : 1);
    EXPECT_EQ(f_.it.read_mode, c->read_mode);
    EXPECT_EQ(f_.it.single_row, c->single_row);
    if (c->index == 0) {
      EXPECT_EQ(f_.it.scan_method, 0);
      EXPECT_EQ(f_.it.keybuf, nullptr);
      EXPECT_EQ(f_.it.startkey, table.get()->primary_key);
      continue;
    }
    EXPECT_EQ(f_.it.scan_method, 1);
    EXPECT_EQ(f_.it.startkey, c->isam_key);
    EXPECT_EQ(f_.it.start_mode, c->start_mode);
    EXPECT_EQ(f_.it.start_length, c->start_length);
    EXPECT_EQ(f_.it.direction, c->direction);
    ASSERT_NE(f_.it.keybuf, nullptr);
    for (int32_t i = 0; i < f_.it.start_length; ++i) EXPECT_EQ(f_.it.keybuf[i], 0);
  }
  // A logged choice is scored at every start, and none is kept.
  f_.handle.log_mask = 64;
  f_.it.index_choice.table = nullptr;
  Qualifiers q(f_.mem);
  q.text(kA, 11, "x");
  int32_t found = -1;
  ASSERT_EQ(select_index(&f_.it, q.count(), q.get(), &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(f_.it.index_choice.table, nullptr);
  EXPECT_DOUBLE_EQ(logged_scores()[2], 50);
}

TEST_F(IndexChoiceTest, FastModeTakesAnEqualityBehindAFreeLeadingPart) {
  DescribedTable table = scored_table();
  f_.reset(table.get());
  Qualifiers q(f_.mem);
  q.text(kB, 11, "y");
  int32_t found = -1;
  ASSERT_EQ(select_index(&f_.it, q.count(), q.get(), &found), 0);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(score_fastmode(&f_.it, q.count(), q.get(), &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(f_.it.scan_method, 3);
  EXPECT_EQ(f_.it.startkey, 1);
  EXPECT_EQ(f_.it.start_length, 2);

  // A descending part, or a key part that is not character, rules a key out.
  DescribedTable other = scored_table();
  f_.reset(other.get());
  Qualifiers on_c(f_.mem);
  on_c.text(kC, 11, "z");
  other.column(kA).index_type = 2;
  ASSERT_EQ(score_fastmode(&f_.it, on_c.count(), on_c.get(), &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(f_.it.scan_method, 0);
}

TEST_F(IndexChoiceTest, FindQualifierTakesOnlyWhatTheAccessPathMayUse) {
  DescribedTable table = scored_table();
  f_.reset(table.get());
  Qualifiers q(f_.mem);
  q.is_null(kA, true).without_expression(kB, 11).is_null(kA).text(kB, 11, "y");
  EXPECT_EQ(find_qualifier(&f_.it, q.get(), q.count(), kA, RDI_OP_IS_NULL), q.at(2));
  EXPECT_EQ(find_qualifier(&f_.it, q.get(), q.count(), kB, RDI_OP_EQUAL), q.at(3));
  EXPECT_EQ(find_qualifier(&f_.it, q.get(), 1, kA, RDI_OP_IS_NULL), nullptr);
  EXPECT_EQ(find_qualifier(&f_.it, q.get(), q.count(), kC, RDI_OP_EQUAL), nullptr);
  EXPECT_STREQ(operation_name(7), "LESS THAN");
  EXPECT_STREQ(operation_name(11), "EQUALS");
  EXPECT_STREQ(operation_name(8), "UNKNOWN");
}

TEST_F(IndexChoiceTest, TerminationConditionsAreJoinedByOrInTheirOrder) {
  DescribedTable table = scored_table();
  f_.reset(table.get());
  Qualifiers q(f_.mem);
  q.text(kA, 7, "m").text(kB, 10, "q").text(kC, 8, "c");
  ASSERT_EQ(setup_terminate(&f_.it, &table.column(kA), q.at(0), 9), 0);
  ASSERT_EQ(setup_terminate(&f_.it, &table.column(kB), q.at(1), 8), 0);
  ASSERT_EQ(setup_terminate(&f_.it, &table.column(kC), q.at(2), 10), 0);

  std::vector<RDIRestriction*> list;
  for (RDIRestriction* r = f_.it.restrictions; r != nullptr; r = r->next) list.push_back(r);
  ASSERT_EQ(list.size(), 3u);
  const int32_t columns[] = {kA, kB, kC};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i]->kind, 2);
    EXPECT_EQ(list[i]->column, &table.column(columns[i]));
    ASSERT_NE(list[i]->value, nullptr);
    EXPECT_EQ(list[i]->value->type, TW_VALUE_CHAR);
    EXPECT_EQ(list[i]->data, list[i]->value->payload.data);
  }
  // ((A >= 'm') OR (B > 'q')) OR (C <= 'c'), each on its restriction's value
  // and a copy of the constant.
  const auto* top = reinterpret_cast<const sql_expression*>(f_.it.terminate);
  ASSERT_EQ(top->expr_class, TW_EXPR_OR);
  const auto* inner = reinterpret_cast<const sql_expression*>(top->left);
  ASSERT_EQ(inner->expr_class, TW_EXPR_OR);
  const sql_expression* conditions[] = {reinterpret_cast<const sql_expression*>(inner->left),
                                        reinterpret_cast<const sql_expression*>(inner->right),
                                        reinterpret_cast<const sql_expression*>(top->right)};
  const int32_t ops[] = {9, 8, 10};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(conditions[i]->expr_class, TW_EXPR_OPERATOR);
    EXPECT_EQ(conditions[i]->op, ops[i]);
    EXPECT_EQ(reinterpret_cast<Value*>(conditions[i]->left), list[i]->value);
    const auto* constant = reinterpret_cast<const Value*>(conditions[i]->right);
    EXPECT_NE(constant, q.at(i)->value);
    EXPECT_STREQ(constant->payload.text, static_cast<Value*>(q.at(i)->value)->payload.text);
  }

  // Loaded from a row, the condition holds once any bound is passed.
  auto terminated = [&](const char* a, const char* b, const char* c) {
    std::memcpy(table.column(kA).data, a, 4);
    std::memcpy(table.column(kB).data, b, 4);
    std::memcpy(table.column(kC).data, c, 4);
    for (RDIRestriction* r : list) {
      int32_t out = 0;
      r->column->get(r->column, r->data, r->value->length, &out);
      r->value->null_indicator = out == -1 ? -1 : 0;
    }
    return tw::testing::evaluate(f_.it.terminate);
  };
  EXPECT_FALSE(terminated("a   ", "b   ", "d   "));
  EXPECT_TRUE(terminated("m   ", "b   ", "d   "));
  EXPECT_TRUE(terminated("a   ", "r   ", "d   "));
  EXPECT_TRUE(terminated("a   ", "b   ", "c   "));
}

TEST_F(IndexChoiceTest, ScoreQueryCountsAndLogsButScoresNothing) {
  DescribedTable table = scored_table();
  f_.reset(table.get());
  f_.handle.log_mask = 3;
  Qualifiers q(f_.mem);
  q.text(kA, 11, "x");
  RDIColumnInfo info{};
  std::strcpy(info.column, "A");
  q.at(0)->column_info = &info;
  EXPECT_EQ(RDIScoreQuery(&f_.it, nullptr, q.count(), q.get()), 0);
  EXPECT_EQ(f_.handle.call_count[30], 1);
  EXPECT_EQ(f_.it.scan_method, 0);
  std::ifstream in(log_path_);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[RDIScoreQuery]  ->A\n"), std::string::npos);
  EXPECT_NE(text.str().find("[RDIScoreQuery] Exit\n"), std::string::npos);

  f_.it.magic = 0;
  EXPECT_EQ(RDIScoreQuery(&f_.it, nullptr, q.count(), q.get()), 3);
  EXPECT_EQ(f_.handle.call_count[30], 1);
}

}  // namespace
