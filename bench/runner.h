// The benchmark's operations and the state they share: one group per engine
// and record count, holding that engine's files and the model of their
// contents, and the results table filled as the operations run.
#ifndef TW_BENCH_RUNNER_H
#define TW_BENCH_RUNNER_H

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/engine.h"
#include "bench/workload.h"

namespace tw::bench {

struct Options {
  std::vector<size_t> sizes{10000, 100000, 1000000};
  std::vector<std::string> engines;  // empty: every engine built
  double mpSeconds = 2.0;            // length of the reader and writer run
  std::string tmpRoot;               // the temporary folder of this run
};

Options& options();

// One timed operation's outcome.
struct Outcome {
  double seconds = 0;
  double ops = 0;
  double bytesPerRecord = -1;  // < 0: not measured by this operation
};

struct Cell {
  double opsPerSec = 0;
  double bytesPerRecord = -1;
  std::string error;  // non-empty: the row of this engine is aborted
};

// Results by record count, operation and engine.
using Table = std::map<size_t, std::map<std::string, std::map<std::string, Cell>>>;
Table& results();

// What the program runs, in table order.
struct OpInfo {
  const char* name;
  const char* unit;  // what one counted operation is
};
const std::vector<OpInfo>& operationList();

struct Group {
  const EngineInfo* engine = nullptr;
  size_t count = 0;
  std::string dir;  // this group's folder under the temporary folder
  std::unique_ptr<Engine> db;
  std::unique_ptr<Model> fixed;  // the main fixed-length file, once loaded
  std::unique_ptr<Model> var;    // the variable-length file, once loaded
  std::vector<uint32_t> deleted;  // records delete_half took out
  std::string failure;            // non-empty: every later row is aborted
};

// Runs one operation of a group; throws EngineError (or std::exception) on
// a failure or a wrong result.
Outcome runOperation(Group& g, const std::string& op);

// Runs the whole workload on small files with every result compared with
// the model; throws with the first difference found.
void checkEngine(const EngineInfo& engine, const std::string& dir);

// Throws EngineError for a result that differs from the model.
[[noreturn]] void wrong(const std::string& what);
// Compares every record of a key-order scan with the model's live records.
void verifyAll(Engine& db, const Model& m);
// Compares the records a group scan returns with the model's (as sets).
void verifyGroup(Engine& db, const Model& m, int32_t grp);

// The number of records of the variable-length file for a record count.
size_t varCount(size_t count);

// Sum of the sizes of the engine's data files in dir.
uint64_t dataBytes(const Engine& db, const std::string& dir);

// The prototype model of a record count (sorted once, copied per group).
const Model& prototype(size_t count, bool varlen);

}  // namespace tw::bench

#endif
