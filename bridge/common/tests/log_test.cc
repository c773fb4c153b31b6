/*
 * Checks where the log goes, which mask is in force, what is written and which files are refused.
 * A log is set up by log_init from a settings file, by log_set_file, or by a marker file that
 * switches on early tracing; messages sent without any set-up go to a fallback file. These paths
 * share the globals log_file, log_fp and vablog, so what an earlier call left there decides what a
 * later one may change. The tests close the log before reading its text back. The last group
 * checks how ODBC functions, options and attributes are written out.
 */
#include "bridge/common/vab_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bridge/common/tests/bridge_fixture.h"

namespace {

using tw::bridge::testing::BridgeTest;
using tw::bridge::testing::kSecret;
using tw::bridge::testing::read_file;
using tw::bridge::testing::write_file;

std::string pid_text() { return std::to_string(getpid()); }

class Log : public BridgeTest {
 protected:
  // A settings file with section {Settings} holding the given lines.
  std::string settings(const std::string& lines) {
    // One path serves all calls, so a second call replaces the settings of the first.
    const std::string path = dir_.file("settings.ini");
    write_file(path, "{Settings}\n" + lines);
    return path;
  }
  std::string logs_dir() {
    const std::string d = dir_.file("logs");
    std::filesystem::create_directory(d);
    return d;
  }
};

TEST_F(Log, InitTakesTheFolderAndTheMaskFromTheSettings) {
  const std::string d = logs_dir();
  // The slash at the end of LogDir must not be doubled in the file name, and the mask may be given
  // in hex.
  log_init("twvabserver.log", settings("LogDir=" + d + "/\nLogging=0x201\n").c_str(), 0);
  const std::string expected = d + "/twvabserver.log_" + pid_text();
  EXPECT_EQ(std::string(log_file), expected);
  EXPECT_EQ(vablog, 0x201u);
  log_close();
  const std::string text = read_file(expected);
  // The mask is written in hex without a prefix. Finding the text from position 0 tests that the
  // log begins with it.
  EXPECT_EQ(text.rfind("Logging Started with 201 at ", 0), 0u) << text;
  struct stat st;
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Log, LoggingValuesAndTheirMessages) {
  // The number's prefix sets its base, so "017" is octal and gives 15, logged as f. Trailing
  // blanks are accepted. Other trailing text is reported but the number before it is used, and a
  // value out of range gives the full mask.
  struct Case {
    const char* value;
    uint32_t mask;
    const char* message;  // nullptr: no line at all
  } cases[] = {
      {"12abc", 12, "Invalid value for logging (unconverted chrs \"abc\")in registry/ini file\n"},
      {"99999999999", UINT32_MAX,
       "Invalid value 99999999999 for Logging (out of range)in registry/ini file\n"},
      {"0", 0, nullptr},
      {"017", 15, "Logging Started with f at "},
      {"8 \t", 8, "Logging Started with 8 at "},
  };
  const std::string d = logs_dir();
  for (const Case& c : cases) {
    // An open log ignores log_init, so each case has to start from a clean state.
    tw::bridge::testing::reset_log_state();
    // The file name is the same for each case because the process id does not change. Without
    // emptying the folder, a case would find the lines of the one before it.
    std::filesystem::remove_all(d);
    std::filesystem::create_directory(d);
    log_init("x.log", settings("LogDir=" + d + "\nLogging=" + c.value + "\n").c_str(), 0);
    EXPECT_EQ(vablog, c.mask) << c.value;
    log_close();
    const std::string text = read_file(d + "/x.log_" + pid_text());
    if (c.message == nullptr) {
      EXPECT_EQ(text, "") << c.value;
    } else {
      EXPECT_EQ(text.rfind(c.message, 0), 0u) << c.value << ": " << text;
    }
  }
}

TEST_F(Log, MissingSettingsGiveTheTemporaryFolderAndNoMask) {
  log_init("x.log", dir_.file("absent.ini").c_str(), 0);
  EXPECT_EQ(std::string(log_file), dir_.file("x.log_" + pid_text()));
  EXPECT_EQ(vablog, 0u);
}

TEST_F(Log, AnOpenLogIsNotChangedByInit) {
  log_init("first.log", settings("Logging=1\n").c_str(), 0);
  // The message makes sure that the log is open before the second log_init.
  log_msg("one\n");
  const std::string first = log_file;
  log_init("second.log", settings("Logging=7\n").c_str(), 0);
  EXPECT_EQ(std::string(log_file), first);
  EXPECT_EQ(vablog, 1u);
}

TEST_F(Log, MessagesBeforeAnySetUpGoToTheFallbackFile) {
  log_msg("hello %d\n", 5);
  log_close();
  EXPECT_EQ(read_file(fallback_log()), "hello 5\n");
}

TEST_F(Log, LongTextsAreCutAndSaySo) {
  // The buffer has room for 4095 characters and the NUL, so 5000 letters are cut to 4095 and the
  // notice follows.
  const std::string long_arg(5000, 'x');
  log_msg("%s", long_arg.c_str());
  // One character more than fits: as an argument it is cut, as a format it is replaced by a fixed
  // message.
  const std::string long_format(4096, 'y');
  log_msg("%s", long_format.c_str());
  log_msg(long_format.c_str(), 0);  // a format of 4096 characters is not formatted
  log_close();
  const std::string text = read_file(fallback_log());
  const std::string cut(4095, 'x');
  const std::string cut_y(4095, 'y');
  EXPECT_EQ(text, cut + "** Logging/Tracing buffer truncated **\n" + cut_y +
                      "** Logging/Tracing buffer truncated **\nString too long to log\n");
}

TEST_F(Log, TimePrefixAndUnformattedText) {
  log_set_file(dir_.file("t.log").c_str());
  // The name set just before wins over "ignored"; only the flag for the time prefix takes effect.
  log_init("ignored", nullptr, VAB_LOG_TIME_PREFIX);
  // The length 6 takes "a % b%" and drops the rest. The percent signs must come out as they are,
  // since this text is not a format.
  log_msg_nosubs(6, "a % b%sXYZ");
  // A negative length means the whole text up to its NUL.
  log_msg_nosubs(-3, "100%");
  log_msg_nosubs(3, nullptr);
  log_close();
  const std::string text = read_file(dir_.file("t.log"));
  ASSERT_EQ(text.front(), '(');
  // The bracket after the newline shows that the next message starts on its own line with its own
  // prefix, although the text passed had no newline.
  EXPECT_NE(text.find(") a % b%\n("), std::string::npos) << text;
  EXPECT_NE(text.find(") 100%\n"), std::string::npos) << text;
}

TEST_F(Log, SetFileTakesNamesThatFit) {
  log_set_file(dir_.file("a.log").c_str());
  // The name needs room for its NUL in 1024 bytes. One of 1024 characters is ignored and the
  // earlier name stays, while 1023 characters still fit.
  const std::string too_long(1024, 'n');
  log_set_file(too_long.c_str());
  EXPECT_EQ(std::string(log_file), dir_.file("a.log"));
  log_set_file(too_long.substr(0, 1023).c_str());
  EXPECT_EQ(std::string(log_file).size(), 1023u);
}

TEST_F(Log, SecretsAreMaskedWhateverTheMask) {
  // log_msg writes even with an empty mask, so the masking of secrets must not depend on the mask
  // either.
  vablog = 0;
  log_msg("DSN=x;UID=u;PWD=%s;SERVER=h\n", kSecret);
  // A value in braces ends at its closing brace, so the semicolon and the doubled brace inside are
  // masked with it. The value without braces runs to the end of the line and takes the ")" along.
  log_msg("connect(TARGETAUTH={%s;}}x};logonauth = %s)\n", kSecret, kSecret);
  log_msg("Password=%s\n", kSecret);
  // The newline ends the secret, so the text after it is kept.
  log_msg_nosubs(-1, (std::string("UPDATE t SET pwd=") + kSecret + "\nnext").c_str());
  log_close();
  EXPECT_EQ(read_file(fallback_log()),
            "DSN=x;UID=u;PWD=****;SERVER=h\n"
            "connect(TARGETAUTH=****;logonauth = ****\n"
            "Password=****\n"
            "UPDATE t SET pwd=****\nnext\n");
}

TEST(SecretKeys, WhichKeysAreSecret) {
  // The whole key must match, in any letter case: "PWDX" and "AUTHOR" only contain a secret key
  // and are not masked.
  struct Case {
    const char* key;
    bool secret;
  } cases[] = {{"PWD", true},       {"pwd", true},       {"PASSWORD", true}, {"LOGONAUTH", true},
               {"TargetAuth", true}, {"AUTH", true},     {"UID", false},     {"PWDX", false},
               {"AUTHOR", false},   {"password2", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(tw::bridge::is_secret_key(c.key), c.secret) << c.key;
  // An empty value gets the stars too, so the log does not tell that there was no password.
  EXPECT_EQ(tw::bridge::mask_secrets("a=b;PWD=;c=d"), "a=b;PWD=****;c=d");
  // Without a closing brace the end of the value is unknown, so everything up to the end of the
  // text is masked.
  EXPECT_EQ(tw::bridge::mask_secrets("PWD={never closed"), "PWD=****");
  EXPECT_EQ(tw::bridge::mask_secrets("no keys here = at all"), "no keys here = at all");
}

TEST_F(Log, ALogThroughASymbolicLinkIsRefused) {
  const std::string outside = dir_.file("outside");
  std::filesystem::create_directory(outside);
  const std::string target = outside + "/victim";
  // The target exists and is empty, so any byte written through the link would show in it.
  write_file(target, "");
  // The log file's own name a link to another file.
  ASSERT_EQ(symlink(target.c_str(), dir_.file("link.log").c_str()), 0);
  log_set_file(dir_.file("link.log").c_str());
  log_msg("through the link\n");
  EXPECT_EQ(log_fp, nullptr);
  // A folder inside the log folder that is a link to another folder.
  ASSERT_EQ(symlink(outside.c_str(), dir_.file("linked_dir").c_str()), 0);
  log_set_file((dir_.file("linked_dir") + "/new.log").c_str());
  log_msg("through the folder\n");
  EXPECT_EQ(log_fp, nullptr);
  EXPECT_FALSE(std::filesystem::exists(outside + "/new.log"));
  EXPECT_EQ(read_file(target), "");
}

TEST_F(Log, LogsAreMadeOnlyInsideTheLogFolder) {
  // This folder lies below the test folder and is still refused: being under the log folder is not
  // enough, the file has to be directly in it.
  const std::string elsewhere = dir_.file("elsewhere");
  std::filesystem::create_directory(elsewhere);
  log_set_file((elsewhere + "/x.log").c_str());
  log_msg("x\n");
  EXPECT_EQ(log_fp, nullptr);
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/x.log"));
  // With the folder named as LogDir the same file is fine.
  tw::bridge::testing::reset_log_state();
  write_file(dir_.file("s.ini"), "{Settings}\nLogDir=" + elsewhere + "\n");
  // LogDir moves the log folder, so log_set_file with the same path is accepted afterwards.
  log_init("y", dir_.file("s.ini").c_str(), 0);
  log_set_file((elsewhere + "/x.log").c_str());
  log_msg("x\n");
  EXPECT_NE(log_fp, nullptr);
}

TEST_F(Log, AnExistingLogIsMadePrivateAndAForeignKindRefused) {
  const std::string path = dir_.file("open.log");
  write_file(path, "old\n");
  chmod(path.c_str(), 0644);
  log_set_file(path.c_str());
  log_msg("new\n");
  log_close();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The old line is still there: an existing log is appended to, not emptied.
  EXPECT_EQ(read_file(path), "old\nnew\n");
  // A pipe in place of the file is never written to.
  ASSERT_EQ(mkfifo(dir_.file("fifo.log").c_str(), 0600), 0);
  // A plain open for writing would wait until someone reads the pipe, so this also checks that
  // logging does not hang.
  log_set_file(dir_.file("fifo.log").c_str());
  log_msg("into the pipe\n");
  EXPECT_EQ(log_fp, nullptr);
}

TEST_F(Log, OpenInDirTakesBareNamesOnly) {
  // The caller owns the returned file and closes it. A name with a path in it is refused, as
  // "../escape.txt" shows, so the dump cannot land in another folder.
  FILE* dump = log_open_in_dir("vablinks_diags.txt");
  ASSERT_NE(dump, nullptr);
  fclose(dump);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("vablinks_diags.txt")));
  EXPECT_EQ(log_open_in_dir("../escape.txt"), nullptr);
  EXPECT_EQ(log_open_in_dir(""), nullptr);
  EXPECT_EQ(log_open_in_dir(nullptr), nullptr);
}

class EarlyLog : public Log {
 protected:
  std::string marker() { return dir_.file(VAB_EARLY_LOG_MARKER); }
};

TEST_F(EarlyLog, AMarkerOfTheUserStartsEveryTraceAndKeepsIt) {
  const std::string d = logs_dir();
  // The marker's LogDir is used, but its mask of 3 is not: early tracing turns every bit on.
  write_file(marker(), "{Settings}\nLogDir=" + d + "\nLogging=3\n");
  early_log_start();
  EXPECT_EQ(early_log_started, 1);
  EXPECT_EQ(vablog, UINT32_MAX);
  const std::string early = d + "/twvab.log_" + pid_text();
  EXPECT_EQ(std::string(log_file), early);
  // A later set-up with another name and mask changes neither.
  log_init("twvabserver.log", settings("LogDir=" + dir_.path().string() + "\nLogging=1\n").c_str(),
           0);
  EXPECT_EQ(std::string(log_file), early);
  EXPECT_EQ(vablog, UINT32_MAX);
  // Nor after the file was closed: the mask stays.
  log_close();
  // Closing frees the log for a new set-up, yet the mask of 1 must not replace the full one.
  log_init("twvabserver.log", settings("Logging=1\n").c_str(), 0);
  EXPECT_EQ(vablog, UINT32_MAX);
  log_close();
  const std::string text = read_file(early);
  // The first line reports the 3 from the marker, although the mask in force is the full one.
  EXPECT_NE(text.find("Logging Started with 3 at "), std::string::npos) << text;
  EXPECT_NE(text.find(marker() + " found\n"), std::string::npos) << text;
}

TEST_F(EarlyLog, NoMarkerOrOneThatIsNoPlainFileChangesNothing) {
  early_log_start();
  EXPECT_EQ(early_log_started, 0);
  const std::string real = dir_.file("real_marker");
  write_file(real, "{Settings}\nLogging=3\n");
  // The link leads to a valid marker, so it is refused for being a link and not for its content.
  ASSERT_EQ(symlink(real.c_str(), marker().c_str()), 0);
  early_log_start();
  EXPECT_EQ(early_log_started, 0);
  // This removes the link itself and not the file it leads to, which frees the name for the
  // folder.
  std::filesystem::remove(marker());
  std::filesystem::create_directory(marker());
  early_log_start();
  EXPECT_EQ(early_log_started, 0);
  EXPECT_EQ(vablog, 0u);
  EXPECT_EQ(log_file[0], '\0');
}

TEST_F(EarlyLog, AMarkerOfAnotherUserIsIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the marker to another user";
  write_file(marker(), "{Settings}\nLogging=3\n");
  ASSERT_EQ(chown(marker().c_str(), 65534, 65534), 0);
  early_log_start();
  EXPECT_EQ(early_log_started, 0);
}

class OdbcNames : public BridgeTest {
 protected:
  std::string text() {
    // Closing writes out what is still buffered; without it the file could be read too early.
    log_close();
    return read_file(fallback_log());
  }
};

TEST_F(OdbcNames, GetFunctionsInEachForm) {
  SQLUSMALLINT one = SQL_TRUE;
  log_get_functions(SQL_API_SQLFETCH, &one);
  one = SQL_FALSE;
  log_get_functions(SQL_API_SQLTABLES, &one);
  // The older form has one element per function, indexed by the function's number.
  SQLUSMALLINT odbc2[100] = {};
  odbc2[SQL_API_SQLBINDCOL] = SQL_TRUE;
  log_get_functions(SQL_API_ALL_FUNCTIONS, odbc2);
  SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  // The newer form has one bit per function: the number divided by 16 picks the element and the
  // remainder picks the bit. For SQLAllocHandle, 1001, that is element 62 and bit 9.
  bitmap[SQL_API_SQLALLOCHANDLE >> 4] |= 1u << (SQL_API_SQLALLOCHANDLE & 0xF);
  log_get_functions(SQL_API_ODBC3_ALL_FUNCTIONS, bitmap);
  const std::string t = text();
  EXPECT_EQ(t.rfind("\tSQLFETCH  Supported\n\tSQLTABLES NOT Supported\n\tSupported\t\t!Supported", 0),
            0u)
      << t;
  // One tab puts a name in the column of supported functions, four tabs in the other. In this form
  // the first name follows the heading on the same line.
  EXPECT_NE(t.find("!Supported\tSQLBINDCOL\n\t\t\t\tSQLBINDPARAMETER\n"), std::string::npos) << t;
  // The heading with its newline is 23 characters long, so this checks that SQLALLOCHANDLE is the
  // very next entry, in the supported column.
  EXPECT_EQ(t.find("\tSQLALLOCHANDLE\n"), t.find("\tSupported\t\t!Supported\n") + 23) << t;
  EXPECT_NE(t.find("\t\t\t\tSQLTABLEPRIVILEGES\n"), std::string::npos);
}

TEST_F(OdbcNames, OptionsAttributesAndFields) {
  log_set_connect_option(SQL_AUTOCOMMIT, 1);
  // A text option carries the address of its text in the integer argument, so the option's type
  // decides how the value is read.
  log_set_connect_option(SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>("cat"));
  log_set_connect_option(SQL_QUIET_MODE, 0);
  log_set_connect_option(9999, 0);
  SQLLEN number = 12;
  // A numeric field is read through the last argument and a text field through the one before it;
  // the one not needed may be null.
  log_col_attribute(3, SQL_DESC_DISPLAY_SIZE, nullptr, &number);
  log_col_attribute(3, SQL_DESC_NAME, "col", nullptr);
  log_col_attribute(3, 9999, nullptr, nullptr);
  SQLUINTEGER got = 2;
  // The last argument tells how to read the value: with 0 it is the address of the result, here 2,
  // and with 1 the pointer itself is the value.
  log_connect_attr(SQL_ATTR_TXN_ISOLATION, &got, 0);
  log_connect_attr(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(1), 1);
  log_connect_attr(SQL_ATTR_CURRENT_CATALOG, const_cast<char*>("db"), 1);
  // Setting this attribute still logs the value, followed by a note that it is read-only.
  log_connect_attr(SQL_ATTR_CONNECTION_DEAD, reinterpret_cast<SQLPOINTER>(0), 1);
  log_connect_attr(99999, nullptr, 1);
  // With 2 only the name is returned and nothing is logged, so neither of these two calls shows in
  // the text below.
  EXPECT_STREQ(log_stmt_attr(SQL_ATTR_MAX_ROWS, nullptr, 2), "SQL_ATTR_MAX_ROWS");
  EXPECT_STREQ(log_stmt_attr(4242, nullptr, 2), "Unknown Statement attribute");
  log_stmt_attr(SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 1);
  log_stmt_attr(4242, nullptr, 1);
  // A null result address must not be read, so the line holds the name alone.
  log_stmt_attr(SQL_ROWSET_SIZE, nullptr, 0);
  EXPECT_EQ(text(),
            "\tAUTOCOMMIT\t0x1\n"
            "\tCURRENT_QUALIFIER\tcat\n"
            "\tQUIET_MODE\t<UNKNOWN value type>\n"
            "\tUNKNOWN Connection attribute\tnon-determined-value-type\n"
            "\tColumn: 3 DISPLAY_SIZE\t0xc\n"
            "\tColumn: 3 NAME\tcol\n"
            "\tColumn: 3 \tUNKNOWN\tnon-determined-value-type\n"
            "\tTXN_ISOLATION 0x2\n"
            "\tAUTOCOMMIT 0x1\n"
            "\tCURRENT_CATALOG \tdb\n"
            "\tCONNECTION_DEAD 0x0\nRead-Only attribute\n"
            "\tUNKNOWN\tnon-determined-value-type\n"
            "\tSQL_ATTR_QUERY_TIMEOUT\t0x1e\n"
            "\tUnknown Statement attribute\tUNKNOWN\tnon-determined-value-type\n"
            "\tSQL_ROWSET_SIZE\n");
}

}  // namespace
