// Which interrupt a signal is: the signals of one interrupt moments apart, and a true second.
#include "driver/interrupts.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace simdriver {
namespace {

using Kind = InterruptCount::Kind;
constexpr std::int64_t kMs = 1'000'000;

TEST(InterruptCount, SignalsWithinASecondOfTheFirstAreTheSameInterrupt) {
  struct Case {
    const char* label;
    std::vector<std::pair<int, std::int64_t>> signals;  // (signal, ms on a monotonic clock)
    std::vector<Kind> kinds;
  };
  const std::vector<Case> cases = {
      {"timeout -s INT: the program, then its group, at once",
       {{SIGINT, 5000}, {SIGINT, 5000}}, {Kind::kFirst, Kind::kSame}},
      {"another signal just inside the second", {{SIGINT, 0}, {SIGTERM, 999}}, {Kind::kFirst, Kind::kSame}},
      {"a second and more later, whichever signal", {{SIGHUP, 0}, {SIGHUP, 1000}}, {Kind::kFirst, Kind::kSecond}},
      // Measured from the first: repeats cannot stretch one interrupt.
      {"repeats every half second", {{SIGINT, 0}, {SIGINT, 500}, {SIGINT, 1000}, {SIGINT, 1500}},
       {Kind::kFirst, Kind::kSame, Kind::kSecond, Kind::kSecond}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    InterruptCount count;
    std::vector<Kind> kinds;
    for (const auto& [signal, ms] : c.signals) kinds.push_back(count.take(signal, ms * kMs));
    EXPECT_EQ(kinds, c.kinds);
    // The flag holds the first signal, for the run's stop.
    EXPECT_EQ(count.flag().load(), c.signals.front().first);
  }
}

}  // namespace
}  // namespace simdriver
