// The driver's paged log and call summary (against a golden file), the
// operation timers and the names of temporary table files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "isam/px7_isam.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/tests/engine_double.h"
#include "support/tw_registry.h"
#include "tw/testing/temp_dir.h"

namespace {

using tw::testing::EngineDouble;
using tw::testing::make_handle;

// A file that can't be opened gives an empty string, not an error, so callers that compare two
// files must rule out the empty case themselves.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The page headers carry the time the log was opened; the golden file has
// fixed stand-ins for it.
std::string without_clock(const std::string& text) {
  // Compiled once and shared by all calls. A clock in another format is left in the text, so a
  // change to the header's format still fails the comparisons.
  static const std::regex clock("Date : [0-9]{2}-[0-9]{1,2}-[0-9]{4} Time : [0-9]{2}:[0-9]{2}");
  return std::regex_replace(text, clock, "Date : DD-M-YYYY Time : HH:MM");
}

// Gives each test a handle whose log file lies in the test's own directory. The handle points into
// path_'s buffer, so path_ must not be changed while the handle can still log.
class DriverLogTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    path_ = dir_.file("rdi.log");
    h_.log_file = path_.data();
    // Asks the next rdilog call to open the file and begin again at page 1; the tests set it again
    // to get a second opening.
    h_.log_reopen = 1;
  }
  std::string path_;
  RDIHandle h_ = make_handle();
};

TEST_F(DriverLogTest, PagesAndSummaryMatchTheGoldenFile) {
  // A page holds 64 lines, so 70 lines make the log turn to page 2 before the summary is written.
  for (int i = 1; i <= 70; ++i) rdilog(&h_, "[RDIFetch] line %02d\n", i);
  h_.call_count[25] = 1;  // RDIOpen
  h_.call_time[25] = 1500;
  h_.call_count[1] = 1;  // RDIClose
  h_.call_time[1] = 2500000;
  h_.call_count[15] = 3;  // RDIFetch
  h_.call_time[15] = 300;
  h_.call_count[55] = 4;  // dtstring_get
  h_.call_time[55] = 2000;
  // This slot gets a time but no count, unlike those above.
  h_.call_time[57] = 3250000;
  rdilog_summary(&h_);
  const std::string golden = read_file(std::string(TW_RDI_GOLDEN_DIR) + "/paged_log.txt");
  // A missing golden file reads as empty; stopping here keeps it from matching an empty log.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(without_clock(read_file(path_)), golden);
}

TEST_F(DriverLogTest, EveryPageOfOneOpeningShowsTheSameClockAndLongLinesAreCut) {
  for (int i = 1; i <= 65; ++i) rdilog(&h_, "line %d\n", i);
  rdilog(&h_, "%s", std::string(5000, 'x').c_str());
  const std::string text = read_file(path_);
  static const std::regex header("\nTarnwick RDI Logging  (Date : [^\n]*)     Page : ([0-9]+)\n\n");
  std::vector<std::string> clocks;
  std::vector<std::string> pages;
  for (std::sregex_iterator it(text.begin(), text.end(), header), end; it != end; ++it) {
    clocks.push_back((*it)[1]);
    pages.push_back((*it)[2]);
  }
  // Must be an ASSERT: the lines below index both clocks.
  ASSERT_EQ(pages, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(clocks[0], clocks[1]);
  // Page 2 opens just before the 65th line.
  EXPECT_NE(text.find("line 64\n\nTarnwick RDI Logging"), std::string::npos);
  EXPECT_NE(text.find("Page : 2\n\nline 65\n"), std::string::npos);
  EXPECT_EQ(text.size() - text.rfind("line 65\n") - 8, 1023u);
}

// Setting log_reopen between the two lines stands for a second opening: the first page stays, and
// a new header numbered 1 follows it.
TEST_F(DriverLogTest, TheLogIsPrivateAndAppendedAcrossOpenings) {
  rdilog(&h_, "first\n");
  h_.log_reopen = 1;
  rdilog(&h_, "second\n");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = without_clock(read_file(path_));
  const std::string page = "\nTarnwick RDI Logging  Date : DD-M-YYYY Time : HH:MM     Page : 1\n\n";
  EXPECT_EQ(text, page + "first\n" + page + "second\n");
}

// Covers a handle without a log file, a null handle and a path whose directory does not exist; in
// the last case neither directory nor file may be created.
TEST_F(DriverLogTest, NoFileOrAnUnwritablePathIsIgnored) {
  RDIHandle quiet = make_handle();
  rdilog(&quiet, "nothing\n");
  rdilog(nullptr, "nothing\n");
  std::string bad = dir_.file("missing/rdi.log");
  quiet.log_file = bad.data();
  quiet.log_reopen = 1;
  rdilog(&quiet, "nothing\n");
  EXPECT_NE(access(bad.c_str(), F_OK), 0);
}

TEST_F(DriverLogTest, ScanTracesShowTheKeyBytesOrTheRowId) {
  unsigned char record[8] = {0x00, 0x00, 0x01, 0x2c, 'A', 'b', 0xff, 0};
  RDITable table;
  std::memset(&table, 0, sizeof table);
  table.id = -1;
  table.record = record;
  table.record_length = 8;
  // The parts are start, length and type. Part 0 covers bytes 0 to 3 and prints as 0000012c; part
  // 1 covers bytes 4 to 6 and prints as 4162ff, in plain hex although it is a character field. The
  // last record byte belongs to neither part and must not appear.
  table.current_key.k_nparts = 2;
  table.current_key.k_part[0] = {0, 4, LONGTYPE};
  table.current_key.k_part[1] = {4, 3, CHARTYPE};
  RDIIterator it;
  std::memset(&it, 0, sizeof it);
  it.handle = &h_;
  it.table = &table;
  it.startkey = 1;
  it.start_mode = 7;
  it.read_mode = 2;

  rdilog_isam_start(&it);  // log bit 2048 not set
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
  h_.log_mask = 2048;
  rdilog_isam_start(&it);
  rdilog_isam_read(&it, 0);
  // A read with a status other than 0 has no current record to show, so its trace ends at the
  // status line.
  rdilog_isam_read(&it, -1);
  // With startkey -1 the scan has no key, and the traces show the row id from the global
  // px7_isrecnum in place of the segments.
  it.startkey = -1;
  px7_isrecnum = 7;
  rdilog_isam_start(&it);
  rdilog_isam_read(&it, 0);

  char p[32];
  snprintf(p, sizeof p, "%p", static_cast<void*>(&it));
  const std::string it_text = std::string("\n\tit [") + p + "]";
  const std::string expected =
      "\nTarnwick RDI Logging  Date : DD-M-YYYY Time : HH:MM     Page : 1\n\n"
      "isam_start " + it_text + " \n\tstartkey [1] \n\tstart_mode [7] \n\tread_mode [2]"
      "\n\tsegment \n\t[0] \n\tkp_start [0] \n\tkp_leng [4] \n\tdata [0000012c]\n\n"
      "\n\tsegment \n\t[1] \n\tkp_start [4] \n\tkp_leng [3] \n\tdata [4162ff]\n\n"
      "isam_read " + it_text + " \n\tstartkey [1] \n\tread_mode [2] \n\tstatus [0]\n"
      "\tsegment [0] \n\tkp_start [0] \n\tkp_leng [4] \n\tdata [0000012c]\n\n"
      "\tsegment [1] \n\tkp_start [4] \n\tkp_leng [3] \n\tdata [4162ff]\n\n"
      "isam_read " + it_text + " \n\tstartkey [1] \n\tread_mode [2] \n\tstatus [-1]\n"
      "isam_start " + it_text + " \n\tstartkey [-1] \n\tstart_mode [7] \n\tread_mode [2]"
      "\n\trowid [7]\n\n"
      "isam_read " + it_text + " \n\tstartkey [-1] \n\tread_mode [2] \n\tstatus [0]\n"
      "\trowid [7]\n\n";
  EXPECT_EQ(without_clock(read_file(path_)), expected);
  // The record number is global to the process, so it is put back for later tests. The checks
  // above are EXPECTs, so this runs even when they fail.
  px7_isrecnum = 0;
}

TEST(DriverTimers, EndingATimerAddsTheElapsedMicroseconds) {
  RDIHandle h = make_handle();
  rdi_starttimer(&h, 15);
  EXPECT_EQ(h.current_call, 15);
  rdi_starttimer(&h, 48);  // ISAM slots do not become the current call
  EXPECT_EQ(h.current_call, 15);
  usleep(2000);
  rdi_endtimer(&h, 15);
  EXPECT_GE(h.call_time[15], 2000);
  // A start whose microseconds exceed the end's borrows a second.
  h.call_time[3] = 0;
  // If slot 15 started in second 100, slot 3 now starts at 98.999999. An end at 100.400000 must
  // then give 1400001 microseconds: 2 seconds less 599999. The lower bound holds for an end at any
  // point from second 100 on; the upper one leaves room for a slow run.
  h.timer_sec[3] = h.timer_sec[15] - 2;
  h.timer_usec[3] = 999999;
  rdi_endtimer(&h, 3);
  EXPECT_GT(h.call_time[3], 1000000);
  EXPECT_LT(h.call_time[3], 3100000);
  rdi_starttimer(&h, 58);  // outside the slots: ignored
  rdi_endtimer(&h, -1);
}

// Names are made from the settings in the ini section that matches the handle's dsn. The ini file
// is not there yet when set_config gets its path; each test writes it before asking for a name.
class TempNameTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    reg_ = open_registry();
    ASSERT_NE(reg_, nullptr);
    ini_ = dir_.file("odbc.ini");
    set_config(reg_, ini_.c_str());
    h_.registry = reg_;
    std::strcpy(h_.dsn, "pelago");
  }
  void TearDown() override { close_registry(reg_); }
  // Replaces the whole file, so settings of an earlier call are gone. The temporary stream closes
  // at the end of the statement, which puts the text in the file before the next lookup.
  void write_ini(const std::string& body) { std::ofstream(ini_) << "[pelago]\n" << body; }

  registry* reg_ = nullptr;
  std::string ini_;
  RDIHandle h_ = make_handle();
};

TEST_F(TempNameTest, NamesCarryTheProcessAndSequenceInTmpPath) {
  const std::string tmp = dir_.file("tmp") + "/";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  write_ini("tmp_path=" + tmp + "\ndata_path=" + dir_.file("data") + "/\n");
  h_.tmp_sequence = 1;
  char name[260];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rdi_tmpfilename(&h_, name, sizeof name), 0);
  // Three calls from sequence 1 use 1, 2 and 3, so the last name carries 0003 and the handle is
  // left at 4. For process 4321 the text is rdi0043210003, 13 characters, and six more follow it
  // in the name.
  char expected[64];
  snprintf(expected, sizeof expected, "rdi%06d0003", static_cast<int>(getpid()));
  const std::string made = name;
  EXPECT_EQ(made.substr(0, tmp.size() + 13), tmp + expected);
  EXPECT_EQ(made.size(), tmp.size() + 13 + 6);
  EXPECT_EQ(access(name, F_OK), 0);  // the name is reserved
  EXPECT_EQ(h_.tmp_sequence, 4);
}

TEST_F(TempNameTest, DataPathThenTheSystemsFolderStandInForTmpPath) {
  const std::string data = dir_.file("data");
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  // No slash ends this path, so the driver has to add one; the test above gives tmp_path with its
  // slash and expects no second one.
  write_ini("data_path=" + data + "\n");
  char name[260];
  ASSERT_EQ(rdi_tmpfilename(&h_, name, sizeof name), 0);
  EXPECT_EQ(std::string(name).rfind(data + "/rdi", 0), 0u);

  write_ini("");
  tw::testing::TempDir system_tmp;
  // With neither path set, the folder comes from TMPDIR. It points at a directory of its own, so a
  // name made from the earlier data_path can't pass.
  setenv("TMPDIR", system_tmp.path().c_str(), 1);
  ASSERT_EQ(rdi_tmpfilename(&h_, name, sizeof name), 0);
  unsetenv("TMPDIR");
  EXPECT_EQ(std::string(name).rfind(system_tmp.path().string() + "/rdi", 0), 0u);
}

TEST_F(TempNameTest, ANameThatDoesNotFitIsAnError) {
  EngineDouble engine;
  write_ini("tmp_path=" + dir_.file("") + "\n");
  // The file name takes 19 characters and the terminator one, which leaves 4 of the 24 bytes for
  // the folder, too few for the test's directory. The fill with 'z' shows that the failing call
  // itself empties the name.
  char name[24];
  std::memset(name, 'z', sizeof name);
  EXPECT_EQ(rdi_tmpfilename(&h_, name, sizeof name), RDI_ERROR);
  ASSERT_EQ(engine.errors.size(), 1u);
  EXPECT_EQ(engine.errors[0].native, ENAMETOOLONG);
  EXPECT_EQ(name[0], '\0');
}

}  // namespace
