// The download panel's rows: states, sizes in the page's units and the two languages.
#include <gtest/gtest.h>

#include <cerrno>

#include "shell/download_rows.h"

namespace {

using shell::DownloadFailure;
using shell::DownloadLanguage;
using shell::DownloadRow;
using shell::DownloadState;

// Short names for the two languages; most tests below check each case in both of them.
constexpr auto kEn = DownloadLanguage::kEnglish;
constexpr auto kDe = DownloadLanguage::kGerman;

// download_language decides from the first entry of the list alone. In these cases "de" by itself,
// or "de" followed by "_", "@" or ".", gives German. Everything else gives English, including
// "dea", an empty list and a null pointer. So {"en_GB.UTF-8", "de_DE"} stays English even though a
// German name comes second.
TEST(DownloadRows, LanguageFollowsTheFirstLanguageName) {
  struct Case {
    std::vector<const char*> names;
    DownloadLanguage lang;
  };
  // Each list ends in nullptr because the function gets only the raw array from data() and has no
  // length to go by.
  const Case cases[] = {
      {{"de_DE.UTF-8", "de_DE", "de", "C", nullptr}, kDe},
      {{"de", "C", nullptr}, kDe},
      {{"de_AT@euro", nullptr}, kDe},
      {{"de.UTF-8", nullptr}, kDe},
      {{"C.UTF-8", "C", nullptr}, kEn},
      {{"en_GB.UTF-8", "de_DE", nullptr}, kEn},
      {{"dea", nullptr}, kEn},  // not a German locale name
      {{"fr_FR", nullptr}, kEn},
      {{nullptr}, kEn},
  };
  // The failure message names the first locale, or nothing for the empty list, so a failing case
  // can be told apart.
  for (const Case& c : cases)
    EXPECT_EQ(shell::download_language(c.names.data()), c.lang) << (c.names[0] ? c.names[0] : "");
  // A null array, not just an empty list, must also fall back to English.
  EXPECT_EQ(shell::download_language(nullptr), kEn);
}

// Sizes use decimal units, 1000 bytes to the KB, and show three significant digits. That means two
// decimals below 10, one below 100 and none from 100 up. Bytes show no decimals, TB is the largest
// unit, and German writes a comma for the point. For example, 99,949 bytes is 99.949 KB, which
// prints as "99.9 KB". 3e15 bytes stays in TB as "3000 TB".
TEST(DownloadRows, SizesAsThePageWritesThem) {
  struct Case {
    // Sixty-four bits so that the terabyte case fits.
    std::uint64_t bytes;
    const char *en, *de;
  };
  const Case cases[] = {
      {0, "0 B", "0 B"},
      {999, "999 B", "999 B"},
      {1000, "1.00 KB", "1,00 KB"},
      {1234, "1.23 KB", "1,23 KB"},
      {99'949, "99.9 KB", "99,9 KB"},
      {123'456, "123 KB", "123 KB"},
      {4'567'890, "4.57 MB", "4,57 MB"},
      {12'000'000'000, "12.0 GB", "12,0 GB"},
      {3'000'000'000'000'000, "3000 TB", "3000 TB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::format_download_size(c.bytes, kEn), c.en) << c.bytes;
    EXPECT_EQ(shell::format_download_size(c.bytes, kDe), c.de) << c.bytes;
  }
}

// The detail line per state: a running row shows "received of total", or only the received size
// when the total is unknown. A finished row shows the done word, the size and the folder. A failed
// row shows the failed word and the failure's text.
TEST(DownloadRows, DetailLineOfEachState) {
  // The row starts running with 1.5 MB of 3 MB and an empty folder; the other rows below are
  // copies with one or two fields changed.
  DownloadRow running{"clip (komprimiert).mp4", "", 1'500'000, 3'000'000, DownloadState::kRunning,
                      DownloadFailure::kOther};
  DownloadRow unknown_size = running;
  // total is optional; clearing it models a download whose size was never announced.
  unknown_size.total.reset();
  DownloadRow done = running;
  done.state = DownloadState::kDone;
  done.received = 3'000'000;
  done.folder = "~/Downloads";
  DownloadRow failed = running;
  failed.state = DownloadState::kFailed;
  failed.failure = DownloadFailure::kFolderIsFile;

  // The case holds references, which stay valid because the rows outlive the array.
  struct Case {
    const DownloadRow& row;
    const char *en, *de;
  };
  const Case cases[] = {
      {running, "1.50 MB of 3.00 MB", "1,50 MB von 3,00 MB"},
      {unknown_size, "1.50 MB", "1,50 MB"},
      {done, "Done · 3.00 MB · ~/Downloads", "Fertig · 3,00 MB · ~/Downloads"},
      {failed, "Failed: the download folder is a file",
       "Fehlgeschlagen: der Download-Ordner ist eine Datei"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::download_row_detail(c.row, kEn), c.en);
    EXPECT_EQ(shell::download_row_detail(c.row, kDe), c.de);
  }

  // The fraction is received over total, so 1.5 MB of 3 MB gives 0.5. Without a total there is no
  // fraction at all.
  EXPECT_DOUBLE_EQ(*shell::download_row_fraction(running), 0.5);
  EXPECT_FALSE(shell::download_row_fraction(unknown_size));
  EXPECT_DOUBLE_EQ(*shell::download_row_fraction(done), 1.0);
  DownloadRow over = running;
  over.received = 4'000'000;  // more than announced
  // Receiving more than announced is capped at 1.0 rather than going past the end of the bar.
  EXPECT_DOUBLE_EQ(*shell::download_row_fraction(over), 1.0);
  DownloadRow empty = running;
  empty.total = 0;
  // A zero total gives no fraction instead of a division by zero.
  EXPECT_FALSE(shell::download_row_fraction(empty));
}

// Permission and read-only errors mean the folder is not writable, and space and quota errors mean
// the disk is full. ENOTDIR means a part of the folder path is a file, and every other errno falls
// back to kOther.
TEST(DownloadRows, FailuresFromErrno) {
  const std::pair<int, DownloadFailure> cases[] = {
      {EACCES, DownloadFailure::kFolderNotWritable},
      {EPERM, DownloadFailure::kFolderNotWritable},
      {EROFS, DownloadFailure::kFolderNotWritable},
      {ENOSPC, DownloadFailure::kDiskFull},
      {EDQUOT, DownloadFailure::kDiskFull},
      {ENOTDIR, DownloadFailure::kFolderIsFile},
      {EEXIST, DownloadFailure::kOther},  // every numbered name taken
      {EIO, DownloadFailure::kOther},
  };
  for (auto [err, failure] : cases)
    EXPECT_EQ(shell::download_failure_for_errno(err), failure) << err;
}

// Every panel text exists in both languages; two exact strings are pinned so a swapped table would
// show.
TEST(DownloadRows, EveryTextHasBothLanguages) {
  using shell::DownloadText;
  for (DownloadText t : {DownloadText::kTitle, DownloadText::kOpen, DownloadText::kShowInFolder,
                         DownloadText::kDone, DownloadText::kFailed, DownloadText::kOf}) {
    EXPECT_FALSE(shell::download_text(kEn, t).empty());
    EXPECT_FALSE(shell::download_text(kDe, t).empty());
  }
  EXPECT_EQ(shell::download_text(kDe, DownloadText::kShowInFolder), "Im Ordner zeigen");
  EXPECT_EQ(shell::download_text(kEn, DownloadText::kOpen), "Open");
  // Each failure text must differ between the languages, which catches an untranslated English
  // copy.
  for (DownloadFailure f : {DownloadFailure::kFolderNotWritable, DownloadFailure::kDiskFull,
                            DownloadFailure::kFolderIsFile, DownloadFailure::kOther})
    EXPECT_NE(shell::download_failure_text(kEn, f), shell::download_failure_text(kDe, f));
}

// The home prefix becomes "~" only at a path-component boundary; a trailing slash on home is
// ignored. So "/home/anna" is not under "/home/ann". A home of "/" or an empty home leaves the
// path as it is.
TEST(DownloadRows, FolderUnderHomeIsShortened) {
  struct Case {
    const char *path, *home, *shown;
  };
  const Case cases[] = {
      {"/home/ann/Downloads", "/home/ann", "~/Downloads"},
      {"/home/ann/Downloads", "/home/ann/", "~/Downloads"},
      {"/home/ann", "/home/ann", "~"},
      {"/home/anna/Downloads", "/home/ann", "/home/anna/Downloads"},
      {"/srv/Downloads", "/", "/srv/Downloads"},
      {"/tmp/x", "", "/tmp/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::display_folder(c.path, c.home), c.shown) << c.path;
}

}  // namespace
