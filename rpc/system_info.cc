// The system texts that negotiation sends as parameters 01 to 04.
#include <sys/utsname.h>

#include <cstdio>

#include "rpc/tw_rpc.h"

namespace {

// Copies one uname field into its own text of at most 49 characters.
const char* uname_text(char (&text)[50], int which) {
  utsname names;
  if (uname(&names) != 0) {
    std::snprintf(text, sizeof text, "undetermined");
    return text;
  }
  const char* value = which == 0 ? names.sysname : which == 1 ? names.release : names.machine;
  // At most 49 characters are kept.
  std::snprintf(text, sizeof text, "%.49s", value);
  return text;
}

}  // namespace

extern "C" {

const char* GetSystemType(void) {
  static char text[50];
  return uname_text(text, 0);
}

const char* GetSystemInformation(void) {
  static char text[50];
  return uname_text(text, 1);
}

const char* GetProcessorType(void) {
  static char text[50];
  return uname_text(text, 2);
}

const char* GetPtrSize(void) { return "4"; }

}  // extern "C"
