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
 * (VOKA_E_BUSY after that). voka_hold keeps the port across calls for steady work, until
 * voka_release.
 *
 * Access: the first way that works, as for the programs: direct I/O on the two registers (root
 * or CAP_SYS_RAWIO), else the kernel's parallel-port device /dev/parportN for the same address
 * (group lp). The library never changes the process's ids or capabilities.
 *
 * Threads: a box is used by one thread at a time (no locking inside). Direct I/O permission
 * belongs to the thread that opened the box and to the threads it starts afterwards; a box
 * opened with direct access and called from any other thread asks the kernel for the
 * permission again, and answers VOKA_E_THREAD when it is refused, never crashing.
 *
 * Cost of a call, with the port not held: the lock (2 system calls: lock, unlock), the claim of
 * the device where one is used (4 more), then the accesses: a read is 43 register accesses
 * (instructions with direct access; one ioctl each through the device, some microseconds
 * each), a relay write 2, a relay read 1. Held, only the accesses. On the simulated box, each
 * call not held reads and writes the state file under its lock.
 */
#ifndef KODRUN_VOKA_H
#define KODRUN_VOKA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct voka_box voka_box;

enum {
    VOKA_OK = 0,
    VOKA_E_ARGUMENT = -1,  /* a null pointer, an unknown port name, a relay mask above 15 */
    VOKA_E_NO_MEMORY = -2,
    VOKA_E_REFUSED = -3,   /* no access to the port: see voka_advice */
    VOKA_E_BUSY = -4,      /* another holder kept the port past the 5-second wait */
    VOKA_E_LOST = -5,      /* the port went away (a failed device request): no reading */
    VOKA_E_THREAD = -6,    /* direct access, and this thread may not drive the port */
    VOKA_E_SIMULATOR = -7, /* the simulated box's state file cannot be used: see voka_advice */
    VOKA_E_NOT_HELD = -8,  /* voka_release without voka_hold */
    VOKA_E_INTERRUPTED = -9 /* a signal ended a wait for the next sample */
};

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

/* Starts a schedule of `rate` samples a second (0: back to back); the first sample is due at once. */
int voka_schedule_start(voka_box *box, double rate, voka_schedule **schedule);
/* Takes the next `count` samples of the schedule into `samples`, waiting for each one's slot;
 * *taken (when not NULL) is how many were taken, also on an error. VOKA_E_INTERRUPTED when a
 * signal ends a wait: the samples taken until then are there. */
int voka_schedule_take(voka_schedule *schedule, voka_sample *samples, size_t count, size_t *taken);
/* The slots missed so far. */
unsigned long voka_schedule_missed(const voka_schedule *schedule);
/* Ends the schedule, lets the port go (unless the box held it before) and frees it. */
int voka_schedule_end(voka_schedule *schedule);

/* A finite recording: `count` samples at `rate` into `samples`; *missed (when not NULL) the
 * slots missed. The same as start, take and end. */
int voka_record(voka_box *box, double rate, voka_sample *samples, size_t count, unsigned long *missed);

/* A short English text for a code. */
const char *voka_strerror(int error);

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
