// What a report needs to know of a run besides its clock's numbers, as the program's own
// rules give it: the run's files with their outputs' units, and its light schedule as spans.
#pragma once

#include <string>

#include "driver/run.h"

namespace simdriver::batch {

// The files of the run as CSV, header "file,kind,name,unit,description": the seven input
// files (kind input); per required output, in output order, its values (unit and the model's
// description), peaks and troughs files; the times (Time, unit h) and the light levels (LD);
// per selected state, its light and dark integral files (written once a phase of theirs has
// closed). Kinds:
// input, values, peaks, troughs, time, light, integrated_light, integrated_dark.
std::string run_files_table(const Run& run);

// The run's light schedule as CSV, header "start_h,end_h,light_level,dark,section,kind,perturbed":
// the stretches of one light level, cut at every switch and section boundary, each with its
// level (dark: yes when exactly 0), the number of its section in sections.csv (from 1, in time
// order), that section's kind (cycles, light, dark, pulse) and whether it lies in the
// perturbation window.
std::string schedule_table(const Run& run);

}  // namespace simdriver::batch
