// Tests of the system tables without a file, reached as the owner reaches
// them: described, started with the query's qualifiers, fetched row by row
// and closed. The directory table lists a real folder of the test without
// changing the working directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "storagedriver/schema/nofile_tables.h"
#include "storagedriver/schema/tables.h"
#include "storagedriver/schema/tests/schema_fixture.h"

namespace tw::schema::testing {
namespace {

// Gives an empty string when getcwd fails.
std::string working_directory() {
  char path[PATH_MAX];
  return getcwd(path, sizeof path) ? path : "";
}

// An equality qualifier on a VARCHAR column with a text value.
struct Equality {
  // The qualifier points to v, and v points into text, so the three members depend on their own
  // addresses. A copy would still point into the object it was taken from; that is why query takes
  // pointers, and the object has to outlive the query.
  Equality(int32_t column, const std::string& value, int32_t operation = RDI_OP_EQUAL)
      : text(value) {
    std::memset(&v, 0, sizeof v);
    v.kind = 154;
    v.type = TW_VALUE_CHAR;
    v.payload.text = text.data();
    // The length leaves out the terminating zero.
    v.length = static_cast<int32_t>(text.size());
    std::memset(&q, 0, sizeof q);
    q.column_id = column;
    q.operation = operation;
    q.value = &v;
  }
  std::string text;
  Value v;
  RDIQualifier q;
};

// query runs the whole life of a scan: smi_tableinfo describes the table and supplies the
// iterator's start, fetch and close functions, each fetch leaves one row in the table's columns,
// and row turns it into a map from column name to text. Tests then compare plain strings, check
// start_rc for the start's result and read engine_.errors for what was reported.
class NofileTablesTest : public SchemaTest {
 protected:
  using Row = std::map<std::string, std::string>;

  void SetUp() override {
    SchemaTest::SetUp();
    create_all();
    std::strcpy(handle_.user, "dbo");
    std::memset(&iterator_, 0, sizeof iterator_);
    iterator_.handle = &handle_;
    iterator_.mem = tw_mem_alloc_handle(handle_.mem);
  }

  // Describes the system table, starts it with the qualifiers and fetches
  // every row; the start's code goes to start_rc.
  std::vector<Row> query(const char* table, std::vector<Equality*> restrictions = {}) {
    // Each query gets a new, zeroed table, so a second query in the same test finds nothing left
    // over from the first.
    auto* t = static_cast<RDITable*>(tw_mem_alloc(iterator_.mem, sizeof(RDITable)));
    std::memset(t, 0, sizeof *t);
    iterator_.table = t;
    int32_t cache_flag = 1;
    // EXPECT is used here because ASSERT needs a function that returns void.
    EXPECT_EQ(smi_tableinfo(&iterator_, iterator_.mem, "tarnwick", "system", table, 1, &cache_flag),
              0);
    std::vector<void*> qualifiers;
    for (Equality* e : restrictions) qualifiers.push_back(&e->q);
    std::vector<Row> out;
    // The qualifiers go over as an array of untyped pointers with their count; without
    // restrictions the count is 0. If the start fails, the loop is skipped and the result is
    // empty.
    start_rc = iterator_.start_hook(&iterator_, nullptr, nullptr, nullptr,
                                    static_cast<int32_t>(qualifiers.size()), qualifiers.data());
    while (start_rc == 0) {
      // Fetch gives 0 for a row and 2 at the end. Any other code fails the test and also ends the
      // loop.
      const int32_t rc = iterator_.fetch(&iterator_);
      if (rc != 0) {
        EXPECT_EQ(rc, 2);
        break;
      }
      out.push_back(row(t));
    }
    // Close is called after a failed start too, and has to succeed there as well.
    EXPECT_EQ(iterator_.close(&iterator_), 0);
    return out;
  }

  static Row row(RDITable* t) {
    Row r;
    for (int32_t i = 0; i < t->column_count; ++i) {
      RDIColumn* c = &t->columns[i];
      const char* name = t->column_info[i].column;
      // The numbers are ODBC type codes: 12 is VARCHAR and 11 a timestamp. Columns of other types
      // are read as integers.
      if (c->sql_type == 12) {
        char text[300];
        smi_getstr(c, text, sizeof text);
        r[name] = text;
      } else if (c->sql_type == 11) {
        SQL_TIMESTAMP_STRUCT ts;
        int32_t length = 0;
        EXPECT_EQ(c->get(c, &ts, sizeof ts, &length), 0);
        char text[40];
        // The fraction of a second is dropped, and fixed widths let a test compare with text such
        // as "2001-01-15 10:30:00".
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", ts.year, ts.month,
                      ts.day, ts.hour, ts.minute, ts.second);
        r[name] = text;
      } else {
        r[name] = std::to_string(smi_getint(c));
      }
    }
    return r;
  }

  // An ISAM file with a primary key of two parts and one more key of one.
  std::string build_isam(const std::string& name) {
    const std::string path = dir_.file(name);
    struct keydesc key;
    std::memset(&key, 0, sizeof key);
    // The first key covers bytes 0 to 3 and 4 to 9. Its flags stay 0 from the clearing above, so
    // it allows no duplicates.
    key.k_nparts = 2;
    key.k_part[0] = {0, 4, CHARTYPE};
    key.k_part[1] = {4, 6, CHARTYPE};
    // The exclusive lock is needed because an index can be added only to a file opened
    // exclusively.
    int fd = px7_isbuild(path.c_str(), 120, &key, ISM_INOUT | ISM_EXCLLOCK);
    EXPECT_GE(fd, 0) << px7_iserrno;
    key.k_flags = ISK_DUPS;
    // The description is reused, so the part count goes back to 1; the old second part is then
    // ignored.
    key.k_nparts = 1;
    key.k_part[0] = {20, 8, CHARTYPE};
    EXPECT_EQ(px7_isaddindex(fd, &key), 0) << px7_iserrno;
    std::vector<char> record(120, 'a');
    EXPECT_EQ(px7_iswrite(fd, record.data()), 0);
    px7_isclose(fd);
    return path;
  }

  std::vector<int32_t> natives() const {
    std::vector<int32_t> out;
    for (const auto& e : engine_.errors) out.push_back(e.native);
    return out;
  }

  RDIIterator iterator_;
  int32_t start_rc = 0;
};

TEST_F(NofileTablesTest, DirectoryListsTheNamedFolderWithoutChangingTheWorkingDirectory) {
  namespace fs = std::filesystem;
  const std::string folder = dir_.file("listing");
  fs::create_directories(folder + "/sub");
  ::chmod((folder + "/sub").c_str(), 0750);
  // These five bytes are the LENGTH expected below.
  std::ofstream(folder + "/f.txt") << "hello";
  ::chmod((folder + "/f.txt").c_str(), 0644);
  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_year = 2001 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 15;
  local.tm_hour = 10;
  local.tm_min = 30;
  // A negative value lets mktime work out whether daylight saving time applies.
  local.tm_isdst = -1;
  const struct timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (folder + "/f.txt").c_str(), times, 0), 0);
  // The target is relative to the link's own folder, so this link leads to the directory "sub",
  // while the next one leads nowhere.
  fs::create_directory_symlink("sub", folder + "/link");
  fs::create_symlink("nothere", folder + "/dangling");
  std::ofstream(folder + "/orphan") << "";
  // Giving a file away normally needs root rights. The result is kept so that the checks of the
  // unknown owner run only where the change succeeded.
  const bool chowned = ::chown((folder + "/orphan").c_str(), 54321, 54321) == 0;

  const std::string before = working_directory();
  Equality change(11, folder);
  const auto rows = query("directory", {&change});
  ASSERT_EQ(start_rc, 0);
  EXPECT_EQ(working_directory(), before);

  char full[PATH_MAX];
  // DIRECTORY holds the resolved path and CHANGE_DIRECTORY the text as given; the two differ when
  // the test folder is reached through a symbolic link.
  ASSERT_NE(realpath(folder.c_str(), full), nullptr);
  std::map<std::string, Row> by_name;
  for (const Row& r : rows) {
    EXPECT_EQ(r.at("DIRECTORY"), full);
    EXPECT_EQ(r.at("CHANGE_DIRECTORY"), folder);
    // A directory is read in no fixed order, so the rows are looked up by name.
    by_name[r.at("FILENAME")] = r;
  }
  // Five entries made above, plus "." and "..".
  ASSERT_EQ(rows.size(), 7u);
  for (const char* name : {".", "..", "sub", "f.txt", "link", "dangling", "orphan"})
    ASSERT_TRUE(by_name.count(name)) << name;
  EXPECT_EQ(by_name["."].at("TYPE"), "11");
  EXPECT_EQ(by_name["."].at("PERMISSIONS")[0], 'd');
  EXPECT_EQ(by_name[".."].at("TYPE"), "11");
  EXPECT_EQ(by_name["sub"].at("PERMISSIONS"), "drwxr-x---");
  const Row& f = by_name["f.txt"];
  EXPECT_EQ(f.at("TYPE"), "10");
  EXPECT_EQ(f.at("PERMISSIONS"), "-rw-r--r--");
  EXPECT_EQ(f.at("LENGTH"), "5");
  EXPECT_EQ(f.at("LAST_MODIFICATION"), "2001-01-15 10:30:00");
  EXPECT_EQ(f.at("LAST_ACCESS"), "2001-01-15 10:30:00");
  const struct passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(f.at("USER"), me->pw_name);
  // A link to a directory has a type of its own, 13, while a dangling link gets 10 like a plain
  // file. In both cases the permissions begin with "l", so they describe the link and not its
  // target.
  EXPECT_EQ(by_name["link"].at("TYPE"), "13");
  EXPECT_EQ(by_name["link"].at("PERMISSIONS")[0], 'l');
  EXPECT_EQ(by_name["dangling"].at("TYPE"), "10");
  EXPECT_EQ(by_name["dangling"].at("PERMISSIONS")[0], 'l');
  if (chowned) {
    EXPECT_EQ(by_name["orphan"].at("USER"), "(unknown)");
    EXPECT_EQ(by_name["orphan"].at("GROUP"), "(unknown)");
  }
  EXPECT_TRUE(engine_.errors.empty());
}

TEST_F(NofileTablesTest, DirectoryWithoutARestrictionListsTheWorkingDirectory) {
  const std::string cwd = working_directory();
  // The path does not exist, so using it by mistake would make the start fail.
  Equality like(11, dir_.file("x"), RDI_OP_LIKE);  // not an equality: ignored
  for (auto restrictions : {std::vector<Equality*>{}, std::vector<Equality*>{&like}}) {
    const auto rows = query("directory", restrictions);
    ASSERT_EQ(start_rc, 0);
    ASSERT_FALSE(rows.empty());
    for (const Row& r : rows) {
      EXPECT_EQ(r.at("DIRECTORY"), cwd);
      EXPECT_EQ(r.at("CHANGE_DIRECTORY"), "");
    }
  }
}

// The error comes from the start, not from the first fetch, and is reported once with the system's
// errno as native code.
TEST_F(NofileTablesTest, DirectoryThatDoesNotExistGivesTheSystemError) {
  const std::string before = working_directory();
  Equality change(11, dir_.file("missing"));
  EXPECT_TRUE(query("directory", {&change}).empty());
  EXPECT_EQ(start_rc, 3);
  EXPECT_EQ(natives(), std::vector<int32_t>{ENOENT});
  EXPECT_EQ(working_directory(), before);
}

TEST_F(NofileTablesTest, SysinfoGivesItsEightRowsInOrder) {
  std::vector<std::pair<std::string, std::string>> got;
  for (const Row& r : query("SYSINFO")) got.emplace_back(r.at("ATTRIBUTE"), r.at("VALUE"));
  // The first byte in memory of the value 1 is 1 on a little-endian machine, so the expected text
  // follows the machine running the test.
  const uint16_t one = 1;
  const bool little = *reinterpret_cast<const unsigned char*>(&one) == 1;
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"endian", little ? "little" : "big"},
                     {"privilege", "table"},
                     {"seperators", "/"},
                     {"extension", ".dat"},
                     {"base directory", "/"},
                     {"case sensitive", "yes"},
                     {"dbo_user", "dbo"},
                     {"current_user", "dbo"}}));
  // The level is read anew by each query: 2 gives "column" and 0 gives "none". Both spellings of
  // the table name, upper and lower case, are accepted.
  handle_.security_level = 2;
  EXPECT_EQ(query("sysinfo")[1].at("VALUE"), "column");
  handle_.security_level = 0;
  EXPECT_EQ(query("sysinfo")[1].at("VALUE"), "none");
}

TEST_F(NofileTablesTest, DictinfoAndKeydescDescribeTheNamedFile) {
  const std::string path = build_isam("parts");
  Equality name(1, path);
  const auto info = query("dictinfo", {&name});
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].at("FILENAME"), path);
  EXPECT_EQ(info[0].at("DI_NKEYS"), "2");
  EXPECT_EQ(info[0].at("DI_RECSIZE"), "120");
  EXPECT_EQ(info[0].at("DI_NRECORDS"), "1");
  // The index file's size depends on the ISAM library, so it is read from the file instead of
  // being written here as a number.
  EXPECT_EQ(info[0].at("DI_IDXSIZE"), std::to_string(file_info(path).di_idxsize));

  std::vector<std::string> parts;
  for (const Row& r : query("keydesc", {&name}))
    parts.push_back(r.at("KEY") + "," + r.at("PART") + " " + r.at("K_NPARTS") + " " +
                    r.at("KP_START") + "/" + r.at("KP_LENG") + "/" + r.at("K_FLAGS"));
  // Keys count from 1 and parts from 0. "1,1 2 4/6/0" is key 1, its second part, of 2 parts,
  // starting at byte 4 with length 6 and flags 0; the last key shows 1 because it allows
  // duplicates.
  EXPECT_EQ(parts, (std::vector<std::string>{"1,0 2 0/4/0", "1,1 2 4/6/0", "2,0 1 20/8/1"}));

  // Without the file's name there are no rows; a file that is not an ISAM
  // file gives the error of its open.
  EXPECT_TRUE(query("dictinfo").empty());
  EXPECT_TRUE(query("keydesc").empty());
  EXPECT_TRUE(engine_.errors.empty());
  std::ofstream(dir_.file("plain.dat")) << "not an index";
  std::ofstream(dir_.file("plain.idx")) << "not an index";
  Equality plain(1, dir_.file("plain"));
  EXPECT_TRUE(query("dictinfo", {&plain}).empty());
  EXPECT_EQ(start_rc, 3);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_NE(engine_.errors[0].message.find("plain"), std::string::npos);
}

TEST_F(NofileTablesTest, PutTimeStoresLocalTime) {
  auto* t = static_cast<RDITable*>(tw_mem_alloc(iterator_.mem, sizeof(RDITable)));
  std::memset(t, 0, sizeof *t);
  iterator_.table = t;
  int32_t cache_flag = 1;
  ASSERT_EQ(smi_tableinfo(&iterator_, iterator_.mem, "tarnwick", "system", "directory", 1,
                          &cache_flag),
            0);
  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_year = 1999 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 31;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 58;
  local.tm_isdst = -1;
  // The ninth column is LAST_MODIFICATION. mktime reads the fields as local time, so the same text
  // must come back; a conversion to UTC would shift it wherever local time differs from UTC.
  ASSERT_EQ(smi_puttime_t(mktime(&local), &t->columns[8]), 0);
  EXPECT_EQ(row(t).at("LAST_MODIFICATION"), "1999-12-31 23:59:58");
}

}  // namespace
}  // namespace tw::schema::testing
