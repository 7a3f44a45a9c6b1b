#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace voka {

// The safe state (`mask` on the relays of `which`, the others as they are) put by a box of its
// own on `port`, tried in short turns for at most `bound`, `between` called before each try; true
// once it is put.
bool put_safe_state_afresh(const std::string& port, unsigned which, unsigned mask, std::chrono::milliseconds bound,
                           const std::function<void()>& between);

}  // namespace voka
