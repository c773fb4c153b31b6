// Side files of long binary columns: where they live, how their names are
// made, and the check that keeps a name read back from a record inside the
// column's side-file directory.
#include "datatypes/dt_side_files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "datatypes/dt_types.h"
#include "tw/rdi_column_info.h"

namespace tw::dt {
namespace {

// Names, creates and fills the files that hold long values outside the record, and checks names
// read back from one. side_file_make_name builds a path and stores it in the field,
// side_file_create opens a path for writing, and side_file_fill writes the value and closes the
// stream. side_file_allowed compares a name's folder with the column's directory after real_path
// has resolved both; a folder that cannot be resolved is refused.
bool real_path(const std::string& path, std::string* out) {
  char resolved[PATH_MAX];
  if (!realpath(path.empty() ? "." : path.c_str(), resolved)) return false;
  *out = resolved;
  return true;
}

}  // namespace

// The result is never empty, which side_file_make_name relies on when it calls stem.back().
std::string side_file_directory(const RDIColumn* column) {
  const DTDescriptor* d = column->descriptor;
  if (d && d->sql.binary.path[0]) return d->sql.binary.path;
  if (column->table_directory && column->table_directory[0]) return column->table_directory;
  return ".";
}

// A name that fills the field has no terminator, so length bounds the scan.
std::string side_file_name(const unsigned char* field, int32_t length) {
  int32_t n = 0;
  while (n < length && field[n] != '\0') ++n;
  return std::string(reinterpret_cast<const char*>(field), static_cast<size_t>(n));
}

// The folders must be equal, so subdirectories are refused too. With directory /data/side, the
// name /data/side/../x resolves to /data and fails.
bool side_file_allowed(const RDIColumn* column, const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash ? slash : 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return false;
  std::string want, have;
  if (!real_path(side_file_directory(column), &want) || !real_path(folder, &have)) return false;
  return want == have;
}

int32_t side_file_make_name(RDIColumn* column, unsigned char* field, std::string* name) {
  const DTDescriptor* d = column->descriptor;
  std::string stem = side_file_directory(column);
  if (stem.back() != '/') stem += '/';
  if (column->info) {
    if (column->info->catalog[0]) stem += std::string(column->info->catalog) + "_";
    if (column->info->schema[0]) stem += std::string(column->info->schema) + "_";
    stem += column->info->table;
  }
  int32_t number = 0;
  if (column->next_counter)
    if (int32_t rc = column->next_counter(column, &number, 0)) return rc;
  char made[1024];
  // Column 3 with number 7 and extension ".bin" gives a name ending in "_03_007.bin". Without a
  // counter routine the number stays 0.
  const int n = snprintf(made, sizeof made, "%s_%02d_%03d%s", stem.c_str(), column->column_id, number,
                         d->sql.binary.extension);
  // A cut name would name another file: it must fit the field whole.
  if (n < 0 || n >= static_cast<int>(sizeof made) || n > column->field_length)
    return dterror(d->context, 910, dt_column_name(column), "file name too long for the field");
  memset(field, 0, static_cast<size_t>(column->field_length));
  memcpy(field, made, static_cast<size_t>(n));
  *name = made;
  return 0;
}

FILE* side_file_create(const RDIColumn* column, const std::string& name) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  // The process umask already cut the mode at open; fchmod ignores it, so an owner umask of 027
  // gives exactly 0640.
  if (column->owner && (column->owner->flags & RDI_FLAG_UMASK))
    fchmod(fd, static_cast<mode_t>(0666 & ~column->owner->umask));
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    // close may change errno, and the caller should see the error from fdopen.
    const int err = errno;
    close(fd);
    errno = err;
  }
  return file;
}

// Closes the stream on success and failure alike, so the caller must not. With null bytes the
// value is pulled in pieces through dtgetbuffer.
int32_t side_file_fill(RDIColumn* column, FILE* file, Value* value, const void* bytes,
                       size_t length) {
  constexpr int32_t kPiece = 8192;
  DTContext* context = column->descriptor->context;
  bool failed = false;
  if (bytes != nullptr) {
    failed = length > 0 && fwrite(bytes, 1, length, file) != length;
  } else {
    std::vector<unsigned char> piece(kPiece);
    for (;;) {
      int32_t got = 0;
      dtgetbuffer(context, value, piece.data(), kPiece, &got);
      if (got <= 0) break;
      if (fwrite(piece.data(), 1, static_cast<size_t>(got), file) != static_cast<size_t>(got)) {
        failed = true;
        break;
      }
    }
  }
  int err = errno;
  // Buffered data may reach the disk only at fclose, so a full disk can first show here; an
  // earlier write error keeps its own errno.
  if (fclose(file) != 0 && !failed) {
    failed = true;
    err = errno;
  }
  if (failed) return dterror(context, 910, dt_column_name(column), strerror(err));
  return 0;
}

}  // namespace tw::dt
