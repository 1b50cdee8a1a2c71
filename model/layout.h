// The layouts of the state vector and the parameter vector: the one place that fixes
// their orders, positions and names. Everything else derives from these tables.
#pragma once

#include <array>
#include <type_traits>
#include <cstddef>
#include <string_view>

// X(name, description) for each state, in state-vector order.
#define SIMDRIVER_STATE_TABLE(X) \
  X(G, "occupied fraction of gene site G; bound by nuclear R (Rn)") \
  X(GRv, "occupied fraction of gene site GRv; bound by the nuclear Rv dimer (RvnRvn)") \
  X(MnRo, "Ro mRNA, nuclear") \
  X(McRo, "Ro mRNA, cytoplasmic") \
  X(MnRt, "Rt mRNA, nuclear") \
  X(McRt, "Rt mRNA, cytoplasmic") \
  X(MnPo, "Po mRNA, nuclear") \
  X(McPo, "Po mRNA, cytoplasmic") \
  X(MnPt, "Pt mRNA, nuclear") \
  X(McPt, "Pt mRNA, cytoplasmic") \
  X(MnRv, "Rv mRNA, nuclear") \
  X(McRv, "Rv mRNA, cytoplasmic") \
  X(Rv, "Rv monomer, cytoplasmic") \
  X(Rvn, "Rv monomer, nuclear") \
  X(RvRv, "Rv dimer, cytoplasmic") \
  X(RvnRvn, "Rv dimer, nuclear") \
  X(Po, "Po, not modified, free, cytoplasmic") \
  X(Pt, "Pt, not modified, free, cytoplasmic") \
  X(PoC, "Po, not modified, bound to C, cytoplasmic") \
  X(PtC, "Pt, not modified, bound to C, cytoplasmic") \
  X(PopC, "Po, modified once, bound to C, cytoplasmic") \
  X(PtpC, "Pt, modified once, bound to C, cytoplasmic") \
  X(Pop, "Po, modified once, free, cytoplasmic") \
  X(Ptp, "Pt, modified once, free, cytoplasmic") \
  X(PoppC, "Po, modified twice, bound to C, cytoplasmic") \
  X(PtppC, "Pt, modified twice, bound to C, cytoplasmic") \
  X(PopRo, "Po, modified once, bound to Ro, cytoplasmic") \
  X(PtpRo, "Pt, modified once, bound to Ro, cytoplasmic") \
  X(PopRt, "Po, modified once, bound to Rt, cytoplasmic") \
  X(PtpRt, "Pt, modified once, bound to Rt, cytoplasmic") \
  X(PoppRo, "Po, modified twice, bound to Ro, cytoplasmic") \
  X(PoppRt, "Po, modified twice, bound to Rt, cytoplasmic") \
  X(PtppRo, "Pt, modified twice, bound to Ro, cytoplasmic") \
  X(PtppRt, "Pt, modified twice, bound to Rt, cytoplasmic") \
  X(Popp, "Po, modified twice, free, cytoplasmic") \
  X(Ptpp, "Pt, modified twice, free, cytoplasmic") \
  X(PopCRo, "Po, modified once, bound to C and Ro, cytoplasmic") \
  X(PtpCRo, "Pt, modified once, bound to C and Ro, cytoplasmic") \
  X(PopCRt, "Po, modified once, bound to C and Rt, cytoplasmic") \
  X(PtpCRt, "Pt, modified once, bound to C and Rt, cytoplasmic") \
  X(PoppCRo, "Po, modified twice, bound to C and Ro, cytoplasmic") \
  X(PtppCRo, "Pt, modified twice, bound to C and Ro, cytoplasmic") \
  X(PoppCRt, "Po, modified twice, bound to C and Rt, cytoplasmic") \
  X(PtppCRt, "Pt, modified twice, bound to C and Rt, cytoplasmic") \
  X(Ro, "Ro, free, cytoplasmic") \
  X(Rt, "Rt, free, cytoplasmic") \
  X(PonpCn, "Po, modified once, bound to C, nuclear") \
  X(PtnpCn, "Pt, modified once, bound to C, nuclear") \
  X(Ponp, "Po, modified once, free, nuclear") \
  X(Ptnp, "Pt, modified once, free, nuclear") \
  X(PonppCn, "Po, modified twice, bound to C, nuclear") \
  X(PtnppCn, "Pt, modified twice, bound to C, nuclear") \
  X(PonpRon, "Po, modified once, bound to Ro, nuclear") \
  X(PtnpRon, "Pt, modified once, bound to Ro, nuclear") \
  X(PonpRtn, "Po, modified once, bound to Rt, nuclear") \
  X(PtnpRtn, "Pt, modified once, bound to Rt, nuclear") \
  X(PonppRon, "Po, modified twice, bound to Ro, nuclear") \
  X(PtnppRon, "Pt, modified twice, bound to Ro, nuclear") \
  X(PonppRtn, "Po, modified twice, bound to Rt, nuclear") \
  X(PtnppRtn, "Pt, modified twice, bound to Rt, nuclear") \
  X(Ponpp, "Po, modified twice, free, nuclear") \
  X(Ptnpp, "Pt, modified twice, free, nuclear") \
  X(PonpCnRon, "Po, modified once, bound to C and Ro, nuclear") \
  X(PtnpCnRon, "Pt, modified once, bound to C and Ro, nuclear") \
  X(PonpCnRtn, "Po, modified once, bound to C and Rt, nuclear") \
  X(PtnpCnRtn, "Pt, modified once, bound to C and Rt, nuclear") \
  X(PonppCnRon, "Po, modified twice, bound to C and Ro, nuclear") \
  X(PtnppCnRon, "Pt, modified twice, bound to C and Ro, nuclear") \
  X(PonppCnRtn, "Po, modified twice, bound to C and Rt, nuclear") \
  X(PtnppCnRtn, "Pt, modified twice, bound to C and Rt, nuclear") \
  X(Ron, "Ro, free, nuclear") \
  X(Rtn, "Rt, free, nuclear") \
  X(Cn, "C, free, nuclear") \
  X(MnPoox, "Po mRNA (ox copy), nuclear") \
  X(MnPtox, "Pt mRNA (ox copy), nuclear") \
  X(MnRoox, "Ro mRNA (ox copy), nuclear") \
  X(MnRtox, "Rt mRNA (ox copy), nuclear") \
  X(MnRvox, "Rv mRNA (ox copy), nuclear") \
  X(McPoox, "Po mRNA (ox copy), cytoplasmic") \
  X(McPtox, "Pt mRNA (ox copy), cytoplasmic") \
  X(McRoox, "Ro mRNA (ox copy), cytoplasmic") \
  X(McRtox, "Rt mRNA (ox copy), cytoplasmic") \
  X(McRvox, "Rv mRNA (ox copy), cytoplasmic")

// X(name, description) for each parameter, in parameter-vector order.
#define SIMDRIVER_PARAMETER_TABLE(X) \
  X(bin, "occupation of site G by nuclear R") \
  X(unbin, "release of site G") \
  X(binRv, "occupation of site GRv by the nuclear Rv dimer") \
  X(unbinRv, "release of site GRv") \
  X(trRo, "production rate of the nuclear Ro mRNA, times its gate") \
  X(tmc_MnRo, "move of the Ro mRNA (and its ox copy) from nucleus to cytoplasm") \
  X(umR_McRo, "decay of the cytoplasmic Ro mRNA (and its ox copy)") \
  X(trRt, "production rate of the nuclear Rt mRNA, times its gate") \
  X(tmc_MnRt, "move of the Rt mRNA (and its ox copy) from nucleus to cytoplasm") \
  X(umR_McRt, "decay of the cytoplasmic Rt mRNA (and its ox copy)") \
  X(trPo, "production rate of the nuclear Po mRNA, times its gate") \
  X(tmc_MnPo, "move of the Po mRNA (and its ox copy) from nucleus to cytoplasm") \
  X(umPo, "decay of the cytoplasmic Po mRNA (and its ox copy)") \
  X(trPt, "production rate of the nuclear Pt mRNA, times its gate") \
  X(tmc_MnPt, "move of the Pt mRNA (and its ox copy) from nucleus to cytoplasm") \
  X(umPt, "decay of the cytoplasmic Pt mRNA (and its ox copy)") \
  X(trRv, "production rate of the nuclear Rv mRNA, times its gate") \
  X(tmc_MnRv, "move of the Rv mRNA (and its ox copy) from nucleus to cytoplasm") \
  X(umRv, "decay of the cytoplasmic Rv mRNA (and its ox copy)") \
  X(tlrv, "production of Rv per unit of its cytoplasmic mRNA") \
  X(arv_Rv, "two monomers Rv form a dimer") \
  X(nl_Rv, "move of Rv into the nucleus") \
  X(uRv_Rv, "decay of Rv") \
  X(arv_Rvn, "two monomers Rvn form a dimer") \
  X(ne_Rvn, "move of Rvn out of the nucleus") \
  X(uRv_Rvn, "decay of Rvn") \
  X(drv_RvRv, "the dimer RvRv falls apart into two monomers") \
  X(nl_RvRv, "move of RvRv into the nucleus") \
  X(uRv_RvRv, "decay of RvRv") \
  X(drv_RvnRvn, "the dimer RvnRvn falls apart into two monomers") \
  X(ne_RvnRvn, "move of RvnRvn out of the nucleus") \
  X(uRv_RvnRvn, "decay of RvnRvn") \
  X(tlp_Po, "production of Po per unit of its cytoplasmic mRNA") \
  X(ac_Po, "association with C of/into Po") \
  X(dc_PoC, "release of C from PoC") \
  X(upu_Po, "decay of unmodified Po") \
  X(tlp_Pt, "production of Pt per unit of its cytoplasmic mRNA") \
  X(ac_Pt, "association with C of/into Pt") \
  X(dc_PtC, "release of C from PtC") \
  X(upu_Pt, "decay of unmodified Pt") \
  X(hoo, "first modification of PoC") \
  X(upu_PoC, "decay of unmodified PoC") \
  X(hot, "first modification of PtC") \
  X(upu_PtC, "decay of unmodified PtC") \
  X(dc_PopC, "release of C from PopC") \
  X(up_PopC, "decay of PopC") \
  X(hto_PopC, "second modification of PopC") \
  X(nl_PopC, "move of PopC into the nucleus") \
  X(dc_PtpC, "release of C from PtpC") \
  X(up_PtpC, "decay of PtpC") \
  X(ht_PtpC, "second modification of PtpC") \
  X(nl_PtpC, "move of PtpC into the nucleus") \
  X(ac_Pop, "association with C of/into Pop") \
  X(up_Pop, "decay of Pop") \
  X(nl_Pop, "move of Pop into the nucleus") \
  X(ac_Ptp, "association with C of/into Ptp") \
  X(up_Ptp, "decay of Ptp") \
  X(nl_Ptp, "move of Ptp into the nucleus") \
  X(up_PoppC, "decay of PoppC") \
  X(dc_PoppC, "release of C from PoppC") \
  X(up_PtppC, "decay of PtppC") \
  X(dc_PtppC, "release of C from PtppC") \
  X(ar_PopRo, "association of P and R into PopRo") \
  X(dr_PopRo, "release of R from PopRo") \
  X(ac_PopRo, "association with C of/into PopRo") \
  X(nl_PopRo, "move of PopRo into the nucleus") \
  X(ar_PtpRo, "association of P and R into PtpRo") \
  X(dr_PtpRo, "release of R from PtpRo") \
  X(ac_PtpRo, "association with C of/into PtpRo") \
  X(nl_PtpRo, "move of PtpRo into the nucleus") \
  X(ar_PopRt, "association of P and R into PopRt") \
  X(dr_PopRt, "release of R from PopRt") \
  X(ac_PopRt, "association with C of/into PopRt") \
  X(nl_PopRt, "move of PopRt into the nucleus") \
  X(ar_PtpRt, "association of P and R into PtpRt") \
  X(dr_PtpRt, "release of R from PtpRt") \
  X(ac_PtpRt, "association with C of/into PtpRt") \
  X(nl_PtpRt, "move of PtpRt into the nucleus") \
  X(ar_PoppRo, "association of P and R into PoppRo") \
  X(dr_PoppRo, "release of R from PoppRo") \
  X(ac_PoppRo, "association with C of/into PoppRo") \
  X(ar_PoppRt, "association of P and R into PoppRt") \
  X(dr_PoppRt, "release of R from PoppRt") \
  X(ac_PoppRt, "association with C of/into PoppRt") \
  X(ar_PtppRo, "association of P and R into PtppRo") \
  X(dr_PtppRo, "release of R from PtppRo") \
  X(ac_PtppRo, "association with C of/into PtppRo") \
  X(ar_PtppRt, "association of P and R into PtppRt") \
  X(dr_PtppRt, "release of R from PtppRt") \
  X(ac_PtppRt, "association with C of/into PtppRt") \
  X(ac_Popp, "association with C of/into Popp") \
  X(up_Popp, "decay of Popp") \
  X(ac_Ptpp, "association with C of/into Ptpp") \
  X(up_Ptpp, "decay of Ptpp") \
  X(ar_PopCRo, "association of P and R into PopCRo") \
  X(dr_PopCRo, "release of R from PopCRo") \
  X(dc_PopCRo, "release of C from PopCRo") \
  X(nl_PopCRo, "move of PopCRo into the nucleus") \
  X(hto_PopCRo, "second modification of PopCRo") \
  X(ar_PtpCRo, "association of P and R into PtpCRo") \
  X(dr_PtpCRo, "release of R from PtpCRo") \
  X(dc_PtpCRo, "release of C from PtpCRo") \
  X(nl_PtpCRo, "move of PtpCRo into the nucleus") \
  X(ht_PtpCRo, "second modification of PtpCRo") \
  X(ar_PopCRt, "association of P and R into PopCRt") \
  X(dr_PopCRt, "release of R from PopCRt") \
  X(dc_PopCRt, "release of C from PopCRt") \
  X(nl_PopCRt, "move of PopCRt into the nucleus") \
  X(hto_PopCRt, "second modification of PopCRt") \
  X(ar_PtpCRt, "association of P and R into PtpCRt") \
  X(dr_PtpCRt, "release of R from PtpCRt") \
  X(dc_PtpCRt, "release of C from PtpCRt") \
  X(nl_PtpCRt, "move of PtpCRt into the nucleus") \
  X(ht_PtpCRt, "second modification of PtpCRt") \
  X(ar_PoppCRo, "association of P and R into PoppCRo") \
  X(dr_PoppCRo, "release of R from PoppCRo") \
  X(dc_PoppCRo, "release of C from PoppCRo") \
  X(ar_PtppCRo, "association of P and R into PtppCRo") \
  X(dr_PtppCRo, "release of R from PtppCRo") \
  X(dc_PtppCRo, "release of C from PtppCRo") \
  X(ar_PoppCRt, "association of P and R into PoppCRt") \
  X(dr_PoppCRt, "release of R from PoppCRt") \
  X(dc_PoppCRt, "release of C from PoppCRt") \
  X(ar_PtppCRt, "association of P and R into PtppCRt") \
  X(dr_PtppCRt, "release of R from PtppCRt") \
  X(dc_PtppCRt, "release of C from PtppCRt") \
  X(tlr_Ro, "production of Ro per unit of its cytoplasmic mRNA") \
  X(uro_Ro, "decay of free Ro") \
  X(tlr_Rt, "production of Rt per unit of its cytoplasmic mRNA") \
  X(urt_Rt, "decay of free Rt") \
  X(ac_PonpCn, "association with C of/into PonpCn") \
  X(dc_PonpCn, "release of C from PonpCn") \
  X(hto_PonpCn, "second modification of PonpCn") \
  X(ne_PonpCn, "move of PonpCn out of the nucleus") \
  X(up_PonpCn, "decay of PonpCn") \
  X(ac_PtnpCn, "association with C of/into PtnpCn") \
  X(dc_PtnpCn, "release of C from PtnpCn") \
  X(ht_PtnpCn, "second modification of PtnpCn") \
  X(ne_PtnpCn, "move of PtnpCn out of the nucleus") \
  X(up_PtnpCn, "decay of PtnpCn") \
  X(ne_Ponp, "move of Ponp out of the nucleus") \
  X(up_Ponp, "decay of Ponp") \
  X(ne_Ptnp, "move of Ptnp out of the nucleus") \
  X(up_Ptnp, "decay of Ptnp") \
  X(ac_PonppCn, "association with C of/into PonppCn") \
  X(dc_PonppCn, "release of C from PonppCn") \
  X(ne_PonppCn, "move of PonppCn out of the nucleus") \
  X(up_PonppCn, "decay of PonppCn") \
  X(ac_PtnppCn, "association with C of/into PtnppCn") \
  X(dc_PtnppCn, "release of C from PtnppCn") \
  X(ne_PtnppCn, "move of PtnppCn out of the nucleus") \
  X(up_PtnppCn, "decay of PtnppCn") \
  X(ar_PonpRon, "association of P and R into PonpRon") \
  X(dr_PonpRon, "release of R from PonpRon") \
  X(ne_PonpRon, "move of PonpRon out of the nucleus") \
  X(ar_PtnpRon, "association of P and R into PtnpRon") \
  X(dr_PtnpRon, "release of R from PtnpRon") \
  X(ne_PtnpRon, "move of PtnpRon out of the nucleus") \
  X(ar_PonpRtn, "association of P and R into PonpRtn") \
  X(dr_PonpRtn, "release of R from PonpRtn") \
  X(ne_PonpRtn, "move of PonpRtn out of the nucleus") \
  X(ar_PtnpRtn, "association of P and R into PtnpRtn") \
  X(dr_PtnpRtn, "release of R from PtnpRtn") \
  X(ne_PtnpRtn, "move of PtnpRtn out of the nucleus") \
  X(ar_PonppRon, "association of P and R into PonppRon") \
  X(dr_PonppRon, "release of R from PonppRon") \
  X(ne_PonppRon, "move of PonppRon out of the nucleus") \
  X(ar_PtnppRon, "association of P and R into PtnppRon") \
  X(dr_PtnppRon, "release of R from PtnppRon") \
  X(ne_PtnppRon, "move of PtnppRon out of the nucleus") \
  X(ar_PonppRtn, "association of P and R into PonppRtn") \
  X(dr_PonppRtn, "release of R from PonppRtn") \
  X(ne_PonppRtn, "move of PonppRtn out of the nucleus") \
  X(ar_PtnppRtn, "association of P and R into PtnppRtn") \
  X(dr_PtnppRtn, "release of R from PtnppRtn") \
  X(ne_PtnppRtn, "move of PtnppRtn out of the nucleus") \
  X(ne_Ponpp, "move of Ponpp out of the nucleus") \
  X(up_Ponpp, "decay of Ponpp") \
  X(ne_Ptnpp, "move of Ptnpp out of the nucleus") \
  X(up_Ptnpp, "decay of Ptnpp") \
  X(ar_PonpCnRon, "association of P and R into PonpCnRon") \
  X(dr_PonpCnRon, "release of R from PonpCnRon") \
  X(ac_PonpCnRon, "association with C of/into PonpCnRon") \
  X(dc_PonpCnRon, "release of C from PonpCnRon") \
  X(ne_PonpCnRon, "move of PonpCnRon out of the nucleus") \
  X(hto_PonpCnRon, "second modification of PonpCnRon") \
  X(ar_PtnpCnRon, "association of P and R into PtnpCnRon") \
  X(dr_PtnpCnRon, "release of R from PtnpCnRon") \
  X(ac_PtnpCnRon, "association with C of/into PtnpCnRon") \
  X(dc_PtnpCnRon, "release of C from PtnpCnRon") \
  X(ne_PtnpCnRon, "move of PtnpCnRon out of the nucleus") \
  X(ht_PtnpCnRon, "second modification of PtnpCnRon") \
  X(ar_PonpCnRtn, "association of P and R into PonpCnRtn") \
  X(dr_PonpCnRtn, "release of R from PonpCnRtn") \
  X(ac_PonpCnRtn, "association with C of/into PonpCnRtn") \
  X(dc_PonpCnRtn, "release of C from PonpCnRtn") \
  X(ne_PonpCnRtn, "move of PonpCnRtn out of the nucleus") \
  X(hto_PonpCnRtn, "second modification of PonpCnRtn") \
  X(ar_PtnpCnRtn, "association of P and R into PtnpCnRtn") \
  X(dr_PtnpCnRtn, "release of R from PtnpCnRtn") \
  X(ac_PtnpCnRtn, "association with C of/into PtnpCnRtn") \
  X(dc_PtnpCnRtn, "release of C from PtnpCnRtn") \
  X(ne_PtnpCnRtn, "move of PtnpCnRtn out of the nucleus") \
  X(ht_PtnpCnRtn, "second modification of PtnpCnRtn") \
  X(ar_PonppCnRon, "association of P and R into PonppCnRon") \
  X(dr_PonppCnRon, "release of R from PonppCnRon") \
  X(ac_PonppCnRon, "association with C of/into PonppCnRon") \
  X(dc_PonppCnRon, "release of C from PonppCnRon") \
  X(ne_PonppCnRon, "move of PonppCnRon out of the nucleus") \
  X(ar_PtnppCnRon, "association of P and R into PtnppCnRon") \
  X(dr_PtnppCnRon, "release of R from PtnppCnRon") \
  X(ac_PtnppCnRon, "association with C of/into PtnppCnRon") \
  X(dc_PtnppCnRon, "release of C from PtnppCnRon") \
  X(ne_PtnppCnRon, "move of PtnppCnRon out of the nucleus") \
  X(ar_PonppCnRtn, "association of P and R into PonppCnRtn") \
  X(dr_PonppCnRtn, "release of R from PonppCnRtn") \
  X(ac_PonppCnRtn, "association with C of/into PonppCnRtn") \
  X(dc_PonppCnRtn, "release of C from PonppCnRtn") \
  X(ne_PonppCnRtn, "move of PonppCnRtn out of the nucleus") \
  X(ar_PtnppCnRtn, "association of P and R into PtnppCnRtn") \
  X(dr_PtnppCnRtn, "release of R from PtnppCnRtn") \
  X(ac_PtnppCnRtn, "association with C of/into PtnppCnRtn") \
  X(dc_PtnppCnRtn, "release of C from PtnppCnRtn") \
  X(ne_PtnppCnRtn, "move of PtnppCnRtn out of the nucleus") \
  X(uro_Ron, "decay of free Ron") \
  X(urt_Rtn, "decay of free Rtn") \
  X(trPoox, "constant production rate of the nuclear Po mRNA ox copy") \
  X(tlp_Poox, "production of Po per unit of its cytoplasmic ox mRNA") \
  X(trPtox, "constant production rate of the nuclear Pt mRNA ox copy") \
  X(tlp_Ptox, "production of Pt per unit of its cytoplasmic ox mRNA") \
  X(trRoox, "constant production rate of the nuclear Ro mRNA ox copy") \
  X(tlr_Roox, "production of Ro per unit of its cytoplasmic ox mRNA") \
  X(trRtox, "constant production rate of the nuclear Rt mRNA ox copy") \
  X(tlr_Rtox, "production of Rt per unit of its cytoplasmic ox mRNA") \
  X(trRvox, "constant production rate of the nuclear Rv mRNA ox copy") \
  X(tlrvox, "production of Rv per unit of its cytoplasmic ox mRNA") \
  X(Ct, "total amount of C, free and bound, in both compartments") \
  X(Nf, "factor on every association in the nucleus")

namespace simdriver::model {

// One row of a table as data. Both views are filled from string literals further down, so the text
// they point to lasts as long as the program and an entry can be copied without copying
// characters. An entry built from a temporary std::string would lose that, since a string_view
// keeps nothing alive.
struct NameEntry {
  // The exact spelling of the row's identifier, case included. The functions in name_lookup.h
  // compare against it, and network_test.cc cuts parameter names apart to find states: "up_PopC"
  // without "up_" has to be the state "PopC". Renaming a state therefore means renaming the
  // parameters built on it, or those searches throw or miss a term.
  std::string_view name;
  // Takes no part in lookup by name, so its wording can change without moving a position. Commas
  // in it do no harm in the tables, because the preprocessor does not split macro arguments inside
  // a string literal.
  std::string_view description;
};

// 0-based positions by name: state::G is 0, param::bin is 0.
namespace state {
// The enumerators are unscoped, so state::MnPo indexes an array with no cast. They also spill into
// the surrounding namespace, which is why states and parameters each need a namespace of their
// own: both lists end in a kCount, and the two would clash in one scope.
enum Index : int {
// Keeps a row's name, drops its description and adds a comma, so the rows become enumerators
// without initializers. Each takes the value before it plus one, from 0: G is 0, GRv is 1, MnRo is
// 2, McRo is 3. Row order is thus the numbering itself, and a row put in the middle shifts every
// state after it by one.
#define SIMDRIVER_STATE_INDEX(name, description) name,
  // The table calls the macro it is handed once per row. A name listed twice would be a redeclared
  // enumerator and fail to compile, so a lookup by name can have at most one match. kCount follows
  // the last row, McRvox at 82, and so comes out as 83: a number of rows, not a position to index.
  SIMDRIVER_STATE_TABLE(SIMDRIVER_STATE_INDEX)
#undef SIMDRIVER_STATE_INDEX
  kCount
};
}  // namespace state

namespace param {
// Counted separately from 0, so a bare number does not tell whether it means a state or a
// parameter: 2 is MnRo in one list and binRv in the other. Both kinds convert silently to int, so
// indexing P with a state's enumerator compiles and reads the wrong value.
enum Index : int {
// Undefined again right after use, because macros ignore namespaces and this one would otherwise
// stay defined in every file that includes the header.
#define SIMDRIVER_PARAMETER_INDEX(name, description) name,
  // Rows run from bin at 0 to Nf at 237, with Ct just before it at 236, so kCount becomes 238. Ct
  // and Nf are numbered like the rate constants, although one is an amount and the other a factor.
  SIMDRIVER_PARAMETER_TABLE(SIMDRIVER_PARAMETER_INDEX)
#undef SIMDRIVER_PARAMETER_INDEX
  kCount
};
}  // namespace param

// The counts as std::size_t, the type of array sizes and of the loops over positions, so that
// comparing an index with them does not mix signed and unsigned values.
inline constexpr std::size_t kNumStates = state::kCount;
// Also the length a parameter array needs when it is handed to the binding macros below: they read
// or refer to every entry from 0 to 237, whichever of them the formulas use.
inline constexpr std::size_t kNumParameters = param::kCount;
static_assert(kNumStates == 83);
// The same guard for the parameters. They travel as bare pointers to double with no length, so a
// change of count that went unnoticed would shift or overrun positions in data laid out for 238
// values.
static_assert(kNumParameters == 238);

// Positions agree with the enumerators because both are expanded from the same rows: #name turns
// the identifier into text, so kStates[state::G].name is "G". The size comes from the same table,
// so no element is left empty. The doubled braces are needed: the outer pair is for std::array,
// the inner for the plain array within it. With one pair, the first row would be taken as the
// initializer of that whole inner array.
inline constexpr std::array<NameEntry, kNumStates> kStates = {{
#define SIMDRIVER_STATE_ENTRY(name, description) {#name, description},
    SIMDRIVER_STATE_TABLE(SIMDRIVER_STATE_ENTRY)
#undef SIMDRIVER_STATE_ENTRY
}};

// Being inline, this is one shared object however many files include the header. Indexing it goes
// from a position to a name: kParameters[param::Nf].name is "Nf", at 237. The way back is
// parameter_position() in name_lookup.h, a walk from the front with up to 238 string comparisons,
// while param::Nf is a constant known at compile time.
inline constexpr std::array<NameEntry, kNumParameters> kParameters = {{
#define SIMDRIVER_PARAMETER_ENTRY(name, description) {#name, description},
    SIMDRIVER_PARAMETER_TABLE(SIMDRIVER_PARAMETER_ENTRY)
#undef SIMDRIVER_PARAMETER_ENTRY
}};

}  // namespace simdriver::model

namespace simdriver::model {
// A parameter bound to its name: a plain number is copied (so the equations read it once),
// a number that carries derivatives is referred to.
template <class T>
using BoundParameter = std::conditional_t<std::is_arithmetic_v<T>, T, const T&>;
}  // namespace simdriver::model

// Binds every state of y (as `const StateType&`) and every parameter of P (as
// `const ParameterType&`, double unless derivatives in the parameters are carried) to its
// own name, so that formulas read as the model writes them.
#define SIMDRIVER_BIND_STATE_NAME(name, description) \
  [[maybe_unused]] const SimdriverStateType& name = simdriver_y[::simdriver::model::state::name];
// The index needs its full path: a new variable is already in scope in its own initializer, so a
// bare `bin` would mean the variable and not its position. maybe_unused is there because all names
// are bound whether the formulas use them or not. A double becomes a const copy, so a later write
// to P is not seen; another type becomes a reference, and P must then outlive its use. States are
// references for every type.
#define SIMDRIVER_BIND_PARAMETER_NAME(name, description) \
  [[maybe_unused]] const ::simdriver::model::BoundParameter<SimdriverParameterType> name = \
      simdriver_P[::simdriver::model::param::name];
// Expands to declarations, so it belongs inside a block and once per scope. A state and a
// parameter cannot share a name, because both lists land in that one scope. The aliases are how
// the row macros, which receive only a name and a description, learn the types. The arguments y
// and P are each evaluated once, into pointers whose prefixed names match no row. A type with a
// comma in it, such as std::array<double, 4>, needs an alias first, since the preprocessor would
// split it in two.
#define SIMDRIVER_BIND_TYPED_NAMES(StateType, ParameterType, y, P) \
  using SimdriverStateType = StateType;                            \
  using SimdriverParameterType = ParameterType;                    \
  const SimdriverStateType* const simdriver_y = (y);               \
  const SimdriverParameterType* const simdriver_P = (P);           \
  SIMDRIVER_STATE_TABLE(SIMDRIVER_BIND_STATE_NAME)                 \
  SIMDRIVER_PARAMETER_TABLE(SIMDRIVER_BIND_PARAMETER_NAME)
// With double as the parameter type all 238 values are copied at this point, so P must hold 238
// readable values and y must hold 83. Names such as G, Ro or Ct become locals and hide anything of
// the same name outside. Free cytoplasmic C and total nuclear R are not rows of the tables, so no
// C or Rn is bound; formulas derive them from the states, C as Ct minus every state that holds C.
#define SIMDRIVER_BIND_NAMES(StateType, y, P) SIMDRIVER_BIND_TYPED_NAMES(StateType, double, y, P)
