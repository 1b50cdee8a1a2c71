// The fifteen shared variables of one run, owned by the run and passed down by reference.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace simdriver {

// A matrix of doubles stored row by row; rows are appended as the recorder records them.
class RowMatrix {
 public:
  RowMatrix() = default;
  RowMatrix(std::size_t rows, std::size_t cols) : cols_(cols), rows_(rows), data_(rows * cols, 0.0) {}

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  bool empty() const { return rows_ == 0 || cols_ == 0; }

  // 0-based access.
  double& at(std::size_t r, std::size_t c) { return data_[r * cols_ + c]; }
  double at(std::size_t r, std::size_t c) const { return data_[r * cols_ + c]; }
  const double* row(std::size_t r) const { return data_.data() + r * cols_; }
  double* row(std::size_t r) { return data_.data() + r * cols_; }

  // Writes row r (0-based) from `values` (cols() doubles), growing the matrix
  // with zero rows when r is past the end. Growth is amortised by the vector.
  void set_row(std::size_t r, const double* values) {
    if (r >= rows_) {
      data_.resize((r + 1) * cols_, 0.0);
      rows_ = r + 1;
    }
    std::copy(values, values + cols_, data_.begin() + static_cast<std::ptrdiff_t>(r * cols_));
  }

  // Keeps rows 0..n-1.
  void truncate_rows(std::size_t n) {
    if (n < rows_) {
      rows_ = n;
      data_.resize(n * cols_);
    }
  }

  void reserve_rows(std::size_t n) { data_.reserve(n * cols_); }

 private:
  std::size_t cols_ = 0;
  std::size_t rows_ = 0;
  std::vector<double> data_;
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

// What writedata and IntegrateData keep from one call to the next. These belong to
// those two functions alone and are not part of the shared variables.
struct RecorderMemory {
  std::vector<double> LastDirection;
  std::vector<double> IntegratedVals;
  std::vector<double> lastStates;
  double lastTime = 0.0;
  bool have_last = false;

  // Worked out at the first recorded row, since OPREQUIRED and DOINTEGRATION do not
  // change during a run: the required outputs (0-based), and for each active selection
  // row its group of columns, rows[k] with columns[offsets[k] .. offsets[k + 1]).
  std::vector<std::size_t> required_outputs;
  std::vector<std::size_t> group_rows;
  std::vector<std::size_t> group_offsets;
  std::vector<std::size_t> group_columns;
};

struct RunState {
  // Name of the model function and the stem of the seven input file names.
  std::string modelname;
  // Parameter values in parameter-file order.
  std::vector<double> PARAMVALUES;
  // Environment values in environment-file order.
  std::vector<double> ENVVALUES;
  // Output-required flags, one per output number (may be longer than the output list).
  std::vector<double> OPREQUIRED;
  // Integration selection, nS x nS; row s selects the group of state s.
  RowMatrix DOINTEGRATION;
  // Output vector of the most recent model evaluation (nO entries).
  std::vector<double> OUTPUT;
  // Light level of the most recent model evaluation.
  double FORCE = 0.0;
  // Number of rows recorded so far.
  std::size_t NextRow = 0;
  // Recorded output rows, one per accepted step.
  RowMatrix DATA;
  // Time of each recorded row.
  std::vector<double> TIMEPOINTS;
  // Light level of each recorded row.
  std::vector<double> LDCYCLE;
  // Per output: its peaks and troughs, [time value] rows in the order found.
  std::vector<TimeValueList> DATAPEAKS;
  std::vector<TimeValueList> DATATROUGHS;
  // Light-phase and dark-phase integrals: one row per state, one column per closed phase.
  ColumnMatrix INTEGRATEDL;
  ColumnMatrix INTEGRATEDD;

  // Private memory of the recorder and the light/dark integration.
  RecorderMemory recorder;

  // Scratch for the parameter vector in force while a perturbation applies,
  // so that an evaluation never allocates.
  std::vector<double> perturbed_params;

  // Where the model displays OUTPUT when output 136 is required, and the line it
  // builds there (kept so that a display does not allocate).
  std::FILE* display = stdout;
  std::string display_buffer;
};

}  // namespace simdriver
