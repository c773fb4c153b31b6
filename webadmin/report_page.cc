// The reports pane.
#include "webadmin/report_page.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "webadmin/form_fields.h"
#include "webadmin/page_output.h"

namespace webadmin {
namespace {

// Answers the reports pane with a list of reports or with the key performance indicators. For the
// indicators, six SQL templates run one after another on the page's one query statement:
// report_statement fills in names and dates, run_block reads the first row into an array of
// doubles, and write_block prints that array as one table cell. Figures are matched to their
// labels by position alone, so the column order of a template, its figure count and its layout
// must change together.
constexpr const char kSalesOrders[] =
    "select\n"
    " sum(case when [date_entered] = current_date and [status] between '1' and '6'"
    " then \"VALUE\" else 0 end) as orders_today,\n"
    " sum(case when [date_entered] = current_date and [status]= '7' then \"VALUE\" else 0 end)"
    " as despatched_today,\n"
    " sum(case when [date_entered] = current_date and [status] = '8' then \"VALUE\" else 0 end)"
    " as invoiced_today,\n"
    " sum(case when [status] between '1' and '6' then \"VALUE\" else 0 end) as orders_mtd,\n"
    " sum(case when [status] = '7' then \"VALUE\" else 0 end) as despatched_mtd,\n"
    " sum(case when [status] = '8' then \"VALUE\" else 0 end) as invoiced_mtd \n"
    "from\n [company].[sop_order_header],\n [company].[sop_order_detail] \n"
    "where \n [company].[sop_order_header].[order_no] = [company].[sop_order_detail].[order_no]"
    " and \n [date_entered] between {d '[month_start]'} and current_date and \n"
    " rtrim([status]) between '1' and '8';\n";
constexpr const char kStockValue[] =
    "select \n sum([physical_qty] * [standard_cost]) as stock_value \nfrom \n [company].[st_stock];";
// Only rows without a currency are summed; a balance that carries a currency does not count
// towards the figure.
constexpr const char kCashAtBank[] =
    "select \n sum([cb_balance]) as bank_at_cash \nfrom \n[company].[cash_bank] \nwhere \n"
    " [currency] is null;\n";
constexpr const char kCashCollected[] =
    "select \n sum(case when [dated] = current_date then [unall_amount] else 0 end)"
    " as cash_collected_today,\n sum([unall_amount]) as cash_collected_mtd \nfrom \n"
    "[company].[sales_item] \nwhere \n [type] = 'CSH' and \n"
    " [dated] between {d '[month_start]'} and current_date;\n";
// The first sum has no lower bound, so items dated before this month count as required now. The
// second compares the year as well as the month: in December it looks for January of the following
// year.
constexpr const char kCashRequired[] =
    "select \n sum(case when [dated] <= {d '[month_end]'} then [unall_amount] else 0 end)"
    " as required_now,\n sum(case when year([dated]) = year(current_date + interval '1' month)"
    " and  month([dated]) = month(current_date + interval '1' month) then [unall_amount]"
    " else 0 end) as required_next_month \nfrom [company].[purchase_item]";
// An interval literal holds two leading digits unless a precision is given, so the 119 and 120 day
// literals need day(3) while the shorter ones do not.
constexpr const char kAgedDebt[] =
    "select sum(case when [dated] >= current_date - interval '30' day then [unall_amount]"
    " else 0 end) as aged_current,"
    " sum(case when [dated] between current_date - interval '59' day and current_date -"
    " interval '30' day then [unall_amount] else 0 end) as aged_30,"
    " sum(case when [dated] between current_date - interval '89' day and current_date -"
    " interval '60' day then [unall_amount] else 0 end) as aged_60,"
    " sum(case when [dated] between current_date - interval '119' day(3) and current_date -"
    " interval '90' day then [unall_amount] else 0 end) as aged_90,"
    " sum(case when [dated] <= current_date - interval '120' day(3) then [unall_amount]"
    " else 0 end) as aged_120 from [company].[sales_item]";

// One template with its heading. Its position in the array of blocks also selects its layout in
// write_block.
struct block {
  const char* title;
  const char* statement;
  // How many columns the statement selects. It may not exceed the six doubles that
  // display_report_kpi provides.
  int figures;
};

// One block: its statement run, its first row's figures read. 0, or -1
// after the error page; a failed statement of a block that may lack its
// table (Cash At Bank) gives zeros.
int run_block(page_context& context, const block& b, const std::string& start,
              const std::string& end, bool zero_when_missing, double* figures) {
  // Cleared before anything can fail, so that a tolerated failure hands printable zeros to
  // write_block.
  for (int i = 0; i < b.figures; ++i) figures[i] = 0;
  char message[1280];
  const std::string sql = report_statement(context, b.statement, start, end);
  if (!SQL_SUCCEEDED(exec_direct(context.query_stmt, sql))) {
    // Only a failed execution is forgiven here; a failed fetch ends in the error page for this
    // block too.
    if (zero_when_missing) return 0;
    snprintf(message, sizeof message, "SQLExecDirect failed with %s\n",
             first_message(SQL_HANDLE_STMT, context.query_stmt).c_str());
    return return_error(context, message);
  }
  // The templates are sums without GROUP BY, which give one row even over empty tables, so a fetch
  // without a row counts as an error.
  if (!SQL_SUCCEEDED(SQLFetch(context.query_stmt))) {
    snprintf(message, sizeof message, "SQLFetch failed with %s\n",
             first_message(SQL_HANDLE_STMT, context.query_stmt).c_str());
    return return_error(context, message);
  }
  for (int i = 0; i < b.figures; ++i) {
    double value = 0;
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(context.query_stmt, static_cast<SQLUSMALLINT>(i + 1),
                                    SQL_C_DOUBLE, &value, sizeof value, &indicator);
    // A sum over no rows is NULL, which sets the indicator to a negative value and leaves the
    // double unwritten; that shows as 0. For a real figure the indicator is the size of the
    // double.
    figures[i] = SQL_SUCCEEDED(rc) && indicator > 0 ? value : 0;
  }
  return 0;
}

// Opens the outer cell and the inner table and leaves both open; write_block closes them after the
// figures. The fragment is the opening cell tag used for both heading rows.
void title_rows(int socket, char* page, const char* fragment, const char* title,
                const char* as_at) {
  http_printf(socket, page, "<td width=33%% valign=top>\n");
  page_append(socket, page, TABLE_BEGIN);
  http_printf(socket, page, "<tr>%s%s as at%s</tr>\n", fragment, title, HEADER_TDEND);
  http_printf(socket, page, "<tr>%s%s%s</tr>\n", fragment, as_at, HEADER_TDEND);
}

void figure_cell(int socket, char* page, double value) {
  http_printf(socket, page, "%s%.2f%s\n", DETAIL_TDBEGIN, value, DETAIL_TDEND);
}

// Prints one row for each label and takes the figures in step, so the array must hold at least as
// many values as there are labels.
void labelled_rows(int socket, char* page, const char* fragment,
                   std::initializer_list<const char*> labels, const double* figures) {
  int i = 0;
  for (const char* label : labels) {
    http_printf(socket, page, "<tr>\n%s%s%s\n", fragment, label, HEADER_TDEND);
    figure_cell(socket, page, figures[i++]);
    http_printf(socket, page, "</tr>\n");
  }
}

// The index is the block's position in display_report_kpi's array. Blocks 1 and 2 share the
// single-figure layout, and the last block, aged debt, falls to the default case.
void write_block(int socket, char* page, int index, const char* title, const char* as_at,
                 const double* f) {
  switch (index) {
    case 0:
      title_rows(socket, page, HEADER_TDBEGIN_CENTER_3, title, as_at);
      http_printf(socket, page, "<tr>\n%s%s\n%sToday%s\n%sMTD%s\n</tr>\n", HEADER_TDBEGIN,
                  HEADER_TDEND, HEADER_TDBEGIN, HEADER_TDEND, HEADER_TDBEGIN, HEADER_TDEND);
      for (int row = 0; row < 3; ++row) {
        static const char* const labels[] = {"Orders", "Despatch", "Invoiced"};
        http_printf(socket, page, "<tr>\n%s%s%s\n", HEADER_TDBEGIN, labels[row], HEADER_TDEND);
        figure_cell(socket, page, f[row]);
        // The sales figures arrive as three for today followed by the same three for the month, so
        // the "Despatch" row pairs f[1] with f[4].
        figure_cell(socket, page, f[row + 3]);
        http_printf(socket, page, "</tr>\n");
      }
      break;
    case 1:
    case 2:
      title_rows(socket, page, HEADER_TDBEGIN_CENTER, title, as_at);
      http_printf(socket, page, "<tr>%s%.2f%s</tr>\n", DETAIL_TDBEGIN_CENTER, f[0], DETAIL_TDEND);
      break;
    case 3:
      title_rows(socket, page, HEADER_TDBEGIN_CENTER_2, title, as_at);
      http_printf(socket, page, "<tr>\n%sToday%s\n%sMTD%s\n</tr>\n", HEADER_TDBEGIN_CENTER,
                  HEADER_TDEND, HEADER_TDBEGIN_CENTER, HEADER_TDEND);
      http_printf(socket, page, "<tr>\n");
      figure_cell(socket, page, f[0]);
      figure_cell(socket, page, f[1]);
      http_printf(socket, page, "</tr>\n");
      break;
    case 4:
      title_rows(socket, page, HEADER_TDBEGIN_CENTER_2, title, as_at);
      labelled_rows(socket, page, HEADER_TDBEGIN, {"Now", "Next Month"}, f);
      break;
    default:
      title_rows(socket, page, HEADER_TDBEGIN_CENTER_2, title, as_at);
      labelled_rows(socket, page, HEADER_TDBEGIN_CENTER,
                    {"Current", "30 Days", "60 Days", "90 Days", "120+ Days"}, f);
      break;
  }
  page_append(socket, page, TABLE_END);
  http_printf(socket, page, "</td>\n");
}

}  // namespace

// Makes one pass over the template and never scans substituted text again. With month_start
// 2024-02-01, {d '[month_start]'} becomes {d '2024-02-01'}; a name that is none of the three
// special ones, such as [st_stock], goes out as an identifier.
std::string report_statement(const page_context& context, const char* text,
                             const std::string& month_start, const std::string& month_end) {
  std::string sql;
  for (const char* p = text; *p != '\0';) {
    // The column name VALUE is written in double quotes in both modes and only its case changes,
    // so it has its own marker instead of the bracket form.
    if (*p == '"' && strncmp(p, "\"VALUE\"", 7) == 0) {
      sql += context.quote_names ? "\"value\"" : "\"VALUE\"";
      p += 7;
      continue;
    }
    if (*p != '[') {
      sql += *p++;
      continue;
    }
    // A template has to close each '[' it opens, because the position of ']' is used as found.
    const char* close = strchr(p, ']');
    const std::string name(p + 1, static_cast<size_t>(close - p - 1));
    if (name == "company") {
      // The company is delimited in both modes; output_company has already passed it through ucase
      // when names are not quoted.
      add_metadata(sql, state.company.c_str(), true);
    } else if (name == "month_start") {
      sql += month_start;
    } else if (name == "month_end") {
      sql += month_end;
    } else {
      add_metadata(sql, name.c_str(), context.quote_names);
    }
    p = close + 1;
  }
  return sql;
}

int display_report_kpi(page_context& context, char* page) {
  const int socket = page_socket(context);
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  if (uri_reset(context, page) != 0) return -1;
  char as_at[64];
  asctime_r(&local, as_at);
  char month_start[32];
  // tm_year counts from 1900 and tm_mon from 0. The result has the yyyy-mm-dd form that the {d
  // '...'} escape of the templates expects.
  snprintf(month_start, sizeof month_start, "%04d-%02d-01", local.tm_year + 1900, local.tm_mon + 1);
  struct tm last = local;
  last.tm_mon += 1;
  // Day 0 of the next month is the last day of this one once mktime has normalised it: 10 February
  // 2024 becomes "0 March" and then 29 February. In December month 12, day 0 gives 31 December of
  // the same year.
  last.tm_mday = 0;
  // Lets mktime work out daylight saving for the new date. With today's flag kept, a change of
  // clocks before the month's end could shift the time by an hour and, close to midnight, the date
  // by a day.
  last.tm_isdst = -1;
  mktime(&last);
  char month_end[32];
  snprintf(month_end, sizeof month_end, "%04d-%02d-%02d", last.tm_year + 1900, last.tm_mon + 1,
           last.tm_mday);

  // The order is fixed by the loop below and by write_block: position 2 may lack its table,
  // position 3 starts the second row of cells, and position 5 is the last.
  static const block blocks[] = {
      {"Sales Orders", kSalesOrders, 6},     {"Stock Value", kStockValue, 1},
      {"Cash At Bank", kCashAtBank, 1},      {"Cash Collected", kCashCollected, 2},
      {"Cash Required", kCashRequired, 2},   {"Aged Debt", kAgedDebt, 5},
  };
  http_printf(socket, page,
              "<br>\n<table border=0 width=600 align=center>\n<tr>\n"
              "<td colspan=3 align=center><h2>Key Performance Indicators</h2></td>\n</tr>\n"
              "<tr>\n<td colspan=3 align=center><font size=-1>\n<br>\n</font></td></tr>\n<tr>\n");
  for (int i = 0; i < 6; ++i) {
    if (i == 3)
      http_printf(socket, page,
                  "</tr>\n</table>\n<br>\n<table border=0 width=600 align=center>\n<tr>\n");
    // Six is the largest figure count in the array above, that of the sales orders.
    double figures[6];
    if (run_block(context, blocks[i], month_start, month_end, i == 2, figures) != 0) return -1;
    write_block(socket, page, i, blocks[i].title, as_at, figures);
    // The blocks share one query statement, so uri_reset runs before the next block uses it; after
    // the last block no further statement follows here.
    if (i != 5 && uri_reset(context, page) != 0) return -1;
  }
  http_printf(socket, page, "</tr>\n</table>\n<br>&nbsp;<br>");
  return 0;
}

int display_reports(page_context& context, char* page, const form_fields* fields) {
  // The "View" button of the list below is named kpi, so pressing it brings the request back to
  // this branch. It is tested first and wins when both fields are present.
  if (getvalue(fields, "kpi") != nullptr) return display_report_kpi(context, page);
  if (getvalue(fields, "viewer") != nullptr) return 0;
  const int socket = page_socket(context);
  page_append(socket, page, TABLE_BEGIN_CENTER);
  http_printf(socket, page, "<tr>\n%sReport%s\n%sDescription%s\n%s&nbsp;%s\n</tr>\n",
              HEADER_TDBEGIN, HEADER_TDEND, HEADER_TDBEGIN, HEADER_TDEND, HEADER_TDBEGIN,
              HEADER_TDEND);
  http_printf(socket, page, "<tr>\n%sKey performance indicators%s\n", DETAIL_TDBEGIN,
              DETAIL_TDEND);
  http_printf(socket, page,
              "%sThis demonstration display key performance indicators for the selected "
              "datasource / company.%s\n",
              DETAIL_TDBEGIN, DETAIL_TDEND);
  http_printf(socket, page, "%s<input type=submit name=kpi value=\"View\">%s\n</tr>\n",
              DETAIL_TDBEGIN, DETAIL_TDEND);
  page_append(socket, page, TABLE_END);
  http_printf(socket, page, "<br>&nbsp;<br>\n");
  return append_template(context, page, "reportshelp.html");
}

}  // namespace webadmin
