// The host bridge's reading of the isolated world's messages: whatever a page manages to put
// into a call, the reader must answer, drop or pass it on without crashing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/bridge_message.h"

namespace {

constexpr std::string_view kKey = "rQ9w.:B+#kX=3p!Lz@0a";

void check(const shell::bridge::Message& m) {
  if (const auto* call = std::get_if<shell::bridge::Call>(&m)) {
    if (call->command.empty()) __builtin_trap();
    if (const auto* args = std::get_if<shell::Json>(&call->payload))
      if (!args->is_object()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // As the whole message, and as the page's call text behind the right key, so that the
  // fuzzer gets past the key test.
  check(shell::bridge::parse_message(input, kKey));
  std::string call = R"({"key":")" + std::string(kKey) + R"(",)" + std::string(input);
  shell::Json outer{{"url", "shell://localhost/index.html"}};
  outer["call"] = std::move(call);
  check(shell::bridge::parse_message(
      outer.dump(-1, ' ', false, shell::Json::error_handler_t::replace), kKey));
  return 0;
}
