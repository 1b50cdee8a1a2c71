// The output block of a run's evaluations, and the outputs' descriptions in the name file.
#include "model/output_block.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "model/layout.h"
#include "model/output_table.h"
#include "platform/error.h"

namespace simdriver::model {

namespace {

// Buffered output reports the reason of its first failed write through errno and the
// stream's error flag.
[[noreturn]] void display_failed(int error) {
  throw Error(std::string("cannot write the display of OUTPUT: ") + std::strerror(error));
}

}  // namespace

void display_output(ModelScratch& scratch) {
  std::string& line = scratch.display_buffer;
  line.assign("OUTPUT =\n");
  char buf[32];
  for (std::size_t i = 0; i < scratch.OUTPUT.size(); ++i) {
    if (i != 0) line.push_back(' ');
    // Shortest text that reads back as the same double.
    const auto r = std::to_chars(buf, buf + sizeof buf, scratch.OUTPUT[i]);
    line.append(buf, r.ptr);
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), scratch.display);
  if (std::ferror(scratch.display)) display_failed(errno);
}

void finish_display(ModelScratch& scratch) {
  if (scratch.display != nullptr && std::fflush(scratch.display) != 0) display_failed(errno);
}

bool displays_output(std::span<const double> OPREQUIRED, std::FILE* display) {
  return display != nullptr && OPREQUIRED.size() >= kDisplayedOutput &&
         OPREQUIRED[kDisplayedOutput - 1] != 0;
}

void output_block(const Model& model, const double* y, const double* P, double FORCE,
                  const double* OPREQUIRED, bool display, ModelScratch& scratch) {
  double* OUTPUT = scratch.OUTPUT.data();
  const std::size_t last = model.num_outputs();
  if (!display || last < kDisplayedOutput) {
    model.required_outputs(y, P, FORCE, OPREQUIRED, 1, last, OUTPUT);
    return;
  }
  // The entries after 136 still hold the previous evaluation's values when it is displayed.
  model.required_outputs(y, P, FORCE, OPREQUIRED, 1, kDisplayedOutput, OUTPUT);
  display_output(scratch);
  model.required_outputs(y, P, FORCE, OPREQUIRED, kDisplayedOutput + 1, last, OUTPUT);
}

namespace {

// Whether `text` holds " - " outside every parenthesis: a difference of two rates.
bool is_difference(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')') --depth;
    if (depth == 0 && text.substr(i, 3) == " - ") return true;
  }
  return false;
}

bool is_state_name(std::string_view text) {
  for (const NameEntry& s : kStates)
    if (s.name == text) return true;
  return false;
}

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// pow(a, n) as a^n, or (a)^n when a is more than a name. The table's powers never nest.
std::string with_powers_as_carets(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t p; (p = text.find("pow(", at)) != std::string_view::npos;) {
    const std::size_t comma = text.find(", ", p);
    const std::size_t close = text.find(')', comma);
    const std::string_view base = text.substr(p + 4, comma - p - 4);
    const std::string_view exponent = text.substr(comma + 2, close - comma - 2);
    out.append(text.substr(at, p - at));
    if (is_identifier(base)) {
      out.append(base);
    } else {
      out.append("(").append(base).append(")");
    }
    out.append("^").append(exponent);
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::string output_description(std::size_t k) {
  if (k <= kNumStateOutputs) return std::string(kStates[k - 1].description);
  const std::string_view expression = kRateOutputs[k - kNumStateOutputs - 1].expression;
  if (is_state_name(expression)) return "state " + std::string(expression);
  return (is_difference(expression) ? "net rate: " : "rate: ") + with_powers_as_carets(expression);
}

std::string_view output_unit(std::size_t k) {
  const std::string_view state =
      k <= kNumStateOutputs ? kStates[k - 1].name : kRateOutputs[k - kNumStateOutputs - 1].expression;
  if (k > kNumStateOutputs && !is_state_name(state)) return "amount/h";
  return state == "G" || state == "GRv" ? "fraction" : "amount";
}

}  // namespace simdriver::model
