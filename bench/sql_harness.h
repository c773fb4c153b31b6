// What the SQL benchmarks share beyond the ODBC client: the ODBC environment
// over ini files in a run's own folder, the program's temporary folder and
// flags, the lookup keys, one run's outcome and its comparison, the timing of
// a run (wall clock, user and system time), the group of the size in use and
// the registration of one timed run per size, workload and data source.
#ifndef TW_BENCH_SQL_HARNESS_H
#define TW_BENCH_SQL_HARNESS_H

#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "odbc_client.h"

namespace tw::bench {

// What one run returns: the rows to compare (sorted unless the query orders)
// and the rows it counts for the rate.
struct Outcome {
  std::vector<std::string> rows;
  double units = 0;
};

// Runs a statement and keeps its rows; units < 0 counts the rows returned.
inline Outcome query(Connection& c, const std::string& sql, double units) {
  Outcome o;
  c.exec(sql, &o.rows);
  o.units = units < 0 ? static_cast<double>(o.rows.size()) : units;
  return o;
}

// A fixed pseudo-random sequence in 1..n (xorshift from the seed): the keys
// of the point lookups, the row ids of the updates.
inline std::vector<int32_t> lookupKeys(size_t n, size_t count, uint64_t seed = 88172645463325252ULL) {
  std::vector<int32_t> keys(count);
  uint64_t x = seed;
  for (auto& k : keys) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    k = static_cast<int32_t>(x % n) + 1;
  }
  return keys;
}

inline std::string firstDifference(const std::vector<std::string>& ours, const std::vector<std::string>& sqlite) {
  for (size_t i = 0; i < std::min(ours.size(), sqlite.size()); ++i) {
    if (ours[i] != sqlite[i]) return "row " + std::to_string(i) + ": ours '" + ours[i] + "', sqlite '" + sqlite[i] + "'";
  }
  return "rows: ours " + std::to_string(ours.size()) + ", sqlite " + std::to_string(sqlite.size());
}

inline std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Wall clock, user and system seconds of one timed stretch (both drivers run
// in the program's process, so the process's times are the driver's).
struct Timing {
  double seconds = 0, user = 0, system = 0;
};

class Stopwatch {
 public:
  Stopwatch() {
    getrusage(RUSAGE_SELF, &r0_);
    t0_ = std::chrono::steady_clock::now();
  }
  Timing stop() const {
    const auto t1 = std::chrono::steady_clock::now();
    rusage r1{};
    getrusage(RUSAGE_SELF, &r1);
    return {std::chrono::duration<double>(t1 - t0_).count(), seconds(r1.ru_utime) - seconds(r0_.ru_utime),
            seconds(r1.ru_stime) - seconds(r0_.ru_stime)};
  }

 private:
  static double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  }
  rusage r0_{};
  std::chrono::steady_clock::time_point t0_;
};

// Writes dir/odbcinst.ini with the SQL engine's driver ("Tarnwick") and
// SQLite's ("SQLite3 bench") and dir/odbc.ini with the data sources given,
// and points the driver manager at dir's ini files. The driver manager keeps
// the ini folder it first found for the whole process and caches entries it
// read by section and name, so every size's data sources go into this one
// file, under names of their own, before the first connection.
inline void writeIniFiles(const std::string& dir, const std::string& driver, const std::string& sqlite,
                          const std::string& sources) {
  std::ofstream(dir + "/odbcinst.ini") << "[Tarnwick]\nDriver=" << driver << "\n\n[SQLite3 bench]\nDriver=" << sqlite
                                       << "\nThreading=2\n";
  std::ofstream(dir + "/odbc.ini") << sources;
  std::filesystem::permissions(dir + "/odbc.ini",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
}

// The name of a size's data source.
inline std::string sourceName(const std::string& base, size_t n) { return base + "_" + std::to_string(n); }

inline SQLHENV openEnvironment() {
  SQLHENV env = nullptr;
  check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_HANDLE_ENV, nullptr, "env");
  check(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_HANDLE_ENV,
        env, "odbc version");
  return env;
}

// A password for a run's data sources: 24 hexadecimal digits from /dev/urandom.
inline std::string secret() {
  std::ifstream r("/dev/urandom", std::ios::binary);
  unsigned char b[12] = {};
  r.read(reinterpret_cast<char*>(b), sizeof b);
  std::string s;
  char hex[3];
  for (unsigned char c : b) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    s += hex;
  }
  return s;
}

// The program's folder, made with mkdtemp under TMPDIR (else /tmp).
inline std::string makeTempRoot(const std::string& name) {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name + ".XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp " + tmpl + " failed");
  return tmpl;
}

// One program flag, "--name=" and what its value sets.
struct Flag {
  const char* prefix;
  std::function<void(const std::string&)> set;
};

inline std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

inline std::vector<size_t> sizeList(const std::string& s) {
  std::vector<size_t> out;
  for (const auto& part : splitList(s)) out.push_back(std::stoul(part));
  return out;
}

inline Flag textFlag(const char* prefix, std::string& field) {
  return {prefix, [&field](const std::string& v) { field = v; }};
}
inline Flag countFlag(const char* prefix, size_t& field) {
  return {prefix, [&field](const std::string& v) { field = std::stoul(v); }};
}
inline Flag sizesFlag(std::vector<size_t>& sizes) {
  return {"--sizes=", [&sizes](const std::string& v) { sizes = sizeList(v); }};
}

// Applies the flags left after Google Benchmark took its own; the first
// argument no flag takes (or whose value does not read) is returned in bad.
inline bool parseFlags(int argc, char** argv, const std::vector<Flag>& flags, std::string* bad) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const Flag* match = nullptr;
    for (const Flag& f : flags) {
      if (a.rfind(f.prefix, 0) == 0) match = &f;
    }
    try {
      if (match == nullptr) throw std::invalid_argument(a);
      match->set(a.substr(std::char_traits<char>::length(match->prefix)));
    } catch (const std::exception&) {
      *bad = a == "--help" || a == "-h" ? "" : a;
      return false;
    }
  }
  return true;
}

// What every size's group owns below its connections: its folder and the
// ODBC environment. A derived group's connections are closed first (members
// go before the base), then the environment is freed and the folder removed.
struct OdbcGroup {
  size_t n = 0;
  std::string dir;
  SQLHENV env = nullptr;
  OdbcGroup() = default;
  OdbcGroup(const OdbcGroup&) = delete;
  OdbcGroup& operator=(const OdbcGroup&) = delete;
  ~OdbcGroup() {
    if (env != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// The group of the size in use (its folder, data sources and connections);
// moving on to another size closes the previous one, removing its files,
// before the next is made.
template <class G>
class CurrentGroup {
 public:
  explicit CurrentGroup(std::function<std::unique_ptr<G>(size_t)> make) : make_(std::move(make)) {}
  G& of(size_t n) {
    if (!current_ || current_->n != n) {
      current_.reset();
      current_ = make_(n);
    }
    return *current_;
  }
  void close() { current_.reset(); }

 private:
  std::function<std::unique_ptr<G>(size_t)> make_;
  std::unique_ptr<G> current_;
};

// Registers one single-iteration run per size, workload and data source
// (those measured agrees to, when given), named SIZE/WORKLOAD/SOURCE, timed by
// the run itself (manual time).
template <class W, class D>
void registerRuns(const std::vector<size_t>& sizes, const std::vector<W>& workloads, const std::vector<D>& sources,
                  const char* (*sourceName)(D), std::function<void(benchmark::State&, size_t, const W&, D)> run,
                  std::function<bool(const W&, D)> measured = nullptr) {
  for (size_t n : sizes) {
    for (const W& w : workloads) {
      for (D d : sources) {
        if (measured && !measured(w, d)) continue;
        const std::string label = std::to_string(n) + "/" + w.name + "/" + sourceName(d);
        benchmark::RegisterBenchmark(label.c_str(), [n, &w, d, run](benchmark::State& st) { run(st, n, w, d); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

// One registered run: a failed check skips it with the check's message; the
// body times the run (setFigures) and may set the failure; an exception
// fails the row with its message.
inline void timedRun(benchmark::State& st, const std::string& checkFailure, std::string& failure,
                     const std::function<void()>& body) {
  for (auto _ : st) {
    if (!checkFailure.empty()) {
      failure = checkFailure;
      st.SkipWithError(failure.c_str());
      st.SetIterationTime(0);
      continue;
    }
    try {
      body();
      if (!failure.empty()) st.SkipWithError(failure.c_str());
    } catch (const std::exception& e) {
      failure = e.what();
      st.SetIterationTime(0);
      st.SkipWithError(failure.c_str());
    }
  }
}

// Google Benchmark's time of a run and its counters.
inline void setFigures(benchmark::State& st, const Timing& t, double rate) {
  st.SetIterationTime(t.seconds);
  st.counters["rows_per_s"] = rate;
  st.counters["user_s"] = t.user;
  st.counters["sys_s"] = t.system;
}

// A program's frame: its flags and what it needs of them, the smallest row
// count, and what runs once they are read.
struct Program {
  std::string name;       // of its temporary folder
  std::string arguments;  // the usage line after the program's name
  size_t minRows = 0;
  std::vector<Flag> flags;
  std::function<bool()> complete;  // the flags the program cannot do without are given
  const std::vector<size_t>* sizes = nullptr;
  std::string* tmpRoot = nullptr;
  std::function<void()> writeSources;            // writes the ini files of every size (writeIniFiles)
  std::function<void()> registerAll;             // registers the timed runs
  std::function<void()> closeGroup;              // closes the last size's group
  std::function<void(std::ostream&)> summary;   // the table after the runs
};

// Reads Google Benchmark's flags and the program's, makes the temporary
// folder, runs every registered run, prints the summary and removes the
// folder. Returns the process's exit status.
inline int runProgram(int argc, char** argv, const Program& p) {
  benchmark::Initialize(&argc, argv);
  auto usage = [&](const std::string& bad) {
    if (!bad.empty()) std::cerr << argv[0] << ": unknown or bad argument " << bad << "\n";
    std::cerr << "usage: " << argv[0] << " " << p.arguments << "\n";
    return 2;
  };
  std::string bad;
  if (!parseFlags(argc, argv, p.flags, &bad)) return usage(bad);
  if (!p.complete()) return usage("");
  for (size_t n : *p.sizes) {
    if (n < p.minRows) {
      std::cerr << argv[0] << ": row counts must be at least " << p.minRows << "\n";
      return 2;
    }
  }
  try {
    *p.tmpRoot = makeTempRoot(p.name);
    p.writeSources();
  } catch (const std::exception& e) {
    std::cerr << argv[0] << ": " << e.what() << "\n";
    return 1;
  }
  p.registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  p.closeGroup();
  p.summary(std::cout);
  std::error_code ec;
  std::filesystem::remove_all(*p.tmpRoot, ec);
  return 0;
}

}  // namespace tw::bench

#endif
