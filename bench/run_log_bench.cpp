// Run log capture: engine output cut into lines and recorded in the recent lines and the day's
// log file, the way the waiting task feeds it from the pipe (16 KiB pieces).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "runner/run.h"
#include "runner/run_log.h"
#include "state/app.h"

namespace {

void BM_LogCapture(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("orvane-log-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "logs");
  orvane::app a;
  orvane::remoteTunnel t;
  t.ID = "tn_1";
  t.Name = "bench";
  const bool toFile = state.range(0) != 0;
  auto r =
      std::make_shared<orvane::run>(a, t, toFile ? orvane::logFilePath(dir.string(), t.Name) : "");
  orvane::logWriter writer(*r);

  // 16 KiB of 100-byte lines, the size of one pipe read.
  std::string line(99, 'x');
  line += '\n';
  std::string piece;
  while (piece.size() + line.size() <= 16384) piece += line;
  const int64_t linesPerPiece = static_cast<int64_t>(piece.size() / line.size());

  for (auto _ : state) writer.write(piece);
  state.SetItemsProcessed(state.iterations() * linesPerPiece);
  state.SetLabel(toFile ? "ring + day file" : "ring only");
  fs::remove_all(dir);
}
BENCHMARK(BM_LogCapture)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
