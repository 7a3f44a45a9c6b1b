/*
 * Opens the PC's port on Windows and takes it in turns with other processes through a named mutex
 * held by a thread of its own. open_address chooses helper or direct access, opens the mutex,
 * creates two auto-reset events and starts serve_turns. take_turn and end_turn go through ask,
 * which hands one request to that thread and blocks until it answers. So the mutex is taken and
 * released on that one thread, whatever thread the caller is on. The destructor asks the thread to
 * quit, which lets go of a held mutex, and joins it before closing the handles.
 */
#include "library/windows/windows_shared_port.h"

#include <new>

#include <windows.h>

#include "kodrun_voka.h"
#include "library/hardware_port_opening.h"
#include "port/windows/module_file.h"
#include "port/windows/port_instructions.h"
#include "port/windows/refusal_text.h"

namespace voka {
namespace {

// This library's own module, whose folder the helper DLL is looked for in first.
HMODULE library_module() {
    // GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS with this function's own address gives the module its
    // code lies in, DLL or program. UNCHANGED_REFCOUNT means no FreeLibrary is owed. If the call
    // fails, module stays null.
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&library_module), &module);
    return module;
}

// Takes the handle by reference and nulls it, so a second call on the same field does nothing.
void close_handle(void*& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

}  // namespace

int WindowsSharedPort::open_address(std::uint16_t base) {
    base_ = base;
    // On the NT family the helper must load, or opening is refused. Elsewhere, access stays
    // direct.
    if (windows_nt_family()) {
        RefusalLine line;
        const HMODULE module = library_module();
        switch (helper_.load(module)) {
            case PortIoHelper::Found::ready: through_helper_ = true; break;
            case PortIoHelper::Found::missing: {
                // Beside the file the library is part of: kodrun_voka.dll, or a program linked
                // with the static library (the recorder).
                const ModuleFile library(module);
                describe_missing_helper({}, base_,
                                        library.name().empty() ? std::string_view("kodrun_voka.dll") : library.name(), line);
                advice_.append(line.view());
                return VOKA_E_REFUSED;
            }
            case PortIoHelper::Found::driver_closed:
                describe_closed_helper_driver({}, base_, line);
                advice_.append(line.view());
                return VOKA_E_REFUSED;
        }
    }
    // The name follows from the base address, so every program using the same base opens the same
    // mutex.
    name_port_mutex(base_, mutex_name_);
    mutex_ = open_port_mutex(mutex_name_, true);
    if (mutex_ == nullptr) {
        RefusalLine line;
        describe_unusable_mutex({}, base_, mutex_name_, line);
        advice_.append(line.view());
        return VOKA_E_REFUSED;
    }
    // Both events are auto-reset and start unsignalled: each SetEvent releases one wait and resets
    // itself, so each request pairs with one answer.
    asked_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    answered_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The thread starts only when both events exist. Otherwise thread_ stays null, the call
    // answers VOKA_E_NO_MEMORY, and the destructor closes whichever event was made.
    if (asked_ != nullptr && answered_ != nullptr) thread_ = CreateThread(nullptr, 64 * 1024, &serve_turns, this, 0, nullptr);
    return thread_ != nullptr ? VOKA_OK : VOKA_E_NO_MEMORY;
}

WindowsSharedPort::~WindowsSharedPort() {
    // ask is skipped without a thread: it would wait on answered_ for ever.
    if (thread_ != nullptr) {
        ask(Request::quit);
        WaitForSingleObject(thread_, INFINITE);
    }
    close_handle(thread_);
    close_handle(asked_);
    close_handle(answered_);
    close_handle(mutex_);
}

// The turn's thread: takes and lets go of the mutex as asked, until asked to quit.
unsigned long __stdcall WindowsSharedPort::serve_turns(void* argument) {
    auto& port = *static_cast<WindowsSharedPort*>(argument);
    for (;;) {
        WaitForSingleObject(port.asked_, INFINITE);
        int answer = VOKA_OK;
        switch (port.request_) {
            case Request::take:
                // WAIT_ABANDONED means the last holder's thread ended while holding the mutex.
                // Ownership still passes here, so it counts as taken.
                switch (WaitForSingleObject(port.mutex_, port.wait_milliseconds_)) {
                    case WAIT_OBJECT_0:
                    case WAIT_ABANDONED: port.held_ = true; break;
                    case WAIT_TIMEOUT: answer = VOKA_E_BUSY; break;
                    default: answer = VOKA_E_REFUSED; break;
                }
                break;
            case Request::release:
            case Request::quit:
                // Quit also lets go of a held mutex, so destroying the port does not leave it
                // abandoned.
                if (port.held_) ReleaseMutex(port.mutex_);
                port.held_ = false;
                break;
        }
        // Everything is read and written before SetEvent. Once answered_ is signalled, the caller
        // may reuse the fields or destroy the object.
        const bool quit = port.request_ == Request::quit;
        port.answer_ = answer;
        SetEvent(port.answered_);
        if (quit) return 0;
    }
}

int WindowsSharedPort::ask(Request request, unsigned wait_milliseconds) {
    // Request and wait are passed in plain fields; the serving thread reads them only after its
    // wait on asked_ returns.
    request_ = request;
    wait_milliseconds_ = wait_milliseconds;
    SetEvent(asked_);
    WaitForSingleObject(answered_, INFINITE);
    return answer_;
}

int WindowsSharedPort::take_turn(unsigned wait_milliseconds) {
    // Cleared on each turn, so the advice describes only the latest attempt.
    advice_ = {};
    const int answer = ask(Request::take, wait_milliseconds);
    RefusalLine line;
    if (answer == VOKA_E_BUSY) describe_busy_port({}, base_, wait_milliseconds, line);
    else if (answer != VOKA_OK) describe_unusable_mutex({}, base_, mutex_name_, line);
    advice_.append(line.view());
    return answer;
}

// A release never changes the answer, so this returns VOKA_OK.
int WindowsSharedPort::end_turn() { return ask(Request::release); }

int WindowsSharedPort::access_kind() const { return through_helper_ ? VOKA_ACCESS_HELPER : VOKA_ACCESS_DIRECT; }

std::uint8_t WindowsSharedPort::read(std::uint16_t port) {
    return through_helper_ ? helper_.read(port) : in_instruction(port);
}

void WindowsSharedPort::write(std::uint16_t port, std::uint8_t value) {
    if (through_helper_) helper_.write(port, value);
    else out_instruction(port, value);
}

int open_hardware_port(const PortName& name, std::unique_ptr<SharedPort>& port) {
    // nothrow new, so a failed allocation answers VOKA_E_NO_MEMORY rather than throwing.
    auto hardware = std::unique_ptr<WindowsSharedPort>(new (std::nothrow) WindowsSharedPort);
    if (hardware == nullptr) return VOKA_E_NO_MEMORY;
    const int error = hardware->open_address(name.base);
    // The port is handed out even when opening failed, so the caller can read its advice; its
    // destructor closes whatever was opened.
    port = std::move(hardware);
    return error;
}

}  // namespace voka
