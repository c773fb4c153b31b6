// Dynamic parameters: SQLBindParameter and SQLNumParams, the conversion of
// the bound buffers of the current parameter set into IPD values before an
// execution (copy_apd_to_ipd), parameter arrays (initialise_array), and the
// need-data dialogue of data given at execution (check_for_data_at_exec,
// SQLParamData, SQLPutData).
#include <cstring>
#include <vector>

#include "sqlengine/compiler/descriptor_defaults.h"
#include "sqlengine/executor/exec_entry.h"
#include "sqlengine/executor/param_values.h"
#include "sqlengine/executor/runners.h"
#include "sqlengine/odbc/entry_lock.h"
#include "sqlengine/odbc/odbc_internal.h"
#include "support/tw_list.h"
#include "support/tw_long_buffer.h"
#include "support/tw_value.h"
#include "tw/plan_records.h"

namespace tw::odbc {
namespace {

// Parameter set statuses of SQL_ATTR_PARAM_STATUS_PTR.
constexpr SQLUSMALLINT kSetSuccess = SQL_PARAM_SUCCESS;
constexpr SQLUSMALLINT kSetError = SQL_PARAM_ERROR;
constexpr SQLUSMALLINT kSetInfo = SQL_PARAM_SUCCESS_WITH_INFO;
constexpr SQLUSMALLINT kSetUnused = SQL_PARAM_UNUSED;

int32_t marker_count(const engine_statement* s) {
  return s->parse != nullptr ? s->parse->parameter_count : 0;
}

int32_t post_not_bound(engine_statement* s) {
  post_general(s->errors, "Parameter not bound");
  return -1;
}

// Whether parameter i has a binding in both descriptors.
bool is_bound(const engine_statement* s, int32_t i) {
  const engine_descriptor* apd = s->apd;
  const engine_descriptor* ipd = s->ipd_current;
  if (apd == nullptr || ipd == nullptr || apd->records == nullptr || ipd->records == nullptr) return false;
  if (i > apd->count || i > ipd->count) return false;
  const engine_descriptor_record& r = apd->records[i];
  return r.data_ptr != nullptr || r.indicator_ptr != nullptr;
}

// The byte offset that SQL_ATTR_PARAM_BIND_OFFSET_PTR adds to every bound
// address, 0 without one.
SQLLEN bind_offset(const engine_descriptor* apd) {
  return apd->bind_offset_ptr != nullptr ? *apd->bind_offset_ptr : 0;
}

// A bound address moved by bytes. Under a bind offset a null address is
// the offset itself (pyodbc binds its first buffer at offset 0); without
// one it binds nothing.
template <class T>
T* offset_address(T* base, SQLLEN bytes, const engine_descriptor* apd = nullptr) {
  if (base == nullptr && (apd == nullptr || apd->bind_offset_ptr == nullptr)) return nullptr;
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(bytes));
}

// The buffers the application bound for a parameter in parameter set
// `set`: row-wise by the bind type, else column-wise by the element's size,
// each moved by the bind offset.
struct bound_buffers {
  SQLPOINTER data;
  SQLLEN* indicator;
  SQLLEN* octets;
};

bound_buffers bound_at(const engine_descriptor* apd, const engine_descriptor_record& a, SQLULEN set) {
  const SQLLEN bind = apd->bind_type;
  const SQLLEN data_stride = bind > 0 ? bind : get_buffer_length(a.octet_length, a.concise_type);
  const SQLLEN word_stride = bind > 0 ? bind : static_cast<SQLLEN>(sizeof(SQLLEN));
  const SQLLEN offset = bind_offset(apd);
  const auto row = static_cast<SQLLEN>(set);
  return {offset_address(static_cast<char*>(a.data_ptr), row * data_stride + offset, apd),
          offset_address(a.indicator_ptr, row * word_stride + offset, apd),
          offset_address(a.octet_length_ptr, row * word_stride + offset, apd)};
}

// A parameter is given at execution in a set when its indicator there is
// SQL_DATA_AT_EXEC or an SQL_LEN_DATA_AT_EXEC length.
bool at_execution(const engine_descriptor* apd, const engine_descriptor_record& r, SQLULEN set = 0) {
  const SQLLEN* word = bound_at(apd, r, set).indicator;
  if (word == nullptr) return false;
  const SQLLEN indicator = load_word(word);
  return indicator == SQL_DATA_AT_EXEC || indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

bool is_ignored(const engine_descriptor* apd, SQLULEN set) {
  return apd->array_status_ptr != nullptr && apd->array_status_ptr[set] != SQL_PARAM_PROCEED;
}

SQLULEN set_count(const engine_descriptor* apd) {
  return apd != nullptr && apd->array_size > 1 ? apd->array_size : 1;
}

}  // namespace
}  // namespace tw::odbc

// Over a parameter array each set has its own data at execution: the values
// are asked for set by set before the array runs and kept here, on a pool of
// their own, until the execution is released.
struct engine_at_exec_values {
  tw_mem_handle* pool;
  SQLULEN sets;
  int32_t parameters;
  Value** values;  // set-major; NULL not asked yet, pending_value() asked for
};

namespace tw::odbc {
namespace {

// The slot of parameter i (from 1) in a set; with make, the table is made
// first when there is none or it was made for another shape. NULL without
// one (or when memory runs out, with HY001 posted).
Value** at_exec_slot(engine_statement* s, SQLULEN set, int32_t i, bool make) {
  const SQLULEN sets = set_count(s->apd);
  const int32_t n = marker_count(s);
  engine_at_exec_values* t = s->at_exec_values;
  if (t != nullptr && (t->sets != sets || t->parameters != n)) {
    if (!make) return nullptr;
    release_at_exec_values(s);
    t = nullptr;
  }
  if (t == nullptr) {
    if (!make) return nullptr;
    tw_mem_handle* pool = tw_mem_alloc_handle(s->pool);
    auto* made = pool != nullptr
                     ? static_cast<engine_at_exec_values*>(tw_mem_alloc(pool, sizeof(engine_at_exec_values)))
                     : nullptr;
    const size_t bytes = sizeof(Value*) * static_cast<size_t>(sets) * static_cast<size_t>(n > 0 ? n : 1);
    Value** values = made != nullptr ? static_cast<Value**>(tw_mem_alloc(pool, bytes)) : nullptr;
    if (values == nullptr) {
      if (pool != nullptr) tw_mem_release_handle(pool);
      post(s->errors, "HY001", "Memory allocation error");
      return nullptr;
    }
    std::memset(values, 0, bytes);
    *made = {pool, sets, n, values};
    s->at_exec_values = t = made;
  }
  return &t->values[set * static_cast<SQLULEN>(t->parameters) + static_cast<SQLULEN>(i - 1)];
}

// Whether data at execution of parameter i in a set is still to be asked
// for.
bool not_asked(engine_statement* s, SQLULEN set, int32_t i) {
  if (set_count(s->apd) == 1) return s->ipd_current->records[i].value == nullptr;
  Value** slot = at_exec_slot(s, set, i, false);
  return slot == nullptr || *slot == nullptr;
}

// The first parameter of the first set whose data at execution is still to
// be asked for: true with its set, number and bound address.
bool next_to_ask(engine_statement* s, SQLULEN* set, int32_t* parameter, SQLPOINTER* address) {
  const int32_t n = marker_count(s);
  const SQLULEN sets = set_count(s->apd);
  for (SQLULEN r = 0; r < sets; ++r) {
    if (sets > 1 && is_ignored(s->apd, r)) continue;
    for (int32_t i = 1; i <= n; ++i) {
      const engine_descriptor_record& a = s->apd->records[i];
      if (at_execution(s->apd, a, r) && not_asked(s, r, i)) {
        *set = r;
        *parameter = i;
        *address = bound_at(s->apd, a, r).data;
        return true;
      }
    }
  }
  return false;
}

// Gives the diagnostics that parameter set `set` (0-based) posted after
// `before` the set's number, so that the application can tell which sets
// failed; a set that failed without a word gets one.
void mark_set_diagnostics(engine_statement* s, ErrorRecord* before, SQLULEN set) {
  if (s->errors == nullptr) return;
  const SQLLEN number = static_cast<SQLLEN>(set) + 1;
  auto first = [&] { return before != nullptr ? before->next : s->errors->first; };
  if (first() == nullptr) post_general(s->errors, "the parameter set was not run");
  for (ErrorRecord* e = first(); e != nullptr; e = e->next) e->row_number = number;
}

void set_status(engine_statement* s, SQLULEN set, SQLUSMALLINT status) {
  engine_descriptor* ipd = s->ipd_current;
  if (ipd != nullptr && ipd->array_status_ptr != nullptr) ipd->array_status_ptr[set] = status;
}

// The parameter markers of a plan, by its kind; NULL for kinds without.
List* plan_parameters(Node* plan) {
  if (plan == nullptr) return nullptr;
  switch (plan->kind) {
    case TW_PLAN_SELECT: return reinterpret_cast<select_plan*>(plan)->parameters;
    case TW_PLAN_INSERT: return reinterpret_cast<plan_insert*>(plan)->parameters;
    case TW_PLAN_DELETE: return reinterpret_cast<plan_delete*>(plan)->parameters;
    case TW_PLAN_UPDATE: return reinterpret_cast<plan_update*>(plan)->parameters;
    case TW_PLAN_UPDATE_POSITIONED: return reinterpret_cast<plan_update_positioned*>(plan)->parameters;
    default: return nullptr;
  }
}

// Hands the converted values of the IPD to the markers of the current plan,
// where the evaluator reads them.
void attach_values(engine_statement* s) {
  const engine_descriptor* ipd = s->ipd_current;
  for (ListEntry* e = ListFirst(plan_parameters(static_cast<Node*>(s->exec))); e != nullptr; e = ListNext(e)) {
    auto* marker = static_cast<sql_parameter_marker*>(ListData(e));
    if (marker == nullptr || marker->kind != TW_KIND_PARAMETER_MARKER) continue;
    const int32_t number = marker->number + 1;
    Value* v = number >= 1 && number <= ipd->count ? ipd->records[number].value : nullptr;
    marker->bound_value = v != pending_value() ? v : nullptr;
  }
}

// Which parameters (by number, from 1) the current plan only compares: the
// conversion keeps their values where the type they are compared as could
// not hold them (extract_compared_value_from_param).
std::vector<bool> compared_parameters(engine_statement* s, int32_t n) {
  std::vector<bool> compared(static_cast<size_t>(n) + 1, false);
  for (ListEntry* e = ListFirst(plan_parameters(static_cast<Node*>(s->exec))); e != nullptr; e = ListNext(e)) {
    const auto* marker = static_cast<const sql_parameter_marker*>(ListData(e));
    if (marker == nullptr || marker->kind != TW_KIND_PARAMETER_MARKER) continue;
    const int32_t number = marker->number + 1;
    if (number >= 1 && number <= n && marker->compared != 0) compared[static_cast<size_t>(number)] = true;
  }
  return compared;
}

// The converter of a parameter: the compared one for a compared parameter.
auto converter_of(bool compared) {
  return compared ? extract_compared_value_from_param : extract_value_from_param;
}

void set_type(engine_descriptor_record& r, int32_t code) {
  descriptor_type_fields f{r.concise_type, r.type, r.datetime_interval_code,
                           static_cast<SQLULEN>(r.length), r.precision, r.scale};
  setup_types(code, &f);
  r.concise_type = f.concise_type;
  r.type = f.verbose_type;
  r.datetime_interval_code = f.datetime_interval_code;
  r.length = static_cast<int32_t>(f.length);
  r.precision = f.precision;
  r.scale = f.scale;
}

int32_t clamp32(SQLLEN v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

SQLRETURN bind_parameter(engine_statement* s, SQLUSMALLINT number, SQLSMALLINT c_type,
                         SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER value,
                         SQLLEN buffer_length, SQLLEN* length) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLBINDPARAMETER) != 0) return SQL_ERROR;
  // Record 0 is no parameter: no execution would ever read it.
  if (number < 1) {
    post(s->errors, "07009", "Invalid descriptor index");
    return SQL_ERROR;
  }
  if (buffer_length < 0) {
    post(s->errors, "HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  // The wide character types are the character types: each stored byte is
  // one character.
  switch (sql_type) {
    case SQL_WCHAR: sql_type = SQL_CHAR; break;
    case SQL_WVARCHAR: sql_type = SQL_VARCHAR; break;
    case SQL_WLONGVARCHAR: sql_type = SQL_LONGVARCHAR; break;
    default: break;
  }
  if (check_ipd_type(sql_type, c_type) == 0) {
    post(s->errors, "07006", "restricted data type attribute violation");
    return SQL_ERROR;
  }
  engine_descriptor* apd = s->apd;
  engine_descriptor* ipd = s->ipd_current;
  if (expand_desc(apd, number, 0) != 0 || expand_desc(ipd, number, 0) != 0) return SQL_ERROR;
  engine_descriptor_record& a = apd->records[number];
  set_type(a, c_type);
  a.parameter_type = SQL_PARAM_INPUT;
  a.octet_length = clamp32(buffer_length);
  a.length = clamp32(static_cast<SQLLEN>(column_size > INT32_MAX ? INT32_MAX : column_size));
  a.scale = digits;
  a.data_ptr = value;
  a.indicator_ptr = length;
  a.octet_length_ptr = length;
  set_type(ipd->records[number], sql_type);
  s->ipd_stale = 1;
  return SQL_SUCCESS;
}

SQLRETURN num_params(engine_statement* s, SQLSMALLINT* count) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLNUMPARAMS) != 0) return SQL_ERROR;
  if (count != nullptr) *count = static_cast<SQLSMALLINT>(marker_count(s));
  return SQL_SUCCESS;
}

// Marks the data-at-execution parameter whose buffer is the token as the one
// SQLPutData feeds next: the first one still to be asked for, whose bound
// address the token is.
int32_t generate_target_value(engine_statement* s, SQLPOINTER token) {
  const int32_t n = marker_count(s);
  for (int32_t i = 1; i <= n; ++i) {
    if (!is_bound(s, i)) return post_not_bound(s);
  }
  SQLULEN set = 0;
  int32_t i = 0;
  SQLPOINTER address = nullptr;
  if (next_to_ask(s, &set, &i, &address) && address == token) {
    if (set_count(s->apd) == 1) {
      s->ipd_current->records[i].value = pending_value();
    } else {
      Value** slot = at_exec_slot(s, set, i, true);
      if (slot == nullptr) return -1;
      *slot = pending_value();
    }
    s->data_at_exec_param = i;
    s->param_set_index = static_cast<int32_t>(set);
    return 0;
  }
  post_general(s->errors, "internal error, unmatched param value in data at exec");
  return -1;
}

// Runs the statement whose data was asked for, with the moves of the call
// that began the dialogue.
SQLRETURN run_after_data(engine_statement* s) {
  const int32_t api = s->need_data_function;
  if (api != SQL_API_SQLEXECDIRECT && api != SQL_API_SQLEXECUTE) return SQL_SUCCESS;
  s->param_set_index = 0;
  s->row_count = 0;
  const int32_t rc = initialise_exec(s);
  const bool direct = api == SQL_API_SQLEXECDIRECT;
  if (rc != 0 && rc != 1) {
    stmt_state_transition(kMove, s, api, 0, 0);
    if (direct) {
      release_exec(s);
      drop_statement_text(s);
    }
    return SQL_ERROR;
  }
  // SQLParamData's own move has already opened the cursor when results are
  // pending; the execution's move then has nothing left to do.
  if (s->state != ENGINE_S5 && stmt_state_transition(kMove, s, api, 1, 0) != 0) {
    if (direct) {
      release_exec(s);
      drop_statement_text(s);
    }
    return SQL_ERROR;
  }
  return static_cast<SQLRETURN>(rc);
}

SQLRETURN param_data(engine_statement* s, SQLPOINTER* value) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLPARAMDATA, 1, 0) != 0) return SQL_ERROR;
  SQLPOINTER token = nullptr;
  if (check_for_data_at_exec(s, &token) != 0) {
    stmt_state_transition(kMove, s, SQL_API_SQLPARAMDATA, 0, 0);
    return SQL_ERROR;
  }
  if (token != nullptr) {
    if (value != nullptr) *value = token;
    if (generate_target_value(s, token) != 0) {
      stmt_state_transition(kMove, s, SQL_API_SQLPARAMDATA, 0, 1);
      return SQL_ERROR;
    }
    stmt_state_transition(kMove, s, SQL_API_SQLPARAMDATA, 1, 1);
    return SQL_NEED_DATA;
  }
  stmt_state_transition(kMove, s, SQL_API_SQLPARAMDATA, 1, 0);
  return run_after_data(s);
}

// Adds one piece to the parameter SQLPutData feeds; the converter appends
// character and binary pieces to the value so far.
int32_t put_data(engine_statement* s, SQLPOINTER data, SQLLEN length) {
  engine_descriptor* ipd = s->ipd_current;
  const int32_t i = s->data_at_exec_param;
  if (i < 1 || !is_bound(s, i)) return post_not_bound(s);
  const engine_descriptor_record& a = s->apd->records[i];
  engine_descriptor_record& p = ipd->records[i];
  // One set's value is the IPD's own; a set of an array has its slot.
  Value** slot = &p.value;
  tw_mem_handle* pool = ipd->record_pool;
  if (set_count(s->apd) > 1) {
    slot = at_exec_slot(s, static_cast<SQLULEN>(s->param_set_index), i, false);
    if (slot == nullptr) return post_not_bound(s);
    pool = s->at_exec_values->pool;
  }
  Value* previous = *slot;
  *slot = nullptr;
  const std::vector<bool> flags = compared_parameters(s, marker_count(s));
  const bool compared = static_cast<size_t>(i) < flags.size() && flags[static_cast<size_t>(i)];
  Value* v = converter_of(compared)(s, data, &length, a.concise_type, a.datetime_interval_code, &length,
                                      p.concise_type, p.datetime_interval_code, p.octet_length, pool,
                                      previous != nullptr ? previous : pending_value(), p.precision,
                                      p.scale, 0);
  *slot = v;
  return v != nullptr ? 0 : -1;
}

SQLRETURN put_data_call(engine_statement* s, SQLPOINTER data, SQLLEN length) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLPUTDATA, 0) != 0) return SQL_ERROR;
  if (put_data(s, data, length) != 0) {
    stmt_state_transition(kMove, s, SQL_API_SQLPUTDATA, 0);
    return SQL_ERROR;
  }
  stmt_state_transition(kMove, s, SQL_API_SQLPUTDATA, 1);
  return SQL_SUCCESS;
}

}  // namespace
}  // namespace tw::odbc

using namespace tw::odbc;

extern "C" {

int32_t check_ipd_type(int32_t sql_type, int32_t c_type) {
  if (c_type == SQL_C_DEFAULT) return 1;
  // UTF-16 text converts wherever text does.
  if (c_type == SQL_C_WCHAR) c_type = SQL_C_CHAR;
  auto in = [c_type](std::initializer_list<int32_t> allowed) {
    for (int32_t t : allowed) {
      if (t == c_type) return 1;
    }
    return 0;
  };
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return 1;
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return in({SQL_C_UTINYINT, SQL_C_UBIGINT, SQL_C_STINYINT, SQL_C_SBIGINT, SQL_C_ULONG, SQL_C_USHORT,
                 SQL_C_SLONG, SQL_C_SSHORT, SQL_C_BIT, SQL_C_TINYINT, SQL_C_BINARY, SQL_C_CHAR, SQL_C_NUMERIC,
                 SQL_C_LONG, SQL_C_SHORT, SQL_C_FLOAT, SQL_C_DOUBLE});
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return in({SQL_C_BINARY, SQL_C_CHAR, SQL_C_DATE, SQL_C_TIMESTAMP, SQL_C_TYPE_DATE,
                 SQL_C_TYPE_TIMESTAMP});
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return in({SQL_C_BINARY, SQL_C_CHAR, SQL_C_TIME, SQL_C_TIMESTAMP, SQL_C_TYPE_TIME,
                 SQL_C_TYPE_TIMESTAMP});
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return in({SQL_C_BINARY, SQL_C_CHAR, SQL_C_DATE, SQL_C_TIME, SQL_C_TIMESTAMP, SQL_C_TYPE_DATE,
                 SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP});
    default:
      return sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND ? 1 : 0;
  }
}

int32_t check_for_data_at_exec(engine_statement* s, SQLPOINTER* token) {
  if (token != nullptr) *token = nullptr;
  const int32_t n = marker_count(s);
  for (int32_t i = 1; i <= n; ++i) {
    if (!is_bound(s, i)) return post_not_bound(s);
  }
  SQLULEN set = 0;
  int32_t i = 0;
  SQLPOINTER address = nullptr;
  // The application knows the parameter by the address it bound for it in
  // that set.
  if (n > 0 && next_to_ask(s, &set, &i, &address) && token != nullptr) *token = address;
  return 0;
}

void release_at_exec_values(engine_statement* s) {
  engine_at_exec_values* t = s->at_exec_values;
  if (t == nullptr) return;
  s->at_exec_values = nullptr;
  const SQLULEN count = t->sets * static_cast<SQLULEN>(t->parameters);
  for (SQLULEN k = 0; k < count; ++k) {
    if (t->values[k] != nullptr && t->values[k] != pending_value()) release_value(t->pool, t->values[k]);
  }
  tw_mem_release_handle(t->pool);
}

int32_t copy_apd_to_ipd(engine_statement* s) {
  const int32_t n = marker_count(s);
  if (n < 1) return 0;
  engine_descriptor* apd = s->apd;
  engine_descriptor* ipd = s->ipd_current;
  const auto row = static_cast<SQLULEN>(s->param_set_index);
  const bool array = set_count(apd) > 1;
  const std::vector<bool> compared = compared_parameters(s, n);
  for (int32_t i = 1; i <= n; ++i) {
    if (!is_bound(s, i)) return post_not_bound(s);
    const engine_descriptor_record& a = apd->records[i];
    engine_descriptor_record& p = ipd->records[i];
    if (p.value != nullptr && p.value != pending_value() && p.value->long_data != nullptr) {
      rewind_long_buffer(p.value->long_data);
    }
    if (at_execution(apd, a, row) && !array) {
      // Its value came from SQLPutData; without one (a null buffer as its
      // token asks for nothing) there is nothing to run with.
      if (p.value == nullptr || p.value == pending_value()) return post_not_bound(s);
    } else if (at_execution(apd, a, row)) {
      // The set's own value, copied: the slot keeps it for a later run.
      Value** slot = at_exec_slot(s, row, i, false);
      if (slot == nullptr || *slot == nullptr || *slot == pending_value()) return post_not_bound(s);
      if (p.value != nullptr && p.value != pending_value()) release_value(ipd->record_pool, p.value);
      p.value = duplicate_value(ipd->record_pool, *slot);
      if (p.value == nullptr) {
        post(s->errors, "HY001", "Memory allocation error");
        return -1;
      }
      if (p.value->long_data != nullptr) rewind_long_buffer(p.value->long_data);
    } else {
      if (p.value != nullptr && p.value != pending_value()) release_value(ipd->record_pool, p.value);
      p.value = nullptr;
      const bound_buffers b = bound_at(apd, a, row);
      SQLPOINTER data = b.data;
      SQLLEN* indicator = b.indicator;
      SQLLEN* octets = b.octets;
      Value* v = converter_of(compared[static_cast<size_t>(i)])(
          s, data, octets, a.concise_type, a.datetime_interval_code, indicator, p.concise_type,
          p.datetime_interval_code, p.octet_length, ipd->record_pool, nullptr, p.precision, p.scale,
          a.octet_length);
      if (v == nullptr) return -1;
      if (v->long_data != nullptr) rewind_long_buffer(v->long_data);
      p.value = v;
    }
    p.data_ptr = a.data_ptr;
    p.indicator_ptr = a.indicator_ptr;
  }
  attach_values(s);
  return 0;
}

int32_t initialise_array(engine_statement* s, int32_t run_flag) {
  engine_descriptor* apd = s->apd;
  const SQLULEN size = apd != nullptr && apd->array_size > 0 ? apd->array_size : 1;
  for (SQLULEN r = 0; r < size; ++r) set_status(s, r, kSetUnused);
  s->param_set_index = 0;
  if (run_flag == 0) return 0;
  const int32_t kind = s->exec != nullptr ? static_cast<Node*>(s->exec)->kind : 0;
  SQLULEN ran_sets = 0, failed_sets = 0;
  for (SQLULEN r = 0; r < size; ++r) {
    if (is_ignored(apd, r)) continue;
    ++ran_sets;
    s->param_set_index = static_cast<int32_t>(r);
    ErrorRecord* before = s->errors != nullptr ? s->errors->last : nullptr;
    auto failed = [&] {
      set_status(s, r, kSetError);
      mark_set_diagnostics(s, before, r);
      ++failed_sets;
    };
    const int32_t converted = copy_apd_to_ipd(s);
    if (converted == -1) {
      failed();
      continue;
    }
    bool info = converted == 1;
    int32_t ran = -1;
    if (kind == TW_PLAN_INSERT) {
      ran = run_insert(s);
    } else if (kind == TW_PLAN_UPDATE) {
      ran = run_update(s);
    } else if (kind == TW_PLAN_DELETE) {
      ran = run_delete(s);
    }
    if (ran == -1) {
      failed();
      continue;
    }
    if (ran == 1) info = true;
    set_status(s, r, info ? kSetInfo : kSetSuccess);
  }
  engine_descriptor* ipd = s->ipd_current;
  if (ipd != nullptr && ipd->rows_processed_ptr != nullptr) *ipd->rows_processed_ptr = size;
  // An array of which every set failed did nothing: the call fails; one of
  // which some failed tells so with information.
  if (failed_sets == 0) return 0;
  return failed_sets == ran_sets ? -1 : 1;
}

}  // extern "C"

TW_ODBC_API SQLRETURN SQL_API SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT io_type,
                                               SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size,
                                               SQLSMALLINT digits, SQLPOINTER value, SQLLEN buffer_length,
                                               SQLLEN* length) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  (void)io_type;  // every parameter is an input parameter
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] {
    return bind_parameter(s, number, c_type, sql_type, column_size, digits, value, buffer_length, length);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLNumParams(SQLHSTMT handle, SQLSMALLINT* count) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return num_params(s, count); });
}

TW_ODBC_API SQLRETURN SQL_API SQLParamData(SQLHSTMT handle, SQLPOINTER* value) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return param_data(s, value); });
}

TW_ODBC_API SQLRETURN SQL_API SQLPutData(SQLHSTMT handle, SQLPOINTER data, SQLLEN length) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return put_data_call(s, data, length); });
}
