// The scanner's table of reserved words: 145 words, each its own token, found
// regardless of case through a hash table made when the driver is built.
#include <cstddef>
#include <cstdint>

#include "sqlengine/compiler/parse_context.h"
#include "sql_grammar.hh"

namespace {

// Turns a word from SQL text into its parser token, or 0 when the word is not reserved. The words
// are written once in upper case, and constant evaluation turns them into lower-case entries with
// lengths plus a hash index, so nothing is set up at run time and the tables never change
// afterwards. A lookup lowers and hashes the word with the same functions that built the index,
// then probes slots until it meets the word or an empty slot. Building and lookup must therefore
// keep the same lowering, hash and probe order.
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
// A word added or removed has to be matched by this count, or the build stops here.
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
// This comes to 17, the length of CURRENT_TIMESTAMP, and sizes both the stored entries and the
// lookup's stack buffer.
constexpr size_t kLongestWord = longest_word();

// ASCII only: the scanner's words are ASCII, and the outcome must not depend
// on the application's locale.
constexpr unsigned char ascii_lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The table in lower case with each word's length, and an open-addressing
// hash table of it, both made when the driver is built: a lookup lowers and
// hashes the word in one pass and compares it with the one or two words of
// its slots.
struct lowered_word {
  // No room is kept for a terminating zero, so the length beside it is what marks the end of the
  // word.
  unsigned char text[kLongestWord];
  size_t length;
  int token;
};

// The power of two lets a mask stand in for the remainder. With 145 words, 512 also passes the
// check below, which asks for at least 435.
constexpr size_t kSlotCount = 512;  // a power of two, over three slots a word
static_assert(kSlotCount >= 3 * kWordCount);

constexpr uint32_t hash_step(uint32_t hash, unsigned char c) { return hash * 31u + c; }
// Folds higher bits of the hash into the nine that the mask keeps. For "as" the hash is 97 * 31 +
// 115 = 3122; 3122 >> 9 is 6, and 3122 ^ 6 masked gives slot 52 as the starting point.
constexpr size_t slot_of(uint32_t hash) { return (hash ^ (hash >> 9)) & (kSlotCount - 1); }

struct lowered_table {
  lowered_word words[kWordCount];
  uint8_t slots[kSlotCount];  // 1 + the index of a word, 0 for an empty slot
};
// Index plus one has to fit the uint8_t of a slot without wrapping to 0, which would read as
// empty.
static_assert(kWordCount < 255);

constexpr lowered_table make_lowered_table() {
  // The zeroed start matters: the probe below takes a slot of 0 as free.
  lowered_table t{};
  for (size_t i = 0; i < kWordCount; ++i) {
    lowered_word& w = t.words[i];
    uint32_t hash = 0;
    for (w.length = 0; reserved_words[i].word[w.length] != '\0'; ++w.length) {
      w.text[w.length] = ascii_lower(static_cast<unsigned char>(reserved_words[i].word[w.length]));
      hash = hash_step(hash, w.text[w.length]);
    }
    w.token = reserved_words[i].token;
    // Words that hash alike move on to the next free slot, wrapping from 511 to 0. The lookup has
    // to step in the same way to find them.
    size_t slot = slot_of(hash);
    while (t.slots[slot] != 0) slot = (slot + 1) & (kSlotCount - 1);
    t.slots[slot] = static_cast<uint8_t>(i + 1);
  }
  return t;
}
constexpr lowered_table kLowered = make_lowered_table();

constexpr bool same_word(const unsigned char* word, size_t length, const lowered_word& entry) {
  // Words of unequal length can share a run of slots; without this check a word could match an
  // entry that merely begins with it.
  if (length != entry.length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (word[i] != entry.text[i]) return false;
  }
  return true;
}

}  // namespace

// The word needs no terminating zero, since just length bytes are read. The length test comes
// before the copy because it also bounds the writes into lower.
int sql92_reserved_word(const char* word, size_t length) {
  // A longer word is none of the table's; the word is brought to lower case
  // once, as it is hashed.
  if (length == 0 || length > kLongestWord) return 0;
  unsigned char lower[kLongestWord];
  uint32_t hash = 0;
  for (size_t i = 0; i < length; ++i) {
    lower[i] = ascii_lower(static_cast<unsigned char>(word[i]));
    hash = hash_step(hash, lower[i]);
  }
  // The loop ends for a word that is not reserved because 145 entries leave many of the 512 slots
  // empty. Reaching an empty slot proves the word absent, as insertion would have used that slot.
  for (size_t slot = slot_of(hash); kLowered.slots[slot] != 0; slot = (slot + 1) & (kSlotCount - 1)) {
    const lowered_word& entry = kLowered.words[kLowered.slots[slot] - 1];
    if (same_word(lower, length, entry)) return entry.token;
  }
  return 0;
}
