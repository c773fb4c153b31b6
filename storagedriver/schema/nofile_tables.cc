// The rows of the system tables without a file: a folder's entries read
// through an open directory descriptor (the process's working directory is
// never changed), the driver's facts, and the summary and key parts of an
// ISAM file named by the query.
#include "storagedriver/schema/nofile_tables.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace {

// Qualifiers carry column numbers counted from 1, while the enum below counts from 0. The same
// column is therefore 11 here and kChangeDirectory, 10, when a row is filled.
constexpr int32_t kChangeDirectoryColumn = 11;
constexpr int32_t kFilenameColumn = 1;

// Columns of directory.
enum DirectoryColumn : int32_t {
  kDirectory = 0, kFilename, kLength, kType, kPermissions, kUser, kGroup, kLastAccess,
  kLastModification, kLastChange, kChangeDirectory
};

// State of one folder listing. stream is NULL before the folder is open and again once it is
// closed, and both the fetch and the close test it. path is the folder's absolute path, repeated
// on every row; change_directory is the qualifier's text as given, empty when there was none. Each
// holds at most 256 characters and a NUL.
struct DirectoryState {
  DIR* stream;
  char path[257];
  char change_directory[257];
};

// Shared by dictinfo and keydesc; dictinfo uses only the first three fields. The value of file
// decides everything else: at -1 the fetch has no rows and the close has nothing to release.
struct FileState {
  int32_t file;         // ISAM handle, -1 when none
  char name[256];
  struct dictinfo info;
  struct keydesc key;   // keydesc: the current key
  int32_t key_number;   // keydesc: the current key, from 1; 0 before the first
  int32_t part;         // keydesc: the current part, -1 between keys
};

struct SysinfoState {
  int32_t row;
};

// i counts from 0 and is not checked against the table's number of columns.
RDIColumn* column(RDIIterator* iterator, int32_t i) { return &iterator->table->columns[i]; }

// The text of the first equality on column (1-based) that carries a value.
bool equality_on(int32_t column_id, int32_t count, void** qualifiers, std::string* out) {
  // A null array counts as an empty one. A qualifier that does not fit is passed over, not
  // refused, so a later equality on the same column can still supply the value.
  for (int32_t i = 0; qualifiers && i < count; ++i) {
    const auto* q = static_cast<const RDIQualifier*>(qualifiers[i]);
    if (q == nullptr || q->column_id != column_id || q->operation != RDI_OP_EQUAL) continue;
    const auto* v = static_cast<const Value*>(q->value);
    if (v == nullptr || v->null_indicator != 0 || v->type != TW_VALUE_CHAR ||
        v->payload.text == nullptr)
      continue;
    // A positive length bounds the scan, so the text need not end in a NUL within it; without one
    // the text must be terminated. A NUL inside the length ends the value early: length 5 over
    // "ab", NUL, "cd" gives "ab".
    const size_t length = strnlen(v->payload.text, v->length > 0 ? static_cast<size_t>(v->length)
                                                                   : strlen(v->payload.text));
    out->assign(v->payload.text, length);
    return true;
  }
  return false;
}

// Makes the iterator's state from the iterator's own memory, zeroed byte by byte. No constructor
// runs, so State must be plain data; a member such as std::string would not work here.
template <typename State>
State* new_state(RDIIterator* iterator) {
  auto* state = static_cast<State*>(tw_mem_alloc(iterator->mem, sizeof(State)));
  if (state == nullptr) return nullptr;
  memset(state, 0, sizeof *state);
  // Stored before the start routine opens anything, so the close routine can find the state even
  // when the start fails later.
  iterator->catalogue_state = state;
  return state;
}

// The cast is unchecked: the start, fetch and close of one table must all name the same State.
template <typename State>
State* state_of(RDIIterator* iterator) {
  return static_cast<State*>(iterator->catalogue_state);
}

// Writes ten characters and a NUL. Mode 0755 with first 'd' gives "drwxr-xr-x". Only the nine
// read, write and execute bits are looked at; set-id and sticky bits do not show.
void permissions(mode_t mode, char first, char out[11]) {
  static constexpr struct {
    mode_t bit;
    char letter;
  } kBits[] = {{S_IRUSR, 'r'}, {S_IWUSR, 'w'}, {S_IXUSR, 'x'}, {S_IRGRP, 'r'}, {S_IWGRP, 'w'},
               {S_IXGRP, 'x'}, {S_IROTH, 'r'}, {S_IWOTH, 'w'}, {S_IXOTH, 'x'}};
  out[0] = first;
  for (size_t i = 0; i < 9; ++i) out[i + 1] = (mode & kBits[i].bit) ? kBits[i].letter : '-';
  out[10] = '\0';
}

// A failed lookup, an entry too large for the buffer and an id without an entry all give
// "(unknown)", so a file with a strange owner still gets its row.
std::string user_name(uid_t uid) {
  std::vector<char> buffer(4096);
  struct passwd entry, *found = nullptr;
  // pw_name points into buffer, so the name must be copied into the returned string before buffer
  // is destroyed.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_name;
  return "(unknown)";
}

// Works as user_name does. The group's member list has to fit the same 4096 bytes, or the name
// becomes "(unknown)".
std::string group_name(gid_t gid) {
  std::vector<char> buffer(4096);
  struct group entry, *found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->gr_name;
  return "(unknown)";
}

// Opens the file a FILENAME equality names and reads its summary.
int32_t open_named_file(RDIIterator* iterator, int32_t count, void** qualifiers,
                        FileState* state) {
  RDIHandle* handle = iterator->handle;
  // Must come before the first return: new_state left 0 here, which the fetch and the close would
  // take for an open file.
  state->file = -1;
  std::string name;
  // No name is a success with no file open, so the first fetch answers 2.
  if (!equality_on(kFilenameColumn, count, qualifiers, &name)) return 0;
  // The longest name taken is 255 characters, leaving one byte for the NUL that the copy below
  // includes.
  if (name.size() >= sizeof state->name) {
    smi_error(handle, 801, "Filename", name.c_str(), static_cast<int>(sizeof state->name - 1));
    return 801;
  }
  memcpy(state->name, name.c_str(), name.size() + 1);
  const int32_t fd = open_file(handle, state->name, sizeof state->name, SMI_MODE_READ);
  if (fd < 0) return isam_error(handle, fd, state->name);
  if (isam_indexinfo(handle, fd, &state->info, 0) != 0) {
    // The error is fetched while the failing handle is still open, and the handle is then closed
    // here because state->file does not hold it yet.
    const int32_t rc = isam_error(handle, fd, state->name);
    isam_close(handle, fd);
    return rc;
  }
  // Set only after both calls succeeded, so a failed start leaves -1 and the close routine does
  // not close the handle a second time.
  state->file = fd;
  return 0;
}

// May be called repeatedly: the first call closes the file and sets -1, later ones do nothing.
// dictinfo relies on this, as its fetch closes the file before its close routine runs.
int32_t close_named_file(RDIIterator* iterator) {
  auto* state = state_of<FileState>(iterator);
  if (state != nullptr && state->file != -1) {
    isam_close(iterator->handle, state->file);
    state->file = -1;
  }
  return 0;
}

}  // namespace

// The three routines of a table belong together, since they agree on the type behind
// catalogue_state; mixing those of two tables would misread it.
void smi_nofile_routines(int32_t n, RDIIterator* iterator) {
  switch (n) {
    case SMI_DIRECTORY:
      iterator->start_hook = directory_rdistartquery;
      iterator->fetch = directory_rdifetch;
      iterator->close = directory_rdicloseiterator;
      break;
    case SMI_SYSINFO:
      iterator->start_hook = sysinfo_rdistartquery;
      iterator->fetch = sysinfo_rdifetch;
      iterator->close = sysinfo_rdicloseiterator;
      break;
    case SMI_DICTINFO:
      iterator->start_hook = dictinfo_rdistartquery;
      iterator->fetch = dictinfo_rdifetch;
      iterator->close = dictinfo_rdicloseiterator;
      break;
    case SMI_KEYDESC:
      iterator->start_hook = keydesc_rdistartquery;
      iterator->fetch = keydesc_rdifetch;
      iterator->close = keydesc_rdicloseiterator;
      break;
    default:
      break;
  }
}

int32_t smi_puttime_t(time_t time, RDIColumn* column) {
  struct tm local;
  // A time that cannot be converted does not fail here: the zeroed fields reach the column's put
  // as 1900-01-00 00:00:00.
  if (localtime_r(&time, &local) == nullptr) memset(&local, 0, sizeof local);
  Value v;
  memset(&v, 0, sizeof v);
  v.kind = 154;
  v.type = TW_VALUE_TIMESTAMP;
  v.length = column->buffer_length;
  // tm_year counts from 1900 and tm_mon from 0, so March 2024 arrives as 124 and 2 and is stored
  // as 2024 and 3.
  v.payload.timestamp.year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
  v.payload.timestamp.month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
  v.payload.timestamp.day = static_cast<SQLUSMALLINT>(local.tm_mday);
  v.payload.timestamp.hour = static_cast<SQLUSMALLINT>(local.tm_hour);
  v.payload.timestamp.minute = static_cast<SQLUSMALLINT>(local.tm_min);
  v.payload.timestamp.second = static_cast<SQLUSMALLINT>(local.tm_sec);
  v.payload.timestamp.fraction = 0;
  return column->put(column, &v);
}

// Fills path through realpath for a named folder and through getcwd otherwise, then opens the
// folder. Until fdopendir succeeds the descriptor belongs to this routine, and each failure after
// the open closes it; afterwards the stream owns it.
int32_t directory_rdistartquery(RDIIterator* iterator, void*, void*, void*, int32_t count,
                                void** qualifiers) {
  RDIHandle* handle = iterator->handle;
  auto* state = new_state<DirectoryState>(iterator);
  if (state == nullptr) return out_of_memory(handle);
  std::string requested;
  int fd = -1;
  if (equality_on(kChangeDirectoryColumn, count, qualifiers, &requested)) {
    if (requested.size() >= sizeof state->change_directory) {
      return system_error(handle, ENAMETOOLONG, requested.c_str());
    }
    memcpy(state->change_directory, requested.c_str(), requested.size() + 1);
    // The folder is listed through its own descriptor: the working
    // directory of the process stays what it was.
    fd = open(requested.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return system_error(handle, errno, requested.c_str());
    char full[PATH_MAX];
    // Cleared so that a zero after the test tells that realpath succeeded and its result was too
    // long. A folder resolving to 300 characters is then reported as ENAMETOOLONG.
    errno = 0;
    if (realpath(requested.c_str(), full) == nullptr || strlen(full) >= sizeof state->path) {
      // Saved before close, which may change errno.
      const int number = errno != 0 ? errno : ENAMETOOLONG;
      close(fd);
      return system_error(handle, number, requested.c_str());
    }
    memcpy(state->path, full, strlen(full) + 1);
  } else {
    // A working directory longer than 256 characters makes getcwd fail, and its errno is posted.
    if (getcwd(state->path, sizeof state->path) == nullptr)
      return system_error(handle, errno, ".");
    fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return system_error(handle, errno, state->path);
  }
  state->stream = fdopendir(fd);
  if (state->stream == nullptr) {
    const int number = errno;
    close(fd);
    return system_error(handle, number, state->path);
  }
  return 0;
}

// Each call takes one entry from the stream and fills the row from it. No name is filtered, so "."
// and ".." are listed when readdir gives them.
int32_t directory_rdifetch(RDIIterator* iterator) {
  RDIHandle* handle = iterator->handle;
  auto* state = state_of<DirectoryState>(iterator);
  if (state == nullptr || state->stream == nullptr) return 2;
  errno = 0;
  struct dirent* entry = readdir(state->stream);
  if (entry == nullptr) {
    // Closing at the end, not only in the close routine, frees the descriptor early; the NULL
    // makes further fetches answer 2.
    closedir(state->stream);
    state->stream = nullptr;
    return 2;
  }
  // Entry names are relative to the listed folder, which need not be the working directory, so
  // they are looked up through its descriptor.
  const int folder = dirfd(state->stream);
  struct stat st;
  // Links are not followed: size, owner and times in the row are those of the link itself.
  if (fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return system_error(handle, errno, entry->d_name);
  // 11 is a folder, 13 a link that leads to a folder, 10 everything else. A link whose target
  // cannot be read fails the second fstatat and stays 10.
  int32_t type = 10;
  char first = '-';
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    first = 'l';
    type = fstatat(folder, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode) ? 13 : 10;
  } else if (S_ISDIR(st.st_mode)) {
    first = 'd';
    type = 11;
  }
  char mode[11];
  permissions(st.st_mode, first, mode);
  if (int32_t rc = smi_putstr(state->path, column(iterator, kDirectory))) return rc;
  if (int32_t rc = smi_putstr(entry->d_name, column(iterator, kFilename))) return rc;
  smi_putint(static_cast<int32_t>(st.st_size), column(iterator, kLength));
  smi_putint(type, column(iterator, kType));
  if (int32_t rc = smi_putstr(mode, column(iterator, kPermissions))) return rc;
  if (int32_t rc = smi_putstr(user_name(st.st_uid).c_str(), column(iterator, kUser))) return rc;
  if (int32_t rc = smi_putstr(group_name(st.st_gid).c_str(), column(iterator, kGroup))) return rc;
  if (int32_t rc = smi_puttime_t(st.st_atime, column(iterator, kLastAccess))) return rc;
  if (int32_t rc = smi_puttime_t(st.st_mtime, column(iterator, kLastModification))) return rc;
  if (int32_t rc = smi_puttime_t(st.st_ctime, column(iterator, kLastChange))) return rc;
  return smi_putstr(state->change_directory, column(iterator, kChangeDirectory));
}

// Needed when the caller stops before the last entry; after a full listing the stream is already
// NULL.
int32_t directory_rdicloseiterator(RDIIterator* iterator) {
  auto* state = state_of<DirectoryState>(iterator);
  if (state != nullptr && state->stream != nullptr) {
    closedir(state->stream);
    state->stream = nullptr;
  }
  return 0;
}

int32_t dictinfo_rdistartquery(RDIIterator* iterator, void*, void*, void*, int32_t count,
                               void** qualifiers) {
  auto* state = new_state<FileState>(iterator);
  if (state == nullptr) return out_of_memory(iterator->handle);
  return open_named_file(iterator, count, qualifiers, state);
}

// Gives a single row. Closing the file at the end is what makes the next fetch answer 2; when
// storing the name fails, the file stays open for the close routine.
int32_t dictinfo_rdifetch(RDIIterator* iterator) {
  auto* state = state_of<FileState>(iterator);
  if (state == nullptr || state->file == -1) return 2;
  if (int32_t rc = smi_putstr(state->name, column(iterator, 0))) return rc;
  // The count goes out as stored, a negative one included; only keydesc masks it.
  smi_putint(state->info.di_nkeys, column(iterator, 1));
  smi_putint(state->info.di_recsize, column(iterator, 2));
  smi_putint(state->info.di_idxsize, column(iterator, 3));
  smi_putint(state->info.di_nrecords, column(iterator, 4));
  return close_named_file(iterator);
}

int32_t dictinfo_rdicloseiterator(RDIIterator* iterator) { return close_named_file(iterator); }

int32_t keydesc_rdistartquery(RDIIterator* iterator, void*, void*, void*, int32_t count,
                              void** qualifiers) {
  auto* state = new_state<FileState>(iterator);
  if (state == nullptr) return out_of_memory(iterator->handle);
  if (int32_t rc = open_named_file(iterator, count, qualifiers, state)) return rc;
  // With the flag the count is negative and its low byte holds the number of keys: -32765 (0x8003)
  // becomes 3. Unmasked, the fetch would find key 1 beyond the count and list nothing.
  if (state->info.di_nkeys < 0) state->info.di_nkeys &= 0xff;  // the variable-length flag
  state->key_number = 0;
  // Makes the first fetch read a key; the 0 left by new_state would mean part 0 of a key never
  // read.
  state->part = -1;
  return 0;
}

// Gives one row per key part, keeping its place in key_number and part between calls. Two keys of
// two and one parts give key and part 1/0, 1/1 and 2/0, then the answer 2.
int32_t keydesc_rdifetch(RDIIterator* iterator) {
  RDIHandle* handle = iterator->handle;
  auto* state = state_of<FileState>(iterator);
  if (state == nullptr || state->file == -1) return 2;
  // Loops rather than tests once, so keys without parts are stepped over.
  while (state->part == -1) {
    if (++state->key_number > state->info.di_nkeys) return 2;
    // Numbers from 1 describe keys; 0 asks for the file's summary, as open_named_file does.
    if (isam_indexinfo(handle, state->file, &state->key, state->key_number) != 0)
      return isam_error(handle, state->file, state->name);
    if (state->key.k_nparts > 0) state->part = 0;
  }
  const struct keypart& part = state->key.k_part[state->part];
  if (int32_t rc = smi_putstr(state->name, column(iterator, 0))) return rc;
  smi_putint(state->key_number, column(iterator, 1));
  smi_putint(state->part, column(iterator, 2));
  smi_putint(state->key.k_flags, column(iterator, 3));
  smi_putint(state->key.k_nparts, column(iterator, 4));
  smi_putint(part.kp_start, column(iterator, 5));
  smi_putint(part.kp_leng, column(iterator, 6));
  smi_putint(part.kp_type, column(iterator, 7));
  // Moves on after the row is filled; -1 sends the next call to the next key. NPARTS also bounds
  // the index, whatever part count the key reports.
  if (++state->part >= state->key.k_nparts || state->part >= NPARTS) state->part = -1;
  return 0;
}

int32_t keydesc_rdicloseiterator(RDIIterator* iterator) { return close_named_file(iterator); }

int32_t sysinfo_rdistartquery(RDIIterator* iterator, void*, void*, void*, int32_t, void**) {
  auto* state = new_state<SysinfoState>(iterator);
  if (state == nullptr) return out_of_memory(iterator->handle);
  state->row = 0;
  return 0;
}

int32_t sysinfo_rdifetch(RDIIterator* iterator) {
  RDIHandle* handle = iterator->handle;
  auto* state = state_of<SysinfoState>(iterator);
  // The 8 must match the size of rows below, which row indexes.
  if (state == nullptr || state->row >= 8) return 2;
  // Finds the byte order at run time: the first byte in memory of a 16-bit 1 is 1 on a
  // little-endian machine and 0 on a big-endian one.
  const uint16_t one = 1;
  unsigned char low;
  memcpy(&low, &one, 1);
  const char* privilege = handle->security_level == 2   ? "column"
                          : handle->security_level == 1 ? "table"
                                                        : "none";
  // Built anew at each call because the privilege and the two user names come from the handle.
  const char* rows[8][2] = {{"endian", low == 1 ? "little" : "big"},
                            {"privilege", privilege},
                            {"seperators", "/"},
                            {"extension", ".dat"},
                            {"base directory", "/"},
                            {"case sensitive", "yes"},
                            {"dbo_user", handle->smi->owner},
                            {"current_user", handle->user}};
  // The row is counted before it is stored, so a failed put is not retried by the next fetch.
  const char* const* row = rows[state->row++];
  if (int32_t rc = smi_putstr(row[0], column(iterator, 0))) return rc;
  return smi_putstr(row[1], column(iterator, 1));
}

// The state is only memory of the iterator, so nothing has to be closed.
int32_t sysinfo_rdicloseiterator(RDIIterator*) { return 0; }
