// The runtime layer: values passed by name, the function table with its count checks,
// and the start routine that runs the program.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace simdriver {

struct RunState;
struct MainInfo;
struct SparseJacobian;

// The values the program's functions take and give when invoked by name.
struct Absent {};
using Column = std::vector<double>;
using TextList = std::vector<std::string>;
using Value = std::variant<Absent, double, Column, std::string, TextList>;

// What a function entered by name sees besides its arguments.
struct CallContext {
  RunState& state;
  const MainInfo& program;
};

// Generic entry: `nout` results requested (written to `out`, resized by the entry),
// `in` the arguments given.
using GenericEntry = void (*)(CallContext& ctx, int nout, std::vector<Value>& out,
                              const std::vector<Value>& in);

// Typed right-hand side of an ODE model, reached by name without allocating:
// dydt (ny doubles) = f(t, y).
using RhsFn = void (*)(RunState& state, double t, const double* y, std::size_t ny, double* dydt);
// A model evaluation for what it leaves in the run state (its outputs), derivatives unused.
using AcceptedPointFn = void (*)(RunState& state, double t, const double* y, std::size_t ny);

// Sizes of the name files a model needs; checked before its first evaluation.
struct ModelRequirements {
  std::size_t states = 0;        // exactly this many states
  std::size_t parameters = 0;    // at least
  std::size_t environment = 0;   // at least
  std::size_t outputs = 0;       // at least
};

inline constexpr int kAnyCount = -1;

struct LocalFunction {
  std::string_view name;  // qualified: parent/name
  int declared_inputs;
  int declared_outputs;
  int line;
};

struct FunctionEntry {
  std::string_view name;
  GenericEntry entry;
  int declared_inputs;
  int declared_outputs;
  int line;  // the line that count-check messages name
  std::span<const LocalFunction> locals;
  // Set for models: the full evaluation, the evaluations the integrator makes for itself,
  // and the evaluation at an accepted step (see OdeOptions).
  RhsFn rhs = nullptr;
  RhsFn solver_rhs = nullptr;
  AcceptedPointFn accepted_point = nullptr;
  const ModelRequirements* requirements = nullptr;
  const SparseJacobian* jacobian = nullptr;  // the exact Jacobian of rhs, where a model has one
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

// The entry of `name` in the program's function table, or nullptr.
const FunctionEntry* find_function(const MainInfo& program, std::string_view name);

// Invokes a function by name through its generic entry, after its count checks.
std::vector<Value> invoke(CallContext& ctx, std::string_view name, int nout,
                          const std::vector<Value>& in);

// Runs the start functions in table order, calls `main_entry` with the command-line
// arguments as texts and one requested result, then the stop functions in reverse
// order. Shows an error on stderr and returns 1 on failure, else 0.
int start_routine(int argc, char** argv, const FunctionEntry& main_entry, RunState& state,
                  const MainInfo& program);

// Reads an argument that must be present; an absent argument stops the run.
const Value& require_argument(const std::vector<Value>& in, std::size_t index,
                              std::string_view function, std::string_view argument);

}  // namespace simdriver
