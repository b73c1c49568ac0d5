// The two scripts of the host bridge and the names they share with the C++ side.
//
// The page world gets `window.__SHELL_INTERNALS__.invoke(cmd, args)`. It sends each call as a
// CustomEvent on the window whose detail is "<id>:<call text>"; the isolated world, which alone
// can post to the host, adds the document's true location and posts it. The answer comes back
// the same way as "<id>:<envelope>".
#pragma once

#include <string>
#include <string_view>

namespace shell::bridge {

inline constexpr const char* kScriptWorld = "shell-bridge";
inline constexpr const char* kMessageHandler = "shellBridge";
inline constexpr std::string_view kCallEvent = "shell-bridge:call";
inline constexpr std::string_view kReplyEvent = "shell-bridge:reply";

// The page-world bridge with the invoke key written in.
std::string page_world_script(std::string_view invoke_key);

// The isolated-world relay.
std::string isolated_world_script();

}  // namespace shell::bridge
