// The file names of tables: a new table's pair under the data folder, and
// the checked mapping of a table onto an existing data file.
#include "storagedriver/schema/table_files.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "storagedriver/definition_text.h"
#include "storagedriver/schema/smi_context.h"

namespace {

// Works out the directory and file name that a table's dictionary row will hold, or posts an error
// and returns its code. A new table goes through smi_table_own_file, which takes the data folder
// and has smi_table_filename join the SQL names. A mapped table goes through smi_table_mapping,
// which splits the text, checks the relative parts and only then puts the data folder in front.
// Files are neither opened nor created here.
constexpr size_t kPartMax = 256;

// Whether a SQL name may become part of a file name.
bool plain_name(const char* name, size_t field) {
  // Must come first: the searches on the next line would run past the field of an unterminated
  // name.
  if (memchr(name, '\0', field) == nullptr) return false;  // not terminated inside its field
  // Stricter than relative_inside: ".." is refused anywhere, so "a..b" fails here but passes
  // there.
  return strchr(name, '/') == nullptr && strstr(name, "..") == nullptr;
}

// Whether a mapped name stays below the folder it is taken relative to.
bool relative_inside(const std::string& path) {
  if (!path.empty() && path[0] == '/') return false;
  size_t at = 0;
  // Compares whole parts between slashes: "a/../b" is refused at its second part, while "a..b" is
  // a single harmless part.
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (path.compare(at, end - at, "..") == 0) return false;
    at = end + 1;
  }
  return true;
}

int32_t refuse(RDIHandle* handle, const char* name) { return smi_error(handle, 518, name), 518; }

int32_t too_long(RDIHandle* handle, const char* what, const std::string& value, size_t limit) {
  smi_error(handle, 801, what, value.c_str(), static_cast<int>(limit));
  return 801;
}

// An empty path stays empty; adding a slash would turn it into the root folder.
std::string with_slash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

}  // namespace

int32_t smi_table_filename(RDIHandle* handle, const RDITableInfo* table, char* out, size_t size) {
  const char* names[] = {table->catalog, table->schema, table->name};
  std::string file;
  for (const char* name : names) {
    if (!plain_name(name, RDI_NAME_SIZE)) {
      // An unterminated name is shown cut to its field.
      std::string shown(name, strnlen(name, RDI_NAME_SIZE));
      return refuse(handle, shown.c_str());
    }
  }
  // Only catalog and schema may drop out: an empty catalog with schema "S" and table "T" gives
  // "S_T".
  for (int i = 0; i < 2; ++i) {
    if (names[i][0] == '\0') continue;
    file += names[i];
    file += '_';
  }
  file += table->name;
  // Equality also fails, because the terminating NUL needs a byte: a size of 257 holds 256
  // characters.
  if (file.size() >= size) return too_long(handle, "Filename", file, size - 1);
  memcpy(out, file.c_str(), file.size() + 1);
  return 0;
}

// The zeroing leaves attributes 0 and remarks empty for a table with its own files.
int32_t smi_table_own_file(RDIHandle* handle, const RDITableInfo* table, SMITableFile* out) {
  memset(out, 0, sizeof *out);
  const std::string directory = with_slash(handle->data_path);
  if (directory.size() >= sizeof out->directory)
    return too_long(handle, "Directory", directory, sizeof out->directory - 1);
  memcpy(out->directory, directory.c_str(), directory.size() + 1);
  return smi_table_filename(handle, table, out->filename, sizeof out->filename);
}

int32_t smi_table_mapping(RDIHandle* handle, const char* text, SMITableFile* out) {
  memset(out, 0, sizeof *out);
  out->attributes = 2;
  if (!smi_is_owner(handle))
    return smi_error(handle, 519), 519;
  const size_t length = strnlen(text, sizeof(RDITableDef::file_name));
  if (length == sizeof(RDITableDef::file_name)) return refuse(handle, "");
  char rest[sizeof(RDITableDef::file_name)];
  memcpy(rest, text, length + 1);

  char directory[kPartMax + 1] = "", filename[kPartMax + 1] = "", attributes[kPartMax + 1] = "";
  const bool has_directory = strip_value("DIRECTORY", rest, directory, sizeof directory) == 0;
  const bool has_filename = strip_value("FILENAME", rest, filename, sizeof filename) == 0;
  const bool has_attributes = strip_value("ATTRIBUTES", rest, attributes, sizeof attributes) == 0;
  strip_value("REMARKS", rest, out->remarks, sizeof out->remarks);
  // Taken only when neither part was found. The name is copied from text, not from the working
  // copy handed to strip_value.
  if (!has_directory && !has_filename) {
    // The text as a whole names the file.
    memcpy(filename, text, length + 1);
    directory[0] = '\0';
  }
  if (has_attributes) out->attributes = static_cast<int32_t>(strtol(attributes, nullptr, 10));

  // Both checks come before the data folder is joined on, since an absolute data_path would itself
  // fail them.
  if (!relative_inside(directory)) return refuse(handle, directory);
  if (filename[0] == '\0' || !relative_inside(filename)) return refuse(handle, filename);

  std::string full_directory = with_slash(handle->data_path);
  // With data_path "/db" and directory "sales" this gives "/db/sales/".
  if (directory[0] != '\0') full_directory = with_slash(full_directory + directory);
  if (full_directory.size() >= sizeof out->directory)
    return too_long(handle, "Directory", full_directory, sizeof out->directory - 1);
  // Limits the joined path, not just the name: 200 characters of directory and 60 of file name
  // make 260 and fail with 801, though each would fit its own field.
  if (full_directory.size() + strlen(filename) >= sizeof out->filename)
    return too_long(handle, "Filename", full_directory + filename, sizeof out->filename - 1);
  memcpy(out->directory, full_directory.c_str(), full_directory.size() + 1);
  memcpy(out->filename, filename, strlen(filename) + 1);
  return 0;
}
