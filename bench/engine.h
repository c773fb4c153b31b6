// The one interface through which the benchmark drives every engine. An
// engine holds at most one open file (a folder of its own under the
// temporary folder); every call works on it and throws EngineError on any
// outcome the workload does not expect.
#ifndef TW_BENCH_ENGINE_H
#define TW_BENCH_ENGINE_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/workload.h"

namespace tw::bench {

class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // Creates a new empty file with both indexes in the folder dir (which
  // exists and is empty) and opens it. varlen: records of kVarMin to
  // kVarMax bytes, otherwise kFixedLen bytes.
  virtual void create(const std::string& dir, bool varlen) = 0;
  virtual void open(const std::string& dir, bool varlen) = 0;
  // Closes the file; afterwards every change is in the engine's files in the
  // file system (written, never synced).
  virtual void close() = 0;

  // Adds a record; false when its unique key is present already.
  virtual bool insert(const uint8_t* rec, size_t len) = 0;
  // Reads the record with this unique key into out (at least kVarMax
  // bytes); its length, or 0 when there is none.
  virtual size_t find(const uint8_t* key, uint8_t* out) = 0;
  // Replaces the record with the same unique key (it must exist).
  virtual void rewrite(const uint8_t* rec, size_t len) = 0;
  // The same for a record whose group stays what it was: an engine that
  // stores columns changes only the ones that do change.
  virtual void rewriteSameGroup(const uint8_t* rec, size_t len) { rewrite(rec, len); }
  // Groups the following inserts into transactions of n each (0: every
  // insert its own), where the engine has transactions; closing commits the
  // last one. The other engines insert as always.
  virtual void setBatch(size_t n) { (void)n; }
  // Deletes the record with this unique key (it must exist).
  virtual void remove(const uint8_t* key) = 0;

  // Hands over records in unique-key order, from the first key greater or
  // equal to from (the first record when from is null), until limit records
  // were handed over, visit returns false or the file ends. Returns the
  // number handed over.
  virtual size_t scanKey(const uint8_t* from, size_t limit, Visit visit) = 0;
  // Every record in the engine's own storage order.
  virtual size_t scanStorage(Visit visit) = 0;
  // Every record whose secondary key (group) is g.
  virtual size_t scanGroup(int32_t g, Visit visit) = 0;

  // Whether a file of dir belongs to the stored data (counted in the bytes
  // per record), as opposed to shared-memory or lock files.
  virtual bool isDataFile(const std::string& filename) const = 0;
};

struct EngineInfo {
  std::string name;    // row label: isam, isam_px7, sqlite, bdb
  bool isam;           // one of the project's engine builds
  std::unique_ptr<Engine> (*make)();
};

// The engines this program was built with, in table order.
const std::vector<EngineInfo>& engines();

std::unique_ptr<Engine> makeSqlite();
std::unique_ptr<Engine> makeBdb();
#if TW_BENCH_ISAM
std::unique_ptr<Engine> makeIsamStandard();
std::unique_ptr<Engine> makeIsamPx7();
#endif

// The facts of the peers' set-up, for the printed header.
std::string sqliteSetup();
std::string bdbSetup();

}  // namespace tw::bench

#endif
