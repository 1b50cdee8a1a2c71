// The model's 251 outputs. Outputs 1 to 73 are the states 1 to 73; outputs 74 to 251, the
// process rates and the ox copies, are written once, in the table below, which makes both
// the output block's code and the outputs' descriptions in the shipped name file.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "model/layout.h"

// X(k, name, expression) for outputs 74 to 251, in output order: the output's number, its
// name (the name of its result file) and what the output block stores for it, written
// factor by factor and term by term in the model's own order, with the names the equations
// bind (states, parameters in force, FORCE, the free cytoplasmic C, Nf).
#define SIMDRIVER_RATE_OUTPUT_TABLE(X) \
  X(74, production_MnRo, trRo * (1 - G) * pow(1 - GRv, 3))                                  \
  X(75, transport_MnRo, tmc_MnRo * MnRo)                                                    \
  X(76, decay_McRo, umR_McRo * McRo)                                                        \
  X(77, translation_McRo, tlr_Ro * McRo)                                                    \
  X(78, production_MnRt, trRt * (1 - G))                                                    \
  X(79, transport_MnRt, tmc_MnRt * MnRt)                                                    \
  X(80, decay_McRt, umR_McRt * McRt)                                                        \
  X(81, translation_McRt, tlr_Rt * McRt)                                                    \
  X(82, production_MnPo, trPo * pow(1 - G, 5) + FORCE)                                      \
  X(83, transport_MnPo, tmc_MnPo * MnPo)                                                    \
  X(84, decay_McPo, umPo * McPo)                                                            \
  X(85, translation_McPo, tlp_Po * McPo)                                                    \
  X(86, production_MnPt, trPt * pow(1 - G, 5) + FORCE)                                      \
  X(87, transport_MnPt, tmc_MnPt * MnPt)                                                    \
  X(88, decay_McPt, umPt * McPt)                                                            \
  X(89, translation_McPt, tlp_Pt * McPt)                                                    \
  X(90, production_MnRv, trRv * pow(1 - G, 3))                                              \
  X(91, transport_MnRv, tmc_MnRv * MnRv)                                                    \
  X(92, decay_McRv, umRv * McRv)                                                            \
  X(93, translation_McRv, tlrv * McRv)                                                      \
  X(94, dimerisation_RvRv, arv_Rv * Rv * Rv - drv_RvRv * RvRv)                              \
  X(95, import_Rv, nl_Rv * Rv - ne_Rvn * Rvn)                                               \
  X(96, decay_Rv, uRv_Rv * Rv)                                                              \
  X(97, dimerisation_RvnRvn, Nf * arv_Rvn * Rvn * Rvn - drv_RvnRvn * RvnRvn)                \
  X(98, decay_Rvn, uRv_Rvn * Rvn)                                                           \
  X(99, import_RvRv, nl_RvRv * RvRv - ne_RvnRvn * RvnRvn)                                   \
  X(100, decay_RvRv, 2 * uRv_RvRv * RvRv)                                                   \
  X(101, decay_RvnRvn, 2 * uRv_RvnRvn * RvnRvn)                                             \
  X(102, decay_Po, upu_Po * Po)                                                             \
  X(103, decay_Pt, upu_Pt * Pt)                                                             \
  X(104, bindC_PoC, ac_Po * Po * C - dc_PoC * PoC)                                          \
  X(105, bindC_PtC, ac_Pt * Pt * C - dc_PtC * PtC)                                          \
  X(106, modification_PoC, hoo * PoC)                                                       \
  X(107, modification_PtC, hot * PtC)                                                       \
  X(108, decay_PoC, upu_PoC * PoC)                                                          \
  X(109, decay_PtC, upu_PtC * PtC)                                                          \
  X(110, bindC_PopC, ac_Pop * Pop * C - dc_PopC * PopC)                                     \
  X(111, bindC_PtpC, ac_Ptp * Ptp * C - dc_PtpC * PtpC)                                     \
  X(112, decay_PopC, up_PopC * PopC)                                                        \
  X(113, decay_PtpC, up_PtpC * PtpC)                                                        \
  X(114, decay_Pop, up_Pop * Pop)                                                           \
  X(115, decay_Ptp, up_Ptp * Ptp)                                                           \
  X(116, modification_PopC, hto_PopC * PopC)                                                \
  X(117, modification_PtpC, ht_PtpC * PtpC)                                                 \
  X(118, decay_PoppC, up_PoppC * PoppC)                                                     \
  X(119, decay_PtppC, up_PtppC * PtppC)                                                     \
  X(120, bindC_PoppC, ac_Popp * Popp * C - dc_PoppC * PoppC)                                \
  X(121, bindC_PtppC, ac_Ptpp * Ptpp * C - dc_PtppC * PtppC)                                \
  X(122, bindR_PopRo, ar_PopRo * Pop * Ro - dr_PopRo * PopRo)                               \
  X(123, bindR_PtpRo, ar_PtpRo * Ptp * Ro - dr_PtpRo * PtpRo)                               \
  X(124, bindR_PopRt, ar_PopRt * Pop * Rt - dr_PopRt * PopRt)                               \
  X(125, bindR_PtpRt, ar_PtpRt * Ptp * Rt - dr_PtpRt * PtpRt)                               \
  X(126, bindR_PoppRo, ar_PoppRo * Popp * Ro - dr_PoppRo * PoppRo)                          \
  X(127, bindR_PtppRo, ar_PtppRo * Ptpp * Ro - dr_PtppRo * PtppRo)                          \
  X(128, bindR_PoppRt, ar_PoppRt * Popp * Rt - dr_PoppRt * PoppRt)                          \
  X(129, bindR_PtppRt, ar_PtppRt * Ptpp * Rt - dr_PtppRt * PtppRt)                          \
  X(130, decay_Popp, up_Popp * Popp)                                                        \
  X(131, decay_Ptpp, up_Ptpp * Ptpp)                                                        \
  X(132, bindC_PopCRo, ac_PopRo * PopRo * C - dc_PopCRo * PopCRo)                           \
  X(133, bindC_PtpCRo, ac_PtpRo * PtpRo * C - dc_PtpCRo * PtpCRo)                           \
  X(134, bindC_PopCRt, ac_PopRt * PopRt * C - dc_PopCRt * PopCRt)                           \
  X(135, bindC_PtpCRt, ac_PtpRt * PtpRt * C - dc_PtpCRt * PtpCRt)                           \
  X(136, bindR_PopCRo, ar_PopCRo * PopC * Ro - dr_PopCRo * PopCRo)                          \
  X(137, bindR_PtpCRo, ar_PtpCRo * PtpC * Ro - dr_PtpCRo * PtpCRo)                          \
  X(138, bindR_PopCRt, ar_PopCRt * PopC * Rt - dr_PopCRt * PopCRt)                          \
  X(139, bindR_PtpCRt, ar_PtpCRt * PtpC * Rt - dr_PtpCRt * PtpCRt)                          \
  X(140, modification_PopCRo, hto_PopCRo * PopCRo)                                          \
  X(141, modification_PtpCRo, ht_PtpCRo * PtpCRo)                                           \
  X(142, modification_PopCRt, hto_PopCRt * PopCRt)                                          \
  X(143, modification_PtpCRt, ht_PtpCRt * PtpCRt)                                           \
  X(144, bindC_PoppCRo, ac_PoppRo * PoppRo * C - dc_PoppCRo * PoppCRo)                      \
  X(145, bindC_PtppCRo, ac_PtppRo * PtppRo * C - dc_PtppCRo * PtppCRo)                      \
  X(146, bindC_PoppCRt, ac_PoppRt * PoppRt * C - dc_PoppCRt * PoppCRt)                      \
  X(147, bindC_PtppCRt, ac_PtppRt * PtppRt * C - dc_PtppCRt * PtppCRt)                      \
  X(148, bindR_PoppCRo, ar_PoppCRo * PoppC * Ro - dr_PoppCRo * PoppCRo)                     \
  X(149, bindR_PtppCRo, ar_PtppCRo * PtppC * Ro - dr_PtppCRo * PtppCRo)                     \
  X(150, bindR_PoppCRt, ar_PoppCRt * PoppC * Rt - dr_PoppCRt * PoppCRt)                     \
  X(151, bindR_PtppCRt, ar_PtppCRt * PtppC * Rt - dr_PtppCRt * PtppCRt)                     \
  X(152, decay_Ro, uro_Ro * Ro)                                                             \
  X(153, decay_Rt, urt_Rt * Rt)                                                             \
  X(154, import_PopC, nl_PopC * PopC - ne_PonpCn * PonpCn)                                  \
  X(155, import_PtpC, nl_PtpC * PtpC - ne_PtnpCn * PtnpCn)                                  \
  X(156, bindC_PonpCn, ac_PonpCn * Nf * Ponp * Cn - dc_PonpCn * PonpCn)                     \
  X(157, bindC_PtnpCn, ac_PtnpCn * Nf * Ptnp * Cn - dc_PtnpCn * PtnpCn)                     \
  X(158, decay_PonpCn, up_PonpCn * PonpCn)                                                  \
  X(159, decay_PtnpCn, up_PtnpCn * PtnpCn)                                                  \
  X(160, import_Pop, nl_Pop * Pop - ne_Ponp * Ponp)                                         \
  X(161, import_Ptp, nl_Ptp * Ptp - ne_Ptnp * Ptnp)                                         \
  X(162, decay_Ponp, up_Ponp * Ponp)                                                        \
  X(163, decay_Ptnp, up_Ptnp * Ptnp)                                                        \
  X(164, modification_PonpCn, hto_PonpCn * PonpCn)                                          \
  X(165, modification_PtnpCn, ht_PtnpCn * PtnpCn)                                           \
  X(166, export_PonppCn, ne_PonppCn * PonppCn)                                              \
  X(167, export_PtnppCn, ne_PtnppCn * PtnppCn)                                              \
  X(168, bindC_PonppCn, ac_PonppCn * Nf * Ponpp * Cn - dc_PonppCn * PonppCn)                \
  X(169, bindC_PtnppCn, ac_PtnppCn * Nf * Ptnpp * Cn - dc_PtnppCn * PtnppCn)                \
  X(170, decay_PonppCn, up_PonppCn * PonppCn)                                               \
  X(171, decay_PtnppCn, up_PtnppCn * PtnppCn)                                               \
  X(172, bindR_PonpRon, ar_PonpRon * Nf * Ponp * Ron - dr_PonpRon * PonpRon)                \
  X(173, bindR_PtnpRon, ar_PtnpRon * Nf * Ptnp * Ron - dr_PtnpRon * PtnpRon)                \
  X(174, bindR_PonpRtn, ar_PonpRtn * Nf * Ponp * Rtn - dr_PonpRtn * PonpRtn)                \
  X(175, bindR_PtnpRtn, ar_PtnpRtn * Nf * Ptnp * Rtn - dr_PtnpRtn * PtnpRtn)                \
  X(176, import_PopRo, nl_PopRo * PopRo - ne_PonpRon * PonpRon)                             \
  X(177, import_PtpRo, nl_PtpRo * PtpRo - ne_PtnpRon * PtnpRon)                             \
  X(178, import_PopRt, nl_PopRt * PopRt - ne_PonpRtn * PonpRtn)                             \
  X(179, import_PtpRt, nl_PtpRt * PtpRt - ne_PtnpRtn * PtnpRtn)                             \
  X(180, bindR_PonppRon, ar_PonppRon * Nf * Ponpp * Ron - dr_PonppRon * PonppRon)           \
  X(181, bindR_PtnppRon, ar_PtnppRon * Nf * Ptnpp * Ron - dr_PtnppRon * PtnppRon)           \
  X(182, bindR_PonppRtn, ar_PonppRtn * Nf * Ponpp * Rtn - dr_PonppRtn * PonppRtn)           \
  X(183, bindR_PtnppRtn, ar_PtnppRtn * Nf * Ptnpp * Rtn - dr_PtnppRtn * PtnppRtn)           \
  X(184, export_PonppRon, ne_PonppRon * PonppRon)                                           \
  X(185, export_PtnppRon, ne_PtnppRon * PtnppRon)                                           \
  X(186, export_PonppRtn, ne_PonppRtn * PonppRtn)                                           \
  X(187, export_PtnppRtn, ne_PtnppRtn * PtnppRtn)                                           \
  X(188, export_Ponpp, ne_Ponpp * Ponpp)                                                    \
  X(189, export_Ptnpp, ne_Ptnpp * Ptnpp)                                                    \
  X(190, decay_Ponpp, up_Ponpp * Ponpp)                                                     \
  X(191, decay_Ptnpp, up_Ptnpp * Ptnpp)                                                     \
  X(192, bindC_PonpCnRon, ac_PonpCnRon * Nf * PonpRon * Cn - dc_PonpCnRon * PonpCnRon)      \
  X(193, bindC_PtnpCnRon, ac_PtnpCnRon * Nf * PtnpRon * Cn - dc_PtnpCnRon * PtnpCnRon)      \
  X(194, bindC_PonpCnRtn, ac_PonpCnRtn * Nf * PonpRtn * Cn - dc_PonpCnRtn * PonpCnRtn)      \
  X(195, bindC_PtnpCnRtn, ac_PtnpCnRtn * Nf * PtnpRtn * Cn - dc_PtnpCnRtn * PtnpCnRtn)      \
  X(196, bindR_PonpCnRon, ar_PonpCnRon * Nf * PonpCn * Ron - dr_PonpCnRon * PonpCnRon)      \
  X(197, bindR_PtnpCnRon, ar_PtnpCnRon * Nf * PtnpCn * Ron - dr_PtnpCnRon * PtnpCnRon)      \
  X(198, bindR_PonpCnRtn, ar_PonpCnRtn * Nf * PonpCn * Rtn - dr_PonpCnRtn * PonpCnRtn)      \
  X(199, bindR_PtnpCnRtn, ar_PtnpCnRtn * Nf * PtnpCn * Rtn - dr_PtnpCnRtn * PtnpCnRtn)      \
  X(200, import_PopCRo, nl_PopCRo * PopCRo - ne_PonpCnRon * PonpCnRon)                      \
  X(201, import_PtpCRo, nl_PtpCRo * PtpCRo - ne_PtnpCnRon * PtnpCnRon)                      \
  X(202, import_PopCRt, nl_PopCRt * PopCRt - ne_PonpCnRtn * PonpCnRtn)                      \
  X(203, import_PtpCRt, nl_PtpCRt * PtpCRt - ne_PtnpCnRtn * PtnpCnRtn)                      \
  X(204, modification_PonpCnRon, hto_PonpCnRon * PonpCnRon)                                 \
  X(205, modification_PtnpCnRon, ht_PtnpCnRon * PtnpCnRon)                                  \
  X(206, modification_PonpCnRtn, hto_PonpCnRtn * PonpCnRtn)                                 \
  X(207, modification_PtnpCnRtn, ht_PtnpCnRtn * PtnpCnRtn)                                  \
  X(208, bindC_PonppCnRon, ac_PonppCnRon * Nf * PonppRon * Cn - dc_PonppCnRon * PonppCnRon) \
  X(209, bindC_PtnppCnRon, ac_PtnppCnRon * Nf * PtnppRon * Cn - dc_PtnppCnRon * PtnppCnRon) \
  X(210, bindC_PonppCnRtn, ac_PonppCnRtn * Nf * PonppRtn * Cn - dc_PonppCnRtn * PonppCnRtn) \
  X(211, bindC_PtnppCnRtn, ac_PtnppCnRtn * Nf * PtnppRtn * Cn - dc_PtnppCnRtn * PtnppCnRtn) \
  X(212, bindR_PonppCnRon, ar_PonppCnRon * Nf * PonppCn * Ron - dr_PonppCnRon * PonppCnRon) \
  X(213, bindR_PtnppCnRon, ar_PtnppCnRon * Nf * PtnppCn * Ron - dr_PtnppCnRon * PtnppCnRon) \
  X(214, bindR_PonppCnRtn, ar_PonppCnRtn * Nf * PonppCn * Rtn - dr_PonppCnRtn * PonppCnRtn) \
  X(215, bindR_PtnppCnRtn, ar_PtnppCnRtn * Nf * PtnppCn * Rtn - dr_PtnppCnRtn * PtnppCnRtn) \
  X(216, export_PonppCnRon, ne_PonppCnRon * PonppCnRon)                                     \
  X(217, export_PtnppCnRon, ne_PtnppCnRon * PtnppCnRon)                                     \
  X(218, export_PonppCnRtn, ne_PonppCnRtn * PonppCnRtn)                                     \
  X(219, export_PtnppCnRtn, ne_PtnppCnRtn * PtnppCnRtn)                                     \
  X(220, decay_Ron, uro_Ron * Ron)                                                          \
  X(221, decay_Rtn, urt_Rtn * Rtn)                                                          \
  X(222, MnPoox, MnPoox)                                                                    \
  X(223, production_MnPoox, trPoox)                                                         \
  X(224, transport_MnPoox, tmc_MnPo * MnPoox)                                               \
  X(225, McPoox, McPoox)                                                                    \
  X(226, decay_McPoox, umPo * McPoox)                                                       \
  X(227, translation_McPoox, tlp_Poox * McPoox)                                             \
  X(228, MnPtox, MnPtox)                                                                    \
  X(229, production_MnPtox, trPtox)                                                         \
  X(230, transport_MnPtox, tmc_MnPt * MnPtox)                                               \
  X(231, McPtox, McPtox)                                                                    \
  X(232, decay_McPtox, umPt * McPtox)                                                       \
  X(233, translation_McPtox, tlp_Ptox * McPtox)                                             \
  X(234, MnRoox, MnRoox)                                                                    \
  X(235, production_MnRoox, trRoox)                                                         \
  X(236, transport_MnRoox, tmc_MnRo * MnRoox)                                               \
  X(237, McRoox, McRoox)                                                                    \
  X(238, decay_McRoox, umR_McRo * McRoox)                                                   \
  X(239, translation_McRoox, tlr_Roox * McRoox)                                             \
  X(240, MnRtox, MnRtox)                                                                    \
  X(241, production_MnRtox, trRtox)                                                         \
  X(242, transport_MnRtox, tmc_MnRt * MnRtox)                                               \
  X(243, McRtox, McRtox)                                                                    \
  X(244, decay_McRtox, umR_McRt * McRtox)                                                   \
  X(245, translation_McRtox, tlr_Rtox * McRtox)                                             \
  X(246, MnRvox, MnRvox)                                                                    \
  X(247, production_MnRvox, trRvox)                                                         \
  X(248, transport_MnRvox, tmc_MnRv * MnRvox)                                               \
  X(249, McRvox, McRvox)                                                                    \
  X(250, decay_McRvox, umRv * McRvox)                                                       \
  X(251, translation_McRvox, tlrvox * McRvox)

namespace simdriver::model {

// The number of the table's last row and, less kNumStateOutputs, the extent of kRateOutputs: 251 -
// 73 = 178 entries. It has to change together with the table. One row too many is an excess
// initialiser and does not compile; a constant raised without its row leaves a last entry whose k
// is 0, which the static_assert below refuses. It does not bound the display or the evaluation:
// display_output prints as many entries as scratch.OUTPUT holds, and output_block takes its upper
// end from model.num_outputs().
inline constexpr std::size_t kNumOutputs = 251;
// The border between the two sources of names and descriptions. Output 73 is read from
// kStates[72], output 74 from kRateOutputs[0], so for a rate the index is k - 73 - 1. This is not
// the number of states: kStates goes on to the ox states, such as MnPoox, which come out further
// up as rows of the rate table. Code that needs the length of the state vector uses kNumStates
// instead. Moving the border shifts every index into kRateOutputs, and the static_assert then
// fails unless the table's numbers move with it.
inline constexpr std::size_t kNumStateOutputs = 73;
// After storing this output, when it is required, every evaluation displays OUTPUT.
inline constexpr std::size_t kDisplayedOutput = 136;

// One row of the table kept as text, for naming and describing an output rather than computing it.
// Both views refer to string literals made by the preprocessor, which last as long as the program,
// so an entry can be copied or handed on without owning anything. output_name returns the name as
// it stands, while output_description and output_unit work out their answers from the spelling of
// the expression. A change in how a row is written can therefore change the shipped description or
// the unit, even where the arithmetic stays the same.
struct RateOutput {
  // The output's number, counted from 1 as in the table. The lookups by output number do not
  // search for it: they go straight to a position, and k is there so that the static_assert can
  // prove that position and number agree. The first entry has k = 74 at index 0, output 136 is at
  // index 62 and the last has k = 251 at index 177.
  std::size_t k;
  // The row's second argument turned into text, for example "production_MnRo" for output 74. For
  // an ox copy it is the same word as the expression, as in row 222, where both are "MnPoox".
  // Since it also names the output's result file, renaming a row changes what a run's users see,
  // not just a label inside the program.
  std::string_view name;
  // The row's third argument as it is spelled in the table, with each run of blanks between tokens
  // reduced to one. The comma in pow(1 - G, 5) does not split the argument, because it stands
  // inside parentheses. The description code relies on this spelling: " - " with its blanks,
  // outside parentheses, marks a net rate; "pow(", then ", " and the next ")" delimit a power, so
  // neither base nor exponent may contain parentheses; and an expression that is exactly a state's
  // name marks a copy. So "trPo * pow(1 - G, 5) + FORCE" is described as "rate: trPo * (1 - G)^5 +
  // FORCE".
  std::string_view expression;
};

// The table is expanded here into one braced entry per row, in the order written, so a row's place
// decides its index. The # operator takes the name and expression unexpanded, which keeps the text
// as the table spells it. Each entry ends in a comma, and the one after the last row is allowed in
// an initialiser list. The outer pair of braces is for std::array and the inner pair for the array
// inside it. The helper macro is undefined straight after use, so that files including this header
// do not inherit it.
inline constexpr std::array<RateOutput, kNumOutputs - kNumStateOutputs> kRateOutputs = {{
#define SIMDRIVER_RATE_OUTPUT_ENTRY(k, name, expression) {k, #name, #expression},
    SIMDRIVER_RATE_OUTPUT_TABLE(SIMDRIVER_RATE_OUTPUT_ENTRY)
#undef SIMDRIVER_RATE_OUTPUT_ENTRY
}};

// The table's numbers run without a gap from 74 to 251.
static_assert([] {
  // The entry at index i must carry number 73 + 1 + i: 74 at index 0, 251 at index 177. Suppose
  // row 136 were dropped: index 62 would then hold 137 where 136 is expected, and the check fails
  // there. Swapped, repeated or misnumbered rows fail in the same way. Without this check such a
  // slip would still compile, and outputs would silently get the name, description and unit of a
  // neighbour, because the lookups trust the position and do not compare k.
  for (std::size_t i = 0; i < kRateOutputs.size(); ++i)
    if (kRateOutputs[i].k != kNumStateOutputs + 1 + i) return false;
  // Reached when all 178 entries have matched. The lambda is called inside a static_assert, so the
  // loop runs in the compiler, costs a run nothing, and a mismatch stops the build of each source
  // file that includes this header. It vouches for the numbering alone: whether a row's name suits
  // its expression is not looked at, so a new row needs that checked by eye or by a case in the
  // tests.
  return true;
}());

// The name of output k (1 to 251).
constexpr std::string_view output_name(std::size_t k) {
  // Just the chosen side of the condition is evaluated, which matters because k is unsigned: for k
  // = 5 the index k - 73 - 1 would wrap round to a huge number. For example, output 1 reads
  // kStates[0], output 73 reads kStates[72], output 74 reads kRateOutputs[0] and output 222 reads
  // kRateOutputs[148]. The caller must keep k within 1 to 251, as there is no check here: 0 wraps
  // in k - 1, and 252 gives index 178, one past the last entry. output_description and output_unit
  // split k in the same way and have the same precondition.
  return k <= kNumStateOutputs ? kStates[k - 1].name : kRateOutputs[k - kNumStateOutputs - 1].name;
}

// The description of output k in the shipped name file: the state's own for outputs 1 to
// 73; else "state X" for an ox copy, "net rate: ..." for the difference of two rates,
// "rate: ..." otherwise, the expression with its powers written as x^n.
std::string output_description(std::size_t k);

// What output k's values are: "fraction" for the occupied fractions of the gene sites G and
// GRv (and their copies), "amount/h" for a rate, else "amount" (the model gives amounts no
// unit).
std::string_view output_unit(std::size_t k);

}  // namespace simdriver::model
