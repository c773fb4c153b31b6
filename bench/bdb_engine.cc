// Berkeley DB as a peer: a DB_BTREE primary (key: the 24 key bytes, data:
// the rest of the record) and an associated DB_BTREE secondary on the group
// with DB_DUP | DB_DUPSORT. No transactions; the environment is a Concurrent
// Data Store (DB_INIT_CDB), which is what lets a reader and a writer process
// share the files, with one lock per call as the ISAM engine takes. Closing
// writes the dirty cache pages (memp_trickle) and closes with DB_NOSYNC, so
// nothing is ever synced.
#include <db.h>

#include <cstring>
#include <string>

#include "bench/engine.h"

namespace tw::bench {
namespace {

// Puts Berkeley DB's C handles behind the Engine interface and turns unexpected return codes into
// EngineError. Creating and opening both run through openAll, which builds the environment, the
// primary and the secondary in that order and ties the last two with associate; closeAll takes
// them down in reverse. Writes go to the primary alone, and the library calls groupOf to keep the
// secondary in step. The scans reuse one member buffer, so a visitor's record holds only until the
// next cursor step.
constexpr uint32_t kCacheBytes = 32u << 20;
constexpr size_t kDataMax = kVarMax - kKeyLen;

[[noreturn]] void fail(const std::string& what, int rc) {
  throw EngineError(what + ": " + db_strerror(rc));
}

// The secondary key of a primary record: the group, the first 4 data bytes.
int groupOf(DB*, const DBT*, const DBT* data, DBT* result) {
  // The zeroed flags leave the library nothing to free: the result points into the record's own
  // data, which must hold at least 4 bytes.
  std::memset(result, 0, sizeof *result);
  result->data = data->data;
  result->size = 4;
  return 0;
}

class BdbEngine final : public Engine {
 public:
  ~BdbEngine() override { closeQuietly(); }

  void create(const std::string& dir, bool) override { openAll(dir, DB_CREATE | DB_EXCL); }
  void open(const std::string& dir, bool) override { openAll(dir, 0); }

  void close() override {
    if (env_ == nullptr) return;
    int nwrote = 0;
    // The 100 asks for every cache page to be clean. This has to come before closeAll, whose
    // DB_NOSYNC closes don't flush what is still dirty.
    int rc = env_->memp_trickle(env_, 100, &nwrote);
    if (rc != 0) {
      closeQuietly();
      fail("memp_trickle", rc);
    }
    rc = closeAll();
    if (rc != 0) fail("close", rc);
  }

  bool insert(const uint8_t* rec, size_t len) override {
    DBT k = keyDbt(rec);
    DBT d = inDbt(rec + kKeyLen, len - kKeyLen);
    // DB_NOOVERWRITE leaves an existing record as it is and gives DB_KEYEXIST, an ordinary outcome
    // that is reported as false.
    const int rc = primary_->put(primary_, nullptr, &k, &d, DB_NOOVERWRITE);
    if (rc == DB_KEYEXIST) return false;
    if (rc != 0) fail("put", rc);
    return true;
  }

  size_t find(const uint8_t* key, uint8_t* out) override {
    DBT k = keyDbt(key);
    DBT d = outDbt(out + kKeyLen, kDataMax);
    const int rc = primary_->get(primary_, nullptr, &k, &d, 0);
    if (rc == DB_NOTFOUND) return 0;
    if (rc != 0) fail("get", rc);
    // The key is copied in only after a hit. A hit gives at least kKeyLen, so 0 can stand for a
    // miss.
    std::memcpy(out, key, kKeyLen);
    return kKeyLen + d.size;
  }

  void rewrite(const uint8_t* rec, size_t len) override {
    // An overwriting put; the association replaces the secondary entry.
    DBT k = keyDbt(rec);
    DBT d = inDbt(rec + kKeyLen, len - kKeyLen);
    const int rc = primary_->put(primary_, nullptr, &k, &d, 0);
    if (rc != 0) fail("put", rc);
  }

  void remove(const uint8_t* key) override {
    DBT k = keyDbt(key);
    const int rc = primary_->del(primary_, nullptr, &k, 0);
    if (rc == DB_NOTFOUND) throw EngineError("del: no such record");
    if (rc != 0) fail("del", rc);
  }

  size_t scanKey(const uint8_t* from, size_t limit, Visit visit) override {
    Cursor c(primary_);
    DBT k = outDbt(record_, kKeyLen);
    DBT d = outDbt(record_ + kKeyLen, kDataMax);
    uint32_t op = DB_FIRST;
    if (from != nullptr) {
      // DB_SET_RANGE reads the start key from record_ and then writes the key it found over it.
      // With keys 10 and 30, a start of 20 gives 30; DB_NEXT goes on from there.
      std::memcpy(record_, from, kKeyLen);
      k.size = kKeyLen;
      op = DB_SET_RANGE;
    }
    size_t n = 0;
    while (n < limit) {
      const int rc = c.get(&k, &d, op);
      if (rc == DB_NOTFOUND) break;
      if (rc != 0) fail("cursor get", rc);
      // The data is placed kKeyLen bytes in, so a shorter key would leave stale bytes between the
      // two.
      if (k.size != kKeyLen) throw EngineError("bad key length");
      ++n;
      if (!visit(record_, kKeyLen + d.size)) break;
      op = DB_NEXT;
    }
    return n;
  }

  size_t scanStorage(Visit visit) override { return scanKey(nullptr, SIZE_MAX, visit); }

  size_t scanGroup(int32_t g, Visit visit) override {
    Cursor c(secondary_);
    uint8_t sk[4];
    // These must be the same bytes as the group at the front of a stored record's data, since
    // groupOf takes them unchanged.
    putBe32(sk, g);
    DBT s = inDbt(sk, 4);
    DBT k = outDbt(record_, kKeyLen);
    DBT d = outDbt(record_ + kKeyLen, kDataMax);
    size_t n = 0;
    // DB_SET finds the group's first entry and DB_NEXT_DUP stays within that group, so DB_NOTFOUND
    // marks its end, or at the first step a group with no records.
    for (uint32_t op = DB_SET;; op = DB_NEXT_DUP) {
      const int rc = c.pget(&s, &k, &d, op);
      if (rc == DB_NOTFOUND) break;
      if (rc != 0) fail("cursor pget", rc);
      ++n;
      if (!visit(record_, kKeyLen + d.size)) break;
    }
    return n;
  }

  bool isDataFile(const std::string& f) const override {
    return f == "primary.db" || f == "secondary.db";
  }

 private:
  // A read cursor, closed before any write: in a Concurrent Data Store an
  // open read cursor would block this process's own next write.
  class Cursor {
   public:
    explicit Cursor(DB* db) {
      const int rc = db->cursor(db, nullptr, &c_, 0);
      if (rc != 0) fail("cursor", rc);
    }
    ~Cursor() { c_->close(c_); }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    int get(DBT* k, DBT* d, uint32_t op) { return c_->get(c_, k, d, op); }
    int pget(DBT* s, DBT* k, DBT* d, uint32_t op) { return c_->pget(c_, s, k, d, op); }

   private:
    DBC* c_ = nullptr;
  };

  static DBT keyDbt(const uint8_t* key) { return inDbt(key, kKeyLen); }

  static DBT inDbt(const uint8_t* p, size_t n) {
    DBT t;
    std::memset(&t, 0, sizeof t);
    t.data = const_cast<uint8_t*>(p);
    t.size = static_cast<uint32_t>(n);
    return t;
  }

  static DBT outDbt(uint8_t* p, size_t capacity) {
    DBT t;
    std::memset(&t, 0, sizeof t);
    t.data = p;
    t.ulen = static_cast<uint32_t>(capacity);
    // The library copies into the caller's memory instead of lending its own; data longer than
    // ulen comes back as an error.
    t.flags = DB_DBT_USERMEM;
    return t;
  }

  void openAll(const std::string& dir, uint32_t createFlags) {
    int rc = db_env_create(&env_, 0);
    if (rc != 0) fail("db_env_create", rc);
    env_->set_errpfx(env_, "bdb");
    rc = env_->set_cachesize(env_, 0, kCacheBytes, 1);
    if (rc == 0) {
      rc = env_->open(env_, dir.c_str(), DB_CREATE | DB_INIT_MPOOL | DB_INIT_CDB, 0600);
    }
    if (rc != 0) {
      closeQuietly();
      fail("environment open", rc);
    }
    rc = db_create(&primary_, env_, 0);
    if (rc == 0) {
      rc = primary_->open(primary_, nullptr, "primary.db", nullptr, DB_BTREE, createFlags, 0600);
    }
    if (rc == 0) rc = db_create(&secondary_, env_, 0);
    if (rc == 0) rc = secondary_->set_flags(secondary_, DB_DUP | DB_DUPSORT);
    if (rc == 0) {
      rc = secondary_->open(secondary_, nullptr, "secondary.db", nullptr, DB_BTREE, createFlags,
                            0600);
    }
    // The association lives in the handles, not the files, so every open repeats it before the
    // first write; otherwise the secondary would miss that write.
    if (rc == 0) rc = primary_->associate(primary_, nullptr, secondary_, groupOf, 0);
    if (rc != 0) {
      closeQuietly();
      fail("database open", rc);
    }
  }

  int closeAll() {
    int first = 0;
    auto keep = [&first](int rc) {
      if (first == 0) first = rc;
    };
    // Every handle is closed even after a failure, the secondary before its primary and the
    // environment last, and the first error is the one returned.
    if (secondary_ != nullptr) keep(secondary_->close(secondary_, DB_NOSYNC));
    if (primary_ != nullptr) keep(primary_->close(primary_, DB_NOSYNC));
    if (env_ != nullptr) keep(env_->close(env_, 0));
    secondary_ = nullptr;
    primary_ = nullptr;
    env_ = nullptr;
    return first;
  }

  void closeQuietly() { closeAll(); }

  DB_ENV* env_ = nullptr;
  DB* primary_ = nullptr;
  DB* secondary_ = nullptr;
  uint8_t record_[kVarMax];
};

}  // namespace

std::unique_ptr<Engine> makeBdb() { return std::make_unique<BdbEngine>(); }

std::string bdbSetup() {
  int major = 0;
  int minor = 0;
  int patch = 0;
  db_version(&major, &minor, &patch);
  return "Berkeley DB " + std::to_string(major) + "." + std::to_string(minor) + "." +
         std::to_string(patch) +
         ": DB_BTREE primary + DB_BTREE DB_DUP|DB_DUPSORT secondary (associate), "
         "DB_INIT_CDB|DB_INIT_MPOOL, no transactions, cache 32 MiB, "
         "closed with memp_trickle + DB_NOSYNC";
}

}  // namespace tw::bench
