// The shell's argument lookup for host commands. Its error texts name the argument and the
// command, then the reason: a missing key, a bytes payload where a JSON object was
// expected, or the JSON reader's message about a value of the wrong type.
#include <string>

#include "shell/shell.h"

namespace shell {

namespace {

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += "}";
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// How the JSON reader names a value it did not expect.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  return "value";
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

std::string arg_error(const Invoke& call, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command +
         "`: " + std::string(reason);
}

// The value under `key`, nullptr when absent; an error text for a bytes payload.
std::optional<std::string> lookup(const Invoke& call, std::string_view key, const Json*& out) {
  out = nullptr;
  if (std::holds_alternative<std::vector<std::uint8_t>>(call.payload))
    return arg_error(call, key,
                     "command " + call.command + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload");
  const Json& args = std::get<Json>(call.payload);
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it != args.end()) out = &*it;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Args::required_string(const Invoke& call, std::string_view key,
                                                 std::string& out) {
  const Json* v = nullptr;
  if (auto err = lookup(call, key, v)) return err;
  if (!v)
    return arg_error(call, key,
                     "command " + call.command + " missing required key " + std::string(key));
  if (!v->is_string()) return arg_error(call, key, invalid_type(*v, "a string"));
  out = v->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> Args::optional_string(const Invoke& call, std::string_view key,
                                                 std::optional<std::string>& out) {
  const Json* v = nullptr;
  out.reset();
  if (auto err = lookup(call, key, v)) return err;
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) return arg_error(call, key, invalid_type(*v, "a string"));
  out = v->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> Args::optional_string_map(
    const Invoke& call, std::string_view key,
    std::optional<std::map<std::string, std::string>>& out) {
  const Json* v = nullptr;
  out.reset();
  if (auto err = lookup(call, key, v)) return err;
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_object()) return arg_error(call, key, invalid_type(*v, "a map"));
  std::map<std::string, std::string> map;
  for (const auto& [name, value] : v->items()) {
    if (!value.is_string()) return arg_error(call, key, invalid_type(value, "a string"));
    map.emplace(name, value.get<std::string>());
  }
  out = std::move(map);
  return std::nullopt;
}

}  // namespace shell
