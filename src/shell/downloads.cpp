// Downloads as a browser saves them: into the user's download folder, under the name the
// page suggests, and never over a file that is already there ("clip (1).mp4" instead).
#include "shell/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "shell/download_panel.h"
#include "shell/gobject_ptr.h"
#include "shell/internal.h"

namespace shell {
namespace {

constexpr int kMaxNumberedNames = 10000;

// What the download handling leaves on the download for its failure handler and the panel.
constexpr const char* kReservedPathKey = "shell-reserved-path";
constexpr const char* kNameKey = "shell-download-name";
constexpr const char* kFailureKey = "shell-download-failure";  // DownloadFailure + 1

// Less room than this on the folder's file system after a failed write means it is full.
constexpr std::uint64_t kFullBelowBytes = 1 << 20;

void set_failure(WebKitDownload* download, DownloadFailure failure) {
  g_object_set_data(G_OBJECT(download), kFailureKey,
                    GINT_TO_POINTER(static_cast<int>(failure) + 1));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  std::string folder = download_folder();
  g_object_set_data_full(G_OBJECT(download), kNameKey,
                         g_strdup(safe_download_name(suggested ? suggested : "").c_str()), g_free);
  // A missing folder is made; when that fails, creating the file below says why.
  g_mkdir_with_parents(folder.c_str(), 0755);
  auto path = reserve_download_path(folder, suggested ? suggested : "");
  if (!path) {
    set_failure(download, download_failure_for_errno(errno));
    webkit_download_cancel(download);
    return TRUE;
  }
  GCharPtr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
  if (!uri) {
    unlink(path->c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), kReservedPathKey, g_strdup(path->c_str()), g_free);
  GCharPtr base(g_path_get_basename(path->c_str()));
  g_object_set_data_full(G_OBJECT(download), kNameKey, g_strdup(base.get()), g_free);
  // The empty file that reserved the name is ours to replace.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

// Why writing into `folder` failed, judged after the fact: the web view reports a write
// failure without its cause.
DownloadFailure failure_of_folder(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return download_failure_for_errno(errno);
  if (!S_ISDIR(st.st_mode)) return DownloadFailure::kFolderIsFile;
  if (access(folder.c_str(), W_OK) != 0) return download_failure_for_errno(errno);
  struct statvfs fs;
  if (statvfs(folder.c_str(), &fs) == 0 &&
      std::uint64_t{fs.f_bavail} * fs.f_frsize < kFullBelowBytes)
    return DownloadFailure::kDiskFull;
  return DownloadFailure::kOther;
}

// A download that fails leaves nothing behind: neither the empty file that reserved its
// name nor the part that was written before the failure. The file is ours, made by the
// reservation, so removing it loses nothing of the user's.
void on_failed(WebKitDownload* download, GError*, gpointer) {
  auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kReservedPathKey));
  if (!path) return;
  if (!g_object_get_data(G_OBJECT(download), kFailureKey)) {
    GCharPtr dir(g_path_get_dirname(path));
    set_failure(download, failure_of_folder(dir.get()));
  }
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) unlink(path);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  if (DownloadPanel* panel = DownloadPanel::of(webkit_download_get_web_view(download)))
    panel->track(download);
}

}  // namespace

std::string download_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return dir && *dir ? dir : g_get_home_dir();
}

std::string safe_download_name(std::string_view suggested) {
  // The name comes from the page: it must not be able to leave the folder or hide itself.
  std::string name;
  for (unsigned char c : suggested) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
      name += '_';
    else
      name += static_cast<char>(c);
  }
  std::size_t start = name.find_first_not_of(" .");
  name = start == std::string::npos ? std::string() : name.substr(start);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  return name.empty() ? "download" : name;
}

std::string numbered_download_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(dot));
}

std::optional<std::string> reserve_download_path(const std::string& folder,
                                                 std::string_view suggested) {
  std::string name = safe_download_name(suggested);
  for (int n = 0; n < kMaxNumberedNames; ++n) {
    std::string path = folder + "/" + numbered_download_name(name, n);
    // Creating the file exclusively claims the name, also against a second download that
    // asks for the same name at the same moment.
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::string download_name(WebKitDownload* download) {
  auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kNameKey));
  return name ? name : "";
}

DownloadFailure download_failure(WebKitDownload* download) {
  int stored = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(download), kFailureKey));
  return stored > 0 ? static_cast<DownloadFailure>(stored - 1) : DownloadFailure::kOther;
}

void handle_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace shell
