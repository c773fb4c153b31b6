// The comparisons the fetch tests on each record before handing it out: a
// qualifier "column op integer constant" over a column the engine reads as
// a 32-bit integer, decided from the column's own read of the record, so a
// record that fails it never leaves the driver.
#ifndef TW_STORAGEDRIVER_ROW_TESTS_H
#define TW_STORAGEDRIVER_ROW_TESTS_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Keeps, from the qualifiers of a query start, up to RDI_ROW_TESTS that the
// engine itself would decide by comparing the column's integer with the
// constant: a plain column of the table, a comparison (7 to 12) with a
// non-NULL integer value, the column's SQL type one the engine holds as an
// integer. Any other qualifier is left to the engine, as before.
void rdi_setup_row_tests(RDIIterator* iterator, RDIQualifier** qualifiers, int32_t count);

#ifdef __cplusplus
}

#include <string.h>

// The column's four bytes read into a 32-bit integer room, as the engine
// reads an integer column: what the kept comparisons look at.
inline constexpr int32_t kRdiIntegerRoom = 4;

inline bool rdi_row_test_holds(int32_t operation, int32_t a, int32_t b) {
  switch (operation) {
    case RDI_OP_LESS: return a < b;
    case RDI_OP_LESS_EQUAL: return a <= b;
    case RDI_OP_GREATER: return a > b;
    case RDI_OP_GREATER_EQUAL: return a >= b;
    case RDI_OP_EQUAL: return a == b;
    default: return a != b;
  }
}

// A test's outcome from the read it holds: -1 when the read did not
// succeed (it decides nothing), 0 for NULL or a comparison that fails, 1
// when the comparison holds.
inline int32_t rdi_row_test_verdict(const RDIRowTest& test) {
  if (test.result != 0) return -1;
  if (test.length == -1) return 0;
  int32_t value = 0;
  memcpy(&value, test.bytes, sizeof value);
  return rdi_row_test_holds(test.operation, value, test.constant) ? 1 : 0;
}

// 1 when the record in the table's buffer may be handed out, 0 when a kept
// comparison is false or its column is NULL (the WHERE term is then not
// true). A column whose read does not succeed decides nothing: the record
// goes out and the engine meets the same result when it reads the column.
// Inline in the fetch loops, which run it on every record.
inline int32_t rdi_row_passes(RDIIterator* it) {
  const uint32_t serial = ++it->row_serial;
  const int32_t count = it->row_test_count;
  if (count == 1) {
    // The usual one comparison, with no loop state kept across its read.
    RDIRowTest& test = it->row_tests[0];
    RDIColumn* c = test.column;
    test.length = 0;
    test.result = c->get(c, test.bytes, kRdiIntegerRoom, &test.length);
    test.serial = serial;
    return rdi_row_test_verdict(test) != 0 ? 1 : 0;
  }
  for (int32_t i = 0; i < count; ++i) {
    RDIRowTest& test = it->row_tests[i];
    const RDIRowTest* same = nullptr;
    for (int32_t j = 0; j < i && same == nullptr; ++j) {
      if (it->row_tests[j].column == test.column) same = &it->row_tests[j];
    }
    if (same != nullptr) {
      memcpy(test.bytes, same->bytes, sizeof test.bytes);
      test.length = same->length;
      test.result = same->result;
    } else {
      RDIColumn* c = test.column;
      test.length = 0;
      test.result = c->get(c, test.bytes, kRdiIntegerRoom, &test.length);
    }
    test.serial = serial;
    const int32_t verdict = rdi_row_test_verdict(test);
    if (verdict < 0) return 1;
    if (verdict == 0) return 0;
  }
  return 1;
}

// RDIGetData's read of a column the last rdi_row_passes read, while that
// record is current and the engine asks for the same four bytes: 1 with the
// bytes, *length and *result the column's get gave then (a failed read is
// not posted twice); 0 when nothing is kept for it.
inline int32_t rdi_kept_read(const RDIIterator* it, const RDIColumn* column, void* buffer, int32_t room,
                             int32_t* length, int32_t* result) {
  if (room != kRdiIntegerRoom) return 0;
  for (int32_t i = 0; i < it->row_test_count; ++i) {
    const RDIRowTest& test = it->row_tests[i];
    if (test.column != column || test.serial != it->row_serial) continue;
    memcpy(buffer, test.bytes, sizeof test.bytes);
    *length = test.length;
    *result = test.result;
    return 1;
  }
  return 0;
}
#endif

#endif
