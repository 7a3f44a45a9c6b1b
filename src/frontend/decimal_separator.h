#pragma once

#include <string_view>

namespace voka {

// The locale's decimal separator where it is one byte; "." otherwise: none given, or one of
// several bytes (U+066B in UTF-8, as Pashto's; up to three characters on Windows), which the
// byte-wise number rules can neither print whole nor read.
constexpr char decimal_separator_from(std::string_view locale_separator) {
    return locale_separator.size() == 1 ? locale_separator[0] : '.';
}

}  // namespace voka
