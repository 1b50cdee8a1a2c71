// The runtime layer: values passed by name, the function table with its count checks and
// argument accessors, and the start routine that runs the program. A run reaches the
// functions it calls as a context whose parts those functions know (RunContext).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace simdriver {

struct MainInfo;

// The values the program's functions take and give when invoked by name.
struct Absent {};
using Column = std::vector<double>;
using TextList = std::vector<std::string>;
using Value = std::variant<Absent, double, Column, std::string, TextList>;

// The run a function entered by name belongs to. Each room whose functions are entered by
// name says what it needs of its run in a small interface of its own; the run implements them.
class RunContext {
 public:
  virtual ~RunContext() = default;
};

// What a function entered by name sees besides its arguments: the run it belongs to and
// the program's description.
struct CallContext {
  RunContext& run;
  const MainInfo& program;
};

// The part of the run that the interface `Part` names; an Error when the run has no such part.
template <class Part>
Part& part_of(CallContext& ctx) {
  if (auto* part = dynamic_cast<Part*>(&ctx.run)) return *part;
  throw Error("This run offers nothing to the function called.");
}

// Generic entry: `nout` results requested (written to `out`, resized by the entry),
// `in` the arguments given.
using GenericEntry = void (*)(CallContext& ctx, int nout, std::vector<Value>& out,
                              const std::vector<Value>& in);

// Sizes of the name files a model needs; checked before its first evaluation.
struct ModelRequirements {
  std::size_t states = 0;        // exactly this many states
  std::size_t parameters = 0;    // at least
  std::size_t environment = 0;   // at least
  std::size_t outputs = 0;       // at least
};

// What the function table knows of a model: the sizes of the name files it needs. The room
// that defines a model extends this with the model itself.
class ModelEntry {
 public:
  virtual ~ModelEntry() = default;
  virtual ModelRequirements requirements() const = 0;
};

inline constexpr int kAnyCount = -1;

struct LocalFunction {
  std::string_view name;  // qualified: parent/name
  int declared_inputs;
  int declared_outputs;
  int line;  // the line that count-check messages name
};

struct FunctionEntry {
  std::string_view name;
  GenericEntry entry = nullptr;
  int declared_inputs = kAnyCount;
  int declared_outputs = kAnyCount;
  int line = 1;  // the line that count-check messages name
  std::span<const LocalFunction> locals = {};
  const ModelEntry* model = nullptr;  // set for models
};

struct InitTerm {
  void (*initialize)();
  void (*terminate)();
};

struct GlobalEntry {
  std::string_view name;
};

// The program description handed to the start routine.
struct MainInfo {
  std::span<const FunctionEntry> functions;
  std::span<const GlobalEntry> globals;
  std::vector<std::string> search_directories;
  std::span<const InitTerm> init_term;
};

// Stops the run with the count-check message when more results are requested or
// more arguments given than declared; the results are checked first.
void check_call_counts(std::string_view qualified_name, int line, int declared_inputs,
                       int declared_outputs, int nout, int nin);

// The same check with the counts and line that the program's function table declares for
// `qualified_name` (a local function as "parent/name").
void check_counts(const MainInfo& program, std::string_view qualified_name, int nout, int nin);

// The entry of `name` in the program's function table, or nullptr.
const FunctionEntry* find_function(const MainInfo& program, std::string_view name);

// Invokes a function by name through its generic entry, after its count checks.
std::vector<Value> invoke(CallContext& ctx, std::string_view name, int nout,
                          const std::vector<Value>& in);

// Runs the start functions in table order, calls `main_entry` with the command-line
// arguments as texts and one requested result, then the stop functions in reverse
// order. Shows an error on stderr and returns its exit status (1 unless the error says
// otherwise) on failure, else 0.
int start_routine(int argc, char** argv, const FunctionEntry& main_entry, RunContext& run,
                  const MainInfo& program);

// Argument `index` of `function`, named `argument` in messages. An absent argument stops
// the run, and so does one of another kind than asked for.
const Value& require_argument(const std::vector<Value>& in, std::size_t index,
                              std::string_view function, std::string_view argument);
// A number: a double, or a column of one.
double number_argument(const std::vector<Value>& in, std::size_t index, std::string_view function,
                       std::string_view argument);
// A column of numbers; a single number is a column of one.
std::span<const double> column_argument(const std::vector<Value>& in, std::size_t index,
                                        std::string_view function, std::string_view argument);
const std::string& text_argument(const std::vector<Value>& in, std::size_t index,
                                 std::string_view function, std::string_view argument);
const TextList& text_list_argument(const std::vector<Value>& in, std::size_t index,
                                   std::string_view function, std::string_view argument);

}  // namespace simdriver
