// Spool files: the cache before any file exists, eviction and write-back,
// the slot-count setting, reset, the private unnamed file in its folder, and
// a full disk; runs of neighbouring records moved together.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "sqlengine/executor/spool_file.h"
#include "sqlengine/executor/tests/temp_file_support.h"
#include "tw/testing/scoped_env.h"
#include "tw/testing/temp_dir.h"

namespace {

using tw::testing::folder_entries;
using tw::testing::RegistryPtr;
using tw::testing::settings_with;

// Fixture that keeps the spool folder one level below the temporary directory. The settings file
// is written beside that folder, so a listing of the folder shows nothing but what the spool code
// leaves there.
class SpoolFile : public tw::testing::TempDirTest {
 protected:
  void SetUp() override { std::filesystem::create_directory(spool_dir()); }
  std::filesystem::path spool_dir() const { return dir_.path() / "spool"; }

  RegistryPtr settings(const std::string& slots) {
    return settings_with(dir_.file("odbc.ini"),
                         {"rs_path = " + spool_dir().string(), "rs_mem_size = " + slots});
  }

  // Builds bytes that depend on the number, so a record returned in place of another shows up.
  // record(4, 10) starts as "4:" and gains letters from 'a' + (4 + 2) up, giving "4:ghijklmn".
  static std::string record(int64_t n, int32_t length) {
    std::string r = std::to_string(n) + ":";
    while (static_cast<int32_t>(r.size()) < length) r += static_cast<char>('a' + (n + r.size()) % 26);
    // Cuts a prefix that is already longer than the record; with length 4, numbers 100 to 107
    // still fit whole, as "100:" to "107:".
    return r.substr(0, static_cast<std::size_t>(length));
  }

  // Returns void because ASSERT_EQ needs that. A failed write ends this helper but not the calling
  // test.
  static void put(rs_file* f, int64_t n, const std::string& bytes) {
    rs_file_seek(f, n);
    ASSERT_EQ(rs_file_write(bytes.data(), static_cast<int32_t>(bytes.size()), f),
              static_cast<int32_t>(bytes.size()));
  }

  // Uses EXPECT_EQ because the function returns a value. After a failed read the caller still gets
  // a string of full length to compare.
  static std::string get(rs_file* f, int64_t n) {
    std::string out(static_cast<std::size_t>(f->record_length), '\0');
    rs_file_seek(f, n);
    EXPECT_EQ(rs_file_read(out.data(), f->record_length, f), f->record_length);
    return out;
  }
};

TEST_F(SpoolFile, SlotCountSetting) {
  // Zero, negative, non-numeric and empty settings all fall back to 2096 slots.
  const std::pair<const char*, int32_t> cases[] = {
      {"3", 3}, {"0", 2096}, {"-4", 2096}, {"many", 2096}, {"", 2096}};
  for (const auto& [text, slots] : cases) {
    auto reg = settings(text);
    rs_file* f = rs_open_file(8, reg.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->slot_count, slots) << text;
    rs_file_close(f);
  }
  rs_file* f = rs_open_file(8, nullptr);
  EXPECT_EQ(f->slot_count, 2096);
  rs_file_close(f);
  // A record length of zero is refused with a null result.
  EXPECT_EQ(rs_open_file(0, nullptr), nullptr);
}

TEST_F(SpoolFile, FileOnlyWhenTheCacheGivesARecordUp) {
  auto reg = settings("4");
  rs_file* f = rs_open_file(10, reg.get());
  for (int64_t n = 0; n < 4; ++n) put(f, n, record(n, 10));
  // Four records fill the four slots, so nothing has been evicted and the descriptor is still -1.
  // Reading them back must not create the file either.
  EXPECT_EQ(f->file, -1);
  for (int64_t n = 0; n < 4; ++n) EXPECT_EQ(get(f, n), record(n, 10));
  EXPECT_EQ(f->file, -1);

  put(f, 4, record(4, 10));  // evicts record 0
  ASSERT_GE(f->file, 0);
  // Private, already unnamed, in the configured folder.
  const std::string name = tw::testing::descriptor_path(f->file);
  // rfind with start 0 matches at the beginning only, which makes this a prefix test.
  EXPECT_EQ(name.rfind(spool_dir().string() + "/rs", 0), 0u) << name;
  EXPECT_NE(name.find(".tmp (deleted)"), std::string::npos) << name;
  struct stat st {};
  ASSERT_EQ(fstat(f->file, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 40);  // record 0 with the changed records 1 to 3 after it
  EXPECT_TRUE(folder_entries(spool_dir()).empty());
  // Records 0 and 4 share slot 0, so reading record 0 pushes out the changed record 4, which must
  // then come back from the file.
  for (int64_t n = 0; n <= 4; ++n) EXPECT_EQ(get(f, n), record(n, 10)) << n;
  EXPECT_EQ(rs_file_close(f), 0);
}

// The slot is the record number modulo the slot count: 2 and 7 both give 2 with five slots, so
// each access to one evicts the other.
TEST_F(SpoolFile, RecordsSharingASlotBothSurvive) {
  auto reg = settings("5");
  rs_file* f = rs_open_file(6, reg.get());
  put(f, 2, "first.");
  put(f, 7, "second");
  EXPECT_EQ(get(f, 2), "first.");
  EXPECT_EQ(get(f, 7), "second");
  // A record changed after it was read back is written again on eviction.
  put(f, 7, "third!");
  EXPECT_EQ(get(f, 2), "first.");
  EXPECT_EQ(get(f, 7), "third!");
  rs_file_close(f);
}

TEST_F(SpoolFile, PiecesOfARecordAndTheMovingPosition) {
  rs_file* f = rs_open_file(8, nullptr);
  rs_file_seek(f, 3);
  ASSERT_EQ(rs_file_write("abc", 3, f), 3);
  // A write moves on to the next record even when it filled just part of this one, so the test has
  // to seek back to 3 before adding the rest.
  EXPECT_EQ(rs_file_tell(f), 4);
  rs_file_seek(f, 3);
  // Seeking starts at the first byte of the record; the offset within it is set directly, here
  // past "abc".
  f->position = 3;  // the rest of the same record
  ASSERT_EQ(rs_file_write("defgh", 5, f), 5);
  char out[9] = {};
  rs_file_seek(f, 3);
  ASSERT_EQ(rs_file_read(out, 4, f), 4);
  ASSERT_EQ(rs_file_read(out + 4, 4, f), 4);
  EXPECT_STREQ(out, "abcdefgh");
  // Unlike a write, a read leaves the record number where it was, so two reads of 4 bytes continue
  // through one record.
  EXPECT_EQ(rs_file_tell(f), 3);
  EXPECT_EQ(rs_file_write("123456789", 9, f), -1);  // beyond the record
  rs_file_close(f);
}

// With 200 record numbers over 7 slots, some 28 records compete for each slot. The fixed seed
// makes a failure repeatable.
TEST_F(SpoolFile, ManyRecordsInRandomOrderMatchAModel) {
  auto reg = settings("7");
  rs_file* f = rs_open_file(12, reg.get());
  std::map<int64_t, std::string> model;
  std::mt19937 random(5);
  for (int i = 0; i < 3000; ++i) {
    const int64_t n = random() % 200;
    if (random() % 3 == 0 && model.count(n) != 0) {
      EXPECT_EQ(get(f, n), model[n]) << n;
    } else {
      // The step number goes into the contents, so a stale copy of a rewritten record differs from
      // the model.
      model[n] = record(n * 1000 + i, 12);
      put(f, n, model[n]);
    }
  }
  for (const auto& [n, bytes] : model) EXPECT_EQ(get(f, n), bytes) << n;
  rs_file_close(f);
}

// Runs of neighbouring records move in one transfer: the access patterns
// that use it (writing in order, reading forward, reading forward in strides
// among rewrites, reading back after a reset) and those that do not, each
// against a model.
TEST_F(SpoolFile, NeighbouringRecordsMovedTogetherMatchAModel) {
  struct Pattern {
    const char* name;
    std::function<int64_t(int)> next;  // the record of step i
    int rewrite_every;                 // every so many steps a write instead of a read; 0 never
  };
  const Pattern patterns[] = {
      {"forward", [](int i) { return int64_t{i % 3000}; }, 0},
      {"stride 4", [](int i) { return int64_t{((i * 4) % 3000 + (i * 4) / 3000) % 3000}; }, 0},
      {"backward", [](int i) { return int64_t{2999 - i % 3000}; }, 0},
      {"forward among rewrites", [](int i) { return int64_t{(i * 3) % 3000}; }, 5},
      {"random among rewrites", [](int i) { return int64_t{(i * 7919) % 3000}; }, 3},
  };
  for (const Pattern& p : patterns) {
    // Neither size holds all 3000 records: about 47 share a slot with 64 slots, and 3 with 1000.
    for (const char* slots : {"64", "1000"}) {
      SCOPED_TRACE(std::string(p.name) + " with " + slots + " slots");
      auto reg = settings(slots);
      rs_file* f = rs_open_file(40, reg.get());
      std::map<int64_t, std::string> model;
      for (int round = 0; round < 2; ++round) {
        for (int64_t n = 0; n < 3000; ++n) {
          // The last digit is the round, so bytes surviving the reset would show: record 5 begins
          // "50:" first and "51:" afterwards.
          model[n] = record(n * 10 + round, 40);
          put(f, n, model[n]);
        }
        for (int i = 0; i < 6000; ++i) {
          const int64_t n = p.next(i);
          if (p.rewrite_every > 0 && i % p.rewrite_every == 0) {
            // The rewrite lands 17 records ahead, wrapping at 3000. In "forward among rewrites",
            // step 5 has n = 15 and changes record 32, right beside record 33, which step 11
            // reads.
            model[(n + 17) % 3000] = record(n * 100000 + i, 40);
            put(f, (n + 17) % 3000, model[(n + 17) % 3000]);
          } else {
            ASSERT_EQ(get(f, n), model[n]) << n << " at step " << i;
          }
        }
        rs_file_reset(f);
      }
      rs_file_close(f);
    }
  }
}

TEST_F(SpoolFile, ResetOverwritesFromRecordZero) {
  auto reg = settings("3");
  rs_file* f = rs_open_file(4, reg.get());
  // Eight records over three slots force evictions, so old contents are in the file as well as in
  // the cache before the reset.
  for (int64_t n = 0; n < 8; ++n) put(f, n, record(n, 4));
  EXPECT_EQ(get(f, 1), record(1, 4));
  rs_file_reset(f);
  EXPECT_EQ(rs_file_tell(f), 0);
  for (int64_t n = 0; n < 8; ++n) put(f, n, record(100 + n, 4));
  for (int64_t n = 0; n < 8; ++n) EXPECT_EQ(get(f, n), record(100 + n, 4)) << n;
  rs_file_close(f);
}

TEST_F(SpoolFile, ARecordNeverWrittenCannotBeRead) {
  auto reg = settings("2");
  rs_file* f = rs_open_file(4, reg.get());
  char out[4];
  rs_file_seek(f, 0);
  // Nothing has been written yet, so the read must fail rather than return zero bytes.
  EXPECT_EQ(rs_file_read(out, 4, f), -1);
  for (int64_t n = 0; n < 3; ++n) put(f, n, "abcd");
  // The third write evicted record 0, so a file now exists, but record 9 lies beyond anything
  // written. The failed read must not harm record 2, checked next.
  rs_file_seek(f, 9);
  EXPECT_EQ(rs_file_read(out, 4, f), -1);
  EXPECT_EQ(get(f, 2), "abcd");
  rs_file_close(f);
}

TEST_F(SpoolFile, EmptyFolderSettingMeansTmpdirAndNamesDiffer) {
  tw::testing::ScopedEnv tmpdir("TMPDIR", spool_dir().string());
  // One slot makes the second record evict the first, which is what brings the file, and so its
  // name, into being.
  auto reg = settings_with(dir_.file("odbc.ini"), {"rs_path =", "rs_mem_size = 1"});
  rs_file* a = rs_open_file(4, reg.get());
  rs_file* b = rs_open_file(4, reg.get());
  for (rs_file* f : {a, b}) {
    put(f, 0, "1234");
    put(f, 1, "5678");
    ASSERT_GE(f->file, 0);
    EXPECT_EQ(tw::testing::descriptor_path(f->file).rfind(spool_dir().string() + "/rs", 0), 0u);
  }
  EXPECT_NE(tw::testing::descriptor_path(a->file), tw::testing::descriptor_path(b->file));
  rs_file_close(a);
  rs_file_close(b);
}

TEST_F(SpoolFile, RecordNumbersBeyond32Bits) {
  auto reg = settings("2");
  rs_file* f = rs_open_file(16, reg.get());
  const int64_t far = (int64_t{1} << 31) + 5;  // byte offset 32 GiB: a sparse file
  put(f, 1, record(1, 16));
  // With two slots, far is odd like 1, so this write already evicts record 1.
  put(f, far, record(far, 16));
  put(f, far + 2, record(far + 2, 16));  // same slot: evicts the far record
  EXPECT_EQ(get(f, far), record(far, 16));
  EXPECT_EQ(get(f, 1), record(1, 16));
  rs_file_close(f);
}

// A file size limit plays the full disk: 4096 bytes hold 40 whole records of 100, far fewer than
// the 1000 attempted. The lambda reports by number: 1 for no open, 2 for no failed write, 3 for
// the wrong error, 4 for a lost record.
TEST_F(SpoolFile, FullDiskFailsTheWriteAndLeavesNoFile) {
  auto reg = settings("4");
  const int code = tw::testing::run_with_file_limit(4096, [&] {
    rs_file* f = rs_open_file(100, reg.get());
    if (f == nullptr) return 1;
    std::string bytes(100, 'x');
    int64_t n = 0;
    for (; n < 1000; ++n) {
      rs_file_seek(f, n);
      if (rs_file_write(bytes.data(), 100, f) != 100) break;
    }
    int32_t error = 0;
    const char* text = nullptr;
    // Fetched before the read and the close below, so the values belong to the failed write.
    rs_file_error(f, &error, &text);
    // The record last written is still cached.
    std::string out(100, '\0');
    // n is the record whose write failed, so n - 1 is the last one accepted.
    rs_file_seek(f, n - 1);
    if (rs_file_read(out.data(), 100, f) != 100 || out != bytes) return 4;
    rs_file_close(f);
    if (n == 1000) return 2;
    return error == EFBIG && std::strcmp(text, std::strerror(EFBIG)) == 0 ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(folder_entries(spool_dir()).empty());
}

}  // namespace
