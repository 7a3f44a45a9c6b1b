/* Test tool for the virtual machine: a C program linked to the library, as a user writes one.
 *   library_client PORT          reads, switches relays A and C, prints "counts C0 C1 relays M"
 *   library_client PORT thread   opens, gives up the capabilities of the main thread, then reads
 *                                from a thread started after the open that gives up its own too
 *                                and so cannot be granted direct I/O (ioperm refused): "thread
 *                                CODE counts C0 C1, ioperm refused"
 */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/io.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/capability.h>

#include "kodrun_voka.h"

static voka_box *box;
static int thread_result = 1000;
static unsigned thread_counts[2];
static int thread_ioperm_error;

/* Capabilities are per thread: this thread's, all of them. */
static int drop_capabilities(void) {
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3];
    memset(none, 0, sizeof none);
    return (int)syscall(SYS_capset, &header, none);
}

static void *read_without_capabilities(void *unused) {
    (void)unused;
    if (drop_capabilities() != 0) return NULL;
    /* 0x378, the port of the checks: proof that no grant could come from the kernel here. */
    thread_ioperm_error = ioperm(0x378, 2, 1) == 0 ? 0 : errno;
    thread_result = voka_read(box, thread_counts);
    return NULL;
}

int main(int argc, char **argv) {
    unsigned counts[2] = {0, 0};
    unsigned relays = 99;
    char advice[700];
    int error;
    if (argc < 2) return 125;
    error = voka_open(&box, argv[1]);
    if (error != VOKA_OK) {
        voka_advice(advice, sizeof advice);
        printf("open %d %s\n", error, advice);
        return 1;
    }
    if (argc > 2 && strcmp(argv[2], "thread") == 0) {
        pthread_t thread;
        if (drop_capabilities() != 0) return 1;
        pthread_create(&thread, NULL, read_without_capabilities, NULL);
        pthread_join(thread, NULL);
        printf("thread %d counts %u %u, ioperm %s\n", thread_result, thread_counts[0], thread_counts[1],
               thread_ioperm_error == EPERM  ? "refused"
               : thread_ioperm_error == 0    ? "granted"
                                              : strerror(thread_ioperm_error));
        return voka_close(box) == VOKA_OK ? 0 : 1;
    }
    if ((error = voka_read(box, counts)) != VOKA_OK || (error = voka_set_relays(box, 0x5)) != VOKA_OK ||
        (error = voka_relays(box, &relays)) != VOKA_OK) {
        printf("error %d %s\n", error, voka_strerror(error));
        return 1;
    }
    printf("counts %u %u relays %u\n", counts[0], counts[1], relays);
    return voka_close(box) == VOKA_OK ? 0 : 1;
}
