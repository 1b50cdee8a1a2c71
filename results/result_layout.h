// The names of a run's result files, as one table of forms that both the start-up check of
// the names and the writer use: per required output its values, its peaks and its troughs;
// once the times and the light levels; per selected state its light and dark integrals.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime.h"
#include "state/prepared_inputs.h"

namespace simdriver {

// A result file's name: a prefix, the output's or the state's name, a suffix; and what the
// file holds, as messages name it.
struct ResultForm {
  std::string_view prefix;
  std::string_view suffix;
  std::string_view holds;
  std::string name(std::string_view of) const {
    std::string n(prefix);
    n += of;
    n += suffix;
    return n;
  }
};

// Per required output, in the order written: the values, the peaks, the troughs.
inline constexpr ResultForm kValuesFile{"", "", "values"};
inline constexpr ResultForm kPeaksFile{"", "Peaks", "peaks"};
inline constexpr ResultForm kTroughsFile{"", "Troughs", "troughs"};
inline constexpr ResultForm kOutputFiles[] = {kValuesFile, kPeaksFile, kTroughsFile};
// Once per run, after the outputs' files.
inline constexpr std::string_view kTimeFile = "Time";
inline constexpr std::string_view kLightFile = "LD";
// Per selected state, last: the light-phase and the dark-phase integrals.
inline constexpr ResultForm kLightIntegralFile{"IntegratedL", "", "light-phase integrals"};
inline constexpr ResultForm kDarkIntegralFile{"IntegratedD", "", "dark-phase integrals"};
inline constexpr ResultForm kStateFiles[] = {kLightIntegralFile, kDarkIntegralFile};

// One name a result file of the run may bear: for every output its three files, Time and LD,
// for every state its two integral files, in the order written. `chosen` when the run writes
// it: the output is required, the state selected (its integral files only once one of its
// phases has closed). Names that cannot be result files (see check_result_names) are left out.
struct ResultName {
  std::string name;
  bool chosen = false;
};
std::vector<ResultName> result_names(const PreparedInputs& inputs, const TextList& OutputNames,
                                     const TextList& States);

// Stops the run when a required output or a selected state has a name that cannot be
// a file name in the working directory: empty, "." or "..", or holding "/" or a NUL byte,
// that would replace one of the run's input files or its record (kRunRecordName) or be taken
// for a leftover temporary (kTemporaryPrefix), or too long for a file name.
// `output_lines` and `state_lines` give each name's line in `out_file` and `sts_file`.
// Names that collide inside the directory are allowed: later files replace earlier ones
// (reading the inputs warns of each, see warnings.h).
void check_result_names(const PreparedInputs& inputs, const TextList& OutputNames,
                        const std::vector<std::size_t>& output_lines, const std::string& out_file,
                        const TextList& States, const std::vector<std::size_t>& state_lines,
                        const std::string& sts_file);

}  // namespace simdriver
