// The benchmark program: registers one Google Benchmark run per record
// count, engine and operation (in that order, so each engine works through
// the workload on its own files), checks each engine's correctness before
// its first timed run, and prints the comparison table at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "bench/runner.h"

namespace tw::bench {
namespace {

namespace fs = std::filesystem;

// The registered runs; "mp" yields the two rows mp_read and mp_write.
const std::vector<std::string> kRuns = {
    "load_asc",    "load_batch",    "load_rand",     "read_key", "range_1000", "scan_key",
    "scan_storage", "rewrite",      "rewrite_group", "delete_half", "reinsert_half",
    "var_load",    "var_read",      "var_scan", "mp"};

// A std::map never moves its nodes, so the Group references and the pointer that groupFor keeps
// stay valid as further groups are added.
std::map<std::pair<std::string, size_t>, Group>& groups() {
  static std::map<std::pair<std::string, size_t>, Group> g;
  return g;
}

// The group of an engine and record count. Moving on to another group
// removes the files of the previous one, so that at most one group's files
// take disk space.
Group& groupFor(const EngineInfo& e, size_t count) {
  static Group* current = nullptr;
  Group& g = groups()[{e.name, count}];
  if (current != &g && current != nullptr) {
    // The models describe the files, so they go together: with fixed and var empty, a later
    // operation on this group loads its file again instead of checking against a file that is
    // gone. The engine object and any recorded failure stay.
    fs::remove_all(current->dir);
    current->fixed.reset();
    current->var.reset();
    current->deleted.clear();
  }
  current = &g;
  // Indexing the map creates a missing entry, so a null engine marks a group that still has to be
  // filled in.
  if (g.engine == nullptr) {
    g.engine = &e;
    g.count = count;
    g.dir = options().tmpRoot + "/" + e.name + "-" + std::to_string(count);
    g.db = e.make();
  }
  // Repeated on each call because moving to another group removes the folder; an existing folder
  // is left as it is.
  fs::create_directories(g.dir);
  return g;
}

// The correctness run's verdict per engine: empty when it passed.
const std::string& checked(const EngineInfo& e) {
  // Kept by engine name alone, so the check runs once per engine however many record counts
  // follow.
  static std::map<std::string, std::string> verdicts;
  auto it = verdicts.find(e.name);
  if (it != verdicts.end()) return it->second;
  std::string verdict;
  try {
    checkEngine(e, options().tmpRoot + "/check-" + e.name);
  } catch (const std::exception& ex) {
    verdict = ex.what();
    if (verdict.empty()) verdict = "failed";
  }
  if (!verdict.empty()) {
    std::cerr << "\n*** " << e.name << ": correctness check failed, its rows are aborted: "
              << verdict << "\n\n";
  }
  return verdicts.emplace(e.name, verdict).first->second;
}

// Records a failure in the table. For "mp" it fills both rows but keeps a message readerAndWriter
// already stored: if the reader got 3 wrong records, mp_read keeps its own text and mp_write,
// empty so far, takes msg.
void setError(size_t count, const std::string& run, const std::string& engine,
              const std::string& msg) {
  auto& row = results()[count];
  if (run == "mp") {
    for (const char* r : {"mp_read", "mp_write"}) {
      Cell& c = row[r][engine];
      if (c.error.empty()) c.error = msg;
    }
  } else {
    row[run][engine].error = msg;
  }
}

// Runs one operation for one engine and size, and puts its figures both in the benchmark's
// counters and in the table for printSummary. The correctness check comes before the loop, so its
// time is never measured.
void runOne(benchmark::State& st, const EngineInfo* e, size_t count, const std::string& run) {
  Group& g = groupFor(*e, count);
  const std::string& verdict = checked(*e);
  std::string skip;
  if (!verdict.empty()) {
    skip = "aborted: correctness check failed: " + verdict;
  } else if (!g.failure.empty()) {
    skip = "aborted after an earlier failure: " + g.failure;
  }
  if (!skip.empty()) {
    setError(count, run, e->name, skip);
    // No return is needed: after SkipWithError the loop below does not enter its body.
    st.SkipWithError(skip.c_str());
  }
  for (auto _ : st) {
    try {
      const Outcome o = runOperation(g, run);
      // The operation measured this itself, so loading, model building and verification stay out
      // of the reported time.
      st.SetIterationTime(o.seconds);
      st.counters["ops_per_s"] = o.ops / o.seconds;
      // A negative value means the operation measured no file size.
      if (o.bytesPerRecord >= 0) st.counters["bytes_per_rec"] = o.bytesPerRecord;
      if (run == "mp") {
        // readerAndWriter has already stored the two rates in the table, so they are only copied
        // here; o.ops is the sum of both processes and would fit neither row.
        st.counters["read_per_s"] = results()[count]["mp_read"][e->name].opsPerSec;
        st.counters["write_per_s"] = results()[count]["mp_write"][e->name].opsPerSec;
      } else {
        Cell& c = results()[count][run][e->name];
        c.opsPerSec = o.ops / o.seconds;
        c.bytesPerRecord = o.bytesPerRecord;
      }
    } catch (const std::exception& ex) {
      // An operation can throw with the file still open. The close may throw as well, and letting
      // that out would lose the first error and end the program.
      try {
        g.db->close();
      } catch (...) {
        // The failure being reported is the first one.
      }
      // Later runs of this group see this text and are skipped, since the files may be half
      // changed. Other sizes of the same engine have their own group and still run.
      g.failure = run + ": " + ex.what();
      setError(count, run, e->name, g.failure);
      std::cerr << "\n*** " << e->name << " at " << count << " records: " << g.failure
                << "; its later rows at this size are aborted\n\n";
      st.SkipWithError(g.failure.c_str());
    }
  }
}

// Rounds to a whole number and puts a comma wherever a multiple of three digits remains: 1234567
// has 7 digits, so commas go in before index 1 (6 left) and index 4 (3 left), giving 1,234,567.
std::string grouped(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  std::string s = buf;
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i != 0 && (s.size() - i) % 3 == 0) out += ',';
    out += s[i];
  }
  return out;
}

std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// Text already as wide as the column comes back whole, never cut, so an overlong name shifts the
// rest of its line.
std::string pad(const std::string& s, size_t w, bool left = false) {
  if (s.size() >= w) return s;
  return left ? s + std::string(w - s.size(), ' ') : std::string(w - s.size(), ' ') + s;
}

void printSummary(std::ostream& os) {
  std::vector<const EngineInfo*> shown;
  for (const auto& e : engines()) {
    if (options().engines.empty() ||
        std::find(options().engines.begin(), options().engines.end(), e.name) !=
            options().engines.end()) {
      shown.push_back(&e);
    }
  }
  // Pairs each ISAM engine with each peer; all four engines give 2 x 2 = 4 ratio columns.
  std::vector<std::pair<const EngineInfo*, const EngineInfo*>> ratios;
  for (const auto* a : shown) {
    if (!a->isam) continue;
    for (const auto* b : shown) {
      if (!b->isam) ratios.emplace_back(a, b);
    }
  }
  // "isam_px7/sqlite" has 15 characters and would overflow a 12-wide column; "px7/sqlite" has 10.
  auto shortName = [](const std::string& n) { return n == "isam_px7" ? std::string("px7") : n; };

  os << "\n==== Summary ====\n"
     << "peers: " << sqliteSetup() << "\n       " << bdbSetup() << "\n";
#if TW_BENCH_ISAM
  os << "isam: the standard build (is* calls) and the second build (px7_* calls), "
        "ISM_INOUT|ISM_MANULOCK, no ISM_SYNCWRITE\n";
#else
  os << "isam: not built (TW_BENCH_ISAM=OFF): no ISAM rows and no ratios\n";
#endif
  os << "durability: equal, none of the engines syncs; write rows include closing the file\n"
     << "ops/s: operations per second (the unit column says what one operation is); "
        "ratio: ISAM ops/s divided by the peer's (above 1: ISAM faster)\n";

  for (const auto& [count, rows] : results()) {
    os << "\n-- " << grouped(static_cast<double>(count)) << " records of " << kFixedLen
       << " bytes; variable-length file: " << grouped(static_cast<double>(varCount(count)))
       << " records of " << kVarMin << " to " << kVarMax << " bytes --\n";
    os << pad("operation", 15, true) << pad("unit", 8, true);
    for (const auto* e : shown) os << pad(e->name, 12);
    for (const auto& [a, b] : ratios) os << pad(shortName(a->name) + "/" + b->name, 12);
    os << "\n";
    std::map<std::string, std::string> firstError;
    for (const auto& op : operationList()) {
      // Rows follow the order of operationList; an operation without results at this size, such as
      // one filtered out on the command line, gets no row.
      auto rit = rows.find(op.name);
      if (rit == rows.end()) continue;
      const auto& cells = rit->second;
      os << pad(op.name, 15, true) << pad(op.unit, 8, true);
      // Null means the engine has no result here and prints as "-", as opposed to FAIL for a run
      // that was aborted.
      auto value = [&](const EngineInfo* e) -> const Cell* {
        auto c = cells.find(e->name);
        return c == cells.end() ? nullptr : &c->second;
      };
      for (const auto* e : shown) {
        const Cell* c = value(e);
        if (c == nullptr) {
          os << pad("-", 12);
        } else if (!c->error.empty()) {
          os << pad("FAIL", 12);
          // emplace keeps the first message per engine, so the "aborted after an earlier failure"
          // texts of later rows do not replace the original cause.
          firstError.emplace(e->name, c->error);
        } else {
          os << pad(grouped(c->opsPerSec), 12);
        }
      }
      for (const auto& [a, b] : ratios) {
        const Cell* ca = value(a);
        const Cell* cb = value(b);
        // A ratio needs two good cells and a divisor above zero; 300000 against 150000 ops/s
        // prints 2.00.
        if (ca == nullptr || cb == nullptr || !ca->error.empty() || !cb->error.empty() ||
            cb->opsPerSec <= 0) {
          os << pad("-", 12);
        } else {
          os << pad(fixed(ca->opsPerSec / cb->opsPerSec, 2), 12);
        }
      }
      os << "\n";
    }
    // 23 is the 15 and 8 of the operation and unit columns above, which keeps the engine columns
    // aligned.
    os << pad("file bytes per record", 23, true);
    for (const auto* e : shown) os << pad(e->name, 12);
    os << "\n";
    for (const char* op : {"load_asc", "load_rand", "reinsert_half", "var_load"}) {
      auto rit = rows.find(op);
      if (rit == rows.end()) continue;
      os << pad(std::string("  after ") + op, 23, true);
      for (const auto* e : shown) {
        auto c = rit->second.find(e->name);
        if (c == rit->second.end() || !c->second.error.empty() || c->second.bytesPerRecord < 0) {
          os << pad("-", 12);
        } else {
          os << pad(fixed(c->second.bytesPerRecord, 1), 12);
        }
      }
      os << "\n";
    }
    for (const auto& [name, msg] : firstError) os << "FAIL " << name << ": " << msg << "\n";
  }
}

// Empty items are dropped, so "a,,b" gives two names and an empty text gives an empty list, which
// for the engines means all of them.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

int usage(const char* prog, const std::string& bad) {
  if (!bad.empty()) std::cerr << prog << ": unknown argument " << bad << "\n";
  std::cerr << "usage: " << prog
            << " [--sizes=N,N,...] [--engines=NAME,...] [--mp-seconds=S]"
               " [Google Benchmark flags]\n"
               "  --sizes       record counts (default 10000,100000,1000000)\n"
               "  --engines     of:";
  for (const auto& e : engines()) std::cerr << " " << e.name;
  std::cerr << " (default all)\n  --mp-seconds  length of the reader and writer run (default 2)\n";
  return 2;
}

}  // namespace

Options& options() {
  static Options o;
  return o;
}

Table& results() {
  static Table t;
  return t;
}

// Built once and never changed afterwards, so groups, registered runs and the summary can hold
// pointers to its elements. Its order is also the order of the runs and of the table columns.
const std::vector<EngineInfo>& engines() {
  static const std::vector<EngineInfo> all = [] {
    std::vector<EngineInfo> v;
#if TW_BENCH_ISAM
    v.push_back({"isam", true, makeIsamStandard});
    v.push_back({"isam_px7", true, makeIsamPx7});
#endif
    v.push_back({"sqlite", false, makeSqlite});
    v.push_back({"bdb", false, makeBdb});
    return v;
  }();
  return all;
}

}  // namespace tw::bench

int main(int argc, char** argv) {
  using namespace tw::bench;
  // Takes Google Benchmark's own flags out of argv, so the loop below can reject whatever it does
  // not know.
  benchmark::Initialize(&argc, argv);
  Options& opt = options();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // rfind with position 0 matches only at the start; the substr offsets 8, 10 and 13 are the
    // lengths of the three prefixes.
    if (a.rfind("--sizes=", 0) == 0) {
      opt.sizes.clear();
      for (const auto& s : split(a.substr(8))) opt.sizes.push_back(std::stoul(s));
    } else if (a.rfind("--engines=", 0) == 0) {
      opt.engines = split(a.substr(10));
      for (const auto& n : opt.engines) {
        bool known = false;
        for (const auto& e : engines()) known = known || e.name == n;
        if (!known) return usage(argv[0], "engine " + n);
      }
    } else if (a.rfind("--mp-seconds=", 0) == 0) {
      opt.mpSeconds = std::stod(a.substr(13));
    } else {
      return usage(argv[0], a == "--help" || a == "-h" ? "" : a);
    }
  }
  // Checked before the temporary folder is made, so a rejected size leaves nothing on disk.
  for (size_t n : opt.sizes) {
    if (n < 2000) {
      std::cerr << argv[0] << ": record counts must be at least 2000\n";
      return 2;
    }
  }

  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tw_bench.XXXXXX";
  // mkdtemp writes the final name over the X characters in place, so tmpl holds the real path
  // afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  opt.tmpRoot = tmpl;

  for (size_t n : opt.sizes) {
    for (const auto& e : engines()) {
      if (!opt.engines.empty() &&
          std::find(opt.engines.begin(), opt.engines.end(), e.name) == opt.engines.end()) {
        continue;
      }
      for (const auto& run : kRuns) {
        const std::string label = std::to_string(n) + "/" + e.name + "/" + run;
        // The runs start only after these loops have ended, so n and run are captured by value; e
        // refers to an element of the static engine list and outlives them. A single iteration is
        // required because operations change the files: delete_half throws when repeated without a
        // reinsert.
        benchmark::RegisterBenchmark(label.c_str(), [&e, n, run](benchmark::State& st) {
          runOne(st, &e, n, run);
        })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
      }
    }
  }

  std::cout << "temporary folder: " << opt.tmpRoot << "\n";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary(std::cout);
  std::error_code ec;
  // With the error code overload a failed cleanup does not throw after the results are printed.
  std::filesystem::remove_all(opt.tmpRoot, ec);
  return 0;
}
