// The release program's fixed values.
#include "app/build_variant.h"

namespace app::variant {

std::string_view portal_origin() { return "https://portal.halvoren.example/"; }

// Filled with the embedded public root set by the relay's build step.
std::string_view relay_trust_anchors_pem() { return {}; }

}  // namespace app::variant
