// The definitions of the system tables and how each becomes an RDITable
// whose columns are bound to the built-in SQL types.
#include "storagedriver/schema/system_tables.h"

#include <string.h>
#include <strings.h>

#include "storagedriver/driver_errors.h"
#include "storagedriver/dt_libraries.h"
#include "storagedriver/engine_callbacks.h"
#include "storagedriver/schema/smi_context.h"

namespace {

// Turns constant column lists into live RDITable records, each built on request and kept in the
// handle's context. smi_info checks the table number, picks the matching row of kSystemTables and
// lets smigenerateinfo allocate the definition and lay out its record; it then adds the index data
// and, for the user table, the password routines. smi_column reads the finished definition from
// the context, so smi_info has to come first for that table. smi_lookuptable and smi_tablefile
// work from constant names and need no built definition.
constexpr int32_t kVarchar = 12;
constexpr int32_t kInteger = 4;
constexpr int32_t kSmallint = 5;
constexpr int32_t kTimestamp = 11;

// Only V carries a length. The others leave it 0, and their column_size comes from override_type
// by type code instead.
#define V(n, name) {kVarchar, n, name}
#define I(name) {kInteger, 0, name}
#define S(name) {kSmallint, 0, name}
#define T(name) {kTimestamp, 0, name}

// The order of entries is the order of the fields in the record: position i becomes column_id i +
// 1, and the index parts below name columns by that id. Inserting an entry anywhere but at the end
// shifts the ids after it.
const SMIColumnDef kColumn[] = {
    V(10, "CATALOG"), V(10, "SCHEMA"), V(64, "TABLE"), V(64, "COLUMN"), S("DATATYPE"),
    V(64, "TYPE"), I("COLUMN_SIZE"), I("BUFFER_LENGTH"), S("DECIMAL_DIGITS"), S("NUM_PREC_RADIX"),
    S("NULLABLE"), V(128, "REMARKS"), V(254, "COLUMN_DEFAULT"), S("SQL_DATATYPE"),
    S("SQL_DATETIME_SUB"), I("CHAR_OCTET_LENGTH"), I("ORDINAL_POSITION"), V(64, "IS_NULLABLE"),
    I("OFFSET"), I("DATA_LENGTH"), I("FIELD_LENGTH"), I("INDEX_OFFSET"), I("INDEX_OPERATORS"),
    I("INDEX_TYPE"), I("INDEX_LENGTH"), I("DATATYPE_FAMILY"), I("DATATYPE_IDENTIFIER"),
    V(254, "DATATYPE_ATTRIBUTES"), S("PRECISION"), S("SCALE"), I("COUNTER"), I("INCREMENT"),
    V(64, "DATATYPE_GROUP"), V(64, "DATATYPE_NAME")};
const SMIColumnDef kColumnPrv[] = {V(10, "CATALOG"), V(10, "SCHEMA"),  V(64, "TABLE"),
                                   V(64, "COLUMN"),  V(32, "GRANTOR"), V(32, "GRANTEE"),
                                   V(20, "PRIVILEGE"), V(5, "IS_GRANTABLE")};
// Table creation writes its statistics row by 0-based position: TYPE is 6, CARDINALITY 10 and
// PAGES 11, out of 18 columns.
const SMIColumnDef kIndex[] = {
    V(10, "CATALOG"), V(10, "SCHEMA"), V(64, "TABLE"), S("NON_UNIQUE"), V(64, "INDEX_QUALIFIER"),
    V(64, "INDEX_NAME"), S("TYPE"), S("COLUMN_ORDINAL"), V(64, "COLUMN_NAME"), V(1, "ASC_OR_DESC"),
    I("CARDINALITY"), I("PAGES"), V(128, "FILTER_CONDITION"), S("INDEX_ORDINAL"), I("COLUMN_ID"),
    S("PRIMARY"), S("ISAM_KEY_NUMBER"), I("ISAM_SEGMENT_TYPE")};
// These columns have no names, so smigenerateinfo stores an empty one for each.
const SMIColumnDef kSpecial[] = {S(nullptr), V(64, nullptr), S(nullptr), V(64, nullptr),
                                 I(nullptr), I(nullptr),     S(nullptr), I(nullptr)};
// Table creation fills this row by 0-based position, from CATALOG at 0 to ATTRIBUTES at 12, so the
// order has to match its enum.
const SMIColumnDef kTable[] = {
    V(10, "CATALOG"), V(10, "SCHEMA"), V(64, "TABLE"), V(64, "TYPE"), V(128, "REMARKS"),
    V(128, "DIRECTORY"), V(128, "FILENAME"), I("RECORDSIZE"), I("COLUMN_COUNT"), I("PRIMARY_KEY"),
    I("INDEX_COUNT"), I("INDEX_SEGMENTS"), I("ATTRIBUTES")};
const SMIColumnDef kTablePrv[] = {V(10, "CATALOG"),   V(10, "SCHEMA"),  V(64, "TABLE"),
                                  V(32, "GRANTOR"),   V(32, "GRANTEE"), V(20, "PRIVILEGE"),
                                  V(5, "IS_GRANTABLE")};
const SMIColumnDef kUser[] = {V(32, "USERNAME"), V(32, "PASSWORD"), V(128, "DESCRIPTION")};
const SMIColumnDef kDatatype[] = {
    V(64, "GROUP"), V(64, "NAME"), V(254, "DESCRIPTION"), V(64, "SQLGROUP"), V(64, "STORAGE"),
    I("SQLTYPE"), I("SQLSUBTYPE"), I("ATTRIBUTES"), I("FAMILY"), I("IDENTIFIER"),
    V(254, "PARSESTRING")};
const SMIColumnDef kInformation[] = {V(254, "ATTRIBUTE"), V(254, "VALUE")};
const SMIColumnDef kDirectory[] = {
    V(128, "DIRECTORY"), V(128, "FILENAME"), I("LENGTH"), I("TYPE"), V(128, "PERMISSIONS"),
    V(128, "USER"), V(128, "GROUP"), T("LAST_ACCESS"), T("LAST_MODIFICATION"), T("LAST_CHANGE"),
    V(128, "CHANGE_DIRECTORY")};
const SMIColumnDef kSysinfo[] = {V(128, "ATTRIBUTE"), V(128, "VALUE")};
const SMIColumnDef kDictinfo[] = {V(128, "FILENAME"), I("DI_NKEYS"), I("DI_RECSIZE"),
                                  I("DI_IDXSIZE"), I("DI_NRECORDS")};
const SMIColumnDef kKeydesc[] = {V(128, "FILENAME"), I("KEY"),     I("PART"),    I("K_FLAGS"),
                                 I("K_NPARTS"),      I("KP_START"), I("KP_LENG"), I("KP_TYPE")};

#undef V
#undef I
#undef S
#undef T

// Index parts {primary, non_unique, index number, ISAM key, column id, type}.
RDIIndexPart kColumnParts[] = {{1, 0, 1, 1, 1, 0}, {1, 0, 1, 1, 2, 0}, {1, 0, 1, 1, 3, 0},
                               {1, 0, 1, 1, 17, 0}, {0, 0, 2, 2, 1, 0}, {0, 0, 2, 2, 2, 0},
                               {0, 0, 2, 2, 3, 0},  {0, 0, 2, 2, 4, 0}};
// The ids are 1-based positions in kColumnPrv: 6 is GRANTEE and 7 is PRIVILEGE. GRANTOR, id 5, is
// not part of the key.
RDIIndexPart kColumnPrvParts[] = {{1, 0, 1, 1, 1, 0}, {1, 0, 1, 1, 2, 0}, {1, 0, 1, 1, 3, 0},
                                  {1, 0, 1, 1, 4, 0}, {1, 0, 1, 1, 6, 0}, {1, 0, 1, 1, 7, 0}};
// Seven parts for two indexes. The primary one takes CATALOG, SCHEMA, TABLE, INDEX_ORDINAL (14)
// and COLUMN_ORDINAL (8), in key order rather than column order; the second takes INDEX_QUALIFIER
// (5) and INDEX_NAME (6) and is marked non-unique.
RDIIndexPart kIndexParts[] = {{1, 0, 1, 1, 1, 0},  {1, 0, 1, 1, 2, 0}, {1, 0, 1, 1, 3, 0},
                              {1, 0, 1, 1, 14, 0}, {1, 0, 1, 1, 8, 0}, {0, 1, 2, 2, 5, 0},
                              {0, 1, 2, 2, 6, 0}};
RDIIndexPart kTableParts[] = {{1, 0, 1, 1, 1, 0}, {1, 0, 1, 1, 2, 0}, {1, 0, 1, 1, 3, 0}};
RDIIndexPart kTablePrvParts[] = {{1, 0, 1, 1, 1, 0}, {1, 0, 1, 1, 2, 0}, {1, 0, 1, 1, 3, 0},
                                 {1, 0, 1, 1, 5, 0}, {1, 0, 1, 1, 6, 0}};
RDIIndexPart kUserParts[] = {{1, 0, 1, 1, 1, 0}};
RDIIndexPart kDatatypeParts[] = {{1, 0, 1, 1, 1, 0}, {1, 0, 1, 1, 2, 0}};
RDIIndexPart kInformationParts[] = {{1, 0, 1, 1, 1, 0}};

// One row of kSystemTables: the inputs of smigenerateinfo, then the index figures that smi_info
// adds once the definition is built. A table without an index carries null parts and three zeros.
struct SystemTable {
  const SMIColumnDef* columns;
  int32_t column_count;
  const char* file;
  const char* name;
  RDIIndexPart* parts;
  int32_t part_count;
  int32_t index_count;
  int32_t pk_part_count;
};

// Needs a true array; on a pointer the division would no longer give the element count.
#define COUNT(a) static_cast<int32_t>(sizeof(a) / sizeof((a)[0]))
// Expands to two initializers, so parts and part_count must stay next to each other in
// SystemTable.
#define WITH_PARTS(p) p, COUNT(p)

// The row number is the system table number, so the order has to agree with the SMI_ constants and
// with the numbers in smi_lookuptable, where user, for instance, is 6 as it is here.
const SystemTable kSystemTables[SMI_TABLE_COUNT] = {
    {kColumn, COUNT(kColumn), "column", "column", WITH_PARTS(kColumnParts), 1, 4},
    {kColumnPrv, COUNT(kColumnPrv), "columnprv", "columnprv", WITH_PARTS(kColumnPrvParts), 1, 6},
    {kIndex, COUNT(kIndex), "index", "index", WITH_PARTS(kIndexParts), 2, 5},
    {kSpecial, COUNT(kSpecial), "specialcolumns", "special", nullptr, 0, 0, 0},
    {kTable, COUNT(kTable), "table", "table", WITH_PARTS(kTableParts), 1, 3},
    {kTablePrv, COUNT(kTablePrv), "tableprv", "tableprv", WITH_PARTS(kTablePrvParts), 1, 5},
    {kUser, COUNT(kUser), "user", "user", WITH_PARTS(kUserParts), 1, 1},
    {kDatatype, COUNT(kDatatype), "datatype", "DATATYPE", WITH_PARTS(kDatatypeParts), 1, 1},
    {kInformation, COUNT(kInformation), "information", "information",
     WITH_PARTS(kInformationParts), 1, 1},
    {kDirectory, COUNT(kDirectory), "directory", "directory", nullptr, 0, 0, 0},
    {kSysinfo, COUNT(kSysinfo), "sysinfo", "sysinfo", nullptr, 0, 0, 0},
    {kDictinfo, COUNT(kDictinfo), "dictinfo", "dictinfo", nullptr, 0, 0, 0},
    {kKeydesc, COUNT(kKeydesc), "keydesc", "keydesc", nullptr, 0, 0, 0},
};

// Cuts a text that does not fit instead of failing, and terminates the result either way: with
// size 5, "column" becomes "colu". size must be at least 1, since size - 1 would wrap around at 0.
void copy_text(char* out, size_t size, const char* text) {
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

// Overwrites three fields of the type information with fixed figures; a type code not listed keeps
// what CBGetExtendInfo supplied. An integer such as -2147483648 needs 10 digits and a sign, hence
// 11 and 10, and a smallint such as -32768 gives 6 and 5. octets stays 0 except for a VARCHAR,
// where all three figures are the declared length.
void override_type(extended_type_info& info, int32_t sql_type, int32_t length) {
  int32_t size = 0, precision = 0, octets = 0;
  switch (sql_type) {
    case kInteger: size = 11, precision = 10; break;
    case kSmallint: size = 6, precision = 5; break;
    case kTimestamp:
    case 93: size = 20, precision = 20; break;
    case kVarchar: size = precision = octets = length; break;
    default: return;
  }
  info.column_size = size;
  info.precision = precision;
  info.length = octets;
}

}  // namespace

extern "C" {

// Works in two passes: the loop gives each column its offset while adding up the record size, and
// only then can the record be allocated and the data pointers set. n is not checked here, so the
// caller must pass a valid table number, and definitions must hold column_count entries.
int32_t smigenerateinfo(RDIHandle* handle, const SMIColumnDef* definitions, const char* file_name,
                        int32_t n, int32_t column_count, const char* table_name) {
  SMIContext* c = handle->smi;
  auto* t = static_cast<RDITable*>(tw_mem_alloc(c->mem, sizeof(RDITable)));
  if (t == nullptr) return out_of_memory(handle);
  memset(t, 0, sizeof *t);
  c->system_tables[n] = t;
  strcpy(t->catalog, "TARNWICK");
  strcpy(t->schema, "SYSTEM");
  copy_text(t->table, sizeof t->table, table_name);
  copy_text(t->filename, sizeof t->filename, c->schema_path);
  // The two parts are joined without a separator, so schema_path has to bring its own: "sys/" and
  // "column" give "sys/column". The room left is at least 1 because the first copy ends inside the
  // field.
  copy_text(t->filename + strlen(t->filename), sizeof t->filename - strlen(t->filename), file_name);
  t->id = n;
  t->openmode = -1;
  t->privileges = c->owner_all_rights ? 31 : 1;
  t->column_count = column_count;
  size_t columns_size = sizeof(RDIColumn) * static_cast<size_t>(column_count);
  size_t info_size = sizeof(RDIColumnInfo) * static_cast<size_t>(column_count);
  t->columns = static_cast<RDIColumn*>(tw_mem_alloc(c->mem, columns_size));
  t->column_info = static_cast<RDIColumnInfo*>(tw_mem_alloc(c->mem, info_size));
  if (t->columns == nullptr || t->column_info == nullptr) return out_of_memory(handle);
  memset(t->columns, 0, columns_size);
  memset(t->column_info, 0, info_size);

  int32_t offset = 0;
  for (int32_t i = 0; i < column_count; ++i) {
    const SMIColumnDef& d = definitions[i];
    RDIColumn& col = t->columns[i];
    RDIColumnInfo& info = t->column_info[i];
    col.column_id = i + 1;
    // Runs opposite to the table's privileges: 0 when the owner has all rights, 1 otherwise.
    col.column_flags = c->owner_all_rights ? 0 : 1;
    col.sql_type = d.sql_type;
    col.nullable = 1;
    col.family = 1;
    col.identifier = d.sql_type;
    col.owner = handle;
    col.owner_table = t;
    col.offset = offset;
    col.data_length = col.field_length = col.index_length = col.buffer_length = d.length;
    col.index_offset = offset;
    col.info = &info;
    strcpy(info.catalog, "TARNWICK");
    strcpy(info.schema, "SYSTEM");
    copy_text(info.table, sizeof info.table, table_name);
    // copy_text takes the length of its text, so a null name has to be replaced before the call.
    copy_text(info.column, sizeof info.column, d.name ? d.name : "");
    info.column_id = i + 1;
    // Whatever the callback answers, a failure is reported as 504, whereas a code from
    // datatype_load is passed on unchanged.
    if (CBGetExtendInfo(handle, &info.type_info, d.sql_type) != 0) {
      smi_error(handle, 504);
      return 504;
    }
    if (int32_t rc = datatype_load(handle, &col, 1, d.sql_type, "", "")) return rc;
    // Has to follow datatype_load, so that these routines are the ones left in the column.
    if (d.sql_type == kVarchar) {
      col.get = smi_varchar_get;
      col.put = smi_varchar_put;
    }
    override_type(info.type_info, d.sql_type, d.length);
    // Uses data_length as it stands after datatype_load, because the value set above is 0 for all
    // but VARCHAR columns. Fields are packed without padding: one of 10 bytes at offset 0 puts the
    // next at 10.
    offset += col.data_length;
  }
  t->record_length = offset;
  // The extra byte is zeroed too but not counted in record_length, so a NUL follows the last
  // field.
  t->record = static_cast<unsigned char*>(tw_mem_alloc(c->mem, static_cast<size_t>(offset) + 1));
  if (t->record == nullptr) return out_of_memory(handle);
  memset(t->record, 0, static_cast<size_t>(offset) + 1);
  for (int32_t i = 0; i < column_count; ++i) t->columns[i].data = t->record + t->columns[i].offset;
  return 0;
}

int32_t smi_info(RDIHandle* handle, int32_t n) {
  if (n < 0 || n >= SMI_TABLE_COUNT) {
    smi_error(handle, 500);
    return 500;
  }
  SMIContext* c = handle->smi;
  if (c->system_tables[n] != nullptr) return 0;
  const SystemTable& s = kSystemTables[n];
  if (int32_t rc = smigenerateinfo(handle, s.columns, s.file, n, s.column_count, s.name)) return rc;
  RDITable* t = c->system_tables[n];
  // The parts are not copied: the definitions of all handles point at the same static array, which
  // must be neither freed nor changed through one of them.
  t->index_parts = s.parts;
  t->index_part_count = s.part_count;
  t->index_count = s.index_count;
  t->pk_part_count = s.pk_part_count;
  t->primary_key = s.parts ? 1 : 0;
  t->table_flags = (n == SMI_USER || n == SMI_INFORMATION) ? SMI_NO_CACHE : 0;
  // Column 1 is PASSWORD. smigenerateinfo has just given it the VARCHAR routines, so the
  // replacement must come after the build.
  if (n == SMI_USER) {
    t->columns[1].get = smi_secure_get;
    t->columns[1].put = smi_secure_put;
  }
  return 0;
}

// The special table, number 3, is not in the list, so its name gives -1, as does a null name. The
// flags come from the context's own table_flags array, not from the RDITable field that smi_info
// sets.
int32_t smi_lookuptable(RDIHandle* handle, const char* name, uint32_t* flags) {
  struct Name {
    const char* name;
    int32_t n;
  };
  static const Name names[] = {{"column", 0},  {"columnprv", 1},   {"datatype", 7},
                               {"dictinfo", 11}, {"directory", 9},   {"index", 2},
                               {"keydesc", 12},  {"information", 8}, {"sysinfo", 10},
                               {"table", 4},     {"tableprv", 5},    {"user", 6}};
  for (const Name& entry : names) {
    if (name && strcasecmp(name, entry.name) == 0) {
      if (flags) *flags = handle->smi->table_flags[entry.n];
      return entry.n;
    }
  }
  if (flags) *flags = 0;
  return -1;
}

// Gives the file, which can differ from the table name: number 3 is "specialcolumns" here but
// "special" as a table. A number out of range gives an empty text.
const char* smi_tablefile(int32_t n) {
  return n >= 0 && n < SMI_TABLE_COUNT ? kSystemTables[n].file : "";
}

// Checks nothing: table n must have been built and column must lie in 0 to column_count - 1. The
// column points into the one record buffer of that table, so a later use of the same table
// overwrites its value.
RDIColumn* smi_column(RDIHandle* handle, int32_t n, int32_t column) {
  return &handle->smi->system_tables[n]->columns[column];
}

}  // extern "C"
