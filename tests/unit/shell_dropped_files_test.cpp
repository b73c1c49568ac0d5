// Which dropped URIs reach the page as files: local, readable, regular files only.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/dropped_files.h"

namespace {

// Every path the test creates is recorded in made_, so TearDown can delete them before removing
// the folder, which must be empty by then.
class DroppedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vk-drops-XXXXXX";
    ASSERT_NE(g_mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const std::string& p : made_) g_remove(p.c_str());
    g_rmdir(dir_.c_str());
  }
  // Creates a one-byte file, or a directory when file is false, and remembers it for cleanup.
  std::string make(const std::string& name, bool file = true) {
    std::string path = dir_ + "/" + name;
    if (file) {
      EXPECT_TRUE(g_file_set_contents(path.c_str(), "x", 1, nullptr));
    } else {
      EXPECT_EQ(g_mkdir(path.c_str(), 0755), 0);
    }
    made_.push_back(path);
    return path;
  }
  // Percent-encodes the path, so names with blanks, "#" or "%" still form a valid file URI.
  static std::string uri(const std::string& path) {
    char* u = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string s = u;
    g_free(u);
    return s;
  }

  std::string dir_;
  std::vector<std::string> made_;
};

// The result keeps the order of the drop and any repeats. A symlink keeps its own path rather than
// its target's, while the folder, pipe, device, missing file, remote host, web URL and non-URI are
// dropped.
TEST_F(DroppedFiles, OnlyLocalReadableRegularFilesInTheirOrder) {
  std::string clip = make("clip.mp4");
  std::string odd = make("Grüße aus Köln #1 100%.mov");
  std::string folder = make("Ordner", false);
  std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  made_.push_back(fifo);
  std::string link = dir_ + "/link.mp4";
  ASSERT_EQ(symlink(clip.c_str(), link.c_str()), 0);
  made_.push_back(link);

  const std::vector<std::string> dropped = {
      uri(odd),
      uri(folder),
      uri(fifo),           // opening a pipe would block
      "file:///dev/null",  // a device
      uri(dir_ + "/missing.mp4"),
      "file://elsewhere.example" + clip,  // another machine's file
      "file://localhost" + clip,
      "https://example.org/clip.mp4",
      "not a uri",
      uri(link),  // a link to a file counts as the file
      uri(clip),
  };
  EXPECT_EQ(shell::droppable_paths(dropped), (std::vector<std::string>{odd, clip, link, clip}));
}

TEST_F(DroppedFiles, UnreadableFilesAreLeftOut) {
  // root can read any file whatever its mode, so the check would fail for the wrong reason.
  if (geteuid() == 0) GTEST_SKIP() << "every file is readable for root";
  std::string locked = make("locked.mp4");
  // Mode 0 makes the file unreadable for its owner; it still exists and is a regular file.
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  EXPECT_TRUE(shell::droppable_paths({uri(locked)}).empty());
}

// A file URI is local with an empty host, "localhost" or this machine's name, each in any letter
// case. A percent-encoded path, even an encoded newline, does not matter. A longer host merely
// starting with those names, another scheme, or "file:" without "//" does not count.
TEST(DroppedFileUris, LocalFileUris) {
  const std::string host = g_get_host_name();
  // An upper-case copy of the host name, to show the comparison ignores case.
  gchar* upper = g_ascii_strup(host.c_str(), -1);
  const std::string loud = upper;
  g_free(upper);
  const std::pair<std::string, bool> cases[] = {
      {"file:///home/a/clip.mp4", true},
      {"file://localhost/home/a/clip.mp4", true},
      {"file://LocalHost/home/a/clip.mp4", true},
      {"file://" + host + "/home/a/clip.mp4", true},
      {"file://" + loud + "/home/a/clip.mp4", true},
      {"file:///home/a/Gr%C3%BC%C3%9Fe%20clip.mp4", true},
      {"file:///home/a/Zeile1%0AZeile2.mp4", true},
      {"file://server/share/clip.mp4", false},
      {"file://" + host + ".example/home/a/clip.mp4", false},
      {"file://localhost.example/home/a/clip.mp4", false},
      {"https://example.org/clip.mp4", false},
      {"https://localhost/clip.mp4", false},
      {"file:relative.mp4", false},
      {"", false},
  };
  for (const auto& [uri, local] : cases) EXPECT_EQ(shell::is_local_file_uri(uri), local) << uri;
}

}  // namespace
