// The matrices and lists the recording is made of: rows appended as steps are recorded,
// columns appended as phases close, peak and trough lists.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace simdriver {

// A matrix of doubles stored row by row; rows are appended as the recorder records them.
// It may store only some of its columns, the others reading as 0 (see store_only_columns).
class RowMatrix {
 public:
  RowMatrix() = default;
  RowMatrix(std::size_t rows, std::size_t cols)
      : cols_(cols), width_(cols), rows_(rows), data_(rows * cols, 0.0) {}

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  bool empty() const { return rows_ == 0 || cols_ == 0; }

  // Stores only `columns` (ascending, each below cols()) from here on; every other column
  // reads as 0. For a matrix whose other columns are known to stay 0, such as DATA's
  // columns of the outputs that are not required. Only on a matrix with no rows yet.
  void store_only_columns(std::vector<std::size_t> columns) {
    slot_.assign(cols_, -1);
    for (std::size_t k = 0; k < columns.size(); ++k)
      slot_[columns[k]] = static_cast<std::ptrdiff_t>(k);
    kept_ = std::move(columns);
    width_ = kept_.size();
    data_.clear();
    rows_ = 0;
  }

  // 0-based access.
  double at(std::size_t r, std::size_t c) const {
    if (slot_.empty()) return data_[r * cols_ + c];
    const std::ptrdiff_t k = slot_[c];
    return k < 0 ? 0.0 : data_[r * width_ + static_cast<std::size_t>(k)];
  }
  // Writable access reaches stored columns only.
  double& at(std::size_t r, std::size_t c) {
    if (slot_.empty()) return data_[r * cols_ + c];
    const std::ptrdiff_t k = slot_[c];
    if (k < 0) throw std::out_of_range("RowMatrix: column " + std::to_string(c) + " is not stored");
    return data_[r * width_ + static_cast<std::size_t>(k)];
  }
  // The stored entries of row r.
  const double* row(std::size_t r) const { return data_.data() + r * width_; }
  double* row(std::size_t r) { return data_.data() + r * width_; }

  // Writes row r (0-based) from `values` (cols() doubles), growing the matrix
  // with zero rows when r is past the end. Growth is amortised by the vector.
  void set_row(std::size_t r, const double* values) {
    if (r >= rows_) {
      data_.resize((r + 1) * width_, 0.0);
      rows_ = r + 1;
    }
    double* out = data_.data() + r * width_;
    if (slot_.empty()) {
      std::copy(values, values + cols_, out);
    } else {
      for (std::size_t k = 0; k < width_; ++k) out[k] = values[kept_[k]];
    }
  }

  // Keeps rows 0..n-1.
  void truncate_rows(std::size_t n) {
    if (n < rows_) {
      rows_ = n;
      data_.resize(n * width_);
    }
  }

  void reserve_rows(std::size_t n) { data_.reserve(n * width_); }

 private:
  std::size_t cols_ = 0;
  std::size_t width_ = 0;  // the columns stored per row
  std::size_t rows_ = 0;
  std::vector<double> data_;
  std::vector<std::size_t> kept_;    // the stored columns, when not all are
  std::vector<std::ptrdiff_t> slot_;  // per column: its place in a stored row, or -1
};

// A matrix of doubles stored column by column; the light/dark integrals append columns.
class ColumnMatrix {
 public:
  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return rows_ == 0 ? 0 : data_.size() / rows_; }
  bool empty() const { return data_.empty(); }
  double at(std::size_t r, std::size_t c) const { return data_[c * rows_ + r]; }

  // Appends `column` as the new last column. The first column fixes the row count.
  void append_column(const std::vector<double>& column) {
    if (data_.empty()) rows_ = column.size();
    data_.insert(data_.end(), column.begin(), column.end());
  }

 private:
  std::size_t rows_ = 0;
  std::vector<double> data_;
};

// One [time, value] row of a peak or trough list.
using TimeValue = std::array<double, 2>;
using TimeValueList = std::vector<TimeValue>;

}  // namespace simdriver
