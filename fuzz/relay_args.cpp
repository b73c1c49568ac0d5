// A vd_fetch call's argument object (or, when the input is no JSON, a bytes payload) read
// into a relay request: no input may crash, pass the origin test with a URL outside the
// portal origin, or end in anything but the argument error or "nicht erlaubt".
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "app/build_variant.h"
#include "app/relay_command.h"

namespace app::variant {
std::string_view portal_origin() { return "https://portal.halvoren.example/"; }
std::string_view relay_trust_anchors_pem() { return {}; }
}  // namespace app::variant

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  shell::InvokePayload payload = std::vector<std::uint8_t>(data, data + size);
  auto parsed = nlohmann::json::parse(data, data + size, nullptr, false);
  if (!parsed.is_discarded()) payload = std::move(parsed);
  shell::Invoke call{
      "vd_fetch", std::move(payload), {"main", "main"}, shell::InvokeResolver(nullptr), {}};

  const std::string_view origin = app::variant::portal_origin();
  auto request = app::read_relay_call(call, origin);
  if (request.ok()) {
    if (request.value().url.compare(0, origin.size(), origin) != 0) std::abort();
    // Whatever was read must survive the trip back into JSON text.
    nlohmann::json echo = {{"url", request.value().url}, {"method", request.value().method}};
    (void)echo.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } else {
    const std::string& e = request.error();
    if (e != "nicht erlaubt" && e.rfind("invalid args `", 0) != 0) std::abort();
    if (e.find("for command `vd_fetch`: ") == std::string::npos && e != "nicht erlaubt")
      std::abort();
  }
  return 0;
}
