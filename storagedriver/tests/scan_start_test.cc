// Scan starts on real ISAM files: the chosen index is positioned on the
// qualifiers' values, the scan stops at its key prefix or termination
// condition, and what it reads holds every qualifying row (compared with a
// plain read of the file); on the sample table, every such row once and in
// the key's order. Row-id qualifiers read in record-number order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include <unistd.h>

#include "storagedriver/fixture/installation.h"
#include "storagedriver/fixture/tables.h"
#include "storagedriver/index_choice.h"
#include "storagedriver/rdi_fetch.h"
#include "storagedriver/scan_start.h"
#include "storagedriver/tests/scan_table.h"
#include "tw/testing/temp_dir.h"

namespace {

using tw::testing::ColumnSpec;
using tw::testing::DescribedTable;
using tw::testing::IteratorFixture;
using tw::testing::PartSpec;
using tw::testing::Qualifiers;
using tw::testing::walk_scan;

constexpr int32_t kRowid = 1, kA = 2, kB = 3, kC = 4;
constexpr int kRecordLength = 12;

struct Row {
  int32_t rowid;
  char a, b, c;
};

keydesc key_of(std::initializer_list<keypart> parts, bool dups) {
  keydesc k{};
  k.k_flags = dups ? ISK_DUPS : 0;
  for (const keypart& p : parts) k.k_part[k.k_nparts++] = p;
  return k;
}

constexpr uint16_t kDesc = CHARTYPE | 0x80;

// 30 rows: A in 1-5, B in 1-6, C = (7A + 3B) mod 10, written B by B so
// that record order is not key order. ISAM keys: 1 (A, B) unique, 2 C
// descending, 3 (A, C), 4 A ascending with C descending.
std::vector<Row> make_file(const std::string& path) {
  std::vector<keydesc> keys = {
      key_of({{0, 4, CHARTYPE}, {4, 4, CHARTYPE}}, false),
      key_of({{8, 4, kDesc}}, true),
      key_of({{0, 4, CHARTYPE}, {8, 4, CHARTYPE}}, true),
      key_of({{0, 4, CHARTYPE}, {8, 4, kDesc}}, true),
  };
  int fd = px7_isbuild(path.c_str(), kRecordLength, &keys[0], ISM_INOUT | ISM_EXCLLOCK);
  EXPECT_GE(fd, 0) << px7_iserrno;
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_EQ(px7_isaddindex(fd, &keys[i]), 0);
  std::vector<Row> rows;
  for (int b = 1; b <= 6; ++b) {
    for (int a = 1; a <= 5; ++a) {
      Row r{static_cast<int32_t>(rows.size()) + 1, static_cast<char>('0' + a),
            static_cast<char>('0' + b), static_cast<char>('0' + (7 * a + 3 * b) % 10)};
      char record[kRecordLength];
      std::memset(record, ' ', sizeof record);
      record[0] = r.a;
      record[4] = r.b;
      record[8] = r.c;
      EXPECT_EQ(px7_iswrite(fd, record), 0) << px7_iserrno;
      rows.push_back(r);
    }
  }
  px7_isclose(fd);
  return rows;
}

// The driver's description of that file: the row-id pseudo index first.
DescribedTable describe() {
  return DescribedTable({{"ISAM_ROWID", 0, 4, true}, {"A", 0, 4}, {"B", 4, 4}, {"C", 8, 4}},
                        {{1, -1, kRowid},
                         {2, 1, kA}, {2, 1, kB},
                         {3, 2, kC, true, false},
                         {4, 3, kA, false, false}, {4, 3, kC, false, false},
                         {5, 4, kA, false, false}, {5, 4, kC, true, false}},
                        kRecordLength);
}

class ScanStartTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    path_ = dir_.file("grid");
    rows_ = make_file(path_);
    table_.get()->id = isam_open(&f_.handle, path_.c_str(), ISM_INPUT | ISM_MANULOCK);
    ASSERT_GE(table_.get()->id, 0);
    std::strcpy(table_.get()->filename, path_.c_str());
  }
  void TearDown() override { isam_close(&f_.handle, table_.get()->id); }

  // Chooses an index for the qualifiers and starts the scan on it.
  void start(Qualifiers& q) {
    f_.reset(table_.get());
    int32_t found = 0;
    ASSERT_EQ(select_index(&f_.it, q.count(), q.get(), &found), 0);
    ASSERT_EQ(found, 1);
    ASSERT_EQ(start_index(&f_.it, q.count(), q.get()), 0);
  }
  const Row& row(int32_t rowid) const { return rows_[static_cast<size_t>(rowid - 1)]; }
  std::set<int32_t> matching(const std::function<bool(const Row&)>& keep) const {
    std::set<int32_t> ids;
    for (const Row& r : rows_) {
      if (keep(r)) ids.insert(r.rowid);
    }
    return ids;
  }

  std::string path_;
  std::vector<Row> rows_;
  IteratorFixture f_;
  DescribedTable table_ = describe();
};

struct ScanCase {
  const char* name;
  void (*qualify)(Qualifiers&);
  bool (*keep)(const Row&);  // the qualifiers as the engine tests them
  int32_t isam_key;
  int32_t start_mode;
  char first_a, first_b, first_c;  // the first row read ('.': any)
  int32_t rows_read;
};

const ScanCase kScanCases[] = {
    {"equality prefix and a closed range on the second part",
     [](Qualifiers& q) { q.text(kA, 11, "2").text(kB, 8, "2").text(kB, 7, "5"); },
     [](const Row& r) { return r.a == '2' && r.b > '2' && r.b < '5'; }, 1, 7, '2', '2', '.', 3},
    {"range on the first part ends past its bound",
     [](Qualifiers& q) { q.text(kA, 8, "2").text(kA, 10, "4"); },
     [](const Row& r) { return r.a > '2' && r.a <= '4'; }, 1, 6, '3', '1', '.', 12},
    {"upper bound alone starts at the first entry",
     [](Qualifiers& q) { q.text(kA, 7, "3"); },
     [](const Row& r) { return r.a < '3'; }, 1, 0, '1', '1', '.', 12},
    {"equality on the first part ends at the key prefix",
     [](Qualifiers& q) { q.text(kA, 11, "3"); },
     [](const Row& r) { return r.a == '3'; }, 1, 5, '3', '1', '.', 6},
    {"whole unique key reads one row",
     [](Qualifiers& q) { q.text(kA, 11, "3").text(kB, 11, "4"); },
     [](const Row& r) { return r.a == '3' && r.b == '4'; }, 1, 5, '3', '4', '.', 1},
    {"descending key starts below its < bound and runs to the end",
     [](Qualifiers& q) { q.text(kC, 7, "5"); },
     [](const Row& r) { return r.c < '5'; }, 2, 6, '.', '.', '4', 17},
    {"descending key ends past its > bound",
     [](Qualifiers& q) { q.text(kC, 7, "5").text(kC, 8, "1"); },
     [](const Row& r) { return r.c < '5' && r.c > '1'; }, 2, 6, '.', '.', '4', 10},
    {"upper bound on the second part behind an equality",
     [](Qualifiers& q) { q.text(kA, 11, "2").text(kC, 7, "5"); },
     [](const Row& r) { return r.a == '2' && r.c < '5'; }, 3, 5, '2', '2', '0', 3},
    // A bound on a part behind a range does not follow the key order.
    {"no termination on a part behind a range",
     [](Qualifiers& q) { q.text(kA, 8, "1").text(kB, 7, "3"); },
     [](const Row& r) { return r.a > '1' && r.b < '3'; }, 1, 6, '2', '1', '.', 24},
    // The record holds the >= value, so its rows are read.
    {"both lower bounds start at the inclusive one",
     [](Qualifiers& q) { q.text(kA, 9, "3").text(kA, 8, "1"); },
     [](const Row& r) { return r.a >= '3' && r.a > '1'; }, 1, 7, '3', '1', '.', 18},
    {"IS NULL finds no row of blank A",
     [](Qualifiers& q) { q.is_null(kA).text(kB, 11, "1"); },
     [](const Row&) { return false; }, 1, 5, '.', '.', '.', 0},
};

TEST_F(ScanStartTest, ScansReadEveryQualifyingRowAndStopAtTheirBound) {
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(c.name);
    Qualifiers q(f_.mem);
    c.qualify(q);
    start(q);
    EXPECT_EQ(f_.it.startkey, c.isam_key);
    EXPECT_EQ(f_.it.start_mode, c.start_mode);
    std::vector<int32_t> read = walk_scan(f_.it);
    EXPECT_TRUE(f_.engine.errors.empty());
    ASSERT_EQ(static_cast<int32_t>(read.size()), c.rows_read);
    std::set<int32_t> kept;
    for (int32_t id : read) {
      if (c.keep(row(id))) kept.insert(id);
    }
    EXPECT_EQ(kept, matching(c.keep));
    if (read.empty()) continue;
    const Row& first = row(read.front());
    if (c.first_a != '.') {
      EXPECT_EQ(first.a, c.first_a);
    }
    if (c.first_b != '.') {
      EXPECT_EQ(first.b, c.first_b);
    }
    if (c.first_c != '.') {
      EXPECT_EQ(first.c, c.first_c);
    }
  }
}

TEST_F(ScanStartTest, KeyBufferHoldsTheEqualityPrefixAndTheRecordTheStartValues) {
  Qualifiers q(f_.mem);
  q.text(kA, 11, "1").text(kB, 8, "5").text(kB, 7, "9");
  start(q);
  EXPECT_EQ(f_.it.start_mode, 7);
  EXPECT_EQ(f_.it.start_length, 8);
  EXPECT_EQ(f_.it.keybuf_check, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f_.it.keybuf), 4), "1   ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(table_.get()->record), 8), "1   5   ");
  // One compare element for A, then the value loaded for B >= 9.
  RDIRestriction* r = f_.it.restrictions;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, 1);
  EXPECT_EQ(r->column, &table_.column(kA));
  ASSERT_NE(r->next, nullptr);
  EXPECT_EQ(r->next->kind, 2);
  EXPECT_EQ(r->next->column, &table_.column(kB));
  EXPECT_EQ(r->next->next, nullptr);
  const auto* end = reinterpret_cast<const sql_expression*>(f_.it.terminate);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->expr_class, TW_EXPR_OPERATOR);
  EXPECT_EQ(end->op, TW_OP_GE);
  EXPECT_STREQ(reinterpret_cast<const Value*>(end->right)->payload.text, "9");

  Qualifiers range(f_.mem);
  range.text(kA, 8, "5").text(kA, 10, "9");
  start(range);
  EXPECT_EQ(f_.it.start_mode, 6);
  EXPECT_EQ(f_.it.keybuf_check, 0);
  end = reinterpret_cast<const sql_expression*>(f_.it.terminate);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->op, TW_OP_GT);

  // On a descending key an upper bound is where the scan starts.
  Qualifiers down(f_.mem);
  down.text(kC, 7, "9");
  start(down);
  EXPECT_EQ(f_.it.start_mode, 6);
  EXPECT_EQ(f_.it.terminate, nullptr);
  EXPECT_EQ(table_.get()->record[8], '9');
}

TEST_F(ScanStartTest, MixedKeyStartsOnItsEqualityPrefix) {
  f_.reset(table_.get());
  Qualifiers q(f_.mem);
  q.text(kA, 11, "2").text(kC, 7, "5");
  f_.it.startkey = 4;
  f_.it.direction = 'M';
  f_.it.start_mode = 5;
  f_.it.start_length = 4;
  f_.it.keybuf = static_cast<unsigned char*>(tw_mem_alloc(f_.mem, 4));
  ASSERT_EQ(start_index(&f_.it, q.count(), q.get()), 0);
  EXPECT_EQ(f_.it.terminate, nullptr);
  std::vector<int32_t> read = walk_scan(f_.it);
  std::string c_order;
  for (int32_t id : read) c_order += row(id).c;
  EXPECT_EQ(c_order, "976320");
}

TEST_F(ScanStartTest, AnEqualReadOnTheCurrentIndexIssuesNoStart) {
  Qualifiers q(f_.mem);
  q.text(kA, 11, "3").text(kB, 11, "4");
  start(q);
  EXPECT_EQ(f_.it.start_count, 1);
  EXPECT_EQ(walk_scan(f_.it), std::vector<int32_t>{18});
  start(q);
  EXPECT_EQ(f_.it.start_count, 0);
  EXPECT_EQ(walk_scan(f_.it), std::vector<int32_t>{18});

  // A key that is not there at all ends the scan before its first row.
  Qualifiers none(f_.mem);
  none.text(kA, 8, "9");
  start(none);
  EXPECT_EQ(f_.it.start_count, 1);
  EXPECT_EQ(f_.it.end_of_data, 1);
  EXPECT_TRUE(f_.engine.errors.empty());
}

struct RowidCase {
  const char* name;
  void (*qualify)(Qualifiers&);
  std::vector<int32_t> rows;
};

TEST_F(ScanStartTest, RowIdQualifiersReadInRecordOrder) {
  const RowidCase cases[] = {
      {"equality", [](Qualifiers& q) { q.number(kRowid, 11, 7); }, {7}},
      {"lower bound", [](Qualifiers& q) { q.number(kRowid, 8, 25); }, {26, 27, 28, 29, 30}},
      {"inclusive lower bound", [](Qualifiers& q) { q.number(kRowid, 9, 28); }, {28, 29, 30}},
      {"upper bound", [](Qualifiers& q) { q.number(kRowid, 7, 4); }, {1, 2, 3}},
      {"closed range", [](Qualifiers& q) { q.number(kRowid, 8, 10).number(kRowid, 10, 13); },
       {11, 12, 13}},
      {"past the last record", [](Qualifiers& q) { q.number(kRowid, 11, 31); }, {}},
  };
  for (const RowidCase& c : cases) {
    SCOPED_TRACE(c.name);
    Qualifiers q(f_.mem);
    c.qualify(q);
    start(q);
    EXPECT_EQ(f_.it.startkey, -1);
    EXPECT_EQ(table_.get()->current_index, -1);
    EXPECT_EQ(table_.get()->current_key.k_nparts, 0);
    EXPECT_EQ(walk_scan(f_.it), c.rows);
    EXPECT_TRUE(f_.engine.errors.empty());
  }
}

TEST_F(ScanStartTest, RowIdOfADeletedRecordReadsNothing) {
  isam_close(&f_.handle, table_.get()->id);
  int fd = px7_isopen(path_.c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0);
  char record[kRecordLength];
  keydesc record_order{};
  ASSERT_EQ(px7_isstart(fd, &record_order, 0, record, ISR_FIRST), 0);
  const int32_t seven = 7;
  isam_setrowid(fd, &seven);
  ASSERT_EQ(px7_isread(fd, record, ISR_EQUAL), 0);
  ASSERT_EQ(px7_isdelcurr(fd), 0);
  px7_isclose(fd);
  table_.get()->id = isam_open(&f_.handle, path_.c_str(), ISM_INPUT | ISM_MANULOCK);
  ASSERT_GE(table_.get()->id, 0);
  Qualifiers q(f_.mem);
  q.number(kRowid, 11, 7);
  start(q);
  EXPECT_EQ(f_.it.end_of_data, 1);
  EXPECT_TRUE(walk_scan(f_.it).empty());
  EXPECT_TRUE(f_.engine.errors.empty());
}

TEST_F(ScanStartTest, NoIndexStartsAtTheFirstRecord) {
  f_.reset(table_.get());
  table_.get()->current_index = 1;
  ASSERT_EQ(start_no_index(&f_.it), 0);
  EXPECT_EQ(f_.it.start_mode, 0);
  EXPECT_EQ(f_.it.read_mode, 2);
  EXPECT_EQ(table_.get()->current_index, -1);
  std::vector<int32_t> read = walk_scan(f_.it);
  ASSERT_EQ(read.size(), rows_.size());
  for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], static_cast<int32_t>(i) + 1);
}

TEST_F(ScanStartTest, FastModeFixesItsEqualityPartsAndStartsAtTheFirstEntry) {
  struct {
    const char* name;
    int32_t column;
    const char* value;
    int32_t states[2];
  } cases[] = {
      {"free leading part", kB, "4", {RDI_FAST_FREE, RDI_FAST_FIXED}},
      {"free trailing part", kA, "2", {RDI_FAST_FIXED, RDI_FAST_TRAILING}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f_.reset(table_.get());
    Qualifiers q(f_.mem);
    q.text(c.column, 11, c.value);
    int32_t found = 0;
    ASSERT_EQ(score_fastmode(&f_.it, q.count(), q.get(), &found), 0);
    ASSERT_EQ(found, 1);
    ASSERT_EQ(start_fastmode(&f_.it, q.get(), q.count()), 0);
    EXPECT_EQ(f_.it.startkey, 1);
    ASSERT_EQ(f_.it.fast_part_count, 2);
    auto* parts = static_cast<RDIFastPart*>(f_.it.fast_parts);
    const int32_t columns[2] = {kA, kB};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(parts[i].column_id, columns[i]);
      EXPECT_EQ(parts[i].column, &table_.column(columns[i]));
      EXPECT_EQ(parts[i].state, c.states[i]);
      EXPECT_NE(parts[i].current, nullptr);
      if (parts[i].state == RDI_FAST_FIXED) {
        ASSERT_NE(parts[i].fixed, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(parts[i].fixed), 4), std::string(c.value) + "   ");
      } else {
        EXPECT_EQ(parts[i].fixed, nullptr);
      }
    }
    EXPECT_EQ(table_.get()->current_index, 1);
    EXPECT_EQ(f_.it.start_count, 1);
    char record[kRecordLength];
    ASSERT_EQ(isam_read(&f_.handle, table_.get()->id, record, ISR_NEXT), 0);
    EXPECT_EQ(std::string(record, 8), "1   1   ");
  }
}

// The benchmark table of the sample installation, read through the driver's
// description of it: the descending unique key on code, the key on category
// and date, and the key on note.
class FixtureScanTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    tw::pelago::fixture::Options options;
    options.root = dir_.path() / "pelago";
    options.big_rows = 400;
    tw::pelago::fixture::writeInstallation(options);
    const auto& def = tw::pelago::fixture::productTable("bigtable");
    auto at = [&](const char* name) { return def.idBytes() + def.column(name).offset; };
    auto length = [&](const char* name) { return def.column(name).length; };
    code_ = {at("code"), length("code")};
    category_ = {at("category"), length("category")};
    dated_ = {at("dated"), length("dated")};
    note_ = {at("note"), length("note")};
    table_ = std::make_unique<DescribedTable>(
        std::vector<ColumnSpec>{{"ISAM_ROWID", 0, 4, true},
                                {"CODE", code_.offset, code_.length},
                                {"CATEGORY", category_.offset, category_.length},
                                {"DATED", at("dated"), length("dated")},
                                {"NOTE", note_.offset, note_.length}},
        std::vector<PartSpec>{{1, -1, 1},
                              {2, 2, 2, true},
                              {3, 3, 3, false, false}, {3, 3, 4, false, false},
                              {4, 4, 5, false, false}},
        def.recordLength());
    table_->column(4).index_type = 6;
    // The sample installation keeps its texts as Pelago's character strings.
    for (int32_t id : {2, 3, 5}) table_->column(id).put = tw::testing::pelago_char_put;
    RDITable* t = table_->get();
    const std::string base = (options.root / "data" / "demo" / "bigtable").string();
    std::strcpy(t->filename, base.c_str());
    t->id = open_file(&f_.handle, t->filename, sizeof t->filename, 0);
    ASSERT_GE(t->id, 0);
    read_plain(def.recordLength());
  }
  void TearDown() override {
    if (table_ != nullptr) isam_close(&f_.handle, table_->get()->id);
  }

  struct Field {
    int32_t offset, length;
  };
  std::string text(const std::vector<char>& record, Field f) const {
    std::string s(record.data() + f.offset, static_cast<size_t>(f.length));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
  }
  // Every record in record-number order, read with the ISAM calls alone.
  void read_plain(int32_t record_length) {
    int fd = px7_isopen(table_->get()->filename, ISM_INPUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0);
    keydesc none{};
    std::vector<char> record(static_cast<size_t>(record_length) + 1);
    ASSERT_EQ(px7_isstart(fd, &none, 0, record.data(), ISR_FIRST), 0);
    while (px7_isread(fd, record.data(), ISR_NEXT) == 0) {
      int32_t dated = 0;
      std::memcpy(&dated, record.data() + dated_.offset, sizeof dated);
      plain_.push_back({px7_isrecnum, text(record, code_), text(record, category_), dated,
                        text(record, note_)});
    }
    px7_isclose(fd);
    ASSERT_EQ(plain_.size(), 400u);
  }

  struct Plain {
    int32_t rowid;
    std::string code, category;
    int32_t dated;  // native 4-byte day number, as its key part compares it
    std::string note;
  };
  Field code_{}, category_{}, dated_{}, note_{};
  std::vector<Plain> plain_;
  IteratorFixture f_;
  std::unique_ptr<DescribedTable> table_;
};

TEST_F(FixtureScanTest, ScansOfTheSampleTableReadExactlyTheirRange) {
  struct {
    const char* name;
    void (*qualify)(Qualifiers&);
    bool (*keep)(const Plain&);
    int32_t isam_key;
  } cases[] = {
      {"below a code on the descending key", [](Qualifiers& q) { q.text(2, 7, "B0000100"); },
       [](const Plain& p) { return p.code < "B0000100"; }, 2},
      {"closed range on the descending key",
       [](Qualifiers& q) { q.text(2, 10, "B0000300").text(2, 8, "B0000250"); },
       [](const Plain& p) { return p.code <= "B0000300" && p.code > "B0000250"; }, 2},
      {"one category", [](Qualifiers& q) { q.text(3, 11, "HW"); },
       [](const Plain& p) { return p.category == "HW"; }, 3},
      {"categories between two others",
       [](Qualifiers& q) { q.text(3, 8, "PART").text(3, 7, "TOOL"); },
       [](const Plain& p) { return p.category > "PART" && p.category < "TOOL"; }, 3},
      {"one note", [](Qualifiers& q) { q.text(5, 11, "urgent"); },
       [](const Plain& p) { return p.note == "urgent"; }, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f_.reset(table_->get());
    Qualifiers q(f_.mem);
    c.qualify(q);
    int32_t found = 0;
    ASSERT_EQ(select_index(&f_.it, q.count(), q.get(), &found), 0);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(f_.it.startkey, c.isam_key);
    ASSERT_EQ(start_index(&f_.it, q.count(), q.get()), 0);
    std::vector<int32_t> read = walk_scan(f_.it);
    EXPECT_TRUE(f_.engine.errors.empty());

    // Every qualifying row once, in the order of the chosen key; rows with
    // equal keys in the order they were written, which is record order.
    std::vector<Plain> kept;
    for (const Plain& p : plain_) {
      if (c.keep(p)) kept.push_back(p);
    }
    ASSERT_FALSE(kept.empty());
    std::stable_sort(kept.begin(), kept.end(), [&](const Plain& a, const Plain& b) {
      switch (c.isam_key) {
        case 2: return a.code > b.code;
        case 3: return a.category != b.category ? a.category < b.category : a.dated < b.dated;
        default: return a.note < b.note;
      }
    });
    std::vector<int32_t> expected;
    for (const Plain& p : kept) expected.push_back(p.rowid);
    EXPECT_EQ(read, expected);
  }
}

// A fast-mode scan of one date over the key on category and date passes a
// row whose date holds the largest value the part has (the value a skip past
// the date fills in) instead of starting on it again and again; the alarm
// ends a scan that would loop.
TEST_F(FixtureScanTest, FastModePassesADateHoldingTheLargestValue) {
  const auto& def = tw::pelago::fixture::productTable("bigtable");
  std::vector<char> record(static_cast<size_t>(def.recordLength()) + 1);
  const int fd = px7_isopen(table_->get()->filename, ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0);
  keydesc none{};
  ASSERT_EQ(px7_isstart(fd, &none, 0, record.data(), ISR_FIRST), 0);
  ASSERT_EQ(px7_isread(fd, record.data(), ISR_NEXT), 0);
  // A new id and code (the unique keys), the first row's category.
  const int32_t id = 1000000;
  std::memcpy(record.data() + def.idBytes() + def.column("id").offset, &id, sizeof id);
  record[static_cast<size_t>(code_.offset + code_.length - 1)] = 'Z';
  const int32_t largest = INT32_MAX;
  std::memcpy(record.data() + dated_.offset, &largest, sizeof largest);
  ASSERT_EQ(px7_iswrite(fd, record.data()), 0) << px7_iserrno;
  const int32_t added = px7_isrecnum;
  px7_isclose(fd);

  const Plain& first = plain_.front();
  // Described as a character part, as a dictionary may describe it, over
  // the file's native 4-byte part.
  RDIColumn& dated = table_->column(4);
  dated.index_type = 0;
  dated.index_operators = 1;
  dated.sql_type = SQL_INTEGER;
  dated.put = [](RDIColumn* col, Value* v) {
    std::memcpy(col->data, &v->payload.integer, 4);
    return 0;
  };
  f_.reset(table_->get());
  Qualifiers q(f_.mem);
  q.number(4, 11, first.dated);
  int32_t found = 0;
  ASSERT_EQ(score_fastmode(&f_.it, q.count(), q.get(), &found), 0);
  ASSERT_EQ(found, 1);
  ASSERT_EQ(start_fastmode(&f_.it, q.get(), q.count()), 0);
  ASSERT_EQ(f_.it.startkey, 3);
  alarm(20);
  std::set<int32_t> read;
  while (rdifetch_fastmode(&f_.it) == 0) {
    int32_t rowid = 0;
    isam_getrowid(table_->get()->id, &rowid);
    read.insert(rowid);
  }
  alarm(0);
  EXPECT_TRUE(f_.engine.errors.empty());
  std::set<int32_t> expected;
  for (const Plain& p : plain_)
    if (p.dated == first.dated) expected.insert(p.rowid);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(read, expected);
  EXPECT_EQ(read.count(added), 0u);
}

// The benchmark table's 4-byte integer id, typed with "=" alone on its
// index, is keyed by the file as a native long: a range on it starts that
// key only where the column reads its four bytes as the native integer the
// key compares, and the key's part lies on exactly those bytes.
TEST_F(FixtureScanTest, ARangeOnANativeLongKeyStartsItOnlyWhereTheColumnReadsThatInteger) {
  const auto& def = tw::pelago::fixture::productTable("bigtable");
  const int32_t id_at = def.idBytes() + def.column("id").offset;
  using Get = int32_t (*)(RDIColumn*, void*, int32_t, int32_t*);
  const Get native = [](RDIColumn* c, void* out, int32_t, int32_t* length) {
    std::memcpy(out, c->data, 4);
    *length = 4;
    return 0;
  };
  const Get swapped = [](RDIColumn* c, void* out, int32_t, int32_t* length) {
    auto* o = static_cast<unsigned char*>(out);
    for (int i = 0; i < 4; ++i) o[i] = c->data[3 - i];
    *length = 4;
    return 0;
  };
  struct {
    const char* name;
    Get get;
    int32_t sql_type;
    int32_t isam_key;  // the key the id's index is described over
    bool starts;
    bool descending = false;  // the dictionary's direction of the id's part
  } cases[] = {
      {"native integer", native, SQL_INTEGER, 1, true},
      {"other byte order", swapped, SQL_INTEGER, 1, false},
      {"not an integer column", native, SQL_CHAR, 1, false},
      {"a key whose parts lie elsewhere", native, SQL_INTEGER, 2, false},
      // The file's key runs upwards: read the dictionary's way down, a
      // range would start past the rows it holds.
      {"a dictionary that calls the part descending", native, SQL_INTEGER, 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DescribedTable ids({{"ISAM_ROWID", 0, 4, true}, {"ID", id_at, 4}},
                       {{1, -1, 1}, {2, c.isam_key, 2, c.descending}}, def.recordLength());
    RDIColumn& id = ids.column(2);
    id.index_operators = 1;
    id.sql_type = c.sql_type;
    id.get = c.get;
    id.put = [](RDIColumn* col, Value* v) {
      std::memcpy(col->data, &v->payload.integer, 4);
      return 0;
    };
    RDITable* t = ids.get();
    std::strcpy(t->filename, table_->get()->filename);
    t->id = table_->get()->id;
    f_.reset(t);
    Qualifiers q(f_.mem);
    q.number(2, RDI_OP_GREATER_EQUAL, 40).number(2, RDI_OP_LESS_EQUAL, 59);
    int32_t found = 0;
    ASSERT_EQ(select_index(&f_.it, q.count(), q.get(), &found), 0);
    EXPECT_EQ(found, c.starts ? 1 : 0);
    EXPECT_TRUE(f_.engine.errors.empty());
    if (!c.starts) continue;
    EXPECT_EQ(f_.it.startkey, 1);
    ASSERT_EQ(start_index(&f_.it, q.count(), q.get()), 0);
    // Rows were written in id order, so the record number is the id; the
    // scan ends on the first id past the range.
    std::vector<int32_t> expected;
    for (int32_t n = 40; n <= 59; ++n) expected.push_back(n);
    EXPECT_EQ(walk_scan(f_.it), expected);
  }
}

}  // namespace
