// Escaping of every value written into a page: text and quoted attributes.
#ifndef TW_WEBADMIN_HTML_ESCAPE_H
#define TW_WEBADMIN_HTML_ESCAPE_H

#include <string>
#include <string_view>

namespace webadmin {

// '&', '<', '>', '"' and '\'' as character references; other bytes as they are.
std::string html_escape(std::string_view text);

}  // namespace webadmin

#endif
