// dispatch_command with the shell's real task run time and answer channel: which calls it
// takes, and that a taken call is answered once through its channel.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../fixtures/https/loopback_server.h"
#include "app/app.h"
#include "shell/bridge_channel.h"

namespace {

struct Delivered {
  std::optional<std::string> envelope;
};

std::shared_ptr<shell::InvokeResolver::Channel> channel(const std::string& command,
                                                        std::shared_ptr<Delivered> into) {
  return std::make_shared<shell::InvokeResolver::Channel>(
      command, [into](std::string envelope) { into->envelope = std::move(envelope); });
}

shell::Invoke call(const std::string& command, shell::Json args,
                   std::shared_ptr<shell::InvokeResolver::Channel> ch) {
  return shell::Invoke{
      command, std::move(args), {"main", "main"}, shell::InvokeResolver(std::move(ch)), {}};
}

// Answers reach the main thread's loop; run it here until one arrives.
std::string wait_for(const Delivered& d) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!d.envelope && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, FALSE);
  return d.envelope.value_or("(no answer)");
}

TEST(DispatchCommand, OtherNamesAreNotHandledAndNotAnswered) {
  for (const std::string& name :
       std::vector<std::string>{"vd_fetch ", "VD_FETCH", "vd_fetc", "", "plugin:opener|open_url"}) {
    auto delivered = std::make_shared<Delivered>();
    auto ch = channel(name, delivered);
    EXPECT_FALSE(app::dispatch_command(call(name, shell::Json::object(), ch))) << name;
    // The shell answers these itself; the dispatcher must not have used the channel.
    EXPECT_FALSE(ch->settled()) << name;
  }
}

TEST(DispatchCommand, VdFetchAnsweredThroughItsChannel) {
  auto& server = vk_test::LoopbackServer::shared();
  // Plain http keeps this test independent of which trust anchors the program loaded.
  setenv("VESSIK_TEST_PORTAL_ORIGIN", server.http_origin().c_str(), 1);
  struct Case {
    shell::Json args;
    std::string envelope;
  };
  for (
      const Case& c : {
          Case{{{"url", "https://elsewhere.example/"}, {"method", "GET"}},
               R"({"ok":false,"error":"nicht erlaubt"})"},
          Case{
              {{"method", "GET"}},
              R"({"ok":false,"error":"invalid args `url` for command `vd_fetch`: command vd_fetch missing required key url"})"},
          Case{
              {{"url",
                server.http_origin() + "raw?r=" +
                    vk_test::base64url(
                        "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nX-A: 1\r\n\r\nnope")},
               {"method", "GET"}},
              R"({"ok":true,"value":{"status":404,"headers":{"content-length":"4","x-a":"1"},"body":"bm9wZQ=="}})"},
      }) {
    auto delivered = std::make_shared<Delivered>();
    EXPECT_TRUE(app::dispatch_command(call("vd_fetch", c.args, channel("vd_fetch", delivered))));
    EXPECT_EQ(wait_for(*delivered), c.envelope);
  }
  unsetenv("VESSIK_TEST_PORTAL_ORIGIN");
}

}  // namespace
