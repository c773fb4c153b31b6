// The reports pane: the list of reports and the key performance
// indicators of the chosen company, six blocks of figures computed by SQL
// over Pelago's sales-order, stock, cash-book and ledger tables. It only
// reads.
#ifndef TW_WEBADMIN_REPORT_PAGE_H
#define TW_WEBADMIN_REPORT_PAGE_H

#include <string>

#include "webadmin/page_context.h"

namespace webadmin {

// With "kpi" the report, without "kpi" and "viewer" the list, with
// "viewer" nothing; 0, or negative after an error page.
int display_reports(page_context& context, char* page, const form_fields* fields);
// The report; 0, or -1 after an error page.
int display_report_kpi(page_context& context, char* page);
// A block's statement: "[name]" becomes the identifier (delimited when
// quote_names is true), "[company]" the company as a delimited identifier,
// "[month_start]" and "[month_end]" the dates; "VALUE" in double quotes is
// written "value" when quote_names is true.
std::string report_statement(const page_context& context, const char* text,
                             const std::string& month_start, const std::string& month_end);

}  // namespace webadmin

#endif
