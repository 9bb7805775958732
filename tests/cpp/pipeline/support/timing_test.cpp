/*
 * Checks when a scoped timer writes its "[timing] label: Nms" line to standard error, and that
 * lines from nested and parallel timers come out whole. Each test sets the environment variables
 * that gate the output, runs timers inside a capture of descriptor 2 and matches the text that
 * arrives. A timer writes as it is destroyed, so it has to end before the captured body returns.
 * Environment and descriptor belong to the whole process, so each test puts back what it changed.
 */
#include "pipeline/src/support/timing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs `body` with standard error sent to a temporary file and returns what
// was written there.
template <typename F>
std::string capture_stderr(F body) {
  // A writable array, because mkstemp replaces the X's in place; the file is later reopened by
  // that name.
  char path[] = "/tmp/qv_timing_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  int saved = dup(STDERR_FILENO);
  // Redirecting the descriptor itself catches the output by whatever route it is written.
  dup2(fd, STDERR_FILENO);
  body();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  // A fresh open reads from the start, and by name, so the unlink has to wait until after it.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  unlink(path);
  return ss.str();
}

// Puts GTFS_QUIET back when a test ends, also when an ASSERT returns early. `had` keeps unset
// apart from empty, since an empty value silences the timer too.
struct QuietGuard {
  std::string saved;
  bool had;
  QuietGuard() {
    const char* v = std::getenv("GTFS_QUIET");
    had = v != nullptr;
    // Copied, since a later setenv may invalidate the pointer getenv returned.
    if (had) saved = v;
  }
  ~QuietGuard() {
    if (had)
      setenv("GTFS_QUIET", saved.c_str(), 1);
    else
      unsetenv("GTFS_QUIET");
  }
};

}  // namespace

TEST(Timer, WritesOnlyWhileQuietIsAbsent) {
  QuietGuard guard;
  using gtfs_pipeline::timing::Timer;
  struct Case {
    const char* quiet;  // nullptr: unset
    // Presence decides, not the value: "" and "0" silence as "1" does.
    bool expect_line;
  } cases[] = {{nullptr, true}, {"", false}, {"1", false}, {"0", false}};
  for (const auto& c : cases) {
    if (c.quiet)
      setenv("GTFS_QUIET", c.quiet, 1);
    else
      unsetenv("GTFS_QUIET");
    // Named, so the timer lives to the end of the lambda, still inside the capture.
    std::string out = capture_stderr([] { auto t = Timer::start("K3-entity-map"); });
    if (c.expect_line) {
      EXPECT_TRUE(std::regex_match(out, std::regex(R"(\[timing\] K3-entity-map: \d+ms\n)"))) << out;
    } else {
      EXPECT_EQ(out, "") << (c.quiet ? c.quiet : "(unset)");
    }
  }
}

TEST(Timer, GateIsReadWhenTheTimerEnds) {
  QuietGuard guard;
  setenv("GTFS_QUIET", "1", 1);
  std::string out = capture_stderr([] {
    auto t = gtfs_pipeline::timing::Timer::start("K1-parse");
    // Quiet at the start, not at the end: a line appears only if the gate is read at the end.
    unsetenv("GTFS_QUIET");
  });
  // rfind from position 0 tests for a prefix, as the duration varies.
  EXPECT_EQ(out.rfind("[timing] K1-parse: ", 0), 0u) << out;
}

TEST(Timer, NestedAndParallelLinesStayWhole) {
  QuietGuard guard;
  unsetenv("GTFS_QUIET");
  std::string out = capture_stderr([] {
    {
      auto outer = gtfs_pipeline::timing::Timer::start("K7-reporting");
      // Declared last, destroyed first, so its line comes before the outer one.
      auto inner = gtfs_pipeline::timing::Timer::start("K7::dedup");
    }
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([] {
        for (int i = 0; i < 200; ++i) auto x = gtfs_pipeline::timing::Timer::start("K6::task-with-a-long-label");
      });
    for (auto& t : ts) t.join();
  });
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  // 2 nested lines and 8 * 200 from the threads, 1602 in all; lines run together would change the
  // count or fail the pattern below.
  ASSERT_EQ(all.size(), 2u + 8 * 200);
  EXPECT_EQ(all[0].rfind("[timing] K7::dedup: ", 0), 0u);
  EXPECT_EQ(all[1].rfind("[timing] K7-reporting: ", 0), 0u);
  std::regex whole(R"(\[timing\] K6::task-with-a-long-label: \d+ms)");
  for (std::size_t i = 2; i < all.size(); ++i) ASSERT_TRUE(std::regex_match(all[i], whole)) << all[i];
}

TEST(Timer, FinerStepsWriteOnlyForTheBenchmarks) {
  QuietGuard guard;
  const char* bench = std::getenv("QV_BENCH_TIMINGS");
  // QuietGuard does not cover this variable, so it is saved here and restored at the end.
  const std::string saved_bench = bench ? bench : "";
  using gtfs_pipeline::timing::Timer;
  struct Case {
    bool quiet, bench;
    // The finer step ends first and so leads; quiet wins over the benchmark switch.
    const char* expected;  // the labels written, in order
  } cases[] = {
      {false, false, "K4-cross-ref"}, {false, true, "K4::xfl K4-cross-ref"}, {true, true, ""}, {true, false, ""}};
  for (const auto& c : cases) {
    c.quiet ? setenv("GTFS_QUIET", "1", 1) : unsetenv("GTFS_QUIET");
    c.bench ? setenv("QV_BENCH_TIMINGS", "1", 1) : unsetenv("QV_BENCH_TIMINGS");
    const std::string out = capture_stderr([] {
      auto stage = Timer::start("K4-cross-ref");
      auto step = Timer::fine("K4::xfl");
    });
    std::string labels;
    const std::regex line(R"(\[timing\] (\S+): \d+ms\n)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
      if (!labels.empty()) labels.push_back(' ');
      labels.append((*it)[1].first, (*it)[1].second);
    }
    EXPECT_EQ(labels, c.expected) << c.quiet << c.bench;
  }
  bench ? setenv("QV_BENCH_TIMINGS", saved_bench.c_str(), 1) : unsetenv("QV_BENCH_TIMINGS");
}
