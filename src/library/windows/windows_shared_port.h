#pragma once

#include <cstdint>
#include <string_view>

#include "library/shared_port.h"
#include "port/windows/port_io_helper.h"
#include "port/windows/port_turn_mutex.h"

namespace voka {

// The PC's port on Windows, taken in turns through the port's global mutex, as the programs take
// it. On the NT family every access goes through the port helper, which must be ready (a library
// cannot let a refused `in` fault in its caller's process); on Windows 95, 98 and ME, `in` and
// `out` directly.
//
// A Windows mutex belongs to the thread that took it, and a caller may end a turn (or a hold) on
// another thread than the one that began it: a thread of the port's own takes and lets go of the
// mutex for every caller. If the process ends, that thread ends with it, and the mutex it held is
// left abandoned, which the next holder takes over.
class WindowsSharedPort final : public SharedPort {
public:
    WindowsSharedPort() = default;
    ~WindowsSharedPort() override;
    WindowsSharedPort(const WindowsSharedPort&) = delete;
    WindowsSharedPort& operator=(const WindowsSharedPort&) = delete;

    // VOKA_OK, VOKA_E_REFUSED (no helper, or no mutex) or VOKA_E_NO_MEMORY (no thread), with
    // the advice kept.
    int open_address(std::uint16_t base);

    // Opened before the box starts up: nothing more to ask.
    bool request_access(std::uint16_t, std::uint16_t) override { return true; }
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;
    bool lost() const override { return false; }

    int take_turn(unsigned wait_milliseconds) override;
    int end_turn() override;
    // The mutex's waiters are the kernel's: let go, it goes to the first of them.
    Waiters waiters() override { return Waiters::unknown; }
    int check_thread() override { return 0; }
    void advise(AdviceText& advice) const override { advice.append(advice_.view()); }
    int access_kind() const override;
    std::uint16_t port_base() const override { return base_; }
    std::string_view port_path() const override { return {}; }

private:
    enum class Request : std::uint8_t { take, release, quit };
    static unsigned long __stdcall serve_turns(void* port);
    int ask(Request request, unsigned wait_milliseconds = 0);

    std::uint16_t base_ = 0;
    PortIoHelper helper_;
    bool through_helper_ = false;
    MutexName mutex_name_;
    AdviceText advice_;

    // The turn's thread and its two events: one for a request, one for its answer.
    void* mutex_ = nullptr;
    void* thread_ = nullptr;
    void* asked_ = nullptr;
    void* answered_ = nullptr;
    Request request_ = Request::take;
    unsigned wait_milliseconds_ = 0;
    int answer_ = 0;
    bool held_ = false;  // by the turn's thread
};

}  // namespace voka
