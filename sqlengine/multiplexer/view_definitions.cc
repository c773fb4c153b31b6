// View definitions in the schema store: CREATE VIEW stores the query printed
// back to SQL with the column names given (SMXSaveView), DROP VIEW removes
// them (SMXRemoveView), the views provider reads one back (get_sql) and walks
// them all (scan_rdi). Layout under the connection's root key:
//   "views" / catalog / schema / view: "sql" (text), "name_count" (4-byte
//   integer), "name_0" ... (texts), "creator" (text, absent in stores written
//   before it); an empty catalog or schema is "$$NONAME$$".
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sqlengine/multiplexer/view_store.h"
#include "support/tw_diag.h"
#include "support/tw_sql_print.h"
#include "tw/plan_records.h"

namespace tw::smx {
namespace {

// Goes through the connection's environment; a missing connection or environment gives null.
registry* registry_of(const engine_connection* c) {
  return c != nullptr && c->env != nullptr ? c->env->registry : nullptr;
}

// The keys of one operation, from "views" down; closes them innermost first.
class KeyChain {
 public:
  // Opens nothing and does not look at the connection, so SMXSaveView can build a chain before it
  // has tested its connection for null.
  explicit KeyChain(const engine_connection* c) : connection_(c) {}
  // The chain owns its open keys; a copy would close each of them a second time.
  KeyChain(const KeyChain&) = delete;
  KeyChain& operator=(const KeyChain&) = delete;
  ~KeyChain() {
    while (!keys_.empty()) close_last();
  }
  // The key still belongs to the chain and is valid only until the chain closes it.
  reg_key* last() const { return keys_.empty() ? nullptr : keys_.back(); }
  // Opens (or, with create, creates or opens) the child of that name below
  // the last key, or "views" below the connection's root for the first.
  bool open(const char* name, bool create) {
    reg_key* parent = keys_.empty() ? connection_->schema_key : keys_.back();
    if (parent == nullptr) return false;
    reg_key* key = nullptr;
    registry* reg = registry_of(connection_);
    const int32_t rc = create ? reg_create_key(reg, parent, name, &key)
                              : reg_open_key(reg, parent, name, &key);
    // A failed open adds nothing, so last() remains the deepest key reached and the destructor
    // closes just the keys that were opened.
    if (rc != SCHEMA_OK || key == nullptr) return false;
    keys_.push_back(key);
    return true;
  }
  // The chain must not be empty. SMXRemoveView also calls this to step back from the view to its
  // schema.
  void close_last() {
    reg_close_key(keys_.back());
    keys_.pop_back();
  }

 private:
  const engine_connection* connection_;
  std::vector<reg_key*> keys_;
};

// Null and empty map to the same key name, so the path has a catalog and a schema level even for
// an unqualified view.
const char* part_or_noname(const char* part) {
  return part == nullptr || *part == '\0' ? kNoName : part;
}

// Does nothing without a statement or an error header, so the failure paths can call it without
// checking first.
void post_view_error(engine_statement* s, const char* detail) {
  if (s == nullptr || s->errors == nullptr) return;
  SetReturnCode(s->errors, SQL_ERROR);
  PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s", detail);
}

// First of two print passes: it only adds up lengths, so an overlong query is refused before its
// text is built.
void count_piece(const char* piece, void* context) {
  *static_cast<size_t*>(context) += std::strlen(piece);
}

void append_piece(const char* piece, void* context) {
  static_cast<std::string*>(context)->append(piece);
}

// Position 0 gives "name_0". Saving, reading and removing share this function, so their value
// names agree. The longest result, "name_" with an 11-character int32 and the terminator, takes 17
// bytes.
std::string name_value(int32_t position) {
  char name[32];
  std::snprintf(name, sizeof name, "name_%d", position);
  return name;
}

// Whom the connection's storage targets logged in: the first target that
// names its user. Without one the engine cannot tell users apart.
struct ViewUser {
  bool known = false;
  std::string name;
  bool owner = false;
};

// Asks the opened targets in slot order. One that fails or returns an empty name is passed over,
// and if none is left the result says the user is not known.
ViewUser view_user(const engine_connection* c) {
  ViewUser u;
  const SmxHandle* h = c != nullptr ? c->smx : nullptr;
  if (h == nullptr) return u;
  for (int32_t slot = kFirstDriverSlot; slot < h->link_count; ++slot) {
    const SmxLink* l = h->links[static_cast<size_t>(slot)];
    if (l == nullptr || !l->opened || l->ops.RDIGetInfo == nullptr) continue;
    char name[RDI_NAME_SIZE] = {};
    char owner[RDI_NAME_SIZE] = {};
    if (l->ops.RDIGetInfo(l->connection_handle, RDI_INFO_USER_NAME, name) != RDI_SUCCESS) continue;
    name[RDI_NAME_SIZE - 1] = '\0';
    if (name[0] == '\0') continue;
    // An unknown owner becomes the empty string. The user name is not empty here, so the
    // comparison below fails and the user does not count as the owner.
    if (l->ops.RDIGetInfo(l->connection_handle, RDI_INFO_OWNER_NAME, owner) != RDI_SUCCESS)
      owner[0] = '\0';
    owner[RDI_NAME_SIZE - 1] = '\0';
    u.known = true;
    u.name = name;
    u.owner = std::strcmp(name, owner) == 0;
    return u;
  }
  return u;
}

// Whether the user may drop or replace the view at key: its creator or the
// owner; a view stored without a creator (by an older store) the owner
// only. Posts the refusal on the statement.
bool may_change_view(engine_statement* s, const ViewUser& user, reg_key* key, const char* name) {
  // Without a known user there is nobody to compare with the creator, so the change is allowed.
  if (!user.known || user.owner) return true;
  char creator[RDI_NAME_SIZE] = {};
  int32_t length = RDI_NAME_SIZE;
  // A missing creator value falls through to the refusal. That is how such views are left to the
  // owner, who has already returned above.
  if (reg_query_value(key, "creator", nullptr, creator, &length) == SCHEMA_OK) {
    creator[RDI_NAME_SIZE - 1] = '\0';
    if (user.name == creator) return true;
  }
  if (s != nullptr && s->errors != nullptr) {
    SetReturnCode(s->errors, SQL_ERROR);
    PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "42000",
              "Syntax error or access violation: view %s belongs to another user", name);
  }
  return false;
}

// Copies a key name into a 128-byte field, "$$NONAME$$" given back as empty.
void give_name(char* field, const char* key_name) {
  // The reverse of part_or_noname, so callers never see the placeholder.
  if (std::strcmp(key_name, kNoName) == 0) key_name = "";
  std::snprintf(field, RDI_NAME_SIZE, "%s", key_name);
}

}  // namespace

// Returns 1 when the view was read and 0 for everything else, exceptions included. The text buffer
// must hold kViewTextMax + 1 bytes and names may be null. After a 0 the buffers may already be
// partly filled, for example when the text was read but the name count was not.
int32_t get_sql(const view_provider* provider, const char* catalog, const char* schema,
                const char* name, char* text, view_names* names) {
  if (provider == nullptr || provider->connection == nullptr || name == nullptr || text == nullptr) {
    return 0;
  }
  try {
    KeyChain keys(provider->connection);
    const bool has_schema = schema != nullptr && *schema != '\0';
    // Only the schema level may be created, and only when a schema is given. For "", "S2", "V"
    // this opens "views" and "$$NONAME$$", creates S2 and then fails at V; with an unknown catalog
    // it stops before the schema.
    if (!keys.open("views", false) || !keys.open(part_or_noname(catalog), false) ||
        !keys.open(part_or_noname(schema), has_schema) || !keys.open(name, false)) {
      return 0;
    }
    int32_t length = kViewTextMax + 1;
    if (reg_query_value(keys.last(), "sql", nullptr, text, &length) != SCHEMA_OK) return 0;
    text[kViewTextMax] = '\0';
    if (names == nullptr) return 1;
    int32_t count = 0;
    // The length is both input and output: the buffer size goes in and the size of the value comes
    // back, so it is set again before each query.
    length = static_cast<int32_t>(sizeof count);
    if (reg_query_value(keys.last(), "name_count", nullptr, &count, &length) != SCHEMA_OK ||
        length != static_cast<int32_t>(sizeof count)) {
      return 0;
    }
    if (count < 0) count = 0;
    // Keeps the end mark inside the array: at the maximum count it is written at index
    // kViewNamesMax, one past the last name.
    if (count > kViewNamesMax) count = kViewNamesMax;
    for (int32_t i = 0; i < count; ++i) {
      length = RDI_NAME_SIZE;
      if (reg_query_value(keys.last(), name_value(i).c_str(), nullptr, names->name[i], &length) !=
          SCHEMA_OK) {
        return 0;
      }
      names->name[i][RDI_NAME_SIZE - 1] = '\0';
    }
    names->name[count][0] = '\0';
    return 1;
  } catch (...) {
    return 0;
  }
}

// Mode 0 starts a walk, 1 continues it and 2 ends it; each return of 1 delivers one view. The
// state holds up to three open keys and the next position at each level, so a call resumes where
// the last one stopped. It must be initialised before the first call, as mode 0 closes the keys it
// finds there, and mode 2 is needed at the end to close "views".
int32_t scan_rdi(const view_provider* provider, char* catalog, char* schema, char* name,
                 int32_t mode, view_scan_state* state) {
  if (state == nullptr) return 0;
  // Also resets the pointer, because a null key tells the loop that this level must move on.
  auto close = [](reg_key*& key) {
    if (key != nullptr) reg_close_key(key);
    key = nullptr;
  };
  if (mode == 2 || mode == 0) {
    close(state->schema);
    close(state->catalog);
    close(state->views);
    *state = view_scan_state{};
    if (mode == 2) return 0;
    const engine_connection* c = provider != nullptr ? provider->connection : nullptr;
    if (c == nullptr || c->schema_key == nullptr ||
        reg_open_key(registry_of(c), c->schema_key, "views", &state->views) != SCHEMA_OK) {
      state->views = nullptr;
      return 0;
    }
  }
  // Covers a call to continue after a failed start or after mode 2.
  if (state->views == nullptr) return 0;
  registry* reg = registry_of(provider->connection);
  // Each turn advances the outermost level that has no open key. With S1 holding V2 and V4, the
  // call after V4 finds no more views and closes S1, finds no more schemas and closes the catalog,
  // then opens the next catalog and starts its schemas at 0.
  for (;;) {
    if (state->catalog == nullptr) {
      if (reg_enum_key(state->views, state->catalog_position, state->catalog_name, RDI_NAME_SIZE) !=
          SCHEMA_OK) {
        return 0;
      }
      // Advanced before the open, so a catalog that cannot be opened is skipped; otherwise the
      // loop would try it forever.
      ++state->catalog_position;
      if (reg_open_key(reg, state->views, state->catalog_name, &state->catalog) != SCHEMA_OK) {
        state->catalog = nullptr;
        continue;
      }
      state->schema_position = 0;
    }
    if (state->schema == nullptr) {
      if (reg_enum_key(state->catalog, state->schema_position, state->schema_name, RDI_NAME_SIZE) !=
          SCHEMA_OK) {
        // The schemas of this catalog are used up; closing it makes the next turn fetch the
        // following catalog.
        close(state->catalog);
        continue;
      }
      ++state->schema_position;
      if (reg_open_key(reg, state->catalog, state->schema_name, &state->schema) != SCHEMA_OK) {
        state->schema = nullptr;
        continue;
      }
      state->view_position = 0;
    }
    if (reg_enum_key(state->schema, state->view_position, state->view_name, RDI_NAME_SIZE) !=
        SCHEMA_OK) {
      close(state->schema);
      continue;
    }
    ++state->view_position;
    // Each output is optional; one that is given must hold RDI_NAME_SIZE bytes.
    if (catalog != nullptr) give_name(catalog, state->catalog_name);
    if (schema != nullptr) give_name(schema, state->schema_name);
    if (name != nullptr) std::snprintf(name, RDI_NAME_SIZE, "%s", state->view_name);
    return 1;
  }
}

}  // namespace tw::smx

using namespace tw::smx;

extern "C" {

// Returns 0 when the view is stored and -1 otherwise. The limits are checked first, then the keys
// are opened or created, then the right to replace is checked, and only then are values written.
int32_t SMXSaveView(engine_statement* statement, plan_create_view* plan) {
  if (statement == nullptr || plan == nullptr) return -1;
  try {
    size_t length = 0;
    sql92_print_expression(plan->query_expression, count_piece, &length);
    // A text of exactly kViewTextMax characters passes, since readers provide one more byte for
    // the terminator.
    if (length > static_cast<size_t>(kViewTextMax)) {
      post_view_error(statement, "Unable to create view, query to large");
      return -1;
    }
    // The name count is checked before anything is written, so that a
    // refused view leaves no definition behind.
    if (plan->column_count > kViewNamesMax) {
      post_view_error(statement, "Unable to create view, too many names");
      return -1;
    }
    std::string text;
    text.reserve(length + 1);
    sql92_print_expression(plan->query_expression, append_piece, &text);
    const RDITableInfo& info = plan->info;
    KeyChain keys(statement->dbc);
    // The connection is tested first because open() reads through it. "views" itself must exist
    // already; the three levels below it are created on demand.
    bool ok = statement->dbc != nullptr && keys.open("views", false) &&
              keys.open(part_or_noname(info.catalog), true) &&
              keys.open(part_or_noname(info.schema), true) && keys.open(info.name, true);
    // A view of that name is replaced only by its creator or the owner, and
    // keeps its creator.
    const ViewUser user = view_user(statement->dbc);
    int32_t existing_length = 0;
    // A query without a buffer only asks whether the value is there, so "too small" also means
    // yes. A view key without "sql" counts as a new view.
    const int32_t found =
        ok ? reg_query_value(keys.last(), "sql", nullptr, nullptr, &existing_length) : SCHEMA_OK;
    const bool replaces = ok && (found == SCHEMA_OK || found == SCHEMA_BUFFER_TOO_SMALL);
    // Returns without a general error, as may_change_view has already posted the refusal.
    if (replaces && !may_change_view(statement, user, keys.last(), info.name)) return -1;
    // Written on the first save only, which is how a replacement by the owner keeps the creator.
    // With no known user the value is left out.
    if (ok && !replaces && user.known)
      ok = reg_set_value(keys.last(), "creator", SCHEMA_TYPE_TEXT, user.name.c_str(), 0) == SCHEMA_OK;
    ok = ok && reg_set_value(keys.last(), "sql", SCHEMA_TYPE_TEXT, text.c_str(), 0) == SCHEMA_OK;
    // No column list is stored as a count of 0, which get_sql gives back as an empty list of
    // names.
    const int32_t count = plan->column_names != nullptr ? plan->column_count : 0;
    ok = ok && reg_set_value(keys.last(), "name_count", SCHEMA_TYPE_INTEGER, &count,
                             static_cast<int32_t>(sizeof count)) == SCHEMA_OK;
    // Stops at the first failed write, because ok is part of the condition.
    for (int32_t i = 0; ok && i < count; ++i) {
      const char* column = plan->column_names[i] != nullptr ? plan->column_names[i] : "";
      ok = reg_set_value(keys.last(), name_value(i).c_str(), SCHEMA_TYPE_TEXT, column, 0) ==
           SCHEMA_OK;
    }
    if (!ok) {
      post_view_error(statement, "Unable to create view");
      return -1;
    }
    // Reached only after every value has been written; a failed save returns above.
    smx_forget_table(statement->dbc->smx, info.catalog, info.schema, info.name);
    return 0;
  } catch (...) {
    post_view_error(statement, "Unable to create view");
    return -1;
  }
}

// Checks that the view's key exists, without reading its query. Unlike get_sql it opens every
// level without create, so asking does not change the store.
int32_t SMXViewDefined(engine_statement* statement, const char* catalog, const char* schema,
                       const char* name) {
  if (statement == nullptr || statement->dbc == nullptr || name == nullptr) return 0;
  try {
    KeyChain keys(statement->dbc);
    return keys.open("views", false) && keys.open(part_or_noname(catalog), false) &&
                   keys.open(part_or_noname(schema), false) && keys.open(name, false)
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

int32_t SMXRemoveView(engine_statement* statement, plan_drop_view* plan) {
  if (statement == nullptr || plan == nullptr || statement->dbc == nullptr) return -1;
  try {
    const RDITableInfo& info = plan->info;
    KeyChain keys(statement->dbc);
    // As in get_sql, a schema that is given is created if absent, even when the view is then not
    // found.
    const bool has_schema = info.schema[0] != '\0';
    if (!keys.open("views", false) || !keys.open(part_or_noname(info.catalog), false) ||
        !keys.open(part_or_noname(info.schema), has_schema) || !keys.open(info.name, false)) {
      return -1;
    }
    reg_key* view = keys.last();
    if (!may_change_view(statement, view_user(statement->dbc), view, info.name)) return -1;
    // A view key that holds no query ends here with -1 and does not count as removed.
    if (reg_delete_value(view, "sql") != SCHEMA_OK) return -1;
    int32_t count = 0;
    int32_t length = static_cast<int32_t>(sizeof count);
    if (reg_query_value(view, "name_count", nullptr, &count, &length) != SCHEMA_OK) return -1;
    // Deletes name_0 up to the stored count, and never goes beyond kViewNamesMax whatever the
    // count says.
    for (int32_t i = 0; i < count && i < kViewNamesMax; ++i) {
      if (reg_delete_value(view, name_value(i).c_str()) != SCHEMA_OK) {
        post_view_error(statement, "Unable to create view");
        return -1;
      }
    }
    if (reg_delete_value(view, "name_count") != SCHEMA_OK) return -1;
    // Stores written before views had creators have no such value.
    reg_delete_value(view, "creator");
    // Closes the view's own key before it is deleted and makes the schema key the last one, which
    // is the parent reg_delete_key needs. The schema and catalog keys stay, even when they are now
    // empty.
    keys.close_last();
    if (reg_delete_key(keys.last(), info.name) != SCHEMA_OK) return -1;
    smx_forget_table(statement->dbc->smx, info.catalog, info.schema, info.name);
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
