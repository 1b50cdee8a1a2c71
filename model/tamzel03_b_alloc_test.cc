// One evaluation of the model on the typed path makes no heap allocation. This binary
// replaces the global operator new to count allocations, so it holds nothing else.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <ostream>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/model_run.h"
#include "model/layout.h"
#include "model/tamzel03_b.h"

namespace {
std::size_t allocations = 0;
}  // namespace

// GCC sees malloc behind operator new and free behind operator delete once both are
// replaced here, and warns of a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace simdriver {
namespace {

TEST(AllocationCounter, SeesAnAllocation) {
  volatile std::size_t n = 100;
  const std::size_t before = allocations;
  std::vector<double> v(n);
  EXPECT_GT(allocations, before);
  EXPECT_EQ(v.size(), 100u);
}

struct AllocationCase {
  const char* label;
  bool perturbed;      // a perturbation window covers t
  bool all_outputs;    // all 251 outputs required, 136 (and its display) included
};

void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.label; }

class NoAllocation : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(NoAllocation, AfterTheFirstEvaluation) {
  const AllocationCase& c = GetParam();
  test_support::ModelRun run;
  PreparedInputs& s = run.inputs;
  s.ENVVALUES.assign(15, 1.0);
  // Parameter 5 doubled over [0, 100) when perturbed.
  test_support::set_environment(s, "perturbed_parameter", c.perturbed ? 5 : 0);
  test_support::set_environment(s, "perturbation_factor", 2);
  test_support::set_environment(s, "perturbation_start", 0);
  test_support::set_environment(s, "perturbation_end", 100);
  s.PARAMVALUES.assign(model::kNumParameters, 0.5);
  s.OPREQUIRED.assign(251, c.all_outputs ? 1.0 : 0.0);
  run.scratch.OUTPUT.assign(251, 0.0);
  std::FILE* display = std::tmpfile();
  ASSERT_NE(display, nullptr);
  run.scratch.display = display;
  std::vector<double> y(model::kNumStates, 0.25), dydt(model::kNumStates);
  RunModel& m = run.run_model();

  // The first evaluation may size the run's scratch space.
  m.evaluate(1.0, y.data(), y.size(), dydt.data());
  const std::size_t before = allocations;
  for (int i = 0; i < 100; ++i) m.evaluate(1.0 + i * 0.01, y.data(), y.size(), dydt.data());
  const std::size_t made = allocations - before;
  std::fclose(display);
  EXPECT_EQ(made, 0u) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Model, NoAllocation,
                         ::testing::Values(AllocationCase{"plain", false, false},
                                           AllocationCase{"perturbed", true, false},
                                           AllocationCase{"all outputs and display", true, true}),
                         test_support::LabelAsName());

}  // namespace
}  // namespace simdriver
