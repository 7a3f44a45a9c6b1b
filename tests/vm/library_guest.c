/* Test tool for the virtual machine: the library as a guest in a C program, on the kernel's own
 * parallel-port driver, with other programs holding the port (port_holder, started here so that
 * the timing is this program's). Every mode prints its verdict lines, then "seconds S" (the call
 * that is timed) and "figures ..." (measurements for the record):
 *   library_guest PORT cycles N                    N times open, read, close: descriptors kept
 *   library_guest PORT failed-open lock|claim      an open that waits 200 ms for a port another
 *                                                  program holds: descriptors kept, port free after
 *   library_guest PORT release-held release|close  a held box lets go while another program waits
 *                                                  in PPCLAIM: the call returns, the other gets it
 *   library_guest PORT reused-thread-id            a thread without I/O permission that has the id
 *                                                  of the dead thread that opened the box
 *   library_guest PORT keep-signals lock|claim main|worker
 *                                                  a call that waits 2 s for the port leaves the
 *                                                  caller's SIGALRM handler, alarm and masks alone
 *   library_guest PORT interrupted lock|claim      the caller's own alarm ends a wait for the port
 *   library_guest PORT busy-claim-worker           a claim bounded from a worker that blocks every
 *                                                  signal, the main thread in pthread_join
 * The port's lock file and device are 0x378's: PORT is "1" or "/dev/parport0".
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <linux/capability.h>

#include "kodrun_voka.h"

#define LOCK_FILE "/run/lock/kodrun_voka_0378.lock"
#define DEVICE "/dev/parport0"

static const char *port;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void pause_seconds(double seconds) {
    struct timespec t = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

/* Entries of /proc/self/fd (the listing's own descriptor among them, each time). */
static int descriptors(void) {
    DIR *directory = opendir("/proc/self/fd");
    struct dirent *entry;
    int count = 0;
    if (directory == NULL) return -1;
    while ((entry = readdir(directory)) != NULL) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(directory);
    return count;
}

static void print_descriptors(int before, int after) {
    if (before == after) printf("descriptors kept\n");
    else printf("descriptors %d then %d\n", before, after);
}

/* Capabilities are per thread: this thread's, all of them. */
static int drop_capabilities(void) {
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3];
    memset(none, 0, sizeof none);
    return (int)syscall(SYS_capset, &header, none);
}

/* Another program holding the port: port_holder MODE PATH SECONDS, its output on a pipe. */
struct holder {
    pid_t pid;
    int output;
    char seen[64];
    size_t length;
};

static int start_holder(struct holder *holder, const char *mode, const char *path, const char *seconds) {
    int ends[2];
    memset(holder, 0, sizeof *holder);
    holder->pid = -1;
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    holder->pid = fork();
    if (holder->pid == 0) {
        dup2(ends[1], 1);
        execl("/bin/port_holder", "port_holder", mode, path, seconds, (char *)NULL);
        _exit(127);
    }
    close(ends[1]);
    holder->output = ends[0];
    return holder->pid > 0 ? 0 : -1;
}

/* Whether the holder has said "holding" within `seconds` (0: by now). */
static int holder_holding(struct holder *holder, double seconds) {
    const double until = now() + seconds;
    for (;;) {
        struct pollfd ready = {holder->output, POLLIN, 0};
        const double left = until - now();
        if (strstr(holder->seen, "holding") != NULL) return 1;
        if (poll(&ready, 1, left > 0 ? (int)(left * 1000) : 0) <= 0) return 0;
        const ssize_t got = read(holder->output, holder->seen + holder->length, sizeof holder->seen - 1 - holder->length);
        if (got <= 0) return 0;
        holder->length += (size_t)got;
    }
}

static void stop_holder(struct holder *holder) {
    if (holder->pid <= 0) return;
    kill(holder->pid, SIGKILL);
    waitpid(holder->pid, NULL, 0);
    close(holder->output);
    holder->pid = -1;
}

static int start_holding(struct holder *holder, const char *kind, const char *seconds) {
    const int lock = strcmp(kind, "lock") == 0;
    if (start_holder(holder, lock ? "lock" : "claim", lock ? LOCK_FILE : DEVICE, seconds) != 0 ||
        !holder_holding(holder, 10)) {
        printf("holder %s not holding\n", kind);
        stop_holder(holder);
        return -1;
    }
    return 0;
}

static int open_box(voka_box **box) {
    const int error = voka_open(box, port);
    if (error != VOKA_OK) printf("open %d\n", error);
    return error;
}

/* Descriptors: a box takes the device's and the lock file's, and gives both back. */
static int cycles(int count) {
    unsigned counts[2];
    int failures = 0, i;
    const int before = descriptors();
    const double started = now();
    for (i = 0; i < count; ++i) {
        voka_box *box;
        if (voka_open(&box, port) != VOKA_OK) {
            ++failures;
            continue;
        }
        if (voka_read(box, counts) != VOKA_OK || counts[0] != 1023 || counts[1] != 0) ++failures;
        if (voka_close(box) != VOKA_OK) ++failures;
    }
    const double seconds = now() - started;
    const int after = descriptors();
    printf("cycles %d failures %d\n", count, failures);
    print_descriptors(before, after);
    printf("seconds %.2f\n", seconds);
    printf("figures %d cycles in %.2f s, %d descriptors before and %d after\n", count, seconds, before, after);
    return 0;
}

static int failed_open(const char *kind) {
    struct holder holder;
    voka_box *box = NULL;
    if (start_holding(&holder, kind, "60") != 0) return 1;
    const int before = descriptors();
    const double started = now();
    const int error = voka_open_waiting(&box, port, 200);
    const double seconds = now() - started;
    const int after = descriptors();
    stop_holder(&holder);
    printf("open %d box %s\n", error, box == NULL ? "null" : "set");
    print_descriptors(before, after);
    /* Nothing of the failed open keeps the port: no lock, no claim, no ghost claim queued. */
    const int then = voka_open_waiting(&box, port, 200);
    printf("then open %d\n", then);
    if (then == VOKA_OK) voka_close(box);
    printf("seconds %.2f\n", seconds);
    printf("figures the open answered %d after %.2f s; %d descriptors before and %d after\n", error, seconds, before,
           after);
    return 0;
}

/* Ends a hang of the release (a PPRELEASE waits behind the holder's PPCLAIM) by killing the
 * holder, so that the run reports the hang's length instead of stopping there. */
static pid_t watched_holder;
static void *watchdog(void *unused) {
    (void)unused;
    pause_seconds(15);
    kill(watched_holder, SIGKILL);
    return NULL;
}

static void read_text(const char *path, char *text, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    ssize_t got = fd >= 0 ? read(fd, text, size - 1) : -1;
    if (fd >= 0) close(fd);
    if (got < 0) got = 0;
    text[got] = '\0';
    text[strcspn(text, "\n")] = '\0';
}

static int release_held(const char *how) {
    struct holder holder;
    voka_box *box;
    pthread_t dog;
    char path[64], wchan[64] = "";
    int error, i;
    if (open_box(&box) != VOKA_OK) return 1;
    printf("held %d\n", voka_hold(box));
    if (start_holder(&holder, "claim", DEVICE, "60") != 0) return 1;
    /* Until it sleeps in its claim (parport_claim_or_block), at most 3 s. */
    snprintf(path, sizeof path, "/proc/%d/wchan", (int)holder.pid);
    for (i = 0; i < 30 && strstr(wchan, "parport") == NULL; ++i) {
        pause_seconds(0.1);
        read_text(path, wchan, sizeof wchan);
    }
    pause_seconds(0.2);
    printf("holder %s\n", holder_holding(&holder, 0) ? "holding early" : "waiting");
    watched_holder = holder.pid;
    pthread_create(&dog, NULL, watchdog, NULL);
    const double started = now();
    error = strcmp(how, "close") == 0 ? voka_close(box) : voka_release(box);
    const double seconds = now() - started;
    printf("%s %d\n", how, error);
    printf("holder then %s\n", holder_holding(&holder, 5) ? "holding" : "not holding");
    stop_holder(&holder);
    if (strcmp(how, "close") != 0) voka_close(box);
    printf("seconds %.3f\n", seconds);
    printf("figures %s took %.3f s with the other program in %s\n", how, seconds, wchan[0] ? wchan : "(unknown)");
    return 0;
}

/* A thread without I/O permission (started from one that never had it, and no capabilities)
 * that the kernel gives the id of the dead thread that opened the box. */
static voka_box *shared_box;
static pid_t opener_id;
static int opener_result, reader_result;
static pid_t reader_id;

static void *opener(void *unused) {
    (void)unused;
    opener_id = gettid();
    opener_result = voka_open(&shared_box, port);
    return NULL;
}

static void *reader(void *unused) {
    unsigned counts[2];
    (void)unused;
    reader_id = gettid();
    reader_result = drop_capabilities() == 0 ? voka_read(shared_box, counts) : 1000;
    return NULL;
}

static int reused_thread_id(void) {
    pthread_t thread;
    char task[64];
    int attempts = 0, i;
    pthread_create(&thread, NULL, opener, NULL);
    pthread_join(thread, NULL);
    if (opener_result != VOKA_OK) {
        printf("open %d\n", opener_result);
        return 1;
    }
    /* pthread_join returns when the thread's id word is cleared, a little before the kernel
     * frees the id itself. */
    snprintf(task, sizeof task, "/proc/self/task/%d", (int)opener_id);
    for (i = 0; i < 100 && access(task, F_OK) == 0; ++i) pause_seconds(0.01);
    /* The next id the kernel hands out is the one after ns_last_pid; a kernel thread started
     * in between would take it, hence a few attempts. */
    do {
        FILE *last = fopen("/proc/sys/kernel/ns_last_pid", "w");
        if (last == NULL) break;
        fprintf(last, "%d", (int)opener_id - 1);
        fclose(last);
        pthread_create(&thread, NULL, reader, NULL);
        pthread_join(thread, NULL);
    } while (reader_id != opener_id && ++attempts < 5);
    printf("thread %d, %s\n", reader_result, reader_id == opener_id ? "the opener's id" : "another id");
    printf("close %d\n", voka_close(shared_box));
    printf("figures opener %d, reader %d, %d attempts\n", (int)opener_id, (int)reader_id, attempts + 1);
    return 0;
}

/* The caller's SIGALRM: its handler, a pending alarm and the masks of both threads stay. */
static volatile sig_atomic_t alarms;
static void on_alarm(int signal) {
    (void)signal;
    ++alarms;
}

struct guest_call {
    voka_box *box;
    int interrupt;  /* the caller's alarm in 1 s, to end the wait */
    int result;
    unsigned counts[2];
    int mask_kept;
    double seconds;
};

static int same_mask(const sigset_t *a, const sigset_t *b) {
    int s;
    for (s = 1; s <= SIGRTMAX; ++s) {
        if (sigismember(a, s) != sigismember(b, s)) return 0;
    }
    return 1;
}

/* Blocks SIGUSR1 and the library's own signal: the library must unblock its signal for the
 * claim's bound and put the mask back. */
static void *guest_read(void *argument) {
    struct guest_call *call = argument;
    sigset_t blocked, before, after;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, VOKA_CLAIM_SIGNAL);
    pthread_sigmask(SIG_BLOCK, &blocked, NULL);
    pthread_sigmask(SIG_BLOCK, NULL, &before);
    if (call->interrupt) alarm(1);
    const double started = now();
    call->result = voka_read(call->box, call->counts);
    call->seconds = now() - started;
    pthread_sigmask(SIG_BLOCK, NULL, &after);
    call->mask_kept = same_mask(&before, &after);
    pthread_sigmask(SIG_UNBLOCK, &blocked, NULL);
    return NULL;
}

static int guest_signals(const char *kind, int in_worker, int interrupt) {
    struct holder holder;
    struct guest_call call;
    struct sigaction action, found;
    sigset_t main_before, main_after;
    memset(&call, 0, sizeof call);
    if (open_box(&call.box) != VOKA_OK) return 1;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm;
    sigaction(SIGALRM, &action, NULL);
    if (!interrupt) alarm(30);
    call.interrupt = interrupt;
    if (start_holding(&holder, kind, interrupt ? "60" : "2") != 0) return 1;
    pthread_sigmask(SIG_BLOCK, NULL, &main_before);
    if (in_worker) {
        pthread_t thread;
        pthread_create(&thread, NULL, guest_read, &call);
        pthread_join(thread, NULL);
    } else {
        guest_read(&call);
    }
    pthread_sigmask(SIG_BLOCK, NULL, &main_after);
    sigaction(SIGALRM, NULL, &found);
    const unsigned left = alarm(0);
    stop_holder(&holder);
    if (interrupt) {
        printf("read %d, %d alarm handled\n", call.result, (int)alarms);
        /* A claim that a signal ended must not stay queued in the kernel and keep the port. */
        printf("then read %d\n", voka_read(call.box, call.counts));
    } else {
        printf("read %d counts %u %u\n", call.result, call.counts[0], call.counts[1]);
        printf("alarm %s\n", left >= 25 ? "kept" : "lost");
    }
    printf("handler %s\n", found.sa_handler == on_alarm ? "kept" : "changed");
    printf("masks %s\n", call.mask_kept && same_mask(&main_before, &main_after) ? "kept" : "changed");
    voka_close(call.box);
    printf("seconds %.2f\n", call.seconds);
    printf("figures the read waited %.2f s; the alarm had %u s left\n", call.seconds, left);
    return 0;
}

/* A worker that blocks every signal, as many do, still gets a bounded claim. */
static int busy_result;
static int busy_mask_kept;
static double busy_seconds;
static void *busy_open(void *unused) {
    sigset_t all, before, after;
    voka_box *box = NULL;
    (void)unused;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, NULL);
    pthread_sigmask(SIG_BLOCK, NULL, &before);
    const double started = now();
    busy_result = voka_open_waiting(&box, port, 1000);
    busy_seconds = now() - started;
    pthread_sigmask(SIG_BLOCK, NULL, &after);
    busy_mask_kept = same_mask(&before, &after);
    voka_close(box);
    return NULL;
}

static int busy_claim_worker(void) {
    struct holder holder;
    pthread_t thread;
    voka_box *box;
    if (start_holding(&holder, "claim", "60") != 0) return 1;
    pthread_create(&thread, NULL, busy_open, NULL);
    pthread_join(thread, NULL);
    stop_holder(&holder);
    printf("open %d\n", busy_result);
    printf("worker's mask %s\n", busy_mask_kept ? "kept" : "changed");
    const int then = voka_open_waiting(&box, port, 1000);
    printf("then open %d\n", then);
    if (then == VOKA_OK) voka_close(box);
    printf("seconds %.2f\n", busy_seconds);
    printf("figures the open answered %d after %.2f s\n", busy_result, busy_seconds);
    return 0;
}

int main(int argc, char **argv) {
    const char *mode;
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc < 3) return 125;
    port = argv[1];
    mode = argv[2];
    if (strcmp(mode, "cycles") == 0 && argc == 4) return cycles(atoi(argv[3]));
    if (strcmp(mode, "failed-open") == 0 && argc == 4) return failed_open(argv[3]);
    if (strcmp(mode, "release-held") == 0 && argc == 4) return release_held(argv[3]);
    if (strcmp(mode, "reused-thread-id") == 0) return reused_thread_id();
    if (strcmp(mode, "keep-signals") == 0 && argc == 5) return guest_signals(argv[3], strcmp(argv[4], "worker") == 0, 0);
    if (strcmp(mode, "interrupted") == 0 && argc == 4) return guest_signals(argv[3], 0, 1);
    if (strcmp(mode, "busy-claim-worker") == 0) return busy_claim_worker();
    return 125;
}
