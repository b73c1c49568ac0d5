#include "app/app.h"

namespace app {

std::string desktop_addon_script() { return {}; }

}  // namespace app
