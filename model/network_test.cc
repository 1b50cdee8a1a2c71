// The equations and rate outputs against the reaction network they describe: balance
// identities, and every derivative and rate output rebuilt from a list of fluxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/model_run.h"
#include "model/layout.h"
#include "model/name_lookup.h"
#include "model/tamzel03_b.h"

namespace simdriver {
namespace {

using model::kNumParameters;
using model::kNumStates;
using model::kParameters;
using model::kStates;

// Applied to a sum of absolute values and not to the result, so terms that cancel do not make it
// too strict. A double resolves about 2.2e-16, which leaves room for some 450 such roundings.
constexpr double kRelTol = 1e-13;
constexpr int kSamples = 400;

// A name that is in no table throws std::out_of_range, so a misspelt entry in the lists below
// stops the test instead of reading a wrong position. The result is an int because these positions
// share lists with negative markers such as kRn.
int state_at(std::string_view name) { return static_cast<int>(model::state_position(name)); }
int param_at(std::string_view name) { return static_cast<int>(model::parameter_position(name)); }

template <class Pred>
std::vector<int> states_where(Pred pred) {
  std::vector<int> out;
  for (std::size_t k = 0; k < kNumStates; ++k)
    if (pred(kStates[k].name)) out.push_back(static_cast<int>(k));
  return out;
}

// Case matters: "McRo" has a small c and does not count as holding C, while "PopCRo" and "Cn" do.
bool contains(std::string_view s, std::string_view part) { return s.find(part) != s.npos; }

// One evaluation at random inputs: states and parameters uniform in [0, 2], the
// light level from a pulse covering t.
struct Sample {
  std::vector<double> y;
  std::vector<double> P;
  double FORCE = 0;
  std::vector<double> dydt;
  std::vector<double> OUTPUT;

  double s(std::string_view name) const { return y[state_at(name)]; }
  double p(std::string_view name) const { return P[param_at(name)]; }
  double d(std::string_view name) const { return dydt[state_at(name)]; }
};

// Source of random evaluations. Each test fixes its seed, so a failure at sample i comes back with
// the same inputs on the next run. Copying is barred because the destructor closes display_, and a
// copy would close the same file twice.
class Sampler {
 public:
  explicit Sampler(unsigned seed) : rng_(seed), display_(std::tmpfile()) {}
  ~Sampler() { std::fclose(display_); }
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // Draws 83 states, then 238 parameters, then the light level; another order would change every
  // sample. Each call builds its own ModelRun, so nothing set up for one sample reaches the next.
  Sample next() {
    Sample x;
    x.y.resize(kNumStates);
    x.P.resize(kNumParameters);
    for (double& v : x.y) v = u_(rng_);
    for (double& v : x.P) v = u_(rng_);
    x.FORCE = u_(rng_);

    test_support::ModelRun s;
    // Every value at its default but a pulse over [0, 1e6) at the light level drawn, and no
    // perturbation.
    s.inputs.ENVVALUES.assign(15, 1.0);
    for (const auto& [name, value] :
         {std::pair<const char*, double>{"pulse_start", 0}, {"pulse_end", 1e6},
          {"pulse_level", x.FORCE}, {"perturbed_parameter", 0}})
      test_support::set_environment(s.inputs, name, value);
    s.inputs.PARAMVALUES = x.P;
    s.inputs.OPREQUIRED.assign(251, 1.0);
    s.scratch.display = display_;
    s.scratch.OUTPUT.assign(251, 0.0);
    x.dydt.assign(kNumStates, 0.0);
    // Time 2.0 lies inside the pulse, so the light level in force is the one drawn.
    s.run_model().evaluate(2.0, x.y.data(), x.y.size(), x.dydt.data());
    // Confirms that the pulse took effect, since the expected values are computed from x.FORCE. It
    // has to be EXPECT: ASSERT returns without a value and does not compile in a function that
    // returns a Sample.
    EXPECT_EQ(s.scratch.FORCE, x.FORCE);
    x.OUTPUT = s.scratch.OUTPUT;
    return x;
  }

 private:
  std::mt19937_64 rng_;
  std::uniform_real_distribution<double> u_{0.0, 2.0};
  std::FILE* display_;  // output 136 is required, so every evaluation displays OUTPUT
};

// Checks sum(weight * dydt) over `family` against the sum of `terms`, relative to the
// sum of the absolute values of everything involved.
void expect_balance(const Sample& x, const std::vector<std::pair<int, double>>& family,
                    const std::vector<double>& terms, const std::string& what, int sample) {
  double lhs = 0, rhs = 0, scale = 0;
  for (const auto& [k, w] : family) {
    lhs += w * x.dydt[k];
    scale += std::abs(w * x.dydt[k]);
  }
  for (double t : terms) {
    rhs += t;
    scale += std::abs(t);
  }
  // Derivatives 3 and -2 against a single term of 1 give lhs 1, rhs 1 and scale 6, so a gap of up
  // to 6e-13 passes. Where everything is 0 the two sides must be equal. A NaN fails, since no
  // comparison with it is true. ASSERT leaves only this function, so the caller's loop carries on
  // with the next sample.
  ASSERT_LE(std::abs(lhs - rhs), kRelTol * scale)
      << what << ", sample " << sample << ": sum of derivatives " << lhs << ", expected " << rhs;
}

std::vector<std::pair<int, double>> weight_one(const std::vector<int>& ks) {
  std::vector<std::pair<int, double>> out;
  for (int k : ks) out.emplace_back(k, 1.0);
  return out;
}

// Each binding, modification and move turns one form of the family into another, so it enters the
// sum once with plus and once with minus and drops out. What is left is translation from the two
// mRNA copies and the decays.
TEST(Balances, PFamiliesLoseOnlyTheirDecays) {
  for (const char* root : {"Po", "Pt"}) {
    const std::string r = root;
    const auto family = states_where([&](std::string_view n) { return n.starts_with(r); });
    // 14 cytoplasmic and 12 nuclear forms; the mRNAs start with M and do not match. The count
    // reports a state lost from the family directly, before it shows as an unexplained imbalance.
    ASSERT_EQ(family.size(), 26u) << root;
    // The decays of the P forms: upu_ + unmodified form, up_ + modified form without R.
    std::vector<std::pair<int, int>> decays;  // (parameter, state)
    // Finds the decays by name: "up_PopC" starts with "up_Po", and what follows the prefix,
    // "PopC", is the state that decays. One name cannot match both prefixes, since "upu_" has a u
    // where "up_" has its underscore.
    for (std::size_t k = 0; k < kNumParameters; ++k) {
      const std::string_view n = kParameters[k].name;
      for (std::string_view prefix : {"upu_", "up_"})
        if (n.starts_with(std::string(prefix) + r))
          decays.emplace_back(static_cast<int>(k), state_at(n.substr(prefix.size())));
    }
    ASSERT_EQ(decays.size(), 2u + 8u) << root;
    // Made anew with the same seed for each root, so Po and Pt are checked on the same samples.
    Sampler sampler(11);
    for (int i = 0; i < kSamples; ++i) {
      const Sample x = sampler.next();
      std::vector<double> terms = {x.p("tlp_" + r) * x.s("Mc" + r),
                                   x.p("tlp_" + r + "ox") * x.s("Mc" + r + "ox")};
      for (const auto& [p, s] : decays) terms.push_back(-x.P[p] * x.y[s]);
      expect_balance(x, weight_one(family), terms, r + " family", i);
    }
  }
}

TEST(Balances, RFamiliesLoseOnlyFreeRDecay) {
  const struct {
    const char* root;
    const char* tl;
    const char* tlox;
    const char* decay;
    const char* decay_n;
  } rows[] = {{"Ro", "tlr_Ro", "tlr_Roox", "uro_Ro", "uro_Ron"},
              {"Rt", "tlr_Rt", "tlr_Rtox", "urt_Rt", "urt_Rtn"}};
  for (const auto& row : rows) {
    const std::string r = row.root;
    // Every protein state that holds this R; the mRNAs (Mn..., Mc...) are not proteins.
    const auto family = states_where(
        [&](std::string_view n) { return contains(n, r) && !n.starts_with("M"); });
    ASSERT_EQ(family.size(), 18u) << r;
    Sampler sampler(12);
    for (int i = 0; i < kSamples; ++i) {
      const Sample x = sampler.next();
      // R held in a complex has no decay of its own and adds no term; binding and release only
      // shift R between members of the family.
      expect_balance(x, weight_one(family),
                     {x.p(row.tl) * x.s("Mc" + r), x.p(row.tlox) * x.s("Mc" + r + "ox"),
                      -x.p(row.decay) * x.s(r), -x.p(row.decay_n) * x.s(r + "n")},
                     r + " family", i);
    }
  }
}

TEST(Balances, RvMonomerUnitsLoseOnlyDecay) {
  // Weight of each Rv form: the number of monomers it holds.
  std::vector<std::pair<int, double>> family;
  // The dimer names repeat "Rv" after their first two letters: "RvnRvn" without them is "nRvn" and
  // weighs 2, while "Rvn" leaves "n", "Rv" leaves nothing, and both weigh 1.
  for (int k : states_where([](std::string_view n) { return n.starts_with("Rv"); }))
    family.emplace_back(k, contains(kStates[k].name.substr(2), "Rv") ? 2.0 : 1.0);
  ASSERT_EQ(family.size(), 4u);
  Sampler sampler(13);
  for (int i = 0; i < kSamples; ++i) {
    const Sample x = sampler.next();
    // The 4 is the dimer's decay at twice its rate constant, times the two monomers a dimer holds.
    // Dimer formation cancels: it takes two monomers of weight 1 and adds one dimer of weight 2.
    expect_balance(x, family,
                   {x.p("tlrv") * x.s("McRv"), x.p("tlrvox") * x.s("McRvox"),
                    -x.p("uRv_Rv") * x.s("Rv"), -x.p("uRv_Rvn") * x.s("Rvn"),
                    -4 * x.p("uRv_RvRv") * x.s("RvRv"), -4 * x.p("uRv_RvnRvn") * x.s("RvnRvn")},
                   "Rv monomer units", i);
  }
}

// The move out of the nucleus cancels within a pair. Samples take G up to 2, beyond what a
// fraction can be, so a gate can be negative: with G = 1.5 the gate of Po is -0.5 to the fifth,
// -0.03125. The identity is algebraic and holds there too.
TEST(Balances, EachMrnaPairLosesOnlyCytoplasmicDecay) {
  const struct {
    const char* gene;
    const char* decay;
    // A plain function pointer is enough because the lambdas below capture nothing.
    double (*gate)(const Sample&);
    bool light;
  } genes[] = {
      {"Ro", "umR_McRo",
       [](const Sample& x) { return (1 - x.s("G")) * std::pow(1 - x.s("GRv"), 3); }, false},
      {"Rt", "umR_McRt", [](const Sample& x) { return 1 - x.s("G"); }, false},
      {"Po", "umPo", [](const Sample& x) { return std::pow(1 - x.s("G"), 5); }, true},
      {"Pt", "umPt", [](const Sample& x) { return std::pow(1 - x.s("G"), 5); }, true},
      {"Rv", "umRv", [](const Sample& x) { return std::pow(1 - x.s("G"), 3); }, false},
  };
  Sampler sampler(14);
  for (int i = 0; i < kSamples; ++i) {
    const Sample x = sampler.next();
    for (const auto& g : genes) {
      const std::string gene = g.gene;
      std::vector<double> own = {x.p("tr" + gene) * g.gate(x), -x.p(g.decay) * x.s("Mc" + gene)};
      // Light adds to production directly, without the gate or a rate constant.
      if (g.light) own.push_back(x.FORCE);
      expect_balance(x, weight_one({state_at("Mn" + gene), state_at("Mc" + gene)}), own,
                     gene + " mRNA pair", i);
      // The ox copy is produced at a constant rate without a gate, but shares its gene's decay
      // constant.
      expect_balance(x, weight_one({state_at("Mn" + gene + "ox"), state_at("Mc" + gene + "ox")}),
                     {x.p("tr" + gene + "ox"), -x.p(g.decay) * x.s("Mc" + gene + "ox")},
                     gene + " ox mRNA pair", i);
    }
  }
}

// Terms k * state for every parameter named prefix + state that passes `keep`.
std::vector<double> moves(const Sample& x, std::string_view prefix, double sign,
                          bool (*keep)(std::string_view)) {
  std::vector<double> out;
  for (std::size_t k = 0; k < kNumParameters; ++k) {
    const std::string_view n = kParameters[k].name;
    // The prefix is tested first, so substr never starts past the end of the name. "nl_Rv" has the
    // prefix as well, and it is `keep` that drops it. What remains is looked up as a state:
    // "ne_PonpRon" contributes its constant times PonpRon.
    if (n.starts_with(prefix) && keep(n.substr(prefix.size())))
      out.push_back(sign * x.P[k] * x.s(n.substr(prefix.size())));
  }
  return out;
}

// Nuclear binding and release shift C between Cn and a complex, and a C-bound nuclear form that
// decays hands its C to Cn, so none of these changes the sum. Only moves between the compartments
// remain.
TEST(Balances, NuclearCChangesOnlyByMoves) {
  // Nuclear states that hold C: Cn itself and every nuclear complex with Cn.
  const auto family = states_where([](std::string_view n) { return contains(n, "Cn"); });
  ASSERT_EQ(family.size(), 13u);
  Sampler sampler(15);
  for (int i = 0; i < kSamples; ++i) {
    const Sample x = sampler.next();
    // In: the moves of the C-bound cytoplasmic forms; out: those of the nuclear ones.
    std::vector<double> terms =
        moves(x, "nl_", 1, [](std::string_view f) { return contains(f, "C"); });
    const std::vector<double> out =
        moves(x, "ne_", -1, [](std::string_view f) { return contains(f, "Cn"); });
    // Only forms modified once move in, which gives 6; all 12 nuclear complexes with Cn can move
    // out. The counts show a filter that matches the wrong names before the balance is tried.
    ASSERT_EQ(terms.size(), 6u);
    ASSERT_EQ(out.size(), 12u);
    terms.insert(terms.end(), out.begin(), out.end());
    expect_balance(x, weight_one(family), terms, "nuclear C", i);
  }
}

// Free Ro and Rt have no move of their own, so R crosses between the compartments only as part of
// a P complex, and its nuclear total changes otherwise only by the decay of free Ron or Rtn.
TEST(Balances, NuclearRChangesOnlyByMovesAndFreeDecay) {
  const struct {
    const char* cyt;
    const char* nuc;
    const char* decay;
    bool (*holds_cyt)(std::string_view);
    bool (*holds_nuc)(std::string_view);
  } rows[] = {
      {"Ro", "Ron", "uro_Ron", [](std::string_view f) { return contains(f, "Ro"); },
       [](std::string_view f) { return contains(f, "Ron"); }},
      {"Rt", "Rtn", "urt_Rtn", [](std::string_view f) { return contains(f, "Rt"); },
       [](std::string_view f) { return contains(f, "Rtn"); }},
  };
  for (const auto& row : rows) {
    const std::string nuc = row.nuc;
    const auto family = states_where([&](std::string_view n) { return contains(n, nuc); });
    ASSERT_EQ(family.size(), 9u) << nuc;
    Sampler sampler(16);
    for (int i = 0; i < kSamples; ++i) {
      const Sample x = sampler.next();
      std::vector<double> terms = moves(x, "nl_", 1, row.holds_cyt);
      const std::vector<double> out = moves(x, "ne_", -1, row.holds_nuc);
      // Into the nucleus go the Po and Pt forms modified once, with and without C; out of it go
      // those modified twice as well, hence 4 and 8.
      ASSERT_EQ(terms.size(), 4u) << nuc;
      ASSERT_EQ(out.size(), 8u) << nuc;
      terms.insert(terms.end(), out.begin(), out.end());
      terms.push_back(-x.p(row.decay) * x.s(nuc));
      expect_balance(x, weight_one(family), terms, "nuclear " + nuc, i);
    }
  }
}

// ---------------------------------------------------------------------------------
// The network as a list of fluxes, written from the reaction tables, independent of
// the equation lines.

constexpr int kFreeC = -1;   // the derived free cytoplasmic C
// State positions start at 0, so negative markers can stand in the same list of factors without
// being taken for a state.
constexpr int kRn = -2;      // the derived nuclear R
constexpr int kLight = -3;   // FORCE

using Gate = double (*)(const std::vector<double>& y);

// One term of the equations: the coefficient times the rate constant, Nf where it applies, the
// factors and the gate, multiplied out by evaluate_flux(). What the flux does to the states is
// kept apart in `effect`, so a quantity can set its speed without being used up.
struct Flux {
  // Must be unique, since Network finds fluxes by it. It is the parameter's name, with the state
  // added where one constant drives two fluxes, as in "tmc_MnRo*MnRoox".
  std::string key;                           // how the output table names it
  int param = -1;                            // rate constant, or -1 for none
  double coefficient = 1;                    // constant factor of the flux
  bool nf = false;                           // a nuclear association, carries Nf
  // A state may stand here twice, as Rv does for the square in dimer formation.
  std::vector<int> factors;                  // states, or kFreeC, kRn, kLight
  Gate gate = nullptr;                       // a gene's gate
  // Free cytoplasmic C never appears here: it is not a state but what is left of Ct, so it changes
  // by itself when a holder of C does.
  std::vector<std::pair<int, double>> effect;  // (state, stoichiometry)
};

// Picks out the three names that are not in the state table, for which state_at() would throw.
int factor_at(std::string_view name) {
  if (name == "C") return kFreeC;
  if (name == "Rn") return kRn;
  if (name == "FORCE") return kLight;
  return state_at(name);
}

class Network {
 public:
  Network() { build(); }
  const std::vector<Flux>& fluxes() const { return fluxes_; }
  // The reference points into fluxes_ and stays good while the Network lives, since only the
  // constructor adds fluxes.
  const Flux& by_key(const std::string& key) const {
    const auto it = index_.find(key);
    if (it == index_.end()) throw std::out_of_range("no flux " + key);
    return fluxes_[it->second];
  }

 private:
  // A flux param * factors..., taken from the states `from` and given to `to`.
  Flux& gives(const std::string& param, std::vector<std::string> factors,
              std::vector<std::string> from, std::vector<std::string> to,
              std::string key = "") {
    Flux f;
    f.key = key.empty() ? param : key;
    // The empty name is for the light term, which has no rate constant and keeps param at -1.
    if (!param.empty()) f.param = param_at(param);
    for (const auto& n : factors) f.factors.push_back(factor_at(n));
    for (const auto& n : from) f.effect.emplace_back(state_at(n), -1.0);
    for (const auto& n : to) f.effect.emplace_back(state_at(n), 1.0);
    // emplace() leaves an existing entry alone and reports false in `second`, so a flux listed
    // twice throws instead of counting twice in a derivative. The size is read before the push
    // below and is therefore the position of the new flux.
    if (!index_.emplace(f.key, fluxes_.size()).second)
      throw std::logic_error("flux listed twice: " + f.key);
    fluxes_.push_back(std::move(f));
    // Good only until the next gives(), whose push_back may move the whole vector. build()
    // finishes its changes to one flux before it adds another, and has to stay that way.
    return fluxes_.back();
  }

  void build() {
    // Gene sites: occupation uses nothing up.
    gives("bin", {"Rn"}, {}, {"G"}).gate = [](const std::vector<double>& y) { return 1 - y[state_at("G")]; };
    gives("unbin", {"G"}, {"G"}, {});
    gives("binRv", {"RvnRvn"}, {}, {"GRv"}).gate = [](const std::vector<double>& y) {
      return 1 - y[state_at("GRv")];
    };
    gives("unbinRv", {"GRv"}, {"GRv"}, {});

    // The five genes: gated production, light, move, decay, translation, and the ox copy.
    const struct {
      const char* gene;
      Gate gate;
      const char* decay;
      const char* tl;
      const char* tlox;
      const char* protein;
      bool light;
    } genes[] = {
        {"Ro",
         [](const std::vector<double>& y) { return (1 - y[state_at("G")]) * std::pow(1 - y[state_at("GRv")], 3); },
         "umR_McRo", "tlr_Ro", "tlr_Roox", "Ro", false},
        {"Rt", [](const std::vector<double>& y) { return 1 - y[state_at("G")]; }, "umR_McRt", "tlr_Rt",
         "tlr_Rtox", "Rt", false},
        {"Po", [](const std::vector<double>& y) { return std::pow(1 - y[state_at("G")], 5); }, "umPo", "tlp_Po",
         "tlp_Poox", "Po", true},
        {"Pt", [](const std::vector<double>& y) { return std::pow(1 - y[state_at("G")], 5); }, "umPt", "tlp_Pt",
         "tlp_Ptox", "Pt", true},
        {"Rv", [](const std::vector<double>& y) { return std::pow(1 - y[state_at("G")], 3); }, "umRv", "tlrv",
         "tlrvox", "Rv", false},
    };
    for (const auto& g : genes) {
      const std::string gene = g.gene;
      gives("tr" + gene, {}, {}, {"Mn" + gene}).gate = g.gate;
      // A flux of its own beside the gated production; both feed the same nuclear mRNA.
      if (g.light) gives("", {"FORCE"}, {}, {"Mn" + gene}, "FORCE>Mn" + gene);
      gives("tr" + gene + "ox", {}, {}, {"Mn" + gene + "ox"});
      for (const std::string ox : {"", "ox"}) {
        const std::string mn = "Mn" + gene + ox, mc = "Mc" + gene + ox;
        // One constant moves both copies, so the key carries the state: "tmc_MnRo*MnRo" and
        // "tmc_MnRo*MnRoox". Under the bare parameter name the second would throw as a duplicate.
        // The decay below works the same way.
        gives("tmc_Mn" + gene, {mn}, {mn}, {mc}, "tmc_Mn" + gene + "*" + mn);
        gives(g.decay, {mc}, {mc}, {}, std::string(g.decay) + "*" + mc);
        // Translation has a separate constant for each copy, so the parameter's name will do as
        // key. Nothing is taken from the mRNA, because making protein does not use it up.
        gives(ox.empty() ? g.tl : g.tlox, {mc}, {}, {g.protein});
      }
    }

    // Rv: two monomers form one dimer, moves, decay (the dimers at twice the rate).
    auto& dimer = gives("arv_Rv", {"Rv", "Rv"}, {}, {"RvRv"});
    // Per unit of flux the dimer gains 1 and the monomer loses 2. With a constant of 0.5 and Rv at
    // 2 the flux is 0.5 * 2 * 2 = 2, so RvRv changes by +2 and Rv by -4.
    dimer.effect.emplace_back(state_at("Rv"), -2.0);
    gives("drv_RvRv", {"RvRv"}, {"RvRv"}, {}).effect.emplace_back(state_at("Rv"), 2.0);
    auto& dimer_n = gives("arv_Rvn", {"Rvn", "Rvn"}, {}, {"RvnRvn"});
    dimer_n.effect.emplace_back(state_at("Rvn"), -2.0);
    dimer_n.nf = true;
    gives("drv_RvnRvn", {"RvnRvn"}, {"RvnRvn"}, {}).effect.emplace_back(state_at("Rvn"), 2.0);
    gives("nl_Rv", {"Rv"}, {"Rv"}, {"Rvn"});
    gives("ne_Rvn", {"Rvn"}, {"Rvn"}, {"Rv"});
    gives("nl_RvRv", {"RvRv"}, {"RvRv"}, {"RvnRvn"});
    gives("ne_RvnRvn", {"RvnRvn"}, {"RvnRvn"}, {"RvRv"});
    gives("uRv_Rv", {"Rv"}, {"Rv"}, {});
    gives("uRv_Rvn", {"Rvn"}, {"Rvn"}, {});
    // The doubling sits in the coefficient and not in the effect, so the rate output of this
    // decay, which is built from the flux alone, carries the 2 as well.
    gives("uRv_RvRv", {"RvRv"}, {"RvRv"}, {}).coefficient = 2;
    gives("uRv_RvnRvn", {"RvnRvn"}, {"RvnRvn"}, {}).coefficient = 2;

    // Cytoplasm, binding of C: form + C gives complex.
    const char* c_binding[][4] = {
        {"Po", "PoC", "ac_Po", "dc_PoC"},
        {"Pt", "PtC", "ac_Pt", "dc_PtC"},
        {"Pop", "PopC", "ac_Pop", "dc_PopC"},
        {"Ptp", "PtpC", "ac_Ptp", "dc_PtpC"},
        {"Popp", "PoppC", "ac_Popp", "dc_PoppC"},
        {"Ptpp", "PtppC", "ac_Ptpp", "dc_PtppC"},
        {"PopRo", "PopCRo", "ac_PopRo", "dc_PopCRo"},
        {"PtpRo", "PtpCRo", "ac_PtpRo", "dc_PtpCRo"},
        {"PopRt", "PopCRt", "ac_PopRt", "dc_PopCRt"},
        {"PtpRt", "PtpCRt", "ac_PtpRt", "dc_PtpCRt"},
        {"PoppRo", "PoppCRo", "ac_PoppRo", "dc_PoppCRo"},
        {"PoppRt", "PoppCRt", "ac_PoppRt", "dc_PoppCRt"},
        {"PtppRo", "PtppCRo", "ac_PtppRo", "dc_PtppCRo"},
        {"PtppRt", "PtppCRt", "ac_PtppRt", "dc_PtppCRt"},
    };
    for (const auto& r : c_binding) {
      // C is a factor but is not taken from anything: when PoC rises, free C, computed as Ct minus
      // its holders, falls without an entry. R and Cn are states, so their bindings below must
      // list them as taken.
      gives(r[2], {r[0], "C"}, {r[0]}, {r[1]});
      gives(r[3], {r[1]}, {r[1]}, {r[0]});
    }
    // Cytoplasm, binding of R: form + R gives complex.
    const char* r_binding[][5] = {
        {"Pop", "Ro", "PopRo", "ar_PopRo", "dr_PopRo"},
        {"Ptp", "Ro", "PtpRo", "ar_PtpRo", "dr_PtpRo"},
        {"Pop", "Rt", "PopRt", "ar_PopRt", "dr_PopRt"},
        {"Ptp", "Rt", "PtpRt", "ar_PtpRt", "dr_PtpRt"},
        {"Popp", "Ro", "PoppRo", "ar_PoppRo", "dr_PoppRo"},
        {"Popp", "Rt", "PoppRt", "ar_PoppRt", "dr_PoppRt"},
        {"Ptpp", "Ro", "PtppRo", "ar_PtppRo", "dr_PtppRo"},
        {"Ptpp", "Rt", "PtppRt", "ar_PtppRt", "dr_PtppRt"},
        {"PopC", "Ro", "PopCRo", "ar_PopCRo", "dr_PopCRo"},
        {"PtpC", "Ro", "PtpCRo", "ar_PtpCRo", "dr_PtpCRo"},
        {"PopC", "Rt", "PopCRt", "ar_PopCRt", "dr_PopCRt"},
        {"PtpC", "Rt", "PtpCRt", "ar_PtpCRt", "dr_PtpCRt"},
        {"PoppC", "Ro", "PoppCRo", "ar_PoppCRo", "dr_PoppCRo"},
        {"PtppC", "Ro", "PtppCRo", "ar_PtppCRo", "dr_PtppCRo"},
        {"PoppC", "Rt", "PoppCRt", "ar_PoppCRt", "dr_PoppCRt"},
        {"PtppC", "Rt", "PtppCRt", "ar_PtppCRt", "dr_PtppCRt"},
    };
    for (const auto& r : r_binding) {
      gives(r[3], {r[0], r[1]}, {r[0], r[1]}, {r[2]});
      gives(r[4], {r[2]}, {r[2]}, {r[0], r[1]});
    }
    // Modification, one way, only while bound to C (Cn in the nucleus).
    const char* modification[][3] = {
        {"hoo", "PoC", "PopC"},
        {"hot", "PtC", "PtpC"},
        {"hto_PopC", "PopC", "PoppC"},
        {"ht_PtpC", "PtpC", "PtppC"},
        {"hto_PopCRo", "PopCRo", "PoppCRo"},
        {"ht_PtpCRo", "PtpCRo", "PtppCRo"},
        {"hto_PopCRt", "PopCRt", "PoppCRt"},
        {"ht_PtpCRt", "PtpCRt", "PtppCRt"},
        {"hto_PonpCn", "PonpCn", "PonppCn"},
        {"ht_PtnpCn", "PtnpCn", "PtnppCn"},
        {"hto_PonpCnRon", "PonpCnRon", "PonppCnRon"},
        {"ht_PtnpCnRon", "PtnpCnRon", "PtnppCnRon"},
        {"hto_PonpCnRtn", "PonpCnRtn", "PonppCnRtn"},
        {"ht_PtnpCnRtn", "PtnpCnRtn", "PtnppCnRtn"},
    };
    for (const auto& r : modification) gives(r[0], {r[1]}, {r[1]}, {r[2]});
    // Decay of the forms that decay; a C-bound nuclear form gives its C back to Cn.
    const char* decay[][2] = {
        {"upu_Po", "Po"},       {"upu_Pt", "Pt"},       {"upu_PoC", "PoC"},
        {"upu_PtC", "PtC"},     {"up_PopC", "PopC"},    {"up_PtpC", "PtpC"},
        {"up_Pop", "Pop"},      {"up_Ptp", "Ptp"},      {"up_PoppC", "PoppC"},
        {"up_PtppC", "PtppC"},  {"up_Popp", "Popp"},    {"up_Ptpp", "Ptpp"},
        {"uro_Ro", "Ro"},       {"urt_Rt", "Rt"},       {"up_Ponp", "Ponp"},
        {"up_Ptnp", "Ptnp"},    {"up_Ponpp", "Ponpp"},  {"up_Ptnpp", "Ptnpp"},
        {"uro_Ron", "Ron"},     {"urt_Rtn", "Rtn"},
    };
    // A cytoplasmic form that decays with C on it needs no entry for the C: as PoC falls, the
    // derived free C rises.
    for (const auto& r : decay) gives(r[0], {r[1]}, {r[1]}, {});
    const char* c_bound_decay[][2] = {{"up_PonpCn", "PonpCn"},
                                      {"up_PtnpCn", "PtnpCn"},
                                      {"up_PonppCn", "PonppCn"},
                                      {"up_PtnppCn", "PtnppCn"}};
    // Cn is a state, so the C set free here must be given back explicitly; without it the nuclear
    // C balance would not close.
    for (const auto& r : c_bound_decay) gives(r[0], {r[1]}, {r[1]}, {"Cn"});

    // Moves between the compartments: cytoplasmic form, nuclear form, whether it moves in.
    const struct {
      const char* cyt;
      const char* nuc;
      bool in;
    } moves_table[] = {
        {"Pop", "Ponp", true},           {"Ptp", "Ptnp", true},
        {"PopC", "PonpCn", true},        {"PtpC", "PtnpCn", true},
        {"PopRo", "PonpRon", true},      {"PtpRo", "PtnpRon", true},
        {"PopRt", "PonpRtn", true},      {"PtpRt", "PtnpRtn", true},
        {"PopCRo", "PonpCnRon", true},   {"PtpCRo", "PtnpCnRon", true},
        {"PopCRt", "PonpCnRtn", true},   {"PtpCRt", "PtnpCnRtn", true},
        {"Popp", "Ponpp", false},        {"Ptpp", "Ptnpp", false},
        {"PoppC", "PonppCn", false},     {"PtppC", "PtnppCn", false},
        {"PoppRo", "PonppRon", false},   {"PoppRt", "PonppRtn", false},
        {"PtppRo", "PtnppRon", false},   {"PtppRt", "PtnppRtn", false},
        {"PoppCRo", "PonppCnRon", false}, {"PtppCRo", "PtnppCnRon", false},
        {"PoppCRt", "PonppCnRtn", false}, {"PtppCRt", "PtnppCnRtn", false},
    };
    for (const auto& m : moves_table) {
      // Forms modified once go both ways and get two fluxes; those modified twice only leave the
      // nucleus. Flagging one of the latter as moving in would ask for a parameter such as
      // "nl_Popp", which is not in the table, and throw.
      if (m.in) gives(std::string("nl_") + m.cyt, {m.cyt}, {m.cyt}, {m.nuc});
      gives(std::string("ne_") + m.nuc, {m.nuc}, {m.nuc}, {m.cyt});
    }

    // Nucleus, binding of Cn: form + Cn gives complex, at a rate carrying Nf.
    const char* cn_binding[][4] = {
        {"Ponp", "PonpCn", "ac_PonpCn", "dc_PonpCn"},
        {"Ptnp", "PtnpCn", "ac_PtnpCn", "dc_PtnpCn"},
        {"Ponpp", "PonppCn", "ac_PonppCn", "dc_PonppCn"},
        {"Ptnpp", "PtnppCn", "ac_PtnppCn", "dc_PtnppCn"},
        {"PonpRon", "PonpCnRon", "ac_PonpCnRon", "dc_PonpCnRon"},
        {"PtnpRon", "PtnpCnRon", "ac_PtnpCnRon", "dc_PtnpCnRon"},
        {"PonpRtn", "PonpCnRtn", "ac_PonpCnRtn", "dc_PonpCnRtn"},
        {"PtnpRtn", "PtnpCnRtn", "ac_PtnpCnRtn", "dc_PtnpCnRtn"},
        {"PonppRon", "PonppCnRon", "ac_PonppCnRon", "dc_PonppCnRon"},
        {"PtnppRon", "PtnppCnRon", "ac_PtnppCnRon", "dc_PtnppCnRon"},
        {"PonppRtn", "PonppCnRtn", "ac_PonppCnRtn", "dc_PonppCnRtn"},
        {"PtnppRtn", "PtnppCnRtn", "ac_PtnppCnRtn", "dc_PtnppCnRtn"},
    };
    for (const auto& r : cn_binding) {
      // Nuclear binding constants are named after the complex formed, as ac_PonpCn, whereas the
      // cytoplasmic ones are named after the form that binds, as ac_Pop.
      gives(r[2], {r[0], "Cn"}, {r[0], "Cn"}, {r[1]}).nf = true;
      gives(r[3], {r[1]}, {r[1]}, {r[0], "Cn"});
    }
    // Nucleus, binding of R, at a rate carrying Nf.
    const char* rn_binding[][5] = {
        {"Ponp", "Ron", "PonpRon", "ar_PonpRon", "dr_PonpRon"},
        {"Ptnp", "Ron", "PtnpRon", "ar_PtnpRon", "dr_PtnpRon"},
        {"Ponp", "Rtn", "PonpRtn", "ar_PonpRtn", "dr_PonpRtn"},
        {"Ptnp", "Rtn", "PtnpRtn", "ar_PtnpRtn", "dr_PtnpRtn"},
        {"Ponpp", "Ron", "PonppRon", "ar_PonppRon", "dr_PonppRon"},
        {"Ptnpp", "Ron", "PtnppRon", "ar_PtnppRon", "dr_PtnppRon"},
        {"Ponpp", "Rtn", "PonppRtn", "ar_PonppRtn", "dr_PonppRtn"},
        {"Ptnpp", "Rtn", "PtnppRtn", "ar_PtnppRtn", "dr_PtnppRtn"},
        {"PonpCn", "Ron", "PonpCnRon", "ar_PonpCnRon", "dr_PonpCnRon"},
        {"PtnpCn", "Ron", "PtnpCnRon", "ar_PtnpCnRon", "dr_PtnpCnRon"},
        {"PonpCn", "Rtn", "PonpCnRtn", "ar_PonpCnRtn", "dr_PonpCnRtn"},
        {"PtnpCn", "Rtn", "PtnpCnRtn", "ar_PtnpCnRtn", "dr_PtnpCnRtn"},
        {"PonppCn", "Ron", "PonppCnRon", "ar_PonppCnRon", "dr_PonppCnRon"},
        {"PtnppCn", "Ron", "PtnppCnRon", "ar_PtnppCnRon", "dr_PtnppCnRon"},
        {"PonppCn", "Rtn", "PonppCnRtn", "ar_PonppCnRtn", "dr_PonppCnRtn"},
        {"PtnppCn", "Rtn", "PtnppCnRtn", "ar_PtnppCnRtn", "dr_PtnppCnRtn"},
    };
    for (const auto& r : rn_binding) {
      gives(r[3], {r[0], r[1]}, {r[0], r[1]}, {r[2]}).nf = true;
      gives(r[4], {r[2]}, {r[2]}, {r[0], r[1]});
    }
  }

  std::vector<Flux> fluxes_;
  // Holds positions and not pointers, which would go stale when fluxes_ reallocates as it grows.
  std::map<std::string, std::size_t> index_;
};

// The derived totals, from the names: C-holding states have a C in their name, nuclear
// R states hold Ron or Rtn.
const std::vector<int>& c_holders() {
  // Built on the first call and kept, since every evaluation of a flux asks for it.
  static const auto v = states_where([](std::string_view n) { return contains(n, "C"); });
  return v;
}
const std::vector<int>& nuclear_r() {
  static const auto v = states_where(
      [](std::string_view n) { return contains(n, "Ron") || contains(n, "Rtn"); });
  return v;
}

struct FluxValue {
  double value;      // the flux
  double magnitude;  // a bound on its absolute value and on the rounding it carries
};

FluxValue evaluate_flux(const Flux& f, const Sample& x) {
  // The bound adds where the value subtracts. Ct is at most 2 and 27 states averaging about 1 are
  // taken from it, so C is usually negative, and its rounding error follows the size of the terms
  // and not of what is left.
  double C = x.p("Ct"), c_bound = std::abs(x.p("Ct"));
  for (int k : c_holders()) {
    C -= x.y[k];
    c_bound += std::abs(x.y[k]);
  }
  double Rn = 0;
  // Sampled states are never below 0, so this sum cannot cancel and its own size serves as the
  // bound.
  for (int k : nuclear_r()) Rn += x.y[k];

  double v = f.coefficient, m = std::abs(f.coefficient);
  if (f.param >= 0) {
    v *= x.P[f.param];
    m *= std::abs(x.P[f.param]);
  }
  if (f.nf) {
    v *= x.p("Nf");
    m *= std::abs(x.p("Nf"));
  }
  for (int k : f.factors) {
    const double value = k == kFreeC ? C : k == kRn ? Rn : k == kLight ? x.FORCE : x.y[k];
    v *= value;
    // C carries the rounding of its 28-term sum: bound it by the terms themselves.
    m *= k == kFreeC ? c_bound : std::abs(value);
  }
  if (f.gate) {
    const double g = f.gate(x.y);
    v *= g;
    m *= std::abs(g);
  }
  return {v, m};
}

TEST(Network, DerivedTotalsHoldTheListedStates) {
  EXPECT_EQ(c_holders().size(), 27u);  // 26 bound forms and Cn
  EXPECT_EQ(nuclear_r().size(), 18u);
}

// A reaction left out of build() shows up as a parameter missing from `used`. Ct and Nf are not
// the rate constant of any flux, so they count as used when some flux depends on free C or carries
// Nf.
TEST(Network, EveryParameterDrivesSomeFlux) {
  const Network net;
  std::set<int> used;
  bool any_nf = false, any_c = false;
  for (const Flux& f : net.fluxes()) {
    if (f.param >= 0) used.insert(f.param);
    any_nf = any_nf || f.nf;
    for (int k : f.factors) any_c = any_c || k == kFreeC;
    EXPECT_FALSE(f.effect.empty()) << f.key << " changes no state";
  }
  if (any_nf) used.insert(param_at("Nf"));
  if (any_c) used.insert(param_at("Ct"));
  for (std::size_t k = 0; k < kNumParameters; ++k)
    EXPECT_TRUE(used.count(static_cast<int>(k))) << "parameter " << kParameters[k].name;
}

TEST(Network, EveryDerivativeIsTheSumOfItsFluxes) {
  const Network net;
  Sampler sampler(21);
  for (int i = 0; i < kSamples; ++i) {
    const Sample x = sampler.next();
    std::vector<double> expected(kNumStates, 0.0), scale(kNumStates, 0.0);
    for (const Flux& f : net.fluxes()) {
      const FluxValue fv = evaluate_flux(f, x);
      for (const auto& [k, stoich] : f.effect) {
        expected[k] += stoich * fv.value;
        // Added without sign, so the tolerance also covers gains and losses that nearly cancel.
        scale[k] += std::abs(stoich) * fv.magnitude;
      }
    }
    for (std::size_t k = 0; k < kNumStates; ++k)
      ASSERT_LE(std::abs(x.dydt[k] - expected[k]), kRelTol * scale[k])
          << "dydt(" << k + 1 << "), state " << kStates[k].name << ", sample " << i
          << ": equations give " << x.dydt[k] << ", the fluxes " << expected[k];
  }
}

// Part of an output: a signed flux, or a state.
struct OutputTerm {
  double sign;
  std::string flux;  // empty for a state
  // From 0 up this is a state term and `flux` is not read; at -1 the term is a flux.
  int state = -1;
};

// The twin of a Po-form output term: Pt for Po, hot for hoo, ht_ for hto_; of a Ro-form
// one: Rt for Ro and urt_ for uro_.
std::string twin(std::string s) {
  auto replace_all = [&](const std::string& a, const std::string& b) {
    // The search resumes behind the inserted text, so a replacement that contained its own pattern
    // could not loop for ever.
    for (std::size_t at = s.find(a); at != s.npos; at = s.find(a, at + b.size()))
      s.replace(at, a.size(), b);
  };
  // The two kinds need separate rules because a Po form may hold Ro: "hto_PopCRo" becomes
  // "ht_PtpCRo" and keeps its Ro, while "uro_Ron" becomes "urt_Rtn".
  if (s.starts_with("uro_")) {
    replace_all("uro_", "urt_");
    replace_all("Ro", "Rt");
  } else {
    replace_all("hto_", "ht_");
    replace_all("hoo", "hot");
    replace_all("Po", "Pt");
  }
  return s;
}

// Output k (74 to 251) as fluxes of the network or states.
std::map<int, std::vector<OutputTerm>> output_table() {
  std::map<int, std::vector<OutputTerm>> table;
  auto add = [&](int k, std::vector<OutputTerm> terms) {
    if (!table.emplace(k, std::move(terms)).second)
      throw std::logic_error("output listed twice: " + std::to_string(k));
  };
  auto one = [](const std::string& f) { return std::vector<OutputTerm>{{1, f}}; };
  auto net = [](const std::string& a, const std::string& b) {
    return std::vector<OutputTerm>{{1, a}, {-1, b}};
  };

  // The mRNA processes, four per gene in the order Ro, Rt, Po, Pt, Rv.
  const struct {
    const char* gene;
    const char* decay;
    const char* tl;
  } genes[] = {{"Ro", "umR_McRo", "tlr_Ro"},
               {"Rt", "umR_McRt", "tlr_Rt"},
               {"Po", "umPo", "tlp_Po"},
               {"Pt", "umPt", "tlp_Pt"},
               {"Rv", "umRv", "tlrv"}};
  // Four outputs for each of five genes take 74 to 93, so the Rv block continues at 94.
  int k = 74;
  for (const auto& g : genes) {
    const std::string gene = g.gene;
    std::vector<OutputTerm> production = one("tr" + gene);
    // This output is total production, gated and light-driven together, although the network lists
    // them as two fluxes.
    if (gene == "Po" || gene == "Pt") production.push_back({1, "FORCE>Mn" + gene});
    add(k++, production);
    add(k++, one("tmc_Mn" + gene + "*Mn" + gene));
    add(k++, one(std::string(g.decay) + "*Mc" + gene));
    add(k++, one(g.tl));
  }
  // Rv monomers and dimers.
  add(94, net("arv_Rv", "drv_RvRv"));
  add(95, net("nl_Rv", "ne_Rvn"));
  add(96, one("uRv_Rv"));
  add(97, net("arv_Rvn", "drv_RvnRvn"));
  add(98, one("uRv_Rvn"));
  add(99, net("nl_RvRv", "ne_RvnRvn"));
  // An output is a flux and not the change of a state: this one includes the coefficient 2 of the
  // dimer's decay, while 94 does not include the two monomers that a dimer takes.
  add(100, one("uRv_RvRv"));
  add(101, one("uRv_RvnRvn"));
  // P, R and C forms: the first of each pair; the second is its twin.
  const std::vector<std::pair<const char*, const char*>> pairs = {
      {"upu_Po", ""},            {"ac_Po", "dc_PoC"},          {"hoo", ""},
      {"upu_PoC", ""},           {"ac_Pop", "dc_PopC"},        {"up_PopC", ""},
      {"up_Pop", ""},            {"hto_PopC", ""},             {"up_PoppC", ""},
      {"ac_Popp", "dc_PoppC"},   {"ar_PopRo", "dr_PopRo"},     {"ar_PopRt", "dr_PopRt"},
      {"ar_PoppRo", "dr_PoppRo"}, {"ar_PoppRt", "dr_PoppRt"},  {"up_Popp", ""},
      {"ac_PopRo", "dc_PopCRo"}, {"ac_PopRt", "dc_PopCRt"},    {"ar_PopCRo", "dr_PopCRo"},
      {"ar_PopCRt", "dr_PopCRt"}, {"hto_PopCRo", ""},          {"hto_PopCRt", ""},
      {"ac_PoppRo", "dc_PoppCRo"}, {"ac_PoppRt", "dc_PoppCRt"},
      {"ar_PoppCRo", "dr_PoppCRo"}, {"ar_PoppCRt", "dr_PoppCRt"}, {"uro_Ro", ""},
      {"nl_PopC", "ne_PonpCn"},  {"ac_PonpCn", "dc_PonpCn"},   {"up_PonpCn", ""},
      {"nl_Pop", "ne_Ponp"},     {"up_Ponp", ""},              {"hto_PonpCn", ""},
      {"ne_PonppCn", ""},        {"ac_PonppCn", "dc_PonppCn"}, {"up_PonppCn", ""},
      {"ar_PonpRon", "dr_PonpRon"}, {"ar_PonpRtn", "dr_PonpRtn"},
      {"nl_PopRo", "ne_PonpRon"}, {"nl_PopRt", "ne_PonpRtn"},
      {"ar_PonppRon", "dr_PonppRon"}, {"ar_PonppRtn", "dr_PonppRtn"},
      {"ne_PonppRon", ""},       {"ne_PonppRtn", ""},          {"ne_Ponpp", ""},
      {"up_Ponpp", ""},          {"ac_PonpCnRon", "dc_PonpCnRon"},
      {"ac_PonpCnRtn", "dc_PonpCnRtn"}, {"ar_PonpCnRon", "dr_PonpCnRon"},
      {"ar_PonpCnRtn", "dr_PonpCnRtn"}, {"nl_PopCRo", "ne_PonpCnRon"},
      {"nl_PopCRt", "ne_PonpCnRtn"}, {"hto_PonpCnRon", ""},    {"hto_PonpCnRtn", ""},
      {"ac_PonppCnRon", "dc_PonppCnRon"}, {"ac_PonppCnRtn", "dc_PonppCnRtn"},
      {"ar_PonppCnRon", "dr_PonppCnRon"}, {"ar_PonppCnRtn", "dr_PonppCnRtn"},
      {"ne_PonppCnRon", ""},     {"ne_PonppCnRtn", ""},        {"uro_Ron", ""},
  };
  // 60 pairs with two outputs each take 102 to 221: upu_Po is 102, its twin upu_Pt 103, and ac_Po
  // less dc_PoC 104.
  k = 102;
  for (const auto& [a, b] : pairs) {
    const std::string first = a, second = b;
    add(k++, second.empty() ? one(first) : net(first, second));
    add(k++, second.empty() ? one(twin(first)) : net(twin(first), twin(second)));
  }
  // The ox copies, six per gene in the order Po, Pt, Ro, Rt, Rv.
  for (const char* g : {"Po", "Pt", "Ro", "Rt", "Rv"}) {
    const std::string gene = g;
    // The ox blocks follow another gene order than the array above, so the row is found by name.
    // All five names are in that array, which the dereference relies on.
    const auto& row = *std::find_if(std::begin(genes), std::end(genes),
                                    [&](const auto& r) { return gene == r.gene; });
    const std::string mn = "Mn" + gene + "ox", mc = "Mc" + gene + "ox";
    add(k++, {{1, "", state_at(mn)}});
    add(k++, one("tr" + gene + "ox"));
    add(k++, one("tmc_Mn" + gene + "*" + mn));
    add(k++, {{1, "", state_at(mc)}});
    add(k++, one(std::string(row.decay) + "*" + mc));
    // An ox constant is the plain one with "ox" added: "tlr_Ro" gives "tlr_Roox" and "tlrv" gives
    // "tlrvox".
    add(k++, one(std::string(row.tl) + "ox"));
  }
  return table;
}

TEST(Network, OutputTableCoversEveryRateOutputOnce) {
  const auto table = output_table();
  // The keys are unique, so 178 of them running from 74 to 251 leave no gap: 251 - 74 + 1 = 178.
  ASSERT_EQ(table.size(), 178u);
  EXPECT_EQ(table.begin()->first, 74);
  EXPECT_EQ(table.rbegin()->first, 251);
  const Network net;
  for (const auto& [k, terms] : table)
    for (const OutputTerm& t : terms) {
      if (t.state < 0) {
        // Reports a misspelt flux together with its output number here, where the next test would
        // only stop on the exception.
        EXPECT_NO_THROW(net.by_key(t.flux)) << "output " << k;
      }
    }
}

TEST(Network, EveryOutputIsItsStateOrItsFluxes) {
  const Network net;
  const auto table = output_table();
  Sampler sampler(22);
  for (int i = 0; i < kSamples; ++i) {
    const Sample x = sampler.next();
    // These outputs repeat the states G to Cn, and a copy does not round, so equality is exact.
    // The ten ox mRNAs come later, among outputs 222 to 251.
    for (int k = 1; k <= 73; ++k)
      ASSERT_EQ(x.OUTPUT[k - 1], x.y[k - 1]) << "output " << k << ", sample " << i;
    for (const auto& [k, terms] : table) {
      double expected = 0, scale = 0;
      for (const OutputTerm& t : terms) {
        const FluxValue fv =
            t.state >= 0 ? FluxValue{x.y[t.state], std::abs(x.y[t.state])}
                         : evaluate_flux(net.by_key(t.flux), x);
        expected += t.sign * fv.value;
        scale += fv.magnitude;
      }
      // A net output can be far smaller than the two fluxes it is the difference of; scale adds
      // the sizes of both, so the bound follows the fluxes.
      ASSERT_LE(std::abs(x.OUTPUT[k - 1] - expected), kRelTol * scale)
          << "output " << k << ", sample " << i << ": block gives " << x.OUTPUT[k - 1]
          << ", the fluxes " << expected;
    }
  }
}

}  // namespace
}  // namespace simdriver
