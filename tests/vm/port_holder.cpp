// Test tool for the virtual machine: holds a parallel port the way another program would, so
// that runs of the driver meet it:
//   port_holder claim DEVICE SECONDS       opens the parport device and claims it (shared)
//   port_holder exclusive DEVICE SECONDS   registers for exclusive use, then claims
//   port_holder lock FILE SECONDS          holds flock on the driver's lock file
// Prints "holding" once it holds, keeps it SECONDS seconds (or until killed), then lets go by
// closing: ppdev serialises every ioctl behind one lock, which a PPCLAIM waiting for the port
// keeps, so a PPRELEASE would wait for that claim to give up.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "port_holder: %s: %s\n", what, std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 125;
    const char* const mode = argv[1];
    const char* const path = argv[2];
    const unsigned seconds = static_cast<unsigned>(std::atoi(argv[3]));
    const bool lock = std::strcmp(mode, "lock") == 0;
    const bool exclusive = std::strcmp(mode, "exclusive") == 0;
    if (!lock && !exclusive && std::strcmp(mode, "claim") != 0) return 125;

    int fd;
    if (lock) {
        // As the driver opens it: an existing file is not opened with O_CREAT, which
        // fs.protected_regular refuses in /run/lock when another user made the file.
        fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return fail(path);
        if (flock(fd, LOCK_EX) != 0) return fail("flock");
    } else {
        fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) return fail(path);
        if (exclusive && ioctl(fd, PPEXCL) != 0) return fail("PPEXCL");
        if (ioctl(fd, PPCLAIM) != 0) return fail("PPCLAIM");
    }
    std::printf("holding\n");
    std::fflush(stdout);
    sleep(seconds);
    close(fd);
    return 0;
}
