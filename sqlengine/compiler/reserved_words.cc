// The scanner's table of reserved words: 145 words, each its own token, kept in
// the case-blind order in which every character compares in lower case (so "_"
// sorts before the letters) and found by binary search in that order among
// the words of the same initial.
#include <cstddef>
#include <cstring>

#include "sqlengine/compiler/parse_context.h"
#include "sql_grammar.hh"

namespace {

struct reserved_word {
  const char* word;
  int token;
};

constexpr reserved_word reserved_words[] = {
    {"ADD", TOK_ADD},
    {"ALL", TOK_ALL},
    {"ALTER", TOK_ALTER},
    {"AND", TOK_AND},
    {"ANY", TOK_ANY},
    {"AS", TOK_AS},
    {"ASC", TOK_ASC},
    {"AUTHORIZATION", TOK_AUTHORIZATION},
    {"AUTO_INCREMENT", TOK_AUTO_INCREMENT},
    {"AVG", TOK_AVG},
    {"BETWEEN", TOK_BETWEEN},
    {"BIGINT", TOK_BIGINT},
    {"BINARY", TOK_BINARY},
    {"BIT", TOK_BIT},
    {"BIT_LENGTH", TOK_BIT_LENGTH},
    {"BLOB", TOK_BLOB},
    {"BOTH", TOK_BOTH},
    {"BY", TOK_BY},
    {"CASCADE", TOK_CASCADE},
    {"CASE", TOK_CASE},
    {"CAST", TOK_CAST},
    {"CHAR", TOK_CHAR},
    {"CHAR_LENGTH", TOK_CHAR_LENGTH},
    {"CHARACTER", TOK_CHARACTER},
    {"CHARACTER_LENGTH", TOK_CHARACTER_LENGTH},
    {"CHECK", TOK_CHECK},
    {"COALESCE", TOK_COALESCE},
    {"COLUMN", TOK_COLUMN},
    {"COMMIT", TOK_COMMIT},
    {"CONSTRAINT", TOK_CONSTRAINT},
    {"COUNT", TOK_COUNT},
    {"CREATE", TOK_CREATE},
    {"CURRENT", TOK_CURRENT},
    {"CURRENT_DATE", TOK_CURRENT_DATE},
    {"CURRENT_TIME", TOK_CURRENT_TIME},
    {"CURRENT_TIMESTAMP", TOK_CURRENT_TIMESTAMP},
    {"CURRENT_USER", TOK_CURRENT_USER},
    {"DATE", TOK_DATE},
    {"DATETIME", TOK_DATETIME},
    {"DAY", TOK_DAY},
    {"DEC", TOK_DEC},
    {"DECIMAL", TOK_DECIMAL},
    {"DEFAULT", TOK_DEFAULT},
    {"DELETE", TOK_DELETE},
    {"DESC", TOK_DESC},
    {"DISTINCT", TOK_DISTINCT},
    {"DOUBLE", TOK_DOUBLE},
    {"DROP", TOK_DROP},
    {"ELSE", TOK_ELSE},
    {"END", TOK_END},
    {"ESCAPE", TOK_ESCAPE},
    {"EXISTS", TOK_EXISTS},
    {"FLOAT", TOK_FLOAT},
    {"FOR", TOK_FOR},
    {"FOREIGN", TOK_FOREIGN},
    {"FROM", TOK_FROM},
    {"FULL", TOK_FULL},
    {"GRANT", TOK_GRANT},
    {"GROUP", TOK_GROUP},
    {"HAVING", TOK_HAVING},
    {"HOUR", TOK_HOUR},
    {"IMAGE", TOK_IMAGE},
    {"IN", TOK_IN},
    {"INDEX", TOK_INDEX},
    {"INNER", TOK_INNER},
    {"INSERT", TOK_INSERT},
    {"INT", TOK_INT},
    {"INTEGER", TOK_INTEGER},
    {"INTERVAL", TOK_INTERVAL},
    {"INTO", TOK_INTO},
    {"IS", TOK_IS},
    {"JOIN", TOK_JOIN},
    {"KEY", TOK_KEY},
    {"LEADING", TOK_LEADING},
    {"LEFT", TOK_LEFT},
    {"LIKE", TOK_LIKE},
    {"LONG", TOK_LONG},
    {"LONGBLOB", TOK_LONGBLOB},
    {"MAX", TOK_MAX},
    {"MEDIUMBLOB", TOK_MEDIUMBLOB},
    {"MEMO", TOK_MEMO},
    {"MIDDLEINT", TOK_MIDDLEINT},
    {"MIN", TOK_MIN},
    {"MINUTE", TOK_MINUTE},
    {"MONTH", TOK_MONTH},
    {"NATURAL", TOK_NATURAL},
    {"NO", TOK_NO},
    {"NOT", TOK_NOT},
    {"NULL", TOK_NULL},
    {"NULLIF", TOK_NULLIF},
    {"NUMERIC", TOK_NUMERIC},
    {"OCTET_LENGTH", TOK_OCTET_LENGTH},
    {"OF", TOK_OF},
    {"ON", TOK_ON},
    {"OPTION", TOK_OPTION},
    {"OR", TOK_OR},
    {"ORDER", TOK_ORDER},
    {"OUTER", TOK_OUTER},
    {"OVERLAPS", TOK_OVERLAPS},
    {"POSITION", TOK_POSITION},
    {"PRECISION", TOK_PRECISION},
    {"PRIMARY", TOK_PRIMARY},
    {"PRIVILEGES", TOK_PRIVILEGES},
    {"PUBLIC", TOK_PUBLIC},
    {"REAL", TOK_REAL},
    {"REFERENCES", TOK_REFERENCES},
    {"RESTRICT", TOK_RESTRICT},
    {"REVOKE", TOK_REVOKE},
    {"RIGHT", TOK_RIGHT},
    {"ROLLBACK", TOK_ROLLBACK},
    {"SECOND", TOK_SECOND},
    {"SELECT", TOK_SELECT},
    {"SET", TOK_SET},
    {"SIGNED", TOK_SIGNED},
    {"SMALLINT", TOK_SMALLINT},
    {"SOME", TOK_SOME},
    {"SUBSTRING", TOK_SUBSTRING},
    {"SUM", TOK_SUM},
    {"TABLE", TOK_TABLE},
    {"TEXT", TOK_TEXT},
    {"THEN", TOK_THEN},
    {"TIME", TOK_TIME},
    {"TIMESTAMP", TOK_TIMESTAMP},
    {"TINYBLOB", TOK_TINYBLOB},
    {"TINYINT", TOK_TINYINT},
    {"TO", TOK_TO},
    {"TRAILING", TOK_TRAILING},
    {"TRIM", TOK_TRIM},
    {"UNION", TOK_UNION},
    {"UNIQUE", TOK_UNIQUE},
    {"UNSIGNED", TOK_UNSIGNED},
    {"UPDATE", TOK_UPDATE},
    {"USER", TOK_USER},
    {"USING", TOK_USING},
    {"VALUE", TOK_VALUE},
    {"VALUES", TOK_VALUES},
    {"VARBINARY", TOK_VARBINARY},
    {"VARCHAR", TOK_VARCHAR},
    {"VARYING", TOK_VARYING},
    {"VIEW", TOK_VIEW},
    {"WHEN", TOK_WHEN},
    {"WHERE", TOK_WHERE},
    {"WITH", TOK_WITH},
    {"WORK", TOK_WORK},
    {"YEAR", TOK_YEAR},
};
static_assert(sizeof(reserved_words) / sizeof(reserved_words[0]) == 145);

constexpr size_t kWordCount = sizeof(reserved_words) / sizeof(reserved_words[0]);

constexpr size_t longest_word() {
  size_t longest = 0;
  for (const reserved_word& w : reserved_words) {
    size_t n = 0;
    while (w.word[n] != '\0') ++n;
    if (n > longest) longest = n;
  }
  return longest;
}
constexpr size_t kLongestWord = longest_word();

// ASCII only: the scanner's words are ASCII, and the outcome must not depend
// on the application's locale.
constexpr unsigned char ascii_lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The table in lower case with each word's length, made when the driver is
// built, and the range of words under each initial letter: a lookup lowers
// the word once and searches the few words of its initial.
struct lowered_word {
  unsigned char text[kLongestWord];
  size_t length;
  int token;
};

struct lowered_table {
  lowered_word words[kWordCount];
  size_t first[27];  // words[first[i]] .. words[first[i + 1] - 1] begin with 'a' + i
};

constexpr lowered_table make_lowered_table() {
  lowered_table t{};
  for (size_t i = 0; i < kWordCount; ++i) {
    lowered_word& w = t.words[i];
    for (w.length = 0; reserved_words[i].word[w.length] != '\0'; ++w.length) {
      w.text[w.length] = ascii_lower(static_cast<unsigned char>(reserved_words[i].word[w.length]));
    }
    w.token = reserved_words[i].token;
  }
  size_t i = 0;
  for (size_t letter = 0; letter < 26; ++letter) {
    t.first[letter] = i;
    while (i < kWordCount && t.words[i].text[0] == 'a' + letter) ++i;
  }
  t.first[26] = i;
  return t;
}
constexpr lowered_table kLowered = make_lowered_table();
static_assert(kLowered.first[26] == kWordCount, "every reserved word begins with a letter, in table order");

constexpr bool table_in_order() {
  for (size_t i = 1; i < kWordCount; ++i) {
    const lowered_word& a = kLowered.words[i - 1];
    const lowered_word& b = kLowered.words[i];
    size_t k = 0;
    while (k < a.length && k < b.length && a.text[k] == b.text[k]) ++k;
    const bool before = k < a.length && k < b.length ? a.text[k] < b.text[k] : a.length < b.length;
    if (!before) return false;
  }
  return true;
}
static_assert(table_in_order(), "the binary search needs the table in its lower-case order");

// The order of a lowered word against a table word: characters first, then
// length (a prefix sorts first).
int compare_word(const unsigned char* word, size_t length, const lowered_word& entry) {
  const size_t shorter = length < entry.length ? length : entry.length;
  const int order = std::memcmp(word, entry.text, shorter);
  if (order != 0) return order;
  return length < entry.length ? -1 : length > entry.length ? 1 : 0;
}

}  // namespace

int sql92_reserved_word(const char* word, size_t length) {
  // A longer word is none of the table's; the word is brought to lower case
  // once, not at every step of the search.
  if (length == 0 || length > kLongestWord) return 0;
  unsigned char lower[kLongestWord];
  for (size_t i = 0; i < length; ++i) lower[i] = ascii_lower(static_cast<unsigned char>(word[i]));
  if (lower[0] < 'a' || lower[0] > 'z') return 0;
  size_t low = kLowered.first[lower[0] - 'a'];
  size_t high = kLowered.first[lower[0] - 'a' + 1];
  while (low < high) {
    size_t middle = (low + high) / 2;
    int order = compare_word(lower, length, kLowered.words[middle]);
    if (order == 0) return kLowered.words[middle].token;
    if (order < 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return 0;
}
