// The free condition without a clock: the knockout of both P transcriptions damps to a steady
// state, found by KINSOL from the simulation's end, with its leading complex pair.
#include <gtest/gtest.h>

#include <complex>

#include "cycle/cycle.h"
#include "cycle/run_problem.h"
#include "driver/program.h"
#include "driver/run.h"
#include "model/layout.h"

namespace simdriver::cycle {
namespace {

TEST(SteadyState, KnockoutOfPTranscriptionHasAStableOne) {
  const MainInfo program = main_info(SIMDRIVER_BUILD_MODELS_DIR);
  simdriver::Run run(program);
  const std::vector<Setting> knockout{{"trPo", 0}, {"trPt", 0}};
  run.prepare(read_run_inputs(program, SIMDRIVER_EXAMPLES_DIR "/entrained"), knockout);
  CycleProblem p = cycle_problem(run, 0);
  p.entrainment.reset();
  CycleOptions o;
  o.marker = model::state::MnPo;
  const CycleResult result = compute_cycle(p, o);
  const ConditionResult& r = result.free;
  ASSERT_EQ(r.status, Status::kSteadyState) << r.message;
  EXPECT_LT(r.residual, 1);
  EXPECT_GT(r.period_h, 0);
  EXPECT_GT(r.relaxation_cycles, 0);
  ASSERT_FALSE(r.eigenvalues.empty());
  for (const std::complex<double>& lambda : r.eigenvalues) EXPECT_LT(lambda.real(), 1e-9);
  EXPECT_TRUE(r.phase_h.empty());
  EXPECT_TRUE(r.dtau_dp.empty());
}

}  // namespace
}  // namespace simdriver::cycle
