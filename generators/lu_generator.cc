// Writes the LU of the model's Newton matrices as straight-line C++: SparseLU's elimination
// on the Jacobian's pattern, operation for operation, with every index a constant.
//
// Usage: lu_generator OUTPUT.cc. The file is rewritten only when its text changes, so that
// rebuilding the generator does not recompile it.
//
// Every entry of the factors is computed as one chain: its matrix value (0 for fill-in) less
// the products SparseLU subtracts from it, in SparseLU's order, then for L times the inverse
// pivot. Entries are written row by row in column order, so that every product reads
// finished entries; which entry is computed first cannot change any entry's bits. The dense
// block's entries are computed two adjacent columns at a time with two-lane vectors, each lane
// doing what the scalar chain does. The solve reproduces the summation chains of SparseLU's
// gathered_dot and dense_dot exactly.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "model/jacobian.h"
#include "platform/sparse_jacobian.h"
#include "platform/sparse_lu.h"

namespace simdriver::model {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Products per factorization function: one function of all of them takes the compiler
// much longer than several smaller ones.
constexpr std::size_t kProductsPerFunction = 2500;
// Two-lane vectors of one dense row computed side by side (see dense_row).
constexpr std::size_t kVectorsAbreast = 4;
constexpr const char* kVectorNames[] = {"v0", "v1", "v2", "v3"};
static_assert(std::size(kVectorNames) >= kVectorsAbreast);

std::string num(std::size_t k) { return std::to_string(k); }
std::string slot(std::size_t k) { return "f[" + num(k) + "]"; }

// f[l] * f[u], subtracted from an entry.
struct Product {
  std::size_t l, u;
};

// An entry of the factors before its division by the pivot: its matrix value (position in
// values, or kNone for a fill-in that starts at 0) less the products, in order.
struct Chain {
  std::size_t source = kNone;
  std::vector<Product> products;
};

std::string chain_text(const Chain& c) {
  std::string t = c.source == kNone ? "0.0" : "values[" + num(c.source) + "]";
  for (const Product& p : c.products) t += " - " + slot(p.l) + " * " + slot(p.u);
  return t;
}

class Writer {
 public:
  explicit Writer(const SparseLU::Symbolic& sym)
      : sym_(sym), n_(sym.n), s_(sym.dense_start), m_(sym.n - sym.dense_start) {
    // Row by row, L then U, so that a row's factors lie together; then the dense block as
    // SparseLU holds it (row-major, m x m), then the inverse pivots.
    l_slot_.assign(sym.l_cols.size(), kNone);
    u_slot_.assign(sym.u_cols.size(), kNone);
    std::size_t next = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      for (std::size_t e = sym.l_start[i]; e < sym.l_start[i + 1]; ++e) l_slot_[e] = next++;
      if (i < s_)
        for (std::size_t e = sym.u_start[i]; e < sym.u_start[i + 1]; ++e) u_slot_[e] = next++;
    }
    block_base_ = next;
    inverse_base_ = block_base_ + m_ * m_;
    work_size_ = inverse_base_ + n_;
  }

  std::string source(std::uint64_t fingerprint) const {
    std::ostringstream out;
    out << "// The model's Newton-matrix LU, written out by lu_generator from SparseLU's "
           "elimination on\n// the Jacobian's pattern (n = "
        << n_ << ", dense block from row " << s_ << "). Generated: do not edit.\n"
        << "#include \"model/tamzel03_b_lu.h\"\n\n"
        << "#include <algorithm>\n#include <cmath>\n#include <cstring>\n\n"
        << "namespace simdriver::model {\nnamespace {\n\n"
        << "using Pair = double __attribute__((vector_size(16)));\n"
        << "inline Pair load(const double* p) {\n  Pair v;\n  std::memcpy(&v, p, sizeof v);\n"
           "  return v;\n}\n"
        << "inline void store(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }\n"
        << "inline Pair splat(double x) { return Pair{x, x}; }\n"
        << "inline void barrier() { asm volatile(\"\" ::: \"memory\"); }\n\n"
        << "inline bool usable(double pivot, double row_max) {\n"
        << "  return std::isfinite(pivot) && std::fabs(pivot) > " << hex(sym_.small_pivot)
        << " * row_max;\n}\n\n";
    const std::vector<std::string> parts = factor_parts();
    for (std::size_t k = 0; k < parts.size(); ++k) {
      out << "bool factor_" << k
          << "(const double* __restrict values, double* __restrict f) {\n"
          << parts[k] << "  return true;\n}\n\n";
    }
    out << "bool factor(const double* values, double* work) {\n  return ";
    for (std::size_t k = 0; k < parts.size(); ++k)
      out << (k == 0 ? "" : " &&\n         ") << "factor_" << k << "(values, work)";
    out << ";\n}\n\n";
    out << "void solve(double* b, const double* __restrict f) {\n" << solve_body() << "}\n\n";
    out << "}  // namespace\n\n";
    char fp[32];
    std::snprintf(fp, sizeof fp, "0x%016llxull", static_cast<unsigned long long>(fingerprint));
    out << "const FixedPatternLU kTamzel03bLU{" << fp << ", " << work_size_
        << ", factor, solve};\n\n}  // namespace simdriver::model\n";
    return out.str();
  }

 private:
  static std::string hex(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
  }
  std::size_t block(std::size_t r, std::size_t c) const { return block_base_ + r * m_ + c; }
  std::size_t inverse(std::size_t i) const { return inverse_base_ + i; }

  void pivot_check(std::string& code, std::size_t i, std::size_t pivot_slot) const {
    code += "    if (!usable(" + slot(pivot_slot) + ", row_max)) return false;\n";
    code += "    " + slot(inverse(i)) + " = 1.0 / " + slot(pivot_slot) + ";\n";
  }

  // The factorization as SparseLU::factor runs it, row by row, cut into functions. A
  // barrier after each row keeps the compiler from carrying a row's values in registers
  // into the rows after: they are read again from the work array instead of spilled.
  std::vector<std::string> factor_parts() const {
    std::vector<std::string> parts(1);
    std::size_t products = 0;
    std::vector<Chain> w(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      std::string code = "  {  // row " + num(i) + "\n";
      products += row_code(code, i, w);
      code += "  }\n  barrier();\n";
      parts.back() += code;
      if (products > kProductsPerFunction && i + 1 < n_) {
        parts.emplace_back();
        products = 0;
      }
    }
    return parts;
  }

  // Row i: its largest entry, its elimination by the sparse rows above, then its U or its
  // row of the dense block. w holds the row's chains (empty on entry and on return);
  // returns the count of products written.
  std::size_t row_code(std::string& code, std::size_t i, std::vector<Chain>& w) const {
    std::size_t products = 0;
    code += "    double row_max = 0;\n";
    for (std::size_t e = sym_.a_start[i]; e < sym_.a_start[i + 1]; ++e) {
      w[sym_.a_col[e]].source = sym_.a_source[e];
      code += "    row_max = std::max(row_max, std::fabs(values[" + num(sym_.a_source[e]) +
              "]));\n";
    }
    // L(i, k) is final when reached.
    for (std::size_t e = sym_.l_start[i]; e < sym_.l_start[i + 1]; ++e) {
      const std::uint32_t k = sym_.l_cols[e];
      code += "    " + slot(l_slot_[e]) + " = (" + chain_text(w[k]) + ") * " + slot(inverse(k)) +
              ";\n";
      products += w[k].products.size();
      w[k] = Chain{};
      for (std::size_t f = sym_.u_start[k] + 1; f < sym_.u_start[k + 1]; ++f)
        w[sym_.u_cols[f]].products.push_back({l_slot_[e], u_slot_[f]});
    }
    if (i >= s_) return products + dense_row(code, i, w);
    for (std::size_t e = sym_.u_start[i]; e < sym_.u_start[i + 1]; ++e) {
      Chain& c = w[sym_.u_cols[e]];
      code += "    " + slot(u_slot_[e]) + " = " + chain_text(c) + ";\n";
      if (e == sym_.u_start[i]) pivot_check(code, i, u_slot_[e]);
      products += c.products.size();
      c = Chain{};
    }
    return products;
  }

  // Row i of the dense block: each entry's sparse chain from w, then the products of the
  // dense rows above (all of them: SparseLU's block arithmetic makes no exception for
  // zeros). Two neighbouring columns share a two-lane vector from where their chains are
  // alike: the tails of their sparse chains that subtract the same L(i, k) times
  // neighbouring entries of row k of U, then the dense products. kVectorsAbreast vectors
  // advance together, so that the subtractions of one need not wait for those of the one
  // before. At dense step k each vector subtracts its product by dense row k, after the
  // vectors whose products are all done have been finished, which gives L(i, k) for the
  // steps after. Returns the count of products written.
  std::size_t dense_row(std::string& code, std::size_t i, std::vector<Chain>& w) const {
    const std::size_t r = i - s_;
    std::size_t products = 0;
    struct Vector {
      std::size_t a;           // its first column in the block; a + 1 the second, if lanes 2
      std::size_t lanes;       // 2, or 1 for a column alone
      std::size_t steps;       // dense products of each lane: min(r, a)
      bool extra;              // lane 2 then takes one more, by dense row a, through L(i, a)
      std::size_t shared = 0;  // sparse products ending both chains, taken as pairs
      std::string name = {};
      bool finished = false;
      bool vector() const { return steps > 0 || shared > 0; }
    };
    auto shared_tail = [&](std::size_t a) {
      const std::vector<Product>& x = w[s_ + a].products;
      const std::vector<Product>& y = w[s_ + a + 1].products;
      std::size_t q = 0;
      while (q < x.size() && q < y.size() && x[x.size() - 1 - q].l == y[y.size() - 1 - q].l &&
             y[y.size() - 1 - q].u == x[x.size() - 1 - q].u + 1)
        ++q;
      return q;
    };
    // An odd m leaves one column alone: the last, or the first (which has no dense
    // products) when pairing from the second leaves fewer products to scalar code.
    std::size_t offset = 0;
    if (m_ % 2 == 1) {
      std::size_t alone[2] = {std::min(r, m_ - 1), 0};
      for (std::size_t o = 0; o < 2; ++o)
        for (std::size_t a = o; a + 1 < m_; a += 2)
          alone[o] += w[s_ + a].products.size() + w[s_ + a + 1].products.size() - 2 * shared_tail(a);
      offset = alone[1] < alone[0] ? 1 : 0;
    }
    std::vector<Vector> vectors;
    if (offset == 1) vectors.push_back({0, 1, 0, false});
    for (std::size_t a = offset; a < m_; a += 2) {
      const std::size_t lanes = a + 1 < m_ ? 2 : 1;
      vectors.push_back({a, lanes, std::min(r, a), lanes == 2 && a < r});
    }

    // The end of column c's chain: an L entry times its inverse pivot; a pivot checked.
    auto finish_lane = [&](std::size_t c, const std::string& value) {
      if (c < r) {
        code += "      " + slot(block(r, c)) + " = (" + value + ") * " + slot(inverse(s_ + c)) +
                ";\n";
      } else {
        code += "      " + slot(block(r, c)) + " = " + value + ";\n";
        if (c == r) pivot_check(code, i, block(r, c));
      }
    };
    // The chain of column c without its shared tail.
    auto head = [&](std::size_t c, std::size_t shared) {
      Chain h = w[s_ + c];
      h.products.resize(h.products.size() - shared);
      return chain_text(h);
    };
    auto start = [&](Vector& v) {
      products += w[s_ + v.a].products.size() + v.steps * v.lanes + (v.extra ? 1 : 0);
      if (v.lanes == 1) {
        if (v.steps > 0) code += "      double " + v.name + " = " + chain_text(w[s_ + v.a]) + ";\n";
        return;
      }
      products += w[s_ + v.a + 1].products.size();
      v.shared = shared_tail(v.a);
      if (!v.vector()) return;  // finished straight from the sparse chains
      code += "      Pair " + v.name + " = {" + head(v.a, v.shared) + ",\n          " +
              head(v.a + 1, v.shared) + "};\n";
    };
    auto shared_product = [&](const Vector& v, std::size_t q) {
      const std::vector<Product>& x = w[s_ + v.a].products;
      const Product& p = x[x.size() - v.shared + q];
      code += "      " + v.name + " = " + v.name + " - splat(" + slot(p.l) + ") * load(f + " +
              num(p.u) + ");\n";
    };
    auto step = [&](const Vector& v, std::size_t k) {
      if (v.lanes == 2) {
        code += "      " + v.name + " = " + v.name + " - splat(" + slot(block(r, k)) +
                ") * load(f + " + num(block(k, v.a)) + ");\n";
      } else {
        code += "      " + v.name + " = " + v.name + " - " + slot(block(r, k)) + " * " +
                slot(block(k, v.a)) + ";\n";
      }
    };
    auto finish = [&](Vector& v) {
      v.finished = true;
      const std::size_t a = v.a, b = v.a + 1;
      if (v.lanes == 1) {
        finish_lane(a, v.steps > 0 ? v.name : chain_text(w[s_ + a]));
      } else if (v.vector() && !v.extra && a != r) {
        code += "      store(f + " + num(block(r, a)) + ", " + v.name + ");\n";
      } else {
        std::string second = v.vector() ? v.name + "[1]" : chain_text(w[s_ + b]);
        if (v.extra) second += " - " + slot(block(r, a)) + " * " + slot(block(a, b));
        finish_lane(a, v.vector() ? v.name + "[0]" : chain_text(w[s_ + a]));
        finish_lane(b, second);
      }
      w[s_ + a] = Chain{};
      if (v.lanes == 2) w[s_ + b] = Chain{};
    };

    for (std::size_t first = 0; first < vectors.size(); first += kVectorsAbreast) {
      const std::size_t last = std::min(vectors.size(), first + kVectorsAbreast);
      std::vector<Vector> group(vectors.begin() + first, vectors.begin() + last);
      for (std::size_t g = 0; g < group.size(); ++g) group[g].name = kVectorNames[g];
      code += "    {\n";
      std::size_t steps = 0, shared = 0;
      for (Vector& v : group) {
        start(v);
        steps = std::max(steps, v.steps);
        shared = std::max(shared, v.shared);
      }
      for (std::size_t q = 0; q < shared; ++q)
        for (const Vector& v : group)
          if (q < v.shared) shared_product(v, q);
      for (std::size_t k = 0; k <= steps; ++k) {
        for (Vector& v : group)
          if (!v.finished && v.steps == k) finish(v);
        for (const Vector& v : group)
          if (k < v.steps) step(v, k);
      }
      code += "    }\n";
    }
    return products;
  }

  // SparseLU's gathered_dot: four chains over groups of four, the rest on the first.
  static std::string gathered(const std::vector<std::string>& terms) {
    std::string chain[4] = {"0.0", "0.0", "0.0", "0.0"};
    const std::size_t grouped = terms.size() / 4 * 4;
    for (std::size_t k = 0; k < terms.size(); ++k)
      chain[k < grouped ? k % 4 : 0] += " + " + terms[k];
    return "((" + chain[0] + ") + (" + chain[1] + ")) + ((" + chain[2] + ") + (" + chain[3] +
           "))";
  }

  // SparseLU's dense_dot of f[a ..] and x[xb ..], count long: two lane pairs over groups of
  // four, the pairs' lanes summed, then the rest one by one. Declares d (the sum) in a block
  // the caller closes.
  static std::string dense_dot(std::size_t a, std::size_t xb, std::size_t count) {
    std::string code = "    {\n";
    const std::size_t grouped = count / 4 * 4;
    std::string sum = "0.0";
    if (grouped > 0) {
      code += "      Pair s0 = {0.0, 0.0}, s1 = {0.0, 0.0};\n";
      for (std::size_t k = 0; k < grouped; k += 4) {
        code += "      s0 = s0 + load(f + " + num(a + k) + ") * load(x + " + num(xb + k) + ");\n";
        code += "      s1 = s1 + load(f + " + num(a + k + 2) + ") * load(x + " + num(xb + k + 2) +
                ");\n";
      }
      code += "      const Pair s = s0 + s1;\n";
      sum = "s[0] + s[1]";
    }
    for (std::size_t k = grouped; k < count; ++k)
      sum += " + " + slot(a + k) + " * x[" + num(xb + k) + "]";
    code += "      const double d = " + sum + ";\n";
    return code;
  }

  std::string solve_body() const {
    std::string code = "  double x[" + num(n_) + "];\n";
    for (std::size_t i = 0; i < n_; ++i)
      code += "  x[" + num(i) + "] = b[" + num(sym_.perm[i]) + "];\n";
    for (std::size_t i = 0; i < n_; ++i) {
      std::vector<std::string> terms;
      for (std::size_t e = sym_.l_start[i]; e < sym_.l_start[i + 1]; ++e)
        terms.push_back(slot(l_slot_[e]) + " * x[" + num(sym_.l_cols[e]) + "]");
      if (i < s_) {
        if (!terms.empty())
          code += "  x[" + num(i) + "] = x[" + num(i) + "] - (" + gathered(terms) + ");\n";
      } else {
        code += dense_dot(block(i - s_, 0), s_, i - s_);
        code += "      x[" + num(i) + "] = x[" + num(i) + "] - ((" + gathered(terms) +
                ") + d);\n    }\n";
      }
    }
    for (std::size_t i = n_; i-- > s_;) {
      const std::size_t r = i - s_;
      code += dense_dot(block(r, r + 1), i + 1, m_ - r - 1);
      code += "      x[" + num(i) + "] = (x[" + num(i) + "] - d) * " + slot(inverse(i)) +
              ";\n    }\n";
    }
    for (std::size_t i = s_; i-- > 0;) {
      std::vector<std::string> terms;
      for (std::size_t e = sym_.u_start[i] + 1; e < sym_.u_start[i + 1]; ++e)
        terms.push_back(slot(u_slot_[e]) + " * x[" + num(sym_.u_cols[e]) + "]");
      code += "  x[" + num(i) + "] = (x[" + num(i) + "] - (" + gathered(terms) + ")) * " +
              slot(inverse(i)) + ";\n";
    }
    for (std::size_t i = 0; i < n_; ++i)
      code += "  b[" + num(sym_.perm[i]) + "] = x[" + num(i) + "];\n";
    return code;
  }

  const SparseLU::Symbolic& sym_;
  std::size_t n_, s_, m_;
  std::vector<std::size_t> l_slot_, u_slot_;
  std::size_t block_base_ = 0, inverse_base_ = 0, work_size_ = 0;
};

}  // namespace
}  // namespace simdriver::model

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: lu_generator OUTPUT.cc\n";
    return 2;
  }
  const simdriver::SparsityPattern& pattern = simdriver::model::jacobian_pattern();
  const simdriver::SparseLU lu(pattern);
  const simdriver::SparseLU::Symbolic symbolic = lu.symbolic();
  simdriver::model::Writer writer(symbolic);
  const std::string text = writer.source(simdriver::pattern_fingerprint(pattern));

  std::ifstream old(argv[1], std::ios::binary);
  const std::string old_text((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (old && old_text == text) return 0;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "lu_generator: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
