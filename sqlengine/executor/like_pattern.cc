// LIKE patterns: the compiler from pattern text to the byte program, and the
// matcher, which runs the program as a set of live program positions over the
// subject, one subject character at a time. Every position is visited at most
// once per character, so no pattern (however many "%" it holds) makes the
// match backtrack: the cost is the subject's length times the program's.
#include "sqlengine/executor/like_pattern.h"

#include <cstring>
#include <vector>

#include "support/tw_long_buffer.h"

namespace {

// Writes the program of text into out (room for 2n + 1 bytes).
void compile(const char* text, size_t length, char escape, unsigned char* out) {
  size_t i = 0;
  while (i < length) {
    const char c = text[i++];
    if (c == '_') {
      *out++ = TW_LIKE_ANY_ONE;
    } else if (c == '%') {
      *out++ = TW_LIKE_ANY_RUN;
    } else if (c == escape && i < length) {
      *out++ = TW_LIKE_LITERAL;
      *out++ = static_cast<unsigned char>(text[i++]);
    } else {
      // A final escape character has nothing to escape: it stands for itself.
      *out++ = TW_LIKE_LITERAL;
      *out++ = static_cast<unsigned char>(c);
    }
  }
  *out = TW_LIKE_END;
}

char escape_of(const sql_like* like) {
  const Node* e = like->escape;
  if (e != nullptr && e->kind == TW_KIND_VALUE) {
    const auto* v = reinterpret_cast<const Value*>(e);
    if (v->type == TW_VALUE_CHAR && v->null_indicator == 0 && v->payload.text != nullptr &&
        v->payload.text[0] != '\0') {
      return v->payload.text[0];
    }
  }
  return '\\';
}

// The match as a set of live program offsets. An offset is live when the
// characters read so far can bring the program there; "%" offsets are
// closed over (a live "%" makes the code after it live too).
class Matcher {
 public:
  Matcher(const unsigned char* program, size_t size)
      : program_(program), size_(size), mark_(size, 0) {
    current_.reserve(size);
    next_.reserve(size);
    add(current_, 0);
  }

  // False once nothing is live: the rest of the subject cannot match.
  bool step(unsigned char c) {
    ++generation_;
    next_.clear();
    for (size_t at : current_) {
      switch (program_[at]) {
        case TW_LIKE_LITERAL:
          if (program_[at + 1] == c) add(next_, at + 2);
          break;
        case TW_LIKE_ANY_ONE:
          add(next_, at + 1);
          break;
        case TW_LIKE_ANY_RUN:
          add(next_, at);
          break;
        default:
          break;  // the end code consumes nothing
      }
    }
    current_.swap(next_);
    return !current_.empty();
  }

  bool accepted() const {
    for (size_t at : current_) {
      if (program_[at] == TW_LIKE_END) return true;
    }
    return false;
  }

  // True when only a final "%" (and the end after it) is live: any rest of
  // the subject matches.
  bool settled() const {
    for (size_t at : current_) {
      if (program_[at] == TW_LIKE_ANY_RUN && at + 1 < size_ && program_[at + 1] == TW_LIKE_END) {
        return true;
      }
    }
    return false;
  }

 private:
  void add(std::vector<size_t>& set, size_t at) {
    while (at < size_) {
      if (mark_[at] == generation_ + 1) return;
      mark_[at] = generation_ + 1;
      set.push_back(at);
      if (program_[at] != TW_LIKE_ANY_RUN) return;
      ++at;  // "%" may match nothing
    }
  }

  const unsigned char* program_;
  size_t size_;
  std::vector<size_t> mark_;
  size_t generation_ = 0;
  std::vector<size_t> current_;
  std::vector<size_t> next_;
};

// Matching a text held in memory, without the set where the program has no
// "%" (a plain walk) so that most rows cost no allocation.
int32_t match_text(const unsigned char* program, size_t size, const unsigned char* text,
                   size_t length) {
  if (program[0] == TW_LIKE_LITERAL && (length == 0 || text[0] != program[1])) return 0;
  if (std::memchr(program, TW_LIKE_ANY_RUN, size) == nullptr) {
    size_t at = 0;
    size_t i = 0;
    while (program[at] != TW_LIKE_END) {
      if (i == length) return 0;
      if (program[at] == TW_LIKE_LITERAL) {
        if (program[at + 1] != text[i]) return 0;
        at += 2;
      } else {
        at += 1;
      }
      ++i;
    }
    return i == length ? 1 : 0;
  }
  Matcher m(program, size);
  for (size_t i = 0; i < length; ++i) {
    if (m.settled()) return 1;
    if (!m.step(text[i])) return 0;
  }
  return m.accepted() ? 1 : 0;
}

// Long data is read once from its start, a piece at a time; the buffer is
// rewound before and after.
int32_t match_long(const unsigned char* program, size_t size, long_buffer* buffer) {
  if (buffer == nullptr) return 0;
  rewind_long_buffer(buffer);
  Matcher m(program, size);
  int32_t result = -1;
  bool first = true;
  char piece[TW_LONG_BUFFER_PIECE + 1];
  for (;;) {
    SQLLEN remaining = 0;
    const int32_t before = buffer->position;
    const int32_t read = extract_from_long_buffer(buffer, piece, sizeof piece, &remaining);
    if (read < 0) {
      result = 0;
      break;
    }
    const int32_t got = buffer->position - before;
    for (int32_t i = 0; i < got && result < 0; ++i) {
      const auto c = static_cast<unsigned char>(piece[i]);
      if (first && program[0] == TW_LIKE_LITERAL && c != program[1]) result = 0;
      first = false;
      if (result < 0 && m.settled()) result = 1;
      if (result < 0 && !m.step(c)) result = 0;
    }
    if (result >= 0 || read == 0 || got == 0) break;
  }
  if (result < 0) result = m.accepted() ? 1 : 0;
  rewind_long_buffer(buffer);
  return result;
}

}  // namespace

extern "C" {

int32_t compile_like(sql_like* like, tw_mem_handle* memory, eval_context* context) {
  if (like == nullptr || memory == nullptr) return -1;
  Value* program = NewValue(memory, 0);
  if (program == nullptr) return -1;
  program->type = TW_VALUE_CHAR;
  program->length = 0;
  program->data_length = 0;
  program->null_indicator = 0;

  Value* pattern = nullptr;
  bool evaluated = false;
  if (context != nullptr && context->evaluate != nullptr) {
    pattern = context->evaluate(like->pattern, context, nullptr, nullptr, 0);
    evaluated = true;
  } else if (like->pattern != nullptr && like->pattern->kind == TW_KIND_VALUE) {
    pattern = reinterpret_cast<Value*>(like->pattern);
  }

  int32_t answer = 0;
  if (pattern == nullptr || pattern->null_indicator != 0) {
    program->null_indicator = -1;
  } else {
    char long_text[TW_LIKE_LONG_PATTERN_LIMIT + 2];
    const char* text = "";
    size_t length = 0;
    if (pattern->long_data != nullptr) {
      rewind_long_buffer(pattern->long_data);
      SQLLEN remaining = 0;
      long_text[0] = '\0';
      extract_from_long_buffer(pattern->long_data, long_text, TW_LIKE_LONG_PATTERN_LIMIT + 1,
                               &remaining);
      rewind_long_buffer(pattern->long_data);
      text = long_text;
      length = std::strlen(long_text);
    } else if (pattern->type == TW_VALUE_CHAR && pattern->payload.text != nullptr) {
      text = pattern->payload.text;
      length = std::strlen(text);
    }
    auto* code = static_cast<unsigned char*>(tw_mem_alloc(memory, 2 * length + 1));
    if (code == nullptr) {
      answer = -1;
    } else {
      compile(text, length, escape_of(like), code);
      program->payload.bytes = code;
      program->length = static_cast<int32_t>(2 * length + 1);
    }
  }
  if (answer == 0) like->program = program;
  if (evaluated && pattern != nullptr) release_value(context->pool, pattern);
  return answer;
}

int32_t check_like(const sql_like* like, const Value* subject) {
  if (like == nullptr || subject == nullptr) return 0;
  const Value* program = like->program;
  if (program == nullptr || program->null_indicator != 0 || program->payload.bytes == nullptr) {
    return 0;
  }
  const unsigned char* code = program->payload.bytes;
  const auto size = static_cast<size_t>(program->length);
  if (subject->type == TW_VALUE_LONG_CHAR || subject->long_data != nullptr) {
    return match_long(code, size, subject->long_data);
  }
  if (subject->type != TW_VALUE_CHAR) return 0;
  const char* text = subject->payload.text != nullptr ? subject->payload.text : "";
  return match_text(code, size, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

}  // extern "C"
