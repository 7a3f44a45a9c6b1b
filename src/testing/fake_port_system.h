#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <sys/ioctl.h>
#include <linux/ppdev.h>

#include "port/linux/port_system.h"

namespace voka::testing {

// A kernel that answers as programmed and records what was asked of it. The codes are those
// the real kernel gives (seen on Debian 12's 6.1 kernel with parport_pc and ppdev): ioperm
// EPERM without CAP_SYS_RAWIO; open of /dev/parportN EACCES outside its group; PPCLAIM ENXIO
// when another holder registered for exclusive use, EINTR when a signal ends its wait; flock
// EWOULDBLOCK when held, EINTR when a signal ends its wait; clock_nanosleep EINTR when a signal
// ends it. claim_within answers ETIMEDOUT when its timer ended the wait (its own convention).
class FakePortSystem final : public PortSystem {
public:
    int grant_error = EPERM;
    bool started_elevated = false;
    bool root = false;
    int drop_error = 0;
    std::map<std::string, int> open_results;  // path: descriptor, or minus the errno
    std::map<unsigned long, int> control_errors;
    int lock_open_result = 9;
    std::deque<int> lock_results;  // one a lock call, then 0 (EWOULDBLOCK while lock_held)
    bool lock_held = false;
    std::uint8_t device_data = 0x5A;
    std::uint8_t device_status = 0xD9;
    std::int64_t clock = 0;             // the monotonic clock, moved on by pauses
    std::deque<int> pause_results;      // one a pause, then 0
    std::deque<int> claim_results;      // one a bounded claim, then 0
    bool thread_probe = false;          // what a probe of a thread's permission finds

    std::vector<std::string> calls;

    int grant_ports(std::uint16_t base, std::uint16_t count) override {
        calls.push_back("ioperm " + std::to_string(base) + " " + std::to_string(count));
        return grant_error;
    }
    std::uint8_t in(std::uint16_t port) override {
        calls.push_back("in " + std::to_string(port));
        return 0x42;
    }
    void out(std::uint16_t port, std::uint8_t value) override {
        calls.push_back("out " + std::to_string(port) + " " + std::to_string(value));
    }
    int open_device(const char* path, int& fd) override {
        calls.push_back(std::string("open ") + path);
        const auto found = open_results.find(path);
        const int result = found == open_results.end() ? -ENOENT : found->second;
        fd = result >= 0 ? result : -1;
        return result >= 0 ? 0 : -result;
    }
    int device_control(int fd, unsigned long request, void* argument) override {
        const auto error = control_errors.find(request);
        if (error != control_errors.end()) {
            calls.push_back("ioctl failed " + name(request));
            return error->second;
        }
        calls.push_back("ioctl " + std::to_string(fd) + " " + name(request));
        auto* byte = static_cast<unsigned char*>(argument);
        if (request == PPRDATA) *byte = device_data;
        if (request == PPRSTATUS) *byte = device_status;
        if (request == PPWDATA) calls.back() += " " + std::to_string(*byte);
        return 0;
    }
    void close_descriptor(int fd) override { calls.push_back("close " + std::to_string(fd)); }
    int open_lock(const char* path, int& fd) override {
        calls.push_back(std::string("open lock ") + path);
        fd = lock_open_result >= 0 ? lock_open_result : -1;
        return lock_open_result >= 0 ? 0 : -lock_open_result;
    }
    int lock(int fd, bool wait) override {
        calls.push_back("flock " + std::to_string(fd) + (wait ? " wait" : " try"));
        if (lock_results.empty() && lock_held) return EWOULDBLOCK;
        return next(lock_results);
    }
    void unlock(int fd) override { calls.push_back("unlock " + std::to_string(fd)); }
    // The marks this process set and took away, in order (kept apart from `calls`), and whether
    // another waiter is marked.
    std::vector<bool> marks;
    bool marked_by_others = false;
    int mark_waiting(int, bool waiting) override {
        marks.push_back(waiting);
        return 0;
    }
    bool others_waiting(int) override { return marked_by_others; }
    std::int64_t now() override { return clock; }
    int pause(std::int64_t nanoseconds) override {
        calls.push_back("pause " + std::to_string(nanoseconds / 1000) + "us");
        clock += nanoseconds;
        return next(pause_results);
    }
    void hold_signals() override { calls.push_back("hold signals"); }
    void release_signals() override { calls.push_back("release signals"); }
    int claim_within(int fd, unsigned milliseconds) override {
        calls.push_back("claim " + std::to_string(fd) + " within " + std::to_string(milliseconds));
        return next(claim_results);
    }
    bool thread_may_drive(std::uint16_t base) override {
        calls.push_back("probe " + std::to_string(base));
        return thread_probe;
    }
    void arm_wait_timer(unsigned milliseconds) override { calls.push_back("arm " + std::to_string(milliseconds)); }
    void disarm_wait_timer() override { calls.push_back("disarm"); }
    bool elevated() override { return started_elevated; }
    bool effective_root() override { return root; }
    int drop_privileges() override {
        calls.push_back("drop");
        return drop_error;
    }

    static int next(std::deque<int>& results) {
        if (results.empty()) return 0;
        const int result = results.front();
        results.pop_front();
        return result;
    }

    static std::string name(unsigned long request) {
        if (request == PPEXCL) return "PPEXCL";
        if (request == PPRELEASE) return "PPRELEASE";
        if (request == PPCLAIM) return "PPCLAIM";
        if (request == PPRDATA) return "PPRDATA";
        if (request == PPWDATA) return "PPWDATA";
        if (request == PPRSTATUS) return "PPRSTATUS";
        return "other";
    }
};

}  // namespace voka::testing
