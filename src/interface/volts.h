#pragma once

namespace voka {

// The converters' counts as volts: 0 to 1023 over 0 to 5 V, count x 5 / 1024. Exact in binary
// for every count (and for the absent code), so every program says the same volts.
constexpr double counts_to_volts(double count) { return count * 5.0 / 1024.0; }

}  // namespace voka
