// The window shell: the platform layer's one door. Everything the program's own code
// (src/app) needs of GTK, WebKitGTK, GLib and the process lives behind this header;
// nothing here knows about video, the portal or the program's texts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/acl.h"

namespace shell {

using Json = nlohmann::json;

// A value or an error text. Small on purpose: errors cross this door only as text.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Result failure(std::string error) { return Result(Err{std::move(error)}); }
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  struct Err {
    std::string text;
  };
  explicit Result(Err e) : v_(std::move(e)) {}
  std::variant<T, Err> v_;
};
struct Unit {};

// ---------------------------------------------------------------------------------------
// Fatal faults. Writes the run time's report (thread name, place, message, hint) to
// standard error and ends the process at once with a failure status, running no clean-up.
[[noreturn]] void fatal(std::string_view message, const char* file = __builtin_FILE(),
                        int line = __builtin_LINE());

// Starts a thread with an explicit stack size, runs `work` on it and waits for it to end.
// A thread that cannot be started is a fatal fault with the given message prefix.
void run_on_thread_and_join(const char* name, std::size_t stack_bytes, std::function<void()> work,
                            std::string_view failure_message);

// ---------------------------------------------------------------------------------------
// Task run time: a pool of worker threads (one per logical processor) and a pool for
// blocking work (up to 512 threads). Created on first use, never torn down.
struct JoinError {
  std::string text;  // names the task's number and says that it was cancelled
};

class TaskRuntime {
 public:
  static TaskRuntime& get();

  // Runs `task` on a worker thread; nobody waits for it.
  virtual void spawn(std::function<void()> task) = 0;

  // Runs `job` on the blocking pool; `then` runs afterwards as a task on a worker thread
  // with the job's result or a join error. The calling worker is free in between.
  template <class T>
  void spawn_blocking(std::function<T()> job,
                      std::function<void(std::variant<T, JoinError>)> then) {
    auto slot = std::make_shared<std::optional<T>>();
    spawn_blocking_raw([job = std::move(job), slot] { slot->emplace(job()); },
                       [then = std::move(then), slot](std::optional<JoinError> err) {
                         if (err || !slot->has_value())
                           then(err ? *err : JoinError{"task was cancelled"});
                         else
                           then(std::move(**slot));
                       });
  }

  virtual ~TaskRuntime() = default;

 protected:
  virtual void spawn_blocking_raw(std::function<void()> job,
                                  std::function<void(std::optional<JoinError>)> then) = 0;
};

// Runs `fn` on the main thread (the event loop's), from any thread.
void run_on_main_thread(std::function<void()> fn);

// ---------------------------------------------------------------------------------------
// Built-in context: what the program hands the window shell at start-up.

struct Image {
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows top-down
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part, without "-"
  std::string build;  // build metadata, without "+"
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the package name
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // No windows, no content-security policy, no local-file protocol, no global bridge
  // object: these are the shell's defaults and are not represented further.
};

// One answer of the local scheme.
struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;
};

// The program's asset table as the shell reads it. `serve` is called on a task run-time
// worker, never on the main thread, and from several workers at once.
class AssetProvider {
 public:
  // `url` is the request's full URL text; `origin` the asking web view's origin.
  virtual AssetResponse serve(std::string_view url, std::string_view origin) const = 0;
  virtual ~AssetProvider() = default;
};

struct Context {
  AppConfig config;
  PackageInfo package_info;
  std::optional<Image> default_window_icon;
  acl::Table acl;
  std::unique_ptr<AssetProvider> assets;
  std::string build_dir;
};

// ---------------------------------------------------------------------------------------
// Host calls.

// The answer channel of one host call: settles the page's promise exactly once. Callable
// from any thread; the shell delivers the answer on the main thread.
class InvokeResolver {
 public:
  struct Channel;
  explicit InvokeResolver(std::shared_ptr<Channel> ch) : ch_(std::move(ch)) {}
  void resolve_json_text(std::string json_text);  // compact JSON text of the result
  void reject(Json error);                        // a JSON value, usually a string
  void reject_text(std::string text) { reject(Json(std::move(text))); }

 private:
  std::shared_ptr<Channel> ch_;
};

// A call's arguments: a JSON object, or raw bytes when the page sent an ArrayBuffer.
using InvokePayload = std::variant<Json, std::vector<std::uint8_t>>;

struct WebviewRef {
  std::string label;         // the web view's label
  std::string window_label;  // the hosting window's label
};

struct Invoke {
  std::string command;
  InvokePayload payload;
  WebviewRef webview;
  InvokeResolver resolver;
  std::vector<acl::ResolvedCommand> acl;  // the access-control result for the call
};

// The shell's argument lookup, with its own error texts naming argument and command.
struct Args {
  static Result<std::string> required_string(const Invoke& call, std::string_view key);
  static Result<std::optional<std::string>> optional_string(const Invoke& call,
                                                            std::string_view key);
  static Result<std::optional<std::map<std::string, std::string>>> optional_string_map(
      const Invoke& call, std::string_view key);
};

using CommandHandler = std::function<bool(Invoke&&)>;

// A plug-in: a name, a page script added to every page before the page's own scripts,
// and its commands. `handle` returns false for a command it does not have.
struct Plugin {
  std::string name;
  std::string page_script;
  std::function<bool(std::string_view command, Invoke&&)> handle;
  std::function<Result<Unit>()> initialize;  // may be empty
};

// The opener plug-in (name "opener") with its page script and commands.
Plugin opener_plugin();

// The app plug-in's command that reports the window shell's own version. The access-control
// manifests list it under this name.
inline constexpr std::string_view kShellVersionCommand = "ui_shell_version";

// ---------------------------------------------------------------------------------------
// The running application.

class AppHandle {
 public:
  const Context& context() const;
  const PackageInfo& package_info() const { return context().package_info; }
  // Opens `url` with the system's default handler for its scheme; no program is named.
  Result<Unit> open_url_with_default_handler(std::string_view url) const;

  struct State;
  explicit AppHandle(std::shared_ptr<State> s) : s_(std::move(s)) {}
  const std::shared_ptr<State>& state() const { return s_; }

 private:
  std::shared_ptr<State> s_;
};

// A navigation target as the web view reports it (already a WHATWG-serialised URL).
struct NavigationUrl {
  std::string scheme;               // lower case, without ":"
  std::optional<std::string> host;  // absent for addresses without one
  std::string serialized;
};
// Splits a serialised URL; std::nullopt when it does not parse.
std::optional<NavigationUrl> parse_navigation_url(std::string_view url);

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// The shell's own scheme for the local origin, "<scheme>://localhost".
std::string_view local_scheme();
std::string local_origin();

class Window {
 public:
  std::string label;
};

class WebviewWindowBuilder {
 public:
  // `app_path` is a page path of the asset table, resolved against the local origin.
  WebviewWindowBuilder(const AppHandle& app, std::string label, std::string app_path);
  WebviewWindowBuilder& title(std::string t);
  WebviewWindowBuilder& inner_size(double width, double height);
  WebviewWindowBuilder& min_inner_size(double width, double height);
  WebviewWindowBuilder& maximized(bool m);
  WebviewWindowBuilder& background_color(Color c);
  // Asked at the start of every navigation, of the main frame and of sub-frames alike (the
  // web view does not tell them apart); false cancels it.
  WebviewWindowBuilder& on_navigation(std::function<bool(const NavigationUrl&)> handler);
  // Runs in every new document of the main frame before any of the document's scripts.
  WebviewWindowBuilder& initialization_script_for_main_only(std::string js);
  WebviewWindowBuilder& disable_drag_drop_handler();
  Result<Window> build();

  struct Options;

 private:
  AppHandle app_;
  std::shared_ptr<Options> o_;
};

using SetupHook = std::function<Result<Unit>(const AppHandle&)>;
using RunEventCallback = std::function<void(const AppHandle&, std::string_view event)>;

class Builder {
 public:
  // Defaults: a fresh invoke key, the rendered bridge scripts, a command handler that
  // answers "not handled", a setup hook that does nothing, no plug-ins, no menu.
  static Builder with_defaults();
  Builder& plugin(Plugin p);
  Builder& invoke_handler(CommandHandler h);
  Builder& setup(SetupHook hook);
  // Builds the application and runs the event loop on the calling (first) thread.
  // Returns only with the build's error; on success the process ends inside the loop
  // with the loop's exit code.
  Result<Unit> build_and_run(Context context, RunEventCallback on_event);

  const std::string& invoke_key() const;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace shell
