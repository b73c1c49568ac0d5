#include "app/relay_command.h"

#include <utility>
#include <variant>

#include "app/build_variant.h"

namespace app {

bool is_vd_fetch_command(std::string_view name) { return name == std::string_view("vd_fetch", 8); }

bool within_portal_origin(std::string_view url, std::string_view origin) {
  return url.size() >= origin.size() && url.compare(0, origin.size(), origin) == 0;
}

shell::Result<RelayRequest> read_relay_call(const shell::Invoke& call, std::string_view origin) {
  using Out = shell::Result<RelayRequest>;
  RelayRequest r;
  if (auto err = shell::Args::required_string(call, "url", r.url)) return Out::failure(*err);
  if (auto err = shell::Args::required_string(call, "method", r.method)) return Out::failure(*err);
  if (auto err = shell::Args::optional_string(call, "body", r.body)) return Out::failure(*err);
  if (auto err = shell::Args::optional_string_map(call, "headers", r.headers))
    return Out::failure(*err);
  if (!within_portal_origin(r.url, origin)) return Out::failure("nicht erlaubt");
  return r;
}

std::string relay_response_json(const RelayResponse& response) {
  // Built by hand so that the keys keep their order and the large Base64 text is copied
  // only once.
  std::string headers = "{";
  for (const auto& [name, value] : response.headers) {
    if (headers.size() > 1) headers += ',';
    headers += shell::Json(name).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
    headers += ':';
    headers += shell::Json(value).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
  }
  headers += '}';
  std::string out;
  out.reserve(headers.size() + response.body.size() + 40);
  out += "{\"status\":";
  out += std::to_string(response.status);
  out += ",\"headers\":";
  out += headers;
  out += ",\"body\":\"";
  out += response.body;  // Base64 needs no escapes
  out += "\"}";
  return out;
}

void vd_fetch(shell::Invoke call, shell::TaskRuntime& runtime, RelayExchange exchange,
              std::function<void(VdFetchAnswer)> answer) {
  auto request = read_relay_call(call, variant::portal_origin());
  if (!request.ok()) {
    answer({false, request.error()});
    return;
  }
  // The call's argument object is not needed once its values are read.
  call.payload = shell::Json();
  runtime.spawn_blocking<shell::Result<RelayResponse>>(
      [exchange = std::move(exchange), request = std::move(request.value())]() mutable {
        return exchange(std::move(request));
      },
      [answer = std::move(answer)](
          std::variant<shell::Result<RelayResponse>, shell::JoinError> outcome) {
        if (auto* join = std::get_if<shell::JoinError>(&outcome)) {
          answer({false, join->text});
          return;
        }
        auto& result = std::get<0>(outcome);
        if (!result.ok()) {
          answer({false, result.error()});
          return;
        }
        answer({true, relay_response_json(result.value())});
      });
}

}  // namespace app
