// The model's 83 derivative equations, each written term by term and factor by factor
// as the model defines it, so that a reviewer can hold the two side by side.
#pragma once

#include <cmath>

#include "model/layout.h"

namespace simdriver::model {

// Free cytoplasmic C: the total less its 26 bound forms and the free nuclear C,
// summed left to right in this order (of the parameters' type when they carry derivatives).
template <class T, class TP = double>
auto free_C(const T* y, const TP* P) {
  // The macro makes the bare state and parameter names usable here. The return type is deduced
  // from the subtraction: plain states with parameters that carry derivatives give a result that
  // carries them. The result turns negative when the forms add up to more than Ct.
  SIMDRIVER_BIND_TYPED_NAMES(T, TP, y, P)
  return Ct - (PoC + PtC + PopC + PtpC + PoppC + PtppC + PopCRo + PopCRt + PtpCRo + PtpCRt
      + PoppCRo + PoppCRt + PtppCRo + PtppCRt + PonpCn + PtnpCn + PonppCn + PtnppCn + PonpCnRon
      + PonpCnRtn + PtnpCnRon + PtnpCnRtn + PonppCnRon + PonppCnRtn + PtnppCnRon + PtnppCnRtn
      + Cn);
}

// Nuclear R in all its forms, which occupies gene site G.
template <class T, class TP = double>
T nuclear_R(const T* y, const TP* P) {
  // Eighteen states are summed with equal weight, nine holding Ron and nine holding Rtn. Only
  // states enter, so the result has type T whatever the parameters carry.
  SIMDRIVER_BIND_TYPED_NAMES(T, TP, y, P)
  return Ron + PonpRon + PonppRon + PonpCnRon + PonppCnRon + PtnpRon + PtnppRon + PtnpCnRon
      + PtnppCnRon + Rtn + PonpRtn + PonppRtn + PonpCnRtn + PonppCnRtn + PtnpRtn + PtnppRtn
      + PtnpCnRtn + PtnppCnRtn;
}

// dydt (83) from the states y (83), the parameters in force P (238) and the light
// level FORCE. Sums and products run left to right exactly as written; nothing is
// clamped or rearranged. T is double for the integrator, or a number type that also
// carries derivatives, which gives the exact Jacobian of these same lines; the parameters
// (TP) and the light (TL) may carry them too, for the derivatives in those; dydt (R) is of
// the type that carries them, so that states that carry none can stay plain. Returns the
// free cytoplasmic C it used, so that the output block need not sum it again.
template <class T, class TP = double, class TL = double, class R = T>
R equations(const T* y, const TP* P, TL FORCE, R* dydt) {
  using std::pow;
  // The names bound here are read from y and P, and the results go to dydt, so an equation reads
  // the incoming state and not a derivative computed above it.
  SIMDRIVER_BIND_TYPED_NAMES(T, TP, y, P)

  const R C = free_C(y, P);
  // The sum is taken once, before the equation for G, the only one that uses it.
  const T Rn = nuclear_R(y, P);

  // Gene sites.
  dydt[state::G] = bin * Rn * (1 - G) - unbin * G;
  // Binding acts on the unoccupied share 1 - GRv and release on the occupied one. At GRv = 0 only
  // the gain remains and at 1 only the loss; when binRv * RvnRvn equals unbinRv the two balance at
  // one half.
  dydt[state::GRv] = binRv * RvnRvn * (1 - GRv) - unbinRv * GRv;
  // mRNA pairs.
  dydt[state::MnRo] = trRo * (1 - G) * pow(1 - GRv, 3) - tmc_MnRo * MnRo;
  // The gain is the same product that MnRo loses, so what leaves one state arrives in the other. A
  // change to this transfer has to be made in both equations.
  dydt[state::McRo] = tmc_MnRo * MnRo - umR_McRo * McRo;
  // Production here falls with the first power of 1 - G and does not depend on GRv. With G and GRv
  // both 0.5 the factor is 0.5, against 0.5 * 0.125 = 0.0625 for MnRo.
  dydt[state::MnRt] = trRt * (1 - G) - tmc_MnRt * MnRt;
  dydt[state::McRt] = tmc_MnRt * MnRt - umR_McRt * McRt;
  // FORCE is added and not multiplied, so light raises production by the same amount even at G =
  // 1, where the first term is zero. At G = 0.5 the fifth power leaves 0.03125 of trPo. For a type
  // with derivatives, the unqualified pow resolves to the overload in that type's own namespace.
  dydt[state::MnPo] = trPo * pow(1 - G, 5) + FORCE - tmc_MnPo * MnPo;
  dydt[state::McPo] = tmc_MnPo * MnPo - umPo * McPo;
  // The same FORCE enters as for MnPo, so one light level drives both.
  dydt[state::MnPt] = trPt * pow(1 - G, 5) + FORCE - tmc_MnPt * MnPt;
  dydt[state::McPt] = tmc_MnPt * MnPt - umPt * McPt;
  // The third power leaves 0.125 of trRv at G = 0.5; light has no term here.
  dydt[state::MnRv] = trRv * pow(1 - G, 3) - tmc_MnRv * MnRv;
  dydt[state::McRv] = tmc_MnRv * MnRv - umRv * McRv;
  // Rv monomers and dimers.
  dydt[state::Rv] = tlrv * McRv + tlrvox * McRvox - 2 * arv_Rv * Rv * Rv + 2 * drv_RvRv * RvRv
        - nl_Rv * Rv + ne_Rvn * Rvn - uRv_Rv * Rv;
  // Pairing uses up two monomers and separation gives two back, hence the factor 2. With Rvn = 3,
  // Nf = 2 and arv_Rvn = 0.1 the pairing term takes 2 * 2 * 0.1 * 9 = 3.6 from Rvn and adds 1.8 to
  // RvnRvn. Transfers between Rv and Rvn carry no Nf.
  dydt[state::Rvn] = -2 * Nf * arv_Rvn * Rvn * Rvn + 2 * drv_RvnRvn * RvnRvn + nl_Rv * Rv
        - ne_Rvn * Rvn - uRv_Rvn * Rvn;
  // One pair forms for every two monomers lost, so the gain has no factor 2. The loss 2 * uRv_RvRv
  // has one, and it returns nothing to Rv: that equation gets monomers back only through drv_RvRv.
  dydt[state::RvRv] = arv_Rv * Rv * Rv - drv_RvRv * RvRv - nl_RvRv * RvRv + ne_RvnRvn * RvnRvn
        - 2 * uRv_RvRv * RvRv;
  // Nf scales the pairing exactly as in the equation for Rvn; leaving it out of one of them would
  // break the two-to-one balance.
  dydt[state::RvnRvn] = Nf * arv_Rvn * Rvn * Rvn - drv_RvnRvn * RvnRvn + nl_RvRv * RvRv
        - ne_RvnRvn * RvnRvn - 2 * uRv_RvnRvn * RvnRvn;
  // Free and C-bound P that is not modified.
  dydt[state::Po] = tlp_Po * McPo + tlp_Poox * McPoox - ac_Po * Po * C + dc_PoC * PoC
        - upu_Po * Po;
  // C has no equation of its own. It is the value computed from the states at the top, so these
  // binding and release terms act on it only through PtC, which free_C subtracts.
  dydt[state::Pt] = tlp_Pt * McPt + tlp_Ptox * McPtox - ac_Pt * Pt * C + dc_PtC * PtC
        - upu_Pt * Pt;
  // The first two terms mirror those of Po with opposite signs, and hoo * PoC reappears as a gain
  // in PopC. The breakdown term has no counterpart elsewhere: as PoC falls, the C it held counts
  // as free again through free_C.
  dydt[state::PoC] = ac_Po * Po * C - dc_PoC * PoC - hoo * PoC - upu_PoC * PoC;
  // The modification step hot * PtC passes this state on to PtpC.
  dydt[state::PtC] = ac_Pt * Pt * C - dc_PtC * PtC - hot * PtC - upu_PtC * PtC;
  // Once-modified P, bound to C or free.
  dydt[state::PopC] = hoo * PoC + ac_Pop * Pop * C - dc_PopC * PopC - up_PopC * PopC
        - hto_PopC * PopC - nl_PopC * PopC + ne_PonpCn * PonpCn - ar_PopCRo * PopC * Ro
        + dr_PopCRo * PopCRo - ar_PopCRt * PopC * Rt + dr_PopCRt * PopCRt;
  // Four exchanges meet here: with free Ptp and C, with the nuclear PtnpCn, and with the complexes
  // of Ro and of Rt. The term ht_PtpC * PtpC goes one way only, to PtppC, and has no reverse.
  dydt[state::PtpC] = hot * PtC + ac_Ptp * Ptp * C - dc_PtpC * PtpC - up_PtpC * PtpC
        - ht_PtpC * PtpC - nl_PtpC * PtpC + ne_PtnpCn * PtnpCn - ar_PtpCRo * PtpC * Ro
        + dr_PtpCRo * PtpCRo - ar_PtpCRt * PtpC * Rt + dr_PtpCRt * PtpCRt;
  // No second modification is listed, because in these equations that step takes place only in
  // forms bound to C. Free Pop has to bind C before it can go on to a twice-modified form.
  dydt[state::Pop] = -ac_Pop * Pop * C + dc_PopC * PopC - up_Pop * Pop - ar_PopRo * Pop * Ro
        + dr_PopRo * PopRo - ar_PopRt * Pop * Rt + dr_PopRt * PopRt - nl_Pop * Pop
        + ne_Ponp * Ponp;
  dydt[state::Ptp] = -ac_Ptp * Ptp * C + dc_PtpC * PtpC - up_Ptp * Ptp - ar_PtpRo * Ptp * Ro
        + dr_PtpRo * PtpRo - ar_PtpRt * Ptp * Rt + dr_PtpRt * PtpRt - nl_Ptp * Ptp
        + ne_Ptnp * Ptnp;
  // Twice-modified P bound to C.
  dydt[state::PoppC] = hto_PopC * PopC - up_PoppC * PoppC + ac_Popp * Popp * C - dc_PoppC * PoppC
        + ne_PonppCn * PonppCn - ar_PoppCRo * PoppC * Ro + dr_PoppCRo * PoppCRo
        - ar_PoppCRt * PoppC * Rt + dr_PoppCRt * PoppCRt;
  // There is an arrival from the nucleus but no departure to it. The cytoplasmic twice-modified
  // forms have no nl term, so entry happens before the second modification.
  dydt[state::PtppC] = ht_PtpC * PtpC - up_PtppC * PtppC + ac_Ptpp * Ptpp * C - dc_PtppC * PtppC
        + ne_PtnppCn * PtnppCn - ar_PtppCRo * PtppC * Ro + dr_PtppCRo * PtppCRo
        - ar_PtppCRt * PtppC * Rt + dr_PtppCRt * PtppCRt;
  // P-R complexes.
  dydt[state::PopRo] = ar_PopRo * Pop * Ro - dr_PopRo * PopRo - ac_PopRo * PopRo * C
        + dc_PopCRo * PopCRo - nl_PopRo * PopRo + ne_PonpRon * PonpRon;
  // The complex can come apart into Ptp and Ro, take up C, or cross into the nucleus. It has no
  // breakdown term, and neither have the other complexes that hold R: P and R are broken down only
  // after they separate.
  dydt[state::PtpRo] = ar_PtpRo * Ptp * Ro - dr_PtpRo * PtpRo - ac_PtpRo * PtpRo * C
        + dc_PtpCRo * PtpCRo - nl_PtpRo * PtpRo + ne_PtnpRon * PtnpRon;
  dydt[state::PopRt] = ar_PopRt * Pop * Rt - dr_PopRt * PopRt - ac_PopRt * PopRt * C
        + dc_PopCRt * PopCRt - nl_PopRt * PopRt + ne_PonpRtn * PonpRtn;
  dydt[state::PtpRt] = ar_PtpRt * Ptp * Rt - dr_PtpRt * PtpRt - ac_PtpRt * PtpRt * C
        + dc_PtpCRt * PtpCRt - nl_PtpRt * PtpRt + ne_PtnpRtn * PtnpRtn;
  // Unlike PopRo, this form has no nl term, only the return from PonppRon.
  dydt[state::PoppRo] = ar_PoppRo * Popp * Ro - dr_PoppRo * PoppRo - ac_PoppRo * PoppRo * C
        + dc_PoppCRo * PoppCRo + ne_PonppRon * PonppRon;
  dydt[state::PoppRt] = ar_PoppRt * Popp * Rt - dr_PoppRt * PoppRt - ac_PoppRt * PoppRt * C
        + dc_PoppCRt * PoppCRt + ne_PonppRtn * PonppRtn;
  dydt[state::PtppRo] = ar_PtppRo * Ptpp * Ro - dr_PtppRo * PtppRo - ac_PtppRo * PtppRo * C
        + dc_PtppCRo * PtppCRo + ne_PtnppRon * PtnppRon;
  dydt[state::PtppRt] = ar_PtppRt * Ptpp * Rt - dr_PtppRt * PtppRt - ac_PtppRt * PtppRt * C
        + dc_PtppCRt * PtppCRt + ne_PtnppRtn * PtnppRtn;
  // Free twice-modified P.
  dydt[state::Popp] = -ac_Popp * Popp * C + dc_PoppC * PoppC + ne_Ponpp * Ponpp
        - ar_PoppRo * Popp * Ro + dr_PoppRo * PoppRo - ar_PoppRt * Popp * Rt + dr_PoppRt * PoppRt
        - up_Popp * Popp;
  // Free Ptpp arises only by release from a complex or by arrival from the nucleus, as no
  // modification step ends here.
  dydt[state::Ptpp] = -ac_Ptpp * Ptpp * C + dc_PtppC * PtppC + ne_Ptnpp * Ptnpp
        - ar_PtppRo * Ptpp * Ro + dr_PtppRo * PtppRo - ar_PtppRt * Ptpp * Rt + dr_PtppRt * PtppRt
        - up_Ptpp * Ptpp;
  // P-C-R complexes.
  dydt[state::PopCRo] = ar_PopCRo * PopC * Ro - dr_PopCRo * PopCRo + ac_PopRo * PopRo * C
        - dc_PopCRo * PopCRo - nl_PopCRo * PopCRo + ne_PonpCnRon * PonpCnRon - hto_PopCRo * PopCRo;
  // The complex forms by two routes, PtpC with Ro or PtpRo with C, and each has its own release
  // rate. All four terms recur with opposite sign in the partners' equations, except that C is
  // again adjusted through free_C.
  dydt[state::PtpCRo] = ar_PtpCRo * PtpC * Ro - dr_PtpCRo * PtpCRo + ac_PtpRo * PtpRo * C
        - dc_PtpCRo * PtpCRo - nl_PtpCRo * PtpCRo + ne_PtnpCnRon * PtnpCnRon - ht_PtpCRo * PtpCRo;
  dydt[state::PopCRt] = ar_PopCRt * PopC * Rt - dr_PopCRt * PopCRt + ac_PopRt * PopRt * C
        - dc_PopCRt * PopCRt - nl_PopCRt * PopCRt + ne_PonpCnRtn * PonpCnRtn - hto_PopCRt * PopCRt;
  dydt[state::PtpCRt] = ar_PtpCRt * PtpC * Rt - dr_PtpCRt * PtpCRt + ac_PtpRt * PtpRt * C
        - dc_PtpCRt * PtpCRt - nl_PtpCRt * PtpCRt + ne_PtnpCnRtn * PtnpCnRtn - ht_PtpCRt * PtpCRt;
  // The last term is the amount PopCRo loses to the second modification, which happens here
  // without the complex coming apart.
  dydt[state::PoppCRo] = ar_PoppCRo * PoppC * Ro - dr_PoppCRo * PoppCRo + ac_PoppRo * PoppRo * C
        - dc_PoppCRo * PoppCRo + ne_PonppCnRon * PonppCnRon + hto_PopCRo * PopCRo;
  dydt[state::PtppCRo] = ar_PtppCRo * PtppC * Ro - dr_PtppCRo * PtppCRo + ac_PtppRo * PtppRo * C
        - dc_PtppCRo * PtppCRo + ne_PtnppCnRon * PtnppCnRon + ht_PtpCRo * PtpCRo;
  dydt[state::PoppCRt] = ar_PoppCRt * PoppC * Rt - dr_PoppCRt * PoppCRt + ac_PoppRt * PoppRt * C
        - dc_PoppCRt * PoppCRt + ne_PonppCnRtn * PonppCnRtn + hto_PopCRt * PopCRt;
  dydt[state::PtppCRt] = ar_PtppCRt * PtppC * Rt - dr_PtppCRt * PtppCRt + ac_PtppRt * PtppRt * C
        - dc_PtppCRt * PtppCRt + ne_PtnppCnRtn * PtnppCnRtn + ht_PtpCRt * PtpCRt;
  // Free R.
  dydt[state::Ro] = -ar_PopRo * Ro * Pop - ar_PoppRo * Ro * Popp - ar_PopCRo * Ro * PopC
        - ar_PoppCRo * Ro * PoppC + dr_PopRo * PopRo + dr_PoppRo * PoppRo + dr_PopCRo * PopCRo
        + dr_PoppCRo * PoppCRo - ar_PtpRo * Ro * Ptp - ar_PtppRo * Ro * Ptpp
        - ar_PtpCRo * Ro * PtpC - ar_PtppCRo * Ro * PtppC + dr_PtpRo * PtpRo + dr_PtppRo * PtppRo
        + dr_PtpCRo * PtpCRo + dr_PtppCRo * PtppCRo + tlr_Ro * McRo + tlr_Roox * McRoox
        - uro_Ro * Ro;
  // Rt binds eight partners and is released from the same eight complexes, so each pair of terms
  // must match the equation of its complex. The factors stand in another order there, which can
  // change the last bit of a product. There is no transfer term: Rt reaches the nucleus only
  // inside a complex with P.
  dydt[state::Rt] = -ar_PopRt * Rt * Pop - ar_PoppRt * Rt * Popp - ar_PopCRt * Rt * PopC
        - ar_PoppCRt * Rt * PoppC + dr_PopRt * PopRt + dr_PoppRt * PoppRt + dr_PopCRt * PopCRt
        + dr_PoppCRt * PoppCRt - ar_PtpRt * Rt * Ptp - ar_PtppRt * Rt * Ptpp
        - ar_PtpCRt * Rt * PtpC - ar_PtppCRt * Rt * PtppC + dr_PtpRt * PtpRt + dr_PtppRt * PtppRt
        + dr_PtpCRt * PtpCRt + dr_PtppCRt * PtppCRt + tlr_Rt * McRt + tlr_Rtox * McRtox
        - urt_Rt * Rt;
  // Nuclear P bound to C, and free once-modified nuclear P.
  dydt[state::PonpCn] = ac_PonpCn * Nf * Ponp * Cn - dc_PonpCn * PonpCn - hto_PonpCn * PonpCn
        + nl_PopC * PopC - ne_PonpCn * PonpCn - ar_PonpCnRon * Nf * PonpCn * Ron
        + dr_PonpCnRon * PonpCnRon - ar_PonpCnRtn * Nf * PonpCn * Rtn + dr_PonpCnRtn * PonpCnRtn
        - up_PonpCn * PonpCn;
  // Nf multiplies the products of two nuclear states, that is the binding terms, and not release,
  // modification, transfer or breakdown. The breakdown term up_PtnpCn * PtnpCn is also a gain in
  // Cn, because nuclear C is a state and has to be given back explicitly.
  dydt[state::PtnpCn] = ac_PtnpCn * Nf * Ptnp * Cn - dc_PtnpCn * PtnpCn - ht_PtnpCn * PtnpCn
        + nl_PtpC * PtpC - ne_PtnpCn * PtnpCn - ar_PtnpCnRon * Nf * PtnpCn * Ron
        + dr_PtnpCnRon * PtnpCnRon - ar_PtnpCnRtn * Nf * PtnpCn * Rtn + dr_PtnpCnRtn * PtnpCnRtn
        - up_PtnpCn * PtnpCn;
  // The exchange with Pop crosses the nuclear boundary without Nf: nl_Pop * Pop is exactly what
  // Pop loses, and ne_Ponp * Ponp what it gains.
  dydt[state::Ponp] = -ac_PonpCn * Nf * Ponp * Cn + dc_PonpCn * PonpCn
        - ar_PonpRon * Nf * Ponp * Ron + dr_PonpRon * PonpRon - ar_PonpRtn * Nf * Ponp * Rtn
        + dr_PonpRtn * PonpRtn + nl_Pop * Pop - ne_Ponp * Ponp - up_Ponp * Ponp;
  dydt[state::Ptnp] = -ac_PtnpCn * Nf * Ptnp * Cn + dc_PtnpCn * PtnpCn
        - ar_PtnpRon * Nf * Ptnp * Ron + dr_PtnpRon * PtnpRon - ar_PtnpRtn * Nf * Ptnp * Rtn
        + dr_PtnpRtn * PtnpRtn + nl_Ptp * Ptp - ne_Ptnp * Ptnp - up_Ptnp * Ptnp;
  // The second modification of PonpCn supplies this state, along with binding and release inside
  // the nucleus. Export feeds PoppC, and breakdown returns the C to Cn.
  dydt[state::PonppCn] = hto_PonpCn * PonpCn + ac_PonppCn * Nf * Ponpp * Cn - dc_PonppCn * PonppCn
        - ne_PonppCn * PonppCn - ar_PonppCnRon * Nf * PonppCn * Ron + dr_PonppCnRon * PonppCnRon
        - ar_PonppCnRtn * Nf * PonppCn * Rtn + dr_PonppCnRtn * PonppCnRtn - up_PonppCn * PonppCn;
  dydt[state::PtnppCn] = ht_PtnpCn * PtnpCn + ac_PtnppCn * Nf * Ptnpp * Cn - dc_PtnppCn * PtnppCn
        - ne_PtnppCn * PtnppCn - ar_PtnppCnRon * Nf * PtnppCn * Ron + dr_PtnppCnRon * PtnppCnRon
        - ar_PtnppCnRtn * Nf * PtnppCn * Rtn + dr_PtnppCnRtn * PtnppCnRtn - up_PtnppCn * PtnppCn;
  // Nuclear P-R complexes.
  dydt[state::PonpRon] = ar_PonpRon * Nf * Ponp * Ron - dr_PonpRon * PonpRon
        - ac_PonpCnRon * Nf * PonpRon * Cn + dc_PonpCnRon * PonpCnRon + nl_PopRo * PopRo
        - ne_PonpRon * PonpRon;
  // Taking up Cn moves this complex to PtnpCnRon and release brings it back. The binding term
  // carries Nf in all the equations it touches, so the amounts cancel.
  dydt[state::PtnpRon] = ar_PtnpRon * Nf * Ptnp * Ron - dr_PtnpRon * PtnpRon
        - ac_PtnpCnRon * Nf * PtnpRon * Cn + dc_PtnpCnRon * PtnpCnRon + nl_PtpRo * PtpRo
        - ne_PtnpRon * PtnpRon;
  dydt[state::PonpRtn] = ar_PonpRtn * Nf * Ponp * Rtn - dr_PonpRtn * PonpRtn
        - ac_PonpCnRtn * Nf * PonpRtn * Cn + dc_PonpCnRtn * PonpCnRtn + nl_PopRt * PopRt
        - ne_PonpRtn * PonpRtn;
  dydt[state::PtnpRtn] = ar_PtnpRtn * Nf * Ptnp * Rtn - dr_PtnpRtn * PtnpRtn
        - ac_PtnpCnRtn * Nf * PtnpRtn * Cn + dc_PtnpCnRtn * PtnpCnRtn + nl_PtpRt * PtpRt
        - ne_PtnpRtn * PtnpRtn;
  // The twice-modified complex has no arrival from the cytoplasm, only a loss by export to PoppRo.
  dydt[state::PonppRon] = ar_PonppRon * Nf * Ponpp * Ron - dr_PonppRon * PonppRon
        - ac_PonppCnRon * Nf * PonppRon * Cn + dc_PonppCnRon * PonppCnRon - ne_PonppRon * PonppRon;
  dydt[state::PtnppRon] = ar_PtnppRon * Nf * Ptnpp * Ron - dr_PtnppRon * PtnppRon
        - ac_PtnppCnRon * Nf * PtnppRon * Cn + dc_PtnppCnRon * PtnppCnRon - ne_PtnppRon * PtnppRon;
  dydt[state::PonppRtn] = ar_PonppRtn * Nf * Ponpp * Rtn - dr_PonppRtn * PonppRtn
        - ac_PonppCnRtn * Nf * PonppRtn * Cn + dc_PonppCnRtn * PonppCnRtn - ne_PonppRtn * PonppRtn;
  dydt[state::PtnppRtn] = ar_PtnppRtn * Nf * Ptnpp * Rtn - dr_PtnppRtn * PtnppRtn
        - ac_PtnppCnRtn * Nf * PtnppRtn * Cn + dc_PtnppCnRtn * PtnppCnRtn - ne_PtnppRtn * PtnppRtn;
  // Free twice-modified nuclear P.
  dydt[state::Ponpp] = -ac_PonppCn * Nf * Ponpp * Cn + dc_PonppCn * PonppCn - ne_Ponpp * Ponpp
        - ar_PonppRon * Nf * Ponpp * Ron + dr_PonppRon * PonppRon - ar_PonppRtn * Nf * Ponpp * Rtn
        + dr_PonppRtn * PonppRtn - up_Ponpp * Ponpp;
  // No modification step feeds this state: it is filled by release from PtnppCn, PtnppRon and
  // PtnppRtn, and emptied by binding, export and breakdown.
  dydt[state::Ptnpp] = -ac_PtnppCn * Nf * Ptnpp * Cn + dc_PtnppCn * PtnppCn - ne_Ptnpp * Ptnpp
        - ar_PtnppRon * Nf * Ptnpp * Ron + dr_PtnppRon * PtnppRon - ar_PtnppRtn * Nf * Ptnpp * Rtn
        + dr_PtnppRtn * PtnppRtn - up_Ptnpp * Ptnpp;
  // Nuclear P-C-R complexes.
  dydt[state::PonpCnRon] = ar_PonpCnRon * Nf * PonpCn * Ron - dr_PonpCnRon * PonpCnRon
        + ac_PonpCnRon * Nf * PonpRon * Cn - dc_PonpCnRon * PonpCnRon + nl_PopCRo * PopCRo
        - ne_PonpCnRon * PonpCnRon - hto_PonpCnRon * PonpCnRon;
  // The two routes of assembly are those of the cytoplasmic complex, with Nf on both. In addition
  // it arrives from PtpCRo, and ht_PtnpCnRon passes it on to PtnppCnRon.
  dydt[state::PtnpCnRon] = ar_PtnpCnRon * Nf * PtnpCn * Ron - dr_PtnpCnRon * PtnpCnRon
        + ac_PtnpCnRon * Nf * PtnpRon * Cn - dc_PtnpCnRon * PtnpCnRon + nl_PtpCRo * PtpCRo
        - ne_PtnpCnRon * PtnpCnRon - ht_PtnpCnRon * PtnpCnRon;
  dydt[state::PonpCnRtn] = ar_PonpCnRtn * Nf * PonpCn * Rtn - dr_PonpCnRtn * PonpCnRtn
        + ac_PonpCnRtn * Nf * PonpRtn * Cn - dc_PonpCnRtn * PonpCnRtn + nl_PopCRt * PopCRt
        - ne_PonpCnRtn * PonpCnRtn - hto_PonpCnRtn * PonpCnRtn;
  dydt[state::PtnpCnRtn] = ar_PtnpCnRtn * Nf * PtnpCn * Rtn - dr_PtnpCnRtn * PtnpCnRtn
        + ac_PtnpCnRtn * Nf * PtnpRtn * Cn - dc_PtnpCnRtn * PtnpCnRtn + nl_PtpCRt * PtpCRt
        - ne_PtnpCnRtn * PtnpCnRtn - ht_PtnpCnRtn * PtnpCnRtn;
  dydt[state::PonppCnRon] = ar_PonppCnRon * Nf * PonppCn * Ron - dr_PonppCnRon * PonppCnRon
        + ac_PonppCnRon * Nf * PonppRon * Cn - dc_PonppCnRon * PonppCnRon
        - ne_PonppCnRon * PonppCnRon + hto_PonpCnRon * PonpCnRon;
  // The last term matches the loss in PtnpCnRon; with assembly by two routes it is the only gain,
  // since the cytoplasmic PtppCRo does not enter the nucleus.
  dydt[state::PtnppCnRon] = ar_PtnppCnRon * Nf * PtnppCn * Ron - dr_PtnppCnRon * PtnppCnRon
        + ac_PtnppCnRon * Nf * PtnppRon * Cn - dc_PtnppCnRon * PtnppCnRon
        - ne_PtnppCnRon * PtnppCnRon + ht_PtnpCnRon * PtnpCnRon;
  dydt[state::PonppCnRtn] = ar_PonppCnRtn * Nf * PonppCn * Rtn - dr_PonppCnRtn * PonppCnRtn
        + ac_PonppCnRtn * Nf * PonppRtn * Cn - dc_PonppCnRtn * PonppCnRtn
        - ne_PonppCnRtn * PonppCnRtn + hto_PonpCnRtn * PonpCnRtn;
  dydt[state::PtnppCnRtn] = ar_PtnppCnRtn * Nf * PtnppCn * Rtn - dr_PtnppCnRtn * PtnppCnRtn
        + ac_PtnppCnRtn * Nf * PtnppRtn * Cn - dc_PtnppCnRtn * PtnppCnRtn
        - ne_PtnppCnRtn * PtnppCnRtn + ht_PtnpCnRtn * PtnpCnRtn;
  // Free nuclear R.
  dydt[state::Ron] = -ar_PonpRon * Nf * Ron * Ponp - ar_PonppRon * Nf * Ron * Ponpp
        - ar_PonpCnRon * Nf * Ron * PonpCn - ar_PonppCnRon * Nf * Ron * PonppCn
        + dr_PonpRon * PonpRon + dr_PonppRon * PonppRon + dr_PonpCnRon * PonpCnRon
        + dr_PonppCnRon * PonppCnRon - ar_PtnpRon * Nf * Ron * Ptnp
        - ar_PtnppRon * Nf * Ron * Ptnpp - ar_PtnpCnRon * Nf * Ron * PtnpCn
        - ar_PtnppCnRon * Nf * Ron * PtnppCn + dr_PtnpRon * PtnpRon + dr_PtnppRon * PtnppRon
        + dr_PtnpCnRon * PtnpCnRon + dr_PtnppCnRon * PtnppCnRon - uro_Ron * Ron;
  // As in the cytoplasm there are eight partners, here with Nf on each binding term. The only loss
  // outside these exchanges is urt_Rtn * Rtn, and free Rtn does not cross back to Rt.
  dydt[state::Rtn] = -ar_PonpRtn * Nf * Rtn * Ponp - ar_PonppRtn * Nf * Rtn * Ponpp
        - ar_PonpCnRtn * Nf * Rtn * PonpCn - ar_PonppCnRtn * Nf * Rtn * PonppCn
        + dr_PonpRtn * PonpRtn + dr_PonppRtn * PonppRtn + dr_PonpCnRtn * PonpCnRtn
        + dr_PonppCnRtn * PonppCnRtn - ar_PtnpRtn * Nf * Rtn * Ptnp
        - ar_PtnppRtn * Nf * Rtn * Ptnpp - ar_PtnpCnRtn * Nf * Rtn * PtnpCn
        - ar_PtnppCnRtn * Nf * Rtn * PtnppCn + dr_PtnpRtn * PtnpRtn + dr_PtnppRtn * PtnppRtn
        + dr_PtnpCnRtn * PtnpCnRtn + dr_PtnppCnRtn * PtnppCnRtn - urt_Rtn * Rtn;
  // Free nuclear C.
  dydt[state::Cn] = -ac_PonpCn * Nf * Cn * Ponp - ac_PonppCn * Nf * Cn * Ponpp
        - ac_PonpCnRon * Nf * Cn * PonpRon - ac_PonppCnRon * Nf * Cn * PonppRon
        + dc_PonpCn * PonpCn + dc_PonppCn * PonppCn + dc_PonpCnRon * PonpCnRon
        + dc_PonppCnRon * PonppCnRon - ac_PtnpCn * Nf * Cn * Ptnp - ac_PtnppCn * Nf * Cn * Ptnpp
        - ac_PtnpCnRon * Nf * Cn * PtnpRon - ac_PtnppCnRon * Nf * Cn * PtnppRon
        + dc_PtnpCn * PtnpCn + dc_PtnppCn * PtnppCn + dc_PtnpCnRon * PtnpCnRon
        + dc_PtnppCnRon * PtnppCnRon - ac_PonpCnRtn * Nf * Cn * PonpRtn
        - ac_PonppCnRtn * Nf * Cn * PonppRtn + dc_PonpCnRtn * PonpCnRtn
        + dc_PonppCnRtn * PonppCnRtn - ac_PtnpCnRtn * Nf * Cn * PtnpRtn
        - ac_PtnppCnRtn * Nf * Cn * PtnppRtn + dc_PtnpCnRtn * PtnpCnRtn
        + dc_PtnppCnRtn * PtnppCnRtn + up_PonpCn * PonpCn + up_PonppCn * PonppCn
        + up_PtnpCn * PtnpCn + up_PtnppCn * PtnppCn;
  // Ox copies.
  dydt[state::MnPoox] = trPoox - tmc_MnPo * MnPoox;
  // Production is a constant: neither G nor FORCE acts on it. Transfer reuses tmc_MnPo, so a
  // change to that parameter affects this copy and MnPo alike.
  dydt[state::MnPtox] = trPtox - tmc_MnPt * MnPtox;
  dydt[state::MnRoox] = trRoox - tmc_MnRo * MnRoox;
  dydt[state::MnRtox] = trRtox - tmc_MnRt * MnRtox;
  dydt[state::MnRvox] = trRvox - tmc_MnRv * MnRvox;
  // The decay rate is shared with McPo as well. This copy acts on the rest of the model through
  // tlp_Poox * McPoox in the equation for Po.
  dydt[state::McPoox] = tmc_MnPo * MnPoox - umPo * McPoox;
  dydt[state::McPtox] = tmc_MnPt * MnPtox - umPt * McPtox;
  dydt[state::McRoox] = tmc_MnRo * MnRoox - umR_McRo * McRoox;
  dydt[state::McRtox] = tmc_MnRt * MnRtox - umR_McRt * McRtox;
  // This feeds the Rv equation through tlrvox, so the copies have rates of their own only for
  // production and translation.
  dydt[state::McRvox] = tmc_MnRv * MnRvox - umRv * McRvox;
  // The value has type R, so it keeps derivatives when the states or the parameters carry them.
  return C;
}

}  // namespace simdriver::model
