// The bridge's procedure set, written down once: one row per procedure with
// its table position, name, result and arguments (kinds and directions) in
// order. The server's procedure table, its handlers, the prototypes of the
// server's implementations and the client's call stubs are all made from
// these rows, so that they cannot disagree on an argument.
//
// The RPC library exports the table in reverse order: a procedure at
// position p travels with the ordinal 153 - p.
#ifndef TW_BRIDGE_COMMON_VAB_PROCS_H
#define TW_BRIDGE_COMMON_VAB_PROCS_H

#include <stdint.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rpc/tw_rpc.h"

#define VAB_INTERFACE_ID "8334-6525-5631223566"
#define VAB_INTERFACE_MAJOR 1
#define VAB_INTERFACE_MINOR 0
#define VAB_PROCEDURE_COUNT 154

// Every single- or double-precision value travels as text in a slot of this
// many bytes.
#define VAB_REAL_SLOT 40

// Writes n values, widened to double, into their slots with seventeen
// significant digits, so that every double and every float (infinities, NaN
// and -0.0 too) comes back bit for bit.
template <class Real> inline void vab_write_real_slots(const Real* values, int32_t n, char* slots) {
  for (int32_t i = 0; i < n; ++i) {
    char* slot = slots + i * VAB_REAL_SLOT;
    std::memset(slot, 0, VAB_REAL_SLOT);
    std::snprintf(slot, VAB_REAL_SLOT, "%30.16e", static_cast<double>(values[i]));
  }
}

// Reads one slot's value, never past the slot, as a double or as a float.
// A float's reader narrows as IEEE rounding does, also outside the float
// range (the largest float or an infinity), where the language leaves the
// conversion undefined and a peer could send anything.
template <class Real = double> inline Real vab_read_real_slot(const char* slot) {
  char text[VAB_REAL_SLOT + 1];
  std::memcpy(text, slot, VAB_REAL_SLOT);
  text[VAB_REAL_SLOT] = '\0';
  const double value = std::strtod(text, nullptr);
  if constexpr (sizeof(Real) == sizeof(float)) {
    if (std::fabs(value) > FLT_MAX) {
      // Half a unit in the last place above the largest float rounds away.
      const double limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, FLT_MAX_EXP - FLT_MANT_DIG - 1);
      const float edge = std::fabs(value) < limit ? FLT_MAX : HUGE_VALF;
      return std::signbit(value) ? -edge : edge;
    }
    return static_cast<float>(value);
  } else {
    return value;
  }
}

namespace vab_kind {

// An argument's kind and direction. U16 and I16 share their wire code; the
// server reads one unsigned and the other signed.
enum Kind : int {
  RPC,   // the session's RPC handle, never sent
  H,     // a 32-bit handle id
  I16,
  U16,
  I32,
  B,     // bytes: a length and that many bytes
  A16,   // array of 16-bit integers (length in bytes)
  A32,   // array of 32-bit integers (length in bytes)
  TX,    // bytes holding one NUL-ended text, passed as the text alone
  R,     // reals as text slots: doubles
  RF,    // reals as text slots: floats
  R1,    // one double in one slot
  R1F,   // one float in one slot
  WV,    // typed vector
  OH,
  OI16,
  OI32,
  OB,
  OA16,
  OA32,
  OR,
  ORF,
  OR1,
  OR1F,
  OWV,
  // Fixed-size parts of one date, time, timestamp or interval, passed as a
  // pointer alone: T4 month-day (or an interval's code and sign), T6
  // hour-minute-second, T10 month to second (int16 arrays of 4, 6 and 10
  // bytes), F20 an interval's five int32 fields; O: out.
  T4,
  T6,
  T10,
  F20,
  OT4,
  OT6,
  OT10,
  OF20,
  // Out bytes passed as a buffer alone, of at least the room an SQLSTATE and
  // its NUL need; the whole capacity travels back.
  OSTATE,
  // SQLGetFunctions' tables, as a buffer alone: the 100 flags of the ODBC 2
  // form and the 250 words of the ODBC 3 bitmap (int16[] of 200 and 500 bytes).
  OFN100,
  OFN250,
  R16,   // result: out int16 (an SQLRETURN)
  R32,   // result: out int32
};

constexpr int16_t code(Kind k) {
  switch (k) {
    case RPC: return RPC_HANDLE | RPC_IN;
    case H: return RPC_PTR | RPC_IN;
    case I16: case U16: return RPC_INT16 | RPC_IN;
    case I32: return RPC_INT32 | RPC_IN;
    case B: case TX: return RPC_MEM | RPC_IN;
    case A16: return RPC_INT16_ARRAY | RPC_IN;
    case A32: return RPC_INT32_ARRAY | RPC_IN;
    case R: case RF: case R1: case R1F: return RPC_BYTES | RPC_IN;
    case WV: return RPC_WVARRAY | RPC_IN;
    case OH: return RPC_PTR | RPC_OUT;
    case OI16: case R16: return RPC_INT16 | RPC_OUT;
    case OI32: case R32: return RPC_INT32 | RPC_OUT;
    case OB: return RPC_MEM | RPC_OUT;
    case OA16: return RPC_INT16_ARRAY | RPC_OUT;
    case OA32: return RPC_INT32_ARRAY | RPC_OUT;
    case OR: case ORF: case OR1: case OR1F: return RPC_BYTES | RPC_OUT;
    case OWV: return RPC_WVARRAY | RPC_OUT;
    case T4: case T6: case T10: return RPC_INT16_ARRAY | RPC_IN;
    case F20: return RPC_INT32_ARRAY | RPC_IN;
    case OT4: case OT6: case OT10: return RPC_INT16_ARRAY | RPC_OUT;
    case OF20: return RPC_INT32_ARRAY | RPC_OUT;
    case OSTATE: return RPC_MEM | RPC_OUT;
    case OFN100: case OFN250: return RPC_INT16_ARRAY | RPC_OUT;
  }
  return 0;
}

// True for the kinds whose values are floats rather than doubles.
constexpr bool is_float(Kind k) { return k == RF || k == ORF || k == R1F || k == OR1F; }

// The byte size of a fixed-size kind, 0 for the others.
constexpr int32_t fixed_size(Kind k) {
  switch (k) {
    case T4: case OT4: return 4;
    case T6: case OT6: return 6;
    case T10: case OT10: return 10;
    case F20: case OF20: return 20;
    case OSTATE: return 6;
    case OFN100: return 200;
    case OFN250: return 500;
    default: return 0;
  }
}

}  // namespace vab_kind

// P(position, name, result, arguments...): the kinds of vab_kind, unqualified.
#define VAB_PROCEDURES(P) \
  P(  0, authenticate, R32, RPC, TX, TX) \
  P(  1, sql_alloc_handle, R16, RPC, I32, I16, H, OH) \
  P(  2, sql_free_handle, R16, I16, H) \
  P(  3, sql_free_stmt, R16, H, U16) \
  P(  4, sql_connect, R16, H, B, B, B) \
  P(  5, sql_driver_connect, R16, H, B, OB, I16, U16) \
  P(  6, sql_data_sources, R16, H, U16, OI16, OB, OI16, OB) \
  P(  7, sql_disconnect, R16, H) \
  P(  8, sql_get_env_attr_integer, R16, H, I32, OI32) \
  P(  9, sql_get_connect_attr_integer, R16, H, I32, OI32) \
  P( 10, sql_get_connect_attr_handle, R16, H, I32, OH) \
  P( 11, sql_get_connect_attr_string, R16, H, I32, OB, I32, OI32) \
  P( 12, sql_get_connect_attr_binary, R16, H, I32, OB, I32, OI32) \
  P( 13, sql_copy_desc, R16, H, H) \
  P( 14, sql_set_env_attr, R16, H, I32, I32) \
  P( 15, sql_set_desc_rec, R16, H, I16, I16, I16, I32, I16, I16, I32, I32, I32) \
  P( 16, sql_get_desc_rec, R16, H, I16, OB, I16, OI16, OI16, OI16, OI32, OI16, OI16, OI16) \
  P( 17, sql_set_desc_field_integer, R16, H, I16, I16, I32, I32) \
  P( 18, sql_set_desc_field_smallint, R16, H, I16, I16, I16, I32) \
  P( 19, sql_set_desc_field_strbin, R16, H, I16, I16, B, I32) \
  P( 20, sql_get_desc_field_integer, R16, H, I16, I16, OI32, I32) \
  P( 21, sql_get_desc_field_smallint, R16, H, I16, I16, OI16, I32) \
  P( 22, sql_get_desc_field_string, R16, H, I16, I16, OB, I32, OI32) \
  P( 23, sql_get_desc_field_binary, R16, H, I16, I16, OB, I32, OI32) \
  P( 24, sql_get_functions_odbc3_all, R16, H, U16, OFN250) \
  P( 25, sql_get_functions_all, R16, H, U16, OFN100) \
  P( 26, sql_get_function, R16, H, U16, OI16) \
  P( 27, sql_get_info_string, R16, H, U16, OB, I16, OI16) \
  P( 28, sql_get_info_smallint, R16, H, U16, OI16, I16, OI16) \
  P( 29, sql_get_info_integer, R16, H, U16, OI32, I16, OI16) \
  P( 30, sql_get_stmt_attr_integer, R16, H, I32, OI32) \
  P( 31, sql_get_stmt_attr_string, R16, H, I32, OB, I32, OI32) \
  P( 32, sql_get_stmt_attr_binary, R16, H, I32, OB, I32, OI32) \
  P( 33, sql_get_stmt_attr_handle, R16, H, I32, OH) \
  P( 34, sql_set_stmt_attr_integer, R16, H, I32, I32, I32) \
  P( 35, sql_set_stmt_attr_handle, R16, H, I32, H, I32) \
  P( 36, sql_set_stmt_attr_strbin, R16, H, I32, B, I32) \
  P( 37, sql_set_connect_option_integer, R16, H, U16, I32) \
  P( 38, sql_set_connect_attr_strbin, R16, H, I32, B, I32) \
  P( 39, sql_set_connect_attr_long, R16, H, I32, I32, I32) \
  P( 40, sql_set_connect_attr_ptr, R16, H, I32, H, I32) \
  P( 41, sql_get_desc_field, R16, H, I16, I16, OH, I32, OI32) \
  P( 42, sql_native_sql, R16, H, B, OB, I32, OI32) \
  P( 43, sql_primary_keys, R16, H, B, I16, B, I16, B, I16) \
  P( 44, sql_set_cursor_name, R16, H, B) \
  P( 45, sql_tables, R16, H, B, I16, B, I16, B, I16, B, I16) \
  P( 46, sql_table_privileges, R16, H, B, I16, B, I16, B, I16) \
  P( 47, sql_fetch, R16, H) \
  P( 48, sql_get_data, R16, H, U16, I16, OB, I32, OI32) \
  P( 49, sql_num_result_cols, R16, H, OI16) \
  P( 50, sql_describe_col, R16, H, I16, OB, I16, OI16, OI16, OI32, OI16, OI16) \
  P( 51, sql_describe_param, R16, H, U16, OI16, OI32, OI16, OI16) \
  P( 52, sql_more_results, R16, H) \
  P( 53, sql_prepare, R16, H, B, I32) \
  P( 54, sql_execute, R16, H) \
  P( 55, sql_exec_direct, R16, H, B) \
  P( 56, sql_columns, R16, H, B, I16, B, I16, B, I16, B, I16) \
  P( 57, sql_get_type_info, R16, H, I16) \
  P( 58, sql_procedures, R16, H, B, B, B) \
  P( 59, sql_procedure_columns, R16, H, B, B, B, B) \
  P( 60, sql_statistics, R16, H, B, I16, B, I16, B, I16, U16, U16) \
  P( 61, sql_special_columns, R16, H, I16, B, I16, B, I16, B, I16, I16, I16) \
  P( 62, sql_bind_col, R16, H, U16, I16, I32, I32, I32) \
  P( 63, sql_bind_parameter, R16, H, U16, I16, I16, I16, I32, I32, I16, I32, I32) \
  P( 64, sql_fetch_scroll, R16, H, I16, I32) \
  P( 65, sql_extended_fetch, R16, H, U16, I32, OI32, OA16) \
  P( 66, sql_cancel, R16, H) \
  P( 67, sql_get_cursor_name, R16, H, OB, I16, OI16) \
  P( 68, sql_col_attribute, R16, H, U16, U16, OB, I16, OI16, OI32) \
  P( 69, sql_close_cursor, R16, H) \
  P( 70, sql_column_privileges, R16, H, B, B, B, B) \
  P( 71, sql_row_count, R16, H, OI32) \
  P( 72, sql_num_params, R16, H, OI16) \
  P( 73, sql_end_tran, R16, I16, H, I16) \
  P( 74, sql_get_diag_rec, R16, I16, H, I16, OSTATE, OI32, OB, I16, OI16) \
  P( 75, sql_get_diag_field_integer, R16, I16, H, I16, I16, OI32) \
  P( 76, sql_get_diag_field_smallint, R16, I16, H, I16, I16, OI16) \
  P( 77, sql_get_diag_field_string, R16, I16, H, I16, I16, OB, I16, OI16) \
  P( 78, sql_foreign_keys, R16, H, B, I16, B, I16, B, I16, B, I16, B, I16, B, I16) \
  P( 79, sql_setpos, R16, H, U16, U16, U16) \
  P( 80, sql_param_data, R16, H, OI16) \
  P( 81, sql_put_data, R16, H, B, I32) \
  P( 82, sql_error, R16, H, H, H, OB, OI32, OB, I16, OI16) \
  P( 83, fetch_bound_colswv, R16, H, OWV) \
  P( 84, fetch_bound_col, R16, H, U16, OB, OA32, OA32) \
  P( 85, fetch_bound_col_smallint, R16, H, U16, OA16, OA32, OA32) \
  P( 86, fetch_bound_col_integer, R16, H, U16, OA32, OA32, OA32) \
  P( 87, fetch_bound_col_numeric, R16, H, U16, OB, OA32, OA32) \
  P( 88, fetch_bound_col_float, R16, H, U16, ORF, OA32, OA32) \
  P( 89, fetch_bound_col_double, R16, H, U16, OR, OA32, OA32) \
  P( 90, fetch_bound_col_dt, R16, H, U16, I16, U16, OA16, OA16, OA32, OA32, OA32) \
  P( 91, fetch_bound_col_dt_int, R16, H, U16, I16, U16, OA16, OA16, OA32, OA32, OA32) \
  P( 92, fetch_rows_processed, R16, H, OI32, OI32) \
  P( 93, fetch_row_status, R16, H, OA16) \
  P( 94, fetch_parameter_status, R16, H, OA16) \
  P( 95, synch_row_operations_array, R16, H, A16) \
  P( 96, synch_parameter_operations_array, R16, H, A16) \
  P( 97, synch_bound_param_in, R16, H, U16, B, A32, A32) \
  P( 98, synch_bound_param_in_integer, R16, H, U16, A32, A32, A32) \
  P( 99, synch_bound_param_in_smallint, R16, H, U16, A16, A32, A32) \
  P(100, synch_bound_param_in_float, R16, H, U16, RF, A32, A32) \
  P(101, synch_bound_param_in_double, R16, H, U16, R, A32, A32) \
  P(102, synch_bound_param_in_numeric, R16, H, U16, B, A32, A32) \
  P(103, synch_bound_param_in_date, R16, H, U16, A16, A16, A32, A32) \
  P(104, synch_bound_param_in_time, R16, H, U16, A16, A32, A32) \
  P(105, synch_bound_param_in_interval, R16, H, U16, A32, A16, A32, A32) \
  P(106, synch_bound_param_in_timestamp, R16, H, U16, A16, A16, A32, A32, A32) \
  P(107, get_data_short, R16, H, U16, I16, OI16, OI32) \
  P(108, get_data_long, R16, H, U16, I16, OI32, OI32) \
  P(109, get_data_float, R16, H, U16, I16, OR1F, OI32) \
  P(110, get_data_double, R16, H, U16, I16, OR1, OI32) \
  P(111, get_data_time, R16, H, U16, I16, OT6, OI32) \
  P(112, get_data_date, R16, H, U16, I16, OI16, OT4, OI32) \
  P(113, get_data_timestamp, R16, H, U16, I16, OI16, OT10, OI32, OI32) \
  P(114, get_data_interval, R16, H, U16, I16, OI16, OI16, OF20, OI32) \
  P(115, get_data_numeric, R16, H, U16, I16, OB, OI32) \
  P(116, put_data_smallint, R16, H, I16, I32) \
  P(117, put_data_integer, R16, H, I32, I32) \
  P(118, put_data_float, R16, H, R1F, I32) \
  P(119, put_data_double, R16, H, R1, I32) \
  P(120, put_data_numeric, R16, H, B, I32) \
  P(121, put_data_date, R16, H, I16, T4, I32) \
  P(122, put_data_time, R16, H, T6, I32) \
  P(123, put_data_timestamp, R16, H, I16, T10, I32, I32) \
  P(124, put_data_interval, R16, H, F20, T4, I32) \
  P(125, synch_bound_colin, R16, H, U16, B, A32, A32) \
  P(126, synch_bound_colin_integer, R16, H, U16, A32, A32, A32) \
  P(127, synch_bound_colin_smallint, R16, H, U16, A16, A32, A32) \
  P(128, synch_bound_colin_float, R16, H, U16, RF, A32, A32) \
  P(129, synch_bound_colin_double, R16, H, U16, R, A32, A32) \
  P(130, synch_bound_colin_numeric, R16, H, U16, B, A32, A32) \
  P(131, synch_bound_colin_date, R16, H, U16, A16, A16, A32, A32) \
  P(132, synch_bound_colin_time, R16, H, U16, A16, A32, A32) \
  P(133, synch_bound_colin_interval, R16, H, U16, A32, A16, A32, A32) \
  P(134, synch_bound_colin_timestamp, R16, H, U16, A16, A16, A32, A32, A32) \
  P(135, fetch_bound_param_integer, R16, H, U16, OA32, OA32, OA32) \
  P(136, fetch_bound_param_smallint, R16, H, U16, OA16, OA32, OA32) \
  P(137, fetch_bound_param_numeric, R16, H, U16, OB, OA32, OA32) \
  P(138, fetch_bound_param_float, R16, H, U16, ORF, OA32, OA32) \
  P(139, fetch_bound_param_double, R16, H, U16, OR, OA32, OA32) \
  P(140, fetch_bound_param_dt, R16, H, U16, I16, U16, OA16, OA16, OA32, OA32, OA32) \
  P(141, fetch_bound_param_dt_int, R16, H, U16, I16, U16, OA16, OA32, OA32, OA32) \
  P(142, fetch_bound_param, R16, H, U16, OB, OA32, OA32) \
  P(143, get_all_col_types, R16, H, OA16) \
  P(144, set_config_param, R16, H, I32, I32, B) \
  P(145, synch_bookmark, R16, H, B) \
  P(146, describe_col_all, R16, H, U16, OB, OA16, OA32, OA16, OA16) \
  P(147, synch_bound_paramswv, R16, H, WV) \
  P(148, server_get_info, R32, I32, OB) \
  P(149, server_set_attribute, R32, RPC, I32, B) \
  P(150, spare1, R16, H, WV) \
  P(151, spare2, R16, H, OWV) \
  P(152, spare3, R16, H, A16, A32, OA16, OA32) \
  P(153, spare4, R16, H, B, OB)

#endif
