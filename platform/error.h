// The one error type of the program: a failure anywhere stops the run with its message.
#pragma once

#include <stdexcept>
#include <string>

namespace simdriver {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace simdriver
