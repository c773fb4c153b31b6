// Expansion of the trace writer's directives into the text of one line.
#ifndef TW_SUPPORT_TRACE_FORMAT_H
#define TW_SUPPORT_TRACE_FORMAT_H

#include <cstdarg>
#include <string>

namespace tw::trace {

// "[pid]file@line" padded with blanks to 30 characters, then ":".
std::string line_prefix(const char* source_file, int line);

// The format with its directives expanded; "<NULL FORMAT>" for none.
std::string expand(const char* format, va_list arguments);

// Replaces with "****" the value of every key of a connection-string text
// that holds a password: PASSWORD, and every key ending in PWD.
void mask_passwords(std::string& text);

}  // namespace tw::trace

#endif
