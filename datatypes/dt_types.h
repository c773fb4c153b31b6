// The data-type library interface: the per-connection context, the type
// descriptor with its storage and SQL parts, the four entry points every
// data-type library exports and the core operations behind them.
// In-memory records only: nothing here is written to a file or the wire.
#ifndef TW_DATATYPES_DT_TYPES_H
#define TW_DATATYPES_DT_TYPES_H

#include <stdint.h>

#include <sqltypes.h>

#include "tw/rdi_interface.h"
#include "support/tw_memory.h"
#include "support/tw_value.h"

#ifdef __cplusplus
extern "C" {
#endif

struct RDIColumn;

// Structure tags, the first word of every part.
#define DT_TAG_ASCII 0x9001
#define DT_TAG_BINARY 0x9002
#define DT_TAG_FLOAT 0x9003
#define DT_TAG_INTEGER 0x9004
#define DT_TAG_PACKED 0x9005
#define DT_TAG_SQLBINARY 0x8001
#define DT_TAG_SQLDATETIME 0x8002
#define DT_TAG_SQLINTERVAL 0x8003
#define DT_TAG_SQLNUMBER 0x8004
#define DT_TAG_SQLSTRING 0x8005
#define DT_STRUCTURE_DIRECT 0x7001

// Null flags of a descriptor.
#define DT_NULLABLE 0x01u
#define DT_NULL_LEADING 0x02u
#define DT_NULL_TRAILING 0x04u
#define DT_NULL_VALUE 0x08u
#define DT_BYTE_REVERSED 0x10u
#define DT_WORD_REVERSED 0x20u
#define DT_PUT_OPERATOR 0x40u
#define DT_GET_OPERATOR 0x80u

enum { DT_SQL_NONE, DT_SQL_BINARY, DT_SQL_DATETIME, DT_SQL_INTERVAL, DT_SQL_NUMBER, DT_SQL_STRING };
enum { DT_STORAGE_NONE, DT_STORAGE_ASCII, DT_STORAGE_BINARY, DT_STORAGE_FLOATING,
       DT_STORAGE_INTEGER, DT_STORAGE_PACKED };

// ASCII flags.
#define DT_ASCII_LEFT 0x1u
#define DT_ASCII_RIGHT 0x2u
#define DT_ASCII_TERMINATOR 0x4u
#define DT_ASCII_ENCODED_LENGTH 0x8u
#define DT_ASCII_CASE 0x10u
#define DT_ASCII_LOWER 0x20u
#define DT_ASCII_UPPER 0x40u
#define DT_ASCII_MIXED 0x80u
#define DT_ASCII_TRIM_LEADING 0x100u
#define DT_ASCII_TRIM_TRAILING 0x200u
#define DT_ASCII_BLANK_NULL 0x400u
#define DT_ASCII_REMOVE_UNPRINTABLE 0x800u
#define DT_ASCII_LEADING_SIGN 0x10000u
#define DT_ASCII_TRAILING_SIGN 0x20000u
#define DT_ASCII_OVERPUNCHED 0x40000u
#define DT_ASCII_DECIMAL_POINT 0x80000u
#define DT_ASCII_DEFAULT_SIGNS 0x100000u
#define DT_ASCII_SIGN_LEFT 0x200000u

// Integer flags (also bits 0-7 of the integer format word).
#define DT_INT_SIGNED 0x01u
#define DT_INT_BIT 0x02u
#define DT_INT_GET 0x04u
#define DT_INT_PUT 0x08u
#define DT_INT_INVERTED 0x10u
#define DT_INT_INCREMENT 0x20u

// Packed flags.
#define DT_PACKED_SIGNED 0x01u
#define DT_PACKED_LEFT 0x02u
#define DT_PACKED_RIGHT 0x04u
#define DT_PACKED_SIGN_ONLY 0x08u
#define DT_PACKED_DECIMAL 0x10u
#define DT_PACKED_ONESCOMP 0x20u
#define DT_PACKED_COMP100 0x40u

// Float flags.
#define DT_FLOAT_SIGN_INVERTED 0x1u
#define DT_FLOAT_POSITIVE_COMPLEMENTED 0x2u
#define DT_FLOAT_NEGATIVE_COMPLEMENTED 0x4u

// A bit range {byte index, lowest bit, number of bits} in one word.
#define DT_RANGE(byte, low, bits) \
  ((uint32_t)(((uint32_t)(byte) << 16) | ((uint32_t)(low) << 8) | (uint32_t)(bits)))
#define DT_RANGE_BYTE(r) (((r) >> 16) & 0xffu)
#define DT_RANGE_LOW(r) (((r) >> 8) & 0xffu)
#define DT_RANGE_BITS(r) ((r) & 0xffu)

typedef struct DTOperator {
  char op;        // + - / * > < % | & : ^
  int32_t value;
} DTOperator;

typedef struct DTAsciiFormat {
  int32_t tag;
  uint32_t flags;
  char padding;
  char terminator;
  int32_t encoded_length;   // bytes of a length prefix
  int32_t byte_order;       // of that prefix
  int32_t trim_count;
  char trim_characters[8];
  int32_t positive_count;
  char positive_signs[8];
  int32_t negative_count;
  char negative_signs[8];
  char overpunch_positive[10];
  char overpunch_negative[10];
  char decimal_point;
  uint8_t decimal_digits;
} DTAsciiFormat;

typedef struct DTBinaryFormat {
  int32_t tag;
} DTBinaryFormat;

typedef struct DTFloatFormat {
  int32_t tag;
  uint32_t flags;
  int32_t excess;
  int32_t exponent_count;
  uint32_t exponent_ranges[4];
  int32_t mantissa_count;
  uint32_t mantissa_ranges[32];
  uint32_t sign_range;
} DTFloatFormat;

typedef struct DTIntegerFormat {
  int32_t tag;
  int32_t byte_order;
  uint32_t flags;
  uint32_t format;          // the integer format word, computed after parsing
  int32_t put_count;
  DTOperator put_operations[8];
  int32_t get_count;
  DTOperator get_operations[8];
  uint8_t bit;
} DTIntegerFormat;

typedef struct DTPackedFormat {
  int32_t tag;
  uint32_t flags;
  uint8_t decimal_digits;
  int32_t positive_count;
  uint8_t positive_nibbles[8];
  int32_t negative_count;
  uint8_t negative_nibbles[8];
} DTPackedFormat;

typedef struct DTSqlBinary {
  int32_t tag;
  uint32_t flags;           // 1 external file, 2 remove file; string: 4 binary,
                            // 8 hex lower, 0x10 hex upper, 0x20 octal
  char path[104];
  char prefix[16];
  char extension[8];
} DTSqlBinary, DTSqlString;

typedef struct DTSqlInterval {
  int32_t tag;
  int32_t interval_type;    // 101 to 113
} DTSqlInterval;

#define DT_NUMBER_MINIMUM 0x1u
#define DT_NUMBER_MAXIMUM 0x2u
#define DT_NUMBER_MULTIPLIER 0x10u
#define DT_NUMBER_OFFSET 0x20u

typedef struct DTSqlNumber {
  int32_t tag;
  uint32_t flags;
  int32_t offset;
  int32_t multiplier;
  Value minimum;
  Value maximum;
} DTSqlNumber;

#define DT_DATETIME_DATE 0x1u
#define DT_DATETIME_TIME 0x2u
#define DT_DATETIME_TIMESTAMP 0x4u
#define DT_DATETIME_MINIMUM 0x8u
#define DT_DATETIME_MAXIMUM 0x10u
#define DT_DATETIME_SPLIT 0x20u
#define DT_DATETIME_EXTEND_YY 0x40u

enum { DT_ENCODING_JULIAN = 1, DT_ENCODING_CALCULATED, DT_ENCODING_FORMATTED,
       DT_ENCODING_BITPATTERN };
// Date elements; separators of a formatted list are element 15.
enum { DT_EL_JD = 1, DT_EL_JT, DT_EL_JTS, DT_EL_DD, DT_EL_DDD, DT_EL_MM, DT_EL_YY, DT_EL_CC,
       DT_EL_YYYY, DT_EL_HH, DT_EL_MN, DT_EL_SS, DT_EL_FF, DT_EL_MMM, DT_EL_SEPARATOR, DT_EL_XY };

typedef struct DTPatternItem {
  int32_t element;
  uint8_t byte_index, low_bit, bits;
} DTPatternItem;

typedef struct DTCalculatedItem {
  int32_t element;
  int32_t multiplier;
} DTCalculatedItem;

typedef struct DTFormattedItem {
  int32_t element;
  char separator;           // the character of a separator item
} DTFormattedItem;

typedef struct DTSqlDatetime {
  int32_t tag;
  uint32_t flags;
  int32_t encoding;         // 1 julian, 2 calculated, 3 formatted, 4 bit pattern
  int32_t sql_type;         // 9, 10 or 11
  int32_t start_day;        // Julian day number of the epoch
  // Julian encoding.
  int32_t interval;         // unit: 1 ns, 2 s, 3 min, 4 h, 5 day
  // Bit-pattern encoding.
  int32_t byte_order;
  int32_t jd_interval, jt_interval, jts_interval;
  int32_t pattern_count;
  DTPatternItem pattern[17];
  // Calculated encoding.
  int32_t calculated_count;
  DTCalculatedItem calculated[20];
  // Formatted encoding.
  int32_t formatted_count;
  DTFormattedItem formatted[24];
  char months[37];
  int32_t extend_yy[2];
  int32_t split[4];
  SQL_TIMESTAMP_STRUCT minimum;
  SQL_TIMESTAMP_STRUCT maximum;
} DTSqlDatetime;

typedef int32_t (*DTGetRoutine)(struct RDIColumn* column, void* buffer, int32_t buffer_length,
                                int32_t* out_length);
typedef int32_t (*DTPutRoutine)(struct RDIColumn* column, Value* value);

struct DTContext;

typedef struct DTDescriptor {
  int32_t structure_id;
  int32_t identifier;
  uint32_t null_flags;
  uint8_t null_byte;
  uint8_t not_null_byte;
  int32_t sql_kind;
  union {
    DTSqlBinary binary;
    DTSqlDatetime datetime;
    DTSqlInterval interval;
    DTSqlNumber number;
    DTSqlString string;
  } sql;
  int32_t storage_kind;
  union {
    DTAsciiFormat ascii;
    DTBinaryFormat binary;
    DTFloatFormat floating;
    DTIntegerFormat integer;
    DTPackedFormat packed;
  } storage;
  int32_t data_length;      // -1: the column's buffer_length
  int32_t field_length;
  int32_t maximum_length;
  int32_t index_type;       // 0 char, 1 int, 2 long, 3 double, 4 float, 0xffff none
  int32_t index_offset;
  int32_t index_length;
  uint32_t index_operators;
  DTOperator put_operator;
  DTOperator get_operator;
  DTGetRoutine get;
  DTPutRoutine put;
  struct DTContext* context;
  unsigned char null_value[255];
  int32_t null_value_length;
} DTDescriptor;

#define DT_MESSAGE_SIZE 512

typedef struct DTContext {
  tw_mem_handle* memory;
  RDICallback callback;          // may be NULL
  void** statement_slot;
  char driver_name[36];
  int32_t native_order;     // 1 big-endian, 2 little-endian
  int32_t reverse_order;
  uint32_t native_int32;
  uint32_t native_int64;
  const DTFloatFormat* native_double;
  const DTFloatFormat* native_float;
  uint32_t stored_int64;
  uint32_t stored_int32;
  uint32_t stored_int16;
  const DTFloatFormat* stored_double;
  char message[DT_MESSAGE_SIZE];
} DTContext;

// A type set's lookup: with a name it answers 3; with an identifier it fills
// the descriptor in the slot or reports 913.
typedef int32_t (*DTLookupRoutine)(DTContext* context, int32_t identifier, const char* name,
                                   struct RDIColumn* column, DTDescriptor** slot);

// The constant float layouts.
extern const DTFloatFormat bigendian_double;
extern const DTFloatFormat littleendian_double;
extern const DTFloatFormat bigendian_float;
extern const DTFloatFormat littleendian_float;
extern const DTFloatFormat stored_double;

// Makes a zeroed context; 3 with a NULL context when it cannot be allocated
// or the driver name does not fit its 35 characters.
int32_t __dtopen(RDICallback callback, tw_mem_handle* memory, void** statement_slot,
                 const char* driver_name, int32_t* family, DTContext** context);
// Builds a descriptor for the column and hangs it with its lengths and
// routines on it: 0, or the error code (posted through dterror).
int32_t __dtload(DTContext* context, int32_t identifier, const char* text,
                 struct RDIColumn* column, DTLookupRoutine lookup);
int32_t __dtfind(DTContext* context, const char* name, struct RDIColumn* column,
                 DTLookupRoutine lookup);
int32_t __dtclose(DTContext* context);

// Formats the error's text and posts it (HY000, the code as native error)
// against the statement in the slot, or keeps it in the context's message.
// Always 3; an unknown code posts nothing.
int32_t dterror(DTContext* context, int32_t code, ...);
int32_t dtposterror(DTContext* context, void* statement, const char* origin, int32_t native,
                    const char* sqlstate, const char* text);
// Callback request 4: the next piece of a value's long data.
int32_t dtgetbuffer(DTContext* context, Value* value, void* buffer, int32_t buffer_length,
                    int32_t* out_length);
// The column's name for messages, "NO NAME" when it has none yet.
const char* dt_column_name(const struct RDIColumn* column);

int32_t get_mnemonic(int32_t width, char* digits, int32_t* length);
int32_t put_mnemonic(char* buffer, int32_t* position, int32_t width, int32_t value);

// Parses a type-definition text into the descriptor: 0, or 3 on a syntax or
// consistency error (what was accepted before stays written).
int32_t dtparse(DTContext* context, const char* text, DTDescriptor* descriptor);
// The result of the last parse as the parser gives it: 0 accepted, 1 syntax
// error, 2 stack exhausted, -1 an inconsistent part.
int32_t dt_last_parse_result(void);
// The parser's last message ("parse error", "Mixed storage types specified", ...).
const char* dt_last_parse_message(void);
int32_t setup_null_value(unsigned char* destination, int32_t capacity, int32_t* count,
                         const char* text);
char* string_copy(char* destination, const char* text, int32_t capacity);
void value_to_ts(const Value* value, SQL_TIMESTAMP_STRUCT* timestamp);

#ifdef __cplusplus
}
#endif

#endif
