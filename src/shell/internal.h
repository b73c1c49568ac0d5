// The window shell's internal state, shared by its own source files (the host bridge among
// them). Nothing in src/app includes this header: the program sees only shell.h.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/download_rows.h"
#include "shell/shell.h"

namespace shell {

// What the builder collects before the application exists.
struct Builder::State {
  std::string invoke_key;
  std::vector<Plugin> plugins;
  CommandHandler command_handler;
  SetupHook setup;
};

// One web view and the window that hosts it. Used on the main thread only.
struct WebviewRecord {
  WebviewRef ref;
  GtkWindow* window = nullptr;    // owned by GTK (a top-level window)
  WebKitWebView* view = nullptr;  // owned by its window
  bool handed_to_automation = false;
};

// The running application. Fields are written while the application is built, on the main
// thread, and only read afterwards; `context` may be read from any thread. `webviews` is
// touched on the main thread only.
struct AppHandle::State : std::enable_shared_from_this<AppHandle::State> {
  Context context;
  std::string invoke_key;
  // The shell's core plug-ins first, then the builder's, in the order they were initialised.
  std::vector<Plugin> plugins;
  CommandHandler command_handler;
  RunEventCallback on_event;
  std::map<std::string, WebviewRecord> webviews;  // by web-view label
  std::size_t open_windows = 0;                   // the loop ends when this drops to 0
  WebKitWebContext* web_context = nullptr;        // one for the whole run, let go at its end
  bool automation = false;                        // the test-only automation switch
};

// The web context that every web view of the application shares; created on first use.
WebKitWebContext* shared_web_context(AppHandle::State& app);

// Lets the web context go once the last window has closed, and runs the event loop until
// WebKit's web and network processes have ended (and so have written what the pages stored),
// for at most `limit`.
void end_web_context(AppHandle::State& app, std::chrono::milliseconds limit);

// Whether the calling thread is the event loop's thread.
bool on_main_thread();

// Registers a window that the shell created, so that the loop ends when the last one goes.
void track_window(AppHandle::State& app, GtkWindow* window, const std::string& webview_label);

// A new shown window holding a bare automation-controlled web view, for WebKitWebDriver's
// requests beyond the program's own windows (test runs only).
WebKitWebView* automation_window(AppHandle::State& app);

// Routes the local scheme of `context` to the application's asset table.
void register_local_scheme(AppHandle::State& app, WebKitWebContext* context);

// Saves what web views of `context` download into the user's download folder, never over
// an existing file, and shows each download in the download panel of its window.
void handle_downloads(WebKitWebContext* context);

// The name a download is saved under (or would have been, when it failed early; while it
// runs, the name it will most likely get), and why it failed; read by the download panel.
std::string download_name(WebKitDownload* download);
DownloadFailure download_failure(WebKitDownload* download);
// Where a finished download was saved; empty while it runs and when it could not be saved.
std::string download_saved_path(WebKitDownload* download);

// Keeps the names that pages give their downloads ("download" attribute) free of control
// characters, which would make the web view drop the name and the download with it.
void keep_download_names_whole(WebKitWebView* view);

// Asks the desktop's file manager to show the file selected in its folder, or opens the
// folder when no file manager answers; `done` gets the error text when neither worked.
void show_in_folder(const std::string& path, std::function<void(Result<Unit>)> done);

// Adds a style sheet for the whole screen, above the theme; the shell's own widgets use it.
void add_screen_style(const char* css);

}  // namespace shell
