// The names of the model's 251 outputs: outputs 1 to 73 are the states 1 to 73,
// outputs 74 to 251 the process rates (and the ox copies) in output-block order.
#pragma once

#include <array>
#include <cstddef>

#include "model/layout.h"

namespace simdriver::outputs {

// Builds, at compile time, the table that gives each model output a name and a short description.
// The table has two parts: the leading entries are taken over from the model's state table, and
// the rest are written out in kRateOutputs. The lambda behind kOutputs joins them, so that output
// k stands at index k - 1; output 94, for example, is kOutputs[93] and comes from
// kRateOutputs[20]. The formulas are plain text that nothing here evaluates. They have to be kept
// in step by hand with the expressions in output_block, which the compiler cannot compare with
// them.
inline constexpr std::size_t kNumOutputs = 251;
// Splits the numbering: below it an output is a state, from it on an entry of kRateOutputs, whose
// length follows as 251 - 73 = 178. output_block uses the same constant as the bound of its copy
// loop, so a change here also moves what that loop writes. The ox states come after the first 73
// and are therefore listed by hand among the rates; MnPoox is output 222, at kRateOutputs[148]. An
// initializer with more than 178 entries does not compile, but a shorter one does and leaves empty
// entries at the end.
inline constexpr std::size_t kNumStateOutputs = 73;

// Outputs 74 to 251, in order.
inline constexpr std::array<model::NameEntry, kNumOutputs - kNumStateOutputs> kRateOutputs = {{
    {"production_MnRo", "rate: trRo * (1 - G) * (1 - GRv)^3"},  // 74
    {"transport_MnRo", "rate: tmc_MnRo * MnRo"},  // 75
    {"decay_McRo", "rate: umR_McRo * McRo"},  // 76
    {"translation_McRo", "rate: tlr_Ro * McRo"},  // 77
    {"production_MnRt", "rate: trRt * (1 - G)"},  // 78
    {"transport_MnRt", "rate: tmc_MnRt * MnRt"},  // 79
    {"decay_McRt", "rate: umR_McRt * McRt"},  // 80
    {"translation_McRt", "rate: tlr_Rt * McRt"},  // 81
    {"production_MnPo", "rate: trPo * (1 - G)^5 + FORCE"},  // 82
    {"transport_MnPo", "rate: tmc_MnPo * MnPo"},  // 83
    {"decay_McPo", "rate: umPo * McPo"},  // 84
    {"translation_McPo", "rate: tlp_Po * McPo"},  // 85
    {"production_MnPt", "rate: trPt * (1 - G)^5 + FORCE"},  // 86
    {"transport_MnPt", "rate: tmc_MnPt * MnPt"},  // 87
    {"decay_McPt", "rate: umPt * McPt"},  // 88
    {"translation_McPt", "rate: tlp_Pt * McPt"},  // 89
    {"production_MnRv", "rate: trRv * (1 - G)^3"},  // 90
    {"transport_MnRv", "rate: tmc_MnRv * MnRv"},  // 91
    {"decay_McRv", "rate: umRv * McRv"},  // 92
    {"translation_McRv", "rate: tlrv * McRv"},  // 93
    {"dimerisation_RvRv", "net rate: arv_Rv * Rv * Rv - drv_RvRv * RvRv"},  // 94
    {"import_Rv", "net rate: nl_Rv * Rv - ne_Rvn * Rvn"},  // 95
    {"decay_Rv", "rate: uRv_Rv * Rv"},  // 96
    {"dimerisation_RvnRvn", "net rate: Nf * arv_Rvn * Rvn * Rvn - drv_RvnRvn * RvnRvn"},  // 97
    {"decay_Rvn", "rate: uRv_Rvn * Rvn"},  // 98
    {"import_RvRv", "net rate: nl_RvRv * RvRv - ne_RvnRvn * RvnRvn"},  // 99
    {"decay_RvRv", "rate: 2 * uRv_RvRv * RvRv"},  // 100
    {"decay_RvnRvn", "rate: 2 * uRv_RvnRvn * RvnRvn"},  // 101
    {"decay_Po", "rate: upu_Po * Po"},  // 102
    {"decay_Pt", "rate: upu_Pt * Pt"},  // 103
    {"bindC_PoC", "net rate: ac_Po * Po * C - dc_PoC * PoC"},  // 104
    {"bindC_PtC", "net rate: ac_Pt * Pt * C - dc_PtC * PtC"},  // 105
    {"modification_PoC", "rate: hoo * PoC"},  // 106
    {"modification_PtC", "rate: hot * PtC"},  // 107
    {"decay_PoC", "rate: upu_PoC * PoC"},  // 108
    {"decay_PtC", "rate: upu_PtC * PtC"},  // 109
    {"bindC_PopC", "net rate: ac_Pop * Pop * C - dc_PopC * PopC"},  // 110
    {"bindC_PtpC", "net rate: ac_Ptp * Ptp * C - dc_PtpC * PtpC"},  // 111
    {"decay_PopC", "rate: up_PopC * PopC"},  // 112
    {"decay_PtpC", "rate: up_PtpC * PtpC"},  // 113
    {"decay_Pop", "rate: up_Pop * Pop"},  // 114
    {"decay_Ptp", "rate: up_Ptp * Ptp"},  // 115
    {"modification_PopC", "rate: hto_PopC * PopC"},  // 116
    {"modification_PtpC", "rate: ht_PtpC * PtpC"},  // 117
    {"decay_PoppC", "rate: up_PoppC * PoppC"},  // 118
    {"decay_PtppC", "rate: up_PtppC * PtppC"},  // 119
    {"bindC_PoppC", "net rate: ac_Popp * Popp * C - dc_PoppC * PoppC"},  // 120
    {"bindC_PtppC", "net rate: ac_Ptpp * Ptpp * C - dc_PtppC * PtppC"},  // 121
    {"bindR_PopRo", "net rate: ar_PopRo * Pop * Ro - dr_PopRo * PopRo"},  // 122
    {"bindR_PtpRo", "net rate: ar_PtpRo * Ptp * Ro - dr_PtpRo * PtpRo"},  // 123
    {"bindR_PopRt", "net rate: ar_PopRt * Pop * Rt - dr_PopRt * PopRt"},  // 124
    {"bindR_PtpRt", "net rate: ar_PtpRt * Ptp * Rt - dr_PtpRt * PtpRt"},  // 125
    {"bindR_PoppRo", "net rate: ar_PoppRo * Popp * Ro - dr_PoppRo * PoppRo"},  // 126
    {"bindR_PtppRo", "net rate: ar_PtppRo * Ptpp * Ro - dr_PtppRo * PtppRo"},  // 127
    {"bindR_PoppRt", "net rate: ar_PoppRt * Popp * Rt - dr_PoppRt * PoppRt"},  // 128
    {"bindR_PtppRt", "net rate: ar_PtppRt * Ptpp * Rt - dr_PtppRt * PtppRt"},  // 129
    {"decay_Popp", "rate: up_Popp * Popp"},  // 130
    {"decay_Ptpp", "rate: up_Ptpp * Ptpp"},  // 131
    {"bindC_PopCRo", "net rate: ac_PopRo * PopRo * C - dc_PopCRo * PopCRo"},  // 132
    {"bindC_PtpCRo", "net rate: ac_PtpRo * PtpRo * C - dc_PtpCRo * PtpCRo"},  // 133
    {"bindC_PopCRt", "net rate: ac_PopRt * PopRt * C - dc_PopCRt * PopCRt"},  // 134
    {"bindC_PtpCRt", "net rate: ac_PtpRt * PtpRt * C - dc_PtpCRt * PtpCRt"},  // 135
    {"bindR_PopCRo", "net rate: ar_PopCRo * PopC * Ro - dr_PopCRo * PopCRo"},  // 136
    {"bindR_PtpCRo", "net rate: ar_PtpCRo * PtpC * Ro - dr_PtpCRo * PtpCRo"},  // 137
    {"bindR_PopCRt", "net rate: ar_PopCRt * PopC * Rt - dr_PopCRt * PopCRt"},  // 138
    {"bindR_PtpCRt", "net rate: ar_PtpCRt * PtpC * Rt - dr_PtpCRt * PtpCRt"},  // 139
    {"modification_PopCRo", "rate: hto_PopCRo * PopCRo"},  // 140
    {"modification_PtpCRo", "rate: ht_PtpCRo * PtpCRo"},  // 141
    {"modification_PopCRt", "rate: hto_PopCRt * PopCRt"},  // 142
    {"modification_PtpCRt", "rate: ht_PtpCRt * PtpCRt"},  // 143
    {"bindC_PoppCRo", "net rate: ac_PoppRo * PoppRo * C - dc_PoppCRo * PoppCRo"},  // 144
    {"bindC_PtppCRo", "net rate: ac_PtppRo * PtppRo * C - dc_PtppCRo * PtppCRo"},  // 145
    {"bindC_PoppCRt", "net rate: ac_PoppRt * PoppRt * C - dc_PoppCRt * PoppCRt"},  // 146
    {"bindC_PtppCRt", "net rate: ac_PtppRt * PtppRt * C - dc_PtppCRt * PtppCRt"},  // 147
    {"bindR_PoppCRo", "net rate: ar_PoppCRo * PoppC * Ro - dr_PoppCRo * PoppCRo"},  // 148
    {"bindR_PtppCRo", "net rate: ar_PtppCRo * PtppC * Ro - dr_PtppCRo * PtppCRo"},  // 149
    {"bindR_PoppCRt", "net rate: ar_PoppCRt * PoppC * Rt - dr_PoppCRt * PoppCRt"},  // 150
    {"bindR_PtppCRt", "net rate: ar_PtppCRt * PtppC * Rt - dr_PtppCRt * PtppCRt"},  // 151
    {"decay_Ro", "rate: uro_Ro * Ro"},  // 152
    {"decay_Rt", "rate: urt_Rt * Rt"},  // 153
    {"import_PopC", "net rate: nl_PopC * PopC - ne_PonpCn * PonpCn"},  // 154
    {"import_PtpC", "net rate: nl_PtpC * PtpC - ne_PtnpCn * PtnpCn"},  // 155
    {"bindC_PonpCn", "net rate: ac_PonpCn * Nf * Ponp * Cn - dc_PonpCn * PonpCn"},  // 156
    {"bindC_PtnpCn", "net rate: ac_PtnpCn * Nf * Ptnp * Cn - dc_PtnpCn * PtnpCn"},  // 157
    {"decay_PonpCn", "rate: up_PonpCn * PonpCn"},  // 158
    {"decay_PtnpCn", "rate: up_PtnpCn * PtnpCn"},  // 159
    {"import_Pop", "net rate: nl_Pop * Pop - ne_Ponp * Ponp"},  // 160
    {"import_Ptp", "net rate: nl_Ptp * Ptp - ne_Ptnp * Ptnp"},  // 161
    {"decay_Ponp", "rate: up_Ponp * Ponp"},  // 162
    {"decay_Ptnp", "rate: up_Ptnp * Ptnp"},  // 163
    {"modification_PonpCn", "rate: hto_PonpCn * PonpCn"},  // 164
    {"modification_PtnpCn", "rate: ht_PtnpCn * PtnpCn"},  // 165
    {"export_PonppCn", "rate: ne_PonppCn * PonppCn"},  // 166
    {"export_PtnppCn", "rate: ne_PtnppCn * PtnppCn"},  // 167
    {"bindC_PonppCn", "net rate: ac_PonppCn * Nf * Ponpp * Cn - dc_PonppCn * PonppCn"},  // 168
    {"bindC_PtnppCn", "net rate: ac_PtnppCn * Nf * Ptnpp * Cn - dc_PtnppCn * PtnppCn"},  // 169
    {"decay_PonppCn", "rate: up_PonppCn * PonppCn"},  // 170
    {"decay_PtnppCn", "rate: up_PtnppCn * PtnppCn"},  // 171
    {"bindR_PonpRon", "net rate: ar_PonpRon * Nf * Ponp * Ron - dr_PonpRon * PonpRon"},  // 172
    {"bindR_PtnpRon", "net rate: ar_PtnpRon * Nf * Ptnp * Ron - dr_PtnpRon * PtnpRon"},  // 173
    {"bindR_PonpRtn", "net rate: ar_PonpRtn * Nf * Ponp * Rtn - dr_PonpRtn * PonpRtn"},  // 174
    {"bindR_PtnpRtn", "net rate: ar_PtnpRtn * Nf * Ptnp * Rtn - dr_PtnpRtn * PtnpRtn"},  // 175
    {"import_PopRo", "net rate: nl_PopRo * PopRo - ne_PonpRon * PonpRon"},  // 176
    {"import_PtpRo", "net rate: nl_PtpRo * PtpRo - ne_PtnpRon * PtnpRon"},  // 177
    {"import_PopRt", "net rate: nl_PopRt * PopRt - ne_PonpRtn * PonpRtn"},  // 178
    {"import_PtpRt", "net rate: nl_PtpRt * PtpRt - ne_PtnpRtn * PtnpRtn"},  // 179
    {"bindR_PonppRon", "net rate: ar_PonppRon * Nf * Ponpp * Ron - dr_PonppRon * PonppRon"},  // 180
    {"bindR_PtnppRon", "net rate: ar_PtnppRon * Nf * Ptnpp * Ron - dr_PtnppRon * PtnppRon"},  // 181
    {"bindR_PonppRtn", "net rate: ar_PonppRtn * Nf * Ponpp * Rtn - dr_PonppRtn * PonppRtn"},  // 182
    {"bindR_PtnppRtn", "net rate: ar_PtnppRtn * Nf * Ptnpp * Rtn - dr_PtnppRtn * PtnppRtn"},  // 183
    {"export_PonppRon", "rate: ne_PonppRon * PonppRon"},  // 184
    {"export_PtnppRon", "rate: ne_PtnppRon * PtnppRon"},  // 185
    {"export_PonppRtn", "rate: ne_PonppRtn * PonppRtn"},  // 186
    {"export_PtnppRtn", "rate: ne_PtnppRtn * PtnppRtn"},  // 187
    {"export_Ponpp", "rate: ne_Ponpp * Ponpp"},  // 188
    {"export_Ptnpp", "rate: ne_Ptnpp * Ptnpp"},  // 189
    {"decay_Ponpp", "rate: up_Ponpp * Ponpp"},  // 190
    {"decay_Ptnpp", "rate: up_Ptnpp * Ptnpp"},  // 191
    {"bindC_PonpCnRon", "net rate: ac_PonpCnRon * Nf * PonpRon * Cn - dc_PonpCnRon * PonpCnRon"},  // 192
    {"bindC_PtnpCnRon", "net rate: ac_PtnpCnRon * Nf * PtnpRon * Cn - dc_PtnpCnRon * PtnpCnRon"},  // 193
    {"bindC_PonpCnRtn", "net rate: ac_PonpCnRtn * Nf * PonpRtn * Cn - dc_PonpCnRtn * PonpCnRtn"},  // 194
    {"bindC_PtnpCnRtn", "net rate: ac_PtnpCnRtn * Nf * PtnpRtn * Cn - dc_PtnpCnRtn * PtnpCnRtn"},  // 195
    {"bindR_PonpCnRon", "net rate: ar_PonpCnRon * Nf * PonpCn * Ron - dr_PonpCnRon * PonpCnRon"},  // 196
    {"bindR_PtnpCnRon", "net rate: ar_PtnpCnRon * Nf * PtnpCn * Ron - dr_PtnpCnRon * PtnpCnRon"},  // 197
    {"bindR_PonpCnRtn", "net rate: ar_PonpCnRtn * Nf * PonpCn * Rtn - dr_PonpCnRtn * PonpCnRtn"},  // 198
    {"bindR_PtnpCnRtn", "net rate: ar_PtnpCnRtn * Nf * PtnpCn * Rtn - dr_PtnpCnRtn * PtnpCnRtn"},  // 199
    {"import_PopCRo", "net rate: nl_PopCRo * PopCRo - ne_PonpCnRon * PonpCnRon"},  // 200
    {"import_PtpCRo", "net rate: nl_PtpCRo * PtpCRo - ne_PtnpCnRon * PtnpCnRon"},  // 201
    {"import_PopCRt", "net rate: nl_PopCRt * PopCRt - ne_PonpCnRtn * PonpCnRtn"},  // 202
    {"import_PtpCRt", "net rate: nl_PtpCRt * PtpCRt - ne_PtnpCnRtn * PtnpCnRtn"},  // 203
    {"modification_PonpCnRon", "rate: hto_PonpCnRon * PonpCnRon"},  // 204
    {"modification_PtnpCnRon", "rate: ht_PtnpCnRon * PtnpCnRon"},  // 205
    {"modification_PonpCnRtn", "rate: hto_PonpCnRtn * PonpCnRtn"},  // 206
    {"modification_PtnpCnRtn", "rate: ht_PtnpCnRtn * PtnpCnRtn"},  // 207
    {"bindC_PonppCnRon", "net rate: ac_PonppCnRon * Nf * PonppRon * Cn - dc_PonppCnRon * PonppCnRon"},  // 208
    {"bindC_PtnppCnRon", "net rate: ac_PtnppCnRon * Nf * PtnppRon * Cn - dc_PtnppCnRon * PtnppCnRon"},  // 209
    {"bindC_PonppCnRtn", "net rate: ac_PonppCnRtn * Nf * PonppRtn * Cn - dc_PonppCnRtn * PonppCnRtn"},  // 210
    {"bindC_PtnppCnRtn", "net rate: ac_PtnppCnRtn * Nf * PtnppRtn * Cn - dc_PtnppCnRtn * PtnppCnRtn"},  // 211
    {"bindR_PonppCnRon", "net rate: ar_PonppCnRon * Nf * PonppCn * Ron - dr_PonppCnRon * PonppCnRon"},  // 212
    {"bindR_PtnppCnRon", "net rate: ar_PtnppCnRon * Nf * PtnppCn * Ron - dr_PtnppCnRon * PtnppCnRon"},  // 213
    {"bindR_PonppCnRtn", "net rate: ar_PonppCnRtn * Nf * PonppCn * Rtn - dr_PonppCnRtn * PonppCnRtn"},  // 214
    {"bindR_PtnppCnRtn", "net rate: ar_PtnppCnRtn * Nf * PtnppCn * Rtn - dr_PtnppCnRtn * PtnppCnRtn"},  // 215
    {"export_PonppCnRon", "rate: ne_PonppCnRon * PonppCnRon"},  // 216
    {"export_PtnppCnRon", "rate: ne_PtnppCnRon * PtnppCnRon"},  // 217
    {"export_PonppCnRtn", "rate: ne_PonppCnRtn * PonppCnRtn"},  // 218
    {"export_PtnppCnRtn", "rate: ne_PtnppCnRtn * PtnppCnRtn"},  // 219
    {"decay_Ron", "rate: uro_Ron * Ron"},  // 220
    {"decay_Rtn", "rate: urt_Rtn * Rtn"},  // 221
    {"MnPoox", "state MnPoox"},  // 222
    {"production_MnPoox", "rate: trPoox"},  // 223
    {"transport_MnPoox", "rate: tmc_MnPo * MnPoox"},  // 224
    {"McPoox", "state McPoox"},  // 225
    {"decay_McPoox", "rate: umPo * McPoox"},  // 226
    {"translation_McPoox", "rate: tlp_Poox * McPoox"},  // 227
    {"MnPtox", "state MnPtox"},  // 228
    {"production_MnPtox", "rate: trPtox"},  // 229
    {"transport_MnPtox", "rate: tmc_MnPt * MnPtox"},  // 230
    {"McPtox", "state McPtox"},  // 231
    {"decay_McPtox", "rate: umPt * McPtox"},  // 232
    {"translation_McPtox", "rate: tlp_Ptox * McPtox"},  // 233
    {"MnRoox", "state MnRoox"},  // 234
    {"production_MnRoox", "rate: trRoox"},  // 235
    {"transport_MnRoox", "rate: tmc_MnRo * MnRoox"},  // 236
    {"McRoox", "state McRoox"},  // 237
    {"decay_McRoox", "rate: umR_McRo * McRoox"},  // 238
    {"translation_McRoox", "rate: tlr_Roox * McRoox"},  // 239
    {"MnRtox", "state MnRtox"},  // 240
    {"production_MnRtox", "rate: trRtox"},  // 241
    {"transport_MnRtox", "rate: tmc_MnRt * MnRtox"},  // 242
    {"McRtox", "state McRtox"},  // 243
    {"decay_McRtox", "rate: umR_McRt * McRtox"},  // 244
    {"translation_McRtox", "rate: tlr_Rtox * McRtox"},  // 245
    {"MnRvox", "state MnRvox"},  // 246
    {"production_MnRvox", "rate: trRvox"},  // 247
    {"transport_MnRvox", "rate: tmc_MnRv * MnRvox"},  // 248
    {"McRvox", "state McRvox"},  // 249
    {"decay_McRvox", "rate: umRv * McRvox"},  // 250
    {"translation_McRvox", "rate: tlrvox * McRvox"},  // 251
}};

// All 251 outputs, 1-based output k at index k - 1.
inline constexpr std::array<model::NameEntry, kNumOutputs> kOutputs = [] {
  // The braces give every entry a defined value before the loops run, and the two loops then
  // overwrite all 251. Because kOutputs is constexpr, the lambda runs during compilation and its
  // checks come for free: an index outside any of the arrays used here is a compile error, not a
  // bad read at run time. A state table with fewer than 73 entries would be caught this way. The
  // contents are not checked, so two swapped entries in kRateOutputs would compile and give two
  // outputs each other's names.
  std::array<model::NameEntry, kNumOutputs> all{};
  // Output and state share the same index here, so output 1 is kStates[0] and output 73 is
  // kStates[72]. Copying the entries, rather than repeating the names, makes a state renamed in
  // the model's table carry its new name into the outputs. The order must stay that of the state
  // vector, because output_block writes OUTPUT[i] = y[i] over the same range. States after the
  // 73rd are left out on purpose of the numbering: index 73 already belongs to the first rate,
  // production_MnRo.
  for (std::size_t i = 0; i < kNumStateOutputs; ++i) all[i] = model::kStates[i];
  // Continues where the first loop stopped, so no index is skipped or written twice. Subtracting
  // kNumStateOutputs turns the overall index into one for kRateOutputs: i = 73 reads entry 0,
  // which is output 74, and i = 250 reads entry 177, which is output 251. The position alone ties
  // a name to its number; the numbers in the comments beside the entries have no effect. Inserting
  // an entry in the middle therefore renumbers all later ones, and the numbers given to
  // SIMDRIVER_OUTPUT in output_block would have to move with them.
  for (std::size_t i = kNumStateOutputs; i < kNumOutputs; ++i) all[i] = kRateOutputs[i - kNumStateOutputs];
  // The result is an ordinary constant array, and since kOutputs is an inline variable, the
  // program has one copy of it however many sources include the header. A new output at the end
  // takes several steps that belong together: raise kNumOutputs, append its entry to kRateOutputs,
  // and add its line to output_block. The OPREQUIRED and OUTPUT vectors need the new length as
  // well, since output_block indexes both up to the last output number without a bounds check.
  return all;
}();

}  // namespace simdriver::outputs
