// The one way the tests start a program: in a directory of their choosing, its standard error
// (and, unless told otherwise, its standard output) into files of a scratch directory outside
// it, then waited for, with what it printed and how it ended.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + the signal that ended it; -1 when it never ran
  std::string err;
  std::string out;
};

// How a program is started: `binary` with `args` in `run_dir`, its stderr (and, unless `out_fd`
// says otherwise, its stdout) into `scratch`.
struct Launch {
  std::string binary;
  std::filesystem::path run_dir;
  std::filesystem::path scratch;
  int out_fd = -1;  // -1: scratch/stdout; kClosed: no standard output at all; else this
  bool new_pid_namespace = false;
  std::vector<std::string> args = {};
  static constexpr int kClosed = -2;
};

// Starts the program and returns its pid, or -1 (errno set) when it cannot be started.
inline pid_t launch(const Launch& how) {
  const std::string out_path = (how.scratch / "stdout").string();
  const std::string err_path = (how.scratch / "stderr").string();
  // A child in a new PID namespace is its first process, pid 1 there.
  const pid_t pid = how.new_pid_namespace
                        ? static_cast<pid_t>(::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr,
                                                       nullptr, nullptr, nullptr))
                        : ::fork();
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (how.out_fd == Launch::kClosed) {
      ::close(1);
    } else {
      const int out = how.out_fd >= 0 ? how.out_fd
                                       : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || ::dup2(out, 1) < 0) ::_exit(126);
    }
    if (::chdir(how.run_dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv = {const_cast<char*>(how.binary.c_str())};
    for (const std::string& arg : how.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(how.binary.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for the program started as `pid` and collects what it left in `scratch`.
inline ProcessResult wait_for(pid_t pid, const std::filesystem::path& scratch) {
  ProcessResult r;
  int wstatus = 0;
  if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid) return r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.err = file_text(scratch / "stderr");
  if (std::filesystem::exists(scratch / "stdout")) r.out = file_text(scratch / "stdout");
  return r;
}

// Runs `binary` with `args` in `run_dir` to its end; its output goes to `scratch`, outside it.
inline ProcessResult run_program(const std::string& binary, const std::filesystem::path& run_dir,
                                 const std::filesystem::path& scratch,
                                 const std::vector<std::string>& args = {}) {
  Launch how{binary, run_dir, scratch};
  how.args = args;
  return wait_for(launch(how), scratch);
}

}  // namespace test_support
