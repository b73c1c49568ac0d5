// The window shell's internal state, shared by its own source files (the host bridge among
// them). Nothing in src/app includes this header: the program sees only shell.h.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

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
};

// The running application. Fields are written while the application is built, on the main
// thread, and only read afterwards; `context` may be read from any thread. `webviews` is
// touched on the main thread only.
struct AppHandle::State {
  Context context;
  std::string invoke_key;
  // The shell's core plug-ins first, then the builder's, in the order they were initialised.
  std::vector<Plugin> plugins;
  CommandHandler command_handler;
  RunEventCallback on_event;
  std::map<std::string, WebviewRecord> webviews;  // by web-view label
  WebKitWebContext* web_context = nullptr;        // one for the whole run, never freed
  bool automation = false;                        // the test-only automation switch
};

// The web context that every web view of the application shares; created on first use.
WebKitWebContext* shared_web_context(AppHandle::State& app);

// Whether the calling thread is the event loop's thread.
bool on_main_thread();

}  // namespace shell
