// The SQL printer's walker, shared by the printers of each group of node
// kinds: a stack of pending pieces and nodes on the heap, so that the depth of
// a tree never reaches the C stack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/tw_sql_print.h"
#include "support/tw_value.h"
#include "tw/sql_nodes.h"

namespace tw::sql_print {

// A node's printer describes its text as a sequence of pieces and child nodes,
// in text order; the walker prints the pieces and expands the children in
// place, one at a time.
class Printer {
 public:
  Printer(sql92_emit_function function, void* context) : function_(function), context_(context) {}

  // Prints the node and everything under it.
  void print(const void* node);
  // Prints the elements of a list node with the separator between two of them.
  void print_list(const sql_list* list, const char* separator);

  // Building a node's sequence. text takes a text that outlives the printing
  // (a constant or a text of the tree); owned keeps its own copy.
  void text(const char* text);
  void owned(std::string text);
  void format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void node(const void* node);
  // The elements of a list node with the separator between two of them.
  void list(const sql_list* list, const char* separator = ", ");

 private:
  enum class ItemKind : uint8_t { node, text, owned };
  struct Item {
    ItemKind kind;
    const void* node;
    const char* text;
    std::string owned;
  };

  void expand(const Node* node);
  void push_pending();
  void run();
  void put(const char* text);

  sql92_emit_function function_;
  void* context_;
  std::vector<Item> stack_;    // what is still to print, the next item last
  std::vector<Item> pending_;  // the sequence of the node being expanded
  char last_ = '\0';           // the last character handed to the function
};

// The printers of the kind groups; each answers false for a kind it does not
// print.
bool print_query_kinds(Printer& out, const Node* node);
bool print_statement_kinds(Printer& out, const Node* node);

// A value node (kind 154) as its literal.
void print_value(Printer& out, const Value& value);

// A double in the shortest text that reads back as the same double: the plain
// decimal form when the parser takes it for a double (at most six digits on
// each side of the point), else the exponent form.
std::string double_text(double value);

}  // namespace tw::sql_print
