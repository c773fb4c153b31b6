// The users pane and its form.
#include "webadmin/users_page.h"

#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>

#include "webadmin/form_fields.h"
#include "webadmin/html_escape.h"
#include "webadmin/page_output.h"
#include "webadmin/templates.h"
#include "webadmin/user_file.h"

namespace webadmin {
namespace {

// Decides which of a company's users are rows in the driver's user file, and edits those rows from
// a posted form. display_users first hands a submitted form to submit_users, then draws the table
// from what the file now holds. Both walk the same SQL user list on context.action_stmt and look
// each name up through context.user_isfd, so the statement and the open file are state they share.
// Form fields are tied to users by name plus a suffix, which the table writes and the submit reads
// back. Deleting a user also runs revoke_all over the separate table-rights file.
constexpr int kLockedRecord = 107;

// A missing field and an empty one both come back as an empty string; has_field is there for
// callers that must tell them apart. For user SMITH and suffix _yesno the key looked up is
// SMITH_yesno.
std::string field_of(const form_fields* fields, const std::string& name, const char* suffix) {
  const char* v = getvalue(fields, (name + suffix).c_str());
  return v == nullptr ? "" : v;
}

bool has_field(const form_fields* fields, const std::string& name, const char* suffix) {
  return getvalue(fields, (name + suffix).c_str()) != nullptr;
}

// Passwords are refused, never cut, when they do not fit their field: a cut
// one would let the shorter password in. Checked before anything changes.
bool passwords_fit(const form_fields* fields) {
  if (fields == nullptr) return true;
  for (const attr_pair& p : *fields) {
    const auto ends = [&](const char* suffix) {
      const size_t n = strlen(suffix);
      return p.name.size() >= n && p.name.compare(p.name.size() - n, n, suffix) == 0;
    };
    // Both suffixes are needed, because _oldpassword does not itself end in _password. A value of
    // exactly kNameField bytes still passes.
    if ((ends("_password") || ends("_oldpassword")) && p.value.size() > kNameField) return false;
  }
  return true;
}

// A name the pane may change: one longer than the field would be stored as
// another, shorter name, and the driver's "public" stands for every user
// (taking it off would drop every right given to all).
bool administrable(const std::string& name) {
  return name.size() <= kNameField && name != "public";
}

void set_password(opened_file& file, const form_fields* fields, const std::string& name,
                  const std::string& key) {
  // This points into the record buffer, so the change reaches the file only when the caller writes
  // or rewrites the record.
  char* stored = file.record.data() + kUserPassword;
  if (has_field(fields, name, "_password")) {
    scramble_password(field_of(fields, name, "_password").c_str(), key, stored);
    file.record[kUserPasswordIndicator] = kIndicatorValue;
  } else {
    memset(stored, 0, kNameField);
    file.record[kUserPasswordIndicator] = kIndicatorNull;
  }
}

// The format must hold exactly one %s, for the driver's message; snprintf cuts the result to fit
// the buffer. On success the rows are left on context.action_stmt for the caller to fetch.
int run_user_list(page_context& context, const char* format) {
  if (SQL_SUCCEEDED(exec_direct(context.action_stmt, user_list_statement(context)))) return 0;
  char message[1280];
  snprintf(message, sizeof message, format,
           first_message(SQL_HANDLE_STMT, context.action_stmt).c_str());
  return return_error(context, message);
}

}  // namespace

std::string user_list_statement(const page_context& context) {
  return company_select(context, "select", "name", "ms_user_master");
}

// Each row is written as the loop reaches it, so an error page in the middle leaves the users
// before it already changed. The checks on password length and key therefore come before the file
// is opened.
int submit_users(page_context& context, char* page, const form_fields* fields) {
  if (uri_reset(context, page) != 0) return -1;
  if (!passwords_fit(fields))
    return return_error(context, "A password holds more than 32 characters.\n");
  const std::string key = datasource_setting(context, "password_key");
  if (key.empty())
    return return_error(context, "password_key is not set for the data source.\n");
  opened_file file;
  if (open_user_file(context, kWriteMode, file) != 0) return -1;
  if (run_user_list(context, "SQLExecDirect failed with %s\n") != 0) return -1;
  const int fd = context.user_isfd;
  while (SQL_SUCCEEDED(SQLFetch(context.action_stmt))) {
    const std::string name = column_text(context.action_stmt, 1);
    if (!administrable(name)) continue;
    // The last argument asks for the record to be locked, which is why each path below that found
    // the user releases it before moving on or returning.
    const bool found = find_user(fd, file, name.c_str(), true);
    // A record locked elsewhere also comes back as not found. Without this test it would fall into
    // the branch that adds a new user.
    if (!found && px7_iserrno == kLockedRecord)
      return isam_error_page(context, "Isam error %d occurred reading %s\n", file.name);
    const std::string yesno = field_of(fields, name, "_yesno");
    if (name == kOwnerName) {
      // The owner's row is never added or deleted from the form; only its password can change.
      if (!found) continue;
      const std::string old_password = field_of(fields, name, "_oldpassword");
      const std::string new_password = field_of(fields, name, "_password");
      std::string current = unscramble_password(file.record.data() + kUserPassword, key);
      // A null indicator means no password is set, so whatever the bytes unscramble to is dropped
      // and current compares as empty.
      if (file.record[kUserPasswordIndicator] == kIndicatorNull) current.clear();
      // With abc stored, a wrong old password is refused, and so is a new password with the old
      // one left blank. Both fields blank passes and writes nothing. With no password stored, a
      // blank old password lets a first one be set.
      const bool refused = (!old_password.empty() && old_password != current) ||
                           (old_password.empty() && !new_password.empty() && !current.empty());
      if (refused) {
        px7_isrelease(fd);
        return return_error(context, "Invalid manager password specified.\n");
      }
      if (old_password == current && !new_password.empty()) {
        set_password(file, fields, name, key);
        px7_isrewcurr(fd, file.record.data());
      }
      px7_isrelease(fd);
    } else if (!found) {
      if (yesno != "Yes") continue;
      // The buffer is reused for each user and may still hold another row. Zeroing it also pads
      // the name, whose length administrable has already limited to the field.
      std::fill(file.record.begin(), file.record.end(), 0);
      memcpy(file.record.data() + kUserName, name.data(), name.size());
      file.record[kUserNameIndicator] = kIndicatorValue;
      set_password(file, fields, name, key);
      file.record[kUserDescriptionIndicator] = kIndicatorNull;
      px7_iswrite(fd, file.record.data());
    } else if (yesno == "No") {
      if (px7_isdelcurr(fd) != 0) {
        px7_isrelease(fd);
        return isam_error_page(context, "Isam error %d occurred calling isdelcurr on %s\n",
                                file.name);
      }
      px7_isrelease(fd);
      // The empty schema makes revoke_all match the user's rights in every schema.
      if (revoke_all(context, page, "", name) != 0) return -1;
    } else {
      const std::string password = field_of(fields, name, "_password");
      // The form never shows the stored password, so a blank field means keep it.
      if (!password.empty()) {
        scramble_password(password.c_str(), key, file.record.data() + kUserPassword);
        file.record[kUserPasswordIndicator] = kIndicatorValue;
        px7_isrewcurr(fd, file.record.data());
      }
      px7_isrelease(fd);
    }
  }
  OPENSSL_cleanse(file.record.data(), file.record.size());
  return 0;
}

int display_users(page_context& context, char* page, const form_fields* fields) {
  // The submit runs before any of the table is written, so the rows below show its result.
  if (getvalue(fields, "submit_users") != nullptr && submit_users(context, page, fields) < 0)
    return -1;
  const int socket = page_socket(context);
  if (uri_reset(context, page) != 0) return -1;
  http_printf(socket, page,
              "This list of user names is derived from the list of users currently set up in "
              "Hollin Pelago PX/7.\n<br>&nbsp;<br>\n");
  opened_file file;
  if (open_user_file(context, ISM_INPUT, file) != 0) return -1;
  page_append(socket, page, TABLE_BEGIN);
  http_printf(socket, page, "<tr>\n");
  for (const char* title : {"User", "Allow Access", "Password", "Old Password"})
    http_printf(socket, page, "%s%s%s\n", HEADER_TDBEGIN, title, HEADER_TDEND);
  http_printf(socket, page, "</tr>\n");
  if (run_user_list(context, "SQLExecDirect failed with %s") != 0) return -1;
  while (SQL_SUCCEEDED(SQLFetch(context.action_stmt))) {
    http_printf(socket, page, "<tr>\n%s", DETAIL_TDBEGIN);
    const std::string name = column_text(context.action_stmt, 1);
    page_append(socket, page, name.empty() ? "&nbsp;" : html_escape(name));
    http_printf(socket, page, "%s", DETAIL_TDEND);
    // The browser turns the escaped name back into the raw one when it posts, so the field matches
    // what submit_users looks up.
    const std::string shown = html_escape(name);
    // These rows get blank cells and no inputs, matching the names submit_users skips.
    if (!administrable(name)) {
      http_printf(socket, page, "%s&nbsp;%s\n%s&nbsp;%s\n%s&nbsp;%s\n", DETAIL_TDBEGIN_CENTER,
                  DETAIL_TDEND, DETAIL_TDBEGIN, DETAIL_TDEND, DETAIL_TDBEGIN, DETAIL_TDEND);
    } else if (name != kOwnerName) {
      // No lock is asked for, since the row is only shown. Preselecting the present state means an
      // untouched form adds and deletes nobody.
      const bool found = find_user(context.user_isfd, file, name.c_str(), false);
      http_printf(socket, page, "%s<select name=\"%s_yesno\" size=1>\n", DETAIL_TDBEGIN_CENTER,
                  shown.c_str());
      http_printf(socket, page,
                  found ? "<option selected value=Yes>Yes<option value=No>No</select>%s\n"
                        : "<option value=Yes>Yes<option selected value=No>No</select>%s\n",
                  DETAIL_TDEND);
      http_printf(socket, page, "%s<input type=text name=\"%s_password\" size=20>%s\n",
                  DETAIL_TDBEGIN, shown.c_str(), DETAIL_TDEND);
      http_printf(socket, page, "%s&nbsp;%s\n", DETAIL_TDBEGIN, DETAIL_TDEND);
    } else {
      http_printf(socket, page,
                  "%s<select name=\"%s_yesno\" size=1>\n<option selected value=Yes>Yes</select>%s\n",
                  DETAIL_TDBEGIN_CENTER, shown.c_str(), DETAIL_TDEND);
      http_printf(socket, page, "%s<input type=text name=\"%s_password\" size=20>%s\n",
                  DETAIL_TDBEGIN, shown.c_str(), DETAIL_TDEND);
      http_printf(socket, page, "%s<input type=password name=\"%s_oldpassword\" size=20>%s\n",
                  DETAIL_TDBEGIN, shown.c_str(), DETAIL_TDEND);
    }
    http_printf(socket, page, "</tr>\n");
  }
  page_append(socket, page, TABLE_END);
  http_printf(socket, page, "<br>\n");
  page_append(socket, page, TABLE_BEGIN_NOBORDER);
  http_printf(socket, page, "<tr>\n%s<input type=submit name=submit_users value=Submit>%s\n",
              DETAIL_TDBEGIN, DETAIL_TDEND);
  // Refresh posts no submit_users field, so the pane is redrawn without applying the form.
  http_printf(socket, page, "%s<input type=submit name=refresh_users value=Refresh>%s\n</tr>\n",
              DETAIL_TDBEGIN, DETAIL_TDEND);
  page_append(socket, page, TABLE_END);
  http_printf(socket, page, "<br>\n");
  return append_template(context, page, "userhelp.html");
}

// Reads the whole rights file in the order of its first key and filters each row, as no key lookup
// by grantee is made. An empty file gives 0.
int revoke_all(page_context& context, char*, const std::string& schema,
               const std::string& grantee) {
  const std::string name = schema_file(context, "tableprv");
  if (name.empty())
    return return_error(context, "schema_path is not set correctly, or odbc.ini file not found.\n");
  const int fd = px7_isopen(name.c_str(), kWriteMode);
  if (fd < 0) return isam_error_page(context, "Isam error %d occurred opening %s\n", name);
  struct dictinfo info;
  struct keydesc key;
  if (px7_isindexinfo(fd, &info, 0) != 0) {
    // The error page is built before the close, which could change the error number it reports.
    const int rc = isam_error_page(context, "Isam error %d occurred reading dictinfo of %s\n", name);
    px7_isclose(fd);
    return rc;
  }
  // The buffer takes the larger of the two sizes: the file's own, because a read fills that much,
  // and kRightRecord, because the fixed offsets below reach that far.
  std::vector<char> record(info.di_recsize > static_cast<int16_t>(kRightRecord)
                               ? static_cast<size_t>(info.di_recsize)
                               : kRightRecord,
                           0);
  if (px7_isindexinfo(fd, &key, 1) != 0) {
    const int rc = isam_error_page(context, "Isam error %d occurred reading keydesc of %s\n", name);
    px7_isclose(fd);
    return rc;
  }
  int rc = 0;
  if (px7_isstart(fd, &key, 0, record.data(), ISR_FIRST) == 0) {
    while (px7_isread(fd, record.data(), ISR_NEXT) == 0) {
      if (!field_equals(record.data() + kRightGrantee, kNameField, grantee)) continue;
      if (!schema.empty() &&
          !field_equals(record.data() + kRightSchema, kRightSchemaWidth, schema))
        continue;
      // The row is read again under its lock, so a reader elsewhere sees it
      // whole until it goes.
      if (px7_isread(fd, record.data(), ISR_CURR | ISR_LOCK) != 0 || px7_isdelcurr(fd) != 0) {
        rc = isam_error_page(context, "Isam error %d occurred deleting record from %s\n", name);
        break;
      }
      px7_isrelease(fd);
    }
  }
  // Also frees the lock left when the loop breaks after a failed delete.
  px7_isrelease(fd);
  px7_isclose(fd);
  return rc;
}

}  // namespace webadmin
