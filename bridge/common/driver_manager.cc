// Binding unixODBC's libraries by name at run time.
#include <dlfcn.h>

#include "bridge/common/vab_ini.h"

extern "C" void* init_unixodbc_functions(registry_profile_function* profile,
                                         vab_data_sources_function* data_sources) {
  // The installer library has no SQLDataSources: callers ask for one at a time.
  void* library = dlopen(profile != nullptr ? VAB_ODBCINST_LIBRARY : VAB_ODBC_LIBRARY, RTLD_NOW);
  if (library == nullptr) return nullptr;
  if (profile != nullptr) {
    if (void* symbol = dlsym(library, "SQLGetPrivateProfileString")) {
      *profile = reinterpret_cast<registry_profile_function>(symbol);
    }
  }
  if (data_sources != nullptr) {
    if (void* symbol = dlsym(library, "SQLDataSources")) {
      *data_sources = reinterpret_cast<vab_data_sources_function>(symbol);
    }
  }
  return library;
}

extern "C" void term_unixodbc_functions(void* library) {
  if (library != nullptr) dlclose(library);
}
