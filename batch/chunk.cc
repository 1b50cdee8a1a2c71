// A chunk of a sweep run from texts into texts, as the batch's command line would run it.
#include "batch/chunk.h"

#include <algorithm>
#include <exception>

#include "batch/summary.h"
#include "batch/sweep.h"
#include "driver/tool_main.h"
#include "platform/error.h"
#include "platform/quoting.h"

namespace simdriver::batch {
namespace {

// One chunk of a sweep runs wholly in memory, with failures returned as a status and messages
// instead of thrown errors. run_chunk reads the options through the command-line parser, builds
// the inputs from texts, prepares the base alone, and only then parses the sweep and runs it. The
// base's warnings are kept so that warning_report can tell them from those the sweep brings.
// Messages gather in the order of these steps and survive a later failure, while the summary does
// not.
constexpr const char* kTool = "simdriver-batch";

constexpr OptionSpec kChunkOptions[] = {{"--reltol", true},   {"--abstol", true},
                                        {"--max-step", true}, {"--cycles", true},
                                        {"--max-rows", true}, {"--max-run-time", true}};

// The batch's options as its command line reads them, with its messages.
BatchOptions chunk_options(const std::vector<std::string>& options) {
  // The tool's name fills the place a program name has in argv, ahead of the options.
  std::vector<std::string> args{kTool};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must be complete before this loop and must not
  // change or go away while argv is in use.
  for (std::string& a : args) argv.push_back(a.data());
  const CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data(), kChunkOptions, kTool);
  if (!line.operands.empty()) usage_error("a chunk takes options only, not " + quoted(line.operands[0]), kTool);
  BatchOptions o;
  // The batch's own defaults.
  o.settings = RunSettings{.RelTol = 1e-4, .AbsTol = 1e-6};
  // Options not given keep the values set above, and a later entry for the same option overwrites
  // an earlier one.
  for (const auto& [arg, v] : line.options) {
    if (arg == "--reltol") {
      o.settings.RelTol = number_option(arg, v, false, kTool);
    } else if (arg == "--abstol") {
      o.settings.AbsTol = number_option(arg, v, false, kTool);
    } else if (arg == "--max-step") {
      o.settings.MaxStep = number_option(arg, v, false, kTool);
    } else if (arg == "--cycles") {
      o.summary.cycles = cycles_option(v, kTool);
    } else if (arg == "--max-rows") {
      o.max_rows = static_cast<std::size_t>(number_option(arg, v, true, kTool));
    } else if (arg == "--max-run-time") {
      o.max_seconds = number_option(arg, v, true, kTool);
    }
  }
  return o;
}

}  // namespace

std::string warning_report(const BatchResult& result, const std::vector<Warning>& base_warnings,
                           bool counts) {
  std::string text;
  for (const auto& [warning, runs] : result.warnings) {
    const bool base_too =
        std::find(base_warnings.begin(), base_warnings.end(), warning) != base_warnings.end();
    // The merging form gives the bare count and the base flag instead of a phrase: a warning of 3
    // runs that the base lacks starts "warning-count 3 0 ".
    if (counts) {
      text += "warning-count " + std::to_string(runs) + (base_too ? " 1 " : " 0 ") +
              warning_line(warning) + "\n";
      continue;
    }
    text += warning_line(warning);
    if (!base_too && runs != result.runs)
      text += " (in " + std::to_string(runs) + " of " + std::to_string(result.runs) + " runs)";
    text += '\n';
  }
  return text;
}

ChunkResult run_chunk(const MainInfo& program, const std::vector<InputText>& files,
                      const std::string& base, std::string_view sweep_text,
                      const std::string& sweep_name, const std::vector<std::string>& options,
                      const std::atomic<int>* stop) {
  ChunkResult chunk;
  try {
    BatchOptions o = chunk_options(options);
    const RunInputs inputs = run_inputs_from_texts(program, files, base);
    for (const Warning& w : inputs.warnings) chunk.messages += warning_line(w) + "\n";
    std::vector<Warning> base_warnings;
    {
      // The base must make a run on its own, as the batch checks before its runs.
      Run run(program);
      // An exception from prepare skips the sweep altogether and goes to the handlers below. The
      // inner block ends this Run before the batch starts.
      run.prepare(inputs);
      base_warnings = run.warnings();
    }
    const Sweep sweep = parse_sweep(sweep_text, sweep_name, inputs);
    o.jobs = 1;
    o.stop = stop;
    SummaryText out;
    const BatchResult result = run_batch(program, inputs, sweep, o, out);
    chunk.summary = std::move(out.text);
    if (result.interrupted != 0)
      chunk.summary += "# partial: " + std::to_string(result.written) + " of " +
                       std::to_string(result.runs) + " runs\n";
    chunk.messages += warning_report(result, base_warnings, true);
    // An interruption takes precedence over failed runs in the status: signal 15 gives 143 even
    // when some runs failed. In both cases the summary is kept.
    if (result.interrupted != 0) {
      chunk.messages += std::string(kTool) + ": interrupted: the summary holds " +
                        std::to_string(result.written) + " of " + std::to_string(result.runs) +
                        " runs; --resume SUMMARY runs the others\n";
      chunk.status = 128 + result.interrupted;
    } else if (result.failed > 0) {
      chunk.messages += std::string(kTool) + ": " + std::to_string(result.failed) + " of " +
                        std::to_string(result.runs) + " runs failed\n";
      chunk.status = 1;
    }
  } catch (const Error& e) {
    // The summary may already be filled when something throws, so it is cleared to keep a partial
    // one from passing as a result.
    chunk.summary.clear();
    chunk.messages += std::string(kTool) + ": " + e.what() + "\n";
    // Status 1 is reserved for a batch in which some runs failed, so an Error carrying 1 is
    // reported as 2; its other statuses pass through.
    chunk.status = e.exit_status() != 1 ? e.exit_status() : 2;
  } catch (const std::exception& e) {
    chunk.summary.clear();
    chunk.messages += std::string(kTool) + ": " + e.what() + "\n";
    chunk.status = 2;
  }
  return chunk;
}

}  // namespace simdriver::batch
