// The template loader: a file of the html folder of the install directory,
// with each include comment
//   <!--#include file="name"-->
// (spaces allowed around every part) replaced by the named file's content.
// Included files are not expanded again.
#ifndef TW_WEBADMIN_TEMPLATES_H
#define TW_WEBADMIN_TEMPLATES_H

#include <stddef.h>

namespace webadmin {

// The template work buffer.
constexpr size_t kTemplateSize = 32768;

// Fills output (capacity size) with the expanded template; what does not fit
// in size - 1 bytes is dropped. 0 on success; -1 when the name is too long
// (nothing written to the connection), or when the template cannot be
// opened or is empty (an error page written to socket). A missing include
// leaves "<p>Include file NAME not found/readable" in its place.
int load_template(const char* name, char* output, size_t size, int socket);

}  // namespace webadmin

#endif
