// The find bar of a web view window (Ctrl+F): a search field over the page's top right
// corner that highlights matches with WebKit's find controller.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell {

class FindBar {
 public:
  // Adds a hidden find bar to `overlay`, whose main child is `view`. The bar lives as long
  // as the overlay.
  static FindBar* attach(GtkOverlay* overlay, WebKitWebView* view);

  void open();
  void close();
  bool is_open() const;
  // Highlights the next or previous match of the text in the field (F3, Shift+F3).
  void step(bool forward);
  WebKitWebView* view() const { return view_; }

 private:
  FindBar() = default;
  void search();

  // Handlers of the search field's signals and of the overlay's end.
  static void on_search_changed(GtkSearchEntry*, FindBar* bar);
  static void on_activate(GtkEntry*, FindBar* bar);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, FindBar* bar);
  static void on_next_match(GtkSearchEntry*, FindBar* bar);
  static void on_previous_match(GtkSearchEntry*, FindBar* bar);
  static void on_stop_search(GtkSearchEntry*, FindBar* bar);
  static void on_overlay_destroyed(FindBar* bar);

  WebKitWebView* view_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* entry_ = nullptr;
};

}  // namespace shell
