// The company and Pelago-user selectors.
#include "webadmin/selectors.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "storagedriver/string_helpers.h"
#include "webadmin/form_fields.h"
#include "webadmin/html_escape.h"
#include "webadmin/page_output.h"
#include "webadmin/user_file.h"

namespace webadmin {
namespace {

// The company file's record.
constexpr size_t kCompanyCode = 0;
// Draws the company and user drop-downs and, while doing so, settles state.company,
// state.supplied_company and state.pelagouser for the rest of the page. output_company has to run
// before output_user, which looks for each user in the directory of the supplied company. A
// submitted choice is kept only while the hidden fields of the last page show that the selectors
// it depends on are unchanged; otherwise the first entry is taken. output_company also turns on
// quote_names, which the report and rights statements follow.
constexpr size_t kCompanyDirectory = 10;
constexpr size_t kCompanyActive = 140;
// Pelago's user names: the key of its user files.
constexpr size_t kPelagoUserWidth = 8;
constexpr int kPelagoReadMode = ISM_INPUT | ISM_READONLY;

// A NUL-ended text of the record from the offset, never past its end.
std::string record_text(const std::vector<char>& record, size_t offset) {
  if (offset >= record.size()) return "";
  std::string text(record.data() + offset, strnlen(record.data() + offset, record.size() - offset));
  rtrim(text.data());
  // rtrim works on the characters alone, so the string's own length is set again to match what it
  // left.
  text.resize(strlen(text.c_str()));
  return text;
}

// A field that is absent counts as different, so a first visit keeps no earlier choice.
bool same_field(const form_fields* fields, const char* name, const std::string& value) {
  const char* v = getvalue(fields, name);
  return v != nullptr && value == v;
}

void write_option(int socket, char* page, const std::string& value, bool selected) {
  const std::string shown = html_escape(value);
  http_printf(socket, page, selected ? "<option selected value=\"%s\">%s</option>\n"
                                     : "<option value=\"%s\">%s</option>\n",
              shown.c_str(), shown.c_str());
}

// The end of a selector's row: its hidden field with the choice, and its
// Refresh button.
void end_selector_row(int socket, char* page, const char* hidden, const std::string& value,
                      const char* button) {
  http_printf(socket, page, "</select>\n<input type=hidden name=%s value=\"%s\">\n%s", hidden,
              html_escape(value).c_str(), DETAIL_TDEND);
  http_printf(socket, page, "%s<input type=submit name=%s value=\"Refresh\">%s\n</tr>\n",
              DETAIL_TDBEGIN, button, DETAIL_TDEND);
}

// The codes of the companies in use whose directory holds "sysdirm.dat", in
// file order; -1 after an error page.
int counted_companies(page_context& context, const std::string& master,
                      std::vector<std::string>& codes) {
  const std::string name = master + "workdirm";
  const int fd = px7_isopen(name.c_str(), kPelagoReadMode);
  if (fd < 0) return isam_error_page(context, "Isam error %d occurred opening %s\n", name);
  struct dictinfo info;
  struct keydesc key;
  std::vector<char> record;
  if (px7_isindexinfo(fd, &info, 0) == 0 && px7_isindexinfo(fd, &key, 1) == 0) {
    // One byte more than a record holds, so the NUL written after each read never overwrites data.
    record.assign(static_cast<size_t>(info.di_recsize > 0 ? info.di_recsize : 0) + 1, 0);
    // An empty record means there is nothing to read: the loop below is skipped and the list stays
    // empty, without an error page.
    if (px7_isstart(fd, &key, 0, record.data(), ISR_FIRST) != 0) record.clear();
  }
  std::string root = datasource_setting(context, "pelago_path");
  if (!root.empty() && root.back() != '/') root += '/';
  while (!record.empty() && px7_isread(fd, record.data(), ISR_NEXT) == 0) {
    record.back() = '\0';
    // The size includes the extra byte. A record of 140 bytes gives 141 and is skipped, as the
    // flag at offset 140 would lie outside its data; from 141 bytes on the flag can be read.
    if (record.size() <= kCompanyActive + 1 || record[kCompanyActive] != 'Y') continue;
    const std::string directory = record_text(record, kCompanyDirectory);
    std::string path;
    if (directory.size() >= 1 && directory[0] == '~') {
      // Drops the '~' and the character after it: with the root /p/ the directory ~/demo becomes
      // /p/demo, and a bare ~ becomes the root itself.
      path = root + (directory.size() > 2 ? directory.substr(2) : "");
    } else if (directory.size() >= 1 && directory[0] == '/') {
      path = directory;
    } else {
      // A directory that starts with neither '~' nor '/' has no known base, so its company is left
      // out.
      continue;
    }
    path += path.empty() || path.back() != '/' ? "/sysdirm.dat" : "sysdirm.dat";
    if (access(path.c_str(), F_OK) != 0) continue;
    codes.push_back(record_text(record, kCompanyCode));
  }
  px7_isclose(fd);
  return 0;
}

// The name is one of the company's users: its user file exists and holds
// the name, compared whole (a name longer than the key is no Pelago user).
// 1 held, 0 not, -1 after an error page.
int company_holds(page_context& context, const std::string& master, const std::string& name) {
  const std::string file = master + state.supplied_company + "/usersm";
  // A company without a user file holds nobody; that is an ordinary answer and brings no error
  // page.
  if (access((file + ".dat").c_str(), F_OK) != 0) return 0;
  const int fd = px7_isopen(file.c_str(), kPelagoReadMode);
  if (fd < 0) return isam_error_page(context, "Isam error %d occurred opening %s\n", file);
  int held = 0;
  struct dictinfo info;
  // Without the length test pelagoputstr would cut "christopher" to "christop" and the read could
  // find that other user.
  if (name.size() <= kPelagoUserWidth && px7_isindexinfo(fd, &info, 0) == 0 &&
      info.di_recsize >= static_cast<int16_t>(kPelagoUserWidth)) {
    std::vector<char> record(static_cast<size_t>(info.di_recsize), 0);
    // The name is the start of the record and is padded with spaces to the full key width for the
    // exact read.
    pelagoputstr(name.c_str(), record.data(), kPelagoUserWidth, false);
    held = px7_isread(fd, record.data(), ISR_EQUAL) == 0 ? 1 : 0;
  }
  px7_isclose(fd);
  return held;
}

}  // namespace

// Pads with spaces: "ann" in a width of 8 becomes "ann" and five spaces. With terminate the last
// byte becomes NUL, which leaves width - 1 characters; without it the field has no ending NUL.
void pelagoputstr(const char* text, char* field, size_t width, bool terminate) {
  if (width == 0) return;
  const size_t length = strnlen(text, width);
  memcpy(field, text, length);
  memset(field + length, ' ', width - length);
  if (terminate) field[width - 1] = '\0';
}

std::string master_directory(page_context& context) {
  std::string root = datasource_setting(context, "pelago_path");
  // The result is either empty or ends in '/', so callers add file names to it directly.
  if (root.empty()) return "";
  if (root.back() != '/') root += '/';
  return root + "master/";
}

int output_company(page_context& context, char* page, const form_fields* fields) {
  const int socket = page_socket(context);
  const std::string upper = datasource_setting(context, "uppercase_names");
  // Only a setting that is present and reads as 0 turns quoting on; a missing or empty one leaves
  // the flag as it was.
  if (!upper.empty() && atoi(upper.c_str()) == 0) context.quote_names = true;
  const char* requested =
      same_field(fields, "last_datasource", state.datasource) ? getvalue(fields, "company") : nullptr;
  http_printf(socket, page, "<tr>\n%sCompany%s\n%s", HEADER_TDBEGIN, HEADER_TDEND, DETAIL_TDBEGIN);
  const std::string master = master_directory(context);
  std::vector<std::string> codes;
  if (counted_companies(context, master, codes) != 0) return -1;
  http_printf(socket, page, "<select name=company size=1>\n");
  state.company.clear();
  state.supplied_company.clear();
  // The submitted company counts only if it is among the codes just read; otherwise the first code
  // stands.
  for (const std::string& code : codes)
    if (requested != nullptr && code == requested) state.supplied_company = code;
  if (state.supplied_company.empty() && !codes.empty()) state.supplied_company = codes.front();
  // A code too long for the state is dropped whole, since a shortened one would name another
  // company.
  if (state.supplied_company.size() > kStateText) state.supplied_company.clear();
  // Two spellings are kept: supplied_company as the file has it, for directory names and options,
  // and company for SQL, passed through ucase unless names are quoted.
  state.company = state.supplied_company;
  if (!context.quote_names)
    ucase(state.company.data(), static_cast<int32_t>(state.company.size()));
  for (const std::string& code : codes)
    write_option(socket, page, code, code == state.supplied_company);
  // The hidden field carries the SQL spelling, the same one that output_user compares it with on
  // the next request.
  end_selector_row(socket, page, "last_company", state.company, "schema_refresh");
  return 0;
}

int output_user(page_context& context, char* page, const form_fields* fields) {
  const int socket = page_socket(context);
  opened_file file;
  // The file stays open in context.user_isfd after this method returns; display_rights closes it.
  if (open_user_file(context, ISM_INPUT, file) != 0) return -1;
  state.pelagouser.clear();
  // A user chosen under another datasource or company is dropped, and the first one listed below
  // takes its place.
  if (same_field(fields, "last_datasource", state.datasource) &&
      same_field(fields, "last_company", state.company))
    if (const char* v = getvalue(fields, "pelagouser")) state.pelagouser = v;
  if (state.pelagouser.size() > kStateText) state.pelagouser.clear();
  http_printf(socket, page, "<tr>\n%sPelago User%s\n%s<select name=pelagouser size=1>\n",
              HEADER_TDBEGIN, HEADER_TDEND, DETAIL_TDBEGIN);
  const std::string master = master_directory(context);
  while (px7_isread(context.user_isfd, file.record.data(), ISR_NEXT) == 0) {
    const std::string name(file.record.data() + kUserName,
                           strnlen(file.record.data() + kUserName, kNameField));
    if (name == kOwnerName) continue;
    // The name public is offered for every company without a look in its user file.
    if (name != "public") {
      const int held = company_holds(context, master, name);
      if (held < 0) return -1;
      if (held == 0) continue;
    }
    if (state.pelagouser.empty()) state.pelagouser = name;
    write_option(socket, page, name, name == state.pelagouser);
  }
  end_selector_row(socket, page, "last_pelagouser", state.pelagouser, "rights_refresh");
  return 0;
}

}  // namespace webadmin
