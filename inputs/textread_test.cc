// Tests of where textread finds an input file, and of its generic entry.
#include "inputs/textread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/error.h"
#include "tests/support/temp_dir.h"

namespace simdriver {
namespace {

namespace fs = std::filesystem;

// The starred conversions read text and drop it, so a single result is left. In "1,G,x" the number
// and comma are passed over, "G" is kept and ",x" is discarded. The doubled backslash puts a
// backslash and an n into the format, not a newline byte.
constexpr const char* kNames = "%*d,%[^,]%*[^\\n]";

// A run directory (made the working directory) and a search directory; the old
// working directory comes back afterwards.
class TextRead : public ::testing::Test {
 protected:
  // The old directory is saved before the change, and "run" is created first because current_path
  // throws on a directory that does not exist. Only "models" is a search directory, so a file in
  // "run" can be found only as the working directory's.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::create_directories(root_ / "run");
    fs::create_directories(root_ / "models");
    fs::current_path(root_ / "run");
    program_.search_directories = {(root_ / "models").string()};
  }
  // TearDown runs before the fixture's members are destroyed, so the process has already left the
  // run directory when root_ goes.
  void TearDown() override { fs::current_path(old_cwd_); }
  // Binary mode keeps "\n" a single byte on every platform. The temporary stream closes at the end
  // of the statement, so the contents are on file before a test reads them. The parent directory
  // must already exist.
  static void write(const fs::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
  }
  // A result list without a first value, or a first value of another type, throws a standard
  // exception rather than Error, so the tests that catch Error do not mistake it for a read error.
  TextList names(const std::string& file) {
    return std::get<TextList>(textread_lines(program_, file, kNames).values.at(0));
  }
  static void expect_not_found(const std::function<void()>& read) {
    try {
      read();
      // ADD_FAILURE records the failure without throwing, so the handler below is not entered.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // The first line as it always was; the second says where the file was looked for.
      const std::string message = e.what();
      EXPECT_EQ(message.substr(0, message.find('\n')), "File not found.");
      // With a start position of 0, rfind can match only at the beginning, which makes this a
      // prefix test; the message is printed when it fails.
      EXPECT_EQ(message.rfind("File not found.\nLooked for ", 0), 0u) << message;
      // Exactly one newline means two lines and no newline at the end.
      EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    }
  }

  fs::path old_cwd_;
  test_support::TempDir root_{"textread_test"};
  MainInfo program_;
};

TEST_F(TextRead, WorkingDirectoryWinsOverTheSearchDirectory) {
  write(root_ / "run" / "m.sts", "1,FromRun,x\n");
  write(root_ / "models" / "m.sts", "1,FromModels,x\n");
  EXPECT_EQ(names("m.sts"), TextList{"FromRun"});
  // A file in the working directory comes back under the name as given, not as an absolute path.
  EXPECT_EQ(locate_input_file(program_, "m.sts"), "m.sts");
}

TEST_F(TextRead, FileOnlyInTheSearchDirectoryIsReadFromThere) {
  write(root_ / "models" / "m.sts", "1,FromModels,x\n");
  EXPECT_EQ(names("m.sts"), TextList{"FromModels"});
  EXPECT_EQ(locate_input_file(program_, "m.sts"), (root_ / "models" / "m.sts").string());
  // The first search directory holding the file is the one used.
  fs::create_directories(root_ / "more");
  write(root_ / "more" / "m.sts", "1,FromMore,x\n");
  // The new directory goes in front while "models" still holds its own m.sts, so the text read
  // shows that the order of the list decides.
  program_.search_directories.insert(program_.search_directories.begin(),
                                     (root_ / "more").string());
  EXPECT_EQ(names("m.sts"), TextList{"FromMore"});
}

TEST_F(TextRead, MessagesNameTheFileRead) {
  write(root_ / "run" / "m.sts", "1,G,x\nbad\n");
  write(root_ / "models" / "n.sts", "bad\n");
  try {
    names("m.sts");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("m.sts line 2: expected", 0), 0u) << e.what();
  }
  try {
    names("n.sts");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // A file found through the search directory is named by its full path, whereas one from the
    // run directory keeps its short name.
    EXPECT_EQ(
        std::string(e.what()).rfind((root_ / "models" / "n.sts").string() + " line 1: expected", 0),
        0u)
        << e.what();
  }
}

TEST_F(TextRead, MissingEverywhereIsFileNotFound) {
  expect_not_found([&] { names("m.sts"); });
  expect_not_found([&] { names(""); });
  // The explicit length of 7 keeps the NUL and the "x" after it in the string; without it the name
  // would end at "m.sts".
  expect_not_found([&] { names(std::string("m.sts\0x", 7)); });
  // With no search directories, the copy written next to "models" must stay unfound.
  program_.search_directories.clear();
  write(root_ / "models" / "m.sts", "1,G,x\n");
  expect_not_found([&] { names("m.sts"); });
}

TEST_F(TextRead, FileNotFoundNamesTheFileAndThePlacesLookedIn) {
  const std::string run = (root_ / "run").string(), models = (root_ / "models").string();
  // The directory is passed on as the run directory; an empty one stands for the working
  // directory, as the first expectation shows.
  const auto message = [&](const std::string& directory) {
    try {
      locate_input_file(program_, "m.sts", directory);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(""), "File not found.\nLooked for m.sts in the run directory (" + run +
                             ") and in the search directory (" + models + ").");
  // A run directory given as a path is shown as an absolute one; the search directory of a
  // program installed without its name files does not exist.
  fs::create_directories(root_ / "other");
  // The message must show the path with its ".." resolved: "models/../gone" becomes "gone" under
  // the root, just as "../other", taken from "run", becomes "other".
  program_.search_directories = {models + "/../gone"};
  EXPECT_EQ(message("../other"),
            "File not found.\nLooked for m.sts in the run directory (" + (root_ / "other").string() +
                ") and in the search directory (" + (root_ / "gone").string() +
                ", which does not exist).");
}

// Something other than a regular file under an input's name in the run directory stops the
// read with a message naming it, even where the search directory holds the file; a FIFO is
// refused without waiting for a writer.
TEST_F(TextRead, AnInputNameTakenByAnotherKindOfFileIsRefused) {
  struct Row {
    const char* label;
    std::function<void(const fs::path&)> make;
    const char* found;
  };
  const Row rows[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "a directory"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "a FIFO"},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere.sts", p); },
       "a symbolic link to a missing file"},
      {"link to a directory", [&](const fs::path& p) { fs::create_directory_symlink(root_.path(), p); },
       "a directory"},
  };
  // This readable copy would satisfy a search that went on past the bad entry, so the expected
  // error proves that it stops there.
  write(root_ / "models" / "m.sts", "1,FromModels,x\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const fs::path path = root_ / "run" / "m.sts";
    row.make(path);
    try {
      names("m.sts");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("m.sts: expected a regular file, found ") + row.found);
    }
    // Clears the name for the next row. A symbolic link is removed itself and not followed, so the
    // row that links to the root directory leaves the root's contents in place.
    fs::remove_all(path);
  }
}

TEST_F(TextRead, AbsoluteAndRelativePathsAreTakenAsGiven) {
  fs::create_directories(root_ / "run" / "sub");
  write(root_ / "run" / "sub" / "m.sts", "1,Sub,x\n");
  write(root_ / "elsewhere.sts", "1,Abs,x\n");
  EXPECT_EQ(names("sub/m.sts"), TextList{"Sub"});
  EXPECT_EQ(names((root_ / "elsewhere.sts").string()), TextList{"Abs"});
}

TEST_F(TextRead, GenericEntryReturnsTheRequestedResults) {
  write(root_ / "run" / "m.vals", "G=0.5\nCt=1e-3\n");
  write(root_ / "run" / "m.ops", "3 1 3\n");
  RunContext run;
  CallContext ctx{run, program_};
  std::vector<Value> out;

  // A request for 0 results still yields the first one. In "G=0.5" the set takes "G", "%*c" drops
  // the "=" and "%f" reads 0.5.
  textread_entry(ctx, 0, out, {std::string("m.vals"), std::string("%[^=]%*c%f")});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<TextList>(out[0]), (TextList{"G", "Ct"}));

  textread_entry(ctx, 2, out, {std::string("m.vals"), std::string("%[^=]%*c%f")});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(std::get<Column>(out[1]), (Column{0.5, 0.001}));

  textread_entry(ctx, 1, out, {std::string("m.ops")});  // the format defaults to "%f"
  // The size falls from 2 back to 1, so each call replaces what the last one left in the vector.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<Column>(out[0]), (Column{3, 1, 3}));

  EXPECT_THROW(textread_entry(ctx, 1, out, {}), Error);
  // The format keeps two conversions, so a request for three results cannot be met.
  EXPECT_THROW(textread_entry(ctx, 3, out, {std::string("m.vals"), std::string("%[^=]%*c%f")}),
               Error);
  EXPECT_THROW(textread_entry(ctx, 1, out, {1.0, std::string("%d")}), Error);
  expect_not_found([&] {
    textread_entry(ctx, 1, out, {std::string("none.ops"), std::string("%d")});
  });
}

}  // namespace
}  // namespace simdriver
