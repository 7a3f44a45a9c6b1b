/*
 * Builds the one-line messages for standard error from what a LinuxPortAccess records after a
 * refused start or a lost port. describe_refusal picks its advice from the refusal kind and fills
 * it in from the access's device path, lock path, wait bound and errno. describe_loss names the
 * failed device request and its errno. Both write into the caller's 512-character FixedText, and
 * only a line with a program name ends in a newline.
 */
#include "port/linux/refusal_text.h"

#include <cstring>

#include "port/refusal_line.h"
#include "support/hex_digits.h"
#include "support/seconds_text.h"

namespace voka {
namespace {

// The text is glibc's description of the error number, and strerrordesc_np answers null for a
// number it does not know, so "unknown error" is written then.
void append_error_text(int error, FixedText<512>& line) {
    // strerrordesc_np never translates, so no message catalogue is looked for.
    const char* const text = ::strerrordesc_np(error);
    line.append(text != nullptr ? std::string_view(text) : std::string_view("unknown error"));
}

}  // namespace

// The line begins with begin_refusal_line's start for the program and the port base; the advice
// for access.refusal() follows it.
void describe_refusal(const LinuxPortAccess& access, std::string_view program, FixedText<512>& line) {
    const std::string_view device = access.device_path();
    begin_refusal_line(program, access.base(), line);
    switch (access.refusal()) {
        // No refusal leaves only that start, with no reason after it.
        case AccessRefusal::none: break;
        case AccessRefusal::not_permitted:
            line.append("run as root, give the program cap_sys_rawio, or use the parallel-port device with group lp");
            break;
        case AccessRefusal::no_such_device:
            line.append(device);
            line.append(" is not a parallel-port device of this system (parport_pc and ppdev loaded?)");
            break;
        case AccessRefusal::device_not_permitted:
            line.append(device);
            line.append(" may not be opened by this user: add the user to group lp");
            break;
        case AccessRefusal::interrupted:
            line.append("a signal interrupted the wait for the port");
            break;
        case AccessRefusal::lock_busy:
            line.append("the port is busy: another run of this driver held it for more than ");
            // This is the bound begin_turn recorded: port_wait_milliseconds for a program's run,
            // or the wait a library's caller passed to take_turn.
            append_seconds(line, access.wait_milliseconds());
            line.append(" seconds");
            break;
        case AccessRefusal::lock_unusable:
            line.append("the lock file ");
            line.append(access.lock_path());
            line.append(" cannot be used: ");
            // error() is the errno that refuse stored together with this refusal kind.
            append_error_text(access.error(), line);
            break;
        case AccessRefusal::device_busy:
            line.append(device);
            line.append(" is busy: another driver or program held the port for more than ");
            append_seconds(line, access.wait_milliseconds());
            line.append(" seconds");
            break;
        case AccessRefusal::device_exclusive:
            line.append(device);
            line.append(" is busy: another driver or program has the port for its exclusive use");
            break;
        case AccessRefusal::device_unclaimable:
            line.append(device);
            line.append(" could not be claimed: ");
            append_error_text(access.error(), line);
            break;
        case AccessRefusal::refused_to_root:
            line.append("port I/O is refused even to root; kernel lockdown may forbid it: use the parallel-port "
                        "device (parport_pc driver) with group lp");
            break;
        case AccessRefusal::no_permission_support:
            line.append("the kernel was built without I/O-port permission support: use the parallel-port device "
                        "(parport_pc driver) with group lp");
            break;
        case AccessRefusal::privileges_kept:
            line.append("the program could not give up its privileges after the port grant, so it does not run");
            break;
    }
    if (!program.empty()) line.append('\n');
}

// Read after check has set the access to lost: lost_request() and error() are the name and errno
// of the request that failed, for example "PPRSTATUS" with its errno when a status read failed.
void describe_loss(const LinuxPortAccess& access, std::string_view program, FixedText<512>& line) {
    begin_line_of(program, line);
    line.append("lost the parallel port at 0x");
    append_hex(line, access.base(), 3);  // "378", "3BC", as ports are usually written
    line.append(" during the run (");
    line.append(access.lost_request());
    line.append(" on ");
    line.append(access.device_path());
    line.append(": ");
    // The error is the one the failed request returned, not the current errno.
    append_error_text(access.error(), line);
    line.append(")");
    // A program's run ends with that; a library's caller decides what comes next.
    if (!program.empty()) line.append(", so no answer is given\n");
}

}  // namespace voka
