// Diagnostic lines and the ways a process stops.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/diagnostic.h"

namespace dorv {
namespace {

TEST(Diagnostic, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  ::testing::internal::CaptureStderr();
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) diagnostic("writer " + std::to_string(t) + " line " + std::to_string(i));
      });
    }
  }
  std::istringstream captured(::testing::internal::GetCapturedStderr());
  std::set<std::string> seen;
  std::string line;
  while (std::getline(captured, line)) {
    EXPECT_EQ(line.rfind("[Dorv] writer ", 0), 0u) << line;
    seen.insert(line);
  }
  EXPECT_EQ(seen.size(), std::size_t{kThreads * kLines});
  EXPECT_TRUE(seen.count("[Dorv] writer 3 line 299"));
}

TEST(Fatal, EndsWithItsStatusOrAsAFault) {
  EXPECT_EXIT(fatal("bad configuration", kStartupFailureStatus), ::testing::ExitedWithCode(101),
              "^\\[Dorv\\] bad configuration\n$");
  EXPECT_EXIT(fatal("no display", 1), ::testing::ExitedWithCode(1), "^\\[Dorv\\] no display\n$");
  EXPECT_EXIT(fatal("no context", kFaultStatus), ::testing::KilledBySignal(SIGABRT), "^\\[Dorv\\] no context\n");
}

// What the streams hold is written; exit handlers, which would tear down what
// other threads still use, never run.
TEST(Fatal, EndProcessFlushesAndRunsNoExitHandler) {
  EXPECT_EXIT(
      {
        static char buffer[256];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        std::atexit([] { std::fputs("exit handler\n", stderr); });
        std::fputs("held in the buffer\n", stderr);
        end_process(3);
      },
      ::testing::ExitedWithCode(3), "^held in the buffer\n$");
}

}  // namespace
}  // namespace dorv
