/*
 * Runs one command against one box. It builds a Box on the request's port and starts it, then
 * parses up to two arguments, falling back to defaults. It looks up the command row, converts the
 * arguments into the form that row wants, calls its operation and formats the answer into `out`.
 * Each step can stop the run with a Failure, and run_driver then turns that Failure into a report
 * in `out` instead. The port's loss is checked right after start-up and again after the operation,
 * so an answer is never printed from accesses that failed.
 */
#include "frontend/run_driver.h"

#include <charconv>

#include "frontend/argument_conversion.h"
#include "frontend/command_table.h"
#include "frontend/failure_report.h"
#include "frontend/format_real.h"
#include "interface/box.h"

namespace voka {
namespace {

// These defaults stand in for arguments the command line leaves out: with no second word the first
// argument is 11, and with no third word the second is 22.
constexpr double default_first_argument = 11.0;
constexpr double default_second_argument = 22.0;

Failure evaluate_arguments(ArgumentKind kind, double first, double second, OperationArguments& out) {
    // A command that takes no arguments skips all conversion, so neither a default nor a given
    // value is rounded or checked.
    if (kind == ArgumentKind::args_none) return {};
    if (kind == ArgumentKind::args_index_single) {
        // Narrowed before the index is rounded: with both out of range, the overflow is reported.
        const Checked<float> single = narrow_to_single(second);
        if (single.failure) return single.failure;
        out.single_value = single.value;
    }
    // Every kind other than args_none rounds the first argument into the index, so a first
    // argument that cannot be rounded fails every command that takes arguments.
    const Checked<std::int32_t> index = round_argument(first);
    if (index.failure) return index.failure;
    out.index = index.value;
    // Only the integer kind rounds the second argument as well. The real kind passes it through
    // unchanged, and the single kind has already narrowed it above.
    if (kind == ArgumentKind::args_index_integer) {
        const Checked<std::int32_t> value = round_argument(second);
        if (value.failure) return value.failure;
        out.value = value.value;
    } else if (kind == ArgumentKind::args_index_real) {
        out.real_value = second;
    }
    return {};
}

void print_answer(ResultKind kind, const Answer& answer, char separator, OutputLine& out) {
    switch (kind) {
        case ResultKind::result_integer: out.commit(std::to_chars(out.end(), out.limit(), answer.integer).ptr); break;
        case ResultKind::result_text: out.append(answer.text); break;
        case ResultKind::result_real: out.append(format_real(answer.real, separator).view()); break;
        case ResultKind::result_single:
            out.append(format_real(static_cast<double>(answer.single), separator).view());
            break;
    }
    // Every answer line, whatever its kind, ends with CR LF.
    out.append("\r\n");
}

Failure dispatch(const RunRequest& request, OutputLine& out) {
    // The Box lives only for this run. interface_init asks for register access before it reads or
    // writes anything.
    Box box(request.port, request.deliverable.port_base, converter_bits);
    if (!box.interface_init()) return port_access_refused();
    if (request.port.lost()) return port_access_lost();

    const CommandWords& words = request.words;
    double first_argument = default_first_argument;
    double second_argument = default_second_argument;
    // Both arguments are parsed before the keyword is looked up, so a malformed argument fails the
    // run even when the keyword names no command.
    const std::string_view command_keyword = words[1];
    if (words.argument_count >= 2) {
        const Checked<double> first = parse_argument(words[2], request.decimal_separator);
        if (first.failure) return first.failure;
        first_argument = first.value;
    }
    if (words.argument_count >= 3) {
        const Checked<double> second = parse_argument(words[3], request.decimal_separator);
        if (second.failure) return second.failure;
        second_argument = second.value;
    }

    const CommandRow* const row = find_command(command_keyword);
    // An unknown keyword is not a failure: nothing is written and the run exits with success.
    if (row == nullptr) return {};
    OperationArguments arguments;
    if (const Failure failure = evaluate_arguments(row->arguments, first_argument, second_argument, arguments)) {
        return failure;
    }
    const Answer answer = row->call(box, request.deliverable, arguments);
    // An answer made of accesses that failed would be a fabrication.
    if (request.port.lost()) return port_access_lost();
    print_answer(row->result, answer, request.decimal_separator, out);
    return {};
}

}  // namespace

// Each names itself as the place of its failure.
Failure port_access_refused() { return {FailureKind::privilege, place_of(&port_access_refused), {}}; }

Failure port_access_lost() { return {FailureKind::privilege, place_of(&port_access_lost), {}}; }

// Answers exit_success with the answer line already in `out`. Otherwise the report for the first
// failure replaces it and the status is exit_failure_report.
int run_driver(const RunRequest& request, OutputLine& out) {
    const Failure failure = dispatch(request, out);
    if (!failure) return exit_success;
    write_failure_report(failure, request.program_name(), out);
    return exit_failure_report;
}

}  // namespace voka
