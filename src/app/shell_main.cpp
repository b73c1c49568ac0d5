#include "app/app.h"
#include "app/build_context.h"

namespace app {
namespace {

// Assembling the context needs more stack than the main thread is given.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

}  // namespace

void shell_main() {
  shell::Builder builder = shell::Builder::with_defaults();
  builder.plugin(shell::opener_plugin());
  builder.invoke_handler(&dispatch_command);
  builder.setup(&setup_main_window);

  std::optional<shell::Context> context;
  shell::run_on_thread_and_join(
      "context", kContextStack,
      [&context, assets = make_asset_table_value()]() mutable {
        context.emplace(build_context(std::move(assets)));
      },
      "unable to create thread with 8MiB stack");

  auto built =
      builder.build_and_run(std::move(*context), [](const shell::AppHandle&, std::string_view) {});
  // build_and_run comes back only when the application could not be built.
  shell::fatal("Vessik App konnte nicht gestartet werden: " +
               (built.ok() ? std::string("the event loop ended unexpectedly") : built.error()));
}

}  // namespace app
