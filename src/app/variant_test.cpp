// The test program: tests may aim the relay at a loopback server and trust its root.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/build_variant.h"
#include "app/relay_trust_anchors.h"

namespace app::variant {

std::string_view portal_origin() {
  const char* v = std::getenv("VESSIK_TEST_PORTAL_ORIGIN");
  return v && *v ? std::string_view(v) : std::string_view("https://portal.halvoren.example/");
}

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
