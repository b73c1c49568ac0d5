/*
 * Table test of app::allow_navigation. Each case gives a URL as already parsed (scheme, optional
 * host, serialized form) and says whether the policy must refuse it and hand it to the browser
 * callback. In this table, only http and https URLs whose host is neither localhost nor a name
 * ending in ".localhost" go out. That includes loopback IP literals and "localhost." with its
 * final dot. Every other scheme in the table, and the local scheme, stays in the view.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_window.h"

namespace {

struct Case {
  const char* what;
  shell::NavigationUrl url;  // as the web view's URL parser hands it over
  bool opened_outside;       // sent to the default browser and cancelled
};

// The local scheme comes from shell::local_scheme, so the first case follows whatever scheme the
// shell registers.
TEST(NavigationPolicy, KeepsLocalPagesAndSendsOutsideWebAddressesToTheBrowser) {
  const std::string local(shell::local_scheme());
  const Case cases[] = {
      {"own page", {local, "localhost", local + "://localhost/index.html"}, false},
      {"https outside", {"https", "example.com", "https://example.com/a?b#c"}, true},
      {"http outside", {"http", "halvoren.example", "http://halvoren.example/"}, true},
      {"localhost", {"http", "localhost", "http://localhost/"}, false},
      {"localhost with port", {"http", "localhost", "http://localhost:8080/x"}, false},
      {"under .localhost", {"https", "x.localhost", "https://x.localhost/"}, false},
      {"only starts with localhost",
       {"https", "localhost.evil.example", "https://localhost.evil.example/"},
       true},
      {"localhost with a final point", {"http", "localhost.", "http://localhost./"}, true},
      {"bare .localhost label", {"http", ".localhost", "http://.localhost/"}, false},
      {"loopback v4", {"http", "127.0.0.1", "http://127.0.0.1/"}, true},
      {"loopback v6", {"http", "[::1]", "http://[::1]/"}, true},
      {"about:blank", {"about", std::nullopt, "about:blank"}, false},
      {"data", {"data", std::nullopt, "data:text/html,hi"}, false},
      {"blob with an outside origin",
       {"blob", std::nullopt, "blob:https://example.com/5a1d"},
       false},
      {"asset", {"asset", "localhost", "asset://localhost/x"}, false},
      {"mailto", {"mailto", std::nullopt, "mailto:a@example.com"}, false},
      {"ftp with host", {"ftp", "example.com", "ftp://example.com/f"}, false},
      {"file without host", {"file", std::nullopt, "file:///etc/hosts"}, false},
      {"file with host", {"file", "server", "file://server/share"}, false},
      {"own-scheme look-alike", {"shel", "example.com", "shel://example.com/"}, false},
  };
  for (const auto& c : cases) {
    // Every address the callback receives is collected, so a second call or a different address
    // would make the comparison fail.
    std::vector<std::string> opened;
    const bool allowed = app::allow_navigation(
        c.url, [&](std::string_view address) { opened.emplace_back(address); });
    // allowed and opened must agree: a refused URL is passed on exactly once, in its serialized
    // form, and an allowed one not at all.
    EXPECT_EQ(allowed, !c.opened_outside) << c.what;
    EXPECT_EQ(opened, c.opened_outside ? std::vector<std::string>{c.url.serialized}
                                       : std::vector<std::string>{})
        << c.what;
  }
}

}  // namespace
