// One bound parameter's array back to the client, through a real server over
// the real driver manager with SQLite's driver: the values the client pushed
// into the server's buffers come back with their lengths and indicators, and
// every count a client sends is checked before anything is written.
#include <cstring>

#include "bridge/server/tests/odbc_session.h"

namespace tw::bridge::server::testing {
namespace {

// Buffer length bound for the name parameter: ten characters, the column size given at the
// binding, plus a terminator. Two sets therefore take 22 bytes in the vector. The tests below also
// expect the server to hold one byte more per set, 2 * (11 + 1) = 24.
constexpr int32_t kNameRoom = 11;

// Fixture for reading bound parameters back. Its tests start from bind_two_sets(), then ask for
// one parameter at a time through the typed fetch calls, so nothing is prepared or executed here.
class BoundArrays : public SqliteSession {
 protected:
  // Two parameter sets: ids, smalls, ratios and names, pushed into the
  // server's buffers as a client does before an execution.
  void bind_two_sets() {
    open_statement();
    // A failed ASSERT returns from this helper only; the calling test records the failure and goes
    // on.
    ASSERT_NE(stmt_, 0u);
    // The set count is what later calls are measured against: the refusals in the last test report
    // "expected 2" because of this value.
    ASSERT_EQ(sql_set_stmt_attr_integer(link_, stmt_, SQL_ATTR_PARAMSET_SIZE, 2, 0), SQL_SUCCESS);
    // The 1 after SQL_INTEGER and the last 1 are flags, not addresses: they ask for a data buffer
    // and for a length and indicator array on the server's side. The 4 before the last flag is the
    // size of one value.
    ASSERT_EQ(sql_bind_parameter(link_, stmt_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 1, 10, 0, 4, 1),
              SQL_SUCCESS);
    ASSERT_EQ(sql_bind_parameter(link_, stmt_, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 1, 15, 0, 8, 1),
              SQL_SUCCESS);
    ASSERT_EQ(sql_bind_parameter(link_, stmt_, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 10, 0,
                                 kNameRoom, 1),
              SQL_SUCCESS);
    std::vector<std::vector<char>> buffers;
    std::vector<RPCWVElement> elements;
    // Copies the bytes into a buffer of its own and records length and type, leaving the base null
    // until the loop before the call fills it. The order of the add() calls is the layout of the
    // vector: octet lengths, indicators, then values, parameter by parameter, nine elements in
    // all.
    auto add = [&](const void* bytes, size_t length, int16_t type) {
      buffers.emplace_back(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + length);
      elements.push_back(RPCWVElement{nullptr, static_cast<int32_t>(length), type});
    };
    const int32_t zero[2] = {0, 0};
    const int32_t ids[2] = {41, -7};
    add(zero, 8, 16);
    add(zero, 8, 16);
    add(ids, 8, 16);
    add(zero, 8, 16);
    add(zero, 8, 16);
    // Doubles do not travel as raw 8-byte values: each takes a slot of VAB_REAL_SLOT bytes written
    // by vab_write_real_slots(), so the element's size is two slots, not 16 bytes.
    std::vector<char> slots(2 * VAB_REAL_SLOT);
    const double ratios[2] = {2.25, -1e300};
    vab_write_real_slots(ratios, 2, slots.data());
    add(slots.data(), slots.size(), 4);
    // The same array is sent as octet lengths and as indicators. The first name is 3 bytes long
    // and the second is NULL, whatever its bytes hold.
    const int32_t name_lengths[2] = {3, SQL_NULL_DATA};
    add(name_lengths, 8, 16);
    add(name_lengths, 8, 16);
    // Exactly 22 bytes: "abc" and eight zeros fill the first 11-byte slot, ten z's and a zero the
    // second. The z's belong to the NULL set, so they are filler that no length vouches for.
    add("abc\0\0\0\0\0\0\0\0zzzzzzzzzz\0", 2 * kNameRoom, 4);
    for (size_t i = 0; i < elements.size(); ++i) elements[i].base = buffers[i].data();
    ASSERT_EQ(synch_bound_paramswv(link_, stmt_, static_cast<int32_t>(elements.size()), elements.data()),
              SQL_SUCCESS)
        << last_diag().message;
  }

  Diag last_diag() { return last_diag_rec(link_, SQL_HANDLE_STMT, stmt_); }
};

// Reads the three parameters back through the integer, double and character calls. Integer and
// character capacities are in bytes, while the double call counts values.
TEST_F(BoundArrays, EachTypedMemberBringsBackTheParameterArray) {
  bind_two_sets();
  // Lengths and indicators start at 9 so that the zeros expected below prove the call wrote them.
  int32_t ids[2] = {}, lengths[2] = {9, 9}, indicators[2] = {9, 9};
  // These counts go in as the room offered and come back as the amount delivered. Two sets of
  // 4-byte integers make 8, and the length and indicator arrays need 8 as well.
  int32_t bytes = 8, length_bytes = 8, indicator_bytes = 8;
  ASSERT_EQ(fetch_bound_param_integer(link_, stmt_, 1, &bytes, ids, &length_bytes, lengths, &indicator_bytes,
                                      indicators),
            SQL_SUCCESS)
      << last_diag().message;
  EXPECT_EQ(bytes, 8);
  EXPECT_EQ(ids[0], 41);
  EXPECT_EQ(ids[1], -7);
  EXPECT_EQ(lengths[1], 0);
  EXPECT_EQ(indicators[0], 0);
  double ratios[2] = {};
  // A count of 2 means two doubles, not two bytes. A zero count with a null pointer tells the
  // server that lengths or indicators are not wanted.
  int32_t count = 2, none = 0;
  ASSERT_EQ(fetch_bound_param_double(link_, stmt_, 2, &count, ratios, &none, nullptr, &none, nullptr),
            SQL_SUCCESS)
      << last_diag().message;
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ratios[0], 2.25);
  EXPECT_EQ(ratios[1], -1e300);
  int32_t name_lengths[2] = {};
  length_bytes = 8;
  // Five bytes larger than the 22 offered and zeroed, so the text stays terminated whatever
  // arrives.
  char names[2 * kNameRoom + 5] = {};
  int32_t name_bytes = 2 * kNameRoom;
  ASSERT_EQ(fetch_bound_param(link_, stmt_, 3, &name_bytes, names, &length_bytes, name_lengths, &none, nullptr),
            SQL_SUCCESS);
  // Without the indicators the whole buffer travels.
  EXPECT_EQ(name_bytes, 2 * kNameRoom);
  EXPECT_STREQ(names, "abc");
  EXPECT_EQ(name_lengths[0], 3);
  EXPECT_EQ(name_lengths[1], SQL_NULL_DATA);
}

// Shows how the byte count is chosen for character data. With indicators requested, a first
// indicator of 3 gives 3 + 1 = 4 bytes, cut to the capacity. Without them the capacity decides,
// cut to the server's buffer: 27 offered yields 24.
TEST_F(BoundArrays, TheFirstIndicatorTellsHowManyBytesOfAParameterTravel) {
  bind_two_sets();
  struct Case {
    const char* what;
    int32_t capacity;
    bool indicators;
    int32_t copied;
  } cases[] = {
      {"indicator 3: the value and its terminator", 2 * kNameRoom, true, 4},
      {"indicator 3 at capacity 3: the capacity", 3, true, 3},
      {"no indicators output: the capacity", 5, false, 5},
      {"a capacity past the buffer: the buffer", 2 * kNameRoom + 5, false, 2 * (kNameRoom + 1)},
      {"no room", 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One byte more than the capacity, filled with '#', so a write past the capacity shows up in
    // the last element.
    std::vector<char> data(static_cast<size_t>(c.capacity) + 1, '#');
    int32_t indicators[2] = {};
    int32_t count = c.capacity, indicator_bytes = c.indicators ? 8 : 0, none = 0;
    ASSERT_EQ(fetch_bound_param(link_, stmt_, 3, &count, data.data(), &none, nullptr, &indicator_bytes,
                                c.indicators ? indicators : nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(count, c.copied);
    EXPECT_EQ(data[static_cast<size_t>(c.capacity)], '#');  // nothing past the capacity
  }
  // A NULL first value sends nothing: the second set as the first.
  ASSERT_EQ(sql_set_stmt_attr_integer(link_, stmt_, SQL_ATTR_PARAMSET_SIZE, 1, 0), SQL_SUCCESS);
  // Parameter 1 is bound again, now as text, because the short vector below describes the first
  // parameter alone.
  ASSERT_EQ(sql_bind_parameter(link_, stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 10, 0, kNameRoom, 1),
            SQL_SUCCESS);
  const int32_t null_data = SQL_NULL_DATA;
  // Octet length, indicator and value for one set. Ten x's and the literal's terminator make the
  // 11 bytes of kNameRoom. Parameters 2 and 3 were not unbound here, and a vector that stops after
  // the first is still expected to succeed.
  RPCWVElement elements[3] = {{const_cast<int32_t*>(&null_data), 4, 16},
                              {const_cast<int32_t*>(&null_data), 4, 16},
                              {const_cast<char*>("xxxxxxxxxx"), kNameRoom, 4}};
  ASSERT_EQ(synch_bound_paramswv(link_, stmt_, 3, elements), SQL_SUCCESS) << last_diag().message;
  char data[kNameRoom] = {};
  int32_t indicator = 0, count = kNameRoom, indicator_bytes = 4, none = 0;
  ASSERT_EQ(fetch_bound_param(link_, stmt_, 1, &count, data, &none, nullptr, &indicator_bytes, &indicator),
            SQL_SUCCESS);
  // No bytes come back although the client sent ten x's: the NULL indicator outranks the contents
  // of the buffer.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(indicator, SQL_NULL_DATA);
}

// The server derives a set count from each byte count and compares it with the two sets in force.
// A mismatch must fail with an exact message and leave none of the parameter's values in the
// caller's array.
TEST_F(BoundArrays, CountsThatDoNotMatchTheSetsAreRefusedBeforeAnythingIsWritten) {
  bind_two_sets();
  // The implied size is bytes divided by the value size: 4 / 4 = 1, 12 / 4 = 3, and lengths of 4
  // bytes again give 1. The native code separates the reasons: 15 for a number past the bound
  // ones, 12 for one without data, 19 for a wrong count.
  struct Case {
    const char* what;
    uint16_t parameter;
    int32_t value_bytes, length_bytes;
    int32_t native;
    const char* message;
  } cases[] = {
      {"a parameter past the bound ones", 4, 8, 8, 15, "General error: Parameter 4 not bound"},
      {"parameter 0, never bound", 0, 8, 8, 12, "General error: Parameter 0 has no bound data/length/indicators"},
      {"integers for one set", 1, 4, 8, 19, "General error: Implied ArraySize 1, expected 2 (fetch_bound_param_integer)"},
      {"integers for three sets", 1, 12, 8, 19,
       "General error: Implied ArraySize 3, expected 2 (fetch_bound_param_integer)"},
      {"lengths for one set", 1, 8, 4, 19, "General error: Implied ArraySize 1, expected 2 (fetch_bound_param_integer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Three values, so that the 12-byte case has real room behind it. The fives make the zero
    // expected below a visible change.
    int32_t values[3] = {5, 5, 5}, lengths[2] = {5, 5};
    int32_t bytes = c.value_bytes, length_bytes = c.length_bytes, none = 0;
    EXPECT_EQ(fetch_bound_param_integer(link_, stmt_, c.parameter, &bytes, values, &length_bytes, lengths,
                                        &none, nullptr),
              SQL_ERROR);
    const Diag d = last_diag();
    EXPECT_EQ(d.state, "HY000");
    EXPECT_EQ(d.native, c.native);
    EXPECT_EQ(d.message, std::string("[Tarnwick ODBC (Server)]") + c.message);
    // What comes back is the reply's zeroed room, none of the parameter's values.
    EXPECT_EQ(values[0], 0);
  }
  double ratios[3] = {};
  int32_t count = 3, none = 0;
  EXPECT_EQ(fetch_bound_param_double(link_, stmt_, 2, &count, ratios, &none, nullptr, &none, nullptr), SQL_ERROR);
  EXPECT_EQ(last_diag().message,
            "[Tarnwick ODBC (Server)]General error: Implied ArraySize 3, expected 2 (fetch_bound_param_double)");
  // Parameter 2 was bound as a double, yet the float call reports the count and its own name: the
  // size check answers here, not a type check.
  float floats[2] = {};
  count = 1;
  EXPECT_EQ(fetch_bound_param_float(link_, stmt_, 2, &count, floats, &none, nullptr, &none, nullptr), SQL_ERROR);
  EXPECT_EQ(last_diag().message,
            "[Tarnwick ODBC (Server)]General error: Implied ArraySize 1, expected 2 (fetch_bound_param_float)");
  int16_t smalls[2] = {};
  int32_t bytes = 2;
  EXPECT_EQ(fetch_bound_param_smallint(link_, stmt_, 1, &bytes, smalls, &none, nullptr, &none, nullptr), SQL_ERROR);
  EXPECT_EQ(last_diag().message,
            "[Tarnwick ODBC (Server)]General error: Implied ArraySize 1, expected 2 (fetch_bound_param_smallint)");
  // Two smallints fit within the integer parameter's buffer.
  bytes = 4;
  // 4 / 2 = 2 sets, so the count passes although the parameter was bound as SQL_C_LONG.
  EXPECT_EQ(fetch_bound_param_smallint(link_, stmt_, 1, &bytes, smalls, &none, nullptr, &none, nullptr), SQL_SUCCESS);
  EXPECT_EQ(smalls[0], 41);
  bytes = 8;
  int32_t ids[2] = {};
  // A handle value the test did not get from the server must yield SQL_INVALID_HANDLE, even with
  // correct counts.
  EXPECT_EQ(fetch_bound_param_integer(link_, 0x7fff1234u, 1, &bytes, ids, &none, nullptr, &none, nullptr),
            SQL_INVALID_HANDLE);
}

}  // namespace
}  // namespace tw::bridge::server::testing
