// The in-memory tables of the storage driver for tests and the reader of
// their declaration text (the format is in the multiplexer's README).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testrdi {

using Cell = std::optional<std::string>;  // nullopt is NULL; numbers as text

struct Column {
  std::string name;
  int32_t sql_type = 4;   // SQL_INTEGER, SQL_VARCHAR (12), SQL_DOUBLE (8), long -1 / -4
  int32_t length = 10;    // column size
  bool non_null = false;
};

struct Index {
  std::string name;
  bool unique = false;
  std::vector<int32_t> columns;  // 0-based
};

struct Row {
  int32_t row_id = 0;
  int32_t version = 0;  // concurrency image, bumped by every update
  std::vector<Cell> cells;
};

struct Grant {
  std::string user;
  int32_t priv = 0;
  std::string column;  // empty for a table privilege
};

struct Table {
  std::string schema;
  std::string name;
  std::vector<Column> columns;
  std::vector<int32_t> key;  // 0-based key columns; empty: the row id is the key
  std::vector<Index> indexes;
  std::vector<Row> rows;
  std::vector<Grant> grants;
  int32_t next_row_id = 1;

  int32_t column_index(const std::string& column) const;  // -1 when absent
};

struct Database {
  std::vector<Table> tables;
  Table* find(const std::string& schema, const std::string& name);
};

// Reads declarations into the database; false with a reason naming the line.
bool read_declarations(const std::string& path, Database* db, std::string* reason);

// Names the driver accepts: 1 to 127 characters.
bool valid_name(const std::string& name);

}  // namespace testrdi
