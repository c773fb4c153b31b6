// Shared fixture of the data-type tests: a context on a memory handle, a
// column record with its engine-facing description, and a service callback
// that records every diagnostic posted.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datatypes/dt_types.h"
#include "storagedriver/driver_records.h"

namespace tw::dt::testing {

struct Posted {
  void* statement;
  std::string origin;
  long native;
  std::string sqlstate;
  std::string message;
};

inline std::vector<Posted>& posted() {
  static std::vector<Posted> list;
  return list;
}

inline void record_callback(int32_t request, void* record) {
  if (request == RDI_REQUEST_POST_ERROR) {
    auto* r = static_cast<RDIRequestPostError*>(record);
    posted().push_back({r->handle, r->component, r->native_error, r->sqlstate, r->message});
  }
}

class DtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    posted().clear();
    mem_ = tw_mem_alloc_handle(nullptr);
    ASSERT_EQ(__dtopen(record_callback, mem_, &slot_, "Tarnwick Pelago DT", nullptr, &ctx_), 0);
    memset(&info_, 0, sizeof(info_));
    strcpy(info_.column, "amount");
    column_ = RDIColumn{};
    column_.info = &info_;
    column_.column_id = 3;
  }
  void TearDown() override {
    __dtclose(ctx_);
    tw_mem_release_handle(mem_);
  }
  // A fresh zeroed descriptor with the load defaults.
  DTDescriptor fresh() {
    DTDescriptor d{};
    d.null_byte = 1;
    d.not_null_byte = 2;
    d.index_operators = 1;
    d.context = ctx_;
    return d;
  }

  tw_mem_handle* mem_ = nullptr;
  void* statement_ = reinterpret_cast<void*>(0x1234);
  void* slot_ = statement_;
  DTContext* ctx_ = nullptr;
  RDIColumnInfo info_{};
  RDIColumn column_{};
};

// The fields of one CSV line as the sample-data generator writes them:
// quoted fields with doubled quotes, an empty field for NULL.
inline std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') out.back() += line[++i];
      else if (c == '"') quoted = false;
      else out.back() += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

}  // namespace tw::dt::testing
