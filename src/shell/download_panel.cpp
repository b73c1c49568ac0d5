// The panel opens by itself when a download starts but never takes the keyboard focus from
// the page; it closes on Escape, on a click elsewhere in the window, and a few seconds after
// the last download has ended unless the pointer rests on it.
#include "shell/download_panel.h"

#include <gio/gio.h>

#include <string>

#include "shell/gobject_ptr.h"
#include "shell/internal.h"

namespace shell {
namespace {

// Delay between the last download ending and the panel hiding. The same delay is restarted when
// the pointer leaves after the timer came while it was inside.
constexpr guint kAutoCloseSeconds = 4;
// GObject data key under which attach stores the panel on its web view, so of() can find it from
// the view alone.
constexpr const char* kPanelKey = "shell-download-panel";

// The page's own colours (#1C1C1E window, #F5F5F7 text, #A1A1A6 secondary text, #B48AF7
// accent, #FF8A8A error), so the panel reads as part of the program.
constexpr const char* kStyle = R"CSS(
.shell-downloads {
  background-color: #2C2C2E; color: #F5F5F7;
  border: 1px solid rgba(255,255,255,0.10); border-radius: 12px;
  padding: 14px 16px 16px 16px;
  box-shadow: 0 10px 28px rgba(0,0,0,0.55);
}
.shell-downloads label { color: #F5F5F7; }
.shell-downloads .title { font-weight: bold; font-size: 1.1em; }
.shell-downloads .row { padding: 10px 0 2px 0; border-top: 1px solid rgba(255,255,255,0.08); }
.shell-downloads .name { font-weight: bold; }
.shell-downloads label.detail { color: #A1A1A6; font-size: 0.92em; }
.shell-downloads label.failed { color: #FF8A8A; }
.shell-downloads button {
  background-color: #3A3A3C; background-image: none; color: #F5F5F7;
  border: 1px solid rgba(255,255,255,0.06); border-radius: 8px; box-shadow: none;
  text-shadow: none; padding: 3px 12px; min-height: 24px;
}
.shell-downloads button:hover { background-color: #48484A; }
.shell-downloads button:active { background-color: #5A5A5E; }
.shell-downloads button label { color: #F5F5F7; }
.shell-downloads progressbar trough {
  background-color: #3A3A3C; background-image: none; border: none; border-radius: 3px;
  min-height: 5px;
}
.shell-downloads progressbar progress {
  background-color: #B48AF7; background-image: none; border: none; border-radius: 3px;
  min-height: 5px;
}
)CSS";

}  // namespace

// Loads css into a new provider and adds it to the default screen at application priority, so its
// selectors apply to matching widgets in every window. The screen keeps its own reference, so the
// local one can be released at scope end.
void add_screen_style(const char* css) {
  auto provider = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                            GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

namespace {

// Providers added to the screen pile up, so this flag keeps the panel style to one installation
// per process, however many windows get a panel.
void install_style() {
  static bool installed = false;
  if (!installed) add_screen_style(kStyle);
  installed = true;
}

void add_class(GtkWidget* w, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(w), name);
}

// Left-aligned, single-line label carrying the class that kStyle's rules select, such as title,
// name or detail.
GtkWidget* new_label(const char* css_class) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
  add_class(label, css_class);
  return label;
}

void set_accessible(GtkWidget* w, AtkRole role, const std::string& name) {
  AtkObject* a = gtk_widget_get_accessible(w);
  atk_object_set_role(a, role);
  atk_object_set_name(a, name.c_str());
}

}  // namespace

// One per tracked download. The Row's address is the user data of its button and download
// handlers; it stays fixed because rows_ owns each Row through a unique_ptr and is only appended
// to here.
struct DownloadPanel::Row {
  DownloadPanel* panel = nullptr;
  GPtr<WebKitDownload> download;
  DownloadRow model;
  std::string path;  // the saved file, once done
  GtkWidget* box = nullptr;
  GtkWidget* name = nullptr;
  GtkWidget* progress = nullptr;
  GtkWidget* detail = nullptr;
  GtkWidget* actions = nullptr;
  // Kept so reveal can move the focus to it.
  GtkWidget* open = nullptr;
};

DownloadPanel* DownloadPanel::attach(GtkWindow* window, GtkOverlay* overlay, WebKitWebView* view) {
  install_style();
  auto* p = new DownloadPanel();
  p->view_ = view;
  p->lang_ = download_language(g_get_language_names());

  GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  add_class(card, "shell-downloads");
  std::string title(download_text(p->lang_, DownloadText::kTitle));
  set_accessible(card, ATK_ROLE_PANEL, title);
  GtkWidget* heading = new_label("title");
  gtk_label_set_text(GTK_LABEL(heading), title.c_str());
  gtk_box_pack_start(GTK_BOX(card), heading, FALSE, FALSE, 0);

  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
  // The list grows with its rows up to 440 pixels and then scrolls. Horizontal scrolling is off,
  // so long texts are ellipsized instead.
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), 440);
  p->list_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_add(GTK_CONTAINER(scroll), p->list_);
  gtk_box_pack_start(GTK_BOX(card), scroll, FALSE, FALSE, 0);
  gtk_widget_set_size_request(card, 380, -1);

  // The event box has no window of its own to paint, so the card's rounded corners and
  // shadow show the page behind them.
  p->root_ = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(p->root_), FALSE);
  // Crossing events keep pointer_inside_, which holds back the auto close while the pointer rests
  // on the panel.
  gtk_widget_add_events(p->root_, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  gtk_container_add(GTK_CONTAINER(p->root_), card);
  gtk_widget_set_halign(p->root_, GTK_ALIGN_END);
  gtk_widget_set_valign(p->root_, GTK_ALIGN_START);
  gtk_widget_set_margin_top(p->root_, 10);
  gtk_widget_set_margin_end(p->root_, 18);
  gtk_widget_set_margin_bottom(p->root_, 28);
  gtk_widget_set_margin_start(p->root_, 18);
  gtk_widget_show_all(card);
  // The card is shown now, but no_show_all keeps a show_all on the window from showing the panel.
  // It appears only through gtk_widget_show(root_) in open_without_focus.
  gtk_widget_set_no_show_all(p->root_, TRUE);
  gtk_overlay_add_overlay(overlay, p->root_);

  g_signal_connect(p->root_, "enter-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, DownloadPanel* d) -> gboolean {
                     d->pointer_inside_ = true;
                     return FALSE;
                   }),
                   p);
  g_signal_connect(p->root_, "leave-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* e, DownloadPanel* d) -> gboolean {
                     // Moving onto one of the panel's own buttons is not leaving it.
                     if (e->detail == GDK_NOTIFY_INFERIOR) return FALSE;
                     d->pointer_inside_ = false;
                     // A timer that fired while the pointer was inside only set close_when_left_.
                     // Leaving arms a fresh full delay rather than closing at once.
                     if (d->close_when_left_) d->arm_auto_close();
                     return FALSE;
                   }),
                   p);

  // Seen before the web view gets the click, and not claimed, so the page still gets it.
  p->outside_click_ = gtk_gesture_multi_press_new(GTK_WIDGET(window));
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(p->outside_click_),
                                             GTK_PHASE_CAPTURE);
  // Button 0 lets presses of any mouse button count.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(p->outside_click_), 0);
  g_signal_connect(
      p->outside_click_, "pressed",
      G_CALLBACK(+[](GtkGestureMultiPress* g, int, double x, double y, DownloadPanel* d) {
        GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(g));
        // x and y are in the window's coordinates, which is the frame contains() translates root_
        // into. A press on the panel itself leaves it open.
        if (!d->contains(w, x, y)) d->close();
      }),
      p);

  g_object_set_data(G_OBJECT(view), kPanelKey, p);
  // The panel dies with the overlay. The view's data is cleared first, so of() cannot return a
  // freed panel for a view that outlives the overlay.
  g_signal_connect_swapped(overlay, "destroy", G_CALLBACK(+[](DownloadPanel* d) {
                             g_object_set_data(G_OBJECT(d->view_), kPanelKey, nullptr);
                             delete d;
                           }),
                           p);
  return p;
}

DownloadPanel* DownloadPanel::of(WebKitWebView* view) {
  return view ? static_cast<DownloadPanel*>(g_object_get_data(G_OBJECT(view), kPanelKey)) : nullptr;
}

// Removes a pending timer, whose callback holds this. Disconnects each row's handlers from
// downloads that may still be running and would otherwise reach freed Rows. Drops the gesture
// reference taken in attach.
DownloadPanel::~DownloadPanel() {
  disarm_auto_close();
  for (auto& row : rows_) g_signal_handlers_disconnect_by_data(row->download.get(), row.get());
  if (outside_click_) g_object_unref(outside_click_);
}

// Builds the row's widgets, connects the buttons and download signals with the Row as user data,
// stores the row, fills in its texts and shows the panel.
void DownloadPanel::track(WebKitDownload* download) {
  auto row = std::make_unique<Row>();
  Row* r = row.get();
  r->panel = this;
  r->download = retain(download);

  r->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  add_class(r->box, "row");
  r->name = new_label("name");
  gtk_label_set_ellipsize(GTK_LABEL(r->name), PANGO_ELLIPSIZE_MIDDLE);
  r->progress = gtk_progress_bar_new();
  r->detail = new_label("detail");
  gtk_label_set_ellipsize(GTK_LABEL(r->detail), PANGO_ELLIPSIZE_END);
  r->actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_top(r->actions, 4);
  r->open = gtk_button_new_with_label(download_text(lang_, DownloadText::kOpen).data());
  GtkWidget* reveal =
      gtk_button_new_with_label(download_text(lang_, DownloadText::kShowInFolder).data());
  for (GtkWidget* b : {r->open, reveal}) {
    // A click on a button must not pull the keyboard focus out of the page.
    gtk_widget_set_focus_on_click(b, FALSE);
    gtk_box_pack_start(GTK_BOX(r->actions), b, FALSE, FALSE, 0);
  }
  for (GtkWidget* w : {r->name, r->progress, r->detail, r->actions})
    gtk_box_pack_start(GTK_BOX(r->box), w, FALSE, FALSE, 0);
  gtk_widget_show_all(r->box);
  gtk_box_pack_start(GTK_BOX(list_), r->box, FALSE, FALSE, 0);
  // Position 0 puts the newest row on top, while rows_ stays oldest first. That is why reveal
  // takes rows_.back() as the newest.
  gtk_box_reorder_child(GTK_BOX(list_), r->box, 0);

  g_signal_connect(
      r->open, "clicked", G_CALLBACK(+[](GtkButton* b, Row* row) {
        // path is set only by a successful "finished", and the actions are visible only in kDone,
        // so a click always sees the saved path.
        GPtr<GFile> file(g_file_new_for_path(row->path.c_str()));
        GCharPtr uri(g_file_get_uri(file.get()));
        auto ctx = adopt(gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(b))));
        GError* raw = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.get(), G_APP_LAUNCH_CONTEXT(ctx.get()), &raw)) {
          ErrorPtr e(raw);
          g_warning("cannot open %s: %s", row->path.c_str(), e ? e->message : "no application");
        }
        // Whether or not the launch worked, the panel hides. close() moves the focus back to the
        // view if it was on this button.
        row->panel->close();
      }),
      r);
  g_signal_connect(reveal, "clicked", G_CALLBACK(+[](GtkButton*, Row* row) {
                     // The callback captures a copy of the path rather than the Row.
                     show_in_folder(row->path, [path = row->path](Result<Unit> shown) {
                       if (!shown.ok())
                         g_warning("cannot show %s: %s", path.c_str(), shown.error().c_str());
                     });
                     row->panel->close();
                   }),
                   r);

  g_signal_connect(download, "received-data", G_CALLBACK(+[](WebKitDownload* d, guint64, Row* row) {
                     row->model.received = webkit_download_get_received_data_length(d);
                     row->panel->update(*row);
                   }),
                   r);
  g_signal_connect(download, "created-destination",
                   G_CALLBACK(+[](WebKitDownload*, gchar*, Row* row) { row->panel->update(*row); }),
                   r);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError*, Row* row) {
                     row->model.state = DownloadState::kFailed;
                     row->model.failure = download_failure(d);
                     row->panel->update(*row);
                     row->panel->download_ended();
                   }),
                   r);
  // Also sent after "failed"; only a download that did not fail is done.
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, Row* row) {
                     // A download that "failed" already ended its row, so the "finished" that
                     // follows is ignored here.
                     if (row->model.state != DownloadState::kRunning) return;
                     // The file takes its name only now, and that can still fail.
                     std::string path = download_saved_path(d);
                     // An empty saved path turns the finished transfer into a failure and ends the
                     // row the same way "failed" does.
                     if (path.empty()) {
                       row->model.state = DownloadState::kFailed;
                       row->model.failure = download_failure(d);
                       row->panel->update(*row);
                       row->panel->download_ended();
                       return;
                     }
                     row->path = path;
                     GCharPtr dir(g_path_get_dirname(path.c_str()));
                     row->model.folder = display_folder(dir.get(), g_get_home_dir());
                     row->model.received = webkit_download_get_received_data_length(d);
                     row->model.state = DownloadState::kDone;
                     row->panel->update(*row);
                     row->panel->download_ended();
                   }),
                   r);

  // The row is stored before update and opening, so running() counts it. Opening also cancels any
  // auto close pending from an earlier download.
  rows_.push_back(std::move(row));
  update(*r);
  open_without_focus();
}

void DownloadPanel::update(Row& r) {
  WebKitURIResponse* response = webkit_download_get_response(r.download.get());
  guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
  // A content length of 0 means unknown, so the earlier total is kept.
  if (length > 0) r.model.total = length;
  std::string name = download_name(r.download.get());
  // The empty-label test makes the first update set the label even when the name equals the
  // model's initial name. An empty name shows "…".
  if (name != r.model.name || gtk_label_get_text(GTK_LABEL(r.name))[0] == '\0') {
    r.model.name = name;
    gtk_label_set_text(GTK_LABEL(r.name), name.empty() ? "…" : name.c_str());
  }
  std::string detail = download_row_detail(r.model, lang_);
  gtk_label_set_text(GTK_LABEL(r.detail), detail.c_str());
  set_accessible(r.box, ATK_ROLE_LIST_ITEM, r.model.name);
  atk_object_set_description(gtk_widget_get_accessible(r.box), detail.c_str());

  GtkStyleContext* style = gtk_widget_get_style_context(r.detail);
  if (r.model.state == DownloadState::kFailed)
    gtk_style_context_add_class(style, "failed");
  else
    gtk_style_context_remove_class(style, "failed");
  if (r.model.state == DownloadState::kRunning) {
    // With a known fraction the bar shows it. Without one, each update pulses the bar, so it moves
    // with every received chunk.
    if (std::optional<double> f = download_row_fraction(r.model))
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(r.progress), *f);
    else
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(r.progress));
    gtk_widget_show(r.progress);
  } else {
    gtk_widget_hide(r.progress);
  }
  // A failed download has no file to open or show.
  gtk_widget_set_visible(r.actions, r.model.state == DownloadState::kDone);
}

bool DownloadPanel::running() const {
  for (const auto& r : rows_)
    if (r->model.state == DownloadState::kRunning) return true;
  return false;
}

// Disarming first means a new download, or Ctrl+J, cancels both a pending timer and a close
// deferred for the pointer.
void DownloadPanel::open_without_focus() {
  disarm_auto_close();
  gtk_widget_show(root_);
}

bool DownloadPanel::reveal() {
  if (rows_.empty()) return false;
  open_without_focus();
  Row& newest = *rows_.back();
  // Focus goes to the newest row's open button when its actions are visible, that is when it is
  // done; otherwise it goes to the panel itself.
  gtk_widget_grab_focus(gtk_widget_get_visible(newest.actions) ? newest.open : root_);
  return true;
}

// The timer is disarmed even when the panel is already hidden. If the focus was inside the panel,
// it is moved back to the web view after hiding.
bool DownloadPanel::close() {
  disarm_auto_close();
  if (!gtk_widget_get_visible(root_)) return false;
  GtkWidget* top = gtk_widget_get_toplevel(root_);
  GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
  bool focus_inside = focus && (focus == root_ || gtk_widget_is_ancestor(focus, root_));
  gtk_widget_hide(root_);
  if (focus_inside) gtk_widget_grab_focus(GTK_WIDGET(view_));
  return true;
}

void DownloadPanel::download_ended() {
  // With two downloads, the first ending does nothing; the second ending starts the
  // kAutoCloseSeconds timer.
  if (!running() && gtk_widget_get_visible(root_)) arm_auto_close();
}

void DownloadPanel::arm_auto_close() {
  disarm_auto_close();
  // Any pending timer was removed above, so each call restarts the full delay.
  auto_close_ = g_timeout_add_seconds(
      kAutoCloseSeconds,
      +[](gpointer data) -> gboolean {
        auto* d = static_cast<DownloadPanel*>(data);
        // Returning G_SOURCE_REMOVE ends the source, so the id is cleared first to keep
        // disarm_auto_close from removing it again.
        d->auto_close_ = 0;
        if (d->pointer_inside_)
          d->close_when_left_ = true;
        else
          d->close();
        return G_SOURCE_REMOVE;
      },
      this);
}

void DownloadPanel::disarm_auto_close() {
  // Clearing close_when_left_ here means a disarm also drops a close that was waiting for the
  // pointer to leave.
  close_when_left_ = false;
  if (auto_close_) g_source_remove(auto_close_);
  auto_close_ = 0;
}

// A hidden panel contains no point. Otherwise root_'s origin is translated into the window's
// coordinates and the point is tested against a half-open box of the allocated size. With root_ at
// x = 500 and width 380, x = 879 is inside and 880 is outside.
bool DownloadPanel::contains(GtkWidget* window, double x, double y) const {
  if (!gtk_widget_get_visible(root_)) return false;
  int left = 0, top = 0;
  if (!gtk_widget_translate_coordinates(root_, window, 0, 0, &left, &top)) return false;
  return x >= left && y >= top && x < left + gtk_widget_get_allocated_width(root_) &&
         y < top + gtk_widget_get_allocated_height(root_);
}

}  // namespace shell
