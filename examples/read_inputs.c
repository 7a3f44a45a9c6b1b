/* Reads both analog inputs of the box once and prints them as counts (0 to 1023), one line:
 *   read_inputs [PORT]      PORT: "1" to "3", a base such as "0x378", or "sim:PATH"; default "1"
 * Exit status 0, or 1 with the library's reason, and its advice where it has some (what to do
 * about a refused port), on standard error. */
#include <stdio.h>

#include <kodrun_voka.h>

int main(int argc, char **argv) {
    const char *port = argc > 1 ? argv[1] : "1";
    voka_box *box = NULL;
    unsigned counts[2] = {0, 0};
    int error = voka_open(&box, port);
    if (error == VOKA_OK) error = voka_read(box, counts);
    voka_close(box); /* NULL, after a failed open, is allowed */
    if (error != VOKA_OK) {
        char advice[512];
        fprintf(stderr, "read_inputs: %s: %s\n", port, voka_strerror(error));
        if (voka_advice(advice, sizeof advice) > 0) fprintf(stderr, "read_inputs: %s\n", advice);
        return 1;
    }
    printf("%u %u\n", counts[0], counts[1]);
    return 0;
}
