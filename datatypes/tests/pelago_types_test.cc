// Pelago's type set: the identifier table, the starting descriptors and
// host-format routines, the deliverable library's exports, and every field
// of the sample installation's all-formats table read back as its CSV says.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

#include "datatypes/dt_library.h"
#include "datatypes/dt_pelago.h"
#include "datatypes/dt_sql_side.h"
#include "datatypes/tests/dt_test_support.h"
#include "storagedriver/fixture/installation.h"
#include "storagedriver/fixture/tables.h"
#include "tw/testing/temp_dir.h"

namespace tw::dt::testing {
namespace {

// Puts a column on record_, a buffer that stands for the stored row: a test writes bytes there and
// calls read(), or calls column_.put and inspects them. Both helpers work on the column of the
// latest load().
class PelagoTypesTest : public DtTest {
 protected:
  // Loads a Pelago type on a column of the SQL type and declared length.
  int32_t load(int32_t identifier, int32_t sql_type, int32_t length = 0) {
    // Starts from an empty column so that no routine or length of the previous type remains. The
    // SQL type and length go in before the load, since the read routine may be chosen there.
    column_ = RDIColumn{};
    column_.info = &info_;
    column_.sql_type = sql_type;
    column_.buffer_length = length;
    int32_t rc = __dtload(ctx_, identifier, "", &column_, lookup_pelago);
    column_.data = record_;
    // Returned and not checked here, because some tests load identifiers that must be refused.
    return rc;
  }
  // The field read back as the oracle writes it ("" for NULL).
  std::string read() {
    unsigned char out[64] = {};
    int32_t length = 0;
    EXPECT_EQ(column_.get(&column_, out, sizeof out, &length), 0);
    // A length of -1 is how a read reports NULL, which becomes the empty text.
    if (length == -1) return "";
    char text[64];
    switch (column_.sql_type) {
      case 9: {
        SQL_DATE_STRUCT d;
        memcpy(&d, out, sizeof d);
        snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
        return text;
      }
      case 10: {
        SQL_TIME_STRUCT t;
        memcpy(&t, out, sizeof t);
        snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
        return text;
      }
      case 8: {
        double d;
        memcpy(&d, out, 8);
        // Writes the shortest digits that read back as the same double, so 0.1 gives "0.1". It
        // adds no NUL, so the end has to come from r.ptr.
        auto r = std::to_chars(text, text + sizeof text, d);
        return std::string(text, r.ptr);
      }
      // Both integer types are fetched as four bytes, also when the stored field has two.
      case 4: case 5: {
        int32_t v;
        memcpy(&v, out, 4);
        return std::to_string(v);
      }
      default: return reinterpret_cast<char*>(out);
    }
  }
  unsigned char record_[512] = {};
};

TEST_F(PelagoTypesTest, IdentifierTable) {
  EXPECT_EQ(load(13, 4), 3);
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].native, 913);
  // The message must name the refused identifier, so that a user can tell which type is not known.
  EXPECT_NE(posted()[0].message.find("13"), std::string::npos);

  ASSERT_EQ(load(12001, -3), 0);
  // The load was given no length, so the 8 comes from the type itself.
  EXPECT_EQ(column_.data_length, 8);
  EXPECT_EQ(column_.field_length, 8);
  EXPECT_EQ(column_.index_length, 8);
  EXPECT_EQ(column_.descriptor->sql_kind, DT_SQL_BINARY);
  EXPECT_EQ(column_.descriptor->structure_id, DT_STRUCTURE_DIRECT);

  DTDescriptor* slot = nullptr;
  // Pelago types are found by number only: identifier 0 with a name is refused.
  EXPECT_EQ(lookup_pelago(ctx_, 0, "anything", &column_, &slot), 3);
  EXPECT_EQ(dtbinary_setup(ctx_, &column_, 7, column_.descriptor), 3);
  // Looks at the latest message only, since the lookup above may have posted one of its own.
  EXPECT_EQ(posted().back().native, 913);
}

// The numbers can be followed by hand. AD 8E, low byte first, is 36525, and type 8 holds the same
// count as the digits 036525. As a count of minutes 61 is 01:01:00, and as seconds 0x0E4D, or
// 3661, is 01:01:01. Two-digit years split between 40 and 41: 40 is 2040 and 41 is 1941. Zero or
// blank fields read as NULL in several types.
TEST_F(PelagoTypesTest, FieldsReadAndWriteInPelagosForms) {
  struct Case {
    int32_t identifier, sql_type, length;
    std::vector<unsigned char> stored;
    const char* text;
  };
  const std::vector<unsigned char> blanks8(8, ' ');
  const Case cases[] = {
      {7, 9, 4, {0xAD, 0x8E, 0, 0}, "2000-01-01"},
      {7, 9, 4, {0, 0, 0, 0}, ""},
      {56, 9, 4, {1, 0, 0, 0}, "1800-01-01"},
      {53, 9, 8, {'0', '5', '/', '0', '3', '/', '4', '1'}, "1941-03-05"},
      {53, 9, 8, {'0', '5', '/', '0', '3', '/', '3', '9'}, "2039-03-05"},
      {53, 9, 8, {'0', '5', '/', '0', '3', '/', '4', '0'}, "2040-03-05"},
      {53, 9, 8, blanks8, ""},
      {59, 10, 4, {61, 0, 0, 0}, "01:01:00"},
      {9, 10, 4, {0x4D, 0x0E, 0, 0}, "01:01:01"},
      {10, 10, 6, {'1', '3', '0', '5', '0', '9'}, "13:05:09"},
      {10, 10, 6, {' ', ' ', ' ', ' ', ' ', ' '}, ""},
      {2, 4, 1, {'Y'}, "1"},
      {2, 4, 1, {'n'}, "0"},
      {8, 9, 6, {'0', '3', '6', '5', '2', '5'}, "2000-01-01"},
      {8, 9, 6, {'4', '2', '0', '0', '0', '0'}, ""},   // past the year 3000
      {55, 9, 6, {'4', '2', '0', '0', '0', '0'}, "3049-12-02"},
      {8, 9, 6, {' ', ' ', ' ', ' ', ' ', ' '}, ""},
      {51, 5, 2, {0xFE, 0xFF}, "-2"},
      {3, 4, 4, {0xFF, 0xFF, 0xFF, 0x7F}, "2147483647"},
      {4, 4, 4, {' ', ' ', '4', '2'}, "42"},
      {4, 4, 4, {' ', ' ', ' ', ' '}, ""},
      {1, 12, 6, {'a', 'b', 'c', ' ', ' ', ' '}, "abc"},
      {1, 12, 6, {' ', ' ', ' ', ' ', ' ', ' '}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.identifier) + " " + c.text);
    ASSERT_EQ(load(c.identifier, c.sql_type, c.length), 0);
    // Clears the rest of the buffer, so nothing from a longer earlier case follows the field.
    memset(record_, 0, sizeof record_);
    memcpy(record_, c.stored.data(), c.stored.size());
    EXPECT_EQ(read(), c.text);
  }

  // Writing: a date back into its Pelago forms, a yes/no, doubles and floats.
  Value date{};
  date.type = TW_VALUE_DATE;
  date.payload.date = {1941, 3, 5};
  ASSERT_EQ(load(53, 9, 8), 0);
  ASSERT_EQ(column_.put(&column_, &date), 0);
  // The day comes first and the century is lost in writing; reading gets 1941 back only because 41
  // falls on the 1900s side of the split.
  EXPECT_EQ(std::string(record_, record_ + 8), "05/03/41");
  date.payload.date = {2000, 1, 1};
  ASSERT_EQ(load(7, 9, 4), 0);
  ASSERT_EQ(column_.put(&column_, &date), 0);
  EXPECT_EQ(record_[0], 0xAD);
  EXPECT_EQ(record_[1], 0x8E);
  // A text shorter than its field is blank-padded with a NUL in the field's
  // last byte, as Pelago stores it and as keys on the field compare.
  Value text{};
  text.kind = 154;
  text.type = 3;
  char abc[] = "abc";
  text.payload.text = abc;
  text.length = 3;
  ASSERT_EQ(load(1, 12, 6), 0);
  // Filled with x beforehand, so that the blanks and the NUL compared below must have been written
  // by the put.
  memset(record_, 'x', sizeof record_);
  ASSERT_EQ(column_.put(&column_, &text), 0);
  // The explicit length is needed, because a string built from the literal alone would end before
  // the NUL.
  EXPECT_EQ(std::string(record_, record_ + 6), std::string("abc  \0", 6));
  Value zero{};
  zero.type = TW_VALUE_INTEGER;
  ASSERT_EQ(load(2, 4, 1), 0);
  ASSERT_EQ(column_.put(&column_, &zero), 0);
  EXPECT_EQ(record_[0], 'n');
  Value dbl{};
  dbl.type = TW_VALUE_DOUBLE;
  dbl.payload.dbl = 0.1;
  ASSERT_EQ(load(6, 8), 0);
  ASSERT_EQ(column_.put(&column_, &dbl), 0);
  EXPECT_EQ(read(), "0.1");
  ASSERT_EQ(load(60, 8), 0);
  // 0.5 is exact in binary at either width, so it reads back unchanged, which 0.1 would not do
  // after passing through a float.
  dbl.payload.dbl = 0.5;
  ASSERT_EQ(column_.put(&column_, &dbl), 0);
  EXPECT_EQ(read(), "0.5");
  Value null_value{};
  null_value.null_indicator = -1;
  ASSERT_EQ(column_.put(&column_, &null_value), 0);
  // This type has no stored form for NULL: it is written as zero and reads back as the number 0.
  EXPECT_EQ(read(), "0");
}

// Pelago's text gets a read of its own at load; it gives what the general
// path gives (the same descriptor with a put operator, which reading
// ignores, goes there): text, length, NULL and the bytes of the whole buffer,
// for fields of 2 to 30 bytes with every run of trailing blanks, blanks up to
// a NUL, NULs and blanks inside, as CHAR and VARCHAR, into rooms that hold,
// just hold and cut them, and into no buffer.
TEST_F(PelagoTypesTest, TextReadChosenAtLoadReadsAsTheGeneralPath) {
  // The lengths lie on and around 8 and 16 as well as between them, so a read that works in blocks
  // is tried with full and partial ones.
  for (const int32_t n : {2, 7, 8, 9, 16, 20, 30}) {
    std::vector<std::string> contents = {std::string(static_cast<size_t>(n), '\0'), std::string(static_cast<size_t>(n), 'x')};
    for (int32_t text = 0; text <= n; ++text) {
      std::string blanks(static_cast<size_t>(n), ' ');
      // Puts a blank at every fifth place inside the text, so a read that stops at the first blank
      // instead of the trailing run is caught.
      for (int32_t i = 0; i < text; ++i) blanks[static_cast<size_t>(i)] = i % 5 == 2 ? ' ' : static_cast<char>('a' + i % 26);
      contents.push_back(blanks);
      std::string terminated = blanks;
      terminated[static_cast<size_t>(text < n ? text : n - 1)] = '\0';
      contents.push_back(terminated);
      std::string leading = std::string(static_cast<size_t>(text), ' ') + "z";
      // With text equal to n the z falls outside and is cut off here, which leaves a field of
      // blanks only.
      leading.resize(static_cast<size_t>(n), ' ');
      contents.push_back(leading);
    }
    for (const int32_t sql_type : {1, 12}) {
      ASSERT_EQ(load(1, sql_type, n), 0);
      // If the load had picked the general routine, the comparison below would set it against
      // itself and prove nothing.
      ASSERT_NE(column_.get, dtstring_get);
      RDIColumn general = column_;
      // A copy, so that the extra flag does not reach the column being compared. It must live as
      // long as the second column, which points to it.
      DTDescriptor by_general_path = *column_.descriptor;
      by_general_path.null_flags |= DT_PUT_OPERATOR;
      general.descriptor = &by_general_path;
      general.get = dtstring_get;
      for (const std::string& content : contents) {
        for (const int32_t room : {n + 1, n, 9, 8, 1, 64, 0}) {
          SCOPED_TRACE("length " + std::to_string(n) + " type " + std::to_string(sql_type) + " room " +
                       std::to_string(room) + " content '" + content + "'");
          char out[2][64];
          int32_t rc[2], length[2];
          size_t errors[2];
          for (int way = 0; way < 2; ++way) {
            RDIColumn& c = way == 0 ? column_ : general;
            memcpy(record_, content.data(), content.size());
            // The filler makes bytes written past the text visible, as the full 64 bytes of both
            // ways are compared. The odd starting length does the same for a length that is never
            // set.
            memset(out[way], 0x5A, sizeof out[way]);
            length[way] = 12345;
            posted().clear();
            rc[way] = c.get(&c, room == 0 ? nullptr : out[way], room, &length[way]);
            errors[way] = posted().size();
          }
          EXPECT_EQ(rc[0], rc[1]);
          EXPECT_EQ(length[0], length[1]);
          EXPECT_EQ(errors[0], errors[1]);
          EXPECT_EQ(std::string(out[0], sizeof out[0]), std::string(out[1], sizeof out[1]));
        }
      }
    }
  }
}

TEST(PelagoLibraryTest, ExportsTheFourEntryPointsOnly) {
  const std::string command = std::string(TW_NM) + " -D --defined-only " + TW_PELAGO_DT_LIBRARY;
  FILE* pipe = popen(command.c_str(), "r");
  // Reads the output of nm, which lists the defined dynamic symbols one to a line as address, kind
  // and name.
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream in(line);
    std::string address, kind, name;
    in >> address >> kind >> name;
    if (!name.empty()) names.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  // The sets must be equal, so an extra exported symbol fails the test just as a missing one does.
  EXPECT_EQ(names, (std::set<std::string>{"DTClose", "DTFind", "DTLoad", "DTOpen"}));

  // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
  // library's names from serving other lookups in this process.
  void* library = dlopen(TW_PELAGO_DT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto open = reinterpret_cast<DTOpenFn>(dlsym(library, "DTOpen"));
  auto loadfn = reinterpret_cast<DTLoadFn>(dlsym(library, "DTLoad"));
  auto find = reinterpret_cast<DTFindFn>(dlsym(library, "DTFind"));
  auto close = reinterpret_cast<DTCloseFn>(dlsym(library, "DTClose"));
  ASSERT_TRUE(open && loadfn && find && close);
  tw_mem_handle* memory = tw_mem_alloc_handle(nullptr);
  DTContext* context = nullptr;
  int32_t family = 0;
  ASSERT_EQ(open(nullptr, memory, nullptr, "Tarnwick Pelago RDI", &family, &context), 0);
  EXPECT_EQ(family, 3);
  RDIColumn column{};
  unsigned char field[4] = {0xAD, 0x8E, 0, 0};
  ASSERT_EQ(loadfn(context, 7, "", &column), 0);
  column.data = field;
  column.sql_type = 9;
  SQL_DATE_STRUCT date{};
  int32_t length = 0;
  // Reads through the routine that the library put in the column, so the library must still be
  // loaded at this point.
  ASSERT_EQ(column.get(&column, &date, sizeof date, &length), 0);
  EXPECT_EQ(date.year, 2000);
  EXPECT_EQ(date.month, 1);
  EXPECT_EQ(date.day, 1);
  EXPECT_EQ(find(context, "Date (Long)", &column), 3);
  EXPECT_EQ(loadfn(context, 13, "", &column), 3);
  // The order matters: the context was opened on the memory handle, so it is closed first, and the
  // library goes last because its code does the closing.
  EXPECT_EQ(close(context), 0);
  tw_mem_release_handle(memory);
  dlclose(library);
}

// Gives the SQL type under which each Pelago type is read. Types without a case count as dates, so
// a new type that is not a date needs its own line here.
int32_t sql_type_of(pelago::fixture::PelagoType type) {
  switch (static_cast<int>(type)) {
    case 1: case 50: return 12;
    case 51: return 5;
    case 2: case 3: case 4: case 11: case 52: case 58: return 4;
    case 5: case 6: case 12: case 60: return 8;
    case 9: case 10: case 59: return 10;
    default: return 9;
  }
}

// The generator writes both the data file and its CSV, and the two are walked in step: each live
// record takes one CSV line, and each column finds its value by its client name in the header.
TEST_F(PelagoTypesTest, EveryFieldOfTheSampleTableReadsAsItsCsvSays) {
  tw::testing::TempDir dir;
  pelago::fixture::Options options;
  options.root = dir.path() / "pelago";
  // Keeps the larger generated tables small; this test reads only alltypes.
  options.big_rows = 10;
  pelago::fixture::writeInstallation(options);
  const std::string base = (options.root / "data" / "demo" / "alltypes").string();
  const pelago::fixture::TableDef& table = pelago::fixture::productTable("alltypes");
  std::ifstream data_in(base + ".dat", std::ios::binary), csv(base + ".csv");
  const std::string data((std::istreambuf_iterator<char>(data_in)), std::istreambuf_iterator<char>());
  std::string line;
  ASSERT_TRUE(std::getline(csv, line));
  const std::vector<std::string> header = csv_fields(line);
  const size_t reclen = static_cast<size_t>(table.recordLength());
  int rows = 0, fields = 0;
  std::set<int> refused;
  // A slot is the record and one closing byte, so the loop stops before an incomplete slot at the
  // end.
  for (size_t slot = 0; (slot + 1) * (reclen + 1) <= data.size(); ++slot) {
    const char* rec = data.data() + slot * (reclen + 1);
    // Only a slot closed by a newline has a CSV line. The check comes before getline, or the two
    // files would run out of step.
    if (rec[reclen] != '\n') continue;
    ASSERT_TRUE(std::getline(csv, line));
    const std::vector<std::string> want = csv_fields(line);
    ASSERT_EQ(want.size(), header.size());
    for (const pelago::fixture::ColumnDef& c : table.columns) {
      size_t at = 0;
      while (at < header.size() && header[at] != pelago::fixture::clientName(c.name)) ++at;
      if (at == header.size()) continue;  // a column hidden from clients
      SCOPED_TRACE(c.name + " row " + std::to_string(rows));
      posted().clear();
      const int identifier = static_cast<int>(c.type);
      if (load(identifier, sql_type_of(c.type), c.length) != 0) {
        // Types the dictionary knows but the type set does not list.
        ASSERT_EQ(posted().size(), 1u);
        EXPECT_EQ(posted()[0].native, 913);
        refused.insert(identifier);
        continue;
      }
      memset(record_, 0, sizeof record_);
      // Column offsets count from behind the record's id bytes, so those are added first.
      memcpy(record_, rec + table.idBytes() + c.offset, static_cast<size_t>(c.length));
      EXPECT_EQ(read(), want[at]);
      ++fields;
    }
    ++rows;
  }
  EXPECT_GE(rows, 3);
  // Guards against a test that passes by comparing almost nothing, for example if the header names
  // stopped matching.
  EXPECT_GT(fields, rows * 15);
  // Exactly these types may be refused; a change to the type set that adds or drops one has to be
  // made here too.
  EXPECT_EQ(refused, (std::set<int>{11, 50, 58}));
  // No CSV line may be left over, so the file held as many live records as the CSV describes.
  EXPECT_FALSE(std::getline(csv, line));
}

}  // namespace
}  // namespace tw::dt::testing
