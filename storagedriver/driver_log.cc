// The driver's paged log, the call summary, the operation timers and the
// names of temporary table files.
#include "storagedriver/driver_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "isam/px7_isam.h"
#include "storagedriver/driver_errors.h"
#include "support/tw_registry.h"

namespace {

// Appends text to the log file named in the handle and builds the ISAM traces and the closing
// summary on top of that. Log output passes through rdilog to vlog, which opens and closes the
// file on each call; the page and line position live in the handle, so paging carries on from one
// call to the next. rdi_starttimer stores a start time, rdi_endtimer adds the difference to the
// slot, and rdilog_summary prints those sums beside the call counts. Names for temporary files are
// made separately and report failures through the error reporters.
constexpr int32_t kLinesPerPage = 66;  // the header takes 2, so 64 lines of text
constexpr size_t kLineSize = 1024;

// The position is the slot number and must agree with the group limits: isam_addindex at 40,
// dtstring_get at 55, the overall time at 57. A name left out would shift those after it and leave
// a null pointer in the last slot.
constexpr const char* kSlotNames[RDI_COUNTED_CALLS] = {
    "RDIAddColumn", "RDIClose", "RDICloseIterator", "RDIColumnPrivileges", "RDIColumns",
    "RDIConnect", "RDICreateIndex", "RDICreateTable", "RDICreateUser", "RDIDeleteRow",
    "RDIDisconnect", "RDIDropColumn", "RDIDropIndex", "RDIDropTable", "RDIEndTransaction",
    "RDIFetch", "RDIFetchRow", "RDIForeignKeys", "RDIGetColumnInfo", "RDIGetData", "RDIGetInfo",
    "RDIGetTableInfo", "RDIGetTypeInfo", "RDIGrant", "RDIInsert", "RDIOpen", "RDIOpenIterator",
    "RDIPrimaryKeys", "RDIResetIterator", "RDIRevoke", "RDIScoreQuery", "RDISetInfo",
    "RDISpecialColumns", "RDIStartQuery", "RDIStartTransactions", "RDIStatistics",
    "RDITablePKInfo", "RDITablePrivileges", "RDITables", "RDIUpdateRow", "isam_addindex",
    "isam_build", "isam_close", "isam_delcurr", "isam_delindex", "isam_erase", "isam_indexinfo",
    "isam_open", "isam_read", "isam_relcurr", "isam_release", "isam_rename", "isam_rewcurr",
    "isam_start", "isam_write", "dtstring_get", "dtstring_put", "Overall Elapsed"};

// The time in every page header of this process, taken when a log is (re)opened.
struct tm g_page_time;

// write may accept fewer bytes than asked, so the loop goes on from where it stopped. An
// interrupted write is repeated; another error drops the rest silently, because logging has no
// status to return.
void write_all(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void vlog(RDIHandle* handle, const char* format, va_list args) {
  if (handle == nullptr || handle->log_file == nullptr || handle->log_file[0] == '\0') return;
  // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail
  // when the last path component is a symbolic link, in which case the text is dropped.
  int fd = open(handle->log_file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Restarts the paging at page 1 and takes the header time once; later pages repeat that time,
  // not their own.
  if (handle->log_reopen) {
    handle->log_reopen = 0;
    handle->log_page = 1;
    handle->log_line = 1;
    time_t now = time(nullptr);
    localtime_r(&now, &g_page_time);
  }
  char line[kLineSize];
  if (handle->log_line == 1) {
    int n = snprintf(line, sizeof line,
                     "\nTarnwick RDI Logging  Date : %02d-%0d-%04d Time : %02d:%02d     Page : %d\n\n",
                     g_page_time.tm_mday, g_page_time.tm_mon + 1, g_page_time.tm_year + 1900,
                     g_page_time.tm_hour, g_page_time.tm_min, handle->log_page);
    if (n > 0) write_all(fd, line, strnlen(line, sizeof line));
    handle->log_line += 2;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = vsnprintf(line, sizeof line, format, args);  // callers pass their own formats
#pragma GCC diagnostic pop
  // vsnprintf returns the length the full text would have had, which can exceed the buffer;
  // strnlen gives the bytes really there.
  if (n > 0) write_all(fd, line, strnlen(line, sizeof line));
  if (++handle->log_line > kLinesPerPage) {
    handle->log_line = 1;
    ++handle->log_page;
  }
  close(fd);
}

// Seconds, with the whole seconds and the fraction taken apart as the
// summary has always shown them.
double seconds_of(int32_t microseconds) {
  // The first division is between integers: 2500000 gives 2 + 0.5 = 2.5.
  return microseconds / 1000000 + (microseconds % 1000000) / 1000000.0;
}

constexpr char kRule[] = "==================================================================";
static_assert(sizeof kRule == 67, "the rule line holds 66 equals signs");

void rule(RDIHandle* handle, const char* prefix) { rdilog(handle, "%s %s\n", prefix, kRule); }

// The column widths are those of the slot rows in rdilog_summary; change them together or the
// table loses its alignment.
void group_header(RDIHandle* handle, const char* prefix) {
  rdilog(handle, "%s %-25s %12s  %12s  %12s\n", prefix, "Function Name", "Calls", "Elapsed",
         "Average");
  rule(handle, prefix);
}

bool valid_slot(int32_t slot) { return slot >= 0 && slot < RDI_COUNTED_CALLS; }

bool ends_with_slash(const std::string& s) { return !s.empty() && s.back() == '/'; }

// The part's bytes of the record as two hexadecimal digits each; a part
// outside the record shows none.
std::string key_bytes(const RDITable& table, const struct keypart& part) noexcept try {
  std::string hex;
  // The part must lie wholly within the record, since the loop below reads its bytes without
  // further checks. Bytes 0x41 and 0x0a come out as "410a".
  if (table.record == nullptr || part.kp_start < 0 || part.kp_leng < 0 ||
      part.kp_start + part.kp_leng > table.record_length)
    return hex;
  char digits[3];
  for (int i = 0; i < part.kp_leng; ++i) {
    snprintf(digits, sizeof digits, "%02x", table.record[part.kp_start + i]);
    hex += digits;
  }
  return hex;
} catch (...) {
  // Running out of memory costs the trace its data, not the operation: the exception stops here,
  // before the C entry points that call this.
  return std::string();
}

// Callers dereference the iterator, its handle and its table only after this has answered true.
bool tracing(const RDIIterator* iterator) {
  return iterator != nullptr && iterator->handle != nullptr && iterator->table != nullptr &&
         (iterator->handle->log_mask & 2048) != 0;
}

int32_t current_rowid(const RDITable& table) { return *px7_is_recnum(table.id); }

}  // namespace

extern "C" void rdilog_isam_start(RDIIterator* it) {
  if (!tracing(it)) return;
  RDIHandle* h = it->handle;
  const RDITable& table = *it->table;
  rdilog(h, "isam_start \n\tit [%p] \n\tstartkey [%d] \n\tstart_mode [%d] \n\tread_mode [%d]",
         static_cast<void*>(it), it->startkey, it->start_mode, it->read_mode);
  if (it->startkey == -1) {
    rdilog(h, "\n\trowid [%d]\n\n", current_rowid(table));
    return;
  }
  // The part count is capped at the size of the k_part array.
  const int parts = table.current_key.k_nparts < NPARTS ? table.current_key.k_nparts : NPARTS;
  for (int i = 0; i < parts; ++i) {
    const struct keypart& part = table.current_key.k_part[i];
    rdilog(h, "\n\tsegment \n\t[%d] \n\tkp_start [%d] \n\tkp_leng [%d] \n\tdata [%s]\n\n", i,
           part.kp_start, part.kp_leng, key_bytes(table, part).c_str());
  }
}

extern "C" void rdilog_isam_read(RDIIterator* it, int32_t status) {
  if (!tracing(it)) return;
  RDIHandle* h = it->handle;
  const RDITable& table = *it->table;
  rdilog(h, "isam_read \n\tit [%p] \n\tstartkey [%d] \n\tread_mode [%d] \n\tstatus [%d]\n",
         static_cast<void*>(it), it->startkey, it->read_mode, status);
  // After a failed read the record and row number are not a result of this read, so neither is
  // shown.
  if (status != 0) return;
  if (it->startkey == -1) {
    rdilog(h, "\trowid [%d]\n\n", current_rowid(table));
    return;
  }
  const int parts = table.current_key.k_nparts < NPARTS ? table.current_key.k_nparts : NPARTS;
  for (int i = 0; i < parts; ++i) {
    const struct keypart& part = table.current_key.k_part[i];
    rdilog(h, "\tsegment [%d] \n\tkp_start [%d] \n\tkp_leng [%d] \n\tdata [%s]\n\n", i,
           part.kp_start, part.kp_leng, key_bytes(table, part).c_str());
  }
}

extern "C" const char* rdi_slot_name(int32_t slot) {
  return valid_slot(slot) ? kSlotNames[slot] : nullptr;
}

extern "C" void rdilog(RDIHandle* handle, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlog(handle, format, args);
  va_end(args);
}

extern "C" void rdilog_summary(RDIHandle* handle) {
  if (handle == nullptr) return;
  group_header(handle, "[RDI]");
  long calls = 0;
  double elapsed = 0;
  for (int32_t slot = 0; slot < RDI_COUNTED_CALLS; ++slot) {
    // A group's totals are written on reaching the first slot of the next group, before that
    // slot's own row, and the sums then start again from zero.
    if (slot == RDI_SLOT_FIRST_ISAM) {
      rule(handle, "[RDI]");
      rdilog(handle, "[RDI] %-25s %12ld  %12.6f\n\n", "TOTALS :-", calls, elapsed);
      group_header(handle, "[ISAM]");
      calls = 0;
      elapsed = 0;
    } else if (slot == RDI_SLOT_FIRST_DATA) {
      rule(handle, "[ISAM]");
      rdilog(handle, "[ISAM] %-25s %12ld  %12.6f\n", "TOTALS :-", calls, elapsed);
      rule(handle, "[ISAM]");
      group_header(handle, "[DATA]");
      calls = 0;
      elapsed = 0;
    } else if (slot == RDI_SLOT_OVERALL) {
      rule(handle, "[DATA]");
      rdilog(handle, "[DATA] %-25s %12ld  %12.6f\n", "TOTALS :-", calls, elapsed);
      rule(handle, "[DATA]");
    }
    double slot_elapsed = seconds_of(handle->call_time[slot]);
    long slot_calls = handle->call_count[slot];
    // The overall time belongs to no group: it is printed without calls or average, and the loop
    // ends before adding it to a sum.
    if (slot == RDI_SLOT_OVERALL) {
      rdilog(handle, "[TOTAL] %-37s   %12.6f\n", kSlotNames[slot], slot_elapsed);
      break;
    }
    // A slot without calls shows an average of 0 instead of dividing by zero; 4 calls in 2 seconds
    // show 0.5.
    double average = (slot_calls != 0 && slot_elapsed >= 0) ? slot_elapsed / slot_calls : 0;
    const char* prefix = slot < RDI_SLOT_FIRST_ISAM   ? "[RDI]"
                         : slot < RDI_SLOT_FIRST_DATA ? "[ISAM]"
                                                      : "[DATA]";
    rdilog(handle, "%s %-25s %12ld  %12.6f  %12.6f\n", prefix, kSlotNames[slot], slot_calls,
           slot_elapsed, average);
    calls += slot_calls;
    elapsed += slot_elapsed;
  }
}

// A slot holds a single start time, so starting it again before it is stopped discards the earlier
// start. Different slots may overlap, and the time of an ISAM call inside an RDI call then counts
// in both.
extern "C" void rdi_starttimer(RDIHandle* handle, int32_t slot) {
  if (handle == nullptr || !valid_slot(slot)) return;
  struct timeval now;
  gettimeofday(&now, nullptr);
  handle->timer_sec[slot] = static_cast<int32_t>(now.tv_sec);
  handle->timer_usec[slot] = static_cast<int32_t>(now.tv_usec);
  // ISAM and data slots leave current_call alone, so it keeps naming the RDI operation they run
  // under.
  if (slot < RDI_SLOT_FIRST_ISAM) handle->current_call = slot;
}

// Needs a start of the same slot before each stop: the start time is not cleared, so a second stop
// would add the same stretch again. The call count is not touched here.
extern "C" void rdi_endtimer(RDIHandle* handle, int32_t slot) {
  if (handle == nullptr || !valid_slot(slot)) return;
  struct timeval now;
  gettimeofday(&now, nullptr);
  // The start keeps the low 32 bits of the seconds; the difference wraps with them.
  int64_t seconds = static_cast<int32_t>(static_cast<uint32_t>(now.tv_sec) -
                                         static_cast<uint32_t>(handle->timer_sec[slot]));
  // The microsecond difference may be negative and still sums correctly: from 10 s 900000 to 12 s
  // 100000 is 2000000 - 800000 = 1200000.
  int64_t elapsed = seconds * 1000000 + (now.tv_usec - handle->timer_usec[slot]);
  int64_t total = static_cast<int64_t>(handle->call_time[slot]) + elapsed;
  // The slot holds 32 bits of microseconds: saturate rather than wrap.
  if (total > INT32_MAX) total = INT32_MAX;
  // The wall clock can be set back between start and stop, which could otherwise leave a negative
  // sum.
  if (total < 0) total = 0;
  handle->call_time[slot] = static_cast<int32_t>(total);
}

namespace {

int32_t make_tmpfilename(RDIHandle* handle, char* out, size_t size) {
  // A failure before the path is copied thus leaves the caller an empty name.
  out[0] = '\0';
  char setting[TW_REGISTRY_TEXT_MAX + 2] = "";
  if (handle->registry != nullptr) {
    get_profile_string(handle->registry, TW_REGISTRY_SQUARE, handle->dsn, "tmp_path", "",
                       setting, sizeof setting);
    if (setting[0] == '\0')
      get_profile_string(handle->registry, TW_REGISTRY_SQUARE, handle->dsn, "data_path", "",
                         setting, sizeof setting);
  }
  std::string directory = setting;
  if (directory.empty()) {
    const char* tmpdir = getenv("TMPDIR");
    directory = (tmpdir != nullptr && tmpdir[0] != '\0') ? tmpdir : "/tmp";
  }
  if (!ends_with_slash(directory)) directory += '/';
  char name[32];
  // Process 1234 with sequence 7 gives "rdi0012340007". The widths are minimums, so a longer
  // process number simply makes the name longer.
  snprintf(name, sizeof name, "rdi%06d%04d", static_cast<int>(getpid()),
           static_cast<int>(handle->tmp_sequence));
  ++handle->tmp_sequence;
  std::string path = directory;
  path += name;
  path += "XXXXXX";
  // A path that does not fit is refused rather than cut, since cutting would take away the six X
  // characters mkstemp must find at the end.
  if (path.size() + 1 > size) return system_error(handle, ENAMETOOLONG, path.c_str());
  memcpy(out, path.c_str(), path.size() + 1);
  // Replaces the X characters in out and creates the file in the same step; path keeps the
  // template, which is the name an error message shows.
  int fd = mkstemp(out);
  if (fd < 0) {
    // errno is saved at once, before another call can change it.
    int error = errno;
    return system_error(handle, error, path.c_str());
  }
  close(fd);
  return 0;
}

}  // namespace

// The strings built on the way can throw, and an exception must not reach C callers: it is caught
// here, the name is emptied and error 204 is posted.
extern "C" int32_t rdi_tmpfilename(RDIHandle* handle, char* out, size_t size) {
  if (handle == nullptr || out == nullptr || size == 0) return RDI_ERROR;
  try {
    return make_tmpfilename(handle, out, size);
  } catch (...) {
    out[0] = '\0';
    return rdierror(handle, 204);
  }
}
