// The all-or-nothing writer's own failure paths, on names long enough to live on the heap.
#include "results/atomic_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/error.h"
#include "tests/support/temp_dir.h"

namespace simdriver {
namespace {

namespace fs = std::filesystem;

int g_renames = 0;
int rename_fails_second(const char* from, const char* to) {
  if (++g_renames == 2) {
    errno = EXDEV;
    return -1;
  }
  return ::rename(from, to);
}

// A rename refused part-way names the file it refused, however long its name (a short one
// survives in the freed list's buffer; a long one is freed with it), and undoes the first.
TEST(ResultSinkFailure, ARefusedRenameNamesItsFile) {
  const test_support::TempDir scratch("simdriver-atomic");
  const std::string dir = scratch.path().string();
  const std::string first = "a_first_result_with_a_name_past_the_short_string_buffer";
  const std::string second = "a_second_result_with_a_name_past_the_short_string_buffer";
  SystemCalls calls = posix_calls();
  calls.rename = rename_fails_second;
  g_renames = 0;
  std::string message;
  {
    ResultSink sink(dir, calls);
    sink.write_file(first, "1\n");
    sink.write_file(second, "2\n");
    try {
      sink.commit();
    } catch (const Error& e) {
      message = e.what();
    }
  }
  EXPECT_EQ(message, "cannot write result file \"" + dir + "/" + second + "\": " +
                         std::strerror(EXDEV));
  EXPECT_TRUE(fs::is_empty(dir)) << "the first rename is undone, no temporary is left";
}

}  // namespace
}  // namespace simdriver
