// The test program: tests may aim the relay at a loopback server and trust its root.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/build_variant.h"
#include "app/relay_trust_anchors.h"
#include "shell/shell.h"

namespace app::variant {

std::string_view portal_origin() {
  const char* v = std::getenv("VESSIK_TEST_PORTAL_ORIGIN");
  if (!v || !*v) return "https://portal.halvoren.example/";
  std::string_view origin(v);
  // Without the final "/", the prefix test of vd_fetch would let through every host that
  // merely begins with the origin's host name.
  if (!origin.ends_with('/'))
    shell::fatal(
        "Vessik App konnte nicht gestartet werden: VESSIK_TEST_PORTAL_ORIGIN must end "
        "with \"/\", got \"" +
        std::string(origin) + "\"");
  return origin;
}

namespace {
// Checked before anything else runs, so that a test program with a bad origin never starts.
[[maybe_unused]] const bool origin_checked = !portal_origin().empty();
}  // namespace

// Read once, like the built-in set: the environment of a test program does not change.
std::string_view relay_trust_anchors_pem() {
  static const std::string pem = [] {
    const char* file = std::getenv("VESSIK_TEST_CA_FILE");
    if (!file || !*file) return std::string(relay::embedded_trust_anchors_pem());
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  return pem;
}

}  // namespace app::variant
