// The table of data-type libraries of a connection: entry 0 is the built-in
// SQL type set, the others the libraries named by "dtcount" and
// "dtlibrary%d", loaded at connect and opened on first need; and the binding
// of a data type to a column.
#ifndef TW_STORAGEDRIVER_DT_LIBRARIES_H
#define TW_STORAGEDRIVER_DT_LIBRARIES_H

#include <stdint.h>

#include "storagedriver/driver_records.h"
#include "support/tw_constr.h"

#ifdef __cplusplus
extern "C" {
#endif

// Builds the table ("dtcount" + 1 entries) and loads every library named by
// "dtlibrary1" ... in order (paths from the data source's ini section only). Answers 0, 204, or 211 ("Unable to load
// datatype library %s, %s.") for an empty setting (naming the key) or a
// library that does not load (its path and the reason). The entries loaded
// before a failure stay; the failing one and those after it hold no entry
// points and are never called.
int32_t load_dtlibraries(RDIHandle* handle, const con_str* connection);
// Opens the library at the entry's path and binds DTOpen, DTClose, DTLoad
// (required) and DTFind (optional). The entry gets its entry points only
// when all three required ones are found. Answers 0, or 3 with the reason in
// message (size bytes); a library missing an entry point stays open.
int32_t load_driver(RDIHandle* handle, DTLibraryEntry* entry, char* message, int32_t size);
// Closes every opened context and unloads every loaded library; the table
// itself lives on the connection's memory.
void unload_dtlibraries(RDIHandle* handle);

// Binds a data type to the column: by group and type name through the
// schema manager's data-type lookup, else by family (0 is the SQL set) and
// identifier. Answers 0 or the error code (217 no type information, 212 no
// library of the family, or the library's own code).
int32_t datatype_load(RDIHandle* handle, RDIColumn* column, int32_t family, int32_t identifier,
                      const char* group, const char* name);
// Loads the type from the first entry of the family, opening entries in
// order as needed. Answers 0 or the error code (212 when none has it).
int32_t lookup_identifier(RDIHandle* handle, int32_t family, int32_t identifier,
                          const char* definition, RDIColumn* column);

#ifdef __cplusplus
}
#endif

#endif
