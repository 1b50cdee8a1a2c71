// The one error type of the program: a failure anywhere stops the run with its message.
#pragma once

#include <charconv>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace simdriver {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int exit_status = 1)
      : std::runtime_error(message), exit_status_(exit_status) {}
  // What the program exits with when this error ends it: 1, or 128 + a signal's number for a
  // run stopped by that signal.
  int exit_status() const { return exit_status_; }

 private:
  int exit_status_;
};

// An input file at fault: the message as it is printed, and where the fault lies, the file as
// the message names it and its 1-based line (0 when it is no one line), for a caller that
// points the user there without reading the message.
class InputError : public Error {
 public:
  InputError(const std::string& message, std::string file, std::size_t line = 0)
      : Error(message), file_(std::move(file)), line_(line) {}
  const std::string& file() const { return file_; }
  std::size_t line() const { return line_; }

 private:
  std::string file_;
  std::size_t line_;
};

// A number as a message shows it: the shortest text that reads back as the same double.
inline std::string number_text(double value) {
  char buffer[32];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

}  // namespace simdriver
