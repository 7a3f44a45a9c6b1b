#include "port/windows/port_io_helper.h"

#include <windows.h>

#include "port/windows/module_file.h"
#include "support/fixed_text.h"

namespace voka {
namespace {

using Path = FixedText<MAX_PATH + 32>;

// GetProcAddress's generic pointer, as the function it names (through void(*)(), which any
// function pointer converts to and from).
template <class Function>
Function named_function(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// `directory` (without a final backslash) and the DLL's name, or false when it does not fit.
bool dll_path(std::string_view directory, Path& path) {
    path.append(directory);
    path.append('\\');
    path.append(PortIoHelper::dll_name);
    return path.terminated_path() != nullptr;
}

}  // namespace

bool windows_nt_family() { return (GetVersion() & 0x80000000u) == 0; }

PortIoHelper::Found PortIoHelper::load_from(const char* path) {
    // A full path, and its own dependencies looked for beside it: no search of other folders.
    const HMODULE module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return Found::missing;
    const auto inp = named_function<Inp32>(module, "Inp32");
    const auto out = named_function<Out32>(module, "Out32");
    const auto driver_open = named_function<IsInpOutDriverOpen>(module, "IsInpOutDriverOpen");
    if (inp == nullptr || out == nullptr || driver_open == nullptr) {
        FreeLibrary(module);  // not the helper
        return Found::missing;
    }
    if (driver_open() == 0) return Found::driver_closed;  // kept: its driver may be started by then
    inp_ = inp;
    out_ = out;
    return Found::ready;
}

PortIoHelper::Found PortIoHelper::load(void* module) {
    // No box of dialogs for a DLL that cannot be loaded: the run says what happened itself.
    const UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    Found found = Found::missing;

    const ModuleFile beside(static_cast<HMODULE>(module));
    if (Path path; !beside.folder().empty() && dll_path(beside.folder(), path)) {
        found = load_from(path.terminated_path());
    }
    if (found == Found::missing) {
        // For a 32-bit program on 64-bit Windows, the system redirects this to its 32-bit folder.
        char directory[MAX_PATH + 1];
        const UINT system_length = GetSystemDirectoryA(directory, MAX_PATH);
        if (Path path; system_length > 0 && system_length < MAX_PATH &&
                       dll_path(std::string_view(directory, system_length), path)) {
            found = load_from(path.terminated_path());
        }
    }
    SetErrorMode(previous_mode);
    return found;
}

std::uint8_t PortIoHelper::read(std::uint16_t port) const {
    return static_cast<std::uint8_t>(inp_(static_cast<short>(port)) & 0xFF);
}

void PortIoHelper::write(std::uint16_t port, std::uint8_t value) const {
    out_(static_cast<short>(port), static_cast<short>(value));
}

}  // namespace voka
