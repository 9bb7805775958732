#include "pipeline/src/support/deferred_release.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace dr = gtfs_pipeline::deferred_release;

struct Slow {
  Slow(std::atomic<bool>* f, std::atomic<std::thread::id>* on, std::chrono::milliseconds d)
      : freed(f), freed_on(on), delay(d) {}
  Slow(const Slow&) = delete;
  Slow& operator=(const Slow&) = delete;
  std::atomic<bool>* freed;
  std::atomic<std::thread::id>* freed_on;
  std::chrono::milliseconds delay;
  ~Slow() {
    std::this_thread::sleep_for(delay);
    freed_on->store(std::this_thread::get_id());
    freed->store(true);
  }
};

TEST(DeferredRelease, FreesOffTheCallingThreadAndWaitIdleWaitsForIt) {
  std::atomic<bool> freed{false};
  std::atomic<std::thread::id> freed_on{};
  dr::release(std::make_unique<Slow>(&freed, &freed_on, 150ms));
  EXPECT_FALSE(freed.load());  // the call returned before the object went
  dr::wait_idle();
  EXPECT_TRUE(freed.load());
  EXPECT_NE(freed_on.load(), std::this_thread::get_id());

  // Several at once, and nothing at all.
  std::atomic<bool> a{false}, b{false};
  std::atomic<std::thread::id> ta{}, tb{};
  dr::release(std::make_unique<Slow>(&a, &ta, 80ms));
  dr::release(std::make_unique<Slow>(&b, &tb, 20ms));
  dr::release(std::unique_ptr<Slow>());
  dr::wait_idle();
  EXPECT_TRUE(a.load() && b.load());
  dr::wait_idle();  // idle already: returns at once
}

// A job handed to `run` goes the way of a free: off the calling thread, and
// waited for by the next wait_idle.
TEST(DeferredRelease, RunsAJobOffTheCallingThreadAndWaitIdleWaitsForIt) {
  std::atomic<bool> done{false};
  std::atomic<std::thread::id> ran_on{};
  dr::run([&] {
    std::this_thread::sleep_for(150ms);
    ran_on.store(std::this_thread::get_id());
    done.store(true);
  });
  EXPECT_FALSE(done.load());
  dr::wait_idle();
  EXPECT_TRUE(done.load());
  EXPECT_NE(ran_on.load(), std::this_thread::get_id());
}

// A child forked while a free is under way has no thread to finish it; its
// own calls must not wait for it forever.
TEST(DeferredRelease, ForkedChildDoesNotWaitForTheParentsFrees) {
  std::atomic<bool> freed{false};
  std::atomic<std::thread::id> freed_on{};
  dr::release(std::make_unique<Slow>(&freed, &freed_on, 2000ms));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);  // a child that would wait forever ends instead
    const auto start = std::chrono::steady_clock::now();
    dr::wait_idle();
    const bool waited = std::chrono::steady_clock::now() - start > 1000ms;
    _exit(waited || freed.load() ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  dr::wait_idle();
  EXPECT_TRUE(freed.load());
}

// Counts its copies, and its destructions on the thread that made it.
struct Counted {
  Counted() = default;
  Counted(const Counted&) { ++copies; }
  Counted(Counted&&) noexcept = default;
  ~Counted() {
    if (std::this_thread::get_id() == caller) ++here;
  }
  char pad[64] = {};
  static inline std::atomic<int> copies{0}, here{0};
  static inline std::thread::id caller{};
};

// A list handed over whole: none of its elements is copied or destroyed on
// the calling thread, which would cost the caller the time the free saves.
TEST(DeferredRelease, ListStorageLeavesWithItsElements) {
  Counted::caller = std::this_thread::get_id();
  std::vector<Counted> list(100'000);  // several megabytes
  dr::release_storage(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.capacity(), 0u);
  dr::wait_idle();
  EXPECT_EQ(Counted::copies.load(), 0);
  EXPECT_EQ(Counted::here.load(), 0);
}

}  // namespace
