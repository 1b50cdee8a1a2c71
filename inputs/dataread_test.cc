// Tests of the format reader on the input-file formats and its refusals.
#include "inputs/dataread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/error.h"
#include "tests/support/temp_dir.h"

namespace simdriver {
namespace {

using namespace std::string_literals;

// Feeds text to the record parser and checks both sides of its contract: what it accepts, as
// values and starting lines, and what it refuses, as exact messages. Most tests are tables of
// cases run through dataread_contents in memory, with a trace label to tell which row failed. The
// fixture tests at the end write real files to go through the path overloads and the generic
// entry. The four formats below are shared by the tables and the random trials, and expect_results
// works out from the format which result types to look for.
constexpr const char* kNames = "%*d,%[^,]%*[^\\n]";
// The set excludes only the line feed, so commas stay in the name. A CR before the line feed is
// still left out, because the reader stops a set at any line end.
constexpr const char* kEnvironment = "%*d,%[^\\n]";
// The set stops in front of '=' without taking it; the discarded "%*c" steps over it. That leaves
// two results, names then numbers.
constexpr const char* kOverrides = "%[^=]%*c%f";
// With numeric conversions alone the parser is not line-bound, so several records may share a
// line.
constexpr const char* kNumbers = "%d";

struct ReadCase {
  const char* label;
  const char* format;
  // A std::string rather than a char pointer, so that a case can hold a zero byte.
  std::string contents;
  TextList texts;  // expected first text result, when the format gives one
  Column numbers;  // expected number result, when the format gives one
  // The 1-based starting line of each record, so its size is also the expected record count.
  std::vector<std::size_t> lines;
};

// One TextList and/or one Column, in the order the formats give them.
void expect_results(const ReadCase& c, const DataReadResult& r) {
  // Wrapping the format in std::string makes this compare text; two char pointers would compare
  // addresses.
  const bool has_texts = std::string(c.format) != kNumbers;
  const bool has_numbers = std::string(c.format) == kNumbers || std::string(c.format) == kOverrides;
  // A fatal assertion returns from this helper, so the indexing below never runs on a wrong count.
  // It leaves the caller's loop running, and the next case is still tried.
  ASSERT_EQ(r.values.size(), (has_texts ? 1u : 0u) + (has_numbers ? 1u : 0u));
  if (has_texts) {
    ASSERT_TRUE(std::holds_alternative<TextList>(r.values[0]));
    EXPECT_EQ(std::get<TextList>(r.values[0]), c.texts);
  }
  if (has_numbers) {
    // The numbers come last in both formats that give them: index 1 for the overrides, index 0 for
    // "%d".
    ASSERT_TRUE(std::holds_alternative<Column>(r.values.back()));
    EXPECT_EQ(std::get<Column>(r.values.back()),
              c.numbers);  // exact: conversions must round correctly
  }
  EXPECT_EQ(r.record_lines, c.lines);
}

TEST(DataRead, ReadsEachFormatOnItsExamples) {
  const std::vector<ReadCase> cases = {
      {"leading numbers ignored",
       kNames,
       "10,G,ignored text\n20,GRv,x\n30,MnRo,\n",
       {"G", "GRv", "MnRo"},
       {},
       {1, 2, 3}},
      {"names keep blanks",
       kNames,
       "1,my state,x\n2, padded ,y\n",
       {"my state", " padded "},
       {},
       {1, 2}},
      {"third field with commas", kNames, "1,G,a,b,,c\n", {"G"}, {}, {1}},
      {"no third field, no trailing line end", kNames, "1,G\n2,H", {"G", "H"}, {}, {1, 2}},
      {"empty name", kNames, "1,,x\n", {""}, {}, {1}},
      {"CRLF", kNames, "1,G,x\r\n2,H\r\n", {"G", "H"}, {}, {1, 2}},
      {"blank lines skipped", kNames, "\n1,G,x\n  \t\n\r\n2,H,y\n\n\n", {"G", "H"}, {}, {2, 5}},
      {"blanks before the number", kNames, "  7,G,x\n", {"G"}, {}, {1}},
      {"bytes kept",
       kNames,
       "1,a\0b\xff\xfe,x\n2,c\rd,y\n"s,
       {"a\0b\xff\xfe"s, "c\rd"},
       {},
       {1, 2}},
      {"only blank lines", kNames, "\n \n\r\n", {}, {}, {}},
      {"empty file", kNames, "", {}, {}, {}},
      {"environment name with commas", kEnvironment, "4,a,b\n", {"a,b"}, {}, {1}},
      {"environment CRLF, last line open",
       kEnvironment,
       "1,Day length\r\n2,x, y \r\n3,",
       {"Day length", "x, y ", ""},
       {},
       {1, 2, 3}},
      {"environment CR at the end", kEnvironment, "1,a\r", {"a"}, {}, {1}},
      {"overrides", kOverrides, "G=0.5\nCt=1e-3\n", {"G", "Ct"}, {0.5, 0.001}, {1, 2}},
      {"override notations",
       kOverrides,
       "a=-2\nb=+.5\nc=5.\nd=1E+2\ne= 0.1 \r\nf=-0\n",
       {"a", "b", "c", "d", "e", "f"},
       {-2, 0.5, 5, 100, 0.1, -0.0},
       {1, 2, 3, 4, 5, 6}},
      {"override rounds correctly",
       kOverrides,
       "x=9007199254740993\ny=2.2250738585072011e-308",
       {"x", "y"},
       {9007199254740992.0, 2.2250738585072011e-308},
       {1, 2}},
      {"override name keeps blanks, first '=' splits", kOverrides, " G =1\n", {" G "}, {1}, {1}},
      {"empty overrides", kOverrides, "", {}, {}, {}},
      {"ops", kNumbers, "3\n1\n3\n", {}, {3, 1, 3}, {1, 2, 3}},
      {"ops on one line", kNumbers, " 3 1\t3\r\n\n-4", {}, {3, 1, 3, -4}, {1, 1, 1, 3}},
      {"ops int limits",
       kNumbers,
       "2147483647\n-2147483648\n+5\n",
       {},
       {2147483647.0, -2147483648.0, 5},
       {1, 2, 3}},
      {"empty ops", kNumbers, "\n\n", {}, {}, {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    // No case here expects a refusal, so an Error is not caught: it fails the test and the later
    // cases do not run.
    expect_results(c, dataread_contents(c.contents, "f", c.format));
  }
}

struct BadCase {
  const char* label;
  const char* name;
  const char* format;
  std::string contents;
  const char* message;  // the whole message after the file name and line
};

TEST(DataRead, RefusesLinesThatDoNotFit) {
  // The wording shows which check refused the token. For "1e" strtod stops after the 1, giving "a
  // number"; it takes all of "nan", but the decimal check refuses that, giving "a finite decimal
  // number"; "1e999" passes that check and overflows, giving "(out of range)". "1 G,x" fails
  // later, at the comma, because the blank already ended the number.
  const std::vector<BadCase> cases = {
      {"name line starts with text", "tamzel03_b.sts", kNames, "1,G,x\n2,H,y\n3,I,z\nfoo,J\n",
       "tamzel03_b.sts line 4: expected a whole number at the start of the line, found \"foo\""},
      {"name line without its comma", "tamzel03_b.sts", kNames, "1 G,x\n",
       "tamzel03_b.sts line 1: expected ',' after the leading number, found \" G,x\""},
      {"number with trailing text", "tamzel03_b.prm", kNames, "3x,G\n",
       "tamzel03_b.prm line 1: expected a whole number at the start of the line, found \"3x\""},
      {"fractional leading number", "tamzel03_b.out", kNames, "1.5,G\n",
       "tamzel03_b.out line 1: expected a whole number at the start of the line, found \"1.5\""},
      {"number alone on the last line", "tamzel03_b.ldt", kEnvironment, "1,a\n4",
       "tamzel03_b.ldt line 2: expected ',' after the leading number, found the end of the line"},
      {"line numbers count CRLF and blank lines", "tamzel03_b.ldt", kEnvironment,
       "1,a\r\n\r\n \r\n,b\r\n",
       "tamzel03_b.ldt line 4: expected a whole number at the start of the line, found \",b\""},
      {"override without '='", "tamzel03_b.vals", kOverrides, "G=0.5\nG\n",
       "tamzel03_b.vals line 2: expected '=' after the name \"G\", found the end of the line"},
      {"override with trailing text", "tamzel03_b.vals", kOverrides, "a=1\nb=2\nc=0.5x\n",
       "tamzel03_b.vals line 3: expected a number after '=', found \"0.5x\""},
      {"override with a second number", "tamzel03_b.vals", kOverrides, "G=0.5 7\n",
       "tamzel03_b.vals line 1: expected the end of the line after the number, found \"7\""},
      {"override without a value", "tamzel03_b.vals", kOverrides, "G=\nH=1\n",
       "tamzel03_b.vals line 1: expected a number after '=', found the end of the line"},
      {"override value cut short", "v", kOverrides, "G=1e\n",
       "v line 1: expected a number after '=', found \"1e\""},
      {"override value a lone point", "v", kOverrides, "G=.\n",
       "v line 1: expected a number after '=', found \".\""},
      {"override value twice dotted", "v", kOverrides, "G=1.2.3",
       "v line 1: expected a number after '=', found \"1.2.3\""},
      {"override NaN", "v", kOverrides, "G=nan\n",
       "v line 1: expected a finite decimal number after '=', found \"nan\""},
      {"override infinity", "v", kOverrides, "G=-Infinity\n",
       "v line 1: expected a finite decimal number after '=', found \"-Infinity\""},
      {"override hex float", "v", kOverrides, "G=0x1p3\n",
       "v line 1: expected a finite decimal number after '=', found \"0x1p3\""},
      {"override overflow", "v", kOverrides, "G=1e999\n",
       "v line 1: expected a finite number after '=', found \"1e999\" (out of range)"},
      {"ops fraction", "tamzel03_b.ops", kNumbers, "2.5\n",
       "tamzel03_b.ops line 1: expected a whole number, found \"2.5\""},
      {"ops text", "tamzel03_b.ops", kNumbers, "1\n2\n\nabc\n",
       "tamzel03_b.ops line 4: expected a whole number, found \"abc\""},
      {"ops number with trailing text", "tamzel03_b.ops", kNumbers, "3x",
       "tamzel03_b.ops line 1: expected a whole number, found \"3x\""},
      {"ops out of int range", "tamzel03_b.ops", kNumbers, "2147483648",
       "tamzel03_b.ops line 1: expected a whole number, found \"2147483648\" (out of range)"},
      {"control bytes shown escaped", "tamzel03_b.ops", kNumbers, "1\x01\n",
       "tamzel03_b.ops line 1: expected a whole number, found \"1\\x01\""},
      {"bytes past ASCII shown escaped", "v", kOverrides, "G=1\xC2\xB5\n",
       "v line 1: expected a number after '=', found \"1\\xC2\\xB5\""},
      {"byte-order mark noted on line 1", "s", kNames, "\xEF\xBB\xBF" "1,G,x\n",
       "s line 1: expected a whole number at the start of the line, found \"\\xEF\\xBB\\xBF1\"; "
       "the file starts with a UTF-8 byte-order mark (EF BB BF)"},
      {"byte-order mark not noted past line 1", "v", kOverrides, "\xEF\xBB\xBFG=1\nx\n",
       "v line 2: expected '=' after the name \"x\", found the end of the line"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      dataread_contents(c.contents, c.name, c.format);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// What a refusal carries besides its message, for a caller that knows what the name means.
TEST(DataRead, ARefusalCarriesTheLinesNameAndTheTokenWhereANumberWasExpected) {
  // In "Ct=trPo x" the token ends at the blank, so only "trPo" is carried. "G=" fails with an
  // empty token but still counts as a number expected, whereas "Ct" fails at the character
  // conversion, which passes no token. The name must come from the failing line, not from the
  // record before it.
  const struct {
    const char* label;
    std::string contents;
    std::size_t line;
    std::string name;
    std::string found;
    bool number_expected;
  } cases[] = {
      {"not a number", "G=1\nCt=trPo x\n", 2, "Ct", "trPo", true},
      {"no number", "G=\n", 1, "G", "", true},
      {"no '='", "G=1\nCt\n", 2, "Ct", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      dataread_contents(c.contents, "v", kOverrides);
      ADD_FAILURE() << "no error";
    } catch (const RecordError& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.name, c.name);
      EXPECT_EQ(e.found, c.found);
      EXPECT_EQ(e.number_expected, c.number_expected);
    }
  }
}

TEST(DataRead, RefusesFormatsItDoesNotKnow) {
  // Each string reaches a refusal in parse_format: no directive at all, an unknown or absent
  // conversion letter, a set without '^' or with nothing excluded, white space between directives,
  // and a width, which is read as an unknown letter.
  for (const char* format : {"", "%s", "%", "%*", "%[,]", "%[^]", "%d %d", "%5d", "%%"}) {
    SCOPED_TRACE(format);
    // The format is parsed in the parser's constructor, before any contents are read, so "1" plays
    // no part in the refusal.
    EXPECT_THROW(dataread_contents("1\n", "f", format), Error);
  }
}

TEST(DataRead, LongLinesAndArbitraryBytesNeverCrash) {
  const std::string long_name(1 << 20, 'n');
  DataReadResult r = dataread_contents("1," + long_name + ",x\n2,b\n", "f", kNames);
  ASSERT_EQ(std::get<TextList>(r.values[0]).size(), 2u);
  EXPECT_EQ(std::get<TextList>(r.values[0])[0], long_name);

  // A 1 MB token is refused with a message that stays short.
  try {
    // All digits but far beyond an int, so it is refused as out of range, and the message quotes
    // the token. The size limit below therefore fails if quoting stops shortening long text.
    dataread_contents(std::string(1 << 20, '7'), "f", kNumbers);
    ADD_FAILURE() << "a 1 MB number was accepted";
  } catch (const Error& e) {
    EXPECT_LT(std::string(e.what()).size(), 200u) << e.what();
  }

  // Random bytes over every format: a result or an Error naming the file, nothing else.
  std::mt19937 gen(12345);
  // Drawn as int and cast later, since the standard does not define this distribution for
  // character types.
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> small(0, 15);
  // Made of characters the formats care about, so that many trials get past the first conversion.
  // The repeated line feed makes short inputs span several lines.
  const char alphabet[] = "0123456789,=.-+eE \t\r\n\n\nab";
  for (int trial = 0; trial < 2000; ++trial) {
    std::string bytes;
    // Lengths run from 0 to 60 in steps of 4, so empty input is tried too.
    const int length = small(gen) * 4;
    for (int i = 0; i < length; ++i)
      bytes +=
          trial % 2 ? static_cast<char>(byte(gen)) : alphabet[byte(gen) % (sizeof alphabet - 1)];
    for (const char* format : {kNames, kEnvironment, kOverrides, kNumbers}) {
      try {
        const DataReadResult r = dataread_contents(bytes, "rand", format);
        for (const Value& v : r.values) {
          const std::size_t n = std::holds_alternative<Column>(v) ? std::get<Column>(v).size()
                                                                  : std::get<TextList>(v).size();
          EXPECT_EQ(n, r.record_lines.size());
        }
      } catch (const Error& e) {
        // Searching backwards from position 0 can match only there, which makes this a prefix
        // test.
        EXPECT_EQ(std::string(e.what()).rfind("rand line ", 0), 0u) << e.what();
      }
    }
  }
}

class DataReadFile : public test_support::ScratchFiles {};

TEST_F(DataReadFile, ReadsAFileAndGivesTheRequestedResults) {
  const std::string path = write("m.vals", "G=0.5\nCt=1e-3\n");
  EXPECT_EQ(std::get<TextList>(dataread(path, kOverrides).values[0]), (TextList{"G", "Ct"}));
  // A request for 0 results still gives one, as the reader takes the larger of nout and 1.
  EXPECT_EQ(dataread(path, kOverrides, 0).size(), 1u);
  const std::vector<Value> both = dataread(path, kOverrides, 2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(std::get<Column>(both[1]), (Column{0.5, 0.001}));
  // The format gives two results, so a third is refused rather than filled in.
  EXPECT_THROW(dataread(path, kOverrides, 3), Error);
}

TEST_F(DataReadFile, GenericEntryReadsFromAFile) {
  const std::string path = write("m.ops", "3\n1\n3\n");
  RunContext run;
  MainInfo program;
  // Default-made objects are enough here, because dataread_entry does not use its context.
  CallContext ctx{run, program};
  std::vector<Value> out;
  dataread_entry(ctx, 1, out, {std::string("file"), path, std::string("%d")});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<Column>(out[0]), (Column{3, 1, 3}));
  // The source is checked before the file name is used, so this fails although the path exists.
  EXPECT_THROW(dataread_entry(ctx, 1, out, {std::string("string"), path, std::string("%d")}),
               Error);
  // Two arguments pass the check for too many; the refusal has to come from fetching the absent
  // format.
  EXPECT_THROW(dataread_entry(ctx, 1, out, {std::string("file"), path}), Error);
}

TEST_F(DataReadFile, MissingFileIsNamed) {
  try {
    dataread((dir_ / "absent.sts").string(), kNames);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // Opening fails before any parsing, so the message has the path as it was passed and no line
    // number.
    EXPECT_EQ(std::string(e.what()),
              (dir_ / "absent.sts").string() + ": cannot open: No such file or directory");
  }
}

}  // namespace
}  // namespace simdriver
