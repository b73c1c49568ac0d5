/*
 * Builds the request header list sent on the wire and reads the reply head line by line into a
 * bounded, checked form. outgoing_headers validates the caller's map and adds a gzip request
 * unless told otherwise, and headers_for_redirect trims that list for a followed redirect.
 * ReplyHead::add_line takes each raw line with its line end: a status line opens a head, field
 * lines are validated and stored, and a blank line closes it. Interim 1xx heads are discarded.
 * fold and gzip_encoded then read the stored lines of the final head.
 */
#include "app/relay_head.h"

#include <algorithm>
#include <set>

#include "common/ascii.h"

namespace app::relay {

namespace {

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A reply may also carry bytes above 0x7F in a value (they only keep the name out of the
// map); control characters other than tab make the line malformed.
bool is_reply_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// Removes at most one LF and then one CR, so CRLF and bare LF endings are both stripped and a
// blank line of either kind becomes empty.
std::string_view strip_line_end(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// Splits a field line at its first colon; no colon gives a name with no value.
struct Field {
  std::string_view name;
  std::optional<std::string_view> value;
};
Field split_field(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return {line, std::nullopt};
  // Only the value is trimmed: in "Name : v" the name keeps its trailing space and then fails the
  // token test in add_line.
  return {line.substr(0, colon), trim_blanks(line.substr(colon + 1))};
}

std::optional<std::uint16_t> parse_status_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  auto sp = line.find(' ');
  // Three characters are needed after the first space; "HTTP/1.1 20" is too short, so that line is
  // not taken as a status line.
  if (sp == std::string_view::npos || line.size() < sp + 4) return std::nullopt;
  std::uint16_t code = 0;
  // Only the three characters after the space are read: "HTTP/1.1 204 No Content" accumulates 2,
  // 20, 204, and the reason text is ignored.
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    code = static_cast<std::uint16_t>(code * 10 + (line[i] - '0'));
  }
  return code;
}

}  // namespace

bool is_http_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

bool is_plain_header_value(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

shell::Result<std::vector<RequestHeader>> outgoing_headers(
    const std::optional<HeaderMap>& headers) {
  std::vector<RequestHeader> out;
  bool caller_sets_coding = false;
  if (headers) {
    for (const auto& [name, value] : *headers) {
      std::string lower = vk::ascii_lower(name);
      // Host and content-length are dropped before any check, so even an invalid value under these
      // names is skipped silently rather than refused.
      if (lower == "host" || lower == "content-length") continue;
      if (!is_http_token(name) || !is_plain_header_value(value))
        return shell::Result<std::vector<RequestHeader>>::failure("Bad Header: invalid header '" +
                                                                  name + ": " + value + "'");
      // A caller's accept-encoding or range header suppresses the added gzip request; names are
      // compared lower-cased but sent as the caller spelled them.
      caller_sets_coding = caller_sets_coding || lower == "accept-encoding" || lower == "range";
      out.push_back({name, value});
    }
  }
  if (!caller_sets_coding) out.push_back({"accept-encoding", "gzip"});
  return out;
}

std::vector<RequestHeader> headers_for_redirect(const std::vector<RequestHeader>& headers) {
  std::vector<RequestHeader> out;
  for (const auto& h : headers) {
    std::string lower = vk::ascii_lower(h.name);
    // Matching is case-insensitive and the remaining headers keep their order, including an
    // accept-encoding that outgoing_headers added.
    if (lower == "content-length" || lower == "cookie" || lower == "authorization") continue;
    out.push_back(h);
  }
  return out;
}

std::string head_too_large_error() {
  return "Bad Header: response head larger than " + std::to_string(kMaxReplyHeadBytes) + " bytes";
}

shell::Result<shell::Unit> ReplyHead::add_line(std::string_view raw) {
  using Out = shell::Result<shell::Unit>;
  std::string_view line = strip_line_end(raw);
  if (complete_) return shell::Unit{};  // trailers after the body are not part of the head
  // The count includes line ends, and lines seen before any status line count toward the limit
  // too.
  bytes_ += raw.size();
  if (bytes_ > kMaxReplyHeadBytes) return Out::failure(head_too_large_error());
  if (!in_head_) {
    if (auto code = parse_status_line(line)) {
      in_head_ = true;
      status_ = *code;
      // Clearing here drops the fields of an interim 1xx head, so only the final head's lines
      // remain.
      lines_.clear();
    }
    return shell::Unit{};
  }
  if (line.empty()) {
    in_head_ = false;
    // An interim 1xx head is followed by the real one.
    complete_ = status_ < 100 || status_ > 199;
    return shell::Unit{};
  }
  Field f = split_field(line);
  bool well_formed = std::all_of(line.begin(), line.end(), [](char c) {
    return is_reply_value_char(static_cast<unsigned char>(c));
  });
  // A line without a colon is refused as well: the reply is not what it claims to be.
  well_formed = well_formed && f.value && is_http_token(f.name);
  if (!well_formed) return Out::failure("Bad Header: invalid header '" + std::string(line) + "'");
  // Checked before storing, so at most kMaxReplyHeaderFields lines are kept and the next field
  // line fails.
  if (lines_.size() == kMaxReplyHeaderFields)
    return Out::failure("Bad Header: more than 100 header fields in response");
  lines_.emplace_back(line);
  return shell::Unit{};
}

std::optional<std::string_view> ReplyHead::first_value(std::string_view name) const {
  for (const auto& line : lines_) {
    Field f = split_field(line);
    // The first line whose name matches without regard to case wins; its value is already
    // blank-trimmed.
    if (vk::ascii_iequal(f.name, name)) return f.value;
  }
  return std::nullopt;
}

bool ReplyHead::gzip_encoded() const {
  auto v = first_value("content-encoding");
  // The comparison is exact: "GZIP" or "gzip, br" is not recognised, so such a body is passed on
  // undecoded with its content-encoding kept.
  return v && (*v == "gzip" || *v == "x-gzip");
}

HeaderMap ReplyHead::fold() const {
  bool drop_coding = gzip_encoded();
  HeaderMap out;
  std::set<std::string> seen;
  for (const auto& line : lines_) {
    Field f = split_field(line);
    std::string name = vk::ascii_lower(f.name);
    // The body is delivered decoded, so the reply's encoding and compressed length no longer
    // describe it.
    if (drop_coding && (name == "content-encoding" || name == "content-length")) continue;
    // The name is marked seen before the value test, so a first line with bytes outside printable
    // ASCII keeps that name out of the map even when a later line is plain.
    if (!seen.insert(name).second) continue;  // only the first line of a name counts
    if (f.value && is_plain_header_value(*f.value)) out.emplace(name, *f.value);
  }
  return out;
}

}  // namespace app::relay
