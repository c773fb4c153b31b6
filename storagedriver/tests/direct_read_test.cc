// The direct read of a data file's slots, which reads many slots per call,
// beside a writer of another process: rows changed, deleted or added after
// the read has begun are seen as the file holds them when the scan reaches
// them, a row being rewritten while a block is read is seen whole (old or
// new, never part of each: a block that meets a writer at work is read again,
// at last under the shared operation lock), and a file cut short during a
// scan is reported as corrupted, as one cut short before it. A file whose
// highest record number was moved on without a record (islastrec,
// issetlastrec) is sound: it is read whole and counted, unless slots its
// index names are missing.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "storagedriver/rdi_fetch.h"
#include "storagedriver/row_count.h"
#include "storagedriver/slot_reader.h"
#include "storagedriver/tests/driver_tables.h"
#include "storagedriver/tests/in_child.h"

namespace tw::pelago::testing {
namespace {

constexpr int32_t kN = 2, kP = 3, kQ = 4;
constexpr int32_t kWide = 250;
// Enough rows for the scan to span several blocks.
constexpr int32_t kRows = 1200;

using tw::testing::in_child;

class DirectReadTest : public DriverTablesTest {
 protected:
  void SetUp() override {
    DriverTablesTest::SetUp();
    make_table("wide");
  }

  // N 1..kRows (a unique key), P and Q wide text fields of one letter; the
  // records of rows 1 to kRows + 3 with the letter 'a'.
  void make_table(const std::string& name) {
    name_ = name;
    TableDef wide;
    wide.columns = {{"N", SQL_INTEGER}, {"P", SQL_CHAR, kWide}, {"Q", SQL_CHAR, kWide}};
    wide.indexes = {{1, {kN}, true}};
    auto fill = [&](int32_t r, RDIColumn* columns) {
      put(columns, kN, values_.integer(r));
      put(columns, kP, values_.text(std::string(kWide, 'a')));
      put(columns, kQ, values_.text(std::string(kWide, 'a')));
    };
    build(name, wide, kRows, fill);
    file_ = table_defs()[name].file;
    RDIIterator* it = iterator();
    ASSERT_EQ(rdi_openfile(it, "", "", name.c_str(), RDI_OPEN_DESCRIBE, 0), 0);
    RDITable* t = it->table;
    p_at_ = static_cast<size_t>(t->columns[kP - 1].offset);
    q_at_ = static_cast<size_t>(t->columns[kQ - 1].offset);
    records_.clear();
    for (int32_t r = 1; r <= kRows + 3; ++r) {
      std::memset(t->record, 0, static_cast<size_t>(t->record_length));
      fill(r, t->columns);
      records_.emplace_back(reinterpret_cast<const char*>(t->record), static_cast<size_t>(t->record_length));
    }
    RDICloseIterator(it);
  }

  // A started direct read of the table.
  RDIIterator* start() {
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info(name_);
    EXPECT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(it->scan_method, 4);
    return it;
  }

  // The row the fetch put into the record buffer: its row id and letter.
  // A row whose two fields are not one letter throughout is torn.
  struct Seen {
    int32_t rowid;
    char letter;
    bool whole;
  };
  Seen seen(RDIIterator* it) const {
    const char* record = reinterpret_cast<const char*>(it->table->record);
    const std::string p(record + p_at_, kWide);
    const std::string q(record + q_at_, kWide);
    return {it->table->rows_read, p[0], p == std::string(kWide, p[0]) && q == p};
  }

 public:
  // The record of row r with both fields of the letter.
  std::string lettered(int32_t r, char letter) const {
    std::string record = records_[static_cast<size_t>(r - 1)];
    record.replace(p_at_, kWide, kWide, letter);
    record.replace(q_at_, kWide, kWide, letter);
    return record;
  }

 protected:
  // Changes the file from another process through the ISAM engine.
  int change_in_child(const std::function<bool(int fd)>& change) {
    return in_child([&] {
      const int fd = px7_isopen(file_.c_str(), ISM_INOUT | ISM_MANULOCK);
      if (fd < 0) return 10;
      const bool ok = change(fd);
      px7_isclose(fd);
      return ok ? 0 : 11;
    });
  }

  // The table's count (count_table_rows), or -1 when it fails.
  int32_t counted(RDIIterator* it) {
    int32_t n = -1;
    return count_table_rows(h_, it->table->id, it->table->filename, &n) == 0 ? n : -1;
  }
  // The count kept for the table's version now (known_table_rows), or -1.
  int32_t kept_count(RDIIterator* it) {
    dictinfo info{};
    int32_t n = -1;
    return known_table_rows(h_, it->table->filename, &info, &n) == 1 ? n : -1;
  }

  std::string name_;
  std::string file_;
  std::vector<std::string> records_;
  size_t p_at_ = 0;
  size_t q_at_ = 0;
};

// What another process does after the scan has read its first row, and
// the rows (id and letter) the rest of the scan must give.
struct Change {
  const char* what;
  std::function<bool(int fd, DirectReadTest* test)> apply;
  std::function<std::vector<std::pair<int32_t, char>>()> rest;
};

TEST_F(DirectReadTest, ChangesMadeElsewhereDuringTheScanAreSeenWhereTheScanMeetsThem) {
  auto unchanged_from = [](int32_t first) {
    std::vector<std::pair<int32_t, char>> rows;
    for (int32_t r = first; r <= kRows; ++r) rows.emplace_back(r, 'a');
    return rows;
  };
  const std::vector<Change> changes = {
      {"a rewrite of rows in the block already read and in later blocks",
       [](int fd, DirectReadTest* t) {
         for (int32_t r : {2, 3, kRows - 1}) {
           std::string record = t->lettered(r, 'b');
           if (px7_isrewrec(fd, r, record.data()) != 0) return false;
         }
         return true;
       },
       [&] {
         auto rows = unchanged_from(2);
         rows[0].second = rows[1].second = rows[rows.size() - 2].second = 'b';
         return rows;
       }},
      {"deletes",
       [](int fd, DirectReadTest*) { return px7_isdelrec(fd, 2) == 0 && px7_isdelrec(fd, kRows) == 0; },
       [&] {
         auto rows = unchanged_from(3);
         rows.pop_back();
         return rows;
       }},
      {"rows added at the end of the file",
       [](int fd, DirectReadTest* t) {
         for (int32_t r = kRows + 1; r <= kRows + 3; ++r) {
           std::string record = t->lettered(r, 'c');
           if (px7_iswrite(fd, record.data()) != 0) return false;
         }
         return true;
       },
       [&] {
         auto rows = unchanged_from(2);
         for (int32_t r = kRows + 1; r <= kRows + 3; ++r) rows.emplace_back(r, 'c');
         return rows;
       }},
  };
  int table = 0;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    make_table("wide" + std::to_string(++table));
    RDIIterator* it = start();
    ASSERT_EQ(RDIFetch(it), 0);
    EXPECT_EQ(seen(it).rowid, 1);
    ASSERT_EQ(change_in_child([&](int fd) { return c.apply(fd, this); }), 0);
    std::vector<std::pair<int32_t, char>> rest;
    int32_t rc = 0;
    while ((rc = RDIFetch(it)) == 0) {
      const Seen s = seen(it);
      EXPECT_TRUE(s.whole) << s.rowid;
      rest.emplace_back(s.rowid, s.letter);
    }
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(rest, c.rest());
    RDICloseIterator(it);
  }
}

TEST_F(DirectReadTest, ARowRewrittenWhileTheScanReadsItIsSeenWhole) {
  // The child rewrites every row again and again, each round with the next
  // letter, until the parent has scanned enough.
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    alarm(20);
    close(stop[1]);
    const int fd = px7_isopen(file_.c_str(), ISM_INOUT | ISM_MANULOCK);
    if (fd < 0) _exit(10);
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    char byte = 0;
    for (int round = 1; read(stop[0], &byte, 1) < 0; ++round) {
      for (int32_t r = 1; r <= kRows; ++r) {
        std::string record = lettered(r, static_cast<char>('a' + round % 26));
        if (px7_isrewrec(fd, r, record.data()) != 0) _exit(11);
      }
    }
    px7_isclose(fd);
    _exit(0);
  }
  ASSERT_GT(writer, 0);
  close(stop[0]);
  int32_t rows = 0;
  int32_t torn = 0;
  std::set<char> letters;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int scan = 0; scan < 200 && (scan < 3 || std::chrono::steady_clock::now() < until); ++scan) {
    RDIIterator* it = start();
    int32_t rc = 0;
    int32_t expected = 0;
    while ((rc = RDIFetch(it)) == 0) {
      const Seen s = seen(it);
      EXPECT_EQ(s.rowid, ++expected);
      if (!s.whole) ++torn;
      letters.insert(s.letter);
      ++rows;
    }
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(expected, kRows);
    RDICloseIterator(it);
  }
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(torn, 0) << "of " << rows << " rows";
  // The scans did meet the writer.
  EXPECT_GT(letters.size(), 1u);
}

// A writer that stays at work in the middle of a slot: it holds the ISAM
// files' operation lock as every writer does, has written half of row 1,
// and writes the rest, raises the change counter and lets the lock go only
// later. The scan waits for it and reads the row whole.
TEST_F(DirectReadTest, AScanWaitsForAWriterHalfwayThroughASlot) {
  // Started first: the start's own ISAM calls would wait for the writer.
  RDIIterator* it = start();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const std::string changed = lettered(1, 'z');
  const pid_t writer = fork();
  if (writer == 0) {
    alarm(20);
    close(ready[0]);
    const int index = open((file_ + ".idx").c_str(), O_RDWR | O_CLOEXEC);
    const int data = open((file_ + ".dat").c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0x3FFFFFFF;
    if (index < 0 || data < 0 || fcntl(index, F_OFD_SETLKW, &fl) != 0) _exit(10);
    const size_t half = p_at_ + kWide / 2;
    if (pwrite(data, changed.data(), half, 0) != static_cast<ssize_t>(half)) _exit(11);
    if (write(ready[1], "r", 1) != 1) _exit(12);
    usleep(300 * 1000);
    const size_t rest = changed.size() - half;
    if (pwrite(data, changed.data() + half, rest, static_cast<off_t>(half)) != static_cast<ssize_t>(rest)) _exit(13);
    unsigned char counter[4];
    if (pread(index, counter, 4, 41) != 4) _exit(14);
    for (int b = 3; b >= 0 && ++counter[b] == 0; --b) {
    }
    if (pwrite(index, counter, 4, 41) != 4) _exit(15);
    fl.l_type = F_UNLCK;
    fcntl(index, F_OFD_SETLK, &fl);
    _exit(0);
  }
  ASSERT_GT(writer, 0);
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(RDIFetch(it), 0);
  const Seen first = seen(it);
  EXPECT_EQ(first.rowid, 1);
  EXPECT_TRUE(first.whole);
  EXPECT_EQ(first.letter, 'z');
  int32_t rows = 1;
  while (RDIFetch(it) == 0) {
    EXPECT_EQ(seen(it).letter, 'a');
    ++rows;
  }
  EXPECT_EQ(rows, kRows);
  RDICloseIterator(it);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(DirectReadTest, AFileCutShortDuringTheScanIsCorrupted) {
  RDIIterator* probe = start();
  const size_t slot = static_cast<size_t>(probe->record_length) + 1;
  RDICloseIterator(probe);
  const std::string data = file_ + ".dat";
  std::string whole;
  {
    std::ifstream in(data, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The cut at a slot's end or inside a slot: before the scan, in a block
  // the scan has not read yet, and in the block it is reading, whose rows
  // past the cut are read already.
  struct Cut {
    size_t at;
    int32_t fetched_before;  // -1: cut before the scan starts
  };
  const size_t half = kRows / 2 * slot;
  const size_t last = static_cast<size_t>(kRows - 5) * slot;
  for (const Cut& cut : {Cut{half, -1}, Cut{half + 3, -1}, Cut{half, 1}, Cut{half + 3, 1},
                         Cut{last, kRows - 10}, Cut{last + 3, kRows - 10}}) {
    SCOPED_TRACE(std::to_string(cut.at) + " after " + std::to_string(cut.fetched_before));
    {
      std::ofstream restore(data, std::ios::binary | std::ios::trunc);
      restore << whole;
    }
    if (cut.fetched_before < 0) std::filesystem::resize_file(data, cut.at);
    RDIIterator* it = start();
    int32_t rc = 0;
    int32_t fetched = 0;
    while (fetched < cut.fetched_before && (rc = RDIFetch(it)) == 0) ++fetched;
    ASSERT_EQ(rc, 0);
    if (cut.fetched_before >= 0) std::filesystem::resize_file(data, cut.at);
    while ((rc = RDIFetch(it)) == 0) {
      EXPECT_TRUE(seen(it).whole);
      ++fetched;
    }
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(natives(), std::vector<int32_t>{105});
    // Rows the scan had read before the cut may still come; the answer is
    // the corruption all the same.
    EXPECT_LE(fetched, kRows);
    RDICloseIterator(it);
  }
}

// The data file is opened at the first fetch: a started scan that is never
// fetched (a COUNT(*) the kept count answers) opens no descriptor, and a
// data file gone between the start and the first fetch fails that fetch,
// naming the file.
TEST_F(DirectReadTest, TheDataFileIsOpenedAtTheFirstFetch) {
  namespace fs = std::filesystem;
  RDICloseIterator(start());  // the table's files stay open in the cache
  const int baseline = open_descriptors();
  RDIIterator* it = start();
  EXPECT_EQ(open_descriptors(), baseline);
  ASSERT_EQ(RDIFetch(it), 0);
  EXPECT_EQ(seen(it).rowid, 1);
  EXPECT_GT(open_descriptors(), baseline);
  RDICloseIterator(it);
  EXPECT_EQ(open_descriptors(), baseline);

  const std::string data = file_ + ".dat";
  it = start();
  fs::rename(data, file_ + "_away.dat");
  EXPECT_EQ(RDIFetch(it), 3);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_EQ(engine_.errors[0].native, ENOENT);
  EXPECT_NE(engine_.errors[0].message.find(data), std::string::npos) << engine_.errors[0].message;
  natives();
  RDICloseIterator(it);
  fs::rename(file_ + "_away.dat", data);
  it = start();
  int32_t fetched = 0;
  while (RDIFetch(it) == 0) ++fetched;
  EXPECT_EQ(fetched, kRows);
  EXPECT_EQ(natives(), std::vector<int32_t>{});
  RDICloseIterator(it);
}

// The record layout that chooses the direct read is read once while the
// table's file stays open; a file closed and opened again (here in another
// mode) is read anew, and every scan gives the same rows either way.
TEST_F(DirectReadTest, TheLayoutKeptForAnOpenFileGoesWithItsClose) {
  auto scan = [&] {
    RDIIterator* it = start();
    std::vector<int32_t> rows;
    while (RDIFetch(it) == 0) rows.push_back(seen(it).rowid);
    EXPECT_EQ(natives(), std::vector<int32_t>{});
    RDITable* t = it->table;
    EXPECT_EQ(t->layout_known, 1);
    EXPECT_EQ(t->layout_file, t->id);
    RDICloseIterator(it);
    return rows;
  };
  std::vector<int32_t> all(kRows);
  for (int32_t r = 0; r < kRows; ++r) all[static_cast<size_t>(r)] = r + 1;
  EXPECT_EQ(scan(), all);
  EXPECT_EQ(scan(), all);  // through the kept layout
  RDIIterator* other = iterator();
  ASSERT_EQ(rdi_openfile(other, "", "", name_.c_str(), RDI_OPEN_FILE, ISM_INOUT | ISM_MANULOCK), 0);
  EXPECT_EQ(other->table->layout_known, 0);
  RDICloseIterator(other);
  EXPECT_EQ(scan(), all);
}

// islastrec and issetlastrec raise the highest record number without a
// slot, so the data file holds fewer slots than the dictionary's record
// count: the scan and the count still read every row. Slots the index
// names that are gone are still a corrupted file.
TEST_F(DirectReadTest, AFileWhoseHighestNumberMovedWithoutARecordIsReadWhole) {
  struct Moved {
    const char* what;
    std::function<bool(int fd)> move;
    bool cut;  // the data file then cut to half its slots
  };
  const std::vector<Moved> cases = {
      {"one number reserved", [](int fd) { int n = 0; return px7_islastrec(fd, &n) == 0 && n == kRows + 1; },
       false},
      {"three numbers reserved",
       [](int fd) {
         int n = 0;
         for (int i = 0; i < 3; ++i)
           if (px7_islastrec(fd, &n) != 0) return false;
         return n == kRows + 3;
       },
       false},
      {"the highest number set past the end", [](int fd) { return px7_issetlastrec(fd, kRows + 40) == 0; },
       false},
      {"a number reserved and slots cut away",
       [](int fd) { int n = 0; return px7_islastrec(fd, &n) == 0; }, true},
  };
  int table = 0;
  for (const Moved& c : cases) {
    SCOPED_TRACE(c.what);
    make_table("moved" + std::to_string(++table));
    ASSERT_EQ(change_in_child([&](int fd) { return c.move(fd); }), 0);
    if (c.cut) {
      RDIIterator* probe = start();
      const size_t slot = static_cast<size_t>(probe->record_length) + 1;
      RDICloseIterator(probe);
      std::filesystem::resize_file(file_ + ".dat", kRows / 2 * slot);
    }
    RDIIterator* it = start();
    int32_t rc = 0;
    int32_t rows = 0;
    while ((rc = RDIFetch(it)) == 0) {
      EXPECT_EQ(seen(it).rowid, ++rows);
      EXPECT_TRUE(seen(it).whole);
    }
    int32_t count = -1;
    const int32_t counted = count_table_rows(h_, it->table->id, it->table->filename, &count);
    if (c.cut) {
      EXPECT_EQ(rc, 3);
      EXPECT_EQ(counted, 3);
      EXPECT_EQ(natives(), (std::vector<int32_t>{105, 105}));
    } else {
      EXPECT_EQ(rc, 2);
      EXPECT_EQ(rows, kRows);
      EXPECT_EQ(counted, 0);
      EXPECT_EQ(count, kRows);
      EXPECT_EQ(natives(), std::vector<int32_t>{});
    }
    RDICloseIterator(it);
  }
}

// A table whose files a link file names elsewhere is read and counted as
// the engine opens it: base + ".dat" is not its data.
TEST_F(DirectReadTest, ALinkedFileIsReadAndCountedWhereTheLinkNamesIt) {
  make_table("linked");
  const std::filesystem::path base(file_);
  const std::filesystem::path away = base.parent_path() / "elsewhere";
  std::filesystem::create_directory(away);
  for (const char* suffix : {".dat", ".idx"}) {
    std::filesystem::rename(file_ + suffix, (away / ("moved" + std::string(suffix))).string());
  }
  std::ofstream(file_ + ".lnk") << (away / "moved").string() << "\n";
  RDIIterator* it = iterator();
  RDITableInfo sti = table_info(name_);
  ASSERT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_NE(it->scan_method, 4);
  int32_t rc = 0;
  int32_t rows = 0;
  while ((rc = RDIFetch(it)) == 0) {
    ++rows;
    EXPECT_TRUE(seen(it).whole);
  }
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(rows, kRows);
  int32_t count = -1;
  EXPECT_EQ(count_table_rows(h_, it->table->id, it->table->filename, &count), 0);
  EXPECT_EQ(count, kRows);
  EXPECT_EQ(natives(), std::vector<int32_t>{});
  RDICloseIterator(it);
}

// The version read through a kept index descriptor is the one a fresh open
// reads: while the pair stays, after another process changed it, after a
// copy of an earlier state was renamed over its names (the kept descriptor
// still has the replaced file open), after the index went and came back.
TEST_F(DirectReadTest, AKeptIndexDescriptorReadsTheVersionAFreshOneReads) {
  namespace fs = std::filesystem;
  SlotReader::KeptIndex kept;
  auto agree = [&](bool readable) {
    SlotReader::Version fresh{};
    SlotReader::Version through{};
    EXPECT_EQ(SlotReader::version_of(file_, &fresh), readable);
    EXPECT_EQ(SlotReader::version_of(file_, &through, &kept), readable);
    EXPECT_TRUE(fresh == through);
    return fresh;
  };
  const SlotReader::Version first = agree(true);
  EXPECT_TRUE(agree(true) == first);
  for (const char* ext : {".idx", ".dat"}) fs::copy_file(file_ + ext, file_ + "_copy" + ext);
  ASSERT_EQ(change_in_child([this](int fd) {
              std::string record = lettered(kRows + 1, 'c');
              return px7_iswrite(fd, record.data()) == 0;
            }),
            0);
  const SlotReader::Version changed = agree(true);
  EXPECT_FALSE(changed == first);
  for (const char* ext : {".idx", ".dat"}) fs::rename(file_ + "_copy" + ext, file_ + ext);
  const SlotReader::Version replaced = agree(true);
  EXPECT_FALSE(replaced == changed);
  EXPECT_EQ(replaced.changes, first.changes);
  fs::rename(file_ + ".idx", file_ + "_gone.idx");
  agree(false);
  fs::rename(file_ + "_gone.idx", file_ + ".idx");
  EXPECT_TRUE(agree(true) == replaced);
}

// A count is served without opening the file only at the version of the
// pair it was made at: each change another process makes ends it (also a
// rewrite, which leaves the number of rows), as does a writer still at
// work, and a driver that may not open files beside the engine never
// looks.
TEST_F(DirectReadTest, AKeptCountServesOnlyTheVersionItWasMadeAt) {
  RDIIterator* it = start();
  const int32_t file = it->table->id;
  const std::string path = it->table->filename;
  auto count = [&] {
    int32_t n = -1;
    EXPECT_EQ(count_table_rows(h_, file, path.c_str(), &n), 0);
    return n;
  };
  auto known = [&](int32_t* n) {
    dictinfo info{};
    return known_table_rows(h_, path.c_str(), &info, n);
  };
  int32_t rows = 0;
  EXPECT_EQ(known(&rows), 0);
  EXPECT_EQ(count(), kRows);
  EXPECT_EQ(known(&rows), 1);
  EXPECT_EQ(rows, kRows);

  struct Step {
    const char* what;
    std::function<bool(int fd, DirectReadTest* test)> change;
    int32_t rows;
  };
  const std::vector<Step> steps = {
      {"an insert",
       [](int fd, DirectReadTest* t) {
         std::string record = t->lettered(kRows + 1, 'c');
         return px7_iswrite(fd, record.data()) == 0;
       },
       kRows + 1},
      {"a delete", [](int fd, DirectReadTest*) { return px7_isdelrec(fd, 7) == 0; }, kRows},
      {"a rewrite",
       [](int fd, DirectReadTest* t) {
         std::string record = t->lettered(9, 'd');
         return px7_isrewrec(fd, 9, record.data()) == 0;
       },
       kRows},
      {"a number reserved", [](int fd, DirectReadTest*) { int n = 0; return px7_islastrec(fd, &n) == 0; }, kRows},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(change_in_child([&](int fd) { return step.change(fd, this); }), 0);
    EXPECT_EQ(known(&rows), 0);
    EXPECT_EQ(count(), step.rows);
    EXPECT_EQ(known(&rows), 1);
    EXPECT_EQ(rows, step.rows);
  }

  // Another process holds the ISAM files' operation lock, as a writer at
  // work does.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    alarm(20);
    const int index = open((file_ + ".idx").c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 0x3FFFFFFF;
    if (index < 0 || fcntl(index, F_OFD_SETLKW, &fl) != 0) _exit(10);
    char byte = 0;
    if (write(ready[1], "r", 1) != 1 || read(release[0], &byte, 1) != 1) _exit(11);
    _exit(0);
  }
  ASSERT_GT(writer, 0);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(known(&rows), 0);
  ASSERT_EQ(write(release[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  EXPECT_EQ(known(&rows), 1);

  h_->flags |= RDI_FLAG_NO_OPEN;
  EXPECT_EQ(known(&rows), 0);
  h_->flags &= ~RDI_FLAG_NO_OPEN;
  EXPECT_EQ(natives(), std::vector<int32_t>{});
  RDICloseIterator(it);
}

// Kept counts are shared with the processes forked after the library
// loaded. The parent's count serves a child; after a change by another
// process neither answers from it; the child's count of the changed pair
// then serves the parent without a scan: the parent marks a slot deleted
// behind the version (the data file's times put back), and is still given
// the child's count until the version moves and a scan sees the slot.
TEST_F(DirectReadTest, CountsKeptInOneProcessServeTheProcessesForkedBesideIt) {
  ASSERT_TRUE(rdi_count_memory_shared());
  RDIIterator* it = start();
  auto count = [&] { return counted(it); };
  auto known = [&] { return kept_count(it); };
  ASSERT_EQ(count(), kRows);
  EXPECT_EQ(in_child([&] { return known() == kRows ? 0 : 1; }), 0);

  ASSERT_EQ(change_in_child([this](int fd) {
              std::string record = lettered(kRows + 1, 'c');
              return px7_iswrite(fd, record.data()) == 0;
            }),
            0);
  EXPECT_EQ(in_child([&] {
              if (known() != -1) return 1;
              return count() == kRows + 1 ? 0 : 2;
            }),
            0);
  EXPECT_EQ(known(), kRows + 1);

  // Row 1's slot marked deleted, the data file's times as they were.
  const std::string data = file_ + ".dat";
  struct stat before{};
  ASSERT_EQ(stat(data.c_str(), &before), 0);
  const off_t state = static_cast<off_t>(records_[0].size());
  const int fd = open(data.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char byte = 0;
  ASSERT_EQ(pread(fd, &byte, 1, state), 1);
  ASSERT_EQ(byte, '\n');
  ASSERT_EQ(pwrite(fd, "\0", 1, state), 1);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(futimens(fd, times), 0);
  EXPECT_EQ(known(), kRows + 1);
  EXPECT_EQ(count(), kRows + 1);
  const struct timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
  ASSERT_EQ(futimens(fd, later), 0);
  close(fd);
  EXPECT_EQ(known(), -1);
  EXPECT_EQ(count(), kRows);
  RDICloseIterator(it);
}

// A process that holds the kept counts' lock and stays there costs the
// others a bounded wait and a scan of their own; killed there, it leaves
// the lock to the next caller, who forgets every kept count (one may be
// half written) and keeps counts again. The test's alarm ends it if a
// caller hangs.
TEST_F(DirectReadTest, AProcessStoppedOrKilledHoldingTheCountLockLeavesTheOthersAnswering) {
  RDIIterator* it = start();
  auto count = [&] { return counted(it); };
  auto known = [&] { return kept_count(it); };
  ASSERT_EQ(count(), kRows);
  ASSERT_EQ(known(), kRows);

  int held[2];
  ASSERT_EQ(pipe(held), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    alarm(20);
    auto stay = [](void* out) {
      if (write(*static_cast<int*>(out), "h", 1) != 1) _exit(11);
      for (;;) pause();
    };
    rdi_hold_count_memory(stay, &held[1]);
    _exit(10);
  }
  ASSERT_GT(holder, 0);
  alarm(30);
  char byte = 0;
  ASSERT_EQ(read(held[0], &byte, 1), 1);
  EXPECT_EQ(known(), -1);
  EXPECT_EQ(count(), kRows);
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  for (int fd : held) close(fd);

  EXPECT_EQ(known(), -1);
  EXPECT_EQ(count(), kRows);
  EXPECT_EQ(known(), kRows);
  EXPECT_EQ(in_child([&] { return known() == kRows ? 0 : 1; }), 0);
  alarm(0);
  RDICloseIterator(it);
}

}  // namespace
}  // namespace tw::pelago::testing
