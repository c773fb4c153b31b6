// A statement handle with its connection, a small catalogue served by
// in-process storage targets in the slots of a real multiplexer handle, and
// makers of parse trees, for the validator's tests. The catalogue holds what
// the storage driver for tests cannot describe: DATE and NUMERIC columns,
// pass-through targets, a key the driver cannot give, a key naming no column
// and a failing key lookup.
#pragma once

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "sqlengine/compiler/validator.h"
#include "sqlengine/multiplexer/smx_internal.h"
#include "support/tests/sql_tree_maker.h"
#include "support/tw_diag.h"
#include "support/tw_memory.h"
#include "support/tw_node_kinds.h"
#include "support/tw_string.h"
#include "tw/engine_functions.h"
#include "tw/plan_records.h"
#include "tw/sql_nodes.h"

namespace tw::testing {

// One table of the test catalogue, on the target of slot link. Key columns
// name a column, or carry a driver's code (-1, -2, -3) in code.
struct TestColumn {
  const char* name;
  int32_t type;
};
struct TestKey {
  const char* name;
  int32_t code;
};
struct TestTable {
  const char* name;
  int32_t link;
  int32_t pass_through;
  std::vector<TestColumn> columns;
  std::vector<TestKey> keys;
  bool key_lookup_fails = false;
};

// T (A INTEGER, B VARCHAR, C DOUBLE, X INTEGER) keyed by A; U (A INTEGER, D
// DATE, N NUMERIC) without a key; W on another storage target keyed by its
// row identifier; K whose key the driver cannot give (-3); Z whose key names
// no column; P whose key lookup fails; V on a third target that refuses
// pass-through, and H there without a key.
inline const std::vector<TestTable>& test_catalogue() {
  static const std::vector<TestTable> tables = {
      {"T", 2, 1,
       {{"A", SQL_INTEGER}, {"B", SQL_VARCHAR}, {"C", SQL_DOUBLE}, {"X", SQL_INTEGER}},
       {{"A", 0}}},
      {"U", 2, 1, {{"A", SQL_INTEGER}, {"D", SQL_TYPE_DATE}, {"N", SQL_NUMERIC}}, {}},
      {"W", 3, 1, {{"K", SQL_INTEGER}}, {{"", -2}}},
      {"K", 2, 1, {{"ID", SQL_INTEGER}}, {{"", -3}}},
      {"Z", 2, 1, {{"ID", SQL_INTEGER}}, {{"NOPE", 0}}},
      {"P", 2, 1, {{"ID", SQL_INTEGER}}, {{"ID", 0}}, true},
      {"V", 4, 0, {{"ID", SQL_INTEGER}}, {{"ID", 0}}},
      {"H", 4, 0, {{"ID", SQL_INTEGER}}, {}},
  };
  return tables;
}

inline const TestTable* find_test_table(const char* name) {
  if (name == nullptr) return nullptr;
  for (const TestTable& t : test_catalogue()) {
    if (string_compare(t.name, name) == 0) return &t;
  }
  return nullptr;
}

struct CatalogueCalls {
  int table_lookups = 0;
  int transitions = 0;
  int like_compiles = 0;
};
inline CatalogueCalls& catalogue_calls() {
  static CatalogueCalls calls;
  return calls;
}

// The storage targets of the catalogue: slots 2 and 3 pass statements
// through, slot 4 is configured not to. A target's connection handle is its
// slot number.
inline constexpr int32_t kTestSlots[] = {2, 3, 4};
inline constexpr int32_t kLastTestSlot = 4;

inline int32_t slot_of(void* target) { return *static_cast<int32_t*>(target); }

inline int32_t test_get_table_info(void*, void* target, const char*, const char* schema,
                                   const char* table, RDITableInfo* info) {
  // The multiplexer asks the last slot first: one count per lookup.
  if (slot_of(target) == kLastTestSlot) ++catalogue_calls().table_lookups;
  const TestTable* t = find_test_table(table);
  if (t == nullptr || t->link != slot_of(target) ||
      (schema != nullptr && string_compare(schema, "S") != 0)) {
    return 4;
  }
  *info = RDITableInfo{};
  std::strcpy(info->schema, "S");
  std::strcpy(info->name, t->name);
  info->column_count = static_cast<int32_t>(t->columns.size());
  info->pk_column_count = static_cast<int32_t>(t->keys.size());
  return 0;
}

inline int32_t test_get_column_info(void*, void*, const char*, const char*, const char* table,
                                    int32_t count, RDIColumnInfo* columns) {
  const TestTable* t = find_test_table(table);
  if (t == nullptr || count != static_cast<int32_t>(t->columns.size())) return 3;
  for (int32_t c = 0; c < count; ++c) {
    RDIColumnInfo& column = columns[c];
    column = RDIColumnInfo{};
    std::strcpy(column.schema, "S");
    std::strcpy(column.table, t->name);
    std::strcpy(column.column, t->columns[c].name);
    get_extended_type_info(&column.type_info, t->columns[c].type);
    column.column_id = c + 1;
  }
  return 0;
}

inline int32_t test_table_pk_info(void*, void*, const char*, const char*, const char* table,
                                  int32_t* count, RDIKeyColumn* keys, RDITableInfo*, void*) {
  const TestTable* t = find_test_table(table);
  if (t == nullptr || t->key_lookup_fails) return 3;
  *count = static_cast<int32_t>(t->keys.size());
  for (int32_t k = 0; k < *count; ++k) {
    keys[k] = RDIKeyColumn{};
    std::strcpy(keys[k].column_name, t->keys[k].name);
    keys[k].column_id = t->keys[k].code;
  }
  return 0;
}

// A target that offers statement pass-through; never called by the validator.
inline int32_t test_prepare(void*, RDITableInfo*, void*, int32_t, SQLLEN*) { return 3; }

// Compiles nothing, but refuses the pattern "[" as the executor's compiler would.
inline int32_t test_compile_like(sql_like* like, tw_mem_handle*, int32_t) {
  ++catalogue_calls().like_compiles;
  const Node* pattern = like->pattern;
  if (pattern != nullptr && pattern->kind == TW_KIND_VALUE) {
    const auto* v = reinterpret_cast<const Value*>(pattern);
    if (v->payload.text != nullptr && std::strcmp(v->payload.text, "[") == 0) return 1;
  }
  return 0;
}

inline int32_t test_state_transition(int32_t, engine_connection*, int32_t function, int32_t) {
  if (function == 19) ++catalogue_calls().transitions;
  return 0;
}

// Parse trees the grammar would build, put together by hand.
class QueryMaker : public TreeMaker {
 public:
  using TreeMaker::TreeMaker;
  using TreeMaker::select;

  sql_parameter_marker* marker() {
    auto* m = make<sql_parameter_marker>(TW_KIND_PARAMETER_MARKER);
    m->number = markers_++;
    return m;
  }
  sql_select_sublist* star(const char* table_name) {
    auto* n = make<sql_select_sublist>(TW_KIND_SELECT_SUBLIST);
    n->table = table(table_name);
    return n;
  }
  sql_table_reference* derived(sql_query* q, const char* correlation) {
    auto* n = make<sql_table_reference>(TW_KIND_TABLE_REFERENCE);
    n->derived = q;
    if (correlation != nullptr) n->correlation = id(correlation);
    return n;
  }
  sql_table_reference* inner_join(sql_table_reference* left, sql_table_reference* right,
                                  const void* on) {
    auto* j = make<sql_joined_table>(TW_KIND_JOINED_TABLE);
    j->left = left;
    j->right = right;
    j->join_class = TW_JOIN_INNER;
    j->side = TW_JOIN_LEFT;
    j->on = static_cast<Node*>(const_cast<void*>(on));
    auto* n = make<sql_table_reference>(TW_KIND_TABLE_REFERENCE);
    n->joined = j;
    return n;
  }
  sql_exists* exists(sql_query* q) {
    auto* n = make<sql_exists>(TW_KIND_EXISTS);
    n->subquery = q;
    return n;
  }
  sql_in* in(const void* operand, sql_query* q) {
    auto* n = make<sql_in>(TW_KIND_IN);
    n->operand = static_cast<Node*>(const_cast<void*>(operand));
    n->subquery = q;
    return n;
  }
  sql_in* in(const void* operand, sql_list* values) {
    auto* n = make<sql_in>(TW_KIND_IN);
    n->operand = static_cast<Node*>(const_cast<void*>(operand));
    n->values = values;
    return n;
  }
  sql_like* like(const void* operand, const void* pattern) {
    auto* n = make<sql_like>(TW_KIND_LIKE);
    n->operand = static_cast<Node*>(const_cast<void*>(operand));
    n->pattern = static_cast<Node*>(const_cast<void*>(pattern));
    return n;
  }
  sql_set_function* set(int32_t function, const void* argument) {
    auto* n = make<sql_set_function>(TW_KIND_SET_FUNCTION);
    n->function = function;
    n->argument = static_cast<Node*>(const_cast<void*>(argument));
    return n;
  }
  sql_nullif* nullif(const void* a, const void* b) {
    auto* n = make<sql_nullif>(TW_KIND_NULLIF);
    n->first = static_cast<Node*>(const_cast<void*>(a));
    n->second = static_cast<Node*>(const_cast<void*>(b));
    return n;
  }
  sql_coalesce* coalesce(std::initializer_list<const void*> values) {
    auto* n = make<sql_coalesce>(TW_KIND_COALESCE);
    n->values = list(values);
    return n;
  }
  sql_when* when(const void* condition, const void* result) {
    auto* n = make<sql_when>(TW_KIND_WHEN);
    n->condition = static_cast<Node*>(const_cast<void*>(condition));
    n->result = static_cast<Node*>(const_cast<void*>(result));
    return n;
  }
  sql_case* case_(const void* operand, std::initializer_list<const void*> whens,
                  const void* else_value) {
    auto* n = make<sql_case>(TW_KIND_CASE);
    n->operand = static_cast<Node*>(const_cast<void*>(operand));
    n->whens = list(whens);
    n->else_value = static_cast<Node*>(const_cast<void*>(else_value));
    return n;
  }
  sql_order_item* order(const void* key) {
    auto* n = make<sql_order_item>(TW_KIND_ORDER_ITEM);
    n->key = static_cast<Node*>(const_cast<void*>(key));
    n->ordering = TW_ORDER_ASC;
    return n;
  }
  sql_query_expression* union_(sql_query_expression* left, sql_query_expression* right,
                               int32_t all) {
    auto* n = make<sql_query_expression>(TW_KIND_QUERY_EXPRESSION);
    n->left = left;
    n->right = right;
    n->union_all = all;
    return n;
  }
  // SELECT items FROM tables WHERE condition, as a statement.
  sql_select_statement* select(std::initializer_list<const void*> items,
                               std::initializer_list<const void*> tables,
                               const void* condition = nullptr) {
    return statement(leaf(query(items.size() == 0 ? nullptr : list(items), list(tables),
                                condition)));
  }
  sql_select_for_update* for_update(sql_query* q, sql_list* columns) {
    auto* n = make<sql_select_for_update>(TW_KIND_SELECT_FOR_UPDATE);
    n->prolog = q->prolog;
    n->columns = columns;
    return n;
  }
  Node* bare(int32_t kind) { return make<Node>(kind); }

 private:
  int32_t markers_ = 0;
};

// A statement of a connection, prepared through sql92_validate.
class ValidatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue_calls() = CatalogueCalls{};
    root_ = tw_mem_alloc_handle(nullptr);
    env_ = node<engine_environment>(TW_KIND_ENVIRONMENT);
    env_->pool = root_;
    env_->odbc_version = SQL_OV_ODBC3;
    functions_.compile_like = test_compile_like;
    functions_.dbc_state_transition = test_state_transition;
    dbc_ = node<engine_connection>(TW_KIND_CONNECTION);
    dbc_->pool = root_;
    dbc_->env = env_;
    dbc_->functions = &functions_;
    ASSERT_EQ(SMXOpen(dbc_, &smx_, nullptr, nullptr), 0);
    dbc_->smx = smx_;
    install_targets();
    stmt_ = node<engine_statement>(TW_KIND_STATEMENT);
    stmt_->pool = tw_mem_alloc_handle(root_);
    stmt_->env = env_;
    stmt_->dbc = dbc_;
    stmt_->errors = CreateErrorHeader(stmt_->pool, env_);
    parse_ = static_cast<sql92_handle*>(tw_mem_alloc(root_, sizeof(sql92_handle)));
    *parse_ = sql92_handle{};
    parse_->parent_memory = root_;
    parse_->tree_memory = tw_mem_alloc_handle(root_);
    stmt_->parse = parse_;
    q_ = std::make_unique<QueryMaker>(parse_->tree_memory);
  }
  void TearDown() override {
    // The targets are the fixture's own: nothing for the multiplexer to unload.
    if (smx_ != nullptr) {
      smx_->links.clear();
      smx_->link_count = 0;
      SMXClose(smx_);
    }
    tw_mem_release_handle(root_);
  }

  // Fills the slots of the catalogue's targets, named LINK<slot>; the
  // built-in providers' slots stay empty.
  void install_targets() {
    smx_->link_count = kLastTestSlot + 1;
    smx_->links.assign(smx_->link_count, nullptr);
    for (int32_t slot : kTestSlots) {
      auto link = std::make_unique<SmxLink>();
      std::snprintf(link->name, sizeof link->name, "LINK%d", slot);
      link->ops.RDIGetTableInfo = test_get_table_info;
      link->ops.RDIGetColumnInfo = test_get_column_info;
      link->ops.RDITablePKInfo = test_table_pk_info;
      link->ops.RDIPrepare = test_prepare;
      link->no_pass_through = slot == kLastTestSlot ? 1 : 0;
      slot_numbers_[slot] = slot;
      link->connection_handle = &slot_numbers_[slot];
      link->opened = true;
      smx_->links[slot] = link.get();
      targets_.push_back(std::move(link));
    }
  }

  template <typename T>
  T* node(int32_t kind) {
    return static_cast<T*>(newNode(tw_node_size(kind), kind, root_));
  }

  // Prepares the statements: the memory of an earlier preparation goes, as
  // the ODBC layer resets it before it prepares again.
  int32_t validate(std::initializer_list<const void*> statements) {
    parse_->root = q_->list(statements);
    return prepare();
  }
  int32_t prepare() {
    if (stmt_->prepare_pool != nullptr) tw_mem_release_handle(stmt_->prepare_pool);
    stmt_->prepare_pool = tw_mem_alloc_handle(stmt_->pool);
    stmt_->exec_list = nullptr;
    return sql92_validate(stmt_);
  }

  // The first plan of the exec list.
  Node* first_plan() const {
    if (stmt_->exec_list == nullptr) return nullptr;
    return static_cast<Node*>(ListData(ListFirst(stmt_->exec_list->plans)));
  }
  select_plan* select() const { return reinterpret_cast<select_plan*>(first_plan()); }

  // SQLSTATE and message text (without the component prefix) of the first
  // diagnostic.
  std::pair<std::string, std::string> diagnostic() const {
    SQLCHAR state[6] = {};
    SQLCHAR text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(GetDiagRec(stmt_->errors, 1, state, &native, text, sizeof text, &length))) {
      return {"", ""};
    }
    std::string message(reinterpret_cast<char*>(text));
    const size_t close = message.find(']');
    if (message.rfind('[', 0) == 0 && close != std::string::npos) message.erase(0, close + 1);
    return {reinterpret_cast<char*>(state), message};
  }

  QueryMaker& q() { return *q_; }

  tw_mem_handle* root_ = nullptr;
  engine_environment* env_ = nullptr;
  engine_connection* dbc_ = nullptr;
  engine_statement* stmt_ = nullptr;
  sql92_handle* parse_ = nullptr;
  engine_function_table functions_{};
  SmxHandle* smx_ = nullptr;
  std::vector<std::unique_ptr<SmxLink>> targets_;
  int32_t slot_numbers_[kLastTestSlot + 1] = {};
  std::unique_ptr<QueryMaker> q_;
};

}  // namespace tw::testing
