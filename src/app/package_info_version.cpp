/*
 * Validates a Semantic Versioning string and splits it into a shell::SemVer. It peels off the
 * build part, then the pre-release part, then reads the three numeric fields.
 */
#include <charconv>

#include "app/package_info.h"

namespace app {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // "0" passes but "07" fails. from_chars reports out of range above 2^64-1, which also yields
  // nullopt.
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A dot-separated list of identifiers; `numeric_rule` forbids leading zeros in identifiers
// that are all digits, as pre-release identifiers require.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    // An empty identifier fails: one from "a..b", from a leading or trailing dot, or an empty
    // remainder after "+" or "-".
    if (id.empty()) return false;
    for (char c : id)
      if (!is_identifier_char(c)) return false;
    if (numeric_rule && id.size() > 1 && id[0] == '0' && all_digits(id)) return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<shell::SemVer> parse_semver(std::string_view text) {
  shell::SemVer v;
  // The build part is cut at the first "+" before any "-" is sought, so "1.0.0+build-5" keeps
  // "build-5" as build metadata. "-" is then the first dash, so "1.0.0-rc-1" has pre-release
  // "rc-1".
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = text.substr(dash + 1);
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return v;
}

}  // namespace app
