// The relay exchange against a real HTTPS server on loopback, trusted through an injected
// test root: what the server receives, how replies come back, redirects, the body limit,
// gzip, and the transport errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../fixtures/https/loopback_server.h"
#include "app/build_variant.h"
#include "app/relay.h"
#include "app/relay_body.h"
#include "common/base64.h"

namespace {

using app::RelayRequest;
using app::RelayResponse;
using app::relay::ClientSettings;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using vk_test::LoopbackServer;
using vk_test::ReceivedRequest;
using Headers = std::map<std::string, std::string>;

// One loopback HTTPS server serves every test here, so relay() cuts out each exchange's share of
// its request log with mark().
LoopbackServer& server() { return LoopbackServer::shared(); }

// The only trust anchor is the server's own test root.
ClientSettings trusting() { return {server().trusted_root_pem()}; }

// The exchange result together with every request the server saw during it, redirect follow-ups
// included.
struct Outcome {
  shell::Result<RelayResponse> result;
  std::vector<ReceivedRequest> received;
};

Outcome relay(RelayRequest request, const ClientSettings& settings = trusting()) {
  // The mark is taken before the exchange, so requests_since returns only what this exchange sent.
  auto mark = server().mark();
  auto result = app::relay::exchange(settings, std::move(request));
  return {std::move(result), server().requests_since(mark)};
}

// The response body arrives base64-encoded.
std::string body_text(const RelayResponse& r) { return vk_test::base64_decode(r.body); }

// `lines` field lines, each with a value of `size` bytes.
std::string field_lines(int lines, std::size_t size) {
  std::string r;
  for (int i = 0; i < lines; ++i)
    r += "X-" + std::to_string(i) + ": " + std::string(size, 'v') + "\r\n";
  return r;
}

std::string head_with_lines(int lines, std::size_t size) {
  return "HTTP/1.1 200 OK\r\n" + field_lines(lines, size) + "Content-Length: 0\r\n\r\n";
}

// How many body bytes the server's endless reply `id` could send before the relay ended it.
std::size_t sent_by_endless(const std::string& id) {
  // Asks the server's sent endpoint how much the endless reply with this id wrote. Any failure
  // returns SIZE_MAX so that the callers' EXPECT_LT fails.
  auto r =
      app::relay::exchange(trusting(), {server().https_origin() + "sent?id=" + id, "GET", {}, {}});
  // A non-200 answer counts as unknown as well.
  if (!r.ok() || r.value().status != 200) return SIZE_MAX;
  return std::stoull(body_text(r.value()));
}

// ---------------------------------------------------------------------------------------
// What goes out.

struct SentCase {
  // A nullopt body means no body at all, which is different from an empty string.
  const char* name;
  std::string method;
  std::optional<std::string> body;
  std::optional<Headers> headers;
  // Expected header lines by name; an empty list means the header must be absent.
  std::map<std::string, std::vector<std::string>> expect;
};

class SentHeaders : public testing::TestWithParam<SentCase> {};

// Exactly one request must reach echo. Its method, body and every listed header are compared, and
// an empty list means the header is absent.
TEST_P(SentHeaders, ServerReceivesWhatTheRulesSay) {
  const SentCase& c = GetParam();
  auto out = relay({server().https_origin() + "echo", c.method, c.body, c.headers});
  ASSERT_TRUE(out.result.ok()) << out.result.error();
  ASSERT_EQ(out.received.size(), 1u);
  const ReceivedRequest& got = out.received[0];
  EXPECT_EQ(got.method, c.method);
  EXPECT_EQ(got.body, c.body.value_or(""));
  for (const auto& [name, values] : c.expect)
    EXPECT_EQ(got.values(name), values) << "header " << name;
}

const std::string kLoopHost = "127.0.0.1";

INSTANTIATE_TEST_SUITE_P(
    Relay, SentHeaders,
    testing::Values(
        SentCase{
            "HostAndLengthDroppedInAnyCase",
            "POST",
            "abc",
            Headers{{"HoSt", "evil.example"}, {"CONTENT-LENGTH", "99"}, {"content-length", "7"}},
            {{"content-length", {"3"}}}},
        SentCase{"NoBodyNoLengthEvenWhenGiven",
                 "POST",
                 std::nullopt,
                 Headers{{"Content-Length", "5"}},
                 {{"content-length", {}}, {"transfer-encoding", {}}}},
        SentCase{"EmptyBodySendsLengthZero", "POST", "", std::nullopt, {{"content-length", {"0"}}}},
        SentCase{"BodyGoesOutAsUtf8WithoutCurlExtras",
                 "PUT",
                 "Grüße",
                 Headers{},
                 {{"content-length", {"7"}}, {"content-type", {}}, {"expect", {}}}},
        SentCase{"CallerContentTypeKept",
                 "POST",
                 "{}",
                 Headers{{"Content-Type", "application/json"}},
                 {{"content-type", {"application/json"}}}},
        SentCase{"DefaultsWhenCallerGivesNone",
                 "GET",
                 std::nullopt,
                 std::nullopt,
                 {{"accept", {"*/*"}}, {"accept-encoding", {"gzip"}}}},
        SentCase{"UserAgentReplacesDefault",
                 "GET",
                 std::nullopt,
                 Headers{{"user-agent", "Vessik/1.0"}},
                 {{"user-agent", {"Vessik/1.0"}}}},
        SentCase{"AcceptSuppressesDefault",
                 "GET",
                 std::nullopt,
                 Headers{{"ACCEPT", "text/plain"}},
                 {{"accept", {"text/plain"}}}},
        SentCase{"BothLetterCasesOfAcceptGoOut",
                 "GET",
                 std::nullopt,
                 Headers{{"Accept", "text/html"}, {"accept", "text/plain"}},
                 {{"accept", {"text/html", "text/plain"}}}},
        SentCase{"RangeSuppressesGzip",
                 "GET",
                 std::nullopt,
                 Headers{{"Range", "bytes=0-3"}},
                 {{"accept-encoding", {}}, {"range", {"bytes=0-3"}}}},
        SentCase{"CallerAcceptEncodingKept",
                 "GET",
                 std::nullopt,
                 Headers{{"accept-encoding", "identity"}},
                 {{"accept-encoding", {"identity"}}}},
        SentCase{"EmptyValueSent",
                 "GET",
                 std::nullopt,
                 Headers{{"X-Empty", ""}, {"X-Tab", "a\tb"}},
                 {{"x-empty", {""}}, {"x-tab", {"a\tb"}}}},
        SentCase{"MethodKeptAsGiven", "PROPFIND", "x", std::nullopt, {{"content-length", {"1"}}}},
        SentCase{"HeadCarriesItsBody", "HEAD", "x", std::nullopt, {{"content-length", {"1"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelaySent, HostFromUrlAndHeaderOrder) {
  auto out = relay({server().https_origin() + "echo?q=1#fragment", "POST", "hi",
                    Headers{{"X-B", "2"}, {"X-A", "1"}}});
  ASSERT_TRUE(out.result.ok()) << out.result.error();
  ASSERT_EQ(out.received.size(), 1u);
  const auto& got = out.received[0];
  EXPECT_EQ(got.target, "/echo?q=1");
  EXPECT_THAT(got.values("host"),
              ElementsAre(server().https_origin().substr(8, server().https_origin().size() - 9)));
  EXPECT_THAT(got.values("user-agent"), ElementsAre(StartsWith("curl/")));
  // The caller headers come out as X-A before X-B, the sorted order of the std::map, and sit
  // between the defaults and the lower-case accept-encoding.
  EXPECT_THAT(got.names(), ElementsAre("Host", "User-Agent", "Accept", "X-A", "X-B",
                                       "accept-encoding", "Content-Length"));
}

// error is the full text, with no URL prefix.
struct RefusedCase {
  const char* name;
  std::string method;
  Headers headers;
  std::string error;
};

class RefusedBeforeSending : public testing::TestWithParam<RefusedCase> {};

// These requests fail before any connection, so the server log stays empty.
TEST_P(RefusedBeforeSending, NothingReachesTheServer) {
  const RefusedCase& c = GetParam();
  auto out = relay({server().https_origin() + "echo", c.method, "body", c.headers});
  ASSERT_FALSE(out.result.ok());
  EXPECT_EQ(out.result.error(), c.error);
  EXPECT_THAT(out.received, IsEmpty());
}

// The message quotes the header as "name: value" exactly as given, including CR LF, non-ASCII
// bytes, an empty name, or a colon inside the name.
INSTANTIATE_TEST_SUITE_P(
    Relay, RefusedBeforeSending,
    testing::Values(
        RefusedCase{"UmlautInValue",
                    "GET",
                    {{"X-Name", "Müller"}},
                    "Bad Header: invalid header 'X-Name: Müller'"},
        RefusedCase{
            "BlankInName", "GET", {{"X Name", "v"}}, "Bad Header: invalid header 'X Name: v'"},
        RefusedCase{"EmptyName", "GET", {{"", "v"}}, "Bad Header: invalid header ': v'"},
        RefusedCase{"LineBreakInValue",
                    "GET",
                    {{"X-A", "1\r\nX-Injected: 2"}},
                    "Bad Header: invalid header 'X-A: 1\r\nX-Injected: 2'"},
        RefusedCase{"ColonInName", "GET", {{"X:Y", "v"}}, "Bad Header: invalid header 'X:Y: v'"},
        RefusedCase{"MethodWithLineBreak",
                    "GET / HTTP/1.1\r\nX-Injected: 1\r\n",
                    {},
                    "Bad Method: invalid HTTP method 'GET / HTTP/1.1\r\nX-Injected: 1\r\n'"},
        RefusedCase{"EmptyMethod", "", {}, "Bad Method: invalid HTTP method ''"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// What comes back.

struct ReplyCase {
  const char* name;
  std::string reply;  // the whole reply as the server writes it
  std::uint16_t status;
  Headers headers;  // the expected map, exactly
  std::string body;
};

class Replies : public testing::TestWithParam<ReplyCase> {};

// raw_url makes the server write the given reply bytes verbatim.
TEST_P(Replies, BecomeRelayResponses) {
  const ReplyCase& c = GetParam();
  auto out = relay({server().raw_url(c.reply), "GET", std::nullopt, std::nullopt});
  ASSERT_TRUE(out.result.ok()) << out.result.error();
  EXPECT_EQ(out.result.value().status, c.status);
  EXPECT_EQ(out.result.value().headers, c.headers);
  EXPECT_EQ(body_text(out.result.value()), c.body);
}

// Status codes of 4xx and 5xx are answers, not errors. Names are lower-cased, values are trimmed
// of spaces and tabs, and the first value of a repeated name wins. If a name's first value is
// non-ASCII, the name is left out even when a plain value follows (X-U), while a later non-ASCII
// value is just dropped (X-V). A 100 Continue head is discarded. A chunked body is joined, and
// trailers beyond the head limit end the reading with the body kept. An unknown content-encoding
// leaves the body undecoded.
INSTANTIATE_TEST_SUITE_P(
    Relay, Replies,
    testing::Values(
        ReplyCase{"NotFoundIsAnAnswer",
                  "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\nX-Why: gone\r\n\r\nmissing",
                  404,
                  {{"content-length", "7"}, {"x-why", "gone"}},
                  "missing"},
        ReplyCase{"ServerErrorIsAnAnswer",
                  "HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\nboom",
                  500,
                  {{"connection", "close"}},
                  "boom"},
        ReplyCase{
            "NoContent", "HTTP/1.1 204 No Content\r\nX-A: 1\r\n\r\n", 204, {{"x-a", "1"}}, ""},
        ReplyCase{
            "FirstSetCookieWins",
            "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nContent-Length: 0\r\n\r\n",
            200,
            {{"set-cookie", "a=1"}, {"content-length", "0"}},
            ""},
        ReplyCase{"NamesLowerCasedValuesTrimmed",
                  "HTTP/1.1 200 OK\r\nX-MiXeD:   spaced out \t\r\nContent-Length: 2\r\n\r\nok",
                  200,
                  {{"x-mixed", "spaced out"}, {"content-length", "2"}},
                  "ok"},
        ReplyCase{"NonAsciiFirstValueLeavesNameOut",
                  "HTTP/1.1 200 OK\r\nX-U: gr\xC3\xBC\xC3\x9F\r\nX-U: plain\r\nX-V: plain\r\nX-V: "
                  "\xC3\xA4\r\nConnection: "
                  "close\r\n\r\n",
                  200,
                  {{"x-v", "plain"}, {"connection", "close"}},
                  ""},
        ReplyCase{"QuotesAndBackslashesKept",
                  "HTTP/1.1 200 OK\r\nX-Q: \"a\\b\"\r\nConnection: close\r\n\r\n",
                  200,
                  {{"x-q", "\"a\\b\""}, {"connection", "close"}},
                  ""},
        ReplyCase{"InterimHeadIgnored",
                  "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
                  "1\r\n\r\nx",
                  200,
                  {{"content-length", "1"}},
                  "x"},
        ReplyCase{
            "ChunkedBodyJoined",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
            200,
            {{"transfer-encoding", "chunked"}},
            "abcde"},
        ReplyCase{"TrailersPastTheHeadLimitEndTheReading",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n" +
                      field_lines(70, 1000) + "\r\n",
                  200,
                  {{"transfer-encoding", "chunked"}},
                  "abc"},
        ReplyCase{"UnknownCodingLeftAsIs",
                  "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 3\r\n\r\nxyz",
                  200,
                  {{"content-encoding", "br"}, {"content-length", "3"}},
                  "xyz"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelayReplies, HeadFieldLimit) {
  // reply_with(n) has n fields in all: Connection plus n-1 X-F lines.
  auto reply_with = [](int fields) {
    std::string r = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    for (int i = 1; i < fields; ++i) r += "X-F" + std::to_string(i) + ": v\r\n";
    return r + "\r\n";
  };
  auto at_limit = relay({server().raw_url(reply_with(100)), "GET", std::nullopt, std::nullopt});
  ASSERT_TRUE(at_limit.result.ok()) << at_limit.result.error();
  EXPECT_EQ(at_limit.result.value().headers.size(), 100u);
  std::string url = server().raw_url(reply_with(101));
  auto over = relay({url, "GET", std::nullopt, std::nullopt});
  ASSERT_FALSE(over.result.ok());
  // 101 fields fail with the URL in front, while 100 are accepted.
  EXPECT_EQ(over.result.error(), url + ": Bad Header: more than 100 header fields in response");
}

struct FailingReplyCase {
  const char* name;
  std::string reply;
  // with_url marks errors that come prefixed with the URL.
  std::string error;  // after "<url>: " when `with_url`
  bool with_url;
  const char* endless = nullptr;  // the id of an endless reply that the exchange meets
};

class FailingReplies : public testing::TestWithParam<FailingReplyCase> {};

TEST_P(FailingReplies, GiveTheirErrorText) {
  const FailingReplyCase& c = GetParam();
  std::string url = server().raw_url(c.reply);
  auto out = relay({url, "GET", std::nullopt, std::nullopt});
  ASSERT_FALSE(out.result.ok());
  EXPECT_EQ(out.result.error(), c.with_url ? url + ": " + c.error : c.error);
  // For an endless reply, the server must have sent fewer than kBodyLimit bytes, so the exchange
  // stopped reading it early.
  if (c.endless) {
    EXPECT_LT(sent_by_endless(c.endless), app::relay::kBodyLimit);
  }
}

// Four empty redirects, then one whose chunked body never ends.
std::string four_redirects_then_endless(const std::string& id) {
  // The chain is built inside out. The innermost location is a 302 whose chunked body never ends,
  // and each pass wraps the previous reply as the location of a new 302. Traced: the returned
  // reply leads through three more wrapped 302s to the endless one, five 302 answers in all, and
  // the fifth is refused before its body is drained.
  std::string location =
      "/raw?r=" +
      vk_test::base64url(
          "HTTP/1.1 302 Found\r\nLocation: /echo\r\nTransfer-Encoding: chunked\r\n\r\n") +
      "&endless=" + id;
  for (int i = 0; i < 4; ++i) {
    std::string reply =
        "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
    if (i == 3) return reply;
    location = "/raw?r=" + vk_test::base64url(reply);
  }
  return {};
}

// Failures from a blank in a name, a folded continuation line, a body shorter than its length,
// non-gzip bytes under gzip, and a head over 65536 bytes, whether in one line or many. The body
// and gzip errors carry no URL.
INSTANTIATE_TEST_SUITE_P(
    Relay, FailingReplies,
    testing::Values(
        FailingReplyCase{"BlankInHeaderName", "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n",
                         "Bad Header: invalid header 'Bad Name: x'", true},
        FailingReplyCase{"ContinuationLine", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  folded\r\n\r\n",
                         "Bad Header: invalid header '  folded'", true},
        FailingReplyCase{"BodyShorterThanAnnounced",
                         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
                         "response body closed before all bytes were read", false},
        FailingReplyCase{
            "CorruptGzip",
            "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 9\r\n\r\nnot gzip!",
            "invalid gzip stream: incorrect header check", false},
        FailingReplyCase{"HeaderLineOf200000Bytes", head_with_lines(1, 200'000),
                         "Bad Header: response head larger than 65536 bytes", true},
        FailingReplyCase{"HeadLinesTogetherTooLong", head_with_lines(70, 1000),
                         "Bad Header: response head larger than 65536 bytes", true},
        FailingReplyCase{"FifthRedirectWithEndlessBody",
                         four_redirects_then_endless("fifth-redirect"),
                         "Too Many Redirects: reached max redirects (5)", true, "fifth-redirect"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelayReplies, MalformedStatusLineIsBadStatus) {
  std::string url = server().raw_url("HTTP/1.1 abc\r\n\r\n");
  auto out = relay({url, "GET", std::nullopt, std::nullopt});
  ASSERT_FALSE(out.result.ok());
  // Only the prefix is fixed, and the rest of the text comes from the status parser.
  EXPECT_THAT(out.result.error(), StartsWith(url + ": Bad Status: "));
}

TEST(RelayReplies, HeaderLineWithoutColonRefused) {
  std::string url =
      server().raw_url("HTTP/1.1 200 OK\r\nNoColonHere\r\nX-A: 1\r\nConnection: close\r\n\r\n");
  auto out = relay({url, "GET", std::nullopt, std::nullopt});
  ASSERT_FALSE(out.result.ok());
  EXPECT_THAT(out.result.error(), StartsWith(url + ": Bad Header: "));
}

// ---------------------------------------------------------------------------------------
// Body limit and gzip.

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // The byte at position i is i mod 251, so each position has a known value.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// A 70,000,000-byte body, sent with a length and chunked, is cut at kBodyLimit without an error.
// 89,478,488 is the base64 length of 67,108,864 bytes, 4 times 22,369,622. Comparing with == gives
// one boolean, so gtest does not print the huge strings on a mismatch.
TEST(RelayBody, LargeBodyCutAtLimitWithoutError) {
  const std::string expected = vk::base64_encode(pattern(app::relay::kBodyLimit));
  for (const char* variant : {"", "&chunked"}) {
    SCOPED_TRACE(variant);
    auto out = relay(
        {server().https_origin() + "big?n=70000000" + variant, "GET", std::nullopt, std::nullopt});
    ASSERT_TRUE(out.result.ok()) << out.result.error();
    EXPECT_EQ(out.result.value().status, 200);
    EXPECT_EQ(out.result.value().body.size(), 89'478'488u);
    EXPECT_TRUE(out.result.value().body == expected);
  }
}

TEST(RelayBody, BodyJustUnderLimitComesWhole) {
  // 1,000,003 bytes stay under the limit and must arrive complete.
  auto out = relay({server().https_origin() + "big?n=1000003", "GET", std::nullopt, std::nullopt});
  ASSERT_TRUE(out.result.ok()) << out.result.error();
  EXPECT_TRUE(body_text(out.result.value()) == pattern(1000003));
}

struct GzipCase {
  const char* name;
  std::string coding;  // query value of ce
  // decoded says whether the body should come back as the plain text.
  bool decoded;
  std::string more = "";  // further query parameters
  std::string text = "Hallo Welt";
  const char* endless = nullptr;  // the id of bytes without end after the members
};

class Gzip : public testing::TestWithParam<GzipCase> {};

TEST_P(Gzip, DecodedOnlyForExactCoding) {
  const GzipCase& c = GetParam();
  // The endless id, if any, is appended so the server follows the gzip members with bytes that
  // never end.
  std::string more = c.more + (c.endless ? std::string("&endless=") + c.endless : "");
  auto out = relay({server().https_origin() + "gzip?text=Hallo%20Welt&ce=" + c.coding + more, "GET",
                    std::nullopt, std::nullopt});
  ASSERT_TRUE(out.result.ok()) << out.result.error();
  const auto& headers = out.result.value().headers;
  // The server marks its compressed answers with x-kind packed, which shows the header map
  // survived the decoding.
  EXPECT_EQ(headers.at("x-kind"), "packed");
  // Only "gzip" and "x-gzip", after trimming blanks, are decoded. "GZIP" and a chain stay packed,
  // with the gzip magic bytes 1F 8B still at the start. Decoding also removes content-encoding and
  // content-length from the map.
  if (c.decoded) {
    EXPECT_EQ(body_text(out.result.value()), c.text);
    if (c.endless) {
      EXPECT_LT(sent_by_endless(c.endless), app::relay::kBodyLimit);
    }
    EXPECT_FALSE(headers.contains("content-encoding"));
    EXPECT_FALSE(headers.contains("content-length"));
  } else {
    EXPECT_EQ(body_text(out.result.value()).substr(0, 2), "\x1F\x8B");
    EXPECT_TRUE(headers.contains("content-encoding"));
    EXPECT_TRUE(headers.contains("content-length"));
  }
}

// Two concatenated members become one text. Bytes after a member are ignored, and endless bytes
// after it are not read up to the limit.
INSTANTIATE_TEST_SUITE_P(
    Relay, Gzip,
    testing::Values(
        GzipCase{"Gzip", "gzip", true}, GzipCase{"XGzip", "x-gzip", true},
        GzipCase{"Blanks", "%20gzip%20", true}, GzipCase{"UpperCase", "GZIP", false},
        GzipCase{"Chain", "gzip,%20br", false},
        GzipCase{"TwoMembersAreOneBody", "gzip", true, "&members=2", "Hallo WeltHallo Welt"},
        GzipCase{"BytesAfterTheMemberIgnored", "gzip", true, "&junk=%00%00trailing"},
        GzipCase{"EndlessBytesAfterTheMemberNotRead", "gzip", true, "", "Hallo Welt", "gzip-junk"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Redirects.

std::string redirect_reply(int status, const std::string& location) {
  // The body "moved" is 5 bytes, matching the Content-Length.
  return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
         "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved";
}

struct RedirectCase {
  const char* name;
  int status;
  std::string method;
  std::vector<std::string> methods_received;  // empty second entry: not followed
  std::uint16_t final_status;
  bool endless_body = false;  // the redirect's chunked body never ends
  std::string location = "/echo";
};

class Redirects : public testing::TestWithParam<RedirectCase> {};

// Only methods other than GET and HEAD carry a body. The endless variant swaps in a chunked
// redirect whose body never ends, and the endless id is the case name.
TEST_P(Redirects, FollowTheMethodRules) {
  const RedirectCase& c = GetParam();
  std::optional<std::string> body;
  if (c.method != "GET" && c.method != "HEAD") body = "payload";
  std::string url = server().raw_url(redirect_reply(c.status, c.location));
  if (c.endless_body)
    url = server().raw_url("HTTP/1.1 " + std::to_string(c.status) + " Moved\r\nLocation: " +
                           c.location + "\r\nTransfer-Encoding: chunked\r\n\r\n") +
          "&endless=" + c.name;
  auto out = relay({url, c.method, body,
                    Headers{{"Cookie", "s=1"}, {"authorization", "Bearer t"}, {"X-Keep", "yes"}}});
  ASSERT_TRUE(out.result.ok()) << out.result.error();
  if (c.endless_body) {
    EXPECT_LT(sent_by_endless(c.name), app::relay::kBodyLimit);
  }
  EXPECT_EQ(out.result.value().status, c.final_status);
  std::vector<std::string> methods;
  for (const auto& r : out.received) methods.push_back(r.method);
  EXPECT_EQ(methods, c.methods_received);
  // A followed redirect reaches /echo with no body or length, even when the method is kept, and
  // with gzip requested again.
  if (out.received.size() == 2) {
    const auto& again = out.received[1];
    EXPECT_EQ(again.target, "/echo");
    EXPECT_EQ(again.body, "");
    EXPECT_THAT(again.values("content-length"), IsEmpty());
    EXPECT_THAT(again.values("cookie"), IsEmpty());
    EXPECT_THAT(again.values("authorization"), IsEmpty());
    EXPECT_THAT(again.values("x-keep"), ElementsAre("yes"));
    EXPECT_THAT(again.values("accept-encoding"), ElementsAre("gzip"));
  } else {
    // An unfollowed redirect is itself the answer, with its location and body. A 304 comes without
    // a body.
    EXPECT_EQ(out.result.value().headers.at("location"), c.location);
    EXPECT_EQ(body_text(out.result.value()), c.status == 304 ? "" : "moved");
  }
}

// 301, 302 and 303 turn POST and PUT into GET and keep HEAD. 307 and 308 are followed with the
// same method for GET and OPTIONS, but returned for POST, PUT and DELETE. 300, 304, 305, 306 and
// 399 are never followed, whatever their location.
INSTANTIATE_TEST_SUITE_P(
    Relay, Redirects,
    testing::Values(
        RedirectCase{"FoundAfterPostBecomesGet", 302, "POST", {"POST", "GET"}, 200},
        RedirectCase{"FoundWithEndlessBodyFollowed", 302, "GET", {"GET", "GET"}, 200, true},
        RedirectCase{"SeeOtherAfterPutBecomesGet", 303, "PUT", {"PUT", "GET"}, 200},
        RedirectCase{"MovedKeepsHead", 301, "HEAD", {"HEAD", "HEAD"}, 200},
        RedirectCase{"TemporaryAfterPostIsTheAnswer", 307, "POST", {"POST"}, 307},
        RedirectCase{"PermanentAfterDeleteIsTheAnswer", 308, "DELETE", {"DELETE"}, 308},
        RedirectCase{"TemporaryAfterGetFollowed", 307, "GET", {"GET", "GET"}, 200},
        RedirectCase{"PermanentAfterOptionsFollowed", 308, "OPTIONS", {"OPTIONS", "OPTIONS"}, 200},
        RedirectCase{"MultipleChoicesIsTheAnswer", 300, "GET", {"GET"}, 300},
        // A redirect that is not followed is the answer whatever its location's scheme.
        RedirectCase{"TemporaryAfterPostToFtpIsTheAnswer",
                     307,
                     "POST",
                     {"POST"},
                     307,
                     false,
                     "ftp://127.0.0.1/file"},
        RedirectCase{"PermanentAfterPutToMailtoIsTheAnswer",
                     308,
                     "PUT",
                     {"PUT"},
                     308,
                     false,
                     "mailto:someone@example.org"},
        RedirectCase{"TemporaryAfterDeleteToAnotherProgramIsTheAnswer",
                     307,
                     "DELETE",
                     {"DELETE"},
                     307,
                     false,
                     "myapp:open"},
        RedirectCase{"PermanentAfterPostToAnEmptyHostIsTheAnswer",
                     308,
                     "POST",
                     {"POST"},
                     308,
                     false,
                     "myapp://"},
        RedirectCase{"MultipleChoicesToFtpIsTheAnswer",
                     300,
                     "GET",
                     {"GET"},
                     300,
                     false,
                     "ftp://127.0.0.1/file"},
        RedirectCase{"NotModifiedToAnotherProgramIsTheAnswer",
                     304,
                     "GET",
                     {"GET"},
                     304,
                     false,
                     "myapp:open?x=1"},
        RedirectCase{"UseProxyToMailtoIsTheAnswer",
                     305,
                     "GET",
                     {"GET"},
                     305,
                     false,
                     "Mailto:someone@example.org"},
        RedirectCase{"UnusedToAnotherProgramIsTheAnswer",
                     306,
                     "POST",
                     {"POST"},
                     306,
                     false,
                     "myapp://host/a b"},
        RedirectCase{"OutsideTheRedirectRange", 399, "GET", {"GET"}, 399}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelayRedirects, FourFollowedTheFifthFails) {
  // Four hops plus the final page make five requests.
  auto four = relay({server().https_origin() + "hop?n=4", "GET", std::nullopt, std::nullopt});
  ASSERT_TRUE(four.result.ok()) << four.result.error();
  EXPECT_EQ(four.result.value().status, 200);
  EXPECT_EQ(body_text(four.result.value()), "arrived");
  EXPECT_EQ(four.received.size(), 5u);

  std::string url = server().https_origin() + "hop?n=5";
  // Five redirects fail after five requests, and the fifth location is never fetched.
  auto five = relay({url, "GET", std::nullopt, std::nullopt});
  ASSERT_FALSE(five.result.ok());
  EXPECT_EQ(five.result.error(), url + ": Too Many Redirects: reached max redirects (5)");
  EXPECT_EQ(five.received.size(), 5u);
}

TEST(RelayRedirects, LocationsResolvedAgainstTheCurrentUrl) {
  struct Case {
    std::string location;
    std::string target;
  };
  const std::string https = server().https_origin();
  // Each 302 comes from /dir/raw, so "rel" resolves to /dir/rel and "../up" to /up with the
  // fragment dropped. A scheme-relative "//host:port/" and a switch to the plain HTTP origin also
  // work. Spaces and UTF-8 bytes are percent-encoded in lower-case hex.
  for (const Case& c : {Case{"/abs?x=1", "/abs?x=1"}, Case{"rel", "/dir/rel"},
                        Case{"../up#frag", "/up"}, Case{"//" + https.substr(8) + "same", "/same"},
                        Case{server().http_origin() + "plain", "/plain"}, Case{"/a b", "/a%20b"},
                        Case{"/gr\xC3\xBC\xC3\x9F"
                             "e",
                             "/gr%c3%bc%c3%9fe"}}) {
    SCOPED_TRACE(c.location);
    auto out = relay({https + "dir/raw?r=" + vk_test::base64url(redirect_reply(302, c.location)),
                      "GET", std::nullopt, std::nullopt});
    ASSERT_TRUE(out.result.ok()) << out.result.error();
    EXPECT_EQ(body_text(out.result.value()), "ok");
    ASSERT_EQ(out.received.size(), 2u);
    EXPECT_EQ(out.received[1].target, c.target);
  }
}

TEST(RelayRedirects, BadLocations) {
  struct Case {
    int status;
    std::string method;
    std::string location;
    std::string error;  // after "<url>: "
  };
  // On a followed status, an unsupported scheme gives Unknown Scheme with the scheme lower-cased.
  // An unclosed IPv6 bracket or a port above 65535 gives Bad URL.
  for (const Case& c :
       {Case{302, "GET", "ftp://127.0.0.1/file", "Unknown Scheme: unknown scheme 'ftp'"},
        Case{302, "GET", "Mailto:someone@example.org", "Unknown Scheme: unknown scheme 'mailto'"},
        Case{302, "GET", "http://[::1", "Bad URL: Bad redirection: http://[::1"},
        // A location that cannot be resolved fails before the status and method are asked.
        Case{307, "POST", "myapp://[::1", "Bad URL: Bad redirection: myapp://[::1"},
        Case{300, "GET", "ftp://[::1", "Bad URL: Bad redirection: ftp://[::1"},
        Case{303, "GET", "myapp://host:99999/", "Bad URL: Bad redirection: myapp://host:99999/"}}) {
    SCOPED_TRACE(c.location);
    std::string url = server().raw_url(redirect_reply(c.status, c.location));
    auto out = relay({url, c.method, std::nullopt, std::nullopt});
    ASSERT_FALSE(out.result.ok());
    EXPECT_EQ(out.result.error(), url + ": " + c.error);
  }
}

// ---------------------------------------------------------------------------------------
// Transport errors.

TEST(RelayTransport, FailuresNameUrlAndKind) {
  struct Case {
    std::string url;
    std::string prefix;
  };
  const std::string https = server().https_origin();
  // Port 1 refuses the connection, a .invalid name never resolves, and a blank inside the host
  // fails parsing with no URL prefix.
  for (const Case& c :
       {Case{"https://127.0.0.1:1/x", "https://127.0.0.1:1/x: Connection Failed: Connect error: "},
        Case{"https://nohost.invalid/x",
             "https://nohost.invalid/x: Dns Failed: resolve dns name 'nohost.invalid:443': "},
        Case{"https://exa mple/", "Bad URL: failed to parse URL: "}}) {
    SCOPED_TRACE(c.url);
    auto out = relay({c.url, "GET", std::nullopt, std::nullopt});
    ASSERT_FALSE(out.result.ok());
    EXPECT_THAT(out.result.error(), StartsWith(c.prefix));
  }
}

TEST(RelayTransport, UntrustedCertificateFailsToConnect) {
  std::string url = server().https_origin() + "echo";
  // With a root that did not sign the server's certificate, the handshake fails and no request is
  // recorded.
  auto out =
      relay({url, "GET", std::nullopt, std::nullopt}, ClientSettings{server().foreign_root_pem()});
  ASSERT_FALSE(out.result.ok());
  EXPECT_THAT(out.result.error(),
              StartsWith(url + ": Connection Failed: tls connection init failed: "));
  EXPECT_THAT(out.received, IsEmpty());
}

TEST(RelayTransport, SystemStoreNeverConsulted) {
  // Point every place a TLS library might look at the test root: the exchange must still
  // trust only the anchors it was given.
  std::string root = server().trusted_root_file().string();
  // The third argument 1 overwrites any value already set.
  for (const char* var : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) setenv(var, root.c_str(), 1);
  setenv("SSL_CERT_DIR", server().trusted_root_file().parent_path().c_str(), 1);
  auto out = relay({server().https_origin() + "echo", "GET", std::nullopt, std::nullopt},
                   ClientSettings{server().foreign_root_pem()});
  // The variables are cleared before the assertions, so a failing assertion cannot leave them set
  // for later tests.
  for (const char* var : {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "SSL_CERT_DIR"}) unsetenv(var);
  ASSERT_FALSE(out.result.ok());
  EXPECT_THAT(out.result.error(), HasSubstr("Connection Failed: tls connection init failed"));
}

// The default settings' trust anchors are counted by their PEM begin markers. The loopback
// server's test root is not among them, so a relay through perform_relay_request fails the
// handshake.
TEST(RelayTransport, ProgramTrustsOnlyItsBuiltInRoots) {
  if (std::getenv("VESSIK_TEST_CA_FILE"))
    GTEST_SKIP() << "trust anchors come from VESSIK_TEST_CA_FILE";
  std::string pem(app::relay::default_client_settings().trust_anchors_pem);
  std::size_t roots = 0;
  for (auto at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1))
    ++roots;
  EXPECT_GT(roots, 100u);
  auto out = app::perform_relay_request(server().https_origin() + "echo", "GET", std::nullopt,
                                        std::nullopt);
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error(), HasSubstr("Connection Failed: tls connection init failed"));
}

TEST(RelayTransport, ProxyVariablesIgnored) {
  // Port 1 on loopback refuses connections, so success proves the proxy variables were not used.
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  auto out = relay({server().https_origin() + "echo", "GET", std::nullopt, std::nullopt});
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(out.result.ok()) << out.result.error();
}

TEST(RelayTransport, SilentPeerGivesUp) {
  ClientSettings impatient = trusting();
  // The silent endpoint never answers. With a 2-second limit, the exchange ends with Network
  // Error.
  impatient.silent_peer_timeout = std::chrono::seconds(2);
  std::string url = server().https_origin() + "silent";
  auto out = relay({url, "GET", std::nullopt, std::nullopt}, impatient);
  ASSERT_FALSE(out.result.ok());
  EXPECT_THAT(out.result.error(), StartsWith(url + ": Network Error: "));
}

}  // namespace
