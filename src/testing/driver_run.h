/*
 * Test helpers: run_words builds an argument list, runs run_driver once over a given PortAccess
 * and captures its OutputLine, and the report builders give the exact texts a failed run is
 * expected to print, with the same masked address, so tests can compare whole outputs.
 */
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "frontend/run_driver.h"

namespace voka::testing {

struct RunOutcome {
    std::string output;  // the report's address replaced by XXXXXXXX
    int status;
};

inline std::string_view test_program_name() { return "kodrun_voka1"; }

// The report's first line with its address, 8 uppercase hexadecimal digits, as XXXXXXXX.
inline std::string mask_report_address(std::string text) {
    const std::string marker = " \xE0 ";
    const std::size_t at = text.find(marker);
    // Left unchanged unless the marker is followed by eight uppercase hexadecimal digits and then
    // '.' and LF; the +10 check keeps every byte looked at within the text.
    if (at == std::string::npos || at + marker.size() + 10 > text.size()) return text;
    const std::size_t digits = at + marker.size();
    for (std::size_t i = digits; i < digits + 8; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || std::islower(static_cast<unsigned char>(text[i]))) {
            return text;
        }
    }
    if (text.compare(digits + 8, 2, ".\n") != 0) return text;
    return text.replace(digits, 8, "XXXXXXXX");
}

// One whole run of the driver over `port` with the words after the program name.
inline RunOutcome run_words(PortAccess& port, std::vector<std::string> words, char separator = '.',
                            std::uint16_t base = 0x378) {
    // A program path goes first, in argv[0]'s place.
    words.insert(words.begin(), "/opt/voka/kodrun_voka1");
    std::vector<const char*> argv;
    // The pointers point into `words`, which lives until run_driver has returned.
    for (const std::string& word : words) argv.push_back(word.c_str());
    const Deliverable deliverable{1, base};
    const RunRequest request{port, deliverable, separator,
                             words_from_argument_list(static_cast<int>(argv.size()), argv.data()),
                             &test_program_name};
    OutputLine out;
    const int status = run_driver(request, out);
    return {mask_report_address(std::string(out.view())), status};
}

inline std::string failure_report(std::string_view class_name, std::string_view message) {
    std::string text = "Exception ";
    text.append(class_name).append(" dans le module kodrun_voka1 \xE0 XXXXXXXX.\n");
    return text.append(message).append(".\r\n");
}

// The word as the report quotes it: control bytes (below 0x20, and 0x7F) shown as '?'.
inline std::string convert_error_report(std::string_view word) {
    std::string message = "'";
    // E.g. a word "1", tab, "2" is quoted as '1?2'.
    for (const char byte : word) message += (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) ? '?' : byte;
    message.append("' n'est pas une valeur en virgule flottante correcte");
    return failure_report("EConvertError", message);
}

// Built once; each is the header line from failure_report, then its message, '.' and CR LF.
inline const std::string overflow_report = failure_report("EOverflow", "D\xE9" "bordement en virgule flottante");
inline const std::string invalid_op_report =
    failure_report("EInvalidOp", "Op\xE9" "ration en virgule flottante incorrecte");
inline const std::string privilege_report =
    failure_report("EPrivilege", "Instruction privil\xE9" "gi\xE9" "e");

}  // namespace voka::testing
