// Tests of CVODES's errors as messages: our flag names are the library's own, flag for flag.
#include "platform/cvodes_errors.h"

#include <cvodes/cvodes.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace simdriver {
namespace {

TEST(CvodesFlagName, IsTheLibrarysNameForEveryFlag) {
  for (int flag = -1000; flag <= 1000; ++flag) {
    char* name = CVodeGetReturnFlagName(flag);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(cvodes_flag_name(flag), std::string(name)) << "flag " << flag;
    std::free(name);
  }
}

}  // namespace
}  // namespace simdriver
