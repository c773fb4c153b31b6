// Tables that describe a page's form fields, and two lookups over them: a
// row is found by its name or, when its flags hold kFieldByNames, by any of
// the blank-separated names of its names text.
#ifndef TW_WEBADMIN_FORM_DESCRIPTIONS_H
#define TW_WEBADMIN_FORM_DESCRIPTIONS_H

#include <stdint.h>

namespace webadmin {

constexpr uint32_t kFieldByNames = 16;

// A table ends with a row whose name is null.
struct form_field_item {
  const char* name;
  uint32_t flags;
  intptr_t word1;
  intptr_t word2;
  const char* names;  // blank-separated names
};

// The first row named exactly so, or holding the name among its names (with
// kFieldByNames); null when none.
const form_field_item* find_ff_item_from_name(const form_field_item* table, const char* name);
// The position (from 0) of the name among the row's names; 0 when absent.
int bitno_of_mask(const char* name, const form_field_item* row);

}  // namespace webadmin

#endif
