/*
 * Implements the reload rule and the notice texts declared in the header. A queue of recent death
 * times decides whether to reload, and a table picked by text kind gives each string in English or
 * German.
 */
#include "shell/page_crashes.h"

namespace shell {

// Entries at least a minute old are dropped before the new one is counted. Deaths at 0, 20 and 50
// s give true, true, false; a death at 70 s drops the 0 s entry, leaves three and gives false
// again.
bool CrashHistory::reload_after_crash(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
  recent_.push_back(now);
  return recent_.size() < kCrashesInARow;
}

std::string_view crash_text(DownloadLanguage lang, CrashText text) {
  struct Texts {
    std::string_view en, de;
  };
  static constexpr Texts kTexts[] = {
      {"The page stopped unexpectedly and was reloaded. Files that were added must be added "
       "again.",
       "Die Seite wurde unerwartet beendet und neu geladen. Bereits hinzugefügte Dateien müssen "
       "erneut hinzugefügt werden."},
      {"The page stopped unexpectedly several times in a row and was not reloaded.",
       "Die Seite wurde mehrmals kurz hintereinander unerwartet beendet und nicht neu geladen."},
      {"Try again", "Erneut versuchen"},
      {"Close", "Schließen"},
  };
  // The enum's value is the row index, so the rows must follow the enum's order.
  const Texts& t = kTexts[static_cast<int>(text)];
  // Any language but German gets English.
  return lang == DownloadLanguage::kGerman ? t.de : t.en;
}

}  // namespace shell
