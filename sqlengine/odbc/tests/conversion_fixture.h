// In-process fixture of the value converters: a statement record with its
// own diagnostic area on a pool, Values of every type made on that pool, and
// the SQLSTATEs a call left behind.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/tw_diag.h"
#include "support/tw_long_buffer.h"
#include "support/tw_memory.h"
#include "support/tw_node.h"
#include "support/tw_registry.h"
#include "support/tw_value.h"
#include "tw/engine_handles.h"
#include "tw/testing/scoped_env.h"
#include "tw/testing/temp_dir.h"

namespace tw::testing {

// Keeps what a converter call works on in one memory pool: the constructor makes the pool, a
// statement with its error list, and a row descriptor for that statement. The value makers
// allocate a Value from the same pool, tag its type and fill the matching payload member, so a
// test frees none of them itself. Calling clear() before a conversion lets states() report just
// what that conversion posted. Values and column records stay valid until the destructor releases
// the pool.
class ConversionTest : public TempDirTest {
 public:
  ConversionTest() : tmpdir_("TMPDIR", dir_.path().string()) {
    pool_ = tw_mem_alloc_handle(nullptr);
    stmt_ = static_cast<engine_statement*>(
        newNode(sizeof(engine_statement), ENGINE_TAG_STATEMENT, pool_));
    stmt_->pool = pool_;
    // states() and clear() dereference this header, so it has to exist before a test body runs.
    stmt_->errors = CreateErrorHeader(pool_, nullptr);
    registry_ = open_registry();
    ird_ = static_cast<engine_descriptor*>(
        newNode(sizeof(engine_descriptor), ENGINE_TAG_DESCRIPTOR, pool_));
    ird_->pool = pool_;
    ird_->desc_type = 10012;
    // Both pointers get the same descriptor, so what set_columns() and column() change is seen
    // through either.
    stmt_->ird = stmt_->ird_current = ird_;
    set_columns(1);
  }
  ~ConversionTest() override {
    // The pool goes first, while the registry that its long buffers were created with is still
    // open.
    tw_mem_release_handle(pool_);
    close_registry(registry_);
  }

  // Clears the diagnostics before the next call.
  void clear() { SetupErrorHeader(stmt_->errors, 0); }

  // The SQLSTATEs of the records posted since the last clear, joined by ",".
  std::string states() const {
    std::string out;
    // Follows the list from its head: records 01004 and 22003 in that order give "01004,22003",
    // and an empty list gives "".
    for (const ErrorRecord* r = stmt_->errors->first; r != nullptr; r = r->next) {
      if (!out.empty()) out += ",";
      out += r->sqlstate;
    }
    return out;
  }

  // Gives the IRD count zeroed column records (record 0, the bookmark, too).
  void set_columns(int16_t count) {
    // Column numbers serve directly as indexes, hence the extra record: set_columns(3) allocates
    // records 0 to 3. The array is replaced, not extended, so earlier column settings are lost and
    // references taken from column() no longer reach the descriptor.
    ird_->records = static_cast<engine_descriptor_record*>(
        tw_mem_alloc(pool_, sizeof(engine_descriptor_record) * static_cast<std::size_t>(count + 1)));
    std::memset(ird_->records, 0, sizeof(engine_descriptor_record) * static_cast<std::size_t>(count + 1));
    ird_->count = count;
  }
  engine_descriptor_record& column(int i) { return ird_->records[i]; }

  Value* make(int32_t type) {
    Value* v = NewValue(pool_, 0);
    v->type = type;
    v->null_indicator = 0;
    return v;
  }
  Value* integer(int32_t n, int32_t type = TW_VALUE_INTEGER) {
    Value* v = make(type);
    v->payload.integer = n;
    return v;
  }
  Value* dbl(double d) {
    Value* v = make(TW_VALUE_DOUBLE);
    v->payload.dbl = d;
    return v;
  }
  Value* big(int64_t n) {
    Value* v = make(TW_VALUE_BIGINT);
    v->payload.big = tw::to_bigint(n);
    return v;
  }
  Value* text(std::string_view s) {
    // The extra byte holds the terminator, which length leaves out: "abc" asks for 4 bytes and
    // gets length 3. Copying by size keeps embedded zero bytes.
    Value* v = NewValue(pool_, static_cast<int32_t>(s.size()) + 1);
    v->type = TW_VALUE_CHAR;
    v->null_indicator = 0;
    std::memcpy(v->payload.text, s.data(), s.size());
    v->payload.text[s.size()] = '\0';
    v->length = static_cast<int32_t>(s.size());
    return v;
  }
  Value* binary(std::string_view s) {
    Value* v = NewValue(pool_, static_cast<int32_t>(s.size()) + 1);
    v->type = TW_VALUE_BINARY;
    v->null_indicator = 0;
    std::memcpy(v->payload.bytes, s.data(), s.size());
    // Binary values carry their size in both fields, and no terminator is written.
    v->length = v->data_length = static_cast<int32_t>(s.size());
    return v;
  }
  Value* date(int16_t y, uint16_t m, uint16_t d) {
    Value* v = make(TW_VALUE_DATE);
    v->payload.date = {y, m, d};
    return v;
  }
  Value* time(uint16_t h, uint16_t m, uint16_t s) {
    Value* v = make(TW_VALUE_TIME);
    v->payload.time = {h, m, s};
    return v;
  }
  Value* timestamp(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s,
                   uint32_t fraction = 0) {
    Value* v = make(TW_VALUE_TIMESTAMP);
    v->payload.timestamp = {y, mo, d, h, mi, s, fraction};
    return v;
  }
  // A numeric of the magnitude (small enough for 64 bits) at the scale.
  Value* numeric(uint64_t magnitude, int scale, bool negative = false, int precision = 10) {
    Value* v = make(TW_VALUE_NUMERIC);
    SQL_NUMERIC_STRUCT& n = v->payload.numeric;
    std::memset(&n, 0, sizeof n);
    n.precision = static_cast<SQLCHAR>(precision);
    n.scale = static_cast<SQLSCHAR>(scale);
    n.sign = negative ? 0 : 1;
    // The magnitude is stored lowest byte first, and the memset leaves the bytes above the eighth
    // zero. For 123.45 pass 12345 with scale 2: 12345 is 0x3039, so val[0] is 0x39 and val[1] is
    // 0x30.
    for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
    return v;
  }
  // An interval of the kind (1 to 13) with its five fields.
  Value* interval(int kind, bool negative, uint32_t f1, uint32_t f2 = 0, uint32_t f3 = 0,
                  uint32_t f4 = 0, uint32_t fraction = 0) {
    const bool year_month = kind == SQL_IS_YEAR || kind == SQL_IS_MONTH ||
                            kind == SQL_IS_YEAR_TO_MONTH;
    Value* v = make(year_month ? TW_VALUE_YEAR_MONTH_INTERVAL : TW_VALUE_DAY_TIME_INTERVAL);
    SQL_INTERVAL_STRUCT& i = v->payload.interval;
    std::memset(&i, 0, sizeof i);
    i.interval_type = static_cast<SQLINTERVAL>(kind);
    i.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    // Each argument has a fixed place whatever the kind: a month interval of 5 needs f1 = 0 and f2
    // = 5, and an hour interval likewise takes its hours in f2. Year-month kinds ignore f3, f4 and
    // fraction.
    if (year_month) {
      i.intval.year_month.year = f1;
      i.intval.year_month.month = f2;
    } else {
      i.intval.day_second.day = f1;
      i.intval.day_second.hour = f2;
      i.intval.day_second.minute = f3;
      i.intval.day_second.second = f4;
      i.intval.day_second.fraction = fraction;
    }
    return v;
  }
  // Long character (SQL_LONGVARCHAR) or binary data in a long buffer.
  Value* long_data(std::string_view s, bool binary) {
    Value* v = make(binary ? TW_VALUE_LONG_BINARY : TW_VALUE_LONG_CHAR);
    v->long_data = allocate_long_buffer(pool_, 0, 0, registry_,
                                        binary ? SQL_LONGVARBINARY : SQL_LONGVARCHAR);
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_NE(v->long_data, nullptr);
    if (!s.empty()) {
      EXPECT_EQ(append_to_long_buffer(v->long_data, s.data(), static_cast<SQLLEN>(s.size())), 0);
    }
    // Puts the read position back at the start, so that a converter sees the data from its first
    // byte.
    rewind_long_buffer(v->long_data);
    return v;
  }
  Value* null_value(int32_t type) {
    Value* v = make(type);
    // Only the indicator marks the null; the type stays set and the payload is left unfilled.
    v->null_indicator = -1;
    return v;
  }

  ScopedEnv tmpdir_;
  registry* registry_ = nullptr;
  engine_descriptor* ird_ = nullptr;
  tw_mem_handle* pool_ = nullptr;
  engine_statement* stmt_ = nullptr;
};

}  // namespace tw::testing
