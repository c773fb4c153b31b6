// SQL-side binary and string conversions: fixed fields, reversal, binary
// text, long data in the record, and side files written, read in pieces,
// confined to their directory and removed.
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "datatypes/dt_sql_side.h"
#include "datatypes/tests/dt_test_support.h"
#include "tw/testing/temp_dir.h"

namespace tw::dt::testing {
namespace {

// Tests load a definition, then work on record_ both through the put and get calls and directly,
// so the stored bytes can be checked apart from what a get makes of them.
class SqlBinaryStringTest : public DtTest {
 protected:
  // Starts again from a zeroed column and record, so whatever a test sets on the column or its
  // descriptor must come after this call and be set again after the next one. A failed ASSERT
  // leaves only this function, before data points at the record.
  void load(const char* text, int32_t sql_type, int32_t buffer_length = 0) {
    column_ = RDIColumn{};
    column_.info = &info_;
    // The side-file test expects this number as the "03" in its file name.
    column_.column_id = 3;
    column_.sql_type = sql_type;
    column_.buffer_length = buffer_length;
    memset(record_, 0, sizeof record_);
    ASSERT_EQ(__dtload(ctx_, 0, text, &column_, nullptr), 0) << text;
    column_.data = record_;
  }
  unsigned char record_[512];
  tw::testing::TempDir dir_;
};

// Borrows the bytes, which must outlive the value; the const_cast only fits them to the field's
// type. Both lengths are set, whereas text_value below sets length alone.
Value binary_value(const void* bytes, int32_t n) {
  Value v{};
  v.type = TW_VALUE_BINARY;
  v.payload.bytes = static_cast<unsigned char*>(const_cast<void*>(bytes));
  v.length = v.data_length = n;
  return v;
}
Value text_value(const char* t) {
  Value v{};
  v.type = TW_VALUE_CHAR;
  v.payload.text = const_cast<char*>(t);
  v.length = static_cast<int32_t>(strlen(t));
  return v;
}

TEST_F(SqlBinaryStringTest, FixedBinaryFields) {
  load("BASE(LENGTH=8) BINARY() SQLBINARY()", -3);
  const unsigned char nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Value v = binary_value(nine, 9);
  // Nine bytes do not fit LENGTH=8: the put fails with a single 905 and does not cut the value.
  EXPECT_EQ(dtbinary_put(&column_, &v), 3);
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].native, 905);
  v = binary_value(nine, 3);
  ASSERT_EQ(dtbinary_put(&column_, &v), 0);
  unsigned char out[8];
  int32_t length = 0;
  ASSERT_EQ(dtbinary_get(&column_, out, sizeof out, &length), 0);
  // The field does not remember that three bytes were put. A read gives all eight, with zeros
  // after the value.
  EXPECT_EQ(length, 8);
  const unsigned char want[8] = {1, 2, 3, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(out, want, 8), 0);
  EXPECT_EQ(dtbinary_get(&column_, out, 4, &length), 3);  // the caller's buffer is too small
}

TEST_F(SqlBinaryStringTest, StringsReversedAndAsBinaryText) {
  load("BASE(LENGTH=3 BYTE_REVERSED) ASCII() SQLSTRING()", 1);
  Value v = text_value("abc");
  ASSERT_EQ(dtstring_put(&column_, &v), 0);
  // The record is checked directly, because a put and a get that both forgot to reverse would
  // still return "abc".
  EXPECT_EQ(std::string(record_, record_ + 3), "cba");
  char out[16];
  int32_t length = 0;
  ASSERT_EQ(dtstring_get(&column_, out, sizeof out, &length), 0);
  EXPECT_EQ(std::string(out), "abc");

  struct Case { int32_t column_length; const char* text; };
  // Each byte needs two digits, and only whole pairs are delivered: a column length of 4 takes
  // both bytes as "0AFF", while 3 has room for one pair and gives "0A", not "0AF".
  for (const Case& c : {Case{4, "0AFF"}, Case{3, "0A"}}) {
    load("BASE(DATA_LENGTH=2 FIELD_LENGTH=2) BINARY() SQLSTRING(HEXADECIMAL_UPPER)", 1, c.column_length);
    record_[0] = 0x0A;
    record_[1] = 0xFF;
    ASSERT_EQ(dtstring_get(&column_, out, sizeof out, &length), 0);
    EXPECT_EQ(std::string(out), c.text);
    EXPECT_EQ(length, static_cast<int32_t>(strlen(c.text)));
  }
  load("BASE(DATA_LENGTH=2 FIELD_LENGTH=2) BINARY() SQLSTRING(HEXADECIMAL_UPPER)", 1, 4);
  // Lower-case digits are accepted on the way in even though the definition names the upper-case
  // form.
  v = text_value("0aff");
  ASSERT_EQ(dtstring_put(&column_, &v), 0);
  EXPECT_EQ(record_[0], 0x0A);
  EXPECT_EQ(record_[1], 0xFF);

  // A string read of PACKED storage is refused with 909.
  load("BASE(LENGTH=4) PACKED() SQLSTRING()", 1);
  EXPECT_EQ(dtstring_get(&column_, out, sizeof out, &length), 3);
  ASSERT_FALSE(posted().empty());
  EXPECT_EQ(posted().back().native, 909);
}

// Character fields on either side of the put's stack room (255 bytes) store
// and read back alike: a full value, a short one padded, one a byte too long
// refused with 905 and the field left as it was.
TEST_F(SqlBinaryStringTest, CharacterFieldsAroundTheStackRoom) {
  for (const int32_t n : {1, 255, 256, 300}) {
    SCOPED_TRACE(n);
    const std::string text = "BASE(LENGTH=" + std::to_string(n) + ") ASCII() SQLSTRING()";
    // An empty value, one character, half the field and the full field: 0, 1, 127 and 255 for a
    // field of 255. For a field of 1 the half is 0, so cases repeat harmlessly.
    for (const size_t used : {size_t{0}, size_t{1}, static_cast<size_t>(n) / 2, static_cast<size_t>(n)}) {
      load(text.c_str(), 12);
      std::string value(used, 'x');
      for (size_t i = 0; i < used; ++i) value[i] = static_cast<char>('a' + i % 26);
      Value v = text_value(value.c_str());
      ASSERT_EQ(dtstring_put(&column_, &v), 0);
      EXPECT_EQ(std::string(record_, record_ + used), value);
      // Each padding byte is compared with the field's last byte, so this asks for uniform padding
      // without naming the byte. A full value has no padding and skips the loop.
      for (int32_t i = static_cast<int32_t>(used); i < n; ++i) ASSERT_EQ(record_[i], record_[n - 1]) << i;
      // load zeroed the record, so a nonzero byte here means the put wrote past its field.
      EXPECT_EQ(record_[n], 0);
      char out[512];
      int32_t length = 0;
      ASSERT_EQ(dtstring_get(&column_, out, sizeof out, &length), 0);
      if (used > 0) {
        EXPECT_EQ(std::string(out), value);  // the padding is NUL
      }
    }
    // The last pass above stored a full value, so the field holds known letters and a partial
    // write of the 'z' text would show.
    const std::string before(record_, record_ + n);
    const std::string over(static_cast<size_t>(n) + 1, 'z');
    Value v = text_value(over.c_str());
    posted().clear();
    EXPECT_EQ(dtstring_put(&column_, &v), 3);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0].native, 905);
    EXPECT_EQ(std::string(record_, record_ + n), before);
  }
}

// Character fields read the same through the one-pass reading of common
// fields as through the general path, which a put operator (ignored on
// reading) sends them to: text, length, NULL and the bytes of the whole
// buffer, for blank and NUL padding, blank and repeated-byte null forms, CHAR
// and VARCHAR, and buffers shorter than the field.
TEST_F(SqlBinaryStringTest, CharacterFieldsReadTheSameWhicheverWayTheyAreRead) {
  struct Form {
    const char* base;  // the BASE attributes before the closing parenthesis
    const char* rest;
    unsigned char null_byte;  // 0: no null form added; else that byte repeated
  };
  // The contents below are eight bytes long. For the LENGTH=1 form only the first byte belongs to
  // the field, and the other seven lie after it in the record.
  const Form forms[] = {
      {"BASE(LENGTH=8", ") ASCII() SQLSTRING()", 0},
      {"BASE(LENGTH=8", ") ASCII(TERMINATOR=0) SQLSTRING()", 0},
      {"BASE(LENGTH=8", ") ASCII(BLANK_NULL PADDING=32 TERMINATOR=0) SQLSTRING()", ' '},
      {"BASE(LENGTH=8 NULLABLE", ") ASCII(BLANK_NULL) SQLSTRING()", 0},
      {"BASE(LENGTH=8", ") ASCII(TERMINATOR=32) SQLSTRING()", '*'},
      {"BASE(LENGTH=1", ") ASCII(BLANK_NULL PADDING=32 TERMINATOR=0) SQLSTRING()", ' '},
  };
  // Contents with an embedded NUL are built with an explicit length, since a plain literal would
  // end at the first NUL.
  const std::string contents[] = {
      std::string("abc\0\0\0\0\0", 8), "abc     ", "        ", std::string(8, '\0'), " a      ",
      "abcdefgh", "ab  cd  ", std::string("a\0b     ", 8), "********", std::string("  \0xyz  ", 8)};
  for (const Form& form : forms) {
    for (const int32_t sql_type : {1, 12}) {
      for (const std::string& content : contents) {
        // Room counts the terminating NUL: 9 just holds eight characters, 1 leaves space for no
        // text at all, and 64 is the whole of each out buffer.
        for (const int32_t room : {1, 2, 4, 9, 64}) {
          SCOPED_TRACE(std::string(form.base) + form.rest + " type " + std::to_string(sql_type) + " room " +
                       std::to_string(room) + " content '" + content + "'");
          char out[2][64];
          int32_t rc[2], length[2];
          size_t errors[2];
          for (int way = 0; way < 2; ++way) {
            // The put operator belongs inside the BASE parentheses, which is why each form is kept
            // in two halves.
            const std::string text = std::string(form.base) + (way == 1 ? " PUT(+,0)" : "") + form.rest;
            load(text.c_str(), sql_type);
            // Patched in after each load, because load builds the column anew and would lose it.
            if (form.null_byte != 0) {
              column_.descriptor->null_flags |= DT_NULLABLE | DT_NULL_VALUE;
              column_.descriptor->null_value[0] = form.null_byte;
              column_.descriptor->null_value_length = 1;
            }
            memcpy(record_, content.data(), content.size());
            // Both buffers and lengths start from the same filler, so the comparison of whole
            // buffers also catches a byte written past the text, and a length left untouched by
            // one way alone.
            memset(out[way], 0x5A, sizeof out[way]);
            length[way] = 12345;
            posted().clear();
            rc[way] = dtstring_get(&column_, out[way], room, &length[way]);
            errors[way] = posted().size();
          }
          // The two ways are held only to each other here, with no fixed expected result; the next
          // test also pins the values themselves.
          EXPECT_EQ(rc[0], rc[1]);
          EXPECT_EQ(length[0], length[1]);
          EXPECT_EQ(errors[0], errors[1]);
          EXPECT_EQ(std::string(out[0], sizeof out[0]), std::string(out[1], sizeof out[1]));
        }
      }
    }
  }
}

// Every field length up to past the short copies' limits, into buffers that
// hold it, just hold it and cut it: the one-pass reading gives what the
// general path gives, byte for byte, and touches nothing past its text.
TEST_F(SqlBinaryStringTest, CharacterFieldsOfEveryShortLengthReadTheSameWhicheverWayTheyAreRead) {
  for (int32_t n = 1; n <= 20; ++n) {
    std::string content;
    for (int32_t i = 0; i < n; ++i) content += static_cast<char>('a' + i);
    // For a length of 8 the rooms are 9, 8, 7, 5 and 64: the first and last hold the text with its
    // NUL, the others cut it. A length of 1 makes n - 1 zero, which is skipped.
    for (const int32_t room : {n + 1, n, n - 1, n / 2 + 1, 64}) {
      if (room < 1) continue;
      SCOPED_TRACE("length " + std::to_string(n) + " room " + std::to_string(room));
      char out[2][64];
      int32_t rc[2], length[2];
      for (int way = 0; way < 2; ++way) {
        const std::string text = "BASE(LENGTH=" + std::to_string(n) + (way == 1 ? " PUT(+,0)" : "") +
                                 ") ASCII() SQLSTRING()";
        load(text.c_str(), 1);
        memcpy(record_, content.data(), content.size());
        memset(out[way], 0x5A, sizeof out[way]);
        length[way] = 12345;
        rc[way] = dtstring_get(&column_, out[way], room, &length[way]);
      }
      EXPECT_EQ(rc[0], 0);
      EXPECT_EQ(rc[0], rc[1]);
      // The length is that of the text delivered, not of the field, and a cut still returns 0:
      // eight characters into a room of 5 give "abcd" and a length of 4.
      EXPECT_EQ(length[0], std::min(n, room - 1));
      EXPECT_EQ(length[0], length[1]);
      EXPECT_EQ(std::string(out[0], sizeof out[0]), std::string(out[1], sizeof out[1]));
      EXPECT_EQ(std::string(out[0]), content.substr(0, static_cast<size_t>(std::min(n, room - 1))));
    }
  }
}

// Pelago's texts of 20 and 30 bytes (blank padding, a NUL terminator,
// blanks as the null form) with every run of trailing blanks, and blanks
// inside, read the same through the one-pass reading as through the general
// path, as CHAR and VARCHAR, into rooms that hold, just hold and cut them.
TEST_F(SqlBinaryStringTest, TrailingBlankRunsOfEveryLengthReadTheSameWhicheverWayTheyAreRead) {
  for (const int32_t n : {20, 30}) {
    std::vector<std::string> contents;
    for (int32_t text = 0; text <= n; ++text) {
      std::string blanks(static_cast<size_t>(n), ' ');
      // Positions 3, 10, 17 and 24 are blank inside the text. When the text ends on one of them
      // its trailing run grows by one: a text of 4 is "abc" and a blank. A text of 0 is all
      // blanks, which is the null form set below.
      for (int32_t i = 0; i < text; ++i) blanks[static_cast<size_t>(i)] = i % 7 == 3 ? ' ' : static_cast<char>('a' + i % 26);
      contents.push_back(blanks);
      // The NUL replaces the last byte, so this variant is made only while that byte is padding.
      // At full length it would overwrite a letter.
      if (text < n) {
        std::string terminated = blanks;
        terminated[static_cast<size_t>(n - 1)] = '\0';
        contents.push_back(terminated);
      }
    }
    for (const int32_t sql_type : {1, 12}) {
      for (const std::string& content : contents) {
        for (const int32_t room : {n + 1, n, 9, 8, 64}) {
          SCOPED_TRACE("length " + std::to_string(n) + " type " + std::to_string(sql_type) + " room " +
                       std::to_string(room) + " content '" + content + "'");
          char out[2][64];
          int32_t rc[2], length[2];
          for (int way = 0; way < 2; ++way) {
            const std::string text = "BASE(LENGTH=" + std::to_string(n) + (way == 1 ? " PUT(+,0)" : "") +
                                     ") ASCII(BLANK_NULL PADDING=32 TERMINATOR=0) SQLSTRING()";
            load(text.c_str(), sql_type);
            column_.descriptor->null_flags |= DT_NULLABLE | DT_NULL_VALUE;
            column_.descriptor->null_value[0] = ' ';
            column_.descriptor->null_value_length = 1;
            memcpy(record_, content.data(), content.size());
            memset(out[way], 0x5A, sizeof out[way]);
            length[way] = 12345;
            rc[way] = dtstring_get(&column_, out[way], room, &length[way]);
          }
          // Success is expected for every content, including the all-blank null form and texts cut
          // by the room.
          EXPECT_EQ(rc[0], 0);
          EXPECT_EQ(rc[0], rc[1]);
          EXPECT_EQ(length[0], length[1]);
          EXPECT_EQ(std::string(out[0], sizeof out[0]), std::string(out[1], sizeof out[1]));
        }
      }
    }
  }
}

TEST_F(SqlBinaryStringTest, LongBinaryInTheRecordComesInPieces) {
  load("BASE(LENGTH=10) BINARY() SQLBINARY()", -4);
  const unsigned char bytes[4] = {9, 8, 7, 6};
  Value v = binary_value(bytes, 4);
  ASSERT_EQ(dtbinary_put(&column_, &v), 0);
  unsigned char out[4];
  int32_t length = 0;
  // Each read continues where the last one stopped. It returns 1 while more is left, and the
  // length is what remained before the call: 10, then 6, then 2 with a final 0. The total is the
  // field's ten bytes, not the four that were put.
  EXPECT_EQ(dtbinary_get(&column_, out, 4, &length), 1);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(memcmp(out, bytes, 4), 0);
  EXPECT_EQ(dtbinary_get(&column_, out, 4, &length), 1);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(dtbinary_get(&column_, out, 4, &length), 0);
  EXPECT_EQ(length, 2);
  const unsigned char ten[10] = {};
  v = binary_value(ten, 10);
  EXPECT_EQ(dtbinary_put(&column_, &v), 3);  // a value must be shorter than the field
}

TEST_F(SqlBinaryStringTest, SideFilesAreWrittenReadInPiecesAndRemoved) {
  RDIHandle owner{};
  owner.flags = RDI_FLAG_UMASK;
  // The file mode checked below follows from this mask: 0666 with 027 taken off is 0640.
  owner.umask = 027;
  const std::string folder = dir_.path().string();
  strcpy(info_.table, "photos");
  // The record holds the file's name in bytes 0 to 127 and the null indicator in byte 128, which
  // this test finds as 2 for a value and 1 for NULL.
  std::string definition = "BASE(DATA_LENGTH=129 FIELD_LENGTH=128 NULL_INDICATOR_TRAILING) BINARY() "
                           "SQLBINARY(EXTERNAL_FILE REMOVE_FILE EXTENSION=\".binary\")";
  load(definition.c_str(), -4);
  // These settings follow the load, which would have cleared them. The folder string and the owner
  // are only pointed at, so they must live as long as the column is used.
  column_.table_directory = const_cast<char*>(folder.c_str());
  column_.owner = &owner;
  // With 1 the put makes a new file name. The later puts under 2 work with the name already in the
  // record.
  column_.put_flag = 1;
  column_.next_counter = [](RDIColumn*, int32_t* number, int32_t) {
    *number = 7;
    return 0;
  };
  std::string payload(1024, 'x');
  payload[1023] = 'y';
  Value v = binary_value(payload.data(), 1024);
  ASSERT_EQ(dtbinary_put(&column_, &v), 0);
  // The name is built from the table, the column id 3 as two digits, the counter's 7 as three
  // digits and the extension.
  const std::string name = folder + "/photos_03_007.binary";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record_)), name);
  EXPECT_EQ(record_[128], 2);
  struct stat st {};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  std::vector<unsigned char> out(2048);
  int32_t length = 0;
  // Although the buffer has room to spare, the read that delivers all 1024 bytes still returns 1,
  // and the end comes from a second call with length 0.
  EXPECT_EQ(dtbinary_get(&column_, out.data(), 2048, &length), 1);
  EXPECT_EQ(length, 1024);
  EXPECT_EQ(out[1023], 'y');
  EXPECT_EQ(dtbinary_get(&column_, out.data(), 2048, &length), 0);
  EXPECT_EQ(length, 0);

  // An empty file reads as NULL; a smaller buffer is served in its own size.
  column_.put_flag = 2;
  v = binary_value("", 0);
  ASSERT_EQ(dtbinary_put(&column_, &v), 0);
  EXPECT_EQ(dtbinary_get(&column_, out.data(), 2048, &length), 0);
  EXPECT_EQ(length, -1);
  v = binary_value(payload.data(), 6);
  ASSERT_EQ(dtbinary_put(&column_, &v), 0);
  EXPECT_EQ(dtbinary_get(&column_, out.data(), 4, &length), 1);
  // For a side file the length is the size of this piece, 4 and then 2 of the six bytes. Long data
  // in the record reports what remains instead.
  EXPECT_EQ(length, 4);
  EXPECT_EQ(dtbinary_get(&column_, out.data(), 4, &length), 0);
  EXPECT_EQ(length, 2);

  Value null_value{};
  null_value.null_indicator = -1;
  ASSERT_EQ(dtbinary_put(&column_, &null_value), 0);
  // Putting NULL removes the side file, so stat must now fail, and the indicator changes to 1.
  EXPECT_NE(stat(name.c_str(), &st), 0);
  EXPECT_EQ(record_[128], 1);
  EXPECT_TRUE(posted().empty());
}

TEST_F(SqlBinaryStringTest, SideFileNamesOutsideTheirDirectoryAreRefused) {
  const std::string folder = (dir_.path() / "side").string();
  std::filesystem::create_directory(folder);
  const std::string outside = (dir_.path() / "secret").string();
  std::ofstream(outside) << "keep";
  load("BASE(LENGTH=128) BINARY() SQLBINARY(EXTERNAL_FILE REMOVE_FILE)", -4);
  column_.table_directory = const_cast<char*>(folder.c_str());
  // Both names lead to the same file beside the folder. The second starts with the folder's own
  // path, so comparing prefixes would not be enough to refuse it.
  for (const std::string& name : {outside, folder + "/../secret"}) {
    SCOPED_TRACE(name);
    posted().clear();
    memset(record_, 0, sizeof record_);
    memcpy(record_, name.data(), name.size());
    unsigned char out[1024];
    int32_t length = 0;
    EXPECT_EQ(dtbinary_get(&column_, out, sizeof out, &length), 3);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0].native, 911);
    // The put has to use the name in the record, as it would not under 1, where it makes its own.
    column_.put_flag = 2;
    Value v = binary_value("new", 3);
    EXPECT_EQ(dtbinary_put(&column_, &v), 3);
    // The list was cleared only before the read, whose 911 is still in it, so the put's 910 is
    // looked for at the end.
    EXPECT_EQ(posted().back().native, 910);
  }
  std::ifstream in(outside);
  std::string kept;
  in >> kept;
  // The word survives only if the refused puts neither truncated nor removed the file.
  EXPECT_EQ(kept, "keep");

  // A made name that does not fit the field is refused.
  strcpy(info_.table, std::string(120, 't').c_str());
  memset(record_, 0, sizeof record_);
  // Set back from the loop's 2 so that a name is made. The 120 letters together with the folder's
  // path exceed the field's 128 bytes.
  column_.put_flag = 1;
  posted().clear();
  Value v = binary_value("new", 3);
  EXPECT_EQ(dtbinary_put(&column_, &v), 3);
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].native, 910);

  // A side file that cannot be opened.
  strcpy(info_.table, "t");
  // The short table name keeps the made name within the field, so this failure comes from opening
  // the file and not from its length. Both cases post 910.
  column_.table_directory = const_cast<char*>("/nonexistent-folder");
  memset(record_, 0, sizeof record_);
  EXPECT_EQ(dtbinary_put(&column_, &v), 3);
  EXPECT_EQ(posted().back().native, 910);
}

}  // namespace
}  // namespace tw::dt::testing
