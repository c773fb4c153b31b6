#include "support/tw_constr.h"

#include <gtest/gtest.h>

#include <sql.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/tw_string.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every con_str of a test lives on one memory handle, released at the end.
class ConnectionStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = tw_mem_alloc_handle(nullptr);
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override { tw_mem_release_handle(handle_); }

  con_str make(const Pairs& pairs) {
    con_str string;
    init_con_str(&string);
    for (const auto& [key, value] : pairs) {
      EXPECT_EQ(append_pair(&string, key.c_str(), value.c_str(), handle_), 0);
    }
    return string;
  }

  // The pairs as given, keys repeated and not upper-cased: a string whose
  // list a caller built itself, which the edits must still handle.
  con_str make_raw(const Pairs& pairs) {
    con_str string;
    init_con_str(&string);
    for (const auto& [key, value] : pairs) {
      auto* pair = static_cast<con_str_pair*>(tw_mem_alloc(handle_, sizeof(con_str_pair)));
      pair->key = string_duplicate(key.c_str(), handle_);
      pair->value = string_duplicate(value.c_str(), handle_);
      string.pairs = ListAppend(pair, string.pairs, handle_);
      ++string.pair_count;
    }
    return string;
  }

  con_str parse(const std::string& text, int32_t flags = 0) {
    con_str string;
    EXPECT_EQ(parse_connection_string(&string, handle_, text.c_str(), SQL_NTS, flags), 0);
    return string;
  }

  // The pairs in list order; also checks that the count matches the list.
  static Pairs pairs_of(const con_str& string) {
    Pairs pairs;
    for (const ListEntry* e = ListFirst(string.pairs); e != nullptr; e = ListNext(e)) {
      const auto* pair = static_cast<const con_str_pair*>(ListData(e));
      pairs.emplace_back(pair->key, pair->value);
    }
    EXPECT_EQ(string.pair_count, static_cast<int32_t>(pairs.size()));
    return pairs;
  }

  static std::string generate(const con_str& string, int32_t size = 1024) {
    std::vector<char> buffer(static_cast<std::size_t>(size), '#');
    const char* result = generate_connection_string(&string, buffer.data(), size);
    EXPECT_EQ(result, buffer.data());
    return result;
  }

  tw_mem_handle* handle_ = nullptr;
};

using ConnectionStringParse = ConnectionStringTest;
using ConnectionStringGenerate = ConnectionStringTest;
using ConnectionStringEdit = ConnectionStringTest;

TEST_F(ConnectionStringParse, Table) {
  struct Case {
    const char* text;
    int32_t flags;
    Pairs expected;
  };
  const Case cases[] = {
      // No DSN, DRIVER or FILEDSN: DSN=DEFAULT is added last, unless flag bit 0 is set.
      {"uid=me;server=box", 0, {{"UID", "me"}, {"SERVER", "box"}, {"DSN", "DEFAULT"}}},
      {"uid=me;server=box", CON_STR_NO_DEFAULT_DSN, {{"UID", "me"}, {"SERVER", "box"}}},
      {"FILEDSN=f", 0, {{"FILEDSN", "f"}}},
      {"driver=d", 0, {{"DRIVER", "d"}}},
      // Empty texts give nothing, not even the default; other texts do get it.
      {"", 0, {}},
      {";", 0, {}},
      {";;", 0, {{"DSN", "DEFAULT"}}},
      // A repeated key keeps its first position and takes the last value.
      {"DSN=x;uid=a;Uid=b", 0, {{"DSN", "x"}, {"UID", "b"}}},
      // Keys are not trimmed: " DSN" names no data source.
      {" DSN=x", 0, {{" DSN", "x"}, {"DSN", "DEFAULT"}}},
      // Empty values, empty keys, a trailing key and texts without "=".
      {"DSN=x;UID=;trailing", 0, {{"DSN", "x"}, {"UID", ""}}},
      {"DSN=x;UID=", 0, {{"DSN", "x"}, {"UID", ""}}},
      {"=v;DSN=x", 0, {{"", "v"}, {"DSN", "x"}}},
      {"noequals;DSN=x;;UID=u", 0, {{"DSN", "x"}, {"UID", "u"}}},
      {"DSN=a=b", 0, {{"DSN", "a=b"}}},
      // Braced values, for any key: ";" and "=" inside, "}}" for "}".
      {"DRIVER={my;driver};UID=u", 0, {{"DRIVER", "my;driver"}, {"UID", "u"}}},
      {"DSN=x;PWD={a}}b;c}", 0, {{"DSN", "x"}, {"PWD", "a}b;c"}}},
      {"DSN=x;UID={{x};PWD=p", 0, {{"DSN", "x"}, {"UID", "{x"}, {"PWD", "p"}}},
      {"DSN=x;UID={}", 0, {{"DSN", "x"}, {"UID", ""}}},
      {"remotestring1={a;b};x=1", 0, {{"REMOTESTRING1", "a;b"}, {"X", "1"}, {"DSN", "DEFAULT"}}},
      // A brace opened later in a value is plain text.
      {"DSN=a{b;UID=u", 0, {{"DSN", "a{b"}, {"UID", "u"}}},
      // A missing "}" takes the rest of the text.
      {"DSN=x;DRIVER={unclosed;UID=u", 0, {{"DSN", "x"}, {"DRIVER", "unclosed;UID=u"}}},
      // Text after the closing brace cannot start a key.
      {"DSN=x;RDITARGET1={TARGETDSN=b}UID=evil;PWD=p",
       0,
       {{"DSN", "x"}, {"RDITARGET1", "TARGETDSN=b"}, {"PWD", "p"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const con_str string = parse(c.text, c.flags);
    EXPECT_EQ(pairs_of(string), c.expected);
  }
}

TEST_F(ConnectionStringParse, CountedTextIsCutAtItsLength) {
  con_str string;
  const char text[] = "DSN=abc;UID=x";
  ASSERT_EQ(parse_connection_string(&string, handle_, text, 7, 0), 0);
  EXPECT_EQ(pairs_of(string), (Pairs{{"DSN", "abc"}}));

  const char with_nul[] = "DSN=a\0UID=b";
  ASSERT_EQ(parse_connection_string(&string, handle_, with_nul, sizeof with_nul - 1, 0), 0);
  EXPECT_EQ(pairs_of(string), (Pairs{{"DSN", "a"}}));

  // A counted text need not be NUL-terminated.
  const char unterminated[5] = {'D', 'S', 'N', '=', 'q'};
  ASSERT_EQ(parse_connection_string(&string, handle_, unterminated, 5, 0), 0);
  EXPECT_EQ(pairs_of(string), (Pairs{{"DSN", "q"}}));
}

TEST_F(ConnectionStringParse, ReparsingEmptiesFirstAndBadArgumentsGiveNoPairs) {
  con_str string = parse("DSN=x;UID=u");
  ASSERT_EQ(parse_connection_string(&string, handle_, "PWD=p", SQL_NTS, CON_STR_NO_DEFAULT_DSN),
            0);
  EXPECT_EQ(pairs_of(string), (Pairs{{"PWD", "p"}}));

  ASSERT_EQ(parse_connection_string(&string, handle_, nullptr, SQL_NTS, 0), 0);
  EXPECT_EQ(string.pair_count, 0);
  EXPECT_EQ(string.pairs, nullptr);
  ASSERT_EQ(parse_connection_string(&string, handle_, "DSN=x", -1, 0), 0);
  EXPECT_EQ(string.pair_count, 0);
  EXPECT_EQ(parse_connection_string(nullptr, handle_, "DSN=x", SQL_NTS, 0), -1);
}

TEST_F(ConnectionStringParse, AttributeLookupIgnoresCase) {
  const con_str string = parse("Dsn=x;uid=;Pwd=secret", 0);
  EXPECT_STREQ(get_attribute_value(&string, "DSN"), "x");
  EXPECT_STREQ(get_attribute_value(&string, "pWd"), "secret");
  const char* empty = get_attribute_value(&string, "UID");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(get_attribute_value(&string, "SERVER"), nullptr);
  EXPECT_EQ(get_attribute_value(&string, nullptr), nullptr);
  EXPECT_EQ(get_attribute_value(nullptr, "DSN"), nullptr);

  con_str none;
  init_con_str(&none);
  EXPECT_EQ(get_attribute_value(&none, "DSN"), nullptr);
  init_con_str(nullptr);  // ignored
}

TEST_F(ConnectionStringGenerate, Table) {
  struct Case {
    Pairs pairs;
    int32_t size;
    const char* expected;
  };
  const Case cases[] = {
      {{{"UID", "me"}, {"SERVER", "box"}, {"DSN", "DEFAULT"}},
       64,
       "UID=me;SERVER=box;DSN=DEFAULT;"},
      // DRIVER goes when a DSN is present, "Description" always.
      {{{"DSN", "x"}, {"DRIVER", "my;drv"}, {"UID", "u"}}, 64, "DSN=x;UID=u;"},
      {{{"DRIVER", "my;drv"}, {"UID", "u"}}, 64, "DRIVER={my;drv};UID=u;"},
      {{{"DESCRIPTION", "about"}, {"DSN", "x"}}, 64, "DSN=x;"},
      // Brace keys are always braced; other values only when they need it.
      {{{"DRIVER", "plain"}}, 64, "DRIVER={plain};"},
      {{{"RDITARGET1", "TARGETDSN=b;LKNAME=sales"}, {"REMOTESTRING", ""}},
       64,
       "RDITARGET1={TARGETDSN=b;LKNAME=sales};REMOTESTRING={};"},
      {{{"PWD", "a;b"}, {"UID", "x=y"}, {"K", "{x"}, {"L", "a}b"}},
       64,
       "PWD={a;b};UID={x=y};K={{x};L={a}}b};"},
      {{{"UID", ""}, {"PWD", " spaced "}}, 64, "UID=;PWD= spaced ;"},
      // Buffer cuts: at most size - 1 characters, whole pairs only.
      {{{"DSN", "abc"}, {"UID", "x"}}, 10, "DSN=abc;"},
      {{{"DSN", "abc"}, {"UID", "x"}}, 14, "DSN=abc;"},
      {{{"DSN", "abc"}, {"UID", "x"}}, 15, "DSN=abc;UID=x;"},
      {{{"DSN", "abc"}, {"UID", "x"}}, 8, ""},
      {{{"DSN", "abc"}, {"UID", "x"}}, 1, ""},
      // The first pair that does not fit ends the string.
      {{{"DSN", "abcdefgh"}, {"UID", "x"}}, 10, ""},
      // A braced "}" takes two characters of room.
      {{{"PWD", "}"}}, 10, "PWD={}}};"},
      {{{"PWD", "}"}}, 9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    SCOPED_TRACE(c.size);
    const con_str string = make(c.pairs);
    std::vector<char> buffer(static_cast<std::size_t>(c.size) + 16, '#');
    const char* result = generate_connection_string(&string, buffer.data(), c.size);
    EXPECT_EQ(result, buffer.data());
    EXPECT_STREQ(buffer.data(), c.expected);
    for (std::size_t i = static_cast<std::size_t>(c.size); i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
    }
  }
}

TEST_F(ConnectionStringGenerate, LongPairsAreWrittenWhole) {
  const std::string target = "TARGETDSN=t;" + std::string(3000, 'v');
  const con_str string = make({{"DSN", "x"}, {"RDITARGET1", target}});
  const std::string expected = "DSN=x;RDITARGET1={" + target + "};";
  EXPECT_EQ(generate(string, 4096), expected);
  EXPECT_EQ(generate(string, static_cast<int32_t>(expected.size())), "DSN=x;");
}

TEST_F(ConnectionStringGenerate, EmptyStringsAndMissingBuffers) {
  con_str string;
  init_con_str(&string);
  char buffer[8] = "stale";
  EXPECT_EQ(generate_connection_string(&string, buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "");
  std::strcpy(buffer, "stale");
  EXPECT_STREQ(generate_connection_string_ex(&string, buffer, sizeof buffer), "");
  EXPECT_STREQ(buffer, "");
  EXPECT_STREQ(generate_connection_string(nullptr, buffer, sizeof buffer), "");

  const con_str some = make({{"DSN", "x"}});
  const char* result = generate_connection_string(&some, nullptr, 64);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, "");
  std::strcpy(buffer, "stale");
  EXPECT_STREQ(generate_connection_string(&some, buffer, 0), "");
  EXPECT_STREQ(buffer, "stale");  // no room: nothing written
}

TEST_F(ConnectionStringGenerate, ExtendedFormKeepsAllButOdbcdm) {
  const con_str string = make({{"DSN", "x"},
                               {"DRIVER", "plain"},
                               {"odbcdm", "1"},
                               {"Description", "d"},
                               {"PWD", "a;b"}});
  char buffer[64];
  EXPECT_STREQ(generate_connection_string_ex(&string, buffer, sizeof buffer),
               "DSN=x;DRIVER=plain;DESCRIPTION=d;PWD={a;b};");
  EXPECT_STREQ(generate_connection_string_ex(&string, buffer, 20), "DSN=x;DRIVER=plain;");
  EXPECT_STREQ(generate_connection_string_ex(&string, buffer, 19), "DSN=x;");
}

// Whatever is generated parses back to the same pairs, so no value can add,
// drop or split a key.
TEST_F(ConnectionStringGenerate, RoundTripsThroughParse) {
  const Pairs pairs = {{"DRIVER", "lib;x}y"},
                       {"UID", "x;DSN=evil"},
                       {"PWD", "}{;="},
                       {"RDITARGET1", "TARGETDSN=b;DISABLEPT=0;LKNAME=sales"},
                       {"REMOTESTRING2", "DSN=r;UID=u;PWD={p}}w}"},
                       {"A", "}}"},
                       {"B", "{x}"},
                       {"C", ""},
                       {"D", " lead and trail "},
                       {"E", "plain"}};
  const con_str string = make(pairs);
  char buffer[512];
  for (auto* generator : {generate_connection_string, generate_connection_string_ex}) {
    const std::string text = generator(&string, buffer, sizeof buffer);
    SCOPED_TRACE(text);
    EXPECT_EQ(pairs_of(parse(text, CON_STR_NO_DEFAULT_DSN)), pairs);
  }
}

TEST_F(ConnectionStringEdit, AppendReplacesIgnoringCaseAndUpperCasesNewKeys) {
  con_str string;
  init_con_str(&string);
  EXPECT_EQ(append_pair(&string, "uid", "a", handle_), 0);
  EXPECT_EQ(append_pair(&string, "Server", "s", handle_), 0);
  EXPECT_EQ(append_pair(&string, "UiD", "b", handle_), 0);
  EXPECT_EQ(append_pair(&string, "pwd", nullptr, handle_), 0);
  EXPECT_EQ(pairs_of(string), (Pairs{{"UID", "b"}, {"SERVER", "s"}, {"PWD", ""}}));
  EXPECT_EQ(append_pair(&string, nullptr, "v", handle_), -1);
  EXPECT_EQ(append_pair(nullptr, "K", "v", handle_), -1);
  EXPECT_EQ(string.pair_count, 3);
}

TEST_F(ConnectionStringEdit, MergeReplacesEveryMatchAndAppendsTheRest) {
  // A key held twice: both pairs take the value.
  con_str destination = make_raw({{"DSN", "a"}, {"UID", "u"}, {"uid", "1"}});
  const con_str source = make({{"Uid", "v"}, {"PWD", "p"}});
  EXPECT_EQ(merge_connection_string(&destination, &source, handle_), 0);
  EXPECT_EQ(pairs_of(destination),
            (Pairs{{"DSN", "a"}, {"UID", "v"}, {"uid", "v"}, {"PWD", "p"}}));
  EXPECT_EQ(pairs_of(source), (Pairs{{"UID", "v"}, {"PWD", "p"}}));

  // Into an empty destination everything is appended; an empty source, or
  // the destination itself, changes nothing.
  con_str empty;
  init_con_str(&empty);
  EXPECT_EQ(merge_connection_string(&empty, &source, handle_), 0);
  EXPECT_EQ(pairs_of(empty), pairs_of(source));
  con_str none;
  init_con_str(&none);
  EXPECT_EQ(merge_connection_string(&destination, &none, handle_), 0);
  EXPECT_EQ(merge_connection_string(&destination, &destination, handle_), 0);
  EXPECT_EQ(pairs_of(destination),
            (Pairs{{"DSN", "a"}, {"UID", "v"}, {"uid", "v"}, {"PWD", "p"}}));
}

TEST_F(ConnectionStringEdit, ModifyAndChangeTouchOnlyTheFirstMatch) {
  con_str string = make({{"DSN", "a"}, {"UID", "u"}, {"TARGETDSN", "t"}});
  EXPECT_EQ(modify_connection_string(&string, "uid", "v", handle_), 0);
  EXPECT_EQ(modify_connection_string(&string, "PWD", "p", handle_), 0);  // absent: not added
  EXPECT_EQ(change_connection_string(&string, "targetdsn", "TargetDsn2", handle_), 0);
  EXPECT_EQ(change_connection_string(&string, "SERVER", "HOST", handle_), 0);
  EXPECT_EQ(pairs_of(string), (Pairs{{"DSN", "a"}, {"UID", "v"}, {"TargetDsn2", "t"}}));

  // The first of two equal keys is the one changed.
  con_str twice = make_raw({{"DSN", "a"}, {"UID", "v"}, {"dsn", "t"}});
  EXPECT_EQ(modify_connection_string(&twice, "DSN", "b", handle_), 0);
  EXPECT_EQ(change_connection_string(&twice, "DSN", "FIRST", handle_), 0);
  EXPECT_EQ(pairs_of(twice), (Pairs{{"FIRST", "b"}, {"UID", "v"}, {"dsn", "t"}}));

  // A value may be set from the string's own text.
  EXPECT_EQ(modify_connection_string(&string, "UID", get_attribute_value(&string, "UID"),
                                     handle_),
            0);
  EXPECT_STREQ(get_attribute_value(&string, "UID"), "v");
}

// A key changed to one the string already holds takes the place of the pair
// that held it: the key is held once, by the renamed pair with its value.
TEST_F(ConnectionStringEdit, ChangeOntoAHeldKeyReplacesThatPair) {
  struct Case {
    const char* what;
    Pairs before;
    const char* old_key;
    const char* new_key;
    Pairs after;
  };
  const Case cases[] = {
      {"held before the renamed pair", {{"A", "1"}, {"B", "2"}, {"C", "3"}}, "B", "a",
       {{"a", "2"}, {"C", "3"}}},
      {"held after it", {{"A", "1"}, {"B", "2"}, {"C", "3"}}, "a", "c", {{"c", "1"}, {"B", "2"}}},
      {"the pair's own key in other letters", {{"A", "1"}, {"B", "2"}}, "A", "a",
       {{"a", "1"}, {"B", "2"}}},
      {"held twice already", {{"A", "1"}, {"B", "2"}, {"a", "3"}}, "B", "A", {{"A", "2"}}},
      {"the only other pair", {{"TARGETDSN", "t"}, {"DSN", "d"}}, "TARGETDSN", "DSN",
       {{"DSN", "t"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    con_str string = make_raw(c.before);
    EXPECT_EQ(change_connection_string(&string, c.old_key, c.new_key, handle_), 0);
    EXPECT_EQ(pairs_of(string), c.after);
  }

  // As the multiplexer uses it: a target's own DSN gives way to TARGETDSN.
  con_str target = parse("TARGETDSN=t;DSN=d;UID=u", CON_STR_NO_DEFAULT_DSN);
  ASSERT_EQ(change_connection_string(&target, "TARGETDSN", "DSN", handle_), 0);
  EXPECT_STREQ(get_attribute_value(&target, "DSN"), "t");
  EXPECT_EQ(generate(target), "DSN=t;UID=u;");
}

TEST_F(ConnectionStringEdit, ReplaceRenamesTheLastMatchUnlessTheNewKeyExists) {
  con_str string = make_raw({{"A", "1"}, {"A", "2"}, {"C", "3"}});
  EXPECT_EQ(replace_connection_string(&string, "a", "C", handle_), 0);  // C exists
  EXPECT_EQ(replace_connection_string(&string, "", "X", handle_), 0);
  EXPECT_EQ(replace_connection_string(&string, "A", "", handle_), 0);
  EXPECT_EQ(replace_connection_string(&string, nullptr, "X", handle_), 0);
  EXPECT_EQ(replace_connection_string(&string, "A", nullptr, handle_), 0);
  EXPECT_EQ(pairs_of(string), (Pairs{{"A", "1"}, {"A", "2"}, {"C", "3"}}));

  EXPECT_EQ(replace_connection_string(&string, "a", "TargetUser", handle_), 0);
  EXPECT_EQ(replace_connection_string(&string, "MISSING", "Y", handle_), 0);
  EXPECT_EQ(pairs_of(string), (Pairs{{"A", "1"}, {"TargetUser", "2"}, {"C", "3"}}));
}

TEST_F(ConnectionStringEdit, DeleteRemovesTheFirstMatch) {
  con_str string = make_raw({{"DSN", "a"}, {"UID", "u"}, {"UID", "p"}});
  EXPECT_EQ(delete_connection_string(&string, "", handle_), 0);
  EXPECT_EQ(delete_connection_string(&string, nullptr, handle_), 0);
  EXPECT_EQ(delete_connection_string(&string, "SERVER", handle_), 0);
  EXPECT_EQ(delete_connection_string(&string, "uid", handle_), 0);
  EXPECT_EQ(pairs_of(string), (Pairs{{"DSN", "a"}, {"UID", "p"}}));
  EXPECT_EQ(delete_connection_string(&string, "UID", handle_), 0);
  EXPECT_EQ(delete_connection_string(&string, "DSN", handle_), 0);

  // Deleting the only pair leaves an empty string that can be filled again.
  EXPECT_EQ(string.pair_count, 0);
  EXPECT_EQ(string.pairs, nullptr);
  EXPECT_EQ(generate(string), "");
  EXPECT_EQ(append_pair(&string, "dsn", "b", handle_), 0);
  EXPECT_EQ(generate(string), "DSN=b;");
}

TEST_F(ConnectionStringEdit, EditsOfAnEmptyStringDoNothing) {
  con_str string;
  init_con_str(&string);
  EXPECT_EQ(modify_connection_string(&string, "DSN", "x", handle_), 0);
  EXPECT_EQ(change_connection_string(&string, "DSN", "X", handle_), 0);
  EXPECT_EQ(replace_connection_string(&string, "DSN", "X", handle_), 0);
  EXPECT_EQ(delete_connection_string(&string, "DSN", handle_), 0);
  EXPECT_EQ(modify_connection_string(nullptr, "DSN", "x", handle_), 0);
  EXPECT_EQ(string.pair_count, 0);
  EXPECT_EQ(string.pairs, nullptr);
}

}  // namespace
