// What one row of the download panel says: the state of a download, its size in the page's
// units, and the panel's few texts in German or English. Free of GTK so it can be tested
// without a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

enum class DownloadLanguage { kEnglish, kGerman };

// German when the first of the desktop's language names (g_get_language_names order) is
// German, English otherwise.
DownloadLanguage download_language(const char* const* language_names);

enum class DownloadText { kTitle, kOpen, kShowInFolder, kDone, kFailed, kOf };

std::string_view download_text(DownloadLanguage lang, DownloadText text);

// Why a download could not be saved.
enum class DownloadFailure { kFolderNotWritable, kDiskFull, kFolderIsFile, kOther };

// The failure that an errno value from creating or writing the file stands for.
DownloadFailure download_failure_for_errno(int err);

std::string_view download_failure_text(DownloadLanguage lang, DownloadFailure failure);

// Bytes as the page writes them: steps of 1000, two decimals below 10, one below 100, none
// above, and a decimal comma in German.
std::string format_download_size(std::uint64_t bytes, DownloadLanguage lang);

enum class DownloadState { kRunning, kDone, kFailed };

struct DownloadRow {
  std::string name;                    // the file's name in its folder
  std::string folder;                  // where it is, as shown (the home folder as "~")
  std::uint64_t received = 0;          // bytes written so far
  std::optional<std::uint64_t> total;  // when the server announced it
  DownloadState state = DownloadState::kRunning;
  DownloadFailure failure = DownloadFailure::kOther;
};

// The line under the name: "1.20 MB of 3.40 MB", "Done · 3.40 MB · ~/Downloads", or
// "Failed: <reason>".
std::string download_row_detail(const DownloadRow& row, DownloadLanguage lang);

// Progress between 0 and 1, or nothing while the size is unknown.
std::optional<double> download_row_fraction(const DownloadRow& row);

// `path` with the home folder written as "~".
std::string display_folder(std::string_view path, std::string_view home);

}  // namespace shell
