// The progress line of a long run on a terminal: where the integration is, how far it has to
// go, and how fast it goes, rewritten in place and cleared at the end.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace simdriver {

class ProgressLine {
 public:
  // Seconds on a clock that never goes back.
  using Clock = double (*)();
  static double monotonic_seconds();

  // A run shorter than this shows no line at all.
  static constexpr double kDelay = 2.0;
  // Time between two rewrites of the line.
  static constexpr double kInterval = 0.25;

  // A line on `out` for a run over [0, tmax] hours, timed from now.
  ProgressLine(std::FILE* out, double tmax, Clock clock = monotonic_seconds);
  // Clears the line.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // An accepted step ending at t, the steps-th of the run.
  void step(double t, std::size_t steps);
  void clear();

 private:
  std::FILE* out_;
  double tmax_;
  Clock clock_;
  double start_;
  double next_;
  std::size_t shown_ = 0;  // the length of the line on the terminal
  std::string line_;
};

}  // namespace simdriver
