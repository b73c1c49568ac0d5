// The download panel of a web view window: a dark card over the page's top right corner
// with one row per download of this run, newest first, and "open" / "show in folder" for
// the files that were saved.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "shell/download_rows.h"

namespace shell {

class DownloadPanel {
 public:
  // Adds a hidden panel to `overlay`, whose main child is `view`. The panel lives as long as
  // the overlay.
  static DownloadPanel* attach(GtkWindow* window, GtkOverlay* overlay, WebKitWebView* view);
  // The panel of the window that holds `view`, if it has one.
  static DownloadPanel* of(WebKitWebView* view);

  // Adds a row for a download that has just started and shows the panel without taking the
  // keyboard focus from the page.
  void track(WebKitDownload* download);
  // Shows the panel again (Ctrl+J) with the focus on its newest row; false when this run
  // has no downloads yet.
  bool reveal();
  // Hides the panel; false when it was not shown.
  bool close();

 private:
  struct Row;
  DownloadPanel() = default;
  ~DownloadPanel();
  void open_without_focus();
  void update(Row& row);
  void download_ended();
  void arm_auto_close();
  void disarm_auto_close();
  bool contains(GtkWidget* window, double x, double y) const;
  bool running() const;

  WebKitWebView* view_ = nullptr;
  GtkWidget* root_ = nullptr;  // event box that tells when the pointer is over the panel
  GtkWidget* list_ = nullptr;
  GtkGesture* outside_click_ = nullptr;
  DownloadLanguage lang_ = DownloadLanguage::kEnglish;
  std::vector<std::unique_ptr<Row>> rows_;
  guint auto_close_ = 0;
  bool pointer_inside_ = false;
  bool close_when_left_ = false;  // the auto close came while the pointer was over the panel
};

}  // namespace shell
