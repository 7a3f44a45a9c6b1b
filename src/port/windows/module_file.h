#pragma once

#include <string_view>

#include <windows.h>

namespace voka {

// The file a module was loaded from (a program, or a DLL), as its folder and its name; both
// empty when the path does not fit.
class ModuleFile {
public:
    explicit ModuleFile(HMODULE module) {
        const DWORD length = GetModuleFileNameA(module, path_, MAX_PATH);
        const std::string_view whole(path_, length < MAX_PATH ? length : 0);
        const std::size_t separator = whole.find_last_of("\\/:");
        folder_ = separator == std::string_view::npos ? std::string_view() : whole.substr(0, separator);
        name_ = separator == std::string_view::npos ? whole : whole.substr(separator + 1);
    }
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;

    std::string_view folder() const { return folder_; }
    std::string_view name() const { return name_; }

private:
    char path_[MAX_PATH + 1];
    std::string_view folder_;
    std::string_view name_;
};

}  // namespace voka
