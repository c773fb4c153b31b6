// The text forms of values in a caller's buffer, over the one literal writer
// of value_literal.cc.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "support/tw_value_text.h"

namespace {

// Collects pieces into a fixed buffer, cutting what does not fit and always
// leaving room for the NUL.
class BufferSink {
 public:
  BufferSink(char* buffer, int32_t size) : buffer_(buffer), room_(size > 0 ? size - 1 : 0) {}

  static bool feed(std::string_view piece, void* argument) {
    auto* self = static_cast<BufferSink*>(argument);
    const size_t n = std::min(piece.size(), self->room_ - self->used_);
    if (n > 0) std::memcpy(self->buffer_ + self->used_, piece.data(), n);
    self->used_ += n;
    return n == piece.size();
  }
  void finish() { buffer_[used_] = '\0'; }

 private:
  char* buffer_;
  size_t room_;
  size_t used_ = 0;
};

bool usable(const char* buffer, int32_t size) { return buffer != nullptr && size > 0; }

std::string_view text_or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

extern "C" {

const char* value_as_text(const Value* value, char* buffer, int32_t buffer_size) {
  if (value == nullptr || value->null_indicator != 0) return "NULL";
  if (!usable(buffer, buffer_size)) return buffer;
  BufferSink sink(buffer, buffer_size);
  tw::value_literal_text(*value, &BufferSink::feed, &sink);
  sink.finish();
  return buffer;
}

char* value_as_text_ex(const Value* value, char* buffer, int32_t buffer_size,
                       const char* date_prefix, const char* date_suffix, const char* time_prefix,
                       const char* time_suffix, const char* timestamp_prefix,
                       const char* timestamp_suffix) {
  if (!usable(buffer, buffer_size)) return buffer;
  BufferSink sink(buffer, buffer_size);
  if (value == nullptr) {
    BufferSink::feed("NULL", &sink);
  } else {
    const tw::datetime_brackets brackets{
        text_or_empty(date_prefix),      text_or_empty(date_suffix),
        text_or_empty(time_prefix),      text_or_empty(time_suffix),
        text_or_empty(timestamp_prefix), text_or_empty(timestamp_suffix)};
    tw::value_literal_text(*value, brackets, &BufferSink::feed, &sink);
  }
  sink.finish();
  return buffer;
}

char* interval_as_text(const Value* value, char* buffer, int32_t buffer_size, int32_t with_keyword) {
  if (!usable(buffer, buffer_size)) return buffer;
  BufferSink sink(buffer, buffer_size);
  if (value != nullptr) {
    tw::interval_literal_text(*value, with_keyword != 0, &BufferSink::feed, &sink);
  }
  sink.finish();
  return buffer;
}

}  // extern "C"
