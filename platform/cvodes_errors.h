// What CVODES says when it fails, kept for the message: its last error in a fixed buffer (so
// that the handler cannot throw) and the name of a return flag.
#pragma once

#include <array>
#include <string>

namespace simdriver {

struct CvodesErrorCapture {
  int code = 0;
  std::array<char, 512> message{};
};

// CVODES's error handler (CVodeSetErrHandlerFn) into the CvodesErrorCapture at eh_data;
// warnings are not failures and are left out.
void capture_cvodes_error(int error_code, const char* module, const char* function, char* msg,
                          void* eh_data);

// "CV_CONV_FAILURE" and the like, as CVodeGetReturnFlagName names them; allocates nothing
// from the library.
std::string cvodes_flag_name(int flag);

}  // namespace simdriver
