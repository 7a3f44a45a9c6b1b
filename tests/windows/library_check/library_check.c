/* The library on Windows, as a C program uses it, for the end-to-end tests under Wine:
 *   library_check sim STATE_FILE     the simulated box (input 0 = 700, input 1 = 1023 in STATE_FILE)
 *   library_check helper             port "1" through the helper double beside kodrun_voka.dll
 *   library_check no-helper          port "1" with no helper anywhere
 *   library_check hold-and-exit      port "1" through the helper, held, and the process ended
 *                                    without letting go (its turn is left abandoned)
 * Prints one line per check ("ok ..." or "FAIL ...") and exits 1 if any failed. */
#include <stdio.h>
#include <string.h>

#include <windows.h>

#include "kodrun_voka.h"

/* Count of failed checks; main turns it into the exit status, 0 when none failed and 1 otherwise. */
static int failures = 0;

/* Only good decides pass or fail; code serves just the printed error name, so callers that test
   for an expected error pass that constant and the line shows the expected name. */
static void check(int good, const char *what, int code) {
    printf("%s %s (%s)\n", good ? "ok" : "FAIL", what, voka_error_name(code));
    if (!good) ++failures;
}

/* Counts start at zero, so a read that fails or writes nothing cannot pass by chance; both inputs
   must match, e.g. 700 and 1023 in the sim and helper runs. */
static void check_reading(voka_box *box, unsigned input0, unsigned input1) {
    unsigned counts[2] = {0, 0};
    const int code = voka_read(box, counts);
    check(code == VOKA_OK && counts[0] == input0 && counts[1] == input1, "read", code);
}

static void check_relays(voka_box *box) {
    /* 99 is a value voka_relays must overwrite with 0x5 for the check to pass, so a call that
       leaves mask alone fails. */
    unsigned mask = 99;
    int code = voka_set_relays(box, 0x5);
    check(code == VOKA_OK, "set_relays", code);
    code = voka_relays(box, &mask);
    check(code == VOKA_OK && mask == 0x5, "relays", code);
    /* 16 is the first mask above the four relay bits (0x0 to 0xF). */
    check(voka_set_relays(box, 16) == VOKA_E_ARGUMENT, "a mask above 15 refused", VOKA_E_ARGUMENT);
}

static void check_schedule(voka_box *box, unsigned input0) {
    voka_schedule *schedule = NULL;
    voka_sample samples[5];
    size_t taken = 0;
    /* Rate 0 takes samples back to back: the first must be at time 0.0, times must not go
       backwards, and the fifth must still read input 0. */
    int code = voka_schedule_start(box, 0, &schedule);
    check(code == VOKA_OK, "schedule_start", code);
    code = voka_schedule_take(schedule, samples, 5, &taken);
    check(code == VOKA_OK && taken == 5 && samples[4].counts[0] == input0 && samples[0].time == 0.0 &&
              samples[4].time >= samples[3].time,
          "schedule_take back to back", code);
    /* Each schedule is ended before the next start reuses the same pointer. */
    code = voka_schedule_end(schedule);
    check(code == VOKA_OK, "schedule_end", code);
    code = voka_schedule_start(box, 200, &schedule);
    check(code == VOKA_OK, "schedule_start at 200 a second", code);
    code = voka_schedule_take(schedule, samples, 3, &taken);
    /* At 200 a second slots are 5 ms apart, so the third sample lies near 0.010 s; the check
       accepts from 0.009 up to 0.2. */
    check(code == VOKA_OK && taken == 3 && samples[2].time >= 0.009 && samples[2].time < 0.2, "schedule_take on slots", code);
    code = voka_schedule_end(schedule);
    check(code == VOKA_OK, "schedule_end", code);
}

/* Thread entry: voka_release's code becomes the thread's exit code, which the caller reads back
   and compares with VOKA_OK. */
static DWORD WINAPI release_box(void *box) { return (DWORD)voka_release((voka_box *)box); }

/* A hold taken on this thread and let go on another: the port is free again for another box. */
static void check_hold_across_threads(const char *port) {
    voka_box *first = NULL;
    voka_box *second = NULL;
    DWORD released = 1;
    int code = voka_open(&first, port);
    check(code == VOKA_OK, "open a first box", code);
    /* Opening a second box on the same port succeeds; the conflict only shows when both try to
       hold. */
    code = voka_open_waiting(&second, port, 200);
    check(code == VOKA_OK, "open a second box", code);
    /* Returns before any hold when either open failed. */
    if (first == NULL || second == NULL) return;
    code = voka_set_wait(second, 200);
    check(code == VOKA_OK, "the second box waits 0.2 s for its turns", code);
    code = voka_hold(first);
    check(code == VOKA_OK, "hold", code);
    code = voka_hold(second);
    /* The second box waits out the 0.2 s set above, then gives up with VOKA_E_BUSY. */
    check(code == VOKA_E_BUSY, "a second box waits out its bound while the first holds", code);
    HANDLE thread = CreateThread(NULL, 0, release_box, first, 0, NULL);
    /* The thread must end before its exit code is read, otherwise the release result would not be
       there yet. */
    WaitForSingleObject(thread, INFINITE);
    GetExitCodeThread(thread, &released);
    CloseHandle(thread);
    check(released == VOKA_OK, "release on another thread", (int)released);
    code = voka_hold(second);
    check(code == VOKA_OK, "the second box holds once the first let go", code);
    voka_release(second);
    voka_close(second);
    voka_close(first);
}

int main(int argc, char **argv) {
    voka_box *box = NULL;
    int access = 0;
    unsigned base = 0;
    char path[256];
    char advice[512];
    int code;
    if (argc < 2) return 2;
    setvbuf(stdout, NULL, _IONBF, 0);  /* each line as it comes, whatever stdout is */
    /* The version check runs in every mode. */
    check(strcmp(voka_version(), VOKA_VERSION_STRING) == 0, "version", VOKA_OK);
    if (strcmp(argv[1], "sim") == 0 && argc == 3) {
        char name[300];
        /* The "sim:" prefix selects the simulated box; a state path too long for name is cut
           short. */
        snprintf(name, sizeof name, "sim:%s", argv[2]);
        code = voka_open(&box, name);
        check(code == VOKA_OK, "open the simulated box", code);
        if (box == NULL) return 1;
        code = voka_port_access(box, &access, &base, path, sizeof path);
        /* The reported path is the state file without the prefix. */
        check(code == VOKA_OK && access == VOKA_ACCESS_SIMULATED && strcmp(path, argv[2]) == 0, "port_access", code);
        check_reading(box, 700, 1023);
        check_relays(box);
        check_schedule(box, 700);
        code = voka_close(box);
        check(code == VOKA_OK, "close", code);
        /* A device path must be refused and must leave box NULL. */
        check(voka_open(&box, "/dev/parport0") == VOKA_E_ARGUMENT && box == NULL, "no device paths on Windows", VOKA_E_ARGUMENT);
        check_hold_across_threads(name);
    } else if (strcmp(argv[1], "helper") == 0) {
        code = voka_open(&box, "1");
        check(code == VOKA_OK, "open port 1", code);
        if (box == NULL) {
            voka_advice(advice, sizeof advice);
            printf("advice: %s\n", advice);
            return 1;
        }
        code = voka_port_access(box, &access, &base, path, sizeof path);
        /* Port "1" through the helper must report base 0x378 and an empty path. */
        check(code == VOKA_OK && access == VOKA_ACCESS_HELPER && base == 0x378 && path[0] == '\0', "port_access", code);
        check_reading(box, 700, 1023);
        check_relays(box);
        check_schedule(box, 700);
        code = voka_close(box);
        check(code == VOKA_OK, "close", code);
        check_hold_across_threads("1");
    } else if (strcmp(argv[1], "hold-and-exit") == 0) {
        code = voka_open(&box, "1");
        check(code == VOKA_OK, "open port 1", code);
        /* Hold only when the open gave a box; otherwise the open's failing code is checked again. */
        code = box != NULL ? voka_hold(box) : code;
        check(code == VOKA_OK, "hold", code);
        fflush(stdout);
        /* Ends the process with the hold still taken, neither released nor closed. */
        ExitProcess(failures == 0 ? 0 : 1);
    } else if (strcmp(argv[1], "no-helper") == 0) {
        code = voka_open(&box, "1");
        /* Without the helper, port "1" must be refused with box left NULL; the advice text is
           printed for the test to inspect. */
        check(code == VOKA_E_REFUSED && box == NULL, "port 1 refused without the helper", code);
        voka_advice(advice, sizeof advice);
        printf("advice: %s\n", advice);
    } else {
        /* An unknown mode exits 2, as a missing one does. */
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
