// WebKitGTK leaves a view whose web process has died frozen on its last frame: nothing reloads
// by itself, and the browser keys never come back from the dead process. Reloading starts a
// new web process. What the page held in memory (its list of files, a running compression) is
// gone; downloads belong to the network process and go on.
#include "shell/page_recovery.h"

#include "shell/gobject_ptr.h"
#include "shell/internal.h"
#include "shell/page_crashes.h"

namespace shell {
namespace {

constexpr const char* kRecoveryKey = "shell-page-recovery";
enum Response { kTryAgain = 1, kClose = 2 };

// The download panel's colours, so the bar reads as part of the program.
constexpr const char* kStyle = R"CSS(
infobar.shell-crash > revealer > box {
  background-color: #2C2C2E; background-image: none; color: #F5F5F7;
  border-bottom: 2px solid #B48AF7; padding: 8px 16px;
}
infobar.shell-crash.error > revealer > box { border-bottom-color: #FF8A8A; }
infobar.shell-crash label { color: #F5F5F7; }
infobar.shell-crash button {
  background-color: #3A3A3C; background-image: none; color: #F5F5F7;
  border: 1px solid rgba(255,255,255,0.06); border-radius: 8px; box-shadow: none;
  text-shadow: none; padding: 3px 12px; min-height: 24px;
}
infobar.shell-crash button:hover { background-color: #48484A; }
infobar.shell-crash button:active { background-color: #5A5A5E; }
infobar.shell-crash button label { color: #F5F5F7; }
.shell-crash-cover { background-color: #1C1C1E; }
)CSS";

void install_style() {
  static bool installed = false;
  if (!installed) add_screen_style(kStyle);
  installed = true;
}

struct PageRecovery {
  WebKitWebView* view = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* cover = nullptr;  // hides a page that was left dead
  GtkWidget* label = nullptr;
  GtkWidget* try_again = nullptr;
  GtkWidget* close = nullptr;
  DownloadLanguage lang = DownloadLanguage::kEnglish;
  CrashHistory history;
  guint reload = 0;

  ~PageRecovery() {
    if (reload) g_source_remove(reload);
  }

  void show(bool reloaded) {
    std::string text(crash_text(lang, reloaded ? CrashText::kReloaded : CrashText::kNotReloaded));
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    gtk_widget_set_visible(try_again, !reloaded);
    gtk_widget_set_visible(close, reloaded);
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar),
                                  reloaded ? GTK_MESSAGE_WARNING : GTK_MESSAGE_ERROR);
    // Setting the message type names the bar after the type; it is named after its message.
    atk_object_set_name(gtk_widget_get_accessible(bar), text.c_str());
    gtk_widget_show(bar);
    gtk_widget_set_visible(cover, !reloaded);
  }

  void reload_soon() {
    if (reload) return;
    reload = g_idle_add(
        +[](gpointer p) -> gboolean {
          auto* r = static_cast<PageRecovery*>(p);
          r->reload = 0;
          if (r->cover) gtk_widget_hide(r->cover);
          webkit_web_view_reload(r->view);
          return G_SOURCE_REMOVE;
        },
        this);
  }
};

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* r = static_cast<PageRecovery*>(data);
  // Ended on purpose, or the window is closing.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !r->bar || !r->cover ||
      gtk_widget_in_destruction(GTK_WIDGET(view)))
    return;
  bool reload = r->history.reload_after_crash(CrashHistory::Clock::now());
  g_warning(
      "the web process of %s %s; %s", webkit_web_view_get_uri(view),
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed",
      reload ? "loading the page again" : "it died too often to load it again by itself");
  r->show(reload);
  if (reload) r->reload_soon();
}

}  // namespace

GtkWidget* recover_crashed_pages(GtkOverlay* overlay, WebKitWebView* view) {
  install_style();
  auto* r = new PageRecovery{};
  r->view = view;
  r->lang = download_language(g_get_language_names());

  r->bar = gtk_info_bar_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(r->bar), "shell-crash");
  r->label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(r->label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(r->label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(r->bar))), r->label);
  r->try_again = gtk_info_bar_add_button(
      GTK_INFO_BAR(r->bar), crash_text(r->lang, CrashText::kTryAgain).data(), kTryAgain);
  r->close = gtk_info_bar_add_button(GTK_INFO_BAR(r->bar),
                                     crash_text(r->lang, CrashText::kClose).data(), kClose);
  gtk_widget_show_all(gtk_info_bar_get_content_area(GTK_INFO_BAR(r->bar)));
  gtk_widget_set_no_show_all(r->bar, TRUE);

  // Opaque: it takes the pointer and the drags that the dead page could not.
  r->cover = gtk_event_box_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(r->cover), "shell-crash-cover");
  gtk_widget_set_no_show_all(r->cover, TRUE);
  gtk_overlay_add_overlay(overlay, r->cover);

  g_signal_connect(r->bar, "response", G_CALLBACK(+[](GtkInfoBar* bar, int response, gpointer p) {
                     auto* rec = static_cast<PageRecovery*>(p);
                     gtk_widget_hide(GTK_WIDGET(bar));
                     gtk_widget_grab_focus(GTK_WIDGET(rec->view));
                     if (response == kTryAgain) rec->reload_soon();
                   }),
                   r);
  g_signal_connect(
      r->bar, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer p) { static_cast<PageRecovery*>(p)->bar = nullptr; }), r);
  g_signal_connect(r->cover, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     static_cast<PageRecovery*>(p)->cover = nullptr;
                   }),
                   r);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), r);
  g_object_set_data_full(G_OBJECT(view), kRecoveryKey, r,
                         [](gpointer p) { delete static_cast<PageRecovery*>(p); });
  return r->bar;
}

}  // namespace shell
