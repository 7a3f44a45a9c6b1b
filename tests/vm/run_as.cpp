// Test tool for the virtual machine: runs a program as another user, with exactly the
// supplementary groups listed after the group (none when there is no list):
//   run_as UID GID[,GROUP...] PROGRAM [ARGUMENTS...]
#include <cstdio>
#include <cstdlib>

#include <grp.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 4) return 125;
    const auto uid = static_cast<uid_t>(std::atoi(argv[1]));
    char* next = argv[2];
    const auto gid = static_cast<gid_t>(std::strtoul(next, &next, 10));
    gid_t groups[16];
    int group_count = 0;
    while (*next == ',' && group_count < 16) groups[group_count++] = static_cast<gid_t>(std::strtoul(next + 1, &next, 10));
    if (*next != '\0') return 125;
    if (setgroups(static_cast<size_t>(group_count), groups) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        std::perror("run_as");
        return 125;
    }
    execv(argv[3], argv + 3);
    std::perror("run_as");
    return 127;
}
