// The correctness run that comes before any timing of an engine: the whole
// workload on small files, every result compared with the model.
#include <cstring>
#include <filesystem>

#include "bench/runner.h"

namespace tw::bench {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCheckCount = 3000;
// The delete loop in checkVariable reaches position 495 of the sorted order, so this count has to
// stay above that.
constexpr size_t kCheckVar = 600;

void expectRecord(Engine& db, const Model& m, size_t i, const char* after) {
  uint8_t want[kVarMax];
  uint8_t got[kVarMax];
  const size_t len = m.make(i, want);
  const size_t n = db.find(m.key(i), got);
  // A missing record comes back as length 0 and fails on the length alone, so buffer bytes that
  // find never filled are not compared.
  if (n != len || std::memcmp(got, want, len) != 0) {
    wrong(std::string("reading a record by key after ") + after);
  }
}

void expectMissing(Engine& db, const uint8_t* key, const char* what) {
  uint8_t got[kVarMax];
  if (db.find(key, got) != 0) wrong(std::string("found ") + what);
}

// Range scans from existing keys and from keys between two records.
void checkRanges(Engine& db, const Model& m) {
  uint8_t want[kVarMax];
  const auto& order = m.sorted();
  for (size_t k = 0; k < 24; ++k) {
    size_t p = mix(k + 500) % order.size();
    uint8_t from[kKeyLen];
    std::memcpy(from, m.key(order[p]), kKeyLen);
    if (k % 2 == 1) {
      // Just above the record at p: the scan starts at the next one.
      from[kKeyLen - 1] = static_cast<uint8_t>(from[kKeyLen - 1] + 1);
      // If the raised key reaches or passes the next record, it no longer lies between two records
      // and the expected start would be wrong, so the round is skipped.
      if (p + 1 < order.size() && std::memcmp(from, m.key(order[p + 1]), kKeyLen) >= 0) continue;
      ++p;
    }
    // With 3000 records, p = 100 expects the full 1000 and p = 2500 expects 500. An odd round that
    // began at the last record has moved p to 3000 and expects 0.
    const size_t expect = std::min<size_t>(1000, order.size() - p);
    size_t q = p;
    bool same = true;
    auto visit = [&](const uint8_t* rec, size_t len) {
      // An engine that hands over records beyond the end is stopped here, before order is indexed
      // out of range.
      if (q >= order.size()) {
        same = false;
        return false;
      }
      const size_t wantLen = m.make(order[q], want);
      // A mismatch is remembered but does not stop the scan, so the returned count can still be
      // compared.
      same = same && len == wantLen && std::memcmp(rec, want, len) == 0;
      ++q;
      return true;
    };
    // The count catches a scan that ends early or late; same catches wrong content or wrong order
    // at the right count.
    if (db.scanKey(from, 1000, visit) != expect || !same) wrong("range scan from a key");
  }
  uint8_t past[kKeyLen];
  // The first four bytes read as the id 2139062143; the check relies on every key of the model
  // sorting below this one.
  std::memset(past, 0x7F, kKeyLen);
  auto none = [](const uint8_t*, size_t) { return true; };
  if (db.scanKey(past, 1000, none) != 0) wrong("range scan past the last key");
}

// Storage order is the engine's own affair, so the scan is compared as a count and a sum instead
// of record by record. The model adds only key and length, which leaves the record bodies to
// selfConsistent.
void checkStorageOrder(Engine& db, const Model& m) {
  Digest want;
  for (size_t i = 0; i < m.count(); ++i) {
    if (m.live(i)) want.add(m.key(i), m.length(i));
  }
  Digest got;
  bool whole = true;
  auto visit = [&](const uint8_t* rec, size_t len) {
    got.add(rec, len);
    whole = whole && selfConsistent(rec, len);
    return true;
  };
  db.scanStorage(visit);
  // When the two counts in the message are equal, the sum or a record's own consistency was what
  // failed.
  if (got.count != want.count || got.sum != want.sum || !whole) {
    wrong("storage-order scan returned " + std::to_string(got.count) + " records, expected " +
          std::to_string(want.count));
  }
}

// Salt 1 draws from mix(1) to mix(8) and salt 2 from mix(2) to mix(9), so successive calls mostly
// revisit the same groups after the data has changed.
void checkGroups(Engine& db, const Model& m, size_t salt) {
  for (size_t k = 0; k < 8; ++k) verifyGroup(db, m, static_cast<int32_t>(mix(k + salt) % m.groups()));
}

// Each phase starts from the state the one before it left. Every change must go to both the model
// and the engine, or the next verifyAll reports a difference.
void checkFixed(Engine& db, const std::string& dir) {
  Model m = prototype(kCheckCount, false);
  uint8_t rec[kVarMax];
  db.create(dir, false);
  for (uint32_t i : m.shuffled()) {
    const size_t len = m.make(i, rec);
    if (!db.insert(rec, len)) wrong("insert refused as a duplicate");
  }
  m.make(m.sorted()[10], rec);
  // The verifyAll that follows also shows that the refused insert left the file as it was.
  if (db.insert(rec, kFixedLen)) wrong("a duplicate unique key was accepted");
  verifyAll(db, m);
  checkStorageOrder(db, m);
  for (size_t k = 0; k < 500; ++k) expectRecord(db, m, mix(k) % m.count(), "loading");
  uint8_t missing[kKeyLen];
  std::memcpy(missing, m.key(0), kKeyLen);
  putBe32(missing, -5);
  expectMissing(db, missing, "a key that was never written");
  checkRanges(db, m);
  checkGroups(db, m, 1);

  // Rewrites, with and without a new group.
  std::vector<int32_t> touched;
  for (size_t k = 0; k < 600; ++k) {
    const size_t i = mix(k + 9000) % m.count();
    m.bumpVersion(i);
    if (k % 2 == 1) {
      touched.push_back(m.group(i));
      // With 10 groups, group 8 becomes (8 + 3) % 10 = 1. Both the old and the new group are
      // noted, since the index must lose one entry and gain the other.
      m.setGroup(i, static_cast<int32_t>((static_cast<size_t>(m.group(i)) + 3) % m.groups()));
      touched.push_back(m.group(i));
    }
    const size_t len = m.make(i, rec);
    if (k % 2 == 1) {
      db.rewrite(rec, len);
    } else {
      // Allowed only because even rounds leave the group alone.
      db.rewriteSameGroup(rec, len);
    }
  }
  verifyAll(db, m);
  // The step is odd, so the samples alternate between groups that lost a record and groups that
  // gained one.
  for (size_t k = 0; k < touched.size(); k += 37) verifyGroup(db, m, touched[k]);

  // Deleting half and putting it back.
  std::vector<uint32_t> half(m.shuffled().begin(), m.shuffled().begin() + m.count() / 2);
  for (uint32_t i : half) {
    db.remove(m.key(i));
    m.setLive(i, false);
  }
  verifyAll(db, m);
  checkStorageOrder(db, m);
  for (size_t k = 0; k < half.size(); k += 50) expectMissing(db, m.key(half[k]), "a deleted record");
  checkGroups(db, m, 2);
  for (uint32_t i : half) {
    m.setLive(i, true);
    const size_t len = m.make(i, rec);
    // Accepted only if remove also took the key out of the unique index.
    if (!db.insert(rec, len)) wrong("reinsert refused as a duplicate");
  }
  verifyAll(db, m);
  checkStorageOrder(db, m);
  // checkRanges walks the sorted order without asking which records are live, so it runs only
  // while all of them are.
  checkRanges(db, m);

  // What was written is there after closing and opening again.
  db.close();
  db.open(dir, false);
  verifyAll(db, m);
  checkGroups(db, m, 3);
  db.close();
}

void checkVariable(Engine& db, const std::string& dir) {
  Model m = prototype(kCheckVar, true);
  uint8_t rec[kVarMax];
  db.create(dir, true);
  for (uint32_t i : m.shuffled()) {
    const size_t len = m.make(i, rec);
    if (!db.insert(rec, len)) wrong("variable-length insert refused as a duplicate");
  }
  verifyAll(db, m);
  for (size_t k = 0; k < 100; ++k) expectRecord(db, m, mix(k + 77) % m.count(), "a variable-length load");
  // Rewrites that change the length, both ways, and deletes.
  for (size_t k = 0; k < 150; ++k) {
    const size_t i = mix(k + 1234) % m.count();
    m.bumpVersion(i);
    // Rounds cycle through the shortest length, the longest, and one up to 4999 bytes above the
    // shortest, which must not exceed kVarMax.
    m.setLength(i, k % 3 == 0 ? kVarMin : k % 3 == 1 ? kVarMax : kVarMin + mix(k) % 5000);
    const size_t len = m.make(i, rec);
    db.rewrite(rec, len);
  }
  for (size_t k = 0; k < 100; ++k) {
    // Positions 0, 5, ... 495 are all different, so no record is removed twice; remove requires
    // that the record exists.
    const uint32_t i = m.sorted()[k * 5];
    db.remove(m.key(i));
    m.setLive(i, false);
  }
  verifyAll(db, m);
  db.close();
  db.open(dir, true);
  verifyAll(db, m);
  db.close();
}

}  // namespace

// Whatever dir held before is deleted. The two halves get separate folders because create expects
// an empty one, and each half closes its file before the next begins.
void checkEngine(const EngineInfo& engine, const std::string& dir) {
  auto db = engine.make();
  fs::remove_all(dir);
  fs::create_directories(dir + "/fixed");
  fs::create_directories(dir + "/var");
  try {
    checkFixed(*db, dir + "/fixed");
    checkVariable(*db, dir + "/var");
  } catch (...) {
    // The file is closed before its folder is removed. A failure of this close is dropped, so that
    // the rethrow below still carries the first error.
    try {
      db->close();
    } catch (...) {
    }
    fs::remove_all(dir);
    throw;
  }
  fs::remove_all(dir);
}

}  // namespace tw::bench
