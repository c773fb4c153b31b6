// Reads the table-declaration text of the storage driver for tests: tables,
// columns, keys, indexes, grants and rows, one statement a line.
#include <fstream>
#include <sstream>

#include "sqlengine/multiplexer/tests/testdriver/test_tables.h"

namespace testrdi {

// Turns a text of statements into Table entries of a Database, and gives the lookups by name that
// the reader and the driver share. read_declarations goes line by line, lets the first word choose
// the statement and applies it to the table named last. A table statement must therefore come
// first, and columns must stand before the keys, indexes, column grants and rows that name or fill
// them. Columns are stored as positions from 0, which column_index finds. The first bad line ends
// the reading with a reason and leaves the earlier tables in db.
int32_t Table::column_index(const std::string& column) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == column) return static_cast<int32_t>(i);
  }
  return -1;
}

Table* Database::find(const std::string& schema, const std::string& name) {
  for (Table& t : tables) {
    if (t.name == name && t.schema == schema) return &t;
  }
  return nullptr;
}

bool valid_name(const std::string& name) { return !name.empty() && name.size() < 128; }

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // std::getline yields no part after a final separator, so the last empty field is added here:
  // "a|b|" gives a, b and an empty part. An empty text gives no parts.
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

bool read_type(const std::string& word, Column* column) {
  if (word == "INTEGER") {
    column->sql_type = 4;
    column->length = 10;
  } else if (word == "DOUBLE") {
    column->sql_type = 8;
    column->length = 15;
  } else if (word == "LONGVARCHAR" || word == "LONGVARBINARY") {
    // Long data: the row's text as written, read in pieces.
    column->sql_type = word == "LONGVARCHAR" ? -1 : -4;
    column->length = 2147483647;
  } else if (word.rfind("VARCHAR(", 0) == 0 && word.back() == ')') {
    column->sql_type = 12;
    // For VARCHAR(20), 11 characters long, this takes 2 characters from position 8, so 20. A
    // length that is no number makes std::stoi throw, which read_declarations reports as an
    // unreadable line.
    column->length = std::stoi(word.substr(8, word.size() - 9));
    if (column->length < 1) return false;
  } else {
    return false;
  }
  return true;
}

bool column_list(const Table& table, const std::string& text, std::vector<int32_t>* out) {
  for (const std::string& name : split(text, ',')) {
    int32_t i = table.column_index(name);
    // An unknown name fails, and so does the empty one in "a,,b" or "a,", since no column has an
    // empty name.
    if (i < 0) return false;
    out->push_back(i);
  }
  return !out->empty();
}

}  // namespace

bool read_declarations(const std::string& path, Database* db, std::string* reason) {
  std::ifstream in(path);
  if (!in) {
    *reason = "cannot read " + path;
    return false;
  }
  std::string line;
  int number = 0;
  Table* table = nullptr;
  auto fail = [&](const std::string& why) {
    *reason = path + ":" + std::to_string(number) + ": " + why;
    return false;
  };
  try {
    while (std::getline(in, line)) {
      ++number;
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string verb;
      words >> verb;
      if (verb == "table") {
        std::string name;
        words >> name;
        std::string schema;
        if (auto dot = name.find('.'); dot != std::string::npos) {
          schema = name.substr(0, dot);
          name = name.substr(dot + 1);
        }
        if (!valid_name(name) || schema.size() >= 128) return fail("bad table name");
        if (db->find(schema, name) != nullptr) return fail("table declared twice");
        db->tables.push_back(Table{});
        // Taken again after each push_back, so that it still points at the newest table if the
        // container moves its elements.
        table = &db->tables.back();
        table->schema = schema;
        table->name = name;
        continue;
      }
      if (table == nullptr) return fail("'" + verb + "' before any table");
      if (verb == "column") {
        Column c;
        std::string type, rest;
        words >> c.name >> type;
        if (!valid_name(c.name) || !read_type(type, &c)) return fail("bad column");
        std::getline(words, rest);
        c.non_null = rest.find("NOT NULL") != std::string::npos;
        table->columns.push_back(c);
      } else if (verb == "key") {
        std::string list;
        words >> list;
        if (!column_list(*table, list, &table->key)) return fail("bad key");
      } else if (verb == "index") {
        Index index;
        std::string word, list;
        words >> index.name >> word;
        if (word == "unique") {
          index.unique = true;
          words >> list;
        } else {
          list = word;
        }
        if (!valid_name(index.name) || !column_list(*table, list, &index.columns)) {
          return fail("bad index");
        }
        table->indexes.push_back(index);
      } else if (verb == "grant") {
        Grant grant;
        words >> grant.user >> grant.priv >> grant.column;
        if (!valid_name(grant.user) || (!grant.column.empty() && table->column_index(grant.column) < 0)) {
          return fail("bad grant");
        }
        table->grants.push_back(grant);
      } else if (verb == "row") {
        // The values come from the line itself and not from words, so that blanks inside them
        // survive. For "row 1|a b" the text from position 4 on is "1|a b".
        std::string values = line.substr(line.find("row") + 4);
        std::vector<std::string> parts = split(values, '|');
        if (parts.size() != table->columns.size()) return fail("row of the wrong width");
        Row row;
        row.row_id = table->next_row_id++;
        for (const std::string& v : parts) {
          // \N stands for NULL; an empty part stays an empty text.
          row.cells.push_back(v == "\\N" ? Cell{} : Cell{v});
        }
        table->rows.push_back(row);
      } else {
        return fail("unknown statement '" + verb + "'");
      }
    }
  } catch (const std::exception&) {
    // Reached by std::stoi on a bad length and by substr on a line that is just "row".
    return fail("unreadable line");
  }
  return true;
}

}  // namespace testrdi
