// When a page whose web process died is loaded again by itself, and the window's texts for it.
#include <gtest/gtest.h>

#include "shell/page_crashes.h"

namespace {

using shell::CrashHistory;
using std::chrono::seconds;

// A death is not reloaded when two earlier deaths lie less than 60 seconds before it. Deaths that
// were not reloaded still count. At 60 the death at 0 is exactly a minute old and no longer
// counts, so it reloads. At 70, though, the deaths at 50 and 61 are inside the minute.
TEST(PageCrashes, TheThirdDeathWithinAMinuteIsNotReloaded) {
  struct Case {
    const char* what;
    std::vector<int> at;         // seconds since the start of each death
    std::vector<bool> reloaded;  // what each one gives
  };
  const Case cases[] = {
      {"one death", {0}, {true}},
      {"two quick ones", {0, 1}, {true, true}},
      {"three within a minute", {0, 1, 2}, {true, true, false}},
      {"a fourth right after stays unloaded", {0, 1, 2, 3}, {true, true, false, false}},
      {"three spread over more than a minute", {0, 30, 60}, {true, true, true}},
      {"the minute slides", {0, 50, 61, 70}, {true, true, true, false}},
      {"a quiet minute starts over", {0, 1, 2, 62, 63}, {true, true, false, true, true}},
  };
  for (const Case& c : cases) {
    CrashHistory history;
    // A fixed point after the clock's zero, so the results do not depend on the real time.
    const auto start = CrashHistory::Clock::time_point{} + seconds(1000);
    for (std::size_t i = 0; i < c.at.size(); ++i)
      EXPECT_EQ(history.reload_after_crash(start + seconds(c.at[i])), c.reloaded[i])
          << c.what << ", death " << i + 1;
  }
}

// Crash texts use the same language choice as the download panel, and the full German and English
// sentences are pinned.
TEST(PageCrashes, TextsFollowTheDesktopLanguage) {
  using shell::CrashText;
  using shell::DownloadLanguage;
  EXPECT_EQ(shell::crash_text(DownloadLanguage::kGerman, CrashText::kReloaded),
            "Die Seite wurde unerwartet beendet und neu geladen. Bereits hinzugefügte Dateien "
            "müssen erneut hinzugefügt werden.");
  EXPECT_EQ(shell::crash_text(DownloadLanguage::kEnglish, CrashText::kReloaded),
            "The page stopped unexpectedly and was reloaded. Files that were added must be added "
            "again.");
  EXPECT_EQ(shell::crash_text(DownloadLanguage::kGerman, CrashText::kTryAgain), "Erneut versuchen");
  EXPECT_EQ(shell::crash_text(DownloadLanguage::kEnglish, CrashText::kTryAgain), "Try again");
}

}  // namespace
