// How the schema store fails: every result code from a real cause (missing
// or unusable folders, damaged or foreign files, failed writes, locked
// records), and what the store holds afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "sqlengine/multiplexer/tests/schema_fixture.h"

// The engine's test hook: the process is killed after this many writes.
namespace tw::isam::standard {
extern int isKillAfterWrites;
}

namespace tw::schema::test {
namespace {

namespace fs = std::filesystem;

// Runs body in a child process, bounded by an alarm; its exit code.
template <typename Body>
int in_child(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(30);
    _exit(body());
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(SchemaStoreTest, AnUnusableFolderGivesCode1AndSaysWhy) {
  std::ofstream(dir_.file("plain")) << "not a folder";
  struct Case {
    std::string path;
    bool make_it;
    const char* reason;  // as the error text gives it
  };
  const std::vector<Case> cases = {{dir_.file("missing"), false, "No such file or directory"},
                                   {dir_.file("plain") + "/store", false, "Not a directory"}};
  for (const Case& c : cases) {
    use_schema_path(c.path, c.make_it);
    reg_key* root = reinterpret_cast<reg_key*>(1);
    EXPECT_EQ(initialise_schema(reg_.get(), &root), SCHEMA_OPEN_FAILED) << c.path;
    EXPECT_EQ(root, nullptr);
    const std::string error = registry_error(reg_.get());
    EXPECT_NE(error.find(c.path + "/schema_index"), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(open(nullptr, "views"), SCHEMA_OPEN_FAILED) << c.path;
    EXPECT_FALSE(fs::exists(c.path + "/schema_index.idx"));
  }
}

TEST_F(SchemaStoreTest, AFolderWithoutWriteAccessGivesCode1) {
  use_schema_path(dir_.file("read-only"));
  chmod(dir_.file("read-only").c_str(), 0555);
  chmod(dir_.path().c_str(), 0755);
  // The super-user writes into any folder: the check runs as nobody then.
  const int rc = in_child([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 100;
    reg_key* root = nullptr;
    const int32_t result = initialise_schema(reg_.get(), &root);
    const std::string error = registry_error(reg_.get());
    if (root != nullptr) return 101;
    if (error.find(dir_.file("read-only")) == std::string::npos) return 102;
    if (error.find("Permission denied") == std::string::npos) return 103;
    return static_cast<int>(result);
  });
  EXPECT_EQ(rc, SCHEMA_OPEN_FAILED);
  EXPECT_FALSE(fs::exists(file("schema_index.idx")));
}

TEST_F(SchemaStoreTest, FilesThatDoNotOpenGiveCode1WithBothReasons) {
  for (const char* name : {"schema_index.idx", "schema_index.dat"}) {
    std::ofstream(file(name)) << std::string(2048, 'x');
  }
  reg_key* root = nullptr;
  EXPECT_EQ(initialise_schema(reg_.get(), &root), SCHEMA_OPEN_FAILED);
  EXPECT_EQ(root, nullptr);
  const std::string error = registry_error(reg_.get());
  std::string opening = "Cannot open the schema file ";
  opening += file("schema_index");
  EXPECT_NE(error.find(opening), std::string::npos) << error;
  EXPECT_NE(error.find("File exists"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(file("schema_data.idx")));
}

// The names a folder holds, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A first connection killed at any write of its build, or between moving the
// built files into place, leaves nothing the next one takes for a store: that
// one builds the store whole, with its keys, and no other file stays.
TEST_F(SchemaStoreTest, AFirstConnectionKilledWhileItBuildsLeavesNoHalfStore) {
  const std::vector<std::string> whole = {"schema_data.dat", "schema_data.idx", "schema_index.dat",
                                          "schema_index.idx"};
  auto expect_whole_store = [&](const std::string& what) {
    KeyPtr root = initialise();
    ASSERT_NE(root, nullptr) << what;
    std::vector<std::string> keys;
    char name[32];
    for (int32_t i = 0; reg_enum_key(root.get(), i, name, sizeof name) == SCHEMA_OK; ++i) keys.emplace_back(name);
    EXPECT_EQ(keys, (std::vector<std::string>{"views", "tables"})) << what;
    EXPECT_EQ(names_in(store_), whole) << what;
  };
  int killed = 0;
  for (int n = 1; n < 500; ++n) {
    use_schema_path(dir_.file("killed" + std::to_string(n)));
    const int rc = in_child([&] {
      tw::isam::standard::isKillAfterWrites = n;
      reg_key* root = nullptr;
      return static_cast<int>(initialise_schema(reg_.get(), &root));
    });
    if (rc == SCHEMA_OK) break;  // the build is done within n writes
    ASSERT_EQ(rc, 128 + SIGKILL) << "after " << n << " writes";
    ++killed;
    expect_whole_store("killed after " + std::to_string(n) + " writes");
  }
  EXPECT_GT(killed, 4);

  // Killed after moving the data file into place, before the index file.
  const std::string built = store_;
  use_schema_path(dir_.file("moving"));
  for (const char* name : {"schema_data.dat", "schema_data.idx"}) fs::copy_file(built + "/" + name, file(name));
  for (const char* name : {"schema_index.dat", "schema_index.idx"}) {
    fs::copy_file(built + "/" + name, file((std::string(name, 12) + ".new" + (name + 12)).c_str()));
  }
  fs::rename(file("schema_index.new.dat"), file("schema_index.dat"));
  expect_whole_store("killed between the moves");
}

TEST_F(SchemaStoreTest, FilesThatAreNotTheStoresGiveCode2) {
  // A creation that stopped before the second index: the parent index is missing.
  keydesc by_name = name_index();
  int fd = isbuild(file("schema_index").c_str(), kSchemaIndexRecord, &by_name, ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(fd, 0);
  isclose(fd);
  keydesc by_chunk = chunk_index();
  fd = isbuild(file("schema_data").c_str(), kSchemaDataRecord, &by_chunk, ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(fd, 0);
  isclose(fd);
  reg_key* root = nullptr;
  EXPECT_EQ(initialise_schema(reg_.get(), &root), SCHEMA_INDEX_INFO_FAILED);
  EXPECT_EQ(root, nullptr);

  // Files of another record length would be read into buffers too small.
  use_schema_path(dir_.file("other"));
  by_name = name_index();
  fd = isbuild(file("schema_index").c_str(), 400, &by_name, ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(fd, 0);
  keydesc by_parent = parent_index();
  ASSERT_EQ(isaddindex(fd, &by_parent), 0);
  isclose(fd);
  by_chunk = chunk_index();
  fd = isbuild(file("schema_data").c_str(), kSchemaDataRecord, &by_chunk, ISM_INOUT | ISM_EXCLLOCK);
  isclose(fd);
  EXPECT_EQ(open(nullptr, "views"), SCHEMA_INDEX_INFO_FAILED);
}

TEST_F(SchemaStoreTest, ALostDataSlotGivesCode4) {
  {
    KeyPtr root = initialise();
    KeyPtr key = create(root.get(), "k");
    const Bytes value(300, 'v');  // chunks in slots 1 to 3
    ASSERT_EQ(reg_set_value(key.get(), "x", 9, value.data(), 300), SCHEMA_OK);
  }
  // The index still points at chunk 2, whose slot is gone.
  fs::resize_file(file("schema_data.dat"), 2 * kDataSlot);
  KeyPtr root = initialise();
  KeyPtr key;
  ASSERT_EQ(open(root.get(), "k", &key), SCHEMA_OK);
  Bytes back(300);
  int32_t length = 300;
  EXPECT_EQ(reg_query_value(key.get(), "x", nullptr, back.data(), &length), SCHEMA_READ_FAILED);
}

TEST_F(SchemaStoreTest, AFailedWriteGivesCode5AndLeavesAShorterChain) {
  {
    KeyPtr root = initialise();
    KeyPtr key = create(root.get(), "k");
    ASSERT_EQ(reg_set_value(key.get(), "small", SCHEMA_TYPE_TEXT, "kept", 0), SCHEMA_OK);
  }
  uintmax_t largest = 0;
  for (const char* name : {"schema_index.idx", "schema_index.dat", "schema_data.idx", "schema_data.dat"}) {
    largest = std::max(largest, fs::file_size(file(name)));
  }
  // Whole index nodes fit below the limit; the big value does not.
  const rlim_t limit = static_cast<rlim_t>((largest + 1023) / 1024 * 1024 + 16384);
  const int rc = in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit files{limit, limit};
    setrlimit(RLIMIT_FSIZE, &files);
    reg_key* root = nullptr;
    if (initialise_schema(reg_.get(), &root) != SCHEMA_OK) return 100;
    reg_key* key = nullptr;
    if (reg_open_key(reg_.get(), root, "k", &key) != SCHEMA_OK) return 101;
    const Bytes big(100000, 'b');
    const int32_t result = reg_set_value(key, "big", 9, big.data(), 100000);
    reg_close_key(key);
    reg_close_key(root);
    return result;
  });
  EXPECT_EQ(rc, SCHEMA_WRITE_FAILED);

  // The value's index record stays with the chunks written before the failure.
  KeyPtr root = initialise();
  KeyPtr key;
  ASSERT_EQ(open(root.get(), "k", &key), SCHEMA_OK);
  Bytes back(100000);
  int32_t length = 100000;
  EXPECT_EQ(reg_query_value(key.get(), "big", nullptr, back.data(), &length), SCHEMA_POSITION_FAILED);
  const size_t written = chunks_of(2).size();
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 782u);
  // The rest of the store is sound, and the value can be written again.
  char kept[8];
  EXPECT_EQ(reg_query_value(key.get(), "small", nullptr, kept, nullptr), SCHEMA_OK);
  EXPECT_STREQ(kept, "kept");
  const Bytes big(100000, 'c');
  ASSERT_EQ(reg_set_value(key.get(), "big", 9, big.data(), 100000), SCHEMA_OK);
  EXPECT_EQ(reg_query_value(key.get(), "big", nullptr, back.data(), &length), SCHEMA_OK);
  EXPECT_EQ(back, big);
  EXPECT_EQ(chunks_of(2).size(), 782u);
}

TEST_F(SchemaStoreTest, ALockedChunkGivesCode7AndKeepsTheValue) {
  KeyPtr root = initialise();
  KeyPtr key = create(root.get(), "k");
  ASSERT_EQ(reg_set_value(key.get(), "x", SCHEMA_TYPE_TEXT, "locked", 0), SCHEMA_OK);

  // Another handle holds the lock of the value's only chunk.
  const int other = isopen(file("schema_data").c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(other, 0);
  char chunk[kSchemaDataRecord] = {};
  stlong(1, chunk);
  keydesc by_chunk = chunk_index();
  ASSERT_EQ(isstart(other, &by_chunk, 0, chunk, ISR_EQUAL), 0);
  ASSERT_EQ(isread(other, chunk, ISR_CURR | ISR_LOCK), 0);

  EXPECT_EQ(reg_delete_value(key.get(), "x"), SCHEMA_DELETE_FAILED);
  EXPECT_EQ(reg_set_value(key.get(), "x", SCHEMA_TYPE_TEXT, "new", 0), SCHEMA_DELETE_FAILED);
  char out[8];
  EXPECT_EQ(reg_query_value(key.get(), "x", nullptr, out, nullptr), SCHEMA_OK);
  EXPECT_STREQ(out, "locked");

  isrelease(other);
  EXPECT_EQ(reg_delete_value(key.get(), "x"), SCHEMA_OK);
  isclose(other);
}

TEST_F(SchemaStoreTest, ASmallBufferGivesCode8AndTheLength) {
  KeyPtr root = initialise();
  KeyPtr key = create(root.get(), "k");
  const std::string text(128, 't');
  ASSERT_EQ(reg_set_value(key.get(), "x", SCHEMA_TYPE_TEXT, text.c_str(), 0), SCHEMA_OK);
  Bytes out(129, 0xEE);
  int32_t type = 0, length = 10;
  EXPECT_EQ(reg_query_value(key.get(), "x", &type, out.data(), &length), SCHEMA_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 129);
  EXPECT_EQ(out, Bytes(129, 0xEE));
  EXPECT_EQ(reg_query_value(key.get(), "x", &type, out.data(), &length), SCHEMA_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), text);
}

TEST_F(SchemaStoreTest, ProcessesCreatingKeysAtOnceGetDifferentIds) {
  initialise().reset();
  constexpr int kPerProcess = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(30);
      reg_key* tables = nullptr;
      if (reg_open_key(reg_.get(), nullptr, "tables", &tables) != SCHEMA_OK) _exit(100);
      for (int i = 0; i < kPerProcess; ++i) {
        reg_key* key = nullptr;
        std::string name = "p";
        name += std::to_string(p);
        name += '-';
        name += std::to_string(i);
        if (reg_create_key(reg_.get(), tables, name.c_str(), &key) != SCHEMA_OK) _exit(101);
        reg_close_key(key);
      }
      reg_close_key(tables);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  KeyPtr root = initialise();
  KeyPtr tables;
  ASSERT_EQ(open(root.get(), "tables", &tables), SCHEMA_OK);
  std::set<int32_t> ids;
  char name[32];
  for (int32_t i = 0; reg_enum_key(tables.get(), i, name, sizeof name) == SCHEMA_OK; ++i) {
    KeyPtr key;
    ASSERT_EQ(open(tables.get(), name, &key), SCHEMA_OK);
    ids.insert(key->id);
  }
  EXPECT_EQ(ids.size(), 2u * kPerProcess);
}

TEST_F(SchemaStoreTest, FirstConnectionsAtOnceAllSucceedAndBuildTheStoreOnce) {
  // Several processes open a store that does not exist yet, released together;
  // each must get a usable root, and the store must hold "views" and "tables"
  // once. Fresh folders for a few rounds, so that the race gets its chances.
  constexpr int kProcesses = 6;
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    use_schema_path(dir_.file("fresh" + std::to_string(round)));
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(30);
        close(gate[1]);
        char byte;
        while (read(gate[0], &byte, 1) < 0) {
        }
        reg_key* root = nullptr;
        if (initialise_schema(reg_.get(), &root) != SCHEMA_OK) _exit(100);
        for (const char* name : {"views", "tables"}) {
          reg_key* key = nullptr;
          if (reg_open_key(reg_.get(), root, name, &key) != SCHEMA_OK) _exit(101);
          reg_close_key(key);
        }
        reg_close_key(root);
        _exit(0);
      }
      children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // releases every child at once
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "round " << round << ": status " << status;
    }
    KeyPtr root = initialise();
    ASSERT_NE(root, nullptr);
    std::vector<std::string> names;
    char name[32];
    for (int32_t i = 0; reg_enum_key(root.get(), i, name, sizeof name) == SCHEMA_OK; ++i) {
      names.emplace_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"views", "tables"})) << "round " << round;
  }
}

}  // namespace
}  // namespace tw::schema::test
