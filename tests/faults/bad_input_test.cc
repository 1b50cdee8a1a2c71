// Bad input files and faults during a run, each run through the real simdriver binary.
//
// Every case starts from the small valid run directory in fixture/ plus the shipped name
// files, changes one thing, runs the program there and checks what the user sees: the
// message, the exit status, which result files exist, and that no input file changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace {

using namespace faults;

// The result files of the unchanged fixture, computed once per process.
// A run of the fixture after `change`: how it ended and the result files it wrote.
struct FixtureRun {
  // Exit status and stderr text of the run; run_fixture returns them unchecked, so each caller
  // decides what counts as a good run.
  RunResult run;
  // File name to file bytes, holding what differs between the snapshots before and after the run,
  // less what without_record drops. Files that `change` itself wrote are not in here.
  Files results;
};
// Builds a fresh workspace, applies `change` to the copied fixture, runs the program and returns
// the difference it made. Nothing is asserted here: a failed run comes back as its status, and the
// caller must look at it before trusting the results.
FixtureRun run_fixture(const std::function<void(const RunDir&)>& change) {
  Workspace w;
  make_fixture(w.run());
  change(RunDir(w.run()));
  // Taken after `change`, not before it. Taken earlier, an edited input file would differ between
  // the two snapshots and be counted among the result files.
  const Files before = snapshot(w.run());
  // The program runs while the braces are being filled in, so the run is over before the second
  // snapshot is taken on the next line.
  FixtureRun r{w.simdriver(), {}};
  r.results = without_record(changed_files(before, snapshot(w.run())));
  return r;
}

// The first caller in a process pays for one run of the unchanged fixture, and later callers get a
// reference to the same map. The reference stays valid until the process ends, and callers that
// want to edit the files must copy them, as the WarnedInputTest body does.
const Files& baseline_results() {
  // A function-local static is initialised once, on the first call. The expectations inside the
  // lambda are therefore reported under whichever test happens to call first, and they are not
  // repeated for the tests after it.
  static const Files results = [] {
    const FixtureRun r = run_fixture([](const RunDir&) {});
    EXPECT_EQ(r.run.status, 0) << "the unchanged fixture must run: " << r.run.err;
    EXPECT_EQ(r.run.err, "") << "the unchanged fixture warns of nothing";
    return r.results;
  }();
  return results;
}

// The fixture's result files in the order they are written: per required output (1 G,
// 3 MnRo, 74 production_MnRo) its values, Peaks and Troughs; Time; LD; per selected state
// (1 G, 3 MnRo) IntegratedL and IntegratedD.
const std::vector<std::string> kWriteOrder = {
    "G", "GPeaks", "GTroughs", "MnRo", "MnRoPeaks", "MnRoTroughs",
    "production_MnRo", "production_MnRoPeaks", "production_MnRoTroughs", "Time", "LD",
    "IntegratedLG", "IntegratedDG", "IntegratedLMnRo", "IntegratedDMnRo"};

// Compares the names as sets, so it proves that the fixture writes these 15 files and no others,
// not the order in which they appear. The 15 are three outputs with three files each, Time, LD,
// and two integral files for each of two states. The failure tests further down rely on this list
// being complete.
TEST(Fixture, WritesEveryResultFileInTheWriteOrderList) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : baseline_results()) names.insert(name);
  EXPECT_EQ(names, std::set<std::string>(kWriteOrder.begin(), kWriteOrder.end()));
  // A run that records nothing would make every comparison below vacuous.
  EXPECT_GT(baseline_results().at("Time").size(), 20u);
}

// Removes `ext` and spoils every file read after it, so that a later file read first
// would give its own message instead of the expected one.
std::function<void(const RunDir&)> missing(const std::string& ext) {
  // The extension is captured by value because the returned function outlives the argument: the
  // parameter tables are built long before the test body calls it.
  return [ext](const RunDir& d) {
    d.remove(ext);
    bool later = false;
    for (const std::string& e : kReadOrder) {
      // The test of `later` comes before its update, so files up to and including `ext` in
      // kReadOrder are left alone and those after it get the text "x". With the two lines swapped,
      // the removed file would be written again and the case would no longer test a missing file.
      if (later) d.write(e, "x\n");
      later = later || e == ext;
    }
  };
}

std::function<void(const RunDir&)> vals_line_2(const std::string& text) {
  return [text](const RunDir& d) { d.replace_line("vals", 2, text); };
}

// Makes a change that sets each named value in the order given. The list is captured by value so
// that it lives as long as the function stored in the parameter table, and the result can also be
// called at once on a RunDir, as one perturbation row does.
std::function<void(const RunDir&)> values(std::vector<std::pair<std::string, std::string>> v) {
  return [v](const RunDir& d) {
    for (const auto& [name, value] : v) d.set_value(name, value);
  };
}

// ---------------------------------------------------------------------------------------
// Inputs the program must refuse: one message on stderr, exit status 1, nothing written.

struct BadInput {
  // Becomes the last part of the test's name, so it must follow the GoogleTest rules for parameter
  // names: letters, digits and underscores, not empty, and unique within its suite.
  const char* label;
  // Applied to a complete valid run directory before the first snapshot, so the edit itself is not
  // mistaken for something the program wrote.
  std::function<void(const RunDir&)> change;
  std::string message;         // a part of the message; <run> and <search> stand for the
                               // run directory and the program's search directory
  bool whole = false;          // the message is exactly this, all its lines
  // Given without line ends. The test joins them with as_lines and demands that stderr starts with
  // exactly that text; the message proper is what follows. A row that leaves this out therefore
  // also claims that no warning comes first.
  std::vector<std::string> warnings = {};  // the warning lines printed before the message
  // Run the binary that has the shipped name files in its search directory, to show that
  // the run does not fall back on them.
  bool search_directory = false;
};

// The warning for a .vals line whose name names nothing, with the name it suggests.
std::string ignored(std::size_t line, const std::string& name, const std::string& meant = "") {
  return "tamzel03_b.vals line " + std::to_string(line) + ": \"" + name +
         "\" names no state, parameter or environment value; ignored" +
         (meant.empty() ? "" : " (did you mean \"" + meant + "\"?)");
}

// The isolated program's search directory, which does not exist.
const std::string kSearchDirectory =
    fs::path(SIMDRIVER_ISOLATED_BIN).parent_path().parent_path() / "share/simdriver/models";

// The rows are built before any workspace exists, so they cannot hold the run directory's path.
// They carry marks instead, which are filled in here once the test knows its directory. Text
// without marks comes back unchanged.
std::string with_directories(std::string text, const fs::path& run) {
  // Each mark is searched for again from the start after a replacement, so repeated marks are
  // replaced too. This ends because neither path contains its own mark; a directory with <run> in
  // its name would be found again without end.
  for (const auto& [mark, path] : {std::pair<std::string, std::string>{"<run>", run.string()},
                                   {"<search>", kSearchDirectory}})
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), path);
  return text;
}

// GoogleTest finds this overload by the type of its argument, so it must stay in the same
// namespace as the struct. Without it, a failure would print the struct's raw bytes instead of the
// label.
void PrintTo(const BadInput& row, std::ostream* os) { *os << row.label; }

// Has no state of its own: it ties the row type to one test body, which the many
// INSTANTIATE_TEST_SUITE_P tables below then share. A new refusal needs only a row in one of them.
class BadInputTest : public ::testing::TestWithParam<BadInput> {};

// Applies the row's change, runs the program once and splits stderr into warnings and message. It
// then checks that the run directory is exactly as the change left it.
TEST_P(BadInputTest, RefusedWithMessageAndNothingWritten) {
  const BadInput& row = GetParam();
  Workspace w;
  make_fixture(w.run());
  const RunDir dir(w.run());
  row.change(dir);
  const Files before = snapshot(w.run());

  // The isolated binary looks in a search directory that does not exist, so a removed file cannot
  // be found there and the result does not depend on what is installed. Rows with search_directory
  // set use the other binary, where falling back would be possible and must not happen.
  const RunResult r = w.simdriver(row.search_directory ? SIMDRIVER_BINARY : SIMDRIVER_ISOLATED_BIN);

  EXPECT_EQ(r.status, 1) << "stderr: " << printable(r.err);
  // This has to stop the test, because calling back() on an empty string in the next check is
  // undefined.
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.back(), '\n');
  const std::string warnings = as_lines(row.warnings);
  // Taking the first part with substr accepts a stderr shorter than the warnings and then simply
  // fails to match. Stopping here matters: the next substr starts at warnings.size() and would
  // throw if stderr were shorter than that.
  ASSERT_EQ(printable(r.err.substr(0, warnings.size())), printable(warnings))
      << "the warnings first";
  // Drops the warnings in front and the one line end at the back. With no warnings, an stderr of
  // "abc" plus a line end gives "abc", so the rows write their messages without a final line end.
  const std::string message = r.err.substr(warnings.size(), r.err.size() - warnings.size() - 1);
  // Applies to each row, but it matters most for megabyte_without_equals, whose input line would
  // otherwise come back in full.
  EXPECT_LT(message.size(), 600u) << "a long input must not be echoed whole";
  const std::string expected = with_directories(row.message, w.run());
  // An exact row may span several lines, as those from not_found do. The other branch insists on a
  // single line, so a row whose message contains a line end must set `whole`.
  if (row.whole) {
    EXPECT_EQ(printable(message), printable(expected));
  } else {
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << printable(r.err);
    EXPECT_NE(message.find(expected), std::string::npos)
        << "message: " << printable(message) << "\nexpected to contain: " << printable(expected);
  }

  const Files after = snapshot(w.run());
  // This check and the next describe a difference by names and by count, which is easier to read
  // than the plain true or false of the last one.
  EXPECT_EQ(names_of(changed_files(before, after)), "(none)") << "files written or changed";
  EXPECT_EQ(after.size(), before.size()) << "files added or removed";
  // The strictest of the three: it compares names and bytes together, so a file that was
  // rewritten, added or removed makes it fail.
  EXPECT_TRUE(after == before) << "the run directory must stay byte for byte as it was";
}

// Rows put this after the quoted name and leave `whole` false, so whatever the message says after
// these words is not pinned down.
const std::string kBadName = "cannot be a result file name";

// "File not found." on its own line as always, then where the file was looked for.
std::string not_found(const std::string& ext) {
  // The text has two lines and both marks, so a row using it must set `whole` and have its marks
  // replaced by with_directories before the comparison.
  return "File not found.\nLooked for tamzel03_b." + ext +
         " in the run directory (<run>) and in the search directory (<search>, which does not "
         "exist).";
}

// Each input is removed in turn. The .int file is expected to give the system's own reason, while
// the other six share the text of not_found. The last row removes every input and expects the
// message for .sts, which shows that this one is looked for first.
INSTANTIATE_TEST_SUITE_P(
    MissingFiles, BadInputTest,
    ::testing::Values(BadInput{"sts", missing("sts"), not_found("sts"), true},
                      BadInput{"prm", missing("prm"), not_found("prm"), true},
                      BadInput{"ldt", missing("ldt"), not_found("ldt"), true},
                      BadInput{"out", missing("out"), not_found("out"), true},
                      BadInput{"vals", missing("vals"), not_found("vals"), true},
                      BadInput{"int", missing("int"),
                               "tamzel03_b.int: cannot open: No such file or directory", true},
                      BadInput{"ops", missing("ops"), not_found("ops"), true},
                      BadInput{"all",
                               [](const RunDir& d) {
                                 // Nothing is left to spoil here, so the row does not use
                                 // missing(): each name in kReadOrder is simply removed.
                                 for (const auto& e : kReadOrder) d.remove(e);
                               },
                               not_found("sts"), true}),
    [](const auto& info) { return std::string(info.param.label); });

// The .vals and .ops files have no row because empty ones are accepted; the Accepted suite covers
// them. The wording differs with the rule: .sts must name exactly 83 states, while .prm, .ldt and
// .out have only a minimum. An .int file of blank lines must count as holding no numbers, just
// like an empty one.
INSTANTIATE_TEST_SUITE_P(
    EmptyFiles, BadInputTest,
    ::testing::Values(
        BadInput{"sts", [](const RunDir& d) { d.write("sts", ""); },
                 "tamzel03_b.sts names 0 states; the model tamzel03_b needs exactly 83.", true},
        BadInput{"prm", [](const RunDir& d) { d.write("prm", ""); },
                 "tamzel03_b.prm names 0 parameters; the model tamzel03_b needs at least 238.",
                 true},
        BadInput{"ldt", [](const RunDir& d) { d.write("ldt", ""); },
                 "tamzel03_b.ldt names 0 environment values; the model tamzel03_b needs at "
                 "least 12.",
                 true},
        BadInput{"out", [](const RunDir& d) { d.write("out", ""); },
                 "tamzel03_b.out names 0 outputs; the model tamzel03_b needs at least 251.", true},
        BadInput{"int", [](const RunDir& d) { d.write("int", ""); },
                 "tamzel03_b.int line 1: expected 83 x 83 = 6889 whole numbers, found only 0",
                 true},
        BadInput{"int_blank_lines", [](const RunDir& d) { d.write("int", "\n \n\t\n"); },
                 "expected 83 x 83 = 6889 whole numbers, found only 0"}),
    [](const auto& info) { return std::string(info.param.label); });

// One line is replaced and the number of lines stays the same, so the form of that line is what
// gets refused and not the size of the file. The line numbers differ from row to row, which shows
// that the message counts them and does not always blame the first line.
INSTANTIATE_TEST_SUITE_P(
    NameFileLines, BadInputTest,
    ::testing::Values(
        BadInput{"sts_without_comma", [](const RunDir& d) { d.replace_line("sts", 5, "5 MnRt"); },
                 "tamzel03_b.sts line 5: expected ',' after the leading number, found \" MnRt\"",
                 true},
        BadInput{"sts_number_only", [](const RunDir& d) { d.replace_line("sts", 5, "5"); },
                 "tamzel03_b.sts line 5: expected ',' after the leading number, found the end "
                 "of the line",
                 true},
        BadInput{"sts_without_number", [](const RunDir& d) { d.replace_line("sts", 1, "G,x"); },
                 "tamzel03_b.sts line 1: expected a whole number at the start of the line"},
        BadInput{"prm_without_comma",
                 [](const RunDir& d) { d.replace_line("prm", 7, "7 umR_McRo rate"); },
                 "tamzel03_b.prm line 7: expected ','"},
        BadInput{"ldt_without_comma",
                 [](const RunDir& d) { d.replace_line("ldt", 5, "5 constant_light_length"); },
                 "tamzel03_b.ldt line 5: expected ','"},
        BadInput{"out_without_comma",
                 [](const RunDir& d) { d.replace_line("out", 200, "200 some_rate"); },
                 "tamzel03_b.out line 200: expected ','"}),
    [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    ValsLines, BadInputTest,
    ::testing::Values(
        BadInput{"without_equals", vals_line_2("unbin0.2298"),
                 "tamzel03_b.vals line 2: expected '=' after the name \"unbin0.2298\", found the "
                 "end of the line",
                 true},
        BadInput{"bad_number", vals_line_2("unbin=abc"),
                 "tamzel03_b.vals line 2: expected a number after '=', found \"abc\"", true},
        BadInput{"no_number", vals_line_2("unbin="),
                 "tamzel03_b.vals line 2: expected a number after '=', found the end of the line",
                 true},
        BadInput{"trailing_garbage", vals_line_2("unbin=0.2298x"),
                 "tamzel03_b.vals line 2: expected a number after '=', found \"0.2298x\"", true},
        BadInput{"trailing_word", vals_line_2("unbin=0.2298 per_hour"),
                 "tamzel03_b.vals line 2: expected the end of the line after the number, found "
                 "\"per_hour\"",
                 true},
        BadInput{"two_numbers", vals_line_2("unbin=0.2 0.3"),
                 "tamzel03_b.vals line 2: expected the end of the line"},
        // NaN and infinities are refused at the read, so no run starts from them.
        BadInput{"nan", vals_line_2("unbin=nan"),
                 "tamzel03_b.vals line 2: expected a finite decimal number after '=', found \"nan\"", true},
        BadInput{"NaN", vals_line_2("unbin=NaN"),
                 "tamzel03_b.vals line 2: expected a finite decimal number"},
        BadInput{"inf", vals_line_2("unbin=inf"),
                 "tamzel03_b.vals line 2: expected a finite decimal number after '=', found \"inf\"", true},
        BadInput{"minus_infinity", vals_line_2("unbin=-Infinity"),
                 "tamzel03_b.vals line 2: expected a finite decimal number"},
        BadInput{"overflow", vals_line_2("unbin=1e999"),
                 "tamzel03_b.vals line 2: expected a finite number after '=', found \"1e999\" "
                 "(out of range)",
                 true},
        // Decimal or exponent notation only: hex floats are refused too.
        BadInput{"hex_float", vals_line_2("unbin=0x1p-2"), "after '=', found \"0x1p-2\""},
        // A 1 MB line is refused with its start quoted, not echoed whole.
        BadInput{"megabyte_without_equals", vals_line_2(kMegabyte),
                 "tamzel03_b.vals line 2: expected '=' after the name \"xxxxxxxxxx"},
        // Bytes past ASCII are shown escaped, as control bytes are.
        BadInput{"bytes_past_ascii", vals_line_2("unbin=0.2298\xC3\xA9"),
                 "tamzel03_b.vals line 2: expected a number after '=', found \"0.2298\\xC3\\xA9\"",
                 true}),
    [](const auto& info) { return std::string(info.param.label); });

// Environment value 12 is a parameter's position; a line giving it a name says which.
INSTANTIATE_TEST_SUITE_P(
    PerturbedParameter, BadInputTest,
    ::testing::Values(
        BadInput{"a_parameter_name", values({{"perturbed_parameter", "trPo"}}),
                 "tamzel03_b.vals line 323: expected a number after '=', found \"trPo\"\n"
                 "perturbed_parameter (environment value 12) is the position of the parameter to "
                 "perturb, a whole number from 1 to 238, or 0 for none; \"trPo\" is parameter 11; "
                 "write perturbed_parameter=11",
                 true},
        BadInput{"not_a_name", values({{"perturbed_parameter", "trPo11"}}),
                 "tamzel03_b.vals line 323: expected a number after '=', found \"trPo11\"\n"
                 "perturbed_parameter (environment value 12) is the position of the parameter to "
                 "perturb, a whole number from 1 to 238, or 0 for none",
                 true}),
    [](const auto& info) { return std::string(info.param.label); });

// A byte-order mark stands before the first line's leading number and is refused with it.
const std::string kMark = "\xEF\xBB\xBF";
// Goes at the very end of the expected message, after the quoted word, and begins with its own
// semicolon.
const std::string kMarkNote = "; the file starts with a UTF-8 byte-order mark (EF BB BF)";

// The mark's three bytes join the digit after them into one word, which the message shows as three
// escapes and a 1. A mark in .vals has no row here because it is only warned of: there it becomes
// part of the first name, as the byte_order_mark row of SettingNames shows.
INSTANTIATE_TEST_SUITE_P(
    ByteOrderMark, BadInputTest,
    ::testing::Values(
        BadInput{"sts", [](const RunDir& d) { d.prepend("sts", kMark); },
                 "tamzel03_b.sts line 1: expected a whole number at the start of the line, found "
                 "\"\\xEF\\xBB\\xBF1\"" + kMarkNote,
                 true},
        BadInput{"int", [](const RunDir& d) { d.prepend("int", kMark); },
                 "tamzel03_b.int line 1: expected a whole number, found \"\\xEF\\xBB\\xBF1\"" +
                     kMarkNote,
                 true},
        BadInput{"ops", [](const RunDir& d) { d.prepend("ops", kMark); },
                 "tamzel03_b.ops line 1: expected a whole number, found \"\\xEF\\xBB\\xBF1\"" +
                     kMarkNote,
                 true}),
    [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    IntegrationMatrix, BadInputTest,
    ::testing::Values(
        BadInput{"short",
                 [](const RunDir& d) {
                   // Edits a copy of the lines in memory; the file changes only when set_lines
                   // writes them back.
                   std::vector<std::string> l = d.lines("int");
                   l.back().resize(l.back().size() - 2);  // drops the last " 0"
                   d.set_lines("int", l);
                 },
                 "tamzel03_b.int line 83: expected 83 x 83 = 6889 whole numbers, found only 6888",
                 true},
        BadInput{"long", [](const RunDir& d) { d.append("int", "0\n"); },
                 "tamzel03_b.int line 84: expected only 83 x 83 = 6889 whole numbers, found "
                 "more: \"0\"",
                 true},
        BadInput{
            "text_token",
            [](const RunDir& d) { d.replace_line("int", 40, "x" + d.lines("int")[39].substr(1)); },
            "tamzel03_b.int line 40: expected a whole number, found \"x\"", true},
        BadInput{"fraction",
                 [](const RunDir& d) {
                   d.replace_line("int", 40, "0.5" + d.lines("int")[39].substr(1));
                 },
                 "tamzel03_b.int line 40: expected a whole number, found \"0.5\"", true},
        BadInput{"out_of_range",
                 [](const RunDir& d) {
                   // Made of digits only, so it has the form of a whole number, but it is above
                   // 2147483647, the largest 32-bit signed integer. The message therefore gives
                   // the range as the reason.
                   d.replace_line("int", 40, "99999999999" + d.lines("int")[39].substr(1));
                 },
                 "tamzel03_b.int line 40: expected a whole number, found \"99999999999\" (out of "
                 "range)",
                 true}),
    [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    RequiredOutputs, BadInputTest,
    ::testing::Values(
        BadInput{"zero", [](const RunDir& d) { d.append("ops", "0\n"); },
                 "tamzel03_b.ops line 4: expected an output number from 1 to 251, found 0", true},
        BadInput{"negative", [](const RunDir& d) { d.append("ops", "-3\n"); },
                 "tamzel03_b.ops line 4: expected an output number from 1 to 251, found -3", true},
        BadInput{"fraction", [](const RunDir& d) { d.append("ops", "1.5\n"); },
                 "tamzel03_b.ops line 4: expected a whole number, found \"1.5\"", true},
        BadInput{"text", [](const RunDir& d) { d.append("ops", "MnPo\n"); },
                 "tamzel03_b.ops line 4: expected a whole number, found \"MnPo\"", true}),
    [](const auto& info) { return std::string(info.param.label); });

// Sizes just past each limit. The state count is tried on both sides, 82 and 84, because it must
// be exact; the other files are tried one short of their minimum. The 84th state line is well
// formed, so only the count can be the reason.
INSTANTIATE_TEST_SUITE_P(
    NameFileSizes, BadInputTest,
    ::testing::Values(
        BadInput{"sts_82", [](const RunDir& d) { d.keep_lines("sts", 82); },
                 "tamzel03_b.sts names 82 states; the model tamzel03_b needs exactly 83.", true},
        BadInput{"sts_84", [](const RunDir& d) { d.append("sts", "84,extra,not a state\n"); },
                 "tamzel03_b.sts names 84 states; the model tamzel03_b needs exactly 83.", true},
        BadInput{"prm_237", [](const RunDir& d) { d.keep_lines("prm", 237); },
                 "tamzel03_b.prm names 237 parameters; the model tamzel03_b needs at least 238.",
                 true},
        BadInput{"ldt_11", [](const RunDir& d) { d.keep_lines("ldt", 11); },
                 "tamzel03_b.ldt names 11 environment values; the model tamzel03_b needs at "
                 "least 12.",
                 true},
        BadInput{"out_250", [](const RunDir& d) { d.keep_lines("out", 250); },
                 "tamzel03_b.out names 250 outputs; the model tamzel03_b needs at least 251.",
                 true}),
    [](const auto& info) { return std::string(info.param.label); });

// Environment values 12 to 15 are the parameter's position, the factor, the start and the end. The
// first two rows need a value that .ldt no longer names, and the rest give a position that is not
// a whole number from 1 to 238. Their messages stop at "t = " or begin after it, so the rows do
// not depend on the time at which the solver first notices.
INSTANTIATE_TEST_SUITE_P(
    Perturbation, BadInputTest,
    ::testing::Values(
        // E(12) is on, so the window test needs E(14), which 12 names do not give.
        BadInput{"ldt_12_names_perturbation_on",
                 [](const RunDir& d) {
                   // Twelve names satisfy the minimum, so the file itself is accepted. The three
                   // .vals lines for the names cut off, 324 to 326, then match nothing, which is
                   // why the row expects three warnings before the message.
                   d.keep_lines("ldt", 12);
                   // A position other than 0 switches the perturbation on. Without this line the
                   // same short .ldt is accepted, as the row ldt_12_names_perturbation_off shows.
                   d.set_value("perturbed_parameter", "5");
                 },
                 "tamzel03_b.ldt names 12 environment values, but environment value 14 "
                 "(perturbation start) is needed.",
                 true,
                 {ignored(324, "perturbation_factor"), ignored(325, "perturbation_start"),
                  ignored(326, "perturbation_end")}},
        // The window opens at t = 2, mid-run, and then needs E(15).
        BadInput{"ldt_14_names_window_opens",
                 [](const RunDir& d) {
                   d.keep_lines("ldt", 14);
                   // values() only builds a function; the (d) at the end calls it on this
                   // directory at once.
                   values({{"perturbed_parameter", "5"}, {"perturbation_start", "2"}})(d);
                 },
                 "tamzel03_b.ldt names 14 environment values, but environment value 15 "
                 "(perturbation end) is needed.",
                 true,
                 {ignored(326, "perturbation_end")}},
        BadInput{"index_past_parameters",
                 values({{"perturbed_parameter", "239"},
                         {"perturbation_start", "2"},
                         {"perturbation_end", "4"}}),
                 "Environment value 12 (perturbed parameter) is 239 at t = "},
        BadInput{"index_negative",
                 values({{"perturbed_parameter", "-1"},
                         {"perturbation_start", "2"},
                         {"perturbation_end", "4"}}),
                 "Environment value 12 (perturbed parameter) is -1 at t = "},
        BadInput{"index_not_whole",
                 values({{"perturbed_parameter", "2.5"},
                         {"perturbation_start", "2"},
                         {"perturbation_end", "4"}}),
                 "Environment value 12 (perturbed parameter) is 2.5 at t = "},
        BadInput{"index_huge",
                 values({{"perturbed_parameter", "1e300"},
                         {"perturbation_start", "0"},
                         {"perturbation_end", "4"}}),
                 "inside the perturbation window; it must be a whole number from 1 to 238"}),
    [](const auto& info) { return std::string(info.param.label); });

// The sum is what must be positive and finite, not each term. The fixture has 0 for the second and
// third terms, so switch_time alone decides the first two rows. In the cancelling row 1e308 and
// -1e308 add up to 0, and in the overflow row 2e308 is beyond the largest double and becomes
// infinity, although the reader accepts each of the numbers by itself.
INSTANTIATE_TEST_SUITE_P(
    RunLength, BadInputTest,
    ::testing::Values(
        BadInput{"zero", values({{"switch_time", "0"}}),
                 "The run length E(4) + E(5) + E(11) = 0 + 0 + 0 = 0 hours is not a positive "
                 "finite number"},
        BadInput{"negative", values({{"switch_time", "-5"}}),
                 "The run length E(4) + E(5) + E(11) = -5 + 0 + 0 = -5 hours is not a positive "
                 "finite number"},
        BadInput{"cancelling",
                 values({{"switch_time", "1e308"}, {"constant_light_length", "-1e308"}}),
                 "= 1e+308 + -1e+308 + 0 = 0 hours is not a positive finite number"},
        BadInput{"overflows_to_infinity",
                 values({{"switch_time", "1e308"}, {"constant_light_length", "1e308"}}),
                 "= 1e+308 + 1e+308 + 0 = inf hours is not a positive finite number"},
        // NaN never reaches the sum: the reader refuses it.
        BadInput{"nan", values({{"switch_time", "nan"}}),
                 "tamzel03_b.vals line 315: expected a finite decimal number after '=', found \"nan\"",
                 true}),
    [](const auto& info) { return std::string(info.param.label); });

// Output 3 (MnRo) is required and state 3 (MnRo) selected for the integrals.
INSTANTIATE_TEST_SUITE_P(
    ResultNames, BadInputTest,
    ::testing::Values(
        BadInput{"output_empty", [](const RunDir& d) { d.replace_line("out", 3, "3,,x"); },
                 "tamzel03_b.out line 3: the output name \"\" " + kBadName},
        BadInput{"output_dot", [](const RunDir& d) { d.replace_line("out", 3, "3,.,x"); },
                 "tamzel03_b.out line 3: the output name \".\" " + kBadName},
        BadInput{"output_dotdot", [](const RunDir& d) { d.replace_line("out", 3, "3,..,x"); },
                 "tamzel03_b.out line 3: the output name \"..\" " + kBadName},
        BadInput{"output_slash", [](const RunDir& d) { d.replace_line("out", 3, "3,sub/MnRo,x"); },
                 "tamzel03_b.out line 3: the output name \"sub/MnRo\" " + kBadName},
        BadInput{"output_absolute",
                 [](const RunDir& d) { d.replace_line("out", 74, "74,/tmp/p,x"); },
                 "tamzel03_b.out line 74: the output name \"/tmp/p\" " + kBadName},
        BadInput{"output_nul",
                 [](const RunDir& d) { d.replace_line("out", 3, std::string("3,Mn\0Ro,x", 9)); },
                 "tamzel03_b.out line 3: the output name \"Mn\\x00Ro\" " + kBadName},
        BadInput{"state_empty", [](const RunDir& d) { d.replace_line("sts", 3, "3,,x"); },
                 "tamzel03_b.sts line 3: the state name \"\" " + kBadName, false,
                 {ignored(241, "MnRo", "McRo")}},
        BadInput{"state_dot", [](const RunDir& d) { d.replace_line("sts", 1, "1,.,x"); },
                 "tamzel03_b.sts line 1: the state name \".\" " + kBadName, false,
                 {ignored(239, "G")}},
        BadInput{"state_dotdot", [](const RunDir& d) { d.replace_line("sts", 1, "1,..,x"); },
                 "tamzel03_b.sts line 1: the state name \"..\" " + kBadName, false,
                 {ignored(239, "G")}},
        BadInput{"state_slash", [](const RunDir& d) { d.replace_line("sts", 3, "3,../MnRo,x"); },
                 "tamzel03_b.sts line 3: the state name \"../MnRo\" " + kBadName, false,
                 {ignored(241, "MnRo", "McRo")}},
        // Longer than a file name may be: the run would integrate, write the files before
        // it and only then fail.
        BadInput{"output_longer_than_a_file_name",
                 [](const RunDir& d) {
                   // 300 characters is more than the 255 bytes that common Linux file systems
                   // allow for one name. Only the start of the quoted name is compared, so the row
                   // does not fix how much of it is shown.
                   d.replace_line("out", 74, "74," + std::string(300, 'p') + ",x");
                 },
                 "tamzel03_b.out line 74: the output name \"pppp"},
        // Its value file would replace the input file of that name.
        BadInput{"output_named_like_an_input_file",
                 [](const RunDir& d) { d.replace_line("out", 3, "3,tamzel03_b.vals,x"); },
                 "tamzel03_b.out line 3: the output name \"tamzel03_b.vals\" would make the "
                 "result file \"tamzel03_b.vals\", which would replace the input file of that "
                 "name"},
        // A later run would sweep its files away as leftovers of a killed run.
        BadInput{"output_named_like_a_temporary",
                 [](const RunDir& d) { d.replace_line("out", 3, "3,.simdriver-tmp-x,x"); },
                 "tamzel03_b.out line 3: the output name \".simdriver-tmp-x\" would make the "
                 "result file \".simdriver-tmp-x\", which a later run would take for a leftover "
                 "temporary file"}),
    [](const auto& info) { return std::string(info.param.label); });

// `ext` replaced by what `make` puts at its path.
std::function<void(const RunDir&)> replaced_by(const std::string& ext,
                                               std::function<void(const fs::path&)> make) {
  // The regular file must go first, because creating a directory, a FIFO or a link fails when the
  // path is already taken. Both arguments are captured by value, since the function is called long
  // after this one returns.
  return [ext, make](const RunDir& d) {
    d.remove(ext);
    make(d.file(ext));
  };
}

// The library function is overloaded, so its bare name could not be passed to replaced_by; this
// wrapper has one signature and no result.
void make_directory(const fs::path& p) { fs::create_directory(p); }
// ASSERT_EQ can be used because the function returns void, but on failure it leaves only this
// function. The test that called it is marked as failed and carries on.
void make_fifo(const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p; }
// The target is relative, so it is looked up in the run directory, where the fixture has no file
// of that name.
void make_dangling_link(const fs::path& p) { fs::create_symlink("missing-file", p); }
// The root directory exists on each system the test can run on, so the link always resolves and
// must be reported as a directory and not as a broken link.
void make_link_to_a_directory(const fs::path& p) { fs::create_directory_symlink("/", p); }

// Starts with a colon because rows put it straight after the file name, and ends with a blank so
// that the kind of thing found can follow.
const std::string kNotRegular = ": expected a regular file, found ";

// An input's name taken by something that is not a regular file: the run stops with a
// message naming it, does not fall back on the search directory, and does not wait on a FIFO.
INSTANTIATE_TEST_SUITE_P(
    NotRegularFiles, BadInputTest,
    ::testing::Values(
        BadInput{"sts_directory", replaced_by("sts", make_directory),
                 "tamzel03_b.sts" + kNotRegular + "a directory", true, {}, true},
        BadInput{"out_link_to_a_directory", replaced_by("out", make_link_to_a_directory),
                 "tamzel03_b.out" + kNotRegular + "a directory", true, {}, true},
        BadInput{"vals_fifo", replaced_by("vals", make_fifo),
                 "tamzel03_b.vals" + kNotRegular + "a FIFO", true, {}, true},
        BadInput{"int_fifo", replaced_by("int", make_fifo),
                 "tamzel03_b.int" + kNotRegular + "a FIFO", true, {}, true},
        BadInput{"ops_dangling_link", replaced_by("ops", make_dangling_link),
                 "tamzel03_b.ops" + kNotRegular + "a symbolic link to a missing file", true, {}, true},
        BadInput{"int_dangling_link", replaced_by("int", make_dangling_link),
                 "tamzel03_b.int" + kNotRegular + "a symbolic link to a missing file", true, {}, true}),
    [](const auto& info) { return std::string(info.param.label); });

// What would stop the result files from being written stops the run before its integration.
INSTANTIATE_TEST_SUITE_P(
    StartUpObstacles, BadInputTest,
    ::testing::Values(
        BadInput{"time_is_a_directory", [](const RunDir& d) { make_directory(d.path() / "Time"); },
                 "cannot write the result file \"Time\": a directory of that name is in the run "
                 "directory",
                 true},
        BadInput{"peaks_file_is_a_directory",
                 [](const RunDir& d) { make_directory(d.path() / "MnRoPeaks"); },
                 "cannot write the result file \"MnRoPeaks\": a directory of that name is in "
                 "the run directory",
                 true},
        BadInput{"integral_file_is_a_directory",
                 [](const RunDir& d) { make_directory(d.path() / "IntegratedDG"); },
                 "cannot write the result file \"IntegratedDG\": a directory of that name is "
                 "in the run directory",
                 true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------
// Inputs the program accepts: exit status 0, no message, inputs unchanged, and the result
// files that `check` expects.

struct AcceptedInput {
  const char* label;
  // Applied before the first snapshot, as in BadInput, so the edited inputs count as the state
  // that the program must leave alone.
  std::function<void(const RunDir&)> change;
  // Checks the result files written against those of the unchanged fixture.
  std::function<void(const Files& results, const Files& baseline)> check;
  // Compared with the whole of stderr, so a row without warnings claims that the program printed
  // nothing there.
  std::vector<std::string> warnings = {};  // the lines on stderr
};

// Needed for the same reason as the one for BadInput: it keeps failure output down to the label.
void PrintTo(const AcceptedInput& row, std::ostream* os) { *os << row.label; }

// The names are compared first because a missing or extra file is then shown by name; the
// comparison of the maps only answers yes or no.
void same_as_baseline(const Files& results, const Files& baseline) {
  EXPECT_EQ(names_of(results), names_of(baseline));
  EXPECT_TRUE(results == baseline) << "the result files must be byte for byte the fixture's";
}

// The baseline with the result files of output "MnRo" (its values, Peaks, Troughs) or
// of state "MnRo" (its IntegratedL and IntegratedD) under `name` instead.
Files renamed_mnro(const Files& baseline, const std::string& name, bool output) {
  // Output 3 and state 3 share the name MnRo but own different files, so a rename of one must
  // leave the other's alone. With `output` true, three files move and the two integral files stay;
  // with false it is the other way round.
  const std::vector<std::pair<std::string, std::string>> renames =
      output ? std::vector<std::pair<std::string, std::string>>{{"MnRo", name},
                                                                {"MnRoPeaks", name + "Peaks"},
                                                                {"MnRoTroughs", name + "Troughs"}}
             : std::vector<std::pair<std::string, std::string>>{
                   {"IntegratedLMnRo", "IntegratedL" + name},
                   {"IntegratedDMnRo", "IntegratedD" + name}};
  Files out = baseline;
  // The new entry is written before the old one is erased, so `name` must differ from "MnRo". With
  // the same name, the erase would remove the entry just written.
  for (const auto& [from, to] : renames) {
    out[to] = baseline.at(from);
    out.erase(from);
  }
  return out;
}

// Carries the row type for the one test body below; what a good result looks like is left to each
// row's `check`.
class AcceptedInputTest : public ::testing::TestWithParam<AcceptedInput> {};

// The common part is checked here: status 0, the exact warnings, and inputs neither changed nor
// removed. The result files are then handed to the row together with those of the unchanged
// fixture.
TEST_P(AcceptedInputTest, RunsAndWritesTheExpectedFiles) {
  const AcceptedInput& row = GetParam();
  // Fetched before this test's own workspace is made, so if it is the first use, the extra run of
  // the fixture is finished before the case itself begins.
  const Files& baseline = baseline_results();
  Workspace w;
  make_fixture(w.run());
  row.change(RunDir(w.run()));
  const Files before = snapshot(w.run());

  const RunResult r = w.simdriver();

  EXPECT_EQ(r.status, 0) << "stderr: " << printable(r.err);
  EXPECT_EQ(printable(r.err), printable(as_lines(row.warnings)));
  const Files after = snapshot(w.run());
  const Files results = without_record(changed_files(before, after));
  // The map holds files that differ from the snapshot before the run, so an input showing up in it
  // means that the program wrote to it.
  for (const auto& [name, bytes] : results)
    EXPECT_FALSE(is_input(name)) << "input changed: " << name;
  // Looks in the other direction, from the old files to the new snapshot, so that a removed file
  // is reported by its name.
  for (const auto& [name, bytes] : before)
    EXPECT_TRUE(after.count(name)) << "input removed: " << printable(name);
  row.check(results, baseline);
}

const std::string kOddBytes = "MnRo\xff\xfe\xc3";  // not UTF-8: a lone lead byte at the end

// Odd but usable inputs. Most rows demand the fixture's own bytes, which says that the oddity has
// no effect at all: repeated or reordered output numbers, a position outside its window, and long
// descriptions. The others state which files remain or which names move.
INSTANTIATE_TEST_SUITE_P(
    Accepted, AcceptedInputTest,
    ::testing::Values(
        // All states and parameters 0, every environment value 1: a 3-hour run.
        AcceptedInput{"empty_vals", [](const RunDir& d) { d.write("vals", ""); },
                      [](const Files& results, const Files& baseline) {
                        // Only the names can be compared with the fixture here, since a run from
                        // other values has other contents.
                        EXPECT_EQ(names_of(results), names_of(baseline));
                        // The expected ending is nine bytes long: eight characters of number and
                        // the line end. The run lasts E(4) + E(5) + E(11) = 1 + 1 + 1 = 3 hours,
                        // so the last recorded time must be 3.
                        EXPECT_EQ(results.at("Time").substr(results.at("Time").size() - 9),
                                  "3.000000\n");
                      }},
        AcceptedInput{"empty_ops", [](const RunDir& d) { d.write("ops", ""); },
                      [](const Files& results, const Files& baseline) {
                        // With no output required, the nine output files vanish. Time, LD and the
                        // integrals remain because they do not depend on .ops.
                        EXPECT_EQ(names_of(results),
                                  "IntegratedDG, IntegratedDMnRo, IntegratedLG, IntegratedLMnRo, "
                                  "LD, Time");
                        // The remaining files must match the fixture's byte for byte, so the
                        // choice of outputs may not influence the integration or its steps.
                        for (const auto& [name, bytes] : results)
                          EXPECT_EQ(bytes, baseline.at(name)) << name;
                      }},
        AcceptedInput{"ops_past_the_outputs", [](const RunDir& d) { d.append("ops", "300\n"); },
                      same_as_baseline,
                      {"tamzel03_b.ops line 4: output number 300 is past the last output, 251: it "
                       "names no output and is ignored"}},
        AcceptedInput{"ops_repeated", [](const RunDir& d) { d.write("ops", "3 1\n3\n74 74\n"); },
                      same_as_baseline},
        AcceptedInput{"ldt_12_names_perturbation_off",
                      [](const RunDir& d) { d.keep_lines("ldt", 12); }, same_as_baseline,
                      {ignored(324, "perturbation_factor"), ignored(325, "perturbation_start"),
                       ignored(326, "perturbation_end")}},
        AcceptedInput{"perturbation_index_outside_its_window",
                      values({{"perturbed_parameter", "239"},
                              {"perturbation_start", "100"},
                              {"perturbation_end", "200"}}),
                      same_as_baseline},
        // Only the names the run writes must be free of directories.
        AcceptedInput{"directory_named_like_an_output_not_required",
                      [](const RunDir& d) { fs::create_directory(d.path() / "MnPo"); },
                      same_as_baseline},
        AcceptedInput{"bad_name_of_an_output_not_required",
                      [](const RunDir& d) { d.replace_line("out", 5, "5,../x,x"); },
                      same_as_baseline},
        AcceptedInput{"non_utf8_output_name",
                      [](const RunDir& d) { d.replace_line("out", 3, "3," + kOddBytes + ",x"); },
                      [](const Files& results, const Files& baseline) {
                        // Only the files of output 3 take the new name. The state is still called
                        // MnRo in .sts, so its integral files stay as they are.
                        const Files expected = renamed_mnro(baseline, kOddBytes, true);
                        // Both lists go through printable because the name holds bytes that are
                        // not valid text and would spoil the failure output.
                        EXPECT_EQ(printable(names_of(results)), printable(names_of(expected)));
                        EXPECT_TRUE(results == expected);
                      }},
        // The state keeps its starting value: the .vals line carries the same bytes.
        AcceptedInput{"non_utf8_state_name",
                      [](const RunDir& d) {
                        d.replace_line("sts", 3, "3," + kOddBytes + ",x");
                        // Values are matched to states by name, so the line must carry the same
                        // bytes as the .sts entry. Under the old name it would be ignored with a
                        // warning, the state would start from 0, and the results would differ from
                        // the fixture's.
                        d.replace_line("vals", 241, kOddBytes + "=2.34726");
                      },
                      [](const Files& results, const Files& baseline) {
                        // The counterpart of the output row: here the integral files of state 3
                        // move and the three files of output 3 keep their names.
                        const Files expected = renamed_mnro(baseline, kOddBytes, false);
                        EXPECT_EQ(printable(names_of(results)), printable(names_of(expected)));
                        EXPECT_TRUE(results == expected);
                      }},
        AcceptedInput{"megabyte_description_in_sts",
                      [](const RunDir& d) { d.replace_line("sts", 5, "5,MnRt," + kMegabyte); },
                      same_as_baseline},
        AcceptedInput{"megabyte_description_in_out",
                      [](const RunDir& d) { d.replace_line("out", 3, "3,MnRo," + kMegabyte); },
                      same_as_baseline},
        AcceptedInput{"megabyte_name_in_vals",
                      [](const RunDir& d) { d.append("vals", kMegabyte + "=1\n"); },
                      same_as_baseline, {ignored(327, std::string(40, 'x') + "...")}},
        AcceptedInput{"megabyte_number_in_vals",
                      [](const RunDir& d) {
                        // Adds 1048576 zeros after the last decimal. The value is still 0.2298, so
                        // a reader that cuts the number off wrongly or refuses it for its length
                        // would fail the row.
                        d.replace_line("vals", 2, "unbin=0.2298" + std::string(1 << 20, '0'));
                      },
                      same_as_baseline},
        AcceptedInput{"crlf_line_ends",
                      [](const RunDir& d) {
                        // The carriage return is added to each line of each input, so one run
                        // covers the readers of all these files. If it were kept as part of a name
                        // or a number, warnings or refusals would follow.
                        for (const std::string& ext : kReadOrder) {
                          std::vector<std::string> l = d.lines(ext);
                          for (std::string& line : l) line += '\r';
                          d.set_lines(ext, l);
                        }
                      },
                      same_as_baseline}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------
// Inputs the program takes as they stand and warns of: the warnings, exit status 0, and the
// result files of the same run without the mistake.

struct WarnedInput {
  const char* label;
  // Applied to a fresh fixture by run_fixture; the run must still end with status 0.
  std::function<void(const RunDir&)> mistake;
  // The complete stderr in order. An empty list means that the input looks suspicious but must
  // pass in silence, as in blank_after_equals.
  std::vector<std::string> warnings;
  // The run without the mistake; the unchanged fixture when null.
  std::function<void(const RunDir&)> without = nullptr;
  // Result files that the mistake writes under another name: (the file of the run without
  // it, its name with it; "" when a later file of the run replaces it).
  std::vector<std::pair<std::string, std::string>> moved = {};
};

// Prints the label alone when a row fails, as for the other row types.
void PrintTo(const WarnedInput& row, std::ostream* os) { *os << row.label; }

// Its rows differ from those of AcceptedInputTest in how the expected files are found: they come
// from a second run or from the baseline, not from a check written for each row.
class WarnedInputTest : public ::testing::TestWithParam<WarnedInput> {};

// Runs the input with its mistake, builds the files that the same run should give without it,
// renames those that the mistake moves, and demands equality. This shows that the program only
// warns and does not quietly repair or alter the input.
TEST_P(WarnedInputTest, WarnsAndWritesWhatTheRunWithoutTheMistakeWrites) {
  const WarnedInput& row = GetParam();
  const FixtureRun with = run_fixture(row.mistake);
  EXPECT_EQ(with.run.status, 0) << printable(with.run.err);
  EXPECT_EQ(printable(with.run.err), printable(as_lines(row.warnings)));

  // A copy on purpose: the loop below erases and renames entries, and the baseline is shared by
  // the other tests in the process.
  Files expected = row.without ? run_fixture(row.without).results : baseline_results();
  // Plays the moves one after another on the expected files. A target that already exists is
  // overwritten, which is how a row says that a later file wins: when output 74 is named
  // MnRoPeaks, its values take the place of the peaks of output 3.
  for (const auto& [from, to] : row.moved) {
    // Stops on a row that names a file the run does not write; otherwise at() on the next line
    // would throw.
    ASSERT_TRUE(expected.count(from)) << from;
    const std::string bytes = expected.at(from);
    expected.erase(from);
    // An empty target only removes the entry. The file under that name is then the one the run
    // writes later, for example the real Time, and it is already in the map.
    if (!to.empty()) expected[to] = bytes;
  }
  EXPECT_EQ(printable(names_of(with.results)), printable(names_of(expected)));
  EXPECT_TRUE(with.results == expected) << "the result files must be byte for byte those expected";
}

// The fixture's .vals has 326 lines, so the new line is number 327 in the expected warnings.
// Standing last, it comes after the fixture's own setting of the same name.
std::function<void(const RunDir&)> append_vals(const std::string& line) {
  return [line](const RunDir& d) { d.append("vals", line + "\n"); };
}

// Output 74 is one of the three required outputs, so its new name reaches the result files. The
// leading number is kept, so only the name changes.
std::function<void(const RunDir&)> output_74(const std::string& name) {
  return [name](const RunDir& d) { d.replace_line("out", 74, "74," + name + ",x"); };
}

// Output 74's three files under the name `name`; a name in `replaced` is overwritten later.
std::vector<std::pair<std::string, std::string>> output_74_as(const std::string& name,
                                                                const std::string& replaced = "") {
  // Gives an empty string for the file that a later one replaces, which the test reads as "drop
  // it". For output_74_as("Time", "Time") the values are dropped, while the peaks and troughs move
  // to TimePeaks and TimeTroughs. With `replaced` left empty no name matches, and all three files
  // move.
  const auto as = [&](const std::string& file) { return file == replaced ? std::string() : file; };
  return {{"production_MnRo", as(name)},
          {"production_MnRoPeaks", as(name + "Peaks")},
          {"production_MnRoTroughs", as(name + "Troughs")}};
}

// Names in .vals that match nothing, or only look as if they should. A suggestion is expected for
// a wrong case and for two small slips, but not for a name far from each known one. In the
// byte_order_mark row the first setting is lost, so the run it is compared with has that line
// blanked.
INSTANTIATE_TEST_SUITE_P(
    SettingNames, WarnedInputTest,
    ::testing::Values(
        WarnedInput{"misspelt",
                    [](const RunDir& d) { d.insert_line("vals", 11, "trP0=1"); },
                    {ignored(11, "trP0", "trPo")}},
        WarnedInput{"other_case", append_vals("TRPO=1"), {ignored(327, "TRPO", "trPo")}},
        WarnedInput{"two_edits", append_vals("ligth_leve=1"),
                    {ignored(327, "ligth_leve", "light_level")}},
        WarnedInput{"far_from_every_name", append_vals("zzzzqq=1"), {ignored(327, "zzzzqq")}},
        // The name holds the blank, so it names nothing; the name meant is the rest.
        WarnedInput{"blank_before_equals", append_vals("light_level =0.2"),
                    {"tamzel03_b.vals line 327: the name \"light_level \" ends with a blank; "
                     "blanks are part of the name",
                     ignored(327, "light_level ", "light_level")}},
        WarnedInput{"tab_before_the_name", append_vals("\tG=1"),
                    {"tamzel03_b.vals line 327: the name \"\\x09G\" starts with a blank; blanks "
                     "are part of the name",
                     ignored(327, "\\x09G", "G")}},
        // The number is read past blanks: this line sets light_level to what it is already.
        WarnedInput{"blank_after_equals", append_vals("light_level= 0.1"), {}},
        WarnedInput{"byte_order_mark", [](const RunDir& d) { d.prepend("vals", kMark); },
                    {"tamzel03_b.vals line 1: the file starts with a UTF-8 byte-order mark (EF BB "
                     "BF); it is part of the first name",
                     ignored(1, "\\xEF\\xBB\\xBFbin", "bin")},
                    [](const RunDir& d) { d.replace_line("vals", 1, ""); }}),
    [](const auto& info) { return std::string(info.param.label); });

// A window whose end is not after its start is empty. The pulse row has start and end both 0, and
// the perturbation row runs from 5 to 2. The warning is expected when the unused level or factor
// was set, and must stay away when the pulse lines are missing altogether.
INSTANTIATE_TEST_SUITE_P(
    EmptyWindows, WarnedInputTest,
    ::testing::Values(
        WarnedInput{"pulse", values({{"pulse_level", "0.5"}}),
                    {"tamzel03_b.vals line 320: the light pulse never comes on: pulse_end (E(9)) "
                     "= 0 is not after pulse_start (E(8)) = 0, so pulse_level (E(10)) = 0.5 is "
                     "never used"}},
        // Left at their defaults, the window is [1, 1) and the level 1: nothing was asked for.
        WarnedInput{"pulse_left_at_its_defaults",
                    [](const RunDir& d) {
                      // Removes the lines whose names begin with pulse_. Searching backwards from
                      // position 0 can match only at the very start, so a line with that text
                      // further on is kept.
                      std::vector<std::string> l = d.lines("vals");
                      std::erase_if(l, [](const std::string& line) {
                        return line.rfind("pulse_", 0) == 0;
                      });
                      d.set_lines("vals", l);
                    },
                    {}},
        WarnedInput{"perturbation",
                    values({{"perturbed_parameter", "11"},
                            {"perturbation_factor", "0.5"},
                            {"perturbation_start", "5"},
                            {"perturbation_end", "2"}}),
                    {"tamzel03_b.vals line 326: the perturbation never acts: perturbation_end "
                     "(E(15)) = 2 is not after perturbation_start (E(14)) = 5, so "
                     "perturbation_factor (E(13)) = 0.5 is never applied"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Outputs 1 (G), 3 (MnRo) and 74 are required, states 1 (G) and 3 (MnRo) selected.
INSTANTIATE_TEST_SUITE_P(
    ResultFilesReplaced, WarnedInputTest,
    ::testing::Values(
        WarnedInput{"output_beside_its_peaks", output_74("MnRoPeaks"),
                    {"tamzel03_b.out line 74: the values of output 74 \"MnRoPeaks\" replace the "
                     "peaks of output 3 \"MnRo\" (line 3) in the result file \"MnRoPeaks\""},
                    nullptr, output_74_as("MnRoPeaks")},
        WarnedInput{"output_named_Time", output_74("Time"),
                    {"tamzel03_b.out line 74: the recorded times replace the values of output 74 "
                     "\"Time\" in the result file \"Time\""},
                    nullptr, output_74_as("Time", "Time")},
        WarnedInput{"output_named_LD", output_74("LD"),
                    {"tamzel03_b.out line 74: the light levels replace the values of output 74 "
                     "\"LD\" in the result file \"LD\""},
                    nullptr, output_74_as("LD", "LD")},
        WarnedInput{"output_named_like_an_integral", output_74("IntegratedLMnRo"),
                    {"tamzel03_b.out line 74: the light-phase integrals of state 3 \"MnRo\" "
                     "(tamzel03_b.sts line 3) replace the values of output 74 \"IntegratedLMnRo\" "
                     "in the result file \"IntegratedLMnRo\""},
                    nullptr, output_74_as("IntegratedLMnRo", "IntegratedLMnRo")},
        WarnedInput{"two_outputs_of_one_name", output_74("MnRo"),
                    {"tamzel03_b.out line 74: the values of output 74 \"MnRo\" replace the values "
                     "of output 3 \"MnRo\" (line 3) in the result file \"MnRo\"",
                     "tamzel03_b.out line 74: the peaks of output 74 \"MnRo\" replace the peaks of "
                     "output 3 \"MnRo\" (line 3) in the result file \"MnRoPeaks\"",
                     "tamzel03_b.out line 74: the troughs of output 74 \"MnRo\" replace the "
                     "troughs of output 3 \"MnRo\" (line 3) in the result file \"MnRoTroughs\""},
                    nullptr, output_74_as("MnRo")}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------
// The command line: no arguments but --help and --version.

TEST(CommandLine, AnArgumentIsRefusedWithTheCountCheckAndWhereToLook) {
  // The last row passes one empty argument, which still counts as an argument. The second shows
  // that --help is honoured only when it stands alone.
  const std::vector<std::pair<const char*, std::vector<std::string>>> rows = {
      {"one", {"tamzel03_b.vals"}}, {"help_and_more", {"--help", "x"}}, {"empty", {""}}};
  for (const auto& [label, args] : rows) {
    // Adds the label to the failures of this round, since the three rows share the same checks.
    SCOPED_TRACE(label);
    // Made anew for each row, so that files left by one command line cannot hide or cause a
    // failure in the next.
    Workspace w;
    make_fixture(w.run());
    const Files before = snapshot(w.run());
    const RunResult r = w.simdriver(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Run-time Error: File: simdriver Line: 1 Column: 1 The function \"simdriver\" was "
              "called with more than the declared number of inputs (0).\n"
              "simdriver takes no arguments; see simdriver --help\n");
    // The fixture is complete, so a program that ignored the argument would run and leave result
    // files here.
    EXPECT_TRUE(snapshot(w.run()) == before) << "nothing written";
  }
}

// The places the help names, for the program as built: they must be there.
TEST(CommandLine, HelpPointsToTheReadmeSectionsAndTheExamples) {
  // No fixture is copied, so this also shows that --help ends with status 0 without input files.
  Workspace w;
  // Uses the binary as built and not the isolated one, because the paths it prints are followed
  // below and must lead to real files.
  const RunResult r = run_program(SIMDRIVER_BINARY, w.run(), w.scratch(), {"--help"});
  ASSERT_EQ(r.status, 0) << printable(r.err);
  std::vector<std::string> places;
  std::istringstream lines(r.out);
  // The help gives its places as absolute paths on lines of their own, indented by two blanks. The
  // test picks out lines that start with the two blanks and a slash, and drops the blanks.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("  /", 0) == 0) places.push_back(line.substr(2));
  // Must stop the test if it fails: the code below takes the first path as the readme and the
  // second as the examples directory.
  ASSERT_EQ(places.size(), 2u) << r.out;
  const std::string readme = read_bytes(places[0]);
  for (const char* section : {"Input files", "Errors and exit status"}) {
    // Checked from both sides: the help must quote the section's title, and the readme must have
    // it.
    EXPECT_NE(r.out.find("\"" + std::string(section) + "\""), std::string::npos) << section;
    // With the line ends on both sides, only a whole second-level heading matches; the same words
    // in running text or in a longer heading do not.
    EXPECT_NE(readme.find("\n## " + std::string(section) + "\n"), std::string::npos)
        << places[0] << " has no section " << section;
  }
  // Three examples with three files each, so nine paths. An example brings only the files a user
  // edits; the name files are not looked for here.
  for (const char* example : {"entrained", "pulse", "perturbation"})
    for (const char* ext : {"vals", "int", "ops"})
      EXPECT_TRUE(fs::is_regular_file(fs::path(places[1]) / example /
                                      (std::string("tamzel03_b.") + ext)))
          << places[1] << "/" << example;
}

// ---------------------------------------------------------------------------------------
// Faults during the run.

struct FailingRun {
  const char* label;
  std::string vals_line;  // appended to the fixture's .vals
  // An empty string makes no claim, because a search for it succeeds in each text; the test then
  // only checks that there is some reason.
  std::string reason;     // a part of the integrator's reason, if it is certain
  // Chooses between the two ways a run can fail: after some steps, whose files must then end at
  // the reported time, or before the first one, when the files exist but are empty.
  bool steps_recorded;
};

// Prints the label alone when a row fails.
void PrintTo(const FailingRun& row, std::ostream* os) { *os << row.label; }

// Carries the row type for the test below; the rows differ only in one added .vals line and in
// what is known about the outcome.
class IntegrationFailureTest : public ::testing::TestWithParam<FailingRun> {};

// Unlike a refused input, a failed integration does leave result files. The test takes the stop
// time and the reason out of the message, and then checks that the files agree with that time and
// with each other.
TEST_P(IntegrationFailureTest, WritesWhatWasRecordedAndFailsWithTheReason) {
  const FailingRun& row = GetParam();
  Workspace w;
  make_fixture(w.run());
  // Added at the end so that it takes over from the fixture's own line for the same name.
  RunDir(w.run()).append("vals", row.vals_line + "\n");
  const Files before = snapshot(w.run());

  const RunResult r = w.simdriver();

  EXPECT_EQ(r.status, 1);
  const std::string prefix = "The integration stopped at t = ";
  ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << printable(r.err);
  // The fixture's run length is 8 hours, so this text changes if the fixture does. It separates
  // the stop time from the reason.
  const std::size_t reason_at = r.err.find(" of 8 hours: ");
  const std::size_t reason_end = r.err.find(" The result files hold the steps recorded up to there.");
  // Both positions must be real before they are used in the subtraction below.
  ASSERT_NE(reason_at, std::string::npos) << printable(r.err);
  ASSERT_NE(reason_end, std::string::npos) << printable(r.err);
  // 13 is the length of " of 8 hours: ", so the cut begins at the first character of the reason
  // and ends just before the closing sentence.
  const std::string reason = r.err.substr(reason_at + 13, reason_end - reason_at - 13);
  EXPECT_GT(reason.size(), 1u) << "the integrator's reason: " << printable(r.err);
  EXPECT_NE(reason.find(row.reason), std::string::npos) << printable(r.err);
  // stod reads the number at the front of the rest and stops at the blank before "of", so the tail
  // need not be cut off.
  const double t_reached = std::stod(r.err.substr(prefix.size()));
  EXPECT_LT(t_reached, 8);

  const Files results = changed_files(before, snapshot(w.run()));
  for (const auto& [name, bytes] : results) {
    // The inputs must be unchanged after a failure too, and the next check demands that the files
    // were brought to their final names with no temporary left.
    EXPECT_FALSE(is_input(name)) << name;
    EXPECT_FALSE(is_temporary(name)) << name;
  }
  // Every output's files, Time and LD; the integral files only for phases begun.
  for (const std::string& name : kWriteOrder) {
    // Files whose names start with Integrated are passed over, since whether they exist depends on
    // how far the run came.
    if (name.rfind("Integrated", 0) != 0) {
      EXPECT_TRUE(results.count(name)) << name;
    }
  }
  // Stops the test if the file is missing, because at() on the next line would throw.
  ASSERT_TRUE(results.count("Time"));
  const std::string& time = results.at("Time");
  if (row.steps_recorded) {
    EXPECT_GT(t_reached, 0);
    ASSERT_GT(line_count(time), 1u);
    // The files give times with six decimals, so the two numbers are compared within 1e-6 and not
    // for equality.
    EXPECT_NEAR(last_number(time), t_reached, 1e-6) << "the last recorded step is where it stopped";
    EXPECT_TRUE(results.count("IntegratedLG")) << "the light phase it was in is closed";
  } else {
    // The file itself must exist, as checked above; only its content is empty.
    EXPECT_EQ(time, "") << "nothing was recorded";
  }
  // A line number must mean the same step in each file, also after an early stop. When nothing was
  // recorded, this compares 0 with 0.
  for (const char* name : {"G", "MnRo", "production_MnRo", "LD"})
    EXPECT_EQ(line_count(results.at(name)), line_count(time)) << name << " has one line per step";
}

// The two rows cover both sides of steps_recorded: a rate that lets the run begin and then blows
// up, and a starting value so large that the solver cannot take its first step. Only the second
// has a certain reason, named by the solver's own code.
INSTANTIATE_TEST_SUITE_P(
    RunFaults, IntegrationFailureTest,
    ::testing::Values(
        // A negative release rate of gene site G makes the state grow without bound within
        // minutes of the 8-hour run. Which reason the solver gives is its own affair.
        FailingRun{"state_blows_up", "unbin=-1000", "", true},
        FailingRun{"fails_at_the_start", "G=1e300", "CV_CONV_FAILURE", false}),
    [](const auto& info) { return std::string(info.param.label); });

// A run directory on a tmpfs holding a first run's results, then filled up to a few pages:
// a second, different run fails on a write and leaves every file as it was, the first run's
// results whole and no temporary behind.
TEST(RunFaults, FullFileSystemLeavesTheEarlierResultsAndNoTemporary) {
  Workspace w;
  // The mount helper returns 0 or an error number. Mounting needs rights that an ordinary user may
  // lack, so the test is skipped rather than failed.
  if (const int error = w.mount_tmpfs(1 << 20); error != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(error)
                 << "); the write failure is covered through SystemCalls in write_to_file_test";
  // Comes after the mount, because a mount hides whatever the directory held before.
  make_fixture(w.run());
  ASSERT_EQ(w.simdriver().status, 0);
  // The second run must produce different bytes; otherwise a file it managed to replace would look
  // untouched in the comparison at the end.
  RunDir(w.run()).append("vals", "light_level=0.5\n");
  // The word struct is needed because a function of the same name hides the type.
  struct statvfs fs_info {};
  ASSERT_EQ(::statvfs(w.run().c_str(), &fs_info), 0);
  const std::size_t free_pages = 3;  // a few of the new files fit, not all
  // Guards the subtraction below: the counts are unsigned, so with fewer free blocks than this the
  // size of the filler would wrap round to a huge number.
  ASSERT_GT(fs_info.f_bavail, free_pages);
  // Takes up the free space except for three blocks. With 100 free blocks of 4096 bytes, the
  // filler is 97 x 4096 = 397312 bytes and 12288 bytes stay free.
  write_bytes(w.run() / "filler",
              std::string((fs_info.f_bavail - free_pages) * fs_info.f_bsize, '\0'));
  // Taken after the filler is written, so that the filler counts as part of the state to be kept.
  const Files before = snapshot(w.run());
  ASSERT_TRUE(before.count("G")) << "the first run's results are there";

  const RunResult r = w.simdriver();

  EXPECT_EQ(r.status, 1);
  const std::string head = "cannot write result file \"";
  const std::string tail = "\": No space left on device\n";
  ASSERT_EQ(r.err.rfind(head, 0), 0u) << printable(r.err);
  // Makes sure that at least one character stands between the fixed start and end, so the name cut
  // out below is not empty and the lengths do not wrap.
  ASSERT_GT(r.err.size(), head.size() + tail.size());
  ASSERT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << printable(r.err);
  // What remains between the two fixed parts is the name of the file. Which file runs out of space
  // first is left open; it only has to be one of the known result files.
  const std::string failed = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
  EXPECT_NE(std::find(kWriteOrder.begin(), kWriteOrder.end(), failed), kWriteOrder.end())
      << "the message names a result file: " << printable(r.err);
  const Files after = snapshot(w.run());
  // Checked by itself so that a leftover is reported by name, before the comparison of everything.
  EXPECT_EQ(temporaries_in(after), "");
  EXPECT_EQ(names_of(changed_files(before, after)), "(none)");
  EXPECT_TRUE(after == before) << "every file as it was";
}

TEST(RunFaults, ReadOnlyRunDirectoryStopsTheRunBeforeItsIntegration) {
  Workspace w;
  // A failure to mount does not end the test at once, since an ordinary user can still make the
  // directory unwritable through its permissions.
  const int error = w.mount_tmpfs(4 << 20);
  // Root may write whatever the permission bits say, so without a mount there is no way left to
  // refuse the write and the test is skipped.
  if (error != 0 && ::geteuid() == 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(error)
                 << ") and as root file permissions are ignored";
  // The fixture must be in place before either branch below takes away the right to write.
  make_fixture(w.run());
  if (error == 0) {
    ASSERT_EQ(w.remount_read_only(), 0) << std::strerror(errno);
  } else {
    // Reading and searching stay allowed so that the program can still open its inputs; without
    // the write bit it cannot create a file there.
    fs::permissions(w.run(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  const Files before = snapshot(w.run());

  // The expected reason depends on how writing was blocked: EROFS for the read-only mount, EACCES
  // for the permission bits. The message shows the canonical path, with symbolic links resolved,
  // so the expectation resolves it too.
  const RunResult r = w.simdriver();

  // Put back before the checks, so that the directory is writable again whatever they find and its
  // files can be removed.
  if (error != 0) fs::permissions(w.run(), fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(r.status, 1);
  // Refused before the integration, naming the directory and the system's reason.
  EXPECT_EQ(r.err, "cannot write in the run directory \"" + fs::canonical(w.run()).string() +
                       "\": " + std::strerror(error == 0 ? EROFS : EACCES) + "\n");
  EXPECT_TRUE(snapshot(w.run()) == before);
}

}  // namespace
