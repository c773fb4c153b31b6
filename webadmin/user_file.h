// The storage driver's user and table-rights files as the pages use them:
// their records, opening the user file with its first key, looking a user
// up and the stored form of a password. Both files are read and written
// through the second ISAM build; a page that changes a row holds its record
// lock, so a connection reading the file at the same time sees the old row
// or the new one.
#ifndef TW_WEBADMIN_USER_FILE_H
#define TW_WEBADMIN_USER_FILE_H

#include <stddef.h>

#include <string>
#include <vector>

#include "isam/px7_isam.h"
#include "webadmin/page_context.h"

namespace webadmin {

// The user record.
constexpr size_t kUserName = 0;
constexpr size_t kUserNameIndicator = 32;
constexpr size_t kUserPassword = 33;
constexpr size_t kUserPasswordIndicator = 65;
constexpr size_t kUserDescriptionIndicator = 194;
constexpr size_t kUserRecord = 195;
// The table-rights record: the fields the pages compare.
constexpr size_t kRightSchema = 11;
constexpr size_t kRightSchemaWidth = 10;
constexpr size_t kRightGrantee = 120;
constexpr size_t kRightRecord = 180;
// Indicator bytes: a value, NULL.
constexpr char kIndicatorValue = 2;
constexpr char kIndicatorNull = 1;
// Read-write with record locks held until released, as the driver opens them.
constexpr int kWriteMode = ISM_INOUT | ISM_MANULOCK;

// A file of the data source's schema path ("" when the path is not set).
std::string schema_file(page_context& context, const char* name);

// An open file with its first key and a record buffer of its length (at
// least minimum bytes, zero-filled).
struct opened_file {
  std::string name;
  struct keydesc key {};
  std::vector<char> record;
};

// Closes context.user_isfd when open and opens the user file in the mode
// into it, positioned at the start of its first key. 0, or -1 after the
// error page naming the failed step.
int open_user_file(page_context& context, int mode, opened_file& file);
// Reads the named user's record (the name cut to its 32 bytes) into the
// buffer; with lock, holding its record lock. True when found.
bool find_user(int fd, opened_file& file, const char* name, bool lock);
// The stored form of a password of at most 32 bytes: NUL-filled to 32 bytes
// and scrambled with the data source's key.
void scramble_password(const char* password, const std::string& key, char out[kNameField]);
// The reverse, into a terminated text of at most 32 characters.
std::string unscramble_password(const char stored[kNameField], const std::string& key);
// The error page of a failed ISAM call: the format holds "%d" for the ISAM
// error and "%s" for the file's name. -1.
int isam_error_page(page_context& context, const char* format, const std::string& name);
// A field of the record equals the text: the text then NUL-filled to the width.
bool field_equals(const char* field, size_t width, const std::string& text);

}  // namespace webadmin

#endif
