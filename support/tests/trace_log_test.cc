/*
 * Checks the lines that _log_message writes: their prefix, what each format directive prints, the
 * masking of passwords and where the output goes. The fixture writes a configuration naming a log
 * file in a temporary directory and ties a registry to it. Most tests then go through message,
 * which has line write one entry, read it back and empty the log, and strips the prefix so that
 * only the formatted text is compared. The last test covers log_message, which is expected to
 * write nothing.
 */
#include "support/tw_trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <sql.h>

#include "support/tests/registry_ptr.h"
#include "tw/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Turns a plain argument list into the va_list that _log_message takes. Unlike line, it lets the
// test choose registry and class and leaves the log in place, so entries add up.
void trace_to(registry* reg, int32_t number, uint32_t trace_class, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  _log_message("f.c", number, trace_class, reg, format, arguments);
  va_end(arguments);
}

// The prefix of a line from "f.c": process id, file and line, 30 characters.
std::string prefix_of(int32_t number) {
  char text[64];
  // The number has at least four digits: 1 becomes 0001.
  std::snprintf(text, sizeof text, "[%d]f.c@%04d", static_cast<int>(getpid()), number);
  std::string prefix = text;
  prefix.resize(30, ' ');
  return prefix;
}

std::string pointer_text(const void* p) {
  char text[64];
  // Uses the same %p conversion as the expected texts need, so addresses need not be spelled out
  // by hand.
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

class TraceLog : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    config_ = dir_.file("trace.ini");
    log_ = dir_.file("trace.log");
    // The temporary stream is closed at the end of the statement, so the settings are on disk
    // before the registry is pointed at them.
    std::ofstream(config_) << "{settings}\nlog_file = " << log_ << "\n";
    reg_.reset(open_registry());
    set_config(reg_.get(), config_.c_str());
  }

  // Writes one line through the registry and returns it, the log emptied.
  std::string line(const char* file, int32_t number, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    _log_message(file, number, TW_TRACE_CALL, reg_.get(), format, arguments);
    va_end(arguments);
    std::string text = read_file(log_);
    // With the log removed, the next read holds the next entry alone.
    fs::remove(log_);
    return text;
  }

  // The text after the prefix of a line from "f.c" line 1 (30 characters
  // and ":"), without the newline.
  template <typename... Args>
  std::string message(const char* format, Args... arguments) {
    const std::string text = line("f.c", 1, format, arguments...);
    EXPECT_GE(text.size(), 32u) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text[30], ':') << text;
    // 32 is the 30-character prefix, the colon and the newline. For "abc" the line has 35
    // characters, and the 3 from position 31 are returned.
    return text.size() >= 32 ? text.substr(31, text.size() - 32) : text;
  }

  std::string config_;
  std::string log_;
  RegistryPtr reg_;
};

TEST_F(TraceLog, LinesStartWithProcessFileAndLinePaddedTo30) {
  int handle = 0;
  const std::string text = line("bindcol.c", 51, "SQLCancel( %h )", &handle);
  std::string prefix = "[" + std::to_string(getpid()) + "]bindcol.c@0051";
  prefix.resize(30, ' ');
  EXPECT_EQ(text, prefix + ":SQLCancel( " + pointer_text(&handle) + " )\n");

  // A name of 40 characters already passes the 30 columns, so it is neither padded nor cut, and a
  // five-digit number is written whole.
  const std::string long_name(40, 'n');
  EXPECT_EQ(line(long_name.c_str(), 12345, "x"),
            "[" + std::to_string(getpid()) + "]" + long_name + "@12345:x\n");
}

TEST_F(TraceLog, NumbersAndReturnCodes) {
  // Only the low 16 bits count: 70000 - 65536 = 4464. In the same way -1 prints as 65535 with %u.
  EXPECT_EQ(message("%i %i", -2, 70000), "-2 4464");  // 16 bits
  EXPECT_EQ(message("%I", -70000), "-70000");
  EXPECT_EQ(message("%u %u", 65535, -1), "65535 65535");
  EXPECT_EQ(message("%U", 4000000000u), "4000000000");
  const struct {
    int code;
    const char* text;
  } codes[] = {{-2, "SQL_INVALID_HANDLE"}, {-1, "SQL_ERROR"},           {0, "SQL_SUCCESS"},
               {1, "SQL_SUCESS_WITH_INFO"}, {2, "SQL_STILL_EXECUTING"}, {99, "SQL_NEED_DATA"},
               {100, "SQL_NO_DATA"},        {7, "UNKNOWN=7"}};
  // A code outside the known ones is written as a number, as 7 shows.
  for (const auto& c : codes) EXPECT_EQ(message("returns %e", c.code), std::string("returns ") + c.text);
}

TEST_F(TraceLog, PointersAndTexts) {
  int handle = 0;
  int32_t number = 42;
  void* pointer = &handle;
  SQLSMALLINT length = 4;
  const char* abc = "abc";
  const char* abcdef = "abcdef";
  // A typed null pointer, so that it passes through the variable arguments as a pointer.
  const char* none = nullptr;
  EXPECT_EQ(message("%p %h", none, &handle), "(nil) " + pointer_text(&handle));
  EXPECT_EQ(message("%s", abc), pointer_text(abc) + "->abc");
  EXPECT_EQ(message("%s", none), "<NULLPTR>");
  // %S takes two arguments, the text and its length, and writes no more characters than the length
  // says.
  EXPECT_EQ(message("%S", "abcde", 3), "\"abc\"{3}");
  EXPECT_EQ(message("%S", abc, SQL_NTS), "\"abc\"{SQL_NTS}");
  EXPECT_EQ(message("%S", none, SQL_NTS), "<NULL>{SQL_NTS}");
  // A negative length other than SQL_NTS does not tell how much may be read, so question marks
  // stand in for the text.
  EXPECT_EQ(message("%S", abc, -5), "\"????\"{-5}");
  EXPECT_EQ(message("%S", none, 2), "<NULL>{2}");
  // The star means one more level: the address is printed, then what it points to.
  EXPECT_EQ(message("%*I", &number), pointer_text(&number) + "->42");
  EXPECT_EQ(message("%*I", none), "<NULLPTR>");
  EXPECT_EQ(message("%*h", &pointer), pointer_text(&pointer) + "->" + pointer_text(&handle));
  EXPECT_EQ(message("%*h", none), "<NULLPTR>");
  EXPECT_EQ(message("%*S", abcdef, &length), "\"abcd\"{" + pointer_text(&length) + "->4}");
  EXPECT_EQ(message("%*S", none, &length), "<NULLSTR>{" + pointer_text(&length) + "->4}");
  // Without a length there is no telling how much to read, so the quotes stay empty even though
  // the text is there.
  EXPECT_EQ(message("%*S", abc, none), "\"\"{NULL}");
  EXPECT_EQ(message("%*S", none, none), "<NULLSTR>{NULL}");
}

TEST_F(TraceLog, UnknownDirectivesWriteAndConsumeNothing) {
  EXPECT_EQ(message("a%xb%%c"), "abc");
  EXPECT_EQ(message("%*X%I", 5), "5");
  EXPECT_EQ(message("100%"), "100");
  EXPECT_EQ(message(nullptr), "<NULL FORMAT>");
}

TEST_F(TraceLog, AWholeEntryLine) {
  int statement = 0;
  int32_t indicator = 0;
  // nullptr reaches the variable arguments as a void*, which is what %p reads.
  EXPECT_EQ(message("SQLBindCol( %h, %u, %i, %p, %I, %p )", &statement, 2, -2, nullptr, 64,
                    &indicator),
            "SQLBindCol( " + pointer_text(&statement) + ", 2, -2, (nil), 64, " +
                pointer_text(&indicator) + " )");
}

TEST_F(TraceLog, PasswordsAreNeverWritten) {
  // One less than the length of the text used with it below, whose final "1" is therefore missing
  // from the expected line.
  SQLSMALLINT length = 17;
  EXPECT_EQ(message("%S", "DSN=x;PWD=secret;UID=u", SQL_NTS), "\"DSN=x;PWD=****;UID=u\"{SQL_NTS}");
  // Twelve characters end inside the password, after "se". The mask is still four asterisks and so
  // does not give away the length.
  EXPECT_EQ(message("%S", "DSN=x;PWD=secret", 12), "\"DSN=x;PWD=****\"{12}");
  const char* text = "pwd = secret";
  // Blanks before the equals sign are kept, while the one after it is replaced along with the
  // value.
  EXPECT_EQ(message("%s", text), pointer_text(text) + "->pwd =****");
  EXPECT_EQ(message("%*S", "UID=u; Pwd=abc;X=1", &length),
            "\"UID=u; Pwd=****;X=\"{" + pointer_text(&length) + "->17}");
  // An unbraced value runs up to the next semicolon, so the brace that closes the outer group is
  // masked with it.
  EXPECT_EQ(message("%S", "RDITarget0={DSN=y;PWD=s2};UID=u", SQL_NTS),
            "\"RDITarget0={DSN=y;PWD=****;UID=u\"{SQL_NTS}");
  // A braced password may hold ";" and a doubled "}": all of it is masked.
  EXPECT_EQ(message("%S", "DSN=x;PWD={se;cr}}et};UID=u", SQL_NTS),
            "\"DSN=x;PWD=****;UID=u\"{SQL_NTS}");
  // With no closing brace the value reaches to the end of the text, and so does the mask.
  EXPECT_EQ(message("%S", "PWD={never;closed", SQL_NTS), "\"PWD=****\"{SQL_NTS}");
  // Browse prompts name the key but carry no password.
  EXPECT_EQ(message("%S", "PWD:Password=?;UID:UserID=?;", SQL_NTS),
            "\"PWD:Password=?;UID:UserID=?;\"{SQL_NTS}");
}

// The match is on the end of the key name and ignores case: TARGETPWD and AuthPwd are masked,
// PWDHINT is not. A value that happens to be "pwd" is no key and stays.
TEST_F(TraceLog, PasswordAndEveryKeyEndingInPwdAreMasked) {
  struct Case {
    const char* text;
    const char* traced;
  } cases[] = {
      {"DSN=x;PASSWORD=secret;UID=u", "DSN=x;PASSWORD=****;UID=u"},
      {"Password = secret", "Password =****"},
      {"TARGETPWD=s1;AuthPwd={a;b};UID=u", "TARGETPWD=****;AuthPwd=****;UID=u"},
      {"RDITarget0={DSN=y;TargetPwd=s2}", "RDITarget0={DSN=y;TargetPwd=****"},
      // Keys that only begin with or hold the letters stay as they are.
      {"PWDHINT=h;PASSWORDS=p;UID=pwd", "PWDHINT=h;PASSWORDS=p;UID=pwd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message("%S", c.text, SQL_NTS), "\"" + std::string(c.traced) + "\"{SQL_NTS}")
        << c.text;
  }
}

TEST_F(TraceLog, TheTraceFileIsPrivateAndAppendedTo) {
  trace_to(reg_.get(), 1, TW_TRACE_CALL, "one");
  trace_to(reg_.get(), 2, TW_TRACE_CALL, "two");
  const std::string text = read_file(log_);
  EXPECT_EQ(text, prefix_of(1) + ":one\n" + prefix_of(2) + ":two\n");
  struct stat st {};
  ASSERT_EQ(stat(log_.c_str(), &st), 0);
  // The mask keeps the permission bits only. 0600 lets the owner read and write and gives others
  // nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceLog, WithoutATraceFileLinesGoToStandardError) {
  // Overwrites the configuration after SetUp has already set it, so the test relies on the setting
  // being looked up when an entry is written.
  std::ofstream(config_) << "{settings}\nother = 1\n";
  ::testing::internal::CaptureStderr();
  trace_to(reg_.get(), 1, TW_TRACE_ERROR, "to stderr");
  trace_to(nullptr, 2, TW_TRACE_ERROR, "no registry");
  const std::string captured = ::testing::internal::GetCapturedStderr();
  // A search and not a comparison, since other output may share standard error.
  EXPECT_NE(captured.find(prefix_of(1) + ":to stderr\n"), std::string::npos) << captured;
  EXPECT_NE(captured.find(prefix_of(2) + ":no registry\n"), std::string::npos) << captured;
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(TraceLog, LogMessageWritesNothingForAnyClass) {
  // Points the environment at a configuration that does name a log file, so an entry written by
  // log_message would show up there or on standard error.
  setenv(TW_TRACE_CONFIG_ENV, config_.c_str(), 1);
  ::testing::internal::CaptureStderr();
  for (uint32_t trace_class : {0u, 4u, 8u, 0xffffffffu}) {
    log_message("f.c", 1, trace_class, "SQLCancel( %h )", nullptr);
  }
  const std::string captured = ::testing::internal::GetCapturedStderr();
  // Undone before the checks, so the setting does not reach later tests in the same process.
  unsetenv(TW_TRACE_CONFIG_ENV);
  EXPECT_EQ(captured, "");
  EXPECT_FALSE(fs::exists(log_));
}

}  // namespace
