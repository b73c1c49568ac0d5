// A reply head as the transport hands it over, line by line, and the fold into the page's
// header map; the rest of the input is fed to the body sink as a gzip stream with a small
// limit. No input may crash, put a name or value into the map that the rules keep out, or
// make the body outgrow its limit.
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/relay_body.h"
#include "app/relay_head.h"
#include "common/ascii.h"
#include "common/base64.h"

using app::relay::ReplyHead;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto split = input.find("\r\n\r\n");
  std::string_view head_text = input.substr(0, split);
  std::string_view body =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 4);

  ReplyHead head;
  head.add_line("HTTP/1.1 200 OK\r\n");
  bool failed = false;
  std::size_t fields = 0;
  for (std::size_t at = 0; at <= head_text.size() && !failed;) {
    auto end = head_text.find('\n', at);
    if (end == std::string_view::npos) end = head_text.size();
    std::string_view line = head_text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line == "\r") continue;
    failed = !head.add_line(line).ok();
    fields += failed ? 0 : 1;
  }
  if (!failed) {
    head.add_line("\r\n");
    if (!head.complete() || head.lines().size() != fields ||
        fields > app::relay::kMaxReplyHeaderFields)
      std::abort();
  }
  auto map = head.fold();
  for (const auto& [name, value] : map) {
    if (!app::relay::is_http_token(name) || vk::ascii_lower(name) != name) std::abort();
    if (!app::relay::is_plain_header_value(value) || app::relay::trim_blanks(value) != value)
      std::abort();
    auto first = head.first_value(name);
    if (!first || *first != value) std::abort();
  }
  if (head.gzip_encoded() && (map.contains("content-encoding") || map.contains("content-length")))
    std::abort();

  constexpr std::size_t kLimit = 4096;
  app::relay::BodySink sink(true, kLimit);
  for (std::size_t at = 0; at < body.size(); at += 97)
    if (!sink.write(body.data() + at, std::min<std::size_t>(97, body.size() - at))) break;
  sink.finish();
  if (sink.size() > kLimit || (sink.limit_reached() && sink.size() != kLimit)) std::abort();
  if (sink.take_base64().size() != vk::base64_size(sink.size())) std::abort();

  // Unencoded, the body must come out as the one-shot encoding of its first kLimit bytes.
  app::relay::BodySink plain(false, kLimit, body.size());
  for (std::size_t at = 0; at < body.size(); at += 97)
    if (!plain.write(body.data() + at, std::min<std::size_t>(97, body.size() - at))) break;
  if (!plain.finish() || plain.take_base64() != vk::base64_encode(body.substr(0, kLimit)))
    std::abort();
  return 0;
}
