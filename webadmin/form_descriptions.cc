// Lookups over form-field description tables.
#include "webadmin/form_descriptions.h"

#include <string.h>

#include <string_view>

namespace webadmin {
namespace {

// The position of the name among the blank-separated words, or -1.
int word_position(const char* words, const char* name) {
  // A row may have no names text; every name then counts as absent.
  if (words == nullptr) return -1;
  const std::string_view all(words);
  int position = 0;
  size_t i = 0;
  while (i < all.size()) {
    while (i < all.size() && all[i] == ' ') ++i;
    // After trailing blanks no word is left; going on would let an empty name match the empty
    // rest.
    if (i == all.size()) break;
    size_t end = all.find(' ', i);
    if (end == std::string_view::npos) end = all.size();
    // Whole words are compared: in "read write", "write" is at 1 and "rit" is not found.
    if (all.substr(i, end - i) == name) return position;
    ++position;
    i = end;
  }
  return -1;
}

}  // namespace

const form_field_item* find_ff_item_from_name(const form_field_item* table, const char* name) {
  for (const form_field_item* row = table; row->name != nullptr; ++row) {
    // Rows are tried in order, so an earlier row's names win over a later row's own name.
    if (strcmp(row->name, name) == 0) return row;
    if ((row->flags & kFieldByNames) && word_position(row->names, name) >= 0) return row;
  }
  return nullptr;
}

int bitno_of_mask(const char* name, const form_field_item* row) {
  const int position = word_position(row->names, name);
  // A result of 0 means either the first name or none.
  return position < 0 ? 0 : position;
}

}  // namespace webadmin
