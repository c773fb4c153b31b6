// Long character data in the record and in side files, and dates stored as
// packed digits.
#include <stdlib.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "datatypes/dt_fields.h"
#include "datatypes/dt_numeric.h"
#include "datatypes/dt_sql_side.h"
#include "datatypes/tests/dt_test_support.h"
#include "tw/testing/temp_dir.h"

namespace tw::dt::testing {
namespace {

class LongTextTest : public DtTest {
 protected:
  // The column starts from scratch on each call, which also forgets its `scratch` and `side_file`
  // pointers; TearDown releases only those of the column loaded last. The column id 3 turns up as
  // "03" in side file names.
  void load(const char* text, int32_t sql_type, int32_t length) {
    column_ = RDIColumn{};
    column_.info = &info_;
    column_.sql_type = sql_type;
    column_.buffer_length = length;
    column_.column_id = 3;
    ASSERT_EQ(__dtload(ctx_, 0, text, &column_, nullptr), 0) << text;
  }
  void TearDown() override {
    // The column's buffer and open file belong to the test and are released before the base class
    // takes down its own state.
    free(column_.scratch);
    if (column_.side_file) fclose(column_.side_file);
    DtTest::TearDown();
  }
  // A result of 1 means more text follows, 0 marks the last piece and 3 an error. For text in the
  // record `out` is the length still left before the piece; for side files it is the size of the
  // piece.
  struct Piece { int32_t result, out; };
  // Fetches pieces until one returns something other than 1, with a limit of ten so that a reader
  // that never finishes cannot hang the test. The failing piece is recorded too, so callers can
  // look at the last entry.
  std::vector<Piece> read_all(const unsigned char* field, std::string* text) {
    std::vector<Piece> pieces;
    // Going back to position 0 makes each call read the value from its start.
    column_.long_position = 0;
    for (int i = 0; i < 10; ++i) {
      char buffer[1025];
      int32_t out = 0;
      int32_t rc = dt_ascii_longvarchar(&column_, buffer, 1024, &out, field, column_.field_length);
      pieces.push_back({rc, out});
      if (rc == 3) break;
      // `out` can exceed what was copied, as in 3000 for the first piece, so no more than 1024
      // bytes are taken from the buffer.
      if (out > 0) text->append(buffer, static_cast<size_t>(std::min(out, 1024)));
      if (rc != 1) break;
    }
    return pieces;
  }
  tw::testing::TempDir dir_;
};

TEST_F(LongTextTest, InRecordTextComesInPieces) {
  load("BASE(DATA_LENGTH=-1) ASCII(PADDING=32)", SQL_LONGVARCHAR, 3100);
  std::string field(3100, ' ');
  // The alphabet repeats every 26 characters and 1024 is not a multiple of 26, so a piece that is
  // repeated or out of place changes the text.
  for (int i = 0; i < 3000; ++i) field[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
  std::string text;
  auto pieces = read_all(reinterpret_cast<const unsigned char*>(field.data()), &text);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].result, 1);
  // The 100 padding blanks are not counted. Each later length is 1024 less: 3000, 1976, 952.
  EXPECT_EQ(pieces[0].out, 3000);
  EXPECT_EQ(pieces[1].result, 1);
  EXPECT_EQ(pieces[1].out, 1976);
  EXPECT_EQ(pieces[2].result, 0);
  EXPECT_EQ(pieces[2].out, 952);
  EXPECT_EQ(text, field.substr(0, 3000));
}

// The own dictionary's LONG VARCHAR through dtstring_get with the engine's
// 1024-byte piece buffer: the whole 4096-character field in pieces, again
// from its start when read once more, and the next row's value whole after
// a row that was read to its end; a text one past the field is refused
// with the field's limit, one that fills it is kept whole.
TEST_F(LongTextTest, StringGetHandsOutTheWholeFieldRowAfterRow) {
  load("BASE (DATA_LENGTH=4097 FIELD_LENGTH=4096 INDEX_TYPE=NOT_INDEXABLE MAXIMUM_LENGTH=4096 NULLABLE "
       "NULL_INDICATOR_TRAILING) ASCII (TERMINATOR=0 PADDING=32) SQLSTRING()",
       SQL_LONGVARCHAR, 4096);
  // The record holds 4096 characters plus the trailing null indicator byte.
  std::vector<unsigned char> record(4097, 0);
  column_.data = record.data();
  // Nothing resets the position here: after a result of 0 the next dtstring_get must start over by
  // itself. Failures come back as words that match none of the test values, because a gtest ASSERT
  // cannot be used in a lambda that returns a string.
  auto read = [&] {
    std::string text;
    for (int i = 0; i < 10; ++i) {
      char buffer[1024];
      int32_t out = 0;
      const int32_t rc = dtstring_get(&column_, buffer, sizeof buffer, &out);
      if (rc != 0 && rc != 1) return std::string("error");
      // Appending relies on each piece being terminated, so a 1024-byte buffer carries at most
      // 1023 characters of text.
      text += buffer;
      if (rc == 0) return text;
    }
    return std::string("endless");
  };
  // A short value follows the longest one, so characters left over from the earlier row would
  // show.
  for (const std::string& value : {std::string(4096, 'x'), std::string("short"), std::string(1500, 'y')}) {
    Value v{};
    // Type 3 goes with a value held in payload.text.
    v.type = 3;
    v.payload.text = const_cast<char*>(value.c_str());
    ASSERT_EQ(dtstring_put(&column_, &v), 0);
    EXPECT_EQ(read(), value);
    EXPECT_EQ(read(), value);  // the same row once more
  }
  const std::string over(4097, 'z');
  Value v{};
  v.type = 3;
  v.payload.text = const_cast<char*>(over.c_str());
  EXPECT_EQ(dtstring_put(&column_, &v), 3);
  ASSERT_FALSE(posted().empty());
  EXPECT_EQ(posted().back().native, 908);
  EXPECT_NE(posted().back().message.find("Size 4097 is larger then datatypes maximum 4096"), std::string::npos)
      << posted().back().message;
}

// Supplies the number that becomes "007" in the side file's name.
int32_t counter_seven(RDIColumn*, int32_t* number, int32_t) {
  *number = 7;
  return 0;
}

TEST_F(LongTextTest, SideFileIsNamedWrittenAndReadBack) {
  load("BASE(DATA_LENGTH=-1) ASCII() SQLSTRING(EXTERNAL_FILE REMOVE_FILE EXTENSION=\".binary\")",
       SQL_LONGVARCHAR, 200);
  std::string directory = dir_.path().string();
  // The column keeps only a pointer, so `directory` has to outlive the calls that use it.
  column_.table_directory = directory.data();
  column_.next_counter = counter_seven;
  column_.put_flag = 1;
  strcpy(info_.catalog, "");
  strcpy(info_.schema, "demo");
  strcpy(info_.table, "notes");
  // Filling the field with 'x' shows that the name is written over the old content and terminated;
  // otherwise the C string read below would run on into the filler.
  std::string field(200, 'x');
  std::string body(2500, 'q');
  Value v{};
  v.type = 3;
  v.payload.text = body.data();
  unsigned char* f = reinterpret_cast<unsigned char*>(field.data());
  ASSERT_EQ(dt_longvarchar_ascii(&column_, &v, f), 0);
  const std::string name = field.c_str();
  // The name is built from the schema, the table, the column id in two digits, the counter in
  // three digits and the extension.
  EXPECT_EQ(name, directory + "/demo_notes_03_007.binary");
  std::string text;
  auto pieces = read_all(f, &text);
  // The 2500 characters come as 1024 + 1024 + 452.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].result, 1);
  EXPECT_EQ(pieces[1].out, 1024);
  EXPECT_EQ(pieces[2].result, 0);
  EXPECT_EQ(pieces[2].out, 452);
  EXPECT_EQ(text, body);
  // NULL with REMOVE_FILE removes the file and clears the field.
  Value null_value{};
  // An indicator of -1 marks the value as NULL.
  null_value.null_indicator = -1;
  int32_t done = 0;
  // The definition text does not say NULLABLE, so the flag is set by hand before dt_setnull is
  // called.
  column_.descriptor->null_flags |= DT_NULLABLE;
  ASSERT_EQ(dt_setnull(&column_, &null_value, &f, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(std::ifstream(name).good());
  EXPECT_EQ(field[0], '\0');
  // An empty name reads as an empty text; a missing file is error 911.
  std::string empty;
  EXPECT_EQ(read_all(f, &empty)[0].out, 0);
  // The name of the file just removed goes back into the field, so it now points at nothing.
  strcpy(field.data(), name.c_str());
  auto missing = read_all(f, &empty);
  EXPECT_EQ(missing.back().result, 3);
  ASSERT_FALSE(posted().empty());
  EXPECT_EQ(posted().back().native, 911);
}

TEST_F(LongTextTest, SideFileNameLongerThanTheFieldIsRefused) {
  // Twelve bytes cannot hold the directory path plus a generated name, so the write fails.
  load("BASE(DATA_LENGTH=-1) ASCII() SQLSTRING(EXTERNAL_FILE EXTENSION=\".binary\")", SQL_LONGVARCHAR, 12);
  std::string directory = dir_.path().string();
  column_.table_directory = directory.data();
  strcpy(info_.table, "notes");
  std::string field(12, '\0');
  Value v{};
  v.type = 3;
  v.payload.text = const_cast<char*>("abc");
  EXPECT_EQ(dt_longvarchar_ascii(&column_, &v, reinterpret_cast<unsigned char*>(field.data())), 3);
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].native, 910);
  // A refused write leaves the field as it was, with no part of a name in it.
  EXPECT_EQ(field, std::string(12, '\0'));
}

TEST_F(LongTextTest, SideFilesStayInTheirDirectoryAndTakeTheUmask) {
  load("BASE(DATA_LENGTH=-1) ASCII() SQLSTRING(EXTERNAL_FILE REMOVE_FILE)", SQL_LONGVARCHAR, 200);
  const std::string folder = (dir_.path() / "side").string();
  std::filesystem::create_directory(folder);
  const std::string outside = (dir_.path() / "secret").string();
  std::ofstream(outside) << "keep";
  column_.table_directory = const_cast<char*>(folder.c_str());
  column_.descriptor->null_flags |= DT_NULLABLE;
  Value v{};
  v.type = 3;
  v.payload.text = const_cast<char*>("new");
  // The first name is a path elsewhere. The second begins with the table's directory but climbs
  // out through "..", so comparing the leading characters alone would accept it.
  for (const std::string& name : {outside, folder + "/../secret"}) {
    SCOPED_TRACE(name);
    std::string field(200, '\0');
    // The field is zeroed first, so the copied name ends in a terminator; it must be shorter than
    // 200 bytes.
    memcpy(field.data(), name.data(), name.size());
    unsigned char* f = reinterpret_cast<unsigned char*>(field.data());
    posted().clear();
    std::string text;
    // Reading such a name fails with 911, the same code as for a missing file, and writing fails
    // with 910.
    EXPECT_EQ(read_all(f, &text).back().result, 3);
    ASSERT_FALSE(posted().empty());
    EXPECT_EQ(posted().back().native, 911);
    column_.put_flag = 2;
    EXPECT_EQ(dt_longvarchar_ascii(&column_, &v, f), 3);
    EXPECT_EQ(posted().back().native, 910);
    Value null_value{};
    null_value.null_indicator = -1;
    int32_t done = 0;
    // Setting NULL still succeeds although REMOVE_FILE is on; the check after the loop shows that
    // the file outside was not removed.
    ASSERT_EQ(dt_setnull(&column_, &null_value, &f, &done), 0);
  }
  std::string kept;
  std::ifstream(outside) >> kept;
  EXPECT_EQ(kept, "keep");

  // A new side file gets 0666 less the connection's umask.
  RDIHandle owner{};
  // The flag says that the handle's `umask` field is to be used. 0666 without the bits of 027 is
  // 0640.
  owner.flags = RDI_FLAG_UMASK;
  owner.umask = 027;
  column_.owner = &owner;
  column_.put_flag = 1;
  strcpy(info_.table, "notes");
  std::string field(200, '\0');
  ASSERT_EQ(dt_longvarchar_ascii(&column_, &v, reinterpret_cast<unsigned char*>(field.data())), 0);
  struct stat st {};
  ASSERT_EQ(stat(field.c_str(), &st), 0);
  // The mask strips the file type bits, which st_mode carries beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(LongTextTest, PackedDatesBothWays) {
  struct Case {
    const char* text;
    int32_t length;
    SQL_TIMESTAMP_STRUCT ts;
    std::vector<unsigned char> bytes;
  };
  // Each digit takes half a byte, so 2024-06-14 is 20 24 06 14. In the second case February 1 is
  // day 32, giving digits 99032 and the sign digit 15 (f); START=1900 supplies the century for the
  // two-digit year. In the third, six digits are justified to the right in four bytes, so a zero
  // byte leads.
  const Case cases[] = {
      {"BASE(DATA_LENGTH=-1) PACKED(UNSIGNED) FORMATTED(DATE FORMAT=YYYY,MM,DD)", 4,
       {2024, 6, 14, 0, 0, 0, 0}, {0x20, 0x24, 0x06, 0x14}},
      {"BASE(DATA_LENGTH=-1) PACKED(SIGNED POSITIVE_SIGNS(15)) FORMATTED(DATE START=1900-01-01 FORMAT=YY,DDD)",
       3, {1999, 2, 1, 0, 0, 0, 0}, {0x99, 0x03, 0x2f}},
      {"BASE(DATA_LENGTH=-1) PACKED(UNSIGNED RIGHT_JUSTIFIED) FORMATTED(TIME FORMAT=HH,MN,SS)", 4,
       {0, 0, 0, 9, 5, 30, 0}, {0x00, 0x09, 0x05, 0x30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    load(c.text, SQL_TYPE_DATE, c.length);
    const DTSqlDatetime& dt = column_.descriptor->sql.datetime;
    // The 0xee fill exposes bytes that are never written, such as the leading zero byte of the
    // right-justified time.
    std::vector<unsigned char> field(static_cast<size_t>(c.length), 0xee);
    ASSERT_EQ(timestamp_packeddate(&column_, &dt, &c.ts, field.data()), 0);
    EXPECT_EQ(field, c.bytes);
    SQL_TIMESTAMP_STRUCT back{};
    // Reading starts from the expected bytes, not from `field`, so an error in writing cannot hide
    // a matching error in reading.
    ASSERT_EQ(packeddate_timestamp(&column_, &dt, &back, c.bytes.data()), 0);
    EXPECT_EQ(back.year, c.ts.year);
    EXPECT_EQ(back.month, c.ts.month);
    EXPECT_EQ(back.day, c.ts.day);
    EXPECT_EQ(back.hour, c.ts.hour);
    EXPECT_EQ(back.minute, c.ts.minute);
    EXPECT_EQ(back.second, c.ts.second);
  }
}

}  // namespace
}  // namespace tw::dt::testing
