// The built-in context: everything the window shell is told about the program.
#pragma once

#include "app/asset_server.h"
#include "shell/shell.h"

namespace app {

// Assembles the context from compiled-in values and the asset-table value that start-up
// prepared. Runs once, on the context thread; never returns a partial record.
shell::Context build_context(AssetTableValue assets);

}  // namespace app
