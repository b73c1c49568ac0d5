// Windows with one web view: the builder's options, the web view's fixed defaults (no
// developer tools, no zoom, no swipe navigation) and the browser keys that WebKitGTK leaves
// to its embedder (reload, print, find, back and forward, downloads).
#include <cmath>

#include "shell/bridge.h"
#include "shell/download_panel.h"
#include "shell/file_drops.h"
#include "shell/find_bar.h"
#include "shell/gobject_ptr.h"
#include "shell/internal.h"
#include "shell/page_recovery.h"
#include "shell/render_path.h"

namespace shell {

struct WebviewWindowBuilder::Options {
  std::string label;
  std::string app_path;
  std::string title;
  double width = 800, height = 600;
  std::optional<std::pair<double, double>> min_size;
  bool maximized = false;
  std::optional<Color> background;
  std::function<bool(const NavigationUrl&)> on_navigation;
  std::vector<std::string> main_frame_scripts;
  bool drag_drop_handler = true;
};

namespace {

GdkRGBA to_rgba(Color c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

WebKitSettings* fixed_settings() {
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "enable-javascript", TRUE, "enable-write-console-messages-to-stdout", FALSE, nullptr);
  // Accelerated compositing only on a hardware GL renderer (see render_path.cpp); WebKit's
  // default when the renderer could not be found out in time.
  if (std::optional<bool> accelerated = use_accelerated_compositing())
    webkit_settings_set_hardware_acceleration_policy(
        settings, *accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                               : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

// Pages are shown at 100 % whatever asks for a different zoom level.
void keep_zoom_fixed(WebKitWebView* view) {
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*) {
                     if (webkit_web_view_get_zoom_level(v) != 1.0)
                       webkit_web_view_set_zoom_level(v, 1.0);
                   }),
                   nullptr);
  // A touch-pad pinch would scale the page; swallow it before the web view sees it.
  g_signal_connect(view, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* e, gpointer) -> gboolean {
                     return e->type == GDK_TOUCHPAD_PINCH;
                   }),
                   nullptr);
}

WebKitWebView* new_web_view(AppHandle::State& app, WebKitUserContentManager* content,
                            bool automation) {
  auto settings = adopt(fixed_settings());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", shared_web_context(app), "user-content-manager", content,
      "settings", settings.get(), "is-controlled-by-automation", automation, nullptr));
  keep_zoom_fixed(view);
  pass_file_drops_to_page(view);
  keep_download_names_whole(view);
  // A page may close its own window (and WebDriver closes windows this way).
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                         GTK_IS_WINDOW(top))
                       gtk_widget_destroy(top);
                   }),
                   nullptr);
  return view;
}

void paint_window_background(GtkWindow* window, Color c) {
  auto css = adopt(gtk_css_provider_new());
  char text[96];
  g_snprintf(text, sizeof text, "window { background-color: rgba(%u,%u,%u,%.4f); }", c.r, c.g, c.b,
             c.a / 255.0);
  gtk_css_provider_load_from_data(css.get(), text, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void set_window_icon(GtkWindow* window, const std::optional<Image>& icon) {
  if (!icon || icon->width == 0 || icon->height == 0 ||
      icon->rgba.size() != std::size_t{icon->width} * icon->height * 4)
    return;
  BytesPtr bytes(g_bytes_new(icon->rgba.data(), icon->rgba.size()));
  auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
      static_cast<int>(icon->height), static_cast<int>(icon->width * 4)));
  gtk_window_set_icon(window, pixbuf.get());
}

// Asks the navigation handler about every navigation of the main frame and, because
// WebKitGTK's navigation decisions do not say which frame navigates, of every sub-frame too.
// New windows do not reach it; an address that does not parse goes ahead.
struct NavigationPolicy {
  std::function<bool(const NavigationUrl&)> allow;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* policy = static_cast<NavigationPolicy*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !policy->allow) return FALSE;
  std::optional<NavigationUrl> url = parse_navigation_url(uri);
  if (!url) return FALSE;
  if (policy->allow(*url)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Back and forward (Alt+Left, Alt+Right) come before the page: the web view keeps Alt with an
// arrow key for itself and never hands it back.
gboolean on_history_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  GdkModifierType mods = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
  if (mods != GDK_MOD1_MASK) return FALSE;
  if (event->keyval == GDK_KEY_Left && webkit_web_view_can_go_back(view)) {
    webkit_web_view_go_back(view);
    return TRUE;
  }
  if (event->keyval == GDK_KEY_Right && webkit_web_view_can_go_forward(view)) {
    webkit_web_view_go_forward(view);
    return TRUE;
  }
  return FALSE;
}

// What the browser keys act on besides the web view.
struct WindowKeys {
  FindBar* find_bar;
  DownloadPanel* downloads;
};

// The browser keys, after the page has had its chance: WebKitGTK passes back the key events
// that the page did not consume, and only those reach this handler.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* keys = static_cast<WindowKeys*>(data);
  FindBar* bar = keys->find_bar;
  WebKitWebView* view = bar->view();
  GdkModifierType mods = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
  guint key = gdk_keyval_to_lower(event->keyval);
  bool ctrl = mods == GDK_CONTROL_MASK;
  bool ctrl_shift = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  bool find_step = (key == GDK_KEY_F3 && (mods == 0 || mods == GDK_SHIFT_MASK)) ||
                   ((ctrl || ctrl_shift) && key == GDK_KEY_g);
  if ((key == GDK_KEY_F5 && mods == 0) || (ctrl && key == GDK_KEY_r)) {
    webkit_web_view_reload(view);
  } else if ((key == GDK_KEY_F5 && (mods == GDK_SHIFT_MASK || mods == GDK_CONTROL_MASK)) ||
             (ctrl_shift && key == GDK_KEY_r)) {
    webkit_web_view_reload_bypass_cache(view);
  } else if (ctrl && key == GDK_KEY_p) {
    auto op = adopt(webkit_print_operation_new(view));
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    webkit_print_operation_run_dialog(op.get(), GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
  } else if ((ctrl && key == GDK_KEY_f) || (find_step && !bar->is_open())) {
    // Moving the focus while WebKit is still handing back this key event would let the web
    // view's input handling feed the next keys to the field twice.
    g_idle_add(
        +[](gpointer b) -> gboolean {
          static_cast<FindBar*>(b)->open();
          return G_SOURCE_REMOVE;
        },
        bar);
  } else if (find_step) {
    bar->step(!(mods & GDK_SHIFT_MASK));
  } else if (ctrl && key == GDK_KEY_j) {
    // Like Ctrl+F, the focus moves only after WebKit has handed the key back.
    g_idle_add(
        +[](gpointer d) -> gboolean {
          static_cast<DownloadPanel*>(d)->reveal();
          return G_SOURCE_REMOVE;
        },
        keys->downloads);
  } else if (key == GDK_KEY_Escape && mods == 0) {
    return keys->downloads->close();
  } else {
    return FALSE;
  }
  return TRUE;
}

}  // namespace

WebviewWindowBuilder::WebviewWindowBuilder(const AppHandle& app, std::string label,
                                           std::string app_path)
    : app_(app), o_(std::make_shared<Options>()) {
  o_->label = std::move(label);
  o_->app_path = std::move(app_path);
  o_->title = app.context().config.product_name;
}

WebviewWindowBuilder& WebviewWindowBuilder::title(std::string t) {
  o_->title = std::move(t);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::inner_size(double width, double height) {
  o_->width = width;
  o_->height = height;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::min_inner_size(double width, double height) {
  o_->min_size = {width, height};
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::maximized(bool m) {
  o_->maximized = m;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::background_color(Color c) {
  o_->background = c;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_navigation(
    std::function<bool(const NavigationUrl&)> handler) {
  o_->on_navigation = std::move(handler);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::initialization_script_for_main_only(std::string js) {
  o_->main_frame_scripts.push_back(std::move(js));
  return *this;
}
// The shell has no file-drop handling of its own to switch off: drops always reach the page
// as ordinary drag-and-drop events. The call records the wish so the option stays explicit.
WebviewWindowBuilder& WebviewWindowBuilder::disable_drag_drop_handler() {
  o_->drag_drop_handler = false;
  return *this;
}

Result<Window> WebviewWindowBuilder::build() {
  AppHandle::State& app = *app_.state();
  if (!on_main_thread())
    return Result<Window>::failure("windows can only be created on the main thread");
  if (app.webviews.count(o_->label))
    return Result<Window>::failure("a webview with label `" + o_->label + "` already exists");

  // The first window of a test run under WebDriver is the one the driver takes over.
  bool automation = app.automation && app.webviews.empty();
  auto content = adopt(webkit_user_content_manager_new());
  WebKitWebView* view = new_web_view(app, content.get(), automation);
  WebviewRef ref{o_->label, o_->label};
  // The bridge's scripts go in first, so the window's own scripts can already use it.
  bridge::attach(app.shared_from_this(), view, content.get(), ref);
  for (const std::string& js : o_->main_frame_scripts)
    bridge::add_top_frame_script(content.get(), js);
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), new NavigationPolicy{o_->on_navigation},
      [](gpointer p, GClosure*) { delete static_cast<NavigationPolicy*>(p); }, GConnectFlags(0));

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, o_->title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(std::lround(o_->width)),
                              static_cast<int>(std::lround(o_->height)));
  if (o_->min_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(o_->min_size->first));
    hints.min_height = static_cast<int>(std::lround(o_->min_size->second));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  set_window_icon(window, app.context.default_window_icon);
  if (o_->background) {
    // Both before the first paint, so the window never flashes white.
    paint_window_background(window, *o_->background);
    GdkRGBA rgba = to_rgba(*o_->background);
    webkit_web_view_set_background_color(view, &rgba);
  }

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  // The bar that tells of a page brought back after its web process died sits above the
  // page, so it covers nothing of it nor of the download panel.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), recover_crashed_pages(GTK_OVERLAY(overlay), view), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), overlay, TRUE, TRUE, 0);
  auto* keys = new WindowKeys{FindBar::attach(GTK_OVERLAY(overlay), view),
                              DownloadPanel::attach(window, GTK_OVERLAY(overlay), view)};
  gtk_container_add(GTK_CONTAINER(window), column);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_history_key), view);
  g_signal_connect_data(
      window, "key-press-event", G_CALLBACK(on_key_press), keys,
      [](gpointer k, GClosure*) { delete static_cast<WindowKeys*>(k); }, G_CONNECT_AFTER);

  app.webviews[o_->label] = WebviewRecord{ref, window, view};
  track_window(app, window, o_->label);
  if (o_->maximized) gtk_window_maximize(window);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));

  std::string path = o_->app_path;
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  webkit_web_view_load_uri(view, (local_origin() + "/" + path).c_str());
  return Window{o_->label};
}

WebKitWebView* automation_window(AppHandle::State& app) {
  auto content = adopt(webkit_user_content_manager_new());
  WebKitWebView* view = new_web_view(app, content.get(), true);
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(window, 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  std::string label = "automation-" + std::to_string(app.webviews.size() + 1);
  app.webviews[label] = WebviewRecord{{label, label}, window, view, true};
  track_window(app, window, label);
  gtk_widget_show_all(GTK_WIDGET(window));
  return view;
}

}  // namespace shell
