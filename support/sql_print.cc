// The SQL printer's entry points and its walker: the dispatch by node kind,
// the stack that replaces recursion, the blank that keeps two tokens apart and
// the piece formatter emit.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/sql_print_internal.h"
#include "support/tw_list.h"

namespace tw::sql_print {
namespace {

bool is_word_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A word (keyword, name or number) is kept apart from a word, a closing
// quote, bracket or brace before it, and a quote from a word or quote before
// it: the scanner would otherwise read one token (1.5END, X'0A''b', NAMEX'..')
// or the text would join a keyword to what precedes it.
bool needs_blank(char last, char next) {
  if (is_word_character(next)) {
    return is_word_character(last) || last == '\'' || last == '"' || last == ')' || last == '}';
  }
  return next == '\'' && (is_word_character(last) || last == '\'');
}

std::string vformat(const char* format, va_list args) {
  char buffer[TW_SQL_PRINT_BUFFER];
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  std::string text;
  if (n < 0) {
    va_end(again);
    return text;
  }
  if (static_cast<size_t>(n) < sizeof buffer) {
    text.assign(buffer, static_cast<size_t>(n));
  } else {
    // Longer than the buffer: formatted again at its full length, never cut.
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return text;
}

}  // namespace

void Printer::text(const char* text) { pending_.push_back({ItemKind::text, nullptr, text, {}}); }

void Printer::owned(std::string text) {
  pending_.push_back({ItemKind::owned, nullptr, nullptr, std::move(text)});
}

void Printer::format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  owned(std::move(text));
}

void Printer::node(const void* node) {
  if (node != nullptr) pending_.push_back({ItemKind::node, node, nullptr, {}});
}

void Printer::list(const sql_list* list, const char* separator) {
  if (list == nullptr || list->list == nullptr) return;
  bool first = true;
  for (const ListEntry* e = list->list->first; e != nullptr; e = e->next) {
    if (!first) text(separator);
    first = false;
    node(e->data);
  }
}

void Printer::put(const char* text) {
  if (text == nullptr || *text == '\0') return;
  if (needs_blank(last_, text[0])) function_(" ", context_);
  function_(text, context_);
  last_ = text[std::strlen(text) - 1];
}

void Printer::expand(const Node* node) {
  if (node->kind == TW_KIND_LIST) {
    list(reinterpret_cast<const sql_list*>(node));
    return;
  }
  if (print_query_kinds(*this, node) || print_statement_kinds(*this, node)) return;
  format("<unexpected node type %" PRIxPTR "->%d>", reinterpret_cast<uintptr_t>(node),
         static_cast<int>(node->kind));
}

void Printer::print(const void* root) {
  if (root == nullptr) return;
  stack_.push_back({ItemKind::node, root, nullptr, {}});
  run();
}

void Printer::print_list(const sql_list* list, const char* separator) {
  this->list(list, separator);
  push_pending();
  run();
}

void Printer::push_pending() {
  // The sequence goes on the stack backwards so that it prints forwards.
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) stack_.push_back(std::move(*it));
  pending_.clear();
}

void Printer::run() {
  while (!stack_.empty()) {
    Item item = std::move(stack_.back());
    stack_.pop_back();
    switch (item.kind) {
      case ItemKind::text: put(item.text); break;
      case ItemKind::owned: put(item.owned.c_str()); break;
      case ItemKind::node:
        expand(static_cast<const Node*>(item.node));
        push_pending();
        break;
    }
  }
}

}  // namespace tw::sql_print

using tw::sql_print::Printer;

extern "C" {

void print_parse_tree(const void* node, sql92_emit_function function, void* context) {
  if (node == nullptr || function == nullptr) return;
  try {
    Printer out(function, context);
    out.print(node);
  } catch (...) {
    // Out of memory: the text stops where the printing got to.
  }
}

void sql92_print_expression(const void* node, sql92_emit_function function, void* context) {
  print_parse_tree(node, function, context);
}

void sql92_print_parse_tree(const sql_list* statements, sql92_emit_function function,
                            void* context) {
  if (statements == nullptr || statements->list == nullptr || function == nullptr) return;
  try {
    Printer out(function, context);
    out.print_list(statements, "; ");
  } catch (...) {
  }
}

void emit(sql92_emit_function function, void* context, const char* format, ...) {
  if (function == nullptr || format == nullptr) return;
  try {
    va_list args;
    va_start(args, format);
    std::string text = tw::sql_print::vformat(format, args);
    va_end(args);
    function(text.c_str(), context);
  } catch (...) {
  }
}

const char* get_oper_text(int32_t op) {
  switch (op) {
    case TW_OP_PLUS: return "+";
    case TW_OP_MINUS: return "-";
    case TW_OP_CONCAT: return "||";
    case TW_OP_MULTIPLY: return "*";
    case TW_OP_DIVIDE: return "/";
    case TW_OP_NEGATE: return "-";
    case TW_OP_LT: return "<";
    case TW_OP_GT: return ">";
    case TW_OP_GE: return ">=";
    case TW_OP_LE: return "<=";
    case TW_OP_EQ: return "=";
    case TW_OP_NE: return "<>";
    default: return nullptr;
  }
}

}  // extern "C"
