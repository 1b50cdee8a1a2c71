// The run record's text: written line by line, and read back strictly.
#include "results/run_record.h"

// The library's low-level SHA-256: its EVP interface loads the provider machinery and its
// configuration on the first call, which cost a run more than the rest of its start.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <charconv>
#include <optional>
#include <system_error>

#include "platform/error.h"
#include "platform/quoting.h"

namespace simdriver {
namespace {

// Turns a run record into "key = value" lines and back, and computes the digests that its input
// lines carry. record_text writes the lines in a fixed order. read_record walks the text once,
// wraps each line in a RecordLine so that a refusal can name file and line, picks a branch by the
// key, and at the end checks that the single-valued keys were seen. The two must change together:
// a key or phrase altered in one is refused or misread by the other.
constexpr std::string_view kRunDirectory = "the run directory";

// The shortest text that reads back as the same double.
std::string shortest(double v) {
  // A double's shortest form takes at most 24 characters, as in -2.2250738585072014e-308, so 64
  // bytes always suffice and r.ec needs no check.
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

// Takes the text only if all of it is one number: "tight", "0.1 " and an empty text give nullopt,
// and so does a value outside a double's range. from_chars ignores the locale, so the decimal sign
// is always a point.
std::optional<double> number_of(std::string_view text) {
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// As number_of, for unsigned whole numbers: a sign, a trailing character as in "12a", or a value
// too large for size_t gives nullopt.
std::optional<std::size_t> whole_of(std::string_view text) {
  std::size_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Capitals are refused too, since sha256_hex writes lowercase and digests can then be compared as
// plain text.
bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// One line of the record being read, and the messages that name it.
class RecordLine {
 public:
  RecordLine(const std::string& file, std::size_t number, std::string_view text)
      : file_(file), number_(number), text_(text) {}
  // Quotes the whole line, not just the part that failed, so the message shows the text as it
  // stands in the file.
  [[noreturn]] void fail(const std::string& expected) const {
    throw Error(file_ + " line " + std::to_string(number_) + ": expected " + expected + ", found " +
                quoted(text_));
  }
  double number(std::string_view text, const char* what) const {
    const std::optional<double> v = number_of(text);
    if (!v) fail(std::string(what) + " as a number");
    return *v;
  }
  std::size_t whole(std::string_view text, const char* what) const {
    const std::optional<std::size_t> v = whole_of(text);
    if (!v) fail(std::string(what) + " as a whole number");
    return *v;
  }

 private:
  // A reference and, below, a view: a RecordLine owns neither the file's name nor the text, and
  // must not outlive them. In read_record both last for the whole call.
  const std::string& file_;
  std::size_t number_;
  std::string_view text_;
};

// "sha256 <hex>, <n> bytes, from <where>"
RecordedInput input_of(const RecordLine& line, std::string name, std::string_view value) {
  constexpr std::string_view kHead = "sha256 ", kBytes = " bytes, from ";
  const char* expected = "\"sha256 <64 hexadecimal digits>, <n> bytes, from <where>\"";
  if (!value.starts_with(kHead)) line.fail(expected);
  value.remove_prefix(kHead.size());
  const std::size_t comma = value.find(", ");
  // Positions count from after "sha256 ". With a full digest and a size of 0, comma is 64 and
  // bytes_end is 67, so the size is the one character at 66. The first " bytes, from " ends the
  // size, so a path that holds the same words stays whole.
  const std::size_t bytes_end = value.find(kBytes);
  if (comma == std::string_view::npos || bytes_end == std::string_view::npos || bytes_end < comma)
    line.fail(expected);
  RecordedInput in;
  in.name = std::move(name);
  in.sha256 = std::string(value.substr(0, comma));
  if (!is_hex_digest(in.sha256)) line.fail(expected);
  in.bytes = line.whole(value.substr(comma + 2, bytes_end - comma - 2), "the size in bytes");
  const std::string_view where = value.substr(bytes_end + kBytes.size());
  if (where.empty()) line.fail(expected);
  // The phrase for the run directory becomes an empty `from` again, undoing what record_text does.
  if (where != kRunDirectory) in.from = std::string(where);
  return in;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  const unsigned int size = SHA256_DIGEST_LENGTH;
  SHA256_CTX context;
  if (SHA256_Init(&context) != 1 || SHA256_Update(&context, bytes.data(), bytes.size()) != 1 ||
      SHA256_Final(digest, &context) != 1)
    throw Error("cannot compute the SHA-256 of an input file (the system's digest library failed)");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // The high half of the byte goes first: 0xe3 gives "e", then "3".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string record_text(const RunRecord& r) {
  std::string text =
      "# The record of the run whose result files are in this directory, written with them:\n"
      "# the inputs that made them (each file's SHA-256, as sha256sum prints it), the settings\n"
      "# as applied, the tolerances and the step limit. simdriver-summary and the report read it.\n";
  const auto line = [&](const std::string& key, const std::string& value) {
    text += key;
    text += " = ";
    text += value;
    text += '\n';
  };
  // The format comes before everything else, so that a reader of another format stops here and not
  // at a line it does not know.
  line("format", std::to_string(kRunRecordFormat));
  line("program", r.program);
  line("model", r.model);
  // An empty `from` is written out as a phrase, because input_of refuses a line with nothing after
  // "from ".
  for (const RecordedInput& in : r.inputs)
    line("input " + in.name, "sha256 " + in.sha256 + ", " + std::to_string(in.bytes) + " bytes, from " +
                                 (in.from.empty() ? std::string(kRunDirectory) : in.from));
  line("relative_tolerance", shortest(r.RelTol));
  line("absolute_tolerance", shortest(r.AbsTol));
  line("max_step_h", shortest(r.MaxStep));
  line("run_length_h", shortest(r.run_length));
  // Positions are written from 1, and read_record insists on that numbering.
  for (std::size_t k = 0; k < r.environment.size(); ++k)
    line("environment " + std::to_string(k + 1) + " " + r.environment[k].first,
         shortest(r.environment[k].second));
  for (const auto& [name, value] : r.settings) line("set " + name, shortest(value));
  for (const auto& [k, name] : r.outputs) line("output " + std::to_string(k), name);
  for (const auto& [k, name] : r.integrated) line("integrated " + std::to_string(k), name);
  return text;
}

RunRecord read_record(std::string_view text, const std::string& file) {
  RunRecord r;
  std::optional<int> format;
  bool program = false, model = false, rel = false, abs = false, step = false, length = false;
  std::size_t number = 0;
  // A last line without a line end is still read: end becomes text.size(), and at then lies past
  // it, which ends the loop.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view whole = text.substr(at, end - at);
    at = end + 1;
    // Comment and empty lines count as well, so the number in a message is the line's number in
    // the file.
    ++number;
    if (whole.empty() || whole.front() == '#') continue;
    const RecordLine line(file, number, whole);
    // Names come first or last on their lines; a value never holds " = ".
    const std::size_t first = whole.find(" = "), last = whole.rfind(" = ");
    if (first == std::string_view::npos) line.fail("\"<key> = <value>\"");
    // This split at the first " = " suits lines whose free text comes last: "output 9 = x = y "
    // gives the key "output 9" and the value "x = y ". The set and environment branches split at
    // `last` instead.
    const std::string_view key = whole.substr(0, first), value = whole.substr(first + 3);
    if (key == "format") {
      format = static_cast<int>(line.whole(value, "the record's format"));
      // Another format stops the reading at once, before later lines are judged by rules that may
      // not fit them.
      if (*format != kRunRecordFormat)
        throw Error(file + " line " + std::to_string(number) + ": a record of format " + std::string(value) +
                    ", which this program does not read (it reads format " +
                    std::to_string(kRunRecordFormat) + ")");
    } else if (key == "program") {
      // A repeated single-valued key is not refused: the later line replaces the value.
      r.program = std::string(value);
      program = true;
    } else if (key == "model") {
      r.model = std::string(value);
      model = true;
    } else if (key == "relative_tolerance") {
      r.RelTol = line.number(value, "the relative tolerance");
      rel = true;
    } else if (key == "absolute_tolerance") {
      r.AbsTol = line.number(value, "the absolute tolerance");
      abs = true;
    } else if (key == "max_step_h") {
      r.MaxStep = line.number(value, "the step limit");
      step = true;
    } else if (key == "run_length_h") {
      r.run_length = line.number(value, "the run length");
      length = true;
    } else if (key.starts_with("input ")) {
      r.inputs.push_back(input_of(line, std::string(key.substr(6)), value));
    } else if (whole.starts_with("environment ")) {
      // For "environment 2 light level = max = 0.1", rest is "2 light level = max": the first
      // blank ends the position, and all after it is the name, blanks and " = " included.
      const std::string_view rest = whole.substr(12, last - 12);
      const std::size_t blank = rest.find(' ');
      if (blank == std::string_view::npos) line.fail("\"environment <k> <name> = <value>\"");
      const std::size_t k = line.whole(rest.substr(0, blank), "the environment value's position");
      // Positions must run 1, 2, 3 without gap or repeat, so that the entry at index k - 1 is the
      // value at position k.
      if (k != r.environment.size() + 1)
        line.fail("environment value " + std::to_string(r.environment.size() + 1) + " next");
      r.environment.emplace_back(std::string(rest.substr(blank + 1)),
                                 line.number(whole.substr(last + 3), "the environment value"));
    } else if (whole.starts_with("set ")) {
      // Tested on the whole line, as a name may itself begin with "= ", which would leave only
      // "set" in key. In "set a = b = -2.5e-300" last is 9, so the name is the 5 characters from
      // 4, "a = b".
      r.settings.emplace_back(std::string(whole.substr(4, last - 4)),
                              line.number(whole.substr(last + 3), "the value set"));
      // Pushed once per setting, so setting_lines[k] is the line of settings[k]; output_lines
      // pairs with outputs in the same way.
      r.setting_lines.push_back(number);
    } else if (key.starts_with("output ")) {
      r.outputs.emplace_back(line.whole(key.substr(7), "the output's number"), std::string(value));
      r.output_lines.push_back(number);
    } else if (key.starts_with("integrated ")) {
      r.integrated.emplace_back(line.whole(key.substr(11), "the state's number"), std::string(value));
    } else {
      line.fail("a line of a run record (format, program, model, input, the tolerances, "
                "max_step_h, run_length_h, environment, set, output or integrated)");
    }
  }
  // Called only after the whole text is read, as the keys may come in any order. Lines for inputs,
  // environment, settings, outputs and integrated states are not demanded, since a run may have
  // none.
  const auto need = [&](bool seen, const char* key) {
    if (!seen) throw Error(file + ": not a whole run record: it has no \"" + key + " = ...\" line");
  };
  need(format.has_value(), "format");
  need(program, "program");
  need(model, "model");
  need(rel, "relative_tolerance");
  need(abs, "absolute_tolerance");
  need(step, "max_step_h");
  need(length, "run_length_h");
  return r;
}

// Compares names exactly and returns the first match. The pointer leads into record.inputs, so it
// is good only while the record lives and that vector is unchanged.
const RecordedInput* recorded_input(const RunRecord& record, std::string_view name) {
  for (const RecordedInput& in : record.inputs)
    if (in.name == name) return &in;
  return nullptr;
}

}  // namespace simdriver
