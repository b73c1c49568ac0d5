// When the web process of a page dies (a crash, the out-of-memory killer), the shell loads the
// page again in a fresh one, unless the page keeps dying: then it waits for the user. This
// header holds that rule and the texts the window shows, free of GTK so they can be tested
// without a window.
#pragma once

#include <chrono>
#include <deque>
#include <string_view>

#include "shell/download_rows.h"

namespace shell {

// The page's web process deaths of the last minute.
class CrashHistory {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kCrashesInARow = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Records a death at `now`; true when the page is to be loaded again by itself, false when
  // this is the third death within a minute.
  bool reload_after_crash(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
};

enum class CrashText {
  kReloaded,     // the page died and was loaded again
  kNotReloaded,  // the page died again and again and was left alone
  kTryAgain,     // the button that loads it again
  kClose,        // the button that hides the notice
};

// In the language of the download panel (the desktop's: German or English).
std::string_view crash_text(DownloadLanguage lang, CrashText text);

}  // namespace shell
