// The model's output block: the required entries of OUTPUT, states and process rates.
#include "outputs/output_block.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "driver/run_state.h"
#include "model/layout.h"
#include "outputs/output_names.h"

namespace simdriver::outputs {

using namespace simdriver::model;

// Fills the required entries of OUTPUT from the states, parameters, FORCE and C of one evaluation,
// and can print the whole vector partway through. output_block tests each flag in OPREQUIRED and
// writes the matching entry; an entry whose flag is 0 keeps its earlier value. One flag, at
// kDisplayedOutput, also makes it call display_output, which writes OUTPUT as text to the run's
// display stream. displays_output answers from the flags alone whether that printing would happen.
// The order of the statements matters because of that print in the middle.
void display_output(RunState& state) {
  // The text is built in a string kept in the run state, so repeated displays can reuse its
  // storage.
  std::string& line = state.display_buffer;
  line.assign("OUTPUT =\n");
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 is enough.
  char buf[32];
  // Goes over all entries, required or not, so values left from earlier evaluations are printed
  // too.
  for (std::size_t i = 0; i < state.OUTPUT.size(); ++i) {
    // Puts the space before every entry but the first, so the line has no trailing space: 0.5 and
    // 1 give "0.5 1".
    if (i != 0) line.push_back(' ');
    // Shortest text that reads back as the same double.
    const auto r = std::to_chars(buf, buf + sizeof buf, state.OUTPUT[i]);
    // to_chars writes no terminating null, so the end of the text has to come from r.ptr.
    line.append(buf, r.ptr);
  }
  line.push_back('\n');
  // The heading and the values go out in a single write, with the length given explicitly.
  std::fwrite(line.data(), 1, line.size(), state.display);
}

bool displays_output(const RunState& state) {
  // The size test comes first and guards the index: with kDisplayedOutput - 1 flags or fewer the
  // answer is false and nothing is read past the end.
  return state.OPREQUIRED.size() >= kDisplayedOutput && state.OPREQUIRED[kDisplayedOutput - 1] != 0;
}

// FORCE and C arrive already computed and are used as given. The parameters are read from P and
// not from the run state, so a perturbed value shows up in the outputs when the caller passes it
// there.
void output_block(RunState& state, const double* y, const double* P, double FORCE, double C) {
  // Raw pointers carry no bounds check. Both vectors must have all 251 entries before the call,
  // because even flag 251 is tested on every call, whether or not anything is required.
  const double* OPREQUIRED = state.OPREQUIRED.data();
  double* OUTPUT = state.OUTPUT.data();
  using std::pow;
  SIMDRIVER_BIND_NAMES(double, y, P)

  // Outputs 1 to 73 are the states 1 to 73.
  for (std::size_t i = 0; i < kNumStateOutputs; ++i)
    if (OPREQUIRED[i] != 0) OUTPUT[i] = y[i];

  // Output k, computed only when its flag is set.
#define SIMDRIVER_OUTPUT(k, expression) \
  if (OPREQUIRED[(k) - 1] != 0) OUTPUT[(k) - 1] = (expression)
  // The only rate with a GRv gate. G = 0.5 and GRv = 0.5 give 0.5 * 0.125 = 0.0625 of trRo.
  SIMDRIVER_OUTPUT(74, trRo * (1 - G) * pow(1 - GRv, 3));
  SIMDRIVER_OUTPUT(75, tmc_MnRo * MnRo);
  SIMDRIVER_OUTPUT(76, umR_McRo * McRo);
  SIMDRIVER_OUTPUT(77, tlr_Ro * McRo);
  SIMDRIVER_OUTPUT(78, trRt * (1 - G));
  SIMDRIVER_OUTPUT(79, tmc_MnRt * MnRt);
  SIMDRIVER_OUTPUT(80, umR_McRt * McRt);
  SIMDRIVER_OUTPUT(81, tlr_Rt * McRt);
  // FORCE is added outside the gate, so at G = 1 the rate is FORCE and not 0. Output 86 is built
  // the same way.
  SIMDRIVER_OUTPUT(82, trPo * pow(1 - G, 5) + FORCE);
  SIMDRIVER_OUTPUT(83, tmc_MnPo * MnPo);
  SIMDRIVER_OUTPUT(84, umPo * McPo);
  SIMDRIVER_OUTPUT(85, tlp_Po * McPo);
  SIMDRIVER_OUTPUT(86, trPt * pow(1 - G, 5) + FORCE);
  SIMDRIVER_OUTPUT(87, tmc_MnPt * MnPt);
  SIMDRIVER_OUTPUT(88, umPt * McPt);
  SIMDRIVER_OUTPUT(89, tlp_Pt * McPt);
  SIMDRIVER_OUTPUT(90, trRv * pow(1 - G, 3));
  SIMDRIVER_OUTPUT(91, tmc_MnRv * MnRv);
  SIMDRIVER_OUTPUT(92, umRv * McRv);
  SIMDRIVER_OUTPUT(93, tlrv * McRv);
  // A net rate, positive when more dimer forms than falls apart: Rv = 2, RvRv = 3 and both
  // constants 1 give 4 - 3 = 1. It counts dimers, so Rv changes by twice this amount.
  SIMDRIVER_OUTPUT(94, arv_Rv * Rv * Rv - drv_RvRv * RvRv);
  SIMDRIVER_OUTPUT(95, nl_Rv * Rv - ne_Rvn * Rvn);
  SIMDRIVER_OUTPUT(96, uRv_Rv * Rv);
  // Nf scales the association only. With Nf = 0 the rate becomes -drv_RvnRvn * RvnRvn, pure
  // dissociation. The other associations between nuclear forms follow the same rule.
  SIMDRIVER_OUTPUT(97, Nf * arv_Rvn * Rvn * Rvn - drv_RvnRvn * RvnRvn);
  SIMDRIVER_OUTPUT(98, uRv_Rvn * Rvn);
  SIMDRIVER_OUTPUT(99, nl_RvRv * RvRv - ne_RvnRvn * RvnRvn);
  // Carries a factor 2, unlike output 94, so the two are not in the same unit: one dimer lost
  // counts as 2 here.
  SIMDRIVER_OUTPUT(100, 2 * uRv_RvRv * RvRv);
  SIMDRIVER_OUTPUT(101, 2 * uRv_RvnRvn * RvnRvn);
  SIMDRIVER_OUTPUT(102, upu_Po * Po);
  SIMDRIVER_OUTPUT(103, upu_Pt * Pt);
  // C is the argument of this function, not an entry of y, whereas Cn in the nuclear rates is a
  // state.
  SIMDRIVER_OUTPUT(104, ac_Po * Po * C - dc_PoC * PoC);
  SIMDRIVER_OUTPUT(105, ac_Pt * Pt * C - dc_PtC * PtC);
  SIMDRIVER_OUTPUT(106, hoo * PoC);
  SIMDRIVER_OUTPUT(107, hot * PtC);
  SIMDRIVER_OUTPUT(108, upu_PoC * PoC);
  SIMDRIVER_OUTPUT(109, upu_PtC * PtC);
  SIMDRIVER_OUTPUT(110, ac_Pop * Pop * C - dc_PopC * PopC);
  SIMDRIVER_OUTPUT(111, ac_Ptp * Ptp * C - dc_PtpC * PtpC);
  SIMDRIVER_OUTPUT(112, up_PopC * PopC);
  SIMDRIVER_OUTPUT(113, up_PtpC * PtpC);
  SIMDRIVER_OUTPUT(114, up_Pop * Pop);
  SIMDRIVER_OUTPUT(115, up_Ptp * Ptp);
  // Po forms take their constant from an hto_ name and Pt forms from an ht_ name, here and in the
  // later modification rates. Copying a line from one to the other needs both the prefix and the
  // species changed.
  SIMDRIVER_OUTPUT(116, hto_PopC * PopC);
  SIMDRIVER_OUTPUT(117, ht_PtpC * PtpC);
  SIMDRIVER_OUTPUT(118, up_PoppC * PoppC);
  SIMDRIVER_OUTPUT(119, up_PtppC * PtppC);
  SIMDRIVER_OUTPUT(120, ac_Popp * Popp * C - dc_PoppC * PoppC);
  SIMDRIVER_OUTPUT(121, ac_Ptpp * Ptpp * C - dc_PtppC * PtppC);
  SIMDRIVER_OUTPUT(122, ar_PopRo * Pop * Ro - dr_PopRo * PopRo);
  SIMDRIVER_OUTPUT(123, ar_PtpRo * Ptp * Ro - dr_PtpRo * PtpRo);
  SIMDRIVER_OUTPUT(124, ar_PopRt * Pop * Rt - dr_PopRt * PopRt);
  SIMDRIVER_OUTPUT(125, ar_PtpRt * Ptp * Rt - dr_PtpRt * PtpRt);
  SIMDRIVER_OUTPUT(126, ar_PoppRo * Popp * Ro - dr_PoppRo * PoppRo);
  SIMDRIVER_OUTPUT(127, ar_PtppRo * Ptpp * Ro - dr_PtppRo * PtppRo);
  SIMDRIVER_OUTPUT(128, ar_PoppRt * Popp * Rt - dr_PoppRt * PoppRt);
  SIMDRIVER_OUTPUT(129, ar_PtppRt * Ptpp * Rt - dr_PtppRt * PtppRt);
  SIMDRIVER_OUTPUT(130, up_Popp * Popp);
  SIMDRIVER_OUTPUT(131, up_Ptpp * Ptpp);
  // PopCRo forms by two routes, from PopRo with C here and from PopC with Ro in output 136.
  // Neither output alone gives its net formation.
  SIMDRIVER_OUTPUT(132, ac_PopRo * PopRo * C - dc_PopCRo * PopCRo);
  SIMDRIVER_OUTPUT(133, ac_PtpRo * PtpRo * C - dc_PtpCRo * PtpCRo);
  SIMDRIVER_OUTPUT(134, ac_PopRt * PopRt * C - dc_PopCRt * PopCRt);
  SIMDRIVER_OUTPUT(135, ac_PtpRt * PtpRt * C - dc_PtpCRt * PtpCRt);
  SIMDRIVER_OUTPUT(136, ar_PopCRo * PopC * Ro - dr_PopCRo * PopCRo);
  // Its place is part of the behaviour. At this point the required outputs up to 136 hold this
  // evaluation's values, while 137 to 251 still hold what they had before the call. Moving the
  // line changes the printed numbers.
  if (OPREQUIRED[kDisplayedOutput - 1] != 0) display_output(state);
  SIMDRIVER_OUTPUT(137, ar_PtpCRo * PtpC * Ro - dr_PtpCRo * PtpCRo);
  SIMDRIVER_OUTPUT(138, ar_PopCRt * PopC * Rt - dr_PopCRt * PopCRt);
  SIMDRIVER_OUTPUT(139, ar_PtpCRt * PtpC * Rt - dr_PtpCRt * PtpCRt);
  SIMDRIVER_OUTPUT(140, hto_PopCRo * PopCRo);
  SIMDRIVER_OUTPUT(141, ht_PtpCRo * PtpCRo);
  SIMDRIVER_OUTPUT(142, hto_PopCRt * PopCRt);
  SIMDRIVER_OUTPUT(143, ht_PtpCRt * PtpCRt);
  SIMDRIVER_OUTPUT(144, ac_PoppRo * PoppRo * C - dc_PoppCRo * PoppCRo);
  SIMDRIVER_OUTPUT(145, ac_PtppRo * PtppRo * C - dc_PtppCRo * PtppCRo);
  SIMDRIVER_OUTPUT(146, ac_PoppRt * PoppRt * C - dc_PoppCRt * PoppCRt);
  SIMDRIVER_OUTPUT(147, ac_PtppRt * PtppRt * C - dc_PtppCRt * PtppCRt);
  SIMDRIVER_OUTPUT(148, ar_PoppCRo * PoppC * Ro - dr_PoppCRo * PoppCRo);
  SIMDRIVER_OUTPUT(149, ar_PtppCRo * PtppC * Ro - dr_PtppCRo * PtppCRo);
  SIMDRIVER_OUTPUT(150, ar_PoppCRt * PoppC * Rt - dr_PoppCRt * PoppCRt);
  SIMDRIVER_OUTPUT(151, ar_PtppCRt * PtppC * Rt - dr_PtppCRt * PtppCRt);
  SIMDRIVER_OUTPUT(152, uro_Ro * Ro);
  SIMDRIVER_OUTPUT(153, urt_Rt * Rt);
  // Import less export, so a negative value means that export prevails.
  SIMDRIVER_OUTPUT(154, nl_PopC * PopC - ne_PonpCn * PonpCn);
  SIMDRIVER_OUTPUT(155, nl_PtpC * PtpC - ne_PtnpCn * PtnpCn);
  SIMDRIVER_OUTPUT(156, ac_PonpCn * Nf * Ponp * Cn - dc_PonpCn * PonpCn);
  SIMDRIVER_OUTPUT(157, ac_PtnpCn * Nf * Ptnp * Cn - dc_PtnpCn * PtnpCn);
  SIMDRIVER_OUTPUT(158, up_PonpCn * PonpCn);
  SIMDRIVER_OUTPUT(159, up_PtnpCn * PtnpCn);
  SIMDRIVER_OUTPUT(160, nl_Pop * Pop - ne_Ponp * Ponp);
  SIMDRIVER_OUTPUT(161, nl_Ptp * Ptp - ne_Ptnp * Ptnp);
  SIMDRIVER_OUTPUT(162, up_Ponp * Ponp);
  SIMDRIVER_OUTPUT(163, up_Ptnp * Ptnp);
  SIMDRIVER_OUTPUT(164, hto_PonpCn * PonpCn);
  SIMDRIVER_OUTPUT(165, ht_PtnpCn * PtnpCn);
  // One-way export with no import term, so with nonnegative inputs it cannot turn negative, unlike
  // outputs 154 and 155.
  SIMDRIVER_OUTPUT(166, ne_PonppCn * PonppCn);
  SIMDRIVER_OUTPUT(167, ne_PtnppCn * PtnppCn);
  SIMDRIVER_OUTPUT(168, ac_PonppCn * Nf * Ponpp * Cn - dc_PonppCn * PonppCn);
  SIMDRIVER_OUTPUT(169, ac_PtnppCn * Nf * Ptnpp * Cn - dc_PtnppCn * PtnppCn);
  SIMDRIVER_OUTPUT(170, up_PonppCn * PonppCn);
  SIMDRIVER_OUTPUT(171, up_PtnppCn * PtnppCn);
  SIMDRIVER_OUTPUT(172, ar_PonpRon * Nf * Ponp * Ron - dr_PonpRon * PonpRon);
  SIMDRIVER_OUTPUT(173, ar_PtnpRon * Nf * Ptnp * Ron - dr_PtnpRon * PtnpRon);
  SIMDRIVER_OUTPUT(174, ar_PonpRtn * Nf * Ponp * Rtn - dr_PonpRtn * PonpRtn);
  SIMDRIVER_OUTPUT(175, ar_PtnpRtn * Nf * Ptnp * Rtn - dr_PtnpRtn * PtnpRtn);
  SIMDRIVER_OUTPUT(176, nl_PopRo * PopRo - ne_PonpRon * PonpRon);
  SIMDRIVER_OUTPUT(177, nl_PtpRo * PtpRo - ne_PtnpRon * PtnpRon);
  SIMDRIVER_OUTPUT(178, nl_PopRt * PopRt - ne_PonpRtn * PonpRtn);
  SIMDRIVER_OUTPUT(179, nl_PtpRt * PtpRt - ne_PtnpRtn * PtnpRtn);
  SIMDRIVER_OUTPUT(180, ar_PonppRon * Nf * Ponpp * Ron - dr_PonppRon * PonppRon);
  SIMDRIVER_OUTPUT(181, ar_PtnppRon * Nf * Ptnpp * Ron - dr_PtnppRon * PtnppRon);
  SIMDRIVER_OUTPUT(182, ar_PonppRtn * Nf * Ponpp * Rtn - dr_PonppRtn * PonppRtn);
  SIMDRIVER_OUTPUT(183, ar_PtnppRtn * Nf * Ptnpp * Rtn - dr_PtnppRtn * PtnppRtn);
  SIMDRIVER_OUTPUT(184, ne_PonppRon * PonppRon);
  SIMDRIVER_OUTPUT(185, ne_PtnppRon * PtnppRon);
  SIMDRIVER_OUTPUT(186, ne_PonppRtn * PonppRtn);
  SIMDRIVER_OUTPUT(187, ne_PtnppRtn * PtnppRtn);
  SIMDRIVER_OUTPUT(188, ne_Ponpp * Ponpp);
  SIMDRIVER_OUTPUT(189, ne_Ptnpp * Ptnpp);
  SIMDRIVER_OUTPUT(190, up_Ponpp * Ponpp);
  SIMDRIVER_OUTPUT(191, up_Ptnpp * Ptnpp);
  // The nuclear association constant is named after the product, PonpCnRon; the counterpart in
  // output 132 is named after the reactant, ac_PopRo.
  SIMDRIVER_OUTPUT(192, ac_PonpCnRon * Nf * PonpRon * Cn - dc_PonpCnRon * PonpCnRon);
  SIMDRIVER_OUTPUT(193, ac_PtnpCnRon * Nf * PtnpRon * Cn - dc_PtnpCnRon * PtnpCnRon);
  SIMDRIVER_OUTPUT(194, ac_PonpCnRtn * Nf * PonpRtn * Cn - dc_PonpCnRtn * PonpCnRtn);
  SIMDRIVER_OUTPUT(195, ac_PtnpCnRtn * Nf * PtnpRtn * Cn - dc_PtnpCnRtn * PtnpCnRtn);
  SIMDRIVER_OUTPUT(196, ar_PonpCnRon * Nf * PonpCn * Ron - dr_PonpCnRon * PonpCnRon);
  SIMDRIVER_OUTPUT(197, ar_PtnpCnRon * Nf * PtnpCn * Ron - dr_PtnpCnRon * PtnpCnRon);
  SIMDRIVER_OUTPUT(198, ar_PonpCnRtn * Nf * PonpCn * Rtn - dr_PonpCnRtn * PonpCnRtn);
  SIMDRIVER_OUTPUT(199, ar_PtnpCnRtn * Nf * PtnpCn * Rtn - dr_PtnpCnRtn * PtnpCnRtn);
  SIMDRIVER_OUTPUT(200, nl_PopCRo * PopCRo - ne_PonpCnRon * PonpCnRon);
  SIMDRIVER_OUTPUT(201, nl_PtpCRo * PtpCRo - ne_PtnpCnRon * PtnpCnRon);
  SIMDRIVER_OUTPUT(202, nl_PopCRt * PopCRt - ne_PonpCnRtn * PonpCnRtn);
  SIMDRIVER_OUTPUT(203, nl_PtpCRt * PtpCRt - ne_PtnpCnRtn * PtnpCnRtn);
  SIMDRIVER_OUTPUT(204, hto_PonpCnRon * PonpCnRon);
  SIMDRIVER_OUTPUT(205, ht_PtnpCnRon * PtnpCnRon);
  SIMDRIVER_OUTPUT(206, hto_PonpCnRtn * PonpCnRtn);
  SIMDRIVER_OUTPUT(207, ht_PtnpCnRtn * PtnpCnRtn);
  SIMDRIVER_OUTPUT(208, ac_PonppCnRon * Nf * PonppRon * Cn - dc_PonppCnRon * PonppCnRon);
  SIMDRIVER_OUTPUT(209, ac_PtnppCnRon * Nf * PtnppRon * Cn - dc_PtnppCnRon * PtnppCnRon);
  SIMDRIVER_OUTPUT(210, ac_PonppCnRtn * Nf * PonppRtn * Cn - dc_PonppCnRtn * PonppCnRtn);
  SIMDRIVER_OUTPUT(211, ac_PtnppCnRtn * Nf * PtnppRtn * Cn - dc_PtnppCnRtn * PtnppCnRtn);
  SIMDRIVER_OUTPUT(212, ar_PonppCnRon * Nf * PonppCn * Ron - dr_PonppCnRon * PonppCnRon);
  SIMDRIVER_OUTPUT(213, ar_PtnppCnRon * Nf * PtnppCn * Ron - dr_PtnppCnRon * PtnppCnRon);
  SIMDRIVER_OUTPUT(214, ar_PonppCnRtn * Nf * PonppCn * Rtn - dr_PonppCnRtn * PonppCnRtn);
  SIMDRIVER_OUTPUT(215, ar_PtnppCnRtn * Nf * PtnppCn * Rtn - dr_PtnppCnRtn * PtnppCnRtn);
  SIMDRIVER_OUTPUT(216, ne_PonppCnRon * PonppCnRon);
  SIMDRIVER_OUTPUT(217, ne_PtnppCnRon * PtnppCnRon);
  SIMDRIVER_OUTPUT(218, ne_PonppCnRtn * PonppCnRtn);
  SIMDRIVER_OUTPUT(219, ne_PtnppCnRtn * PtnppCnRtn);
  SIMDRIVER_OUTPUT(220, uro_Ron * Ron);
  SIMDRIVER_OUTPUT(221, urt_Rtn * Rtn);
  // From here on, five groups of six follow, for Po, Pt, Ro, Rt and Rv: a state, its production,
  // its transport, a second state, its decay and its translation. These states lie beyond the
  // first 73, so the copy loop at the top does not reach them.
  SIMDRIVER_OUTPUT(222, MnPoox);
  // The parameter itself is the rate: no gate and no FORCE, unlike output 82.
  SIMDRIVER_OUTPUT(223, trPoox);
  // Transport and decay of the ox forms use the constants of the plain forms, here tmc_MnPo, so
  // changing one of those alters both. Translation has constants of its own, such as tlp_Poox.
  SIMDRIVER_OUTPUT(224, tmc_MnPo * MnPoox);
  SIMDRIVER_OUTPUT(225, McPoox);
  SIMDRIVER_OUTPUT(226, umPo * McPoox);
  SIMDRIVER_OUTPUT(227, tlp_Poox * McPoox);
  SIMDRIVER_OUTPUT(228, MnPtox);
  SIMDRIVER_OUTPUT(229, trPtox);
  SIMDRIVER_OUTPUT(230, tmc_MnPt * MnPtox);
  SIMDRIVER_OUTPUT(231, McPtox);
  SIMDRIVER_OUTPUT(232, umPt * McPtox);
  SIMDRIVER_OUTPUT(233, tlp_Ptox * McPtox);
  SIMDRIVER_OUTPUT(234, MnRoox);
  SIMDRIVER_OUTPUT(235, trRoox);
  SIMDRIVER_OUTPUT(236, tmc_MnRo * MnRoox);
  SIMDRIVER_OUTPUT(237, McRoox);
  SIMDRIVER_OUTPUT(238, umR_McRo * McRoox);
  SIMDRIVER_OUTPUT(239, tlr_Roox * McRoox);
  SIMDRIVER_OUTPUT(240, MnRtox);
  SIMDRIVER_OUTPUT(241, trRtox);
  SIMDRIVER_OUTPUT(242, tmc_MnRt * MnRtox);
  SIMDRIVER_OUTPUT(243, McRtox);
  SIMDRIVER_OUTPUT(244, umR_McRt * McRtox);
  SIMDRIVER_OUTPUT(245, tlr_Rtox * McRtox);
  SIMDRIVER_OUTPUT(246, MnRvox);
  SIMDRIVER_OUTPUT(247, trRvox);
  SIMDRIVER_OUTPUT(248, tmc_MnRv * MnRvox);
  SIMDRIVER_OUTPUT(249, McRvox);
  SIMDRIVER_OUTPUT(250, umRv * McRvox);
  SIMDRIVER_OUTPUT(251, tlrvox * McRvox);
#undef SIMDRIVER_OUTPUT
}

}  // namespace simdriver::outputs
