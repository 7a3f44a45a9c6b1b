/*
 * Finds the kernel's parallel-port device for an I/O base address by walking
 * <proc_root>/sys/dev/parport, and tells whether another driver holds a port. find_device filters
 * directory entries with is_device_name, reads each candidate's base through read_device_base and
 * read_base_address, and appends <device_root>/<name> to the caller's path at the first match.
 * port_held_by_another takes the device name from the last path component and reads its
 * devices/active file. Paths are built in fixed-size FixedText buffers, and a null terminated_path
 * makes each function answer false.
 */
#include "port/linux/parport_devices.h"

#include <charconv>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace voka {
namespace {

constexpr std::string_view device_prefix = "parport";

// The first number of a base-addr file ("888\t0\n": the base, then the ECP base).
bool read_base_address(const char* path, unsigned& base) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[64];
    const ssize_t size = ::read(fd, text, sizeof text);
    ::close(fd);
    if (size <= 0) return false;
    // from_chars takes the leading decimal digits and stops at the tab, so "888\t0\n" yields 888;
    // text beginning with anything else, even a space, fails.
    const auto [end, error] = std::from_chars(text, text + size, base);
    return error == std::errc{} && end != text;
}

}  // namespace

bool is_device_name(std::string_view name) {
    // The name must be longer than the prefix: "parport0" passes, while "parport" and "parportx"
    // fail.
    if (name.size() <= device_prefix.size() || name.substr(0, device_prefix.size()) != device_prefix) return false;
    for (const char c : name.substr(device_prefix.size())) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool read_device_base(std::string_view proc_root, std::string_view name, unsigned& base) {
    FixedText<512> base_file;
    base_file.append(proc_root);
    base_file.append("/sys/dev/parport/");
    base_file.append(name);
    base_file.append("/base-addr");
    const char* const base_file_name = base_file.terminated_path();
    return base_file_name != nullptr && read_base_address(base_file_name, base);
}

bool find_device(std::string_view proc_root, std::string_view device_root, std::uint16_t base, FixedText<256>& path) {
    FixedText<256> directory_path;
    directory_path.append(proc_root);
    directory_path.append("/sys/dev/parport");
    const char* const directory_name = directory_path.terminated_path();
    if (directory_name == nullptr) return false;
    DIR* const directory = ::opendir(directory_name);
    if (directory == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        unsigned device_base = 0;
        // Entries such as ".", ".." or a non-numbered name are skipped, and so are devices whose
        // base cannot be read.
        if (!is_device_name(name) || !read_device_base(proc_root, name, device_base) || device_base != base) continue;
        path.append(device_root);
        path.append('/');
        path.append(name);
        // The search stops at the first match whether or not the name fits; if it does not fit,
        // path is emptied so no partial name is left.
        found = path.terminated_path() != nullptr;
        if (!found) path = {};
        break;
    }
    ::closedir(directory);
    return found;
}

bool port_held_by_another(std::string_view proc_root, std::string_view device_path) {
    const std::size_t slash = device_path.rfind('/');
    FixedText<512> active_file;
    active_file.append(proc_root);
    active_file.append("/sys/dev/parport/");
    // Only the last component names the device: "/dev/parport0" gives "parport0", and a path with
    // no slash is used whole.
    active_file.append(slash == std::string_view::npos ? device_path : device_path.substr(slash + 1));
    active_file.append("/devices/active");
    const char* const name = active_file.terminated_path();
    if (name == nullptr) return false;
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[64];
    const ssize_t size = ::read(fd, text, sizeof text);
    ::close(fd);
    // Only the exact text "none\n" means free, while an empty or unreadable file answers false.
    return size > 0 && std::string_view(text, static_cast<std::size_t>(size)) != "none\n";
}

}  // namespace voka
