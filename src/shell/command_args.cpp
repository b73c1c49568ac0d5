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
  // Numbers are printed with dump(), so 5 reads "integer `5`". Strings go through debug_quoted. A
  // discarded value is worded the same as null.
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
  // Reached only when type() returns a kind that none of the cases above names.
  return "value";
}

// A value 3 where text is wanted gives "invalid type: integer `3`, expected a string".
std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

// Every failure from the Args getters is built here. Key "path" on command "open" reads "invalid
// args `path` for command `open`: " followed by the reason.
std::string arg_error(const Invoke& call, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command +
         "`: " + std::string(reason);
}

// The value under `key`, nullptr when absent; an error for a bytes payload.
Result<const Json*> lookup(const Invoke& call, std::string_view key) {
  // A bytes payload fails for every key before the key is looked at, so all getters report it the
  // same way.
  if (std::holds_alternative<std::vector<std::uint8_t>>(call.payload))
    return Result<const Json*>::failure(
        arg_error(call, key,
                  "command " + call.command + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload"));
  const Json& args = std::get<Json>(call.payload);
  // A JSON payload that is not an object, such as null, an array or a scalar, counts as having no
  // keys. Required keys then report "missing" and optional ones come back empty.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // The pointer points into call.payload and stays valid only while call is alive and unchanged.
  return it != args.end() ? &*it : nullptr;
}

}  // namespace

Result<std::string> Args::required_string(const Invoke& call, std::string_view key) {
  using Out = Result<std::string>;
  const Result<const Json*> found = lookup(call, key);
  if (!found.ok()) return Out::failure(found.error());
  const Json* v = found.value();
  // Only an absent key is "missing". An explicit null is present, so it falls through to the type
  // check and reads "invalid type: null, expected a string".
  if (!v)
    return Out::failure(arg_error(
        call, key, "command " + call.command + " missing required key " + std::string(key)));
  if (!v->is_string()) return Out::failure(arg_error(call, key, invalid_type(*v, "a string")));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_string(const Invoke& call, std::string_view key) {
  using Out = Result<std::optional<std::string>>;
  const Result<const Json*> found = lookup(call, key);
  if (!found.ok()) return Out::failure(found.error());
  const Json* v = found.value();
  // For the optional getters, an absent key and an explicit null both mean "not given".
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return Out::failure(arg_error(call, key, invalid_type(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<std::map<std::string, std::string>>> Args::optional_string_map(
    const Invoke& call, std::string_view key) {
  using Map = std::map<std::string, std::string>;
  using Out = Result<std::optional<Map>>;
  const Result<const Json*> found = lookup(call, key);
  if (!found.ok()) return Out::failure(found.error());
  const Json* v = found.value();
  if (!v || v->is_null()) return std::optional<Map>();
  if (!v->is_object()) return Out::failure(arg_error(call, key, invalid_type(*v, "a map")));
  Map map;
  // Each value must be a string. The first one that is not fails the whole map, and the error
  // names the outer key rather than the inner name.
  for (const auto& [name, value] : v->items()) {
    if (!value.is_string())
      return Out::failure(arg_error(call, key, invalid_type(value, "a string")));
    map.emplace(name, value.get<std::string>());
  }
  return std::optional<Map>(std::move(map));
}

}  // namespace shell
