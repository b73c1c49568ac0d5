// Splitting of navigation targets. The web view hands over URLs that it has already
// serialised by the WHATWG rules, so this only takes them apart; it rejects text that is not
// a URL at all rather than guessing.
#include <algorithm>
#include <cctype>

#include "common/ascii.h"
#include "shell/shell.h"

namespace shell {
namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool has_control_or_space(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

std::string_view local_scheme() { return "shell"; }

std::string local_origin() { return std::string(local_scheme()) + "://localhost"; }

std::optional<NavigationUrl> parse_navigation_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || has_control_or_space(url)) return {};
  std::string_view raw_scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(raw_scheme[0]))) return {};
  for (unsigned char c : raw_scheme) {
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  NavigationUrl out;
  out.scheme = vk::ascii_lower(raw_scheme);
  out.serialized = std::string(url);

  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") {
    // Special schemes always carry an authority once serialised.
    if (is_special(out.scheme)) return {};
    return out;
  }
  std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return {};
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  std::string_view port = authority.substr(host.size());
  if (!port.empty()) {
    port.remove_prefix(1);
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return {};
  }
  if (host.empty()) {
    // "file:///x" has an empty host, which counts as none; http needs a real one.
    if (is_special(out.scheme) && out.scheme != "file") return {};
    return out;
  }
  out.host = is_special(out.scheme) ? vk::ascii_lower(host) : std::string(host);
  return out;
}

}  // namespace shell
