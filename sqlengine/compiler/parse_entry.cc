// The parse entry points: making and releasing a parse handle, parsing a
// statement text into its tree, the error text of a failed parse, and the
// parsed statements printed back as SQL text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "sqlengine/compiler/parse_context.h"
#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/tree_helpers.h"
#include "support/tw_list.h"

namespace {

bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_control(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

void set_error(sql92_handle* handle, const char* message) {
  std::strncpy(handle->error_text, message, sizeof(handle->error_text) - 1);
  handle->error_text[sizeof(handle->error_text) - 1] = '\0';
}

// A view query's restrictions go to the view's own SELECT blocks: the
// top-level ones of each statement, both sides of a UNION at the top
// included, never those of sub-queries.
void append_view_qualifiers(sql92_parse_context* context) {
  if (context->handle->qualifier_count <= 0 || context->handle->root == nullptr) return;
  std::vector<sql_query_expression*> pending;
  for (ListEntry* e = ListFirst(context->handle->root->list); e != nullptr; e = ListNext(e)) {
    Node* statement = static_cast<Node*>(ListData(e));
    if (statement->kind == TW_KIND_SELECT_STATEMENT) {
      pending.push_back(reinterpret_cast<sql_select_statement*>(statement)->query);
    } else if (statement->kind == TW_KIND_CREATE_VIEW) {
      pending.push_back(reinterpret_cast<sql_create_view*>(statement)->query);
    } else if (statement->kind == TW_KIND_SELECT_FOR_UPDATE) {
      append_qualifiers(context, reinterpret_cast<sql_select_for_update*>(statement)->prolog);
    }
    while (!pending.empty()) {
      sql_query_expression* query = pending.back();
      pending.pop_back();
      if (query == nullptr) continue;
      if (query->query != nullptr) {
        append_qualifiers(context, query->query->prolog);
        continue;
      }
      pending.push_back(query->right);
      pending.push_back(query->left);
    }
  }
}

}  // namespace

void* sql92_stack_alloc(sql92_parse_context* context, size_t size) {
  context->stack_blocks.reserve(context->stack_blocks.size() + 1);
  void* block = std::malloc(size);
  if (block != nullptr) context->stack_blocks.push_back(block);
  return block;
}

void sql92_stack_free(sql92_parse_context* context, void* block) {
  auto& blocks = context->stack_blocks;
  auto found = std::find(blocks.begin(), blocks.end(), block);
  if (found != blocks.end()) blocks.erase(found);
  std::free(block);
}

extern "C" {

sql92_handle* sql92_alloc_handle(tw_mem_handle* parent) {
  auto* handle = static_cast<sql92_handle*>(tw_mem_alloc(parent, sizeof(sql92_handle)));
  if (handle == nullptr) return nullptr;
  std::memset(handle, 0, sizeof(*handle));
  handle->tree_memory = tw_mem_alloc_handle(parent);
  if (handle->tree_memory == nullptr) {
    tw_mem_free(parent, handle);
    return nullptr;
  }
  handle->parent_memory = parent;
  return handle;
}

void sql92_free_handle(sql92_handle* handle) {
  if (handle == nullptr) return;
  tw_mem_release_handle(handle->tree_memory);
  tw_mem_free(handle->parent_memory, handle);
}

const char* sql92_geterror(const sql92_handle* handle) {
  return handle == nullptr ? "" : handle->error_text;
}

void sql92_dump(const sql92_handle* handle, sql92_emit_function emit, void* context) {
  if (handle == nullptr || emit == nullptr) return;
  sql92_print_parse_tree(handle->root, emit, context);
}

int32_t sql92_parse(sql92_handle* handle, char* text, int32_t qualifier_count,
                    RDIQualifier** qualifiers) {
  if (handle == nullptr) return TW_SQL92_PARSE_SYNTAX;
  handle->root = nullptr;
  handle->error_text[0] = '\0';
  handle->parameter_count = 0;
  handle->qualifier_count = qualifier_count;
  handle->qualifiers = qualifiers;
  if (text == nullptr) {
    set_error(handle, "parse error near ''");
    return TW_SQL92_PARSE_SYNTAX;
  }

  // Leading white space is skipped, control characters become blanks, and a
  // text over the limit is refused before anything is scanned.
  char* start = text;
  while (is_white_space(*start)) ++start;
  const size_t lead = static_cast<size_t>(start - text);
  const size_t room = lead < TW_SQL92_TEXT_LIMIT ? TW_SQL92_TEXT_LIMIT - lead : 0;
  const size_t length = strnlen(start, room + 1);
  // The characters within the limit become blanks where they are control
  // characters, also when a longer text is then refused.
  char* end = start + std::min(length, room);
  for (char* p = start; p != end; ++p) *p = is_control(*p) ? ' ' : *p;
  if (length > room) {
    set_error(handle, "Parser limit exceeded (length)");
    return TW_SQL92_PARSE_SYNTAX;
  }
  // Trailing blanks and semicolons are cut; the first character stays.
  while (end > start + 1 && (is_white_space(end[-1]) || end[-1] == ';')) *--end = '\0';

  sql92_parse_context context;
  context.handle = handle;
  int32_t result;
  try {
    lex_setup_string(&context, start);
    result = sql92_run_parser(&context);
    if (result == TW_SQL92_PARSE_OK) append_view_qualifiers(&context);
  } catch (const sql92_refusal& refusal) {
    result = refusal.code;
  } catch (const std::bad_alloc&) {
    result = TW_SQL92_PARSE_REFUSED;
  }
  lex_shutdown(&context);
  for (void* block : context.stack_blocks) std::free(block);
  if (result != TW_SQL92_PARSE_OK) {
    handle->root = nullptr;
    if (handle->error_text[0] == '\0') set_error(handle, "Memory allocation error");
  }
  return result;
}

}  // extern "C"
