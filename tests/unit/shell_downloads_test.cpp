// Choosing download names: safe names, browser-style numbering within the file system's
// name length, and the exclusive naming of a finished download.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "shell/downloads.h"

namespace {

// Both slashes and backslashes become "_". Control bytes, including the two-byte C1 NEL, each
// become one "_". Leading dots are dropped, as are trailing dots and blanks, and a name that ends
// up empty becomes "download". For example, "../../etc/passwd" turns its slashes into "_" and
// loses its leading dots, giving "_.._etc_passwd". Printable UTF-8 such as "ü" or a no-break space
// is kept.
TEST(DownloadNames, SafeNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"clip (komprimiert).mp4", "clip (komprimiert).mp4"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"a\\b.mp4", "a_b.mp4"},
      {".hidden", "hidden"},
      {"name. ", "name"},
      {"..", "download"},
      {"", "download"},
      {"tab\there", "tab_here"},
      {"Grüße.mov", "Grüße.mov"},
      {"Zeile1\nZeile2 (komprimiert).mp4", "Zeile1_Zeile2 (komprimiert).mp4"},
      {"a\r\nb\x7f\x01.mp4", "a__b__.mp4"},
      {"c1\xc2\x85here\xc2\xa0.mp4", "c1_here\xc2\xa0.mp4"},  // NEL goes, a no-break space stays
  };
  for (auto [in, out] : cases) EXPECT_EQ(shell::safe_download_name(in), out) << in;
}

// The " (n)" goes before the last extension only, so "a.b.mkv" keeps "a.b" as its stem. A name
// without a dot gets the number at its end, and n of 0 leaves the name untouched.
TEST(DownloadNames, Numbering) {
  const std::tuple<const char*, int, const char*> cases[] = {
      {"x.mp4", 0, "x.mp4"},
      {"x.mp4", 1, "x (1).mp4"},
      {"a.b.mkv", 12, "a.b (12).mkv"},
      {"notes", 2, "notes (2)"},
      {"clip (komprimiert).mp4", 3, "clip (komprimiert) (3).mp4"},
  };
  for (auto [name, n, out] : cases) EXPECT_EQ(shell::numbered_download_name(name, n), out) << name;
}

// Builds a string of n copies of s, for the long-name cases.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Names longer than the file system takes lose the end of their stem, never a part of a
// character, the extension, the number or the closing note.
TEST(DownloadNames, LongNamesFit) {
  // Each 漢 takes three UTF-8 bytes, so a cut that is not a multiple of three would split a
  // character.
  const std::string cjk = repeat("漢", 80);  // 240 bytes
  const std::string stem253 = repeat("k", 253);
  const std::string ascii300 = repeat("a", 300);
  // Each case gives a name, a number, a byte limit and the expected result. The ending "
  // (komprimiert).mp4" is 18 bytes, so 240 + 18 = 258 is over 255. The stem is cut to 237 bytes,
  // which is exactly 79 characters. With " (1)" the ending is 22 bytes, leaving 233 bytes, which
  // only holds 77 whole characters (231 bytes). The k stems work the same way: 255 − 18 = 237, 255
  // − 22 = 233, and 255 − 23 = 232 for "(10)".
  const std::tuple<std::string, int, std::size_t, std::string> cases[] = {
      {cjk + " (komprimiert).mp4", 0, 255, repeat("漢", 79) + " (komprimiert).mp4"},
      {cjk + " (komprimiert).mp4", 1, 255, repeat("漢", 77) + " (komprimiert) (1).mp4"},
      {stem253 + " (komprimiert).mp4", 0, 255, repeat("k", 237) + " (komprimiert).mp4"},
      {stem253 + " (komprimiert).mp4", 1, 255, repeat("k", 233) + " (komprimiert) (1).mp4"},
      {stem253 + " (komprimiert).mp4", 10, 255, repeat("k", 232) + " (komprimiert) (10).mp4"},
      {repeat("k", 252) + ".mp4", 0, 255, repeat("k", 251) + ".mp4"},
      {ascii300, 2, 255, repeat("a", 251) + " (2)"},
      // A cut that would leave blanks before the note takes them too.
      {repeat("a", 10) + repeat(" ", 10) + " (komprimiert).mp4", 0, 25,
       "aaaaaaa (komprimiert).mp4"},
      {"ab  cd (komprimiert).mp4", 0, 22, "ab (komprimiert).mp4"},
      // An ending longer than the limit leaves only a cut name.
      {"clip (" + repeat("n", 30) + ").mp4", 0, 20, "clip (nnnnnnnnnnnnnn"},
      {"x." + repeat("e", 40), 0, 20, "x." + repeat("e", 18)},
      {"short.mp4", 0, 255, "short.mp4"},
  };
  // Besides the exact result, every name must fit the limit and still be valid UTF-8.
  for (const auto& [name, n, max, out] : cases) {
    std::string got = shell::numbered_download_name(name, n, max);
    EXPECT_EQ(got, out) << name << " #" << n;
    EXPECT_LE(got.size(), max) << name;
    EXPECT_TRUE(g_utf8_validate(got.data(), static_cast<gssize>(got.size()), nullptr)) << got;
  }
}

// Each test gets its own fresh temporary folder. TearDown removes the plain files in it and then
// the folder itself, which is enough because the tests create no subfolders.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = g_dir_make_tmp("vk-downloads-XXXXXX", nullptr); }
  void TearDown() override {
    GDir* d = g_dir_open(dir_.c_str(), 0, nullptr);
    while (const char* f = g_dir_read_name(d)) g_remove((dir_ + "/" + f).c_str());
    g_dir_close(d);
    g_rmdir(dir_.c_str());
  }
  // A finished download's bytes under a temporary name in the folder.
  std::string part(const std::string& text) {
    std::string path = dir_ + "/.part-" + std::to_string(parts_++);
    EXPECT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr));
    return path;
  }
  // A missing file reads as an empty string, so a wrong name shows up as a content mismatch rather
  // than a crash.
  std::string read(const std::string& name) {
    gchar* text = nullptr;
    g_file_get_contents((dir_ + "/" + name).c_str(), &text, nullptr, nullptr);
    std::string s = text ? text : "";
    g_free(text);
    return s;
  }
  // Sorted so the listing can be compared with a fixed vector.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    GDir* d = g_dir_open(dir_.c_str(), 0, nullptr);
    while (const char* f = g_dir_read_name(d)) out.emplace_back(f);
    g_dir_close(d);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string dir_;
  int parts_ = 0;
};

// A file already holds "x.mp4". Each commit must pick the next free numbered name and leave
// earlier files' contents alone. The final listing also shows that the ".part-" files are gone
// after committing.
TEST_F(Folder, NeverTakesATakenName) {
  g_file_set_contents((dir_ + "/x.mp4").c_str(), "mine", -1, nullptr);
  EXPECT_EQ(shell::free_download_name(dir_, "x.mp4"), "x (1).mp4");
  EXPECT_EQ(shell::commit_download(part("first"), dir_, "x.mp4"), dir_ + "/x (1).mp4");
  EXPECT_EQ(shell::commit_download(part("second"), dir_, "x.mp4"), dir_ + "/x (2).mp4");
  EXPECT_EQ(read("x.mp4"), "mine");
  EXPECT_EQ(read("x (1).mp4"), "first");
  EXPECT_EQ(read("x (2).mp4"), "second");
  EXPECT_EQ(files(), (std::vector<std::string>{"x (1).mp4", "x (2).mp4", "x.mp4"}));
}

// A 253-byte stem is over the limit, so each save has to cut and number the name. Three saves must
// still land in three distinct files.
TEST_F(Folder, LongNamesSaveAgainAndAgain) {
  const std::string name = repeat("k", 253) + " (komprimiert).mp4";
  for (int i = 0; i < 3; ++i) {
    auto saved = shell::commit_download(part(std::to_string(i)), dir_, name);
    ASSERT_TRUE(saved) << i << ": " << g_strerror(errno);
    EXPECT_EQ(read(saved->substr(dir_.size() + 1)), std::to_string(i));
  }
  EXPECT_EQ(files().size(), 3u);
}

// Sixteen threads commit to the same name at once. Sixteen distinct contents in sixteen files show
// that no two threads claimed one name and none overwrote another.
TEST_F(Folder, SimultaneousDownloadsGetDistinctNames) {
  constexpr int kThreads = 16;
  std::vector<std::string> parts;
  for (int i = 0; i < kThreads; ++i) parts.push_back(part(std::to_string(i)));
  std::vector<std::optional<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { got[i] = shell::commit_download(parts[i], dir_, "same.mp4"); });
  for (auto& t : threads) t.join();
  std::set<std::string> texts;
  for (auto& g : got) {
    ASSERT_TRUE(g);
    texts.insert(read(g->substr(dir_.size() + 1)));
  }
  EXPECT_EQ(texts.size(), std::size_t{kThreads});
  EXPECT_EQ(files().size(), std::size_t{kThreads});
}

// A folder that does not exist gives an empty result rather than throwing or aborting.
TEST_F(Folder, MissingFolderIsAFailureNotACrash) {
  EXPECT_FALSE(shell::commit_download(part("x"), dir_ + "/missing", "x.mp4"));
}

}  // namespace
