// The differences between the two builds of the ISAM engine, one constexpr
// record per build. The sources are compiled once per build; build.h picks
// the record and the namespace, and code asks the record instead of using the
// preprocessor.
#pragma once

#include <cstdint>

namespace tw::isam {

// A byte-range lock on one of a handle's files (kind 1 index, 2 data).
struct LockRegion {
  int kind;
  int64_t start;
  int64_t length;
};

struct BuildTraits {
  const char* name;    // "standard" or "px7"
  const char* prefix;  // of every public name: "" or "px7_"

  // Call interface
  bool entry_sets_global_status;   // entry sets the global status to "0000", not only the handle's
  bool unregistered_null_status;   // a null handle at entry sets the global status "9042"
  bool wrap_find_copies_status;    // isWrapFind copies the new handle's status to the globals
  bool wrap_ret_101_status;        // isWrapRet of error 101 sets the global status "9040"
  bool has_log;                    // transaction log, its calls and its hooks
  bool has_audit;                  // audit trail: isaudit, the handle's audit data
  int descriptor_kinds;            // system descriptors per handle: index, data (, audit)

  // Keys and index structure
  int max_key_length;              // key descriptions add up to at most this many bytes
  bool custom_key_types;           // the description test and key comparison admit custom types
  int collation_key_type;          // custom type comparing by locale collation, 0 when none
  int date6_key_type;              // custom type comparing YYMMDD dates, 0 when none
  bool dup_serial_from_cache;      // a leaf's first duplicate takes its serial from the node cache
  bool separator_serial_of_new;    // a split's separator carries the new entry's serial
  bool split_before_delete;        // a node grown to node size - 4 is split before a removal
  bool too_many_parts_corrupt;     // a stored description of over 25 parts: 105 (else 103)

  // Header node
  bool header_audit_node;          // offset 49 holds the audit node
  bool header_varlen_heads;        // offsets 61-80 hold the free-space heads (else 61 a hash node)

  // Opening, closing and the descriptor table
  bool marks_unkept_handles;       // open and build set handle flag 0x80
  bool share_needs_same_readonly;  // shared opens need the same ISM_READONLY bit (else read-only
                                   // descriptors serve read-only handles only)
  bool close_searches_slot;        // a closing handle without a slot of its own searches (whichitem)
  bool build_failure_closes;       // a failed build closes the handle (else only releases it)

  // Locking
  LockRegion open_lock;
  LockRegion operation_lock;
  int record_lock_kind;            // file kind of record locks; record n at record_lock_base + n
  int64_t record_lock_base;
  LockRegion whole_data_lock;
  bool lock_ebadf_refused;         // a bad descriptor counts as a refused lock
  bool record_lock_count_32;       // the record-lock table count is 32-bit (else 16-bit)

  // Reading and writing
  bool read_partial_for_walks;     // partial length for FIRST..PREV, whole key for CURR..GTEQ
  bool read_lock_refusal_early;    // a refused lock without wait fails before delivering the record
  bool read_repositions;           // a read re-establishes its position on the record at the end
  bool insert_tests_lock;          // an insert tests the lock of its new record number
  bool indexinfo_sets_reclen;      // isindexinfo always sets the handle's isreclen

  // Checks
  bool check_empty_shortcuts;      // a file without records checks as sound before the scan

  // Variable-length records
  int varlen_buckets;              // free-space buckets (entry 0 never used)
  int varlen_bucket_bytes;         // free bytes covered by one bucket
  bool varlen_check_stops;         // the check stops at the first problem in the chains
};

inline constexpr BuildTraits kStandardTraits{
    .name = "standard",
    .prefix = "",
    .entry_sets_global_status = true,
    .unregistered_null_status = true,
    .wrap_find_copies_status = false,
    .wrap_ret_101_status = false,
    .has_log = true,
    .has_audit = true,
    .descriptor_kinds = 3,
    .max_key_length = 512,
    .custom_key_types = false,
    .collation_key_type = 12,
    .date6_key_type = 0,
    .dup_serial_from_cache = false,
    .separator_serial_of_new = false,
    .split_before_delete = false,
    .too_many_parts_corrupt = false,
    .header_audit_node = true,
    .header_varlen_heads = false,
    .marks_unkept_handles = true,
    .share_needs_same_readonly = false,
    .close_searches_slot = false,
    .build_failure_closes = true,
    .open_lock = {1, 0x40000000, 0x3FFFFFFF},
    .operation_lock = {1, 0, 0x3FFFFFFF},
    .record_lock_kind = 2,
    .record_lock_base = 0x40000000,
    .whole_data_lock = {2, 0x40000000, 0x0FFFFFFF},
    .lock_ebadf_refused = false,
    .record_lock_count_32 = false,
    .read_partial_for_walks = false,
    .read_lock_refusal_early = false,
    .read_repositions = true,
    .insert_tests_lock = false,
    .indexinfo_sets_reclen = false,
    .check_empty_shortcuts = false,
    .varlen_buckets = 249,
    .varlen_bucket_bytes = 4,
    .varlen_check_stops = false,
};

inline constexpr BuildTraits kPx7Traits{
    .name = "px7",
    .prefix = "px7_",
    .entry_sets_global_status = false,
    .unregistered_null_status = false,
    .wrap_find_copies_status = true,
    .wrap_ret_101_status = true,
    .has_log = false,
    .has_audit = false,
    .descriptor_kinds = 2,
    .max_key_length = 256,
    .custom_key_types = true,
    .collation_key_type = 0,
    .date6_key_type = 13,
    .dup_serial_from_cache = true,
    .separator_serial_of_new = true,
    .split_before_delete = true,
    .too_many_parts_corrupt = true,
    .header_audit_node = false,
    .header_varlen_heads = true,
    .marks_unkept_handles = false,
    .share_needs_same_readonly = true,
    .close_searches_slot = true,
    .build_failure_closes = false,
    .open_lock = {1, 0x7FFFFFFF, 1},
    .operation_lock = {1, 0, 0x3FFFFFFF},
    .record_lock_kind = 1,
    .record_lock_base = 0x40000000,
    .whole_data_lock = {1, 0x40000000, 0x3FFFFFFF},
    .lock_ebadf_refused = true,
    .record_lock_count_32 = true,
    .read_partial_for_walks = true,
    .read_lock_refusal_early = true,
    .read_repositions = false,
    .insert_tests_lock = true,
    .indexinfo_sets_reclen = true,
    .check_empty_shortcuts = true,
    .varlen_buckets = 5,
    .varlen_bucket_bytes = 200,
    .varlen_check_stops = true,
};

}  // namespace tw::isam
