// Test tool for the virtual machine: the bound any driver can reach on this machine. Makes the
// register accesses of COUNT converter reads (the relay nibble read, then 22 data writes and 20
// status reads each) with nothing else, directly or through the parallel-port device, and
// prints the reads a second:
//   bare_loop direct BASE COUNT        (BASE in decimal; needs CAP_SYS_RAWIO)
//   bare_loop device DEVICE COUNT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>
#include <unistd.h>

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

template <class Read, class Write, class Status>
void converter_reads(long count, Read read_data, Write write_data, Status read_status) {
    for (long i = 0; i < count; ++i) {
        const unsigned char relays = read_data() & 0x0F;
        write_data(relays | 0x30);
        for (int bit = 0; bit < 10; ++bit) {
            write_data(relays | 0xB0);
            read_status();
            read_status();
            write_data(relays | 0x30);
        }
        write_data(relays | 0x70);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 125;
    const long count = std::atol(argv[3]);
    double started = 0;
    if (std::strcmp(argv[1], "direct") == 0) {
        const auto base = static_cast<unsigned short>(std::atoi(argv[2]));
        if (ioperm(base, 2, 1) != 0) return 1;
        started = now();
        converter_reads(count, [&] { return inb(base); }, [&](unsigned char v) { outb(v, base); },
                        [&] { return inb(base + 1); });
    } else {
        const int fd = open(argv[2], O_RDWR);
        if (fd < 0 || ioctl(fd, PPCLAIM) != 0) return 1;
        started = now();
        converter_reads(
            count,
            [&] {
                unsigned char v = 0;
                ioctl(fd, PPRDATA, &v);
                return v;
            },
            [&](unsigned char v) { ioctl(fd, PPWDATA, &v); },
            [&] {
                unsigned char v = 0;
                ioctl(fd, PPRSTATUS, &v);
                return v;
            });
    }
    std::printf("%.1f\n", static_cast<double>(count) / (now() - started));
    return 0;
}
