#include "support/tw_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "support/tests/registry_ptr.h"
#include "tw/testing/temp_dir.h"

namespace {

// Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
// statement, so the content is on file before the next read.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class SettingsRead : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    reg_.reset(open_registry());
    ASSERT_NE(reg_, nullptr);
    path_ = dir_.file("settings.ini");
    set_config(reg_.get(), path_.c_str());
  }

  std::string get(int32_t mode, const char* section, const char* key,
                  const char* default_value = "dflt", int32_t size = 256) {
    // The buffer is filled with question marks and the answer ends at the first NUL, so a missing
    // terminator shows up as stray marks in the text.
    std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '?');
    get_profile_string(reg_.get(), mode, section, key, default_value, out.data(), size);
    return out.substr(0, std::strlen(out.c_str()));
  }

  RegistryPtr reg_;
  std::string path_;
};

TEST(Registry, StartsWithTheDefaultFileAndNoDataSource) {
  RegistryPtr reg(open_registry());
  ASSERT_NE(reg, nullptr);
  EXPECT_STREQ(reg->config, "odbc.ini");
  EXPECT_STREQ(default_config, "odbc.ini");
  EXPECT_STREQ(reg->dsn, "");
  EXPECT_EQ(reg->ini_function, nullptr);
  EXPECT_EQ(registry_error(nullptr), nullptr);
}

// The limit leaves room for the NUL in 256 bytes: of the 400 characters given, the first 255 are
// kept.
TEST(Registry, PathsAndNamesAreCutTo255Characters) {
  RegistryPtr reg(open_registry());
  const std::string long_text(400, 'p');
  set_config(reg.get(), long_text.c_str());
  set_dsn(reg.get(), long_text.c_str());
  EXPECT_EQ(std::string(reg->config), long_text.substr(0, 255));
  EXPECT_EQ(std::string(reg->dsn), long_text.substr(0, 255));
}

// The length counts the NUL, so 4 leaves room for "abc" and 1 for nothing but the terminator. A
// null source gives an empty string.
TEST(SafeStrcpy, CopiesWhatFitsWithTheNul) {
  struct Case {
    const char* text;
    int32_t length;
    const char* expected;
  } cases[] = {
      {"abcdef", 4, "abc"}, {"abc", 4, "abc"}, {"abc", 1, ""}, {nullptr, 4, ""},
  };
  for (const Case& c : cases) {
    char out[8] = "zzzzzzz";
    safe_strcpy(out, c.text, c.length);
    EXPECT_STREQ(out, c.expected) << (c.text ? c.text : "NULL") << " " << c.length;
  }
  // With a length of zero or less there is no room even for the NUL, so nothing may be written; a
  // null destination is passed over as well.
  char untouched[4] = "zzz";
  safe_strcpy(untouched, "abc", 0);
  safe_strcpy(untouched, "abc", -1);
  safe_strcpy(nullptr, "abc", 4);
  EXPECT_STREQ(untouched, "zzz");
}

TEST_F(SettingsRead, FindsSettingsInEachBracketStyle) {
  write_file(path_,
             "# Port = 1\n"
             "{Settings}\n"
             "Port=  8888  \n"
             "Name = first\n"
             "NAME = second\n"
             "Empty =   \n"
             "Spaced key   =v1\n"
             "#Hidden = x\n"
             "  Indented = i\n"
             "no equals sign here\n"
             "[odbc]\n"
             "Port = 9999\n"
             "OnlyOdbc = z\n"
             "[broken\n"
             "After = 1\n"
             "(paren)\n"
             "Port = 7777\n");
  // Mode 0 reads brace sections, 1 parentheses, and other values square brackets. A header of
  // another style still ends the section being read: OnlyOdbc comes after {Settings} in the file,
  // but [odbc] lies between them. The unclosed "[broken" ends nothing, so After still belongs to
  // odbc.
  struct Case {
    int32_t mode;
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {0, "Settings", "Port", "8888"},       // blanks around the value go
      {0, "SETTINGS", "port", "8888"},       // names ignore case
      {0, "Settings", "name", "first"},      // the first of two
      {0, "Settings", "Empty", "dflt"},      // an empty value keeps the default
      {0, "Settings", "Spaced key", "v1"},   // blanks before "=" are not the key's
      {0, "Settings", "Hidden", "dflt"},     // comment
      {0, "Settings", "Indented", "dflt"},   // leading blanks belong to the key
      {0, "Settings", "OnlyOdbc", "dflt"},   // a square header ends a brace section
      {0, "Settings", "Missing", "dflt"},
      {0, "odbc", "Port", "dflt"},           // square headers are not seen in braces
      {0, "Nowhere", "Port", "dflt"},
      {2, "odbc", "Port", "9999"},
      {2, "odbc", "After", "1"},             // an unclosed header is ignored
      {7, "odbc", "Port", "9999"},           // any other mode is square brackets
      {1, "paren", "Port", "7777"},
      {1, "Settings", "Port", "dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get(c.mode, c.section, c.key), c.expected)
        << "mode " << c.mode << " " << c.section << "." << c.key;
  }
}

TEST_F(SettingsRead, OutputIsCutToTheBuffer) {
  write_file(path_, "{s}\nk = 8888\n");
  // The size includes the NUL, so 3 bytes hold "88" and 1 byte holds an empty string. The default
  // is cut by the same rule.
  EXPECT_EQ(get(0, "s", "k", "dflt", 3), "88");
  EXPECT_EQ(get(0, "s", "k", "dflt", 1), "");
  EXPECT_EQ(get(0, "s", "missing", "long default", 5), "long");
}

TEST_F(SettingsRead, CutValueLosesTrailingBlanks) {
  write_file(path_, "{s}\nk = ab  cd\n");
  // Five bytes take the four characters "ab  ", and the blanks now at the end are removed after
  // the cut, which leaves "ab".
  EXPECT_EQ(get(0, "s", "k", "dflt", 5), "ab");
}

TEST_F(SettingsRead, LongLinesAreReadWhole) {
  // The 255 x characters fill exactly one 256-byte read with its NUL, so a reader working in such
  // pieces would see "Port=tail" as a new line, ahead of the real Port = 1.
  const std::string big(5000, 'v');
  // Its tail would read as a setting of its own if the line were read in pieces.
  write_file(path_, "{s}\n" + std::string(255, 'x') + "Port=tail\nPort = 1\nBig = " + big + "\n");
  EXPECT_EQ(get(0, "s", "Port"), "1");
  EXPECT_EQ(get(0, "s", "Big", "", 8192), big);
}

TEST_F(SettingsRead, MissingFileLeavesTheDefaultAndTheReason) {
  // No file has been written at this point, so the open fails: the caller still gets its default,
  // and the reason is kept in the registry.
  EXPECT_EQ(get(0, "s", "k", "dflt"), "dflt");
  EXPECT_EQ(std::string(registry_error(reg_.get())),
            "Failed to open " + path_ + " for input, No such file or directory");
}

TEST_F(SettingsRead, GetDefaultReadsTheDataSourceOrTheDefaultSection) {
  write_file(path_,
             "{default}\nblob_path = /from/default\n"
             "[MyDsn]\nblob_path = /from/dsn\n");
  char out[64] = "?";
  // Without a data source name the lookup goes to the {default} section; once a name is set it
  // goes to the square section of that name, ignoring case.
  EXPECT_STREQ(get_default(reg_.get(), "blob_path", out, sizeof out), "/from/default");
  EXPECT_STREQ(get_default(reg_.get(), "missing", out, sizeof out), "");
  set_dsn(reg_.get(), "mydsn");
  // Compares pointers: the function hands back the caller's own buffer.
  EXPECT_EQ(get_default(reg_.get(), "blob_path", out, sizeof out), out);
  EXPECT_STREQ(out, "/from/dsn");
}

// Stands in for the driver manager's SQLGetPrivateProfileString.
struct ProfileCall {
  std::string section, key, default_value, file_name;
  int length = 0;
  int calls = 0;
} profile_call;

int recording_profile_function(const char* section, const char* key, const char* default_value,
                               char* output, int output_length, const char* file_name) {
  // The arguments are copied into strings, so they can be checked after the call. The right side
  // is built before the assignment, so the count carries on from its old value.
  profile_call = {section, key, default_value, file_name, output_length, profile_call.calls + 1};
  std::snprintf(output, static_cast<std::size_t>(output_length), "%s", "from function");
  // The number of characters in "from function", without the NUL.
  return 13;
}

TEST_F(SettingsRead, SquareSectionsGoToTheInstalledFunction) {
  write_file(path_, "[dsn]\nk = from file\n{dsn}\nk = brace file\n");
  // The record is a global, so it is cleared before use.
  profile_call = {};
  set_ini_function(reg_.get(), recording_profile_function);
  EXPECT_EQ(get(2, "dsn", "k", "dflt", 40), "from function");
  EXPECT_EQ(profile_call.calls, 1);
  EXPECT_EQ(profile_call.section, "dsn");
  EXPECT_EQ(profile_call.key, "k");
  EXPECT_EQ(profile_call.default_value, "dflt");
  EXPECT_EQ(profile_call.length, 40);
  // The function is given this fixed name, not the path set with set_config.
  EXPECT_EQ(profile_call.file_name, "ODBC.INI");
  // Braces still come from the file.
  EXPECT_EQ(get(0, "dsn", "k"), "brace file");
  // Still one call: the brace lookup did not go through the function.
  EXPECT_EQ(profile_call.calls, 1);
  // A null pointer removes the function, and square sections are read from the file again.
  set_ini_function(reg_.get(), nullptr);
  EXPECT_EQ(get(2, "dsn", "k"), "from file");
}

}  // namespace
