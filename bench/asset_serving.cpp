// Serving the engine's .wasm (lookup, Brotli decode into a growing buffer, content type)
// against a bare one-shot Brotli decode of the same stored bytes into a buffer of the known
// size. Prints the ratio of the two; serving should add little beyond the decode itself.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/asset_server.h"
#include "common/asset_table.h"

namespace {

constexpr std::string_view kEngine = "/vessik-compressor/ffmpeg/ffmpeg-core.wasm";

const vk::AssetEntry& engine_entry() {
  const vk::AssetEntry* e = vk::embedded_asset_table().find(kEngine);
  if (!e) {
    std::fprintf(stderr, "the table holds no %s\n", std::string(kEngine).c_str());
    std::exit(1);
  }
  return *e;
}

// A fresh, uninitialised buffer of the known size, as a served body is fresh memory too.
std::size_t bare_decode(const vk::AssetEntry& e) {
  std::size_t size = e.size_hint;
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
  if (BrotliDecoderDecompress(e.stored.size(), e.stored.data(), &size, out.get()) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    std::exit(1);
  return size;
}

std::size_t serve(const app::AssetServer& server) {
  return server
      .serve("shell://localhost/vessik-compressor/ffmpeg/ffmpeg-core.wasm", "shell://localhost")
      .body.size();
}

void BM_BareDecode(benchmark::State& state) {
  const auto& e = engine_entry();
  for (auto _ : state) benchmark::DoNotOptimize(bare_decode(e));
}
BENCHMARK(BM_BareDecode)->Unit(benchmark::kMillisecond);

void BM_ServeEngine(benchmark::State& state) {
  const app::AssetServer server(app::make_asset_table_value(), "shell://localhost");
  for (auto _ : state) benchmark::DoNotOptimize(serve(server));
}
BENCHMARK(BM_ServeEngine)->Unit(benchmark::kMillisecond);

// The same two, interleaved in one loop so that both see the same machine load.
void print_ratio() {
  const auto& e = engine_entry();
  const app::AssetServer server(app::make_asset_table_value(), "shell://localhost");
  using clock = std::chrono::steady_clock;
  clock::duration bare{}, served{};
  for (int i = 0; i < 8; ++i) {
    auto t0 = clock::now();
    benchmark::DoNotOptimize(bare_decode(e));
    auto t1 = clock::now();
    benchmark::DoNotOptimize(serve(server));
    auto t2 = clock::now();
    bare += t1 - t0;
    served += t2 - t1;
  }
  const double ratio = std::chrono::duration<double>(served) / std::chrono::duration<double>(bare);
  std::printf(
      "asset serving: engine served in %.1f ms, bare decode %.1f ms, ratio %.3f (goal <= 1.10)\n",
      std::chrono::duration<double, std::milli>(served).count() / 8,
      std::chrono::duration<double, std::milli>(bare).count() / 8, ratio);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  print_ratio();
  benchmark::Shutdown();
  return 0;
}
