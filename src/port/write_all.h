#pragma once

#include <string_view>

namespace voka {

// Writes all of `bytes` to the descriptor, going on after interruptions and partial writes:
// 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

}  // namespace voka
