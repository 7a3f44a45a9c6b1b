#pragma once

namespace voka {

// The name and the text of each of the library's codes ("unknown" and "unknown error" for a
// number that is none of them): codes keep their number and meaning for good.
const char* error_name(int error);
const char* error_text(int error);

}  // namespace voka
