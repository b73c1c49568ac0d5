# Embeds the desktop add-on's script text into the program. The header is regenerated
# whenever the script changes, so the program always carries the script as it is in the tree.
set(VK_ADDON_JS ${CMAKE_SOURCE_DIR}/src/app/desktop_addon.js)
set(VK_ADDON_HEADER ${CMAKE_BINARY_DIR}/generated/desktop_addon_text.h)

if(VK_ADDON_EMBED_SCRIPT)
  # Script mode: cmake -DVK_ADDON_EMBED_SCRIPT=1 -DIN=... -DOUT=... -P addon.cmake
  file(READ ${IN} text)
  # The raw string's closing sequence must not occur in the text, or the header would end
  # the literal early and compile a different script.
  string(FIND "${text}" ")vessik_addon\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${IN} contains the embedding delimiter )vessik_addon\"")
  endif()
  file(WRITE ${OUT}.tmp
    "// Generated from src/app/desktop_addon.js; do not edit.\n"
    "#pragma once\n#include <string_view>\n\n"
    "namespace app::generated {\n"
    "inline constexpr std::string_view desktop_addon_text = R\"vessik_addon(${text})vessik_addon\";\n"
    "}  // namespace app::generated\n")
  file(RENAME ${OUT}.tmp ${OUT})
  return()
endif()

add_custom_command(
  OUTPUT ${VK_ADDON_HEADER}
  COMMAND ${CMAKE_COMMAND} -DVK_ADDON_EMBED_SCRIPT=1 -DIN=${VK_ADDON_JS} -DOUT=${VK_ADDON_HEADER}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${VK_ADDON_JS} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the desktop add-on script"
  VERBATIM)
add_custom_target(vk_addon_text DEPENDS ${VK_ADDON_HEADER})
target_sources(vk_app PRIVATE ${VK_ADDON_HEADER})
add_dependencies(vk_app vk_addon_text)
