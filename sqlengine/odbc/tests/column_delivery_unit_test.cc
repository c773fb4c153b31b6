// Result column delivery: pending columns of a row evaluated once on first
// use, their null-extension mark, and the copy of the current row into
// row-wise and column-wise bound buffers.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sqlengine/executor/column_delivery.h"
#include "sqlengine/executor/sorted_rows.h"
#include "sqlengine/odbc/tests/conversion_fixture.h"
#include "sqlengine/odbc/value_conversion.h"
#include "support/value_flat_codec.h"
#include "tw/plan_records.h"
#include "tw/sql_nodes.h"

namespace {

using tw::testing::ConversionTest;

class ColumnDeliveryTest : public ConversionTest {
 protected:
  // A query of `degree` result columns, each a parameter marker whose bound
  // value the test sets, every IRD column deferrable.
  void make_query(int16_t degree) {
    set_columns(degree);
    markers_.assign(static_cast<std::size_t>(degree), nullptr);
    items_.assign(static_cast<std::size_t>(degree), nullptr);
    for (int i = 0; i < degree; ++i) {
      auto* marker = static_cast<sql_parameter_marker*>(
          newNode(sizeof(sql_parameter_marker), TW_KIND_PARAMETER_MARKER, pool_));
      marker->number = i;
      auto* sublist = static_cast<sql_select_sublist*>(
          newNode(sizeof(sql_select_sublist), TW_KIND_SELECT_SUBLIST, pool_));
      sublist->expression = reinterpret_cast<Node*>(marker);
      auto* item = static_cast<plan_select_item*>(
          newNode(sizeof(plan_select_item), TW_KIND_PLAN_SELECT_ITEM, pool_));
      item->sublist = sublist;
      markers_[static_cast<std::size_t>(i)] = marker;
      items_[static_cast<std::size_t>(i)] = item;
      column(i + 1).deferrable = 1;
      column(i + 1).octet_length = 10;
    }
    plan_ = static_cast<select_plan*>(newNode(sizeof(select_plan), TW_PLAN_SELECT, pool_));
    plan_->degree = degree;
    plan_->items = items_.data();
  }
  void bind_value(int column_number, Value* v) {
    markers_[static_cast<std::size_t>(column_number - 1)]->bound_value = v;
  }
  // An ARD of `count` records on the statement.
  engine_descriptor* make_ard(int16_t count) {
    auto* ard = static_cast<engine_descriptor*>(
        newNode(sizeof(engine_descriptor), ENGINE_TAG_DESCRIPTOR, pool_));
    ard->desc_type = 10010;
    ard->count = count;
    const std::size_t bytes = sizeof(engine_descriptor_record) * static_cast<std::size_t>(count + 1);
    ard->records = static_cast<engine_descriptor_record*>(tw_mem_alloc(pool_, bytes));
    std::memset(ard->records, 0, bytes);
    stmt_->ard = ard;
    return ard;
  }

  // A reference to column 0 of table 0 of the query's plan, whose rows'
  // column values are `tables`.
  sql_column_reference* row_column_reference(Value*** tables) {
    plan_->column_values = tables;
    plan_->table_count = 1;
    auto* ref = static_cast<sql_column_reference*>(
        newNode(sizeof(sql_column_reference), TW_KIND_COLUMN_REFERENCE, pool_));
    ref->holder_plan = plan_;
    ref->table_index = 0;
    ref->column_index = 0;
    return ref;
  }

  std::vector<sql_parameter_marker*> markers_;
  std::vector<plan_select_item*> items_;
  select_plan* plan_ = nullptr;
};

// Reading a pending column twice for one row evaluates it once: a piecewise
// read goes on where it stopped, and a changed input shows only in the next
// row.
TEST_F(ColumnDeliveryTest, PendingColumnIsEvaluatedOncePerRow) {
  make_query(1);
  bind_value(1, text("abcdef"));
  ASSERT_EQ(populate_ird_from_row(stmt_, plan_), 0);
  char piece[4];
  SQLLEN length = 0;
  EXPECT_EQ(extract_data(stmt_, 1, SQL_C_CHAR, 0, piece, 4, &length, &length, 0), 1);
  EXPECT_STREQ(piece, "abc");
  bind_value(1, text("uvwxyz"));
  EXPECT_EQ(extract_data(stmt_, 1, SQL_C_CHAR, 0, piece, 4, &length, &length, 0), 0);
  EXPECT_STREQ(piece, "def");
  EXPECT_EQ(column(1).deferred_pending, 0);

  ASSERT_EQ(populate_ird_from_row(stmt_, plan_), 0);
  EXPECT_EQ(column(1).deferred_pending, 1);
  EXPECT_EQ(extract_data(stmt_, 1, SQL_C_CHAR, 0, piece, 4, &length, &length, 0), 1);
  EXPECT_STREQ(piece, "uvw");
}

// A column of the query's own table, whose row value lives on the table's
// memory: each row's value is a copy of the record's own. A fixed-size one
// takes the node the record held for the row before, unless another holder
// shares that node, which keeps the old row's number; NULLs come and go, and
// a text after a number gets a node of its own.
TEST_F(ColumnDeliveryTest, TableColumnsAreCopiedIntoTheRecordsOwnNode) {
  make_query(1);
  tw_mem_handle* table_pool = tw_mem_alloc_handle(nullptr);
  Value* row = NewValue(table_pool, 0);
  row->type = TW_VALUE_INTEGER;
  row->null_indicator = 0;
  row->payload.integer = 5;
  Value* columns[] = {row};
  Value** tables[] = {columns};
  sql_column_reference* ref = row_column_reference(tables);
  items_[0]->sublist->expression = reinterpret_cast<Node*>(ref);
  auto next_row = [&] {
    EXPECT_EQ(populate_ird_from_row(stmt_, plan_), 0);
    return __extract_deferred(&column(1));
  };

  Value* first = next_row();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, row);
  EXPECT_EQ(first->owner, pool_);
  EXPECT_EQ(first->payload.integer, 5);
  row->payload.integer = 6;
  EXPECT_EQ(next_row(), first);
  EXPECT_EQ(first->payload.integer, 6);
  EXPECT_EQ(first->extra_references, 0);

  Value* held = duplicate_value_ex(pool_, first);  // shared, as a reader would
  ASSERT_EQ(held, first);
  row->payload.integer = 7;
  Value* third = next_row();
  ASSERT_NE(third, nullptr);
  EXPECT_NE(third, first);
  EXPECT_EQ(third->payload.integer, 7);
  EXPECT_EQ(held->payload.integer, 6);
  EXPECT_EQ(held->extra_references, 0);
  release_value(pool_, held);

  row->null_indicator = -1;
  EXPECT_NE(next_row()->null_indicator, 0);
  row->null_indicator = 0;
  row->payload.integer = 8;
  EXPECT_EQ(next_row()->payload.integer, 8);
  int32_t out = 0;
  SQLLEN indicator = 0;
  EXPECT_EQ(extract_data(stmt_, 1, SQL_C_SLONG, 0, &out, 4, &indicator, &indicator, 0), 0);
  EXPECT_EQ(out, 8);

  Value* word = NewValue(table_pool, 4);
  word->type = TW_VALUE_CHAR;
  word->null_indicator = 0;
  std::memcpy(word->payload.text, "abc", 4);
  word->length = 3;
  columns[0] = word;
  Value* text_value = next_row();
  ASSERT_NE(text_value, nullptr);
  EXPECT_EQ(text_value->type, TW_VALUE_CHAR);
  EXPECT_EQ(std::memcmp(text_value->payload.text, "abc\0", 4), 0);
  EXPECT_NE(text_value->payload.text, word->payload.text);
  plan_->column_values = nullptr;
  tw_mem_release_handle(table_pool);
}

// A column of the row read into the node its record kept from the row
// before gives what a fresh copy gives (the record holding no node), row
// after row: numbers, NULLs, a date after a number, texts shorter than the
// column (widened), as long as it, empty, a text too long for the kept
// node, a binary; a row value of the record's own memory is shared, not
// copied; a null-extension mark and a failed read on demand come out alike.
TEST_F(ColumnDeliveryTest, RowColumnInTheKeptNodeEqualsAFreshCopy) {
  make_query(2);
  tw_mem_handle* table_pool = tw_mem_alloc_handle(nullptr);
  Value* columns[] = {nullptr};
  Value** tables[] = {columns};
  sql_column_reference* ref = row_column_reference(tables);
  items_[0]->sublist->expression = reinterpret_cast<Node*>(ref);
  items_[1]->sublist->expression = reinterpret_cast<Node*>(ref);
  auto on_table = [&](Value* v) {  // the row's column, on the table's memory
    Value* row = duplicate_value(table_pool, v);
    release_value(pool_, v);
    return row;
  };
  // Column 1 reads into its kept node, column 2 (its node dropped) afresh.
  auto read_row = [&](Value* row, bool mark = false) {
    columns[0] = row;
    EXPECT_EQ(populate_ird_from_row(stmt_, plan_), 0);
    if (mark) {
      null_deferred(&column(1), 1);
      null_deferred(&column(2), 1);
    }
    if (column(2).value != nullptr) release_value(pool_, column(2).value);
    column(2).value = nullptr;
    Value* kept = column(1).value;
    Value* a = __extract_deferred(&column(1));
    Value* b = __extract_deferred(&column(2));
    return std::pair{kept, std::pair{a, b}};
  };
  auto same = [](const Value* a, const Value* b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a->type != b->type || (a->null_indicator != 0) != (b->null_indicator != 0)) return false;
    if (a->null_indicator != 0) return true;
    if (a->length != b->length || a->data_length != b->data_length || a->precision != b->precision ||
        a->scale != b->scale) {
      return false;
    }
    if (a->type != TW_VALUE_CHAR && a->type != TW_VALUE_BINARY) {
      return std::memcmp(&a->payload, &b->payload, sizeof a->payload) == 0;
    }
    // The column's octet length (10) and the NUL, or the longer value's bytes.
    const auto bytes = static_cast<std::size_t>(std::max(a->length, 10) + 1);
    return std::memcmp(a->payload.data, b->payload.data, bytes) == 0;
  };
  struct Case {
    const char* name;
    Value* row;
    bool in_kept_node;  // the kept node takes the copy
  };
  Value* null_number = integer(0);
  null_number->null_indicator = -1;
  Value* null_text = text("");
  null_text->null_indicator = -1;
  const Case cases[] = {
      {"first number", on_table(integer(5)), false},
      {"next number", on_table(integer(6)), true},
      {"NULL number", on_table(null_number), true},
      {"date", on_table(date(2015, 7, 27)), true},
      {"double", on_table(dbl(80920.28)), true},
      {"text after a number", on_table(text("abc")), false},
      {"shorter text", on_table(text("defgh")), true},
      {"empty text", on_table(text("")), true},
      {"text as long as the column", on_table(text("0123456789")), true},
      {"NULL text", on_table(null_text), true},
      {"text too long for the kept node", on_table(text(std::string(200, 'x'))), false},
      {"short text after it", on_table(text("xy")), true},
      {"binary after a text", on_table(binary("b\0b")), true},
      {"number after a binary", on_table(integer(7)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [kept, got] = read_row(c.row);
    ASSERT_NE(got.first, nullptr);
    EXPECT_TRUE(same(got.first, got.second));
    EXPECT_EQ(got.first == kept, c.in_kept_node);
    EXPECT_EQ(got.first->owner, pool_);
    EXPECT_EQ(got.first->extra_references, 0);
    EXPECT_EQ(column(1).deferred_pending, 0);
    EXPECT_EQ(std::string(states()), "");
  }
  {
    SCOPED_TRACE("row value of the record's own memory");
    Value* own = integer(8);
    const auto [kept, got] = read_row(own);
    EXPECT_EQ(got.first, own);
    EXPECT_EQ(got.second, own);
    EXPECT_NE(kept, own);
  }
  {
    SCOPED_TRACE("null-extension mark");
    const auto [kept, got] = read_row(on_table(integer(9)), true);
    ASSERT_NE(got.first, nullptr);
    EXPECT_NE(got.first->null_indicator, 0);
    EXPECT_TRUE(same(got.first, got.second));
    null_deferred(&column(1), 0);
    EXPECT_EQ(column(1).value->null_indicator, 0);
    EXPECT_EQ(column(1).value->payload.integer, 9);
  }
  read_row(on_table(integer(10)));  // a node kept for the failed read
  {
    SCOPED_TRACE("failed read on demand");
    Value* row = on_table(integer(11));
    row->deferred = 1;  // no iterator to read it from
    columns[0] = row;
    ASSERT_EQ(populate_ird_from_row(stmt_, plan_), 0);
    ASSERT_NE(column(1).value, nullptr);
    clear();
    EXPECT_EQ(__extract_deferred(&column(1)), nullptr);
    EXPECT_EQ(std::string(states()), "HY000");
    EXPECT_EQ(column(1).value, nullptr);
    EXPECT_EQ(column(1).deferred_pending, 0);
    row->deferred = 1;
    clear();
    EXPECT_EQ(__extract_deferred(&column(2)), nullptr);
    EXPECT_EQ(std::string(states()), "HY000");
    EXPECT_EQ(column(2).value, nullptr);
    clear();
  }
  plan_->column_values = nullptr;
  tw_mem_release_handle(table_pool);
}

// Sorted rows come back into the IRD from their records: a fixed-size value
// the record alone holds takes the next one in its node, a shared one is left
// to its other holder, NULLs and texts come as they are, and an item that
// cannot be read fails the restore and leaves the value before it.
TEST_F(ColumnDeliveryTest, SortedRowsComeBackIntoTheRecordsOwnNode) {
  set_columns(1);
  column(1).concise_type = SQL_INTEGER;
  column(1).octet_length = 4;
  unsigned char item[64];
  auto restore = [&](Value* v, int32_t type) {
    std::memset(item, 0, sizeof item);
    tw::executor::write_value_item(item, v, type, 32);
    return tw::executor::restore_ird_item(stmt_, item, column(1));
  };
  ASSERT_EQ(restore(integer(5), TW_VALUE_INTEGER), 0);
  Value* first = column(1).value;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->payload.integer, 5);
  ASSERT_EQ(restore(integer(6), TW_VALUE_INTEGER), 0);
  EXPECT_EQ(column(1).value, first);
  EXPECT_EQ(first->payload.integer, 6);

  Value* held = duplicate_value_ex(pool_, first);
  ASSERT_EQ(restore(integer(7), TW_VALUE_INTEGER), 0);
  EXPECT_NE(column(1).value, held);
  EXPECT_EQ(column(1).value->payload.integer, 7);
  EXPECT_EQ(held->payload.integer, 6);
  EXPECT_EQ(held->extra_references, 0);
  release_value(pool_, held);

  ASSERT_EQ(restore(nullptr, TW_VALUE_INTEGER), 0);
  EXPECT_NE(column(1).value->null_indicator, 0);
  ASSERT_EQ(restore(integer(8), TW_VALUE_INTEGER), 0);
  EXPECT_EQ(column(1).value->null_indicator, 0);
  EXPECT_EQ(column(1).value->payload.integer, 8);

  // An integer item of two bytes cannot be read.
  std::memset(item, 0, sizeof item);
  tw::executor::write_value_item(item, integer(9), TW_VALUE_INTEGER, 32);
  item[0] = 2;
  Value* before = column(1).value;
  clear();
  EXPECT_EQ(tw::executor::restore_ird_item(stmt_, item, column(1)), -1);
  EXPECT_EQ(states(), "HY000");
  EXPECT_EQ(column(1).value, before);
  EXPECT_EQ(before->payload.integer, 8);

  ASSERT_EQ(restore(text("abc"), TW_VALUE_CHAR), 0);
  EXPECT_EQ(column(1).value->type, TW_VALUE_CHAR);
  EXPECT_STREQ(column(1).value->payload.text, "abc");
  ASSERT_EQ(restore(integer(10), TW_VALUE_INTEGER), 0);
  EXPECT_EQ(column(1).value->type, TW_VALUE_INTEGER);
  EXPECT_EQ(column(1).value->payload.integer, 10);
}

// A record refilled in its own node holds exactly what a new node read from
// the item holds, whatever the previous row left in it: each type's payload,
// NULLs of every type, a numeric's scale and an interval's fields, and the
// words a piecewise read or a copy marks.
TEST_F(ColumnDeliveryTest, SortedItemsRefilledInPlaceEqualNewNodes) {
  set_columns(1);
  column(1).concise_type = SQL_VARCHAR;
  column(1).octet_length = 40;
  struct Step {
    const char* name;
    Value* value;
    int32_t type;
  };
  const std::vector<Step> steps = {
      {"integer", integer(-7), TW_VALUE_INTEGER},
      {"integer again", integer(2147483647), TW_VALUE_INTEGER},
      {"NULL integer", nullptr, TW_VALUE_INTEGER},
      {"integer after NULL", integer(0), TW_VALUE_INTEGER},
      {"bit", integer(1, TW_VALUE_BIT), TW_VALUE_BIT},
      {"double", dbl(-1234.5625), TW_VALUE_DOUBLE},
      {"double again", dbl(0.1), TW_VALUE_DOUBLE},
      {"bigint", big(-9007199254740993LL), TW_VALUE_BIGINT},
      {"date", date(2024, 2, 29), TW_VALUE_DATE},
      {"NULL date", nullptr, TW_VALUE_DATE},
      {"date after NULL", date(1, 1, 1), TW_VALUE_DATE},
      {"time", time(23, 59, 58), TW_VALUE_TIME},
      {"timestamp", timestamp(1999, 12, 31, 23, 59, 59, 999999999), TW_VALUE_TIMESTAMP},
      {"numeric with decimals", numeric(1234567, 3, true, 12), TW_VALUE_NUMERIC},
      {"numeric again", numeric(5, 2), TW_VALUE_NUMERIC},
      {"day-second interval", interval(SQL_IS_DAY_TO_SECOND, true, 3, 4, 5, 6, 7), TW_VALUE_DAY_TIME_INTERVAL},
      {"year-month interval", interval(SQL_IS_YEAR_TO_MONTH, false, 2, 11), TW_VALUE_YEAR_MONTH_INTERVAL},
      {"text", text("pear "), TW_VALUE_CHAR},
      {"empty text", text(""), TW_VALUE_CHAR},
      {"NULL text", nullptr, TW_VALUE_CHAR},
      {"text after NULL", text("apple"), TW_VALUE_CHAR},
      {"binary", binary(std::string("a\0b", 3)), TW_VALUE_BINARY},
      {"integer after bytes", integer(12), TW_VALUE_INTEGER},
  };
  std::vector<unsigned char> item(128);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::fill(item.begin(), item.end(), 0);
    tw::executor::write_value_item(item.data(), step.value, step.type, 40);
    Value* old = column(1).value;
    if (old != nullptr) {
      // What SQLGetData in pieces and a copy leave behind.
      old->piece_offset = 3;
      old->copy_flag = 1;
    }
    // The old node (freed when it cannot take the item) is looked at first.
    const bool same_kind = old != nullptr && (old->type == TW_VALUE_CHAR || old->type == TW_VALUE_BINARY) ==
                                                 (step.type == TW_VALUE_CHAR || step.type == TW_VALUE_BINARY);
    Value* fresh = tw::executor::value_from_item(pool_, item.data(), column(1), nullptr);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(tw::executor::restore_ird_item(stmt_, item.data(), column(1)), 0);
    Value* v = column(1).value;
    EXPECT_EQ(v == old, same_kind);
    EXPECT_EQ(v->kind, fresh->kind);
    EXPECT_EQ(v->type, fresh->type);
    EXPECT_EQ(v->length, fresh->length);
    EXPECT_EQ(v->data_length, fresh->data_length);
    EXPECT_EQ(v->null_indicator, fresh->null_indicator);
    EXPECT_EQ(v->copy_flag, fresh->copy_flag);
    EXPECT_EQ(v->piece_offset, fresh->piece_offset);
    EXPECT_EQ(v->precision, fresh->precision);
    EXPECT_EQ(v->scale, fresh->scale);
    EXPECT_EQ(v->deferred, 0);
    EXPECT_EQ(v->iterator, nullptr);
    EXPECT_EQ(v->long_data, nullptr);
    EXPECT_EQ(column(1).deferred_pending, 0);
    if (fresh->null_indicator == 0) {
      if (fresh->type == TW_VALUE_CHAR || fresh->type == TW_VALUE_BINARY) {
        // Text with its NUL, bytes without one.
        const size_t n = static_cast<size_t>(fresh->length) + (fresh->type == TW_VALUE_CHAR ? 1 : 0);
        ASSERT_NE(v->payload.data, nullptr);
        EXPECT_EQ(std::memcmp(v->payload.data, fresh->payload.data, n), 0);
      } else {
        const int32_t size = tw::flat::fixed_size(fresh->type);
        ASSERT_GT(size, 0);
        EXPECT_EQ(std::memcmp(&v->payload, &fresh->payload, static_cast<size_t>(size)), 0);
      }
    }
    release_value(pool_, fresh);
  }
}

// A sorted text comes back into the record's own node while its buffer has
// the room, into a new one when it has not or when another holder shares it.
TEST_F(ColumnDeliveryTest, SortedTextsComeBackIntoTheRecordsOwnNodeWhenItHasTheRoom) {
  set_columns(1);
  column(1).concise_type = SQL_VARCHAR;
  column(1).octet_length = 300;
  std::vector<unsigned char> item(512);
  auto restore = [&](const std::string& t) {
    std::fill(item.begin(), item.end(), 0);
    tw::executor::write_value_item(item.data(), text(t.c_str()), TW_VALUE_CHAR, 300);
    return tw::executor::restore_ird_item(stmt_, item.data(), column(1));
  };
  const std::string wide(200, 'w');
  struct Step {
    std::string text;
    bool same_node;
  };
  const std::vector<Step> steps = {{"abc", false}, {"wxyz", true}, {"", true}, {wide, false}, {"ab", true},
                                   {wide, true}, {wide + "!", false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text.size());
    Value* before = column(1).value;
    ASSERT_EQ(restore(step.text), 0);
    Value* v = column(1).value;
    EXPECT_EQ(v == before, step.same_node);
    EXPECT_EQ(v->type, TW_VALUE_CHAR);
    EXPECT_EQ(v->null_indicator, 0);
    EXPECT_EQ(v->length, static_cast<int32_t>(step.text.size()));
    EXPECT_EQ(std::string(v->payload.text), step.text);
    EXPECT_GE(value_buffer_room(v), v->length + 1);
  }
  Value* held = duplicate_value_ex(pool_, column(1).value);
  ASSERT_EQ(restore("pear"), 0);
  EXPECT_NE(column(1).value, held);
  EXPECT_EQ(std::string(held->payload.text), wide + "!");
  EXPECT_EQ(std::string(column(1).value->payload.text), "pear");
  release_value(pool_, held);
}

// A short character result gets the column's whole octet length of buffer.
TEST_F(ColumnDeliveryTest, ShortTextIsWidenedToTheOctetLength) {
  make_query(1);
  bind_value(1, text("ab"));
  populate_ird_from_row(stmt_, plan_);
  Value* v = __extract_deferred(&column(1));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, TW_VALUE_CHAR);
  EXPECT_EQ(v->length, 2);
  EXPECT_EQ(std::memcmp(v->payload.text, "ab\0\0\0\0\0\0\0\0\0", 11), 0);
  EXPECT_EQ(__extract_deferred(&column(1)), v);
}

// An evaluation error leaves the column without a value: the delivery fails
// with the evaluator's diagnostic only.
TEST_F(ColumnDeliveryTest, EvaluationErrorFailsTheDelivery) {
  make_query(1);
  populate_ird_from_row(stmt_, plan_);
  int32_t out = 0;
  SQLLEN length = 0;
  clear();
  EXPECT_EQ(extract_data(stmt_, 1, SQL_C_SLONG, 0, &out, 4, &length, &length, 0), -1);
  EXPECT_EQ(states(), "HY000");
  EXPECT_EQ(column(1).value, nullptr);
}

// The null-extension mark makes the value read as NULL and clearing it
// restores the value; on a pending column it waits for the evaluation.
TEST_F(ColumnDeliveryTest, NullExtensionMark) {
  make_query(1);
  bind_value(1, integer(5));
  populate_ird_from_row(stmt_, plan_);
  null_deferred(&column(1), 1);
  EXPECT_EQ(column(1).value, nullptr);
  int32_t out = 0;
  SQLLEN indicator = 0;
  EXPECT_EQ(extract_data(stmt_, 1, SQL_C_SLONG, 0, &out, 4, &indicator, &indicator, 0), 0);
  EXPECT_EQ(indicator, SQL_NULL_DATA);
  // The mark is cleared for another row, whose first read starts afresh.
  null_deferred(&column(1), 0);
  EXPECT_EQ(extract_data(stmt_, 1, SQL_C_SLONG, 0, &out, 4, &indicator, &indicator, 1), 0);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(indicator, 4);
}

// Addresses of row 2 of a rowset: row-wise rows lie BIND_TYPE bytes apart,
// column-wise ones an element (data) or an SQLLEN (length words) apart; the
// bind offset is added to all.
TEST_F(ColumnDeliveryTest, BoundAddressesOfARow) {
  const struct {
    const char* name;
    SQLINTEGER bind_type;
    SQLLEN offset;  // -1: no offset pointer
    std::size_t data_at, indicator_at;
  } cases[] = {
      {"row-wise", 64, -1, 128, 128},
      {"row-wise with an offset", 64, 8, 136, 136},
      {"column-wise", 0, -1, 8, 2 * sizeof(SQLLEN)},
      {"column-wise with an offset", 0, 16, 24, 2 * sizeof(SQLLEN) + 16},
  };
  for (const auto& c : cases) {
    make_query(1);
    bind_value(1, integer(0x0a0b0c0d));
    engine_descriptor* ard = make_ard(1);
    std::vector<unsigned char> data(512, 0xEE), words(512, 0xEE);
    SQLLEN offset = c.offset;
    ard->bind_type = c.bind_type;
    ard->bind_offset_ptr = c.offset >= 0 ? &offset : nullptr;
    engine_descriptor_record& r = ard->records[1];
    r.concise_type = SQL_C_SLONG;
    r.data_ptr = data.data();
    r.indicator_ptr = r.octet_length_ptr = reinterpret_cast<SQLLEN*>(words.data());
    stmt_->setpos_row = 2;
    populate_ird_from_row(stmt_, plan_);
    ASSERT_EQ(copy_ird_to_ard(stmt_), 0) << c.name;
    int32_t got = 0;
    std::memcpy(&got, data.data() + c.data_at, 4);
    EXPECT_EQ(got, 0x0a0b0c0d) << c.name;
    SQLLEN word = 0;
    std::memcpy(&word, words.data() + c.indicator_at, sizeof word);
    EXPECT_EQ(word, 4) << c.name;
    // Nothing else was written.
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i < c.data_at || i >= c.data_at + 4) {
        EXPECT_EQ(data[i], 0xEE) << c.name << " " << i;
      }
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i < c.indicator_at || i >= c.indicator_at + sizeof(SQLLEN)) {
        EXPECT_EQ(words[i], 0xEE) << c.name << " " << i;
      }
    }
  }
}

// SQL_C_DEFAULT strides by the element of the C type it stands for: a
// DECIMAL column comes as text in elements of the bound octet length.
TEST_F(ColumnDeliveryTest, DefaultTypeStridesByItsElement) {
  make_query(1);
  bind_value(1, numeric(1250, 2));
  column(1).concise_type = SQL_DECIMAL;
  engine_descriptor* ard = make_ard(1);
  char data[64];
  std::memset(data, 'x', sizeof data);
  ard->records[1].concise_type = SQL_C_DEFAULT;
  ard->records[1].octet_length = 16;
  ard->records[1].data_ptr = data;
  stmt_->setpos_row = 1;
  populate_ird_from_row(stmt_, plan_);
  ASSERT_EQ(copy_ird_to_ard(stmt_), 0);
  EXPECT_STREQ(data + 16, "12.5");
  EXPECT_EQ(data[15], 'x');
}

// Only the columns both descriptors hold are copied; a column bound with an
// indicator alone gets its indicator; nothing is copied while the
// no-extraction flag is set.
TEST_F(ColumnDeliveryTest, WhichColumnsAreCopied) {
  make_query(5);
  for (int i = 1; i <= 5; ++i) bind_value(i, i == 2 ? null_value(TW_VALUE_INTEGER) : integer(i));
  engine_descriptor* ard = make_ard(2);
  int32_t first = 0;
  SQLLEN first_length = 0, second_indicator = 0;
  ard->records[1].concise_type = SQL_C_SLONG;
  ard->records[1].data_ptr = &first;
  ard->records[1].octet_length_ptr = &first_length;
  ard->records[2].concise_type = SQL_C_SLONG;
  ard->records[2].indicator_ptr = &second_indicator;

  stmt_->in_setpos_fetch = 1;
  populate_ird_from_row(stmt_, plan_);
  EXPECT_EQ(column(1).deferred_pending, 0);
  EXPECT_EQ(copy_ird_to_ard(stmt_), 0);
  EXPECT_EQ(first, 0);
  stmt_->in_setpos_fetch = 0;

  populate_ird_from_row(stmt_, plan_);
  EXPECT_EQ(copy_ird_to_ard(stmt_), 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(first_length, 4);
  EXPECT_EQ(second_indicator, SQL_NULL_DATA);
  for (int i = 3; i <= 5; ++i) EXPECT_EQ(column(i).deferred_pending, 1) << i;

  // An ARD wider than the IRD stops at the IRD's last column.
  set_columns(1);
  column(1).value = integer(9);
  engine_descriptor* wide = make_ard(3);
  int32_t buffers[3] = {0, 0, 0};
  for (int i = 1; i <= 3; ++i) {
    wide->records[i].concise_type = SQL_C_SLONG;
    wide->records[i].data_ptr = &buffers[i - 1];
  }
  EXPECT_EQ(copy_ird_to_ard(stmt_), 0);
  EXPECT_EQ(buffers[0], 9);
  EXPECT_EQ(buffers[1], 0);
  EXPECT_EQ(buffers[2], 0);
}

// A conversion's information is remembered; its error ends the copy.
TEST_F(ColumnDeliveryTest, ConversionResults) {
  make_query(2);
  bind_value(1, dbl(2.5));
  bind_value(2, integer(7));
  engine_descriptor* ard = make_ard(2);
  int32_t out[2] = {0, 0};
  for (int i = 1; i <= 2; ++i) {
    ard->records[i].concise_type = SQL_C_SLONG;
    ard->records[i].data_ptr = &out[i - 1];
  }
  populate_ird_from_row(stmt_, plan_);
  clear();
  EXPECT_EQ(copy_ird_to_ard(stmt_), 1);
  EXPECT_EQ(states(), "01S07");
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 7);

  bind_value(1, dbl(3e10));
  out[1] = 0;
  populate_ird_from_row(stmt_, plan_);
  clear();
  EXPECT_EQ(copy_ird_to_ard(stmt_), -1);
  EXPECT_EQ(states(), "22003");
  EXPECT_EQ(out[1], 0);
}

}  // namespace
