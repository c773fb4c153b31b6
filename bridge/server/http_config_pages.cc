// The configuration pages: the settings shown, the change form and the
// writing of a posted change into the settings file.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/server/http.h"

// "HTTPAdmin" has room for 99 characters where it is read.
const vab_config_field config_flds[] = {
    {"Port", CFG_UNSIGNED, 1, 99999, nullptr, {}, 0, 0, 0, nullptr},
    {"HTTPPort", CFG_UNSIGNED, 1, 99999, nullptr, {}, 0, 0, 0, nullptr},
    {"Timeout", CFG_UNSIGNED, 0, 0, nullptr, {}, 0, 0, 0, nullptr},
    {"HTTPAdmin", CFG_TEXT | CFG_SENSITIVE, 1, 99, nullptr, {}, 0, 0, 0, "disabled"},
    {"MaxBookMarkSize", CFG_UNSIGNED, 4, 0, nullptr, {}, 0, 0, 0, nullptr},
    {"Path", CFG_READ_ONLY, 0, 0, nullptr, {}, 0, 0, 0, nullptr},
    {"Logging", CFG_UNSIGNED, 0, 0, nullptr, {}, 0, 0, 0, nullptr},
    {"LogDir", CFG_PATH, 0, 0, nullptr, {}, 0, 0, 0, nullptr},
    {"MaxThreadCount", CFG_UNSIGNED, 0, 0, nullptr, {}, 0, 0, 0, nullptr},
    {"MaxClientConnect", CFG_UNSIGNED, 0, 0, nullptr, {}, 0, 0, 0, nullptr},
    {"NetRCVLOWAT", CFG_SIGNED, -1, 0, nullptr, {}, 0, 0, 0, "-1"},
    {"NetRCVBUF", CFG_SIGNED, -1, 0, nullptr, {}, 0, 0, 0, "-1"},
    {"NetSNDBUF", CFG_SIGNED, -1, 0, nullptr, {}, 0, 0, 0, "-1"},
    {"NetConnectRetryCount", CFG_SIGNED, -1, 0, nullptr, {}, 0, 0, 0, "-1"},
    {"Flags", CFG_FLAG_BITS, 0, 0,
     "Authentication_Disabled HTTP_Server MultiProcess HideSensitive ReverseLookup "
     "AuditODBCAccess FreeStmtsOnDisconnect ShowProcessTime",
     {0x1, 0x2, 0x4, 0x10, 0x20, 0x40, 0x80, 0x100}, 0x4, 0x1, 0x1, nullptr},
    {nullptr, 0, 0, 0, nullptr, {}, 0, 0, 0, nullptr},
};

namespace {

// Splits the row's space-separated names in table order; position i pairs with bit_values[i], so
// both lists must be edited together. The position is not the bit number: in "Flags" the fourth
// name, HideSensitive, pairs with 0x10, not 0x8. A row with no names gives an empty list.
std::vector<std::string> bit_names(const vab_config_field* row) {
  std::vector<std::string> names;
  const char* p = row->bit_names;
  while (p != nullptr && *p != '\0') {
    while (*p == ' ') ++p;
    const char* end = std::strchr(p, ' ');
    const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n > 0) names.emplace_back(p, n);
    // This leaves p on the space or the terminator after the name, so the next pass either skips
    // the spaces or ends the loop.
    p += n;
  }
  return names;
}

// An unset row reads as its default text, or as the marker "Not Found" when it has none: NetRCVBUF
// gives "-1", Port gives "Not Found". The marker travels through the change form, and
// uri_config_change_s skips it when it comes back, so the two spellings must stay equal.
std::string row_value(registry* reg, const vab_config_field* row) {
  return read_setting(reg, row->name, row->default_text != nullptr ? row->default_text : "Not Found",
                      512);
}

// The link to a row's help text in the template.
void add_help(page_writer* out, const char* name) {
  out->add("&nbsp;<a href=\"#");
  out->add(name);
  out->add("\"><img border=\"0\" align=\"top\" src=\"help.gif\" alt=\"help\"></a>");
}

// A message of a refused value: the format's %s are the value and the name,
// both escaped.
std::string refused(const char* format, const std::string& value, const char* name) {
  // A longer message is cut at 2047 characters by snprintf rather than overrunning. The format
  // must take exactly two strings, the value first and the name second.
  char text[2048];
  std::snprintf(text, sizeof text, format, html_text(value).c_str(), html_text(name).c_str());
  return text;
}

// The check of one posted value by its row's kind; empty when it passes.
std::string check_value(const vab_config_field* row, const std::string& value) {
  const char* name = row->name;
  // Runs before the checks by kind, so line breaks, NUL and braces are refused for every row that
  // gets here. It also means that c_str() below shows the whole value, with no hidden part after a
  // NUL.
  if (!storable_setting_value(value)) {
    return refused("Value: %s for %s is invalid", value, name);
  }
  const char* text = value.c_str();
  char range[64];
  std::snprintf(range, sizeof range, "<br>min=%ld max=%ld", static_cast<long>(row->minimum),
                static_cast<long>(row->maximum));
  // The kinds are tried in this order and the first matching bit decides. Extra bits such as
  // CFG_SENSITIVE select no check of their own, and a row with none of these kinds passes.
  if (row->kind & CFG_UNSIGNED) {
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the value be written as decimal, as 0x hex or as octal with a leading 0, so
    // "010" is 8. The handler stores the text as posted, not the number parsed here.
    const unsigned long v = std::strtoul(text, &end, 0);
    // The settings readers take 32-bit numbers; a minus sign would wrap.
    if (*text == '\0' || *end != '\0' || v == ULONG_MAX || std::strchr(text, '-') != nullptr) {
      return refused("Value: %s for %s is invalid", value, name);
    }
    // A maximum of 0 means no limit of the row's own, only that of 32 bits. Timeout, with 0 and 0,
    // takes 0 to 4294967295, while MaxBookMarkSize starts at 4, so "3" is out of range. The
    // minimum is cast to unsigned, so a CFG_UNSIGNED row must not have a negative one.
    const unsigned long most = row->maximum > 0 ? static_cast<unsigned long>(row->maximum) : UINT32_MAX;
    if (v < static_cast<unsigned long>(row->minimum) || v > most) {
      return refused("Value: %s for %s is out of range.", value, name) + range;
    }
  } else if (row->kind & CFG_SIGNED) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    // Refuses an empty value, trailing characters as in "12k", and the two limits that strtol
    // returns on overflow.
    if (*text == '\0' || *end != '\0' || v == LONG_MAX || v == LONG_MIN) {
      return refused("Value: %s for %s is invalid", value, name);
    }
    // As above, 0 stands for no maximum, here INT32_MAX. With the minimum of -1 on the Net rows,
    // "-1" passes and "-2" is out of range.
    const long most = row->maximum > 0 ? row->maximum : INT32_MAX;
    if (v < row->minimum || v > most) {
      return refused("Value: %s for %s is out of range.", value, name) + range;
    }
  } else if (row->kind & CFG_PATH) {
    struct stat st {};
    // The path must already exist as this process sees it; nothing is created here. An empty value
    // fails stat as well, so a path row cannot be blanked through the form.
    if (stat(text, &st) != 0) return refused("%s for %s does not exist", value, name);
  } else if (row->kind & CFG_TEXT) {
    // For text the limits count bytes, not a numeric value: HTTPAdmin takes 1 to 99 of them, so it
    // cannot be emptied.
    if (value.size() < static_cast<size_t>(row->minimum)) {
      return refused("%s for %s is invalid as it is too short a string value", value, name);
    }
    if (row->maximum > 0 && value.size() > static_cast<size_t>(row->maximum)) {
      return refused("%s for %s is invalid as it is too long", value, name);
    }
  } else if (row->kind & CFG_ADDRESS) {
    // An empty address passes, which lets the setting be cleared. For this kind the minimum is no
    // lower bound but an argument handed to the address check.
    if (!value.empty() && vabs_check_ip_address(text, row->minimum) != 0) {
      return refused("%s for %s is not a valid IP/Network address", value, name);
    }
  } else if (row->kind & CFG_READ_ONLY) {
    // The form shows such a row as plain text without an input, so a pair for it did not come from
    // the form as drawn.
    return refused("%s for %s is invalid as it is read-only", value, name);
  }
  return "";
}

}  // namespace

// Finds the row for a posted field, which may carry either a row's own name or the name of one of
// its flags: "HTTP_Server" gives the "Flags" row. Names match exactly, including case. The walk
// stops at the row with a null name, so a table without that last row would be overrun.
const vab_config_field* find_ff_item_from_name(const vab_config_field* table, const char* name) {
  for (const vab_config_field* row = table; row->name != nullptr; ++row) {
    if (std::strcmp(row->name, name) == 0) return row;
    if ((row->kind & CFG_FLAG_BITS) && mask_value_from_name(name, row) != 0) return row;
  }
  return nullptr;
}

// Returns 0 for an unknown name, and find_ff_item_from_name relies on that to tell whether a flag
// belongs to the row. A bit value of 0 in a table would therefore make its flag impossible to
// find.
uint32_t mask_value_from_name(const char* name, const vab_config_field* row) {
  const std::vector<std::string> names = bit_names(row);
  for (size_t i = 0; i < names.size() && i < 32; ++i) {
    if (names[i] == name) return row->bit_values[i];
  }
  return 0;
}

int uri_configuration(const vab_uri_entry* row, vab_http_request* request, char* page,
                      size_t* length) {
  http_log("uri_configuration()\n");
  registry* reg = get_sysreg_handle(page, length);
  if (reg == nullptr) return 0;
  static char table[VABS_HTTP_PAGE_SIZE];
  page_writer out(table, sizeof table);
  out.add("<table>\r\n<tr><th>Parameter</th><th>Value</th></tr>\r\n");
  for (const vab_config_field* f = config_flds; f->name != nullptr; ++f) {
    const std::string value = row_value(reg, f);
    // This test uses the running copy of the flags in ini_hflags, which uri_config_change_s
    // updates, while the flag rows below use the value just read from the settings.
    if ((f->kind & CFG_SENSITIVE) && (ini_hflags & VABS_FLAG_HIDE_SENSITIVE)) {
      out.addf("<tr><td>%s</td><td><img src=\"hidden_eye.gif\" alt=\"%s\"></td></tr>\r\n", f->name,
               "&lt;Hidden Field&gt;");
    } else if (f->kind & CFG_FLAG_BITS) {
      const unsigned long bits = std::strtoul(value.c_str(), nullptr, 0);
      const std::vector<std::string> names = bit_names(f);
      for (size_t i = 0; i < names.size() && i < 32; ++i) {
        // A hidden flag gets no line at all, unlike a hidden setting, which keeps its name and
        // shows an image in place of the value.
        if ((f->sensitive_bits & f->bit_values[i]) && (bits & VABS_FLAG_HIDE_SENSITIVE)) continue;
        out.addf("<tr><td>%s</td><td>%s</td></tr>\r\n", names[i].c_str(),
                 (bits & f->bit_values[i]) ? "<img src=\"tick_sm.gif\" alt=\"on\">"
                                           : "<img src=\"cross_sm.gif\" alt=\"off\">");
      }
    } else {
      // Stored text is escaped before it enters the page, and an empty value becomes a
      // non-breaking space so that the cell still has content.
      out.addf("<tr><td>%s</td><td>%s</td></tr>\r\n", f->name,
               value.empty() ? "&nbsp;" : html_text(value).c_str());
    }
  }
  close_registry(reg);
  out.add("</table>\r\n<a href=\"config_change_f.html\"><img src=\"btn_change.gif\" border=\"0\" alt=\"Change\"></a>");
  return template_page(row, request, page, length, {{"&vab_table;", table}});
}

int uri_config_change_f(const vab_uri_entry* row, vab_http_request* request, char* page,
                        size_t* length) {
  // The login is checked before any setting is read, because this form shows values that
  // uri_configuration may hide.
  if (!authorised(request, page, length)) return 0;
  registry* reg = get_sysreg_handle(page, length);
  if (reg == nullptr) return 0;
  static char table[VABS_HTTP_PAGE_SIZE];
  page_writer out(table, sizeof table);
  out.add("<form action=\"config_change_s.cgi\" method=\"post\">\r\n");
  // Carries the login's token back with the post. start_change_page refuses a post without it and
  // removes the field from the pairs, so it is never looked up as a setting.
  out.addf("<input type=\"hidden\" name=\"%s\" value=\"%s\">\r\n", VABS_HTTP_TOKEN_FIELD,
           request->token.c_str());
  out.add("<table>\r\n");
  for (const vab_config_field* f = config_flds; f->name != nullptr; ++f) {
    const std::string value = row_value(reg, f);
    const std::string shown = html_text(value);
    if (f->kind & CFG_READ_ONLY) {
      out.addf("<tr><td>%s&nbsp;:</td><td>%s</td></tr>\r\n", f->name, shown.c_str());
    } else if (f->kind & CFG_FLAG_BITS) {
      const unsigned long bits = std::strtoul(value.c_str(), nullptr, 0);
      const std::vector<std::string> names = bit_names(f);
      for (size_t i = 0; i < names.size() && i < 32; ++i) {
        const uint32_t bit = f->bit_values[i];
        // Every reader of "Flags" adds MultiProcess.
        const bool set = (bits & bit) != 0 || (bit & VABS_FLAG_MULTIPROCESS) != 0;
        // A read-only flag gets no input, so a post of this form carries nothing for it.
        if (f->read_only_bits & bit) {
          out.addf("<tr><td>%s&nbsp;:</td> <td>%s (read-only)", names[i].c_str(), set ? "set" : "clear");
        } else {
          // Browsers send a checkbox only when it is ticked, so a cleared flag is simply absent
          // from the post. That is why the handler rebuilds the mask from the names it receives
          // instead of changing the stored one.
          out.addf("<tr><td>%s&nbsp;:</td><td><input type=\"checkbox\" name=\"%s\" value=\"1\"%s>&nbsp;%s",
                   names[i].c_str(), names[i].c_str(), set ? " checked" : "",
                   (f->warning_bits & bit) && set ? "<img src=\"/ani_alert.gif\" alt=\"warning flash\">" : "");
        }
        add_help(&out, f->name);
        out.add("</td></tr>\r\n");
      }
    } else {
      const bool password = (f->kind & CFG_PASSWORD) != 0;
      // The width counts the raw characters, not the escaped ones: an ampersand counts as 1
      // although it is written as five characters in the page. The 10 extra leave room to type.
      out.addf("<tr><td>%s&nbsp;:</td> <td><input type=\"%s\" name=\"%s\" value=\"%s\" size=\"%d\">",
               f->name, password ? "password" : "text", f->name, password ? "" : shown.c_str(),
               static_cast<int>(value.size() + 10));
      add_help(&out, f->name);
      out.add("</td></tr>\r\n");
    }
  }
  close_registry(reg);
  out.add("<tr><td><input type=\"image\" alt=\"Submit\" src=\"/btn_submit.gif\" border=\"0\"></td></tr>\r\n");
  out.add("</table>\r\n</form>\r\n");
  return template_page(row, request, page, length, {{"&vab_table;", table}});
}

int uri_config_change_s(const vab_uri_entry* row, vab_http_request* request, char* page,
                        size_t* length) {
  http_log("uri_config_change_s()\n");
  vab_attr_pairs pairs;
  static char text[VABS_HTTP_PAGE_SIZE];
  const int start = start_change_page(row, request, page, length, &pairs, text);
  // Zero or less means that the request has already been answered or refused, so the result is
  // handed on unchanged; only 1 leaves pairs and template ready.
  if (start <= 0) return start;
  registry* reg = get_sysreg_handle(page, length);
  if (reg == nullptr) return 0;
  // Flags arrive as separate pairs but share one setting, so their bits are gathered here across
  // the loop.
  uint32_t mask = 0;
  const vab_config_field* mask_row = nullptr;
  for (vab_attr_pair& pair : pairs) {
    http_log("Doing \"%s\" = \"%s\"\n", pair.name.c_str(), pair.value.c_str());
    const vab_config_field* f = find_ff_item_from_name(config_flds, pair.name.c_str());
    std::string problem;
    if (f == nullptr) {
      problem = "Internal Error: Invalid Form Field name " + html_text(pair.name);
    } else if (pair.value == "Not Found") {
      continue;
    } else if (f->kind & CFG_FLAG_BITS) {
      if (pair.value != "0" && pair.value != "1") {
        problem = refused("Value: %s for %s is invalid", pair.value, pair.name.c_str());
      } else {
        // The mask starts afresh only when the row changes. With HTTP_Server=1 and then
        // HideSensitive=1 it goes from 0x2 to 0x12; "0x2" is stored first and then replaced by
        // "0x12", so the last flag leaves the full value.
        if (mask_row != f) mask = 0;
        mask_row = f;
        if (pair.value == "1") mask |= mask_value_from_name(pair.name.c_str(), f);
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(mask));
        pair.value = hex;
      }
    } else {
      problem = check_value(f, pair.value);
    }
    if (!problem.empty()) {
      close_registry(reg);
      vabs_add_html_error(problem.c_str(), page, length);
      return 0;
    }
    // Stores under the row's name, not the posted one, so that a flag such as HTTP_Server ends up
    // in "Flags".
    if (set_profile_string(reg, TW_REGISTRY_BRACES, "Settings", f->name, pair.value.c_str()) != 0) {
      // The error text is taken from the handle, so it has to be copied before the handle is
      // closed.
      const std::string error = registry_error(reg);
      close_registry(reg);
      vabs_add_internal_error(3, error.c_str(), nullptr, page, length);
      return 0;
    }
    if (std::strcmp(f->name, "Flags") == 0) {
      // Updates the running copy as well, so this process follows the new value at once.
      // MultiProcess is added because the posted mask need not contain it.
      ini_hflags = static_cast<uint32_t>(std::strtoul(pair.value.c_str(), nullptr, 0)) | VABS_FLAG_MULTIPROCESS;
    } else if (std::strcmp(f->name, "HTTPAdmin") == 0) {
      safe_strcpy(ini_http_admin, pair.value.c_str(), 100);
    }
  }
  freeup_attr_pairs(&pairs);
  close_registry(reg);
  // Reached only when each pair was either stored or skipped, and after the settings handle is
  // closed.
  notify_changed_config();
  template_text_replace("Configurable Parameters changed OK\r\n", text, page, length);
  if (*length > 0) --*length;
  return 0;
}
