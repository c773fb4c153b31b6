// Building the dictionary in an empty folder: the files with their record
// lengths and keys, the first users byte for byte, the version record, and
// the settings that creation cannot do without.
#include "storagedriver/schema/tests/schema_fixture.h"

#include "storagedriver/schema/schema_versions.h"

namespace tw::schema::testing {
namespace {

// Creation is checked from outside, through the files themselves: first sizes, key counts and row
// counts, then the key layouts, then a second run over the existing files.
TEST_F(SchemaTest, EmptyFolderGetsEveryFileWithItsRecordLength) {
  create_all();
  struct Case {
    const char* file;
    int32_t record_length;
    int32_t keys;
    int32_t rows;
  };
  // A record length is the sum of its fields with an indicator byte for each; for "user" that is
  // 33 + 33 + 129 = 195. The rows present from the start are two users and one version record.
  const Case cases[] = {{"column", 1150, 2, 0},   {"columnprv", 245, 1, 0}, {"index", 451, 2, 0},
                        {"table", 569, 1, 0},     {"tableprv", 180, 1, 0},  {"user", 195, 1, 2},
                        {"datatype", 795, 1, 0},  {"information", 510, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(exists(c.file));
    struct dictinfo info = file_info(file(c.file));
    EXPECT_EQ(info.di_recsize, c.record_length);
    // The mask keeps the low byte, which holds the number of keys.
    EXPECT_EQ(info.di_nkeys & 0xff, c.keys);
    EXPECT_EQ(info.di_nrecords, c.rows);
  }
  for (const char* none : {"specialcolumns", "special", "directory", "sysinfo", "dictinfo", "keydesc"})
    EXPECT_FALSE(std::filesystem::exists(file(std::string(none) + ".dat"))) << none;
  // Creation must leave no system table open.
  for (int32_t n = 0; n < SMI_TABLE_COUNT; ++n) EXPECT_EQ(smi_->isam_handles[n], -1) << n;

  // Key parts cover each field with its indicator byte.
  struct Key {
    const char* file;
    int32_t key;
    uint16_t flags;
    std::vector<std::pair<int, int>> parts;
  };
  // Each pair is a start and a length. In the second key of "column" the parts adjoin: 22 + 65 =
  // 87, where the next one begins.
  const Key keys[] = {
      {"column", 1, 0, {{0, 11}, {11, 11}, {22, 65}, {634, 5}}},
      {"column", 2, 0, {{0, 11}, {11, 11}, {22, 65}, {87, 65}}},
      {"index", 2, 1, {{90, 65}, {155, 65}}},
      {"tableprv", 1, 0, {{0, 11}, {11, 11}, {22, 65}, {120, 33}, {153, 21}}},
      {"user", 1, 0, {{0, 33}}},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(std::string(k.file) + " key " + std::to_string(k.key));
    int fd = px7_isopen(file(k.file).c_str(), ISM_INPUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0);
    struct keydesc key;
    ASSERT_EQ(px7_isindexinfo(fd, &key, k.key), 0);
    px7_isclose(fd);
    // Bit 0 says whether duplicates are allowed; the other flag bits are not compared.
    EXPECT_EQ(key.k_flags & 1, k.flags);
    // The count is asserted first because the loop indexes k_part by the expected number of parts.
    ASSERT_EQ(key.k_nparts, static_cast<int16_t>(k.parts.size()));
    for (size_t i = 0; i < k.parts.size(); ++i) {
      EXPECT_EQ(key.k_part[i].kp_start, k.parts[i].first);
      EXPECT_EQ(key.k_part[i].kp_leng, k.parts[i].second);
      // The mask drops the top bit, which marks a descending part, and leaves the type.
      EXPECT_EQ(key.k_part[i].kp_type & 0x7f, CHARTYPE);
    }
  }

  // A second pass builds nothing: the users stay two.
  create_all();
  EXPECT_EQ(read_all(file("user")).size(), 2u);
  EXPECT_TRUE(engine_.errors.empty());
}

TEST_F(SchemaTest, FirstUsersAreTheOwnerAndPublicByteForByte) {
  create_all();
  // The rows come in the order of the user name, so "dbo" is first and "public" second.
  std::vector<std::vector<unsigned char>> rows = read_all(file("user"));
  ASSERT_EQ(rows.size(), 2u);
  // USERNAME (32 + indicator 2), PASSWORD (32 scrambled + indicator 0 as
  // user creation writes it), DESCRIPTION (128 + indicator 2).
  const std::string dbo =
      "64626f" + zeros(29) + "02" + kSecret1Scrambled + "00" + zeros(128) + "02";
  // Each name is padded with zeros to 32 bytes: 6 + 26 here, 3 + 29 above. Both users start with
  // the same password, so the scrambled text is the same.
  const std::string pub =
      "7075626c6963" + zeros(26) + "02" + kSecret1Scrambled + "00" + zeros(128) + "02";
  EXPECT_EQ(hex(rows[0].data(), rows[0].size()), dbo);
  EXPECT_EQ(hex(rows[1].data(), rows[1].size()), pub);

  char version[254] = "";
  ASSERT_EQ(smi_informationlookup(&handle_, "VERSION", version), 0);
  EXPECT_STREQ(version, "2.3");
}

TEST_F(SchemaTest, CreationWithoutASecretBuildsNoUserFile) {
  struct Case {
    const char* settings;
    const char* message;
  };
  // A setting that is present but empty counts as not set, as the third case shows.
  const Case cases[] = {
      {"password_key = k3yk3y12\n", "Setting owner_password is not set."},
      {"owner_password = Secret1\n", "Setting password_key is not set."},
      {"owner_password =\npassword_key = k3yk3y12\n", "Setting owner_password is not set."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    reopen(c.settings);
    // Clearing the errors lets each case expect exactly one.
    engine_.errors.clear();
    EXPECT_EQ(smi_createschema(&handle_, SMI_USER), 517);
    ASSERT_EQ(engine_.errors.size(), 1u);
    EXPECT_EQ(engine_.errors[0].message, c.message);
    EXPECT_EQ(engine_.errors[0].native, 517);
    EXPECT_EQ(engine_.errors[0].sqlstate, "HY000");
    // The settings are checked before the file is built, so a refusal leaves nothing behind and a
    // later attempt can start from an empty place.
    EXPECT_FALSE(std::filesystem::exists(file("user.dat")));
  }
  // With both settings the next attempt makes the users.
  reopen();
  ASSERT_EQ(smi_createschema(&handle_, SMI_USER), 0);
  EXPECT_EQ(read_all(file("user")).size(), 2u);
}

TEST_F(SchemaTest, InformationRowsAreReplacedNeverDoubled) {
  create_all();
  ASSERT_EQ(smi_informationadd(&handle_, "COLOUR", "red"), 0);
  ASSERT_EQ(smi_informationadd(&handle_, "COLOUR", "blue"), 0);
  char value[254] = "";
  ASSERT_EQ(smi_informationlookup(&handle_, "COLOUR", value), 0);
  EXPECT_STREQ(value, "blue");
  // One row is the version record and the other COLOUR, so the second add replaced the first.
  EXPECT_EQ(read_all(file("information")).size(), 2u);
  EXPECT_EQ(smi_->isam_handles[SMI_INFORMATION], -1);  // closed after every use

  EXPECT_EQ(smi_informationlookup(&handle_, "SHAPE", value), 515);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_EQ(engine_.errors[0].message, "Attribute SHAPE not found in schema.");
}

TEST_F(SchemaTest, SchemaPathMustBeGivenAndFit) {
  struct Case {
    std::string path;
    int32_t result;
    std::string schema_path;
  };
  // With the slash this makes 255 characters, the longest path accepted here; 256 are refused.
  const std::string long_path = "/" + std::string(254, 'p');
  // A slash is added at the end where it is missing and not doubled where it is present. An empty
  // path and an overlong one share one code and one message.
  const Case cases[] = {
      {"", 701, ""},
      {std::string(256, 'p'), 701, ""},
      {long_path, 0, long_path + "/"},
      {"/data/schema/", 0, "/data/schema/"},
      {"/data/schema", 0, "/data/schema/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    close();
    // Each case needs a new handle, because the fixture has already opened one with a schema path.
    handle_ = tw::testing::make_handle();
    handle_.mem = tw_mem_alloc_handle(nullptr);
    ASSERT_EQ(load_dtlibraries(&handle_, nullptr), 0);
    engine_.errors.clear();
    EXPECT_EQ(smi_initcontext(&handle_, c.path.c_str()), c.result);
    if (c.result == 0) {
      EXPECT_EQ(handle_.smi->schema_path, c.schema_path);
    } else {
      EXPECT_EQ(engine_.errors.at(0).message, "Schema path is invalid or not set.");
    }
  }
}

}  // namespace
}  // namespace tw::schema::testing
