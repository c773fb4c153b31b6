// Makers of parse-tree nodes on one memory handle, for the tests of the SQL
// printer: trees are put together by hand the way the grammar builds them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/tw_functions.h"
#include "support/tw_list.h"
#include "support/tw_literal.h"
#include "support/tw_memory.h"
#include "support/tw_node_kinds.h"
#include "support/tw_sql_print.h"
#include "tw/sql_nodes.h"
#include "value_makers.h"

namespace tw::testing {

// The printed text of a node, and its pieces one by one.
struct Printed {
  // The pieces joined in the order they arrived, with nothing added between them.
  std::string text;
  std::vector<std::string> pieces;
};

// Callback for sql92_print_expression. The context must point to a live Printed. Both members copy
// the text, so the pointer only has to stay valid during the call.
inline void collect_piece(const char* text, void* context) {
  auto* printed = static_cast<Printed*>(context);
  printed->text += text;
  printed->pieces.emplace_back(text);
}

// Printing finishes before the local result is returned, so the address handed over as context
// does not outlive it.
inline Printed print_pieces(const void* node) {
  Printed printed;
  sql92_print_expression(node, collect_piece, &printed);
  return printed;
}

inline std::string print(const void* node) { return print_pieces(node).text; }

// Builds nodes, texts and lists on one handle that it borrows and does not release, so trees are
// valid only while the handle is. Nodes store the pointers they are given, so one child passed to
// two parents is shared by both.
class TreeMaker {
 public:
  explicit TreeMaker(tw_mem_handle* handle) : h_(handle), values_(handle) {}

  // The allocated size follows from the kind alone, and T only types the result. A T that does not
  // belong to the kind still compiles, so the two must be matched by hand.
  template <typename T>
  T* make(int32_t kind) {
    return static_cast<T*>(newNode(tw_node_size(kind), kind, h_));
  }

  // One extra byte holds the closing NUL. The text must not be null, as strlen reads it.
  char* copy(const char* text) {
    auto* out = static_cast<char*>(tw_mem_alloc(h_, std::strlen(text) + 1));
    std::strcpy(out, text);
    return out;
  }

  sql_identifier* id(const char* text, bool quoted = false) {
    auto* n = make<sql_identifier>(TW_KIND_IDENTIFIER);
    n->text = copy(text);
    n->quoted = quoted ? 1 : 0;
    return n;
  }
  // Parts from the outermost: table, schema.table, catalog.schema.table, link.catalog.schema.table;
  // an empty part stays unset.
  sql_table_name* table(std::initializer_list<const char*> parts) {
    auto* n = make<sql_table_name>(TW_KIND_TABLE_NAME);
    sql_identifier** fields[] = {&n->link, &n->catalog, &n->schema, &n->table};
    // Aligns the parts to the right, so the last one lands in table: {"s", "t"} starts at 4 - 2 =
    // 2 and fills schema and table. At most four parts may be given, since the subtraction is
    // unsigned.
    size_t i = 4 - parts.size();
    for (const char* p : parts) {
      // An empty part still moves the index on: {"c", "", "t"} sets catalog and table and passes
      // over schema.
      if (*p != '\0') *fields[i] = id(p);
      ++i;
    }
    return n;
  }
  // The braces select the initializer_list overload, which C++ prefers for a braced argument.
  // Without them the method would call itself.
  sql_table_name* table(const char* name) { return table({name}); }
  // Parts from the outermost, as for table, ending in the column.
  sql_column_reference* col(std::initializer_list<const char*> parts) {
    auto* n = make<sql_column_reference>(TW_KIND_COLUMN_REFERENCE);
    sql_identifier** fields[] = {&n->link, &n->catalog, &n->schema, &n->table, &n->column};
    // The same right alignment over five fields: {"t", "c"} starts at 5 - 2 = 3 and fills table
    // and column.
    size_t i = 5 - parts.size();
    for (const char* p : parts) {
      if (*p != '\0') *fields[i] = id(p);
      ++i;
    }
    return n;
  }
  sql_column_reference* col(const char* name) { return col({name}); }

  sql_list* list(std::initializer_list<const void*> items) {
    auto* n = make<sql_list>(TW_KIND_LIST);
    // The header is made empty before the first append, so a call without items gives a node with
    // an empty list and not one with a null list.
    n->list = static_cast<List*>(tw_mem_alloc(h_, sizeof(List)));
    *n->list = List{nullptr, nullptr, 0};
    for (const void* item : items) ListAppend(const_cast<void*>(item), n->list, h_);
    return n;
  }

  Value* integer(int32_t n) { return values_.integer(n); }
  Value* dbl(double d) { return values_.dbl(d); }
  Value* text(const char* s) { return values_.text(s); }
  ValueMaker& values() { return values_; }
  tw_mem_handle* handle() { return h_; }

  // Operands come as const void* so that values, columns and nested expressions can be mixed
  // without casts. Either may be null.
  sql_expression* expr(int32_t expr_class, int32_t op, const void* left, const void* right) {
    auto* n = make<sql_expression>(TW_KIND_EXPRESSION);
    n->expr_class = expr_class;
    n->op = op;
    n->left = static_cast<Node*>(const_cast<void*>(left));
    n->right = static_cast<Node*>(const_cast<void*>(right));
    return n;
  }
  sql_expression* op(const void* left, int32_t code, const void* right) {
    return expr(TW_EXPR_OPERATOR, code, left, right);
  }
  sql_expression* eq(const void* left, const void* right) { return op(left, TW_OP_EQ, right); }
  // The class alone tells an AND, so op is 0. The underscore is needed because "and" is a reserved
  // word in C++.
  sql_expression* and_(const void* left, const void* right) {
    return expr(TW_EXPR_AND, 0, left, right);
  }
  sql_expression* or_(const void* left, const void* right) {
    return expr(TW_EXPR_OR, 0, left, right);
  }

  sql_table_reference* ref(sql_table_name* name, const char* correlation = nullptr) {
    auto* n = make<sql_table_reference>(TW_KIND_TABLE_REFERENCE);
    n->table = name;
    // A null correlation makes no identifier node, whereas an empty text would make one with an
    // empty name.
    if (correlation != nullptr) n->correlation = id(correlation);
    return n;
  }
  sql_table_reference* ref(const char* name) { return ref(table(name)); }

  sql_select_sublist* item(const void* expression, const char* alias = nullptr) {
    auto* n = make<sql_select_sublist>(TW_KIND_SELECT_SUBLIST);
    n->expression = static_cast<Node*>(const_cast<void*>(expression));
    if (alias != nullptr) n->alias = id(alias);
    return n;
  }

  // SELECT list FROM from WHERE condition, as a SELECT block; a NULL
  // list is "*".
  sql_query* query(sql_list* select_list, sql_list* from, const void* condition = nullptr,
                   int32_t quantifier = TW_QUANTIFIER_NONE) {
    // The clauses sit in the prolog, and the query node only points to it. Both are needed even
    // for the shortest SELECT.
    auto* p = make<sql_select_prolog>(TW_KIND_SELECT_PROLOG);
    p->quantifier = quantifier;
    p->select_list = select_list;
    p->from = from;
    p->condition = static_cast<Node*>(const_cast<void*>(condition));
    auto* q = make<sql_query>(TW_KIND_QUERY);
    q->prolog = p;
    return q;
  }
  // SELECT column FROM table.
  sql_query* select(const char* column, const char* from) {
    // select("a", "t") nests column a in a select item in a one-entry list, and table t in a table
    // reference in another list.
    return query(list({item(col(column))}), list({ref(from)}));
  }
  // SELECT * FROM table.
  sql_query* select_all(const char* from) { return query(nullptr, list({ref(from)})); }

  sql_query_expression* leaf(sql_query* q) {
    auto* n = make<sql_query_expression>(TW_KIND_QUERY_EXPRESSION);
    n->query = q;
    return n;
  }
  sql_select_statement* statement(sql_query_expression* q, sql_list* order_by = nullptr) {
    auto* n = make<sql_select_statement>(TW_KIND_SELECT_STATEMENT);
    n->query = q;
    n->order_by = order_by;
    return n;
  }

  // The figures are stored as given, with no check that they suit the type code.
  sql_data_type* type(int32_t code, int32_t length = 0, int32_t fraction = 0,
                      sql_precision_scale* precision_scale = nullptr) {
    auto* n = make<sql_data_type>(TW_KIND_DATA_TYPE);
    n->type = code;
    n->length = length;
    n->fraction_precision = fraction;
    n->precision_scale = precision_scale;
    return n;
  }
  sql_precision_scale* precision(int32_t precision, int32_t scale = 0) {
    auto* n = make<sql_precision_scale>(TW_KIND_PRECISION_SCALE);
    n->precision = precision;
    n->scale = scale;
    return n;
  }

  sql_function_call* call(int32_t id, sql_list* arguments, const void* first = nullptr,
                          const void* second = nullptr, const void* third = nullptr) {
    auto* n = make<sql_function_call>(TW_KIND_FUNCTION_CALL);
    n->function_id = id;
    n->arguments = arguments;
    n->operand1 = static_cast<Node*>(const_cast<void*>(first));
    n->operand2 = static_cast<Node*>(const_cast<void*>(second));
    n->operand3 = static_cast<Node*>(const_cast<void*>(third));
    // Looked up from the same id as function_id, so the two fields agree.
    n->function = sql92_get_function_info(id);
    return n;
  }

 private:
  tw_mem_handle* h_;
  ValueMaker values_;
};

// A test of printed texts: each case builds a tree on the test's handle and
// names the text it prints as.
struct PrintCase {
  const char* name;
  // Runs inside check, so the tree is built on the fixture's handle and not where the table of
  // cases is written.
  std::function<const void*(TreeMaker&)> build;
  const char* expected;
};

class PrintTest : public ::testing::Test {
 protected:
  void TearDown() override { tw_mem_release_handle(h_); }
  void check(std::initializer_list<PrintCase> cases) {
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the name tells which one
    // failed.
    for (const PrintCase& c : cases) EXPECT_EQ(print(c.build(t_)), c.expected) << c.name;
  }
  // Must stay declared before t_, whose initializer uses it: members are initialized in order of
  // declaration.
  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
  TreeMaker t_{h_};
};

}  // namespace tw::testing
