// The call of a scalar function's implementation, the implementations'
// error exit, and the steps they share: result values, character results and
// character arguments read from long data.
#include <cmath>
#include <cstring>

#include "support/functions_internal.h"
#include "support/tw_long_buffer.h"
#include "support/tw_node_kinds.h"

namespace tw::functions {

namespace {

// What a long character argument's first extraction tells.
struct first_piece {
  bool null;
  SQLLEN total;  // bytes of the whole text
  // 0 when the whole text fitted into output, 1 when more of it is left.
  int32_t result;
};

// Extracts the first piece of a rewound buffer into output.
first_piece extract_first(eval_context* context, long_buffer* buffer, char* output,
                          SQLLEN output_size) {
  SQLLEN total = 0;
  const int32_t result = extract_from_long_buffer(buffer, output, output_size, &total);
  // A result of 1 is expected, since output may be smaller than the text; any other than 0 ends
  // the evaluation through fail.
  if (result != 0 && result != 1) fail(context, "HY000", kExtractError);
  return {total < 0, total, result};
}

bool is_long_text(const Value* v) { return v->type == TW_VALUE_LONG_CHAR; }

// Ends the text at its first zero byte even if length says more, and gives an empty view for a
// value that is not TW_VALUE_CHAR. The view points into the value's own payload and must not
// outlive it.
std::string_view text_in_place(const Value* v) {
  if (v->type != TW_VALUE_CHAR || v->payload.text == nullptr || v->length <= 0) return {};
  return {v->payload.text, strnlen(v->payload.text, static_cast<std::size_t>(v->length))};
}

}  // namespace

Value* new_result(eval_context* context, int32_t type) {
  auto* v = static_cast<Value*>(newNode(TW_NODE_SIZE_VALUE, TW_KIND_VALUE, context->pool));
  if (v != nullptr) v->type = type;
  return v;
}

// The bounds are tested first because converting a double outside the int32_t range is undefined.
// Inside it the fraction is dropped, so 2.9 gives 2 and -2.9 gives -2.
int32_t saturate_int32(double d) {
  if (std::isnan(d)) return 0;
  if (d <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (d >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(d);
}

// The length excludes the terminating zero, which is added here, and has to stay below INT32_MAX
// because the value stores it as an int32_t. The caller fills the bytes afterwards.
char* text_buffer(eval_context* context, Value* result, std::size_t length) {
  if (length >= static_cast<std::size_t>(INT32_MAX)) fail_memory(context);
  auto* text = static_cast<char*>(tw_mem_alloc(context->pool, length + 1));
  if (text == nullptr) fail_memory(context);
  text[length] = '\0';
  result->type = TW_VALUE_CHAR;
  result->payload.text = text;
  result->inline_data = 0;
  result->length = static_cast<int32_t>(length);
  return text;
}

Value* text_result(eval_context* context, Value* result, std::string_view text) {
  char* out = text_buffer(context, result, text.size());
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return result;
}

// Attaches an empty text first, so that a NULL character result has a payload before null_result
// marks it.
Value* null_text_result(eval_context* context, Value* result) {
  text_buffer(context, result, 0);
  return null_result(result);
}

// Short text is viewed in place, a long text that fits first_ is viewed there, and a longer one is
// copied to the pool, the one case in which the destructor has something to free. A long value
// without long_data counts as NULL.
text_argument::text_argument(eval_context* context, const Value* value) : pool_(context->pool) {
  if (is_null(value)) {
    null_ = true;
    return;
  }
  if (!is_long_text(value)) {
    text_ = text_in_place(value);
    return;
  }
  if (value->long_data == nullptr) {
    null_ = true;
    return;
  }
  const tw::long_read_from_start from_start(value->long_data);
  const first_piece piece = extract_first(context, value->long_data, first_, sizeof first_);
  if (piece.null) {
    null_ = true;
    return;
  }
  if (piece.result == 0) {
    text_ = {first_, static_cast<std::size_t>(piece.total)};
    return;
  }
  // The rest goes behind the first character, in one extraction.
  const auto total = static_cast<std::size_t>(piece.total);
  owned_ = static_cast<char*>(tw_mem_alloc(pool_, total + 1));
  if (owned_ == nullptr) fail_memory(context);
  owned_[0] = first_[0];
  SQLLEN rest = 0;
  // For a text of 5 bytes owned_ has 6: one is already in place, and the extraction gets room for
  // 5, the 4 that remain and a terminator. A rest other than 4 means the pieces do not add up to
  // the total.
  if (extract_from_long_buffer(value->long_data, owned_ + 1, piece.total, &rest) != 0 ||
      rest != piece.total - 1) {
    // A throwing constructor runs no destructor.
    tw_mem_free(pool_, owned_);
    owned_ = nullptr;
    fail(context, "HY000", kExtractError);
  }
  text_ = {owned_, total};
}

text_argument::~text_argument() {
  if (owned_ != nullptr) tw_mem_free(pool_, owned_);
}

// Returns -1 for NULL, which no length can be. A long text is measured by the total its first
// small extraction reports, without a copy on the pool.
int64_t text_length(eval_context* context, const Value* value) {
  if (is_null(value)) return -1;
  if (!is_long_text(value)) return static_cast<int64_t>(text_in_place(value).size());
  if (value->long_data == nullptr) return -1;
  const tw::long_read_from_start from_start(value->long_data);
  char first[2];
  const first_piece piece = extract_first(context, value->long_data, first, sizeof first);
  return piece.null ? -1 : piece.total;
}

// Returns false for NULL and leaves byte alone; an empty text returns true with byte 0.
bool first_byte(eval_context* context, const Value* value, unsigned char* byte) {
  if (is_null(value)) return false;
  if (!is_long_text(value)) {
    const std::string_view text = text_in_place(value);
    *byte = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
    return true;
  }
  if (value->long_data == nullptr) return false;
  const tw::long_read_from_start from_start(value->long_data);
  char first[21];
  const first_piece piece = extract_first(context, value->long_data, first, sizeof first);
  if (piece.null) return false;
  *byte = piece.total > 0 ? static_cast<unsigned char>(first[0]) : 0;
  return true;
}

}  // namespace tw::functions

extern "C" {

// A null return has several causes: no implementation, walk mode for a function other than IFNULL,
// or an implementation that returned null itself, as the character functions do when they get no
// result node.
Value* execute_function(const function_info* info, eval_context* context, int32_t argument_count,
                        void** arguments, eval_walk_callback callback, void* callback_arg) {
  if (info == nullptr || info->implementation == nullptr) return nullptr;
  // Walk mode evaluates nothing; IFNULL alone passes the walk on to its
  // arguments.
  if (callback != nullptr && info->implementation != &func_ifnull) return nullptr;
  return info->implementation(context, argument_count, arguments, callback, callback_arg);
}

void exec_distinct_error(eval_context* context, const char* sqlstate, const char* message) {
  tw::raise_eval_error(context, "ODBC3.0", sqlstate, message);
}

}  // extern "C"
