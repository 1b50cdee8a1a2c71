// The delimited-text reader: scanf-like format strings applied record by record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/runtime.h"

namespace simdriver {

struct DataReadResult {
  // One entry per conversion that is not discarded, in format order: a Column for
  // "%d" and "%f", a TextList for "%c" and a character set.
  std::vector<Value> values;
  // The 1-based line on which each record starts.
  std::vector<std::size_t> record_lines;
  // The file name that messages give, and whether its bytes start with a UTF-8
  // byte-order mark (which the reader keeps as part of the first record).
  std::string file;
  bool byte_order_mark = false;
};

// A line that does not fit its format, with what the reader had taken from it, so that a
// caller who knows what the line's name stands for can say what to write instead.
class RecordError : public InputError {
 public:
  RecordError(const std::string& message, std::string file, std::size_t line, std::string name,
              std::string found, bool number_expected)
      : InputError(message, std::move(file), line), name(std::move(name)),
        found(std::move(found)), number_expected(number_expected) {}
  std::string name;      // the line's last text read before the failure ("%[^...]")
  std::string found;     // the token refused where a number was expected; empty at the line end
  bool number_expected;  // the failure is a number that is missing or not a number
};

// Applies `format` to `contents` from start to end, one record per application.
// `display_name` is the file name that error messages give. Supported: "%d", "%f",
// "%c", "%[^chars]", each optionally discarding ("%*d"), and literal characters;
// the two characters backslash and n stand for the line feed.
DataReadResult dataread_contents(std::string_view contents, std::string_view display_name,
                                 std::string_view format);

// Reads the file at `path` whole and parses it; messages name the file as `path`.
DataReadResult dataread(const std::string& path, std::string_view format);

// The first max(nout, 1) results of reading `path`; more than the format gives is an error.
std::vector<Value> dataread(const std::string& path, std::string_view format, int nout);

// Generic entry: ("file", name, format).
void dataread_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                    const std::vector<Value>& in);

// dataread's row of the function table: any counts.
inline constexpr FunctionEntry kDatareadFunction{.name = "dataread", .entry = dataread_entry};

// The whole file as bytes; an Error naming `path` when it cannot be opened or read.
std::string read_file_contents(const std::string& path);

}  // namespace simdriver
