// The task run time on GLib thread pools: one pool of workers (one per logical processor,
// or SHELL_WORKER_THREADS) for short tasks and one pool of up to 512 threads for blocking
// jobs, so that a job that waits on the network never holds up the serving of pages.
#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>

#include "shell/internal.h"

namespace shell {
namespace {

constexpr int kBlockingThreads = 512;

int worker_count() {
  if (const char* env = std::getenv("SHELL_WORKER_THREADS")) {
    char* end = nullptr;
    long n = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && n > 0 && n <= 4096) return static_cast<int>(n);
    fatal("\"SHELL_WORKER_THREADS\" must be a positive whole number, got \"" + std::string(env) +
          "\"");
  }
  int n = static_cast<int>(g_get_num_processors());
  return n > 0 ? n : 1;
}

struct Job {
  std::uint64_t id;
  std::function<void()> run;
};

// An exception that leaves a task is a broken invariant of the program: it ends the process
// like every other internal fault rather than being swallowed by a pool thread.
void run_guarded(Job& job) {
  try {
    job.run();
  } catch (const std::exception& e) {
    fatal("task " + std::to_string(job.id) + " failed: " + e.what());
  } catch (...) {
    fatal("task " + std::to_string(job.id) + " failed with an unknown exception");
  }
}

void pool_entry(gpointer data, gpointer) {
  auto* job = static_cast<Job*>(data);
  run_guarded(*job);
  delete job;
}

class GlibRuntime final : public TaskRuntime {
 public:
  GlibRuntime() {
    GError* error = nullptr;
    workers_ = g_thread_pool_new(pool_entry, nullptr, worker_count(), FALSE, &error);
    if (!workers_) fatal(std::string("failed to start the task run time: ") + error->message);
    blocking_ = g_thread_pool_new(pool_entry, nullptr, kBlockingThreads, FALSE, &error);
    if (!blocking_) fatal(std::string("failed to start the blocking pool: ") + error->message);
  }

  void spawn(std::function<void()> task) override {
    std::uint64_t id = next_id();
    if (!push(workers_, id, std::move(task)))
      fatal("task " + std::to_string(id) + " could not be started");
  }

 protected:
  void spawn_blocking_raw(std::function<void()> job,
                          std::function<void(std::optional<JoinError>)> then) override {
    std::uint64_t id = next_id();
    // `then` is shared between the job and the failure path: exactly one of them calls it.
    auto done = std::make_shared<std::function<void(std::optional<JoinError>)>>(std::move(then));
    bool queued = push(blocking_, id, [this, job = std::move(job), done] {
      job();
      spawn([done] { (*done)(std::nullopt); });
    });
    if (!queued) {
      spawn([done, id] { (*done)(JoinError{"task " + std::to_string(id) + " was cancelled"}); });
    }
  }

 private:
  std::uint64_t next_id() { return ++last_id_; }

  bool push(GThreadPool* pool, std::uint64_t id, std::function<void()> fn) {
    GError* error = nullptr;
    auto* job = new Job{id, std::move(fn)};
    if (g_thread_pool_push(pool, job, &error)) return true;
    g_clear_error(&error);
    delete job;
    return false;
  }

  GThreadPool* workers_ = nullptr;
  GThreadPool* blocking_ = nullptr;
  std::atomic<std::uint64_t> last_id_{0};
};

}  // namespace

TaskRuntime& TaskRuntime::get() {
  // Created on first use and never torn down: pool threads may still be running when the
  // process ends.
  static TaskRuntime* runtime = new GlibRuntime();
  return *runtime;
}

}  // namespace shell
