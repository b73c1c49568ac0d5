// The download panel's texts are the window shell's own, not the page's: they follow the
// desktop's language as a browser's download panel does.
#include "shell/download_rows.h"

#include <cerrno>
#include <cstdio>

namespace shell {
namespace {

struct Texts {
  std::string_view en, de;
};

// Indexed by the DownloadText value, so the entries must stay in the enum's order, one per
// enumerator.
constexpr Texts kTexts[] = {
    {"Downloads", "Downloads"},              // kTitle
    {"Open", "Öffnen"},                      // kOpen
    {"Show in folder", "Im Ordner zeigen"},  // kShowInFolder
    {"Done", "Fertig"},                      // kDone
    {"Failed", "Fehlgeschlagen"},            // kFailed
    {"of", "von"},                           // kOf
};

// Indexed by the DownloadFailure value in the same way, so the order must match that enum's
// declaration.
constexpr Texts kFailures[] = {
    {"the download folder cannot be written to",
     "in den Download-Ordner kann nicht geschrieben werden"},                 // kFolderNotWritable
    {"the disk is full", "der Datenträger ist voll"},                         // kDiskFull
    {"the download folder is a file", "der Download-Ordner ist eine Datei"},  // kFolderIsFile
    {"the file could not be saved", "die Datei konnte nicht gespeichert werden"},  // kOther
};

std::string_view pick(const Texts& t, DownloadLanguage lang) {
  return lang == DownloadLanguage::kGerman ? t.de : t.en;
}

}  // namespace

DownloadLanguage download_language(const char* const* language_names) {
  if (!language_names || !language_names[0]) return DownloadLanguage::kEnglish;
  std::string_view first = language_names[0];
  // Takes "de", "de_AT", "de.UTF-8" or "de@euro", but not a longer code that merely starts with
  // "de", such as "den".
  bool german = first.substr(0, 2) == "de" &&
                (first.size() == 2 || first[2] == '_' || first[2] == '.' || first[2] == '@');
  return german ? DownloadLanguage::kGerman : DownloadLanguage::kEnglish;
}

std::string_view download_text(DownloadLanguage lang, DownloadText text) {
  return pick(kTexts[static_cast<int>(text)], lang);
}

DownloadFailure download_failure_for_errno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return DownloadFailure::kFolderNotWritable;
    case ENOSPC:
    case EDQUOT:
    // A file too large for the file system is reported to the user as a full disk.
    case EFBIG:
      return DownloadFailure::kDiskFull;
    case ENOTDIR:
      return DownloadFailure::kFolderIsFile;
    default:
      return DownloadFailure::kOther;
  }
}

std::string_view download_failure_text(DownloadLanguage lang, DownloadFailure failure) {
  return pick(kFailures[static_cast<int>(failure)], lang);
}

std::string format_download_size(std::uint64_t bytes, DownloadLanguage lang) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  // Below 1000 the exact count is shown, with no decimals.
  if (bytes < 1000) return std::to_string(bytes) + " B";
  double n = static_cast<double>(bytes);
  int unit = 0;
  // Stops at TB, so 5e15 bytes divides four times to 5000 and prints "5000 TB".
  while (n >= 1000 && unit < 4) {
    n /= 1000;
    ++unit;
  }
  char text[32];
  // The precision follows the magnitude. For example, 1234567 bytes gives 1.234567 MB and prints
  // "1.23", while 45600 bytes gives 45.6 KB and prints "45.6".
  std::snprintf(text, sizeof text, "%.*f", n < 10 ? 2 : n < 100 ? 1 : 0, n);
  std::string out = text;
  if (lang == DownloadLanguage::kGerman)
    if (std::size_t dot = out.find('.'); dot != std::string::npos) out[dot] = ',';
  return out + " " + kUnits[unit];
}

std::string download_row_detail(const DownloadRow& row, DownloadLanguage lang) {
  switch (row.state) {
    case DownloadState::kRunning: {
      std::string text = format_download_size(row.received, lang);
      // With no announced total, only the received size is shown.
      if (row.total)
        text += " " + std::string(download_text(lang, DownloadText::kOf)) + " " +
                format_download_size(*row.total, lang);
      return text;
    }
    case DownloadState::kDone:
      return std::string(download_text(lang, DownloadText::kDone)) + " · " +
             format_download_size(row.received, lang) + " · " + row.folder;
    case DownloadState::kFailed:
      // Falls through to the failure text after the switch.
      break;
  }
  return std::string(download_text(lang, DownloadText::kFailed)) + ": " +
         std::string(download_failure_text(lang, row.failure));
}

std::optional<double> download_row_fraction(const DownloadRow& row) {
  if (row.state == DownloadState::kDone) return 1.0;
  // An unknown or zero total gives no fraction, which also avoids dividing by zero.
  if (!row.total || *row.total == 0) return std::nullopt;
  double f = static_cast<double>(row.received) / static_cast<double>(*row.total);
  // Clamped because more bytes can arrive than the server announced.
  return f > 1 ? 1.0 : f;
}

std::string display_folder(std::string_view path, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // Home has lost its trailing slashes, so "/home/a/" still matches. The match must end at a
  // separator: "/home/a/Downloads" becomes "~/Downloads", but "/home/ab" stays as it is. A home of
  // "/" is never abbreviated.
  if (!home.empty() && home != "/" && path.substr(0, home.size()) == home &&
      (path.size() == home.size() || path[home.size()] == '/'))
    return "~" + std::string(path.substr(home.size()));
  return std::string(path);
}

}  // namespace shell
