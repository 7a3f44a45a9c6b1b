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
 * Errors: every call that answers a status (all but voka_schedule_missed, voka_schedule_ended,
 * voka_schedule_sample_seconds, voka_strerror, voka_error_name, voka_volts, voka_version,
 * voka_advice, the sampling priority's two calls, voka_queue_drained and voka_queue_free)
 * answers VOKA_OK (0) or a negative VOKA_E_ code; none crashes or exits on a bad argument, a
 * refused port or a port that goes away. voka_strerror names a code, and voka_advice gives the
 * full advice for the calling thread's last failure to get or keep the port.
 *
 * Each call's comment says what it does with the port ("Port:"), which threads may make it
 * ("Threads:") and what it does in the caller's process ("Process:"), in the terms below.
 *
 * A turn on the port: a box takes a turn for each call that uses the port and lets go after it,
 * so an open box never keeps other programs (the one-shot kodrun_voka programs, another box) or
 * the kernel's printer driver out. A turn is the lock of the port, an flock on
 * /run/lock/kodrun_voka_0378.lock (0278, 03BC, ... for other bases), then, where a device is used,
 * the device opened and claimed; its end closes the device, which lets go of the claim at once
 * without waiting for another program's claim, and unlocks. A device is used through the device,
 * and beside direct access where this user may open the port's /dev/parportN. Taking a turn waits
 * at most the box's bound, 5 seconds unless voka_open_waiting or voka_set_wait says otherwise, for
 * the lock and the claim together: VOKA_E_BUSY after that. voka_hold keeps a turn across calls
 * until voka_release: calls of a held box take none and never wait for the port. On a simulated
 * box a turn locks PATH.lock and reads the state file PATH (missing: every input at 0); its end
 * writes the state to a temporary file renamed over PATH (created where missing) and unlocks.
 *
 * Waits and signals: the library is a guest in the caller's process. It installs no handler for
 * the caller's signals, arms none of the process's timers (no alarm, no interval timer), changes
 * no other thread's signal mask and never the process's ids or capabilities. A wait for the port
 * (its lock, a device another holds, a simulated box's lock) is a non-blocking attempt repeated
 * at intervals growing to 2 ms, so waiting runs are not served strictly in the order they came;
 * meanwhile the calling thread's signals are blocked while it is awake and let in during each
 * pause, and its mask is put back before the call returns. The one wait the kernel lets end only
 * on a signal, the claim of a device, is bounded by a timer of the library's (created and deleted
 * within the claim) that sends VOKA_CLAIM_SIGNAL to the calling thread alone: the signal is
 * unblocked in that thread for the claim only, and the library installs its (empty) handler for
 * it, process-wide, the first time it claims a device; a program must leave that signal to it.
 * Calls that claim no device never touch it. A signal the caller handles during a wait for the
 * port ends it: the call answers VOKA_E_INTERRUPTED with what was done until then, never
 * VOKA_E_BUSY, and may be made again. The one case where a call takes longer than its bound: while
 * a box holds the port through the device, its register requests wait behind another program's
 * waiting claim, which the kernel serves under one lock for every device.
 *
 * Descriptors and memory: every descriptor is close-on-exec. An open box keeps one, the lock
 * file's (a simulated box none); during a turn or a hold also the device's (simulated: PATH.lock's
 * and PATH's). voka_open allocates the box, freed by voka_close (and a directory stream while it
 * looks for a device, freed before it returns); voka_schedule_start a schedule, freed by
 * voka_schedule_end; voka_record one for its own time; no other call allocates (a library loaded by
 * dlopen may have the C library allocate a thread's storage for it at the thread's first call).
 * A voka_open that fails gives back all it took. What stays: the I/O permission direct access
 * granted to a thread (see Threads), and the lock files.
 *
 * Access: the first way that works, as for the programs: direct I/O on the two registers (root
 * or CAP_SYS_RAWIO), else the kernel's parallel-port device /dev/parportN for the same address
 * (group lp).
 *
 * Threads: a box and its schedules are used by one thread at a time (no locking inside);
 * voka_schedule_stop is the one exception. Different boxes may be used by different threads at
 * once, and voka_open and the calls that take neither box nor schedule may be made by any
 * thread at any time. With direct access, the calls that drive the port (those whose comment says
 * so) need a permitted thread. Direct I/O permission belongs to the thread that opened the box
 * and to the threads it starts afterwards. A thread is marked in its own storage once it is known
 * to have it; from an unmarked thread such a call asks the kernel for the permission again (which
 * needs CAP_SYS_RAWIO), else finds out whether the thread inherited it (a short-lived child of the
 * thread, made without a signal to the caller, reads the status register), and answers
 * VOKA_E_THREAD when it has not, never crashing; a thread found without it is asked again at each
 * such call.
 *
 * Windows (kodrun_voka.dll, from the same sources): the same calls, codes and port names but
 * device paths ("1" to "3", a base such as "0xD010", "sim:PATH"). A turn on the port is the
 * port's global mutex (Global\kodrun_voka_0378), which the one-shot programs take too. A Windows
 * mutex belongs to the thread that took it, and a caller may let go on another thread than the
 * one that took the turn: each open hardware box has a thread of its own (started by voka_open,
 * ended by voka_close) that takes and lets go of the mutex for it; a process that ends holding a
 * turn leaves the mutex abandoned, and the next holder takes it at once. On the NT family (XP to
 * 11) the registers are reached through a port-I/O helper DLL (inpout32.dll for a 32-bit
 * program, inpoutx64.dll for a 64-bit one), loaded from kodrun_voka.dll's own folder (with the
 * static library, the program's), then from the system folder, never from the current folder or
 * PATH (VOKA_ACCESS_HELPER); without it, or with its driver not running, voka_open answers
 * VOKA_E_REFUSED with advice (a library cannot let a refused in fault in its caller's process).
 * Windows 95, 98 and ME: in and out directly. There is no signal, so no wait answers
 * VOKA_E_INTERRUPTED, and VOKA_CLAIM_SIGNAL is not defined.
 *
 * Cost of a call, with the port not held: the lock (2 system calls: lock, unlock), the open,
 * claim and close of the device where one is used (about 12 more, with the claim's timer), then
 * the accesses: a read is 43 register accesses (instructions with direct access; one ioctl each
 * through the device, some microseconds each), a relay write 2, a relay read 1. Held, only the
 * accesses. On the simulated box, each call not held reads and writes the state file under its
 * lock.
 */
#ifndef KODRUN_VOKA_H
#define KODRUN_VOKA_H

#include <signal.h>
#include <stddef.h>

#include "kodrun_voka_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows, kodrun_voka.dll exports every call with the C calling convention (cdecl), as C
 * compilers and Python's ctypes.CDLL call by default. */

typedef struct voka_box voka_box;

/* The codes every call answers. A code keeps its number for good: none is ever renumbered or
 * given another meaning, and new ones take new numbers. */
typedef enum voka_error {
    VOKA_OK = 0,
    VOKA_E_ARGUMENT = -1,  /* a null pointer, an unknown port name, a relay mask above 15, a
                              schedule whose box was closed */
    VOKA_E_NO_MEMORY = -2,
    VOKA_E_REFUSED = -3,   /* no access to the port: see voka_advice */
    VOKA_E_BUSY = -4,      /* another holder kept the port past the box's wait (5 s unless set) */
    VOKA_E_LOST = -5,      /* the port went away (a failed device request): no reading */
    VOKA_E_THREAD = -6,    /* direct access, and this thread may not drive the port */
    VOKA_E_SIMULATOR = -7, /* the simulated box's state file cannot be used: see voka_advice */
    VOKA_E_NOT_HELD = -8,  /* voka_release without voka_hold (or voka_schedule_take or
                              voka_schedule_end on a box released under the schedule) */
    VOKA_E_INTERRUPTED = -9, /* a signal of the caller's ended a wait (for the port or a sample), or
                                voka_schedule_stop */
    VOKA_E_NO_TRIGGER = -10  /* since 1.2: the schedule's trigger did not come within its timeout */
} voka_error;

/* The converters' counts as volts: 0 to 1023 over 0 to 5 V, exact in binary (see voka_volts). */
#define VOKA_VOLTS_PER_COUNT (5.0 / 1024.0)

/* How long a box waits for its turn on the port unless told otherwise (voka_set_wait). */
#define VOKA_DEFAULT_WAIT_MILLISECONDS 5000u

/* The library's one signal: a timer of the library's sends it to the calling thread alone to end
 * a claim of a parallel-port device that waited out its bound. (Not on Windows, which has no
 * such device and no such signal.) */
#ifndef _WIN32
#define VOKA_CLAIM_SIGNAL (SIGRTMAX - 1)
#endif

/* Opens the box on `port` and puts its control lines in their idle pattern, as every run of
 * the programs does. `port`: "1", "2" or "3" (the conventional ports 0x378, 0x278, 0x3BC), a
 * base address such as "0x378" or "0xD010" (a PCI card), a device such as "/dev/parport0",
 * or "sim:PATH" for the simulated box whose state file is PATH (the format and locking of the
 * _sim programs). On success *box is the new box; on failure it is NULL.
 * Port: finds the way in (see Access: for an address, the kernel is first asked for direct I/O
 * permission for the calling thread), then one turn that reads the data register and writes it
 * with control bits 4 to 7 idle and the relay bits as they were (2 accesses). Simulated: one turn,
 * which creates PATH (and PATH.lock) where missing.
 * Threads: any; with direct access the calling thread becomes the box's first permitted thread.
 * Process: allocates the box; opens the lock file, kept until voka_close, and the device for the
 * turn (simulated: PATH.lock and PATH for the turn only); waits at most 5 s for the turn, and may
 * answer VOKA_E_BUSY or VOKA_E_INTERRUPTED; VOKA_CLAIM_SIGNAL where a device is claimed. A failure
 * gives back all it took but the thread's I/O permission. */
int voka_open(voka_box **box, const char *port);

/* Both converters in one read: counts[0] is input 0, counts[1] input 1, each 0 to 1023.
 * Port: one turn (none while held); 43 accesses: the data register read once and written 22 times
 * to clock the converters (relay bits kept), the status register read 20 times. Simulated: the
 * state file read and written under its lock (held: the state in memory).
 * Threads: one at a time per box; with direct access, a permitted thread (else VOKA_E_THREAD).
 * Process: the turn's wait, at most the box's bound (VOKA_E_BUSY, VOKA_E_INTERRUPTED); the
 * device's descriptor for the turn; VOKA_CLAIM_SIGNAL where a device is claimed. Held: no wait. */
int voka_read(voka_box *box, unsigned counts[2]);

/* Switches the relays: bit 0 to 3 of `mask` for relays A to D, on where set.
 * Port: a turn as voka_read's; reads the data register and writes it with bits 0 to 3 from `mask`
 * and bits 4 to 7 as they were (2 accesses). A mask above 15 is refused before any turn.
 * Threads and process: as voka_read. */
int voka_set_relays(voka_box *box, unsigned mask);

/* Since 1.3. Switches some relays and leaves the others as the latch holds them, whoever switched
 * them: relay A to D (bit 0 to 3) is set to its bit of `mask` where its bit of `which` is set. For
 * a program that owns some relays while others belong to someone else. A `which` or a mask above
 * 15 is refused before any turn; `which` 0 still takes the turn and writes the latch unchanged.
 * Port: a turn as voka_read's; one read of the data register and one write of it, with bits 4 to
 * 7 and the relays not chosen as they were (2 accesses), so nobody else's switch between the read
 * and the write can be undone.
 * Threads and process: as voka_read. */
int voka_change_relays(voka_box *box, unsigned which, unsigned mask);

/* The relays as the port's data latch holds them: what is switched now, whoever switched it.
 * Port: a turn as voka_read's; one read of the data register. *mask is set on success only.
 * Threads and process: as voka_read. */
int voka_relays(voka_box *box, unsigned *mask);

/* Keeps the port from now until voka_release, for steady work (no lock or claim per call).
 * Port: takes a turn and keeps it: the lock, and the device open and claimed; no register. A box
 * already held answers VOKA_OK at once: holds do not nest, one voka_release lets go. Simulated:
 * the lock of PATH.lock kept, the state read into memory, where the calls work until the release.
 * Threads: one at a time per box; with direct access, a permitted thread (checked here, though no
 * register is touched).
 * Process: the turn's wait, at most the box's bound (VOKA_E_BUSY, VOKA_E_INTERRUPTED);
 * VOKA_CLAIM_SIGNAL where a device is claimed; the device's descriptor (simulated: PATH.lock's and
 * PATH's) stays open until the release. */
int voka_hold(voka_box *box);
/* Ends the turn voka_hold took: closes the device, which lets go of its claim, and unlocks; no
 * register. VOKA_E_NOT_HELD without voka_hold. Simulated: the state is written back first, and
 * a failure to write it answers VOKA_E_SIMULATOR (the port is let go all the same). A box held by
 * a schedule is let go under it: leave the release to voka_schedule_end.
 * Threads: one at a time per box; any thread.
 * Process: closes the device's descriptor (simulated: PATH.lock's, PATH's after the write-back);
 * never waits for the port, never VOKA_E_INTERRUPTED. */
int voka_release(voka_box *box);
/* Since 1.3. For a box held for long (voka_hold, or a schedule that runs for long), between two
 * pieces of its work: where another program or box waits for the port, lets the port go, gives
 * the waiter the time to take its turn (2.5 ms) and holds the port again, waiting for it as
 * voka_hold does; where none waits, nothing. *shared (when not NULL) is 1 where the port was let
 * go, else 0. A program or box that finds the port taken makes itself known while it waits (a
 * read lock of its own on the first byte of the port's lock file, or of the simulated box's
 * PATH.lock, apart from their flock), so a holder that calls this between batches keeps the port
 * while nobody else wants it and misses no slot for it, and one that wants it gets it within a
 * batch. On Windows a waiter cannot be seen: the port is let go each time, and its mutex goes to
 * the first waiter at once (a simulated box's waiter, which only polls, may wait its whole bound).
 * A schedule on the box misses the slots that pass while the port is let go. VOKA_E_NOT_HELD for
 * a box not held; an error of the new hold leaves the box not held.
 * Port: one fcntl where nobody waits; else as voka_release then voka_hold.
 * Threads: one at a time per box; with direct access, a permitted thread.
 * Process: as voka_release and voka_hold; the hand-over is a sleep of the calling thread. */
int voka_share_turn(voka_box *box, int *shared);

/* Lets the port go and frees the box (NULL is allowed: VOKA_OK). For the simulated box held, the
 * state is written back here, and a failure to write it is answered, never lost.
 * End the box's schedules first: closing it lets the port go under them. A schedule whose box
 * was closed takes nothing more (voka_schedule_take answers VOKA_E_ARGUMENT; the other schedule
 * calls answer as before) but stays allocated until its voka_schedule_end, which then only frees
 * it and answers VOKA_OK.
 * Port: as voka_release where the box is held, by the caller or by a schedule; no register: the
 * relays stay as they are.
 * Threads: one at a time per box; any thread.
 * Process: frees the box and closes its descriptors; never waits for the port, never
 * VOKA_E_INTERRUPTED. The threads' I/O permission stays. */
int voka_close(voka_box *box);

/* Since 1.1. How a box reaches its port (see voka_port_access). */
enum { VOKA_ACCESS_DIRECT = 1, VOKA_ACCESS_DEVICE = 2, VOKA_ACCESS_SIMULATED = 3, VOKA_ACCESS_HELPER = 4 };

/* Since 1.1. How `box` reached its port, each where its pointer is not NULL: *access one of
 * VOKA_ACCESS_DIRECT (in and out on the registers), VOKA_ACCESS_DEVICE (the kernel's
 * parallel-port device), VOKA_ACCESS_HELPER (Windows of the NT family: through the port-I/O
 * helper DLL) or VOKA_ACCESS_SIMULATED; *base the port's base address (0x378 for the
 * simulated box); and into `path`, NUL-terminated and cut to fit `size`, the device used
 * ("/dev/parport0"; beside direct access the one claimed to keep the kernel's other users out,
 * "" where there is none) or the simulated box's state file. VOKA_E_ARGUMENT for a NULL box.
 * Port: none: what the box found at its open. Threads: one at a time per box; any thread.
 * Process: nothing. */
int voka_port_access(const voka_box *box, int *access, unsigned *base, char *path, size_t size);

/* Since 1.1. voka_open with another bound than 5 seconds for the open's own wait for the port (0:
 * one attempt; a free device gets 1 ms to be claimed). The box's later waits are 5 seconds again,
 * unless voka_set_wait changes them.
 * Port, threads and process: as voka_open. */
int voka_open_waiting(voka_box **box, const char *port, unsigned wait_milliseconds);
/* Since 1.1. Bounds every later wait of `box` for its turn on the port (0: one attempt, as above):
 * the turns of voka_read, voka_set_relays, voka_relays, voka_hold, voka_schedule_start and
 * voka_record.
 * Port: none. Threads: one at a time per box; any thread. Process: nothing. */
int voka_set_wait(voka_box *box, unsigned wait_milliseconds);

/* Sampling on a schedule. Samples are due at an absolute schedule, slot k at k / rate seconds
 * after the first, so nothing drifts however long it runs; a sample that cannot be taken on
 * time is taken late, in the latest slot already due, and the slots passed over are counted as
 * missed (never a burst to catch up). A rate of 0 takes samples back to back, as fast as the
 * port allows. A schedule holds the port from its start to its end (see voka_hold), with the
 * box's one hold: the first schedule started on a box not held takes it, and ending that one, or
 * voka_release, lets the port go under the others, whose voka_schedule_take then answers
 * VOKA_E_NOT_HELD and takes nothing (never a sample without a turn). Run one schedule at a time
 * on a box, or hold the box around them. A schedule's calls are calls on its
 * box for the threads rule, but for voka_schedule_stop. */
typedef struct voka_sample {
    double time;        /* seconds from the first sample (with a trigger, from the trigger's
                           sample: those kept from before it are negative), monotonic clock, to
                           the microsecond, taken right before the sample's conversion starts */
    unsigned counts[2]; /* input 0 and input 1, 0 to 1023 */
} voka_sample;

typedef struct voka_schedule voka_schedule;

/* Starts a schedule of `rate` samples a second (0: back to back); the first sample is due at the
 * first voka_schedule_take, and the slots count from it. VOKA_E_ARGUMENT for a rate whose period
 * does not fit the schedule's 64-bit nanoseconds (below about 1.1e-10 samples a second), a
 * negative one, NaN or (since 1.3; 1e9 before) one above 1e6, with voka_advice saying which (see
 * voka_check_rate). While waiting for a slot the schedule wakes at least every
 * 0.1 s (see voka_schedule_stop). On failure *schedule is NULL.
 * Port: as voka_hold, unless the box is held already (then nothing); no register.
 * Threads: one at a time per box; with direct access, a permitted thread where it takes the hold.
 * Process: allocates the schedule, which voka_schedule_end frees, also after voka_close; where it
 * takes the hold, the wait and descriptors of voka_hold. */
int voka_schedule_start(voka_box *box, double rate, voka_schedule **schedule);
/* Takes the next `count` samples of the schedule into `samples`, waiting for each one's slot;
 * *taken (when not NULL) is how many were taken, also on an error. VOKA_E_INTERRUPTED when a
 * signal ends a wait: the samples taken until then are there. After voka_schedule_stop every
 * take with a count above 0 answers VOKA_E_INTERRUPTED at once; after voka_close, VOKA_E_ARGUMENT;
 * on a box whose hold was let go under the schedule, VOKA_E_NOT_HELD, nothing taken.
 * Port: no turn (the schedule holds the port); each sample is a read as voka_read's (43 accesses).
 * Simulated: the state in memory, read at the hold.
 * Threads: one at a time per box; with direct access, a permitted thread (else VOKA_E_THREAD).
 * Process: sleeps on the monotonic clock until shortly before each slot, at most 0.1 s at a time,
 * and waits the rest awake (the last 0.1 ms on Linux; on Windows, whose sleeps count in whole
 * milliseconds, what is left of the last one): in all about count / rate seconds, back to back as
 * long as the conversions take. On Linux the calling thread's timer slack is 1 ns while it
 * sleeps, and the caller's own slack is put back before each sample; on Windows the system's
 * timer period is 1 ms while a wait sleeps (timeBeginPeriod, given back with timeEndPeriod before
 * the sample; winmm.dll loaded from the system folder when a steady schedule starts). The thread's scheduling
 * policy and priority are the caller's, never changed: a caller that wants its samples on time on
 * a busy machine raises them on its sampling thread with voka_raise_sampling_priority (as
 * kodrun_voka_record and the Python module do). A signal the caller handles
 * while it sleeps ends the take with VOKA_E_INTERRUPTED; one that comes while it does not sleep
 * (a conversion, the awake end of a wait; back to back it never sleeps) goes unseen: a handler
 * that must end a take calls voka_schedule_stop. */
int voka_schedule_take(voka_schedule *schedule, voka_sample *samples, size_t count, size_t *taken);
/* Since 1.3. voka_schedule_take, and while the schedule's trigger is awaited each sample it reads is
 * also written into `seen` (at most `seen_count` of them), *seen_taken (when not NULL) counting
 * them, with its time in seconds from the schedule's first sample, to the microsecond: so that a
 * program can show the inputs at the schedule's rate while it waits. They are not the recording's
 * (what the take hands out into `samples` is as voka_schedule_take's), and a sample kept for the
 * pre-trigger time may be among them. Waiting, the take returns once `seen` is full too.
 * Port, threads and process: as voka_schedule_take. */
int voka_schedule_take_watching(voka_schedule *schedule, voka_sample *samples, size_t count, size_t *taken,
                                voka_sample *seen, size_t seen_count, size_t *seen_taken);
/* The slots missed so far (0 for NULL, and before the first sample).
 * Port: none. Threads: one at a time per box. Process: nothing. */
unsigned long voka_schedule_missed(const voka_schedule *schedule);
/* Ends the schedule, lets the port go if the schedule took it (as voka_release: VOKA_E_SIMULATOR
 * when a simulated box's state cannot be written back; VOKA_E_NOT_HELD when the box was released
 * under the schedule) and frees it, whatever it answers. NULL: VOKA_OK. End a schedule before
 * closing its box; after voka_close it only frees the schedule and answers VOKA_OK.
 * Port: no register; the device closed and the lock let go where the hold ends.
 * Threads: one at a time per box; any thread.
 * Process: frees the schedule; never waits for the port, never VOKA_E_INTERRUPTED. */
int voka_schedule_end(voka_schedule *schedule);

/* Since 1.1. Gives the schedule an end: after `count` samples (0: no count), and before the first
 * slot due at or after `duration` seconds from the first sample (0: no duration; back to back,
 * before the first sample that would be taken at or after it), whichever comes first. A sample
 * whose time would be at or after `duration` is never taken, also when it is taken late: its
 * slot and those after it are not counted as missed. Once the end is reached,
 * voka_schedule_take takes nothing more (VOKA_OK, with *taken saying how many it took) and
 * voka_schedule_ended answers 1. A new end replaces the last, also one reached: the schedule
 * goes on unless its count is reached. Answers VOKA_E_ARGUMENT for a negative or NaN duration.
 * Port: none. Threads: one at a time per box. Process: nothing. */
int voka_schedule_set_end(voka_schedule *schedule, size_t count, double duration);
/* Since 1.1. 1 once the schedule has reached the end set by voka_schedule_set_end, else 0 (also
 * for NULL, and for a schedule whose box was closed before its end).
 * Port: none. Threads: one at a time per box. Process: nothing. */
int voka_schedule_ended(const voka_schedule *schedule);
/* Since 1.1. Asks the schedule to stop: the wait for a sample in progress, or the next one, ends
 * within 0.1 s with VOKA_E_INTERRUPTED, and every later voka_schedule_take answers that at once.
 * Port: none (the schedule keeps its hold until voka_schedule_end).
 * Threads: any, at any time until voka_schedule_end, also while another thread takes samples;
 * async-signal-safe, for a signal handler. Process: nothing (one atomic store). */
int voka_schedule_stop(voka_schedule *schedule);
/* Since 1.1. How long one sample took on average, in seconds, from its time to the end of its
 * conversion (0 before the first): a schedule whose samples take longer than its period cannot
 * keep up, whereas missed slots with shorter samples mean the system woke the caller late.
 * Port: none. Threads: one at a time per box. Process: nothing. */
double voka_schedule_sample_seconds(const voka_schedule *schedule);

/* Since 1.2. Starts the recording on a trigger: the schedule samples from its first take, but
 * hands out nothing until `condition` is met, at the first sample where an input crosses a level.
 * "input0>512": input 0 rises through 512 (the sample before at or below 512, this one above);
 * "input1<2.5V": input 1 falls through 2.5 V (before at or above, this one below). The level in
 * counts (0 to 1023) or in volts with a V suffix (0 to 5, "." whatever the locale), spaces
 * allowed around the operator and the level ("input0 > 512"). The input must
 * first have been at least `hysteresis` counts on the other side of the level (0: only at or on
 * it), so that noise around the level does not trigger. The trigger's sample is at time 0; the
 * samples of the `pretrigger` seconds before it (round(pretrigger x rate) of them, kept in a
 * buffer of that fixed size; where slots were missed they reach further back) are handed out
 * first, with negative times, and the trigger is
 * armed only once that buffer is full. voka_schedule_set_end then counts from the trigger on,
 * the kept samples coming on top; voka_schedule_missed counts the slots missed from the oldest
 * sample kept on. With `timeout` above 0, no trigger within that many seconds of the first
 * sample ends the wait: every later take answers VOKA_E_NO_TRIGGER. While it waits,
 * voka_schedule_take returns once it has taken `count` samples, or 0.1 s passed (VOKA_OK,
 * nothing handed out), so that the caller can show the inputs (voka_schedule_latest). NULL `condition`: no trigger (the default).
 * VOKA_E_ARGUMENT, with a voka_advice text saying what is wrong, for a condition that is none of
 * these, a level out of range, a level the input can never cross (a rise through 1023 counts or
 * more, 5V say; a fall through 0), a hysteresis that could never let it arm, a negative or NaN
 * time, a pre-trigger time with a rate of 0 (back to back has no fixed number of samples a
 * second) or of more than 10,000,000 samples, or a schedule that has taken samples already;
 * VOKA_E_NO_MEMORY when the buffer cannot be had.
 * Port: none. Threads: one at a time per box.
 * Process: allocates the buffer (16 bytes a sample), freed by voka_schedule_end. */
int voka_schedule_set_trigger(voka_schedule *schedule, const char *condition, unsigned hysteresis,
                              double pretrigger, double timeout);
/* Since 1.2. Whether `condition` and `hysteresis` make a trigger, as voka_schedule_set_trigger
 * has them: VOKA_OK, or VOKA_E_ARGUMENT with a voka_advice text saying what is wrong, so that a
 * program can tell its user before it waits for the port.
 * Port: none. Threads: any. Process: nothing. */
int voka_check_trigger(const char *condition, unsigned hysteresis);
/* Since 1.2. 1 once the schedule's trigger came, or when it has none; else 0 (also for NULL).
 * Port: none. Threads: one at a time per box. Process: nothing. */
int voka_schedule_triggered(const voka_schedule *schedule);
/* Since 1.2. The last sample the schedule took, also one kept before a trigger or one waiting
 * for it, into *sample, its time from the first sample (from the trigger once it came): 1, or 0
 * before the first sample (and for NULL), *sample then unchanged.
 * Port: none. Threads: one at a time per box. Process: nothing. */
int voka_schedule_latest(const voka_schedule *schedule, voka_sample *sample);

/* A finite recording: `count` samples at `rate` into `samples`; *missed (when not NULL) the
 * slots missed, once the schedule started. The same as start, take and end: the first error of
 * those is answered; after an error of the take, the samples taken are at the start of `samples`,
 * but their number is not told.
 * Port, threads and process: those of the three calls; no voka_schedule_stop can reach its
 * schedule, so back to back nothing but the port's loss ends it early. */
int voka_record(voka_box *box, double rate, voka_sample *samples, size_t count, unsigned long *missed);

/* Since 1.3. Whether a schedule may run at `rate` samples a second (0: back to back), the one
 * rule of every program over the library: VOKA_OK, or VOKA_E_ARGUMENT with voka_advice saying
 * what is wrong ("not a number of samples a second up to 1000000", "too low, one sample in more
 * than 290 years"), so that a program can refuse it before the port is opened.
 * Port: none. Threads: any. Process: nothing. */
int voka_check_rate(double rate);
/* Since 1.3. Whether `port` is a port name voka_open takes ("1" to "3", a base, a device path, "sim:PATH"):
 * VOKA_OK, or VOKA_E_ARGUMENT with voka_advice saying "not a port name", so that a program can
 * refuse it with its command line, before it serves or waits. Nothing is opened.
 * Port: none. Threads: any. Process: nothing. */
int voka_check_port(const char *port);

/* A short English text for a code ("unknown error" for a number that is no code).
 * Port: none. Threads: any. Process: nothing (a static text). */
const char *voka_strerror(int error);
/* Since 1.1. The code's name as the header spells it: "VOKA_E_BUSY" for VOKA_E_BUSY; "unknown"
 * for a number that is no code.
 * Port: none. Threads: any. Process: nothing (a static text). */
const char *voka_error_name(int error);
/* Since 1.1. `counts` (0 to 1023) as volts, count x 5 / 1024: the one rule of the programs
 * (ead), the recorder (--volts) and the Python module.
 * Port: none. Threads: any. Process: nothing. */
double voka_volts(unsigned counts);
/* Since 1.1. The version of the library the program runs with, "1.2.0" say; the header's own is
 * VOKA_VERSION_STRING.
 * Port: none. Threads: any. Process: nothing (a static text). */
const char *voka_version(void);

/* The full advice for the calling thread's last VOKA_E_REFUSED, VOKA_E_BUSY, VOKA_E_LOST or
 * VOKA_E_SIMULATOR, VOKA_E_INTERRUPTED of a wait for the port, or VOKA_E_ARGUMENT (since 1.3 of
 * every call: what was wrong with which argument, "not a port name" say; before, of a trigger
 * only), as the programs print it on standard error without their name, e.g. "no access to the
 * parallel port at 0x378: /dev/parport0 may not be opened by this user: add the user to group
 * lp"; a program names its option and quotes the value around it. Other answers, VOKA_OK among
 * them, leave it as it was. Written NUL-terminated into `buffer` (cut to fit `size`); answers the
 * length of the whole text, or 0 when there is none.
 * Port: none. Threads: any; each thread has its own. Process: nothing. */
size_t voka_advice(char *buffer, size_t size);

/* Since 1.3. Raises the calling thread's scheduling for taking samples at `rate` a second, where
 * the system already lets this user have it, so that its samples come on time on a busy machine:
 * the rule of kodrun_voka_record, the Python module and the view. On Linux SCHED_FIFO at
 * priority 10 (within RLIMIT_RTPRIO where that limit is the permission: root, CAP_SYS_NICE or a
 * limit above 0), for a rate above 0 and at most 5000; on Windows THREAD_PRIORITY_HIGHEST, at most
 * 500 a second (faster, the thread would never sleep and starve the others on its processor).
 * Nothing where the thread's policy is not the normal one (the user's choice), where it raised
 * already, or where the system refuses: nothing is asked for and nothing is said. Answers 1 when
 * raised, else 0. Raise it on a thread that does nothing but sample, never on one that runs other
 * code (which would run at it), and start no thread from it while it is raised (it would
 * inherit it).
 * Port: none. Threads: any; it changes the calling thread alone, and keeps what it replaced in
 * that thread's own storage. Process: nothing else. */
int voka_raise_sampling_priority(double rate);
/* Since 1.3. Puts back the calling thread's scheduling that voka_raise_sampling_priority replaced
 * in this same thread; nothing where it raised none.
 * Port: none. Threads: any (the calling thread's own). Process: nothing else. */
void voka_restore_sampling_priority(void);

/* Since 1.3. A queue of samples between the thread that takes them (voka_schedule_run) and the
 * thread that uses them (voka_queue_take), of a fixed capacity and without a lock: the taking
 * thread never waits for the other, however busy it is (nor for an interpreter's lock it holds).
 * A sample that finds the queue full is dropped and counted apart from missed slots. */
typedef struct voka_queue voka_queue;
/* A queue of `capacity` samples (24 bytes each). VOKA_E_ARGUMENT for a capacity of 0 (with a
 * voka_advice text), VOKA_E_NO_MEMORY where the memory cannot be had; on failure *queue is NULL.
 * Port: none. Threads: any. Process: allocates the queue, which voka_queue_free frees. */
int voka_queue_create(size_t capacity, voka_queue **queue);
/* Takes the schedule's samples one by one into `queue` until the schedule's end
 * (voka_schedule_set_end), a voka_schedule_stop or a failure, as voka_schedule_take would; a
 * signal the caller handles does not end it. Answers VOKA_OK at the end, VOKA_E_INTERRUPTED after
 * a stop, else the failure's code (VOKA_E_LOST, VOKA_E_NO_TRIGGER, ...; voka_advice in this
 * thread), the samples taken before it being in the queue. Meanwhile the schedule belongs to the
 * calling thread (the threads rule), but for voka_schedule_stop from any thread; one run a queue.
 * Port, threads and process: those of voka_schedule_take, for as long as it runs. */
int voka_schedule_run(voka_schedule *schedule, voka_queue *queue);
/* Up to `count` of the queue's samples into `samples`, in the order taken, without waiting:
 * *taken how many, *missed the schedule's missed slots up to the last sample taken (as before
 * where none is taken now), *dropped the samples dropped since the last voka_queue_take (each
 * out-parameter may be NULL). VOKA_OK, or VOKA_E_ARGUMENT for a NULL queue or samples.
 * Port: none. Threads: one at a time per queue, beside its run's thread. Process: nothing. */
int voka_queue_take(voka_queue *queue, voka_sample *samples, size_t count, size_t *taken, unsigned long *missed,
                    unsigned long *dropped);
/* 1 once the queue's run ended and every sample of it was taken, else 0 (also for NULL).
 * Port: none. Threads: as voka_queue_take. Process: nothing. */
int voka_queue_drained(const voka_queue *queue);
/* Frees the queue (NULL: nothing), once its run returned.
 * Port: none. Threads: any. Process: frees it. */
void voka_queue_free(voka_queue *queue);

/* Since 1.3. A calibration: each input's unit (UTF-8 text, "°C", "kPa") and mapping from counts
 * to it, a straight line or a table of points joined by straight lines, rising or falling
 * throughout, with an optional valid range; an input without one stays in counts. Read from a
 * calibration file (kodrun_voka_calibration(5)); the one conversion of the programs and the
 * Python module. A calibration is never changed once loaded: any thread may use it. */
typedef struct voka_calibration voka_calibration;
/* The room a unit takes with its NUL: a unit is at most 31 bytes. */
#define VOKA_UNIT_SIZE 32
/* Reads and checks the calibration file at `path` into *calibration. VOKA_E_ARGUMENT, with a
 * voka_advice text naming the file, the line and what is wrong with it ("calibration file
 * probe.cal line 4: input0: a point's counts are from 0 to 1023"), or why it cannot be read;
 * VOKA_E_NO_MEMORY. On failure *calibration is NULL.
 * Port: none. Threads: any. Process: reads the file; allocates the calibration, which
 * voka_calibration_free frees. */
int voka_calibration_load(voka_calibration **calibration, const char *path);
/* Frees the calibration (NULL: nothing).
 * Port: none. Threads: any, once no other thread uses it. Process: frees it. */
void voka_calibration_free(voka_calibration *calibration);
/* The unit of `input` (0 or 1) into `unit` (VOKA_UNIT_SIZE bytes hold any), NUL-terminated and
 * cut to fit; "" where the input has no calibration. VOKA_OK, or VOKA_E_ARGUMENT for a NULL
 * calibration or another input.
 * Port: none. Threads: any. Process: nothing. */
int voka_calibration_unit(const voka_calibration *calibration, unsigned input, char *unit, size_t size);
/* `counts` (a fraction allowed, a mean say) of `input` in its unit into *value, and into
 * *in_range (when not NULL) 1 when the value is within the input's valid range (or it has none),
 * else 0: a value out of range is flagged, never clipped. An input without a calibration
 * answers the counts themselves. VOKA_OK, or VOKA_E_ARGUMENT (NULL calibration or value,
 * another input).
 * Port: none. Threads: any. Process: nothing. */
int voka_calibration_value(const voka_calibration *calibration, unsigned input, double counts, double *value,
                           int *in_range);
/* The other way: the counts (a fraction) at which `input` reads `value` in its unit, into
 * *counts; beyond a table's points its end segments carry on. Arguments as
 * voka_calibration_value.
 * Port: none. Threads: any. Process: nothing. */
int voka_calibration_counts(const voka_calibration *calibration, unsigned input, double value, double *counts);
/* The mapping of `input` in one line, as a recording's description has it ("line 0.1 °C a
 * count, -20 °C at 0 counts; valid -20 to 80 °C", "table 120:85 512:25 900:-5 (counts:°C)"),
 * "" for an input without one, into `text`, NUL-terminated and cut to fit. Arguments as
 * voka_calibration_unit.
 * Port: none. Threads: any. Process: nothing. */
int voka_calibration_describe(const voka_calibration *calibration, unsigned input, char *text, size_t size);
/* Whether `condition` and `hysteresis` make a trigger with `calibration` (NULL: none), as
 * voka_check_trigger but that a calibrated input's level is in its unit: "input0>40°C" or
 * "input0>40" (the unit may be left out), and, for any input, "above" and "below" in place of >
 * and <, blanks or ":" around them ("input0:above:40", which a shell takes unquoted). "above" is
 * the quantity's rise: where the input's mapping falls, its counts fall through the level. The
 * hysteresis stays in counts. VOKA_OK, or VOKA_E_ARGUMENT with a voka_advice text.
 * Port: none. Threads: any. Process: nothing. */
int voka_check_calibrated_trigger(const voka_calibration *calibration, const char *condition, unsigned hysteresis);
/* The same condition turned into one in counts or volts that voka_schedule_set_trigger takes,
 * into `counts_condition` (64 bytes hold any; VOKA_E_ARGUMENT where it does not fit).
 * Port: none. Threads: any. Process: nothing. */
int voka_calibrated_trigger(const voka_calibration *calibration, const char *condition, unsigned hysteresis,
                            char *counts_condition, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* KODRUN_VOKA_H */
