// CVODES's errors as messages.
#include "platform/cvodes_errors.h"

#include <cvodes/cvodes.h>

#include <cstdio>

namespace simdriver {

// Keeps the text of a CVODES failure and turns return flags into names. The integrator registers
// the handler with its own CvodesErrorCapture as eh_data, and CVODES calls it from inside a
// failing call. Afterwards the integrator puts the flag's name first and adds the captured text
// only if code is negative. It sets code back to 0 before each step but leaves the old text, so
// code alone tells whether message is current.
void capture_cvodes_error(int error_code, const char* /*module*/, const char* /*function*/,
                          char* msg, void* eh_data) {
  // Returning before any write leaves an earlier error's code and text as they were.
  if (error_code >= 0) return;
  auto* capture = static_cast<CvodesErrorCapture*>(eh_data);
  capture->code = error_code;
  // Text over 511 characters is cut to leave room for the terminator; the "%s" keeps a percent
  // sign in msg from being read as a format.
  std::snprintf(capture->message.data(), capture->message.size(), "%s", msg);
}

// The names CVodeGetReturnFlagName gives, which it writes into memory it allocates without
// checking the allocation: out of memory, the message itself would crash.
std::string cvodes_flag_name(int flag) {
  struct Name {
    int flag;
    const char* name;
  };
  // The test compares this table with the library for flags -1000 to 1000, so a flag the library
  // names in that range needs its entry here.
  static constexpr Name kNames[] = {
      {CV_ROOT_RETURN, "CV_ROOT_RETURN"},
      {CV_TSTOP_RETURN, "CV_TSTOP_RETURN"},
      {CV_SUCCESS, "CV_SUCCESS"},
      {CV_TOO_MUCH_WORK, "CV_TOO_MUCH_WORK"},
      {CV_TOO_MUCH_ACC, "CV_TOO_MUCH_ACC"},
      {CV_ERR_FAILURE, "CV_ERR_FAILURE"},
      {CV_CONV_FAILURE, "CV_CONV_FAILURE"},
      {CV_LINIT_FAIL, "CV_LINIT_FAIL"},
      {CV_LSETUP_FAIL, "CV_LSETUP_FAIL"},
      {CV_LSOLVE_FAIL, "CV_LSOLVE_FAIL"},
      {CV_RHSFUNC_FAIL, "CV_RHSFUNC_FAIL"},
      {CV_FIRST_RHSFUNC_ERR, "CV_FIRST_RHSFUNC_ERR"},
      {CV_REPTD_RHSFUNC_ERR, "CV_REPTD_RHSFUNC_ERR"},
      {CV_UNREC_RHSFUNC_ERR, "CV_UNREC_RHSFUNC_ERR"},
      {CV_RTFUNC_FAIL, "CV_RTFUNC_FAIL"},
      {CV_NLS_FAIL, "CV_NLS_FAIL"},
      {CV_MEM_FAIL, "CV_MEM_FAIL"},
      {CV_MEM_NULL, "CV_MEM_NULL"},
      {CV_ILL_INPUT, "CV_ILL_INPUT"},
      {CV_NO_MALLOC, "CV_NO_MALLOC"},
      {CV_BAD_K, "CV_BAD_K"},
      {CV_BAD_T, "CV_BAD_T"},
      {CV_BAD_DKY, "CV_BAD_DKY"},
      {CV_TOO_CLOSE, "CV_TOO_CLOSE"},
      {CV_NO_QUAD, "CV_NO_QUAD"},
      {CV_QRHSFUNC_FAIL, "CV_QRHSFUNC_FAIL"},
      {CV_FIRST_QRHSFUNC_ERR, "CV_FIRST_QRHSFUNC_ERR"},
      {CV_REPTD_QRHSFUNC_ERR, "CV_REPTD_QRHSFUNC_ERR"},
      {CV_UNREC_QRHSFUNC_ERR, "CV_UNREC_QRHSFUNC_ERR"},
      {CV_NO_SENS, "CV_NO_SENS"},
      {CV_SRHSFUNC_FAIL, "CV_SRHSFUNC_FAIL"},
      {CV_FIRST_SRHSFUNC_ERR, "CV_FIRST_SRHSFUNC_ERR"},
      {CV_REPTD_SRHSFUNC_ERR, "CV_REPTD_SRHSFUNC_ERR"},
      {CV_UNREC_SRHSFUNC_ERR, "CV_UNREC_SRHSFUNC_ERR"},
      {CV_BAD_IS, "CV_BAD_IS"},
      {CV_NO_ADJ, "CV_NO_ADJ"},
      {CV_NO_FWD, "CV_NO_FWD"},
      {CV_NO_BCK, "CV_NO_BCK"},
      {CV_BAD_TB0, "CV_BAD_TB0"},
      {CV_REIFWD_FAIL, "CV_REIFWD_FAIL"},
      {CV_FWD_FAIL, "CV_FWD_FAIL"},
      {CV_GETY_BADT, "CV_GETY_BADT"},
  };
  for (const Name& n : kNames)
    if (n.flag == flag) return n.name;
  // A flag outside the table gets the library's own word for an unknown one, so callers always
  // have text to print.
  return "NONE";
}

}  // namespace simdriver
