// The *_sim programs run as processes against a state file of their own, with an exact
// environment; their standard output is checked byte for byte and their port accesses through
// the trace file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process_runner.h"

namespace voka::testing {
namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;
using ::testing::ElementsAreArray;
using ::testing::PrintToString;

using Words = std::vector<std::string>;

// The default locale for every run. locale_ready accepts it without loading anything, because the
// C locale is always present.
const std::string c_locale = "C";
// Its decimal separator is the comma, as the expected outputs "2,5" and "-3,7939453125" below
// show.
const std::string french_locale = "fr_FR.UTF-8";
// Its decimal separator, U+066B, is two bytes in UTF-8.
const std::string pashto_locale = "ps_AF.UTF-8";

// The French and Pashto tests need their locale generated on this machine; without it the
// programs would quietly fall back to the point, and the tests would check nothing of it.
AssertionResult locale_ready(const std::string& name) {
    // The C locale needs no check: it exists on every system, so only named locales are loaded.
    if (name == c_locale) return AssertionSuccess();
    // Only the numeric category is asked for, since that is all the separator depends on.
    // newlocale returns a null locale_t when the named locale cannot be loaded.
    const locale_t loaded = ::newlocale(LC_NUMERIC_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (loaded == static_cast<locale_t>(nullptr)) {
        return AssertionFailure() << "locale " << name << " is not installed (`locale -a` lacks it): generate it "
                                  << "with `localedef`, as "
                                  << "scripts/install-dependencies.sh --tests does";
    }
    ::freelocale(loaded);
    return AssertionSuccess();
}

// Formats one trace line: the direction letter, the port as four uppercase hex digits and the
// value as two. For example, access('W', 0x378, 0xBA) gives "W 0378 BA", the form the literal
// traces in the port tests use. The 16-byte buffer holds the ten bytes this needs.
std::string access(char direction, std::uint16_t port, std::uint8_t value) {
    char line[16];
    std::snprintf(line, sizeof line, "%c %04X %02X", direction, port, value);
    return line;
}

// Start-up: the data byte read and the idle pattern written over its relay nibble.
std::vector<std::string> start_up(std::uint16_t base, std::uint8_t data_before) {
    // The written byte keeps the low nibble and sets 0xB0 above it. For example, data 0x5A is
    // read, then 0xBA is written, which is the data byte the silent runs leave in the state file.
    return {access('R', base, data_before), access('W', base, static_cast<std::uint8_t>((data_before & 0x0F) | 0xB0))};
}

// One converter read in the protocol order: the relay nibble read, clock low, then per bit
// clock high, two status reads and clock low, and the after-read pattern.
std::vector<std::string> converter_read(std::uint16_t base, std::uint8_t data_before_read,
                                        const std::vector<std::uint8_t>& status_per_bit) {
    // The relay nibble is carried unchanged in every write of the read; only the upper nibble
    // moves.
    const std::uint8_t relays = data_before_read & 0x0F;
    // The status register sits one port above the data port, so at 0x379 for the 0x378 program.
    const auto status_port = static_cast<std::uint16_t>(base + 1);
    // The read starts with the data byte as the program finds it, then drops the clock with the
    // relays | 0x30 pattern.
    std::vector<std::string> lines{access('R', base, data_before_read),
                                   access('W', base, static_cast<std::uint8_t>(relays | 0x30))};
    // Each bit adds four lines, so ten bits give 40. With the opening read and write and the
    // closing write, that is 43 lines, the count trace_length uses after the two start-up lines.
    for (const std::uint8_t status : status_per_bit) {
        lines.push_back(access('W', base, static_cast<std::uint8_t>(relays | 0xB0)));
        lines.push_back(access('R', status_port, status));
        lines.push_back(access('R', status_port, status));
        lines.push_back(access('W', base, static_cast<std::uint8_t>(relays | 0x30)));
    }
    // The after-read pattern. With relay nibble 0xA it writes 0x7A, the data byte the state file
    // holds after a read.
    lines.push_back(access('W', base, static_cast<std::uint8_t>(relays | 0x70)));
    return lines;
}

// Inputs 700 (1010111100) and 300 (0100101100), most significant bit first: channel 0 on
// status bit 6, channel 1 inverted on bit 7.
const std::vector<std::uint8_t> status_for_700_300 = {0xC0, 0x00, 0xC0, 0x80, 0x40, 0xC0, 0x40, 0x40, 0x80, 0x80};

// first is taken by value so it can be appended to and returned without touching the caller's
// vector.
std::vector<std::string> concatenated(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Builds the state file's three lines, with data as "0x" and two uppercase hex digits. For
// example, state_text(0x7A, 700, 300) gives "data=0x7A\ninput0=700\ninput1=300\n", which is
// compared byte for byte with what a run leaves.
std::string state_text(std::uint8_t data, int input0, int input1) {
    char text[64];
    std::snprintf(text, sizeof text, "data=0x%02X\ninput0=%d\ninput1=%d\n", data, input0, input1);
    return text;
}

// The EConvertError message quotes the offending word between single quotes, exactly as it was
// passed or with control bytes shown as '?'.
std::string convert_error_message(const std::string& word) {
    return "'" + word + "' n'est pas une valeur en virgule flottante correcte";
}
// The literal is split after the escape because 'b' is a hex digit: "\xE9bordement" would read
// \xE9b as a single escape.
const std::string overflow_message = "D\xE9" "bordement en virgule flottante";
const std::string invalid_op_message = "Op\xE9" "ration en virgule flottante incorrecte";

// The two-line failure report, byte for byte but for the address, which is answered.
AssertionResult is_failure_report(const std::string& out, const std::string& class_name, const std::string& module,
                                  const std::string& message, std::string* address = nullptr) {
    // The module name is followed by a space, the byte 0xE0 and a space, then the 8-character
    // address.
    const std::string head = "Exception " + class_name + " dans le module " + module + " \xE0 ";
    // The first line ends with a bare LF after the period, while the message line ends with CR LF.
    const std::string tail = ".\n" + message + ".\r\n";
    // The total length is checked first, so the gap between head and tail is exactly 8 bytes. The
    // two compares then pin everything except that gap.
    if (out.size() != head.size() + 8 + tail.size() || out.compare(0, head.size(), head) != 0 ||
        out.compare(head.size() + 8, std::string::npos, tail) != 0) {
        // The wanted text shows the address as XXXXXXXX, since any 8 hex digits are accepted
        // there.
        return AssertionFailure() << "got  " << PrintToString(out) << "\nwant " << PrintToString(head + "XXXXXXXX" + tail);
    }
    const std::string found = out.substr(head.size(), 8);
    // Lowercase hex is rejected: only the digits 0 to 9 and A to F pass.
    if (found.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
        return AssertionFailure() << "the address " << PrintToString(found) << " is not 8 uppercase hex digits";
    }
    // The address is handed back only on success, so callers can compare two runs' addresses.
    if (address != nullptr) *address = found;
    return AssertionSuccess();
}

// Each test gets a fresh TemporaryDirectory holding its own "state" and "trace" files, so runs
// never see another test's port state. The fixture also remembers how much of the trace it has
// already returned.
class SimulatorProgramTest : public ::testing::Test {
protected:
    std::string state_path() const { return directory.file("state"); }
    std::string trace_path() const { return directory.file("trace"); }
    void set_state(const std::string& text) const { write_file(state_path(), text); }
    std::string state() const { return read_file(state_path()); }

    // The program runs with exactly three environment variables: the state file, the trace file
    // and LC_ALL. A test's result therefore does not depend on the caller's environment. The
    // default program is the one whose port is 0x378.
    ProcessResult run(const Words& words, const std::string& locale = c_locale,
                      const std::string& program = "kodrun_voka1_sim") const {
        Words argv{program_path(program)};
        argv.insert(argv.end(), words.begin(), words.end());
        return run_process(argv, {"VOKA_SIM_STATE=" + state_path(), "VOKA_SIM_TRACE=" + trace_path(), "LC_ALL=" + locale});
    }

    // The trace lines added since the last call; earlier lines must still be there unchanged.
    std::vector<std::string> new_trace_lines() {
        // A trace file that does not exist counts as empty; runs refused before any port access
        // may never create it.
        const std::string text = file_exists(trace_path()) ? read_file(trace_path()) : "";
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "the trace ends with a whole line";
        // Every call checks that the text returned before is still the start of the file, so a run
        // that rewrote earlier lines fails here.
        EXPECT_EQ(text.compare(0, trace_seen_.size(), trace_seen_), 0) << "the trace is appended to, not rewritten";
        std::vector<std::string> lines;
        // The min keeps start inside the text even if the file shrank, a case the check above has
        // already reported.
        std::size_t start = std::min(trace_seen_.size(), text.size());
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            // For a final line without a newline, end is npos and substr takes the rest. start
            // then jumps to the end and the loop stops.
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        // The whole text is remembered so the next call returns only lines added later. A test
        // that does not care about one run's lines calls this just to skip them.
        trace_seen_ = text;
        return lines;
    }

    TemporaryDirectory directory;

private:
    // The trace text already returned by new_trace_lines, empty until its first call.
    std::string trace_seen_;
};

// --- moving inputs ---

// A sine or a sawtooth on the system's monotonic clock: the count is the signal's value when the
// conversion starts, so only its range is known here; the lines stay as they were written.
TEST_F(SimulatorProgramTest, AMovingInputGivesACountInRangeAndItsLineIsKept) {
    // The input lines hold a word and a number in place of a count. The run must keep these lines
    // byte for byte while rewriting data.
    const std::string text = "data=0x00\ninput0=sine 0.37\ninput1=ramp 2.5\n";
    set_state(text);
    for (const char* channel : {"0", "1"}) {
        const ProcessResult result = run({"ea", channel});
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        // At least one digit plus CR LF, so the substr below is valid. std::stoi throws, failing
        // the test, if the output does not begin with a number.
        ASSERT_GE(result.standard_output.size(), 3u);
        // std::stoi stops at the first non-digit, the '\r', so the line ending does not disturb
        // it.
        const int count = std::stoi(result.standard_output);
        EXPECT_GE(count, 0);
        EXPECT_LE(count, 1023);
        EXPECT_EQ(result.standard_output.substr(result.standard_output.size() - 2), "\r\n");
    }
    // Data 0x00 has relay nibble 0, so the after-read pattern gives 0x70. Both input lines come
    // back unchanged.
    EXPECT_EQ(state(), "data=0x70\ninput0=sine 0.37\ninput1=ramp 2.5\n");
}

// --- one full converter read, on each program's own port ---

struct ProgramPort {
    // The simulator program to run, by name.
    std::string program;
    // Its data port; the status port is one above.
    std::uint16_t base;
};

// Names each instance by its program in the test output.
void PrintTo(const ProgramPort& p, std::ostream* out) { *out << p.program; }

class ConverterReadRunTest : public SimulatorProgramTest, public ::testing::WithParamInterface<ProgramPort> {};

TEST_P(ConverterReadRunTest, EaZeroIsStartUpThenOneFullReadAndLeavesTheLatchBehind) {
    // Data 0x5A: start-up writes 0xBA, and the converter read then finds 0xBA on the port.
    set_state(state_text(0x5A, 700, 300));
    const ProcessResult result = run({"ea", "0"}, c_locale, GetParam().program);
    EXPECT_EQ(result.standard_output, "700\r\n");
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, 0);
    // Two start-up lines followed by the 43 lines of one converter read, on this program's own
    // base port.
    EXPECT_THAT(new_trace_lines(), ElementsAreArray(concatenated(start_up(GetParam().base, 0x5A),
                                                                 converter_read(GetParam().base, 0xBA, status_for_700_300))));
    // Relay nibble kept, after-read pattern on the control lines; the inputs as they were.
    EXPECT_EQ(state(), state_text(0x7A, 700, 300));
    // No file named state + ".tmp" is left beside the state file after a successful run.
    EXPECT_FALSE(file_exists(state_path() + ".tmp"));

    // The second run finds 0x7A. Start-up writes (0x7A & 0x0F) | 0xB0 = 0xBA again, so its read
    // lines equal the first run's, and the same status bytes give channel 1's 300.
    const ProcessResult again = run({"ea", "1"}, c_locale, GetParam().program);
    EXPECT_EQ(again.standard_output, "300\r\n");
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_THAT(new_trace_lines(), ElementsAreArray(concatenated(start_up(GetParam().base, 0x7A),
                                                                 converter_read(GetParam().base, 0xBA, status_for_700_300))));
}

// The three programs differ only in base port: 0x378, 0x278 and 0x3BC.
INSTANTIATE_TEST_SUITE_P(Programs, ConverterReadRunTest,
                         ::testing::Values(ProgramPort{"kodrun_voka1_sim", 0x378}, ProgramPort{"kodrun_voka2_sim", 0x278},
                                           ProgramPort{"kodrun_voka3_sim", 0x3BC}));

// --- result lines ---

// How far a run got on the port, from its trace.
enum class PortWork { start_up_only, reset_for_printing, reinitialised, converter_read };

// Line counts per outcome. Start-up alone is 2 lines; reset for printing adds one write, making 3;
// reinitialising repeats start-up, making 4; a converter read adds 2 + 10 × 4 + 1 = 43 lines to
// start-up.
std::size_t trace_length(PortWork work) {
    switch (work) {
        case PortWork::start_up_only: return 2;
        case PortWork::reset_for_printing: return 3;
        case PortWork::reinitialised: return 4;
        case PortWork::converter_read: return 2 + 43;
    }
    // Reached only for a value outside the four enumerators.
    return 0;
}

// One run's arguments and inputs with the exact standard output expected and how far it must get
// on the port. The data byte is always 0x5A.
struct AnswerCase {
    std::string locale;
    Words words;
    int input0;
    int input1;
    std::string output;
    PortWork work;
};

// Shows the locale and words so a failing case can be told apart.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.locale << ' ' << PrintToString(c.words); }

class AnswerLineTest : public SimulatorProgramTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerLineTest, PrintsOneLineEndedByCrLf) {
    const AnswerCase& c = GetParam();
    // For Pashto the Windows builds run on Wine's locale data, whose separator is one byte, so the
    // multi-byte case cannot arise.
    if (windows_programs() && c.locale == pashto_locale) {
        GTEST_SKIP() << "Wine's own data for this locale gives a one-byte separator";
    }
    // ASSERT, not EXPECT, so that a missing locale fails the case instead of checking the
    // point-separator output by accident.
    ASSERT_TRUE(locale_ready(c.locale));
    set_state(state_text(0x5A, c.input0, c.input1));
    const ProcessResult result = run(c.words, c.locale);
    EXPECT_EQ(result.standard_output, c.output);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, 0);
    const std::vector<std::string> trace = new_trace_lines();
    // Only the trace's length is compared, which tells how far the run got; the reset case also
    // checks its last line.
    EXPECT_EQ(trace.size(), trace_length(c.work)) << PrintToString(trace);
    // The size check keeps trace[2] inside the vector when the length comparison above has already
    // failed.
    if (c.work == PortWork::reset_for_printing && trace.size() == 3) {
        // Reset for printing writes back the byte start-up read (0x5A), not the idle byte 0xBA
        // start-up wrote.
        EXPECT_EQ(trace[2], access('W', 0x378, 0x5A)) << "the byte start-up found";
    }
}

// The cases show `ead` printing the count times 5 / 1024. For example, 512 gives 2.5 and 1023
// gives 4.9951171875. The -777 printed by non-read operations likewise becomes -3.7939453125. The
// separator follows LC_NUMERIC unless it is longer than one byte. Names and empty lines for bad
// indexes cause no port access beyond start-up.
INSTANTIATE_TEST_SUITE_P(
    Operations, AnswerLineTest,
    ::testing::Values(
        AnswerCase{c_locale, {"ea", "0"}, 0, 1023, "0\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "1"}, 0, 1023, "1023\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "0"}, 1023, 0, "1023\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "1"}, 1023, 1, "1\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ead", "1"}, 0, 1023, "4.9951171875\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ead", "0"}, 512, 0, "2.5\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ead", "0"}, 1, 0, "0.0048828125\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ead", "0"}, 0, 0, "0\r\n", PortWork::converter_read},
        AnswerCase{french_locale, {"ead", "0"}, 512, 0, "2,5\r\n", PortWork::converter_read},
        AnswerCase{french_locale, {"ead", "1"}, 0, 1023, "4,9951171875\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "2"}, 700, 300, "-777\r\n", PortWork::reset_for_printing},
        AnswerCase{c_locale, {"ead", "2"}, 700, 300, "-3.7939453125\r\n", PortWork::reset_for_printing},
        AnswerCase{french_locale, {"ead", "3"}, 700, 300, "-3,7939453125\r\n", PortWork::reinitialised},
        AnswerCase{c_locale, {"ea", "3"}, 700, 300, "-777\r\n", PortWork::reinitialised},
        // Bad indexes touch nothing beyond start-up; no word 2 is index 11.
        AnswerCase{c_locale, {"ea"}, 700, 300, "-777\r\n", PortWork::start_up_only},
        AnswerCase{c_locale, {"ea", "4"}, 700, 300, "-777\r\n", PortWork::start_up_only},
        AnswerCase{c_locale, {"ea", "-1"}, 700, 300, "-777\r\n", PortWork::start_up_only},
        AnswerCase{c_locale, {"ead", "7"}, 700, 300, "-777\r\n", PortWork::start_up_only},
        AnswerCase{french_locale, {"ead", "7"}, 700, 300, "-777\r\n", PortWork::start_up_only},
        // A separator of more than one byte is not used: the point stands in for it.
        AnswerCase{pashto_locale, {"ead", "1"}, 0, 1023, "4.9951171875\r\n", PortWork::converter_read},
        AnswerCase{pashto_locale, {"ead", "1.4"}, 0, 1023, "4.9951171875\r\n", PortWork::converter_read},
        // Names: Windows-1252 bytes, no port access.
        AnswerCase{c_locale, {"nea", "0"}, 700, 300, "E. analogique 0\r\n", PortWork::start_up_only},
        AnswerCase{c_locale, {"nea", "2"}, 700, 300, "RAZ pour impression\r\n", PortWork::start_up_only},
        AnswerCase{c_locale, {"nea", "3"}, 700, 300, "R\xE9initialisation\r\n", PortWork::start_up_only},
        AnswerCase{french_locale, {"nead", "3"}, 700, 300, "R\xE9initialisation\r\n", PortWork::start_up_only},
        AnswerCase{c_locale, {"nea", "4"}, 700, 300, "\r\n", PortWork::start_up_only},
        AnswerCase{c_locale, {"nead"}, 700, 300, "\r\n", PortWork::start_up_only},
        // Word 4 and later are never read.
        AnswerCase{c_locale, {"ea", "0", "5", "junk"}, 700, 300, "700\r\n", PortWork::converter_read},
        // Empty arguments make no word: the next one takes its number.
        AnswerCase{c_locale, {"ea", "", "1"}, 700, 300, "300\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"", "ea", "", "", "1"}, 700, 300, "300\r\n", PortWork::converter_read}));

// Arguments rounded to an index: 0 reads channel 0, 1 channel 1, 2 resets, anything else idles.
INSTANTIATE_TEST_SUITE_P(
    IndexConversion, AnswerLineTest,
    ::testing::Values(
        AnswerCase{c_locale, {"ea", "0.5"}, 700, 300, "700\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "1.5"}, 700, 300, "-777\r\n", PortWork::reset_for_printing},
        AnswerCase{c_locale, {"ea", "2.5"}, 700, 300, "-777\r\n", PortWork::reset_for_printing},
        AnswerCase{c_locale, {"ea", "-0.5"}, 700, 300, "700\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "0.50000001"}, 700, 300, "300\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", ".5"}, 700, 300, "700\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "5."}, 700, 300, "-777\r\n", PortWork::start_up_only},
        AnswerCase{c_locale, {"ea", "+1"}, 700, 300, "300\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "1e"}, 700, 300, "300\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "1E+0"}, 700, 300, "300\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "0.1e1"}, 700, 300, "300\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "  1  "}, 700, 300, "300\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "."}, 700, 300, "700\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "-0"}, 700, 300, "700\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "1e-400"}, 700, 300, "700\r\n", PortWork::converter_read},
        // The low 32 bits of the rounded value.
        AnswerCase{c_locale, {"ea", "4294967296"}, 700, 300, "700\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "4294967297"}, 700, 300, "300\r\n", PortWork::converter_read},
        AnswerCase{c_locale, {"ea", "4294967298"}, 700, 300, "-777\r\n", PortWork::reset_for_printing},
        AnswerCase{french_locale, {"ea", "0,5"}, 700, 300, "700\r\n", PortWork::converter_read},
        AnswerCase{french_locale, {"ea", "1,5"}, 700, 300, "-777\r\n", PortWork::reset_for_printing},
        AnswerCase{french_locale, {"ea", "2,5"}, 700, 300, "-777\r\n", PortWork::reset_for_printing},
        AnswerCase{french_locale, {"ea", "-0,5"}, 700, 300, "700\r\n", PortWork::converter_read},
        AnswerCase{french_locale, {"ea", ",5"}, 700, 300, "700\r\n", PortWork::converter_read},
        AnswerCase{french_locale, {"ea", "1,4"}, 700, 300, "300\r\n", PortWork::converter_read},
        AnswerCase{french_locale, {"ea", "  1  "}, 700, 300, "300\r\n", PortWork::converter_read},
        AnswerCase{french_locale, {"ea", "1e0"}, 700, 300, "300\r\n", PortWork::converter_read}));

// --- failure reports ---

struct ReportCase {
    // The locale the run gets through LC_ALL.
    std::string locale;
    // The arguments after the program path.
    Words words;
    // The exception class name expected in the report's first line.
    std::string class_name;
    // The expected second line, without its period and CR LF.
    std::string message;
};

// Shows the locale and words so a failing case can be told apart.
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.locale << ' ' << PrintToString(c.words); }

class FailureReportTest : public SimulatorProgramTest, public ::testing::WithParamInterface<ReportCase> {};

// A failing word is reported on standard output with status 1, after start-up has already run. The
// trace then holds only the two start-up lines, and the state file the idle byte.
TEST_P(FailureReportTest, ReportsOnStandardOutputAfterStartUpAndCallsNoOperation) {
    const ReportCase& c = GetParam();
    ASSERT_TRUE(locale_ready(c.locale));
    set_state(state_text(0x5A, 700, 300));
    const ProcessResult result = run(c.words, c.locale);
    // The module is the program's file name as program_file_name gives it for this platform.
    EXPECT_TRUE(is_failure_report(result.standard_output, c.class_name, program_file_name("kodrun_voka1_sim"), c.message));
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(new_trace_lines(), ElementsAreArray(start_up(0x378, 0x5A)));
    // 0x5A becomes 0xBA through start-up, which was saved before the word failed.
    EXPECT_EQ(state(), state_text(0xBA, 700, 300)) << "the port was started before the failure";
}

// A number past the 64-bit integer range, such as 1e19 or 9223372036854775808 (2^63), gives
// EInvalidOp. 1e400, past the double range, gives EOverflow, while 1e5000 and 1e-5000 are
// EConvertError. In C "0,5" fails and in French "0.5" does. Words after the keyword are converted
// even when `ea` ignores them, and even under an unknown keyword.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureReportTest,
    ::testing::Values(
        ReportCase{c_locale, {"ea", "abc"}, "EConvertError", convert_error_message("abc")},
        ReportCase{c_locale, {"ea", "abc", "def"}, "EConvertError", convert_error_message("abc")},
        // Word 3 is converted although `ea` takes only an index.
        ReportCase{c_locale, {"ea", "0", "junk"}, "EConvertError", convert_error_message("junk")},
        ReportCase{c_locale, {"ea", "0,5"}, "EConvertError", convert_error_message("0,5")},
        ReportCase{french_locale, {"ea", "0.5"}, "EConvertError", convert_error_message("0.5")},
        ReportCase{c_locale, {"ea", "+"}, "EConvertError", convert_error_message("+")},
        ReportCase{c_locale, {"ea", "e5"}, "EConvertError", convert_error_message("e5")},
        ReportCase{c_locale, {"ea", "0x10"}, "EConvertError", convert_error_message("0x10")},
        ReportCase{c_locale, {"ea", "1 000"}, "EConvertError", convert_error_message("1 000")},
        // The word is quoted with its blanks; a tab is no blank.
        // The report quotes a control byte of the word as '?': it stays two lines.
        ReportCase{c_locale, {"ea", " 1\t"}, "EConvertError", convert_error_message(" 1?")},
        ReportCase{c_locale, {"ea", "1e5000"}, "EConvertError", convert_error_message("1e5000")},
        ReportCase{c_locale, {"ea", "1e-5000"}, "EConvertError", convert_error_message("1e-5000")},
        ReportCase{c_locale, {"ea", "1e400"}, "EOverflow", overflow_message},
        ReportCase{c_locale, {"ea", "-1e400"}, "EOverflow", overflow_message},
        ReportCase{c_locale, {"ea", "0", "1e400"}, "EOverflow", overflow_message},
        ReportCase{c_locale, {"ea", "1e19"}, "EInvalidOp", invalid_op_message},
        ReportCase{c_locale, {"ea", "-1e19"}, "EInvalidOp", invalid_op_message},
        ReportCase{c_locale, {"ead", "9223372036854775808"}, "EInvalidOp", invalid_op_message},
        ReportCase{french_locale, {"nea", "1e19"}, "EInvalidOp", invalid_op_message},
        // Words are converted whatever the keyword.
        ReportCase{c_locale, {"xyz", "1e400"}, "EOverflow", overflow_message},
        ReportCase{c_locale, {"EA", "abc"}, "EConvertError", convert_error_message("abc")}));

// Two separate processes fail the same way, and the 8-digit address in their reports must be
// identical.
TEST_F(SimulatorProgramTest, TheReportAddressIsTheSameOnEveryRunOfTheProgram) {
    std::string first;
    std::string second;
    ASSERT_TRUE(is_failure_report(run({"ea", "1e19"}).standard_output, "EInvalidOp", program_file_name("kodrun_voka1_sim"),
                                  invalid_op_message, &first));
    ASSERT_TRUE(is_failure_report(run({"ea", "1e19"}).standard_output, "EInvalidOp", program_file_name("kodrun_voka1_sim"),
                                  invalid_op_message, &second));
    EXPECT_EQ(first, second);
}

TEST_F(SimulatorProgramTest, TheReportNamesTheProgramFileItRunsFrom) {
    // The copy lives in the test's own folder under a file name formed the same way as the
    // programs'.
    const std::string renamed = directory.file(program_file_name("autre_nom"));
    std::filesystem::copy_file(program_path("kodrun_voka2_sim"), renamed);
    // No VOKA_SIM_TRACE and no state file exist here. The report still comes, since a missing
    // state file is read as an idle port.
    const ProcessResult result = run_process(
        {renamed, "ea", "abc"}, {"VOKA_SIM_STATE=" + state_path(), "LC_ALL=C"});
    // The module in the report follows the copy's file name, not the name the program was built
    // as.
    EXPECT_TRUE(is_failure_report(result.standard_output, "EConvertError", program_file_name("autre_nom"), convert_error_message("abc")));
    EXPECT_EQ(result.exit_status, 1);
}

// --- runs that print nothing ---

class SilentRunTest : public SimulatorProgramTest, public ::testing::WithParamInterface<Words> {};

// An unknown or absent keyword prints nothing and exits 0, yet start-up has run: the trace has its
// two lines and the state file 0xBA.
TEST_P(SilentRunTest, PrintsNothingAndEndsWithStatusZeroAfterStartUp) {
    set_state(state_text(0x5A, 700, 300));
    const ProcessResult result = run(GetParam());
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(new_trace_lines(), ElementsAreArray(start_up(0x378, 0x5A)));
    EXPECT_EQ(state(), state_text(0xBA, 700, 300));
}

// The keyword must match exactly: case, blanks and extra or missing letters all make it unknown.
// The words after it are still converted, so 1e19 here raises nothing while {"xyz", "1e400"} above
// reports EOverflow.
INSTANTIATE_TEST_SUITE_P(NoKeyword, SilentRunTest,
                         ::testing::Values(Words{}, Words{"", ""}, Words{"xyz", "1e19"}, Words{"xyz", "1e19", "-1e19"},
                                           Words{"EA", "0"}, Words{"Ea", "0"}, Words{" ea", "0"}, Words{"ea ", "0"},
                                           Words{"eaa", "0"}, Words{"e", "0"}));

// --- the port across runs ---

TEST_F(SimulatorProgramTest, ResetForPrintingWritesBackWhatThePreviousRunLeft) {
    // A first read leaves 0x7A in the state file, so the next runs start from a latch that is not
    // the idle byte.
    set_state(state_text(0x5A, 700, 300));
    ASSERT_EQ(run({"ea", "0"}).standard_output, "700\r\n");
    // The first run's trace lines are taken here only so that later calls return just the lines of
    // each run that follows.
    new_trace_lines();
    ASSERT_EQ(state(), state_text(0x7A, 700, 300));

    // Reset for printing: read 7A, idle write BA, then 7A written back. The state file still holds
    // 0x7A.
    ProcessResult result = run({"ea", "2"});
    EXPECT_EQ(result.standard_output, "-777\r\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(new_trace_lines(), ElementsAreArray({"R 0378 7A", "W 0378 BA", "W 0378 7A"}));
    EXPECT_EQ(state(), state_text(0x7A, 700, 300));

    // Reinitialising runs start-up twice. The second one reads and keeps BA, so the file ends with
    // 0xBA.
    result = run({"ea", "3"});
    EXPECT_EQ(result.standard_output, "-777\r\n");
    EXPECT_EQ(result.exit_status, 0);
    // The second start-up of the run saves the idle byte the first one wrote.
    EXPECT_THAT(new_trace_lines(), ElementsAreArray({"R 0378 7A", "W 0378 BA", "R 0378 BA", "W 0378 BA"}));
    EXPECT_EQ(state(), state_text(0xBA, 700, 300));

    // Starting from 0xBA, the write-back is BA too, which makes the three lines look alike.
    result = run({"ead", "2"});
    EXPECT_EQ(result.standard_output, "-3.7939453125\r\n");
    EXPECT_THAT(new_trace_lines(), ElementsAreArray({"R 0378 BA", "W 0378 BA", "W 0378 BA"}));
}

// A status line makes every status read return 0x40. Bit 6 set reads channel 0 as all ones, and
// bit 7 clear reads the inverted channel 1 as all ones too, so both print 1023 whatever the inputs
// say.
TEST_F(SimulatorProgramTest, AStuckStatusIsReadByEveryConversionAndKeptInTheStateFile) {
    set_state("data=0x03\ninput0=700\ninput1=300\nstatus=0x40\n");
    EXPECT_EQ(run({"ea", "0"}).standard_output, "1023\r\n");
    EXPECT_EQ(run({"ea", "1"}).standard_output, "1023\r\n");
    // Data 0x03 keeps relay nibble 3, giving 0x73, and the status line is written back with the
    // rest.
    EXPECT_EQ(state(), "data=0x73\ninput0=700\ninput1=300\nstatus=0x40\n");
}

// No state file: start-up reads 0x00 and writes 0xB0. Every status byte is 0x80, so channel 1 (bit
// 7, inverted) reads 0. The run then creates the file with data 0x70 and both inputs 0.
TEST_F(SimulatorProgramTest, AMissingStateFileIsAnIdlePortWithZeroInputs) {
    const ProcessResult result = run({"ea", "1"});
    EXPECT_EQ(result.standard_output, "0\r\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(new_trace_lines(), ElementsAreArray(concatenated(start_up(0x378, 0x00),
                                                                 converter_read(0x378, 0xB0, std::vector<std::uint8_t>(10, 0x80)))));
    EXPECT_EQ(state(), state_text(0x70, 0, 0));
}

// --- the state file ---

struct BadStateCase {
    // The exact bytes written as the state file.
    std::string contents;
    // The line number the error message must name, counting from 1.
    int line;
    // The arguments of the run, which need not be valid.
    Words words;
};

// Shows the file contents, escapes and all, so a failing case can be told apart.
void PrintTo(const BadStateCase& c, std::ostream* out) { *out << PrintToString(c.contents); }

class BadStateFileTest : public SimulatorProgramTest, public ::testing::WithParamInterface<BadStateCase> {};

// A bad state file ends the run with status 2 and a single "program: path:line: problem" line on
// standard error. Nothing goes to standard output, and the file is not rewritten.
TEST_P(BadStateFileTest, EndsWithStatusTwoAndOneLineNamingFileAndLine) {
    set_state(GetParam().contents);
    const ProcessResult result = run(GetParam().words);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.standard_output, "");
    const std::string prefix = program_file_name("kodrun_voka1_sim") + ": " + state_path() + ":" + std::to_string(GetParam().line) + ": ";
    EXPECT_THAT(result.standard_error, ::testing::StartsWith(prefix));
    // Beyond the prefix there must be at least one byte of description besides the final newline.
    EXPECT_GT(result.standard_error.size(), prefix.size() + 1) << "the problem is named";
    EXPECT_EQ(result.standard_error.find('\n'), result.standard_error.size() - 1) << "exactly one line";
    EXPECT_EQ(state(), GetParam().contents) << "the file is left byte for byte";
}

INSTANTIATE_TEST_SUITE_P(
    Problems, BadStateFileTest,
    ::testing::Values(BadStateCase{"data=0x5A\nfoo=1\n", 2, {"ea", "0"}},
                      BadStateCase{"input0=abc\n", 1, {"ea", "0"}},
                      BadStateCase{"\n\ninput1=1024\n", 3, {"ea", "1"}},
                      BadStateCase{"input0=1\r\ninput0=1\r\n", 2, {"ea", "0"}},
                      BadStateCase{"data\n", 1, {}},
                      BadStateCase{"data=0x5A\ninput0=700\ninput1=300\nstatus=0x1G\n", 4, {"ea", "2"}},
                      // The state file is checked before any word: no failure report either.
                      BadStateCase{"data=0x5A\ninput0=-1\n", 2, {"ea", "abc"}}));

// A directory at the state path cannot be read as a file. The error line names the path with no
// line number.
TEST_F(SimulatorProgramTest, AStateFileThatCannotBeReadEndsWithStatusTwo) {
    std::filesystem::create_directory(state_path());
    const ProcessResult result = run({"ea", "0"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_THAT(result.standard_error, ::testing::StartsWith(program_file_name("kodrun_voka1_sim") + ": " + state_path() + ": "));
    EXPECT_EQ(result.standard_error.find('\n'), result.standard_error.size() - 1) << "exactly one line";
    // The directory must be left where it was.
    EXPECT_TRUE(std::filesystem::is_directory(state_path()));
}

// Without VOKA_SIM_STATE, program N keeps its state in HOME/.kodrun_voka_sim_lptN. Running the
// programs in turn must change only that program's file.
TEST_F(SimulatorProgramTest, WithoutVokaSimStateEachProgramKeepsItsOwnFileUnderHome) {
    if (windows_programs()) GTEST_SKIP() << "on Windows the default is under USERPROFILE, which Wine sets itself";
    const std::string home = directory.file("home");
    std::filesystem::create_directory(home);
    for (int number = 1; number <= 3; ++number) {
        const std::string file = home + "/.kodrun_voka_sim_lpt" + std::to_string(number);
        // Each file gets its own input0 (101, 102 or 103), so the printed count shows which file a
        // program read.
        write_file(file, state_text(0x05, 100 + number, 0));
    }
    for (int number = 1; number <= 3; ++number) {
        SCOPED_TRACE("kodrun_voka" + std::to_string(number) + "_sim");
        const ProcessResult result = run_process({program_path("kodrun_voka" + std::to_string(number) + "_sim"), "ea", "0"},
                                                 {"HOME=" + home, "LC_ALL=C"});
        EXPECT_EQ(result.standard_output, std::to_string(100 + number) + "\r\n");
        EXPECT_EQ(result.exit_status, 0);
        for (int other = 1; other <= 3; ++other) {
            const std::string file = home + "/.kodrun_voka_sim_lpt" + std::to_string(other);
            // Files of programs already run now hold 0x75 (relay nibble 5 with the after-read
            // pattern); those not yet run still hold 0x05.
            EXPECT_EQ(read_file(file), state_text(other <= number ? 0x75 : 0x05, 100 + other, 0)) << file;
        }
    }
    // A state file named in the environment takes the place of the one under HOME.
    const ProcessResult named = run_process({program_path("kodrun_voka1_sim"), "ea", "3"},
                                            {"HOME=" + home, "VOKA_SIM_STATE=" + state_path(), "LC_ALL=C"});
    // The named file does not exist yet, so the run starts idle with zero inputs. Reinitialising
    // then leaves 0xB0 there.
    EXPECT_EQ(named.standard_output, "-777\r\n");
    EXPECT_EQ(state(), state_text(0xB0, 0, 0));
    // The HOME file keeps what the earlier read left.
    EXPECT_EQ(read_file(home + "/.kodrun_voka_sim_lpt1"), state_text(0x75, 101, 0));
}

// --- the state file's folder and its neighbours ---

// A simulator error: one line naming the file, status 2, nothing on standard output.
AssertionResult is_simulator_error(const ProcessResult& result, const std::string& file, const std::string& problem) {
    const std::string line = program_file_name("kodrun_voka1_sim") + ": " + file + ": " + problem;
    if (result.exit_status != 2 || !result.standard_output.empty() ||
        result.standard_error.compare(0, line.size(), line) != 0 ||
        result.standard_error.find('\n') != result.standard_error.size() - 1) {
        return AssertionFailure() << "status " << result.exit_status << ", output " << PrintToString(result.standard_output)
                                  << ", error " << PrintToString(result.standard_error) << "; want status 2 and a line "
                                  << "starting " << PrintToString(line);
    }
    return AssertionSuccess();
}

// The names are sorted so ElementsAreArray compares them in a fixed order whatever order the
// directory lists them in.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A state file without write permission is refused with "read-only" before start-up: no trace and
// the same bytes.
TEST_F(SimulatorProgramTest, AReadOnlyStateFileIsRefusedAndLeftAsItIs) {
    set_state(state_text(0x5A, 700, 300));
    std::filesystem::permissions(state_path(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
    const ProcessResult result = run({"ea", "0"});
    EXPECT_TRUE(is_simulator_error(result, state_path(), "read-only"));
    EXPECT_EQ(state(), state_text(0x5A, 700, 300));
    EXPECT_TRUE(new_trace_lines().empty()) << "refused before any port access";
}

TEST_F(SimulatorProgramTest, ALinkPlantedAtATemporaryNameIsNotFollowedAndNoTemporaryFileStays) {
    set_state(state_text(0x5A, 700, 300));
    // The link's target does not exist. A run that followed the link would create the victim file.
    ASSERT_EQ(::symlink(directory.file("victim").c_str(), (state_path() + ".tmp").c_str()), 0);
    const ProcessResult result = run({"ea", "0"});
    EXPECT_EQ(result.standard_output, "700\r\n");
    EXPECT_EQ(result.exit_status, 0);
    // The victim was never created, and the state path is a regular file again rather than the
    // link.
    EXPECT_FALSE(std::filesystem::exists(directory.file("victim")));
    EXPECT_FALSE(std::filesystem::is_symlink(state_path()));
    EXPECT_EQ(state(), state_text(0x7A, 700, 300));
    // Besides the test's own files, only state.lock appears; state.tmp is the planted link, still
    // there.
    EXPECT_THAT(names_in(directory.path()), ElementsAreArray({"state", "state.lock", "state.tmp", "trace"}));
}

// Leftover temporary files are named after the state file with a process number and a count. Those
// of a process that is not running are removed, but only when their prefix is this state file's.
TEST_F(SimulatorProgramTest, TemporaryFilesOfProcessesThatNoLongerRunAreRemovedWithThoseOfNoOtherFile) {
    set_state(state_text(0x5A, 700, 300));
    // No process has so high a number, on either system.
    for (const char* name : {"state.tmp-4000000000-0", "state.tmp-4000000000-1", "other.tmp-4000000000-0"}) {
        // Their contents do not matter; they are never read as state.
        write_file(directory.file(name), "data=0x00\n");
    }
    EXPECT_EQ(run({"ea", "1"}).standard_output, "300\r\n");
    EXPECT_THAT(names_in(directory.path()), ElementsAreArray({"other.tmp-4000000000-0", "state", "state.lock", "trace"}));
}

// --- never waiting without end (the Windows programs' wait is shown with the launcher) ---

const std::string timeout_program = "/usr/bin/timeout";

// While another process holds the lock on state.lock, the run must wait about five seconds, then
// fail with "busy" and leave file and port untouched.
TEST_F(SimulatorProgramTest, ARunGivesUpAfterFiveSecondsWhileAnotherHoldsTheStateFile) {
    if (windows_programs()) GTEST_SKIP() << "a Linux lock does not hold Wine's locks";
    set_state(state_text(0x5A, 700, 300));
    // O_CREAT makes the lock file exist before the run looks for it. flock with LOCK_EX then holds
    // it for the whole run.
    const int holder = ::open((state_path() + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // The clock starts before the process starts, so waited is never shorter than the run's own
    // wait.
    const auto start = std::chrono::steady_clock::now();
    // timeout ends a run that would wait for ever: status 124, and the test fails.
    const ProcessResult result =
        run_process({timeout_program, "60", program_path("kodrun_voka1_sim"), "ea", "0"},
                    {"VOKA_SIM_STATE=" + state_path(), "VOKA_SIM_TRACE=" + trace_path(), "LC_ALL=C"});
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    ::close(holder);
    EXPECT_TRUE(is_simulator_error(result, state_path(), "busy"));
    // Slightly under five seconds leaves room for timer granularity, not for a wait that ends
    // early.
    EXPECT_GE(waited.count(), 4.9) << "a wait cannot end early";
    EXPECT_EQ(state(), state_text(0x5A, 700, 300));
    EXPECT_TRUE(new_trace_lines().empty());
}

// Names the test instance through the generator below.
struct OddFileCase {
    // Chooses which path is made a FIFO.
    std::string name;
    bool state_is_fifo;  // else the trace is
};

void PrintTo(const OddFileCase& c, std::ostream* out) { *out << c.name; }

class OddFileTest : public SimulatorProgramTest, public ::testing::WithParamInterface<OddFileCase> {};

// Opening a FIFO for reading blocks until a writer appears, so only an early refusal lets the run
// end. timeout stops the run after 60 seconds otherwise, and the check fails.
TEST_P(OddFileTest, AFifoIsRefusedAtOnceAndTheStateFileStaysUsable) {
    if (windows_programs()) GTEST_SKIP() << "no FIFOs on Windows";
    const std::string fifo = GetParam().state_is_fifo ? state_path() : trace_path();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // With only the trace as a FIFO, the state file is real, so the refusal must come from the
    // trace.
    if (!GetParam().state_is_fifo) set_state(state_text(0x5A, 700, 300));
    const ProcessResult result =
        run_process({timeout_program, "60", program_path("kodrun_voka1_sim"), "ea", "0"},
                    {"VOKA_SIM_STATE=" + state_path(), "VOKA_SIM_TRACE=" + trace_path(), "LC_ALL=C"});
    // The error names the FIFO's path: "not a regular file" for the state, "cannot open the trace
    // file" for the trace.
    EXPECT_TRUE(is_simulator_error(result, fifo, GetParam().state_is_fifo ? "not a regular file" : "cannot open the trace file"));
    if (GetParam().state_is_fifo) {
        EXPECT_TRUE(std::filesystem::is_fifo(state_path()));
    } else {
        // The trace was refused before the state file was changed.
        EXPECT_EQ(state(), state_text(0x5A, 700, 300));
        // The run let go of the lock: the next one, without the trace, goes ahead.
        const ProcessResult next = run_process({program_path("kodrun_voka1_sim"), "ea", "1"},
                                               {"VOKA_SIM_STATE=" + state_path(), "LC_ALL=C"});
        EXPECT_EQ(next.standard_output, "300\r\n");
    }
}

// The third argument turns each case's name into the test's suffix, StateFile or TraceFile.
INSTANTIATE_TEST_SUITE_P(Fifos, OddFileTest,
                         ::testing::Values(OddFileCase{"StateFile", true}, OddFileCase{"TraceFile", false}),
                         [](const ::testing::TestParamInfo<OddFileCase>& info) { return info.param.name; });

// --- two users, one state file ---

TEST_F(SimulatorProgramTest, TwoUsersShareAStateFileInAStickyFolderAndItStaysItsOwners) {
    // The test needs root to make files for another user and setpriv to run the program as nobody.
    if (windows_programs()) GTEST_SKIP() << "users and modes are Linux's";
    const passwd* const nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root, a user nobody and setpriv";
    }
    const std::string folder = directory.file("shared");
    std::filesystem::create_directory(folder);
    // The test's folder must let nobody pass through to the shared folder.
    ASSERT_EQ(::chmod(directory.path().c_str(), 0755), 0);
    // The shared folder is writable by all with the sticky bit: other users may create files there
    // but may not remove or rename root's.
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string box = folder + "/box";
    write_file(box, state_text(0x5A, 700, 300));
    // The box itself is writable by everyone, so nobody can update it in place.
    ASSERT_EQ(::chmod(box.c_str(), 0666), 0);
    const std::vector<std::string> environment = {"VOKA_SIM_STATE=" + box, "LC_ALL=C"};

    // Root's run first: it makes the lock file, which the other user must still be able to use.
    EXPECT_EQ(run_process({program_path("kodrun_voka1_sim"), "ea", "0"}, environment).standard_output, "700\r\n");
    // setpriv sets nobody's real and effective user and group and drops supplementary groups
    // before running the program.
    const ProcessResult other = run_process({"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                             "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--",
                                             program_path("kodrun_voka1_sim"), "ea", "1"},
                                            environment);
    EXPECT_EQ(other.standard_output, "300\r\n") << other.standard_error;
    EXPECT_EQ(other.exit_status, 0);
    struct stat status {};
    ASSERT_EQ(::stat(box.c_str(), &status), 0);
    // After nobody's run the box is still root's with mode 0666, so the update did not leave a
    // file owned by nobody.
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0666u);
    // Channel 1's read leaves the after-read byte 0x7A.
    EXPECT_EQ(read_file(box), state_text(0x7A, 700, 300));
    // No temporary files remain in the shared folder, only the state file and its lock.
    EXPECT_THAT(names_in(folder), ElementsAreArray({"box", "box.lock"}));
}

}  // namespace
}  // namespace voka::testing
