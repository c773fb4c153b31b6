// The columns and statistics catalogues of the product adapter, read from
// Pelago's dictionary: "dbcolumn" walked per company with the pseudo columns
// first and the columns in record order, and one table's keys from "dbkey"
// with counts read from its data file. Rows go into the record of the
// column (or index) system table's definition.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/row_count.h"
#include "storagedriver/schema/pelago_adapter.h"
#include "storagedriver/schema/pelago_tables.h"
#include "storagedriver/schema/rights.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/special_columns.h"
#include "storagedriver/schema/system_tables.h"
#include "storagedriver/file_watch.h"
#include "storagedriver/slot_reader.h"
#include "storagedriver/string_helpers.h"

namespace {

constexpr int32_t kNameWidth = 20;
constexpr int32_t kNodeBytes = 98;
constexpr int32_t kRecordRoom = 4096;
// "dbcolumn" fields.
constexpr int32_t kColumnName = 20;
constexpr int32_t kColumnType = 41;
constexpr int32_t kColumnOffset = 46;
constexpr int32_t kColumnLength = 51;
// "dbtable" fields.
constexpr int32_t kUniqueIdFlag = 82;
constexpr int32_t kRecordLength = 136;
// "dbkey" fields.
constexpr int32_t kKeyName = 20;
constexpr int32_t kKeyKind = 42;
constexpr int32_t kKeyNumber = 43;
constexpr int32_t kKeyDescending = 48;
constexpr int32_t kKeyParts = 49;
constexpr int32_t kKeyPart = 54;
constexpr int32_t kMaxKeyParts = 8;

// Columns of the column system table.
enum {
  C_CATALOG, C_SCHEMA, C_TABLE, C_COLUMN, C_DATATYPE, C_TYPE, C_COLUMN_SIZE, C_BUFFER_LENGTH,
  C_DECIMAL_DIGITS, C_RADIX, C_NULLABLE, C_REMARKS, C_DEFAULT, C_SQL_DATATYPE, C_DATETIME_SUB,
  C_OCTET_LENGTH, C_ORDINAL, C_IS_NULLABLE
};
// Columns of the index system table.
enum {
  I_CATALOG, I_SCHEMA, I_TABLE, I_NON_UNIQUE, I_QUALIFIER, I_NAME, I_TYPE, I_ORDINAL,
  I_COLUMN, I_ASC_OR_DESC, I_CARDINALITY, I_PAGES, I_FILTER, I_INDEX_ORDINAL, I_COLUMN_ID,
  I_PRIMARY, I_ISAM_KEY
};

PelagoContext* adapter_of(RDIHandle* h) { return static_cast<PelagoContext*>(h->smi->adapter); }

int32_t digits(const unsigned char* record, int32_t offset) {
  char text[8];
  memcpy(text, record + offset, 5);
  text[5] = '\0';
  return atoi(text);
}

// Copies text (NULL: empty) into out, cut to fit with its NUL: the
// request's names, copied several times a request, without a format.
template <size_t N>
void copy_text(char (&out)[N], const char* text) {
  const size_t n = text != nullptr ? strnlen(text, N - 1) : 0;
  if (n > 0) memcpy(out, text, n);
  out[n] = '\0';
}

struct ColumnNode {
  unsigned char record[kNodeBytes];
  int32_t offset;
};

// Looks the table (the first 20 bytes of name) up in "dbtable" into out.
// 0 found, 4 not there, else the posted ISAM error.
int32_t find_dbtable(RDIHandle* h, const unsigned char* name, unsigned char* out,
                     struct keydesc* key) {
  SMIContext* c = h->smi;
  if (int32_t rc = smi_openfile(h, SMI_TABLE, SMI_MODE_READ)) return rc;
  const int32_t file = c->isam_handles[SMI_TABLE];
  char* text = reinterpret_cast<char*>(out);
  memset(out, 0, kNameWidth + 1);
  memcpy(out, name, kNameWidth);
  // The key kept with the open handle, and a start at the name itself: the
  // read after it comes from the entries the start copied.
  if (smi_first_key(h, SMI_TABLE, key) != 0 || isam_start(h, file, key, 0, text, ISR_EQUAL) != 0 ||
      isam_read(h, file, text, ISR_NEXT) != 0) {
    if (isam_not_found(file)) return 4;
    return isam_error(h, file, c->system_tables[SMI_TABLE]->filename);
  }
  return 0;
}

// ---- columns ----

struct ColumnsState {
  PelagoCompany* company;
  unsigned char start_key[kNameWidth + 1];
  char prefix[129];
  size_t prefix_length;
  int32_t file;              // the catalogue's own handle of "dbcolumn"
  struct keydesc key;
  struct keydesc table_key;
  unsigned char* record;     // the current "dbcolumn" record
  unsigned char* dbtable;
  int32_t have_record;       // record holds the first record of the next table
  int32_t company_done;
  int32_t started;
  // The table being emitted.
  unsigned char table[kNameWidth];
  ColumnNode* nodes;
  int32_t node_count;
  int32_t next_node;
  int32_t rowid_pending;
  int32_t unique_pending;
  int32_t ordinal;
};

RDIColumn* ccol(RDIHandle* h, int32_t n) { return smi_column(h, SMI_COLUMN, n); }

int32_t start_company(RDIHandle* h, ColumnsState* s) {
  memset(s->record, 0, kNameWidth + 22);
  memcpy(s->record, s->start_key, kNameWidth);
  s->have_record = 0;
  s->company_done = 0;
  if (isam_start(h, s->file, &s->key, 0, reinterpret_cast<char*>(s->record), ISR_GTEQ) != 0) {
    if (!isam_not_found(s->file))
      return isam_error(h, s->file, h->smi->system_tables[SMI_COLUMN]->filename);
    s->company_done = 1;
  }
  return 0;
}

// The row's common part: catalog, schema, table, nullability.
int32_t put_names(RDIHandle* h, const ColumnsState* s) {
  PelagoContext* a = adapter_of(h);
  smi_null(ccol(h, C_CATALOG));
  if (a->one_company) {
    smi_null(ccol(h, C_SCHEMA));
  } else {
    char code[12];
    snprintf(code, sizeof code, "%s", s->company->company_code);
    pelago_name_out(a, code, 11);
    rtrim(code);
    if (int32_t rc = smi_putstr(code, ccol(h, C_SCHEMA))) return rc;
  }
  char table[kNameWidth + 1];
  memcpy(table, s->table, kNameWidth);
  table[kNameWidth] = '\0';
  pelago_name_out(a, table, kNameWidth + 1);
  rtrim(table);
  if (int32_t rc = smi_putstr(table, ccol(h, C_TABLE))) return rc;
  for (int32_t n : {C_DECIMAL_DIGITS, C_REMARKS, C_DEFAULT, C_DATETIME_SUB, C_OCTET_LENGTH})
    smi_null(ccol(h, n));
  smi_putint(s->ordinal, ccol(h, C_ORDINAL));
  return 0;
}

int32_t pseudo_row(RDIHandle* h, ColumnsState* s, bool rowid) {
  if (int32_t rc = put_names(h, s)) return rc;
  if (int32_t rc = smi_putstr(rowid ? PELAGO_ROWID_COLUMN : PELAGO_UNIQUE_ID_COLUMN,
                              ccol(h, C_COLUMN)))
    return rc;
  smi_putint(rowid ? 4 : -2, ccol(h, C_DATATYPE));
  smi_putint(rowid ? 4 : -2, ccol(h, C_SQL_DATATYPE));
  if (int32_t rc = smi_putstr(rowid ? "INTEGER" : "BINARY", ccol(h, C_TYPE))) return rc;
  smi_putint(rowid ? 10 : 16, ccol(h, C_COLUMN_SIZE));
  smi_putint(rowid ? 4 : 8, ccol(h, C_BUFFER_LENGTH));
  if (rowid)
    smi_putint(10, ccol(h, C_RADIX));
  else
    smi_null(ccol(h, C_RADIX));
  // Neither the record number nor the unique id's binary field can hold
  // NULL, and the column information refuses it for both.
  smi_putint(0, ccol(h, C_NULLABLE));
  if (int32_t rc = smi_putstr("NO", ccol(h, C_IS_NULLABLE))) return rc;
  if (!rowid) smi_putint(8, ccol(h, C_OCTET_LENGTH));
  ++s->ordinal;
  return 0;
}

int32_t column_row(RDIHandle* h, ColumnsState* s, const ColumnNode& node) {
  PelagoContext* a = adapter_of(h);
  if (int32_t rc = put_names(h, s)) return rc;
  char name[kNameWidth + 2];
  memcpy(name, node.record + kColumnName, kNameWidth + 1);
  name[kNameWidth + 1] = '\0';
  pelago_name_out(a, name, kNameWidth + 1);
  rtrim(name);
  if (int32_t rc = smi_putstr(name, ccol(h, C_COLUMN))) return rc;
  const int32_t type = digits(node.record, kColumnType);
  const int32_t length = digits(node.record, kColumnLength);
  struct Shape {
    const char* name;
    int32_t sql_type, size, buffer, radix, datetime_sub;
  };
  Shape shape{nullptr, 0, 0, 0, 0, 0};
  switch (type) {
    case 1: case 50: shape = {"CHARACTER VARYING", 12, length, length, 0, 0}; break;
    case 2: shape = {"BIT", -7, 1, 1, 0, 0}; break;
    case 3: case 4: case 11: case 52: case 58: shape = {"INTEGER", 4, 10, 4, 10, 0}; break;
    case 5: case 6: case 12: case 60: shape = {"DOUBLE PRECISION", 8, 15, 8, 10, 0}; break;
    case 7: case 8: case 53: case 54: case 55: case 56: case 57:
      shape = {"DATE", 91, 10, 6, 0, 1};
      break;
    case 9: case 10: case 59: shape = {"TIME", 92, 8, 6, 0, 2}; break;
    case 51: shape = {"SMALLINT", 5, 5, 2, 10, 0}; break;
    default: break;
  }
  int32_t sql_type = shape.sql_type;
  const bool odbc2 = h->odbc_version == 2;
  if (odbc2 && sql_type >= 91 && sql_type <= 93) sql_type -= 82;
  smi_putint(sql_type, ccol(h, C_DATATYPE));
  smi_putint(sql_type, ccol(h, C_SQL_DATATYPE));
  // A type without a mapping shows type 0 and no sizes.
  if (shape.name != nullptr) {
    if (int32_t rc = smi_putstr(shape.name, ccol(h, C_TYPE))) return rc;
    smi_putint(shape.size, ccol(h, C_COLUMN_SIZE));
    smi_putint(shape.buffer, ccol(h, C_BUFFER_LENGTH));
  } else {
    smi_null(ccol(h, C_TYPE));
    smi_null(ccol(h, C_COLUMN_SIZE));
    smi_null(ccol(h, C_BUFFER_LENGTH));
  }
  if (shape.radix)
    smi_putint(shape.radix, ccol(h, C_RADIX));
  else
    smi_null(ccol(h, C_RADIX));
  if (shape.datetime_sub && !odbc2) smi_putint(shape.datetime_sub, ccol(h, C_DATETIME_SUB));
  if (shape.sql_type == 12) smi_putint(length, ccol(h, C_OCTET_LENGTH));
  // As the column information says: a field whose format has no NULL form
  // is not nullable.
  int32_t nullable = 1;
  if (int32_t rc = pelago_type_nullable(h, type, &nullable)) return rc;
  smi_putint(nullable, ccol(h, C_NULLABLE));
  if (int32_t rc = smi_putstr(nullable ? "YES" : "NO", ccol(h, C_IS_NULLABLE))) return rc;
  ++s->ordinal;
  return 0;
}

// Reads the next "dbcolumn" record; 1 read, 0 at the end, or -code.
int32_t read_next(RDIHandle* h, ColumnsState* s) {
  if (isam_read(h, s->file, reinterpret_cast<char*>(s->record), ISR_NEXT) == 0) return 1;
  if (isam_not_found(s->file)) return 0;
  return -isam_error(h, s->file, h->smi->system_tables[SMI_COLUMN]->filename);
}

// Collects the table whose first record is in the buffer. Leaves the first
// record of the next table in the buffer, or marks the company done.
int32_t collect(RDIIterator* it, ColumnsState* s) {
  RDIHandle* h = it->handle;
  PelagoContext* a = adapter_of(h);
  memcpy(s->table, s->record, kNameWidth);
  if (s->nodes != nullptr) tw_mem_free(it->mem, s->nodes);
  s->nodes = nullptr;
  s->node_count = s->next_node = 0;
  int32_t room = 0;
  for (;;) {
    if (a->spare_columns || memcmp(s->record + kColumnName, "spare", 5) != 0) {
      if (s->node_count == room) {
        room = room ? room * 2 : 32;
        auto* grown =
            static_cast<ColumnNode*>(tw_mem_alloc(it->mem, sizeof(ColumnNode) * room));
        if (grown == nullptr) return out_of_memory(h);
        if (s->nodes != nullptr) {
          memcpy(grown, s->nodes, sizeof(ColumnNode) * s->node_count);
          tw_mem_free(it->mem, s->nodes);
        }
        s->nodes = grown;
      }
      ColumnNode& n = s->nodes[s->node_count++];
      memcpy(n.record, s->record, kNodeBytes);
      n.offset = digits(s->record, kColumnOffset);
    }
    const int32_t rc = read_next(h, s);
    if (rc < 0) return -rc;
    if (rc == 0) {
      s->company_done = 1;
      break;
    }
    if (memcmp(s->record, s->table, kNameWidth) != 0) {
      s->have_record = 1;
      break;
    }
  }
  std::stable_sort(s->nodes, s->nodes + s->node_count,
                   [](const ColumnNode& x, const ColumnNode& y) { return x.offset < y.offset; });
  return 0;
}

// Whether the collected table is listed: in "dbtable", with its data file
// in the company, and some right of the user on it. Sets the pseudo rows.
int32_t listed(RDIIterator* it, ColumnsState* s, bool* yes) {
  RDIHandle* h = it->handle;
  PelagoContext* a = adapter_of(h);
  *yes = false;
  if (s->node_count == 0) return 0;
  const int32_t found = find_dbtable(h, s->table, s->dbtable, &s->table_key);
  if (found == 4) return 0;
  if (found != 0) return found;
  if (check_table_file(h, s->company->company_code, s->dbtable) == 0) return 0;
  if (h->security_level >= 1) {
    char schema[12], table[kNameWidth + 1];
    snprintf(schema, sizeof schema, "%s", s->company->company_code);
    pelago_name_out(a, schema, 11);
    rtrim(schema);
    memcpy(table, s->table, kNameWidth);
    table[kNameWidth] = '\0';
    pelago_name_out(a, table, kNameWidth + 1);
    rtrim(table);
    bool any = false;
    for (const char* right : {"SELECT", "INSERT", "DELETE", "UPDATE", "REFERENCES"}) {
      int32_t holds = 0;
      if (int32_t rc = smi_tableprvcheck(it, "", schema, table, h->user, right, &holds, nullptr))
        return rc;
      if (holds) {
        any = true;
        break;
      }
    }
    if (!any) return 0;
  }
  s->rowid_pending = 1;
  s->unique_pending = s->dbtable[kUniqueIdFlag] == 'Y';
  s->ordinal = 1;
  *yes = true;
  return 0;
}

// ---- statistics ----

struct StatisticsState {
  char catalog[129], schema[129], table[129];
  char given_catalog[129], given_schema[129], given_table[129];
  int32_t unique;
  int32_t parts_remaining;  // -1 before the table row
  int32_t current_part;
  int32_t rowid_pending;
  int32_t unique_pending;
  unsigned char unique_flag;
  int32_t datafile;
  char path[256];
  // The data file's information and row count kept from an earlier count
  // at the pair's present version: the file is then opened only to count
  // the distinct keys of an index with duplicates.
  int32_t known;
  struct dictinfo info;
  int32_t known_rows;
  unsigned char* data_record;
  unsigned char key_of_table[kNameWidth];
  unsigned char* key_record;  // the current "dbkey" record
  int32_t key_file;
  int32_t key_file_kept;      // key_file is the adapter's kept handle, taken
  int32_t key_started;        // 0: the start at the table's name is still to make
  struct keydesc key;
  // The candidate row.
  int32_t isam_key;
  int32_t duplicates;
  int32_t type;
  char index_name[kNameWidth + 2];
  char column_name[kNameWidth + 2];
  char direction;
};

RDIColumn* icol(RDIHandle* h, int32_t n) { return smi_column(h, SMI_INDEX, n); }

void field_name(const PelagoContext* a, const unsigned char* field, char* out) {
  memcpy(out, field, kNameWidth + 1);
  out[kNameWidth + 1] = '\0';
  // Blanks have no case: trimmed first, the name's case is found sooner.
  rtrim(out);
  pelago_name_out(a, out, kNameWidth + 1);
}

// A handle of "dbkey" (t->filename) for the request, with its first key in
// s->key: the adapter's kept one when no other request has it and its name
// still names its files, else one opened now, which is kept when none is.
// The handle, or -1 with nothing posted when the open failed (*failed: the
// ISAM error is the handle's own, posted by the caller).
int32_t take_dbkey(RDIHandle* h, RDITable* t, StatisticsState* s, int32_t* failed) {
  PelagoContext* a = adapter_of(h);
  *failed = 0;
  if (a->dbkey_handle >= 0 && !a->dbkey_taken) {
    if (isam_pair_still_named(t->filename, &a->dbkey_id)) {
      a->dbkey_taken = 1;
      s->key_file_kept = 1;
      s->key = a->dbkey_key;
      return a->dbkey_handle;
    }
    // Replaced or removed since: what it holds is no longer the dictionary.
    isam_close(h, a->dbkey_handle);
    a->dbkey_handle = -1;
  }
  const int32_t file = open_file(h, t->filename, sizeof t->filename, 0);
  if (file < 0) return file;
  if (isam_indexinfo(h, file, &s->key, 1) != 0) {
    *failed = 1;
    return file;
  }
  if (a->dbkey_handle < 0 && isam_pair_id(file, &a->dbkey_id)) {
    a->dbkey_handle = file;
    ++a->dbkey_opens;
    a->dbkey_taken = 1;
    a->dbkey_key = s->key;
    s->key_file_kept = 1;
  }
  return file;
}

// ---- lookups kept while the dictionary is unchanged ----

using tw::pelago::FileWatch;
using tw::pelago::SlotReader;

enum { kWatchDbkey, kWatchDbtable, kWatchSysdirm, kWatchCount };

}  // namespace

// The statistics catalogue's last table: what its start in "dbkey", its
// "dbtable" record and its location (through the company's "sysdirm") came
// to, kept with the change counters those three files had before the
// lookups began and still had after them. Every completed change of a
// file raises its counter, so while all three are unchanged the lookups
// would find the same again; a change still in progress has not happened
// yet for any reader. Only lookups that found the table are kept; its data
// file's readability is tested at every request, as it is no dictionary's.
struct PelagoKeptLookup {
  FileWatch watch[kWatchCount];
  bool kept = false;
  char schema[129] = {};
  char table[129] = {};
  uint32_t changes[kWatchCount] = {};
  unsigned char unique_flag = 0;
  int32_t record_length = 0;
  char path[256] = {};
};

namespace {

PelagoKeptLookup* kept_lookup(PelagoContext* a) {
  if (a->kept_lookup == nullptr) a->kept_lookup = new (std::nothrow) PelagoKeptLookup;
  return a->kept_lookup;
}

PelagoCompany* company_of(PelagoContext* a, const char* code) {
  for (PelagoCompany* p = a->companies; p != nullptr; p = p->next)
    if (strcmp(p->company_code, code) == 0) return p;
  return nullptr;
}

// The handle and opens count of each file a request's lookups read: the
// kept "dbkey" (only that one is watched), the connection's "dbtable", the
// company's "sysdirm" once it is open (-1 for one not open).
void lookup_files(RDIHandle* h, const StatisticsState* s, const char* code, int32_t* files,
                  uint32_t* opens) {
  PelagoContext* a = adapter_of(h);
  files[kWatchDbkey] = s->key_file_kept ? s->key_file : -1;
  opens[kWatchDbkey] = a->dbkey_opens;
  files[kWatchDbtable] = h->smi->isam_handles[SMI_TABLE];
  opens[kWatchDbtable] = h->smi->file_opens;
  const PelagoCompany* p = company_of(a, code);
  files[kWatchSysdirm] = p != nullptr ? p->sysdirm_handle : -1;
  opens[kWatchSysdirm] = 0;
}

// The counters now of the files the request reads; false when one of them
// is not watched yet (not open, or opened again since).
bool counters_now(const PelagoKeptLookup* k, const int32_t* files, const uint32_t* opens,
                  uint32_t* changes) {
  for (int32_t n = 0; n < kWatchCount; ++n) {
    if (!k->watch[n].follows(files[n], opens[n])) return false;
    changes[n] = SlotReader::changes_in(k->watch[n].header);
  }
  return true;
}

// The kept lookups of the request's table, when every file they read is
// unchanged since.
const PelagoKeptLookup* kept_for(RDIHandle* h, const StatisticsState* s, const char* code) {
  const PelagoKeptLookup* k = adapter_of(h)->kept_lookup;
  if (k == nullptr || !k->kept || strcmp(k->schema, s->schema) != 0 || strcmp(k->table, s->table) != 0)
    return nullptr;
  int32_t files[kWatchCount];
  uint32_t opens[kWatchCount];
  uint32_t changes[kWatchCount];
  lookup_files(h, s, code, files, opens);
  if (!counters_now(k, files, opens, changes)) return nullptr;
  for (int32_t n = 0; n < kWatchCount; ++n)
    if (changes[n] != k->changes[n]) return nullptr;
  return k;
}

// Keeps what the lookups found, when the counters read before them (valid
// in before_known) were read from the files the lookups read and are those
// of the files now, so that nothing completed in between; either way the
// files are watched from now on. Whether they were kept.
bool keep_lookup(RDIHandle* h, const StatisticsState* s, const char* code, int32_t record_length,
                 bool before_known, const uint32_t* before) {
  PelagoKeptLookup* k = kept_lookup(adapter_of(h));
  if (k == nullptr) return false;
  k->kept = false;
  int32_t files[kWatchCount];
  uint32_t opens[kWatchCount];
  lookup_files(h, s, code, files, opens);
  // A handle opened again during the lookups had its counter read from
  // another open file.
  bool same_files = before_known;
  for (int32_t n = 0; n < kWatchCount; ++n) same_files = same_files && k->watch[n].follows(files[n], opens[n]);
  bool watched = true;
  for (int32_t n = 0; n < kWatchCount; ++n) watched = k->watch[n].follow(files[n], opens[n]) && watched;
  uint32_t after[kWatchCount];
  if (!watched || !same_files || !counters_now(k, files, opens, after)) return false;
  for (int32_t n = 0; n < kWatchCount; ++n)
    if (after[n] != before[n]) return false;
  memcpy(k->changes, before, sizeof k->changes);
  copy_text(k->schema, s->schema);
  copy_text(k->table, s->table);
  k->unique_flag = s->unique_flag;
  k->record_length = record_length;
  copy_text(k->path, s->path);
  k->kept = true;
  return true;
}

// The start in "dbkey" at the table's name, made when the first key row is
// wanted where kept lookups let the request begin without it. 0, 2 (no
// record at or after it) or the posted ISAM error.
int32_t start_keys(RDIHandle* h, StatisticsState* s, const RDITable* t) {
  s->key_started = 1;
  char* key = reinterpret_cast<char*>(s->key_record);
  if (isam_start(h, s->key_file, &s->key, 0, key, ISR_GTEQ) == 0) return 0;
  if (isam_not_found(s->key_file)) return 2;
  return isam_error(h, s->key_file, t->filename);
}

// Distinct key values of ISAM key number in the data file, or -code.
int32_t open_datafile(RDIHandle* h, StatisticsState* s) {
  s->datafile = open_file(h, s->path, sizeof s->path, 0);
  if (s->datafile >= 0) return 0;
  const int32_t rc = isam_error(h, s->datafile, s->path);
  s->datafile = -1;
  return rc;
}

int32_t distinct_keys(RDIHandle* h, StatisticsState* s, int32_t number) {
  struct keydesc key;
  char* record = reinterpret_cast<char*>(s->data_record);
  if (isam_indexinfo(h, s->datafile, &key, number) != 0)
    return -isam_error(h, s->datafile, s->path);
  int32_t count = 0;
  if (isam_start(h, s->datafile, &key, 0, record, ISR_FIRST) != 0) {
    if (isam_not_found(s->datafile)) return 0;
    return -isam_error(h, s->datafile, s->path);
  }
  for (;;) {
    if (isam_read(h, s->datafile, record, ISR_NEXT) != 0) {
      if (isam_not_found(s->datafile)) return count;
      return -isam_error(h, s->datafile, s->path);
    }
    ++count;
    if (isam_start(h, s->datafile, &key, 0, record, ISR_GREAT) != 0) {
      if (isam_not_found(s->datafile)) return count;
      return -isam_error(h, s->datafile, s->path);
    }
  }
}

}  // namespace

extern "C" {

int32_t pelago_columns(RDIIterator* iterator, const char*, const char* schema_name,
                       const char* table_name, const char*) {
  RDIHandle* h = iterator->handle;
  SMIContext* c = h->smi;
  PelagoContext* a = adapter_of(h);
  RDITable* t = c->system_tables[SMI_COLUMN];
  iterator->catalogue_fetch = pelago_columns_fetch;
  iterator->close = pelago_columns_close;
  iterator->catalogue_value = nullptr;
  iterator->table = t;
  auto* s = static_cast<ColumnsState*>(tw_mem_alloc(iterator->mem, sizeof(ColumnsState)));
  if (s == nullptr) return out_of_memory(h);
  memset(s, 0, sizeof *s);
  s->file = -1;
  s->record = static_cast<unsigned char*>(tw_mem_alloc(iterator->mem, kRecordRoom));
  s->dbtable = static_cast<unsigned char*>(tw_mem_alloc(iterator->mem, kRecordRoom));
  if (s->record == nullptr || s->dbtable == nullptr) return out_of_memory(h);
  memset(s->record, 0, kRecordRoom);
  iterator->catalogue_state = s;

  char table[129] = {}, schema[129] = {};
  snprintf(table, sizeof table, "%s", table_name ? table_name : "");
  pelago_name_in(a, table, 128);
  snprintf(schema, sizeof schema, "%s",
           a->one_company && a->default_company[0] != '\0' ? a->default_company
                                                            : (schema_name ? schema_name : ""));
  pelago_name_in(a, schema, 128);
  // Names in "dbcolumn" are blank-padded: the start key is too, but the
  // prefix a name must begin with is the given text.
  pelagoputstr(table, s->start_key, kNameWidth, 0);
  pelago_name_in(a, reinterpret_cast<char*>(s->start_key), kNameWidth);
  snprintf(s->prefix, sizeof s->prefix, "%s", table);
  s->prefix_length = strlen(s->prefix);

  t->id = open_file(h, t->filename, sizeof t->filename, 0);
  if (t->id < 0) {
    const int32_t rc = isam_error(h, t->id, t->filename);
    t->id = -1;
    return rc;
  }
  s->file = t->id;
  if (isam_indexinfo(h, s->file, &s->key, 1) != 0) return isam_error(h, s->file, t->filename);

  // The schema is a name or the literal prefix of a pattern: the company
  // of that code, else the first whose code begins with it (the filter
  // keeps the pattern's companies).
  s->company = a->companies;
  if (schema[0] != '\0') {
    s->company = nullptr;
    for (PelagoCompany* p = a->companies; p && s->company == nullptr; p = p->next)
      if (strcmp(p->company_code, schema) == 0) s->company = p;
    for (PelagoCompany* p = a->companies; p && s->company == nullptr; p = p->next)
      if (strncmp(p->company_code, schema, strlen(schema)) == 0) s->company = p;
  }
  if (s->company == nullptr) {
    iterator->end_of_data = 1;
    return 2;
  }
  return start_company(h, s);
}

int32_t pelago_columns_fetch(RDIIterator* iterator) {
  RDIHandle* h = iterator->handle;
  PelagoContext* a = adapter_of(h);
  auto* s = static_cast<ColumnsState*>(iterator->catalogue_state);
  if (s == nullptr || s->company == nullptr) return 2;
  for (;;) {
    if (s->node_count > 0) {
      if (s->rowid_pending) {
        s->rowid_pending = 0;
        return pseudo_row(h, s, true);
      }
      if (s->unique_pending) {
        s->unique_pending = 0;
        return pseudo_row(h, s, false);
      }
      if (s->next_node < s->node_count) return column_row(h, s, s->nodes[s->next_node++]);
      tw_mem_free(iterator->mem, s->nodes);
      s->nodes = nullptr;
      s->node_count = 0;
    }
    if (!s->have_record && !s->company_done) {
      const int32_t rc = read_next(h, s);
      if (rc < 0) return -rc;
      if (rc == 0) s->company_done = 1;
      s->have_record = rc == 1;
    }
    if (!s->company_done || s->have_record) {
      // A table name that no longer begins with the given name ends the
      // company's tables: they come in name order.
      char name[kNameWidth + 1];
      memcpy(name, s->record, kNameWidth);
      name[kNameWidth] = '\0';
      if (s->prefix_length > 0 && strncmp(name, s->prefix, s->prefix_length) != 0) {
        s->company_done = 1;
        s->have_record = 0;
      }
    }
    if (s->company_done && !s->have_record) {
      if (s->company->next == nullptr || a->one_company) return 2;
      s->company = s->company->next;
      if (int32_t rc = start_company(h, s)) return rc;
      continue;
    }
    s->have_record = 0;
    if (int32_t rc = collect(iterator, s)) return rc;
    bool yes = false;
    if (int32_t rc = listed(iterator, s, &yes)) return rc;
    if (!yes) s->node_count = 0;
  }
}

int32_t pelago_columns_close(RDIIterator* iterator) {
  RDITable* t = iterator->handle->smi->system_tables[SMI_COLUMN];
  if (t->id != -1) isam_close(iterator->handle, t->id);
  t->id = -1;
  return 0;
}

// The request's table in the dictionary: the start in "dbkey" at its name,
// its "dbtable" record and its file's path (into s->path). 0 when found;
// else what the request answers (2 or 4 with the end of data set, or the
// posted failure).
int32_t look_up_table(RDIIterator* iterator, StatisticsState* s, const RDITable* t, const char* code,
                      int32_t* record_length) {
  RDIHandle* h = iterator->handle;
  char* key = reinterpret_cast<char*>(s->key_record);
  if (isam_start(h, s->key_file, &s->key, 0, key, ISR_GTEQ) != 0) {
    if (isam_not_found(s->key_file)) {
      iterator->end_of_data = 1;
      return 4;
    }
    return isam_error(h, s->key_file, t->filename);
  }
  s->key_started = 1;

  // A name longer than the dictionary's field is no table of Pelago.
  if (strlen(s->table) > static_cast<size_t>(kNameWidth)) {
    iterator->end_of_data = 1;
    return 2;
  }
  unsigned char* dbtable = static_cast<unsigned char*>(tw_mem_alloc(iterator->mem, kRecordRoom));
  if (dbtable == nullptr) return out_of_memory(h);
  struct keydesc table_key;
  const int32_t found = find_dbtable(h, s->key_of_table, dbtable, &table_key);
  if (found == 4) {
    iterator->end_of_data = 1;
    return 2;
  }
  if (found != 0) return found;
  if (code[0] == '\0' || strlen(s->schema) > 9 ||
      table_file_path(h, code, dbtable, s->path, sizeof s->path) == 0) {
    iterator->end_of_data = 1;
    return 2;
  }
  *record_length = digits(dbtable, kRecordLength);
  s->unique_flag = dbtable[kUniqueIdFlag];
  return 0;
}

int32_t pelago_statistics(RDIIterator* iterator, const char* catalog, const char* schema,
                          const char* table, int32_t unique, int32_t) {
  RDIHandle* h = iterator->handle;
  SMIContext* c = h->smi;
  PelagoContext* a = adapter_of(h);
  auto* s = static_cast<StatisticsState*>(tw_mem_alloc(iterator->mem, sizeof(StatisticsState)));
  if (s == nullptr) return out_of_memory(h);
  memset(s, 0, sizeof *s);
  s->key_file = -1;
  s->datafile = -1;
  iterator->catalogue_state = s;
  copy_text(s->catalog, catalog);
  copy_text(s->schema, schema);
  copy_text(s->table, table);
  if (a->one_company && a->default_company[0] != '\0')
    copy_text(s->schema, a->default_company);
  memcpy(s->given_catalog, s->catalog, sizeof s->catalog);
  memcpy(s->given_schema, s->schema, sizeof s->schema);
  memcpy(s->given_table, s->table, sizeof s->table);

  RDITable* t = c->system_tables[SMI_INDEX];
  iterator->table = t;
  iterator->catalogue_fetch = pelago_statistics_fetch;
  iterator->close = pelago_statistics_close;
  // Every row names the one table asked for: the catalogue, schema and
  // table columns are written here once and never by a fetch.
  iterator->names_fixed = 1;
  int32_t key_failed = 0;
  s->key_file = take_dbkey(h, t, s, &key_failed);
  if (s->key_file < 0) {
    const int32_t rc = isam_error(h, s->key_file, t->filename);
    s->key_file = -1;
    return rc;
  }
  t->id = s->key_file;
  if (key_failed) return isam_error(h, s->key_file, t->filename);
  s->key_record = static_cast<unsigned char*>(tw_mem_alloc(iterator->mem, kRecordRoom));
  if (s->key_record == nullptr) return out_of_memory(h);
  memset(s->key_record, 0, kRecordRoom);

  memset(t->record, 0, static_cast<size_t>(t->record_length));
  smi_null(icol(h, I_CATALOG));
  char out[129];
  if (a->one_company) {
    smi_null(icol(h, I_SCHEMA));
  } else {
    copy_text(out, s->schema);
    pelago_name_out(a, out, 128);
    if (int32_t rc = smi_putstr(out, icol(h, I_SCHEMA))) return rc;
  }
  copy_text(out, s->table);
  pelago_name_out(a, out, 128);
  if (int32_t rc = smi_putstr(out, icol(h, I_TABLE))) return rc;
  pelago_name_in(a, s->schema, 128);
  pelago_name_in(a, s->table, 128);
  s->unique = unique;
  s->parts_remaining = -1;

  char* key = reinterpret_cast<char*>(s->key_record);
  pelagoputstr(s->table, s->key_record, kNameWidth, 0);
  pelago_name_in(a, key, kNameWidth);
  memcpy(s->key_of_table, s->key_record, kNameWidth);
  memset(s->key_record + kNameWidth, ' ', 20);
  s->key_record[40] = '\0';
  char code[12] = {};
  memcpy(code, s->schema, strnlen(s->schema, sizeof code - 1));
  pelago_name_in(a, code, 10);

  int32_t record_length = 0;
  if (const PelagoKeptLookup* k = kept_for(h, s, code)) {
    // The dictionary is as it was: the start waits for the first key row
    // (a count never reads one), and only the data file is looked at.
    if (!pelago_pair_readable(h, k->path)) {
      iterator->end_of_data = 1;
      return 2;
    }
    copy_text(s->path, k->path);
    record_length = k->record_length;
    s->unique_flag = k->unique_flag;
  } else {
    int32_t files[kWatchCount];
    uint32_t opens[kWatchCount];
    uint32_t before[kWatchCount];
    lookup_files(h, s, code, files, opens);
    const PelagoKeptLookup* watching = a->kept_lookup;
    const bool before_known = watching != nullptr && counters_now(watching, files, opens, before);
    if (int32_t rc = look_up_table(iterator, s, t, code, &record_length)) return rc;
    if (!keep_lookup(h, s, code, record_length, before_known, before) && !before_known) {
      // The first lookups of a connection open the files they read, so no
      // counter was read before them: now watched, they are made once more
      // between two readings, and the next request finds them kept.
      lookup_files(h, s, code, files, opens);
      watching = a->kept_lookup;
      if (watching != nullptr && counters_now(watching, files, opens, before)) {
        if (int32_t rc = look_up_table(iterator, s, t, code, &record_length)) return rc;
        keep_lookup(h, s, code, record_length, true, before);
      }
    }
    if (!pelago_pair_readable(h, s->path)) {
      iterator->end_of_data = 1;
      return 2;
    }
  }
  s->rowid_pending = 1;
  s->unique_pending = s->unique_flag == 'Y';
  s->known = known_table_rows(h, s->path, &s->info, &s->known_rows);
  if (!s->known) {
    if (int32_t rc = open_datafile(h, s)) return rc;
    if (isam_indexinfo(h, s->datafile, &s->info, 0) != 0) {
      const int32_t rc = isam_error(h, s->datafile, s->path);
      isam_close(h, s->datafile);
      s->datafile = -1;
      return rc;
    }
  }
  const int32_t file_record = static_cast<uint16_t>(s->info.di_recsize);
  if (file_record > record_length) record_length = file_record;
  s->data_record =
      static_cast<unsigned char*>(tw_mem_alloc(iterator->mem, static_cast<size_t>(record_length) + 1));
  if (s->data_record == nullptr) return out_of_memory(h);
  return 0;
}

int32_t pelago_statistics_fetch(RDIIterator* iterator) {
  RDIHandle* h = iterator->handle;
  PelagoContext* a = adapter_of(h);
  auto* s = static_cast<StatisticsState*>(iterator->catalogue_state);
  if (s == nullptr) return 2;
  RDITable* t = h->smi->system_tables[SMI_INDEX];
  struct dictinfo info = s->known ? s->info : dictinfo{};
  if (!s->known && s->datafile >= 0 && isam_indexinfo(h, s->datafile, &info, 0) != 0) {
    const int32_t rc = isam_error(h, s->datafile, s->path);
    isam_close(h, s->datafile);
    s->datafile = -1;
    return rc;
  }
  const bool have_file = s->known || s->datafile >= 0;
  for (;;) {
    bool table_row = false;
    if (s->parts_remaining == -1) {
      table_row = true;
      s->parts_remaining = 0;
      s->current_part = 0;
      s->type = 0;
    } else if (s->rowid_pending || s->unique_pending) {
      const bool rowid = s->rowid_pending;
      if (rowid)
        s->rowid_pending = 0;
      else
        s->unique_pending = 0;
      copy_text(s->index_name, rowid ? PELAGO_ROWID_COLUMN : PELAGO_UNIQUE_ID_COLUMN);
      copy_text(s->column_name, s->index_name);
      s->isam_key = 1;
      s->duplicates = 0;
      s->type = 3;
      s->direction = 'A';
      s->parts_remaining = 0;
      s->current_part = 1;
      // The row id is record-number order, the unique id the file's first key.
      if (rowid) s->isam_key = 0;
    } else {
      if (s->parts_remaining <= 0) {
        char* key = reinterpret_cast<char*>(s->key_record);
        if (!s->key_started) {
          if (int32_t rc = start_keys(h, s, t)) return rc;
        }
        if (isam_read(h, s->key_file, key, ISR_NEXT) != 0) {
          if (isam_not_found(s->key_file)) return 2;
          return isam_error(h, s->key_file, t->filename);
        }
        if (memcmp(s->key_record, s->key_of_table, kNameWidth) != 0) return 2;
        s->parts_remaining = digits(s->key_record, kKeyParts);
        if (s->parts_remaining > kMaxKeyParts) s->parts_remaining = kMaxKeyParts;
        s->current_part = 0;
        if (s->parts_remaining <= 0) continue;
      }
      s->isam_key = digits(s->key_record, kKeyNumber) + (s->unique_flag == 'Y' ? 1 : 0);
      s->duplicates = s->key_record[kKeyKind] == 'D';
      s->type = 3;
      --s->parts_remaining;
      ++s->current_part;
      field_name(a, s->key_record + kKeyName, s->index_name);
      field_name(a, s->key_record + kKeyPart + (kNameWidth + 1) * (s->current_part - 1),
                 s->column_name);
      s->direction = s->key_record[kKeyDescending] == 'D' ? 'D' : 'A';
    }

    if (h->security_level >= 1) {
      int32_t holds = 0;
      if (int32_t rc = smi_tableprvcheck(iterator, s->given_catalog, s->given_schema,
                                         s->given_table, h->user, "SELECT", &holds, nullptr))
        return rc;
      if (!holds) continue;
    }
    if (!table_row && s->duplicates && s->unique == 0) continue;
    const int32_t keys = info.di_nkeys & 0x7fff;
    if (!table_row && have_file && s->isam_key > keys) continue;

    int32_t cardinality = 0;
    if (have_file) {
      if (table_row && iterator->call_kind == 21 && s->known) {
        cardinality = s->known_rows;
      } else if (table_row && iterator->call_kind == 21) {
        // The exact count is the rows a scan reads, not the dictionary's.
        if (int32_t rc = count_table_rows(h, s->datafile, s->path, &cardinality)) {
          isam_close(h, s->datafile);
          s->datafile = -1;
          return rc;
        }
      } else if (table_row || !s->duplicates) {
        cardinality = info.di_nrecords;
      } else if (iterator->call_kind == 21) {
        if (s->datafile < 0) {
          if (int32_t rc = open_datafile(h, s)) return rc;
        }
        const int32_t n = distinct_keys(h, s, s->isam_key);
        if (n < 0) {
          isam_close(h, s->datafile);
          s->datafile = -1;
          return -n;
        }
        cardinality = n;
      }
    }
    smi_putint(s->type, icol(h, I_TYPE));
    smi_null(icol(h, I_QUALIFIER));
    smi_null(icol(h, I_PAGES));
    smi_null(icol(h, I_FILTER));
    smi_putint(cardinality, icol(h, I_CARDINALITY));
    if (table_row) {
      for (int32_t n : {I_NON_UNIQUE, I_NAME, I_ORDINAL, I_COLUMN, I_ASC_OR_DESC})
        smi_null(icol(h, n));
      return 0;
    }
    smi_putint(s->duplicates ? 1 : 0, icol(h, I_NON_UNIQUE));
    if (int32_t rc = smi_putstr(s->index_name, icol(h, I_NAME))) return rc;
    smi_putint(s->current_part, icol(h, I_ORDINAL));
    if (int32_t rc = smi_putstr(s->column_name, icol(h, I_COLUMN))) return rc;
    const char direction[2] = {s->direction, '\0'};
    if (int32_t rc = smi_putstr(direction, icol(h, I_ASC_OR_DESC))) return rc;
    smi_putint(s->isam_key, icol(h, I_ISAM_KEY));
    return 0;
  }
}

void pelago_forget_lookups(PelagoContext* adapter) {
  if (adapter == nullptr || adapter->kept_lookup == nullptr) return;
  for (FileWatch& w : adapter->kept_lookup->watch) w.forget();
  delete adapter->kept_lookup;
  adapter->kept_lookup = nullptr;
}

int32_t pelago_statistics_close(RDIIterator* iterator) {
  RDIHandle* h = iterator->handle;
  auto* s = static_cast<StatisticsState*>(iterator->catalogue_state);
  if (s == nullptr) return 0;
  if (s->datafile >= 0) {
    isam_close(h, s->datafile);
    s->datafile = -1;
  }
  SMIContext* c = h->smi;
  RDITable* t = c != nullptr ? c->system_tables[SMI_INDEX] : nullptr;
  if (t != nullptr && t->id == s->key_file) t->id = -1;
  if (s->key_file >= 0) {
    auto* a = c != nullptr ? static_cast<PelagoContext*>(c->adapter) : nullptr;
    // The kept handle stays open for the next request; a disconnect has
    // closed it already.
    if (s->key_file_kept) {
      if (a != nullptr && a->dbkey_handle == s->key_file) a->dbkey_taken = 0;
    } else {
      isam_close(h, s->key_file);
    }
    s->key_file = -1;
  }
  return 0;
}

}  // extern "C"
