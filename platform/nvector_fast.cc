// Our serial vector operations: each one follows the library's serial vector case by case
// and term by term (the special cases of a linear sum round differently, so they are kept),
// and only the compilation differs.
#include "platform/nvector_fast.h"

#include <nvector/nvector_serial.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace simdriver {
namespace {

using Index = sunindextype;

// Both accessors read the serial content struct directly, with no check of the vector's kind, so
// the kernels below work on serial vectors only. A kernel takes its length from one operand and
// assumes that the others are at least as long.
inline Index length(N_Vector v) { return NV_LENGTH_S(v); }
inline double* data(N_Vector v) { return NV_DATA_S(v); }

// The special cases of z = a x + b y.
void copy(N_Vector x, N_Vector z) {
  const Index n = length(x);
  const double* xd = data(x);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = xd[i];
}
void sum(N_Vector x, N_Vector y, N_Vector z) {
  const Index n = length(x);
  const double *xd = data(x), *yd = data(y);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = xd[i] + yd[i];
}
void diff(N_Vector x, N_Vector y, N_Vector z) {
  const Index n = length(x);
  const double *xd = data(x), *yd = data(y);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = xd[i] - yd[i];
}
void neg(N_Vector x, N_Vector z) {
  const Index n = length(x);
  const double* xd = data(x);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = -xd[i];
}
// One multiplication after the addition, which rounds differently from c x + c y and can overflow
// differently: with c = 0.5 and x = y = 1e308 the sum is already infinite, while the two separate
// products would add up to 1e308.
void scale_sum(double c, N_Vector x, N_Vector y, N_Vector z) {
  const Index n = length(x);
  const double *xd = data(x), *yd = data(y);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = c * (xd[i] + yd[i]);
}
void scale_diff(double c, N_Vector x, N_Vector y, N_Vector z) {
  const Index n = length(x);
  const double *xd = data(x), *yd = data(y);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = c * (xd[i] - yd[i]);
}
void lin1(double a, N_Vector x, N_Vector y, N_Vector z) {  // z = a x + y
  const Index n = length(x);
  const double *xd = data(x), *yd = data(y);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = (a * xd[i]) + yd[i];
}
void lin2(double a, N_Vector x, N_Vector y, N_Vector z) {  // z = a x - y
  const Index n = length(x);
  const double *xd = data(x), *yd = data(y);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = (a * xd[i]) - yd[i];
}
// Works in place, so linear_sum calls it with whichever operand is also the target. The loops for
// 1 and -1 leave out the multiplication.
void axpy(double a, N_Vector x, N_Vector y) {  // y = a x + y
  const Index n = length(x);
  const double* xd = data(x);
  double* yd = data(y);
  if (a == 1) {
    for (Index i = 0; i < n; ++i) yd[i] += xd[i];
    return;
  }
  if (a == -1) {
    for (Index i = 0; i < n; ++i) yd[i] -= xd[i];
    return;
  }
  for (Index i = 0; i < n; ++i) yd[i] += a * xd[i];
}
void scale_by(double a, N_Vector x) {
  const Index n = length(x);
  double* xd = data(x);
  for (Index i = 0; i < n; ++i) xd[i] *= a;
}

// The first matching case wins, so the order of the tests is part of the result. The targets that
// alias an operand come first, then the unit coefficients, then equal and opposite ones, and the
// general loop takes what is left. A target that aliases an operand may still reach the later
// loops; they read element i before writing it.
void linear_sum(double a, N_Vector x, double b, N_Vector y, N_Vector z) {
  if (b == 1 && z == y) return axpy(a, x, y);
  if (a == 1 && z == x) return axpy(b, y, x);
  if (a == 1 && b == 1) return sum(x, y, z);
  bool test;
  // The assignment inside the condition remembers which half matched: a = 1, b = -1 gives x - y,
  // and a = -1, b = 1 gives y - x.
  if ((test = (a == 1 && b == -1)) || (a == -1 && b == 1)) {
    return test ? diff(x, y, z) : diff(y, x, z);
  }
  // With a = 1 the scaled operand is y, so the arguments swap: a = 1, b = 0.3 becomes lin1(0.3, y,
  // x, z), which is 0.3 y + x.
  if ((test = (a == 1)) || b == 1) {
    return test ? lin1(b, y, x, z) : lin1(a, x, y, z);
  }
  // The same swap for a minus sign: a = -1, b = 2 becomes lin2(2, y, x, z), which is 2 y - x.
  if ((test = (a == -1)) || b == -1) {
    return test ? lin2(b, y, x, z) : lin2(a, x, y, z);
  }
  // Reached only when neither coefficient is 1 or -1: a = b = 2 gives 2 (x + y), and a = 2, b = -2
  // gives 2 (x - y) on the next line.
  if (a == b) return scale_sum(a, x, y, z);
  if (a == -b) return scale_diff(a, x, y, z);
  const Index n = length(x);
  const double *xd = data(x), *yd = data(y);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = (a * xd[i]) + (b * yd[i]);
}

void constant(double c, N_Vector z) {
  const Index n = length(z);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = c;
}

void prod(N_Vector x, N_Vector y, N_Vector z) {
  const Index n = length(x);
  const double *xd = data(x), *yd = data(y);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = xd[i] * yd[i];
}

void div(N_Vector x, N_Vector y, N_Vector z) {
  const Index n = length(x);
  const double *xd = data(x), *yd = data(y);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = xd[i] / yd[i];
}

// The in-place test comes before those for 1 and -1, so scaling a vector onto itself multiplies
// whatever c is; copy and neg serve distinct vectors only.
void scale(double c, N_Vector x, N_Vector z) {
  if (z == x) return scale_by(c, x);
  if (c == 1) return copy(x, z);
  if (c == -1) return neg(x, z);
  const Index n = length(x);
  const double* xd = data(x);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = c * xd[i];
}

void abs(N_Vector x, N_Vector z) {
  const Index n = length(x);
  const double* xd = data(x);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = std::fabs(xd[i]);
}

// Zeros are not looked for here and give infinities by IEEE division; inv_test is the variant that
// detects them.
void inv(N_Vector x, N_Vector z) {
  const Index n = length(x);
  const double* xd = data(x);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = 1.0 / xd[i];
}

void add_const(N_Vector x, double b, N_Vector z) {
  const Index n = length(x);
  const double* xd = data(x);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = xd[i] + b;
}

// One accumulator, filled from the first element to the last. Splitting the sum into lanes would
// change the order of the roundings and so the last bits.
double dot_prod(N_Vector x, N_Vector y) {
  const Index n = length(x);
  const double *xd = data(x), *yd = data(y);
  double s = 0;
  for (Index i = 0; i < n; ++i) s += xd[i] * yd[i];
  return s;
}

// A NaN fails the comparison and is passed over, unlike in max_weighted. An empty vector gives 0.
double max_norm(N_Vector x) {
  const Index n = length(x);
  const double* xd = data(x);
  double m = 0;
  for (Index i = 0; i < n; ++i)
    if (std::fabs(xd[i]) > m) m = std::fabs(xd[i]);
  return m;
}

// The product x w is formed first and then squared; x x w w would round differently. The
// root-mean-square and the L2 norm both build on this sum.
double wsqr_sum(N_Vector x, N_Vector w) {
  const Index n = length(x);
  const double *xd = data(x), *wd = data(w);
  double s = 0;
  for (Index i = 0; i < n; ++i) {
    const double p = xd[i] * wd[i];
    s += p * p;
  }
  return s;
}

double wsqr_sum_mask(N_Vector x, N_Vector w, N_Vector id) {
  const Index n = length(x);
  const double *xd = data(x), *wd = data(w), *idd = data(id);
  double s = 0;
  for (Index i = 0; i < n; ++i) {
    if (idd[i] > 0) {
      const double p = xd[i] * wd[i];
      s += p * p;
    }
  }
  return s;
}

// The library's square root: 0 for anything not above 0 (a NaN still gives NaN).
inline double root(double x) { return x <= 0 ? 0.0 : std::sqrt(x); }

// The mean is taken before the root: weighted components 3 and 4 sum to 25, the mean is 12.5 and
// the norm about 3.54.
double wrms_norm(N_Vector x, N_Vector w) {
  return root(wsqr_sum(x, w) / static_cast<double>(length(x)));
}

// Two-lane vectors of doubles and of their bits; unaligned loads through memcpy.
using Pair = double __attribute__((vector_size(16)));
using PairBits = long long __attribute__((vector_size(16)));
// Reads p[0] and p[1], so two elements must remain at p. The copy asks for no 16-byte alignment of
// the vector's data.
inline Pair load(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// |x w| of two neighbouring components at once: the sign bit cleared, as fabs does.
inline Pair weighted_magnitudes(const double* x, const double* w) {
  // All bits of a lane but the top one, which is the sign of a double; -0.0 therefore becomes 0.0.
  constexpr PairBits kMagnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
  return reinterpret_cast<Pair>(reinterpret_cast<PairBits>(load(x) * load(w)) & kMagnitude);
}

// Four running maxima in two-lane vectors, so that the comparisons overlap; a maximum does
// not round, so the result is the plain loop's bit for bit. No comparison keeps a NaN, so the
// magnitudes are summed on the side as well: a sum of non-negative numbers is NaN only when
// one of them is.
double max_weighted(N_Vector x, N_Vector w) {
  const Index n = length(x);
  const double *xd = data(x), *wd = data(w);
  Pair m0 = {0, 0}, m1 = {0, 0}, s0 = {0, 0}, s1 = {0, 0};
  Index i = 0;
  // Four components a turn, then at most one pair, then at most one single. For n = 83 the loop
  // stops at i = 80, the pair covers 80 and 81, and the scalar step takes 82.
  for (; i + 4 <= n; i += 4) {
    const Pair v0 = weighted_magnitudes(xd + i, wd + i);
    const Pair v1 = weighted_magnitudes(xd + i + 2, wd + i + 2);
    // The choice is made lane by lane. A comparison with NaN is false and keeps the old maximum,
    // which is why s0 and s1 have to carry the NaN.
    m0 = v0 > m0 ? v0 : m0;
    m1 = v1 > m1 ? v1 : m1;
    s0 += v0;
    s1 += v1;
  }
  if (i + 2 <= n) {
    const Pair v = weighted_magnitudes(xd + i, wd + i);
    m0 = v > m0 ? v : m0;
    s0 += v;
    i += 2;
  }
  // Folds the second pair of maxima and sums into the first, then the two lanes into scalars,
  // before the odd component is added.
  m0 = m1 > m0 ? m1 : m0;
  s0 += s1;
  double m = m0[1] > m0[0] ? m0[1] : m0[0];
  double sum = s0[0] + s0[1];
  if (i < n) {
    const double v = std::fabs(xd[i] * wd[i]);
    m = v > m ? v : m;
    sum += v;
  }
  // Infinite components, or a sum that overflows, make the sum infinite but not NaN, so the
  // maximum is still returned.
  return std::isnan(sum) ? std::numeric_limits<double>::quiet_NaN() : m;
}

// Divides by the full length, not by the number of selected components: one selected product of 2
// among four components gives root(4 / 4) = 1.
double wrms_norm_mask(N_Vector x, N_Vector w, N_Vector id) {
  return root(wsqr_sum_mask(x, w, id) / static_cast<double>(length(x)));
}

// Starts from the first element, so the vector must not be empty.
double min(N_Vector x) {
  const Index n = length(x);
  const double* xd = data(x);
  double m = xd[0];
  for (Index i = 1; i < n; ++i)
    if (xd[i] < m) m = xd[i];
  return m;
}

double wl2_norm(N_Vector x, N_Vector w) { return root(wsqr_sum(x, w)); }

double l1_norm(N_Vector x) {
  const Index n = length(x);
  const double* xd = data(x);
  double s = 0;
  for (Index i = 0; i < n; ++i) s += std::fabs(xd[i]);
  return s;
}

void compare(double c, N_Vector x, N_Vector z) {
  const Index n = length(x);
  const double* xd = data(x);
  double* zd = data(z);
  for (Index i = 0; i < n; ++i) zd[i] = std::fabs(xd[i]) >= c ? 1.0 : 0.0;
}

// Where x is zero, z keeps its old value; the loop goes on, so the other reciprocals are still
// written.
booleantype inv_test(N_Vector x, N_Vector z) {
  const Index n = length(x);
  const double* xd = data(x);
  double* zd = data(z);
  booleantype no_zero_found = SUNTRUE;
  for (Index i = 0; i < n; ++i) {
    if (xd[i] == 0) {
      no_zero_found = SUNFALSE;
    } else {
      zd[i] = 1.0 / xd[i];
    }
  }
  return no_zero_found;
}

// A constraint of size 2 demands a strict sign and one of size 1 allows zero. For x = 0, c = 2 is
// violated since 0 <= 0, while c = 1 holds since 0 < 0 is false; c = -1 with x = 3 is violated.
// The result is true only when no component is marked.
booleantype constr_mask(N_Vector c, N_Vector x, N_Vector m) {
  const Index n = length(x);
  const double *cd = data(c), *xd = data(x);
  double* md = data(m);
  double temp = 0;
  for (Index i = 0; i < n; ++i) {
    // Cleared before the skip, so that unconstrained components read 0 in the mask too.
    md[i] = 0;
    if (cd[i] == 0) continue;
    const bool violated = (std::fabs(cd[i]) > 1.5 && xd[i] * cd[i] <= 0) ||
                          (std::fabs(cd[i]) > 0.5 && xd[i] * cd[i] < 0);
    if (violated) temp = md[i] = 1;
  }
  return temp == 1 ? SUNFALSE : SUNTRUE;
}

// Zero denominators are skipped; if no other remains, the result is DBL_MAX. The first usable
// quotient replaces that start value instead of being compared with it.
double min_quotient(N_Vector num, N_Vector denom) {
  const Index n = length(num);
  const double *nd = data(num), *dd = data(denom);
  bool not_even_once = true;
  double m = DBL_MAX;
  for (Index i = 0; i < n; ++i) {
    if (dd[i] == 0) continue;
    if (!not_even_once) {
      const double q = nd[i] / dd[i];
      m = m < q ? m : q;
    } else {
      m = nd[i] / dd[i];
      not_even_once = false;
    }
  }
  return m;
}

}  // namespace

// Changes the table of v itself, so it has to run before the clones that should use these kernels
// are made.
void use_fast_vector_ops(N_Vector v) {
  N_Vector_Ops ops = v->ops;
  ops->nvlinearsum = linear_sum;
  ops->nvconst = constant;
  ops->nvprod = prod;
  ops->nvdiv = div;
  ops->nvscale = scale;
  ops->nvabs = abs;
  ops->nvinv = inv;
  ops->nvaddconst = add_const;
  ops->nvdotprod = dot_prod;
  ops->nvmaxnorm = max_norm;
  ops->nvwrmsnorm = wrms_norm;
  ops->nvwrmsnormmask = wrms_norm_mask;
  ops->nvmin = min;
  ops->nvwl2norm = wl2_norm;
  ops->nvl1norm = l1_norm;
  ops->nvcompare = compare;
  ops->nvinvtest = inv_test;
  ops->nvconstrmask = constr_mask;
  ops->nvminquotient = min_quotient;

  // A serial vector holds all its components, so the local reductions can share the functions of
  // the global ones.
  ops->nvdotprodlocal = dot_prod;
  ops->nvmaxnormlocal = max_norm;
  ops->nvminlocal = min;
  ops->nvl1normlocal = l1_norm;
  ops->nvinvtestlocal = inv_test;
  ops->nvconstrmasklocal = constr_mask;
  ops->nvminquotientlocal = min_quotient;
  ops->nvwsqrsumlocal = wsqr_sum;
  ops->nvwsqrsummasklocal = wsqr_sum_mask;
}

double weighted_max_norm(N_Vector x, N_Vector w) { return max_weighted(x, w); }

// Replaces this one entry; the masked and L2 norms stay as they are. Call it after
// use_fast_vector_ops, which would otherwise put wrms_norm back.
void use_weighted_max_norm(N_Vector v) { v->ops->nvwrmsnorm = max_weighted; }

}  // namespace simdriver
