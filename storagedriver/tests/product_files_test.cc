// Where the product adapter finds a Pelago table's files on the sample
// installation, and its error reporter.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "isam/px7_isam.h"

#include "storagedriver/schema/pelago_adapter.h"
#include "storagedriver/schema/system_tables.h"
#include "storagedriver/tests/connect_fixture.h"
#include "storagedriver/tests/in_child.h"

namespace tw::pelago::testing {
namespace {

// A "dbtable" record with the fields the file lookup reads.
struct DbtableRecord {
  unsigned char bytes[146];
  DbtableRecord(const char* table, const char* key, const char* file) {
    std::memset(bytes, ' ', sizeof bytes);
    pelagoputstr(table, bytes, 21, 1);
    pelagoputstr(key, bytes + 84, 11, 1);
    pelagoputstr(file, bytes + 115, 21, 1);
  }
};

class ProductFilesTest : public PelagoConnectTest {
 protected:
  void SetUp() override {
    PelagoConnectTest::SetUp();
    open_direct(d_, "manager", kManagerPassword);
    ASSERT_EQ(d_.status, 0);
  }
  Direct d_;
};

TEST_F(ProductFilesTest, TheDirectoryKeyAndTheCompanyPlaceTheFile) {
  const std::string r = root();
  struct Case {
    const char* company;
    const char* key;
    const char* file;
    std::string path;
  };
  const Case cases[] = {
      {"demo", "RWDICTDD", "currency", r + "/master/rw/currency"},
      {"nosuch", "RWDICTDD", "currency", r + "/master/rw/currency"},  // whatever the company
      {"demo", "RWMASTERDD", "usermastm", r + "/master/usermastm"},  // cut to RWMASTER
      {"demo", "", "workdirm", r + "/master/workdirm"},               // blank: master too
      {"demo", "MASTER", "workdirm", r + "/master/workdirm"},         // part of RWMASTERDD
      {"demo", "CASHDD", "cashbank", r + "/data/demo/cashbank"},      // no sysdirm entry
      {"demo", "STOCKDD", "ststock", r + "/data/demo/ststock"},       // a blank entry
      {"demo", "SOPDD", "sophead", r + "/data/demo/sop/sophead"},     // "~/" entry
      {"demo", "LEDGERDD", "slitem", r + "/data/demo/ledgers/slitem"},  // absolute entry
      {"abs", "SOPDD", "sophead", r + "/abs/sophead"},                // an empty entry
      {"demo", "CASHDD", "cashbank   ", r + "/data/demo/cashbank"},   // trailing blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.company) + " " + c.key + " " + c.file);
    DbtableRecord record("t", c.key, c.file);
    char path[256] = {};
    engine_.errors.clear();
    ASSERT_EQ(pelagofilespec(d_.handle, record.bytes, c.company, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), c.path);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record.bytes) + 115),
              std::string(c.file).substr(0, std::string(c.file).find(' ')));
    EXPECT_TRUE(engine_.errors.empty());
  }
}

// A directory key is redirected only by the company's entry of exactly that
// key: not by the entry after it, nor by one it is the start of, nor when
// it comes after every entry; an entry another process adds between two
// lookups is found by the next.
TEST_F(ProductFilesTest, OnlyTheEntryOfTheWholeKeyRedirects) {
  const std::string r = root();
  struct Case {
    const char* key;
    std::string path;
  };
  auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      DbtableRecord record("t", c.key, "f");
      char path[256] = {};
      engine_.errors.clear();
      ASSERT_EQ(pelagofilespec(d_.handle, record.bytes, "demo", path, sizeof path), 0);
      EXPECT_EQ(std::string(path), c.path);
      EXPECT_TRUE(engine_.errors.empty());
      EXPECT_EQ(check_table_file(d_.handle, "demo", record.bytes), 0);
    }
  };
  const std::vector<Case> before = {
      {"SOPDD", r + "/data/demo/sop/f"},   // an entry
      {"SOP", r + "/data/demo/f"},         // the start of an entry's key
      {"SOPDDX", r + "/data/demo/f"},      // an entry's key and more
      {"AADD", r + "/data/demo/f"},        // before every entry
      {"ZZDD", r + "/data/demo/f"},        // after every entry
      {"LEDGERDD", r + "/data/demo/ledgers/f"},
      {"ZZDD", r + "/data/demo/f"},        // again, after a found entry
  };
  check(before);

  // Another process adds entries for the two keys around every other one.
  const std::string sysdirm = r + "/data/demo/sysdirm";
  ASSERT_EQ(tw::testing::in_child([&] {
              const int fd = px7_isopen(sysdirm.c_str(), ISM_INOUT | ISM_MANULOCK);
              if (fd < 0) return 1;
              for (const char* key : {"AADD", "ZZDD"}) {
                unsigned char record[142] = {};
                pelagoputstr(key, record, 11, 1);
                const std::string directory = std::string("~/data/") + (key[0] == 'A' ? "first" : "last");
                std::snprintf(reinterpret_cast<char*>(record) + 12, 129, "%s", directory.c_str());
                if (px7_iswrite(fd, reinterpret_cast<char*>(record)) != 0) return 2;
              }
              px7_isclose(fd);
              return 0;
            }),
            0);
  check({{"AADD", r + "/data/first/f"},
         {"ZZDD", r + "/data/last/f"},
         {"SOPDD", r + "/data/demo/sop/f"},
         {"SOP", r + "/data/demo/f"},
         {"ZZD", r + "/data/demo/f"}});
}

TEST_F(ProductFilesTest, FailuresNameTheTableAndTheCompany) {
  struct Case {
    const char* company;
    const char* key;
    int32_t length;
    int32_t native;
    std::string message;
  };
  const Case cases[] = {
      {"old", "CASHDD", 256, 3001, "Company old cannot be found."},  // inactive: not listed
      {"demo", "CASHDD", 20, 3002,
       "File specification for table cash_bank in company demo is invalid."},
      {"demo", "RWDICTDD", 10, 3002,
       "File specification for table cash_bank in company demo is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    DbtableRecord record("cash_bank", c.key, "cashbank");
    char path[256] = {};
    engine_.errors.clear();
    EXPECT_EQ(pelagofilespec(d_.handle, record.bytes, c.company, path, c.length), 3);
    ASSERT_EQ(engine_.errors.size(), 1u);
    EXPECT_EQ(engine_.errors[0].native, c.native);
    EXPECT_EQ(engine_.errors[0].sqlstate, "HY000");
    EXPECT_EQ(engine_.errors[0].message, c.message);
  }
}

TEST_F(ProductFilesTest, ATableFileIsCheckedQuietly) {
  struct Case {
    const char* company;
    const char* key;
    const char* file;
    int32_t readable;
  };
  const Case cases[] = {
      {"demo", "STOCKDD", "ststock", 1},
      {"abs", "CASHDD", "cashbank", 0},   // the company has no such table
      {"old", "STOCKDD", "ststock", 0},   // not a company of this user
      {"demo", "CASHDD", "nosuchfile", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.company) + " " + c.file);
    DbtableRecord record("t", c.key, c.file);
    engine_.errors.clear();
    EXPECT_EQ(check_table_file(d_.handle, c.company, record.bytes), c.readable);
    EXPECT_TRUE(engine_.errors.empty());
    EXPECT_EQ(d_.handle->smi->quiet, 0);
  }
}

TEST_F(ProductFilesTest, OnlyTheAdaptersOwnCodesArePosted) {
  engine_.errors.clear();
  EXPECT_EQ(pelago_error(d_.handle, 3004), 3);
  d_.handle->smi->quiet = 1;
  EXPECT_EQ(pelago_error(d_.handle, 3001, "x"), 3);
  d_.handle->smi->quiet = 0;
  EXPECT_TRUE(engine_.errors.empty());
  EXPECT_EQ(pelago_error(d_.handle, 3005), 3);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_EQ(engine_.errors[0].message, "Pelago user has not been granted access.");
  EXPECT_EQ(engine_.errors[0].origin, "Tarnwick Pelago RDI");
}

TEST_F(ProductFilesTest, MetadataTextsLoseTheirTrailingWhiteSpace) {
  RDIColumn* column = smi_column(d_.handle, SMI_USER, 0);  // USERNAME
  ASSERT_NE(column, nullptr);
  const unsigned char field[] = "bob  \t\r\nXX";
  ASSERT_EQ(put_metastr(field, 8, column), 0);  // "XX" lies beyond the field
  char text[64] = {};
  smi_getstr(column, text, sizeof text);
  EXPECT_EQ(std::string(text), "bob");
}

TEST(PelagoNames, TheNameCaseRule) {
  PelagoContext on = {};
  on.uppercase_names = 1;
  PelagoContext off = {};
  struct Case {
    const PelagoContext* adapter;
    const char* name;
    std::string in;   // a name coming from the engine
    std::string out;  // a name going to the engine
  };
  const Case cases[] = {
      {&on, "ST_STOCK", "st_stock", "ST_STOCK"},
      {&on, "st_stock", "st_stock", "ST_STOCK"},
      {&on, "St_Stock", "St_Stock", "St_Stock"},  // mixed case passes both ways
      {&off, "ST_STOCK", "ST_STOCK", "ST_STOCK"},
      {&off, "st_stock", "st_stock", "st_stock"},
  };
  for (const Case& c : cases) {
    char in[32];
    char out[32];
    std::snprintf(in, sizeof in, "%s", c.name);
    std::snprintf(out, sizeof out, "%s", c.name);
    pelago_name_in(c.adapter, in, sizeof in);
    pelago_name_out(c.adapter, out, sizeof out);
    EXPECT_EQ(std::string(in), c.in) << c.name;
    EXPECT_EQ(std::string(out), c.out) << c.name;
  }
}

TEST(PelagoPutStr, FillsAndCutsFixedFields) {
  struct Case {
    const char* text;
    int32_t terminate;
    std::string field;
  };
  const Case cases[] = {
      {"ab", 0, "ab      "},
      {"abcdefgh", 0, "abcdefgh"},
      {"abcdefghij", 0, "abcdefgh"},
      {"ab", 1, std::string("ab     ") + '\0'},
      {"abcdefghij", 1, std::string("abcdefg") + '\0'},
  };
  for (const Case& c : cases) {
    unsigned char field[9];
    std::memset(field, '#', sizeof field);
    pelagoputstr(c.text, field, 8, c.terminate);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 8), c.field) << c.text;
    EXPECT_EQ(field[8], '#');
  }
}

}  // namespace
}  // namespace tw::pelago::testing
