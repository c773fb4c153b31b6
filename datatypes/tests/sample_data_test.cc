// Fields of the sample Pelago installation decoded by the encodings from
// definition texts of Pelago's formats, and compared with the CSV the
// generator writes beside each data file.
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "datatypes/dt_fields.h"
#include "datatypes/dt_integer.h"
#include "datatypes/dt_numeric.h"
#include "datatypes/tests/dt_test_support.h"
#include "storagedriver/fixture/installation.h"
#include "storagedriver/fixture/tables.h"
#include "tw/testing/temp_dir.h"

namespace tw::dt::testing {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SampleDataTest : public DtTest {
 protected:
  // A column of the definition over the field at its offset.
  RDIColumn column(const char* text, int32_t length) {
    RDIColumn c{};
    c.info = &info_;
    c.buffer_length = length;
    EXPECT_EQ(__dtload(ctx_, 0, text, &c, nullptr), 0) << text;
    return c;
  }
  tw::testing::TempDir dir_;
};

TEST_F(SampleDataTest, AlltypesFieldsDecodeAsTheOracleReads) {
  pelago::fixture::Options options;
  options.root = dir_.path() / "pelago";
  options.big_rows = 10;
  pelago::fixture::writeInstallation(options);
  const std::string base = (options.root / "data" / "demo" / "alltypes").string();
  const pelago::fixture::TableDef& table = pelago::fixture::productTable("alltypes");
  const std::string data = read_file(base + ".dat");
  std::istringstream csv(read_file(base + ".csv"));
  std::string line;
  ASSERT_TRUE(std::getline(csv, line));
  std::vector<std::string> header = csv_fields(line);
  // CSV headings are upper case while the table definition is asked for lower-case names, so each
  // field is named twice below. An unknown heading records a failure and falls back to column 0.
  auto col_index = [&](const char* name) {
    for (size_t i = 0; i < header.size(); ++i)
      if (header[i] == name) return static_cast<int>(i);
    ADD_FAILURE() << name;
    return 0;
  };
  const int32_t reclen = table.recordLength();
  ASSERT_GT(reclen, 0);
  // Pelago's formats as definition texts.
  RDIColumn c_long = column("BASE(LENGTH=4) INTEGER(LITTLE_ENDIAN SIGNED)", 4);
  RDIColumn c_short = column("BASE(LENGTH=2) INTEGER(LITTLE_ENDIAN SIGNED)", 2);
  RDIColumn c_numstr = column("BASE(LENGTH=4) ASCII(RIGHT_JUSTIFIED BLANK_NULL PADDING=32)", 4);
  RDIColumn c_double = column("BASE(LENGTH=8) FLOATING(NATIVE_DOUBLE)", 8);
  RDIColumn c_float = column("BASE(LENGTH=4) FLOATING(NATIVE_FLOAT)", 4);
  RDIColumn c_char = column("BASE(DATA_LENGTH=-1) ASCII(BLANK_NULL PADDING=32 TERMINATOR=0)", 12);
  // Set after the load, so the definition was read with an SQL type of zero.
  c_char.sql_type = SQL_VARCHAR;
  const DTFloatFormat& le_double = c_double.descriptor->storage.floating;
  const DTFloatFormat& le_float = c_float.descriptor->storage.floating;

  int rows = 0;
  // Each slot is the record plus one trailing byte. The bound keeps rec[reclen] inside the data
  // and drops a partial tail: with reclen 99, 250 bytes give slots 0 and 1 only.
  for (size_t slot = 0; (slot + 1) * static_cast<size_t>(reclen + 1) <= data.size(); ++slot) {
    const unsigned char* rec = reinterpret_cast<const unsigned char*>(data.data()) + slot * static_cast<size_t>(reclen + 1);
    // The slot is skipped before a CSV line is taken. Reading the line first would pair every
    // later record with the wrong row.
    if (rec[reclen] != '\n') continue;
    ASSERT_TRUE(std::getline(csv, line));
    std::vector<std::string> f = csv_fields(line);
    SCOPED_TRACE(line);
    auto at = [&](const char* name) { return rec + table.column(name).offset; };
    char text[64];

    integer_to_nts(ctx_, c_long.descriptor->storage.integer.format, at("c_long"), sizeof(text), text, 0);
    EXPECT_EQ(text, f[static_cast<size_t>(col_index("C_LONG"))]);
    integer_to_nts(ctx_, c_short.descriptor->storage.integer.format, at("c_short"), sizeof(text), text, 0);
    EXPECT_EQ(text, f[static_cast<size_t>(col_index("C_SHORT"))]);

    unsigned char* field = const_cast<unsigned char*>(at("c_numstr"));
    int32_t out = 0;
    // The field pointer goes in by address, so the decoding below uses it as this call leaves it.
    // An out of -1 means NULL, which the CSV shows as an empty cell.
    dt_checknull(&c_numstr, text, sizeof(text), &out, &field);
    const std::string& numstr = f[static_cast<size_t>(col_index("C_NUMSTR"))];
    if (out == -1) {
      EXPECT_EQ(numstr, "");
    } else {
      char work[8];
      const char* n = asciinumeric_to_nts(&c_numstr.descriptor->storage.ascii, 4, field, work);
      // Compared as numbers, so padding in the field does not matter: "  42" and "42" both give
      // 42.
      EXPECT_EQ(atol(n), atol(numstr.c_str()));
    }

    double d = 0;
    float_to_float(&le_double, ctx_->native_double, at("c_double"), reinterpret_cast<unsigned char*>(&d));
    const std::string& dbl = f[static_cast<size_t>(col_index("C_DOUBLE"))];
    if (!dbl.empty()) {
      EXPECT_EQ(d, strtod(dbl.c_str(), nullptr));
    }
    double widened = 0;
    float_to_float(&le_float, ctx_->native_double, at("c_float"), reinterpret_cast<unsigned char*>(&widened));
    const std::string& flt = f[static_cast<size_t>(col_index("C_FLOAT"))];
    if (!flt.empty()) {
      // Widening a float to double is exact, so the CSV must carry the float's full value: 0.1
      // stored as a float widens to 0.10000000149..., and a cell of "0.1" would not match.
      EXPECT_EQ(widened, strtod(flt.c_str(), nullptr));
    }

    field = const_cast<unsigned char*>(at("c_char"));
    dt_checknull(&c_char, text, sizeof(text), &out, &field);
    const std::string& chars = f[static_cast<size_t>(col_index("C_CHAR"))];
    if (out == -1) {
      EXPECT_EQ(chars, "");
    } else {
      dt_ascii_char(&c_char, text, sizeof(text), &out, field, 12);
      EXPECT_EQ(std::string(text), chars);
    }
    ++rows;
  }
  // Guards against a loop that passes because it compared nothing. The next check needs the CSV
  // used up, so a row without a record fails here, and a record without a row fails at the getline
  // in the loop.
  EXPECT_GE(rows, 3);
  EXPECT_FALSE(std::getline(csv, line));
}

}  // namespace
}  // namespace tw::dt::testing
