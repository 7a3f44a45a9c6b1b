#pragma once

#include <string_view>

namespace voka {

// All of `bytes` to the descriptor, again after a signal: 0, or the errno that stopped it.
int write_whole(int fd, std::string_view bytes);
// The same, saying how many bytes were written, also when it fails part-way.
int write_whole(int fd, std::string_view bytes, std::size_t& written);

}  // namespace voka
