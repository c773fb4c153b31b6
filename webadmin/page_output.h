// The page buffer of a request and the writer that fills it, sending what it
// holds to the connection as it grows; and the HTML fragments every page
// uses.
#ifndef TW_WEBADMIN_PAGE_OUTPUT_H
#define TW_WEBADMIN_PAGE_OUTPUT_H

#include <stddef.h>

#include <string_view>

namespace webadmin {

// A page holds this many bytes with its terminator.
constexpr size_t kPageSize = 32768;
// The writer sends the page before appending once it holds more than this.
constexpr size_t kPageSendAt = 16384;

// Appends formatted text to the page (a terminated text in a kPageSize
// buffer). When the page is not empty and holds more than kPageSendAt bytes,
// or the text would not fit beside it, the page is sent first (one send) and
// emptied; a text that does not fit an empty page is sent on its own. A
// failed send leaves the page as it was and drops the text. Returns the page.
char* http_printf(int socket, char* page, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same for a text that is already made (an expanded template).
char* page_append(int socket, char* page, std::string_view text);

inline constexpr const char HEADER_TDBEGIN[] =
    "<td nowrap bgcolor=#0a1965><font size=-1 color=#fdb025><strong>";
inline constexpr const char HEADER_TDBEGIN_CENTER[] =
    "<td nowrap bgcolor=#0a1965 align=center><font size=-1 color=#fdb025><strong>";
inline constexpr const char HEADER_TDBEGIN_CENTER_2[] =
    "<td nowrap bgcolor=#0a1965 align=center colspan=2><font size=-1 color=#fdb025><strong>";
inline constexpr const char HEADER_TDBEGIN_CENTER_3[] =
    "<td nowrap bgcolor=#0a1965 align=center colspan=3><font size=-1 color=#fdb025><strong>";
inline constexpr const char HEADER_TDEND[] = "</strong></font></td>";
inline constexpr const char DETAIL_TDBEGIN[] = "<td bgcolor=#FFFFFF nowrap><font size=2>\n";
inline constexpr const char DETAIL_TDBEGIN_CENTER[] =
    "<td bgcolor=#FFFFFF align=center nowrap><font size=2>\n";
inline constexpr const char DETAIL_TDBEGIN_CENTER_NOFONT[] =
    "<td bgcolor=#FFFFFF align=center nowrap>\n";
inline constexpr const char DETAIL_TDEND[] = "</font></td>\n";
inline constexpr const char DETAIL_TDEND_NOFONT[] = "</td>\n";
inline constexpr const char TABLE_BEGIN[] =
    "<table border=0 cellpadding=2 cellspacing=0 bgcolor=#0A1965>\n <tr>\n  <td>\n"
    "   <table border=0 cellpadding=2 cellspacing=1>\n";
inline constexpr const char TABLE_BEGIN_NOBORDER[] =
    "<table border=0 cellpadding=2 cellspacing=0 bgcolor=#FFFFFF>\n <tr>\n  <td>\n"
    "   <table border=0 cellpadding=2 cellspacing=1>\n";
inline constexpr const char TABLE_BEGIN_CENTER[] =
    "<table align=center border=0 cellpadding=2 cellspacing=0 bgcolor=#0A1965>\n <tr>\n  <td>\n"
    "   <table border=0 cellpadding=2 cellspacing=1>\n";
inline constexpr const char TABLE_END[] = "   </table>\n  </td>\n </tr>\n</table>\n";

}  // namespace webadmin

#endif
