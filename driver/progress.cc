// The progress line, written with a carriage return so that each rewrite covers the last.
#include "driver/progress.h"

#include <time.h>

namespace simdriver {

double ProgressLine::monotonic_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

ProgressLine::ProgressLine(std::FILE* out, double tmax, Clock clock)
    : out_(out), tmax_(tmax), clock_(clock), start_(clock()), next_(start_ + kDelay) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::step(double t, std::size_t steps) {
  const double now = clock_();
  if (now < next_) return;
  next_ = now + kInterval;
  const double elapsed = now - start_;
  char text[160];
  const int n = std::snprintf(text, sizeof text, "t = %.1f of %.1f hours, %zu steps, %.0f steps/s",
                              t, tmax_, steps, static_cast<double>(steps) / elapsed);
  if (n <= 0) return;
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on assign from a literal here.
  line_.clear();
  line_.push_back('\r');
  line_.append(text, static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1);
  const std::size_t length = line_.size() - 1;
  // A shorter line leaves no tail of the longer one before it.
  if (length < shown_) line_.append(shown_ - length, ' ');
  std::fwrite(line_.data(), 1, line_.size(), out_);
  std::fflush(out_);
  if (length > shown_) shown_ = length;
}

void ProgressLine::clear() {
  if (shown_ == 0) return;
  line_.clear();
  line_.push_back('\r');
  line_.append(shown_, ' ');
  line_.push_back('\r');
  std::fwrite(line_.data(), 1, line_.size(), out_);
  std::fflush(out_);
  shown_ = 0;
}

}  // namespace simdriver
