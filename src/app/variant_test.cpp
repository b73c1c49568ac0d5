// The test program: tests may aim the relay at a loopback server and trust its root.
#include <cstdlib>

#include "app/build_variant.h"

namespace app::variant {

std::string_view portal_origin() {
  const char* v = std::getenv("VESSIK_TEST_PORTAL_ORIGIN");
  return v && *v ? std::string_view(v) : std::string_view("https://portal.halvoren.example/");
}

std::string_view relay_trust_anchors_pem() { return {}; }

}  // namespace app::variant
