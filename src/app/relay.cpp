#include "app/relay.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/build_variant.h"
#include "app/relay_body.h"
#include "app/relay_head.h"
#include "common/ascii.h"
#include "common/utf8.h"

namespace app {
namespace relay {

namespace {

using Response = shell::Result<RelayResponse>;

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlStrDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlStr = std::unique_ptr<char, CurlStrDeleter>;

constexpr int kMaxFollowedRedirects = 4;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Error texts may quote bytes from the reply, and the page receives them as a JSON string:
// keep them valid UTF-8.
std::string valid_utf8(std::string_view s) { return vk::utf8_lossy(s); }

std::string transport_error(std::string_view url, std::string_view kind, std::string_view detail,
                            std::string_view cause) {
  std::string text(url);
  text += ": ";
  text += kind;
  if (!detail.empty()) text.append(": ").append(detail);
  if (!cause.empty()) text.append(": ").append(cause);
  return valid_utf8(text);
}

// One parsed absolute URL of the exchange.
struct Target {
  std::string url;  // as curl re-serialises it
  std::string scheme;
  std::string host;
  std::string port;
};

std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* s = nullptr;
  if (curl_url_get(u, part, &s, flags) != CURLUE_OK) return {};
  CurlStr owned(s);
  return s;
}

Target target_of(CURLU* u) {
  return {url_part(u, CURLUPART_URL), url_part(u, CURLUPART_SCHEME), url_part(u, CURLUPART_HOST),
          url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

constexpr unsigned kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

// The caller's URL. Fails before anything is sent, so the text carries no URL in front.
shell::Result<Target> parse_request_url(const std::string& text) {
  using Out = shell::Result<Target>;
  Url u(curl_url());
  if (!u) return Out::failure("Network Error: out of memory");
  if (text.find('\0') != std::string::npos)
    return Out::failure(
        valid_utf8("Bad URL: failed to parse URL: the URL contains a NUL character"));
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), kUrlFlags);
  if (rc != CURLUE_OK)
    return Out::failure(
        valid_utf8(std::string("Bad URL: failed to parse URL: ") + curl_url_strerror(rc)));
  return target_of(u.get());
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// The scheme that an absolute reference names, lower-cased; empty for a relative one.
std::string scheme_of_reference(std::string_view ref) {
  std::size_t i = 0;
  while (i < ref.size() && (std::isalnum(static_cast<unsigned char>(ref[i])) ||
                            (i > 0 && (ref[i] == '+' || ref[i] == '-' || ref[i] == '.'))))
    ++i;
  if (i == 0 || i >= ref.size() || ref[i] != ':' ||
      !std::isalpha(static_cast<unsigned char>(ref[0])))
    return {};
  return vk::ascii_lower(ref.substr(0, i));
}

// A redirect location, resolved against the URL that answered with it. Bytes above 0x7F
// and blanks inside it are percent-encoded, as browsers do. The scheme is not judged here:
// a location of another scheme is refused only when the redirect would be followed.
shell::Result<Target> resolve_location(const Target& base, std::string_view location,
                                       std::string_view request_url) {
  using Out = shell::Result<Target>;
  std::string loc(location);
  auto bad = [&] {
    return Out::failure(transport_error(request_url, "Bad URL", "Bad redirection: " + loc, ""));
  };
  if (std::any_of(loc.begin(), loc.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return bad();
  // An empty reference names the current document.
  if (loc.empty()) return base;
  unsigned flags = kUrlFlags;
  std::string scheme = scheme_of_reference(loc);
  if (!scheme.empty() && !is_web_scheme(scheme)) {
    // An absolute reference is its own target (RFC 3986, 5.2.2). Without an authority
    // ("mailto:…", "myapp:open") it is a path, query and fragment, which cannot be malformed
    // once percent-encoded; curl, which wants "//" after any scheme, is not asked. The
    // target is never requested.
    if (loc.compare(scheme.size() + 1, 2, "//") != 0) return Target{loc, scheme, {}, {}};
    // An authority is checked as curl checks any scheme's (host, IPv6 literal, port); an
    // empty host is the scheme's own business.
    flags |= CURLU_NO_AUTHORITY;
  }
  Url u(curl_url());
  if (!u) return Out::failure(transport_error(request_url, "Network Error", "", "out of memory"));
  if (curl_url_set(u.get(), CURLUPART_URL, base.url.c_str(), kUrlFlags) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, loc.c_str(), flags) != CURLUE_OK)
    return bad();
  return target_of(u.get());
}

// One request of the exchange: the first, or one repeated at a redirect's location.
struct Hop {
  Target target;
  std::string method;
  std::optional<std::string> body;
  std::vector<RequestHeader> headers;
};

// What the exchange does once a reply's head is known.
struct Plan {
  enum Kind { kAnswer, kFollow, kFail } kind = kAnswer;
  std::optional<Hop> next;
  std::string error;
};

Plan plan_for(const ReplyHead& head, const Hop& hop, int followed, std::string_view request_url) {
  std::uint16_t status = head.status();
  if (status < 300 || status > 398) return {};
  if (followed >= kMaxFollowedRedirects)
    return {Plan::kFail, std::nullopt,
            transport_error(request_url, "Too Many Redirects", "reached max redirects (5)", "")};
  auto location = head.first_value("location");
  if (!location) return {};
  auto resolved = resolve_location(hop.target, *location, request_url);
  if (!resolved.ok()) return {Plan::kFail, std::nullopt, resolved.error()};
  std::string method = hop.method;
  if (status == 301 || status == 302 || status == 303) {
    if (method != "GET" && method != "HEAD") method = "GET";
  } else if (status == 307 || status == 308) {
    if (method != "GET" && method != "HEAD" && method != "OPTIONS" && method != "TRACE") return {};
  } else {
    return {};
  }
  auto& target = resolved.value();
  if (!is_web_scheme(target.scheme))
    return {Plan::kFail, std::nullopt,
            transport_error(request_url, "Unknown Scheme", "unknown scheme '" + target.scheme + "'",
                            "")};
  return {
      Plan::kFollow,
      Hop{std::move(target), std::move(method), std::nullopt, headers_for_redirect(hop.headers)},
      {}};
}

// The state that curl's callbacks fill during one hop.
struct Transfer {
  const Hop* hop = nullptr;
  int followed = 0;
  std::string_view request_url;
  ReplyHead head;
  std::optional<std::string> head_error;
  std::optional<Plan> plan;
  bool no_body = false;          // the reply says that no body follows its head
  std::optional<BodySink> sink;  // only for the answer
  std::size_t trailer_bytes = 0;
  bool trailers_cut = false;
  bool stopped_at_head = false;
};

void on_head_complete(Transfer& t) {
  t.plan = plan_for(t.head, *t.hop, t.followed, t.request_url);
  std::optional<std::size_t> announced;
  if (auto length = t.head.first_value("content-length");
      length && !length->empty() && length->size() < 19 &&
      std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; }))
    announced = std::stoull(std::string(*length));
  t.no_body = t.hop->method == "HEAD" || t.head.status() == 204 || t.head.status() == 304 ||
              (announced == 0 && !t.head.first_value("transfer-encoding"));
  if (t.plan->kind != Plan::kAnswer) return;
  // The announced length sizes the Base64 text up front, for replies that carry a body.
  t.sink.emplace(t.head.gzip_encoded(), kBodyLimit, t.no_body ? std::nullopt : announced);
}

std::size_t header_callback(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (t.plan) {
    // Trailers are not reported, and get the head's allowance: past it, reading ends with
    // the body that has arrived in full before them.
    t.trailer_bytes += len;
    if (t.trailer_bytes <= kMaxReplyHeadBytes) return len;
    t.trailers_cut = true;
    return 0;
  }
  if (auto added = t.head.add_line(std::string_view(data, len)); !added.ok()) {
    t.head_error = added.error();
    return 0;
  }
  if (!t.head.complete()) return len;
  on_head_complete(t);
  // A reply that is followed or refused is done with once its head is complete: reading
  // its body would let the server keep the call pending and send without end. Only an
  // empty one is let through, so that the connection can carry the next request.
  if (t.plan->kind != Plan::kAnswer && !t.no_body) return 0;
  // The transport sends a HEAD request with a body only as a request of its own kind, and
  // would then wait for a reply body that never comes.
  if (t.hop->method == "HEAD" && t.hop->body) {
    t.stopped_at_head = true;
    return 0;
  }
  return len;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (!t.plan) on_head_complete(t);
  if (t.plan->kind != Plan::kAnswer) return 0;
  return t.sink->write(data, len) ? len : 0;
}

// The transport failures of the connecting, sending and head-reading phase.
std::string head_phase_error(CURL* easy, CURLcode rc, const char* errbuf, const Hop& hop,
                             const ReplyHead& head, std::string_view request_url) {
  std::string cause = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  curl_off_t connected = 0, tls_done = 0;
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
  curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tls_done);
  bool needs_tls = hop.target.scheme == "https";
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return transport_error(request_url, "Dns Failed",
                             "resolve dns name '" + hop.target.host + ":" + hop.target.port + "'",
                             cause);
    case CURLE_COULDNT_CONNECT:
      return transport_error(request_url, "Connection Failed", "Connect error", cause);
    case CURLE_OPERATION_TIMEDOUT:
      if (connected == 0)
        return transport_error(request_url, "Connection Failed", "Connect error", cause);
      if (needs_tls && tls_done == 0)
        return transport_error(request_url, "Connection Failed", "tls connection init failed",
                               cause);
      return transport_error(request_url, "Network Error", "", cause);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return transport_error(request_url, "Connection Failed", "tls connection init failed", cause);
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
      return transport_error(request_url, "Network Error", "tls connection creation failed", cause);
    case CURLE_URL_MALFORMAT:
      return transport_error(request_url, "Bad URL", "failed to parse URL", cause);
    case CURLE_OUT_OF_MEMORY: {
      // Once the request is out, this is the transport refusing a head line longer than
      // it holds, which is past the head's own limit as well.
      long sent = 0;
      curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
      if (sent > 0) return transport_error(request_url, head_too_large_error(), "", "");
      return transport_error(request_url, "Network Error", "", cause);
    }
    case CURLE_WEIRD_SERVER_REPLY:
      // curl itself refuses some malformed field lines (one without a colon, for example).
      return transport_error(request_url, head.started() ? "Bad Header" : "Bad Status", "", cause);
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The schemes are checked before the request; what is left is a reply without a
      // status line.
      return transport_error(request_url, "Bad Status", "", cause);
    default:
      return transport_error(request_url, "Network Error", "", cause);
  }
}

const char* const kTls12Ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
const char* const kTls13Ciphers =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";

std::string default_user_agent() {
  return std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
}

bool has_header(const std::vector<RequestHeader>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (vk::ascii_iequal(h.name, name)) return true;
  return false;
}

// curl sends a header of its own unless the list names it; "Name:" removes one and
// "Name;" sends an empty value.
Slist header_list(const Hop& hop) {
  std::vector<std::string> lines;
  for (const auto& h : hop.headers)
    lines.push_back(trim_blanks(h.value).empty() ? h.name + ";" : h.name + ": " + h.value);
  if (hop.body && !has_header(hop.headers, "content-type")) lines.emplace_back("Content-Type:");
  if (!has_header(hop.headers, "expect")) lines.emplace_back("Expect:");
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return Slist(list);
}

struct HopOutcome {
  std::optional<Response> done;
  std::optional<Hop> next;
};

HopOutcome run_hop(CURL* easy, const ClientSettings& settings, const Hop& hop, int followed,
                   std::string_view request_url) {
  curl_easy_reset(easy);  // keeps the connections of earlier hops
  Transfer t;
  t.hop = &hop;
  t.followed = followed;
  t.request_url = request_url;
  char errbuf[CURL_ERROR_SIZE] = {};
  Slist headers = header_list(hop);
  if (!headers)
    return {Response::failure(transport_error(request_url, "Network Error", "", "out of memory")),
            {}};
  static const std::string user_agent = default_user_agent();

  curl_blob anchors{const_cast<char*>(settings.trust_anchors_pem.data()),
                    settings.trust_anchors_pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, CURLOPT_URL, hop.target.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(settings.silent_peer_timeout.count()));
  curl_easy_setopt(
      easy, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  curl_easy_setopt(easy, CURLOPT_SSL_CIPHER_LIST, kTls12Ciphers);
  curl_easy_setopt(easy, CURLOPT_TLS13_CIPHERS, kTls13Ciphers);
  curl_easy_setopt(easy, CURLOPT_SSL_EC_CURVES, "X25519:P-256:P-384");
  // Only the given anchors: no bundle file, no certificate folder of the system.
  curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &anchors);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  if (hop.body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hop.body->data());
  } else if (hop.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());

  CURLcode rc = curl_easy_perform(easy);

  if (t.head_error)
    return {Response::failure(transport_error(request_url, *t.head_error, "", "")), {}};
  if (!t.plan) {
    if (rc == CURLE_OK) rc = CURLE_WEIRD_SERVER_REPLY;
    return {Response::failure(head_phase_error(easy, rc, errbuf, hop, t.head, request_url)), {}};
  }
  Plan& plan = *t.plan;
  if (plan.kind == Plan::kFail) return {Response::failure(plan.error), {}};
  if (plan.kind == Plan::kFollow) return {{}, std::move(plan.next)};

  BodySink& sink = *t.sink;
  bool stopped_here = sink.ended() || sink.error() || t.trailers_cut || t.stopped_at_head;
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && stopped_here)) {
    // A failure while reading the body is reported in its own words, without URL and kind.
    if (rc == CURLE_PARTIAL_FILE)
      return {Response::failure("response body closed before all bytes were read"), {}};
    return {Response::failure(valid_utf8(errbuf[0] ? errbuf : curl_easy_strerror(rc))), {}};
  }
  if (!sink.finish()) return {Response::failure(*sink.error()), {}};
  RelayResponse out;
  out.status = t.head.status();
  out.headers = t.head.fold();
  out.body = sink.take_base64();
  return {std::move(out), {}};
}

}  // namespace

const ClientSettings& default_client_settings() {
  static const ClientSettings settings{variant::relay_trust_anchors_pem()};
  return settings;
}

shell::Result<RelayResponse> exchange(const ClientSettings& settings, RelayRequest request) {
  init_curl_once();
  // A method that is not a token would let the caller write into the request line.
  if (!is_http_token(request.method))
    return Response::failure(
        valid_utf8("Bad Method: invalid HTTP method '" + request.method + "'"));
  auto headers = outgoing_headers(request.headers);
  if (!headers.ok()) return Response::failure(headers.error());
  auto parsed = parse_request_url(request.url);
  if (!parsed.ok()) return Response::failure(parsed.error());
  auto& target = parsed.value();
  if (!is_web_scheme(target.scheme))
    return Response::failure(transport_error(request.url, "Unknown Scheme",
                                             "unknown scheme '" + target.scheme + "'", ""));

  Easy easy(curl_easy_init());
  if (!easy)
    return Response::failure(transport_error(request.url, "Network Error", "", "out of memory"));
  Hop hop{std::move(target), std::move(request.method), std::move(request.body),
          std::move(headers.value())};
  for (int followed = 0;; ++followed) {
    HopOutcome outcome = run_hop(easy.get(), settings, hop, followed, request.url);
    if (outcome.done) return std::move(*outcome.done);
    hop = std::move(*outcome.next);
  }
}

}  // namespace relay

shell::Result<RelayResponse> perform_relay_request(
    std::string url, std::string method, std::optional<std::string> body,
    std::optional<std::map<std::string, std::string>> headers) {
  return relay::exchange(
      relay::default_client_settings(),
      RelayRequest{std::move(url), std::move(method), std::move(body), std::move(headers)});
}

}  // namespace app
