// The implementation descriptors of a prepared statement: the IRD filled from
// a query's select list (populate_ird), the IPD from the parameter markers
// the validator registered (populate_ipd), their release, and the two calls
// that read them back, SQLDescribeCol and SQLDescribeParam.
#include <cstring>

#include "sqlengine/compiler/result_types.h"
#include "sqlengine/odbc/entry_lock.h"
#include "sqlengine/odbc/odbc_internal.h"
#include "support/tw_string.h"
#include "support/tw_trace.h"
#include "support/tw_value.h"
#include "tw/plan_records.h"

namespace tw::odbc {
namespace {

// copy_text copies sizeof to bytes from the source array, so the two sizes must stay equal. If
// only one constant changed, the copy could read past the source, or cut its text short.
static_assert(ENGINE_DESC_TEXT_MAX == TW_TYPE_TEXT, "a record's texts hold a type description's");

void copy_text(char (&to)[ENGINE_DESC_TEXT_MAX], const char (&from)[TW_TYPE_TEXT]) {
  // The whole array is copied, whatever the text's length. The last byte is then forced to zero,
  // so a text that fills the array without a terminator loses its final character but still ends.
  std::memcpy(to, from, sizeof to);
  to[sizeof to - 1] = '\0';
}

// The type fields that both implementation descriptors take from a type
// description.
void take_type(engine_descriptor_record& r, const extended_type_info& t) {
  r.auto_unique_value = t.auto_unique;
  // ODBC keeps a type in three fields. A timestamp, for example, has the concise type
  // SQL_TYPE_TIMESTAMP, the verbose type SQL_DATETIME and a subcode in datetime_interval_code. The
  // three must be set together or they contradict each other.
  r.concise_type = static_cast<int16_t>(t.type);
  r.datetime_interval_code = static_cast<int16_t>(t.datetime_interval_code);
  r.datetime_interval_precision = t.interval_precision;
  r.display_size = t.display_size;
  r.fixed_prec_scale = static_cast<int16_t>(t.fixed_prec_scale);
  r.length = t.length;
  r.octet_length = t.length;
  copy_text(r.literal_prefix, t.literal_prefix);
  copy_text(r.local_type_name, t.local_type_name);
  r.nullable = static_cast<int16_t>(t.nullable);
  r.num_prec_radix = t.radix;
  r.precision = static_cast<int16_t>(t.precision);
  r.scale = static_cast<int16_t>(t.scale);
  r.type = t.verbose_type;
  copy_text(r.type_name, t.type_name);
  r.searchable = static_cast<int16_t>(t.searchable);
  r.case_sensitive = t.case_sensitive;
  r.unsigned_flag = static_cast<int16_t>(t.unsigned_attribute);
}

void release_record_value(engine_descriptor* d, engine_descriptor_record& r) {
  // pending_value() is a marker compared by address, not a value taken from the pool, so it must
  // not reach release_value. Clearing the pointer afterwards makes a second call on the same
  // record harmless.
  if (r.value != nullptr && r.value != pending_value()) release_value(d->record_pool, r.value);
  r.value = nullptr;
}

// A zeroed array of count + 1 records on the descriptor's record pool.
engine_descriptor_record* new_records(engine_descriptor* d, int32_t count) {
  // Record 0 is the bookmark's, and columns or parameters start at 1. A count of 3 therefore needs
  // four records, with valid indexes 0 to 3.
  const size_t bytes = sizeof(engine_descriptor_record) * static_cast<size_t>(count + 1);
  auto* records = static_cast<engine_descriptor_record*>(tw_mem_alloc(d->record_pool, bytes));
  // Later code relies on the zeroing: describe_column tests label for null, and a record that is
  // not filled must show null pointers.
  if (records != nullptr) std::memset(records, 0, bytes);
  return records;
}

// Names of a result column whose expression is a column reference.
void name_column(engine_descriptor_record& r, const sql_column_reference* ref,
                 const select_plan* plan) {
  // A reference with catalog information takes this branch first. The names are stored as
  // pointers, not copied, so the column information has to outlive the records.
  if (const RDIColumnInfo* column = ref->column_info) {
    r.base_column_name = column->column;
    r.base_table_name = column->table;
    r.table_name = column->table;
    r.catalog_name = column->catalog;
    r.schema_name = column->schema;
    // An alias wins over the column's own name. For SELECT id AS k the name stays k while
    // base_column_name is id; for SELECT id the name becomes id as well.
    if (r.unnamed != 0) {
      r.name = column->column;
      r.unnamed = 0;
    }
    const int32_t t = ref->table_index;
    const int32_t c = ref->column_index;
    // The table index is looked up in this plan only when ref->outer is 0. Both indexes are
    // checked against their bounds, and the arrays for null, before column_use is read.
    if (ref->outer == 0 && t >= 0 && t < plan->table_count && plan->tables[t] != nullptr) {
      const plan_table* table = plan->tables[t];
      if (table->columns != nullptr && table->column_use != nullptr && c >= 0 &&
          c < table->info.column_count && table->column_use[c] == TW_COLUMN_UNUSED) {
        r.deferrable = 0;
      }
    }
  } else if (const plan_select_item* item = ref->select_item) {
    // The reference leads to another select item, so its alias is used, or else a name derived
    // from its expression. If neither gives one, the record stays unnamed, with a null name.
    if (r.unnamed != 0 && item->sublist != nullptr) {
      const char* name = item->sublist->alias != nullptr
                             ? item->sublist->alias->text
                             : get_column_name_from_expr(item->sublist->expression);
      if (name != nullptr) {
        r.name = name;
        r.unnamed = 0;
      }
    }
  } else if (ref->column != nullptr) {
    r.label = ref->column->text;
    r.name = ref->column->text;
    r.unnamed = 0;
  }
}

// Fills one record in a fixed order: alias, type, defaults, then the column reference. name_column
// reads unnamed and may change deferrable, so both must be set before it is called.
void describe_column(engine_descriptor_record& r, const plan_select_item* item,
                     const select_plan* plan) {
  const sql_select_sublist* sublist = item->sublist;
  if (sublist != nullptr && sublist->alias != nullptr) {
    r.label = sublist->alias->text;
    r.name = sublist->alias->text;
    r.unnamed = 0;
  } else {
    r.unnamed = 1;
  }
  take_type(r, item->extended_type);
  // take_type does not set the literal suffix, so it is set here to an empty text.
  r.literal_suffix[0] = '\0';
  r.updatable = static_cast<int16_t>(item->extended_type.updatable);
  r.deferrable = 1;
  const Node* expression = sublist != nullptr ? sublist->expression : nullptr;
  // The kind tag is what makes the cast below valid; other expressions have a different layout
  // behind the Node header.
  if (expression != nullptr && expression->kind == TW_KIND_COLUMN_REFERENCE) {
    name_column(r, reinterpret_cast<const sql_column_reference*>(expression), plan);
    // Without an alias the label is still null here and takes the name just found. describe_col
    // returns the label, so this is how a plain column gets its heading.
    if (r.label == nullptr) r.label = r.name;
  } else {
    // A computed expression such as a + 1 has no column to write to, whatever its type description
    // says.
    r.updatable = 0;
  }
  r.value = nullptr;
}

// The parameter markers of a plan, by its kind; NULL for kinds without.
List* plan_parameters(Node* plan) {
  // Each cast depends on the kind matching the plan's real structure. A new plan kind with markers
  // needs its own case, or populate_ipd finds no markers to describe.
  switch (plan->kind) {
    case TW_PLAN_SELECT: return reinterpret_cast<select_plan*>(plan)->parameters;
    case TW_PLAN_INSERT: return reinterpret_cast<plan_insert*>(plan)->parameters;
    case TW_PLAN_DELETE: return reinterpret_cast<plan_delete*>(plan)->parameters;
    case TW_PLAN_UPDATE: return reinterpret_cast<plan_update*>(plan)->parameters;
    case TW_PLAN_UPDATE_POSITIONED: return reinterpret_cast<plan_update_positioned*>(plan)->parameters;
    default: return nullptr;
  }
}

// The type description a parameter takes: the target column when it has no
// partner, a partner base-table column's, else the partner's derived type.
// False when the partner cannot be typed.
bool parameter_type(const sql_parameter_marker* marker, int32_t odbc_version,
                    extended_type_info* out) {
  const Node* partner = marker->type_source;
  if (partner == nullptr) {
    // With neither a partner nor a target column this succeeds and leaves *out untouched, so the
    // caller must pass an initialized description.
    if (marker->column_info == nullptr) return true;
    *out = marker->column_info->type_info;
    return true;
  }
  if (partner->kind == TW_KIND_COLUMN_REFERENCE) {
    const auto* ref = reinterpret_cast<const sql_column_reference*>(partner);
    // The catalog type applies only to a direct base-table column. A reference that goes through a
    // select item falls to extract_extended_type below.
    if (ref->column_info != nullptr && ref->select_item == nullptr) {
      *out = ref->column_info->type_info;
      return true;
    }
  }
  return extract_extended_type(partner, odbc_version, out) == 0;
}

int32_t odbc_version_of(const engine_statement* s) {
  // A statement without an environment, or with a version other than SQL_OV_ODBC2, is treated as
  // ODBC 3.
  return s->env != nullptr && s->env->odbc_version == SQL_OV_ODBC2 ? SQL_OV_ODBC2 : SQL_OV_ODBC3;
}

// Gives the IPD records 0 .. n, as the description of a new plan asks: a
// fresh array, unless the application bound parameters since the last
// execution and the records are all there; more records keep the old ones.
bool size_ipd(engine_statement* s, engine_descriptor* ipd, int32_t n) {
  const bool have = ipd->records != nullptr;
  // A nonzero ipd_stale means the application has bound parameters since the last execution, so an
  // array that is large enough is kept with its values.
  if (have && ipd->count >= n && s->ipd_stale != 0) return true;
  engine_descriptor_record* fresh = new_records(ipd, n);
  // The new array is allocated before the old one is touched, but on failure release_pd gives up
  // the old records too.
  if (fresh == nullptr) {
    release_pd(ipd);
    post(s->dbc->errors, "HY001", "Memory allocation error");
    return false;
  }
  if (have) {
    const int32_t old = ipd->count > 0 ? ipd->count : 0;
    // Growing from 2 to 5 copies records 0 to 2 and leaves 3 to 5 zeroed. The copy hands the value
    // pointers over to the new array, so they must not be released here. With 5 old records and 2
    // wanted nothing is copied, and the old values are released before their array is freed.
    if (old < n) {
      std::memcpy(fresh, ipd->records, sizeof(engine_descriptor_record) * static_cast<size_t>(old + 1));
    } else {
      for (int32_t i = 0; i <= old; ++i) release_record_value(ipd, ipd->records[i]);
    }
    tw_mem_free(ipd->record_pool, ipd->records);
  }
  ipd->records = fresh;
  ipd->count = static_cast<int16_t>(n);
  return true;
}

}  // namespace
}  // namespace tw::odbc

using namespace tw::odbc;

extern "C" {

// Rebuilds the IRD from scratch: the old records go, a new record pool is opened, and each select
// item is described. Returns 0, or -1 with a diagnostic posted on the statement.
int32_t populate_ird(engine_statement* s, Node* node) {
  engine_descriptor* ird = s->ird_current;
  if (node == nullptr || node->kind != TW_PLAN_SELECT) {
    // Procedure calls are refused by the validator; nothing else has columns.
    post(s->errors, "HYC00", "Optional feature not implemented", true);
    return -1;
  }
  const auto* plan = reinterpret_cast<const select_plan*>(node);
  // The old records must be released before record_pool is overwritten, since that handle is the
  // only way this code reaches their memory.
  release_pd(ird);
  ird->record_pool = tw_mem_alloc_handle(ird->pool);
  engine_descriptor_record* records =
      ird->record_pool != nullptr ? new_records(ird, plan->degree) : nullptr;
  // Both failures arrive here, no pool or no array. release_pd then also cleans up a pool that was
  // opened without records.
  if (records == nullptr) {
    release_pd(ird);
    post(s->errors, "HY001", "Memory allocation error");
    return -1;
  }
  ird->records = records;
  ird->count = static_cast<int16_t>(plan->degree);
  // Record 0 is described only while bookmarks are on. Otherwise it stays zeroed, and describe_col
  // refuses column 0.
  if (s->use_bookmarks != SQL_UB_OFF) set_bookmark_record(&records[0]);
  for (int32_t i = 0; i < plan->degree; ++i) {
    // Items count from 0 and records from 1: a degree of 2 puts items 0 and 1 into records 1 and
    // 2. A null item leaves its record zeroed.
    if (plan->items[i] != nullptr) describe_column(records[i + 1], plan->items[i], plan);
  }
  ird->populated = 1;
  return 0;
}

int32_t populate_ipd(engine_statement* s, Node* node) {
  engine_descriptor* ipd = s->ipd_current;
  // The record pool must exist before size_ipd allocates from it. It is created even when there
  // turn out to be no markers.
  if (ipd->record_pool == nullptr && create_pd(ipd) != 0) return -1;
  const int32_t n = s->parse != nullptr ? s->parse->parameter_count : 0;
  // With automatic population off, the records are left exactly as they are.
  if (s->enable_auto_ipd == SQL_FALSE || n <= 0) return 0;
  if (!size_ipd(s, ipd, n)) return -1;
  const List* markers = node != nullptr ? plan_parameters(node) : nullptr;
  const int32_t version = odbc_version_of(s);
  for (ListEntry* e = ListFirst(markers); e != nullptr; e = ListNext(e)) {
    const auto* marker = static_cast<const sql_parameter_marker*>(ListData(e));
    if (marker == nullptr || marker->kind != TW_KIND_PARAMETER_MARKER) continue;
    // Marker numbers start at 0, so the first ? has number 0 and describes record 1.
    const int32_t number = marker->number + 1;
    if (number < 1 || number > ipd->count) continue;
    engine_descriptor_record& r = ipd->records[number];
    // Initialized anew for each marker, because parameter_type may leave it untouched; a type from
    // the previous marker must not carry over.
    extended_type_info type{};
    // The failure ends the whole call. Records of markers handled earlier keep their new
    // descriptions.
    if (!parameter_type(marker, version, &type)) {
      post_general(s->errors, "Internal Error");
      return -1;
    }
    r.unnamed = 1;
    r.parameter_type = SQL_PARAM_INPUT;
    // Records kept or copied by size_ipd may still point to names from an earlier description, so
    // every name pointer is cleared.
    r.name = nullptr;
    r.label = nullptr;
    r.base_column_name = nullptr;
    r.base_table_name = nullptr;
    r.catalog_name = nullptr;
    r.schema_name = nullptr;
    r.table_name = nullptr;
    r.deferrable = 1;
    take_type(r, type);
    r.updatable = 0;
    // Values are dropped only when the application has not bound parameters since the last
    // execution; otherwise they are its own input for the next one.
    if (s->ipd_stale == 0) release_record_value(ipd, r);
  }
  return 0;
}

// Drops the values but keeps the records and their column descriptions. release_ird calls this
// before it gives up the array.
void reset_ird(engine_statement* s) {
  engine_descriptor* ird = s->ird_current;
  if (ird == nullptr || ird->records == nullptr) return;
  for (int32_t i = 1; i <= ird->count; ++i) {
    engine_descriptor_record& r = ird->records[i];
    // A value here belongs to the record's deferred_pool, not to the descriptor's record_pool,
    // which is why release_record_value is not used.
    if (r.value != nullptr && r.deferred_pool != nullptr) release_value(r.deferred_pool, r.value);
    r.value = nullptr;
  }
}

void release_ird(engine_statement* s) {
  engine_descriptor* ird = s->ird_current;
  if (ird == nullptr) return;
  // The records' values live on other pools and may hold a row's long
  // buffer: they go with their records, also after a failed execution.
  reset_ird(s);
  // The records array lives on this pool and goes with it, so the values must already have been
  // released. Clearing the fields makes a second call harmless and lets describe_col answer 07009.
  if (ird->record_pool != nullptr) tw_mem_release_handle(ird->record_pool);
  ird->record_pool = nullptr;
  ird->records = nullptr;
  ird->count = 0;
}

}  // extern "C"

namespace {

// The column size and decimal digits of a described column or parameter,
// by its concise type.
void column_size_of(const engine_descriptor_record& r, SQLULEN* size, SQLSMALLINT* decimal_digits) {
  // SQLULEN is unsigned, so a negative size would turn into a huge one; it is reported as 0
  // instead.
  SQLULEN length = static_cast<SQLULEN>(r.display_size < 0 ? 0 : r.display_size);
  SQLSMALLINT digits = r.scale;
  switch (r.concise_type) {
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_DOUBLE:
      // For these types the size is the precision, not the display width: DECIMAL(10,2) gives size
      // 10 and 2 digits.
      length = static_cast<SQLULEN>(r.precision < 0 ? 0 : r.precision);
      break;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
      // The size stays the display width and the digits come from the precision. A timestamp with
      // display size 26 and precision 6 gives 26 and 6.
      digits = r.precision;
      break;
    default:
      // The interval codes form one continuous range in ODBC, so two comparisons cover them. Their
      // size is the leading field's precision.
      if (r.concise_type >= SQL_INTERVAL_YEAR && r.concise_type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
        length = static_cast<SQLULEN>(r.datetime_interval_precision < 0 ? 0 : r.datetime_interval_precision);
      }
      break;
  }
  *size = length;
  *decimal_digits = digits;
}

SQLRETURN describe_col(engine_statement* s, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT size,
                       SQLSMALLINT* name_length, SQLSMALLINT* data_type, SQLULEN* column_size,
                       SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLDESCRIBECOL) != 0) return SQL_ERROR;
  const engine_descriptor* ird = s->ird_current;
  // With three columns, 1 to 3 are valid and 4 is refused. Column 0 passes only while bookmarks
  // are on.
  if (column > ird->count || ird->records == nullptr || (column == 0 && s->use_bookmarks == SQL_UB_OFF)) {
    post(s->errors, "07009", "Invalid descriptor index");
    return SQL_ERROR;
  }
  if (size < 0) {
    post(s->errors, "HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  const engine_descriptor_record& r = ird->records[column];
  SQLRETURN rc = SQL_SUCCESS;
  char* buffer = reinterpret_cast<char*>(name);
  // A null buffer is passed with size 0, and no truncation is reported for it or for a zero size,
  // so a caller can ask without a buffer. Only a real buffer that is too short gives 01004, and
  // the remaining outputs are still filled.
  if (copy_str_buffer(buffer, buffer != nullptr ? size : 0, name_length, r.label != nullptr ? r.label : "") != 0 &&
      buffer != nullptr && size > 0) {
    post(s->errors, "01004", "String data, right truncated");
    rc = SQL_SUCCESS_WITH_INFO;
  }
  SQLULEN length = 0;
  SQLSMALLINT digits = 0;
  column_size_of(r, &length, &digits);
  if (data_type != nullptr) *data_type = r.concise_type;
  if (column_size != nullptr) *column_size = length;
  if (decimal_digits != nullptr) *decimal_digits = digits;
  if (nullable != nullptr) *nullable = r.nullable;
  return rc;
}

SQLRETURN describe_param(engine_statement* s, SQLUSMALLINT parameter, SQLSMALLINT* data_type,
                         SQLULEN* parameter_size, SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLDESCRIBEPARAM) != 0) return SQL_ERROR;
  const engine_descriptor* ipd = s->ipd_current;
  // Parameter 0 is always refused, unlike column 0, because a parameter has no bookmark.
  if (parameter == 0 || parameter > ipd->count || ipd->records == nullptr) {
    post(s->errors, "07009", "Invalid descriptor index");
    return SQL_ERROR;
  }
  const engine_descriptor_record& r = ipd->records[parameter];
  if (data_type != nullptr) *data_type = r.concise_type;
  // The size is the column's own, as for a result column: a character
  // parameter's length, not its precision of 0 (applications size their
  // buffers by it).
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  column_size_of(r, &size, &digits);
  if (parameter_size != nullptr) *parameter_size = size;
  if (decimal_digits != nullptr) {
    *decimal_digits = r.concise_type == SQL_NUMERIC || r.concise_type == SQL_DECIMAL ? r.scale : 0;
  }
  if (nullable != nullptr) *nullable = r.nullable;
  return SQL_SUCCESS;
}

}  // namespace

TW_ODBC_API SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT handle, SQLUSMALLINT column, SQLCHAR* name,
                                             SQLSMALLINT size, SQLSMALLINT* name_length,
                                             SQLSMALLINT* data_type, SQLULEN* column_size,
                                             SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
  // Declared first, so it is destroyed last, after guarded has returned; the handle is resolved
  // and used entirely within its lifetime.
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  // The name buffer is the caller's output: it is traced by address only.
  log_message(__FILE__, __LINE__, TW_TRACE_CALL, "SQLDescribeCol( %h, %i, %s, %i, %p, %p, %p, %p )", handle,
              static_cast<int>(column), static_cast<const char*>(nullptr), static_cast<int>(size),
              static_cast<void*>(name_length), static_cast<void*>(data_type), static_cast<void*>(column_size),
              static_cast<void*>(decimal_digits));
  engine_statement* s = as_stmt(handle);
  // This test must come before guarded, which needs s->errors; an invalid handle has no list to
  // post a diagnostic on.
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] {
    return describe_col(s, column, name, size, name_length, data_type, column_size, decimal_digits, nullable);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT handle, SQLUSMALLINT parameter, SQLSMALLINT* data_type,
                                               SQLULEN* parameter_size, SQLSMALLINT* decimal_digits,
                                               SQLSMALLINT* nullable) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  log_message(__FILE__, __LINE__, TW_TRACE_CALL, "SQLDescribeParam( %h, %i, %p, %p, %p, %p )", handle,
              static_cast<int>(parameter), static_cast<void*>(data_type), static_cast<void*>(parameter_size),
              static_cast<void*>(decimal_digits), static_cast<void*>(nullable));
  engine_statement* s = as_stmt(handle);
  // As in SQLDescribeCol, the null test has to precede the use of s->errors.
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] {
    return describe_param(s, parameter, data_type, parameter_size, decimal_digits, nullable);
  });
}
