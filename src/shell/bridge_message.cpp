#include "shell/bridge_message.h"

#include <array>
#include <cstdint>
#include <vector>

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

// Strict standard Base64 with "=" padding; std::nullopt for anything else.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view s) {
  static const std::array<std::int8_t, 256> table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
      t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  if (s.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int pad = 0;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = s[i + j];
      if (c == '=' && last && j >= 2) {
        ++pad;
        group <<= 6;
        continue;
      }
      const std::int8_t v = table[static_cast<unsigned char>(c)];
      if (v < 0 || pad > 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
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
    if (bytes->is_string()) raw = decode_base64(bytes->get_ref<const std::string&>());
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
