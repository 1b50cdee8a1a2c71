// Fixed-point number formatting that writes the same bytes as C's printf "%f" and "%4.8f".
#pragma once

#include <string>

namespace simdriver {

// Appends `value` as printf writes it with "%<min_width>.<precision>f" in the C locale:
// correctly rounded, a minus sign whenever the sign bit is set (so -0.0 and tiny
// negatives give "-0.000..."), NaN as "nan" or "-nan" by its sign bit, infinities as
// "inf" or "-inf", left-padded with blanks to `min_width`. `precision` is 0..17.
void append_fixed(std::string& out, double value, int precision, int min_width = 0);

// The double that strtod reads back from append_fixed's text of `value` (the width does not
// matter), found without the text for all but very large magnitudes and non-finite values.
double value_as_fixed(double value, int precision);
inline double value_as_f(double value) { return value_as_fixed(value, 6); }
inline double value_as_4_8f(double value) { return value_as_fixed(value, 8); }

// "%f": six decimals, no padding.
inline void append_f(std::string& out, double value) { append_fixed(out, value, 6); }

// "%4.8f": eight decimals, at least four characters (pads only "nan" and "inf").
inline void append_4_8f(std::string& out, double value) { append_fixed(out, value, 8, 4); }

}  // namespace simdriver
