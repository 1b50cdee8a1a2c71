// The function table's count checks, invocation by name and the start routine.
#include "platform/runtime.h"

#include <cstdio>
#include <exception>

#include "platform/error.h"

namespace simdriver {

// Checks calls against declared argument counts, calls functions by name through a table and
// unpacks their arguments into typed values. start_routine is the outer frame: it runs the
// initializers, hands the command line to the main entry as texts and turns what is thrown into an
// exit status. The call context it builds carries the function table, in which invoke looks names
// up. The argument readers share one check for presence and report a wrong kind of value by
// throwing Error, as the lookups do for an unknown name.
void check_call_counts(std::string_view qualified_name, int line, int declared_inputs,
                       int declared_outputs, int nout, int nin) {
  // Does not return, so when both counts are too high only the outputs are reported.
  auto fail = [&](std::string_view what, int declared) {
    std::string message = "Run-time Error: File: ";
    message += qualified_name;
    message += " Line: " + std::to_string(line) + " Column: 1 The function \"";
    message += qualified_name;
    message += "\" was called with more than the declared number of ";
    message += what;
    message += " (" + std::to_string(declared) + ").";
    throw Error(message);
  };
  // Only an excess is an error: with 2 declared, a call with 1 passes and one with 3 throws.
  // kAnyCount switches the check off.
  if (declared_outputs != kAnyCount && nout > declared_outputs) fail("outputs", declared_outputs);
  if (declared_inputs != kAnyCount && nin > declared_inputs) fail("inputs", declared_inputs);
}

void check_counts(const MainInfo& program, std::string_view qualified_name, int nout, int nin) {
  // The part before the slash names the table entry. Without a slash, find returns npos and substr
  // yields the whole name.
  const std::size_t slash = qualified_name.find('/');
  const FunctionEntry* f = find_function(program, qualified_name.substr(0, slash));
  if (f == nullptr) throw Error("Undefined function \"" + std::string(qualified_name) + "\".");
  if (slash == std::string_view::npos)
    return check_call_counts(f->name, f->line, f->declared_inputs, f->declared_outputs, nout, nin);
  // A local function's name is stored with its prefix, so it is compared with the whole qualified
  // name.
  for (const LocalFunction& local : f->locals) {
    if (local.name == qualified_name)
      return check_call_counts(local.name, local.line, local.declared_inputs,
                               local.declared_outputs, nout, nin);
  }
  throw Error("Undefined function \"" + std::string(qualified_name) + "\".");
}

// Exact match, first hit. The pointer leads into the program's own table, and null means that the
// name is unknown; both callers turn that into an error.
const FunctionEntry* find_function(const MainInfo& program, std::string_view name) {
  for (const FunctionEntry& f : program.functions)
    if (f.name == name) return &f;
  return nullptr;
}

// Passes nout and the arguments on without checking the counts. The entry receives an empty output
// list to fill.
std::vector<Value> invoke(CallContext& ctx, std::string_view name, int nout,
                          const std::vector<Value>& in) {
  const FunctionEntry* f = find_function(ctx.program, name);
  if (f == nullptr) throw Error("Undefined function \"" + std::string(name) + "\".");
  std::vector<Value> out;
  f->entry(ctx, nout, out, in);
  return out;
}

// An argument counts as missing when the list is too short or when its place holds Absent. The
// result refers into the caller's list.
const Value& require_argument(const std::vector<Value>& in, std::size_t index,
                              std::string_view function, std::string_view argument) {
  if (index >= in.size() || std::holds_alternative<Absent>(in[index]))
    throw Error("The function \"" + std::string(function) + "\" was called without its argument \"" +
                std::string(argument) + "\".");
  return in[index];
}

namespace {

// Marked noreturn, so the readers below can end with this call instead of a return value.
[[noreturn]] void wrong_kind(std::string_view function, std::string_view argument,
                             std::string_view kind) {
  throw Error("The function \"" + std::string(function) + "\" needs " + std::string(kind) +
              " for its argument \"" + std::string(argument) + "\".");
}

}  // namespace

double number_argument(const std::vector<Value>& in, std::size_t index, std::string_view function,
                       std::string_view argument) {
  const Value& v = require_argument(in, index, function, argument);
  if (const double* d = std::get_if<double>(&v)) return *d;
  // A column of exactly one element passes as a number; an empty or longer one falls through to
  // the error.
  if (const Column* c = std::get_if<Column>(&v); c != nullptr && c->size() == 1) return (*c)[0];
  wrong_kind(function, argument, "a number");
}

// A view, not a copy: it is valid only while the argument list stays alive and unchanged. A plain
// number appears as a column of length 1.
std::span<const double> column_argument(const std::vector<Value>& in, std::size_t index,
                                        std::string_view function, std::string_view argument) {
  const Value& v = require_argument(in, index, function, argument);
  if (const Column* c = std::get_if<Column>(&v)) return {c->data(), c->size()};
  if (const double* d = std::get_if<double>(&v)) return {d, 1};
  wrong_kind(function, argument, "a column of numbers");
}

const std::string& text_argument(const std::vector<Value>& in, std::size_t index,
                                 std::string_view function, std::string_view argument) {
  const Value& v = require_argument(in, index, function, argument);
  if (const std::string* s = std::get_if<std::string>(&v)) return *s;
  wrong_kind(function, argument, "a text");
}

// A single text is not accepted as a list of one, unlike a number where a column is wanted.
const TextList& text_list_argument(const std::vector<Value>& in, std::size_t index,
                                   std::string_view function, std::string_view argument) {
  const Value& v = require_argument(in, index, function, argument);
  if (const TextList* list = std::get_if<TextList>(&v)) return *list;
  wrong_kind(function, argument, "a list of texts");
}

int start_routine(int argc, char** argv, const FunctionEntry& main_entry, RunContext& run,
                  const MainInfo& program) {
  // Counts the finished initializers, so that only their terminators run. If the third one throws,
  // started is 2 and the terminators at 1 and 0 are called.
  std::size_t started = 0;
  int status = 0;
  try {
    for (const InitTerm& it : program.init_term) {
      if (it.initialize) it.initialize();
      ++started;
    }
    std::vector<Value> in;
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < argc; ++i) in.emplace_back(std::string(argv[i]));
    std::vector<Value> out;
    CallContext ctx{run, program};
    main_entry.entry(ctx, 1, out, in);
  } catch (const Error& e) {
    // Flushed first, so that the program's output comes before the error message when both streams
    // go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    status = e.exit_status();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  // Runs after success and failure alike, in reverse order, so that a later entry is shut down
  // before those it may rely on.
  while (started > 0) {
    --started;
    if (program.init_term[started].terminate) program.init_term[started].terminate();
  }
  std::fflush(stdout);
  return status;
}

}  // namespace simdriver
