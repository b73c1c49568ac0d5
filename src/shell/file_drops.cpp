// WebKitGTK gives a page no files for any drop: a page could otherwise start a drag of its
// own that names a local file in text/uri-list and read that file back from the drop. A drag
// from another program, though, is the user handing files over. For such a drag the shell
// takes the drop before WebKit does, makes disk-backed File objects of the dropped files
// through a file input of its own (a script run in an isolated world counts as a user
// gesture, so its click asks for a chooser, which the shell answers with the dropped paths)
// and dispatches the drop a browser would, at the same point, with those files. Nothing of a
// file is read here. Drags that start in the program, and drops of anything but local files,
// stay WebKit's.
#include "shell/file_drops.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/dropped_files.h"
#include "shell/gobject_ptr.h"

namespace shell {
namespace {

constexpr const char* kDropWorld = "shell-drops";
// The file input's one accepted type carries a fresh random part for each drop, so that the
// chooser request it raises can be told from every request of the page.
constexpr std::string_view kDropTypePrefix = "application/x-shell-drop-";
// A request that has not come by then never will (the page went away, or the click failed).
constexpr guint kChooserWaitSeconds = 10;

// Builds the drop a browser delivers: drag enter and drag over on the element under the
// point, then the drop when the page accepted it, or a drag leave when it did not.
constexpr std::string_view kDeliverScript = R"JS((function (x, y, screenX, screenY, accept, count) {
  "use strict";
  function deliver(files) {
    var target = document.elementFromPoint(x, y) || document.body || document.documentElement;
    if (!target) return;
    var data = new DataTransfer();
    for (var i = 0; i < files.length; i++) data.items.add(files[i]);
    data.effectAllowed = "copy";
    data.dropEffect = "copy";
    var init = { bubbles: true, cancelable: true, composed: true, view: window,
                 clientX: x, clientY: y, screenX: screenX, screenY: screenY, dataTransfer: data };
    target.dispatchEvent(new DragEvent("dragenter", init));
    if (target.dispatchEvent(new DragEvent("dragover", init))) {
      target.dispatchEvent(new DragEvent("dragleave", init));
      return;
    }
    target.dispatchEvent(new DragEvent("drop", init));
  }
  if (!count) {
    deliver([]);
    return;
  }
  var input = document.createElement("input");
  input.type = "file";
  input.multiple = true;
  input.accept = accept;
  input.addEventListener("change", function () { deliver(input.files); }, { once: true });
  input.click();
}))JS";

// One web view's drop handling. Lives as long as the view; used on the main thread only.
struct FileDrops {
  WebKitWebView* view = nullptr;
  // The last outside drag whose URI list came in, and that list.
  GPtr<GdkDragContext> drag;
  std::vector<std::string> uris;
  // The drop waiting for its chooser request.
  std::string accept;
  std::vector<std::string> paths;
  guint expiry = 0;

  ~FileDrops() { forget_pending(); }

  void forget_pending() {
    accept.clear();
    paths.clear();
    if (expiry) g_source_remove(expiry);
    expiry = 0;
  }
};

bool from_outside(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr;
}

// WebKit asks for the drag's data as the pointer comes in; the shell reads the URI list on
// its way to WebKit and leaves it there.
void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                      guint, guint, gpointer user_data) {
  auto* drops = static_cast<FileDrops*>(user_data);
  if (!from_outside(context) || gtk_selection_data_get_length(data) < 0) return;
  GCharPtr target(gdk_atom_name(gtk_selection_data_get_target(data)));
  if (!target || g_strcmp0(target.get(), "text/uri-list") != 0) return;
  drops->drag = retain(context);
  drops->uris.clear();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) drops->uris.emplace_back(*u);
    g_strfreev(uris);
  }
}

void deliver(FileDrops& drops, int x, int y) {
  drops.forget_pending();
  drops.paths = droppable_paths(drops.uris);
  if (!drops.paths.empty()) {
    GCharPtr random(g_uuid_string_random());
    drops.accept = std::string(kDropTypePrefix) + random.get();
    drops.expiry = g_timeout_add_seconds(
        kChooserWaitSeconds,
        +[](gpointer p) -> gboolean {
          auto* d = static_cast<FileDrops*>(p);
          d->expiry = 0;
          d->forget_pending();
          return G_SOURCE_REMOVE;
        },
        &drops);
  }
  int screen_x = x, screen_y = y;
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(drops.view))) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(window, &ox, &oy);
    screen_x += ox;
    screen_y += oy;
  }
  nlohmann::json args = {x, y, screen_x, screen_y, drops.accept, drops.paths.size()};
  std::string call = std::string(kDeliverScript) + "(" + args.dump().substr(1);
  call.back() = ')';
  call += ";";
  webkit_web_view_evaluate_javascript(drops.view, call.c_str(), -1, kDropWorld, nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer user_data) {
  auto* drops = static_cast<FileDrops*>(user_data);
  if (!from_outside(context) || drops->drag.get() != context) return FALSE;
  bool files = false;
  for (const std::string& uri : drops->uris) files = files || is_local_file_uri(uri);
  if (!files) return FALSE;
  gtk_drag_finish(context, TRUE, FALSE, time);
  deliver(*drops, x, y);
  drops->drag.reset();
  drops->uris.clear();
  return TRUE;
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request,
                             gpointer user_data) {
  auto* drops = static_cast<FileDrops*>(user_data);
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
  bool ours =
      types && types[0] && !types[1] && std::string_view(types[0]).starts_with(kDropTypePrefix);
  if (!ours) return FALSE;
  if (drops->accept.empty() || drops->accept != types[0]) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  std::vector<const gchar*> paths;
  for (const std::string& p : drops->paths) paths.push_back(p.c_str());
  paths.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, paths.data());
  drops->forget_pending();
  return TRUE;
}

}  // namespace

void pass_file_drops_to_page(WebKitWebView* view) {
  auto* drops = new FileDrops{};
  drops->view = view;
  // Connected before WebKit's own handlers, which are the widget's class handlers.
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), drops);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), drops);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), drops);
  g_object_set_data_full(G_OBJECT(view), "shell-file-drops", drops,
                         [](gpointer p) { delete static_cast<FileDrops*>(p); });
}

}  // namespace shell
