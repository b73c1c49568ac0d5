#include "shell/bridge_message.h"

#include <cstdint>
#include <vector>

#include "common/base64.h"

namespace shell::bridge {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::size_t kMaxCommandBytes = 1024;

// Compares without an early exit, so that the time taken says nothing about the key.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Json parse_quietly(std::string_view text) { return Json::parse(text, nullptr, false); }

// Parses the call text; deeper nesting than allowed is skipped and reported through
// `too_deep`, so that the key can still be tested first.
Json parse_call(std::string_view text, bool& too_deep) {
  too_deep = false;
  Json::parser_callback_t guard = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth > kMaxArgsDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  return Json::parse(text, guard, false);
}

Malformed malformed(std::string what) { return Malformed{"invalid host call: " + what}; }

std::string permissions_for(const acl::Table& table, std::string_view command) {
  // "plugin:window|set_title" is allowed by "allow-set-title" of manifest "core:window" (or of
  // a manifest named like the plug-in itself, as for the opener).
  if (command.substr(0, kPluginPrefix.size()) != kPluginPrefix) return {};
  const std::string_view rest = command.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return {};
  const std::string plugin(rest.substr(0, bar));
  const std::string_view name = rest.substr(bar + 1);
  std::string list;
  for (const std::string& manifest : {"core:" + plugin, plugin}) {
    const auto m = table.manifests.find(manifest);
    if (m == table.manifests.end()) continue;
    for (const auto& [id, permission] : m->second.permissions) {
      for (const std::string& c : permission.commands_allow) {
        if (c != name) continue;
        if (!list.empty()) list += ", ";
        list += manifest + ":" + id;
      }
    }
  }
  return list;
}

}  // namespace

Message parse_message(std::string_view text, std::string_view invoke_key) {
  // Escaping in the isolated world's wrapper can make the call text up to six times longer.
  if (text.size() > 6 * kMaxCallBytes + 4096) return Dropped{};
  const Json outer = parse_quietly(text);
  if (!outer.is_object()) return Dropped{};
  const auto url = outer.find("url");
  const auto call_text = outer.find("call");
  if (url == outer.end() || !url->is_string() || call_text == outer.end() ||
      !call_text->is_string())
    return Dropped{};
  const std::string& inner_text = call_text->get_ref<const std::string&>();
  if (inner_text.size() > kMaxCallBytes) return Dropped{};

  bool too_deep = false;
  Json call = parse_call(inner_text, too_deep);
  if (!call.is_object()) {
    // JSON that the page's own engine writes but this reader refuses (a lone surrogate escape)
    // still deserves an answer when the key, which the page-world bridge writes first, is right.
    const std::string prefix = "{\"key\":\"" + std::string(invoke_key) + "\",";
    if (inner_text.size() >= prefix.size() &&
        same_key(std::string_view(inner_text).substr(0, prefix.size()), prefix))
      return malformed("the call is not valid JSON");
    return Dropped{};
  }
  const auto key = call.find("key");
  if (key == call.end() || !key->is_string() ||
      !same_key(key->get_ref<const std::string&>(), invoke_key))
    return Dropped{};

  // From here on the call is the prepared page's own, and it deserves an answer.
  if (too_deep)
    return malformed("arguments are nested deeper than " + std::to_string(kMaxArgsDepth) +
                     " levels");
  const auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) return malformed("the command name must be a string");
  const std::string& command = cmd->get_ref<const std::string&>();
  if (command.empty()) return malformed("the command name is empty");
  if (command.size() > kMaxCommandBytes)
    return malformed("the command name is longer than " + std::to_string(kMaxCommandBytes) +
                     " bytes");

  const auto args = call.find("args");
  const auto bytes = call.find("bytes");
  const bool has_args = args != call.end() && !args->is_null();
  if (has_args && bytes != call.end())
    return malformed("a call carries either arguments or bytes, not both");
  Call out{url->get<std::string>(), command, Json::object()};
  if (bytes != call.end()) {
    std::optional<std::vector<std::uint8_t>> raw;
    if (bytes->is_string()) raw = vk::base64_decode(bytes->get_ref<const std::string&>());
    if (!raw) return malformed("the bytes of " + command + " are not valid Base64");
    out.payload = std::move(*raw);
  } else if (has_args) {
    if (!args->is_object()) return malformed("the arguments of " + command + " must be an object");
    out.payload = std::move(*args);
  }
  return out;
}

bool is_local_url(std::string_view url, std::string_view local_origin) {
  if (url.substr(0, local_origin.size()) != local_origin) return false;
  if (url.size() == local_origin.size()) return true;
  const char next = url[local_origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string command_not_found(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

Route route_call(const acl::Table& table, std::string_view command, bool local, bool granted) {
  const bool plugin_call = command.substr(0, kPluginPrefix.size()) == kPluginPrefix;
  // The program's own commands have no manifest; its local pages may call them all, and the
  // handler itself declines the names it does not know.
  if (!plugin_call && local && !table.has_app_manifest)
    return {Route::kApplication, {}, std::string(command), {}};
  if (!granted) {
    const std::string permissions = permissions_for(table, command);
    return {Route::kRefused,
            {},
            {},
            std::string(command) + " not allowed. " +
                (permissions.empty() ? std::string("No permission is associated with this command")
                                     : "Permissions associated with this command: " + permissions)};
  }
  if (!plugin_call) return {Route::kApplication, {}, std::string(command), {}};
  const std::string_view rest = command.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return {Route::kNotFound, {}, {}, command_not_found(command)};
  return {Route::kPlugin, std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1)), {}};
}

}  // namespace shell::bridge
