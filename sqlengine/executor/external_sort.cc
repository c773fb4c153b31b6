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

// Rows put while hashing before the groups are judged too many (more than
// half the rows): then the rows are merge-sorted instead.
constexpr int64_t hash_trial_rows = 1024;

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

uint32_t little_endian_32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// compare_dm of two items; two INTEGER or two BIGINT values, the keys of
// most sorts, are read directly, in the same order, without making Values.
int32_t compare_items(const unsigned char* a, const unsigned char* b) {
  const auto a_length = static_cast<int32_t>(little_endian_32(a));
  const auto b_length = static_cast<int32_t>(little_endian_32(b));
  const uint32_t type = little_endian_32(a + 8);
  if (a_length >= 0 && b_length >= 0 && type == little_endian_32(b + 8)) {
    if (type == TW_VALUE_INTEGER && a_length >= 4 && b_length >= 4) {
      const auto x = static_cast<int32_t>(little_endian_32(a + 12));
      const auto y = static_cast<int32_t>(little_endian_32(b + 12));
      return (x > y) - (x < y);
    }
    if (type == TW_VALUE_BIGINT && a_length >= 8 && b_length >= 8) {
      const auto x = static_cast<int64_t>(little_endian_32(a + 12) | uint64_t{little_endian_32(a + 16)} << 32);
      const auto y = static_cast<int64_t>(little_endian_32(b + 12) | uint64_t{little_endian_32(b + 16)} << 32);
      return (x > y) - (x < y);
    }
  }
  return compare_dm(reinterpret_cast<const dm_item*>(a), reinterpret_cast<const dm_item*>(b));
}

int32_t compare(const sort_handle* h, const unsigned char* a, const unsigned char* b) {
  return SORTcompare_keys(h->keys, h->key_count, a, b);
}

void stop_hashing(sort_handle* h) {
  tw_mem_free(h->pool, h->group_firsts);
  tw_mem_free(h->pool, h->group_hashes);
  tw_mem_free(h->pool, h->entry_groups);
  tw_mem_free(h->pool, h->hash_slots);
  h->group_firsts = nullptr;
  h->group_hashes = nullptr;
  h->entry_groups = nullptr;
  h->hash_slots = nullptr;
  h->hashing = 0;
}

// A copy of the first `keep` elements of old in room elements; old is freed.
// NULL (old kept) when memory is short.
template <typename T>
T* grown_copy(sort_handle* h, T* old, int64_t keep, int64_t room) {
  auto* grown = reinterpret_cast<T*>(alloc(h, sizeof(T) * static_cast<std::size_t>(room)));
  if (grown == nullptr) return nullptr;
  if (old != nullptr) {
    std::memcpy(grown, old, sizeof(T) * static_cast<std::size_t>(keep));
    tw_mem_free(h->pool, old);
  }
  return grown;
}

// Room for n entries in the buffer, keeping the ones it holds (and their
// groups while hashing; hashing stops when those find no room).
bool reserve_entries(sort_handle* h, int64_t n) {
  if (n <= h->allocated_entries) return true;
  // Doubling, but never past the spilling buffer's size unless asked.
  const int64_t room = std::max(n, std::min(std::max<int64_t>(2 * h->allocated_entries, 64), h->buffer_capacity));
  unsigned char* grown = grown_copy(h, h->buffer, static_cast<int64_t>(entries_bytes(h, h->buffer_count)),
                                    static_cast<int64_t>(entries_bytes(h, room)));
  if (grown == nullptr) return false;
  h->buffer = grown;
  h->buffer_cursor = grown + entries_bytes(h, h->buffer_count);
  h->allocated_entries = room;
  if (h->hashing != 0) {
    int64_t* groups = grown_copy(h, h->entry_groups, h->buffer_count, room);
    if (groups == nullptr) {
      stop_hashing(h);
    } else {
      h->entry_groups = groups;
    }
  }
  return true;
}

uint64_t mix(uint64_t hash, const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ULL;
  return hash;
}

bool hash_keys(const sort_handle* h, const unsigned char* entry, uint64_t& out) {
  return SORThash_keys(h->keys, h->key_count, entry, &out) != 0;
}

const unsigned char* entry_at(const sort_handle* h, int64_t index) { return h->buffer + entries_bytes(h, index); }

// The hash table at twice its size (or its first one), the groups placed
// again; false when memory is short.
bool grow_hash_table(sort_handle* h) {
  const int64_t size = h->hash_size == 0 ? 1024 : 2 * h->hash_size;
  auto* slots = reinterpret_cast<int64_t*>(alloc(h, sizeof(int64_t) * static_cast<std::size_t>(size)));
  if (slots == nullptr) return false;
  std::memset(slots, 0, sizeof(int64_t) * static_cast<std::size_t>(size));
  for (int64_t g = 0; g < h->group_count; ++g) {
    auto slot = static_cast<int64_t>(h->group_hashes[g] & static_cast<uint64_t>(size - 1));
    while (slots[slot] != 0) slot = (slot + 1) & (size - 1);
    slots[slot] = g + 1;
  }
  tw_mem_free(h->pool, h->hash_slots);
  h->hash_slots = slots;
  h->hash_size = size;
  return true;
}

// The group of the entry at `index` (its keys hashed to `hash`): an earlier
// row's whose keys compare equal, or a new one that it opens. -1 when memory
// is short.
int64_t group_of(sort_handle* h, int64_t index, uint64_t hash, bool& found) {
  found = false;
  if (2 * (h->group_count + 1) > h->hash_size && !grow_hash_table(h)) return -1;
  const unsigned char* entry = entry_at(h, index);
  auto slot = static_cast<int64_t>(hash & static_cast<uint64_t>(h->hash_size - 1));
  while (h->hash_slots[slot] != 0) {
    const int64_t g = h->hash_slots[slot] - 1;
    if (h->group_hashes[g] == hash && compare(h, entry_at(h, h->group_firsts[g]), entry) == 0) {
      found = true;
      return g;
    }
    slot = (slot + 1) & (h->hash_size - 1);
  }
  if (h->group_count == h->groups_allocated) {
    const int64_t room = std::max<int64_t>(64, 2 * h->groups_allocated);
    int64_t* firsts = grown_copy(h, h->group_firsts, h->group_count, room);
    if (firsts == nullptr) return -1;
    h->group_firsts = firsts;
    uint64_t* hashes = grown_copy(h, h->group_hashes, h->group_count, room);
    if (hashes == nullptr) return -1;
    h->group_hashes = hashes;
    h->groups_allocated = room;
  }
  const int64_t g = h->group_count++;
  h->group_firsts[g] = index;
  h->group_hashes[g] = hash;
  h->hash_slots[slot] = g + 1;
  return g;
}

// Puts the entry just written at the buffer's end into its group; true when
// an earlier row opened that group. A key that cannot be hashed, or a short
// memory, stops the hashing; the entries are then merge-sorted.
bool group_entry(sort_handle* h) {
  uint64_t hash = 0;
  if (!hash_keys(h, h->buffer_cursor, hash)) {
    stop_hashing(h);
    return false;
  }
  bool found = false;
  const int64_t g = group_of(h, h->buffer_count, hash, found);
  if (g < 0) {
    stop_hashing(h);
    return false;
  }
  h->rows_offered += 1;
  h->entry_groups[h->buffer_count] = g;
  if (h->rows_offered >= hash_trial_rows && 2 * h->group_count > h->rows_offered) stop_hashing(h);
  return found;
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
      unsigned char** blocks = grown_copy(h, h->row_blocks, h->block_capacity, capacity);
      if (blocks == nullptr) return false;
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
  stop_hashing(h);
  // A put after a failed move tries it again in the same spool.
  if (h->row_spool == nullptr) h->row_spool = rs_open_file(h->row_length, settings_of(h->stmt));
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

// The in-memory sort of grouped entries: the groups ordered by their first
// entry's keys, then the entries placed group by group, each group's in the
// order they came: the order the stable merge sort gives, since entries of
// one group compare equal and entries of different groups do not.
int32_t order_groups(sort_handle* h) {
  if (cancelled(h)) return TW_SORT_CANCELLED;
  const int64_t groups = h->group_count, n = h->buffer_count;
  if (groups < 2) return TW_SORT_OK;
  auto* order = reinterpret_cast<int64_t*>(alloc(h, sizeof(int64_t) * static_cast<std::size_t>(groups)));
  auto* starts = reinterpret_cast<int64_t*>(alloc(h, sizeof(int64_t) * static_cast<std::size_t>(groups + 1)));
  if (order == nullptr || starts == nullptr || !reserve_scratch(h, n)) {
    tw_mem_free(h->pool, order);
    tw_mem_free(h->pool, starts);
    return sortlines(h, h->buffer, n);
  }
  for (int64_t g = 0; g < groups; ++g) order[g] = g;
  std::sort(order, order + groups, [h](int64_t a, int64_t b) {
    const int32_t c = compare(h, entry_at(h, h->group_firsts[a]), entry_at(h, h->group_firsts[b]));
    return c != 0 ? c < 0 : a < b;
  });
  // group_firsts becomes each group's rank, starts each rank's first place.
  for (int64_t rank = 0; rank < groups; ++rank) h->group_firsts[order[rank]] = rank;
  std::memset(starts, 0, sizeof(int64_t) * static_cast<std::size_t>(groups + 1));
  for (int64_t e = 0; e < n; ++e) starts[h->group_firsts[h->entry_groups[e]] + 1] += 1;
  for (int64_t rank = 0; rank < groups; ++rank) starts[rank + 1] += starts[rank];
  const std::size_t length = static_cast<std::size_t>(h->entry_length);
  for (int64_t e = 0; e < n; ++e) {
    const int64_t place = starts[h->group_firsts[h->entry_groups[e]]]++;
    std::memcpy(h->scratch + entries_bytes(h, place), entry_at(h, e), length);
  }
  std::memcpy(h->buffer, h->scratch, entries_bytes(h, n));
  tw_mem_free(h->pool, order);
  tw_mem_free(h->pool, starts);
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

int32_t SORTcompare_keys(const sort_key* keys, int32_t key_count, const unsigned char* a, const unsigned char* b) {
  int32_t at = 0;
  for (int32_t k = 0; k < key_count; ++k) {
    int32_t c = compare_items(a + at, b + at);
    if (c != 0) {
      if ((keys[k].flags & TW_SORT_DESCENDING) != 0) c = -c;
      return c;
    }
    at += keys[k].length;
  }
  return 0;
}

// NULL hashes as one value whatever its type; integers, bits, bigints, dates
// and times by their payload bytes; texts without their trailing blanks, as
// they compare. Any other type, or an item of another type than its key's
// (which compare_dm may still find equal to another), has no hash.
int32_t SORThash_keys(const sort_key* keys, int32_t key_count, const unsigned char* items, uint64_t* out) {
  uint64_t hash = 1469598103934665603ULL;
  int32_t at = 0;
  for (int32_t k = 0; k < key_count; ++k) {
    const unsigned char* item = items + at;
    at += keys[k].length;
    const auto length = static_cast<int32_t>(little_endian_32(item));
    const unsigned char null_mark = 0, value_mark = 1;
    if (length < 0) {
      hash = mix(hash, &null_mark, 1);
      continue;
    }
    const auto type = static_cast<int32_t>(little_endian_32(item + 8));
    if (type != keys[k].value_type || length > keys[k].length - TW_DM_HEADER_SIZE) return 0;
    const unsigned char* payload = item + TW_DM_HEADER_SIZE;
    std::size_t n = 0;
    switch (type) {
      case TW_VALUE_INTEGER:
      case TW_VALUE_BIT:
        n = 4;
        break;
      case TW_VALUE_BIGINT:
        n = 8;
        break;
      case TW_VALUE_DATE:
      case TW_VALUE_TIME:
        n = 6;
        break;
      case TW_VALUE_CHAR:
        n = strnlen(reinterpret_cast<const char*>(payload), static_cast<std::size_t>(length));
        while (n > 0 && payload[n - 1] == ' ') --n;
        break;
      default:
        return 0;
    }
    if (type != TW_VALUE_CHAR && static_cast<std::size_t>(length) < n) return 0;
    hash = mix(hash, &value_mark, 1);
    const auto count = static_cast<uint64_t>(n);
    hash = mix(hash, reinterpret_cast<const unsigned char*>(&count), sizeof count);
    hash = mix(hash, payload, n);
  }
  *out = hash;
  return 1;
}

int64_t SORTbudget(engine_statement* stmt) { return budget_setting(settings_of(stmt)); }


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
  h->hashing = 1;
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
    // In distinct mode a row of a group seen before would be dropped behind
    // the group's first row, which came earlier: it is dropped now, so that
    // the memory follows the distinct rows.
    if (h->hashing != 0 && group_entry(h) && h->distinct != 0) return TW_SORT_OK;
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
    const int32_t code = h->hashing != 0 ? order_groups(h) : sortlines(h, h->buffer, h->buffer_count);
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
