// CVODES's errors as messages.
#include "platform/cvodes_errors.h"

#include <cvodes/cvodes.h>

#include <cstdio>
#include <cstdlib>

namespace simdriver {

void capture_cvodes_error(int error_code, const char* /*module*/, const char* /*function*/,
                          char* msg, void* eh_data) {
  if (error_code >= 0) return;
  auto* capture = static_cast<CvodesErrorCapture*>(eh_data);
  capture->code = error_code;
  std::snprintf(capture->message.data(), capture->message.size(), "%s", msg);
}

std::string cvodes_flag_name(int flag) {
  char* name = CVodeGetReturnFlagName(flag);  // malloc'd by CVODES
  std::string text = name != nullptr ? name : "CV_UNKNOWN";
  std::free(name);
  return text;
}

}  // namespace simdriver
