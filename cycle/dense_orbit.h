// A solution as the integrator's own interpolating polynomials, one per accepted step, so
// that it can be read at any time of its span: by the adjoint integrating back along it, and
// for the orbit's samples.
#pragma once

#include <cstddef>
#include <vector>

namespace simdriver::cycle {

class DenseOrbit {
 public:
  explicit DenseOrbit(std::size_t n = 0) : n_(n) {}

  // Appends the step [t_start, t_end] whose polynomial is sum_k d_k ((t - t_end) / h)^k with
  // h = t_end - t_start: d (order + 1 rows of n) holds the scaled derivatives h^k y^(k)(t_end) / k!
  // (the step's Nordsieck array). Steps come in time order, each starting where the last ended.
  void append(double t_start, double t_end, int order, const double* d);

  std::size_t n() const { return n_; }
  std::size_t steps() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  double start() const { return start_; }
  double end() const { return ends_.empty() ? start_ : ends_.back(); }
  // The steps' end times, ascending.
  const std::vector<double>& step_ends() const { return ends_; }

  // y(t) into y (n values), for t in [start(), end()]; `hint` (a step index, updated) makes a
  // sweep through neighbouring times cheap. The step ending at t gives it when t is a step's end.
  void evaluate(double t, double* y, std::size_t* hint = nullptr) const;
  // The step that holds t.
  std::size_t step_of(double t, std::size_t hint) const;

 private:
  std::size_t n_;
  double start_ = 0;
  std::vector<double> ends_;
  std::vector<int> orders_;
  std::vector<std::size_t> offsets_;  // where each step's rows begin in coefficients_
  std::vector<double> coefficients_;
};

}  // namespace simdriver::cycle
