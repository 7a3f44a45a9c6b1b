/* kodrun_voka: the VOKA data-acquisition box (two 10-bit analog inputs, four relays) on a PC
 * parallel port, or its simulated stand-in, for programs in C and any language that calls C.
 *
 *     voka_box *box;
 *     unsigned counts[2];
 *     if (voka_open(&box, "1") == VOKA_OK) {       // LPT1, base 0x378
 *         voka_read(box, counts);                   // both converters, 0 to 1023
 *         voka_set_relays(box, 0x4);                // relay C on, A, B and D off
 *         voka_close(box);
 *     }
 *
 * Errors: every call answers VOKA_OK (0) or a negative VOKA_E_ code; none crashes or exits on
 * a bad argument, a refused port or a port that goes away. voka_strerror names a code, and
 * voka_advice gives the full advice for the calling thread's last failure to get the port.
 *
 * Sharing the port: a box takes its turn on the port for each call and lets go after it, so an
 * open box never keeps other programs (the one-shot kodrun_voka programs, another box) or the
 * kernel's printer driver out. Taking a turn waits at most 5 seconds for another holder
 * (VOKA_E_BUSY after that; voka_set_wait changes the bound). voka_hold keeps the port across
 * calls for steady work, until voka_release.
 *
 * A guest in the caller's process: the library installs no handler for the caller's signals,
 * arms none of the process's timers (no alarm, no interval timer) and changes no other thread's
 * signal mask. The wait for the lock of a port (or of a simulated box's state file) is a
 * non-blocking attempt repeated at short, growing intervals; waiting runs are therefore not
 * served strictly in the order they came. The one wait the kernel lets end only on a signal, the
 * claim of a parallel-port device (/dev/parportN), is bounded by a timer of the library's that
 * sends VOKA_CLAIM_SIGNAL to the calling thread alone; the library installs its (empty) handler
 * for that signal the first time it claims a device, and a program must leave that signal to it.
 * A signal of the caller's that arrives during any wait (for the port or for a sample) ends it:
 * the call answers VOKA_E_INTERRUPTED with what was done until then, never VOKA_E_BUSY.
 *
 * Resources: everything a box takes (the device's descriptor, the lock file's, the claim) is
 * given back by voka_close, and by a voka_open that fails. A turn lets go of the device by
 * closing it, which never waits for another program's claim.
 *
 * Access: the first way that works, as for the programs: direct I/O on the two registers (root
 * or CAP_SYS_RAWIO), else the kernel's parallel-port device /dev/parportN for the same address
 * (group lp). The library never changes the process's ids or capabilities.
 *
 * Threads: a box is used by one thread at a time (no locking inside). Direct I/O permission
 * belongs to the thread that opened the box and to the threads it starts afterwards. A thread
 * is marked in its own storage once it is known to have it; from an unmarked thread a box opened
 * with direct access asks the kernel for the permission again (CAP_SYS_RAWIO), else finds out
 * once whether the thread inherited it (a short-lived child of the thread, made without a signal
 * to the caller, reads the status register), and answers VOKA_E_THREAD when it has not, never
 * crashing.
 *
 * Cost of a call, with the port not held: the lock (2 system calls: lock, unlock), the open,
 * claim and close of the device where one is used (about 10 more, with the claim's timer), then
 * the accesses: a read is 43 register accesses
 * (instructions with direct access; one ioctl each through the device, some microseconds
 * each), a relay write 2, a relay read 1. Held, only the accesses. On the simulated box, each
 * call not held reads and writes the state file under its lock.
 */
#ifndef KODRUN_VOKA_H
#define KODRUN_VOKA_H

#include <signal.h>
#include <stddef.h>

#include "kodrun_voka_version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct voka_box voka_box;

/* The codes every call answers. A code keeps its number for good: none is ever renumbered or
 * given another meaning, and new ones take new numbers. */
typedef enum voka_error {
    VOKA_OK = 0,
    VOKA_E_ARGUMENT = -1,  /* a null pointer, an unknown port name, a relay mask above 15 */
    VOKA_E_NO_MEMORY = -2,
    VOKA_E_REFUSED = -3,   /* no access to the port: see voka_advice */
    VOKA_E_BUSY = -4,      /* another holder kept the port past the 5-second wait */
    VOKA_E_LOST = -5,      /* the port went away (a failed device request): no reading */
    VOKA_E_THREAD = -6,    /* direct access, and this thread may not drive the port */
    VOKA_E_SIMULATOR = -7, /* the simulated box's state file cannot be used: see voka_advice */
    VOKA_E_NOT_HELD = -8,  /* voka_release without voka_hold */
    VOKA_E_INTERRUPTED = -9 /* a signal of the caller's ended a wait (for the port or a sample) */
} voka_error;

/* The converters' counts as volts: 0 to 1023 over 0 to 5 V, exact in binary (see voka_volts). */
#define VOKA_VOLTS_PER_COUNT (5.0 / 1024.0)

/* How long a box waits for its turn on the port unless told otherwise (voka_set_wait). */
#define VOKA_DEFAULT_WAIT_MILLISECONDS 5000u

/* The library's one signal: a timer of the library's sends it to the calling thread alone to end
 * a claim of a parallel-port device that waited out its bound. */
#define VOKA_CLAIM_SIGNAL (SIGRTMAX - 1)

/* Opens the box on `port` and puts its control lines in their idle pattern, as every run of
 * the programs does. `port`: "1", "2" or "3" (the conventional ports 0x378, 0x278, 0x3BC), a
 * base address such as "0x378" or "0xD010" (a PCI card), a device such as "/dev/parport0",
 * or "sim:PATH" for the simulated box whose state file is PATH (the format and locking of the
 * _sim programs). On success *box is the new box; on failure it is NULL. */
int voka_open(voka_box **box, const char *port);

/* Both converters in one read: counts[0] is input 0, counts[1] input 1, each 0 to 1023. */
int voka_read(voka_box *box, unsigned counts[2]);

/* Switches the relays: bit 0 to 3 of `mask` for relays A to D, on where set. */
int voka_set_relays(voka_box *box, unsigned mask);

/* The relays as the port's data latch holds them: what is switched now, whoever switched it. */
int voka_relays(voka_box *box, unsigned *mask);

/* Keeps the port from now until voka_release, for steady work (no lock or claim per call). */
int voka_hold(voka_box *box);
int voka_release(voka_box *box);

/* Lets the port go and frees the box (NULL is allowed). For the simulated box held, the state
 * is written back here, and a failure to write it is answered, never lost. */
int voka_close(voka_box *box);

/* Since 1.1. How a box reaches its port (see voka_port_access). */
enum { VOKA_ACCESS_DIRECT = 1, VOKA_ACCESS_DEVICE = 2, VOKA_ACCESS_SIMULATED = 3 };

/* Since 1.1. How `box` reached its port, each where its pointer is not NULL: *access one of
 * VOKA_ACCESS_DIRECT (in and out on the registers), VOKA_ACCESS_DEVICE (the kernel's
 * parallel-port device) or VOKA_ACCESS_SIMULATED; *base the port's base address (0x378 for the
 * simulated box); and into `path`, NUL-terminated and cut to fit `size`, the device used
 * ("/dev/parport0"; beside direct access the one claimed to keep the kernel's other users out,
 * "" where there is none) or the simulated box's state file. VOKA_E_ARGUMENT for a NULL box. */
int voka_port_access(const voka_box *box, int *access, unsigned *base, char *path, size_t size);

/* Since 1.1. voka_open with another bound than 5 seconds for the wait for the port. */
int voka_open_waiting(voka_box **box, const char *port, unsigned wait_milliseconds);
/* Since 1.1. Bounds every later wait of `box` for its turn on the port (0: no wait at all). */
int voka_set_wait(voka_box *box, unsigned wait_milliseconds);

/* Sampling on a schedule. Samples are due at an absolute schedule, slot k at k / rate seconds
 * after the first, so nothing drifts however long it runs; a sample that cannot be taken on
 * time is taken late, in the latest slot already due, and the slots passed over are counted as
 * missed (never a burst to catch up). A rate of 0 takes samples back to back, as fast as the
 * port allows. A schedule holds the port from its start to its end (see voka_hold). */
typedef struct voka_sample {
    double time;        /* seconds from the first sample, monotonic clock, to the microsecond,
                           taken right before the sample's conversion starts */
    unsigned counts[2]; /* input 0 and input 1, 0 to 1023 */
} voka_sample;

typedef struct voka_schedule voka_schedule;

/* Starts a schedule of `rate` samples a second (0: back to back); the first sample is due at once.
 * VOKA_E_ARGUMENT for a rate whose period does not fit the schedule's 64-bit nanoseconds (below
 * about 1.1e-10 samples a second), a negative one, NaN or one above 1e9. While waiting for a
 * slot the schedule wakes at least every 0.1 s (see voka_schedule_stop). */
int voka_schedule_start(voka_box *box, double rate, voka_schedule **schedule);
/* Takes the next `count` samples of the schedule into `samples`, waiting for each one's slot;
 * *taken (when not NULL) is how many were taken, also on an error. VOKA_E_INTERRUPTED when a
 * signal ends a wait: the samples taken until then are there. */
int voka_schedule_take(voka_schedule *schedule, voka_sample *samples, size_t count, size_t *taken);
/* The slots missed so far. */
unsigned long voka_schedule_missed(const voka_schedule *schedule);
/* Ends the schedule, lets the port go (unless the box held it before) and frees it. End a
 * schedule before closing its box; a box closed first ends its schedules with it (they take
 * nothing more: VOKA_E_ARGUMENT), and voka_schedule_end then only frees them. */
int voka_schedule_end(voka_schedule *schedule);

/* Since 1.1. Gives the schedule an end: after `count` samples (0: no count), and before the first
 * slot due at or after `duration` seconds from the first sample (0: no duration; back to back,
 * before the first sample that would be taken at or after it), whichever comes first. A sample
 * whose time would be at or after `duration` is never taken, also when it is taken late: its
 * slot and those after it are not counted as missed. Once the end is reached,
 * voka_schedule_take takes nothing more (VOKA_OK, with *taken saying how many it took) and
 * voka_schedule_ended answers 1. Answers VOKA_E_ARGUMENT for a negative or NaN duration. */
int voka_schedule_set_end(voka_schedule *schedule, size_t count, double duration);
/* Since 1.1. 1 once the schedule has reached the end set by voka_schedule_set_end, else 0. */
int voka_schedule_ended(const voka_schedule *schedule);
/* Since 1.1. Asks the schedule to stop: the wait for a sample in progress, or the next one, ends
 * within 0.1 s with VOKA_E_INTERRUPTED, and every later voka_schedule_take answers that at once.
 * Async-signal-safe, and callable from any thread while another takes samples. */
int voka_schedule_stop(voka_schedule *schedule);
/* Since 1.1. How long one sample took on average, in seconds, from its time to the end of its
 * conversion (0 before the first): a schedule whose samples take longer than its period cannot
 * keep up, whereas missed slots with shorter samples mean the system woke the caller late. */
double voka_schedule_sample_seconds(const voka_schedule *schedule);

/* A finite recording: `count` samples at `rate` into `samples`; *missed (when not NULL) the
 * slots missed. The same as start, take and end. */
int voka_record(voka_box *box, double rate, voka_sample *samples, size_t count, unsigned long *missed);

/* A short English text for a code. */
const char *voka_strerror(int error);
/* Since 1.1. The code's name as the header spells it: "VOKA_E_BUSY" for VOKA_E_BUSY; "unknown"
 * for a number that is no code. */
const char *voka_error_name(int error);
/* Since 1.1. `counts` (0 to 1023) as volts, count x 5 / 1024: the one rule of the programs
 * (ead), the recorder (--volts) and the Python module. */
double voka_volts(unsigned counts);
/* Since 1.1. The version of the library the program runs with, "1.1.0" say; the header's own is
 * VOKA_VERSION_STRING. */
const char *voka_version(void);

/* The full advice for the calling thread's last VOKA_E_REFUSED, VOKA_E_BUSY, VOKA_E_LOST or
 * VOKA_E_SIMULATOR, as the programs print it on standard error without their name, e.g. "no
 * access to the parallel port at 0x378: /dev/parport0 may not be opened by this user: add the
 * user to group lp". Written NUL-terminated into `buffer` (cut to fit `size`); answers the
 * length of the whole text, or 0 when there is none. */
size_t voka_advice(char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* KODRUN_VOKA_H */
