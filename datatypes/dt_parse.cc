// The type-definition language: scanner, recursive-descent parser and the
// effect of every attribute on a DTDescriptor, run by dtparse.
//
// A definition is a sequence of clauses "KEYWORD ( attributes )". BASE sets
// the descriptor's common fields; ASCII, BINARY, FLOATING, INTEGER and PACKED
// fill the storage part; SQLBINARY, SQLSTRING, SQLINTERVAL, SQLNUMBER and the
// four datetime encodings fill the SQL part. The parser fails by throwing a
// ParseFailure caught in dtparse; no state but the descriptor survives a call.
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/dt_reserved_words.h"
#include "datatypes/dt_sql_routines.h"
#include "datatypes/dt_types.h"
#include "support/tw_date.h"

namespace tw::dt {

// Binary search that ignores the case of the input only, so kReservedWords must be in upper case
// and sorted by byte value. The index found is cast to Rw by scan, so the table and the enum must
// keep the same order. The word needs no terminator, as length bounds it.
int find_reserved(const char* word, int length) {
  auto upper = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; };
  int lo = 0, hi = static_cast<int>(Rw::Count) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    const char* w = kReservedWords[mid];
    int c = 0, i = 0;
    for (;; ++i) {
      // The end of the word counts as a zero byte, so a prefix sorts before the longer word: DD
      // against DDD gives 0 - 'D' at the third position, and the search goes on in the lower half.
      int a = i < length ? upper(static_cast<unsigned char>(word[i])) : 0;
      int b = static_cast<unsigned char>(w[i]);
      if (a != b || a == 0) {
        c = a - b;
        break;
      }
    }
    if (c == 0) return mid;
    if (c < 0) hi = mid - 1; else lo = mid + 1;
  }
  return -1;
}

namespace {

enum class Tok { End, Number, Word, Reserved, QuotedChar, QuotedString, Char };

// Only the field that belongs to the kind is filled. A Word token, meaning a name that is not
// reserved, keeps no text; no grammar rule accepts one, so it ends in a syntax error.
struct Token {
  Tok kind = Tok::End;
  uint32_t number = 0;
  Rw word = Rw::Count;
  char ch = 0;
  std::string text;  // quoted texts without their quotes
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A carriage return is not a blank here: outside quotes it becomes a Char token of its own.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Splits the whole text into tokens. Blanks after a token belong to it;
// blanks at the very start come back as a character of their own.
std::vector<Token> scan(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    Token t;
    char c = s[i];
    if (is_digit(c)) {
      // The value wraps modulo 2^32, so 4294967296 scans as 0. A sign is a separate Char token
      // that int_value joins to the number.
      t.kind = Tok::Number;
      while (i < s.size() && is_digit(s[i])) t.number = t.number * 10 + static_cast<uint32_t>(s[i++] - '0');
    } else if (is_letter(c)) {
      size_t start = i;
      while (i < s.size() && (is_letter(s[i]) || is_digit(s[i]) || s[i] == '_')) ++i;
      int r = find_reserved(s.data() + start, static_cast<int>(i - start));
      if (r < 0) {
        t.kind = Tok::Word;
      } else {
        t.kind = Tok::Reserved;
        t.word = static_cast<Rw>(r);
      }
    } else if (c == '"' && s.find('"', i + 1) != std::string_view::npos) {
      // The text ends at the very next quote, as there is no escape for a quote inside it. A quote
      // with no partner falls through to the branch below and becomes a Char token.
      size_t end = s.find('"', i + 1);
      t.text = std::string(s.substr(i + 1, end - i - 1));
      // One character between the quotes makes a QuotedChar, which DECIMAL_POINT and the
      // separators in FORMAT ask for. An empty text counts as a QuotedString.
      t.kind = t.text.size() == 1 ? Tok::QuotedChar : Tok::QuotedString;
      i = end + 1;
    } else {
      // A blank at the very start of the definition also lands here, and since a clause must open
      // with a reserved word, such a definition is a syntax error.
      t.kind = Tok::Char;
      t.ch = c;
      ++i;
    }
    // Blanks after a token belong to it (a leading blank was a token above).
    while (i < s.size() && is_blank(s[i])) ++i;
    out.push_back(std::move(t));
  }
  return out;
}

// Thrown only after yyerror has stored the message. dtparse copies result to g_last_result and
// itself returns 3.
struct ParseFailure {
  int result;  // 1 syntax error, -1 inconsistent part
};

// Process-wide parser state, reset by every dtparse.
struct ParserState {
  // The caller's descriptor, written in place as the attributes are read.
  DTDescriptor* datatype = nullptr;
  // The part pointers lead into the descriptor. clause sets the one it needs before any attribute
  // is read, which is why the attribute methods use them without a null check.
  DTAsciiFormat* ascii = nullptr;
  DTBinaryFormat* binary = nullptr;
  DTFloatFormat* floating = nullptr;
  DTIntegerFormat* integer = nullptr;
  DTPackedFormat* packed = nullptr;
  DTSqlBinary* sqlbinary = nullptr;
  DTSqlDatetime* sqldatetime = nullptr;
  DTSqlInterval* sqlinterval = nullptr;
  DTSqlNumber* sqlnumber = nullptr;
  DTSqlString* sqlstring = nullptr;
  // Byte orders as the context gives them, in the codes that order returns: 1 for big endian, 2
  // for little endian.
  int32_t nativeendian = 0, reverseendian = 0;
  const DTFloatFormat* nativedouble = nullptr;
  const DTFloatFormat* nativefloat = nullptr;
  // Each flag stays true until the first item of its sort in the text. That item discards what the
  // descriptor already held, and later ones add to it, even when they stand in a second clause of
  // the same kind.
  bool first_mnemonic = true, first_indexop = true, first_format = true;
  bool first_negative_sign = true, first_positive_sign = true;
  // Tells dtparse that this text supplied list elements, so that a list left from an earlier parse
  // is not reversed again.
  bool mnemonic_given = false;
  // Scratch value that carries a MINIMUM or MAXIMUM from limit to value_to_ts.
  Value val{};
};

// One state serves the whole process, so two dtparse calls must not overlap, be it by nesting or
// on different threads.
ParserState g_state;
// Outcome of the latest dtparse: 0, 1 or -1 from a ParseFailure, or 2 when memory ran out. It
// lives outside ParserState so that the accessors can read it after the call.
int g_last_result = 0;
std::string g_last_message;

void yyerror(const char* message) { g_last_message = message; }

// Being noreturn, this lets methods such as order and unit end their switch in it without
// returning a value.
[[noreturn]] void syntax_error() {
  yyerror("parse error");
  throw ParseFailure{1};
}

[[noreturn]] void inconsistent(const char* message) {
  yyerror(message);
  throw ParseFailure{-1};
}

// One setup action per storage kind: set the kind when it is still 0, point
// the parser at the part, refuse another kind.
template <typename Part>
Part* setup_storage(int32_t kind, int32_t tag, Part& part, const char* mixed) {
  DTDescriptor* d = g_state.datatype;
  // Only the first clause for a descriptor without a kind clears the part. A second clause of the
  // same kind, or a later parse of the same descriptor, builds on what is there.
  if (d->storage_kind == 0) {
    d->storage_kind = kind;
    memset(&part, 0, sizeof(part));
    // The tag has to follow the memset, which would wipe it.
    part.tag = tag;
  } else if (d->storage_kind != kind) {
    inconsistent(mixed);
  }
  return &part;
}

// Works as setup_storage does, and also gives the descriptor the default get and put routines of
// its SQL kind. Routines that are already set are kept.
template <typename Part>
Part* setup_sql(int32_t kind, int32_t tag, Part& part, const char* mixed) {
  DTDescriptor* d = g_state.datatype;
  if (d->sql_kind == 0) {
    d->sql_kind = kind;
    memset(&part, 0, sizeof(part));
    part.tag = tag;
    // The kind is the index into dt_sql_routines. That table starts out zeroed, so it has to be
    // filled before a parse for the defaults to be anything but null.
    if (!d->get) d->get = dt_sql_routines[kind].get;
    if (!d->put) d->put = dt_sql_routines[kind].put;
  } else if (d->sql_kind != kind) {
    inconsistent(mixed);
  }
  return &part;
}

void setup_sqldatetime(int32_t encoding) {
  DTDescriptor* d = g_state.datatype;
  g_state.sqldatetime = setup_sql(DT_SQL_DATETIME, DT_TAG_SQLDATETIME, d->sql.datetime,
                                  "SQL Type is not set to datetime yet datetime attributes have been specified.");
  DTSqlDatetime* p = g_state.sqldatetime;
  // The first encoding named is the one kept. The resets below matter when the descriptor is
  // already of the datetime kind but has no encoding, since setup_sql then clears nothing.
  if (encoding != 0 && p->encoding == 0) {
    p->encoding = encoding;
    p->interval = 0;
    p->byte_order = 0;
    p->jd_interval = p->jt_interval = p->jts_interval = 0;
    p->pattern_count = p->calculated_count = p->formatted_count = 0;
    memset(p->pattern, 0, sizeof(p->pattern));
    memset(p->calculated, 0, sizeof(p->calculated));
    memset(p->formatted, 0, sizeof(p->formatted));
    memset(p->months, 0, sizeof(p->months));
    p->extend_yy[0] = p->extend_yy[1] = 0;
    // This runs before the clause's attributes are read, so a START among them replaces the
    // default.
    if (encoding == DT_ENCODING_JULIAN) p->start_day = 1721425;  // 0000-12-31
  }
}

// Recursive descent over a finished token list. Attributes are written straight into the
// descriptor with no rollback, so after a failure it holds whatever was read before the faulty
// token. An empty text is valid and changes nothing.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  void definition() {
    while (peek().kind != Tok::End) clause();
  }

 private:
  // Must not change once parsing begins, because peek and next hand out references into it.
  std::vector<Token> t_;
  size_t pos_ = 0;
  Rw clause_ = Rw::Count;

  // Past the last token this yields a static End token, so looking ahead needs no bounds check by
  // the caller.
  const Token& peek(size_t ahead = 0) const {
    static const Token end;
    return pos_ + ahead < t_.size() ? t_[pos_ + ahead] : end;
  }
  // At the end the position stays put. After any real token, t_[pos_ - 1] is the one just taken,
  // which GET, PUT and the native float words rely on.
  const Token& next() {
    const Token& t = peek();
    if (pos_ < t_.size()) ++pos_;
    return t;
  }
  bool at_char(char c, size_t ahead = 0) const {
    return peek(ahead).kind == Tok::Char && peek(ahead).ch == c;
  }
  bool at_word(Rw w) const { return peek().kind == Tok::Reserved && peek().word == w; }
  void expect_char(char c) {
    if (!at_char(c)) syntax_error();
    next();
  }
  void expect_equals() { expect_char('='); }
  Rw reserved() {
    if (peek().kind != Tok::Reserved) syntax_error();
    return next().word;
  }

  uint32_t num() {
    if (peek().kind != Tok::Number) syntax_error();
    return next().number;
  }
  // The sign is applied in unsigned arithmetic: for -5, 0u - 5 is 4294967291, which becomes -5 in
  // the cast. Blanks between sign and digits are allowed, as the scanner drops them.
  int32_t int_value() {
    bool negative = false;
    if (at_char('+') || at_char('-')) negative = next().ch == '-';
    uint32_t n = num();
    return static_cast<int32_t>(negative ? 0u - n : n);
  }
  // Larger numbers are cut to their low 8 bits and not refused: 256 gives 0 and 300 gives 44.
  uint8_t byte() { return static_cast<uint8_t>(num() & 0xff); }
  // A quoted text as it stood, quotes included, for string_copy.
  std::string text() {
    // Both quoted kinds are taken, since the scanner tells them apart by length alone.
    if (peek().kind != Tok::QuotedChar && peek().kind != Tok::QuotedString) syntax_error();
    // The quotes are put back so that string_copy strips exactly this pair. Callers subtract 2
    // from the size to get the length of the content.
    return "\"" + next().text + "\"";
  }
  // A text copied into a fixed field of capacity bytes; a longer one is refused.
  void text_into(char* destination, size_t capacity) {
    std::string s = text();
    // One byte is kept for the terminator, so a field of 8 bytes takes at most 7 characters.
    // Checking first means that string_copy never has to shorten the text.
    if (s.size() - 2 > capacity - 1) syntax_error();
    string_copy(destination, s.c_str(), static_cast<int32_t>(capacity));
  }
  // NATIVE_ENDIAN and REVERSE_ENDIAN are resolved here through the context, so the descriptor
  // stores a concrete order and not the word.
  int32_t order() {
    switch (reserved()) {
      case Rw::kBIG_ENDIAN: return 1;
      case Rw::kLITTLE_ENDIAN: return 2;
      case Rw::kNATIVE_ENDIAN: return g_state.nativeendian;
      case Rw::kREVERSE_ENDIAN: return g_state.reverseendian;
      default: syntax_error();
    }
  }
  // Lets a caller test the next word without consuming it, because order takes that word itself.
  // The list must match the cases there.
  static bool is_order(Rw w) {
    return w == Rw::kBIG_ENDIAN || w == Rw::kLITTLE_ENDIAN || w == Rw::kNATIVE_ENDIAN ||
           w == Rw::kREVERSE_ENDIAN;
  }
  char op() {
    static const char kOps[] = "+-/*><%|&:^";
    // strchr also finds the terminating zero of kOps, hence the separate test for a zero
    // character.
    if (peek().kind != Tok::Char || !strchr(kOps, peek().ch) || peek().ch == 0) syntax_error();
    return next().ch;
  }
  // Reads [byte:low:bits], each number cut to 8 bits, into one DT_RANGE word.
  uint32_t range() {
    expect_char('[');
    uint8_t b = byte();
    expect_char(':');
    uint8_t low = byte();
    expect_char(':');
    uint8_t bits = byte();
    expect_char(']');
    return DT_RANGE(b, low, bits);
  }
  // Shared by the five storage clauses. The value goes into the descriptor's common fields and not
  // into the part, so a later NULL_VALUE replaces an earlier one. Giving a value also makes the
  // field nullable.
  void null_value() {
    expect_equals();
    std::string s = text();
    if (s.size() - 2 > 255) syntax_error();
    DTDescriptor* d = g_state.datatype;
    setup_null_value(d->null_value, 255, &d->null_value_length, s.c_str());
    d->null_flags |= DT_NULLABLE | DT_NULL_VALUE;
  }
  // Clears a part's flags at the first flag attribute of a text.
  void format_flag(uint32_t& flags, uint32_t set) {
    // The flag is shared by ASCII and PACKED, which cannot clash because a descriptor has a single
    // storage kind. Attributes that set only a value, such as PADDING, do not pass through here
    // and leave the old flags alone.
    if (g_state.first_format) {
      flags = 0;
      g_state.first_format = false;
    }
    flags |= set;
  }
  void start_mnemonics(int32_t& count) {
    // The first element of the text empties the list, so a new list replaces the one the
    // descriptor had. A second list in the same text is appended to the first.
    if (g_state.first_mnemonic) {
      count = 0;
      g_state.first_mnemonic = false;
    }
    g_state.mnemonic_given = true;
  }
  // Gives 0 for a reserved word that is not an element, which element turns into a syntax error.
  static int32_t element_of(Rw w) {
    switch (w) {
      case Rw::kJD: return DT_EL_JD;
      case Rw::kJT: return DT_EL_JT;
      case Rw::kJTS: return DT_EL_JTS;
      case Rw::kDD: return DT_EL_DD;
      case Rw::kDDD: return DT_EL_DDD;
      case Rw::kMM: return DT_EL_MM;
      case Rw::kYY: return DT_EL_YY;
      case Rw::kCC: return DT_EL_CC;
      case Rw::kYYYY: return DT_EL_YYYY;
      case Rw::kHH: return DT_EL_HH;
      case Rw::kMN: return DT_EL_MN;
      case Rw::kSS: return DT_EL_SS;
      case Rw::kFF: return DT_EL_FF;
      case Rw::kMMM: return DT_EL_MMM;
      case Rw::kXY: return DT_EL_XY;
      default: return 0;
    }
  }
  int32_t element() {
    if (peek().kind != Tok::Reserved) syntax_error();
    int32_t e = element_of(peek().word);
    if (e == 0) syntax_error();
    next();
    return e;
  }
  // The codes rise with the length of the unit, from 1 for a nanosecond to 5 for a day.
  int32_t unit() {
    switch (reserved()) {
      case Rw::kNANOSECOND: return 1;
      case Rw::kSECOND: return 2;
      case Rw::kMINUTE: return 3;
      case Rw::kHOUR: return 4;
      case Rw::kDAY: return 5;
      default: syntax_error();
    }
  }

  // The part is set up before the parenthesis is read, so an empty clause such as ASCII() still
  // selects the storage kind.
  void clause() {
    Rw w = reserved();
    clause_ = w;
    DTDescriptor* d = g_state.datatype;
    switch (w) {
      // BASE has no part of its own and can be combined with any storage or SQL kind.
      case Rw::kBASE: break;
      case Rw::kASCII:
        g_state.ascii = setup_storage(DT_STORAGE_ASCII, DT_TAG_ASCII, d->storage.ascii,
                                      "Mixed storage types specified");
        break;
      case Rw::kBINARY:
        g_state.binary = setup_storage(DT_STORAGE_BINARY, DT_TAG_BINARY, d->storage.binary,
                                       "Mixed storage types specified");
        break;
      case Rw::kFLOATING:
        g_state.floating = setup_storage(DT_STORAGE_FLOATING, DT_TAG_FLOAT, d->storage.floating,
                                         "Mixed storage types specified");
        break;
      case Rw::kINTEGER:
        g_state.integer = setup_storage(DT_STORAGE_INTEGER, DT_TAG_INTEGER, d->storage.integer,
            "Storage type is not set to integer yet integer attributes have been specified.");
        break;
      case Rw::kPACKED:
        g_state.packed = setup_storage(DT_STORAGE_PACKED, DT_TAG_PACKED, d->storage.packed,
            "Storage type is not set to packed yet packed attributes have been specified.");
        break;
      case Rw::kSQLBINARY:
        g_state.sqlbinary = setup_sql(DT_SQL_BINARY, DT_TAG_SQLBINARY, d->sql.binary,
            "SQL Type is not set to binary yet binary attributes have been specified.");
        break;
      case Rw::kSQLSTRING:
        g_state.sqlstring = setup_sql(DT_SQL_STRING, DT_TAG_SQLSTRING, d->sql.string,
            "SQL Type is not set to string yet string attributes have been specified.");
        break;
      case Rw::kSQLINTERVAL:
        g_state.sqlinterval = setup_sql(DT_SQL_INTERVAL, DT_TAG_SQLINTERVAL, d->sql.interval,
            "SQL Type is not set to interval yet interval attributes have been specified.");
        break;
      case Rw::kSQLNUMBER:
        g_state.sqlnumber = setup_sql(DT_SQL_NUMBER, DT_TAG_SQLNUMBER, d->sql.number,
            "SQL Type is not set to number yet number attributes have been specified.");
        break;
      case Rw::kBITPATTERN: setup_sqldatetime(DT_ENCODING_BITPATTERN); break;
      case Rw::kCALCULATED: setup_sqldatetime(DT_ENCODING_CALCULATED); break;
      case Rw::kFORMATTED: setup_sqldatetime(DT_ENCODING_FORMATTED); break;
      case Rw::kJULIAN: setup_sqldatetime(DT_ENCODING_JULIAN); break;
      default: syntax_error();
    }
    expect_char('(');
    // Attributes simply follow one another. A comma is valid only inside an attribute that takes a
    // list; between two attributes it is a syntax error. Every pass consumes a token or throws, so
    // the loop ends.
    while (!at_char(')')) {
      if (peek().kind == Tok::End) syntax_error();
      attribute(w);
    }
    next();
  }

  void attribute(Rw clause) {
    switch (clause) {
      case Rw::kBASE: return base_attribute();
      case Rw::kASCII: return ascii_attribute();
      case Rw::kBINARY:
        // NULL_VALUE is the only attribute a BINARY clause knows.
        if (reserved() != Rw::kNULL_VALUE) syntax_error();
        return null_value();
      case Rw::kFLOATING: return floating_attribute();
      case Rw::kINTEGER: return integer_attribute();
      case Rw::kPACKED: return packed_attribute();
      case Rw::kSQLBINARY: return file_attribute(*g_state.sqlbinary, false);
      // SQLSTRING shares the file attributes of SQLBINARY; the true argument admits the text
      // encodings as well.
      case Rw::kSQLSTRING: return file_attribute(*g_state.sqlstring, true);
      case Rw::kSQLINTERVAL: return interval_attribute();
      case Rw::kSQLNUMBER: return number_attribute();
      default: return datetime_attribute(clause);
    }
  }

  void base_attribute() {
    DTDescriptor* d = g_state.datatype;
    switch (reserved()) {
      case Rw::kBYTE_REVERSED: d->null_flags |= DT_BYTE_REVERSED; break;
      case Rw::kWORD_REVERSED: d->null_flags |= DT_WORD_REVERSED; break;
      // Goes through int_value and so accepts a sign, whereas FIELD_LENGTH and INDEX_OFFSET use
      // num and refuse one.
      case Rw::kDATA_LENGTH: expect_equals(); d->data_length = int_value(); break;
      case Rw::kFIELD_LENGTH: expect_equals(); d->field_length = static_cast<int32_t>(num()); break;
      case Rw::kLENGTH: {
        expect_equals();
        int32_t n = int_value();
        // LENGTH overrides a DATA_LENGTH, FIELD_LENGTH, INDEX_LENGTH or INDEX_OFFSET given before
        // it, so the order of attributes matters.
        d->data_length = d->field_length = d->index_length = n;
        d->index_offset = 0;
        // A maximum that is already positive wins: MAXIMUM_LENGTH = 20 followed by LENGTH = 10
        // keeps 20, while LENGTH = 10 alone sets it to 10.
        if (d->maximum_length < 1) d->maximum_length = n;
        break;
      }
      case Rw::kMAXIMUM_LENGTH: expect_equals(); d->maximum_length = int_value(); break;
      case Rw::kIDENTIFIER: expect_equals(); d->identifier = int_value(); break;
      case Rw::kINDEX_LENGTH: expect_equals(); d->index_length = int_value(); break;
      case Rw::kINDEX_OFFSET: expect_equals(); d->index_offset = static_cast<int32_t>(num()); break;
      case Rw::kINDEX_TYPE:
        expect_equals();
        // A plain number is stored as it stands, with no check against the named codes below.
        if (peek().kind == Tok::Number) {
          d->index_type = static_cast<int32_t>(num());
          break;
        }
        switch (reserved()) {
          case Rw::kCHARTYPE: d->index_type = 0; break;
          case Rw::kINTTYPE: d->index_type = 1; break;
          case Rw::kLONGTYPE: d->index_type = 2; break;
          case Rw::kDOUBLETYPE: d->index_type = 3; break;
          case Rw::kFLOATTYPE: d->index_type = 4; break;
          case Rw::kNOT_INDEXABLE: d->index_type = 0xffff; break;
          default: syntax_error();
        }
        break;
      case Rw::kINDEX_OPERATORS:
        expect_equals();
        for (;;) {
          Rw w = reserved();
          uint32_t bit = 0;
          switch (w) {
            case Rw::kEQ: bit = 1; break;
            case Rw::kGT: bit = 2; break;
            case Rw::kGTE: bit = 4; break;
            case Rw::kLT: bit = 8; break;
            case Rw::kLTE: bit = 16; break;
            // ALL and NONE assign the whole mask at once. 63 is more than the five named bits
            // together, which make 31.
            case Rw::kALL: d->index_operators = 63; break;
            case Rw::kNONE: d->index_operators = 0; break;
            default: syntax_error();
          }
          if (bit) {
            // The first named operator drops the mask the descriptor had, and the others are
            // added: GT, LTE gives 2 + 16 = 18.
            if (g_state.first_indexop) {
              d->index_operators = 0;
              g_state.first_indexop = false;
            }
            d->index_operators |= bit;
          }
          if (!at_char(',')) break;
          next();
        }
        break;
      case Rw::kNULLABLE: d->null_flags |= DT_NULLABLE; break;
      case Rw::kNULL_INDICATOR_LEADING: d->null_flags |= DT_NULLABLE | DT_NULL_LEADING; break;
      case Rw::kNULL_INDICATOR_TRAILING: d->null_flags |= DT_NULLABLE | DT_NULL_TRAILING; break;
      // NULL and NOT_NULL only store the indicator bytes. It is the NULL_INDICATOR attributes that
      // set the flags for nullable and for the indicator's position.
      case Rw::kNULL: expect_equals(); d->null_byte = byte(); break;
      case Rw::kNOT_NULL: expect_equals(); d->not_null_byte = byte(); break;
      case Rw::kGET:
      case Rw::kPUT: {
        // reserved has already consumed the word, so the token before the current position tells
        // GET from PUT.
        bool get = t_[pos_ - 1].word == Rw::kGET;
        expect_char('(');
        char o = op();
        expect_char(',');
        // The operand is a byte here, while the operations of an INTEGER clause take signed
        // numbers.
        DTOperator rec{o, byte()};
        expect_char(')');
        if (get) {
          d->null_flags |= DT_GET_OPERATOR;
          d->get_operator = rec;
        } else {
          d->null_flags |= DT_PUT_OPERATOR;
          d->put_operator = rec;
        }
        break;
      }
      // The number is checked for syntax but not stored.
      case Rw::kOFFSET: expect_equals(); int_value(); break;
      default: syntax_error();
    }
  }

  // Appends the characters of one quoted text to a list of at most 8, without a terminator, as
  // count gives the length. The first list of its sort in the text replaces what the descriptor
  // held; "+" followed later by "P" leaves both.
  void sign_list(char* list, int32_t& count, bool& first) {
    expect_equals();
    std::string s = text();
    char buf[256];
    if (s.size() - 2 > sizeof(buf) - 1) syntax_error();
    string_copy(buf, s.c_str(), sizeof(buf));
    if (first) {
      count = 0;
      first = false;
    }
    size_t n = strlen(buf);
    // Tested before the copy, so a list that would overflow is refused whole.
    if (count + n > 8) syntax_error();
    memcpy(list + count, buf, n);
    count += static_cast<int32_t>(n);
  }

  // Takes exactly ten numbers in parentheses; fewer or more are a syntax error.
  void overpunch(char* table) {
    expect_equals();
    expect_char('(');
    for (int i = 0; i < 10; ++i) {
      if (i) expect_char(',');
      table[i] = static_cast<char>(byte());
    }
    expect_char(')');
  }

  void ascii_attribute() {
    DTAsciiFormat* a = g_state.ascii;
    // The byte order words are checked by peeking, because order must still find the word unread.
    if (peek().kind == Tok::Reserved && is_order(peek().word)) {
      a->byte_order = order();
      return;
    }
    switch (reserved()) {
      case Rw::kBLANK_NULL: format_flag(a->flags, DT_ASCII_BLANK_NULL); break;
      case Rw::kDECIMAL_DIGITS: expect_equals(); a->decimal_digits = byte(); break;
      case Rw::kDECIMAL_POINT:
        expect_equals();
        // The point has to be given as exactly one quoted character; a bare one is refused.
        if (peek().kind != Tok::QuotedChar) syntax_error();
        format_flag(a->flags, DT_ASCII_DECIMAL_POINT);
        a->decimal_point = next().text[0];
        break;
      case Rw::kDEFAULT_SIGNS: format_flag(a->flags, DT_ASCII_DEFAULT_SIGNS); break;
      case Rw::kENCODED_LENGTH:
        expect_equals();
        a->encoded_length = static_cast<int32_t>(num());
        format_flag(a->flags, DT_ASCII_ENCODED_LENGTH);
        break;
      case Rw::kLEADING_SIGN: format_flag(a->flags, DT_ASCII_LEADING_SIGN); break;
      case Rw::kTRAILING_SIGN: format_flag(a->flags, DT_ASCII_TRAILING_SIGN); break;
      case Rw::kOVERPUNCHED_SIGN: format_flag(a->flags, DT_ASCII_OVERPUNCHED); break;
      case Rw::kSIGN_LEFT: format_flag(a->flags, DT_ASCII_SIGN_LEFT); break;
      case Rw::kLEFT_JUSTIFIED: format_flag(a->flags, DT_ASCII_LEFT); break;
      case Rw::kRIGHT_JUSTIFIED: format_flag(a->flags, DT_ASCII_RIGHT); break;
      case Rw::kLOWERCASE: format_flag(a->flags, DT_ASCII_CASE | DT_ASCII_LOWER); break;
      case Rw::kUPPERCASE: format_flag(a->flags, DT_ASCII_CASE | DT_ASCII_UPPER); break;
      case Rw::kMIXEDCASE: format_flag(a->flags, DT_ASCII_CASE | DT_ASCII_MIXED); break;
      case Rw::kTERMINATOR:
        expect_equals();
        a->terminator = static_cast<char>(byte());
        // The flag is what marks a terminator as given, since 0 is itself a possible terminator
        // byte.
        format_flag(a->flags, DT_ASCII_TERMINATOR);
        break;
      case Rw::kTRIM_LEADING: format_flag(a->flags, DT_ASCII_TRIM_LEADING); break;
      case Rw::kTRIM_TRAILING: format_flag(a->flags, DT_ASCII_TRIM_TRAILING); break;
      case Rw::kREMOVE_UNPRINTABLE: format_flag(a->flags, DT_ASCII_REMOVE_UNPRINTABLE); break;
      case Rw::kPADDING: expect_equals(); a->padding = static_cast<char>(byte()); break;
      case Rw::kPOSITIVE_SIGNS:
        sign_list(a->positive_signs, a->positive_count, g_state.first_positive_sign);
        break;
      case Rw::kNEGATIVE_SIGNS:
        sign_list(a->negative_signs, a->negative_count, g_state.first_negative_sign);
        break;
      case Rw::kTRIM_CHARACTERS: {
        // With this false from the start, sign_list never empties the list, so trim characters add
        // to those the descriptor already has.
        bool never_first = false;
        sign_list(a->trim_characters, a->trim_count, never_first);
        break;
      }
      case Rw::kOVERPUNCHED_POSITIVE: overpunch(a->overpunch_positive); break;
      case Rw::kOVERPUNCHED_NEGATIVE: overpunch(a->overpunch_negative); break;
      case Rw::kNULL_VALUE: null_value(); break;
      default: syntax_error();
    }
  }

  void range_list(uint32_t* ranges, int32_t& count, int32_t capacity, bool parenthesised) {
    if (parenthesised) expect_char('(');
    for (;;) {
      // Ranges are added after those the part already holds, and the capacity is tested before
      // each store. Only NATIVE_DOUBLE and NATIVE_FLOAT replace the lists.
      if (count >= capacity) syntax_error();
      ranges[count++] = range();
      if (!at_char(',')) break;
      next();
    }
    if (parenthesised) expect_char(')');
  }

  void floating_attribute() {
    DTFloatFormat* f = g_state.floating;
    switch (reserved()) {
      case Rw::kEXCESS: expect_equals(); f->excess = static_cast<int32_t>(num()); break;
      case Rw::kEXPONENT:
        expect_equals();
        // The parentheses are optional for the exponent and required for the mantissa.
        range_list(f->exponent_ranges, f->exponent_count, 4, at_char('('));
        break;
      case Rw::kMANTISSA:
        expect_equals();
        range_list(f->mantissa_ranges, f->mantissa_count, 32, true);
        break;
      case Rw::kSIGN: expect_equals(); f->sign_range = range(); break;
      case Rw::kNATIVE_DOUBLE:
      case Rw::kNATIVE_FLOAT: {
        // Copies the context's native layout, so the context must supply it when one of these
        // words is used. The flags are not copied: REVERSE_SIGN and the ONES words keep their
        // effect on either side of it.
        const DTFloatFormat* src =
            t_[pos_ - 1].word == Rw::kNATIVE_DOUBLE ? g_state.nativedouble : g_state.nativefloat;
        f->excess = src->excess;
        f->sign_range = src->sign_range;
        f->exponent_count = src->exponent_count;
        memcpy(f->exponent_ranges, src->exponent_ranges, sizeof(f->exponent_ranges));
        f->mantissa_count = src->mantissa_count;
        memcpy(f->mantissa_ranges, src->mantissa_ranges, sizeof(f->mantissa_ranges));
        break;
      }
      case Rw::kREVERSE_SIGN: f->flags |= DT_FLOAT_SIGN_INVERTED; break;
      case Rw::kONES_POSITIVE: f->flags |= DT_FLOAT_POSITIVE_COMPLEMENTED; break;
      case Rw::kONES_NEGATIVE: f->flags |= DT_FLOAT_NEGATIVE_COMPLEMENTED; break;
      case Rw::kNULL_VALUE: null_value(); break;
      default: syntax_error();
    }
  }

  // Reads ([op,number],...) and appends to the list, in the order written, up to 8 operations in
  // total.
  void operation_list(DTOperator* list, int32_t& count) {
    expect_char('(');
    for (;;) {
      if (count >= 8) syntax_error();
      expect_char('[');
      char o = op();
      expect_char(',');
      list[count++] = DTOperator{o, int_value()};
      expect_char(']');
      if (!at_char(',')) break;
      next();
    }
    expect_char(')');
  }

  void integer_attribute() {
    DTIntegerFormat* n = g_state.integer;
    if (peek().kind == Tok::Reserved && is_order(peek().word)) {
      n->byte_order = order();
      return;
    }
    switch (reserved()) {
      case Rw::kSIGNED: n->flags |= DT_INT_SIGNED; break;
      // The later of SIGNED and UNSIGNED wins, as one sets the bit and the other clears it.
      case Rw::kUNSIGNED: n->flags &= ~DT_INT_SIGNED; break;
      case Rw::kONESCOMP: n->flags |= DT_INT_INVERTED; break;
      // Bit 0 is a valid choice, so the flag and not the number shows that a bit was given.
      case Rw::kBIT: expect_equals(); n->flags |= DT_INT_BIT; n->bit = byte(); break;
      case Rw::kINCREMENT: n->flags |= DT_INT_INCREMENT; break;
      case Rw::kGET: n->flags |= DT_INT_GET; operation_list(n->get_operations, n->get_count); break;
      case Rw::kPUT: n->flags |= DT_INT_PUT; operation_list(n->put_operations, n->put_count); break;
      case Rw::kNULL_VALUE: null_value(); break;
      default: syntax_error();
    }
  }

  // The packed counterpart of sign_list: one number per attribute, in parentheses and without an
  // equals sign. NEGATIVE_SIGNS(13) NEGATIVE_SIGNS(11) leaves 13 and 11, in that order.
  void nibble(uint8_t* list, int32_t& count, bool& first) {
    expect_char('(');
    uint8_t b = byte();
    expect_char(')');
    if (first) {
      count = 0;
      first = false;
    }
    if (count >= 8) syntax_error();
    list[count++] = b;
  }

  void packed_attribute() {
    DTPackedFormat* p = g_state.packed;
    switch (reserved()) {
      case Rw::kDECIMAL_DIGITS: expect_equals(); p->decimal_digits = byte(); break;
      case Rw::kDECIMAL: {
        // DECIMAL needs a second word to name the complement, and either word also sets the
        // DT_PACKED_DECIMAL flag.
        Rw w = reserved();
        if (w == Rw::kONESCOMP) format_flag(p->flags, DT_PACKED_DECIMAL | DT_PACKED_ONESCOMP);
        else if (w == Rw::kCOMP100) format_flag(p->flags, DT_PACKED_DECIMAL | DT_PACKED_COMP100);
        else syntax_error();
        break;
      }
      case Rw::kLEFT_JUSTIFIED: format_flag(p->flags, DT_PACKED_LEFT); break;
      case Rw::kRIGHT_JUSTIFIED: format_flag(p->flags, DT_PACKED_RIGHT); break;
      case Rw::kSIGNED: format_flag(p->flags, DT_PACKED_SIGNED); break;
      case Rw::kUNSIGNED:
        // Adding 0 looks idle but clears the old flags when this is the first flag attribute. The
        // next line then removes a SIGNED given earlier in the same text.
        format_flag(p->flags, 0);
        p->flags &= ~DT_PACKED_SIGNED;
        break;
      case Rw::kSIGN_ONLY: format_flag(p->flags, DT_PACKED_SIGN_ONLY); break;
      case Rw::kPOSITIVE_SIGNS:
        nibble(p->positive_nibbles, p->positive_count, g_state.first_positive_sign);
        break;
      case Rw::kNEGATIVE_SIGNS:
        nibble(p->negative_nibbles, p->negative_count, g_state.first_negative_sign);
        break;
      case Rw::kNULL_VALUE: null_value(); break;
      default: syntax_error();
    }
  }

  void file_attribute(DTSqlBinary& part, bool string) {
    Rw w = reserved();
    switch (w) {
      case Rw::kEXTERNAL_FILE: part.flags |= 1; return;
      case Rw::kREMOVE_FILE: part.flags |= 2; return;
      case Rw::kPATH: expect_equals(); text_into(part.path, sizeof(part.path)); return;
      case Rw::kPREFIX: expect_equals(); text_into(part.prefix, sizeof(part.prefix)); return;
      case Rw::kEXTENSION: expect_equals(); text_into(part.extension, sizeof(part.extension)); return;
      default: break;
    }
    // The words below belong to SQLSTRING alone; in a SQLBINARY clause they are a syntax error.
    if (!string) syntax_error();
    switch (w) {
      case Rw::kBINARY: part.flags |= 4; break;
      case Rw::kHEXADECIMAL_LOWER: part.flags |= 8; break;
      case Rw::kHEXADECIMAL_UPPER: part.flags |= 0x10; break;
      case Rw::kOCTAL: part.flags |= 0x20; break;
      default: syntax_error();
    }
  }

  void interval_attribute() {
    if (reserved() != Rw::kTYPE) syntax_error();
    expect_equals();
    // The order is significant, because the position gives the ODBC interval code: INTERVAL_YEAR
    // is 101, INTERVAL_DAY at index 2 is 103 and INTERVAL_MINUTE_TO_SECOND is 113.
    static const Rw kTypes[] = {
        Rw::kINTERVAL_YEAR, Rw::kINTERVAL_MONTH, Rw::kINTERVAL_DAY, Rw::kINTERVAL_HOUR,
        Rw::kINTERVAL_MINUTE, Rw::kINTERVAL_SECOND, Rw::kINTERVAL_YEAR_TO_MONTH,
        Rw::kINTERVAL_DAY_TO_HOUR, Rw::kINTERVAL_DAY_TO_MINUTE, Rw::kINTERVAL_DAY_TO_SECOND,
        Rw::kINTERVAL_HOUR_TO_MINUTE, Rw::kINTERVAL_HOUR_TO_SECOND, Rw::kINTERVAL_MINUTE_TO_SECOND};
    Rw w = reserved();
    for (int i = 0; i < 13; ++i) {
      if (kTypes[i] == w) {
        g_state.sqlinterval->interval_type = 101 + i;
        return;
      }
    }
    syntax_error();
  }

  void number_attribute() {
    DTSqlNumber* n = g_state.sqlnumber;
    Rw w = reserved();
    expect_equals();
    // Every attribute of this clause has the form WORD = number, so the number is read before the
    // word is examined.
    int32_t v = int_value();
    switch (w) {
      case Rw::kOFFSET: n->flags |= DT_NUMBER_OFFSET; n->offset = v; break;
      case Rw::kMULTIPLIER: n->flags |= DT_NUMBER_MULTIPLIER; n->multiplier = v; break;
      case Rw::kMINIMUM:
      case Rw::kMAXIMUM: {
        Value& target = w == Rw::kMINIMUM ? n->minimum : n->maximum;
        // The whole Value is cleared first, so that nothing from an earlier setting stays around
        // the integer.
        memset(&target, 0, sizeof(target));
        target.kind = 154;
        target.type = 1;
        target.payload.integer = v;
        n->flags |= w == Rw::kMINIMUM ? DT_NUMBER_MINIMUM : DT_NUMBER_MAXIMUM;
        break;
      }
      default: syntax_error();
    }
  }

  // date: num sep byte sep byte; time: byte:byte:byte; timestamp: date time.num
  void date_parts(SQL_DATE_STRUCT& d) {
    d.year = static_cast<SQLSMALLINT>(num());
    // Either separator is accepted at each place, even mixed, as in 2001-02/03. Month and day are
    // not checked against the calendar.
    if (!at_char('-') && !at_char('/')) syntax_error();
    next();
    d.month = byte();
    if (!at_char('-') && !at_char('/')) syntax_error();
    next();
    d.day = byte();
  }
  void time_parts(SQL_TIME_STRUCT& t) {
    t.hour = byte();
    expect_char(':');
    t.minute = byte();
    expect_char(':');
    t.second = byte();
  }
  void limit() {
    Value& v = g_state.val;
    memset(&v, 0, sizeof(v));
    v.kind = 154;
    // A colon as the second token marks a bare time. Otherwise a date must come first, and a
    // number with a colon after it turns the value into a timestamp. The types set here, 7, 8 and
    // 9, are the ones value_to_ts tells apart.
    if (peek().kind == Tok::Number && at_char(':', 1)) {
      v.type = 8;
      time_parts(v.payload.time);
      return;
    }
    SQL_DATE_STRUCT d{};
    date_parts(d);
    if (peek().kind == Tok::Number && at_char(':', 1)) {
      SQL_TIME_STRUCT t{};
      time_parts(t);
      // A timestamp must have the point and the number after it. The digits are stored as the
      // integer they spell, so .5 gives 5 and .500 gives 500.
      expect_char('.');
      v.type = 9;
      v.payload.timestamp = SQL_TIMESTAMP_STRUCT{d.year, d.month, d.day, t.hour, t.minute,
                                                 t.second, num()};
      return;
    }
    v.type = 7;
    v.payload.date = d;
  }

  // The test of c is needed because strchr would also match the terminating zero. The comma is in
  // the set, so DD,,,MM in a FORMAT list reads as DD, a comma separator and MM.
  static bool is_separator_char(char c) { return c && strchr(":/@^-\\,.;|_", c) != nullptr; }

  // Attributes common to the four encodings are handled first, then those of the clause at hand. A
  // word that fits neither is a syntax error.
  void datetime_attribute(Rw clause) {
    DTSqlDatetime* p = g_state.sqldatetime;
    if (clause == Rw::kBITPATTERN && peek().kind == Tok::Reserved && is_order(peek().word)) {
      p->byte_order = order();
      return;
    }
    Rw w = reserved();
    switch (w) {
      case Rw::kDATE:
      case Rw::kTIME:
      case Rw::kTIMESTAMP:
        p->sql_type = w == Rw::kDATE ? 9 : w == Rw::kTIME ? 10 : 11;
        // The three type flags exclude one another, so the old one is cleared before the new one
        // is set. The last type word in the text wins.
        p->flags &= ~(DT_DATETIME_DATE | DT_DATETIME_TIME | DT_DATETIME_TIMESTAMP);
        p->flags |= w == Rw::kDATE ? DT_DATETIME_DATE : w == Rw::kTIME ? DT_DATETIME_TIME
                                                                         : DT_DATETIME_TIMESTAMP;
        return;
      case Rw::kMINIMUM:
      case Rw::kMAXIMUM:
        expect_equals();
        limit();
        if (w == Rw::kMINIMUM) {
          p->flags |= DT_DATETIME_MINIMUM;
          // The limit is kept as a full timestamp whatever form it was written in: a bare time has
          // a zero date, and a bare date a zero time.
          value_to_ts(&g_state.val, &p->minimum);
        } else {
          p->flags |= DT_DATETIME_MAXIMUM;
          value_to_ts(&g_state.val, &p->maximum);
        }
        return;
      case Rw::kSPLIT:
        expect_equals();
        // SPLIT takes exactly four numbers, separated by commas.
        for (int i = 0; i < 4; ++i) {
          if (i) expect_char(',');
          p->split[i] = static_cast<int32_t>(num());
        }
        p->flags |= DT_DATETIME_SPLIT;
        return;
      case Rw::kSTART: {
        expect_equals();
        SQL_DATE_STRUCT d{};
        date_parts(d);
        // Stored as a day number. The packed conversions turn it back into a date and use only its
        // year.
        p->start_day = ymd_to_jdnl(d.year, d.month, d.day, 0);
        return;
      }
      default: break;
    }
    if (clause == Rw::kJULIAN && w == Rw::kINTERVAL) {
      expect_equals();
      p->interval = unit();
      return;
    }
    if (clause == Rw::kBITPATTERN) {
      switch (w) {
        case Rw::kJD_INTERVAL: expect_equals(); p->jd_interval = unit(); return;
        case Rw::kJT_INTERVAL: expect_equals(); p->jt_interval = unit(); return;
        case Rw::kJTS_INTERVAL: expect_equals(); p->jts_interval = unit(); return;
        case Rw::kPATTERN:
          expect_char('(');
          for (;;) {
            int32_t e = element();
            expect_char('[');
            uint8_t b = byte();
            expect_char(':');
            uint8_t low = byte();
            expect_char(':');
            uint8_t bits = byte();
            expect_char(']');
            // The list is emptied only once the first item has been read whole, and before the
            // capacity test, so a full list from an earlier parse does not block the new one.
            start_mnemonics(p->pattern_count);
            if (p->pattern_count >= 17) syntax_error();
            p->pattern[p->pattern_count++] = DTPatternItem{e, b, low, bits};
            if (!at_char(',')) break;
            next();
          }
          expect_char(')');
          return;
        default: syntax_error();
      }
    }
    if (clause == Rw::kCALCULATED && w == Rw::kFORMAT) {
      // The list may be written as FORMAT(...) or as FORMAT = ... without parentheses.
      bool parenthesised = at_char('(');
      if (parenthesised) next(); else expect_equals();
      for (;;) {
        int32_t e = element();
        // The number in brackets is optional and counts as 1 when left out; the store below also
        // raises a 0 to 1.
        int32_t m = 1;
        if (at_char('[')) {
          next();
          m = static_cast<int32_t>(num());
          expect_char(']');
        }
        start_mnemonics(p->calculated_count);
        if (p->calculated_count >= 20) syntax_error();
        p->calculated[p->calculated_count++] = DTCalculatedItem{e, m < 1 ? 1 : m};
        if (!at_char(',')) break;
        next();
      }
      if (parenthesised) expect_char(')');
      return;
    }
    if (clause == Rw::kFORMATTED) {
      switch (w) {
        case Rw::kFORMAT:
          expect_equals();
          for (;;) {
            DTFormattedItem item{};
            // A separator can be written quoted or bare. Quoting admits any single character, a
            // bare one must be in the separator set, and anything else has to be an element word.
            if (peek().kind == Tok::QuotedChar) {
              item = {DT_EL_SEPARATOR, next().text[0]};
            } else if (peek().kind == Tok::Char && is_separator_char(peek().ch)) {
              item = {DT_EL_SEPARATOR, next().ch};
            } else {
              item.element = element();
            }
            start_mnemonics(p->formatted_count);
            if (p->formatted_count >= 24) syntax_error();
            p->formatted[p->formatted_count++] = item;
            if (!at_char(',')) break;
            next();
          }
          return;
        case Rw::kMONTHS: expect_equals(); text_into(p->months, sizeof(p->months)); return;
        case Rw::kEXTEND_YY:
          expect_equals();
          p->extend_yy[0] = byte();
          expect_char(',');
          p->extend_yy[1] = byte();
          p->flags |= DT_DATETIME_EXTEND_YY;
          return;
        default: syntax_error();
      }
    }
    // Reached by JULIAN and CALCULATED clauses when the word is none of theirs.
    syntax_error();
  }
};

}  // namespace
}  // namespace tw::dt

using namespace tw::dt;

extern "C" {

// Default get and put routines indexed by SQL kind, which setup_sql copies into a descriptor that
// has none.
DTSqlRoutines dt_sql_routines[6] = {};

// Copies a text without its surrounding quotes, cuts it to capacity - 1 characters and always
// terminates it. With a capacity below 1 the destination is left untouched.
char* string_copy(char* destination, const char* text, int32_t capacity) {
  if (capacity < 1) return destination;
  const char* from = text;
  size_t n = strlen(text);
  if (text[0] == '"') {
    const char* last = strrchr(text, '"');
    from = text + 1;
    // Everything from the last quote on is dropped. When the opening quote is the only one, last
    // equals text, and just that one character is removed.
    n = last > text ? static_cast<size_t>(last - from) : n - 1;
  }
  if (n > static_cast<size_t>(capacity - 1)) n = static_cast<size_t>(capacity - 1);
  memcpy(destination, from, n);
  destination[n] = '\0';
  return destination;
}

// Turns a text into the bytes of a null value: pairs of hexadecimal digits after a lower-case 0x,
// or else the characters themselves. A longer result is cut at capacity, and count receives the
// number of bytes stored.
int32_t setup_null_value(unsigned char* destination, int32_t capacity, int32_t* count,
                         const char* text) {
  char copy[256];
  string_copy(copy, text, static_cast<int32_t>(sizeof(copy)));
  size_t n = strlen(copy);
  int32_t out = 0;
  if (n >= 2 && copy[0] == '0' && copy[1] == 'x') {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return 0;  // not a hexadecimal digit: counts as 0
    };
    // Only whole pairs count, so 0x1F2 gives the single byte 1F, and 0x alone gives none.
    for (size_t i = 2; i + 1 < n && out < capacity; i += 2)
      destination[out++] = static_cast<unsigned char>(hex(copy[i]) * 16 + hex(copy[i + 1]));
  } else {
    for (size_t i = 0; i < n && out < capacity; ++i) destination[out++] = static_cast<unsigned char>(copy[i]);
  }
  *count = out;
  return 0;
}

void value_to_ts(const Value* value, SQL_TIMESTAMP_STRUCT* ts) {
  *ts = SQL_TIMESTAMP_STRUCT{};
  // The codes are those that limit sets. Fields a type does not supply stay zero, and any other
  // type leaves the whole timestamp zero.
  switch (value->type) {
    case 7:
      ts->year = value->payload.date.year;
      ts->month = value->payload.date.month;
      ts->day = value->payload.date.day;
      break;
    case 8:
      ts->hour = value->payload.time.hour;
      ts->minute = value->payload.time.minute;
      ts->second = value->payload.time.second;
      break;
    case 9: *ts = value->payload.timestamp; break;
    default: break;
  }
}

// Applies a definition on top of what the descriptor already holds, which lets a second text
// refine the first. Returns 0 or 3, with the detail left in the two accessors below. The context
// must not be null; a null text counts as empty.
int32_t dtparse(DTContext* context, const char* text, DTDescriptor* descriptor) {
  g_state = ParserState{};
  g_state.datatype = descriptor;
  g_state.nativeendian = context->native_order;
  g_state.reverseendian = context->reverse_order;
  g_state.nativedouble = context->native_double;
  g_state.nativefloat = context->native_float;
  g_last_message.clear();
  try {
    // Scanning happens inside the try block too, so running out of memory there is reported in the
    // same way.
    Parser parser(scan(text ? text : ""));
    parser.definition();
    g_last_result = 0;
  } catch (const ParseFailure& failure) {
    g_last_result = failure.result;
    // Leaving here skips the two final steps below, so after a failure the formatted list is not
    // reversed and the integer format word is not rebuilt.
    return 3;
  } catch (const std::bad_alloc&) {
    g_last_result = 2;  // the scanner or parser ran out of memory
    yyerror("parser stack overflow");
    return 3;
  }
  DTDescriptor* d = descriptor;
  // For storage other than ASCII and PACKED the list is kept last element first: YYYY, MM, DD is
  // stored as DD, MM, YYYY. This waits until the whole text is read because the storage clause may
  // follow the FORMATTED one. Without the mnemonic_given test, a second text with no list would
  // turn the stored order back.
  if (g_state.mnemonic_given && d->sql_kind == DT_SQL_DATETIME &&
      d->sql.datetime.encoding == DT_ENCODING_FORMATTED && d->storage_kind != DT_STORAGE_ASCII &&
      d->storage_kind != DT_STORAGE_PACKED) {
    DTSqlDatetime& p = d->sql.datetime;
    std::reverse(p.formatted, p.formatted + p.formatted_count);
  }
  if (d->storage_kind == DT_STORAGE_INTEGER) {
    DTIntegerFormat& n = d->storage.integer;
    // Packs the length, the byte order and the low flag byte into one word: length 4, order 2 and
    // flags 1 give 0x00040201. It is computed last because BASE may set the length after the
    // INTEGER clause, and it must be redone if any of the three changes.
    n.format = (static_cast<uint32_t>(d->field_length) << 16) |
               ((static_cast<uint32_t>(n.byte_order) & 0xff) << 8) | (n.flags & 0xff);
  }
  return 0;
}

int32_t dt_last_parse_result(void) { return g_last_result; }
// The pointer leads into the stored message, so it must be used or copied before the next dtparse.
const char* dt_last_parse_message(void) { return g_last_message.c_str(); }

}  // extern "C"
