// The product adapter's connect and disconnect hooks: its settings, the
// user check against Pelago's user files, the list of companies the user
// may see, and the dictionary operations it replaces or empties; and the
// helpers its other operations share.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_settings.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/pelago_adapter.h"
#include "storagedriver/schema/pelago_tables.h"
#include "storagedriver/schema/special_columns.h"
#include "storagedriver/schema/system_tables.h"
#include "storagedriver/string_helpers.h"

namespace {

constexpr size_t kPathMax = 256;  // a path and its NUL fit the 257-byte fields
// Byte offsets into a "workdirm" record, whose company code starts at byte 0. The directory text
// and the company code are read as C strings, the flag as a single character.
constexpr int32_t kDirectoryOffset = 10;
constexpr int32_t kActiveOffset = 140;

void trim_blanks(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

// An empty path stays empty. The bound counts the added slash and the NUL: a 255-character path
// grows to 256 and exactly fills a 257-byte field, while one of 256 is left as it is.
void add_slash(char* path) {
  size_t n = strlen(path);
  if (n > 0 && path[n - 1] != '/' && n + 1 < kPathMax + 1) strcat(path, "/");
}

int32_t bad_path(RDIHandle* handle) {
  smi_error(handle, 701);
  return 701;
}

// The first 4096 bytes are enough for every master record the adapter reads.
bool record_length(RDIHandle* handle, int32_t file, int32_t* length) {
  struct dictinfo info;
  // Callers must have the file open, and they close it themselves when this returns false.
  if (isam_indexinfo(handle, file, &info, 0) != 0) return false;
  *length = static_cast<uint16_t>(info.di_recsize);
  return true;
}

// Looks the user up in a user file (primary key: the name in bytes 0-7,
// blank-padded). 1 found, 0 not found, -1 the file cannot be read (with
// post set, the ISAM error is posted), -2 out of memory.
int32_t find_pelago_user(RDIHandle* handle, const std::string& path, const char* user,
                         bool post) {
  char name[kPathMax + 4];
  snprintf(name, sizeof name, "%s", path.c_str());
  int32_t file = open_file(handle, name, sizeof name, 0);
  if (file < 0) {
    if (post) isam_error(handle, file, path.c_str());
    return -1;
  }
  int32_t length = 0;
  if (!record_length(handle, file, &length)) {
    if (post) isam_error(handle, file, path.c_str());
    isam_close(handle, file);
    return -1;
  }
  // Sized from the file's own record length, since the read fills a whole record. The extra bytes
  // leave room for the search key even if the file reports a very short record.
  std::string record;
  try {
    record.assign(static_cast<size_t>(length) + PELAGO_USER_WIDTH + 1, '\0');
  } catch (...) {
    isam_close(handle, file);
    // No error is posted here, so the caller has to turn -2 into out_of_memory.
    return -2;
  }
  // The key goes where the record holds the name: "bob" becomes "bob" and five blanks. A longer
  // name would be cut to the field width, so smi_connect refuses such names before any lookup.
  pelagoputstr(user, reinterpret_cast<unsigned char*>(record.data()), PELAGO_USER_WIDTH, 0);
  int32_t found = isam_read(handle, file, record.data(), 5) == 0 ? 1 : 0;
  isam_close(handle, file);
  return found;
}


// Builds a->companies from "workdirm" in the order the file is read. A company is listed if it is
// flagged active, its directory resolves, its sysdirm.dat is readable and, unless the user is the
// manager, its own "usersm" file holds the user. Companies that fail a test are skipped without an
// error; only a path or memory problem ends the loop with a code.
int32_t read_companies(RDIHandle* handle, PelagoContext* a, SMIContext* c, bool manager) {
  // "workdirm" adds 8 characters, so a master path of at most 247 keeps the full name within 255.
  if (strlen(a->master_path) >= 248) return bad_path(handle);
  std::string path = std::string(a->master_path) + "workdirm";
  char name[kPathMax + 4];
  snprintf(name, sizeof name, "%s", path.c_str());
  int32_t file = open_file(handle, name, sizeof name, 0);
  if (file < 0) return isam_error(handle, file, path.c_str());
  int32_t length = 0;
  if (!record_length(handle, file, &length)) {
    int32_t rc = isam_error(handle, file, path.c_str());
    isam_close(handle, file);
    return rc;
  }
  // Room for every field read, whatever the file's own record length.
  std::string record(static_cast<size_t>(length) + 512, '\0');
  PelagoCompany* tail = nullptr;
  int32_t rc = 0;
  while (rc == 0 && isam_read(handle, file, record.data(), 2) == 0) {
    if (record[kActiveOffset] != 'Y') continue;
    char code_text[10];
    snprintf(code_text, sizeof code_text, "%s", record.data());
    std::string code = code_text;
    trim_blanks(code);
    char text[258];
    snprintf(text, sizeof text, "%s", record.data() + kDirectoryOffset);
    // The directory is resolved here only to test it. The list entry keeps the unresolved text, so
    // a later user of company_directory has to resolve a leading '~' again.
    const std::optional<std::string> directory = pelago_company_directory(a, text);
    if (!directory || directory->empty()) continue;
    std::string sysdirm = *directory;
    if (sysdirm.back() != '/') sysdirm += "/";
    sysdirm += "sysdirm.dat";
    if (isam_access(handle, sysdirm.c_str(), R_OK) != 0) continue;
    if (!manager) {
      std::string users = std::string(a->master_path) + code + "/usersm";
      if (users.size() > 255) {
        // Break rather than return, so that the master file is still closed below.
        rc = bad_path(handle);
        break;
      }
      // Nothing is posted for a company whose user file can't be opened: -1 counts like "not
      // found" and leaves the company out. Only -2 stops the connection.
      int32_t found = find_pelago_user(handle, users, handle->user, false);
      if (found == -2) {
        rc = out_of_memory(handle);
        break;
      }
      if (found != 1) continue;
    }
    // Entries come from the context's memory pool, and smi_disconnect closes their files without
    // freeing them.
    auto* company = static_cast<PelagoCompany*>(tw_mem_alloc(c->mem, sizeof(PelagoCompany)));
    if (company == nullptr) {
      rc = out_of_memory(handle);
      break;
    }
    memset(company, 0, sizeof *company);
    snprintf(company->company_code, sizeof company->company_code, "%s", code.c_str());
    // Lowercased only after the "usersm" path was built from the code as stored in the file. Later
    // lookups compare with this lowercase form, so "ABC" is found as "abc".
    if (a->uppercase_names) lcase(company->company_code, sizeof company->company_code);
    snprintf(company->company_directory, sizeof company->company_directory, "%s", text);
    // The memset left 0 here, which smi_disconnect would take for an open file; -1 marks none.
    company->sysdirm_handle = -1;
    if (tail == nullptr)
      a->companies = company;
    else
      tail->next = company;
    tail = company;
  }
  isam_close(handle, file);
  return rc;
}

// Points a system-table definition at one of Pelago's dictionary files.
void redirect(SMIContext* c, int32_t n, const PelagoContext* a, const char* file) {
  if (RDITable* t = c->system_tables[n])
    snprintf(t->filename, sizeof t->filename, "%s%s", a->rwdict_path, file);
  // The flags are kept both in the context and in the table definition, so both are cleared
  // together.
  c->table_flags[n] = 0;
  if (c->system_tables[n]) c->system_tables[n]->table_flags = 0;
}

}  // namespace

// Resolves a company's directory text to an absolute form. '~' stands for pelago_path, and the
// character after it is dropped because pelago_path already ends in a slash: with pelago_path
// "/p/", "~/data" gives "/p/data" and "~" alone gives "/p/". Text starting with neither '~' nor
// '/', including empty text, gives no value.
std::optional<std::string> pelago_company_directory(const PelagoContext* a, const char* text) {
  std::string directory;
  if (text[0] == '~') {
    directory = a->pelago_path;
    directory += strlen(text) >= 2 ? text + 2 : "";
  } else if (text[0] == '/') {
    directory = text;
  } else {
    return std::nullopt;
  }
  trim_blanks(directory);
  return directory;
}

extern "C" {

// Fills a fixed-width field, blank-padded or cut to width. Without terminate no NUL is written, so
// the result is not a C string; with it the last byte is overwritten and at most width - 1
// characters of text remain.
void pelagoputstr(const char* text, unsigned char* field, int32_t width, int32_t terminate) {
  if (width <= 0) return;
  size_t n = strlen(text);
  if (n < static_cast<size_t>(width)) {
    memset(field, ' ', static_cast<size_t>(width));
    memcpy(field, text, n);
  } else {
    memcpy(field, text, static_cast<size_t>(width));
  }
  if (terminate) field[width - 1] = '\0';
}

int32_t put_metastr(const unsigned char* field, int32_t width, RDIColumn* column) {
  char text[256];
  if (width < 0) width = 0;
  // Leaves one byte of the 256 for the NUL; wider fields are cut to 255 characters.
  if (width > 255) width = 255;
  memcpy(text, field, static_cast<size_t>(width));
  text[width] = '\0';
  rtrim(text);
  return smi_putstr(text, column);
}

// The name is converted as a whole or not at all: one that fails the only_uppercase test passes
// unchanged. pelago_name_out is the mirror image, and with a null adapter both do nothing.
void pelago_name_in(const PelagoContext* adapter, char* name, int32_t count) {
  if (adapter && adapter->uppercase_names && only_uppercase(name, count)) lcase(name, count);
}

void pelago_name_out(const PelagoContext* adapter, char* name, int32_t count) {
  if (adapter && adapter->uppercase_names && only_lowercase(name, count)) ucase(name, count);
}

// Order matters here: the paths are settled first because each derives from the one before, then
// the user is checked, then the companies are read, and the dictionaries and operations are
// switched last. Every failure returns a nonzero code before the later steps run.
int32_t smi_connect(RDIHandle* handle, SMIContext* c, const con_str* connection) {
  auto* a = static_cast<PelagoContext*>(tw_mem_alloc(c->mem, sizeof(PelagoContext)));
  if (a == nullptr) return out_of_memory(handle);
  memset(a, 0, sizeof *a);
  // Set before the context is published in c->adapter, so smi_disconnect never takes the zeroed
  // field for an open file, even after a connect that failed partway.
  a->dbkey_handle = -1;
  c->adapter = a;

  char text[kPathMax + 1];
  a->uppercase_names = 1;
  get_ini_setting(handle, "uppercase_names", "", text, sizeof text);
  // An absent setting keeps the default of 1, while text that isn't a number turns the conversion
  // off, as atoi yields 0.
  if (text[0] != '\0') a->uppercase_names = atoi(text);

  c->adapter_mode = 1;
  c->owner_all_rights = 1;
  snprintf(c->owner, sizeof c->owner, "%s", PELAGO_OWNER);
  // The owner's password is the administrator's secret: ini section only.
  get_ini_setting(handle, "manager_password", "", c->owner_password, sizeof c->owner_password);

  get_integer_attribute(handle, connection, "one_company", "0", &a->one_company);
  get_string_attribute(handle, connection, "default_company", "", a->default_company,
                       sizeof a->default_company);

  // Paths are read into a larger buffer so a value too long for its field
  // is refused rather than cut.
  char path[1024];
  get_string_attribute(handle, connection, "pelago_path", "", path, sizeof path);
  size_t length = strlen(path);
  if (length == 0 || length >= 256) return bad_path(handle);
  memcpy(a->pelago_path, path, length + 1);
  if (a->pelago_path[length - 1] != '/') {
    if (length + 1 >= 257) return bad_path(handle);
    strcat(a->pelago_path, "/");
  }

  // master_path: the default, then the data source's value, then the
  // connection string's; rwdict_path likewise from master_path.
  auto derived = [&](const char* key, const char* base, const char* suffix, char* field) {
    snprintf(field, 257, "%s%s", base, suffix);
    get_ini_setting(handle, key, "", path, sizeof path);
    if (const char* given = connection ? get_attribute_value(connection, key) : nullptr)
      snprintf(path, sizeof path, "%s", given);
    if (path[0] != '\0') {
      size_t n = strlen(path);
      if (n >= 256 || (path[n - 1] != '/' && n + 1 >= 257)) return false;
      memcpy(field, path, n + 1);
    }
    add_slash(field);
    return true;
  };
  // The default adds "master/", 7 characters, so 248 is the longest base that stays within 255.
  if (strlen(a->pelago_path) >= 249) return bad_path(handle);
  if (!derived("master_path", a->pelago_path, "master/", a->master_path)) return bad_path(handle);
  // 253 characters plus "rw/" make 256, which with the NUL just fill the field.
  if (strlen(a->master_path) > 253) return bad_path(handle);
  if (!derived("rwdict_path", a->master_path, "rw/", a->rwdict_path)) return bad_path(handle);

  get_ini_setting(handle, "spare_columns", "0", text, sizeof text);
  a->spare_columns = atoi(text) == 1 ? 1 : 0;
  // Bit 1 is always granted; insert adds 2, update 4 and delete 8. With allow_insert and
  // allow_update set to 1 the result is 1 | 2 | 4 = 7.
  c->table_rights = 1;
  get_ini_setting(handle, "allow_insert", "0", text, sizeof text);
  if (atoi(text) != 0) c->table_rights |= 2;
  get_ini_setting(handle, "allow_delete", "0", text, sizeof text);
  if (atoi(text) != 0) c->table_rights |= 8;
  get_ini_setting(handle, "allow_update", "0", text, sizeof text);
  if (atoi(text) != 0) c->table_rights |= 4;

  // The manager skips both the "usermastm" lookup here and the per-company lookups in
  // read_companies.
  bool manager = strcmp(handle->user, PELAGO_OWNER) == 0;
  if (!manager) {
    // A name is compared whole: one longer than Pelago's field is no user
    // of Pelago, never the user its first 8 characters name.
    if (strlen(handle->user) > PELAGO_USER_WIDTH) {
      smi_error(handle, 702);
      return 702;
    }
    if (strlen(a->master_path) >= 247) return bad_path(handle);
    int32_t found =
        find_pelago_user(handle, std::string(a->master_path) + "usermastm", handle->user, true);
    // The ISAM error is already posted, because find_pelago_user was called with post set.
    if (found == -1) return 3;
    if (found == -2) return out_of_memory(handle);
    if (found == 0) {
      smi_error(handle, 702);
      return 702;
    }
  }

  if (int32_t rc = read_companies(handle, a, c, manager)) return rc;

  redirect(c, SMI_TABLE, a, "dbtable");
  redirect(c, SMI_COLUMN, a, "dbcolumn");
  redirect(c, SMI_INDEX, a, "dbkey");
  c->table_flags[SMI_DATATYPE] = 0;
  if (c->system_tables[SMI_DATATYPE]) c->system_tables[SMI_DATATYPE]->table_flags = 0;

  // No DDL reaches Pelago's files: these slots stay empty and their callers
  // refuse with 700. The tables catalogue and the table information are
  // Pelago's, and so are its columns and statistics catalogues.
  SMIOperations& ops = c->ops;
  ops.tables = pelago_tables;
  ops.tableinfo = pelago_tableinfo;
  ops.columns = pelago_columns;
  ops.stats = pelago_statistics;
  ops.columncheck = nullptr;
  ops.columncreate = nullptr;
  ops.columndrop = nullptr;
  ops.columninfo = nullptr;
  ops.columnnextcounter = nullptr;
  ops.indexcreate = nullptr;
  ops.indexdrop = nullptr;
  ops.indexinfo = nullptr;
  ops.indexlookup = nullptr;
  ops.tablecreate = nullptr;
  ops.tabledrop = nullptr;
  return 0;
}

// Closes the files the adapter still holds and resets each handle to -1, so a repeated call
// doesn't close them twice. A context without an adapter, as when its allocation failed, is
// accepted and returns 0.
int32_t smi_disconnect(RDIHandle* handle, SMIContext* context) {
  auto* a = static_cast<PelagoContext*>(context ? context->adapter : nullptr);
  if (a == nullptr) return 0;
  for (PelagoCompany* company = a->companies; company; company = company->next) {
    if (company->sysdirm_handle != -1) {
      isam_close(handle, company->sysdirm_handle);
      company->sysdirm_handle = -1;
    }
  }
  if (a->dbkey_handle != -1) {
    isam_close(handle, a->dbkey_handle);
    a->dbkey_handle = -1;
    a->dbkey_taken = 0;
  }
  pelago_forget_lookups(a);
  return 0;
}

// Returns 1 with the path, without extension, or 0 with path untouched. The company must match an
// entry of the list built at connect, so a company that was left out there yields no path.
int32_t table_file_path(RDIHandle* handle, const char* company, unsigned char* dbtable_record,
                        char* path, int32_t length) {
  SMIContext* c = handle->smi;
  auto* a = static_cast<PelagoContext*>(c ? c->adapter : nullptr);
  if (a == nullptr || company == nullptr || path == nullptr || length <= 0) return 0;
  bool known = false;
  for (PelagoCompany* p = a->companies; p && !known; p = p->next)
    known = strcmp(p->company_code, company) == 0;
  if (!known) return 0;
  c->quiet = 1;
  char found[256];
  int32_t fits = 0;
  // The 4 spare characters are for an extension such as ".dat": a 251-character path still passes,
  // as 251 + 4 = 255 fits beside the NUL.
  if (pelagofilespec(handle, dbtable_record, company, found, sizeof found) == 0 &&
      strlen(found) + 4 < sizeof found && strlen(found) < static_cast<size_t>(length)) {
    memcpy(path, found, strlen(found) + 1);
    fits = 1;
  }
  c->quiet = 0;
  return fits;
}

int32_t pelago_pair_readable(RDIHandle* handle, const char* path) {
  char data[260];
  // snprintf returns the length it needed, so a name that would have been cut is refused instead
  // of testing some other file.
  if (snprintf(data, sizeof data, "%s.dat", path) >= static_cast<int>(sizeof data)) return 0;
  return isam_access(handle, data, R_OK) == 0 ? 1 : 0;
}

// Adds the readability test to table_file_path. It works in its own buffer, so the caller's path
// changes only on success.
int32_t check_table_file_at(RDIHandle* handle, const char* company, unsigned char* dbtable_record,
                            char* path, int32_t length) {
  char found[256];
  if (table_file_path(handle, company, dbtable_record, found, sizeof found) == 0 ||
      strlen(found) >= static_cast<size_t>(length) || !pelago_pair_readable(handle, found))
    return 0;
  memcpy(path, found, strlen(found) + 1);
  return 1;
}

int32_t check_table_file(RDIHandle* handle, const char* company, unsigned char* dbtable_record) {
  char path[256];
  return check_table_file_at(handle, company, dbtable_record, path, sizeof path);
}

}  // extern "C"
