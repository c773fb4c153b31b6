// Long character data: in the record, handed out piece by piece from a
// private copy, or in a side file of its own whose name the field holds.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "datatypes/dt_fields.h"
#include "datatypes/dt_side_files.h"
#include "storagedriver/driver_records.h"

namespace {

// Reads and writes long character columns. A read either streams the side file named in the field
// or hands out slices of a trimmed scratch copy of the record; it answers 1 while more is to come
// and 0 at the end. Progress between calls lives in the column (long_position, long_length,
// side_file), so the pieces of one value must be fetched in succession. A write settles the file
// name, checks it, creates the file and passes it on to be filled.
constexpr int32_t kSidePiece = 1024;

// A name that fills the whole field has no terminator, so the search for one stops at the field's
// width.
std::string field_name(const unsigned char* field, int32_t length) {
  const char* f = reinterpret_cast<const char*>(field);
  return std::string(f, strnlen(f, static_cast<size_t>(length)));
}

}  // namespace

extern "C" {

int32_t dt_ascii_longvarchar(RDIColumn* column, char* buffer, int32_t buffer_length, int32_t* out_length,
                             const unsigned char* field, int32_t length) {
  const DTDescriptor* d = column->descriptor;
  DTContext* ctx = d->context;
  const bool side_file = d->sql_kind == DT_SQL_STRING && (d->sql.string.flags & 1);
  if (side_file) {
    // Only the first piece opens the file; later calls carry on from the handle kept in the
    // column.
    if (column->long_position == 0 && !column->side_file) {
      const std::string name = field_name(field, column->field_length);
      if (name.empty()) {
        *out_length = 0;
        return 0;
      }
      // A name read back from a record opens only a file of the column's
      // side-file directory.
      if (tw::dt::side_file_allowed(column, name)) column->side_file = fopen(name.c_str(), "rbe");
      else errno = EACCES;
      // A refused name has set errno by hand, so a refusal and a failed open share this message.
      if (!column->side_file) {
        char text[512];
        snprintf(text, sizeof(text), "error \"%s\" occured opening %s\n", strerror(errno), name.c_str());
        return dterror(ctx, 911, dt_column_name(column), text);
      }
    }
    if (!column->side_file) {  // the last piece went already
      *out_length = 0;
      return 0;
    }
    size_t n = fread(buffer, 1, kSidePiece, column->side_file);
    if (n == static_cast<size_t>(kSidePiece)) {
      column->long_position += kSidePiece;
      *out_length = kSidePiece;
      return 1;
    }
    if (ferror(column->side_file)) {
      // errno is saved first because fclose may overwrite it.
      int err = errno;
      fclose(column->side_file);
      column->side_file = nullptr;
      return dterror(ctx, 911, dt_column_name(column), strerror(err));
    }
    fclose(column->side_file);
    column->side_file = nullptr;
    // An empty file reads as -1. A file of exactly 1024 bytes differs: its second call also reads
    // nothing, but long_position is 1024 by then, so it ends with a length of 0.
    if (n == 0 && column->long_position == 0) {
      *out_length = -1;
      return 0;
    }
    column->long_position += static_cast<int32_t>(n);
    buffer[n] = '\0';
    *out_length = static_cast<int32_t>(n);
    return 0;
  }
  const DTAsciiFormat& a = d->storage.ascii;
  if (column->long_position == 0) {
    if (!column->scratch) {
      // Allocated once and kept for later values; the extra byte holds the terminator.
      column->scratch = static_cast<unsigned char*>(malloc(static_cast<size_t>(column->field_length) + 1));
      if (!column->scratch) return dterror(ctx, 917);
    }
    char* s = reinterpret_cast<char*>(column->scratch);
    // The copy is capped at the field's width, which is what scratch was sized for.
    int32_t len = length < column->field_length ? length : column->field_length;
    memcpy(s, field, static_cast<size_t>(len));
    s[len] = '\0';
    if (a.flags & DT_ASCII_REMOVE_UNPRINTABLE) dt_remove_unprintable(s, len);
    if (a.flags & DT_ASCII_TERMINATOR)
      while (len > 0 && s[len - 1] == a.terminator) --len;
    while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\0')) --len;
    column->long_length = len;
  }
  const int32_t rest = column->long_length - column->long_position;
  *out_length = rest;
  const char* from = reinterpret_cast<const char*>(column->scratch) + column->long_position;
  // With 250 characters left and a buffer_length of 100, three calls copy 100, 100 and 50 and
  // report 250, 150 and 50 as the rest. The terminator goes behind the copied text, so the buffer
  // needs buffer_length + 1 bytes.
  if (rest > buffer_length) {
    memcpy(buffer, from, static_cast<size_t>(buffer_length));
    buffer[buffer_length] = '\0';
    column->long_position += buffer_length;
    return 1;
  }
  memcpy(buffer, from, static_cast<size_t>(rest > 0 ? rest : 0));
  buffer[rest > 0 ? rest : 0] = '\0';
  // After the last piece the next read starts again from the record, so a
  // value is read whole however often it is asked for, and the next row's
  // value never continues where this one ended.
  column->long_position = 0;
  return 0;
}

int32_t dt_longvarchar_ascii(RDIColumn* column, Value* value, unsigned char* field) {
  const DTDescriptor* d = column->descriptor;
  DTContext* ctx = d->context;
  const int32_t flen = column->field_length;
  // Clearing the field drops the name it held, so a new one is made below.
  if (column->put_flag == 1) memset(field, 0, static_cast<size_t>(flen));
  std::string name = field_name(field, flen);
  if (!name.empty() && !tw::dt::side_file_allowed(column, name)) {
    char text[1280];
    snprintf(text, sizeof(text), "error \"%s\" occured creating %s\n", strerror(EACCES), name.c_str());
    return dterror(ctx, 910, dt_column_name(column), text);
  }
  if (name.empty()) {
    if (int32_t rc = tw::dt::side_file_make_name(column, field, &name)) return rc;
  }
  FILE* file = tw::dt::side_file_create(column, name);
  if (!file) {
    char text[1280];
    snprintf(text, sizeof(text), "error \"%s\" occured creating %s\n", strerror(errno), name.c_str());
    return dterror(ctx, 910, dt_column_name(column), text);
  }
  // From here the open file belongs to side_file_fill on each path; nothing here closes it. A null
  // value is passed as empty text of length 0.
  if (value->null_indicator != 0) return tw::dt::side_file_fill(column, file, value, "", 0);
  if (value->type == 3) {
    const char* t = value->payload.text ? value->payload.text : "";
    return tw::dt::side_file_fill(column, file, value, t, strlen(t));
  }
  return tw::dt::side_file_fill(column, file, value, nullptr, 0);
}

}  // extern "C"
