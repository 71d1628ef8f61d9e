// Building the state document at 10, 200 and 10,000 tunnels, tokens cached.
#include <benchmark/benchmark.h>

#include "api/state.h"
#include "bench/fixture.h"

namespace {

void BM_StateDocument(benchmark::State& state) {
  auto a = orvane::bench::appWithTunnels(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  // The mutex is taken inside the loop, so each measured iteration includes locking as well as
  // building the document.
  for (auto _ : state) {
    orvane::MutexLock lock(a->mu);
    std::string doc = orvane::stateDocumentLocked(*a);
    bytes = doc.size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  // Every iteration is counted at the size of the last document built.
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_StateDocument)->Arg(10)->Arg(200)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
