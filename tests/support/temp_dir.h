// The one way the tests make a scratch directory: fresh (mkdtemp) under the system's temporary
// directory, and removed with all it holds when the test is done with it, or kept for a look
// after a failure when asked.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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
  // Writes `contents` to the file `name` in it, as bytes; its path.
  std::filesystem::path write(std::string_view name, std::string_view contents) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream(file, std::ios::binary).write(contents.data(),
                                                static_cast<std::streamsize>(contents.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
  bool keep_on_failure_;
};

// A test whose files go to a scratch directory of its own.
class ScratchFiles : public ::testing::Test {
 protected:
  // Writes the file `name` there; its path.
  std::string write(std::string_view name, std::string_view contents) const {
    return dir_.write(name, contents).string();
  }
  TempDir dir_{"simdriver-test"};
};

}  // namespace test_support
