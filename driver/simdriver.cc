// The run driver: from the seven input files to the result files, as the three steps of a run.
#include "driver/simdriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "driver/interrupts.h"
#include "results/result_layout.h"
#include "driver/run.h"
#include "results/run_directory.h"
#include "driver/usage.h"
#include "inputs/warnings.h"
#include "results/write_to_file.h"
#include "platform/error.h"

namespace simdriver {
namespace {

constexpr const char* kStepsKept = "The result files hold the steps recorded up to there.";

// A closed standard input, output or error gets /dev/null opened read-only in its place: no
// file the run opens then lands there to be written by a display or a message, and writes to
// it still fail as they would on a closed descriptor.
void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

}  // namespace

SimdriverResult simdriver(CallContext& ctx) {
  ResultSink files;
  return simdriver(ctx, files);
}

SimdriverResult simdriver(CallContext& ctx, ResultSink& sink, bool keep_states,
                          const ProgramRun& program) {
  std::optional<RunDirectory> directory;
  if (program.own_directory) directory.emplace();
  // A second signal may remove the temporaries only while the lock is held.
  struct TemporariesOfTheRun {
    InterruptHandling* interrupts;
    TemporariesOfTheRun(InterruptHandling* i, const std::optional<RunDirectory>& d) : interrupts(i) {
      if (interrupts != nullptr && d && d->locked()) interrupts->remove_temporaries_of(d->fd());
    }
    ~TemporariesOfTheRun() {
      if (interrupts != nullptr) interrupts->remove_temporaries_of(-1);
    }
  } temporaries(program.interrupts, directory);
  const auto signal_seen = [&] {
    return program.interrupts != nullptr ? program.interrupts->signal() : 0;
  };

  RunSettings settings;
  settings.keep_states = keep_states;
  if (program.interrupts != nullptr) settings.stop_signal = &program.interrupts->flag();
  settings.progress = program.progress;
  Run& run = part_of<Run>(ctx);
  run.set_settings(settings);
  // Warnings come as soon as they are known, so that a run refused later still shows them.
  RunInputs inputs = read_run_inputs(ctx.program);
  print_warnings(stderr, inputs.warnings);
  try {
    run.prepare(std::move(inputs));
  } catch (const Error&) {
    print_warnings(stderr, run.warnings());
    throw;
  }
  print_warnings(stderr, run.warnings());
  // Nothing is computed yet: the results of an earlier run stay as they are.
  if (const int signal = signal_seen(); signal != 0)
    throw Error(interrupted_message(0, run.tmax()), 128 + signal);
  std::vector<ResultName> names;
  if (directory) {
    names = result_names(run.prepared_inputs(), run.inputs().OutputNames.names,
                         run.inputs().States.names);
    directory->check_writable(names);
  }

  run.integrate();
  const RunRecord record = run.record("simdriver");
  run.write(sink, &record);
  if (directory) std::fputs(stale_listing(directory->stale(names, sink.committed())).c_str(), stderr);

  if (run.failed() && run.interrupted_by() == 0) {
    if (run.out_of_memory()) throw Error(run.failure_message() + "\n" + kStepsKept);
    throw Error(run.failure_message() + " " + kStepsKept);
  }
  // A signal that came while the results were written ends the run now that they are in place.
  if (const int signal = run.interrupted_by() != 0 ? run.interrupted_by() : signal_seen();
      signal != 0)
    throw Error(interrupted_message(run.solution().t_reached, run.tmax()) + "\n" + kStepsKept,
                128 + signal);
  OdeSolution solution = run.take_solution();
  return {std::move(solution.time), std::move(solution.results)};
}

void simdriver_entry(CallContext& ctx, int nout, std::vector<Value>& out,
                     const std::vector<Value>& in) {
  try {
    check_counts(ctx.program, "simdriver", nout, static_cast<int>(in.size()));
  } catch (const Error& e) {
    if (in.empty()) throw;
    throw Error(std::string(e.what()) + "\n" + std::string(kNoArgumentsHint));
  }
  reserve_standard_descriptors();
  InterruptHandling interrupts;
  interrupts.state_dropped("", "this run's results, not written; the run directory keeps the result "
                               "files it had before the run");
  ResultSink files;
  ProgramRun program;
  program.own_directory = true;
  program.interrupts = &interrupts;
  if (::isatty(STDERR_FILENO) == 1) program.progress = stderr;
  // The states of every step are kept only when the caller asks for them.
  SimdriverResult r = simdriver(ctx, files, nout >= 2, program);
  out.clear();
  if (nout >= 1) out.emplace_back(Column(std::move(r.time)));
  if (nout >= 2) out.emplace_back(Column(std::move(r.results)));
}

}  // namespace simdriver
