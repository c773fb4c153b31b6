// The literal parser: a scanner of the escape literals' tokens and a
// recursive-descent reader of their grammar (one token of look-ahead, the
// grammar's own choices), building dates, times, timestamps and, through the
// support library's MakeInterval, intervals on the handle's private pool.
#include "sqlengine/executor/literal_parser.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "support/tw_literal.h"
#include "support/tw_node.h"
#include "support/tw_node_kinds.h"

namespace {

// Token codes as the grammar sees them; single characters are their own code.
enum Code : int32_t {
  // Codes from 257 up lie above every unsigned char value, so a named token can't collide with a
  // character that stands for itself. The scanned text holds no NUL, so kEnd comes only from the
  // end of the text.
  kEnd = 0,
  kSpace = 257,
  kTo = 258,
  kYear = 259,
  kMonth = 260,
  kDay = 261,
  kHour = 262,
  kMinute = 263,
  kSecond = 264,
  kIdentifier = 265,
  kInteger = 266,
  kQuote = 267,
  kClose = 268,
  kDateOpen = 269,
  kTimeOpen = 270,
  kTimestampOpen = 271,
  kIntervalOpen = 272
};

struct Token {
  int32_t code = kEnd;
  // A view into the string the scanner reads, not a copy and not NUL-terminated. It has to be
  // copied into a std::string before it goes to a function that takes a C string.
  std::string_view text;  // the token's characters without the blanks after it
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The reserved words, sorted, compared without regard to case.
struct Reserved {
  const char* word;
  int32_t code;
};
// Only the scanned word is folded to upper case, so a new entry must be written in upper case and
// placed in sorted order, or the binary search will miss it.
constexpr Reserved kReserved[] = {{"DAY", kDay},       {"HOUR", kHour},     {"MINUTE", kMinute},
                                  {"MONTH", kMonth},   {"SECOND", kSecond}, {"SPACE", kSpace},
                                  {"TO", kTo},         {"YEAR", kYear}};

// Binary search over kReserved. "to" is compared with SECOND at index 4, then found at index 6.
// Any word not in the table comes back as kIdentifier, which no grammar rule accepts.
int32_t check_for_reserved(std::string_view word) {
  std::size_t low = 0, high = sizeof kReserved / sizeof kReserved[0];
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    const std::string_view candidate = kReserved[mid].word;
    int cmp = 0;
    // The shorter word counts as 0 past its end, so a prefix sorts first and never equals the
    // longer word. "MONTHS" against "MONTH" ends with 'S' - 0 > 0 and is no match.
    for (std::size_t i = 0; cmp == 0 && (i < word.size() || i < candidate.size()); ++i) {
      const int a = i < word.size() ? std::toupper(static_cast<unsigned char>(word[i])) : 0;
      const int b = i < candidate.size() ? static_cast<unsigned char>(candidate[i]) : 0;
      cmp = a - b;
    }
    if (cmp == 0) return kReserved[mid].code;
    if (cmp < 0) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return kIdentifier;
}

// The scanner over the parse's own copy of the text. Every token takes the
// blanks that follow it, except that inside the quoted string of an interval
// literal the blanks between two numbers are the separator SPACE.
class Scanner {
 public:
  // The scanner keeps only a view, so the string behind the text must outlive it. Leading blanks
  // are dropped here because tokens drop only the blanks after them.
  explicit Scanner(std::string_view text) : text_(text) {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }

  // Hands out a separator left over from the previous number before scanning on. It also follows
  // the quotes of an interval literal, since scan() needs to know whether it is between them.
  Token next() {
    if (pending_space_) {
      pending_space_ = false;
      return Token{kSpace, text_.substr(space_at_, 1)};
    }
    // The state moves only after the token is scanned: INTERVAL open gives 1, the next quote 2,
    // the one after it 3. In date, time and timestamp literals it stays 0, so their quotes change
    // nothing.
    Token t = scan();
    if (t.code == kIntervalOpen) {
      interval_state_ = 1;
    } else if (t.code == kQuote && interval_state_ == 1) {
      interval_state_ = 2;
    } else if (t.code == kQuote && interval_state_ == 2) {
      interval_state_ = 3;
    }
    return t;
  }

 private:
  std::size_t skip_blanks() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    return pos_ - start;
  }
  // The caller must pass a position no greater than the text's size, because substr throws beyond
  // it. A word that runs past the end simply compares unequal.
  bool at(std::string_view word, std::size_t from) const {
    return text_.substr(from, word.size()) == word;
  }

  Token scan() {
    // The position doesn't move here, so further calls at the end keep returning kEnd.
    if (pos_ >= text_.size()) return Token{kEnd, {}};
    const std::size_t start = pos_;
    const char c = text_[pos_];
    if (is_digit(c)) {
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
      Token t{kInteger, text_.substr(start, pos_ - start)};
      const std::size_t blanks_at = pos_;
      // skip_blanks() has to be the first operand: it must run after every number, whatever the
      // state. In an interval's '3 10:20' the blank after 3 queues a kSpace token; in a timestamp
      // the same blank just vanishes.
      if (skip_blanks() > 0 && interval_state_ == 2 && pos_ < text_.size() &&
          is_digit(text_[pos_])) {
        pending_space_ = true;
        space_at_ = blanks_at;
      }
      return t;
    }
    if (is_letter(c)) {
      while (pos_ < text_.size() &&
             (is_letter(text_[pos_]) || is_digit(text_[pos_]) || text_[pos_] == '_')) {
        ++pos_;
      }
      Token t{0, text_.substr(start, pos_ - start)};
      t.code = check_for_reserved(t.text);
      skip_blanks();
      return t;
    }
    // An opening form is one token made of the brace, optional blanks and the keyword. No blank is
    // needed after the keyword, so {d'2024-01-02'} scans as well. A brace without a known keyword
    // falls through to the single-character case, which the grammar refuses.
    if (c == '{') {
      // The longest of the opening forms wins: "ts" before "t"; d, t and ts
      // are lower case only, INTERVAL upper case only.
      std::size_t p = pos_ + 1;
      while (p < text_.size() && is_blank(text_[p])) ++p;
      int32_t code = 0;
      std::size_t length = 0;
      // Only the leading characters are compared. In "{date" the "d" is taken as the opening form
      // and "ate" becomes an identifier, which is refused where the quote is expected.
      if (at("ts", p)) {
        code = kTimestampOpen;
        length = 2;
      } else if (at("d", p)) {
        code = kDateOpen;
        length = 1;
      } else if (at("t", p)) {
        code = kTimeOpen;
        length = 1;
      } else if (at("INTERVAL", p)) {
        code = kIntervalOpen;
        length = 8;
      }
      if (code != 0) {
        pos_ = p + length;
        Token t{code, text_.substr(start, pos_ - start)};
        skip_blanks();
        return t;
      }
    }
    ++pos_;
    // The cast keeps characters above 127 positive, so their codes stay between 1 and 255.
    Token t{static_cast<unsigned char>(c), text_.substr(start, 1)};
    if (c == '}') t.code = kClose;
    if (c == '\'') t.code = kQuote;
    skip_blanks();
    return t;
  }

  std::string_view text_;
  // Between tokens this rests on a character that is not blank, or on the end of the text.
  std::size_t pos_ = 0;
  int32_t interval_state_ = 0;  // 1 after INTERVAL_OPEN, 2 inside its quotes, 3 after them
  bool pending_space_ = false;
  std::size_t space_at_ = 0;
};

// A refusal of the grammar (1) or of the interval builder (-1); the message
// is in the handle.
struct Refusal {
  int32_t result;
};

// Recursive descent with token_ as the only look-ahead. Each rule starts with its first token
// already in token_ and leaves behind the first token it did not use. Errors leave by throwing
// Refusal, so rules return only on success and their results need no null checks. Every node goes
// on the handle's pool, so an abandoned parse has nothing to free by itself.
class Parser {
 public:
  Parser(dataio_handle* handle, std::string_view text) : handle_(handle), scanner_(text) {
    // Loads the first look-ahead token, which literal() tests at once.
    advance();
  }

  // literal, then the end of the text.
  Value* literal() {
    Value* v = nullptr;
    // The opening token alone selects the rule. interval_literal() consumes its own closing brace,
    // while the other three leave it to expect() here.
    switch (token_.code) {
      case kDateOpen:
        advance();
        v = date_string();
        expect(kClose);
        break;
      case kTimeOpen:
        advance();
        v = time_string();
        expect(kClose);
        break;
      case kTimestampOpen:
        advance();
        v = timestamp_string();
        expect(kClose);
        break;
      case kIntervalOpen:
        advance();
        v = interval_literal();
        break;
      default: refuse();
    }
    // Text after the closing brace refuses the whole literal: {d '2024-01-02'} x fails near 'x'.
    if (token_.code != kEnd) refuse();
    return v;
  }

 private:
  void advance() { token_ = scanner_.next(); }

  // Writes the message, cut to the size of error_text, and throws. The text quoted is the
  // look-ahead token, so it shows where reading stopped; at the end of the input it is empty.
  [[noreturn]] void fail(const char* message, int32_t result) {
    const std::string near(token_.text);
    std::snprintf(handle_->error_text, sizeof handle_->error_text, "%s near '%s'", message,
                  near.c_str());
    throw Refusal{result};
  }
  [[noreturn]] void refuse() { fail("parse error", TW_DATAIO_REFUSED); }
  [[noreturn]] void out_of_memory() { fail("out of memory", TW_DATAIO_REFUSED); }

  void expect(int32_t code) {
    if (token_.code != code) refuse();
    advance();
  }
  std::string integer() {
    if (token_.code != kInteger) refuse();
    // Copied before advance() replaces the token. Callers get digits rather than a number because
    // fractions and numerics depend on leading zeros and on the digit count.
    std::string digits(token_.text);
    advance();
    return digits;
  }
  int32_t integer_value() { return ConvertToInteger(integer().c_str()); }

  // Never returns null: failed allocation leaves through Refusal. The caller fills the payload
  // that belongs to the type.
  Value* value(int32_t type, int32_t length) {
    Value* v = static_cast<Value*>(newNode(TW_NODE_SIZE_VALUE, TW_KIND_VALUE, handle_->pool));
    if (v == nullptr) out_of_memory();
    v->type = type;
    v->length = length;
    return v;
  }
  // The node's size comes from the caller and is not derived from T, so the type, the kind and the
  // size constant must be changed together.
  template <typename T>
  T* node(int32_t kind, std::size_t size) {
    T* n = static_cast<T*>(newNode(size, kind, handle_->pool));
    if (n == nullptr) out_of_memory();
    return n;
  }

  // Each separator is checked by itself, so '2024/01/02' and '2024-01/02' both pass.
  void date_separator() {
    if (token_.code != '-' && token_.code != '/') refuse();
    advance();
  }

  Value* date_string() {
    expect(kQuote);
    const int32_t year = integer_value();
    date_separator();
    const int32_t month = integer_value();
    date_separator();
    const int32_t day = integer_value();
    expect(kQuote);
    // The node is made only after the closing quote has been accepted. The length 6 is the three
    // 16-bit fields of the date structure.
    Value* v = value(TW_VALUE_DATE, 6);
    v->payload.date = SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(year),
                                      static_cast<SQLUSMALLINT>(month),
                                      static_cast<SQLUSMALLINT>(day)};
    return v;
  }

  Value* time_string() {
    expect(kQuote);
    const int32_t hour = integer_value();
    expect(':');
    const int32_t minute = integer_value();
    expect(':');
    const int32_t second = integer_value();
    expect(kQuote);
    Value* v = value(TW_VALUE_TIME, 6);
    v->payload.time = SQL_TIME_STRUCT{static_cast<SQLUSMALLINT>(hour),
                                      static_cast<SQLUSMALLINT>(minute),
                                      static_cast<SQLUSMALLINT>(second)};
    return v;
  }

  // The digits after the point as billionths of a second; digits past the
  // ninth are cut.
  uint32_t fraction() {
    // No point means no fraction, and nothing is consumed. Once a point is there, at least one
    // digit must follow or integer() refuses.
    if (token_.code != '.') return 0;
    advance();
    const std::string digits = integer();
    uint32_t billionths = 0;
    // Always runs nine times, adding zeros for missing digits: "5" gives 500000000 and "05" gives
    // 50000000. The largest result, 999999999, fits in 32 bits.
    for (std::size_t i = 0; i < 9; ++i) {
      billionths = billionths * 10 + (i < digits.size() ? static_cast<uint32_t>(digits[i] - '0') : 0);
    }
    return billionths;
  }

  Value* timestamp_string() {
    expect(kQuote);
    const int32_t year = integer_value();
    date_separator();
    const int32_t month = integer_value();
    date_separator();
    const int32_t day = integer_value();
    // The hour follows the day with no separator token, because the scanner drops blanks outside
    // intervals. A "T" between date and time is scanned as a word and refused, and so is a
    // timestamp without a time.
    const int32_t hour = integer_value();
    expect(':');
    const int32_t minute = integer_value();
    expect(':');
    const int32_t second = integer_value();
    const uint32_t billionths = fraction();
    expect(kQuote);
    Value* v = value(TW_VALUE_TIMESTAMP, 16);
    SQL_TIMESTAMP_STRUCT& ts = v->payload.timestamp;
    ts.year = static_cast<SQLSMALLINT>(year);
    ts.month = static_cast<SQLUSMALLINT>(month);
    ts.day = static_cast<SQLUSMALLINT>(day);
    ts.hour = static_cast<SQLUSMALLINT>(hour);
    ts.minute = static_cast<SQLUSMALLINT>(minute);
    ts.second = static_cast<SQLUSMALLINT>(second);
    ts.fraction = billionths;
    return v;
  }

  // number: INTEGER, INTEGER '.', '.' INTEGER or INTEGER '.' INTEGER; the
  // first digits may already have been read.
  Value* number(const std::string* read_digits) {
    std::string whole;
    bool has_whole = false;
    // With digits passed in, token_ is already the token after them, so an integer found there is
    // not part of this number.
    if (read_digits != nullptr) {
      whole = *read_digits;
      has_whole = true;
    } else if (token_.code == kInteger) {
      whole = integer();
      has_whole = true;
    }
    Value* v = nullptr;
    if (token_.code == '.') {
      advance();
      if (token_.code == kInteger) {
        const std::string fraction_digits = integer();
        v = MakeNumeric(has_whole ? whole.c_str() : "0", fraction_digits.c_str(), handle_->pool);
      } else {
        if (!has_whole) refuse();
        v = MakeNumeric(whole.c_str(), "0", handle_->pool);
      }
    } else {
      if (!has_whole) refuse();
      v = MakeInteger(whole.c_str(), handle_->pool);
    }
    // The characters fit the grammar but the support library made no value, so the result is
    // TW_DATAIO_WRONG and not a refusal.
    if (v == nullptr) fail("Invalid INTERVAL literal", TW_DATAIO_WRONG);
    return v;
  }

  // Packs the fields for MakeInterval. count is how many of first and second were read, leaving
  // out the day and the seconds value: '10:20:30' gives 2, '10:20.5' gives 1 and '.5' gives 0.
  // day_part marks a leading day, year_month the form with a hyphen.
  sql_interval_digits* digits(int32_t day, int32_t first, int32_t second, Value* seconds,
                              int32_t count, int32_t day_part, int32_t year_month) {
    auto* d = node<sql_interval_digits>(TW_KIND_INTERVAL_DIGITS, TW_NODE_SIZE_INTERVAL_DIGITS);
    d->day = day;
    d->first = first;
    d->second = second;
    d->seconds = seconds;
    d->count = count;
    d->day_part = day_part;
    d->year_month = year_month;
    return d;
  }

  // A seconds field after "first:": an integer is the second field, any
  // other number the seconds.
  sql_interval_digits* first_and_seconds(int32_t first, Value* seconds) {
    // '10:20' becomes first 10, second 20, count 2. '10:20.5' becomes first 10 with 20.5 as the
    // seconds value, count 1.
    if (seconds->type == TW_VALUE_INTEGER) {
      return digits(0, first, seconds->payload.integer, nullptr, 2, 0, 0);
    }
    return digits(0, first, 0, seconds, 1, 0, 0);
  }

  // Chooses the form by the token after the first number: a point, a colon, a separator blank, a
  // hyphen or none of these. What the numbers measure is not known yet, since the qualifier comes
  // after the quotes. A sign inside the quotes is refused, because the string must begin with a
  // digit or a point.
  sql_interval_digits* interval_string() {
    if (token_.code == '.') {
      Value* seconds = number(nullptr);
      return digits(0, 0, 0, seconds, 0, 0, 0);
    }
    // Kept as text until the next token shows whether it is a whole field or the integer part of a
    // number with a point.
    const std::string a = integer();
    switch (token_.code) {
      case '.': {
        Value* seconds = number(&a);
        if (seconds->type == TW_VALUE_INTEGER) {
          return digits(0, seconds->payload.integer, 0, nullptr, 1, 0, 0);
        }
        return digits(0, 0, 0, seconds, 0, 0, 0);
      }
      case ':': {
        advance();
        const int32_t first = ConvertToInteger(a.c_str());
        // Covers a second part that starts with a point, as in '10:.5'. Anything else that is no
        // number is refused inside number().
        if (token_.code != kInteger) return first_and_seconds(first, number(nullptr));
        const std::string b = integer();
        // A second colon makes b a field of its own: '10:20:30' gives first 10, second 20 and
        // seconds 30. Without it b may still be the start of a decimal, so it goes to number() as
        // digits.
        if (token_.code == ':') {
          advance();
          Value* seconds = number(nullptr);
          return digits(0, first, ConvertToInteger(b.c_str()), seconds, 2, 0, 0);
        }
        return first_and_seconds(first, number(&b));
      }
      // The scanner produces this separator only between two numbers inside the quotes. The number
      // before it is the day, and the fields after it may stop at any colon.
      case kSpace: {
        advance();
        const int32_t day = ConvertToInteger(a.c_str());
        const int32_t first = integer_value();
        if (token_.code != ':') return digits(day, first, 0, nullptr, 1, 1, 0);
        advance();
        const int32_t second = integer_value();
        // After a day, a fraction is read only in the third field. '3 10:20.5' returns here with
        // the point unread, and the check for the closing quote refuses it.
        if (token_.code != ':') return digits(day, first, second, nullptr, 2, 1, 0);
        advance();
        Value* seconds = number(nullptr);
        return digits(day, first, second, seconds, 2, 1, 0);
      }
      case '-': {
        advance();
        const int32_t second = integer_value();
        // '1-6' gives first 1, second 6, count 2 with year_month set.
        return digits(0, ConvertToInteger(a.c_str()), second, nullptr, 2, 0, 1);
      }
      // The number stands alone, and the token after it is left for the caller's check of the
      // closing quote.
      default: {
        Value* v = number(&a);
        if (v->type == TW_VALUE_INTEGER) return digits(0, v->payload.integer, 0, nullptr, 1, 0, 0);
        return digits(0, 0, 0, v, 0, 0, 0);
      }
    }
  }

  // Returns 0 when there are no parentheses, so an explicit (0) looks the same as no precision.
  int32_t precision() {
    if (token_.code != '(') return 0;
    advance();
    const int32_t p = integer_value();
    expect(')');
    return p;
  }

  sql_interval_field* field(int32_t code, int32_t field_precision) {
    auto* f = node<sql_interval_field>(TW_KIND_INTERVAL_FIELD, TW_NODE_SIZE_INTERVAL_FIELD);
    f->field = code;
    f->precision = field_precision;
    return f;
  }

  // SECOND is left out on purpose: it has different codes as a single field and as an end field,
  // so interval_qualifier() tests for it before coming here. 0 means the token is no field name.
  static int32_t field_code(int32_t token) {
    switch (token) {
      case kYear: return TW_FIELD_YEAR;
      case kMonth: return TW_FIELD_MONTH;
      case kDay: return TW_FIELD_DAY;
      case kHour: return TW_FIELD_HOUR;
      case kMinute: return TW_FIELD_MINUTE;
      default: return 0;
    }
  }

  // Fills either single, for one field, or start and end, for a range with TO. SECOND is tested
  // first because alone it may take both a precision and a scale, as in SECOND(2,3), and because
  // it can't begin a range.
  sql_interval_qualifier* interval_qualifier() {
    auto* q = node<sql_interval_qualifier>(TW_KIND_INTERVAL_QUALIFIER,
                                           TW_NODE_SIZE_INTERVAL_QUALIFIER);
    if (token_.code == kSecond) {
      advance();
      sql_interval_field* f = field(TW_FIELD_SINGLE_SECOND, 0);
      if (token_.code == '(') {
        advance();
        auto* pair = node<sql_precision_scale>(TW_KIND_PRECISION_SCALE, TW_NODE_SIZE_PRECISION_SCALE);
        pair->precision = integer_value();
        if (token_.code == ',') {
          advance();
          pair->scale = integer_value();
        }
        expect(')');
        f->precision_scale = pair;
      }
      q->single = f;
      return q;
    }
    const int32_t start_code = field_code(token_.code);
    if (start_code == 0) refuse();
    advance();
    // The precision is read before the test for TO because it belongs to the first field, as in
    // DAY(3) TO HOUR.
    sql_interval_field* start = field(start_code, precision());
    if (token_.code != kTo) {
      q->single = start;
      return q;
    }
    advance();
    sql_interval_field* end = nullptr;
    if (token_.code == kSecond) {
      advance();
      end = field(TW_FIELD_END_SECOND, precision());
    } else {
      const int32_t end_code = field_code(token_.code);
      if (end_code == 0) refuse();
      advance();
      // Only an end field of SECOND may carry a precision. In DAY TO HOUR(2) the parenthesis stays
      // unread and the check for the closing brace refuses it.
      end = field(end_code, 0);
    }
    q->start = start;
    q->end = end;
    return q;
  }

  // The sign stands before the quotes, and a blank character stands for no sign. The digits and
  // the qualifier are gathered separately and meet only in MakeInterval.
  Value* interval_literal() {
    int32_t sign = ' ';
    if (token_.code == '+' || token_.code == '-') {
      sign = token_.code;
      advance();
    }
    expect(kQuote);
    sql_interval_digits* d = interval_string();
    expect(kQuote);
    sql_interval_qualifier* q = interval_qualifier();
    // The brace is checked here but consumed only after MakeInterval succeeds, so a rejected
    // interval is reported near '}' and not near whatever follows it.
    if (token_.code != kClose) refuse();
    Value* v = MakeInterval(sign, d, q, handle_->pool);
    if (v == nullptr) fail("Invalid INTERVAL literal", TW_DATAIO_WRONG);
    advance();
    return v;
  }

  dataio_handle* handle_;
  Scanner scanner_;
  Token token_;
};

// The date fields, or the time fields, of a date, time or timestamp.
template <typename Moment>
void copy_date(const Moment& from, SQL_TIMESTAMP_STRUCT& out) {
  out.year = from.year;
  out.month = from.month;
  out.day = from.day;
}
template <typename Moment>
void copy_time(const Moment& from, SQL_TIMESTAMP_STRUCT& out) {
  out.hour = from.hour;
  out.minute = from.minute;
  out.second = from.second;
}

// Copies the fields that the kind wants from the literal; false for a pair
// of kind and literal that does not go together.
bool copy_fields(const Value& v, int32_t kind, SQL_TIMESTAMP_STRUCT& out) {
  const bool is_date = v.type == TW_VALUE_DATE;
  const bool is_time = v.type == TW_VALUE_TIME;
  const bool is_timestamp = v.type == TW_VALUE_TIMESTAMP;
  switch (kind) {
    case TW_DATAIO_TIME:
      if (is_time) {
        copy_time(v.payload.time, out);
      } else if (is_timestamp) {
        copy_time(v.payload.timestamp, out);
      } else {
        return false;
      }
      return true;
    case TW_DATAIO_DATE:
      if (is_date) {
        copy_date(v.payload.date, out);
      } else if (is_timestamp) {
        copy_date(v.payload.timestamp, out);
      } else {
        return false;
      }
      return true;
    case TW_DATAIO_TIMESTAMP:
      if (is_timestamp) {
        out = v.payload.timestamp;
      } else if (is_date) {
        copy_date(v.payload.date, out);
      } else {
        return false;
      }
      return true;
    default: return false;
  }
}

}  // namespace

extern "C" {

// The handle lives on the caller's pool, while parsed nodes go on a second pool made here. Null
// when either allocation fails, with the handle given back if it was the second.
dataio_handle* dataio_alloc_handle(tw_mem_handle* pool) {
  auto* h = static_cast<dataio_handle*>(tw_mem_alloc(pool, sizeof(dataio_handle)));
  if (h == nullptr) return nullptr;
  std::memset(h, 0, sizeof *h);
  h->owner_pool = pool;
  h->pool = tw_mem_alloc_handle(nullptr);
  if (h->pool == nullptr) {
    tw_mem_free(pool, h);
    return nullptr;
  }
  return h;
}

void dataio_free_handle(dataio_handle* handle) {
  if (handle == nullptr) return;
  // The private pool goes first because its pointer is stored in the handle. handle->result lives
  // on that pool and must not be used afterwards.
  tw_mem_release_handle(handle->pool);
  tw_mem_free(handle->owner_pool, handle);
}

// The text belongs to the handle: the next dataio_parse overwrites it, so a caller that needs it
// longer must copy it.
const char* dataio_geterror(const dataio_handle* handle) {
  return handle != nullptr ? handle->error_text : "";
}

// Parses the literal into handle->result, then converts it into out as kind asks. For the date,
// time and timestamp kinds out is an SQL_TIMESTAMP_STRUCT, for the interval kind a Value. The
// private pool is not emptied between parses, so nodes of earlier literals stay until the handle
// is freed.
int32_t dataio_parse(dataio_handle* handle, const char* text, void* out, int32_t kind) {
  if (handle == nullptr || text == nullptr) return TW_DATAIO_REFUSED;
  handle->error_text[0] = '\0';
  // Cleared first so that a failed parse leaves null here and not the previous literal's value.
  handle->result = nullptr;
  if (kind == TW_DATAIO_DATE || kind == TW_DATAIO_TIME || kind == TW_DATAIO_TIMESTAMP) {
    // Done before parsing, so out is all zeros after a refusal, and the fields copy_fields()
    // leaves alone are zero after a success.
    if (out != nullptr) std::memset(out, 0, sizeof(SQL_TIMESTAMP_STRUCT));
  }
  try {
    // Must be declared before the parser and outlive it, since the scanner and its tokens only
    // point into this string.
    std::string copy(text);
    for (char& c : copy) {
      // Turns carriage returns and other control characters into blanks, which the scanner then
      // skips; is_blank() alone knows only space, tab and newline.
      if (std::iscntrl(static_cast<unsigned char>(c))) c = ' ';
    }
    Parser parser(handle, copy);
    handle->result = parser.literal();
  } catch (const Refusal& refusal) {
    return refusal.result;
  } catch (...) {
    std::snprintf(handle->error_text, sizeof handle->error_text, "%s", "out of memory");
    return TW_DATAIO_REFUSED;
  }
  // Without an output the call only checks the syntax and leaves the value in handle->result.
  if (out == nullptr) return TW_DATAIO_OK;
  switch (kind) {
    case TW_DATAIO_DATE:
    case TW_DATAIO_TIME:
    case TW_DATAIO_TIMESTAMP:
      if (!copy_fields(*handle->result, kind, *static_cast<SQL_TIMESTAMP_STRUCT*>(out))) {
        // The literal itself was read correctly but doesn't suit the kind, so handle->result stays
        // set and error_text stays empty.
        return TW_DATAIO_WRONG;
      }
      return TW_DATAIO_OK;
    case TW_DATAIO_INTERVAL:
      set_value_to_interval(static_cast<Value*>(out), handle->result);
      return TW_DATAIO_OK;
    default: return TW_DATAIO_OK;
  }
}

}  // extern "C"
