// Upgrading an older dictionary to the current layout: the chain of steps,
// each step's changes to the column and datatype files, and the staging
// folder in which the steps run so that a failure leaves the old files
// usable.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/schema_versions.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kDatatypeGroup = 32;
constexpr int32_t kDatatypeName = 33;

struct Step {
  const char* from;
  const char* to;
  int32_t (*routine)(RDIHandle*);
};

const Step kVersions[] = {
    {"1.0", "2.0", upgrade_10_to_20},
    {"2.0", "2.1", upgrade_20_to_21},
    {"2.1", "2.2", upgrade_21_to_22},
    {"2.2", "2.3", upgrade_22_to_23},
};

// The tables whose files the steps change or set aside.
constexpr int32_t kStaged[] = {SMI_COLUMN, SMI_DATATYPE, SMI_INFORMATION};

bool owned(const SMIContext* c, int32_t n) { return (c->table_flags[n] & SMI_OWNED) != 0; }

bool data_file_exists(RDIHandle* handle, const char* base) {
  std::string data = std::string(base) + handle->smi->extension;
  return isam_access(handle, data.c_str(), F_OK) == 0;
}

// Gives table n's file pair its name followed by the suffix.
int32_t set_aside(RDIHandle* handle, int32_t n, const char* suffix) {
  const char* name = handle->smi->system_tables[n]->filename;
  std::string aside = std::string(name) + suffix;
  if (isam_rename(handle, name, aside.c_str()) != 0) return isam_error(handle, -1, name);
  return 0;
}

int32_t upgrade_datatype(RDIHandle* handle, const char* suffix) {
  if (!owned(handle->smi, SMI_DATATYPE)) return 0;
  if (data_file_exists(handle, handle->smi->system_tables[SMI_DATATYPE]->filename))
    if (int32_t rc = set_aside(handle, SMI_DATATYPE, suffix)) return rc;
  return smi_createschema(handle, SMI_DATATYPE);
}

// Copies every old column row into the new, empty column file; the new
// layout's two last columns are NULL.
int32_t copy_columns(RDIHandle* handle, int32_t old_file, const char* old_name) {
  SMIContext* c = handle->smi;
  RDITable* t = c->system_tables[SMI_COLUMN];
  int32_t new_file = c->isam_handles[SMI_COLUMN];
  char* record = reinterpret_cast<char*>(t->record);
  // An old row is read into the new record buffer: one that would not fit
  // is not of an old layout.
  struct dictinfo info;
  if (isam_indexinfo(handle, old_file, &info, 0) != 0)
    return isam_error(handle, old_file, old_name);
  if (static_cast<uint16_t>(info.di_recsize) > t->record_length) {
    *isam_errno(old_file) = 105;
    return isam_error(handle, old_file, old_name);
  }
  for (;;) {
    memset(t->record, 0, static_cast<size_t>(t->record_length));
    if (isam_read(handle, old_file, record, ISR_NEXT) != 0) {
      if (isam_not_found(old_file)) return 0;
      return isam_error(handle, old_file, old_name);
    }
    smi_null(&t->columns[kDatatypeGroup]);
    smi_null(&t->columns[kDatatypeName]);
    if (isam_write(handle, new_file, record) != 0) return isam_error(handle, new_file, t->filename);
  }
}

// The staging folder of one upgrade: copies of the staged tables' files,
// on which the steps run while the definitions point there.
class Staging {
 public:
  explicit Staging(RDIHandle* handle) : handle_(handle), c_(handle->smi) {}
  ~Staging() {
    restore();
    if (!folder_.empty()) {
      std::error_code ec;
      fs::remove_all(folder_, ec);
    }
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // Makes the folder, copies the files and points the definitions at it.
  int32_t begin() {
    std::string pattern = std::string(c_->schema_path) + ".upgrade-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return system_error(handle_, errno, c_->schema_path);
    folder_ = pattern;
    for (int32_t n : kStaged) {
      if (!owned(c_, n)) continue;  // a file of the product adapter's, left alone
      for (const char* ext : {".dat", ".idx"}) {
        fs::path from = fs::path(c_->schema_path) / (std::string(smi_tablefile(n)) + ext);
        std::error_code ec;
        if (!fs::exists(from, ec)) continue;
        fs::copy_file(from, folder_ / from.filename(), ec);
        if (ec) return system_error(handle_, ec.value(), from.c_str());
      }
    }
    strcpy(saved_path_, c_->schema_path);
    snprintf(c_->schema_path, sizeof c_->schema_path, "%s/", folder_.c_str());
    point(c_->schema_path);
    pointed_ = true;
    return 0;
  }

  // Moves the results into the schema directory: first the files the steps
  // set aside, which never replace a file of the same name, then the
  // changed tables, the information file (the version) last.
  int32_t finish() {
    close_all_files(handle_);
    restore();
    std::vector<fs::path> live, aside;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder_, ec)) {
      std::string stem = e.path().stem().string();
      bool is_live = false;
      for (int32_t n : kStaged) is_live = is_live || stem == smi_tablefile(n);
      (is_live ? live : aside).push_back(e.path());
    }
    if (ec) return system_error(handle_, ec.value(), folder_.c_str());
    std::vector<fs::path> linked;
    for (const fs::path& p : aside) {
      fs::path to = fs::path(c_->schema_path) / p.filename();
      if (link(p.c_str(), to.c_str()) != 0) {
        int32_t rc = system_error(handle_, errno, to.c_str());
        for (const fs::path& l : linked) unlink(l.c_str());
        return rc;
      }
      linked.push_back(to);
    }
    std::stable_partition(live.begin(), live.end(), [](const fs::path& p) {
      return p.stem() != smi_tablefile(SMI_INFORMATION);
    });
    for (const fs::path& p : live) {
      fs::path to = fs::path(c_->schema_path) / p.filename();
      if (rename(p.c_str(), to.c_str()) != 0) return system_error(handle_, errno, to.c_str());
    }
    return 0;
  }

 private:
  void point(const char* path) {
    for (int32_t n : kStaged) {
      RDITable* t = c_->system_tables[n];
      if (t && owned(c_, n)) snprintf(t->filename, sizeof t->filename, "%s%s", path, smi_tablefile(n));
    }
  }
  void restore() {
    if (!pointed_) return;
    close_all_files(handle_);
    strcpy(c_->schema_path, saved_path_);
    point(c_->schema_path);
    pointed_ = false;
  }

  RDIHandle* handle_;
  SMIContext* c_;
  fs::path folder_;
  char saved_path_[257] = "";
  bool pointed_ = false;
};

int32_t run_chain(RDIHandle* handle, const char* from, const char* to) {
  SMIContext* c = handle->smi;
  for (const Step& s : kVersions) {
    if (strcmp(s.from, from) < 0 || strcmp(s.to, to) > 0) continue;
    close_all_files(handle);
    if (int32_t rc = s.routine(handle)) return rc;
    if (c->ops.informationadd)
      if (int32_t rc = c->ops.informationadd(handle, "VERSION", s.to)) return rc;
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t upgrade_10_to_20(RDIHandle* handle) {
  SMIContext* c = handle->smi;
  if (owned(c, SMI_DATATYPE))
    if (int32_t rc = smi_createschema(handle, SMI_DATATYPE)) return rc;
  if (owned(c, SMI_COLUMN)) {
    std::string name = c->system_tables[SMI_COLUMN]->filename;
    if (int32_t rc = set_aside(handle, SMI_COLUMN, "_v10")) return rc;
    std::string old_name = name + "_v10";
    int32_t old_file = isam_open(handle, old_name.c_str(), SMI_MODE_EXCLUSIVE);
    if (old_file < 0) return isam_error(handle, -1, name.c_str());
    int32_t rc = smi_createschema(handle, SMI_COLUMN);
    if (rc == 0) rc = smi_openfile(handle, SMI_COLUMN, SMI_MODE_UPDATE);
    if (rc == 0) rc = copy_columns(handle, old_file, old_name.c_str());
    smi_close_table(handle, SMI_COLUMN);
    isam_close(handle, old_file);
    if (rc != 0) return rc;
  }
  if (owned(c, SMI_INFORMATION)) return smi_createschema(handle, SMI_INFORMATION);
  return 0;
}

int32_t upgrade_20_to_21(RDIHandle* handle) { return upgrade_datatype(handle, "_v20"); }

int32_t upgrade_21_to_22(RDIHandle* handle) {
  if (int32_t rc = upgrade_datatype(handle, "_v21")) return rc;
  SMIContext* c = handle->smi;
  if (!owned(c, SMI_COLUMN)) return 0;
  if (int32_t rc = smi_openfile(handle, SMI_COLUMN, SMI_MODE_UPDATE)) return rc;
  RDITable* t = c->system_tables[SMI_COLUMN];
  int32_t fd = c->isam_handles[SMI_COLUMN];
  char* record = reinterpret_cast<char*>(t->record);
  int32_t rc = 0;
  for (;;) {
    memset(t->record, 0, static_cast<size_t>(t->record_length));
    if (isam_read(handle, fd, record, ISR_NEXT | ISR_LOCK) != 0) {
      if (!isam_not_found(fd)) rc = isam_error(handle, fd, t->filename);
      break;
    }
    char group[65];
    smi_getstr(&t->columns[kDatatypeGroup], group, sizeof group);
    const char* renamed = strcmp(group, "Tarnwick") == 0 ? "SQL92"
                          : strcmp(group, "Isam") == 0   ? "ISAM"
                                                         : nullptr;
    if (renamed == nullptr) continue;
    smi_putstr(renamed, &t->columns[kDatatypeGroup]);
    if (isam_rewcurr(handle, fd, record) != 0) {
      rc = isam_error(handle, fd, t->filename);
      isam_relcurr(handle, fd);
      break;
    }
    isam_relcurr(handle, fd);
  }
  smi_close_table(handle, SMI_COLUMN);
  return rc;
}

int32_t upgrade_22_to_23(RDIHandle* handle) { return upgrade_datatype(handle, "_v22"); }

int32_t smi_upgradeschema(RDIHandle* handle, const char* from, const char* to) {
  bool any = false;
  for (const Step& s : kVersions) any = any || (strcmp(s.from, from) >= 0 && strcmp(s.to, to) <= 0);
  if (!any) return 0;
  close_all_files(handle);
  Staging staging(handle);
  if (int32_t rc = staging.begin()) return rc;
  if (int32_t rc = run_chain(handle, from, to)) return rc;
  return staging.finish();
}

}  // extern "C"
