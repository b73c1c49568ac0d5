// The header rules of the portal relay: which caller headers go out and in what form, and
// how a reply's head is collected and folded into the map that the page receives. Pure
// functions of their input, so that they can be tested and fuzzed without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace app::relay {

using HeaderMap = std::map<std::string, std::string>;

inline constexpr std::size_t kMaxReplyHeaderFields = 100;

// All lines of a reply's head together (status line, interim heads and line ends included).
// It stays below the transport's own limit for one line, so that every over-long head
// fails in the same words.
inline constexpr std::size_t kMaxReplyHeadBytes = 64 * 1024;

// The error text (without URL) for a head past kMaxReplyHeadBytes.
std::string head_too_large_error();

// An HTTP token: one or more letters, digits or characters of "!#$%&'*+-.^_`|~".
bool is_http_token(std::string_view s);

// A value that a request may carry: tab, space and visible ASCII only.
bool is_plain_header_value(std::string_view s);

std::string_view trim_blanks(std::string_view s);

// One header as it goes onto the request's list.
struct RequestHeader {
  std::string name;
  std::string value;
};

// The caller's headers as they go out: host and content-length (any letter case) dropped,
// every other entry checked and kept as given, then accept-encoding gzip appended unless
// the caller names accept-encoding or range. Fails with the "Bad Header" text for the
// first entry that is not a token name with a plain value; nothing has been sent then.
shell::Result<std::vector<RequestHeader>> outgoing_headers(const std::optional<HeaderMap>& headers);

// Of a redirected request: the same list without content-length, cookie and authorization.
std::vector<RequestHeader> headers_for_redirect(const std::vector<RequestHeader>& headers);

// Collects the head of one reply, line by line as the transport delivers it (status line,
// field lines, the blank line that ends it), skipping interim 1xx heads and trailers.
class ReplyHead {
 public:
  // Line ends (CR LF or LF) may still be attached. Fails with an error text (without URL)
  // for a malformed field line (no colon, a name that is not a token, a control character),
  // for the field that exceeds the field limit, or for the line that takes the head past
  // its size limit.
  shell::Result<shell::Unit> add_line(std::string_view raw);

  bool started() const { return status_ != 0; }  // a status line has arrived
  bool complete() const { return complete_; }
  std::uint16_t status() const { return status_; }
  const std::vector<std::string>& lines() const { return lines_; }

  // The first line's value of `name` (compared without regard to case), blanks trimmed.
  std::optional<std::string_view> first_value(std::string_view name) const;

  // The reply's content coding is exactly gzip or x-gzip.
  bool gzip_encoded() const;

  // The relay response's header map: lower-case names, each with its first line's
  // trimmed value; names whose first value is not plain ASCII are left out. After gzip
  // decoding, content-encoding and content-length are gone.
  HeaderMap fold() const;

 private:
  bool in_head_ = false;
  bool complete_ = false;
  std::uint16_t status_ = 0;
  std::size_t bytes_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace app::relay
