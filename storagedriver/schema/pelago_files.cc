// Where a Pelago table's ISAM pair lives: the dictionary directory, the
// master directory, or a directory of the company that the company's
// system directory file "sysdirm" may redirect; and the adapter's errors.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <iterator>
#include <string>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/engine_callbacks.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/pelago_adapter.h"

namespace {

constexpr DriverMessage kMessages[] = {
    {3001, "Company %s cannot be found.", 1},
    {3002, "File specification for table %s in company %s is invalid.", 2},
    {3003, "Schema path is invalid or not set.", 0},
    {3005, "Pelago user has not been granted access.", 0},
};

// The directory keys that select the master directory.
constexpr const char* kMasterKeydirs = "RWMASTERDD";

constexpr int32_t kNameOffset = 0;
constexpr int32_t kKeyOffset = 84;
constexpr int32_t kFileOffset = 115;
constexpr int32_t kSysdirmText = 12;

std::string field_text(const unsigned char* record, int32_t offset, size_t width) {
  const char* start = reinterpret_cast<const char*>(record) + offset;
  size_t n = strnlen(start, width);
  std::string text(start, n);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void trim_blanks(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

// Whether a key of the company's "sysdirm" compares as its bytes: one or
// more parts inside the record, each of character type, and no flag that
// changes equality.
bool compares_as_bytes(const struct keydesc& key, int32_t record_length) {
  if (key.k_nparts < 1 || key.k_nparts > NPARTS || (key.k_flags & ISK_NULLTRAIL)) return false;
  for (int16_t n = 0; n < key.k_nparts; ++n) {
    const struct keypart& part = key.k_part[n];
    if ((part.kp_type & 0x3F) != CHARTYPE || part.kp_start < 0 || part.kp_leng <= 0 ||
        part.kp_start + part.kp_leng > record_length)
      return false;
  }
  return true;
}

std::string key_bytes(const struct keydesc& key, const unsigned char* record) {
  std::string bytes;
  for (int16_t n = 0; n < key.k_nparts; ++n) {
    const struct keypart& part = key.k_part[n];
    bytes.append(reinterpret_cast<const char*>(record) + part.kp_start, static_cast<size_t>(part.kp_leng));
  }
  return bytes;
}

// Reads the company's "sysdirm" record of the key in its record buffer;
// true when there is one. The engine's read of a key that is absent fails
// by an exception, which costs more than the read, and most tables' keys
// are absent: where the key compares as its bytes, the first record at or
// after the key is read instead and its key compared, which finds the same
// record and no other.
bool sysdirm_record_found(RDIHandle* handle, PelagoCompany* p) {
  char* record = reinterpret_cast<char*>(p->sysdirm_record);
  if (!p->sysdirm_by_bytes) return isam_read(handle, p->sysdirm_handle, record, ISR_EQUAL) == 0;
  const std::string wanted = key_bytes(p->sysdirm_key, p->sysdirm_record);
  if (isam_read(handle, p->sysdirm_handle, record, ISR_GTEQ) != 0) return false;
  return key_bytes(p->sysdirm_key, p->sysdirm_record) == wanted;
}

}  // namespace

extern "C" {

int32_t pelago_error(RDIHandle* handle, int32_t code, ...) {
  va_list args;
  va_start(args, code);
  smi_post_message(handle, kMessages, std::size(kMessages), code, "HY000", args);
  va_end(args);
  return 3;
}

int32_t pelagofilespec(RDIHandle* handle, unsigned char* record, const char* company, char* path,
                       int32_t length) {
  SMIContext* c = handle->smi;
  auto* a = static_cast<PelagoContext*>(c ? c->adapter : nullptr);
  if (a == nullptr || length <= 0) return 3;
  const size_t limit = static_cast<size_t>(length);

  // The file name loses its trailing blanks in place, as the caller sees.
  char* file_field = reinterpret_cast<char*>(record) + kFileOffset;
  size_t file_length = strnlen(file_field, 21);
  while (file_length > 0 && file_field[file_length - 1] == ' ') file_field[--file_length] = '\0';
  std::string file(file_field, file_length);
  std::string key = field_text(record, kKeyOffset, 8);
  std::string table = field_text(record, kNameOffset, 20);
  const char* code = company ? company : "";
  auto invalid = [&](const std::string& name) {
    return pelago_error(handle, 3002, name.c_str(), code);
  };
  auto finish = [&](const std::string& directory) {
    std::string full = directory + file;
    if (full.size() >= limit) return invalid(table);
    memcpy(path, full.c_str(), full.size() + 1);
    return 0;
  };

  if (key == "RWDICTDD") return finish(a->rwdict_path);
  if (strstr(kMasterKeydirs, key.c_str()) != nullptr) return finish(a->master_path);

  if (strlen(a->pelago_path) >= limit) return invalid(table);
  PelagoCompany* p = a->companies;
  while (p && strcmp(p->company_code, code) != 0) p = p->next;
  if (p == nullptr) return pelago_error(handle, 3001, code);

  const std::optional<std::string> found = pelago_company_directory(a, p->company_directory);
  if (!found) return invalid(table);
  std::string directory = *found;
  if (directory.empty() || directory.back() != '/') directory += "/";
  if (directory.size() >= limit) return invalid(table);

  if (p->sysdirm_handle == -1) {
    std::string sysdirm = directory + "sysdirm";
    if (sysdirm.size() >= limit) return invalid("sysdirm");
    char name[260];
    snprintf(name, sizeof name, "%s", sysdirm.c_str());
    int32_t file_handle = open_file(handle, name, sizeof name, 0);
    if (file_handle < 0) return isam_error(handle, file_handle, sysdirm.c_str());
    struct dictinfo info;
    if (isam_indexinfo(handle, file_handle, &info, 0) != 0) {
      int32_t rc = isam_error(handle, file_handle, sysdirm.c_str());
      isam_close(handle, file_handle);
      return rc;
    }
    // Room for the key and the directory text whatever the record length.
    size_t size = static_cast<size_t>(static_cast<uint16_t>(info.di_recsize)) + 512;
    auto* buffer = static_cast<unsigned char*>(tw_mem_alloc(c->mem, size));
    if (buffer == nullptr) {
      isam_close(handle, file_handle);
      return rdierror(handle, 204);
    }
    memset(buffer, 0, size);
    p->sysdirm_handle = file_handle;
    p->sysdirm_record = buffer;
    p->sysdirm_by_bytes = isam_indexinfo(handle, file_handle, &p->sysdirm_key, 1) == 0 &&
                          compares_as_bytes(p->sysdirm_key, static_cast<uint16_t>(info.di_recsize));
  }

  char key_text[12];
  snprintf(key_text, sizeof key_text, "%s",
           reinterpret_cast<const char*>(record) + kKeyOffset);
  pelagoputstr(key_text, p->sysdirm_record, 11, 1);
  if (sysdirm_record_found(handle, p)) {
    const char* entry = reinterpret_cast<const char*>(p->sysdirm_record) + kSysdirmText;
    if (entry[0] != '\0' && entry[0] != ' ') {
      if (entry[0] == '~') {
        std::string root = a->pelago_path;
        trim_blanks(root);
        directory = root + (strlen(entry) >= 2 ? entry + 2 : "");
      } else {
        directory = entry;
      }
      trim_blanks(directory);
      if (directory.empty() || directory.back() != '/') directory += "/";
      if (directory.size() >= limit) return invalid(table);
    }
  }
  return finish(directory);
}

}  // extern "C"
