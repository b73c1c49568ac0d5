#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/build_variant.h"
#include "desktop_addon_text.h"

namespace app {

namespace {

// The script holds this string literal, quotes included, where the portal origin belongs.
constexpr std::string_view portal_placeholder = "\"@VESSIK_PORTAL_ORIGIN@\"";

}  // namespace

std::string desktop_addon_script() {
  std::string_view origin = variant::portal_origin();
  if (origin.ends_with('/')) origin.remove_suffix(1);
  // An ASCII-only JSON string is a valid script string literal, so an origin from the
  // environment can never end the literal and add code of its own.
  const std::string literal = nlohmann::json(std::string(origin))
                                  .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);

  std::string script(generated::desktop_addon_text);
  if (const auto at = script.find(portal_placeholder); at != std::string::npos)
    script.replace(at, portal_placeholder.size(), literal);
  return script;
}

}  // namespace app
