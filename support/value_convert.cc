// Conversions of values to and from numbers and truth values.
#include "support/tw_numeric.h"
#include "support/tw_value.h"

namespace {

// Reads a value as a double, an int32, a bigint or text, and stores a double or a three-valued
// truth in one. The getters pick a conversion by the value's type and fall back to zero or an
// empty string for NULL and for types without a reading. Conversions between doubles and int32 go
// through one helper, so that reading and storing truncate alike.
bool is_null(const Value* v) { return v == nullptr || v->null_indicator != 0; }

// Truncated toward zero and taken modulo 2^32, as numerics and bigints are;
// NaN and infinities give 0.
int32_t truncate_to_int(double d) { return biginttoint(dbltobigint(d)); }

}  // namespace

extern "C" {

double get_double_from_value(const Value* value) {
  if (is_null(value)) return 0.0;
  switch (value->type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      return value->payload.integer;
    case TW_VALUE_DOUBLE:
      return value->payload.dbl;
    case TW_VALUE_NUMERIC: {
      double d = 0.0;
      numeric_to_double(&value->payload.numeric, &d);
      return d;
    }
    case TW_VALUE_BIGINT:
      // A double holds 53 significant bits, so a bigint beyond 2^53 in magnitude may come back
      // rounded.
      return biginttodbl(value->payload.big);
    default:
      return 0.0;
  }
}

int32_t get_int_from_value(const Value* value) {
  if (is_null(value)) return 0;
  switch (value->type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      return value->payload.integer;
    case TW_VALUE_DOUBLE:
      return truncate_to_int(value->payload.dbl);
    case TW_VALUE_NUMERIC: {
      // Starts at 0 so that the answer is defined whatever the conversion reports; its result is
      // not looked at.
      int32_t n = 0;
      numeric_to_int(&value->payload.numeric, &n);
      return n;
    }
    case TW_VALUE_BIGINT:
      return biginttoint(value->payload.big);
    default:
      return 0;
  }
}

bigint get_bigint_from_value(const Value* value) {
  if (is_null(value)) return inttobigint(0);
  switch (value->type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      return inttobigint(value->payload.integer);
    case TW_VALUE_DOUBLE:
      return dbltobigint(value->payload.dbl);
    case TW_VALUE_NUMERIC: {
      bigint b = inttobigint(0);
      numeric_to_bigint(&value->payload.numeric, &b);
      return b;
    }
    case TW_VALUE_BIGINT:
      return value->payload.big;
    default:
      return inttobigint(0);
  }
}

// Answers a pointer into the value's own buffer, not a copy, so it lasts only as long as that
// buffer. The value's length is not consulted.
const char* get_string_from_value(const Value* value) {
  if (is_null(value) || value->type != TW_VALUE_CHAR || value->payload.text == nullptr) return "";
  return value->payload.text;
}

// Converts to the type the value already has and leaves the null indicator alone: a value marked
// NULL still reads as NULL afterwards.
void set_value_to_double(Value* value, double d) {
  if (value == nullptr) return;
  switch (value->type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      value->payload.integer = truncate_to_int(d);
      break;
    case TW_VALUE_DOUBLE:
      value->payload.dbl = d;
      break;
    case TW_VALUE_NUMERIC: {
      SQL_NUMERIC_STRUCT& num = value->payload.numeric;
      // The target's own precision and scale are passed by value before the structure is
      // overwritten, so the number takes the form its holder declared.
      double_to_numeric(d, &num, num.precision, num.scale);
      break;
    }
    case TW_VALUE_BIGINT:
      value->payload.big = dbltobigint(d);
      break;
    default:
      break;
  }
}

// Looks at the integer payload without checking the type, so the value must be an integer or bit.
// NULL answers 2, the code for unknown.
int32_t get_trivalue_from_value(const Value* value) {
  if (is_null(value)) return 2;
  return value->payload.integer != 0 ? 1 : 0;
}

void set_trivalue_in_value(Value* value, int32_t truth) {
  if (value == nullptr) return;
  value->type = TW_VALUE_INTEGER;
  value->null_indicator = 0;
  // Unknown (2) stores a 0 payload and then the indicator -1, which get_trivalue_from_value reads
  // back as 2.
  value->payload.integer = truth == 1 ? 1 : 0;
  if (truth == 2) value->null_indicator = -1;
}

}  // extern "C"
