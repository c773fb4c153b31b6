// Table and index DDL through the entry points on real ISAM files, with a
// small dictionary standing in for the schema manager's DDL operations on
// a connection whose product adapter is off: the pairs built, erased and
// rewritten, every value kept by a column change, the refusals (700, 205,
// 216, 218, 221, 512), and that a failed file change leaves the table's
// pair as it was and no temporary file behind; the side files of long
// values go with their column or table, and only once it is gone. Also the
// copy of a table's dictionary rows that a failed column change writes back.
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>

#include <stdlib.h>
#include <sys/stat.h>

#include "storagedriver/schema/system_tables.h"
#include "storagedriver/schema/table_snapshot.h"
#include "storagedriver/tests/driver_tables.h"

namespace tw::pelago::testing {
namespace {

namespace fs = std::filesystem;

struct DdlColumn {
  std::string name;
  int32_t sql_type;
  // 0 for types without a declared length; describe then takes the buffer length from the type
  // through value_size.
  int32_t length = 0;
  std::string default_value;
};
// One index of a table. Its place in DdlTable::indexes and its ISAM key number are separate
// things: describe numbers indexes by place and passes the key number along beside it.
struct DdlIndex {
  std::string name;
  std::vector<int32_t> columns;  // 1-based
  bool unique = true;
  bool primary = false;
  // Kept gapless by index_drop, which lowers the later numbers just as the file renumbers its
  // keys.
  int32_t key = 1;  // ISAM key number
};
struct DdlTable {
  std::string file;
  std::vector<DdlColumn> columns;
  std::vector<DdlIndex> indexes;
  // Copied as it is into table_flags when the table is described; table_create sets it to 2 for a
  // table mapped onto a named file.
  uint32_t flags = 0;
};

// The stand-in dictionary and what its operations were handed.
struct Dictionary {
  // Keyed by table name alone, so catalog and schema play no part in finding a table here.
  std::map<std::string, DdlTable> tables;
  std::string data_dir;
  // Holds an Op value and is reset by failing() when that operation is reached, so an undo step
  // that follows in the same call is not refused too.
  int32_t fail = 0;  // the operation of that number fails once
  // The iterator's startkey at the moment column_create ran, which lets a test check the value the
  // driver worked out from the file's keys.
  int32_t startkey_seen = 0;
  // The key number handed to index_create; -1 until an index has been created.
  int32_t key_number_seen = -1;
  // Makes table_create describe a second index over the primary key's columns, so that building
  // the file fails after the pair has been started.
  bool key_twice = false;
  // Names of the operations in call order. Each is added before the operation can fail, so refused
  // calls are listed as well; describe adds nothing.
  std::vector<std::string> calls;
};
// The operations are plain function pointers without a context argument, so their state has to be
// reachable globally. It outlives a single test, which is why SetUp assigns a fresh one.
Dictionary& dict() {
  static Dictionary d;
  return d;
}

enum Op { kNone, kCreate, kCheck, kColumnCreate, kColumnDrop, kIndexCreate, kIndexDrop };

// Consumes the requested failure: the first matching operation posts error 501 and reports true,
// and the same operation succeeds the next time.
bool failing(RDIHandle* h, Op op) {
  if (dict().fail != op) return false;
  dict().fail = kNone;
  smi_error(h, 501);
  return true;
}

int32_t describe(RDIIterator* it, tw_mem_handle*, const char* catalog, const char* schema,
                 const char* table, int32_t, int32_t*) {
  auto found = dict().tables.find(table ? table : "");
  if (found == dict().tables.end()) return 4;
  const DdlTable& def = found->second;
  RDIHandle* h = it->handle;
  RDITable* t = it->table;
  snprintf(t->catalog, sizeof t->catalog, "%s", catalog ? catalog : "");
  snprintf(t->schema, sizeof t->schema, "%s", schema ? schema : "");
  snprintf(t->table, sizeof t->table, "%s", table);
  snprintf(t->filename, sizeof t->filename, "%s", def.file.c_str());
  snprintf(t->directory, sizeof t->directory, "%s", dict().data_dir.c_str());
  t->privileges = 31;
  t->table_flags = def.flags;
  const int32_t n = static_cast<int32_t>(def.columns.size());
  t->column_count = n;
  // Both arrays come from the connection's memory and are cleared first, because the loop below
  // assigns only some of their fields.
  t->columns = static_cast<RDIColumn*>(tw_mem_alloc(h->mem, sizeof(RDIColumn) * n));
  t->column_info = static_cast<RDIColumnInfo*>(tw_mem_alloc(h->mem, sizeof(RDIColumnInfo) * n));
  std::memset(t->columns, 0, sizeof(RDIColumn) * n);
  std::memset(t->column_info, 0, sizeof(RDIColumnInfo) * n);
  // Columns are packed one after another. For the stock table CODE takes 7 bytes at 0, QTY 5 at 7
  // and NOTE 5 at 12, which gives a record of 17 bytes.
  int32_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    const DdlColumn& d = def.columns[static_cast<size_t>(i)];
    RDIColumn& c = t->columns[i];
    RDIColumnInfo& info = t->column_info[i];
    c.column_id = info.column_id = i + 1;
    c.owner = h;
    c.owner_table = t;
    c.table_directory = t->directory;
    c.info = &info;
    snprintf(info.column, sizeof info.column, "%s", d.name.c_str());
    c.sql_type = d.sql_type;
    c.nullable = 1;
    c.offset = c.index_offset = offset;
    // The declared length goes in before datatype_load, and the offset advances by data_length
    // only after it. The loaded type can make the field longer than declared: CHAR(6) ends up 7
    // bytes long with its indicator.
    c.data_length = c.field_length = c.index_length = c.buffer_length = d.length;
    snprintf(c.default_value, sizeof c.default_value, "%s", d.default_value.c_str());
    if (int32_t rc = datatype_load(h, &c, 1, d.sql_type, "", "")) return rc;
    if (d.length == 0) c.buffer_length = value_size(d.sql_type);
    c.next_counter = next_counter;  // numbers the side files of long values
    if (d.sql_type == SQL_LONGVARBINARY || d.sql_type == SQL_LONGVARCHAR) t->has_long_data = 1;
    offset += c.data_length;
  }
  t->record_length = offset;
  // The record can be allocated only now that the loop has added up its length, so the columns'
  // data pointers are set in a second pass.
  t->record = static_cast<unsigned char*>(tw_mem_alloc(h->mem, static_cast<size_t>(offset) + 1));
  std::memset(t->record, 0, static_cast<size_t>(offset) + 1);
  for (int32_t i = 0; i < n; ++i) t->columns[i].data = t->record + t->columns[i].offset;
  // One part for each column of each index. The parts of an index share its number, which is its
  // place counted from 1, and its ISAM key number. The uniqueness code is 0 for unique and 1 for
  // duplicates, the same sense index_create receives.
  std::vector<RDIIndexPart> parts;
  for (size_t k = 0; k < def.indexes.size(); ++k) {
    const DdlIndex& index = def.indexes[k];
    for (int32_t column : index.columns)
      parts.push_back({index.primary ? 1 : 0, static_cast<int16_t>(index.unique ? 0 : 1),
                       static_cast<int32_t>(k) + 1, index.key, column, CHARTYPE});
    if (index.primary) t->pk_part_count += static_cast<int32_t>(index.columns.size());
  }
  t->index_count = static_cast<int32_t>(def.indexes.size());
  t->index_part_count = static_cast<int32_t>(parts.size());
  // One element more than needed, so the request is not for zero bytes when the table has no
  // index.
  t->index_parts = static_cast<RDIIndexPart*>(
      tw_mem_alloc(h->mem, sizeof(RDIIndexPart) * (parts.size() + 1)));
  // An empty vector may return a null data pointer, which must not be passed to memcpy.
  if (!parts.empty())
    std::memcpy(t->index_parts, parts.data(), sizeof(RDIIndexPart) * parts.size());
  t->primary_key = 1;
  // Without a primary key the count still becomes 1, and primary_key turns to -1 to tell the two
  // kinds apart. Such a file is in record order, which takes up key 1, so the first index added to
  // it is key 2.
  if (t->pk_part_count == 0) {
    t->pk_part_count = 1;
    t->primary_key = -1;
  }
  return 0;
}

// Returns the column's number counted from 1, or 0 when no column has exactly this name.
int32_t find_column(const DdlTable& t, const char* name) {
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i].name == name) return static_cast<int32_t>(i) + 1;
  return 0;
}

int32_t table_create(RDIIterator* it, RDITableInfo* sti, int32_t count, RDIColumnDef* columns,
                     int32_t key_count, RDIPrimaryKeyDef* keys, int32_t definition_count,
                     RDITableDef* definitions) {
  dict().calls.push_back("tablecreate");
  if (failing(it->handle, kCreate)) return 3;
  DdlTable t;
  t.file = dict().data_dir + "/" + sti->name;
  // A file-name definition points the table at another pair in the data folder and marks it with
  // flag 2. The driver then neither builds nor erases that pair.
  for (int32_t i = 0; i < definition_count; ++i) {
    if (definitions[i].definition_type == RDI_TABLE_DEF_FILE_NAME) {
      t.file = dict().data_dir + "/" + definitions[i].file_name;
      t.flags = 2;
    }
  }
  for (int32_t i = 0; i < count; ++i)
    t.columns.push_back({columns[i].column_name, columns[i].base_type, columns[i].length, ""});
  // The primary key is ISAM key 1, with its parts in the order the caller listed them, each found
  // by name among the columns just added.
  if (key_count > 0) {
    DdlIndex pk{"PK", {}, true, true, 1};
    for (int32_t i = 0; i < key_count; ++i)
      pk.columns.push_back(find_column(t, keys[i].column_name));
    t.indexes.push_back(pk);
    // A second index like the first, which the file cannot take.
    if (dict().key_twice) t.indexes.push_back({"again", pk.columns, true, false, 2});
  }
  dict().tables[sti->name] = t;
  return 0;
}

// Serves both a real drop and the undo of a create whose file could not be built. erase returns
// the number of entries removed, so an unknown name gives 4.
int32_t table_drop(RDIIterator*, RDITableInfo* sti) {
  dict().calls.push_back("tabledrop");
  return dict().tables.erase(sti->name) ? 0 : 4;
}

// Accepts or refuses new columns without recording them; column_create makes the change.
int32_t column_check(RDIIterator* it, RDITableInfo*, int32_t, RDIColumnDef*, int32_t,
                     RDIPrimaryKeyDef*) {
  dict().calls.push_back("columncheck");
  return failing(it->handle, kCheck) ? 3 : 0;
}

// Appends the new columns, so they take the highest numbers: the first one added to stock becomes
// column 4. The default comes from definition_text, where column_def puts it.
int32_t column_create(RDIIterator* it, RDITableInfo* sti, int32_t count, RDIColumnDef* columns,
                      int32_t, RDIPrimaryKeyDef*) {
  dict().calls.push_back("columncreate");
  // Noted before the failure check, so it is known even when the operation refuses.
  dict().startkey_seen = it->startkey;
  if (failing(it->handle, kColumnCreate)) return 3;
  DdlTable& t = dict().tables[sti->name];
  for (int32_t i = 0; i < count; ++i)
    t.columns.push_back({columns[i].column_name, columns[i].base_type, columns[i].length,
                         columns[i].definition_text});
  return 0;
}

// Removes a column by its number counted from 1; the name is ignored. Nothing here guards an index
// that uses the column, since the driver refuses such a drop with 205 before it calls this
// operation.
int32_t column_drop(RDIIterator* it, RDITableInfo* sti, const char*, int32_t number) {
  dict().calls.push_back("columndrop");
  if (failing(it->handle, kColumnDrop)) return 3;
  DdlTable& t = dict().tables[sti->name];
  t.columns.erase(t.columns.begin() + (number - 1));
  // Columns behind the dropped one move up a place, and the indexes must follow: after column 2 is
  // dropped, an index over column 3 refers to column 2.
  for (DdlIndex& index : t.indexes)
    for (int32_t& c : index.columns)
      if (c > number) --c;
  return 0;
}

// Records the index under the key number found in its first column entry. The driver calls this
// before it changes the file, so the number is already settled here even if the engine passed 0.
int32_t index_create(RDIIterator* it, RDITableInfo* sti, RDIIndexName* index, int32_t unique,
                     int32_t count, RDIIndexColumn* columns) {
  dict().calls.push_back("indexcreate");
  dict().key_number_seen = columns[0].key_number;
  if (failing(it->handle, kIndexCreate)) return 3;
  // The slot's uniqueness code: 0 for a unique index.
  DdlIndex added{index->name, {}, unique == 0, false, columns[0].key_number};
  for (int32_t i = 0; i < count; ++i) added.columns.push_back(columns[i].column_id);
  dict().tables[sti->name].indexes.push_back(added);
  return 0;
}

// Finds the table that owns an index from the index name alone, which is all RDIDropIndex is
// given. Only the table name is filled in; an unknown index posts 503.
int32_t index_lookup(RDIIterator* it, RDIIndexName* index, RDITableInfo* out) {
  dict().calls.push_back("indexlookup");
  for (auto& [name, t] : dict().tables)
    for (const DdlIndex& i : t.indexes)
      if (i.name == index->name) {
        snprintf(out->name, sizeof out->name, "%s", name.c_str());
        return 0;
      }
  return smi_error(it->handle, 503);
}

// Removes the index and hands its ISAM key number back through key, so the driver knows which key
// to delete from the file. When a create fails at the file, the driver calls it to take the new
// entry away again.
int32_t index_drop(RDIIterator* it, RDIIndexName* index, RDITableInfo* sti, int32_t* key) {
  dict().calls.push_back("indexdrop");
  if (failing(it->handle, kIndexDrop)) return 3;
  DdlTable& t = dict().tables[sti->name];
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    if (t.indexes[i].name != index->name) continue;
    *key = t.indexes[i].key;
    t.indexes.erase(t.indexes.begin() + static_cast<long>(i));
    // The file closes the gap a deleted key leaves, and the entries follow: with keys 1, 2 and 3,
    // dropping 2 makes the old key 3 the new key 2.
    for (DdlIndex& later : t.indexes)
      if (later.key > *key) --later.key;
    return 0;
  }
  return smi_error(it->handle, 503);
}

// Builds a column definition as the engine would pass it. Zero initialisation leaves the fields
// not set here empty.
RDIColumnDef column_def(const std::string& name, int32_t type, int32_t length = 0,
                        const std::string& default_text = "") {
  RDIColumnDef d{};
  snprintf(d.column_name, sizeof d.column_name, "%s", name.c_str());
  d.base_type = type;
  d.length = length;
  // The stand-in keeps the default text where the real dictionary keeps COLUMN_DEFAULT.
  snprintf(d.definition_text, sizeof d.definition_text, "%s", default_text.c_str());
  return d;
}

// A key number of 0 asks for a new key in the file. Any other number declares an index over a key
// the file already has, which the driver then compares part by part.
RDIIndexColumn index_column(int32_t column_id, int32_t key_number = 0) {
  RDIIndexColumn c{};
  c.column_id = column_id;
  c.direction = 1;
  c.key_number = key_number;
  return c;
}

// The whole file as one string, for checks that not a byte changed. A file that cannot be opened
// gives an empty string.
std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TableDdlTest : public PelagoConnectTest {
 protected:
  void SetUp() override {
    PelagoConnectTest::SetUp();
    // The dictionary is static and would otherwise carry tables, calls and a pending failure over
    // from the previous test.
    dict() = Dictionary{};
    dict().data_dir = dir_.file("data");
    fs::create_directories(dict().data_dir);
    // Written before the connection opens, because the adapter setting must already be off when
    // the connection is set up.
    write_settings("product_adapter = 0\ntmp_path = " + dict().data_dir + "/\n");
    open_direct(d_, "dbo", "Secret1");
    ASSERT_EQ(d_.status, 0);
    h_ = d_.handle;
    // The operations belong to the schema manager context of the open connection, so they can be
    // replaced only after the connect succeeded.
    SMIOperations& ops = h_->smi->ops;
    ops.tableinfo = describe;
    ops.tablecreate = table_create;
    ops.tabledrop = table_drop;
    ops.columncheck = column_check;
    ops.columncreate = column_create;
    ops.columndrop = column_drop;
    ops.indexcreate = index_create;
    ops.indexdrop = index_drop;
    ops.indexlookup = index_lookup;
  }

  // The caller closes the iterator. A null result is reported with EXPECT, because ASSERT cannot
  // be used in a function that returns a value.
  RDIIterator* iterator() {
    auto* it = static_cast<RDIIterator*>(RDIOpenIterator(this, h_));
    EXPECT_NE(it, nullptr);
    return it;
  }

  // A table "stock" (CODE CHAR(6) primary key, QTY INTEGER, NOTE CHAR(4))
  // with rows, made through the entry points and filled through the
  // columns' own put routines.
  void make_stock(int32_t rows) {
    std::vector<RDIColumnDef> columns = {column_def("CODE", SQL_CHAR, 6),
                                         column_def("QTY", SQL_INTEGER),
                                         column_def("NOTE", SQL_CHAR, 4)};
    std::vector<RDIColumnDef> keys = {column_def("CODE", SQL_CHAR, 6)};
    // An ASSERT that fails in here ends only this helper, not the test that called it.
    ASSERT_EQ(create("stock", columns, keys), 0) << errors();
    RDIIterator* it = iterator();
    ASSERT_EQ(rdi_openfile(it, "", "", "stock", RDI_OPEN_FILE, 0x402), 0);
    RDITable* t = it->table;
    for (int32_t r = 1; r <= rows; ++r) {
      // Cleared for each row, so that no byte of the previous row is left in the record.
      std::memset(t->record, 0, static_cast<size_t>(t->record_length));
      // Row 2, for example, holds "C2", 20 and "n2"; the codes differ, as the primary key demands.
      const Value* v[] = {values_.text("C" + std::to_string(r)), values_.integer(r * 10),
                          values_.text("n" + std::to_string(r))};
      for (int32_t c = 0; c < 3; ++c) {
        t->columns[c].put_flag = 1;
        ASSERT_EQ(t->columns[c].put(&t->columns[c], const_cast<Value*>(v[c])), 0);
      }
      ASSERT_EQ(isam_write(h_, t->id, reinterpret_cast<char*>(t->record)), 0);
    }
    // Closing the iterator only returns the table to the cache with its file open. Clearing the
    // cache closes the file too, so the next step starts from a fresh description.
    RDICloseIterator(it);
    cacheclear(h_);
  }

  // Takes its lists by value because the entry point wants pointers to elements it may modify.
  // Without definitions the table gets a pair of its own, named after it.
  int32_t create(const std::string& name, std::vector<RDIColumnDef> columns,
                 std::vector<RDIColumnDef> keys, std::vector<RDITableDef> definitions = {}) {
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info(name);
    const int32_t rc = RDICreateTable(it, &sti, static_cast<int32_t>(columns.size()),
                                      columns.data(), static_cast<int32_t>(keys.size()),
                                      keys.data(), static_cast<int32_t>(definitions.size()),
                                      definitions.data());
    RDICloseIterator(it);
    return rc;
  }
  int32_t drop(const std::string& name) {
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info(name);
    const int32_t rc = RDIDropTable(it, &sti);
    RDICloseIterator(it);
    return rc;
  }
  int32_t add(std::vector<RDIColumnDef> columns) {
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info("stock");
    const int32_t rc =
        RDIAddColumn(it, &sti, static_cast<int32_t>(columns.size()), columns.data());
    RDICloseIterator(it);
    return rc;
  }
  // The name handed over is always "X": the column is chosen by its number, which counts from 1.
  int32_t drop_column(int32_t number) {
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info("stock");
    const int32_t rc = RDIDropColumn(it, &sti, "X", number);
    RDICloseIterator(it);
    return rc;
  }
  // Here 1 asks for a unique index and 0 for one that takes duplicates. That is the reverse of the
  // code index_create receives, so the driver translates between the two.
  int32_t create_index(const std::string& name, std::vector<RDIIndexColumn> columns,
                       const std::string& table = "stock", int32_t unique = 1) {
    RDIIterator* it = iterator();
    RDITableInfo sti = table_info(table);
    RDIIndexName index = table_info(name);
    const int32_t rc = RDICreateIndex(it, &sti, &index, unique,
                                      static_cast<int32_t>(columns.size()), columns.data());
    RDICloseIterator(it);
    return rc;
  }
  // Passes just the index name; the driver finds the table through the indexlookup operation.
  int32_t drop_index(const std::string& name) {
    RDIIterator* it = iterator();
    RDIIndexName index = table_info(name);
    const int32_t rc = RDIDropIndex(it, &index);
    RDICloseIterator(it);
    return rc;
  }

  // The live records of a pair in record-number order.
  static std::vector<std::string> records(const std::string& path) {
    std::vector<std::string> out;
    // Opened straight through the ISAM library, so the check does not depend on the driver's cache
    // or descriptions.
    const int fd = px7_isopen(path.c_str(), ISM_INPUT | ISM_MANULOCK);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return out;
    dictinfo info{};
    // Index number 0 asks for the description of the file instead of a key, and that gives the
    // record size.
    px7_isindexinfo(fd, &info, 0);
    std::string record(static_cast<size_t>(info.di_recsize) + 1, '\0');
    // A key description with no parts selects the physical record order, so rows can be compared
    // position by position before and after a change.
    keydesc order{};
    px7_isstart(fd, &order, 0, record.data(), ISR_FIRST);
    while (px7_isread(fd, record.data(), ISR_NEXT) == 0)
      out.push_back(record.substr(0, static_cast<size_t>(info.di_recsize)));
    px7_isclose(fd);
    return out;
  }
  // The file's keys as (start, length) parts, and its key count.
  static std::vector<std::vector<std::pair<int, int>>> keys_of(const std::string& path) {
    std::vector<std::vector<std::pair<int, int>>> out;
    const int fd = px7_isopen(path.c_str(), ISM_INPUT | ISM_MANULOCK);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return out;
    dictinfo info{};
    px7_isindexinfo(fd, &info, 0);
    // Keys count from 1, so key 1 is the first element of the result. The low byte of di_nkeys is
    // taken as the count. A file in record order still reports one key.
    for (int k = 1; k <= (info.di_nkeys & 0xff); ++k) {
      keydesc key{};
      px7_isindexinfo(fd, &key, k);
      std::vector<std::pair<int, int>> parts;
      for (int p = 0; p < key.k_nparts; ++p)
        parts.emplace_back(key.k_part[p].kp_start, key.k_part[p].kp_leng);
      out.push_back(parts);
    }
    px7_isclose(fd);
    return out;
  }

  // Given a table name it returns the path of the pair, and with an extension in the name, as in
  // "stock.dat", one file of it.
  std::string file(const std::string& name) const { return dict().data_dir + "/" + name; }
  // Every file of the data folder but the table's pair: none may be left.
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dict().data_dir)) {
      // The dot is part of the prefix, so a leftover whose name merely begins with "stock" still
      // counts as a stray.
      const std::string name = entry.path().filename();
      if (name.rfind("stock.", 0) != 0 && name.rfind("other.", 0) != 0) out.push_back(name);
    }
    return out;
  }
  // The posted errors as text for a failure message, emptying the list. Streamed after a check, it
  // runs only when that check fails, so after a success the list is left as it was.
  std::string errors() {
    std::string out;
    for (const auto& e : engine_.errors) out += std::to_string(e.native) + " " + e.message + "\n";
    engine_.errors.clear();
    return out;
  }
  // The native codes in the order they were posted. The list is emptied, so each check sees only
  // what happened since the last one.
  std::vector<int32_t> natives() {
    std::vector<int32_t> out;
    for (const auto& e : engine_.errors) out.push_back(e.native);
    engine_.errors.clear();
    return out;
  }

  Direct d_;
  RDIHandle* h_ = nullptr;
  Values values_;
};

// Uses the plain connect fixture, because the adapter must stay on and the real operations must
// stay in place for the refusals to happen.
TEST_F(PelagoConnectTest, DdlIsRefusedWhileTheProductAdapterHoldsTheDictionary) {
  Direct d;
  open_direct(d, "manager", kManagerPassword);
  ASSERT_EQ(d.status, 0);
  auto* it = static_cast<RDIIterator*>(RDIOpenIterator(nullptr, d.handle));
  ASSERT_NE(it, nullptr);
  RDITableInfo sti = table_info("ST_STOCK");
  snprintf(sti.schema, sizeof sti.schema, "DEMO");
  RDIColumnDef column = column_def("X", SQL_INTEGER);
  RDIIndexColumn part = index_column(1);
  RDITableDef none{};
  struct Case {
    const char* operation;
    std::function<int32_t()> call;
  };
  // Each case names the operation as the message spells it. Adding a column is reported as COLUMN
  // CHECK, the operation that refuses it. An index name has the same type as a table name, so sti
  // serves for both.
  const Case cases[] = {
      {"CREATE TABLE", [&] { return RDICreateTable(it, &sti, 1, &column, 0, &column, 0, &none); }},
      {"DROP TABLE", [&] { return RDIDropTable(it, &sti); }},
      {"COLUMN CHECK", [&] { return RDIAddColumn(it, &sti, 1, &column); }},
      {"COLUMN DROP", [&] { return RDIDropColumn(it, &sti, "X", 1); }},
      {"CREATE INDEX", [&] { return RDICreateIndex(it, &sti, &sti, 1, 1, &part); }},
      {"DROP INDEX", [&] { return RDIDropIndex(it, &sti); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Emptied before each call, so that exactly one error per refusal can be demanded.
    engine_.errors.clear();
    EXPECT_EQ(c.call(), 3);
    ASSERT_EQ(engine_.errors.size(), 1u);
    EXPECT_EQ(engine_.errors[0].native, 700);
    EXPECT_EQ(engine_.errors[0].message, std::string(c.operation) +
                                             " function is not available in Tarnwick Pelago "
                                             "RDI driver.");
  }
  RDICloseIterator(it);
}

TEST_F(TableDdlTest, CreateBuildsThePairAndDropErasesIt) {
  make_stock(0);
  // The primary key is built from the table's description, without an indexcreate call. Filling
  // and opening the table leave no trace in the list, as describe does not record itself.
  EXPECT_EQ(dict().calls, (std::vector<std::string>{"tablecreate"}));
  // CODE CHAR(6) is its field and indicator: the primary key covers both.
  EXPECT_EQ(keys_of(file("stock")), (std::vector<std::vector<std::pair<int, int>>>{{{0, 7}}}));
  EXPECT_EQ(drop("stock"), 0) << errors();
  EXPECT_FALSE(fs::exists(file("stock.dat")));
  EXPECT_FALSE(fs::exists(file("stock.idx")));
  EXPECT_EQ(dict().tables.count("stock"), 0u);
  // Dropping it again: the dictionary no longer knows it.
  EXPECT_EQ(drop("stock"), 3);
  EXPECT_EQ(natives(), (std::vector<int32_t>{215}));
}

TEST_F(TableDdlTest, AMappedTableUsesItsFileAndKeepsIt) {
  make_stock(2);
  const std::string before = bytes_of(file("stock.dat"));
  RDITableDef mapping{};
  mapping.definition_type = RDI_TABLE_DEF_FILE_NAME;
  snprintf(mapping.file_name, sizeof mapping.file_name, "stock");
  ASSERT_EQ(create("view_of_stock", {column_def("CODE", SQL_CHAR, 6)}, {}, {mapping}), 0)
      << errors();
  // The mapped table has no pair under its own name.
  EXPECT_FALSE(fs::exists(file("view_of_stock.dat")));
  // Its columns change only the dictionary, and dropping it erases nothing.
  RDIIterator* it = iterator();
  RDITableInfo sti = table_info("view_of_stock");
  RDIColumnDef more = column_def("QTY", SQL_INTEGER);
  EXPECT_EQ(RDIAddColumn(it, &sti, 1, &more), 0) << errors();
  // The table was created with CODE alone, so the QTY added a line earlier is column 2.
  EXPECT_EQ(RDIDropColumn(it, &sti, "QTY", 2), 0) << errors();
  RDICloseIterator(it);
  EXPECT_EQ(create_index("by_code", {index_column(1)}, "view_of_stock"), 3);
  EXPECT_EQ(natives(), (std::vector<int32_t>{218}));
  EXPECT_EQ(drop("view_of_stock"), 0) << errors();
  EXPECT_EQ(bytes_of(file("stock.dat")), before);
  EXPECT_EQ(records(file("stock")).size(), 2u);
}

TEST_F(TableDdlTest, AFailedCreateLeavesNoEntryAndAnExistingPairUntouched) {
  make_stock(1);
  const std::string data = bytes_of(file("stock.dat"));
  const std::string index = bytes_of(file("stock.idx"));
  // The create now passes the dictionary and fails at the file, because a pair of that name
  // exists. The driver must then drop the entry it made without erasing a pair it did not build.
  dict().tables.erase("stock");  // a pair the dictionary does not know
  EXPECT_EQ(create("stock", {column_def("CODE", SQL_CHAR, 6)}, {}), 3);
  EXPECT_EQ(dict().tables.count("stock"), 0u);
  EXPECT_EQ(dict().calls.back(), "tabledrop");
  EXPECT_EQ(bytes_of(file("stock.dat")), data);
  EXPECT_EQ(bytes_of(file("stock.idx")), index);
  // The dictionary's own refusal builds nothing.
  dict().fail = kCreate;
  EXPECT_EQ(create("other", {column_def("CODE", SQL_CHAR, 6)}, {}), 3);
  // Only the last code is compared, since the errors of the first failed create are still in the
  // list.
  EXPECT_EQ(natives().back(), 501);
  EXPECT_FALSE(fs::exists(file("other.dat")));
  EXPECT_FALSE(fs::exists(file("other.idx")));
  // A pair this call built and could not finish goes with the entry.
  dict().key_twice = true;
  EXPECT_EQ(create("other", {column_def("CODE", SQL_CHAR, 6)}, {column_def("CODE", SQL_CHAR, 6)}),
            3);
  // 108 is the file's refusal of a second key with the same parts as the first.
  EXPECT_EQ(natives(), (std::vector<int32_t>{108}));
  EXPECT_EQ(dict().tables.count("other"), 0u);
  EXPECT_FALSE(fs::exists(file("other.dat")));
  EXPECT_FALSE(fs::exists(file("other.idx")));
}

TEST_F(TableDdlTest, DroppingATableWhoseDataFileIsGoneStillForgetsIt) {
  make_stock(1);
  fs::remove(file("stock.dat"));
  fs::remove(file("stock.idx"));
  EXPECT_EQ(drop("stock"), 3);
  const std::vector<int32_t> posted = natives();
  // Both files are missing, yet one error is expected. The drop reports it with status 3 and still
  // removes the dictionary entry.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], ENOENT);
  EXPECT_EQ(dict().tables.count("stock"), 0u);
}

TEST_F(TableDdlTest, AddedColumnsAreNullOrTheirDefaultInEveryRowAndOldBytesStay) {
  make_stock(3);
  const std::vector<std::string> before = records(file("stock"));
  ASSERT_EQ(before.size(), 3u);
  // The record grows from 17 to 28 bytes: LEVEL takes 5 at offset 17 and MEMO, CHAR(5) with its
  // indicator, 6 at 22. LEVEL has the default text "7", MEMO has none and becomes NULL.
  ASSERT_EQ(add({column_def("LEVEL", SQL_INTEGER, 0, "7"), column_def("MEMO", SQL_CHAR, 5)}), 0)
      << errors();
  // The dictionary learnt where the new key numbers start: after the file's.
  EXPECT_EQ(dict().startkey_seen, 2);
  // The expected new part of every record, made by the new columns' puts.
  RDIIterator* it = iterator();
  ASSERT_EQ(rdi_openfile(it, "", "", "stock", RDI_OPEN_DESCRIBE, 0), 0);
  RDITable* t = it->table;
  std::memset(t->record, 0, static_cast<size_t>(t->record_length));
  t->columns[3].put_flag = t->columns[4].put_flag = 1;
  ASSERT_EQ(t->columns[3].put(&t->columns[3], values_.integer(7)), 0);
  ASSERT_EQ(t->columns[4].put(&t->columns[4], values_.null()), 0);
  // The tail is what lies behind the old record length. It is the same for every row, as neither
  // new column depends on the row's own values.
  const std::string tail(reinterpret_cast<char*>(t->record) + before[0].size(),
                         static_cast<size_t>(t->record_length) - before[0].size());
  RDICloseIterator(it);
  const std::vector<std::string> after = records(file("stock"));
  ASSERT_EQ(after.size(), 3u);
  for (size_t r = 0; r < after.size(); ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(after[r], before[r] + tail);
  }
  EXPECT_EQ(keys_of(file("stock")), (std::vector<std::vector<std::pair<int, int>>>{{{0, 7}}}));
  EXPECT_TRUE(strays().empty());
}

TEST_F(TableDdlTest, ColumnChangesBuildTheirPairBesideTheTableWhateverTmpPathSays) {
  make_stock(2);
  const std::vector<std::string> before = records(file("stock"));
  // A folder of another filesystem where there is one: the swap there
  // would be a rename across filesystems.
  struct Folder {
    // The destructor removes the folder even when an ASSERT leaves the test early.
    std::string path;
    ~Folder() {
      if (!path.empty()) fs::remove_all(path);
    }
  } other_fs;
  char shm[] = "/dev/shm/ddl_tmp_XXXXXX";
  struct stat data_stat{}, shm_stat{};
  // Where /dev/shm does not exist, mkdtemp returns null and the test runs with the missing folder
  // alone. A folder on the same device as the data proves nothing extra and is removed at once.
  if (mkdtemp(shm) != nullptr) {
    if (stat(shm, &shm_stat) == 0 && stat(dict().data_dir.c_str(), &data_stat) == 0 &&
        shm_stat.st_dev != data_stat.st_dev)
      other_fs.path = shm;
    else
      fs::remove_all(shm);
  }
  std::vector<std::string> folders = {dict().data_dir + "/missing"};
  if (!other_fs.path.empty()) folders.push_back(other_fs.path);
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    write_settings("product_adapter = 0\ntmp_path = " + folder + "/\n");
    snprintf(h_->dsn, sizeof h_->dsn, "%s", dsn_.c_str());
    ASSERT_EQ(add({column_def("LEVEL", SQL_INTEGER)}), 0) << errors();
    ASSERT_EQ(records(file("stock")).size(), 2u);
    // LEVEL was added as the fourth column, so dropping column 4 has to bring back the original
    // records and leaves the table ready for the next folder.
    ASSERT_EQ(drop_column(4), 0) << errors();
    EXPECT_EQ(records(file("stock")), before);
    EXPECT_TRUE(strays().empty());
    // The existence test has to come first, since is_empty throws for a path that does not exist.
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
  }
}

TEST_F(TableDdlTest, DroppingTheMiddleColumnMovesTheLastDown) {
  make_stock(3);
  const std::vector<std::string> before = records(file("stock"));
  RDIIterator* it = iterator();
  ASSERT_EQ(rdi_openfile(it, "", "", "stock", RDI_OPEN_DESCRIBE, 0), 0);
  // Read before the drop, while the description still contains QTY: offset 7, length 5. The
  // expected record is then bytes 0 to 6 followed by bytes 12 to 16, 12 bytes in all.
  const size_t offset = static_cast<size_t>(it->table->columns[1].offset);
  const size_t length = static_cast<size_t>(it->table->columns[1].data_length);
  RDICloseIterator(it);
  ASSERT_EQ(drop_column(2), 0) << errors();
  const std::vector<std::string> after = records(file("stock"));
  ASSERT_EQ(after.size(), before.size());
  for (size_t r = 0; r < after.size(); ++r)
    EXPECT_EQ(after[r], before[r].substr(0, offset) + before[r].substr(offset + length)) << r;
  EXPECT_TRUE(strays().empty());
}

TEST_F(TableDdlTest, SideFilesOfLongValuesGoWithTheirColumnOrTableOnly) {
  // Counts the side files of both tables together, so the steps below keep only one table with
  // long values at a time.
  auto side_files = [&] {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dict().data_dir))
      if (entry.path().extension() == ".binary") ++n;
    return n;
  };
  auto make = [&](const std::string& name) {
    // No primary key is given, so both rows may carry the same CODE. The failing drop below relies
    // on that.
    ASSERT_EQ(create(name, {column_def("CODE", SQL_CHAR, 6), column_def("BLOB", SQL_LONGVARBINARY)},
                     {}),
              0)
        << errors();
    RDIIterator* it = iterator();
    ASSERT_EQ(rdi_openfile(it, "", "", name.c_str(), RDI_OPEN_FILE, 0x402), 0);
    RDITable* t = it->table;
    for (int32_t r = 1; r <= 2; ++r) {
      std::memset(t->record, 0, static_cast<size_t>(t->record_length));
      for (int32_t c = 0; c < 2; ++c) {
        t->columns[c].put_flag = 1;
        Value* v = c == 0 ? values_.text("C") : values_.text("long value " + std::to_string(r));
        ASSERT_EQ(t->columns[c].put(&t->columns[c], v), 0) << errors();
      }
      ASSERT_EQ(isam_write(h_, t->id, reinterpret_cast<char*>(t->record)), 0);
    }
    RDICloseIterator(it);
    cacheclear(h_);
  };
  make("stock");
  ASSERT_EQ(side_files(), 2u);
  // A drop whose copy fails half way (the second record does not fit a
  // unique key of the new pair) keeps every value, side files included.
  const DdlTable kept = dict().tables["stock"];
  // A unique key over CODE that exists only in the dictionary. The new pair is built with it, and
  // the second row's "C" collides with the first.
  dict().tables["stock"].indexes.push_back({"by_code", {1}, true, false, 2});
  EXPECT_EQ(drop_column(2), 3);
  // 100 is the ISAM library's error for a duplicate value in a unique key.
  EXPECT_EQ(natives(), (std::vector<int32_t>{100}));
  EXPECT_EQ(side_files(), 2u);
  dict().tables["stock"] = kept;  // what the dictionary's copy puts back
  EXPECT_EQ(drop_column(2), 0) << errors();
  EXPECT_EQ(side_files(), 0u);
  EXPECT_EQ(records(file("stock")).size(), 2u);
  make("other");
  ASSERT_EQ(side_files(), 2u);
  // Dropping the table must remove the side files of every row, though no single column was
  // dropped.
  EXPECT_EQ(drop("other"), 0) << errors();
  EXPECT_EQ(side_files(), 0u);
}

TEST_F(TableDdlTest, RefusedColumnDropsChangeNothing) {
  make_stock(2);
  const std::string data = bytes_of(file("stock.dat"));
  struct Case {
    const char* name;
    int32_t number;
    int32_t native;
  };
  // The stock table has three columns: 1 carries the primary key, 4 is one past the end and 0 lies
  // below the first number.
  const Case cases[] = {
      {"indexed column", 1, 205},
      {"no such column", 4, 216},
      {"no column number", 0, 216},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the tablecreate that make_stock left, so an empty list afterwards proves the refusal
    // came before any dictionary operation.
    dict().calls.clear();
    EXPECT_EQ(drop_column(c.number), 3);
    EXPECT_EQ(natives(), (std::vector<int32_t>{c.native}));
    EXPECT_TRUE(dict().calls.empty());
    EXPECT_EQ(bytes_of(file("stock.dat")), data);
  }
}

TEST_F(TableDdlTest, AColumnChangeWhoseFileWorkFailsLeavesThePairAsItWas) {
  make_stock(3);
  const std::string data = bytes_of(file("stock.dat"));
  const std::string index = bytes_of(file("stock.idx"));
  struct Case {
    const char* name;
    std::function<int32_t()> change;
  };
  // The three changes break at successive stages: in the dictionary before any file work, while
  // the new pair is being built, and while records are copied into it. In each the original pair
  // may not change by a byte.
  const Case cases[] = {
      {"the dictionary refuses the new column",
       [&] {
         dict().fail = kColumnCreate;
         return add({column_def("LEVEL", SQL_INTEGER)});
       }},
      {"a new pair the build leaves half made",
       [&] {
         // A second key like the first, which the new pair cannot take.
         dict().tables["stock"].indexes.push_back({"again", {1}, true, false, 2});
         const int32_t rc = add({column_def("LEVEL", SQL_INTEGER)});
         // The extra index is still the last one, because adding a column leaves the index list
         // alone.
         dict().tables["stock"].indexes.pop_back();
         return rc;
       }},
      {"a copied record that does not fit its unique key",
       [&] {
         // A second unique key over the new column: every row's NULL is one key.
         dict().tables["stock"].indexes.push_back({"by_level", {4}, true, false, 2});
         // Column 4 is LEVEL, which exists only once the dictionary has added it. All three rows
         // receive the same value, so the second copied record already breaks the unique key.
         const int32_t rc = add({column_def("LEVEL", SQL_INTEGER, 0, "7")});
         dict().tables["stock"].indexes.pop_back();
         return rc;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the change, since column_create may already have added LEVEL by the time the
    // file work fails. Without putting it back, the next case would start with four columns.
    const DdlTable kept = dict().tables["stock"];
    EXPECT_EQ(c.change(), 3);
    EXPECT_FALSE(natives().empty());
    dict().tables["stock"] = kept;  // what the dictionary's copy puts back
    EXPECT_EQ(bytes_of(file("stock.dat")), data);
    EXPECT_EQ(bytes_of(file("stock.idx")), index);
    EXPECT_TRUE(strays().empty());
  }
}

TEST_F(TableDdlTest, ANewIndexIsAddedToTheFileAndDroppedFromIt) {
  make_stock(2);
  ASSERT_EQ(create_index("by_qty", {index_column(2)}), 0) << errors();
  // The dictionary recorded key 2; the engine's array got its 0 back.
  EXPECT_EQ(dict().key_number_seen, 2);
  const auto keys = keys_of(file("stock"));
  ASSERT_EQ(keys.size(), 2u);
  // QTY follows the 7 bytes of CODE and takes 5 bytes with its indicator.
  EXPECT_EQ(keys[1], (std::vector<std::pair<int, int>>{{7, 5}}));
  ASSERT_EQ(drop_index("by_qty"), 0) << errors();
  EXPECT_EQ(keys_of(file("stock")).size(), 1u);
  // An index nobody has: the lookup's error, no file touched.
  const std::string index = bytes_of(file("stock.idx"));
  EXPECT_EQ(drop_index("nothing"), 3);
  EXPECT_EQ(natives(), (std::vector<int32_t>{503}));
  EXPECT_EQ(bytes_of(file("stock.idx")), index);
  // A key the file cannot take takes the dictionary's rows away again.
  dict().calls.clear();
  // CODE is already covered by key 1, so the file refuses the same parts again. The dictionary
  // entry was made first and has to be undone.
  EXPECT_EQ(create_index("by_code_again", {index_column(1)}), 3);
  EXPECT_EQ(dict().calls.back(), "indexdrop");
  EXPECT_EQ(keys_of(file("stock")).size(), 1u);
}

TEST_F(TableDdlTest, AUniqueIndexRefusesDuplicatesAndAPlainOneTakesThem) {
  make_stock(0);
  // The two indexes become keys 2 and 3 after the primary key, and are read back under those
  // numbers below. The table is empty, so only the flags of the keys matter.
  ASSERT_EQ(create_index("by_qty", {index_column(2)}, "stock", 0), 0) << errors();
  ASSERT_EQ(create_index("by_note", {index_column(3)}, "stock", 1), 0) << errors();
  const int fd = px7_isopen(file("stock").c_str(), ISM_INPUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0);
  keydesc qty{}, note{};
  px7_isindexinfo(fd, &qty, 2);
  px7_isindexinfo(fd, &note, 3);
  px7_isclose(fd);
  EXPECT_EQ(qty.k_flags & ISK_DUPS, ISK_DUPS);
  EXPECT_EQ(note.k_flags & ISK_DUPS, 0);
}

TEST_F(TableDdlTest, ATableInRecordOrderTakesAndGivesUpAnIndex) {
  // Without a primary key the pair is in record order, which counts as its
  // first key: the new index is key 2.
  ASSERT_EQ(create("other", {column_def("CODE", SQL_CHAR, 6)}, {}), 0) << errors();
  // Record order shows up as a key of its own, so the count is 1 although no key was asked for.
  ASSERT_EQ(keys_of(file("other")).size(), 1u);
  ASSERT_EQ(create_index("by_code", {index_column(1)}, "other"), 0) << errors();
  EXPECT_EQ(dict().key_number_seen, 2);
  const auto keys = keys_of(file("other"));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1], (std::vector<std::pair<int, int>>{{0, 7}}));
  ASSERT_EQ(drop_index("by_code"), 0) << errors();
  EXPECT_EQ(keys_of(file("other")).size(), 1u);
}

TEST_F(TableDdlTest, AnIndexOverAnExistingKeyMustCoverItsPartsExactly) {
  // Key 2 over QTY and NOTE, adjacent fields (7, 5) and (12, 5).
  make_stock(1);
  ASSERT_EQ(create_index("by_both", {index_column(2), index_column(3)}), 0) << errors();
  struct Case {
    const char* name;
    std::vector<RDIIndexColumn> columns;
    int32_t status;
    int32_t native;  // 0: none
  };
  // A key number other than 0 makes each case a declaration over a key already in the file. The
  // order of the columns counts: QTY then NOTE matches the parts at 7 and 12, the reverse does
  // not.
  const Case cases[] = {
      {"both columns", {index_column(2, 2), index_column(3, 2)}, 0, 0},
      {"the first only", {index_column(2, 2)}, 3, 512},
      {"the second first", {index_column(3, 2), index_column(2, 2)}, 3, 512},
      {"the primary key", {index_column(1, 1)}, 0, 0},
      {"a key the file lacks", {index_column(2, 4)}, 3, 221},
  };
  // Taken after key 2 was built. From here on even an accepted declaration may change only the
  // dictionary, never the file.
  const std::string index = bytes_of(file("stock.idx"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own index name, as the accepted ones stay in the dictionary.
    EXPECT_EQ(create_index("declared" + std::to_string(++n), c.columns), c.status);
    const std::vector<int32_t> posted = natives();
    EXPECT_EQ(posted, c.native ? std::vector<int32_t>{c.native} : std::vector<int32_t>{});
    EXPECT_EQ(bytes_of(file("stock.idx")), index);
  }
}

TEST_F(TableDdlTest, ATablesDictionaryRowsArePutBackFromTheirCopy) {
  // Rows of two tables in the column system table; only the first's are
  // copied, changed and put back.
  SMIContext* c = h_->smi;
  // The column system table and its record buffer are used directly below, so it has to be open,
  // and in update mode for the writes.
  ASSERT_EQ(smi_openfile(h_, SMI_COLUMN, SMI_MODE_UPDATE), 0);
  RDITable* columns = c->system_tables[SMI_COLUMN];
  // Writes one row with empty text in the first two columns, then the table name, the column name
  // and the position. The record is cleared first, so columns not set here do not keep values of
  // the previous row.
  auto write_row = [&](const char* table, int32_t ordinal, const char* name) {
    std::memset(columns->record, 0, static_cast<size_t>(columns->record_length));
    ASSERT_EQ(smi_putstr("", smi_column(h_, SMI_COLUMN, 0)), 0);
    ASSERT_EQ(smi_putstr("", smi_column(h_, SMI_COLUMN, 1)), 0);
    ASSERT_EQ(smi_putstr(table, smi_column(h_, SMI_COLUMN, 2)), 0);
    ASSERT_EQ(smi_putstr(name, smi_column(h_, SMI_COLUMN, 3)), 0);
    smi_putint(ordinal, smi_column(h_, SMI_COLUMN, 16));  // ORDINAL_POSITION
    ASSERT_EQ(isam_write(h_, c->isam_handles[SMI_COLUMN], reinterpret_cast<char*>(columns->record)),
              0);
  };
  write_row("stock", 1, "CODE");
  write_row("stock", 2, "QTY");
  write_row("other", 1, "KEEP");
  const std::string path = columns->filename;
  const std::vector<std::string> before = records(path);
  RDITableInfo stock = table_info("stock");
  SMITableSnapshot snapshot;
  ASSERT_EQ(smi_snapshot_take(h_, &stock, &snapshot), 0);
  // A row the copy does not contain. The restore has to remove it again while the row of the other
  // table stays.
  write_row("stock", 3, "NEW");
  ASSERT_EQ(smi_snapshot_restore(h_, &stock, snapshot), 0);
  std::vector<std::string> after = records(path);
  // Rows that are put back may get other record numbers, so both lists are sorted and compared by
  // content alone.
  std::sort(after.begin(), after.end());
  std::vector<std::string> expected = before;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
}

}  // namespace
}  // namespace tw::pelago::testing
