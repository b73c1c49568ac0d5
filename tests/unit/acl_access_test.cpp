// The pattern matcher and the table lookup of one call.
#include <gtest/gtest.h>

#include "app/app.h"
#include "shell/acl.h"

namespace {

using shell::acl::CallOrigin;
using shell::acl::Pattern;
using shell::acl::ResolvedCommand;
using shell::acl::Table;

// A pattern is matched against the whole text, case-sensitively. Only "*" is special, and it
// matches any run of characters, empty or holding slashes and backslashes.
TEST(AclPattern, Matches) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Example: "a*c" matches "abcbc" by letting "*" take "bcb" before the final c, but "abcb" fails
  // because the text does not end in c. "*.example" fails on a longer host for the same reason.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main ", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "a/b\\c", true},
      {"https://*", "https://", true},
      {"https://*", "https://halvoren.example/a?b#c", true},
      {"https://*", "HTTPS://halvoren.example", false},
      {"https://*", "http://halvoren.example", false},
      {"https://*", " https://halvoren.example", false},
      {"mailto:*", "mailto:", true},
      {"mailto:*", "mailto", false},
      {"tel:*", "tel:+49", true},
      {"http://*", "file:///etc/passwd", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "a/x\\b//c", true},
      {"a*b*c", "acb", false},
      {"a*c", "abcbc", true},
      {"a*c", "abcb", false},
      {"*.example", "x.example", true},
      {"*.example", "x.example.org", false},
      {"**", "anything", true},
      {"a?c", "abc", false},  // "?" and "[" are literal characters here
      {"a?c", "a?c", true},
      {"[ab]", "a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Pattern(c.pattern).matches(c.text), c.match)
        << '"' << c.pattern << "\" vs \"" << c.text << '"';
}

TEST(AclPattern, LongTextsStayFast) {
  // A back-tracking matcher that recursed per "*" would take exponential time here.
  const std::string text(20000, 'a');
  // No "b" appears in the 20000 characters, so only a matcher that gives up without trying every
  // split of the text finishes in time.
  EXPECT_FALSE(Pattern("*a*a*a*a*a*a*a*b").matches(text));
  EXPECT_TRUE(Pattern("*a*a*a*a*a*a*a*").matches(text));
}

CallOrigin local() { return {true, "shell://localhost/index.html"}; }
// The two helpers differ only in the flag. Remote with the local page's own URL is refused in
// ProgramTable, so the flag, not the URL, decides locality.
CallOrigin remote(const char* url) { return {false, url}; }

// The program's table admits three plug-in commands, only for window "main" from a local page. The
// command name and the label must match byte for byte.
TEST(AclResolve, ProgramTable) {
  const Table t = app::build_access_control_table();
  struct Case {
    const char* command;
    const char* window;
    CallOrigin origin;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:app|version", "main", local(), true},
      {"plugin:window|inner_size", "main", local(), true},
      {"plugin:opener|open_url", "main", local(), true},
      {"plugin:window|set_title", "main", local(), false},
      {"plugin:webview|print", "main", local(), false},
      {"plugin:opener|open_path", "main", local(), false},
      {"plugin:fs|read_file", "main", local(), false},
      {"plugin:app|version ", "main", local(), false},
      {"plugin:App|version", "main", local(), false},
      {"plugin:core:app|version", "main", local(), false},
      {"plugin:app|version", "main2", local(), false},
      {"plugin:app|version", "Main", local(), false},
      {"plugin:app|version", "main", remote("https://halvoren.example/"), false},
      {"plugin:app|version", "main", remote("shell://localhost/index.html"), false},
      {"vd_fetch", "main", local(), false},  // no entry; let through by a rule of its own
  };
  for (const Case& c : cases) {
    // "main" is passed as both the window label and the web-view label. A command is allowed when
    // at least one entry matches.
    const auto got = shell::acl::resolve_access(t, c.command, c.window, "main", c.origin);
    EXPECT_EQ(!got.empty(), c.allowed) << c.command << " in " << c.window;
  }
}

// "both" has a local entry for window "main" and a remote entry for one URL pattern and web views
// "view-*". The other two commands are allowed locally but carry a deny entry for the remote or
// the local context.
Table handmade() {
  Table t;
  ResolvedCommand local_main;
  local_main.windows.emplace_back("main");
  ResolvedCommand remote_any;
  remote_any.context.local = false;
  remote_any.context.remote_url = Pattern("https://portal.example/*");
  remote_any.webviews.emplace_back("view-*");
  t.allowed_commands["plugin:x|both"] = {local_main, remote_any};
  t.allowed_commands["plugin:x|denied_remotely"] = {local_main};
  // A copy of the remote context with no labels left, so the deny entry names only the context.
  ResolvedCommand deny_remote = remote_any;
  deny_remote.webviews.clear();
  t.denied_commands["plugin:x|denied_remotely"] = {deny_remote};
  // Default-constructed, it has no labels; the denied_locally case shows that it counts as the
  // local context.
  ResolvedCommand deny_local;
  t.allowed_commands["plugin:x|denied_locally"] = {local_main};
  t.denied_commands["plugin:x|denied_locally"] = {deny_local};
  return t;
}

// The count is the number of allow entries that survive. A local entry never matches a remote
// call: "main" with web view "w" from the portal gets 0.
TEST(AclResolve, DecisionOrder) {
  const Table t = handmade();
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    CallOrigin origin;
    std::size_t entries;
  };
  const Case cases[] = {
      {"plugin:x|both", "main", "w", local(), 1},
      {"plugin:x|both", "other", "w", local(), 0},
      // The web-view patterns alone admit the remote entry, whatever the window.
      {"plugin:x|both", "other", "view-1", remote("https://portal.example/a"), 1},
      {"plugin:x|both", "main", "w", remote("https://portal.example/a"), 0},
      {"plugin:x|both", "other", "view-1", remote("https://evil.example/"), 0},
      // A deny entry only bites in the context it names; its labels do not matter.
      {"plugin:x|denied_remotely", "main", "w", local(), 1},
      {"plugin:x|denied_locally", "main", "w", local(), 0},
      {"plugin:x|missing", "main", "w", local(), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::acl::resolve_access(t, c.command, c.window, c.webview, c.origin).size(),
              c.entries)
        << c.command << " " << c.window << " " << c.webview << " " << c.origin.url;
}

}  // namespace
