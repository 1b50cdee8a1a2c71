// What the fault tests share: run directories made from the fixture, the real binary started
// in them, and snapshots of what a run leaves behind.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace faults {

namespace fs = std::filesystem;

// File name -> bytes, for every entry of a directory (dot files included).
using Files = std::map<std::string, std::string>;

constexpr std::string_view kModel = "tamzel03_b";
inline const std::vector<std::string> kReadOrder = {"sts", "prm", "ldt", "out", "vals", "int", "ops"};
inline const std::string kMegabyte(1 << 20, 'x');

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

inline Files snapshot(const fs::path& dir) {
  Files files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = e.is_regular_file() ? read_bytes(e.path()) : "<dir>";
  return files;
}

inline bool is_input(const std::string& name) {
  for (const std::string& ext : kReadOrder)
    if (name == std::string(kModel) + "." + ext) return true;
  return false;
}

// The run's record beside its result files: it names the input files' bytes, so two runs
// whose result files agree may differ in it; its own tests read it.
inline constexpr std::string_view kRunRecord = ".simdriver-run";
inline Files without_record(Files files) {
  files.erase(std::string(kRunRecord));
  return files;
}

// The files of `after` that are new or changed since `before`.
inline Files changed_files(const Files& before, const Files& after) {
  Files out;
  for (const auto& [name, bytes] : after) {
    const auto it = before.find(name);
    if (it == before.end() || it->second != bytes) out[name] = bytes;
  }
  return out;
}

inline std::string names_of(const Files& files) {
  std::string s;
  for (const auto& [name, bytes] : files) s += (s.empty() ? "" : ", ") + name;
  return s.empty() ? "(none)" : s;
}

// A name file line, a message or a file name as a test failure shows it.
inline std::string printable(std::string_view text) {
  std::string s;
  for (unsigned char c : text.substr(0, 300)) {
    if (c >= 0x20 && c < 0x7f) {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  if (text.size() > 300) s += "...(" + std::to_string(text.size()) + " bytes)";
  return s;
}

using RunResult = test_support::ProcessResult;

// Lines as a program writes them to a stream: each with its line end.
inline std::string as_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Runs are started with the tests' one launcher.
using test_support::launch;
using test_support::Launch;
using test_support::run_program;
using test_support::wait_for;

// A run directory's input files, edited line by line.
class RunDir {
 public:
  explicit RunDir(fs::path dir) : dir_(std::move(dir)) {}
  const fs::path& path() const { return dir_; }
  fs::path file(const std::string& ext) const { return dir_ / (std::string(kModel) + "." + ext); }

  std::vector<std::string> lines(const std::string& ext) const {
    std::vector<std::string> out;
    std::istringstream in(read_bytes(file(ext)));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void set_lines(const std::string& ext, const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    write_bytes(file(ext), text);
  }
  // Line n (1-based) becomes `text`.
  void replace_line(const std::string& ext, std::size_t n, const std::string& text) const {
    std::vector<std::string> l = lines(ext);
    ASSERT_LE(n, l.size()) << file(ext);
    l[n - 1] = text;
    set_lines(ext, l);
  }
  // `text` becomes line n (1-based), before the line that was there.
  void insert_line(const std::string& ext, std::size_t n, const std::string& text) const {
    std::vector<std::string> l = lines(ext);
    ASSERT_LE(n, l.size() + 1) << file(ext);
    l.insert(l.begin() + static_cast<std::ptrdiff_t>(n - 1), text);
    set_lines(ext, l);
  }
  void keep_lines(const std::string& ext, std::size_t n) const {
    std::vector<std::string> l = lines(ext);
    ASSERT_LE(n, l.size()) << file(ext);
    l.resize(n);
    set_lines(ext, l);
  }
  void append(const std::string& ext, const std::string& text) const {
    write_bytes(file(ext), read_bytes(file(ext)) + text);
  }
  void prepend(const std::string& ext, const std::string& text) const {
    write_bytes(file(ext), text + read_bytes(file(ext)));
  }
  void write(const std::string& ext, const std::string& text) const {
    write_bytes(file(ext), text);
  }
  void remove(const std::string& ext) const { fs::remove(file(ext)); }

  // The ".vals" line `name=...` becomes `name=value`; it must be there.
  void set_value(const std::string& name, const std::string& value) const {
    std::vector<std::string> l = lines("vals");
    for (std::string& line : l) {
      if (line.rfind(name + "=", 0) == 0) {
        line = name + "=" + value;
        set_lines("vals", l);
        return;
      }
    }
    ADD_FAILURE() << "no line for " << name << " in the fixture's .vals";
  }

 private:
  fs::path dir_;
};

// The fixture's run directory: its .vals, .int and .ops plus the four shipped name files.
inline void make_fixture(const fs::path& dir) {
  fs::create_directories(dir);
  for (const fs::path& source :
       {fs::path(FAULTS_FIXTURE_DIR), fs::path(SIMDRIVER_BUILD_MODELS_DIR)})
    for (const fs::directory_entry& e : fs::directory_iterator(source))
      fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
}

// A fresh temporary directory holding `run/` (the run directory) and `scratch/`.
class Workspace {
 public:
  Workspace() : root_("simdriver-faults") {
    fs::create_directories(run());
    fs::create_directories(scratch());
  }
  ~Workspace() {
    if (mounted_) ::umount2(run().c_str(), MNT_DETACH);
  }
  fs::path run() const { return root_ / "run"; }
  fs::path scratch() const { return root_ / "scratch"; }
  // The binary without a search directory, unless `binary` names another.
  RunResult simdriver(const std::vector<std::string>& args = {}) const {
    return run_program(SIMDRIVER_ISOLATED_BIN, run(), scratch(), args);
  }
  RunResult simdriver(const std::string& binary, const std::vector<std::string>& args = {}) const {
    return run_program(binary, run(), scratch(), args);
  }

  // Mounts a tmpfs of `size` bytes on the (empty) run directory; errno on failure.
  int mount_tmpfs(std::size_t size) {
    const std::string options = "size=" + std::to_string(size) + ",mode=0755";
    if (::mount("tmpfs", run().c_str(), "tmpfs", 0, options.c_str()) != 0) return errno;
    mounted_ = true;
    return 0;
  }
  int remount_read_only() {
    return ::mount(nullptr, run().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0 ? 0
                                                                                          : errno;
  }

 private:
  test_support::TempDir root_;
  bool mounted_ = false;
};


inline double last_number(const std::string& text) {
  const std::size_t end = text.find_last_not_of('\n');
  const std::size_t start = text.find_last_of('\n', end);
  return std::stod(text.substr(start == std::string::npos ? 0 : start + 1));
}

inline std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The prefix of every temporary file the program writes results under.
constexpr std::string_view kTemporaryPrefix = ".simdriver-tmp-";

inline bool is_temporary(const std::string& name) { return name.starts_with(kTemporaryPrefix); }

// The temporaries in `files`, for a failure message.
inline std::string temporaries_in(const Files& files) {
  std::string found;
  for (const auto& [name, bytes] : files)
    if (is_temporary(name)) found += (found.empty() ? "" : ", ") + name;
  return found;
}

}  // namespace faults
