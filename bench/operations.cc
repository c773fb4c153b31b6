// The timed operations. Each one prepares untimed, times only the engine's
// calls (and, for writes, the closing that puts the changes into the files),
// and checks what the engine returned against the model.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "bench/runner.h"

namespace tw::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kReads = 100000;
constexpr size_t kVarReads = 20000;
constexpr size_t kRewrites = 50000;
constexpr size_t kRanges = 200;
constexpr size_t kRangeLen = 1000;
constexpr size_t kBatch = 1000;  // inserts per transaction of load_batch

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string freshDir(const Group& g, const char* name) {
  const std::string dir = g.dir + "/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Every record of the model as it is now, made before the clock starts, so
// that the timed reads and scans compare whole records at the cost of a
// memcmp.
class Images {
 public:
  explicit Images(const Model& m) : at_(m.count() + 1, 0) {
    for (size_t i = 0; i < m.count(); ++i) at_[i + 1] = at_[i] + m.length(i);
    bytes_.resize(at_.back());
    for (size_t i = 0; i < m.count(); ++i) m.make(i, bytes_.data() + at_[i]);
  }
  bool same(size_t i, const uint8_t* rec, size_t len) const {
    return i + 1 < at_.size() && len == at_[i + 1] - at_[i] &&
           std::memcmp(rec, bytes_.data() + at_[i], len) == 0;
  }

 private:
  std::vector<size_t> at_;
  std::vector<uint8_t> bytes_;
};

// The model's number of the record with this key (the four records of an id
// lie together), or count() when there is none.
size_t indexOf(const Model& m, const uint8_t* rec) {
  const auto id = static_cast<size_t>(getBe32(rec + kIdOff));
  for (size_t i = id * 4; i < std::min(id * 4 + 4, m.count()); ++i) {
    if (std::memcmp(m.key(i), rec, kKeyLen) == 0) return i;
  }
  return m.count();
}

// A request sequence: count record numbers drawn from [0, range).
std::vector<uint32_t> draws(size_t count, size_t range, uint64_t salt) {
  std::vector<uint32_t> v(count);
  for (size_t k = 0; k < count; ++k) v[k] = static_cast<uint32_t>(mix(k * 0x9E37 + salt) % range);
  return v;
}

// The file open for one untimed stretch (reads, or checking what a timed
// write left); closed on the way out, also when a check throws.
struct Opened {
  Opened(Engine& db, const std::string& dir, bool varlen) : db_(db) { db_.open(dir, varlen); }
  ~Opened() {
    try {
      db_.close();
    } catch (...) {
    }
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  Engine& db_;
};

// Loads a new file; batch > 0 groups the inserts into transactions of that
// many where the engine has them (that file is removed again, like the
// ascending one).
Outcome load(Group& g, const char* dirName, bool ascending, size_t batch = 0) {
  Model m = prototype(g.count, false);
  const std::string dir = freshDir(g, dirName);
  const auto& order = ascending ? m.sorted() : m.shuffled();
  uint8_t rec[kVarMax];
  // Creating the empty file is not timed (Berkeley DB syncs each database
  // file it creates, once).
  g.db->create(dir, false);
  g.db->setBatch(batch);
  const auto t0 = Clock::now();
  for (uint32_t i : order) {
    const size_t len = m.make(i, rec);
    if (!g.db->insert(rec, len)) wrong("insert refused as a duplicate");
  }
  g.db->close();
  g.db->setBatch(0);
  Outcome o{since(t0), static_cast<double>(order.size()),
            static_cast<double>(dataBytes(*g.db, dir)) / static_cast<double>(g.count)};
  {
    Opened back(*g.db, dir, false);
    verifyAll(*g.db, m);
  }
  if (ascending || batch != 0) {
    fs::remove_all(dir);
  } else {
    g.fixed = std::make_unique<Model>(std::move(m));
    g.deleted.clear();
  }
  return o;
}

std::string mainDir(const Group& g) { return g.dir + "/fixed"; }

// The main file, loaded untimed when its load did not run (or a run
// changed it behind the model's back).
Model& ensureMain(Group& g) {
  if (!g.fixed) load(g, "fixed", false);
  return *g.fixed;
}

Model& ensureVar(Group& g);

Outcome pointReads(Group& g, bool varlen) {
  Model& m = varlen ? ensureVar(g) : ensureMain(g);
  const size_t n = varlen ? kVarReads : kReads;
  const auto req = draws(n, m.count(), varlen ? 71 : 17);
  const Images images(m);
  Opened o(*g.db, varlen ? g.dir + "/var" : mainDir(g), varlen);
  std::vector<uint8_t> buf(kVarMax);
  size_t bad = 0;
  const auto t0 = Clock::now();
  for (size_t k = 0; k < n; ++k) {
    const uint32_t i = req[k];
    const size_t len = g.db->find(m.key(i), buf.data());
    if (!images.same(i, buf.data(), len)) ++bad;
  }
  const double secs = since(t0);
  if (bad != 0) wrong(std::to_string(bad) + " point reads returned the wrong record");
  return {secs, static_cast<double>(n)};
}

Outcome rangeScans(Group& g) {
  Model& m = ensureMain(g);
  const size_t len = std::min(kRangeLen, m.count());
  const auto starts = draws(kRanges, m.count() - len + 1, 29);
  const auto& order = m.sorted();
  const Images images(m);
  Opened o(*g.db, mainDir(g), false);
  size_t bad = 0;
  const auto t0 = Clock::now();
  for (uint32_t s : starts) {
    size_t p = s;
    auto visit = [&](const uint8_t* rec, size_t n) {
      if (!images.same(order[p], rec, n)) ++bad;
      ++p;
      return true;
    };
    if (g.db->scanKey(m.key(order[s]), len, visit) != len) ++bad;
  }
  const double secs = since(t0);
  if (bad != 0) wrong(std::to_string(bad) + " range scan records out of place");
  return {secs, static_cast<double>(kRanges)};
}

Outcome keyScan(Group& g, bool varlen) {
  Model& m = varlen ? ensureVar(g) : ensureMain(g);
  const auto& order = m.sorted();
  const Images images(m);
  Opened o(*g.db, varlen ? g.dir + "/var" : mainDir(g), varlen);
  size_t p = 0;
  size_t bad = 0;
  auto visit = [&](const uint8_t* rec, size_t len) {
    if (p >= order.size() || !images.same(order[p], rec, len)) ++bad;
    ++p;
    return true;
  };
  const auto t0 = Clock::now();
  const size_t n = g.db->scanKey(nullptr, SIZE_MAX, visit);
  const double secs = since(t0);
  if (bad != 0 || n != order.size()) {
    wrong("key-order scan: " + std::to_string(n) + " records, " + std::to_string(bad) +
          " out of place");
  }
  return {secs, static_cast<double>(n)};
}

Outcome storageScan(Group& g) {
  Model& m = ensureMain(g);
  Digest want;
  size_t bytes = 0;
  for (size_t i = 0; i < m.count(); ++i) {
    want.add(m.key(i), m.length(i));
    bytes += m.length(i);
  }
  Opened o(*g.db, mainDir(g), false);
  // The timed scan only copies each record out, into memory touched before
  // the clock starts; the check comes after. The records come in the
  // engine's order, which for one engine is the model's and for another the
  // random order of the load: checking inside the scan timed the model's
  // lookups, whose cost depends on that order, along with the engine.
  std::vector<uint8_t> kept(bytes + kVarMax, 1);
  std::vector<size_t> ends;
  ends.reserve(m.count() + 1);
  size_t at = 0;
  auto visit = [&](const uint8_t* rec, size_t len) {
    if (at + len <= kept.size()) {
      std::memcpy(kept.data() + at, rec, len);
      at += len;
    }
    ends.push_back(at);
    return true;
  };
  const auto t0 = Clock::now();
  const size_t n = g.db->scanStorage(visit);
  const double secs = since(t0);
  Digest got;
  size_t bad = 0;
  std::vector<uint8_t> image(kVarMax);
  // Each record is made again to be compared, rather than looked up in
  // images made before.
  for (size_t k = 0, from = 0; k < ends.size(); from = ends[k++]) {
    const uint8_t* rec = kept.data() + from;
    const size_t len = ends[k] - from;
    got.add(rec, len);
    const size_t i = len == 0 ? m.count() : indexOf(m, rec);
    if (i == m.count() || m.make(i, image.data()) != len || std::memcmp(rec, image.data(), len) != 0) {
      ++bad;
    }
  }
  if (n != m.count() || ends.size() != n || at > bytes || got.sum != want.sum || bad != 0) {
    wrong("storage-order scan returned other records");
  }
  return {secs, static_cast<double>(n)};
}

// Reads back a sample of the records just written.
void verifySample(Engine& db, const Model& m, const std::vector<uint32_t>& which) {
  std::vector<uint8_t> want(kVarMax);
  std::vector<uint8_t> got(kVarMax);
  for (size_t k = 0; k < which.size(); k += std::max<size_t>(1, which.size() / 1000)) {
    const uint32_t i = which[k];
    const size_t len = m.make(i, want.data());
    if (db.find(m.key(i), got.data()) != len || std::memcmp(got.data(), want.data(), len) != 0) {
      wrong("a rewritten record reads back differently");
    }
  }
}

Outcome rewrites(Group& g, bool changeGroup) {
  Model& m = ensureMain(g);
  const auto which = draws(kRewrites, m.count(), changeGroup ? 41 : 37);
  uint8_t rec[kVarMax];
  std::vector<int32_t> touched;
  g.db->open(mainDir(g), false);
  const auto t0 = Clock::now();
  for (size_t k = 0; k < which.size(); ++k) {
    const uint32_t i = which[k];
    m.bumpVersion(i);
    if (changeGroup) {
      if (k % 5000 == 0) touched.push_back(m.group(i));
      m.setGroup(i, static_cast<int32_t>((static_cast<size_t>(m.group(i)) + 1 + k % 7) % m.groups()));
      if (k % 5000 == 0) touched.push_back(m.group(i));
    }
    const size_t len = m.make(i, rec);
    if (changeGroup) {
      g.db->rewrite(rec, len);
    } else {
      g.db->rewriteSameGroup(rec, len);
    }
  }
  g.db->close();
  const double secs = since(t0);
  Opened o(*g.db, mainDir(g), false);
  verifySample(*g.db, m, which);
  for (int32_t grp : touched) verifyGroup(*g.db, m, grp);
  return {secs, static_cast<double>(which.size())};
}

// The half of the records that delete_half takes out, in its order.
std::vector<uint32_t> halfOf(const Model& m) {
  std::vector<uint32_t> v(m.count());
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint32_t>(i);
  for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[mix(i ^ 0xDE1E7Eull) % i]);
  v.resize(m.count() / 2);
  return v;
}

Outcome deleteHalf(Group& g) {
  Model& m = ensureMain(g);
  if (!g.deleted.empty()) throw EngineError("delete_half ran twice");
  auto which = halfOf(m);
  g.db->open(mainDir(g), false);
  const auto t0 = Clock::now();
  for (uint32_t i : which) {
    g.db->remove(m.key(i));
    m.setLive(i, false);
  }
  g.db->close();
  const double secs = since(t0);
  g.deleted = std::move(which);
  Opened o(*g.db, mainDir(g), false);
  std::vector<uint8_t> buf(kVarMax);
  for (size_t k = 0; k < g.deleted.size(); k += 97) {
    if (g.db->find(m.key(g.deleted[k]), buf.data()) != 0) wrong("a deleted record is still found");
  }
  return {secs, static_cast<double>(g.deleted.size())};
}

Outcome reinsertHalf(Group& g) {
  Model& m = ensureMain(g);
  if (g.deleted.empty()) deleteHalf(g);
  uint8_t rec[kVarMax];
  const std::string dir = mainDir(g);
  g.db->open(dir, false);
  const auto t0 = Clock::now();
  for (size_t k = g.deleted.size(); k-- > 0;) {
    const uint32_t i = g.deleted[k];
    m.setLive(i, true);
    const size_t len = m.make(i, rec);
    if (!g.db->insert(rec, len)) wrong("reinsert refused as a duplicate");
  }
  g.db->close();
  const double secs = since(t0);
  Outcome o{secs, static_cast<double>(g.deleted.size()),
            static_cast<double>(dataBytes(*g.db, dir)) / static_cast<double>(m.count())};
  g.deleted.clear();
  Opened op(*g.db, dir, false);
  verifyAll(*g.db, m);
  return o;
}

Outcome varLoad(Group& g) {
  Model m = prototype(varCount(g.count), true);
  const std::string dir = freshDir(g, "var");
  uint8_t rec[kVarMax];
  g.db->create(dir, true);
  const auto t0 = Clock::now();
  for (uint32_t i : m.shuffled()) {
    const size_t len = m.make(i, rec);
    if (!g.db->insert(rec, len)) wrong("insert refused as a duplicate");
  }
  g.db->close();
  Outcome o{since(t0), static_cast<double>(m.count()),
            static_cast<double>(dataBytes(*g.db, dir)) / static_cast<double>(m.count())};
  Opened op(*g.db, dir, true);
  verifyAll(*g.db, m);
  g.var = std::make_unique<Model>(std::move(m));
  return o;
}

Model& ensureVar(Group& g) {
  if (!g.var) varLoad(g);
  return *g.var;
}

// What a child process of the reader and writer run reports back.
struct ChildReport {
  double ops = 0;
  double seconds = 0;
  size_t bad = 0;
  char error[240] = {};
};

// Runs in a forked child: opens the main file itself, waits for the start
// signal, then reads or rewrites random records until the time is up.
[[noreturn]] void childRun(Group& g, const Model& m, bool writer, int readyFd, int goFd, int outFd) {
  ChildReport rep;
  try {
    auto db = g.engine->make();
    db->open(mainDir(g), false);
    char c = 'r';
    if (write(readyFd, &c, 1) != 1 || read(goFd, &c, 1) != 1) throw EngineError("start signal lost");
    const auto req = draws(1 << 20, m.count(), writer ? 101 : 103);
    std::vector<uint8_t> buf(kVarMax);
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(options().mpSeconds);
    size_t k = 0;
    for (; (k % 16 != 0) || Clock::now() < end; ++k) {
      const uint32_t i = req[k % req.size()];
      if (writer) {
        // Only the filler changes, so the reader can check every record
        // it gets for being whole.
        m.make(i, buf.data());
        putBe32(buf.data() + kVersionOff, static_cast<int32_t>(1000 + k));
        for (size_t j = kFillOff; j < kFixedLen; ++j) {
          buf[j] = fillByte(buf.data(), static_cast<uint32_t>(1000 + k), j);
        }
        db->rewriteSameGroup(buf.data(), kFixedLen);
      } else {
        const size_t len = db->find(m.key(i), buf.data());
        if (len != kFixedLen || std::memcmp(buf.data(), m.key(i), kKeyLen) != 0 ||
            getBe32(buf.data() + kGroupOff) != m.group(i) || !selfConsistent(buf.data(), len)) {
          ++rep.bad;
        }
      }
    }
    rep.seconds = since(t0);
    rep.ops = static_cast<double>(k);
    db->close();
  } catch (const std::exception& e) {
    std::snprintf(rep.error, sizeof rep.error, "%s", e.what());
  }
  const ssize_t w = write(outFd, &rep, sizeof rep);
  _exit(w == static_cast<ssize_t>(sizeof rep) ? 0 : 1);
}

// One reader and one writer process at once on the main file; two rows.
Outcome readerAndWriter(Group& g) {
  Model& m = ensureMain(g);
  int ready[2];
  int go[2];
  int out[2][2];
  if (pipe(ready) != 0 || pipe(go) != 0 || pipe(out[0]) != 0 || pipe(out[1]) != 0) {
    throw EngineError(std::string("pipe: ") + std::strerror(errno));
  }
  std::fflush(nullptr);
  pid_t pid[2] = {-1, -1};
  for (int w = 0; w < 2; ++w) {
    pid[w] = fork();
    if (pid[w] < 0) throw EngineError(std::string("fork: ") + std::strerror(errno));
    if (pid[w] == 0) childRun(g, m, w == 1, ready[1], go[0], out[w][1]);
  }
  ::close(ready[1]);
  ::close(go[0]);
  ::close(out[0][1]);
  ::close(out[1][1]);
  char c[2];
  const bool bothReady = read(ready[0], c, 1) == 1 && read(ready[0], c + 1, 1) == 1;
  if (bothReady) {
    const char s[2] = {'g', 'g'};
    if (write(go[1], s, 2) != 2) {
      // The children see the pipe close and report the lost signal.
    }
  }
  ::close(go[1]);
  // Bounded: children that overrun the run by a minute are ended.
  const auto deadline = Clock::now() + std::chrono::duration<double>(options().mpSeconds + 60);
  int status[2] = {0, 0};
  bool done[2] = {false, false};
  while (!(done[0] && done[1])) {
    for (int w = 0; w < 2; ++w) {
      if (!done[w] && waitpid(pid[w], &status[w], WNOHANG) == pid[w]) done[w] = true;
    }
    if (Clock::now() > deadline) {
      for (int w = 0; w < 2; ++w) {
        if (!done[w]) {
          kill(pid[w], SIGKILL);
          waitpid(pid[w], &status[w], 0);
          done[w] = true;
        }
      }
      break;
    }
    usleep(5000);
  }
  ChildReport rep[2];
  for (int w = 0; w < 2; ++w) {
    const ssize_t r = read(out[w][0], &rep[w], sizeof rep[w]);
    ::close(out[w][0]);
    if (r != static_cast<ssize_t>(sizeof rep[w])) {
      std::snprintf(rep[w].error, sizeof rep[w].error, "the %s process died or overran",
                    w == 0 ? "reader" : "writer");
    }
  }
  ::close(ready[0]);
  // The writer changed records behind the model: reload before any later use.
  g.fixed.reset();
  auto& row = results()[g.count];
  const char* names[2] = {"mp_read", "mp_write"};
  std::string firstError;
  for (int w = 0; w < 2; ++w) {
    Cell& cell = row[names[w]][g.engine->name];
    if (rep[w].error[0] != 0) {
      cell.error = rep[w].error;
    } else if (rep[w].bad != 0) {
      cell.error = "wrong result: " + std::to_string(rep[w].bad) + " reads returned a wrong record";
    } else {
      cell.opsPerSec = rep[w].ops / rep[w].seconds;
    }
    if (firstError.empty()) firstError = cell.error;
  }
  if (!firstError.empty()) throw EngineError(firstError);
  return {std::max(rep[0].seconds, rep[1].seconds), rep[0].ops + rep[1].ops};
}

}  // namespace

void wrong(const std::string& what) { throw EngineError("wrong result: " + what); }

// Compares every record of a key-order scan with the model.
void verifyAll(Engine& db, const Model& m) {
  std::vector<uint8_t> want(kVarMax);
  const auto& order = m.sorted();
  size_t p = 0;
  std::string bad;
  auto visit = [&](const uint8_t* rec, size_t len) {
    while (p < order.size() && !m.live(order[p])) ++p;
    if (p == order.size()) {
      bad = "more records than expected";
      return false;
    }
    const size_t wantLen = m.make(order[p], want.data());
    if (len != wantLen || std::memcmp(rec, want.data(), len) != 0) {
      bad = "record at key position " + std::to_string(p) + " differs";
      return false;
    }
    ++p;
    return true;
  };
  db.scanKey(nullptr, SIZE_MAX, visit);
  if (!bad.empty()) wrong(bad);
  while (p < order.size() && !m.live(order[p])) ++p;
  if (p != order.size()) wrong("scan ended early at key position " + std::to_string(p));
}

// The records of one group, as the model has them.
void verifyGroup(Engine& db, const Model& m, int32_t grp) {
  std::vector<std::string> want;
  for (size_t i = 0; i < m.count(); ++i) {
    if (m.live(i) && m.group(i) == grp) want.emplace_back(reinterpret_cast<const char*>(m.key(i)), kKeyLen);
  }
  std::vector<std::string> got;
  auto visit = [&](const uint8_t* rec, size_t) {
    if (getBe32(rec + kGroupOff) != grp) return false;
    got.emplace_back(reinterpret_cast<const char*>(rec), kKeyLen);
    return true;
  };
  db.scanGroup(grp, visit);
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  if (want != got) {
    wrong("group " + std::to_string(grp) + " holds " + std::to_string(got.size()) +
          " records, expected " + std::to_string(want.size()));
  }
}

const std::vector<OpInfo>& operationList() {
  static const std::vector<OpInfo> ops = {
      {"load_asc", "record"},      {"load_batch", "record"},     {"load_rand", "record"},
      {"read_key", "read"},
      {"range_1000", "scan"},      {"scan_key", "record"},       {"scan_storage", "record"},
      {"rewrite", "rewrite"},      {"rewrite_group", "rewrite"}, {"delete_half", "delete"},
      {"reinsert_half", "insert"}, {"var_load", "record"},       {"var_read", "read"},
      {"var_scan", "record"},      {"mp_read", "read"},          {"mp_write", "rewrite"},
  };
  return ops;
}

size_t varCount(size_t count) { return std::max<size_t>(count / 10, 100); }

uint64_t dataBytes(const Engine& db, const std::string& dir) {
  uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && db.isDataFile(entry.path().filename().string())) {
      total += entry.file_size();
    }
  }
  return total;
}

const Model& prototype(size_t count, bool varlen) {
  static std::map<std::pair<size_t, bool>, std::unique_ptr<Model>> cache;
  auto& slot = cache[{count, varlen}];
  if (!slot) slot = std::make_unique<Model>(count, varlen);
  return *slot;
}

Outcome runOperation(Group& g, const std::string& op) {
  if (op == "load_asc") return load(g, "asc", true);
  if (op == "load_batch") return load(g, "batch", false, kBatch);
  if (op == "load_rand") return load(g, "fixed", false);
  if (op == "read_key") return pointReads(g, false);
  if (op == "range_1000") return rangeScans(g);
  if (op == "scan_key") return keyScan(g, false);
  if (op == "scan_storage") return storageScan(g);
  if (op == "rewrite") return rewrites(g, false);
  if (op == "rewrite_group") return rewrites(g, true);
  if (op == "delete_half") return deleteHalf(g);
  if (op == "reinsert_half") return reinsertHalf(g);
  if (op == "var_load") return varLoad(g);
  if (op == "var_read") return pointReads(g, true);
  if (op == "var_scan") return keyScan(g, true);
  if (op == "mp") return readerAndWriter(g);
  throw std::logic_error("unknown operation " + op);
}

}  // namespace tw::bench
