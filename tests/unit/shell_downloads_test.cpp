// Choosing download names: safe names, browser-style numbering and exclusive reservation.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "shell/downloads.h"

namespace {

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
  };
  for (auto [in, out] : cases) EXPECT_EQ(shell::safe_download_name(in), out) << in;
}

TEST(DownloadNames, Numbering) {
  EXPECT_EQ(shell::numbered_download_name("x.mp4", 0), "x.mp4");
  EXPECT_EQ(shell::numbered_download_name("x.mp4", 1), "x (1).mp4");
  EXPECT_EQ(shell::numbered_download_name("a.b.mkv", 12), "a.b (12).mkv");
  EXPECT_EQ(shell::numbered_download_name("notes", 2), "notes (2)");
}

class Reserve : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = g_dir_make_tmp("vk-downloads-XXXXXX", nullptr); }
  void TearDown() override {
    GDir* d = g_dir_open(dir_.c_str(), 0, nullptr);
    while (const char* f = g_dir_read_name(d)) g_remove((dir_ + "/" + f).c_str());
    g_dir_close(d);
    g_rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(Reserve, NeverHandsOutATakenName) {
  g_file_set_contents((dir_ + "/x.mp4").c_str(), "mine", -1, nullptr);
  EXPECT_EQ(shell::reserve_download_path(dir_, "x.mp4"), dir_ + "/x (1).mp4");
  EXPECT_EQ(shell::reserve_download_path(dir_, "x.mp4"), dir_ + "/x (2).mp4");
  gchar* kept = nullptr;
  g_file_get_contents((dir_ + "/x.mp4").c_str(), &kept, nullptr, nullptr);
  EXPECT_STREQ(kept, "mine");
  g_free(kept);
}

TEST_F(Reserve, SimultaneousDownloadsGetDistinctNames) {
  constexpr int kThreads = 16;
  std::vector<std::optional<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { got[i] = shell::reserve_download_path(dir_, "same.mp4"); });
  for (auto& t : threads) t.join();
  std::set<std::string> names;
  for (auto& g : got) {
    ASSERT_TRUE(g);
    names.insert(*g);
  }
  EXPECT_EQ(names.size(), std::size_t{kThreads});
}

TEST_F(Reserve, MissingFolderIsAFailureNotACrash) {
  EXPECT_FALSE(shell::reserve_download_path(dir_ + "/missing", "x.mp4"));
}

}  // namespace
