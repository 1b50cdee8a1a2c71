// Number types that run the model's equations for their derivatives: a forward-mode dual
// number with a fixed count of directions, and a dependence set that finds the pattern.
#pragma once

#include <bitset>
#include <cmath>
#include <cstddef>

namespace simdriver::model {

// A value and its derivatives along N directions. The value is computed by the same
// operations, in the same order, as the plain double evaluation, so it equals it exactly.
template <int N>
struct Dual {
  double v;
  double d[N];

  // Uninitialised, so that temporaries cost nothing before they are written.
  Dual() = default;
  // A constant: zero derivatives.
  explicit Dual(double value) : v(value) {
    for (int k = 0; k < N; ++k) d[k] = 0;
  }
};

template <int N>
inline Dual<N> operator-(const Dual<N>& a) {
  Dual<N> r;
  r.v = -a.v;
  for (int k = 0; k < N; ++k) r.d[k] = -a.d[k];
  return r;
}

template <int N>
inline Dual<N> operator+(const Dual<N>& a, const Dual<N>& b) {
  Dual<N> r;
  r.v = a.v + b.v;
  for (int k = 0; k < N; ++k) r.d[k] = a.d[k] + b.d[k];
  return r;
}
template <int N>
inline Dual<N> operator+(const Dual<N>& a, double b) {
  Dual<N> r;
  r.v = a.v + b;
  for (int k = 0; k < N; ++k) r.d[k] = a.d[k];
  return r;
}
template <int N>
inline Dual<N> operator+(double a, const Dual<N>& b) {
  Dual<N> r;
  r.v = a + b.v;
  for (int k = 0; k < N; ++k) r.d[k] = b.d[k];
  return r;
}

template <int N>
inline Dual<N> operator-(const Dual<N>& a, const Dual<N>& b) {
  Dual<N> r;
  r.v = a.v - b.v;
  for (int k = 0; k < N; ++k) r.d[k] = a.d[k] - b.d[k];
  return r;
}
template <int N>
inline Dual<N> operator-(const Dual<N>& a, double b) {
  Dual<N> r;
  r.v = a.v - b;
  for (int k = 0; k < N; ++k) r.d[k] = a.d[k];
  return r;
}
template <int N>
inline Dual<N> operator-(double a, const Dual<N>& b) {
  Dual<N> r;
  r.v = a - b.v;
  for (int k = 0; k < N; ++k) r.d[k] = -b.d[k];
  return r;
}

template <int N>
inline Dual<N> operator*(const Dual<N>& a, const Dual<N>& b) {
  Dual<N> r;
  r.v = a.v * b.v;
  for (int k = 0; k < N; ++k) r.d[k] = a.d[k] * b.v + a.v * b.d[k];
  return r;
}
template <int N>
inline Dual<N> operator*(const Dual<N>& a, double b) {
  Dual<N> r;
  r.v = a.v * b;
  for (int k = 0; k < N; ++k) r.d[k] = a.d[k] * b;
  return r;
}
template <int N>
inline Dual<N> operator*(double a, const Dual<N>& b) {
  Dual<N> r;
  r.v = a * b.v;
  for (int k = 0; k < N; ++k) r.d[k] = a * b.d[k];
  return r;
}

template <int N>
inline Dual<N> operator/(const Dual<N>& a, const Dual<N>& b) {
  Dual<N> r;
  r.v = a.v / b.v;
  for (int k = 0; k < N; ++k) r.d[k] = (a.d[k] - r.v * b.d[k]) / b.v;
  return r;
}
template <int N>
inline Dual<N> operator/(const Dual<N>& a, double b) {
  Dual<N> r;
  r.v = a.v / b;
  for (int k = 0; k < N; ++k) r.d[k] = a.d[k] / b;
  return r;
}
template <int N>
inline Dual<N> operator/(double a, const Dual<N>& b) {
  Dual<N> r;
  r.v = a / b.v;
  for (int k = 0; k < N; ++k) r.d[k] = -r.v * b.d[k] / b.v;
  return r;
}

// The real power with a constant exponent: d(x^e) = e x^(e-1) dx.
template <int N>
inline Dual<N> pow(const Dual<N>& x, double e) {
  Dual<N> r;
  r.v = std::pow(x.v, e);
  const double slope = e * std::pow(x.v, e - 1);
  for (int k = 0; k < N; ++k) r.d[k] = slope * x.d[k];
  return r;
}

// The set of inputs a value depends on, through any operation: run through the equations
// it gives the structural nonzero pattern of their Jacobian, whatever the values.
template <std::size_t N>
struct Dependence {
  std::bitset<N> on;

  Dependence() = default;
  // A constant depends on nothing.
  explicit Dependence(double) {}
};

template <std::size_t N>
inline Dependence<N> operator-(const Dependence<N>& a) {
  return a;
}

template <std::size_t N>
inline Dependence<N> depends(const Dependence<N>& a, const Dependence<N>& b) {
  Dependence<N> r;
  r.on = a.on | b.on;
  return r;
}

// Every binary operation depends on both operands; a double operand adds nothing.
#define SIMDRIVER_DEPENDENCE_OPERATOR(op)                                                      \
  template <std::size_t N>                                                                     \
  inline Dependence<N> operator op(const Dependence<N>& a, const Dependence<N>& b) {           \
    return depends(a, b);                                                                      \
  }                                                                                            \
  template <std::size_t N>                                                                     \
  inline Dependence<N> operator op(const Dependence<N>& a, double) {                           \
    return a;                                                                                  \
  }                                                                                            \
  template <std::size_t N>                                                                     \
  inline Dependence<N> operator op(double, const Dependence<N>& b) {                           \
    return b;                                                                                  \
  }
SIMDRIVER_DEPENDENCE_OPERATOR(+)
SIMDRIVER_DEPENDENCE_OPERATOR(-)
SIMDRIVER_DEPENDENCE_OPERATOR(*)
SIMDRIVER_DEPENDENCE_OPERATOR(/)
#undef SIMDRIVER_DEPENDENCE_OPERATOR

template <std::size_t N>
inline Dependence<N> pow(const Dependence<N>& x, double) {
  return x;
}

}  // namespace simdriver::model
