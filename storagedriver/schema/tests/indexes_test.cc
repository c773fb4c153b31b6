// Tests of the index operations on real dictionary files: the rows an index
// gets and the table's counts, the primary key a unique index becomes, the
// refusals, finding an index's table by name, dropping an index with the
// renumbering of the later ones, and loading a table's index parts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storagedriver/schema/indexes.h"
#include "storagedriver/schema/tests/dictionary_fixture.h"

namespace tw::schema::testing {
namespace {

// Clearing the structure first means any field not set here reaches the index code as zero.
// Direction 1 is recorded as ascending and 0 as descending. The tests give a key number on the
// first column of an index: with 2 on A and the default 0 on B, both rows record ISAM key 2.
RDIIndexColumn index_column(const char* name, int32_t id, int32_t direction = 1,
                            int32_t key_number = 0) {
  RDIIndexColumn c;
  std::memset(&c, 0, sizeof c);
  std::strcpy(c.column_name, name);
  c.column_id = id;
  c.direction = direction;
  c.key_number = key_number;
  return c;
}

// The iterator holds one loaded table at a time. make_table writes the table row and the columns
// and then loads them; create_index and drop_index change the dictionary files, and index_rows and
// counts read the result back from those files, not from the iterator. A test goes back to a table
// made earlier with load_table, because make_table would write its rows a second time.
class IndexesTest : public DictionaryTest {
 protected:
  void SetUp() override {
    DictionaryTest::SetUp();
    t_ = table_info("s", "t");
    u_ = table_info("s", "u");
  }
  // A table with columns A CHAR(4), B INTEGER, C LONGVARCHAR, D SMALLINT
  // (and the primary key given), loaded into the iterator as
  // RDICreateIndex loads it.
  void make_table(RDITableInfo& t, std::vector<RDIColumnDef> keys = {}, int32_t primary_key = 0) {
    // load_table reads this row back for the record size, and counts later takes its totals from
    // it. A primary_key other than 0 presets PRIMARY_KEY without any index rows behind it.
    put_table_row(t, 0, 0, 0, primary_key);
    // The ids passed to index_column follow this order: A is 1, B is 2, C is 3 and D is 4.
    ASSERT_EQ(create(t, {column_def("A", 1, 4), column_def("B", 4), column_def("C", -1),
                         column_def("D", 5)},
                     keys),
              0)
        << last_error();
    load_table(t);
  }
  void load_table(RDITableInfo& t) {
    // prepare clears the iterator's table and gives it arrays for 4 columns, the number make_table
    // creates, so it has to run before smi_columninfo fills them.
    prepare(t.name, 4, integer(table_row(t.name), kTabRecordSize));
    ASSERT_EQ(smi_columninfo(&iterator_, t.catalog, t.schema, t.name), 0) << last_error();
  }
  // The unique argument runs the same way as NON_UNIQUE: 0 makes a unique index and is stored as
  // 0, while 1 allows duplicates and is stored as 1. The index is always qualified with "s".
  int32_t create_index(RDITableInfo& t, const char* name, int32_t unique,
                       std::vector<RDIIndexColumn> columns) {
    RDIIndexName index = table_info("s", name);
    return smi_indexcreate(&iterator_, &t, &index, unique, static_cast<int32_t>(columns.size()),
                           columns.data());
  }
  // Takes the qualifier separately because the primary key's rows stand under the table's name
  // instead of "s". On success key_number receives the ISAM key of the dropped index, which the
  // caller hands to smi_indexkeydeleted to finish the renumbering.
  int32_t drop_index(RDITableInfo& t, const char* qualifier, const char* name,
                     int32_t* key_number) {
    RDIIndexName index = table_info(qualifier, name);
    return smi_indexdrop(&iterator_, &index, &t, key_number);
  }
  // INDEX_NAME, INDEX_ORDINAL and ISAM_KEY_NUMBER of each index row of the
  // table, in key order.
  std::vector<std::string> index_rows(const char* table) {
    std::vector<std::string> out;
    // There is one string per row, not per index, so an index of two columns would appear twice.
    // An index "three" with ordinal 2 and ISAM key 3 reads "three/2/3".
    for (const Row& r : rows_of(SMI_INDEX, table))
      out.push_back(text(r, kIdxName) + "/" + std::to_string(integer(r, kIdxIndexOrdinal)) + "/" +
                    std::to_string(integer(r, kIdxIsamKeyNumber)));
    return out;
  }
  // Gives the index count, the segment count and PRIMARY_KEY, in that order. Segments are the
  // index columns added up over all indexes of the table, so one index of two columns counts as 1
  // and 2.
  std::vector<int32_t> counts(const char* table) {
    Row r = table_row(table);
    return {integer(r, kTabIndexCount), integer(r, kTabIndexSegments),
            integer(r, kTabPrimaryKey)};
  }

  RDITableInfo t_, u_;
};

// The table starts with PRIMARY_KEY 0, which is why the first unique index is taken as the primary
// key: its rows get type 2 and the primary flag 1. Later indexes get type 3 and flag 0, unique or
// not.
TEST_F(IndexesTest, CreateWritesARowPerColumnAndTheUniqueOneBecomesThePrimaryKey) {
  make_table(t_);
  ASSERT_EQ(create_index(t_, "byname", 0, {index_column("A", 1, 1, 2), index_column("B", 2, 0)}),
            0)
      << last_error();
  std::vector<Row> r = rows_of(SMI_INDEX, "t");
  ASSERT_EQ(r.size(), 2u);
  // The columns differ in direction, and this shows in two fields: ascending A gives "A" and
  // segment type 0, descending B gives "D" and 128.
  const struct {
    const char* column;
    int32_t id;
    const char* direction;
    int32_t segment_type;
  } expected[] = {{"A", 1, "A", 0}, {"B", 2, "D", 128}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].column);
    EXPECT_EQ(text(r[i], kIdxSchema), "s");
    EXPECT_EQ(text(r[i], kIdxQualifier), "s");
    EXPECT_EQ(text(r[i], kIdxName), "byname");
    EXPECT_EQ(integer(r[i], kIdxNonUnique), 0);
    EXPECT_EQ(integer(r[i], kIdxType), 2);
    EXPECT_EQ(integer(r[i], kIdxPrimary), 1);
    EXPECT_EQ(integer(r[i], kIdxIndexOrdinal), 1);
    EXPECT_EQ(integer(r[i], kIdxColumnOrdinal), static_cast<int32_t>(i) + 1);
    EXPECT_EQ(text(r[i], kIdxColumnName), expected[i].column);
    EXPECT_EQ(integer(r[i], kIdxColumnId), expected[i].id);
    EXPECT_EQ(text(r[i], kIdxAscOrDesc), expected[i].direction);
    EXPECT_EQ(integer(r[i], kIdxIsamSegmentType), expected[i].segment_type);
    EXPECT_EQ(integer(r[i], kIdxIsamKeyNumber), 2);
    EXPECT_EQ(integer(r[i], kIdxCardinality), 0);
    EXPECT_EQ(integer(r[i], kIdxPages), 0);
    EXPECT_TRUE(null(r[i], kIdxFilterCondition));
  }
  EXPECT_EQ(counts("t"), (std::vector<int32_t>{1, 2, 2}));

  // A second unique index and a non-unique one are neither of them the key.
  ASSERT_EQ(create_index(t_, "byd", 0, {index_column("D", 4, 1, 3)}), 0) << last_error();
  // The rows come back in the order of the ordinals, not of the names: byname fills r[0] and r[1],
  // byd is r[2] and byb is r[3], although "byb" sorts before "byd".
  ASSERT_EQ(create_index(t_, "byb", 1, {index_column("B", 2, 1, 4)}), 0) << last_error();
  r = rows_of(SMI_INDEX, "t");
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(integer(r[2], kIdxType), 3);
  EXPECT_EQ(integer(r[2], kIdxPrimary), 0);
  EXPECT_EQ(integer(r[2], kIdxNonUnique), 0);
  EXPECT_EQ(integer(r[2], kIdxIndexOrdinal), 2);
  EXPECT_EQ(integer(r[3], kIdxNonUnique), 1);
  EXPECT_EQ(integer(r[3], kIdxIndexOrdinal), 3);
  // Three indexes with 2 + 1 + 1 columns make 4 segments, and PRIMARY_KEY keeps the value the
  // first index gave it.
  EXPECT_EQ(counts("t"), (std::vector<int32_t>{3, 4, 2}));
}

TEST_F(IndexesTest, CreateRefusals) {
  make_table(t_);
  make_table(u_);
  // A column that cannot be indexed, second: nothing is written, so the
  // table's next index still takes the first ordinal.
  EXPECT_EQ(create_index(u_, "bad", 1, {index_column("A", 1), index_column("C", 3)}), 600);
  EXPECT_EQ(last_error(), "Column C cannot be indexed.");
  // A stands before C and could be indexed by itself, so an empty result shows that the columns
  // are checked before the first row is written.
  EXPECT_TRUE(rows_of(SMI_INDEX, "u").empty());
  EXPECT_EQ(counts("u"), (std::vector<int32_t>{0, 0, 0}));
  // Id 9 lies outside the table's four columns and gets the same code as a column of an unsuitable
  // type.
  EXPECT_EQ(create_index(t_, "none", 1, {index_column("X", 9)}), 600);
  EXPECT_TRUE(rows_of(SMI_INDEX, "t").empty());

  // One character above the limit of 64, the shortest name that has to be refused.
  const std::string long_name(65, 'i');
  EXPECT_EQ(create_index(t_, long_name.c_str(), 1, {index_column("A", 1)}), 801);
  EXPECT_EQ(last_error(),
            "Index value (" + long_name + ") is larger than maximum permitted size of 64.");

  // One name once per table; another table may use it too.
  ASSERT_EQ(create_index(t_, "byb", 1, {index_column("B", 2, 1, 2)}), 0);
  EXPECT_EQ(create_index(t_, "byb", 1, {index_column("D", 4, 1, 3)}), 502);
  EXPECT_EQ(last_error(), "Index already exists in schema.");
  EXPECT_EQ(index_rows("t"), (std::vector<std::string>{"byb/1/2"}));
  // Loading the table afresh makes no difference to the duplicate check: the name is still refused
  // with 502.
  load_table(t_);
  ASSERT_EQ(create_index(t_, "byb", 1, {index_column("B", 2, 1, 2)}), 502);
  load_table(u_);
  EXPECT_EQ(create_index(u_, "byb", 1, {index_column("B", 2, 1, 2)}), 0) << last_error();
}

// u_ gets the index "shared" before t_ does, although t_ was made first and its name sorts first.
// The lookup answers "u", so the index stored earlier decides.
TEST_F(IndexesTest, LookupFindsTheTableOfTheFirstIndexOfTheName) {
  make_table(t_);
  make_table(u_);
  ASSERT_EQ(create_index(u_, "shared", 1, {index_column("B", 2, 1, 2)}), 0);
  // make_table(u_) left u_ in the iterator, so t_ has to be loaded again before its indexes are
  // created.
  load_table(t_);
  ASSERT_EQ(create_index(t_, "shared", 1, {index_column("B", 2, 1, 2)}), 0);
  ASSERT_EQ(create_index(t_, "own", 1, {index_column("D", 4, 1, 3)}), 0);

  RDIIndexName own = table_info("s", "own");
  RDITableInfo found = table_info("", "");
  ASSERT_EQ(smi_indexlookup(&iterator_, &own, &found), 0) << last_error();
  EXPECT_STREQ(found.schema, "s");
  EXPECT_STREQ(found.name, "t");
  RDIIndexName shared = table_info("s", "shared");
  ASSERT_EQ(smi_indexlookup(&iterator_, &shared, &found), 0);
  EXPECT_STREQ(found.name, "u");

  struct Case {
    const char* qualifier;
    std::string name;
    int32_t code;
    std::string message;
  };
  const std::string long_name(65, 'n');
  // Qualifier and name must both match: "own" exists under "s" but is not found under "other". An
  // overlong name has its own code and message instead of counting as not found.
  const Case cases[] = {
      {"s", "nosuch", 503, "Invalid index name specified."},
      {"other", "own", 503, "Invalid index name specified."},
      {"s", long_name, 801,
       "Index name value (" + long_name + ") is larger than maximum permitted size of 64."},
  };
  for (const Case& k : cases) {
    RDIIndexName index = table_info(k.qualifier, k.name.c_str());
    EXPECT_EQ(smi_indexlookup(&iterator_, &index, &found), k.code) << k.name;
    EXPECT_EQ(last_error(), k.message);
  }
}

// Indexes 1, 2 and 3: dropping 2 moves 3 down one ordinal and one ISAM key.
TEST_F(IndexesTest, DropRemovesTheRowsAndRenumbersTheLaterIndexes) {
  make_table(t_, {column_def("A", 0)});
  make_table(u_);
  load_table(t_);
  ASSERT_EQ(create_index(t_, "two", 1, {index_column("B", 2, 1, 2), index_column("D", 4, 1)}), 0);
  ASSERT_EQ(create_index(t_, "three", 1, {index_column("D", 4, 1, 3)}), 0);
  load_table(u_);
  // u_ has an index of the same name, so the drop below has to keep to the rows of t_; u_ must
  // still show "two/1/2" afterwards.
  ASSERT_EQ(create_index(u_, "two", 1, {index_column("B", 2, 1, 2)}), 0);
  EXPECT_EQ(counts("t"), (std::vector<int32_t>{3, 4, 1}));

  // The later index moves down an ordinal; its ISAM key moves only once
  // the file's key is known to be gone, and only keys above that one.
  int32_t key = -1;
  ASSERT_EQ(drop_index(t_, "s", "two", &key), 0) << last_error();
  EXPECT_EQ(key, 2);
  EXPECT_EQ(index_rows("t"), (std::vector<std::string>{"PK/1/1", "three/2/3"}));
  // Of the 4 segments the dropped index had 2, which leaves 2. PRIMARY_KEY 1 lies below the
  // dropped ordinal 2 and stays.
  EXPECT_EQ(counts("t"), (std::vector<int32_t>{2, 2, 1}));
  ASSERT_EQ(smi_indexkeydeleted(&iterator_, &t_, key), 0) << last_error();
  EXPECT_EQ(index_rows("t"), (std::vector<std::string>{"PK/1/1", "three/2/2"}));
  EXPECT_EQ(index_rows("u"), (std::vector<std::string>{"two/1/2"}));

  // The primary key's rows are named "PK" under the table's name; dropping
  // it leaves PRIMARY_KEY, so a later unique index is not the key.
  ASSERT_EQ(drop_index(t_, "t", "PK", &key), 0) << last_error();
  EXPECT_EQ(key, 1);
  EXPECT_EQ(index_rows("t"), (std::vector<std::string>{"three/1/2"}));
  ASSERT_EQ(smi_indexkeydeleted(&iterator_, &t_, key), 0) << last_error();
  EXPECT_EQ(index_rows("t"), (std::vector<std::string>{"three/1/1"}));
  EXPECT_EQ(counts("t"), (std::vector<int32_t>{1, 1, 1}));
  load_table(t_);
  ASSERT_EQ(create_index(t_, "unique", 0, {index_column("A", 1, 1, 2)}), 0);
  // Type 3 instead of 2 shows that PRIMARY_KEY, still 1, keeps the new unique index from becoming
  // the key. Row 0 belongs to "three"; at() throws if the second row is absent.
  EXPECT_EQ(integer(rows_of(SMI_INDEX, "t").at(1), kIdxType), 3);

  // A missing index gives 3 here, with the native code 111 recorded, whereas smi_indexlookup
  // answers 503.
  EXPECT_EQ(drop_index(t_, "s", "nosuch", &key), 3);
  EXPECT_EQ(engine_.errors.back().native, 111);
  const std::string long_name(65, 'n');
  EXPECT_EQ(drop_index(t_, long_name.c_str(), "two", &key), 801);
  EXPECT_EQ(last_error(),
            "Index Qualifier value (" + long_name + ") is larger than maximum permitted size of 64.");
}

TEST_F(IndexesTest, DropBeforeThePrimaryKeyMovesItDown) {
  // PRIMARY_KEY is preset to 3 without key columns, so the three plain indexes take ordinals 1 to
  // 3 and the adjustment can be watched alone.
  make_table(t_, {}, 3);
  for (const char* name : {"one", "two", "three"})
    ASSERT_EQ(create_index(t_, name, 1, {index_column("B", 2)}), 0) << name;
  int32_t key = 0;
  ASSERT_EQ(drop_index(t_, "s", "two", &key), 0);
  EXPECT_EQ(counts("t"), (std::vector<int32_t>{2, 2, 2}));
  ASSERT_EQ(drop_index(t_, "s", "two", &key), 3);  // gone
  ASSERT_EQ(drop_index(t_, "s", "three", &key), 0);
  // "three" had moved down to ordinal 2, equal to PRIMARY_KEY and not below it, so PRIMARY_KEY
  // stays 2. The drop of "two" lowered it from 3 because 2 is less than 3.
  EXPECT_EQ(counts("t"), (std::vector<int32_t>{1, 1, 2}));
}

TEST_F(IndexesTest, InfoLoadsThePartsAfterTheStatisticsRow) {
  // The key names D before A, so its parts must load as column 4 and then column 1, not in column
  // order.
  make_table(t_, {column_def("D", 0), column_def("A", 0)});
  // The statistics row table creation writes: NULL ordinals sort first.
  ASSERT_EQ(smi_openfile(&handle_, SMI_INDEX, SMI_MODE_UPDATE), 0);
  clear_record(&handle_, SMI_INDEX);
  put_table_names(&handle_, SMI_INDEX, {"", "s", "t"});
  // Relies on the field numbers in this range being consecutive. The zeros are put after the loop
  // so that nulling cannot undo them.
  for (int32_t f = kIdxNonUnique; f <= kIdxIsamSegmentType; ++f) smi_null(field(SMI_INDEX, f));
  smi_putint(0, field(SMI_INDEX, kIdxType));
  smi_putint(0, field(SMI_INDEX, kIdxCardinality));
  smi_putint(0, field(SMI_INDEX, kIdxPages));
  ASSERT_EQ(isam_write(&handle_, smi_->isam_handles[SMI_INDEX],
                       dictionary_record(&handle_, SMI_INDEX)),
            0);
  ASSERT_EQ(create_index(t_, "byb", 1, {index_column("B", 2, 0, 2)}), 0);
  // Another table's rows follow in the file.
  make_table(u_, {column_def("B", 0)});

  RDITable* t = prepare("t", 4, 40);
  // Two primary key parts and one part of byb make 3; the statistics row takes no place. The test
  // owns this array, and it is attached after prepare because prepare clears the table.
  std::vector<RDIIndexPart> parts(3);
  t->index_part_count = 3;
  t->index_parts = parts.data();
  ASSERT_EQ(smi_indexinfo(&iterator_, "", "s", "t"), 0) << last_error();
  EXPECT_EQ(t->pk_part_count, 2);
  const RDIIndexPart expected[] = {
      {1, 0, 1, 1, 4, 0}, {1, 0, 1, 1, 1, 0}, {0, 1, 2, 2, 2, 128}};
  for (int32_t j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(parts[j].primary, expected[j].primary);
    EXPECT_EQ(parts[j].non_unique, expected[j].non_unique);
    EXPECT_EQ(parts[j].index_number, expected[j].index_number);
    EXPECT_EQ(parts[j].isam_key_number, expected[j].isam_key_number);
    EXPECT_EQ(parts[j].column_id, expected[j].column_id);
    EXPECT_EQ(parts[j].segment_type, expected[j].segment_type);
  }
  // With room for no parts the call still succeeds.
  t->index_part_count = 0;
  EXPECT_EQ(smi_indexinfo(&iterator_, "", "s", "t"), 0);
}

}  // namespace
}  // namespace tw::schema::testing
