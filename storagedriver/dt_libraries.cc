// Loading the data-type libraries a data source names, and binding data
// types to columns through them.
#include "storagedriver/dt_libraries.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "datatypes/dt_library.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/driver_settings.h"
#include "storagedriver/schema/smi_context.h"

namespace {

// Builds a connection's table of data-type libraries, then sends each type request to the entry
// whose family matches. load_dtlibraries fills the table at handle->dt_libraries through
// load_driver and must run first; datatype_load settles family and identifier and hands them to
// lookup_identifier, which opens entries as it reaches them. The entries carry the shared state:
// entry points, context and family. unload_dtlibraries clears the entry points, after which a
// lookup finds nothing usable.
constexpr const char* kTag = "[load_dtlibraries]";
constexpr int32_t kPathSize = 256;

// Gives the error text a printable name even when the column, its info or its name is missing.
const char* column_name(const RDIColumn* column) {
  if (column && column->info && column->info->column[0]) return column->info->column;
  return "NO NAME";
}

bool usable(const DTLibraryEntry& e) { return e.DTOpen != nullptr && e.DTLoad != nullptr; }

}  // namespace

extern "C" {

int32_t load_driver(RDIHandle*, DTLibraryEntry* entry, char* message, int32_t size) {
  void* library = dlopen(entry->path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    snprintf(message, static_cast<size_t>(size), "%s", reason ? reason : "");
    return 3;
  }
  // Stored before the entry points are looked up, so unload_dtlibraries can still close a library
  // that turns out to lack one.
  entry->library = library;
  struct Binding {
    const char* name;
    void* address;
  } bound[3] = {{"DTOpen", nullptr}, {"DTClose", nullptr}, {"DTLoad", nullptr}};
  // The addresses gather in a local array first; if DTLoad is missing, DTOpen is not left behind
  // in the entry and usable() rejects it.
  for (Binding& b : bound) {
    b.address = dlsym(library, b.name);
    if (b.address == nullptr) {
      snprintf(message, static_cast<size_t>(size), "%s function not found", b.name);
      return 3;
    }
  }
  entry->DTOpen = reinterpret_cast<DTOpenFn>(bound[0].address);
  entry->DTClose = reinterpret_cast<DTCloseFn>(bound[1].address);
  entry->DTLoad = reinterpret_cast<DTLoadFn>(bound[2].address);
  // Looked up outside the loop because it is optional: a null here does not fail the load.
  entry->DTFind = reinterpret_cast<DTFindFn>(dlsym(library, "DTFind"));
  return 0;
}

int32_t load_dtlibraries(RDIHandle* handle, const con_str* connection) {
  if (handle->log_mask & 1) {
    rdilog(handle, "%s Entry\n", kTag);
    rdilog(handle, "%s Arguments\n", kTag);
    rdilog(handle, "%s  rdi = (%p)\n", kTag, static_cast<void*>(handle));
    rdilog(handle, "%s  cs = (%p)\n", kTag, static_cast<const void*>(connection));
  }
  int32_t count = 0;
  get_integer_attribute(handle, connection, "dtcount", "0", &count);
  if (count < 0) count = 0;
  // One more than the setting, for the built-in entry 0: "dtcount" of 2 gives 3 entries, and the
  // loop below reads dtlibrary1 and dtlibrary2.
  handle->dt_count = count + 1;
  if (handle->log_mask & 1) rdilog(handle, "%s dt_loadlibrary %d\n", kTag, handle->dt_count);

  auto* entries = static_cast<DTLibraryEntry*>(
      tw_mem_alloc(handle->mem, sizeof(DTLibraryEntry) * static_cast<size_t>(handle->dt_count)));
  if (entries == nullptr) {
    // A zero count keeps later walks of the table from touching entries that do not exist.
    handle->dt_count = 0;
    return rdierror(handle, 204);
  }
  // Lookup and unload walk all dt_count entries, even after a load that stopped early, so the
  // unreached ones must read as null.
  memset(entries, 0, sizeof(DTLibraryEntry) * static_cast<size_t>(handle->dt_count));
  handle->dt_libraries = entries;
  entries[0].DTOpen = DTOpen;
  entries[0].DTClose = DTClose;
  entries[0].DTFind = DTFind;
  entries[0].DTLoad = DTLoad;

  for (int32_t n = 1; n < handle->dt_count; ++n) {
    DTLibraryEntry& e = entries[n];
    e.path = static_cast<char*>(tw_mem_alloc(handle->mem, kPathSize));
    if (e.path == nullptr) return rdierror(handle, 204);
    e.path[0] = '\0';
    char key[32];
    snprintf(key, sizeof key, "dtlibrary%d", n);
    // Connection string first, else the data source's section: the
    // application that connects runs with its own rights, and the bridge's
    // server acts as the authenticated user.
    get_string_attribute(handle, connection, key, "", e.path, kPathSize);
    if (e.path[0] == '\0') return rdierror(handle, 211, key, "the setting is empty");
    // Starts empty so the error has valid text to print whatever load_driver does.
    char message[512] = "";
    if (load_driver(handle, &e, message, sizeof message) != 0)
      return rdierror(handle, 211, e.path, message);
  }
  if (handle->log_mask & 2) rdilog(handle, "%s Exit with success\n", kTag);
  return 0;
}

// Clears each entry as it goes, so a second call finds nothing left to close. The table pointer
// and count stay set.
void unload_dtlibraries(RDIHandle* handle) {
  if (handle == nullptr || handle->dt_libraries == nullptr) return;
  for (int32_t n = 0; n < handle->dt_count; ++n) {
    DTLibraryEntry& e = handle->dt_libraries[n];
    // The context goes before dlclose, since DTClose is code inside that library.
    if (e.DTClose && e.context) e.DTClose(e.context);
    e.context = nullptr;
    // Entry 0 is linked into the driver and has no dlopen handle to give back.
    if (n > 0 && e.library) dlclose(e.library);
    e.library = nullptr;
    e.DTOpen = nullptr;
    e.DTClose = nullptr;
    e.DTFind = nullptr;
    e.DTLoad = nullptr;
  }
}

// Walks the table in order, so an unopened library ahead of the matching one is opened too: a
// family held by entry 2 first opens entries 0 and 1. The first match decides, and its DTLoad
// result is returned even when it is an error.
int32_t lookup_identifier(RDIHandle* handle, int32_t family, int32_t identifier,
                          const char* definition, RDIColumn* column) {
  for (int32_t n = 0; n < handle->dt_count && handle->dt_libraries; ++n) {
    DTLibraryEntry& e = handle->dt_libraries[n];
    if (!usable(e)) continue;  // left empty by a failed load
    // A library's family is unknown until DTOpen reports it, so it is opened before the
    // comparison. A failing open ends the whole search, even if a later entry has the family.
    if (e.family == 0 && e.context == nullptr) {
      int32_t rc = e.DTOpen(handle->callback, handle->mem, &handle->statement, handle->info.name,
                            &e.family, &e.context);
      if (rc != 0) return rc;
    }
    if (e.family == family) return e.DTLoad(e.context, identifier, definition, column);
  }
  return rdierror(handle, 212, family);
}

int32_t datatype_load(RDIHandle* handle, RDIColumn* column, int32_t family, int32_t identifier,
                      const char* group, const char* name) {
  char definition[256] = "";
  // Both names must be non-empty for the schema lookup; otherwise the caller's family and
  // identifier stand. The lookup may overwrite both and fill the definition.
  if (group && *group && name && *name) {
    SMIDatatypeLookupFn lookup = handle->smi ? handle->smi->ops.datatypelookup : nullptr;
    if (lookup == nullptr) return rdierror(handle, 217, column_name(column));
    if (int32_t rc = lookup(handle, group, name, definition, &family, &identifier)) return rc;
  }
  // A definition text makes up for missing numbers. Without one, family 1 with identifier 0 ends
  // here in 217.
  if ((family == 0 || identifier == 0) && definition[0] == '\0')
    return rdierror(handle, 217, column_name(column));
  // Reached with family 0 only when there is a definition; the search then runs for family 1.
  if (family == 0) family = 1;
  return lookup_identifier(handle, family, identifier, definition, column);
}

}  // extern "C"
