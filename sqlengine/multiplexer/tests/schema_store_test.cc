// The schema store's files, keys and values: byte layouts, chunking, names,
// listing and deleting, and that a lookup never writes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sqlengine/multiplexer/tests/schema_fixture.h"

namespace tw::schema::test {
namespace {

TEST_F(SchemaStoreTest, FirstConnectBuildsTheFilesAndTheNextFindsThem) {
  KeyPtr root = initialise();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->id, 0);
  // Closing the root first means this test holds no key open when the raw slots are read from
  // disk.
  root.reset();

  // Counters first (next key id 3 after "views" and "tables"), then the keys.
  const Bytes expected = Layout()
                             .counter(1, 3)
                             .counter(2, 1)
                             .index("views", 1, 1, 0)
                             .index("tables", 1, 2, 0)
                             .bytes();
  // An index slot is 128 + 2 + 2 + 4 + 4 bytes and a state byte, 141 in all, so the four records
  // fill 564 bytes. Comparing the od() text instead of the vectors makes a mismatch readable as an
  // offset and a byte.
  EXPECT_EQ(od(index_slots()), od(expected));
  EXPECT_TRUE(data_slots().empty());

  // The snapshot takes in the .idx files as well as the records, so a second initialise that added
  // a key or moved a counter would change it.
  const std::vector<Bytes> before = snapshot();
  root = initialise();
  ASSERT_TRUE(root);
  KeyPtr views;
  EXPECT_EQ(open(root.get(), "views", &views), SCHEMA_OK);
  EXPECT_EQ(views->id, 1);
  EXPECT_EQ(open(root.get(), "tables"), SCHEMA_OK);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SchemaStoreTest, ValueRecordsMatchTheirLayout) {
  KeyPtr root = initialise();
  // "views" already exists, so create() hands back key 1. The expected index below shows this: the
  // key counter still stands at 3 and there is no second "views" record.
  KeyPtr views = create(root.get(), "views");
  const std::string text(128, 'q');  // 129 bytes with its NUL: two chunks
  // The length argument is 0 here, yet 129 bytes are stored: for texts the size comes from the
  // terminating NUL.
  ASSERT_EQ(reg_set_value(views.get(), "sql", SCHEMA_TYPE_TEXT, text.c_str(), 0), SCHEMA_OK);
  root.reset();
  views.reset();

  // Keys and values are numbered by separate counters, so the value "sql" gets id 1 although key 1
  // exists. Its record has kind 2 and parent 1 ("views"), and the value counter moves from 1 to 2.
  const Bytes index = Layout()
                          .counter(1, 3)
                          .counter(2, 2)
                          .index("views", 1, 1, 0)
                          .index("tables", 1, 2, 0)
                          .index("sql", 2, 1, 1)
                          .bytes();
  EXPECT_EQ(od(index_slots()), od(index));
  // Fields of a chunk record in order: value id, bytes remaining from this chunk on, type,
  // reserved, chunk number, 128 bytes of data, state. The first chunk has 129 remaining and the
  // second 129 - 128 = 1, which is the NUL; the rest of that chunk is zero fill.
  const Bytes data = Layout()
                         .u32(1).u32(129).u16(3).u16(0).u32(0).text(text, 128, 0).fill(0x0A, 1)
                         .u32(1).u32(1).u16(3).u16(0).u32(1).fill(0, 128).fill(0x0A, 1)
                         .bytes();
  EXPECT_EQ(od(data_slots()), od(data));
}

// Connections on several threads use the store at once, each with its own
// registry: each opens keys under roots of their own (files opened and
// closed), creates a key, stores and reads back values; every answer is its
// own and the store holds every key afterwards.
TEST_F(SchemaStoreTest, ThreadsUsingTheStoreAtOnceEachGetTheirOwnAnswers) {
  // The files are built before any thread starts, and the returned root closes at the end of this
  // statement, so the threads begin with no key held open by the test itself.
  initialise();
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::vector<std::string> problems(kThreads);
  // Each thread writes just its own element of problems, and the vector keeps its size while they
  // run, so no lock is needed.
  auto work = [&](int t) {
    std::unique_ptr<registry, RegistryCloser> reg(open_registry());
    // Reading the same settings file gives every registry the same schema_path, so the threads
    // share one store while sharing no registry object.
    set_config(reg.get(), dir_.file("odbc.ini").c_str());
    std::string& problem = problems[t];
    const std::string mine = "thread" + std::to_string(t);
    for (int round = 0; round < kRounds && problem.empty(); ++round) {
      reg_key* key = nullptr;
      // With a null parent the key is made under the store's root, and the name joins thread and
      // round ("thread3_17"), so no two creates ask for the same key.
      if (reg_create_key(reg.get(), nullptr, (mine + "_" + std::to_string(round)).c_str(), &key) != SCHEMA_OK) {
        problem = "create, round " + std::to_string(round);
        break;
      }
      // The text is 215 or 216 characters and a NUL, which is more than 128 and less than 256
      // bytes, so each value spans two chunks and a mix-up between threads could show in either.
      const std::string value = mine + " value " + std::to_string(round) + std::string(200, 'x');
      char back[512] = {};
      int32_t type = 0;
      int32_t length = sizeof back;
      // The order matters: the value is stored, read back, and compared only when both calls
      // succeeded. length goes in as the buffer's size.
      if (reg_set_value(key, "v", SCHEMA_TYPE_TEXT, value.c_str(), 0) != SCHEMA_OK ||
          reg_query_value(key, "v", &type, back, &length) != SCHEMA_OK || value != back) {
        problem = "value, round " + std::to_string(round);
      }
      // Reached after a failed value check too, so the key is closed before the loop condition
      // sees the problem and stops.
      reg_close_key(key);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread& thread : threads) thread.join();
  // Results are checked here, after the joins, so the strings are no longer being written and
  // failures are reported from the main thread.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
  KeyPtr root = initialise();
  ASSERT_NE(root, nullptr);
  // keys serves as both the next index to ask for and the count so far. The longest name, such as
  // "thread5_39", fits the 32-byte buffer, so the walk is not cut short by a name that is too
  // long.
  int32_t keys = 0;
  char name[32];
  while (reg_enum_key(root.get(), keys, name, sizeof name) == SCHEMA_OK) ++keys;
  // 2 + 6 * 40 = 242: "views", "tables" and one key for each round of each thread.
  EXPECT_EQ(keys, 2 + kThreads * kRounds);
}

TEST_F(SchemaStoreTest, ValuesRoundTripInWholeChunks) {
  KeyPtr root = initialise();
  KeyPtr key = create(root.get(), "values");
  struct Case {
    int32_t length;
    size_t chunks;
  };
  // Ids in a new store start at 1 and each new value name takes the next one, so counting the
  // writes gives the id to look for in the raw records.
  uint32_t value_id = 0;
  // The chunk count is the length divided by 128, rounded up, but at least one: an empty value
  // still has a record. For 100000 bytes, 781 chunks hold 99968 and the last holds 32, giving 782.
  for (const Case c : {Case{0, 1}, {1, 1}, {127, 1}, {128, 1}, {129, 2}, {100000, 782}}) {
    Bytes value(static_cast<size_t>(c.length));
    // The pattern repeats after 256 bytes, not 128, so two neighbouring full chunks differ and a
    // swap would be noticed.
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<unsigned char>(i * 7 + 1);
    std::string name = "v";
    name += std::to_string(c.length);
    // A type code of the engine's own is stored unchanged.
    ASSERT_EQ(reg_set_value(key.get(), name.c_str(), 7, value.data(), c.length), SCHEMA_OK);
    ++value_id;

    // The spare byte shows that nothing is written past the value, and it keeps the buffer
    // non-empty for length 0.
    Bytes back(value.size() + 1, 0xEE);
    // length states exactly the value's size, so the query must accept a buffer with no room to
    // spare.
    int32_t type = 0, length = c.length;
    ASSERT_EQ(reg_query_value(key.get(), name.c_str(), &type, back.data(), &length), SCHEMA_OK);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), value) << name;
    EXPECT_EQ(back.back(), 0xEE) << name;

    const auto chunks = chunks_of(value_id);
    ASSERT_EQ(chunks.size(), c.chunks) << name;
    for (uint32_t n = 0; n < chunks.size(); ++n) {
      // The remaining count includes the chunk itself: for 129 bytes the records say 129 and then
      // 1, and for an empty value the single record says 0.
      EXPECT_EQ(chunks[n][0], static_cast<uint32_t>(c.length) - n * 128) << name;
      EXPECT_EQ(chunks[n][2], n) << name;
    }
  }

  // An integer and a text read back as stored, texts with their NUL.
  const int32_t count = 0x01020304;
  ASSERT_EQ(reg_set_value(key.get(), "constraint", SCHEMA_TYPE_INTEGER, &count, 4), SCHEMA_OK);
  int32_t type = 0, out = 0;
  // An integer can be read with a null length pointer.
  ASSERT_EQ(reg_query_value(key.get(), "constraint", &type, &out, nullptr), SCHEMA_OK);
  EXPECT_EQ(type, SCHEMA_TYPE_INTEGER);
  EXPECT_EQ(out, count);
  char text[8];
  int32_t length = sizeof text;
  // The 99 is ignored for a text: "abc" and its NUL are stored, and the length read back is 4.
  ASSERT_EQ(reg_set_value(key.get(), "t", SCHEMA_TYPE_TEXT, "abc", 99), SCHEMA_OK);
  ASSERT_EQ(reg_query_value(key.get(), "t", &type, text, &length), SCHEMA_OK);
  EXPECT_EQ(length, 4);
  EXPECT_STREQ(text, "abc");
}

TEST_F(SchemaStoreTest, RewritingAValueKeepsItsIdAndReplacesItsChunks) {
  KeyPtr root = initialise();
  KeyPtr key = create(root.get(), "k");
  // 300 bytes need three chunks (128 + 128 + 44) and 10 bytes need one, so the rewrite has two
  // chunks to get rid of.
  const Bytes large(300, 'L'), small(10, 's');
  ASSERT_EQ(reg_set_value(key.get(), "x", 9, large.data(), 300), SCHEMA_OK);
  ASSERT_EQ(chunks_of(1).size(), 3u);
  ASSERT_EQ(reg_set_value(key.get(), "x", 9, small.data(), 10), SCHEMA_OK);
  // chunks_of() skips slots whose state byte is not 0x0A, so this counts live chunks and says
  // nothing about the size of the file.
  EXPECT_EQ(chunks_of(1).size(), 1u);
  Bytes back(10);
  int32_t length = 10;
  ASSERT_EQ(reg_query_value(key.get(), "x", nullptr, back.data(), &length), SCHEMA_OK);
  EXPECT_EQ(back, small);
  // The value counter did not move: the next value takes id 2.
  ASSERT_EQ(reg_set_value(key.get(), "y", 9, small.data(), 10), SCHEMA_OK);
  EXPECT_EQ(chunks_of(2).size(), 1u);
}

TEST_F(SchemaStoreTest, KeyNamesIgnoreCaseAndCountOnly127Characters) {
  KeyPtr root = initialise();
  KeyPtr alpha = create(root.get(), "Alpha");
  KeyPtr same;
  EXPECT_EQ(open(root.get(), "ALPHA", &same), SCHEMA_OK);
  EXPECT_EQ(same->id, alpha->id);

  const std::string stem(127, 'n');
  // Both names are 128 characters long and differ only in the last one, which is past the 127 that
  // count. That makes them one key, which the bare 127-character stem also opens.
  KeyPtr first = create(alpha.get(), stem + "b");
  KeyPtr second = create(alpha.get(), stem + "c");  // the same key: no new record
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(open(alpha.get(), stem), SCHEMA_OK);
  // Keys are found among their own parent's children only.
  EXPECT_EQ(open(root.get(), stem), SCHEMA_NOT_FOUND);

  // Value names compare exactly.
  ASSERT_EQ(reg_set_value(alpha.get(), "Name", SCHEMA_TYPE_TEXT, "x", 0), SCHEMA_OK);
  char out[4];
  EXPECT_EQ(reg_query_value(alpha.get(), "NAME", nullptr, out, nullptr), SCHEMA_NOT_FOUND);
}

TEST_F(SchemaStoreTest, LookupsNeverWrite) {
  {
    KeyPtr root = initialise();
    KeyPtr views = create(root.get(), "views");
    ASSERT_EQ(reg_set_value(views.get(), "v", SCHEMA_TYPE_TEXT, "select 1", 0), SCHEMA_OK);
  }
  // The inner block has closed its keys by now, so the snapshot is taken with the store at rest.
  const std::vector<Bytes> before = snapshot();
  KeyPtr root = initialise();
  KeyPtr views;
  ASSERT_EQ(open(root.get(), "views", &views), SCHEMA_OK);
  EXPECT_EQ(open(root.get(), "missing"), SCHEMA_NOT_FOUND);
  EXPECT_EQ(open(views.get(), "missing"), SCHEMA_NOT_FOUND);
  // A null parent makes the lookup open a root of its own, and this path must leave the files
  // alone too.
  EXPECT_EQ(open(nullptr, "missing"), SCHEMA_NOT_FOUND);
  char out[16];
  int32_t length = sizeof out;
  EXPECT_EQ(reg_query_value(views.get(), "v", nullptr, out, &length), SCHEMA_OK);
  EXPECT_EQ(reg_query_value(views.get(), "w", nullptr, out, &length), SCHEMA_NOT_FOUND);
  // Index 5 is past the root's two keys, "views" and "tables".
  EXPECT_EQ(reg_enum_key(root.get(), 5, out, sizeof out), SCHEMA_NOT_FOUND);
  EXPECT_EQ(reg_delete_value(views.get(), "w"), SCHEMA_NOT_FOUND);
  EXPECT_EQ(reg_delete_key(root.get(), "missing"), SCHEMA_NOT_FOUND);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SchemaStoreTest, ChildrenAreListedInCreationOrder) {
  KeyPtr root = initialise();
  KeyPtr tables = create(root.get(), "tables");
  // The returned keys are closed at once; their records stay in the store.
  for (const char* name : {"zeta", "alpha", "mid"}) create(tables.get(), name);
  // This value has the same parent as the three keys and must not turn up among them.
  ASSERT_EQ(reg_set_value(tables.get(), "count", SCHEMA_TYPE_INTEGER, "\0\0\0\1", 4), SCHEMA_OK);

  std::vector<std::string> names;
  char name[16];
  for (int32_t i = 0; reg_enum_key(tables.get(), i, name, sizeof name) == SCHEMA_OK; ++i) {
    names.push_back(name);
  }
  // Sorted by name, "alpha" would come first; this order is that of the ids.
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  // "zeta" and its NUL take 5 bytes.
  EXPECT_EQ(reg_enum_key(tables.get(), 0, name, 4), SCHEMA_BUFFER_TOO_SMALL);
  EXPECT_EQ(reg_enum_key(tables.get(), 0, name, 5), SCHEMA_OK);

  // The root lists its keys, never the id counters that share its parent id.
  names.clear();
  for (int32_t i = 0; reg_enum_key(root.get(), i, name, sizeof name) == SCHEMA_OK; ++i) {
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"views", "tables"}));

  int32_t type = 0;
  // Values have an index sequence of their own: "count" is value 0 although three child keys were
  // made before it.
  EXPECT_EQ(reg_enum_value(tables.get(), 0, name, sizeof name, &type), SCHEMA_OK);
  EXPECT_STREQ(name, "count");
  EXPECT_EQ(type, SCHEMA_TYPE_INTEGER);
  EXPECT_EQ(reg_enum_value(tables.get(), 1, name, sizeof name, &type), SCHEMA_NOT_FOUND);
  // "count" and its NUL take 6 bytes, one more than offered.
  EXPECT_EQ(reg_enum_value(tables.get(), 0, name, 5, &type), SCHEMA_BUFFER_TOO_SMALL);
}

TEST_F(SchemaStoreTest, AKeyIsDeletedOnlyWhenEmpty) {
  KeyPtr root = initialise();
  KeyPtr tables = create(root.get(), "tables");
  KeyPtr table = create(tables.get(), "t1");
  KeyPtr column = create(table.get(), "c1");
  ASSERT_EQ(reg_set_value(column.get(), "constraint", SCHEMA_TYPE_INTEGER, "\0\0\0\0", 4),
            SCHEMA_OK);

  // Both refusals below must leave the four files byte for byte as they were.
  const std::vector<Bytes> before = snapshot();
  EXPECT_EQ(reg_delete_key(tables.get(), "T1"), SCHEMA_KEY_NOT_EMPTY);  // a child key
  EXPECT_EQ(reg_delete_key(table.get(), "c1"), SCHEMA_KEY_NOT_EMPTY);   // a value
  EXPECT_EQ(snapshot(), before);

  // Deleting goes from the bottom up: the value, then "c1", then "t1", as each parent must be
  // empty first.
  EXPECT_EQ(reg_delete_value(column.get(), "constraint"), SCHEMA_OK);
  EXPECT_TRUE(chunks_of(1).empty());
  char out[4];
  EXPECT_EQ(reg_query_value(column.get(), "constraint", nullptr, out, nullptr), SCHEMA_NOT_FOUND);
  // column and table are still open while their keys are deleted. The handles are closed when the
  // test ends, which does not depend on the records being there.
  EXPECT_EQ(reg_delete_key(table.get(), "C1"), SCHEMA_OK);
  EXPECT_EQ(reg_delete_key(tables.get(), "t1"), SCHEMA_OK);
  EXPECT_EQ(open(tables.get(), "t1"), SCHEMA_NOT_FOUND);
  EXPECT_EQ(reg_delete_key(tables.get(), "t1"), SCHEMA_NOT_FOUND);
}

TEST_F(SchemaStoreTest, KeysOpenedWithoutAParentCarryTheirOwnRoot) {
  // The root is closed at once, so the keys below cannot borrow an open one from the test.
  initialise().reset();
  KeyPtr made;
  {
    reg_key* key = nullptr;
    ASSERT_EQ(reg_create_key(reg_.get(), nullptr, "loose", &key), SCHEMA_OK);
    made.reset(key);
  }
  KeyPtr found;
  ASSERT_EQ(open(nullptr, "LOOSE", &found), SCHEMA_OK);
  EXPECT_EQ(found->id, made->id);
  // A key reopened by itself is an object of its own: both close.
  reg_key* again = nullptr;
  // A null name asks for the parent key itself.
  ASSERT_EQ(reg_open_key(reg_.get(), found.get(), nullptr, &again), SCHEMA_OK);
  EXPECT_NE(again, found.get());
  EXPECT_EQ(again->id, found->id);
  reg_close_key(again);
  // The remaining keys must be closed before the exclusive open below, which fails while the file
  // is open elsewhere.
  made.reset();
  found.reset();
  // Nothing stays open: the files can be had exclusively again.
  const int fd = isopen(file("schema_index").c_str(), ISM_INOUT | ISM_EXCLLOCK);
  EXPECT_GE(fd, 0) << iserrno;
  isclose(fd);
}

TEST_F(SchemaStoreTest, AnEmptySchemaPathMeansTheCurrentDirectory) {
  use_schema_path(dir_.path().string());
  // This replaces the settings file that use_schema_path() wrote. Its call was still needed to
  // point store_ at the folder and to set up the registry.
  std::ofstream(dir_.file("odbc.ini")) << "{default}\nschema_path =\n";
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  initialise().reset();
  // The working directory belongs to the whole process, so it is put back right after the files
  // are built. initialise() uses non-fatal checks, so this line is reached even when it fails.
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("schema_index.idx")));
  EXPECT_TRUE(std::filesystem::exists(dir_.file("schema_data.dat")));
}

}  // namespace
}  // namespace tw::schema::test
