#pragma once

#include "port/linux/port_system.h"

namespace voka {

// A descriptor of the kernel's, closed by its owner.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(PortSystem& system) : system_(system) {}
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    ~OwnedDescriptor() { reset(); }

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // For the system call that opens it: -1 when that fails.
    int& receive() {
        reset();
        return fd_;
    }
    void reset() {
        if (fd_ >= 0) system_.close_descriptor(fd_);
        fd_ = -1;
    }

private:
    PortSystem& system_;
    int fd_ = -1;
};

}  // namespace voka
