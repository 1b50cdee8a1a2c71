// The LU of the model's Newton matrices written out for the Jacobian's pattern: generated
// at build time by lu_generator from SparseLU's elimination, with its arithmetic.
#pragma once

#include "platform/sparse_jacobian.h"

namespace simdriver::model {

// Factorizes and solves exactly as SparseLU on jacobian_pattern() does, to the bit, and
// refuses the same matrices; the work array holds its factors.
extern const FixedPatternLU kTamzel03bLU;

}  // namespace simdriver::model
