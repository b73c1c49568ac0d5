#include "app/relay_command.h"

#include <utility>
#include <variant>

#include "app/build_variant.h"

namespace app {

bool is_vd_fetch_command(std::string_view name) { return name == std::string_view("vd_fetch", 8); }

bool within_portal_origin(std::string_view url, std::string_view origin) {
  // The size test comes first so compare never reads past the URL; a URL equal to the origin
  // passes, and an empty origin accepts every URL.
  return url.size() >= origin.size() && url.compare(0, origin.size(), origin) == 0;
}

// Turns a page's vd_fetch call into a relay request, runs the exchange off the calling thread and
// writes the outcome as the JSON text the page receives. read_relay_call checks the arguments and
// the origin prefix before anything is spawned, so a refused call never reaches the blocking pool.
// vd_fetch hands the request to the blocking job and the answer to the completion handler. The
// handler turns a join failure, an exchange failure or a response into exactly one answer.
shell::Result<RelayRequest> read_relay_call(const shell::Invoke& call, std::string_view origin) {
  using Out = shell::Result<RelayRequest>;
  auto url = shell::Args::required_string(call, "url");
  if (!url.ok()) return Out::failure(url.error());
  auto method = shell::Args::required_string(call, "method");
  if (!method.ok()) return Out::failure(method.error());
  auto body = shell::Args::optional_string(call, "body");
  if (!body.ok()) return Out::failure(body.error());
  auto headers = shell::Args::optional_string_map(call, "headers");
  if (!headers.ok()) return Out::failure(headers.error());
  // The origin is tested only after all four arguments parse, so a malformed call reports its
  // argument error even when its URL is also outside the origin.
  if (!within_portal_origin(url.value(), origin)) return Out::failure("nicht erlaubt");
  return RelayRequest{.url = std::move(url.value()),
                      .method = std::move(method.value()),
                      .body = std::move(body.value()),
                      .headers = std::move(headers.value())};
}

std::string relay_response_json(RelayResponse response) {
  std::string head = "{\"status\":" + std::to_string(response.status) + ",\"headers\":{";
  bool first = true;
  for (const auto& [name, value] : response.headers) {
    if (!first) head += ',';
    first = false;
    head += shell::Json(name).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
    head += ':';
    head += shell::Json(value).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
  }
  head += "},\"body\":\"";
  // Base64 needs no escapes. The text of a large body was made with room to spare, so the
  // JSON is built around it in place rather than in a second copy of the same size.
  std::string out = std::move(response.body);
  // The two extra bytes are the closing quote and brace appended below, so when this holds neither
  // the insert nor that append needs a new buffer.
  if (out.capacity() >= head.size() + out.size() + 2) {
    out.insert(0, head);
  } else {
    std::string joined;
    joined.reserve(head.size() + out.size() + 2);
    joined += head;
    joined += out;
    out = std::move(joined);
  }
  out += "\"}";
  return out;
}

void vd_fetch(shell::Invoke call, shell::TaskRuntime& runtime, RelayExchange exchange,
              std::function<void(VdFetchAnswer)> answer) {
  auto request = read_relay_call(call, variant::portal_origin());
  if (!request.ok()) {
    answer(VdFetchAnswer::failure(request.error()));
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
        // A job that could not run to completion is answered with the join error's text, the same
        // way as an exchange failure.
        if (auto* join = std::get_if<shell::JoinError>(&outcome)) {
          answer(VdFetchAnswer::failure(join->text));
          return;
        }
        auto& result = std::get<0>(outcome);
        if (!result.ok()) {
          answer(VdFetchAnswer::failure(result.error()));
          return;
        }
        answer(relay_response_json(std::move(result.value())));
      });
}

}  // namespace app
