#pragma once

#include <cstdint>
#include <string_view>

namespace voka {

// A port-I/O helper: a small kernel driver with a user DLL, through which a program reaches port
// registers where Windows lets no user program run `in` and `out` (the NT family, XP to 11). Its
// DLL exports, by plain names, `short Inp32(short port)` (the byte read in the low 8 bits),
// `void Out32(short port, short value)` (the low 8 bits written) and
// `BOOL IsInpOutDriverOpen(void)`, __stdcall in 32-bit code. It installs its driver the first
// time a program run by an administrator loads it.
class PortIoHelper {
public:
    enum class Found : std::uint8_t {
        missing,        // no helper DLL in the program's folder or the system folder
        driver_closed,  // the DLL is there, its driver is not running
        ready,          // every access may go through it
    };

    // The DLL of the program's own bitness, from the folder of `module` (a HMODULE; null: the
    // program's own), then from the system folder: never from the current folder or PATH, where
    // anyone may have put a DLL.
    Found load(void* module = nullptr);

    std::uint8_t read(std::uint16_t port) const;
    void write(std::uint16_t port, std::uint8_t value) const;

    // "inpout32.dll" for a 32-bit program (also on 64-bit Windows), "inpoutx64.dll" for a 64-bit one.
    static constexpr std::string_view dll_name = sizeof(void*) == 8 ? "inpoutx64.dll" : "inpout32.dll";

private:
    using Inp32 = short(__stdcall*)(short);
    using Out32 = void(__stdcall*)(short, short);
    using IsInpOutDriverOpen = int(__stdcall*)();

    Found load_from(const char* path);

    Inp32 inp_ = nullptr;
    Out32 out_ = nullptr;
};

// Whether this Windows is of the NT family, whose user programs may not run in and out (Windows
// 95, 98 and ME let them).
bool windows_nt_family();

}  // namespace voka
