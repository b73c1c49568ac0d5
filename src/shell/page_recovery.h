// A page whose web process dies comes back: the web view loads it again in a fresh web
// process and a bar above the page says so, in the desktop's language. A page that keeps
// dying is left alone, and the bar offers to try again.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell {

// Watches `view`, the main child of `overlay`, and returns its bar (hidden until needed),
// which the caller packs above the overlay. A page left dead is covered in `overlay`, so no
// frozen frame looks as if it still worked; call this before adding further overlays, which
// then stay above the cover. Everything lives as long as the view.
GtkWidget* recover_crashed_pages(GtkOverlay* overlay, WebKitWebView* view);

}  // namespace shell
