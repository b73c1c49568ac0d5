// The release program's fixed values.
#include "app/build_variant.h"
#include "app/relay_trust_anchors.h"

namespace app::variant {

std::string_view portal_origin() { return "https://portal.halvoren.example/"; }

std::string_view relay_trust_anchors_pem() { return relay::embedded_trust_anchors_pem(); }

}  // namespace app::variant
