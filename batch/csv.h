// Comma-separated values as the batch reads and writes them: fields quoted where they must
// be, and records read with the line and column of every field for messages.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdriver::batch {

// Appends `field`, in double quotes (inner quotes doubled) when it holds a comma, a quote,
// a line end or a blank at either end.
void append_field(std::string& out, std::string_view field);

// The shortest text that reads back as the same double; empty when there is no value.
std::string number_cell(std::optional<double> value);

// One record of a CSV text, its fields unquoted, with where each field starts.
struct Record {
  std::vector<std::string> fields;
  std::size_t line = 0;                 // 1-based, of the record's first character
  std::vector<std::size_t> field_lines;
};

// Splits `text` into records. A line end is LF or CR LF; a quoted field may hold commas,
// quotes (doubled) and line ends; blank lines are skipped. A UTF-8 byte-order mark at the
// start is dropped, as spreadsheets write one. Throws Error "<name>:<line>:<column>: ..." for
// a quote that is never closed or text after a closing quote; the column is the field's
// number, counted from 1.
std::vector<Record> read_records(std::string_view text, std::string_view display_name);

}  // namespace simdriver::batch
