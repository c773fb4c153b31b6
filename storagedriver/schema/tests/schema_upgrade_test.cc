// Upgrading older dictionaries, written here in their own layouts: the
// column rows copied into the new layout, the files set aside under their
// version suffixes, the renamed data-type groups, the version record, and
// an upgrade that fails leaving the old layout as it was.
#include "storagedriver/schema/tests/schema_fixture.h"

#include <algorithm>

#include "storagedriver/schema/schema_versions.h"

namespace tw::schema::testing {
namespace {

// Record length of the version 1.0 column file. It equals the offset of DATATYPE_GROUP in the new
// layout, so an old row is exactly the first 1020 bytes of a new one; the two added 65-byte fields
// make 1020 + 65 + 65 = 1150.
constexpr int kOldColumnLength = 1020;

// Writes old column files through raw ISAM calls and reads rows back the same way, so the row
// checks do not lean on the schema manager's own file access.
class UpgradeTest : public SchemaTest {
 protected:
  // A column row in the new layout's record buffer; its first 1020 bytes
  // are the row of the old layout.
  const unsigned char* column_row(const char* table, const char* name, int32_t ordinal,
                                  const char* group) {
    RDITable* t = smi_->system_tables[SMI_COLUMN];
    // The calls share this one record buffer, so leftovers of the previous row are cleared first;
    // the rows are later compared byte for byte. The returned pointer leads into the buffer and is
    // good only until the next call.
    std::memset(t->record, 0, static_cast<size_t>(t->record_length));
    smi_putstr("cat", column(SMI_COLUMN, "CATALOG"));
    smi_putstr("sch", column(SMI_COLUMN, "SCHEMA"));
    smi_putstr(table, column(SMI_COLUMN, "TABLE"));
    smi_putstr(name, column(SMI_COLUMN, "COLUMN"));
    smi_putint(ordinal, column(SMI_COLUMN, "ORDINAL_POSITION"));
    smi_putint(4, column(SMI_COLUMN, "DATATYPE_IDENTIFIER"));
    smi_putstr("BASE (LENGTH=4)", column(SMI_COLUMN, "DATATYPE_ATTRIBUTES"));
    // INCREMENT is the last field of the old layout, 5 bytes at 1015, so a value here exposes a
    // copy that stops short of byte 1020.
    smi_putint(17, column(SMI_COLUMN, "INCREMENT"));
    if (group) smi_putstr(group, column(SMI_COLUMN, "DATATYPE_GROUP"));
    else smi_null(column(SMI_COLUMN, "DATATYPE_GROUP"));
    smi_null(column(SMI_COLUMN, "DATATYPE_NAME"));
    return t->record;
  }

  // A dictionary of version 1.0: the user file, and a column file of
  // record_length bytes without the two data-type columns.
  std::vector<std::vector<unsigned char>> write_v10(int record_length = kOldColumnLength) {
    EXPECT_EQ(smi_createschema(&handle_, SMI_USER), 0);
    struct keydesc key;
    std::memset(&key, 0, sizeof key);
    key.k_nparts = 4;
    key.k_part[0] = {0, 11, CHARTYPE};
    key.k_part[1] = {11, 11, CHARTYPE};
    key.k_part[2] = {22, 65, CHARTYPE};
    // The fourth part is the ordinal position, so the first key orders a table's columns by
    // ordinal. For the second key it is swapped for the 65-byte column name at 87.
    key.k_part[3] = {634, 5, CHARTYPE};
    int fd = px7_isbuild(file("column").c_str(), record_length, &key, ISM_INOUT | ISM_EXCLLOCK);
    EXPECT_GE(fd, 0) << px7_iserrno;
    key.k_part[3] = {87, 65, CHARTYPE};
    EXPECT_EQ(px7_isaddindex(fd, &key), 0);
    std::vector<std::vector<unsigned char>> rows;
    std::vector<unsigned char> record(static_cast<size_t>(record_length), 0);
    // The names run against the alphabet: the first key gives price, name, where the name key
    // would give the reverse.
    const char* names[] = {"price", "name"};
    for (int i = 0; i < 2; ++i) {
      const unsigned char* row = column_row("stock", names[i], i + 1, "Tarnwick");
      // The group that column_row sets lies past byte 1020 and never reaches the file. With
      // record_length 1200, min() still gives 1020 and the last 180 bytes stay zero.
      std::copy(row, row + std::min(record_length, kOldColumnLength), record.begin());
      EXPECT_EQ(px7_iswrite(fd, reinterpret_cast<char*>(record.data())), 0);
      rows.push_back(record);
    }
    px7_isclose(fd);
    return rows;
  }

  std::string version() {
    char value[254] = "";
    EXPECT_EQ(smi_informationlookup(&handle_, "VERSION", value), 0);
    return value;
  }

  std::vector<std::string> schema_files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(schema_dir()))
      names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, and the lists are compared whole.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(UpgradeTest, Version10IsCopiedIntoTheNewLayoutAndStamped) {
  const auto old_rows = write_v10();
  ASSERT_EQ(smi_upgradeschema(&handle_, "1.0", "2.3"), 0);
  EXPECT_TRUE(engine_.errors.empty()) << engine_.errors.at(0).message;

  EXPECT_EQ(file_info(file("column")).di_recsize, 1150);
  auto rows = read_all(file("column"));
  ASSERT_EQ(rows.size(), 2u);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Rows come back in key order: ordinal 1 first.
    EXPECT_TRUE(std::equal(old_rows[i].begin(), old_rows[i].end(), rows[i].begin())) << i;
    // A field's last byte is its null marker, 1 for NULL: 1020 + 64 = 1084 for the group, and 1085
    // + 64 = 1149, the final byte of the record, for the name.
    EXPECT_EQ(rows[i][1020 + 64], 1);  // DATATYPE_GROUP NULL
    EXPECT_EQ(rows[i][1085 + 64], 1);  // DATATYPE_NAME NULL
  }
  // The old file stays beside the new one, as it was.
  EXPECT_EQ(file_info(file("column_v10")).di_recsize, kOldColumnLength);
  EXPECT_EQ(read_all(file("column_v10")), old_rows);
  EXPECT_EQ(file_info(file("datatype")).di_recsize, 795);
  // write_v10 asks for a user and a column file only; the three set-aside datatype files show that
  // the upgrade passes through the 2.x steps one by one.
  EXPECT_EQ(schema_files(),
            (std::vector<std::string>{"column.dat", "column.idx", "column_v10.dat", "column_v10.idx",
                                      "datatype.dat", "datatype.idx", "datatype_v20.dat",
                                      "datatype_v20.idx", "datatype_v21.dat", "datatype_v21.idx",
                                      "datatype_v22.dat", "datatype_v22.idx", "information.dat",
                                      "information.idx", "user.dat", "user.idx"}));
  EXPECT_EQ(version(), "2.3");
  EXPECT_EQ(read_all(file("user")).size(), 2u);
}

TEST_F(UpgradeTest, Versions2xRunOnlyTheirLastSteps) {
  struct Case {
    const char* from;
    std::vector<std::string> set_aside;
    bool groups_renamed;
  };
  // A start version sets aside its own datatype file and those of the later versions. Groups are
  // renamed from 2.0 and 2.1 but not from 2.2, so the renaming is done on the way to 2.2.
  const Case cases[] = {
      {"2.0", {"datatype_v20", "datatype_v21", "datatype_v22"}, true},
      {"2.1", {"datatype_v21", "datatype_v22"}, true},
      {"2.2", {"datatype_v22"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    // Set-aside files of the previous case would upset the checks below. The open() inside
    // reopen() makes the folder again.
    std::filesystem::remove_all(schema_dir());
    reopen();
    create_all();
    // The files just built have the current layout and only the version record is set back, so
    // these cases check which steps run, not how old layouts are read.
    ASSERT_EQ(smi_informationadd(&handle_, "VERSION", c.from), 0);
    int fd = px7_isopen(file("column").c_str(), ISM_INOUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0);
    const char* groups[] = {"Isam", "isam", "Tarnwick", "SQL92"};
    for (int i = 0; i < 4; ++i) {
      char name[8];
      snprintf(name, sizeof name, "c%d", i);
      ASSERT_EQ(px7_iswrite(fd, reinterpret_cast<char*>(const_cast<unsigned char*>(
                                    column_row("stock", name, i + 1, groups[i])))),
                0);
    }
    px7_isclose(fd);

    ASSERT_EQ(smi_upgradeschema(&handle_, c.from, "2.3"), 0);
    EXPECT_TRUE(engine_.errors.empty());
    EXPECT_EQ(version(), "2.3");
    for (const char* aside : {"column_v10", "datatype_v20", "datatype_v21", "datatype_v22"}) {
      bool expected = std::find(c.set_aside.begin(), c.set_aside.end(), aside) != c.set_aside.end();
      EXPECT_EQ(exists(aside), expected) << aside;
    }
    // The match is on exact case: Isam becomes ISAM, while isam stays as it is.
    const char* renamed[] = {"ISAM", "isam", "SQL92", "SQL92"};
    auto rows = read_all(file("column"));
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      std::string group(reinterpret_cast<const char*>(rows[i].data() + 1020));
      EXPECT_EQ(group, c.groups_renamed ? renamed[i] : groups[i]) << i;
    }
  }
}

TEST_F(UpgradeTest, AFailedUpgradeLeavesTheOldLayoutAsItWas) {
  struct Case {
    const char* what;
    int record_length;
    bool aside_in_the_way;
    int32_t native;
  };
  const Case cases[] = {
      // The copy finds rows that do not fit the new layout, half way through.
      {"rows too long", 1200, false, 105},
      // Every step succeeds, but a set-aside name is taken already.
      {"name taken", kOldColumnLength, true, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(schema_dir());
    reopen();
    const auto old_rows = write_v10(c.record_length);
    if (c.aside_in_the_way) {
      struct keydesc key;
      std::memset(&key, 0, sizeof key);
      key.k_nparts = 1;
      key.k_part[0] = {0, 4, CHARTYPE};
      // The 40-byte record length marks this file, so the check at the end can tell that it was
      // not replaced.
      int fd = px7_isbuild(file("datatype_v21").c_str(), 40, &key, ISM_INOUT | ISM_EXCLLOCK);
      ASSERT_GE(fd, 0);
      px7_isclose(fd);
    }
    // Taken with the obstacle in place, so the later comparison demands both that it stays and
    // that no half-made file is left behind.
    const auto before = schema_files();
    // engine_ outlives a case, so the first case's error would otherwise be counted in the second.
    engine_.errors.clear();
    EXPECT_EQ(smi_upgradeschema(&handle_, "1.0", "2.3"), RDI_ERROR);
    ASSERT_EQ(engine_.errors.size(), 1u);
    EXPECT_EQ(engine_.errors[0].native, c.native) << engine_.errors[0].message;
    EXPECT_EQ(schema_files(), before);
    EXPECT_EQ(file_info(file("column")).di_recsize, c.record_length);
    EXPECT_EQ(read_all(file("column")), old_rows);
    if (c.aside_in_the_way) {
      EXPECT_EQ(file_info(file("datatype_v21")).di_recsize, 40);
    }
    // The paths held in memory must be the ordinary ones too, or later opens through this context
    // would go to another file.
    for (int32_t n = 0; n < SMI_TABLE_COUNT; ++n)
      EXPECT_EQ(std::string(smi_->system_tables[n]->filename), file(smi_tablefile(n)));
  }
}

TEST_F(UpgradeTest, CurrentVersionRunsNoStep) {
  create_all();
  const auto before = schema_files();
  EXPECT_EQ(smi_upgradeschema(&handle_, "2.3", "2.3"), 0);
  EXPECT_EQ(schema_files(), before);
  EXPECT_EQ(version(), "2.3");
}

}  // namespace
}  // namespace tw::schema::testing
