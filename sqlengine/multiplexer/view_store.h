// The views provider's records and the calls that keep view definitions in
// the connection's schema store ("views" / catalog / schema / view, each
// empty name part stored as "$$NONAME$$"), read them back, walk them, and
// make the engine statements on which a view's text is prepared and run.
// Internal to the multiplexer; none of these calls throws.
#ifndef TW_SQLENGINE_MULTIPLEXER_VIEW_STORE_H
#define TW_SQLENGINE_MULTIPLEXER_VIEW_STORE_H

#include <cstdint>

#include "sqlengine/multiplexer/schema_store.h"
#include "sqlengine/multiplexer/smx_internal.h"

// Longest stored view text, in characters; readers give room for one more.
inline constexpr int32_t kViewTextMax = 16384;
// Most column names a view keeps.
inline constexpr int32_t kViewNamesMax = 128;
// Key name that stands for an empty catalog or schema.
inline constexpr const char* kNoName = "$$NONAME$$";

// The views provider's connection handle (made by its RDIOpen).
struct view_provider {
  engine_connection* connection = nullptr;
  RDICallback callback = nullptr;
  int32_t odbc_version = 3;       // 2 or 3, chosen at connect
};

// Column names read back with a definition: up to 128 names and an empty one
// after the last.
struct view_names {
  char name[kViewNamesMax + 1][RDI_NAME_SIZE];
};

// The state of one walk over the stored views (scan_rdi).
struct view_scan_state {
  reg_key* views = nullptr;
  reg_key* catalog = nullptr;
  reg_key* schema = nullptr;
  int32_t catalog_position = 0;
  int32_t schema_position = 0;
  int32_t view_position = 0;
  char catalog_name[RDI_NAME_SIZE] = {};
  char schema_name[RDI_NAME_SIZE] = {};
  char view_name[RDI_NAME_SIZE] = {};
};

namespace tw::smx {

// The view's text into text (room for kViewTextMax + 1 bytes) and, when
// names is not null, its column names. 1 when found, 0 when any key or value
// is missing (a lookup in a schema that has no key yet adds that empty key).
int32_t get_sql(const view_provider* provider, const char* catalog, const char* schema,
                const char* name, char* text, view_names* names);

// Mode 0 starts a walk and gives the first view, 1 the next one, 2 ends the
// walk. 1 with the view's names ("$$NONAME$$" given back as empty), 0 when
// there is none left (or on mode 2).
int32_t scan_rdi(const view_provider* provider, char* catalog, char* schema, char* name,
                 int32_t mode, view_scan_state* state);

// A new internal statement of the statement's connection, not in its list of
// statements, with its four implicit descriptors: 0, or -1 ("HY001" on the
// statement when memory runs out).
int32_t view_create_stmt(engine_statement* on_behalf, engine_statement** out);

// Parses, validates and loads the text on the internal statement, the
// restrictions of a query on the view going to the parser: 0, or -1 with
// the parser's, validator's or loader's diagnostic on the internal statement.
// Releases what an earlier preparation left first.
int32_t prepare_stmt(engine_statement* statement, const char* text, int32_t qualifier_count,
                     RDIQualifier** qualifiers);

// Releases everything of an internal statement and the statement itself.
void view_release_stmt(engine_statement* statement);

// Copies the diagnostics of an internal statement onto the statement it ran
// for, so that the application sees why a view failed.
void pass_diagnostics(const engine_statement* from, engine_statement* to);

}  // namespace tw::smx

#endif
