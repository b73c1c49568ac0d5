// Find in page: typing searches as one types, Enter and Shift+Enter (or F3 and Shift+F3,
// Ctrl+G and Ctrl+Shift+G) step through the matches, Escape closes the bar and clears the
// highlighting.
#include "shell/find_bar.h"

namespace shell {
namespace {

// Matches ignore case, and stepping past the last match goes on from the first.
constexpr guint kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

}  // namespace

FindBar* FindBar::attach(GtkOverlay* overlay, WebKitWebView* view) {
  // The bar is freed only when the overlay is destroyed, so the returned pointer stays valid as
  // long as the overlay.
  auto* bar = new FindBar();
  bar->view_ = view;
  bar->entry_ = gtk_search_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(bar->entry_), 28);
  bar->box_ = gtk_frame_new(nullptr);
  gtk_container_add(GTK_CONTAINER(bar->box_), bar->entry_);
  gtk_widget_set_halign(bar->box_, GTK_ALIGN_END);
  gtk_widget_set_valign(bar->box_, GTK_ALIGN_START);
  gtk_widget_set_margin_top(bar->box_, 8);
  gtk_widget_set_margin_end(bar->box_, 16);
  // A show_all on the window leaves the hidden bar hidden. The entry is shown by itself so that
  // showing the frame in open() shows the field too.
  gtk_widget_set_no_show_all(bar->box_, TRUE);
  gtk_widget_show(bar->entry_);
  gtk_overlay_add_overlay(overlay, bar->box_);

  g_signal_connect(bar->entry_, "search-changed", G_CALLBACK(on_search_changed), bar);
  g_signal_connect(bar->entry_, "activate", G_CALLBACK(on_activate), bar);
  g_signal_connect(bar->entry_, "key-press-event", G_CALLBACK(on_key_press), bar);
  // The search field binds Ctrl+G and Ctrl+Shift+G itself; F3 reaches the window's keys.
  g_signal_connect(bar->entry_, "next-match", G_CALLBACK(on_next_match), bar);
  g_signal_connect(bar->entry_, "previous-match", G_CALLBACK(on_previous_match), bar);
  g_signal_connect(bar->entry_, "stop-search", G_CALLBACK(on_stop_search), bar);
  // Swapped, so the bar is the handler's only argument.
  g_signal_connect_swapped(overlay, "destroy", G_CALLBACK(on_overlay_destroyed), bar);
  return bar;
}

void FindBar::on_search_changed(GtkSearchEntry*, FindBar* bar) { bar->search(); }

void FindBar::on_activate(GtkEntry*, FindBar* bar) {
  webkit_find_controller_search_next(webkit_web_view_get_find_controller(bar->view_));
}

// Shift+Enter steps back; the entry has no signal of its own for it.
gboolean FindBar::on_key_press(GtkWidget*, GdkEventKey* event, FindBar* bar) {
  const bool shift = event->state & GDK_SHIFT_MASK;
  // Returning TRUE stops the key here, so the entry's activate, which steps forward, does not also
  // run. Other keys go on to the entry.
  if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) && shift) {
    webkit_find_controller_search_previous(webkit_web_view_get_find_controller(bar->view_));
    return TRUE;
  }
  return FALSE;
}

void FindBar::on_next_match(GtkSearchEntry*, FindBar* bar) { bar->step(true); }
void FindBar::on_previous_match(GtkSearchEntry*, FindBar* bar) { bar->step(false); }
void FindBar::on_stop_search(GtkSearchEntry*, FindBar* bar) { bar->close(); }
void FindBar::on_overlay_destroyed(FindBar* bar) { delete bar; }

void FindBar::open() {
  gtk_widget_show(box_);
  gtk_widget_grab_focus(entry_);
  // Selecting the old text lets typing replace it. close() cleared the highlighting, so any
  // remaining text is searched again.
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0) search();
}

void FindBar::close() {
  // Ends the search, which removes the highlighting, and gives focus back to the page so keys
  // reach it.
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view_));
  gtk_widget_hide(box_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

bool FindBar::is_open() const { return gtk_widget_get_visible(box_); }

void FindBar::step(bool forward) {
  // With an empty field there is no search to step through.
  if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) == 0) return;
  WebKitFindController* find = webkit_web_view_get_find_controller(view_);
  if (forward)
    webkit_find_controller_search_next(find);
  else
    webkit_find_controller_search_previous(find);
}

void FindBar::search() {
  WebKitFindController* find = webkit_web_view_get_find_controller(view_);
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  // Emptying the field clears the highlighting rather than searching for nothing.
  if (!text || !*text) {
    webkit_find_controller_search_finish(find);
    return;
  }
  // G_MAXUINT puts no practical cap on how many matches are counted.
  webkit_find_controller_search(find, text, kFindOptions, G_MAXUINT);
}

}  // namespace shell
