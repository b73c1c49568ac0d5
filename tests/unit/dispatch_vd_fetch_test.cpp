// vd_fetch as the page calls it: which names the handler takes, the argument errors and
// their order, the portal-origin test, the answer's JSON, and the run time's join error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../fixtures/https/loopback_server.h"
#include "app/build_variant.h"
#include "app/relay_command.h"

namespace {

using app::RelayRequest;
using app::RelayResponse;
using app::VdFetchAnswer;
using shell::Json;

// Runs tasks and blocking jobs inline; can instead report every job as cancelled.
class InlineRuntime : public shell::TaskRuntime {
 public:
  // When set, each blocking job is reported as cancelled with the fixed join error instead of
  // being run, so the job's work and its exchange never happen.
  bool cancel_jobs = false;
  // Counts every blocking job handed over, whether cancelled or not; the origin test uses it to
  // show that a refused URL starts none.
  int jobs = 0;
  // Running the task at once means app::vd_fetch has done all its work, answer included, before it
  // returns. This is what lets run_vd_fetch read its results straight after the call.
  void spawn(std::function<void()> task) override { task(); }

 protected:
  void spawn_blocking_raw(std::function<void()> job,
                          std::function<void(std::optional<shell::JoinError>)> then) override {
    ++jobs;
    if (cancel_jobs) {
      then(shell::JoinError{"task 7 was cancelled"});
      return;
    }
    job();
    then(std::nullopt);
  }
};

// The resolver gets no channel because these tests take the answer through vd_fetch's callback
// instead.
shell::Invoke call_with(shell::InvokePayload payload) {
  return shell::Invoke{
      "vd_fetch", std::move(payload), {"main", "main"}, shell::InvokeResolver(nullptr), {}};
}

// The answer's JSON text or error text, whichever it holds.
std::string text_of(const VdFetchAnswer& a) { return a.ok() ? a.value() : a.error(); }

// Records one run: each answer given, each request passed to the exchange, and the number of
// blocking jobs.
struct Calls {
  std::vector<VdFetchAnswer> answers;
  std::vector<RelayRequest> exchanged;
  int jobs = 0;
};

// The exchange callback records its request and returns reply whatever it is asked. By default
// that is a successful empty response, so an allowed URL leads to an ok answer.
Calls run_vd_fetch(shell::InvokePayload payload,
                   shell::Result<RelayResponse> reply = RelayResponse{}, bool cancel = false) {
  Calls run;
  InlineRuntime runtime;
  runtime.cancel_jobs = cancel;
  app::vd_fetch(
      call_with(std::move(payload)), runtime,
      [&](RelayRequest r) {
        run.exchanged.push_back(std::move(r));
        return reply;
      },
      [&](VdFetchAnswer a) { run.answers.push_back(std::move(a)); });
  run.jobs = runtime.jobs;
  return run;
}

// Gives the portal origin from this build's variant; the origin test pins it to its expected
// value.
std::string origin() { return std::string(app::variant::portal_origin()); }

// Only exact byte equality counts: surrounding spaces, a different case, a prefix, a hyphen or a
// trailing NUL inside the string all fail.
TEST(VdFetchName, OnlyTheExactNameIsHandled) {
  EXPECT_TRUE(app::is_vd_fetch_command("vd_fetch"));
  for (const std::string& name :
       std::vector<std::string>{"vd_fetch ", " vd_fetch", "VD_FETCH", "Vd_fetch", "vd_fetc",
                                "vd-fetch", "", "plugin:vd_fetch", std::string("vd_fetch\0", 9)}) {
    EXPECT_FALSE(app::is_vd_fetch_command(name)) << '"' << name << '"';
  }
}

// The comparison is a plain byte prefix of the origin, so "../../elsewhere" after it is still
// allowed. Any change in case, an explicit port, another scheme, a longer host or a missing final
// "/" is refused.
TEST(VdFetchOrigin, PlainBytewisePrefix) {
  const std::string o = origin();
  ASSERT_EQ(o, "https://portal.halvoren.example/");
  struct Case {
    std::string url;
    bool allowed;
  };
  for (const Case& c :
       {Case{o, true}, Case{o + "api/fn?x=1#f", true}, Case{o + "../../elsewhere", true},
        Case{o.substr(0, o.size() - 1), false}, Case{"https://PORTAL.halvoren.example/", false},
        Case{"HTTPS://portal.halvoren.example/", false},
        Case{"https://portal.halvoren.example:443/", false},
        Case{"http://portal.halvoren.example/", false},
        Case{"https://portal.halvoren.example.evil.test/", false},
        Case{"https://portal.halvoren.exampl/", false}, Case{" " + o, false},
        Case{"https://portal.halvoren.example%2F", false}, Case{"", false}}) {
    // Each URL is checked both through the helper and end to end through vd_fetch, and the two
    // results must agree.
    EXPECT_EQ(app::within_portal_origin(c.url, o), c.allowed) << c.url;
    auto run = run_vd_fetch(Json{{"url", c.url}, {"method", "GET"}});
    ASSERT_EQ(run.answers.size(), 1u);
    if (c.allowed) {
      EXPECT_TRUE(run.answers[0].ok()) << c.url;
      ASSERT_EQ(run.exchanged.size(), 1u);
      EXPECT_EQ(run.exchanged[0].url, c.url);
    } else {
      EXPECT_FALSE(run.answers[0].ok());
      EXPECT_EQ(text_of(run.answers[0]), "nicht erlaubt");
      // A refused URL is answered before any blocking job is started.
      EXPECT_EQ(run.jobs, 0) << "no job for a refused URL";
    }
  }
}

// url is read before method, and every argument is read before the origin test; each error names
// its key and the reason. An absent key reports a missing required key, a present null reports an
// invalid type, and the key "URL" does not stand in for "url".
TEST(VdFetchArgs, ErrorsNameTheFirstBadArgument) {
  const std::string ok = origin() + "x";
  struct Case {
    Json args;
    std::string error;
  };
  auto err = [](const char* key, const std::string& reason) {
    return "invalid args `" + std::string(key) + "` for command `vd_fetch`: " + reason;
  };
  for (const Case& c : {
           // An array payload is treated like an object without "url", so the url key is reported
           // as missing.
           Case{Json::object(), err("url", "command vd_fetch missing required key url")},
           Case{Json::array(), err("url", "command vd_fetch missing required key url")},
           Case{Json{{"URL", ok}, {"method", "GET"}},
                err("url", "command vd_fetch missing required key url")},
           Case{Json{{"url", ok}}, err("method", "command vd_fetch missing required key method")},
           Case{Json{{"url", nullptr}, {"method", "GET"}},
                err("url", "invalid type: null, expected a string")},
           Case{Json{{"url", 5}}, err("url", "invalid type: integer `5`, expected a string")},
           Case{Json{{"url", ok}, {"method", true}},
                err("method", "invalid type: boolean `true`, expected a string")},
           Case{Json{{"url", ok}, {"method", -3}},
                err("method", "invalid type: integer `-3`, expected a string")},
           Case{Json{{"url", ok}, {"method", "GET"}, {"body", 1.5}},
                err("body", "invalid type: floating point `1.5`, expected a string")},
           Case{Json{{"url", ok}, {"method", "GET"}, {"body", Json::array()}},
                err("body", "invalid type: sequence, expected a string")},
           Case{Json{{"url", ok}, {"method", "GET"}, {"body", Json::object()}},
                err("body", "invalid type: map, expected a string")},
           Case{Json{{"url", ok}, {"method", "GET"}, {"headers", "a\"b"}},
                err("headers", "invalid type: string \"a\\\"b\", expected a map")},
           Case{Json{{"url", ok}, {"method", "GET"}, {"headers", {{"a", "1"}, {"b", 2}}}},
                err("headers", "invalid type: integer `2`, expected a string")},
           Case{Json{{"url", ok}, {"method", "GET"}, {"headers", {{"a", nullptr}}}},
                err("headers", "invalid type: null, expected a string")},
           // All four arguments are read before the URL is tested.
           Case{Json{{"url", "https://elsewhere.example/"},
                     {"method", "GET"},
                     {"headers", Json::array()}},
                err("headers", "invalid type: sequence, expected a map")},
           Case{Json{{"url", "https://elsewhere.example/"}, {"method", 1}},
                err("method", "invalid type: integer `1`, expected a string")},
           Case{Json{{"url", "https://elsewhere.example/"}, {"method", "GET"}}, "nicht erlaubt"},
       }) {
    // Every case must get exactly one answer and no exchange, including the last one, whose
    // arguments are all valid but whose URL is refused.
    auto run = run_vd_fetch(c.args);
    ASSERT_EQ(run.answers.size(), 1u) << c.args.dump();
    EXPECT_FALSE(run.answers[0].ok());
    EXPECT_EQ(text_of(run.answers[0]), c.error) << c.args.dump();
    EXPECT_TRUE(run.exchanged.empty());
  }
}

// A raw bytes payload has no keys at all, so reading the first argument, url, fails with a message
// of its own.
TEST(VdFetchArgs, BytesPayloadFailsForUrl) {
  auto run = run_vd_fetch(std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_EQ(run.answers.size(), 1u);
  EXPECT_EQ(text_of(run.answers[0]),
            "invalid args `url` for command `vd_fetch`: command vd_fetch expected a value for key "
            "url but the IPC "
            "call used a bytes payload");
}

// An absent body and a null body both reach the exchange as no body, while an empty string stays
// an empty body. Headers that are absent, null or an empty object all count as no headers.
TEST(VdFetchArgs, AbsentNullAndEmptyMeanTheSame) {
  const std::string url = origin() + "fn";
  struct Case {
    Json args;
    std::optional<std::string> body;
    bool has_headers;
  };
  for (const Case& c : {
           Case{Json{{"url", url}, {"method", "POST"}}, std::nullopt, false},
           Case{Json{{"url", url}, {"method", "POST"}, {"body", nullptr}, {"headers", nullptr}},
                std::nullopt, false},
           Case{Json{{"url", url}, {"method", "POST"}, {"body", ""}, {"headers", Json::object()}},
                "", false},
           Case{Json{{"url", url},
                     {"method", "post"},
                     {"body", "x"},
                     {"headers", {{"A", "1"}, {"a", "2"}}},
                     {"extra", 1}},
                "x", true},
       }) {
    auto run = run_vd_fetch(c.args);
    ASSERT_EQ(run.exchanged.size(), 1u) << c.args.dump();
    const RelayRequest& r = run.exchanged[0];
    EXPECT_EQ(r.method, c.args["method"].get<std::string>());
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers.has_value() && !r.headers->empty(), c.has_headers);
    if (c.has_headers) {
      // Header names keep their case, so "A" and "a" are two separate headers; the unknown "extra"
      // key is ignored.
      EXPECT_EQ(*r.headers, (std::map<std::string, std::string>{{"A", "1"}, {"a", "2"}}));
    }
  }
}

// The test program takes its origin from the environment; one without the final "/" would
// let the prefix test pass other hosts, so the program does not start with it.
TEST(VdFetchOrigin, TestProgramRefusesAnOriginWithoutFinalSlash) {
  // No display, and a hard end, in case the program came up after all.
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY VESSIK_TEST_PORTAL_ORIGIN=https://127.0.0.1:9 "
      "timeout -s KILL 20 " VK_BINARY_DIR "/vessik-compressor-test 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[512];
  // Reads until end of file so that all of the program's output, standard error included, is
  // collected.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  // timeout kills the program with SIGKILL and then exits with 137, which would mean the program
  // was still running after 20 seconds instead of refusing to start.
  EXPECT_NE(WEXITSTATUS(status), 137) << "the program started";
  EXPECT_THAT(text, testing::HasSubstr("Vessik App konnte nicht gestartet werden: "
                                       "VESSIK_TEST_PORTAL_ORIGIN must end with \"/\", got "
                                       "\"https://127.0.0.1:9\""));
}

// Keys come out as status, headers and body in that order, with no spaces. Header names appear in
// byte order ("a" before "x-q", though given the other way round), and quotes, tab and backslash
// are escaped. The body text is copied as given.
TEST(VdFetchAnswerJson, CompactWithKeysInOrder) {
  struct Case {
    RelayResponse response;
    std::string json;
  };
  for (const Case& c : {
           Case{{204, {}, ""}, R"({"status":204,"headers":{},"body":""})"},
           Case{{404, {{"x-q", "say \"hi\"\t\\"}, {"a", "1"}}, "bm8="},
                R"({"status":404,"headers":{"a":"1","x-q":"say \"hi\"\t\\"},"body":"bm8="})"},
           Case{{65535, {}, "QQ=="}, R"({"status":65535,"headers":{},"body":"QQ=="})"},
       }) {
    EXPECT_EQ(app::relay_response_json(c.response), c.json);
    // The same text must come back as the ok value when the exchange returns this response through
    // vd_fetch.
    auto run = run_vd_fetch(Json{{"url", origin()}, {"method", "GET"}}, c.response);
    ASSERT_EQ(run.answers.size(), 1u);
    EXPECT_TRUE(run.answers[0].ok());
    EXPECT_EQ(text_of(run.answers[0]), c.json);
  }
}

TEST(VdFetchOutcome, ExchangeErrorAndJoinErrorReject) {
  auto failed = run_vd_fetch(Json{{"url", origin()}, {"method", "GET"}},
                             shell::Result<RelayResponse>::failure("https://x/: Dns Failed: nope"));
  ASSERT_EQ(failed.answers.size(), 1u);
  EXPECT_FALSE(failed.answers[0].ok());
  EXPECT_EQ(text_of(failed.answers[0]), "https://x/: Dns Failed: nope");

  // With the job cancelled the exchange is never called, and the join error's text becomes the
  // answer.
  auto cancelled = run_vd_fetch(Json{{"url", origin()}, {"method", "GET"}}, RelayResponse{}, true);
  ASSERT_EQ(cancelled.answers.size(), 1u);
  EXPECT_FALSE(cancelled.answers[0].ok());
  EXPECT_EQ(text_of(cancelled.answers[0]), "task 7 was cancelled");
  EXPECT_TRUE(cancelled.exchanged.empty());
}

// The whole road below the shell: arguments, origin test and the real exchange with the
// loopback server, whose 404 comes back as an ordinary answer.
TEST(VdFetchOutcome, RelaysThroughTheRealExchange) {
  auto& server = vk_test::LoopbackServer::shared();
  // The portal origin is pointed at the loopback server's https origin so that the raw URL passes
  // the origin test.
  setenv("VESSIK_TEST_PORTAL_ORIGIN", server.https_origin().c_str(), 1);
  std::string url =
      server.raw_url("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nX-A: 1\r\n\r\nnope");
  Calls run;
  InlineRuntime runtime;
  app::vd_fetch(
      call_with(Json{{"url", url}, {"method", "GET"}}), runtime,
      [&](RelayRequest r) {
        return app::relay::exchange({server.trusted_root_pem()}, std::move(r));
      },
      [&](VdFetchAnswer a) { run.answers.push_back(std::move(a)); });
  // The variable is unset before the assertions, because a failing ASSERT returns early and would
  // leave the origin set for later tests.
  unsetenv("VESSIK_TEST_PORTAL_ORIGIN");
  ASSERT_EQ(run.answers.size(), 1u);
  EXPECT_TRUE(run.answers[0].ok()) << text_of(run.answers[0]);
  // The server's 404 arrives as an ordinary ok answer, with lower-cased header names and the body
  // base64-encoded.
  EXPECT_EQ(text_of(run.answers[0]),
            R"({"status":404,"headers":{"content-length":"4","x-a":"1"},"body":"bm9wZQ=="})");
}

}  // namespace
