#pragma once

#include <string_view>

namespace voka {

// All of `bytes` to the descriptor, again after a signal: 0, or the errno that stopped it.
int write_whole(int fd, std::string_view bytes);

}  // namespace voka
