// The delimited-text reader, parsing a file held whole in memory.
//
// Input files are hand-edited, so the reader is strict: a line that does not fit its
// format stops the run with "<file> line <n>: expected ..., found ...", never a guess.
//  - A record never spans a line end. After a record only blanks may follow on its
//    line; formats made of numbers alone ("%d") are the exception: their numbers may
//    share lines, separated by any white space.
//  - Lines holding only white space are skipped; a trailing line end adds no record.
//  - A line end is LF, or CR before LF or before the end of the file; a lone CR
//    elsewhere is an ordinary byte. Texts keep every other byte as it stands.
//  - "%d": [+-]digits fitting an int. "%f": decimal or exponent notation only, so
//    NaN, infinities and hex floats are refused, as is a value that overflows.
#include "inputs/dataread.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "inputs/input_file.h"
#include "inputs/text_scan.h"
#include "platform/error.h"

namespace simdriver {
namespace {

struct Directive {
  enum class Kind { kLiteral, kInteger, kNumber, kChar, kSet };
  Kind kind;
  bool discard = false;
  char literal = 0;      // kLiteral
  std::string excluded;  // kSet
  bool numeric() const { return kind == Kind::kInteger || kind == Kind::kNumber; }
};

std::vector<Directive> parse_format(std::string_view format) {
  // The format holds backslash-n for the line feed.
  std::string f;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '\\' && i + 1 < format.size() && format[i + 1] == 'n') {
      f += '\n';
      ++i;
    } else {
      f += format[i];
    }
  }
  auto unsupported = [&] {
    return Error("dataread: unsupported format \"" + std::string(format) + "\"");
  };
  std::vector<Directive> out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      if (is_space(f[i])) throw unsupported();
      out.push_back({Directive::Kind::kLiteral, false, f[i], std::string()});
      continue;
    }
    Directive d{Directive::Kind::kLiteral, false, 0, std::string()};
    if (++i < f.size() && f[i] == '*') {
      d.discard = true;
      ++i;
    }
    if (i >= f.size()) throw unsupported();
    switch (f[i]) {
      case 'd':
        d.kind = Directive::Kind::kInteger;
        break;
      case 'f':
        d.kind = Directive::Kind::kNumber;
        break;
      case 'c':
        d.kind = Directive::Kind::kChar;
        break;
      case '[': {
        if (i + 1 >= f.size() || f[i + 1] != '^') throw unsupported();
        const std::size_t close = f.find(']', i + 2);
        if (close == std::string::npos || close == i + 2) throw unsupported();
        d.kind = Directive::Kind::kSet;
        d.excluded = f.substr(i + 2, close - i - 2);
        i = close;
        break;
      }
      default:
        throw unsupported();
    }
    out.push_back(std::move(d));
  }
  if (out.empty()) throw unsupported();
  return out;
}

class RecordParser {
 public:
  RecordParser(std::string_view buf, std::string_view name, std::string_view format)
      : buf_(buf), name_(name), directives_(parse_format(format)) {
    for (const Directive& d : directives_) {
      if (!d.numeric()) line_bound_ = true;
      if (d.discard || d.kind == Directive::Kind::kLiteral) continue;
      if (d.numeric())
        result_.values.emplace_back(Column{});
      else
        result_.values.emplace_back(TextList{});
    }
  }

  DataReadResult run() {
    result_.file = std::string(name_);
    result_.byte_order_mark = starts_with_byte_order_mark(buf_);
    while (next_record()) {
      result_.record_lines.push_back(line_);
      last_text_ = {};
      std::size_t slot = 0;
      for (std::size_t i = 0; i < directives_.size(); ++i) apply(i, slot);
      if (line_bound_) finish_line();
    }
    return std::move(result_);
  }

 private:
  bool at_line_end(std::size_t p) const {
    if (p >= buf_.size()) return true;
    if (buf_[p] == '\n') return true;
    return buf_[p] == '\r' && (p + 1 == buf_.size() || buf_[p + 1] == '\n');
  }

  void skip_blanks() {
    while (pos_ < buf_.size() && is_blank(buf_[pos_])) ++pos_;
  }

  // Moves to the start of the next record, past line ends and blank lines; false at the end.
  bool next_record() {
    for (;;) {
      std::size_t p = pos_;
      while (p < buf_.size() && is_blank(buf_[p])) ++p;
      if (p == buf_.size()) return false;
      if (buf_[p] == '\n') {
        pos_ = p + 1;
        ++line_;
        continue;
      }
      // Texts keep their leading blanks; numeric conversions skip them anyway.
      if (!line_bound_) pos_ = p;
      return true;
    }
  }

  // `token` is what stands where a number was expected, when that is what failed.
  [[noreturn]] void fail(const std::string& what, const std::string_view* token = nullptr) const {
    std::string message =
        std::string(name_) + " line " + std::to_string(line_) + ": expected " + what;
    // The mark is not a blank, so it is always read into the file's first record.
    if (line_ == 1 && starts_with_byte_order_mark(buf_))
      message += "; " + std::string(kByteOrderMarkNote);
    throw RecordError(message, std::string(name_), line_, std::string(last_text_),
                      token ? std::string(*token) : std::string(), token != nullptr);
  }

  // What stands at pos_ up to the line end, for a message.
  std::string found_here() const {
    if (at_line_end(pos_)) return "the end of the line";
    std::size_t end = pos_;
    while (!at_line_end(end)) ++end;
    return quoted(buf_.substr(pos_, end - pos_));
  }

  // Where directive i starts, for a message.
  std::string where(std::size_t i) const {
    if (i == 0) return line_bound_ ? " at the start of the line" : "";
    const Directive& prev = directives_[i - 1];
    switch (prev.kind) {
      case Directive::Kind::kLiteral:
      case Directive::Kind::kChar:
        return " after " + quoted_char(last_char_);
      case Directive::Kind::kSet:
        return " after the name " + quoted(last_text_);
      default:
        return i - 1 == 0 ? " after the leading number" : " after the number";
    }
  }

  void apply(std::size_t i, std::size_t& slot) {
    const Directive& d = directives_[i];
    switch (d.kind) {
      case Directive::Kind::kLiteral:
        if (pos_ >= buf_.size() || buf_[pos_] != d.literal)
          fail(quoted_char(d.literal) + where(i) + ", found " + found_here());
        last_char_ = buf_[pos_++];
        return;
      case Directive::Kind::kChar: {
        if (at_line_end(pos_)) {
          const Directive* prev = i > 0 ? &directives_[i - 1] : nullptr;
          const bool one_stop = prev && prev->kind == Directive::Kind::kSet &&
                                prev->excluded.size() == 1 && prev->excluded[0] != '\n';
          fail((one_stop ? quoted_char(prev->excluded[0]) : std::string("a character")) + where(i) +
               ", found the end of the line");
        }
        last_char_ = buf_[pos_++];
        if (!d.discard) std::get<TextList>(result_.values[slot++]).emplace_back(1, last_char_);
        return;
      }
      case Directive::Kind::kSet: {
        const std::size_t start = pos_;
        while (!at_line_end(pos_) && d.excluded.find(buf_[pos_]) == std::string::npos) ++pos_;
        last_text_ = buf_.substr(start, pos_ - start);
        if (!d.discard) std::get<TextList>(result_.values[slot++]).emplace_back(last_text_);
        return;
      }
      default: {
        const double value = read_number(i);
        if (!d.discard) std::get<Column>(result_.values[slot++]).push_back(value);
        return;
      }
    }
  }

  double read_number(std::size_t i) {
    const Directive& d = directives_[i];
    skip_blanks();
    // The token ends at white space, or at the literal that the format puts next.
    const bool delimited =
        i + 1 < directives_.size() && directives_[i + 1].kind == Directive::Kind::kLiteral;
    const char delimiter = delimited ? directives_[i + 1].literal : '\0';
    std::size_t end = pos_;
    while (end < buf_.size() && !is_space(buf_[end]) && !(delimited && buf_[end] == delimiter))
      ++end;
    const std::string_view token = buf_.substr(pos_, end - pos_);
    const std::string place = where(i);
    if (token.empty())
      fail((d.kind == Directive::Kind::kInteger ? "a whole number" : "a number") + place +
               ", found " + found_here(),
           &token);
    double value = 0.0;
    if (d.kind == Directive::Kind::kInteger) {
      int n = 0;
      const IntegerText parsed = parse_integer(token, n);
      if (parsed != IntegerText::kValid)
        fail("a whole number" + place + ", found " + quoted(token) +
                 (parsed == IntegerText::kOutOfRange ? " (out of range)" : ""),
             &token);
      value = n;
    } else {
      const std::string text(token);
      char* stop = nullptr;
      value = std::strtod(text.c_str(), &stop);
      const bool whole_token = stop == text.c_str() + text.size();
      if (!is_decimal_text(token))
        fail((whole_token ? "a finite decimal number" : "a number") + place + ", found " +
                 quoted(token),
             &token);
      if (!std::isfinite(value))
        fail("a finite number" + place + ", found " + quoted(token) + " (out of range)", &token);
    }
    pos_ = end;
    last_char_ = 0;
    return value;
  }

  // After a line-bound record, only blanks may remain on its line.
  void finish_line() {
    skip_blanks();
    if (pos_ < buf_.size() && buf_[pos_] != '\n')
      fail("the end of the line" + where(directives_.size()) + ", found " + found_here());
  }

  std::string_view buf_;
  std::string_view name_;
  std::vector<Directive> directives_;
  bool line_bound_ = false;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::string_view last_text_;
  char last_char_ = 0;
  DataReadResult result_;
};

}  // namespace

DataReadResult dataread_contents(std::string_view contents, std::string_view display_name,
                                 std::string_view format) {
  return RecordParser(contents, display_name, format).run();
}

std::string read_file_contents(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_input_file(path), &std::fclose);
  std::string contents;
  char chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) contents.append(chunk, n);
  if (std::ferror(file.get())) throw InputError(path + ": cannot read: " + std::strerror(errno), path);
  return contents;
}

DataReadResult dataread(const std::string& path, std::string_view format) {
  return dataread_contents(read_file_contents(path), path, format);
}

std::vector<Value> dataread(const std::string& path, std::string_view format, int nout) {
  std::vector<Value> values = dataread(path, format).values;
  const std::size_t wanted = nout < 1 ? 1 : static_cast<std::size_t>(nout);
  if (wanted > values.size())
    throw Error("The format \"" + std::string(format) + "\" gives " +
                std::to_string(values.size()) + " result(s); " + std::to_string(wanted) +
                " were requested.");
  values.resize(wanted);
  return values;
}

void dataread_entry(CallContext&, int nout, std::vector<Value>& out, const std::vector<Value>& in) {
  if (in.size() > 3)
    throw Error("The function \"dataread\" takes three arguments: \"file\", a name and a format.");
  if (text_argument(in, 0, "dataread", "source") != "file")
    throw Error(
        "The function \"dataread\" reads only from a file: its first argument must be \"file\".");
  out = dataread(text_argument(in, 1, "dataread", "filename"),
                 text_argument(in, 2, "dataread", "format"), nout);
}

}  // namespace simdriver
