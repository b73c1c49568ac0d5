// The program's one host command, vd_fetch: a call's arguments read into a relay request
// (with the portal-origin test), the exchange run on the blocking pool, and the relay
// response written as the JSON the page receives. dispatch_command (dispatch.cpp) starts it
// as a detached task; here it takes its run time, exchange and answer as arguments, so that
// it can also run against stand-ins.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/relay.h"
#include "shell/shell.h"

namespace app {

// The command name must be exactly "vd_fetch", byte for byte.
bool is_vd_fetch_command(std::string_view name);

// A plain byte-wise prefix test on the URL as received: no parsing, no case folding.
bool within_portal_origin(std::string_view url, std::string_view origin);

// Reads url, method, body and headers in this order, the first bad one ending the read
// with the shell's argument error; then refuses a URL outside `origin` ("nicht erlaubt").
shell::Result<RelayRequest> read_relay_call(const shell::Invoke& call, std::string_view origin);

// Compact JSON with the keys in the order status, headers, body.
std::string relay_response_json(RelayResponse response);

// How a call ends: resolved with compact JSON text, or rejected with an error text.
using VdFetchAnswer = shell::Result<std::string>;

using RelayExchange = std::function<shell::Result<RelayResponse>(RelayRequest)>;

// Reads the call, refuses URLs outside the portal origin, runs `exchange` as one job on the
// run time's blocking pool and calls `answer` exactly once with the outcome.
void vd_fetch(shell::Invoke call, shell::TaskRuntime& runtime, RelayExchange exchange,
              std::function<void(VdFetchAnswer)> answer);

}  // namespace app
