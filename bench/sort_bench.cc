// The executor's external sort: rows put, sorted and read back per second,
// in memory and through run files and the merge, for random integer keys.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "sqlengine/executor/external_sort.h"
#include "support/tw_diag.h"
#include "support/tw_registry.h"
#include "support/tw_value_flat.h"

namespace {

// A folder of its own under TMPDIR with the settings of one budget.
class SortSetting {
 public:
  explicit SortSetting(int kilobytes) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tw_sort_bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    const std::string ini = folder_ + "/odbc.ini";
    std::ofstream(ini) << "{default}\nsort_path = " << folder_ << "\nrs_path = " << folder_
                       << "\nsort_mem_size = " << kilobytes << "\n";
    registry_ = open_registry();
    set_config(registry_, ini.c_str());
    env_.odbc_version = 3;
    env_.registry = registry_;
    stmt_.env = &env_;
  }
  ~SortSetting() {
    close_registry(registry_);
    std::filesystem::remove_all(folder_);
  }
  engine_statement* statement() { return &stmt_; }

 private:
  std::string folder_;
  registry* registry_ = nullptr;
  engine_environment env_{};
  engine_statement stmt_{};
};

// Arguments: rows, budget in kilobytes.
void sort_rows(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  SortSetting setting(static_cast<int>(state.range(1)));
  tw_mem_handle* pool = tw_mem_alloc_handle(nullptr);
  const sort_key key{TW_VALUE_INTEGER, 0, TW_DM_HEADER_SIZE + 4, 0};
  unsigned char row[24] = {};
  Value v{};
  v.kind = 154;
  v.type = TW_VALUE_INTEGER;
  int32_t runs = 0;
  for (auto _ : state) {
    sort_handle* h = nullptr;
    if (SORTbegin(sizeof row, 0, 1, &key, &h, pool, setting.statement()) != 0) {
      state.SkipWithError("SORTbegin failed");
      break;
    }
    std::mt19937 random(1);
    for (int32_t i = 0; i < rows; ++i) {
      v.payload.integer = static_cast<int32_t>(random());
      value_to_dm(reinterpret_cast<dm_item*>(row), &v, 4);
      std::memcpy(row + 16, &i, 4);
      if (SORTput(h, row) != 0) state.SkipWithError("SORTput failed");
    }
    if (SORTexecute(h) != 0) state.SkipWithError("SORTexecute failed");
    int64_t out = 0;
    while (SORTget(h, row) == 0) ++out;
    benchmark::DoNotOptimize(out);
    runs = h->run_count;
    SORTend(h);
  }
  tw_mem_release_handle(pool);
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["runs"] = runs;
}

}  // namespace

// 64 MiB holds every key of a million rows; 1 MiB makes runs of 43,690.
BENCHMARK(sort_rows)
    ->Args({100000, 65536})
    ->Args({100000, 1024})
    ->Args({1000000, 65536})
    ->Args({1000000, 1024})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
