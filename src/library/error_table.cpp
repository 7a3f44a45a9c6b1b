/*
 * Maps each of the library's VOKA_ codes to a fixed name and a sentence by scanning one constant
 * table. Both lookups share find_code, and a number missing from the table gets a fallback string
 * instead of null, so callers can always print the result.
 */
#include "library/error_table.h"

#include "kodrun_voka.h"

namespace voka {
namespace {

// One table row: the code's number, the name of its macro as text, and the sentence the advice
// shows for it.
struct ErrorCode {
    int code;
    const char* name;
    const char* text;
};

// Row order carries no meaning because lookup compares numbers; if a code were listed twice, the
// first row would win.
constexpr ErrorCode error_codes[] = {
    {VOKA_OK, "VOKA_OK", "success"},
    {VOKA_E_ARGUMENT, "VOKA_E_ARGUMENT", "invalid argument"},
    {VOKA_E_NO_MEMORY, "VOKA_E_NO_MEMORY", "out of memory"},
    {VOKA_E_REFUSED, "VOKA_E_REFUSED", "no access to the parallel port"},
    {VOKA_E_BUSY, "VOKA_E_BUSY", "the parallel port is busy"},
    {VOKA_E_LOST, "VOKA_E_LOST", "the parallel port was lost"},
    {VOKA_E_THREAD, "VOKA_E_THREAD", "this thread may not drive the parallel port"},
    {VOKA_E_SIMULATOR, "VOKA_E_SIMULATOR", "the simulated box's state file cannot be used"},
    {VOKA_E_NOT_HELD, "VOKA_E_NOT_HELD", "the port was not held"},
    {VOKA_E_INTERRUPTED, "VOKA_E_INTERRUPTED", "interrupted by a signal"},
    {VOKA_E_NO_TRIGGER, "VOKA_E_NO_TRIGGER", "no trigger came in time"},
};

// A linear scan, fine for a dozen rows; null only when no row has the number.
const ErrorCode* find_code(int error) {
    for (const ErrorCode& code : error_codes) {
        if (code.code == error) return &code;
    }
    return nullptr;
}

}  // namespace

const char* error_name(int error) {
    const ErrorCode* const code = find_code(error);
    // The fallback keeps a name printable for any int, negative or unknown.
    return code != nullptr ? code->name : "unknown";
}

const char* error_text(int error) {
    const ErrorCode* const code = find_code(error);
    return code != nullptr ? code->text : "unknown error";
}

}  // namespace voka
