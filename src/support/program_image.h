#pragma once

// The first byte of the running program's image, as each system's linker names it.
#ifdef _WIN32
extern "C" const char __ImageBase[];
#else
extern "C" const char __executable_start[];
#endif

namespace voka {

inline const void* program_image_start() {
#ifdef _WIN32
    return __ImageBase;
#else
    return __executable_start;
#endif
}

}  // namespace voka
