// Preloaded into 32-bit Wine when it runs under qemu-user (qemu's -E LD_PRELOAD=...), for speed.
//
// At start-up Wine reserves the address space above 2 GiB with no-replace fixed mappings, halving
// each request that fails down to 64 KiB pieces. Under qemu nothing above the emulator's reserved
// range (its -R, QEMU_RESERVED_VA) can be had, and the ~65,000 futile mmap calls, each answered by
// qemu with a mapping elsewhere that Wine then unmaps, cost about two seconds a run. Such a request
// fails here at once, as the kernel would.
//
// LD_PRELOAD and QEMU_RESERVED_VA are taken out of the environment before Wine copies it into the
// Windows program's, and put back only when Wine executes another loader (execv: a Windows
// program starting a child), so that the child runs under the same emulation.
//
// Built with -ffreestanding and no C library headers: the few functions it calls are declared here.
// EMULATED_RESERVED_VA is defined on the command line, the same value as the emulator's -R.

typedef unsigned int size_t;
typedef long long off64_t;

#define MAP_FIXED_NOREPLACE 0x100000
#define EEXIST 17
#define MAP_FAILED ((void*)-1)
#define RTLD_NEXT ((void*)-1)

void* dlsym(void* handle, const char* name);
int* __errno_location(void);
int unsetenv(const char* name);
int putenv(char* entry);
char* getenv(const char* name);
extern char** environ;

typedef void* mmap64_function(void*, size_t, int, int, int, off64_t);
typedef int exec_function(const char*, char* const[]);

static mmap64_function* real_mmap64;
static exec_function* real_execv;

// The environment entries ("NAME=value") taken out, to be put back for a child loader.
static char* taken[2];

static int starts_with(const char* text, const char* start) {
    while (*start != 0) {
        if (*text++ != *start++) return 0;
    }
    return 1;
}

static void take(int slot, const char* name, const char* name_and_equals) {
    for (char** entry = environ; *entry != 0; ++entry) {
        if (starts_with(*entry, name_and_equals)) {
            taken[slot] = *entry;
            break;
        }
    }
    unsetenv(name);
}

__attribute__((constructor)) static void start(void) {
    real_mmap64 = (mmap64_function*)dlsym(RTLD_NEXT, "mmap64");
    real_execv = (exec_function*)dlsym(RTLD_NEXT, "execv");
    take(0, "LD_PRELOAD", "LD_PRELOAD=");
    take(1, "QEMU_RESERVED_VA", "QEMU_RESERVED_VA=");
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
    if ((flags & MAP_FIXED_NOREPLACE) != 0 && (unsigned long)address >= EMULATED_RESERVED_VA) {
        *__errno_location() = EEXIST;
        return MAP_FAILED;
    }
    return real_mmap64(address, length, protection, flags, fd, offset);
}

static void put_back(void) {
    for (int slot = 0; slot < 2; ++slot) {
        if (taken[slot] != 0) putenv(taken[slot]);
    }
}

int execv(const char* path, char* const argv[]) {
    put_back();
    return real_execv(path, argv);
}
