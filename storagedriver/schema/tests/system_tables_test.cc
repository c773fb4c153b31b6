// The system-table definitions: record lengths, field offsets, keys and
// column descriptions; the lookup by name; and the field routines,
// including the password column that never reads back.
#include "storagedriver/schema/tests/schema_fixture.h"

#include "sqlengine/multiplexer/scramble.h"

namespace tw::schema::testing {
namespace {

TEST_F(SchemaTest, DefinitionsHaveTheirRecordLengthsAndKeys) {
  struct Case {
    int32_t n;
    const char* name;
    int32_t columns, record_length, index_count, part_count, pk_parts;
    uint32_t context_flags, table_flags;
  };
  // Record lengths are sums of field widths: user is 33 + 33 + 129 = 195, information 255 + 255 =
  // 510. In this list, bit 0x10 of the context flags is set on exactly the tables that have no
  // index.
  const Case cases[] = {
      {SMI_COLUMN, "column", 34, 1150, 1, 8, 4, 0x20, 0},
      {SMI_COLUMNPRV, "columnprv", 8, 245, 1, 6, 6, 0x20, 0},
      {SMI_INDEX, "index", 18, 451, 2, 7, 5, 0x20, 0},
      {SMI_SPECIAL, "special", 8, 154, 0, 0, 0, 0x30, 0},
      {SMI_TABLE, "table", 13, 569, 1, 3, 3, 0x20, 0},
      {SMI_TABLEPRV, "tableprv", 7, 180, 1, 5, 5, 0x20, 0},
      {SMI_USER, "user", 3, 195, 1, 1, 1, 0x20, 4},
      {SMI_DATATYPE, "DATATYPE", 11, 795, 1, 2, 1, 0x24, 0},
      {SMI_INFORMATION, "information", 2, 510, 1, 1, 1, 0x24, 4},
      {SMI_DIRECTORY, "directory", 11, 811, 0, 0, 0, 0x34, 0},
      {SMI_SYSINFO, "sysinfo", 2, 258, 0, 0, 0, 0x34, 0},
      {SMI_DICTINFO, "dictinfo", 5, 149, 0, 0, 0, 0x34, 0},
      {SMI_KEYDESC, "keydesc", 8, 164, 0, 0, 0, 0x34, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RDITable* t = smi_->system_tables[c.n];
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->table, c.name);
    EXPECT_STREQ(t->catalog, "TARNWICK");
    EXPECT_STREQ(t->schema, "SYSTEM");
    EXPECT_EQ(t->column_count, c.columns);
    EXPECT_EQ(t->record_length, c.record_length);
    EXPECT_EQ(t->index_count, c.index_count);
    EXPECT_EQ(t->index_part_count, c.part_count);
    EXPECT_EQ(t->pk_part_count, c.pk_parts);
    EXPECT_EQ(smi_->table_flags[c.n], c.context_flags);
    EXPECT_EQ(t->table_flags, c.table_flags);
    EXPECT_EQ(t->privileges, 1u);
    // A table's id is its position in system_tables, the same number the file routines take.
    EXPECT_EQ(t->id, c.n);
  }
  // The file name can differ from the table name, as it does for special.
  EXPECT_EQ(std::string(smi_->system_tables[SMI_SPECIAL]->filename), file("specialcolumns"));
  EXPECT_EQ(std::string(smi_->system_tables[SMI_USER]->filename), file("user"));
}

TEST_F(SchemaTest, FieldsLieWhereTheLayoutPutsThem) {
  struct Case {
    int32_t n;
    const char* column;
    int32_t offset, data_length, column_size, precision, octets;
  };
  // A width is the data plus one marker byte: 10 characters take 11 bytes, a 4-byte integer 5. For
  // such an integer column_size 11 counts ten digits and the sign, precision the digits alone. The
  // last field closes the record: KP_TYPE, 5 bytes at 159, gives the 164 of keydesc.
  const Case cases[] = {
      {SMI_COLUMN, "SCHEMA", 11, 11, 10, 10, 10},
      {SMI_COLUMN, "DATATYPE", 152, 3, 6, 5, 0},
      {SMI_COLUMN, "ORDINAL_POSITION", 634, 5, 11, 10, 0},
      {SMI_COLUMN, "INCREMENT", 1015, 5, 11, 10, 0},
      {SMI_COLUMN, "DATATYPE_GROUP", 1020, 65, 64, 64, 64},
      {SMI_COLUMN, "DATATYPE_NAME", 1085, 65, 64, 64, 64},
      {SMI_INDEX, "ISAM_SEGMENT_TYPE", 446, 5, 11, 10, 0},
      {SMI_TABLE, "ATTRIBUTES", 564, 5, 11, 10, 0},
      {SMI_TABLEPRV, "IS_GRANTABLE", 174, 6, 5, 5, 5},
      {SMI_USER, "PASSWORD", 33, 33, 32, 32, 32},
      {SMI_USER, "DESCRIPTION", 66, 129, 128, 128, 128},
      {SMI_DATATYPE, "PARSESTRING", 540, 255, 254, 254, 254},
      {SMI_INFORMATION, "VALUE", 255, 255, 254, 254, 254},
      {SMI_DIRECTORY, "LAST_ACCESS", 655, 9, 20, 20, 0},
      {SMI_DIRECTORY, "CHANGE_DIRECTORY", 682, 129, 128, 128, 128},
      {SMI_KEYDESC, "KP_TYPE", 159, 5, 11, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    RDIColumn* col = column(c.n, c.column);
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->offset, c.offset);
    EXPECT_EQ(col->data_length, c.data_length);
    // The column points into its table's record buffer, so a put through the column changes the
    // current row in place.
    EXPECT_EQ(col->data, smi_->system_tables[c.n]->record + c.offset);
    EXPECT_EQ(col->info->type_info.column_size, c.column_size);
    EXPECT_EQ(col->info->type_info.precision, c.precision);
    EXPECT_EQ(col->info->type_info.length, c.octets);
    EXPECT_EQ(col->family, 1);
    EXPECT_EQ(col->column_flags, 1u);
  }
  // Reached by position; offset 149 leaves this column the last 5 bytes of the 154-byte record.
  RDIColumn* special = &smi_->system_tables[SMI_SPECIAL]->columns[7];
  EXPECT_EQ(special->offset, 149);
  EXPECT_STREQ(special->info->column, "");
}

TEST_F(SchemaTest, SystemTablesAreFoundByNameInAnyCase) {
  struct Case {
    const char* name;
    int32_t n;
    uint32_t flags;
  };
  // special is a defined table, yet the lookup finds it neither by its table name nor by its file
  // name.
  const Case cases[] = {{"USER", 6, 0x20},      {"Table", 4, 0x20},     {"keydesc", 12, 0x34},
                        {"information", 8, 0x24}, {"special", -1, 0},   {"specialcolumns", -1, 0},
                        {"columns", -1, 0}};
  for (const Case& c : cases) {
    // A value that no case expects, so a miss is seen to write 0 rather than leave the variable
    // alone.
    uint32_t flags = 99;
    EXPECT_EQ(smi_lookuptable(&handle_, c.name, &flags), c.n) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
  }
  // 13 is one past keydesc, the highest number above. The single error counted next also shows
  // that the misses by name posted nothing.
  EXPECT_EQ(smi_info(&handle_, 13), 500);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_EQ(engine_.errors[0].message, "Invalid schema table specified.");
}

TEST_F(SchemaTest, VarcharAndIntegerFields) {
  RDIColumn* catalog = column(SMI_TABLE, "CATALOG");
  RDIColumn* size = column(SMI_TABLE, "RECORDSIZE");
  char text[64];

  EXPECT_EQ(smi_putstr("ABCDEFGHIJ", catalog), 0);  // ten characters fill the field
  // A full field has no terminating zero: the eleventh byte is the marker, 2 for a stored value.
  EXPECT_EQ(std::memcmp(catalog->data, "ABCDEFGHIJ\x02", 11), 0);
  EXPECT_EQ(smi_putstr("ABCDEFGHIJK", catalog), 905);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_EQ(engine_.errors[0].native, 905);

  smi_putstr("ab  ", catalog);  // stored with its blanks, read without them
  EXPECT_EQ(std::memcmp(catalog->data, "ab  \0\0\0\0\0\0\x02", 11), 0);
  smi_getstr(catalog, text, sizeof text);
  EXPECT_STREQ(text, "ab");

  smi_null(catalog);
  EXPECT_EQ(catalog->data[10], 1);
  // Filled beforehand so that the empty string must come from smi_getstr. The text alone does not
  // show that the field is NULL.
  std::strcpy(text, "x");
  smi_getstr(catalog, text, sizeof text);
  EXPECT_STREQ(text, "");

  smi_putint(-7, size);
  EXPECT_EQ(smi_getint(size), -7);
  smi_null(size);
  // Byte 4 is the marker behind the 4-byte value. NULL reads as 0, so a caller that must tell the
  // two apart has to look at the marker.
  EXPECT_EQ(size->data[4], 1);
  EXPECT_EQ(smi_getint(size), 0);
}

TEST_F(SchemaTest, PasswordColumnIsScrambledAndNeverReadsBack) {
  RDIColumn* password = column(SMI_USER, "PASSWORD");
  ASSERT_EQ(smi_putstr("Secret1", password), 0);
  // The bytes depend on the password_key setting that the fixture writes, and seven characters
  // still fill all 32.
  EXPECT_EQ(hex(password->data, 32), kSecret1Scrambled);
  EXPECT_EQ(password->data[32], 2);
  char text[64] = "unchanged";
  int32_t length = 0;
  // The call succeeds but reports length -1 and leaves the buffer alone, so a caller must check
  // the length before using the text.
  EXPECT_EQ(password->get(password, text, sizeof text, &length), 0);
  EXPECT_EQ(length, -1);
  EXPECT_STREQ(text, "unchanged");
  // Raw bytes, as user creation writes them, do not read back either.
  unsigned char raw[32] = {};
  std::memcpy(raw, "plain", 5);
  smi_putbin(raw, password);
  // Another marker than the 2 that smi_putstr leaves makes no difference to the result.
  password->data[32] = 0;
  EXPECT_EQ(password->get(password, text, sizeof text, &length), 0);
  EXPECT_EQ(length, -1);
}

}  // namespace
}  // namespace tw::schema::testing

namespace tw::schema::testing {
namespace {

TEST_F(SchemaTest, SchemaErrorsPostOneRecordUnlessQuiet) {
  // The return value is 3 whether or not a record is posted, so it does not tell the caller that
  // one was.
  EXPECT_EQ(smi_error(&handle_, 599), 3);  // not in the table
  // The flag holds back the posting, not the return value, and has to be cleared again before
  // errors are recorded.
  smi_->quiet = 1;
  EXPECT_EQ(smi_error(&handle_, 702), 3);
  EXPECT_TRUE(engine_.errors.empty());
  smi_->quiet = 0;
  // The extra arguments fill in the text of 700. The SQLSTATE goes with the code: HY000 for 700,
  // 28000 for 702.
  EXPECT_EQ(smi_error(&handle_, 700, "CREATE TABLE", handle_.info.name), 3);
  EXPECT_EQ(smi_error(&handle_, 702), 3);
  ASSERT_EQ(engine_.errors.size(), 2u);
  EXPECT_EQ(engine_.errors[0].message,
            "CREATE TABLE function is not available in Tarnwick Pelago RDI driver.");
  EXPECT_EQ(engine_.errors[0].sqlstate, "HY000");
  EXPECT_EQ(engine_.errors[0].origin, "Tarnwick Pelago RDI");
  EXPECT_EQ(engine_.errors[1].native, 702);
  EXPECT_EQ(engine_.errors[1].sqlstate, "28000");
}

}  // namespace
}  // namespace tw::schema::testing

namespace tw::schema::testing {
namespace {

TEST_F(SchemaTest, FilesStayOpenExceptUserAndInformation) {
  create_all();
  ASSERT_EQ(smi_openfile(&handle_, SMI_COLUMN, SMI_MODE_UPDATE), 0);
  const int32_t fd = smi_->isam_handles[SMI_COLUMN];
  // A read-write open serves a read-only request as it stands.
  ASSERT_EQ(smi_openfile(&handle_, SMI_COLUMN, SMI_MODE_READ), 0);
  EXPECT_EQ(smi_->isam_handles[SMI_COLUMN], fd);
  EXPECT_EQ(smi_->open_modes[SMI_COLUMN], SMI_MODE_UPDATE);
  // For the column file this call leaves the handle open; for user, below, it really closes and
  // sets the handle to -1.
  smi_closefile(smi_, SMI_COLUMN);
  EXPECT_EQ(smi_->isam_handles[SMI_COLUMN], fd);

  ASSERT_EQ(smi_openfile(&handle_, SMI_USER, SMI_MODE_READ), 0);
  ASSERT_EQ(smi_openfile(&handle_, SMI_USER, SMI_MODE_UPDATE), 0);  // reopened read-write
  EXPECT_EQ(smi_->open_modes[SMI_USER], SMI_MODE_UPDATE);
  smi_closefile(smi_, SMI_USER);
  EXPECT_EQ(smi_->isam_handles[SMI_USER], -1);

  // This also closes the files that smi_closefile keeps open.
  close_all_files(&handle_);
  EXPECT_EQ(smi_->isam_handles[SMI_COLUMN], -1);

  // A missing file is an ISAM error naming it.
  std::filesystem::remove(file("table.dat"));
  // All files were closed above, so no open handle can serve the request, and the .idx that is
  // still there is not enough.
  EXPECT_EQ(smi_openfile(&handle_, SMI_TABLE, SMI_MODE_READ), RDI_ERROR);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_NE(engine_.errors[0].message.find(file("table")), std::string::npos);
}

}  // namespace
}  // namespace tw::schema::testing
