// The bound parameters to the server before an execution (every input
// parameter of every set in one vector), the output parameters and the
// parameter statuses back after it, and the parameter descriptions the
// server gives after a prepare.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bridge/client/bound_staging.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/common/vab_pack.h"

using namespace vabc_staging;

namespace {

bool is_output(const vabc_desc_rec& ipd) {
  return ipd.parameter_type == SQL_PARAM_OUTPUT || ipd.parameter_type == SQL_PARAM_INPUT_OUTPUT;
}

// The server passes over exactly the SQL_PARAM_OUTPUT parameters; every
// other one takes its elements, so that both ends walk the vector alike.
bool is_input(const vabc_desc_rec& ipd) { return ipd.parameter_type != SQL_PARAM_OUTPUT; }

// The parameter set size: the single-row rules apply at 1 or less.
size_t sets_of(const vabc_desc* apd) { return apd->array_size > 1 ? static_cast<size_t>(apd->array_size) : 1; }

// Whether the server's driver counts parameters, asked once per connection.
int32_t param_count_support(vabc_dbc* dbc) {
  // -1 means not asked yet. A failed call is remembered as 0 just like a plain no, so the server
  // is asked only once.
  if (dbc->param_count_support == -1) {
    int16_t supported = 0;
    const int rc = sql_get_function(dbc->rpc_link, dbc->remote_dbc, SQL_API_SQLNUMPARAMS, &supported);
    dbc->param_count_support = SQL_SUCCEEDED(rc) && supported != 0 ? 1 : 0;
  }
  return dbc->param_count_support;
}

// The effective C type of an APD record: SQL_C_DEFAULT is the default C
// type of the IPD's SQL type. 0 after the diagnostic.
SQLSMALLINT parameter_c_type(vab_stmt* stmt, const vabc_desc_rec& a, const vabc_desc_rec& d, const char* caller) {
  // The result 0 serves as the failure mark for slot_of, which is why the diagnostic has to be set
  // before it is returned.
  if (a.concise_type != SQL_C_DEFAULT) return a.concise_type;
  SQLUSMALLINT resolved = 0;
  if (sqltype2ctype(d.concise_type, &resolved) != 0) {
    fail(stmt, 8, "HY000", "General error: Unexpected sql type (%d) in IPD ConciseType (%s)", d.concise_type,
         caller);
    return 0;
  }
  return static_cast<SQLSMALLINT>(resolved);
}

// get_type_len of the C type, or -1 after the diagnostic.
int32_t type_length(vab_stmt* stmt, SQLSMALLINT type, SQLLEN octet_length, const char* caller) {
  const int32_t length = get_type_len(type, static_cast<int32_t>(octet_length), 0);
  if (length < 0) {
    fail(stmt, 5, "HY000", "General error: Cannot determine length of datatype %d, OctetLength=%ld (%s)", type,
         static_cast<long>(octet_length), caller);
  }
  return length;
}

// A bound parameter's effective C type and the bytes of one set's value in
// a dense array: the type's size, or OCTET_LENGTH for character and binary
// data (fixed 0). False after the diagnostic.
struct Slot {
  SQLSMALLINT type = 0;
  int32_t fixed = 0;
  size_t bytes = 0;
};

// For character data with OCTET_LENGTH 20, fixed is 0 and bytes is 20; for a 4-byte integer both
// are 4. A negative OCTET_LENGTH counts as 0 bytes. Callers keep fixed apart from bytes because
// fixed == 0 is their test for data of variable length.
bool slot_of(vab_stmt* stmt, const vabc_desc_rec& a, const vabc_desc_rec& d, const char* caller, Slot* s) {
  s->type = parameter_c_type(stmt, a, d, caller);
  if (s->type == 0) return false;
  s->fixed = type_length(stmt, s->type, a.octet_length, caller);
  if (s->fixed < 0) return false;
  s->bytes = s->fixed > 0 ? static_cast<size_t>(s->fixed) : static_cast<size_t>(a.octet_length > 0 ? a.octet_length : 0);
  return true;
}

// The structure types, which travel as separate arrays of their fields. The others go as integer
// arrays, as real text slots or as raw bytes, as add_data decides.
bool packed_type(SQLSMALLINT type) {
  switch (type) {
    case SQL_C_NUMERIC: case SQL_C_DATE: case SQL_C_TYPE_DATE: case SQL_C_TIME: case SQL_C_TYPE_TIME:
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
      return true;
    default:
      return is_c_interval_type(type) != 0;
  }
}

struct Vector {
  std::vector<RPCWVElement> elements;
  // Only the address is kept, not the bytes, so whatever base points at has to stay alive and in
  // place until the vector has been sent.
  void add(void* base, size_t length, int16_t type) {
    elements.push_back(RPCWVElement{base, static_cast<int32_t>(length), type});
  }
};

// The 32-bit staging of a parameter's lengths and indicators for n sets in
// the record's internal buffers. Shared cells are staged once and sent
// twice, as the server reads both elements into its one array.
struct StagedLengths {
  int32_t* lengths = nullptr;
  int32_t* indicators = nullptr;
  size_t bytes = 0;
};

// Makes room only; the cells are filled later by stage_lengths or by the row-wise gathering. A
// pointer left null in s means that the application bound no such cells. The buffers belong to the
// record and are reused by later calls.
SQLRETURN stage_buffers(vab_stmt* stmt, const Bound& b, size_t n, StagedLengths* s) {
  vabc_desc_rec& r = *b.record;
  // One int32_t a set: 3 sets take 12 bytes.
  s->bytes = 4 * n;
  if (b.lengths != nullptr) {
    if (!grow(&r.lengths_buffer, &r.lengths_capacity, s->bytes)) return no_memory(stmt, 0);
    s->lengths = static_cast<int32_t*>(r.lengths_buffer);
  }
  if (b.indicators != nullptr) {
    if (!grow(&r.indicators_buffer, &r.indicators_capacity, s->bytes)) return no_memory(stmt, 0);
    s->indicators = static_cast<int32_t*>(r.indicators_buffer);
  } else if (r.indicator_ptr != nullptr) {
    s->indicators = s->lengths;  // the indicators are the lengths' cells
  }
  return SQL_SUCCESS;
}

// Narrows the application's cells of n sets into the staging.
bool stage_lengths(const Bound& b, size_t n, const StagedLengths& s) {
  if (s.lengths != nullptr && !narrow_cells(b.lengths, b.cell_stride, n, s.lengths)) return false;
  // Tests b.indicators rather than s.indicators: when the cells are shared, s.indicators is the
  // lengths' staging, which the line above has already filled.
  if (b.indicators != nullptr && !narrow_cells(b.indicators, b.cell_stride, n, s.indicators)) return false;
  return true;
}

// Both elements are added even when nothing is bound, then with a null base and length 0. The
// receiving end walks by position, so a missing element would shift every later one.
void add_lengths(Vector* v, const StagedLengths& s) {
  v->add(s.lengths, s.lengths != nullptr ? s.bytes : 0, RPC_WV_INT32_ARRAY);
  v->add(s.indicators, s.indicators != nullptr ? s.bytes : 0, RPC_WV_INT32_ARRAY);
}

// n reals as 40-byte text slots of 17 significant digits.
template <class Real>
void write_slots(const char* data, size_t n, char* slots) {
  for (size_t i = 0; i < n; ++i) {
    Real value;
    // Copied out byte by byte, since data is a plain char pointer and need not be aligned for
    // Real.
    std::memcpy(&value, data + i * sizeof(Real), sizeof value);
    vab_write_real_slots(&value, 1, slots + i * VAB_REAL_SLOT);
  }
}

// Whether every one of n sets gives its value at execution: the bound
// pointer is then the application's token for SQLParamData, not a value.
bool all_at_execution(const char* deciding, size_t stride, size_t n) {
  // Without a deciding cell no set can ask for its data at execution, so the pointer is a real
  // value.
  if (deciding == nullptr || n == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    const SQLLEN v = read_cell(deciding, stride, i);
    // SQL_DATA_AT_EXEC is -2, and SQL_LEN_DATA_AT_EXEC(len) gives -100 - len, so a length of 50
    // arrives as -150. Both pass, while an ordinary length or SQL_NULL_DATA (-1) in a single set
    // makes the whole answer false.
    if (v != SQL_DATA_AT_EXEC && v > SQL_LEN_DATA_AT_EXEC_OFFSET) return false;
  }
  return true;
}

// The data elements of one input parameter of the effective C type over n
// sets at data (dense: the type's size, or OCTET_LENGTH, a set).
SQLRETURN add_data(vab_stmt* stmt, Vector* v, Packs* packs, int p, SQLSMALLINT type, char* data, size_t n,
                   size_t stride, size_t single_row_bytes) {
  static const char caller[] = "put_bound_parameters";
  if (packed_type(type)) {
    // Sizes of 0 allocate nothing here; the arrays sent below are those pack_structures leaves in
    // the entry.
    const int32_t at = packs->add(stmt, p, 0, 0, 0, caller, 0, "PARAMETER");
    if (at < 0) return SQL_ERROR;
    packbuf& e = (*packs)[at];
    const SQLRETURN rc = pack_structures(stmt, type, data, n, &e);
    if (rc != SQL_SUCCESS) return rc;
    // The arrays in the order packed: numerics as bytes, the 16-bit parts,
    // an interval's fields and a timestamp's fractions as 32-bit values.
    const bool interval = is_c_interval_type(type) != 0;
    const int16_t kinds[3] = {type == SQL_C_NUMERIC ? int16_t{RPC_WV_MEM} : int16_t{RPC_WV_INT16_ARRAY},
                              interval ? int16_t{RPC_WV_INT32_ARRAY} : int16_t{RPC_WV_INT16_ARRAY},
                              int16_t{RPC_WV_INT32_ARRAY}};
    for (int k = 0; k < 3; ++k) {
      // Arrays the type doesn't use are null and add no element, so the number of data elements
      // depends on the C type, from one to three.
      if (e.arrays[k] != nullptr) v->add(e.arrays[k], static_cast<size_t>(e.lengths[k]), kinds[k]);
    }
    return SQL_SUCCESS;
  }
  switch (type) {
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG:
      v->add(data, n * 4, RPC_WV_INT32_ARRAY);
      return SQL_SUCCESS;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
      v->add(data, n * 2, RPC_WV_INT16_ARRAY);
      return SQL_SUCCESS;
    case SQL_C_FLOAT: case SQL_C_DOUBLE: {
      // The text slots live in packs, not on the stack, because the vector refers to them until
      // the caller has sent it.
      const int32_t at = packs->add(stmt, p, n * VAB_REAL_SLOT, 0, 0, caller, 0, "REAL");
      if (at < 0) return SQL_ERROR;
      packbuf& e = (*packs)[at];
      auto* slots = static_cast<char*>(e.arrays[0]);
      if (type == SQL_C_FLOAT) {
        write_slots<float>(data, n, slots);
      } else {
        write_slots<double>(data, n, slots);
      }
      if ((vablog & VABLOG_PACKED) != 0) {
        for (size_t i = 0; i < n; ++i) log_msg("%.40s ", slots + i * VAB_REAL_SLOT);
      }
      v->add(slots, n * VAB_REAL_SLOT, RPC_WV_MEM);
      return SQL_SUCCESS;
    }
    default:
      // Several sets send whole slots, one set only its own bytes. With slots of 20 bytes, 3 sets
      // send 60 bytes, while a single string of 5 bytes sends 5.
      v->add(data, n > 1 ? n * stride : single_row_bytes, RPC_WV_MEM);
      return SQL_SUCCESS;
  }
}

}  // namespace

// Gathers the row-wise values and cells of one parameter into the dense internal buffers of its
// APD record. Those buffers must have been grown by the caller, as put_bound_parameters does,
// because nothing is allocated here. The sizes of lengths and indicators only tell whether that
// kind is wanted; the number of sets comes from the APD. Returns 0, or -1 on failure.
extern "C" int32_t copyout_row_bound_param(vabc_dbc* dbc, vab_stmt* stmt, int16_t parameter, const void* data,
                                           SQLLEN per_row, const SQLLEN* lengths, SQLLEN lengths_size,
                                           const SQLLEN* indicators, SQLLEN indicators_size) {
  (void)dbc;
  (void)per_row;
  auto* apd = static_cast<vabc_desc*>(stmt->apd);
  auto* ipd = static_cast<vabc_desc*>(stmt->ipd);
  vabc_desc_rec& r = apd->records[parameter];
  const size_t n = sets_of(apd);
  // With row-wise binding, BIND_TYPE is the size of the application's row structure, so it is the
  // distance from one set's value or cell to the next.
  const auto stride = static_cast<size_t>(apd->bind_type);
  Slot s;
  if (data != nullptr && !slot_of(stmt, r, ipd->records[parameter], "copyout_row_bound_param", &s)) return -1;
  // With no data on either side the gathering still runs for the lengths and indicators, with 0
  // bytes of value a set.
  if (data == nullptr || r.data_buffer == nullptr) s.bytes = 0;
  return gather_rows(static_cast<const char*>(data), reinterpret_cast<const char*>(lengths),
                     lengths_size > 0 ? static_cast<int32_t*>(r.lengths_buffer) : nullptr,
                     reinterpret_cast<const char*>(indicators),
                     indicators_size > 0 ? static_cast<int32_t*>(r.indicators_buffer) : nullptr, stride, n, s.fixed,
                     s.bytes, static_cast<char*>(r.data_buffer))
             ? 0
             : -1;
}

// Walks the parameters in order and collects two length elements and the data of each input one in
// a single vector, sent by one call at the end. An error on the way returns before that call, so
// the server never gets part of a set of parameters. Application memory, the records' staging
// buffers and the packed arrays are all referred to by the vector and must not change until it has
// been sent.
extern "C" SQLRETURN put_bound_parameters(vab_stmt* stmt, vabc_dbc* dbc, int32_t mode) {
  static const char caller[] = "put_bound_parameters";
  VABC_TRACE(VABLOG_ENTRY | VABLOG_INTERNAL, "\t^put_bound_parameters(%p,%p,%d)\n", static_cast<void*>(stmt),
             static_cast<void*>(dbc), mode);
  auto* apd = static_cast<vabc_desc*>(stmt->apd);
  auto* ipd = static_cast<vabc_desc*>(stmt->ipd);
  if (vabc_chk_handle(VABC_LIST_DESC, apd) != 0) {
    return fail(stmt, 5, "HY000", "General error: Internal APD descriptor invalid");
  }
  int32_t count = apd->count;
  // Mode 2 goes by the APD's count alone. Otherwise a server that can count parameters limits the
  // walk: with 5 bound and 3 described, only the first 3 are sent.
  if (mode != 2 && param_count_support(dbc) == 1) {
    int16_t described = 0;
    if (!SQL_SUCCEEDED(sql_num_params(dbc->rpc_link, stmt->remote_stmt, &described))) return SQL_ERROR;
    count = described;
  }
  if (count <= 0 || apd->count <= 0) return SQL_SUCCESS;
  if (vabc_chk_handle(VABC_LIST_DESC, ipd) != 0) {
    return fail(stmt, 5, "HY000", "General error: Internal IPD descriptor invalid");
  }
  // Record p of both descriptors is read for every p up to the COUNT.
  if (ipd->allocated_records <= apd->count || apd->allocated_records <= apd->count) {
    return fail(stmt, 40, "HY000", "General error: APD and IPD counts mismatched");
  }
  const size_t n = sets_of(apd);
  Vector v;
  Packs packs;
  try {
    // A parameter adds at most five elements, two for lengths and up to three for data, so the
    // vector doesn't have to grow during the walk.
    v.elements.reserve(static_cast<size_t>(count) * 9);
    for (int p = 1; p <= apd->count && p <= count; ++p) {
      vabc_desc_rec& a = apd->records[p];
      const vabc_desc_rec& d = ipd->records[p];
      if (vabc_chk_handle(VABC_LIST_DESC_REC, &a) != 0 || vabc_chk_handle(VABC_LIST_DESC_REC, &d) != 0) {
        return fail(stmt, 5, "HY000", "General error: Internal descriptor record invalid");
      }
      if (!is_input(d)) continue;
      Slot s;
      // A parameter without data keeps the zeroed Slot: its C type is neither needed nor checked.
      if (a.data_ptr != nullptr && !slot_of(stmt, a, d, caller, &s)) return SQL_ERROR;
      const SQLSMALLINT type = s.type;
      const int32_t fixed = s.fixed;
      const size_t slot = s.bytes;
      const Bound b = bound_of(apd, &a, slot);
      const char* deciding = a.indicator_ptr != nullptr ? indicator_cell(b) : nullptr;
      const SQLLEN first = deciding != nullptr ? read_cell(deciding, b.cell_stride, 0) : SQL_NTS;
      StagedLengths staged;
      if (stage_buffers(stmt, b, n, &staged) != SQL_SUCCESS) return SQL_ERROR;
      // Nothing is bound, so only the cells can say what the parameter is. An empty data element
      // still follows the two length elements to keep the parameter's place in the vector.
      if (b.data == nullptr) {
        if (deciding != nullptr && !valid_dataless_indicator(first)) return bad_length(stmt);
        if (!stage_lengths(b, n, staged)) return bad_length(stmt);
        add_lengths(&v, staged);
        v.add(nullptr, 0, RPC_WV_MEM);
        continue;
      }
      const bool strings = type == SQL_C_CHAR || type == SQL_C_BINARY;
      // Only the first set's cell is looked at here.
      if (strings && deciding != nullptr && !valid_string_indicator(first)) return bad_length(stmt);
      // The slot is also the distance between the sets' values, so without a length the second
      // value could not be found. A single set has no such need and goes on.
      if (fixed == 0 && n > 1 && a.octet_length <= 0) {
        return fail(stmt, 38, "HY000", "General error: ParamSetSize > 1 and BufferLength is 0");
      }
      // A single set sends exactly the bytes its length gives.
      size_t single = slot;
      if (fixed == 0) {
        const SQLLEN bytes = string_bytes(b.data, deciding, 0, b.cell_stride, 0);
        if (bytes < 0) return bad_length(stmt);
        single = static_cast<size_t>(bytes);
      }
      size_t data_bytes = 0;
      // The total of a slot for each set is checked here. The single length needs its own check,
      // because a string may be longer than its slot and RPC element lengths are 32-bit.
      if (!element_bytes(n, slot, &data_bytes) || (n == 1 && single > static_cast<size_t>(INT32_MAX))) {
        return bad_length(stmt);
      }
      char* data = b.data;
      if (all_at_execution(deciding, b.cell_stride, n)) {
        // Nothing is read through the token: zeros of the parameter's shape
        // travel (an interval keeps its type's code), and the data follows
        // with SQLPutData.
        const size_t zeros = data_bytes > 0 ? data_bytes : 1;
        if (!grow(&a.data_buffer, &a.data_capacity, zeros)) return no_memory(stmt, 0);
        std::memset(a.data_buffer, 0, zeros);
        if (is_c_interval_type(type) != 0 && slot >= sizeof(SQL_INTERVAL_STRUCT)) {
          for (size_t i = 0; i < n; ++i) {
            auto* value = reinterpret_cast<SQL_INTERVAL_STRUCT*>(static_cast<char*>(a.data_buffer) + i * slot);
            // Turns the C type code into the structure's own code: SQL_C_INTERVAL_YEAR_TO_MONTH is
            // 107, and 107 - 101 + 1 gives 7, which is SQL_IS_YEAR_TO_MONTH.
            value->interval_type = static_cast<SQLINTERVAL>(type - SQL_C_INTERVAL_YEAR + SQL_IS_YEAR);
          }
        }
        // The value's length isn't known yet, so a single character or binary set sends an empty
        // element.
        if (fixed == 0) single = 0;
        data = static_cast<char*>(a.data_buffer);
        // The cells still travel, as they are what tells the server that the data comes later.
        if (!stage_lengths(b, n, staged)) return bad_length(stmt);
      } else if (b.row_wise) {
        // Row-wise values lie apart in the application's rows and are made dense first. Room is
        // for all slots, or for the one string if that is longer: a slot of 20 and a string of 50
        // need 50 bytes.
        if (!grow(&a.data_buffer, &a.data_capacity, n == 1 && single > data_bytes ? single : data_bytes)) {
          return no_memory(stmt, 0);
        }
        // Fills the staged cells as well as the values, so this branch has no stage_lengths call
        // of its own.
        if (copyout_row_bound_param(dbc, stmt, static_cast<int16_t>(p), b.data, static_cast<SQLLEN>(single),
                                    reinterpret_cast<const SQLLEN*>(b.lengths), static_cast<SQLLEN>(staged.bytes),
                                    reinterpret_cast<const SQLLEN*>(b.indicators),
                                    static_cast<SQLLEN>(staged.bytes)) != 0) {
          return bad_length(stmt);
        }
        // A single set's string may be longer than its slot: it goes whole.
        if (n == 1 && fixed == 0 && single > slot) std::memcpy(a.data_buffer, b.data, single);
        data = static_cast<char*>(a.data_buffer);
      } else if (!stage_lengths(b, n, staged)) {
        return bad_length(stmt);
      }
      // The lengths go ahead of the data, in the same order as for a parameter without data.
      add_lengths(&v, staged);
      const SQLRETURN rc = add_data(stmt, &v, &packs, p, type, data, n, slot, single);
      if (rc != SQL_SUCCESS) return rc;
    }
  } catch (const std::bad_alloc&) {
    return no_memory(stmt, 0);
  }
  // With output parameters alone there is nothing to send and no call is made.
  if (v.elements.empty()) return SQL_SUCCESS;
  // v and packs are declared outside the loop because the elements point into the packed arrays up
  // to this call.
  const int rc = synch_bound_paramswv(dbc->rpc_link, stmt->remote_stmt, static_cast<int32_t>(v.elements.size()),
                                      v.elements.data());
  VABC_TRACE(VABLOG_EXIT | VABLOG_INTERNAL, "\t-^put_bound_parameters()=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}

namespace {

// One output parameter read back: what the server sent for n sets lands in
// the record's internal buffers first (the values as the application's
// structures, dense), then goes to the application's rows.
struct Reading {
  vab_stmt* stmt;
  RPCHandle* link;
  uint32_t remote;
  int p;
  size_t n;
  StagedLengths staged;
  int32_t length_bytes = 0;     // asked, then received
  int32_t indicator_bytes = 0;  // asked when separate, then received
};

// Runs one fetch call with the length arguments they all share. The byte counts go in as the room
// available and come back as what was received, which widen_lengths relies on. Cells shared by
// lengths and indicators are asked for once, as lengths, with a null indicator array: for 3 sets
// that is 12 bytes of lengths and 0 of indicators.
template <class Call>
int16_t with_lengths(Reading* r, Call call) {
  r->length_bytes = r->staged.lengths != nullptr ? static_cast<int32_t>(r->staged.bytes) : 0;
  const bool separate = r->staged.indicators != nullptr && r->staged.indicators != r->staged.lengths;
  r->indicator_bytes = separate ? static_cast<int32_t>(r->staged.bytes) : 0;
  return static_cast<int16_t>(call(&r->length_bytes, r->staged.lengths, &r->indicator_bytes,
                                   separate ? r->staged.indicators : nullptr));
}

SQLRETURN consistency(vab_stmt* stmt, const char* what) {
  return fail(stmt, 29, "HY000", "General error: Internal %s consistancy check (fetch_bound_parameters)", what);
}

// Reads one parameter's values of the effective C type into values (n x
// slot bytes); *received gets the bytes of values that hold data.
SQLRETURN read_values(Reading* r, SQLSMALLINT type, size_t slot, char* values, size_t* received) {
  static const char caller[] = "fetch_bound_parameters";
  vab_stmt* stmt = r->stmt;
  const size_t n = r->n;
  const auto rows = static_cast<int32_t>(n);
  const uint16_t p = static_cast<uint16_t>(r->p);
  *received = n * slot;
  Packs packs;
  switch (type) {
    case SQL_C_NUMERIC: {
      if (packs.add(stmt, r->p, n * VAB_PACK_NUMERIC, 0, 0, caller, 216, "NUMERIC") < 0) return SQL_ERROR;
      // Goes in as the size of the packed array and comes back as the bytes received, the length
      // the unpacking works from.
      int32_t bytes = packs[0].lengths[0];
      const int16_t rc = with_lengths(r, [&](int32_t* lc, int32_t* l, int32_t* ic, int32_t* i) {
        return fetch_bound_param_numeric(r->link, r->remote, p, &bytes, packs[0].arrays[0], lc, l, ic, i);
      });
      if (SQL_SUCCEEDED(rc)) {
        unpack_numerics(stmt, reinterpret_cast<SQL_NUMERIC_STRUCT*>(values), rows, packs[0].arrays[0], bytes);
      }
      return rc;
    }
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: {
      int32_t bytes = static_cast<int32_t>(n * 4);
      return with_lengths(r, [&](int32_t* lc, int32_t* l, int32_t* ic, int32_t* i) {
        return fetch_bound_param_integer(r->link, r->remote, p, &bytes, reinterpret_cast<int32_t*>(values), lc, l,
                                         ic, i);
      });
    }
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: {
      int32_t bytes = static_cast<int32_t>(n * 2);
      return with_lengths(r, [&](int32_t* lc, int32_t* l, int32_t* ic, int32_t* i) {
        return fetch_bound_param_smallint(r->link, r->remote, p, &bytes, reinterpret_cast<int16_t*>(values), lc,
                                          l, ic, i);
      });
    }
    case SQL_C_FLOAT: {
      // The real calls count values, where the integer calls above count bytes: 3 doubles are
      // asked for as 3, 3 longs as 12.
      int32_t count = rows;
      return with_lengths(r, [&](int32_t* lc, int32_t* l, int32_t* ic, int32_t* i) {
        return fetch_bound_param_float(r->link, r->remote, p, &count, reinterpret_cast<float*>(values), lc, l, ic,
                                       i);
      });
    }
    case SQL_C_DOUBLE: {
      int32_t count = rows;
      return with_lengths(r, [&](int32_t* lc, int32_t* l, int32_t* ic, int32_t* i) {
        return fetch_bound_param_double(r->link, r->remote, p, &count, reinterpret_cast<double*>(values), lc, l,
                                        ic, i);
      });
    }
    default:
      break;
  }
  // Dates, times and timestamps come as up to three packed arrays: years,
  // the int16 fields, the fractions.
  size_t sizes[3] = {0, 0, 0};
  // Serves twice: as the native code of an out-of-memory diagnostic and as the mark of the type
  // family for the branches below. name stays null for a type that comes raw.
  int32_t native = 0;
  const char* name = nullptr;
  if (type == SQL_C_DATE || type == SQL_C_TYPE_DATE) {
    sizes[0] = n * VAB_PACK_YEAR, sizes[1] = n * VAB_PACK_MONTH_DAY, native = 217, name = "DATE";
  } else if (type == SQL_C_TIME || type == SQL_C_TYPE_TIME) {
    sizes[1] = n * VAB_PACK_TIME, native = 218, name = "TIME";
  } else if (type == SQL_C_TIMESTAMP || type == SQL_C_TYPE_TIMESTAMP) {
    sizes[0] = n * VAB_PACK_YEAR, sizes[1] = n * VAB_PACK_TS_PARTS, sizes[2] = n * VAB_PACK_TS_FRACTION;
    native = 219, name = "TIMESTAMP";
  } else if (year_month_interval(type)) {
    sizes[0] = n * VAB_PACK_INTERVAL_TYPE_SIGN, sizes[1] = n * interval_field_bytes(type), native = 220;
    name = "INTERVAL";
  } else if (is_c_interval_type(type)) {
    return fail(stmt, 28, "HY000", "General error: SQL structure size mismatch ");
  }
  if (name != nullptr) {
    if (packs.add(stmt, r->p, sizes[0], sizes[1], sizes[2], caller, native, name) < 0) return SQL_ERROR;
    packbuf& e = packs[0];
    // The array sizes alloc_packbufs recorded are passed by address, so after the call c holds the
    // received bytes. The checks and the unpacking below use those.
    int32_t* c = e.lengths;
    int16_t rc;
    if (native == 220) {
      rc = with_lengths(r, [&](int32_t* lc, int32_t* l, int32_t* ic, int32_t* i) {
        return fetch_bound_param_dt_int(r->link, r->remote, p, type, 1, &c[0], static_cast<int16_t*>(e.arrays[0]),
                                        &c[1], static_cast<int32_t*>(e.arrays[1]), lc, l, ic, i);
      });
    } else {
      rc = with_lengths(r, [&](int32_t* lc, int32_t* l, int32_t* ic, int32_t* i) {
        return fetch_bound_param_dt(r->link, r->remote, p, type, 1, &c[0], static_cast<int16_t*>(e.arrays[0]),
                                    &c[1], static_cast<int16_t*>(e.arrays[1]), &c[2],
                                    static_cast<int32_t*>(e.arrays[2]), lc, l, ic, i);
      });
    }
    if (!SQL_SUCCEEDED(rc)) return rc;
    if (native == 217) {
      // A date has 2 bytes of year and 4 of month and day. Three dates give 6 and 12 bytes, and 6
      // == 12 / 2; anything else means that the arrays cover different numbers of rows.
      if (c[0] != c[1] / 2) return consistency(stmt, "date");
      unpack_dates(stmt, reinterpret_cast<SQL_DATE_STRUCT*>(values), rows, e.arrays[0], c[0], e.arrays[1], c[1]);
    } else if (native == 218) {
      // There is just one array for times, so the check is that it holds whole entries.
      if (c[1] % VAB_PACK_TIME != 0) return consistency(stmt, "time");
      unpack_times(stmt, reinterpret_cast<SQL_TIME_STRUCT*>(values), rows, e.arrays[1], c[1]);
    } else if (native == 219) {
      // A row takes 2 bytes of year, 10 of the five 16-bit parts and 4 of fraction: three rows
      // give 6, 30 and 12 bytes, each of which comes to 3.
      if (c[0] / 2 != c[1] / 10 || c[0] / 2 != c[2] / 4) return consistency(stmt, "timestamp");
      unpack_timestamps(stmt, reinterpret_cast<SQL_TIMESTAMP_STRUCT*>(values), rows, e.arrays[1], c[1],
                        e.arrays[0], c[0], e.arrays[2], c[2]);
    } else {
      // Type and sign take 4 bytes a row, the two 32-bit fields 8, so three rows give 12 and 24
      // bytes.
      if (c[0] / 4 != c[1] / 8) return consistency(stmt, "timestamp");
      unpack_intervals(stmt, reinterpret_cast<SQL_INTERVAL_STRUCT*>(values), rows, e.arrays[1], c[1],
                       e.arrays[0], c[0]);
    }
    return rc;
  }
  // Characters, bytes and the other fixed types come raw.
  int32_t bytes = static_cast<int32_t>(n * slot);
  // No room for a value means no call at all. The length counts then stay 0, so widen_lengths
  // writes nothing either.
  if (bytes < 1) {
    *received = 0;
    return SQL_SUCCESS;
  }
  const int16_t rc = with_lengths(r, [&](int32_t* lc, int32_t* l, int32_t* ic, int32_t* i) {
    return fetch_bound_param(r->link, r->remote, p, &bytes, values, lc, l, ic, i);
  });
  // The server may send less than was asked, and the caller copies no more than this.
  if (SQL_SUCCEEDED(rc)) *received = static_cast<size_t>(bytes > 0 ? bytes : 0);
  return rc;
}

// The received lengths widened into the application's cells.
void widen_lengths(const Reading& r, const Bound& b) {
  if (b.lengths != nullptr && r.staged.lengths != nullptr) {
    widen_cells(r.staged.lengths, std::min(r.n, static_cast<size_t>(r.length_bytes / 4)), b.lengths, b.cell_stride);
  }
  if (b.indicators != nullptr && r.staged.indicators != nullptr) {
    widen_cells(r.staged.indicators, std::min(r.n, static_cast<size_t>(r.indicator_bytes / 4)), b.indicators,
                b.cell_stride);
  }
}

}  // namespace

// Walks all bound parameters and makes one remote call for each output one, by way of the record's
// internal buffers. The application's values and cells are written only after that call has
// returned SQL_SUCCESS. A parameter that fails ends the walk, with the earlier ones already
// delivered.
extern "C" SQLRETURN fetch_bound_parameters(vab_stmt* stmt, vabc_dbc* dbc) {
  static const char caller[] = "fetch_bound_parameters";
  // Set at the end of an earlier walk that found no output parameter. One that becomes an output
  // later is seen only once the flag has been cleared.
  if ((stmt->flags & VAB_STMT_NO_OUTPUT_PARAMS) != 0) return SQL_SUCCESS;
  VABC_TRACE(VABLOG_ENTRY | VABLOG_INTERNAL, "\t^fetch_bound_parameters(%p,%p)\n", static_cast<void*>(stmt),
             static_cast<void*>(dbc));
  auto* apd = static_cast<vabc_desc*>(stmt->apd);
  auto* ipd = static_cast<vabc_desc*>(stmt->ipd);
  if (vabc_chk_handle(VABC_LIST_DESC, apd) != 0) {
    return fail(stmt, 5, "HY000", "General error: Internal APD descriptor %p invalid", static_cast<void*>(apd));
  }
  if (vabc_chk_handle(VABC_LIST_DESC, ipd) != 0) {
    return fail(stmt, 5, "HY000", "General error: Internal IPD descriptor %p invalid", static_cast<void*>(ipd));
  }
  if (apd->count < 1 || apd->allocated_records == 0) return SQL_SUCCESS;
  if (ipd->allocated_records <= apd->count || apd->allocated_records <= apd->count) {
    return fail(stmt, 40, "HY000", "General error: APD and IPD counts mismatched");
  }
  const size_t n = sets_of(apd);
  bool found = false;
  SQLRETURN rc = SQL_SUCCESS;
  for (int p = 1; p <= apd->count; ++p) {
    vabc_desc_rec& a = apd->records[p];
    const vabc_desc_rec& d = ipd->records[p];
    if (vabc_chk_handle(VABC_LIST_DESC_REC, &a) != 0 || vabc_chk_handle(VABC_LIST_DESC_REC, &d) != 0) {
      return fail(stmt, 5, "HY000", "General error: Internal descriptor record invalid");
    }
    if (!is_output(d)) continue;
    found = true;
    Slot s;
    if (a.data_ptr != nullptr && !slot_of(stmt, a, d, caller, &s)) return SQL_ERROR;
    const Bound b = bound_of(apd, &a, s.bytes);
    Reading r{stmt, dbc->rpc_link, stmt->remote_stmt, p, n, {}};
    if (stage_buffers(stmt, b, n, &r.staged) != SQL_SUCCESS) return SQL_ERROR;
    const char* deciding = a.indicator_ptr != nullptr ? indicator_cell(b) : nullptr;
    const SQLLEN first = deciding != nullptr ? read_cell(deciding, b.cell_stride, 0) : 0;
    if (b.data == nullptr) {
      if (!valid_dataless_indicator(first)) return bad_length(stmt);
      // Asks for 0 bytes of data, so that only the lengths and indicators come back.
      int32_t none = 0;
      rc = with_lengths(&r, [&](int32_t* lc, int32_t* l, int32_t* ic, int32_t* i) {
        return fetch_bound_param(r.link, r.remote, static_cast<uint16_t>(p), &none, nullptr, lc, l, ic, i);
      });
      if (rc == SQL_SUCCESS) widen_lengths(r, b);
    } else {
      if ((s.type == SQL_C_CHAR || s.type == SQL_C_BINARY) && deciding != nullptr && !valid_string_indicator(first)) {
        return bad_length(stmt);
      }
      // The values come into the internal buffer as the application's
      // structures, then go to its rows.
      size_t bytes = 0;
      if (!element_bytes(n, s.bytes, &bytes)) return bad_length(stmt);
      if (!grow(&a.data_buffer, &a.data_capacity, bytes)) return no_memory(stmt, 0);
      size_t received = 0;
      rc = read_values(&r, s.type, s.bytes, static_cast<char*>(a.data_buffer), &received);
      if (rc == SQL_SUCCESS) {
        widen_lengths(r, b);
        if (n == 1) {
          // Bounded by the slot as well as by what came, so a short value leaves the rest of the
          // application's buffer alone.
          std::memcpy(b.data, a.data_buffer, std::min(received, s.bytes));
        } else if (received >= bytes) {
          scatter(static_cast<const char*>(a.data_buffer), s.bytes, b.data, b.data_stride, n, s.bytes);
        }
      }
    }
    if (rc != SQL_SUCCESS) return rc;
  }
  // Reached only when no parameter failed, so the flag rests on a complete walk.
  if (!found) stmt->flags |= VAB_STMT_NO_OUTPUT_PARAMS;
  VABC_TRACE(VABLOG_EXIT | VABLOG_INTERNAL, "\t-^fetch_bound_parameters()=%d\n", rc);
  return rc;
}

extern "C" SQLRETURN fetch_parameter_status_array(vab_stmt* stmt, vabc_dbc* dbc) {
  auto* ipd = static_cast<vabc_desc*>(stmt->ipd);
  const auto* apd = static_cast<const vabc_desc*>(stmt->apd);
  if (ipd->array_status_ptr == nullptr) return SQL_SUCCESS;  // nowhere to put them
  // Two bytes a status: 10 sets give 20. The statuses go straight into the application's array,
  // which therefore needs an entry for each set.
  int32_t bytes = static_cast<int32_t>(sets_of(apd) * 2);
  const int rc = fetch_parameter_status(dbc->rpc_link, stmt->remote_stmt, &bytes,
                                        reinterpret_cast<int16_t*>(ipd->array_status_ptr));
  VABC_TRACE(VABLOG_FETCH, "\tfetch_parameter_status()=%d, %ld bytes\n", rc, static_cast<long>(bytes));
  return static_cast<SQLRETURN>(rc);
}

// Asks the server to describe parameters from 1 upwards and keeps the answers on the statement for
// retrieve_param_description.
extern "C" SQLRETURN cache_param_descriptions(vab_stmt* stmt) {
  vabc_dbc* dbc = dbc_of(stmt);
  const int32_t support = param_count_support(dbc);
  // The upper bound when the server can't count its parameters. The walk then goes on until a
  // description fails.
  int32_t count = 9999;
  if (support == 1) {
    int16_t described = 0;
    const int rc = sql_num_params(dbc->rpc_link, stmt->remote_stmt, &described);
    if (!SQL_SUCCEEDED(rc)) return static_cast<SQLRETURN>(rc);
    count = described;
  }
  for (int32_t p = 1; p <= count; ++p) {
    int16_t type = 0, digits = 0, nullable = 0;
    int32_t size = 0;
    const int rc = sql_describe_param(dbc->rpc_link, stmt->remote_stmt, static_cast<uint16_t>(p), &type, &size,
                                      &digits, &nullable);
    // With a known count a failure is an error. Without one it only marks the end: if parameter 4
    // can't be described, three are cached and the result is success.
    if (!SQL_SUCCEEDED(rc)) return support == 1 ? static_cast<SQLRETURN>(rc) : SQL_SUCCESS;
    param_description* e = stmt->param_descriptions;
    while (e != nullptr && e->number != p) e = e->next;
    // An entry with this number is overwritten in place, so repeated calls don't add duplicates.
    // New entries go to the front, so the list isn't in parameter order.
    if (e == nullptr) {
      e = static_cast<param_description*>(std::calloc(1, sizeof *e));
      if (e == nullptr) return SQL_ERROR;
      e->number = static_cast<int16_t>(p);
      e->next = stmt->param_descriptions;
      stmt->param_descriptions = e;
    }
    e->sql_type = type;
    e->size = size;
    e->decimal_digits = digits;
    e->nullable = nullable;
  }
  return SQL_SUCCESS;
}

// Answers from the cache without a call to the server: 0 when the parameter is found, -1 when it
// isn't, with the outputs then untouched. Any output pointer may be null.
extern "C" int32_t retrieve_param_description(const vab_stmt* stmt, int16_t parameter, SQLSMALLINT* sql_type,
                                              SQLULEN* size, SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
  for (const param_description* e = stmt->param_descriptions; e != nullptr; e = e->next) {
    if (e->number != parameter) continue;
    if (sql_type != nullptr) *sql_type = e->sql_type;
    // Goes through uint32_t so that a size with the top bit set isn't sign-extended: a stored -1
    // comes out as 4294967295.
    if (size != nullptr) *size = static_cast<SQLULEN>(static_cast<uint32_t>(e->size));
    if (decimal_digits != nullptr) *decimal_digits = e->decimal_digits;
    if (nullable != nullptr) *nullable = e->nullable;
    return 0;
  }
  return -1;
}

extern "C" void free_param_descriptions(vab_stmt* stmt) {
  param_description* e = stmt->param_descriptions;
  while (e != nullptr) {
    // Read before the entry is freed, as e->next is gone afterwards.
    param_description* next = e->next;
    std::free(e);
    e = next;
  }
  // An empty list makes a second call harmless and lets cache_param_descriptions start afresh.
  stmt->param_descriptions = nullptr;
}
