// Opening the storage driver's user file and reading its users.
#include "webadmin/user_file.h"

#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "sqlengine/multiplexer/scramble.h"

namespace webadmin {
namespace {

// The ISAM error for a row locked elsewhere, the only one on which find_user() tries again.
constexpr int kLockedRecord = 107;
// A row another process holds is tried again for about a second.
constexpr int kLockTries = 50;

}  // namespace

// Adds a slash only where the setting lacks one: "/data/schema" and "/data/schema/" both give
// "/data/schema/user". Callers must test for "" before opening.
std::string schema_file(page_context& context, const char* name) {
  std::string path = datasource_setting(context, "schema_path");
  if (path.empty()) return "";
  if (path.back() != '/') path += '/';
  return path + name;
}

int open_user_file(page_context& context, int mode, opened_file& file) {
  if (context.user_isfd >= 0) px7_isclose(context.user_isfd);
  // Reset at once, so that a return before the new open does not leave a closed descriptor in the
  // context.
  context.user_isfd = -1;
  file.name = schema_file(context, "user");
  if (file.name.empty())
    return return_error(context, "schema_path is not set correctly, or odbc.ini file not found.\n");
  context.user_isfd = px7_isopen(file.name.c_str(), mode);
  if (context.user_isfd < 0) return isam_error_page(context, "Isam error %d occurred opening %s\n", file.name);
  struct dictinfo info;
  // Number 0 asks for the file's own description, number 1 below for its first key.
  if (px7_isindexinfo(context.user_isfd, &info, 0) != 0)
    return isam_error_page(context, "Isam error %d occurred reading dictinfo of %s\n", file.name);
  const size_t length = static_cast<size_t>(info.di_recsize > 0 ? info.di_recsize : 0);
  // At least kUserRecord bytes even for a file with shorter records, so the fixed offsets of the
  // user fields stay inside the buffer.
  file.record.assign(length > kUserRecord ? length : kUserRecord, 0);
  if (px7_isindexinfo(context.user_isfd, &file.key, 1) != 0)
    return isam_error_page(context, "Isam error %d occurred reading keydesc of %s\n", file.name);
  if (px7_isstart(context.user_isfd, &file.key, 0, file.record.data(), ISR_FIRST) != 0)
    return isam_error_page(context, "Isam error %d occurred calling isstart on %s\n", file.name);
  return 0;
}

// Needs a buffer sized by open_user_file(). False can mean a missing user, another error or a row
// still locked after the last try.
bool find_user(int fd, opened_file& file, const char* name, bool lock) {
  std::fill(file.record.begin(), file.record.end(), 0);
  const size_t length = strnlen(name, kNameField);
  memcpy(file.record.data() + kUserName, name, length);
  file.record[kUserNameIndicator] = kIndicatorValue;
  // The buffer passes the key in and takes the row out, so each new try starts from this copy.
  const std::vector<char> key(file.record);
  for (int attempt = 0;; ++attempt) {
    if (px7_isread(fd, file.record.data(), ISR_EQUAL | (lock ? ISR_LOCK : 0)) == 0) return true;
    // 50 reads with 49 pauses of 20 ms between them, at most about 0.98 seconds of waiting.
    // Without lock there is a single read.
    if (!lock || px7_iserrno != kLockedRecord || attempt + 1 >= kLockTries) return false;
    file.record = key;
    const timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

void scramble_password(const char* password, const std::string& key, char out[kNameField]) {
  unsigned char clear[kNameField] = {};
  // A password of the full 32 bytes is stored without a terminator; a longer one is cut.
  memcpy(clear, password, strnlen(password, kNameField));
  fake_binary(clear, out, static_cast<int32_t>(kNameField), key.c_str());
  // Unlike a plain memset, this call is not optimized away for a buffer that is no longer used.
  OPENSSL_cleanse(clear, sizeof clear);
}

std::string unscramble_password(const char stored[kNameField], const std::string& key) {
  // The extra byte stays zero, so a password that fills the field is still terminated. The
  // returned string holds clear text, which the caller has to look after.
  char clear[kNameField + 1] = {};
  unfake_binary(stored, clear, static_cast<int32_t>(kNameField), key.c_str());
  std::string out(clear, strnlen(clear, kNameField));
  OPENSSL_cleanse(clear, sizeof clear);
  return out;
}

// Reads the global px7_iserrno, so it must be called before another ISAM call replaces the error.
// The format has to take the number first and then the name; a message over 1023 characters is
// cut.
int isam_error_page(page_context& context, const char* format, const std::string& name) {
  char message[1024];
  snprintf(message, sizeof message, format, px7_iserrno, name.c_str());
  return return_error(context, message);
}

// With width 10, "abc" equals a field of abc and seven NULs, but not one padded with blanks or one
// holding "abcd". A text as wide as the field needs no NUL.
bool field_equals(const char* field, size_t width, const std::string& text) {
  if (text.size() > width) return false;
  if (memcmp(field, text.data(), text.size()) != 0) return false;
  for (size_t i = text.size(); i < width; ++i)
    if (field[i] != '\0') return false;
  return true;
}

}  // namespace webadmin
