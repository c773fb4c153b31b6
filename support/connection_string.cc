// The pairs of a con_str: adding, looking up and editing them. The text form
// (parsing and generation) is in connection_string_text.cc.
#include <cctype>
#include <cstring>

#include "support/tw_constr.h"
#include "support/tw_string.h"

namespace {

// Keeps the key and value pairs of a con_str in a linked list, where each pair owns its copies of
// both texts. Lookups go through first_with_key; edits swap a text through replace_text, and
// remove_pair drops a whole pair. The string has to pass through init_con_str before the other
// calls read it. An empty string has a count of 0 and a null list, so has_pairs is checked before
// the list is walked. Memory is taken from and given back to the handle passed with each call.
con_str_pair* pair_of(const ListEntry* entry) {
  return static_cast<con_str_pair*>(ListData(entry));
}

bool has_pairs(const con_str* string) { return string != nullptr && string->pair_count > 0; }

bool same_key(const char* a, const char* b) { return string_compare(a, b) == 0; }

ListEntry* first_with_key(const con_str* string, const char* key) {
  for (ListEntry* e = ListFirst(string->pairs); e != nullptr; e = ListNext(e)) {
    if (same_key(pair_of(e)->key, key)) return e;
  }
  return nullptr;
}

ListEntry* last_with_key(const con_str* string, const char* key) {
  for (ListEntry* e = ListLast(string->pairs); e != nullptr; e = ListPrior(e)) {
    if (same_key(pair_of(e)->key, key)) return e;
  }
  return nullptr;
}

// Puts a copy of text in place of *slot. The copy is made before the old text
// goes, so text may be the old text itself; on failure *slot is unchanged.
bool replace_text(char** slot, const char* text, tw_mem_handle* handle) {
  char* copy = string_duplicate(text, handle);
  if (copy == nullptr) return false;
  tw_mem_free(handle, *slot);
  *slot = copy;
  return true;
}

// A null entry counts as success, which lets replace_connection_string pass on the result of
// last_with_key unchecked. The pair keeps its value and its place in the list.
int32_t rename_pair(ListEntry* entry, const char* new_key, tw_mem_handle* handle) {
  if (entry == nullptr) return 0;
  return replace_text(&pair_of(entry)->key, new_key, handle) ? 0 : -1;
}

// Unlinks and frees the pair of entry.
void remove_pair(con_str* string, ListEntry* entry, tw_mem_handle* handle) {
  // The pair is fetched first, because entry must not be read once ListDelete has unlinked it.
  con_str_pair* pair = pair_of(entry);
  ListDelete(string->pairs, entry, handle);
  tw_mem_free(handle, pair->key);
  tw_mem_free(handle, pair->value);
  tw_mem_free(handle, pair);
  // Removing the last pair also frees the list itself; the null pointer makes the next append_pair
  // start a new one.
  if (--string->pair_count == 0) {
    tw_mem_free(handle, string->pairs);
    string->pairs = nullptr;
  }
}

}  // namespace

extern "C" {

// Sets the empty state without reading or freeing what was there, so it can be used on
// uninitialized memory.
void init_con_str(con_str* string) {
  if (string == nullptr) return;
  string->pair_count = 0;
  string->pairs = nullptr;
}

// A key that is already present keeps its pair and position and only gets the new value. On -1 the
// string's list pointer and count are as before.
int32_t append_pair(con_str* string, const char* key, const char* value,
                    tw_mem_handle* handle) {
  if (string == nullptr || key == nullptr) return -1;
  if (has_pairs(string)) {
    if (ListEntry* existing = first_with_key(string, key)) {
      return replace_text(&pair_of(existing)->value, value, handle) ? 0 : -1;
    }
  }
  // All three allocations are attempted before any is tested, so the single branch below can undo
  // every partial failure.
  char* key_copy = string_duplicate(key, handle);
  char* value_copy = string_duplicate(value, handle);
  auto* pair = static_cast<con_str_pair*>(tw_mem_alloc(handle, sizeof(con_str_pair)));
  List* list = nullptr;
  if (key_copy != nullptr && value_copy != nullptr && pair != nullptr) {
    // New keys are stored in upper case, so "dsn" becomes "DSN". The cast to unsigned char matters
    // because toupper is undefined for negative char values.
    for (char* c = key_copy; *c != '\0'; ++c) {
      *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    }
    pair->key = key_copy;
    pair->value = value_copy;
    list = ListAppend(pair, string->pairs, handle);
  }
  if (list == nullptr) {
    tw_mem_free(handle, pair);
    tw_mem_free(handle, value_copy);
    tw_mem_free(handle, key_copy);
    return -1;
  }
  string->pairs = list;
  ++string->pair_count;
  return 0;
}

// The returned text still belongs to the pair: it is valid only until that value is replaced or
// the pair is removed.
const char* get_attribute_value(const con_str* string, const char* key) {
  if (!has_pairs(string) || key == nullptr) return nullptr;
  const ListEntry* entry = first_with_key(string, key);
  return entry == nullptr ? nullptr : pair_of(entry)->value;
}

// Values from source win over those in destination, and missing keys are appended. After a failure
// the pairs merged so far stay merged.
int32_t merge_connection_string(con_str* destination, const con_str* source,
                                tw_mem_handle* handle) {
  // Merging a string into itself changes nothing, and would free the source
  // values while they are being copied.
  if (destination == nullptr || !has_pairs(source) || destination == source) return 0;
  for (const ListEntry* s = ListFirst(source->pairs); s != nullptr; s = ListNext(s)) {
    const con_str_pair* from = pair_of(s);
    bool found = false;
    // Tested again for each source pair, since an empty destination gains its list with the first
    // append.
    if (has_pairs(destination)) {
      // The walk continues after a match, so every pair with this key receives the value.
      for (ListEntry* d = ListFirst(destination->pairs); d != nullptr; d = ListNext(d)) {
        if (!same_key(pair_of(d)->key, from->key)) continue;
        found = true;
        if (!replace_text(&pair_of(d)->value, from->value, handle)) return -1;
      }
    }
    if (!found && append_pair(destination, from->key, from->value, handle) != 0) return -1;
  }
  return 0;
}

// A missing key is not an error and adds nothing, unlike in append_pair.
int32_t modify_connection_string(con_str* string, const char* key, const char* value,
                                 tw_mem_handle* handle) {
  if (!has_pairs(string) || key == nullptr) return 0;
  ListEntry* entry = first_with_key(string, key);
  if (entry == nullptr) return 0;
  return replace_text(&pair_of(entry)->value, value, handle) ? 0 : -1;
}

int32_t change_connection_string(con_str* string, const char* old_key, const char* new_key,
                                 tw_mem_handle* handle) {
  if (!has_pairs(string) || old_key == nullptr || new_key == nullptr) return 0;
  ListEntry* renamed = first_with_key(string, old_key);
  if (renamed == nullptr) return 0;
  // Renaming comes before any removal, so a failed allocation leaves all pairs as they were.
  if (rename_pair(renamed, new_key, handle) != 0) return -1;
  // A key is held once: the renamed pair takes the place of the others with
  // its new key.
  for (ListEntry* e = ListFirst(string->pairs); e != nullptr;) {
    // The successor is read now because remove_pair may free e.
    ListEntry* next = ListNext(e);
    // The renamed pair is skipped, so the count cannot reach 0 here and the list outlives the
    // walk.
    if (e != renamed && same_key(pair_of(e)->key, new_key)) remove_pair(string, e, handle);
    e = next;
  }
  return 0;
}

int32_t replace_connection_string(con_str* string, const char* old_key, const char* new_key,
                                  tw_mem_handle* handle) {
  if (!has_pairs(string) || old_key == nullptr || *old_key == '\0' || new_key == nullptr ||
      *new_key == '\0') {
    return 0;
  }
  // Where change_connection_string would drop the pair already holding new_key, this function
  // leaves everything alone.
  if (first_with_key(string, new_key) != nullptr) return 0;
  return rename_pair(last_with_key(string, old_key), new_key, handle);
}

int32_t delete_connection_string(con_str* string, const char* key, tw_mem_handle* handle) {
  if (!has_pairs(string) || key == nullptr || *key == '\0') return 0;
  ListEntry* entry = first_with_key(string, key);
  if (entry != nullptr) remove_pair(string, entry, handle);
  return 0;
}

}  // extern "C"
