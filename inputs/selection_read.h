// The integration selection file: nS x nS whole numbers, the k-th group of nS being row k.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "state/matrices.h"

namespace simdriver {

// Exactly nS x nS whole numbers separated by white space; `display_name` is the file name
// that messages give.
RowMatrix read_integration_matrix_contents(std::string_view contents, std::string_view display_name,
                                           std::size_t nS);
RowMatrix read_integration_matrix(const std::string& path, std::size_t nS);

}  // namespace simdriver
