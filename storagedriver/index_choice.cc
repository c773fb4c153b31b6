// Index scoring: the three walks of an index's parts by the direction of its
// key, the choice of the best index, and the fast-mode choice of a key whose
// leading parts are free.
#include "storagedriver/index_choice.h"

#include <string.h>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_lock.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/key_order.h"
#include "storagedriver/qualifiers.h"
#include "support/tw_memory.h"

namespace {

constexpr uint32_t kLogEntry = 1;
constexpr uint32_t kLogExit = 2;
constexpr uint32_t kLogScores = 64;
constexpr uint32_t kLogQualifiers = 256;
constexpr uint32_t kLogScoreDetail = 2048;
constexpr int32_t kDescendingPart = 0x80;
constexpr int32_t kScoreQuerySlot = 30;
constexpr const char* kStartTag = "[RDIStartQuery]";

// The qualifiers that bear on one key part, by the column's index operators.
struct PartTests {
  bool eq, gt, ge, lt, le;
};

PartTests tests_for(RDIIterator* it, int32_t count, RDIQualifier** q, const RDIColumn& c) {
  const uint32_t t = qualifier_tests(it, q, count, &c);
  return {(t & RDI_TEST_EQ) != 0, (t & RDI_TEST_GT) != 0, (t & RDI_TEST_GE) != 0,
          (t & RDI_TEST_LT) != 0, (t & RDI_TEST_LE) != 0};
}

bool logging(const RDIIterator* it, uint32_t bit) {
  return it->handle != nullptr && (it->handle->log_mask & bit) != 0;
}

// Calls visit(part, column) for every part of index n in table order; the
// column is NULL when the part names none of the table's columns.
template <class Visit>
void for_each_part(RDITable* table, int32_t n, Visit&& visit) {
  for (int32_t i = 0; i < table->index_part_count; ++i) {
    RDIIndexPart& part = table->index_parts[i];
    if (part.index_number != n) continue;
    visit(part, rdi_table_column(table, part.column_id));
  }
}

// The walk of an index whose key runs one way. "Opening" bounds start the
// scan (> and >= on an ascending key, < and <= on a descending one), the
// others close the range.
//
// A part that carries only a closing bound ends the walk as it ends the
// scan start's walk: the start positions on the parts before it, so a later
// equality must not extend the start's key length over its unset bytes.
// With both opening bounds on a part the record holds the inclusive one's
// value, so the start must include it (mode 7).
void score_walk(RDIIterator* it, int32_t count, RDIQualifier** q, int32_t n, bool descending,
                double* score, int32_t* start_mode, int32_t* key_length) {
  bool stop = false;
  bool upper = false;
  for_each_part(it->table, n, [&](RDIIndexPart&, RDIColumn* c) {
    if (stop) return;
    if (c == nullptr) {
      stop = true;
      return;
    }
    const PartTests t = tests_for(it, count, q, *c);
    const bool open_strict = descending ? t.lt : t.gt;
    const bool open_inclusive = descending ? t.le : t.ge;
    const bool closing = descending ? (t.gt || t.ge) : (t.lt || t.le);
    const int32_t len = c->index_length;
    bool used = false;
    if (t.eq) {
      *score += 4.0 * len;
      *key_length += len;
      *start_mode = (*start_mode == 0 || *start_mode == 5) ? 5 : 7;
      used = true;
    } else {
      if (open_strict) {
        *score += 2.0 * len;
        *key_length += len;
        *start_mode = ((*start_mode == 0 || *start_mode == 6) && !open_inclusive) ? 6 : 7;
        used = true;
      } else if (open_inclusive) {
        *score += 2.0 * len;
        *key_length += len;
        *start_mode = 7;
        used = true;
      }
      if (used && !upper && closing) {
        *score += len;
        upper = true;
        stop = true;
      }
    }
    if (!used && !upper && closing) {
      *score += 2.0 * len;
      used = true;
      upper = true;
      stop = true;
    }
    if (!used) stop = true;
  });
}

// What the walk over one index's parts finds before it is scored.
struct IndexShape {
  int32_t parts = 0;
  int32_t size = 0;
  int32_t non_unique = 0;
  int32_t isam_key = 0;
  int32_t ascending = 0;
  int32_t descending = 0;
  bool character_only = true;
};

IndexShape shape_of(RDITable* table, int32_t n) {
  IndexShape s;
  for_each_part(table, n, [&](RDIIndexPart& part, RDIColumn* c) {
    if (s.parts == 0) {
      s.non_unique = part.non_unique;
      s.isam_key = part.isam_key_number;
    }
    ++s.parts;
    if (c != nullptr) s.size += c->index_length;
    if (part.segment_type & kDescendingPart) {
      ++s.descending;
    } else {
      ++s.ascending;
    }
    if (c == nullptr || c->index_type != 0) s.character_only = false;
  });
  return s;
}

// The scores depend on nothing but the table's indexes and each
// qualifier's column, operation and usability; the choice is kept only
// while the scoring is not logged, so that a log shows every scoring.
bool choice_kept(const RDIIterator* it) {
  return it->handle == nullptr ||
         (it->handle->log_mask & (kLogScores | kLogQualifiers | kLogScoreDetail)) == 0;
}

bool same_inputs(const RDIIndexChoice& c, const RDITable* t, int32_t count, RDIQualifier** q) {
  if (c.table != t || c.index_parts != t->index_parts || c.index_count != t->index_count ||
      c.index_part_count != t->index_part_count || c.qualifier_count != count) {
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    const RDIQualifier* x = q != nullptr ? q[i] : nullptr;
    const int32_t column = x != nullptr ? x->column_id : 0;
    const int32_t operation = x != nullptr ? x->operation : 0;
    if (c.column_id[i] != column || c.operation[i] != operation || c.usable[i] != qualifier_usable(x)) {
      return false;
    }
  }
  return true;
}

void keep_choice(RDIIterator* it, int32_t count, RDIQualifier** q, int32_t key, int32_t mode,
                 int32_t length, char direction) {
  RDIIndexChoice& c = it->index_choice;
  c.table = nullptr;
  if (count > RDI_CHOICE_QUALIFIERS || !choice_kept(it)) return;
  const RDITable* t = it->table;
  for (int32_t i = 0; i < count; ++i) {
    const RDIQualifier* x = q != nullptr ? q[i] : nullptr;
    c.column_id[i] = x != nullptr ? x->column_id : 0;
    c.operation[i] = x != nullptr ? x->operation : 0;
    c.usable[i] = qualifier_usable(x);
  }
  c.index_parts = t->index_parts;
  c.index_count = t->index_count;
  c.index_part_count = t->index_part_count;
  c.qualifier_count = count;
  c.startkey = key;
  c.start_mode = mode;
  c.start_length = length;
  c.read_mode = it->read_mode;
  c.single_row = it->single_row;
  c.direction = direction;
  c.plan_parts = -1;
  c.table = it->table;
}

// The iterator's fields of an index start, with a cleared key buffer: the
// iterator's own room where the key fits, so a restart allocates none.
int32_t apply_choice(RDIIterator* it, int32_t key, int32_t mode, int32_t length, char direction,
                     int32_t* found) {
  const size_t size = static_cast<size_t>(length > 0 ? length : 1);
  unsigned char* keybuf = it->start_key;
  if (size > sizeof it->start_key) {
    keybuf = static_cast<unsigned char*>(tw_mem_alloc(it->mem, size));
    if (keybuf == nullptr) return rdierror(it->handle, 204);
  }
  memset(keybuf, 0, size);
  it->scan_method = 1;
  it->startkey = key;
  it->start_mode = mode;
  it->start_length = length;
  it->direction = direction;
  it->keybuf = keybuf;
  it->keybuf_check = 0;
  if (found != nullptr) *found = 1;
  return 0;
}

}  // namespace

extern "C" int32_t score_ascending(RDIIterator* iterator, int32_t count, RDIQualifier** qualifiers,
                                   int32_t index, double* score, int32_t* start_mode,
                                   int32_t* key_length) {
  if (logging(iterator, kLogScoreDetail)) {
    rdilog(iterator->handle, "score_ascending\n\tit [%p]\n\tqualifier_count [%d]\n\tindx [%d]\n\n",
           static_cast<void*>(iterator), count, index);
  }
  score_walk(iterator, count, qualifiers, index, false, score, start_mode, key_length);
  return 0;
}

extern "C" int32_t score_descending(RDIIterator* iterator, int32_t count,
                                    RDIQualifier** qualifiers, int32_t index, double* score,
                                    int32_t* start_mode, int32_t* key_length) {
  score_walk(iterator, count, qualifiers, index, true, score, start_mode, key_length);
  return 0;
}

extern "C" int32_t score_mixed(RDIIterator* iterator, int32_t count, RDIQualifier** qualifiers,
                               int32_t index, double* score, int32_t* start_mode,
                               int32_t* key_length) {
  bool stop = false;
  for_each_part(iterator->table, index, [&](RDIIndexPart&, RDIColumn* c) {
    if (stop) return;
    if (c == nullptr || !tests_for(iterator, count, qualifiers, *c).eq) {
      stop = true;
      return;
    }
    *score += 4.0 * c->index_length;
    *key_length += c->index_length;
    if (*start_mode == 0 || *start_mode == 5) *start_mode = 5;
  });
  return 0;
}

extern "C" int32_t restart_kept_choice(RDIIterator* iterator, int32_t count, RDIQualifier** qualifiers,
                                       int32_t* found) {
  *found = 0;
  if (iterator == nullptr || iterator->table == nullptr || qualifiers == nullptr) return 0;
  RDITable* table = iterator->table;
  const RDIIndexChoice& kept = iterator->index_choice;
  if (kept.table != table || kept.startkey == 0 || kept.plan_parts < 0 || !choice_kept(iterator) ||
      !same_inputs(kept, table, count, qualifiers)) {
    return 0;
  }
  // Equalities only: every bound is exact and the key order has nothing to
  // mark (it looks at ranges), so the general start would take this choice.
  for (int32_t i = 0; i < count; ++i) {
    if (kept.operation[i] != RDI_OP_EQUAL) return 0;
  }
  // One equality on the row id is a direct read once it has its value.
  if (count == 1 && iterator->handle != nullptr && iterator->handle->info.rowid_lookup != 0) {
    const RDIColumn* c = rdi_table_column(table, qualifiers[0]->column_id);
    if (c == nullptr || c->column_kind == 1) return 0;
  }
  iterator->read_mode = kept.read_mode;
  iterator->single_row = kept.single_row;
  return apply_choice(iterator, kept.startkey, kept.start_mode, kept.start_length, kept.direction, found);
}

extern "C" int32_t select_index(RDIIterator* iterator, int32_t count, RDIQualifier** qualifiers,
                                int32_t* found) {
  if (found != nullptr) *found = 0;
  if (iterator == nullptr || iterator->table == nullptr) return 3;
  RDITable* table = iterator->table;
  RDIHandle* handle = iterator->handle;
  rdi_key_order(iterator, count, qualifiers);
  const RDIIndexChoice& kept = iterator->index_choice;
  if (choice_kept(iterator) && same_inputs(kept, table, count, qualifiers)) {
    if (kept.startkey == 0) return 0;
    iterator->read_mode = kept.read_mode;
    iterator->single_row = kept.single_row;
    return apply_choice(iterator, kept.startkey, kept.start_mode, kept.start_length, kept.direction,
                        found);
  }
  if (logging(iterator, kLogScores)) {
    rdilog(handle, "%s SCORING TABLE %s it (%p)\n", kStartTag, table->table,
           static_cast<void*>(iterator));
  }
  if (logging(iterator, kLogQualifiers)) {
    rdilog(handle, "%s Qualifier Count %d\n", kStartTag, count);
    for (int32_t i = 0; i < count && qualifiers != nullptr; ++i) {
      RDIQualifier* q = qualifiers[i];
      rdilog(handle, "%s %d -> qualifier (%p)\n", kStartTag, i, static_cast<void*>(q));
      if (q == nullptr) continue;
      rdilog(handle, "%s %d -> column_id (%d)\n", kStartTag, i, q->column_id);
      rdilog(handle, "%s %d -> operation (%d)\n", kStartTag, i, q->operation);
    }
  }

  double best = 0.0;
  int32_t best_key = 0, best_mode = 0, best_length = 0;
  char best_direction = 'A';
  for (int32_t n = 1; n <= table->index_count; ++n) {
    const IndexShape shape = shape_of(table, n);
    if (shape.parts == 0) continue;
    const char direction = shape.descending == 0 ? 'A' : shape.ascending == 0 ? 'D' : 'M';
    double score = 0.0;
    int32_t mode = 0, length = 0;
    if (direction == 'A') {
      score_ascending(iterator, count, qualifiers, n, &score, &mode, &length);
    } else if (direction == 'D') {
      score_descending(iterator, count, qualifiers, n, &score, &mode, &length);
    } else {
      score_mixed(iterator, count, qualifiers, n, &score, &mode, &length);
    }
    int32_t read_mode = 2, single_row = 0;
    if (score != 0.0) {
      const double max = 4.0 * shape.size;
      if (logging(iterator, kLogScoreDetail)) {
        rdilog(handle,
               "index_score \n\tit [%p] \n\tindexsize [%d] \n\tmaxscore [%f]\n\tscore [%f]\n\n",
               static_cast<void*>(iterator), shape.size, max, score);
      }
      const bool whole_key = score == max;
      score = score / max * 100.0;
      if (whole_key) {
        read_mode = 5;
        if (shape.non_unique == 0) {
          score += 10.0;
          single_row = 1;
        }
      }
    }
    if (score > best) {
      best = score;
      best_key = shape.isam_key;
      best_mode = mode;
      best_length = length;
      best_direction = direction;
      iterator->read_mode = read_mode;
      iterator->single_row = single_row;
    }
    if (logging(iterator, kLogScores)) {
      rdilog(handle, "%s -> Index %d Score %f Mode %d Size %d\n", kStartTag, n, score, mode, length);
    }
  }
  keep_choice(iterator, count, qualifiers, best_key, best_mode, best_length, best_direction);
  if (best_key == 0) return 0;
  return apply_choice(iterator, best_key, best_mode, best_length, best_direction, found);
}

extern "C" int32_t score_fastmode(RDIIterator* iterator, int32_t count, RDIQualifier** qualifiers,
                                  int32_t* found) {
  if (found != nullptr) *found = 0;
  if (iterator == nullptr || iterator->table == nullptr) return 0;
  RDITable* table = iterator->table;
  double best = 0.0;
  int32_t best_key = 0, best_parts = 0;
  for (int32_t n = 1; n <= table->index_count; ++n) {
    const IndexShape shape = shape_of(table, n);
    // The skip scan walks the entries of an ISAM index; the row-id pseudo
    // index (record-number order) has none.
    if (shape.parts == 0 || shape.descending != 0 || !shape.character_only || shape.isam_key < 1) {
      continue;
    }
    double score = 0.0;
    for_each_part(table, n, [&](RDIIndexPart&, RDIColumn* c) {
      if (tests_for(iterator, count, qualifiers, *c).eq) score += 4.0 * c->index_length;
    });
    if (logging(iterator, kLogScores)) {
      rdilog(iterator->handle, "%s -> it (%p) Index %d Score %f (FASTMODE)\n", kStartTag,
             static_cast<void*>(iterator), n, score);
    }
    if (score == 0.0) continue;
    const double max = 4.0 * shape.size;
    if (score == max) {
      score = 100.0 + (shape.non_unique == 0 ? 10.0 : 0.0);
    } else {
      score = score / max * 100.0;
    }
    if (score > best) {
      best = score;
      best_key = shape.isam_key;
      best_parts = shape.parts;
    }
  }
  if (best == 0.0) return 0;
  iterator->startkey = best_key;
  iterator->start_length = best_parts;
  iterator->scan_method = 3;
  if (found != nullptr) *found = 1;
  return 0;
}

extern "C" int32_t RDIScoreQuery(RDIIterator* iterator, RDITableInfo* table_info, int32_t count,
                                 RDIQualifier** qualifiers) {
  const tw::pelago::DriverLock driver_lock;
  // An iterator that is not valid has no handle to post through.
  if (iterator == nullptr || iterator->magic != RDI_ITERATOR_MAGIC) return 3;
  RDIHandle* handle = iterator->handle;
  if (handle == nullptr || handle->log_mask == 0) return 0;
  static constexpr const char* kTag = "[RDIScoreQuery]";
  rdi_starttimer(handle, kScoreQuerySlot);
  ++handle->call_count[kScoreQuerySlot];
  if (handle->log_mask & kLogEntry) {
    rdilog(handle, "%s Entry\n", kTag);
    rdilog(handle, "%s Arguments\n", kTag);
    rdilog(handle, "%s  si = (%p)\n", kTag, static_cast<void*>(iterator));
    rdilog(handle, "%s  sti = (%p)\n", kTag, static_cast<void*>(table_info));
    rdilog(handle, "%s  qualifier_count = (%d)\n", kTag, count);
    for (int32_t i = 0; i < count && qualifiers != nullptr; ++i) {
      const RDIQualifier* q = qualifiers[i];
      const char* name = q != nullptr && q->column_info != nullptr ? q->column_info->column : "";
      rdilog(handle, "%s  ->%s\n", kTag, name);
    }
  }
  if (handle->log_mask & kLogExit) rdilog(handle, "%s Exit\n", kTag);
  rdi_endtimer(handle, kScoreQuerySlot);
  return 0;
}
