// The keys of a connection string and of a data source's section that the
// client reads: which keys a string holds, the data source's switches and
// settings, completing a string from the data source, naming what is
// missing, and generating a string back.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "bridge/client/vabc_connect.h"
#include "bridge/common/vab_ini.h"

namespace {

// Ties a key's spelling to its bit in the mask that get_attributes_as_bitmask builds and the other
// functions here test or extend.
struct KeyBit {
  const char* key;
  int32_t bit;
};

constexpr KeyBit kKeys[] = {
    {"DRIVER", VABC_KEY_DRIVER},         {"FILEDSN", VABC_KEY_FILEDSN},
    {"SAVEFILE", VABC_KEY_SAVEFILE},     {"DSN", VABC_KEY_DSN},
    {"SERVER", VABC_KEY_SERVER},         {"TRANSPORT", VABC_KEY_TRANSPORT},
    {"PORT", VABC_KEY_PORT},             {"TARGETDSN", VABC_KEY_TARGETDSN},
    {"TARGETUSER", VABC_KEY_TARGETUSER}, {"TARGETAUTH", VABC_KEY_TARGETAUTH},
    {"LOGONUSER", VABC_KEY_LOGONUSER},   {"LOGONAUTH", VABC_KEY_LOGONAUTH},
    {"BLOCKFETCHSIZE", VABC_KEY_BLOCKFETCHSIZE},
    {"METADATABLOCKFETCH", VABC_KEY_METADATABLOCKFETCH},
    {"DISGUISEWIDE", VABC_KEY_DISGUISEWIDE},
    {"USEVABDBAUTH", VABC_KEY_USEVABDBAUTH},
};

// The keys a data source completes a string with, in this order.
constexpr KeyBit kFromDsn[] = {
    {"SERVER", VABC_KEY_SERVER},         {"TRANSPORT", VABC_KEY_TRANSPORT},
    {"PORT", VABC_KEY_PORT},             {"TARGETDSN", VABC_KEY_TARGETDSN},
    {"TARGETUSER", VABC_KEY_TARGETUSER}, {"TARGETAUTH", VABC_KEY_TARGETAUTH},
    {"LOGONUSER", VABC_KEY_LOGONUSER},   {"LOGONAUTH", VABC_KEY_LOGONAUTH},
};

// The names are reported in this order. TARGETUSER, TARGETAUTH and LOGONAUTH are absent, so a
// string without them is not reported as incomplete.
constexpr KeyBit kRequired[] = {
    {"SERVER", VABC_KEY_SERVER},     {"TRANSPORT", VABC_KEY_TRANSPORT}, {"PORT", VABC_KEY_PORT},
    {"TARGETDSN", VABC_KEY_TARGETDSN}, {"LOGONUSER", VABC_KEY_LOGONUSER},
};

// A reader of the odbc.ini file that defines the data source (or of the
// driver manager's settings when no file does); closed with the object.
class DsnReader {
 public:
  // Failure is not thrown but remembered: callers ask found() before get(), which needs an open
  // registry.
  DsnReader(vabc_dbc* dbc, const char* dsn) : reg_(open_registry()) {
    if (reg_ == nullptr) return;
    char path[VAB_LOG_PATH_MAX] = "";
    uint32_t length = 0;
    found_ = choose_ini_source(reg_, dbc->profile_function, path, sizeof path, &length, 0, dsn) == 0;
    if (found_ && path[0] != '\0') set_config(reg_, path);
  }
  ~DsnReader() {
    if (reg_ != nullptr) close_registry(reg_);
  }
  // The object owns the registry handle. A copy would close it a second time.
  DsnReader(const DsnReader&) = delete;
  DsnReader& operator=(const DsnReader&) = delete;

  bool found() const { return reg_ != nullptr && found_; }
  std::string get(int32_t mode, const char* section, const char* key, const char* fallback) {
    char value[TW_REGISTRY_TEXT_MAX + 1] = "";
    get_profile_string(reg_, mode, section, key, fallback, value, sizeof value);
    return value;
  }

 private:
  registry* reg_;
  bool found_ = false;
};

// A number that converts completely and does not overflow 32 bits.
bool whole_number(const std::string& text, int base, long* out) {
  // Needed because strtol on an empty text returns 0 with end at the terminating NUL, which would
  // pass as a valid zero.
  if (text.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, base);
  // "12x" fails on the leftover x. 4294967296 fails the INT32_MAX test where long has 64 bits and
  // sets ERANGE where it has 32.
  if (*end != '\0' || errno == ERANGE || v > INT32_MAX || v < INT32_MIN) return false;
  *out = v;
  return true;
}

}  // namespace

// A key counts as held even when its value is empty: "PORT=" sets the PORT bit.
int32_t get_attributes_as_bitmask(const con_str* string) {
  int32_t bits = 0;
  for (const KeyBit& k : kKeys) {
    if (get_attribute_value(string, k.key) != nullptr) bits |= k.bit;
  }
  return bits;
}

// Overwrites fields of dbc only where a usable setting is found, so the values it already holds
// act as defaults. dsn_name must be filled in beforehand.
void retrieve_vab_flags(tw_mem_handle*, vabc_dbc* dbc) {
  const char* dsn = dbc->dsn_name;
  DsnReader reader(dbc, dsn[0] != '\0' ? dsn : nullptr);
  if (!reader.found()) {
    // Without a data source name the whole option word is replaced. With a name whose settings
    // cannot be found, everything in dbc stays as it was.
    if (dsn[0] == '\0') dbc->option_bits = VABC_OPT_METADATABLOCKFETCH;
    return;
  }
  long v = 0;
  if (dsn[0] == '\0') {
    dbc->option_bits = VABC_OPT_METADATABLOCKFETCH;
  } else {
    // Exactly "1" turns a switch on; "yes" or "01" leaves it off.
    auto is_one = [&](const char* key, const char* fallback) {
      return reader.get(TW_REGISTRY_SQUARE, dsn, key, fallback) == "1";
    };
    auto set = [&](bool on, int32_t bit) {
      dbc->option_bits = on ? (dbc->option_bits | bit) : (dbc->option_bits & ~bit);
    };
    set(is_one("UNQUOTE_CATALOG_FNS", ""), VABC_OPT_UNQUOTE_CATALOG_FNS);
    set(is_one("METADATA_ID_IDENTIFIERS", "0"), VABC_OPT_METADATA_ID_IDENTIFIERS);
    // A block size of 250 is cut to 100, while a negative or unreadable one leaves the field
    // alone. A missing key reads as 0 and is stored.
    if (whole_number(reader.get(TW_REGISTRY_SQUARE, dsn, "BLOCKFETCHSIZE", "0"), 10, &v) && v >= 0) {
      dbc->block_fetch_size = v > 100 ? 100 : static_cast<int32_t>(v);
    }
    // Unlike the other switches this one is on when missing, so it takes an explicit value other
    // than 1 to turn it off.
    const std::string metadata = reader.get(TW_REGISTRY_SQUARE, dsn, "METADATABLOCKFETCH", "");
    set(metadata.empty() || metadata == "1", VABC_OPT_METADATABLOCKFETCH);
    set(is_one("DISGUISEWIDE", "0"), VABC_OPT_DISGUISEWIDE);
    set(is_one("USEVABDBAUTH", "0"), VABC_OPT_USEVABDBAUTH);
    const std::string size = reader.get(TW_REGISTRY_SQUARE, dsn, "DEFAULTPARAMSIZE", "255");
    if (whole_number(size, 10, &v)) {
      dbc->default_param_size = static_cast<int32_t>(v);
    } else if (!size.empty() && size.find_first_not_of("+-0123456789") == std::string::npos) {
      dbc->default_param_size = 255;  // all digits, but too large
    }
  }
  if (whole_number(reader.get(TW_REGISTRY_BRACES, "Settings", "MaxBookMarkSize", "32"), 10, &v)) {
    dbc->max_bookmark_size = static_cast<int32_t>(v);
  }
  // Base 0 accepts C notation: "0x10" gives 16 and "010" gives 8.
  if (whole_number(reader.get(TW_REGISTRY_BRACES, "Settings", "Flags", "0"), 0, &v)) {
    dbc->settings_flags = static_cast<int32_t>(v);
  }
  const struct {
    const char* key;
    int32_t* field;
  } net[] = {{"NetRCVLOWAT", &dbc->net_rcvlowat},
             {"NetRCVBUF", &dbc->net_rcvbuf},
             {"NetSNDBUF", &dbc->net_sndbuf},
             {"NetConnectRetryCount", &dbc->net_connect_retry_count}};
  for (const auto& n : net) {
    // The empty fallback fails whole_number, so a missing key keeps the field's present value.
    if (whole_number(reader.get(TW_REGISTRY_BRACES, "Settings", n.key, ""), 0, &v)) {
      *n.field = static_cast<int32_t>(v);
    }
  }
}

// Adds to the string and its mask together, so the two stay in step. The result 0 does not mean
// that the string is complete; -1 may come after some pairs were already added.
int32_t get_connect_attrs_from_dsn(vabc_dbc* dbc, int32_t* bits, con_str* string,
                                   tw_mem_handle* memory) {
  const char* dsn = get_attribute_value(string, "DSN");
  if (dsn == nullptr) return -1;
  DsnReader reader(dbc, dsn);
  if (!reader.found()) return -1;
  for (const KeyBit& k : kFromDsn) {
    const char* held = get_attribute_value(string, k.key);
    // A set bit is not enough, since an empty value sets it too. "SERVER=" is therefore still
    // filled from the data source, while "SERVER=a" wins over it.
    if ((*bits & k.bit) != 0 && held != nullptr && held[0] != '\0') continue;
    const std::string value = reader.get(TW_REGISTRY_SQUARE, dsn, k.key, "");
    if (value.empty()) continue;
    if (append_pair(string, k.key, value.c_str(), memory) != 0) return -1;
    *bits |= k.bit;
  }
  return 0;
}

// Goes by the mask alone. With only the PORT and LOGONUSER bits clear, the message ends in
// "PORT,LOGONUSER".
void report_missing_attrs(vabc_dbc* dbc, int32_t bits) {
  std::string names;
  for (const KeyBit& k : kRequired) {
    if ((bits & k.bit) != 0) continue;
    if (!names.empty()) names += ",";
    names += k.key;
  }
  vabc_post(&dbc->errors, dbc, 0, nullptr, "HY000", "general error: Missing attribute(s): %s",
            names.c_str());
}

std::string vabc_generate(const con_str* string) {
  // Room for every pair braced with each "}" doubled: the output is never cut.
  size_t room = 1;
  if (string != nullptr) {
    for (const ListEntry* e = ListFirst(string->pairs); e != nullptr; e = ListNext(e)) {
      const auto* pair = static_cast<const con_str_pair*>(ListData(e));
      // The 4 covers "=", "{", "}" and ";". For DSN with the value a}b this gives 3 + 6 + 4 = 13,
      // and DSN={a}}b}; takes 11.
      room += std::strlen(pair->key) + 2 * std::strlen(pair->value) + 4;
    }
  }
  std::string text(room, '\0');
  generate_connection_string(string, text.data(), static_cast<int32_t>(room));
  // Cuts the unused room after the NUL, so that size() matches the text.
  text.resize(std::strlen(text.c_str()));
  return text;
}
