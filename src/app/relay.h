// The portal relay's exchange: one HTTP/1.1 request over TLS (redirects included) and the
// reply turned into the relay response that vd_fetch hands to the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace app {

struct RelayRequest {
  std::string url;
  std::string method;
  std::optional<std::string> body;
  std::optional<std::map<std::string, std::string>> headers;
};

struct RelayResponse {
  std::uint16_t status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;                            // Base64
};

// Blocks for the whole exchange; run it on the blocking pool. Every failure comes back as
// the error text that the page receives.
shell::Result<RelayResponse> perform_relay_request(
    std::string url, std::string method, std::optional<std::string> body,
    std::optional<std::map<std::string, std::string>> headers);

namespace relay {

// What each exchange's client is made with. The program always uses the defaults; tests
// shorten the waits and name their own trust anchors.
struct ClientSettings {
  std::string_view trust_anchors_pem;
  std::chrono::seconds connect_timeout{30};
  // A peer that sends nothing at all for this long fails the exchange, so that a stuck
  // server cannot keep a page's call pending for ever.
  std::chrono::seconds silent_peer_timeout{300};
};

// The settings of the program: trust anchors of the build variant, made once.
const ClientSettings& default_client_settings();

shell::Result<RelayResponse> exchange(const ClientSettings& settings, RelayRequest request);

}  // namespace relay
}  // namespace app
