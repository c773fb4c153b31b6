// sql: interactive SQL on the command line. Connects to a data source
// through the ODBC driver manager, reads statements from a file or the
// terminal, runs each and prints its rows, row count and elapsed time as the
// output bits ask. A plain ODBC 3 client.
#include <sql.h>
#include <sqlext.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Columns past this number are neither described nor printed.
constexpr int kMaxColumns = 500;
constexpr int kOutputData = 1;
constexpr int kOutputRowCount = 2;
constexpr int kOutputElapsed = 4;

void usage() {
  std::fputs(
      "\nusage : sql [-d \"dsn={datasource}\"] -o [0-7] [-f filename]\n\n"
      "  -d  Specify name of datasource (e.g. -d \"dsn=ixlib\")\n"
      "  -f  Text file containing sql statements seperated by ; (e.g. -f test.sql)\n"
      "  -o  Bitwise options (e.g. -o7 turns on data, row count and elapsed)\n"
      "        1 Output data\n"
      "        2 Output row count\n"
      "        4 Output elapsed\n"
      "\nexample : sql -d \"dsn=ixlib\" -f test.sql -o7\n\n",
      stderr);
}

// Takes the key by value because it changes its own copy to upper case. The words may stand
// anywhere in the key, so prefixed names match as well.
bool secret_key(std::string key) {
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // AUTH: the bridge client's LOGONAUTH and TARGETAUTH carry passwords too.
  return key.find("PWD") != std::string::npos || key.find("PASSWORD") != std::string::npos ||
         key.find("AUTH") != std::string::npos;
}

// The connection string with the value of every password key written as
// "****": the completed string may carry the password the driver asked for.
std::string masked(const std::string& text) {
  // Walks the string one key=value pair at a time. For DSN=x;PWD={a;b}}c};UID=u the result is
  // DSN=x;PWD=****;UID=u: the ";" and the doubled brace inside the braces do not end the value.
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t equals = text.find('=', at);
    if (equals == std::string::npos) {
      out += text.substr(at);
      break;
    }
    const std::string key = text.substr(at, equals - at);
    size_t end = equals + 1;
    if (end < text.size() && text[end] == '{') {
      // A braced value ends at a "}" that is not doubled ("}}" is a "}" of
      // the value), so a ";" inside it never starts a key of its own.
      size_t close = end + 1;
      // Steps over "}}" as a pair; moving one character at a time would take its second half for
      // the closing brace.
      while (close < text.size() && !(text[close] == '}' && (close + 1 >= text.size() || text[close + 1] != '}')))
        close += text[close] == '}' ? 2 : 1;
      // Without a closing brace the value runs to the end of the text. close may then lie past the
      // end, which is why it is not used as it stands.
      end = close >= text.size() ? text.size() : close + 1;
    }
    // Text between a closing brace and the next ";" still counts as part of the value and is
    // masked with it.
    end = text.find(';', end);
    if (end == std::string::npos) end = text.size();
    out += key + "=";
    out += secret_key(key) ? std::string("****") : text.substr(equals + 1, end - equals - 1);
    if (end < text.size()) out += ";";
    at = end + 1;
  }
  return out;
}

// SQLError's records of the environment and the connection.
void print_errors(SQLHENV env, SQLHDBC dbc) {
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1];
  SQLSMALLINT length = 0;
  // The first pass asks for the environment's records and the second for the connection's.
  // SQLError removes each record it returns, so repeating the same call moves through them until
  // none is left. Without a connection handle the second pass is skipped.
  for (int pass = 0; pass < 2; ++pass) {
    for (;;) {
      const SQLRETURN rc = SQLError(env, pass == 0 ? SQL_NULL_HDBC : dbc, SQL_NULL_HSTMT, state,
                                    &native, message, sizeof message, &length);
      if (!SQL_SUCCEEDED(rc)) break;
      std::printf("error %s:%d:%ld:%s\n", state, 0, static_cast<long>(native), message);
    }
    if (dbc == SQL_NULL_HDBC) break;
  }
}

// Records of a handle from record 1 on, stopping after the first that was
// not returned whole.
void print_diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  // SQLGetDiagRec reads by record number and removes nothing, so the loop must count up itself; it
  // ends when the number passes the last record.
  for (SQLSMALLINT n = 1;; ++n) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRec(type, handle, n, state, &native, message, sizeof message, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    std::printf("error %s:%d:%ld:%s\n", state, n, static_cast<long>(native), message);
    if (rc != SQL_SUCCESS) break;
  }
}

// Reads statements from a file or the terminal.
class StatementReader {
 public:
  StatementReader(FILE* in, bool terminal) : in_(in), terminal_(terminal) {}

  // The next statement; empty at the end of the input.
  std::string next() {
    for (;;) {
      std::string statement = read_one();
      // A "#" line is a label: it is printed without its mark and reading goes on, so it is not
      // sent to the data source.
      if (!statement.empty() && statement[0] == '#') {
        std::printf("\n%s : ", statement.c_str() + 1);
        continue;
      }
      if (!terminal_ && !statement.empty()) {
        std::printf(">");
        std::fflush(stdout);
      }
      return statement;
    }
  }

 private:
  // One line without its newline; false at the end of the input.
  bool read_line(std::string* line) {
    line->clear();
    // An int, because EOF must differ from every byte value.
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(in_)) != EOF) {
      any = true;
      line->push_back(static_cast<char>(c));
      // The newline stays in the line, and read_one takes it off. A blank line therefore still
      // returns true, as does a last line without a newline.
      if (c == '\n') break;
    }
    return any;
  }

  // Joins lines until one ends with ";", which is dropped. A ";" inside a line does not split it.
  // Text left at the end of the input without a ";" is returned as the last statement.
  std::string read_one() {
    if (terminal_) {
      std::printf("\n> ");
      std::fflush(stdout);
    }
    std::string statement;
    std::string line;
    while (read_line(&line)) {
      // Tested while the newline is still there, so a bare "--" line has three characters and is
      // skipped too. Only lines that begin with the dashes are dropped; a comment later in a line
      // stays in the statement.
      if (line.size() >= 3 && line.compare(0, 2, "--") == 0) continue;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (terminal_ && line.empty()) break;
      // Stands in for the removed newline, so that the last word of one line does not run into the
      // first of the next.
      if (!statement.empty()) statement += ' ';
      statement += line;
      if (!statement.empty() && statement.back() == ';') {
        statement.pop_back();
        break;
      }
      // A label ends with its own line and needs no ";".
      if (!statement.empty() && statement[0] == '#') break;
    }
    return statement;
  }

  FILE* in_;
  bool terminal_;
};

// Wall-clock time in whole milliseconds; run_statement uses only the difference of two readings.
int64_t now_ms() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// Filled by SQLDescribeCol. If that call fails the type stays 0, and print_value reads the column
// as text through its default case.
struct Column {
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
};

// Prints one column of the current row; false when SQLGetData failed.
bool print_value(SQLHSTMT stmt, SQLUSMALLINT number, const Column& column, bool print) {
  SQLLEN indicator = 0;
  SQLRETURN rc = SQL_SUCCESS;
  std::string text;
  switch (column.type) {
    case SQL_CHAR:
    case SQL_VARCHAR: {
      // A buffer of its own, as wide as the column.
      std::vector<char> buffer(column.size + 1, '\0');
      rc = SQLGetData(stmt, number, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &indicator);
      text = buffer.data();
      break;
    }
    case SQL_INTEGER: {
      SQLINTEGER n = 0;
      rc = SQLGetData(stmt, number, SQL_C_SLONG, &n, sizeof n, &indicator);
      text = std::to_string(n);
      break;
    }
    case SQL_DOUBLE: {
      double d = 0;
      rc = SQLGetData(stmt, number, SQL_C_DOUBLE, &d, sizeof d, &indicator);
      // The largest double takes 317 characters in this format, sign and decimals included.
      char buffer[512];
      std::snprintf(buffer, sizeof buffer, "%f", d);
      text = buffer;
      break;
    }
    case SQL_TINYINT: {
      signed char n = 0;
      rc = SQLGetData(stmt, number, SQL_C_STINYINT, &n, sizeof n, &indicator);
      // to_string has no overload for signed char, so the value is widened to int and comes out as
      // a number, not a character.
      text = std::to_string(n);
      break;
    }
    default: {
      // Other types, such as decimals and dates, are converted to text by the driver, and at most
      // 253 characters of it are shown.
      char buffer[254] = {};
      rc = SQLGetData(stmt, number, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
      text = buffer;
      break;
    }
  }
  if (!SQL_SUCCEEDED(rc)) return false;
  // For a null the driver sets only the indicator, so the text built above means nothing and is
  // replaced.
  if (print) std::printf("%s:", indicator == SQL_NULL_DATA ? "{NULL}" : text.c_str());
  return true;
}

// Runs one statement and prints what the output bits ask for; false on error.
bool run_statement(SQLHSTMT stmt, const std::string& text, int bits) {
  const int64_t start = (bits & kOutputElapsed) != 0 ? now_ms() : 0;
  long rows = 0;
  // ODBC declares the text as non-const, hence the cast; SQL_NTS makes the driver find the length
  // by the NUL.
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
  if (SQL_SUCCEEDED(rc)) {
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt, &count);
    if (count > kMaxColumns) count = kMaxColumns;
    std::vector<Column> columns(static_cast<size_t>(count > 0 ? count : 0));
    for (SQLSMALLINT i = 0; i < count; ++i) {
      SQLCHAR name[254] = {};
      SQLSMALLINT name_length = 0, digits = 0, nullable = 0;
      SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name, &name_length,
                     &columns[static_cast<size_t>(i)].type, &columns[static_cast<size_t>(i)].size, &digits,
                     &nullable);
      if ((bits & kOutputData) != 0) std::printf("%s:", name);
    }
    if (bits > 0) std::printf("\n");
    // A statement without result columns has no rows to fetch.
    while (count > 0 && SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
      ++rows;
      for (SQLSMALLINT i = 0; i < count; ++i) {
        if (!print_value(stmt, static_cast<SQLUSMALLINT>(i + 1), columns[static_cast<size_t>(i)],
                         (bits & kOutputData) != 0)) {
          break;
        }
      }
      if ((bits & kOutputData) != 0) {
        std::printf("\n");
      } else if (rows % 1000 == 0) {
        // With data output off, a dot per thousand rows shows progress; the flush is needed
        // because no newline follows.
        std::printf(".");
        std::fflush(stdout);
      }
    }
  }
  // SQL_NO_DATA is the normal end of the fetch loop. SQLExecDirect also returns it for a searched
  // update or delete that touches no row, so it is not an error there either.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    std::printf("\nSQL %s\n", text.c_str());
    print_diagnostics(SQL_HANDLE_STMT, stmt);
    return false;
  }
  // Counts the rows fetched, so a statement without result columns reports 0.
  if ((bits & kOutputRowCount) != 0) std::printf("\nRows returned %ld\n", rows);
  if ((bits & kOutputElapsed) != 0) {
    const int64_t elapsed = now_ms() - start;
    // Three padded digits keep the milliseconds in place: 2005 ms prints as 2.005.
    std::printf("Elapsed time %ld.%03ld seconds\n", static_cast<long>(elapsed / 1000),
                static_cast<long>(elapsed % 1000));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("Tarnwick Interactive SQL.\n");
  if (argc < 3) {
    usage();
    return -1;
  }
  std::string connection;
  std::string input;
  // Without -o only the data are printed.
  int bits = kOutputData;
  int option = 0;
  while ((option = getopt(argc, argv, "d:f:o:")) != -1) {
    switch (option) {
      case 'd': connection = optarg; break;
      case 'f': input = optarg; break;
      case 'o': bits = std::atoi(optarg); break;
      default: return -1;
    }
  }

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  // The ODBC version must be set before a connection handle is allocated, or the driver manager
  // refuses the allocation. The attribute is an integer passed in a pointer argument.
  bool ok = SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) &&
            SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
  if (ok && !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1] = {};
    SQLSMALLINT length = 0;
    // A failed allocation is reported on the parent handle, here the environment.
    SQLGetDiagRec(SQL_HANDLE_ENV, env, 1, state, &native, message, sizeof message, &length);
    std::printf("error %s:%d:%s\n", state, 0, message);
    // Tells the cleanup below that there is no connection to report on or to free.
    dbc = SQL_NULL_HDBC;
    ok = false;
  }
  if (ok) {
    // A completed string longer than this is cut and reported as success with information, so the
    // connection still counts as made.
    SQLCHAR out[256] = {};
    SQLSMALLINT out_length = 0;
    const SQLRETURN rc =
        SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(connection.data()), SQL_NTS, out, sizeof out,
                         &out_length, SQL_DRIVER_COMPLETE);
    ok = SQL_SUCCEEDED(rc);
    if (ok) std::printf("conn = :%s:\n", masked(reinterpret_cast<char*>(out)).c_str());
  }
  if (!ok) {
    if (env != SQL_NULL_HENV) print_errors(env, dbc);
    // The connection goes first, because an environment cannot be freed while it has connections.
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
    return -1;
  }

  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // Does nothing while a statement handle exists, so it can be called before every statement. A
  // failure is printed and leaves the handle null, and the next statement tries again.
  auto allocate = [&] {
    if (stmt != SQL_NULL_HSTMT) return;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
      stmt = SQL_NULL_HSTMT;
      print_diagnostics(SQL_HANDLE_DBC, dbc);
    }
  };
  allocate();

  // If the file cannot be opened, in is null, the loop is skipped and control still reaches the
  // disconnect below.
  FILE* in = stdin;
  if (!input.empty()) {
    in = std::fopen(input.c_str(), "r");
    if (in == nullptr) std::printf("Error opening input file %s\n", input.c_str());
  }
  if (in != nullptr) {
    StatementReader reader(in, input.empty());
    for (std::string statement = reader.next(); !statement.empty(); statement = reader.next()) {
      allocate();
      if (stmt == SQL_NULL_HSTMT) continue;
      // The result is not used: a failed statement has printed its errors, and the next one still
      // runs.
      run_statement(stmt, statement, bits);
      // Each statement gets a new handle, so no open cursor or diagnostic record carries over to
      // the next.
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      stmt = SQL_NULL_HSTMT;
    }
    if (in != stdin) std::fclose(in);
  }
  // Still set when the input held no statement, since one handle is allocated before reading
  // starts.
  if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  // The order matters: ODBC refuses to free a connection that is still open, or an environment
  // that still has a connection.
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
