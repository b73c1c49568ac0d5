// Splitting of the serialised URLs that the web view reports for navigations.
#include <gtest/gtest.h>

#include "shell/shell.h"

namespace {

// One parsing case; the null meanings of scheme and host are noted beside them.
struct Case {
  const char* url;
  const char* scheme;  // nullptr: does not parse
  const char* host;    // nullptr: no host
};

TEST(NavigationUrl, SplitsSchemeAndHost) {
  const Case cases[] = {
      {"https://example.com/a?b#c", "https", "example.com"},
      {"HTTPS://EXAMPLE.com/", "https", "example.com"},
      {"http://localhost:8080/x", "http", "localhost"},
      {"http://user:pw@localhost./", "http", "localhost."},
      {"http://shell.localhost/index.html", "http", "shell.localhost"},
      {"http://[::1]:3000/", "http", "[::1]"},
      {"http://127.0.0.1/", "http", "127.0.0.1"},
      {"shell://localhost/vessik-compressor/index.html", "shell", "localhost"},
      {"about:blank", "about", nullptr},
      {"data:text/html,hi", "data", nullptr},
      {"blob:shell://localhost/1234", "blob", nullptr},
      {"mailto:a@b.example", "mailto", nullptr},
      {"file:///tmp/x.mp4", "file", nullptr},
      {"file://server/share", "file", "server"},
      {"ftp://files.example/", "ftp", "files.example"},
      {"", nullptr, nullptr},
      {"no scheme here", nullptr, nullptr},
      {"1http://x/", nullptr, nullptr},
      {"http:no-slashes", nullptr, nullptr},
      {"http:///path", nullptr, nullptr},
      {"http://[::1/", nullptr, nullptr},
      {"http://host:80x/", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = shell::parse_navigation_url(c.url);
    if (!c.scheme) {
      EXPECT_FALSE(url.has_value());
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    // serialized is the input unchanged, even where scheme and host were lowercased.
    EXPECT_EQ(url->serialized, c.url);
    if (c.host)
      EXPECT_EQ(url->host, std::optional<std::string>(c.host));
    else
      EXPECT_FALSE(url->host.has_value());
  }
}

// The shell's own pages are served under the "shell" scheme, and a URL built from the local origin
// must parse back to it.
TEST(NavigationUrl, LocalOriginUsesTheShellScheme) {
  EXPECT_EQ(shell::local_scheme(), "shell");
  EXPECT_EQ(shell::local_origin(), "shell://localhost");
  auto url = shell::parse_navigation_url(shell::local_origin() + "/index.html");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, shell::local_scheme());
}

}  // namespace
