// SQLDataSources: the sections of the client machine's odbc.ini file, read
// straight from the file and kept on the environment between calls.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_dsn.h"
#include "bridge/common/vab_ini.h"

namespace {

// The lines the reader takes, without their newline.
constexpr int kLineMax = 1023;

// Trims in place and returns a pointer into the same buffer, so the result must not be freed and
// lives only as long as the text: "  a b \n" becomes "a b". The cast is needed because isspace is
// undefined for negative char values.
char* trim(char* text) {
  while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
  size_t n = std::strlen(text);
  while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
  return text;
}

// Releases one entry and all its texts but does not follow next. Fields never set are NULL from
// calloc, so free accepts them. A new text field must be added to this array or it leaks.
void free_entry(dsn_entry* e) {
  char* texts[] = {e->name,       e->description, e->server,   e->port,
                   e->transport,  e->targetuser,  e->targetauth, e->targetdsn,
                   e->logonuser,  e->logonauth,   e->blockfetchsize};
  for (char* t : texts) std::free(t);
  std::free(e);
}

// The entry's field for a key of the data model, NULL for any other key.
char** field_of(dsn_entry* e, const char* key) {
  // Pairs a key with a member pointer, so that one lookup serves all entries. The name is absent
  // because it comes from the section header.
  struct Field {
    const char* key;
    char* dsn_entry::*field;
  };
  static const Field kFields[] = {
      {"Description", &dsn_entry::description}, {"SERVER", &dsn_entry::server},
      {"PORT", &dsn_entry::port},               {"TRANSPORT", &dsn_entry::transport},
      {"TARGETUSER", &dsn_entry::targetuser},   {"TARGETAUTH", &dsn_entry::targetauth},
      {"TARGETDSN", &dsn_entry::targetdsn},     {"LOGONUSER", &dsn_entry::logonuser},
      {"LOGONAUTH", &dsn_entry::logonauth},     {"BLOCKFETCHSIZE", &dsn_entry::blockfetchsize},
  };
  for (const Field& f : kFields) {
    // Keys match in any case: "server" and "SERVER" reach the same field.
    if (strcasecmp(f.key, key) == 0) return &(e->*f.field);
  }
  return nullptr;
}

// Reads one line into the buffer; a line longer than the buffer is read to
// its end and reported as too long. 1 a whole line, 0 one to skip, -1 the end.
int read_line(FILE* f, char* line, int size) {
  if (std::fgets(line, size, f) == nullptr) return -1;
  const size_t n = std::strlen(line);
  if (n > 0 && line[n - 1] == '\n') return 1;
  // The rest of an over-long line is no line of its own.
  int c = 0;
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
  }
  return 0;
}

}  // namespace

extern "C" void add_entry(dsn_list* list, dsn_entry* entry) {
  // Walks the link slots instead of the entries, so an empty list needs no special case: the slot
  // is then list->first itself. Entries keep the order of the file, and the list owns them from
  // here on.
  dsn_entry** at = &list->first;
  while (*at != nullptr) at = &(*at)->next;
  *at = entry;
  entry->next = nullptr;
}

// Splits the line at its first '=' and changes it in doing so. The key is copied, but value points
// into the line: "SERVER = a=b" gives "SERVER" and "a=b". A line without '=' returns -1 unchanged.
extern "C" int32_t get_kwd(char* line, char* key, int32_t key_size, char** value) {
  char* equals = std::strchr(line, '=');
  if (equals == nullptr || key_size <= 0) return -1;
  *equals = '\0';
  safe_strcpy(key, trim(line), key_size);
  *value = trim(equals + 1);
  return 0;
}

// Frees the entries and the list itself, so the caller's pointer is dead afterwards.
extern "C" void freeup_list(dsn_list* list) {
  if (list == nullptr) return;
  dsn_entry* next = nullptr;
  for (dsn_entry* e = list->first; e != nullptr; e = next) {
    // Read before the entry is freed, since the link lies inside it.
    next = e->next;
    free_entry(e);
  }
  std::free(list);
}

// Hands out entries in list order by moving next_to_return. The entry remains the list's property.
// NULL stands both for a missing list and for its end.
extern "C" dsn_entry* get_next_dsn(dsn_list* list) {
  if (list == nullptr || list->next_to_return == nullptr) return nullptr;
  dsn_entry* e = list->next_to_return;
  list->next_to_return = e->next;
  return e;
}

// Fills the list from the ini file and returns 0, or -1 on failure. The entry being read belongs
// to no list until the next header or the end of the file closes it. After a failure the list may
// hold part of the sections, which the caller must free.
extern "C" int32_t create_dsn_list(dsn_list* list, int32_t system_only) {
  char path[512] = "";
  uint32_t length = 0;
  if (choose_ini_source(nullptr, nullptr, path, sizeof path, &length,
                        system_only != 0 ? VAB_INI_SYSTEM_ONLY : 0, nullptr) != 0 ||
      path[0] == '\0') {
    std::fprintf(stderr, "choose_ini_dsn() could not locate a readable ini file\n");
    return -1;
  }
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) {
    std::perror("Failed to open odbc.ini for read acess\n");
    return -1;
  }
  char buffer[kLineMax + 1];
  dsn_entry* open = nullptr;
  int number = 0;
  int32_t result = 0;
  for (;;) {
    const int got = read_line(f, buffer, sizeof buffer);
    if (got < 0) break;
    ++number;
    if (got == 0) {
      std::fprintf(stderr, "Line %d too long to handle\n", number);
      continue;
    }
    char* line = trim(buffer);
    // Tested after trimming, so an indented '#' counts too. A blank line needs no test: it has no
    // '=' and is dropped by get_kwd.
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      // A new header closes the section before it, which is added even when it held no known key.
      if (open != nullptr) add_entry(list, open);
      // Reset before the new header is examined, so that keys below a header without ']' are
      // skipped instead of landing in the previous section.
      open = nullptr;
      char* close = std::strchr(line, ']');
      if (close == nullptr) continue;
      open = static_cast<dsn_entry*>(std::calloc(1, sizeof(dsn_entry)));
      // Takes the text between the brackets: in "[Sales]" close lies 6 beyond line, so 6 - 1 = 5
      // characters are copied. Anything after ']' is ignored.
      if (open != nullptr) open->name = strndup(line + 1, static_cast<size_t>(close - line - 1));
      if (open == nullptr || open->name == nullptr) {
        result = -1;
        break;
      }
      continue;
    }
    if (open == nullptr) continue;
    // As large as the line buffer, so no key can be cut.
    char key[kLineMax + 1];
    char* value = nullptr;
    if (get_kwd(line, key, sizeof key, &value) != 0) continue;
    char** field = field_of(open, key);
    if (field == nullptr) continue;
    // value points into buffer, which the next line overwrites, so the entry needs its own copy.
    char* copy = strdup(value);
    if (copy == nullptr) {
      result = -1;
      break;
    }
    // For a repeated key the last value wins. The old one is freed only after the copy succeeded,
    // so a failure leaves the entry consistent.
    std::free(*field);
    *field = copy;
  }
  // No header follows the last section, so it is added here. After an error it is in no list yet
  // and has to be freed by itself.
  if (open != nullptr) {
    if (result == 0) {
      add_entry(list, open);
    } else {
      free_entry(open);
    }
  }
  std::fclose(f);
  list->next_to_return = list->first;
  return result;
}

// Works in two directions: given a list it frees it and returns NULL, given NULL it reads the file
// and returns a new list. Callers store the result in env->data_sources, so no freed list stays
// reachable there.
extern "C" dsn_list* enumerate_dsns(dsn_list* list, int32_t system_only) {
  if (list != nullptr) {
    freeup_list(list);
    return nullptr;
  }
  // Zeroed memory matters: add_entry relies on first being NULL in an empty list.
  auto* made = static_cast<dsn_list*>(std::calloc(1, sizeof(dsn_list)));
  if (made == nullptr) return nullptr;
  if (create_dsn_list(made, system_only) != 0) {
    freeup_list(made);
    return nullptr;
  }
  return made;
}

namespace {

const char* direction_name(SQLUSMALLINT direction) {
  switch (direction) {
    case SQL_FETCH_FIRST: return "FETCH_FIRST";
    case SQL_FETCH_NEXT: return "FETCH_NEXT";
    case SQL_FETCH_FIRST_SYSTEM: return "FETCH_FIRST_SYSTEM";
    case SQL_FETCH_FIRST_USER: return "FETCH_FIRST_USER";
    default: return "UNKNOWN Direction";
  }
}

}  // namespace

// Steps through the data sources, one entry a call. The position is kept in env->data_sources, so
// it is shared by all callers of one environment.
VABC_API SQLRETURN SQL_API SQLDataSources(SQLHENV EnvironmentHandle, SQLUSMALLINT Direction,
                                          SQLCHAR* ServerName, SQLSMALLINT BufferLength1,
                                          SQLSMALLINT* NameLength1Ptr, SQLCHAR* Description,
                                          SQLSMALLINT BufferLength2,
                                          SQLSMALLINT* NameLength2Ptr) {
  VABC_TRACE(VABLOG_ENTRY, "SQLDataSources(%p,%s)\n", EnvironmentHandle, direction_name(Direction));
  if (vabc_chk_handle(VABC_LIST_ENV, EnvironmentHandle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLDataSources()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  auto* env = static_cast<vabc_env*>(EnvironmentHandle);
  clear_error_list(&env->errors);
  SQLRETURN rc = SQL_SUCCESS;
  if (BufferLength1 < 0 || BufferLength2 < 0) {
    vabc_post(&env->errors, nullptr, 0, nullptr, "HY090", "Invalid string or buffer length");
    rc = SQL_ERROR;
  } else if (Direction == SQL_FETCH_FIRST || Direction == SQL_FETCH_FIRST_USER ||
             Direction == SQL_FETCH_FIRST_SYSTEM) {
    // Each FETCH_FIRST form drops the old list and reads the file again, so changes to it show up.
    // SQL_FETCH_FIRST_USER reads with the same setting as SQL_FETCH_FIRST.
    if (env->data_sources != nullptr) env->data_sources = enumerate_dsns(env->data_sources, 0);
    env->data_sources = enumerate_dsns(nullptr, Direction == SQL_FETCH_FIRST_SYSTEM ? 1 : 0);
  } else if (Direction == SQL_FETCH_NEXT) {
    // SQL_FETCH_NEXT without a list starts at the first entry, as it does after SQL_NO_DATA has
    // dropped the list.
    if (env->data_sources == nullptr) env->data_sources = enumerate_dsns(nullptr, 0);
  } else {
    vabc_post(&env->errors, nullptr, 0, "ODBC 3.0", "HY103", "Invalid retrieval code");
    rc = SQL_ERROR;
  }
  if (rc == SQL_SUCCESS) {
    // A list that could not be made also gives NULL here, so that case ends in SQL_NO_DATA.
    const dsn_entry* entry = get_next_dsn(env->data_sources);
    if (entry == nullptr) {
      if (env->data_sources != nullptr) env->data_sources = enumerate_dsns(env->data_sources, 0);
      rc = SQL_NO_DATA;
    } else {
      bool name_cut = false;
      if (ServerName != nullptr) {
        if (NameLength1Ptr != nullptr) {
          *NameLength1Ptr = static_cast<SQLSMALLINT>(std::strlen(entry->name));
        }
        name_cut = vabc_put_text(entry->name, ServerName, BufferLength1);
        if (name_cut) {
          vabc_post(&env->errors, nullptr, 0, nullptr, "01004", "String data, right truncated");
          rc = SQL_SUCCESS_WITH_INFO;
        }
      }
      // A section without a description is reported with an empty text.
      const char* description = entry->description != nullptr ? entry->description : "";
      if (Description != nullptr) {
        if (NameLength2Ptr != nullptr) {
          *NameLength2Ptr = static_cast<SQLSMALLINT>(std::strlen(description));
        }
        if (!name_cut && vabc_put_text(description, Description, BufferLength2)) {
          vabc_post(&env->errors, nullptr, 0, nullptr, "01004", "String data, right truncated");
          rc = SQL_SUCCESS_WITH_INFO;
        }
      }
      VABC_TRACE(VABLOG_FETCH, "\tServerName:%s\t", entry->name);
      VABC_TRACE(VABLOG_FETCH, "Description:%s\n", description);
    }
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLDataSources()=%d\n", rc);
  return rc;
}
