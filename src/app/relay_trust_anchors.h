// The public root certificates built into the executable (PEM text), generated at build
// time from the Debian ca-certificates bundle.
#pragma once

#include <string_view>

namespace app::relay {

std::string_view embedded_trust_anchors_pem();

}  // namespace app::relay
