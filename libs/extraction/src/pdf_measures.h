// The measures the page layout reads printed text by, each defined once: one size of type,
// one baseline, the line pitch. Sizes are font sizes in points; a distance "in sizes" is a
// multiple of the size of the text it parts. Used by the layout's files only. Pure, safe from
// any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace extraction {

// Line pitch as a multiple of the font size, counted in steps of 1/20 from 1.0 to 2.6.
inline constexpr double pitch_floor = 1.0;
inline constexpr double pitch_step = 0.05;
inline constexpr std::size_t pitch_bins = 32;
// The widest line pitch, in sizes: rows of one block, or one column, stand at most this far
// apart; a step down wider than it leaves white across the page, as between a table's rows.
inline constexpr double widest_pitch = pitch_floor + pitch_step * pitch_bins;

// Sizes within a tenth of the larger: one size of type.
inline constexpr double size_tolerance = 0.1;
[[nodiscard]] inline bool same_size_as(double a, double b) {
    return std::abs(a - b) <= size_tolerance * std::max(a, b);
}

// A size within a tenth of the size it is measured against: the line a piece would join, the
// column a line would end, the line below a pitch. One-sided where it matters: 9 pt code or a
// caption below 10 pt prose is a size of its own, though 10 pt is within a tenth of 9.
[[nodiscard]] inline bool within_size_of(double size, double reference) {
    return std::abs(size - reference) <= size_tolerance * reference;
}

// Baselines within a quarter of the smaller size: one printed line. False for a NaN from a
// degenerate text matrix.
inline constexpr double baseline_tolerance = 0.25;
[[nodiscard]] inline bool same_baseline(double baseline_a, double size_a, double baseline_b, double size_b) {
    return std::abs(baseline_a - baseline_b) <= baseline_tolerance * std::min(size_a, size_b);
}

}  // namespace extraction
