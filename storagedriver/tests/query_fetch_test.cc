// Query start and row fetch through the entry points on a real ISAM file:
// whatever access path the qualifiers choose (an index, the row-id pseudo
// column, a fast-mode skip scan, the direct read of the data file), the rows
// fetched hold every row a plain filtered read of the file gives, once, with
// their values and row ids; the termination test's cadence, the single-row
// read, and the errors of a missing table, a missing right and a bad column.
#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "storagedriver/rdi_fetch.h"
#include "storagedriver/restriction_values.h"
#include "storagedriver/tests/driver_tables.h"

namespace tw::pelago::testing {
namespace {

using tw::testing::Qualifiers;

constexpr int32_t kA = 2, kB = 3, kC = 4;

struct Row {
  int32_t rowid;
  int32_t a, b;
  std::string c;
  bool operator<(const Row& o) const { return rowid < o.rowid; }
  bool operator==(const Row& o) const {
    return rowid == o.rowid && a == o.a && b == o.b && c == o.c;
  }
};

std::string c_of(int32_t a, int32_t b) { return "c" + std::to_string((7 * a + 3 * b) % 5); }

// What the fetch of one query gave.
struct Fetched {
  std::vector<Row> rows;
  int32_t scan_method = 0;
  int32_t read_count = 0;
  int32_t startkey = 0;
  int32_t start_mode = 0;
  int32_t start_length = 0;
};

class QueryFetchTest : public DriverTablesTest {
 protected:
  void SetUp() override {
    DriverTablesTest::SetUp();
    // A in 1-20, B in 1-10 except where A + B is a multiple of 9, written
    // B by B so that record order is not key order. ISAM keys: 1 (A, B)
    // unique, 2 C with duplicates.
    for (int32_t b = 1; b <= 10; ++b)
      for (int32_t a = 1; a <= 20; ++a)
        if ((a + b) % 9 != 0) rows_.push_back({static_cast<int32_t>(rows_.size()) + 1, a, b, c_of(a, b)});
    TableDef grid;
    grid.columns = {{"A", SQL_INTEGER}, {"B", SQL_INTEGER}, {"C", SQL_CHAR, 3}};
    grid.indexes = {{1, {kA, kB}, true}, {2, {kC}, false}};
    build("grid", grid, static_cast<int32_t>(rows_.size()), [&](int32_t r, RDIColumn* columns) {
      const Row& row = rows_[static_cast<size_t>(r - 1)];
      put(columns, kA, values_.integer(row.a));
      put(columns, kB, values_.integer(row.b));
      put(columns, kC, values_.text(row.c));
    });
  }

  Fetched query(Qualifiers& q, const std::string& table = "grid") {
    Fetched f;
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info(table);
    EXPECT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, q.count(), q.get()), 0);
    f.scan_method = it->scan_method;
    f.startkey = it->startkey;
    f.start_mode = it->start_mode;
    f.start_length = it->start_length;
    f.rows = fetch_all(it);
    f.read_count = it->read_count;
    RDICloseIterator(it);
    return f;
  }

  std::vector<Row> fetch_all(RDIIterator* it) {
    std::vector<Row> rows;
    int32_t rc = 0;
    while ((rc = RDIFetch(it)) == 0) {
      Row r{};
      unsigned char key[RDI_ROW_KEY_SIZE];
      SQLLEN length = 0;
      EXPECT_EQ(RDIGetData(it, RDI_COLUMN_ROW_KEY, SQL_C_CHAR, key, sizeof key, &length), 0);
      EXPECT_EQ(length, 4);
      std::memcpy(&r.rowid, key, 4);
      // The row-id pseudo column gives the same number, whatever the path.
      int32_t pseudo = 0;
      EXPECT_EQ(RDIGetData(it, 1, SQL_C_SLONG, &pseudo, 4, &length), 0);
      EXPECT_EQ(pseudo, r.rowid);
      EXPECT_EQ(RDIGetData(it, kA, SQL_C_SLONG, &r.a, 4, &length), 0);
      EXPECT_EQ(RDIGetData(it, kB, SQL_C_SLONG, &r.b, 4, &length), 0);
      char text[8] = {};
      EXPECT_EQ(RDIGetData(it, kC, SQL_C_CHAR, text, sizeof text, &length), 0);
      r.c.assign(text, static_cast<size_t>(length));
      while (!r.c.empty() && r.c.back() == ' ') r.c.pop_back();  // CHAR reads blank-padded
      rows.push_back(r);
    }
    EXPECT_EQ(rc, 2);
    return rows;
  }

  std::vector<Row> matching(const std::function<bool(const Row&)>& keep) const {
    return kept_rows(rows_, keep);
  }

  std::vector<Row> rows_;
};

TEST_F(QueryFetchTest, EveryAccessPathFetchesExactlyTheQualifyingRows) {
  struct Case {
    const char* what;
    std::function<void(Qualifiers&)> qualify;
    std::function<bool(const Row&)> keep;
    int32_t scan_method;
    bool exact;  // the access path itself returns only qualifying rows
  };
  const Case cases[] = {
      {"no qualifier: direct read", [](Qualifiers&) {}, [](const Row&) { return true; }, 4, true},
      {"A = 7", [](Qualifiers& q) { q.number(kA, RDI_OP_EQUAL, 7); },
       [](const Row& r) { return r.a == 7; }, 1, true},
      {"A = 7, B >= 4",
       [](Qualifiers& q) { q.number(kA, RDI_OP_EQUAL, 7).number(kB, RDI_OP_GREATER_EQUAL, 4); },
       [](const Row& r) { return r.a == 7 && r.b >= 4; }, 1, false},
      {"A >= 18", [](Qualifiers& q) { q.number(kA, RDI_OP_GREATER_EQUAL, 18); },
       [](const Row& r) { return r.a >= 18; }, 1, true},
      {"A < 3", [](Qualifiers& q) { q.number(kA, RDI_OP_LESS, 3); },
       [](const Row& r) { return r.a < 3; }, 1, false},
      {"5 < A <= 8",
       [](Qualifiers& q) { q.number(kA, RDI_OP_GREATER, 5).number(kA, RDI_OP_LESS_EQUAL, 8); },
       [](const Row& r) { return r.a > 5 && r.a <= 8; }, 1, false},
      {"C = c2", [](Qualifiers& q) { q.text(kC, RDI_OP_EQUAL, "c2"); },
       [](const Row& r) { return r.c == "c2"; }, 1, true},
      {"row id = 57", [](Qualifiers& q) { q.number(1, RDI_OP_EQUAL, 57); },
       [](const Row& r) { return r.rowid == 57; }, 2, true},
      {"row id >= 150", [](Qualifiers& q) { q.number(1, RDI_OP_GREATER_EQUAL, 150); },
       [](const Row& r) { return r.rowid >= 150; }, 1, true},
      {"row id = 57 and A = 3",
       [](Qualifiers& q) { q.number(1, RDI_OP_EQUAL, 57).number(kA, RDI_OP_EQUAL, 3); },
       [](const Row& r) { return r.rowid == 57 && r.a == 3; }, 1, false},
      {"B = 3: fast mode", [](Qualifiers& q) { q.number(kB, RDI_OP_EQUAL, 3); },
       [](const Row& r) { return r.b == 3; }, 3, true},
      {"B = 6: fast mode, skipped where missing", [](Qualifiers& q) { q.number(kB, RDI_OP_EQUAL, 6); },
       [](const Row& r) { return r.b == 6; }, 3, true},
      {"A <> 7 shapes nothing", [](Qualifiers& q) { q.number(kA, RDI_OP_NOT_EQUAL, 7); },
       [](const Row& r) { return r.a != 7; }, 4, false},
      {"A = 7 without expression", [](Qualifiers& q) { q.without_expression(kA, RDI_OP_EQUAL); },
       [](const Row& r) { return r.a == 7; }, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Qualifiers q(values_.mem());
    c.qualify(q);
    Fetched f = query(q);
    EXPECT_EQ(f.scan_method, c.scan_method);
    std::vector<Row> got = f.rows;
    std::sort(got.begin(), got.end());
    EXPECT_TRUE(std::adjacent_find(got.begin(), got.end(), [](const Row& x, const Row& y) {
                  return x.rowid == y.rowid;
                }) == got.end());
    // Every row fetched is the file's row of that row id.
    for (const Row& r : got) {
      ASSERT_GE(r.rowid, 1);
      ASSERT_LE(r.rowid, static_cast<int32_t>(rows_.size()));
      EXPECT_EQ(r, rows_[static_cast<size_t>(r.rowid - 1)]);
    }
    std::vector<Row> filtered;
    for (const Row& r : got)
      if (c.keep(r)) filtered.push_back(r);
    EXPECT_EQ(filtered, matching(c.keep));
    if (c.exact) {
      EXPECT_EQ(got.size(), filtered.size());
    }
  }
  // Without fast mode a free leading part leaves the direct read.
  h_->fastmode = 0;
  Qualifiers q(values_.mem());
  q.number(kB, RDI_OP_EQUAL, 3);
  EXPECT_EQ(query(q).scan_method, 4);
}

TEST_F(QueryFetchTest, TerminationIsTestedOnEveryRowThenEveryTenth) {
  // A = 1 and B < 8: rows 1-7 of the prefix qualify and row 8 (B = 9) is
  // tested and ends the scan.
  Qualifiers first(values_.mem());
  first.number(kA, RDI_OP_EQUAL, 1).number(kB, RDI_OP_LESS, 8);
  Fetched f = query(first);
  EXPECT_EQ(f.rows.size(), 7u);
  EXPECT_EQ(f.read_count, 8);
  // A < 3: 18 rows qualify; row 19 falls between tests (every 10th row after
  // the first ten) and row 20 ends the scan.
  Qualifiers range(values_.mem());
  range.number(kA, RDI_OP_LESS, 3);
  f = query(range);
  ASSERT_EQ(f.rows.size(), 19u);
  EXPECT_EQ(f.rows[18].a, 3);
  EXPECT_EQ(f.read_count, 20);
}

TEST_F(QueryFetchTest, AUniqueEqualityReadsOneRowAndTheNextFetchEnds) {
  Qualifiers q(values_.mem());
  q.number(kA, RDI_OP_EQUAL, 4).number(kB, RDI_OP_EQUAL, 2);
  RDIIterator* it = iterator();
  RDITableInfo sti = table_info("grid");
  ASSERT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, q.count(), q.get()), 0);
  ASSERT_EQ(RDIFetch(it), 0);
  int32_t a = 0, b = 0;
  SQLLEN length = 0;
  RDIGetData(it, kA, SQL_C_SLONG, &a, 4, &length);
  RDIGetData(it, kB, SQL_C_SLONG, &b, 4, &length);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(RDIFetch(it), 2);
  EXPECT_EQ(it->read_count, 1);
  RDICloseIterator(it);
}

TEST_F(QueryFetchTest, AResetIteratorReadsTheSameTableWithoutALookup) {
  RDIIterator* it = iterator();
  RDITableInfo sti = table_info("grid");
  ASSERT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, 0, nullptr), 0);
  const int32_t described = describe_count();
  EXPECT_EQ(fetch_all(it).size(), rows_.size());
  ASSERT_EQ(RDIResetIterator(it), 0);
  Qualifiers q(values_.mem());
  q.number(kA, RDI_OP_EQUAL, 9);
  ASSERT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, q.count(), q.get()), 0);
  EXPECT_EQ(fetch_all(it).size(), matching([](const Row& r) { return r.a == 9; }).size());
  EXPECT_EQ(describe_count(), described);
  RDICloseIterator(it);
}

// A join restarts its inner table's iterator once per outer row, mostly
// with the same qualifiers and a new key value; a restart reuses what the
// last start set up. Each restart below must fetch what a new iterator
// fetches: after a changed value, a NULL key, another restriction shape,
// another index, and a change to the file made through another handle.
TEST_F(QueryFetchTest, RestartsFetchWhatAFreshIteratorFetches) {
  Qualifiers eq_a(values_.mem());
  eq_a.number(kA, RDI_OP_EQUAL, 0);
  Qualifiers a_and_b(values_.mem());
  a_and_b.number(kA, RDI_OP_EQUAL, 5).number(kB, RDI_OP_EQUAL, 2);
  Qualifiers a_and_range(values_.mem());
  a_and_range.number(kA, RDI_OP_EQUAL, 5).number(kB, RDI_OP_GREATER, 4);
  Qualifiers eq_c(values_.mem());
  eq_c.text(kC, RDI_OP_EQUAL, "c2");
  auto* a_value = static_cast<Value*>(eq_a.at(0)->value);
  Qualifiers other_a(values_.mem());
  other_a.number(kA, RDI_OP_EQUAL, 4);
  Qualifiers eq_row(values_.mem());
  eq_row.number(1, RDI_OP_EQUAL, 7);
  auto* row_value = static_cast<Value*>(eq_row.at(0)->value);

  auto delete_row = [&](int32_t a, int32_t b) {
    const int fd = px7_isopen(table_defs()["grid"].file.c_str(), ISM_INOUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0);
    for (const Row& r : rows_) {
      if (r.a == a && r.b == b) {
        EXPECT_EQ(px7_isdelrec(fd, r.rowid), 0) << px7_iserrno;
      }
    }
    px7_isclose(fd);
    rows_.erase(std::remove_if(rows_.begin(), rows_.end(),
                               [&](const Row& r) { return r.a == a && r.b == b; }),
                rows_.end());
  };
  struct Step {
    const char* what;
    Qualifiers* q;
    std::function<void()> before;
    std::function<bool(const Row&)> keep;  // NULL: no row
  };
  const Step steps[] = {
      {"A = 3", &eq_a, [&] { a_value->payload.integer = 3; }, [](const Row& r) { return r.a == 3; }},
      {"A = 7", &eq_a, [&] { a_value->payload.integer = 7; }, [](const Row& r) { return r.a == 7; }},
      {"A = NULL", &eq_a, [&] { a_value->null_indicator = -1; }, nullptr},
      {"A = 7 again", &eq_a, [&] { a_value->null_indicator = 0; },
       [](const Row& r) { return r.a == 7; }},
      {"A = 5 AND B = 2", &a_and_b, [] {}, [](const Row& r) { return r.a == 5 && r.b == 2; }},
      {"A = 5 AND B > 4", &a_and_range, [] {}, [](const Row& r) { return r.a == 5 && r.b > 4; }},
      {"A = 12", &eq_a, [&] { a_value->payload.integer = 12; }, [](const Row& r) { return r.a == 12; }},
      {"C = 'c2'", &eq_c, [] {}, [](const Row& r) { return r.c == "c2"; }},
      {"A = 12 after a delete", &eq_a, [&] { delete_row(12, 3); },
       [](const Row& r) { return r.a == 12; }},
      {"A = 13", &eq_a, [&] { a_value->payload.integer = 13; }, [](const Row& r) { return r.a == 13; }},
      // The same shape in other qualifier records, then the row id between
      // two equalities on A.
      {"A = 4 in other records", &other_a, [] {}, [](const Row& r) { return r.a == 4; }},
      {"row id 7", &eq_row, [] {}, [](const Row& r) { return r.rowid == 7; }},
      {"row id 9", &eq_row, [&] { row_value->payload.integer = 9; }, [](const Row& r) { return r.rowid == 9; }},
      {"A = 13 after the row id", &eq_a, [] {}, [](const Row& r) { return r.a == 13; }},
  };
  RDIIterator* it = iterator();
  RDITableInfo sti = table_info("grid");
  tw_mem_handle* plain_mem = nullptr;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    ASSERT_EQ(RDIResetIterator(it), 0);
    ASSERT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, step.q->count(), step.q->get()), 0);
    const int32_t method = it->scan_method;
    std::vector<Row> restarted = fetch_all(it);
    std::sort(restarted.begin(), restarted.end());
    Fetched fresh = query(*step.q);
    std::sort(fresh.rows.begin(), fresh.rows.end());
    EXPECT_EQ(restarted, fresh.rows);
    EXPECT_EQ(method, fresh.scan_method);
    if (step.keep) {
      EXPECT_EQ(restarted, matching(step.keep));
      EXPECT_FALSE(restarted.empty());
    } else {
      EXPECT_TRUE(restarted.empty());
    }
    // A start that needed no memory of its own leaves the handle to the next.
    const bool plain = step.q == &eq_a && step.keep;
    if (plain && plain_mem != nullptr) {
      EXPECT_EQ(it->mem, plain_mem);
    }
    plain_mem = plain ? it->mem : nullptr;
  }
  RDICloseIterator(it);
}

// Each statement opens a new iterator on the table the cache hands out
// again, with the index choice the last statement's iterator kept. Taken
// only for the same qualifier shape, it must start and fetch as the first
// statement on a newly described table does, whatever shape came before.
TEST_F(QueryFetchTest, StatementsOnACachedTableStartAsTheFirstStatementDoes) {
  Qualifiers eq_a(values_.mem());
  eq_a.number(kA, RDI_OP_EQUAL, 6);
  Qualifiers eq_b(values_.mem());
  eq_b.number(kB, RDI_OP_EQUAL, 6);
  Qualifiers a_and_b(values_.mem());
  a_and_b.number(kA, RDI_OP_EQUAL, 5).number(kB, RDI_OP_EQUAL, 2);
  Qualifiers a_and_range(values_.mem());
  a_and_range.number(kA, RDI_OP_EQUAL, 5).number(kB, RDI_OP_GREATER, 4);
  Qualifiers range_a(values_.mem());
  range_a.number(kA, RDI_OP_GREATER, 17);
  Qualifiers eq_c(values_.mem());
  eq_c.text(kC, RDI_OP_EQUAL, "c2");
  Qualifiers eq_row(values_.mem());
  eq_row.number(1, RDI_OP_EQUAL, 7);
  struct Step {
    const char* what;
    Qualifiers* q;
    std::function<bool(const Row&)> keep;
  };
  const Step steps[] = {
      {"A = 6", &eq_a, [](const Row& r) { return r.a == 6; }},
      {"A = 6 again", &eq_a, [](const Row& r) { return r.a == 6; }},
      {"C = 'c2'", &eq_c, [](const Row& r) { return r.c == "c2"; }},
      {"A = 6 after C", &eq_a, [](const Row& r) { return r.a == 6; }},
      {"B = 6, no index leads with B", &eq_b, [](const Row& r) { return r.b == 6; }},
      {"A = 6 after B", &eq_a, [](const Row& r) { return r.a == 6; }},
      {"A = 5 AND B = 2", &a_and_b, [](const Row& r) { return r.a == 5 && r.b == 2; }},
      {"A = 5 AND B > 4", &a_and_range, [](const Row& r) { return r.a == 5 && r.b > 4; }},
      {"A > 17", &range_a, [](const Row& r) { return r.a > 17; }},
      {"A = 6 after a range", &eq_a, [](const Row& r) { return r.a == 6; }},
      {"row id 7", &eq_row, [](const Row& r) { return r.rowid == 7; }},
      {"A = 6 after the row id", &eq_a, [](const Row& r) { return r.a == 6; }},
      {"C = 'c2' again", &eq_c, [](const Row& r) { return r.c == "c2"; }},
  };
  std::vector<Fetched> kept;
  for (const Step& step : steps) {
    kept.push_back(query(*step.q));
    // The released table's element holds the choice for the next statement.
    ASSERT_NE(h_->cache, nullptr);
    EXPECT_EQ(h_->cache->choice.table, h_->cache->table) << step.what;
  }
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].what);
    cacheclear(h_);
    Fetched first = query(*steps[i].q);
    std::vector<Row> rows = kept[i].rows, expected = first.rows;
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(rows, matching(steps[i].keep));
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(kept[i].scan_method, first.scan_method);
    EXPECT_EQ(kept[i].startkey, first.startkey);
    EXPECT_EQ(kept[i].start_mode, first.start_mode);
    EXPECT_EQ(kept[i].start_length, first.start_length);
    EXPECT_EQ(kept[i].read_count, first.read_count);
  }

  // While the scoring is logged every statement scores afresh, and a log
  // shows each scoring.
  std::string log = dir_.file("rdi.log");
  char* const connection_log = h_->log_file;
  h_->log_file = log.data();
  h_->log_reopen = 1;
  h_->log_mask = 64;
  for (int n = 0; n < 2; ++n) EXPECT_EQ(query(eq_a).rows, kept[0].rows);
  h_->log_mask = 0;
  h_->log_file = connection_log;
  std::ifstream in(log);
  std::string line;
  int scorings = 0;
  while (std::getline(in, line)) scorings += line.find("SCORING TABLE") != std::string::npos ? 1 : 0;
  EXPECT_EQ(scorings, 2);
}

TEST_F(QueryFetchTest, TheDirectReadSkipsDeletedSlotsAndGivesSlotNumbers) {
  for (int32_t gone : {3, 4}) {
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info("grid");
    RDIQualifier key = record(RDI_COLUMN_ROW_KEY, values_.row_key(gone));
    SQLLEN changed = 0;
    ASSERT_EQ(RDIDeleteRow(it, &sti, 1, &key, &changed), 0);
    EXPECT_EQ(changed, 1);
    RDICloseIterator(it);
  }
  Qualifiers none(values_.mem());
  Fetched f = query(none);
  EXPECT_EQ(f.scan_method, 4);
  ASSERT_EQ(f.rows.size(), rows_.size() - 2);
  EXPECT_EQ(f.rows[0], rows_[0]);
  EXPECT_EQ(f.rows[1], rows_[1]);
  EXPECT_EQ(f.rows[2], rows_[4]);  // the third live row is row 5
  EXPECT_EQ(f.rows[2].rowid, 5);
}

TEST_F(QueryFetchTest, MissingTablesRightsAndColumnsAreReported) {
  RDIIterator* it = iterator();
  RDITableInfo sti = table_info("nothere");
  snprintf(sti.catalog, sizeof sti.catalog, "CAT");
  snprintf(sti.schema, sizeof sti.schema, "SCH");
  engine_.errors.clear();
  EXPECT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, 0, nullptr), 3);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_EQ(engine_.errors[0].native, 215);
  EXPECT_EQ(engine_.errors[0].message, "Table CAT.SCH.nothere cannot be found.");
  EXPECT_EQ(engine_.errors[0].target, static_cast<void*>(this));
  RDICloseIterator(it);

  it = iterator();
  sti = table_info("nothere");
  engine_.errors.clear();
  EXPECT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, 0, nullptr), 3);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_EQ(engine_.errors[0].message, "Table nothere cannot be found.");
  RDICloseIterator(it);

  TableDef secret = table_defs()["grid"];
  secret.privileges = 14;
  table_defs()["secret"] = secret;
  it = iterator();
  sti = table_info("secret");
  engine_.errors.clear();
  EXPECT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, 0, nullptr), 3);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_EQ(engine_.errors[0].native, 207);
  EXPECT_EQ(engine_.errors[0].message, "User does not have select privilege for table secret.");
  RDICloseIterator(it);

  it = iterator();
  sti = table_info("grid");
  ASSERT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, 0, nullptr), 0);
  ASSERT_EQ(RDIFetch(it), 0);
  int32_t value = 0;
  SQLLEN length = 0;
  engine_.errors.clear();
  for (int32_t column : {0, 5, RDI_COLUMN_ROW_ID}) {
    EXPECT_EQ(RDIGetData(it, column, SQL_C_SLONG, &value, 4, &length), 3) << column;
  }
  ASSERT_EQ(natives(), (std::vector<int32_t>{216, 216, 216}));
  RDICloseIterator(it);
}

TEST_F(QueryFetchTest, TheRowKeyIsTheRowIdPaddedWithZeros) {
  Qualifiers q(values_.mem());
  q.number(1, RDI_OP_EQUAL, 170);
  RDIIterator* it = iterator();
  RDITableInfo sti = table_info("grid");
  ASSERT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, q.count(), q.get()), 0);
  ASSERT_EQ(RDIFetch(it), 0);
  unsigned char key[RDI_ROW_KEY_SIZE];
  std::memset(key, 0xAA, sizeof key);
  SQLLEN length = 0;
  ASSERT_EQ(RDIGetData(it, RDI_COLUMN_ROW_KEY, SQL_C_CHAR, key, sizeof key, &length), 0);
  unsigned char want[RDI_ROW_KEY_SIZE] = {};
  const int32_t rowid = 170;
  std::memcpy(want, &rowid, 4);
  EXPECT_EQ(std::memcmp(key, want, sizeof key), 0);
  EXPECT_EQ(RDIFetch(it), 2);
  RDICloseIterator(it);
}

TEST_F(QueryFetchTest, FastModeSkipsToEachLeadingValueAndPastTheFixedOne) {
  // Key (A, B, C) with B fixed and C free after it: every A jumps to
  // (A, b), and entries past b jump to the next A. Some (A, b) are missing.
  struct Tri {
    int32_t rowid, a, b, c;
  };
  std::vector<Tri> tri;
  for (int32_t c = 3; c >= 1; --c)
    for (int32_t a = 1; a <= 6; ++a)
      for (int32_t b = 1; b <= 4; ++b)
        if ((a * b + c) % 4 != 0) tri.push_back({static_cast<int32_t>(tri.size()) + 1, a, b, c});
  TableDef def;
  def.columns = {{"A", SQL_INTEGER}, {"B", SQL_INTEGER}, {"C", SQL_INTEGER}};
  def.indexes = {{1, {2, 3, 4}, false}};
  build("tri", def, static_cast<int32_t>(tri.size()), [&](int32_t r, RDIColumn* columns) {
    const Tri& t = tri[static_cast<size_t>(r - 1)];
    put(columns, 2, values_.integer(t.a));
    put(columns, 3, values_.integer(t.b));
    put(columns, 4, values_.integer(t.c));
  });
  for (int32_t fixed : {1, 2, 4}) {
    SCOPED_TRACE(fixed);
    Qualifiers q(values_.mem());
    q.number(3, RDI_OP_EQUAL, fixed);
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info("tri");
    ASSERT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, q.count(), q.get()), 0);
    EXPECT_EQ(it->scan_method, 3);
    std::vector<int32_t> got, want;
    while (RDIFetch(it) == 0) {
      int32_t rowid = 0, b = 0;
      SQLLEN length = 0;
      RDIGetData(it, 1, SQL_C_SLONG, &rowid, 4, &length);
      RDIGetData(it, 3, SQL_C_SLONG, &b, 4, &length);
      EXPECT_EQ(b, fixed);
      got.push_back(rowid);
    }
    RDICloseIterator(it);
    for (const Tri& t : tri)
      if (t.b == fixed) want.push_back(t.rowid);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

// A catalogue producer of five rows.
int32_t g_produced = 0;
int32_t five_rows(RDIIterator*) { return ++g_produced <= 5 ? 0 : 2; }

TEST_F(QueryFetchTest, ACatalogueScanSkipsRowsItsFilterRejects) {
  RDIIterator* it = iterator();
  it->fetch = rdifetch_metadata;
  it->catalogue_fetch = five_rows;
  Value* one = values_.integer(1);
  Value* two = values_.integer(2);
  // A filter that rejects every row: the producer runs dry.
  g_produced = 0;
  it->validrow = setup_op(it, RDI_OP_EQUAL, reinterpret_cast<Node*>(one), reinterpret_cast<Node*>(two));
  EXPECT_EQ(RDIFetch(it), 2);
  EXPECT_EQ(g_produced, 6);
  EXPECT_EQ(it->read_count, 5);
  // One that takes every row, until a termination condition holds.
  g_produced = 0;
  it->validrow = setup_op(it, RDI_OP_EQUAL, reinterpret_cast<Node*>(one), reinterpret_cast<Node*>(one));
  EXPECT_EQ(RDIFetch(it), 0);
  EXPECT_EQ(RDIFetch(it), 0);
  it->terminate = it->validrow;
  EXPECT_EQ(RDIFetch(it), 2);
  EXPECT_EQ(g_produced, 3);
  RDICloseIterator(it);
}

}  // namespace
}  // namespace tw::pelago::testing
