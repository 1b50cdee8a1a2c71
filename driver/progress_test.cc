// The progress line: nothing for a short run, then a line rewritten in place on a clock of
// the test's own, and cleared at the end.
#include "driver/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace simdriver {
namespace {

double g_now = 100;
double test_clock() { return g_now; }

// What the line wrote to its stream.
class Captured {
 public:
  Captured() : file_(std::tmpfile()) {}
  ~Captured() { std::fclose(file_); }
  std::FILE* file() const { return file_; }
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string s;
    for (int c; (c = std::fgetc(file_)) != EOF;) s += static_cast<char>(c);
    // The line writes on at the end, as before the reading.
    std::fseek(file_, 0, SEEK_END);
    return s;
  }

 private:
  std::FILE* file_;
};

TEST(ProgressLine, ShowsNothingForTwoSecondsThenRewritesItselfAndIsCleared) {
  Captured out;
  g_now = 100;
  const std::string first = "\rt = 50.0 of 1000.0 hours, 400 steps, 200 steps/s";
  const std::string second = "\rt = 120.5 of 1000.0 hours, 1000 steps, 400 steps/s";
  const std::string third = "\rt = 200.0 of 1000.0 hours, 1100 steps, 44 steps/s";
  {
    ProgressLine line(out.file(), 1000, test_clock);
    g_now = 101.99;
    line.step(40, 300);
    EXPECT_EQ(out.text(), "") << "a run shorter than 2 s shows no line";
    g_now = 102;
    line.step(50, 400);
    EXPECT_EQ(out.text(), first);
    g_now = 102.2;
    line.step(60, 500);
    EXPECT_EQ(out.text(), first) << "at most one rewrite every 0.25 s";
    g_now = 102.5;
    line.step(120.5, 1000);
    EXPECT_EQ(out.text(), first + second);
    g_now = 125;
    line.step(200, 1100);
    // A shorter line covers the tail of the longer one before it.
    const std::string padded = third + std::string(second.size() - third.size(), ' ');
    EXPECT_EQ(out.text(), first + second + padded);
  }
  EXPECT_EQ(out.text(), first + second + third + std::string(second.size() - third.size(), ' ') +
                            "\r" + std::string(second.size() - 1, ' ') + "\r")
      << "the end clears the longest line shown";
}

TEST(ProgressLine, AShortRunLeavesItsStreamUntouched) {
  Captured out;
  g_now = 0;
  {
    ProgressLine line(out.file(), 10, test_clock);
    for (int i = 1; i <= 100; ++i) {
      g_now = 0.01 * i;
      line.step(0.1 * i, static_cast<std::size_t>(i));
    }
  }
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace simdriver
