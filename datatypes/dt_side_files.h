// Side files of long binary values: the file names a column's fields hold,
// confined to the column's side-file directory, and the files made with the
// connection's umask.
#ifndef TW_DATATYPES_DT_SIDE_FILES_H
#define TW_DATATYPES_DT_SIDE_FILES_H

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "storagedriver/driver_records.h"

namespace tw::dt {

// The directory side files of the column live in: the SQL part's path, else
// the table's directory, else the current directory.
std::string side_file_directory(const RDIColumn* column);
// The name the field holds (up to its first NUL or its length); empty when none.
std::string side_file_name(const unsigned char* field, int32_t length);
// True when the name resolves to a file directly inside the side-file
// directory (its folder, links resolved, is that directory).
bool side_file_allowed(const RDIColumn* column, const std::string& name);
// Makes a new name for the column and stores it in the field: 0, the
// counter's error, or 910 when the name does not fit the field.
int32_t side_file_make_name(RDIColumn* column, unsigned char* field, std::string* name);
// Creates (or empties) the file, without following a link, with mode 0666
// less the connection's umask when one is configured. NULL with errno set.
FILE* side_file_create(const RDIColumn* column, const std::string& name);
// Writes a value into a side file made by side_file_create and closes it: the
// bytes given, or, when bytes is NULL, the value's long data in pieces. 0, or
// 910 posted for the column when a write or the close fails.
int32_t side_file_fill(RDIColumn* column, FILE* file, Value* value, const void* bytes,
                       size_t length);

}  // namespace tw::dt

#endif
