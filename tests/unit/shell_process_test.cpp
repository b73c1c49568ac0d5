// The fatal-error report, threads with an explicit stack, the invoke key and the task run
// time.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "shell/shell.h"

namespace {

// The report is checked in a re-started child: forking a process that already runs pool
// threads is not safe.
class Fatal : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Fatal, ReportsThreadPlaceAndMessageThenEndsAtOnce) {
  EXPECT_EXIT(shell::fatal("Failed to setup app: boom"), ::testing::ExitedWithCode(7),
              "thread 'main' panicked at tests/unit/shell_process_test.cpp:[0-9]+:\n"
              "Failed to setup app: boom\nnote: ");
  EXPECT_EXIT(shell::run_on_thread_and_join(
                  "context", 1 << 20, [] { shell::fatal("inside"); }, "unused"),
              ::testing::ExitedWithCode(7), "thread 'context' panicked at .*\ninside\n");
}

TEST_F(Fatal, ThreadThatCannotStartIsFatalWithTheGivenMessage) {
  EXPECT_EXIT(shell::run_on_thread_and_join(
                  "huge", std::size_t{1} << 62, [] {}, "unable to create thread with 8MiB stack"),
              ::testing::ExitedWithCode(7), "\nunable to create thread with 8MiB stack: .+");
}

TEST(Threads, RunsTheWorkAndWaitsForIt) {
  int seen = 0;
  shell::run_on_thread_and_join(
      "work", 8u << 20, [&] { seen = 42; }, "unable to create thread");
  EXPECT_EQ(seen, 42);
}

TEST(InvokeKey, TwentyZ85CharactersNewEachTime) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    std::string key = shell::Builder::with_defaults().invoke_key();
    EXPECT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

TEST(TaskRuntime, BlockingJobsRunInParallelAndAnswerOnAWorker) {
  // Eight jobs that each wait for all the others can only finish if they run side by side,
  // as the blocking pool promises for up to 512 of them.
  constexpr int kJobs = 8;
  std::mutex m;
  std::condition_variable cv;
  int started = 0, answered = 0;
  std::set<int> results;
  for (int i = 0; i < kJobs; ++i) {
    shell::TaskRuntime::get().spawn_blocking<int>(
        [&, i] {
          std::unique_lock lock(m);
          ++started;
          cv.notify_all();
          cv.wait(lock, [&] { return started == kJobs; });
          return i * 10;
        },
        [&](std::variant<int, shell::JoinError> r) {
          std::lock_guard lock(m);
          if (r.index() == 0) results.insert(std::get<0>(r));
          ++answered;
          cv.notify_all();
        });
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered == kJobs; }));
  EXPECT_EQ(results, (std::set<int>{0, 10, 20, 30, 40, 50, 60, 70}));
}

}  // namespace
