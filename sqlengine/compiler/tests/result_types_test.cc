// Result types of expressions: the SQL type, length, display size,
// precision, scale and nullability of every expression form.
#include "sqlengine/compiler/result_types.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <deque>
#include <functional>
#include <initializer_list>
#include <new>
#include <string>

#include "support/tw_functions.h"
#include "support/tw_list.h"
#include "support/tw_literal.h"
#include "support/tw_memory.h"
#include "support/tw_node_kinds.h"
#include "tw/plan_select_item.h"
#include "tw/rdi_column_info.h"
#include "tw/sql_nodes.h"

namespace {

constexpr int32_t kMark = 777;  // what a record holds that a derivation leaves alone

// Builds expression trees on one memory handle.
class Trees {
 public:
  // The handle is only borrowed: Trees allocates its nodes from it and does not release it, so the
  // handle must outlive the trees. The fixture's TearDown does the release.
  explicit Trees(tw_mem_handle* h) : h_(h) {}

  // The size comes from the kind and the type from the template argument, and nothing checks that
  // the two agree. A caller must pass the kind that belongs to T, or fields are written past the
  // allocation. Running out of memory throws, so the builders below use the result without a null
  // test.
  template <typename T>
  T* make(int32_t kind) {
    auto* node = static_cast<T*>(newNode(tw_node_size(kind), kind, h_));
    if (node == nullptr) throw std::bad_alloc();
    return node;
  }
  // Views any tree structure as the Node pointer that the lists and the derivation take. It is a
  // bare pointer cast, so null stays null and nothing is copied.
  static Node* node(const void* p) { return static_cast<Node*>(const_cast<void*>(p)); }

  // Adds the quotes before the text goes to MakeLiteral but escapes nothing, so the text must not
  // contain a single quote itself. The quotes do not count in the result: text("abc") is expected
  // to have length 3.
  Node* text(const std::string& s) {
    return node(MakeLiteral(TW_LITERAL_CHAR, ("'" + s + "'").c_str(), h_));
  }
  tw_mem_handle* handle() const { return h_; }
  Node* integer(const char* digits) { return node(MakeInteger(digits, h_)); }
  Node* dbl(const char* text) { return node(MakeFloat(text, h_)); }
  Node* literal(int32_t token_kind, const char* text) {
    return node(MakeLiteral(token_kind, text, h_));
  }
  // Sets only the type tag, leaving the payload as NewValue gives it. That is enough for dates and
  // times, whose description depends on the type and not on the moment stored.
  Value* value(int32_t type) {
    Value* v = NewValue(h_, 0);
    if (v == nullptr) throw std::bad_alloc();
    v->type = type;
    return v;
  }
  // Gives a numeric its precision and scale but no digits, because the sizes are worked out from
  // the precision: numeric(4, 2) is expected to have length 6, two more than its 4 digits.
  Node* numeric(int32_t precision, int32_t scale) {
    Value* v = value(TW_VALUE_NUMERIC);
    v->payload.numeric.precision = static_cast<SQLCHAR>(precision);
    v->payload.numeric.scale = static_cast<SQLSCHAR>(scale);
    return node(v);
  }
  // Builds an interval from its type, leading precision and fraction alone. Hours, minutes and the
  // other fields are not filled in, so a title such as '12:30' in the tests names the form and not
  // a stored value.
  Node* interval(SQLINTERVAL type, int32_t leading, int32_t fraction_precision,
                 SQLUINTEGER fraction) {
    // These three types form the year-month class. Any other type passed in is treated as a
    // day-time interval.
    const bool year_month = type == SQL_IS_YEAR || type == SQL_IS_MONTH ||
                            type == SQL_IS_YEAR_TO_MONTH;
    Value* v = value(year_month ? TW_VALUE_YEAR_MONTH_INTERVAL : TW_VALUE_DAY_TIME_INTERVAL);
    v->leading_precision = leading;
    v->fraction_precision = fraction_precision;
    v->payload.interval.interval_type = type;
    // In ODBC's interval structure the year-month and day-second parts share a union, so the
    // fraction is written only when the day-second part is the one in use.
    if (!year_month) v->payload.interval.intval.day_second.fraction = fraction;
    return node(v);
  }

  // A column of the catalogue with its type description.
  Node* column(int32_t type, int32_t length = 0, int32_t precision = 0, int32_t scale = 0,
               int32_t nullable = 1) {
    // The column reference keeps a pointer to this element. Growing a deque at its end leaves
    // existing elements in place, whereas a vector could move them and leave earlier references
    // dangling.
    RDIColumnInfo& info = columns_.emplace_back();
    // The defaults of the type must be loaded first, since the lines below overwrite single fields
    // of them.
    get_extended_type_info(&info.type_info, type);
    // Zero means "keep the type's default", so a column of length 0 cannot be built this way. An
    // explicit length also becomes the display size.
    if (length != 0) {
      info.type_info.length = length;
      info.type_info.display_size = length;
    }
    if (precision != 0) info.type_info.precision = precision;
    // Unlike length and precision, scale and nullability are always overwritten, so leaving out
    // the arguments gives scale 0 and a nullable column whatever the type's own description says.
    info.type_info.scale = scale;
    info.type_info.nullable = nullable;
    auto* c = make<sql_column_reference>(TW_KIND_COLUMN_REFERENCE);
    c->column_info = &info;
    return node(c);
  }
  // Makes a select item carrying its own type description. With typed at 0 the derivation is
  // expected to fail even though the description is filled in. Precision and scale replace the
  // defaults even when zero, and the returned pointer stays valid as long as this Trees object,
  // because a deque does not move its elements when it grows at the end.
  plan_select_item* select_item(int32_t typed, int32_t type, int32_t precision, int32_t scale) {
    plan_select_item& item = items_.emplace_back();
    item.kind = TW_KIND_PLAN_SELECT_ITEM;
    item.typed = typed;
    get_extended_type_info(&item.extended_type, type);
    item.extended_type.precision = precision;
    item.extended_type.scale = scale;
    return &item;
  }

  // A unary operator passes null as the left operand and puts its only operand on the right, as
  // the unary minus cases do.
  Node* op(int32_t code, Node* left, Node* right) {
    auto* e = make<sql_expression>(TW_KIND_EXPRESSION);
    e->expr_class = TW_EXPR_OPERATOR;
    e->op = code;
    e->left = left;
    e->right = right;
    return node(e);
  }
  sql_list* list(std::initializer_list<Node*> nodes) {
    auto* l = make<sql_list>(TW_KIND_LIST);
    // ListAppend returns the list to keep, so its result has to be stored back each time. The
    // first append relies on a new list node starting out empty.
    for (Node* n : nodes) l->list = ListAppend(n, l->list, h_);
    return l;
  }
  // The length argument serves several forms: characters or bytes for text and binary, precision
  // for FLOAT(20), fraction digits for TIME(3), and leading precision for INTERVAL DAY(5). The
  // fraction argument is for the seconds of an interval such as DAY(3) TO SECOND(2). A null
  // operand stands for CAST(NULL AS ...).
  Node* cast(Node* operand, int32_t type, int32_t length = 0, int32_t fraction = 0,
             int32_t precision = 0, int32_t scale = 0) {
    auto* d = make<sql_data_type>(TW_KIND_DATA_TYPE);
    d->type = type;
    d->length = length;
    d->fraction_precision = fraction;
    // Without a precision no precision and scale node is attached, which is how a bare DECIMAL is
    // built. A scale passed with precision 0 is dropped.
    if (precision != 0) {
      d->precision_scale = make<sql_precision_scale>(TW_KIND_PRECISION_SCALE);
      d->precision_scale->precision = precision;
      d->precision_scale->scale = scale;
    }
    auto* c = make<sql_cast>(TW_KIND_CAST);
    c->operand = operand;
    c->data_type = d;
    return node(c);
  }
  // Builds a call in the ordinary name(arguments) form, with the arguments in a list. With no
  // arguments, as in NOW(), the list is left unset instead of being attached empty.
  Node* call(const char* name, std::initializer_list<Node*> arguments) {
    const int32_t id = sql92_get_function_id(name);
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void. A
    // misspelt name is therefore reported, but the node is still built and the case goes on.
    EXPECT_NE(id, TW_FUNCTION_UNKNOWN) << name;
    auto* f = make<sql_function_call>(TW_KIND_FUNCTION_CALL);
    f->function_id = id;
    f->function = sql92_get_function_info(id);
    if (arguments.size() > 0) f->arguments = list(arguments);
    return node(f);
  }
  // Builds a function written with keywords, such as POSITION or SUBSTRING ... FROM, whose operand
  // sits in operand1 and not in an argument list. Only the first operand is supplied, which is all
  // the expected types in these tests depend on.
  Node* keyword_call(int32_t id, Node* operand1) {
    auto* f = make<sql_function_call>(TW_KIND_FUNCTION_CALL);
    f->function_id = id;
    f->function = sql92_get_function_info(id);
    f->operand1 = operand1;
    return node(f);
  }
  // TRIM needs two nodes: the mode and source go in a trim node, which then becomes operand1 of
  // the function call. The derivation has to look through both to reach the type of the source.
  Node* trim(Node* source) {
    auto* t = make<sql_trim>(TW_KIND_TRIM);
    t->mode = TW_TRIM_BOTH;
    t->source = source;
    return keyword_call(TW_FUNCTION_ID_TRIM, node(t));
  }
  Node* set(int32_t function, Node* argument, bool distinct = false) {
    auto* s = make<sql_set_function>(TW_KIND_SET_FUNCTION);
    s->function = function;
    s->distinct = distinct ? 1 : 0;
    if (distinct) {
      // The DISTINCT form holds a column reference instead of a general expression, and the cast
      // is unchecked. With distinct set, the argument must be a node made by column().
      s->distinct_column = reinterpret_cast<sql_column_reference*>(argument);
    } else {
      s->argument = argument;
    }
    return node(s);
  }
  // Builds a searched CASE with one WHEN for each result. A null else_value means there is no
  // ELSE.
  Node* case_of(std::initializer_list<Node*> results, Node* else_value) {
    auto* c = make<sql_case>(TW_KIND_CASE);
    c->whens = make<sql_list>(TW_KIND_LIST);
    for (Node* r : results) {
      auto* w = make<sql_when>(TW_KIND_WHEN);
      // The condition is a placeholder, the same for each branch. The expected types follow from
      // the results and the ELSE.
      w->condition = integer("1");
      w->result = r;
      c->whens->list = ListAppend(w, c->whens->list, h_);
    }
    c->else_value = else_value;
    return node(c);
  }
  Node* nullif(Node* first, Node* second) {
    auto* n = make<sql_nullif>(TW_KIND_NULLIF);
    n->first = first;
    n->second = second;
    return node(n);
  }
  Node* coalesce(std::initializer_list<Node*> values) {
    auto* c = make<sql_coalesce>(TW_KIND_COALESCE);
    c->values = list(values);
    return node(c);
  }

 private:
  // Not owned; see the constructor.
  tw_mem_handle* h_;
  // Column references and select items are pointed to from inside the trees, so these containers
  // must live as long as the trees are used and must not move their elements.
  std::deque<RDIColumnInfo> columns_;
  std::deque<plan_select_item> items_;
};

// The attributes a derivation gives; kMark where it must leave the record.
struct Described {
  // The test tables fill these by position, so the order is part of every row: {SQL_NUMERIC, 6, 6,
  // 4, 2, 1} reads as length 6, display size 6, precision 4, scale 2, nullable. Swapping two
  // fields would still compile.
  int32_t type, length, display, precision, scale, nullable;
};

// One row of a test table. The tree is described by a function and built only when the row is
// checked, on the fixture's own Trees, so the rows themselves hold no nodes.
struct TypeCase {
  const char* title;
  std::function<Node*(Trees&)> build;
  Described expected;
  // Matters to dates and times, whose type codes differ between ODBC 2 and ODBC 3. Rows that leave
  // it out are checked as ODBC 3.
  int32_t odbc_version = SQL_OV_ODBC3;
};

// Fills the six compared fields with a value no expected result uses, so a field the derivation
// skipped can be told from one it set to zero. The remaining fields are zero, and check() does not
// look at them.
extended_type_info marked() {
  extended_type_info info{};
  info.type = kMark;
  info.length = kMark;
  info.display_size = kMark;
  info.precision = kMark;
  info.scale = kMark;
  info.nullable = kMark;
  return info;
}

// GoogleTest creates a new fixture object for each test, so each starts with its own handle and
// empty Trees. Rows within one test share both.
class ResultTypes : public ::testing::Test {
 protected:
  // Frees the nodes of the whole test at once. The Trees object is destroyed later, but its
  // destructor only clears its own two containers and does not touch the handle.
  void TearDown() override { tw_mem_release_handle(h_); }
  void check(const TypeCase& c) {
    extended_type_info info = marked();
    // The derivation must return 0 even in rows that expect an untouched record: having nothing to
    // say about a type is not an error. If this fails, only the current check() returns, and
    // check_all goes on with the next row.
    ASSERT_EQ(extract_extended_type(c.build(trees_), c.odbc_version, &info), 0) << c.title;
    EXPECT_EQ(info.type, c.expected.type) << c.title;
    EXPECT_EQ(info.length, c.expected.length) << c.title;
    EXPECT_EQ(info.display_size, c.expected.display) << c.title;
    EXPECT_EQ(info.precision, c.expected.precision) << c.title;
    EXPECT_EQ(info.scale, c.expected.scale) << c.title;
    EXPECT_EQ(info.nullable, c.expected.nullable) << c.title;
  }
  void check_all(std::initializer_list<TypeCase> cases) {
    for (const TypeCase& c : cases) check(c);
  }
  // Must stay declared before trees_, since members are initialized in declaration order and
  // trees_ takes the handle's value.
  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
  Trees trees_{h_};
};

// The cap that summed, multiplied or doubled lengths are held to in the rows below.
constexpr int32_t kMax = TW_TYPE_MAX_LENGTH;

// Sizes follow the written form of the value. X'0ABC' has four hex digits, so its length is 2
// bytes and its display size 4, two digits for each byte. A timestamp shows 19 characters, as in
// yyyy-mm-dd hh:mm:ss. Under ODBC 2 the date and time types change to the older codes while the
// sizes stay the same. A bigint value and NULL succeed without writing the record.
TEST_F(ResultTypes, Literals) {
  check_all({
      {"'abc'", [](Trees& t) { return t.text("abc"); }, {SQL_CHAR, 3, 3, 0, 0, 1}},
      {"''", [](Trees& t) { return t.text(""); }, {SQL_CHAR, 0, 0, 0, 0, 1}},
      {"42", [](Trees& t) { return t.integer("42"); }, {SQL_INTEGER, 4, 11, 10, 0, 1}},
      {"1.5", [](Trees& t) { return t.dbl("1.5"); }, {SQL_DOUBLE, 8, 22, 15, 0, 1}},
      {"12.50 as a numeric", [](Trees& t) { return t.numeric(4, 2); },
       {SQL_NUMERIC, 6, 6, 4, 2, 1}},
      {"a long numeric literal", [](Trees& t) { return t.node(MakeNumeric("1234567", "25", t.handle())); },
       {SQL_NUMERIC, 13, 13, 11, 2, 1}},
      {"X'0ABC'", [](Trees& t) { return t.literal(TW_LITERAL_BINARY, "X'0ABC'"); },
       {SQL_BINARY, 2, 4, 0, 0, 1}},
      {"B'1'", [](Trees& t) { return t.literal(TW_LITERAL_BIT, "B'1'"); },
       {SQL_BIT, 1, 1, 1, 0, 1}},
      {"USER", [](Trees& t) { return t.literal(TW_LITERAL_USER, ""); },
       {SQL_CHAR, 254, 254, 0, 0, 1}},
      {"a date", [](Trees& t) { return t.node(t.value(TW_VALUE_DATE)); },
       {SQL_TYPE_DATE, 6, 10, 0, 0, 1}},
      {"a date under ODBC 2", [](Trees& t) { return t.node(t.value(TW_VALUE_DATE)); },
       {SQL_DATE, 6, 10, 0, 0, 1}, SQL_OV_ODBC2},
      {"a time", [](Trees& t) { return t.node(t.value(TW_VALUE_TIME)); },
       {SQL_TYPE_TIME, 6, 8, 0, 0, 1}},
      {"a timestamp under ODBC 2", [](Trees& t) { return t.node(t.value(TW_VALUE_TIMESTAMP)); },
       {SQL_TIMESTAMP, 16, 19, 0, 0, 1}, SQL_OV_ODBC2},
      {"CURRENT DATE", [](Trees& t) { return t.literal(TW_LITERAL_CURRENT_DATE, ""); },
       {SQL_TYPE_DATE, 6, 10, 0, 0, 1}},
      {"CURRENT TIME under ODBC 2", [](Trees& t) { return t.literal(TW_LITERAL_CURRENT_TIME, ""); },
       {SQL_TIME, 6, 8, 0, 0, 1}, SQL_OV_ODBC2},
      {"CURRENT TIMESTAMP",
       [](Trees& t) { return t.literal(TW_LITERAL_CURRENT_TIMESTAMP, ""); },
       {SQL_TYPE_TIMESTAMP, 16, 19, 0, 0, 1}},
      {"a bigint value keeps the record", [](Trees& t) { return t.node(t.value(TW_VALUE_BIGINT)); },
       {kMark, kMark, kMark, kMark, kMark, kMark}},
      {"NULL keeps the record", [](Trees& t) { return t.node(MakeNull(nullptr)); },
       {kMark, kMark, kMark, kMark, kMark, kMark}},
  });
}

// The display size is the leading precision plus three characters, a separator and two digits, for
// each later field. DAY(3) TO SECOND gives 3 + 3 + 3 + 3 = 12, and a nonzero fraction adds a point
// and its digits: 12 + 1 + 6 = 19. HOUR TO SECOND(3) with a fraction gives 2 + 3 + 3 + 1 + 3 = 12.
// The scale is 6 for the forms with seconds, whatever fraction precision the literal has, and 0
// for the others.
TEST_F(ResultTypes, IntervalLiteralsShowTheirFields) {
  check_all({
      {"'12:30' HOUR TO MINUTE", [](Trees& t) { return t.interval(SQL_IS_HOUR_TO_MINUTE, 2, 6, 0); },
       {SQL_INTERVAL_HOUR_TO_MINUTE, 28, 5, 0, 0, 1}},
      {"'5' YEAR(4)", [](Trees& t) { return t.interval(SQL_IS_YEAR, 4, 0, 0); },
       {SQL_INTERVAL_YEAR, 28, 4, 0, 0, 1}},
      {"'1-2' YEAR TO MONTH", [](Trees& t) { return t.interval(SQL_IS_YEAR_TO_MONTH, 2, 0, 0); },
       {SQL_INTERVAL_YEAR_TO_MONTH, 28, 5, 0, 0, 1}},
      {"'1 2:3' DAY TO MINUTE", [](Trees& t) { return t.interval(SQL_IS_DAY_TO_MINUTE, 2, 6, 0); },
       {SQL_INTERVAL_DAY_TO_MINUTE, 28, 8, 0, 0, 1}},
      {"DAY(3) TO SECOND without a fraction",
       [](Trees& t) { return t.interval(SQL_IS_DAY_TO_SECOND, 3, 6, 0); },
       {SQL_INTERVAL_DAY_TO_SECOND, 28, 12, 0, 6, 1}},
      {"DAY(3) TO SECOND with a fraction",
       [](Trees& t) { return t.interval(SQL_IS_DAY_TO_SECOND, 3, 6, 500000000); },
       {SQL_INTERVAL_DAY_TO_SECOND, 28, 19, 0, 6, 1}},
      {"HOUR TO SECOND(3) with a fraction",
       [](Trees& t) { return t.interval(SQL_IS_HOUR_TO_SECOND, 2, 3, 5); },
       {SQL_INTERVAL_HOUR_TO_SECOND, 28, 12, 0, 6, 1}},
      {"MINUTE TO SECOND", [](Trees& t) { return t.interval(SQL_IS_MINUTE_TO_SECOND, 2, 6, 0); },
       {SQL_INTERVAL_MINUTE_TO_SECOND, 28, 5, 0, 6, 1}},
      {"SECOND(4) with a fraction", [](Trees& t) { return t.interval(SQL_IS_SECOND, 4, 2, 10); },
       {SQL_INTERVAL_SECOND, 28, 7, 0, 6, 1}},
  });
}

// A reference can get its type from the catalogue, from the expression it stands for, or from a
// select item. The rows for the last two start from an INTEGER catalogue column, so they also show
// that those bindings win over column_info.
TEST_F(ResultTypes, ColumnReferencesAndSelectItems) {
  check_all({
      {"a catalogue column", [](Trees& t) { return t.column(SQL_VARCHAR, 10, 0, 0, 0); },
       {SQL_VARCHAR, 10, 10, 0, 0, 0}},
      {"a derived column stands for its expression",
       [](Trees& t) {
         // If column_info were used here, the result would be INTEGER with length 4 instead of
         // CHAR with length 2.
         Node* c = t.column(SQL_INTEGER);
         reinterpret_cast<sql_column_reference*>(c)->referenced_expression = t.text("ab");
         return c;
       },
       {SQL_CHAR, 2, 2, 0, 0, 1}},
      {"a column of a sub-query's select list",
       [](Trees& t) {
         // The INTEGER description stays attached, so DECIMAL in the result can only have come
         // from the select item.
         Node* c = t.column(SQL_INTEGER);
         reinterpret_cast<sql_column_reference*>(c)->select_item =
             t.select_item(1, SQL_DECIMAL, 9, 3);
         return c;
       },
       {SQL_DECIMAL, 8, 22, 9, 3, 1}},
      {"a typed select item",
       [](Trees& t) { return t.node(t.select_item(1, SQL_NUMERIC, 12, 4)); },
       {SQL_NUMERIC, 19, 22, 12, 4, 1}},
  });
}

// A name with no usable type makes the derivation return -1, unlike NULL or a parameter marker,
// which return 0 and leave the record alone. Only the return value is checked, so the record
// starts zeroed and not marked.
TEST_F(ResultTypes, NamesBoundToNothingFail) {
  extended_type_info info{};
  Node* unbound = trees_.column(SQL_INTEGER);
  reinterpret_cast<sql_column_reference*>(unbound)->column_info = nullptr;
  EXPECT_EQ(extract_extended_type(unbound, SQL_OV_ODBC3, &info), -1);
  EXPECT_EQ(extract_extended_type(trees_.node(trees_.select_item(0, SQL_INTEGER, 0, 0)),
                                  SQL_OV_ODBC3, &info),
            -1);
  // This column still has a valid INTEGER description, yet the untyped select item takes
  // precedence and fails. Placing it under a plus also shows that an operand's failure is passed
  // up through the operator.
  Node* untyped = trees_.column(SQL_INTEGER);
  reinterpret_cast<sql_column_reference*>(untyped)->select_item =
      trees_.select_item(0, SQL_INTEGER, 0, 0);
  EXPECT_EQ(extract_extended_type(trees_.op(TW_OP_PLUS, trees_.integer("1"), untyped),
                                  SQL_OV_ODBC3, &info),
            -1);
}

// Arithmetic promotes the two operand types, while concatenation adds their lengths: CHAR(5) with
// VARCHAR(10) gives VARCHAR of 5 + 10 = 15 in either order. Comparisons and parameter markers
// return 0 and write nothing, so a caller must not take a successful return as proof that the
// record was filled.
TEST_F(ResultTypes, Operators) {
  check_all({
      {"SMALLINT + INTEGER",
       [](Trees& t) { return t.op(TW_OP_PLUS, t.column(SQL_SMALLINT), t.column(SQL_INTEGER)); },
       {SQL_INTEGER, 4, 11, 10, 0, 1}},
      {"NUMERIC(10,2) + NUMERIC(12,4)",
       [](Trees& t) {
         // The sum is described as (12,4), with no extra digit for a carry.
         return t.op(TW_OP_PLUS, t.column(SQL_NUMERIC, 0, 10, 2), t.column(SQL_NUMERIC, 0, 12, 4));
       },
       {SQL_NUMERIC, 19, 22, 12, 4, 1}},
      {"NUMERIC(38,0) * NUMERIC(38,6)",
       [](Trees& t) {
         // Precision and scale do not grow as the digits of a product would: the result stays at
         // 38 digits with scale 6 and is not widened to 76.
         return t.op(TW_OP_MULTIPLY, t.column(SQL_NUMERIC, 0, 38, 0),
                     t.column(SQL_NUMERIC, 0, 38, 6));
       },
       {SQL_NUMERIC, 19, 22, 38, 6, 1}},
      {"1.5 + 1 keeps its fraction",
       [](Trees& t) { return t.op(TW_OP_PLUS, t.dbl("1.5"), t.integer("1")); },
       {SQL_DOUBLE, 8, 22, 15, 0, 1}},
      {"NUMERIC(8,2) / REAL",
       [](Trees& t) {
         // Mixing an exact type with REAL gives DOUBLE with its default sizes; the 8 digits and
         // scale 2 of the numeric operand do not carry over.
         return t.op(TW_OP_DIVIDE, t.column(SQL_NUMERIC, 0, 8, 2), t.column(SQL_REAL));
       },
       {SQL_DOUBLE, 8, 22, 15, 0, 1}},
      {"DATE + INTERVAL DAY",
       [](Trees& t) {
         return t.op(TW_OP_PLUS, t.column(SQL_TYPE_DATE), t.column(SQL_INTERVAL_DAY));
       },
       {SQL_TYPE_DATE, 6, 10, 0, 0, 1}},
      // The operands go to the promotion right operand first: INTEGER + CHAR
      // is promoted as CHAR with INTEGER, CHAR + INTEGER the other way round.
      {"INTEGER + CHAR",
       [](Trees& t) { return t.op(TW_OP_PLUS, t.column(SQL_INTEGER), t.column(SQL_CHAR, 5)); },
       {SQL_VARCHAR, 254, 254, 0, 0, 1}},
      {"CHAR + INTEGER keeps the record",
       [](Trees& t) { return t.op(TW_OP_PLUS, t.column(SQL_CHAR, 5), t.column(SQL_INTEGER)); },
       {kMark, kMark, kMark, kMark, kMark, kMark}},
      {"CHAR(5) || CHAR(5)",
       [](Trees& t) { return t.op(TW_OP_CONCAT, t.column(SQL_CHAR, 5), t.column(SQL_CHAR, 5)); },
       {SQL_CHAR, 10, 10, 0, 0, 1}},
      {"VARCHAR(10) || CHAR(5)",
       [](Trees& t) {
         return t.op(TW_OP_CONCAT, t.column(SQL_VARCHAR, 10, 0, 0, 0), t.column(SQL_CHAR, 5));
       },
       {SQL_VARCHAR, 15, 15, 0, 0, 0}},
      {"CHAR(5) || VARCHAR(10)",
       [](Trees& t) { return t.op(TW_OP_CONCAT, t.column(SQL_CHAR, 5), t.column(SQL_VARCHAR, 10)); },
       {SQL_VARCHAR, 15, 15, 0, 0, 1}},
      {"two long columns concatenated stop at the longest length",
       [](Trees& t) {
         // The plain sum would be 2 * kMax - 5, so the result is held at kMax.
         return t.op(TW_OP_CONCAT, t.column(SQL_VARCHAR, kMax - 5), t.column(SQL_VARCHAR, kMax));
       },
       {SQL_VARCHAR, kMax, kMax, 0, 0, 1}},
      {"a long-data operand has no total length",
       [](Trees& t) {
         // Only length and display size are written here. Type, precision, scale and nullability
         // keep the mark, so this row checks a partly filled record.
         return t.op(TW_OP_CONCAT, t.column(SQL_CHAR, 5), t.column(SQL_LONGVARCHAR));
       },
       {kMark, TW_TYPE_NO_TOTAL, TW_TYPE_NO_TOTAL, kMark, kMark, kMark}},
      {"unary minus", [](Trees& t) { return t.op(TW_OP_NEGATE, nullptr, t.column(SQL_NUMERIC, 0, 7, 3)); },
       {SQL_NUMERIC, 19, 22, 7, 3, 1}},
      {"a comparison keeps the record",
       [](Trees& t) { return t.op(TW_OP_EQ, t.column(SQL_INTEGER), t.integer("1")); },
       {kMark, kMark, kMark, kMark, kMark, kMark}},
      {"a parameter marker keeps the record",
       [](Trees& t) { return t.node(MakeDynamic(0, nullptr)); },
       {kMark, kMark, kMark, kMark, kMark, kMark}},
  });
}

// The target type alone decides the result; the operand is not consulted, and a null one works
// too. TIME(3) shows 8 + 1 + 3 = 12 characters and TIMESTAMP(3) 19 + 1 + 3 = 23. BINARY(16)
// displays two hex digits for each byte, 32 in all, but at the longest length the display size
// stops at kMax instead of doubling. A type code with no description succeeds and leaves the
// record as it was.
TEST_F(ResultTypes, Casts) {
  check_all({
      {"VARCHAR(20)", [](Trees& t) { return t.cast(t.integer("1"), SQL_VARCHAR, 20); },
       {SQL_VARCHAR, 20, 20, 0, 0, 1}},
      {"CHAR(8)", [](Trees& t) { return t.cast(t.integer("1"), SQL_CHAR, 8); },
       {SQL_CHAR, 8, 8, 0, 0, 1}},
      {"CHAR", [](Trees& t) { return t.cast(t.integer("1"), SQL_CHAR); },
       {SQL_CHAR, 254, 254, 0, 0, 1}},
      {"NUMERIC(10,2)", [](Trees& t) { return t.cast(t.integer("1"), SQL_NUMERIC, 0, 0, 10, 2); },
       {SQL_NUMERIC, 10, 10, 10, 2, 1}},
      {"DECIMAL", [](Trees& t) { return t.cast(t.integer("1"), SQL_DECIMAL); },
       {SQL_DECIMAL, 8, 22, 15, 0, 1}},
      {"BINARY(16)", [](Trees& t) { return t.cast(t.text("a"), SQL_BINARY, 16); },
       {SQL_BINARY, 16, 32, 0, 0, 1}},
      {"VARBINARY of the longest length",
       [](Trees& t) { return t.cast(t.text("a"), SQL_VARBINARY, kMax); },
       {SQL_VARBINARY, kMax, kMax, 0, 0, 1}},
      {"FLOAT(20)", [](Trees& t) { return t.cast(t.integer("1"), SQL_FLOAT, 20); },
       {SQL_FLOAT, 8, 22, 20, 0, 1}},
      {"TIME(3)", [](Trees& t) { return t.cast(t.text("a"), SQL_TYPE_TIME, 3); },
       {SQL_TYPE_TIME, 6, 12, 3, 0, 1}},
      {"TIMESTAMP(3)", [](Trees& t) { return t.cast(t.text("a"), SQL_TYPE_TIMESTAMP, 3); },
       {SQL_TYPE_TIMESTAMP, 16, 23, 3, 0, 1}},
      {"ODBC 2 TIMESTAMP(6)", [](Trees& t) { return t.cast(t.text("a"), SQL_TIMESTAMP, 6); },
       {SQL_TIMESTAMP, 16, 26, 6, 0, 1}},
      {"INTERVAL SECOND(4,3)",
       [](Trees& t) { return t.cast(t.text("a"), SQL_INTERVAL_SECOND, 0, 0, 4, 3); },
       {SQL_INTERVAL_SECOND, 4, 4, 0, 3, 1}},
      {"INTERVAL DAY(3) TO SECOND(2)",
       [](Trees& t) { return t.cast(t.text("a"), SQL_INTERVAL_DAY_TO_SECOND, 3, 2); },
       {SQL_INTERVAL_DAY_TO_SECOND, 28, 18, 0, 2, 1}},
      {"INTERVAL HOUR TO MINUTE has no seconds to scale",
       [](Trees& t) { return t.cast(t.text("a"), SQL_INTERVAL_HOUR_TO_MINUTE, 3, 2); },
       {SQL_INTERVAL_HOUR_TO_MINUTE, 28, 5, 0, 0, 1}},
      {"CAST(NULL AS INTEGER)", [](Trees& t) { return t.cast(nullptr, SQL_INTEGER); },
       {SQL_INTEGER, 4, 11, 10, 0, 1}},
      {"a type without a description keeps the record",
       [](Trees& t) { return t.cast(t.integer("1"), 99); },
       {kMark, kMark, kMark, kMark, kMark, kMark}},
  });
}

// The leading precision is kept in interval_precision, which check() does not compare, so it is
// tested here. It comes from the length for DAY(5) and YEAR(6) TO MONTH, from the precision and
// scale node for SECOND(4,3), and falls back to 2 when neither is given.
TEST_F(ResultTypes, IntervalCastsTakeTheirLeadingPrecision) {
  const std::pair<Node*, int32_t> cases[] = {
      {trees_.cast(trees_.text("a"), SQL_INTERVAL_DAY, 5), 5},
      {trees_.cast(trees_.text("a"), SQL_INTERVAL_SECOND, 0, 0, 4, 3), 4},
      {trees_.cast(trees_.text("a"), SQL_INTERVAL_YEAR_TO_MONTH, 6), 6},
      {trees_.cast(trees_.text("a"), SQL_INTERVAL_MINUTE), 2},
  };
  for (const auto& [cast, leading] : cases) {
    extended_type_info info{};
    // Unlike in check(), a failure here ends the whole test, because the assertion stands in the
    // test body itself.
    ASSERT_EQ(extract_extended_type(cast, SQL_OV_ODBC3, &info), 0);
    EXPECT_EQ(info.interval_precision, leading) << info.type_name;
  }
}

// Text results get an upper bound, not an exact length. LEFT of a CHAR(30) stays at 30 even with a
// count of 2. SPACE and REPEAT use a constant count, so REPEAT(CHAR(3), 4) gives 12, and fall back
// to 254 when the count is a column. Repeating 2^30 characters 8 times makes 2^33, more than 32
// bits hold, and must end at kMax. CURDATE keeps its ODBC 3 type code under ODBC 2, unlike the
// CURRENT TIME literal.
TEST_F(ResultTypes, ScalarFunctions) {
  check_all({
      {"CHAR_LENGTH", [](Trees& t) { return t.keyword_call(TW_FUNCTION_ID_CHARACTER_LENGTH, t.text("a")); },
       {SQL_INTEGER, 4, 11, 10, 0, 1}},
      {"OCTET_LENGTH", [](Trees& t) { return t.keyword_call(TW_FUNCTION_ID_OCTET_LENGTH, t.text("a")); },
       {SQL_INTEGER, 4, 11, 10, 0, 1}},
      {"POSITION", [](Trees& t) { return t.keyword_call(TW_FUNCTION_ID_POSITION, t.text("a")); },
       {SQL_INTEGER, 4, 11, 10, 0, 1}},
      {"BIT_LENGTH", [](Trees& t) { return t.keyword_call(TW_FUNCTION_ID_BIT_LENGTH, t.text("a")); },
       {SQL_INTEGER, 4, 11, 10, 0, 1}},
      {"TRIM of a CHAR(30)", [](Trees& t) { return t.trim(t.column(SQL_CHAR, 30)); },
       {SQL_CHAR, 30, 30, 0, 0, 1}},
      {"SUBSTRING ... FROM", [](Trees& t) { return t.keyword_call(TW_FUNCTION_ID_SUBSTRING, t.column(SQL_VARCHAR, 10)); },
       {SQL_VARCHAR, 10, 10, 0, 0, 1}},
      {"IFNULL", [](Trees& t) { return t.call("IFNULL", {t.column(SQL_CHAR, 5, 0, 0, 0), t.text("x")}); },
       {SQL_CHAR, 5, 5, 0, 0, 0}},
      {"SOUNDEX", [](Trees& t) { return t.call("SOUNDEX", {t.column(SQL_CHAR, 30)}); },
       {SQL_VARCHAR, 4, 4, 0, 0, 1}},
      {"UCASE of a CHAR(30)", [](Trees& t) { return t.call("UCASE", {t.column(SQL_CHAR, 30)}); },
       {SQL_VARCHAR, 30, 30, 0, 0, 1}},
      // Text computed from a long value is long data, with no fixed length.
      {"UCASE of a long column", [](Trees& t) { return t.call("UCASE", {t.column(SQL_LONGVARCHAR)}); },
       {SQL_LONGVARCHAR, TW_TYPE_NO_TOTAL, TW_TYPE_NO_TOTAL, 0, 0, 1}},
      {"CONCAT with a long column",
       [](Trees& t) { return t.call("CONCAT", {t.column(SQL_LONGVARCHAR), t.text("-")}); },
       {SQL_LONGVARCHAR, TW_TYPE_NO_TOTAL, TW_TYPE_NO_TOTAL, 0, 0, 1}},
      {"LEFT", [](Trees& t) { return t.call("LEFT", {t.column(SQL_CHAR, 30), t.integer("2")}); },
       {SQL_VARCHAR, 30, 30, 0, 0, 1}},
      {"SUBSTRING(a, 1, 2)",
       [](Trees& t) { return t.call("SUBSTRING", {t.column(SQL_VARCHAR, 12), t.integer("1"), t.integer("2")}); },
       {SQL_VARCHAR, 12, 12, 0, 0, 1}},
      {"INSERT(a, 1, 2, b)",
       [](Trees& t) {
         // The bound is the sum of both texts, 10 + 5 = 15; the 2 characters being replaced are
         // not subtracted.
         return t.call("INSERT", {t.column(SQL_CHAR, 10), t.integer("1"), t.integer("2"),
                                  t.column(SQL_VARCHAR, 5)});
       },
       {SQL_VARCHAR, 15, 15, 0, 0, 1}},
      {"CONCAT", [](Trees& t) { return t.call("CONCAT", {t.column(SQL_VARCHAR, 10), t.column(SQL_CHAR, 5)}); },
       {SQL_VARCHAR, 15, 15, 0, 0, 1}},
      {"CONCAT of two long columns",
       [](Trees& t) { return t.call("CONCAT", {t.column(SQL_VARCHAR, kMax), t.column(SQL_CHAR, kMax)}); },
       {SQL_VARCHAR, kMax, kMax, 0, 0, 1}},
      {"MONTHNAME", [](Trees& t) { return t.call("MONTHNAME", {t.column(SQL_TYPE_DATE)}); },
       {SQL_VARCHAR, 64, 64, 0, 0, 1}},
      {"DATABASE", [](Trees& t) { return t.call("DATABASE", {}); }, {SQL_VARCHAR, 64, 64, 0, 0, 1}},
      {"USER()", [](Trees& t) { return t.call("USER", {}); }, {SQL_VARCHAR, 64, 64, 0, 0, 1}},
      {"SPACE(7)", [](Trees& t) { return t.call("SPACE", {t.integer("7")}); },
       {SQL_VARCHAR, 7, 7, 0, 0, 1}},
      {"SPACE of a column", [](Trees& t) { return t.call("SPACE", {t.column(SQL_INTEGER)}); },
       {SQL_VARCHAR, 254, 254, 0, 0, 1}},
      {"SPACE of a negative count",
       [](Trees& t) {
         // The payload is written directly so that the count is a constant -3, not a minus
         // operator applied to 3. A negative count must give length 0.
         Value* count = t.value(TW_VALUE_INTEGER);
         count->payload.integer = -3;
         return t.call("SPACE", {t.node(count)});
       },
       {SQL_VARCHAR, 0, 0, 0, 0, 1}},
      {"REPEAT(CHAR(3), 4)", [](Trees& t) { return t.call("REPEAT", {t.column(SQL_CHAR, 3), t.integer("4")}); },
       {SQL_VARCHAR, 12, 12, 0, 0, 1}},
      {"REPEAT of a column count",
       [](Trees& t) { return t.call("REPEAT", {t.column(SQL_CHAR, 3), t.column(SQL_INTEGER)}); },
       {SQL_VARCHAR, 254, 254, 0, 0, 1}},
      {"REPEAT beyond the longest length",
       [](Trees& t) { return t.call("REPEAT", {t.column(SQL_VARCHAR, 1 << 30), t.integer("8")}); },
       {SQL_VARCHAR, kMax, kMax, 0, 0, 1}},
      {"REPLACE", [](Trees& t) { return t.call("REPLACE", {t.column(SQL_CHAR, 3), t.text("a"), t.text("b")}); },
       {SQL_VARCHAR, 254, 254, 0, 0, 1}},
      {"RIGHT", [](Trees& t) { return t.call("RIGHT", {t.column(SQL_CHAR, 3), t.integer("1")}); },
       {SQL_VARCHAR, 254, 254, 0, 0, 1}},
      {"ABS", [](Trees& t) { return t.call("ABS", {t.column(SQL_INTEGER)}); },
       {SQL_DOUBLE, 8, 22, 15, 0, 1}},
      {"LENGTH", [](Trees& t) { return t.call("LENGTH", {t.text("abc")}); },
       {SQL_INTEGER, 4, 11, 10, 0, 1}},
      {"CHAR(65)", [](Trees& t) { return t.call("CHAR", {t.integer("65")}); },
       {SQL_CHAR, 254, 254, 0, 0, 1}},
      {"CURDATE under ODBC 2", [](Trees& t) { return t.call("CURDATE", {}); },
       {SQL_TYPE_DATE, 6, 10, 0, 0, 1}, SQL_OV_ODBC2},
      {"CURTIME", [](Trees& t) { return t.call("CURTIME", {}); }, {SQL_TYPE_TIME, 6, 8, 0, 0, 1}},
      {"NOW", [](Trees& t) { return t.call("NOW", {}); }, {SQL_TYPE_TIMESTAMP, 16, 19, 0, 0, 1}},
  });
}

// COUNT is INTEGER whatever it counts, and COUNT(*) has no argument to look at. AVG of an INTEGER
// becomes DOUBLE, while SUM, MIN and MAX take over the description of their argument. The DISTINCT
// row reads that argument from distinct_column instead.
TEST_F(ResultTypes, SetFunctions) {
  check_all({
      {"COUNT(x)", [](Trees& t) { return t.set(TW_SET_COUNT, t.column(SQL_CHAR, 5)); },
       {SQL_INTEGER, 4, 11, 10, 0, 1}},
      {"COUNT(*)", [](Trees& t) { return t.set(TW_SET_COUNT_ALL, nullptr); },
       {SQL_INTEGER, 4, 11, 10, 0, 1}},
      {"AVG", [](Trees& t) { return t.set(TW_SET_AVG, t.column(SQL_INTEGER)); },
       {SQL_DOUBLE, 8, 22, 15, 0, 1}},
      {"SUM of an INTEGER", [](Trees& t) { return t.set(TW_SET_SUM, t.column(SQL_INTEGER, 0, 0, 0, 0)); },
       {SQL_INTEGER, 4, 11, 10, 0, 0}},
      {"MAX(DISTINCT VARCHAR(10))",
       [](Trees& t) { return t.set(TW_SET_MAX, t.column(SQL_VARCHAR, 10), true); },
       {SQL_VARCHAR, 10, 10, 0, 0, 1}},
      {"MIN of a NUMERIC(7,2) expression",
       [](Trees& t) {
         // The argument is an expression and not a bare column, so its type must be derived first;
         // the 7 and 2 pass through the minus unchanged.
         return t.set(TW_SET_MIN, t.op(TW_OP_NEGATE, nullptr, t.column(SQL_NUMERIC, 0, 7, 2)));
       },
       {SQL_NUMERIC, 19, 22, 7, 2, 1}},
  });
}

// The first branch fixes the type, and for text and binary the longest branch fixes the length: 3,
// 6 and an ELSE of 2 give 6. With VARCHAR(5) first and CHAR(100) as ELSE, the result is VARCHAR of
// 100. When the first branch is an INTEGER, a longer text branch does not change its sizes. NULLIF
// and COALESCE likewise take the type of their first operand.
TEST_F(ResultTypes, CaseNullifAndCoalesce) {
  check_all({
      {"CASE of texts takes the longest branch",
       [](Trees& t) { return t.case_of({t.text("abc"), t.text("abcdef")}, t.text("ab")); },
       {SQL_CHAR, 6, 6, 0, 0, 1}},
      {"CASE counts its ELSE",
       [](Trees& t) { return t.case_of({t.column(SQL_VARCHAR, 5)}, t.column(SQL_CHAR, 100)); },
       {SQL_VARCHAR, 100, 100, 0, 0, 1}},
      {"CASE of binaries",
       [](Trees& t) { return t.case_of({t.column(SQL_BINARY, 4), t.column(SQL_BINARY, 9)}, nullptr); },
       {SQL_BINARY, 9, 9, 0, 0, 1}},
      {"CASE of an INTEGER first keeps its sizes",
       [](Trees& t) { return t.case_of({t.column(SQL_INTEGER)}, t.column(SQL_VARCHAR, 50)); },
       {SQL_INTEGER, 4, 11, 10, 0, 1}},
      {"NULLIF", [](Trees& t) { return t.nullif(t.column(SQL_CHAR, 5), t.text("x")); },
       {SQL_CHAR, 5, 5, 0, 0, 1}},
      {"COALESCE", [](Trees& t) { return t.coalesce({t.column(SQL_NUMERIC, 0, 7, 2), t.integer("0")}); },
       {SQL_NUMERIC, 19, 22, 7, 2, 1}},
  });
}

// Calls the merge directly, without trees or a handle. Two short character types give the longer
// length in either order, and a long-data type on either side is not merged; here it is tried as
// the second argument.
TEST(StringMerge, OnlyTwoShortCharacterTypesMerge) {
  extended_type_info chr{}, varchr{}, lvc{};
  get_extended_type_info(&chr, SQL_CHAR);
  get_extended_type_info(&varchr, SQL_VARCHAR);
  get_extended_type_info(&lvc, SQL_LONGVARCHAR);
  chr.length = 1;
  varchr.length = 2;
  extended_type_info out{};
  merge_string_types(&chr, &varchr, &out);
  EXPECT_EQ(out.length, 2);
  merge_string_types(&varchr, &chr, &out);
  EXPECT_EQ(out.length, 2);
  // The output still holds 2 from the merge before, so getting 1 shows that the length is replaced
  // and not compared with the old one.
  merge_string_types(&chr, &chr, &out);
  EXPECT_EQ(out.length, 1);
  // Marks the output so that a merge which writes nothing can be told from one that writes a
  // length.
  out.length = kMark;
  merge_string_types(&chr, &lvc, &out);
  EXPECT_EQ(out.length, kMark);
}

}  // namespace
