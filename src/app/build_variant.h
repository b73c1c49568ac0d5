// What differs between the release program and the test program. Each executable links
// exactly one of variant_release.cpp and variant_test.cpp; the test program exists only
// so that tests can aim the relay at a loopback server and trust its certificate.
#pragma once

#include <string>
#include <string_view>

namespace app::variant {

// The portal origin with its final "/"; the only address vd_fetch contacts first.
std::string_view portal_origin();

// PEM text of the trust anchors the relay client verifies servers against.
std::string_view relay_trust_anchors_pem();

}  // namespace app::variant
