// The application: the builder with its defaults, the build (GTK, plug-ins) and the event
// loop, which ends the process with exit code 0 once the last window has closed and WebKit's
// processes have written what the pages stored.
#include <gio/gio.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/z85.h"
#include "shell/bridge.h"
#include "shell/gobject_ptr.h"
#include "shell/internal.h"
#include "shell/render_path.h"

namespace shell {
namespace {

// Draws 16 bytes with getrandom (flags 0) and returns them encoded as text; an error or a short
// read ends the program through fatal rather than yielding a shorter key.
std::string new_invoke_key() {
  std::array<std::uint8_t, 16> bytes;
  // One call: the kernel never returns fewer than 256 requested bytes once its pool is ready.
  ssize_t n = getrandom(bytes.data(), bytes.size(), 0);
  // On failure n is -1 and errno holds the reason; any other mismatch is reported as "short read".
  if (n != static_cast<ssize_t>(bytes.size())) {
    fatal(std::string("failed to draw random bytes for the invoke key: ") +
          (n < 0 ? std::strerror(errno) : "short read"));
  }
  return vk::z85_encode(bytes);
}

// True only for exactly "1"; an unset variable, an empty one, "0" or "true" all give false.
bool automation_switch() {
  const char* v = std::getenv("SHELL_WEBVIEW_AUTOMATION");
  return v && std::strcmp(v, "1") == 0;
}

// Checks every name before any initialize runs, so a clash leaves no plug-in initialised. Then
// core plug-ins and the builder's own ones, in that order, are initialised and moved into
// app.plugins. On the first failing initialize it returns that error, and the plug-ins already
// moved stay in app.plugins.
Result<Unit> init_plugins(AppHandle::State& app, std::vector<Plugin> core,
                          std::vector<Plugin> own) {
  for (const Plugin& p : own) {
    bool clash = p.name == "core";
    // Only own names are compared with "core" and with core names; two own plug-ins that share a
    // name both pass.
    for (const Plugin& c : core) clash = clash || c.name == p.name;
    if (clash) return Result<Unit>::failure("plugin name `" + p.name + "` is reserved");
  }
  for (auto* list : {&core, &own}) {
    for (Plugin& p : *list) {
      if (p.initialize) {
        Result<Unit> r = p.initialize();
        if (!r.ok())
          return Result<Unit>::failure("failed to initialize plugin `" + p.name +
                                       "`: " + r.error());
      }
      // A plug-in without an initialize function is still added.
      app.plugins.push_back(std::move(p));
    }
  }
  return Unit{};
}

// Carries the shared state and the hook into the idle callback; the destroy notify passed to
// g_idle_add_full owns and deletes it.
struct SetupStart {
  std::shared_ptr<AppHandle::State> app;
  SetupHook hook;
};

// Runs once, on an idle iteration inside gtk_main, because it returns G_SOURCE_REMOVE. A failing
// hook ends the process through fatal. "ready" is sent after a hook succeeds and also when there
// is no hook.
gboolean run_setup(gpointer data) {
  auto* start = static_cast<SetupStart*>(data);
  AppHandle handle(start->app);
  SetupHook hook = std::move(start->hook);
  if (hook) {
    Result<Unit> r = hook(handle);
    if (!r.ok()) fatal("Failed to setup app: error encountered during setup hook: " + r.error());
  }
  if (start->app->on_event) start->app->on_event(handle, "ready");
  return G_SOURCE_REMOVE;
}

// WebKit's processes need a moment to end in order; a wedged one must not keep the program.
constexpr std::chrono::milliseconds kWebProcessesEndWithin{3000};

// fflush(nullptr) flushes every C stdio stream, because _exit skips that, along with atexit
// handlers and static destructors.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  // Nothing of the program is torn down; WebKit's processes have ended or been given up on.
  _exit(code);
}

}  // namespace

// The default handler declines every command, which dispatch turns into a "command … not found"
// rejection; the default setup succeeds without doing anything.
Builder Builder::with_defaults() {
  Builder b;
  b.s_ = std::make_shared<State>();
  b.s_->invoke_key = new_invoke_key();
  b.s_->command_handler = [](Invoke&&) { return false; };
  b.s_->setup = [](const AppHandle&) -> Result<Unit> { return Unit{}; };
  return b;
}

// Each setter changes the shared state and returns *this so calls can chain; plug-ins are
// initialised in the order plugin() was called.
Builder& Builder::plugin(Plugin p) {
  s_->plugins.push_back(std::move(p));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler h) {
  s_->command_handler = std::move(h);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  s_->setup = std::move(hook);
  return *this;
}

// The key is fixed in with_defaults, so it can be read before the build.
const std::string& Builder::invoke_key() const { return s_->invoke_key; }

// Errors up to plug-in initialisation are returned. After that the call never returns: gtk_main
// runs until track_window sees the last window destroyed, then "exit" is sent, the web context is
// ended within kWebProcessesEndWithin, and the process exits with 0.
Result<Unit> Builder::build_and_run(Context context, RunEventCallback on_event) {
  if (!on_main_thread())
    return Result<Unit>::failure("the event loop must be created on the main thread");
  // The program name is set only when none is set yet and the identifier is non-empty.
  if (!g_get_prgname() && !context.config.identifier.empty())
    g_set_prgname(context.config.identifier.c_str());
  if (!context.config.product_name.empty())
    g_set_application_name(context.config.product_name.c_str());
  // Runs while GTK and the web context start; the first web view needs its answer.
  start_renderer_probe();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    // With DISPLAY=":0" the error reads "failed to initialize gtk: cannot open display :0"; when
    // DISPLAY is unset or empty, nothing is appended.
    return Result<Unit>::failure(std::string("failed to initialize gtk: cannot open display") +
                                 (display && *display ? std::string(" ") + display : ""));
  }

  auto app = std::make_shared<AppHandle::State>();
  app->context = std::move(context);
  app->invoke_key = s_->invoke_key;
  // The handler is copied, not moved, so the builder keeps its own copy.
  app->command_handler = s_->command_handler;
  app->on_event = std::move(on_event);
  app->automation = automation_switch();
  Result<Unit> plugins = init_plugins(*app, bridge::core_plugins(), std::move(s_->plugins));
  if (!plugins.ok()) return plugins;

  // The setup is queued instead of called, so it runs only once gtk_main is iterating.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_setup, new SetupStart{app, std::move(s_->setup)},
                  [](gpointer p) { delete static_cast<SetupStart*>(p); });
  gtk_main();
  if (app->on_event) app->on_event(AppHandle(app), "exit");
  end_web_context(*app, kWebProcessesEndWithin);
  end_process(0);
}

// The destroy handler removes the web view's entry by label and, when the count reaches zero,
// sends "exit-requested" and quits gtk_main. Tracked holds a shared_ptr, so the state outlives
// every window; shared_from_this requires that `app` is owned by a shared_ptr.
void track_window(AppHandle::State& app, GtkWindow* window, const std::string& webview_label) {
  struct Tracked {
    std::shared_ptr<AppHandle::State> app;
    std::string label;
  };
  ++app.open_windows;
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* t = static_cast<Tracked*>(data);
        t->app->webviews.erase(t->label);
        if (--t->app->open_windows == 0) {
          if (t->app->on_event) t->app->on_event(AppHandle(t->app), "exit-requested");
          gtk_main_quit();
        }
      }),
      new Tracked{app.shared_from_this(), webview_label},
      [](gpointer data, GClosure*) { delete static_cast<Tracked*>(data); }, GConnectFlags(0));
}

const Context& AppHandle::context() const { return s_->context; }

Result<Unit> AppHandle::open_url_with_default_handler(std::string_view url) const {
  GError* raw = nullptr;
  std::string text(url);
  // The copy gives the URI a terminating NUL for the C call.
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) return Unit{};
  ErrorPtr error(raw);
  // ErrorPtr takes ownership of the GError; when the launch fails without setting one, a fallback
  // text naming the URL is used.
  return Result<Unit>::failure(error ? error->message : "no handler could open " + text);
}

}  // namespace shell
