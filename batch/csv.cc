// CSV fields out and records in.
#include "batch/csv.h"

#include <charconv>
#include <cmath>

#include "platform/error.h"

namespace simdriver::batch {

void append_field(std::string& out, std::string_view field) {
  // The empty() test keeps front() and back() off an empty view, where they are undefined; an
  // empty field goes out as nothing at all.
  const bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!field.empty() && (field.front() == ' ' || field.back() == ' '));
  if (!quote) {
    out.append(field);
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string number_cell(std::optional<double> value) {
  if (!value) return "";
  // NaN gets one fixed spelling here, since to_chars may add a sign or a payload to it.
  if (std::isnan(*value)) return "nan";
  char buf[32];
  // The shortest form of a double fits in 32 characters, so the error code in r goes unchecked.
  const auto r = std::to_chars(buf, buf + sizeof buf, *value);
  return std::string(buf, r.ptr);
}

std::vector<Record> read_records(std::string_view text, std::string_view display_name) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<Record> records;
  std::size_t i = 0, line = 1;
  auto fail = [&](std::size_t at_line, std::size_t column, const std::string& what) {
    throw Error(std::string(display_name) + ":" + std::to_string(at_line) + ":" +
                std::to_string(column) + ": " + what);
  };
  // The field loop stops at a record's line end without taking it, so the two tests below take it
  // and count it. "a,b\n" thus gives one record, not a second empty one.
  while (i < text.size()) {
    // Blank lines separate nothing.
    if (text[i] == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++line;
      i += 2;
      continue;
    }
    Record record;
    record.line = line;
    // A comma always leads to another pass, even at the end of the text: "a," gives two fields,
    // the second empty.
    for (;;) {
      std::string field;
      record.field_lines.push_back(line);
      const std::size_t column = record.fields.size() + 1;
      if (i < text.size() && text[i] == '"') {
        // A quoted field may span lines, so an unclosed one is reported at the line where it
        // opened.
        const std::size_t opened = line;
        ++i;
        for (;;) {
          if (i >= text.size()) fail(opened, column, "a quoted field is never closed");
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (text[i] == '\n') ++line;
          field += text[i++];
        }
        // A CR counts as a line end only before an LF; a lone one after the closing quote is an
        // error.
        const bool at_end = i >= text.size() || text[i] == ',' || text[i] == '\n' ||
                            (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if (!at_end) fail(line, column, "text after a closing quote");
      } else {
        // Quotes past a field's first character are plain text here: a"b stays as it is. A lone CR
        // is kept too.
        while (i < text.size() && text[i] != ',' && text[i] != '\n' &&
               !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
          field += text[i++];
      }
      record.fields.push_back(std::move(field));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace simdriver::batch
