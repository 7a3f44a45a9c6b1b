/*
 * Finds the process holding the write flock on a box's lock file. It matches the file's device and
 * inode against /proc/locks, then names that process from its command line. lock_path gives the
 * file, port_holder stats it and scans the lock table, and program_name turns the holder's process
 * number into a bare file name.
 */
#include "port_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace voka {
namespace {

// The lock file a box's turn takes: the simulated box's PATH.lock, else the port's in /run/lock
// (as kodrun_voka(3) names them).
std::string lock_path(const voka_box* box) {
    int access = 0;
    unsigned base = 0;
    char path[4096] = "";
    // An empty path, given when the port's access cannot be learned, makes port_holder give
    // nothing.
    if (voka_port_access(box, &access, &base, path, sizeof path) != VOKA_OK) return {};
    if (access == VOKA_ACCESS_SIMULATED) return std::string(path) + ".lock";
    char name[64];
    std::snprintf(name, sizeof name, "/run/lock/kodrun_voka_%04X.lock", base);
    return name;
}

std::string program_name(long process) {
    std::ifstream command_line("/proc/" + std::to_string(process) + "/cmdline");
    std::string first;
    if (!std::getline(command_line, first, '\0') || first.empty()) return {};
    // Only the text after the last slash is kept; with no slash, npos + 1 wraps to 0 and the whole
    // word stays.
    return first.substr(first.find_last_of('/') + 1);
}

}  // namespace

std::optional<PortHolder> port_holder(const voka_box* box) {
    const std::string path = lock_path(box);
    struct stat file {};
    if (path.empty() || stat(path.c_str(), &file) != 0) return std::nullopt;
    char identity[64];
    // Written as /proc/locks prints a file (hex major and minor, then decimal inode), so the words
    // compare as plain text.
    std::snprintf(identity, sizeof identity, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 1234 00:2a:5678 0 EOF"; a waiter's line has "->" after the number.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, mode, file_identity;
        long process = 0;
        if (!(words >> number >> kind >> advisory >> mode >> process >> file_identity)) continue;
        // On a waiter's line the "->" shifts every word along, so its kind is no longer FLOCK and
        // the line is passed over.
        if (kind != "FLOCK" || mode != "WRITE" || file_identity != identity || process <= 0) continue;
        std::string name = program_name(process);
        if (name.empty()) return std::nullopt;
        return PortHolder{name, process};
    }
    return std::nullopt;
}

}  // namespace voka
