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

#include <deque>
#include <memory>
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

// Builds the drop a browser delivers (run as the body of an async function): drag enter and drag
// over on the element under the point, then the drop when the page accepted it, or a drag leave
// when it did not.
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
  // Settles once the page has had the drop (or the request was turned down), so that the
  // next drop's click comes when no chooser is open any more. The input is in no document, so
  // this world holds it, and with it the promise, until then: collected earlier, it takes
  // the files with it, and the shell hears only that its call can no longer end.
  var held = window.shellDropsHeld || (window.shellDropsHeld = new Set());
  var entry = {};
  entry.promise = new Promise(function (settle) {
    var input = document.createElement("input");
    var done = function () { held.delete(entry); settle(); };
    input.type = "file";
    input.multiple = true;
    input.accept = accept;
    input.addEventListener("change", function () {
      try { deliver(input.files); } finally { done(); }
    }, { once: true });
    input.addEventListener("cancel", done, { once: true });
    entry.input = input;
    held.add(entry);
    input.click();
  });
  return entry.promise;
}))JS";

// A drop of local files, waiting for its turn to reach the page.
struct Drop {
  int x = 0, y = 0;
  std::vector<std::string> paths;
  std::string accept;  // the chooser request's type, once the drop has been sent
};

// One web view's drop handling. Lives as long as the view; used on the main thread only.
// Drops reach the page one after another: the page's file input raises a chooser request
// only while no other one is open, so the next drop goes out only once the one before it has
// its files, and not while the page's own file dialog is open.
struct FileDrops {
  WebKitWebView* view = nullptr;
  // The last outside drag whose URI list came in, and that list.
  GPtr<GdkDragContext> drag;
  std::vector<std::string> uris;
  // An outside drop that came before its URI list; the shell has asked for the list.
  GPtr<GdkDragContext> fetching;
  int fetch_x = 0, fetch_y = 0;
  guint fetch_time = 0;
  guint fetch_expiry = 0;
  // Drops in order; the first one is being delivered once `sent`.
  std::deque<Drop> queue;
  bool sent = false;
  guint expiry = 0;
  // The page's own chooser requests whose dialogs are open.
  std::vector<WebKitFileChooserRequest*> page_choosers;
  guint pump_source = 0;
  // Ends the wait for delivery scripts when the view goes.
  GPtr<GCancellable> cancellable = adopt(g_cancellable_new());

  ~FileDrops() {
    g_cancellable_cancel(cancellable.get());
    stop_fetching(false);
    stop_waiting();
    if (pump_source) g_source_remove(pump_source);
    for (WebKitFileChooserRequest* r : page_choosers)
      g_object_weak_unref(G_OBJECT(r), page_chooser_closed, this);
  }

  void stop_waiting() {
    if (expiry) g_source_remove(expiry);
    expiry = 0;
  }

  // Gives the first drop, which is out, a time by which it must have reached the page.
  void wait_for_first() {
    stop_waiting();
    expiry = g_timeout_add_seconds(
        kChooserWaitSeconds,
        +[](gpointer p) -> gboolean {
          auto* drops = static_cast<FileDrops*>(p);
          drops->expiry = 0;
          g_log("shell", G_LOG_LEVEL_DEBUG, "drop: no chooser request within %u s; dropping it",
                kChooserWaitSeconds);
          drops->first_done();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // The first drop has reached the page, or never will: the next one's turn.
  void first_done() {
    stop_waiting();
    queue.pop_front();
    sent = false;
    pump();
  }

  // Ends the drop that waits for its URI list: taken or refused.
  void stop_fetching(bool taken) {
    if (fetch_expiry) g_source_remove(fetch_expiry);
    fetch_expiry = 0;
    if (fetching) gtk_drag_finish(fetching.get(), taken, FALSE, fetch_time);
    fetching.reset();
  }

  void add(int x, int y, const std::vector<std::string>& dropped) {
    queue.push_back(Drop{x, y, droppable_paths(dropped), {}});
    g_log("shell", G_LOG_LEVEL_DEBUG, "drop: %zu of %zu files at %d,%d queued (%zu waiting)",
          queue.back().paths.size(), dropped.size(), x, y, queue.size());
    pump();
  }

  // Sends the first drop unless it is out already or the page's dialog is open.
  void pump() {
    while (!queue.empty() && !sent && page_choosers.empty()) {
      Drop& d = queue.front();
      if (d.paths.empty()) {
        send(d);
        queue.pop_front();
        continue;
      }
      if (d.accept.empty()) {
        GCharPtr random(g_uuid_string_random());
        d.accept = std::string(kDropTypePrefix) + random.get();
      }
      g_log("shell", G_LOG_LEVEL_DEBUG, "drop: sending %s", d.accept.c_str());
      send(d);
      sent = true;
      wait_for_first();
    }
  }

  void pump_soon() {
    if (pump_source) return;
    pump_source = g_idle_add(
        +[](gpointer p) -> gboolean {
          auto* drops = static_cast<FileDrops*>(p);
          drops->pump_source = 0;
          drops->pump();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void send(const Drop& d) {
    int screen_x = d.x, screen_y = d.y;
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view))) {
      int ox = 0, oy = 0;
      gdk_window_get_origin(window, &ox, &oy);
      screen_x += ox;
      screen_y += oy;
    }
    nlohmann::json args = {d.x, d.y, screen_x, screen_y, d.accept, d.paths.size()};
    std::string call = "return " + std::string(kDeliverScript) + "(" + args.dump().substr(1);
    call.back() = ')';
    call += ";";
    struct Sent {
      FileDrops* drops;
      std::string accept;
    };
    webkit_web_view_call_async_javascript_function(
        view, call.c_str(), -1, nullptr, kDropWorld, nullptr, cancellable.get(),
        +[](GObject* object, GAsyncResult* result, gpointer p) {
          std::unique_ptr<Sent> sent(static_cast<Sent*>(p));
          GError* raw = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(object), result, &raw);
          if (value) g_object_unref(value);
          ErrorPtr error(raw);
          if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          g_log("shell", G_LOG_LEVEL_DEBUG, "drop: delivery %s ended%s%s", sent->accept.c_str(),
                error ? ": " : "", error ? error->message : "");
          FileDrops* drops = sent->drops;
          // A page that went away meanwhile ends the drop as well.
          if (drops->sent && !drops->queue.empty() && !sent->accept.empty() &&
              drops->queue.front().accept == sent->accept)
            drops->first_done();
        },
        new Sent{this, d.accept});
  }

  // A chooser request of the page while a drop was out means that drop's click was not
  // taken (one chooser at a time); it goes out again once the page's dialog has closed.
  void page_chooser_opened(WebKitFileChooserRequest* request) {
    g_log("shell", G_LOG_LEVEL_DEBUG, "drop: the page's own chooser opened%s",
          sent ? "; the drop out goes again once it closes" : "");
    page_choosers.push_back(request);
    g_object_weak_ref(G_OBJECT(request), page_chooser_closed, this);
    if (sent) {
      sent = false;
      stop_waiting();
    }
  }

  static void page_chooser_closed(gpointer p, GObject* request) {
    auto* drops = static_cast<FileDrops*>(p);
    std::erase(drops->page_choosers, reinterpret_cast<WebKitFileChooserRequest*>(request));
    drops->pump_soon();
  }
};

bool from_outside(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr;
}

bool any_local_file(const std::vector<std::string>& uris) {
  for (const std::string& uri : uris)
    if (is_local_file_uri(uri)) return true;
  return false;
}

GdkAtom uri_list_target() { return gdk_atom_intern_static_string("text/uri-list"); }

// WebKit asks for the drag's data as the pointer comes in; the shell reads the URI list on
// its way to WebKit and leaves it there. The shell asks for it itself when the drop came
// first.
void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                      guint, guint, gpointer user_data) {
  auto* drops = static_cast<FileDrops*>(user_data);
  if (!from_outside(context)) return;
  bool uri_list = gtk_selection_data_get_length(data) >= 0 &&
                  gtk_selection_data_get_target(data) == uri_list_target();
  if (uri_list) {
    drops->drag = retain(context);
    drops->uris.clear();
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
      for (gchar** u = uris; *u; ++u) drops->uris.emplace_back(*u);
      g_strfreev(uris);
    }
  }
  if (drops->fetching.get() != context) return;
  bool files = uri_list && any_local_file(drops->uris);
  drops->stop_fetching(files);
  if (files) drops->add(drops->fetch_x, drops->fetch_y, drops->uris);
  drops->drag.reset();
  drops->uris.clear();
}

// WebKit answers the pointer's position only once its web process has; a drag whose
// position is still unanswered when the user lets go is not dropped at all. For a drag that
// may carry local files the shell answers at once (WebKit's own answer, when it comes,
// stands), and the drop reaches the page through the shell, which dispatches it only where
// the page takes it.
gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                   gpointer user_data) {
  auto* drops = static_cast<FileDrops*>(user_data);
  if (!from_outside(context)) return FALSE;
  bool known = drops->drag.get() == context;
  if (known ? any_local_file(drops->uris)
            : g_list_find(gdk_drag_context_list_targets(context), uri_list_target()) != nullptr)
    gdk_drag_status(context, GDK_ACTION_COPY, time);
  return FALSE;
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer user_data) {
  auto* drops = static_cast<FileDrops*>(user_data);
  if (!from_outside(context)) return FALSE;
  if (drops->drag.get() != context) {
    // WebKit had not asked for the list yet (its web process had not answered the pointer's
    // position): fetch it now rather than let the drop go.
    GList* targets = gdk_drag_context_list_targets(context);
    if (!g_list_find(targets, uri_list_target())) return FALSE;
    g_log("shell", G_LOG_LEVEL_DEBUG, "drop: came before its file list; asking for it");
    drops->stop_fetching(false);
    drops->fetching = retain(context);
    drops->fetch_x = x;
    drops->fetch_y = y;
    drops->fetch_time = time;
    drops->fetch_expiry = g_timeout_add_seconds(
        kChooserWaitSeconds,
        +[](gpointer p) -> gboolean {
          auto* d = static_cast<FileDrops*>(p);
          d->fetch_expiry = 0;
          d->stop_fetching(false);
          return G_SOURCE_REMOVE;
        },
        drops);
    gtk_drag_get_data(widget, context, uri_list_target(), time);
    return TRUE;
  }
  if (!any_local_file(drops->uris)) return FALSE;
  gtk_drag_finish(context, TRUE, FALSE, time);
  drops->add(x, y, drops->uris);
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
  if (!ours) {
    drops->page_chooser_opened(request);
    return FALSE;
  }
  if (drops->queue.empty() || drops->queue.front().accept != types[0]) {
    g_log("shell", G_LOG_LEVEL_DEBUG, "drop: stale chooser request %s turned down", types[0]);
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  std::vector<const gchar*> paths;
  for (const std::string& p : drops->queue.front().paths) paths.push_back(p.c_str());
  paths.push_back(nullptr);
  g_log("shell", G_LOG_LEVEL_DEBUG, "drop: chooser request %s answered", types[0]);
  webkit_file_chooser_request_select_files(request, paths.data());
  // Its delivery script ends next; the next drop goes out then.
  drops->sent = true;
  drops->wait_for_first();
  return TRUE;
}

}  // namespace

void pass_file_drops_to_page(WebKitWebView* view) {
  auto* drops = new FileDrops{};
  drops->view = view;
  // Connected before WebKit's own handlers, which are the widget's class handlers.
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), drops);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), drops);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), drops);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), drops);
  g_object_set_data_full(G_OBJECT(view), "shell-file-drops", drops,
                         [](gpointer p) { delete static_cast<FileDrops*>(p); });
}

}  // namespace shell
