# Embeds the public root set (Debian's ca-certificates bundle) into the program, so that
# the relay verifies servers against it and never reads the system's certificate store.
set(VK_RELAY_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH
    "PEM bundle of public root certificates built into the relay")
if(NOT EXISTS ${VK_RELAY_CA_BUNDLE})
  message(FATAL_ERROR "Root certificate bundle ${VK_RELAY_CA_BUNDLE} is missing (package ca-certificates)")
endif()
# Re-run the configuration when the bundle changes (a ca-certificates update).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VK_RELAY_CA_BUNDLE})
file(READ ${VK_RELAY_CA_BUNDLE} vk_relay_ca_pem)
string(FIND "${vk_relay_ca_pem}" "-----BEGIN CERTIFICATE-----" vk_relay_ca_first)
string(FIND "${vk_relay_ca_pem}" ")vkpem\"" vk_relay_ca_clash)
if(vk_relay_ca_first EQUAL -1 OR NOT vk_relay_ca_clash EQUAL -1)
  message(FATAL_ERROR "${VK_RELAY_CA_BUNDLE} is not a plain PEM certificate bundle")
endif()
set(vk_relay_ca_source ${CMAKE_CURRENT_BINARY_DIR}/generated/relay_trust_anchors.cpp)
file(CONFIGURE OUTPUT ${vk_relay_ca_source} @ONLY CONTENT
"// Generated from @VK_RELAY_CA_BUNDLE@ at configuration time; do not edit.
#include \"app/relay_trust_anchors.h\"

namespace app::relay {

std::string_view embedded_trust_anchors_pem() {
  static constexpr char pem[] = R\"vkpem(@vk_relay_ca_pem@)vkpem\";
  return {pem, sizeof pem - 1};
}

}  // namespace app::relay
")
target_sources(vk_app PRIVATE ${vk_relay_ca_source})
