// Process-level services of the window shell: the fatal-error report with its immediate end,
// threads with an explicit stack, and hand-over of work to the event loop's thread.
#include <execinfo.h>
#include <glib.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/internal.h"

namespace shell {
namespace {

// The process's first thread is the only one whose thread id equals the process id.
bool on_first_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

std::string current_thread_name() {
  if (on_first_thread()) return "main";
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') return name;
  return "<unnamed>";
}

// Paths from the build carry the source tree's absolute prefix; the report names the file
// relative to the tree, as a developer reads it.
std::string_view short_path(const char* file) {
  std::string_view f = file ? file : "?";
  for (std::string_view root : {"/src/", "/tests/", "/bench/", "/fuzz/"}) {
    if (auto at = f.rfind(root); at != std::string_view::npos) return f.substr(at + 1);
  }
  return f;
}

void write_all(const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // no error stream: the report is lost, which is not itself a fault
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

struct ThreadStart {
  std::string name;
  std::function<void()> work;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  // Linux limits thread names to 15 bytes.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->work();
  return nullptr;
}

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void fatal(std::string_view message, const char* file, int line) {
  std::string report = "thread '" + current_thread_name() + "' panicked at " +
                       std::string(short_path(file)) + ":" + std::to_string(line) + ":\n" +
                       std::string(message) + "\n";
  const char* trace = std::getenv("SHELL_BACKTRACE");
  if (trace && *trace && std::strcmp(trace, "0") != 0) {
    write_all(report + "stack backtrace:\n");
    void* frames[64];
    int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
  } else {
    write_all(report +
              "note: run with `SHELL_BACKTRACE=1` environment variable to display a backtrace\n");
  }
  // No destructor, atexit handler or buffer flush may run: the process is in an unknown state.
  _exit(7);
}

void run_on_thread_and_join(const char* name, std::size_t stack_bytes, std::function<void()> work,
                            std::string_view failure_message) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, stack_bytes);
  ThreadStart start{name ? name : "", std::move(work)};
  pthread_t thread;
  if (err == 0) err = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    fatal(std::string(failure_message) + ": " + std::strerror(err) + " (os error " +
          std::to_string(err) + ")");
  }
  err = pthread_join(thread, nullptr);
  if (err != 0) fatal(std::string("failed to join thread: ") + std::strerror(err));
}

bool on_main_thread() { return on_first_thread(); }

void run_on_main_thread(std::function<void()> fn) {
  // Always queued, also from the main thread itself, so that callers never re-enter their
  // own callbacks.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                  free_posted);
}

}  // namespace shell
