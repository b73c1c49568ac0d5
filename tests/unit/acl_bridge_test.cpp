// The host bridge's reading of one call and its decision where the call goes.
#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "shell/bridge_message.h"

namespace {

using shell::Json;
using namespace shell::bridge;

// parse_message is given this key, and each call text starts with it. The tests change it only by
// single edits.
constexpr std::string_view kKey = "rQ9w.:B+#kX=3p!Lz@0a";

// The isolated world's wrapper around a call text.
std::string wrap(const std::string& call, const std::string& url = "shell://localhost/index.html") {
  return Json{{"url", url}, {"call", call}}.dump();
}

// The key is kept as the first member, and the remaining fields follow in Json's iteration order.
std::string call_text(const Json& fields) {
  // The page-world bridge writes the key first.
  std::string text = R"({"key":)" + Json(std::string(kKey)).dump();
  for (const auto& [k, v] : fields.items()) text += "," + Json(k).dump() + ":" + v.dump();
  return text + "}";
}

// Without the exact key first, a message comes back as Dropped. That includes a text that would
// otherwise be malformed, such as a lone surrogate or an unclosed run of arrays right after the
// key.
TEST(AclBridgeMessage, DropsEverythingWithoutTheKey) {
  // This differs from kKey in its first character only.
  const std::string altered = "sQ9w.:B+#kX=3p!Lz@0a";
  const std::string drops[] = {
      "",
      "not json",
      "[]",
      wrap("{}"),
      wrap(R"({"cmd":"plugin:app|version"})"),
      wrap(R"({"key":null,"cmd":"plugin:app|version"})"),
      wrap(R"({"key":12,"cmd":"plugin:app|version"})"),
      wrap(Json{{"key", altered}, {"cmd", "plugin:app|version"}}.dump()),
      wrap(Json{{"key", std::string(kKey) + " "}, {"cmd", "plugin:app|version"}}.dump()),
      wrap(Json{{"key", std::string(kKey).substr(1)}, {"cmd", "plugin:app|version"}}.dump()),
      wrap("{\"key\":\"" + altered + "\",\"cmd\":\"x\",\"args\":\"\\ud800\"}"),
      wrap("{\"key\":\"" + std::string(kKey) + "\"" + std::string(10, '[')),  // no "," after key
      // The location and the call come from the isolated world, in this form only.
      Json{{"call", call_text({{"cmd", "x"}})}}.dump(),
      Json{{"url", 1}, {"call", call_text({{"cmd", "x"}})}}.dump(),
      Json{{"url", "shell://localhost/"}, {"call", Json::parse(call_text({{"cmd", "x"}}))}}.dump(),
  };
  for (const std::string& text : drops)
    EXPECT_TRUE(std::holds_alternative<Dropped>(parse_message(text, kKey))) << text;
}

// Once the key checks out, faults in the rest of the call come back as Malformed with an error
// text. Each case checks only a substring of that text.
TEST(AclBridgeMessage, MalformedCallsWithTheKeyAreAnswered) {
  struct Case {
    std::string call;
    std::string error;  // a part of the error text
  };
  std::string deep = std::string(200, '[') + std::string(200, ']');
  const Case cases[] = {
      {call_text({}), "command name must be a string"},
      {call_text({{"cmd", 7}}), "command name must be a string"},
      {call_text({{"cmd", ""}}), "command name is empty"},
      {call_text({{"cmd", std::string(2000, 'a')}}), "longer than 1024 bytes"},
      {call_text({{"cmd", "x"}, {"args", {1, 2}}}), "arguments of x must be an object"},
      {call_text({{"cmd", "x"}, {"args", "text"}}), "must be an object"},
      {call_text({{"cmd", "x"}, {"args", Json::object()}, {"bytes", "AAAA"}}), "not both"},
      {call_text({{"cmd", "x"}, {"bytes", "AAA"}}), "not valid Base64"},
      {call_text({{"cmd", "x"}, {"bytes", "A==="}}), "not valid Base64"},
      {call_text({{"cmd", "x"}, {"bytes", "AB=C"}}), "not valid Base64"},
      {call_text({{"cmd", "x"}, {"bytes", 5}}), "not valid Base64"},
      {R"({"key":")" + std::string(kKey) + R"(","cmd":"x","args":{"a":)" + deep + "}}",
       "nested deeper than 128"},
      {R"({"key":")" + std::string(kKey) + R"(","cmd":"x","args":{"s":"\ud800"}})",
       "not valid JSON"},
  };
  for (const Case& c : cases) {
    const Message m = parse_message(wrap(c.call), kKey);
    // ASSERT ends the test on a wrong kind, before std::get could throw.
    ASSERT_TRUE(std::holds_alternative<Malformed>(m)) << c.call.substr(0, 200);
    EXPECT_NE(std::get<Malformed>(m).error.find(c.error), std::string::npos)
        << std::get<Malformed>(m).error;
  }
}

// Missing or null args give an empty object, and bytes give the decoded bytes. Example: "AQL6" is
// 000000 010000 001011 111010, which regroups into 1, 2, 250. In "AQI=" the padding drops the last
// byte, leaving 1, 2.
TEST(AclBridgeMessage, ReadsCommandLocationAndPayload) {
  struct Case {
    std::string call;
    shell::InvokePayload payload;
  };
  const Case cases[] = {
      {call_text({{"cmd", "vd_fetch"}}), Json::object()},
      {call_text({{"cmd", "vd_fetch"}, {"args", nullptr}}), Json::object()},
      {call_text({{"cmd", "vd_fetch"}, {"args", {{"url", "https://x/"}, {"n", {1, 2}}}}}),
       Json{{"url", "https://x/"}, {"n", {1, 2}}}},
      {call_text({{"cmd", "vd_fetch"}, {"bytes", ""}}), std::vector<std::uint8_t>{}},
      {call_text({{"cmd", "vd_fetch"}, {"bytes", "AQL6"}}), std::vector<std::uint8_t>{1, 2, 250}},
      {call_text({{"cmd", "vd_fetch"}, {"bytes", "AQI="}}), std::vector<std::uint8_t>{1, 2}},
      {call_text({{"cmd", "vd_fetch"}, {"bytes", "AQ=="}}), std::vector<std::uint8_t>{1}},
  };
  for (const Case& c : cases) {
    // The URL passes through unchanged even as a data: URL. Locality is judged apart from parsing,
    // by is_local_url.
    const Message m = parse_message(wrap(c.call, "data:text/html,x"), kKey);
    ASSERT_TRUE(std::holds_alternative<Call>(m)) << c.call;
    const Call& call = std::get<Call>(m);
    EXPECT_EQ(call.command, "vd_fetch");
    EXPECT_EQ(call.url, "data:text/html,x");
    EXPECT_EQ(call.payload, c.payload) << c.call;
  }
  // Nesting up to the limit is fine.
  std::string deep = std::string(120, '[') + std::string(120, ']');
  const Message m = parse_message(
      wrap(R"({"key":")" + std::string(kKey) + R"(","cmd":"x","args":{"a":)" + deep + "}}"), kKey);
  EXPECT_TRUE(std::holds_alternative<Call>(m));
}

// Only the origin itself, or the origin followed by "/", "?" or "#", is local. A longer host, a
// port, upper case, user info, another scheme, or the origin inside a data: URL all fail.
TEST(AclBridgeMessage, LocalOrigin) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"shell://localhost/index.html", true},
      {"shell://localhost/", true},
      {"shell://localhost", true},
      {"shell://localhost?x", true},
      {"shell://localhost#x", true},
      {"shell://localhost.evil/", false},
      {"shell://localhost:80/", false},
      {"shell://LOCALHOST/", false},
      {"shell://user@localhost/", false},
      {"shells://localhost/", false},
      {"http://localhost/", false},
      {"data:text/html,shell://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_local_url(c.url, "shell://localhost"), c.local) << c.url;
}

TEST(AclBridgeRoute, DecisionOrder) {
  const shell::acl::Table table = app::build_access_control_table();
  shell::acl::Table with_app_manifest = app::build_access_control_table();
  // With an application manifest, local application commands need a grant too.
  with_app_manifest.has_app_manifest = true;
  struct Case {
    const shell::acl::Table* table;
    const char* command;
    bool local;
    bool granted;
    Route::Kind kind;
    const char* plugin;
    const char* name;
  };
  // Arguments are table, command, local, granted. A command without the "plugin:" prefix is an
  // application command and passes from a local page without a grant, unless the table has a
  // manifest. Remote pages always need the grant.
  const Case cases[] = {
      // Application commands from local pages go to the handler whatever the lookup gave.
      {&table, "vd_fetch", true, false, Route::kApplication, "", "vd_fetch"},
      {&table, "no_such_command", true, false, Route::kApplication, "", "no_such_command"},
      {&table, "vd_fetch", false, false, Route::kRefused, "", ""},
      {&with_app_manifest, "vd_fetch", true, false, Route::kRefused, "", ""},
      {&with_app_manifest, "vd_fetch", true, true, Route::kApplication, "", "vd_fetch"},
      {&table, "vd_fetch", false, true, Route::kApplication, "", "vd_fetch"},
      // Plug-in commands need an entry, also from local pages.
      {&table, "plugin:app|version", true, true, Route::kPlugin, "app", "version"},
      {&table, "plugin:opener|open_url", true, true, Route::kPlugin, "opener", "open_url"},
      {&table, "plugin:window|set_title", true, false, Route::kRefused, "", ""},
      {&table, "plugin:fs|read_file", true, false, Route::kRefused, "", ""},
      {&table, "plugin:app", true, true, Route::kNotFound, "", ""},
      {&table, "plugin:|x", true, true, Route::kPlugin, "", "x"},
  };
  for (const Case& c : cases) {
    const Route r = route_call(*c.table, c.command, c.local, c.granted);
    EXPECT_EQ(r.kind, c.kind) << c.command;
    if (r.kind == Route::kPlugin) {
      EXPECT_EQ(r.plugin, c.plugin);
      EXPECT_EQ(r.command, c.name);
    } else if (r.kind == Route::kApplication) {
      EXPECT_EQ(r.command, c.name);
    } else if (r.kind == Route::kNotFound) {
      EXPECT_EQ(r.error, command_not_found(c.command));
    } else {
      // rfind at position 0 returns 0 only when the error starts with "<command> not allowed".
      EXPECT_EQ(r.error.rfind(std::string(c.command) + " not allowed", 0), 0u) << r.error;
    }
  }
}

// A refusal lists the permissions the table ties to the command, or says none is associated.
// command_not_found keeps the name as given, trailing space included.
TEST(AclBridgeRoute, RefusalNamesThePermissions) {
  const shell::acl::Table table = app::build_access_control_table();
  EXPECT_EQ(route_call(table, "plugin:window|set_title", true, false).error,
            "plugin:window|set_title not allowed. Permissions associated with this command: "
            "core:window:allow-set-title");
  EXPECT_EQ(route_call(table, "plugin:opener|open_path", true, false).error,
            "plugin:opener|open_path not allowed. Permissions associated with this command: "
            "opener:allow-open-path");
  EXPECT_EQ(route_call(table, "plugin:fs|read_file", true, false).error,
            "plugin:fs|read_file not allowed. No permission is associated with this command");
  EXPECT_EQ(command_not_found("vd_fetch "), "command vd_fetch  not found");
}

}  // namespace
