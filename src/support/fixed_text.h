#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace voka {

// Bytes assembled in place, without allocation. What does not fit is cut, and the text
// remembers it: a message may be cut, but a path that was cut must not be used.
template <std::size_t capacity>
class FixedText {
public:
    // False when the bytes did not all fit.
    bool append(std::string_view bytes) {
        const std::size_t count = std::min(bytes.size(), capacity - size_);
        std::copy_n(bytes.data(), count, bytes_ + size_);
        size_ += count;
        if (count < bytes.size()) cut_ = true;
        return !cut_;
    }
    bool append(char byte) { return append(std::string_view(&byte, 1)); }
    void truncate(std::size_t size) { size_ = std::min(size, size_); }

    // Room for direct writes, e.g. by std::to_chars; `commit` takes what was written.
    char* end() { return bytes_ + size_; }
    char* limit() { return bytes_ + capacity; }
    void commit(char* written_end) { size_ = static_cast<std::size_t>(written_end - bytes_); }

    std::size_t size() const { return size_; }
    const char* data() const { return bytes_; }
    std::string_view view() const {
        // Never false; said so that the compiler knows a copy of the view stays in bounds.
        if (size_ > capacity) __builtin_unreachable();
        return {bytes_, size_};
    }
    // A path for the system: NUL-terminated, or null when it did not fit whole.
    const char* terminated_path() {
        if (cut_ || !append('\0')) return nullptr;
        --size_;
        return bytes_;
    }

private:
    char bytes_[capacity];
    std::size_t size_ = 0;
    bool cut_ = false;
};

}  // namespace voka
