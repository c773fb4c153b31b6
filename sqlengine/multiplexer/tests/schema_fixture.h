// A schema store in a test's own folder: the settings file that names it,
// the registry that reads it, and readers of the store's raw record slots.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sqlengine/multiplexer/schema_store.h"
#include "support/tw_registry.h"
#include "tw/testing/temp_dir.h"

namespace tw::schema::test {

using Bytes = std::vector<unsigned char>;

// Record slots: the record, then the state byte (0x0A in use, 0 deleted).
inline constexpr size_t kIndexSlot = kSchemaIndexRecord + 1;
inline constexpr size_t kDataSlot = kSchemaDataRecord + 1;

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// od -A x -t x1 style: offset, then 16 bytes a line.
inline std::string od(const Bytes& bytes) {
  std::string out;
  char cell[32];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) {
      std::snprintf(cell, sizeof cell, "%s%06zx", i ? "\n" : "", i);
      out += cell;
    }
    std::snprintf(cell, sizeof cell, " %02x", bytes[i]);
    out += cell;
  }
  return out;
}

inline uint32_t be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Builds expected records field by field, as the layouts give them.
class Layout {
 public:
  Layout& u16(uint16_t v) {
    bytes_.push_back(static_cast<unsigned char>(v >> 8));
    bytes_.push_back(static_cast<unsigned char>(v));
    return *this;
  }
  Layout& u32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<unsigned char>(v >> shift));
    return *this;
  }
  Layout& text(const std::string& s, size_t width, unsigned char pad) {
    for (size_t i = 0; i < width; ++i) bytes_.push_back(i < s.size() ? s[i] : pad);
    return *this;
  }
  Layout& fill(unsigned char byte, size_t n) { return text("", n, byte); }
  // An index record: name (blank-padded), kind, reserved, own id, parent.
  Layout& index(const std::string& name, uint16_t kind, uint32_t id, uint32_t parent) {
    return text(name, 128, ' ').u16(kind).u16(0).u32(id).u32(parent).fill(0x0A, 1);
  }
  Layout& counter(uint16_t kind, uint32_t next) {
    return fill(0xFF, 128).u16(kind).u16(0).u32(next).u32(0).fill(0x0A, 1);
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The store's key descriptions, written out from the layouts, for tests that
// build files of their own.
inline keydesc key_of(uint16_t flags, std::initializer_list<keypart> parts) {
  keydesc kd{};
  kd.k_flags = flags;
  for (const keypart& p : parts) kd.k_part[kd.k_nparts++] = p;
  return kd;
}
inline keydesc name_index() {
  return key_of(0, {{0, 128, CHARTYPE}, {136, 4, LONGTYPE}, {128, 2, INTTYPE}});
}
inline keydesc parent_index() { return key_of(ISK_DUPS, {{136, 4, LONGTYPE}}); }
inline keydesc chunk_index() { return key_of(0, {{0, 4, LONGTYPE}, {12, 4, LONGTYPE}}); }

struct RegistryCloser {
  void operator()(registry* r) const { close_registry(r); }
};
struct KeyCloser {
  void operator()(reg_key* k) const { reg_close_key(k); }
};
using KeyPtr = std::unique_ptr<reg_key, KeyCloser>;

class SchemaStoreTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override { use_schema_path(dir_.file("store")); }

  // Points the registry's "schema_path" at path (made when make_it is set).
  void use_schema_path(const std::string& path, bool make_it = true) {
    store_ = path;
    if (make_it) std::filesystem::create_directories(path);
    std::ofstream(dir_.file("odbc.ini")) << "{default}\nschema_path = " << path << "\n";
    reg_.reset(open_registry());
    set_config(reg_.get(), dir_.file("odbc.ini").c_str());
  }

  std::string file(const char* name) const { return store_ + "/" + name; }
  Bytes index_slots() const { return read_file(file("schema_index.dat")); }
  Bytes data_slots() const { return read_file(file("schema_data.dat")); }
  // Every byte of the store's four files.
  std::vector<Bytes> snapshot() const {
    return {read_file(file("schema_index.idx")), index_slots(), read_file(file("schema_data.idx")),
            data_slots()};
  }

  KeyPtr initialise() {
    reg_key* root = nullptr;
    EXPECT_EQ(initialise_schema(reg_.get(), &root), SCHEMA_OK) << registry_error(reg_.get());
    return KeyPtr(root);
  }
  KeyPtr create(reg_key* parent, const std::string& name) {
    reg_key* key = nullptr;
    EXPECT_EQ(reg_create_key(reg_.get(), parent, name.c_str(), &key), SCHEMA_OK) << name;
    return KeyPtr(key);
  }
  int32_t open(reg_key* parent, const std::string& name, KeyPtr* out = nullptr) {
    reg_key* key = nullptr;
    const int32_t rc = reg_open_key(reg_.get(), parent, name.c_str(), &key);
    if (out != nullptr) out->reset(key);
    else reg_close_key(key);
    return rc;
  }
  // The live chunk records of a value: (remaining, type, chunk) each.
  std::vector<std::array<uint32_t, 3>> chunks_of(uint32_t value_id) const {
    std::vector<std::array<uint32_t, 3>> found;
    const Bytes slots = data_slots();
    for (size_t at = 0; at + kDataSlot <= slots.size(); at += kDataSlot) {
      const unsigned char* slot = slots.data() + at;
      if (slot[kSchemaDataRecord] != 0x0A || be32(slot) != value_id) continue;
      found.push_back({be32(slot + 4), uint32_t{slot[8]} << 8 | slot[9], be32(slot + 12)});
    }
    return found;
  }

  std::unique_ptr<registry, RegistryCloser> reg_;
  std::string store_;
};

}  // namespace tw::schema::test
