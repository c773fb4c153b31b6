// DML replication: reading the connection's replication file into its list
// of mappings (refusing loops), finding a table's targets, and running an
// INSERT, searched UPDATE or DELETE again on each target of its table.
#include "sqlengine/executor/replication.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "sqlengine/executor/runners.h"
#include "sqlengine/multiplexer/smx.h"
#include "support/tw_diag.h"
#include "support/tw_list.h"
#include "support/tw_memory.h"
#include "tw/plan_records.h"

namespace {

// The longest name a diagnostic shows of a part.
constexpr size_t kShownName = 128;

// Does nothing without an error header. The detail goes in as an argument of "%s", so a percent
// sign in a path or table name is printed rather than read as a format.
void post_general(ErrorHeader* errors, const std::string& detail) {
  if (errors == nullptr) return;
  SetReturnCode(errors, SQL_ERROR);
  PostError(errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s", detail.c_str());
}

// Gives "" for a part that is NULL and cuts longer text at kShownName bytes; strnlen stops there,
// so the rest of the part is not read.
std::string shown(const char* part) {
  if (part == nullptr) return "";
  std::string s(part, strnlen(part, kShownName));
  return s;
}

std::string where(const char* path, int32_t line) {
  return " (\"" + shown(path) + "\" line " + std::to_string(line) + ")";
}

// The name a table goes by in a loop's diagnostic.
std::string table_text(const RDITableInfo& t) {
  std::string s;
  // Empty parts are left out with their dot: a table with only a schema S and name T shows as
  // "S.T".
  for (const char* part : {t.link_name, t.catalog, t.schema}) {
    if (part[0] != '\0') s += std::string(part) + ".";
  }
  return s + t.name;
}

// Every part must match byte for byte, case included, and so must the link index. find_loop and
// extract_replication_target both rely on this test, so the loops refused are loops in the same
// sense in which targets are followed.
bool same_table(const RDITableInfo& a, const RDITableInfo& b) {
  return a.link_index == b.link_index && std::strcmp(a.link_name, b.link_name) == 0 &&
         std::strcmp(a.catalog, b.catalog) == 0 && std::strcmp(a.schema, b.schema) == 0 &&
         std::strcmp(a.name, b.name) == 0;
}

// Copies the entry pointers out in list order, so free_entries can free the entries without
// walking the list at the same time.
std::vector<replication_entry*> entries_of(const engine_connection* c) {
  std::vector<replication_entry*> out;
  for (ListEntry* e = ListFirst(c->replication); e != nullptr; e = ListNext(e)) {
    out.push_back(static_cast<replication_entry*>(ListData(e)));
  }
  return out;
}

// A chain of mappings that leads back to a table already on it, as
// "A -> B -> A"; "" when the mappings hold none. A depth-first walk over
// the tables, each table finished once.
std::string find_loop(const std::vector<replication_entry*>& entries) {
  // Each distinct table once; its position is its number in edges, state and chain. The pointers
  // lead into the entries, which must stay alive during the walk.
  std::vector<const RDITableInfo*> tables;
  auto index_of = [&](const RDITableInfo& t) {
    for (size_t i = 0; i < tables.size(); ++i) {
      if (same_table(*tables[i], t)) return i;
    }
    tables.push_back(&t);
    return tables.size() - 1;
  };
  std::vector<std::pair<size_t, size_t>> edges;
  for (const replication_entry* e : entries) {
    const size_t source = index_of(e->source);
    edges.emplace_back(source, index_of(e->target));
  }
  std::vector<int> state(tables.size(), 0);  // 0 not seen, 1 on the chain, 2 finished
  std::vector<size_t> chain;
  std::string found;
  // The lambda receives itself as self because it cannot call itself by name.
  auto walk = [&](auto&& self, size_t from) -> void {
    state[from] = 1;
    chain.push_back(from);
    for (const auto& [source, target] : edges) {
      // Once a loop is found, the callers up the chain stop here too, so the text is written only
      // once.
      if (!found.empty()) return;
      if (source != from) continue;
      // The target is still on the chain, so this edge closes a loop. The text starts at the
      // target's place in the chain: with A -> B, B -> C and C -> B the chain is A, B, C, k stops
      // at 1 and the text is "B -> C -> B", without A. A table mapped to itself gives "A -> A".
      if (state[target] == 1) {
        size_t k = 0;
        while (chain[k] != target) ++k;
        for (; k < chain.size(); ++k) found += table_text(*tables[chain[k]]) + " -> ";
        found += table_text(*tables[target]);
        return;
      }
      if (state[target] == 0) self(self, target);
    }
    // Finished tables leave the chain, so reaching one again by another way is no loop: A -> B, A
    // -> C, B -> D, C -> D passes.
    chain.pop_back();
    state[from] = 2;
  };
  // Each table not yet seen starts a walk of its own, since the mappings may fall into groups with
  // no table in common.
  for (size_t t = 0; t < tables.size() && found.empty(); ++t) {
    if (state[t] == 0) walk(walk, t);
  }
  return found;
}

// Frees each entry after its column records and then drops the list, so the connection counts as
// having no replication.
void free_entries(engine_connection* c) {
  for (replication_entry* e : entries_of(c)) {
    if (e->target_columns != nullptr) tw_mem_free(c->pool, e->target_columns);
    tw_mem_free(c->pool, e);
  }
  c->replication = nullptr;
}

// Splits the line at '.', the first '=' and the line end; quoted text
// belongs to its part. A part is complete only when a separator ends it.
int32_t split(char* buffer, replication_line* line, int32_t* malformed) {
  // Works in place: separators become '\0' and the parts point into buffer. They are valid only
  // until the buffer is filled again.
  std::vector<char*> sides[2];
  int side = 0;
  bool equals = false;
  char* start = buffer;
  bool ended = false;
  for (char* p = buffer;; ++p) {
    // Jumping to the closing quote keeps a '.' or '=' inside quotes from splitting the part. start
    // does not move, so the part keeps its quotes here and check_quote takes them off later.
    if (*p == '"') {
      // Quoted text runs to the next quote, or to the line end.
      if (char* close = std::strchr(p + 1, '"')) {
        p = close;
        continue;
      }
      char* end = std::strchr(p + 1, '\n');
      if (end == nullptr) break;
      // An unclosed quote takes the rest of the line; p now stands on the line end, which the code
      // below handles as usual.
      p = end;
    }
    const bool end_of_line = *p == '\n';
    ended = ended || end_of_line;
    if (*p == '\0') break;  // text without a line end after it is dropped
    // Only the first '=' separates the sides; a later one stays as text in its part.
    if (*p == '.' || end_of_line || (*p == '=' && !equals)) {
      const bool is_equals = *p == '=';
      *p = '\0';
      sides[side].push_back(start);
      start = p + 1;
      if (is_equals) {
        equals = true;
        side = 1;
      }
      if (end_of_line) break;
    }
  }
  // A line without '=' is passed over without being malformed, so blank lines and remarks may
  // stand in the file.
  if (!equals) return 0;
  for (auto& s : sides) {
    // Too many parts is malformed in any case, a side without parts only when the line end was
    // reached. Both return 0, so the caller must look at *malformed to tell them from a line to
    // skip.
    if (s.size() > 4 || (s.empty() && ended)) *malformed = 1;
    if (s.empty() || s.size() > 4) return 0;
  }
  for (int k = 0; k < 2; ++k) {
    const size_t n = sides[k].size();
    // Parts are set against the right end of their group of four, so the table is always at index
    // 3 or 7. For "a.b=c", a and b go to 2 and 3 and c goes to 7; the other entries stay NULL from
    // the caller's cleared line.
    for (size_t i = 0; i < n; ++i) line->parts[k * 4 + (4 - n) + i] = sides[k][i];
  }
  return 1;
}

// parts is one group of four in the order link, catalog, schema, table; parts not given are passed
// as NULL.
bool looked_up(engine_statement* s, char* const* parts, RDITableInfo* info) {
  return SMXGetTableInfo(s, s->dbc->smx, parts[0], parts[1], parts[2], parts[3], info) == 0;
}

// The re-runs of one statement kind over every target of its table.
enum class change { kInsert, kUpdate, kDelete };

// What replicate overwrites in the plan to point it at a target, kept so that the plan names its
// source again afterwards.
struct saved_fields {
  RDITableInfo info;
  RDIColumnInfo* columns = nullptr;
  int32_t pass_through = 0;
  plan_table* from = nullptr;  // UPDATE and DELETE: the internal query's table
  RDITableInfo from_info{};
  RDIColumnInfo* from_columns = nullptr;
};

plan_table* from_table(select_plan* query) {
  return query != nullptr && query->table_count > 0 && query->tables != nullptr ? query->tables[0]
                                                                                : nullptr;
}

// Runs the statement's own plan again with its table description swapped for each target's. Only a
// source change that ended in 0 or 1 is copied; 100 and -1 go back unchanged.
int32_t replicate(engine_statement* s, int32_t result, change kind) {
  engine_connection* c = s->dbc;
  if (c == nullptr || c->replication == nullptr || (result != 0 && result != 1)) return result;
  RDITableInfo* info = nullptr;
  RDIColumnInfo** columns = nullptr;
  int32_t* pass_through = nullptr;
  select_plan* query = nullptr;
  int32_t (*rerun)(engine_statement*) = nullptr;
  const char* failure = nullptr;
  // Collects the addresses of the fields to swap, so that one loop serves all three kinds. INSERT
  // has no query and DELETE no column records, hence the NULL tests below.
  switch (kind) {
    case change::kInsert: {
      auto* p = static_cast<plan_insert*>(s->exec);
      info = &p->info;
      columns = &p->columns;
      pass_through = &p->pass_through;
      rerun = run_insert;
      failure = "Replicated insert failed";
      break;
    }
    case change::kUpdate: {
      auto* p = static_cast<plan_update*>(s->exec);
      info = &p->info;
      columns = &p->columns;
      pass_through = &p->pass_through;
      query = p->query;
      rerun = run_update;
      failure = "Replicated update failed";
      break;
    }
    case change::kDelete: {
      auto* p = static_cast<plan_delete*>(s->exec);
      info = &p->info;
      pass_through = &p->pass_through;
      query = p->query;
      rerun = run_delete;
      failure = "Replicated delete failed";
      break;
    }
  }
  saved_fields saved;
  saved.info = *info;
  saved.columns = columns != nullptr ? *columns : nullptr;
  saved.pass_through = *pass_through;
  saved.from = from_table(query);
  if (saved.from != nullptr) {
    saved.from_info = saved.from->info;
    saved.from_columns = saved.from->columns;
  }
  // The re-runs share the statement; restore puts this count back, so the application sees the
  // rows changed in the source and not those of a copy.
  const SQLLEN row_count = s->row_count;
  auto restore = [&] {
    *info = saved.info;
    if (columns != nullptr) *columns = saved.columns;
    *pass_through = saved.pass_through;
    if (saved.from != nullptr) {
      saved.from->info = saved.from_info;
      saved.from->columns = saved.from_columns;
    }
    s->row_count = row_count;
  };
  // Re-runs take the engine's own road; each re-run ends in this same
  // replication for its target, so chains of mappings are followed.
  *pass_through = 0;
  // Starts as the source's result and becomes 1 when any copy answers 1, so a warning from a
  // target is not lost.
  int32_t final_result = result;
  RDITableInfo target{};
  RDIColumnInfo* target_columns = nullptr;
  // The search uses the saved source, because *info names a target after the first pass. A nested
  // replication saves and restores the target's fields in the same plan, so the loop goes on
  // undisturbed. The nesting ends because read_file refuses mappings that form a loop.
  for (replication_entry* e = extract_replication_target(c, &saved.info, &target, &target_columns, nullptr);
       e != nullptr; e = extract_replication_target(c, &saved.info, &target, &target_columns, e)) {
    *info = target;
    if (columns != nullptr) *columns = target_columns;
    // The internal query that finds the rows must read the target as well, or it would look for
    // them in the source.
    if (saved.from != nullptr) {
      saved.from->info = target;
      saved.from->columns = target_columns;
    }
    // A copy that fails, or finds no row to change (100), fails the
    // statement: answering 100 would let the entry report success while the
    // copies differ.
    const int32_t rc = rerun(s);
    // The first failing copy ends the loop and later targets are not tried. The plan is restored
    // on this way out too.
    if (rc != 0 && rc != 1) {
      post_general(s->errors, failure);
      restore();
      return -1;
    }
    if (rc == 1) final_result = 1;
  }
  restore();
  return final_result;
}

// Keeps C++ exceptions, such as a failed string allocation, from passing through the extern "C"
// callers; they become HY001 and -1.
int32_t guarded(engine_statement* s, int32_t result, change kind) {
  if (s == nullptr || s->exec == nullptr) return result;
  try {
    return replicate(s, result, kind);
  } catch (...) {
    SetReturnCode(s->errors, SQL_ERROR);
    PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY001", "%s", "Memory allocation error");
    return -1;
  }
}

// Positioned changes on a mapped table are refused (after the source row
// has been changed).
int32_t refuse_positioned(engine_statement* s, int32_t result, engine_statement* cursor,
                          const char* message) {
  engine_connection* c = s->dbc;
  if (c == nullptr || c->replication == nullptr || (result != 0 && result != 1) || cursor == nullptr) {
    return result;
  }
  // The table comes from the cursor's query, the running plan being preferred to the prepared one.
  // Only the first FROM table is checked for a mapping.
  auto* node = static_cast<Node*>(cursor->run != nullptr ? cursor->run : cursor->exec);
  if (node == nullptr || node->kind != TW_PLAN_SELECT) return result;
  const plan_table* first = from_table(reinterpret_cast<select_plan*>(node));
  if (first == nullptr) return result;
  RDITableInfo target{};
  // Asks only whether a first mapping exists, so no columns are requested.
  if (extract_replication_target(c, &first->info, &target, nullptr, nullptr) == nullptr) return result;
  post_general(s->errors, message);
  return -1;
}

// Reads the whole file, appending each mapping as it comes, and checks for loops at the end. A
// failure at any step leaves an empty list, never the mappings read so far.
int32_t read_file(engine_statement* s) {
  engine_connection* c = s->dbc;
  c->replication = nullptr;
  const char* path = c->replication_file;
  // No file configured means no replication, which is success.
  if (path[0] == '\0') return 0;
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    post_general(c->errors, "Replication failed, unable to open \"" + shown(path) + "\"");
    return -1;
  }
  char buffer[TW_REPLICATION_LINE];
  int32_t line_number = 1;
  int32_t rc = 0;
  for (;;) {
    replication_line line{};
    int32_t malformed = 0;
    int32_t ended = 0;
    const int32_t got = extract_entry(file, &line, buffer, sizeof buffer, &malformed, &ended);
    if (got < 0) break;
    // The number of the line this piece began on; a piece that ends the
    // line moves the count on.
    const int32_t this_line = line_number;
    // A line of 1500 characters comes in two pieces: the first holds 1023 and leaves the count
    // alone, the second holds the line end and raises it.
    if (ended != 0) ++line_number;
    // Tested before got, since a malformed line also returns 0 and would otherwise be skipped
    // silently.
    if (malformed != 0) {
      post_general(c->errors, "Replication failed, line does not parse" + where(path, this_line));
      rc = -1;
      break;
    }
    if (got == 1 && append_replication(s, &line) == 0) {
      post_general(c->errors, "Replication entry " + shown(line.parts[3]) + " -> " + shown(line.parts[7]) +
                                  " failed" + where(path, this_line));
      rc = -1;
      break;
    }
  }
  // extract_entry returns -1 both at the end of the file and on a read error; ferror tells them
  // apart and must be asked before the file is closed.
  if (rc == 0 && std::ferror(file) != 0) {
    post_general(c->errors, "Replication failed, unable to read \"" + shown(path) + "\" at line " +
                                std::to_string(line_number));
    rc = -1;
  }
  std::fclose(file);
  // Any line may close a loop begun by earlier ones, so the check waits for the full list.
  if (rc == 0) {
    const std::string loop = find_loop(entries_of(c));
    if (!loop.empty()) {
      post_general(c->errors, "Replication loop refused: " + loop + " (\"" + shown(path) + "\")");
      rc = -1;
    }
  }
  if (rc != 0) free_entries(c);
  return rc;
}

}  // namespace

extern "C" {

int32_t extract_entry(FILE* file, replication_line* line, char* buffer, int32_t size,
                      int32_t* malformed, int32_t* line_ended) {
  *line = replication_line{};
  *malformed = 0;
  *line_ended = 0;
  if (std::fgets(buffer, size, file) == nullptr) return -1;
  *line_ended = std::strchr(buffer, '\n') != nullptr ? 1 : 0;
  // split overwrites the '\n' with '\0', so *line_ended has to be set before it runs.
  if (split(buffer, line, malformed) == 0) return 0;
  // Links stay as written; the other parts lose their quotes.
  for (int k = 0; k < 8; ++k) {
    // Indexes 0 and 4 are the links.
    if (k % 4 != 0 && line->parts[k] != nullptr) check_quote(line->parts[k]);
  }
  return 1;
}

void check_quote(char* part) {
  if (part == nullptr || part[0] != '"') return;
  char* out = part;
  // Writing in place works because out stays behind p, which starts one past the quote. `"ab"x`
  // becomes AB: text after the closing quote is dropped. A part that does not begin with a quote
  // keeps its case.
  for (const char* p = part + 1; *p != '\0' && *p != '"'; ++p) {
    *out++ = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  *out = '\0';
}

int32_t append_replication(engine_statement* s, const replication_line* line) {
  engine_connection* c = s->dbc;
  if (c == nullptr || c->smx == nullptr) return 0;
  auto* e = static_cast<replication_entry*>(tw_mem_alloc(c->pool, sizeof(replication_entry)));
  if (e == nullptr) return 0;
  *e = replication_entry{};
  // The first four parts are the source, the next four the target. Both descriptions are stored as
  // the lookup fills them, and later comparisons use those and not the file's spelling.
  if (!looked_up(s, line->parts, &e->source) || !looked_up(s, line->parts + 4, &e->target)) {
    tw_mem_free(c->pool, e);
    return 0;
  }
  // A target reporting no columns gets no array, and target_columns stays NULL.
  const int32_t n = e->target.column_count > 0 ? e->target.column_count : 0;
  if (n > 0) {
    e->target_columns =
        static_cast<RDIColumnInfo*>(tw_mem_alloc(c->pool, sizeof(RDIColumnInfo) * static_cast<size_t>(n)));
    if (e->target_columns == nullptr) {
      tw_mem_free(c->pool, e);
      return 0;
    }
    std::memset(e->target_columns, 0, sizeof(RDIColumnInfo) * static_cast<size_t>(n));
    SMXGetColumnInfo(s, c->smx, e->target.catalog, e->target.schema, e->target.name, n,
                     e->target_columns, &e->target);
  }
  // The result is checked before it replaces the connection's list, so a failed append loses none
  // of the earlier entries.
  List* list = ListAppend(e, c->replication, c->pool);
  if (list == nullptr) {
    if (e->target_columns != nullptr) tw_mem_free(c->pool, e->target_columns);
    tw_mem_free(c->pool, e);
    return 0;
  }
  c->replication = list;
  return 1;
}

replication_entry* extract_replication_target(engine_connection* c, const RDITableInfo* table,
                                              RDITableInfo* target, RDIColumnInfo** target_columns,
                                              replication_entry* previous) {
  if (c == nullptr || table == nullptr) return nullptr;
  // With a previous entry, everything up to and including it is skipped. The entry is compared by
  // address, so it must be one this function returned from the same list.
  bool past = previous == nullptr;
  for (ListEntry* le = ListFirst(c->replication); le != nullptr; le = ListNext(le)) {
    auto* e = static_cast<replication_entry*>(ListData(le));
    if (!past) {
      past = e == previous;
      continue;
    }
    if (!same_table(e->source, *table)) continue;
    // The table description is copied, but the column records are handed out by pointer and still
    // belong to the entry.
    if (target != nullptr) *target = e->target;
    if (target_columns != nullptr) *target_columns = e->target_columns;
    return e;
  }
  return nullptr;
}

// Returns -1 without a diagnostic when there is no statement or connection to post on. An
// exception while reading also empties the list.
int32_t init_replication(engine_statement* s) {
  if (s == nullptr || s->dbc == nullptr) return -1;
  try {
    return read_file(s);
  } catch (...) {
    free_entries(s->dbc);
    post_general(s->dbc->errors, "Replication failed, memory allocation error");
    return -1;
  }
}

int32_t run_replicate_insert(engine_statement* s, int32_t result) {
  return guarded(s, result, change::kInsert);
}
int32_t run_replicate_update(engine_statement* s, int32_t result) {
  return guarded(s, result, change::kUpdate);
}
int32_t run_replicate_delete(engine_statement* s, int32_t result) {
  return guarded(s, result, change::kDelete);
}
// Changes nothing itself: it turns a successful result into -1 when the cursor's table has a
// mapping, and otherwise hands the result back.
int32_t run_replicate_update_pos(engine_statement* s, int32_t result) {
  if (s == nullptr || s->exec == nullptr) return result;
  try {
    auto* p = static_cast<plan_update_positioned*>(s->exec);
    return refuse_positioned(s, result, p->cursor, "Positioned update not supported with replication");
  } catch (...) {
    return -1;
  }
}
int32_t run_replicate_delete_pos(engine_statement* s, int32_t result) {
  if (s == nullptr || s->exec == nullptr) return result;
  try {
    auto* p = static_cast<plan_delete_positioned*>(s->exec);
    return refuse_positioned(s, result, p->cursor, "Positioned delete not supported with replication");
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
