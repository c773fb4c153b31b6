// SQLite as a peer: one WITHOUT ROWID table keyed by (id, name) and an index
// on the group. Every statement is its own transaction (autocommit), as each
// ISAM call is, except in load_batch (transactions of 1000 inserts);
// journal_mode=WAL, synchronous=OFF (nothing is ever synced).
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "bench/engine.h"

namespace tw::bench {
namespace {

// A count in KiB: openDb passes it as a negative cache_size, which SQLite reads as KiB instead of
// pages, and sqliteSetup reports it as 32768 / 1024 = 32 MiB.
constexpr int kCacheKiB = 32768;

// The statements are prepared once by create or open, so one of these must come before any record
// call. The statements, buffer_ and the batch count are shared by the methods and the connection
// is opened without a mutex, so one thread at a time may use an engine.
class SqliteEngine final : public Engine {
 public:
  ~SqliteEngine() override { closeQuietly(); }

  void create(const std::string& dir, bool) override {
    openDb(dir);
    exec("PRAGMA journal_mode=WAL");
    exec("CREATE TABLE t(id INTEGER NOT NULL, name BLOB NOT NULL, grp INTEGER NOT NULL,"
         " rest BLOB NOT NULL, PRIMARY KEY(id, name)) WITHOUT ROWID");
    exec("CREATE INDEX t_grp ON t(grp)");
    // Must come last, because SQLite looks up table t and its columns while it prepares a
    // statement.
    prepareAll();
  }

  void open(const std::string& dir, bool) override {
    openDb(dir);
    prepareAll();
  }

  void close() override {
    if (db_ == nullptr) return;
    // The order counts: a part-filled batch is committed first, then the statements are finalized,
    // since sqlite3_close answers SQLITE_BUSY while one is left.
    endBatch();
    finalizeAll();
    const int rc = sqlite3_close(db_);
    db_ = nullptr;
    if (rc != SQLITE_OK) throw EngineError("sqlite3_close: " + std::string(sqlite3_errstr(rc)));
  }

  // Returns false when the key exists already. With a batch of 1000, BEGIN goes before the first
  // insert and COMMIT after the thousandth; a rejected duplicate counts as one of them and undoes
  // only itself, so the earlier inserts of the transaction stay.
  bool insert(const uint8_t* rec, size_t len) override {
    if (batch_ > 0 && pending_ == 0) exec("BEGIN");
    bindRecord(insert_, rec, len);
    const int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (batch_ > 0 && ++pending_ == batch_) endBatch();
    if (rc == SQLITE_CONSTRAINT) return false;
    if (rc != SQLITE_DONE) fail("insert", rc);
    return true;
  }

  void setBatch(size_t n) override {
    // Commits what is pending under the old size, because insert tests for equality: with 500
    // pending and a new size of 100, the count would go to 501 and never meet 100.
    if (db_ != nullptr) endBatch();
    batch_ = n;
  }

  size_t find(const uint8_t* key, uint8_t* out) override {
    bindKey(find_, key);
    const int rc = sqlite3_step(find_);
    size_t len = 0;
    if (rc == SQLITE_ROW) {
      // The row is copied out before the reset, which invalidates the column pointers. A length of
      // 0 tells the caller that the key is absent.
      len = rowToRecord(find_, out);
    } else if (rc != SQLITE_DONE) {
      sqlite3_reset(find_);
      fail("find", rc);
    }
    sqlite3_reset(find_);
    return len;
  }

  void rewrite(const uint8_t* rec, size_t len) override {
    sqlite3_bind_int(update_, 1, getBe32(rec + kGroupOff));
    // Everything behind the group goes into one blob, the version included: a record of 128 bytes
    // gives 128 - 24 - 4 = 100 bytes.
    sqlite3_bind_blob(update_, 2, rec + kGroupOff + 4, static_cast<int>(len - kGroupOff - 4),
                      SQLITE_STATIC);
    sqlite3_bind_int(update_, 3, getBe32(rec + kIdOff));
    sqlite3_bind_blob(update_, 4, rec + kNameOff, kNameLen, SQLITE_STATIC);
    const int rc = sqlite3_step(update_);
    sqlite3_reset(update_);
    if (rc != SQLITE_DONE) fail("update", rc);
    // An UPDATE that matches no row also ends in SQLITE_DONE, so only the change count reveals a
    // missing key. The full primary key in the WHERE clause rules out more than one.
    if (sqlite3_changes(db_) != 1) throw EngineError("update: no such record");
  }

  // Leaves grp out of the UPDATE, so the index t_grp needs no change. The caller must make sure
  // that the record's group equals the stored one; it is not compared here.
  void rewriteSameGroup(const uint8_t* rec, size_t len) override {
    sqlite3_bind_blob(updateRest_, 1, rec + kGroupOff + 4, static_cast<int>(len - kGroupOff - 4),
                      SQLITE_STATIC);
    sqlite3_bind_int(updateRest_, 2, getBe32(rec + kIdOff));
    sqlite3_bind_blob(updateRest_, 3, rec + kNameOff, kNameLen, SQLITE_STATIC);
    const int rc = sqlite3_step(updateRest_);
    sqlite3_reset(updateRest_);
    if (rc != SQLITE_DONE) fail("update", rc);
    if (sqlite3_changes(db_) != 1) throw EngineError("update: no such record");
  }

  void remove(const uint8_t* key) override {
    bindKey(delete_, key);
    const int rc = sqlite3_step(delete_);
    sqlite3_reset(delete_);
    if (rc != SQLITE_DONE) fail("delete", rc);
    if (sqlite3_changes(db_) != 1) throw EngineError("delete: no such record");
  }

  // A null from starts at the lowest key. Otherwise the key is bound without a copy, so its bytes
  // must stay unchanged until the scan returns.
  size_t scanKey(const uint8_t* from, size_t limit, Visit visit) override {
    sqlite3_stmt* s = from == nullptr ? scanAll_ : scanFrom_;
    if (from != nullptr) bindKey(s, from);
    return run(s, limit, visit, "scan by key");
  }

  size_t scanStorage(Visit visit) override {
    return run(scanStorage_, SIZE_MAX, visit, "scan in storage order");
  }

  size_t scanGroup(int32_t g, Visit visit) override {
    sqlite3_bind_int(scanGroup_, 1, g);
    return run(scanGroup_, SIZE_MAX, visit, "scan by group");
  }

  // The WAL counts as data because it can hold committed pages that have not yet been copied into
  // t.db.
  bool isDataFile(const std::string& f) const override {
    return f == "t.db" || f == "t.db-wal";
  }

 private:
  void openDb(const std::string& dir) {
    const std::string path = dir + "/t.db";
    const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
      // The message belongs to the handle, so it is copied before closeQuietly. SQLite usually
      // supplies a handle even when opening fails, and that one has to be closed too.
      const std::string msg = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      closeQuietly();
      throw EngineError("sqlite3_open_v2: " + msg);
    }
    // Another process's transaction is waited for, as the ISAM engine waits
    // for its operation lock.
    sqlite3_busy_timeout(db_, 10000);
    exec("PRAGMA synchronous=OFF");
    exec("PRAGMA cache_size=-" + std::to_string(kCacheKiB));
  }

  void prepareAll() {
    constexpr const char* kCols = "SELECT id, name, grp, rest FROM t";
    insert_ = prepare("INSERT INTO t(id, name, grp, rest) VALUES(?1, ?2, ?3, ?4)");
    find_ = prepare(std::string(kCols) + " WHERE id = ?1 AND name = ?2");
    update_ = prepare("UPDATE t SET grp = ?1, rest = ?2 WHERE id = ?3 AND name = ?4");
    updateRest_ = prepare("UPDATE t SET rest = ?1 WHERE id = ?2 AND name = ?3");
    delete_ = prepare("DELETE FROM t WHERE id = ?1 AND name = ?2");
    scanAll_ = prepare(std::string(kCols) + " ORDER BY id, name");
    // The row comparison works like compareKeys: from (5, 'b') it takes (5, 'b'), (5, 'c') and (6,
    // 'a') but not (5, 'a').
    scanFrom_ = prepare(std::string(kCols) + " WHERE (id, name) >= (?1, ?2) ORDER BY id, name");
    scanStorage_ = prepare(kCols);
    scanGroup_ = prepare(std::string(kCols) + " WHERE grp = ?1");
  }

  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) fail("prepare " + sql, rc);
    return s;
  }

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string msg = err != nullptr ? err : "?";
      sqlite3_free(err);
      throw EngineError(sql + ": " + msg);
    }
  }

  // Commits the open transaction of a batch, if any.
  void endBatch() {
    if (pending_ == 0) return;
    // Cleared before the COMMIT, so that one that throws is not issued again by the next call.
    pending_ = 0;
    exec("COMMIT");
  }

  // SQLITE_STATIC makes SQLite keep the pointer, not a copy: the key must outlive the stepping of
  // the statement. Parameters 1 and 2 must be id and name in any SQL used with this.
  void bindKey(sqlite3_stmt* s, const uint8_t* key) {
    sqlite3_bind_int(s, 1, getBe32(key + kIdOff));
    sqlite3_bind_blob(s, 2, key + kNameOff, kNameLen, SQLITE_STATIC);
  }

  void bindRecord(sqlite3_stmt* s, const uint8_t* rec, size_t len) {
    bindKey(s, rec);
    sqlite3_bind_int(s, 3, getBe32(rec + kGroupOff));
    sqlite3_bind_blob(s, 4, rec + kGroupOff + 4, static_cast<int>(len - kGroupOff - 4),
                      SQLITE_STATIC);
  }

  // Rebuilds the record layout from the row's columns.
  static size_t rowToRecord(sqlite3_stmt* s, uint8_t* out) {
    putBe32(out + kIdOff, sqlite3_column_int(s, 0));
    const void* name = sqlite3_column_blob(s, 1);
    if (sqlite3_column_bytes(s, 1) != static_cast<int>(kNameLen)) throw EngineError("bad name column");
    std::memcpy(out + kNameOff, name, kNameLen);
    putBe32(out + kGroupOff, sqlite3_column_int(s, 2));
    const void* rest = sqlite3_column_blob(s, 3);
    const auto restLen = static_cast<size_t>(sqlite3_column_bytes(s, 3));
    // The limit is 8192 - 28 = 8164 bytes, so the rebuilt record fits a buffer of kVarMax bytes,
    // which out must provide.
    if (restLen > kVarMax - kGroupOff - 4) throw EngineError("bad rest column");
    std::memcpy(out + kGroupOff + 4, rest, restLen);
    return kGroupOff + 4 + restLen;
  }

  // Counts the rows handed to visit, including the one at which it returns false. Each row
  // overwrites buffer_, so visit must copy what it wants to keep; the reset at the end lets the
  // statement be bound and run again.
  size_t run(sqlite3_stmt* s, size_t limit, Visit visit, const char* what) {
    size_t n = 0;
    while (n < limit) {
      const int rc = sqlite3_step(s);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        sqlite3_reset(s);
        fail(what, rc);
      }
      const size_t len = rowToRecord(s, buffer_);
      ++n;
      if (!visit(buffer_, len)) break;
    }
    sqlite3_reset(s);
    return n;
  }

  [[noreturn]] void fail(const std::string& what, int rc) {
    throw EngineError(what + ": " + sqlite3_errstr(rc) + " (" + sqlite3_errmsg(db_) + ")");
  }

  // Finalizing a null statement does nothing, so this also works after prepareAll stopped halfway.
  // A new statement member has to be added to this list, or sqlite3_close will refuse to close.
  void finalizeAll() {
    for (sqlite3_stmt** s : {&insert_, &find_, &update_, &updateRest_, &delete_, &scanAll_,
                             &scanFrom_, &scanStorage_, &scanGroup_}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
  }

  // Used by the destructor and after a failed open, so errors are ignored instead of thrown.
  // Unlike close, it does not commit: SQLite rolls an open batch back.
  void closeQuietly() {
    if (db_ == nullptr) return;
    pending_ = 0;
    finalizeAll();
    sqlite3_close(db_);
    db_ = nullptr;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* updateRest_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* scanAll_ = nullptr;
  sqlite3_stmt* scanFrom_ = nullptr;
  sqlite3_stmt* scanStorage_ = nullptr;
  sqlite3_stmt* scanGroup_ = nullptr;
  size_t batch_ = 0;    // inserts per transaction, 0: autocommit
  size_t pending_ = 0;  // inserts in the open transaction
  uint8_t buffer_[kVarMax];
};

}  // namespace

std::unique_ptr<Engine> makeSqlite() { return std::make_unique<SqliteEngine>(); }

std::string sqliteSetup() {
  return std::string("SQLite ") + sqlite3_libversion() +
         ": WITHOUT ROWID table + index on grp, journal_mode=WAL, synchronous=OFF, "
         "autocommit per statement (load_batch: 1000 inserts per transaction), cache_size " + std::to_string(kCacheKiB / 1024) + " MiB";
}

}  // namespace tw::bench
