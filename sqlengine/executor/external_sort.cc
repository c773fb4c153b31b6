// The external sort: rows and entries held in memory within the budget, the
// in-memory merge sort of entries, the move to the row spool beyond the
// budget, the runs and the single-pass merge of all runs, and reading the
// rows back in order.
#include "sqlengine/executor/external_sort.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sqlengine/executor/temp_files.h"
#include "support/tw_registry.h"
#include "support/tw_statement_poll.h"
#include "support/tw_value_flat.h"

namespace {

// Numbers the run and merge files of this process.
unsigned sort_counter = 0;

constexpr int32_t record_number_size = 8;

registry* settings_of(const engine_statement* stmt) {
  return stmt != nullptr && stmt->env != nullptr ? stmt->env->registry : nullptr;
}

int64_t budget_setting(registry* settings) {
  if (settings == nullptr) return TW_SORT_DEFAULT_BUDGET;
  char text[30];
  get_default(settings, "sort_mem_size", text, sizeof text);
  const long kilobytes = std::atol(text);
  return kilobytes > 0 ? static_cast<int64_t>(kilobytes) * 1024 : TW_SORT_DEFAULT_BUDGET;
}

unsigned char* alloc(sort_handle* h, std::size_t length) {
  return static_cast<unsigned char*>(tw_mem_alloc(h->pool, length > 0 ? length : 1));
}

std::size_t entries_bytes(const sort_handle* h, int64_t n) {
  return static_cast<std::size_t>(n) * static_cast<std::size_t>(h->entry_length);
}

int64_t record_number_of(const sort_handle* h, const unsigned char* entry) {
  int64_t n = 0;
  std::memcpy(&n, entry + h->key_length, sizeof n);
  return n;
}

int32_t compare(const sort_handle* h, const unsigned char* a, const unsigned char* b) {
  int32_t at = 0;
  for (int32_t k = 0; k < h->key_count; ++k) {
    int32_t c = compare_dm(reinterpret_cast<const dm_item*>(a + at),
                           reinterpret_cast<const dm_item*>(b + at));
    if (c != 0) {
      if ((h->keys[k].flags & TW_SORT_DESCENDING) != 0) c = -c;
      return c;
    }
    at += h->keys[k].length;
  }
  return 0;
}

// Room for n entries in the buffer, keeping the ones it holds.
bool reserve_entries(sort_handle* h, int64_t n) {
  if (n <= h->allocated_entries) return true;
  // Doubling, but never past the spilling buffer's size unless asked.
  const int64_t room = std::max(n, std::min(std::max<int64_t>(2 * h->allocated_entries, 64), h->buffer_capacity));
  unsigned char* grown = alloc(h, entries_bytes(h, room));
  if (grown == nullptr) return false;
  if (h->buffer != nullptr) {
    std::memcpy(grown, h->buffer, entries_bytes(h, h->buffer_count));
    tw_mem_free(h->pool, h->buffer);
  }
  h->buffer = grown;
  h->buffer_cursor = grown + entries_bytes(h, h->buffer_count);
  h->allocated_entries = room;
  return true;
}

// Room for n entries in the scratch area; its contents need not stay.
bool reserve_scratch(sort_handle* h, int64_t n) {
  if (n <= h->scratch_entries) return true;
  if (h->scratch != nullptr) tw_mem_free(h->pool, h->scratch);
  h->scratch = alloc(h, entries_bytes(h, n));
  h->scratch_entries = h->scratch != nullptr ? n : 0;
  return h->scratch != nullptr;
}

unsigned char* memory_row(const sort_handle* h, int64_t record) {
  return h->row_blocks[record / h->rows_per_block] +
         static_cast<std::size_t>(record % h->rows_per_block) * static_cast<std::size_t>(h->row_length);
}

// Whether one more row and its entry stay within the budget.
bool fits_in_memory(const sort_handle* h) {
  return (h->row_total + 1) * (static_cast<int64_t>(h->entry_length) + h->row_length) <= h->budget;
}

// Keeps the row as record number `record` of the in-memory store.
bool store_in_memory(sort_handle* h, const void* row, int64_t record) {
  const int64_t block = record / h->rows_per_block;
  if (record % h->rows_per_block == 0) {
    if (block >= h->block_capacity) {
      const int64_t capacity = std::max<int64_t>(16, 2 * h->block_capacity);
      auto* blocks = reinterpret_cast<unsigned char**>(
          alloc(h, sizeof(unsigned char*) * static_cast<std::size_t>(capacity)));
      if (blocks == nullptr) return false;
      if (h->row_blocks != nullptr) {
        std::memcpy(blocks, h->row_blocks, sizeof(unsigned char*) * static_cast<std::size_t>(h->block_capacity));
        tw_mem_free(h->pool, h->row_blocks);
      }
      h->row_blocks = blocks;
      h->block_capacity = capacity;
    }
    h->row_blocks[block] =
        alloc(h, static_cast<std::size_t>(h->rows_per_block) * static_cast<std::size_t>(h->row_length));
    if (h->row_blocks[block] == nullptr) return false;
  }
  std::memcpy(memory_row(h, record), row, static_cast<std::size_t>(h->row_length));
  return true;
}

bool cancelled(sort_handle* h) { return h->stmt != nullptr && check_timeout(h->stmt) != 0; }

int32_t file_error(sort_handle* h) {
  h->last_error = errno != 0 ? errno : EIO;
  return TW_SORT_FILE_ERROR;
}

int32_t spool_error(sort_handle* h) {
  rs_file_error(h->row_spool, &h->last_error, nullptr);
  return TW_SORT_FILE_ERROR;
}

// The budget is exceeded: the rows held so far go to the row spool under
// their record numbers, so their entries stay valid, and the buffer takes
// its full size for the runs.
int32_t leave_memory(sort_handle* h) {
  h->row_spool = rs_open_file(h->row_length, settings_of(h->stmt));
  if (h->row_spool == nullptr) return TW_SORT_NO_MEMORY;
  for (int64_t record = 0; record < h->row_total; ++record) {
    rs_file_seek(h->row_spool, record);
    if (rs_file_write(memory_row(h, record), h->row_length, h->row_spool) != h->row_length) {
      return spool_error(h);
    }
  }
  rs_file_seek(h->row_spool, h->row_total);
  for (int64_t block = 0; block * h->rows_per_block < h->row_total; ++block) {
    tw_mem_free(h->pool, h->row_blocks[block]);
  }
  tw_mem_free(h->pool, h->row_blocks);
  h->row_blocks = nullptr;
  h->block_capacity = 0;
  h->in_memory = 0;
  if (!reserve_entries(h, h->buffer_capacity)) return TW_SORT_NO_MEMORY;
  h->buffer_free = h->buffer_capacity - h->buffer_count;
  return TW_SORT_OK;
}

// Stable top-down merge sort of n entries at base; ties keep the first
// half's entry first.
void merge_sort(sort_handle* h, unsigned char* base, int64_t n, unsigned char* scratch) {
  const std::size_t e = static_cast<std::size_t>(h->entry_length);
  if (n < 2) return;
  if (n == 2) {
    if (compare(h, base, base + e) > 0) {
      std::memcpy(scratch, base, e);
      std::memcpy(base, base + e, e);
      std::memcpy(base + e, scratch, e);
    }
    return;
  }
  const int64_t first_count = n / 2;
  unsigned char* second = base + entries_bytes(h, first_count);
  merge_sort(h, base, first_count, scratch);
  merge_sort(h, second, n - first_count, scratch);
  const unsigned char* a = base;
  const unsigned char* a_end = second;
  const unsigned char* b = second;
  const unsigned char* b_end = base + entries_bytes(h, n);
  unsigned char* out = scratch;
  while (a < a_end && b < b_end) {
    if (compare(h, a, b) <= 0) {
      std::memcpy(out, a, e);
      a += e;
    } else {
      std::memcpy(out, b, e);
      b += e;
    }
    out += e;
  }
  if (a < a_end) {
    std::memcpy(out, a, static_cast<std::size_t>(a_end - a));
    out += a_end - a;
  }
  std::memcpy(base, scratch, static_cast<std::size_t>(out - scratch));
}

int32_t sortlines(sort_handle* h, unsigned char* entries, int64_t n) {
  if (cancelled(h)) return TW_SORT_CANCELLED;
  const std::size_t e = static_cast<std::size_t>(h->entry_length);
  bool all_equal = true;
  for (int64_t i = 1; i < n && all_equal; ++i) {
    all_equal = compare(h, entries + (static_cast<std::size_t>(i) - 1) * e,
                        entries + static_cast<std::size_t>(i) * e) == 0;
  }
  if (all_equal) return TW_SORT_OK;
  if (!reserve_scratch(h, n)) return TW_SORT_NO_MEMORY;
  merge_sort(h, entries, n, h->scratch);
  return TW_SORT_OK;
}

int32_t flush_buffer(sort_handle* h) {
  if (h->run_count >= h->run_capacity) {
    const int32_t capacity = h->run_capacity + TW_SORT_RUN_TABLE_STEP;
    auto* counts = reinterpret_cast<int64_t*>(alloc(h, sizeof(int64_t) * static_cast<std::size_t>(capacity)));
    auto* offsets = reinterpret_cast<off_t*>(alloc(h, sizeof(off_t) * static_cast<std::size_t>(capacity)));
    if (counts == nullptr || offsets == nullptr) return TW_SORT_NO_MEMORY;
    std::memcpy(counts, h->run_entry_counts, sizeof(int64_t) * static_cast<std::size_t>(h->run_count));
    std::memcpy(offsets, h->run_offsets, sizeof(off_t) * static_cast<std::size_t>(h->run_count));
    tw_mem_free(h->pool, h->run_entry_counts);
    tw_mem_free(h->pool, h->run_offsets);
    h->run_entry_counts = counts;
    h->run_offsets = offsets;
    h->run_capacity = capacity;
  }
  const int32_t code = sortlines(h, h->buffer, h->buffer_count);
  if (code != TW_SORT_OK) return code;
  if (h->run_file < 0) {
    h->run_file = tw::executor::open_temp_file(settings_of(h->stmt), "sort_path", "sort", ".tmp",
                                               sort_counter);
    if (h->run_file < 0) return file_error(h);
  }
  const off_t end = h->run_count == 0
                        ? 0
                        : h->run_offsets[h->run_count - 1] +
                              static_cast<off_t>(entries_bytes(h, h->run_entry_counts[h->run_count - 1]));
  if (!tw::executor::write_at(h->run_file, h->buffer, entries_bytes(h, h->buffer_count), end)) {
    return file_error(h);
  }
  h->run_offsets[h->run_count] = end;
  h->run_entry_counts[h->run_count] = h->buffer_count;
  h->run_count += 1;
  h->buffer_count = 0;
  h->buffer_free = h->buffer_capacity;
  h->buffer_cursor = h->buffer;
  return TW_SORT_OK;
}

// Reads the entries of one run a chunk at a time during the merge.
struct run_reader {
  unsigned char* chunk;   // chunk_entries entries
  int64_t chunk_entries;
  int64_t buffered;       // entries read into the chunk
  int64_t next;           // next entry of the chunk
};

// The run's next entry, read ahead into its chunk; nullptr with the code set
// on a failed read.
const unsigned char* run_entry(sort_handle* h, int32_t run, run_reader& r, int32_t& code) {
  if (r.next < r.buffered) return r.chunk + entries_bytes(h, r.next);
  const int64_t n = std::min(r.chunk_entries, h->run_entry_counts[run]);
  if (!tw::executor::read_at(h->run_file, r.chunk, entries_bytes(h, n), h->run_offsets[run])) {
    code = file_error(h);
    return nullptr;
  }
  r.buffered = n;
  r.next = 0;
  return r.chunk;
}

void advance_run(sort_handle* h, int32_t run, run_reader& r) {
  r.next += 1;
  h->run_offsets[run] += h->entry_length;
  h->run_entry_counts[run] -= 1;
  if (h->run_entry_counts[run] < 1) h->run_entry_counts[run] = -1;
}

int32_t merge(sort_handle* h) {
  // The sort buffer is free now: each run reads ahead through its share of
  // it, and the merged entries gather in the scratch area.
  const int32_t runs = h->run_count;
  auto* readers = reinterpret_cast<run_reader*>(alloc(h, sizeof(run_reader) * static_cast<std::size_t>(runs)));
  if (readers == nullptr) return TW_SORT_NO_MEMORY;
  int64_t share = h->buffer_capacity / runs;
  unsigned char* chunks = h->buffer;
  if (share < 1) {
    share = 1;
    chunks = alloc(h, entries_bytes(h, runs));
    if (chunks == nullptr) return TW_SORT_NO_MEMORY;
  }
  for (int32_t i = 0; i < runs; ++i) {
    readers[i] = run_reader{chunks + entries_bytes(h, share * i), share, 0, 0};
    if (h->run_entry_counts[i] < 1) h->run_entry_counts[i] = -1;
  }
  if (!reserve_scratch(h, std::max<int64_t>(1, h->buffer_capacity))) return TW_SORT_NO_MEMORY;
  const int64_t out_capacity = h->scratch_entries;
  unsigned char* out = h->scratch;
  int64_t out_count = 0;
  off_t out_offset = 0;
  int64_t written = 0;
  auto flush_out = [&]() {
    if (out_count == 0) return true;
    if (!tw::executor::write_at(h->merge_file, out, entries_bytes(h, out_count), out_offset)) return false;
    out_offset += static_cast<off_t>(entries_bytes(h, out_count));
    out_count = 0;
    return true;
  };
  int32_t code = TW_SORT_OK;
  for (;;) {
    if (cancelled(h)) return TW_SORT_CANCELLED;
    int32_t best = -1;
    const unsigned char* best_entry = nullptr;
    for (int32_t i = 0; i < runs; ++i) {
      if (h->run_entry_counts[i] == -1) continue;
      const unsigned char* e = run_entry(h, i, readers[i], code);
      if (e == nullptr) return code;
      if (best < 0 || compare(h, best_entry, e) > 0) {
        best = i;
        best_entry = e;
      }
    }
    if (best < 0) break;
    const bool keep = !h->distinct_active || h->distinct_first != 0 ||
                      compare(h, best_entry, h->previous_entry) != 0;
    if (keep) {
      if (h->distinct_active) {
        std::memcpy(h->previous_entry, best_entry, static_cast<std::size_t>(h->entry_length));
        h->distinct_first = 0;
      }
      std::memcpy(out + entries_bytes(h, out_count), best_entry, static_cast<std::size_t>(h->entry_length));
      out_count += 1;
      written += 1;
      if (out_count == out_capacity && !flush_out()) return file_error(h);
    }
    advance_run(h, best, readers[best]);
  }
  if (!flush_out()) return file_error(h);
  h->row_total = written;
  h->merge_read_offset = 0;
  h->merge_buffered = 0;
  h->merge_next = 0;
  return TW_SORT_OK;
}

int32_t read_row(sort_handle* h, const unsigned char* entry, void* row_out) {
  if (h->in_memory != 0) {
    std::memcpy(row_out, memory_row(h, record_number_of(h, entry)), static_cast<std::size_t>(h->row_length));
    return TW_SORT_OK;
  }
  rs_file_seek(h->row_spool, record_number_of(h, entry));
  if (rs_file_read(row_out, h->row_length, h->row_spool) != h->row_length) return spool_error(h);
  return TW_SORT_OK;
}

void release_sort(sort_handle* h) {
  if (h->merge_file >= 0) close(h->merge_file);
  if (h->run_file >= 0) close(h->run_file);
  rs_file_close(h->row_spool);
  tw_mem_release_handle(h->pool);
}

}  // namespace

extern "C" {

int32_t SORTbegin(int32_t row_length, int32_t distinct, int32_t key_count, const sort_key* keys,
                  sort_handle** handle_out, tw_mem_handle* parent_pool, engine_statement* stmt) {
  if (row_length < 1 || key_count < 1 || keys == nullptr || handle_out == nullptr) {
    return TW_SORT_BAD_ARGUMENTS;
  }
  int64_t key_length = 0;
  for (int32_t k = 0; k < key_count; ++k) {
    if (keys[k].length < 1 || keys[k].offset < 0 ||
        static_cast<int64_t>(keys[k].offset) + keys[k].length > row_length) {
      return TW_SORT_BAD_ARGUMENTS;
    }
    key_length += keys[k].length;
  }
  if (key_length > INT32_MAX - record_number_size) return TW_SORT_BAD_ARGUMENTS;
  tw_mem_handle* pool = tw_mem_alloc_handle(parent_pool);
  if (pool == nullptr) return TW_SORT_NO_MEMORY;
  auto* h = static_cast<sort_handle*>(tw_mem_alloc(pool, sizeof(sort_handle)));
  if (h == nullptr) {
    tw_mem_release_handle(pool);
    return TW_SORT_NO_MEMORY;
  }
  std::memset(h, 0, sizeof *h);
  h->pool = pool;
  h->merge_file = -1;
  h->run_file = -1;
  h->stmt = stmt;
  h->row_length = row_length;
  h->distinct = distinct != 0 ? 1 : 0;
  h->distinct_active = h->distinct;
  h->distinct_first = 1;
  h->key_count = key_count;
  h->key_length = static_cast<int32_t>(key_length);
  h->entry_length = h->key_length + record_number_size;
  h->budget = budget_setting(settings_of(stmt));
  h->buffer_capacity = h->budget / h->entry_length;
  h->buffer_free = h->buffer_capacity;
  h->in_memory = 1;
  h->rows_per_block = std::max<int64_t>(1, TW_SORT_BLOCK_BYTES / row_length);
  h->run_capacity = TW_SORT_RUN_TABLE_FIRST;
  h->keys = reinterpret_cast<sort_key*>(alloc(h, sizeof(sort_key) * static_cast<std::size_t>(key_count)));
  h->run_entry_counts = reinterpret_cast<int64_t*>(alloc(h, sizeof(int64_t) * TW_SORT_RUN_TABLE_FIRST));
  h->run_offsets = reinterpret_cast<off_t*>(alloc(h, sizeof(off_t) * TW_SORT_RUN_TABLE_FIRST));
  h->previous_entry = alloc(h, static_cast<std::size_t>(h->entry_length));
  h->pushed_row = alloc(h, static_cast<std::size_t>(row_length));
  h->current_entry = alloc(h, static_cast<std::size_t>(h->entry_length));
  if (h->keys == nullptr || !reserve_entries(h, 1) || h->run_entry_counts == nullptr || h->run_offsets == nullptr || h->previous_entry == nullptr ||
      h->pushed_row == nullptr || h->current_entry == nullptr) {
    release_sort(h);
    return TW_SORT_NO_MEMORY;
  }
  std::memcpy(h->keys, keys, sizeof(sort_key) * static_cast<std::size_t>(key_count));
  *handle_out = h;
  return TW_SORT_OK;
}

int32_t SORTput(sort_handle* h, const void* row) {
  if (h == nullptr || row == nullptr) return TW_SORT_BAD_ARGUMENTS;
  if (h->executed != 0) return TW_SORT_OK;
  if (h->in_memory != 0 && !fits_in_memory(h)) {
    const int32_t code = leave_memory(h);
    if (code != TW_SORT_OK) return code;
  }
  if (h->in_memory != 0) {
    if (!reserve_entries(h, h->buffer_count + 1)) return TW_SORT_NO_MEMORY;
  } else if (h->buffer_free < 1) {
    // A budget below one entry holds nothing: such keys cannot be sorted.
    if (h->buffer_capacity < 1) return TW_SORT_NO_MEMORY;
    const int32_t code = flush_buffer(h);
    if (code != TW_SORT_OK) return code;
  }
  const auto* bytes = static_cast<const unsigned char*>(row);
  unsigned char* entry = h->buffer_cursor;
  int32_t at = 0;
  for (int32_t k = 0; k < h->key_count; ++k) {
    std::memcpy(entry + at, bytes + h->keys[k].offset, static_cast<std::size_t>(h->keys[k].length));
    at += h->keys[k].length;
  }
  const int64_t record = h->row_total;
  std::memcpy(entry + at, &record, sizeof record);
  if (h->in_memory != 0) {
    if (!store_in_memory(h, row, record)) return TW_SORT_NO_MEMORY;
  } else {
    rs_file_seek(h->row_spool, record);
    if (rs_file_write(row, h->row_length, h->row_spool) != h->row_length) return spool_error(h);
    rs_file_seek(h->row_spool, record + 1);
  }
  h->buffer_cursor += h->entry_length;
  h->buffer_free -= 1;
  h->buffer_count += 1;
  h->row_total += 1;
  return TW_SORT_OK;
}

int32_t SORTexecute(sort_handle* h) {
  if (h == nullptr) return TW_SORT_BAD_ARGUMENTS;
  if (h->executed != 0) return TW_SORT_OK;
  h->executed = 1;
  if (h->run_count == 0) {
    const int32_t code = sortlines(h, h->buffer, h->buffer_count);
    h->buffer_cursor = h->buffer;
    return code;
  }
  if (h->buffer_count > 0) {
    const int32_t code = flush_buffer(h);
    if (code != TW_SORT_OK) return code;
  }
  h->merge_file = tw::executor::open_temp_file(settings_of(h->stmt), "sort_path", "sort", ".mrg",
                                               sort_counter);
  if (h->merge_file < 0) return file_error(h);
  return merge(h);
}

int32_t SORTget(sort_handle* h, void* row_out) {
  if (h == nullptr || row_out == nullptr) return TW_SORT_BAD_ARGUMENTS;
  if (h->pushed != 0) {
    std::memcpy(row_out, h->pushed_row, static_cast<std::size_t>(h->row_length));
    h->pushed = 0;
    return TW_SORT_OK;
  }
  if (h->rows_returned >= h->row_total) return TW_SORT_NO_MORE_ROWS;
  if (h->run_count == 0) {
    const unsigned char* end = h->buffer + entries_bytes(h, h->buffer_count);
    while (h->buffer_cursor < end) {
      const unsigned char* entry = h->buffer_cursor;
      h->buffer_cursor += h->entry_length;
      h->rows_returned += 1;
      if (h->distinct_active) {
        if (h->distinct_first == 0 && compare(h, entry, h->previous_entry) == 0) continue;
        std::memcpy(h->previous_entry, entry, static_cast<std::size_t>(h->entry_length));
        h->distinct_first = 0;
      }
      return read_row(h, entry, row_out);
    }
    return TW_SORT_NO_MORE_ROWS;
  }
  // After a merge: the merge file is read back through the sort buffer.
  if (h->merge_next >= h->merge_buffered) {
    const int64_t n = std::min(std::max<int64_t>(1, h->buffer_capacity), h->row_total - h->rows_returned);
    if (!tw::executor::read_at(h->merge_file, h->buffer, entries_bytes(h, n), h->merge_read_offset)) {
      return file_error(h);
    }
    h->merge_read_offset += static_cast<off_t>(entries_bytes(h, n));
    h->merge_buffered = n;
    h->merge_next = 0;
  }
  std::memcpy(h->current_entry, h->buffer + entries_bytes(h, h->merge_next),
              static_cast<std::size_t>(h->entry_length));
  h->merge_next += 1;
  h->rows_returned += 1;
  return read_row(h, h->current_entry, row_out);
}

int32_t SORTpush(sort_handle* h, const void* row) {
  if (h == nullptr || row == nullptr) return TW_SORT_BAD_ARGUMENTS;
  std::memcpy(h->pushed_row, row, static_cast<std::size_t>(h->row_length));
  h->pushed = 1;
  return TW_SORT_OK;
}

int32_t SORTend(sort_handle* h) {
  if (h == nullptr) return TW_SORT_BAD_ARGUMENTS;
  release_sort(h);
  return TW_SORT_OK;
}

}  // extern "C"
