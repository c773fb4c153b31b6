// The row tests of a scan on a real ISAM file: qualifiers as the engine
// builds them ("column op integer constant", the constant a Value node)
// are decided on each record, on every access path, so a fetch hands out
// exactly the rows that satisfy them (NULL satisfies none); qualifiers of
// another shape are left to the engine; the column's read made for the test
// serves RDIGetData of the same record only, and a read that fails is
// handed out with its failure, never posted twice.
#include <algorithm>
#include <functional>

#include "storagedriver/tests/driver_tables.h"
#include "tw/sql_nodes.h"

namespace tw::pelago::testing {
namespace {

constexpr int32_t kA = 2, kB = 3;

struct Row {
  int32_t rowid;
  bool a_null;
  int32_t a, b;
  bool operator==(const Row& o) const {
    return rowid == o.rowid && a_null == o.a_null && (a_null || a == o.a) && b == o.b;
  }
};

// Qualifiers shaped as the engine's: the column's reference node, the
// constant as the expression node itself, the column's description.
class EngineQualifiers {
 public:
  explicit EngineQualifiers(tw_mem_handle* mem) : mem_(mem) {
    integer_info_.type_info.type = SQL_INTEGER;
    double_info_.type_info.type = SQL_DOUBLE;
  }
  EngineQualifiers& integer(int32_t column_id, int32_t operation, int32_t constant) {
    return add(column_id, operation, make(TW_VALUE_INTEGER, constant), &integer_info_);
  }
  EngineQualifiers& null_constant(int32_t column_id, int32_t operation) {
    Value* v = make(TW_VALUE_INTEGER, 0);
    v->null_indicator = -1;
    return add(column_id, operation, v, &integer_info_);
  }
  EngineQualifiers& double_constant(int32_t column_id, int32_t operation, double constant) {
    Value* v = make(TW_VALUE_DOUBLE, 0);
    v->payload.dbl = constant;
    return add(column_id, operation, v, &integer_info_);
  }
  // A column the engine holds as a double: its comparison is not an integer one.
  EngineQualifiers& as_double_column(int32_t column_id, int32_t operation, int32_t constant) {
    return add(column_id, operation, make(TW_VALUE_INTEGER, constant), &double_info_);
  }
  // A constant that is an expression of its own (the engine evaluates it).
  EngineQualifiers& expression(int32_t column_id, int32_t operation) {
    return add(column_id, operation, reinterpret_cast<Value*>(&sum_), &integer_info_);
  }
  RDIQualifier** get() {
    pointers_.clear();
    for (auto& q : records_) pointers_.push_back(q.get());
    return pointers_.data();
  }
  int32_t count() const { return static_cast<int32_t>(records_.size()); }

 private:
  Value* make(int32_t type, int32_t n) {
    Value* v = NewValue(mem_, 0);
    v->type = type;
    v->null_indicator = 0;
    v->payload.integer = n;
    return v;
  }
  EngineQualifiers& add(int32_t column_id, int32_t operation, Value* constant, RDIColumnInfo* info) {
    auto q = std::make_unique<RDIQualifier>();
    std::memset(q.get(), 0, sizeof *q);
    auto ref = std::make_unique<sql_column_reference>();
    std::memset(ref.get(), 0, sizeof *ref);
    ref->kind = TW_KIND_COLUMN_REFERENCE;
    ref->column_index = column_id - 1;
    q->column_id = column_id;
    q->operation = operation;
    q->column_info = info;
    q->expr = constant;
    q->value = constant;
    q->column_node = ref.get();
    references_.push_back(std::move(ref));
    records_.push_back(std::move(q));
    return *this;
  }
  tw_mem_handle* mem_;
  RDIColumnInfo integer_info_{};
  RDIColumnInfo double_info_{};
  sql_expression sum_{TW_KIND_EXPRESSION, TW_EXPR_OPERATOR, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
  std::vector<std::unique_ptr<sql_column_reference>> references_;
  std::vector<std::unique_ptr<RDIQualifier>> records_;
  std::vector<RDIQualifier*> pointers_;
};

// A getter standing in for a column's own: counts its reads and fails the
// read of one value, as a field the column's type cannot show does.
RDIColumnGet g_real_get = nullptr;
int32_t g_reads = 0;
int32_t g_failing_value = 0;
int32_t counting_get(RDIColumn* c, void* buffer, int32_t room, int32_t* out) {
  ++g_reads;
  const int32_t rc = g_real_get(c, buffer, room, out);
  int32_t v = 0;
  std::memcpy(&v, buffer, sizeof v);
  if (rc == 0 && *out != -1 && v == g_failing_value) return 3;
  return rc;
}

class RowTestsTest : public DriverTablesTest {
 protected:
  void SetUp() override {
    DriverTablesTest::SetUp();
    // A from -50 to 49 with every 7th NULL, B = row number; key 1 on B.
    for (int32_t r = 1; r <= 100; ++r) rows_.push_back({r, r % 7 == 0, r - 51, r});
    TableDef nums;
    nums.columns = {{"A", SQL_INTEGER}, {"B", SQL_SMALLINT}};
    nums.indexes = {{1, {kB}, true}};
    build("nums", nums, 100, [&](int32_t r, RDIColumn* columns) {
      const Row& row = rows_[static_cast<size_t>(r - 1)];
      put(columns, kA, row.a_null ? values_.null() : values_.integer(row.a));
      put(columns, kB, values_.integer(row.b));
    });
  }

  struct Fetched {
    std::vector<Row> rows;
    int32_t scan_method = 0;
    int32_t read_count = 0;
  };

  Fetched query(EngineQualifiers& q) {
    Fetched f;
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info("nums");
    EXPECT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, q.count(), q.get()), 0);
    f.scan_method = it->scan_method;
    int32_t rc = 0;
    while ((rc = RDIFetch(it)) == 0) {
      Row r{};
      SQLLEN length = 0;
      EXPECT_EQ(RDIGetData(it, 1, SQL_C_SLONG, &r.rowid, 4, &length), 0);
      EXPECT_EQ(RDIGetData(it, kA, SQL_C_SLONG, &r.a, 4, &length), 0);
      r.a_null = length == SQL_NULL_DATA;
      EXPECT_EQ(RDIGetData(it, kB, SQL_C_SLONG, &r.b, 4, &length), 0);
      f.rows.push_back(r);
    }
    EXPECT_EQ(rc, 2);
    f.read_count = it->read_count;
    RDICloseIterator(it);
    return f;
  }

  std::vector<Row> matching(const std::function<bool(const Row&)>& keep) const {
    return kept_rows(rows_, keep);
  }

  static void sort(std::vector<Row>& rows) {
    std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.rowid < y.rowid; });
  }

  std::vector<Row> rows_;
};

TEST_F(RowTestsTest, EachComparisonHandsOutExactlyTheRowsThatSatisfyIt) {
  using Keep = std::function<bool(const Row&)>;
  struct Case {
    const char* what;
    std::function<void(EngineQualifiers&)> qualify;
    Keep keep;
    int32_t scan_method;
  };
  const Case cases[] = {
      {"A < -40", [](EngineQualifiers& q) { q.integer(kA, RDI_OP_LESS, -40); },
       [](const Row& r) { return !r.a_null && r.a < -40; }, 4},
      {"A <= 0", [](EngineQualifiers& q) { q.integer(kA, RDI_OP_LESS_EQUAL, 0); },
       [](const Row& r) { return !r.a_null && r.a <= 0; }, 4},
      {"A > 45", [](EngineQualifiers& q) { q.integer(kA, RDI_OP_GREATER, 45); },
       [](const Row& r) { return !r.a_null && r.a > 45; }, 4},
      {"A >= 45", [](EngineQualifiers& q) { q.integer(kA, RDI_OP_GREATER_EQUAL, 45); },
       [](const Row& r) { return !r.a_null && r.a >= 45; }, 4},
      {"A = 3", [](EngineQualifiers& q) { q.integer(kA, RDI_OP_EQUAL, 3); },
       [](const Row& r) { return !r.a_null && r.a == 3; }, 4},
      {"A <> 3: NULL is not different either", [](EngineQualifiers& q) { q.integer(kA, RDI_OP_NOT_EQUAL, 3); },
       [](const Row& r) { return !r.a_null && r.a != 3; }, 4},
      {"-10 <= A <= 10, two tests of one column",
       [](EngineQualifiers& q) { q.integer(kA, RDI_OP_GREATER_EQUAL, -10).integer(kA, RDI_OP_LESS_EQUAL, 10); },
       [](const Row& r) { return !r.a_null && r.a >= -10 && r.a <= 10; }, 4},
      {"A > 0 and B < 80, two columns",
       [](EngineQualifiers& q) { q.integer(kA, RDI_OP_GREATER, 0).integer(kB, RDI_OP_LESS, 80); },
       [](const Row& r) { return !r.a_null && r.a > 0 && r.b < 80; }, 1},
      {"B = 30 and A > 0: the one row of the key, rejected",
       [](EngineQualifiers& q) { q.integer(kB, RDI_OP_EQUAL, 30).integer(kA, RDI_OP_GREATER, 0); },
       [](const Row&) { return false; }, 1},
      {"B = 61 and A > 0: the one row of the key",
       [](EngineQualifiers& q) { q.integer(kB, RDI_OP_EQUAL, 61).integer(kA, RDI_OP_GREATER, 0); },
       [](const Row& r) { return r.b == 61; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineQualifiers q(values_.mem());
    c.qualify(q);
    Fetched f = query(q);
    EXPECT_EQ(f.scan_method, c.scan_method);
    sort(f.rows);
    EXPECT_EQ(f.rows, matching(c.keep));
  }
}

TEST_F(RowTestsTest, QualifiersOfAnotherShapeAreLeftToTheEngine) {
  const std::function<void(EngineQualifiers&)> shapes[] = {
      [](EngineQualifiers& q) { q.null_constant(kA, RDI_OP_LESS); },
      [](EngineQualifiers& q) { q.double_constant(kA, RDI_OP_LESS, 0.5); },
      [](EngineQualifiers& q) { q.as_double_column(kA, RDI_OP_LESS, 0); },
      [](EngineQualifiers& q) { q.expression(kA, RDI_OP_LESS); },
  };
  for (const auto& shape : shapes) {
    EngineQualifiers q(values_.mem());
    shape(q);
    Fetched f = query(q);
    EXPECT_EQ(f.rows.size(), rows_.size());
  }
}

TEST_F(RowTestsTest, TheTestsReadServesOnlyTheRecordItWasMadeOn) {
  EngineQualifiers q(values_.mem());
  q.integer(kA, RDI_OP_GREATER, 40);
  RDIIterator* it = iterator();
  RDITableInfo sti = table_info("nums");
  ASSERT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, q.count(), q.get()), 0);
  ASSERT_EQ(RDIFetch(it), 0);
  int32_t a = 0;
  SQLLEN length = 0;
  ASSERT_EQ(RDIGetData(it, kA, SQL_C_SLONG, &a, 4, &length), 0);
  EXPECT_EQ(a, 41);
  EXPECT_EQ(length, 4);
  // Another row read into the record by its row id: its own value.
  Value* id = values_.row_key(5);
  RDIQualifier key = record(RDI_COLUMN_ROW_KEY, id);
  ASSERT_EQ(RDIFetchRow(it, &sti, 1, &key, 0, nullptr), 0);
  ASSERT_EQ(RDIGetData(it, kA, SQL_C_SLONG, &a, 4, &length), 0);
  EXPECT_EQ(a, -46);
  RDICloseIterator(it);
}

TEST_F(RowTestsTest, AReadThatFailsIsHandedOutWithItsFailureAndMadeOnce) {
  RDIIterator* it = iterator();
  RDITableInfo sti = table_info("nums");
  EngineQualifiers q(values_.mem());
  q.integer(kA, RDI_OP_GREATER, 40);
  ASSERT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, q.count(), q.get()), 0);
  RDIColumn& a_column = it->table->columns[kA - 1];
  g_real_get = a_column.get;
  g_reads = 0;
  g_failing_value = 20;  // row 71, which the test would otherwise reject
  a_column.get = counting_get;
  ASSERT_EQ(RDIFetch(it), 0);
  int32_t a = 0, rowid = 0;
  SQLLEN length = 0;
  EXPECT_EQ(RDIGetData(it, kA, SQL_C_SLONG, &a, 4, &length), 3);
  EXPECT_EQ(RDIGetData(it, 1, SQL_C_SLONG, &rowid, 4, &length), 0);
  EXPECT_EQ(rowid, 71);
  EXPECT_EQ(g_reads, 71);  // rows 1 to 71 read once each, the failing one too
  // The next rows come as before, their values from the test's read.
  ASSERT_EQ(RDIFetch(it), 0);
  EXPECT_EQ(RDIGetData(it, kA, SQL_C_SLONG, &a, 4, &length), 0);
  EXPECT_EQ(a, 41);
  EXPECT_EQ(g_reads, 92);
  a_column.get = g_real_get;
  RDICloseIterator(it);
}

}  // namespace
}  // namespace tw::pelago::testing
