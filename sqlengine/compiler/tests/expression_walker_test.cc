/*
 * Checks the order in which inorder_traverse_expression hands the nodes of an expression tree to a
 * callback: operands first, then the node that holds them. Trees builds a tree and keeps a name
 * for each node; record, given as the callback, looks those names up through its Visits context,
 * and walk() joins them into one string to compare. A table of small trees covers the node kinds,
 * and further tests cover a deep chain, a callback that throws, one that rewrites a node, and a
 * null callback. Nodes come from the fixture's memory handle, so they may be used only until
 * TearDown releases it.
 */
#include "sqlengine/compiler/expression_walker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/tw_function_info.h"
#include "support/tw_list.h"
#include "support/tw_memory.h"
#include "support/tw_node_kinds.h"
#include "tw/sql_nodes.h"

namespace {

// Rows shaped like the scalar-function table's: TIMESTAMPADD's first argument
// is a keyword, IFNULL's arguments are "any" and still expressions.
const function_info kTimestampAdd = {
    "TIMESTAMPADD", 62, 3, nullptr, TW_FUNCTION_KIND_TIMESTAMP,
    {TW_FUNCTION_KIND_KEYWORD, TW_FUNCTION_KIND_INTEGER | TW_FUNCTION_KIND_DOUBLE,
     TW_FUNCTION_KIND_DATE | TW_FUNCTION_KIND_TIME | TW_FUNCTION_KIND_TIMESTAMP}};
// Only the first argument is of the keyword kind, so for EXTRACT(YEAR FROM d + 1) the walk is
// expected to leave out YEAR and still go into the sum.
const function_info kExtract = {
    "EXTRACT", 25, 2, nullptr, TW_FUNCTION_KIND_INTEGER,
    {TW_FUNCTION_KIND_KEYWORD, TW_FUNCTION_KIND_DATE | TW_FUNCTION_KIND_TIME |
                                   TW_FUNCTION_KIND_TIMESTAMP}};
const function_info kIfNull = {"IFNULL", 28, 2, nullptr, TW_FUNCTION_KIND_ANY,
                               {TW_FUNCTION_KIND_ANY, TW_FUNCTION_KIND_ANY}};

// Builds expression trees of named nodes; the walk is read back as the names
// of the nodes handed to the callback.
class Trees {
 public:
  explicit Trees(tw_mem_handle* h) : h_(h) {}

  // T has to be the struct that belongs to kind: the size comes from tw_node_size(kind), not from
  // sizeof(T), and the cast is unchecked. Builders set only the fields they need, and list() reads
  // its list field before writing it, so they rely on newNode handing out cleared memory.
  template <typename T>
  T* make(int32_t kind, const std::string& name) {
    auto* node = static_cast<T*>(newNode(tw_node_size(kind), kind, h_));
    if (node == nullptr) throw std::bad_alloc();
    // Keyed by address, not by name, so several nodes may share a name, as the 10000 "+" nodes of
    // the deep chain do.
    names_[reinterpret_cast<Node*>(node)] = name;
    return node;
  }
  // Takes any node pointer by way of void*. This holds only while every node struct starts with
  // the same header as Node.
  static Node* node(void* p) { return static_cast<Node*>(p); }

  Node* col(const std::string& name) {
    return node(make<sql_column_reference>(TW_KIND_COLUMN_REFERENCE, name));
  }
  Node* val(const std::string& name) { return node(make<Value>(TW_KIND_VALUE, name)); }
  Node* marker(const std::string& name) {
    return node(make<sql_parameter_marker>(TW_KIND_PARAMETER_MARKER, name));
  }
  // The keyword is a named node like the others, so a walk that fails to skip it shows up as an
  // extra name in the result.
  Node* keyword(const std::string& name) {
    return node(make<sql_identifier>(TW_KIND_IDENTIFIER, name));
  }
  // A sub-query whose WHERE clause names a column: never to be seen.
  Node* query(const std::string& name) {
    auto* q = make<sql_query>(TW_KIND_QUERY, name);
    q->prolog = make<sql_select_prolog>(TW_KIND_SELECT_PROLOG, "prolog");
    // If the walk entered the query, "inner" would appear in the result and an expected string
    // such as "a Q =" would no longer match.
    q->prolog->condition = col("inner");
    return node(q);
  }
  sql_list* list(std::initializer_list<Node*> items) {
    auto* l = make<sql_list>(TW_KIND_LIST, "list");
    // The list pointer is stored back after each append, since the first append starts from an
    // empty list and later ones must continue from what it returned.
    for (Node* item : items) l->list = ListAppend(item, l->list, h_);
    return l;
  }
  // The callers pass op 0 for AND and OR, where expr_class alone tells the connective. A unary
  // operator leaves left null and puts its operand on the right.
  Node* expr(int32_t expr_class, int32_t op, Node* left, Node* right, const std::string& name) {
    auto* e = make<sql_expression>(TW_KIND_EXPRESSION, name);
    e->expr_class = expr_class;
    e->op = op;
    e->left = left;
    e->right = right;
    return node(e);
  }
  Node* op(int32_t op, Node* left, Node* right, const std::string& name) {
    return expr(TW_EXPR_OPERATOR, op, left, right, name);
  }
  // A null operand stands for CAST(NULL AS type). The data type is a named node too, so the
  // expected "a 2 * CAST" also proves that "type" is not handed over.
  Node* cast(Node* operand, const std::string& name) {
    auto* c = make<sql_cast>(TW_KIND_CAST, name);
    c->operand = operand;
    c->data_type = make<sql_data_type>(TW_KIND_DATA_TYPE, "type");
    return node(c);
  }
  // The cases use this in two ways: keyword forms such as SUBSTRING fill operand1 to operand3 and
  // leave info and arguments null, while ordinary calls fill the argument list and leave the
  // operands null.
  Node* call(int32_t id, const function_info* info, sql_list* arguments, Node* operand1,
             Node* operand2, Node* operand3, const std::string& name) {
    auto* f = make<sql_function_call>(TW_KIND_FUNCTION_CALL, name);
    f->function_id = id;
    f->function = info;
    f->arguments = arguments;
    f->operand1 = operand1;
    f->operand2 = operand2;
    f->operand3 = operand3;
    return node(f);
  }
  // The argument goes into one of two fields, depending on distinct. With distinct it must be a
  // column reference, because the cast does not check it; COUNT(*) passes null without distinct.
  Node* set_function(int32_t function, bool distinct, Node* argument, const std::string& name) {
    auto* s = make<sql_set_function>(TW_KIND_SET_FUNCTION, name);
    s->function = function;
    s->distinct = distinct ? 1 : 0;
    if (distinct) {
      s->distinct_column = reinterpret_cast<sql_column_reference*>(argument);
    } else {
      s->argument = argument;
    }
    return node(s);
  }
  Node* trim(Node* character, Node* source, const std::string& name) {
    auto* t = make<sql_trim>(TW_KIND_TRIM, name);
    t->mode = TW_TRIM_BOTH;
    t->trim_character = character;
    t->source = source;
    return node(t);
  }
  // Pattern and escape are filled in although the walk is expected to pass them by; the case names
  // its markers ?1 and ?2 so that the result tells which of them was reached.
  Node* like(Node* operand, Node* pattern, Node* escape, const std::string& name) {
    auto* l = make<sql_like>(TW_KIND_LIKE, name);
    l->operand = operand;
    l->pattern = pattern;
    l->escape = escape;
    return node(l);
  }
  Node* null_test(Node* column, const std::string& name) {
    auto* n = make<sql_null_test>(TW_KIND_NULL_TEST, name);
    n->column = column;
    return node(n);
  }
  Node* quantified(Node* operand, Node* subquery, const std::string& name) {
    auto* q = make<sql_quantified>(TW_KIND_QUANTIFIED, name);
    q->operand = operand;
    q->op = TW_OP_LT;
    q->quantifier = TW_COMPARE_ALL;
    q->subquery = reinterpret_cast<sql_query*>(subquery);
    return node(q);
  }
  // The cases give either subquery or values and leave the other null. Values are expected in the
  // walk ("a 1 ? b IN"), the sub-query is not ("a IN").
  Node* in(Node* operand, Node* subquery, sql_list* values, const std::string& name) {
    auto* i = make<sql_in>(TW_KIND_IN, name);
    i->operand = operand;
    i->subquery = reinterpret_cast<sql_query*>(subquery);
    i->values = values;
    return node(i);
  }
  Node* exists(Node* subquery, const std::string& name) {
    auto* e = make<sql_exists>(TW_KIND_EXISTS, name);
    e->subquery = reinterpret_cast<sql_query*>(subquery);
    return node(e);
  }
  Node* when(Node* condition, Node* result, const std::string& name = "WHEN") {
    auto* w = make<sql_when>(TW_KIND_WHEN, name);
    w->condition = condition;
    w->result = result;
    return node(w);
  }
  // A null operand gives the searched form, CASE WHEN condition, and a null else_value means there
  // is no ELSE. The default names of this node and of WHEN occur in no expected string, so handing
  // either over fails the comparison.
  Node* case_of(Node* operand, sql_list* whens, Node* else_value, const std::string& name = "CASE") {
    auto* c = make<sql_case>(TW_KIND_CASE, name);
    c->operand = operand;
    c->whens = whens;
    c->else_value = else_value;
    return node(c);
  }
  Node* nullif(Node* first, Node* second, const std::string& name = "NULLIF") {
    auto* n = make<sql_nullif>(TW_KIND_NULLIF, name);
    n->first = first;
    n->second = second;
    return node(n);
  }
  Node* coalesce(sql_list* values, const std::string& name = "COALESCE") {
    auto* c = make<sql_coalesce>(TW_KIND_COALESCE, name);
    c->values = values;
    return node(c);
  }

  // The bytes of every node made so far, by node.
  std::map<const Node*, std::string> snapshot() const {
    std::map<const Node*, std::string> bytes;
    for (const auto& [node, name] : names_) {
      // The kind is read from the first four bytes of the node and gives back the size that make()
      // allocated, so the copy covers the whole node and does not run past it.
      const int32_t kind = *reinterpret_cast<const int32_t*>(node);
      bytes[node] = std::string(reinterpret_cast<const char*>(node), tw_node_size(kind));
    }
    return bytes;
  }

  // A pointer that make() did not register, null included, gives "?unknown". No expected string
  // contains it, so a stray node fails the comparison instead of being dereferenced.
  std::string name_of(const Node* n) const {
    auto it = names_.find(n);
    return it != names_.end() ? it->second : "?unknown";
  }

 private:
  tw_mem_handle* h_;
  std::map<const Node*, std::string> names_;
};

struct Visits {
  const Trees* trees;
  std::vector<std::string> names;
  std::string joined() const {
    std::string s;
    // A space goes before each name but the first, so "a" and "?" give "a ?". No visits at all
    // give "", which is what the null root expects.
    for (const std::string& n : names) s += (s.empty() ? "" : " ") + n;
    return s;
  }
};

// The context must point to a Visits itself, as the cast is unchecked; a test with a context
// struct of its own has to pass on the address of its Visits member.
void record(Node* node, void* context) {
  auto* visits = static_cast<Visits*>(context);
  visits->names.push_back(visits->trees->name_of(node));
}

class ExpressionWalker : public ::testing::Test {
 protected:
  // trees_ is destroyed after this, when its nodes are already gone. That works because its
  // destructor drops only the addresses and names and follows no node pointer.
  void TearDown() override { tw_mem_release_handle(h_); }
  std::string walk(Node* root) {
    Visits visits{&trees_, {}};
    inorder_traverse_expression(root, record, &visits);
    return visits.joined();
  }
  // Must stay declared before trees_: members are initialised in declaration order, and trees_
  // takes the handle in its constructor.
  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
  Trees trees_{h_};
};

// The tree is given as a function because the table is set up before any fixture, and so any
// memory handle, exists. Each call of build makes fresh nodes, so two tests can share the rows.
struct WalkCase {
  const char* title;
  std::function<Node*(Trees&)> build;
  const char* visits;
};

// The expected string lists nodes in the order they are handed over. For a + ? * b, the + takes
// its left operand a, then its right one, which gives ? and b before *, and comes last itself: "a
// ? b * +".
const WalkCase kWalkCases[] = {
    {"null root", [](Trees&) -> Node* { return nullptr; }, ""},
    {"a + ? * b",
     [](Trees& t) {
       return t.op(TW_OP_PLUS, t.col("a"),
                   t.op(TW_OP_MULTIPLY, t.marker("?"), t.col("b"), "*"), "+");
     },
     "a ? b * +"},
    {"unary minus has no left operand",
     [](Trees& t) { return t.op(TW_OP_NEGATE, nullptr, t.col("a"), "neg"); }, "a neg"},
    {"(a = 1 OR b <> ?) AND c IS NULL",
     [](Trees& t) {
       Node* either = t.expr(TW_EXPR_OR, 0, t.op(TW_OP_EQ, t.col("a"), t.val("1"), "="),
                             t.op(TW_OP_NE, t.col("b"), t.marker("?"), "<>"), "OR");
       return t.expr(TW_EXPR_AND, 0, either, t.null_test(t.col("c"), "ISNULL"), "AND");
     },
     "a 1 = b ? <> OR c ISNULL AND"},
    {"a = (scalar sub-query) does not enter the query",
     [](Trees& t) { return t.op(TW_OP_EQ, t.col("a"), t.query("Q"), "="); }, "a Q ="},
    {"CASE WHEN x = ? THEN 1 END hands neither WHEN nor CASE",
     [](Trees& t) {
       return t.case_of(nullptr,
                        t.list({t.when(t.op(TW_OP_EQ, t.col("x"), t.marker("?"), "="), t.val("1"))}),
                        nullptr);
     },
     "x ? = 1"},
    {"CASE c WHEN 1 THEN a WHEN 2 THEN b ELSE ? END",
     [](Trees& t) {
       // The operand comes first, then condition and result of each WHEN in turn, and the ELSE
       // value last: c, then 1 a, then 2 b, then ?.
       return t.case_of(t.col("c"),
                        t.list({t.when(t.val("1"), t.col("a")), t.when(t.val("2"), t.col("b"))}),
                        t.marker("?"));
     },
     "c 1 a 2 b ?"},
    {"NULLIF and COALESCE hand only their operands",
     [](Trees& t) {
       return t.coalesce(t.list({t.nullif(t.col("a"), t.col("b")), t.marker("?"), t.val("0")}));
     },
     "a b ? 0"},
    {"CAST(a * 2 AS type)",
     [](Trees& t) { return t.cast(t.op(TW_OP_MULTIPLY, t.col("a"), t.val("2"), "*"), "CAST"); },
     "a 2 * CAST"},
    {"CAST(NULL AS type)", [](Trees& t) { return t.cast(nullptr, "CAST"); }, "CAST"},
    {"SUBSTRING(s FROM ? FOR 2): the three keyword-form operands",
     [](Trees& t) {
       return t.call(-4, nullptr, nullptr, t.col("s"), t.marker("?"), t.val("2"), "SUBSTRING");
     },
     "s ? 2 SUBSTRING"},
    {"TRIM(BOTH 'x' FROM s): the source only, then the trim node, then the call",
     [](Trees& t) {
       return t.call(-5, nullptr, nullptr, t.trim(t.val("'x'"), t.col("s"), "trim"), nullptr,
                     nullptr, "TRIM");
     },
     "s trim TRIM"},
    {"TIMESTAMPADD skips its keyword argument",
     [](Trees& t) {
       return t.call(62, &kTimestampAdd, t.list({t.keyword("SQL_TSI_DAY"), t.marker("?"), t.col("d")}),
                     nullptr, nullptr, nullptr, "TIMESTAMPADD");
     },
     "? d TIMESTAMPADD"},
    {"EXTRACT(YEAR FROM d + 1)",
     [](Trees& t) {
       return t.call(25, &kExtract,
                     t.list({t.keyword("YEAR"), t.op(TW_OP_PLUS, t.col("d"), t.val("1"), "+")}),
                     nullptr, nullptr, nullptr, "EXTRACT");
     },
     "d 1 + EXTRACT"},
    {"IFNULL walks its 'any' arguments",
     [](Trees& t) {
       return t.call(28, &kIfNull, t.list({t.col("a"), t.marker("?")}), nullptr, nullptr, nullptr,
                     "IFNULL");
     },
     "a ? IFNULL"},
    {"a call without a table row walks every argument",
     [](Trees& t) {
       // Without a table row there are no argument kinds to mark a keyword, so even the identifier
       // k is handed over.
       return t.call(10, nullptr, t.list({t.keyword("k"), t.col("a")}), nullptr, nullptr, nullptr,
                     "CONCAT");
     },
     "k a CONCAT"},
    {"SUM(a + ?)",
     [](Trees& t) {
       return t.set_function(TW_SET_SUM, false, t.op(TW_OP_PLUS, t.col("a"), t.marker("?"), "+"),
                             "SUM");
     },
     "a ? + SUM"},
    {"COUNT(DISTINCT c) hands the column over directly",
     [](Trees& t) { return t.set_function(TW_SET_COUNT, true, t.col("c"), "COUNT"); }, "c COUNT"},
    {"COUNT(*)", [](Trees& t) { return t.set_function(TW_SET_COUNT_ALL, false, nullptr, "COUNT*"); },
     "COUNT*"},
    {"a || ? LIKE 'p%' ESCAPE ? walks the operand only",
     [](Trees& t) {
       return t.like(t.op(TW_OP_CONCAT, t.col("a"), t.marker("?1"), "||"), t.val("'p%'"),
                     t.marker("?2"), "LIKE");
     },
     "a ?1 || LIKE"},
    {"a < ALL (sub-query)",
     [](Trees& t) { return t.quantified(t.col("a"), t.query("Q"), "ALL"); }, "a ALL"},
    {"a IN (1, ?, b)",
     [](Trees& t) {
       return t.in(t.col("a"), nullptr, t.list({t.val("1"), t.marker("?"), t.col("b")}), "IN");
     },
     "a 1 ? b IN"},
    {"a IN (sub-query)", [](Trees& t) { return t.in(t.col("a"), t.query("Q"), nullptr, "IN"); },
     "a IN"},
    {"EXISTS (sub-query) AND ?",
     [](Trees& t) {
       return t.expr(TW_EXPR_AND, 0, t.exists(t.query("Q"), "EXISTS"), t.marker("?"), "AND");
     },
     "EXISTS ? AND"},
};

TEST_F(ExpressionWalker, VisitsChildrenFirstByKind) {
  for (const WalkCase& c : kWalkCases) {
    // The left side is a std::string, so the texts are compared, not the pointers. EXPECT lets the
    // remaining rows run after a mismatch, and the title tells which row failed.
    EXPECT_EQ(walk(c.build(trees_)), c.visits) << c.title;
  }
}

TEST_F(ExpressionWalker, WalksAChainAsDeepAsTheParserAllows) {
  constexpr int kTerms = 10000;
  Node* chain = trees_.col("first");
  // The chain so far becomes the left operand of a new +, so the tree gets one level deeper with
  // each term.
  for (int i = 0; i < kTerms; ++i) chain = trees_.op(TW_OP_PLUS, chain, trees_.val("v"), "+");
  struct Count {
    int visits = 0;
    Node* last = nullptr;
  } count;
  inorder_traverse_expression(
      chain,
      [](Node* n, void* context) {
        auto* c = static_cast<Count*>(context);
        ++c->visits;
        c->last = n;
      },
      &count);
  // Each of the 10000 turns adds a value and a +, and the first column makes one more: 20001
  // nodes, each handed over once.
  EXPECT_EQ(count.visits, 2 * kTerms + 1);
  EXPECT_EQ(count.last, chain);
}

// The callback cannot steer the walk; it leaves it only by throwing, as the
// validators' error exits do, and the exception reaches the walker's caller.
TEST_F(ExpressionWalker, ACallbackThatThrowsEndsTheWalk) {
  Node* root =
      trees_.op(TW_OP_PLUS, trees_.col("a"),
                trees_.op(TW_OP_MULTIPLY, trees_.marker("?"), trees_.col("b"), "*"), "+");
  Visits visits{&trees_, {}};
  auto stop_at_marker = [](Node* node, void* context) {
    // Recorded before the throw, so the marker itself is the last name in the list. A full walk of
    // this tree would go on with "b * +".
    record(node, context);
    if (node->kind == TW_KIND_PARAMETER_MARKER) throw std::runtime_error("stop");
  };
  EXPECT_THROW(inorder_traverse_expression(root, stop_at_marker, &visits), std::runtime_error);
  EXPECT_EQ(visits.joined(), "a ?");
}

// A node is handed over after its children: a callback that rewrites the node
// it is given changes the tree, not the walk.
TEST_F(ExpressionWalker, ACallbackMayRewriteTheNodeItIsHanded) {
  Node* comparison = trees_.op(TW_OP_EQ, trees_.col("a"), trees_.val("1"), "=");
  Node* root = trees_.expr(TW_EXPR_AND, 0, comparison, trees_.col("b"), "AND");
  Node* replacement = trees_.col("z");
  struct Rewrite {
    Visits visits;
    Node* replacement;
  } rewrite{{&trees_, {}}, replacement};
  inorder_traverse_expression(
      root,
      [](Node* node, void* context) {
        auto* r = static_cast<Rewrite*>(context);
        // At this point a and 1 have already been visited, so putting z in the place of a cannot
        // bring z into the recorded names.
        record(node, &r->visits);
        auto* e = reinterpret_cast<sql_expression*>(node);
        // The kind is tested first because op may be read only if the node really is an
        // sql_expression; columns and values come through here as well.
        if (node->kind == TW_KIND_EXPRESSION && e->op == TW_OP_EQ) e->left = r->replacement;
      },
      &rewrite);
  EXPECT_EQ(rewrite.visits.joined(), "a 1 = b AND");
  EXPECT_EQ(reinterpret_cast<sql_expression*>(comparison)->left, replacement);
}

TEST_F(ExpressionWalker, WithoutACallbackNothingHappens) {
  // Every shape of the walk at once, as the children of one AND chain.
  Node* all = nullptr;
  for (const WalkCase& c : kWalkCases) {
    Node* root = c.build(trees_);
    // The row with the null root is skipped. The first tree stands alone, and each later one
    // becomes the right operand of a new AND above the rest.
    if (root != nullptr) all = all == nullptr ? root : trees_.expr(TW_EXPR_AND, 0, all, root, "AND");
  }
  // Taken after the last tree is built, because the comparison below covers every node registered
  // by then and a later one would make the maps differ.
  const auto before = trees_.snapshot();
  unsigned char context[64];
  // Filled with a known byte so that any write through the context pointer shows up below.
  std::memset(context, 0x5a, sizeof context);
  inorder_traverse_expression(all, nullptr, context);
  EXPECT_EQ(trees_.snapshot(), before);
  for (unsigned char byte : context) ASSERT_EQ(byte, 0x5a);
  // A walk with a callback hands all of them over, so the tree was walkable.
  EXPECT_FALSE(walk(all).empty());
}

}  // namespace
