// The command handler that start-up hands the window shell: it takes vd_fetch calls and
// nothing else.
#include <memory>
#include <utility>

#include "app/app.h"
#include "app/relay_command.h"

namespace app {

bool dispatch_command(shell::Invoke&& call) {
  if (!is_vd_fetch_command(call.command)) {
    // Moving the call into a local that dies here consumes it even when it is refused, so the
    // caller's Invoke is left moved-from in both cases.
    shell::Invoke unused = std::move(call);
    return false;
  }
  shell::TaskRuntime& runtime = shell::TaskRuntime::get();
  auto owned = std::make_shared<shell::Invoke>(std::move(call));
  runtime.spawn([owned, &runtime] {
    // The resolver is copied out before *owned is moved into vd_fetch, because reading it
    // afterwards would see a moved-from object.
    shell::InvokeResolver resolver = owned->resolver;
    vd_fetch(
        std::move(*owned), runtime,
        [](RelayRequest r) {
          return perform_relay_request(std::move(r.url), std::move(r.method), std::move(r.body),
                                       std::move(r.headers));
        },
        [resolver](VdFetchAnswer a) mutable {
          if (a.ok())
            resolver.resolve_json_text(std::move(a.value()));
          else
            resolver.reject_text(a.error());
        });
  });
  return true;
}

}  // namespace app
