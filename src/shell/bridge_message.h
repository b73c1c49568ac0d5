// The host bridge's pure parts: reading one message that the isolated script world posts,
// and deciding where a call goes. Nothing here touches GTK or WebKit, so that the parsing can
// be fuzzed and the decisions tested on their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "shell/acl.h"
#include "shell/shell.h"

namespace shell::bridge {

// Largest call text the bridge accepts; the page-world bridge refuses larger calls itself.
inline constexpr std::size_t kMaxCallBytes = 64u * 1024 * 1024;
// Deepest nesting of arrays and objects accepted in a call's arguments.
inline constexpr int kMaxArgsDepth = 128;

// Nothing runs and nobody is answered: the message does not carry the invoke key, or it is
// not one that the isolated world writes.
struct Dropped {};
// The call carries the key but is malformed; it is answered with this error text.
struct Malformed {
  std::string error;
};
struct Call {
  std::string url;  // the calling document's location as the isolated world sees it
  std::string command;
  InvokePayload payload;
};
using Message = std::variant<Dropped, Malformed, Call>;

// `text` is the isolated world's message: {"url": <location>, "call": <call text>}, where
// the call text, written by the page-world bridge, is {"key", "cmd", "args" | "bytes"}
// ("bytes" in standard Base64). The invoke key is tested before anything else is judged.
Message parse_message(std::string_view text, std::string_view invoke_key);

// Whether `url` lies at the shell's own origin (`local_origin`, "<scheme>://localhost").
bool is_local_url(std::string_view url, std::string_view local_origin);

struct Route {
  enum Kind { kApplication, kPlugin, kRefused, kNotFound } kind;
  std::string plugin;   // kPlugin: the name between "plugin:" and "|"
  std::string command;  // kPlugin: the name after "|"; kApplication: the whole name
  std::string error;    // kRefused, kNotFound
};

// Where a call goes once the table lookup is done (`granted`: the lookup found entries).
Route route_call(const acl::Table& table, std::string_view command, bool local, bool granted);

// The not-found error for a command that no plug-in or handler has.
std::string command_not_found(std::string_view command);

}  // namespace shell::bridge
