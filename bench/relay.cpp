// Relaying a 64 MiB reply from the loopback HTTPS server (exchange, Base64 and the answer's
// JSON text) against the curl tool fetching the same reply to /dev/null, in the same run.
// Also prints the peak memory of one relay as a multiple of the body size.
#include "app/relay.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "../tests/fixtures/https/loopback_server.h"
#include "app/relay_body.h"
#include "app/relay_command.h"

namespace {

using vk_test::LoopbackServer;

std::string big_url() {
  return LoopbackServer::shared().https_origin() +
         "big?n=" + std::to_string(app::relay::kBodyLimit);
}

std::size_t relay_once() {
  auto r = app::relay::exchange({LoopbackServer::shared().trusted_root_pem()},
                                {big_url(), "GET", {}, {}});
  if (!r.ok()) {
    std::fprintf(stderr, "relay failed: %s\n", r.error().c_str());
    std::exit(1);
  }
  return app::relay_response_json(std::move(r.value())).size();
}

void curl_once() {
  std::string cmd = "curl -sS --fail -o /dev/null --cacert '" +
                    LoopbackServer::shared().trusted_root_file().string() + "' '" + big_url() + "'";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
}

void BM_Relay64MiB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(relay_once());
}
BENCHMARK(BM_Relay64MiB)->Unit(benchmark::kMillisecond);

void BM_CurlTool64MiB(benchmark::State& state) {
  for (auto _ : state) curl_once();
}
BENCHMARK(BM_CurlTool64MiB)->Unit(benchmark::kMillisecond);

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// Peak resident memory of one relay above what the process held before it.
void print_peak_memory() {
  relay_once();  // warms up the server's and the client's one-time costs
  long before = status_kib("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
  relay_once();
  long peak = status_kib("VmHWM:");
  double ratio = double(peak - before) * 1024 / double(app::relay::kBodyLimit);
  std::printf(
      "relay peak memory: %.1f MiB above the start for a 64 MiB body, %.2fx (goal <= 3.00x)\n",
      double(peak - before) / 1024, ratio);
}

// Both, interleaved in one loop so that both see the same machine load.
void print_ratio() {
  using clock = std::chrono::steady_clock;
  clock::duration relayed{}, fetched{};
  constexpr int kRounds = 4;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = clock::now();
    relay_once();
    auto t1 = clock::now();
    curl_once();
    auto t2 = clock::now();
    relayed += t1 - t0;
    fetched += t2 - t1;
  }
  auto ms = [](clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / kRounds;
  };
  std::printf("relay: 64 MiB relayed in %.0f ms, curl tool to /dev/null %.0f ms, ratio %.2f\n",
              ms(relayed), ms(fetched), ms(relayed) / ms(fetched));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  print_peak_memory();
  benchmark::RunSpecifiedBenchmarks();
  print_ratio();
  benchmark::Shutdown();
  return 0;
}
