// simdriver-cycle: the clock of one run directory computed — its free-running limit cycle and
// its orbit under the run's light/dark cycle, with multipliers, phase response and sensitivities.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cycle/cycle.h"
#include "cycle/files.h"
#include "cycle/run_problem.h"
#include "driver/interrupts.h"
#include "driver/program.h"
#include "driver/run.h"
#include "driver/tool_main.h"
#include "inputs/text_scan.h"
#include "inputs/warnings.h"
#include "platform/error.h"
#include "results/atomic_write.h"
#include "results/run_directory.h"

// Turns one run directory into CSV tables and a picture. Control runs straight through one
// function: parse the options, read and prepare the run, claim the output directory, compute,
// format the tables, draw the picture from them, then commit everything through one sink. Failures
// travel as exceptions, so the destructors along the way do the cleaning up. The order matters:
// bad input is found before a directory is made, and the directory is locked and checked before
// the long computation starts. Only the picture is optional; a failed drawing costs a warning, not
// the run.
extern char** environ;

namespace {

using namespace simdriver;
using namespace simdriver::cycle;

constexpr const char* kName = "simdriver-cycle";

constexpr const char* kUsage =
    "usage: simdriver-cycle [options] RUN_DIR\n"
    "\n"
    "Reads the seven input files of RUN_DIR as simdriver would (its parameters, starting state\n"
    "and light schedule) and computes the clock itself, in two conditions:\n"
    "  free       constant light (--light): the limit cycle by Newton shooting from a simulation\n"
    "             of the run's state; without one, the steady state and its leading eigenvalues\n"
    "  entrained  when the run has light/dark cycles: the orbit of the cycle's period\n"
    "Per condition: the period or the phase of entrainment psi (the marker's maximum, hours after\n"
    "lights-on) with an error estimate, all Floquet multipliers, the orbit; for the limit cycle its\n"
    "phase response (the adjoint Z with Z . f = 1, the light iPRC, the parameter iPRCs) and\n"
    "dtau/dp; for the entrained orbit dpsi/dp; for every parameter of nonzero value.\n"
    "\n"
    "It writes, all or nothing, into --out DIR: cycle.csv, floquet.csv, orbit.csv,\n"
    "orbit_summary.csv, iprc.csv, sensitivity.csv and cycle.png (drawn by simdriver-cycle-plot).\n"
    "\n"
    "options:\n"
    "  --out DIR          where the files go (default: RUN_DIR/cycle, made when missing)\n"
    "  --light L          the free condition's constant light level (default 0)\n"
    "  --marker NAME      the state whose maximum marks the phase (default MnPo)\n"
    "  --points N         the orbit and the iPRC at N phases (default 240)\n"
    "  --reltol X, --abstol X\n"
    "                     the integrations' tolerances (default 1e-10 and 1e-12)\n"
    "  --no-sensitivity   no adjoint, iPRCs, dtau/dp or dpsi/dp\n"
    "  --help, --version\n"
    "\n"
    "example: simdriver-cycle --out build/cycle-entrained examples/entrained\n";

// The defaults of the light, the marker and the points are also spelled out in the usage text, so
// a change here needs the same change there.
struct Options {
  std::string run_dir, out;
  double light = 0;
  std::string marker = "MnPo";
  std::size_t points = 240;
  Tolerances tol;
  bool sensitivities = true;
};

// The flag beside each name says whether the option takes a value. A name added here also needs a
// branch in parse, since one without a branch is passed over in silence.
constexpr OptionSpec kOptions[] = {{"--out", true},    {"--light", true},  {"--marker", true},
                                   {"--points", true}, {"--reltol", true}, {"--abstol", true},
                                   {"--no-sensitivity", false}};

Options parse(int argc, char** argv) {
  Options o;
  const CommandLine line = parse_command_line(argc, argv, kOptions, kName);
  // Options are applied in the order of the list, so a later value for the same option overwrites
  // an earlier one.
  for (const auto& [arg, v] : line.options) {
    if (arg == "--out") {
      o.out = v;
    } else if (arg == "--light") {
      o.light = number_option(arg, v, true, kName);
    } else if (arg == "--marker") {
      o.marker = v;
    } else if (arg == "--points") {
      o.points = static_cast<std::size_t>(whole_number_option(arg, v, 1, kName));
    } else if (arg == "--reltol") {
      o.tol.rel = number_option(arg, v, false, kName);
    } else if (arg == "--abstol") {
      o.tol.abs = number_option(arg, v, false, kName);
    } else if (arg == "--no-sensitivity") {
      o.sensitivities = false;
    }
  }
  if (line.operands.size() != 1) usage_error("expected one RUN_DIR", kName);
  o.run_dir = line.operands[0];
  // The default depends on the operand, so it can be filled in only after the operand count is
  // checked: for runs/a it gives runs/a/cycle. An empty value given to --out ends up here too.
  if (o.out.empty()) o.out = o.run_dir + "/cycle";
  return o;
}

// The index returned is the position in the run's own list of states, compared by exact spelling.
// An unknown name throws before the output directory is touched.
std::size_t state_index(const RunInputs& inputs, const std::string& name) {
  const TextList& states = inputs.States.names;
  for (std::size_t k = 0; k < states.size(); ++k)
    if (states[k] == name) return k;
  throw Error("--marker " + quoted(name) + " is not a state of " + inputs.modelname +
              " (the states are listed in " + inputs.States.file + ")");
}

// The output directory, made when missing and locked for the length of the run, as a run
// directory is; one that this run made and leaves without results is removed again.
class OutputDirectory {
 public:
  explicit OutputDirectory(const std::string& path) : path_(path) {
    // lstat looks at the path itself, so a symbolic link is seen as a link and refused, even when
    // it leads to a directory.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) throw Error("--out " + quoted(path) + " is a symbolic link; give the directory itself");
      if (!S_ISDIR(st.st_mode)) throw Error("--out " + quoted(path) + " is not a directory");
    } else if (errno == ENOENT) {
      // Makes one level only: the parent must already exist. The umask narrows the 0777.
      if (::mkdir(path.c_str(), 0777) != 0)
        throw Error("cannot make the directory " + quoted(path) + ": " + std::strerror(errno));
      made_ = true;
    } else {
      throw Error("cannot reach " + quoted(path) + ": " + std::strerror(errno));
    }
    // O_NOFOLLOW repeats the link test at the moment of opening, in case the path changed since
    // lstat. O_CLOEXEC keeps the descriptor, and the lock that lives with it, out of the drawing
    // tool's process.
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) fail("cannot open " + quoted(path) + ": " + std::strerror(errno));
    // LOCK_NB makes a second run fail at once instead of waiting. When locking fails for another
    // reason the run goes on without a lock, and then leaves the temporaries alone, since they
    // could belong to a run still going.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) fail("another simdriver-cycle is writing into " + quoted(path));
    } else {
      remove_temporaries(fd_);  // under the lock, only a killed run's
    }
    // Asked with the effective user's rights, and asked now, so that a read-only directory is
    // reported before the computation and not after it.
    if (::faccessat(fd_, ".", W_OK | X_OK, AT_EACCESS) != 0)
      fail("cannot write in " + quoted(path) + ": " + std::strerror(errno));
  }
  ~OutputDirectory() {
    if (fd_ >= 0) ::close(fd_);
    // rmdir removes only an empty directory, so files that did get there are not lost even when
    // keep was not called.
    if (made_ && !kept_) ::rmdir(path_.c_str());
  }
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }
  // A result name that is a directory there would stop the commit after all the work.
  void check_names(const std::vector<std::string>& names) const {
    // A name that does not exist, or that belongs to an ordinary file, passes. A symbolic link
    // passes too, because the link itself is examined and not its target.
    for (const std::string& name : names) {
      struct stat st {};
      if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        fail("cannot write " + name + ": a directory of that name is in " + quoted(path_));
    }
  }

 private:
  [[noreturn]] void fail(const std::string& message) const { throw Error(message); }
  std::string path_;
  int fd_ = -1;
  bool made_ = false, kept_ = false;
};

std::string directory_of_program() {
  char exe[4096];
  // readlink adds no terminating zero, so the length it returns is what bounds the string. On
  // failure the current directory stands in.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  const std::string path(exe, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// cycle.png from the tables, by the drawing tool beside this program, in a scratch directory
// inside the output directory (under the temporaries' prefix, so a killed run's is swept away).
// Empty, with `why`, when it cannot be drawn.
std::optional<std::string> draw(const OutputDirectory& out,
                                const std::vector<std::pair<std::string, std::string>>& files,
                                std::string& why) {
  const std::string tool = directory_of_program() + "/simdriver-cycle-plot";
  if (::access(tool.c_str(), R_OK) != 0) {
    why = "the drawing tool " + tool + " is missing";
    return std::nullopt;
  }
  std::string scratch = out.path() + "/" + std::string(kTemporaryPrefix) + "plot-XXXXXX";
  // mkdtemp replaces the six X in place, so from here on scratch holds the real name.
  if (::mkdtemp(scratch.data()) == nullptr) {
    why = "no scratch directory: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  std::optional<std::string> png;
  for (const auto& [name, text] : files) {
    std::ofstream f(scratch + "/" + name, std::ios::binary);
    f << text;
  }
  const std::string picture = scratch + "/cycle.png", messages = scratch + "/messages.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // argv below points into these strings, so the vector must not grow or change between filling
  // argv and the spawn.
  std::vector<std::string> args{"/usr/bin/python3", tool, "--csv", scratch, "--out", picture};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // posix_spawn returns its error number instead of setting errno, which is why strerror is given
  // spawned here.
  if (spawned != 0) {
    why = "cannot run /usr/bin/python3: " + std::string(std::strerror(spawned));
  } else {
    // A signal that arrives during the wait makes waitpid return early with EINTR. Waiting again
    // collects the child, so the scratch files are not removed while it still uses them.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Success needs both exit status 0 and a picture that can be opened; otherwise the reason is
    // taken from what the tool wrote to its standard error.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) png = read_whole(picture);
    if (!png) {
      std::string text = read_whole(messages).value_or("");
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      // Only the last line is kept, which in a Python traceback names the exception. With "a\nb"
      // the newline is at 1 and the text from 2, "b", is used; with no newline the whole text is.
      const std::size_t last = text.rfind('\n');
      why = text.empty() ? "the drawing tool failed" : text.substr(last == std::string::npos ? 0 : last + 1);
    }
  }
  // Reached whether or not the drawing worked. The final rmdir needs the directory empty, so any
  // further file the tool is made to leave there must be unlinked here as well.
  for (const auto& [name, text] : files) ::unlink((scratch + "/" + name).c_str());
  ::unlink(picture.c_str());
  ::unlink(messages.c_str());
  ::rmdir(scratch.c_str());
  return png;
}

int run(int argc, char** argv) {
  const Options o = parse(argc, argv);
  InterruptHandling interrupts;
  interrupts.state_dropped("simdriver-cycle: ", "the computation in progress and its files not yet in place in " + o.out);
  const MainInfo program = main_info(installed_search_directory());
  const RunInputs inputs = read_run_inputs(program, o.run_dir);
  print_warnings(stderr, inputs.warnings);
  simdriver::Run prepared(program);
  prepared.prepare(inputs);
  print_warnings(stderr, prepared.warnings());

  CycleOptions options;
  options.marker = state_index(inputs, o.marker);
  options.points = o.points;
  options.tol = o.tol;
  options.sensitivities = o.sensitivities;
  // Hands over the address of the flag, so interrupts must outlive the computation.
  options.stop_signal = &interrupts.flag();
  const CycleProblem problem = cycle_problem(prepared, o.light);

  OutputDirectory out(o.out);
  const std::vector<std::string> names{"cycle.csv", "floquet.csv", "orbit.csv", "orbit_summary.csv",
                                       "iprc.csv", "sensitivity.csv", "cycle.png"};
  out.check_names(names);
  interrupts.remove_temporaries_of(out.fd());
  const CycleResult result = compute_cycle(problem, options);

  CycleNames labels;
  labels.program = std::string(kName) + " " + SIMDRIVER_VERSION;
  labels.run_directory = o.run_dir;
  labels.model = inputs.modelname;
  labels.states = inputs.States.names;
  // Takes the leading names, as many as the problem has parameters, which relies on the problem
  // keeping the model's order from the first parameter on. Outputs are instead looked up one by
  // one through their indices.
  labels.parameters.assign(inputs.Parameters.names.begin(),
                           inputs.Parameters.names.begin() +
                               static_cast<std::ptrdiff_t>(problem.parameters.size()));
  for (const std::size_t k : problem.outputs) labels.outputs.push_back(inputs.OutputNames.names[k]);
  const auto files = cycle_files(result, problem, options, labels);

  std::string why;
  const std::optional<std::string> png = draw(out, files, why);
  if (const int signal = interrupts.signal(); signal != 0)
    throw Error("interrupted by signal " + std::to_string(signal) + " before the files were written", 128 + signal);
  // A signal noted during the computation or the drawing has been turned into an error by now,
  // with the shell's convention for the status: 130 for SIGINT, which is 2.
  ResultSink sink(o.out);
  for (const auto& [name, text] : files) sink.write_file(name, text);
  if (png) sink.write_file("cycle.png", *png);
  sink.commit();
  // Called only once the commit has returned; an exception before this point lets the destructor
  // remove a directory this run made.
  out.keep();
  if (const double e = result.free.trivial_multiplier_error; e > 1e-6)
    std::fprintf(stderr,
                 "%s: warning: the trivial multiplier is %.3g from 1, more than 1e-6: the numbers "
                 "are no better than that; tighten --reltol and --abstol\n",
                 kName, e);
  // Done after the commit, so a run that fails earlier leaves the previous picture beside the
  // previous tables. The exit status stays 0 without a picture.
  if (!png) {
    // A picture of an earlier run beside these tables would show other numbers.
    const bool stale = ::unlinkat(out.fd(), "cycle.png", 0) == 0;
    std::fprintf(stderr, "%s: warning: cycle.png not drawn: %s%s\n", kName, why.c_str(),
                 stale ? " (the earlier cycle.png is removed)" : "");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return simdriver::tool_main(argc, argv, kName, kUsage, run, 1); }
