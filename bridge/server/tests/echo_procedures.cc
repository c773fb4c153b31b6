// Implementations for the stub tests' server: they keep what they received
// and answer with outputs the test can predict, so that both ends of a call
// are compared. Linked with the real handlers, table and session.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bridge/server/handlers/vabs_procs.h"

namespace {
std::vector<double> kept_reals;
}

// Admits the user "echo" only.
int32_t s_authenticate(RPCHandle*, char* user, char*) {
  return user != nullptr && std::strcmp(user, "echo") == 0 ? 0 : -1;
}

int16_t s_sql_alloc_handle(RPCHandle* h, int32_t version, int16_t type, uint32_t input,
                           uint32_t* made) {
  *made = input + static_cast<uint32_t>(version) * 100u + static_cast<uint32_t>(type);
  return h != nullptr ? 0 : -1;
}

// The length the text arrived with, and its first byte.
int16_t s_sql_exec_direct(uint32_t statement, int32_t length, char* text) {
  if (statement != 0xFEEDBEEFu) return -2;
  return static_cast<int16_t>(length * 1000 + (text != nullptr ? text[0] : 0));
}

// Answers "<dbc>:<info>" cut to the capacity, the buffer length as the
// string length; a capacity of 0 gets no buffer.
int16_t s_sql_get_info_string(uint32_t dbc, uint16_t info, int32_t* length, char* value,
                              int16_t buffer_length, int16_t* string_length) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%u:%u", dbc, info) + 1;
  *string_length = buffer_length;
  if (value == nullptr) return *length == 0 ? 100 : -1;
  const int32_t copied = n < *length ? n : *length;
  std::memcpy(value, text, static_cast<size_t>(copied));
  *length = copied;
  return 0;
}

// Keeps the values; the octet lengths' byte count is the result.
int16_t s_synch_bound_colin_double(uint32_t, uint16_t, int32_t count, double* values,
                                   int32_t lengths_size, int32_t*, int32_t, int32_t*) {
  kept_reals.assign(values, values + count);
  return static_cast<int16_t>(lengths_size);
}

// Gives the kept values back, as many as there is room for; each value's
// position in the octet lengths.
int16_t s_fetch_bound_col_double(uint32_t, uint16_t, int32_t* count, double* values,
                                 int32_t* lengths_size, int32_t* lengths, int32_t* indicators_size,
                                 int32_t*) {
  int32_t n = static_cast<int32_t>(kept_reals.size());
  if (n > *count) n = *count;
  for (int32_t i = 0; i < n; ++i) values[i] = kept_reals[static_cast<size_t>(i)];
  *count = n;
  const int32_t room = *lengths_size / 4;
  for (int32_t i = 0; i < room && i < n; ++i) lengths[i] = i;
  *lengths_size = (room < n ? room : n) * 4;
  *indicators_size = 0;
  return 0;
}

namespace {
int16_t kept_year = 0;
int16_t kept_month_day[2] = {};
}

// Keeps a date; its indicator is the result.
int16_t s_put_data_date(uint32_t, int16_t year, int16_t* month_day, int32_t indicator) {
  kept_year = year;
  std::memcpy(kept_month_day, month_day, sizeof kept_month_day);
  return static_cast<int16_t>(indicator);
}

// Gives the kept date back, with the C type as its indicator.
int16_t s_get_data_date(uint32_t, uint16_t, int16_t c_type, int16_t* year, int16_t* month_day,
                        int32_t* indicator) {
  *year = kept_year;
  std::memcpy(month_day, kept_month_day, sizeof kept_month_day);
  *indicator = c_type;
  return 0;
}
