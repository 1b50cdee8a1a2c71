// The one way the tests make a scratch directory: fresh (mkdtemp) under the system's temporary
// directory, and removed with all it holds when the test is done with it, or kept for a look
// after a failure when asked.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

class TempDir {
 public:
  // A directory named "<label>-XXXXXX"; with `keep_on_failure`, one that a failed test leaves
  // behind, its path on stderr.
  explicit TempDir(std::string_view label, bool keep_on_failure = false)
      : keep_on_failure_(keep_on_failure) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(label) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    if (keep_on_failure_ && ::testing::Test::HasFailure()) {
      std::fprintf(stderr, "scratch directory kept: %s\n", path_.c_str());
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  bool keep_on_failure_;
};

}  // namespace test_support
