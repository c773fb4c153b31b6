// Tests of the column operations on real dictionary files: the rows new
// columns get (sizes and types of each SQL type, the primary key's index
// rows, the table's totals), the checks that refuse a definition before
// anything is written, dropping a column, loading a table's columns and the
// counters of auto-incrementing columns.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "storagedriver/schema/columns.h"
#include "storagedriver/schema/rights.h"
#include "storagedriver/schema/tests/dictionary_fixture.h"

namespace tw::schema::testing {
namespace {

using ColumnsTest = DictionaryTest;

// Offsets are running sums of the data lengths: NAME takes 11 bytes at 0, QTY 5 at 11 and PRICE 18
// at 16, so the record ends at 34. In these three rows the data length is one more than the field
// length. The table row starts with record size 0 and attributes 1, which lets the test see both
// the total being stored and the attribute bit going away.
TEST_F(ColumnsTest, CreateWritesEachColumnRowAndTheTableTotals) {
  RDITableInfo t = table_info("sales", "orders");
  put_table_row(t, 0, 1);
  RDIColumnDef name = column_def("NAME", 1, 10);
  name.non_null = 1;
  ASSERT_EQ(create(t, {name, column_def("QTY", 4), column_def("PRICE", 2, 0, 8, 2)}), 0);
  EXPECT_TRUE(engine_.errors.empty()) << last_error();

  std::vector<Row> c = rows_of(SMI_COLUMN, "orders");
  ASSERT_EQ(c.size(), 3u);
  // Fields that must hold the same value, such as offset and index offset or data length and index
  // length, share one member here and are compared against it separately in the loop.
  struct Expected {
    const char* column;
    int32_t ordinal, offset, data_length, field_length, buffer_length, column_size;
    const char* type;
    int32_t nullable;
    const char* is_nullable;
    int32_t identifier, precision, scale, decimal_digits, radix;
  };
  const Expected expected[] = {
      {"NAME", 1, 0, 11, 10, 10, 10, "CHARACTER", 0, "NO", 1, 0, 0, 0, 0},
      {"QTY", 2, 11, 5, 4, 4, 10, "INTEGER", 1, "YES", 4, 10, 0, 0, 10},
      {"PRICE", 3, 16, 18, 17, 19, 8, "NUMERIC", 1, "YES", 2, 8, 2, 2, 10},
  };
  for (size_t i = 0; i < 3; ++i) {
    const Expected& e = expected[i];
    const Row& r = c[i];
    SCOPED_TRACE(e.column);
    EXPECT_EQ(text(r, kColCatalog), "");
    EXPECT_EQ(text(r, kColSchema), "sales");
    EXPECT_EQ(text(r, kColColumn), e.column);
    EXPECT_EQ(integer(r, kColOrdinalPosition), e.ordinal);
    EXPECT_EQ(integer(r, kColOffset), e.offset);
    EXPECT_EQ(integer(r, kColIndexOffset), e.offset);
    EXPECT_EQ(integer(r, kColDataLength), e.data_length);
    EXPECT_EQ(integer(r, kColIndexLength), e.data_length);
    EXPECT_EQ(integer(r, kColFieldLength), e.field_length);
    EXPECT_EQ(integer(r, kColBufferLength), e.buffer_length);
    EXPECT_EQ(integer(r, kColColumnSize), e.column_size);
    EXPECT_EQ(text(r, kColType), e.type);
    EXPECT_EQ(integer(r, kColNullable), e.nullable);
    EXPECT_EQ(text(r, kColIsNullable), e.is_nullable);
    EXPECT_EQ(integer(r, kColDatatypeFamily), 1);
    EXPECT_EQ(integer(r, kColDatatypeIdentifier), e.identifier);
    EXPECT_EQ(integer(r, kColDatatype), e.identifier);
    EXPECT_EQ(integer(r, kColSqlDatatype), e.identifier);
    EXPECT_EQ(integer(r, kColPrecision), e.precision);
    EXPECT_EQ(integer(r, kColScale), e.scale);
    EXPECT_EQ(integer(r, kColDecimalDigits), e.decimal_digits);
    EXPECT_EQ(integer(r, kColNumPrecRadix), e.radix);
    EXPECT_EQ(integer(r, kColIndexType), 0);
    EXPECT_EQ(integer(r, kColCounter), 0);
    EXPECT_EQ(integer(r, kColIncrement), 0);
    EXPECT_EQ(text(r, kColRemarks), "");
    // An empty remark is stored as a value and not as null, unlike the default and data type
    // fields below, which stay null when the definition has no storage text.
    EXPECT_FALSE(null(r, kColRemarks));
    EXPECT_TRUE(null(r, kColSqlDatetimeSub));
    EXPECT_TRUE(null(r, kColColumnDefault));
    EXPECT_TRUE(null(r, kColDatatypeAttributes));
    EXPECT_TRUE(null(r, kColDatatypeGroup));
    EXPECT_TRUE(null(r, kColDatatypeName));
    // The octet length belongs to character and binary types, so it is null for QTY and PRICE and
    // set for NAME.
    EXPECT_EQ(null(r, kColCharOctetLength), i != 0);
  }
  EXPECT_EQ(integer(c[0], kColCharOctetLength), 10);

  Row table = table_row("orders");
  EXPECT_EQ(integer(table, kTabRecordSize), 34);
  EXPECT_EQ(integer(table, kTabColumnCount), 3);
  EXPECT_EQ(integer(table, kTabPrimaryKey), 0);
  EXPECT_EQ(integer(table, kTabIndexCount), 0);
  EXPECT_EQ(integer(table, kTabIndexSegments), 0);
  EXPECT_EQ(integer(table, kTabAttributes), 0);  // bit 1 cleared
  EXPECT_TRUE(rows(SMI_INDEX).empty());

  // Added columns continue the ordinals and the record.
  ASSERT_EQ(create(t, {column_def("NOTE", 12, 20)}), 0);
  // NOTE is 20 characters long and takes 21 bytes, so it starts at the old record size, 34, and
  // moves the total to 55. Its ordinal follows on from the stored column count, giving 4.
  c = rows_of(SMI_COLUMN, "orders");
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(integer(c[3], kColOrdinalPosition), 4);
  EXPECT_EQ(integer(c[3], kColOffset), 34);
  EXPECT_EQ(integer(table_row("orders"), kTabRecordSize), 55);
}

// The sizes and descriptions every SQL type gets (p, s: the definition's
// precision and scale).
TEST_F(ColumnsTest, EverySqlTypeGetsItsSizesAndDescription) {
  // A datetime_sub of -1 stands for a null field, not for a stored -1; the loop turns it into a
  // null check and compares the number for the other rows.
  struct Case {
    int32_t type, length, p, s;
    int32_t data_length, buffer_length, column_size, sql_datatype, datetime_sub, decimal_digits,
        precision;
    const char* type_name;
  };
  // Date and interval types split into a general type and a subcode: 91 becomes 9 with 1, and 110
  // becomes 10 with 10. Interval column sizes count characters: DAY TO SECOND with precision 2 and
  // scale 3 is 2 for the days, 9 for the hours, minutes and seconds with their separators, and 4
  // for the point and fraction, 15 in total. NUMERIC with precision 0 is accepted and gets 18,
  // while an explicit DECIMAL precision of 10 is kept.
  const Case cases[] = {
      {1, 5, 0, 0, 6, 5, 5, 1, -1, 0, 0, "CHARACTER"},
      {12, 20, 0, 0, 21, 20, 20, 12, -1, 0, 0, "CHARACTER VARYING"},
      {-2, 4, 0, 0, 5, 4, 4, -2, -1, 0, 0, "BINARY"},
      {-3, 8, 0, 0, 9, 8, 8, -3, -1, 0, 0, "VARBINARY"},
      {-1, 0, 0, 0, 4097, 2147483647, 2147483647, -1, -1, 0, 0, "LONG VARCHAR"},
      {-4, 0, 0, 0, 129, 2147483647, 2147483647, -4, -1, 0, 0, "LONG VARBINARY"},
      {-7, 0, 0, 0, 2, 1, 1, -7, -1, 0, 1, "BIT"},
      {-6, 0, 0, 0, 2, 1, 3, -6, -1, 0, 4, "TINYINT"},
      {5, 0, 0, 0, 3, 2, 5, 5, -1, 0, 6, "SMALLINT"},
      {4, 0, 0, 0, 5, 4, 10, 4, -1, 0, 10, "INTEGER"},
      {-5, 0, 0, 0, 9, 20, 19, -5, -1, 0, 20, "BIGINT"},
      {7, 0, 0, 0, 9, 4, 7, 7, -1, 0, 7, "REAL"},
      {8, 0, 0, 0, 9, 8, 15, 8, -1, 0, 15, "DOUBLE PRECISION"},
      {2, 0, 0, 0, 18, 19, 18, 2, -1, 0, 18, "NUMERIC"},
      {3, 0, 10, 3, 18, 8, 10, 3, -1, 3, 10, "DECIMAL"},
      {91, 0, 0, 0, 5, 6, 10, 9, 1, 0, 0, "DATE"},
      {92, 0, 0, 0, 5, 6, 8, 9, 2, 0, 0, "TIME"},
      {93, 0, 26, 6, 9, 16, 19, 9, 3, 6, 26, "TIMESTAMP"},
      {101, 0, 4, 0, 7, 28, 4, 10, 1, 0, 0, "INTERVAL YEAR"},
      {106, 0, 2, 0, 11, 28, 2, 10, 6, 0, 2, "INTERVAL SECOND"},
      {106, 0, 2, 3, 11, 28, 6, 10, 6, 3, 2, "INTERVAL SECOND"},
      {107, 0, 2, 0, 11, 28, 5, 10, 7, 0, 0, "INTERVAL YEAR TO MONTH"},
      {109, 0, 2, 0, 15, 28, 8, 10, 9, 0, 0, "INTERVAL DAY TO MINUTE"},
      {110, 0, 2, 3, 23, 28, 15, 10, 10, 3, 0, "INTERVAL DAY TO SECOND"},
      {112, 0, 2, 3, 19, 28, 12, 10, 12, 3, 0, "INTERVAL HOUR TO SECOND"},
      {113, 0, 2, 3, 15, 28, 9, 10, 13, 3, 0, "INTERVAL MINUTE TO SECOND"},
  };
  RDITableInfo t = table_info("s", "types");
  put_table_row(t);
  std::vector<RDIColumnDef> defs;
  // The names C1, C2 and so on are generated because the same SQL type can appear twice, as
  // INTERVAL SECOND does with scale 0 and scale 3.
  for (const Case& k : cases) {
    const std::string name = "C" + std::to_string(defs.size() + 1);
    defs.push_back(column_def(name.c_str(), k.type, k.length, k.p, k.s));
  }
  ASSERT_EQ(create(t, defs), 0) << last_error();
  std::vector<Row> c = rows_of(SMI_COLUMN, "types");
  ASSERT_EQ(c.size(), std::size(cases));
  // The expected offset is built from the table's own data lengths: 0, then 6, 27, 32 and so on. A
  // wrong length in one row would therefore also show up in the offsets after it and in the record
  // size checked at the end.
  int32_t offset = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    const Case& k = cases[i];
    const Row& r = c[i];
    SCOPED_TRACE(k.type_name + std::string(" ") + std::to_string(k.s));
    EXPECT_EQ(integer(r, kColOffset), offset);
    EXPECT_EQ(integer(r, kColDataLength), k.data_length);
    EXPECT_EQ(integer(r, kColBufferLength), k.buffer_length);
    EXPECT_EQ(integer(r, kColColumnSize), k.column_size);
    EXPECT_EQ(integer(r, kColDatatype), k.type);
    EXPECT_EQ(integer(r, kColSqlDatatype), k.sql_datatype);
    EXPECT_EQ(null(r, kColSqlDatetimeSub), k.datetime_sub < 0);
    if (k.datetime_sub >= 0) {
      EXPECT_EQ(integer(r, kColSqlDatetimeSub), k.datetime_sub);
    }
    EXPECT_EQ(integer(r, kColDecimalDigits), k.decimal_digits);
    EXPECT_EQ(integer(r, kColPrecision), k.precision);
    EXPECT_EQ(text(r, kColType), k.type_name);
    EXPECT_EQ(integer(r, kColDatatypeIdentifier), k.type);
    // LONG VARCHAR is the one type here marked with 65535 as its index type. LONG VARBINARY, also
    // a long type, keeps 0.
    EXPECT_EQ(integer(r, kColIndexType), k.type == -1 ? 65535 : 0);
    const bool sized = k.type == 1 || k.type == 12 || k.type == -1 || k.type == -2 ||
                       k.type == -3 || k.type == -4;
    EXPECT_EQ(null(r, kColCharOctetLength), !sized);
    offset += k.data_length;
  }
  EXPECT_EQ(integer(table_row("types"), kTabRecordSize), offset);
}

// A counter is still SQL type 4 and keeps the size and buffer length of a plain INTEGER. What
// changes is the type name, the identifier 999 and the two fields holding the next value and the
// step. The row stores the start value itself, so the first number drawn will be 100 and not 105.
TEST_F(ColumnsTest, AnAutoIncrementingIntegerIsACounter) {
  RDITableInfo t = table_info("s", "numbered");
  put_table_row(t);
  RDIColumnDef id = column_def("ID", 4);
  id.auto_start = 100;
  id.auto_inc = 5;
  ASSERT_EQ(create(t, {id}), 0) << last_error();
  Row r = rows_of(SMI_COLUMN, "numbered").at(0);
  EXPECT_EQ(text(r, kColType), "INTEGER AUTONUMBER");
  EXPECT_EQ(integer(r, kColColumnSize), 10);
  EXPECT_EQ(integer(r, kColBufferLength), 4);
  EXPECT_EQ(integer(r, kColDatatypeIdentifier), 999);
  EXPECT_EQ(integer(r, kColCounter), 100);
  EXPECT_EQ(integer(r, kColIncrement), 5);
}

TEST_F(ColumnsTest, StorageTextClauses) {
  RDITableInfo t = table_info("s", "noted");
  put_table_row(t);
  RDIColumnDef a = column_def("A", 1, 4);
  // The remark runs to the closing parenthesis and its apostrophe is kept as ordinary text.
  // Because the definition has storage text, the attributes field becomes an empty string where it
  // would be null without any.
  std::strcpy(a.definition_text, "REMARKS(the customer's code)");
  ASSERT_EQ(create(t, {a}), 0) << last_error();
  Row r = rows_of(SMI_COLUMN, "noted").at(0);
  EXPECT_EQ(text(r, kColRemarks), "the customer's code");
  EXPECT_FALSE(null(r, kColDatatypeAttributes));
  EXPECT_EQ(text(r, kColDatatypeAttributes), "");
  EXPECT_TRUE(null(r, kColDatatypeName));

  // A named data type needs the data-type lookup, which is empty here.
  RDIColumnDef b = column_def("B", 1, 4);
  // The refusal has to leave the table as it was, so the row count checked below is still 1, from
  // column A.
  std::strcpy(b.definition_text, "GROUP(Pelago) NAME(money) REMARKS(x)");
  EXPECT_NE(create(t, {b}), 0);
  EXPECT_EQ(engine_.errors.back().native, 217);
  EXPECT_EQ(rows_of(SMI_COLUMN, "noted").size(), 1u);
}

TEST_F(ColumnsTest, CheckRefusesBeforeAnythingIsWritten) {
  RDITableInfo t = table_info("s", "refused");
  put_table_row(t);
  // With 65 characters the name is one past the limit of 64, so this tests the edge and not just
  // some very long name. The group value below uses the same length.
  const std::string long_name(65, 'c');
  RDIColumnDef long_column = column_def(long_name.c_str(), 4);
  RDIColumnDef long_group = column_def("G", 1, 4);
  std::strcpy(long_group.definition_text, ("GROUP(" + std::string(65, 'g') + ") NAME(x)").c_str());
  RDIColumnDef offset = column_def("O", 1, 4);
  std::strcpy(offset.definition_text, "OFFSET(0)");
  RDIColumnDef blob_key = column_def("TEXT", -1);
  struct Case {
    RDIColumnDef column;
    bool keyed;
    int32_t code;
    std::string message;
  };
  // The three precision cases break different parts of one rule: 70 is above 64, scale 6 is above
  // precision 5, and -1 is below 1. Zero is not among them because a definition without a
  // precision gets a default, as the NUMERIC row in the test above shows. The same blob column
  // would be legal outside a key, so its case sets keyed.
  const Case cases[] = {
      {column_def("P", 2, 0, 70, 2), false, 516,
       "Precision and scale for column P are incorrect. (precision >= 1 and <= 64, scale <= "
       "precision)"},
      {column_def("P", 2, 0, 5, 6), false, 516,
       "Precision and scale for column P are incorrect. (precision >= 1 and <= 64, scale <= "
       "precision)"},
      {column_def("P", 3, 0, -1, -2), false, 516,
       "Precision and scale for column P are incorrect. (precision >= 1 and <= 64, scale <= "
       "precision)"},
      {column_def("U", 9999), false, 504, "Invalid or Unsupported SQL type."},
      {long_column, false, 801,
       "Column value (" + long_name + ") is larger than maximum permitted size of 64."},
      {long_group, false, 801,
       "Group value (" + std::string(65, 'g') + ") is larger than maximum permitted size of 64."},
      {blob_key, true, 600, "Column TEXT cannot be indexed."},
      // A new file has no record yet for an explicit offset.
      {offset, false, 513, "Column O offset (0) and length (5) is greater than recordsize (-1)."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    // The check takes a pointer to a column it may modify, while the cases are const, so it is
    // given a copy.
    RDIColumnDef column = k.column;
    // A key column is identified by its name alone, so its type is left at 0. It is built for each
    // case but counted only when keyed is set; otherwise the key count passed is 0.
    RDIColumnDef key = column_def(column.column_name, 0);
    EXPECT_EQ(smi_columncheck(&iterator_, &t, 1, &column, k.keyed ? 1 : 0, &key), k.code);
    ASSERT_FALSE(engine_.errors.empty());
    EXPECT_EQ(engine_.errors.back().native, k.code);
    EXPECT_EQ(engine_.errors.back().message, k.message);
  }
  // Schema names have a shorter limit than column names: 10 characters, and this one has 15.
  RDITableInfo long_schema = table_info("salesdepartment", "t");
  RDIColumnDef a = column_def("A", 4);
  EXPECT_EQ(smi_columncheck(&iterator_, &long_schema, 1, &a, 0, nullptr), 801);
  EXPECT_EQ(last_error(),
            "Schema value (salesdepartment) is larger than maximum permitted size of 10.");
  EXPECT_TRUE(rows(SMI_COLUMN).empty());
}

// Over an existing file the columns may name their offsets; one without
// an offset after one with it would land on top of it.
TEST_F(ColumnsTest, ExplicitOffsetsOverAMappedRecord) {
  RDITableInfo t = table_info("s", "mapped");
  put_table_row(t, 40, 2);
  // Explicit offsets are measured against the mapped record length, which has to be set before the
  // columns are checked. The table row holds the same 40, and the later steps make the two differ
  // on purpose.
  iterator_.mapped_record_length = 40;
  iterator_.startkey = 3;
  RDIColumnDef b = column_def("B", 1, 9);
  // B covers bytes 20 to 29 and A bytes 0 to 4, so the columns are declared in the opposite order
  // to their place in the record. The ordinals follow the declaration, which is why the first row
  // read back is B at 20. The second clause has a space before its parenthesis and must be
  // understood too.
  std::strcpy(b.definition_text, "OFFSET(20)");
  RDIColumnDef a = column_def("A", 4);
  std::strcpy(a.definition_text, "OFFSET (0)");
  ASSERT_EQ(create(t, {b, a}), 0) << last_error();
  std::vector<Row> c = rows_of(SMI_COLUMN, "mapped");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(integer(c[0], kColOffset), 20);
  EXPECT_EQ(integer(c[1], kColOffset), 0);
  EXPECT_EQ(integer(c[1], kColIndexOffset), 0);
  EXPECT_EQ(text(c[1], kColDatatypeAttributes), "");
  Row table = table_row("mapped");
  // Placing columns by offset leaves the record size alone. Adding up the lengths would give 15
  // here instead of the 40 bytes the file really has.
  EXPECT_EQ(integer(table, kTabRecordSize), 40);
  EXPECT_EQ(integer(table, kTabAttributes), 2);

  RDIColumnDef beyond = column_def("C", 1, 9);
  // The column needs 10 bytes, so 30 is the last offset that fits in 40; 31 would end at 41. The
  // negative offset tried next is refused with the same code.
  std::strcpy(beyond.definition_text, "OFFSET(31)");
  EXPECT_EQ(smi_columncheck(&iterator_, &t, 1, &beyond, 0, nullptr), 513);
  EXPECT_EQ(last_error(), "Column C offset (31) and length (10) is greater than recordsize (40).");
  std::strcpy(beyond.definition_text, "OFFSET(-4)");
  EXPECT_EQ(smi_columncheck(&iterator_, &t, 1, &beyond, 0, nullptr), 513);
  // The table row is checked as well when the columns are recorded.
  iterator_.mapped_record_length = 100;
  // With the mapped length at 100 the end at 45 passes the first limit, so this refusal can come
  // only from the 40 stored in the table row. The message names that smaller size.
  std::strcpy(beyond.definition_text, "OFFSET(35)");
  EXPECT_EQ(smi_columncreate(&iterator_, &t, 1, &beyond, 0, nullptr), 513);
  EXPECT_EQ(last_error(), "Column C offset (35) and length (10) is greater than recordsize (40).");

  RDIColumnDef placed = column_def("F", 1, 9);
  std::strcpy(placed.definition_text, "OFFSET(20)");
  // The order matters: D is refused because it comes after F, which has an offset. E, created
  // alone below without an offset, is accepted on the same table.
  std::vector<RDIColumnDef> mixed = {placed, column_def("D", 4)};
  EXPECT_EQ(smi_columncheck(&iterator_, &t, 2, mixed.data(), 0, nullptr), 520);
  EXPECT_EQ(last_error(), "Column D has no OFFSET but follows a column placed by one.");
  // Each refusal released the table row: it is still there to be changed.
  ASSERT_EQ(create(t, {column_def("E", 4)}), 0) << last_error();
  EXPECT_EQ(integer(table_row("mapped"), kTabColumnCount), 3);
}

// The key lists B before A although A is declared first. The index rows must keep both facts: the
// column ordinal is the place within the key, and the column id is the column's ordinal in the
// table. B is therefore 1 with id 2, and A is 2 with id 1.
TEST_F(ColumnsTest, APrimaryKeyDeclaredWithTheColumnsGetsItsIndexRows) {
  RDITableInfo t = table_info("s", "keyed");
  put_table_row(t);
  ASSERT_EQ(create(t, {column_def("A", 1, 4), column_def("B", 4), column_def("C", 5)},
                   {column_def("B", 0), column_def("A", 0)}),
            0)
      << last_error();
  std::vector<Row> idx = rows_of(SMI_INDEX, "keyed");
  ASSERT_EQ(idx.size(), 2u);
  // Key order: INDEX_ORDINAL, COLUMN_ORDINAL.
  const struct {
    const char* column;
    int32_t position, column_id;
  } expected[] = {{"B", 1, 2}, {"A", 2, 1}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].column);
    const Row& r = idx[i];
    EXPECT_EQ(text(r, kIdxColumnName), expected[i].column);
    EXPECT_EQ(integer(r, kIdxColumnOrdinal), expected[i].position);
    EXPECT_EQ(integer(r, kIdxColumnId), expected[i].column_id);
    EXPECT_EQ(text(r, kIdxName), "PK");
    EXPECT_EQ(text(r, kIdxQualifier), "keyed");
    EXPECT_EQ(integer(r, kIdxNonUnique), 0);
    EXPECT_EQ(integer(r, kIdxType), 2);
    EXPECT_EQ(integer(r, kIdxIndexOrdinal), 1);
    EXPECT_EQ(text(r, kIdxAscOrDesc), "A");
    EXPECT_EQ(integer(r, kIdxIsamSegmentType), 0);
    EXPECT_EQ(integer(r, kIdxPrimary), 1);
    EXPECT_EQ(integer(r, kIdxCardinality), 0);
    EXPECT_EQ(integer(r, kIdxPages), 0);
    EXPECT_EQ(integer(r, kIdxIsamKeyNumber), 1);
    EXPECT_TRUE(null(r, kIdxFilterCondition));
  }
  Row table = table_row("keyed");
  // Two index rows make one index with two segments, so the index count goes up by one and not by
  // the number of key columns.
  EXPECT_EQ(integer(table, kTabPrimaryKey), 1);
  EXPECT_EQ(integer(table, kTabIndexCount), 1);
  EXPECT_EQ(integer(table, kTabIndexSegments), 2);

  // The table has its key now: a later key column writes no rows.
  iterator_.startkey = 2;
  ASSERT_EQ(create(t, {column_def("D", 4)}, {column_def("D", 0)}), 0);
  EXPECT_EQ(rows_of(SMI_INDEX, "keyed").size(), 2u);
  EXPECT_EQ(integer(table_row("keyed"), kTabIndexSegments), 2);
}

TEST_F(ColumnsTest, AtColumnSecurityTheCreatorGetsUpdateAndReferences) {
  // The level must be set before the columns are created, since that is when the creator's rights
  // are written.
  handle_.security_level = 2;
  RDITableInfo t = table_info("s", "guarded");
  put_table_row(t);
  ASSERT_EQ(create(t, {column_def("A", 4)}), 0) << last_error();
  std::vector<Row> rights = rows_of(SMI_COLUMNPRV, "guarded");
  ASSERT_EQ(rights.size(), 2u);
  // The rights rows are read by field number: 3 is the column, 6 the privilege, and 4 and 5 both
  // hold the creator's name. The rows come back in key order, so REFERENCES precedes UPDATE
  // whatever order they were written in.
  for (const Row& r : rights) {
    EXPECT_EQ(text(r, 3), "A");
    EXPECT_EQ(text(r, 4), "dbo");
    EXPECT_EQ(text(r, 5), "dbo");
    EXPECT_EQ(text(r, 7), "YES");
  }
  EXPECT_EQ(text(rights[0], 6), "REFERENCES");
  EXPECT_EQ(text(rights[1], 6), "UPDATE");
}

// The column rows depend on a table row whose totals they update. When that row is not found, the
// call must fail without leaving column rows that belong to no table.
TEST_F(ColumnsTest, CreateWithoutTheTableRowFails) {
  RDITableInfo t = table_info("s", "missing");
  RDIColumnDef a = column_def("A", 4);
  EXPECT_EQ(smi_columncreate(&iterator_, &t, 1, &a, 0, nullptr), 3);
  EXPECT_EQ(engine_.errors.back().native, 111);
  EXPECT_TRUE(rows(SMI_COLUMN).empty());
}

class ColumnDropTest : public ColumnsTest,
                       public ::testing::WithParamInterface<int32_t /* ATTRIBUTES */> {};

// Dropping the second of three columns: the third closes the gap in
// ordinals, and in the record unless the table lies over a file that is
// not rewritten.
TEST_P(ColumnDropTest, LaterColumnsCloseTheGap) {
  const bool rewritten = GetParam() == 0;
  RDITableInfo t = table_info("s", "dropping");
  // This name begins with the name of the table under test. It catches a scan that matches by
  // prefix and would run on into the next table's rows; its two columns must still be there at the
  // end.
  RDITableInfo other = table_info("s", "dropping2");
  put_table_row(t, 0, GetParam());
  put_table_row(other);
  ASSERT_EQ(create(t, {column_def("A", 1, 10), column_def("B", 4), column_def("C", 1, 4)}), 0);
  ASSERT_EQ(create(other, {column_def("A", 1, 10), column_def("B", 4)}), 0);
  // An index row naming C, and rights on B and C.
  ASSERT_EQ(smi_openfile(&handle_, SMI_INDEX, SMI_MODE_UPDATE), 0);
  clear_record(&handle_, SMI_INDEX);
  put_table_names(&handle_, SMI_INDEX, {"", "s", "dropping"});
  smi_putint(1, field(SMI_INDEX, kIdxIndexOrdinal));
  smi_putint(1, field(SMI_INDEX, kIdxColumnOrdinal));
  smi_putint(3, field(SMI_INDEX, kIdxColumnId));
  ASSERT_EQ(isam_write(&handle_, smi_->isam_handles[SMI_INDEX],
                       dictionary_record(&handle_, SMI_INDEX)),
            0);
  for (const char* column : {"B", "C"})
    ASSERT_EQ(smi_colprvgrant(&iterator_, "", "s", "dropping", column, "ann", "UPDATE", 0), 0);

  // The drop is given both the name and the ordinal. B's rights must go with it, while C's are
  // found by name and need no change.
  ASSERT_EQ(smi_columndrop(&iterator_, &t, "B", 2), 0) << last_error();
  std::vector<Row> c = rows_of(SMI_COLUMN, "dropping");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(text(c[1], kColColumn), "C");
  EXPECT_EQ(integer(c[1], kColOrdinalPosition), 2);
  EXPECT_EQ(integer(c[1], kColOffset), rewritten ? 11 : 16);
  EXPECT_EQ(integer(c[1], kColIndexOffset), rewritten ? 11 : 16);
  EXPECT_EQ(integer(rows_of(SMI_INDEX, "dropping").at(0), kIdxColumnId), 2);
  std::vector<Row> rights = rows_of(SMI_COLUMNPRV, "dropping");
  ASSERT_EQ(rights.size(), 1u);
  EXPECT_EQ(text(rights[0], 3), "C");
  Row table = table_row("dropping");
  EXPECT_EQ(integer(table, kTabColumnCount), 2);
  EXPECT_EQ(integer(table, kTabRecordSize), rewritten ? 16 : 21);
  EXPECT_EQ(rows_of(SMI_COLUMN, "dropping2").size(), 2u);
}

// The two values are attributes words: 0 for a file that is rewritten and 2 for one that is mapped
// and left alone.
INSTANTIATE_TEST_SUITE_P(RewrittenAndMapped, ColumnDropTest, ::testing::Values(0, 2));

// Over a mapped file a later column may lie before the dropped one in the
// record: it still takes the next ordinal down, so the ordinals stay
// 1 to COLUMN_COUNT and the table still loads.
TEST_F(ColumnsTest, DropRenumbersEveryLaterColumnWhateverItsOffset) {
  // A lies at 10, B at 0 and C at 20. Picking the columns to renumber by an offset above 10 would
  // find C and miss B, leaving ordinals 2 and 2. Going by ordinal gives B 1 and C 2, and both
  // offsets stay as they were.
  RDITableInfo t = table_info("s", "mapped");
  put_table_row(t, 40, 2);
  iterator_.mapped_record_length = 40;
  RDIColumnDef a = column_def("A", 4), b = column_def("B", 4), c = column_def("C", 4);
  std::strcpy(a.definition_text, "OFFSET(10)");
  std::strcpy(b.definition_text, "OFFSET(0)");
  std::strcpy(c.definition_text, "OFFSET(20)");
  ASSERT_EQ(create(t, {a, b, c}), 0) << last_error();
  ASSERT_EQ(smi_columndrop(&iterator_, &t, "A", 1), 0) << last_error();
  std::vector<Row> rows = rows_of(SMI_COLUMN, "mapped");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(text(rows[0], kColColumn), "B");
  EXPECT_EQ(integer(rows[0], kColOrdinalPosition), 1);
  EXPECT_EQ(integer(rows[0], kColOffset), 0);
  EXPECT_EQ(text(rows[1], kColColumn), "C");
  EXPECT_EQ(integer(rows[1], kColOrdinalPosition), 2);
  EXPECT_EQ(integer(rows[1], kColOffset), 20);
  // Loading looks for ordinals 1 to 2, so its success confirms that the drop left no gap.
  prepare("mapped", 2, 40);
  std::strcpy(table_.schema, "s");
  EXPECT_EQ(smi_columninfo(&iterator_, "", "s", "mapped"), 0) << last_error();
}

TEST_F(ColumnsTest, InfoLoadsEveryColumnRecord) {
  RDITableInfo t = table_info("s", "loaded");
  put_table_row(t);
  RDIColumnDef id = column_def("ID", 4);
  id.auto_inc = 1;
  id.non_null = 1;
  ASSERT_EQ(create(t, {column_def("NAME", 1, 10), id, column_def("AMOUNT", 2, 0, 8, 2),
                       column_def("RAW", -3, 6), column_def("MEMO", -1)}),
            0)
      << last_error();
  // The record size comes from the table row because loading checks each column's end against it.
  // The lengths 11, 5, 18, 7 and 4097 add up to 4138.
  RDITable* table = prepare("loaded", 5, integer(table_row("loaded"), kTabRecordSize));
  ASSERT_EQ(smi_columninfo(&iterator_, "", "s", "loaded"), 0) << last_error();
  struct Expected {
    const char* name;
    int32_t sql_type, offset, data_length, nullable, display, size, octets, precision, scale;
  };
  // Display sizes count characters when the value is shown as text: INTEGER is 10 digits and a
  // sign, NUMERIC(8,2) adds a sign and a point to 8, and binary data needs two hex digits a byte,
  // so RAW is 12. The -4 for MEMO is ODBC's value for a length that cannot be given.
  const Expected expected[] = {
      {"NAME", 1, 0, 11, 1, 10, 10, 10, 0, 0},
      {"ID", 4, 11, 5, 0, 11, 10, 4, 10, 0},
      {"AMOUNT", 2, 16, 18, 1, 10, 8, 19, 8, 2},
      {"RAW", -3, 34, 7, 1, 12, 6, 6, 0, 0},
      {"MEMO", -1, 41, 4097, 1, -4, 2147483647, 2147483647, 0, 0},
  };
  for (int32_t i = 0; i < 5; ++i) {
    const Expected& e = expected[i];
    const RDIColumn& c = table->columns[i];
    const RDIColumnInfo& info = table->column_info[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(c.column_id, i + 1);
    EXPECT_EQ(c.sql_type, e.sql_type);
    EXPECT_EQ(c.offset, e.offset);
    // The data pointer leads into the table's own record buffer, so it is valid only as long as
    // that buffer stays in place.
    EXPECT_EQ(c.data, table->record + e.offset);
    EXPECT_EQ(c.data_length, e.data_length);
    EXPECT_EQ(c.nullable, e.nullable);
    EXPECT_EQ(c.family, 1);
    EXPECT_NE(c.get, nullptr);
    EXPECT_NE(c.put, nullptr);
    // Plain columns get the counter function too, so having it does not tell whether a column is a
    // counter. The identifier 999 checked after the loop does.
    EXPECT_EQ(c.next_counter, smi_->ops.columnnextcounter);
    EXPECT_EQ(c.info, &info);
    EXPECT_EQ(c.owner, &handle_);
    EXPECT_EQ(c.owner_table, table);
    EXPECT_EQ(c.table_directory, table->directory);
    EXPECT_EQ(c.column_flags, 0u);
    EXPECT_STREQ(info.column, e.name);
    EXPECT_STREQ(info.schema, "s");
    EXPECT_STREQ(info.table, "loaded");
    EXPECT_EQ(info.column_id, i + 1);
    EXPECT_EQ(info.type_info.display_size, e.display);
    EXPECT_EQ(info.type_info.column_size, e.size);
    EXPECT_EQ(info.type_info.length, e.octets);
    EXPECT_EQ(info.type_info.precision, e.precision);
    EXPECT_EQ(info.type_info.scale, e.scale);
    EXPECT_EQ(info.type_info.nullable, e.nullable);
  }
  EXPECT_EQ(table->columns[1].identifier, 999);
  EXPECT_EQ(table->column_info[1].type_info.auto_unique, 1);
  EXPECT_STREQ(table->column_info[1].type_info.local_type_name, "INTEGER AUTONUMBER");
  EXPECT_EQ(table->has_long_data, 1);
}

TEST_F(ColumnsTest, InfoFailsOnAMissingOrdinalOrAFieldOutsideTheRecord) {
  RDITableInfo t = table_info("s", "short");
  put_table_row(t);
  ASSERT_EQ(create(t, {column_def("A", 4), column_def("B", 4)}), 0);
  // Three columns are announced but two exist, so the lookup of ordinal 3 finds no row.
  prepare("short", 3, 10);
  EXPECT_EQ(smi_columninfo(&iterator_, "", "s", "short"), 3);
  EXPECT_EQ(engine_.errors.back().native, 111);

  // A fits in bytes 0 to 4, but B would end at 10, past a record of 8. The load must stop here,
  // because the column's data pointer would otherwise reach outside the record.
  prepare("short", 2, 8);
  EXPECT_EQ(smi_columninfo(&iterator_, "", "s", "short"), 513);
  EXPECT_EQ(last_error(), "Column B offset (5) and length (5) is greater than recordsize (8).");
}

TEST_F(ColumnsTest, InfoAtColumnSecurityCarriesTheUsersColumnRights) {
  RDITableInfo t = table_info("s", "flagged");
  put_table_row(t);
  ASSERT_EQ(create(t, {column_def("A", 4), column_def("B", 4)}), 0);
  // The level is raised after the columns are created. Had it been 2 before, the creator would
  // have received UPDATE and REFERENCES on both columns, and the flags below would not show which
  // grant they came from.
  handle_.security_level = 2;
  ASSERT_EQ(smi_colprvgrant(&iterator_, "", "s", "flagged", "A", "dbo", "UPDATE", 0), 0);
  // This grant passes null instead of a user name, and the right still reaches the current user's
  // flags: 16 for REFERENCES, next to 4 for UPDATE on the other column.
  ASSERT_EQ(smi_colprvgrant(&iterator_, "", "s", "flagged", "B", nullptr, "REFERENCES", 0), 0);
  RDITable* table = prepare("flagged", 2, 10);
  ASSERT_EQ(smi_columninfo(&iterator_, "", "s", "flagged"), 0) << last_error();
  EXPECT_EQ(table->columns[0].column_flags, 4u);
  EXPECT_EQ(table->columns[1].column_flags, 16u);
}

TEST_F(ColumnsTest, CountersHandOutValuesUnderTheRowLock) {
  RDITableInfo t = table_info("s", "counted");
  put_table_row(t);
  RDIColumnDef id = column_def("ID", 4);
  id.auto_start = 100;
  id.auto_inc = 5;
  RDIColumnDef seq = column_def("SEQ", 4);
  seq.auto_start = 7;
  ASSERT_EQ(create(t, {id, seq}), 0) << last_error();
  RDITable* table = prepare("counted", 2, 10);
  std::strcpy(table->schema, "s");
  ASSERT_EQ(smi_columninfo(&iterator_, "", "s", "counted"), 0) << last_error();
  RDIColumn* c = &table->columns[0];
  // The counter is read back from the dictionary row each time, so the test sees what was stored
  // and not a value kept in the loaded column.
  auto counter = [&] { return integer(rows_of(SMI_COLUMN, "counted").at(0), kColCounter); };

  struct Step {
    int32_t supplied, value, counter_after;
  };
  // Supplying 0 asks for the next value: 100 is handed out and 105 stored. A supplied value is
  // returned unchanged, and the counter moves only if the value has reached it: 50 is below 110
  // and changes nothing, 200 moves the counter to 205, and 205, equal to the counter, moves it to
  // 210 so that it is not handed out again.
  const Step steps[] = {{0, 100, 105}, {0, 105, 110}, {50, 50, 110}, {200, 200, 205},
                        {205, 205, 210}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.supplied);
    int32_t value = -1;
    ASSERT_EQ(c->next_counter(c, &value, s.supplied), 0) << last_error();
    EXPECT_EQ(value, s.value);
    EXPECT_EQ(counter(), s.counter_after);
  }
  // An insert's put of the counter column draws the next value: two
  // inserts without a value get different numbers.
  c->put_flag = 1;
  for (int32_t expected : {210, 215}) {
    Value none;
    std::memset(&none, 0, sizeof none);
    none.kind = 154;
    none.type = TW_VALUE_INTEGER;
    // The null indicator marks the value as missing, which makes the put draw a number. The result
    // is then read from the record, where the insert would take it from.
    none.null_indicator = -1;
    ASSERT_EQ(c->put(c, &none), 0) << last_error();
    EXPECT_EQ(smi_getint(c), expected);
  }
  EXPECT_EQ(counter(), 220);

  // INCREMENT 0 advances by 1.
  int32_t value = 0;
  ASSERT_EQ(smi_columnnextcounter(&table->columns[1], &value, 0), 0);
  EXPECT_EQ(value, 7);
  ASSERT_EQ(smi_columnnextcounter(&table->columns[1], &value, 0), 0);
  EXPECT_EQ(value, 8);

  // A counter that cannot move past the value refuses it.
  EXPECT_EQ(smi_columnnextcounter(c, &value, 2147483647), 521);
  EXPECT_EQ(last_error(), "Counter of column ID has reached its largest value.");
  EXPECT_EQ(counter(), 220);
  ASSERT_EQ(smi_columnnextcounter(c, &value, 0), 0);
  EXPECT_EQ(value, 220);
}

// Two processes drawing from one counter at once: the row lock makes every
// value come out once.
TEST_F(ColumnsTest, TwoProcessesNeverDrawTheSameCounterValue) {
  RDITableInfo t = table_info("s", "shared");
  put_table_row(t);
  RDIColumnDef id = column_def("ID", 4);
  id.auto_start = 1;
  id.auto_inc = 1;
  ASSERT_EQ(create(t, {id}), 0) << last_error();
  RDITable* table = prepare("shared", 1, 5);
  std::strcpy(table->schema, "s");
  ASSERT_EQ(smi_columninfo(&iterator_, "", "s", "shared"), 0) << last_error();
  RDIColumn* c = &table->columns[0];
  // Both processes will often meet on the same row, and a draw that returns an error fails the
  // test, so the connection is set to wait for the lock. It is set before the fork so that the
  // child has it too.
  handle_.lock_wait = 1;
  constexpr int kDraws = 500;
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A connection of its own: inherited descriptors would share the
    // parent's locks.
    close_all_files(&handle_);
    ::close(pipe_ends[0]);
    for (int i = 0; i < kDraws; ++i) {
      int32_t value = 0;
      // A failed draw is sent as -1 rather than dropped. The parent still receives the full number
      // of values, and the check on the smallest one then fails.
      if (smi_columnnextcounter(c, &value, 0) != 0) value = -1;
      if (write(pipe_ends[1], &value, sizeof value) != sizeof value) _exit(2);
    }
    // Leaving through _exit keeps the child from returning into the test runner and from running
    // the exit handlers it inherited from the parent.
    _exit(0);
  }
  ::close(pipe_ends[1]);
  std::vector<int32_t> values;
  for (int i = 0; i < kDraws; ++i) {
    int32_t value = 0;
    ASSERT_EQ(smi_columnnextcounter(c, &value, 0), 0) << last_error();
    values.push_back(value);
  }
  // The loop ends when the pipe reports end of file, which needs every write end closed: the
  // parent has closed its own above, and the child's goes when it exits. The child's 500 values
  // are 2000 bytes, which fit in a Linux pipe's default buffer, so it need not wait for the parent
  // to finish drawing.
  int32_t value = 0;
  while (read(pipe_ends[0], &value, sizeof value) == sizeof value) values.push_back(value);
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(values.size(), 2u * kDraws);
  const std::set<int32_t> distinct(values.begin(), values.end());
  // A count of 1000 distinct values with smallest 1 and largest 1000 means that no number was
  // repeated and none skipped. The stored counter must then be 1001.
  EXPECT_EQ(distinct.size(), 2u * kDraws);
  EXPECT_EQ(*distinct.begin(), 1);
  EXPECT_EQ(*distinct.rbegin(), 2 * kDraws);
  EXPECT_EQ(integer(rows_of(SMI_COLUMN, "shared").at(0), kColCounter), 2 * kDraws + 1);
}

}  // namespace
}  // namespace tw::schema::testing
