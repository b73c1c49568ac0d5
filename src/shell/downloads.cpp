// Downloads as a browser saves them: into the user's download folder, under the name the
// page suggests, and never over a file that is already there ("clip (1).mp4" instead). A
// download is written under a hidden temporary name in that folder and takes its name only
// once it is complete, so a file under a download's name is always a whole one.
#include "shell/downloads.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "shell/download_panel.h"
#include "shell/gobject_ptr.h"
#include "shell/internal.h"

namespace shell {
namespace {

constexpr int kMaxNumberedNames = 10000;
constexpr std::string_view kPartPrefix = ".vessik-";
constexpr std::string_view kPartSuffix = ".part";

// What the download handling leaves on the download for its later signals and the panel.
constexpr const char* kFolderKey = "shell-download-folder";
constexpr const char* kSuggestedKey = "shell-download-suggested";
constexpr const char* kPartPathKey = "shell-download-part";  // while being written
constexpr const char* kSavedPathKey = "shell-download-saved";
constexpr const char* kNameKey = "shell-download-name";
constexpr const char* kFailureKey = "shell-download-failure";  // DownloadFailure + 1

// Less room than this on the folder's file system after a failed write means it is full.
constexpr std::uint64_t kFullBelowBytes = 1 << 20;

void set_string(WebKitDownload* download, const char* key, const std::string& value) {
  g_object_set_data_full(G_OBJECT(download), key, g_strdup(value.c_str()), g_free);
}

const char* get_string(WebKitDownload* download, const char* key) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(download), key));
}

void set_failure(WebKitDownload* download, DownloadFailure failure) {
  g_object_set_data(G_OBJECT(download), kFailureKey,
                    GINT_TO_POINTER(static_cast<int>(failure) + 1));
}

// The longest name the folder's file system takes, in bytes.
std::size_t name_max(const std::string& folder) {
  long max = pathconf(folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? std::min<std::size_t>(max, kDownloadNameMax) : kDownloadNameMax;
}

// Removes what was written so far, which is ours: made under a fresh random name. The web
// view writes into a file of its own beside it and moves that onto it when complete.
void remove_part(WebKitDownload* download) {
  const char* part = get_string(download, kPartPathKey);
  if (!part) return;
  for (std::string path : {std::string(part), std::string(part) + ".wkdownload"}) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
  g_object_set_data(G_OBJECT(download), kPartPathKey, nullptr);
}

// Why downloads cannot go into `folder` at all, if they cannot.
std::optional<DownloadFailure> unusable_folder(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return download_failure_for_errno(errno);
  if (!S_ISDIR(st.st_mode)) return DownloadFailure::kFolderIsFile;
  if (access(folder.c_str(), W_OK) != 0) return download_failure_for_errno(errno);
  return std::nullopt;
}

// Why writing into `folder` failed, judged after the fact: the web view reports a write
// failure without its cause.
DownloadFailure failure_of_folder(const std::string& folder) {
  if (auto failure = unusable_folder(folder)) return *failure;
  struct statvfs fs;
  if (statvfs(folder.c_str(), &fs) == 0 &&
      std::uint64_t{fs.f_bavail} * fs.f_frsize < kFullBelowBytes)
    return DownloadFailure::kDiskFull;
  return DownloadFailure::kOther;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  std::string folder = download_folder();
  std::string name = safe_download_name(suggested ? suggested : "");
  set_string(download, kNameKey, name);
  // A missing folder is made; when that fails, the check below says why.
  g_mkdir_with_parents(folder.c_str(), 0755);
  if (auto failure = unusable_folder(folder)) {
    set_failure(download, *failure);
    webkit_download_cancel(download);
    return TRUE;
  }
  if (auto shown = free_download_name(folder, name)) set_string(download, kNameKey, *shown);
  // The web view creates the part itself, under a name no file has, and writes straight
  // into it.
  GCharPtr random(g_uuid_string_random());
  std::string part =
      folder + "/" + std::string(kPartPrefix) + random.get() + std::string(kPartSuffix);
  GCharPtr uri(g_filename_to_uri(part.c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  set_string(download, kFolderKey, folder);
  set_string(download, kSuggestedKey, name);
  set_string(download, kPartPathKey, part);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

// A download that fails leaves nothing behind: the part written before the failure goes.
void on_failed(WebKitDownload* download, GError*, gpointer) {
  if (!get_string(download, kPartPathKey)) return;
  if (!g_object_get_data(G_OBJECT(download), kFailureKey)) {
    set_failure(download, failure_of_folder(get_string(download, kFolderKey)));
  }
  remove_part(download);
}

// The whole file takes its name. Runs before the panel hears of the end.
void on_finished(WebKitDownload* download, gpointer) {
  const char* part = get_string(download, kPartPathKey);
  if (!part) return;  // failed before
  auto saved =
      commit_download(part, get_string(download, kFolderKey), get_string(download, kSuggestedKey));
  if (!saved) {
    set_failure(download, download_failure_for_errno(errno));
    remove_part(download);
    return;
  }
  g_object_set_data(G_OBJECT(download), kPartPathKey, nullptr);
  set_string(download, kSavedPathKey, *saved);
  GCharPtr base(g_path_get_basename(saved->c_str()));
  set_string(download, kNameKey, base.get());
}

// The process ends soon after its last window closes, before the web view could report a
// cancelled download: a download still running when its view goes is cancelled and its part
// removed at once.
void on_view_destroyed(GtkWidget*, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  if (!get_string(download, kPartPathKey)) return;
  remove_part(download);
  webkit_download_cancel(download);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view)
    g_signal_connect_object(view, "destroy", G_CALLBACK(on_view_destroyed), download,
                            GConnectFlags(0));
  if (DownloadPanel* panel = DownloadPanel::of(view)) panel->track(download);
}

constexpr const char* kNameWorld = "shell-download-names";
// WebKit reads a download attribute back as a file name through a Content-Disposition
// header, and a header cannot hold a line break: such a name is dropped, and the click
// then neither downloads nor navigates. Before the click's default action, the control
// characters of the name become "_", as a browser writes them in a file name.
constexpr const char* kNameScript = R"JS((function () {
  "use strict";
  var control = /[\u0000-\u001f\u007f-\u009f]/;
  var controls = /[\u0000-\u001f\u007f-\u009f]/g;
  addEventListener("click", function (event) {
    var target = event.target;
    var link = target && target.closest ? target.closest("a[download], area[download]") : null;
    var name = link ? link.getAttribute("download") : "";
    if (control.test(name)) link.setAttribute("download", name.replace(controls, "_"));
  }, true);
})();)JS";

// Creates `to` from `from` only when no file has that name yet.
int rename_no_replace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without an exclusive rename: a hard link is just as exclusive.
  if (link(from, to) == 0) return unlink(from), 0;
  return -1;
}

}  // namespace

std::string download_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return dir && *dir ? dir : g_get_home_dir();
}

std::optional<std::string> free_download_name(const std::string& folder,
                                              std::string_view suggested) {
  std::string name = safe_download_name(suggested);
  std::size_t max = name_max(folder);
  for (int n = 0; n < kMaxNumberedNames; ++n) {
    std::string candidate = numbered_download_name(name, n, max);
    struct stat st;
    if (lstat((folder + "/" + candidate).c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> commit_download(const std::string& from, const std::string& folder,
                                           std::string_view suggested) {
  std::string name = safe_download_name(suggested);
  std::size_t max = name_max(folder);
  for (int n = 0; n < kMaxNumberedNames; ++n) {
    std::string path = folder + "/" + numbered_download_name(name, n, max);
    // The rename claims the name in one step, also against a second download that finishes
    // under the same name at the same moment.
    if (rename_no_replace(from.c_str(), path.c_str()) == 0) return path;
    if (errno != EEXIST) return std::nullopt;
  }
  errno = EEXIST;
  return std::nullopt;
}

std::string download_name(WebKitDownload* download) {
  const char* name = get_string(download, kNameKey);
  return name ? name : "";
}

std::string download_saved_path(WebKitDownload* download) {
  const char* path = get_string(download, kSavedPathKey);
  return path ? path : "";
}

DownloadFailure download_failure(WebKitDownload* download) {
  int stored = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(download), kFailureKey));
  return stored > 0 ? static_cast<DownloadFailure>(stored - 1) : DownloadFailure::kOther;
}

void keep_download_names_whole(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kNameScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kNameWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void handle_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace shell
