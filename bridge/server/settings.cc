// The settings file: its tables, the reader, the daemon's reaction to changed
// values and the getters that read one key straight from the file.
#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/common/vab_log.h"
#include "bridge/server/vabs.h"
#include "bridge/server/vabs_paths.h"
#include "support/tw_registry.h"

// Reads the daemon's configuration in two ways. read_ini_settings walks a table, and for one row
// at a time read_row looks up the key, converts the text, stores it in the row's destination and
// lets a callback adjust it or react to the change. The getters built on read_key return one value
// to the caller and leave the ini_ globals as they are. Both ways use the same file and section,
// but defaults and checks can differ for the same key.
uint32_t ini_flags = 0;
uint32_t ini_port = 0;
uint32_t ini_http_port = 0;
uint32_t ini_logging = 0;
uint32_t ini_max_thread_count = 0;
uint32_t ini_max_client_connect = 0;
uint32_t ini_bound_buffer_limit = 256;
char ini_listen_address[16];
char ini_http_admin[100];
char ini_timeout[10];
char ini_install_path[1024];
char ini_log_dir[1024];
char ini_allow_list[4096];
char ini_deny_list[4096];
int vab_child_status = 0;
int vabeventlog = 0;

// A number row leaves its size at 0 because read_row writes a uint32_t through the destination; a
// text row must give its real buffer size, which bounds the lookup. The row with a NULL key ends
// the walk, so it has to stay last.
ini_setting vab_ini_settings[] = {
    {INI_TYPE_NUMBER, "Flags", INI_HAS_DEFAULT | INI_REQUIRED, 6, nullptr, &ini_flags, 0, 0},
    {INI_TYPE_NUMBER, "Port", INI_HAS_DEFAULT, 8888, nullptr, &ini_port, 0, 0},
    {INI_TYPE_NUMBER, "HTTPPort", INI_HAS_DEFAULT, 8890, nullptr, &ini_http_port, 0, 0},
    {INI_TYPE_NUMBER, "Logging", INI_HAS_DEFAULT, 0, nullptr, &ini_logging, 0, 0},
    {INI_TYPE_NUMBER, "MaxThreadCount", INI_HAS_DEFAULT, 0, nullptr, &ini_max_thread_count, 0, 0},
    {INI_TYPE_NUMBER, "MaxClientConnect", INI_HAS_DEFAULT, 0, nullptr, &ini_max_client_connect, 0,
     0},
    {INI_TYPE_NUMBER, "BoundBufferLimit", INI_HAS_DEFAULT, 256, nullptr, &ini_bound_buffer_limit, 0,
     0},
    {INI_TYPE_TEXT, "HTTPAdmin", INI_HAS_DEFAULT, 0, "disabled", ini_http_admin,
     sizeof ini_http_admin, 0},
    {INI_TYPE_TEXT, "Timeout", INI_HAS_DEFAULT, 0, "7200", ini_timeout, sizeof ini_timeout, 0},
    {INI_TYPE_TEXT, "Path", INI_HAS_DEFAULT, 0, VABS_INSTALL_PATH, ini_install_path,
     sizeof ini_install_path, 0},
    {INI_TYPE_TEXT, "LogDir", INI_HAS_DEFAULT, 0, "", ini_log_dir, sizeof ini_log_dir, 0},
    {INI_TYPE_TEXT, "AllowList", INI_HAS_DEFAULT, 0, "", ini_allow_list, sizeof ini_allow_list, 0},
    {INI_TYPE_TEXT, "DenyList", INI_HAS_DEFAULT, 0, "", ini_deny_list, sizeof ini_deny_list, 0},
    // The address the daemon and the one-connection listener listen on:
    // loopback unless the file opens it up.
    {INI_TYPE_TEXT, "ListenAddress", INI_HAS_DEFAULT, 0, "127.0.0.1", ini_listen_address,
     sizeof ini_listen_address, 0},
    {0, nullptr, 0, 0, nullptr, nullptr, 0, 0},
};

namespace {

constexpr const char* kSection = "Settings";
// read_ini_settings hands out a pointer to this buffer, so a message lasts until the next call,
// which empties it first.
char error_text[512];

// One key of section {Settings}, with its own reader handle.
void read_key(const char* key, const char* default_value, char* out, int32_t size) {
  // A registry that cannot be opened gives the default, so callers cannot tell that failure from
  // an absent key.
  registry* reg = open_registry();
  if (reg == nullptr) {
    safe_strcpy(out, default_value, size);
    return;
  }
  set_config(reg, vabs_settings_file());
  get_profile_string(reg, TW_REGISTRY_BRACES, kSection, key, default_value, out, size);
  close_registry(reg);
}

// strtoul base 0 over the whole text; false for trailing characters.
bool parse_number(const char* text, int base, unsigned long* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtoul(text, &end, base);
  // The first test refuses text without digits, the second refuses leftovers such as the x in
  // "12x". Overflow still returns true with ULONG_MAX in value, which is why callers compare
  // against it. With base 0, "0x10" is 16 and "010" is 8.
  return end != text && *end == '\0';
}

int fail(const char* format, const char* a, const char* b = "") {
  std::snprintf(error_text, sizeof error_text, format, a, b);
  return -1;
}

// The default of a text or address row: "" without one, NULL when the row
// says it has one and gives none.
const char* text_default(const ini_setting* row) {
  return (row->flags & INI_HAS_DEFAULT) ? row->text_default : "";
}

// Returns 0, or -1 with the reason in error_text. In number and text rows the callback runs before
// the value is logged, so the log shows the adjusted value.
int read_row(registry* reg, ini_setting* row, ini_log_fn log, ini_moderate_fn moderate) {
  char value[100];
  switch (row->type) {
    case INI_TYPE_NUMBER: {
      char def[32] = "";
      if (row->flags & INI_HAS_DEFAULT) std::snprintf(def, sizeof def, "%lu", static_cast<unsigned long>(row->number_default));
      get_profile_string(reg, TW_REGISTRY_BRACES, kSection, row->key, def, value, sizeof value);
      auto* dest = static_cast<uint32_t*>(row->destination);
      if (value[0] == '\0') {
        *dest = 0;
        if (row->flags & INI_REQUIRED) return fail("ini setting %s cannot be found", row->key);
      } else {
        unsigned long v = 0;
        if (!parse_number(value, 0, &v)) return fail("invalid ini setting %s = %s", row->key, value);
        // Where long has 64 bits the second test catches 4294967296; where it has 32 bits, only
        // the first can catch an overflow.
        if (v == ULONG_MAX || v > UINT32_MAX) {
          return fail("Ini setting %s = %s, out of range", row->key, value);
        }
        // The old value has to be saved before the store: moderate_ini_setting compares the two to
        // see what was switched off.
        row->previous = *dest;
        *dest = static_cast<uint32_t>(v);
      }
      if (moderate) moderate(row, log);
      if (log) log("\tvalue = %lu (0x%lx)\n", static_cast<unsigned long>(*dest), static_cast<unsigned long>(*dest));
      return 0;
    }
    case INI_TYPE_TEXT: {
      const char* def = text_default(row);
      if (def == nullptr) return fail("ini setting %s - missing default", row->key);
      get_profile_string(reg, TW_REGISTRY_BRACES, kSection, row->key, def,
                         static_cast<char*>(row->destination), static_cast<int32_t>(row->destination_size));
      if (moderate) moderate(row, log);
      if (log) log("\tvalue = %s\n", static_cast<char*>(row->destination));
      return 0;
    }
    // The key itself holds a count and the items sit under numbered keys. With a key K set to 3,
    // K1 = a, K2 empty and K3 = b, the loop skips K2 and leaves "a,b".
    case INI_TYPE_LIST: {
      auto* dest = static_cast<char*>(row->destination);
      get_profile_string(reg, TW_REGISTRY_BRACES, kSection, row->key, "", value, sizeof value);
      if (value[0] == '\0') {
        if (log) log("%s not found\n", row->key);
        dest[0] = '\0';
        return 0;
      }
      if (log) log("\tEnumerated, %s\n", value);
      unsigned long n = 0;
      // A count that is no number or overflows is not an error: the row keeps its old list,
      // whereas an absent count empties it.
      if (!parse_number(value, 0, &n) || n == ULONG_MAX) return 0;
      dest[0] = '\0';
      for (unsigned long i = 1; i <= n && i <= UINT32_MAX; ++i) {
        char key[128];
        char item[1024];
        std::snprintf(key, sizeof key, "%s%lu", row->key, i);
        get_profile_string(reg, TW_REGISTRY_BRACES, kSection, key, "", item, sizeof item);
        const size_t have = std::strlen(dest);
        const size_t extra = std::strlen(item) + (have ? 1 : 0);
        // extra includes the comma, and >= keeps a byte for the NUL: in a 10-byte buffer holding 5
        // characters, an item of 4 needs 5 more and is skipped. Items are dropped whole, not cut,
        // and a later shorter one may still fit.
        if (item[0] == '\0' || have + extra >= row->destination_size) continue;
        if (log) log("\t\tappending: %s\n", item);
        if (have) std::strcat(dest, ",");
        std::strcat(dest, item);
      }
      if (log) log("\t%s = %s\n", row->key, dest);
      if (moderate) moderate(row, log);
      return 0;
    }
    case INI_TYPE_IPV4: {
      const char* def = text_default(row);
      if (def == nullptr) return fail("ini setting %s - missing default", row->key);
      get_profile_string(reg, TW_REGISTRY_BRACES, kSection, row->key, def, value, sizeof value);
      auto* dest = static_cast<uint32_t*>(row->destination);
      if (value[0] == '\0') {
        *dest = 0;
        if (row->flags & INI_REQUIRED) return fail("ini setting %s cannot be found", row->key);
      } else {
        in_addr a{};
        if (inet_pton(AF_INET, value, &a) != 1) return fail("invalid ini setting %s = %s", row->key, value);
        *dest = a.s_addr;
      }
      if (moderate) moderate(row, log);
      if (log) log("\tvalue = %s\n", value);
      return 0;
    }
    default:
      std::snprintf(error_text, sizeof error_text, "Invalid ini setting type %u", row->type);
      return -1;
  }
}

}  // namespace

int read_ini_settings(ini_setting* table, const char** error, ini_log_fn log,
                      ini_moderate_fn moderate) {
  error_text[0] = '\0';
  if (table == nullptr) {
    std::snprintf(error_text, sizeof error_text, "Invalid/NULL ini_settings structure array");
    if (error) *error = error_text;
    return -1;
  }
  if (error == nullptr) return -2;
  *error = error_text;
  registry* reg = open_registry();
  if (reg == nullptr) {
    std::snprintf(error_text, sizeof error_text, "Failed to open the settings file");
    return -1;
  }
  set_config(reg, vabs_settings_file());
  int rc = 0;
  for (ini_setting* row = table; row->key != nullptr; ++row) {
    if (log) log("Processing ini option %s\n", row->key);
    if (row->destination == nullptr) {
      rc = fail("internal error processing ini setting %s - no destination", row->key);
      break;
    }
    // The first bad row ends the walk: rows before it are already stored, later ones keep their
    // old values. Leaving by break lets the handle be closed.
    if ((rc = read_row(reg, row, log, moderate)) != 0) break;
  }
  close_registry(reg);
  return rc;
}

int moderate_ini_setting(ini_setting* row, ini_log_fn log) {
  if (log) log("moderate_ini_setting - %s\n", row->key);
  if (std::strcmp(row->key, "Flags") == 0) {
    auto* flags = static_cast<uint32_t*>(row->destination);
    // Acts on the change from set to clear alone; at the first read previous is 0, so nothing is
    // closed.
    if ((row->previous & VABS_FLAG_AUDIT) && !(*flags & VABS_FLAG_AUDIT)) audit_close();
    *flags |= VABS_FLAG_MULTIPROCESS;
  } else if (std::strcmp(row->key, "Logging") == 0) {
    if (row->previous != 0 && *static_cast<uint32_t*>(row->destination) == 0) log_close();
    mtlog_close();
  }
  return 0;
}

int valid_port(const char* text, unsigned long* port) {
  if (text == nullptr || *text == '\0') {
    std::fprintf(stderr, "Zero length port specified\n");
    return -1;
  }
  unsigned long v = 0;
  // Base 10, unlike the table rows: "08888" is 8888 here but refused in base 0, while "0x22B8" is
  // refused here but 8888 there.
  if (!parse_number(text, 10, &v)) {
    std::fprintf(stderr, "Invalid port \"%s\"\n", text);
    return -1;
  }
  if (v == ULONG_MAX) {
    std::fprintf(stderr, "Port \"%s\" out of range\n", text);
    return -1;
  }
  *port = v;
  return 0;
}

// -1 is kept for an empty value; text that does not parse or fit is reported on stderr and returns
// 0 with the flags at 0. Good text gets the same extra bit as in moderate_ini_setting, so both
// ways agree on it.
int get_flags_from_registry(uint32_t* flags) {
  char value[100];
  read_key("Flags", "6", value, sizeof value);
  *flags = 0;
  if (value[0] == '\0') return -1;
  unsigned long v = 0;
  if (!parse_number(value, 0, &v)) {
    std::fprintf(stderr, "Invalid flags \"%s\"\n", value);
    return 0;
  }
  if (v == ULONG_MAX || v > UINT32_MAX) {
    std::fprintf(stderr, "Flags \"%s\" out of range\n", value);
    return 0;
  }
  *flags = static_cast<uint32_t>(v) | VABS_FLAG_MULTIPROCESS;
  return 0;
}

uint32_t get_logging_from_registry() {
  char value[100];
  read_key("Logging", "0", value, sizeof value);
  return static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
}

int get_string_from_registry(char* out, size_t size, const char* key) {
  char value[4096];
  read_key(key, "", value, sizeof value);
  if (std::strlen(value) > size) return -1;
  safe_strcpy(out, value, static_cast<int32_t>(size));
  return 0;
}

int get_timeout_from_registry(char* out, size_t size) {
  read_key("Timeout", "7200", out, static_cast<int32_t>(size));
  return out[0] != '\0' ? 0 : -1;
}

// The lowest bit of which picks the key: 1 or 3 reads Port, 0 or 2 reads HTTPPort. Empty text
// returns -1 without the stderr line of valid_port.
int get_port_from_registry(unsigned long* port, int which) {
  char value[100];
  if (which & 1) {
    read_key("Port", "8888", value, sizeof value);
  } else {
    read_key("HTTPPort", "8890", value, sizeof value);
  }
  if (value[0] == '\0') return -1;
  return valid_port(value, port);
}

// -1 stands for no value, -2 for one that does not fit with its NUL: 100 bytes take up to 99
// characters. The default is empty here, not "disabled" as in the table.
int get_httpadmin_from_registry(char* out, size_t size) {
  char value[4096];
  read_key("HTTPAdmin", "", value, sizeof value);
  if (value[0] == '\0') return -1;
  if (std::strlen(value) >= size) return -2;
  safe_strcpy(out, value, static_cast<int32_t>(size));
  return 0;
}

// 1 means read from the file, 0 that default_value was used, and -1 bad or overflowing text, with
// the caller's value left alone.
int get_ulong_from_registry(const char* key, unsigned long* value, unsigned long default_value) {
  char text[100];
  read_key(key, "", text, sizeof text);
  if (text[0] == '\0') {
    *value = default_value;
    return 0;
  }
  unsigned long v = 0;
  if (!parse_number(text, 0, &v) || v == ULONG_MAX) return -1;
  *value = v;
  return 1;
}

// The marker is passed as the default, so getting it back means that the key was not found or the
// registry did not open.
int check_for_registry_entry(const char* key) {
  constexpr const char* kMarker = "--does not exist--";
  char value[4096];
  read_key(key, kMarker, value, sizeof value);
  return std::strcmp(value, kMarker) != 0 ? 1 : 0;
}

void get_install_path(char* out, size_t size) {
  // Gives the path built into the program, whatever Path says in the file.
  safe_strcpy(out, VABS_INSTALL_PATH, static_cast<int32_t>(size));
}

const char* get_built_date() { return "$Built: " __DATE__ " " __TIME__ " $"; }

const char* listen_address_text() {
  // The global is empty until the table has been read, or if the file leaves the address blank;
  // loopback covers both cases.
  return ini_listen_address[0] != '\0' ? ini_listen_address : "127.0.0.1";
}
