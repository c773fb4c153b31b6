/*
 * Tests a long-value buffer that keeps its data in a spill file. Each test gets its own blob
 * directory, configuration file and memory pool; buffers are allocated from the pool, appended to,
 * rewound, then extracted in pieces until the result is no longer 1. The cases pin down the piece
 * protocol for text and binary, refused and partial appends, where the spill file lies, when its
 * descriptor closes, and how little memory large data takes. Some look past the interface, at
 * descriptors through /proc and at the process's resident size, so they need Linux.
 */
#include "support/tw_long_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sqlext.h>

#include "support/tests/registry_ptr.h"
#include "tw/testing/scoped_env.h"
#include "tw/testing/temp_dir.h"

namespace {

using tw::testing::ScopedEnv;

namespace fs = std::filesystem;

// Where the descriptor's file lies, as the kernel names it.
std::string fd_target(int fd) {
  // Passing an error code keeps a bad descriptor from throwing; the result is then an empty
  // string. For an unlinked file the kernel adds " (deleted)" to the path.
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// Tells only whether the number is in use: a file opened after the close could take the same
// number and make this true again.
bool fd_is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  // The first two fields of statm are total and resident size, both in pages, hence the
  // multiplication by the page size.
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

class LongBuffer : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    pool_ = tw_mem_alloc_handle(nullptr);
    blobs_ = dir_.file("blobs");
    fs::create_directory(blobs_);
    config_ = dir_.file("odbc.ini");
    // The temporary stream is closed at the end of this statement, so the settings are on disk
    // before the registry is pointed at them.
    std::ofstream(config_) << "{default}\nblob_path = " << blobs_ << "\n";
    reg_.reset(open_registry());
    set_config(reg_.get(), config_.c_str());
  }
  void TearDown() override { tw_mem_release_handle(pool_); }

  long_buffer* make(int32_t data_type) {
    long_buffer* b = allocate_long_buffer(pool_, 7, 3, reg_.get(), data_type);
    EXPECT_NE(b, nullptr);
    return b;
  }

  // Reads the rest of the buffer in pieces of the given output size,
  // checking each result and length out; returns the bytes delivered.
  std::string read_all(long_buffer* b, SQLLEN size) {
    const bool binary = b->data_type == SQL_LONGVARBINARY;
    // Text output gives up one byte of each piece to the terminating NUL: size 10 delivers at most
    // 9 characters, but 10 bytes of binary.
    const SQLLEN room = binary ? size : size - 1;
    std::string got;
    // One byte more than the buffer is told about, so that out[delivered] below exists even when a
    // binary piece fills the whole size.
    std::vector<char> out(static_cast<std::size_t>(size) + 1);
    for (int guard = 0; guard < 100000; ++guard) {
      // The length out reports what was left before the call, not what the call delivered, so it
      // must be worked out before extracting moves the position.
      const SQLLEN remaining = b->total_length - b->position;
      // Refilled for each piece: the byte after the data must become NUL for text and keep this
      // filler for binary.
      out.assign(out.size(), '\x7f');
      SQLLEN length = -99;
      const int32_t result = extract_from_long_buffer(b, out.data(), size, &length);
      EXPECT_EQ(length, remaining);
      const SQLLEN delivered = std::min(remaining, room);
      EXPECT_EQ(result, remaining <= room ? 0 : 1) << "size " << size;
      got.append(out.data(), static_cast<std::size_t>(delivered));
      EXPECT_EQ(out[static_cast<std::size_t>(delivered)], binary ? '\x7f' : '\0');
      if (result != 1) break;
    }
    return got;
  }

  tw_mem_handle* pool_ = nullptr;
  std::string blobs_;
  std::string config_;
  RegistryPtr reg_;
};

TEST_F(LongBuffer, ReadsBackInPiecesOfEverySize) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  std::string bytes;
  // The cast keeps the low eight bits, so zero bytes fall at i = 0 and i = 256, and anything that
  // stops at a NUL would lose data.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);  // NULs included
  const struct {
    int32_t type;
    const std::string& data;
  } cases[] = {{SQL_LONGVARCHAR, text}, {SQL_LONGVARBINARY, bytes}};
  for (const auto& c : cases) {
    long_buffer* b = make(c.type);
    ASSERT_NE(b, nullptr);
    // Appended in uneven pieces.
    for (std::size_t at = 0; at < c.data.size(); at += 37) {
      // 300 bytes make eight pieces of 37 and a last one of 4.
      const std::string piece = c.data.substr(at, 37);
      ASSERT_EQ(append_to_long_buffer(b, piece.data(), static_cast<SQLLEN>(piece.size())), 0);
    }
    EXPECT_EQ(long_buffer_length(b), 300);
    // Text of size 1 has room for the NUL alone, so reading would never advance. The upper bound
    // of 303 goes past the sizes that take all 300 bytes at once: 300 for binary, 301 for text.
    const SQLLEN smallest = c.type == SQL_LONGVARBINARY ? 1 : 2;
    for (SQLLEN size = smallest; size <= 303; ++size) {
      rewind_long_buffer(b);
      ASSERT_EQ(read_all(b, size), c.data) << "type " << c.type << " size " << size;
    }
    tw_mem_free(pool_, b);
  }
}

TEST_F(LongBuffer, TextAppendedUpToItsNulReadsInPieces) {
  long_buffer* b = make(SQL_LONGVARCHAR);
  ASSERT_EQ(append_to_long_buffer(b, "abc", SQL_NTS), 0);
  EXPECT_EQ(long_buffer_length(b), 3);
  rewind_long_buffer(b);
  const struct {
    int32_t result;
    const char* text;
    SQLLEN length;
  } pieces[] = {{1, "a", 3}, {1, "b", 2}, {0, "c", 1}};
  for (const auto& p : pieces) {
    char out[2] = "?";
    SQLLEN length = 0;
    EXPECT_EQ(extract_from_long_buffer(b, out, sizeof out, &length), p.result);
    EXPECT_STREQ(out, p.text);
    EXPECT_EQ(length, p.length);
  }
  // Nothing left: an empty last piece; the length out may be left out.
  char out[2] = "?";
  EXPECT_EQ(extract_from_long_buffer(b, out, sizeof out, nullptr), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(LongBuffer, BinaryDataFillsTheWholeOutputWithoutANul) {
  long_buffer* b = make(SQL_LONGVARBINARY);
  ASSERT_EQ(append_to_long_buffer(b, "\x01\x00\x02\x03", 4), 0);
  rewind_long_buffer(b);
  unsigned char out[5] = {9, 9, 9, 9, 9};
  SQLLEN length = 0;
  EXPECT_EQ(extract_from_long_buffer(b, out, 4, &length), 0);
  EXPECT_EQ(length, 4);
  // Both strings are built with an explicit length because the data holds a NUL; the fifth byte,
  // still 9, shows that nothing was written past the four allowed.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), std::string("\x01\x00\x02\x03\x09", 5));
}

TEST_F(LongBuffer, RefusedAppendsChangeNothing) {
  long_buffer* binary = make(SQL_LONGVARBINARY);
  // SQL_NTS asks for the length to be found from a NUL, which binary data can't offer; other
  // negative lengths are refused too. A null pointer passes only with length 0.
  EXPECT_EQ(append_to_long_buffer(binary, "abc", SQL_NTS), -1);
  EXPECT_EQ(append_to_long_buffer(binary, "abc", -5), -1);
  EXPECT_EQ(append_to_long_buffer(binary, nullptr, 3), -1);
  EXPECT_EQ(long_buffer_length(binary), 0);
  EXPECT_EQ(append_to_long_buffer(binary, nullptr, 0), 0);
}

TEST_F(LongBuffer, ABufferWithoutDataReadsAsNull) {
  long_buffer* b = make(SQL_LONGVARCHAR);
  ASSERT_EQ(append_to_long_buffer(b, "abc", 3), 0);
  // The flag wins over the three bytes already stored: the call succeeds and reports SQL_NULL_DATA
  // as the length.
  b->no_data = 1;
  char out[8] = "?";
  SQLLEN length = 0;
  EXPECT_EQ(extract_from_long_buffer(b, out, sizeof out, &length), 0);
  EXPECT_EQ(length, SQL_NULL_DATA);
}

TEST_F(LongBuffer, TheSpillFileHasNoNameFromTheStart) {
  long_buffer* first = make(SQL_LONGVARCHAR);
  long_buffer* second = make(SQL_LONGVARBINARY);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->table_index, 7);
  EXPECT_EQ(first->column_index, 3);
  EXPECT_TRUE(fs::is_empty(blobs_));

  char pid[16];
  // Five digits is a minimum width: pid 1234 gives "004d2", and a larger pid may take six, which
  // is why the offsets below start from the stem's size.
  std::snprintf(pid, sizeof pid, "%05x", static_cast<unsigned>(getpid()));
  const std::string stem = blobs_ + "/blob" + pid;
  std::vector<unsigned long> counters;
  for (long_buffer* b : {first, second}) {
    const std::string target = fd_target(fileno(b->spill));
    SCOPED_TRACE(target);
    // Must stop the test on failure, since substr below throws if the target is shorter than the
    // stem.
    ASSERT_EQ(target.rfind(stem, 0), 0u);
    // counter, six random characters, ".tmp", and the kernel's mark
    const std::string rest = target.substr(stem.size());
    ASSERT_EQ(rest.size(), 5 + 6 + std::string(".tmp (deleted)").size());
    EXPECT_EQ(rest.substr(11), ".tmp (deleted)");
    counters.push_back(std::stoul(rest.substr(0, 5), nullptr, 16));
  }
  EXPECT_EQ(counters[1], counters[0] + 1);
  // Data written goes to the file, not to a name.
  ASSERT_EQ(append_to_long_buffer(first, "data", 4), 0);
  EXPECT_TRUE(fs::is_empty(blobs_));
}

TEST_F(LongBuffer, AnEmptyBlobPathMeansTheTemporaryDirectory) {
  const std::string tmp = dir_.file("tmp");
  fs::create_directory(tmp);
  ScopedEnv tmpdir("TMPDIR", tmp);
  // Rewritten after the registry was given this path, so the test relies on the setting being
  // picked up when the buffer is allocated. The loop expects the same directory with no registry
  // at all.
  std::ofstream(config_) << "{default}\nblob_path =\n";
  for (registry* reg : {reg_.get(), static_cast<registry*>(nullptr)}) {
    long_buffer* b = allocate_long_buffer(pool_, 0, 0, reg, SQL_LONGVARCHAR);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(fd_target(fileno(b->spill)).rfind(tmp + "/blob", 0), 0u);
  }
}

TEST_F(LongBuffer, NoBufferWhenTheSpillFileCannotBeMade) {
  std::ofstream(config_) << "{default}\nblob_path = " << dir_.file("missing") << "\n";
  EXPECT_EQ(allocate_long_buffer(pool_, 0, 0, reg_.get(), SQL_LONGVARCHAR), nullptr);
  EXPECT_EQ(open_buffer(reg_.get()), nullptr);
}

TEST_F(LongBuffer, TheLastReferenceClosesTheFile) {
  long_buffer* b = make(SQL_LONGVARCHAR);
  const int fd = fileno(b->spill);
  tw_mem_handle* other = tw_mem_alloc_handle(nullptr);
  // Cloning hands back the same pointer and makes the second pool a holder too, so freeing through
  // the first leaves the file open.
  EXPECT_EQ(clone_long_buffer(b, other), b);
  tw_mem_free(pool_, b);
  EXPECT_TRUE(fd_is_open(fd));
  tw_mem_free(other, b);
  EXPECT_FALSE(fd_is_open(fd));
  tw_mem_release_handle(other);

  long_buffer* released = make(SQL_LONGVARCHAR);
  // The descriptor number is taken while the buffer is alive; releasing the pool frees the buffer
  // with it.
  const int released_fd = fileno(released->spill);
  tw_mem_release_handle(pool_);
  // TearDown releases pool_, so it needs a live handle again.
  pool_ = tw_mem_alloc_handle(nullptr);
  EXPECT_FALSE(fd_is_open(released_fd));
}

TEST_F(LongBuffer, TheLengthCountsOnlyWhatWasWritten) {
  long_buffer* b = make(SQL_LONGVARBINARY);
  const std::string data(1500, 'd');
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with an
  // error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so it can be raised again without privileges. Of 1500 bytes,
  // 1000 fit.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t result = append_to_long_buffer(b, data.data(), static_cast<SQLLEN>(data.size()));
  // Restored before the checks, as the limit covers the whole process and could cut off test
  // output sent to a file.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(long_buffer_length(b), 1000);
  rewind_long_buffer(b);
  EXPECT_EQ(read_all(b, 4096), data.substr(0, 1000));
}

TEST_F(LongBuffer, AHundredMegabytesPassWithFlatMemory) {
  long_buffer* b = make(SQL_LONGVARBINARY);
  constexpr std::size_t total = 100u << 20;
  constexpr std::size_t chunk = 64u << 10;
  std::vector<unsigned char> piece(chunk);
  auto fill = [&](std::size_t offset, std::size_t n) {
    // The pattern depends only on the offset and repeats every 2048 bytes; neighbouring bytes
    // differ by 16 or 17, so data shifted by one byte is noticed.
    for (std::size_t i = 0; i < n; ++i) piece[i] = static_cast<unsigned char>((offset + i) * 131 >> 3);
  };
  const long before = resident_bytes();
  for (std::size_t at = 0; at < total; at += chunk) {
    fill(at, chunk);
    ASSERT_EQ(append_to_long_buffer(b, piece.data(), static_cast<SQLLEN>(chunk)), 0);
  }
  EXPECT_EQ(static_cast<std::size_t>(long_buffer_length(b)), total);
  rewind_long_buffer(b);
  // Read back in pieces of an odd size, each checked against the pattern.
  std::vector<unsigned char> out(chunk - 1);
  std::size_t at = 0;
  int32_t result = 1;
  while (result == 1) {
    SQLLEN length = 0;
    result = extract_from_long_buffer(b, out.data(), static_cast<SQLLEN>(out.size()), &length);
    ASSERT_GE(result, 0);
    const std::size_t n = std::min(out.size(), total - at);
    fill(at, n);
    ASSERT_EQ(std::memcmp(out.data(), piece.data(), n), 0) << "at " << at;
    at += n;
  }
  EXPECT_EQ(at, total);
  const long growth = resident_bytes() - before;
  // The bound lies far below the 100 MiB written, so holding the data in memory would exceed it;
  // the kernel's file cache isn't counted as resident.
  EXPECT_LT(growth, 16L << 20) << "resident memory grew by " << growth << " bytes";
}

}  // namespace
